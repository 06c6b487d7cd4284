// Active rule groups: activation, setting, saving and restoring the group
// vector, the scope-bound restore, and the group branch.
#include <gtest/gtest.h>

#include "runtime/streams/scopes.h"
#include "vm/buffers.h"
#include "vm/rule_groups.h"
#include "vm/stacks.h"
#include "vm_fixture.h"

using namespace qt_vm_test;

namespace {

// Runs single group instructions without a program image. Each test calls start() first to choose
// the vector's size, then passes instructions to exec() and looks at the current groups or at the
// branch taken.
class GroupTest : public VmTest {
  protected:
    VHvm_opcodeHandler handlers[VHvm_opcodeCount] = {};
    VHvm_slot yes[1], no[1];

    void SetUp() override {
        VmTest::SetUp();
        VHvm_InitCounterStacks();
        VHvm_InitCellPool();
        VHio_InitScopeStacks(5);
        VHvm_InitActiveGroups();
        VHvm_RegisterGroupHandlers(handlers);
    }
    // Takes the parts down in the reverse order of SetUp, the base fixture last.
    void TearDown() override {
        VHvm_TermActiveGroups();
        VHio_TermScopeStacks();
        VHvm_TermCellPool();
        VHvm_TermCounterStacks();
        VmTest::TearDown();
    }
    void start(uint32_t words) {
        // The word count is set before the vectors are created from it.
        VHvm_SetGroupVectorWords(words);
        VHvm_InitGroupVectors(5);
    }
    // Runs one instruction made of the words (jump operands given as yes/no).
    int32_t exec(std::vector<VHvm_slot> code) {
        VHvm_ip = code.data();
        int32_t r = handlers[code[0].word]();
        // The yes and no slots are never executed; their addresses just show where the handler
        // left the instruction pointer. Anything else gives 0, so a branch that went nowhere is
        // not taken for either target.
        last = VHvm_ip == yes ? 1 : VHvm_ip == no ? 2 : 0;
        return r;
    }
    static VHvm_slot w(uint32_t v) {
        VHvm_slot s;
        // Clearing raw first leaves no stray bits beside the 32-bit word.
        s.raw = 0;
        s.word = v;
        return s;
    }
    VHvm_slot t(VHvm_slot* target) {
        VHvm_slot s;
        s.target = target;
        return s;
    }
    // 1 when 429 (w, m) goes to the first target, 2 to the second.
    int branch(uint32_t word, uint32_t mask) {
        exec({w(429), w(word), w(mask), t(yes), t(no)});
        return last;
    }
    int last = 0;
};

TEST_F(GroupTest, ActivatingAGroupOfTheSecondWordIsSeenByTheBranch) {
    start(2);
    exec({w(6), w(1), w(1)});
    EXPECT_EQ(branch(1, 1), 1);
    EXPECT_EQ(branch(0, 1), 2);
}

TEST_F(GroupTest, SettingFewerWordsClearsTheRest) {
    start(3);
    // Words 1 and 2 are filled by hand so that the instruction, which supplies one word, has
    // something to clear.
    VHvm_currentGroups->words[1] = 7;
    VHvm_currentGroups->words[2] = 9;
    exec({w(195), w(1), w(5)});
    EXPECT_EQ(VHvm_currentGroups->words[0], 5u);
    EXPECT_EQ(VHvm_currentGroups->words[1], 0u);
    EXPECT_EQ(VHvm_currentGroups->words[2], 0u);
}

TEST_F(GroupTest, SaveActivateRestoreLeavesTheSetAsItWas) {
    start(2);
    VHvm_currentGroups->words[0] = 3;
    exec({w(76)});
    exec({w(6), w(0), w(8)});
    exec({w(6), w(1), w(1)});
    // Group bits are added to the set, not put in its place: 3 | 8 = 11.
    EXPECT_EQ(VHvm_currentGroups->words[0], 11u);
    exec({w(259)});
    EXPECT_EQ(VHvm_currentGroups->words[0], 3u);
    EXPECT_EQ(VHvm_currentGroups->words[1], 0u);
    EXPECT_EQ(VHvm_depths->counts[VHvm_depthGroups], 0u);
}

TEST_F(GroupTest, AScopeRestoresEverySetItSavedTheOlderLast) {
    start(1);
    VHvm_slot deltas[1];
    deltas[0].raw = 0;
    // The scope is opened before the saves so that they belong to it.
    VHio_PushScope(deltas);
    VHvm_currentGroups->words[0] = 1;
    exec({w(311), w(1), w(2)});  // saves {1}, sets {2}
    exec({w(311), w(1), w(4)});  // saves {2}, sets {4}
    EXPECT_EQ(VHvm_currentGroups->words[0], 4u);
    exec({w(260), w(0)});
    // Undoing the saves newest first gives {2} and then {1}. Restoring just the latest would leave
    // 2, and the depth of 0 shows that both saved sets were removed.
    EXPECT_EQ(VHvm_currentGroups->words[0], 1u);
    EXPECT_EQ(VHvm_depths->counts[VHvm_depthGroups], 0u);
}

}  // namespace
