// Block actions: DO ... DONE, DO WHEN / UNLESS ... ELSE ... DONE, the
// dispatch of DO SELECT, and REPEAT ... AGAIN with FOR / FROM / TO / BY.
// Blocks are compiled straight into the main code.
#pragma once

#include <cstdint>

#include "compiler/codegen/context.h"
#include "compiler/codegen/emit.h"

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
// A loop's body is compiled between these: EXIT ends what the body opened
// and jumps into the chain that leaving gives back.
void VHcgn_EnterLoopBody();
VHcgn_jumpChain VHcgn_LeaveLoopBody();
// The EXIT actions compiled so far for the innermost loop (0 outside loops).
uint32_t VHcgn_InnermostLoopExits();
// The innermost loop's EXIT actions from number first on leave through a
// block with CATCH or ALWAYS parts: they throw the loop's exit catch.
void VHcgn_MarkExitsThroughFrame(uint32_t first);
// The pending EXIT jumps of every open loop at or above position move down
// by removed words, after main code was taken out in front of them.
void VHcgn_ShiftLoopExits(uint32_t position, uint32_t removed);
