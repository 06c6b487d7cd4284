// The list of program messages: codes and main texts by name, the order of
// the list, and main texts taken from the catalogue.
#include <gtest/gtest.h>

#include <string>

#include "support_fixture.h"
#include "system/error_codes.h"
#include "system/message_texts.h"

namespace {

using qt_test::SupportFixture;

// Checks the error list, in which each VHsys_error leads to a numeric code and a main text,
// through the lookups VHsys_ErrorCode and VHsys_ErrorText and through the table behind them. Fixed
// samples pin down single entries, while two loops walk the list by index to check its order and
// its texts. The last test follows one catalogue text and one other text through a claim and
// release of the shared message buffer.
class ErrorCodes : public SupportFixture {};

struct Sample {
    VHsys_error error;
    int32_t code;
    const char* text;
};

TEST_F(ErrorCodes, NamesStandForCodeAndText) {
    // A code does not identify one error: 2009 stands for two different texts, and the two 3036
    // entries differ in the final full stop alone.
    const Sample samples[] = {
        {VHerr_internalError, 1000, "Quintrel has detected an internal error."},
        {VHerr_fileNameEmpty, 101, "Attempting to open a file with zero length name."},
        {VHerr_patternVariableUnavailable, 2096,
         "A variable initially defined in a rule or match action's main pattern cannot be used "
         "in its main condition."},
        {VHerr_keywordNotAllowed, 2009,
         "Encountered a keyword or format item that is not allowed in the current context."},
        {VHerr_invalidPatternComponent, 2009,
         "An invalid pattern component for this translation type was encountered."},
        {VHerr_syntaxError, 3023, "Syntax Error."},
        {VHerr_operatorTooLarge, 3035, "Number is too large."},
        {VHerr_uninitializedLocalVariable, 3036, "Uninitialized variable was referenced"},
        {VHerr_uninitializedVariable, 3036, "Uninitialized variable was referenced."},
        {VHerr_divideByZero, 4006, "Attempting to divide by zero."},
        {VHerr_runDivideByZero, 4006, "Attempting to divide by zero."},
        {VHerr_externalFunctionsUnavailable, 5006,
         "External functions cannot be called in this build."},
        {VHerr_optionalArgumentMissing, 6058,
         "Attempting to access an optional function argument that wasn't specified."},
        {VHerr_streamModifierConflict, 7008, "Built-in stream modifier conflict."},
    };
    for (const Sample& s : samples) {
        EXPECT_EQ(VHsys_ErrorCode(s.error), s.code) << s.text;
        EXPECT_STREQ(VHsys_ErrorText(s.error), s.text) << s.code;
    }
}

TEST_F(ErrorCodes, ListRunsInOrderOfCode) {
    // Starts at 1 so that e - 1 stays inside the table. Equal neighbours are allowed because codes
    // repeat, as 4006 does.
    for (uint32_t e = 1; e < VHsys_errorCount; ++e)
        EXPECT_LE(VHsys_errorTable[e - 1].code, VHsys_errorTable[e].code) << e;
}

TEST_F(ErrorCodes, EveryErrorButTheUserAssertionHasAMainText) {
    for (uint32_t e = 0; e < VHsys_errorCount; ++e) {
        const auto error = static_cast<VHsys_error>(e);
        if (error == VHerr_userAssertion) continue;
        EXPECT_STRNE(VHsys_ErrorText(error), "") << VHsys_ErrorCode(error);
    }
    EXPECT_STREQ(VHsys_ErrorText(VHerr_userAssertion), "") << "the program gives the message";
}

TEST_F(ErrorCodes, CatalogueTextsComeThroughTheMessageBuffer) {
    VHsys_ClaimMessageBuffer();
    const char* fromCatalogue = VHsys_ErrorText(VHerr_syntaxError);
    const char* ownText = VHsys_ErrorText(VHerr_internalLimit);
    // The addresses are compared here, since the content is the same either way. 29 is the low
    // part of 0x1000001D, and class 1 begins at index 0 of the table.
    EXPECT_NE(fromCatalogue, VHsys_messageTexts[29]) << "a copy while the buffer is claimed";
    EXPECT_STREQ(fromCatalogue, "Syntax Error.");
    EXPECT_STREQ(ownText, "The Quintrel program has exceeded an internal limit.");
    VHsys_ReleaseMessageBuffer();
    // With no claim held, the lookup hands out the table's own pointer.
    EXPECT_EQ(VHsys_ErrorText(VHerr_syntaxError), VHsys_messageTexts[29]);
}

}  // namespace
