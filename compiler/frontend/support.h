// What the compiler front end uses of the support layer, in one place:
// reporting through the message hook, internal errors, compiler memory and
// message texts. Each is a thin call into the system layer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "system/error_codes.h"
#include "system/message_ids.h"

// Module numbers of the front end in internal-error reports.
enum VHcfe_moduleNumber : int32_t {
    VHcfe_modSourceInput = 60,
    VHcfe_modScanner = 61,
    VHcfe_modTokenReader = 62,
    VHcfe_modKeywords = 63,
    VHcfe_modNameLevels = 64,
    VHcfe_modParser = 65,
    VHcfe_modDelimiter = 66,
    VHcfe_modSymbols = 67,
    VHcfe_modScopes = 68,
    VHcfe_modMarkupNames = 69,
    VHcfe_modTopLevel = 70,
    VHcfe_modDriver = 71,
    VHcfe_modNodePool = 72,
    VHcfe_modFormatItems = 1010,
    VHcfe_modCatchDeclarations = 1026,
};

// Stops the compile with an internal error of a module at a source line.
[[noreturn]] void VHcfe_InternalError(int32_t module, int32_t line);
#define VHCFE_CHECK(module, cond)                             \
    do {                                                      \
        if (!(cond)) VHcfe_InternalError((module), __LINE__); \
    } while (0)

// Hands a diagnostic to the message hook; a 0 result unwinds to the innermost
// handler frame. Returns the hook's result otherwise. The main text is the
// error's own, or (text not null) one composed from it.
int32_t VHcfe_CallHook(uint32_t severity, VHsys_error error, const char* text, const char* detail1,
                       const char* detail2, const char* file, int32_t line);

// The catalogue text of a message identifier (VHmsg_...).
const char* VHcfe_Text(uint32_t id);

// Memory of the compiler arena (freed all at once when the compiler ends).
void* VHcfe_Allocate(size_t size);
// Memory of the compiler arena, cleared.
void* VHcfe_AllocateCleared(size_t size);

// The line-end character of the program context.
int VHcfe_LineEndCharacter();
// The program's case-folding map (upper case of every byte).
const unsigned char* VHcfe_CaseMap();
// Folds a text in place through the program's case map.
void VHcfe_FoldInPlace(char* text, size_t length);

// Bounded formatting into a buffer (never overflows; always NUL-terminated).
size_t VHcfe_Format(char* buffer, size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// The same with a format that is a catalogue text (a text of the system,
// never program text).
size_t VHcfe_FormatText(char* buffer, size_t size, const char* format, ...);

// The shared detail buffer into which reporters format their detail lines.
inline constexpr size_t VHcfe_detailSize = 4096;
char* VHcfe_DetailBuffer();
// Description and display buffers of the Expecting messages.
char* VHcfe_DescriptionBuffer();
char* VHcfe_DisplayBuffer();

// Channels of the system services through which program sources are read.
struct VHsys_channel;
// Opens a channel of a kind for reading: 1 opened, 2 not found or refused;
// any other failure is a fatal system error and does not return.
int32_t VHcfe_OpenReadChannel(const char* name, size_t length, int32_t kind,
                              VHsys_channel** channel);
// Reads up to size bytes: 1 read (count may be 0), 2 a read error; any
// other result is a fatal system error and does not return.
int32_t VHcfe_ReadChannel(VHsys_channel* channel, char* buffer, size_t size, size_t* count);
// 1 when the channel is at the end of its input.
int32_t VHcfe_ChannelAtEnd(VHsys_channel* channel);
// Closes a channel: 1 closed, 2 a close error; any other result is a fatal
// system error and does not return.
int32_t VHcfe_CloseChannel(VHsys_channel* channel);

// A name as messages quote it: at most 50 characters (a copy in a small
// buffer of its own, valid until the next call).
const char* VHcfe_ClippedName(const char* name);
