// What the virtual machine and the driver call of the external-function
// interface (extfun/): its start and end in the run entry's module order,
// the table of call records made when a program is loaded, the handlers of
// its instructions, and the built-in function the driver registers. The
// interface's own headers include this one, so that each is declared once.
#pragma once

#include <cstdint>

#include "vm/machine.h"

// Run-time module order: the table is empty until the program is loaded.
void VHxf_InitExternalFunctions();
// Makes the call records of the loaded program's external functions and its
// opaque-type table (and the interface tables). Nothing is bound yet.
void VHxf_CreateFunctionTable();
void VHxf_TermExternalFunctions();

// The handlers of the external-function instructions.
void VHxf_RegisterHandlers(VHvm_opcodeHandler* table);

// Enters log_message into the built-in registry (#BUILTIN); 1 when
// registered.
int32_t VHxf_RegisterLogMessage();
