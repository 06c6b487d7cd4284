// Input sources as operands (see input_sources.h).
#include "compiler/expressions/input_sources.h"

#include "compiler/codegen/function_table.h"
#include "compiler/expressions/expression_parser.h"
#include "compiler/expressions/function_calls.h"
#include "compiler/expressions/semantic_checks.h"
#include "compiler/expressions/string_operands.h"
#include "compiler/frontend/keywords.h"
#include "compiler/frontend/parser.h"
#include "compiler/frontend/support.h"
#include "compiler/frontend/tokens.h"
#include "system/messages.h"

namespace {

// The keyword-context bit set while a pattern is compiled, and the one that
// lets actions read the current input (clear in a rule's pattern and guard).
constexpr uint32_t kInsidePattern = 0x80000;
constexpr uint32_t kCurrentInputAllowed = 0x800000;

}  // namespace

VHcptt_expressionNode* VHcex_NewInputSourceNode(uint32_t keyword, VHcgn_codeGenContext* context) {
    // A pattern and its guards read the input being matched; the source
    // cannot be read again from inside them.
    uint32_t mask = VHcfe_KeywordContextMask();
    if (keyword == VHcfe_kwH_CURRENT_INPUT &&
        ((mask & kInsidePattern) || !(mask & kCurrentInputAllowed)))
        VHcfe_ReportError(VHerr_currentInputOperation,
                          "Source '#CURRENT-INPUT' can not be directly referenced in a pattern or "
                          "pattern condition.",
                          "");
    VHcex_CheckDefaultStreamAllowed(keyword);
    VHcptt_expressionNode* n = VHcex_NewNode();
    n->kind = VHcex_kindInputSource;
    // The keyword has been read: its line is the report line.
    n->line = VHcfe_token.reportLine;
    VHcex_Word(n, VHcex_fSourceKeyword) = keyword;
    if (context && context->info) context->info->word[VHcgn_infoResultClass] = VHcex_resultString;
    return n;
}

VHcptt_expressionNode* VHcex_NewFileSourceNode(VHcptt_expressionNode* name, uint32_t mode,
                                               uint32_t buffering, VHcgn_codeGenContext* context) {
    VHcptt_expressionNode* n = VHcex_NewNode();
    n->kind = VHcex_kindFileSource;
    n->line = VHcfe_token.line;
    VHcex_Word(n, VHcex_fFileMode) = mode;
    VHcex_SetChild(n, VHcex_fFileName, name);
    VHcex_Word(n, VHcex_fFileBuffering) = buffering;
    if (context && context->info) context->info->word[VHcgn_infoResultClass] = VHcex_resultString;
    return n;
}

namespace {

bool AtSourceFunction() {
    if (VHcfe_token.kind != VHcfe_tokName || VHcfe_token.text[0] == '`') return false;
    if (VHcfe_LookUpTokenKeyword(VHcfe_lookupQuiet, nullptr)) return false;
    int found = 0;
    uint32_t keyword = 0, type = 0;
    VHcfe_FoldInPlace(VHcfe_token.text, VHcfe_token.length);
    VHcgn_FindVisibleFunction(VHcfe_token.text, VHcfe_token.length, &found, &keyword, &type);
    return found && keyword == VHcfe_kwSOURCE;
}

// The code of the modifier of the other pair when one follows (consumed),
// else the default.
uint32_t OptionalModifier(uint32_t first, uint32_t firstCode, uint32_t second, uint32_t secondCode,
                          uint32_t otherwise) {
    uint32_t code = VHcfe_TestKeyword(first, VHcfe_lookupQuiet)    ? firstCode
                    : VHcfe_TestKeyword(second, VHcfe_lookupQuiet) ? secondCode
                                                                   : 0;
    if (code == 0) return otherwise;
    VHcfe_AcceptToken();
    return code;
}

// FILE name or a source function's call after the modifiers.
VHcptt_expressionNode* ModifiedSource(VHcgn_codeGenContext* context, uint32_t mode,
                                      uint32_t buffering) {
    if (VHcfe_TestKeyword(VHcfe_kwFILE, VHcfe_lookupQuiet)) {
        VHcfe_AcceptToken();
        return VHcex_NewFileSourceNode(VHcex_ParseStringOperand(context), mode, buffering, context);
    }
    if (AtSourceFunction()) {
        VHcptt_expressionNode* call = VHcgn_CompileFunctionCall(0, context);
        if (!VHcex_IsErrorNode(call)) {
            VHcex_Word(call, VHcex_fCallMode) = mode;
            VHcex_Word(call, VHcex_fCallBuffering) = buffering;
        }
        if (context && context->info)
            context->info->word[VHcgn_infoResultClass] = VHcex_resultString;
        return call;
    }
    char text[96];
    VHsys_FormatBounded(text, sizeof text, "'%s' or a source function",
                        VHcfe_KeywordName(VHcfe_kwFILE));
    VHcfe_ReportExpecting(text);
    // The operand is passed over; the empty text stands for it.
    VHcex_ParseStringExpression(context);
    VHcptt_expressionNode* empty = VHcex_NewNode();
    VHcex_InitEmptyStringNode(empty);
    if (context && context->info) context->info->word[VHcgn_infoResultClass] = VHcex_resultString;
    return empty;
}

}  // namespace

VHcptt_expressionNode* VHcex_ParseFileSourceWithMode(VHcgn_codeGenContext* context, uint32_t mode) {
    uint32_t buffering = OptionalModifier(VHcfe_kwBUFFERED, VHcex_buffered, VHcfe_kwUNBUFFERED,
                                          VHcex_unbuffered, VHcex_buffered);
    return ModifiedSource(context, mode, buffering);
}

VHcptt_expressionNode* VHcex_ParseFileSourceWithBuffering(VHcgn_codeGenContext* context,
                                                          uint32_t buffering) {
    uint32_t mode = OptionalModifier(VHcfe_kwBINARY_MODE, VHcex_binaryMode, VHcfe_kwTEXT_MODE,
                                     VHcex_textMode, VHcex_binaryMode);
    return ModifiedSource(context, mode, buffering);
}
