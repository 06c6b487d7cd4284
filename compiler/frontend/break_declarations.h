// Line-breaking declarations: INSERTION-BREAK, REPLACEMENT-BREAK and
// BREAK-WIDTH. Break rules are kept per slot (one insertion slot, one slot
// per replacement character) in declaration order; each rule's decision code
// lies in the main code and ends in 374 370 (applies) or 371 (does not).
// The tables become image sections 39 and 40.
#pragma once

#include <cstdint>

#include "compiler/codegen/context.h"
#include "compiler/expressions/nodes.h"
#include "image.h"

void VHcfe_InitBreaks();
void VHcfe_TermBreaks();

// The declarations after their keyword (INSERTION-BREAK or REPLACEMENT-BREAK).
void VHcfe_CompileBreakRule(VHcgn_codeGenContext* context, uint32_t keyword);
// The keyword of the break declaration being compiled (INSERTION-BREAK or
// REPLACEMENT-BREAK), 0 outside one: function calls are not allowed in
// their conditions.
uint32_t VHcfe_BreakRuleBeingCompiled();
// BREAK-WIDTH preferred [[TO] maximum] as a declaration: constant widths,
// applied to #MAIN-OUTPUT by the program's start-up code.
void VHcfe_CompileBreakWidth(VHcgn_codeGenContext* context);

// The operands of BREAK-WIDTH (after the keyword). Both results are
// expression nodes, numeric literals when constant; *maximum is null when
// none was given. In a declaration both must be constant.
void VHcfe_ParseBreakWidth(VHcgn_codeGenContext* context, int declaration,
                           VHcptt_expressionNode** preferred, VHcptt_expressionNode** maximum);

// The declared widths of #MAIN-OUTPUT: false when there was no BREAK-WIDTH
// declaration (or its preferred width was refused); *maximum is 0 when none.
bool VHcfe_DeclaredBreakWidth(uint32_t* preferred, uint32_t* maximum);

void VHcfe_WriteBreakTables(const VHimg_writer& write);
