// Literal operands of actions (see literal_operands.h): the expression
// compiler parses, coerces and folds the operand; what it folds to a
// constant is handed back as a literal. An operand that does not fold is
// reported, since no value code is generated for it here.
#include "compiler/codegen/literal_operands.h"

#include "compiler/expressions/constant_values.h"
#include "compiler/expressions/numeric_operands.h"
#include "compiler/expressions/string_operands.h"
#include "compiler/expressions/tests.h"
#include "compiler/frontend/parser.h"
#include "compiler/frontend/support.h"

namespace {

void NotConstant(const char* what) {
    char* detail = VHcfe_DetailBuffer();
    VHcfe_Format(detail, VHcfe_detailSize, "Only a %s decided at compile time is supported here.",
                 what);
    VHcfe_ReportSyntaxError(detail);
}

}  // namespace

bool VHcgn_ParseLiteralNumber(VHcgn_codeGenContext* context, VHcgn_literal* out) {
    VHcptt_expressionNode* value = VHcex_ParseNumericExpression(context);
    int32_t number = 0;
    if (VHcex_ConstantNumberOf(value, &number)) {
        out->kind = VHcgn_nodeNumber;
        out->number = number;
        return true;
    }
    NotConstant("number");
    return false;
}

bool VHcgn_ParseLiteralString(VHcgn_codeGenContext* context, VHcgn_literal* out) {
    VHcptt_expressionNode* value = VHcex_ParseStringExpression(context);
    const char* text = nullptr;
    size_t length = 0;
    if (VHcex_ConstantStringOf(value, &text, &length)) {
        out->kind = VHcgn_nodeString;
        out->text.assign(text, length);
        return true;
    }
    NotConstant("string");
    return false;
}

VHcgn_literalTest VHcgn_ParseLiteralTest(VHcgn_codeGenContext* context) {
    VHcgn_literalTest result;
    VHcptt_expressionNode* test = VHcex_ParseTest(context);
    int value = 0;
    if (VHcex_ConstantTestOf(test, &value)) {
        result.valid = true;
        result.value = value != 0;
        return result;
    }
    NotConstant("test");
    return result;
}
