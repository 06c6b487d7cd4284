// Caller-supplied memory: the free-block list, first-fit block allocation,
// arenas carved from chains of blocks, and shared-object reference counts.
#include "markup/kernel/kernel.h"

namespace {
constexpr size_t kHeader = sizeof(VHkrn_memoryBlock);
}

int VHkrn_AddMemory(VHkrn_parserFrame* ctx, size_t size, void* block) {
    // The last test refuses a block too small for the request that failed most recently, as adding
    // it would not let that request succeed.
    if (block == nullptr || size < 16 || size < kHeader + 8 || size < ctx->sizeNeeded) return 0;
    auto* b = static_cast<VHkrn_memoryBlock*>(block);
    b->next = ctx->freeList;
    b->size = size;
    b->used = kHeader;
    ctx->freeList = b;
    return 1;
}

int VHkrn_AllocateBlock(VHkrn_parserFrame* ctx, size_t size, VHkrn_memoryBlock** block) {
    size_t needed = kHeader + VHkrn_RoundUp(size, VHkrn_alignment);
    VHkrn_memoryBlock* prev = nullptr;
    for (VHkrn_memoryBlock* b = ctx->freeList; b != nullptr; prev = b, b = b->next) {
        // The block is handed over whole, never split; VHkrn_ArenaAllocate uses up what remains.
        if (b->size >= needed) {
            if (prev)
                prev->next = b->next;
            else
                ctx->freeList = b->next;
            // The used count includes the header and the caller's first piece, which starts right
            // after the header.
            b->used = needed;
            b->next = nullptr;
            *block = b;
            return 1;
        }
    }
    *block = nullptr;
    // Kept as the minimum that VHkrn_AddMemory accepts.
    ctx->sizeNeeded = needed;
    return 0;
}

int VHkrn_ArenaAllocate(VHkrn_parserFrame* ctx, size_t size, VHkrn_memoryBlock* arena, void** out) {
    // Only the arena's own block and the newest one (which stands next to
    // it) are tried, so that an allocation does not walk the whole chain.
    VHkrn_memoryBlock* tries[2] = {arena, arena->next};
    for (VHkrn_memoryBlock* b : tries) {
        if (b == nullptr) continue;
        size_t used = VHkrn_RoundUp(b->used, VHkrn_alignment);
        // Rounding can carry the used count past the size, so that is tested before subtracting.
        // With alignment 8, size 256 and used 100, a request for 40 starts at 104 and leaves used
        // at 144.
        if (b->size >= used && b->size - used >= size) {
            *out = reinterpret_cast<unsigned char*>(b) + used;
            b->used = VHkrn_RoundUp(used + size, VHkrn_alignment);
            return 1;
        }
    }
    VHkrn_memoryBlock* nb;
    if (!VHkrn_AllocateBlock(ctx, size, &nb)) {
        *out = nullptr;
        return 0;
    }
    // Linked directly behind the arena's own block, where the next call tries it; the block it
    // displaces is not tried again.
    nb->next = arena->next;
    arena->next = nb;
    *out = reinterpret_cast<unsigned char*>(nb) + kHeader;
    return 1;
}

void VHkrn_ReleaseArena(VHkrn_parserFrame* ctx, VHkrn_memoryBlock* arena) {
    if (arena == nullptr) return;
    VHkrn_memoryBlock* last = arena;
    while (last->next) last = last->next;
    // The whole chain goes to the front of the free list. Used counts stay stale until
    // VHkrn_AllocateBlock sets them.
    last->next = ctx->freeList;
    ctx->freeList = arena;
}

void VHkrn_ReleaseSyntax(VHkrn_parserFrame* ctx, VHkrn_syntax* syntax) {
    if (syntax == nullptr) return;
    // The block header is a member of the syntax, so the syntax must not be read after its last
    // release.
    if (--syntax->referenceCount == 0) VHkrn_ReleaseArena(ctx, &syntax->block);
}

void VHkrn_ReleaseSyntaxReferences(VHkrn_parserFrame* ctx) {
    // Each slot gives up one reference, so a syntax held in two slots loses two.
    VHkrn_syntax** slots[3] = {&ctx->currentSyntax, &ctx->documentSyntax, &ctx->dtdSyntax};
    for (VHkrn_syntax** s : slots) {
        VHkrn_ReleaseSyntax(ctx, *s);
        *s = nullptr;
    }
}

void VHkrn_TakeFreeBlocks(VHkrn_parserFrame* ctx, VHkrn_memoryBlock** list) {
    *list = ctx->freeList;
    ctx->freeList = nullptr;
}
