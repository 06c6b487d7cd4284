// Block actions (see blocks.h).
#include "compiler/codegen/blocks.h"

#include "compiler/codegen/markup_actions.h"

#include "compiler/codegen/action_list.h"
#include "compiler/codegen/code_buffers.h"
#include "compiler/codegen/code_locations.h"
#include "compiler/codegen/codegen_support.h"
#include "compiler/codegen/conditions.h"
#include "compiler/codegen/emit.h"
#include "compiler/codegen/referent_operands.h"
#include "compiler/expressions/markup_operands.h"
#include "compiler/codegen/scan_blocks.h"
#include "compiler/codegen/select.h"
#include "compiler/codegen/shelf_values.h"
#include "compiler/codegen/values.h"
#include "compiler/expressions/constant_values.h"
#include "compiler/expressions/numeric_operands.h"
#include "compiler/expressions/shelf_items.h"
#include "compiler/expressions/tests.h"
#include "compiler/frontend/catch_declarations.h"
#include "compiler/frontend/keywords.h"
#include "compiler/frontend/name_levels.h"
#include "compiler/frontend/parser.h"
#include "compiler/frontend/scope_stack.h"
#include "compiler/frontend/shelf_arguments.h"
#include "compiler/frontend/shelf_binding.h"
#include "compiler/frontend/shelf_declarations.h"
#include "compiler/frontend/support.h"
#include "compiler/frontend/symbol_table.h"
#include "compiler/frontend/tokens.h"

#include <initializer_list>
#include <vector>

namespace {

// Compiles the block and loop actions (DO with its branches, the REPEAT forms and EXIT) into main
// code in one pass, joining forward jumps into chains that are patched once their target is
// reached. A body is compiled with an action info of its own, which is adjusted for branches or
// loops and then merged into the enclosing one. Loop compilers call VHcgn_EnterLoopBody just
// before the body and VHcgn_LeaveLoopBody just after it. In between, EXIT actions add sites to the
// innermost record of the shared loop stack, and leaving turns them into code behind the body. An
// exit that must unwind through a protected block sets a shared flag, which makes
// VHcgn_CompileRepeat wrap the loop in a catch frame.
constexpr int32_t M = VHcgn_mainCode;

// The jump's target is still unknown: its slot joins the chain, and a later PatchHere on that
// chain resolves it with the others.
void JumpInto(VHcgn_jumpChain* chain) {
    VHcgn_jumpChain slot = 0;
    VHcgn_EmitOpcodeWithJumpSlot(VHop_Jump, &slot, M);
    *chain = VHcgn_JoinJumpChains(*chain, slot, M);
}

// Zero is the empty chain, so callers may pass a chain that no jump ever joined. The target is the
// current end of the main code, so the call has to come right before the code to be reached is
// emitted.
void PatchHere(VHcgn_jumpChain chain) {
    if (chain != 0) VHcgn_PatchJumpChain(chain, VHcgn_GetMainCodePosition(), M);
}

// Runs a block compiler with the frame's code going to the main code.
template <typename F>
void InMainCode(VHcgn_codeGenContext* context, F body) {
    VHcgn_compileFrame* frame = context->frame;
    // The frame's own segment is remembered and put back after the body, so the caller goes on
    // emitting where it did before.
    int32_t segment = VHcgn_FrameSegment(frame);
    bool keep = VHcfe_ProgramIsClean() && frame->word[VHcgn_frameEmissionMode] != VHcgn_emitDiscard;
    // The pending action segment is flushed before the body emits anything, so that earlier
    // actions come before the block in the main code. The flag is 0 when the frame is in discard
    // mode or the program is no longer clean.
    VHcgn_FlushCodeSegment(VHcgn_actionSegment, keep ? 1 : 0);
    VHcgn_SetFrameSegment(frame, M);
    body();
    VHcgn_SetFrameSegment(frame, segment);
}

// An EXIT of a loop body: a jump out of line to code that ends what the
// body opened and leaves the loop. Through a block with CATCH or ALWAYS
// parts it throws the loop's exit catch instead, so that the unwinding runs
// those parts and ends the scopes.
struct ExitSite {
    // Position of the jump's slot in the main code. It stays unpatched until the loop is left, so
    // removing code in front of it requires VHcgn_ShiftLoopExits.
    VHcgn_jumpChain jump;
    std::vector<uint32_t> ending;  // the instructions that end the scopes
    // When set, the words in ending are ignored and a throw is emitted in their place.
    bool throughFrame;
};

// The loops being compiled, innermost last.
struct LoopRecord {
    // Item totals when the body began, indexed by stack kind from 1 to VHcfe_skMasking; element 0
    // is not used. EXIT ends what lies above these depths.
    uint32_t depths[VHcfe_skMasking + 1];
    std::vector<ExitSite> exits;
};
std::vector<LoopRecord> loops;

// Set when the loop just left has an EXIT that throws its exit catch.
bool loopNeedsExitFrame = false;

// The catch that EXIT throws to leave a loop through protected blocks.
constexpr uint32_t kLoopExitCatch = 4;

}  // namespace

// Call this before the body's scope is opened, so that an EXIT also ends that scope's locals and
// saves. Whatever the loop itself pushed earlier counts as outside the body and is left for the
// loop's own ending code. Every call needs a matching VHcgn_LeaveLoopBody.
void VHcgn_EnterLoopBody() {
    LoopRecord r{};
    for (uint32_t k = 1; k <= VHcfe_skMasking; ++k) r.depths[k] = VHcfe_TotalKindItems(k);
    loops.push_back(std::move(r));
}

// Emits the code of the recorded exits behind the body and returns the chain of jumps that the
// caller must patch to the point after the loop. The chain is 0 when there were no exits or when
// they all throw.
VHcgn_jumpChain VHcgn_LeaveLoopBody() {
    LoopRecord loop = std::move(loops.back());
    loops.pop_back();
    // Cleared on every leave, also when there are no exits, so the flag describes the loop just
    // left and not one nested in it.
    loopNeedsExitFrame = false;
    VHcgn_jumpChain leave = 0;
    if (loop.exits.empty()) return leave;
    VHcgn_jumpChain over = 0;
    // The normal end of the body must not run into the exit code, so it jumps over it.
    VHcgn_EmitOpcodeWithJumpSlot(VHop_Jump, &over, M);
    for (const ExitSite& site : loop.exits) {
        PatchHere(site.jump);
        if (site.throughFrame) {
            // A throwing site does not join the leave chain: control reaches the end of the loop
            // through the clause added by CompileLoopExitFrame.
            VHcgn_EmitOpcode5(VHop_Throw, kLoopExitCatch, 0, 0, 0, 0, M);
            loopNeedsExitFrame = true;
            continue;
        }
        // The words are complete instructions, opcodes with their operands, prepared by
        // EmitExitJump while the depths at the EXIT were still known.
        for (uint32_t word : site.ending) VHcgn_EmitWord(word, M);
        JumpInto(&leave);
    }
    PatchHere(over);
    return leave;
}

// The count is also the index that the next EXIT will get. Taken before some code is compiled, it
// can serve as the first argument of VHcgn_MarkExitsThroughFrame to select the exits added since.
uint32_t VHcgn_InnermostLoopExits() {
    return loops.empty() ? 0 : static_cast<uint32_t>(loops.back().exits.size());
}

// Turns the innermost loop's exits from index first onwards into throwing ones. With first 2 and
// five recorded exits, those at 2, 3 and 4 change. Outside a loop it does nothing.
void VHcgn_MarkExitsThroughFrame(uint32_t first) {
    if (loops.empty()) return;
    std::vector<ExitSite>& exits = loops.back().exits;
    for (size_t i = first; i < exits.size(); ++i) exits[i].throughFrame = true;
}

// Keeps recorded slots correct when words are taken out of the main code. With 2 words removed at
// position 100, a slot at 140 becomes 138 and one at 90 stays. Enclosing loops are adjusted too,
// as their exits are also still unpatched.
void VHcgn_ShiftLoopExits(uint32_t position, uint32_t removed) {
    for (LoopRecord& loop : loops)
        for (ExitSite& site : loop.exits)
            if (site.jump >= position) site.jump -= removed;
}

namespace {

// The loop's exit catch: an EXIT that throws it ends up after the loop.
void CompileLoopExitFrame(uint32_t second, uint32_t first, const VHcgn_blockBase& base,
                          VHcgn_codeGenContext* context) {
    // The catch frame asks for clauses until it is told there are no more, so this makes the
    // second request answer false.
    bool added = false;
    VHcgn_CompileCatchFrame(second, first, base, context, [&](uint32_t set) {
        if (added) return false;
        added = true;
        // The clause does nothing: the frame's unwinding has ended the scopes.
        if (!VHcfe_AddCatchBlock(set, kLoopExitCatch, VHcgn_GetMainCodePosition()))
            VHcgn_InternalError(VHcgn_modEmission, __LINE__);
        return true;
    });
    VHcgn_EndProtectedFrame(context->info, true);
}

}  // namespace

// A block is a scope of its own: the LOCAL and SAVE declarations that head it
// end with it, so a loop body declares its locals afresh on every pass and two
// blocks of one rule may declare the same names.
void VHcgn_CompileScopedBlock(uint32_t, VHcgn_codeGenContext* context) {
    // Opens the name level and the scope frame first, then compiles the body between two reserved
    // placeholders and closes everything through VHcfe_CloseLocalScope. The first parameter is not
    // used.
    VHcfe_OpenNameLevel();
    VHcfe_EnterScopeFrame();
    // Both words must be reserved before the body is emitted, since they have to stand in front of
    // it. They are handed on in reverse order, the second one first.
    uint32_t p1 = VHcgn_EmitPlaceholder(M);
    uint32_t p2 = VHcgn_EmitPlaceholder(M);
    VHcgn_actionInfo body{};
    VHcgn_ResetActionInfo(&body);
    body.word[VHcgn_infoUseMask] = context->info->word[VHcgn_infoUseMask];
    VHcgn_codeGenContext nested{context->frame, &body};
    VHcgn_CompileActionBlock(p2, p1, 0, &nested);
    // The code that closes the scope belongs behind the body in the main code, whichever segment
    // the body left selected.
    VHcgn_SetFrameSegment(context->frame, M);
    VHcgn_MergeActionInfoWithChains(context->info, &body);
    // The mask is replaced by the body's own, which started from the enclosing one: the body runs
    // unconditionally, so its final state is the state after the block.
    context->info->word[VHcgn_infoUseMask] = body.word[VHcgn_infoUseMask];
    // Ends the block's locals and restores its saves, and closes its name level.
    VHcfe_CloseLocalScope(context);
}

// Two chains drive the branches: pendingFalse holds the false jumps of the latest condition and
// lands at the next branch, while end collects the jumps out of finished bodies. For WHEN a, ELSE
// WHEN b, ELSE, a false a lands at the test of b, a false b lands at the ELSE body, and the first
// two bodies jump to the code after DONE.
void VHcgn_CompileDoWhen(VHcgn_codeGenContext* context) {
    VHcgn_compileFrame frame;
    // The frame is copied because the emission mode changes from branch to branch, and the
    // caller's frame must not see that.
    VHcgn_CopyCompileFrame(&frame, context->frame, VHcgn_flagDoBody);
    bool live = frame.word[VHcgn_frameEmissionMode] == VHcgn_emitKeep;
    uint32_t outerMode = frame.word[VHcgn_frameEmissionMode];
    VHcgn_jumpChain end = 0, pendingFalse = 0;
    bool first = true, lastLeaves = false, hasElse = false;
    // These tallies cover the bodies compiled so far. The two that start true are cleared by the
    // first body that breaks them, and they count only if there is an ELSE, because otherwise
    // possibly no body runs.
    bool allLeave = true, someLeave = false, allCounted = true;
    uint32_t sizes[2] = {0, 0};
    // Starts with all bits set, so that ANDing in each body's mask leaves the bits common to all
    // of them.
    uint32_t commonMask = ~0u;
    uint32_t* w = context->info->word;

    auto compileBody = [&](uint32_t mode) {
        frame.word[VHcgn_frameEmissionMode] = mode;
        VHcgn_actionInfo body{};
        VHcgn_ResetActionInfo(&body);
        body.word[VHcgn_infoUseMask] = w[VHcgn_infoUseMask];
        VHcgn_codeGenContext bodyContext{&frame, &body};
        VHcgn_CompileScopedBlock(1, &bodyContext);
        lastLeaves = body.word[VHcgn_infoLeavesAlways] != 0;
        if (!lastLeaves) allLeave = false;
        if (body.word[VHcgn_infoLeavesAlways] || body.word[VHcgn_infoLeavesSometimes])
            someLeave = true;
        if (!body.word[VHcgn_infoPendingCount] && !body.word[VHcgn_infoContentCount])
            allCounted = false;
        commonMask &= body.word[VHcgn_infoUseMask];
        VHcgn_SettlePendingCount(&body);
        // One branch at most runs, so the DO needs the largest size of any branch and not the sum:
        // bodies of 3 and 5 give 5. The maxima are added once after the last branch, which is why
        // the body's own sizes are zeroed before the merge.
        if (body.word[VHcgn_infoRunningSize1] > sizes[0])
            sizes[0] = body.word[VHcgn_infoRunningSize1];
        if (body.word[VHcgn_infoRunningSize2] > sizes[1])
            sizes[1] = body.word[VHcgn_infoRunningSize2];
        body.word[VHcgn_infoRunningSize1] = body.word[VHcgn_infoRunningSize2] = 0;
        // One branch that leaves does not mean that the DO leaves, so the flags are kept out of
        // the merge and the tallies decide at the end.
        body.word[VHcgn_infoLeavesAlways] = body.word[VHcgn_infoLeavesSometimes] =
            body.word[VHcgn_infoUnreachable] = 0;
        VHcgn_MergeActionInfoWithChains(context->info, &body);
    };

    for (;;) {
        bool unless = VHcfe_TestKeyword(VHcfe_kwUNLESS, VHcfe_lookupQuiet) != 0;
        uint32_t keyword = unless ? VHcfe_kwUNLESS : VHcfe_kwWHEN;
        VHcfe_AcceptToken();
        if (!first) {
            // A body that always leaves never reaches its end and needs no jump over the later
            // branches.
            if (!lastLeaves) JumpInto(&end);
            PatchHere(pendingFalse);
            pendingFalse = 0;
        }
        first = false;
        VHcgn_actionInfo condition{};
        VHcgn_ResetActionInfo(&condition);
        VHcgn_codeGenContext conditionContext{&frame, &condition};
        // After a condition decided as true, later conditions are still parsed so that the source
        // is consumed, but in discard mode. The mode is set again here because the previous body
        // may have changed it.
        frame.word[VHcgn_frameEmissionMode] = live ? outerMode : VHcgn_emitDiscard;
        VHcptt_expressionNode* test = VHcex_ParseGuardTest(&conditionContext, keyword);
        int value = 0;
        VHcgn_jumpChain t = 0, f = 0;
        int decided = VHcgn_CompileGuardTest(test, &conditionContext, &value, &t, &f);
        VHcgn_SettlePendingCount(&condition);
        VHcgn_MergeActionInfoWithChains(context->info, &condition);
        uint32_t mode = live ? outerMode : VHcgn_emitDiscard;
        // A nonzero result means the outcome is known at compile time and stands in value;
        // otherwise the test has filled the chains t and f.
        if (decided) {
            // A decided-false branch is jumped over; after a decided-true
            // one, the later branches are never reached.
            if (!value) {
                JumpInto(&pendingFalse);
                mode = VHcgn_emitDiscard;
            }
            compileBody(mode);
            // From here on, later conditions and bodies, the ELSE body included, are compiled in
            // discard mode.
            if (value) live = false;
        } else {
            // The true jumps land at the body. The false ones stay open until the next branch or
            // the end of the DO is reached.
            PatchHere(t);
            pendingFalse = f;
            compileBody(mode);
        }
        if (VHcfe_TestKeyword(VHcfe_kwELSE, VHcfe_lookupQuiet)) {
            VHcfe_AcceptToken();
            if (VHcfe_TestKeyword(VHcfe_kwWHEN, VHcfe_lookupQuiet) ||
                VHcfe_TestKeyword(VHcfe_kwUNLESS, VHcfe_lookupQuiet))
                continue;
            hasElse = true;
            if (!lastLeaves) JumpInto(&end);
            PatchHere(pendingFalse);
            pendingFalse = 0;
            compileBody(live ? outerMode : VHcgn_emitDiscard);
            break;
        }
        if (VHcfe_TestKeyword(VHcfe_kwWHEN, VHcfe_lookupQuiet) ||
            VHcfe_TestKeyword(VHcfe_kwUNLESS, VHcfe_lookupQuiet)) {
            // After the report, compilation goes on as if the ELSE were there, so the remaining
            // branches are still parsed.
            VHcfe_ReportExpecting("an 'ELSE' before the next condition in a 'DO' action");
            continue;
        }
        break;
    }
    if (!VHcfe_TestKeyword(VHcfe_kwDONE, VHcfe_lookupQuiet)) {
        VHcfe_ReportExpecting("'DONE' or 'ELSE'");
    } else {
        VHcfe_AcceptToken();
    }
    // Both chains end here: finished bodies come from end, and without an ELSE a false last
    // condition comes from pendingFalse. After an ELSE the latter is already 0.
    PatchHere(end);
    PatchHere(pendingFalse);
    w[VHcgn_infoLeavesAlways] = w[VHcgn_infoLeavesSometimes] = 0;
    // The DO always leaves only if an ELSE guarantees that some body runs and every body leaves.
    VHcgn_SetBlockFlow(context->info, hasElse && allLeave, someLeave);
    // Only when one of the bodies is sure to run, and each of them counted something, can the DO
    // as a whole be recorded as one pending count.
    if (hasElse && allCounted) {
        w[VHcgn_infoContentCount] = 0;
        w[VHcgn_infoPendingCount] = 1;
    }
    w[VHcgn_infoRunningSize1] += sizes[0];
    w[VHcgn_infoRunningSize2] += sizes[1];
    // A bit holds after the DO only if each branch sets it. Masks 0110 and 0011 contribute 0010;
    // without an ELSE nothing is added.
    if (hasElse) w[VHcgn_infoUseMask] |= commonMask;
}

// Chooses the form of DO by the token that follows it; anything unrecognized is taken as the first
// action of a plain block.
void* VHcgn_CompileDo(VHcgn_codeGenContext* context) {
    InMainCode(context, [&] {
        if (VHcfe_TestKeyword(VHcfe_kwSELECT, VHcfe_lookupQuiet)) {
            VHcfe_AcceptToken();
            VHcgn_CompileSelectAction(context);
        } else if (VHcfe_TestKeyword(VHcfe_kwSCAN, VHcfe_lookupQuiet)) {
            VHcfe_AcceptToken();
            VHcgn_CompileDoScan(context);
        } else if (VHcfe_TestKeyword(VHcfe_kwSKIP, VHcfe_lookupQuiet)) {
            VHcfe_AcceptToken();
            VHcgn_CompileDoSkip(context);
        } else if (VHcfe_TestKeyword(VHcfe_kwSGML_PARSE, VHcfe_lookupQuiet) ||
                   VHcfe_TestKeyword(VHcfe_kwXML_PARSE, VHcfe_lookupQuiet)) {
            // The keyword is read before the token is accepted, as accepting moves on to the next
            // one.
            uint32_t keyword = VHcfe_CurrentKeyword();
            VHcfe_AcceptToken();
            VHcgn_CompileDoMarkupParse(
                keyword == VHcfe_kwXML_PARSE ? VHcgn_parseXml : VHcgn_parseSgml, keyword, context);
            context->info->word[VHcgn_infoNeedsExitChain] = 1;
        } else if (VHcfe_TestKeyword(VHcfe_kwWHEN, VHcfe_lookupQuiet) ||
                   VHcfe_TestKeyword(VHcfe_kwUNLESS, VHcfe_lookupQuiet)) {
            // The condition keyword is not accepted here, because VHcgn_CompileDoWhen reads it at
            // the top of its branch loop.
            VHcgn_CompileDoWhen(context);
        } else {
            uint32_t flags = context->frame->word[VHcgn_frameFlags];
            // A plain block works on the caller's own frame rather than a copy, so its flags are
            // saved above and restored after the body.
            context->frame->word[VHcgn_frameFlags] |= VHcgn_flagDoBody;
            VHcgn_CompileScopedBlock(1, context);
            context->frame->word[VHcgn_frameFlags] = flags;
            VHcfe_ExpectKeyword(VHcfe_kwDONE);
        }
    });
    return nullptr;
}

void* VHcgn_CompileRepeat(VHcgn_codeGenContext* context) {
    InMainCode(context, [&] {
        // Room for the exit frame, which the loop needs only when an EXIT
        // leaves it through a block with CATCH or ALWAYS parts.
        uint32_t p1 = VHcgn_EmitPlaceholder(M);
        uint32_t p2 = VHcgn_EmitPlaceholder(M);
        VHcgn_blockBase base;
        // Recorded before the loop pushes counters or references, so that the catch frame unwinds
        // to the state in front of the whole loop.
        VHcgn_RecordBlockBase(&base);
        if (VHcfe_TestKeyword(VHcfe_kwOVER, VHcfe_lookupQuiet)) {
            VHcfe_AcceptToken();
            VHcgn_CompileRepeatOver(context);
        } else if (VHcfe_TestKeyword(VHcfe_kwSCAN, VHcfe_lookupQuiet)) {
            VHcfe_AcceptToken();
            VHcgn_CompileRepeatScan(context);
        } else {
            VHcgn_CompileRepeatAgain(context);
        }
        // The loop compiled above has just set or cleared the flag in VHcgn_LeaveLoopBody. It is
        // reset before the frame is built so that an enclosing loop does not take it for its own.
        if (loopNeedsExitFrame) {
            loopNeedsExitFrame = false;
            CompileLoopExitFrame(p2, p1, base, context);
        }
    });
    return nullptr;
}

// A counted loop keeps five counters, from the bottom: start, limit, step, then working copies of
// the limit and the counter. The counter is therefore on top, with the limit at depth 1 and the
// step at depth 2. The limit is tested ahead of the body, so FROM 5 TO 3 makes no pass at all.
void VHcgn_CompileRepeatAgain(VHcgn_codeGenContext* context) {
    uint32_t* w = context->info->word;
    bool scoped = false, counted = false, haveFor = false, haveFrom = false, haveTo = false,
         haveBy = false;
    VHcptt_expressionNode *from = nullptr, *to = nullptr, *by = nullptr;
    VHcfe_symbolEntry* name = nullptr;
    if (VHcfe_TestKeyword(VHcfe_kwFOR, VHcfe_lookupQuiet) ||
        VHcfe_TestKeyword(VHcfe_kwFROM, VHcfe_lookupQuiet) ||
        VHcfe_TestKeyword(VHcfe_kwTO, VHcfe_lookupQuiet) ||
        VHcfe_TestKeyword(VHcfe_kwBY, VHcfe_lookupQuiet)) {
        // The name level is opened before the counter is defined, so the counter's name ends with
        // the loop.
        VHcfe_OpenNameLevel();
        scoped = true;
    }
    if (VHcfe_TestKeyword(VHcfe_kwFOR, VHcfe_lookupQuiet)) {
        VHcfe_AcceptToken();
        haveFor = true;
        VHcfe_ExpectKeyword(VHcfe_kwINTEGER);
        if (VHcfe_TokenKindIs(VHcfe_tokName)) {
            VHcfe_FoldInPlace(VHcfe_token.text, VHcfe_token.length);
            name = VHcfe_InternSymbol(VHcfe_token.text, VHcfe_token.length);
            VHcfe_AcceptToken();
        } else {
            VHcfe_ReportExpecting("a counter name");
        }
    }
    auto clause = [&](uint32_t keyword, bool* have, VHcptt_expressionNode** tree) {
        if (!VHcfe_TestKeyword(keyword, VHcfe_lookupQuiet)) return;
        VHcfe_AcceptToken();
        *have = true;
        *tree = VHcex_ParseNumericExpression(context);
    };
    clause(VHcfe_kwFROM, &haveFrom, &from);
    clause(VHcfe_kwTO, &haveTo, &to);
    clause(VHcfe_kwBY, &haveBy, &by);
    // FOR without TO counts with no limit test; such a loop ends only by leaving its body.
    counted = haveFor || haveTo;
    int32_t step = 1;
    // Without BY the step is the constant 1. If BY is not constant, step keeps that default and
    // must not be used to choose code.
    bool constantStep = !haveBy || VHcex_ConstantNumberOf(by, &step);

    if (counted) {
        VHcptt_expressionNode* one = VHcfe_MakeNumericLiteralNode(1);
        VHcptt_expressionNode* zero = VHcfe_MakeNumericLiteralNode(0);
        // The pushing order start, limit, step fixes the depths used by the picks below. Missing
        // parts are filled with 1, 0 and 1 so that the layout stays the same.
        VHcgn_GenerateExpressionValue(haveFrom ? from : one, VHcgn_asCounter, context);
        VHcgn_GenerateExpressionValue(haveTo ? to : zero, VHcgn_asCounter, context);
        VHcgn_GenerateExpressionValue(haveBy ? by : one, VHcgn_asCounter, context);
        // Depth 0 is the top. Over start, limit, step, depth 1 copies the limit; after that push
        // the start is at depth 3 and is copied as the running counter.
        VHcgn_EmitOpcode1(VHop_PickCounter, 1, M);
        VHcfe_PushCounterStackItem();
        VHcgn_EmitOpcode1(VHop_PickCounter, 3, M);
        if (name) {
            VHcfe_DefineCounterStackName(name, VHcex_typeCounter);
            w[VHcgn_infoRunningSize1] += 1;
        } else {
            // Without a name the counter must still be recorded, or the compile-time depth would
            // be one less than the run-time stack.
            VHcfe_PushCounterStackItem();
        }
    }
    uint32_t loop = VHcgn_GetMainCodePosition();
    VHcgn_jumpChain exit = 0;
    if (haveTo) {
        VHcgn_jumpChain next = 0;
        if (!haveBy) {
            // The Keep branches leave the limit and counter on the stack for the body and the
            // step. The loop ends when the limit is less than the counter: with limit 10, the pass
            // for 10 still runs and 11 exits.
            VHcgn_EmitBranch0(VHop_BranchIfLessKeep, &exit, &next, M);
        } else if (constantStep) {
            VHcgn_EmitBranch0(step < 0 ? VHop_BranchIfGreaterKeep : VHop_BranchIfLessKeep, &exit,
                              &next, M);
        } else {
            // The loop ends once (counter - limit) * step > 0.
            VHcgn_EmitOpcode(VHop_DupCounter, M);
            // The duplicate of the counter is on top, the counter at depth 1 and the limit at
            // depth 2. Once subtracted, the difference is on top and the step at depth 3. Counter
            // 11, limit 10 and step 3 give 3, which is above 0, so the loop ends; step -3 gives -3
            // and it goes on.
            VHcgn_EmitOpcode1(VHop_PickCounter, 2, M);
            VHcgn_EmitOpcode(VHop_Subtract, M);
            VHcgn_EmitOpcode1(VHop_PickCounter, 3, M);
            VHcgn_EmitOpcode(VHop_Multiply, M);
            VHcgn_EmitPushConstant(0, M);
            VHcgn_EmitBranch0(VHop_BranchIfGreater, &exit, &next, M);
        }
        PatchHere(next);
    }

    VHcgn_compileFrame frame;
    // The repeat flag in the copied frame is what makes an EXIT in the body acceptable to
    // VHcgn_CompileExitAction.
    VHcgn_CopyCompileFrame(&frame, context->frame, VHcgn_flagRepeat);
    VHcgn_actionInfo body{};
    VHcgn_ResetActionInfo(&body);
    body.word[VHcgn_infoUseMask] = w[VHcgn_infoUseMask];
    VHcgn_codeGenContext bodyContext{&frame, &body};
    // Called after the five counters are pushed, so an EXIT does not pop them; they are popped at
    // the common end, which the limit test reaches too.
    VHcgn_EnterLoopBody();
    VHcgn_CompileScopedBlock(4, &bodyContext);
    exit = VHcgn_JoinJumpChains(exit, VHcgn_LeaveLoopBody(), M);
    VHcgn_SettlePendingCount(&body);
    // The code after the loop can be reached by an EXIT or the limit test even if the body always
    // leaves, so neither flag may pass to the enclosing list.
    body.word[VHcgn_infoLeavesAlways] = body.word[VHcgn_infoUnreachable] = 0;
    VHcgn_MergeActionInfoWithChains(context->info, &body);
    VHcfe_ExpectKeyword(VHcfe_kwAGAIN);

    if (counted) {
        // Steps of 1, 2, -1 and -2 become one or two increments or decrements. Any other step,
        // such as 3, is picked from depth 2 and added to the counter on top.
        if (!haveBy || (constantStep && (step == 1 || step == 2))) {
            VHcgn_EmitOpcode(VHop_Increment, M);
            if (haveBy && step == 2) VHcgn_EmitOpcode(VHop_Increment, M);
        } else if (constantStep && (step == -1 || step == -2)) {
            VHcgn_EmitOpcode(VHop_Decrement, M);
            if (step == -2) VHcgn_EmitOpcode(VHop_Decrement, M);
        } else {
            VHcgn_EmitOpcode1(VHop_PickCounter, 2, M);
            VHcgn_EmitOpcode(VHop_Add, M);
        }
    }
    VHcgn_EmitOpcodeWithTarget(VHop_Jump, loop, M);
    PatchHere(exit);
    if (counted) {
        // The chain has to land in front of these pops: the two remove the five counters together,
        // and the compile-time depth drops by the same five.
        VHcgn_EmitOpcode1(VHop_PopCounters, 3, M);
        VHcgn_EmitOpcode1(VHop_PopCounters, 2, M);
        VHcfe_PopCounterStackItems(5);
    }
    if (scoped) VHcfe_CloseNameLevel();
    w[VHcgn_infoLeavesAlways] = 0;
    w[VHcgn_infoUnreachable] = 0;
}

// REPEAT OVER --------------------------------------------------------------

namespace {

struct OverObject {
    // Null for a markup object and for repeated referents; markup tells these two apart.
    VHcfe_symbolEntry* entry;
    uint32_t type;
    int32_t size;  // the fixed size, or -1 for a shelf whose size varies
    int32_t markup = -1;  // a markup object: its index among the markup objects
};

// Objects refer to their entries by index, not by pointer, because adding an entry can move the
// others in memory.
std::vector<VHcgn_markupOverObject> markupObjects;

bool AtAmpersand() {
    return (VHcfe_token.kind & (VHcfe_tokOperator | VHcfe_tokOperatorLed)) &&
           VHcfe_token.length == 1 && VHcfe_token.text[0] == '&';
}

void ReportRepeatOver(const char* detail) {
    VHcfe_ReportError(VHerr_invalidRepeatOver, detail, "");
}

const char* SelectorName(const VHcptt_expressionNode* selector) {
    switch (selector->kind) {
    case 133: return "KEY";
    case 135: return "LASTMOST";
    default: return "ITEM";
    }
}

// One object of the header; false when nothing was added.
bool ParseOverObject(VHcgn_codeGenContext* context, std::vector<OverObject>* objects,
                     bool* fixedSeen, int32_t* fixedSize, bool* single) {
    bool reversed = false;
    if (VHcfe_TestKeyword(VHcfe_kwREVERSED, VHcfe_lookupQuiet)) {
        VHcfe_AcceptToken();
        reversed = true;
    }
    VHcfe_keywordEntry* e = VHcfe_LookUpTokenKeyword(VHcfe_lookupQuiet, nullptr);
    // Zero stands for a token that is no keyword and leads to the shelf case after the switch.
    uint32_t keyword = e ? e->number : 0;
    switch (keyword) {
    case VHcfe_kwREFERENTS:
        // The referents of the innermost nested-referents scope; the body
        // names the current one THIS REFERENT.
        if (reversed)
            ReportRepeatOver("Only CURRENT ELEMENTS can be repeated over in REVERSED mode.");
        VHcfe_AcceptToken();
        objects->push_back({nullptr, 0, -1});
        return true;
    case VHcfe_kwCURRENT:
    case VHcfe_kwATTRIBUTES:
    case VHcfe_kwSPECIFIED:
    case VHcfe_kwDATA_ATTRIBUTES:
    case VHcfe_kwNON_IMPLIED:
    case VHcfe_kwATTRIBUTE:
    case VHcfe_kwDATA_ATTRIBUTE: {
        if (reversed && keyword != VHcfe_kwCURRENT)
            ReportRepeatOver("Only CURRENT ELEMENTS can be repeated over in REVERSED mode.");
        VHcgn_markupOverObject object;
        if (!VHcgn_ParseRepeatOverMarkupObject(reversed, &object, context)) return false;
        markupObjects.push_back(object);
        // The size of -1 has the number of items counted at run time and compared with the other
        // objects.
        objects->push_back({nullptr, 0, -1, static_cast<int32_t>(markupObjects.size() - 1)});
        return true;
    }
    default: break;
    }
    // Parsing goes on after this report, so the object is still consumed and checked.
    if (reversed) ReportRepeatOver("Only CURRENT ELEMENTS can be repeated over in REVERSED mode.");
    VHcfe_symbolEntry* entry = nullptr;
    uint32_t type = 0;
    VHcptt_expressionNode* selector = nullptr;
    if (!(VHcfe_token.kind & VHcfe_tokName) ||
        !VHcex_ParseShelfTarget(context, &entry, &type, &selector)) {
        if (!(VHcfe_token.kind & VHcfe_tokName)) VHcfe_ReportExpecting("a multi-valued object");
        return false;
    }
    if (selector != nullptr) {
        char* detail = VHcfe_DetailBuffer();
        VHcfe_Format(detail, VHcfe_detailSize, "%s selection is not allowed with the '%s' action.",
                     SelectorName(selector), "REPEAT OVER");
        VHcfe_ReportError(VHerr_indexingNotAllowed, detail, "");
    }
    VHcfe_MarkShelfUsed(entry, type);
    VHcfe_shelfInfo* info = VHcfe_GetShelfInfo(entry, type);
    VHcfe_definition* d = VHcfe_FindVisibleDefinition(entry, type, type);
    bool alias = d && (d->flags & VHcfe_defNameBound);
    // The size is known only for a declared, non-variable shelf. A name that is bound to another
    // shelf keeps -1 and is counted at run time.
    int32_t size = -1;
    if (info && !alias && !(info->attributes & VHcfe_saVariable) && info->size > 0)
        size = info->size;
    // A VALUE argument or a catch parameter is one value on a stack: a shelf
    // of one item.
    if (VHcfe_IsStackShelf(entry, type, type)) size = 1;
    if (size > 0) {
        // The first fixed size is the one later fixed shelves are compared with: after a shelf of
        // 3 items, one of 4 is reported and left out.
        if (*fixedSeen && size != *fixedSize) {
            ReportRepeatOver("Some of the fixed shelves have different sizes.");
            return false;
        }
        *fixedSeen = true;
        *fixedSize = size;
        // A shelf of one item is not stepped: its name keeps naming that item.
        if (size == 1) {
            *single = true;
            return false;
        }
    }
    objects->push_back({entry, type, size});
    return true;
}

// Emits code that leaves one object's item count on top of the counter stack. For shelves the
// compile-time depth is raised here, whether the count is a constant or is fetched at run time.
void EmitItemCount(const OverObject& o) {
    if (o.markup >= 0) {
        VHcgn_EmitRepeatOverMarkupCount(markupObjects[static_cast<size_t>(o.markup)], M);
        return;
    }
    if (o.entry == nullptr) {
        VHcgn_EmitRepeatedReferentsCount(M);
        return;
    }
    if (o.size > 0) {
        VHcgn_EmitPushConstant(static_cast<uint32_t>(o.size), M);
    } else {
        VHcgn_shelfOperand w = VHcgn_EncodeWholeShelfOperand(o.entry, o.type);
        VHcgn_EmitOpcode2(VHop_PushItemCount, w.operand, w.mode, M);
    }
    VHcfe_PushCounterStackItem();
}

}  // namespace

// The header's objects are bound as references, while the counter stack holds the item count with
// the iteration number above it. After each pass the two are compared, and unless they are equal
// the references step to the next items. Unequal counts raise a run-time error before the body is
// entered.
void VHcgn_CompileRepeatOver(VHcgn_codeGenContext* context) {
    uint32_t* w = context->info->word;
    const uint32_t line = VHcfe_token.line;
    VHcfe_OpenNameLevel();
    std::vector<OverObject> objects;
    bool fixedSeen = false, single = false;
    int32_t fixedSize = 0;
    for (;;) {
        // The result is not needed: an object that adds nothing, such as a shelf of one item or a
        // rejected one, must not stop the parsing of those after it.
        ParseOverObject(context, &objects, &fixedSeen, &fixedSize, &single);
        if (AtAmpersand() || VHcfe_TestKeyword(VHcfe_kwAND, VHcfe_lookupQuiet)) {
            VHcfe_NextToken();
            continue;
        }
        break;
    }
    // The number of references to bind, step and pop. One-item shelves are not among them, so it
    // can be smaller than the number of objects written.
    const uint32_t k = static_cast<uint32_t>(objects.size());
    bool allFixed = true;
    for (const OverObject& o : objects)
        if (o.size < 0) allFixed = false;

    // The count: every object's count, the later ones compared with the first.
    VHcgn_jumpChain mismatch = 0, zero = 0;
    if (k == 0) {
        // With nothing to step over, the count is 1 for a header with a one-item shelf, and 0 if
        // no usable object was found.
        VHcgn_EmitPushConstant(single ? 1 : 0, M);
        VHcfe_PushCounterStackItem();
    } else {
        EmitItemCount(objects[0]);
        for (uint32_t i = 1; i < k; ++i) {
            // Fixed sizes were already compared while parsing, so no run-time comparison is
            // needed.
            if (allFixed) break;
            // The comparison uses up both of its operands, so the first object's count is
            // duplicated to remain on the stack for the next object and as the loop's size.
            VHcgn_EmitOpcode1(VHop_PickCounter, 0, M);
            VHcfe_PushCounterStackItem();
            EmitItemCount(objects[i]);
            VHcgn_jumpChain equal = 0, unequal = 0;
            VHcgn_EmitBranch0(VHop_BranchIfEqual, &equal, &unequal, M);
            VHcfe_PopCounterStackItems(2);
            PatchHere(equal);
            mismatch = VHcgn_JoinJumpChains(mismatch, unequal, M);
        }
    }
    // A fixed size is above 0, and the other counts are compared with it, so the test for an empty
    // loop is needed only if no fixed shelf was seen.
    bool mayBeEmpty = !fixedSeen;
    if (mayBeEmpty) {
        VHcgn_jumpChain notZero = 0;
        VHcgn_EmitBranch1(VHop_BranchIfEqualConstant, 0, &zero, &notZero, M);
        PatchHere(notZero);
    }
    VHcfe_EnterRepeatOver();
    // Each object's name now stands for its first item.
    for (const OverObject& o : objects) {
        if (o.markup >= 0)
            VHcgn_EmitRepeatOverMarkupBinding(markupObjects[static_cast<size_t>(o.markup)], M);
        else if (o.entry == nullptr)
            VHcgn_EmitRepeatedReferentsBinding(M);
        else
            VHcgn_EmitShelfAliasBinding(o.entry, o.type, VHcex_NewFirstItemSelector(), 1, context);
        VHcgn_EmitOpcode1(VHop_MarkIterating, 0, M);
    }
    // The aliases become visible to the body (not to the header).
    VHcfe_LeaveRepeatOver();
    // #SIZE and #ITEM are the count and the iteration number, on the counter stack.
    VHcfe_PopCounterStackItems(1);
    // The count's unnamed compile-time entry was just dropped, as defining the name records the
    // same item again. Nothing changes on the run-time stack.
    VHcfe_DefineCounterStackName(VHcfe_FindPredefinedShelf(VHcfe_shelfCounter, 1),
                                 VHcfe_shelfCounter);
    // The first pass is number 1, so the number equals the count during the last pass.
    VHcgn_EmitPushConstant(1, M);
    VHcfe_DefineCounterStackName(VHcfe_FindPredefinedShelf(VHcfe_shelfCounter, 6),
                                 VHcfe_shelfCounter);

    uint32_t loop = VHcgn_GetMainCodePosition();
    VHcgn_compileFrame frame;
    VHcgn_CopyCompileFrame(&frame, context->frame, VHcgn_flagRepeatOver);
    VHcgn_actionInfo body{};
    VHcgn_ResetActionInfo(&body);
    body.word[VHcgn_infoUseMask] = w[VHcgn_infoUseMask];
    VHcgn_codeGenContext bodyContext{&frame, &body};
    // The count, the iteration number and the references are already in place, so an EXIT leaves
    // them to the shared ending code below.
    VHcgn_EnterLoopBody();
    VHcgn_CompileScopedBlock(8, &bodyContext);
    VHcgn_jumpChain exit = VHcgn_LeaveLoopBody();
    VHcgn_SettlePendingCount(&body);
    bool leavesAlways = body.word[VHcgn_infoLeavesAlways] != 0;
    body.word[VHcgn_infoLeavesAlways] = body.word[VHcgn_infoUnreachable] = 0;
    VHcgn_MergeActionInfoWithChains(context->info, &body);
    VHcfe_ExpectKeyword(VHcfe_kwAGAIN);

    if (!single) {
        VHcgn_jumpChain done = 0, next = 0;
        // Compares the iteration number with the count and keeps both. With 3 items, passes 1 and
        // 2 go on to the step and pass 3 takes the done jump.
        VHcgn_EmitBranch0(VHop_BranchIfEqualKeep, &done, &next, M);
        PatchHere(next);
        VHcgn_EmitOpcode1(VHop_RepeatStep, k, M);
        VHcgn_EmitOpcodeWithTarget(VHop_Jump, loop, M);
        exit = VHcgn_JoinJumpChains(exit, done, M);
    } else if (mismatch != 0) {
        // The body of a single pass would otherwise run on into the error code below. In the
        // stepping case the jump back to the loop start already prevents that.
        JumpInto(&exit);
    }
    if (mismatch != 0) {
        // The mismatch is reported on the REPEAT OVER's own line.
        PatchHere(mismatch);
        VHcgn_AddCodePositionPair(VHcgn_GetMainCodePosition(),
                                  VHcgn_GetCodePosition(VHcgn_exitSegment), line);
        VHcgn_EmitOpcode(VHop_ErrorUnequalShelfSizes, M);
    }
    PatchHere(exit);
    // The order follows the landing points: a finished loop drops the references and the iteration
    // number, then the count. An empty loop enters at the zero chain, before whose jump only the
    // count had been pushed, and so drops just that.
    if (k != 0) VHcgn_EmitOpcode1(VHop_PopReferences, k, M);
    VHcgn_EmitOpcode1(VHop_PopCounters, 1, M);
    PatchHere(zero);
    VHcgn_EmitOpcode1(VHop_PopCounters, 1, M);
    // The compile-time records of the references, the referents and the two counters are undone
    // here, matching the code emitted above.
    VHcfe_PopNameBoundEntries(k);
    for (const OverObject& o : objects)
        if (o.entry == nullptr && o.markup < 0) VHcgn_EndRepeatedReferents();
    VHcfe_PopCounterStackItems(2);
    VHcfe_CloseNameLevel();
    // The body may not run at all, and an EXIT or the last step leaves it.
    (void)leavesAlways;
    w[VHcgn_infoLeavesAlways] = 0;
    w[VHcgn_infoUnreachable] = 0;
}

// EXIT ----------------------------------------------------------------------

namespace {

// Records an EXIT of the innermost loop: a jump to the code, placed after
// the body, that ends what was opened since the body began, as the normal
// ends of those scopes do. Value stacks and references go first, then the
// output, group and input scopes, then the shelves the scopes saved and last
// their local shelves, which the others may still name.
void EmitExitJump() {
    LoopRecord& loop = loops.back();
    // How many items of each kind the body has opened up to this EXIT. A kind with 5 items at the
    // start of the body and 7 now has 2 to end; one that has shrunk counts as 0.
    uint32_t open[VHcfe_skMasking + 1] = {};
    for (uint32_t kind = 1; kind <= VHcfe_skMasking; ++kind) {
        uint32_t now = VHcfe_TotalKindItems(kind);
        open[kind] = now > loop.depths[kind] ? now - loop.depths[kind] : 0;
    }
    // Out of a markup parse, the loop's exit catch is thrown: its unwinding
    // ends the parse as a throw would.
    for (uint32_t kind : {VHcfe_skParsingStates, VHcfe_skODMs, VHcfe_skDatascopes,
                          VHcfe_skIdeScopes, VHcfe_skPSOs, VHcfe_skOSOs})
        if (open[kind] != 0) {
            // No ending code is needed, since the unwinding of the catch frame does that work.
            ExitSite site{0, {}, true};
            VHcgn_EmitOpcodeWithJumpSlot(VHop_Jump, &site.jump, M);
            loop.exits.push_back(std::move(site));
            return;
        }
    // The input scopes opened in the body are scanning contexts of their
    // own (USING INPUT AS and the scans outside a match body, each with its
    // first input), with the inputs nested in a match body above the
    // innermost of them. They end innermost first: the nested inputs, then
    // each context with its first input.
    const uint32_t contexts = open[VHcfe_skPatternControl];
    const uint32_t inputs = open[VHcfe_skPatternDomains];
    // Each context brings its first input with it, so there cannot be more contexts than inputs.
    if (contexts > inputs) VHcgn_InternalError(VHcgn_modEmission, __LINE__);
    ExitSite site{0, {}, false};
    std::vector<uint32_t>& code = site.ending;
    auto put = [&](std::initializer_list<uint32_t> words) {
        for (uint32_t word : words) code.push_back(word);
    };
    // These opcodes take a count as operand, and nothing is added for a count of zero. The ones
    // passed to repeated take no operand and are written once for each scope.
    auto counted = [&](VHvm_op opcode, uint32_t n) {
        if (n != 0) put({opcode, n});
    };
    auto repeated = [&](VHvm_op opcode, uint32_t n) {
        for (uint32_t i = 0; i < n; ++i) code.push_back(opcode);
    };
    counted(VHop_PopCounters, open[VHcfe_skCounterItems]);
    counted(VHop_PopStrings, open[VHcfe_skStringItems]);
    counted(VHop_DropOpaqueValues, open[VHcfe_skOpaqueItems]);
    counted(VHop_PopReferences, open[VHcfe_skNameBound]);
    // Each nested-referents scope left is closed, its referents resolved.
    repeated(VHop_CloseReferentScope, open[VHcfe_skReferents]);
    repeated(VHop_PopOutputSet, open[VHcfe_skStreams]);
    repeated(VHop_RestoreGroups, open[VHcfe_skGroups]);
    // With 3 inputs and 1 context, two nested inputs are ended here; the third is the context's
    // first input and goes with the context below.
    for (uint32_t i = contexts; i < inputs; ++i) put({VHop_EndScanInput, 1});
    repeated(VHop_EndScanningContext, contexts);
    if (open[VHcfe_skMasking])
        put({VHop_RestoreSaved, VHcfe_TotalKindItems(VHcfe_skMasking) - 1, open[VHcfe_skMasking]});
    // The locals declared inside the loop end, so that the next entry into
    // the loop can declare them again.
    if (open[VHcfe_skLocalShelves])
        put({VHop_EndLocals, VHcfe_TotalKindItems(VHcfe_skLocalShelves),
             open[VHcfe_skLocalShelves]});
    // Only the jump is emitted at the EXIT itself. The compile-time depths stay as they are,
    // because code after a guarded EXIT still runs with the scopes open.
    VHcgn_EmitOpcodeWithJumpSlot(VHop_Jump, &site.jump, M);
    loop.exits.push_back(std::move(site));
}

}  // namespace

void* VHcgn_CompileExitAction(VHcgn_codeGenContext* context) {
    uint32_t flags = context->frame->word[VHcgn_frameFlags];
    // An enclosing loop record is not enough: the frame being compiled must also carry one of the
    // repeat flags. Otherwise the error is reported and no jump is recorded.
    if (loops.empty() ||
        !(flags & (VHcgn_flagRepeat | VHcgn_flagRepeatOver | VHcgn_flagRepeatScan))) {
        VHcfe_ReportError(
            VHerr_exitOutOfPlace,
            "The current EXIT action is not inside a REPEAT, REPEAT OVER, or REPEAT SCAN action.",
            "");
        return nullptr;
    }
    uint32_t* w = context->info->word;
    // Set even if the guard turns out to be constantly false and no jump is emitted.
    w[VHcgn_infoContainsExit] = 1;
    InMainCode(context, [&] {
        bool guarded = VHcfe_TestKeyword(VHcfe_kwWHEN, VHcfe_lookupQuiet) ||
                       VHcfe_TestKeyword(VHcfe_kwUNLESS, VHcfe_lookupQuiet);
        VHcgn_jumpChain whenFalse = 0;
        bool emit = true;
        if (guarded) {
            // The guard is compiled here, around the jump out.
            uint32_t keyword = VHcfe_TestKeyword(VHcfe_kwUNLESS, VHcfe_lookupQuiet) ? VHcfe_kwUNLESS
                                                                                    : VHcfe_kwWHEN;
            VHcfe_AcceptToken();
            VHcgn_actionInfo guardInfo{};
            VHcgn_ResetActionInfo(&guardInfo);
            VHcgn_codeGenContext guardContext{context->frame, &guardInfo};
            VHcptt_expressionNode* test = VHcex_ParseGuardTest(&guardContext, keyword);
            VHcfe_SkipRepeatedConditions(&guardContext);
            int value = 0;
            VHcgn_jumpChain whenTrue = 0;
            int decided =
                VHcgn_CompileGuardTest(test, &guardContext, &value, &whenTrue, &whenFalse);
            VHcgn_SettlePendingCount(&guardInfo);
            VHcgn_MergeActionInfo(context->info, &guardInfo);
            if (decided) {
                // A guard known to be false emits no exit at all, and one known to be true makes
                // the EXIT unconditional.
                emit = value != 0;
            } else {
                PatchHere(whenTrue);
            }
            if (!decided || value)
                w[guarded && !decided ? VHcgn_infoLeavesSometimes : VHcgn_infoLeavesAlways] = 1;
        } else {
            w[VHcgn_infoLeavesAlways] = 1;
        }
        if (emit) EmitExitJump();
        // A false guard continues behind the jump. Without a guard the chain is 0 and nothing is
        // patched.
        PatchHere(whenFalse);
    });
    return nullptr;
}
