// The in-memory journal of a buffer attachment: text batched into records of
// at most 2035 bytes, referent records at their own levels, and the records
// read back in order.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/streams/journal.h"
#include "runtime/streams/referents.h"
#include "runtime/streams/streams.h"
#include "vm/buffers.h"
#include "vm_fixture.h"

using namespace qt_vm_test;

namespace {

// Calls the journal functions directly on an attachment it owns, with no stream or pipe in
// between, so record sizes depend only on the lengths the tests pass.
class JournalTest : public VmTest {
  protected:
    VHio_attachment attachment{};

    void SetUp() override {
        VmTest::SetUp();
        VHio_InitReferents(true);
        std::memset(&attachment, 0, sizeof attachment);
        attachment.kind = VHio_attachBuffer;
        attachment.destination = VHvm_NewSmallChunkBuffer();
        VHio_BeginDeferredSegment(&attachment, false);
    }

    void TearDown() override {
        // The journal goes first, while the buffer and the referents its records may name still
        // exist. The null test covers a set-up that ended before a journal was made.
        if (attachment.journal != nullptr) VHio_FreeJournalNode(attachment.journal, true);
        VHvm_ReleaseBuffer(static_cast<VHvm_buffer*>(attachment.destination));
        VHio_TermReferents();
        VmTest::TearDown();
    }

    // A copy of one decoded record. The text is held as a string of its own, so it stays valid
    // after the cursor moves on.
    struct Read {
        char tag;
        uint32_t level;
        uint32_t length;
        std::string text;
    };

    // Every record of every segment, oldest segment first.
    std::vector<Read> records() {
        // The segment list starts with the newest, so inserting each one at the front turns it
        // round to the order of writing.
        std::vector<VHio_journalSegment*> order;
        for (VHio_journalSegment* s = attachment.journal->segments; s != nullptr; s = s->next)
            order.insert(order.begin(), s);
        std::vector<Read> out;
        for (VHio_journalSegment* s : order) {
            VHio_segmentCursor cursor;
            VHio_StartSegmentCursor(&cursor, s);
            // Records tagged R or S carry their own level; for the others the segment's level is
            // filled in. Only records already written to a segment are seen, so text still pending
            // does not appear before VHio_FlushPendingRecord.
            VHio_decodedRecord r{};
            while (VHio_ReadSegmentRecord(&cursor, &r))
                out.push_back({r.tag, r.tag == 'R' || r.tag == 'S' ? r.level : s->level, r.length,
                               std::string(r.text, r.length)});
        }
        return out;
    }
};

TEST_F(JournalTest, OneLongWriteFillsRecordsOfTheLargestSizeAndKeepsTheRestPending) {
    std::string text(5000, 'a');
    for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>('a' + i % 26);
    VHio_JournalText(&attachment, text.data(), text.size());
    std::vector<Read> flushed = records();
    ASSERT_EQ(flushed.size(), 2u);
    EXPECT_EQ(flushed[0].length, 2035u);
    EXPECT_EQ(flushed[1].length, 2035u);
    // 5000 bytes are two full records of 2035, making 4070, and a rest of 930, which waits for
    // more text or a flush.
    EXPECT_EQ(attachment.journal->pendingLength, 930u);
    VHio_FlushPendingRecord(attachment.journal);
    std::vector<Read> all = records();
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[2].length, 930u);
    EXPECT_EQ(all[0].text + all[1].text + all[2].text, text);
}

TEST_F(JournalTest, ConsecutiveShortWritesShareOneRecord) {
    VHio_JournalText(&attachment, "0123456789", 10);
    VHio_JournalText(&attachment, "abcdefghij", 10);
    // The 20 bytes stay far below the record limit, so nothing is written before this flush and
    // both texts end up in one record.
    VHio_FlushPendingRecord(attachment.journal);
    std::vector<Read> all = records();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].tag, 'T');
    EXPECT_EQ(all[0].text, "0123456789abcdefghij");
}

TEST_F(JournalTest, ReferentRecordsFlushPendingTextAndOpenSegmentsOfTheirLevel) {
    VHio_referent* r = VHio_FindOrCreateReferent("x", 1);
    VHio_JournalText(&attachment, "before", 6);
    // "before" is still pending here and must be written first, or the referent would come ahead
    // of text that precedes it in the output.
    VHio_JournalReferent(&attachment, 0, r);
    VHio_JournalSilentReferent(&attachment, 2, "quiet", 5);
    VHio_JournalText(&attachment, "after", 5);
    VHio_FlushPendingRecord(attachment.journal);
    std::vector<Read> all = records();
    ASSERT_EQ(all.size(), 4u);
    EXPECT_EQ(all[0].tag, 'T');
    EXPECT_EQ(all[0].text, "before");
    EXPECT_EQ(all[1].tag, 'R');
    EXPECT_EQ(all[1].level, 0u);
    EXPECT_EQ(all[2].tag, 'S');
    EXPECT_EQ(all[2].level, 2u);
    EXPECT_EQ(all[2].text, "quiet");
    // Text after a deeper record stays in the deeper segment.
    EXPECT_EQ(all[3].tag, 'T');
    EXPECT_EQ(all[3].level, 2u);
    ASSERT_NE(attachment.journal->segments, nullptr);
    // The newest segment heads the list: level 2, opened by the silent record, with the level 0
    // segment behind it.
    EXPECT_EQ(attachment.journal->segments->level, 2u);
    ASSERT_NE(attachment.journal->segments->next, nullptr);
    EXPECT_EQ(attachment.journal->segments->next->level, 0u);
}

TEST_F(JournalTest, PlaceholdersEscapeQuotesAndPercents) {
    // The percent sign is the escape character, so a quote becomes %" and a percent sign is
    // doubled. Of the two names formatted below, "n%" has no referent and gets the word SILENT,
    // while a"b is the referent made here and does not.
    VHio_referent* r = VHio_FindOrCreateReferent("a\"b", 3);
    EXPECT_EQ(VHio_FormatReferentPlaceholder(r), "<?REF \"a%\"b\">");
    EXPECT_EQ(VHio_FormatNamedReferentPlaceholder("n%", 2), "<?REF \"n%%\" SILENT>");
    EXPECT_EQ(VHio_FormatNamedReferentPlaceholder("a\"b", 3), "<?REF \"a%\"b\">");
}

}  // namespace
