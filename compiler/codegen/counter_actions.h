// The actions on shelves: SET (of a counter, a switch, a stream, KEY OF,
// NEW), RESET (of a counter), INCREMENT and DECREMENT, ACTIVATE and DEACTIVATE, NEW, REMOVE
// (KEY OF), CLEAR, COPY and COPY-CLEAR. Each is an action handler of the
// action-list compiler.
#pragma once

#include "compiler/codegen/context.h"

void* VHcgn_CompileSetAction(VHcgn_codeGenContext* context);
void* VHcgn_CompileResetAction(VHcgn_codeGenContext* context);
void* VHcgn_CompileIncrementAction(VHcgn_codeGenContext* context);
void* VHcgn_CompileDecrementAction(VHcgn_codeGenContext* context);
void* VHcgn_CompileActivateAction(VHcgn_codeGenContext* context);
void* VHcgn_CompileDeactivateAction(VHcgn_codeGenContext* context);
void* VHcgn_CompileNewAction(VHcgn_codeGenContext* context);
void* VHcgn_CompileRemoveAction(VHcgn_codeGenContext* context);
void* VHcgn_CompileClearAction(VHcgn_codeGenContext* context);
void* VHcgn_CompileCopyAction(VHcgn_codeGenContext* context);
void* VHcgn_CompileCopyClearAction(VHcgn_codeGenContext* context);

// The handler of one of the keywords above; null for any other.
using VHcgn_shelfActionHandler = void* (*)(VHcgn_codeGenContext* context);
VHcgn_shelfActionHandler VHcgn_ShelfActionHandlerOf(uint32_t keyword);
