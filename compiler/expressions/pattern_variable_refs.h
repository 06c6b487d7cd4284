// References to pattern variables from actions and tests: the PATTERN
// operand, a bare variable name and the %x(name) format item share the
// lookup and its error reports.
#pragma once

#include <cstddef>
#include <cstdint>

#include "compiler/codegen/context.h"
#include "compiler/expressions/nodes.h"

// Node of a pattern-variable reference: w1 the capture slot, w2 the reference.
constexpr uint32_t VHcex_kindPatternVariableRef = VHcex_nodePatternVariable;
// PATTERN name IS SPECIFIED: w1 the reference node.
constexpr uint32_t VHcex_kindPatternSpecified = VHcex_nodePatternSpecified;

// Looks a case-folded name up in the open scopes of the current rule. Inside
// a pattern a variable captured earlier in it may be read already. Errors
// 2096 and 2097 are reported when the name cannot be read; false then.
bool VHcex_ResolvePatternVariable(const char* name, size_t length, uint32_t* slot,
                                  uint32_t* reference);
// True when the case-folded name is a variable of an open scope (no report).
bool VHcex_IsVisiblePatternVariable(const char* name, size_t length);
// The current name token as a pattern-variable reference (consumed); the
// error value when it cannot be read.
VHcptt_expressionNode* VHcex_ParsePatternVariableReference(VHcgn_codeGenContext* context);
