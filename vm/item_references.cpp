// The item-reference stack (see item_references.h).
#include "vm/item_references.h"

#include <cstdlib>
#include <cstring>

#include "system/arena.h"
#include "system/errors.h"
#include "vm/key_tables.h"
#include "vm/run_errors.h"
#include "vm/shelves.h"
#include "vm/stacks.h"

namespace {

constexpr int32_t kModule = VHvm_moduleShelfOps;
constexpr uint32_t kGrowth = 100;
constexpr uint32_t kStepKinds = 16;
constexpr int kBanks = 3;

// One stack per register bank: the sides of a run that take turns (input,
// markup, markup error) each keep the references they pushed.
struct ReferenceStack {
    VHvm_itemRefEntry* entries;
    uint32_t top;  // number of entries
    uint32_t capacity;
};

ReferenceStack stacks[kBanks];
ReferenceStack* current = &stacks[1];
VHvm_itemRefStep steps[kStepKinds];

void grow(ReferenceStack& s) {
    uint32_t wanted = s.capacity + kGrowth;
    auto* grown = static_cast<VHvm_itemRefEntry*>(
        std::realloc(s.entries, sizeof(VHvm_itemRefEntry) * wanted));
    if (wanted < s.capacity) VHvm_RaiseStackLimit();
    if (grown == nullptr) VHmpa_InsufficientMemory();
    s.entries = grown;
    s.capacity = wanted;
}

uint32_t keptKeyCount = 0;

// Gives back what an entry holds: the REPEAT OVER use of its shelf and its key.
void release(VHvm_itemRefEntry& e) {
    if ((e.flags & VHvm_refRepeatUse) && e.shelf != nullptr && e.shelf->repeatOverUses > 0)
        --e.shelf->repeatOverUses;
    e.flags &= ~VHvm_refRepeatUse;
    VHvm_DropReferenceKey(e);
}

bool isShelfItem(const VHvm_itemRefEntry& e) {
    return e.kind >= VHvm_shelfCounter && e.kind <= VHvm_shelfOpaque;
}

}  // namespace

void VHvm_InitItemReferences() {
    for (auto& s : stacks) s = ReferenceStack{nullptr, 0, 0};
    current = &stacks[1];
    for (auto& s : steps) s = nullptr;
}

uint32_t VHvm_CurrentItemNumber(VHvm_itemRefEntry* e, int32_t mustExist) {
    // A whole shelf (its default item) follows the shelf: the last item as
    // items are added and removed, none while it is empty; REPEAT OVER steps
    // an entry over its items one by one.
    if ((e->flags & VHvm_refDefaultItem) && !(e->flags & VHvm_refIterating))
        return e->shelf->itemCount;
    if (!(e->flags & VHvm_refKeyed) || e->key == nullptr) return e->number;
    VHvm_itemKey* found = VHvm_FindKey(e->shelf, e->key->text(), e->key->length);
    if (found == nullptr && !mustExist) return e->number;
    if (found == nullptr) VHvm_RaiseUnknownKey(e->shelf, e->key->text(), e->key->length);
    e->number = VHvm_ItemNumberOfKey(e->shelf, found);
    return e->number;
}

VHvm_keptKey* VHvm_KeepKey(const char* text, uint32_t length) {
    auto* key = static_cast<VHvm_keptKey*>(std::malloc(sizeof(VHvm_keptKey) + length));
    if (key == nullptr) VHvm_InternalError(kModule, __LINE__);
    key->uses = 0;
    key->length = length;
    if (length != 0) std::memcpy(key + 1, text, length);
    ++keptKeyCount;
    return key;
}

void VHvm_HoldReferenceKey(const VHvm_itemRefEntry& entry) {
    if (entry.key != nullptr) ++entry.key->uses;
}

void VHvm_DropReferenceKey(VHvm_itemRefEntry& entry) {
    VHvm_keptKey* key = entry.key;
    if (key == nullptr) return;
    entry.key = nullptr;
    if (--key->uses != 0) return;
    std::free(key);
    --keptKeyCount;
}

uint32_t VHvm_KeptKeyCount() { return keptKeyCount; }

void VHvm_TermItemReferences() {
    // Entries left by an unwind give back only their keys: the shelves they
    // name (local ones already gone) are being freed with the run.
    for (auto& s : stacks) {
        for (uint32_t i = 0; i < s.top; ++i) VHvm_DropReferenceKey(s.entries[i]);
        std::free(s.entries);
        s = ReferenceStack{nullptr, 0, 0};
    }
    current = &stacks[1];
}

void VHvm_SelectItemReferenceBank(int bank) {
    VHVM_REQUIRE(kModule, bank >= 0 && bank < kBanks);
    current = &stacks[bank];
}

void VHvm_PushItemReference(const VHvm_itemRefEntry& entry) {
    ReferenceStack& s = *current;
    if (s.top == s.capacity) grow(s);
    s.entries[s.top++] = entry;
    VHvm_HoldReferenceKey(entry);
    ++VHvm_depths->counts[VHvm_depthNameBound];
}

VHvm_itemRefEntry* VHvm_ItemReferenceAt(uint32_t depth) {
    ReferenceStack& s = *current;
    VHVM_REQUIRE(kModule, depth < s.top);
    return &s.entries[s.top - 1 - depth];
}

void VHvm_PopItemReferences(uint32_t count) {
    ReferenceStack& s = *current;
    VHVM_REQUIRE(kModule, count <= s.top);
    for (uint32_t i = 0; i < count; ++i) {
        release(s.entries[--s.top]);
        --VHvm_depths->counts[VHvm_depthNameBound];
    }
}

void VHvm_DropItemReferencesBelow(uint32_t keep, uint32_t drop) {
    ReferenceStack& s = *current;
    VHVM_REQUIRE(kModule, keep <= s.top && drop <= s.top - keep);
    VHvm_itemRefEntry* first = &s.entries[s.top - keep - drop];
    for (uint32_t i = 0; i < drop; ++i) release(first[i]);
    std::memmove(first, first + drop, sizeof(VHvm_itemRefEntry) * keep);
    s.top -= drop;
    VHvm_depths->counts[VHvm_depthNameBound] -= drop;
}

uint32_t VHvm_ItemReferenceCount() { return current->top; }

bool VHvm_RepeatOverStartCount(const VHvm_shelf* shelf, uint32_t* count) {
    if (shelf->repeatOverUses <= 0) return false;
    bool found = false;
    for (const ReferenceStack& s : stacks) {
        for (uint32_t i = 0; i < s.top; ++i) {
            const VHvm_itemRefEntry& e = s.entries[i];
            if (!(e.flags & VHvm_refRepeatUse) || e.shelf != shelf) continue;
            if (!found || e.startCount > *count) *count = e.startCount;
            found = true;
        }
    }
    return found;
}

void VHvm_RegisterItemReferenceStep(uint32_t kind, VHvm_itemRefStep step) {
    VHVM_REQUIRE(kModule, kind < kStepKinds);
    steps[kind] = step;
}

namespace {

// PushItemReference: push a reference to the item the operand selects (it must exist and
// its shelf be initialised). A reference through another reference copies it; a copy of
// one that REPEAT OVER steps names the item it stands on. A whole shelf (its default
// item) may be empty: a function can fill the shelf it is given.
void opPushItemReference() {
    uint32_t mode = VHvm_ip[2].word;
    if (mode == 3) {
        VHvm_itemRefEntry copy = *VHvm_ItemReferenceAt(VHvm_ip[1].word);
        if (copy.flags & VHvm_refIterating) copy.flags &= ~VHvm_refDefaultItem;
        copy.flags &= VHvm_refKeyed | VHvm_refDefaultItem | (1u << 18) | (1u << 19);
        VHvm_PushItemReference(copy);
        return;
    }
    bool wholeShelf = mode == 1 || mode == 2 || mode == 4;
    bool keyed = mode == 8 || mode == 9 || mode == 10;
    VHvm_itemRef reference;
    VHvm_ResolveItemOperand(1, wholeShelf ? 0 : 1, 1, &reference);
    VHvm_itemRefEntry e{
        reference.shelf->kind, 0, reference.shelf, reference.number, nullptr, 0, nullptr};
    if (wholeShelf) e.flags |= VHvm_refDefaultItem;
    if (keyed) {
        e.flags |= VHvm_refKeyed;
        // The key must exist: the item's own key record gives its text.
        VHVM_REQUIRE(kModule, reference.slot != nullptr && reference.slot->key != nullptr);
        e.key = VHvm_KeepKey(reference.slot->key->text, reference.slot->key->length);
    }
    VHvm_PushItemReference(e);
}

// PushNoReference: push an entry that refers to nothing.
void opPushNoReference() {
    VHvm_PushItemReference(VHvm_itemRefEntry{VHvm_refNone, 0, nullptr, 0, nullptr, 0, nullptr});
}

// DuplicateReference: push a copy of the entry at depth n, not iterating.
void opDuplicateReference() {
    VHvm_itemRefEntry copy = *VHvm_ItemReferenceAt(VHvm_ip[1].word);
    copy.flags &= ~(VHvm_refIterating | VHvm_refRepeatUse);
    VHvm_PushItemReference(copy);
}

// MarkIterating: the entry at depth n is stepped by REPEAT OVER; a shelf that may
// change size holds a use while it is repeated over, which records its item
// count at the loop's start.
void opMarkIterating() {
    VHvm_itemRefEntry* e = VHvm_ItemReferenceAt(VHvm_ip[1].word);
    e->flags |= VHvm_refIterating;
    if (isShelfItem(*e) && !(e->shelf->flags & VHvm_shelfFixedSize) &&
        !(e->flags & VHvm_refRepeatUse)) {
        e->flags |= VHvm_refRepeatUse;
        e->startCount = e->shelf->itemCount;
        ++e->shelf->repeatOverUses;
    }
}

// RepeatStep: steps every iterating entry among the top n, then counts the iteration
// on the counter on top of the counter stack.
void opRepeatStep() {
    uint32_t n = VHvm_ip[1].word;
    ReferenceStack& s = *current;
    VHVM_REQUIRE(kModule, n <= s.top);
    for (uint32_t d = 0; d < n; ++d) {
        VHvm_itemRefEntry& e = s.entries[s.top - 1 - d];
        if (!(e.flags & VHvm_refIterating)) continue;
        if (isShelfItem(e)) {
            ++e.number;
        } else if (e.kind < kStepKinds && steps[e.kind] != nullptr) {
            steps[e.kind](&e);
        } else {
            VHvm_InternalError(kModule, __LINE__);
        }
    }
    VHVM_REQUIRE(VHvm_moduleCounters, VHvm_counters->top != 0);
    VHvm_counters->entries[VHvm_counters->top] = static_cast<int32_t>(
        static_cast<uint32_t>(VHvm_counters->entries[VHvm_counters->top]) + 1u);
}

// PopReferences: release and pop the top n entries.
void opPopReferences() { VHvm_PopItemReferences(VHvm_ip[1].word); }

}  // namespace

void VHvm_RegisterItemReferenceHandlers(VHvm_opcodeHandler* table) {
    VHvm_SetStepping<VHop_PushItemReference, opPushItemReference>(table);
    VHvm_SetStepping<VHop_PushNoReference, opPushNoReference>(table);
    VHvm_SetStepping<VHop_DuplicateReference, opDuplicateReference>(table);
    VHvm_SetStepping<VHop_MarkIterating, opMarkIterating>(table);
    VHvm_SetStepping<VHop_RepeatStep, opRepeatStep>(table);
    VHvm_SetStepping<VHop_PopReferences, opPopReferences>(table);
}
