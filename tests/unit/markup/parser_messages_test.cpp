// The parser's message names against the message catalogue: one name for
// every main text of the markup parsers, and each name on the text it says.
#include <gtest/gtest.h>

#include <string>

#include "markup_messages.h"
#include "markup_parser.h"
#include "system/message_texts.h"

namespace {

// Message numbers count from the parser's own base within one shared array of texts, so the base
// is added before indexing. The index is not checked: the number must be below
// VHkrn_parserMessageCount.
std::string MainText(uint32_t message) {
    return VHsys_messageTexts[VHkrn_messageTextBase + message];
}

TEST(ParserMessages, OneNameForEveryCatalogueText) {
    EXPECT_EQ(VHkrn_parserMessageCount, VHsys_messageClassSizes[3]);
    EXPECT_EQ(VHkrn_messageTextBase, VHsys_messageClassFirst[3]);
    EXPECT_EQ(VHkrn_messageDetailBase, VHsys_messageClassFirst[4]);
    // The last name's number plus one must equal the count, since the numbers start at zero. A
    // name added after it has to take its place here.
    EXPECT_EQ(VHkrn_msgXmlMarkedSectionKeyword + 1u, VHkrn_parserMessageCount);
}

TEST(ParserMessages, NamesSayTheirTexts) {
    struct Case {
        uint32_t message;
        const char* words;
    };
    // Each entry needs only a fragment of its text, so the rest of the wording may vary without
    // breaking the test.
    const Case cases[] = {
        {VHkrn_msgInternalError, "An internal error has occurred in the Kernel."},
        {VHkrn_msgAmbiguousContentModel, "A content model must not be ambiguous."},
        {VHkrn_msgEntityEndsInSgmlDeclaration, "must not end inside the SGML Declaration"},
        {VHkrn_msgNameOverNamelen, "must not exceed NAMELEN"},
        {VHkrn_msgNonSgmlCharacter, "to be non-SGML must not be used"},
        {VHkrn_msgGeneralEntityUndeclared, "must be a declared general entity"},
        {VHkrn_msgUsemapMapUndeclared, "An undeclared SHORTREF map name"},
        {VHkrn_msgInstanceUsemapMapUndeclared, "An undeclared SHORTREF map name"},
        {VHkrn_msgTokenNotAllowed, "Recognized a delimiter or data not allowed"},
        {VHkrn_msgAllowedNotationUndeclared, "allowed values of a notation attribute"},
        {VHkrn_msgXmlReferenceUnclosed, "must end with a \";\""},
        {VHkrn_msgXmlMarkedSectionKeyword, "a keyword must be CDATA."},
    };
    // A failure prints the number and the whole text, which shows at once which name has slipped
    // to a neighbouring text.
    for (const Case& c : cases)
        EXPECT_NE(MainText(c.message).find(c.words), std::string::npos)
            << c.message << ": " << MainText(c.message);
}

}  // namespace
