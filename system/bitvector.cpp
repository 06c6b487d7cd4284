// Bit vectors in the compiler arena and block chains in the permanent arena.
#include "system/bitvector.h"

#include "system/arena.h"
#include "system/errors.h"

namespace {

// Keeps sets of the numbers 1 to n as bits, and sequences of words as chains of fixed-size blocks.
// Vectors come from the compiler arena, or from the permanent one while no compiler arena is set,
// and live until that arena is destroyed. Chains are freed explicitly: their blocks belong to the
// permanent arena, their header to system memory. Null vectors and numbers outside 1 to n are
// internal errors.
VHmpa_arena* vectorArena() {
    VHmpa_arena* arena = VHmpa_CompilerArena();
    return arena != nullptr ? arena : VHmpa_PermanentArena();
}

// The caller passes its own line, so the error points at the operation that was misused rather
// than at this check.
void requireVector(const VHsys_bitVector* vector, int line) {
    if (vector == nullptr) VHsys_InternalError(VHsys_moduleBitVector, line);
}

void requireMember(const VHsys_bitVector* vector, uint32_t k, int line) {
    requireVector(vector, line);
    if (k < 1 || k > vector->count) VHsys_InternalError(VHsys_moduleBitVector, line);
}

// Bit k lives in byte k / 8: at position (k mod 8) - 1, or 7 when k mod 8 is 0.
inline uint8_t maskOf(uint32_t k) {
    // Number 7 is position 6 of byte 0, 8 is position 7 of byte 1, and 9 is position 0 of byte 1.
    return static_cast<uint8_t>(1u << ((k % 8) == 0 ? 7 : (k % 8) - 1));
}

}  // namespace

VHsys_bitVector* VHsys_NewBitVector(uint32_t n) {
    VHmpa_arena* arena = vectorArena();
    auto* vector = static_cast<VHsys_bitVector*>(VHmpa_ArenaAlloc(arena, sizeof(VHsys_bitVector)));
    vector->count = n;
    // Nothing here clears the bytes, so a caller must set or clear all bits before testing any.
    vector->bytes = static_cast<uint8_t*>(VHmpa_ArenaAlloc(arena, static_cast<size_t>(n) + 1));
    return vector;
}

VHsys_bitVector* VHsys_ResizeBitVector(VHsys_bitVector* vector, uint32_t n) {
    requireVector(vector, __LINE__);
    // An empty vector is replaced by a new one, so callers must keep the returned pointer.
    if (vector->count == 0) return VHsys_NewBitVector(n);
    // A number's place does not depend on the count, so existing members stay valid; bytes gained
    // by growing are not cleared.
    vector->bytes = static_cast<uint8_t*>(
        VHmpa_ArenaRealloc(vectorArena(), static_cast<size_t>(n) + 1, vector->bytes));
    vector->count = n;
    return vector;
}

// Only checks the pointer; the memory stays with its arena.
void VHsys_ReleaseBitVector(VHsys_bitVector* vector) { requireVector(vector, __LINE__); }

int32_t VHsys_TestBit(const VHsys_bitVector* vector, uint32_t k) {
    requireMember(vector, k, __LINE__);
    return (vector->bytes[k / 8] & maskOf(k)) != 0 ? 1 : 0;
}

void VHsys_SetBit(VHsys_bitVector* vector, uint32_t k, int32_t flag) {
    requireMember(vector, k, __LINE__);
    if (flag)
        vector->bytes[k / 8] |= maskOf(k);
    else
        vector->bytes[k / 8] &= static_cast<uint8_t>(~maskOf(k));
}

void VHsys_SetAllBits(VHsys_bitVector* vector) {
    requireVector(vector, __LINE__);
    if (vector->count == 0) return;
    // Whole bytes are filled, including positions of non-members: with a count of 20, byte 2 also
    // gets the bits of 21 to 23.
    for (uint32_t i = 0; i <= vector->count / 8; ++i) vector->bytes[i] = 0xFF;
}

void VHsys_ClearAllBits(VHsys_bitVector* vector) {
    requireVector(vector, __LINE__);
    if (vector->count == 0) return;
    for (uint32_t i = 0; i <= vector->count / 8; ++i) vector->bytes[i] = 0;
}

int32_t VHsys_BitVectorsIntersect(const VHsys_bitVector* a, const VHsys_bitVector* b) {
    requireVector(a, __LINE__);
    requireVector(b, __LINE__);
    uint32_t n = a->count < b->count ? a->count : b->count;
    if (n == 0) return 0;
    // Whole bytes below the last, then the members of the last byte alone.
    uint32_t lastByte = n / 8;
    // Position 7 of byte 0 would be bit 0, which is never a member.
    for (uint32_t i = 0; i < lastByte; ++i)
        if (a->bytes[i] & b->bytes[i] & (i == 0 ? 0x7F : 0xFF)) return 1;
    // With n = 20, bytes 0 and 1 have settled 1 to 15, and this loop tests 16 to 20, so stray bits
    // of 21 to 23 cannot count as shared. Below 8 it starts at 1, as 0 is no member.
    for (uint32_t k = lastByte * 8 == 0 ? 1 : lastByte * 8; k <= n; ++k)
        if ((a->bytes[k / 8] & b->bytes[k / 8] & maskOf(k)) != 0) return 1;
    return 0;
}

VHsys_blockChain* VHsys_NewBlockChain() {
    auto* chain = static_cast<VHsys_blockChain*>(VHmpa_Allocate(sizeof(VHsys_blockChain)));
    *chain = VHsys_blockChain{0, 0, nullptr, nullptr};
    return chain;
}

VHsys_chainBlock* VHsys_NewChainBlock() {
    auto* block = static_cast<VHsys_chainBlock*>(
        VHmpa_ArenaAlloc(VHmpa_PermanentArena(), sizeof(VHsys_chainBlock)));
    block->next = nullptr;
    block->used = 0;
    block->data = block->words;
    return block;
}

void VHsys_FreeBlockChain(VHsys_blockChain** header) {
    if (header == nullptr || *header == nullptr) return;
    VHsys_blockChain* chain = *header;
    *header = nullptr;
    // The first block must be fetched before the header that names it is freed.
    VHsys_chainBlock* block = chain->first;
    VHmpa_Free(chain);
    while (block != nullptr) {
        VHsys_chainBlock* next = block->next;
        VHmpa_ArenaFree(VHmpa_PermanentArena(), block);
        block = next;
    }
}

void VHsys_AppendChainWord(VHsys_blockChain* chain, uint32_t word) {
    if (chain->current == nullptr) {
        chain->current = chain->first = VHsys_NewChainBlock();
    } else if (chain->current->used == VHsys_chainBlockWords) {
        // The 2043rd word opens a second block; earlier blocks stay full and are never moved.
        VHsys_chainBlock* block = VHsys_NewChainBlock();
        chain->current->next = block;
        chain->current = block;
    }
    chain->current->data[chain->current->used++] = word;
    ++chain->total;
}
