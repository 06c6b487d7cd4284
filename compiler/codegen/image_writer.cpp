// The image writer and the compiler's file failure reporters.
#include "compiler/codegen/image_writer.h"

#include <cstring>

#include "compiler/codegen/code_buffers.h"
#include "compiler/codegen/code_locations.h"
#include "compiler/codegen/codegen_support.h"
#include "compiler/codegen/constant_pool.h"
#include "compiler/codegen/program_tables.h"
#include "compiler/codegen/source_positions.h"
#include "compiler/expressions/pattern_classes.h"
#include "compiler/expressions/pattern_first_sets.h"
#include "compiler/expressions/pattern_variables.h"
#include "compiler/frontend/break_declarations.h"
#include "compiler/frontend/catch_declarations.h"
#include "compiler/frontend/declarations.h"
#include "compiler/frontend/markup_names.h"
#include "compiler/frontend/opaque_types.h"
#include "compiler/frontend/source_input.h"
#include "compiler/frontend/tokens.h"
#include "compiler/frontend/top_level.h"
#include "system/channels.h"
#include "system/diagnostics.h"
#include "system/errors.h"
#include "system/messages.h"
#include "system/support.h"

namespace {

// Writes the compiled program to its output file as a run of numbered sections, and reports file
// failures for the compiler. VHcgn_WriteCompiledProgram opens a channel and runs the section
// writers under a guard, so that a failure which unwinds out of them still comes back to the
// close. The section writers share one VHimg_writer, which passes their bytes to the channel. The
// failure reporters issue a message and then usually unwind instead of returning. Init and term
// bracket this work, putting a forwarding message hook in place and restoring the one before it.
VHsys_messageHook keptHook = nullptr;
bool hookInstalled = false;

// Forwards every diagnostic unchanged to the hook that was in force.
int32_t ForwardingHook(uint32_t severity, int32_t code, const char* text, const char* detail1,
                       const char* detail2, const char* fileName, int32_t line) {
    // With no earlier hook to pass to, the diagnostic is written directly.
    if (keptHook == nullptr)
        return VHsys_WriteDiagnostic(severity, code, text, detail1, detail2, fileName, line);
    return keptHook(severity, code, text, detail1, detail2, fileName, line);
}

// A one-piece text value over a NUL-terminated name.
struct NameText {
    // Must stay the first member: the callbacks get a pointer to it and cast that back to the
    // NameText.
    VHvm_textValue value;
    const char* text;
};

// Hands out the whole name as one piece and returns 1, then returns 2 until a rewind. The piece
// points at the caller's text, which has to outlive the value.
int32_t NameNextPiece(VHvm_textValue* value) {
    NameText* n = reinterpret_cast<NameText*>(value);
    if (value->atEnd) return 2;
    value->piece = n->text;
    value->pieceLength = value->totalLength;
    value->atEnd = 1;
    return 1;
}

int32_t NameRewind(VHvm_textValue* value) {
    value->atEnd = 0;
    value->piece = nullptr;
    value->pieceLength = 0;
    return 1;
}

// Makes the value ready to read without a rewind. The text must not be null, since its length is
// measured here.
void InitNameText(NameText* n, const char* text) {
    n->text = text;
    n->value.nextPiece = NameNextPiece;
    n->value.rewind = NameRewind;
    n->value.totalLength = static_cast<uint32_t>(std::strlen(text));
    n->value.pieceLength = 0;
    n->value.piece = nullptr;
    n->value.atEnd = 0;
}

// Formats into the caller's buffer and returns it, so the result lasts as long as that buffer. The
// precision bounds the name, which therefore needs no NUL.
const char* FileLine(const char* name, size_t length, char* buffer, size_t size) {
    uint32_t n = static_cast<uint32_t>(length);
    VHsys_FormatBounded(buffer, size, "For file '%.*s'.", static_cast<int>(VHsys_ClipNameLength(n)),
                        name);
    return buffer;
}

const char* ChannelFileLine(VHsys_channel* channel, char* buffer, size_t size) {
    // Zeroed first, so that the strlen below finds an end even if nothing is written to it.
    char name[VHsys_channelNameBufferSize] = {};
    VHsys_GetChannelName(channel, name);
    return FileLine(name, std::strlen(name), buffer, size);
}

// Adapts a channel to the writer's callback. A failed write normally leaves through the unwind in
// VHcgn_FailWriteFile, so section writers need not test for it.
int ChannelWrite(void* context, const void* bytes, size_t length) {
    auto* channel = static_cast<VHsys_channel*>(context);
    int32_t result = channel->write(channel, length, static_cast<const char*>(bytes));
    if (result != 1) VHcgn_FailWriteFile(channel, result);
    return 1;
}

}  // namespace

// Writes the sections in ascending order of number. A text added to the constant pool after
// section 3 has gone out would be missing from the image, so later writers must work with handles
// obtained before.
void VHcgn_WriteImageSections(const VHimg_writer& write) {
    // Texts some sections name but that only come to exist at writing time
    // go into the pool before the pool itself is written.
    VHcfe_PrepareSectionTexts();
    VHcgn_PrepareRulesListNames();
    // The offset itself is not used; the call is made for what it does before the pool is written.
    VHcfe_FirstCatchStubOffset();

    VHcgn_WriteProgramHeader(write);  // 1
    VHcfe_WriteCharacterTables(write);  // 2
    VHcgn_WriteConstantPool(write);  // 3
    VHcgn_WriteSourceFiles(write);  // 4
    VHcgn_WriteLettersPairs(write);  // 5
    VHcfe_WriteOpaqueTypes(write);  // 6
    VHcgn_WriteGlobalCounters(write);  // 7
    VHcgn_WriteGlobalSwitches(write);  // 8
    VHcgn_WriteGlobalStreams(write);  // 9
    VHcgn_WriteGlobalOpaqueShelves(write);  // 10
    // One writer serves sections 11 to 14, told apart by the section number and the shelf type.
    VHcgn_WriteLocalShelves(VHimg_secLocalCounters, VHcgn_typeCounter, write);  // 11
    VHcgn_WriteLocalShelves(VHimg_secLocalSwitches, VHcgn_typeSwitch, write);  // 12
    VHcgn_WriteLocalShelves(VHimg_secLocalStreams, VHcgn_typeStream, write);  // 13
    VHcgn_WriteLocalShelves(VHimg_secLocalOpaqueShelves, VHcgn_typeOpaque, write);  // 14
    VHcgn_WriteBinaryOutputOrdering(write);  // 15
    VHcfe_WriteSymbols(write);  // 16
    VHcfe_WriteDelimiter(write);  // 17
    VHcfe_WriteMarkupNames(write);  // 18
    VHcfe_WriteFoldedMarkupNames(write);  // 19
    VHcgn_WriteElementRuleNames(write);  // 20
    VHcgn_WriteFoldedElementRuleNames(write);  // 21
    VHcgn_WriteEntityRuleNames(write);  // 22
    VHcgn_WriteFoldedEntityRuleNames(write);  // 23
    VHcgn_WriteTextEntityRuleNames(write);  // 24
    VHcgn_WriteFoldedTextEntityRuleNames(write);  // 25
    VHcgn_WriteRulesLists(write);  // 26
    // Also reports functions that were declared but not defined, so those errors come up in the
    // middle of writing, and the sections after them are still written.
    VHcgn_WriteFunctionTables(write);  // 27, 28
    VHcfe_WriteCatchNames(write);  // 29
    VHcfe_WriteCatchBlockSets(write);  // 30
    VHcfe_WriteCatchStubAddresses(write);  // 31
    VHcex_WriteCharacterClasses(write);  // 32
    VHcex_WritePatternVariableNames(write);  // 33
    VHcgn_WriteInputRecordMaxima(write);  // 34
    VHcgn_WriteSelectTables(write);  // 35
    VHcgn_WriteCodeBlockList(write);  // 36
    VHcgn_WriteCode(write);  // 37
    VHcgn_WriteCodeLocations(write);  // 38
    VHcfe_WriteBreakTables(write);  // 39, 40
    VHcex_WriteFirstCharacterTables(write);  // 41 to 46
}

// Returns 1 once the channel is closed, even if a section writer failed and unwound; such a
// failure shows in the messages reported, not in the result.
int32_t VHcgn_WriteCompiledProgram(VHcfe_outputDescriptor* output) {
    VHCGN_CHECK(VHcgn_modImageWriter, output != nullptr && output->name != nullptr);
    VHsys_services* services = VHsys_Services();
    VHCGN_CHECK(VHcgn_modImageWriter, services != nullptr && services->openChannel != nullptr);
    NameText name;
    InitNameText(&name, output->name);
    VHsys_channel* channel = nullptr;
    // Control comes back from the reporter only when its answer is not 0, and that answer becomes
    // the result.
    if (services->openChannel(&name.value, output->kind, VHsys_modeBinaryWrite, &channel) != 1)
        return VHcgn_FailOpenFileNamed(output->name, std::strlen(output->name), 0);

    VHimg_writer write{ChannelWrite, channel};
    // Stops an unwind here; without it, a failed write would skip the close below.
    int32_t completed = VHsys_RunGuarded([&] { VHcgn_WriteImageSections(write); });
    (void)completed;  // a writer that unwound has reported already

    if (channel->close(channel) != 1) VHcgn_FailCloseFile(output->name);
    return 1;
}

void VHcgn_InitProgramWriter() {
    VHsys_ClearErrorCounts();
    // Installing twice would make keptHook the forwarding hook itself, which would then call
    // itself without end.
    if (!hookInstalled) {
        keptHook = VHsys_SetMessageHook(ForwardingHook);
        hookInstalled = true;
    }
    VHcgn_InitCodeLocations();
}

// Puts the earlier hook back and clears the flag, so that a later init installs afresh. Without a
// matching init the hooks are left alone.
void VHcgn_TermProgramWriter() {
    VHcgn_TermCodeLocations();
    if (hookInstalled) {
        VHsys_SetMessageHook(keptHook);
        keptHook = nullptr;
        hookInstalled = false;
    }
}

// A missing name is reported as an empty one.
int32_t VHcgn_FailOpenFile(VHcfe_textSource* name, int32_t input) {
    if (name == nullptr || name->text == nullptr) return VHcgn_FailOpenFileNamed("", 0, input);
    return VHcgn_FailOpenFileNamed(name->text, name->length, input);
}

// The input flag chooses between the messages for input and output files. An answer of 0 from the
// report unwinds; any other is returned for the caller to act on.
int32_t VHcgn_FailOpenFileNamed(const char* name, size_t length, int32_t input) {
    char detail[128];
    int32_t answer =
        VHcgn_ReportNoUnwind(1, input ? VHerr_cannotOpenInputFile : VHerr_cannotOpenOutputFile,
                             FileLine(name, length, detail, sizeof detail), nullptr, nullptr, 0);
    if (answer == 0) VHsys_Unwind();
    return answer;
}

void VHcgn_FailCloseFile(const char* name) {
    char detail[128];
    VHcgn_ReportNoUnwind(2, VHerr_cannotCloseFile,
                         FileLine(name, std::strlen(name), detail, sizeof detail), nullptr, nullptr,
                         0);
    VHsys_Unwind();
}

// An error kind other than 2 is treated as a fatal system error, not as an ordinary read failure.
// The last two parameters are unused.
void VHcgn_FailReadFile(VHsys_channel* channel, int32_t errorKind, int32_t, int32_t) {
    if (errorKind != 2) VHsys_FatalSystemError("compiler read abort");
    char detail[128];
    VHcgn_ReportNoUnwind(2, VHerr_cannotReadFile, ChannelFileLine(channel, detail, sizeof detail),
                         nullptr, nullptr, 0);
    VHsys_Unwind();
}

// The channel's status is tested first, so a closed pipe ends the writing without a message,
// whatever the error kind.
void VHcgn_FailWriteFile(VHsys_channel* channel, int32_t errorKind) {
    if (channel->status != nullptr && channel->status(channel) == 2) {
        // The reader of a pipe went away: nothing more to say.
        VHsys_UnwindIfInFrame();
        return;
    }
    if (errorKind != 2) VHsys_FatalSystemError("compiler write abort");
    char detail[128];
    VHcgn_ReportNoUnwind(2, VHerr_cannotWriteFile, ChannelFileLine(channel, detail, sizeof detail),
                         nullptr, nullptr, 0);
    VHsys_Unwind();
}

// Places the message at the current token, as the nearest known position in the source. A token
// without a source name gives an empty file name.
void VHcgn_FailInternalLimit(const char* detail) {
    const char* file = VHcfe_token.sourceName != nullptr ? VHcfe_token.sourceName : "";
    VHcgn_ReportNoUnwind(2, VHerr_internalLimit, detail, nullptr, file,
                         static_cast<int32_t>(VHcfe_token.line));
    VHsys_Unwind();
}
