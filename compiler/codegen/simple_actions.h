// Simple actions: HALT, HALT-EVERYTHING, ASSERT and NOT-REACHED.
#pragma once

#include "compiler/codegen/context.h"

void VHcgn_CompileHalt(uint32_t mode, VHcgn_codeGenContext* context);
void* VHcgn_CompileHaltAction(VHcgn_codeGenContext* context);
void* VHcgn_CompileHaltEverythingAction(VHcgn_codeGenContext* context);
void* VHcgn_CompileAssert(VHcgn_codeGenContext* context);
void* VHcgn_CompileNotReached(VHcgn_codeGenContext* context);
