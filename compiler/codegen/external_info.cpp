// External information as actions and values (see external_info.h).
#include "compiler/codegen/external_info.h"

#include <string>

#include "compiler/codegen/context.h"
#include "compiler/codegen/emit.h"
#include "compiler/codegen/function_table.h"
#include "compiler/codegen/shelf_values.h"
#include "compiler/codegen/values.h"
#include "compiler/expressions/expression_parser.h"
#include "compiler/expressions/nodes.h"
#include "compiler/expressions/string_operands.h"
#include "compiler/frontend/keywords.h"
#include "compiler/frontend/opaque_types.h"
#include "compiler/frontend/parser.h"
#include "compiler/frontend/scope_stack.h"
#include "compiler/frontend/support.h"
#include "compiler/frontend/tokens.h"

namespace {

using Node = VHcptt_expressionNode;

// Reached from both node builders below, so the enclosing expression learns that its result is a
// string. A null context, or one without info, is accepted and left unmarked.
void SetStringClass(VHcgn_codeGenContext* context) {
    if (context && context->info) context->info->word[VHcgn_infoResultClass] = VHcex_resultString;
}

// Recovery value of the parse functions: when a function or type cannot be resolved they return
// this node instead of null, so the caller still holds a string-class value after the reported
// error.
Node* EmptyString(VHcgn_codeGenContext* context) {
    Node* n = VHcex_NewNode();
    VHcex_InitEmptyStringNode(n);
    SetStringClass(context);
    return n;
}

// VHcgn_GenerateExternalInfo reads these words back to choose its opcode and operand. The clearing
// has to come before the two stores, or it would wipe them.
Node* InfoNode(uint32_t kind, uint32_t which, uint32_t operand, VHcgn_codeGenContext* context) {
    Node* n = VHcex_NewNode();
    n->kind = kind;
    VHcex_ClearWords(n);
    VHcex_Word(n, VHcex_fInfoWhich) = which;
    VHcex_Word(n, VHcex_fInfoSubject) = operand;
    n->line = VHcfe_token.line;
    SetStringClass(context);
    return n;
}

// The external function named at the current token (table 0 functions, 1
// output functions), or null. An undeclared name is error 2017 and becomes
// a placeholder external function; a function defined in the language is
// error 2041. The detail names the action (SET and the keyword) or the
// operator.
VHcgn_functionRecord* ExternalFunctionAt(uint32_t table, bool action, uint32_t undeclaredKeyword,
                                         uint32_t internalKeyword) {
    // The length is tested before text[0] is read, so an empty token is not indexed. A token
    // refused here is not consumed by this function.
    if (!VHcfe_TokenKindIs(VHcfe_tokName) || VHcfe_token.length == 0 ||
        VHcfe_token.text[0] == '#') {
        VHcfe_ReportExpecting("a function name");
        return nullptr;
    }
    // Folding changes the token's text in place, so the spelling as written is copied first. The
    // undeclared-function message quotes this copy, while the lookup uses the folded text.
    const std::string written(VHcfe_token.text, VHcfe_token.length);
    VHcfe_FoldInPlace(VHcfe_token.text, VHcfe_token.length);
    VHcgn_functionRecord* f = VHcgn_FindFunction(VHcfe_token.text, VHcfe_token.length, table);
    char* detail = VHcfe_DetailBuffer();
    // Writes into the shared detail buffer, so it is called only right before the report that uses
    // the text. The action form names two keywords, SET and the one given; the operator form names
    // one.
    auto describe = [&](const char* name, uint32_t keyword) {
        if (action)
            VHcfe_Format(detail, VHcfe_detailSize, "For function '%s', for action '%s %s'.", name,
                         VHcfe_KeywordName(VHcfe_kwSET), VHcfe_KeywordName(keyword));
        else
            VHcfe_Format(detail, VHcfe_detailSize, "For function '%s', for operator '%s'.", name,
                         VHcfe_KeywordName(keyword));
    };
    // The caller receives a record here in spite of the error and goes on as with a declared
    // function. Null is kept for a missing name and for a function defined in the language.
    if (f == nullptr) {
        describe(written.c_str(), undeclaredKeyword);
        VHcfe_ReportError(VHerr_externalInfoUndeclared, detail, "");
        return VHcgn_CreateUndeclaredFunction(VHcfe_token.text, VHcfe_token.length, 1);
    }
    // Accepted only after the lookup, which reads the token's text. Since this comes before the
    // internal test, parsing goes on behind the name whether or not error 2041 is reported.
    VHcfe_AcceptToken();
    if (f->internal) {
        describe(f->nameText, internalKeyword);
        VHcfe_ReportError(VHerr_externalInfoInternal, detail, "");
        return nullptr;
    }
    return f;
}

// The opaque type named at the current token: its number, or 0 after the
// expectation "an opaque type name".
uint32_t OpaqueTypeAt() {
    if (!VHcfe_TokenKindIs(VHcfe_tokName)) {
        VHcfe_ReportExpecting("an opaque type name");
        return 0;
    }
    VHcfe_FoldInPlace(VHcfe_token.text, VHcfe_token.length);
    int32_t number = VHcfe_FindOpaqueType(VHcfe_token.text, VHcfe_token.length);
    // A number of 0 or below counts as not found. The unknown name is still accepted, unlike a
    // token that is not a name, so the callers continue at what follows it. They take the result 0
    // as "no type" and emit no opcode for it.
    if (number <= 0) VHcfe_ReportExpecting("an opaque type name");
    VHcfe_AcceptToken();
    return number > 0 ? static_cast<uint32_t>(number) : 0;
}

// The function-kind keyword at the current token: 0 EXTERNAL-FUNCTION, 1
// EXTERNAL-OUTPUT-FUNCTION, -1 neither.
int32_t ExternalFunctionKind() {
    // The result doubles as the table index handed to ExternalFunctionAt, so 0 and 1 must keep
    // matching the function tables. The keyword is only tested here; the caller accepts it once
    // the result is known not to be negative.
    if (VHcfe_TestKeyword(VHcfe_kwEXTERNAL_FUNCTION, VHcfe_lookupQuiet)) return 0;
    if (VHcfe_TestKeyword(VHcfe_kwEXTERNAL_OUTPUT_FUNCTION, VHcfe_lookupQuiet)) return 1;
    return -1;
}

void ReportExpectingFunctionOrType() {
    char* text = VHcfe_DescriptionBuffer();
    VHcfe_Format(text, VHcfe_detailSize, "'%s', '%s', or %s",
                 VHcfe_KeywordName(VHcfe_kwEXTERNAL_FUNCTION),
                 VHcfe_KeywordName(VHcfe_kwEXTERNAL_OUTPUT_FUNCTION), "an opaque type name");
    VHcfe_ReportExpecting(text);
}

// TO s: the string generated onto the string stack and taken by the
// opcode, when there is something to set.
void SetTo(VHvm_op opcode, uint32_t operand, bool emit, VHcgn_codeGenContext* context) {
    int32_t segment = VHcgn_FrameSegment(context->frame);
    VHcfe_ExpectKeyword(VHcfe_kwTO);
    // Parsed even when nothing will be emitted, so that the TO clause is consumed and its own
    // errors are found after a bad operand.
    Node* value = VHcex_ParseStringExpression(context);
    if (!emit) return;
    VHcgn_GenerateValue(value, VHcgn_asString, context);
    VHcgn_EmitOpcode1(opcode, operand, segment);
    // Balances the item that generating the string added to the compiler's string-stack count,
    // because the opcode takes the string at run time. Without it the count would be one too high
    // after each emitted SET.
    VHcfe_PopStringStackItems(1);
}

}  // namespace

void VHcgn_CompileSetExternalFunction(uint32_t table, VHcgn_codeGenContext* context) {
    const uint32_t keyword = VHcfe_CurrentKeyword();
    VHcfe_AcceptToken();
    // One keyword serves both error details here. The ordinal 0 used for a null record does not
    // reach the code, because the emit argument is false in the same case.
    VHcgn_functionRecord* f = ExternalFunctionAt(table, true, keyword, keyword);
    SetTo(VHop_SetFunctionName, f ? f->ordinal : 0, f != nullptr, context);
}

void VHcgn_CompileSetFunctionLibrary(VHcgn_codeGenContext* context) {
    VHcfe_AcceptToken();
    VHcfe_ExpectKeyword(VHcfe_kwOF);
    if (VHcfe_TestKeyword(VHcfe_kwCREATOR, VHcfe_lookupQuiet)) {
        VHcfe_AcceptToken();
        VHcfe_ExpectKeyword(VHcfe_kwOF);
        uint32_t type = OpaqueTypeAt();
        // Emission needs both a known type and a program without errors so far; otherwise the TO
        // clause is only parsed.
        SetTo(VHop_SetOpaqueLibraryName, type, type != 0 && VHcfe_ProgramIsClean(), context);
        return;
    }
    int32_t kind = ExternalFunctionKind();
    if (kind < 0) {
        ReportExpectingFunctionOrType();
        // There is no operand to set, but the call still takes the parser over TO and its string.
        SetTo(VHop_SetLibraryName, 0, false, context);
        return;
    }
    VHcfe_AcceptToken();
    VHcgn_functionRecord* f = ExternalFunctionAt(
        static_cast<uint32_t>(kind), true, VHcfe_kwFUNCTION_LIBRARY, VHcfe_kwFUNCTION_LIBRARY);
    SetTo(VHop_SetLibraryName, f ? f->ordinal : 0, f != nullptr && VHcfe_ProgramIsClean(), context);
}

void VHcgn_CompileSetCreator(VHcgn_codeGenContext* context) {
    VHcfe_AcceptToken();
    VHcfe_ExpectKeyword(VHcfe_kwOF);
    uint32_t type = OpaqueTypeAt();
    SetTo(VHop_SetOpaqueCreatorName, type, type != 0, context);
}

VHcptt_expressionNode* VHcgn_ParseExternalFunctionOperand(uint32_t table,
                                                          VHcgn_codeGenContext* context) {
    const uint32_t keyword =
        table == 0 ? VHcfe_kwEXTERNAL_FUNCTION : VHcfe_kwEXTERNAL_OUTPUT_FUNCTION;
    VHcgn_functionRecord* f = ExternalFunctionAt(table, false, keyword, keyword);
    if (f == nullptr) return EmptyString(context);
    return InfoNode(VHcgn_nodeExternalFunctionInfo, VHcgn_infoEntryName, f->ordinal, context);
}

VHcptt_expressionNode* VHcex_ParseCreatorOf(VHcgn_codeGenContext* context) {
    VHcfe_ExpectKeyword(VHcfe_kwOF);
    uint32_t type = OpaqueTypeAt();
    if (type == 0) return EmptyString(context);
    return InfoNode(VHcgn_nodeOpaqueTypeInfo, VHcgn_infoEntryName, type, context);
}

VHcptt_expressionNode* VHcex_ParseFunctionLibraryOf(VHcgn_codeGenContext* context) {
    VHcfe_ExpectKeyword(VHcfe_kwOF);
    // CREATOR OF leads to an opaque type and takes a number from OpaqueTypeAt; the other two
    // keywords lead to a function record and take its ordinal. The node kind keeps the two number
    // ranges apart.
    if (VHcfe_TestKeyword(VHcfe_kwCREATOR, VHcfe_lookupQuiet)) {
        VHcfe_AcceptToken();
        VHcfe_ExpectKeyword(VHcfe_kwOF);
        uint32_t type = OpaqueTypeAt();
        if (type == 0) return EmptyString(context);
        return InfoNode(VHcgn_nodeOpaqueTypeInfo, VHcgn_infoLibraryName, type, context);
    }
    int32_t kind = ExternalFunctionKind();
    if (kind < 0) {
        ReportExpectingFunctionOrType();
        return EmptyString(context);
    }
    VHcfe_AcceptToken();
    VHcgn_functionRecord* f = ExternalFunctionAt(
        static_cast<uint32_t>(kind), false, VHcfe_kwEXTERNAL_FUNCTION, VHcfe_kwFUNCTION_LIBRARY);
    if (f == nullptr) return EmptyString(context);
    return InfoNode(VHcgn_nodeExternalFunctionInfo, VHcgn_infoLibraryName, f->ordinal, context);
}

void VHcgn_GenerateExternalInfo(const VHcptt_expressionNode* node, int32_t segment) {
    const bool library = VHcex_InfoWhich(node) == VHcgn_infoLibraryName;
    const uint32_t operand = VHcex_InfoSubject(node);
    // Two choices give four opcodes: a function node with word 115 emits PushFunctionName and with
    // 128 PushLibraryName. A node of another kind is treated as an opaque type, so callers must
    // pass only the two kinds of the header.
    if (node->kind == VHcgn_nodeExternalFunctionInfo)
        VHcgn_EmitOpcode1(library ? VHop_PushLibraryName : VHop_PushFunctionName, operand, segment);
    else
        VHcgn_EmitOpcode1(library ? VHop_PushOpaqueLibraryName : VHop_PushOpaqueCreatorName,
                          operand, segment);
    // Counts the pushed name at compile time; whatever consumes the string has to pop the item
    // again, as SetTo does for its value.
    VHcfe_PushStringStackItem();
}
