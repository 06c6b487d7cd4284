// Simple actions: HALT, HALT-EVERYTHING, ASSERT, NOT-REACHED and TEST-SYSTEM.
#pragma once

#include "compiler/codegen/context.h"

// Declares the code generators for the simple actions; the action compilers take just the code
// generation context, while the plain halt one also takes a mode.
void VHcgn_CompileHalt(uint32_t mode, VHcgn_codeGenContext* context);
void* VHcgn_CompileHaltAction(VHcgn_codeGenContext* context);
void* VHcgn_CompileHaltEverythingAction(VHcgn_codeGenContext* context);
void* VHcgn_CompileAssert(VHcgn_codeGenContext* context);
void* VHcgn_CompileNotReached(VHcgn_codeGenContext* context);
void* VHcgn_CompileTestSystem(VHcgn_codeGenContext* context);
