// Character tables, compares, hashes and number parsers.
#include <gtest/gtest.h>

#include <string>

#include "support_fixture.h"
#include "system/chartables.h"

namespace {

using qt_test::SupportFixture;

// Adds nothing to the fixture; it gives these tests their own suite name while keeping the
// fixture's log, which the failure check in ReadOrderedBytes reads.
class CharTables : public SupportFixture {};

struct HashCase {
    std::string text;
    uint32_t hash;
};

// The hash is a base 129 number made of the character codes, with the length added at the end. For
// "AB", 65 * 129 + 66 = 8451, and the length 2 makes it 8453. An empty text gives 0.
TEST_F(CharTables, HashExact) {
    const HashCase cases[] = {
        {"", 0},
        {"A", 66},
        {"AB", 65u * 129 + 66 + 2},
        {"a", 97 + 1},
        {"ABC", (65u * 129 + 66) * 129 + 67 + 3},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VHsys_HashExact(c.text.data(), c.text.size()), c.hash) << c.text;
    EXPECT_EQ(VHsys_HashExactMod("AB", 2, 1000), 8453u % 1000);
    EXPECT_EQ(VHsys_HashExactMod("AB", 2, 1), 0u);
}

TEST_F(CharTables, HashFolded) {
    EXPECT_EQ(VHsys_HashFoldedValue("ab", 2), VHsys_HashExact("AB", 2));
    EXPECT_EQ(VHsys_HashFolded("find", 4, 97), VHsys_HashExactMod("FIND", 4, 97));
    // Codes 128 to 255 add c - 256.
    const char high[] = "\xC8";
    // The folded hash counts code 200 as -56; the length 1 brings it to -55, which wraps to
    // 4294967241 as unsigned. The exact hash counts the same byte as 200, so the two hashes differ
    // for high characters even where no letter is folded.
    EXPECT_EQ(VHsys_HashFoldedValue(high, 1), static_cast<uint32_t>(200 - 256 + 1));
    EXPECT_EQ(VHsys_HashExact(high, 1), 201u);
}

TEST_F(CharTables, HashUsesTheFirst64Characters) {
    std::string a(64, 'x'), b(64, 'x');
    // Both texts are now 72 long and differ only after character 64, so the character sum and the
    // added length are equal.
    a += "tail one";
    b += "TAIL TWO";
    EXPECT_EQ(VHsys_HashExact(a.data(), a.size()), VHsys_HashExact(b.data(), b.size()));
    // Character 73 is not read, but the full length still enters the hash and raises it from 72 to
    // 73.
    std::string c = a + "!";
    EXPECT_EQ(VHsys_HashExact(c.data(), c.size()), VHsys_HashExact(a.data(), a.size()) + 1);
}

// A result of 1 means parsed and 0 refused; value is what the parser must have stored in either
// case.
struct DecimalCase {
    std::string text;
    int32_t result;
    int32_t value;
};

// At most ten digits are taken, leading zeros included and the sign not counted: "00000000001" has
// eleven and is refused, while "-0000000012" has ten and gives -12. An empty text or a lone sign
// parses as 0.
TEST_F(CharTables, ParseDecimal) {
    const DecimalCase cases[] = {
        {"2147483647", 1, 2147483647},
        {"-2147483648", 1, static_cast<int32_t>(0x80000000u)},
        {"2147483648", 0, 0},
        {"+2147483648", 0, 0},
        {"4294967296", 0, 0},
        {"9999999999", 0, 0},
        {"12345678901", 0, 0},
        {"00000000001", 0, 0},
        {"-0000000012", 1, -12},
        {"", 1, 0},
        {"-", 1, 0},
        {"+", 1, 0},
        {"12a", 0, 0},
        {" 1", 0, 0},
        {"--1", 0, 0},
        {"42", 1, 42},
        {"+7", 1, 7},
    };
    for (const auto& c : cases) {
        // Starts at 99 so that the refused cases show the parser storing 0 rather than leaving the
        // output alone.
        int32_t value = 99;
        EXPECT_EQ(VHsys_ParseDecimal(c.text.data(), c.text.size(), &value), c.result) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
    }
}

// When result is 0, out holds the reason instead of a number: 1 for a character that is no digit
// of the radix, 2 for a value over 32 bits.
struct RadixCase {
    std::string text;
    uint32_t radix;
    int32_t result;
    uint32_t out;
};

// Leading zeros are free here, unlike in the decimal parser: eighteen characters still give
// 0xFFFFFFFF. A sign counts as a bad digit, so "-1" ends with reason 1.
TEST_F(CharTables, ParseRadix) {
    const RadixCase cases[] = {
        {"ff", 16, 1, 255},
        {"FF", 16, 1, 255},
        {"g", 16, 0, 1},
        {"100000000", 16, 0, 2},
        {"0000", 16, 1, 0},
        {"", 10, 1, 0},
        {"ffffffff", 16, 1, 0xFFFFFFFFu},
        {"0000000000ffffffff", 16, 1, 0xFFFFFFFFu},
        {"101", 2, 1, 5},
        {"2", 2, 0, 1},
        {"zz", 36, 1, 35 * 36 + 35},
        {"4294967295", 10, 1, 4294967295u},
        {"4294967296", 10, 0, 2},
        {"-1", 10, 0, 1},
    };
    for (const auto& c : cases) {
        uint32_t out = 77;
        EXPECT_EQ(VHsys_ParseRadix(c.text.data(), c.text.size(), c.radix, &out), c.result)
            << c.text;
        EXPECT_EQ(out, c.out) << c.text;
    }
}

// For four bytes, bit 0 of the ordering swaps the bytes inside each pair and bit 1 swaps the
// pairs. Ordering 3 does both, which reverses the bytes.
TEST_F(CharTables, ReadOrderedBytes) {
    const unsigned char b[] = {1, 2, 3, 4};
    EXPECT_EQ(VHsys_ReadOrderedBytes(b, 4, 0), 0x01020304u);
    EXPECT_EQ(VHsys_ReadOrderedBytes(b, 4, 1), 0x02010403u);
    EXPECT_EQ(VHsys_ReadOrderedBytes(b, 4, 2), 0x03040102u);
    EXPECT_EQ(VHsys_ReadOrderedBytes(b, 4, 3), 0x04030201u);
    EXPECT_EQ(VHsys_ReadOrderedBytes(b, 3, 0), 0x010203u);
    // With three bytes, ordering 1 keeps the first byte and swaps the last two, while ordering 2
    // moves the last byte to the front.
    EXPECT_EQ(VHsys_ReadOrderedBytes(b, 3, 1), 0x010302u);
    EXPECT_EQ(VHsys_ReadOrderedBytes(b, 3, 2), 0x030102u);
    EXPECT_EQ(VHsys_ReadOrderedBytes(b, 3, 3), 0x030201u);
    for (uint32_t o = 0; o < 4; ++o) EXPECT_EQ(VHsys_ReadOrderedBytes(b, 1, o), 1u);
    // Two bytes form a single pair, so only bit 0 of the ordering matters: 0 agrees with 2, and 1
    // with 3.
    EXPECT_EQ(VHsys_ReadOrderedBytes(b, 2, 0), 0x0102u);
    EXPECT_EQ(VHsys_ReadOrderedBytes(b, 2, 1), 0x0201u);
    EXPECT_EQ(VHsys_ReadOrderedBytes(b, 2, 2), 0x0102u);
    EXPECT_EQ(VHsys_ReadOrderedBytes(b, 2, 3), 0x0201u);
    // Five bytes do not fit a 32-bit result. The reader raises an internal error instead of
    // returning, hence the guarded call.
    EXPECT_EQ(VHsys_RunGuarded([&] { VHsys_ReadOrderedBytes(b, 5, 0); }), 0);
    EXPECT_NE(lastLog().find("Identification code: '14-"), std::string::npos);
}

// Unlike ReadOrderedBytes, this form reports a bad count by returning 0, with the reason in out: 3
// for no bytes, 2 for five.
TEST_F(CharTables, BytesToNumber) {
    const unsigned char b[] = {1, 2, 3, 4};
    uint32_t out = 0;
    EXPECT_EQ(VHsys_BytesToNumber(b, 0, 0, &out), 0);
    EXPECT_EQ(out, 3u);
    EXPECT_EQ(VHsys_BytesToNumber(b, 5, 0, &out), 0);
    EXPECT_EQ(out, 2u);
    EXPECT_EQ(VHsys_BytesToNumber(b, 4, 7, &out), 1);
    EXPECT_EQ(out, 0x04030201u) << "the ordering is taken modulo 4";
}

// The compares return 1 for less, 2 for equal and 4 for greater. A length of 0 counts as equal.
TEST_F(CharTables, Compares) {
    const char c200[] = "\xC8";
    // The exact compare takes 0xC8 as 200, above 'A'; the folded one puts it below 'A', in line
    // with the folded hash. Text ordered by one compare is therefore not in order for the other.
    EXPECT_EQ(VHsys_CompareExact(c200, "A", 1), 4);
    EXPECT_EQ(VHsys_CompareFolded(c200, "A", 1), 1);
    EXPECT_EQ(VHsys_CompareExact("abc", "abd", 3), 1);
    EXPECT_EQ(VHsys_CompareExact("abc", "abc", 3), 2);
    EXPECT_EQ(VHsys_CompareExact("x", "y", 0), 2);
    EXPECT_EQ(VHsys_CompareFolded("abc", "ABC", 3), 2);
    EXPECT_EQ(VHsys_CompareFolded("abc", "ABD", 3), 1);
    EXPECT_EQ(VHsys_EqualExact("ab", "aB", 2), 0);
    EXPECT_EQ(VHsys_EqualExact("ab", "cd", 0), 1);
    EXPECT_EQ(VHsys_EqualFolded("ab", "aB", 2), 1);
    // Only the second text is folded, so the first must already be in upper case to match.
    EXPECT_EQ(VHsys_EqualToUpper("FIND", "find", 4), 1);
    EXPECT_EQ(VHsys_EqualToUpper("find", "find", 4), 0);
    EXPECT_EQ(VHsys_IsAsciiUpper("AB-1", 4), 1);
    EXPECT_EQ(VHsys_IsAsciiUpper("Ab", 2), 0);
}

TEST_F(CharTables, ClassTests) {
    EXPECT_EQ(VHsys_IsLetter('q'), 1);
    EXPECT_EQ(VHsys_IsLetter('Q'), 1);
    EXPECT_EQ(VHsys_IsLetter('1'), 0);
    EXPECT_EQ(VHsys_IsDigit('7'), 1);
    EXPECT_EQ(VHsys_IsLower('q'), 1);
    EXPECT_EQ(VHsys_IsLower('Q'), 0);
    int printable = 0;
    // The sum counts the class because the test yields 0 or 1 for a character.
    for (int c = 0; c < 256; ++c) printable += VHsys_IsPrintable(static_cast<unsigned char>(c));
    EXPECT_EQ(printable, 52 + 10 + 32 + 2);
    EXPECT_EQ(VHsys_CharClassBits()['~'], VHsys_classSpecial);
    EXPECT_EQ(VHsys_CharClassBits()['\\'], VHsys_classSpecial);
    EXPECT_EQ(VHsys_DigitValues()['z'], 35);
    EXPECT_EQ(VHsys_DigitValues()['Z'], 35);
    EXPECT_EQ(VHsys_DigitValues()['!'], -1);
}

TEST_F(CharTables, CharacterLists) {
    const VHsys_charSetBlock* block = VHsys_CharSetBlock();
    // One count per list, in index order. A list added to the block needs an entry here, or the
    // loop reads past the array.
    const uint32_t counts[] = {1, 2, 4, 10, 26, 26, 52, 254, 256};
    for (uint32_t i = 0; i < VHsys_charListCount; ++i)
        EXPECT_EQ(block->lists[i].count, counts[i]) << i;
    EXPECT_EQ(
        std::string(reinterpret_cast<const char*>(block->lists[VHsys_listWhiteSpace].start), 4),
        " \t\n\r");
    // The letters list shares its memory with the lower-case list, so its 52 characters begin with
    // a to z.
    EXPECT_EQ(block->lists[VHsys_listLetters].start, block->lists[VHsys_listLower].start);
    EXPECT_EQ(block->lists[VHsys_listLower].start[0], 'a');
    EXPECT_EQ(block->lists[VHsys_listUpper].start[25], 'Z');
    EXPECT_EQ(block->lists[VHsys_listAnyText].start[10], 11) << "10 and 13 are left out";
}

TEST_F(CharTables, LetterFlagsRebuildTheLists) {
    VHsys_charSetBlock* block = VHsys_CharSetBlock();
    VHsys_SetLetterFlags(block->lowerFlags, "abc\xE9");
    const unsigned char newline[] = {10};
    // With 1 as first argument the lists follow the letter flags, so four flagged characters make
    // up the lower-case list. Naming only code 10 leaves one character out of the any-text list:
    // 256 - 1 = 255.
    VHsys_BuildCharClassLists(1, newline, 1);
    EXPECT_EQ(block->lists[VHsys_listLower].count, 4u);
    EXPECT_EQ(block->lists[VHsys_listLower].start[3], 0xE9);
    EXPECT_EQ(block->lists[VHsys_listWhiteSpace].count, 3u);
    EXPECT_EQ(block->lists[VHsys_listAnyText].count, 255u);
    // With 0 the flags no longer count, although this test has not cleared them, and the list is a
    // to z again.
    VHsys_BuildCharClassLists(0, newline, 1);
    EXPECT_EQ(block->lists[VHsys_listLower].count, 26u);
}

TEST_F(CharTables, CaseCopies) {
    char out[16];
    // The copies end the output with a zero, so out needs one byte more than the length given.
    // That zero also hides the rest of a longer earlier result.
    VHsys_AsciiUpperCopy("find-me\xE9", out, 8);
    EXPECT_STREQ(out, "FIND-ME\xE9");
    VHsys_LowerCaseCopy("MiXeD", out, 5);
    EXPECT_STREQ(out, "mixed");
    VHsys_UpperCaseCopy("MiXeD", out, 5);
    EXPECT_STREQ(out, "MIXED");
    const unsigned char from[] = {0xE9};
    const unsigned char to[] = {0xC9};
    // The pairs are matched by index. They must be set before FoldCopy, which then turns 0xE9 into
    // 0xC9 and still folds plain letters.
    VHsys_SetFoldPairs(from, to, 1);
    VHsys_FoldCopy("a\xE9", out, 2);
    EXPECT_STREQ(out, "A\xC9");
    VHsys_AsciiUpperCopy("\xE9", out, 1);
    EXPECT_STREQ(out, "\xE9") << "the fixed map never changes";
}

}  // namespace
