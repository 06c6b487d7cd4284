// Channels: the open list, the standard channels, file channels of the four
// form groups, the in-memory channel and the compressing channel.
//
// Records are never handed back to the system while the process runs: a
// closed record keeps run stamp 0 on a free list and is reused by a later
// open, so a caller that uses a record after closing it gets 5 instead of
// touching freed memory.
#include "system/channels.h"

#include "system/codec.h"
#include "system/pathlists.h"
#include "system/posix.h"
#include "system/tempfiles.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Opened records copy this value, and VHsys_ChannelIsCurrent accepts a record only while the two
// still match. Changing the stamp therefore turns away the records of an earlier run at once,
// without visiting them; at 0 no channel is current and VHsys_OpenChannel refuses to open
// anything.
uint32_t runStamp = 0;

// Standard channels and the compressing channel are linked here too, because they are built over a
// file record. The in-memory channel is not, so walks over this list do not reach it.
VHsys_channel* openList = nullptr;  // file channels, newest first
VHsys_channel* memoryChannel = nullptr;  // the in-memory channel, at most one
// Each slot points at a record that is also on openList; finishFileChannel clears the slot so that
// it cannot outlive the record.
VHsys_channel* standardSlots[3] = {};  // -7, -6, -5
// VHsys_InitChannels leaves this list alone, so records closed in one run serve the next.
VHsys_channel* spareRecords = nullptr;  // closed records, linked through next

// The value is kept in the channel's mode byte, shifted left by one. It does not follow the order
// of the open modes; groupOfMode translates between them.
enum Group : uint8_t {
    textBuffered = 1,
    textUnbuffered = 2,
    binaryBuffered = 3,
    binaryUnbuffered = 4
};

// ---------------------------------------------------------------------------
// Descriptors
// ---------------------------------------------------------------------------

// The buffered groups: reads come through the buffer, writes collect in it.
struct BufferedDescriptor {
    VHsys_fileRecord* file;
    size_t size;
    uint32_t flags;  // bit 0: at end
    // When reading, the bytes from readPosition up to held are still to be delivered. When
    // writing, held alone counts the collected bytes and readPosition stays 0.
    size_t readPosition;
    size_t held;
    int32_t errorKind;
    bool afterReturn;  // text reads: the last byte delivered was a carriage return
    char buffer[VHsys_channelBufferSize];
};

// The text unbuffered group: reads go straight into the caller's buffer and
// are folded there.
struct TextDescriptor {
    VHsys_fileRecord* file;
    uint32_t flags;
    int32_t errorKind;
    // Kept here and not in a local, because a carriage return can end one read and its line feed
    // begin the next.
    bool afterReturn;
};

// The in-memory channel's block chain.
struct MemoryBlock {
    MemoryBlock* next;
    size_t used;
    char data[VHsys_memoryBlockData];
};

struct MemoryDescriptor {
    // The bytes in all blocks together; openMemory uses it to tell whether anything has been
    // written.
    size_t total;
    // Counted from the start of the current block, not from the start of the chain.
    size_t readOffset;
    MemoryBlock* first;
    MemoryBlock* current;  // the block being read (or the last block, for writing)
};

// The compressing channel: the codec over a binary unbuffered file channel.
struct CompressingState {
    // The channel's codec field holds the address of the whole state, and stateOf casts it back.
    // Code that reads the field must go through stateOf.
    VHsys_codec codec;
    bool reading;
    bool fileAtEnd;
    size_t unitStart;  // reading: first unconsumed byte of the unit buffer
    // When writing, this is the number of encoded bytes waiting to go out, and unitStart is not
    // used.
    size_t unitHeld;  // bytes in the unit buffer
    uint8_t units[VHsys_codecUnitBuffer];
};

// Undoes the shift made in attachDescriptor: binaryBuffered is 3, stored as 6, and 6 >> 1 gives 3
// again.
Group groupOf(const VHsys_channel* c) {
    return static_cast<Group>((c->mode & VHsys_chanGroupMask) >> 1);
}

bool isReading(const VHsys_channel* c) { return (c->mode & VHsys_chanRead) != 0; }

// In the binary unbuffered group the descriptor is the file record itself, with no structure
// around it. The in-memory channel has no file record, so this must not be called for it.
VHsys_fileRecord* fileOf(const VHsys_channel* c) {
    switch (groupOf(c)) {
    case textBuffered:
    case binaryBuffered: return static_cast<BufferedDescriptor*>(c->descriptor)->file;
    case textUnbuffered: return static_cast<TextDescriptor*>(c->descriptor)->file;
    default: return static_cast<VHsys_fileRecord*>(c->descriptor);
    }
}

// Delivers src as text: every carriage return becomes a line feed, and a line
// feed right after a carriage return is dropped, also across calls.
size_t foldLineEnds(const char* src, size_t n, char* dst, bool& afterReturn) {
    // For "a\r\nb" the first pass moves "a", writes a line feed for the carriage return and steps
    // over the line feed; the second pass moves "b". Four bytes come in and three go out. The
    // result can even be 0, for a lone line feed after a carriage return, so callers must not take
    // 0 as the end of the file.
    size_t i = 0;
    if (afterReturn && n != 0) {
        // The mark covers just the next byte, so it is cleared whether or not that byte is a line
        // feed.
        afterReturn = false;
        if (src[0] == '\n') i = 1;
    }
    // The stretches between carriage returns move as blocks (or stay where
    // they are when the text is folded in place and nothing was dropped yet).
    size_t out = 0;
    while (i < n) {
        const auto* cr = static_cast<const char*>(std::memchr(src + i, '\r', n - i));
        size_t run = (cr ? static_cast<size_t>(cr - src) : n) - i;
        // Source and target may overlap when folding in place, hence memmove. The output position
        // never passes the input position, so unread bytes are not overwritten.
        if (dst + out != src + i) std::memmove(dst + out, src + i, run);
        out += run;
        i += run;
        if (!cr) break;
        dst[out++] = '\n';
        // The carriage return was the last byte given. Whether a line feed follows is known only
        // at the next call, so the question is handed on through afterReturn.
        if (++i == n) {
            afterReturn = true;
            break;
        }
        if (src[i] == '\n') ++i;
    }
    return out;
}

// ---------------------------------------------------------------------------
// Operations shared by every file channel
// ---------------------------------------------------------------------------

int32_t dropWrite(VHsys_channel* c, size_t, const char*) {
    // Reports success for a current channel so that a run with a broken output goes on; the caller
    // heard of the failure once already.
    return VHsys_ChannelIsCurrent(c) ? 1 : 5;
}

int32_t noFlush(VHsys_channel* c) { return VHsys_ChannelIsCurrent(c) ? 1 : 5; }

// After a failed write or flush the channel accepts and drops what follows;
// the failing call itself reports the failure.
int32_t failOutput(VHsys_channel* c, int32_t result) {
    // Also withdraws the direct access to the buffer, since bytes put there would bypass
    // dropWrite.
    c->appendFill = nullptr;
    c->write = dropWrite;
    c->flush = noFlush;
    return result;
}

// Returns 1 at the end, 2 when more may come and 5 for a record that is not current. A positive
// answer is stored in the mode and given again without asking the file, until attachDescriptor
// clears the bit.
int32_t fileEndOfInput(VHsys_channel* c) {
    if (!VHsys_ChannelIsCurrent(c)) return 5;
    if (c->mode & VHsys_chanAtEnd) return 1;
    bool atEnd;
    switch (groupOf(c)) {
    case textBuffered:
    case binaryBuffered: {
        auto* d = static_cast<BufferedDescriptor*>(c->descriptor);
        // The end flag is set only by a read that brings no bytes. After a 10-byte file has been
        // read with a request for exactly 10, the flag is still clear and the answer is 2; the
        // next read finds nothing, sets the flag, and the answer becomes 1.
        atEnd = (d->flags & 1) != 0 && d->readPosition == d->held;
        break;
    }
    case textUnbuffered:
        atEnd = (static_cast<TextDescriptor*>(c->descriptor)->flags & 1) != 0;
        break;
    default: atEnd = VHsys_AtEndOfFile(fileOf(c)) != 0; break;
    }
    if (!atEnd) return 2;
    c->mode |= VHsys_chanAtEnd;
    return 1;
}

// Groups with a descriptor answer from the kind stored there, while the binary unbuffered group
// asks the file record each time.
int32_t fileStatus(VHsys_channel* c) {
    if (!VHsys_ChannelIsCurrent(c)) return 5;
    switch (groupOf(c)) {
    case textBuffered:
    case binaryBuffered: return static_cast<BufferedDescriptor*>(c->descriptor)->errorKind;
    case textUnbuffered: return static_cast<TextDescriptor*>(c->descriptor)->errorKind;
    default: return VHsys_FileErrorKind(fileOf(c));
    }
}

// ---------------------------------------------------------------------------
// Buffered groups
// ---------------------------------------------------------------------------

int32_t bufferedRead(VHsys_channel* c, size_t maxLength, char* buffer, size_t* outLength) {
    // The count is cleared before the checks, so a refused call still leaves a defined length.
    if (outLength) *outLength = 0;
    if (!VHsys_ChannelIsCurrent(c) || buffer == nullptr || outLength == nullptr || !isReading(c))
        return 5;
    auto* d = static_cast<BufferedDescriptor*>(c->descriptor);
    bool text = groupOf(c) == textBuffered;
    size_t out = 0;
    while (out < maxLength) {
        // The file is touched only when the buffer is used up. That keeps the bytes in order when
        // the direct path below bypasses the buffer.
        if (d->readPosition == d->held) {
            if (d->flags & 1) break;
            size_t n = 0;
            if (maxLength - out >= d->size) {
                // A read of a whole buffer or more comes in directly, as
                // such a write goes out; text is folded in place.
                if (VHsys_ReadFile(d->file, maxLength - out, buffer + out, &n) != 1) {
                    d->errorKind = 1;
                    *outLength = out;
                    return 5;
                }
                // The raw count is tested before folding. A piece holding only a dropped line feed
                // folds to 0 bytes but is not the end of the file.
                if (n == 0) {
                    d->flags |= 1;
                    break;
                }
                // Folding may deliver fewer bytes than were read, so the loop goes on until the
                // request is filled or the file ends.
                out += text ? foldLineEnds(buffer + out, n, buffer + out, d->afterReturn) : n;
                continue;
            }
            if (VHsys_ReadFile(d->file, d->size, d->buffer, &n) != 1) {
                d->errorKind = 1;
                *outLength = out;
                return 5;
            }
            d->readPosition = 0;
            d->held = n;
            if (n == 0) {
                d->flags |= 1;
                break;
            }
        }
        size_t n = d->held - d->readPosition;
        // Folding does not lengthen text, so a source piece no longer than the free space always
        // fits.
        if (n > maxLength - out) n = maxLength - out;
        if (text) {
            out += foldLineEnds(d->buffer + d->readPosition, n, buffer + out, d->afterReturn);
        } else {
            std::memcpy(buffer + out, d->buffer + d->readPosition, n);
            out += n;
        }
        // Advances by the bytes taken from the buffer, not by those delivered. With "x\r\ny" held
        // and 4 bytes wanted, the position moves by 4 while out grows by 3, and the loop then
        // looks for one more byte.
        d->readPosition += n;
    }
    *outLength = out;
    // Returns 1 also for a short or empty read; the length tells the caller how much came. The
    // in-memory and compressing reads return 2 in that case.
    return 1;
}

// Empties the collected output into the file. An empty buffer counts as success and does not touch
// the file.
int32_t writeHeld(VHsys_channel* c, BufferedDescriptor* d) {
    if (d->held == 0) return 1;
    if (VHsys_WriteFile(d->held, d->buffer, d->file) != 1) {
        d->errorKind = VHsys_FileErrorKind(d->file);
        // The bytes are given up after a failure, so a later flush or close does not send them a
        // second time.
        d->held = 0;
        return failOutput(c, 5);
    }
    d->held = 0;
    return 1;
}

int32_t bufferedWrite(VHsys_channel* c, size_t length, const char* data) {
    if (!VHsys_ChannelIsCurrent(c) || isReading(c) || (length > 0 && data == nullptr)) return 5;
    auto* d = static_cast<BufferedDescriptor*>(c->descriptor);
    // The comparison is strict, so a piece that would exactly fill the buffer takes the loop
    // below, which writes the full buffer out at once. Between calls the buffer thus keeps at
    // least one free byte.
    if (length < d->size - d->held) {
        // The common case: the piece fits in the buffer with room to spare.
        std::memcpy(d->buffer + d->held, data, length);
        d->held += length;
        return 1;
    }
    while (length > 0) {
        // Direct output is allowed only with an empty buffer; otherwise the new bytes would
        // overtake those still held.
        if (d->held == 0 && length >= d->size) {
            // A write of a whole buffer or more goes out directly.
            if (VHsys_WriteFile(length, data, d->file) != 1) {
                d->errorKind = VHsys_FileErrorKind(d->file);
                return failOutput(c, 5);
            }
            return 1;
        }
        // With a size of 100 and 90 bytes held, a piece of 25 is split: 10 bytes fill the buffer,
        // it is written out, and the remaining 15 start the next one.
        size_t n = d->size - d->held;
        if (n > length) n = length;
        std::memcpy(d->buffer + d->held, data, n);
        d->held += n;
        data += n;
        length -= n;
        if (d->held == d->size && writeHeld(c, d) != 1) return 5;
    }
    return 1;
}

int32_t bufferedFlush(VHsys_channel* c) {
    if (!VHsys_ChannelIsCurrent(c)) return 5;
    // A reading channel has nothing to send, and its buffered input is left as it is.
    if (isReading(c)) return 1;
    auto* d = static_cast<BufferedDescriptor*>(c->descriptor);
    // The held bytes must reach the file before the file is flushed. writeHeld has already
    // switched the channel to dropping when it fails.
    if (writeHeld(c, d) != 1) return 5;
    if (VHsys_FlushFile(d->file) != 1) return failOutput(c, 5);
    return 1;
}

// ---------------------------------------------------------------------------
// Binary unbuffered group
// ---------------------------------------------------------------------------

int32_t rawRead(VHsys_channel* c, size_t maxLength, char* buffer, size_t* outLength) {
    if (outLength) *outLength = 0;
    if (!VHsys_ChannelIsCurrent(c) || buffer == nullptr || outLength == nullptr || !isReading(c))
        return 5;
    auto* file = static_cast<VHsys_fileRecord*>(c->descriptor);
    size_t out = 0;
    // This group has no end flag of its own; the file record is asked before each piece, and short
    // reads are continued until the request is filled.
    while (out < maxLength && !VHsys_AtEndOfFile(file)) {
        size_t n = 0;
        if (VHsys_ReadFile(file, maxLength - out, buffer + out, &n) != 1) {
            *outLength = out;
            return 5;
        }
        out += n;
    }
    *outLength = out;
    return 1;
}

// The compressing channel also uses this as its lowest layer: writeUnits calls it directly with
// encoded bytes.
int32_t rawWrite(VHsys_channel* c, size_t length, const char* data) {
    if (!VHsys_ChannelIsCurrent(c) || isReading(c) || (length > 0 && data == nullptr)) return 5;
    if (length > 0 &&
        VHsys_WriteFile(length, data, static_cast<VHsys_fileRecord*>(c->descriptor)) != 1)
        return failOutput(c, 5);
    return 1;
}

// openCompressing does not replace this operation, so finishFileChannel reaches it for a
// compressing channel as well.
int32_t rawFlush(VHsys_channel* c) {
    if (!VHsys_ChannelIsCurrent(c)) return 5;
    if (isReading(c)) return 1;
    if (VHsys_FlushFile(static_cast<VHsys_fileRecord*>(c->descriptor)) != 1)
        return failOutput(c, 5);
    return 1;
}

// ---------------------------------------------------------------------------
// Text unbuffered group
// ---------------------------------------------------------------------------

int32_t textRead(VHsys_channel* c, size_t maxLength, char* buffer, size_t* outLength) {
    if (outLength) *outLength = 0;
    if (!VHsys_ChannelIsCurrent(c) || buffer == nullptr || outLength == nullptr || !isReading(c))
        return 5;
    auto* d = static_cast<TextDescriptor*>(c->descriptor);
    size_t out = 0;
    // Once a read has brought no bytes the flag stays set, and later calls return at once with
    // length 0.
    while (out < maxLength && !(d->flags & 1)) {
        size_t piece = maxLength - out;
        if (piece > VHsys_channelBufferSize) piece = VHsys_channelBufferSize;
        size_t n = 0;
        if (VHsys_ReadFile(d->file, piece, buffer + out, &n) != 1) {
            d->errorKind = 1;
            *outLength = out;
            return 5;
        }
        // Tested on the raw count, since a piece made up of one dropped line feed also delivers
        // nothing.
        if (n == 0) {
            d->flags |= 1;
            break;
        }
        // Folded in place in the caller's buffer; the next piece is read in directly behind the
        // folded text, so no gap is left where line feeds were dropped.
        out += foldLineEnds(buffer + out, n, buffer + out, d->afterReturn);
    }
    *outLength = out;
    return 1;
}

int32_t textWrite(VHsys_channel* c, size_t length, const char* data) {
    if (!VHsys_ChannelIsCurrent(c) || isReading(c) || (length > 0 && data == nullptr)) return 5;
    auto* d = static_cast<TextDescriptor*>(c->descriptor);
    if (length > 0 && VHsys_WriteFile(length, data, d->file) != 1) {
        d->errorKind = VHsys_FileErrorKind(d->file);
        return failOutput(c, 5);
    }
    // Every accepted write is followed by a flush, even one of length 0, so nothing written
    // through this group waits for a later flush.
    if (VHsys_FlushFile(d->file) != 1) return failOutput(c, 5);
    return 1;
}

int32_t textFlush(VHsys_channel* c) {
    if (!VHsys_ChannelIsCurrent(c)) return 5;
    if (!isReading(c) && VHsys_FlushFile(static_cast<TextDescriptor*>(c->descriptor)->file) != 1)
        return failOutput(c, 5);
    return 1;
}

// ---------------------------------------------------------------------------
// Records, descriptors and the open list
// ---------------------------------------------------------------------------

VHsys_channel* newRecord() {
    // A spare record is taken before new memory is asked for. Either way it is cleared, so its run
    // stamp is 0 and it is not current until the opener has finished setting it up.
    VHsys_channel* c = spareRecords;
    if (c != nullptr)
        spareRecords = c->next;
    else
        c = static_cast<VHsys_channel*>(std::malloc(sizeof(VHsys_channel)));
    if (c != nullptr) *c = VHsys_channel{};
    return c;
}

// The operations of a closed record: every call is refused.
int32_t staleEnd(VHsys_channel*) { return 5; }
int32_t staleRead(VHsys_channel*, size_t, char*, size_t* outLength) {
    if (outLength) *outLength = 0;
    return 5;
}
int32_t staleWrite(VHsys_channel*, size_t, const char*) { return 5; }

// Gives a record back; its run stamp is 0 from now on.
void retireRecord(VHsys_channel* c) {
    // The record owns its name, but its descriptor and codec state are not freed here; callers
    // must deal with those first.
    std::free(c->name);
    *c = VHsys_channel{};
    c->endOfInput = c->close = c->flush = c->status = staleEnd;
    c->read = staleRead;
    c->write = staleWrite;
    // The same link serves openList and the spare list, so a record must be taken off openList
    // before it is retired, or the walk over open channels would run into the spares.
    c->next = spareRecords;
    spareRecords = c;
}

void linkOpen(VHsys_channel* c) {
    c->previous = nullptr;
    c->next = openList;
    if (openList) openList->previous = c;
    openList = c;
}

// Must run before retireRecord clears the links. A record with no predecessor changes the head
// only if it really is the head.
void unlinkOpen(VHsys_channel* c) {
    if (c->previous)
        c->previous->next = c->next;
    else if (openList == c)
        openList = c->next;
    if (c->next) c->next->previous = c->previous;
    c->next = c->previous = nullptr;
}

int32_t fileClose(VHsys_channel* c);

int32_t groupOfMode(int32_t mode) {
    // Modes 1 to 12 fall into four runs of three: text buffered, binary buffered, binary
    // unbuffered, text unbuffered. Mode 8 gives (8 - 1) / 3 = 2, which is binary unbuffered.
    switch ((mode - 1) / 3) {
    case 0: return textBuffered;
    case 1: return binaryBuffered;
    case 2: return binaryUnbuffered;
    default: return textUnbuffered;
    }
}

// The first mode of each run of three reads: 1, 4, 7 and 10.
bool readingMode(int32_t mode) { return (mode - 1) % 3 == 0; }

// Sets the operations and makes the descriptor of the mode's group over the
// file record. False when no descriptor can be made.
bool attachDescriptor(VHsys_channel* c, VHsys_fileRecord* file, int32_t mode) {
    Group group = static_cast<Group>(groupOfMode(mode));
    // Cleared first, because only a buffered writing channel sets it again below.
    c->appendFill = nullptr;
    // Replaces the group, reading and at-end bits and keeps the others. A reopened standard
    // channel thus forgets that it had reached the end.
    c->mode =
        static_cast<uint8_t>((c->mode & ~(VHsys_chanGroupMask | VHsys_chanRead | VHsys_chanAtEnd)) |
                             (group << 1) | (readingMode(mode) ? VHsys_chanRead : 0));
    c->endOfInput = fileEndOfInput;
    c->close = fileClose;
    c->status = fileStatus;
    switch (group) {
    case textBuffered:
    case binaryBuffered: {
        auto* d = static_cast<BufferedDescriptor*>(std::malloc(sizeof(BufferedDescriptor)));
        // The file record still belongs to the caller here, and the opening functions release it
        // themselves when they get false.
        if (d == nullptr) return false;
        d->file = file;
        d->size = VHsys_channelBufferSize;
        d->flags = 0;
        d->readPosition = d->held = 0;
        d->errorKind = 1;
        d->afterReturn = false;
        c->descriptor = d;
        c->read = bufferedRead;
        c->write = bufferedWrite;
        c->flush = bufferedFlush;
        if (!readingMode(mode)) {
            c->appendBuffer = d->buffer;
            // Points at the descriptor's own fill count, so bytes added through it are part of
            // what writeHeld sends next. The pointer is good only as long as the descriptor lives.
            c->appendFill = &d->held;
            c->appendSize = d->size;
        }
        return true;
    }
    case textUnbuffered: {
        auto* d = static_cast<TextDescriptor*>(std::malloc(sizeof(TextDescriptor)));
        if (d == nullptr) return false;
        *d = TextDescriptor{file, 0, 1, false};
        c->descriptor = d;
        c->read = textRead;
        c->write = textWrite;
        c->flush = textFlush;
        return true;
    }
    default:
        // No structure is allocated, so this group cannot fail here, and detachDescriptor must not
        // free the pointer.
        c->descriptor = file;
        c->read = rawRead;
        c->write = rawWrite;
        c->flush = rawFlush;
        return true;
    }
}

// Frees the group's descriptor (not the file record).
void detachDescriptor(VHsys_channel* c) {
    // The pointer leads into the descriptor that is about to be freed.
    c->appendFill = nullptr;
    if (groupOf(c) != binaryUnbuffered) std::free(c->descriptor);
    c->descriptor = nullptr;
}

// Closes a file channel whose open count has reached 0.
int32_t finishFileChannel(VHsys_channel* c) {
    int32_t result = 1;
    // Held output has to go out while the file record is still there. After an earlier output
    // failure flush is noFlush, so that failure is not reported again here.
    if (!isReading(c) && c->flush(c) != 1) result = 5;
    // Fetched now, because the way to the file leads through the descriptor freed below.
    VHsys_fileRecord* file = fileOf(c);
    int32_t released = VHsys_ReleaseFile(file);
    // A release result of 2 is passed on only if the flush succeeded. With a failed flush, 2 falls
    // through to the next test and the result is 5; a release result of 1 leaves the flush result
    // standing.
    if (released == 2 && result == 1)
        result = 2;
    else if (released != 1)
        result = 5;
    // From here the order matters: the descriptor's group is read from the mode and the list links
    // from the record, and retireRecord wipes both.
    detachDescriptor(c);
    for (auto& slot : standardSlots)
        if (slot == c) slot = nullptr;
    unlinkOpen(c);
    retireRecord(c);
    return result;
}

int32_t fileClose(VHsys_channel* c) {
    if (!VHsys_ChannelIsCurrent(c)) return 5;
    // Openers that share a record each count once. After two opens of the standard output, the
    // first close only lowers the count to 1 and the second one finishes the channel.
    if (--c->openCount > 0) return 1;
    return finishFileChannel(c);
}

int32_t openTemporaryOrNamed(const char* name, int32_t disposition, VHsys_fileRecord** file) {
    int kept = VHsys_TemporaryFileDescriptor(name);
    // The other negative results mean there is no kept descriptor, and the file is opened by its
    // name at the end.
    if (kept == -2) return 2;  // a temporary file's name that now names something else
    if (kept >= 0) {
        // A fresh open of the very file that was created, whatever the name
        // refers to by now.
        char path[64];
        // Opening this path gives a new open file with its own position, so the kept descriptor's
        // position is not disturbed.
        std::snprintf(path, sizeof path, "/proc/self/fd/%d", kept);
        // Written from its start: the file this run made is most often
        // still empty, and is then not truncated.
        int32_t result = disposition == VHsys_dispositionWrite || disposition == 2
                             ? VHsys_OpenFileEmptied(path, file)
                             : VHsys_OpenFile(path, disposition, file);
        // Only result 2 goes on to try the name itself; success and other failures are final.
        if (result != 2) return result;
    }
    return VHsys_OpenFile(name, disposition, file);
}

// Steps 5 to 7 of the open: a file by its name.
int32_t openFileChannel(char* name, int32_t kind, int32_t mode, VHsys_channel** out) {
    // Starts at 0, so a name about which nothing is reported passes as no directory and the open
    // itself decides. This function takes over the name: it is freed on failure or ends up in the
    // record.
    uint32_t info = 0;
    VHsys_GetFileInformation(name, &info);
    if (info & VHsys_fileDirectory) {
        std::free(name);
        return 2;
    }
    VHsys_fileRecord* file = nullptr;
    int32_t result = openTemporaryOrNamed(name, VHsys_ModeDisposition(mode), &file);
    if (result != 1) {
        std::free(name);
        // The caller sees only 2 or 5, whatever other failure code the open gave.
        return result == 2 ? 2 : 5;
    }
    VHsys_channel* c = newRecord();
    if (c == nullptr) {
        VHsys_ReleaseFile(file);
        std::free(name);
        return 5;
    }
    c->name = name;
    c->nameLength = std::strlen(name);
    c->kind = kind;
    // The name already belongs to the record here, so retireRecord frees it; freeing it separately
    // would do so twice.
    if (!attachDescriptor(c, file, mode)) {
        VHsys_ReleaseFile(file);
        retireRecord(c);
        return 5;
    }
    // Set after the descriptor is in place, so the record becomes current only once it can be
    // used.
    c->runStamp = runStamp;
    c->openCount = 1;
    linkOpen(c);
    *out = c;
    return 1;
}

// ---------------------------------------------------------------------------
// Standard channels
// ---------------------------------------------------------------------------

int slotIndex(int32_t kind) { return kind == -7 ? 0 : kind == -6 ? 1 : 2; }

int32_t openStandard(int32_t kind, int32_t mode, VHsys_channel** out) {
    VHsys_channel*& slot = standardSlots[slotIndex(kind)];
    // A standard channel that is already open is reused: it keeps its record and file, and only
    // the group and operations change. Earlier holders of the record therefore see the new mode as
    // well.
    if (slot != nullptr && VHsys_ChannelIsCurrent(slot)) {
        VHsys_channel* c = slot;
        Group group = groupOf(c);
        // The buffer is freed together with the old descriptor, so collected output must leave
        // before that.
        if (!isReading(c) && (group == textBuffered || group == binaryBuffered)) c->flush(c);
        VHsys_fileRecord* file = fileOf(c);
        uint8_t claimed = c->mode & VHsys_chanClaimed;
        detachDescriptor(c);
        if (!attachDescriptor(c, file, mode)) return 5;
        // Standard input counts as reading whatever mode was asked for.
        if (kind == -5) c->mode |= VHsys_chanRead;
        c->mode |= claimed;
        c->openCount++;
        *out = c;
        return 1;
    }
    FILE* stream = kind == -7 ? stderr : kind == -6 ? stdout : stdin;
    // Text that the C library still holds goes out first, so it comes before anything written
    // through the channel.
    if (kind != -5) std::fflush(stream);
    VHsys_fileRecord* file = nullptr;
    if (VHsys_WrapStream(stream, kind != -5, &file) != 1) return 5;
    VHsys_channel* c = newRecord();
    const char* name = kind == -7 ? "stderr" : kind == -6 ? "stdout" : "stdin";
    char* nameCopy = static_cast<char*>(std::malloc(std::strlen(name) + 1));
    if (c == nullptr || nameCopy == nullptr) {
        std::free(nameCopy);
        // The name has not been stored in the record yet, so retiring the record and freeing the
        // copy do not overlap.
        if (c) retireRecord(c);
        VHsys_ReleaseFile(file);
        return 5;
    }
    std::strcpy(nameCopy, name);
    c->name = nameCopy;
    c->nameLength = std::strlen(name);
    c->kind = kind;
    if (!attachDescriptor(c, file, mode)) {
        VHsys_ReleaseFile(file);
        retireRecord(c);
        return 5;
    }
    if (kind == -5) c->mode |= VHsys_chanRead;
    c->runStamp = runStamp;
    c->openCount = 1;
    linkOpen(c);
    slot = c;
    *out = c;
    return 1;
}

// ---------------------------------------------------------------------------
// The in-memory channel
// ---------------------------------------------------------------------------

void freeMemoryChannel(VHsys_channel* c) {
    // Frees the blocks, the descriptor and the record whatever the open count says. There is no
    // unlinkOpen, since this channel is not on openList.
    auto* d = static_cast<MemoryDescriptor*>(c->descriptor);
    if (d != nullptr) {
        for (MemoryBlock* b = d->first; b != nullptr;) {
            // The link is read before its block is freed.
            MemoryBlock* next = b->next;
            std::free(b);
            b = next;
        }
        std::free(d);
    }
    if (memoryChannel == c) memoryChannel = nullptr;
    retireRecord(c);
}

int32_t memoryEndOfInput(VHsys_channel* c) {
    if (!VHsys_ChannelIsCurrent(c)) return 5;
    auto* d = static_cast<MemoryDescriptor*>(c->descriptor);
    MemoryBlock* b = d->current;
    // A used-up block is not the end if another follows: memoryWrite adds a block only when it has
    // at least one byte to put there.
    bool atEnd = b == nullptr || (d->readOffset >= b->used && b->next == nullptr);
    return atEnd ? 1 : 2;
}

int32_t memoryClose(VHsys_channel* c) {
    if (!VHsys_ChannelIsCurrent(c)) return 5;
    if (--c->openCount > 0) return 1;
    // Keeps an extra close from driving the count below 0, which would upset the test in
    // openMemory for the first reader.
    c->openCount = 0;
    // The compiler's close keeps the image for the run time; the run time's
    // close, after the driver released it, frees it.
    if (c->mode & VHsys_chanReleased) freeMemoryChannel(c);
    return 1;
}

int32_t memoryRead(VHsys_channel* c, size_t maxLength, char* buffer, size_t* outLength) {
    if (outLength) *outLength = 0;
    if (!VHsys_ChannelIsCurrent(c) || buffer == nullptr || outLength == nullptr || !isReading(c))
        return 5;
    auto* d = static_cast<MemoryDescriptor*>(c->descriptor);
    size_t out = 0;
    while (out < maxLength) {
        MemoryBlock* b = d->current;
        if (b == nullptr) break;
        if (d->readOffset >= b->used) {
            // Stays on the last block instead of moving to null, so current remains usable for a
            // later read or append.
            if (b->next == nullptr) break;
            d->current = b->next;
            d->readOffset = 0;
            continue;
        }
        size_t n = b->used - d->readOffset;
        if (n > maxLength - out) n = maxLength - out;
        std::memcpy(buffer + out, b->data + d->readOffset, n);
        d->readOffset += n;
        out += n;
    }
    *outLength = out;
    // With 5 bytes left and 8 asked for, the length is 5 and the result 2; a completely filled
    // request gives 1, even if it took the last byte.
    return out < maxLength ? 2 : 1;
}

int32_t memoryWrite(VHsys_channel* c, size_t length, const char* data) {
    if (!VHsys_ChannelIsCurrent(c) || isReading(c) || (length > 0 && data == nullptr)) return 5;
    auto* d = static_cast<MemoryDescriptor*>(c->descriptor);
    // Guards the sum of all bytes against wrapping around; nothing has been stored yet when this
    // refuses.
    if (length > SIZE_MAX - d->total) return 5;
    while (length > 0) {
        MemoryBlock* b = d->current;
        if (b == nullptr || b->used == VHsys_memoryBlockData) {
            auto* fresh = static_cast<MemoryBlock*>(std::malloc(sizeof(MemoryBlock)));
            // Pieces copied before the failure stay in the chain and are already counted in total.
            if (fresh == nullptr) return 5;
            fresh->next = nullptr;
            fresh->used = 0;
            if (b == nullptr)
                d->first = fresh;
            else
                b->next = fresh;
            d->current = b = fresh;
        }
        // If the block has 3 bytes free and 5 are to be written, 3 go here and the next pass makes
        // a new block for the other 2.
        size_t n = VHsys_memoryBlockData - b->used;
        if (n > length) n = length;
        std::memcpy(b->data + b->used, data, n);
        b->used += n;
        d->total += n;
        data += n;
        length -= n;
    }
    return 1;
}

int32_t memoryFlush(VHsys_channel* c) { return VHsys_ChannelIsCurrent(c) ? 1 : 5; }

int32_t memoryStatus(VHsys_channel* c) { return VHsys_ChannelIsCurrent(c) ? 1 : 5; }

int32_t openMemory(char* name, int32_t mode, VHsys_channel** out) {
    // Gives the place within the run of three: 0 reads, 1 writes and 2 is refused. Modes 2 and 5
    // both give 1, as the buffering group has no meaning for memory.
    int32_t access = (mode - 1) % 3;
    if (access == 2) {
        std::free(name);
        return 5;
    }
    VHsys_channel* c = memoryChannel;
    if (access == 0) {
        std::free(name);
        // Reading needs an image that was written before; a channel that exists but holds nothing
        // is refused too.
        if (c == nullptr || static_cast<MemoryDescriptor*>(c->descriptor)->total == 0) return 5;
        // Only the first reader goes back to the start. A further open while the count is above 0
        // shares the position already reached.
        if (++c->openCount == 1) {
            auto* d = static_cast<MemoryDescriptor*>(c->descriptor);
            d->current = d->first;
            d->readOffset = 0;
        }
        c->mode |= VHsys_chanRead;
        *out = c;
        return 1;
    }
    if (c != nullptr) {
        std::free(name);
        auto* d = static_cast<MemoryDescriptor*>(c->descriptor);
        // Writing can be resumed only while the channel is still open and holds data. Once its
        // users have closed it, the image can be read but not extended.
        if (d->total == 0 || c->openCount == 0) return 5;
        c->openCount++;
        c->mode &= static_cast<uint8_t>(~VHsys_chanRead);
        // Writes append at the current block, so it must be the last one. The total above 0
        // guarantees that there is a first block to start from.
        for (d->current = d->first; d->current->next != nullptr;) d->current = d->current->next;
        *out = c;
        return 1;
    }
    c = newRecord();
    // Zeroed memory is the empty state: total 0 and no blocks. memoryWrite makes the first block
    // when data arrives.
    auto* d = static_cast<MemoryDescriptor*>(std::calloc(1, sizeof(MemoryDescriptor)));
    if (c == nullptr || d == nullptr) {
        std::free(d);
        if (c) retireRecord(c);
        std::free(name);
        return 5;
    }
    c->name = name;
    c->nameLength = std::strlen(name);
    c->kind = VHsys_kindInMemory;
    c->mode = VHsys_chanInMemory;
    c->descriptor = d;
    c->endOfInput = memoryEndOfInput;
    c->close = memoryClose;
    c->read = memoryRead;
    c->write = memoryWrite;
    c->flush = memoryFlush;
    c->status = memoryStatus;
    c->runStamp = runStamp;
    c->openCount = 1;
    memoryChannel = c;
    *out = c;
    return 1;
}

// ---------------------------------------------------------------------------
// The compressing channel
// ---------------------------------------------------------------------------

CompressingState* stateOf(VHsys_channel* c) {
    return reinterpret_cast<CompressingState*>(c->codec);
}

int32_t writeUnits(VHsys_channel* c, CompressingState* s) {
    if (s->unitHeld == 0) return 1;
    size_t n = s->unitHeld;
    // Reset before the write, so that encoded bytes are not sent again if it fails.
    s->unitHeld = 0;
    return rawWrite(c, n, reinterpret_cast<const char*>(s->units)) == 1 ? 1 : 5;
}

int32_t compressingWrite(VHsys_channel* c, size_t length, const char* data) {
    if (!VHsys_ChannelIsCurrent(c) || (length > 0 && data == nullptr)) return 5;
    CompressingState* s = stateOf(c);
    if (s->reading) return 5;
    const auto* in = reinterpret_cast<const uint8_t*>(data);
    // Each pass encodes as much as goes into the rest of the unit buffer. Input left over is taken
    // to mean that the buffer needs emptying before encoding goes on.
    while (length > 0) {
        size_t consumed = 0, produced = 0;
        if (VHsys_Encode(&s->codec, in, length, &consumed, s->units + s->unitHeld,
                         sizeof s->units - s->unitHeld, &produced) != 1)
            return 5;
        s->unitHeld += produced;
        in += consumed;
        length -= consumed;
        if (length > 0 && writeUnits(c, s) != 1) return 5;
    }
    // A full buffer is emptied now, so the next call starts with room for output.
    if (s->unitHeld == sizeof s->units && writeUnits(c, s) != 1) return 5;
    return 1;
}

// Refills the unit buffer from the file; false on a read error.
bool refillUnits(VHsys_channel* c, CompressingState* s) {
    size_t n = 0;
    auto* file = static_cast<VHsys_fileRecord*>(c->descriptor);
    // Overwrites the whole buffer, so callers make sure that every unit in it has been consumed.
    if (VHsys_ReadFile(file, sizeof s->units, s->units, &n) != 1) return false;
    s->unitStart = 0;
    s->unitHeld = n;
    if (n == 0) s->fileAtEnd = true;
    return true;
}

int32_t compressingRead(VHsys_channel* c, size_t maxLength, char* buffer, size_t* outLength) {
    if (outLength) *outLength = 0;
    if (!VHsys_ChannelIsCurrent(c) || buffer == nullptr || outLength == nullptr) return 5;
    CompressingState* s = stateOf(c);
    if (!s->reading) return 5;
    auto* out = reinterpret_cast<uint8_t*>(buffer);
    size_t done = 0;
    while (done < maxLength) {
        // Both conditions are needed: with the units used up, the decoder may still hold output
        // that did not fit in an earlier request. It is then called again with 0 input bytes to
        // hand over the rest.
        if (s->unitStart == s->unitHeld && VHsys_DecoderDrained(&s->codec)) {
            if (s->fileAtEnd) break;
            if (!refillUnits(c, s)) {
                *outLength = done;
                return 5;
            }
            continue;
        }
        size_t consumed = 0, produced = 0;
        if (VHsys_Decode(&s->codec, s->units + s->unitStart, s->unitHeld - s->unitStart, &consumed,
                         out + done, maxLength - done, &produced) != 1) {
            *outLength = done;
            return 5;
        }
        s->unitStart += consumed;
        done += produced;
    }
    *outLength = done;
    return done < maxLength ? 2 : 1;
}

int32_t compressingEndOfInput(VHsys_channel* c) {
    if (!VHsys_ChannelIsCurrent(c)) return 5;
    CompressingState* s = stateOf(c);
    if (!s->reading) return 2;
    // Looks ahead into the file, so the end is recognised without a read that comes back empty.
    // The units fetched here stay in the buffer for the next read.
    if (s->unitStart == s->unitHeld && VHsys_DecoderDrained(&s->codec) && !s->fileAtEnd &&
        !refillUnits(c, s))
        return 5;
    bool atEnd = s->fileAtEnd && s->unitStart == s->unitHeld && VHsys_DecoderDrained(&s->codec);
    if (atEnd) c->mode |= VHsys_chanAtEnd;
    return atEnd ? 1 : 2;
}

int32_t compressingStatus(VHsys_channel* c) {
    if (!VHsys_ChannelIsCurrent(c)) return 5;
    return VHsys_FileErrorKind(static_cast<VHsys_fileRecord*>(c->descriptor));
}

int32_t compressingClose(VHsys_channel* c) {
    if (!VHsys_ChannelIsCurrent(c)) return 5;
    // Earlier closes only lower the count; the encoder may be finished once, by the last user.
    if (c->openCount > 1) {
        c->openCount--;
        return 1;
    }
    CompressingState* s = stateOf(c);
    int32_t result = 1;
    if (s->reading) {
        VHsys_ReleaseDecoder(&s->codec);
    } else {
        // Makes sure at least 2 bytes of the buffer are free before the encoder puts its last
        // output there.
        if (sizeof s->units - s->unitHeld < 2 && writeUnits(c, s) != 1) result = 5;
        size_t produced = 0;
        if (VHsys_FinishEncoder(&s->codec, s->units + s->unitHeld, &produced,
                                sizeof s->units - s->unitHeld) != 1)
            result = 5;
        s->unitHeld += produced;
        // The tail must be written before the state holding the buffer is freed and before
        // finishFileChannel releases the file.
        if (writeUnits(c, s) != 1) result = 5;
    }
    std::free(s);
    c->codec = nullptr;
    c->openCount = 0;
    int32_t closed = finishFileChannel(c);
    // A failure in finishing the codec outweighs the result of closing the file; the file is
    // closed in either case.
    return result == 1 ? closed : result;
}

int32_t openCompressing(char* name, int32_t mode, VHsys_channel** out) {
    // There is one compressing channel at a time. A second open gets the same record with a higher
    // count, and its name and mode are not looked at.
    for (VHsys_channel* c = openList; c != nullptr; c = c->next)
        if (c->kind == VHsys_kindCompressing) {
            std::free(name);
            c->openCount++;
            *out = c;
            return 1;
        }
    bool reading = mode == 1 || mode == 4;
    // The codec handles raw bytes and brings its own buffer, so the file is opened in the binary
    // unbuffered modes. Mode 4 becomes 7 and mode 5 becomes 8.
    int32_t fileMode = reading ? 7 : (mode == 2 || mode == 5) ? 8 : 9;
    VHsys_channel* c = nullptr;
    int32_t result = openFileChannel(name, VHsys_kindFile, fileMode, &c);
    if (result != 1) return result;
    auto* s = static_cast<CompressingState*>(std::calloc(1, sizeof(CompressingState)));
    bool started = s != nullptr && (reading ? VHsys_StartDecoder(&s->codec, VHsys_codecLimit)
                                            : VHsys_StartEncoder(&s->codec, VHsys_codecLimit)) == 1;
    if (!started) {
        std::free(s);
        // The record is still a plain file channel here, because the compressing operations are
        // installed only after the codec has started. This close is therefore fileClose, which
        // also frees the name.
        c->close(c);
        return 5;
    }
    s->reading = reading;
    // The field is typed as a codec but receives the whole state; stateOf is the counterpart.
    c->codec = reinterpret_cast<VHsys_codec*>(s);
    c->kind = VHsys_kindCompressing;
    c->close = compressingClose;
    c->read = compressingRead;
    c->write = compressingWrite;
    c->endOfInput = compressingEndOfInput;
    c->status = compressingStatus;
    *out = c;
    return 1;
}

}  // namespace

// ---------------------------------------------------------------------------
// Interface
// ---------------------------------------------------------------------------

void VHsys_SetRunStamp(uint32_t stamp) { runStamp = stamp; }

uint32_t VHsys_CurrentRunStamp() { return runStamp; }

// A record opened under stamp 3 is refused as soon as the stamp is 4. Retired records carry 0, and
// the test for a non-zero run stamp keeps them from matching when no run is set.
bool VHsys_ChannelIsCurrent(const VHsys_channel* channel) {
    return channel != nullptr && runStamp != 0 && channel->runStamp == runStamp;
}

void VHsys_InitChannels() {
    // The links are dropped without flushing, closing or freeing the channels behind them.
    openList = nullptr;
    memoryChannel = nullptr;
    for (auto& slot : standardSlots) slot = nullptr;
}

int32_t VHsys_OpenChannel(char* name, int32_t kind, int32_t mode, VHsys_channel** out) {
    // The name must come from malloc, since this function takes it over in every case and frees it
    // even when it refuses the call.
    if (out == nullptr || name == nullptr || mode < 1 || mode > 12 || runStamp == 0) {
        std::free(name);
        return 5;
    }
    switch (kind) {
    case VHsys_kindCompressing: return openCompressing(name, mode, out);
    case VHsys_kindInMemory: return openMemory(name, mode, out);
    case VHsys_kindStandardError:
    case VHsys_kindStandardOutput: std::free(name); return openStandard(kind, mode, out);
    case VHsys_kindStandardInput: {
        std::free(name);
        VHsys_channel* c = standardSlots[2];
        // Claimed input belongs to whoever claimed it; further opens get 2 until the record is
        // closed.
        if (c != nullptr && VHsys_ChannelIsCurrent(c) && (c->mode & VHsys_chanClaimed)) return 2;
        return openStandard(kind, mode, out);
    }
    case VHsys_kindSubmitPath:
    case VHsys_kindIncludePath: {
        char* found = nullptr;
        int32_t result = VHsys_FindOnPath(name, kind, &found);
        std::free(name);
        if (result != 1) return result == 2 ? 2 : 5;
        // The path that was found takes the place of the given name, and openFileChannel now owns
        // it.
        return openFileChannel(found, kind, mode, out);
    }
    case -4:
    case VHsys_kindFile:
    case 2:
    case 3:
    case 4: return openFileChannel(name, kind, mode, out);
    default: std::free(name); return 5;
    }
}

int32_t VHsys_OpenChannelByName(const char* name, int32_t kind, int32_t mode, VHsys_channel** out) {
    if (name == nullptr) return 5;
    size_t length = std::strlen(name);
    // VHsys_OpenChannel frees or keeps the name it gets, so a caller's constant string has to be
    // copied first.
    char* copy = static_cast<char*>(std::malloc(length + 1));
    if (copy == nullptr) return 5;
    std::memcpy(copy, name, length + 1);
    return VHsys_OpenChannel(copy, kind, mode, out);
}

int32_t VHsys_FlushAllChannels() {
    for (VHsys_channel* c = openList; c != nullptr; c = c->next) {
        // Unlike the channel operations, which return 5, this function and the closing ones below
        // report failure as 0. The walk stops at the first failure, and channels further along are
        // not flushed.
        if (!VHsys_ChannelIsCurrent(c)) return 0;
        if (isReading(c) || (c->mode & VHsys_chanInMemory)) continue;
        if (c->flush(c) != 1) return 0;
    }
    return 1;
}

int32_t VHsys_CloseAllChannels() {
    while (openList != nullptr) {
        // The head is taken each time, because closing a channel unlinks it and its next pointer
        // is reused for the spare list.
        VHsys_channel* c = openList;
        // The close operation of a record that is not current refuses without unlinking it, so
        // going on would loop forever on the same head.
        if (!VHsys_ChannelIsCurrent(c)) return 0;
        c->openCount = 1;  // every user is gone: the close must finish it
        if (c->close(c) != 1) return 0;
    }
    return 1;
}

int32_t VHsys_CloseStandardChannel(int32_t slot) {
    if (slot != -7 && slot != -6 && slot != -5) return 0;
    VHsys_channel*& record = standardSlots[slotIndex(slot)];
    // A channel that was never opened, or is already closed, counts as closed successfully.
    if (record == nullptr) return 1;
    VHsys_channel* c = record;
    record = nullptr;
    if (!VHsys_ChannelIsCurrent(c)) return 1;
    // Drops the other users, so that this close finishes the channel instead of lowering the
    // count.
    c->openCount = 1;
    return c->close(c) == 1 ? 1 : 0;
}

int32_t VHsys_CloseInMemoryChannels() {
    if (memoryChannel == nullptr) return 1;
    VHsys_channel* c = memoryChannel;
    if (!VHsys_ChannelIsCurrent(c)) {
        memoryChannel = nullptr;
        return 0;
    }
    // Frees the image even if it is still open or was not released, unlike memoryClose.
    freeMemoryChannel(c);
    return 1;
}

int32_t VHsys_CloseChannelsAtShutdown() {
    // The standard channels are on openList as well; closing them by slot first leaves only the
    // others for VHsys_CloseAllChannels. The first failure ends the shutdown, and the later steps
    // do not run.
    for (int32_t slot : {-5, -6, -7})
        if (VHsys_CloseStandardChannel(slot) != 1) return 0;
    if (VHsys_CloseAllChannels() != 1) return 0;
    return VHsys_CloseInMemoryChannels();
}

int32_t VHsys_ReleaseInMemoryChannel(const char*, int32_t kind) {
    if (kind == 6) {
        if (memoryChannel == nullptr || !VHsys_ChannelIsCurrent(memoryChannel)) return 0;
        // Frees nothing itself: the mark makes memoryClose free the image when the last user
        // closes it.
        memoryChannel->mode |= VHsys_chanReleased;
        return 1;
    }
    // For these kinds there is nothing to release, so the call succeeds without doing anything.
    if ((kind >= -7 && kind <= -1) || (kind >= 2 && kind <= 5)) return 1;
    return 0;
}

int32_t VHsys_ClaimStandardInput() {
    VHsys_channel* c = standardSlots[2];
    // Claiming works once, and only on an open channel. The mark lives in the record, so it
    // disappears when the channel is closed.
    if (c == nullptr || !VHsys_ChannelIsCurrent(c) || (c->mode & VHsys_chanClaimed)) return 0;
    c->mode |= VHsys_chanClaimed;
    return 1;
}

bool VHsys_ChannelIsClaimed(const VHsys_channel* channel) {
    return VHsys_ChannelIsCurrent(channel) && (channel->mode & VHsys_chanClaimed) != 0;
}
