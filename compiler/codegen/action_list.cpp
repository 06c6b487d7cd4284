// The action-list compiler.
#include "compiler/codegen/action_list.h"

#include "compiler/codegen/blocks.h"
#include "compiler/codegen/conditions.h"
#include "compiler/codegen/code_buffers.h"
#include "compiler/codegen/code_locations.h"
#include "compiler/codegen/codegen_support.h"
#include "compiler/codegen/counter_actions.h"
#include "compiler/codegen/emit.h"
#include "compiler/codegen/rule_groups.h"
#include "compiler/codegen/rule_groups.h"
#include "compiler/codegen/literal_operands.h"
#include "compiler/codegen/simple_actions.h"
#include "compiler/codegen/stream_actions.h"
#include "compiler/codegen/using_prefixes.h"
#include "compiler/expressions/tests.h"
#include "compiler/frontend/keyword_table.h"
#include "compiler/frontend/keywords.h"
#include "compiler/frontend/parser.h"
#include "compiler/frontend/shelf_declarations.h"
#include "compiler/frontend/tokens.h"
#include "system/errors.h"

namespace {

uint32_t currentActionKeyword = 0;

uint32_t ErrorCount() {
    uint32_t counts[4];
    VHsys_GetErrorCounts(counts);
    return counts[0];
}

bool EndsList(VHcfe_keywordEntry* e) {
    return e != nullptr && ((e->flags & VHcfe_kfTopLevel) || VHcfe_IsActionListEndKeyword(e->number));
}

// Skips tokens up to the next word that starts an action, a declaration or a
// rule, or a list-ending keyword.
void SkipToNextAction() {
    while (!(VHcfe_token.kind & VHcfe_tokEndOfFile)) {
        if (VHcfe_token.kind & VHcfe_tokName) {
            VHcfe_keywordEntry* e = VHcfe_LookUpTokenKeyword(VHcfe_lookupQuiet, nullptr);
            if (e && ((e->flags & (VHcfe_kfTopLevel | VHcfe_kfAction)) || VHcfe_IsActionListEndKeyword(e->number) ||
                      e->number == VHcfe_kwWHEN || e->number == VHcfe_kwUNLESS))
                return;
        }
        VHcfe_NextToken();
    }
}

bool AtGuard() {
    return VHcfe_TestKeyword(VHcfe_kwWHEN, VHcfe_lookupQuiet) || VHcfe_TestKeyword(VHcfe_kwUNLESS, VHcfe_lookupQuiet);
}

}  // namespace

uint32_t VHcgn_CurrentActionKeyword() { return currentActionKeyword; }

void VHcgn_CompileActionList(VHcgn_codeGenContext* context) {
    VHcgn_compileFrame* frame = context->frame;
    VHcgn_actionInfo* list = context->info;
    // The LOCAL declarations that head the list go straight to the main code.
    VHcfe_CompileScopeDeclarations(context);
    VHcgn_SetFrameSegment(frame, VHcgn_actionSegment);
    uint32_t runningMask = 0;
    while (!(VHcfe_token.kind & VHcfe_tokEndOfFile)) {
        VHcfe_keywordEntry* e = VHcfe_LookUpTokenKeyword(VHcfe_lookupQuiet, nullptr);
        if (EndsList(e)) break;
        list->word[VHcgn_infoUnreachable] = 0;
        VHcgn_actionInfo action{};
        VHcgn_ResetActionInfo(&action);
        action.word[VHcgn_infoUseMask] = list->word[VHcgn_infoUseMask];
        VHcgn_codeGenContext actionContext{frame, &action};
        int guarded = 0;
        if (e != nullptr && e->number == VHcfe_kwUSING) {
            VHcgn_CompileUsingPrefixedAction(&actionContext, &guarded);
        } else {
            VHcgn_CompileAction(&actionContext, &guarded, e);
        }
        VHcgn_MergeActionFlow(list, &action, guarded);
        runningMask |= list->word[VHcgn_infoUseMask];
    }
    VHcgn_SetFrameSegment(frame, VHcgn_mainCode);
    list->word[VHcgn_infoUseMask] = runningMask;
}

void VHcgn_CompileAction(VHcgn_codeGenContext* context, int* guarded, VHcfe_keywordEntry* keyword) {
    VHcgn_compileFrame* frame = context->frame;
    uint32_t errorsBefore = ErrorCount();
    VHcgn_DispatchAction(keyword, context);
    if (ErrorCount() != errorsBefore) SkipToNextAction();

    bool keep = VHcfe_ProgramIsClean() && frame->word[VHcgn_frameEmissionMode] == VHcgn_emitKeep;
    if (!AtGuard()) {
        VHcgn_FlushCodeSegment(VHcgn_actionSegment, keep ? 1 : 0);
        return;
    }
    // A trailing guard: its test is compiled into the main code ahead of the
    // action's code, which its false chain jumps over.
    *guarded = 1;
    uint32_t guardKeyword = VHcfe_TestKeyword(VHcfe_kwUNLESS, VHcfe_lookupQuiet) ? VHcfe_kwUNLESS : VHcfe_kwWHEN;
    if (keyword != nullptr && (keyword->number == VHcfe_kwDO || keyword->number == VHcfe_kwREPEAT))
        VHcfe_ReportSyntaxError("A condition after a block action is not supported yet.");
    VHcfe_AcceptToken();
    VHcgn_actionInfo guardInfo{};
    VHcgn_ResetActionInfo(&guardInfo);
    VHcgn_codeGenContext guardContext{frame, &guardInfo};
    int32_t segment = VHcgn_FrameSegment(frame);
    VHcgn_SetFrameSegment(frame, VHcgn_mainCode);
    uint32_t guardStart = VHcgn_GetMainCodePosition();
    VHcptt_expressionNode* test = VHcex_ParseGuardTest(&guardContext, guardKeyword);
    VHcfe_SkipRepeatedConditions(&guardContext);
    int value = 0;
    VHcgn_jumpChain whenTrue = 0, whenFalse = 0;
    int decided = VHcgn_CompileGuardTest(test, &guardContext, &value, &whenTrue, &whenFalse);
    VHcgn_SetFrameSegment(frame, segment);
    VHcgn_SettlePendingCount(&guardInfo);
    VHcgn_MergeActionInfo(context->info, &guardInfo);
    if (decided || !keep) {
        if (!decided && VHcgn_GetMainCodePosition() > guardStart)
            VHcgn_RemoveMainCodeRange(guardStart, VHcgn_GetMainCodePosition());
        VHcgn_FlushCodeSegment(VHcgn_actionSegment, keep && decided && value ? 1 : 0);
        return;
    }
    VHcgn_PatchJumpChain(whenTrue, VHcgn_GetMainCodePosition(), VHcgn_mainCode);
    VHcgn_FlushCodeSegment(VHcgn_actionSegment, 1);
    VHcgn_PatchJumpChain(whenFalse, VHcgn_GetMainCodePosition(), VHcgn_mainCode);
}

void VHcgn_DispatchAction(VHcfe_keywordEntry* keyword, VHcgn_codeGenContext* context) {
    if (VHcfe_token.kind & VHcfe_tokEndOfFile) return;
    if (EndsList(keyword)) return;
    if (keyword != nullptr && (keyword->flags & VHcfe_kfAction)) {
        VHcgn_AddCodePositionPair(VHcgn_GetMainCodePosition(), VHcgn_GetCodePosition(VHcgn_exitSegment),
                                  VHcfe_token.line);
        VHcfe_AcceptToken();
        currentActionKeyword = keyword->number;
        keyword->action(context);
        return;
    }
    VHcfe_ReportExpecting("an action name");
    VHcfe_NextToken();
    SkipToNextAction();
}

void VHcgn_MergeActionFlow(VHcgn_actionInfo* list, const VHcgn_actionInfo* action, int guarded) {
    uint32_t* l = list->word;
    const uint32_t* a = action->word;
    if (!l[VHcgn_infoLeavesAlways]) {
        if (guarded || l[VHcgn_infoLeavesSometimes]) {
            if (a[VHcgn_infoPendingCount]) l[VHcgn_infoContentCount] += 1;
            if (a[VHcgn_infoLeavesAlways]) {
                if (guarded) {
                    l[VHcgn_infoLeavesSometimes] = 1;
                    l[VHcgn_infoUnreachable] = 0;
                } else {
                    l[VHcgn_infoLeavesAlways] = 1;
                    l[VHcgn_infoUnreachable] = 1;
                }
            } else if (a[VHcgn_infoLeavesSometimes]) {
                l[VHcgn_infoLeavesSometimes] = 1;
                l[VHcgn_infoUnreachable] = 0;
            }
        } else {
            if (a[VHcgn_infoLeavesAlways]) l[VHcgn_infoLeavesAlways] = 1;
            if (a[VHcgn_infoLeavesSometimes]) l[VHcgn_infoLeavesSometimes] = 1;
            l[VHcgn_infoUnreachable] = a[VHcgn_infoLeavesAlways] | a[VHcgn_infoLeavesSometimes];
        }
    }
    l[VHcgn_infoContentCount] += a[VHcgn_infoContentCount];
    l[VHcgn_infoRunningSize1] += a[VHcgn_infoRunningSize1];
    l[VHcgn_infoRunningSize2] += a[VHcgn_infoRunningSize2];
    for (int i : {VHcgn_infoPendingCount, VHcgn_infoCallsFunction, VHcgn_infoOpenCallClass, VHcgn_infoPatternFlag,
                  VHcgn_infoPendingSubject, VHcgn_infoNeedsExitChain, VHcgn_infoContainsExit})
        if (a[i]) l[i] = a[i];
    for (int i : {VHcgn_infoCapacity1, VHcgn_infoCapacity2, VHcgn_infoDepthMaximum})
        if (a[i] > l[i]) l[i] = a[i];
    l[VHcgn_infoUseMask] |= a[VHcgn_infoUseMask];
    l[VHcgn_infoDeferredChain] =
        VHcgn_JoinJumpChains(l[VHcgn_infoDeferredChain], a[VHcgn_infoDeferredChain], VHcgn_exitSegment);
    l[VHcgn_infoMainChain] = VHcgn_JoinJumpChains(l[VHcgn_infoMainChain], a[VHcgn_infoMainChain], VHcgn_mainCode);
}

void VHcgn_CompileActionBlock(uint32_t, uint32_t, uint32_t, VHcgn_codeGenContext* context) {
    VHcgn_CompileActionList(context);
}

VHcgn_actionHandler VHcgn_ActionHandlerOf(uint32_t keyword) {
    switch (keyword) {
    case VHcfe_kwHALT: return VHcgn_CompileHaltAction;
    case VHcfe_kwHALT_EVERYTHING: return VHcgn_CompileHaltEverythingAction;
    case VHcfe_kwASSERT: return VHcgn_CompileAssert;
    case VHcfe_kwNOT_REACHED: return VHcgn_CompileNotReached;
    case VHcfe_kwOUTPUT: return VHcgn_CompileOutput;
    case VHcfe_kwPUT: return VHcgn_CompilePut;
    case VHcfe_kwOUTPUT_TO: return VHcgn_CompileOutputTo;
    case VHcfe_kwOPEN: return VHcgn_CompileOpen;
    case VHcfe_kwREOPEN: return VHcgn_CompileReopen;
    case VHcfe_kwCLOSE: return VHcgn_CompileClose;
    case VHcfe_kwDISCARD: return VHcgn_CompileDiscard;
    case VHcfe_kwFLUSH: return VHcgn_CompileFlush;
    case VHcfe_kwDO: return VHcgn_CompileDo;
    case VHcfe_kwREPEAT: return VHcgn_CompileRepeat;
    case VHcfe_kwEXIT: return VHcgn_CompileExitAction;
    case VHcfe_kwNEXT: return VHcgn_CompileNextAction;
    case VHcfe_kwNEXT: return VHcgn_CompileNextAction;
    case VHcfe_kwTEST_SYSTEM: return VHcgn_CompileTestSystem;
    default: return VHcgn_ShelfActionHandlerOf(keyword);
    }
}
