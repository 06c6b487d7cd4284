// The message catalogue: 2079 fixed texts in five classes, looked up by
// message identifier, and the claimable shared message buffer.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "system/message_ids.h"
#include "vhsys.h"

// Text area of an ordinary message-buffer block.
inline constexpr size_t VHsys_messageBlockTextBytes = 8164;

// Services slot 12: 1 with the text, 5 for a bad class or index.
int32_t VHsys_GetMessage(VHsys_messageId id, const char** text);
int32_t VHsys_FillMessageCatalogue();
void VHsys_FreeMessageCatalogue();

// The text for an identifier (a copy in the message buffer while it is
// claimed); an unknown identifier reports 1001 and unwinds.
const char* VHsys_GetMessageText(VHsys_messageId id);

void VHsys_InitMessageTexts();
void VHsys_ClaimMessageBuffer();
void VHsys_ReleaseMessageBuffer();
int32_t VHsys_IsMessageBufferClaimed();
void VHsys_DropMessageBuffer();

// The one empty text passed wherever a detail or file name is absent.
extern const char VHsys_emptyText[];

// Bounded formatting into a buffer of the given capacity: never writes past
// it, always ends with a NUL, returns the length written. The format must be
// a catalogue text or a literal of the program itself, never program or
// document text. A two-step text ("%%.%lus") is filled by two calls: first
// with the lengths (the result is again a format of the system's own), then
// with the names.
size_t VHsys_FormatBounded(char* buffer, size_t capacity, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
size_t VHsys_FormatBoundedV(char* buffer, size_t capacity, const char* format, va_list args);
