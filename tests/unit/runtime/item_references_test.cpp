// The item-reference stacks of the register banks: each side of a run keeps
// the references it pushed, and a REPEAT OVER use guards its shelf with the
// item count its loop started with until that loop's reference is popped.
#include <gtest/gtest.h>

#include <string>

#include "vm/item_references.h"
#include "vm/shelves.h"
#include "vm/stacks.h"
#include "vm_fixture.h"

using namespace qt_vm_test;

namespace {

class ItemReferenceBankTest : public VmTest {
  protected:
    VHvm_shelf shelf{};
    void SetUp() override {
        VmTest::SetUp();
        VHvm_InitCounterStacks();
        VHvm_InitItemReferences();
        shelf.kind = VHvm_shelfCounter;
        shelf.name = "c";
        shelf.nameLength = 1;
    }
    void TearDown() override {
        VHvm_TermItemReferences();
        VHvm_TermCounterStacks();
        VmTest::TearDown();
    }
    void push(uint32_t number) {
        VHvm_PushItemReference(
            VHvm_itemRefEntry{VHvm_shelfCounter, 0, &shelf, number, nullptr, 0, nullptr});
    }
};

TEST_F(ItemReferenceBankTest, EachBankKeepsItsOwnEntries) {
    push(1);
    VHvm_SelectItemReferenceBank(0);
    EXPECT_EQ(VHvm_ItemReferenceCount(), 0u);
    push(7);
    push(8);
    VHvm_SelectItemReferenceBank(2);
    EXPECT_EQ(VHvm_ItemReferenceCount(), 0u);
    VHvm_SelectItemReferenceBank(1);
    ASSERT_EQ(VHvm_ItemReferenceCount(), 1u);
    EXPECT_EQ(VHvm_ItemReferenceAt(0)->number, 1u);
    VHvm_PopItemReferences(1);
    VHvm_SelectItemReferenceBank(0);
    ASSERT_EQ(VHvm_ItemReferenceCount(), 2u);
    EXPECT_EQ(VHvm_ItemReferenceAt(0)->number, 8u);
    EXPECT_EQ(VHvm_ItemReferenceAt(1)->number, 7u);
    VHvm_PopItemReferences(2);
}

TEST_F(ItemReferenceBankTest, TheLargestStartCountOfAnySideGuardsTheShelf) {
    uint32_t count = 0;
    EXPECT_FALSE(VHvm_RepeatOverStartCount(&shelf, &count));
    shelf.itemCount = 3;
    push(1);
    VHvm_ItemReferenceAt(0)->flags |= VHvm_refRepeatUse;
    VHvm_ItemReferenceAt(0)->startCount = 3;
    ++shelf.repeatOverUses;
    VHvm_SelectItemReferenceBank(0);
    push(1);
    VHvm_ItemReferenceAt(0)->flags |= VHvm_refRepeatUse;
    VHvm_ItemReferenceAt(0)->startCount = 5;
    ++shelf.repeatOverUses;
    ASSERT_TRUE(VHvm_RepeatOverStartCount(&shelf, &count));
    EXPECT_EQ(count, 5u);
    // The side that started last ends first; the other's count guards again.
    VHvm_PopItemReferences(1);
    ASSERT_TRUE(VHvm_RepeatOverStartCount(&shelf, &count));
    EXPECT_EQ(count, 3u);
    VHvm_SelectItemReferenceBank(1);
    VHvm_PopItemReferences(1);
    EXPECT_EQ(shelf.repeatOverUses, 0);
    EXPECT_FALSE(VHvm_RepeatOverStartCount(&shelf, &count));
}

}  // namespace

namespace {

// A keyed reference's key lives as long as some entry holds it: copies share
// it and the last one to go frees it, so a run keeps only live keys.
TEST_F(ItemReferenceBankTest, KeysLiveAsLongAsTheirReferences) {
    for (uint32_t i = 0; i < 1000; ++i) {
        std::string text = "key" + std::to_string(i);
        VHvm_itemRefEntry e{VHvm_shelfCounter,
                            VHvm_refKeyed,
                            &shelf,
                            1,
                            nullptr,
                            0,
                            VHvm_KeepKey(text.data(), static_cast<uint32_t>(text.size()))};
        VHvm_PushItemReference(e);
        VHvm_PushItemReference(*VHvm_ItemReferenceAt(0));
        EXPECT_EQ(VHvm_KeptKeyCount(), 1u);
        VHvm_PopItemReferences(1);
        ASSERT_EQ(VHvm_KeptKeyCount(), 1u);
        EXPECT_EQ(std::string(VHvm_ItemReferenceAt(0)->key->text(), text.size()), text);
        VHvm_PopItemReferences(1);
        ASSERT_EQ(VHvm_KeptKeyCount(), 0u);
    }
}

TEST_F(ItemReferenceBankTest, EntriesMovedDownKeepTheirKeys) {
    push(1);
    VHvm_PushItemReference(VHvm_itemRefEntry{VHvm_shelfCounter, VHvm_refKeyed, &shelf, 2, nullptr,
                                             0, VHvm_KeepKey("x", 1)});
    VHvm_PushItemReference(VHvm_itemRefEntry{VHvm_shelfCounter, VHvm_refKeyed, &shelf, 3, nullptr,
                                             0, VHvm_KeepKey("y", 1)});
    EXPECT_EQ(VHvm_KeptKeyCount(), 2u);
    VHvm_DropItemReferencesBelow(1, 2);
    ASSERT_EQ(VHvm_ItemReferenceCount(), 1u);
    EXPECT_EQ(VHvm_KeptKeyCount(), 1u);
    EXPECT_EQ(VHvm_ItemReferenceAt(0)->number, 3u);
    EXPECT_EQ(VHvm_ItemReferenceAt(0)->key->text()[0], 'y');
    VHvm_PopItemReferences(1);
    EXPECT_EQ(VHvm_KeptKeyCount(), 0u);
}

// Entries an unwind leaves behind give their keys back when the run ends.
TEST_F(ItemReferenceBankTest, EndingTheRunFreesKeysLeftOnTheStacks) {
    VHvm_PushItemReference(VHvm_itemRefEntry{VHvm_shelfCounter, VHvm_refKeyed, &shelf, 1, nullptr,
                                             0, VHvm_KeepKey("z", 1)});
    VHvm_TermItemReferences();
    EXPECT_EQ(VHvm_KeptKeyCount(), 0u);
    VHvm_InitItemReferences();
}

}  // namespace
