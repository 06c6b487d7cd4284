// The output lane: the dispatcher's writes of data and constant text, appended
// to the buffer of the one current output when it passes text through.
// Read by the dispatcher's loop alone (dispatcher.cpp includes it once), so that
// what the loop calls stays visible to it: the names are the loop's own.
#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "runtime/markup/dispatch_frame.h"
#include "runtime/streams/journal.h"

namespace {

// Data goes out as the scan writes its unmatched text.
constexpr uint32_t contentFlags = 0x20000400u, contentMask = 0x20000592u;

// The writes of the rules running in place and of the data, while the one
// current output is a stream that passes text through unchanged to a
// buffered file: each piece is appended to the channel's buffer and counted
// as the ordinary write does it, without finding its way there again. A
// stream that holds referents keeps the pieces in its journal instead,
// as the ordinary write keeps them there (uncounted). The
// lane is forgotten before any rule runs, before anything else writes or
// changes the outputs, and when the dispatcher leaves or is unwound; a piece
// that does not fit goes the ordinary way.
struct OutputLane {
    const VHio_outputSetNode* set = nullptr;  // null: closed
    VHio_stream* stream = nullptr;
    VHsys_channel* channel = nullptr;  // null: the stream's attachment keeps a journal
    const VHio_outputSetNode* refused = nullptr;  // the set it last could not open on
    int32_t newline = -1;  // the program's newline when it is one character
    uint32_t journalTextAt = 0;  // for a journal: where its pending text record keeps the text
};
OutputLane lane;

void closeLane() { lane.set = nullptr; }

void pushDiscardingOutput();

// Foreign code is about to run: the lane closes, and may open again after;
// a stretch of data that goes nowhere gets the output it stands for.
void leaveLane() {
    lane.set = nullptr;
    lane.refused = nullptr;
    pushDiscardingOutput();
}

bool openLane() {
    const VHio_outputSetNode* set = VHio_currentOutputSet;
    if (set == nullptr || set == lane.refused) return false;
    // What the set is, its stream and the stream's attachment do not change
    // while only the dispatcher writes: a set that cannot take the lane for
    // them is not tried again. Line-start resets of the output must stay
    // writeless.
    VHio_stream* stream = set->next == nullptr ? set->stream : nullptr;
    VHsys_channel* channel = nullptr;
    bool journaled = false;
    if (stream != nullptr && !(set->writeFlags & (VHio_writeControls | VHio_writeFlush)) &&
        !(stream->flags & VHio_flagDiscard) && stream->attachment->owner != nullptr &&
        !(stream->attachment->owner->flags & VHio_flagDiscard)) {
        channel = VHio_PlainFileChannel(stream->attachment);
        journaled = channel == nullptr && stream->attachment->journal != nullptr;
    }
    if (channel == nullptr && !journaled) {
        lane.refused = set;
        return false;
    }
    // What the pipe holds, and the channel's buffer, may change with the
    // next write: both kinds of text must pass unchanged now.
    if ((channel != nullptr && channel->appendFill == nullptr) ||
        VHio_LonePassingOutput(0, 0) != stream ||
        VHio_LonePassingOutput(contentFlags, contentMask) != stream)
        return false;
    const std::string& newline = VHvm_Program().newlineText;
    lane = OutputLane{set,
                      stream,
                      channel,
                      nullptr,
                      newline.empty()       ? '\n'
                      : newline.size() == 1 ? newline[0]
                                            : -1,
                      journaled ? VHio_PendingTextOffset(stream->attachment) : 0};
    return true;
}

// Whether a word holds the byte of the pattern (the byte in every place).
template <typename Word>
[[gnu::always_inline]] inline bool holdsByte(Word x, Word pattern) {
    constexpr Word ones = static_cast<Word>(~Word{0}) / 0xFF;
    const Word v = x ^ pattern;
    return ((v - ones) & ~v & (ones << 7)) != 0;
}

// Copies a text of at most 16 bytes (two words that may overlap, read and
// written within the text and the room for it); true when it holds no
// newline.
[[gnu::always_inline]] inline bool copiedWithoutNewline(const char* text, size_t length, char* to,
                                                        unsigned char newline) {
    if (length >= 8) {
        uint64_t first, last;
        std::memcpy(&first, text, 8);
        std::memcpy(&last, text + length - 8, 8);
        std::memcpy(to, &first, 8);
        std::memcpy(to + length - 8, &last, 8);
        const uint64_t pattern = 0x0101010101010101ull * newline;
        return !holdsByte(first, pattern) && !holdsByte(last, pattern);
    }
    if (length >= 4) {
        uint32_t first, last;
        std::memcpy(&first, text, 4);
        std::memcpy(&last, text + length - 4, 4);
        std::memcpy(to, &first, 4);
        std::memcpy(to + length - 4, &last, 4);
        const uint32_t pattern = 0x01010101u * newline;
        return !holdsByte(first, pattern) && !holdsByte(last, pattern);
    }
    bool found = false;
    for (size_t i = 0; i < length; ++i) {
        to[i] = text[i];
        found |= static_cast<unsigned char>(text[i]) == newline;
    }
    return !found;
}

// The lane's journal keeps the text, as the ordinary write keeps it.
[[gnu::noinline]] bool appendToJournal(const char* text, size_t length) {
    VHio_JournalText(lane.stream->attachment, text, length);
    VHio_TookText(lane.stream);
    return true;
}

// A text that fits in the journal's pending text record without filling it
// is copied there, as the journal's write appends it; a longer one, or one
// that comes when the pending record is of another kind, goes the journal's
// own way. The journal takes every text: its writer goes on at once.
[[gnu::noinline]] void appendToLaneJournal(const char* text, size_t length) {
    VHio_journalNode* node = lane.stream->attachment->journal;
    const char tag = node->record[0];
    if ((tag != 'N' && tag != 'T') || length >= VHio_maximumRecordText - node->pendingLength) {
        appendToJournal(text, length);
        return;
    }
    node->record[0] = 'T';
    char* to = node->record + lane.journalTextAt + node->pendingLength;
    if (length <= 16)
        copiedWithoutNewline(text, length, to, 0);
    else
        std::memcpy(to, text, length);
    node->pendingLength += static_cast<uint32_t>(length);
    VHio_TookText(lane.stream);
}

#if defined(__SSE2__)
// Copies a text of 16 to `mediumText` bytes sixteen at a time (the last
// sixteen overlapping the ones before), written within the room for it;
// true when it holds no newline.
constexpr size_t mediumText = 256;
[[gnu::always_inline]] inline bool copiedMediumWithoutNewline(const char* text, size_t length,
                                                              char* to, unsigned char newline) {
    const __m128i pattern = _mm_set1_epi8(static_cast<char>(newline));
    __m128i found = _mm_setzero_si128();
    size_t i = 0;
    for (; i + 16 < length; i += 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), x);
        found = _mm_or_si128(found, _mm_cmpeq_epi8(x, pattern));
    }
    const __m128i last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + length - 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + length - 16), last);
    found = _mm_or_si128(found, _mm_cmpeq_epi8(last, pattern));
    return _mm_movemask_epi8(found) == 0;
}
#endif

// The text just copied into the lane's channel buffer is counted there and
// in the stream: its lines (when it may hold a newline) or its column, and
// its bytes.
[[gnu::always_inline]] inline void countAppended(size_t* fill, const char* text, size_t length,
                                                 bool newlines) {
    VHio_attachment* a = lane.stream->attachment;
    if (newlines)
        VHio_CountLines(a, text, length);
    else
        a->column += static_cast<uint32_t>(length);
    *fill += length;
    a->byteCount += static_cast<uint32_t>(length);
}

// Appends the text to the lane's channel buffer; false when it does not fit.
// Short texts are copied and their lines counted in one pass, and texts of
// middling length that hold no newline likewise.
[[gnu::noinline]] bool appendToLaneSlowly(const char* text, size_t length) {
    size_t* fill = lane.channel->appendFill;
    if (fill == nullptr || length >= lane.channel->appendSize - *fill) return false;
    char* to = lane.channel->appendBuffer + *fill;
    VHio_attachment* a = lane.stream->attachment;
#if defined(__SSE2__)
    if (length > 16 && length <= mediumText && lane.newline >= 0) {
        countAppended(fill, text, length,
                      !copiedMediumWithoutNewline(text, length, to,
                                                  static_cast<unsigned char>(lane.newline)));
        VHio_TookText(lane.stream);
        return true;
    }
#endif
    if (length <= 16 && lane.newline >= 0) {
        const char newline = static_cast<char>(lane.newline);
        if (!copiedWithoutNewline(text, length, to, static_cast<unsigned char>(newline))) {
            uint32_t lines = 0;
            size_t after = 0;
            for (size_t i = 0; i < length; ++i) {
                if (text[i] == newline) {
                    ++lines;
                    after = i + 1;
                }
            }
            a->lineCount += lines;
            a->column = lines != 0 ? static_cast<uint32_t>(length - after)
                                   : a->column + static_cast<uint32_t>(length);
        } else {
            a->column += static_cast<uint32_t>(length);
        }
    } else {
        std::memcpy(to, text, length);
        VHio_CountLines(a, text, length);
    }
    *fill += length;
    a->byteCount += static_cast<uint32_t>(length);
    VHio_TookText(lane.stream);
    return true;
}

// The lane's journal takes the piece its own way. For a channel the usual
// piece, a short one with no newline that fits in the buffer, is appended
// here with no call; any other goes the whole way (a piece copied here that
// holds a newline is copied there again).
[[gnu::always_inline]] inline bool appendToLane(const char* text, size_t length) {
    VHsys_channel* channel = lane.channel;
    if (channel == nullptr) {
        appendToLaneJournal(text, length);
        return true;
    }
    if (length <= 16 && lane.newline >= 0) {
        size_t* fill = channel->appendFill;
        if (fill != nullptr && length < channel->appendSize - *fill &&
            copiedWithoutNewline(text, length, channel->appendBuffer + *fill,
                                 static_cast<unsigned char>(lane.newline))) {
            VHio_attachment* a = lane.stream->attachment;
            a->column += static_cast<uint32_t>(length);
            *fill += length;
            a->byteCount += static_cast<uint32_t>(length);
            VHio_TookText(lane.stream);
            return true;
        }
    }
    return appendToLaneSlowly(text, length);
}

// A run of pieces appended straight into the lane's room, and taken as the
// writes one by one would have left the channel's buffer (or the journal)
// after them: the bytes copied there, then counted (a newline of one
// character is counted alike in the pieces and in the whole) and the
// stream's pipe told once. A piece fits where it would have fitted alone; a
// piece that does not is written its own way after the run before it ends.
struct LaneRun {
    char* start;
    char* to;
    char* end;
    unsigned char newline;
    bool newlines;  // whether a piece held a newline
};

// False when the lane is not open for the current outputs, or its room
// cannot be reached here.
[[gnu::always_inline]] inline bool beginLaneRun(LaneRun* run) {
    if (lane.set == nullptr || lane.set != VHio_currentOutputSet || lane.newline < 0) return false;
    char* text;
    size_t used, room;
    if (lane.channel != nullptr) {
        size_t* fill = lane.channel->appendFill;
        if (fill == nullptr) return false;
        text = lane.channel->appendBuffer;
        used = *fill;
        room = lane.channel->appendSize;
    } else {
        VHio_journalNode* node = lane.stream->attachment->journal;
        if (node->record[0] != 'N' && node->record[0] != 'T') return false;
        text = node->record + lane.journalTextAt;
        used = node->pendingLength;
        room = VHio_maximumRecordText;
    }
    run->start = run->to = text + used;
    run->end = text + room;
    run->newline = static_cast<unsigned char>(lane.newline);
    run->newlines = false;
    return true;
}

[[gnu::always_inline]] inline bool laneRunTakes(LaneRun* run, const char* text, size_t length) {
    if (length >= static_cast<size_t>(run->end - run->to)) return false;
    if (length <= 16) {
        run->newlines |= !copiedWithoutNewline(text, length, run->to, run->newline);
#if defined(__SSE2__)
    } else if (length <= mediumText) {
        run->newlines |= !copiedMediumWithoutNewline(text, length, run->to, run->newline);
#endif
    } else {
        std::memcpy(run->to, text, length);
        run->newlines = true;
    }
    run->to += length;
    return true;
}

[[gnu::noinline]] void endLaneRun(const LaneRun& run) {
    const size_t length = static_cast<size_t>(run.to - run.start);
    if (length == 0) return;
    if (lane.channel != nullptr) {
        countAppended(lane.channel->appendFill, run.start, length, run.newlines);
    } else {
        VHio_journalNode* node = lane.stream->attachment->journal;
        node->record[0] = 'T';
        node->pendingLength += static_cast<uint32_t>(length);
    }
    VHio_TookText(lane.stream);
}

[[gnu::noinline]] void writeOutSlowly(const char* text, size_t length, uint32_t flags,
                                      uint32_t mask) {
    if (length != 0 && lane.set != VHio_currentOutputSet) closeLane();
    if (length != 0 && lane.set == nullptr && openLane() && appendToLane(text, length)) return;
    closeLane();
    VHio_WriteOutput(text, length, flags, mask);
}

// Writes the text as the ordinary write with these flags would.
inline void writeOut(const char* text, size_t length, uint32_t flags, uint32_t mask) {
    if (length != 0 && lane.set == VHio_currentOutputSet && lane.set != nullptr &&
        appendToLane(text, length))
        return;
    writeOutSlowly(text, length, flags, mask);
}

}  // namespace
