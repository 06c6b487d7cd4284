// The line-end handling of the markup run time: the record splitter, the
// line-end shift, the copy of input into the parser's buffer with the
// line-end translation, and how the start of an XML document is told to
// hold a document type declaration.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/markup/invocation.h"
#include "runtime/markup/parse_requests.h"
#include "runtime/markup/record_ends.h"

namespace {

std::vector<std::string> split(const std::string& text, const std::string& recordEnd) {
    VHmkp_recordSplitter s{};
    s.recordEnd = 13;
    s.recordStart = 10;
    VHmkp_StartRecordSplitter(text.data(), text.size(), &s);
    std::vector<std::string> pieces;
    const char* p;
    size_t n;
    while (VHmkp_NextRecordPieceWith(&p, &n, &s, recordEnd.data(), recordEnd.size()))
        pieces.emplace_back(p, n);
    return pieces;
}

TEST(MarkupRecordEnds, SplitterTurnsRecordEndsIntoTheRecordEndText) {
    using V = std::vector<std::string>;
    EXPECT_EQ(split("ab\r\ncd", "<RE>"), (V{"ab", "<RE>", "cd"}));
    EXPECT_EQ(split("ab\r\n", "<RE>"), (V{"ab", "<RE>"}));
    EXPECT_EQ(split("\r", "<RE>"), (V{"", "<RE>"}));
    EXPECT_EQ(split("", "<RE>"), V{});
    // An empty piece between two record ends is not returned.
    EXPECT_EQ(split("a\r\n\r\nb", "|"), (V{"a", "|", "|", "b"}));
    // A record start not right after a record end is data.
    EXPECT_EQ(split("a\nb", "|"), (V{"a\nb"}));
}

TEST(MarkupRecordEnds, NewlineShiftReleasesTheFrontThatCannotStartAMatch) {
    char out[8];
    EXPECT_EQ(VHmkp_NewlineShift("abab", 3, out), 2u);
    EXPECT_EQ(std::string(out, 2), "ab");
    EXPECT_EQ(VHmkp_NewlineShift("\r\n", 1, nullptr), 1u);
    EXPECT_EQ(VHmkp_NewlineShift("aaa", 2, nullptr), 1u);
}

// Copies the pieces one after another, as the input side hands them over.
std::string copyPieces(const std::vector<std::string>& pieces, const std::string& lineEnd,
                       const std::string& sgmlIn, uint32_t* lines, size_t room = 1000) {
    std::string out;
    uint32_t partial = 0;
    for (const std::string& piece : pieces) {
        size_t at = 0;
        while (at < piece.size()) {
            unsigned char buffer[1000];
            size_t consumed = 0;
            size_t n = VHmkp_CopyWithLineEnds(piece.data() + at, piece.size() - at, buffer, room,
                                              lineEnd.data(), lineEnd.size(), sgmlIn.data(),
                                              sgmlIn.size(), &partial, &consumed, lines);
            out.append(reinterpret_cast<char*>(buffer), n);
            at += consumed;
            if (consumed == 0 && n == 0) ADD_FAILURE() << "no progress";
            if (consumed == 0 && n == 0) break;
        }
    }
    out.append(lineEnd.substr(0, partial));  // the end of the input
    return out;
}

TEST(MarkupRecordEnds, LineEndsBecomeTheSgmlInText) {
    uint32_t lines = 0;
    EXPECT_EQ(copyPieces({"a\nb\n"}, "\n", "\r\n", &lines), "a\r\nb\r\n");
    EXPECT_EQ(lines, 2u);
    lines = 0;
    // With an empty SGML-IN text line ends vanish but are still counted.
    EXPECT_EQ(copyPieces({"a\nb\n"}, "\n", "", &lines), "ab");
    EXPECT_EQ(lines, 2u);
    // A buffer with room for only part of the text takes the rest later.
    lines = 0;
    EXPECT_EQ(copyPieces({"abc\ndef\n"}, "\n", "\r\n", &lines, 2), "abc\r\ndef\r\n");
}

TEST(MarkupRecordEnds, LineEndSplitAcrossPiecesIsTranslatedAndCountedOnce) {
    uint32_t lines = 0;
    EXPECT_EQ(copyPieces({"x\r", "\ny"}, "\r\n", "<LE>", &lines), "x<LE>y");
    EXPECT_EQ(lines, 1u);
    // A prefix of the line end that the next piece does not continue goes
    // in as it is.
    lines = 0;
    EXPECT_EQ(copyPieces({"x\r", "y"}, "\r\n", "<LE>", &lines), "x\ry");
    EXPECT_EQ(lines, 0u);
    // At the end of the input a held prefix goes in as it is.
    lines = 0;
    EXPECT_EQ(copyPieces({"x\r"}, "\r\n", "<LE>", &lines), "x\r");
    // Overlapping line-end texts release only what cannot start a match.
    lines = 0;
    EXPECT_EQ(copyPieces({"ababab", "x"}, "abab", "|", &lines), "|abx");
    EXPECT_EQ(lines, 1u);
}

TEST(MarkupRecordEnds, DoctypeIsFoundPastDeclarationCommentsAndInstructions) {
    auto has = [](const std::string& text) {
        return VHmkp_DocumentHasDoctype(reinterpret_cast<const unsigned char*>(text.data()),
                                        text.size());
    };
    EXPECT_EQ(has("<!DOCTYPE a><a/>"), 1);
    EXPECT_EQ(has("\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!-- c -->\n<?pi x?>\n<!DOCTYPE a>"), 1);
    EXPECT_EQ(has("<?xml version=\"1.0\"?>\n<a/>"), 0);
    EXPECT_EQ(has("<!-- <!DOCTYPE a> --><a/>"), 0);
    EXPECT_EQ(has("<?xml version="), -1);
    EXPECT_EQ(has("<!DOC"), -1);
    EXPECT_EQ(has("  "), -1);
    EXPECT_EQ(has("text"), 0);
}

}  // namespace
