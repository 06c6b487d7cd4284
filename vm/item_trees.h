// Item trees: the items of a shelf, kept in a counted multi-way tree. Leaves
// hold up to 12 item slots, inner nodes up to 22 children; every node knows
// how many items its subtree holds, so item N is found in O(depth) and the
// last (default) item directly through the shelf's last leaf and last slot.
#pragma once

#include <cstdint>

struct VHvm_shelf;
struct VHvm_itemSlot;
struct VHvm_itemKey;

inline constexpr uint32_t VHvm_leafSlots = 12;
inline constexpr uint32_t VHvm_innerChildren = 22;
inline constexpr uint32_t VHvm_maximumDepth = 7;
inline constexpr uint32_t VHvm_maximumItems = 1360558848u;

struct VHvm_itemNode;

// Sets up and frees the node pool.
void VHvm_InitItemTrees();
void VHvm_TermItemTrees();

// The smallest tree depth that holds n items (0 for n = 0).
uint32_t VHvm_DepthForItems(uint32_t n);

// The slot of item number (1 to count), filling the leaf and 0-based index
// when asked; null outside the shelf.
VHvm_itemSlot* VHvm_TreeLocate(const VHvm_shelf* shelf, uint32_t number, VHvm_itemNode** leaf,
                               uint32_t* index);
// Makes room for a new item at position (1 to count + 1) and returns its
// zeroed slot; keys of moved slots follow their items.
VHvm_itemSlot* VHvm_TreeInsert(VHvm_shelf* shelf, uint32_t position);
// Takes item number out of the tree; its value and key are copied to *removed
// for the caller to release.
void VHvm_TreeRemove(VHvm_shelf* shelf, uint32_t number, VHvm_itemSlot* removed);
// Frees every node after calling release(slot) on each item, last first.
void VHvm_TreeFree(VHvm_shelf* shelf, void (*release)(VHvm_shelf*, VHvm_itemSlot*, void*),
                   void* argument);
// Calls function(slot, argument) on each item in order; 0 as soon as a call
// returns 0, else 1.
int32_t VHvm_ForEachItem(const VHvm_shelf* shelf, int32_t (*function)(VHvm_itemSlot*, void*),
                         void* argument);
// The 1-based item number of the slot at index in a leaf.
uint32_t VHvm_ItemNumberInLeaf(const VHvm_itemNode* leaf, uint32_t index);
// Recounts the tree of a shelf (the repair after an interrupted change).
void VHvm_RecountTree(VHvm_shelf* shelf);
// Checks the invariants of a shelf's tree (counts, parents, last item);
// 1 when they hold. Used by tests.
int32_t VHvm_CheckTree(const VHvm_shelf* shelf);
// Shape queries for tests: item counts of the leaves left to right.
uint32_t VHvm_LeafCounts(const VHvm_shelf* shelf, uint32_t* counts, uint32_t capacity);
// The slot at index in a leaf.
VHvm_itemSlot* VHvm_LeafSlot(VHvm_itemNode* leaf, uint32_t index);
