// The opaque-value stacks of the virtual machine, one per register bank,
// and the instructions that work on them and on the items of opaque
// shelves. An entry holds one reference to its value: a pop with release
// gives it back to the library, a plain pop hands it to the caller.
#pragma once

#include <cstdint>

#include "zqxf.h"

void VHxf_InitOpaqueStacks();
// Releases every value left on the three stacks, from the top down.
void VHxf_TermOpaqueStacks();

// A null value is an internal error.
void VHxf_PushOpaqueValue(ZQ_ZqxHeader_t* value);
// The top value; nothing is released.
ZQ_ZqxHeader_t* VHxf_PopOpaqueValue();
// Releases and pops n values.
void VHxf_PopOpaqueValues(uint32_t n);
// The place of the value depth entries below the top (0 the top).
ZQ_ZqxHeader_t** VHxf_OpaqueValueAt(uint32_t depth);
