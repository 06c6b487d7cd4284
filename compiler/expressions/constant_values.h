// Constant values of folded expressions: what a caller that can only use a
// value decided at compile time reads from a normalised tree.
#pragma once

#include <cstddef>
#include <cstdint>

#include "compiler/expressions/nodes.h"

// 1 when the tree is a numeric literal.
int VHcex_ConstantNumberOf(const VHcptt_expressionNode* tree, int32_t* value);
// 1 when the tree is a string literal; the text lives in the saved text.
int VHcex_ConstantStringOf(const VHcptt_expressionNode* tree, const char** text, size_t* length);
// 1 when the test is decided at compile time: a switch literal, or NOT, AND,
// OR and comparisons (cascaded too) over constants.
int VHcex_ConstantTestOf(const VHcptt_expressionNode* tree, int* value);
