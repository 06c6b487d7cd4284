// The run-time side of functions defined in the language that is not the
// call itself: the gathering of a REMAINDER argument into a local shelf.
#pragma once

#include "vm/machine.h"

void VHvm_RegisterFunctionHandlers(VHvm_opcodeHandler* table);
