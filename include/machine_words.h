// The words of the virtual machine that the interfaces of the run time and of
// the external-function interface name: the slot of threaded code, the
// instruction handler, the instruction pointer, and the stack-depth record
// that scope records copy. The machine's own headers (vm/machine.h,
// vm/stacks.h) include this one, so that each is declared once.
#pragma once

#include <cstdint>

union VHvm_slot;
using VHvm_opcodeHandler = int32_t (*)();

union VHvm_slot {
    VHvm_opcodeHandler handler;
    VHvm_slot* target;
    void* pointer;
    uint32_t word;
    int32_t value;
    uint64_t raw;
};
static_assert(sizeof(VHvm_slot) == 8, "threaded code slots are 8 bytes");

// The instruction pointer, shared by all execution domains.
extern VHvm_slot* VHvm_ip;

// Indexes of the stack-depth record, the same numbers as the compiler's scope
// kinds (the kinds of its frame descriptors and delta lists).
enum VHvm_depthIndex : uint32_t {
    VHvm_depthCounters = 1,
    VHvm_depthStrings = 2,
    VHvm_depthOutputSets = 3,
    VHvm_depthNameBound = 4,
    VHvm_depthOpaque = 5,
    VHvm_depthGroups = 6,
    VHvm_depthReferents = 7,
    VHvm_depthParses = 8,
    VHvm_depthScanInputs = 9,
    VHvm_depthMatchContexts = 10,
    VHvm_depthTargetLists = 11,
    VHvm_depthOpenFrames = 12,
    VHvm_depthCount = 15,
};

struct VHvm_depthRecord {
    uint32_t counts[24];
};

// The stack-depth record of the bank in force.
extern VHvm_depthRecord* VHvm_depths;
