// The run entry: initialises every run-time module in a fixed order, loads
// the compiled program, runs it, ends the run and terminates the modules in
// a fixed order. The declarations the driver calls are in requests.h.
#pragma once

#include <cstdint>

struct VHvm_runRequest;

// The run-options record, filled from the image's program header.
struct VHvm_runOptions {
    uint32_t runKind;  // the translation type
    uint32_t usesReferents;
    uint32_t flagWord;
    uint32_t elementAttributes;
    uint32_t dataAttributes;
    uint32_t newlineDeclared;
    uint32_t frameMaximum;
    uint32_t externalFunctions;
    uint32_t debugInformation;
};

const VHvm_runOptions& VHvm_RunOptions();

void VHvm_InitRunModules(const VHvm_runRequest* request);
void VHvm_TermRunModules();

// Runs the image named by the request through the whole sequence; the
// result is 0, 1 or 4 (requests.h).
int32_t VHvm_RunCompiledProgram(VHvm_runRequest* request);
