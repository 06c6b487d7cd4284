// Arenas and cell pools over the memory slots of the services table.
#include "system/arena.h"

#include <cstring>

#include "system/errors.h"
#include "system/services.h"
#include "system/support.h"

namespace {

// Hands out memory at three levels: guarded system calls that give no failure back, arenas whose
// allocations are freed together, and fixed-size cells linked through a word of their own. An
// arena keeps each live allocation behind a header in a circular list, and puts some freed blocks
// on a spare list that serves later block requests. The arenas themselves hang on one list, so
// they can all be destroyed at the end. VHmpa_Initialize must run before the permanent arena is
// asked for. The lists are plain globals without locks.
VHmpa_arena* arenaList = nullptr;
VHmpa_arena* permanentArena = nullptr;
VHmpa_arena* compilerArena = nullptr;

// The services table is looked up on each call, and a missing table or an empty slot falls back to
// the plain routine. Each slot is tested on its own, so a table that fills only some of them would
// mix its memory with the plain routines' memory.
int32_t slotAllocate(size_t size, void** out) {
    VHsys_services* s = VHsys_Services();
    return s != nullptr && s->allocate != nullptr ? s->allocate(size, out)
                                                  : VHsys_PlainAllocate(size, out);
}
int32_t slotFree(void* p) {
    VHsys_services* s = VHsys_Services();
    return s != nullptr && s->free != nullptr ? s->free(p) : VHsys_PlainFree(p);
}
int32_t slotReallocate(size_t size, void** p) {
    VHsys_services* s = VHsys_Services();
    return s != nullptr && s->reallocate != nullptr ? s->reallocate(size, p)
                                                    : VHsys_PlainReallocate(size, p);
}

// With 8-byte pointers this is 24, so an arena block asks the system for 8180 + 24 = 8204 bytes.
// dataOf and headerOf step over the same distance in opposite directions.
constexpr size_t headerBytes = sizeof(VHmpa_header);

void* dataOf(VHmpa_header* h) { return reinterpret_cast<char*>(h) + headerBytes; }
VHmpa_header* headerOf(void* p) {
    return reinterpret_cast<VHmpa_header*>(static_cast<char*>(p) - headerBytes);
}

// The new header goes right behind the sentinel. Because the ring always contains the sentinel,
// neither linking nor unlinking has an empty-list or end-of-list case.
void linkInUse(VHmpa_arena* arena, VHmpa_header* h) {
    VHmpa_header* sentinel = arena->inUseMBlocks;
    h->previous = sentinel;
    h->next = sentinel->next;
    sentinel->next->previous = h;
    sentinel->next = h;
}

void unlinkInUse(VHmpa_header* h) {
    h->previous->next = h->next;
    h->next->previous = h->previous;
}

}  // namespace

void* VHmpa_Allocate(size_t n) {
    void* p = nullptr;
    int32_t r = slotAllocate(n, &p);
    if (r == VHsys_resultDone) return p;
    // "Not done" means that memory ran out and has its own report; any other result is treated as
    // a fatal system error.
    if (r == VHsys_resultNotDone) VHmpa_InsufficientMemory();
    VHsys_FatalSystemError("alloc aborted");
}

void VHmpa_Free(void* p) {
    if (slotFree(p) != VHsys_resultDone) VHsys_FatalSystemError("Cannot free memory.");
}

void* VHmpa_Reallocate(size_t n, void* p) {
    // The slot takes the address of p and leaves the block's new address there, so the caller must
    // go on with the returned pointer and drop the old one.
    int32_t r = slotReallocate(n, &p);
    if (r == VHsys_resultDone) return p;
    if (r == VHsys_resultNotDone) VHmpa_InsufficientMemory();
    VHsys_FatalSystemError("realloc aborted");
}

void VHmpa_FreeList(void** head) {
    void* node = *head;
    *head = nullptr;
    while (node != nullptr) {
        // The link lies in the node's own first word, so it has to be read before the node is
        // freed.
        void* next = *static_cast<void**>(node);
        VHmpa_Free(node);
        node = next;
    }
}

void VHmpa_Initialize() {
    // The old list is dropped without being freed, so arenas of an earlier run must be destroyed
    // before this is called again.
    arenaList = nullptr;
    compilerArena = nullptr;
    permanentArena = VHmpa_CreateArena();
}

VHmpa_arena* VHmpa_CreateArena() {
    auto* arena = static_cast<VHmpa_arena*>(VHmpa_Allocate(sizeof(VHmpa_arena)));
    auto* sentinel = static_cast<VHmpa_header*>(VHmpa_Allocate(headerBytes));
    // An empty ring is the sentinel linked to itself, which is what linkInUse relies on for the
    // first allocation.
    sentinel->next = sentinel;
    sentinel->previous = sentinel;
    sentinel->size = 0;
    arena->spareCount = 0;
    arena->spareList = nullptr;
    arena->inUseMBlocks = sentinel;
    arena->nextArena = arenaList;
    arenaList = arena;
    return arena;
}

void VHmpa_DestroyArena(VHmpa_arena* arena) {
    // Walks the addresses of the links rather than the arenas, so that the first arena is unhooked
    // in the same way as a later one. An arena that is not on the list is an internal error.
    VHmpa_arena** link = &arenaList;
    while (*link != nullptr && *link != arena) link = &(*link)->nextArena;
    if (arena == nullptr || *link == nullptr) VHsys_InternalError(VHsys_moduleArena, __LINE__);
    *link = arena->nextArena;
    // The shortcuts are cleared so that the accessors cannot return a destroyed arena.
    if (arena == compilerArena) compilerArena = nullptr;
    if (arena == permanentArena) permanentArena = nullptr;

    VHmpa_header* sentinel = arena->inUseMBlocks;
    // Cuts the ring open at its last header. The walk below then starts at the sentinel, frees it
    // along with the live allocations, and ends at the null.
    sentinel->previous->next = nullptr;
    for (VHmpa_header* h = sentinel; h != nullptr;) {
        VHmpa_header* next = h->next;
        VHmpa_Free(h);
        h = next;
    }
    for (VHmpa_header* h = arena->spareList; h != nullptr;) {
        VHmpa_header* next = h->next;
        VHmpa_Free(h);
        h = next;
    }
    VHmpa_Free(arena);
}

void VHmpa_DestroyAllArenas() {
    permanentArena = nullptr;
    while (arenaList != nullptr) VHmpa_DestroyArena(arenaList);
}

VHmpa_arena* VHmpa_PermanentArena() { return permanentArena; }
VHmpa_arena* VHmpa_CompilerArena() { return compilerArena; }
void VHmpa_SetCompilerArena(VHmpa_arena* arena) { compilerArena = arena; }

void* VHmpa_ArenaAllocBlock(VHmpa_arena* arena) {
    return VHmpa_ArenaAlloc(arena, VHmpa_blockDataBytes);
}

void* VHmpa_ArenaAlloc(VHmpa_arena* arena, size_t n) {
    VHmpa_header* h;
    // Only a request of exactly the block size may take a spare, since the spares all have that
    // size. A reused block still holds its old contents, apart from the header.
    if (n == VHmpa_blockDataBytes && arena->spareList != nullptr) {
        h = arena->spareList;
        arena->spareList = h->next;
        --arena->spareCount;
    } else {
        h = static_cast<VHmpa_header*>(VHmpa_Allocate(n + headerBytes));
    }
    // The size must be recorded for a spare too: VHmpa_ArenaFree decides by it whether the
    // allocation can be cached.
    h->size = n;
    linkInUse(arena, h);
    return dataOf(h);
}

void VHmpa_ArenaFree(VHmpa_arena* arena, void* p) {
    if (p == nullptr) return;
    VHmpa_header* h = headerOf(p);
    unlinkInUse(h);
    // With six spares already kept, a seventh freed block goes back to the system. A cached block
    // joins the spares of the arena passed in, so that must be the arena it was allocated from.
    if (h->size == VHmpa_blockDataBytes && arena->spareCount < VHmpa_maxSpareBlocks) {
        ++arena->spareCount;
        h->next = arena->spareList;
        h->previous = nullptr;
        arena->spareList = h;
        return;
    }
    VHmpa_Free(h);
}

void VHmpa_ArenaFreeList(VHmpa_arena* arena, void** head) {
    if (head == nullptr || *head == nullptr) return;
    void* node = *head;
    *head = nullptr;
    while (node != nullptr) {
        void* next = *static_cast<void**>(node);
        VHmpa_ArenaFree(arena, node);
        node = next;
    }
}

void* VHmpa_ArenaRealloc(VHmpa_arena* arena, size_t n, void* p) {
    if (p == nullptr) return VHmpa_ArenaAlloc(arena, n);
    VHmpa_header* h = headerOf(p);
    // Reallocation may move the header, and its neighbours would then point at the old address. It
    // is therefore taken out of the ring first and linked in again at its new place.
    unlinkInUse(h);
    h = static_cast<VHmpa_header*>(VHmpa_Reallocate(n + headerBytes, h));
    h->size = n;
    linkInUse(arena, h);
    return dataOf(h);
}

void* VHmpa_CellLink(const void* cell, size_t linkOffset) {
    void* next;
    // Copying bytes instead of dereferencing a pointer lets the link lie at an unaligned address.
    std::memcpy(&next, static_cast<const char*>(cell) + linkOffset, sizeof next);
    return next;
}

void VHmpa_SetCellLink(void* cell, size_t linkOffset, void* next) {
    std::memcpy(static_cast<char*>(cell) + linkOffset, &next, sizeof next);
}

namespace {

uint32_t linkCells(char* base, uint32_t count, size_t cellSize, size_t linkOffset,
                   void** firstCell) {
    // Cells are linked in address order. The callers guarantee at least one cell; with none,
    // *firstCell would still be given the base.
    for (uint32_t i = 0; i < count; ++i) {
        char* cell = base + i * cellSize;
        VHmpa_SetCellLink(cell, linkOffset, i + 1 < count ? cell + cellSize : nullptr);
    }
    *firstCell = base;
    return count;
}

}  // namespace

uint32_t VHmpa_NewCellBlock(VHmpa_arena* arena, size_t cellSize, size_t linkOffset,
                            void** firstCell) {
    // The link must fit wholly inside the cell, or writing it would spill into the next cell or
    // past the block.
    if (cellSize == 0 || cellSize > VHmpa_blockDataBytes || linkOffset + sizeof(void*) > cellSize)
        VHsys_InternalError(VHsys_moduleArena, __LINE__);
    char* block = static_cast<char*>(VHmpa_ArenaAllocBlock(arena));
    // The division rounds down and the remainder stays unused: cells of 24 bytes give 340 to a
    // block, with 20 bytes left over.
    return linkCells(block, static_cast<uint32_t>(VHmpa_blockDataBytes / cellSize), cellSize,
                     linkOffset, firstCell);
}

void VHmpa_AllocCellArray(VHmpa_arena* arena, uint32_t count, size_t cellSize, size_t linkOffset,
                          void** firstCell) {
    if (count == 0 || cellSize == 0 || linkOffset + sizeof(void*) > cellSize)
        VHsys_InternalError(VHsys_moduleArena, __LINE__);
    // The array is one allocation and may exceed a block. The product is formed in size_t, so it
    // is not cut to 32 bits where size_t is wider.
    char* base = static_cast<char*>(VHmpa_ArenaAlloc(arena, static_cast<size_t>(count) * cellSize));
    linkCells(base, count, cellSize, linkOffset, firstCell);
}
