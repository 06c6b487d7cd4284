// The support layer: start-up and shut-down, guarded service calls and the
// formatters of file-name lines.
#include "system/support.h"

#include <cstdio>
#include <cstring>

#include "escapes.h"
#include "system/arena.h"
#include "system/channels.h"
#include "system/chartables.h"
#include "system/diagnostics.h"
#include "system/errors.h"
#include "system/messages.h"

namespace {

struct SupportState {
    VHsys_services* services = nullptr;
    const char* programName = "quintrel";
    char* scratch[3] = {nullptr, nullptr, nullptr};
    char* diagnosticText = nullptr;
    char* newline = nullptr;
    size_t newlineLength = 0;
    unsigned char lineEnds[2] = {10, 13};
};

SupportState state;

}  // namespace

VHsys_services* VHsys_Services() { return state.services; }
void VHsys_SetServices(VHsys_services* services) { state.services = services; }
const char* VHsys_ProgramName() { return state.programName; }
char* VHsys_ScratchBuffer(int index) {
    return index >= 0 && index < 3 ? state.scratch[index] : nullptr;
}
char* VHsys_DiagnosticTextBuffer() { return state.diagnosticText; }
const char* VHsys_NewlineText() { return state.newline != nullptr ? state.newline : "\n"; }
size_t VHsys_NewlineLength() { return state.newline != nullptr ? state.newlineLength : 1; }
const unsigned char* VHsys_LineEndChars() { return state.lineEnds; }

int32_t VHsys_StartSupport(VHsys_programContext* context) {
    VHsys_StartErrorReporting(context->errorLimit, context->warnings);
    return VHsys_RunGuarded([&] {
        state.services = &context->services;
        state.programName = context->programName != nullptr ? context->programName : "quintrel";
        VHsys_SetDiagnosticProgramName(state.programName);
        VHmpa_Initialize();
        for (char*& buffer : state.scratch) {
            buffer = static_cast<char*>(VHmpa_Allocate(VHsys_scratchBufferSize));
            buffer[0] = '\0';
        }
        state.diagnosticText = static_cast<char*>(VHmpa_ArenaAllocBlock(VHmpa_PermanentArena()));
        VHsys_SetDiagnosticBuffer(state.diagnosticText);
        VHsys_InitMessageTexts();
        state.lineEnds[0] = context->lineEndChars[0];
        state.lineEnds[1] = context->lineEndChars[1];
        if (context->newlineText != nullptr) {
            state.newlineLength = std::strlen(context->newlineText);
            state.newline = static_cast<char*>(VHmpa_Allocate(state.newlineLength + 1));
            std::memcpy(state.newline, context->newlineText, state.newlineLength + 1);
        }
        VHsys_InitCharTables();
        VHcex_InitFormatItems();
    });
}

int32_t VHsys_StopSupport() {
    return VHsys_RunGuarded([&] {
        VHsys_FreeCharTables();
        VHsys_DropMessageBuffer();
        VHcex_TermFormatItems();
        VHmpa_FreeAndClear(state.newline);
        state.newlineLength = 0;
        for (char*& buffer : state.scratch) VHmpa_FreeAndClear(buffer);
        VHsys_SetDiagnosticBuffer(nullptr);
        state.diagnosticText = nullptr;
        VHmpa_DestroyAllArenas();
    });
}

int32_t VHsys_AtEndOfInput(VHsys_channel* channel) {
    int32_t r =
        channel != nullptr && channel->endOfInput != nullptr ? channel->endOfInput(channel) : 5;
    if (r == 5) VHsys_FatalSystemError("At EOI abort");
    return r == 1 ? 1 : 0;
}

int32_t VHsys_RunCommand(VHvm_textValue* command) {
    int32_t status = -1;
    if (state.services->runCommand(command, &status) != 1)
        VHsys_FatalSystemError("Call system abort");
    return status;
}

int32_t VHsys_GetDateTime(VHsys_dateTime* record) {
    int32_t r = state.services->dateTime(record);
    if (r != 1) VHsys_FatalSystemError("data time abort");
    return r;
}

int32_t VHsys_GetFileInfo(VHvm_textValue* name, VHsys_fileInformation* info) {
    uint32_t bits = 0;
    int32_t r = state.services->fileInfo(name, &bits);
    if (r != 1) VHsys_FatalSystemError("problem getting file info.");
    info->exists = (bits & 1) != 0;
    info->directory = (bits & 2) != 0;
    info->readable = (bits & 4) != 0;
    info->writable = (bits & 8) != 0;
    return r;
}

int32_t VHsys_GetChannelName(VHsys_channel* channel, char* buffer) {
    int32_t r = state.services->channelName(channel, buffer);
    if (r != 1) VHsys_FatalSystemError("Get Name associated with stream abort");
    return r;
}

int32_t VHsys_BindExternalFunction(VHvm_textValue* library, VHvm_textValue* function,
                                   void** address, char* errorText) {
    int32_t r = state.services->bindFunction(library, function, address, errorText);
    if (r == 5)
        VHsys_FatalSystemError("Received Abort after attempting to bind external function.");
    return r;
}

char* VHsys_FormatFileNameLine(VHvm_textValue* name) {
    char* out = state.scratch[0];
    static constexpr char head[] = "For file '";
    size_t used = sizeof head - 1;
    std::memcpy(out, head, used);
    size_t kept = 0;
    if (name != nullptr) {
        if (name->rewind != nullptr) name->rewind(name);
        while (!name->atEnd && kept < VHsys_maxQuotedNameLength) {
            if (name->nextPiece == nullptr || name->nextPiece(name) != 1) break;
            size_t n = name->pieceLength;
            if (n > VHsys_maxQuotedNameLength - kept) n = VHsys_maxQuotedNameLength - kept;
            std::memcpy(out + used + kept, name->piece, n);
            kept += n;
            if (name->pieceLength == 0) break;
        }
    }
    used += kept;
    std::memcpy(out + used, "'.", 3);
    return out;
}

char* VHsys_FormatChannelFileLine(VHsys_channel* channel) {
    char name[VHsys_channelNameBufferSize];
    VHsys_GetChannelName(channel, name);
    size_t n = VHsys_ClipNameLength(static_cast<uint32_t>(std::strlen(name)));
    // The name is never used as a format: a precision bounds it instead.
    std::snprintf(state.scratch[0], VHsys_scratchBufferSize, "For file '%.*s'.",
                  static_cast<int>(n), name);
    return state.scratch[0];
}

char* VHsys_ComposeMessageLines(const char* text, const char* line2, const char* line3) {
    char* out = state.diagnosticText;
    size_t capacity = VHsys_diagnosticBufferSize;
    size_t used = VHsys_FormatBounded(out, capacity, "%s", text != nullptr ? text : "");
    if (line2 != nullptr && line2[0] != '\0')
        used += VHsys_FormatBounded(out + used, capacity - used, "\n%s", line2);
    if (line3 != nullptr && line3[0] != '\0')
        used += VHsys_FormatBounded(out + used, capacity - used, "\n%s", line3);
    return out;
}

int32_t VHsys_ChannelOpenMode(int32_t read, int32_t append, int32_t binary, int32_t unbuffered) {
    static constexpr int32_t codes[12] = {2, 11, 5, 8, 3, 12, 6, 9, 1, 10, 4, 7};
    int32_t n = (read ? 8 : 0) + (append ? 4 : 0) + (binary ? 2 : 0) + (unbuffered ? 1 : 0);
    if (n >= 12) VHsys_InternalError(VHsys_moduleSupport, __LINE__);
    return codes[n];
}
