// The markup actions: DO SGML-PARSE and DO XML-PARSE start a parse whose
// body runs as a coroutine of the parser; "%c" and SUPPRESS hand the
// content of the current markup construct to the program's markup rules;
// SGML-IN and SGML-OUT set the record-end texts.
#include "compiler/codegen/markup_actions.h"

#include "compiler/codegen/action_list.h"
#include "compiler/codegen/blocks.h"
#include "compiler/codegen/code_buffers.h"
#include "compiler/codegen/codegen_support.h"
#include "compiler/codegen/conditions.h"
#include "compiler/codegen/emit.h"
#include "compiler/codegen/function_call_code.h"
#include "compiler/codegen/function_table.h"
#include "compiler/codegen/internal_functions.h"
#include "compiler/codegen/program_tables.h"
#include "compiler/codegen/rule_headers.h"
#include "compiler/codegen/scope_code.h"
#include "compiler/codegen/values.h"
#include "compiler/expressions/expression_parser.h"
#include "compiler/expressions/function_calls.h"
#include "compiler/expressions/input_sources.h"
#include "compiler/expressions/nodes.h"
#include "compiler/expressions/semantic_checks.h"
#include "compiler/expressions/string_operands.h"
#include "compiler/expressions/tests.h"
#include "compiler/frontend/keyword_table.h"
#include "compiler/frontend/keywords.h"
#include "compiler/frontend/parser.h"
#include "compiler/frontend/scope_stack.h"
#include "compiler/frontend/support.h"
#include "compiler/frontend/tokens.h"
#include "compiler/frontend/top_level.h"
#include "system/messages.h"

namespace {

// Compiles the actions that start a markup parse, process its content or set a record-end text, by
// reading their operands from the token stream and emitting instructions as it goes.
// VHcgn_CompileDoMarkupParse leads: the header and the source leave values on the run-time stacks,
// the instructions of the parse then take them off from the top down, and the body is compiled as
// a block of its own. Main code goes to M and release code to D, and matching push and pop calls
// of the front end record what is open. VHcgn_EmitContentItem and VHcgn_CompileSuppress share two
// counters in the action info with the parse around them, which reports a body that processes no
// content.
constexpr int32_t M = VHcgn_mainCode;
constexpr int32_t D = VHcgn_exitSegment;

bool AtKeyword(uint32_t keyword) { return VHcfe_TestKeyword(keyword, VHcfe_lookupQuiet) != 0; }

const char* Name(uint32_t keyword) { return VHcfe_KeywordName(keyword); }

void ExpectChoices(uint32_t a, uint32_t b) {
    char text[160];
    VHsys_FormatBounded(text, sizeof text, "'%s' or '%s'", Name(a), Name(b));
    VHcfe_ReportExpecting(text);
}

void ExpectChoices(uint32_t a, uint32_t b, uint32_t c) {
    char text[200];
    VHsys_FormatBounded(text, sizeof text, "'%s', '%s', or '%s'", Name(a), Name(b), Name(c));
    VHcfe_ReportExpecting(text);
}

// The two operand words of the current item of a built-in shelf.
void BuiltinItem(uint32_t kind, uint32_t number, int32_t segment) {
    // The operand word takes the number less one, so number 1 is encoded as 0; the type is
    // unsigned, and a 0 would wrap round. The words are operands, so the call has to follow the
    // emission of the opcode they belong to.
    VHcgn_EmitWords2(VHcgn_OperandWord(kind, number - 1), 1, segment);
}
constexpr uint32_t kStreamKind = 3;
constexpr uint32_t kSwitchKind = 4;

// The header of a parse action.
struct ParseHeader {
    // 0 stands for a header that could not be read. A document is 1 and a subdocument 4, plus 2
    // when it creates a DTD under a key. An instance is 8 with the current DTD and 10 with a key,
    // plus 3 when a start element is named, giving 11 and 13.
    uint32_t mode = 0;
    bool document = false;
    bool instance = false;
    bool subdocument = false;
    bool hasKey = false;
    bool hasStartElement = false;
    VHcptt_expressionNode* idChecking = nullptr;
    // Goes false when an ID-CHECKING option is read, which tells VHcgn_CompileDoMarkupParse to
    // generate the test. While it is true no code for id checking is emitted.
    bool idCheckingDecided = true;
    bool idCheckingValue = true;
    // Null when the option was not given; EmitUtf8Flag then picks the flag from the parse kind.
    VHcptt_expressionNode* utf8 = nullptr;
};

// A key: an indexer in braces, or the older form after KEY.
void ParseKey(ParseHeader* header, VHcgn_codeGenContext* context) {
    if (VHcfe_token.kind & VHcfe_tokOpenBrace) {
        VHcfe_AcceptToken();
        VHcptt_expressionNode* key = VHcex_ParseStringExpression(context);
        VHcfe_ExpectToken(VHcfe_tokCloseBrace);
        // The key's code is emitted at once, so its value waits on the string stack, below the
        // strings of the source, until VHop_PopDtdKey takes it.
        if (key) VHcgn_GenerateExpressionValue(key, VHcgn_asString, context);
        header->hasKey = true;
        return;
    }
    if (AtKeyword(VHcfe_kwKEY)) {
        VHcfe_AcceptToken();
        VHcptt_expressionNode* key = VHcex_ParseStringOperand(context);
        if (key) VHcgn_GenerateExpressionValue(key, VHcgn_asString, context);
        header->hasKey = true;
        return;
    }
    // Neither form was found: hasKey stays false, so no VHop_PopDtdKey is emitted for a key that
    // was never pushed.
    VHcfe_ReportExpecting(VHcfe_TokenKindText(VHcfe_tokOpenBrace));
}

// The DTDS keyword of the language.
bool AtDtdsKeyword(uint32_t parseKind) {
    if (parseKind == VHcgn_parseXml) return AtKeyword(VHcfe_kwXML_DTDS);
    return AtKeyword(VHcfe_kwDTDS) || AtKeyword(VHcfe_kwSGML_DTDS);
}

// WITH ID-CHECKING test, WITH UTF-8 test, in any order.
void ParseWithOptions(ParseHeader* header, bool utf8Allowed, VHcgn_codeGenContext* context) {
    // The word after WITH is tested before WITH itself is accepted, so a WITH that starts
    // something else stays unread for the caller. When an option is repeated, the later test
    // replaces the earlier one.
    while (AtKeyword(VHcfe_kwWITH)) {
        if (VHcfe_TestNextTokenKeyword(VHcfe_kwID_CHECKING, VHcfe_lookupQuiet)) {
            VHcfe_AcceptToken();
            VHcfe_AcceptToken();
            // Just the expression tree is kept here. Unlike a key, the test gets its code later,
            // after VHop_PrepareCodeInput has been emitted, so its value never lies among those of
            // the source.
            header->idChecking = VHcex_ParseTest(context);
            header->idCheckingDecided = false;
        } else if (utf8Allowed && VHcfe_TestNextTokenKeyword(VHcfe_kwUTF_8, VHcfe_lookupQuiet)) {
            VHcfe_AcceptToken();
            VHcfe_AcceptToken();
            header->utf8 = VHcex_ParseTest(context);
        } else {
            return;
        }
    }
}

// Reads the header up to SCAN. Operand values are generated on the way, the start element's name
// before the key, and the rest is noted in the header structure. For example, an instance with a
// document element and a DTD key pushes two strings and ends with mode 13. After a choice that
// could not be read the mode stays 0.
void ParseHeaderOf(uint32_t parseKind, ParseHeader* header, VHcgn_codeGenContext* context) {
    bool xml = parseKind == VHcgn_parseXml;
    if (AtKeyword(VHcfe_kwINSTANCE)) {
        VHcfe_AcceptToken();
        header->instance = true;
        VHcfe_ExpectKeyword(VHcfe_kwWITH);
        if (AtKeyword(VHcfe_kwDOCUMENT_ELEMENT)) {
            VHcfe_AcceptToken();
            VHcptt_expressionNode* name = VHcex_ParseStringOperand(context);
            if (name) VHcgn_GenerateExpressionValue(name, VHcgn_asString, context);
            header->hasStartElement = true;
            VHcfe_ExpectKeyword(VHcfe_kwWITH);
        }
        if (AtDtdsKeyword(parseKind)) {
            VHcfe_AcceptToken();
            ParseKey(header, context);
            header->mode = header->hasStartElement ? 13 : 10;
        } else if (AtKeyword(VHcfe_kwCURRENT)) {
            VHcfe_AcceptToken();
            if (xml)
                VHcfe_ExpectKeyword(VHcfe_kwXML_DTD);
            else if (AtKeyword(VHcfe_kwSGML_DTD))
                VHcfe_AcceptToken();
            else
                VHcfe_ExpectKeyword(VHcfe_kwDTD);
            header->mode = header->hasStartElement ? 11 : 8;
        } else if (xml) {
            ExpectChoices(VHcfe_kwXML_DTDS, VHcfe_kwCURRENT);
        } else {
            ExpectChoices(VHcfe_kwSGML_DTDS, VHcfe_kwDTDS, VHcfe_kwCURRENT);
        }
        // UTF-8 is not accepted for an instance, because its flag is pushed for document parses
        // alone. Such an option stays unread and runs into the check for SCAN in the caller.
        ParseWithOptions(header, false, context);
        return;
    }
    bool subdocument = AtKeyword(VHcfe_kwSUBDOCUMENT);
    // SUBDOCUMENT is taken for SGML alone; with XML it falls through to the report of the expected
    // keywords below.
    if (AtKeyword(VHcfe_kwDOCUMENT) || (subdocument && !xml)) {
        VHcfe_AcceptToken();
        header->document = !subdocument;
        header->subdocument = subdocument;
        header->mode = subdocument ? 4 : 1;
        ParseWithOptions(header, !subdocument, context);
        if (AtKeyword(VHcfe_kwCREATING)) {
            VHcfe_AcceptToken();
            if (AtDtdsKeyword(parseKind))
                VHcfe_AcceptToken();
            else if (xml)
                VHcfe_ExpectKeyword(VHcfe_kwXML_DTDS);
            else
                ExpectChoices(VHcfe_kwDTDS, VHcfe_kwSGML_DTDS);
            ParseKey(header, context);
            // Turns document mode 1 into 3 and subdocument mode 4 into 6.
            header->mode += 2;
        }
        return;
    }
    if (xml)
        ExpectChoices(VHcfe_kwDOCUMENT, VHcfe_kwINSTANCE);
    else
        ExpectChoices(VHcfe_kwDOCUMENT, VHcfe_kwINSTANCE, VHcfe_kwSUBDOCUMENT);
    // Steps over the SUBDOCUMENT that XML does not take, so that the options and SCAN behind it
    // can still be read and one mistake does not cause a string of reports.
    if (subdocument) VHcfe_AcceptToken();
    // The options of a header without a type are read without code.
    ParseWithOptions(header, true, context);
    header->idChecking = nullptr;
    header->utf8 = nullptr;
    header->idCheckingDecided = true;
    header->mode = 0;
}

// A test's value on the counter stack, or its decided value (no code).
bool DecidedTest(VHcptt_expressionNode* test, VHcgn_codeGenContext* context, bool* value) {
    // The condition is generated into an info record of its own, so that the outcome read back
    // below belongs to this test and not to code compiled earlier for the action. The record is
    // then merged into the caller's together with its open jump chains.
    VHcgn_actionInfo info{};
    VHcgn_ResetActionInfo(&info);
    VHcgn_codeGenContext testContext{context->frame, &info};
    VHcgn_jumpChain whenTrue = 0, whenFalse = 0;
    VHcgn_GenerateCondition(test, VHcgn_conditionValue, &testContext, &whenTrue, &whenFalse);
    VHcgn_MergeActionInfoWithChains(context->info, &info);
    // A known outcome counts as decided when the branch flag is clear; in the other cases false is
    // returned and the caller works with the value computed at run time.
    if (info.word[VHcgn_infoKnownOutcome] && !info.word[VHcgn_infoBranchFlag]) {
        *value = info.word[VHcgn_infoKnownValue] != 0;
        return true;
    }
    return false;
}

// The UTF-8 flag of a document parse: the option's value, or 1 for XML and 0
// for SGML without it.
void EmitUtf8Flag(uint32_t parseKind, VHcptt_expressionNode* test, VHcgn_codeGenContext* context) {
    if (test == nullptr) {
        VHcgn_EmitPushConstant(parseKind == VHcgn_parseXml ? 1 : 0, M);
        VHcfe_PushCounterStackItem();
        return;
    }
    bool value = false;
    if (DecidedTest(test, context, &value)) {
        VHcfe_PopCounterStackItems(1);
        VHcgn_EmitPushConstant(value ? 1 : 0, M);
        VHcfe_PushCounterStackItem();
    }
}

// The source after SCAN: its value on the stacks and its kind.
struct ParseSource {
    // 1 is a buffered binary file given by its name, 2 a string, 3 to 5 the main, current and
    // process input streams, and 6 an INPUT function. An operand that failed to compile leaves 2
    // with all counts at 0.
    uint32_t kind = 2;
    // The four counts say how many values the source holds on each stack. VHop_PrepareCodeInput
    // gets them as operands and the same numbers of recorded items are dropped after it, so they
    // must match what was pushed.
    uint32_t counters = 0;
    uint32_t strings = 0;
    uint32_t opaques = 0;
    uint32_t references = 0;
    // An INPUT function: the values of its call's arguments, and the local
    // shelves its READ-ONLY arguments were copied into.
    uint32_t arguments[4] = {};
    uint32_t temporaries = 0;
    uint32_t temporaryBase = 0;
};

constexpr uint32_t kInputFunctionSource = 6;

// INPUT function-call: the call's arguments and the function's number go on
// the stacks; the function runs on the input side of the parse, and what it
// writes is the document.
void CompileInputFunction(uint32_t keyword, ParseSource* source, VHcgn_codeGenContext* context) {
    // A name that begins with '#' is not looked up and ends in the report below. The length is
    // tested before the first character is read.
    bool named =
        VHcfe_TokenKindIs(VHcfe_tokName) && VHcfe_token.length != 0 && VHcfe_token.text[0] != '#';
    int found = 0;
    if (named) {
        uint32_t typeKeyword = 0, type = 0;
        VHcfe_FoldInPlace(VHcfe_token.text, VHcfe_token.length);
        VHcgn_FindVisibleFunction(VHcfe_token.text, VHcfe_token.length, &found, &typeKeyword,
                                  &type);
    }
    if (!found) {
        VHcfe_ReportExpecting("a call to an internal void function");
        return;
    }
    VHcptt_expressionNode* call = VHcgn_CompileFunctionCall(0, context);
    // This return, like the others before the arguments are generated, leaves the source with zero
    // counts, so the caller later drops no items that were never recorded.
    if (call == nullptr || VHcex_IsErrorNode(call)) return;
    VHcgn_functionRecord* f = VHcex_CallFunction(call);
    if (f->returnKind != VHcgn_returnNone) {
        VHcfe_ReportFunctionTypeMismatch(0, f->nameText, f->returnKeyword);
        return;
    }
    if (!f->internal) {
        char detail[512];
        VHsys_FormatBounded(detail, sizeof detail,
                            "The %s of an %s action must be an internal function, but %.*s is %s.",
                            Name(VHcfe_kwINPUT), Name(keyword), static_cast<int>(f->nameLength),
                            f->nameText, Name(VHcfe_kwEXTERNAL));
        VHcfe_ReportSyntaxError(detail);
        return;
    }
    VHcgn_actionInfo callInfo{};
    VHcgn_ResetActionInfo(&callInfo);
    VHcgn_codeGenContext callContext{context->frame, &callInfo};
    VHcgn_GenerateCallArguments(call, source->arguments, &source->temporaries,
                                &source->temporaryBase, &callContext);
    VHcgn_MergeActionInfoWithChains(context->info, &callInfo);
    // The function's ordinal goes on top of its arguments, which is why one more counter is
    // counted below. A call with two counter arguments and one string gives counters 3 and strings
    // 1; the caller then adds the source kind and passes 4 counters.
    VHcgn_EmitPushConstant(f->ordinal, VHcgn_FrameSegment(context->frame));
    source->kind = kInputFunctionSource;
    source->counters = source->arguments[0] + 1;
    source->strings = source->arguments[1];
    source->opaques = source->arguments[2];
    source->references = source->arguments[3];
    // The values stay on the stacks until the parse takes them.
    for (uint32_t i = 0; i < source->counters; ++i) VHcfe_PushCounterStackItem();
    for (uint32_t i = 0; i < source->strings; ++i) VHcfe_PushStringStackItem();
    for (uint32_t i = 0; i < source->opaques; ++i) VHcfe_PushOpaqueStackItem();
    for (uint32_t i = 0; i < source->references; ++i) VHcfe_PushNameBoundEntry(nullptr, 0, 0, 0, 3);
}

ParseSource CompileParseSource(uint32_t keyword, VHcgn_codeGenContext* context) {
    ParseSource source;
    if (AtKeyword(VHcfe_kwH_MAIN_INPUT) || AtKeyword(VHcfe_kwH_CURRENT_INPUT) ||
        AtKeyword(VHcfe_kwH_PROCESS_INPUT)) {
        uint32_t k = VHcfe_CurrentKeyword();
        VHcex_CheckDefaultStreamAllowed(k);
        VHcfe_AcceptToken();
        // The kind alone names the stream. Nothing is pushed for it, so the counts stay 0.
        source.kind = k == VHcfe_kwH_MAIN_INPUT ? 3 : k == VHcfe_kwH_CURRENT_INPUT ? 4 : 5;
        return source;
    }
    if (AtKeyword(VHcfe_kwINPUT)) {
        VHcfe_AcceptToken();
        CompileInputFunction(keyword, &source, context);
        return source;
    }
    VHcptt_expressionNode* value = VHcex_ParseStringExpression(context);
    if (value == nullptr) return source;
    // The wrapping value nodes are peeled off just to see whether a file source lies inside; the
    // general case below still generates code from the whole expression.
    VHcptt_expressionNode* bare = value;
    while (bare != nullptr && bare->kind == VHcptt_kindValue) bare = VHcex_ValueExpression(bare);
    if (bare != nullptr && bare->kind == VHcex_kindFileSource &&
        VHcex_FileMode(bare) == VHcex_binaryMode && VHcex_FileBuffering(bare) == VHcex_buffered) {
        // For a buffered binary file the string pushed is its name, not its content, and kind 1
        // tells the two apart. A file in another mode or with other buffering goes through the
        // branch below as an ordinary string of kind 2.
        VHcgn_GenerateExpressionValue(VHcex_FileName(bare), VHcgn_asString, context);
        source.kind = 1;
    } else {
        VHcgn_GenerateExpressionValue(value, VHcgn_asString, context);
        source.kind = 2;
    }
    source.strings = 1;
    return source;
}

// Tells whether the rule being compiled is one where starting a parse is reported as not allowed.
bool InForbiddenRule() {
    switch (VHcgn_CurrentRuleKeyword()) {
    case VHcfe_kwEXTERNAL_TEXT_ENTITY:
    case VHcfe_kwFIND_START:
    case VHcfe_kwFIND_END:
    case VHcfe_kwMARKUP_ERROR:
    case VHcfe_kwSGML_ERROR: return true;
    default: return false;
    }
}

}  // namespace

// Lays the parse out in two segments. The main code holds the entry, the set-up, the body and the
// end of the parse; the exit segment holds the release code, which is reached through the resume
// position. The order of the emit calls is the order at run time, and the header, the source and
// the closing DONE are read from the tokens in step with it.
void VHcgn_CompileDoMarkupParse(uint32_t parseKind, uint32_t keyword,
                                VHcgn_codeGenContext* context) {
    VHcgn_actionInfo* record = context->info;
    uint32_t type = VHcfe_TranslationType();
    // Neither report below ends the method: header, source and body are still read up to DONE, so
    // the tokens after the action are met in the right place.
    if (type == 4) {
        VHcfe_ReportKeywordNotAllowedInTranslation(keyword, VHcfe_TranslationTypeName(),
                                                   "programs");
    } else {
        if (InForbiddenRule())
            VHcex_ReportActionNotAllowedInRule(keyword,
                                               VHcfe_KeywordName(VHcgn_CurrentRuleKeyword()));
        VHcfe_MarkProcessesMarkup();
    }
    VHcgn_compileFrame frame;
    // The body gets a copy of the frame, so the keyword context bit set further down does not
    // reach the enclosing code.
    VHcgn_CopyCompileFrame(&frame, context->frame, VHcgn_flagParseBody);
    VHcgn_codeGenContext headerContext{&frame, record};
    // The parse's scope releases what the action holds, down to where the
    // stacks stood before it: what lies below (a parse around it whose
    // body this is, say) stays with the code around it.
    VHcgn_blockBase base;
    VHcgn_RecordBlockBase(&base);

    // The header's values (key, start element) are pushed before the
    // parse's frame starts, and so is the source's.
    ParseHeader header;
    ParseHeaderOf(parseKind, &header, &headerContext);
    VHcfe_ExpectKeyword(VHcfe_kwSCAN);
    ParseSource source = CompileParseSource(keyword, &headerContext);
    // What the enclosing code and the header touched stays the enclosing
    // scope's to release: an error while the source's text is built
    // unwinds through it, before the parse's own scope exists.
    uint32_t enclosingMarks = VHcfe_ScopeFrameMarks();

    // The parse runs its body in a frame of its own; the action's frame
    // jumps over it.
    VHcgn_jumpChain j1 = 0, j2 = 0, j3 = 0;
    // The slot of this instruction leads past the following jump to the start of the parse's own
    // code, while that jump, chain j2, carries the action's frame to the position after
    // VHop_EndRuleBody.
    VHcgn_EmitOpcodeWithJumpSlot(VHop_StartParseAction, &j1, M);
    VHcgn_EmitOpcodeWithJumpSlot(VHop_Jump, &j2, M);
    VHcgn_PatchJumpChain(j1, VHcgn_GetMainCodePosition(), M);
    // Exit code that runs through D from the enclosing scopes has to pass over the code this parse
    // adds there; j3 is patched once that code is complete.
    VHcgn_EmitOpcodeWithJumpSlot(VHop_Jump, &j3, D);
    // Reserves room for VHop_SetResumePosition, whose operand is not known until the exit code has
    // its place in D.
    uint32_t p = VHcgn_EmitPlaceholder(M);
    VHcgn_EmitOpcode1(VHop_BeginScanInput, 0, M);
    // Pattern domains and, after VHop_StartParse, parsing states are recorded as open once the
    // instruction that opens them is out. They are closed in reverse order at the end, the parsing
    // states first.
    VHcfe_PushScopeItem(VHcfe_skPatternDomains);
    if (header.document) EmitUtf8Flag(parseKind, header.utf8, &headerContext);
    VHcgn_EmitOpcode2(VHop_StartParse, parseKind, header.mode, M);
    // Drops the record of the UTF-8 flag that was pushed for VHop_StartParse; parses other than of
    // a document push none.
    if (header.document) VHcfe_PopCounterStackItems(1);
    VHcfe_PushScopeItem(VHcfe_skParsingStates);
    VHcgn_EmitPushConstant(source.kind, M);
    VHcfe_PushCounterStackItem();
    // The kind just pushed lies on top of the source's own counters and is handed over with them,
    // so the count must include it before it is used as an operand.
    ++source.counters;
    VHcgn_EmitOpcode5(VHop_PrepareCodeInput, VHcgn_WrapperFunctionEntry(), source.counters,
                      source.strings, source.opaques, source.references, M);
    VHcfe_PopCounterStackItems(source.counters);
    VHcfe_PopStringStackItems(source.strings);
    VHcfe_PopOpaqueStackItems(source.opaques);
    VHcfe_PopNameBoundEntries(source.references);

    if (!header.idCheckingDecided) {
        bool value = true;
        if (DecidedTest(header.idChecking, &headerContext, &value)) {
            if (!value) VHcgn_EmitOpcode(VHop_ClearIdChecking, M);
        } else {
            // The test's value is compared with 0. When equal, the off chain leads to
            // VHop_ClearIdChecking; when not, the on chain jumps behind it. A value of 1 therefore
            // leaves id checking as it was.
            VHcgn_EmitPushConstant(0, M);
            VHcgn_jumpChain off = 0, on = 0;
            VHcgn_EmitBranch0(VHop_BranchIfEqual, &off, &on, M);
            VHcfe_PopCounterStackItems(1);
            VHcgn_PatchJumpChain(off, VHcgn_GetMainCodePosition(), M);
            VHcgn_EmitOpcode(VHop_ClearIdChecking, M);
            VHcgn_PatchJumpChain(on, VHcgn_GetMainCodePosition(), M);
        }
    }
    // The source's strings are gone by now, so the key is on top and the start element's name
    // below it, since ParseHeaderOf generated the name first. Swapping the two blocks would give
    // each instruction the other's text.
    if (header.hasKey) {
        VHcgn_EmitOpcode(VHop_PopDtdKey, M);
        VHcfe_PopStringStackItems(1);
    }
    if (header.hasStartElement) {
        VHcgn_EmitOpcode(VHop_PopStartElementName, M);
        VHcfe_PopStringStackItems(1);
    }
    VHcgn_EmitOpcode(VHop_PrepareParse, M);

    // The content streams: a new item of #PROLOG-IN-ERROR for the parse,
    // #DOCTYPE and #APPINFO as the parse type keeps them.
    if (type != 5) {
        VHcgn_EmitOpcode1(VHop_NewBuiltinItem, 4, M);
        BuiltinItem(kSwitchKind, VHcgn_swPrologInError, M);
        VHcgn_EmitWords2(2, 0, M);
    }
    if (VHcfe_ProgramIsClean()) {
        VHcgn_EmitOpcode(VHop_DiscardStream, M);
        BuiltinItem(kStreamKind, VHcgn_stDoctype, M);
        // #DOCTYPE is first discarded for all kinds of parse. An instance then opens it for the
        // document element name and opens #APPINFO, a subdocument opens #APPINFO alone, and a
        // document discards that as well.
        if (header.instance) {
            VHcgn_EmitOpcode(VHop_OpenOnDocumentElementName, M);
            BuiltinItem(kStreamKind, VHcgn_stDoctype, M);
            VHcgn_EmitOpcode(VHop_OpenOnAppInfo, M);
            BuiltinItem(kStreamKind, VHcgn_stAppinfo, M);
        } else if (header.subdocument) {
            VHcgn_EmitOpcode(VHop_OpenOnAppInfo, M);
            BuiltinItem(kStreamKind, VHcgn_stAppinfo, M);
        } else {
            VHcgn_EmitOpcode(VHop_DiscardStream, M);
            BuiltinItem(kStreamKind, VHcgn_stAppinfo, M);
        }
    }

    // The body processes the parsed content.
    VHcgn_actionInfo body{};
    VHcgn_ResetActionInfo(&body);
    // The body starts from the uses recorded so far, but its content counters start at zero, so
    // the check after it sees what this body did and nothing from before.
    body.word[VHcgn_infoUseMask] = record->word[VHcgn_infoUseMask];
    // Bit 4 is what VHcgn_CompileSuppress requires of its frame. The front end's mask is set to
    // the same context for the body and put back afterwards.
    frame.word[VHcgn_frameKeywordContext] |= 4;
    uint32_t savedMask = VHcfe_KeywordContextMask();
    VHcfe_SetKeywordContextMask(frame.word[VHcgn_frameKeywordContext]);
    VHcgn_codeGenContext bodyContext{&frame, &body};
    VHcgn_CompileScopedBlock(1, &bodyContext);
    VHcfe_SetKeywordContextMask(savedMask);
    // Must keep the condition under which the item of #PROLOG-IN-ERROR was created above, or items
    // would be removed that were never added, or left behind.
    if (type != 5) {
        VHcgn_EmitOpcode(VHop_RemoveItem, M);
        BuiltinItem(kSwitchKind, VHcgn_swPrologInError, M);
    }
    if (VHcfe_ProgramIsClean() && frame.word[VHcgn_frameEmissionMode] == VHcgn_emitKeep) {
        // One of the three words being set is enough: a "%c" in the body makes the content count
        // 1, and a SUPPRESS sets the pending count to 1.
        if (!body.word[VHcgn_infoContentCount] && !body.word[VHcgn_infoPendingCount] &&
            !body.word[VHcgn_infoOpenCallClass]) {
            VHcfe_MarkProgramInError();
            char detail[512];
            VHsys_FormatBounded(
                detail, sizeof detail,
                "The '%s' action must have at least one '%%c' format item or SUPPRESS action, "
                "but none were encountered.",
                Name(keyword));
            VHcgn_Report(1, VHerr_incompleteRule, detail, nullptr, VHcfe_token.sourceName,
                         static_cast<int32_t>(VHcfe_token.reportLine));
        }
    }
    // The content belongs to this parse. Without the reset a parse around this one would count it
    // as its own, and an outer body with no "%c" or SUPPRESS would go unreported.
    body.word[VHcgn_infoContentCount] = 0;
    body.word[VHcgn_infoPendingCount] = 0;
    VHcgn_MergeActionInfoWithChains(record, &body);
    VHcgn_PatchJumpChain(record->word[VHcgn_infoDeferredChain], VHcgn_GetCodePosition(D), D);
    // Cleared after patching, as the main chain is below, so that the code around the action does
    // not patch the same jumps a second time.
    record->word[VHcgn_infoDeferredChain] = 0;
    VHcfe_PopScopeItems(VHcfe_skParsingStates, 1);
    VHcgn_EmitOpcode1(VHop_EndScanInput, 2, M);
    VHcfe_PopScopeItems(VHcfe_skPatternDomains, 1);
    // The shelves that READ-ONLY arguments of an INPUT function were copied
    // into live as long as the parse.
    VHcgn_EndCallTemporaries(source.temporaryBase, source.temporaries, M);
    // The parse's frame ends here with its request; the parser's caller
    // goes on after the action.
    VHcgn_EmitOpcode(VHop_EndParse, M);
    VHcgn_EmitOpcode(VHop_EndRuleBody, M);

    VHcgn_PatchChainToSegmentEnd(record->word[VHcgn_infoMainChain]);
    record->word[VHcgn_infoMainChain] = 0;
    // Has to come before the exit code is emitted: the resume position is the current end of D,
    // which is where that code will start.
    VHcgn_PatchPlaceholderInstruction(VHop_SetResumePosition, p, VHcgn_GetCodePosition(D));
    // The operand behind the opcode at p is a position in D although the instruction stands in the
    // main code, so it is entered for relocation.
    VHcgn_AddRelocation(p + 1);
    VHcgn_EmitBlockExitCode(base, D);
    VHcfe_SetScopeFrameMarks(enclosingMarks);
    VHcgn_EmitOpcode(VHop_LeaveBody, D);
    // Both jumps can be resolved now that the code they skip is complete: j3 lands behind
    // VHop_LeaveBody in D, and j2 behind VHop_EndRuleBody in the main code.
    VHcgn_PatchJumpChain(j3, VHcgn_GetCodePosition(D), D);
    VHcgn_PatchJumpChain(j2, VHcgn_GetMainCodePosition(), M);
    record->word[VHcgn_infoRunningSize2] += 2;
    VHcfe_ExpectKeyword(VHcfe_kwDONE);
}

bool VHcgn_RuleContentIsPlainText(const VHcgn_compileFrame* frame) {
    switch (VHcgn_CurrentRuleKeyword()) {
    case VHcfe_kwSGML_COMMENT:
    case VHcfe_kwMARKUP_COMMENT:
    case VHcfe_kwDATA_CONTENT: return true;
    // A marked section counts as plain text when the frame's extra word is IGNORE; its other kinds
    // are processed as markup, as are the rules not listed here.
    case VHcfe_kwMARKED_SECTION: return frame->word[VHcgn_frameExtraWord] == VHcfe_kwIGNORE;
    default: return false;
    }
}

// Sends the current content to the suppress stream. Both branches make that stream the current
// output, the second by building an output set with this one target and a modifier; the content is
// then scanned, and the shared code at the end restores the previous output.
void VHcex_EmitContentProcessing(uint32_t plainText, int32_t segment) {
    if (plainText) {
        VHcfe_EmitBuiltinStreamInstruction(VHcgn_stSuppress, segment);
    } else {
        VHcgn_EmitOpcode(VHop_OpenTargetList, segment);
        // The half-built target list is recorded as open until VHop_MakeNewOutputSet has turned it
        // into an output set.
        VHcfe_PushScopeItem(VHcfe_skPSOs);
        VHcgn_EmitOpcode(VHop_AddTarget, segment);
        BuiltinItem(kStreamKind, VHcgn_stSuppress, segment);
        VHcgn_EmitPushConstant(1026, segment);
        VHcgn_EmitOpcode1(VHop_TargetModifier, 3, segment);
        VHcgn_EmitOpcode(VHop_MakeNewOutputSet, segment);
        VHcfe_PopScopeItems(VHcfe_skPSOs, 1);
        VHcfe_PushStream();
    }
    VHcfe_EmitContentScan(segment);
    VHcgn_EmitOpcode(VHop_PopOutputSet, segment);
    VHcfe_PopStreams(1);
}

void VHcgn_EmitContentItem(uint32_t modifiers, VHcgn_codeGenContext* context) {
    int32_t segment = VHcgn_FrameSegment(context->frame);
    ++context->info->word[VHcgn_infoContentCount];
    // The plain scan is chosen when there are no modifiers; an item with modifiers goes through
    // the pattern domain block even in a comment or data content rule.
    if (modifiers == 0 && VHcgn_RuleContentIsPlainText(context->frame)) {
        VHcfe_EmitContentScan(segment);
        return;
    }
    VHcfe_EmitPatternDomainBlock(modifiers, segment);
}

void* VHcgn_CompileSuppress(VHcgn_codeGenContext* context) {
    // Without the parse context the action is reported and left before the pending count is
    // touched, so a rejected SUPPRESS does not count as processing content.
    if (!(context->frame->word[VHcgn_frameKeywordContext] & 4)) {
        char rule[96];
        VHcfe_CopyKeywordName(rule, sizeof rule, VHcgn_CurrentRuleKeyword(),
                              context->frame->word[VHcgn_frameExtraWord]);
        VHcex_ReportActionNotAllowedInRule(VHcfe_kwSUPPRESS, rule);
        return nullptr;
    }
    context->info->word[VHcgn_infoPendingCount] = 1;
    VHcex_EmitContentProcessing(VHcgn_RuleContentIsPlainText(context->frame) ? 1 : 0,
                                VHcgn_FrameSegment(context->frame));
    return nullptr;
}

namespace {

// Common part of the two record-end actions. The opcode's operand tells the forms apart: 1 means
// no text, and 0 means that the text was pushed on the string stack before it.
void* CompileRecordEndText(uint32_t keyword, VHvm_op opcode, VHcgn_codeGenContext* context) {
    // Both reports let compilation go on, so the operand is still read and is not taken for the
    // next action.
    if (VHcfe_TranslationType() == 4) {
        char detail[256];
        VHsys_FormatBounded(detail, sizeof detail,
                            "The action is '%s', and the translation-type is '%s'.", Name(keyword),
                            Name(VHcfe_kwCROSS_TRANSLATE));
        VHcfe_ReportError(VHerr_actionNotInTranslation, detail, "");
    } else if (context->frame->word[VHcgn_frameKind] == 3) {
        VHcex_ReportActionNotAllowedInRule(keyword, Name(VHcfe_kwSGML_ERROR));
    }
    int32_t segment = VHcgn_FrameSegment(context->frame);
    if (AtKeyword(VHcfe_kwH_NONE)) {
        VHcfe_AcceptToken();
        VHcgn_EmitOpcode1(opcode, 1, segment);
        return nullptr;
    }
    VHcptt_expressionNode* text = VHcex_ParseStringExpression(context);
    if (text == nullptr) return nullptr;
    VHcgn_GenerateExpressionValue(text, VHcgn_asString, context);
    // The instruction emitted next takes the string at run time, so its record is dropped here.
    VHcfe_PopStringStackItems(1);
    VHcgn_EmitOpcode1(opcode, 0, segment);
    return nullptr;
}

}  // namespace

// Differs from VHcgn_CompileSgmlOut in the keyword named by reports and in the opcode.
void* VHcgn_CompileSgmlIn(VHcgn_codeGenContext* context) {
    return CompileRecordEndText(VHcfe_kwSGML_IN, VHop_SgmlIn, context);
}

void* VHcgn_CompileSgmlOut(VHcgn_codeGenContext* context) {
    return CompileRecordEndText(VHcfe_kwSGML_OUT, VHop_SgmlOut, context);
}
