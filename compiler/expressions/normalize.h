// Normalisation and constant folding of typed expression trees: value
// wrappers removed, built-in applications rewritten into their node kinds,
// chains of associative operators and cascaded comparisons reshaped, and
// what is constant folded.
//
// After normalisation a comparison stays an operator node (kind 153) with
// its signature in word 4. In a cascaded comparison a < b < c the links are
// chained through their right operands: a link whose word 6 is 1 compares
// its left operand with the left operand of the link in its word 2 (the next
// link); the last link (word 6 = 0) compares its own two operands.
#pragma once

#include <cstdint>

#include "compiler/expressions/nodes.h"

struct VHcgn_codeGenContext;

// Relation mask bits.
enum VHcex_relationMask : uint32_t { VHcex_relLess = 1, VHcex_relEqual = 2, VHcex_relGreater = 4 };

// Longest text folding builds.
inline constexpr uint32_t VHcex_foldTextLimit = 4096;

void VHcex_NormalizeExpression(VHcptt_expressionNode** tree, VHcgn_codeGenContext* context);
// Wraps the values inside a coerced pattern operand that are computed at run
// time (kind 226, or 239 for a switch-valued function call) and then sets
// the action information's mark that the pattern holds such values.
void VHcex_NormalizePatternOperand(VHcptt_expressionNode** tree, VHcgn_codeGenContext* context);
uint32_t VHcex_ComparisonKindToRelation(uint32_t kind, uint32_t* caseFolded);
void VHcex_SplitInequality(uint32_t* kind, uint32_t* mask, uint32_t* negate);
int VHcex_IsConstantNode(const VHcptt_expressionNode* node);
int VHcex_CompareConstants(const VHcptt_expressionNode* comparison,
                           const VHcptt_expressionNode* left, const VHcptt_expressionNode* right);
// The built-in node kind of an operator node's signature (0 for a
// user-defined one or an untyped node).
uint32_t VHcex_SignatureKindOf(const VHcptt_expressionNode* node);
// 1 when a comparison link's right operand is the next link of a cascade.
inline int VHcex_IsChainedComparison(const VHcptt_expressionNode* node) {
    return VHcex_Word(node, VHcex_fChainLink) == 1;
}
