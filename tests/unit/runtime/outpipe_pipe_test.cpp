// The output pipe: case conversion, whitespace normalisation with newline
// sequences split over writes, newline translation and line counting, and
// line breaking with replacement and insertion breaks, hidden text, explicit
// break points and the BREAK-WIDTH checks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/streams/line_breaking.h"
#include "runtime/streams/output_pipe.h"
#include "runtime/streams/output_sets.h"
#include "runtime/streams/streams.h"
#include "system/errors.h"
#include "vm/buffers.h"
#include "vm/call_stack.h"
#include "vm/program.h"
#include "vm_fixture.h"

using namespace qt_vm_test;

namespace {

// Text written with these two bits is broken at the replacement and insertion breaks a test
// registers. Text written with flags 0 breaks only where a break point was sent, as the break
// point test shows.
constexpr uint32_t markup = 0x20000000 | 0x400;
// With the extra bit 0x80, whitespace runs collapse to one separator. The line-breaking tests
// leave it out so that their spaces reach the breaker one for one.
constexpr uint32_t normalised = markup | 0x80;

// Holds one stream opened on a memory buffer, so a test can compare exactly what has left the
// pipe. Whatever the pipe still holds back (a separator, half a newline, an unfinished line) shows
// up in the buffer only after a later write or a flush.
class OutputPipeTest : public VmTest {
  protected:
    VHio_stream* stream = nullptr;

    // The order matters: the program is reset first, then given its newline text, and only then
    // are the streams initialised and the character classes built. A newline set later would come
    // after that set-up had already run.
    void start(const std::string& newline) {
        if (stream != nullptr) {  // a restart with another newline
            // SetUp has already opened a stream for the newline "\n", so a test asking for another
            // newline frees that stream before the stream system goes down, as TearDown does.
            VHio_FreeStream(stream);
            VHio_TermStreams();
        }
        VHvm_ResetProgram();
        VHvm_Program().newlineText = newline;
        VHio_InitStreams();
        VHio_BuildOutputCharacterClasses();
        stream = VHio_NewStream(nullptr);
        VHio_OpenStreamOnBuffer(stream);
    }
    void SetUp() override {
        VmTest::SetUp();
        VHvm_InitCallStack(5);  // run errors count in the current scope mark
        // The one-byte newline is the default; tests of the two-byte sequence call start again
        // with "\r\n".
        start("\n");
    }
    void TearDown() override {
        // Undoes the set-up backwards: the stream goes before the stream system, and the call
        // stack before the base fixture.
        VHio_FreeStream(stream);
        VHio_TermStreams();
        VHvm_TermCallStack();
        VmTest::TearDown();
    }
    void write(const std::string& text, uint32_t flags) {
        VHio_WriteToStream(stream, text.data(), text.size(), flags);
    }
    // A null text of length zero adds no bytes, so only the flag bits act. The tests use it to
    // start and end hiding and to mark a break point.
    void control(uint32_t flags) { VHio_WriteToStream(stream, nullptr, 0, flags); }
    void flush() { VHio_FlushStream(stream); }
    // Reads from offset 0 each time, so the result is all output so far and not just what came
    // since the last call. The string is sized from the buffer length, then cut to the count
    // really read.
    std::string contents() {
        auto* b = static_cast<VHvm_buffer*>(stream->attachment->destination);
        std::string s(VHvm_BufferLength(b), '\0');
        size_t n = 0;
        VHvm_ReadBufferAt(b, &n, s.data(), s.size(), 0);
        s.resize(n);
        return s;
    }
    // Gives the first match, or null if the code was not reported. The pointer leads into the
    // diagnostics list, so use it before that list is cleared or grows.
    const Diagnostic* find(int32_t code) const {
        for (const Diagnostic& d : diagnostics)
            if (d.code == code) return &d;
        return nullptr;
    }
    int count(int32_t code) const {
        // The comparison adds 1 for a match and 0 otherwise, over all diagnostics since the list
        // was last cleared.
        int n = 0;
        for (const Diagnostic& d : diagnostics) n += d.code == code;
        return n;
    }
};

// Upper layer ---------------------------------------------------------------

TEST_F(OutputPipeTest, NormalisationCollapsesBlankRunsAndAbsorbsBlanksAroundNewlines) {
    // Two runs are tested in one write: the double blank shrinks to one blank, while blank,
    // newline, blank becomes a newline alone. A newline in a run wins over the blanks on both
    // sides of it.
    write("a  b \n c", normalised);
    EXPECT_EQ(contents(), "a b\nc");
    write("  ", normalised);
    EXPECT_EQ(contents(), "a b\nc");  // the blank separator waits
    write("d", normalised);
    EXPECT_EQ(contents(), "a b\nc d");
    // Blank, tab, blank is again one run. No letter follows to release it, so the flush does, as a
    // single blank.
    write(" \t ", normalised);
    flush();
    EXPECT_EQ(contents(), "a b\nc d ");  // written at the flush
    flush();
    EXPECT_EQ(contents(), "a b\nc d ");  // nothing pending: nothing written
}

TEST_F(OutputPipeTest, AResetDropsLeadingWhitespaceAndPlainTextReleasesThePendingSeparator) {
    write("a", normalised);
    // At a line start there is nothing to separate, so the whole leading run, its newline
    // included, vanishes and "b" follows "a" directly. The two blanks after "b" are a new run,
    // which stays pending.
    VHio_ResetPipeToLineStart(1, normalised, stream->pipe);
    write("  \n\t b  ", normalised);
    EXPECT_EQ(contents(), "ab");
    write("c", 0);  // not normalised: the pending blank goes first
    EXPECT_EQ(contents(), "ab c");
    // Mode 0 only returns to the start state: nothing is emitted.
    write("  ", normalised);
    VHio_ResetPipeToLineStart(0, 0, stream->pipe);
    EXPECT_EQ(contents(), "ab c");
}

TEST_F(OutputPipeTest, ATwoByteNewlineIsHeldAcrossWrites) {
    start("\r\n");
    // Each case gives what follows a first write of "a\r" and the whole text expected in the
    // buffer afterwards.
    struct Case {
        const char* second;
        uint32_t secondFlags;
        const char* expected;
    };
    // In the second case the blanks show that the carriage return was no newline start, so it goes
    // out as text. The two blanks become one, the line feed passes as a plain byte, and the blank
    // before "b" is kept: "a\r \n b".
    const Case cases[] = {
        {"\nb", normalised, "a\r\nb"},  // completed: a newline separator
        {"  \n b", normalised, "a\r \n b"},  // a lone line feed is an ordinary byte here
        {"b", normalised, "a\rb"},  // released as text, then the letter
        {"\nb", normalised | 0x2, "a\r\nb"},  // other no-break setting: still one newline
        {"b", 0, "a\rb"},  // plain text releases the held byte
    };
    for (const Case& c : cases) {
        // A fresh stream per case gives an empty buffer and a pipe with nothing held, so no case
        // sees the byte another one left behind.
        VHio_FreeStream(stream);
        stream = VHio_NewStream(nullptr);
        VHio_OpenStreamOnBuffer(stream);
        write("a\r", normalised);
        // Only "a" may be out: the carriage return could be the first half of a newline, and the
        // pipe can't tell before the next byte.
        EXPECT_EQ(contents(), "a") << c.second;
        write(c.second, c.secondFlags);
        EXPECT_EQ(contents(), c.expected) << c.second;
    }
    // A flush emits the held byte.
    VHio_FreeStream(stream);
    stream = VHio_NewStream(nullptr);
    VHio_OpenStreamOnBuffer(stream);
    write("x\r", normalised);
    // No second write comes to settle what the carriage return was, so the flush has to release it
    // as text.
    flush();
    EXPECT_EQ(contents(), "x\r");
}

TEST_F(OutputPipeTest, NewlineSequencesBetweenWordsBecomeOneSeparatorOfTheDeclaredNewline) {
    start("\r\n");
    // The run after "one" holds two newlines and blanks, yet gives one "\r\n". The carriage return
    // after "two" ends this write, and its line feed opens the next, so that separator is put
    // together across the two writes.
    write("one \r\n\r\n  two\r", normalised);
    write("\nthree", normalised);
    EXPECT_EQ(contents(), "one\r\ntwo\r\nthree");
}

TEST_F(OutputPipeTest, CaseConversionCoversLongTextsInPieces) {
    // The expected text shows 0x100 raising letters and 0x10 lowering them; the comma and the
    // blanks pass unchanged. The setting belongs to each write, so the second does not inherit the
    // first one's.
    write("Hello, World", 0x100);
    write(" MiXeD", 0x10);
    EXPECT_EQ(contents(), "HELLO, WORLD mixed");
    std::string longText;
    // The letters run through the alphabet, so a piece lost or swapped at a seam would change the
    // result, which a single repeated letter could hide.
    for (int i = 0; i < 20000; ++i) longText += static_cast<char>('a' + i % 26);
    std::string upper = longText;
    for (char& c : upper) c = static_cast<char>(c - 'a' + 'A');
    write(longText, 0x100);
    EXPECT_EQ(contents(), "HELLO, WORLD mixed" + upper);
}

TEST_F(OutputPipeTest, ALongNormalisingWriteIsPassedOnInPieces) {
    std::string text;
    std::string expected;
    // Each round adds five bytes, 25,000 in all. The three whitespace bytes turn into one blank in
    // front of the next "ab", hence the first round without a blank. The last run has no word
    // after it and appears only at the flush, as the extra blank in the comparison.
    for (int i = 0; i < 5000; ++i) {
        text += "ab  \t";
        expected += i == 0 ? "ab" : " ab";
    }
    write(text, normalised);
    flush();
    EXPECT_EQ(contents(), expected + " ");
}

TEST_F(OutputPipeTest, LineCountingRecognisesATwoByteNewlineSplitOverWrites) {
    start("\r\n");
    // A lone carriage return must not count as a line, since the newline is complete only with the
    // line feed.
    write("ab\r", 0);
    EXPECT_EQ(stream->attachment->lineCount, 0u);
    // The line feed finishes the newline begun in the previous write: one line counted, and the
    // column starts again, reaching 2 after "cd".
    write("\ncd", 0);
    EXPECT_EQ(stream->attachment->lineCount, 1u);
    EXPECT_EQ(stream->attachment->column, 2u);
    write(std::string(VHio_NewlineText(), VHio_NewlineLength()), 0);
    EXPECT_EQ(contents(), "ab\r\ncd\r\n");
    EXPECT_EQ(stream->attachment->lineCount, 2u);
    EXPECT_EQ(stream->attachment->column, 0u);
}

TEST_F(OutputPipeTest, LineCountingOfShortPiecesFindsEveryNewline) {
    // Pieces of every short length and a few longer ones, without a newline
    // and with one or two at each place (the last byte among them); bytes
    // above 127 and the newline's neighbours 9 and 11 around them. The count
    // and column follow the bytes one by one.
    uint32_t lines = 0, column = 0;
    // A plain byte-by-byte model of the counters. Lines and column live outside the lambda and
    // carry over from piece to piece, just as the attachment's do, so a piece without a newline
    // lengthens the current column.
    auto expect = [&](const std::string& piece) {
        for (char c : piece) {
            if (c == '\n') {
                ++lines;
                column = 0;
            } else {
                ++column;
            }
        }
    };
    std::vector<size_t> lengths;
    for (size_t length = 1; length <= 20; ++length) lengths.push_back(length);
    for (size_t length : {31, 32, 33, 64, 65, 100}) lengths.push_back(length);
    for (size_t length : lengths) {
        // A position equal to the length means no newline there, and equal positions mean just
        // one. For length 1 the pairs are (0,0) and (0,1) with one newline and (1,1) with none;
        // two newlines need at < second < length.
        for (size_t at = 0; at <= length; ++at) {
            for (size_t second = at; second <= length; ++second) {
                std::string piece(length, '\x8a');
                for (size_t k = 0; k < length; ++k) piece[k] = "\x0b\x09\xff\x8a"[k % 4];
                if (at < length) piece[at] = '\n';
                if (second < length) piece[second] = '\n';
                write(piece, 0);
                expect(piece);
                // The totals carry on through all pieces, so one wrong count would make each later
                // check fail too; the assertion stops at the first.
                ASSERT_EQ(stream->attachment->lineCount, lines) << length << " " << at;
                ASSERT_EQ(stream->attachment->column, column) << length << " " << at;
            }
        }
    }
}

// Line breaking ------------------------------------------------------------

TEST_F(OutputPipeTest, ReplacementBreakAtThePreferredWidth) {
    stream->breakWidth = 10;
    VHio_AddReplacementBreak(' ', nullptr, "\n", 1);
    // "abcd efgh" is 9 wide and the third word would make it 14, past 10. So the second space is
    // replaced by the newline.
    write("abcd efgh ijkl", markup);
    EXPECT_EQ(contents(), "abcd efgh\n");  // the third word waits in the line
    flush();
    EXPECT_EQ(contents(), "abcd efgh\nijkl");
    // Pieces: the break goes at the last space that keeps the line within 10.
    write("\n", markup);
    // The newline before this starts a fresh line. "aa bb cc" is 8 wide and " dd" would make it
    // 11, so the break replaces the space after "cc", although that space came in an earlier write
    // than the overflow it answers to.
    write("aa bb", markup);
    write(" cc dd", markup);
    write(" ee", markup);
    flush();
    EXPECT_EQ(contents(), "abcd efgh\nijkl\naa bb cc\ndd ee");
}

TEST_F(OutputPipeTest, InsertionBreakAtThePreferredWidth) {
    stream->breakWidth = 10;
    // An insertion break takes no character away. The three writes form one run of 12 letters, so
    // the newline goes in after the tenth, in the middle of the last write, and "kl" is left.
    VHio_AddInsertionBreak(nullptr, "\n", 1);
    write("abcd", markup);
    write("efgh", markup);
    write("ijkl", markup);
    flush();
    EXPECT_EQ(contents(), "abcdefghij\nkl");
}

TEST_F(OutputPipeTest, HiddenTextTakesNoWidth) {
    stream->breakWidth = 10;
    VHio_AddReplacementBreak(' ', nullptr, "\n", 1);
    write("abcd", markup);
    // The eight X's between the two controls reach the output but count as zero width. The line is
    // measured as "abcd efgh", 9 wide, though it is 17 bytes long, so the break waits for the next
    // space.
    control(0x08000000);
    write("XXXXXXXX", markup);
    control(0x04000000);
    write(" efgh ijkl", markup);
    flush();
    EXPECT_EQ(contents(), "abcdXXXXXXXX efgh\nijkl");
    EXPECT_EQ(stream->pipe->lineBreak.hidingDepth, 0u);
}

TEST_F(OutputPipeTest, ABreakPointLetsPlainTextBreak) {
    stream->breakWidth = 10;
    VHio_AddInsertionBreak(nullptr, "\n", 1);
    write("abcdefg", 0);
    // Together the two texts are 11 wide, one too many. The break falls at this mark, after 7
    // letters, and not at the full width of 10, because text written with flags 0 offers no place
    // of its own.
    control(0x40000000);
    write("xyzw", 0);
    flush();
    EXPECT_EQ(contents(), "abcdefg\nxyzw");
}

TEST_F(OutputPipeTest, AnUnbreakableLongLineIsLeftWholeAndWarnsPastTheMaximum) {
    VHio_AddReplacementBreak(' ', nullptr, "\n", 1);
    stream->breakWidth = 3;
    stream->attachment->maximumWidth = 5;
    write("abcdefgh", markup);
    // No space means no place to break, so all 8 letters go out on one line even though the
    // preferred width is 3. Being over the maximum of 5 gives a warning and does not cut the text.
    flush();
    EXPECT_EQ(contents(), "abcdefgh");
    ASSERT_EQ(count(7006), 1);
    const Diagnostic* d = find(7006);
    EXPECT_EQ(d->text, "Exceeded maximum line BREAK-WIDTH.");
    EXPECT_NE(d->detail1.find("line number is '1' and maximum BREAK-WIDTH is '5'"),
              std::string::npos)
        << d->detail1;
    // The next line is counted afresh.
    write("\nabcdefgh", 0);
    ASSERT_EQ(count(7006), 2);
    EXPECT_NE(diagnostics.back().detail1.find("line number is '2'"), std::string::npos);
}

TEST_F(OutputPipeTest, WithoutBreakWidthBytesGoStraightThroughAndHidingStillCounts) {
    VHio_AddReplacementBreak(' ', nullptr, "\n", 1);
    write("abcd efgh ijkl mnop", markup);
    // Checked with no flush before it: a break is registered, but with no width set the pipe holds
    // nothing back and replaces no space.
    EXPECT_EQ(contents(), "abcd efgh ijkl mnop");
    control(0x08000000);
    EXPECT_EQ(stream->pipe->lineBreak.hidingDepth, 1u);
    control(0x04000000);
    control(0x04000000);  // not hiding: warning, depth stays 0
    EXPECT_EQ(stream->pipe->lineBreak.hidingDepth, 0u);
    EXPECT_EQ(count(7003), 1);
}

TEST_F(OutputPipeTest, TwoAlternativesThatBothHoldWarn) {
    stream->breakWidth = 4;
    VHio_AddReplacementBreak(' ', nullptr, "\n", 1);
    VHio_AddReplacementBreak(' ', nullptr, "\n\n", 2);
    // At width 4 the first space must break, and both registered breaks fit it. Either one puts a
    // newline straight after "ab", so the comparison of three characters holds whichever is taken.
    write("ab cd ef", markup);
    flush();
    EXPECT_GE(count(7002), 1);
    EXPECT_EQ(contents().substr(0, 3), "ab\n");
}

TEST_F(OutputPipeTest, BreakWidthChecks) {
    struct Case {
        int32_t preferred, maximum;
        const char* detail;  // null: valid
    };
    // A maximum of 0 passes beside a preferred width of 80, so zero is exempt from the rule that
    // the maximum may not be the smaller one. 65536 is the first value over the limit.
    const Case cases[] = {
        {80, 100, nullptr},
        {80, 0, nullptr},
        {-1, 0, "The preferred-width must be positive, but the entered value is '-1'."},
        {5, -2, "The maximum-width must be positive, but the entered value is '-2'."},
        {65536, 0,
         "The maximum allowed preferred-width is 65,535, but the value entered is '65536'."},
        {5, 70000,
         "The maximum allowed maximum-width is 65,535, but the value entered is '70000'."},
        {70, 60,
         "The maximum-width may not be less than the preferred-width, but the preferred-width is "
         "'70' and the maximum-width is '60'."},
    };
    for (const Case& c : cases) {
        diagnostics.clear();
        // The check reports a bad value by raising an error, so it runs under a guard, which gives
        // 1 when the call returns normally and 0 when the error ended it.
        int32_t ok = VHsys_RunGuarded([&] { VHio_CheckBreakWidth(c.preferred, c.maximum); });
        if (c.detail == nullptr) {
            EXPECT_EQ(ok, 1);
            continue;
        }
        EXPECT_EQ(ok, 0);
        const Diagnostic* d = find(6040);
        ASSERT_NE(d, nullptr) << c.detail;
        EXPECT_EQ(d->text, "An invalid BREAK-WIDTH value was encountered.");
        EXPECT_EQ(d->detail1, c.detail);
    }
}

}  // namespace
