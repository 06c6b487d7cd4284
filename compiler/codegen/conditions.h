// Condition code generation: a typed, normalised test tree turned into code
// that branches (two forward-jump chains handed back, true first) or that
// leaves 1 or 0 on the counter stack. AND, OR, NOT and chained comparisons
// are compiled by short-circuit jumps.
#pragma once

#include <cstddef>
#include <cstdint>

#include "compiler/codegen/context.h"
#include "compiler/codegen/emit.h"
#include "compiler/expressions/nodes.h"

// Condition modes.
inline constexpr uint32_t VHcgn_conditionValue = 3;
inline constexpr uint32_t VHcgn_conditionBranch = 8;

// The entry. After a compile error no code is generated: branch mode emits
// the null branch (its two slots become the chains), value mode pushes only
// the compile-time counter item. The action info's words 21 to 23 describe
// the outcome (known-outcome flag, branch flag, known value).
void VHcgn_GenerateCondition(VHcptt_expressionNode* test, uint32_t mode,
                             VHcgn_codeGenContext* context, VHcgn_jumpChain* whenTrue,
                             VHcgn_jumpChain* whenFalse);
void VHcgn_DispatchConditionNode(VHcptt_expressionNode* test, uint32_t mode,
                                 VHcgn_codeGenContext* context, VHcgn_jumpChain* whenTrue,
                                 VHcgn_jumpChain* whenFalse);

// Whether the relation (mask of 1 less, 2 equal, 4 greater) holds between two
// constant texts; flag bit 0 compares them case-folded.
int VHcgn_CompareConstantStrings(const char* text1, size_t length1, const char* text2,
                                 size_t length2, uint32_t mask, uint32_t flags);

// The value of an expression tree for a value request (values.h): literals
// here, everything else through the value generator of the shelf operands.
void VHcgn_GenerateExpressionValue(VHcptt_expressionNode* value, uint32_t request,
                                   VHcgn_codeGenContext* context);

// A guard or block condition: parsed test (UNLESS negates it), compiled in
// branch mode unless the expression compiler decided it. Returns 1 when the
// outcome is decided (then *value holds it and no code was emitted).
int VHcgn_CompileGuardTest(VHcptt_expressionNode* test, VHcgn_codeGenContext* context, int* value,
                           VHcgn_jumpChain* whenTrue, VHcgn_jumpChain* whenFalse);
