// Bit vectors and block chains.
#include <gtest/gtest.h>

#include "support_fixture.h"
#include "system/arena.h"
#include "system/bitvector.h"

namespace {

using qt_test::SupportFixture;

// Installs a compiler arena for each test, because start-up leaves it null. It is destroyed before
// the base fixture shuts down.
class BitVector : public SupportFixture {
  protected:
    void SetUp() override {
        SupportFixture::SetUp();
        VHmpa_SetCompilerArena(VHmpa_CreateArena());
    }
    void TearDown() override {
        VHmpa_DestroyArena(VHmpa_CompilerArena());
        SupportFixture::TearDown();
    }
    // Clears the bits explicitly, so that no test depends on what a new vector contains.
    VHsys_bitVector* cleared(uint32_t n) {
        VHsys_bitVector* v = VHsys_NewBitVector(n);
        VHsys_ClearAllBits(v);
        return v;
    }
};

TEST_F(BitVector, BitPositions) {
    VHsys_bitVector* v = cleared(8);
    // Bits count from 1. Bit n lies in byte n / 8 at position (n + 7) % 8: bit 8 is byte 1, mask
    // 0x80; bit 7 is byte 0, mask 0x40. Position 7 of byte 0 therefore belongs to no bit, and a
    // vector of 8 bits needs two bytes.
    VHsys_SetBit(v, 8, 1);
    EXPECT_EQ(v->bytes[1], 0x80) << "bit 8 is position 7 of byte 1";
    EXPECT_EQ(v->bytes[0], 0);
    VHsys_SetBit(v, 1, 1);
    EXPECT_EQ(v->bytes[0], 0x01);
    VHsys_SetBit(v, 7, 1);
    EXPECT_EQ(v->bytes[0], 0x41);
}

TEST_F(BitVector, OutOfRangeIsAnInternalError) {
    VHsys_bitVector* v = cleared(8);
    // Valid numbers run from 1 to the count, here 8. Both neighbours, 0 and 9, raise an internal
    // error, which the guard turns into the result 0.
    EXPECT_EQ(VHsys_RunGuarded([&] { VHsys_TestBit(v, 9); }), 0);
    EXPECT_NE(lastLog().find("Identification code: '1039-"), std::string::npos);
    EXPECT_EQ(VHsys_RunGuarded([&] { VHsys_TestBit(v, 0); }), 0);
    EXPECT_EQ(VHsys_RunGuarded([&] { VHsys_SetBit(v, 9, 1); }), 0);
    EXPECT_EQ(VHsys_RunGuarded([] { VHsys_ReleaseBitVector(nullptr); }), 0);
    EXPECT_EQ(VHsys_RunGuarded([] { VHsys_ResizeBitVector(nullptr, 3); }), 0);
    // The last valid bit passes, and the guard returns 1 for a call that completes, even after the
    // errors above.
    EXPECT_EQ(VHsys_RunGuarded([&] { VHsys_TestBit(v, 8); }), 1);
}

TEST_F(BitVector, ClearingOneBitLeavesTheOthers) {
    VHsys_bitVector* v = cleared(10);
    VHsys_SetBit(v, 3, 1);
    VHsys_SetBit(v, 5, 1);
    // Bits 3 and 5 share byte 0 (masks 0x04 and 0x10), so clearing must change just its own mask.
    VHsys_SetBit(v, 3, 0);
    EXPECT_EQ(VHsys_TestBit(v, 5), 1);
    EXPECT_EQ(VHsys_TestBit(v, 3), 0);
}

TEST_F(BitVector, SetAllThenClearTwo) {
    VHsys_bitVector* v = VHsys_NewBitVector(40);
    VHsys_SetAllBits(v);
    VHsys_SetBit(v, 17, 0);
    VHsys_SetBit(v, 20, 0);
    for (uint32_t k = 1; k <= 40; ++k)
        EXPECT_EQ(VHsys_TestBit(v, k), k == 17 || k == 20 ? 0 : 1) << k;
}

TEST_F(BitVector, Intersection) {
    VHsys_bitVector* a = cleared(10);
    VHsys_bitVector* b = cleared(30);
    VHsys_SetBit(b, 25, 1);
    VHsys_SetBit(a, 2, 1);
    // Vectors of different lengths may be compared; only numbers valid in both can match,
    // whichever is passed first.
    EXPECT_EQ(VHsys_BitVectorsIntersect(a, b), 0) << "bit 25 is beyond a's count";
    VHsys_SetBit(a, 7, 1);
    VHsys_SetBit(b, 7, 1);
    EXPECT_EQ(VHsys_BitVectorsIntersect(a, b), 1);
    EXPECT_EQ(VHsys_BitVectorsIntersect(b, a), 1);
}

TEST_F(BitVector, IntersectionIgnoresBitsBeyondTheCount) {
    // All bytes set: the unused positions of the last byte and position 7 of
    // byte 0 are not members.
    VHsys_bitVector* a = VHsys_NewBitVector(9);
    VHsys_bitVector* b = VHsys_NewBitVector(20);
    VHsys_SetAllBits(a);
    VHsys_ClearAllBits(b);
    // Bit 10 shares byte 1 with bits 8 and 9 of a, where every position was set, so an unmasked
    // comparison would match. Bit 16 is in byte 2, beyond the bits of a.
    VHsys_SetBit(b, 10, 1);
    VHsys_SetBit(b, 16, 1);
    EXPECT_EQ(VHsys_BitVectorsIntersect(a, b), 0);
    VHsys_bitVector* c = VHsys_NewBitVector(3);
    VHsys_bitVector* d = VHsys_NewBitVector(3);
    VHsys_ClearAllBits(c);
    VHsys_ClearAllBits(d);
    // Writes the unused position 7 of byte 0 directly, as no bit number reaches it. Both vectors
    // have it set and still must not intersect until bit 3 is set in both.
    c->bytes[0] = 0x80;
    d->bytes[0] = 0x80;
    EXPECT_EQ(VHsys_BitVectorsIntersect(c, d), 0);
    VHsys_SetBit(c, 3, 1);
    VHsys_SetBit(d, 3, 1);
    EXPECT_EQ(VHsys_BitVectorsIntersect(c, d), 1);
}

TEST_F(BitVector, ResizeKeepsBits) {
    VHsys_bitVector* v = cleared(5);
    VHsys_SetBit(v, 4, 1);
    // The result must replace the old pointer, since the vector may have moved.
    v = VHsys_ResizeBitVector(v, 100);
    EXPECT_EQ(v->count, 100u);
    EXPECT_EQ(VHsys_TestBit(v, 4), 1);
    VHsys_SetBit(v, 100, 1);
    EXPECT_EQ(VHsys_TestBit(v, 100), 1);
    VHsys_bitVector* empty = VHsys_NewBitVector(0);
    VHsys_SetAllBits(empty);
    VHsys_bitVector* grown = VHsys_ResizeBitVector(empty, 12);
    EXPECT_NE(grown, empty) << "a vector of count 0 is replaced";
    EXPECT_EQ(grown->count, 12u);
}

class BlockChain : public SupportFixture {};

TEST_F(BlockChain, SecondBlockAfter2042Words) {
    VHsys_blockChain* chain = VHsys_NewBlockChain();
    EXPECT_EQ(chain->total, 0u);
    EXPECT_EQ(chain->first, nullptr);
    for (uint32_t i = 0; i < 2042; ++i) VHsys_AppendChainWord(chain, i);
    // One block holds exactly 2042 words: first and current are still the same, and the next word
    // opens a second block.
    EXPECT_EQ(chain->first, chain->current);
    VHsys_AppendChainWord(chain, 2042);
    ASSERT_NE(chain->first->next, nullptr);
    EXPECT_EQ(chain->current, chain->first->next);
    EXPECT_EQ(chain->current->used, 1u);
    EXPECT_EQ(chain->current->data[0], 2042u);
    // The total covers the whole chain, while used counts the words of a single block.
    EXPECT_EQ(chain->total, 2043u);
    uint32_t expected = 0;
    // Following next from the first block gives the words in the order they were appended, across
    // the block boundary too.
    for (VHsys_chainBlock* b = chain->first; b != nullptr; b = b->next)
        for (uint32_t i = 0; i < b->used; ++i) EXPECT_EQ(b->data[i], expected++);
    // Freeing takes the address of the pointer and sets it to null, which makes a repeated call
    // harmless. A null address is accepted as well.
    VHsys_FreeBlockChain(&chain);
    EXPECT_EQ(chain, nullptr);
    VHsys_FreeBlockChain(&chain);
    VHsys_FreeBlockChain(nullptr);
}

}  // namespace
