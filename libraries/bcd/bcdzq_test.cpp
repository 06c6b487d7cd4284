// The exported functions of zqbcd, called as the main program calls them,
// through the stand-in host: results, throws with their texts, argument
// errors, and the values' uses.
#include <gtest/gtest.h>

#include <string>

#include "libraries/bcd/bcdzq.h"
#include "libraries/bcd/tests/fake_host.h"
#include "libraries/bcd/tests/numbers.h"

namespace {

using bcdtest::Host;
using bcdtest::Kind;
using bcdtest::Thrown;

using Function = void (*)(ZQXF_ExternalFunction_type*);

// A test prepares the host with Reset, adds the arguments in the order the function declares them,
// calls the function with host.Call(), then reads results and throws back from the host. Reset
// drops the arguments, results and throws of the call before, so operands must be made with Value
// before the Reset of the call that uses them. Values made on the way go into made, which TearDown
// releases after the host has given up a result of its own.
class BcdFunctions : public ::testing::Test {
  protected:
    Host host;
    // Holds one use of each value in it. A null entry does no harm, because bcdtest::Release skips
    // null.
    std::vector<ZQ_ZqxHeader_t*> made;

    // Reset goes first so that a result nobody took is released by the host. The values are then
    // released through the host's environment handle, so host must still be alive here.
    void TearDown() override {
        host.Reset(Kind::None);
        for (ZQ_ZqxHeader_t* v : made) bcdtest::Release(host, v);
    }

    // A value made by ZQBCD_StreamToBcd, released at the end of the test.
    ZQ_ZqxHeader_t* Value(const std::string& text) {
        host.Reset(Kind::Opaque);
        host.AddStream(text);
        ZQBCD_StreamToBcd(host.Call());
        // EXPECT rather than ASSERT, because ASSERT returns without a value and so needs a void
        // function.
        EXPECT_TRUE(host.throws.empty()) << text;
        ZQ_ZqxHeader_t* v = host.TakeResult();
        made.push_back(v);
        return v;
    }

    // Resets the host before the conversion, so whatever an earlier call left there must be
    // checked first. A conversion that throws before it writes shows up as an empty text.
    std::string AsText(ZQ_ZqxHeader_t* v) {
        host.Reset(Kind::Stream);
        host.AddBcd(v);
        ZQBCD_BcdToStream(host.Call());
        return host.streamResult;
    }

    // Calls a function of two bcd arguments (b2 missing when null); the
    // result as text, or the identity and message of its throw.
    std::string Call(Function f, const std::string& a, const char* b, Kind result = Kind::Opaque) {
        ZQ_ZqxHeader_t* x = Value(a);
        ZQ_ZqxHeader_t* y = b != nullptr ? Value(b) : nullptr;
        host.Reset(result);
        host.AddBcd(x);
        host.AddOptionalBcd(y);
        f(host.Call());
        if (!host.throws.empty()) {
            EXPECT_EQ(host.resultSet, Kind::None) << "a function that throws sets no result";
            return host.throws[0].identity + " " + host.throws[0].message;
        }
        if (result == Kind::Counter) return std::to_string(host.counterResult);
        // TakeResult hands the value's use over to the test, so the Reset inside AsText no longer
        // releases it and made has to.
        ZQ_ZqxHeader_t* r = host.TakeResult();
        made.push_back(r);
        return AsText(r);
    }
};

// Division keeps 16 digits after the point and cuts the rest: 1/3 ends after sixteen 3s, and
// 1/1e20 becomes 0. Truncation goes toward zero, so -123.456 with base 0.01 gives -123.45, and
// with base 1000 gives 0 without a sign.
TEST_F(BcdFunctions, ArithmeticAndTruncation) {
    const std::string longBase(100, '3');
    // The quoted base is 76 digits and three dots, 79 characters, which together with the closing
    // NUL fill the 80 bytes.
    const std::string cutBase =
        "BCD0023 Rounding base '" + longBase.substr(0, 76) + "...' is not a power of 10.";
    const struct {
        Function f;
        const char* a;
        const char* b;  // null: b2 or base not given
        std::string result;
        Kind kind = Kind::Opaque;
    } cases[] = {
        {ZQBCD_Add, "0.1", "0.2", "0.3"},
        {ZQBCD_Subtract, "1", "1", "0"},
        {ZQBCD_Multiply, "99999999", "99999999", "9999999800000001"},
        {ZQBCD_Divide, "1", "3", "0.3333333333333333"},
        {ZQBCD_Divide, "-1", "3", "-0.3333333333333333"},
        {ZQBCD_Divide, "1", "0", "BCD0020 Attempted division by zero."},
        {ZQBCD_Divide, "1", "1e20", "0"},
        {ZQBCD_Divide, "123456789012345678901234567890", "1e-16",
         "1234567890123456789012345678900000000000000000"},
        {ZQBCD_Compare, "-1", "0", "-1", Kind::Counter},
        {ZQBCD_Compare, "-1", "-2", "1", Kind::Counter},
        {ZQBCD_Truncate, "-123.456", nullptr, "-123"},
        {ZQBCD_Truncate, "-123.456", "0.01", "-123.45"},
        {ZQBCD_Truncate, "-123.456", "1000", "0"},
        {ZQBCD_Truncate, "98765.4321", "100", "98700"},
        {ZQBCD_Truncate, "5.5", "1e-16", "5.5"},
        {ZQBCD_Truncate, "1000", "1000", "1000"},
        {ZQBCD_Truncate, "-123.456", "2", "BCD0023 Rounding base '2' is not a power of 10."},
        {ZQBCD_Truncate, "1", "-10", "BCD0023 Rounding base '-10' is not a power of 10."},
        {ZQBCD_Truncate, "1", "0", "BCD0023 Rounding base '0' is not a power of 10."},
        // A base too long for the 80-byte text is quoted cut, ending in "...".
        {ZQBCD_Truncate, "1", longBase.c_str(), cutBase},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Call(c.f, c.a, c.b, c.kind), c.result) << c.a << ", " << (c.b ? c.b : "-");
    }
}

// With each of the three bases -0.005 loses all its digits: no base keeps whole numbers, 1000
// keeps thousands and 0.01 keeps hundredths. The sign must then be 0 as well, so that the result
// is the same number as a plain 0.
TEST_F(BcdFunctions, TruncatedToZeroIsNotNegative) {
    ZQ_ZqxHeader_t* zero = Value("0");
    // The cast gives the list one element type; with a bare nullptr beside the string literals the
    // compiler could not deduce it.
    for (const char* base : {static_cast<const char*>(nullptr), "1000", "0.01"}) {
        ZQ_ZqxHeader_t* b = Value("-0.005");
        ZQ_ZqxHeader_t* baseValue = base != nullptr ? Value(base) : nullptr;
        host.Reset(Kind::Opaque);
        host.AddBcd(b);
        host.AddOptionalBcd(baseValue);
        ZQBCD_Truncate(host.Call());
        ZQ_ZqxHeader_t* r = host.TakeResult();
        ASSERT_NE(r, nullptr);
        made.push_back(r);
        EXPECT_EQ(reinterpret_cast<bcd*>(r)->sign, 0) << (base != nullptr ? base : "no base");
        host.Reset(Kind::Counter);
        host.AddBcd(r);
        host.AddBcd(zero);
        ZQBCD_Compare(host.Call());
        EXPECT_EQ(host.counterResult, 0) << "Compare of the truncation with 0";
    }
}

// A leading space is enough to make the text illegal, and the message quotes it with the space
// kept. The host keeps its sources until the next Reset, so SourcesOpen can still tell that the
// failed conversion closed its source.
TEST_F(BcdFunctions, StreamToBcdRefusesIllegalText) {
    host.Reset(Kind::Opaque);
    host.AddStream(" 1");
    ZQBCD_StreamToBcd(host.Call());
    ASSERT_EQ(host.throws.size(), 1u);
    EXPECT_EQ(host.throws[0].identity, "BCD0002");
    EXPECT_EQ(host.throws[0].message, "' 1' is not a legal bcd number.");
    EXPECT_EQ(host.resultSet, Kind::None);
    EXPECT_EQ(host.SourcesOpen(), 0);
}

// With readChunk 3 the host hands out the 11 characters in pieces of at most 3, the first of which
// ends inside the group 000. The reader has to go on until the text is complete, and the
// underscores add nothing to the value.
TEST_F(BcdFunctions, StreamTextIsReadInPieces) {
    host.Reset(Kind::Opaque);
    host.AddStream("1_000.000_1").readChunk = 3;
    ZQBCD_StreamToBcd(host.Call());
    ZQ_ZqxHeader_t* v = host.TakeResult();
    made.push_back(v);
    EXPECT_EQ(AsText(v), "1000.0001");
}

TEST_F(BcdFunctions, CounterToBcd) {
    // The lowest counter has no positive counterpart in 32 bits, and it is written as a
    // subtraction because 2147483648 does not fit an int. -10001 needs two words of four digits, 1
    // and 0001, so the zeros of the lower word must be kept.
    for (const int32_t n : {0, -2147483647 - 1, 2147483647, -10001}) {
        host.Reset(Kind::Opaque);
        host.AddCounter(n);
        ZQBCD_CounterToBcd(host.Call());
        ZQ_ZqxHeader_t* v = host.TakeResult();
        made.push_back(v);
        EXPECT_EQ(AsText(v), std::to_string(n));
    }
}

// The record of 1.5 has five words of four digits: one for the integer part and four for the 16
// fraction digits, shown even where they are 0000.
TEST_F(BcdFunctions, BcdDebugShowsTheRecord) {
    ZQ_ZqxHeader_t* v = Value("1.5");
    host.Reset(Kind::Stream);
    host.AddBcd(v);
    ZQBCD_BcdDebug(host.Call());
    EXPECT_EQ(host.streamResult,
              "ZQBCD_BcdDebug p_Value ->  RefCount  = 1\n"
              "ZQBCD_BcdDebug p_Value ->  Length    = 5\n"
              "ZQBCD_BcdDebug p_Value ->  MaxLength = 16\n"
              "ZQBCD_BcdDebug p_Value ->  Value     = 0001.5000_0000_0000_0000\n");

    // The nine integer digits take three words, 0001_0000_0000, and the last fraction digit lands
    // in the fourth fraction word. Zero shows groups of x in place of digits.
    ZQ_ZqxHeader_t* large = Value("-100000000.0000000000000001");
    ZQ_ZqxHeader_t* zero = Value("0");
    host.Reset(Kind::Stream);
    host.AddBcd(large);
    ZQBCD_BcdDebug(host.Call());
    EXPECT_NE(host.streamResult.find("Value     = -0001_0000_0000.0000_0000_0000_0001\n"),
              std::string::npos)
        << host.streamResult;
    host.Reset(Kind::Stream);
    host.AddBcd(zero);
    ZQBCD_BcdDebug(host.Call());
    EXPECT_NE(host.streamResult.find("Value     = xxxx_xxxx_xxxx_xxxx\n"), std::string::npos);
}

TEST_F(BcdFunctions, PutBcdWritesIntoTheSinkAndClosesIt) {
    ZQ_ZqxHeader_t* v = Value("-123.45");
    host.Reset(Kind::None);
    // The reference stays in use after AddBcd has added another argument, which works only while
    // adding does not move the earlier ones.
    bcdtest::Argument& dest = host.AddSink();
    host.AddBcd(v);
    ZQBCD_PutBcd(host.Call());
    EXPECT_EQ(dest.written, "-123.45");
    EXPECT_EQ(dest.sinksClosed, 1);
    EXPECT_TRUE(host.throws.empty());

    host.Reset(Kind::None);
    bcdtest::Argument& failing = host.AddSink();
    // Writes are refused while closing still works, so the close count shows whether the failing
    // path closes the sink too.
    failing.sinkFails = true;
    host.AddBcd(v);
    ZQBCD_PutBcd(host.Call());
    ASSERT_EQ(host.throws.size(), 1u) << "a failed write throws once, later writes are dropped";
    EXPECT_EQ(host.throws[0].identity, "BCD0103");
    EXPECT_EQ(host.throws[0].message, "Could not write to sink.");
    EXPECT_EQ(failing.sinksClosed, 1);

    host.Reset(Kind::None);
    bcdtest::Argument& kept = host.AddSink();
    // The value keeps its position but counts as not specified. PutBcd requires it, so reading it
    // throws.
    host.AddMissingBcd();
    ZQBCD_PutBcd(host.Call());
    EXPECT_EQ(host.throws.size(), 1u);
    EXPECT_EQ(kept.sinksClosed, 1) << "the sink is closed when the value cannot be read";
}

TEST_F(BcdFunctions, CorruptedValuesAreNotWritten) {
    ZQ_ZqxHeader_t* v = Value("5");
    // A word holds four decimal digits, 0 to 9999, so 10000 is just out of range. The cast works
    // because the header stands at the start of the bcd.
    reinterpret_cast<bcd*>(v)->digits[4] = 10000;
    host.Reset(Kind::Stream);
    host.AddBcd(v);
    ZQBCD_BcdToStream(host.Call());
    ASSERT_EQ(host.throws.size(), 1u);
    EXPECT_EQ(host.throws[0].identity, "BCD0110");
    EXPECT_EQ(host.throws[0].message, "Internal error: bcd value has been corrupted.");
    EXPECT_EQ(host.streamResult, "");
}

TEST_F(BcdFunctions, ResultsThatCannotBeSet) {
    // The host refuses every result: each function throws BCD0102 naming the
    // type, and releases the value it made.
    const struct {
        Function f;
        Kind kind;
        const char* message;
    } cases[] = {
        {ZQBCD_Add, Kind::Opaque, "Cannot return a bcd value."},
        {ZQBCD_Compare, Kind::Counter, "Cannot return a counter value."},
        {ZQBCD_BcdToStream, Kind::Stream, "Cannot return a stream value."},
        {ZQBCD_IsVersionCompatible, Kind::Switch, "Cannot return a switch value."},
    };
    for (const auto& c : cases) {
        ZQ_ZqxHeader_t* a = Value("1");
        host.Reset(c.kind);
        // The same value serves as both arguments; functions that declare fewer do not look at the
        // rest.
        host.AddBcd(a);
        host.AddBcd(a);
        host.resultFails = true;
        c.f(host.Call());
        // Reset leaves resultFails as it is, so if it stayed on, the next call of Value would fail
        // as well.
        host.resultFails = false;
        ASSERT_EQ(host.throws.size(), 1u) << c.message;
        EXPECT_EQ(host.throws[0].identity, "BCD0102");
        EXPECT_EQ(host.throws[0].message, c.message);
        // The one use is the test's own: the function neither kept a use of its argument nor
        // dropped one too many.
        EXPECT_EQ(reinterpret_cast<bcd*>(a)->RefCount, 1);
    }
}

TEST_F(BcdFunctions, ArgumentErrors) {
    // With no arguments the lookup of position 1 fails, which gives BCD0100. The counter cases
    // below have an argument that is there but cannot be read, which gives BCD0101.
    host.Reset(Kind::Opaque);
    ZQBCD_Add(host.Call());
    ASSERT_EQ(host.throws.size(), 1u);
    EXPECT_EQ(host.throws[0].identity, "BCD0100");
    EXPECT_EQ(host.throws[0].message, "Cannot access argument 1: bcd b1.");

    host.Reset(Kind::Opaque);
    // Item 0 makes DefaultItem fail: the argument exists but has no current item.
    host.AddCounter(5).item = 0;
    ZQBCD_CounterToBcd(host.Call());
    ASSERT_EQ(host.throws.size(), 1u);
    EXPECT_EQ(host.throws[0].identity, "BCD0101");
    EXPECT_EQ(host.throws[0].message, "Cannot access value of argument 1 (counter, c).");

    host.Reset(Kind::Opaque);
    // CounterValue answers 0 when it fails, which is also the value of this argument, so only the
    // failure indicator tells the two apart.
    host.AddCounter(0).counterFails = true;
    ZQBCD_CounterToBcd(host.Call());
    ASSERT_EQ(host.throws.size(), 1u);
    EXPECT_EQ(host.throws[0].identity, "BCD0101");

    ZQ_ZqxHeader_t* one = Value("1");
    host.Reset(Kind::Opaque);
    host.AddBcd(one);
    // The argument is specified but its value is a null pointer. The host reports no failure for
    // it, so the reader has to refuse the null itself.
    host.AddBcd(nullptr);
    ZQBCD_Multiply(host.Call());
    ASSERT_EQ(host.throws.size(), 1u);
    EXPECT_EQ(host.throws[0].message, "Cannot access value of argument 2 (bcd, b2).");

    // The plus turns each lambda into a function pointer, which gives the list one type. noSource
    // fails before a source exists, lengthFails after one was opened, and that one must be closed
    // again.
    for (auto breakIt : {+[](bcdtest::Argument& a) { a.noSource = true; },
                         +[](bcdtest::Argument& a) { a.lengthFails = true; }}) {
        host.Reset(Kind::Opaque);
        breakIt(host.AddStream(""));
        ZQBCD_StreamToBcd(host.Call());
        ASSERT_EQ(host.throws.size(), 1u);
        EXPECT_EQ(host.throws[0].message, "Cannot access value of argument 1 (stream, b).");
        EXPECT_EQ(host.SourcesOpen(), 0) << "the source is closed in every case";
    }

    host.Reset(Kind::None);
    host.AddSink().noSink = true;
    ZQBCD_PutBcd(host.Call());
    ASSERT_EQ(host.throws.size(), 1u);
    EXPECT_EQ(host.throws[0].message, "Cannot access value of argument 1 (stream, dest).");
}

// Calls the reader directly, not through an exported function. No Reset stands between the two
// calls, so a total of one throw also shows that the successful read threw nothing.
TEST_F(BcdFunctions, SwitchArguments) {
    host.Reset(Kind::None);
    host.AddSwitch(ZQXF_sv_False);
    int32_t value = 0;
    EXPECT_EQ(GetSwitchArgumentValue(host.Call(), 1, "s", &value), 1);
    EXPECT_EQ(value, ZQXF_sv_False);
    EXPECT_EQ(GetSwitchArgumentValue(host.Call(), 2, "t", &value), 0);
    ASSERT_EQ(host.throws.size(), 1u);
    EXPECT_EQ(host.throws[0].message, "Cannot access argument 2: switch t.");
}

TEST_F(BcdFunctions, VersionAndThrow) {
    host.Reset(Kind::Stream);
    ZQBCD_LibraryVersion(host.Call());
    // rfind with position 0 can match only at the start, so 0 means that the text begins with
    // these 14 characters; the size check asks for at least one more.
    EXPECT_EQ(host.streamResult.rfind("zqbcd 1.02dvl ", 0), 0u) << host.streamResult;
    EXPECT_GT(host.streamResult.size(), 14u) << "a notice follows";

    host.Reset(Kind::Switch);
    ZQBCD_IsVersionCompatible(host.Call());
    EXPECT_EQ(host.resultSet, Kind::Switch);
    EXPECT_EQ(host.switchResult, 1);

    host.Reset(Kind::None);
    // The first stream is the identity and the second the message.
    host.AddStream("MY0001");
    host.AddStream("Something went wrong.");
    ZQBCD_Throw(host.Call());
    ASSERT_EQ(host.throws.size(), 1u);
    EXPECT_EQ(host.throws[0].identity, "MY0001");
    EXPECT_EQ(host.throws[0].message, "Something went wrong.");
}

// A new value is 0 with one use. copy answers the same pointer and counts one use more, so it
// needs a release of its own. After the second release no use is left and v must not be touched,
// which is why v does not go into made.
TEST_F(BcdFunctions, ValuesCountTheirUses) {
    ZQ_ZqxHeader_t* v = ZQBCD_Create(host.Environment());
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->version, 124);
    EXPECT_EQ(AsText(v), "0");
    EXPECT_EQ(v->copy(host.Environment(), v), v);
    EXPECT_EQ(reinterpret_cast<bcd*>(v)->RefCount, 2);
    v->release(host.Environment(), v);
    EXPECT_EQ(reinterpret_cast<bcd*>(v)->RefCount, 1);

    bcdtest::Argument& sink = host.AddSink();
    // The sink slots find their argument through the shelf's handle, so that handle can be passed
    // as the sink itself.
    v->display(host.Environment(), v, &sink.shelf.head);
    EXPECT_EQ(sink.written, "0");
    v->release(host.Environment(), v);

    host.headerFails = true;
    EXPECT_EQ(ZQBCD_Create(host.Environment()), nullptr);
    host.headerFails = false;
    ASSERT_EQ(host.throws.size(), 1u);
    EXPECT_EQ(host.throws[0].identity, "BCD0111");
    EXPECT_EQ(host.throws[0].message, "Internal error: Error initializing bcd value.");
}

// A start after an end must succeed again, so the end hook may leave nothing behind that blocks
// it.
TEST_F(BcdFunctions, Hooks) {
    EXPECT_EQ(zq_flib_start(), 1);
    EXPECT_EQ(zq_flib_end(), 1);
    EXPECT_EQ(zq_flib_start(), 1);
}

}  // namespace
