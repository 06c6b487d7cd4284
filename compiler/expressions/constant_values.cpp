// Constant values of folded expressions (see constant_values.h).
#include "compiler/expressions/constant_values.h"

#include "compiler/expressions/expression_parser.h"
#include "compiler/expressions/normalize.h"

int VHcex_ConstantNumberOf(const VHcptt_expressionNode* tree, int32_t* value) {
    if (!tree || tree->kind != VHcptt_kindNumericLiteral) return 0;
    *value = static_cast<int32_t>(static_cast<uint32_t>(VHcex_Word(tree, 1)));
    return 1;
}

int VHcex_ConstantStringOf(const VHcptt_expressionNode* tree, const char** text, size_t* length) {
    if (!tree || tree->kind != VHcptt_kindStringLiteral) return 0;
    *text = reinterpret_cast<const char*>(VHcex_Word(tree, 1));
    *length = static_cast<size_t>(VHcex_Word(tree, 2));
    return 1;
}

int VHcex_ConstantTestOf(const VHcptt_expressionNode* tree, int* value) {
    if (!tree) return 0;
    int a = 0, b = 0;
    switch (tree->kind) {
    case VHcptt_kindSwitchLiteral: *value = VHcex_Word(tree, 1) != 0; return 1;
    case VHcptt_kindNot:
        if (!VHcex_ConstantTestOf(VHcex_Child(tree, 1), &a)) return 0;
        *value = !a;
        return 1;
    case VHcptt_kindAnd:
    case VHcptt_kindOr:
        if (!VHcex_ConstantTestOf(VHcex_Child(tree, 1), &a) ||
            !VHcex_ConstantTestOf(VHcex_Child(tree, 2), &b))
            return 0;
        *value = tree->kind == VHcptt_kindAnd ? (a && b) : (a || b);
        return 1;
    case VHcptt_kindOperator: {
        if (VHcex_SignatureKindOf(tree) < 3 || VHcex_SignatureKindOf(tree) > 14) return 0;
        const VHcptt_expressionNode* left = VHcex_Child(tree, 1);
        const VHcptt_expressionNode* right = VHcex_Child(tree, 2);
        if (VHcex_IsChainedComparison(tree)) {
            if (!VHcex_IsConstantNode(left) || !VHcex_IsConstantNode(VHcex_Child(right, 1)))
                return 0;
            if (!VHcex_ConstantTestOf(right, &b)) return 0;
            *value = b && VHcex_CompareConstants(tree, left, VHcex_Child(right, 1));
            return 1;
        }
        if (!VHcex_IsConstantNode(left) || !VHcex_IsConstantNode(right)) return 0;
        *value = VHcex_CompareConstants(tree, left, right);
        return 1;
    }
    default: return 0;
    }
}
