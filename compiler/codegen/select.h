// DO SELECT: the multi-way branch on a counter, compiled into one branch
// instruction (BranchOnTable) over a table of ranges, the CASE bodies in the main code,
// and the tables written as a section of the image.
#pragma once

#include "compiler/codegen/context.h"
#include "compiler/expressions/nodes.h"
#include "image.h"

void VHcgn_CompileDoSelect(VHcptt_expressionNode* selector, VHcgn_codeGenContext* context);
// The DO SELECT handler, after SELECT: parses the selector and compiles.
void VHcgn_CompileSelectAction(VHcgn_codeGenContext* context);
void VHcgn_WriteSelectTables(const VHimg_writer& write);
void VHcgn_InitSelectBlocks();
void VHcgn_TermSelectBlocks();
