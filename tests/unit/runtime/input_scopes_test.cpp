// Scope records and verdict runs: materialising only the innermost of
// nested scopes gives the counters of materialising each level, and a run
// for a verdict ends with a success point or a failure.
#include <gtest/gtest.h>

#include <cstring>

#include "runtime/streams/scopes.h"
#include "vm/stacks.h"
#include "vm_fixture.h"

using namespace qt_vm_test;

namespace {

class ScopeTest : public VmTest {
  protected:
    VHvm_opcodeHandler handlers[VHvm_opcodeCount] = {};
    void SetUp() override {
        VmTest::SetUp();
        VHvm_InitCounterStacks();
        VHio_InitScopeStacks(5);
        VHio_RegisterScopeHandlers(handlers);
    }
    void TearDown() override {
        VHio_TermScopeStacks();
        VHvm_TermCounterStacks();
        VmTest::TearDown();
    }
    static VHvm_slot word(uint32_t v) {
        VHvm_slot s;
        s.raw = 0;
        s.word = v;
        return s;
    }
};

TEST_F(ScopeTest, MaterialisingTheInnermostEqualsMaterialisingEachLevel) {
    // Two delta lists: {scan inputs +1, match contexts +1} and {counters +3}.
    VHvm_slot outer[3] = {word(2), word(9u << 27 | 1), word(10u << 27 | 1)};
    VHvm_slot inner[2] = {word(1), word(1u << 27 | 3)};
    VHio_PushScope(outer);
    VHio_PushScope(inner);
    VHio_MaterialiseScopeRecords();
    uint32_t once[VHio_heldDepthCount];
    std::memcpy(once, VHio_TopScope().depths, sizeof once);
    VHio_PopScope();
    VHio_PopScope();
    VHio_PushScope(outer);
    VHio_MaterialiseScopeRecords();
    VHio_PushScope(inner);
    VHio_MaterialiseScopeRecords();
    for (uint32_t i = 0; i < VHio_heldDepthCount; ++i)
        EXPECT_EQ(VHio_TopScope().depths[i], once[i]) << i;
    EXPECT_EQ(once[VHvm_depthScanInputs], 1u);
    EXPECT_EQ(once[VHvm_depthMatchContexts], 1u);
    EXPECT_EQ(once[VHvm_depthCounters], 3u);
}

TEST_F(ScopeTest, EachCompleteRecordKeepsItsOwnDepths) {
    // Incomplete records below and above one made complete at the stacks'
    // depths; those made complete later, and after pops, get depths of their
    // own, and no record's depths move when others are pushed or popped.
    VHvm_slot counterUp[2] = {word(1), word(1u << 27 | 1)};
    VHvm_slot twoCounters[2] = {word(1), word(1u << 27 | 2)};
    VHio_PushScope(counterUp);
    VHvm_depths->counts[VHvm_depthCounters] = 5;
    VHio_PushScopeAtCurrentDepths();
    const uint32_t* complete = VHio_TopScope().depths;
    VHio_PushScope(twoCounters);
    VHio_MaterialiseScopeRecords();
    EXPECT_EQ(VHio_TopScope().depths[VHvm_depthCounters], 7u);
    VHio_PopScope();
    VHio_PushScope(counterUp);
    VHio_MaterialiseScopeRecords();
    EXPECT_EQ(VHio_TopScope().depths[VHvm_depthCounters], 6u);
    EXPECT_EQ(complete[VHvm_depthCounters], 5u);
    VHio_PopScope();
    VHio_PopScope();
    // The record below was never complete: it is made so now, from the bottom.
    VHio_MaterialiseScopeRecords();
    const uint32_t* below = VHio_TopScope().depths;
    EXPECT_EQ(below[VHvm_depthCounters], 1u);
    VHvm_depths->counts[VHvm_depthCounters] = 9;
    VHio_PushScopeAtCurrentDepths();
    EXPECT_EQ(VHio_TopScope().depths[VHvm_depthCounters], 9u);
    EXPECT_EQ(below[VHvm_depthCounters], 1u);
    VHio_PopScope();
    VHio_PopScope();
    VHvm_depths->counts[VHvm_depthCounters] = 0;
}

TEST_F(ScopeTest, AVerdictRunEndsAtASuccessPointOrAFailure) {
    VHvm_slot start[1];
    start[0].handler = nullptr;
    VHvm_programStart = start;
    VHvm_slot succeed[2], fail[2];
    succeed[0].handler = handlers[VHop_NoOperation];
    succeed[1].handler = handlers[VHop_SucceedPattern];
    fail[0].handler = handlers[VHop_NoOperation];
    fail[1].handler = handlers[VHop_FailRule];
    VHvm_slot* reached = nullptr;
    VHvm_ip = fail;
    EXPECT_EQ(VHio_RunCodeForVerdict(succeed, &reached), 1);
    EXPECT_EQ(reached, succeed + 2);
    EXPECT_EQ(VHvm_ip, fail);  // the caller's instruction pointer is kept
    EXPECT_EQ(VHio_RunCodeForVerdict(fail, &reached), 0);
    VHvm_programStart = nullptr;
}

}  // namespace
