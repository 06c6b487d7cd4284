// The compiler-internal functions (see internal_functions.h).
//
// The repeat-scan function, called with the scan input of a file or a
// stream set up by its caller:
//
//   X: 381 E            resume position: the function's exit
//   Y: 174              mark
//      318 1 2048       a run of 1 to 2048 characters of any class
//      151 0 127 T F
//   T: 180 0 v G        captured as the pattern variable "#HWS"
//   F: 163 K            nothing left: drop the mark and return
//   G: 242 0 v 1026 -1  the captured text
//      93 #SGML         fed to the parser
//      179
//      128 Y K          again while input is left
//   K: 373 370          return
//   E: release  53      leave
#include "compiler/codegen/internal_functions.h"

#include "compiler/codegen/code_buffers.h"
#include "compiler/codegen/codegen_support.h"
#include "compiler/codegen/emit.h"
#include "compiler/codegen/function_table.h"
#include "compiler/codegen/parse_wrapper.h"
#include "compiler/codegen/program_tables.h"
#include "compiler/codegen/scope_code.h"
#include "compiler/expressions/pattern_classes.h"
#include "compiler/expressions/pattern_variables.h"
#include "compiler/frontend/parser.h"
#include "compiler/frontend/scope_stack.h"

namespace {

constexpr int32_t M = VHcgn_mainCode;
constexpr int32_t kModule = 1118;

// The pattern-variable scope kind of the repeat-scan body and the capture
// slot of its one variable.
constexpr uint32_t kScopeKind = 4;
constexpr uint32_t kCaptureSlot = 0;
constexpr char kVariableName[] = "#HWS";

struct Slots {
    bool repeatScan = false;
    uint32_t repeatScanOrdinal = 0;
    uint32_t wrapperEntry = 0;
    uint32_t documentFunctions = 0;
};

Slots slots;

}  // namespace

void VHcgn_InitInternalFunctions() { slots = Slots{}; }

VHcgn_functionRecord* VHcgn_EnterInternalFunction(const char* name, size_t length) {
    VHcgn_functionRecord* f = VHcgn_NewFunctionRecord(name, length, 0, 0);
    f->callClassFlag = 1;
    f->callClassLevel = 1;
    f->compilerInternal = 1;
    f->internal = 1;
    f->defined = 1;
    f->declared = 1;
    f->entryPosition = VHcgn_GetMainCodePosition();
    return f;
}

void VHcgn_GenerateInternalFunctions() {
    VHcgn_BeginCodeBlock();
    VHcfe_EnterScopeFrame();
    VHcgn_functionRecord* f = VHcgn_EnterInternalFunction(VHcgn_repeatScanFunctionName,
                                                          sizeof VHcgn_repeatScanFunctionName - 1);
    slots.repeatScan = true;
    slots.repeatScanOrdinal = f->ordinal;
    VHcgn_EmitRepeatScanSourceEmit();
    VHcfe_LeaveScopeFrame(nullptr);
    VHcgn_EndCodeBlock();
    VHcgn_BeginCodeBlock();
    VHcfe_EnterScopeFrame();
    VHcgn_GenerateParseWrapperFunction();
    VHcfe_LeaveScopeFrame(nullptr);
    VHcgn_EndCodeBlock();
}

void VHcgn_EmitRepeatScanSourceEmit() {
    VHcex_PushPatternVariableScope(kScopeKind);
    uint32_t x = VHcgn_EmitPlaceholder(M);
    uint32_t loop = VHcgn_GetMainCodePosition();
    VHcgn_EmitOpcode(VHop_PushMark, M);
    VHcgn_EmitOpcode2(VHop_PushTwoConstants, 1, 2048, M);
    VHcgn_jumpChain matched = 0, failed = 0;
    VHcgn_EmitBranch2(VHop_MatchClassRun, 0, VHcex_classAny, &matched, &failed, M);
    uint32_t variable = 0;
    if (!VHcex_DeclarePatternVariable(kVariableName, sizeof kVariableName - 1, kScopeKind,
                                      kCaptureSlot, &variable))
        VHcgn_InternalError(kModule, __LINE__);
    VHcgn_PatchJumpChain(matched, VHcgn_GetMainCodePosition(), M);
    VHcgn_jumpChain captured =
        VHcgn_EmitOpcode2WithJumpSlot(VHop_CaptureSinceMark, kCaptureSlot, variable, M);
    VHcgn_PatchJumpChain(failed, VHcgn_GetMainCodePosition(), M);
    VHcgn_jumpChain done = 0;
    VHcgn_EmitOpcodeWithJumpSlot(VHop_DropMark, &done, M);
    VHcgn_PatchJumpChain(captured, VHcgn_GetMainCodePosition(), M);
    VHcgn_EmitOpcode4(VHop_OutputCapture, kCaptureSlot, variable, 1026, 0xffffffffu, M);
    VHcfe_EmitSgmlStreamInstruction(M);
    VHcgn_EmitOpcode(VHop_ClearAllCaptures, M);
    VHcgn_jumpChain again = 0, finished = 0;
    VHcgn_EmitBranch0(VHop_BranchIfMoreInput, &again, &finished, M);
    VHcgn_PatchJumpChain(again, loop, M);
    VHcgn_PatchJumpChain(finished, VHcgn_GetMainCodePosition(), M);
    VHcgn_PatchJumpChain(done, VHcgn_GetMainCodePosition(), M);
    VHcex_PopPatternVariableScope(kScopeKind);
    // One capture slot and one mark.
    VHcgn_RaiseInputRecordMaxima(kCaptureSlot + 1, 1);
    VHcgn_EmitOpcode(VHop_Return, M);
    VHcgn_EmitOpcode(VHop_EndRuleBody, M);
    VHcgn_PatchPlaceholderInstruction(VHop_SetResumePosition, x, VHcgn_GetMainCodePosition());
    VHcgn_EmitScopeReleaseCode(M);
    VHcgn_EmitOpcode(VHop_Leave, M);
}

int32_t VHcgn_HasRepeatScanFunction() { return slots.repeatScan ? 1 : 0; }

uint32_t VHcgn_RepeatScanFunctionOrdinal() {
    VHCGN_CHECK(kModule, slots.repeatScan);
    return slots.repeatScanOrdinal;
}

void VHcgn_SetWrapperFunctionEntry(uint32_t position) { slots.wrapperEntry = position; }
uint32_t VHcgn_WrapperFunctionEntry() { return slots.wrapperEntry; }
uint32_t VHcgn_DocumentFunctionCount() { return slots.documentFunctions; }
uint32_t VHcgn_NextDocumentFunctionNumber() { return ++slots.documentFunctions; }

void VHcgn_EmitRepeatScanCall(int32_t segment) {
    VHcgn_EmitOpcode1(VHop_Call, VHcgn_RepeatScanFunctionOrdinal(), segment);
    VHcgn_EmitFrameDescriptor(segment);
}
