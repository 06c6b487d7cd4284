// Conversions and coercion: the typed entry points that parse an
// expression, coerce it to the type the caller needs and normalise it, and
// the chain of conversion functions behind them.
#pragma once

#include <cstdint>

#include "compiler/expressions/nodes.h"

struct VHcgn_codeGenContext;

void VHcex_InitConversions();

VHcptt_expressionNode* VHcex_ConvertToType(VHcptt_expressionNode* value, uint32_t fromType,
                                           uint32_t fromSubtype, uint32_t toType,
                                           uint32_t toSubtype, uint32_t report);
VHcptt_expressionNode* VHcex_ConvertValue(VHcptt_expressionNode* value, uint32_t fromType,
                                          uint32_t fromSubtype, uint32_t toType, uint32_t toSubtype,
                                          uint32_t finalType, uint32_t finalSubtype,
                                          uint32_t report);
// 1 accepted (the pointer holds the value, converted where needed), 0
// refused (the pointer holds a default literal of the type).
int VHcex_CoerceToType(VHcptt_expressionNode** node, uint32_t type, uint32_t subtype);

// Parse at a minimum precedence, coerce, normalise when accepted.
VHcptt_expressionNode* VHcex_ParseTypedExpression(uint32_t minimumPrecedence, uint32_t patternMode,
                                                  uint32_t type, uint32_t subtype,
                                                  VHcgn_codeGenContext* context);
VHcptt_expressionNode* VHcex_ParseSwitchOperand(VHcgn_codeGenContext* context);

// 1 when the current token begins a comparison; the token stream is left as
// it was.
int VHcex_LooksLikeComparison();
