// The registers and the instruction form of the virtual machine.
//
// Threaded code is an array of 8-byte slots, one per image word: the opcode
// word of an instruction becomes the address of its handler, and each operand
// word becomes its converted value (a plain word, an absolute code address, a
// data address, a record address). Image word i is slot i of the code, so an
// instruction keeps its length and every jump its meaning.
//
// A handler reads its operands at VHvm_ip[1], VHvm_ip[2] ..., moves VHvm_ip to
// the next instruction or to a branch target, and returns a control event: 1
// to go on, anything else to leave the dispatch loop of its runner.
#pragma once

#include <cstdint>

#include "machine_words.h"
#include "opcodes.h"

// Control events returned by handlers and by runners.
enum VHvm_controlEvent : int32_t {
    VHvm_evGoOn = 1,
    VHvm_evBodyEnd = 2,
    VHvm_evNotApplied = 3,
    VHvm_evSuccess = 4,
    VHvm_evSuspend = 5,
    VHvm_evChildEnded = 6,
    VHvm_evLeave = 7,
    VHvm_evNeedInput = 8,
    VHvm_evProcessContent = 9,
    VHvm_evEventsPending = 10,
    VHvm_evSubmit = 11,
    VHvm_evParse = 12,
    VHvm_evEndScanStep = 14,
    VHvm_evNestedScan = 18,
};

// Module numbers carried by the internal errors of the virtual machine. The
// line of an internal error from an opcode stub is the opcode number.
enum : int32_t {
    VHvm_moduleRunEntry = 2101,
    VHvm_moduleLoader = 2102,
    VHvm_moduleThreading = 2103,
    VHvm_moduleRunners = 2104,
    VHvm_moduleDomains = 2105,
    VHvm_moduleBuffers = 2107,
    VHvm_moduleCounters = 2108,
    VHvm_moduleStrings = 2109,
    VHvm_moduleVariables = 2110,
    VHvm_moduleTargets = 2111,
    VHvm_moduleShelves = 2114,
    VHvm_moduleShelfOps = 2116,
    VHvm_moduleCallStack = 2117,
    VHvm_moduleRunArgs = 2119,
    VHvm_moduleShelfLists = 2120,
    VHvm_moduleRunErrors = 2121,
    VHvm_moduleErrorOps = 2122,
    VHvm_moduleNotBuilt = 2199,
    VHio_moduleStreams = 3101,
    VHio_moduleScopes = 3113,
    VHmkp_moduleRunLoop = 4101,
};

[[noreturn]] void VHvm_InternalError(int32_t module, int32_t line);

#define VHVM_REQUIRE(module, condition)                           \
    do {                                                          \
        if (!(condition)) VHvm_InternalError((module), __LINE__); \
    } while (0)

// The address of code word 0, the start sentinel; set by the loader.
extern VHvm_slot* VHvm_programStart;

// The handler of an opcode whose body never moves the instruction pointer:
// the body works on the operands, then the dispatch goes on with the next
// instruction, the length of this one taken from the opcode list when the
// handler is compiled (no table look-up per instruction).
template <VHvm_op Op, void (*Body)()>
int32_t VHvm_Stepping() {
    Body();
    VHvm_ip += VHvm_lengthOf<Op>;
    return VHvm_evGoOn;
}

// Registers Body as the handler of Op, stepping over the instruction after it.
template <VHvm_op Op, void (*Body)()>
void VHvm_SetStepping(VHvm_opcodeHandler* table) {
    table[Op] = VHvm_Stepping<Op, Body>;
}

inline uint32_t VHvm_OperandWord(unsigned i) { return VHvm_ip[i].word; }
inline int32_t VHvm_OperandValue(unsigned i) { return VHvm_ip[i].value; }
inline VHvm_slot* VHvm_OperandTarget(unsigned i) { return VHvm_ip[i].target; }
template <class T>
inline T* VHvm_OperandPointer(unsigned i) {
    return static_cast<T*>(VHvm_ip[i].pointer);
}
