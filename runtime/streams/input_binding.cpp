// Instructions 221 and 222: bind #MAIN-INPUT and #PROCESS-INPUT.
#include "runtime/streams/input_binding.h"

#include "vm/run_errors.h"

namespace {

std::vector<std::string> commandLineFiles;
VHio_inputBinding mainInput;
VHio_inputBinding processInput;

void setCodes(VHio_inputBinding& b, uint32_t mode, uint32_t buffering) {
    VHVM_REQUIRE(VHio_moduleStreams, (mode == 13 || mode == 14) && (buffering == 15 || buffering == 16));
    b.binary = mode == 13;
    b.unbuffered = buffering == 15;
}

// 221: the input files, or standard input, as the #MAIN-INPUT source.
int32_t opBindMainInput() {
    mainInput = VHio_inputBinding{};
    setCodes(mainInput, VHvm_ip[1].word, VHvm_ip[2].word);
    mainInput.bound = true;
    mainInput.files = commandLineFiles;
    mainInput.standardInput = commandLineFiles.empty();
    VHvm_ip += 3;
    return 1;
}

// 222: standard input as #PROCESS-INPUT when input files are named;
// otherwise the #MAIN-INPUT source itself.
int32_t opBindProcessInput() {
    processInput = VHio_inputBinding{};
    setCodes(processInput, VHvm_ip[1].word, VHvm_ip[2].word);
    processInput.bound = true;
    processInput.standardInput = true;
    processInput.sharesMainInput = commandLineFiles.empty();
    VHvm_ip += 3;
    return 1;
}

}  // namespace

void VHio_InitInputBindings(const std::vector<std::string>& inputFiles) {
    commandLineFiles = inputFiles;
    mainInput = VHio_inputBinding{};
    processInput = VHio_inputBinding{};
}

void VHio_TermInputBindings() {
    commandLineFiles.clear();
    mainInput = VHio_inputBinding{};
    processInput = VHio_inputBinding{};
}

const VHio_inputBinding& VHio_MainInputBinding() { return mainInput; }
const VHio_inputBinding& VHio_ProcessInputBinding() { return processInput; }

void VHio_RegisterInputBindingHandlers(VHvm_opcodeHandler* table) {
    table[221] = opBindMainInput;
    table[222] = opBindProcessInput;
}
