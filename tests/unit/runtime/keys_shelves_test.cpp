// Item trees and key tables of shelves: tree shapes and invariants against a
// plain model, keys that follow their items, and the shelf instructions run
// in hand-assembled programs whose HALT status or diagnostics show the result.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "requests.h"
#include "vm/item_trees.h"
#include "vm/key_tables.h"
#include "vm/shelves.h"
#include "vm_fixture.h"

using namespace qt_vm_test;

namespace {

// Fixture that drives the tree and key-table functions directly on one COUNTER shelf, with no
// program running. A test places items with insert, names them with setKey, and reads back through
// at, leaves and numberOf. Item numbers start at 1 throughout.
class KeysTreeTest : public VmTest {
  protected:
    VHvm_shelf shelf{};
    void SetUp() override {
        VmTest::SetUp();
        shelf.kind = VHvm_shelfCounter;
        // The highest 32-bit value keeps a size limit out of the way of tests that insert
        // thousands of items.
        shelf.maximumSize = 0xFFFFFFFFu;
        shelf.name = "c";
        shelf.nameLength = 1;
    }
    void TearDown() override {
        // Items and key table are released while the VmTest set-up is still in place, so the base
        // TearDown must come last.
        VHvm_TreeFree(&shelf, nullptr, nullptr);
        VHvm_FreeKeyTable(&shelf);
        VmTest::TearDown();
    }
    // Positions run from 1 to the item count plus 1, the last of which appends.
    void insert(uint32_t position, int32_t value) {
        VHvm_TreeInsert(&shelf, position)->counter = value;
    }
    // Item counts of the leaves from left to right. The buffer takes at most 4096 leaves and is
    // then cut to the number reported.
    std::vector<uint32_t> leaves() {
        std::vector<uint32_t> counts(4096);
        counts.resize(VHvm_LeafCounts(&shelf, counts.data(), 4096));
        return counts;
    }
    int32_t at(uint32_t n) { return VHvm_TreeLocate(&shelf, n, nullptr, nullptr)->counter; }
    // Links key and item in both directions: the slot points to its key, and the key records the
    // leaf and slot index from which its item number is worked out. The table must exist before
    // VHvm_MakeKey enters the key. Item n must exist and should have no key yet, since the slot's
    // old pointer is overwritten.
    void setKey(uint32_t n, const std::string& text) {
        VHvm_itemNode* leaf;
        uint32_t index;
        VHvm_itemSlot* slot = VHvm_TreeLocate(&shelf, n, &leaf, &index);
        VHvm_EnsureKeyTable(&shelf);
        VHvm_itemKey* key = VHvm_MakeKey(&shelf, text.data(), static_cast<uint32_t>(text.size()));
        key->leaf = leaf;
        key->slotIndex = index;
        slot->key = key;
    }
    // Returns 0 for a key that is not in the table, which no item can have as its number.
    uint32_t numberOf(const std::string& text) {
        VHvm_itemKey* key = VHvm_FindKey(&shelf, text.data(), static_cast<uint32_t>(text.size()));
        return key == nullptr ? 0 : VHvm_ItemNumberOfKey(&shelf, key);
    }
};

// A leaf holds 12 items. Appending to a full last leaf starts a new one, giving 12 and 1, while
// inserting inside a full leaf splits its 13 items into 7 and 6.
TEST_F(KeysTreeTest, AppendingAndInsertingGiveTheLeafShapes) {
    for (int i = 1; i <= 12; ++i) insert(static_cast<uint32_t>(i), i);
    EXPECT_EQ(shelf.depth, 1);
    insert(13, 13);
    EXPECT_EQ(shelf.depth, 2);
    EXPECT_EQ(leaves(), (std::vector<uint32_t>{12, 1}));
    EXPECT_TRUE(VHvm_CheckTree(&shelf));

    // Freeing the tree leaves the shelf empty and usable, so numbering starts again at 1.
    VHvm_TreeFree(&shelf, nullptr, nullptr);
    for (int i = 1; i <= 12; ++i) insert(static_cast<uint32_t>(i), i);
    insert(1, 0);
    EXPECT_EQ(leaves(), (std::vector<uint32_t>{7, 6}));
    // The value 0 went in front of 1 to 12, so item n now holds n - 1 on both sides of the split.
    for (uint32_t n = 1; n <= 13; ++n) EXPECT_EQ(at(n), static_cast<int32_t>(n - 1));
    EXPECT_TRUE(VHvm_CheckTree(&shelf));
}

// Appending fills a tree completely before it gets deeper. Leaves hold 12 items and each level
// above multiplies that by 22: 12 * 22 = 264 for depth 2, 264 * 22 = 5808 for depth 3 and 5808 *
// 22 = 127776 for depth 4. One item more needs the next depth.
TEST_F(KeysTreeTest, DepthGrowsAtTheCapacityOfEachDepth) {
    for (uint32_t i = 1; i <= 264; ++i) insert(i, static_cast<int32_t>(i));
    EXPECT_EQ(shelf.depth, 2);
    insert(265, 265);
    EXPECT_EQ(shelf.depth, 3);
    for (uint32_t i = 266; i <= 5809; ++i) insert(i, static_cast<int32_t>(i));
    EXPECT_EQ(shelf.depth, 4);
    EXPECT_TRUE(VHvm_CheckTree(&shelf));
    EXPECT_EQ(at(5809), 5809);
    EXPECT_EQ(at(1000), 1000);
    EXPECT_EQ(VHvm_DepthForItems(127776), 4u);
    EXPECT_EQ(VHvm_DepthForItems(127777), 5u);
}

// The vector model holds the same values in the same order, with item n at index n - 1. The fixed
// seed repeats the same sequence on each run, so a failing step can be reproduced.
TEST_F(KeysTreeTest, RandomInsertsAndRemovesMatchAPlainSequence) {
    std::mt19937 random(7);
    std::vector<int32_t> model;
    int32_t next = 0;
    for (int step = 0; step < 20000; ++step) {
        // About one step in three removes, so the tree grows on balance while still shrinking
        // often enough to exercise both directions.
        const bool remove = !model.empty() && random() % 3 == 0;
        if (remove) {
            uint32_t n = static_cast<uint32_t>(random() % model.size()) + 1;
            VHvm_itemSlot removed;
            VHvm_TreeRemove(&shelf, n, &removed);
            EXPECT_EQ(removed.counter, model[n - 1]);
            model.erase(model.begin() + (n - 1));
        } else {
            // There is one more insert position than there are items: with 4 items p runs from 1
            // to 5, and 5 appends.
            uint32_t p = static_cast<uint32_t>(random() % (model.size() + 1)) + 1;
            insert(p, next);
            model.insert(model.begin() + (p - 1), next++);
        }
        // The whole-tree check is made only now and then to keep 20000 steps quick; the printed
        // step narrows down where a broken tree arose.
        if (step % 997 == 0) {
            ASSERT_TRUE(VHvm_CheckTree(&shelf)) << step;
        }
    }
    ASSERT_TRUE(VHvm_CheckTree(&shelf));
    ASSERT_EQ(shelf.itemCount, model.size());
    for (uint32_t n = 1; n <= model.size(); ++n) ASSERT_EQ(at(n), model[n - 1]);
    // Draining from the end takes the tree down through its depths until neither root nor depth is
    // left.
    while (!model.empty()) {
        VHvm_itemSlot removed;
        VHvm_TreeRemove(&shelf, shelf.itemCount, &removed);
        model.pop_back();
        if (model.size() % 500 == 0) {
            ASSERT_TRUE(VHvm_CheckTree(&shelf));
        }
    }
    EXPECT_EQ(shelf.depth, 0);
    EXPECT_EQ(shelf.root, nullptr);
}

// Thirteen appended items make leaves of 12 and 1, so removing item 13 empties the second leaf.
// That leaf has to go, and lastSlot has to move back to item 12 instead of pointing into it.
TEST_F(KeysTreeTest, RemovingTheLastItemOfALeafMovesTheLastLeaf) {
    for (uint32_t i = 1; i <= 13; ++i) insert(i, static_cast<int32_t>(i));
    VHvm_itemSlot removed;
    VHvm_TreeRemove(&shelf, 13, &removed);
    EXPECT_EQ(leaves(), (std::vector<uint32_t>{12}));
    EXPECT_EQ(shelf.lastSlot->counter, 12);
    EXPECT_TRUE(VHvm_CheckTree(&shelf));
}

// A split or a removal shifts items to other slots or leaves, and each moved key must have its
// leaf and slot index updated, or its item number comes out wrong.
TEST_F(KeysTreeTest, KeysFollowTheirItemsThroughSplitsAndRemovals) {
    for (uint32_t i = 1; i <= 300; ++i) {
        insert(i, static_cast<int32_t>(i));
        setKey(i, "k" + std::to_string(i));
    }
    EXPECT_EQ(numberOf("k150"), 150u);
    for (int i = 0; i < 40; ++i) insert(1, -i);  // splits the first leaves
    // Forty items went in front, so k1 moves from 1 to 41 and k300 from 300 to 340.
    EXPECT_EQ(numberOf("k1"), 41u);
    EXPECT_EQ(numberOf("k300"), 340u);
    VHvm_itemSlot removed;
    VHvm_TreeRemove(&shelf, 41, &removed);
    // Removing an item hands its key back in the removed slot and the caller releases it; after
    // that the name is no longer found.
    VHvm_ReleaseItemKey(&shelf, removed.key);
    EXPECT_EQ(numberOf("k1"), 0u);
    EXPECT_EQ(numberOf("k2"), 41u);
    // Checks the links in the other direction, from slot to key to number. The 40 items inserted
    // in front have no key and are skipped.
    for (uint32_t n = 1; n <= shelf.itemCount; ++n) {
        VHvm_itemSlot* slot = VHvm_TreeLocate(&shelf, n, nullptr, nullptr);
        if (slot->key != nullptr) {
            ASSERT_EQ(VHvm_ItemNumberOfKey(&shelf, slot->key), n);
        }
    }
}

// The first table serves up to 12 items per bucket, 12 * 53 = 636, and the 637th item calls for
// the next size, 311.
TEST_F(KeysTreeTest, KeyTablesStartAt53BucketsAndGrowPast636Items) {
    insert(1, 1);
    setKey(1, "a");
    EXPECT_EQ(shelf.keyTable->bucketCount, 53u);
    for (uint32_t i = 2; i <= 637; ++i) insert(i, 0);
    // Items 2 to 637 get no key, so setKey does not run for them and the growth is asked for here.
    // Key "a" must still be found in the larger table.
    VHvm_EnsureKeyTable(&shelf);
    EXPECT_EQ(shelf.keyTable->bucketCount, 311u);
    EXPECT_EQ(numberOf("a"), 1u);
    EXPECT_EQ(VHvm_NextKeyTableSize(0), 53u);
    EXPECT_EQ(VHvm_NextKeyTableSize(311), 509u);
    // The result is 0 both after the last size and for a number, such as 54, that is not one of
    // the sizes.
    EXPECT_EQ(VHvm_NextKeyTableSize(536870909), 0u);
    EXPECT_EQ(VHvm_NextKeyTableSize(54), 0u);
}

// CLEAR keeps an emptied table of the first size for the keys that come
// next; a forced clear, and a CLEAR of a grown table, free it.
TEST_F(KeysTreeTest, AClearKeepsAnEmptiedFirstTableAndAForcedClearFreesIt) {
    // Expects an empty shelf, since it inserts at positions 1 to n and uses the same key names
    // each time.
    const auto fill = [this](uint32_t n) {
        for (uint32_t i = 1; i <= n; ++i) {
            insert(i, static_cast<int32_t>(i));
            setKey(i, "k" + std::to_string(i));
        }
    };
    fill(3);
    VHvm_ClearShelf(&shelf, 0, 2);
    EXPECT_EQ(shelf.itemCount, 0u);
    ASSERT_NE(shelf.keyTable, nullptr);
    EXPECT_EQ(shelf.keyTable->keyCount, 0u);
    EXPECT_EQ(numberOf("k1"), 0u);
    fill(3);  // the same keys again: no duplicate is left behind
    EXPECT_EQ(numberOf("k3"), 3u);
    VHvm_ClearShelf(&shelf, 1, 2);
    EXPECT_EQ(shelf.keyTable, nullptr);

    // Emptied by CLEAR, then dropped with no items: the table goes.
    fill(1);
    VHvm_ClearShelf(&shelf, 0, 2);
    ASSERT_NE(shelf.keyTable, nullptr);
    VHvm_ClearShelf(&shelf, 1, 1);
    EXPECT_EQ(shelf.keyTable, nullptr);

    fill(637);
    VHvm_EnsureKeyTable(&shelf);
    ASSERT_EQ(shelf.keyTable->bucketCount, 311u);
    VHvm_ClearShelf(&shelf, 0, 2);
    EXPECT_EQ(shelf.keyTable, nullptr);
}

// Upper and lower case make different keys, and the length counts too: a key of the greatest
// length is found, but the same text with one more byte is not.
TEST_F(KeysTreeTest, KeysAreExactBytesAndMayBeEnteredAgainAfterRelease) {
    insert(1, 1);
    insert(2, 2);
    setKey(1, "Key");
    setKey(2, "key");
    EXPECT_EQ(numberOf("Key"), 1u);
    EXPECT_EQ(numberOf("key"), 2u);
    VHvm_itemSlot* slot = VHvm_TreeLocate(&shelf, 1, nullptr, nullptr);
    VHvm_ReleaseItemKey(&shelf, slot->key);
    // The released key must not stay reachable from the item, so the slot is cleared before a new
    // key is set.
    slot->key = nullptr;
    EXPECT_EQ(numberOf("Key"), 0u);
    setKey(1, "Key");
    EXPECT_EQ(numberOf("Key"), 1u);
    std::string longest(VHvm_maximumKeyLength, 'x');
    insert(3, 3);
    setKey(3, longest);
    EXPECT_EQ(numberOf(longest), 3u);
    EXPECT_EQ(numberOf(longest + "x"), 0u);
}

// Programs ------------------------------------------------------------------

constexpr uint32_t T(uint32_t i) { return 0xFFFF0000u + i; }

class KeysProgramTest : public VmTest {
  protected:
    // Runs a PROCESS body over one global COUNTER shelf "c" of one item
    // (operand word C); texts are referred to by T(index).
    RunResult runBody(const std::vector<std::string>& texts, std::vector<uint32_t> body,
                      uint32_t flags = 0) {
        ImageBuilder image = HelloSkeleton({});
        image.text("c");
        Shelf c{"c"};
        c.flags = flags;
        image.shelves[0].push_back(c);
        std::vector<uint32_t> offsets;
        for (const std::string& t : texts) offsets.push_back(image.text(t));
        // A word is replaced only if its index is in range: with two texts T(1) becomes the second
        // offset, while 0xFFFFFFFF stays as it is. The body is passed by value, so the caller's
        // words keep their marks.
        for (uint32_t& w : body)
            if (w >= 0xFFFF0000u && w - 0xFFFF0000u < offsets.size()) w = offsets[w - 0xFFFF0000u];
        std::vector<uint32_t> words = {VHop_SetResumePosition, image.stubs[0], VHop_MarkInitialised,
                                       C, 11};
        words.insert(words.end(), body.begin(), body.end());
        words.push_back(VHop_EndRuleBody);
        // The assembled words take the place of the skeleton's last block.
        image.blocks.back() = words;
        return run(image);
    }
    const uint32_t C = GlobalShelf(1, 0);
    // Gives the first diagnostic with the code, or null. The pointer is good only until the list
    // changes.
    const Diagnostic* find(int32_t code) const {
        for (const Diagnostic& d : diagnostics)
            if (d.code == code) return &d;
        return nullptr;
    }
    // NEW AFTER the default item with a key and a counter value.
    std::vector<uint32_t> newKeyed(uint32_t key, uint32_t value) {
        // The key is pushed before the value. After C come the item selector (1 default, 5 a
        // number on the counter stack, 8 a key on the text stack), then 1 for BEFORE or 2 for
        // AFTER, then 1 if a key was pushed and 0 if not.
        return {
            VHop_PushText, 1, key, VHop_PushConstant, value, VHop_NewBuiltinItem, 2, C, 1, 2, 1};
    }
};

struct Select {
    const char* name;
    std::vector<uint32_t> body;  // leaves the value on the counter stack
    int32_t expected;
};

TEST_F(KeysProgramTest, ItemsAreSelectedByNumberKeyAndDefault) {
    // Items: 1 (initial), a=10, b=20, c=30.
    std::vector<uint32_t> fill;
    // Each new item goes after the default item and becomes the default itself, so a, b and c end
    // up as items 2, 3 and 4.
    for (uint32_t k = 0; k < 3; ++k) {
        auto w = newKeyed(T(k), 10 * (k + 1));
        fill.insert(fill.end(), w.begin(), w.end());
    }
    // Each case starts from initial, a, b, c. NEW BEFORE item 2 gives initial, new, a, b, c, so b
    // is 4; NEW AFTER item 2 gives initial, a, d, b, c, so d is 3; REMOVE of item 2 gives initial,
    // b, c, so c is 3. Setting the key an item already has must not count as a duplicate.
    const Select cases[] = {
        {"number of the item keyed b", {VHop_PushText, 1, T(1), VHop_PushItemNumber, C, 8}, 3},
        {"number of the default item", {VHop_PushItemNumber, C, 1}, 4},
        {"number of item 2 by a counter", {VHop_PushConstant, 2, VHop_PushItemNumber, C, 5}, 2},
        {"NEW BEFORE item 2 moves b to 4",
         {VHop_PushConstant, 2, VHop_PushConstant, 5, VHop_NewBuiltinItem, 2, C, 5, 1, 0,
          VHop_PushText, 1, T(1), VHop_PushItemNumber, C, 8},
         4},
        {"NEW AFTER item 2 with a key",
         {VHop_PushText, 1, T(3), VHop_PushConstant, 2, VHop_PushConstant, 7, VHop_NewBuiltinItem,
          2, C, 5, 2, 1, VHop_PushText, 1, T(3), VHop_PushItemNumber, C, 8},
         3},
        {"REMOVE item 2 moves c to 3",
         {VHop_PushConstant, 2, VHop_RemoveItem, C, 5, VHop_PushText, 1, T(2), VHop_PushItemNumber,
          C, 8},
         3},
        {"SET KEY of item 1 then select it",
         {VHop_PushText, 1, T(3), VHop_PushConstant, 1, VHop_SetKey, C, 5, VHop_PushText, 1, T(3),
          VHop_PushItemNumber, C, 8},
         1},
        {"SET KEY to its own key again",
         {VHop_PushText, 1, T(0), VHop_PushConstant, 2, VHop_SetKey, C, 5, VHop_PushText, 1, T(0),
          VHop_PushItemNumber, C, 8},
         2},
    };
    for (const Select& c : cases) {
        diagnostics.clear();
        std::vector<uint32_t> body = fill;
        body.insert(body.end(), c.body.begin(), c.body.end());
        // With these two closing words the run is expected to halt, with the counter the case left
        // as its halt code.
        body.push_back(102);
        body.push_back(1);
        RunResult r = runBody({"a", "b", "c", "d"}, body);
        ASSERT_EQ(r.status, VHvm_runHalted) << c.name;
        EXPECT_EQ(static_cast<int32_t>(r.haltCode), c.expected) << c.name;
    }
}

constexpr uint32_t Default = 0x40000;  // the image flag of a default shelf

// The flags go to the shelf in the image. The text must match in full, while detail need only
// occur somewhere in the first detail line.
struct ShelfError {
    const char* name;
    std::vector<uint32_t> body;
    uint32_t flags;
    int32_t code;
    const char* text;
    const char* detail;
};

// Each body runs on a shelf of one item. In the last case the first REMOVE empties the shelf, so
// the default item of the second is number 0 of size 0.
TEST_F(KeysProgramTest, ShelfErrorsCarryTheirTexts) {
    const ShelfError cases[] = {
        {"unknown key",
         {VHop_PushText, 2, T(0), VHop_PushItemNumber, C, 8},
         0,
         6052,
         "Attempting to access shelf item with unknown key.",
         "For COUNTER shelf c; For key 'zz'."},
        {"item 0 by a counter",
         {VHop_PushConstant, 0, VHop_PushItemNumber, C, 5},
         0,
         6077,
         "Attempting to use out-of-range shelf item selector.",
         "For COUNTER 'c', size is 1 and item selector is 0."},
        {"item above the count",
         {VHop_PushConstant, 2, VHop_PushItemNumber, C, 5},
         0,
         6077,
         "Attempting to use out-of-range shelf item selector.",
         "For COUNTER 'c', size is 1 and item selector is 2."},
        {"duplicate key",
         {VHop_PushText, 1, T(1), VHop_PushConstant, 1, VHop_NewBuiltinItem, 2, C, 1, 2, 1,
          VHop_PushText, 1, T(1), VHop_PushConstant, 1, VHop_NewBuiltinItem, 2, C, 1, 2, 1},
         0,
         6021,
         "Attempting to define shelf item with a key already associated with the shelf.",
         "For COUNTER shelf c; For key 'k'."},
        {"REMOVE of a fixed-size shelf",
         {VHop_PushConstant, 1, VHop_RemoveItem, C, 5},
         0x10000,
         6035,
         "Attempting to modify a fixed size shelf.",
         "The action is REMOVE. For COUNTER 'c'."},
        {"SET KEY of a default shelf",
         {VHop_PushText, 1, T(1), VHop_SetKey, C, 1},
         Default,
         6017,
         "A disallowed operation on a default shelf was attempted.",
         "The 'SET KEY' action cannot be applied to COUNTER 'c'."},
        {"REMOVE KEY of a default shelf",
         {VHop_RemoveKey, C, 1},
         Default,
         6017,
         "A disallowed operation on a default shelf was attempted.",
         "The 'REMOVE KEY' action cannot be applied to COUNTER 'c'."},
        {"REMOVE of the only item then of the default",
         {VHop_RemoveItem, C, 1, VHop_RemoveItem, C, 1},
         0,
         6077,
         "Attempting to use out-of-range shelf item selector.",
         "For COUNTER 'c', size is 0 and item selector is 0."},
    };
    for (const ShelfError& c : cases) {
        // Several cases expect the same code, 6077 for instance, so an entry left from an earlier
        // case could be found in place of the new one.
        diagnostics.clear();
        RunResult r = runBody({"zz", "k"}, c.body, c.flags);
        EXPECT_EQ(r.status, VHvm_runErrors) << c.name;
        const Diagnostic* d = find(c.code);
        ASSERT_NE(d, nullptr) << c.name;
        EXPECT_EQ(d->text, c.text) << c.name;
        EXPECT_NE(d->detail1.find(c.detail), std::string::npos) << c.name << ": " << d->detail1;
    }
}

// The keyed item is number 2, after the initial one. Removing its key a second time must pass
// without stopping the run, so that the lookup by key at the end is what reports 6052.
TEST_F(KeysProgramTest, RemoveKeyLeavesTheItemWithoutAKey) {
    std::vector<uint32_t> body = newKeyed(T(0), 5);
    const std::vector<uint32_t> rest = {VHop_PushConstant,
                                        2,
                                        VHop_RemoveKey,
                                        C,
                                        5,
                                        VHop_PushConstant,
                                        2,
                                        VHop_RemoveKey,
                                        C,
                                        5,
                                        VHop_PushText,
                                        1,
                                        T(0),
                                        VHop_PushItemNumber,
                                        C,
                                        8};
    body.insert(body.end(), rest.begin(), rest.end());
    RunResult r = runBody({"a"}, body);
    EXPECT_EQ(r.status, VHvm_runErrors);
    EXPECT_TRUE(reported(6052));
}

}  // namespace
