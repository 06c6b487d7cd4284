// The instructions of the virtual machine that call external functions and
// read or change their binding.
#pragma once

#include "vm/machine.h"

void VHxf_RegisterHandlers(VHvm_opcodeHandler* table);
