// The front end's calls into the support layer.
#include "compiler/frontend/support.h"

#include <cstdarg>
#include <cstring>

#include "system/arena.h"
#include "system/channels.h"
#include "system/chartables.h"
#include "system/diagnostics.h"
#include "system/errors.h"
#include "system/messages.h"
#include "system/support.h"
#include "vhsys.h"

// Wraps the system layer for the front end: diagnostics, arena memory, case folding, bounded
// formatting and source channels. Channel calls let results 1 and 2 through to the caller and turn
// any other into a fatal system error, so callers handle just those two. A file name reaches the
// open service as a text value that is delivered in one piece. The message buffers are single
// static ones, so each new use overwrites the previous text.
void VHcfe_InternalError(int32_t module, int32_t line) { VHsys_InternalError(module, line); }

int32_t VHcfe_CallHook(uint32_t severity, VHsys_error error, const char* text, const char* detail1,
                       const char* detail2, const char* file, int32_t line) {
    int32_t result = VHsys_ReportMessage(severity, VHsys_ErrorCode(error),
                                         text != nullptr ? text : VHsys_ErrorText(error), detail1,
                                         detail2, file ? file : "", line);
    // The unwind leaves this function for good, so a claimed message buffer has to be released
    // first or it would stay claimed.
    if (result == 0) {
        if (VHsys_IsMessageBufferClaimed()) VHsys_ReleaseMessageBuffer();
        VHsys_Unwind();
    }
    return result;
}

const char* VHcfe_Text(uint32_t id) { return VHsys_GetMessageText(id); }

void* VHcfe_Allocate(size_t size) {
    VHmpa_arena* arena = VHmpa_CompilerArena();
    // The compiler arena must exist before any front-end allocation; without one the compile stops
    // here instead of returning null.
    if (!arena) VHsys_InternalError(VHcfe_modDriver, __LINE__);
    return VHmpa_ArenaAlloc(arena, size);
}

void* VHcfe_AllocateCleared(size_t size) {
    void* p = VHcfe_Allocate(size);
    std::memset(p, 0, size);
    return p;
}

int VHcfe_LineEndCharacter() {
    const unsigned char* chars = VHsys_LineEndChars();
    // Only the first line-end character is used; with no set defined it is 10, the line feed.
    return chars ? chars[0] : 10;
}

const unsigned char* VHcfe_CaseMap() { return VHsys_ProgramFoldMap(); }

void VHcfe_FoldInPlace(char* text, size_t length) {
    const unsigned char* map = VHsys_ProgramFoldMap();
    // The index goes through unsigned char because a byte above 127 could otherwise become a
    // negative index.
    for (size_t i = 0; i < length; ++i)
        text[i] = static_cast<char>(map[static_cast<unsigned char>(text[i])]);
}

size_t VHcfe_Format(char* buffer, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    size_t n = VHsys_FormatBoundedV(buffer, size, format, args);
    va_end(args);
    return n;
}

size_t VHcfe_FormatText(char* buffer, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    size_t n = VHsys_FormatBoundedV(buffer, size, format, args);
    va_end(args);
    return n;
}

namespace {
char detailBuffer[VHcfe_detailSize];
char descriptionBuffer[VHcfe_detailSize];
char displayBuffer[VHcfe_detailSize];
char clippedName[VHsys_maxQuotedNameLength + 1];

struct NameValue {
    // Must stay the first member: the callbacks receive a pointer to it and cast that back to the
    // whole NameValue.
    VHvm_textValue value;
    const char* text;
    size_t length;
};

// Delivers the whole name on the first call with result 1, then answers 2 until a rewind clears
// atEnd.
int32_t NameNextPiece(VHvm_textValue* v) {
    auto* n = reinterpret_cast<NameValue*>(v);
    if (v->atEnd) return 2;
    v->piece = n->text;
    v->pieceLength = static_cast<uint32_t>(n->length);
    v->atEnd = 1;
    return 1;
}

int32_t NameRewind(VHvm_textValue* v) {
    v->atEnd = 0;
    v->piece = nullptr;
    v->pieceLength = 0;
    return 1;
}
}  // namespace

char* VHcfe_DetailBuffer() { return detailBuffer; }
char* VHcfe_DescriptionBuffer() { return descriptionBuffer; }
char* VHcfe_DisplayBuffer() { return displayBuffer; }

// Copies the clipped length and ends it with a NUL, for which the buffer has one extra byte. Two
// names in one message need separate copies, since the second call overwrites the first.
const char* VHcfe_ClippedName(const char* name) {
    size_t n = VHsys_ClipNameLength(static_cast<uint32_t>(std::strlen(name)));
    std::memcpy(clippedName, name, n);
    clippedName[n] = '\0';
    return clippedName;
}

int32_t VHcfe_OpenReadChannel(const char* name, size_t length, int32_t kind,
                              VHsys_channel** channel) {
    // Lives on this call's stack, and the name itself is only pointed to, not copied.
    NameValue value{};
    value.value.nextPiece = NameNextPiece;
    value.value.rewind = NameRewind;
    value.value.totalLength = static_cast<uint32_t>(length);
    value.text = name;
    value.length = length;
    int32_t result = VHsys_Services()->openChannel(&value.value, kind, VHsys_modeTextRead, channel);
    if (result == 1 || result == 2) return result;
    VHsys_FatalSystemError("open external stream");
}

int32_t VHcfe_ReadChannel(VHsys_channel* channel, char* buffer, size_t size, size_t* count) {
    *count = 0;
    int32_t result = channel->read(channel, size, buffer, count);
    if (result == 1 || result == 2) return result;
    VHsys_FatalSystemError("read external stream");
}

// Any result other than 1 counts as not at the end, so the caller goes on reading.
int32_t VHcfe_ChannelAtEnd(VHsys_channel* channel) { return VHsys_AtEndOfInput(channel) == 1; }

int32_t VHcfe_CloseChannel(VHsys_channel* channel) {
    int32_t result = channel->close(channel);
    if (result == 1 || result == 2) return result;
    VHsys_FatalSystemError("close external stream");
}
