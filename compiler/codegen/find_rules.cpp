// Pattern-headed rules: FIND and TRANSLATE (see find_rules.h).
//
// Code of a FIND rule, from its start position R (the position entered in
// the dispatch tables):
//
//   R:  [HeadRunCheck]              the pattern cannot match here: does not apply
//       [BranchIfGroupActive]       a rule in no active group does not apply
//       [guard]                     false: does not apply
//       SkipPlaceholder 0           placeholder of the exit-code start
//       PushMark                    mark the start of the match attempt
//       <pattern>
//   F:  RestoreAndDropMark -> X     no match: back to the mark
//   X:  [ClearAllCaptures] FailRule the rule does not apply here
//   S:  [GuardEmptyIteration continue, -> F]
//                                   a pattern that can match empty
//       [ClearEmptyGuard] FlushPendingText DropMark -> next
//                                   commit the match
//       PushFrame ...               the body in the rule's variable frame
#include "compiler/codegen/find_rules.h"

#include <cstring>

#include "compiler/codegen/action_list.h"
#include "compiler/codegen/code_buffers.h"
#include "compiler/codegen/codegen_support.h"
#include "compiler/codegen/conditions.h"
#include "compiler/codegen/emit.h"
#include "compiler/codegen/program_tables.h"
#include "compiler/codegen/rule_groups.h"
#include "compiler/codegen/rule_headers.h"
#include "compiler/codegen/scope_code.h"
#include "compiler/expressions/pattern_code.h"
#include "compiler/expressions/pattern_first_sets.h"
#include "compiler/expressions/pattern_parser.h"
#include "compiler/expressions/pattern_variables.h"
#include "compiler/expressions/tests.h"
#include "compiler/frontend/compile_driver.h"
#include "compiler/frontend/keywords.h"
#include "compiler/frontend/name_levels.h"
#include "compiler/frontend/parser.h"
#include "compiler/frontend/scope_stack.h"
#include "compiler/frontend/top_level.h"

namespace {

constexpr int32_t M = VHcgn_mainCode;
// Scope kind of FIND rules; TRANSLATE and processing-instruction rules use 5. The same number must
// be given when the pattern variable scope is pushed, marked available and popped.
constexpr uint32_t kScopeKind = 4;

uint32_t Here() { return VHcgn_GetMainCodePosition(); }

// Binds a chain to the next main-code word, so it has to be called directly before the instruction
// that is the jump target.
void Resolve(VHcgn_jumpChain chain) { VHcex_ResolvePathHere(chain, M); }

uint32_t Maximum(uint32_t a, uint32_t b) { return a > b ? a : b; }

}  // namespace

// Pattern, guard and body are each compiled with their own frame and action info, all copied from
// one rule frame, and the infos are added up at the end. Code for the match is emitted only while
// the program has no errors, but the body is compiled in every case.
void VHcgn_CompileFindRule(VHcgn_codeGenContext*) {
    uint32_t keyword = VHcfe_ConstructKeyword();
    VHcgn_SetCurrentRuleKeyword(keyword);
    uint32_t type = VHcfe_TranslationType();

    bool pi = keyword == VHcfe_kwPROCESSING_INSTRUCTION;
    // FIND is the default: a keyword that is neither TRANSLATE nor PROCESSING-INSTRUCTION is
    // handled as a FIND rule.
    bool find = keyword != VHcfe_kwTRANSLATE && !pi;
    uint32_t contextMask = find ? 0x40777Fu : pi ? 0x80777Bu : 0xC0F77Bu;
    uint32_t scopeKind = find ? kScopeKind : 5;
    if (find) {
        if (type == 4) contextMask &= ~0x144u;
        // For FIND the mask becomes 0x41777F, or 0x41763B for translation type 4, where the bits
        // 0x144 were removed first.
        contextMask = (contextMask | 0x10200) & ~0x8000u;
    }
    // A FIND rule outside a cross translation tells the markup parser where
    // the scan stands before it runs actions.
    bool sgmlState = find && type != 4;
    // The instruction is wanted once per rule, at the earliest of three places: before the guard,
    // before a pattern whose info flag is set, or at the commit. This flag keeps a later place
    // from repeating it.
    bool sgmlStateEmitted = false;

    VHcgn_compileFrame ruleFrame{};
    VHcgn_SetFrameSegment(&ruleFrame, M);
    ruleFrame.word[VHcgn_frameKeywordContext] = contextMask;
    ruleFrame.word[VHcgn_frameKind] = scopeKind;
    VHcfe_SetKeywordContext(ruleFrame.word + VHcgn_frameKeywordContext, contextMask, scopeKind, 0);

    VHcex_SetCurrentPatternScopeKind(scopeKind);
    VHcex_PushPatternVariableScope(scopeKind);

    VHcgn_compileFrame patternFrame, guardFrame, bodyFrame;
    // The copies are taken after the rule frame has its segment, keyword context and scope kind,
    // so all three inherit them; a change to ruleFrame below this point would not reach them
    // through these calls.
    VHcgn_CopyCompileFrame(&patternFrame, &ruleFrame, 0);
    VHcgn_CopyCompileFrame(&guardFrame, &ruleFrame, 0);
    VHcgn_CopyCompileFrame(&bodyFrame, &ruleFrame, 0);
    patternFrame.word[VHcgn_frameFlags] = VHcgn_flagMatchBody;
    for (VHcgn_compileFrame* f : {&patternFrame, &guardFrame, &bodyFrame})
        f->word[VHcgn_frameRuleOrFunction] = 1;
    VHcgn_actionInfo patternInfo{}, guardInfo{}, bodyInfo{};
    VHcgn_ResetActionInfo(&patternInfo);
    VHcgn_ResetActionInfo(&guardInfo);
    VHcgn_ResetActionInfo(&bodyInfo);
    // Bit 4 is withheld while the pattern and the guard are parsed. Only the FIND mask outside
    // type 4 has it, so 0x41777F becomes 0x41777B and the other masks stay the same.
    VHcfe_SetKeywordContextMask(contextMask & ~4u);

    // Taken before the head check and the group test, because this is the position registered for
    // dispatch; a later one would let a rule be entered behind its own tests.
    uint32_t start = Here();
    VHcfe_OpenNameLevel();

    VHcgn_codeGenContext patternContext{&patternFrame, &patternInfo};
    uint32_t textType = 0;
    uint32_t line = VHcfe_token.line;
    const char* file = VHcfe_token.sourceName;
    VHcptt_expressionNode* pattern = VHcex_ParsePattern(&patternContext, &textType,
                                                        pi     ? VHcex_processingInstructionHeader
                                                        : find ? 1
                                                               : VHcex_translateHeader);
    // Capture slots the pattern uses. Guard and body both number theirs from here on, so the
    // pattern's captures stay intact in them.
    uint32_t patternSlots = patternInfo.word[VHcgn_infoCapacity1];
    VHcfe_SetKeywordContextMask(contextMask);

    // A FIND rule without a guard whose pattern starts with a class run
    // begins with a head check (HeadRunCheck): the scan driver reads it to pass over
    // positions where the rule cannot match without entering the rule.
    if (find && pattern != nullptr && VHcfe_ProgramIsClean() &&
        !patternInfo.word[VHcgn_infoPatternFlag] &&
        !VHcfe_TestKeyword(VHcfe_kwWHEN, VHcfe_lookupQuiet) &&
        !VHcfe_TestKeyword(VHcfe_kwUNLESS, VHcfe_lookupQuiet)) {
        VHcex_headRunCheck check{};
        if (VHcex_FindHeadRunCheck(pattern, &check)) {
            VHcgn_EmitOpcode(VHop_HeadRunCheck, M);
            VHcgn_EmitWords6(check.run.table, check.run.mask, check.minimum, check.maximum,
                             check.follow.table, check.follow.mask, M);
        }
    }

    // The group test: a rule in no active group does not apply.
    VHcgn_jumpChain failChain = 0;
    // Gathers the exits taken before PushMark, from the group test and later the guard. They must
    // land behind RestoreAndDropMark, since no mark of this rule exists yet on those paths.
    VHcgn_EmitRuleGroupTest(&failChain);

    uint32_t flags = 0;
    uint32_t first[256] = {};
    if (pattern == nullptr) {
        VHcfe_ReportExpecting("a pattern at the start of the current rule");
        VHcfe_SkipToActionEnd();
    } else if (VHcfe_ProgramIsClean()) {
        // Fills the set of possible first characters and the flags that go into the dispatch
        // registration below; the flags also tell whether the pattern can match empty.
        flags = VHcex_ComputeFirstCharacterSet(pattern, first, line, file);
    }

    // The guard.
    bool neverApplies = false;
    bool flushed = false;
    VHcgn_jumpChain guardTrueToExit = 0;
    if (VHcfe_TestKeyword(VHcfe_kwWHEN, VHcfe_lookupQuiet) ||
        VHcfe_TestKeyword(VHcfe_kwUNLESS, VHcfe_lookupQuiet)) {
        // Read before the token is accepted, since the choice between WHEN and UNLESS is gone
        // afterwards.
        bool unless = VHcfe_TestKeyword(VHcfe_kwUNLESS, VHcfe_lookupQuiet);
        VHcgn_EmitPlaceholder(M);
        VHcfe_AcceptToken();
        guardFrame.word[VHcgn_frameKeywordContext] = contextMask & ~4u;
        guardFrame.word[VHcgn_frameFirstCaptureSlot] = patternSlots;
        guardFrame.word[VHcgn_frameFlags] |= VHcgn_flagGuardCondition;
        VHcfe_SetKeywordContextMask(contextMask & ~4u);
        if (type != 4) {
            VHcgn_EmitOpcode(VHop_FlushPendingText, M);
            // Remembered so that the flush before the pattern is not emitted a second time. The
            // flush at the commit is emitted regardless.
            flushed = true;
            if (sgmlState) {
                VHcfe_EmitSgmlStreamInstruction(M);
                sgmlStateEmitted = true;
            }
        }
        VHcgn_codeGenContext guardContext{&guardFrame, &guardInfo};
        VHcptt_expressionNode* test =
            VHcex_ParseGuardTest(&guardContext, unless ? VHcfe_kwUNLESS : VHcfe_kwWHEN);
        VHcfe_SkipRepeatedConditions(&guardContext);
        int value = 0;
        VHcgn_jumpChain whenTrue = 0, whenFalse = 0;
        // The keyword went into ParseGuardTest, so "true" here means "go on" for WHEN and UNLESS
        // alike. A nonzero return says the outcome is known at compile time; only a known false is
        // special, and a known true takes the same path as an undecided test.
        bool known =
            VHcgn_CompileGuardTest(test, &guardContext, &value, &whenTrue, &whenFalse) != 0;
        VHcfe_SetKeywordContextMask(contextMask);
        if (known && value == 0) {
            // Both outcomes lead to the exit; their jumps may interleave, so
            // they are resolved there one chain at a time.
            failChain = VHcgn_JoinJumpChains(failChain, whenFalse, M);
            guardTrueToExit = whenTrue;
            neverApplies = true;
        } else {
            Resolve(whenTrue);
            // The guard's chain has to be the later one, because links only point backwards. If
            // the group test left an operand at 120 and the guard one at 130, the word at 130
            // changes from 0 to -10 and the joined head is 130.
            failChain = VHcgn_JoinJumpChains(failChain, whenFalse, M);
        }
    }

    // Without captures in pattern or guard the failure exits need no ClearAllCaptures. The body's
    // captures are not counted here, as the body has not run on those paths.
    bool captures = patternSlots != 0 || guardInfo.word[VHcgn_infoCapacity1] != 0;
    bool applies = false;
    if (VHcfe_ProgramIsClean()) {
        VHcgn_EmitPlaceholder(M);
        VHcfe_ClearScopeFrameMarks();
        // A guard known to be false leaves only the failure exit. No dispatch registration is made
        // on this branch, and applies stays false, so the body's code is dropped.
        if (neverApplies || pattern == nullptr) {
            Resolve(failChain);
            Resolve(guardTrueToExit);
            if (captures) VHcgn_EmitOpcode(VHop_ClearAllCaptures, M);
            VHcgn_EmitOpcode(VHop_FailRule, M);
        } else {
            if (patternInfo.word[VHcgn_infoPatternFlag] && !flushed && type != 4) {
                VHcgn_EmitOpcode(VHop_FlushPendingText, M);
                if (sgmlState && !sgmlStateEmitted) {
                    VHcfe_EmitSgmlStreamInstruction(M);
                    sgmlStateEmitted = true;
                }
            }
            // From here each path out must remove the mark exactly once: failure through
            // RestoreAndDropMark, success through DropMark.
            VHcgn_EmitOpcode(VHop_PushMark, M);
            // Generating the pattern gets a separate info, so the capacities and running sizes
            // collected while parsing it are not disturbed. Only the depth maximum is carried
            // over, raised by one.
            VHcgn_actionInfo codeInfo{};
            VHcgn_ResetActionInfo(&codeInfo);
            VHcgn_codeGenContext codeContext{&patternFrame, &codeInfo};
            VHcgn_jumpChain matched = 0, failed = 0;
            VHcex_CompilePattern(pattern, &matched, &failed, &codeContext);
            patternInfo.word[VHcgn_infoDepthMaximum] = codeInfo.word[VHcgn_infoDepthMaximum] + 1;
            if (pi)
                VHcex_RegisterProcessingInstructionRule(keyword, start, flags, first, line, file);
            else
                VHcex_RegisterTextRule(find ? VHcfe_kwFIND : VHcfe_kwTRANSLATE, start, flags, first,
                                       line, file);

            bool canEmpty = VHcex_PatternCanMatchEmpty(flags);
            // VHcex_noPath means the pattern has no way to succeed, so there is nothing to guard.
            // The warning is left out for patterns with a special start or dynamic text.
            if (canEmpty && matched != VHcex_noPath) {
                if (VHcex_PatternHasNoSpecialStart(flags) && !VHcex_PatternHasDynamicText(flags))
                    VHcgn_Report(0, VHerr_possibleEmptyPattern,
                                 "This pattern can match zero characters.", nullptr, file,
                                 static_cast<int32_t>(line));
                Resolve(matched);
                VHcgn_jumpChain go = 0, empty = 0;
                VHcgn_EmitBranch0(VHop_GuardEmptyIteration, &go, &empty, M);
                matched = go;
                // A refused empty match counts as a failed one: it joins the pattern's failures
                // and goes back to the mark.
                failed = VHcex_JoinPaths(failed, empty, M);
            }
            if (failed != VHcex_noPath) {
                Resolve(failed);
                VHcgn_jumpChain toExit = 0;
                VHcgn_EmitOpcodeWithJumpSlot(VHop_RestoreAndDropMark, &toExit, M);
                // The jump goes to the very next word. With the opcode at 200 its operand is at
                // 201 and the target at 202, so the operand holds 1. The earlier failures are
                // resolved to the same place, just past the restore.
                Resolve(toExit);
                Resolve(failChain);
                if (captures) VHcgn_EmitOpcode(VHop_ClearAllCaptures, M);
                VHcgn_EmitOpcode(VHop_FailRule, M);
            } else if (failChain != 0) {
                // The pattern cannot fail, so no restore is needed and only the exits from before
                // the mark need a FailRule. With no such exits either, no failure code is emitted
                // at all.
                Resolve(failChain);
                if (captures) VHcgn_EmitOpcode(VHop_ClearAllCaptures, M);
                VHcgn_EmitOpcode(VHop_FailRule, M);
            }
            if (matched != VHcex_noPath) {
                // Stays false when the pattern can never match; the body is then compiled for its
                // reports only.
                applies = true;
                Resolve(matched);
                // A pattern that can match empty has already passed GuardEmptyIteration; the
                // others clear the guard here instead.
                if (!canEmpty) VHcgn_EmitOpcode(VHop_ClearEmptyGuard, M);
                VHcgn_EmitOpcode(VHop_FlushPendingText, M);
                if (sgmlState && !sgmlStateEmitted) VHcfe_EmitSgmlStreamInstruction(M);
                VHcgn_jumpChain next = 0;
                VHcgn_EmitOpcodeWithJumpSlot(VHop_DropMark, &next, M);
                Resolve(next);
            }
        }
    }
    VHcex_MarkPatternVariablesAvailable(scopeKind);
    VHcfe_SetKeywordContextMask(contextMask | 0x800000);

    // The body, in the rule's variable frame.
    uint32_t v = Here();
    // The three operands are zeros for now, because the frame sizes are known only after the body
    // has been compiled. They are filled in below once it has.
    VHcgn_EmitOpcode3(VHop_PushFrame, 0, 0, 0, M);
    uint32_t a = VHcgn_EmitPlaceholder(M);
    uint32_t b = VHcgn_EmitPlaceholder(M);
    VHcfe_EnterScopeFrame();
    VHcfe_OpenNameLevel();
    bodyFrame.word[VHcgn_frameKeywordContext] = contextMask | 0x800000;
    bodyFrame.word[VHcgn_frameFirstCaptureSlot] = patternSlots;
    bodyFrame.word[VHcgn_frameCaptureSlotsInUse] = !pi && patternSlots != 0 ? 1 : 0;
    // The body of a rule that never applies is compiled for its reports and
    // its code discarded. After a compile error no code is kept anyway, but
    // the body is still compiled normally, so that its own errors are found.
    bool discard = !applies && VHcfe_ProgramIsClean();
    bodyFrame.word[VHcgn_frameEmissionMode] = discard ? VHcgn_emitDiscard : VHcgn_emitKeep;
    VHcgn_codeGenContext bodyContext{&bodyFrame, &bodyInfo};
    VHcgn_CompileActionBlock(b, a, 0, &bodyContext);
    VHcgn_FlushCodeSegment(VHcgn_actionSegment, applies ? 1 : 0);
    VHcfe_CloseNameLevel();
    // The target is the exit segment's current length, which is where the scope exit code is about
    // to be emitted. Patching after that code would send these jumps past it.
    VHcgn_PatchJumpChain(bodyInfo.word[VHcgn_infoDeferredChain],
                         VHcgn_GetCodePosition(VHcgn_exitSegment), VHcgn_exitSegment);
    VHcgn_PatchChainToSegmentEnd(bodyInfo.word[VHcgn_infoMainChain]);
    uint32_t size1 = patternInfo.word[VHcgn_infoRunningSize1] +
                     guardInfo.word[VHcgn_infoRunningSize1] + bodyInfo.word[VHcgn_infoRunningSize1];
    uint32_t size2 = patternInfo.word[VHcgn_infoRunningSize2] +
                     guardInfo.word[VHcgn_infoRunningSize2] + bodyInfo.word[VHcgn_infoRunningSize2];
    if (VHcfe_ProgramIsClean()) {
        VHcgn_PatchInstructionOperands(VHop_PushFrame, v, size1, size2,
                                       VHcgn_GetCodePosition(VHcgn_exitSegment));
        // The third operand, at v + 3, holds an offset inside the exit segment and must be
        // corrected once that segment's final place is known. For example, offset 12 with the
        // segment appended at 620 becomes 632.
        VHcgn_AddRelocation(v + 3);
    }
    VHcgn_EmitScopeExitCode();
    VHcgn_EmitOpcode(VHop_PopFrame, VHcgn_exitSegment);
    VHcgn_EmitOpcode(VHop_LeaveBody, VHcgn_exitSegment);
    VHcfe_ClearScopeFrameMarks();
    VHcfe_LeaveScopeFrame(nullptr);

    bool bodyCaptures = captures || bodyInfo.word[VHcgn_infoCapacity1] != 0;
    if (VHcfe_ProgramIsClean()) {
        // End of the normal path through the body in the main code; here captures made by the body
        // count as well. The exit segment is placed only after these instructions.
        if (bodyCaptures) VHcgn_EmitOpcode(VHop_ClearAllCaptures, M);
        VHcgn_EmitOpcode(VHop_PopFrame, M);
        VHcgn_EmitOpcode(VHop_EndRuleBody, M);
        if (applies) {
            VHcgn_PlaceExitSegment(1);
        } else {
            // The word at v + 3 is in the main code even though the exit segment is dropped, so
            // the relocation still runs before the flush.
            VHcgn_RelocateSegmentWords(VHcgn_GetMainCodePosition(), 1);
            VHcgn_FlushCodeSegment(VHcgn_exitSegment, 0);
        }
    } else {
        VHcgn_RelocateSegmentWords(VHcgn_GetMainCodePosition(), 1);
        VHcgn_FlushCodeSegment(VHcgn_exitSegment, 0);
    }

    VHcex_PopPatternVariableScope(scopeKind);
    // Guard and body share the slots above the pattern's, so the larger of the two is added, not
    // their sum: pattern 2, guard 1 and body 3 give 5.
    uint32_t slots =
        Maximum(guardInfo.word[VHcgn_infoCapacity1], bodyInfo.word[VHcgn_infoCapacity1]) +
        patternSlots;
    // One more than the deepest part. A pattern whose code reached depth 3 was stored as 4 and
    // gives 5 here if guard and body are shallower.
    uint32_t depth = Maximum(Maximum(patternInfo.word[VHcgn_infoDepthMaximum],
                                     guardInfo.word[VHcgn_infoDepthMaximum]),
                             bodyInfo.word[VHcgn_infoDepthMaximum]) +
                     1;
    VHcfe_RaiseMatchSlotMaxima(slots, depth);
    VHcgn_RaiseFrameMaximum(size1 + size2);
    VHcfe_CloseNameLevel();
    VHcgn_SetCurrentRuleKeyword(0);
}
