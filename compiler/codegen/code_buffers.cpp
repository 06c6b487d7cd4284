// Code buffers. The main code is a chain of blocks of VHcgn_mainBlockWords
// words and each side segment a chain of cells of VHcgn_segmentCellWords
// words; both grow by whole blocks or cells, so stored code never moves to
// make room, and offset i lies in block i / size at index i % size.
#include "compiler/codegen/code_buffers.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "compiler/codegen/code_locations.h"
#include "compiler/codegen/codegen_support.h"
#include "compiler/codegen/image_writer.h"

namespace {

struct MainBlock {
    uint32_t words[VHcgn_mainBlockWords];
};

// Cells are recycled without being cleared, so a word at or beyond a segment's length is stale and
// must not be read.
struct SegmentCell {
    uint32_t words[VHcgn_segmentCellWords];
};

// A segment in use holds at least one cell, even at length 0, and a free one holds none. The cells
// are borrowed from cellStore, so moving a Segment when the table grows leaves its words where
// they are.
struct Segment {
    bool inUse = false;
    uint32_t length = 0;
    std::vector<SegmentCell*> cells;
};

struct CodeBlockEntry {
    uint32_t start;
    uint32_t length;
};

// Both chains may end in a block or cell that is partly or wholly unused; mainTotal and each
// segment's length alone say how many words count.
struct CodeBuffers {
    std::vector<std::unique_ptr<MainBlock>> mainBlocks;
    uint32_t mainTotal = 0;
    std::vector<Segment> segments;
    std::vector<std::unique_ptr<SegmentCell>> cellStore;  // owns every cell
    // Cells given back by flushed or freed segments. They stay owned by cellStore, so memory is
    // released only with the whole CodeBuffers.
    std::vector<SegmentCell*> freeCells;
    std::vector<CodeBlockEntry> blocks;
    bool blockOpen = false;
};

CodeBuffers* buffers = nullptr;

// Every access but the fast path of VHcgn_AppendCodeWord comes through here, so use before
// VHcgn_InitCodeBuffers or after VHcgn_TermCodeBuffers is caught by the check.
CodeBuffers& B() {
    VHCGN_CHECK(VHcgn_modCodeBuffers, buffers != nullptr);
    return *buffers;
}

SegmentCell* TakeCell() {
    CodeBuffers& b = B();
    if (b.freeCells.empty()) {
        b.cellStore.push_back(std::make_unique<SegmentCell>());
        return b.cellStore.back().get();
    }
    SegmentCell* cell = b.freeCells.back();
    b.freeCells.pop_back();
    return cell;
}

void ReleaseCells(Segment& s) {
    CodeBuffers& b = B();
    for (SegmentCell* cell : s.cells) b.freeCells.push_back(cell);
    s.cells.clear();
    s.length = 0;
}

// Rejects the main code's -1, unknown numbers and freed segments. The reference is good only until
// VHcgn_NewCodeSegment grows the table, which may move the entries.
Segment& SegmentOf(int32_t segment) {
    CodeBuffers& b = B();
    VHCGN_CHECK(VHcgn_modCodeBuffers, segment >= 0 &&
                                          static_cast<size_t>(segment) < b.segments.size() &&
                                          b.segments[segment].inUse);
    return b.segments[segment];
}

void AppendMain(uint32_t word) {
    CodeBuffers& b = B();
    uint32_t index = b.mainTotal % VHcgn_mainBlockWords;
    // Index 0 alone does not call for a new block: at total 0 the first block already exists. At
    // total 2040 with one block, 2040 / 2040 equals the block count, so a second is added.
    if (index == 0 && b.mainTotal / VHcgn_mainBlockWords == b.mainBlocks.size())
        b.mainBlocks.push_back(std::make_unique<MainBlock>());
    b.mainBlocks[b.mainTotal / VHcgn_mainBlockWords]->words[index] = word;
    ++b.mainTotal;
    if (b.mainTotal >= VHcgn_codeSizeLimit)
        VHcgn_FailInternalLimit("Exceeded maximum rule code size.");
}

// Offset 5000, for example, is word 920 of block 2. Only words already appended can be reached, so
// this cannot extend the code.
uint32_t& MainWord(uint32_t offset) {
    CodeBuffers& b = B();
    VHCGN_CHECK(VHcgn_modCodeBuffers, offset < b.mainTotal);
    return b.mainBlocks[offset / VHcgn_mainBlockWords]->words[offset % VHcgn_mainBlockWords];
}

uint32_t& SegmentWord(Segment& s, uint32_t offset) {
    VHCGN_CHECK(VHcgn_modCodeBuffers, offset < s.length);
    return s.cells[offset / VHcgn_segmentCellWords]->words[offset % VHcgn_segmentCellWords];
}

// Drops the main blocks that lie wholly beyond the current total.
void TrimMainBlocks() {
    CodeBuffers& b = B();
    // Rounds up: 2040 words need one block, 2041 need two. One block is kept even for no code, as
    // after VHcgn_InitCodeBuffers.
    size_t needed = (b.mainTotal + VHcgn_mainBlockWords - 1) / VHcgn_mainBlockWords;
    if (needed == 0) needed = 1;
    while (b.mainBlocks.size() > needed) b.mainBlocks.pop_back();
}

}  // namespace

void VHcgn_InitCodeBuffers() {
    delete buffers;
    buffers = new CodeBuffers;
    buffers->mainBlocks.push_back(std::make_unique<MainBlock>());
    buffers->segments.resize(VHcgn_segmentTableGrowth);
}

void VHcgn_TermCodeBuffers() {
    delete buffers;
    buffers = nullptr;
}

// Hands out the lowest free number. That is why the first two calls after VHcgn_InitCodeBuffers
// yield VHcgn_actionSegment and VHcgn_exitSegment, and why a freed number may come back for
// another segment.
int32_t VHcgn_NewCodeSegment() {
    CodeBuffers& b = B();
    size_t i = 0;
    while (i < b.segments.size() && b.segments[i].inUse) ++i;
    // With all ten entries taken, i is 10 and the table grows to 20, so i names the first new
    // entry.
    if (i == b.segments.size()) b.segments.resize(b.segments.size() + VHcgn_segmentTableGrowth);
    Segment& s = b.segments[i];
    s.inUse = true;
    s.length = 0;
    s.cells.push_back(TakeCell());
    return static_cast<int32_t>(i);
}

void VHcgn_FreeCodeSegment(int32_t segment) {
    Segment& s = SegmentOf(segment);
    ReleaseCells(s);
    s.inUse = false;
}

namespace {

// Handles what the fast path leaves over: the first word of a block or cell, a missing or bad
// segment, and reaching the size limit. Kept out of line so the common path stays small.
[[gnu::noinline]] void AppendCodeWordSlowly(uint32_t word, int32_t segment) {
    if (segment == VHcgn_mainCode) {
        AppendMain(word);
        return;
    }
    Segment& s = SegmentOf(segment);
    uint32_t index = s.length % VHcgn_segmentCellWords;
    if (index == 0 && s.length / VHcgn_segmentCellWords == s.cells.size())
        s.cells.push_back(TakeCell());
    s.cells[s.length / VHcgn_segmentCellWords]->words[index] = word;
    ++s.length;
    if (s.length >= VHcgn_codeSizeLimit)
        VHcgn_FailInternalLimit("Exceeded maximum action code size.");
}

}  // namespace

void VHcgn_AppendCodeWord(uint32_t word, int32_t segment) {
    // Most often a word inside the last cell of a side segment or the last
    // block of the main code, far from the size limit; the rest, the checks
    // and their errors are the slow way's.
    CodeBuffers* b = buffers;
    if (b != nullptr) {
        if (segment == VHcgn_mainCode) {
            const uint32_t index = b->mainTotal % VHcgn_mainBlockWords;
            // A nonzero index means the last block is already begun and therefore exists, so no
            // growth test is needed. The limit is compared with the total after this word,
            // matching the test AppendMain makes after storing.
            if (index != 0 && b->mainTotal + 1 < VHcgn_codeSizeLimit) {
                b->mainBlocks[b->mainTotal / VHcgn_mainBlockWords]->words[index] = word;
                ++b->mainTotal;
                return;
            }
        } else if (segment >= 0 && static_cast<size_t>(segment) < b->segments.size()) {
            Segment& s = b->segments[static_cast<size_t>(segment)];
            const uint32_t index = s.length % VHcgn_segmentCellWords;
            if (s.inUse && index != 0 && s.length + 1 < VHcgn_codeSizeLimit) {
                s.cells[s.length / VHcgn_segmentCellWords]->words[index] = word;
                ++s.length;
                return;
            }
        }
    }
    AppendCodeWordSlowly(word, segment);
}

uint32_t VHcgn_GetCodePosition(int32_t segment) {
    if (segment == VHcgn_mainCode) return B().mainTotal;
    return SegmentOf(segment).length;
}

uint32_t VHcgn_GetMainCodePosition() { return B().mainTotal; }

uint32_t VHcgn_ReadCodeWord(int32_t segment, uint32_t offset) {
    if (segment == VHcgn_mainCode) return MainWord(offset);
    return SegmentWord(SegmentOf(segment), offset);
}

void VHcgn_WriteCodeWord(int32_t segment, uint32_t value, uint32_t offset) {
    if (segment == VHcgn_mainCode)
        MainWord(offset) = value;
    else
        SegmentWord(SegmentOf(segment), offset) = value;
}

// Only side segments can be flushed, since SegmentOf refuses the main code. Offsets within the
// segment become main-code offsets by adding the main position held before the call.
void VHcgn_FlushCodeSegment(int32_t segment, int32_t append) {
    Segment& s = SegmentOf(segment);
    if (append) {
        // Copied in runs that end at a cell's end, at a main block's end or
        // at the size limit, as word by word.
        CodeBuffers& b = B();
        uint32_t i = 0;
        while (i < s.length) {
            uint32_t index = b.mainTotal % VHcgn_mainBlockWords;
            if (index == 0 && b.mainTotal / VHcgn_mainBlockWords == b.mainBlocks.size())
                b.mainBlocks.push_back(std::make_unique<MainBlock>());
            uint32_t inCell = i % VHcgn_segmentCellWords;
            // With 100 words to append at main position 2000, the runs are 40 (the main block
            // ends), 32 (the first cell ends) and 28 (the rest). While the total is below the
            // limit each term is at least 1, so the loop advances.
            uint32_t n =
                std::min({s.length - i, VHcgn_segmentCellWords - inCell,
                          VHcgn_mainBlockWords - index, VHcgn_codeSizeLimit - b.mainTotal});
            const uint32_t* from = s.cells[i / VHcgn_segmentCellWords]->words + inCell;
            std::copy(from, from + n,
                      b.mainBlocks[b.mainTotal / VHcgn_mainBlockWords]->words + index);
            b.mainTotal += n;
            i += n;
            if (b.mainTotal >= VHcgn_codeSizeLimit)
                VHcgn_FailInternalLimit("Exceeded maximum rule code size.");
        }
    }
    ReleaseCells(s);
    // Restores the one cell a segment in use must have; it is the cell released last, so nothing
    // is allocated.
    s.cells.push_back(TakeCell());
}

void VHcgn_RemoveMainCodeRange(uint32_t to, uint32_t from) {
    CodeBuffers& b = B();
    VHCGN_CHECK(VHcgn_modCodeBuffers, to < from && from <= b.mainTotal);
    uint32_t shift = from - to;
    // Copying upwards is safe because each target lies below its source. With to 10, from 14 and
    // total 20, words 14 to 19 land at 10 to 15 and the total becomes 16.
    for (uint32_t i = from; i < b.mainTotal; ++i) MainWord(i - shift) = MainWord(i);
    b.mainTotal -= shift;
    TrimMainBlocks();
    // Recorded position pairs follow the moved code. Other stored main-code offsets are not
    // touched here, such as pending EXIT jumps, which VHcgn_ShiftLoopExits moves.
    VHcgn_ShiftCodePositionPairs(to, -static_cast<int64_t>(shift));
}

// Code blocks do not nest: each must be ended before the next begins or the list is written. The
// length stays 0 until then.
uint32_t VHcgn_BeginCodeBlock() {
    CodeBuffers& b = B();
    VHCGN_CHECK(VHcgn_modCodeBuffers, !b.blockOpen);
    b.blocks.push_back({b.mainTotal, 0});
    b.blockOpen = true;
    return b.mainTotal;
}

void VHcgn_EndCodeBlock() {
    CodeBuffers& b = B();
    VHCGN_CHECK(VHcgn_modCodeBuffers, b.blockOpen);
    // Measured from the final total, so words removed from inside the block while it was open are
    // not counted.
    b.blocks.back().length = b.mainTotal - b.blocks.back().start;
    b.blockOpen = false;
}

uint32_t VHcgn_CodeBlockCount() { return static_cast<uint32_t>(B().blocks.size()); }

uint32_t VHcgn_CodeBlockLength(uint32_t index) {
    CodeBuffers& b = B();
    VHCGN_CHECK(VHcgn_modCodeBuffers, index < b.blocks.size());
    return b.blocks[index].length;
}

// Writes the count, then the lengths in order of opening; start positions are not stored in the
// image.
void VHcgn_WriteCodeBlockList(const VHimg_writer& write) {
    CodeBuffers& b = B();
    VHCGN_CHECK(VHcgn_modCodeBuffers, !b.blockOpen);
    VHimg_PutSectionHeader(write, VHimg_secCodeBlockLengths, 1);
    VHimg_PutWord(write, static_cast<uint32_t>(b.blocks.size()));
    std::vector<uint32_t> lengths;
    lengths.reserve(b.blocks.size());
    for (const CodeBlockEntry& e : b.blocks) lengths.push_back(e.length);
    VHimg_PutWords(write, lengths.data(), lengths.size());
}

void VHcgn_WriteCode(const VHimg_writer& write) {
    CodeBuffers& b = B();
    VHimg_PutSectionHeader(write, VHimg_secCode, 1);
    VHimg_PutWord(write, VHimg_codeVersion);
    VHimg_PutWord(write, b.mainTotal);
    uint32_t left = b.mainTotal;
    for (const auto& block : b.mainBlocks) {
        // The last block is usually part full: 3000 words go out as 2040 and 960. Empty code still
        // has one block, and this stops before writing any of it.
        if (left == 0) break;
        uint32_t n = left < VHcgn_mainBlockWords ? left : VHcgn_mainBlockWords;
        VHimg_PutWords(write, block->words, n);
        left -= n;
    }
}
