// The lower layer of every output pipe: the current output line of a stream
// with a BREAK-WIDTH, broken at REPLACEMENT-BREAK characters and
// INSERTION-BREAK points; hidden text (%[ %]) that takes no width; explicit
// break points (%/); and the BREAK-WIDTH checks of OPEN and of line counting.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vm/machine.h"

struct VHio_stream;
struct VHio_attachment;

// Write flags of this layer (the whole word is described with the output sets).
inline constexpr uint32_t VHio_writeNoBreak = 0x2;
inline constexpr uint32_t VHio_writeHideEnd = 0x04000000;
inline constexpr uint32_t VHio_writeHideStart = 0x08000000;
inline constexpr uint32_t VHio_writeNoInsertion = 0x10000000;
inline constexpr uint32_t VHio_writeBreakPoint = 0x40000000;
inline constexpr uint32_t VHio_writeLineStart = 0x80000000;
inline constexpr uint32_t VHio_writeControls =
    VHio_writeHideEnd | VHio_writeHideStart | VHio_writeBreakPoint;

// One break alternative: a condition (code run to its end; null holds
// always) and the break text, which holds the program's newline sequence.
struct VHio_breakRule {
    const VHvm_slot* condition;
    const char* text;
    uint32_t length;
};

struct VHio_lineSegment {
    uint32_t start;
    uint32_t length;
    int32_t visible;
};

struct VHio_lineBreakState {
    int32_t insertionPosition;  // -1 none
    const char* insertionText;
    uint32_t insertionLength;
    int32_t replacementPosition;  // -1 none
    const char* replacementText;
    uint32_t replacementLength;
    int32_t breakPointPlaced;
    uint32_t hiddenCount;
    uint32_t hidingDepth;
    int32_t hasHidden;
    VHio_lineSegment* segments;  // kept only while the line holds hidden bytes
    uint32_t segmentCount;
    uint32_t segmentCapacity;
    uint32_t heldNewline;
    uint32_t column;  // visible width already written on the current line
    uint32_t capacity;
    char* line;
    uint32_t used;
};

inline constexpr uint32_t VHio_lineBufferFirst = 128;
inline constexpr uint32_t VHio_lineBufferMost = 8192;

void VHio_InitLineBreakState(VHio_lineBreakState* state);
void VHio_FreeLineBreakState(VHio_lineBreakState* state);
void VHio_ResetLineBreakState(VHio_lineBreakState* state);
void VHio_ClearLine(VHio_lineBreakState* state);
void VHio_FlushLine(VHio_lineBreakState* state, VHio_stream* stream);

// The layer's entry; the current stream is the stream whose pipe this is.
void VHio_WriteLowerLayer(const char* text, size_t length, uint32_t flags,
                          VHio_lineBreakState* state);

// The break tables. The program's tables (sections 39 and 40) are taken on
// the first use after VHio_InitLineBreakTables; tests and the loader may add
// alternatives themselves.
void VHio_InitLineBreakTables();
void VHio_TermLineBreakTables();
void VHio_LoadLineBreakSettings();
void VHio_AddInsertionBreak(const VHvm_slot* condition, const char* text, uint32_t length);
void VHio_AddReplacementBreak(unsigned char byte, const VHvm_slot* condition, const char* text,
                              uint32_t length);
const VHio_breakRule* VHio_ReplacementRuleFor(unsigned char byte);
const VHio_breakRule* VHio_InsertionRule();

// BREAK-WIDTH preferred TO maximum of OPEN, REOPEN and SET: error 6040 unless
// 0 <= preferred <= 65535, 0 <= maximum <= 65535 and maximum 0 or >= preferred.
void VHio_CheckBreakWidth(int32_t preferred, int32_t maximum);

// Line counting of an attachment with a BREAK-WIDTH maximum: warning 7006
// when a line grows past the maximum.
void VHio_CountLinesChecked(VHio_attachment* attachment, const char* text, size_t length);
