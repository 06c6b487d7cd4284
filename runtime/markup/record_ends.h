// SGML-IN, SGML-OUT and record ends.
//
// Line ends cross between the program and a parser twice. Going in, each
// line end of the program's text (its newline text) becomes the parse's
// SGML-IN text before it reaches the parser's buffer. Coming out, each record
// end the parser reports in content becomes the parse's record-end text (set
// by SGML-OUT). The record splitter turns parser text into pieces at record
// ends, so that rules see the record-end text in place of the record-end and
// record-start characters.
#pragma once

#include <cstddef>
#include <cstdint>

#include "short_bytes.h"
#include "vm/machine.h"

struct VHmkp_nestedInput;

struct VHmkp_recordSplitter {
    const char* text;
    size_t remaining;
    int32_t pendingBreak;
    unsigned char recordEnd;
    unsigned char recordStart;
};

// Gives the input record its SGML-IN buffer and installs it, empty, in the
// current parser context; returns the parser's answer.
int32_t VHmkp_SetUpSgmlInBuffer(VHmkp_nestedInput* input);

// The program's line-end text (its NEWLINE text, else the system's): what
// the text written for a parser carries at each line end.
const char* VHmkp_LineEndText();
size_t VHmkp_LineEndLength();
// The record-end text becomes the single record-end character of the parse,
// once its syntax is settled.
void VHmkp_ResetRecordEndText();

// Whether the text holds the byte (a record end): a short text, as most
// runs of data are, is read a word or two at a time with no call.
inline bool VHmkp_HoldsByte(const char* text, size_t length, unsigned char byte) {
    if (length > 16) return std::memchr(text, byte, length) != nullptr;
    const auto holds = [](uint64_t x, uint64_t pattern) {
        constexpr uint64_t ones = 0x0101010101010101ull;
        const uint64_t v = x ^ pattern;
        return ((v - ones) & ~v & (ones << 7)) != 0;
    };
    const uint64_t pattern = 0x0101010101010101ull * byte;
    if (length >= 8)
        return holds(VHsys_WordAt<uint64_t>(text), pattern) ||
               holds(VHsys_WordAt<uint64_t>(text + length - 8), pattern);
    if (length >= 4) {
        // Both halves in one word: a byte is looked for in all eight places.
        const uint64_t word = VHsys_WordAt<uint32_t>(text) |
                              static_cast<uint64_t>(VHsys_WordAt<uint32_t>(text + length - 4))
                                  << 32;
        return holds(word, pattern);
    }
    for (size_t i = 0; i < length; ++i)
        if (static_cast<unsigned char>(text[i]) == byte) return true;
    return false;
}

void VHmkp_StartRecordSplitter(const char* text, size_t length, VHmkp_recordSplitter* splitter);
// The next piece: text up to a record end, or the record-end text for the
// record end itself. 0 when nothing is left.
int32_t VHmkp_NextRecordPiece(const char** text, size_t* length, VHmkp_recordSplitter* splitter);
// The same over explicit record-end text (for tests and callers without a
// current parse).
int32_t VHmkp_NextRecordPieceWith(const char** text, size_t* length, VHmkp_recordSplitter* splitter,
                                  const char* recordEndText, size_t recordEndLength);

// For a partial match of the first n bytes of the line-end text: the number
// of leading bytes s that can be released, leaving bytes s..n-1 as a
// partial match of n-s bytes. The released bytes are copied to out when
// given.
uint32_t VHmkp_NewlineShift(const char* lineEnd, uint32_t n, char* out);

void VHmkp_RegisterRecordEndHandlers(VHvm_opcodeHandler* table);
