// HALT, HALT-EVERYTHING, ASSERT and NOT-REACHED.
#include "compiler/codegen/simple_actions.h"

#include "compiler/codegen/code_buffers.h"
#include "compiler/codegen/conditions.h"
#include "compiler/codegen/emit.h"
#include "compiler/codegen/values.h"
#include "compiler/expressions/nodes.h"
#include "compiler/expressions/numeric_operands.h"
#include "compiler/expressions/string_operands.h"
#include "compiler/expressions/tests.h"
#include "compiler/frontend/keywords.h"
#include "compiler/frontend/parser.h"
#include "compiler/frontend/scope_stack.h"

#include <cstring>

namespace {

// [MESSAGE string-expression], or a string literal of the default text.
VHcptt_expressionNode* ParseMessage(VHcgn_codeGenContext* context, const char* defaultText) {
    // The keyword is only looked at here. The token is consumed once it matches, so a statement
    // without MESSAGE leaves the input where it was for whatever follows.
    if (VHcfe_TestKeyword(VHcfe_kwMESSAGE, VHcfe_lookupQuiet)) {
        VHcfe_AcceptToken();
        return VHcex_ParseStringExpression(context);
    }
    VHcptt_expressionNode* text = VHcex_NewNode();
    text->kind = VHcptt_kindStringLiteral;
    VHcex_SetChild(text, VHcex_fLiteralText, defaultText);
    // The length excludes the terminating zero: "user-defined assertion failed" is stored as 29.
    VHcex_Word(text, VHcex_fLiteralLength) = std::strlen(defaultText);
    return text;
}

// The message as a string value, opcode AssertFailed, one string item off the stack.
void EmitFailure(VHcptt_expressionNode* message, VHcgn_codeGenContext* context) {
    // The message is generated against its own action info, which is merged into the caller's
    // afterwards, so what the message records still reaches the enclosing action.
    VHcgn_actionInfo info{};
    VHcgn_ResetActionInfo(&info);
    VHcgn_codeGenContext messageContext{context->frame, &info};
    VHcgn_GenerateExpressionValue(message, VHcgn_asString, &messageContext);
    VHcgn_MergeActionInfo(context->info, &info);
    VHcgn_EmitOpcode(VHop_AssertFailed, VHcgn_FrameSegment(context->frame));
    // Balances the compiler's count of string stack items: the message added one, and the emitted
    // opcode takes it off at run time.
    VHcfe_PopStringStackItems(1);
}

}  // namespace

// The status goes on the counter stack first, then Halt takes it, with mode as the instruction's
// operand: 1 from HALT, 2 from HALT-EVERYTHING.
void VHcgn_CompileHalt(uint32_t mode, VHcgn_codeGenContext* context) {
    int32_t segment = VHcgn_FrameSegment(context->frame);
    if (VHcfe_TestKeyword(VHcfe_kwWITH, VHcfe_lookupQuiet)) {
        VHcfe_AcceptToken();
        VHcgn_GenerateExpressionValue(VHcex_ParseNumericExpression(context), VHcgn_asCounter,
                                      context);
        VHcfe_PopCounterStackItems(1);
    } else {
        // Without WITH the status is the constant 1, so Halt finds a counter on the stack either
        // way.
        VHcgn_EmitPushConstant(1, segment);
    }
    VHcgn_EmitOpcode1(VHop_Halt, mode, segment);
}

void* VHcgn_CompileHaltAction(VHcgn_codeGenContext* context) {
    VHcgn_CompileHalt(1, context);
    return nullptr;
}

void* VHcgn_CompileHaltEverythingAction(VHcgn_codeGenContext* context) {
    VHcgn_CompileHalt(2, context);
    return nullptr;
}

void* VHcgn_CompileAssert(VHcgn_codeGenContext* context) {
    // Test and message are both parsed before any code is generated, because the message follows
    // the test in the source but its code must sit between the test's two jump targets.
    VHcptt_expressionNode* test = VHcex_ParseTest(context);
    VHcptt_expressionNode* message = ParseMessage(context, "user-defined assertion failed");
    // A test decided here: false fails unconditionally, true needs no code.
    int value = 0;
    VHcgn_jumpChain whenTrue = 0, whenFalse = 0;
    // A nonzero result means the outcome is known at compile time and is in value; the jump chains
    // are then not used.
    if (VHcgn_CompileGuardTest(test, context, &value, &whenTrue, &whenFalse)) {
        if (!value) EmitFailure(message, context);
        return nullptr;
    }
    int32_t segment = VHcgn_FrameSegment(context->frame);
    // False jumps land on the failure code, which starts at the current position.
    VHcgn_PatchJumpChain(whenFalse, VHcgn_GetCodePosition(segment), segment);
    EmitFailure(message, context);
    // Must come after EmitFailure: the code position has then moved past the failure code, so a
    // true test skips it.
    VHcgn_PatchJumpChain(whenTrue, VHcgn_GetCodePosition(segment), segment);
    return nullptr;
}

void* VHcgn_CompileNotReached(VHcgn_codeGenContext* context) {
    VHcptt_expressionNode* message = ParseMessage(context, "attempted to execute unreachable code");
    // There is no test to guard it, so reaching this statement at run time always fails.
    EmitFailure(message, context);
    return nullptr;
}

// TEST-SYSTEM [WITH text]: the text (or an empty text) as a string value,
// then opcode TestSystem, which runs the self-tests it names.
void* VHcgn_CompileTestSystem(VHcgn_codeGenContext* context) {
    VHcptt_expressionNode* text = nullptr;
    if (VHcfe_TestKeyword(VHcfe_kwWITH, VHcfe_lookupQuiet)) {
        VHcfe_AcceptToken();
        text = VHcex_ParseStringExpression(context);
    } else {
        // An empty string node stands in for the absent text, so TestSystem has one string item to
        // take in both cases.
        text = VHcex_NewNode();
        VHcex_InitEmptyStringNode(text);
    }
    VHcgn_GenerateExpressionValue(text, VHcgn_asString, context);
    VHcgn_EmitOpcode(VHop_TestSystem, VHcgn_FrameSegment(context->frame));
    VHcfe_PopStringStackItems(1);
    return nullptr;
}
