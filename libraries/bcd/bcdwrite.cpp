// Writers and the conversion of numbers into text.
#include "libraries/bcd/bcdwrite.h"

#include <cstring>

#include "libraries/bcd/bcd.h"
#include "libraries/bcd/bcdexcp.h"

namespace {

// The buffer ends in a NUL after each write. A position equal to end marks a buffer that was cut
// or never had room, and then nothing more is written.
void WriteToBuffer(Writer* w, const char* text, int32_t length) {
    if (w->position >= w->end) return;
    const int32_t room = int32_t(w->end - w->position) - 1;  // one byte for the NUL
    if (length <= room) {
        memcpy(w->position, text, size_t(length));
        w->position += length;
        *w->position = '\0';
        return;
    }
    // The text is cut to the room left, then the NUL and up to three dots overwrite the end of the
    // buffer, including characters of earlier writes. With 8 bytes holding "1234567", writing "8"
    // copies nothing and leaves "1234...".
    memcpy(w->position, text, size_t(room));
    w->position = w->end;
    w->end[-1] = '\0';
    for (int32_t i = 2; i <= 4 && w->end - i >= w->start; ++i) w->end[-i] = '.';
}

void WriteToFile(Writer* w, const char* text, int32_t length) {
    fwrite(text, 1, size_t(length), w->stream);
}

void WriteToReturnValue(Writer* w, const char* text, int32_t length) {
    VHxf_apiHandle* h = w->handle;
    h->table->AppendToStreamReturnValue(h, length, text);
    // The flag is set before the exception is thrown, and WriterWrite_C_String tests it, so one
    // failure gives one exception however many pieces of text follow.
    if (h->table->FailureIndicator(h) != 0) {
        w->failed = 1;
        ExceptionReturnValue(h, BCD_StreamTypeName);
    }
}

void WriteToSink(Writer* w, const char* text, int32_t length) {
    w->sink->table->SinkWrite(w->sink, length, text);
    // The failure is read from the sink, but the exception goes through the handle of the call.
    if (w->sink->table->FailureIndicator(w->sink) != 0) {
        w->failed = 1;
        ExceptionSinkNotWritable(w->handle);
    }
}

void Initialize(Writer* w, WriterOperation write) {
    // Clearing the record resets failed and nulls the fields that belong to the other kinds of
    // writer.
    memset(w, 0, sizeof *w);
    w->write = write;
}

// A fraction word without its trailing zeros: 5000 as "5", 50 as "005".
void WriteLastFractionWord(Writer* w, int32_t word) {
    // The word must not be 0, which would come out as "0". The widths keep the zeros right after
    // the point: 500 is divisible by 100 and is written as 5 in two places, "05".
    if (word % 1000 == 0) {
        WriterWriteInt(w, "%d", word / 1000);
    } else if (word % 100 == 0) {
        WriterWriteInt(w, "%02d", word / 100);
    } else if (word % 10 == 0) {
        WriterWriteInt(w, "%03d", word / 10);
    } else {
        WriterWriteInt(w, "%04d", word);
    }
}

}  // namespace

void WriterToBufferInitialize(Writer* w, char* buffer, int32_t size) {
    Initialize(w, WriteToBuffer);
    w->start = buffer;
    w->position = buffer;
    w->end = buffer + (size > 0 ? size : 0);
    if (size > 0) *buffer = '\0';
}

void WriterToFileInitialize(Writer* w, FILE* stream) {
    Initialize(w, WriteToFile);
    w->stream = stream;
}

void WriterToReturnValueInitialize(Writer* w, VHxf_apiHandle* handle) {
    Initialize(w, WriteToReturnValue);
    w->handle = handle;
}

void WriterToSinkInitialize(Writer* w, VHxf_apiHandle* handle, ZQXF_Sink_type* sink) {
    Initialize(w, WriteToSink);
    w->handle = handle;
    w->sink = sink;
}

void WriterWrite_C_String(Writer* w, const char* text) {
    if (!w->failed) w->write(w, text, int32_t(strlen(text)));
}

// The format must take exactly one int; a result longer than 63 characters would be cut.
void WriterWriteInt(Writer* w, const char* format, int32_t n) {
    char text[64];  // the library's formats are short
    snprintf(text, sizeof text, format, n);
    WriterWrite_C_String(w, text);
}

// Words hold four decimal digits, the lowest first, and words 0 to 3 are the fraction. The text is
// built from the top word down, with i as the next word to write.
int WriteBcd(Writer* w, const bcd* v) {
    if (v->Length == 0) {
        WriterWrite_C_String(w, "0");
        return !w->failed;
    }
    if (v->sign) WriterWrite_C_String(w, "-");
    int32_t i = v->Length - 1;
    // No integer word is in use, so the value is below 1 and the unused fraction words above the
    // top one are written as zeros. 0.00000001 has Length 3: "0.", then "0000" for word 3, then
    // "0001" from word 2.
    if (v->Length <= BCD_FractionWords) {
        WriterWrite_C_String(w, "0.");
        for (int32_t above = BCD_FractionWords - 1; above > i; --above) {
            WriterWrite_C_String(w, "0000");
        }
    } else {
        WriterWriteInt(w, "%d", v->digits[i]);
        // Only the top word goes without leading zeros; 10000 is the words 1 and 0, written "1"
        // and "0000". The loop leaves i at the highest fraction word.
        for (--i; i >= BCD_FractionWords; --i) WriterWriteInt(w, "%04d", v->digits[i]);
        // A whole number ends without a point. This exit also keeps the search for the lowest
        // nonzero word inside the fraction.
        if (v->digits[0] == 0 && v->digits[1] == 0 && v->digits[2] == 0 && v->digits[3] == 0) {
            return !w->failed;
        }
        WriterWrite_C_String(w, ".");
    }
    int32_t lowest = 0;
    while (v->digits[lowest] == 0) ++lowest;
    // Words above the lowest nonzero one are written in full, zeros included, and only that last
    // word loses its trailing zeros.
    for (; i > lowest; --i) WriterWriteInt(w, "%04d", v->digits[i]);
    WriteLastFractionWord(w, v->digits[lowest]);
    return !w->failed;
}

void WriteBcdWords(Writer* w, const bcd* v, int32_t shown, bool plainTop) {
    if (v->sign) WriterWrite_C_String(w, "-");
    // A value shorter than shown is padded at the top: with Length 2 and shown 4, words 3 and 2
    // appear as "xxxx".
    const int32_t top = (v->Length > shown ? v->Length : shown) - 1;
    for (int32_t i = top; i >= 0; --i) {
        if (i != top) WriterWrite_C_String(w, i == BCD_FractionWords - 1 ? "." : "_");
        if (i >= v->Length) {
            WriterWrite_C_String(w, "xxxx");
        } else {
            WriterWriteInt(w, i == top && plainTop ? "%d" : "%04d", v->digits[i]);
        }
    }
}

int DebugBcd(Writer* w, const char* label, const bcd* v) {
    const struct {
        const char* name;
        int32_t value;
    } fields[] = {{" RefCount  = %d\n", v->RefCount},
                  {" Length    = %d\n", v->Length},
                  {" MaxLength = %d\n", v->MaxLength}};
    for (const auto& field : fields) {
        WriterWrite_C_String(w, label);
        WriterWriteInt(w, field.name, field.value);
    }
    WriterWrite_C_String(w, label);
    WriterWrite_C_String(w, " Value     = ");
    // At least the four fraction words are shown, each in full width, so 1 appears as
    // 0001.0000_0000_0000_0000.
    WriteBcdWords(w, v, BCD_FractionWords, false);
    WriterWrite_C_String(w, "\n");
    return !w->failed;
}

int DebugBcdToFile(FILE* stream, const char* label, const bcd* v) {
    Writer w;
    WriterToFileInitialize(&w, stream);
    return DebugBcd(&w, label, v);
}
