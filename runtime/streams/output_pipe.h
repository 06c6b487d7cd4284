// The upper layer of every stream's output pipe: case conversion, and for
// markup data written with whitespace normalisation, each run of blanks and
// newlines collapsed into one separator. The program's newline sequence may
// be split over writes: bytes that may begin one are held back until the
// next write decides. The lower layer is line breaking.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/streams/line_breaking.h"
#include "runtime/streams/output_sets.h"
#include "runtime/streams/streams.h"

inline constexpr uint32_t VHio_writeNormalise = 0x80;

// Where the upper layer stands in normalising markup data.
enum VHio_pipeState : int32_t {
    VHio_pipeAtStart = 1,  // nothing written since the start or a flush
    VHio_pipeDroppingBlanks = 2,  // at a line start: leading whitespace is dropped
    VHio_pipeInText = 3,  // the last byte written was text
    VHio_pipeSeparatorPending = 4,  // whitespace seen, its one separator not yet written
};

struct VHio_outputPipe {
    VHio_outputPipe* link;  // free list
    int32_t state;  // a VHio_pipeState
    int32_t separatorClass;  // 0 none, else the highest output class in the run of whitespace
    uint32_t heldCount;
    uint32_t separatorFlags;
    uint32_t* heldFlags;  // write flags of each held byte, oldest first
    uint32_t heldCapacity;
    VHio_lineBreakState lineBreak;
};

// True when text with no write flags passes through both layers unchanged:
// no separator pending, nothing held back, no line breaking. At a line
// start (dropping blanks) only normalised markup data drops leading whitespace;
// other text goes on as it stands and the pipe is then in text
// (VHio_PipeTookText). A stream with no pipe yet (a null pipe) passes text
// as a new pipe would, and a new pipe is left as it was by such text: none
// need be made for it.
inline bool VHio_PipePassesThrough(const VHio_outputPipe* pipe, uint32_t breakWidth) {
    if (pipe == nullptr) return breakWidth == 0;
    return pipe->state != VHio_pipeSeparatorPending && pipe->heldCount == 0 &&
           pipe->lineBreak.used == 0 && breakWidth == 0;
}

// The pipe's state after text passed through it unchanged, as the upper
// layer leaves it.
inline void VHio_PipeTookText(VHio_outputPipe* pipe) {
    if (pipe == nullptr) return;
    pipe->separatorClass = 0;
    if (pipe->state == VHio_pipeDroppingBlanks) pipe->state = VHio_pipeInText;
}

// True when text written with these flags needs neither layer's changes:
// no case conversion, no flush or line start, no normalised markup data.
inline bool VHio_FlagsPassThrough(uint32_t flags) {
    constexpr uint32_t normalised = VHio_writeNormalise | VHio_writeMarkupData;
    return (flags & (VHio_writeLowerCase | VHio_writeUpperCase | VHio_writeFlush |
                     VHio_writeLineStart)) == 0 &&
           (flags & normalised) != normalised;
}

// Text that passes through the stream's pipe unchanged goes straight to its
// attachment (no pipe is made for a stream that has none); false when the
// pipe would change or hold it back.
inline bool VHio_WritePassingThrough(VHio_stream* stream, VHio_outputPipe* pipe, const char* text,
                                     size_t length) {
    if (!VHio_PipePassesThrough(pipe, stream->breakWidth)) return false;
    VHio_PipeTookText(pipe);
    if (!(stream->flags & VHio_flagDiscard))
        VHio_WriteToAttachment(stream->attachment, text, length);
    return true;
}

// The quick way of a write: text with these flags that passes through the
// stream's pipe unchanged goes straight to its attachment; false when the
// text must take the pipe's own way.
inline bool VHio_WriteQuickly(VHio_stream* stream, VHio_outputPipe* pipe, const char* text,
                              size_t length, uint32_t flags) {
    return length != 0 && VHio_FlagsPassThrough(flags) &&
           VHio_WritePassingThrough(stream, pipe, text, length);
}

void VHio_InitOutputPipeLayer();
void VHio_TermOutputPipeLayer();
// Builds the output class table and the separator texts from the program's
// newline sequence (the line-end character when none is declared).
void VHio_BuildOutputCharacterClasses();
// The newline sequence the layers use.
const char* VHio_NewlineText();
uint32_t VHio_NewlineLength();

VHio_outputPipe* VHio_NewOutputPipe();
// Frees the pipe held by the word and clears the word.
void VHio_FreeOutputPipe(VHio_outputPipe** holder);

void VHio_WriteToOutputPipe(const char* text, size_t length, uint32_t flags, VHio_outputPipe* pipe);
void VHio_WriteUpperLayer(const char* text, size_t length, uint32_t flags, VHio_outputPipe* pipe);
// Flush: an empty write with the flush flag through both layers.
void VHio_FlushOutputPipe(VHio_outputPipe* pipe);
void VHio_ResetPipeToLineStart(int32_t mode, uint32_t flags, VHio_outputPipe* pipe);
// The reset of a pipe that has nothing to emit first: at a line start (mode
// 1) or at the start (mode 0) at once, as the upper layer leaves it. False
// (and the pipe as it was) when the upper layer must write.
inline bool VHio_ResetPipeAtOnce(int32_t mode, uint32_t flags, VHio_outputPipe* pipe) {
    if (mode == 0) {
        pipe->state = VHio_pipeAtStart;
        return true;
    }
    if (pipe->state == VHio_pipeSeparatorPending || pipe->heldCount != 0 ||
        (flags & (VHio_writeControls | VHio_writeFlush)))
        return false;
    pipe->separatorClass = 0;
    pipe->state = VHio_pipeDroppingBlanks;
    return true;
}
// The pipe a line-start reset works on. A stream with no pipe yet is at its
// start, as a new pipe is: a reset to the start leaves it so (null), but at
// a line start leading whitespace is dropped, which only a pipe remembers.
inline VHio_outputPipe* VHio_PipeToReset(int32_t mode, VHio_stream* stream) {
    if (stream->pipe == nullptr && mode != 0) stream->pipe = VHio_NewOutputPipe();
    return stream->pipe;
}
void VHio_ResetEveryOutputToLineStart(int32_t mode);
// Every element rule's content starts and ends with this; the common case,
// one current output whose pipe resets at once (or that has no pipe to
// reset to its start), is done here.
[[gnu::always_inline]] inline void VHio_ResetOutputsToLineStart(int32_t mode) {
    VHio_outputSetNode* only = VHio_currentOutputSet;
    if (only != nullptr && only->next == nullptr) {
        VHio_stream* stream = only->stream;
        if (stream == nullptr) return;
        VHio_outputPipe* pipe = VHio_PipeToReset(mode, stream);
        if (pipe == nullptr || VHio_ResetPipeAtOnce(mode, only->writeFlags, pipe)) return;
    }
    VHio_ResetEveryOutputToLineStart(mode);
}
