// String operands: string literals and the typed string entry points.
#pragma once

#include "compiler/expressions/nodes.h"
#include "compiler/frontend/keyword_table.h"

struct VHcgn_codeGenContext;

// The string literal of the current string token (kind 95, escapes
// expanded); the token is consumed.
VHcptt_expressionNode* VHcex_ParseStringLiteral(VHcgn_codeGenContext* context);
// A string expression (minimum precedence 54) and a string operand (95).
VHcptt_expressionNode* VHcex_ParseStringExpression(VHcgn_codeGenContext* context);
VHcptt_expressionNode* VHcex_ParseStringOperand(VHcgn_codeGenContext* context);

// The role handler of a string-valued keyword built here (DATE), or null.
VHcfe_roleHandler VHcex_StringKeywordHandlerOf(uint32_t keyword);
