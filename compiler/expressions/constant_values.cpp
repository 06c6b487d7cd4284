// Constant values of folded expressions (see constant_values.h).
#include "compiler/expressions/constant_values.h"

#include "compiler/expressions/expression_parser.h"
#include "compiler/expressions/normalize.h"

int VHcex_ConstantNumberOf(const VHcptt_expressionNode* tree, int32_t* value) {
    if (!tree || tree->kind != VHcptt_kindNumericLiteral) return 0;
    *value = VHcex_LiteralValue(tree);
    return 1;
}

int VHcex_ConstantStringOf(const VHcptt_expressionNode* tree, const char** text, size_t* length) {
    if (!tree || tree->kind != VHcptt_kindStringLiteral) return 0;
    *text = VHcex_LiteralText(tree);
    *length = VHcex_LiteralLength(tree);
    return 1;
}

// Decides the test by recursion from the leaves up. A result of 0 means undecided, not false, and
// leaves the caller's value untouched.
int VHcex_ConstantTestOf(const VHcptt_expressionNode* tree, int* value) {
    if (!tree) return 0;
    int a = 0, b = 0;
    switch (tree->kind) {
    case VHcptt_kindSwitchLiteral: *value = VHcex_TruthValue(tree) != 0; return 1;
    case VHcptt_kindNot:
        if (!VHcex_ConstantTestOf(VHcex_Operand(tree), &a)) return 0;
        *value = !a;
        return 1;
    case VHcptt_kindAnd:
    case VHcptt_kindOr:
        // Both sides must be decidable. A false left side of an AND does not settle the test when
        // the right side is not constant.
        if (!VHcex_ConstantTestOf(VHcex_Left(tree), &a) ||
            !VHcex_ConstantTestOf(VHcex_Right(tree), &b))
            return 0;
        *value = tree->kind == VHcptt_kindAnd ? (a && b) : (a || b);
        return 1;
    case VHcptt_kindOperator: {
        // A range test over the signature kinds, so it relies on the comparison kinds standing
        // together in their enumeration, from VHcex_nodeEqual to VHcex_nodeGreaterEqualCaseless.
        if (VHcex_SignatureKindOf(tree) < VHcex_nodeEqual ||
            VHcex_SignatureKindOf(tree) > VHcex_nodeGreaterEqualCaseless)
            return 0;
        const VHcptt_expressionNode* left = VHcex_Left(tree);
        const VHcptt_expressionNode* right = VHcex_Right(tree);
        // In a chain the right child is itself a comparison, and its left operand is the shared
        // middle value. For 1 < 2 < 3 the recursion decides 2 < 3, and this node compares 1 with
        // 2.
        if (VHcex_IsChainedComparison(tree)) {
            if (!VHcex_IsConstantNode(left) || !VHcex_IsConstantNode(VHcex_Left(right))) return 0;
            if (!VHcex_ConstantTestOf(right, &b)) return 0;
            *value = b && VHcex_CompareConstants(tree, left, VHcex_Left(right));
            return 1;
        }
        if (!VHcex_IsConstantNode(left) || !VHcex_IsConstantNode(right)) return 0;
        *value = VHcex_CompareConstants(tree, left, right);
        return 1;
    }
    default: return 0;
    }
}
