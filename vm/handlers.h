// The handlers of every module, gathered into the instruction table.
#pragma once

#include "vm/machine.h"

void VHvm_RegisterAllHandlers(VHvm_opcodeHandler* table);

// The handler of the guard slot that ends every code segment.
VHvm_opcodeHandler VHvm_FellOffCodeHandler();

// Registration functions of the modules.
void VHvm_RegisterValueHandlers(VHvm_opcodeHandler* table);  // counters and strings
void VHvm_RegisterRunArgumentHandlers(VHvm_opcodeHandler* table);
void VHvm_RegisterErrorHandlers(VHvm_opcodeHandler* table);
void VHvm_RegisterTargetListHandlers(VHvm_opcodeHandler* table);
void VHvm_InitTargetLists();
void VHvm_TermTargetLists();
