// Instructions that bind the current scan input to a source (ScanCurrentInput, ScanExternalSource,
// ScanNamedFile, ScanMainInput, ScanProcessInput, ScanStreamText, ScanString,
// BranchIfInputAttached, BindMainInput, BindProcessInput) and copy a source to the current outputs
// (CopyCurrentInput, CopyMainInput, CopyProcessInput, OutputExternalSource).
#include "runtime/streams/input_binding.h"

#include <string>
#include <utility>
#include <vector>

#include "external_functions.h"
#include "runtime/input/input_sources.h"
#include "runtime/input/scanning.h"
#include "runtime/streams/output_sets.h"
#include "runtime/streams/output_writes.h"
#include "runtime/streams/streams.h"
#include "system/channels.h"
#include "system/errors.h"
#include "vm/run_errors.h"
#include "vm/stacks.h"

namespace {

std::vector<std::string> commandLineFiles;

[[noreturn]] void internalError(int line) { VHvm_InternalError(VHio_moduleInput, line); }

VHio_scanInput* currentScan() {
    if (VHio_currentScan == nullptr) internalError(__LINE__);
    return VHio_currentScan;
}

// Gives the current scan input a new source (it had none, or it is replaced).
void bind(VHio_scanInput* s, VHio_inputSource* source, uint32_t flags) {
    VHio_SetScanSource(s, source);
    s->flags = flags;
    s->pendingCount = 0;
    s->pendingStart = source->readPosition;
}

void setCodes(uint32_t mode, uint32_t buffering, bool* binary, bool* unbuffered) {
    if ((mode != 13 && mode != 14) || (buffering != 15 && buffering != 16)) internalError(__LINE__);
    *binary = mode == 13;
    *unbuffered = buffering == 15;
}

// The single stream of the current output set, popped off (closed).
VHio_stream* popSingleStream() {
    // Only an intermediate stream may be taken: a stream that a shelf or an
    // output frame owns would be freed under its owner.
    VHio_stream* stream = VHio_CurrentIntermediateStream();
    if (stream == nullptr) internalError(__LINE__);
    VHio_PopOutputSet(2);
    return stream;
}

// Takes the buffer out of a closed intermediate stream and frees the stream.
VHvm_buffer* takeBuffer(VHio_stream* stream, size_t* length) {
    auto* buffer = static_cast<VHvm_buffer*>(stream->attachment->destination);
    *length = stream->attachment->byteCount;
    stream->attachment->destination = nullptr;
    stream->attachment->kind = VHio_attachNone;
    VHio_FreeStream(stream);
    return buffer;
}

// ScanCurrentInput: #CURRENT-INPUT: the source of the enclosing scan input.
void opScanCurrentInput() {
    VHio_scanInput* s = currentScan();
    VHio_scanInput* outer = s->link;
    VHio_inputSource* source = nullptr;
    uint32_t flags = 0;
    if (VHio_parseCurrentInput != nullptr) {
        // The input side of a parse of #CURRENT-INPUT: the parse action's.
        source = VHio_parseCurrentInput;
        flags = VHio_parseCurrentInputFlags;
    } else {
        if (outer == nullptr || outer->source == nullptr || !outer->source->attached)
            VHvm_RaiseRunError(VHerr_unattachedCurrentInput, "", "");
        source = outer->source;
        flags = outer->flags;
    }
    ++source->references;
    if (!VHio_AtVeryBeginning(source)) flags &= ~VHio_scanStartOfValue;
    bind(s, source, flags);
}

// The name written to the intermediate stream of the current output set,
// which is popped off.
std::string popFileName() {
    VHio_stream* stream = popSingleStream();
    size_t length = 0;
    VHvm_buffer* buffer = takeBuffer(stream, &length);
    std::string name(length, '\0');
    size_t got = 0;
    if (buffer != nullptr && length != 0) VHvm_ReadBufferAt(buffer, &got, name.data(), length, 0);
    if (buffer != nullptr) VHvm_ReleaseBuffer(buffer);
    return name;
}

thread_local uint64_t namedFileCount = 0;
thread_local std::string lastNamedFile;

// ScanNamedFile: a file whose name was written to an intermediate stream, or
// several files, read in turn, whose names were written to one stream each.
void opScanNamedFile() {
    int32_t kind = VHvm_ip[1].value;
    bool binary = (VHvm_ip[2].word & 0xffu) == 13;
    bool unbuffered = VHvm_ip[3].word == 15;
    const uint32_t files = 1 + (VHvm_ip[2].word >> VHvm_joinedFilesShift);
    // The last file's stream is the innermost.
    std::vector<std::string> names(files);
    for (uint32_t k = files; k-- > 0;) names[k] = popFileName();
    for (const std::string& name : names)
        if (name.empty()) VHio_RaiseFileException(VHerr_fileNameEmpty, nullptr);
    // Joined files are opened as the scan reaches them; one that cannot be
    // opened is reported here, before any of them is scanned, as a joined
    // value read whole reports it.
    if (files > 1)
        for (const std::string& name : names) {
            VHsys_channel* channel = nullptr;
            if (!VHio_OpenInputFile(name.c_str(), kind, &channel, binary, unbuffered))
                VHio_RaiseFileException(VHerr_fileOpenForInput, name.c_str());
            channel->close(channel);
        }
    ++namedFileCount;
    lastNamedFile = names.back();
    auto* list = new VHio_fileList;
    for (std::string& name : names) list->entries.push_back(VHio_fileEntry{std::move(name), kind});
    list->binary = binary;
    list->unbuffered = unbuffered;
    VHio_inputSource* source = VHio_NewFileListInputSource(list);
    bind(currentScan(), source, VHio_scanStartOfValue);
    VHio_OpenFirstListedFile(source);
}

void scanProgramInput(VHio_inputSource* source, VHsys_error error, const char* detail) {
    VHio_scanInput* s = currentScan();
    if (source == nullptr) internalError(__LINE__);
    if (source->references > 1) VHvm_RaiseRunError(error, detail, "");
    ++source->references;
    uint32_t flags = s->flags;
    if (VHio_AtVeryBeginning(source)) flags = VHio_scanStartOfValue;
    bind(s, source, flags);
}

// ScanExternalSource: the source that the external-source function just
// called returned.
void opScanExternalSource() {
    void* record = VHxf_TakeExternalSource();
    if (record == nullptr) internalError(__LINE__);
    bind(currentScan(), VHio_NewExternalInputSource(record), VHio_scanStartOfValue);
}

// OutputExternalSource: the text of the source that the external-source
// function just called returned, read in pieces and written to the current
// outputs as it stands; the source is terminated at its end.
void opOutputExternalSource() {
    void* record = VHxf_TakeExternalSource();
    if (record == nullptr) internalError(__LINE__);
    char piece[VHio_sourceReadRoom];
    bool thrown = false;
    try {
        for (;;) {
            int32_t got = 0;
            if (VHxf_ReadExternalSource(record, static_cast<int32_t>(sizeof piece), piece, &got) ==
                0) {
                thrown = true;
                break;
            }
            if (got == 0) break;
            VHio_WriteOutput(piece, static_cast<size_t>(got), 0, 0);
        }
    } catch (...) {
        // An error on the way out: the source is ended all the same.
        VHxf_TerminateExternalSource(record);
        throw;
    }
    if (VHxf_TerminateExternalSource(record) == 0) thrown = true;
    if (thrown) {
        VHvm_SetUnwindPropagation(0);
        VHsys_Unwind();
    }
}

// ScanMainInput and ScanProcessInput: #MAIN-INPUT and #PROCESS-INPUT, read by one scan input at a
// time.
void opScanMainInput() {
    scanProgramInput(VHio_mainInput, VHerr_mainInputReferenced,
                     "The #main-input source has already been used.");
}

void opScanProcessInput() {
    scanProgramInput(VHio_processInput, VHerr_processInputReferenced,
                     "The #process-input source has already been used.");
}

// ScanStreamText: the text written to an intermediate stream.
void opScanStreamText() {
    VHio_stream* stream = popSingleStream();
    size_t length = 0;
    VHvm_buffer* buffer = takeBuffer(stream, &length);
    VHio_inputSource* source = VHio_NewStreamBufferInputSource(buffer);
    if (buffer != nullptr) VHvm_ReleaseBuffer(buffer);
    bind(currentScan(), source, VHio_scanStartOfValue);
}

// ScanString: the string on top of the string stack.
void opScanString() {
    VHio_scanInput* s = currentScan();
    if (VHvm_strings->top == 0) internalError(__LINE__);
    VHio_inputSource* source = VHio_NewStringInputSource();
    uint32_t flags = VHio_scanStartOfValue;
    if (source->kind == VHio_sourcePlainString) flags |= VHio_scanEndOfData | VHio_scanEndOfInput;
    bind(s, source, flags);
    VHvm_PopStrings(1);
}

// BranchIfInputAttached: branch on an attached current source.
int32_t opBranchIfInputAttached() {
    VHio_scanInput* s = VHio_currentScan;
    bool attached = s != nullptr && s->source != nullptr && s->source->attached;
    VHvm_ip = VHvm_ip[attached ? 1 : 2].target;
    return 1;
}

VHio_fileList* commandLineList(bool binary, bool unbuffered) {
    auto* list = new VHio_fileList;
    for (const std::string& name : commandLineFiles)
        list->entries.push_back(VHio_fileEntry{name, VHsys_kindFile});
    list->binary = binary;
    list->unbuffered = unbuffered;
    return list;
}

// BindMainInput: the input files, or standard input, as the #MAIN-INPUT source.
void opBindMainInput() {
    bool binary, unbuffered;
    setCodes(VHvm_ip[1].word, VHvm_ip[2].word, &binary, &unbuffered);
    VHio_fileList* list = commandLineFiles.empty() ? VHio_MakeStandardInputList(binary, unbuffered)
                                                   : commandLineList(binary, unbuffered);
    if (VHio_processInput == VHio_mainInput) VHio_processInput = nullptr;
    VHio_ReleaseInputSource(&VHio_mainInput);
    VHio_mainInput = VHio_NewFileListInputSource(list);
}

// BindProcessInput: standard input as #PROCESS-INPUT when input files are named;
// otherwise the #MAIN-INPUT source itself, so that both read one input.
void opBindProcessInput() {
    bool binary, unbuffered;
    setCodes(VHvm_ip[1].word, VHvm_ip[2].word, &binary, &unbuffered);
    if (VHio_processInput == VHio_mainInput)
        VHio_processInput = nullptr;
    else
        VHio_ReleaseInputSource(&VHio_processInput);
    if (commandLineFiles.empty())
        VHio_processInput = VHio_mainInput;
    else
        VHio_processInput =
            VHio_NewFileListInputSource(VHio_MakeStandardInputList(binary, unbuffered));
}

// CopyCurrentInput: the rest of the current input to the current outputs.
void opCopyCurrentInput() {
    VHio_scanInput* s = VHio_currentScan;
    if (s == nullptr || s->source == nullptr || !s->source->attached)
        VHvm_RaiseRunError(VHerr_unattachedCurrentInput, "", "");
    VHio_CopyRestOfInput(s->source);
}

void copyProgramInput(VHio_inputSource* source, VHsys_error error, const char* detail) {
    if (source == nullptr) internalError(__LINE__);
    if (source->references >= 2) VHvm_RaiseRunError(error, detail, "");
    VHio_CopyRestOfInput(source);
}

// CopyMainInput and CopyProcessInput: the rest of #MAIN-INPUT or #PROCESS-INPUT to the
// current outputs.
void opCopyMainInput() {
    copyProgramInput(VHio_mainInput, VHerr_mainInputReferenced,
                     "The #main-input source has already been used.");
}

void opCopyProcessInput() {
    copyProgramInput(VHio_processInput, VHerr_processInputReferenced,
                     "The #process-input source has already been used.");
}

}  // namespace

void VHio_InitInputBindings(const std::vector<std::string>& inputFiles) {
    commandLineFiles = inputFiles;
}

void VHio_TermInputBindings() { commandLineFiles.clear(); }

uint64_t VHio_NamedFileCount() { return namedFileCount; }
const std::string& VHio_LastNamedFile() { return lastNamedFile; }

const std::vector<std::string>& VHio_CommandLineInputFiles() { return commandLineFiles; }

void VHio_RegisterInputBindingHandlers(VHvm_opcodeHandler* table) {
    VHvm_SetStepping<VHop_ScanCurrentInput, opScanCurrentInput>(table);
    VHvm_SetStepping<VHop_ScanExternalSource, opScanExternalSource>(table);
    VHvm_SetStepping<VHop_OutputExternalSource, opOutputExternalSource>(table);
    VHvm_SetStepping<VHop_ScanNamedFile, opScanNamedFile>(table);
    VHvm_SetStepping<VHop_ScanMainInput, opScanMainInput>(table);
    VHvm_SetStepping<VHop_ScanProcessInput, opScanProcessInput>(table);
    VHvm_SetStepping<VHop_ScanStreamText, opScanStreamText>(table);
    VHvm_SetStepping<VHop_ScanString, opScanString>(table);
    table[VHop_BranchIfInputAttached] = opBranchIfInputAttached;
    VHvm_SetStepping<VHop_BindMainInput, opBindMainInput>(table);
    VHvm_SetStepping<VHop_BindProcessInput, opBindProcessInput>(table);
    VHvm_SetStepping<VHop_CopyCurrentInput, opCopyCurrentInput>(table);
    VHvm_SetStepping<VHop_CopyMainInput, opCopyMainInput>(table);
    VHvm_SetStepping<VHop_CopyProcessInput, opCopyProcessInput>(table);
}
