// Block actions: DO ... DONE, DO WHEN / UNLESS ... ELSE ... DONE, the
// dispatch of DO SELECT, and REPEAT ... AGAIN with FOR / FROM / TO / BY.
// Blocks are compiled straight into the main code.
#pragma once

#include <cstdint>

#include "compiler/codegen/context.h"

void* VHcgn_CompileDo(VHcgn_codeGenContext* context);
void* VHcgn_CompileRepeat(VHcgn_codeGenContext* context);
// A block body with its own local names: two placeholders, then the body.
void VHcgn_CompileScopedBlock(uint32_t scopeKind, VHcgn_codeGenContext* context);
void VHcgn_CompileDoWhen(VHcgn_codeGenContext* context);
void VHcgn_CompileRepeatAgain(VHcgn_codeGenContext* context);
// REPEAT OVER shelves [& shelves ...] ... AGAIN, after OVER.
void VHcgn_CompileRepeatOver(VHcgn_codeGenContext* context);
// EXIT: leaves the innermost REPEAT, REPEAT OVER or REPEAT SCAN.
void* VHcgn_CompileExitAction(VHcgn_codeGenContext* context);
