// The item-reference stack: references to shelf items (and, for the
// referents and markup subsystems, to their own records) that generated code
// pushes for aliases (USING, REPEAT OVER, shelf arguments) and addresses by
// depth from the top (0 is the top entry). Shelf operands of modes 3, 4, 7,
// 10 and 13 name an entry by its depth.
#pragma once

#include <cstdint>

#include "vm/machine.h"

struct VHvm_shelf;

// The key of a keyed reference, held by every entry (on a reference stack or
// kept by a catch frame) that carries it and freed with the last of them, so
// the keys kept are those of live references. The text follows the record.
struct VHvm_keptKey {
    uint32_t uses;
    uint32_t length;
    const char* text() const { return reinterpret_cast<const char*>(this + 1); }
};

// Entry kinds: 1 no reference, 2 to 5 an item of a shelf of that kind (the
// shelf kinds of shelves.h), 6 a referent; further kinds belong to markup.
enum : uint32_t {
    VHvm_refNone = 1,
    VHvm_refReferent = 6,
};

// Entry flags.
enum : uint32_t {
    VHvm_refKeyed = 1u << 16,  // selected by key
    VHvm_refDefaultItem = 1u << 17,  // selected as the shelf's default item
    VHvm_refIterating = 1u << 20,  // stepped by REPEAT OVER
    VHvm_refRepeatUse = 1u << 21,  // holds a REPEAT OVER use of its shelf
};

struct VHvm_itemRefEntry {
    uint32_t kind;
    uint32_t flags;
    VHvm_shelf* shelf;  // kinds 2 to 5
    uint32_t number;  // the item number (1-based), or the position in another kind's sequence
    void* target;  // the record of other kinds (a referent ...)
    uint32_t startCount;  // with a REPEAT OVER use: the shelf's item count when the loop began
    VHvm_keptKey* key;  // a keyed reference's key, found again at each use
};

void VHvm_InitItemReferences();
void VHvm_TermItemReferences();
// Makes the stack of a register bank (0 to 2) the current one.
void VHvm_SelectItemReferenceBank(int bank);
// The largest item count that a REPEAT OVER in progress over the shelf began
// with, on any side of the run; false when none is in progress.
bool VHvm_RepeatOverStartCount(const VHvm_shelf* shelf, uint32_t* count);

// Pushing an entry takes a use of its key; popping it gives the use back.
void VHvm_PushItemReference(const VHvm_itemRefEntry& entry);
// A key record for a keyed entry, with no uses until an entry is pushed.
VHvm_keptKey* VHvm_KeepKey(const char* text, uint32_t length);
// A holder of an entry other than the stacks (a catch frame) takes and gives
// back a use of its key with these.
void VHvm_HoldReferenceKey(const VHvm_itemRefEntry& entry);
void VHvm_DropReferenceKey(VHvm_itemRefEntry& entry);
// The number of keys that live references hold.
uint32_t VHvm_KeptKeyCount();
// The number of the item that a reference designates now: a keyed one's key
// is looked up again (6052 when no item has it any more), so that it follows
// its item through insertions, removals and a rebuilt shelf.
// With mustExist 0 a key that no item has leaves the last number known.
uint32_t VHvm_CurrentItemNumber(VHvm_itemRefEntry* entry, int32_t mustExist);
// The entry depth places below the top; internal error when there is none.
VHvm_itemRefEntry* VHvm_ItemReferenceAt(uint32_t depth);
void VHvm_PopItemReferences(uint32_t count);
// Drops the drop entries below the top keep ones, which move down in order
// with what they hold.
void VHvm_DropItemReferencesBelow(uint32_t keep, uint32_t drop);
uint32_t VHvm_ItemReferenceCount();

// How REPEAT OVER steps an entry of a kind other than a shelf item (kind 6
// and the markup kinds): registered by the subsystem that pushes them.
using VHvm_itemRefStep = void (*)(VHvm_itemRefEntry* entry);
void VHvm_RegisterItemReferenceStep(uint32_t kind, VHvm_itemRefStep step);

// Opcodes 342 (push a shelf item's reference), 356 (push no reference), 83
// (duplicate), 146 (mark iterating), 8 (REPEAT OVER step) and 289 (pop).
void VHvm_RegisterItemReferenceHandlers(VHvm_opcodeHandler* table);
