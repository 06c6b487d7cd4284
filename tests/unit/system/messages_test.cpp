// The message catalogue: class sizes, sample texts, lookups and the claimed
// message buffer.
#include <gtest/gtest.h>

#include <iterator>
#include <string>

#include "support_fixture.h"
#include "system/message_ids.h"
#include "system/message_texts.h"

namespace {

using qt_test::SupportFixture;

// Checks how a message identifier leads to a text. The top four bits hold a class from 1 to 5 and
// the low bits an index within it, and the texts of the classes follow one another in one flat
// table. VHsys_GetMessage answers 1 or 5, while VHsys_GetMessageText returns the text itself and
// reports an unknown identifier as an error. Between a claim and a release of the message buffer
// the latter returns copies, which later tests check for address, packing, reuse and size. The
// last test covers the bounded formatter alone.
class MessageCatalogue : public SupportFixture {};

TEST_F(MessageCatalogue, ClassSizes) {
    // The running sum gives each class its start in the flat table: class 3 starts at 85 + 1016 =
    // 1101, and the total is 2079.
    const uint32_t sizes[] = {85, 1016, 416, 281, 281};
    uint32_t first = 0;
    for (uint32_t c = 1; c <= 5; ++c) {
        EXPECT_EQ(VHsys_messageClassSizes[c - 1], sizes[c - 1]);
        EXPECT_EQ(VHsys_messageClassFirst[c - 1], first);
        const char* text = nullptr;
        EXPECT_EQ(VHsys_GetMessage(VHsys_MessageId(c, sizes[c - 1] - 1), &text), 1) << c;
        EXPECT_EQ(text, VHsys_messageTexts[first + sizes[c - 1] - 1]);
        EXPECT_EQ(VHsys_GetMessage(VHsys_MessageId(c, sizes[c - 1]), &text), 5) << c;
        first += sizes[c - 1];
    }
    EXPECT_EQ(first, 2079u);
}

struct Sample {
    VHsys_messageId id;
    const char* text;
};

TEST_F(MessageCatalogue, SampleTexts) {
    // The rows include the first and last index of several classes, such as 0x10000054, which is
    // index 84 of 85. An empty text is still a found message, so 0x1000004E answers 1.
    const Sample samples[] = {
        {0x10000000, "Error message exceeded error buffer size."},
        {0x10000003, "The modifier '%%.%lus' cannot be used %%s."},
        {0x10000004, "\"()\""},
        {0x1000001D, "Syntax Error."},
        {0x10000018, "For file '%s'."},
        {0x1000004C, "stdout"},
        {0x1000004E, ""},
        {0x10000054, "%s%s"},
        {0x20000000, "#ADDITIONAL-INFO"},
        {0x20000039, "ACTIVATE"},
        {0x2000018D, "YES"},
        {0x2000018E, ""},
        {0x2000018F, "#SIZE"},
        {0x20000199, "ISO 646-1983//CHARSET International Reference Version (IRV)//ESC 2/5 4/0"},
        {0x200003F7,
         "A conversion-function for converting '%s' to '%s' is required, but none has been "
         "defined."},
        {0x30000020, "January"},
        {0x3000002B, "December"},
        {0x3000002C, "Sunday"},
        {0x30000032, "Saturday"},
        {0x300000D1,
         "Exceeded maximum Processing Instruction pattern size.\nProcessing Instruction is "
         "'%.25s...'."},
        {0x3000012E, "\n   function '%%.%lds%s' "},
        {0x30000130, "\n"},
        {0x3000017A, ""},
        {0x3000017B, "A limit has been exceeded in the Quintrel compiler."},
        {0x40000000, "No exception."},
        {0x40000001, "An internal error has occurred in the Kernel."},
        {0x4000010A,
         "One of the allowed values of a notation attribute is not the name of a declared "
         "notation."},
        {0x4000010B, "An entity or character reference must end with a \";\"."},
        {0x40000118, "In the head of a marked section, a keyword must be CDATA."},
        {0x50000001, ""},
        {0x5000010A,
         "In the ATTLIST for element \"^ES\", NOTATION attribute \"^AS\" allows the undefined "
         "notation "
         "\"^NS\" as a value."},
        {0x5000010B, ""},
        {0x50000118, "The invalid keyword is \"^XC\"."},
    };
    for (const Sample& s : samples) {
        const char* text = nullptr;
        ASSERT_EQ(VHsys_GetMessage(s.id, &text), 1) << std::hex << s.id;
        EXPECT_STREQ(text, s.text) << std::hex << s.id;
    }
}

// The names of the catalogue list stand for the identifiers the texts have.
TEST_F(MessageCatalogue, NamedTexts) {
    const Sample samples[] = {
        {VHmsg_messageTooLong, "Error message exceeded error buffer size."},
        {VHmsg_syntaxError, "Syntax Error."},
        {VHmsg_twoTexts, "%s%s"},
        {VHmsg_nameSize, "#SIZE"},
        {VHmsg_conversionNoneDefined,
         "A conversion-function for converting '%s' to '%s' is required, but none has been "
         "defined."},
        {VHmsg_monthJanuary, "January"},
        {VHmsg_daySaturday, "Saturday"},
        {VHmsg_runDivideByZero, "Attempting to divide by zero."},
        {VHmsg_dtdShelfItemInUse,
         "Attempting to redefine a dtd shelf item that is currently in use."},
    };
    // Written as plain numbers and paired with samples by position, so an entry that moves within
    // the catalogue shows up even when its text is unchanged.
    const VHsys_messageId ids[] = {0x10000000, 0x1000001D, 0x10000054, 0x2000018F, 0x200003F7,
                                   0x30000020, 0x30000032, 0x30000066, 0x3000019F};
    for (size_t i = 0; i < std::size(samples); ++i) {
        EXPECT_EQ(samples[i].id, ids[i]) << samples[i].text;
        EXPECT_STREQ(VHsys_GetMessageText(samples[i].id), samples[i].text);
    }
}

TEST_F(MessageCatalogue, EveryNamedTextHoldsAText) {
// The catalogue list is expanded with these four macros, so that an entry becomes a check or
// nothing. A named entry must hold a text, and one marked as having none must give an empty
// string.
#define VHSYS_MESSAGE(cls, index, name, text) \
    EXPECT_STRNE(VHsys_GetMessageText(VHmsg_##name), "") << #name;
#define VHSYS_KEYWORD_NAME(cls, index, text)
#define VHSYS_PARSER_TEXT(cls, index, text)
#define VHSYS_NO_TEXT(cls, index) \
    EXPECT_STREQ(VHsys_GetMessageText(VHsys_MessageId(cls, index)), "");
#include "system/message_catalogue.def"
#undef VHSYS_MESSAGE
#undef VHSYS_KEYWORD_NAME
#undef VHSYS_PARSER_TEXT
#undef VHSYS_NO_TEXT
}

TEST_F(MessageCatalogue, TextsWithBackslashesAndQuotes) {
    const char* text = nullptr;
    ASSERT_EQ(VHsys_GetMessage(VHsys_Msg2(420), &text), 1);
    EXPECT_NE(std::string(text).find("\"@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_\""), std::string::npos);
}

TEST_F(MessageCatalogue, KeywordNames) {
    const char* text = nullptr;
    ASSERT_EQ(VHsys_GetMessage(VHsys_KeywordNameId(1), &text), 1);
    EXPECT_STREQ(text, "#ADDITIONAL-INFO");
    // Keyword numbers count from 1 and indexes from 0, so 398 leads to index 397, which is
    // 0x2000018D.
    ASSERT_EQ(VHsys_GetMessage(VHsys_KeywordNameId(398), &text), 1);
    EXPECT_STREQ(text, "YES");
    ASSERT_EQ(VHsys_GetMessage(VHsys_KeywordNameId(170), &text), 1);
    EXPECT_STREQ(text, "FIND");
}

TEST_F(MessageCatalogue, UnknownIdentifiers) {
    const char* text = "untouched";
    // Two kinds of failure are mixed here: a class outside 1 to 5, and an index past the end of
    // its class, as in 0x200003F8, index 1016 in a class of 1016.
    for (VHsys_messageId id : {0x00000000u, 0x00000005u, 0x60000000u, 0xF0000000u, 0x200003F8u,
                               0x10000055u, 0x50000119u, 0x1FFFFFFFu}) {
        EXPECT_EQ(VHsys_GetMessage(id, &text), 5) << std::hex << id;
        EXPECT_STREQ(text, "untouched");
    }
}

TEST_F(MessageCatalogue, UnknownIdentifierReportsAndUnwinds) {
    EXPECT_EQ(VHsys_RunGuarded([] { VHsys_GetMessageText(0x60000001); }), 0);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].severity, 2u);
    EXPECT_NE(records[0].text.find("Quintrel Error 1001:\n"), std::string::npos);
}

TEST_F(MessageCatalogue, UnclaimedTextsAreTheCatalogueTexts) {
    EXPECT_EQ(VHsys_GetMessageText(VHsys_Msg1(29)), VHsys_messageTexts[29]);
}

TEST_F(MessageCatalogue, ClaimedTextsStayValidUntilRelease) {
    VHsys_ClaimMessageBuffer();
    const char* a = VHsys_GetMessageText(VHsys_Msg1(29));
    const char* b = VHsys_GetMessageText(VHsys_Msg3(32));
    EXPECT_NE(a, VHsys_messageTexts[29]);
    EXPECT_STREQ(a, "Syntax Error.");
    EXPECT_STREQ(b, "January");
    // Copies are packed end to end: 13 characters and the closing null put the second text 14
    // bytes after the first.
    EXPECT_EQ(b, a + sizeof "Syntax Error.");
    VHsys_ReleaseMessageBuffer();
    VHsys_ClaimMessageBuffer();
    const char* c = VHsys_GetMessageText(VHsys_Msg3(33));
    EXPECT_EQ(c, a) << "after the release the first block is reused from its start";
    VHsys_ReleaseMessageBuffer();
}

TEST_F(MessageCatalogue, ManyClaimedTextsChainBlocks) {
    VHsys_ClaimMessageBuffer();
    std::vector<const char*> copies;
    // Each copy takes 90 bytes, about 180,000 in all. The contents are compared only after the
    // last copy is made, so a block added late must leave the earlier ones in place.
    for (int i = 0; i < 2000; ++i) copies.push_back(VHsys_GetMessageText(VHsys_Msg2(1015)));
    for (const char* copy : copies) EXPECT_STREQ(copy, VHsys_messageTexts[85 + 1015]);
    VHsys_ReleaseMessageBuffer();
}

TEST_F(MessageCatalogue, ClaimProtocolViolationsAreInternalErrors) {
    EXPECT_EQ(VHsys_RunGuarded([] { VHsys_ReleaseMessageBuffer(); }), 0);
    EXPECT_NE(lastLog().find("Identification code: '22-"), std::string::npos);
    VHsys_ClaimMessageBuffer();
    // A second claim while one is held is an error too. No release follows, because the error
    // handling has already given the buffer up.
    EXPECT_EQ(VHsys_RunGuarded([] { VHsys_ClaimMessageBuffer(); }), 0);
    EXPECT_EQ(VHsys_IsMessageBufferClaimed(), 0) << "the internal error released the buffer";
}

std::string longText(9000, 'L');
// Takes the place of the getMessage service and gives the same 9000 characters whatever the
// identifier. The slot is a plain function pointer, so the text lives at namespace scope.
int32_t longMessage(VHsys_messageId, const char** text) {
    *text = longText.c_str();
    return 1;
}

TEST_F(MessageCatalogue, LongTextGetsABlockOfItsOwn) {
    auto saved = context.services.getMessage;
    context.services.getMessage = longMessage;
    VHsys_ClaimMessageBuffer();
    const char* a = VHsys_GetMessageText(VHsys_Msg1(0));
    const char* b = VHsys_GetMessageText(VHsys_Msg1(0));
    EXPECT_EQ(std::string(a), longText);
    EXPECT_EQ(std::string(b), longText);
    EXPECT_NE(a, b);
    VHsys_ReleaseMessageBuffer();
    // The checks above are EXPECT ones, which carry on after a failure, so the saved service is
    // put back in that case too.
    context.services.getMessage = saved;
}

TEST(BoundedFormat, NeverWritesPastTheBuffer) {
    char buffer[8];
    // The answer is the number of characters stored, 7 of 11, and not the full length that
    // snprintf would give.
    EXPECT_EQ(VHsys_FormatBounded(buffer, sizeof buffer, "%s", "abcdefghijk"), 7u);
    EXPECT_STREQ(buffer, "abcdefg");
    // A two-step text: first the length, then the name.
    char format[64];
    // The first pass turns %% into % and %lu into 3, which makes a new format whose precision cuts
    // "abcdef" to "abc".
    VHsys_FormatBounded(format, sizeof format, "The modifier '%%.%lus' cannot be used %%s.", 3ul);
    EXPECT_STREQ(format, "The modifier '%.3s' cannot be used %s.");
    char out[64];
    VHsys_FormatBounded(out, sizeof out, format, "abcdef", "here");
    EXPECT_STREQ(out, "The modifier 'abc' cannot be used here.");
}

}  // namespace
