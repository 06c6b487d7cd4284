// Run-time buffers (reference-counted chains of chunks), run-time text values
// over plain texts or buffers, and the run-time cell pool.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vhsys.h"

inline constexpr uint32_t VHvm_smallChunkCapacity = 108;
inline constexpr uint32_t VHvm_defaultSizedChunk = 8192;

struct VHvm_chunk {
    VHvm_chunk* next;
    uint32_t capacity;
    uint32_t used;
    char* data() { return reinterpret_cast<char*>(this + 1); }
    const char* data() const { return reinterpret_cast<const char*>(this + 1); }
};

struct VHvm_buffer {
    VHvm_buffer* poolLink;
    VHvm_chunk* first;
    VHvm_chunk* current;
    uint32_t flags;  // bit 0: sized chunks
    uint32_t references;
};

VHvm_buffer* VHvm_NewSmallChunkBuffer();
VHvm_buffer* VHvm_NewSizedChunkBuffer(uint32_t capacity);
void VHvm_AppendToBuffer(VHvm_buffer* buffer, const void* data, size_t n);
void VHvm_ReadBufferAt(VHvm_buffer* buffer, size_t* count, void* destination, size_t n,
                       size_t offset);
void VHvm_ResetBuffer(VHvm_buffer* buffer);
void VHvm_FreeBufferChunks(VHvm_buffer* buffer);
void VHvm_AddBufferReference(VHvm_buffer* buffer);
// The release of a reference that leaves none (or of a buffer freed
// already, an internal error): the buffer goes back to the pools.
void VHvm_ReleaseLastBufferReference(VHvm_buffer* buffer);
// Most releases leave other references (a string entry's, a stream's): they
// only drop the count, where the caller is.
inline void VHvm_ReleaseBuffer(VHvm_buffer* buffer) {
    if (buffer == nullptr) return;
    if (buffer->references > 1) {
        --buffer->references;
        return;
    }
    VHvm_ReleaseLastBufferReference(buffer);
}
VHvm_buffer* VHvm_CopyBuffer(VHvm_buffer* buffer);
size_t VHvm_BufferLength(const VHvm_buffer* buffer);
void VHvm_ResetBufferPools();

// A byte sink: any record whose first member is its write operation.
struct VHvm_byteSink {
    void (*write)(VHvm_byteSink* sink, const char* data, size_t n);
};
// Hands all bytes to the sink, through the lower-case map (flag 0x10) or the
// upper-case map (0x100) of the character tables when one is asked for.
void VHvm_WriteBufferToSink(VHvm_buffer* buffer, uint32_t flags, VHvm_byteSink* sink);

// Type words of string entries and text values: bit 31 owned, bits 30-29 the
// kind (01 plain text, 10 buffer), bits 28-0 the length.
inline constexpr uint32_t VHvm_typeOwned = 0x80000000u;
inline constexpr uint32_t VHvm_typePlain = 0x20000000u;
inline constexpr uint32_t VHvm_typeBuffer = 0x40000000u;
inline constexpr uint32_t VHvm_typeKindMask = 0x60000000u;
inline constexpr uint32_t VHvm_typeLengthMask = 0x1FFFFFFFu;

// The run-time text value: the system's reading protocol (first member) with
// a chunk cursor, a reference count and the data it reads.
struct VHvm_runTextValue {
    VHvm_textValue base;
    VHvm_chunk* cursor;
    uint32_t references;
    uint32_t type;
    void* data;  // the text, or the VHvm_buffer
};

VHvm_runTextValue* VHvm_MakeTextValue(int32_t owned, const char* text, uint32_t length);
VHvm_runTextValue* VHvm_MakeBufferTextValue(VHvm_buffer* buffer, uint32_t length);
void VHvm_ReleaseTextValue(VHvm_runTextValue* value);

// Cells: two-word list cells of one run-wide pool.
struct VHvm_cell {
    uintptr_t value;
    VHvm_cell* next;
};
VHvm_cell* VHvm_NewCell();
void VHvm_FreeCell(VHvm_cell* cell);
void VHvm_FreeCellList(VHvm_cell* head);
VHvm_cell* VHvm_ReverseCellList(VHvm_cell* head);
void VHvm_InitCellPool();
void VHvm_TermCellPool();

// Chunk stores: append-only stores of byte strings in 8168-byte chunks (a
// text longer than a chunk gets one of its own), freed only as a whole.
struct VHvm_chunkStore;
VHvm_chunkStore* VHvm_NewChunkStore();
// Returns the address of the stored copy.
const char* VHvm_ChunkStoreAppend(VHvm_chunkStore* store, size_t n, const char* data);
void VHvm_ChunkStoreFree(VHvm_chunkStore* store);
