// Numbers from text and numbers as text: the grammar of number texts, its
// errors, the writers, and a bounded random run of the parser.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "libraries/bcd/bcdexcp.h"
#include "libraries/bcd/bcdmsg.h"
#include "libraries/bcd/tests/numbers.h"

namespace {

using bcdtest::Host;
using bcdtest::Number;
using bcdtest::Parse;
using bcdtest::Text;

// Each text is parsed and written back, so a case pins both the value and its shortest form.
// Digits past the sixteenth fraction place are cut, not rounded: "9.99999999999999999" keeps
// sixteen nines, and "5e-17" lies wholly below the last place and gives 0.
TEST(BcdFromText, ReadsTheGrammar) {
    const struct {
        const char* text;
        const char* value;
    } cases[] = {
        {"1_000.000_1", "1000.0001"},
        {"-0", "0"},
        {".5", "0.5"},
        {"5.", "5"},
        {"1e3", "1000"},
        {"1E-16", "0.0000000000000001"},
        {"5e-17", "0"},
        {"12.345678901234567890", "12.3456789012345678"},
        {"+7", "7"},
        {"00012", "12"},
        {"0_0.0_5", "0.05"},
        {"1.5e1", "15"},
        {".05e1", "0.5"},
        {"1.e2", "100"},
        {"-0.000", "0"},
        {"1e0", "1"},
        {"1e-0", "1"},
        {"1e+2", "100"},
        {"1e00000000000000000000000000000000000000000000000000000000002", "100"},
        {"9.99999999999999999", "9.9999999999999999"},
        {"123456789012345678901234567890", "123456789012345678901234567890"},
        {"-98765.4321e-4", "-9.87654321"},
        {"1e-2147483648", "0"},
        {"0e2147483000", "0"},
    };
    Host host;
    for (const auto& c : cases) {
        Number v = Parse(host, c.text);
        ASSERT_NE(v.get(), nullptr) << c.text;
        EXPECT_TRUE(host.throws.empty()) << c.text;
        EXPECT_EQ(Text(v.get()), c.value) << c.text;
        EXPECT_FALSE(BCD_IsCorrupted(v.get())) << c.text;
        // Zero has no words and must carry no sign, so "-0" and "-0.000" may not keep their minus.
        if (v->Length == 0) {
            EXPECT_EQ(v->sign, 0) << c.text;
        }
    }
}

// The one throw a text gives.
bcdtest::Thrown Refusal(const std::string& text) {
    // A text that throws nothing yields an empty Thrown, so the caller's comparisons fail in the
    // ordinary way; front() on an empty vector would be undefined.
    Host host;
    Number v = Parse(host, text);
    EXPECT_EQ(v.get(), nullptr) << text;
    EXPECT_EQ(host.throws.size(), 1u) << text;
    return host.throws.empty() ? bcdtest::Thrown{} : host.throws.front();
}

TEST(BcdFromText, RefusesIllegalTexts) {
    // The cases cover texts without a digit (".", "e5", ".e1"), a "_" that does not stand between
    // two digits ("1_", "1__0", "1_.5"), an exponent without digits, and characters left over at
    // the end. The last one is a digit outside ASCII, whose bytes do not count as digits.
    for (const char* text : {"",     "+",     ".",    " 1",    "1 ",  "1e",   "1e+",  "1_",
                             "0x10", "-",     "1..2", "1.2.3", "_1",  "1__0", "1_.5", "e5",
                             "1e5x", "1e5.0", "--1",  "1e_5",  ".e1", "1e-",  "1-",   "١"}) {
        const bcdtest::Thrown thrown = Refusal(text);
        EXPECT_EQ(thrown.identity, "BCD0002") << text;
        EXPECT_EQ(thrown.message, "'" + std::string(text) + "' is not a legal bcd number.");
    }
}

// Two limits meet here: the 32-bit range of the exponent, and the number of integer digits an
// exponent may produce. "1e1000000" would have 1000001 integer digits, one more than allowed.
TEST(BcdFromText, RefusesTooLargeExponents) {
    // 2147483000 would need a gigabyte of words: refused like an exponent
    // beyond 32 bits.
    for (const char* text : {"1e99999999999", "1e2147483648", "1e2147483647", "1e-2147483649",
                             "1e2147483000", "1e1000000"}) {
        const bcdtest::Thrown thrown = Refusal(text);
        EXPECT_EQ(thrown.identity, "BCD0002") << text;
        EXPECT_EQ(thrown.message, "'" + std::string(text) +
                                      "' is not a legal bcd number. The exponent is too large.");
    }
    Host host;
    Number v = Parse(host, "1e999999");
    ASSERT_NE(v.get(), nullptr) << "a million integer digits are allowed";
    // The text has 999999 + 17 = 1000016 decimal places down to the sixteenth fraction place,
    // which fill 250004 words of four digits exactly. The top word therefore holds four digits and
    // reads 1000.
    EXPECT_EQ(v->Length, (999999 + 17 + 3) / 4);
    EXPECT_EQ(v->digits[v->Length - 1], 1000);
    // An exponent that shortens a long text is no amplification.
    const std::string digits(1000020, '1');
    // The text alone already has more integer digits than an exponent may produce. A negative
    // exponent is still accepted, because the limit is applied to positive ones only.
    Number shifted = Parse(host, digits + "e-1");
    ASSERT_NE(shifted.get(), nullptr);
    Number longer = Parse(host, digits + "e1");
    EXPECT_EQ(longer.get(), nullptr) << "past the limit, the exponent may not add digits";
}

TEST(BcdFromText, QuotesAtMost128Characters) {
    // The text is 200 characters long, so the quotation stops after 128 of them and "..." marks
    // the cut.
    const std::string text = std::string(199, '1') + "x";
    EXPECT_EQ(Refusal(text).message, "'" + text.substr(0, 128) + "...' is not a legal bcd number.");
    // The escape \000 takes exactly three octal digits, so the bytes are "1", NUL and "2". The
    // length 3 has to be given, since a plain C string would end at the NUL.
    EXPECT_EQ(Refusal(std::string("1\0002", 3)).message, "'1%0#2' is not a legal bcd number.");
}

// The cases aim at the word borders of the writer: zero words between the point and the first
// digit ("1e-8"), integer words that need padding ("10000"), and trailing zeros of the last
// fraction word ("0.05").
TEST(BcdToText, WritesTheShortestForm) {
    const struct {
        const char* value;
        const char* text;
    } cases[] = {
        {"123.45", "123.45"},
        {"0.05", "0.05"},
        {"1e-8", "0.00000001"},
        {"-2", "-2"},
        {"10", "10"},
        {"0", "0"},
        {"10000", "10000"},
        {"0.5", "0.5"},
        {"1.0001", "1.0001"},
        {"1000.1", "1000.1"},
        {"-0.123", "-0.123"},
        {"12345678.00000001", "12345678.00000001"},
        {"1e-16", "0.0000000000000001"},
        {"100000000.001", "100000000.001"},
    };
    Host host;
    for (const auto& c : cases) {
        Number v = Parse(host, c.value);
        ASSERT_NE(v.get(), nullptr) << c.value;
        EXPECT_EQ(Text(v.get()), c.text) << c.value;
    }
}

// Eight bytes hold seven characters and the NUL. The "8" no longer fits, so the last three
// characters give way to dots and "1234567" becomes "1234...".
TEST(BcdToText, BufferWriterCutsWithDots) {
    char buffer[8];
    Writer w;
    WriterToBufferInitialize(&w, buffer, sizeof buffer);
    WriterWrite_C_String(&w, "1234");
    EXPECT_STREQ(buffer, "1234");
    WriterWrite_C_String(&w, "567");
    EXPECT_STREQ(buffer, "1234567") << "exactly full still ends in a NUL";
    WriterWrite_C_String(&w, "8");
    EXPECT_STREQ(buffer, "1234...");
    WriterWrite_C_String(&w, "9");
    EXPECT_STREQ(buffer, "1234...") << "later writes are dropped";

    // With three bytes there is room for two dots only; the writer must not step back before the
    // start of the buffer.
    char tiny[3];
    WriterToBufferInitialize(&w, tiny, sizeof tiny);
    WriterWrite_C_String(&w, "12345");
    EXPECT_STREQ(tiny, "..");
    char none[1] = {'x'};
    WriterToBufferInitialize(&w, none, 0);
    WriterWrite_C_String(&w, "1");
    EXPECT_EQ(none[0], 'x') << "a size below 1 leaves no room";
}

// The values around 10000 cross from one integer word to two. The lowest counter is written as
// -2147483647 - 1 because the literal 2147483648 does not fit a 32-bit int.
TEST(BcdFromInteger, TakesEveryCounter) {
    const struct {
        int32_t n;
        const char* text;
    } cases[] = {
        {0, "0"},
        {1, "1"},
        {-1, "-1"},
        {10000, "10000"},
        {-10000, "-10000"},
        {-10001, "-10001"},
        {2147483647, "2147483647"},
        {-2147483647 - 1, "-2147483648"},
    };
    Host host;
    for (const auto& c : cases) {
        Number v;
        ASSERT_EQ(NewBcdFromInteger(host.Call(), c.n, v.out()), 1);
        EXPECT_EQ(Text(v.get()), c.text);
        // A small number needs far fewer words, but NewBcd never makes a value with a capacity
        // below 16.
        EXPECT_EQ(v->MaxLength, 16);
        EXPECT_FALSE(BCD_IsCorrupted(v.get())) << c.n;
    }
}

TEST(BcdMessages, AppendWithinTheBuffer) {
    // A message of its own keeps the test away from the buffer shared by the library's errors.
    BCD_message m;
    MessageInitialize(&m);
    MessageAppend_C_CharArray(&m, nullptr, 5, 5);
    EXPECT_EQ(std::string(m.text, size_t(m.length)), "<NULL Pointer>");
    MessageReset(&m);
    MessageAppend_C_CharArray(&m, "abcdef", 6, 3);
    EXPECT_EQ(std::string(m.text, size_t(m.length)), "abc...");
    MessageReset(&m);
    MessageAppendInteger(&m, -42);
    EXPECT_EQ(std::string(m.text, size_t(m.length)), "-42");

    // A full buffer takes no more, and a NUL only while "%0#" fits whole.
    const std::string filler(BCD_MessageCapacity - 2, 'x');
    // The filler leaves two bytes. "%0#" needs three, so neither NUL adds anything and the length
    // stays put; plain characters go in one by one, so "abc" still places "ab".
    MessageReset(&m);
    MessageAppend_C_String(&m, filler.c_str());
    MessageAppend_C_CharArray(&m, "\0\0", 2, 2);
    EXPECT_EQ(m.length, BCD_MessageCapacity - 2);
    MessageAppend_C_String(&m, "abc");
    EXPECT_EQ(m.length, BCD_MessageCapacity);
    EXPECT_EQ(std::string(m.text + m.length - 2, 2), "ab");
}

// Random texts from the characters of the grammar and mutations of legal
// numbers: every text either throws BCD0002 once, or gives a sound value
// whose text reads back as the same value.
TEST(BcdFromText, RandomTextsNeverBreakIt) {
    // The fixed seed makes every run try the same texts, so a failure can be repeated.
    std::mt19937 rng(20261217);
    const char alphabet[] = "0123456789._eE+-x 0019";
    const char* seeds[] = {"1_000.000_1", "-12.5e-3", ".5", "99999999.99999999", "1e16"};
    Host host;
    for (int trial = 0; trial < 20000; ++trial) {
        std::string text;
        if (trial % 2 == 0) {
            const size_t length = rng() % 40;
            // The minus 1 leaves out the NUL that ends the literal. The digits repeated at its end
            // make digits more frequent.
            for (size_t i = 0; i < length; ++i) text += alphabet[rng() % (sizeof alphabet - 1)];
        } else {
            text = seeds[rng() % 5];
            for (int edits = 1 + int(rng() % 3); edits > 0; --edits) {
                const size_t at = rng() % (text.size() + 1);
                // In trials divisible by 7 the character may be any byte, NUL and non-ASCII bytes
                // included.
                const char c = trial % 7 == 0 ? char(rng() % 256) : alphabet[rng() % 20];
                // The position may be one past the last character; there is nothing to replace
                // there, so the character is inserted at the end.
                if (rng() % 2 == 0 && at < text.size()) {
                    text[at] = c;
                } else {
                    text.insert(at, 1, c);
                }
            }
        }
        // One host serves the whole run, and the throws checked below must be those of this text
        // alone.
        host.Reset(bcdtest::Kind::None);
        Number v = Parse(host, text);
        if (v.get() == nullptr) {
            ASSERT_EQ(host.throws.size(), 1u) << text;
            ASSERT_EQ(host.throws[0].identity, "BCD0002") << text;
            continue;
        }
        ASSERT_TRUE(host.throws.empty()) << text;
        ASSERT_FALSE(BCD_IsCorrupted(v.get())) << text;
        // The way back checks more than equality: the second value must also write the same text,
        // so the written form is stable.
        const std::string written = Text(v.get());
        Number again = Parse(host, written);
        ASSERT_NE(again.get(), nullptr) << text << " -> " << written;
        ASSERT_EQ(BCD_Compare(v.get(), again.get()), 0) << text << " -> " << written;
        ASSERT_EQ(Text(again.get()), written) << text;
    }
}

}  // namespace
