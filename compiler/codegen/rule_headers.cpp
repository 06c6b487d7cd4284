// Markup and processing rule headers: the rule handlers, the general rule
// compiler and the attaching of rule code to rules lists.
#include "compiler/codegen/rule_headers.h"

#include <cstring>

#include "compiler/codegen/action_list.h"
#include "compiler/codegen/code_buffers.h"
#include "compiler/codegen/conditions.h"
#include "compiler/codegen/codegen_support.h"
#include "compiler/codegen/document_functions.h"
#include "compiler/codegen/emit.h"
#include "compiler/codegen/find_rules.h"
#include "compiler/codegen/literal_operands.h"
#include "compiler/codegen/markup_rule_headers.h"
#include "compiler/codegen/rule_groups.h"
#include "compiler/codegen/scope_code.h"
#include "compiler/codegen/skeleton.h"
#include "compiler/expressions/pattern_variables.h"
#include "compiler/expressions/tests.h"
#include "compiler/frontend/compile_driver.h"
#include "compiler/frontend/keyword_table.h"
#include "compiler/frontend/keywords.h"
#include "compiler/frontend/parser.h"
#include "compiler/frontend/scope_stack.h"
#include "compiler/frontend/shelf_declarations.h"
#include "compiler/frontend/support.h"
#include "compiler/frontend/top_level.h"
#include "system/messages.h"

namespace {

// Compiles a rule from its header to its exit code and enters its start position in the rules
// lists. A keyword is mapped to a rule compiler; event rules take their settings from a table,
// build a frame and context, and end in VHcgn_CompileRule, which emits the group test, the
// condition, the body and the exit part. The current keyword is shared state that must be set
// while a rule is compiled, since group checks, conflict messages and exit code depend on it. The
// flags of rules seen so far last for the whole program, so initialisation has to come before the
// first rule.
uint32_t currentRuleKeyword = 0;

// What the program's rules so far include: FIND-START, FIND-END and
// EXTERNAL-TEXT-ENTITY #DOCUMENT rules exclude each other.
enum : uint32_t { seenFindStart = 1, seenFindEnd = 2, seenDocumentEntity = 4 };
// FIND-START and FIND-END may occur together; each conflicts only with the document entity rule.
// Bits are added as rules are met and tested by whichever rule comes later, so either order is
// caught.
uint32_t programRuleFlags = 0;

void ReportRulesTogether(uint32_t findKeyword) {
    char detail[512];
    VHsys_FormatBounded(detail, sizeof detail, VHcfe_Text(VHmsg_rulesTogether),
                        VHcfe_KeywordName(VHcfe_kwEXTERNAL_TEXT_ENTITY),
                        VHcfe_KeywordName(VHcfe_kwH_DOCUMENT), VHcfe_KeywordName(findKeyword));
    VHcfe_ReportError(VHerr_syntaxError, detail, "");
}

// One row of the rule handler table.
struct RuleRow {
    uint32_t keyword;
    // Selects the rules list that the compiled rule is attached to.
    uint32_t kind;
    // Keyword context mask. Bit 4 demands that the rule process its content: 8418687 (0x80757F)
    // has it, 8418683 (0x80757B) does not.
    uint32_t context;
    uint32_t frameKind;
    // Nonzero if mixing an unconditional rule with other rules in the same list is an error.
    uint32_t check;
    // Nonzero if SucceedPattern is emitted once the header tests have passed, ahead of the body.
    uint32_t success;
};

// The rules whose header names only an event (no names, no pattern).
constexpr RuleRow kRuleRows[] = {
    {VHcfe_kwDATA_CONTENT, VHcgn_rkPcdata, 8418687, 5, 1, 1},
    {VHcfe_kwDOCUMENT_END, VHcgn_rkDocumentEnd, 8420411, 5, 0, 0},
    {VHcfe_kwDOCUMENT_START, VHcgn_rkDocumentStart, 8418363, 5, 0, 0},
    {VHcfe_kwDTD_END, VHcgn_rkDtdEnd, 8420411, 5, 0, 0},
    {VHcfe_kwDTD_START, VHcgn_rkDtdStart, 8420411, 5, 0, 0},
    {VHcfe_kwEPILOG_START, VHcgn_rkEpilogStart, 8420411, 5, 0, 0},
    {VHcfe_kwFIND_END, VHcgn_rkFindEnd, 8418683, 4, 0, 0},
    {VHcfe_kwFIND_START, VHcgn_rkFindStart, 12612987, 4, 0, 0},
    {VHcfe_kwINVALID_DATA, VHcgn_rkInvalidData, 8418687, 5, 1, 1},
    {VHcfe_kwPROCESS, VHcgn_rkProcess, 8418363, 5, 0, 0},
    {VHcfe_kwPROCESS_END, VHcgn_rkProcessEnd, 8418363, 5, 0, 0},
    {VHcfe_kwPROCESS_START, VHcgn_rkProcessStart, 8418363, 5, 0, 0},
    {VHcfe_kwPROLOG_END, VHcgn_rkPrologEnd, 8420411, 5, 0, 0},
    {VHcfe_kwPROLOG_IN_ERROR, VHcgn_rkPrologInError, 8420411, 5, 0, 0},
    {VHcfe_kwSGML_COMMENT, VHcgn_rkSgmlComment, 8418687, 5, 1, 1},
    {VHcfe_kwSGML_DECLARATION_END, VHcgn_rkSgmlDeclarationEnd, 8418363, 5, 0, 0},
    // %q and %v name the element open where the error was found; bit 0x200
    // stays clear, so a scan in the rule's body is not taken as nested.
    {VHcfe_kwSGML_ERROR, VHcgn_rkSgmlError, 8420411 | 64 | 256, 5, 0, 0},
};

// The pieces of a reported markup error, the capture slots 0 to 5 that the
// run time fills before a MARKUP-ERROR rule runs.
constexpr const char* kErrorVariables[] = {"CLASS",         "MESSAGE",   "ADDITIONAL-INFO",
                                           "RECOVERY-INFO", "FILE-NAME", "LINE-NUMBER"};
// Must equal the length of kErrorVariables: the loop below reads that many names, and the rule's
// body takes its first free capture slot from it.
constexpr uint32_t kErrorVariableCount = 6;
constexpr uint32_t kErrorScopeKind = 5;

// Opens a scope that CompileRule closes after the body, so the names can be used in the rule's
// condition as well. The position of a name in the table is its capture slot, so the table order
// is fixed by what fills the slots: MESSAGE is slot 1.
void DeclareErrorVariables() {
    VHcex_PushPatternVariableScope(kErrorScopeKind);
    for (uint32_t i = 0; i < kErrorVariableCount; ++i) {
        uint32_t reference = 0;
        const char* name = kErrorVariables[i];
        VHCGN_CHECK(VHcgn_modRuleHeaders,
                    VHcex_DeclarePatternVariable(name, std::strlen(name), kErrorScopeKind, i,
                                                 &reference) == 1);
    }
    // Done after the loop, once the whole set has been declared.
    VHcex_MarkPatternVariablesAvailable(kErrorScopeKind);
}

// A null result is a normal answer here: RuleCompilerOf uses it to tell that a keyword is not an
// event rule.
const RuleRow* RowOf(uint32_t keyword) {
    for (const RuleRow& row : kRuleRows)
        if (row.keyword == keyword) return &row;
    return nullptr;
}

// Expects a list that already holds rules. Two conditional rules may share a list; an
// unconditional rule on either side is an error, with the message depending on which came first.
// It only reports, and the caller still adds the rule.
void ConflictCheck(VHcgn_rulesList* list, uint32_t unconditional) {
    if (!list->unconditional && !unconditional) return;
    const char* name = VHcfe_KeywordName(currentRuleKeyword);
    char detail[512];
    if (list->unconditional)
        VHsys_FormatBounded(
            detail, sizeof detail,
            "An unconditional '%s' rule has already been entered, so no other '%s' rules "
            "are permitted.",
            name, name);
    else
        VHsys_FormatBounded(
            detail, sizeof detail,
            "Previous '%s' rules have conditions, so the current one requires one as well.", name);
    VHcfe_ReportError(VHerr_ruleHeaderConflict, detail, "");
}

void CompileEventRule(VHcgn_codeGenContext*) {
    uint32_t keyword = VHcfe_ConstructKeyword();
    const RuleRow* row = RowOf(keyword);
    VHCGN_CHECK(VHcgn_modRuleHeaders, row != nullptr);
    // Works on a copy because the table is constant. For a cross translation, FIND-END's 8418683
    // loses 0x140 and becomes 8418363.
    uint32_t contextMask = row->context;
    // FIND-START and FIND-END of a cross translation have no markup to refer to.
    if ((keyword == VHcfe_kwFIND_START || keyword == VHcfe_kwFIND_END) &&
        VHcfe_TranslationType() == 4)
        contextMask &= ~0x140u;
    if (keyword == VHcfe_kwFIND_START || keyword == VHcfe_kwFIND_END) {
        // The conflict is tested before this rule's own bit is recorded; that bit lets a later
        // document entity rule find the conflict from its side.
        if (programRuleFlags & seenDocumentEntity) ReportRulesTogether(keyword);
        programRuleFlags |= keyword == VHcfe_kwFIND_START ? seenFindStart : seenFindEnd;
    }
    VHcgn_targetList targets;
    VHcgn_AddTargetList(&targets, VHcgn_GetRulesList(row->kind));
    VHcgn_CompileRuleWithHeader(keyword, contextMask, row->frameKind, 0, row->check, row->success,
                                targets);
}

// These keywords must stay the same as the PopEntityCell cases in the rule exit code, since that
// instruction balances the push made for them at the start of the rule.
bool IsEntityRule(uint32_t keyword) {
    return keyword == VHcfe_kwEXTERNAL_DATA_ENTITY || keyword == VHcfe_kwEXTERNAL_ENTITY ||
           keyword == VHcfe_kwEXTERNAL_TEXT_ENTITY;
}

}  // namespace

void VHcgn_InitRuleHeaders() {
    currentRuleKeyword = 0;
    programRuleFlags = 0;
    VHcgn_InitDocumentFunctions();
}

void VHcgn_NoteDocumentEntityRule() {
    uint32_t type = VHcfe_TranslationType();
    // After this error the function goes on, so the conflict test and the flag below still take
    // effect.
    if (type == 4 || type == 5) {
        char name[128];
        VHsys_FormatBounded(name, sizeof name, "%s %s",
                            VHcfe_KeywordName(VHcfe_kwEXTERNAL_TEXT_ENTITY),
                            VHcfe_KeywordName(VHcfe_kwH_DOCUMENT));
        char detail[512];
        VHsys_FormatBounded(detail, sizeof detail, VHcfe_Text(VHmsg_ruleNotAllowedIn), name,
                            VHcfe_TranslationTypeName());
        VHcfe_ReportError(VHerr_ruleNotAllowed, detail, "");
    }
    // When both FIND-START and FIND-END were seen, the message names FIND-START.
    if (programRuleFlags & (seenFindStart | seenFindEnd))
        ReportRulesTogether(programRuleFlags & seenFindStart ? VHcfe_kwFIND_START
                                                             : VHcfe_kwFIND_END);
    programRuleFlags |= seenDocumentEntity;
}

// The frame and the action info live on this function's stack, so the context built from them is
// good only until CompileRule returns.
void VHcgn_CompileRuleWithHeader(uint32_t keyword, uint32_t contextMask, uint32_t frameKind,
                                 uint32_t extraWord, uint32_t check, uint32_t success,
                                 const VHcgn_targetList& targets) {
    // Set before compiling, since the group test, the conflict messages and the exit code look it
    // up, and cleared afterwards so that no rule seems to be open between rules.
    currentRuleKeyword = keyword;
    VHcgn_compileFrame frame{};
    VHcgn_SetFrameSegment(&frame, VHcgn_mainCode);
    frame.word[VHcgn_frameKeywordContext] = contextMask;
    frame.word[VHcgn_frameKind] = frameKind;
    frame.word[VHcgn_frameExtraWord] = extraWord;
    VHcfe_SetKeywordContext(frame.word + VHcgn_frameKeywordContext, contextMask, frameKind,
                            extraWord);
    VHcgn_actionInfo info{};
    VHcgn_codeGenContext ruleContext;
    VHcgn_InitActionListContext(&ruleContext, &frame, &info);
    VHcgn_CompileRule(check, success, targets, &ruleContext);
    currentRuleKeyword = 0;
}

uint32_t VHcgn_CurrentRuleKeyword() { return currentRuleKeyword; }
// CompileRule reads the keyword, so code that calls it without going through CompileRuleWithHeader
// has to set it first.
void VHcgn_SetCurrentRuleKeyword(uint32_t keyword) { currentRuleKeyword = keyword; }

// Inserts at the front, so lists are attached in the reverse order of adding: A then B is attached
// as B, A.
void VHcgn_AddTargetList(VHcgn_targetList* targets, VHcgn_rulesList* list) {
    targets->insert(targets->begin(), list);
}

void VHcgn_AttachRule(VHcgn_rulesList* list, uint32_t position, uint32_t unconditional,
                      uint32_t check, uint32_t placement, VHcgn_compileFrame*) {
    if (placement == VHcgn_placeFront) {
        // At the front, an unchecked rule overwrites the list's unconditional flag even if the
        // list has rules; at the back, only the first rule sets it. A reported conflict leaves the
        // flag as it was.
        if (check && VHcfe_ProgramIsClean() && !list->rules.empty())
            ConflictCheck(list, unconditional);
        else
            list->unconditional = unconditional;
        list->rules.push_front(position);
    } else {
        // The first rule has nothing to conflict with and decides the flag that later rules are
        // checked against.
        if (!list->rules.empty()) {
            if (check && VHcfe_ProgramIsClean()) ConflictCheck(list, unconditional);
        } else {
            list->unconditional = unconditional;
        }
        list->rules.push_back(position);
    }
}

// The lists share one position, so a rule with several targets has its code emitted once.
void VHcgn_AttachToTargetLists(const VHcgn_targetList& targets, uint32_t position,
                               uint32_t unconditional, uint32_t check, VHcgn_compileFrame* frame) {
    for (VHcgn_rulesList* list : targets)
        VHcgn_AttachRule(list, position, unconditional, check, VHcgn_placeBack, frame);
}

void VHcgn_AttachCodeToRulesList(VHcgn_rulesList* list, uint32_t placement) {
    // Takes the position of the next main code word, so this has to be called before the code
    // itself is emitted. It counts as unconditional but is entered without a conflict check.
    VHcgn_AttachRule(list, VHcgn_GetMainCodePosition(), 1, 0, placement, nullptr);
}

void VHcgn_EmitRuleExitCode(uint32_t ruleKeyword, int32_t segment) {
    if (!VHcfe_ProgramIsClean()) return;
    switch (ruleKeyword) {
    case VHcfe_kwDATA_CONTENT: VHcgn_EmitOpcode(VHop_MarkDataContent, segment); break;
    case VHcfe_kwELEMENT: VHcgn_EmitOpcode(VHop_EndElementRule, segment); break;
    case VHcfe_kwEXTERNAL_DATA_ENTITY:
    case VHcfe_kwEXTERNAL_ENTITY:
    // Takes off the entity that CompileRule pushed ahead of the header tests.
    case VHcfe_kwEXTERNAL_TEXT_ENTITY: VHcgn_EmitOpcode(VHop_PopEntityCell, segment); break;
    case VHcfe_kwFIND_START:
    case VHcfe_kwFIND_END: {
        uint32_t type = VHcfe_TranslationType();
        // The output set is popped before the scanning context ends. Other translation types skip
        // the pop but still end the context.
        if (type == 1 || type == 3) VHcgn_EmitOpcode(VHop_PopOutputSet, segment);
        VHcgn_EmitOpcode(VHop_EndScanningContext, VHcgn_exitSegment);
        break;
    }
    default: break;
    }
}

void VHcgn_CompileRule(uint32_t check, uint32_t success, const VHcgn_targetList& targets,
                       VHcgn_codeGenContext* context) {
    VHcgn_compileFrame* ruleFrame = context->frame;
    // Taken before anything is emitted: the rules lists must lead to the header tests, not to the
    // body behind them.
    uint32_t p = VHcgn_GetMainCodePosition();
    // An entity rule's header tests and body see the entity it is tried for.
    bool entityRule = IsEntityRule(currentRuleKeyword);
    if (entityRule) VHcgn_EmitOpcode(VHop_PushCurrentEntity, VHcgn_mainCode);
    // A MARKUP-ERROR rule sees the error's pieces as pattern variables.
    bool errorRule = currentRuleKeyword == VHcfe_kwSGML_ERROR;
    // Kept for every rule but put back only for an error rule, the one case that changes it.
    uint32_t savedScopeKind = VHcex_CurrentPatternScopeKind();
    if (errorRule) {
        VHcgn_SetErrorRuleFlag();
        VHcex_SetCurrentPatternScopeKind(kErrorScopeKind);
        DeclareErrorVariables();
    }

    VHcgn_compileFrame conditionFrame;
    VHcgn_compileFrame bodyFrame;
    // The condition and the body get separate copies, so the limits put on the condition's
    // keywords and its guard flag do not reach the body.
    VHcgn_CopyCompileFrame(&conditionFrame, ruleFrame, 0);
    VHcgn_CopyCompileFrame(&bodyFrame, ruleFrame, 0);
    conditionFrame.word[VHcgn_frameRuleOrFunction] = 1;
    bodyFrame.word[VHcgn_frameRuleOrFunction] = 1;
    VHcgn_actionInfo conditionInfo{};
    VHcgn_actionInfo bodyInfo{};
    VHcgn_ResetActionInfo(&conditionInfo);
    VHcgn_ResetActionInfo(&bodyInfo);

    // Header tests come with rule groups: a rule in no active group does
    // not apply. A program without GROUP has none.
    VHcgn_jumpChain headerFalse = 0;
    // Jumps in conditionTrue end at the start of the body, those in headerFalse at the FailRule
    // exit.
    VHcgn_jumpChain conditionTrue = 0;
    VHcgn_jumpChain groupFalse = 0;
    VHcgn_EmitRuleGroupTest(&groupFalse);
    // The chain stays 0 if no group is current, so a nonzero chain proves that a group test was
    // emitted.
    bool headerTests = groupFalse != 0;

    // The condition: known true without code unless WHEN or UNLESS follows.
    bool knownOutcome = true;
    bool knownValue = true;
    if (VHcfe_TestKeyword(VHcfe_kwWHEN, VHcfe_lookupQuiet) ||
        VHcfe_TestKeyword(VHcfe_kwUNLESS, VHcfe_lookupQuiet)) {
        // Remembered now, because AcceptToken moves past the keyword.
        bool unless = VHcfe_TestKeyword(VHcfe_kwUNLESS, VHcfe_lookupQuiet);
        VHcfe_AcceptToken();
        // Drops the content bit 4 together with 0x7000 for the condition: 0x80757F becomes
        // 0x80057B. The rule's own mask is set again after the test.
        conditionFrame.word[VHcgn_frameKeywordContext] &= ~0x7004u;
        conditionFrame.word[VHcgn_frameFlags] |= VHcgn_flagGuardCondition;
        VHcfe_SetKeywordContextMask(conditionFrame.word[VHcgn_frameKeywordContext]);
        VHcgn_codeGenContext conditionContext{&conditionFrame, &conditionInfo};
        VHcptt_expressionNode* test =
            VHcex_ParseGuardTest(&conditionContext, unless ? VHcfe_kwUNLESS : VHcfe_kwWHEN);
        VHcfe_SkipRepeatedConditions(&conditionContext);
        int value = 0;
        // A nonzero result means the outcome is known now and value holds it; otherwise the
        // outcome is decided by jumps collected in the two chains.
        knownOutcome = VHcgn_CompileGuardTest(test, &conditionContext, &value, &conditionTrue,
                                              &headerFalse) != 0;
        knownValue = value != 0;
        VHcfe_SetKeywordContextMask(ruleFrame->word[VHcgn_frameKeywordContext]);
    }

    // The group test was emitted before the condition, so its chain is the older.
    headerFalse = VHcgn_JoinJumpChains(groupFalse, headerFalse, VHcgn_mainCode);
    // Without a deciding condition, the passing side of the group test would run straight into the
    // FailRule emitted next.
    if (headerTests && knownOutcome && knownValue && VHcfe_ProgramIsClean()) {
        // Nothing else decides: a rule in an active group jumps over the exit.
        VHcgn_jumpChain slot = 0;
        VHcgn_EmitOpcodeWithJumpSlot(VHop_Jump, &slot, VHcgn_mainCode);
        conditionTrue = VHcgn_JoinJumpChains(conditionTrue, slot, VHcgn_mainCode);
    }

    // False only for a condition known to be false. The body is still parsed, so its errors are
    // reported, but its code is discarded.
    bool reachable = !(knownOutcome && !knownValue);
    if (VHcfe_ProgramIsClean()) {
        // A rule with no group test and a condition known to be true gets no exit at all and runs
        // directly into its body.
        bool notApplicableExit = headerFalse != 0 || !(knownOutcome && knownValue);
        if (notApplicableExit) {
            // False jumps land here on the exit and true jumps just behind it, so these two
            // patches must enclose the FailRule.
            VHcgn_PatchJumpChain(headerFalse, VHcgn_GetMainCodePosition(), VHcgn_mainCode);
            // A rule that does not apply never reaches its exit code, so the pushed entity has to
            // be removed here.
            if (entityRule) VHcgn_EmitOpcode1(VHop_PopReferences, 1, VHcgn_mainCode);
            VHcgn_EmitOpcode(VHop_FailRule, VHcgn_mainCode);
            VHcgn_PatchJumpChain(conditionTrue, VHcgn_GetMainCodePosition(), VHcgn_mainCode);
        }
    }
    VHcfe_ClearScopeFrameMarks();
    if (reachable && success) VHcgn_EmitOpcode(VHop_SucceedPattern, VHcgn_mainCode);

    // A constant true condition without a group test counts as unconditional. A rule in a group
    // does not, so several groups may each have a plain rule for the same event.
    uint32_t unconditional = knownOutcome && knownValue && !headerTests ? 1 : 0;
    // Passes p rather than the current position, which by now lies behind the header tests.
    VHcgn_AttachToTargetLists(targets, p, unconditional, check, ruleFrame);

    // The body, in the rule's variable frame.
    uint32_t v = VHcgn_GetMainCodePosition();
    // The zeros hold the place of two frame sizes and an exit position that are known only after
    // the body; v is kept so that they can be filled in.
    VHcgn_EmitOpcode3(VHop_PushFrame, 0, 0, 0, VHcgn_mainCode);
    uint32_t a = VHcgn_EmitPlaceholder(VHcgn_mainCode);
    uint32_t b = VHcgn_EmitPlaceholder(VHcgn_mainCode);
    VHcfe_EnterScopeFrame();
    VHcfe_OpenNameLevel();
    // Discard mode goes with an unreachable body, whose action segment is also flushed without
    // being kept.
    bodyFrame.word[VHcgn_frameEmissionMode] = reachable ? VHcgn_emitKeep : VHcgn_emitDiscard;
    if (errorRule) {
        // Slots 0 to 5 hold the pieces of the error, so captures in the body start at slot 6.
        bodyFrame.word[VHcgn_frameFirstCaptureSlot] = kErrorVariableCount;
        bodyFrame.word[VHcgn_frameCaptureSlotsInUse] = 1;
        // LOG: the message is written to the log after the rule as well.
        if (VHcfe_TestKeyword(VHcfe_kwLOG, VHcfe_lookupQuiet)) {
            VHcfe_AcceptToken();
            if (reachable) VHcgn_EmitOpcode(VHop_ReportMarkupError, VHcgn_mainCode);
        }
    }
    VHcgn_codeGenContext bodyContext{&bodyFrame, &bodyInfo};
    VHcgn_CompileActionBlock(b, a, 0, &bodyContext);
    // Undoes the scope set up before the header; without this the error names would stay visible
    // to later rules.
    if (errorRule) {
        VHcex_PopPatternVariableScope(kErrorScopeKind);
        VHcex_SetCurrentPatternScopeKind(savedScopeKind);
    }
    // Capacity and depth take the larger of the two parts: 2 for the condition and 3 for the body
    // give 3.
    uint32_t capacity = conditionInfo.word[VHcgn_infoCapacity1] > bodyInfo.word[VHcgn_infoCapacity1]
                            ? conditionInfo.word[VHcgn_infoCapacity1]
                            : bodyInfo.word[VHcgn_infoCapacity1];
    uint32_t depth =
        conditionInfo.word[VHcgn_infoDepthMaximum] > bodyInfo.word[VHcgn_infoDepthMaximum]
            ? conditionInfo.word[VHcgn_infoDepthMaximum]
            : bodyInfo.word[VHcgn_infoDepthMaximum];
    VHcgn_RaiseInputRecordMaxima(capacity, depth);
    // Adds room for the six error variables and their scope: a capacity of 2 and depth of 1 become
    // 8 and 2.
    if (errorRule) VHcfe_RaiseMatchSlotMaxima(capacity + kErrorVariableCount, depth + 1);
    // Sizes are added, not compared, so the condition and the body each get their own part of the
    // frame: 2 and 3 give 5.
    uint32_t size1 =
        conditionInfo.word[VHcgn_infoRunningSize1] + bodyInfo.word[VHcgn_infoRunningSize1];
    uint32_t size2 =
        conditionInfo.word[VHcgn_infoRunningSize2] + bodyInfo.word[VHcgn_infoRunningSize2];
    VHcgn_RaiseFrameMaximum(size1 + size2);

    VHcgn_FlushCodeSegment(VHcgn_actionSegment, reachable ? 1 : 0);
    VHcfe_CloseNameLevel();
    // Must come before the exit code below is emitted, so that deferred jumps land at its start
    // and run the whole of it.
    VHcgn_PatchJumpChain(bodyInfo.word[VHcgn_infoDeferredChain],
                         VHcgn_GetCodePosition(VHcgn_exitSegment), VHcgn_exitSegment);
    VHcgn_PatchChainToSegmentEnd(bodyInfo.word[VHcgn_infoMainChain]);
    if (VHcfe_ProgramIsClean()) {
        // Fills in the operands left open at v. The exit position is read before the scope exit
        // code is emitted, so it points to the start of that code.
        VHcgn_PatchInstructionOperands(VHop_PushFrame, v, size1, size2,
                                       VHcgn_GetCodePosition(VHcgn_exitSegment));
        // The opcode is at v and its operands at v + 1 to v + 3. The last is an offset within the
        // exit segment, so it is recorded for relocation.
        VHcgn_AddRelocation(v + 3);
    }
    // The order matters: scope and rule exit code come while the frame still stands, and PopFrame
    // and LeaveBody end the segment.
    VHcgn_EmitScopeExitCode();
    VHcgn_EmitRuleExitCode(currentRuleKeyword, VHcgn_exitSegment);
    VHcgn_EmitOpcode(VHop_PopFrame, VHcgn_exitSegment);
    VHcgn_EmitOpcode(VHop_LeaveBody, VHcgn_exitSegment);
    VHcfe_ClearScopeFrameMarks();
    VHcfe_LeaveScopeFrame(VHcfe_WarnUnusedLocalShelf);

    // Rules that must process their content.
    if ((ruleFrame->word[VHcgn_frameKeywordContext] & 4) && VHcfe_ProgramIsClean() && reachable) {
        // Processing in either the condition or the body is enough. The test uses the rule's own
        // mask, as the condition's copy has lost bit 4, and an unreachable body is exempt.
        bool processes = false;
        for (const VHcgn_actionInfo* r : {&conditionInfo, &bodyInfo})
            if (r->word[VHcgn_infoContentCount] || r->word[VHcgn_infoPendingCount] ||
                r->word[VHcgn_infoOpenCallClass])
                processes = true;
        if (!processes) {
            VHcfe_MarkProgramInError();
            char detail[512];
            VHsys_FormatBounded(
                detail, sizeof detail,
                "The '%s' rule must have at least one '%%c' format item or SUPPRESS action, "
                "but none were encountered.",
                VHcfe_KeywordName(currentRuleKeyword));
            VHcgn_Report(1, VHerr_incompleteRule, detail, nullptr, VHcfe_token.sourceName,
                         static_cast<int32_t>(VHcfe_token.reportLine));
        }
    }

    if (VHcfe_ProgramIsClean()) {
        // The main path is closed before the exit segment is placed, so the exit code ends up
        // behind the finished body.
        VHcgn_EmitOpcode(VHop_PopFrame, VHcgn_mainCode);
        VHcgn_EmitOpcode(VHop_EndRuleBody, VHcgn_mainCode);
        VHcgn_PlaceExitSegment(1);
    } else {
        // After an error the exit segment is flushed without being kept, so none of its words are
        // left over for the next rule.
        VHcgn_RelocateSegmentWords(VHcgn_GetMainCodePosition(), 1);
        VHcgn_FlushCodeSegment(VHcgn_exitSegment, 0);
    }
}

// Rules whose headers carry more than an event have compilers of their own, and the event table
// decides the rest. Null means that no rule compiler is known here for the keyword, so callers
// must test for it.
VHcgn_ruleCompiler VHcgn_RuleCompilerOf(uint32_t keyword) {
    switch (keyword) {
    case VHcfe_kwFIND:
    case VHcfe_kwTRANSLATE:
    case VHcfe_kwPROCESSING_INSTRUCTION: return VHcgn_CompileFindRule;
    case VHcfe_kwELEMENT: return VHcgn_CompileElementRule;
    case VHcfe_kwEXTERNAL_DATA_ENTITY:
    case VHcfe_kwEXTERNAL_ENTITY: return VHcgn_CompileEntityRule;
    case VHcfe_kwEXTERNAL_TEXT_ENTITY: return VHcgn_CompileTextEntityRule;
    case VHcfe_kwMARKED_SECTION: return VHcgn_CompileMarkedSectionRule;
    default: break;
    }
    return RowOf(keyword) != nullptr ? CompileEventRule : nullptr;
}
