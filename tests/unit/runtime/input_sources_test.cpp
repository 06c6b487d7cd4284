// Input sources and scanning contexts: reading files one after another as
// one input, literals split across reads, pending unmatched text kept across
// compaction, captured texts kept across growth, a big stream buffer read
// through its cursor, and the end marks of string sources.
#include <gtest/gtest.h>

#include <string>

#include "runtime/input/input_sources.h"
#include "runtime/input/match_ops.h"
#include "runtime/input/scanning.h"
#include "runtime/streams/input_binding.h"
#include "runtime/streams/output_sets.h"
#include "runtime/streams/streams.h"
#include "vm/buffers.h"
#include "vm/call_stack.h"
#include "vm/program.h"
#include "vm/stacks.h"
#include "vm_fixture.h"

using namespace qt_vm_test;

namespace {

// Fixture that brings up the stacks, streams and scanning by hand instead of running a program.
// Tests drive the scan input directly, or call an instruction's handler with VHvm_ip set to slots
// built on the spot, and check the written text through output().
class InputTest : public VmTest {
  protected:
    VHio_stream* out = nullptr;
    VHvm_opcodeHandler handlers[VHvm_opcodeCount] = {};

    void SetUp() override {
        VmTest::SetUp();
        VHvm_ResetProgram();
        VHvm_Program().newlineText = "\n";
        VHvm_InitCallStack(5);
        VHvm_InitCounterStacks();
        VHvm_InitStringStacks();
        VHvm_InitCellPool();
        VHio_InitStreams();
        VHio_InitOutputSets();
        VHio_InitScanning();
        VHio_LoadScanCounts(4, 8);
        out = VHio_NewStream(nullptr);
        VHio_OpenStreamOnBuffer(out);
        VHio_PushSingleStreamOutputSet(out, 0, -1);
        VHio_RegisterMatchHandlers(handlers);
        VHio_RegisterMarkHandlers(handlers);
        VHio_RegisterScanningHandlers(handlers);
    }
    void TearDown() override {
        // Scanning ends while the output set and stream still exist, and the set is popped before
        // the stream it refers to is freed.
        VHio_TermScanning();
        VHio_PopOutputSet(1);
        VHio_FreeStream(out);
        VHio_TermOutputSets();
        VHio_TermStreams();
        VHvm_TermStringStacks();
        VHvm_TermCounterStacks();
        VHvm_TermCellPool();
        VHvm_TermCallStack();
        VHvm_ResetProgram();
        VmTest::TearDown();
    }
    // Flushes first, because text may still be held in the stream. The result is everything
    // written since SetUp, not just the latest write.
    std::string output() {
        VHio_FlushStream(out);
        auto* b = static_cast<VHvm_buffer*>(out->attachment->destination);
        std::string s(VHvm_BufferLength(b), '\0');
        size_t n = 0;
        VHvm_ReadBufferAt(b, &n, s.data(), s.size(), 0);
        s.resize(n);
        return s;
    }
    // A scan input over a source, made current.
    VHio_scanInput* scanOver(VHio_inputSource* source) {
        // The source is passed on without an extra reference, so a test that gives one source to
        // two scan inputs has to add one first. The pending run is empty at this point, but its
        // start has to lie in this source's buffer.
        VHio_BeginPlainScanningContext();
        VHio_SetScanSource(VHio_currentScan, source);
        VHio_currentScan->pendingStart = source->readPosition;
        return VHio_currentScan;
    }
    // Writes each string to a file of its own, in list order. An empty string gives an empty file,
    // which the source has to step over without ending the input. The list is handed to the source
    // and not deleted here.
    VHio_inputSource* files(const std::vector<std::string>& contents) {
        auto* list = new VHio_fileList;
        int i = 0;
        for (const std::string& c : contents) {
            std::string name = "f" + std::to_string(i++);
            list->entries.push_back(VHio_fileEntry{
                writeFile(name, std::vector<unsigned char>(c.begin(), c.end())), -1});
        }
        list->binary = true;
        return VHio_NewFileListInputSource(list);
    }
    // Passes one byte as unmatched (the terminal entry of rule lists).
    void passByte() {
        VHvm_slot code[1];
        code[0].handler = handlers[VHop_PassUnmatchedByte];
        VHvm_ip = code;
        EXPECT_EQ(handlers[VHop_PassUnmatchedByte](), VHvm_evBodyEnd);
    }
    // Returns a copy, which stays valid when a later read moves the buffer. It relies on
    // readPosition and unread changing together: a test that advances one by hand has to reduce
    // the other by the same amount.
    std::string unreadText(VHio_scanInput* s) {
        return std::string(s->source->readPosition, s->source->unread);
    }
};

TEST_F(InputTest, FilesOfAListAreOneContinuousInput) {
    VHio_scanInput* s = scanOver(files({"a ca", "", "t!"}));
    std::string all;
    // Everything read is consumed in each round. The empty middle file must not set the end flag,
    // or the loop would stop after "a ca".
    while (!(s->flags & VHio_scanEndOfInput)) {
        VHio_ReadMoreInput(s->source);
        all += unreadText(s);
        s->source->readPosition += s->source->unread;
        s->source->unread = 0;
    }
    EXPECT_EQ(all, "a cat!");
    EXPECT_TRUE(s->flags & VHio_scanEndOfData);
}

TEST_F(InputTest, ALiteralSplitAcrossTwoFilesMatchesAfterTheRead) {
    VHio_scanInput* s = scanOver(files({"a ca", "t, a dog"}));
    // This read yields just the first file. After the two passed bytes "ca" is left, which is a
    // beginning of "cat" but differs from "cow" at its second byte.
    VHio_ReadMoreInput(s->source);
    passByte();
    passByte();
    EXPECT_EQ(VHio_MatchLiteral("cat", 3, s), VHvm_evNeedInput);
    // A differing tail fails at once without a read.
    EXPECT_EQ(VHio_MatchLiteral("cow", 3, s), VHvm_evNotApplied);
    VHio_ReadMoreInput(s->source);
    // The new bytes follow the unread "ca". That it is still there also shows that the two failed
    // attempts consumed nothing, whereas the match below takes its three bytes.
    EXPECT_EQ(unreadText(s), "cat, a dog");
    EXPECT_EQ(VHio_MatchLiteral("cat", 3, s), 13);
    EXPECT_EQ(unreadText(s), ", a dog");
    // The unmatched "a " passed before the read is still there to be written.
    ASSERT_EQ(s->pendingCount, 2u);
    VHio_FlushPending(s);
    EXPECT_EQ(output(), "a ");
}

// Passes bytes until "dog" needs more input; a first file longer than one
// read makes the next read move the buffer.
VHio_scanInput* passUntilSplitDog(InputTest* t, VHio_scanInput* s) {
    // Tries the literal before passing each byte: an 'x' fails at once, while "do" at the end of
    // the buffer matches as far as it goes and ends the loop. The text must have "dog" split
    // across two reads, because a full match is not handled here.
    while (true) {
        if (s->source->unread == 0) VHio_ReadMoreInput(s->source);
        if (VHio_MatchLiteral("dog", 3, s) == VHvm_evNeedInput) return s;
        (void)t;
        // The start is set for the first byte of a run, and later bytes just extend the count. A
        // read that moves the buffer therefore has to adjust pendingStart itself.
        if (s->pendingCount == 0) s->pendingStart = s->source->readPosition;
        ++s->pendingCount;
        --s->source->unread;
        ++s->source->readPosition;
    }
}

TEST_F(InputTest, PendingTextIsKeptWhenAReadMovesTheBuffer) {
    VHio_scanInput* s = scanOver(files({std::string(5000, 'x') + "do", "g."}));
    passUntilSplitDog(this, s);
    VHio_ReadMoreInput(s->source);  // the pending run stays in the buffer
    EXPECT_EQ(VHio_MatchLiteral("dog", 3, s), 13);
    VHio_FlushPending(s);
    EXPECT_EQ(output(), std::string(5000, 'x'));
}

TEST_F(InputTest, ARefillWritesThePendingTextBeforeItCompacts) {
    VHio_scanInput* s = scanOver(files({std::string(5000, 'x') + "do", "g."}));
    passUntilSplitDog(this, s);
    VHvm_slot* retry = nullptr;
    // The output is checked without a call of VHio_FlushPending, so the refill itself must have
    // written the run. It has to do so before compacting, which may overwrite those bytes.
    VHio_RefillForRetry(&retry);
    EXPECT_EQ(output(), std::string(5000, 'x'));
    EXPECT_TRUE(s->source->compacted);
    EXPECT_EQ(VHio_MatchLiteral("dog", 3, s), 13);
    EXPECT_EQ(unreadText(s), ".");
    EXPECT_EQ(s->pendingCount, 0u);
}

TEST_F(InputTest, CapturedTextsStayTheSameWhenTheBufferGrows) {
    VHio_scanInput* s = scanOver(files({std::string(3000, 'a') + "END"}));
    VHio_ReadMoreInput(s->source);
    // This mark covers just the capture: five bytes are consumed, slot 1 is set to them, and the
    // mark is popped. The second mark then holds the text from byte 5 on.
    VHio_PushMark(s, 0);
    s->source->readPosition += 5;
    s->source->unread -= 5;
    VHio_SetCaptureSlot(1, s->source->readPosition - 5, 5, 0, s);
    VHio_PopMark(s);
    // A match attempt that needs everything makes the buffer grow.
    VHio_PushMark(s, 0);
    // Consuming everything under a mark leaves no text after it that may be dropped, so the reads
    // have to find new room.
    while (!(s->flags & VHio_scanEndOfInput)) {
        s->source->readPosition += s->source->unread;
        s->source->unread = 0;
        VHio_ReadMoreInput(s->source);
    }
    const VHio_captureSlot& slot = VHio_CaptureSlot(1, s);
    EXPECT_EQ(std::string(slot.start, slot.length), "aaaaa");
    // Brings back the 3003 - 5 = 2998 bytes after the capture.
    VHio_ReturnToMark(s, *s->topMark);
    EXPECT_EQ(unreadText(s).substr(unreadText(s).size() - 3), "END");
}

TEST_F(InputTest, ABigStreamBufferIsReadThroughItsCursor) {
    VHvm_buffer* buffer = VHvm_NewSizedChunkBuffer(4096);
    std::string text;
    // The letters repeat every 23 bytes. As 23 divides no power of two, a skipped or repeated
    // block of such a size shifts the pattern and shows up in the comparison.
    for (int i = 0; i < 300000; ++i) text += static_cast<char>('a' + i % 23);
    VHvm_AppendToBuffer(buffer, text.data(), text.size());
    VHio_scanInput* s = scanOver(VHio_NewStreamBufferInputSource(buffer));
    // The test gives up its reference at once, so the source has to keep the buffer alive for the
    // reads.
    VHvm_ReleaseBuffer(buffer);
    std::string read;
    int reads = 0;
    while (!(s->flags & VHio_scanEndOfInput)) {
        VHio_ReadMoreInput(s->source);
        ++reads;
        read += unreadText(s);
        s->source->readPosition += s->source->unread;
        s->source->unread = 0;
    }
    EXPECT_EQ(read, text);
    // Each read fills the buffer's room: the input is asked for large blocks.
    EXPECT_LE(reads, static_cast<int>(text.size() / 2048 + 2));
    EXPECT_EQ(s->source->cursorChunk, nullptr);
}

TEST_F(InputTest, AStringSourceHasItsEndMarksFromTheStart) {
    VHvm_PushTextString("abc", 3);
    VHio_BeginPlainScanningContext();
    VHvm_slot scan[1];
    VHvm_opcodeHandler bindings[VHvm_opcodeCount] = {};
    VHio_RegisterInputBindingHandlers(bindings);
    scan[0].handler = bindings[19];
    VHvm_ip = scan;
    EXPECT_EQ(bindings[19](), 1);
    VHio_scanInput* s = VHio_currentScan;
    EXPECT_EQ(VHvm_strings->top, 0u);
    EXPECT_TRUE(s->flags & VHio_scanEndOfInput);
    EXPECT_TRUE(s->flags & VHio_scanStartOfValue);
    // With the end already known, running out of text after "abc" is a failure and not a request
    // for input.
    EXPECT_EQ(VHio_MatchLiteral("abcd", 4, s), VHvm_evNotApplied);
    EXPECT_EQ(VHio_MatchLiteral("abc", 3, s), 13);
    // The end-of-value test succeeds once at the end.
    VHvm_slot test[3], yes[1], no[1];
    test[0].handler = handlers[VHop_TestValueEnd];
    test[1].target = yes;
    test[2].target = no;
    VHvm_ip = test;
    EXPECT_EQ(handlers[VHop_TestValueEnd](), 1);
    EXPECT_EQ(VHvm_ip, yes);
    // The same test at the same position now takes the other branch, so the first success has to
    // be remembered. The handler returns 1 both times; VHvm_ip alone shows the outcome.
    VHvm_ip = test;
    EXPECT_EQ(handlers[VHop_TestValueEnd](), 1);
    EXPECT_EQ(VHvm_ip, no);
}

// One row for the byte run instruction. The success field counts just for event 1, since with
// event 8 no branch is checked; consumed is checked for both.
struct RunCase {
    const char* name;
    std::string input;
    bool ended;
    int32_t minimum, maximum;
    int32_t event;  // 1 (a target) or 8
    bool success;
    size_t consumed;
};

class BoundedRunTest : public InputTest, public ::testing::WithParamInterface<RunCase> {};

TEST_P(BoundedRunTest, RunsAreGreedyAndWaitForInput) {
    const RunCase& c = GetParam();
    VHio_scanInput* s = scanOver(VHio_NewFedInputSource());
    VHio_AppendInputText(c.input.data(), c.input.size(),
                         c.ended ? static_cast<uint32_t>(VHio_feedEndOfInput) : 0u, s);
    // The minimum goes first, so the maximum is on top. A finished run pops both, whether it
    // succeeds or fails.
    VHvm_PushCounter(c.minimum);
    VHvm_PushCounter(c.maximum);
    VHvm_slot code[4], yes[1], no[1];
    code[0].handler = handlers[VHop_MatchByteRun];
    code[1].word = 'a';
    code[2].target = yes;
    code[3].target = no;
    VHvm_ip = code;
    EXPECT_EQ(handlers[VHop_MatchByteRun](), c.event) << c.name;
    if (c.event == 1) {
        EXPECT_EQ(VHvm_ip, c.success ? yes : no) << c.name;
        EXPECT_EQ(VHvm_counters->top, 0u) << c.name;
    }
    // Over "aa" with a minimum of 3, a failure at the end of input gives both bytes back (0
    // consumed), while a wait for more keeps them consumed (2).
    EXPECT_EQ(c.input.size() - s->source->unread, c.consumed) << c.name;
}

// "aaaa" with maximum 3 completes although more input may come, because a fourth 'a' could not be
// taken anyway. "aa" with maximum 5 has to wait, as the run could still grow.
INSTANTIATE_TEST_SUITE_P(
    Runs, BoundedRunTest,
    ::testing::Values(
        RunCase{"minimum 3 over aa at the end fails without consuming", "aa", true, 3, 5, 1, false,
                0},
        RunCase{"minimum 3 over aa with more to come waits", "aa", false, 3, 5, 8, false, 2},
        RunCase{"stops at another byte", "aab", false, 1, 5, 1, true, 2},
        RunCase{"maximum reached", "aaaa", false, 0, 3, 1, true, 3},
        RunCase{"optional part waits at the end of the buffer", "aa", false, 0, 5, 8, false, 2},
        RunCase{"required byte missing", "b", false, 1, 1, 1, false, 0}),
    [](const ::testing::TestParamInfo<RunCase>& info) {
        // googletest accepts no spaces or punctuation in these names, so "maximum reached" becomes
        // "maximum_reached". The names must still differ after the replacement.
        std::string n = info.param.name;
        for (char& ch : n)
            if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return n;
    });

TEST_F(InputTest, ReleasingAScanInputWithMarksLeavesTheSourceAtTheOldestMark) {
    VHio_inputSource* source = VHio_NewFedInputSource();
    VHio_scanInput* outer = scanOver(source);
    VHio_AppendInputText("abcdef", 6, VHio_feedEndOfInput, outer);
    // A nested reader of the same source.
    ++source->references;
    VHio_BeginPlainScanningContext();
    VHio_scanInput* inner = VHio_currentScan;
    VHio_SetScanSource(inner, source);
    source->readPosition += 1;
    source->unread -= 1;
    VHio_PushMark(inner, 0);
    source->readPosition += 3;
    source->unread -= 3;
    VHio_PushMark(inner, 0);
    // The marks are at 'b' and 'e'. The older one decides, so the outer reader sees "bcdef" and
    // not "ef"; the 'a' consumed before either mark stays consumed.
    VHio_EndScanningContext();
    EXPECT_EQ(VHio_currentScan, outer);
    EXPECT_EQ(unreadText(outer), "bcdef");
}

TEST_F(InputTest, FeedingAnEmptyTextWithEndOfInputMarksTheMarks) {
    VHio_scanInput* s = scanOver(VHio_NewFedInputSource());
    VHio_AppendInputText("ab", 2, 0, s);
    VHio_PushMark(s, 0);
    // A mark has flags of its own, so an end that arrives after the mark was pushed must be
    // recorded there as well.
    VHio_AppendInputText("", 0, VHio_feedEndOfInput, s);
    EXPECT_TRUE(s->flags & VHio_scanEndOfInput);
    EXPECT_TRUE(s->topMark->flags & VHio_scanEndOfInput);
    EXPECT_EQ(s->source->unread, 2u);
}

TEST_F(InputTest, SegmentTestsNarrowTheSourceToTheSegment) {
    VHio_scanInput* s = scanOver(VHio_NewFedInputSource());
    // Set before the first text is fed, so that its segment is recorded too. The calls below give
    // data "ab", entity text "xyz" and data "cd".
    s->tracksSegments = 1;
    VHio_AppendInputText("ab", 2, VHio_feedNewStart, s);
    int entity = 0;
    VHio_AppendInputSegment(&entity, "ent", 3, "xyz", 3, 4, s);
    VHio_AppendInputText("cd", 2, 0, s);
    VHio_FindSegmentAtPosition(s);
    ASSERT_NE(s->currentSegment, nullptr);
    VHvm_slot code[4], yes[1], no[1];
    code[0].handler = handlers[VHop_TestSegment];
    code[2].target = yes;
    code[3].target = no;
    // A successful test narrows the source, and the abandon instruction has to widen it again
    // before the next test. A failed test is followed by no abandon.
    auto test = [&](uint32_t selector) {
        code[1].word = selector;
        VHvm_ip = code;
        EXPECT_EQ(handlers[VHop_TestSegment](), 1);
        return VHvm_ip == yes;
    };
    VHvm_slot end[2], after[1];
    end[0].handler = handlers[VHop_AbandonSegmentChoice];
    end[1].target = after;
    // PCDATA over the first data segment: narrowed to "ab"; the segment is
    // not the last one, so both end flags are set.
    EXPECT_TRUE(test(6));
    EXPECT_EQ(unreadText(s), "ab");
    EXPECT_TRUE(s->flags & VHio_scanEndOfInput);
    VHvm_ip = end;
    handlers[VHop_AbandonSegmentChoice]();
    EXPECT_EQ(unreadText(s), "abxyzcd");
    // SDATA needs the entity segment at the read position.
    EXPECT_FALSE(test(1));
    s->source->readPosition += 2;
    s->source->unread -= 2;
    // The position was moved by hand, so the current segment has to be looked up again.
    VHio_FindSegmentAtPosition(s);
    EXPECT_TRUE(test(1));
    EXPECT_EQ(unreadText(s), "xyz");
    VHvm_ip = end;
    handlers[VHop_AbandonSegmentChoice]();
    // The last data segment may still grow: the end flags stay clear.
    s->source->readPosition += 3;
    s->source->unread -= 3;
    VHio_FindSegmentAtPosition(s);
    s->flags = 0;
    EXPECT_TRUE(test(6));
    EXPECT_EQ(unreadText(s), "cd");
    EXPECT_EQ(s->flags & (VHio_scanEndOfInput | VHio_scanEndOfData), 0u);
    VHvm_ip = end;
    handlers[VHop_AbandonSegmentChoice]();
}

TEST_F(InputTest, ANewStartDiscardsTheSegmentsOfThePreviousValue) {
    VHio_scanInput* s = scanOver(VHio_NewFedInputSource());
    s->tracksSegments = 1;
    VHio_AppendInputText("ab", 2, VHio_feedNewStart, s);
    s->source->readPosition += 2;
    s->source->unread = 0;
    VHio_AppendInputText("cd", 2, VHio_feedNewStart, s);
    ASSERT_NE(s->firstSegment, nullptr);
    // First and last being the same segment shows that "ab" is no longer listed.
    EXPECT_EQ(s->firstSegment, s->lastSegment);
    EXPECT_EQ(std::string(s->firstSegment->first, s->firstSegment->length), "cd");
    EXPECT_EQ(unreadText(s), "cd");
}

}  // namespace
