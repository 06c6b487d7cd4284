// The program run loop: makes the markup side current and runs the first
// runner under the trampoline; and the base of the parse-request stack.
#include "runtime/markup/run_loop.h"

#include "runtime/streams/scopes.h"
#include "system/arena.h"
#include "vm/domains.h"
#include "vm/handlers.h"
#include "vm/machine.h"
#include "vm/runners.h"
#include "vm/stacks.h"

namespace {

VHmkp_parseRequest* currentRequest = nullptr;
int32_t optionValue = 0;
int32_t valueRunnerMode = 0;
int32_t errorRulesUseMarkupStream = 0;

void pushParseRequest() {
    auto* request = static_cast<VHmkp_parseRequest*>(VHmpa_Allocate(sizeof(VHmkp_parseRequest)));
    request->enclosing = currentRequest;
    request->requestKind = 0;
    request->parserKind = 0;
    request->idChecking = 1;
    currentRequest = request;
    ++VHvm_depths->counts[VHvm_depthParses];
    VHio_PushRunContext();
}

// SetRunnerMode: the runner mode of values written by control event 18 (1), nothing
// (2), or markup-error rules with a markup stream context (3).
void opSetRunnerMode() {
    switch (VHvm_ip[1].word) {
    case 1: valueRunnerMode = 1; break;
    case 2: break;
    case 3: errorRulesUseMarkupStream = 1; break;
    default: VHvm_InternalError(VHmkp_moduleRunLoop, __LINE__);
    }
}

}  // namespace

void VHmkp_InitParseDriver(int32_t option) {
    currentRequest = nullptr;
    optionValue = option;
    valueRunnerMode = 0;
    errorRulesUseMarkupStream = 0;
}

void VHmkp_TermParseDriver() {
    while (currentRequest != nullptr) {
        VHmkp_parseRequest* enclosing = currentRequest->enclosing;
        VHmpa_Free(currentRequest);
        currentRequest = enclosing;
        if (VHio_currentRunContext != nullptr) VHio_PopRunContext();
    }
}

void VHmkp_PrepareBaseParseRequest() {
    if (currentRequest == nullptr) pushParseRequest();
}

VHmkp_parseRequest* VHmkp_CurrentParseRequest() { return currentRequest; }

int32_t VHmkp_GetParserKind() { return currentRequest != nullptr ? currentRequest->parserKind : 0; }

void VHmkp_RunProgram() {
    VHvm_executionDomain = 5;
    VHvm_LoadDomainRegisters(5, 1);
    VHvm_MarkRunActive();
    VHvm_RunTrampoline(VHvm_RunProgramStart);
}

void VHmkp_RegisterRunLoopHandlers(VHvm_opcodeHandler* table) {
    VHvm_SetStepping<VHop_SetRunnerMode, opSetRunnerMode>(table);
}
