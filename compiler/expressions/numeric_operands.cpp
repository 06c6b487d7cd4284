// Numeric expressions and operands (see numeric_operands.h).
#include "compiler/expressions/numeric_operands.h"

#include "compiler/codegen/context.h"
#include "compiler/expressions/conversions.h"
#include "compiler/expressions/expression_parser.h"

// Parses numeric expressions and operands as typed expressions that ask for a counter, then marks
// the context's result class as numeric. The mark is skipped without a context or info, and the
// tree is returned either way.
VHcptt_expressionNode* VHcex_ParseNumericExpression(VHcgn_codeGenContext* context) {
    VHcptt_expressionNode* n = VHcex_ParseTypedExpression(VHcex_precValue, 0, VHcex_typeCounter,
                                                          VHcex_typeCounter, context);
    if (context && context->info) context->info->word[VHcgn_infoResultClass] = VHcex_resultNumeric;
    return n;
}

// The higher minimum precedence (95) leaves an infix + (75) unread.
VHcptt_expressionNode* VHcex_ParseNumericOperand(VHcgn_codeGenContext* context) {
    VHcptt_expressionNode* n = VHcex_ParseTypedExpression(VHcex_precOperand, 0, VHcex_typeCounter,
                                                          VHcex_typeCounter, context);
    if (context && context->info) context->info->word[VHcgn_infoResultClass] = VHcex_resultNumeric;
    return n;
}
