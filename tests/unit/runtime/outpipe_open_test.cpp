// OPEN with BREAK-WIDTH through the real run entry: the maximum given to OPEN
// survives the attachment step and line counting checks it; an invalid
// BREAK-WIDTH stops OPEN with error 6040.
#include <gtest/gtest.h>

#include "requests.h"
#include "vm_fixture.h"

using namespace qt_vm_test;

namespace {

class OpenBreakWidthTest : public VmTest {
  protected:
    // #MAIN-OUTPUT opened with BREAK-WIDTH preferred TO maximum, then a
    // constant text written to it.
    ImageBuilder program(uint32_t preferred, uint32_t maximum, const std::string& text) {
        ImageBuilder image;
        const uint32_t stub = AddMainOutputStart(
            image,
            {VHop_PushConstant, preferred, VHop_PushConstant, maximum, VHop_OpenModifier, 5});
        const uint32_t t = image.text(text);
        image.rulesLists[34] = {
            image.addBlock({VHop_SetResumePosition, stub, VHop_WriteConstant,
                            static_cast<uint32_t>(text.size()), t, VHop_EndRuleBody})};
        return image;
    }
};

TEST_F(OpenBreakWidthTest, TheMaximumOfBreakWidthIsKeptAndALongLineWarnsOnce) {
    RunResult r = run(program(3, 5, "abcdefgh"));
    EXPECT_EQ(r.output, "abcdefgh");
    int warnings = 0;
    for (const Diagnostic& d : diagnostics)
        if (d.code == 7006) {
            ++warnings;
            EXPECT_EQ(d.text, "Exceeded maximum line BREAK-WIDTH.");
            EXPECT_NE(d.detail1.find("line number is '1' and maximum BREAK-WIDTH is '5'"),
                      std::string::npos)
                << d.detail1;
            EXPECT_NE(d.detail1.find("#MAIN-OUTPUT"), std::string::npos) << d.detail1;
        }
    EXPECT_EQ(warnings, 1);
}

TEST_F(OpenBreakWidthTest, AMaximumBelowThePreferredWidthStopsOpenWith6040) {
    RunResult r = run(program(70, 60, "x"));
    EXPECT_EQ(r.status, VHvm_runErrors);
    ASSERT_TRUE(reported(6040));
    for (const Diagnostic& d : diagnostics) {
        if (d.code != 6040) continue;
        EXPECT_EQ(
            d.detail1,
            "The maximum-width may not be less than the preferred-width, but the preferred-width "
            "is '70' and the maximum-width is '60'.");
    }
    EXPECT_EQ(r.output, "");
}

}  // namespace
