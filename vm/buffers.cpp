// Run-time buffers, text values and cells.
#include "vm/buffers.h"

#include <cstring>

#include "system/arena.h"
#include "system/chartables.h"
#include "vm/machine.h"

namespace {

// Free lists threaded through a field of the records themselves: poolLink for buffers, next for
// chunks and cells, data for text values. Nothing here locks them, so they serve one thread at a
// time.
VHvm_buffer* bufferPool = nullptr;
VHvm_chunk* smallChunkPool = nullptr;
VHvm_cell* cellPool = nullptr;
VHvm_runTextValue* textValuePool = nullptr;

VHvm_chunk* allocSmallChunk() {
    VHvm_chunk* chunk = smallChunkPool;
    if (chunk != nullptr) {
        smallChunkPool = chunk->next;
    } else {
        chunk =
            static_cast<VHvm_chunk*>(VHmpa_Allocate(sizeof(VHvm_chunk) + VHvm_smallChunkCapacity));
    }
    // A chunk from the pool still carries its old link and fill count, so the header is set anew
    // in both cases; the data bytes are left as they were.
    chunk->next = nullptr;
    chunk->capacity = VHvm_smallChunkCapacity;
    chunk->used = 0;
    return chunk;
}

// A sized chunk of a capacity up to a class's room is made with the room of
// the class (its capacity stays the one asked for), and freed ones are kept
// for the next of their class: the short strings and external-function
// results that come and go with each statement cost no allocation.
constexpr uint32_t sizedClassRoom[] = {128, 1024};
// Must equal the number of entries in sizedClassRoom, as it also stands for "no class".
constexpr int sizedClassCount = 2;
VHmpa_spareBlocks<64> sizedChunkPool[sizedClassCount];

// The class of a sized chunk's capacity; sizedClassCount for none.
int sizedClassOf(uint32_t capacity) {
    // 128 gives class 0, 129 and 1024 give class 1, and 1025 gives 2, which means no class.
    int c = 0;
    while (c < sizedClassCount && capacity > sizedClassRoom[c]) ++c;
    return c;
}

VHvm_chunk* allocSizedChunk(uint32_t capacity) {
    const int c = sizedClassOf(capacity);
    // A capacity of 200 gets a block with room for 1024 but records 200. freeChunk works out the
    // class again from that recorded value, so a chunk's capacity must not change during its life.
    auto* chunk = static_cast<VHvm_chunk*>(
        c == sizedClassCount ? VHmpa_Allocate(sizeof(VHvm_chunk) + capacity)
                             : sizedChunkPool[c].take(sizeof(VHvm_chunk) + sizedClassRoom[c]));
    chunk->next = nullptr;
    chunk->capacity = capacity;
    chunk->used = 0;
    return chunk;
}

void freeChunk(VHvm_buffer* buffer, VHvm_chunk* chunk) {
    // The chunk does not say which kind it is; bit 1 of its buffer's flags does. Passing a chunk
    // with a buffer of the other kind would put it in the wrong pool.
    if (buffer->flags & 1) {
        const int c = sizedClassOf(chunk->capacity);
        if (c == sizedClassCount)
            VHmpa_Free(chunk);
        else
            sizedChunkPool[c].give(chunk);
    } else {
        chunk->next = smallChunkPool;
        smallChunkPool = chunk;
    }
}

VHvm_buffer* allocBufferRecord() {
    VHvm_buffer* buffer = bufferPool;
    if (buffer != nullptr)
        bufferPool = buffer->poolLink;
    else
        buffer = static_cast<VHvm_buffer*>(VHmpa_Allocate(sizeof(VHvm_buffer)));
    buffer->poolLink = nullptr;
    buffer->first = buffer->current = nullptr;
    buffer->flags = 0;
    // The first reference belongs to the caller.
    buffer->references = 1;
    return buffer;
}

// A sized buffer grows by chunks as large as its first one. Once its chunks have been freed that
// size is lost and the default applies.
uint32_t chunkCapacityOf(VHvm_buffer* buffer) {
    if (!(buffer->flags & 1)) return VHvm_smallChunkCapacity;
    return buffer->first != nullptr ? buffer->first->capacity : VHvm_defaultSizedChunk;
}

VHvm_chunk* newChunkFor(VHvm_buffer* buffer) {
    if (!(buffer->flags & 1)) return allocSmallChunk();
    uint32_t capacity = chunkCapacityOf(buffer);
    // A buffer made with capacity 0 grows by default chunks; otherwise the append loop would add
    // empty chunks without end.
    return allocSizedChunk(capacity == 0 ? VHvm_defaultSizedChunk : capacity);
}

}  // namespace

VHvm_buffer* VHvm_NewSmallChunkBuffer() {
    VHvm_buffer* buffer = allocBufferRecord();
    buffer->first = buffer->current = allocSmallChunk();
    return buffer;
}

VHvm_buffer* VHvm_NewSizedChunkBuffer(uint32_t capacity) {
    VHvm_buffer* buffer = allocBufferRecord();
    buffer->flags = 1;
    buffer->first = buffer->current = allocSizedChunk(capacity);
    return buffer;
}

// Fills the current chunk, then goes on into following ones. In a buffer of 128-byte chunks, 300
// bytes become 128, 128 and 44, and the chunk with 44 becomes current for the next append.
// Appending nothing allocates nothing.
void VHvm_AppendToBuffer(VHvm_buffer* buffer, const void* data, size_t n) {
    if (n == 0) return;
    const char* from = static_cast<const char*>(data);
    // The buffer has no chunk after VHvm_FreeBufferChunks, so it starts over here.
    if (buffer->first == nullptr) buffer->first = buffer->current = newChunkFor(buffer);
    VHvm_chunk* chunk = buffer->current;
    while (true) {
        size_t room = chunk->capacity - chunk->used;
        size_t take = room < n ? room : n;
        if (take != 0) {
            std::memcpy(chunk->data() + chunk->used, from, take);
            chunk->used += static_cast<uint32_t>(take);
            from += take;
            n -= take;
        }
        if (n == 0) break;
        if (chunk->next == nullptr) chunk->next = newChunkFor(buffer);
        chunk = chunk->next;
    }
    buffer->current = chunk;
}

// Copies up to n bytes from the offset and stores in *count how many there were. With chunks of
// 128, 128 and 44 bytes, offset 130 and n 200, the first chunk is skipped, offset becomes 2, and
// 126 and 44 bytes are copied, so the count is 170.
void VHvm_ReadBufferAt(VHvm_buffer* buffer, size_t* count, void* destination, size_t n,
                       size_t offset) {
    *count = 0;
    if (n == 0) return;
    VHvm_chunk* chunk = buffer->first;
    while (chunk != nullptr && offset >= chunk->used) {
        offset -= chunk->used;
        chunk = chunk->next;
    }
    if (chunk == nullptr) {
        // An offset exactly at the end has been reduced to 0 and reads nothing; one beyond it
        // fails the check. For 300 stored bytes, 300 is accepted and 301 is not.
        VHVM_REQUIRE(VHvm_moduleBuffers, offset == 0);
        return;
    }
    char* to = static_cast<char*>(destination);
    size_t copied = 0;
    while (chunk != nullptr && n != 0 && chunk->used != 0) {
        size_t available = chunk->used - offset;
        size_t take = available < n ? available : n;
        std::memcpy(to + copied, chunk->data() + offset, take);
        copied += take;
        n -= take;
        // The offset applies to the first chunk copied; later ones are read from their start.
        offset = 0;
        chunk = chunk->next;
    }
    *count = copied;
}

size_t VHvm_BufferLength(const VHvm_buffer* buffer) {
    size_t n = 0;
    for (const VHvm_chunk* c = buffer->first; c != nullptr; c = c->next) n += c->used;
    return n;
}

// Keeps the first chunk, so refilling the buffer needs no allocation at first and a sized buffer
// keeps its chunk size.
void VHvm_ResetBuffer(VHvm_buffer* buffer) {
    VHvm_chunk* first = buffer->first;
    if (first == nullptr) return;
    first->used = 0;
    VHvm_chunk* rest = first->next;
    first->next = nullptr;
    while (rest != nullptr) {
        // Taken before the chunk is freed, because the pool reuses its next field.
        VHvm_chunk* next = rest->next;
        freeChunk(buffer, rest);
        rest = next;
    }
    buffer->current = first;
}

// Frees the contents but not the record, which can be appended to again. Null is accepted.
void VHvm_FreeBufferChunks(VHvm_buffer* buffer) {
    if (buffer == nullptr) return;
    VHvm_chunk* chunk = buffer->first;
    while (chunk != nullptr) {
        VHvm_chunk* next = chunk->next;
        freeChunk(buffer, chunk);
        chunk = next;
    }
    buffer->first = buffer->current = nullptr;
}

void VHvm_AddBufferReference(VHvm_buffer* buffer) { ++buffer->references; }

void VHvm_ReleaseLastBufferReference(VHvm_buffer* buffer) {
    // A count of 0 here is a release of a buffer already freed.
    VHVM_REQUIRE(VHvm_moduleBuffers, buffer->references > 0);
    // At the last reference the chunks go first, while the record's flags still tell their kind.
    // The record itself goes to the pool, not back to the arena.
    if (--buffer->references != 0) return;
    VHvm_FreeBufferChunks(buffer);
    buffer->poolLink = bufferPool;
    bufferPool = buffer;
}

// The copy shares no chunk with the original and starts with one reference for the caller.
// Appending packs the bytes, so chunk borders may differ from the original's.
VHvm_buffer* VHvm_CopyBuffer(VHvm_buffer* buffer) {
    if (buffer == nullptr) return nullptr;
    VHvm_buffer* copy = (buffer->flags & 1) ? VHvm_NewSizedChunkBuffer(chunkCapacityOf(buffer))
                                            : VHvm_NewSmallChunkBuffer();
    for (VHvm_chunk* c = buffer->first; c != nullptr; c = c->next)
        VHvm_AppendToBuffer(copy, c->data(), c->used);
    return copy;
}

void VHvm_WriteBufferToSink(VHvm_buffer* buffer, uint32_t flags, VHvm_byteSink* sink) {
    VHVM_REQUIRE(VHvm_moduleBuffers, buffer != nullptr);
    // 0x10 asks for lower case and 0x100 for upper; with both set, lower wins. With neither, the
    // chunks go to the sink directly, without a copy.
    if (!(flags & 0x110)) {
        for (VHvm_chunk* c = buffer->first; c != nullptr; c = c->next)
            sink->write(sink, c->data(), c->used);
        return;
    }
    VHsys_charSetBlock* tables = VHsys_CharSetBlock();
    VHVM_REQUIRE(VHvm_moduleBuffers, tables != nullptr);
    const unsigned char* map = (flags & 0x10) ? tables->toLower : tables->toUpper;
    char scratch[8180];
    size_t fill = 0;
    for (VHvm_chunk* c = buffer->first; c != nullptr; c = c->next) {
        for (uint32_t i = 0; i < c->used; ++i) {
            // The cast to unsigned char keeps bytes above 127 from becoming negative table indexes
            // where char is signed.
            scratch[fill++] = static_cast<char>(map[static_cast<unsigned char>(c->data()[i])]);
            // Mapped bytes are handed on in batches that may span chunks: 8181 bytes make one
            // write of 8180 and one of 1.
            if (fill == sizeof scratch) {
                sink->write(sink, scratch, fill);
                fill = 0;
            }
        }
    }
    if (fill != 0) sink->write(sink, scratch, fill);
}

// Returns pooled records to the arena. Buffers and text values still in use are not touched and
// enter the pools when released later. Cells have their own VHvm_TermCellPool.
void VHvm_ResetBufferPools() {
    while (bufferPool != nullptr) {
        VHvm_buffer* next = bufferPool->poolLink;
        VHmpa_Free(bufferPool);
        bufferPool = next;
    }
    while (smallChunkPool != nullptr) {
        VHvm_chunk* next = smallChunkPool->next;
        VHmpa_Free(smallChunkPool);
        smallChunkPool = next;
    }
    for (VHmpa_spareBlocks<64>& pool : sizedChunkPool) pool.clear();
    while (textValuePool != nullptr) {
        auto* next = static_cast<VHvm_runTextValue*>(textValuePool->data);
        VHmpa_Free(textValuePool);
        textValuePool = next;
    }
}

// Text values --------------------------------------------------------------

namespace {

// The whole text is a single piece, handed out together with atEnd. Calling again without a rewind
// gives the same piece.
int32_t plainNextPiece(VHvm_textValue* value) {
    // The cast relies on base being the first member of VHvm_runTextValue.
    auto* v = reinterpret_cast<VHvm_runTextValue*>(value);
    value->piece = static_cast<const char*>(v->data);
    value->pieceLength = value->totalLength;
    value->atEnd = 1;
    return 1;
}

int32_t plainRewind(VHvm_textValue* value) {
    value->atEnd = 0;
    return 1;
}

// Hands out one chunk per call. atEnd is set along with the last piece, not after it: chunks of
// 128 and 44 bytes give 128 with atEnd 0, then 44 with atEnd 1. A caller must therefore use the
// piece before it looks at atEnd. A further call changes nothing.
int32_t bufferNextPiece(VHvm_textValue* value) {
    auto* v = reinterpret_cast<VHvm_runTextValue*>(value);
    if (value->atEnd) return 1;
    if (value->totalLength == 0 || v->cursor == nullptr) {
        value->piece = "";
        value->pieceLength = 0;
        value->atEnd = 1;
        return 1;
    }
    value->piece = v->cursor->data();
    value->pieceLength = v->cursor->used;
    v->cursor = v->cursor->next;
    // An empty chunk counts as the end, so no empty piece follows the last real one.
    if (v->cursor == nullptr || v->cursor->used == 0) value->atEnd = 1;
    return 1;
}

int32_t bufferRewind(VHvm_textValue* value) {
    auto* v = reinterpret_cast<VHvm_runTextValue*>(value);
    value->atEnd = 0;
    v->cursor = static_cast<VHvm_buffer*>(v->data)->first;
    return 1;
}

VHvm_runTextValue* allocTextValue() {
    VHvm_runTextValue* v = textValuePool;
    if (v != nullptr)
        textValuePool = static_cast<VHvm_runTextValue*>(v->data);
    else
        v = static_cast<VHvm_runTextValue*>(VHmpa_Allocate(sizeof(VHvm_runTextValue)));
    // Also clears the pool link held in data and the old cursor.
    std::memset(v, 0, sizeof *v);
    v->references = 1;
    return v;
}

}  // namespace

// An owned text must come from VHmpa_Allocate, as the release hands it to VHmpa_Free. One that is
// not owned must outlive the value. The type word holds just the masked low bits of the length;
// totalLength has all of it.
VHvm_runTextValue* VHvm_MakeTextValue(int32_t owned, const char* text, uint32_t length) {
    VHvm_runTextValue* v = allocTextValue();
    v->base.nextPiece = plainNextPiece;
    v->base.rewind = plainRewind;
    v->base.totalLength = length;
    v->base.piece = text;
    v->type = (owned ? VHvm_typeOwned : 0) | VHvm_typePlain | (length & VHvm_typeLengthMask);
    v->data = const_cast<char*>(text);
    return v;
}

// Adds a reference of its own, so the caller still has to release the one it holds. The pieces
// follow the chunks' fill counts, so length must be the buffer's real length.
VHvm_runTextValue* VHvm_MakeBufferTextValue(VHvm_buffer* buffer, uint32_t length) {
    VHvm_runTextValue* v = allocTextValue();
    v->base.nextPiece = bufferNextPiece;
    v->base.rewind = bufferRewind;
    v->base.totalLength = length;
    v->type = VHvm_typeOwned | VHvm_typeBuffer | (length & VHvm_typeLengthMask);
    v->data = buffer;
    v->cursor = buffer->first;
    VHvm_AddBufferReference(buffer);
    return v;
}

void VHvm_ReleaseTextValue(VHvm_runTextValue* value) {
    if (value == nullptr) return;
    if (--value->references != 0) return;
    // The kind is tested before the owned bit because buffer values carry that bit too; their data
    // is a counted buffer and must not be freed directly.
    if ((value->type & VHvm_typeKindMask) == VHvm_typeBuffer)
        VHvm_ReleaseBuffer(static_cast<VHvm_buffer*>(value->data));
    else if (value->type & VHvm_typeOwned)
        VHmpa_Free(value->data);
    // data becomes the pool link, so this has to follow the release of what it pointed to.
    value->data = textValuePool;
    textValuePool = value;
}

// Cells ----------------------------------------------------------------------

VHvm_cell* VHvm_NewCell() {
    VHvm_cell* cell = cellPool;
    if (cell != nullptr)
        cellPool = cell->next;
    else
        cell = static_cast<VHvm_cell*>(VHmpa_Allocate(sizeof(VHvm_cell)));
    cell->value = 0;
    cell->next = nullptr;
    return cell;
}

// Takes a single cell and overwrites its next, so a caller walking a list has to read next
// beforehand, as VHvm_FreeCellList does.
void VHvm_FreeCell(VHvm_cell* cell) {
    cell->next = cellPool;
    cellPool = cell;
}

void VHvm_FreeCellList(VHvm_cell* head) {
    while (head != nullptr) {
        VHvm_cell* next = head->next;
        VHvm_FreeCell(head);
        head = next;
    }
}

// Relinks the cells in place: 1, 2, 3 becomes 3, 2, 1. The old head is now the last cell, so the
// caller must go on with the returned pointer. Null gives null.
VHvm_cell* VHvm_ReverseCellList(VHvm_cell* head) {
    VHvm_cell* reversed = nullptr;
    while (head != nullptr) {
        VHvm_cell* next = head->next;
        head->next = reversed;
        reversed = head;
        head = next;
    }
    return reversed;
}

// Starting and ending are the same work: pooled cells are freed and the pool is left empty. Cells
// in use are not affected.
void VHvm_InitCellPool() { VHvm_TermCellPool(); }

void VHvm_TermCellPool() {
    while (cellPool != nullptr) {
        VHvm_cell* next = cellPool->next;
        VHmpa_Free(cellPool);
        cellPool = next;
    }
}

// Chunk stores ---------------------------------------------------------------

struct VHvm_chunkStore {
    // first heads the chain of standard chunks and current is where the search for room begins.
    // Oversized chunks hang on a chain of their own, so that search never walks over them.
    VHvm_chunk* current;
    VHvm_chunk* first;
    VHvm_chunk* oversized;
};

namespace {

constexpr uint32_t storeChunkData = 8168;

VHvm_chunk* newStoreChunk(uint32_t capacity) {
    auto* chunk = static_cast<VHvm_chunk*>(VHmpa_Allocate(sizeof(VHvm_chunk) + capacity));
    chunk->next = nullptr;
    chunk->capacity = capacity;
    chunk->used = 0;
    return chunk;
}

void freeChunkChain(VHvm_chunk* chunk) {
    while (chunk != nullptr) {
        VHvm_chunk* next = chunk->next;
        VHmpa_Free(chunk);
        chunk = next;
    }
}

}  // namespace

VHvm_chunkStore* VHvm_NewChunkStore() {
    auto* store = static_cast<VHvm_chunkStore*>(VHmpa_Allocate(sizeof(VHvm_chunkStore)));
    store->first = store->current = newStoreChunk(storeChunkData);
    store->oversized = nullptr;
    return store;
}

// Copies n bytes into one contiguous place and returns its address, which stays valid until the
// store is freed because chunks never move. No terminating zero is added. Zero bytes are allowed,
// even with null data.
const char* VHvm_ChunkStoreAppend(VHvm_chunkStore* store, size_t n, const char* data) {
    // Keeps the casts to uint32_t below from cutting the length short.
    VHVM_REQUIRE(VHvm_moduleBuffers, n <= 0x7FFFFFFFu);
    VHvm_chunk* chunk = store->current;
    if (n > chunk->capacity - chunk->used) {
        // 8168 bytes still fit a standard chunk; 8169 get a chunk of exactly that size, which
        // leaves the room in the standard ones for later small texts.
        if (n > storeChunkData) {
            chunk = newStoreChunk(static_cast<uint32_t>(n));
            chunk->next = store->oversized;
            store->oversized = chunk;
        } else {
            // The first later chunk with room, else a new one at the end.
            VHvm_chunk* last = chunk;
            for (chunk = chunk->next; chunk != nullptr && n > chunk->capacity - chunk->used;
                 chunk = chunk->next)
                last = chunk;
            if (chunk == nullptr) {
                while (last->next != nullptr) last = last->next;
                chunk = last->next = newStoreChunk(storeChunkData);
            }
        }
    }
    char* copy = chunk->data() + chunk->used;
    if (n != 0) std::memcpy(copy, data, n);
    chunk->used += static_cast<uint32_t>(n);
    return copy;
}

// Ends the life of every address VHvm_ChunkStoreAppend returned for this store. The chains go
// before the record that holds their heads.
void VHvm_ChunkStoreFree(VHvm_chunkStore* store) {
    if (store == nullptr) return;
    freeChunkChain(store->first);
    freeChunkChain(store->oversized);
    VHmpa_Free(store);
}
