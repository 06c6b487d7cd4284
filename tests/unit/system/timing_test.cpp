// Phase timing: the interval tree the time stamps build, and the report in
// its columns.
#include "system/log.h"
#include "system/timing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Drives the phase timer with a clock set by hand and compares the logged text with fixed columns.
// fakeClock answers fakeNow, so a test moves time by assigning to it, and captureWrite collects
// the pieces of the report or refuses them when failWrites is set. The state is global because the
// timer and the logger take plain functions. The fixture requests timing before each test; a test
// then records the start time, stamps phases, ends Main and prints. TearDown releases timing and
// takes the fake clock and logger out again.
uint32_t fakeNow = 1000;
uint32_t fakeClock() { return fakeNow; }

std::vector<std::string> written;
bool failWrites = false;

int32_t captureWrite(VHsys_logger*, const char* text, size_t length, uint32_t severity,
                     const char* tag, size_t tagLength, int32_t kind) {
    if (failWrites) return 0;
    // These checks run on every accepted write, so each piece of the report must carry the same
    // severity, tag and kind.
    EXPECT_EQ(severity, 0u);
    EXPECT_EQ(std::string(tag, tagLength), "Quintrel");
    EXPECT_EQ(kind, VHsys_logDiagnostic);
    written.emplace_back(text, length);
    return 1;
}

int32_t captureClose(VHsys_logger** slot) {
    *slot = nullptr;
    return 1;
}

class Timing : public ::testing::Test {
  protected:
    VHsys_logger capture{captureWrite, captureClose, nullptr, 0};
    VHsys_logger* saved = nullptr;

    void SetUp() override {
        written.clear();
        failWrites = false;
        fakeNow = 1000;
        VHsys_SetTimingClock(fakeClock);
        // The slot outlives the test, so the logger found here is kept for TearDown to put back.
        saved = *VHsys_LoggerSlot();
        *VHsys_LoggerSlot() = &capture;
        VHsys_RequestTiming();
    }
    void TearDown() override {
        VHsys_ReleaseTiming();
        VHsys_SetTimingClock(nullptr);
        *VHsys_LoggerSlot() = saved;
    }

    std::string report() {
        std::string all;
        for (const auto& w : written) all += w;
        return all;
    }
};

const char head[] =
    "\n\nTIME INTERVAL ID                       DURATION(sec)     ELAPSED TIMES(sec)\n\n";

TEST_F(Timing, NestedPhasesAndTheReport) {
    ASSERT_EQ(VHsys_RecordStartTime(), 1);
    ASSERT_TRUE(VHsys_TimingActive());
    fakeNow = 1001;
    EXPECT_EQ(VHsys_TimeStamp(VHsys_phaseCompile, 0), 1);
    fakeNow = 1002;
    EXPECT_EQ(VHsys_TimeStamp(VHsys_phaseParse, 0), 1);
    fakeNow = 1004;
    EXPECT_EQ(VHsys_TimeStamp(VHsys_phaseParse, 1), 1);
    EXPECT_EQ(VHsys_TimeStamp(VHsys_phaseOutputImage, 0), 1);
    fakeNow = 1005;
    EXPECT_EQ(VHsys_TimeStamp(VHsys_phaseCompile, 1), 1);  // also closes Output CSC
    EXPECT_EQ(VHsys_TimeStamp(VHsys_phaseRun, 1), 1);  // never opened: ignored
    EXPECT_EQ(VHsys_TimeStamp(VHsys_phaseInterpreter, 0), 1);
    EXPECT_EQ(VHsys_TimeStamp(VHsys_phaseCompile, 1), 5);  // closed already
    fakeNow = 1010;
    EXPECT_EQ(VHsys_TimeStamp(VHsys_phaseInterpreter, 1), 1);
    // With Main open the report is refused before anything is written; a stray write would show up
    // in the exact text and write count compared below.
    EXPECT_EQ(VHsys_PrintTimingReport(), 0);  // Main still open
    fakeNow = 1011;
    EXPECT_EQ(VHsys_EndMainPhase(), 1);
    EXPECT_EQ(VHsys_PrintTimingReport(), 1);
    // The first number is the duration; those after it are the start time counted from each
    // enclosing phase, outermost first. Output CSC runs from 1004 to 1005: 1.0 long, 4.0 after
    // Main began at 1000 and 3.0 after Compile began at 1001.
    std::string expect = std::string(head) +
                         "Main:                                     11.0\n"
                         "  Compile:                                 4.0         1.0\n"
                         "    Parse Program:                         2.0         2.0         1.0\n"
                         "    Output CSC:                            1.0         4.0         3.0\n"
                         "  Interpreter:                             5.0         5.0\n";
    EXPECT_EQ(report(), expect);
    // One write per value after the Main block.
    EXPECT_EQ(written.size(), 1u + 2 + 3 + 3 + 2);
}

TEST_F(Timing, InactiveTimingRecordsAndPrintsNothing) {
    ASSERT_EQ(VHsys_RecordStartTime(), 1);
    VHsys_StopTiming();
    EXPECT_FALSE(VHsys_TimingActive());
    // Once timing is stopped, stamps and the report still answer 1, so callers need not ask first
    // whether timing is active.
    EXPECT_EQ(VHsys_TimeStamp(VHsys_phaseCompile, 0), 1);
    EXPECT_EQ(VHsys_TimeStamp(VHsys_phaseCompile, 1), 1);
    EXPECT_EQ(VHsys_SetCallTime("zz"), 1);  // ignored while inactive
    EXPECT_EQ(VHsys_PrintTimingReport(), 1);
    EXPECT_TRUE(written.empty());
}

TEST_F(Timing, CallTimeAddsTheLoadLine) {
    ASSERT_EQ(VHsys_RecordStartTime(), 1);
    // The call time must be exactly eight hexadecimal digits. Refused here are six digits, nine
    // digits, eight characters with a g among them, and null.
    EXPECT_EQ(VHsys_SetCallTime("e10300"), 0);
    EXPECT_EQ(VHsys_SetCallTime("e1030000f"), 0);
    EXPECT_EQ(VHsys_SetCallTime("e10300g0"), 0);
    EXPECT_EQ(VHsys_SetCallTime(nullptr), 0);
    // 0x000003e1 = 993, stored lowest-addressed byte first.
    EXPECT_EQ(VHsys_SetCallTime("e1030000"), 1);
    fakeNow = 1002;
    VHsys_EndMainPhase();
    EXPECT_EQ(VHsys_PrintTimingReport(), 1);
    ASSERT_FALSE(written.empty());
    // The load time is the recorded start less the call time: 1000 - 993 = 7.0. Main then runs
    // from 1000 to 1002, which gives its 2.0.
    EXPECT_EQ(written[0], "\nTime needed to load quintrel(sec):          7.0 \n\n");
    EXPECT_EQ(written[1], std::string(head) + "Main:                                      2.0\n");
}

TEST_F(Timing, ShortPhasesAndManyIntervals) {
    ASSERT_EQ(VHsys_RecordStartTime(), 1);
    // Eleven intervals with Main: the eleventh node comes from a second pool.
    for (int i = 0; i < 10; ++i) {
        // Identifiers 40 to 49 have no phase name, and the clock stands still, so each prints
        // under the illegal-identifier text with a duration of 0.0.
        EXPECT_EQ(VHsys_TimeStamp(40 + i, 0), 1);
        EXPECT_EQ(VHsys_TimeStamp(40 + i, 1), 1);
    }
    VHsys_EndMainPhase();
    EXPECT_EQ(VHsys_PrintTimingReport(), 1);
    // One write holds the heading and Main; each of the ten phases directly below Main adds one
    // for its duration and one for its single elapsed time.
    ASSERT_EQ(written.size(), 1u + 10 * 2);
    EXPECT_EQ(written[1], "  Illegal Time Stamp ID:                   0.0");
    EXPECT_EQ(written[2], "         0.0\n");
}

TEST_F(Timing, FailedWriteEndsTheReport) {
    ASSERT_EQ(VHsys_RecordStartTime(), 1);
    VHsys_EndMainPhase();
    failWrites = true;
    EXPECT_EQ(VHsys_PrintTimingReport(), 0);
}

TEST_F(Timing, DisabledReportPrintsNothing) {
    ASSERT_EQ(VHsys_RecordStartTime(), 1);
    VHsys_EndMainPhase();
    // The interval is already recorded and closed here, so only the disabling keeps the report
    // empty, and printing still answers 1.
    VHsys_DisableTimingReport();
    EXPECT_EQ(VHsys_PrintTimingReport(), 1);
    EXPECT_TRUE(written.empty());
}

TEST(PhaseNames, AsTheReportPrintsThem) {
    EXPECT_STREQ(VHsys_PhaseName(3), "Main");
    EXPECT_STREQ(VHsys_PhaseName(7), "Output CSC");
    EXPECT_STREQ(VHsys_PhaseName(9), "Load CSC");
    EXPECT_STREQ(VHsys_PhaseName(10), "Program Interpretation");
    EXPECT_STREQ(VHsys_PhaseName(4), "Illegal Time Stamp ID");
}

}  // namespace
