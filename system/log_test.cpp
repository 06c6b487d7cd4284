// The log: line wrapping at 72 columns, visible unprintable bytes, the three
// kinds of text, file loggers that truncate or append, and holding the log.
#include "tests/unit/system/system_layer_fixture.h"

#include "system/log.h"

#include <string>
#include <vector>

namespace {

using qt_test::SystemLayerFixture;

std::string layOut(const std::string& text, int32_t kind = VHsys_logDiagnostic) {
    // The size VHsys_FormatLogText asks for. For empty text it still leaves two bytes, enough for
    // the line feed of a log message.
    std::vector<char> out(7 * text.size() + 2);
    size_t n = VHsys_FormatLogText(text.data(), text.size(), kind, out.data());
    return std::string(out.data(), n);
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    size_t start = 0;
    // Runs one step past the end to collect a last line without a line feed. Inner empty lines are
    // kept, but a final line feed adds none: "a\n\nb" gives three lines, "a\n" gives one.
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '\n') {
            if (i > start || i < text.size()) result.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return result;
}

std::string repeat(const std::string& piece, int n, const std::string& between = "") {
    std::string s;
    for (int i = 0; i < n; ++i) s += (i ? between : "") + piece;
    return s;
}

TEST(LogLayout, UnprintableBytesShowTheirCode) {
    EXPECT_EQ(layOut(std::string("a\x07z")), "a%7#z");
    EXPECT_EQ(layOut(std::string("\xff")), "%255#");
    EXPECT_EQ(layOut(std::string("\x80\x0b\x7f", 3)), "%128#%11#%127#");
    // The explicit length is needed because construction from a plain literal would stop at the
    // zero byte.
    EXPECT_EQ(layOut(std::string("n\0z", 3)), "n%0#z");
    // Layout characters and punctuation are printable.
    EXPECT_EQ(layOut("\r\f!~`\"'\\"), "\r\f!~`\"'\\");
}

// Fourteen words and 13 blanks take 69 columns. The fifteenth word brings the line to 74, so the
// blank after it turns the previous blank into the line feed. Five such lines use 70 words and
// leave 10, which take 49 columns.
TEST(LogLayout, EightyWordsMakeFiveLinesOf69AndOneOf49) {
    std::vector<std::string> got = lines(layOut(repeat("abcd", 80, " ")));
    // Must stop the test on a mismatch, since the lines below index got up to 5.
    ASSERT_EQ(got.size(), 6u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(got[i], repeat("abcd", 14, " ")) << "line " << i;
    EXPECT_EQ(got[5], repeat("abcd", 10, " "));
}

TEST(LogLayout, AWordWithoutBlanksStaysOnOneLine) {
    std::string word(100, 'w');
    EXPECT_EQ(layOut(word), word);
    // Not broken by the blank that follows it either.
    std::string w72(72, 'q');
    // The blank arrives at column 72 but is the first on its line, so it is merely remembered as a
    // place to break; no later blank or line feed makes use of it.
    EXPECT_EQ(layOut(w72 + " tail"), w72 + " tail");
}

TEST(LogLayout, ABlankAtColumn73BreaksThere) {
    // The inner blank matters: without an earlier blank on the line, the one after column 72 would
    // not break it.
    std::string line72 = repeat("x", 30) + " " + repeat("y", 41);
    ASSERT_EQ(line72.size(), 72u);
    EXPECT_EQ(layOut(line72 + " next"), line72 + "\nnext");
    // A tab counts as a blank.
    EXPECT_EQ(layOut(line72 + "\tnext"), line72 + "\nnext");
}

TEST(LogLayout, ALineFeedBreaksAnOverlongLineAtItsLastBlank) {
    // No blank follows the long word, so the break is made when the line feed is met: the line
    // stands at 85 columns and its remembered blank, after "head", is replaced.
    std::string text = "head " + std::string(80, 'z') + "\nshort line";
    EXPECT_EQ(layOut(text), "head\n" + std::string(80, 'z') + "\nshort line");
    // A line of at most 72 columns is left alone.
    std::string fits = "head " + std::string(67, 'z') + "\n";
    // 5 + 67 is exactly 72, and the line feed breaks only lines longer than that.
    EXPECT_EQ(layOut(fits), fits);
}

TEST(LogLayout, UnprintableBytesCountTheirVisibleWidth) {
    // A blank and 23 bytes shown as "%1#" fill exactly 72 columns: the
    // blank after them breaks the line.
    std::string text = "ab " + std::string(23, '\x01') + " after";
    // 3 columns for "ab " and 23 times 3 make 72. Counted as single bytes, the line would reach
    // only 26 columns and stay whole.
    EXPECT_EQ(layOut(text), "ab " + repeat("%1#", 23) + "\nafter");
}

TEST(LogLayout, ALogMessageGetsALineFeed) {
    EXPECT_EQ(layOut("note", VHsys_logMessage), "note\n");
    // The line feed depends on the kind alone, so even an empty message produces one.
    EXPECT_EQ(layOut("", VHsys_logMessage), "\n");
    EXPECT_EQ(layOut("", VHsys_logDiagnostic), "");
}

class LogFiles : public SystemLayerFixture {};

TEST_F(LogFiles, KindsOfTextWrittenToAFile) {
    ASSERT_EQ(VHsys_OpenLogFile(path("log").c_str(), 0), 1);
    // Holds an unprintable byte and a blank before an overlong word, both of which the layout
    // would change; equality below shows that plain text bypasses it.
    const std::string plain = "raw\x07 " + std::string(80, 'p') + " x\n";
    EXPECT_EQ(VHsys_LogWrite(plain.data(), plain.size(), 0, "Quintrel", 8, VHsys_logPlain), 1);
    EXPECT_EQ(VHsys_LogWrite("bell\x07", 5, 1, "Quintrel", 8, VHsys_logDiagnostic), 1);
    EXPECT_EQ(VHsys_LogWrite("message", 7, 0, "Quintrel", 8, VHsys_logMessage), 1);
    EXPECT_EQ(VHsys_CloseLog(), 1);
    EXPECT_EQ(*VHsys_LoggerSlot(), nullptr);
    // The diagnostic gets no line feed of its own, so the message continues on its line.
    EXPECT_EQ(readFile("log"), plain + "bell%7#message\n");
    // Without a logger nothing can be written.
    EXPECT_EQ(VHsys_LogWrite("x", 1, 0, "Quintrel", 8, VHsys_logPlain), 0);
    EXPECT_EQ(VHsys_CloseLog(), 0);
}

TEST_F(LogFiles, TruncateOrAppend) {
    writeFile("log", "old\n");
    ASSERT_EQ(VHsys_OpenLogFile(path("log").c_str(), 1), 1);
    VHsys_LogWrite("new\n", 4, 0, "Quintrel", 8, VHsys_logDiagnostic);
    ASSERT_EQ(VHsys_OpenLogFile(path("other").c_str(), 0), 1);  // closes the first
    // Readable in full while the second logger is in force, because installing that one closed the
    // first one's channel.
    EXPECT_EQ(readFile("log"), "old\nnew\n");
    VHsys_LogWrite("b\n", 2, 0, "Quintrel", 8, VHsys_logDiagnostic);
    EXPECT_EQ(VHsys_CloseLog(), 1);
    // Reopening with append 0 drops both "old" and "new", so just "c" remains.
    ASSERT_EQ(VHsys_OpenLogFile(path("log").c_str(), 0), 1);
    VHsys_LogWrite("c\n", 2, 0, "Quintrel", 8, VHsys_logDiagnostic);
    EXPECT_EQ(VHsys_CloseLog(), 1);
    EXPECT_EQ(readFile("log"), "c\n");
    EXPECT_EQ(readFile("other"), "b\n");
}

// The channel is opened before any logger is replaced, so a missing directory leaves the fixture's
// capture logger in the slot.
TEST_F(LogFiles, AFailedOpenKeepsTheCurrentLogger) {
    EXPECT_EQ(VHsys_OpenLogFile(path("no/such/dir/log").c_str(), 0), 0);
    EXPECT_EQ(*VHsys_LoggerSlot(), &capture);
}

TEST_F(LogFiles, HeldTextGoesToTheLoggerInForceAtTheRelease) {
    ASSERT_EQ(VHsys_OpenLog(-7), 1);
    VHsys_HoldLog();
    // Layout happens at the time of writing, even during a hold; the release passes the kept bytes
    // on unchanged.
    VHsys_LogWrite("first\x01\n", 7, 0, "Quintrel", 8, VHsys_logDiagnostic);
    VHsys_LogWrite("second\n", 7, 0, "Quintrel", 8, VHsys_logPlain);
    ASSERT_EQ(VHsys_OpenLogFile(path("log").c_str(), 0), 1);
    // Opening the file creates it, but the held text must not reach it before the release.
    EXPECT_EQ(readFile("log"), "");
    EXPECT_EQ(VHsys_ReleaseHeldLog(), 1);
    // Written after the release, so it goes straight to the file and lands behind the held text.
    VHsys_LogWrite("third\n", 6, 0, "Quintrel", 8, VHsys_logDiagnostic);
    EXPECT_EQ(VHsys_CloseLog(), 1);
    EXPECT_EQ(readFile("log"), "first%1#\nsecond\nthird\n");
}

}  // namespace
