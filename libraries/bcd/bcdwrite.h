// Writers carry text to a buffer, a file, the function's stream result or a
// sink; numbers are written as text through them.
#pragma once

#include <cstdint>
#include <cstdio>

#include "zqxf.h"

struct bcd;
struct Writer;

using WriterOperation = void (*)(Writer* w, const char* text, int32_t length);

struct Writer {
    int32_t failed;  // once set, further writes are dropped
    WriterOperation write;
    // buffer writer
    char* start;
    char* position;
    char* end;
    // file writer
    FILE* stream;
    // result writer (the call) and sink writer (the handle errors go to)
    VHxf_apiHandle* handle;
    ZQXF_Sink_type* sink;
};

// A size below 1 leaves no room; a text that does not fit is cut so that the
// buffer ends in "..." and a NUL.
void WriterToBufferInitialize(Writer* w, char* buffer, int32_t size);
void WriterToFileInitialize(Writer* w, FILE* stream);
// Appends to the stream result; a failure throws BCD0102.
void WriterToReturnValueInitialize(Writer* w, VHxf_apiHandle* handle);
// Writes into the sink; a failure throws BCD0103 through handle.
void WriterToSinkInitialize(Writer* w, VHxf_apiHandle* handle, ZQXF_Sink_type* sink);

void WriterWrite_C_String(Writer* w, const char* text);
void WriterWriteInt(Writer* w, const char* format, int32_t n);

// The value as text: "0", "-2", "123.45", "0.00000001"; answers 0 when the
// writer failed.
int WriteBcd(Writer* w, const bcd* v);
// The record's fields and its words, one line each, every line starting
// with label.
int DebugBcd(Writer* w, const char* label, const bcd* v);
int DebugBcdToFile(FILE* stream, const char* label, const bcd* v);
// The sign and the words from max(Length, shown) - 1 down to 0, "xxxx" for
// a word at or above Length, "." between words 4 and 3 and "_" between the
// others; the top word as "%d" when plainTop is set, every other as "%04d".
void WriteBcdWords(Writer* w, const bcd* v, int32_t shown, bool plainTop);
