// Building error texts in the library's message buffer.
#include "libraries/bcd/bcdmsg.h"

#include <cstdio>
#include <cstring>

namespace {

BCD_message message = {BCD_MessageCapacity, 0, {}};

// Appends up to n bytes while there is room; false when the buffer filled up
// before all of them fitted.
bool AppendBytes(BCD_message* m, const char* bytes, int32_t n) {
    const int32_t room = m->capacity - m->length;
    const int32_t taken = n < room ? n : room;
    if (taken > 0) memcpy(m->text + m->length, bytes, size_t(taken));
    if (taken > 0) m->length += taken;
    return taken == n;
}

}  // namespace

BCD_message* BCD_Message() { return &message; }

void MessageInitialize(BCD_message* m) {
    m->capacity = BCD_MessageCapacity;
    m->length = 0;
}

void MessageReset(BCD_message* m) { m->length = 0; }

void MessageAppend_C_String(BCD_message* m, const char* text) {
    const int32_t length = text != nullptr ? int32_t(strlen(text)) : 0;
    MessageAppend_C_CharArray(m, text, length, length);
}

void MessageAppend_C_CharArray(BCD_message* m, const char* text, int32_t length, int32_t limit) {
    if (text == nullptr) {
        AppendBytes(m, "<NULL Pointer>", 14);
        return;
    }
    const int32_t shown = length < limit ? length : limit;
    for (int32_t i = 0; i < shown; ++i) {
        if (text[i] != '\0') {
            if (!AppendBytes(m, text + i, 1)) return;
        } else {
            // A NUL stands as "%0#", written whole or not at all.
            if (m->capacity - m->length < 3) return;
            AppendBytes(m, "%0#", 3);
        }
    }
    if (length > limit) AppendBytes(m, "...", 3);
}

void MessageAppend_ZQXF_CharArray(BCD_message* m, const char* text, int32_t length, int32_t limit) {
    MessageAppend_C_CharArray(m, text, length, limit);
}

void MessageAppendInteger(BCD_message* m, int32_t n) {
    char digits[16];
    const int written = snprintf(digits, sizeof digits, "%d", n);
    AppendBytes(m, digits, written);
}
