// Tests and the Expression-role keyword handlers (see tests.h).
#include "compiler/expressions/tests.h"

#include "compiler/expressions/string_operands.h"

#include "compiler/expressions/shelf_items.h"

#include "compiler/codegen/context.h"
#include "compiler/codegen/referent_operands.h"
#include "compiler/expressions/conversions.h"
#include "compiler/expressions/expr_messages.h"
#include "compiler/expressions/expression_parser.h"
#include "compiler/expressions/normalize.h"
#include "compiler/expressions/numeric_operands.h"
#include "compiler/frontend/keywords.h"
#include "compiler/frontend/parser.h"

namespace {

uint32_t handledKeyword = 0;

void SetClass(VHcgn_codeGenContext* context, uint32_t cls) {
    if (context && context->info) context->info->word[VHcgn_infoResultClass] = cls;
}

VHcptt_expressionNode* SwitchLiteral(uint32_t value) {
    VHcptt_expressionNode* n = VHcex_NewNode();
    VHcex_InitSwitchLiteralNode(n, value);
    return n;
}

void* TrueHandler(VHcgn_codeGenContext* context) {
    SetClass(context, VHcex_resultTest);
    return SwitchLiteral(1);
}

void* FalseHandler(VHcgn_codeGenContext* context) {
    SetClass(context, VHcex_resultTest);
    return SwitchLiteral(0);
}

VHcptt_expressionNode* Negation(VHcptt_expressionNode* test) {
    VHcptt_expressionNode* n = VHcex_NewNode();
    n->kind = VHcptt_kindNot;
    VHcex_SetChild(n, 1, test);
    VHcex_Word(n, 2) = 0;
    return n;
}

void* NotHandler(VHcgn_codeGenContext* context) {
    VHcptt_expressionNode* test =
        VHcex_ParseTypedExpression(VHcex_precTestBeforeConnector, 0, VHcex_typeSwitch, VHcex_typeSwitch, context);
    SetClass(context, VHcex_resultTest);
    if (test->kind == VHcptt_kindSwitchLiteral) return SwitchLiteral(VHcex_Word(test, 1) ? 0 : 1);
    return Negation(test);
}

void* ValueHandler(VHcgn_codeGenContext* context) {
    VHcptt_expressionNode* n = VHcex_ParseNumericExpression(context);
    if (!VHcex_LooksLikeComparison()) VHcfe_ReportExpecting("a comparer");
    SetClass(context, VHcex_resultNumeric);
    return n;
}

// Keywords whose constructs are not built yet: a syntax error, and the
// error value in their place.
void* NotBuiltHandler(VHcgn_codeGenContext* context) {
    char* detail = VHcfe_DetailBuffer();
    VHcfe_Format(detail, VHcfe_detailSize, "The '%s' keyword is not supported in expressions yet.",
                 VHcfe_KeywordName(handledKeyword));
    VHcfe_ReportSyntaxError(detail);
    SetClass(context, VHcex_resultTest);
    return VHcex_ErrorNode();
}

}  // namespace

void VHcex_SetHandledKeyword(uint32_t keyword) { handledKeyword = keyword; }

VHcex_roleHandlerKind VHcex_HandlerRoleOf(const VHcfe_keywordEntry* entry, uint32_t minimumPrecedence) {
    uint32_t f = entry->flags;
    if ((f & VHcfe_kfExpression) && (minimumPrecedence < 47 || !(f & (VHcfe_kfStringPrimaryGroup | VHcfe_kfOperand))))
        return VHcex_expressionRole;
    if (f & VHcfe_kfStringPrimaryGroup) return VHcex_stringRole;
    if (f & VHcfe_kfOperand) return VHcex_numericRole;
    return VHcex_noRole;
}

VHcfe_roleHandler VHcex_ExpressionHandlerOf(uint32_t keyword) {
    switch (keyword) {
    case VHcfe_kwTRUE: return TrueHandler;
    case VHcfe_kwFALSE: return FalseHandler;
    case VHcfe_kwNOT: return NotHandler;
    case VHcfe_kwVALUE: return ValueHandler;
    default:
        if (VHcfe_roleHandler h = VHcex_StringKeywordHandlerOf(keyword)) return h;
        if (VHcfe_roleHandler h = VHcex_ReferentPrimaryHandlerOf(keyword)) return h;
        if (VHcfe_roleHandler h = VHcex_ShelfPrimaryHandlerOf(keyword)) return h;
        return NotBuiltHandler;
    }
}

VHcfe_roleHandler VHcex_NumericPrimaryHandlerOf(uint32_t keyword) {
    if (VHcfe_roleHandler h = VHcex_ShelfPrimaryHandlerOf(keyword)) return h;
    return NotBuiltHandler;
}
VHcfe_roleHandler VHcex_StringPrimaryHandlerOf(uint32_t keyword) {
    if (VHcfe_roleHandler h = VHcex_StringKeywordHandlerOf(keyword)) return h;
    if (VHcfe_roleHandler h = VHcex_ReferentPrimaryHandlerOf(keyword)) return h;
    if (VHcfe_roleHandler h = VHcex_ShelfPrimaryHandlerOf(keyword)) return h;
    return NotBuiltHandler;
}

VHcptt_expressionNode* VHcex_ParseTest(VHcgn_codeGenContext* context) {
    VHcptt_expressionNode* n =
        VHcex_ParseTypedExpression(VHcex_precTest, 0, VHcex_typeSwitch, VHcex_typeSwitch, context);
    SetClass(context, VHcex_resultTest);
    return n;
}

VHcptt_expressionNode* VHcex_ParseGuardTest(VHcgn_codeGenContext* context, uint32_t keyword) {
    VHcptt_expressionNode* n = VHcex_ParseTest(context);
    if (keyword == VHcfe_kwUNLESS) n = Negation(n);
    return n;
}

VHcptt_expressionNode* VHcex_ParseConstantSwitchValue(VHcgn_codeGenContext* context) {
    VHcptt_expressionNode* n = VHcex_ParseTest(context);
    if (n->kind != VHcptt_kindSwitchLiteral) {
        VHcfe_ReportSyntaxError(
            "Encountered a non-constant expression in a context that requires a constant switch-value.");
        n = SwitchLiteral(0);
    }
    SetClass(context, VHcex_resultTest);
    return n;
}

void* VHcex_ParseGuardCondition(VHcgn_codeGenContext* context) { return VHcex_ParseTest(context); }
