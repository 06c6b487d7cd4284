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

inline void VHio_WriteOutput(const char* text, size_t length, uint32_t flags, uint32_t mask) {
    const VHio_outputSetNode* only = VHio_currentOutputSet;
    if (only != nullptr && only->next == nullptr && length != 0 && only->stream != nullptr) {
        VHio_stream* stream = only->stream;
        VHio_outputPipe* pipe = stream->pipe;
        VHio_attachment* a = stream->attachment;
        const uint32_t effective = (flags | only->writeFlags) & mask;
        // Markup data must come as input text; the output set refuses it.
        const bool markupAlone =
            (effective & VHio_writeMarkupData) && !(effective & VHio_writeInputText);
        if (pipe != nullptr && !markupAlone && VHio_FlagsPassThrough(effective) &&
            VHio_PipePassesThrough(pipe, stream->breakWidth)) {
            // A discarding stream's pipe takes the text, which goes no
            // further, as the output set's write leaves it.
            const bool discarded = (stream->flags & VHio_flagDiscard) != 0;
            if (discarded || (a->owner != nullptr && !(a->owner->flags & VHio_flagDiscard) &&
                              VHio_AppendToFileAttachment(a, text, length))) {
                VHio_currentStream = stream;
                VHio_PipeTookText(pipe);
                return;
            }
        }
    }
    VHio_WriteToCurrentOutputs(text, length, flags, mask);
}
