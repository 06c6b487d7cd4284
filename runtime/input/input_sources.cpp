// Input sources: records, buffers, reading, compaction and growth.
#include "runtime/input/input_sources.h"

#include <climits>
#include <cstring>

#include "external_functions.h"
#include "runtime/input/scanning.h"
#include "runtime/streams/output_sets.h"
#include "runtime/streams/streams.h"
#include "system/arena.h"
#include "system/channels.h"
#include "system/errors.h"
#include "system/messages.h"
#include "system/support.h"
#include "vm/run_errors.h"
#include "vm/stacks.h"

// Supplies input text to scans from file lists, external records, stream buffers, strings, or
// bytes appended by a caller, through one record type whose read and close function pointers
// differ by origin. A read appends bytes after fill and raises unread, while readers linked from
// VHio_currentScan hold raw addresses into the same buffer. Whatever shifts or reallocates that
// buffer therefore has to correct the marks, segments, capture slots and pending text of those
// readers, and gives the source a new epoch. Released records and buffers of one chunk are kept in
// process-wide pools and reused until VHio_TermInputSources frees them.
VHio_inputSource* VHio_mainInput = nullptr;
VHio_inputSource* VHio_processInput = nullptr;

namespace {

// Released records, chained through poolLink; VHio_NewInputSource takes from the head before it
// allocates.
VHio_inputSource* sourcePool = nullptr;
// Never reset, so that an epoch names one buffer content for the whole
// process, across runs and pooled source records.
uint64_t lastEpoch = 0;
std::vector<char*> spareChunks;  // owned buffers of exactly one chunk

[[noreturn]] void internalError(int line) { VHvm_InternalError(VHio_moduleInput, line); }

char* newChunk() {
    if (!spareChunks.empty()) {
        char* chunk = spareChunks.back();
        spareChunks.pop_back();
        return chunk;
    }
    return static_cast<char*>(VHmpa_Allocate(VHio_sourceChunkBytes));
}

// Relies on the record being freshly zeroed: fill and unread are not set here and must already be
// 0.
void giveOwnedBuffer(VHio_inputSource* source) {
    source->bufferStart = newChunk();
    source->capacity = VHio_sourceChunkBytes;
    source->ownedBuffer = 1;
    source->readPosition = source->bufferStart;
}

void releaseBuffer(VHio_inputSource* source) {
    // Text read in place is not owned by the source record, so it is left for the text value to
    // give back when the source closes.
    if (!source->ownedBuffer || source->bufferStart == nullptr) return;
    // Capacity alone tells the two cases apart. Growth at least doubles a chunk, so a grown buffer
    // cannot be mistaken for one and end up in the spare list.
    if (source->capacity == VHio_sourceChunkBytes)
        spareChunks.push_back(source->bufferStart);
    else
        VHmpa_Free(source->bufferStart);
    source->bufferStart = nullptr;
    source->ownedBuffer = 0;
}

// Addresses into a buffer are moved with integer arithmetic, because the
// old buffer may already have been given back.
char* movedBy(char* p, intptr_t delta) {
    return reinterpret_cast<char*>(reinterpret_cast<uintptr_t>(p) + static_cast<uintptr_t>(delta));
}

// A position moved back by a compaction's shift; a stale position below the
// kept bytes lands on the buffer start.
char* shiftedBack(char* p, char* bufferStart, size_t shift) {
    if (p == nullptr) return p;
    uintptr_t value = reinterpret_cast<uintptr_t>(p);
    uintptr_t start = reinterpret_cast<uintptr_t>(bufferStart);
    if (value < start + shift) return bufferStart;
    return reinterpret_cast<char*>(value - shift);
}

bool inBuffer(const VHio_inputSource* source, const char* p) {
    // The end is inclusive, because a position may stand just past the last byte read.
    return p != nullptr && p >= source->bufferStart && p <= source->bufferStart + source->fill;
}

// scanReaders must equal the number of linked readers on this source; if it is too low, the walk
// stops early and the readers further out keep old addresses. The link is followed after the
// visit, so a visit must leave its reader in the chain.
template <class Visit>
void forEachReader(VHio_inputSource* source, Visit visit) {
    // Every scan input of the chain that reads this source: a reader further
    // out that was reached through a reader of another source still holds
    // positions into this buffer. The walk ends once every reader of the
    // source has been met.
    uint32_t left = source->scanReaders;
    for (VHio_scanInput* r = VHio_currentScan; r != nullptr && left != 0; r = r->link)
        if (r->source == source) {
            --left;
            visit(r);
        }
}

// The slots of a reader that point into the buffer.
uint32_t unsavedSlotMask(const VHio_scanInput* r) {
    if (r->match == nullptr) return 0;
    uint32_t mask = 0;
    for (uint32_t i = 0; i < 32; ++i) {
        if (!(r->setSlotMask & (1u << i))) continue;
        // Bit i of the mask stands for slot firstSlot + i: with firstSlot 4, bit 2 is slot 6. Bits
        // that fall past slotCount are skipped.
        uint32_t n = r->firstSlot + i;
        if (n >= r->match->slotCount) continue;
        const VHio_captureSlot& slot = r->match->slots[n];
        // An owned slot has its text outside the buffer, so it neither holds bytes back in a
        // compaction nor needs moving.
        if (slot.set && !slot.owned) mask |= 1u << i;
    }
    return mask;
}

// Readers that share a match context must move its slots once only.
template <class Move>
void moveSlotsOnce(VHio_inputSource* source, Move move) {
    // Contexts already handled. A second pass over a shared context would add the shift twice and
    // leave its slots pointing at the wrong text.
    std::vector<VHio_matchContext*> done;
    forEachReader(source, [&](VHio_scanInput* r) {
        if (r->match == nullptr) return;
        for (VHio_matchContext* m : done)
            if (m == r->match) return;
        done.push_back(r->match);
        for (uint32_t n = 0; n < r->match->slotCount; ++n) {
            // All slots of the context are walked, not just the 32 that a reader's mask covers.
            // Slots of length 0 keep their old address, since there are no bytes to read through
            // it.
            VHio_captureSlot& slot = r->match->slots[n];
            if (slot.set && !slot.owned && slot.length != 0) move(slot);
        }
    });
}

// Corrects addresses after the bytes were copied to new storage at the same offsets, so one delta
// fits them all. The subtraction is unsigned and may wrap, and the addition in movedBy wraps back
// to the right address.
void rebase(VHio_inputSource* source, char* oldStart, char* newStart) {
    intptr_t delta = static_cast<intptr_t>(reinterpret_cast<uintptr_t>(newStart) -
                                           reinterpret_cast<uintptr_t>(oldStart));
    source->readPosition = movedBy(source->readPosition, delta);
    forEachReader(source, [&](VHio_scanInput* r) {
        if (r->pendingStart != nullptr) r->pendingStart = movedBy(r->pendingStart, delta);
        if (r->marks != nullptr) {
            // The i == 0 term takes in the first entry even when markCount is 0, because
            // compaction also consults marks[0] for a reader that has unsaved slots and no marks.
            for (uint32_t i = 0; i < r->markCount || i == 0; ++i)
                if (r->marks[i].position != nullptr)
                    r->marks[i].position = movedBy(r->marks[i].position, delta);
        }
        if (r->tracksSegments) {
            for (VHio_segment* s = r->firstSegment; s != nullptr; s = s->next) {
                s->first = movedBy(s->first, delta);
                s->last = movedBy(s->last, delta);
            }
            if (r->nextMarkupStart != nullptr)
                r->nextMarkupStart = movedBy(r->nextMarkupStart, delta);
            for (VHio_choicePoint* c = r->choicePoints; c != nullptr; c = c->next)
                if (c->nextMarkupStart != nullptr)
                    c->nextMarkupStart = movedBy(c->nextMarkupStart, delta);
        }
    });
    moveSlotsOnce(source, [&](VHio_captureSlot& slot) {
        slot.start = movedBy(const_cast<char*>(slot.start), delta);
    });
}

void checkedAdd(size_t a, size_t b, size_t* out) {
    // Tested by subtraction, since a + b could wrap to a small number and pass a test made
    // afterwards.
    if (a > SIZE_MAX - b)
        VHvm_RaiseInternalLimit("The input buffer would exceed the addressable size.");
    *out = a + b;
}

// Reads from the channel of a file list, opening the next file when the one
// open has ended.
void readFileList(VHio_inputSource* source);
void readStreamBuffer(VHio_inputSource* source);
void readTextValue(VHio_inputSource* source);
void readPresent(VHio_inputSource*) {}

void closeFileList(VHio_inputSource* source);
void readExternal(VHio_inputSource* source);
void closeExternal(VHio_inputSource* source);
void closeStreamBuffer(VHio_inputSource* source);
void closeString(VHio_inputSource* source);
void noClose(VHio_inputSource*) {}

[[noreturn]] void raiseOpenFailure(const char* name) {
    VHio_RaiseFileException(VHerr_fileOpenForInput, name);
}

[[noreturn]] void raiseReadFailure(const char* name) {
    VHio_RaiseFileException(VHerr_fileRead, name);
}

// Room for a read: compact, then make at least the read room free.
void prepareRead(VHio_inputSource* source, size_t room = VHio_sourceReadRoom) {
    // Compaction comes first because it lowers fill, and that can make growth unnecessary.
    if (source->fill > 0) VHio_CompactInputBuffer(source);
    if (source->fill + room > source->capacity) VHio_GrowInputBuffer(room, source);
}

void closeChannel(VHio_inputSource* source) {
    VHsys_channel* channel = source->channel;
    if (channel == nullptr) return;
    // Cleared before the close, so that a later close of this source finds no channel and does not
    // close the same one twice.
    source->channel = nullptr;
    int32_t answer = channel->close(channel);
    if (answer == 2) {
        // The error raised below leaves this function, so the source is first put in a state where
        // further reads raise and a later close does nothing. The file list stays attached, and
        // VHio_ReleaseInputSource deletes it.
        source->read = VHio_ReadClosedSource;
        source->close = noClose;
        VHvm_RaiseRunError(VHerr_cannotCloseFile, "", "");
    }
    if (answer != 1) VHsys_FatalSystemError("Close file");
}

// Opens the list's next file; false when no file is left.
bool openNextListedFile(VHio_inputSource* source) {
    // The previous file is closed even when the list is used up, so running out of entries also
    // closes the last file.
    closeChannel(source);
    if (source->entriesLeft == 0 || source->fileList == nullptr) return false;
    VHio_fileList* list = source->fileList;
    // entriesLeft counts down while the index counts up: with 3 entries, 3 left gives entry 0, 2
    // left gives entry 1 and 1 left gives entry 2.
    const VHio_fileEntry& entry = list->entries[list->entries.size() - source->entriesLeft];
    VHsys_channel* channel = nullptr;
    if (!VHio_OpenInputFile(entry.name.c_str(), entry.channelKind, &channel, list->binary,
                            list->unbuffered)) {
        source->read = VHio_ReadClosedSource;
        raiseOpenFailure(entry.name.c_str());
    }
    source->channel = channel;
    --source->entriesLeft;
    // For a file list this flag speaks of the file now open, not of the whole list.
    source->originExhausted = 0;
    return true;
}

void readFileList(VHio_inputSource* source) {
    // Set by the constructor as well as by a short read, so the first file and the later ones are
    // opened by the same path.
    if (source->originExhausted && !openNextListedFile(source)) {
        VHio_GiveEndMarks(source);
        return;
    }
    prepareRead(source, VHio_sourceFileReadRoom);
    // The request takes all free space, which may be more than the room prepareRead asked for; a
    // read is judged short against this figure.
    size_t room = source->capacity - source->fill;
    size_t got = 0;
    int32_t answer =
        source->channel->read(source->channel, room, source->bufferStart + source->fill, &got);
    if (answer != 1) {
        source->read = VHio_ReadClosedSource;
        raiseReadFailure(source->channel->name != nullptr ? source->channel->name : "");
    }
    source->fill += got;
    source->unread += got;
    // A read that comes back short has reached the end of this file (the
    // channels read until the request is filled or the file ends).
    if (got < room) source->originExhausted = 1;
    // got is 0 here, so the flag above has just been set and the nested call moves to the next
    // entry. Each level uses up one entry, which bounds the depth by the number of files.
    if (got == 0) readFileList(source);  // on to the next file, or the end marks
}

void readStreamBuffer(VHio_inputSource* source) {
    prepareRead(source);
    size_t room = source->capacity - source->fill;
    size_t got = 0;
    char* to = source->bufferStart + source->fill;
    // One read may gather several chunks, or stop inside one. With 10 bytes of room and chunks of
    // 6 and 8, it copies 6 and then 4, leaving cursorOffset at 4 in the second.
    while (got < room && source->cursorChunk != nullptr) {
        VHvm_chunk* chunk = source->cursorChunk;
        size_t available = chunk->used - source->cursorOffset;
        size_t n = available < room - got ? available : room - got;
        std::memcpy(to + got, chunk->data() + source->cursorOffset, n);
        got += n;
        source->cursorOffset += n;
        if (source->cursorOffset == chunk->used) {
            source->cursorChunk = chunk->next;
            source->cursorOffset = 0;
        }
    }
    source->fill += got;
    source->unread += got;
    // If the last chunk fills the room exactly, the end is not noticed yet; the next read copies
    // nothing and gives the end marks then.
    if (got < room) {
        source->originExhausted = 1;
        VHio_GiveEndMarks(source);
    }
}

void readTextValue(VHio_inputSource* source) {
    // No read room is reserved in advance, because the size of a piece is known only after
    // nextPiece; the buffer grows below if the piece does not fit.
    if (source->fill > 0) VHio_CompactInputBuffer(source);
    size_t room = source->capacity - source->fill;
    VHvm_textValue* value = &source->text->base;
    while (true) {
        if (value->atEnd) {
            source->originExhausted = 1;
            VHio_GiveEndMarks(source);
            return;
        }
        if (value->nextPiece(value) != 1) internalError(__LINE__);
        if (value->pieceLength != 0) {
            if (value->pieceLength > room) {
                VHio_GrowInputBuffer(value->pieceLength, source);
                // Growth may have compacted the buffer as well as enlarged it, so the room is
                // worked out again from both fields.
                room = source->capacity - source->fill;
            }
            std::memcpy(source->bufferStart + source->fill, value->piece, value->pieceLength);
            source->fill += value->pieceLength;
            source->unread += value->pieceLength;
            room -= value->pieceLength;
        }
        // Goes round once more, so that the end marks are given in the same call that delivered
        // the last piece.
        if (value->atEnd) continue;
        if (room == 0) return;
    }
}

// A read of the library's source; one that reads nothing ends the input. A
// read that threw to a catch closes the source and goes to the catch.
void readExternal(VHio_inputSource* source) {
    if (source->originExhausted) {
        VHio_GiveEndMarks(source);
        return;
    }
    prepareRead(source);
    size_t room = source->capacity - source->fill;
    // The external call takes its size as a 32-bit signed number, so larger room is offered in
    // part.
    if (room > INT32_MAX) room = INT32_MAX;
    int32_t got = 0;
    if (VHxf_ReadExternalSource(source->external, static_cast<int32_t>(room),
                                source->bufferStart + source->fill, &got) == 0) {
        // Set before unwinding, as control does not come back here and a later read has to raise
        // instead of calling the failed source again.
        source->read = VHio_ReadClosedSource;
        VHvm_SetUnwindPropagation(0);
        VHsys_Unwind();
    }
    if (got == 0) {
        source->originExhausted = 1;
        VHio_GiveEndMarks(source);
        return;
    }
    source->fill += static_cast<size_t>(got);
    source->unread += static_cast<size_t>(got);
}

void closeExternal(VHio_inputSource* source) {
    void* record = source->external;
    // Detached before it is terminated, so a second close does nothing even if the termination
    // unwinds.
    source->external = nullptr;
    if (record != nullptr && VHxf_TerminateExternalSource(record) == 0) {
        source->read = VHio_ReadClosedSource;
        VHvm_SetUnwindPropagation(0);
        VHsys_Unwind();
    }
}

void closeFileList(VHio_inputSource* source) {
    closeChannel(source);
    delete source->fileList;
    source->fileList = nullptr;
}

void closeStreamBuffer(VHio_inputSource* source) {
    if (source->streamBuffer != nullptr) VHvm_ReleaseBuffer(source->streamBuffer);
    source->streamBuffer = nullptr;
    source->cursorChunk = nullptr;
}

void closeString(VHio_inputSource* source) {
    if (source->text != nullptr) VHvm_ReleaseTextValue(source->text);
    source->text = nullptr;
}

}  // namespace

// The counter is raised before it is assigned, so a zeroed record's epoch of 0 does not match one
// handed out here.
void VHio_NoteBufferChange(VHio_inputSource* source) { source->epoch = ++lastEpoch; }

// Drops the pointers without releasing what they held, so any earlier sources must already have
// gone through VHio_TermInputSources.
void VHio_InitInputSources() {
    sourcePool = nullptr;
    VHio_mainInput = nullptr;
    VHio_processInput = nullptr;
}

void VHio_TermInputSources() {
    // When both names hold the same record they count as one reference; releasing through each
    // would drop it twice.
    if (VHio_processInput == VHio_mainInput) VHio_processInput = nullptr;
    VHio_ReleaseInputSource(&VHio_mainInput);
    VHio_ReleaseInputSource(&VHio_processInput);
    // Runs after the releases above, because those put their records and chunks into the very
    // pools emptied here.
    while (sourcePool != nullptr) {
        VHio_inputSource* next = sourcePool->poolLink;
        VHmpa_Free(sourcePool);
        sourcePool = next;
    }
    for (char* chunk : spareChunks) VHmpa_Free(chunk);
    spareChunks.clear();
}

VHio_inputSource* VHio_NewInputSource() {
    VHio_inputSource* source = sourcePool;
    if (source != nullptr)
        sourcePool = source->poolLink;
    else
        source = static_cast<VHio_inputSource*>(VHmpa_Allocate(sizeof(VHio_inputSource)));
    // Clears what a pooled record kept from its last use. The reference count, epoch and function
    // pointers have to be set after this.
    std::memset(static_cast<void*>(source), 0, sizeof *source);
    source->references = 1;
    VHio_NoteBufferChange(source);
    source->read = VHio_ReadClosedSource;
    source->close = noClose;
    return source;
}

VHio_inputSource* VHio_NewFedInputSource() {
    VHio_inputSource* source = VHio_NewInputSource();
    // The source is not marked attached and keeps the default read, which raises. Its text comes
    // in through VHio_AppendToSourceBuffer.
    source->kind = VHio_sourceFed;
    giveOwnedBuffer(source);
    return source;
}

VHio_inputSource* VHio_NewFileListInputSource(VHio_fileList* list) {
    // The source takes over the list and deletes it on close or release, so the caller must not
    // delete it or use it for another source.
    if (list == nullptr || list->entries.empty()) internalError(__LINE__);
    VHio_inputSource* source = VHio_NewInputSource();
    source->kind = VHio_sourceFileList;
    source->attached = 1;
    source->fileList = list;
    source->entriesLeft = static_cast<uint32_t>(list->entries.size());
    source->originExhausted = 1;  // the first read opens the first file
    source->read = readFileList;
    source->close = closeFileList;
    giveOwnedBuffer(source);
    return source;
}

void VHio_OpenFirstListedFile(VHio_inputSource* source) {
    // Does nothing if a file is already open. It must be called before the list has been read out,
    // as finding no file left counts as an internal error.
    if (source->kind != VHio_sourceFileList || source->channel != nullptr ||
        !source->originExhausted)
        return;
    if (!openNextListedFile(source)) internalError(__LINE__);
}

VHio_inputSource* VHio_NewExternalInputSource(void* record) {
    if (record == nullptr) internalError(__LINE__);
    VHio_inputSource* source = VHio_NewInputSource();
    source->kind = VHio_sourceExternal;
    // Being attached makes the release call close, which is where the external record is
    // terminated.
    source->attached = 1;
    source->external = record;
    source->read = readExternal;
    source->close = closeExternal;
    giveOwnedBuffer(source);
    return source;
}

VHio_inputSource* VHio_NewStreamBufferInputSource(VHvm_buffer* buffer) {
    VHio_inputSource* source = VHio_NewInputSource();
    source->kind = VHio_sourceStreamBuffer;
    source->attached = 1;
    source->streamBuffer = buffer;
    // The added reference keeps the chunks alive while they are read. A null buffer is allowed:
    // the cursor stays null, and the first read copies nothing and gives the end marks.
    if (buffer != nullptr) {
        VHvm_AddBufferReference(buffer);
        source->cursorChunk = buffer->first;
    }
    source->read = readStreamBuffer;
    source->close = closeStreamBuffer;
    giveOwnedBuffer(source);
    return source;
}

VHio_inputSource* VHio_NewTextInputSource(const char* text, size_t length) {
    VHio_inputSource* source = VHio_NewInputSource();
    source->kind = VHio_sourcePlainString;
    source->attached = 1;
    // The whole text is present from the start, so fill, unread and capacity all equal its length
    // and a read has nothing to add.
    source->originExhausted = 1;
    source->read = readPresent;
    source->close = closeString;
    // The text is used in place and ownedBuffer stays 0. The caller must keep it alive as long as
    // the source, unless a text value is attached as VHio_NewStringInputSource does.
    source->bufferStart = const_cast<char*>(text);
    source->readPosition = source->bufferStart;
    source->fill = length;
    source->unread = length;
    source->capacity = length;
    return source;
}

VHio_inputSource* VHio_NewStringInputSource() {
    if (VHvm_strings->top == 0) internalError(__LINE__);
    // The entry is read but stays on the stack; popping it is left to the caller.
    VHvm_stringEntry& entry = VHvm_TopString();
    uint32_t length = entry.type & VHvm_typeLengthMask;
    if ((entry.type & VHvm_typeKindMask) == VHvm_typeBuffer) {
        auto* buffer = static_cast<VHvm_buffer*>(entry.data);
        VHio_inputSource* source = VHio_NewInputSource();
        source->kind = VHio_sourceBufferString;
        source->attached = 1;
        source->text = VHvm_MakeBufferTextValue(buffer, length);
        // Rewound before the first read, because readTextValue tests atEnd before it asks for a
        // piece.
        source->text->base.rewind(&source->text->base);
        source->read = readTextValue;
        source->close = closeString;
        giveOwnedBuffer(source);
        return source;
    }
    // A plain text is read in place. The source keeps a text value of its
    // own over it: the stack's owned text passes to it, an unowned one
    // (program data, or a text another record owns) is copied so that the
    // source never reads storage released under it.
    const char* text = static_cast<const char*>(entry.data);
    VHvm_runTextValue* value;
    if (entry.type & VHvm_typeOwned) {
        value = VHvm_MakeTextValue(1, text, length);
        // Without this, both the stack entry and the text value would own the same storage and it
        // would be freed twice.
        entry.type &= ~VHvm_typeOwned;  // the pop no longer frees it
    } else {
        // The extra byte keeps the request above zero for an empty text; it is not counted in the
        // length.
        char* copy = static_cast<char*>(VHmpa_Allocate(length + 1));
        if (length != 0) std::memcpy(copy, text, length);
        value = VHvm_MakeTextValue(1, copy, length);
        text = copy;
    }
    VHio_inputSource* source =
        VHio_NewTextInputSource(static_cast<const char*>(value->data), length);
    // From here closing the source releases the value, and with it the text that bufferStart
    // points to.
    source->text = value;
    (void)text;
    return source;
}

void VHio_ReleaseInputSource(VHio_inputSource** holder) {
    VHio_inputSource* source = *holder;
    if (source == nullptr) return;
    *holder = nullptr;
    if (--source->references > 0) return;
    // The buffer goes first, while ownedBuffer still tells whether it belongs to the source; text
    // read in place is given back by the close that follows.
    releaseBuffer(source);
    if (source->attached) source->close(source);
    // Normally the close has already cleared this. It is still set when a failed channel close
    // replaced the close function with one that does nothing.
    delete source->fileList;
    source->fileList = nullptr;
    if (source->text != nullptr) VHvm_ReleaseTextValue(source->text);
    source->text = nullptr;
    source->poolLink = sourcePool;
    sourcePool = source;
}

void VHio_ReadClosedSource(VHio_inputSource*) {
    VHvm_RaiseRunError(VHerr_closedInputSource, "", "");
}

bool VHio_AtVeryBeginning(const VHio_inputSource* source) {
    // After a compaction the read position can stand at the buffer start although input was
    // consumed, so the position alone is not enough.
    return !source->compacted && source->readPosition == source->bufferStart;
}

bool VHio_SourceIsExhausted(const VHio_inputSource* source) {
    // In a file list the first flag covers just the current file, so no entries may be left
    // either. For other kinds entriesLeft stays 0 from the cleared record.
    return source->originExhausted && source->entriesLeft == 0;
}

void VHio_GiveEndMarks(VHio_inputSource* source) {
    const uint32_t bits = VHio_scanEndOfData | VHio_scanEndOfInput;
    forEachReader(source, [&](VHio_scanInput* r) {
        r->flags |= bits;
        // Marks already taken get the bits too, so that their flags agree with the reader's about
        // the end of input.
        for (uint32_t i = 0; i < r->markCount; ++i) r->marks[i].flags |= bits;
    });
}

void VHio_CompactInputBuffer(VHio_inputSource* source) {
    char* start = source->bufferStart;
    if (start == nullptr) return;
    // Starts at the read position and is lowered to the earliest byte that a reader still needs;
    // everything before it may be dropped.
    char* keep = source->readPosition;
    forEachReader(source, [&](VHio_scanInput* r) {
        uint32_t unsaved = unsavedSlotMask(r);
        // Just the first mark is compared, which relies on later marks not lying before it. It
        // also counts when there are no marks but some slots are unsaved.
        if ((r->markCount > 0 || unsaved != 0) && r->marks != nullptr &&
            inBuffer(source, r->marks[0].position) && r->marks[0].position < keep)
            keep = r->marks[0].position;
        for (uint32_t i = 0; i < 32; ++i) {
            if (!(unsaved & (1u << i))) continue;
            const char* s = r->match->slots[r->firstSlot + i].start;
            if (inBuffer(source, s) && s < keep) keep = const_cast<char*>(s);
        }
        // Text passed over without a match and not yet written out stays in
        // the buffer until it is flushed: nothing of it may be lost.
        if (r->pendingCount > 0 && inBuffer(source, r->pendingStart) && r->pendingStart < keep)
            keep = r->pendingStart;
    });
    if (keep == start) return;
    const size_t newlineLength = VHsys_NewlineLength();
    char* boundary = start;
    // While input goes on, one newline's length before the kept position stays, so the text just
    // before it can still be inspected. With a newline length of 1, fill 100 and keep at offset
    // 60, keep becomes 59, shift 59 and kept 41, and the read position lands at offset 1.
    if (!source->inputEnded && static_cast<size_t>(keep - start) >= newlineLength) {
        keep -= newlineLength;
        boundary = start + newlineLength;
    }
    const size_t shift = static_cast<size_t>(keep - start);
    const size_t kept = static_cast<size_t>(start + source->fill - keep);
    // Happens when just the retained newline length precedes the kept position. Stopping here
    // avoids a pointless move and leaves the epoch unchanged.
    if (shift == 0) return;
    // The old and new ranges can overlap, which memcpy does not allow.
    std::memmove(start, keep, kept);
    VHio_NoteBufferChange(source);
    source->fill = kept;
    // Plain subtraction is enough, as keep is at or before the read position. For the same reason
    // unread does not change.
    source->readPosition -= shift;
    source->compacted = 1;
    forEachReader(source, [&](VHio_scanInput* r) {
        if (r->pendingCount > 0)
            r->pendingStart = shiftedBack(r->pendingStart, start, shift);
        else
            r->pendingStart = source->readPosition;
        r->lineStartOnly = 1;
        if (r->marks != nullptr)
            for (uint32_t i = 0; i < r->markCount || i == 0; ++i)
                r->marks[i].position = shiftedBack(r->marks[i].position, start, shift);
        if (!r->tracksSegments) return;
        VHio_segment** link = &r->firstSegment;
        VHio_segment* last = nullptr;
        while (*link != nullptr) {
            VHio_segment* s = *link;
            // boundary + shift is the kept position before the newline allowance, offset 60 in the
            // example above. A segment ending at 59 goes, even though that byte is retained; one
            // ending at 60 stays and its start is clipped to the buffer.
            if (s->last < boundary + shift) {
                *link = s->next;
                // Both pointers are cleared before the delete, so that neither is left naming a
                // freed segment.
                if (r->currentSegment == s) r->currentSegment = nullptr;
                if (r->nextMarkupSegment == s) r->nextMarkupSegment = nullptr;
                delete s;
                continue;
            }
            s->last -= shift;
            s->first = shiftedBack(s->first, start, shift);
            // last is the address of the final byte, not one past it, hence the added 1. The
            // length is recomputed because clipping may have shortened the segment.
            s->length = static_cast<size_t>(s->last - s->first + 1);
            last = s;
            link = &s->next;
        }
        // The former tail may have been deleted, so it is taken from the last segment that
        // survived, or null if none did.
        r->lastSegment = last;
        if (r->firstSegment == nullptr) {
            r->currentSegment = nullptr;
            r->nextMarkupSegment = nullptr;
        }
        r->nextMarkupStart =
            r->nextMarkupSegment != nullptr ? shiftedBack(r->nextMarkupStart, start, shift) : start;
        for (VHio_choicePoint* c = r->choicePoints; c != nullptr; c = c->next)
            if (c->nextMarkupStart != nullptr)
                c->nextMarkupStart = shiftedBack(c->nextMarkupStart, start, shift);
    });
    moveSlotsOnce(source, [&](VHio_captureSlot& slot) {
        slot.start = shiftedBack(const_cast<char*>(slot.start), start, shift);
    });
}

void VHio_GrowInputBuffer(size_t n, VHio_inputSource* source) {
    bool saved = false;
    forEachReader(source, [&](VHio_scanInput* r) {
        // A reader without marks has its captured texts saved, so that its slots need not hold
        // buffer bytes and the compaction below may free more.
        if (r->markCount != 0) return;
        VHio_SaveCapturedTexts(r);
        saved = true;
    });
    VHio_CompactInputBuffer(source);
    size_t needed;
    checkedAdd(source->fill, n, &needed);
    // Returns early only if texts were saved, since that may have made the room. Otherwise the
    // buffer grows even if the bytes would fit, so callers test the room first.
    if (saved && needed <= source->capacity) return;
    // Text read in place belongs to a text value or a caller, so it cannot be reallocated here.
    if (!source->ownedBuffer) internalError(__LINE__);
    size_t capacity;
    // Either way the result holds fill + n. Capacity 100 and n 30 gives 200; capacity 100 and n
    // 500 gives 600 plus one chunk.
    if (source->capacity >= n)
        checkedAdd(source->capacity, source->capacity, &capacity);
    else {
        checkedAdd(source->capacity, n, &capacity);
        checkedAdd(capacity, VHio_sourceChunkBytes, &capacity);
    }
    char* oldStart = source->bufferStart;
    char* newStart;
    if (source->capacity == VHio_sourceChunkBytes) {
        // A chunk goes back to the spare list; its bytes move to the new buffer.
        newStart = static_cast<char*>(VHmpa_Allocate(capacity));
        // Only the filled part is copied; the bytes beyond fill have no content yet.
        std::memcpy(newStart, oldStart, source->fill);
        spareChunks.push_back(oldStart);
    } else {
        newStart = static_cast<char*>(VHmpa_Reallocate(capacity, oldStart));
    }
    source->bufferStart = newStart;
    source->capacity = capacity;
    // The epoch changes even when the reallocation extends the block in place.
    VHio_NoteBufferChange(source);
    // Comes after bufferStart is set and covers the addresses held by readers. If the block did
    // not move, they are still right.
    if (newStart != oldStart) rebase(source, oldStart, newStart);
}

void VHio_AppendToSourceBuffer(VHio_inputSource* source, const char* text, size_t length) {
    if (length == 0) return;
    // Written as a subtraction, which cannot wrap because fill does not exceed capacity. The text
    // must lie outside this buffer, as compaction or growth may move the bytes it would point to.
    if (length > source->capacity - source->fill) {
        VHio_CompactInputBuffer(source);
        if (length > source->capacity - source->fill) VHio_GrowInputBuffer(length, source);
    }
    std::memcpy(source->bufferStart + source->fill, text, length);
    source->fill += length;
    source->unread += length;
}

int32_t VHio_OpenInputFile(const char* name, int32_t channelKind, VHsys_channel** out, bool binary,
                           bool unbuffered) {
    int32_t mode = binary ? (unbuffered ? VHsys_modeRawRead : VHsys_modeBinaryRead)
                          : (unbuffered ? VHsys_modeTextUnbufferedRead : VHsys_modeTextRead);
    int32_t answer = VHsys_OpenChannelByName(name, channelKind, mode, out);
    // An answer of 2 is an ordinary failure, returned as 0 so that the caller can raise it with
    // the file name; any other answer is fatal.
    if (answer == 1) return 1;
    if (answer == 2) return 0;
    VHsys_FatalSystemError("Open file");
}

VHio_fileList* VHio_MakeStandardInputList(bool binary, bool unbuffered) {
    // Standard input is given as a list of one entry, so it takes the same path as named files.
    // The caller owns the list until it passes it to VHio_NewFileListInputSource.
    auto* list = new VHio_fileList;
    list->entries.push_back(VHio_fileEntry{"*standard input*", VHsys_kindStandardInput});
    list->binary = binary;
    list->unbuffered = unbuffered;
    return list;
}

void VHio_CopyRestOfInput(VHio_inputSource* source) {
    while (true) {
        if (source->unread > 0) {
            size_t n = source->unread;
            char* from = source->readPosition;
            // The bytes are marked as consumed before they are written, so if the write does not
            // return normally they are not written a second time.
            source->readPosition += n;
            source->unread = 0;
            VHio_WriteToCurrentOutputs(from, n, 0, 0);
        }
        // Tested after the write, so the bytes of the final read still go out. A fed source stops
        // here because it has no origin to read from.
        if (VHio_SourceIsExhausted(source) || source->kind == VHio_sourceFed) break;
        // The read may move the buffer, which is why the start address is taken afresh on each
        // round.
        source->read(source);
    }
}
