// The diagnostic writer's layout, counting and error limit, and the stops of
// the error core as the log receives them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "support_fixture.h"
#include "system/arena.h"

namespace {

using qt_test::SupportFixture;

// Tests of ReportMessage, whose output the fixture's logger collects in records. They call start
// with the error limit and the warnings switch when they need other settings.
class DiagnosticWriter : public SupportFixture {};

// Checks the whole path of one error: the text with its heading, the tag, kind and severity given
// to the logger, and the count. Program errors are counted in counts[0] and program warnings in
// counts[1].
TEST_F(DiagnosticWriter, ProgramErrorLayout) {
    EXPECT_EQ(
        VHsys_ReportMessage(1, 3023, "Syntax Error.", "Expected a name.", nullptr, "test", 12), 1);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].text,
              "\nquintrel --\nQuintrel Error 3023 on line 12 in file test:\nSyntax "
              "Error.\nExpected a name.\n");
    EXPECT_EQ(records[0].tag, "Quintrel");
    EXPECT_EQ(records[0].kind, 1);
    EXPECT_EQ(records[0].severity, 1u);
    uint32_t counts[4];
    VHsys_GetErrorCounts(counts);
    EXPECT_EQ(counts[0], 1u);
    EXPECT_EQ(counts[1], 0u);
}

TEST_F(DiagnosticWriter, ProgramNameHeadsTheDiagnostic) {
    // The name is set in the context before start runs again, and it replaces "quintrel" in the
    // first line only.
    context.programName = "myapp";
    start();
    VHsys_ReportMessage(1, 2000, "Text.", nullptr, nullptr, "", 0);
    EXPECT_EQ(lastLog(), "\nmyapp --\nQuintrel Error 2000:\nText.\n");
}

// One markup diagnostic and the heading expected for it. Severity 0 is a warning and 1 an error.
struct MarkupCase {
    uint32_t severity;
    int32_t code;
    int32_t showNumbers;
    const char* kindLine;
};

class MarkupKinds : public SupportFixture, public ::testing::WithParamInterface<MarkupCase> {};

TEST_P(MarkupKinds, KindLine) {
    // Warnings are switched on, since the rows with severity 0 would otherwise be dropped.
    start(0, 1);
    VHsys_ErrorCore().showMarkupNumbers = GetParam().showNumbers;
    VHsys_ReportMessage(GetParam().severity, GetParam().code, "Markup text.", nullptr, nullptr, "",
                        0);
    EXPECT_EQ(lastLog(), std::string("\nquintrel --\n") + GetParam().kindLine + "\nMarkup text.\n");
    uint32_t counts[4];
    VHsys_GetErrorCounts(counts);
    EXPECT_EQ(counts[0] + counts[1] + counts[2] + counts[3], 0u)
        << "markup diagnostics are not counted here";
}

// Codes from 0 to 999 belong to markup and are padded to four digits, so 7 prints as 0007. With
// showNumbers off, the brackets go as well as the number.
INSTANTIATE_TEST_SUITE_P(Markup, MarkupKinds,
                         ::testing::Values(MarkupCase{0, 7, 1, "Markup Warning (0007):"},
                                           MarkupCase{1, 7, 1, "Markup Error (0007):"},
                                           MarkupCase{1, 7, 0, "Markup Error:"},
                                           MarkupCase{0, 7, 0, "Markup Warning:"},
                                           MarkupCase{1, 999, 1, "Markup Error (0999):"},
                                           MarkupCase{1, 12, 1, "Markup Error (0012):"},
                                           MarkupCase{1, 0, 1, "Markup Error (0000):"}));

// The first code past the markup range, which ends at 999.
TEST_F(DiagnosticWriter, Code1000IsAProgramMessage) {
    VHsys_ReportMessage(1, 1000, "X.", nullptr, nullptr, "", 0);
    EXPECT_EQ(lastLog(), "\nquintrel --\nQuintrel Error 1000:\nX.\n");
}

// A dropped warning still returns 1, as a written one does, but it moves neither the counts nor
// the limit count. Once warnings are requested it is written and counted, and its heading has no
// number, unlike that of an error.
TEST_F(DiagnosticWriter, WarningsDroppedUnlessRequested) {
    EXPECT_EQ(VHsys_ReportMessage(0, 2132, "An obsolete keyword was detected.", nullptr, nullptr,
                                  "a.qtl", 3),
              1);
    EXPECT_TRUE(records.empty());
    uint32_t counts[4];
    VHsys_GetErrorCounts(counts);
    EXPECT_EQ(counts[1], 0u);
    EXPECT_EQ(VHsys_ErrorCore().limitCount, 0u);

    start(0, 1);
    EXPECT_EQ(VHsys_ReportMessage(0, 2132, "An obsolete keyword was detected.", nullptr, nullptr,
                                  "a.qtl", 3),
              1);
    EXPECT_EQ(lastLog(),
              "\nquintrel --\nQuintrel Warning on line 3 in file a.qtl:\nAn obsolete keyword was "
              "detected.\n");
    VHsys_GetErrorCounts(counts);
    EXPECT_EQ(counts[1], 1u);
    EXPECT_EQ(counts[0], 0u);
}

// Without a file name the line number means nothing, so 77 is left out of the heading.
TEST_F(DiagnosticWriter, EmptyFileNameGivesColonWhateverTheLine) {
    VHsys_ReportMessage(1, 2001, "T.", nullptr, nullptr, "", 77);
    EXPECT_EQ(lastLog(), "\nquintrel --\nQuintrel Error 2001:\nT.\n");
}

TEST_F(DiagnosticWriter, EmptyTextWritesNoEmptyLine) {
    VHsys_ReportMessage(1, 2001, "", "detail one", "detail two", "f", 1);
    EXPECT_EQ(lastLog(),
              "\nquintrel --\nQuintrel Error 2001 on line 1 in file f:\ndetail one\ndetail two\n");
}

// The return value tells the caller whether to go on. The second error reaches the limit of 2 and
// returns 0, yet it is still written, so two records exist.
TEST_F(DiagnosticWriter, ErrorLimitStopsAtTheLimit) {
    start(2, 0);
    EXPECT_EQ(VHsys_ReportMessage(1, 3023, "Syntax Error.", nullptr, nullptr, "t", 1), 1);
    EXPECT_EQ(VHsys_ErrorLimitReached(), 0);
    EXPECT_EQ(VHsys_ReportMessage(1, 3023, "Syntax Error.", nullptr, nullptr, "t", 2), 0);
    EXPECT_EQ(VHsys_ErrorLimitReached(), 1);
    EXPECT_EQ(records.size(), 2u);
}

// When the texts do not fit, the first detail alone is shortened; the heading, the main text and
// the second detail stay whole.
TEST_F(DiagnosticWriter, DetailOneIsCutDetailTwoIsNot) {
    std::string longDetail(20000, 'd');
    std::string detail2 = "second detail";
    VHsys_ReportMessage(1, 2001, "Main text.", longDetail.c_str(), detail2.c_str(), "file", 9);
    std::string log = lastLog();
    EXPECT_LE(log.size(), VHsys_diagnosticBufferSize - 1);
    std::string head = "\nquintrel --\nQuintrel Error 2001 on line 9 in file file:\n";
    ASSERT_EQ(log.compare(0, head.size(), head), 0);
    std::string tail = "\n" + detail2 + "\n";
    ASSERT_GE(log.size(), tail.size());
    EXPECT_EQ(log.substr(log.size() - tail.size()), tail);
    size_t budget = VHsys_diagnosticBufferSize - 1 - head.size();
    // Six characters are set aside beside the two texts of 10 and 13, so 29 of the budget are gone
    // before the first detail. Only three of the six are used, for line ends, so the full log
    // stops three short of the buffer size less one.
    size_t kept = budget - 6 - std::strlen("Main text.") - detail2.size();
    EXPECT_EQ(log, head + "Main text.\n" + std::string(kept, 'd') + tail);
}

// Only the size is checked here; how the heading looks after such a name is left open.
TEST_F(DiagnosticWriter, OverlongFileNameStaysInsideTheBuffer) {
    std::string name(10000, 'n');
    VHsys_ReportMessage(1, 2001, "Main text.", nullptr, nullptr, name.c_str(), 1);
    EXPECT_LE(lastLog().size(), VHsys_diagnosticBufferSize - 1);
}

// The texts are copied as they are and not used as format strings, so the percent signs come out
// unchanged.
TEST_F(DiagnosticWriter, FormatCharactersInTextsAreNotInterpreted) {
    VHsys_ReportMessage(1, 2001, "100%s done %n", "%d%d%d", nullptr, "%s.qtl", 4);
    EXPECT_EQ(
        lastLog(),
        "\nquintrel --\nQuintrel Error 2001 on line 4 in file %s.qtl:\n100%s done %n\n%d%d%d\n");
}

TEST_F(DiagnosticWriter, LoggerFailureReportsOnStandardError) {
    loggerFails = true;
    ::testing::internal::CaptureStderr();
    // With the logger failing, the message goes to standard error and the call returns 0. The
    // error is still counted, so the count does not depend on the log.
    EXPECT_EQ(VHsys_ReportMessage(1, 2001, "T.", nullptr, nullptr, "", 0), 0);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Quintrel Internal Error: Logger corrupted.\n");
    uint32_t counts[4];
    VHsys_GetErrorCounts(counts);
    EXPECT_EQ(counts[0], 1u);
}

// Globals, because the hook is a plain function pointer and can carry no state of its own.
VHsys_messageHook forwardTo = nullptr;
int hookCalls = 0;
int32_t countingHook(uint32_t s, int32_t c, const char* t, const char* d1, const char* d2,
                     const char* f, int32_t l) {
    ++hookCalls;
    return forwardTo(s, c, t, d1, d2, f, l);
}

TEST_F(DiagnosticWriter, HookReplacementForwardsAndRestores) {
    // The counter outlives a single test, so it is reset before use.
    hookCalls = 0;
    // Installing a hook returns the one before it. The test needs that pointer twice: for
    // countingHook to forward to, and to put back at the end.
    forwardTo = VHsys_SetMessageHook(countingHook);
    EXPECT_EQ(forwardTo, &VHsys_WriteDiagnostic);
    VHsys_ReportMessage(1, 2001, "T.", nullptr, nullptr, "", 0);
    EXPECT_EQ(hookCalls, 1);
    EXPECT_EQ(records.size(), 1u);
    // Puts the default writer back and, by the pointer returned, checks that the counting hook was
    // still in place.
    EXPECT_EQ(VHsys_SetMessageHook(forwardTo), &countingHook);
}

class ErrorCore : public SupportFixture {};

// The two numbers make up the identification code '51-532'. The error is logged under code 1000
// with severity 3, then the unwind ends the guarded call with 0.
TEST_F(ErrorCore, InternalErrorReportsAndUnwinds) {
    int32_t ok = VHsys_RunGuarded([] { VHsys_InternalError(51, 532); });
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(lastLog(), std::string("\nquintrel --\nQuintrel Error 1000:\n"
                                     "Quintrel has detected an internal error.\n"
                                     "Identification code: '51-532'\n\n") +
                             VHsys_defectReportLine + "\n");
    EXPECT_EQ(records.back().severity, 3u);
    EXPECT_EQ(VHsys_ErrorLimitReached(), 1) << "an internal error stops every loop";
}

// The replacement writes nothing and claims success. A record appears all the same, so an internal
// error reaches the log without relying on the hook.
TEST_F(ErrorCore, InternalErrorIsNotSwallowedByAReplacedHook) {
    VHsys_messageHook previous =
        VHsys_SetMessageHook([](uint32_t, int32_t, const char*, const char*, const char*,
                                const char*, int32_t) -> int32_t { return 1; });
    EXPECT_EQ(VHsys_RunGuarded([] { VHsys_InternalError(22, 7); }), 0);
    VHsys_SetMessageHook(previous);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_NE(records[0].text.find("Identification code: '22-7'"), std::string::npos);
}

// The unwind skips whatever code would have given the buffer back, so the error itself must end
// the claim.
TEST_F(ErrorCore, InternalErrorReleasesAClaimedMessageBuffer) {
    VHsys_ClaimMessageBuffer();
    EXPECT_EQ(VHsys_RunGuarded([] { VHsys_InternalError(1, 2); }), 0);
    EXPECT_EQ(VHsys_IsMessageBufferClaimed(), 0);
}

TEST_F(ErrorCore, FatalSystemErrorNamesTheOperation) {
    EXPECT_EQ(VHsys_RunGuarded([] { VHsys_FatalSystemError("Call system abort"); }), 0);
    EXPECT_EQ(lastLog(),
              "\nquintrel --\nQuintrel Error 1001:\n"
              "Quintrel has detected a fatal error using an operating system call.\n"
              "Using : 'Call system abort'.\n");
}

// Stand for two failing services. Returning 2 from the allocator leads to the insufficient memory
// message, and returning 5 from the free function leads to a fatal system error.
int32_t exhaustedAllocate(size_t, void**) { return 2; }
int32_t failingFree(void*) { return 5; }

TEST_F(ErrorCore, ExhaustedMemoryPrintsInsufficientMemory) {
    auto saved = context.services.allocate;
    context.services.allocate = exhaustedAllocate;
    void* p = nullptr;
    int32_t ok = VHsys_RunGuarded([&] { p = VHmpa_Allocate(64); });
    // The working service is back before the checks run, so nothing after this point meets the
    // failing allocator.
    context.services.allocate = saved;
    EXPECT_EQ(ok, 0);
    // The unwind leaves the lambda before the assignment, so p keeps its null.
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(lastLog(), "\nquintrel --\nQuintrel Error 3000:\nInsufficient memory.\n");
    EXPECT_EQ(records.back().severity, 2u);
}

TEST_F(ErrorCore, FailedFreeIsAFatalSystemError) {
    auto saved = context.services.free;
    context.services.free = failingFree;
    // Allocated while the real services are in use, since only the free function is replaced.
    void* p = VHmpa_Allocate(8);
    int32_t ok = VHsys_RunGuarded([&] { VHmpa_Free(p); });
    context.services.free = saved;
    // The replaced free function released nothing, so the block is still held and is freed here
    // with the restored service.
    VHmpa_Free(p);
    EXPECT_EQ(ok, 0);
    EXPECT_NE(lastLog().find("Using : 'Cannot free memory.'."), std::string::npos);
}

// An unwind ends only the innermost guarded call. The outer one carries on after it and returns 1,
// with its own frame still active in between.
TEST_F(ErrorCore, NestedFramesUnwindToTheInnermost) {
    bool outerWentOn = false;
    // Neither 0 nor 1, so the check on inner also shows that the inner call took place.
    int32_t inner = -1;
    int32_t outer = VHsys_RunGuarded([&] {
        inner = VHsys_RunGuarded([] { VHsys_Unwind(); });
        EXPECT_EQ(VHsys_InHandlerFrame(), 1);
        outerWentOn = true;
    });
    EXPECT_EQ(inner, 0);
    EXPECT_EQ(outer, 1);
    EXPECT_TRUE(outerWentOn);
    EXPECT_EQ(VHsys_InHandlerFrame(), 0);
}

// The steps for code that cannot use RunGuarded: push a frame, catch the signal, pop the frame.
// The signal carries the address of the frame it is meant for.
TEST_F(ErrorCore, HandWrittenFramePattern) {
    VHsys_handlerFrame frame;
    VHsys_PushHandlerFrame(&frame);
    int32_t ok = 1;
    try {
        VHsys_Unwind();
    } catch (const VHsys_unwindSignal& signal) {
        EXPECT_EQ(signal.frame, &frame);
        ok = 0;
    }
    // Placed after the catch block so that it runs once whether or not the body unwound. The frame
    // is a local variable and must be off the stack of frames before the function returns.
    VHsys_PopHandlerFrame();
    EXPECT_EQ(ok, 0);
    EXPECT_EQ(VHsys_InHandlerFrame(), 0);
}

// With the switch off, ten warnings leave the limit of 3 untouched. With it on, two program
// warnings and one markup warning reach it together.
TEST_F(ErrorCore, LimitCountsWarningsOnlyWhenAsked) {
    start(3, 0);
    for (int i = 0; i < 10; ++i) VHsys_CountProgramWarning();
    EXPECT_EQ(VHsys_ErrorLimitReached(), 0);
    for (int i = 0; i < 3; ++i) VHsys_CountProgramError();
    EXPECT_EQ(VHsys_ErrorLimitReached(), 1);

    // Starting again also clears the earlier counts: the ten warnings above are gone when
    // counts[1] is read as 2. Markup warnings are counted in counts[2].
    start(3, 1);
    VHsys_CountProgramWarning();
    VHsys_CountMarkupWarning();
    EXPECT_EQ(VHsys_ErrorLimitReached(), 0);
    VHsys_CountProgramWarning();
    EXPECT_EQ(VHsys_ErrorLimitReached(), 1);
    uint32_t counts[4];
    VHsys_GetErrorCounts(counts);
    EXPECT_EQ(counts[1], 2u);
    EXPECT_EQ(counts[2], 1u);
}

// The fixture's own start leaves the limit at zero, which means no limit.
TEST_F(ErrorCore, LimitZeroNeverStops) {
    for (int i = 0; i < 1000; ++i) VHsys_CountProgramError();
    EXPECT_EQ(VHsys_ErrorLimitReached(), 0);
}

// Clearing resets the four counts but not limitCount. One error before and one after therefore
// reach the limit of 2.
TEST_F(ErrorCore, ClearingCountsKeepsTheLimitCount) {
    start(2, 0);
    VHsys_CountProgramError();
    VHsys_ClearErrorCounts();
    uint32_t counts[4];
    VHsys_GetErrorCounts(counts);
    EXPECT_EQ(counts[0], 0u);
    EXPECT_EQ(VHsys_ErrorCore().limitCount, 1u);
    VHsys_CountProgramError();
    EXPECT_EQ(VHsys_ErrorLimitReached(), 1) << "the limit spans the compile and the run";
}

// Names are cut at 50 characters, and shorter lengths pass unchanged.
TEST_F(ErrorCore, ClipNameLength) {
    EXPECT_EQ(VHsys_ClipNameLength(50), 50u);
    EXPECT_EQ(VHsys_ClipNameLength(51), 50u);
    EXPECT_EQ(VHsys_ClipNameLength(0), 0u);
}

TEST_F(ErrorCore, WriteLogIsPlainAndAFailureUnwinds) {
    // The length is 5 + 1 + 4 = 10, and the control character goes through as it is. Plain log
    // text has kind 2, where diagnostics have kind 1.
    EXPECT_EQ(VHsys_WriteLog("plain\007text", 10), 1);
    EXPECT_EQ(records.back().kind, 2);
    EXPECT_EQ(records.back().text, "plain\007text");
    loggerFails = true;
    // ReportMessage returns 0 when the logger fails, but WriteLog unwinds, so a caller without a
    // handler frame would end the process.
    EXPECT_EQ(VHsys_RunGuarded([] { VHsys_WriteLog("x", 1); }), 0);
    uint32_t counts[4];
    VHsys_GetErrorCounts(counts);
    EXPECT_EQ(counts[0], 1u);
}

// The value 6 passes silently, and 5 raises an internal error whose code begins with 52.
TEST_F(ErrorCore, RequireValueSix) {
    EXPECT_EQ(VHsys_RunGuarded([] { VHsys_RequireValueSix(6); }), 1);
    EXPECT_EQ(VHsys_RunGuarded([] { VHsys_RequireValueSix(5); }), 0);
    EXPECT_NE(lastLog().find("Identification code: '52-"), std::string::npos);
}

}  // namespace

namespace {

class ComposedMessages : public qt_test::SupportFixture {};

// The composed text lies in the diagnostic writer's own text buffer, so laying out the heading
// must not overwrite it before it is copied. The empty third line leaves no blank line in the log.
TEST_F(ComposedMessages, TextComposedInTheDiagnosticBufferSurvivesTheLayout) {
    const char* text =
        VHsys_ComposeMessageLines("Attempting to divide by zero.", "For file 'in.txt'.", "");
    ASSERT_EQ(text, VHsys_DiagnosticTextBuffer());
    VHsys_ReportMessage(1, 6001, text, nullptr, nullptr, "prog.qtl", 4);
    EXPECT_EQ(lastLog(),
              "\nquintrel --\nQuintrel Error 6001 on line 4 in file prog.qtl:\n"
              "Attempting to divide by zero.\nFor file 'in.txt'.\n");
}

// The operation name is passed from a scratch buffer, so building the error message must not
// overwrite that buffer before the name is used.
TEST_F(ComposedMessages, OperationTextInTheScratchBuffer) {
    char* scratch = VHsys_ScratchBuffer(0);
    std::strcpy(scratch, "compiler write abort");
    EXPECT_EQ(VHsys_RunGuarded([&] { VHsys_FatalSystemError(scratch); }), 0);
    EXPECT_NE(lastLog().find("Using : 'compiler write abort'."), std::string::npos);
}

}  // namespace

namespace {

// No fixture and no frame here, so there is nothing to unwind to and the process exits with status
// 1. Each call runs in a child process, which the threadsafe style starts afresh from the test
// program. The empty pattern accepts whatever is printed.
TEST(ErrorCoreDeathTest, UnwindWithoutAFrameStopsWithStatusOne) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(VHsys_UnwindIfInFrame(), ::testing::ExitedWithCode(1), "");
    EXPECT_EXIT(VHsys_Unwind(), ::testing::ExitedWithCode(1), "");
}

}  // namespace
