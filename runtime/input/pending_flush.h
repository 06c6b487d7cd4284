// The write of a scan input's pending unmatched text, inline for the
// handlers that write it at every match.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/input/scanning.h"
#include "runtime/streams/output_writes.h"

// The write flags of pending text, and of pending text written as content.
constexpr uint32_t VHio_pendingTextFlags = 0x400u;
constexpr uint32_t VHio_pendingContentFlags = 0x20000400u;

// Writes the pending text with these write flags; the pending text starts
// anew at the read position.
[[gnu::always_inline]] inline void VHio_WritePendingText(VHio_scanInput* input, uint32_t flags) {
    if (input->pendingCount != 0) {
        const char* from = input->pendingStart;
        size_t n = input->pendingCount;
        input->pendingCount = 0;
        input->pendingStart = input->source->readPosition;
        VHio_WriteOutput(from, n, flags, 0x20000592u);
    }
    input->pendingStart = input->source->readPosition;
}

// FlushPendingText: the current scan's pending unmatched text is written.
[[gnu::always_inline]] inline void VHio_FlushPendingOfCurrentScan() {
    VHio_scanInput* s = VHio_currentScan;
    if (s != nullptr && s->source != nullptr && s->pendingCount != 0)
        VHio_WritePendingText(s,
                              s->contentFlush ? VHio_pendingContentFlags : VHio_pendingTextFlags);
}
