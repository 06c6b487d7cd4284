// Run-time buffers and chunk stores: appends across chunk boundaries, reads
// at any offset, copies and the store's chunk rules.
#include <gtest/gtest.h>

#include <string>

#include "vm/buffers.h"
#include "vm_fixture.h"

using namespace qt_vm_test;

namespace {

class BufferTest : public VmTest {};

// Reads from offset 0 into a string sized by the buffer's reported length, then trims it to the
// count the read stored in n. A read that comes up short therefore shows as a shorter string and
// not as trailing NULs.
std::string contents(VHvm_buffer* b) {
    std::string s(VHvm_BufferLength(b), '\0');
    size_t n = 0;
    VHvm_ReadBufferAt(b, &n, s.data(), s.size(), 0);
    s.resize(n);
    return s;
}

TEST_F(BufferTest, SmallChunkBuffersHoldLongTextsAcrossChunks) {
    VHvm_buffer* b = VHvm_NewSmallChunkBuffer();
    std::string text;
    // The letters repeat every 26 bytes, so a read that starts a few bytes off gives different
    // text: offset 150 must begin with 'u' (150 % 26 = 20).
    for (int i = 0; i < 500; ++i) text += static_cast<char>('a' + i % 26);
    VHvm_AppendToBuffer(b, text.data(), 100);
    VHvm_AppendToBuffer(b, text.data() + 100, 400);
    EXPECT_EQ(contents(b), text);
    // A read that starts inside the second chunk.
    char piece[50];
    size_t n = 0;
    VHvm_ReadBufferAt(b, &n, piece, sizeof piece, 150);
    EXPECT_EQ(std::string(piece, n), text.substr(150, 50));
    // Reading at the end gives nothing.
    VHvm_ReadBufferAt(b, &n, piece, sizeof piece, 500);
    EXPECT_EQ(n, 0u);
    // The copy is taken before the reset and compared after it, so a copy that merely shared the
    // emptied chunks would fail. Each buffer is then released on its own.
    VHvm_buffer* copy = VHvm_CopyBuffer(b);
    VHvm_ResetBuffer(b);
    EXPECT_EQ(contents(b), "");
    EXPECT_EQ(contents(copy), text);
    VHvm_ReleaseBuffer(b);
    VHvm_ReleaseBuffer(copy);
}

TEST_F(BufferTest, SizedChunkBuffersKeepTheirFirstChunkCapacity) {
    VHvm_buffer* b = VHvm_NewSizedChunkBuffer(5);
    VHvm_AppendToBuffer(b, "abcdefghijkl", 12);
    EXPECT_EQ(contents(b), "abcdefghijkl");
    // Twelve bytes in chunks of 5 need at least three chunks. The second must not grow to take the
    // remaining 7 bytes in one piece.
    EXPECT_EQ(b->first->capacity, 5u);
    EXPECT_EQ(b->first->next->capacity, 5u);
    VHvm_ReleaseBuffer(b);
}

TEST_F(BufferTest, ATextValueReadsABufferChunkByChunk) {
    VHvm_buffer* b = VHvm_NewSmallChunkBuffer();
    std::string text(250, 'x');
    VHvm_AppendToBuffer(b, text.data(), text.size());
    VHvm_runTextValue* v = VHvm_MakeBufferTextValue(b, 250);
    VHvm_ReleaseBuffer(b);  // the text value holds its own reference
    std::string read;
    // The value is rewound before the first piece is asked for. The loop appends before it tests
    // atEnd, so a last piece delivered together with atEnd still counts.
    v->base.rewind(&v->base);
    do {
        v->base.nextPiece(&v->base);
        read.append(v->base.piece, v->base.pieceLength);
    } while (!v->base.atEnd);
    EXPECT_EQ(read, text);
    VHvm_ReleaseTextValue(v);
}

TEST_F(BufferTest, AChunkStoreKeepsItsTextsInPlace) {
    VHvm_chunkStore* store = VHvm_NewChunkStore();
    const char* a = VHvm_ChunkStoreAppend(store, 5, "alpha");
    std::string big(9000, 'b');
    const char* b = VHvm_ChunkStoreAppend(store, big.size(), big.data());
    std::string fill(8160, 'f');
    const char* c = VHvm_ChunkStoreAppend(store, fill.size(), fill.data());
    const char* d = VHvm_ChunkStoreAppend(store, 5, "delta");
    // The four pointers are compared after the last append, so a store that moved or overwrote an
    // earlier text while making room for 9000 or 8160 bytes would be caught here. Lengths are
    // given explicitly, so no NUL is needed behind a text.
    EXPECT_EQ(std::string(a, 5), "alpha");
    EXPECT_EQ(std::string(b, big.size()), big);
    EXPECT_EQ(std::string(c, fill.size()), fill);
    EXPECT_EQ(std::string(d, 5), "delta");
    VHvm_ChunkStoreFree(store);
}

}  // namespace
