// The generic wrapper of a markup parse's input (see parse_wrapper.h).
//
//      29 0 0 E              its frame
//      347 #SGML             what it writes goes to the parser
//      304                   a scanning context for the source
//      432 1 T F  T: 288  58 2  248  13 -1 13 16  jump S    a file by its name
//      432 2 ...     288  19                      jump S    a string
//      432 3 ...     288  15                      jump S    #MAIN-INPUT
//      432 5 ...     288  17                      jump S    #PROCESS-INPUT
//      432 4 ...     288  9                       jump S    #CURRENT-INPUT
//      432 6 ...     288  33 frame                jump C    an INPUT function
//      432 7 ...     288  32  12                  jump S    an external source
//   S: 36 repeat-scan frame  the scan input, fed to #SGML in runs
//   C: 273  253  97  370
//   E: releases  97  409
#include "compiler/codegen/parse_wrapper.h"

#include "compiler/codegen/code_buffers.h"
#include "compiler/codegen/codegen_support.h"
#include "compiler/codegen/emit.h"
#include "compiler/codegen/function_table.h"
#include "compiler/codegen/internal_functions.h"
#include "compiler/codegen/program_tables.h"
#include "compiler/codegen/scope_code.h"
#include "compiler/expressions/input_sources.h"
#include "compiler/frontend/parser.h"
#include "compiler/frontend/scope_stack.h"

namespace {

constexpr int32_t M = VHcgn_mainCode;

// The parse kinds in the order they are tested.
constexpr uint32_t kFile = 1, kString = 2, kMainInput = 3, kProcessInput = 5, kCurrentInput = 4,
                   kInputFunction = 6, kExternalSource = 7;
constexpr uint32_t kKinds[] = {kFile,         kString,        kMainInput,     kProcessInput,
                               kCurrentInput, kInputFunction, kExternalSource};

// The source instructions of one kind, after its kind is popped.
void EmitSourceOf(uint32_t kind) {
    switch (kind) {
    case kFile:
        // The name goes to an intermediate stream, which the file source
        // takes back.
        VHcgn_EmitOpcode1(VHop_PushIntermediateStream, 2, M);
        VHcfe_PushStream();
        VHcgn_EmitOpcode(VHop_WriteString, M);
        VHcgn_EmitOpcode3(VHop_ScanNamedFile, 0xffffffffu, VHcex_binaryMode, VHcex_buffered, M);
        VHcfe_PopStreams(1);
        return;
    case kString: VHcgn_EmitOpcode(VHop_ScanString, M); return;
    case kMainInput: VHcgn_EmitOpcode(VHop_ScanMainInput, M); return;
    case kProcessInput: VHcgn_EmitOpcode(VHop_ScanProcessInput, M); return;
    case kCurrentInput: VHcgn_EmitOpcode(VHop_ScanCurrentInput, M); return;
    case kInputFunction:
        // The function's number is on top of the counters now, its
        // arguments below it; what it writes goes to #SGML.
        VHcgn_EmitOpcode(VHop_CallIndexed, M);
        VHcgn_EmitFrameDescriptor(M);
        return;
    default:
        VHcgn_EmitOpcode(VHop_CallExternalIndexed, M);
        VHcgn_EmitOpcode(VHop_ScanExternalSource, M);
        return;
    }
}

}  // namespace

void VHcgn_GenerateParseWrapperFunction() {
    VHcgn_functionRecord* f = VHcgn_EnterInternalFunction(VHcgn_wrapperFunctionName,
                                                          sizeof VHcgn_wrapperFunctionName - 1);
    VHcgn_SetWrapperFunctionEntry(f->entryPosition);
    // The source kind, on top of the counters when the wrapper starts.
    VHcfe_PushCounterStackItem();
    const uint32_t frame = VHcgn_GetMainCodePosition();
    VHcgn_EmitOpcode3(VHop_PushFrame, 0, 0, 0, M);
    VHcfe_EmitBuiltinStreamInstruction(VHcgn_stSgml, M);
    VHcgn_EmitOpcode(VHop_BeginScanningContext, M);
    VHcfe_PushScopeItem(VHcfe_skPatternDomains);
    VHcfe_PushScopeItem(VHcfe_skPatternControl);
    VHcgn_jumpChain common = 0, called = 0, next = 0;
    for (uint32_t kind : kKinds) {
        VHcgn_PatchJumpChain(next, VHcgn_GetMainCodePosition(), M);
        next = 0;
        VHcgn_jumpChain matched = 0;
        VHcgn_EmitBranch1(VHop_BranchIfEqualConstant, kind, &matched, &next, M);
        VHcgn_PatchJumpChain(matched, VHcgn_GetMainCodePosition(), M);
        VHcgn_EmitOpcode(VHop_PopCounter, M);
        VHcfe_PopCounterStackItems(1);
        EmitSourceOf(kind);
        VHcgn_jumpChain jump = 0;
        VHcgn_EmitOpcodeWithJumpSlot(VHop_Jump, &jump, M);
        if (kind == kInputFunction)
            called = jump;
        else
            common = VHcgn_JoinJumpChains(common, jump, M);
        VHcfe_PushCounterStackItem();
    }
    VHcfe_PopCounterStackItems(1);
    VHcgn_PatchJumpChain(next, VHcgn_GetMainCodePosition(), M);
    VHcgn_PatchJumpChain(common, VHcgn_GetMainCodePosition(), M);
    VHcgn_EmitRepeatScanCall(M);
    VHcgn_PatchJumpChain(called, VHcgn_GetMainCodePosition(), M);
    VHcgn_EmitOpcode(VHop_PopOutputSet, M);
    VHcfe_PopStreams(1);
    VHcgn_EmitOpcode(VHop_EndScanningContext, M);
    VHcfe_PopScopeItems(VHcfe_skPatternControl, 1);
    VHcfe_PopScopeItems(VHcfe_skPatternDomains, 1);
    VHcgn_EmitOpcode(VHop_PopFrame, M);
    VHcgn_EmitOpcode(VHop_EndRuleBody, M);
    VHcgn_PatchInstructionOperands(VHop_PushFrame, frame, 0, 0,
                                   VHcgn_GetCodePosition(VHcgn_exitSegment));
    VHcgn_AddRelocation(frame + 3);
    VHcgn_EmitScopeExitCode();
    VHcgn_EmitOpcode(VHop_PopFrame, VHcgn_exitSegment);
    VHcgn_EmitOpcode(VHop_LeaveBody, VHcgn_exitSegment);
    VHcfe_ClearScopeFrameMarks();
    VHcgn_PlaceExitSegment(1);
}
