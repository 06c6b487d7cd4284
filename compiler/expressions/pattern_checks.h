// Checks of a parsed pattern: where positional tests may stand, what may be
// inside LOOKAHEAD and repetitions, and where text types may appear.
#pragma once

#include <cstdint>

#include "compiler/codegen/context.h"
#include "compiler/expressions/pattern_nodes.h"

// The checking walk over a whole pattern; reports, never stops. A rule
// header is the pattern of a TRANSLATE or PROCESSING-INSTRUCTION rule itself
// (where NAMED and VALUED may stand), not one of a scanning action.
void VHcex_CheckPattern(VHcptt_expressionNode* tree, VHcgn_codeGenContext* context,
                        bool ruleHeader);
// Once a pattern holds a text type or a NAMED/VALUED pattern, every part of
// it that matches text is governed by one: the parts that are not get TEXT.
void VHcex_CompleteTextTypes(VHcptt_expressionNode* tree);
// The keyword of a text-type code 1 to 7.
uint32_t VHcex_TextTypeKeyword(uint32_t code);
