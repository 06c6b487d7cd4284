// Memory: guarded wrappers of the memory slots, arenas (sets of
// allocations freed together, with a cache of at most six spare blocks) and
// cell pools carved from arena blocks.
#pragma once

#include <cstddef>
#include <cstdint>

// Logical sizes of an arena block: VHmpa_blockBytes in all, of which
// VHmpa_blockDataBytes are the caller's. An allocation of exactly
// VHmpa_blockDataBytes is a block and may be cached as a spare.
inline constexpr size_t VHmpa_blockBytes = 8192;
inline constexpr size_t VHmpa_blockDataBytes = 8180;
inline constexpr uint32_t VHmpa_maxSpareBlocks = 6;

// Header in front of every arena allocation (and of the in-use sentinel).
struct VHmpa_header {
    VHmpa_header* next;
    VHmpa_header* previous;
    size_t size;  // data bytes of the allocation (0 for the sentinel)
};

struct VHmpa_arena {
    VHmpa_arena* nextArena;  // arena list, newest first
    uint32_t spareCount;  // at most VHmpa_maxSpareBlocks
    VHmpa_header* spareList;  // spare blocks, linked through next
    VHmpa_header* inUseMBlocks;  // sentinel of the circular in-use list
};

// System memory; none returns a failure.
void* VHmpa_Allocate(size_t n);
void VHmpa_Free(void* p);
template <class T>
void VHmpa_FreeAndClear(T*& variable) {
    void* p = variable;
    variable = nullptr;
    VHmpa_Free(p);
}
void* VHmpa_Reallocate(size_t n, void* p);
// Frees a singly linked list of system allocations (first word = link).
void VHmpa_FreeList(void** head);

// System allocations of one size kept for reuse, linked through their first
// word: blocks made and freed over and over cost no allocation after the
// first. Beyond the limit a freed block goes back to the system.
template <uint32_t Limit>
struct VHmpa_spareBlocks {
    void* first = nullptr;
    uint32_t count = 0;

    // A kept block, else a new one of size bytes (the size they all have).
    void* take(size_t size) {
        void* block = first;
        if (block == nullptr) return VHmpa_Allocate(size);
        first = *static_cast<void**>(block);
        --count;
        return block;
    }
    void give(void* block) {
        if (count == Limit) {
            VHmpa_Free(block);
            return;
        }
        *static_cast<void**>(block) = first;
        first = block;
        ++count;
    }
    void clear() {
        VHmpa_FreeList(&first);
        count = 0;
    }
};

// Arenas.
void VHmpa_Initialize();
VHmpa_arena* VHmpa_CreateArena();
void VHmpa_DestroyArena(VHmpa_arena* arena);
void VHmpa_DestroyAllArenas();
VHmpa_arena* VHmpa_PermanentArena();
VHmpa_arena* VHmpa_CompilerArena();
void VHmpa_SetCompilerArena(VHmpa_arena* arena);

void* VHmpa_ArenaAllocBlock(VHmpa_arena* arena);
void* VHmpa_ArenaAlloc(VHmpa_arena* arena, size_t n);
void VHmpa_ArenaFree(VHmpa_arena* arena, void* p);
void VHmpa_ArenaFreeList(VHmpa_arena* arena, void** head);
void* VHmpa_ArenaRealloc(VHmpa_arena* arena, size_t n, void* p);

// Cell pools: the pointer-sized word at linkOffset inside each cell links to
// the next cell (null in the last); *firstCell receives the first cell.
// Returns the number of cells made.
uint32_t VHmpa_NewCellBlock(VHmpa_arena* arena, size_t cellSize, size_t linkOffset,
                            void** firstCell);
void VHmpa_AllocCellArray(VHmpa_arena* arena, uint32_t count, size_t cellSize, size_t linkOffset,
                          void** firstCell);

// Reads and writes the link word of a cell (cells need not be aligned).
void* VHmpa_CellLink(const void* cell, size_t linkOffset);
void VHmpa_SetCellLink(void* cell, size_t linkOffset, void* next);
