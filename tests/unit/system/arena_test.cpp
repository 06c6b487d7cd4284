// Arenas with their spare-block cache, and cell pools.
#include <gtest/gtest.h>

#include <cstring>

#include "support_fixture.h"
#include "system/arena.h"

namespace {

using qt_test::SupportFixture;

// Gives each test its own arena, created after the base set-up and destroyed before the base
// tear-down. A test that destroys the arena itself must set the pointer to null, or TearDown would
// destroy it a second time.
class Arena : public SupportFixture {
  protected:
    VHmpa_arena* arena = nullptr;
    void SetUp() override {
        SupportFixture::SetUp();
        arena = VHmpa_CreateArena();
    }
    void TearDown() override {
        if (arena != nullptr) VHmpa_DestroyArena(arena);
        SupportFixture::TearDown();
    }
};

TEST_F(Arena, OnlyWholeBlocksBecomeSpares) {
    // 8180 bytes is the usable size of a whole block, so this request is served like
    // VHmpa_ArenaAllocBlock and its memory can be kept as a spare when freed.
    void* block = VHmpa_ArenaAlloc(arena, 8180);
    VHmpa_ArenaFree(arena, block);
    EXPECT_EQ(arena->spareCount, 1u);
    void* again = VHmpa_ArenaAlloc(arena, 8180);
    EXPECT_EQ(again, block) << "a request of 8180 bytes reuses the spare";
    EXPECT_EQ(arena->spareCount, 0u);
    VHmpa_ArenaFree(arena, again);

    // The free above left one spare. One byte less or more bypasses the cache in both directions,
    // so the count stays at 1 through both passes.
    for (size_t n : {8179u, 8181u}) {
        void* p = VHmpa_ArenaAlloc(arena, n);
        EXPECT_EQ(arena->spareCount, 1u) << n << " bytes is a system allocation";
        VHmpa_ArenaFree(arena, p);
        EXPECT_EQ(arena->spareCount, 1u) << n << " bytes never becomes a spare";
    }
}

TEST_F(Arena, AtMostSixSpares) {
    void* blocks[7];
    // All seven blocks are held at once, so they are distinct and none comes from the spares.
    for (void*& b : blocks) b = VHmpa_ArenaAllocBlock(arena);
    for (int i = 0; i < 7; ++i) {
        VHmpa_ArenaFree(arena, blocks[i]);
        // After the sixth free (i = 5) the count is 6; the seventh block is not kept and the count
        // stays there. That is why blocks[5], not blocks[6], comes back first below.
        EXPECT_EQ(arena->spareCount, static_cast<uint32_t>(i < 6 ? i + 1 : 6));
    }
    // Most recently freed first.
    EXPECT_EQ(VHmpa_ArenaAllocBlock(arena), blocks[5]);
}

TEST_F(Arena, DestroyFreesWhatWasNeverFreed) {
    for (int i = 0; i < 20; ++i) VHmpa_ArenaAlloc(arena, 100 + i);
    for (int i = 0; i < 3; ++i) VHmpa_ArenaAllocBlock(arena);
    VHmpa_DestroyArena(arena);  // the sanitizer build checks that nothing leaks
    arena = nullptr;
}

TEST_F(Arena, ReallocKeepsContentsAndLinks) {
    auto* p = static_cast<char*>(VHmpa_ArenaAlloc(arena, 10));
    std::memcpy(p, "abcdefghij", 10);
    p = static_cast<char*>(VHmpa_ArenaRealloc(arena, 5000, p));
    EXPECT_EQ(std::memcmp(p, "abcdefghij", 10), 0);
    // Reallocating a null pointer acts as a plain allocation.
    auto* q = static_cast<char*>(VHmpa_ArenaRealloc(arena, 7, nullptr));
    ASSERT_NE(q, nullptr);
    VHmpa_ArenaFree(arena, p);
    VHmpa_ArenaFree(arena, q);
    // The in-use list is circular with a head entry that points to itself when empty. Reaching
    // that state shows that the moved allocation was linked in again correctly, since both frees
    // could unlink their entries.
    EXPECT_EQ(arena->inUseMBlocks->next, arena->inUseMBlocks);
}

// Covers a null block, a null address of a list head, and a valid address whose head is null.
TEST_F(Arena, NullFreesDoNothing) {
    VHmpa_ArenaFree(arena, nullptr);
    VHmpa_ArenaFreeList(arena, nullptr);
    void* head = nullptr;
    VHmpa_ArenaFreeList(arena, &head);
    EXPECT_EQ(arena->spareCount, 0u);
}

TEST_F(Arena, FreeListFreesEveryNode) {
    void* head = nullptr;
    for (int i = 0; i < 4; ++i) {
        // The first word of each block holds the link to the next node. Four blocks stay below the
        // limit of six spares, so the spare count equals the number of nodes freed.
        void** node = static_cast<void**>(VHmpa_ArenaAllocBlock(arena));
        *node = head;
        head = node;
    }
    VHmpa_ArenaFreeList(arena, &head);
    EXPECT_EQ(head, nullptr);
    EXPECT_EQ(arena->spareCount, 4u);
}

TEST_F(Arena, DestroyingAnUnknownArenaIsAnInternalError) {
    VHmpa_arena bogus{};
    // The guarded call returns 0 when an internal error ends it. The arena on the stack was never
    // made by VHmpa_CreateArena, so destroying it must be refused.
    EXPECT_EQ(VHsys_RunGuarded([&] { VHmpa_DestroyArena(&bogus); }), 0);
    EXPECT_NE(lastLog().find("Identification code: '51-"), std::string::npos);
}

struct CellCase {
    size_t cellSize;
    size_t linkOffset;
    uint32_t cells;
};

class CellPool : public Arena, public ::testing::WithParamInterface<CellCase> {};

TEST_P(CellPool, CarvesABlock) {
    void* first = nullptr;
    // The count is 8180 divided by the cell size, rounded down: 36 gives 227 (8172 bytes used), 72
    // gives 113 (8136 bytes used).
    EXPECT_EQ(VHmpa_NewCellBlock(arena, GetParam().cellSize, GetParam().linkOffset, &first),
              GetParam().cells);
    uint32_t count = 0;
    char* previous = nullptr;
    for (void* cell = first; cell != nullptr; cell = VHmpa_CellLink(cell, GetParam().linkOffset)) {
        if (previous != nullptr) {
            // Each link leads to the cell exactly one cell size higher, so the list runs in
            // address order without gaps.
            EXPECT_EQ(static_cast<char*>(cell) - previous,
                      static_cast<ptrdiff_t>(GetParam().cellSize));
        }
        previous = static_cast<char*>(cell);
        ++count;
    }
    EXPECT_EQ(count, GetParam().cells);
}

// Sizes 4091 and 4090 lie on either side of half a block: two cells of 4090 fill the 8180 bytes
// exactly, while 4091 leaves room for one.
INSTANTIATE_TEST_SUITE_P(Sizes, CellPool,
                         ::testing::Values(CellCase{36, 0, 227}, CellCase{36, 28, 227},
                                           CellCase{8180, 0, 1}, CellCase{72, 8, 113},
                                           CellCase{4091, 0, 1}, CellCase{4090, 16, 2}));

TEST_F(Arena, CellArray) {
    void* first = nullptr;
    VHmpa_AllocCellArray(arena, 5, 24, 16, &first);
    int count = 0;
    for (void* c = first; c != nullptr; c = VHmpa_CellLink(c, 16)) ++count;
    EXPECT_EQ(count, 5);
}

TEST_F(Arena, PermanentArenaExistsAfterStartUp) {
    // Start-up provides the permanent arena only; code that needs a compiler arena must install
    // one first.
    EXPECT_NE(VHmpa_PermanentArena(), nullptr);
    EXPECT_EQ(VHmpa_CompilerArena(), nullptr);
}

TEST(CountingAllocator, FiguresRaisedAtTheFree) {
    VHsys_services table{};
    VHsys_FillServices(1, nullptr, &table);
    VHsys_ResetMemoryPeak();
    // Figures are compared with this base because earlier allocations may still be counted.
    size_t base = VHsys_MemoryCurrent();
    void* a = nullptr;
    void* b = nullptr;
    ASSERT_EQ(table.allocate(100, &a), 1);
    ASSERT_EQ(table.allocate(100, &b), 1);
    // A request of 100 bytes counts as 104, so two make 208; the later one of 300 counts as 304.
    EXPECT_EQ(VHsys_MemoryCurrent() - base, 208u);
    ASSERT_EQ(table.free(a), 1);
    EXPECT_EQ(VHsys_MemoryCurrent() - base, 104u);
    // The current amount has dropped to 104, but this figure keeps the highest amount reached.
    EXPECT_EQ(VHsys_MemoryFigure() - base, 208u);
    ASSERT_EQ(table.reallocate(300, &b), 1);
    EXPECT_EQ(VHsys_MemoryCurrent() - base, 304u);
    EXPECT_EQ(table.free(nullptr), 1);
    ASSERT_EQ(table.free(b), 1);
    EXPECT_EQ(VHsys_MemoryCurrent(), base);
}

}  // namespace
