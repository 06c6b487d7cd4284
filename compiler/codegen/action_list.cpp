// The action-list compiler.
#include "compiler/codegen/action_list.h"

#include "compiler/codegen/markup_actions.h"

#include "compiler/codegen/blocks.h"
#include "compiler/codegen/conditions.h"
#include "compiler/codegen/code_buffers.h"
#include "compiler/codegen/code_locations.h"
#include "compiler/codegen/source_positions.h"
#include "compiler/codegen/codegen_support.h"
#include "compiler/codegen/counter_actions.h"
#include "compiler/codegen/emit.h"
#include "compiler/codegen/rule_groups.h"
#include "compiler/codegen/function_bodies.h"
#include "compiler/codegen/scope_code.h"
#include "compiler/codegen/function_call_code.h"
#include "compiler/codegen/function_table.h"
#include "compiler/frontend/catch_declarations.h"
#include "compiler/frontend/scope_stack.h"
#include "compiler/frontend/support.h"
#include "compiler/codegen/literal_operands.h"
#include "compiler/codegen/simple_actions.h"
#include "compiler/codegen/stream_actions.h"
#include "compiler/codegen/using_prefixes.h"
#include "compiler/expressions/nodes.h"
#include "compiler/expressions/tests.h"
#include "compiler/frontend/keyword_table.h"
#include "compiler/frontend/keywords.h"
#include "compiler/frontend/parser.h"
#include "compiler/frontend/shelf_declarations.h"
#include "compiler/frontend/tokens.h"
#include "system/errors.h"

namespace {

uint32_t currentActionKeyword = 0;

// Action lists being compiled, the outermost first.
uint32_t listDepth = 0;
struct ListDepth {
    ListDepth() { ++listDepth; }
    ~ListDepth() { --listDepth; }
};

uint32_t ErrorCount() {
    uint32_t counts[4];
    VHsys_GetErrorCounts(counts);
    return counts[0];
}

bool EndsList(VHcfe_keywordEntry* e) {
    return e != nullptr &&
           ((e->flags & VHcfe_kfTopLevel) || VHcfe_IsActionListEndKeyword(e->number));
}

// Skips tokens up to the next word that starts an action (a call of a
// visible function among them), a declaration or a rule, or a list-ending
// keyword.
void SkipToNextAction() {
    while (!(VHcfe_token.kind & VHcfe_tokEndOfFile)) {
        if (VHcfe_token.kind & VHcfe_tokName) {
            VHcfe_keywordEntry* e = VHcfe_LookUpTokenKeyword(VHcfe_lookupQuiet, nullptr);
            if (e && ((e->flags & (VHcfe_kfTopLevel | VHcfe_kfAction)) ||
                      VHcfe_IsActionListEndKeyword(e->number) || e->number == VHcfe_kwWHEN ||
                      e->number == VHcfe_kwUNLESS))
                return;
            if (!e && VHcfe_token.text[0] != '`' && VHcfe_token.text[0] != '#') {
                int found = 0;
                uint32_t keyword = 0, type = 0;
                VHcfe_FoldInPlace(VHcfe_token.text, VHcfe_token.length);
                VHcgn_FindVisibleFunction(VHcfe_token.text, VHcfe_token.length, &found, &keyword,
                                          &type);
                if (found) return;
            }
        }
        VHcfe_NextToken();
    }
}

// Takes the two words of a block's placeholder out of the main code; what
// the block emitted behind it moves down, with the positions kept of it.
void RemovePlaceholder(uint32_t placeholder) {
    const uint32_t length = VHvm_lengthOf<VHop_SkipPlaceholder>;
    if (VHcgn_ReadCodeWord(VHcgn_mainCode, placeholder) != VHop_SkipPlaceholder) return;
    VHcgn_RemoveMainCodeRange(placeholder, placeholder + length);
    VHcgn_ShiftLoopExits(placeholder + length, length);
    VHcgn_ShiftRelocations(placeholder + length, length);
}

bool AtGuard() {
    return VHcfe_TestKeyword(VHcfe_kwWHEN, VHcfe_lookupQuiet) ||
           VHcfe_TestKeyword(VHcfe_kwUNLESS, VHcfe_lookupQuiet);
}

}  // namespace

uint32_t VHcgn_CurrentActionKeyword() { return currentActionKeyword; }

void VHcgn_CompileActionList(VHcgn_codeGenContext* context) {
    VHcgn_compileFrame* frame = context->frame;
    VHcgn_actionInfo* list = context->info;
    // The LOCAL and SAVE declarations that head the list go straight to the
    // main code; the shelves saved here are restored at the list's end.
    const uint32_t savesBefore = VHcfe_TotalKindItems(VHcfe_skMasking);
    const uint32_t groupsBefore = VHcfe_TotalKindItems(VHcfe_skGroups);
    VHcfe_CompileScopeDeclarations(context);
    const uint32_t saves = VHcfe_TotalKindItems(VHcfe_skMasking) - savesBefore;
    const uint32_t groupSaves = VHcfe_TotalKindItems(VHcfe_skGroups) - groupsBefore;
    VHcgn_SetFrameSegment(frame, VHcgn_actionSegment);
    uint32_t runningMask = 0;
    // An action of the outermost list leaves nothing behind that refers to
    // the nodes it made once its code is generated: only flow words, code
    // and the scope state of the list's head, which are no nodes. They are
    // made again by the next action, so a long list needs no more of them
    // than its largest action.
    ListDepth depth;
    const bool outermost = listDepth == 1;
    while (!(VHcfe_token.kind & VHcfe_tokEndOfFile)) {
        VHcfe_keywordEntry* e = VHcfe_LookUpTokenKeyword(VHcfe_lookupQuiet, nullptr);
        if (EndsList(e)) break;
        list->word[VHcgn_infoUnreachable] = 0;
        VHcgn_actionInfo action{};
        VHcgn_ResetActionInfo(&action);
        action.word[VHcgn_infoUseMask] = list->word[VHcgn_infoUseMask];
        VHcgn_codeGenContext actionContext{frame, &action};
        int guarded = 0;
        const VHcex_nodePoolMark nodes = VHcex_MarkNodePool();
        if (e != nullptr && e->number == VHcfe_kwUSING) {
            VHcgn_CompileUsingPrefixedAction(&actionContext, &guarded);
        } else {
            VHcgn_CompileAction(&actionContext, &guarded, e);
        }
        if (outermost) VHcex_ReleaseNodePool(nodes);
        VHcgn_MergeActionFlow(list, &action, guarded);
        runningMask |= list->word[VHcgn_infoUseMask];
    }
    VHcgn_SetFrameSegment(frame, VHcgn_mainCode);
    VHcfe_EndScopeSaves(saves, context);
    if (groupSaves > 0) {
        VHcgn_EmitPopGroupSets(groupSaves);
        VHcfe_PopGroups(groupSaves);
    }
    list->word[VHcgn_infoUseMask] = runningMask;
}

void VHcgn_CompileAction(VHcgn_codeGenContext* context, int* guarded, VHcfe_keywordEntry* keyword) {
    VHcfe_nestingLevel nesting;
    VHcgn_compileFrame* frame = context->frame;
    uint32_t errorsBefore = ErrorCount();
    // A block goes straight to the main code, so a guard after it cannot be
    // placed in front of it: the block is headed by a placeholder that
    // becomes a jump to the guard, placed behind the block, when one follows.
    const bool block =
        keyword != nullptr && (keyword->number == VHcfe_kwDO || keyword->number == VHcfe_kwREPEAT);
    const uint32_t placeholder = block ? VHcgn_EmitPlaceholder(VHcgn_mainCode) : 0;
    VHcgn_DispatchAction(keyword, context);
    if (ErrorCount() != errorsBefore) SkipToNextAction();

    bool keep = VHcfe_ProgramIsClean() && frame->word[VHcgn_frameEmissionMode] == VHcgn_emitKeep;
    if (!AtGuard()) {
        VHcgn_FlushCodeSegment(VHcgn_actionSegment, keep ? 1 : 0);
        // No guard follows the block: its placeholder goes, unless the block
        // holds positions that its exit code reaches.
        const uint32_t* w = context->info->word;
        if (block && !w[VHcgn_infoNeedsExitChain] && w[VHcgn_infoMainChain] == 0)
            RemovePlaceholder(placeholder);
        return;
    }
    // A trailing guard: its test is compiled into the main code ahead of the
    // action's code, which its false chain jumps over.
    *guarded = 1;
    uint32_t guardKeyword =
        VHcfe_TestKeyword(VHcfe_kwUNLESS, VHcfe_lookupQuiet) ? VHcfe_kwUNLESS : VHcfe_kwWHEN;
    VHcfe_AcceptToken();
    VHcgn_jumpChain behind = 0;
    if (block) {
        VHcgn_EmitOpcodeWithJumpSlot(VHop_Jump, &behind, VHcgn_mainCode);
        VHcgn_PatchPlaceholderAsJump(VHop_Jump, placeholder, VHcgn_GetMainCodePosition());
    }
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
    if (block) {
        // The block keeps its place; the guard's true chain goes back to it
        // and its false chain on behind the guard, where the block's own
        // end lands too.
        const uint32_t blockStart = placeholder + VHvm_lengthOf<VHop_SkipPlaceholder>;
        if (decided) {
            const uint32_t target = value ? blockStart : VHcgn_GetMainCodePosition();
            VHcgn_PatchJumpChain(whenTrue, target, VHcgn_mainCode);
            VHcgn_PatchJumpChain(whenFalse, target, VHcgn_mainCode);
            if (value) VHcgn_EmitOpcodeWithTarget(VHop_Jump, blockStart, VHcgn_mainCode);
        } else {
            VHcgn_PatchJumpChain(whenTrue, blockStart, VHcgn_mainCode);
            VHcgn_PatchJumpChain(whenFalse, VHcgn_GetMainCodePosition(), VHcgn_mainCode);
        }
        VHcgn_PatchJumpChain(behind, VHcgn_GetMainCodePosition(), VHcgn_mainCode);
        VHcgn_FlushCodeSegment(VHcgn_actionSegment, 0);
        return;
    }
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
    // A visible user function hides the action keyword of the same spelling.
    if (VHcfe_TokenKindIs(VHcfe_tokName) && VHcfe_token.length != 0 && VHcfe_token.text[0] != '#') {
        int found = 0;
        uint32_t typeKeyword = 0, type = 0;
        VHcfe_FoldInPlace(VHcfe_token.text, VHcfe_token.length);
        VHcgn_FindVisibleFunction(VHcfe_token.text, VHcfe_token.length, &found, &typeKeyword,
                                  &type);
        if (found) {
            VHcgn_EmitSourcePosition(VHcfe_token.line, 1, VHcgn_FrameSegment(context->frame));
            VHcgn_AddCodePositionPair(VHcgn_GetMainCodePosition(),
                                      VHcgn_GetCodePosition(VHcgn_exitSegment), VHcfe_token.line);
            currentActionKeyword = VHcfe_kwFUNCTION;
            VHcgn_CompileFunctionCallAction(context);
            return;
        }
    }
    if (keyword != nullptr && (keyword->flags & VHcfe_kfAction)) {
        VHcgn_EmitSourcePosition(VHcfe_token.line, 1, VHcgn_FrameSegment(context->frame));
        VHcgn_AddCodePositionPair(VHcgn_GetMainCodePosition(),
                                  VHcgn_GetCodePosition(VHcgn_exitSegment), VHcfe_token.line);
        VHcfe_AcceptToken();
        currentActionKeyword = keyword->number;
        keyword->action(context);
        return;
    }
    // The word that is no action is the fault: report it at its own line.
    VHcfe_token.reportLine = VHcfe_token.line;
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
    for (int i : {VHcgn_infoPendingCount, VHcgn_infoCallsFunction, VHcgn_infoOpenCallClass,
                  VHcgn_infoPatternFlag, VHcgn_infoPendingSubject, VHcgn_infoNeedsExitChain,
                  VHcgn_infoContainsExit})
        if (a[i]) l[i] = a[i];
    for (int i : {VHcgn_infoCapacity1, VHcgn_infoCapacity2, VHcgn_infoDepthMaximum})
        if (a[i] > l[i]) l[i] = a[i];
    l[VHcgn_infoUseMask] |= a[VHcgn_infoUseMask];
    l[VHcgn_infoDeferredChain] = VHcgn_JoinJumpChains(
        l[VHcgn_infoDeferredChain], a[VHcgn_infoDeferredChain], VHcgn_exitSegment);
    l[VHcgn_infoMainChain] =
        VHcgn_JoinJumpChains(l[VHcgn_infoMainChain], a[VHcgn_infoMainChain], VHcgn_mainCode);
}

namespace {

constexpr int32_t M = VHcgn_mainCode;
constexpr int32_t D = VHcgn_exitSegment;

// A jump in the main code to a deferred-segment position, made absolute
// when the deferred segment is placed.
void MainJumpToDeferred(uint32_t deferredPosition) {
    uint32_t operand = VHcgn_EmitOpcode(VHop_Jump, M) + 1;
    VHcgn_AppendCodeWord(deferredPosition - operand, M);
    VHcgn_AddRelocation(operand);
}

// Resume position: patches a placeholder into 381 with the current end of
// the deferred segment, and the block's main-code chain to it.
void OpenProtectedFrame(uint32_t placeholder, VHcgn_actionInfo* record) {
    VHcgn_PatchPlaceholderInstruction(VHop_SetResumePosition, placeholder,
                                      VHcgn_GetCodePosition(D));
    VHcgn_AddRelocation(placeholder + 1);
    VHcgn_PatchChainToSegmentEnd(record->word[VHcgn_infoMainChain]);
    record->word[VHcgn_infoMainChain] = 0;
}

// The deferred chain lands here, followed by the block's exit code.
void DeferredScopeExit(VHcgn_actionInfo* record, const VHcgn_blockBase& base) {
    VHcgn_PatchJumpChain(record->word[VHcgn_infoDeferredChain], VHcgn_GetCodePosition(D), D);
    record->word[VHcgn_infoDeferredChain] = 0;
    VHcgn_EmitBlockExitCode(base, D);
}

// One ALWAYS part: run on the normal path and on the unwinding path, in a
// scope mark of its own; 372 then decides whether the unwinding goes on.
void CompileAlwaysPart(VHcgn_codeGenContext* context, const VHcgn_blockBase& base) {
    VHcgn_actionInfo* record = context->info;
    VHcfe_ExpectKeyword(VHcfe_kwALWAYS);
    DeferredScopeExit(record, base);
    VHcgn_EmitOpcode1(VHop_JumpAbsolute, VHcgn_GetMainCodePosition() + 2, D);
    VHcgn_EmitOpcode1(VHop_JumpAbsolute, VHcgn_GetMainCodePosition() + 2, M);
    VHcgn_EmitOpcode(VHop_PushScopeMark, M);
    uint32_t p = VHcgn_EmitPlaceholder(M);
    uint32_t leaves = record->word[VHcgn_infoLeavesAlways];
    VHcgn_CompileActionList(context);
    record->word[VHcgn_infoLeavesAlways] = leaves;
    record->word[VHcgn_infoUnreachable] = leaves;
    OpenProtectedFrame(p, record);
    VHcgn_PatchJumpChain(record->word[VHcgn_infoDeferredChain], VHcgn_GetCodePosition(D), D);
    record->word[VHcgn_infoDeferredChain] = 0;
    VHcgn_EmitOpcode(VHop_PopScopeMark, M);
    VHcgn_EmitOpcode(VHop_PopScopeMark, D);
    // BranchOnScopeMark takes absolute positions: on after itself when quiet, on in the
    // deferred segment while something is in flight.
    uint32_t at = VHcgn_EmitOpcode(VHop_BranchOnScopeMark, M);
    VHcgn_AppendCodeWord(at + VHvm_lengthOf<VHop_BranchOnScopeMark>, M);
    VHcgn_AppendCodeWord(VHcgn_GetCodePosition(D), M);
    VHcgn_AddRelocation(at + 2);
    record->word[VHcgn_infoNeedsExitChain] = 1;
}

}  // namespace

void VHcgn_RecordBlockBase(VHcgn_blockBase* base) {
    base->depth[0] = 0;
    for (uint32_t kind = 1; kind <= 18; ++kind) base->depth[kind] = VHcfe_TotalKindItems(kind);
}

void VHcgn_EmitBlockExitCode(const VHcgn_blockBase& base, int32_t segment) {
    const uint32_t* touched = VHcfe_ListTouchedScopeKinds();
    for (uint32_t i = 1; i <= touched[0]; ++i) {
        uint32_t kind = touched[i];
        if (kind > 18 || VHcgn_scopeReleaseOpcode[kind] == VHcgn_noOpcode) continue;
        uint32_t depth = base.depth[kind];
        // The locals that the block's own scope declares stay: its end
        // releases them after a caught throw, and an enclosing scope's exit
        // code while the unwinding goes on. What lies above them (locals of
        // inner scopes, temporaries of a call) ends here.
        if (kind == VHcfe_skLocalShelves) {
            uint32_t own = VHcfe_TotalKindItems(kind);
            if (own > depth) depth = own;
        }
        VHcgn_EmitOpcode1(VHcgn_scopeReleaseOpcode[kind], depth, segment);
    }
}

void VHcgn_CompileCatchFrame(uint32_t second, uint32_t first, const VHcgn_blockBase& base,
                             VHcgn_codeGenContext* context,
                             const std::function<bool(uint32_t set)>& clause) {
    VHcgn_actionInfo* record = context->info;
    uint32_t set = VHcfe_NewCatchBlockSet();
    record->word[VHcgn_infoNeedsExitChain] = 1;
    OpenProtectedFrame(second, record);
    VHcgn_EmitOpcode(VHop_Disarm, M);
    DeferredScopeExit(record, base);
    VHcgn_EmitOpcode2(VHop_EndProtected, 6, 2, D);
    uint32_t l = VHcgn_GetCodePosition(D);
    VHcgn_EmitOpcode(VHop_EndClause, D);
    VHcgn_EmitOpcode(VHop_DispatchThrow, D);
    uint32_t q = VHcgn_EmitPlaceholder(D);
    VHcgn_jumpChain j1 = 0, j2 = 0;
    VHcgn_EmitOpcodeWithJumpSlot(VHop_Jump, &j1, D);
    VHcgn_EmitOpcodeWithJumpSlot(VHop_Jump, &j2, M);
    VHcgn_PatchPlaceholderInstruction(VHop_PushActivation, first, set);
    while (clause(set)) {
        MainJumpToDeferred(l);
        VHcgn_EmitOpcodeWithTarget(VHop_Jump, l, D);
    }
    // Every clause ends after the block, so the block leaves only when
    // its body does and nothing is caught.
    record->word[VHcgn_infoLeavesAlways] = 0;
    record->word[VHcgn_infoUnreachable] = 0;
    VHcgn_PatchJumpChain(j1, VHcgn_GetCodePosition(D), D);
    VHcgn_PatchJumpChain(j2, VHcgn_GetMainCodePosition(), M);
    VHcgn_PatchPlaceholderInSegment(VHop_EndDispatch, q, VHcgn_GetMainCodePosition(), D);
}

void VHcgn_EndProtectedFrame(VHcgn_actionInfo* record, bool catches) {
    if (catches) {
        VHcgn_EmitOpcode(VHop_PopActivation, M);
        VHcgn_EmitOpcode(VHop_PopActivation, D);
    }
    VHcgn_jumpChain out = 0;
    VHcgn_EmitOpcodeWithJumpSlot(VHop_Jump, &out, D);
    record->word[VHcgn_infoDeferredChain] =
        VHcgn_JoinJumpChains(record->word[VHcgn_infoDeferredChain], out, D);
    VHcgn_EmitOpcode(VHop_SetResumePosition, M);
    uint32_t operand = VHcgn_GetMainCodePosition();
    VHcgn_AppendCodeWord(0, M);
    record->word[VHcgn_infoMainChain] =
        VHcgn_JoinJumpChains(record->word[VHcgn_infoMainChain], operand, M);
    record->word[VHcgn_infoNeedsExitChain] = 1;
}

void VHcgn_CompileActionBlock(uint32_t second, uint32_t first, uint32_t,
                              VHcgn_codeGenContext* context) {
    VHcgn_actionInfo* record = context->info;
    // The block's unwinding code cuts the stacks back to what they held
    // when the block began.
    VHcgn_blockBase base;
    VHcgn_RecordBlockBase(&base);
    const uint32_t exitsBefore = VHcgn_InnermostLoopExits();
    VHcgn_CompileActionList(context);
    bool frame = false, catches = false;
    if (VHcfe_TestKeyword(VHcfe_kwCATCH, VHcfe_lookupQuiet)) {
        frame = catches = true;
        VHcgn_CompileCatchFrame(second, first, base, context, [&](uint32_t set) {
            if (!VHcfe_TestKeyword(VHcfe_kwCATCH, VHcfe_lookupQuiet)) return false;
            VHcfe_CompileCatchBlock(set, context);
            return true;
        });
    }
    if (VHcfe_TestKeyword(VHcfe_kwALWAYS, VHcfe_lookupQuiet)) {
        if (!frame) OpenProtectedFrame(second, record);
        frame = true;
        while (VHcfe_TestKeyword(VHcfe_kwALWAYS, VHcfe_lookupQuiet))
            CompileAlwaysPart(context, base);
    }
    if (frame) {
        VHcgn_EndProtectedFrame(record, catches);
        // An EXIT of an enclosing loop from the body or from a CATCH or
        // ALWAYS part leaves through this frame's unwinding.
        VHcgn_MarkExitsThroughFrame(exitsBefore);
    }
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
    case VHcfe_kwSUBMIT: return VHcgn_CompileSubmit;
    case VHcfe_kwSUPPRESS: return VHcgn_CompileSuppress;
    case VHcfe_kwSGML_IN: return VHcgn_CompileSgmlIn;
    case VHcfe_kwSGML_OUT: return VHcgn_CompileSgmlOut;
    case VHcfe_kwDO: return VHcgn_CompileDo;
    case VHcfe_kwREPEAT: return VHcgn_CompileRepeat;
    case VHcfe_kwRETURN: return VHcgn_CompileReturn;
    case VHcfe_kwFAIL: return VHcgn_CompileFail;
    case VHcfe_kwSUCCEED: return VHcgn_CompileSucceed;
    case VHcfe_kwTHROW: return VHcfe_CompileThrow;
    case VHcfe_kwRETHROW: return VHcfe_CompileRethrow;
    case VHcfe_kwEXIT: return VHcgn_CompileExitAction;
    case VHcfe_kwNEXT: return VHcgn_CompileNextAction;
    case VHcfe_kwTEST_SYSTEM: return VHcgn_CompileTestSystem;
    default: return VHcgn_ShelfActionHandlerOf(keyword);
    }
}
