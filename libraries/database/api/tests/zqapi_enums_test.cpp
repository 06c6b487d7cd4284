/*
 * Checks the enum texts and the conversions from ZQXF codes to ZQ codes. The failure-indicator
 * tables are tested for their row count and for codes that have no row, a list of sample texts
 * covers the other enumerations, and a few conversions are compared with the codes they must
 * yield. The cases share no state, only the helper that turns a wrapper string into a std::string.
 */
#include <gtest/gtest.h>

#include <string>

#include "libraries/database/api/zqapi_enums.h"

namespace {

// Copies by the stated length rather than up to a terminator, so a wrong length shows up as a
// failed comparison.
std::string S(const ZQ_String_t& s) { return std::string(s.Text(), size_t(s.Length())); }

TEST(ZqEnums, FailureIndicatorTablesHold59Rows) {
    EXPECT_EQ(ZQ_FailureIndicatorTableRows(), 59);
    EXPECT_EQ(ZQT_FailureIndicatorTableRows(), 59);
    // A code without a row must give the text Unknown, not the text of a neighbouring row. The
    // code is streamed into the failure message because the loop would otherwise not tell which
    // one failed.
    for (int missing : {9, 13, 16, 25, 29, 34, 35, 38, 39, 40, 44, 45, 51, 53, 62, 69, 75})
        EXPECT_EQ(S(ZQ_FailureIndicatorText(ZQ_FailureIndicator_enum(missing))), "Unknown")
            << missing;
}

TEST(ZqEnums, Texts) {
    // Spellings are compared exactly, with their odd spacing: code 5 of the attachment types must
    // read "S GM LParser", so tidying a text in the table breaks this test.
    struct Row {
        ZQ_String_t text;
        const char* expected;
    } rows[] = {
        {ZQ_FailureIndicatorText(ZQ_FailureIndicator_enum(58)), "Optional Argument Not Specified"},
        {ZQ_FailureIndicatorText(ZQ_FailureIndicator_enum(73)), "Write To Log Message Failed"},
        {ZQ_FailureIndicatorText(ZQ_FailureIndicator_enum(14)), "Not Quintrel Allocated String"},
        {ZQ_FailureIndicatorText(ZQ_FailureIndicator_enum(55)),
         "Stream Item Value Not Fully Resolved"},
        {ZQ_FailureIndicatorText(ZQ_FailureIndicator_enum(66)), "Not Zqx Returning Function"},
        {ZQ_FailureIndicatorText(ZQ_FailureIndicator_enum(67)), "Unknown Zqx Argument"},
        {ZQ_FailureIndicatorText(ZQ_FailureIndicator_enum(59)),
         "Maximum Break Width Less Than Preferred Width"},
        {ZQ_StreamAttachmentTypeText(ZQ_StreamAttachmentType_enum(5)), "S GM LParser"},
        {ZQ_StreamAttachmentTypeText(ZQ_StreamAttachmentType_enum(7)), "X ML Parser"},
        {ZQ_ActiveParsingTypeText(ZQ_ActiveParsingType_enum(1)), "X ML"},
        {ZQ_ActiveParsingTypeText(ZQ_ActiveParsingType_enum(2)), "S GML"},
        {ZQ_CppApiFailureCodeText(ZQ_CppApiFailureCode_enum(11)), "Null Pointer Argument"},
        {ZQ_CppApiFailureCodeText(ZQ_CppApiFailureCode_enum(5)), "Class Instance Not Initialized"},
        {ZQ_BinaryOrderingValueText(ZQ_BinaryOrderingValue_enum(1)), "Swap Bytes In Pairs"},
        {ZQ_BinTextModeText(ZQ_BinTextMode_enum(2)), "Default"},
        {ZQ_ErrorThrowTypeText(ZQ_ErrorThrowType_enum(2)), "External Exception"},
        {ZQ_StreamStateText(ZQ_StreamState_enum(1)), "Unattached"},
        {ZQ_ReturnValueTypeText(ZQ_ReturnValueType_enum(5)), "Zqx"},
        {ZQ_FunctionReturnStatusText(ZQ_FunctionReturnStatus_enum(3)), "Abort"},
        {ZQ_SwitchValueText(ZQ_SwitchValue_enum(2)), "False"},
        {ZQ_OptionBlockFormatModifierText(ZQ_OptionBlockFormatModifier_enum(0)),
         "No Format Modifiers"},
        {ZQ_OptionBlockFormatModifierText(ZQ_OptionBlockFormatModifier_enum(16)),
         "Format Modifier"},
        {ZQ_ArgumentClassText(ZQ_ArgumentClass_enum(3)), "Read Only"},
        {ZQ_ArgumentObjectTypeText(ZQ_ArgumentObjectType_enum(4)), "Zqx Shelf"},
    };
    // The loop goes on after a mismatch, so one run reports every wrong text.
    for (const Row& r : rows) EXPECT_EQ(S(r.text), r.expected);
}

TEST(ZqEnums, MappingsKeepTheCodes) {
    // The conversion may change the type and the name of a code but not its number: 74 goes in and
    // 74 has to come out.
    EXPECT_EQ(ZQT_FailureIndicator(ZQXF_FailureIndicator_type(74)), 74);
    EXPECT_EQ(ZQT_StreamAttachmentType(ZQXF_sa_XmlParser), ZQ_sa_XmlParser);
    EXPECT_EQ(ZQT_ReturnValueType(ZQXF_rv_ExternalSource), ZQ_rv_ExternalSource);
    EXPECT_EQ(ZQT_OptionBlockFormatModifier(ZQXF_fm_16), ZQ_fm_M16);
    EXPECT_EQ(ZQT_ArgumentObjectType(ZQXF_ao_OpaqueShelf), ZQ_ao_ZqxShelf);
}

}  // namespace
