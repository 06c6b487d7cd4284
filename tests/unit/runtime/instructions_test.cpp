// Instructions of the value stacks and code threading over batches, run in
// hand-assembled programs whose HALT status or output shows the result.
#include <gtest/gtest.h>

#include "requests.h"
#include "vm_fixture.h"

using namespace qt_vm_test;

namespace {

class InstructionTest : public VmTest {
  protected:
    // Runs a PROCESS body whose instructions refer to texts by index.
    RunResult runBody(const std::vector<std::string>& texts, std::vector<uint32_t> body) {
        ImageBuilder image = HelloSkeleton({});
        std::vector<uint32_t> offsets;
        for (const std::string& t : texts) offsets.push_back(image.text(t));
        for (uint32_t& w : body)
            if (w >= 0xFFFF0000u && w - 0xFFFF0000u < offsets.size()) w = offsets[w - 0xFFFF0000u];
        std::vector<uint32_t> words = {381, image.stubs[0]};
        words.insert(words.end(), body.begin(), body.end());
        words.push_back(370);
        image.blocks.back() = words;
        return run(image);
    }
};

constexpr uint32_t T(uint32_t i) { return 0xFFFF0000u + i; }

struct HaltValue {
    const char* name;
    std::vector<std::string> texts;
    std::vector<uint32_t> body;  // leaves the value on the counter stack
    int32_t expected;
};

class HaltValueTest : public InstructionTest, public ::testing::WithParamInterface<HaltValue> {};

TEST_P(HaltValueTest, ComputesTheValue) {
    std::vector<uint32_t> body = GetParam().body;
    body.push_back(102);
    body.push_back(1);
    RunResult r = runBody(GetParam().texts, body);
    ASSERT_EQ(r.status, VHvm_runHalted) << GetParam().name;
    EXPECT_EQ(static_cast<int32_t>(r.haltCode), GetParam().expected) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Values, HaltValueTest,
    ::testing::Values(
        HaltValue{"base 16", {"ff"}, {298, 16, 350, 2, T(0), 54}, 255},
        HaltValue{"base 2 with leading zeros", {"000101"}, {298, 2, 350, 6, T(0), 54}, 5},
        HaltValue{"binary big-endian", {"\x01\x02"}, {298, 0, 350, 2, T(0), 55}, 258},
        HaltValue{"binary little-endian", {"\x01\x02"}, {298, 3, 350, 2, T(0), 55}, 513},
        HaltValue{"binary selector 4 is 0", {"\x01\x02"}, {298, 4, 350, 2, T(0), 55}, 258},
        HaltValue{"decimal with sign", {"-12"}, {350, 3, T(0), 56}, -12},
        HaltValue{"compare less", {"abc", "abd"}, {350, 3, T(0), 45, 3, T(1), 1}, 1},
        HaltValue{"compare prefix is less", {"ab", "abc"}, {350, 2, T(0), 45, 3, T(1), 1}, 1},
        HaltValue{"compare longer is greater", {"abc", "ab"}, {350, 3, T(0), 45, 2, T(1), 1}, 4},
        HaltValue{"compare two strings equal", {"xy"}, {350, 2, T(0), 80, 47, 2}, 2},
        HaltValue{"folded compare equal", {"a", "A"}, {350, 1, T(0), 48, 0, 1, T(1), 1}, 2},
        HaltValue{"exact compare differs in case", {"a", "A"}, {350, 1, T(0), 45, 1, T(1), 1}, 4},
        HaltValue{"length of a repetition", {"ab"}, {350, 2, T(0), 298, 3, 31, 278}, 6},
        HaltValue{"repetition of zero times", {"ab"}, {350, 2, T(0), 298, 0, 31, 278}, 0},
        HaltValue{"shift by 32 keeps the value", {}, {298, 5, 408, 32}, 5},
        HaltValue{"negative shift is a right shift",
                  {},
                  {298, 0x80000000u, 408, 0xFFFFFFFFu},
                  0x40000000},
        HaltValue{"remainder takes the dividend's sign",
                  {},
                  {298, static_cast<uint32_t>(-7), 168, 2},
                  -1},
        HaltValue{
            "division truncates toward zero", {}, {298, static_cast<uint32_t>(-7), 70, 2}, -3},
        HaltValue{"drop under the top", {}, {298, 1, 298, 2, 298, 3, 404, 0, 2}, 3},
        HaltValue{"no parser message is reported outside a markup error", {}, {340}, 0},
        HaltValue{"the current element's walk with no element is pushed and popped",
                  {},
                  {301, 289, 1, 298, 7},
                  7},
        HaltValue{"the internal entity text of no entity is empty",
                  {},
                  {300, 312, 0, 278, 289, 1},
                  0}));

// A PROCESS body over one global SWITCH shelf "s" of one item (operand S).
class SwitchValueTest : public VmTest {
  protected:
    RunResult runBody(std::vector<uint32_t> body) {
        ImageBuilder image = HelloSkeleton({});
        image.text("s");
        image.shelves[1].push_back(Shelf{"s"});
        std::vector<uint32_t> words = {381, image.stubs[0], 144, S, 11};
        words.insert(words.end(), body.begin(), body.end());
        words.push_back(370);
        image.blocks.back() = words;
        return run(image);
    }
    const uint32_t S = GlobalShelf(4, 0);
};

TEST_F(SwitchValueTest, PushSwitchPushesTheSwitchAsOneOrZero) {
    for (uint32_t set : {0u, 5u}) {
        RunResult r = runBody({298, set, 279, S, 1, 351, S, 1, 102, 1});
        ASSERT_EQ(r.status, VHvm_runHalted) << set;
        EXPECT_EQ(static_cast<int32_t>(r.haltCode), set != 0 ? 1 : 0) << set;
    }
}

TEST_F(InstructionTest, ARepeatedWriteWritesTheTextEachTime) {
    RunResult r = runBody({"ab", "\n"},
                          {350, 2, T(0), 298, 3, 31, 248, 298, 2, 350, 2, T(0), 246, 250, 1, T(1)});
    EXPECT_EQ(r.status, VHvm_runNormal);
    EXPECT_EQ(r.output,
              "ababab"
              "abab"
              "\n");
}

TEST_F(InstructionTest, NegativeRepetitionOfAWriteIsAnError) {
    RunResult r = runBody({"ab"}, {298, static_cast<uint32_t>(-1), 350, 2, T(0), 246});
    EXPECT_EQ(r.status, VHvm_runErrors);
    EXPECT_TRUE(reported(6073));
}

TEST_F(InstructionTest, ConversionErrorsAreRunTimeErrors) {
    struct Case {
        std::vector<std::string> texts;
        std::vector<uint32_t> body;
        int32_t code;
    };
    const Case cases[] = {
        {{"+"}, {350, 1, T(0), 56}, 6084},
        {{""}, {350, 0, T(0), 56}, 6100},
        {{"12"}, {298, 37, 350, 2, T(0), 54}, 6003},
        {{"12345"}, {298, 0, 350, 5, T(0), 55}, 6004},
        {{"1"}, {298, static_cast<uint32_t>(-1), 350, 1, T(0), 55}, 6045},
    };
    for (const Case& c : cases) {
        diagnostics.clear();
        RunResult r = runBody(c.texts, c.body);
        EXPECT_EQ(r.status, VHvm_runErrors) << c.code;
        EXPECT_TRUE(reported(c.code)) << c.code;
    }
}

TEST_F(InstructionTest, ABlockLargerThanOneBatchIsThreadedAlone) {
    ImageBuilder image = HelloSkeleton({});
    uint32_t text = image.text("after the long block\n");
    std::vector<uint32_t> words = {381, image.stubs[0]};
    words.insert(words.end(), 9000, 199);
    words.insert(words.end(), {250, 21, text, 370});
    image.blocks.back() = words;
    // Small blocks after it share the next batch; the stub is reached across batches.
    for (int i = 0; i < 30; ++i) image.addBlock({199, 370});
    RunResult r = run(image);
    EXPECT_EQ(r.status, VHvm_runNormal);
    EXPECT_EQ(r.output, "after the long block\n");
}

TEST_F(InstructionTest, AScopeInstructionThreadsItsInlineDeltaList) {
    // 345 with two deltas (counters +1, strings +2), then a release back to it.
    RunResult r =
        runBody({"x\n"}, {298, 9, 345, 2, 1u << 27 | 1, 2u << 27 | 2, 271, 250, 2, T(0), 288});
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
    const Case cases[] = {
        {{"n"}, {214, 1, T(0), 2, 0}, 6058, "For COUNTER 'n'."},
        {{"out"}, {214, 3, T(0), 4, 0}, 6058, "For STREAM 'out'."},
        {{},
         {215, 0x20000000u},
         6049,
         "Unqualified external entity accessed outside an 'EXTERNAL-TEXT-ENTITY' rule."},
        {{}, {218}, 4004, ""},
        {{}, {219}, 6132, ""},
        {{}, {204}, 6131, ""},
        {{}, {207}, 6053, ""},
    };
    for (const Case& c : cases) {
        diagnostics.clear();
        RunResult r = runBody(c.texts, c.body);
        EXPECT_EQ(r.status, VHvm_runErrors) << c.code;
        ASSERT_FALSE(diagnostics.empty()) << c.code;
        EXPECT_EQ(diagnostics.back().code, c.code);
        EXPECT_EQ(diagnostics.back().detail1, c.detail) << c.code;
    }
}

}  // namespace

namespace {

class ActiveStreamTest : public InstructionTest {};

TEST_F(ActiveStreamTest, ClearingAShelfWhoseStreamIsWrittenIsError6008) {
    ImageBuilder image = HelloSkeleton({});
    image.text("s");
    image.shelves[2].push_back(Shelf{"s"});
    const uint32_t s = GlobalShelf(3, 1);
    image.blocks.back() = {381, image.stubs[0], 144, s, 11, 320, 2, 224, s, 1, 347, s, 1, 40, s, 11,
                           370};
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
    const uint32_t slot1 = 1u << 5 | 2;
    image.blocks.back() = {381,   image.stubs[0],
                           29,    1,
                           0,     image.stubs[0],  // a frame with one variable
                           117,   local,
                           1,  // declare it
                           320,   2,
                           224,   local,
                           slot1,  // open it on a buffer
                           347,   local,
                           slot1,  // write to it
                           98,    1,
                           1,  // its scope ends
                           273,  // the output set goes
                           97,    250,
                           3,     ok,
                           370};
    RunResult r = run(image);
    EXPECT_EQ(r.status, VHvm_runErrors);
    EXPECT_TRUE(reported(6123));
    EXPECT_EQ(r.output, "ok\n");
}

}  // namespace
