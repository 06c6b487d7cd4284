// Conversions and coercion (see conversions.h).
#include "compiler/expressions/conversions.h"

#include <cstring>

#include "compiler/expressions/expr_messages.h"
#include "compiler/expressions/expression_parser.h"
#include "compiler/expressions/normalize.h"
#include "compiler/expressions/operators.h"
#include "compiler/frontend/keywords.h"
#include "compiler/frontend/parser.h"
#include "system/bitvector.h"

namespace {

// Only the listed codes are passed on to VHcfe_GetValueKindName; any other gives an empty name, so
// a report can be formatted for whatever type turns up.
const char* Name(uint32_t type, uint32_t subtype) {
    switch (type) {
    case 2:
    case 3:
    case 4:
    case 5:
    case 14:
    case 15:
    case 16:
    case 19: return VHcfe_GetValueKindName(type, subtype);
    default: return "";
    }
}

// The set belongs to the expression parser and exists only between VHcex_InitExpressionParser and
// VHcex_TermExpressionParser.
VHsys_bitVector* Visited() {
    VHsys_bitVector* v = VHcex_VisitedTypes();
    VHCFE_CHECK(VHcex_modConversions, v != nullptr);
    return v;
}

// Turns the node into a neutral literal of the wanted type, to stand in for a refused value. A
// pattern gets the empty string, as a string may stand for a pattern.
void DefaultLiteral(VHcptt_expressionNode* node, uint32_t type) {
    switch (type) {
    case VHcex_typeCounter: VHcex_InitNumericLiteralNode(node, 0); return;
    case VHcex_typeSwitch: VHcex_InitSwitchLiteralNode(node, 0); return;
    case VHcex_typeString:
    case VHcex_typePattern: VHcex_InitEmptyStringNode(node); return;
    case VHcex_typeOpaque: VHcex_InitOpaqueNullNode(node); return;
    default: VHcfe_InternalError(VHcex_modConversions, __LINE__);
    }
}

}  // namespace

void VHcex_InitConversions() {}

// The entry for a new conversion. It empties the shared set of visited types and marks the target,
// which VHcex_ConvertValue relies on to detect a cycle, so outside callers should start here and
// not at VHcex_ConvertValue.
VHcptt_expressionNode* VHcex_ConvertToType(VHcptt_expressionNode* value, uint32_t fromType,
                                           uint32_t fromSubtype, uint32_t toType,
                                           uint32_t toSubtype, uint32_t report) {
    VHsys_bitVector* v = Visited();
    uint32_t target = VHcfe_PackTypeCode(toType, toSubtype);
    VHsys_ClearAllBits(v);
    VHsys_SetBit(v, target, 1);
    return VHcex_ConvertValue(value, fromType, fromSubtype, toType, toSubtype, toType, toSubtype,
                              report);
}

// Works backwards from the target. It finds a function that yields the target type, and if that
// function takes another type than the value has, it first converts the value to that type by
// recursion. To get from A to C with a function from B to C, the A to B step is built first and
// becomes the operand of the outer one. The final type stays the same through the recursion and
// serves the messages.
VHcptt_expressionNode* VHcex_ConvertValue(VHcptt_expressionNode* value, uint32_t fromType,
                                          uint32_t fromSubtype, uint32_t toType, uint32_t toSubtype,
                                          uint32_t finalType, uint32_t finalSubtype,
                                          uint32_t report) {
    if (fromType == toType && fromSubtype == toSubtype) return value;
    const VHcex_operatorSignature* s =
        VHcex_FindConversionFunction(fromType, fromSubtype, nullptr, toType, toSubtype);
    if (!s) {
        // A local array, because VHcex_ReportFormatted below formats this text into the detail
        // buffer.
        char detail[1024];
        // When the failing step is an intermediate one, the message names both that step and the
        // conversion that was asked for in the first place.
        bool final = toType == finalType && toSubtype == finalSubtype;
        if (final)
            VHcfe_FormatText(detail, sizeof detail, VHcfe_Text(VHmsg_conversionNoneDefined),
                             Name(fromType, fromSubtype), Name(toType, toSubtype));
        else
            VHcfe_FormatText(detail, sizeof detail, VHcfe_Text(VHmsg_conversionNoneDefinedFor),
                             Name(fromType, fromSubtype), Name(toType, toSubtype),
                             Name(fromType, fromSubtype), Name(finalType, finalSubtype));
        if (!report)
            VHcfe_ReportError(VHerr_conversionError, detail, "");
        else
            VHcex_ReportFormatted(VHerr_syntaxError, VHcex_textExpectingTypeWith,
                                  Name(finalType, finalSubtype), Name(fromType, fromSubtype),
                                  detail);
        return VHcex_ErrorNode();
    }
    uint32_t at = 0, as = 0;
    if (VHcex_OperandConversionType(s, &at, &as) && !(at == fromType && as == fromSubtype)) {
        VHsys_bitVector* v = Visited();
        uint32_t code = VHcfe_PackTypeCode(at, as);
        // A type already marked in this chain would be needed again, so the recursion would not
        // end. If reaching X needs Y and reaching Y needs X, the mark set for X at the start stops
        // it here.
        if (VHsys_TestBit(v, code)) {
            char* detail = VHcfe_DetailBuffer();
            VHcfe_FormatText(detail, VHcfe_detailSize, VHcfe_Text(VHmsg_conversionCircular),
                             Name(fromType, fromSubtype), Name(finalType, finalSubtype));
            VHcfe_ReportError(VHerr_conversionError, detail, "");
            return VHcex_ErrorNode();
        }
        VHsys_SetBit(v, code, 1);
        value = VHcex_ConvertValue(value, fromType, fromSubtype, at, as, finalType, finalSubtype,
                                   report);
        if (VHcex_IsErrorNode(value)) return value;
    }
    // The conversion is written as an operator application with its operand on the right, like a
    // prefix operator, and wrapped in a value node of the target type.
    VHcptt_expressionNode* op = VHcex_NewNode();
    op->kind = VHcptt_kindOperator;
    VHcex_ClearWords(op);
    VHcex_SetChild(op, VHcex_fRight, value);
    VHcex_SetChild(op, VHcex_fOperatorDefinition, s->op);
    VHcex_SetChild(op, VHcex_fOperatorSignature, s);
    return VHcex_MakeValueNode(op, toType, toSubtype, 0);
}

int VHcex_CoerceToType(VHcptt_expressionNode** node, uint32_t type, uint32_t subtype) {
    VHcptt_expressionNode* v = *node;
    if (!VHcex_IsErrorNode(v)) {
        uint32_t t = VHcex_ValueType(v), s = VHcex_ValueSubtype(v);
        if (v->kind == VHcptt_kindValue && t == type && s == subtype) return 1;
        // A string is accepted as a pattern as it stands, without a conversion node.
        if (type == VHcex_typePattern && t == VHcex_typeString) return 1;
        v = VHcex_ConvertToType(v, t, s, type, subtype, 1);
    }
    if (VHcex_IsErrorNode(v)) {
        VHcptt_expressionNode* d = VHcex_NewNode();
        DefaultLiteral(d, type);
        *node = d;
        return 0;
    }
    *node = v;
    return 1;
}

VHcptt_expressionNode* VHcex_ParseTypedExpression(uint32_t minimumPrecedence, uint32_t patternMode,
                                                  uint32_t type, uint32_t subtype,
                                                  VHcgn_codeGenContext* context) {
    VHcptt_expressionNode* node = VHcex_ParseExpression(minimumPrecedence, patternMode, context);
    // A refused value has been replaced by a plain literal, so only an accepted one goes through
    // normalisation.
    if (VHcex_CoerceToType(&node, type, subtype)) VHcex_NormalizeExpression(&node, context);
    return node;
}

VHcptt_expressionNode* VHcex_ParseSwitchOperand(VHcgn_codeGenContext* context) {
    return VHcex_ParseTypedExpression(VHcex_precOperand, 0, VHcex_typeSwitch, VHcex_typeSwitch,
                                      context);
}

// Symbols are judged from the current token alone. IS and ISNT need one more token, since they
// also lead other tests: IS EQUAL answers 1, IS SPECIFIED answers 0.
int VHcex_LooksLikeComparison() {
    uint32_t kind = VHcfe_token.kind;
    if (kind & (VHcfe_tokOperator | VHcfe_tokOperatorLed)) {
        const char* t = VHcfe_token.text;
        return std::strcmp(t, "=") == 0 || std::strcmp(t, ">") == 0 || std::strcmp(t, "<") == 0 ||
               std::strcmp(t, "!=") == 0 || std::strcmp(t, ">=") == 0 || std::strcmp(t, "<=") == 0;
    }
    if (kind != VHcfe_tokName) return 0;
    if (!VHcfe_TestKeyword(VHcfe_kwIS, VHcfe_lookupQuiet) &&
        !VHcfe_TestKeyword(VHcfe_kwISNT, VHcfe_lookupQuiet))
        return 0;
    // The save must be matched by VHcfe_PushBackAndRestore on the single path below, so the result
    // is worked out first and returned afterwards.
    VHcfe_SaveToken();
    VHcfe_NextToken();
    int result = VHcfe_token.kind == VHcfe_tokName &&
                 (VHcfe_TestKeyword(VHcfe_kwEQUAL, VHcfe_lookupQuiet) ||
                  VHcfe_TestKeyword(VHcfe_kwGREATER_EQUAL, VHcfe_lookupQuiet) ||
                  VHcfe_TestKeyword(VHcfe_kwGREATER_THAN, VHcfe_lookupQuiet) ||
                  VHcfe_TestKeyword(VHcfe_kwLESS_EQUAL, VHcfe_lookupQuiet) ||
                  VHcfe_TestKeyword(VHcfe_kwLESS_THAN, VHcfe_lookupQuiet));
    VHcfe_PushBackAndRestore();
    return result;
}
