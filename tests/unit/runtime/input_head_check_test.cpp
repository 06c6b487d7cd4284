// The head check of a FIND rule (instruction 475): what it decides from the
// buffered bytes alone, and how far a failure carries to later starts. The
// scan driver passes bytes on these decisions, so a wrong "cannot match" or
// a too long reach loses matches.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "runtime/input/input_sources.h"
#include "runtime/input/match_ops.h"
#include "runtime/input/scanning.h"
#include "vm_fixture.h"

using namespace qt_vm_test;

namespace {

class HeadCheckTest : public VmTest {
  protected:
    uint32_t letters[256] = {};
    uint32_t at[256] = {};
    VHvm_slot check[7] = {};
    VHio_scanInput input{};
    VHio_inputSource* source = nullptr;

    void SetUp() override {
        VmTest::SetUp();
        VHio_InitInputSources();
        for (unsigned c = 'a'; c <= 'z'; ++c) letters[c] = 1;
        at[static_cast<unsigned char>('@')] = 1;
    }
    void TearDown() override {
        if (source != nullptr) VHio_ReleaseInputSource(&source);
        VHio_TermInputSources();
        VmTest::TearDown();
    }
    // A check of a run of letters between the counts, followed by '@'.
    void runOfLetters(uint32_t minimum, uint32_t maximum) {
        check[1].pointer = letters;
        check[2].word = 1;
        check[3].word = minimum;
        check[4].word = maximum;
        check[5].pointer = at;
        check[6].word = 1;
    }
    // The buffered text, and whether the input has ended.
    void buffer(const std::string& text, bool ended) {
        if (source != nullptr) VHio_ReleaseInputSource(&source);
        static std::string kept;
        kept = text;
        source = VHio_NewTextInputSource(kept.data(), kept.size());
        input.source = source;
        input.flags = ended ? static_cast<uint32_t>(VHio_scanEndOfInput) : 0u;
    }
    // 'y' may match, 'n' cannot; then the length of the reach, or '-'.
    std::string decide() {
        const char* until = nullptr;
        bool may = VHio_CheckHeadRun(check, &input, &until);
        std::string r(1, may ? 'y' : 'n');
        r += until == nullptr ? std::string("-") : std::to_string(until - source->readPosition);
        return r;
    }
};

TEST_F(HeadCheckTest, DecidesFromTheRunAndTheCharacterAfterIt) {
    runOfLetters(1, VHio_unboundedRun);
    struct Row {
        const char* text;
        bool ended;
        const char* expected;
    } rows[] = {
        {"abc@x", false, "y-"},  // the run is followed by '@'
        {"abc x", false, "n3"},  // not: no start inside the run can match
        {"abc", false, "y-"},  // the buffer ends inside the run: more input decides
        {"abc", true, "n3"},  // nothing can follow the run, from any start in it
        {"@x", false, "n0"},  // no run at all
    };
    for (const Row& row : rows) {
        buffer(row.text, row.ended);
        EXPECT_EQ(decide(), row.expected) << row.text;
    }
}

TEST_F(HeadCheckTest, ARunCutByItsMaximumCarriesNothingToLaterStarts) {
    runOfLetters(2, 3);
    struct Row {
        const char* text;
        const char* expected;
    } rows[] = {
        {"abc@", "y-"},  // three letters, then '@'
        {"ab@", "y-"},  // two are enough
        {"a@", "n1"},  // one is too few, and fewer from later starts
        {"abcd@", "n-"},  // the run stops at three, before 'd': a later start may match
        {"abcd ", "n-"},
    };
    for (const Row& row : rows) {
        buffer(row.text, false);
        EXPECT_EQ(decide(), row.expected) << row.text;
    }
}

TEST_F(HeadCheckTest, TheBufferEndingRightAfterTheRunLeavesTheDecisionOpen) {
    runOfLetters(1, 3);
    buffer("abc", false);
    EXPECT_EQ(decide(), "y-");
    buffer("abc", true);
    EXPECT_EQ(decide(), "n3");
}

}  // namespace
