// Multi-way branch tables: the lookup of a DO SELECT's table by the counter
// on top of the counter stack, and the handler of the branch instruction.
#pragma once

#include <cstdint>

#include "vm/machine.h"
#include "vm/program.h"

// A table of fewer pairs than this is searched linearly.
inline constexpr uint32_t VHvm_binarySearchPairs = 13;

// The code address of the first pair whose key is not below the value. The
// last key of every table is the largest value, so both always find one.
VHvm_slot* VHvm_BranchLinear(const VHvm_branchTable& table, int32_t value);
VHvm_slot* VHvm_BranchBinary(const VHvm_branchTable& table, int32_t value);
// The search a table of its size uses.
VHvm_slot* VHvm_BranchLookup(const VHvm_branchTable& table, int32_t value);

void VHvm_RegisterBranchTableHandlers(VHvm_opcodeHandler* table);
