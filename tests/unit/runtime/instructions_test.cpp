// Instructions of the value stacks and code threading over batches, run in
// hand-assembled programs whose HALT status or output shows the result.
#include <gtest/gtest.h>

#include "requests.h"
#include "vm_fixture.h"

using namespace qt_vm_test;

namespace {

// Runs a body in a copy of the HelloSkeleton image, in place of its last block. Tests that need
// shelves, frames or further blocks build their image themselves in the same way.
class InstructionTest : public VmTest {
  protected:
    // Runs a PROCESS body whose instructions refer to texts by index.
    RunResult runBody(const std::vector<std::string>& texts, std::vector<uint32_t> body) {
        ImageBuilder image = HelloSkeleton({});
        std::vector<uint32_t> offsets;
        for (const std::string& t : texts) offsets.push_back(image.text(t));
        // Replaces each T(i) by the offset of text i. A word counts as a placeholder if its
        // distance from 0xFFFF0000 is below the number of texts, so small negative constants
        // survive: -1 is 0xFFFFFFFF, index 65535, and -7 is index 65529.
        for (uint32_t& w : body)
            if (w >= 0xFFFF0000u && w - 0xFFFF0000u < offsets.size()) w = offsets[w - 0xFFFF0000u];
        std::vector<uint32_t> words = {VHop_SetResumePosition, image.stubs[0]};
        words.insert(words.end(), body.begin(), body.end());
        words.push_back(VHop_EndRuleBody);
        image.blocks.back() = words;
        return run(image);
    }
};

// Stands for text i in a body until runBody knows the text's offset, which lets the case tables be
// written as constants. In an image built without runBody nothing replaces it; those tests use the
// result of image.text directly.
constexpr uint32_t T(uint32_t i) { return 0xFFFF0000u + i; }

// One computation and its expected value. Lengths are written out in the body, not derived from
// texts, so changing a text means changing the length operand in front of its T(i) as well.
struct HaltValue {
    const char* name;
    std::vector<std::string> texts;
    std::vector<uint32_t> body;  // leaves the value on the counter stack
    int32_t expected;
};

class HaltValueTest : public InstructionTest, public ::testing::WithParamInterface<HaltValue> {};

TEST_P(HaltValueTest, ComputesTheValue) {
    std::vector<uint32_t> body = GetParam().body;
    // HALT takes the value from the counter stack into haltCode, so the result can be checked
    // without first formatting it as output.
    body.push_back(VHop_Halt);
    body.push_back(1);
    RunResult r = runBody(GetParam().texts, body);
    // An assertion that stops the case, because haltCode says nothing about the computation if the
    // run ended in another way.
    ASSERT_EQ(r.status, VHvm_runHalted) << GetParam().name;
    EXPECT_EQ(static_cast<int32_t>(r.haltCode), GetParam().expected) << GetParam().name;
}

// The bytes 1 and 2 give 1 * 256 + 2 = 258 in big-endian order and 2 * 256 + 1 = 513 in
// little-endian order. Comparisons give 1 for less, 2 for equal and 4 for greater. Quotient and
// remainder agree with each other: -3 * 2 + -1 is -7. The right shift brings in a zero and not the
// sign, so 0x80000000 becomes 0x40000000.
INSTANTIATE_TEST_SUITE_P(
    Values, HaltValueTest,
    ::testing::Values(
        HaltValue{"base 16",
                  {"ff"},
                  {VHop_PushConstant, 16, VHop_PushText, 2, T(0), VHop_ConvertBase},
                  255},
        HaltValue{"base 2 with leading zeros",
                  {"000101"},
                  {VHop_PushConstant, 2, VHop_PushText, 6, T(0), VHop_ConvertBase},
                  5},
        HaltValue{"binary big-endian",
                  {"\x01\x02"},
                  {VHop_PushConstant, 0, VHop_PushText, 2, T(0), VHop_ConvertBinary},
                  258},
        HaltValue{"binary little-endian",
                  {"\x01\x02"},
                  {VHop_PushConstant, 3, VHop_PushText, 2, T(0), VHop_ConvertBinary},
                  513},
        HaltValue{"binary selector 4 is 0",
                  {"\x01\x02"},
                  {VHop_PushConstant, 4, VHop_PushText, 2, T(0), VHop_ConvertBinary},
                  258},
        HaltValue{"decimal with sign", {"-12"}, {VHop_PushText, 3, T(0), VHop_StringToNumber}, -12},
        HaltValue{"compare less",
                  {"abc", "abd"},
                  {VHop_PushText, 3, T(0), VHop_CompareWithConstant, 3, T(1), 1},
                  1},
        HaltValue{"compare prefix is less",
                  {"ab", "abc"},
                  {VHop_PushText, 2, T(0), VHop_CompareWithConstant, 3, T(1), 1},
                  1},
        HaltValue{"compare longer is greater",
                  {"abc", "ab"},
                  {VHop_PushText, 3, T(0), VHop_CompareWithConstant, 2, T(1), 1},
                  4},
        HaltValue{"compare two strings equal",
                  {"xy"},
                  {VHop_PushText, 2, T(0), VHop_DupString, VHop_CompareStrings, 2},
                  2},
        HaltValue{"folded compare equal",
                  {"a", "A"},
                  {VHop_PushText, 1, T(0), VHop_CompareWithConstantFolded, 0, 1, T(1), 1},
                  2},
        HaltValue{"exact compare differs in case",
                  {"a", "A"},
                  {VHop_PushText, 1, T(0), VHop_CompareWithConstant, 1, T(1), 1},
                  4},
        HaltValue{
            "length of a repetition",
            {"ab"},
            {VHop_PushText, 2, T(0), VHop_PushConstant, 3, VHop_RepeatString, VHop_StringLength},
            6},
        HaltValue{
            "repetition of zero times",
            {"ab"},
            {VHop_PushText, 2, T(0), VHop_PushConstant, 0, VHop_RepeatString, VHop_StringLength},
            0},
        HaltValue{
            "shift by 32 keeps the value", {}, {VHop_PushConstant, 5, VHop_ShiftByConstant, 32}, 5},
        HaltValue{"negative shift is a right shift",
                  {},
                  {VHop_PushConstant, 0x80000000u, VHop_ShiftByConstant, 0xFFFFFFFFu},
                  0x40000000},
        HaltValue{"remainder takes the dividend's sign",
                  {},
                  {VHop_PushConstant, static_cast<uint32_t>(-7), VHop_RemainderByConstant, 2},
                  -1},
        HaltValue{"division truncates toward zero",
                  {},
                  {VHop_PushConstant, static_cast<uint32_t>(-7), VHop_DivideByConstant, 2},
                  -3},
        HaltValue{"drop under the top",
                  {},
                  {VHop_PushConstant, 1, VHop_PushConstant, 2, VHop_PushConstant, 3,
                   VHop_DropUnderCounters, 0, 2},
                  3},
        HaltValue{"no parser message is reported outside a markup error",
                  {},
                  {VHop_PushMessageNumber},
                  0},
        HaltValue{"the current element's walk with no element is pushed and popped",
                  {},
                  {VHop_PushCurrentElement, VHop_PopReferences, 1, VHop_PushConstant, 7},
                  7},
        HaltValue{"the internal entity text of no entity is empty",
                  {},
                  {VHop_PushCurrentEntity, VHop_PushInternalEntityText, 0, VHop_StringLength,
                   VHop_PopReferences, 1},
                  0}));

// A PROCESS body over one global SWITCH shelf "s" of one item (operand S).
class SwitchValueTest : public VmTest {
  protected:
    // Adds the shelf "s" and marks it initialised before the given body uses it. Unlike the
    // function of the same name in InstructionTest it replaces no T(i), so bodies here cannot
    // refer to texts.
    RunResult runBody(std::vector<uint32_t> body) {
        ImageBuilder image = HelloSkeleton({});
        image.text("s");
        image.shelves[1].push_back(Shelf{"s"});
        std::vector<uint32_t> words = {VHop_SetResumePosition, image.stubs[0], VHop_MarkInitialised,
                                       S, 11};
        words.insert(words.end(), body.begin(), body.end());
        words.push_back(VHop_EndRuleBody);
        image.blocks.back() = words;
        return run(image);
    }
    // Has to name the shelf that runBody appends to the image, so the two must be changed
    // together.
    const uint32_t S = GlobalShelf(4, 0);
};

TEST_F(SwitchValueTest, PushSwitchPushesTheSwitchAsOneOrZero) {
    // The 5 matters: it has to come back as 1, which shows that a switch is pushed as a truth
    // value and not as the number it was set from.
    for (uint32_t set : {0u, 5u}) {
        RunResult r = runBody({VHop_PushConstant, set, VHop_SetSwitchFromTop, S, 1, VHop_PushSwitch,
                               S, 1, VHop_Halt, 1});
        ASSERT_EQ(r.status, VHvm_runHalted) << set;
        EXPECT_EQ(static_cast<int32_t>(r.haltCode), set != 0 ? 1 : 0) << set;
    }
}

TEST_F(InstructionTest, ARepeatedWriteWritesTheTextEachTime) {
    // Counts and texts are on separate stacks, so the count may be pushed after the text, as for
    // RepeatString, or before it, as for WriteRepeated. The first write gives "ab" three times and
    // the second twice.
    RunResult r =
        runBody({"ab", "\n"}, {VHop_PushText, 2, T(0), VHop_PushConstant, 3, VHop_RepeatString,
                               VHop_WriteString, VHop_PushConstant, 2, VHop_PushText, 2, T(0),
                               VHop_WriteRepeated, VHop_WriteConstant, 1, T(1)});
    EXPECT_EQ(r.status, VHvm_runNormal);
    EXPECT_EQ(r.output,
              "ababab"
              "abab"
              "\n");
}

TEST_F(InstructionTest, NegativeRepetitionOfAWriteIsAnError) {
    // RepeatString takes a count of zero and gives an empty string; a negative count must be
    // reported here and not be treated like zero.
    RunResult r = runBody({"ab"}, {VHop_PushConstant, static_cast<uint32_t>(-1), VHop_PushText, 2,
                                   T(0), VHop_WriteRepeated});
    EXPECT_EQ(r.status, VHvm_runErrors);
    EXPECT_TRUE(reported(6073));
}

TEST_F(InstructionTest, ConversionErrorsAreRunTimeErrors) {
    struct Case {
        std::vector<std::string> texts;
        std::vector<uint32_t> body;
        int32_t code;
    };
    // Each row fails for a reason of its own: a sign without digits, no text at all, a base of 37,
    // five bytes for one binary number, and a selector of -1. The codes all differ, so a mix-up
    // between two of the checks would be noticed.
    const Case cases[] = {
        {{"+"}, {VHop_PushText, 1, T(0), VHop_StringToNumber}, 6084},
        {{""}, {VHop_PushText, 0, T(0), VHop_StringToNumber}, 6100},
        {{"12"}, {VHop_PushConstant, 37, VHop_PushText, 2, T(0), VHop_ConvertBase}, 6003},
        {{"12345"}, {VHop_PushConstant, 0, VHop_PushText, 5, T(0), VHop_ConvertBinary}, 6004},
        {{"1"},
         {VHop_PushConstant, static_cast<uint32_t>(-1), VHop_PushText, 1, T(0), VHop_ConvertBinary},
         6045},
    };
    for (const Case& c : cases) {
        // Cleared for each case, so that a report left by an earlier one cannot satisfy the check
        // below.
        diagnostics.clear();
        RunResult r = runBody(c.texts, c.body);
        EXPECT_EQ(r.status, VHvm_runErrors) << c.code;
        EXPECT_TRUE(reported(c.code)) << c.code;
    }
}

TEST_F(InstructionTest, ABlockLargerThanOneBatchIsThreadedAlone) {
    ImageBuilder image = HelloSkeleton({});
    uint32_t text = image.text("after the long block\n");
    std::vector<uint32_t> words = {VHop_SetResumePosition, image.stubs[0]};
    // Makes the block 2 + 9000 + 4 = 9006 words long. The write comes after the long stretch, so
    // its output appears only if the words at the far end were threaded too.
    words.insert(words.end(), 9000, VHop_NoOperation);
    words.insert(words.end(), {VHop_WriteConstant, 21, text, VHop_EndRuleBody});
    // Has to come before the loop that adds blocks: after it, back() would be one of the small
    // blocks and not the rule body.
    image.blocks.back() = words;
    // Small blocks after it share the next batch; the stub is reached across batches.
    for (int i = 0; i < 30; ++i) image.addBlock({VHop_NoOperation, VHop_EndRuleBody});
    RunResult r = run(image);
    EXPECT_EQ(r.status, VHvm_runNormal);
    EXPECT_EQ(r.output, "after the long block\n");
}

// The word after PushScope is the number of deltas, and each delta has its kind in the bits from
// 27 up and its amount below, so 2u << 27 | 2 is strings +2. These words are data: threading has
// to step over exactly as many as the count says, or it would take a delta for an opcode and miss
// the PopScope behind them. The 9 pushed before the scope is still there for PopCounter at the
// end.
TEST_F(InstructionTest, AScopeInstructionThreadsItsInlineDeltaList) {
    // PushScope with two deltas (counters +1, strings +2), then a release back to it.
    RunResult r =
        runBody({"x\n"}, {VHop_PushConstant, 9, VHop_PushScope, 2, 1u << 27 | 1, 2u << 27 | 2,
                          VHop_PopScope, VHop_WriteConstant, 2, T(0), VHop_PopCounter});
    EXPECT_EQ(r.status, VHvm_runNormal);
    EXPECT_EQ(r.output, "x\n");
}

}  // namespace

namespace {

TEST_F(InstructionTest, ErrorInstructionsRaiseTheirCodesWithTheirDetails) {
    struct Case {
        std::vector<std::string> texts;
        std::vector<uint32_t> body;
        int32_t code;
        const char* detail;
    };
    // The name in the detail is passed as a length and a text offset, and the operand after them
    // selects the type word: 2 gives COUNTER and 4 gives STREAM. An empty detail means that the
    // code has to be reported without one.
    const Case cases[] = {
        {{"n"}, {VHop_ErrorOptionalArgumentMissing, 1, T(0), 2, 0}, 6058, "For COUNTER 'n'."},
        {{"out"}, {VHop_ErrorOptionalArgumentMissing, 3, T(0), 4, 0}, 6058, "For STREAM 'out'."},
        {{},
         {VHop_ErrorNoCurrentEntity, 0x20000000u},
         6049,
         "Unqualified external entity accessed outside an 'EXTERNAL-TEXT-ENTITY' rule."},
        {{}, {VHop_ErrorUnequalShelfSizes}, 4004, ""},
        {{}, {VHop_ErrorTakeFailed}, 6132, ""},
        {{}, {VHop_ErrorDropFailed}, 6131, ""},
        {{}, {VHop_ErrorNoReturnValue}, 6053, ""},
    };
    for (const Case& c : cases) {
        diagnostics.clear();
        RunResult r = runBody(c.texts, c.body);
        EXPECT_EQ(r.status, VHvm_runErrors) << c.code;
        // Must stop the test when nothing was reported, because back() on an empty container is
        // undefined.
        ASSERT_FALSE(diagnostics.empty()) << c.code;
        // Looks at the last report, so the expected error also has to be the final one of the run.
        EXPECT_EQ(diagnostics.back().code, c.code);
        EXPECT_EQ(diagnostics.back().detail1, c.detail) << c.code;
    }
}

}  // namespace

namespace {

// Adds nothing to its base; it groups the tests in which a stream is still being written to when
// its shelf is cleared or its scope ends. They pass complete images to run, so T(i) is not
// available to them.
class ActiveStreamTest : public InstructionTest {};

TEST_F(ActiveStreamTest, ClearingAShelfWhoseStreamIsWrittenIsError6008) {
    ImageBuilder image = HelloSkeleton({});
    image.text("s");
    image.shelves[2].push_back(Shelf{"s"});
    const uint32_t s = GlobalShelf(3, 1);
    // The stream is opened and made the output, and its shelf is cleared with no PopOutputSet in
    // between. That order is what makes the clearing an error.
    image.blocks.back() = {VHop_SetResumePosition,
                           image.stubs[0],
                           VHop_MarkInitialised,
                           s,
                           11,
                           VHop_PushOpenFrame,
                           2,
                           VHop_OpenStream,
                           s,
                           1,
                           VHop_PushStreamOutputSet,
                           s,
                           1,
                           VHop_ClearShelf,
                           s,
                           11,
                           VHop_EndRuleBody};
    RunResult r = run(image);
    EXPECT_EQ(r.status, VHvm_runErrors);
    EXPECT_TRUE(reported(6008));
}

TEST_F(ActiveStreamTest, ALocalStreamWhoseScopeEndsWhileWrittenLeavesTheOutputSetsSound) {
    ImageBuilder image = HelloSkeleton({});
    image.text("local");
    image.shelves[6].push_back(Shelf{"local"});  // section 13: local streams
    uint32_t ok = image.text("ok\n");
    const uint32_t local = 7u << 27;
    // The same operand, 1 * 32 + 2 = 34, is used to open the stream and to make it the output, so
    // both instructions mean the same item.
    const uint32_t slot1 = 1u << 5 | 2;
    // EndLocals deliberately comes before PopOutputSet, so the output set outlives the local
    // stream it writes to. Popping that set must still work afterwards, and PopFrame then balances
    // the PushFrame at the start.
    image.blocks.back() = {VHop_SetResumePosition,
                           image.stubs[0],
                           VHop_PushFrame,
                           1,
                           0,
                           image.stubs[0],  // a frame with one variable
                           VHop_DeclareLocal,
                           local,
                           1,  // declare it
                           VHop_PushOpenFrame,
                           2,
                           VHop_OpenStream,
                           local,
                           slot1,  // open it on a buffer
                           VHop_PushStreamOutputSet,
                           local,
                           slot1,  // write to it
                           VHop_EndLocals,
                           1,
                           1,  // its scope ends
                           VHop_PopOutputSet,  // the output set goes
                           VHop_PopFrame,
                           VHop_WriteConstant,
                           3,
                           ok,
                           VHop_EndRuleBody};
    RunResult r = run(image);
    EXPECT_EQ(r.status, VHvm_runErrors);
    EXPECT_TRUE(reported(6123));
    // The error does not end the body: the constant is written after the set was popped, and it
    // has to reach the program's normal output again.
    EXPECT_EQ(r.output, "ok\n");
}

}  // namespace
