/*
 * Checks the wrapper's counted string and the exception that carries two such strings. Strings
 * made by copying share one reference-counted record, while concatenation and assignment must
 * leave other holders of the old record unchanged. Lengths, not terminators, decide content and
 * order. Two cases use ZQ_FailNextAllocations to force a memory failure, and they set it back to 0
 * afterwards so that later cases can allocate.
 */
#include <gtest/gtest.h>

#include <string>

#include "libraries/database/api/zqapi.h"

namespace {

// Uses the length, so zero bytes inside the string reach the comparison.
std::string S(const ZQ_String_t& s) { return std::string(s.Text(), size_t(s.Length())); }

TEST(ZqString, EmptyAndNumbers) {
    ZQ_String_t empty;
    EXPECT_EQ(empty.Length(), 0);
    EXPECT_EQ(empty.Text()[0], '\0');
    EXPECT_EQ(S(ZQ_String_t(-7)), "-7");
    EXPECT_EQ(S(ZQ_String_t(0)), "0");
    // The largest 32-bit value has ten digits, the most a non-negative int32_t can need.
    EXPECT_EQ(S(ZQ_String_t(2147483647)), "2147483647");
}

TEST(ZqString, CopiesShareTheirRecordUntilReassigned) {
    ZQ_String_t a("old");
    ZQ_String_t b(a), c(a);
    EXPECT_EQ(b.Data(), a.Data());
    // One record is held by a, b and c, hence 3; giving b another text drops it to 2.
    EXPECT_EQ(a.Data()->referenceCount, 3);
    b = ZQ_String_t("new");
    EXPECT_EQ(S(c), "old");
    EXPECT_EQ(S(b), "new");
    EXPECT_EQ(a.Data()->referenceCount, 2);
    // Self-assignment must neither free the record nor change the count, even though the source
    // and the target give up and take the same record.
    c = c;
    EXPECT_EQ(a.Data()->referenceCount, 2);
}

TEST(ZqString, ConcatenationMakesNewRecords) {
    ZQ_String_t a("ab");
    ZQ_String_t kept(a);
    // Here the left and right operands are the same string, so the old text has to stay readable
    // until both halves are copied. The second holder, kept, must still see "ab".
    a += a;
    EXPECT_EQ(S(a), "abab");
    EXPECT_EQ(S(kept), "ab");
    ZQ_String_t joined = kept + "c";
    EXPECT_EQ(S(joined), "abc");
    EXPECT_EQ(S(kept), "ab");
}

TEST(ZqString, OrderIsBytewiseThenByLength) {
    struct Row {
        const char* left;
        const char* right;
        bool less, greater;
    } rows[] = {
        {"b", "ab", false, true}, {"a", "ab", true, false},   {"ab", "ab", false, false},
        {"", "a", true, false},   {"\xff", "a", false, true},
    };
    // The "\xff" row fails if bytes are compared as signed char, since 0xff would then be -1 and
    // sort before "a". The two flags give the other operators: "ab" against "ab" is neither less
    // nor greater, so it must be equal.
    for (const Row& r : rows) {
        ZQ_String_t l(r.left), g(r.right);
        EXPECT_EQ(l < g, r.less) << r.left << " " << r.right;
        EXPECT_EQ(l > g, r.greater) << r.left << " " << r.right;
        EXPECT_EQ(l <= g, !r.greater);
        EXPECT_EQ(l >= g, !r.less);
        EXPECT_EQ(l == g, !r.less && !r.greater);
    }
}

TEST(ZqString, ZeroBytesCountByLength) {
    // The explicit lengths keep the byte after the zero. Comparison up to a terminator would see
    // "a" in all three.
    ZQ_String_t a(3, "a\0b"), b(3, "a\0c"), c(1, "a");
    EXPECT_NE(a, c);
    EXPECT_TRUE(a < b);
    EXPECT_TRUE(c < a);
    ZQ_String_t d = a + b;
    EXPECT_EQ(d.Length(), 6);
    EXPECT_EQ(S(d), std::string("a\0ba\0c", 6));
}

TEST(ZqString, TakesOverAHandedBuffer) {
    // Four bytes hold three characters and the terminator. The buffer comes from the wrapper's own
    // allocator because the string takes it over instead of copying it, which the pointer
    // comparison below shows.
    char* buffer = ZQ_AllocateText(4);
    buffer[0] = 'x', buffer[1] = 'y', buffer[2] = 'z', buffer[3] = '\0';
    ZQ_String_t s(3, buffer);
    EXPECT_EQ(s.Text(), buffer);
    EXPECT_EQ(S(s), "xyz");
}

TEST(ZqString, NullBufferAndExhaustedMemoryThrow) {
    try {
        // The cast selects the constructor that takes over a char buffer; the const char* one used
        // for literals would be a different case.
        ZQ_String_t s(3, static_cast<char*>(nullptr));
        FAIL();
    } catch (const ZQ_Exception_t& e) {
        EXPECT_EQ(S(e.Identity()), "ExtFun(C++) ExternalException: 2");
        EXPECT_EQ(S(e.Message()), "ZQ_StringData_t invalid pointer: String Allocation Error");
    }
    ZQ_FailNextAllocations(1);
    try {
        ZQ_String_t s("text");
        FAIL();
    } catch (const ZQ_Exception_t& e) {
        EXPECT_EQ(S(e.Message()), "ZQ_String_t: Memory Allocation Error");
    }
    ZQ_FailNextAllocations(0);
}

TEST(ZqException, WithoutTextsShowsTheFixedTexts) {
    ZQ_String_t identity("id"), message("message");
    ZQ_FailNextAllocations(1);
    // The failure is armed after both strings exist, so it hits the exception's own allocation.
    // The exception must then still answer with fixed texts, and its copy must do so too.
    ZQ_Exception_t e(identity, message);
    ZQ_FailNextAllocations(0);
    EXPECT_FALSE(e.HaveMessages());
    EXPECT_EQ(S(e.Identity()), "ExtFun(C++) ExternalException: ");
    EXPECT_EQ(S(e.Message()), "Unable to allocate memory for exception message");
    ZQ_Exception_t copy(e);
    EXPECT_FALSE(copy.HaveMessages());
    EXPECT_EQ(copy.ErrorThrowType(), ZQ_et_ExternalException);
    EXPECT_EQ(copy.ApiCode(), 0);
}

}  // namespace
