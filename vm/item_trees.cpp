// Counted multi-way trees of shelf items.
//
// A leaf holds up to 12 slots, an inner node up to 22 children; each node
// records its parent, its index in the parent and the number of items below
// it. The root's parent is null, so that a shelf record may be copied whole
// (saved and restored by variable frames) without rewriting its tree.
// Appending fills the last leaf and, when it is full, starts a new leaf with
// the one item; an insert into a full leaf splits its 13 items 7 and 6. Nodes
// are never merged on removal: an emptied leaf is unlinked and freed.
#include "vm/item_trees.h"

#include <cstring>
#include <new>

#include "vm/key_tables.h"
#include "vm/shelves.h"

// Keeps the items of a shelf in order in a tree whose nodes count the items below them, so that an
// item number leads straight down to its slot and a slot leads back up to its number. Inserting
// and removing locate a leaf, shift or split its slots, then correct the counts on the way to the
// root and refresh the shelf's shortcut to its last slot. Slots move between places and leaves, so
// each key record is told its new leaf and index whenever its slot moves. Freed nodes go to a list
// shared by all shelves, from which new nodes are taken first.
struct VHvm_itemNode {
    // In a node on the free list this is the link to the next free node.
    VHvm_itemNode* parent;
    uint8_t index;  // position among the parent's children
    uint8_t count;  // children of an inner node, slots in use of a leaf
    uint8_t leaf;
    uint32_t items;  // items in the subtree
    // The leaf field decides which member is in use; newNode sets it before either is filled.
    union {
        VHvm_itemNode* children[VHvm_innerChildren];
        VHvm_itemSlot slots[VHvm_leafSlots];
    };
};

namespace {

// Nodes come from a free list of fixed-size records.
VHvm_itemNode* freeNodes = nullptr;

VHvm_itemNode* newNode(bool leaf) {
    VHvm_itemNode* node = freeNodes;
    if (node != nullptr)
        freeNodes = node->parent;
    else
        node = static_cast<VHvm_itemNode*>(::operator new(sizeof(VHvm_itemNode)));
    // A recycled node still holds its old slots or children. Clearing it gives a null parent, zero
    // counts and slots without keys, which the insert code relies on.
    std::memset(static_cast<void*>(node), 0, sizeof *node);
    node->leaf = leaf ? 1 : 0;
    return node;
}

// Overwrites the parent link, so a caller that still has to go up from the node must read its
// parent first.
void freeNode(VHvm_itemNode* node) {
    node->parent = freeNodes;
    freeNodes = node;
}

// Keeps the keys of slots [from, to) of a leaf pointing at their slots.
void repointKeys(VHvm_itemNode* leaf, uint32_t from, uint32_t to) {
    for (uint32_t i = from; i < to; ++i)
        if (leaf->slots[i].key != nullptr) {
            leaf->slots[i].key->leaf = leaf;
            leaf->slots[i].key->slotIndex = i;
        }
}

// Sets both directions of the link together, but leaves the parent's count and items to the
// caller.
void setChild(VHvm_itemNode* parent, uint32_t index, VHvm_itemNode* child) {
    parent->children[index] = child;
    child->parent = parent;
    child->index = static_cast<uint8_t>(index);
}

uint32_t sumChildren(const VHvm_itemNode* node) {
    uint32_t n = 0;
    for (uint32_t i = 0; i < node->count; ++i) n += node->children[i]->items;
    return n;
}

VHvm_itemNode* rightmostLeaf(VHvm_itemNode* node) {
    while (node != nullptr && !node->leaf)
        node = node->count == 0 ? nullptr : node->children[node->count - 1];
    return node;
}

// Must run after the tree and its counts are final, because it walks down from the root. A leaf
// reached here needs at least one slot in use, since the last slot is taken at count - 1; a null
// root gives null for both fields.
void setLast(VHvm_shelf* shelf) {
    shelf->lastLeaf = rightmostLeaf(shelf->root);
    shelf->lastSlot =
        shelf->lastLeaf == nullptr ? nullptr : &shelf->lastLeaf->slots[shelf->lastLeaf->count - 1];
}

// Starts with the node itself and does nothing for null. A delta of -1 becomes the largest
// unsigned value, and adding that wraps around to subtract one.
void addToAncestors(VHvm_itemNode* node, int32_t delta) {
    for (; node != nullptr; node = node->parent) node->items += static_cast<uint32_t>(delta);
}

// Puts child as the child after position `after` of parent (which must count
// the new item once it is placed). A full parent splits: an append keeps the
// 22 and starts a new node with the one child; any other place splits the 23
// children 12 and 11. Returns after the counts of every ancestor are right.
void insertChild(VHvm_shelf* shelf, VHvm_itemNode* parent, uint32_t after, VHvm_itemNode* child,
                 bool append) {
    if (parent == nullptr) {
        // The root split: a new root over the old root and the new node.
        VHVM_REQUIRE(VHvm_moduleShelves, (shelf->depth & 0x0F) < VHvm_maximumDepth);
        VHvm_itemNode* root = newNode(false);
        setChild(root, 0, shelf->root);
        setChild(root, 1, child);
        root->count = 2;
        // No ancestor is left to be corrected, so the total is summed from the two halves, which
        // must already have their own counts.
        root->items = root->children[0]->items + child->items;
        shelf->root = root;
        shelf->depth = static_cast<uint8_t>(shelf->depth + 1);
        return;
    }
    if (parent->count < VHvm_innerChildren) {
        // Runs from the end downwards so that no child is overwritten before it has moved;
        // setChild also renews the index of each one.
        for (uint32_t i = parent->count; i > after + 1; --i)
            setChild(parent, i, parent->children[i - 1]);
        setChild(parent, after + 1, child);
        ++parent->count;
        // Only one item is new, however many child holds. When a leaf of 12 splits into 7 and 6,
        // the parent had counted 12 and needs 13, so it gains 1 and not 6.
        addToAncestors(parent, 1);
        return;
    }
    // Collects the children with the new one in its place before any is rewritten, because the
    // loops below overwrite the parent's own array.
    VHvm_itemNode* sequence[VHvm_innerChildren + 1];
    uint32_t n = 0;
    for (uint32_t i = 0; i < parent->count; ++i) {
        sequence[n++] = parent->children[i];
        if (i == after) sequence[n++] = child;
    }
    const uint32_t keep =
        append ? VHvm_innerChildren : (VHvm_innerChildren + 1) - (VHvm_innerChildren + 1) / 2;
    VHvm_itemNode* right = newNode(false);
    // Children that stay are set again too, since those behind the new child have a new index.
    for (uint32_t i = 0; i < keep; ++i) setChild(parent, i, sequence[i]);
    parent->count = static_cast<uint8_t>(keep);
    for (uint32_t i = keep; i < n; ++i) setChild(right, i - keep, sequence[i]);
    right->count = static_cast<uint8_t>(n - keep);
    parent->items = sumChildren(parent);
    right->items = sumChildren(right);
    VHvm_itemNode* grand = parent->parent;
    // The ancestors have not counted the new item yet; the call does that at whichever level it
    // ends. The split counts as an append further up only while the split node is the last child
    // of its own parent, or is the root.
    insertChild(shelf, grand, parent->index, right,
                append && (grand == nullptr || parent->index + 1u == grand->count));
}

}  // namespace

// Nothing to set up: the free list starts as null and VHvm_TermItemTrees leaves it null again.
void VHvm_InitItemTrees() {}

// Gives back only the nodes on the free list, so the shelves' trees must have gone through
// VHvm_TreeFree before this for their nodes to be included.
void VHvm_TermItemTrees() {
    while (freeNodes != nullptr) {
        VHvm_itemNode* next = freeNodes->parent;
        ::operator delete(freeNodes);
        freeNodes = next;
    }
}

// The least depth that can hold n items, with every node full: 12 items need 1, 13 to 264 need 2,
// and 265 need 3. A real tree may be deeper, as splits leave nodes partly filled.
uint32_t VHvm_DepthForItems(uint32_t n) {
    if (n == 0) return 0;
    // 64 bits wide because the capacity can pass the 32-bit range before it reaches a large n.
    uint64_t capacity = VHvm_leafSlots;
    uint32_t depth = 1;
    while (capacity < n) {
        capacity *= VHvm_innerChildren;
        ++depth;
    }
    return depth;
}

// Finds the slot of a 1-based item number and, where asked, its leaf and index. Zero or a number
// past the end gives null, which also covers an empty shelf.
VHvm_itemSlot* VHvm_TreeLocate(const VHvm_shelf* shelf, uint32_t number, VHvm_itemNode** leaf,
                               uint32_t* index) {
    if (number == 0 || number > shelf->itemCount) return nullptr;
    VHvm_itemNode* node;
    uint32_t i;
    // The last item is reached without a descent, so this branch depends on lastLeaf being
    // current.
    if (number == shelf->itemCount) {
        node = shelf->lastLeaf;
        i = node->count - 1u;
    } else {
        node = shelf->root;
        uint32_t n = number;
        // At each level the items of the children passed over are subtracted. With children of 7
        // and 6 items, number 10 passes the first, leaves n = 3 and ends at slot 2 of the second.
        // The inner loop has no bound of its own: it stops in time only because the children's
        // counts add up to the node's.
        while (!node->leaf) {
            uint32_t c = 0;
            while (n > node->children[c]->items) n -= node->children[c++]->items;
            node = node->children[c];
        }
        i = n - 1;
    }
    if (leaf != nullptr) *leaf = node;
    if (index != nullptr) *index = i;
    return &node->slots[i];
}

// Makes room for one item before the one now at position, or at the end for itemCount + 1, and
// returns its slot zeroed for the caller to fill. Slot pointers obtained earlier may no longer
// name the same item afterwards.
VHvm_itemSlot* VHvm_TreeInsert(VHvm_shelf* shelf, uint32_t position) {
    VHVM_REQUIRE(VHvm_moduleShelves, position >= 1 && position <= shelf->itemCount + 1);
    VHVM_REQUIRE(VHvm_moduleShelves, shelf->itemCount < VHvm_maximumItems);
    if (shelf->itemCount == 0) {
        VHvm_itemNode* leaf = newNode(true);
        leaf->count = 1;
        leaf->items = 1;
        shelf->root = leaf;
        // Only the low four bits of depth hold the tree's depth; the high four are kept as they
        // are.
        shelf->depth = static_cast<uint8_t>((shelf->depth & 0xF0) | 1);
        shelf->itemCount = 1;
        setLast(shelf);
        return shelf->lastSlot;
    }
    const bool append = position == shelf->itemCount + 1;
    VHvm_itemNode* leaf = nullptr;
    uint32_t at = 0;
    if (append) {
        leaf = shelf->lastLeaf;
        at = leaf->count;
    } else {
        VHvm_TreeLocate(shelf, position, &leaf, &at);
    }
    VHvm_itemNode* target = leaf;
    uint32_t targetIndex = at;
    if (leaf->count < VHvm_leafSlots) {
        // Moves nothing on an append, where at equals the count.
        std::memmove(static_cast<void*>(&leaf->slots[at + 1]), &leaf->slots[at],
                     sizeof(VHvm_itemSlot) * (leaf->count - at));
        ++leaf->count;
        // The place still holds the bytes of the slot that moved up. Without clearing, two slots
        // would name the same key.
        std::memset(static_cast<void*>(&leaf->slots[at]), 0, sizeof(VHvm_itemSlot));
        repointKeys(leaf, at + 1, leaf->count);
        addToAncestors(leaf, 1);
    } else {
        VHvm_itemNode* right = newNode(true);
        if (append) {
            right->count = 1;
            targetIndex = 0;
            target = right;
        } else {
            // Builds the 13 slots in order first, with the new one empty, so that the two leaves
            // can be filled by plain copies.
            VHvm_itemSlot sequence[VHvm_leafSlots + 1];
            std::memcpy(static_cast<void*>(sequence), leaf->slots, sizeof(VHvm_itemSlot) * at);
            std::memset(static_cast<void*>(&sequence[at]), 0, sizeof(VHvm_itemSlot));
            std::memcpy(static_cast<void*>(&sequence[at + 1]), &leaf->slots[at],
                        sizeof(VHvm_itemSlot) * (VHvm_leafSlots - at));
            const uint32_t keep = (VHvm_leafSlots + 1) - (VHvm_leafSlots + 1) / 2;
            std::memcpy(static_cast<void*>(leaf->slots), sequence, sizeof(VHvm_itemSlot) * keep);
            std::memcpy(static_cast<void*>(right->slots), &sequence[keep],
                        sizeof(VHvm_itemSlot) * (VHvm_leafSlots + 1 - keep));
            leaf->count = static_cast<uint8_t>(keep);
            right->count = static_cast<uint8_t>(VHvm_leafSlots + 1 - keep);
            repointKeys(leaf, 0, leaf->count);
            repointKeys(right, 0, right->count);
            // The caller must get the new slot wherever the split put it. With 7 kept, at = 3
            // stays in the left leaf, while at = 9 becomes index 2 of the right one.
            if (at < keep) {
                target = leaf;
                targetIndex = at;
            } else {
                target = right;
                targetIndex = at - keep;
            }
        }
        // Both totals must be set before insertChild, which sums them when it builds a new root or
        // splits the parent.
        leaf->items = leaf->count;
        right->items = right->count;
        insertChild(shelf, leaf->parent, leaf->index, right, append);
    }
    ++shelf->itemCount;
    setLast(shelf);
    return &target->slots[targetIndex];
}

// Takes the item out of the tree and hands its slot to the caller in removed; nothing the slot
// holds is released here. The number must exist. Depth is not reduced while items remain, so a
// root may be left with a single child.
void VHvm_TreeRemove(VHvm_shelf* shelf, uint32_t number, VHvm_itemSlot* removed) {
    VHvm_itemNode* leaf = nullptr;
    uint32_t at = 0;
    VHvm_itemSlot* slot = VHvm_TreeLocate(shelf, number, &leaf, &at);
    VHVM_REQUIRE(VHvm_moduleShelves, slot != nullptr);
    *removed = *slot;
    if (shelf->itemCount == 1) {
        // The last item: the whole path down to it goes.
        VHvm_itemNode* node = shelf->root;
        // Emptied nodes are unlinked at once, so with one item left each inner node has exactly
        // one child and following the first child finds them all.
        while (node != nullptr) {
            VHvm_itemNode* child = node->leaf ? nullptr : node->children[0];
            freeNode(node);
            node = child;
        }
        shelf->root = nullptr;
        shelf->depth = static_cast<uint8_t>(shelf->depth & 0xF0);
        shelf->itemCount = 0;
        shelf->lastLeaf = nullptr;
        shelf->lastSlot = nullptr;
        return;
    }
    std::memmove(static_cast<void*>(&leaf->slots[at]), &leaf->slots[at + 1],
                 sizeof(VHvm_itemSlot) * (leaf->count - at - 1u));
    --leaf->count;
    --leaf->items;
    repointKeys(leaf, at, leaf->count);
    VHvm_itemNode* node = leaf;
    VHvm_itemNode* parent = node->parent;
    // An emptied node leaves its parent, walking up while parents empty too.
    while (node->items == 0 && parent != nullptr) {
        // Closes the gap and renews the index of each later sibling, which ItemNumberInLeaf and
        // later splits depend on.
        for (uint32_t i = node->index; i + 1u < parent->count; ++i)
            setChild(parent, i, parent->children[i + 1]);
        --parent->count;
        freeNode(node);
        --parent->items;
        node = parent;
        parent = node->parent;
    }
    // The loop has already corrected each parent it unlinked a node from, so parent is now the
    // first ancestor that still counts the removed item.
    addToAncestors(parent, -1);
    --shelf->itemCount;
    setLast(shelf);
}

namespace {

// Works from the last item to the first. The item count drops after each release, so during the
// call it equals the number of the item being released. The shelf's last leaf and slot are not
// updated meanwhile, so release should use the slot it is given.
void freeSubtree(VHvm_shelf* shelf, VHvm_itemNode* node,
                 void (*release)(VHvm_shelf*, VHvm_itemSlot*, void*), void* argument) {
    if (node->leaf) {
        for (uint32_t i = node->count; i-- > 0;) {
            if (release != nullptr) release(shelf, &node->slots[i], argument);
            --shelf->itemCount;
        }
    } else {
        for (uint32_t i = node->count; i-- > 0;)
            freeSubtree(shelf, node->children[i], release, argument);
    }
    freeNode(node);
}

// Visits the items in ascending order and passes a 0 from function up through every level to stop.
// The loops hold on to nodes, so function must not add or remove items.
int32_t walk(VHvm_itemNode* node, int32_t (*function)(VHvm_itemSlot*, void*), void* argument) {
    if (node->leaf) {
        for (uint32_t i = 0; i < node->count; ++i)
            if (function(&node->slots[i], argument) == 0) return 0;
        return 1;
    }
    for (uint32_t i = 0; i < node->count; ++i)
        if (walk(node->children[i], function, argument) == 0) return 0;
    return 1;
}

// Rebuilds parent links, indexes and totals from the children arrays and counts alone, which must
// therefore be right.
uint32_t recount(VHvm_itemNode* node) {
    if (node->leaf) return node->items = node->count;
    uint32_t n = 0;
    for (uint32_t i = 0; i < node->count; ++i) {
        node->children[i]->parent = node;
        node->children[i]->index = static_cast<uint8_t>(i);
        n += recount(node->children[i]);
    }
    return node->items = n;
}

// Requires every leaf to lie exactly at the given depth, and each node's parent, index, fill and
// total to agree with its surroundings.
bool check(const VHvm_itemNode* node, const VHvm_itemNode* parent, uint32_t level, uint32_t depth) {
    if (node->parent != parent) return false;
    if (node->leaf)
        return level == depth && node->count >= 1 && node->count <= VHvm_leafSlots &&
               node->items == node->count;
    if (level >= depth || node->count < 1 || node->count > VHvm_innerChildren) return false;
    for (uint32_t i = 0; i < node->count; ++i)
        if (node->children[i]->index != i || !check(node->children[i], node, level + 1, depth))
            return false;
    return node->items == sumChildren(node);
}

// Keeps counting leaves past capacity without storing them, so a result above capacity tells the
// caller that the list was cut short.
void leafCounts(const VHvm_itemNode* node, uint32_t* counts, uint32_t capacity, uint32_t& n) {
    if (node->leaf) {
        if (n < capacity) counts[n] = node->count;
        ++n;
        return;
    }
    for (uint32_t i = 0; i < node->count; ++i) leafCounts(node->children[i], counts, capacity, n);
}

}  // namespace

void VHvm_TreeFree(VHvm_shelf* shelf, void (*release)(VHvm_shelf*, VHvm_itemSlot*, void*),
                   void* argument) {
    if (shelf->root == nullptr) return;
    VHvm_itemNode* root = shelf->root;
    freeSubtree(shelf, root, release, argument);
    shelf->root = nullptr;
    shelf->itemCount = 0;
    shelf->depth = static_cast<uint8_t>(shelf->depth & 0xF0);
    shelf->lastLeaf = nullptr;
    shelf->lastSlot = nullptr;
}

// Returns 1 when every item was visited, which includes an empty shelf, and 0 when function
// stopped the walk.
int32_t VHvm_ForEachItem(const VHvm_shelf* shelf, int32_t (*function)(VHvm_itemSlot*, void*),
                         void* argument) {
    if (shelf->root == nullptr) return 1;
    return walk(shelf->root, function, argument);
}

// The reverse of VHvm_TreeLocate: on the way up it adds the items of all earlier siblings. Index 2
// in a leaf that follows one of 7 items gives 3 + 7 = 10.
uint32_t VHvm_ItemNumberInLeaf(const VHvm_itemNode* leaf, uint32_t index) {
    uint32_t number = index + 1;
    for (const VHvm_itemNode* node = leaf; node->parent != nullptr; node = node->parent)
        for (uint32_t i = 0; i < node->index; ++i) number += node->parent->children[i]->items;
    return number;
}

// Restores what can be derived from the nodes, including the item count and the last slot. Depth
// and the places recorded in the keys are left alone.
void VHvm_RecountTree(VHvm_shelf* shelf) {
    if (shelf->root == nullptr) return;
    shelf->root->parent = nullptr;
    shelf->itemCount = recount(shelf->root);
    setLast(shelf);
}

int32_t VHvm_CheckTree(const VHvm_shelf* shelf) {
    if (shelf->root == nullptr)
        return shelf->itemCount == 0 && (shelf->depth & 0x0F) == 0 && shelf->lastLeaf == nullptr &&
               shelf->lastSlot == nullptr;
    if (!check(shelf->root, nullptr, 1, shelf->depth & 0x0F)) return 0;
    if (shelf->root->items != shelf->itemCount) return 0;
    // Locating the last item goes through lastLeaf itself, so this only shows that lastSlot agrees
    // with lastLeaf; the second comparison ties lastLeaf to the tree. The places recorded in the
    // keys are not checked.
    return shelf->lastSlot == VHvm_TreeLocate(shelf, shelf->itemCount, nullptr, nullptr) &&
           shelf->lastLeaf == rightmostLeaf(shelf->root);
}

uint32_t VHvm_LeafCounts(const VHvm_shelf* shelf, uint32_t* counts, uint32_t capacity) {
    uint32_t n = 0;
    if (shelf->root != nullptr) leafCounts(shelf->root, counts, capacity, n);
    return n;
}

// Does not check index against the leaf's count.
VHvm_itemSlot* VHvm_LeafSlot(VHvm_itemNode* leaf, uint32_t index) { return &leaf->slots[index]; }
