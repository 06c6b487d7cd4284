// Linked call records: a side whose activations and scope marks go on from
// the other bank's sees that bank's activation as the previous one, and the
// counts in flight in its scope marks reach the other bank's mark when it
// pops them.
#include <gtest/gtest.h>

#include "vm/call_stack.h"
#include "vm_fixture.h"

using namespace qt_vm_test;

namespace {

class CallStackLinks : public VmTest {
  protected:
    void SetUp() override {
        VmTest::SetUp();
        VHvm_InitCallStack(0);
    }
    void TearDown() override {
        VHvm_SelectCallStackBank(1);
        VHvm_TermCallStack();
        VmTest::TearDown();
    }
};

TEST_F(CallStackLinks, ACountInFlightReachesTheLinkedMarkAndTheBankComesBack) {
    VHvm_SelectCallStackBank(1);
    VHvm_PushActivationRecord();
    VHvm_PushScopeMark();
    VHvm_activationPosition activation = VHvm_CurrentActivationPosition();
    VHvm_activationPosition mark = VHvm_CurrentScopeMarkPosition();
    ASSERT_EQ(activation.bank, 1u);

    VHvm_SelectCallStackBank(0);
    VHvm_activationPosition before = VHvm_CurrentActivationPosition();
    uint32_t activations = 0, marks = 0;
    VHvm_CallStackDepths(&activations, &marks);
    VHvm_PushLinkedCallRecords(activation, mark);
    const VHvm_activation& own = VHvm_ActivationAt(VHvm_CurrentActivationPosition());
    EXPECT_EQ(own.previousBank, 1u);
    EXPECT_EQ(own.previousIndex, activation.index);
    // A record pushed on top chains to the linked one as usual.
    VHvm_PushActivationRecord();
    VHvm_PushScopeMark();
    ++VHvm_CurrentScopeMark().count;

    VHvm_PopCallRecordsTo(activations, marks);
    uint32_t a = 0, m = 0;
    VHvm_CallStackDepths(&a, &m);
    EXPECT_EQ(a, activations);
    EXPECT_EQ(m, marks);
    EXPECT_EQ(VHvm_CurrentActivationPosition().bank, 0u);
    EXPECT_EQ(VHvm_CurrentActivationPosition().index, before.index);

    VHvm_SelectCallStackBank(1);
    EXPECT_EQ(VHvm_CurrentScopeMark().count, 1u);
}

}  // namespace
