// Scope records and verdict runs: materialising only the innermost of
// nested scopes gives the counters of materialising each level, and a run
// for a verdict ends with a success point or a failure.
#include <gtest/gtest.h>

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
    VHio_scopeRecord once = VHio_TopScope();
    VHio_PopScope();
    VHio_PopScope();
    VHio_PushScope(outer);
    VHio_MaterialiseScopeRecords();
    VHio_PushScope(inner);
    VHio_MaterialiseScopeRecords();
    for (uint32_t i = 0; i < VHio_heldDepthCount; ++i)
        EXPECT_EQ(VHio_TopScope().depths[i], once.depths[i]) << i;
    EXPECT_EQ(once.depths[VHvm_depthScanInputs], 1u);
    EXPECT_EQ(once.depths[VHvm_depthMatchContexts], 1u);
    EXPECT_EQ(once.depths[VHvm_depthCounters], 3u);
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
