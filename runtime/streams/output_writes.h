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
inline VHio_stream* VHio_LonePassingOutput(uint32_t flags, uint32_t mask) {
    const VHio_outputSetNode* only = VHio_currentOutputSet;
    if (only == nullptr || only->next != nullptr || only->stream == nullptr) return nullptr;
    VHio_stream* stream = only->stream;
    const VHio_outputPipe* pipe = stream->pipe;
    const uint32_t effective = (flags | only->writeFlags) & mask;
    // Markup data must come as input text; the output set refuses it.
    const bool markupAlone =
        (effective & VHio_writeMarkupData) && !(effective & VHio_writeInputText);
    if (pipe == nullptr || markupAlone || !VHio_FlagsPassThrough(effective) ||
        !VHio_PipePassesThrough(pipe, stream->breakWidth))
        return nullptr;
    return stream;
}

// Text went through the stream's pipe unchanged.
inline void VHio_TookText(VHio_stream* stream) {
    VHio_currentStream = stream;
    VHio_PipeTookText(stream->pipe);
}

[[gnu::always_inline]] inline void VHio_WriteOutput(const char* text, size_t length, uint32_t flags,
                                                    uint32_t mask) {
    if (length != 0) {
        if (VHio_stream* stream = VHio_LonePassingOutput(flags, mask)) {
            VHio_attachment* a = stream->attachment;
            // A discarding stream's pipe takes the text, which goes no
            // further, as the output set's write leaves it.
            const bool discarded = (stream->flags & VHio_flagDiscard) != 0;
            if (discarded || (a->owner != nullptr && !(a->owner->flags & VHio_flagDiscard) &&
                              VHio_AppendToFileAttachment(a, text, length))) {
                VHio_TookText(stream);
                return;
            }
        }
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
