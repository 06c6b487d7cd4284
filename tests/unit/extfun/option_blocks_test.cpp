// Stream-open option blocks as a table: the settings a sequence of
// option-block slots leaves, given to a stream in replacing and in adding
// mode (its write flags, break widths, binary ordering and domain-free),
// and the failure codes of bad settings, which change nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extfun/interface_tables.h"
#include "extfun/stream_items.h"
#include "runtime/streams/output_sets.h"
#include "runtime/streams/streams.h"
#include "vm/call_stack.h"
#include "vm/program.h"
#include "vm/stacks.h"
#include "../runtime/vm_fixture.h"

using namespace qt_vm_test;

namespace {

// One slot call: its name, its operand and the failure it must leave.
struct Step {
    // Selects the table function in call(). Slots without an operand, such as "reset", ignore the
    // value, and the rows write 0 there.
    const char* slot;
    int32_t value;
    // Compared after every step and not just at the end, so a successful call must also reset the
    // indicator to 0: width -1 leaves 63, then width 10 leaves 0.
    int32_t failure;
};

// The steps fill one block, which is then applied once; the fields after writeFlagsBefore are the
// state expected in the stream afterwards.
struct BlockRow {
    const char* what;
    std::vector<Step> steps;
    bool adding;
    // What the stream holds just before the block is applied. When replacing, it is lost: 0x400
    // becomes 0 with an untouched block. When adding, 0x102 with modifier 2 becomes 0x012, as
    // 0x002 stays and the block's 0x010 displaces the opposite case 0x100.
    uint32_t writeFlagsBefore;
    uint32_t writeFlags;
    uint32_t preferred;
    uint32_t maximum;
    uint32_t ordering;
    bool domainFree;
};

class OptionBlockTest : public VmTest, public ::testing::WithParamInterface<BlockRow> {
  protected:
    VHio_stream* stream = nullptr;
    VHxf_apiHandle shelf{};

    // The program is reset before its newline text is set, and the interface is initialised before
    // the shelf handle that is built on it. The stream comes last and is opened on a buffer, so no
    // file is involved.
    void SetUp() override {
        VmTest::SetUp();
        VHvm_ResetProgram();
        VHvm_Program().newlineText = "\n";
        VHvm_InitCellPool();
        VHio_InitStreams();
        VHio_InitOutputSets();
        VHxf_InitApi();
        VHxf_InitHandle(&shelf, ZQXF_if_StreamShelf);
        stream = VHio_NewStream(nullptr);
        VHio_OpenStreamOnBuffer(stream);
    }
    // Undoes the set-up in roughly reverse order. The test body does not release the block it
    // creates; the call's stream items go first, while the stream and the interface still exist.
    void TearDown() override {
        VHxf_ReleaseCallStreamItems();
        VHio_FreeStream(stream);
        VHxf_TermApi();
        VHio_TermOutputSets();
        VHio_TermStreams();
        VHvm_TermCellPool();
        VHvm_ResetProgram();
        VmTest::TearDown();
    }
};

// Goes through the block's own function table, as an external caller would. The slot's return
// value is passed back but the test does not use it, relying on the failure indicator instead.
int32_t call(VHxf_apiHandle* b, const std::string& slot, int32_t value) {
    const VHxf_interfaceTable* t = b->table;
    if (slot == "modifiers") return t->SetFormatModifiers(b, value);
    if (slot == "clear") return t->ClearFormatModifiers(b, value);
    if (slot == "preferred") return t->SetPreferredBreakWidth(b, value);
    if (slot == "maximum") return t->SetMaximumBreakWidth(b, value);
    if (slot == "nobreak") return t->ClearBreakWidth(b);
    if (slot == "order") return t->SetBinaryOrdering(b, value);
    if (slot == "free") return t->SetDomainFree(b);
    if (slot == "nofree") return t->ClearDomainFree(b);
    if (slot == "reset") return t->ResetOptionBlock(b);
    // Records a failure without stopping the test, so a misspelt slot name in a row is reported
    // rather than silently skipped.
    ADD_FAILURE() << "no slot " << slot;
    return 0;
}

// Modifiers accumulate over calls: 1, 4 and 16 give 0x482 together, and 0 clears them all. A
// rejected call leaves the block as it was: after 8, the value 10 asks for both cases, fails with
// 65, and 0x100 still reaches the stream.
TEST_P(OptionBlockTest, TheSlotsSettingsReachTheStream) {
    const BlockRow& row = GetParam();
    VHxf_apiHandle* block = shelf.table->CreateOptionBlock(&shelf);
    ASSERT_NE(block, nullptr);
    for (const Step& s : row.steps) {
        call(block, s.slot, s.value);
        // Streamed with the slot and value because one row may call the same slot several times,
        // as with "maximum" 40 and then 60.
        EXPECT_EQ(block->table->FailureIndicator(block), s.failure) << s.slot << " " << s.value;
    }
    // Set after the steps and directly before applying, so the difference seen below comes from
    // the block alone.
    stream->writeFlags = row.writeFlagsBefore;
    VHxf_ApplyOptionBlock(stream, block, row.adding);
    EXPECT_EQ(stream->writeFlags, row.writeFlags);
    EXPECT_EQ(stream->breakWidth, row.preferred);
    // The maximum width is kept in the stream's attachment, unlike the preferred width, which is
    // in the stream itself.
    EXPECT_EQ(stream->attachment->maximumWidth, row.maximum);
    EXPECT_EQ(stream->property, row.ordering);
    EXPECT_EQ((stream->flags & VHio_flagDomainFree) != 0, row.domainFree);
}

// clang-format off
const BlockRow kRows[] = {
    {"defaults", {}, false, 0x400, 0, 0, 0, 0, false},
    {"each modifier maps to its write flag",
     {{"modifiers", 1, 0}, {"modifiers", 4, 0}, {"modifiers", 16, 0}}, false, 0, 0x482, 0, 0, 0, false},
    {"lower case replaces upper case in the block", {{"modifiers", 8, 0}, {"modifiers", 2, 0}},
     false, 0, 0x010, 0, 0, 0, false},
    {"upper and lower case together fail", {{"modifiers", 8, 0}, {"modifiers", 10, 65}},
     false, 0, 0x100, 0, 0, 0, false},
    {"bits at 32 and above fail", {{"modifiers", 32, 61}, {"clear", 64, 61}}, false, 0, 0, 0, 0,
     0, false},
    {"clearing nothing fails; clearing a bit clears it",
     {{"modifiers", 5, 0}, {"clear", 0, 64}, {"clear", 4, 0}}, false, 0, 0x002, 0, 0, 0, false},
    {"0 clears every modifier", {{"modifiers", 5, 0}, {"modifiers", 0, 0}}, false, 0x100, 0, 0,
     0, 0, false},
    {"adding keeps the stream's flags; the block's case wins",
     {{"modifiers", 2, 0}}, true, 0x102, 0x012, 0, 0, 0, false},
    {"break widths: the maximum below the preferred fails",
     {{"preferred", 50, 0}, {"maximum", 40, 59}, {"maximum", 60, 0}}, false, 0, 0, 50, 60, 0,
     false},
    {"a negative width fails, and a good one after it succeeds",
     {{"preferred", -1, 63}, {"preferred", 10, 0}, {"maximum", -2, 63}}, false, 0, 0, 10, 0, 0,
     false},
    {"cleared break widths", {{"preferred", 5, 0}, {"maximum", 9, 0}, {"nobreak", 0, 0}}, false,
     0, 0, 0, 0, 0, false},
    {"binary ordering 0 to 3", {{"order", 4, 60}, {"order", -1, 60}, {"order", 3, 0}}, false, 0,
     0, 0, 0, 3, false},
    {"domain-free", {{"free", 0, 0}}, false, 0, 0, 0, 0, 0, true},
    {"domain-free cleared again", {{"free", 0, 0}, {"nofree", 0, 0}}, false, 0, 0, 0, 0, 0,
     false},
    {"reset restores the defaults",
     {{"modifiers", 5, 0}, {"preferred", 5, 0}, {"order", 2, 0}, {"reset", 0, 0}}, false, 0, 0,
     0, 0, 0, false},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Rows, OptionBlockTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<BlockRow>& info) {
                             // Test names may not contain the blanks and punctuation of the row
                             // descriptions, so the index is used. Inserting a row therefore
                             // renames all rows after it.
                             return "row" + std::to_string(info.index);
                         });

}  // namespace
