// Block actions (see blocks.h).
#include "compiler/codegen/blocks.h"

#include "compiler/codegen/action_list.h"
#include "compiler/codegen/code_buffers.h"
#include "compiler/codegen/conditions.h"
#include "compiler/codegen/emit.h"
#include "compiler/codegen/select.h"
#include "compiler/codegen/values.h"
#include "compiler/expressions/constant_values.h"
#include "compiler/expressions/numeric_operands.h"
#include "compiler/expressions/tests.h"
#include "compiler/frontend/keywords.h"
#include "compiler/frontend/name_levels.h"
#include "compiler/frontend/parser.h"
#include "compiler/frontend/scope_stack.h"
#include "compiler/frontend/support.h"
#include "compiler/frontend/symbol_table.h"
#include "compiler/frontend/tokens.h"

namespace {

constexpr int32_t M = VHcgn_mainCode;

void JumpInto(VHcgn_jumpChain* chain) {
    VHcgn_jumpChain slot = 0;
    VHcgn_EmitOpcodeWithJumpSlot(136, &slot, M);
    *chain = VHcgn_JoinJumpChains(*chain, slot, M);
}

void PatchHere(VHcgn_jumpChain chain) {
    if (chain != 0) VHcgn_PatchJumpChain(chain, VHcgn_GetMainCodePosition(), M);
}

// Runs a block compiler with the frame's code going to the main code.
template <typename F>
void InMainCode(VHcgn_codeGenContext* context, F body) {
    VHcgn_compileFrame* frame = context->frame;
    int32_t segment = VHcgn_FrameSegment(frame);
    bool keep = VHcfe_ProgramIsClean() && frame->word[VHcgn_frameEmissionMode] != VHcgn_emitDiscard;
    VHcgn_FlushCodeSegment(VHcgn_actionSegment, keep ? 1 : 0);
    VHcgn_SetFrameSegment(frame, M);
    body();
    VHcgn_SetFrameSegment(frame, segment);
}

}  // namespace

void VHcgn_CompileScopedBlock(uint32_t, VHcgn_codeGenContext* context) {
    VHcfe_OpenNameLevel();
    uint32_t p1 = VHcgn_EmitPlaceholder(M);
    uint32_t p2 = VHcgn_EmitPlaceholder(M);
    VHcgn_actionInfo body{};
    VHcgn_ResetActionInfo(&body);
    body.word[VHcgn_infoUseMask] = context->info->word[VHcgn_infoUseMask];
    VHcgn_codeGenContext nested{context->frame, &body};
    VHcgn_CompileActionBlock(p2, p1, 0, &nested);
    VHcgn_SetFrameSegment(context->frame, M);
    VHcgn_MergeActionInfoWithChains(context->info, &body);
    context->info->word[VHcgn_infoUseMask] = body.word[VHcgn_infoUseMask];
    VHcfe_CloseNameLevel();
}

void VHcgn_CompileDoWhen(VHcgn_codeGenContext* context) {
    VHcgn_compileFrame frame;
    VHcgn_CopyCompileFrame(&frame, context->frame, VHcgn_flagDoBody);
    bool live = frame.word[VHcgn_frameEmissionMode] == VHcgn_emitKeep;
    uint32_t outerMode = frame.word[VHcgn_frameEmissionMode];
    VHcgn_jumpChain end = 0, pendingFalse = 0;
    bool first = true, lastLeaves = false, hasElse = false;
    bool allLeave = true, someLeave = false, allCounted = true;
    uint32_t sizes[2] = {0, 0};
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
        if (body.word[VHcgn_infoLeavesAlways] || body.word[VHcgn_infoLeavesSometimes]) someLeave = true;
        if (!body.word[VHcgn_infoPendingCount] && !body.word[VHcgn_infoContentCount]) allCounted = false;
        commonMask &= body.word[VHcgn_infoUseMask];
        VHcgn_SettlePendingCount(&body);
        if (body.word[VHcgn_infoRunningSize1] > sizes[0]) sizes[0] = body.word[VHcgn_infoRunningSize1];
        if (body.word[VHcgn_infoRunningSize2] > sizes[1]) sizes[1] = body.word[VHcgn_infoRunningSize2];
        body.word[VHcgn_infoRunningSize1] = body.word[VHcgn_infoRunningSize2] = 0;
        body.word[VHcgn_infoLeavesAlways] = body.word[VHcgn_infoLeavesSometimes] = body.word[VHcgn_infoUnreachable] = 0;
        VHcgn_MergeActionInfoWithChains(context->info, &body);
    };

    for (;;) {
        bool unless = VHcfe_TestKeyword(VHcfe_kwUNLESS, VHcfe_lookupQuiet) != 0;
        uint32_t keyword = unless ? VHcfe_kwUNLESS : VHcfe_kwWHEN;
        VHcfe_AcceptToken();
        if (!first) {
            if (!lastLeaves) JumpInto(&end);
            PatchHere(pendingFalse);
            pendingFalse = 0;
        }
        first = false;
        VHcgn_actionInfo condition{};
        VHcgn_ResetActionInfo(&condition);
        VHcgn_codeGenContext conditionContext{&frame, &condition};
        frame.word[VHcgn_frameEmissionMode] = live ? outerMode : VHcgn_emitDiscard;
        VHcptt_expressionNode* test = VHcex_ParseGuardTest(&conditionContext, keyword);
        int value = 0;
        VHcgn_jumpChain t = 0, f = 0;
        int decided = VHcgn_CompileGuardTest(test, &conditionContext, &value, &t, &f);
        VHcgn_SettlePendingCount(&condition);
        VHcgn_MergeActionInfoWithChains(context->info, &condition);
        uint32_t mode = live ? outerMode : VHcgn_emitDiscard;
        if (decided) {
            // A decided-false branch is jumped over; after a decided-true
            // one, the later branches are never reached.
            if (!value) {
                JumpInto(&pendingFalse);
                mode = VHcgn_emitDiscard;
            }
            compileBody(mode);
            if (value) live = false;
        } else {
            PatchHere(t);
            pendingFalse = f;
            compileBody(mode);
        }
        if (VHcfe_TestKeyword(VHcfe_kwELSE, VHcfe_lookupQuiet)) {
            VHcfe_AcceptToken();
            if (VHcfe_TestKeyword(VHcfe_kwWHEN, VHcfe_lookupQuiet) || VHcfe_TestKeyword(VHcfe_kwUNLESS, VHcfe_lookupQuiet))
                continue;
            hasElse = true;
            if (!lastLeaves) JumpInto(&end);
            PatchHere(pendingFalse);
            pendingFalse = 0;
            compileBody(live ? outerMode : VHcgn_emitDiscard);
            break;
        }
        if (VHcfe_TestKeyword(VHcfe_kwWHEN, VHcfe_lookupQuiet) || VHcfe_TestKeyword(VHcfe_kwUNLESS, VHcfe_lookupQuiet)) {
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
    PatchHere(end);
    PatchHere(pendingFalse);
    w[VHcgn_infoLeavesAlways] = w[VHcgn_infoLeavesSometimes] = 0;
    VHcgn_SetBlockFlow(context->info, hasElse && allLeave, someLeave);
    if (hasElse && allCounted) {
        w[VHcgn_infoContentCount] = 0;
        w[VHcgn_infoPendingCount] = 1;
    }
    w[VHcgn_infoRunningSize1] += sizes[0];
    w[VHcgn_infoRunningSize2] += sizes[1];
    if (hasElse) w[VHcgn_infoUseMask] |= commonMask;
}

void* VHcgn_CompileDo(VHcgn_codeGenContext* context) {
    InMainCode(context, [&] {
        if (VHcfe_TestKeyword(VHcfe_kwSELECT, VHcfe_lookupQuiet)) {
            VHcfe_AcceptToken();
            VHcgn_CompileSelectAction(context);
        } else if (VHcfe_TestKeyword(VHcfe_kwWHEN, VHcfe_lookupQuiet) ||
                   VHcfe_TestKeyword(VHcfe_kwUNLESS, VHcfe_lookupQuiet)) {
            VHcgn_CompileDoWhen(context);
        } else {
            uint32_t flags = context->frame->word[VHcgn_frameFlags];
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
        if (VHcfe_TestKeyword(VHcfe_kwOVER, VHcfe_lookupQuiet) || VHcfe_TestKeyword(VHcfe_kwSCAN, VHcfe_lookupQuiet)) {
            VHcfe_ReportConstructNotImplemented(VHcfe_CurrentKeyword());
            VHcfe_SkipToActionEnd();
            return;
        }
        VHcgn_CompileRepeatAgain(context);
    });
    return nullptr;
}

void VHcgn_CompileRepeatAgain(VHcgn_codeGenContext* context) {
    uint32_t* w = context->info->word;
    bool scoped = false, counted = false, haveFor = false, haveFrom = false, haveTo = false, haveBy = false;
    VHcptt_expressionNode *from = nullptr, *to = nullptr, *by = nullptr;
    VHcfe_symbolEntry* name = nullptr;
    if (VHcfe_TestKeyword(VHcfe_kwFOR, VHcfe_lookupQuiet) || VHcfe_TestKeyword(VHcfe_kwFROM, VHcfe_lookupQuiet) ||
        VHcfe_TestKeyword(VHcfe_kwTO, VHcfe_lookupQuiet) || VHcfe_TestKeyword(VHcfe_kwBY, VHcfe_lookupQuiet)) {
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
    counted = haveFor || haveTo;
    int32_t step = 1;
    bool constantStep = !haveBy || VHcex_ConstantNumberOf(by, &step);

    if (counted) {
        VHcptt_expressionNode* one = VHcfe_MakeNumericLiteralNode(1);
        VHcptt_expressionNode* zero = VHcfe_MakeNumericLiteralNode(0);
        VHcgn_GenerateExpressionValue(haveFrom ? from : one, VHcgn_asCounter, context);
        VHcgn_GenerateExpressionValue(haveTo ? to : zero, VHcgn_asCounter, context);
        VHcgn_GenerateExpressionValue(haveBy ? by : one, VHcgn_asCounter, context);
        VHcgn_EmitOpcode1(77, 1, M);
        VHcfe_PushCounterStackItem();
        VHcgn_EmitOpcode1(77, 3, M);
        if (name) {
            VHcfe_DefineCounterStackName(name, VHcex_typeCounter);
            w[VHcgn_infoRunningSize1] += 1;
        } else {
            VHcfe_PushCounterStackItem();
        }
    }
    uint32_t loop = VHcgn_GetMainCodePosition();
    VHcgn_jumpChain exit = 0;
    if (haveTo) {
        VHcgn_jumpChain next = 0;
        if (!haveBy) {
            VHcgn_EmitBranch0(198, &exit, &next, M);
        } else if (constantStep) {
            VHcgn_EmitBranch0(step < 0 ? 197 : 198, &exit, &next, M);
        } else {
            // The loop ends once (counter - limit) * step > 0.
            VHcgn_EmitOpcode(82, M);
            VHcgn_EmitOpcode1(77, 2, M);
            VHcgn_EmitOpcode(420, M);
            VHcgn_EmitOpcode1(77, 3, M);
            VHcgn_EmitOpcode(186, M);
            VHcgn_EmitPushConstant(0, M);
            VHcgn_EmitBranch0(100, &exit, &next, M);
        }
        PatchHere(next);
    }

    VHcgn_compileFrame frame;
    VHcgn_CopyCompileFrame(&frame, context->frame, VHcgn_flagRepeat);
    VHcgn_actionInfo body{};
    VHcgn_ResetActionInfo(&body);
    body.word[VHcgn_infoUseMask] = w[VHcgn_infoUseMask];
    VHcgn_codeGenContext bodyContext{&frame, &body};
    VHcgn_CompileScopedBlock(4, &bodyContext);
    VHcgn_SettlePendingCount(&body);
    body.word[VHcgn_infoLeavesAlways] = body.word[VHcgn_infoUnreachable] = 0;
    VHcgn_MergeActionInfoWithChains(context->info, &body);
    VHcfe_ExpectKeyword(VHcfe_kwAGAIN);

    if (counted) {
        if (!haveBy || (constantStep && (step == 1 || step == 2))) {
            VHcgn_EmitOpcode(108, M);
            if (haveBy && step == 2) VHcgn_EmitOpcode(108, M);
        } else if (constantStep && (step == -1 || step == -2)) {
            VHcgn_EmitOpcode(65, M);
            if (step == -2) VHcgn_EmitOpcode(65, M);
        } else {
            VHcgn_EmitOpcode1(77, 2, M);
            VHcgn_EmitOpcode(3, M);
        }
    }
    VHcgn_EmitOpcodeWithTarget(136, loop, M);
    PatchHere(exit);
    if (counted) {
        VHcgn_EmitOpcode1(264, 3, M);
        VHcgn_EmitOpcode1(264, 2, M);
        VHcfe_PopCounterStackItems(5);
    }
    if (scoped) VHcfe_CloseNameLevel();
    w[VHcgn_infoLeavesAlways] = 0;
    w[VHcgn_infoUnreachable] = 0;
}
