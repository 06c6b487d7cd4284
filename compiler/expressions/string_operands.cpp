// String operands (see string_operands.h).
#include "compiler/expressions/string_operands.h"

#include <cstring>
#include <string>
#include <vector>

#include "compiler/codegen/context.h"
#include "compiler/codegen/external_info.h"
#include "compiler/expressions/conversions.h"
#include "compiler/expressions/expression_parser.h"
#include "compiler/expressions/input_sources.h"
#include "compiler/frontend/keywords.h"
#include "compiler/frontend/parser.h"
#include "compiler/frontend/tokens.h"
#include "escapes.h"
#include "system/datetime.h"
#include "system/arena.h"
#include "compiler/frontend/support.h"
#include "system/support.h"
#include "system/messages.h"

// A text without format items becomes a finished literal, with its escapes expanded now. One with
// format items keeps its raw text for the code that compiles it later. In both cases the token is
// consumed and the class is set to string.
VHcptt_expressionNode* VHcex_ParseStringLiteral(VHcgn_codeGenContext* context) {
    // A copy of the token's text and a NUL: on the stack when short.
    char shortCopy[256];
    std::vector<char> longCopy;
    char* copy = shortCopy;
    // The 1 is for the NUL: 255 characters still fit the stack buffer, and 256 go to the vector.
    // The vector is declared outside the block so that its storage outlives it.
    if (VHcfe_token.length + 1 > sizeof shortCopy) {
        longCopy.resize(VHcfe_token.length + 1);
        copy = longCopy.data();
    }
    std::memcpy(copy, VHcfe_token.text, VHcfe_token.length);
    copy[VHcfe_token.length] = '\0';
    VHcptt_expressionNode* n = VHcex_NewNode();
    if (!VHcex_IsPlainText(copy, VHcfe_token.length)) {
        // Format items are compiled with the code that writes the text.
        n->kind = VHcex_nodeFormattedString;
        // The text is saved from the token unexpanded, together with its length and line, because
        // the items are compiled after the token has gone. Saving must come before
        // VHcfe_NextToken.
        VHcex_SetChild(n, VHcex_fLiteralText, VHcex_SaveText(VHcfe_token.text, VHcfe_token.length));
        VHcex_Word(n, VHcex_fLiteralLength) = VHcfe_token.length;
        VHcex_Word(n, VHcex_fFormattedLine) = VHcfe_token.line;
        n->line = VHcfe_token.line;
        VHcfe_NextToken();
        if (context && context->info)
            context->info->word[VHcgn_infoResultClass] = VHcex_resultString;
        return n;
    }
    VHcex_formatScanner scanner;
    VHcex_InitFormatScanner(&scanner);
    // The scanner gets the token's line so that a message raised during expansion can be placed
    // there.
    scanner.firstLine = scanner.secondLine = VHcfe_token.line;
    char* start = nullptr;
    size_t length = 0;
    VHcex_ExpandStringEscapes(&start, &length, copy, VHcfe_token.length, &scanner);
    if (scanner.pendingCode != VHcex_noPendingMessage) VHcfe_FinishQuotedName(&scanner);
    n->kind = VHcptt_kindStringLiteral;
    // The expansion may give back no text at all, and the literal is then empty with length 0. The
    // text is saved because the local copy ends with this function.
    VHcex_SetChild(n, VHcex_fLiteralText, VHcex_SaveText(start ? start : "", start ? length : 0));
    VHcex_Word(n, VHcex_fLiteralLength) = start ? length : 0;
    VHcfe_NextToken();
    if (context && context->info) context->info->word[VHcgn_infoResultClass] = VHcex_resultString;
    return n;
}

// Takes a whole value expression, for places where a closing token marks the end, such as the key
// between braces in VHcex_ParseIndexer.
VHcptt_expressionNode* VHcex_ParseStringExpression(VHcgn_codeGenContext* context) {
    return VHcex_ParseTypedExpression(VHcex_precValue, 0, VHcex_typeString, VHcex_typeString,
                                      context);
}

// Takes a single operand and leaves a following operator to the caller. It serves keywords such as
// KEY and DATE, whose operand has no closing token.
VHcptt_expressionNode* VHcex_ParseStringOperand(VHcgn_codeGenContext* context) {
    return VHcex_ParseTypedExpression(VHcex_precOperand, 0, VHcex_typeString, VHcex_typeString,
                                      context);
}

namespace {

// DATE template: the template expanded at run time (node 101 over the
// template's string expression).
void* DateHandler(VHcgn_codeGenContext* context) {
    VHcptt_expressionNode* format = VHcex_ParseStringOperand(context);
    VHcptt_expressionNode* n = VHcex_NewNode();
    n->kind = VHcex_nodeDate;
    // The template has been parsed by now, so this is the line of the token after it.
    n->line = VHcfe_token.line;
    VHcex_SetChild(n, VHcex_fOperand, format);
    if (context && context->info) context->info->word[VHcgn_infoResultClass] = VHcex_resultString;
    return n;
}

// COMPILED-DATE template: the template, a constant string, expanded with
// the date and time of compilation into a string literal.
void* CompiledDateHandler(VHcgn_codeGenContext* context) {
    VHcptt_expressionNode* n = VHcex_ParseStringOperand(context);
    if (context && context->info) context->info->word[VHcgn_infoResultClass] = VHcex_resultString;
    // A literal that contains format items is a formatted-string node and is refused here as well,
    // even though it is written as a constant. An error node has been reported before, so it
    // passes without a second message.
    if (n->kind != VHcptt_kindStringLiteral) {
        if (!VHcex_IsErrorNode(n))
            VHcfe_ReportSyntaxError(
                "The 'COMPILED-DATE' operator cannot process dynamic string expressions.");
        return n;
    }
    const char* text = VHcex_LiteralText(n);
    size_t length = VHcex_LiteralLength(n);
    // The messages print the template with "%s" and need a terminated string, whereas text is used
    // together with its length.
    std::string shown(text, length);
    char* result = nullptr;
    size_t resultLength = 0;
    const char* at = nullptr;
    char* detail = VHcfe_DetailBuffer();
    // Only a completed expansion changes the node. After a reported error the literal keeps its
    // template text, so the caller still gets a string.
    switch (VHsys_FormatDateString(length, text, &result, &resultLength, &at)) {
    case VHsys_dateDone:
        // The literal node is reused: its text and length are replaced together. The result must
        // be saved before it is freed, because the node must not refer to the freed buffer.
        VHcex_SetChild(n, VHcex_fLiteralText, VHcex_SaveText(result, resultLength));
        VHcex_Word(n, VHcex_fLiteralLength) = resultLength;
        VHmpa_Free(result);
        break;
    case VHsys_dateUnknownItem: {
        // The letter that was not understood is fetched from a scratch buffer, which may be null.
        // It is fetched at once, before other code can use the buffer again.
        const char* letter = VHsys_ScratchBuffer(2);
        VHcfe_Format(detail, VHcfe_detailSize,
                     "Invalid formatting sequence of \"%s\" found in the 'COMPILED-DATE' input "
                     "string \"%s\"",
                     letter ? letter : "", shown.c_str());
        VHcfe_ReportSyntaxError(detail);
        break;
    }
    case VHsys_dateZoneUnknown:
        VHcfe_Format(detail, VHcfe_detailSize,
                     "The '=t' format item of the %s operator is not supported on this system.",
                     VHcfe_KeywordName(VHcfe_kwCOMPILED_DATE));
        VHcfe_ReportSyntaxError(detail);
        break;
    case VHsys_dateEndsInItem:
        VHcfe_Format(detail, VHcfe_detailSize,
                     "The 'COMPILED-DATE' input string \"%s\" ended with \"=\"", shown.c_str());
        VHcfe_ReportSyntaxError(detail);
        break;
    default: break;
    }
    return n;
}

// SOURCE #MAIN-INPUT or SOURCE #PROCESS-INPUT: the input source; any other
// operand is reported and #MAIN-INPUT stands for it.
void* SourceHandler(VHcgn_codeGenContext* context) {
    uint32_t keyword = VHcfe_CurrentKeyword();
    if (keyword == VHcfe_kwH_MAIN_INPUT || keyword == VHcfe_kwH_PROCESS_INPUT) {
        VHcfe_AcceptToken();
        return VHcex_NewInputSourceNode(keyword, context);
    }
    char text[96];
    VHsys_FormatBounded(text, sizeof text, "'%s' or '%s'", VHcfe_KeywordName(VHcfe_kwH_MAIN_INPUT),
                        VHcfe_KeywordName(VHcfe_kwH_PROCESS_INPUT));
    // The unexpected token is reported but not consumed, so the parser goes on from it. The node
    // returned keeps the expression well formed.
    VHcfe_ReportExpecting(text);
    return VHcex_NewInputSourceNode(VHcfe_kwH_MAIN_INPUT, context);
}

// This handler and the ones after it exist because the handler table holds functions that take
// just the context. Each one fixes the extra argument of a shared parser.
void* TextModeHandler(VHcgn_codeGenContext* context) {
    return VHcex_ParseFileSourceWithMode(context, VHcex_textMode);
}
void* BinaryModeHandler(VHcgn_codeGenContext* context) {
    return VHcex_ParseFileSourceWithMode(context, VHcex_binaryMode);
}
void* BufferedHandler(VHcgn_codeGenContext* context) {
    return VHcex_ParseFileSourceWithBuffering(context, VHcex_buffered);
}
void* UnbufferedHandler(VHcgn_codeGenContext* context) {
    return VHcex_ParseFileSourceWithBuffering(context, VHcex_unbuffered);
}

// CREATOR OF type, FUNCTION-LIBRARY OF ..., EXTERNAL-FUNCTION f and
// EXTERNAL-OUTPUT-FUNCTION f: the names as strings.
void* CreatorHandler(VHcgn_codeGenContext* context) { return VHcex_ParseCreatorOf(context); }
void* FunctionLibraryHandler(VHcgn_codeGenContext* context) {
    return VHcex_ParseFunctionLibraryOf(context);
}
// The first argument tells the shared parser which operand is meant: 0 for EXTERNAL-FUNCTION and 1
// for EXTERNAL-OUTPUT-FUNCTION.
void* ExternalFunctionHandler(VHcgn_codeGenContext* context) {
    return VHcgn_ParseExternalFunctionOperand(0, context);
}
void* ExternalOutputFunctionHandler(VHcgn_codeGenContext* context) {
    return VHcgn_ParseExternalFunctionOperand(1, context);
}

}  // namespace

// Gives the handler without calling it. Null means the keyword begins none of these string or
// source operands, so the caller must test the result.
VHcfe_roleHandler VHcex_StringKeywordHandlerOf(uint32_t keyword) {
    switch (keyword) {
    case VHcfe_kwDATE: return DateHandler;
    case VHcfe_kwCOMPILED_DATE: return CompiledDateHandler;
    case VHcfe_kwSOURCE: return SourceHandler;
    case VHcfe_kwTEXT_MODE: return TextModeHandler;
    case VHcfe_kwBINARY_MODE: return BinaryModeHandler;
    case VHcfe_kwBUFFERED: return BufferedHandler;
    case VHcfe_kwUNBUFFERED: return UnbufferedHandler;
    case VHcfe_kwCREATOR: return CreatorHandler;
    case VHcfe_kwFUNCTION_LIBRARY: return FunctionLibraryHandler;
    case VHcfe_kwEXTERNAL_FUNCTION: return ExternalFunctionHandler;
    case VHcfe_kwEXTERNAL_OUTPUT_FUNCTION: return ExternalOutputFunctionHandler;
    default: return nullptr;
    }
}
