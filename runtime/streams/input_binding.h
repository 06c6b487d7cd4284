// The bindings of #MAIN-INPUT and #PROCESS-INPUT made by the program's
// start-up code: the input files named on the command line, or standard
// input. The sources read from them come with the input-source layer.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vm/machine.h"

struct VHio_inputBinding {
    bool bound = false;
    bool standardInput = false;        // no input files: standard input
    std::vector<std::string> files;
    bool binary = false;
    bool unbuffered = false;
    bool sharesMainInput = false;      // #PROCESS-INPUT reads the #MAIN-INPUT source itself
};

void VHio_InitInputBindings(const std::vector<std::string>& inputFiles);
void VHio_TermInputBindings();
const VHio_inputBinding& VHio_MainInputBinding();
const VHio_inputBinding& VHio_ProcessInputBinding();

void VHio_RegisterInputBindingHandlers(VHvm_opcodeHandler* table);
