// The library's message buffer: every error text is built here before it is
// thrown. The text is not NUL-terminated; its length goes with it.
#pragma once

#include <cstdint>

constexpr int32_t BCD_MessageCapacity = 1024;

struct BCD_message {
    int32_t capacity;
    int32_t length;
    char text[BCD_MessageCapacity];
};

// The one buffer of the library, shared by every error.
BCD_message* BCD_Message();

void MessageInitialize(BCD_message* m);
void MessageReset(BCD_message* m);
void MessageAppend_C_String(BCD_message* m, const char* text);
// Appends at most limit of the length bytes of text while there is room, a
// NUL byte as "%0#", and "..." when the text was longer than limit; a null
// text appends "<NULL Pointer>".
void MessageAppend_C_CharArray(BCD_message* m, const char* text, int32_t length, int32_t limit);
// The same for a text handed over by the main program with its length.
void MessageAppend_ZQXF_CharArray(BCD_message* m, const char* text, int32_t length, int32_t limit);
void MessageAppendInteger(BCD_message* m, int32_t n);
