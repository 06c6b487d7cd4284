// The run entry and the fixed orders of module initialisation and
// termination.
#include "vm/run_entry.h"

#include <string>
#include <vector>

#include "requests.h"
#include "external_functions.h"
#include "run_time.h"
#include "system/errors.h"
#include "system/support.h"
#include "vm/buffers.h"
#include "vm/call_stack.h"
#include "vm/catch_throw.h"
#include "vm/domains.h"
#include "vm/handlers.h"
#include "vm/instruction_table.h"
#include "vm/loader.h"
#include "vm/program.h"
#include "vm/run_arguments.h"
#include "vm/rule_groups.h"
#include "vm/run_errors.h"
#include "vm/runners.h"
#include "vm/shelves.h"
#include "vm/stacks.h"
#include "vm/variables.h"

VHvm_slot* VHvm_ip = nullptr;

namespace {

VHvm_runOptions options;
const VHvm_runRequest* currentRequest = nullptr;

// Phase time stamps: 8 the whole run entry, 9 the load, 10 the program run.
void timeStamp(int32_t phase, int32_t end) {
    VHsys_services* services = VHsys_Services();
    if (services == nullptr || services->timeStamp == nullptr) return;
    if (services->timeStamp(phase, end) != 1) VHsys_FatalSystemError("Record Current Time Failed");
}

void fillRunOptions() {
    const VHimg_programHeader& h = VHvm_Program().header;
    options.runKind = h.translationType;
    options.usesReferents = h.usesReferents != 0;
    options.flagWord = h.unusedFlag != 0;
    options.elementAttributes = h.elementAttributes != 0;
    options.dataAttributes = h.dataAttributes != 0;
    options.newlineDeclared = h.newlineDeclared != 0;
    options.frameMaximum = h.frameMaximum;
    options.externalFunctions = h.externalFunctions != 0;
    options.debugInformation = h.debugInformation != 0;
}

// HALT (not HALT-EVERYTHING) in a run without errors ends it as a run that
// did not fail: its deferred output is still resolved.
bool haltedCleanly() {
    uint32_t counts[4];
    VHsys_GetErrorCounts(counts);
    return VHvm_HaltRequested() && !VHvm_HaltAtOnce() && counts[0] == 0 && counts[3] == 0;
}

// The finishing step: close every output and parse, end the call stack and
// the scope stacks.
void finishRun() {
    VHvm_SaveDomainRegisters(VHvm_executionDomain == 4 ? 4 : 5, 1);
    // Deferred output is resolved and written before the streams close.
    VHio_CloseAllReferentScopes();
    VHio_CloseAllOutputs();
    VHmkp_TermParseDriver();
    VHvm_MarkRunInactive();
}

bool modulesUp = false;

}  // namespace

const VHvm_runOptions& VHvm_RunOptions() { return options; }

void VHvm_InitRunModules(const VHvm_runRequest* request) {
    VHvm_executionDomain = 1;
    options = VHvm_runOptions{};
    modulesUp = true;
    VHvm_FillHandlerTable();
    VHvm_InitProgramData();
    VHvm_InitCellPool();
    VHio_InitStreams();
    VHvm_InitShelves();
    VHvm_InitFrameStacks();
    VHvm_InitCallStack(5);
    VHvm_InitCatchFrames();
    VHvm_InitCounterStacks();
    VHvm_InitStringStacks();
    VHio_InitScopeStacks(5);
    VHvm_InitVariableFrames(5);
    VHvm_ClearCodeLocations();
    VHio_InitScanning();
    VHvm_InitActiveGroups();
    VHxf_InitExternalFunctions();

    timeStamp(9, 0);
    const char* name = request != nullptr && request->programName != nullptr ? request->programName
                                                                             : VHreq_inMemoryName;
    int32_t kind = request != nullptr ? request->programKind : VHreq_kindInMemory;
    VHvm_LoadCompiledProgram(name, kind);
    timeStamp(9, 1);
    fillRunOptions();
    if (options.externalFunctions || !VHvm_Program().externalFunctions.empty() ||
        !VHvm_Program().opaqueTypes.empty())
        VHxf_CreateFunctionTable();
    // A damaged header that denies the referents its code uses must not
    // leave them unset.
    if (VHio_ProgramHasReferentInstructions()) options.usesReferents = 1;
    VHio_InitReferents(options.usesReferents);
    VHvm_SetGroupVectorWords(VHvm_Program().header.groupMaskWords);
    VHvm_InitGroupVectors(static_cast<int32_t>(options.runKind));

    // The resume position of new scope records is the first unwinding stub.
    VHio_ruleStart = VHvm_Program().catchStubs[0];
    for (int bank = 0; bank < 2; ++bank)
        VHio_ScopeStackOfBank(bank)->entries[0].resume = VHio_ruleStart;
    if (options.runKind == VHimg_crossTranslation) {
        VHvm_SelectCallStackBank(0);
        VHvm_SelectVariableBank(0);
        VHvm_LoadDomainRegisters(4, 0);
    }
    VHmkp_InitParseDriver(0);
    VHvm_ip = VHvm_programStart;
    VHvm_InitTargetLists();
}

void VHvm_TermRunModules() {
    if (!modulesUp) return;
    if (VHvm_IsRunActive()) {
        bool ok = VHsys_RunGuarded([] { finishRun(); });
        if (!ok) VHvm_MarkRunInactive();
    }
    VHvm_TermTargetLists();
    VHxf_TermExternalFunctions();
    VHio_TermInputBindings();
    VHio_TermScanning();
    VHvm_TermActiveGroups();
    VHvm_TermVariableFrames();
    VHio_TermScopeStacks();
    VHvm_TermCatchFrames();
    VHvm_TermCallStack();
    VHvm_TermShelves();
    VHxf_TermOpaqueValues();
    VHio_TermReferents();
    VHio_TermStreams();
    VHvm_TermFrameStacks();
    VHvm_TermStringStacks();
    VHvm_TermCounterStacks();
    VHvm_ClearCodeLocations();
    VHvm_FreeRunArguments();
    VHvm_TermCellPool();
    VHvm_TermProgramData();
    VHvm_ip = nullptr;
    modulesUp = false;
}

int32_t VHvm_RunCompiledProgram(VHvm_runRequest* request) {
    timeStamp(8, 0);
    currentRequest = request;
    VHvm_InitRunErrors(request != nullptr ? request->showMarkupErrorNumbers : 1);
    bool ready = VHsys_RunGuarded([&] {
        VHvm_InitRunModules(request);
        VHvm_MakeRunArguments(request);
        VHio_SetRunDestinations(request);
        std::vector<std::string> files;
        for (int32_t i = 0; request != nullptr && i < request->inputFileCount; ++i)
            files.emplace_back(request->inputFiles[i]);
        VHio_InitInputBindings(files);
        timeStamp(10, 0);
    });
    if (ready) {
        // A run ended by an error still resolves and writes its deferred
        // output, as a run without referents keeps what it wrote before the
        // error; HALT-EVERYTHING leaves it unresolved.
        if (!VHsys_RunGuarded([&] {
                VHvm_CreateGlobalOpaqueValues();
                if (options.runKind == VHimg_crossTranslation) {
                    // A cross translation runs its find driver on the input side.
                    VHvm_executionDomain = 4;
                    VHvm_LoadDomainRegisters(4, 1);
                    VHvm_MarkRunActive();
                    VHvm_RunTrampoline(VHvm_RunProgramStart);
                } else {
                    VHmkp_RunProgram();
                }
            }) &&
            !haltedCleanly()) {
            if (VHvm_HaltAtOnce())
                VHio_MarkReferentRunFailed();
            else
                VHio_MarkReferentRunEndedByError();
        }
        timeStamp(10, 1);
    }
    VHsys_RunGuarded([] { VHvm_TermRunModules(); });
    VHvm_TermRunErrors();

    uint32_t counts[4];
    VHsys_GetErrorCounts(counts);
    const uint32_t errors = counts[0];
    const uint32_t markupErrors = counts[3];
    int32_t status;
    if ((VHvm_HaltRequested() || VHvm_HaltAtOnce()) && errors == 0 && markupErrors == 0) {
        int32_t code = 0;
        if (!VHvm_GetHaltRecord(&code)) VHvm_InternalError(VHvm_moduleRunEntry, __LINE__);
        status = VHvm_runHalted;
    } else {
        status = errors != 0 || markupErrors != 0 ? VHvm_runErrors : VHvm_runNormal;
    }
    currentRequest = nullptr;
    timeStamp(8, 1);
    return status;
}

int32_t VHvm_GetHaltCode(uint32_t* status) {
    int32_t code = 0;
    if (!VHvm_GetHaltRecord(&code)) return 0;
    *status = static_cast<uint32_t>(code);
    return 1;
}
