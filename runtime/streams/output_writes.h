// The write of the rule bodies and the scan's unmatched text: the common
// case, one current output whose stream writes a file (or discards what it
// gets) and whose pipe passes the text on unchanged, appends to the file
// channel's buffer here without a call; everything else goes through the
// output set.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/streams/output_pipe.h"
#include "runtime/streams/output_sets.h"
#include "runtime/streams/streams.h"
#include "system/channels.h"

// The stream of the lone current output when text written with these flags
// passes through its pipe unchanged; null otherwise.
[[gnu::always_inline]] inline VHio_stream* VHio_LonePassingOutput(uint32_t flags, uint32_t mask) {
    const VHio_outputSetNode* only = VHio_currentOutputSet;
    if (only == nullptr || only->next != nullptr || only->stream == nullptr) return nullptr;
    VHio_stream* stream = only->stream;
    const VHio_outputPipe* pipe = stream->pipe;
    const uint32_t effective = (flags | only->writeFlags) & mask;
    // Markup data must come as input text; the output set refuses it.
    const bool markupAlone =
        (effective & VHio_writeMarkupData) && !(effective & VHio_writeInputText);
    if (markupAlone || !VHio_FlagsPassThrough(effective) ||
        !VHio_PipePassesThrough(pipe, stream->breakWidth))
        return nullptr;
    return stream;
}

// Text went through the stream's pipe unchanged.
inline void VHio_TookText(VHio_stream* stream) {
    VHio_currentStream = stream;
    VHio_PipeTookText(stream->pipe);
}

// Where text written with these flags goes on the quick way: the lone
// current output's stream, when its pipe passes the text unchanged and it
// either discards the text (no channel) or writes a buffered file with
// nothing to check on the way (that file's channel). A null stream when the
// output set must take the text. What decides it does not change with the
// text that goes this way, so it holds for the next such piece too.
struct VHio_quickSink {
    VHio_stream* stream;
    VHsys_channel* channel;
};

[[gnu::always_inline]] inline VHio_quickSink VHio_QuickSink(uint32_t flags, uint32_t mask) {
    VHio_stream* stream = VHio_LonePassingOutput(flags, mask);
    if (stream == nullptr) return {nullptr, nullptr};
    // A discarding stream's pipe takes the text, which goes no further, as
    // the output set's write leaves it.
    if (stream->flags & VHio_flagDiscard) return {stream, nullptr};
    const VHio_attachment* a = stream->attachment;
    if (a->owner == nullptr || (a->owner->flags & VHio_flagDiscard)) return {nullptr, nullptr};
    VHsys_channel* channel = VHio_PlainFileChannel(a);
    return {channel != nullptr ? stream : nullptr, channel};
}

// The piece (not empty) taken by the sink as the output set would take it:
// appended to the channel's buffer and counted; false when the buffer has
// no room for it.
[[gnu::always_inline]] inline bool VHio_WriteToQuickSink(const VHio_quickSink& sink,
                                                         const char* text, size_t length) {
    if (sink.channel != nullptr) {
        if (!VHsys_AppendToChannelBuffer(sink.channel, text, length)) return false;
        VHio_attachment* a = sink.stream->attachment;
        VHio_CountLines(a, text, length);
        a->byteCount += static_cast<uint32_t>(length);
    }
    VHio_TookText(sink.stream);
    return true;
}

[[gnu::always_inline]] inline void VHio_WriteOutput(const char* text, size_t length, uint32_t flags,
                                                    uint32_t mask) {
    if (length != 0) {
        const VHio_quickSink sink = VHio_QuickSink(flags, mask);
        if (sink.stream != nullptr && VHio_WriteToQuickSink(sink, text, length)) return;
    }
    VHio_WriteToCurrentOutputs(text, length, flags, mask);
}

// True when text written with these flags goes nowhere: the one current
// output discards it (#SUPPRESS). The write is then taken as the output set
// would take it, and the caller need not make it.
inline bool VHio_WriteIsDiscarded(uint32_t flags, uint32_t mask) {
    VHio_stream* stream = VHio_LonePassingOutput(flags, mask);
    if (stream == nullptr || !(stream->flags & VHio_flagDiscard)) return false;
    VHio_TookText(stream);
    return true;
}
