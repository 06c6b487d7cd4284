// The instructions of the virtual machine that call external functions and
// read or change their binding, and of opaque types' creator names. Their
// registration, VHxf_RegisterHandlers, is declared in
// include/external_functions.h.
#pragma once

#include "external_functions.h"

// The instructions of opaque values (opaque_stacks.cpp).
void VHxf_RegisterOpaqueHandlers(VHvm_opcodeHandler* table);
