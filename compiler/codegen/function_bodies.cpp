// Function bodies (see function_bodies.h).
//
// The code of a function F, with A and B two placeholders at its entry:
//
//   A: 381 S1           resume position: the exit code S1 in the side segment
//   B: 352 C            activation arming C, the set of F's RETURN catch
//   V: 29 L1 L2 S0      variable frame; its own resume position S0
//      ... body ...
//      (no return type: an implicit RETURN)  207 (end reached: error 6053)
//      41  136 J1       not reached in a correct run
//   K: 136 -> S2        the RETURN catch's clause
//   J1: 136 J1'
//   P: 281 97 373       pop the activation and the frame, return
//   J1':
//   S0: release the body's locals
//   S1: scope exit (cuts the value stacks below the arguments)
//       109 -> S3, -> S4
//   S2: 67              the clause ends; the returned value is on its stack
//   S4: 103             dispatch
//       427 P           done: return
//   S3: 281 97 53       nothing returned: leave and unwind in the caller
//
// RETURN throws the value to the RETURN catch, which continues at S1.
#include "compiler/codegen/function_bodies.h"

#include "compiler/codegen/action_list.h"
#include "compiler/codegen/code_buffers.h"
#include "compiler/codegen/code_locations.h"
#include "compiler/codegen/codegen_support.h"
#include "compiler/codegen/conditions.h"
#include "compiler/codegen/context.h"
#include "compiler/codegen/emit.h"
#include "compiler/codegen/function_table.h"
#include "compiler/codegen/program_tables.h"
#include "compiler/codegen/scope_code.h"
#include "compiler/codegen/values.h"
#include "compiler/expressions/expression_parser.h"
#include "compiler/expressions/function_calls.h"
#include "compiler/expressions/numeric_operands.h"
#include "compiler/expressions/string_operands.h"
#include "compiler/expressions/tests.h"
#include "compiler/frontend/catch_declarations.h"
#include "compiler/frontend/keywords.h"
#include "compiler/frontend/name_levels.h"
#include "compiler/frontend/parser.h"
#include "compiler/frontend/scope_stack.h"
#include "compiler/frontend/shelf_binding.h"
#include "compiler/frontend/shelf_declarations.h"
#include "compiler/codegen/shelf_values.h"
#include "compiler/frontend/source_input.h"
#include "compiler/frontend/support.h"
#include "compiler/frontend/symbol_table.h"
#include "compiler/frontend/tokens.h"

namespace {

// M and S pick the code segment each instruction goes to: the main code, or the side segment that
// collects the exit code. kModule goes with the source line to VHcgn_InternalError, so a failed
// internal check can be located.
constexpr int32_t M = VHcgn_mainCode;
constexpr int32_t S = VHcgn_exitSegment;
constexpr int32_t kModule = 1117;

// current is set and restored by VHcgn_CompileFunction; ReturnAction reads it to know the return
// kind. returnsCompiled counts the RETURN, FAIL and SUCCEED actions seen since CompileBody last
// cleared it, and only chooses between a warning and an error in ReportNoReturn.
VHcgn_functionRecord* current = nullptr;
uint32_t returnsCompiled = 0;

void ReserveArgumentItems(VHcgn_functionRecord* f) {
    // The caller pushes the words of OPTIONAL flags below the arguments, so the compile-time
    // picture of the counter stack must hold them first. Without them, the depths worked out for
    // counter arguments and for the flags would not match the run-time stack.
    for (uint32_t i = 0; i < VHcgn_OptionalFlagWords(f); ++i) VHcfe_PushCounterStackItem();
}

void ReleaseArgumentItems(VHcgn_functionRecord* f) {
    // Takes back what ReserveArgumentItems and VHcgn_BindFunctionArguments put on the compile-time
    // stacks. frameCounts holds counters, strings, opaques and references at indexes 0 to 3; the
    // flag words are counters too, so they are added to the first.
    VHcfe_PopNameBoundEntries(f->frameCounts[3]);
    VHcfe_PopOpaqueStackItems(f->frameCounts[2]);
    VHcfe_PopStringStackItems(f->frameCounts[1]);
    VHcfe_PopCounterStackItems(VHcgn_OptionalFlagWords(f) + f->frameCounts[0]);
}

void ReportNoReturn(VHcgn_functionRecord* f, bool somePath) {
    char format[64];
    // Formatting runs in two passes because the name is printed by length. The first pass writes
    // the length into the format, so a name of 3 characters gives "%.3s", and the second pass then
    // fills in the name.
    VHcfe_Format(format, sizeof format, "The function is \"%%.%lus\".",
                 static_cast<unsigned long>(f->nameLength));
    char* detail = VHcfe_DetailBuffer();
    VHcfe_Format(detail, VHcfe_detailSize, format, f->nameText);
    // If at least one return was compiled, some path may still reach the end, which is worth only
    // a warning. If none was compiled, the function cannot deliver its value at all and an error
    // is reported.
    if (somePath)
        VHcfe_ReportWarning(VHerr_functionMayNotReturn, detail, "");
    else
        VHcfe_ReportError(VHerr_functionNeverReturns, detail, "");
}

// The body proper: variable frame, arguments, actions and return checks.
void CompileBody(VHcgn_functionRecord* f, VHcgn_codeGenContext* context, VHcgn_actionInfo* body) {
    // The body works on its own copy of the compile frame, so the flags, kind and segment set
    // below do not change the frame of the surrounding code.
    VHcgn_compileFrame frame;
    VHcgn_CopyCompileFrame(&frame, context->frame, 0);
    // VHcgn_flagInFunction is what ReturnAction tests before it accepts a RETURN.
    frame.word[VHcgn_frameFlags] = VHcgn_flagFunctionBody | VHcgn_flagInFunction;
    frame.word[VHcgn_frameRuleOrFunction] = 1;
    frame.word[VHcgn_frameKind] = 5;
    // CompileReturnValue emits its throw only in this mode, so the body must start in it whatever
    // mode the copied frame was in.
    frame.word[VHcgn_frameEmissionMode] = VHcgn_emitKeep;
    // The body's LOCAL and SAVE declarations go straight to the main code,
    // ahead of the first action and of any guard that action carries.
    VHcgn_SetFrameSegment(&frame, M);
    VHcgn_ResetActionInfo(body);
    VHcgn_codeGenContext bodyContext{&frame, body};

    // The flag words come before BindFunctionArguments because the caller pushes them first;
    // EmitGivenBitBranch relies on this order.
    ReserveArgumentItems(f);
    uint32_t v = VHcgn_GetMainCodePosition();
    // The operands stay zero here, since the sizes of the frame and the place of its exit code are
    // known only after the body has been compiled. The position v is kept so that they can be
    // filled in then.
    VHcgn_EmitOpcode3(VHop_PushFrame, 0, 0, 0, M);
    VHcfe_OpenNameLevel();
    uint32_t d = VHcgn_EmitPlaceholder(M);
    uint32_t e = VHcgn_EmitPlaceholder(M);
    VHcgn_BindFunctionArguments(f, &bodyContext);
    VHcfe_EnterScopeFrame();
    // Cleared just before the block, so that the count covers this body's actions.
    returnsCompiled = 0;
    VHcgn_CompileActionBlock(e, d, VHcfe_kwFUNCTION, &bodyContext);
    VHcgn_RaiseInputRecordMaxima(body->word[VHcgn_infoCapacity1],
                                 body->word[VHcgn_infoDepthMaximum]);
    // The frame must hold the body's variables and those already counted in the enclosing context,
    // so each operand is the sum of the two running sizes.
    uint32_t l1 = body->word[VHcgn_infoRunningSize1] + context->info->word[VHcgn_infoRunningSize1];
    uint32_t l2 = body->word[VHcgn_infoRunningSize2] + context->info->word[VHcgn_infoRunningSize2];
    VHcgn_RaiseFrameMaximum(l1 + l2);
    // This has to wait for the compiled body, because the class is read from what the body's
    // actions recorded in its action info.
    VHcgn_SetFunctionCallClass(f, body);

    // The answer is taken once, so that the flush and the patching of the frame instruction below
    // act on the same state.
    bool clean = VHcfe_ProgramIsClean() != 0;
    VHcgn_FlushCodeSegment(VHcgn_actionSegment, clean ? 1 : 0);
    // The deferred jumps go to the current end of the side segment, which is where the body's
    // release code will start. They must therefore be patched before VHcgn_EmitScopeExitCode adds
    // that code. The chain is then cleared, as nothing is left on it to patch.
    VHcgn_PatchJumpChain(body->word[VHcgn_infoDeferredChain], VHcgn_GetCodePosition(S), S);
    body->word[VHcgn_infoDeferredChain] = 0;
    VHcgn_PatchChainToSegmentEnd(body->word[VHcgn_infoMainChain]);
    body->word[VHcgn_infoMainChain] = 0;
    if (clean) {
        // Fills in the PushFrame left at v. Its third operand, at v + 3, is the frame's resume
        // position. It is a position in the side segment, so it is registered for relocation.
        VHcgn_PatchInstructionOperands(VHop_PushFrame, v, l1, l2, VHcgn_GetCodePosition(S));
        VHcgn_AddRelocation(v + 3);
    }
    // The exit code is emitted while the scope frame is still open, since it is the contents of
    // that frame that it has to release.
    VHcgn_EmitScopeExitCode();
    VHcfe_ClearScopeFrameMarks();
    VHcfe_LeaveScopeFrame(nullptr);

    // Return checks.
    if (VHcfe_ProgramIsClean()) {
        // CompileReturnValue sets this word. A function without a result that can run off its end
        // gets the same throw as a written RETURN, so both ways of leaving pass through the one
        // catch.
        bool leaves = body->word[VHcgn_infoLeavesAlways] != 0;
        if (f->returnKind == VHcgn_returnNone) {
            if (!leaves) VHcgn_EmitOpcode5(VHop_Throw, VHcfe_catchReturnNothing, 0, 0, 0, 0, M);
        } else if (!leaves) {
            ReportNoReturn(f, returnsCompiled != 0);
        }
    }
    // The arguments leave the compile-time stacks first; then the scope opened by
    // BindFunctionArguments is closed, and last the name level opened after PushFrame.
    ReleaseArgumentItems(f);
    VHcfe_CloseNameScope();
    // Stops a value-returning body that runs past its end, which can happen where only the warning
    // was given. A function without a result has left by its throw before this point.
    VHcgn_EmitOpcode(VHop_ErrorNoReturnValue, M);
    VHcfe_CloseNameLevel();
}

}  // namespace

VHcgn_functionRecord* VHcgn_CurrentFunction() { return current; }

uint32_t VHcgn_ReturnCatchOfKind(uint32_t kind) {
    // The RETURN catch is entered under this number and CompileReturnValue throws under it, so
    // both must ask here. Return kinds not listed, such as VHcgn_returnSource, have no catch and
    // are an internal error.
    switch (kind) {
    case VHcgn_returnNone: return VHcfe_catchReturnNothing;
    case VHcgn_returnCounter: return VHcfe_catchReturnCounter;
    case VHcgn_returnSwitch: return VHcfe_catchReturnSwitch;
    case VHcgn_returnStream: return VHcfe_catchReturnStream;
    case VHcgn_returnOpaque: return VHcfe_catchReturnOpaque;
    default: VHcgn_InternalError(kModule, __LINE__);
    }
}

void VHcgn_SetFunctionCallClass(VHcgn_functionRecord* f, const VHcgn_actionInfo* info) {
    // The strongest finding wins: a pending count gives level 3, a content count level 2, and a
    // body that has neither and makes no open call level 1. GenerateCall feeds a callee's level
    // back into the caller's info, so the class passes up through calls. If the body calls a level
    // 3 function, its own pending count becomes 1 and it gets level 3 too.
    const uint32_t* w = info->word;
    if (w[VHcgn_infoPendingCount]) {
        f->callClassFlag = 1;
        f->callClassLevel = 3;
    } else if (w[VHcgn_infoContentCount]) {
        f->callClassFlag = 1;
        f->callClassLevel = 2;
    } else if (!w[VHcgn_infoOpenCallClass]) {
        f->callClassFlag = 1;
        f->callClassLevel = 1;
    } else {
        // Only the flag is cleared; the level keeps its old value. GenerateCall looks at the
        // call's class bit before the level.
        f->callClassFlag = 0;
    }
}

void VHcgn_BindFunctionArguments(VHcgn_functionRecord* f, VHcgn_codeGenContext* context) {
    // An argument spelled like a keyword hides it in the body, except behind
    // a bracket; the scope closes with the body.
    VHcfe_OpenArgumentScope();
    // The list is walked in the order in which GenerateCall pushes the arguments, so each name is
    // given the stack item that holds its value.
    for (VHcgn_argumentRecord* a = f->arguments; a; a = a->next) {
        // Skipping the item would shift the depth of the other arguments on the same stack.
        if (!a->name) {
            // A missing name still holds its stack item.
            if (a->frameKind == 0)
                VHcfe_PushCounterStackItem();
            else if (a->frameKind == 1)
                VHcfe_PushStringStackItem();
            else if (a->frameKind == 2)
                VHcfe_PushOpaqueStackItem();
            else if (a->frameKind == 3)
                VHcfe_PushNameBoundEntry(nullptr, a->shelfKind, 0, 0, 0);
            continue;
        }
        // A non-null result is the keyword entry with the same spelling. Adding the name to the
        // argument scope makes the argument win over that keyword inside the body.
        VHcfe_keywordEntry* hidden =
            VHcfe_CheckArgumentNameConflict(a->name->name, a->name->length);
        if (hidden) VHcfe_AddScopeName(a->name->name, a->name->length, hidden);
        // An OPTIONAL argument without INITIAL may have no value: its reads
        // are checked (VHcgn_EmitOptionalArgumentCheck).
        const bool mayLackValue = a->optional && !a->hasInitial;
        // The class decides where the argument lives: a value is a stack item, a READ-ONLY or
        // MODIFIABLE argument is a reference to a shelf of the caller, and a REMAINDER becomes a
        // local shelf.
        switch (a->classBits) {
        case VHcgn_classValue: {
            VHcfe_shelfDescriptor* descriptor;
            // Switches lie on the counter stack as well, so kinds 2 and 3 share one kind of
            // definition.
            if (a->shelfKind == 2 || a->shelfKind == 3)
                descriptor = VHcfe_DefineCounterStackName(a->name, a->shelfKind);
            else if (a->shelfKind == 4)
                descriptor = VHcfe_DefineStringStackName(a->name);
            else
                descriptor = VHcfe_DefineOpaqueStackName(a->name, a->subtype);
            // VHcgn_EmitOptionalArgumentCheck emits its test only for shelves that carry this
            // flag. An argument with INITIAL does not need it, because the caller pushes the
            // initial value.
            if (descriptor && mayLackValue) descriptor->info.flags |= VHcfe_sfOptionalArgument;
            break;
        }
        case VHcgn_classReadOnly:
        case VHcgn_classModifiable: {
            VHcfe_definition* d = VHcfe_DefineShelfArgument(a->name, a->shelfKind, a->subtype);
            if (d->descriptor && mayLackValue)
                d->descriptor->info.flags |= VHcfe_sfOptionalArgument;
            // The caller's shelf may have any size.
            if (d->descriptor) {
                d->descriptor->info.size = -1;
                d->descriptor->info.usage = a->classBits == VHcgn_classReadOnly
                                                ? VHcfe_usageReadOnly
                                                : VHcfe_usageModifiable;
            }
            break;
        }
        case VHcgn_classRemainder: VHcgn_BindRemainderShelf(a->name, a, context); break;
        default: VHcgn_InternalError(kModule, __LINE__);
        }
    }
}

void VHcgn_BindRemainderShelf(VHcfe_symbolEntry* name, VHcgn_argumentRecord* a,
                              VHcgn_codeGenContext* context) {
    // The values and their count lie on the stacks; instruction GatherRemainder gathers
    // them into a local shelf named by the argument.
    uint32_t before = context->info->word[VHcgn_infoRunningSize1];
    int32_t slot =
        VHcfe_AllocateLocalShelf(name, 1, static_cast<int32_t>(VHcgn_maxFunctionParameters), 1, 0,
                                 0, a->shelfKind, a->subtype, context);
    context->info->word[VHcgn_infoRunningSize1] = before + 1;
    // The shelf has just been allocated under this name, so the lookup finds its descriptor, whose
    // number goes into the instruction's operand.
    VHcfe_definition* d = VHcfe_FindVisibleDefinition(name, a->shelfKind, a->subtype);
    uint32_t number = d && d->descriptor ? d->descriptor->info.number : 0;
    if (VHcfe_ProgramIsClean())
        VHcgn_EmitOpcode2(VHop_GatherRemainder,
                          VHcgn_OperandWord(VHcgn_LocalShelfOperandKind(a->shelfKind), number),
                          static_cast<uint32_t>(slot), VHcgn_FrameSegment(context->frame));
}

void VHcgn_CompileFunction(VHcgn_functionRecord* f, bool first, VHcgn_codeGenContext* context) {
    // The entry is overwritten below even when a repeated body is compiled for its errors, so the
    // old one is kept to be put back at the end. The outer function is kept for the same reason.
    uint32_t savedEntry = f->entryPosition;
    VHcgn_functionRecord* outer = current;
    current = f;
    uint32_t catchKind = VHcgn_ReturnCatchOfKind(f->returnKind);

    VHcgn_BeginRuleCodeRecord(VHcgn_GetMainCodePosition(), VHcgn_GetCodePosition(S),
                              VHcfe_token.reportLine, VHcfe_CurrentSourceFileName());
    VHcgn_BeginCodeBlock();
    VHcfe_EnterScopeFrame();
    // Neither the exit code's position nor the catch set exists yet. The two instructions
    // therefore get their room now and their contents after the body.
    uint32_t a = VHcgn_EmitPlaceholder(M);
    uint32_t b = VHcgn_EmitPlaceholder(M);
    // The entry is the first placeholder, so a call sets the resume position and pushes the
    // activation before the frame is made.
    f->entryPosition = a;

    VHcgn_actionInfo body{};
    CompileBody(f, context, &body);

    // After the body: the RETURN catch's clause and the return path.
    VHcgn_EmitOpcode(VHop_Disarm, M);
    VHcgn_jumpChain j1 = 0;
    VHcgn_EmitOpcodeWithJumpSlot(VHop_Jump, &j1, M);
    // The set has one clause, for this function's own return kind. The clause is only a jump,
    // because the code that finishes it lies in the side segment, whose position is not known yet.
    uint32_t set = VHcfe_NewCatchBlockSet();
    uint32_t clause = VHcgn_GetMainCodePosition();
    if (!VHcfe_AddCatchBlock(set, catchKind, clause)) VHcgn_InternalError(kModule, __LINE__);
    // VHcgn_EmitOpcode gives the position of the opcode, so one more is its operand. A zero word
    // holds the place until S2 is known.
    uint32_t clauseJump = VHcgn_EmitOpcode(VHop_Jump, M) + 1;
    VHcgn_AppendCodeWord(0, M);
    // The first jump skips the clause and the second skips the return path, so neither is entered
    // by falling through. The return path at p is reached from EndDispatch, which has p as its
    // operand.
    VHcgn_PatchJumpChain(j1, VHcgn_GetMainCodePosition(), M);
    VHcgn_jumpChain j1b = 0;
    VHcgn_EmitOpcodeWithJumpSlot(VHop_Jump, &j1b, M);
    uint32_t p = VHcgn_EmitOpcode(VHop_PopActivation, M);
    VHcgn_EmitOpcode(VHop_PopFrame, M);
    VHcgn_EmitOpcode(VHop_Return, M);
    VHcgn_PatchJumpChain(j1b, VHcgn_GetMainCodePosition(), M);

    // The current end of the side segment is S1, so the position must be read before the exit code
    // below is added.
    VHcgn_PatchPlaceholderInstruction(VHop_SetResumePosition, a, VHcgn_GetCodePosition(S));
    VHcgn_AddRelocation(a + 1);
    VHcgn_PatchPlaceholderInstruction(VHop_PushActivation, b, set);

    // The exit code in the side segment.
    VHcgn_EmitScopeExitCode();
    // Each operand is a distance from its own word. With EndProtected at x, EndClause is at x + 3,
    // DispatchThrow at x + 4, EndDispatch and its operand at x + 5 and x + 6, and PopActivation at
    // x + 7. So 6 in word x + 1 leads to x + 7, and 2 in word x + 2 leads to x + 4. Adding or
    // removing an instruction in between changes these numbers.
    VHcgn_EmitOpcode2(VHop_EndProtected, 6, 2, S);
    uint32_t s2 = VHcgn_GetCodePosition(S);
    // The clause's jump is relative to its operand word. With that word at 120 and S2 at 45 it
    // holds 45 - 120, an unsigned wrap that stands for -75, until relocation accounts for the
    // place of the side segment.
    VHcgn_WriteCodeWord(M, s2 - clauseJump, clauseJump);
    VHcgn_AddRelocation(clauseJump);
    VHcgn_EmitOpcode(VHop_EndClause, S);
    VHcgn_EmitOpcode(VHop_DispatchThrow, S);
    VHcgn_EmitOpcode1(VHop_EndDispatch, p, S);
    // Reached when no value was thrown to the RETURN catch. It drops the same two things as the
    // return path, but ends with Leave in place of Return.
    VHcgn_EmitOpcode(VHop_PopActivation, S);
    VHcgn_EmitOpcode(VHop_PopFrame, S);
    VHcgn_EmitOpcode(VHop_Leave, S);
    VHcfe_ClearScopeFrameMarks();
    VHcfe_LeaveScopeFrame(nullptr);

    if (VHcfe_ProgramIsClean()) {
        VHcgn_PlaceExitSegment(1);
    } else {
        VHcgn_RelocateSegmentWords(VHcgn_GetMainCodePosition(), 1);
        VHcgn_FlushCodeSegment(S, 0);
    }
    VHcgn_EndCodeBlock();
    VHcgn_EndRuleCodeRecord(VHcgn_GetMainCodePosition());
    // A repeated body must not take over the calls of the first one.
    if (!first) f->entryPosition = savedEntry;
    current = outer;
}

namespace {

// The value of a RETURN, FAIL or SUCCEED and the return unwinding.
void CompileReturnValue(uint32_t keyword, VHcgn_codeGenContext* context) {
    VHcgn_functionRecord* f = current;
    int32_t segment = VHcgn_FrameSegment(context->frame);
    // The return kind chooses the parser for the value. Parsing happens even when no code will be
    // kept, so that the tokens are consumed and errors in the value are reported.
    uint32_t kind = f->returnKind;
    VHcptt_expressionNode* value = nullptr;
    switch (kind) {
    case VHcgn_returnNone: break;
    case VHcgn_returnCounter: value = VHcex_ParseNumericExpression(context); break;
    case VHcgn_returnStream: value = VHcex_ParseStringExpression(context); break;
    case VHcgn_returnSwitch:
        // FAIL and SUCCEED carry their result in the keyword, so nothing is parsed and value stays
        // null.
        if (keyword == VHcfe_kwRETURN) value = VHcex_ParseTest(context);
        break;
    case VHcgn_returnOpaque: value = VHcex_ParseOpaqueValue(54, f->returnSubtype, context); break;
    default: VHcgn_InternalError(kModule, __LINE__);
    }
    // Counted even if no code is emitted, since ReportNoReturn asks whether the source has a
    // return.
    ++returnsCompiled;
    bool emit =
        VHcfe_ProgramIsClean() && context->frame->word[VHcgn_frameEmissionMode] == VHcgn_emitKeep;
    uint32_t catchKind = VHcgn_ReturnCatchOfKind(kind);
    switch (kind) {
    case VHcgn_returnNone:
        if (emit) VHcgn_EmitOpcode5(VHop_Throw, catchKind, 0, 0, 0, 0, segment);
        break;
    case VHcgn_returnCounter:
        // Generating the value adds an item to the compile-time stack. The throw takes that item
        // away, so it is popped even when the throw is not emitted. The operands after the catch
        // number say which stack holds the result: 1 0 0 for a counter, 0 1 0 for a string, 0 0 1
        // for an opaque value.
        VHcgn_GenerateExpressionValue(value, VHcgn_asCounter, context);
        if (emit) VHcgn_EmitOpcode5(VHop_ReturnValue, catchKind, 1, 0, 0, 0, segment);
        VHcfe_PopCounterStackItems(1);
        break;
    case VHcgn_returnSwitch: {
        // A switch result travels as a counter. RETURN evaluates a test to get it, while SUCCEED
        // pushes 1 and FAIL pushes 0.
        if (keyword == VHcfe_kwRETURN) {
            VHcgn_jumpChain t = 0, fl = 0;
            VHcgn_GenerateCondition(value, 3, context, &t, &fl);
        } else {
            VHcgn_EmitPushConstant(keyword == VHcfe_kwSUCCEED ? 1 : 0, segment);
            VHcfe_PushCounterStackItem();
        }
        if (emit) VHcgn_EmitOpcode5(VHop_ReturnValue, catchKind, 1, 0, 0, 0, segment);
        VHcfe_PopCounterStackItems(1);
        break;
    }
    case VHcgn_returnStream:
        VHcgn_GenerateExpressionValue(value, VHcgn_asString, context);
        if (emit) VHcgn_EmitOpcode5(VHop_ReturnValue, catchKind, 0, 1, 0, 0, segment);
        VHcfe_PopStringStackItems(1);
        break;
    default:
        VHcgn_GenerateExpressionValue(value, VHcgn_asOpaque, context);
        if (emit) VHcgn_EmitOpcode5(VHop_ReturnValue, catchKind, 0, 0, 1, 0, segment);
        VHcfe_PopOpaqueStackItems(1);
        break;
    }
    uint32_t* w = context->info->word;
    // Control does not pass beyond this action. CompileBody reads the first word to decide whether
    // the end of the body needs an implicit return or a report.
    w[VHcgn_infoLeavesAlways] = 1;
    w[VHcgn_infoUnreachable] = 1;
}

void* ReturnAction(uint32_t keyword, VHcgn_codeGenContext* context) {
    // Both conditions count: a function must be under compilation, and the frame in use must
    // belong to its body.
    if (!current || !(context->frame->word[VHcgn_frameFlags] & VHcgn_flagInFunction)) {
        char* detail = VHcfe_DetailBuffer();
        VHcfe_Format(detail, VHcfe_detailSize,
                     "The current '%s' action is not inside an internal function definition.",
                     VHcfe_KeywordName(keyword));
        VHcfe_ReportError(VHerr_returnOutOfPlace, detail, "");
        // Without a function there is no return kind to say how the operand should be parsed, so
        // the rest of the action is skipped.
        VHcfe_SkipToNextAction();
        return nullptr;
    }
    if (keyword != VHcfe_kwRETURN && current->returnKind != VHcgn_returnSwitch) {
        char* detail = VHcfe_DetailBuffer();
        VHcfe_Format(detail, VHcfe_detailSize,
                     "The '%s' action is allowed only in %s-returning functions.",
                     VHcfe_KeywordName(keyword), VHcfe_KeywordName(VHcfe_kwSWITCH));
        VHcfe_ReportError(VHerr_returnOutOfPlace, detail, "");
        // Nothing needs skipping here, because FAIL and SUCCEED take no operand.
        return nullptr;
    }
    CompileReturnValue(keyword, context);
    return nullptr;
}

}  // namespace

void* VHcgn_CompileReturn(VHcgn_codeGenContext* context) {
    return ReturnAction(VHcfe_kwRETURN, context);
}
void* VHcgn_CompileFail(VHcgn_codeGenContext* context) {
    return ReturnAction(VHcfe_kwFAIL, context);
}
void* VHcgn_CompileSucceed(VHcgn_codeGenContext* context) {
    return ReturnAction(VHcfe_kwSUCCEED, context);
}
