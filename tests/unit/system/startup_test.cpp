// The system layer and the support layer started and stopped in the driver's
// order, with diagnostics written through the real log on standard error.
#include <gtest/gtest.h>

#include <string>

#include "system/diagnostics.h"
#include "system/errors.h"
#include "system/log.h"
#include "system/messages.h"
#include "system/services.h"
#include "system/support.h"
#include "vhsys.h"

namespace {

// Two tests walk the start and stop sequence and check what each stage makes available. The first
// starts the support layer on its own context, reports three diagnostics while standard error is
// captured, then stops the layers in reverse order. The second fetches one message before, during
// and after the system layer's life, and expects status 5 on both outer calls.
TEST(SystemStartUp, DiagnosticThroughTheStandardErrorLog) {
    ASSERT_EQ(VHsys_InitSystem(), 1);
    ASSERT_EQ(VHsys_OpenLog(-7), 1);
    VHsys_programContext context;
    context.warnings = 1;
    VHsys_FillServices(0, nullptr, &context.services);
    ASSERT_EQ(VHsys_StartSupport(&context), 1);

    ::testing::internal::CaptureStderr();
    EXPECT_EQ(
        VHsys_ReportMessage(1, 3023, "Syntax Error.", "Expected an action.", nullptr, "test", 12),
        1);
    EXPECT_EQ(VHsys_ReportMessage(0, 7, "Markup text.", nullptr, nullptr, "", 0), 1);
    // The memory error ends the guarded call, so the answer is 0, yet its text still reaches the
    // log as error 3000.
    EXPECT_EQ(VHsys_RunGuarded([] { VHmpa_InsufficientMemory(); }), 0);
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(log,
              "\nquintrel --\nQuintrel Error 3023 on line 12 in file test:\nSyntax "
              "Error.\nExpected an action.\n"
              "\nquintrel --\nMarkup Warning (0007):\nMarkup text.\n"
              "\nquintrel --\nQuintrel Error 3000:\nInsufficient memory.\n");

    EXPECT_EQ(VHsys_StopSupport(), 1);
    EXPECT_EQ(VHsys_ShutdownSystem(), 1);
    VHsys_SetServices(nullptr);
}

TEST(SystemStartUp, CatalogueLivesFromStartUpToShutDown) {
    const char* text = nullptr;
    EXPECT_EQ(VHsys_GetMessage(VHsys_Msg1(29), &text), 5) << "no catalogue before the start-up";
    ASSERT_EQ(VHsys_InitSystem(), 1);
    EXPECT_EQ(VHsys_GetMessage(VHsys_Msg1(29), &text), 1);
    EXPECT_STREQ(text, "Syntax Error.");
    VHsys_ShutdownSystem();
    EXPECT_EQ(VHsys_GetMessage(VHsys_Msg1(29), &text), 5);
}

}  // namespace
