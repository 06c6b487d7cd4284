// The document functions of EXTERNAL-TEXT-ENTITY #DOCUMENT rules and the
// default document function that ends their chain.
//
// Function 1 clears #ETE_DOCUMENT_INFO and opens the variable frame of the
// chain. Each function tries its rule; a rule that applies adds three items
// to #ETE_DOCUMENT_INFO (the pool offset of its source file's name, the
// name's length and the line of its header), and the first one that applies
// makes its body the input side of the parse. Each function ends by jumping
// to the next one; the default function raises 6051 when no rule applied and
// reports 7002 with the rules found when several did, then returns.
#include "compiler/codegen/document_functions.h"

#include <cstdio>
#include <cstring>

#include "compiler/codegen/action_list.h"
#include "compiler/codegen/code_buffers.h"
#include "compiler/codegen/codegen_support.h"
#include "compiler/codegen/conditions.h"
#include "compiler/codegen/emit.h"
#include "compiler/codegen/internal_functions.h"
#include "compiler/codegen/program_tables.h"
#include "compiler/codegen/rule_groups.h"
#include "compiler/codegen/scope_code.h"
#include "compiler/expressions/tests.h"
#include "compiler/frontend/keywords.h"
#include "compiler/frontend/parser.h"
#include "compiler/frontend/scope_stack.h"
#include "compiler/frontend/shelf_declarations.h"
#include "compiler/frontend/source_input.h"
#include "compiler/frontend/support.h"
#include "compiler/frontend/tokens.h"

namespace {

// The main-code position of the JumpToFunction that ends the latest
// document function (0: none open).
uint32_t openExit = 0;

constexpr uint32_t kCounterKind = 1;  // operand kind of a global counter shelf

uint32_t InfoOperand() { return VHcgn_OperandWord(kCounterKind, VHcgn_ctEteDocumentInfo - 1); }

// #ETE_DOCUMENT_INFO as a whole shelf, and its item.
void InfoShelf(int32_t segment) { VHcgn_EmitWords2(InfoOperand(), 11, segment); }

void FormatName(char* out, size_t size, uint32_t number) {
    std::snprintf(out, size, "internal ete-#document function[%lu]",
                  static_cast<unsigned long>(number));
}

// A new document function begins here: its ordinal goes into the jump that
// ends the previous one.
VHcgn_functionRecord* BeginDocumentFunction() {
    VHcgn_functionRecord* f = VHcgn_NewDocumentFunction();
    if (openExit != 0) {
        VHcgn_WriteCodeWord(VHcgn_mainCode, f->ordinal, openExit + 1);
        openExit = 0;
    }
    return f;
}

// SetResumePosition to the exit segment's current position, entered for
// relocation.
void ResumeAtExitSegment() {
    uint32_t at = VHcgn_GetMainCodePosition();
    VHcgn_EmitOpcode1(VHop_SetResumePosition, VHcgn_GetCodePosition(VHcgn_exitSegment),
                      VHcgn_mainCode);
    VHcgn_AddRelocation(at + 1);
}

// NEW #ETE_DOCUMENT_INFO with the constant as its value.
void AddInfoItem(uint32_t value) {
    VHcgn_EmitPushConstant(value, VHcgn_mainCode);
    VHcgn_EmitOpcode5(VHop_NewBuiltinItem, 2, InfoOperand(), 1, 2, 0, VHcgn_mainCode);
}

}  // namespace

void VHcgn_InitDocumentFunctions() { openExit = 0; }

VHcgn_functionRecord* VHcgn_NewDocumentFunction() {
    char name[64];
    FormatName(name, sizeof name, VHcgn_NextDocumentFunctionNumber());
    VHcgn_functionRecord* f = VHcgn_EnterInternalFunction(name, std::strlen(name));
    f->returnKeyword = 0;
    f->returnKind = VHcgn_returnNone;
    return f;
}

VHcgn_functionRecord* VHcgn_FindDocumentFunction() {
    if (VHcgn_DocumentFunctionCount() == 0) return nullptr;
    char name[64];
    FormatName(name, sizeof name, 1);
    return VHcgn_FindFunction(name, std::strlen(name), 0);
}

void VHcgn_CompileDocumentEntityRule(const VHcgn_targetList& targets, uint32_t contextMask) {
    const uint32_t headerLine = VHcfe_token.reportLine;
    uint32_t ruleMask = contextMask & ~128u;  // the document is no entity: no %q
    VHcgn_compileFrame ruleFrame{};
    VHcgn_SetFrameSegment(&ruleFrame, VHcgn_mainCode);
    VHcfe_SetKeywordContext(ruleFrame.word + VHcgn_frameKeywordContext, ruleMask, 5, 0);

    // The document function, in the rule's code block.
    BeginDocumentFunction();
    if (VHcgn_DocumentFunctionCount() == 1) {
        VHcgn_EmitOpcode(VHop_ClearShelf, VHcgn_mainCode);
        InfoShelf(VHcgn_mainCode);
        uint32_t at = VHcgn_GetMainCodePosition();
        VHcgn_EmitOpcode3(VHop_PushFrame, 0, 0, VHcgn_GetCodePosition(VHcgn_exitSegment),
                          VHcgn_mainCode);
        VHcgn_AddRelocation(at + 3);
    } else {
        ResumeAtExitSegment();
    }

    VHcgn_compileFrame conditionFrame;
    VHcgn_compileFrame bodyFrame;
    VHcgn_CopyCompileFrame(&conditionFrame, &ruleFrame, 0);
    VHcgn_CopyCompileFrame(&bodyFrame, &ruleFrame, 0);
    conditionFrame.word[VHcgn_frameRuleOrFunction] = 1;
    bodyFrame.word[VHcgn_frameRuleOrFunction] = 1;
    VHcgn_actionInfo conditionInfo{};
    VHcgn_actionInfo bodyInfo{};
    VHcgn_ResetActionInfo(&conditionInfo);
    VHcgn_ResetActionInfo(&bodyInfo);

    // The header tests (rule groups) and the condition.
    VHcgn_jumpChain notApplicable = 0;
    VHcgn_EmitRuleGroupTest(&notApplicable);
    const bool headerTests = notApplicable != 0;
    bool knownOutcome = true;
    bool knownValue = true;
    if (VHcfe_TestKeyword(VHcfe_kwWHEN, VHcfe_lookupQuiet) ||
        VHcfe_TestKeyword(VHcfe_kwUNLESS, VHcfe_lookupQuiet)) {
        bool unless = VHcfe_TestKeyword(VHcfe_kwUNLESS, VHcfe_lookupQuiet);
        VHcfe_AcceptToken();
        conditionFrame.word[VHcgn_frameKeywordContext] &= ~0x7004u;
        conditionFrame.word[VHcgn_frameFlags] |= VHcgn_flagGuardCondition;
        VHcfe_SetKeywordContextMask(conditionFrame.word[VHcgn_frameKeywordContext]);
        VHcgn_codeGenContext conditionContext{&conditionFrame, &conditionInfo};
        VHcptt_expressionNode* test =
            VHcex_ParseGuardTest(&conditionContext, unless ? VHcfe_kwUNLESS : VHcfe_kwWHEN);
        VHcfe_SkipRepeatedConditions(&conditionContext);
        int value = 0;
        VHcgn_jumpChain conditionTrue = 0, conditionFalse = 0;
        knownOutcome = VHcgn_CompileGuardTest(test, &conditionContext, &value, &conditionTrue,
                                              &conditionFalse) != 0;
        knownValue = value != 0;
        VHcgn_PatchJumpChain(conditionTrue, VHcgn_GetMainCodePosition(), VHcgn_mainCode);
        if (knownOutcome && !knownValue) {
            VHcgn_jumpChain never = 0;
            VHcgn_EmitOpcodeWithJumpSlot(VHop_Jump, &never, VHcgn_mainCode);
            conditionFalse = VHcgn_JoinJumpChains(conditionFalse, never, VHcgn_mainCode);
        }
        notApplicable = VHcgn_JoinJumpChains(notApplicable, conditionFalse, VHcgn_mainCode);
        VHcfe_SetKeywordContextMask(ruleFrame.word[VHcgn_frameKeywordContext]);
    }

    // The rule applies: its place in #ETE_DOCUMENT_INFO, and the first one
    // found gives the document.
    uint32_t fileName = VHcfe_CurrentSourceFileName();
    const char* fileText = VHcfe_CurrentSourceFileText();
    AddInfoItem(fileName);
    AddInfoItem(static_cast<uint32_t>(fileText != nullptr ? std::strlen(fileText) : 0));
    AddInfoItem(headerLine);
    VHcgn_EmitOpcode(VHop_PushItemCount, VHcgn_mainCode);
    InfoShelf(VHcgn_mainCode);
    VHcgn_EmitPushConstant(3, VHcgn_mainCode);
    VHcgn_jumpChain first = 0, later = 0;
    VHcgn_EmitBranch0(VHop_BranchIfEqual, &first, &later, VHcgn_mainCode);
    VHcgn_PatchJumpChain(first, VHcgn_GetMainCodePosition(), VHcgn_mainCode);
    const uint32_t prepare = VHcgn_GetMainCodePosition();
    VHcgn_EmitOpcode5(VHop_PrepareCodeInput, 0, 0, 0, 0, 0, VHcgn_mainCode);
    VHcgn_PatchJumpChain(notApplicable, VHcgn_GetMainCodePosition(), VHcgn_mainCode);
    VHcgn_PatchJumpChain(later, VHcgn_GetMainCodePosition(), VHcgn_mainCode);
    openExit = VHcgn_GetMainCodePosition();
    VHcgn_EmitOpcode1(VHop_JumpToFunction, 0, VHcgn_mainCode);
    VHcgn_EmitScopeExitCode();
    VHcgn_EmitOpcode(VHop_Leave, VHcgn_exitSegment);
    VHcfe_ClearScopeFrameMarks();
    VHcgn_PlaceExitSegment(1);
    VHcgn_EndCodeBlock();

    // The body, the input side of the parse, in a code block of its own.
    VHcgn_BeginCodeBlock();
    VHcfe_SetKeywordContextMask(ruleFrame.word[VHcgn_frameKeywordContext]);
    const uint32_t v = VHcgn_GetMainCodePosition();
    const uint32_t unconditional = !headerTests && knownOutcome ? 1 : 0;
    VHcgn_AttachToTargetLists(targets, v, unconditional, 0, &ruleFrame);
    VHcgn_WriteCodeWord(VHcgn_mainCode, v, prepare + 1);
    VHcgn_EmitOpcode3(VHop_PushFrame, 0, 0, 0, VHcgn_mainCode);
    uint32_t a = VHcgn_EmitPlaceholder(VHcgn_mainCode);
    uint32_t b = VHcgn_EmitPlaceholder(VHcgn_mainCode);
    // The input side has no scanning context of its own for the body's
    // patterns: it gets one around the body's scan input.
    VHcgn_EmitOpcode(VHop_BeginScanningContext, VHcgn_mainCode);
    VHcfe_PushScopeItem(VHcfe_skPatternDomains);
    VHcfe_PushScopeItem(VHcfe_skPatternControl);
    VHcgn_EmitOpcode1(VHop_BeginScanInput, 0, VHcgn_mainCode);
    VHcfe_PushScopeItem(VHcfe_skPatternDomains);
    VHcfe_EnterScopeFrame();
    VHcfe_OpenNameLevel();
    // The body is kept even when the condition is known false: its
    // function never names it then.
    bodyFrame.word[VHcgn_frameEmissionMode] = VHcgn_emitKeep;
    VHcfe_EmitBuiltinStreamInstruction(VHcgn_stSgml, VHcgn_mainCode);
    VHcgn_codeGenContext bodyContext{&bodyFrame, &bodyInfo};
    VHcgn_CompileActionBlock(b, a, 0, &bodyContext);
    VHcgn_EmitOpcode(VHop_PopOutputSet, VHcgn_actionSegment);
    VHcfe_PopStreams(1);
    uint32_t capacity = conditionInfo.word[VHcgn_infoCapacity1] > bodyInfo.word[VHcgn_infoCapacity1]
                            ? conditionInfo.word[VHcgn_infoCapacity1]
                            : bodyInfo.word[VHcgn_infoCapacity1];
    uint32_t depth =
        conditionInfo.word[VHcgn_infoDepthMaximum] > bodyInfo.word[VHcgn_infoDepthMaximum]
            ? conditionInfo.word[VHcgn_infoDepthMaximum]
            : bodyInfo.word[VHcgn_infoDepthMaximum];
    VHcgn_RaiseInputRecordMaxima(capacity, depth);
    uint32_t size1 =
        conditionInfo.word[VHcgn_infoRunningSize1] + bodyInfo.word[VHcgn_infoRunningSize1];
    uint32_t size2 =
        conditionInfo.word[VHcgn_infoRunningSize2] + bodyInfo.word[VHcgn_infoRunningSize2];
    VHcgn_RaiseFrameMaximum(size1 + size2);

    VHcgn_FlushCodeSegment(VHcgn_actionSegment, 1);
    VHcfe_CloseNameLevel();
    VHcgn_PatchJumpChain(bodyInfo.word[VHcgn_infoDeferredChain],
                         VHcgn_GetCodePosition(VHcgn_exitSegment), VHcgn_exitSegment);
    VHcgn_PatchChainToSegmentEnd(bodyInfo.word[VHcgn_infoMainChain]);
    if (VHcfe_ProgramIsClean()) {
        VHcgn_PatchInstructionOperands(VHop_PushFrame, v, size1, size2,
                                       VHcgn_GetCodePosition(VHcgn_exitSegment));
        VHcgn_AddRelocation(v + 3);
    }
    VHcgn_EmitScopeExitCode();
    VHcgn_EmitOpcode(VHop_PopFrame, VHcgn_exitSegment);
    VHcgn_EmitOpcode(VHop_LeaveBody, VHcgn_exitSegment);
    VHcfe_ClearScopeFrameMarks();
    VHcfe_LeaveScopeFrame(VHcfe_WarnUnusedLocalShelf);
    VHcgn_EmitOpcode1(VHop_EndScanInput, 2, VHcgn_mainCode);
    VHcfe_PopScopeItems(VHcfe_skPatternDomains, 1);
    VHcgn_EmitOpcode(VHop_EndScanningContext, VHcgn_mainCode);
    VHcfe_PopScopeItems(VHcfe_skPatternControl, 1);
    VHcfe_PopScopeItems(VHcfe_skPatternDomains, 1);
    if (VHcfe_ProgramIsClean()) {
        VHcgn_EmitOpcode(VHop_PopFrame, VHcgn_mainCode);
        VHcgn_EmitOpcode(VHop_EndRuleBody, VHcgn_mainCode);
        VHcgn_PlaceExitSegment(1);
    } else {
        VHcgn_RelocateSegmentWords(VHcgn_GetMainCodePosition(), 1);
        VHcgn_FlushCodeSegment(VHcgn_exitSegment, 0);
    }
}

void VHcgn_GenerateDefaultDocumentFunction() {
    VHcgn_BeginCodeBlock();
    VHcfe_EnterScopeFrame();
    BeginDocumentFunction();
    ResumeAtExitSegment();
    VHcgn_EmitOpcode(VHop_PushItemCount, VHcgn_mainCode);
    InfoShelf(VHcgn_mainCode);
    VHcgn_jumpChain one = 0, notOne = 0;
    VHcgn_EmitBranch1(VHop_BranchIfEqualConstant, 3, &one, &notOne, VHcgn_mainCode);
    VHcgn_PatchJumpChain(notOne, VHcgn_GetMainCodePosition(), VHcgn_mainCode);
    VHcgn_EmitPushConstant(0, VHcgn_mainCode);
    VHcgn_jumpChain none = 0, several = 0;
    VHcgn_EmitBranch0(VHop_BranchIfEqual, &none, &several, VHcgn_mainCode);
    VHcgn_PatchJumpChain(none, VHcgn_GetMainCodePosition(), VHcgn_mainCode);
    VHcgn_EmitOpcode(VHop_ErrorUnknownDocumentEntity, VHcgn_mainCode);
    InfoShelf(VHcgn_mainCode);
    VHcgn_PatchJumpChain(several, VHcgn_GetMainCodePosition(), VHcgn_mainCode);
    VHcgn_EmitOpcode(VHop_ErrorConflictingRules, VHcgn_mainCode);
    InfoShelf(VHcgn_mainCode);
    VHcgn_PatchJumpChain(one, VHcgn_GetMainCodePosition(), VHcgn_mainCode);
    VHcgn_EmitOpcode(VHop_PopFrame, VHcgn_mainCode);
    VHcgn_EmitOpcode(VHop_Return, VHcgn_mainCode);
    VHcgn_EmitOpcode(VHop_EndRuleBody, VHcgn_mainCode);
    VHcgn_EmitOpcode1(VHop_ReleaseCounters, 0, VHcgn_exitSegment);
    VHcgn_EmitOpcode(VHop_Leave, VHcgn_exitSegment);
    VHcfe_ClearScopeFrameMarks();
    VHcgn_PlaceExitSegment(1);
    VHcfe_LeaveScopeFrame(nullptr);
    VHcgn_EndCodeBlock();
}
