// The item-reference stacks of the register banks: each side of a run keeps
// the references it pushed, and a REPEAT OVER use guards its shelf with the
// item count its loop started with until that loop's reference is popped.
#include <gtest/gtest.h>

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
            VHvm_itemRefEntry{VHvm_shelfCounter, 0, &shelf, number, nullptr, 0, nullptr, 0});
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
