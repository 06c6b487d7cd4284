// The decimal engine: arithmetic, comparison, the corruption test and the
// debugging print, on numbers made from text.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "libraries/bcd/bcd.h"
#include "libraries/bcd/tests/numbers.h"

namespace {

using bcdtest::Empty;
using bcdtest::Host;
using bcdtest::Number;
using bcdtest::Parse;
using bcdtest::Text;

// The result of a op b with the capacities the external functions give.
std::string Calculate(Host& host, const std::string& a, char op, const std::string& b,
                      int32_t* sign = nullptr) {
    Number x = Parse(host, a);
    Number y = Parse(host, b);
    if (x.get() == nullptr || y.get() == nullptr) return "bad operand";
    // The room must cover the hungriest operation: a product wants Length(a) + Length(b) + 2
    // words, a quotient Length(a) - Length(b) + 8, a sum the longer operand plus one.
    Number r = Empty(host, x->Length + y->Length + 8);
    Number work = Empty(host, x->Length + 8);
    int done = 0;
    switch (op) {
    case '+': done = BCD_Add(x.get(), y.get(), r.get()); break;
    case '-': done = BCD_Subtract(x.get(), y.get(), r.get()); break;
    case '*': done = BCD_Multiply(x.get(), y.get(), r.get()); break;
    case '/': done = BCD_Divide(x.get(), y.get(), work.get(), r.get()); break;
    }
    // A refusal comes back as a word that no expected number matches, so the calling test fails
    // with the operands shown.
    if (!done) return "failed";
    // The text alone could hide a zero top word or a sign on zero, so the record itself is checked
    // too.
    EXPECT_FALSE(BCD_IsCorrupted(r.get())) << a << ' ' << op << ' ' << b;
    if (sign != nullptr) *sign = r->sign;
    return Text(r.get());
}

TEST(BcdArithmetic, TruncatesTowardZero) {
    // The operands steer the engine down its different paths. Adding 10^-16 to
    // 99999999.9999999999999999 carries through six words of 9999 and makes a seventh. 1 / 3 has a
    // single non-zero word in the divisor and takes DivideBcdByQuad; 100000000 / 99999999.9999 has
    // three and takes DivideBcdByBcd, where a carry word of 1 stands above the window when the
    // quotient word 1 is found.
    const struct {
        const char* a;
        char op;
        const char* b;
        const char* result;
    } cases[] = {
        {"0.1", '+', "0.2", "0.3"},
        {"-5", '+', "3", "-2"},
        {"3", '+', "-5", "-2"},
        {"9999.9999", '+', "0.0001", "10000"},
        {"99999999.9999999999999999", '+', "0.0000000000000001", "100000000"},
        {"3", '-', "5", "-2"},
        {"-3", '-', "-5", "2"},
        {"0", '-', "5", "-5"},
        {"-5", '-', "0", "-5"},
        {"10000", '-', "0.0000000000000001", "9999.9999999999999999"},
        {"1", '/', "3", "0.3333333333333333"},
        {"2", '/', "3", "0.6666666666666666"},
        {"-1", '/', "3", "-0.3333333333333333"},
        {"10", '/', "0.0001", "100000"},
        {"1", '/', "0.0003", "3333.3333333333333333"},
        {"-7", '/', "-0.0000000000000003", "23333333333333333.3333333333333333"},
        {"123456789012345678901234567890", '/', "987654321.123456789",
         "124999998857812500186.7382799137102054"},
        {"99999999999999999999.9999999999999999", '/', "0.0000000000000001",
         "999999999999999999999999999999999999"},
        {"100000000", '/', "99999999.9999", "1.000000000001"},
        {"0.0001", '*', "0.0001", "0.00000001"},
        {"99999999", '*', "99999999", "9999999800000001"},
        {"-1.5", '*', "2", "-3"},
        {"0.3333333333333333", '*', "3", "0.9999999999999999"},
        {"99999999.99999999", '*', "99999999.99999999", "9999999999999998.0000000000000001"},
    };
    Host host;
    for (const auto& c : cases) {
        EXPECT_EQ(Calculate(host, c.a, c.op, c.b), c.result) << c.a << ' ' << c.op << ' ' << c.b;
    }
}

TEST(BcdArithmetic, ZeroResultsHaveNoSign) {
    // Zero is reached in different ways. For -1 / 1e24 the divisor has 11 words against 5, so
    // BCD_Divide answers zero at once. For -1 / 1e20 it has 10, and the three quotient words are
    // all guard words that DropLowWords removes. For -1e-16 / 3 one zero word is left, and
    // StripTopZeros clears it together with the sign.
    const struct {
        const char* a;
        char op;
        const char* b;
    } cases[] = {
        {"1", '-', "1"},          {"-2.5", '+', "2.5"}, {"1e-16", '*', "1e-16"},
        {"-1e-16", '*', "1e-16"}, {"-1", '/', "1e24"},  {"-1", '/', "1e20"},
        {"-1e-16", '/', "3"},     {"0", '*', "-3"},     {"0", '/', "-3"},
    };
    Host host;
    for (const auto& c : cases) {
        // Starts at a value no sound record holds, so a calculation that fails before storing the
        // sign is noticed.
        int32_t sign = -1;
        EXPECT_EQ(Calculate(host, c.a, c.op, c.b, &sign), "0") << c.a << ' ' << c.op << ' ' << c.b;
        EXPECT_EQ(sign, 0) << c.a << ' ' << c.op << ' ' << c.b;
    }
}

TEST(BcdArithmetic, RefusesWhatCannotBeDone) {
    Host host;
    Number one = Parse(host, "1");
    Number zero = Parse(host, "0");
    Number big = Parse(host, "123456789012345678901234567890");
    Number r = Empty(host, 16);
    Number work = Empty(host, 16);
    // The zero divisor is refused before any room is checked, so the 16 words of the two records
    // play no part here.
    EXPECT_EQ(BCD_Divide(one.get(), zero.get(), work.get(), r.get()), 0) << "division by zero";
    // The product of two 12-word values needs 26 words.
    EXPECT_EQ(BCD_Multiply(big.get(), big.get(), r.get()), 0);
    // The record now claims 12 words, exactly the length of big. AddBcd asks for 13 whether or not
    // a carry comes out of the top, and SubtractBcd asks for the same although a difference is
    // never longer than its longer operand.
    r->MaxLength = big->Length;
    EXPECT_EQ(BCD_Add(big.get(), one.get(), r.get()), 0) << "a sum needs a word for the carry";
    EXPECT_EQ(BCD_Subtract(big.get(), one.get(), r.get()), 0);
}

TEST(BcdCompare, OrdersBySignThenMagnitude) {
    // With equal signs the magnitudes decide, and for two negatives the answer is turned round: 1
    // is less than 2, so -1 is greater than -2. 10000 has six words and 9999.9999 five, so the
    // length settles that pair before any word is read; this works only because top words are
    // never zero.
    const struct {
        const char* a;
        const char* b;
        int order;
    } cases[] = {
        {"-1", "0", -1},         {"-1", "-2", 1},       {"0", "0", 0},
        {"1.5", "1.50", 0},      {"-0.1", "-0.01", -1}, {"10000", "9999.9999", 1},
        {"0.0001", "0.001", -1}, {"2", "-3", 1},        {"-0", "0", 0},
    };
    Host host;
    for (const auto& c : cases) {
        Number a = Parse(host, c.a);
        Number b = Parse(host, c.b);
        EXPECT_EQ(BCD_Compare(a.get(), b.get()), c.order) << c.a << " vs " << c.b;
        // Swapping the operands must exactly negate the answer, which also catches an order that
        // is right in one direction only.
        EXPECT_EQ(BCD_Compare(b.get(), a.get()), -c.order) << c.b << " vs " << c.a;
    }
}

TEST(BcdCompare, QuadStringAlignsAtTheTop) {
    Host host;
    Number d = Parse(host, "1.0001000000000001");  // words 1, 0, 0, 1, 1
    const int16_t same[] = {1, 0, 0, 1, 1};
    const int16_t below[] = {7, 1, 0, 0, 1, 1};  // d's words and a non-zero word below
    const int16_t shorter[] = {0, 1, 1};  // d's top words; d's lower words decide
    const int16_t larger[] = {2, 1};
    // The pointer goes to the highest word and the count says how many words lie from there
    // downward, hence same + 4 with 5. DivideBcdByBcd relies on this form: an answer below 1 means
    // that the divisor still fits into the remainder.
    EXPECT_EQ(CompareBcdToQuadString(d.get(), same + 4, 5), 0);
    EXPECT_EQ(CompareBcdToQuadString(d.get(), below + 5, 6), -1);
    EXPECT_EQ(CompareBcdToQuadString(d.get(), shorter + 2, 3), 1);
    // The top words 1 and 2 already differ, so the different lengths do not matter.
    EXPECT_EQ(CompareBcdToQuadString(d.get(), larger + 1, 2), -1);
    EXPECT_EQ(CompareBcdToQuadString(d.get(), same + 4, 4), 1) << "d's lowest word decides";
}

TEST(BcdCorruption, FindsBrokenInvariants) {
    Host host;
    Number v = Parse(host, "-123.45");
    EXPECT_EQ(BCD_IsCorrupted(v.get()), 0);
    // Each change is made to a freshly parsed record, so every check sees one broken field and not
    // the leftovers of an earlier one. The words of -123.45 are 0, 0, 0, 4500, 123, with the sign
    // 1.
    const auto broken = [&](auto change) {
        Number copy = Parse(host, "-123.45");
        change(copy.get());
        return BCD_IsCorrupted(copy.get());
    };
    EXPECT_EQ(broken([](bcd* x) { x->digits[0] = 10000; }), 1);
    EXPECT_EQ(broken([](bcd* x) { x->digits[2] = -1; }), 1);
    // The length is tested before any digit is read, so a wrong length does not lead the check
    // outside the record.
    EXPECT_EQ(broken([](bcd* x) { x->Length = x->MaxLength + 1; }), 1);
    EXPECT_EQ(broken([](bcd* x) { x->digits[4] = 0; }), 1) << "a zero top word";
    EXPECT_EQ(broken([](bcd* x) { x->Length = -1; }), 1);
    EXPECT_EQ(broken([](bcd* x) { x->Length = 0; }), 1) << "zero with a sign";
    EXPECT_EQ(broken([](bcd* x) { x->sign = 2; }), 1);
}

std::string Printed(const bcd* v) {
    char* text = nullptr;
    size_t size = 0;
    FILE* stream = open_memstream(&text, &size);
    BCD_Print(stream, "v", v);
    // The stream must be closed before text and size are used, since open_memstream brings them up
    // to date only on a flush or close. The buffer then belongs to the caller, who frees it after
    // copying.
    fclose(stream);
    std::string printed(text, size);
    free(text);
    return printed;
}

TEST(BcdPrint, ShowsTheWords) {
    Host host;
    // At least five words are shown, the four of the fraction and one of the integer part. A word
    // at or above Length prints as xxxx, so 0.05 with its four words has no integer word to show.
    // The top word loses its leading zeros, while lower ones keep four digits.
    const struct {
        const char* value;
        const char* printed;
    } cases[] = {
        {"-123.45", "v [5] = -123.4500_0000_0000_0000\n"},
        {"0.05", "v [4] = xxxx.0500_0000_0000_0000\n"},
        {"10000", "v [6] = 1_0000.0000_0000_0000_0000\n"},
        {"0", "v [0] = xxxx.xxxx_xxxx_xxxx_xxxx\n"},
    };
    for (const auto& c : cases) {
        Number v = Parse(host, c.value);
        EXPECT_EQ(Printed(v.get()), c.printed) << c.value;
    }
}

}  // namespace
