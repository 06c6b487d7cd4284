// Numeric expressions and operands: parsed, coerced to counter, normalised.
#pragma once

#include "compiler/expressions/nodes.h"

struct VHcgn_codeGenContext;

// A numeric expression (minimum precedence 54) and a numeric operand (95).
VHcptt_expressionNode* VHcex_ParseNumericExpression(VHcgn_codeGenContext* context);
VHcptt_expressionNode* VHcex_ParseNumericOperand(VHcgn_codeGenContext* context);
