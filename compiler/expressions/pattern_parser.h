// Pattern parsing: turns the tokens of a pattern (the header of a FIND rule,
// a MATCH alternative of DO SCAN or REPEAT SCAN, DO SKIP OVER) into a tree of
// pattern nodes (pattern_nodes.h), runs the checks after parsing and counts
// the capture slots the pattern needs.
#pragma once

#include <cstdint>

#include "compiler/codegen/context.h"
#include "compiler/expressions/pattern_nodes.h"

// Parses one whole pattern at the current token (full 1), the header of a
// PROCESSING-INSTRUCTION rule (full 2, which may be a NAMED/VALUED pattern
// and otherwise must match the whole processing instruction) or a simple one
// (0, the right operand of MATCHES); full 3 is the header of a TRANSLATE
// rule, parsed as 1. Returns null when no pattern starts here.
// The action info's first capacity word receives the count of capture slots;
// the first of them is the frame's first free capture slot.
inline constexpr int VHcex_processingInstructionHeader = 2;
inline constexpr int VHcex_translateHeader = 3;
VHcptt_expressionNode* VHcex_ParsePattern(VHcgn_codeGenContext* context, uint32_t* textTypeFlag,
                                          int full);
// 1 when the current token can start a pattern item.
int VHcex_AtPatternItemStart();
// The repetition and occurrence simplifiers (exposed for the unit tests).
VHcptt_expressionNode* VHcex_SimplifyRepetition(VHcptt_expressionNode* node);
VHcptt_expressionNode* VHcex_SimplifyOccurrence(VHcptt_expressionNode* node);
// Error 2070 "Invalid pattern." with a detail at a source line.
void VHcex_ReportInvalidPattern(const char* detail, uint32_t line);
