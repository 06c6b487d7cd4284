// Shelf records, the program shelf lists, item storage and the resolution of
// shelf operands, with the shelf instructions the program skeleton uses.
//
// Items are kept in the counted tree of item_trees.cpp: item N is found in
// O(depth), the default (last) item directly through the last slot, and
// appending touches one leaf and its path. Keys are found through the
// shelf's hash table (key_tables.cpp), which leads to the item's leaf.
#include "vm/shelves.h"

#include "external_functions.h"

#include "run_time.h"
#include "vm/error_context.h"
#include "vm/item_references.h"
#include "vm/self_tests.h"

#include <cstring>
#include <string>
#include <vector>

#include "system/arena.h"
#include "system/chartables.h"
#include "system/messages.h"
#include "system/support.h"
#include "vm/program.h"
#include "vm/run_errors.h"
#include "vm/stacks.h"
#include "vm/variables.h"

namespace {

// Holds the program's shelves in eight lists, by scope and kind of value, and carries out the
// shelf instructions on them. VHvm_LoadShelfSection fills the lists from the program image, and
// they own the records until VHvm_TermShelves. An instruction resolves its operand words to a
// shelf or item, then calls the insert, remove, clear, copy or key functions. Those check first
// and change the item tree afterwards. A key records the leaf and index of its slot, so a key and
// its item must be linked in both directions whenever one is made.
std::vector<VHvm_shelf*> lists[VHvm_shelfListCount + 1];
// Indexed by identifiers 1 to 4. A null entry means that no shelf is registered, and counting or
// setting it does nothing.
VHvm_shelf* builtinShelves[5] = {};

// Bounds the item count a program image may ask for, at 16777216, before buildItems creates the
// items one by one.
constexpr uint32_t maxInitialItems = 1u << 24;

// Kinds 1 to 4 are global and 5 to 8 local, with the value kinds in the same order in both halves.
// The value 0 stands for a section that holds no shelves, which the loader refuses.
uint32_t listKindOfSection(uint32_t section) {
    switch (section) {
    case VHimg_secGlobalCounters: return 1;
    case VHimg_secGlobalOpaqueShelves: return 2;
    case VHimg_secGlobalStreams: return 3;
    case VHimg_secGlobalSwitches: return 4;
    case VHimg_secLocalCounters: return 5;
    case VHimg_secLocalOpaqueShelves: return 6;
    case VHimg_secLocalStreams: return 7;
    case VHimg_secLocalSwitches: return 8;
    default: return 0;
    }
}

uint8_t shelfKindOfList(uint32_t listKind) {
    // Folds the local half onto the global one: list 7 gives (7 - 1) % 4 + 1 = 3, a stream, just
    // like list 3.
    switch ((listKind - 1) % 4 + 1) {
    case 1: return VHvm_shelfCounter;
    case 2: return VHvm_shelfOpaque;
    case 3: return VHvm_shelfStream;
    default: return VHvm_shelfSwitch;
    }
}

// Gives up what a slot holds: its key, then its stream or opaque value. Key and stream pointers
// are nulled once released, so a second call on the slot does not release them twice. Counters and
// switches own nothing.
void releaseItemValue(VHvm_shelf* shelf, VHvm_itemSlot* slot, int32_t closeMode) {
    if (slot->key != nullptr) {
        VHvm_ReleaseItemKey(shelf, slot->key);
        slot->key = nullptr;
    }
    if (shelf->kind == VHvm_shelfStream && slot->stream != nullptr) {
        VHio_stream* stream = slot->stream;
        // A stream that is attached is reset with the caller's close mode before its record is
        // freed.
        if (stream->state != VHio_streamUnattached) VHio_ResetStream(stream, closeMode);
        VHio_FreeStream(stream);
        slot->stream = nullptr;
    }
    if (shelf->kind == VHvm_shelfOpaque && slot->opaque != nullptr)
        VHxf_ReleaseOpaqueItemValue(&slot->opaque);
}

void buildItems(VHvm_shelf* shelf) {
    uint32_t n = shelf->initialSize;
    if (n == 0) return;
    // Items are numbered from 1, so inserting at i + 1 appends: a shelf of three gets positions 1,
    // 2 and 3. VHvm_TreeInsert is used directly, which is why a shelf marked as fixed in size can
    // still be filled here.
    for (uint32_t i = 0; i < n; ++i) VHvm_SetInitialItemValue(shelf, VHvm_TreeInsert(shelf, i + 1));
}

// A shelf error; its second detail names the calls through which the
// shelf (and the other shelf of a copy) reached the failing code.
[[noreturn]] void raiseShelfError(VHsys_error error, const char* detail, const VHvm_shelf* shelf,
                                  const VHvm_shelf* other = nullptr) {
    VHvm_RaiseRunError(error, detail, VHvm_ShelfErrorContext(shelf, other));
}

// The selector is 64 bits wide so that the message can show a negative selector as well as the
// largest unsigned position.
[[noreturn]] void raiseOutOfRange(VHvm_shelf* shelf, int64_t selector) {
    char* detail = VHsys_ScratchBuffer(0);
    const char* type = VHvm_ShelfTypeName(shelf);
    // Names are printed with an explicit length, because a shelf keeps its name as an address in
    // the program data and a length.
    VHsys_FormatBounded(
        detail, VHsys_scratchBufferSize, "For %.*s '%.*s', size is %lu and item selector is %ld.",
        static_cast<int>(std::strlen(type)), type, static_cast<int>(shelf->nameLength), shelf->name,
        static_cast<unsigned long>(shelf->itemCount), static_cast<long>(selector));
    raiseShelfError(VHerr_shelfItemOutOfRange, detail, shelf);
}

[[noreturn]] void raiseShelfAction(VHsys_error error, const char* action, VHvm_shelf* shelf) {
    char* detail = VHsys_ScratchBuffer(0);
    const char* type = VHvm_ShelfTypeName(shelf);
    VHsys_FormatBounded(detail, VHsys_scratchBufferSize, "The action is %s. For %.*s '%.*s'.",
                        action, static_cast<int>(std::strlen(type)), type,
                        static_cast<int>(shelf->nameLength), shelf->name);
    raiseShelfError(error, detail, shelf);
}

[[noreturn]] void raiseUninitialised(VHvm_shelf* shelf) {
    char* detail = VHsys_ScratchBuffer(0);
    const char* type = VHvm_ShelfTypeName(shelf);
    VHsys_FormatBounded(detail, VHsys_scratchBufferSize, "For %.*s '%.*s'.",
                        static_cast<int>(std::strlen(type)), type,
                        static_cast<int>(shelf->nameLength), shelf->name);
    raiseShelfError(VHerr_uninitializedVariable, detail, shelf);
}

}  // namespace

[[noreturn]] void VHvm_RaiseUnknownKey(VHvm_shelf* shelf, const char* key, uint32_t length) {
    char* detail = VHsys_ScratchBuffer(0);
    const char* type = VHvm_ShelfTypeName(shelf);
    // Just the first 64 bytes of a long key are shown: a key of 200 bytes is cut to 64.
    VHsys_FormatBounded(detail, VHsys_scratchBufferSize, "For %.*s shelf %.*s; For key '%.*s'.",
                        static_cast<int>(std::strlen(type)), type,
                        static_cast<int>(shelf->nameLength), shelf->name,
                        static_cast<int>(length > 64 ? 64 : length), key);
    raiseShelfError(VHerr_unknownKey, detail, shelf);
}

namespace {

// The top string as a key text in a scratch copy (keys are compared whole).
struct KeyText {
    // Either borrowed from the string entry or a copy of its own, as owned tells. Borrowed text
    // may be used only while the entry stays on the stack.
    char* text = nullptr;
    uint32_t length = 0;
    bool owned = false;
    KeyText() = default;
    // Not copyable, since two objects owning one text would free it twice.
    KeyText(const KeyText&) = delete;
    KeyText& operator=(const KeyText&) = delete;
    ~KeyText() {
        if (owned) VHmpa_Free(text);
    }
    void takeTop() {
        VHvm_stringEntry& top = VHvm_TopString();
        length = VHvm_StringLength(top);
        if ((top.type & VHvm_typeKindMask) == VHvm_typePlain) {
            // A plain entry already has its text in one piece, so no copy is made and owned stays
            // false.
            text = static_cast<char*>(top.data);
            return;
        }
        // The extra byte keeps the request above zero for an empty string. No terminator is
        // written, so users must go by length.
        text = static_cast<char*>(VHmpa_Allocate(length + 1));
        owned = true;
        VHvm_CopyStringEntry(top, text, length);
    }
};

// Frees an item's stream at the end of the run (keys go with their table).
void freeItemAtEnd(VHvm_shelf* shelf, VHvm_itemSlot* slot, void*) {
    // Unlike releaseItemValue, this frees the stream without resetting it first and takes no close
    // mode.
    if (shelf->kind == VHvm_shelfStream && slot->stream != nullptr) VHio_FreeStream(slot->stream);
    if (shelf->kind == VHvm_shelfOpaque && slot->opaque != nullptr) {
        VHxf_ReleaseOpaqueItemValueAtEnd(slot->opaque);
        slot->opaque = nullptr;
    }
    // The key is just forgotten, as VHvm_TermShelves frees the shelf's whole key table right after
    // the tree.
    slot->key = nullptr;
}

void releaseItem(VHvm_shelf* shelf, VHvm_itemSlot* slot, void* closeMode) {
    // The tree's callback carries a single pointer, so VHvm_ClearShelf passes the address of its
    // close mode, which must stay alive during the walk.
    releaseItemValue(shelf, slot, *static_cast<int32_t*>(closeMode));
}

// The item of a key: its slot and number.
VHvm_itemSlot* slotOfKey(const VHvm_shelf* shelf, VHvm_itemKey* key, uint32_t* number) {
    // The number is worked out only when asked for. The slot itself comes straight from the leaf
    // and index kept in the key.
    if (number != nullptr) *number = VHvm_ItemNumberOfKey(shelf, key);
    return VHvm_LeafSlot(key->leaf, key->slotIndex);
}

}  // namespace

void VHvm_InitShelves() {
    VHvm_InitItemTrees();
    VHvm_InitItemReferences();
    VHvm_InitKeyTables();
    for (auto& list : lists) list.clear();
    builtinShelves[0] = reinterpret_cast<VHvm_shelf*>(~uintptr_t{0});
    for (int i = 1; i < 5; ++i) builtinShelves[i] = nullptr;
}

void VHvm_TermShelves() {
    VHvm_TermItemReferences();
    VHvm_TermSelfTests();
    for (uint32_t kind = 1; kind <= VHvm_shelfListCount; ++kind) {
        for (VHvm_shelf* shelf : lists[kind]) {
            // The order matters: the tree and the key table are both reached through the shelf
            // record, so the record goes last.
            VHvm_TreeFree(shelf, freeItemAtEnd, nullptr);
            VHvm_FreeKeyTable(shelf);
            VHmpa_Free(shelf);
        }
        lists[kind].clear();
    }
    // These point to shelves freed above, so they are dropped with them.
    for (int i = 1; i < 5; ++i) builtinShelves[i] = nullptr;
    VHvm_TermKeyTables();
    VHvm_TermItemTrees();
}

void VHvm_LoadShelfSection(uint32_t section, const VHimg_reader& reader) {
    const uint32_t listKind = listKindOfSection(section);
    // Also rules out list 0, so that the shelves are filed under kinds 1 to 8.
    VHVM_REQUIRE(VHvm_moduleShelfLists, listKind != 0);
    uint32_t count = 0;
    if (!VHimg_GetSectionHeader(reader, section, count)) VHvm_RaiseCorruptProgram();
    const bool opaque = VHimg_IsOpaqueShelfSection(section);
    const bool global = listKind <= 4;
    VHvm_shelf* previous = nullptr;
    for (uint32_t i = 0; i < count; ++i) {
        VHimg_shelfRecord record;
        if (!VHimg_GetShelfRecord(reader, record, opaque)) VHvm_RaiseCorruptProgram();
        // Checked before the name's address is taken. The limit of 2048 also makes the later
        // narrowing to 16 bits lossless.
        if (record.nameLength > 2048 ||
            !VHvm_IsProgramDataRange(record.nameOffset, record.nameLength))
            VHvm_RaiseCorruptProgram();
        // The index must be valid here, because the shelf keeps a pointer into the opaqueTypes
        // vector. That vector must therefore not be resized while shelves exist.
        if (opaque && record.opaqueType >= VHvm_Program().opaqueTypes.size())
            VHvm_RaiseCorruptProgram();
        if (record.initialCount > maxInitialItems) VHvm_RaiseCorruptProgram();
        auto* shelf = static_cast<VHvm_shelf*>(VHmpa_Allocate(sizeof(VHvm_shelf)));
        // Fields not set below, such as the item count and the key table, start at zero, which
        // stands for an empty shelf without keys.
        std::memset(shelf, 0, sizeof *shelf);
        shelf->kind = shelfKindOfList(listKind);
        shelf->name = VHvm_ProgramDataAddress(record.nameOffset);
        shelf->nameLength = static_cast<uint16_t>(record.nameLength);
        shelf->maximumSize = record.declaredSize;
        shelf->initialSize = record.initialCount;
        shelf->opaqueType = opaque ? &VHvm_Program().opaqueTypes[record.opaqueType] : nullptr;
        // The shelf's bits are in the upper half of the word. With flags 0x00090000 bits becomes
        // 9, that is 1 and 8: fixed in size, with counters starting at 0.
        const uint32_t bits = record.flags >> 16;
        if (bits & 1) shelf->flags |= VHvm_shelfFixedSize;
        // Has to be set before buildItems, since VHvm_SetInitialItemValue reads it for the first
        // value of a counter.
        if (bits & 8) shelf->flags |= VHvm_shelfZeroCounters;
        if (previous != nullptr) previous->next = shelf;
        previous = shelf;
        // Listed before its items are built, so that VHvm_TermShelves can still free the shelf if
        // building them raises.
        lists[listKind].push_back(shelf);
        if (global) {
            if (bits & 2) shelf->flags |= VHvm_shelfCommandLineSettable;
            // Only global shelves get their items at load time. A local record keeps its
            // initialSize and stays empty here.
            buildItems(shelf);
            if (bits & 4) shelf->flags |= VHvm_shelfDefault;
        } else {
            shelf->flags |= VHvm_shelfLocal;
        }
        // A shelf whose name begins with '#' counts as initialised from the start, so reading it
        // does not raise the uninitialised error.
        if (shelf->nameLength != 0 && shelf->name[0] == '#') shelf->flags |= VHvm_shelfInitialised;
    }
}

// Counts n from 0 and answers null for an unknown list or a number past its end, so a caller can
// step up until it gets null.
VHvm_shelf* VHvm_NthProgramShelf(uint32_t n, uint32_t listKind) {
    if (listKind == 0 || listKind > VHvm_shelfListCount || n >= lists[listKind].size())
        return nullptr;
    return lists[listKind][n];
}

uint32_t VHvm_ShelfListCount(uint32_t listKind) {
    if (listKind == 0 || listKind > VHvm_shelfListCount) return 0;
    return static_cast<uint32_t>(lists[listKind].size());
}

VHvm_shelf* VHvm_FindShelfByName(uint32_t listKind, uint32_t first, const char* name,
                                 uint32_t length) {
    VHVM_REQUIRE(VHvm_moduleShelfLists, length <= 2048);
    // Only the name looked for is folded; the shelf's own name is compared as stored. A shelf
    // whose stored name is not in folded form is therefore not found.
    const unsigned char* fold = VHvm_Program().foldMap;
    // The search starts at index first, so a caller can pass over the front of the list. The first
    // match from there wins.
    for (uint32_t i = first; i < VHvm_ShelfListCount(listKind); ++i) {
        VHvm_shelf* shelf = lists[listKind][i];
        if (shelf->nameLength != length) continue;
        uint32_t k = 0;
        while (k < length && static_cast<unsigned char>(shelf->name[k]) ==
                                 fold[static_cast<unsigned char>(name[k])])
            ++k;
        if (k == length) return shelf;
    }
    return nullptr;
}

const char* VHvm_ShelfTypeName(const VHvm_shelf* shelf) {
    switch (shelf->kind) {
    case VHvm_shelfCounter: return "COUNTER";
    case VHvm_shelfSwitch: return "SWITCH";
    case VHvm_shelfStream: return "STREAM";
    case VHvm_shelfOpaque: {
        const auto* type = static_cast<const VHimg_opaqueTypeRecord*>(shelf->opaqueType);
        VHVM_REQUIRE(VHvm_moduleShelfOps, type != nullptr);
        return "OPAQUE";
    }
    default: VHvm_InternalError(VHvm_moduleShelfOps, __LINE__);
    }
}

void VHvm_SetInitialItemValue(VHvm_shelf* shelf, VHvm_itemSlot* slot) {
    // Overwrites the key without releasing it. A caller whose slot already has a key must save and
    // restore it, as VHvm_NewDefaultItem does.
    slot->key = nullptr;
    switch (shelf->kind) {
    // Counters start at 1 unless the shelf is flagged to start them at 0.
    case VHvm_shelfCounter: slot->counter = (shelf->flags & VHvm_shelfZeroCounters) ? 0 : 1; break;
    case VHvm_shelfSwitch: slot->counter = 0; break;
    case VHvm_shelfStream: slot->stream = VHio_NewStream(shelf); break;
    default: slot->opaque = VHxf_NewOpaqueItemValue(shelf->opaqueType); break;
    }
}

void VHvm_CreateGlobalOpaqueValues() {
    // List 2 holds the global opaque shelves, whose items were made at load time.
    for (VHvm_shelf* shelf : lists[2]) {
        VHvm_ForEachItem(
            shelf,
            [](VHvm_itemSlot* slot, void* owner) {
                // Items that already have a defined value keep it, so only the missing ones are
                // created.
                if (slot->opaque == nullptr || VHxf_IsUndefinedOpaqueValue(slot->opaque))
                    slot->opaque =
                        VHxf_NewOpaqueItemValue(static_cast<VHvm_shelf*>(owner)->opaqueType);
                // A result of 1 lets the walk go on to the next item.
                return 1;
            },
            shelf);
    }
}

VHvm_itemSlot* VHvm_LocateItem(VHvm_shelf* shelf, uint32_t number) {
    // Item numbers start at 1, so 0 is refused as well as numbers past the last item.
    if (number == 0 || number > shelf->itemCount) raiseOutOfRange(shelf, number);
    return VHvm_TreeLocate(shelf, number, nullptr, nullptr);
}

void VHvm_SetItemText(VHvm_shelf* shelf, VHvm_itemSlot* slot, VHvm_buffer* text, uint32_t length) {
    // Makes the item a closed stream over the given text buffer. The slot's former stream is not
    // released and its key is not touched, so this belongs on a newly inserted item.
    VHio_stream* stream = VHio_NewStream(shelf);
    // The stream points back to its slot, so whoever moves the stream to another slot must set the
    // link again.
    stream->link = slot;
    VHio_attachment* a = stream->attachment;
    a->kind = VHio_attachBuffer;
    a->destination = text;
    a->byteCount = length;
    stream->state = VHio_streamClosed;
    slot->stream = stream;
}

VHvm_itemSlot* VHvm_FindItemByKey(VHvm_shelf* shelf, const char* key, uint32_t length,
                                  uint32_t* number) {
    // The number is written only when the key is found; on a null result the caller's variable is
    // unchanged.
    VHvm_itemKey* k = VHvm_FindKey(shelf, key, length);
    return k == nullptr ? nullptr : slotOfKey(shelf, k, number);
}

VHvm_itemSlot* VHvm_InsertItem(VHvm_shelf* shelf, uint32_t position, int32_t takeKey,
                               int32_t placement) {
    // One past the last item is allowed and appends. With 3 items, positions 1 to 4 are valid.
    if (position == 0 || position > shelf->itemCount + 1) raiseOutOfRange(shelf, position);
    // A REPEAT OVER in progress keeps the items it started with in place.
    uint32_t guarded = 0;
    // With a loop that started on 5 items, positions 1 to 5 are refused, because they would shift
    // items the loop still counts on. Position 6 is allowed.
    if (VHvm_RepeatOverStartCount(shelf, &guarded) && position <= guarded) {
        char* detail = VHsys_ScratchBuffer(0);
        const bool before = placement == 1;
        VHsys_FormatBounded(detail, VHsys_scratchBufferSize,
                            "For %s '%.*s', %s item %lu, repeat over size of %lu.",
                            VHvm_ShelfTypeName(shelf), static_cast<int>(shelf->nameLength),
                            shelf->name, before ? "before" : "after",
                            static_cast<unsigned long>(before ? position : position - 1),
                            static_cast<unsigned long>(guarded));
        raiseShelfError(VHerr_insertInRepeatOver, detail, shelf);
    }
    if (shelf->flags & VHvm_shelfFixedSize) raiseShelfAction(VHerr_modifyFixedShelf, "NEW", shelf);
    // The last check before the tree changes: a refused insert leaves the shelf as it was.
    if (shelf->itemCount >= shelf->maximumSize)
        raiseShelfAction(VHerr_enlargeBeyondMaximum, "NEW", shelf);
    // Only the place is made here. The caller must store a value in the returned slot.
    VHvm_itemSlot* slot = VHvm_TreeInsert(shelf, position);
    if (takeKey) {
        VHvm_itemKey* key;
        try {
            // Making the key can raise after the item is already in the tree, which is why the
            // handler below gives the slot a value first.
            VHvm_EnsureKeyTable(shelf);
            key = VHvm_MakeTableKey(shelf);
        } catch (...) {
            // The item stays, without a key, holding a sound value.
            VHvm_SetInitialItemValue(shelf, slot);
            throw;
        }
        VHvm_itemNode* leaf;
        uint32_t index;
        // The key needs the leaf and index as well as the slot, because lookups by key reach the
        // slot through them.
        VHvm_TreeLocate(shelf, position, &leaf, &index);
        key->leaf = leaf;
        key->slotIndex = index;
        slot->key = key;
        // Popped only once the key is in place, so when making the key raises, its text is still
        // on the stack.
        VHvm_PopStrings(1);
    }
    return slot;
}

void VHvm_RemoveItem(VHvm_shelf* shelf, uint32_t number) {
    if (shelf->flags & VHvm_shelfFixedSize)
        raiseShelfAction(VHerr_modifyFixedShelf, "REMOVE", shelf);
    if (number == 0 || number > shelf->itemCount) raiseOutOfRange(shelf, number);
    uint32_t guarded = 0;
    // Items the loop started with may not go: with a start count of 5, item 5 is refused and item
    // 6 can be removed.
    if (VHvm_RepeatOverStartCount(shelf, &guarded) && number <= guarded) {
        char* detail = VHsys_ScratchBuffer(0);
        VHsys_FormatBounded(
            detail, VHsys_scratchBufferSize, "For %s '%.*s', item %lu, repeat over size of %lu.",
            VHvm_ShelfTypeName(shelf), static_cast<int>(shelf->nameLength), shelf->name,
            static_cast<unsigned long>(number), static_cast<unsigned long>(guarded));
        raiseShelfError(VHerr_removeInRepeatOver, detail, shelf);
    }
    if (shelf->kind == VHvm_shelfStream) {
        // Looked at before the tree is changed, so an active stream is refused with the item still
        // in place.
        VHio_stream* s = VHvm_TreeLocate(shelf, number, nullptr, nullptr)->stream;
        if (s != nullptr && VHio_StreamIsActive(s))
            VHio_RaiseStreamError(VHerr_closeActiveStream, s);
    }
    // The slot's contents are moved out first and released when the tree is whole again. A release
    // that raises then finds the item already gone.
    VHvm_itemSlot removed;
    VHvm_TreeRemove(shelf, number, &removed);
    releaseItemValue(shelf, &removed, 2);
    // The last item has gone and no key is left, so the table goes too.
    if (shelf->itemCount == 0) VHvm_FreeKeyTable(shelf);
}

namespace {

// Item number of the shelf without its key: its slot, leaf and index.
VHvm_itemSlot* unkeyedItem(VHvm_shelf* shelf, uint32_t number, VHvm_itemNode** leaf,
                           uint32_t* index) {
    // A null slot from the tree means there is no such item; the callers rely on this check and
    // make none of their own.
    VHvm_itemSlot* slot = VHvm_TreeLocate(shelf, number, leaf, index);
    if (slot == nullptr) raiseOutOfRange(shelf, number);
    if (slot->key != nullptr) {
        // Releasing a key does not move items, so leaf and index still hold for a new key
        // afterwards.
        VHvm_ReleaseItemKey(shelf, slot->key);
        slot->key = nullptr;
    }
    return slot;
}

}  // namespace

void VHvm_RemoveItemKey(VHvm_shelf* shelf, uint32_t number) {
    VHvm_itemNode* leaf;
    uint32_t index;
    // Removing the key of an item that has none changes nothing, but a number out of range still
    // raises.
    unkeyedItem(shelf, number, &leaf, &index);
}

namespace {

// Item number's key in place of the one it had, made by the caller's entry
// into the shelf's table once the old key has gone.
template <typename Enter>
void replaceItemKey(VHvm_shelf* shelf, uint32_t number, Enter enter) {
    VHvm_itemNode* leaf;
    uint32_t index;
    // The old key goes first, so an item can be given its own key text again. The price is that if
    // entering the new key raises, the item is left without a key.
    VHvm_itemSlot* slot = unkeyedItem(shelf, number, &leaf, &index);
    // Comes after the old key's release and before enter, which needs a table to put the key into.
    VHvm_EnsureKeyTable(shelf);
    VHvm_itemKey* key = enter();
    key->leaf = leaf;
    key->slotIndex = index;
    slot->key = key;
}

}  // namespace

void VHvm_SetItemKey(VHvm_shelf* shelf, uint32_t number, const char* text, uint32_t length) {
    replaceItemKey(shelf, number, [&] { return VHvm_MakeKey(shelf, text, length); });
}

void VHvm_SetCheckedItemKey(VHvm_shelf* shelf, uint32_t number, uint32_t hash, const char* text,
                            uint32_t length) {
    // The item's own key, if it is this text, goes before the entry: the
    // text is then absent from the table as the entry requires.
    replaceItemKey(shelf, number, [&] { return VHvm_EnterAbsentKey(shelf, hash, text, length); });
}

namespace {
struct FindStream {
    const VHio_stream* stream;
    uint32_t number;
};
int32_t findStream(VHvm_itemSlot* slot, void* argument) {
    auto* f = static_cast<FindStream*>(argument);
    // Counts up before comparing, so a match on the third item leaves 3, the item's number.
    ++f->number;
    return slot->stream == f->stream ? 0 : 1;
}
}  // namespace

uint32_t VHvm_ItemNumberOfSlot(VHvm_shelf* shelf, const VHio_stream* stream) {
    FindStream f{stream, 0};
    // The walk gives 0 when the callback stopped it, that is on a match. A stream that is not on
    // the shelf gives 0, which is no item's number.
    return VHvm_ForEachItem(shelf, findStream, &f) == 0 ? f.number : 0;
}

namespace {

int32_t refuseActiveStream(VHvm_itemSlot* slot, void*) {
    VHio_stream* s = slot->stream;
    // Raises at the first stream still in use, before VHvm_ClearShelf has changed anything.
    if (s != nullptr && VHio_StreamIsActive(s)) VHio_RaiseStreamError(VHerr_closeActiveStream, s);
    return 1;
}

// A scope that ends while its stream is still written: the output sets let
// go of it, and the run hears of it.
int32_t releaseActiveStream(VHvm_itemSlot* slot, void*) {
    VHio_stream* s = slot->stream;
    if (s == nullptr || !VHio_StreamIsActive(s)) return 1;
    VHio_ReplaceStreamInOutputSets(s);
    VHio_RaiseStreamErrorAndContinue(VHerr_collapsedStreamInOutput, s);
    return 1;
}

// Moves each opaque value out of its slot, so that freeing the tree cannot
// meet a release that fails part of the way through.
int32_t takeOpaqueValue(VHvm_itemSlot* slot, void* argument) {
    if (slot->opaque != nullptr) {
        // The value is stored in the vector before the slot is nulled, so if the vector cannot
        // grow the slot still holds it.
        static_cast<std::vector<void*>*>(argument)->push_back(slot->opaque);
        slot->opaque = nullptr;
    }
    return 1;
}

// Releases the values taken out of a cleared shelf, last item first; after a
// release fails the rest go quietly and the failure goes on.
void releaseTakenValues(std::vector<void*>& values) {
    while (!values.empty()) {
        void* value = values.back();
        // Taken off the vector before its release, so that if the release raises, the handler does
        // not release the same value again.
        values.pop_back();
        try {
            VHxf_ReleaseOpaqueItemValue(&value);
        } catch (...) {
            for (auto it = values.rbegin(); it != values.rend(); ++it)
                VHxf_ReleaseOpaqueItemValueAtEnd(*it);
            values.clear();
            throw;
        }
    }
}

}  // namespace

// Empties a shelf. Without force, a running REPEAT OVER, a fixed size or an active stream refuses
// the clear while the shelf is still whole. With force those refusals are skipped, and active
// streams are detached from the output sets instead. Opaque values are taken out before the tree
// is freed and released at the very end.
void VHvm_ClearShelf(VHvm_shelf* shelf, int32_t force, int32_t closeMode) {
    if (shelf->itemCount == 0) {
        // A table kept by an earlier CLEAR goes with a forced clear, which
        // is the one a shelf gets when its record is dropped.
        if (force) VHvm_FreeKeyTable(shelf);
        return;
    }
    if (!force && shelf->repeatOverUses > 0) {
        char* detail = VHsys_ScratchBuffer(0);
        VHsys_FormatBounded(detail, VHsys_scratchBufferSize, "For %s '%.*s'.",
                            VHvm_ShelfTypeName(shelf), static_cast<int>(shelf->nameLength),
                            shelf->name);
        raiseShelfError(VHerr_clearInRepeatOver, detail, shelf);
    }
    if (!force && (shelf->flags & VHvm_shelfFixedSize))
        raiseShelfAction(VHerr_modifyFixedShelf, "CLEAR", shelf);
    if (shelf->kind == VHvm_shelfStream)
        VHvm_ForEachItem(shelf, force ? releaseActiveStream : refuseActiveStream, nullptr);
    std::vector<void*> opaqueValues;
    if (shelf->kind == VHvm_shelfOpaque) VHvm_ForEachItem(shelf, takeOpaqueValue, &opaqueValues);
    // The opaque slots are null by now, so for an opaque shelf this releases just the keys.
    VHvm_TreeFree(shelf, releaseItem, &closeMode);
    // A shelf cleared by CLEAR is most often filled again with keys: it
    // keeps its key table, emptied with the release of the items' keys,
    // when the table has its first size. Any other is freed.
    const VHvm_keyTable* table = shelf->keyTable;
    if (force || table == nullptr || table->bucketCount != VHvm_NextKeyTableSize(0))
        VHvm_FreeKeyTable(shelf);
    // By now the shelf is empty and its tree and table are settled, so a failing release cannot
    // leave it half cleared.
    releaseTakenValues(opaqueValues);
}

void VHvm_ResetShelfToSingleItem(VHvm_shelf* shelf) {
    // A shelf that already has one item without a key is left alone, and that item keeps its
    // present value.
    if (shelf->itemCount == 1 && shelf->lastSlot->key == nullptr) return;
    VHvm_ClearShelf(shelf, 1, 2);
    VHvm_SetInitialItemValue(shelf, VHvm_TreeInsert(shelf, 1));
}

// Operands ---------------------------------------------------------------

namespace {

[[noreturn]] void notBuiltReference(uint32_t mode) {
    // The mode shows in the error number: mode 14 gives 9014.
    VHvm_InternalError(VHvm_moduleShelfOps, 9000 + static_cast<int32_t>(mode));
}

// The item-reference entry of an alias operand: a shelf item.
VHvm_itemRefEntry* aliasOf(unsigned i) {
    VHvm_itemRefEntry* e = VHvm_ItemReferenceAt(VHvm_ip[i].word);
    VHVM_REQUIRE(VHvm_moduleShelfOps,
                 e->kind >= VHvm_shelfCounter && e->kind <= VHvm_shelfOpaque && e->shelf);
    return e;
}

// The shelf an operand names: a global shelf record (modes 1, 5, 8, 11) or
// a variable of the current frame (modes 2, 6, 9, 12). Name-bound references
// come with the item-reference stack of markup processing.
VHvm_shelf* shelfOf(unsigned i, uint32_t mode, int32_t check) {
    switch (mode) {
    case 1:
    case 5:
    case 8:
    case 11: {
        auto* shelf = static_cast<VHvm_shelf*>(VHvm_ip[i].pointer);
        // The check is made for global shelves only. Variables and aliases go through the cases
        // below, where the check argument is not used.
        if (check && !(shelf->flags & VHvm_shelfInitialised)) raiseUninitialised(shelf);
        return shelf;
    }
    case 2:
    case 6:
    case 9:
    case 12: return VHvm_VariableShelf(VHvm_ip[i].word, 1);
    case 3:
    case 4:
    case 7:
    case 10:
    case 13: return aliasOf(i)->shelf;
    default: notBuiltReference(mode);
    }
}

}  // namespace

VHvm_shelf* VHvm_ResolveShelfOperand(unsigned i, int32_t check) {
    // An operand takes two words: the reference at word i and its mode at word i + 1. A whole
    // shelf is named by mode 11 for a global, 12 for a variable or 13 for an alias.
    uint32_t mode = VHvm_ip[i + 1].word;
    if (mode != 11 && mode != 12 && mode != 13) notBuiltReference(mode);
    return shelfOf(i, mode, check);
}

namespace {

// The item an operand names, with its shelf and number.
VHvm_itemSlot* resolveItem(unsigned i, int32_t mustExist, int32_t check, VHvm_shelf*& shelf,
                           uint32_t& number) {
    // The modes combine a way to find the shelf with a way to select the item: 1, 2 and 4 take the
    // last item, 5 to 7 a number from the counter stack, 8 to 10 a key from the string stack. Mode
    // 3 is the item the alias itself stands for.
    uint32_t mode = VHvm_ip[i + 1].word;
    VHvm_itemSlot* slot;
    switch (mode) {
    case 3: {
        VHvm_itemRefEntry* e = aliasOf(i);
        shelf = e->shelf;
        number = VHvm_CurrentItemNumber(e, 1);
        // Number 0 means that the alias has no item at present. It gives a null slot if the caller
        // allows that, and otherwise raises.
        slot = number == 0 && !mustExist ? nullptr : VHvm_LocateItem(shelf, number);
        break;
    }
    case 1:
    case 2:
    case 4:
        shelf = shelfOf(i, mode, check);
        // The default item is the last one, so its number is the item count, and its slot is at
        // hand without a walk through the tree.
        number = shelf->itemCount;
        if (number == 0) {
            if (mustExist) raiseOutOfRange(shelf, 0);
            slot = nullptr;
        } else {
            slot = shelf->lastSlot;
        }
        break;
    case 5:
    case 6:
    case 7: {
        shelf = shelfOf(i, mode, check);
        int32_t selector = VHvm_PopCounter();
        // Tested as a signed value before the cast, since -1 would turn into 4294967295. The
        // selector is already off the stack when this raises.
        if (selector <= 0 || static_cast<uint32_t>(selector) > shelf->itemCount)
            raiseOutOfRange(shelf, selector);
        number = static_cast<uint32_t>(selector);
        slot = VHvm_TreeLocate(shelf, number, nullptr, nullptr);
        break;
    }
    case 8:
    case 9:
    case 10: {
        shelf = shelfOf(i, mode, check);
        VHvm_itemKey* found = VHvm_FindItemByStackKey(shelf);
        // The text is fetched only for the message. The string is popped only when the key was
        // found.
        if (found == nullptr) {
            KeyText key;
            key.takeTop();
            VHvm_RaiseUnknownKey(shelf, key.text, key.length);
        }
        slot = slotOfKey(shelf, found, &number);
        VHvm_PopStrings(1);
        break;
    }
    default: notBuiltReference(mode);
    }
    return slot;
}

}  // namespace

VHvm_itemSlot* VHvm_ResolveItemOperand(unsigned i, int32_t mustExist, int32_t check,
                                       VHvm_itemRef* reference) {
    VHvm_shelf* shelf = nullptr;
    uint32_t number = 0;
    VHvm_itemSlot* slot = resolveItem(i, mustExist, check, shelf, number);
    if (reference != nullptr) {
        *reference = VHvm_itemRef{shelf, number, slot, nullptr};
        // The leaf is located only for callers that asked for a reference, as it takes another
        // walk through the tree.
        if (slot != nullptr) VHvm_TreeLocate(shelf, number, &reference->node, nullptr);
    }
    return slot;
}

VHvm_itemSlot* VHvm_ResolveItemOperandOfKindInGeneral(unsigned i, int32_t mustExist, int32_t check,
                                                      uint8_t kind, uint8_t alsoKind) {
    VHvm_shelf* shelf = nullptr;
    uint32_t number = 0;
    VHvm_itemSlot* slot = resolveItem(i, mustExist, check, shelf, number);
    // Two kinds may be allowed at once. The check comes after the item is resolved, so a selector
    // has already been popped when it fails.
    VHVM_REQUIRE(VHvm_moduleShelfOps, shelf->kind == kind || shelf->kind == alsoKind);
    return slot;
}

// Gives a position instead of an existing item: the slot stays null and the number is not checked
// against the shelf's size, except that a key must be found. VHvm_InsertItem makes the range check
// later.
void VHvm_ResolveItemPosition(unsigned i, VHvm_itemRef* reference) {
    uint32_t mode = VHvm_ip[i + 1].word;
    if (mode == 3) {
        VHvm_itemRefEntry* e = aliasOf(i);
        // A keyed item that has gone (the shelf cleared or the item removed)
        // leaves the last number it had, within the items there are now.
        uint32_t number = VHvm_CurrentItemNumber(e, 0);
        if ((e->flags & VHvm_refKeyed) && number > e->shelf->itemCount)
            number = e->shelf->itemCount;
        *reference = VHvm_itemRef{e->shelf, number, nullptr, nullptr};
        return;
    }
    VHvm_shelf* shelf = shelfOf(i, mode, 0);
    switch (mode) {
    case 2:
    case 4:
    // On an empty shelf this is 0, so a NEW placed after it lands on position 1.
    case 1: *reference = VHvm_itemRef{shelf, shelf->itemCount, nullptr, nullptr}; return;
    // The number is passed on unchecked. A negative one becomes a huge unsigned value: -1 placed
    // before is far out of range, and placed after it wraps to 0. Both are refused by
    // VHvm_InsertItem.
    case 5:
    case 6:
    case 7:
        *reference =
            VHvm_itemRef{shelf, static_cast<uint32_t>(VHvm_PopCounter()), nullptr, nullptr};
        return;
    case 8:
    case 9:
    case 10: {
        VHvm_itemKey* found = VHvm_FindItemByStackKey(shelf);
        if (found == nullptr) {
            KeyText key;
            key.takeTop();
            VHvm_RaiseUnknownKey(shelf, key.text, key.length);
        }
        uint32_t number = VHvm_ItemNumberOfKey(shelf, found);
        VHvm_PopStrings(1);
        *reference = VHvm_itemRef{shelf, number, nullptr, nullptr};
        return;
    }
    default: notBuiltReference(mode);
    }
}

// Built-in shelves ---------------------------------------------------------

void VHvm_RegisterBuiltinShelf(uint32_t identifier, VHvm_shelf* shelf) {
    VHVM_REQUIRE(VHvm_moduleShelfLists, identifier >= 1 && identifier <= 4);
    builtinShelves[identifier] = shelf;
    // The value starts from 0 when the shelf is registered. An empty shelf is accepted and has no
    // item to set.
    if (shelf != nullptr && shelf->itemCount != 0) shelf->lastSlot->counter = 0;
}

void VHvm_IncrementBuiltinCounter(uint32_t identifier) {
    // The mask drops the two highest bits of the identifier, so 0x80000002 also reaches entry 2.
    VHvm_shelf* shelf = builtinShelves[identifier & 0x3FFFFFFF];
    if (shelf != nullptr && shelf->itemCount != 0) ++shelf->lastSlot->counter;
}

void VHvm_SetBuiltinShelfValue(uint32_t identifier, int32_t value) {
    VHvm_shelf* shelf = builtinShelves[identifier & 0x3FFFFFFF];
    if (shelf != nullptr && shelf->itemCount != 0) shelf->lastSlot->counter = value;
}

// Instructions -------------------------------------------------------------

namespace {
[[noreturn]] void raiseCopySize(VHsys_error error, VHvm_shelf* target, VHvm_shelf* source);
int32_t checkCopyableStream(VHvm_itemSlot* slot, void*);
void copyItemValue(VHvm_shelf* target, const VHvm_itemSlot* from, VHvm_itemSlot* to);
}  // namespace

void VHvm_CopyShelfItems(VHvm_shelf* source, VHvm_shelf* target) {
    // The target must be empty, because item n is inserted at position n below. Copying a shelf to
    // itself would lengthen the tree being read.
    VHVM_REQUIRE(VHvm_moduleShelfOps, target->itemCount == 0 && source != target);
    // All the streams are checked before the first insert, so a source that cannot be copied
    // leaves the target empty.
    if (source->kind == VHvm_shelfStream) VHvm_ForEachItem(source, checkCopyableStream, nullptr);
    const uint32_t count = source->itemCount;
    for (uint32_t n = 1; n <= count; ++n) {
        VHvm_itemSlot* from = VHvm_TreeLocate(source, n, nullptr, nullptr);
        VHvm_itemSlot* to = VHvm_TreeInsert(target, n);
        copyItemValue(target, from, to);
        if (from->key != nullptr) {
            VHvm_EnsureKeyTable(target);
            // The key is made afresh from the source's text, since a key belongs to its own
            // shelf's table. It is linked after copyItemValue, which may clear the whole slot.
            VHvm_itemKey* key = VHvm_MakeKey(target, from->key->text, from->key->length);
            VHvm_itemNode* leaf;
            uint32_t index;
            VHvm_TreeLocate(target, n, &leaf, &index);
            key->leaf = leaf;
            key->slotIndex = index;
            to->key = key;
        }
    }
}

namespace {

// ClearShelf: CLEAR of a whole shelf.
void opClear() {
    VHvm_shelf* shelf = VHvm_ResolveShelfOperand(1, 1);
    VHvm_ClearShelf(shelf, 0, 2);
}

// MarkInitialised: mark a shelf initialised.
void opMarkInitialised() {
    // Resolved without the initialised check, which would refuse the very shelves this is meant
    // for.
    VHvm_shelf* shelf = VHvm_ResolveShelfOperand(1, 0);
    shelf->flags |= VHvm_shelfInitialised;
}

// Whether a NEW value of the given kind (1 text, 2 counter or switch, 3 opaque, 4 the default)
// may go onto a shelf of the given kind.
bool valueFitsShelf(uint32_t valueKind, uint8_t kind) {
    switch (valueKind) {
    // Counters and switches share one kind of value, a number from the counter stack.
    case 1: return kind == VHvm_shelfStream;
    case 2: return kind == VHvm_shelfCounter || kind == VHvm_shelfSwitch;
    case 3: return kind == VHvm_shelfOpaque;
    default: return true;
    }
}

// The item of a NEW: the item operand at word i gives the position, before
// it with placement 1 and after it otherwise; the key comes from the string
// stack when takeKey is set.
VHvm_itemSlot* insertNewItem(unsigned i, uint32_t valueKind, uint32_t placement, int32_t takeKey,
                             VHvm_shelf** shelf) {
    VHvm_itemRef reference;
    VHvm_ResolveItemPosition(i, &reference);
    uint32_t position = reference.number;
    // The tree inserts before a position. Relative to item 3, placement 1 uses position 3, and any
    // other placement uses 4.
    if (placement != 1) ++position;
    *shelf = reference.shelf;
    VHVM_REQUIRE(VHvm_moduleShelfOps, valueFitsShelf(valueKind, (*shelf)->kind));
    return VHvm_InsertItem(*shelf, position, takeKey, static_cast<int32_t>(placement));
}

}  // namespace

VHvm_itemSlot* VHvm_NewDefaultItem(unsigned i, uint32_t placement, int32_t takeKey,
                                   VHvm_shelf** shelf) {
    VHvm_itemSlot* slot = insertNewItem(i, 4, placement, takeKey, shelf);
    // The new item keeps the key it was given.
    VHvm_itemKey* key = slot->key;
    VHvm_SetInitialItemValue(*shelf, slot);
    slot->key = key;
    (*shelf)->flags |= VHvm_shelfInitialised;
    return slot;
}

namespace {

// NewBuiltinItem, NewItem: NEW; operands: value kind, item operand, placement, take-key flag.
void opNewItem() {
    // Word 1 is the value kind, words 2 and 3 the item operand, word 4 the placement and word 5
    // the take-key flag.
    uint32_t valueKind = VHvm_ip[1].word;
    uint32_t placement = VHvm_ip[4].word;
    int32_t takeKey = VHvm_ip[5].word != 0;
    VHvm_shelf* shelf;
    if (valueKind == 4) {
        VHvm_NewDefaultItem(2, placement, takeKey, &shelf);
        return;
    }
    VHvm_buffer* text = nullptr;
    uint32_t textLength = 0;
    int32_t counter = 0;
    void* opaque = nullptr;
    switch (valueKind) {
    case 1: {
        VHvm_stringEntry& top = VHvm_TopString();
        // Length and buffer are both taken while the entry is still on the stack; the pop follows.
        textLength = VHvm_StringLength(top);
        text = VHvm_StringEntryAsBuffer(top);
        VHvm_PopStrings(1);
        break;
    }
    case 2: counter = VHvm_PopCounter(); break;
    case 3: opaque = VHxf_TakeTopOpaqueValue(); break;
    default: VHvm_InternalError(VHvm_moduleShelfOps, __LINE__);
    }
    // The value is taken first (a key beneath it belongs to the item operand); from here until
    // the item holds it, whatever raises releases it.
    VHvm_itemSlot* slot;
    try {
        slot = insertNewItem(2, valueKind, placement, takeKey, &shelf);
    } catch (...) {
        VHvm_ReleaseBuffer(text);
        if (opaque != nullptr) VHxf_ReleaseOpaqueItemValue(&opaque);
        throw;
    }
    switch (valueKind) {
    case 1: VHvm_SetItemText(shelf, slot, text, textLength); break;
    // Only the value is stored, so a key that the insertion put into the slot stays.
    case 2: slot->counter = counter; break;
    default: slot->opaque = opaque; break;
    }
    shelf->flags |= VHvm_shelfInitialised;
}

// PushItemNumber: push the selected item's number.
int32_t opItemNumber() {
    VHvm_itemRef reference;
    VHvm_ResolveItemOperand(1, 1, 1, &reference);
    // The operands are read relative to VHvm_ip, so it may move on only after they are resolved.
    // This handler steps by itself and returns 1 to keep the dispatch loop running.
    VHvm_ip += VHvm_lengthOf<VHop_PushItemNumber>;
    VHvm_PushCounter(static_cast<int32_t>(reference.number));
    return 1;
}

// BranchIfHasKey: HAS KEY; operands: whole shelf, found target, not-found target.
int32_t opHasKey() {
    VHvm_shelf* shelf = VHvm_ResolveShelfOperand(1, 1);
    VHVM_REQUIRE(VHvm_moduleShelfOps, VHvm_strings->top > 0);
    // The string is popped whether or not the key exists, so both branches go on with the same
    // stack.
    bool found = VHvm_FindItemByStackKey(shelf) != nullptr;
    VHvm_PopStrings(1);
    VHvm_ip = found ? VHvm_ip[3].target : VHvm_ip[4].target;
    return 1;
}

// RemoveItem: REMOVE the selected item.
void opRemoveItem() {
    VHvm_itemRef reference;
    VHvm_ResolveItemOperand(1, 1, 1, &reference);
    VHvm_RemoveItem(reference.shelf, reference.number);
}

[[noreturn]] void raiseDefaultShelf(const char* action, VHvm_shelf* shelf) {
    char* detail = VHsys_ScratchBuffer(0);
    const char* type = VHvm_ShelfTypeName(shelf);
    VHsys_FormatBounded(detail, VHsys_scratchBufferSize,
                        "The '%s' action cannot be applied to %.*s '%.*s'.", action,
                        static_cast<int>(std::strlen(type)), type,
                        static_cast<int>(shelf->nameLength), shelf->name);
    raiseShelfError(VHerr_defaultShelfOperation, detail, shelf);
}

// RemoveKey: REMOVE KEY of the selected item.
void opRemoveKey() {
    VHvm_itemRef reference;
    VHvm_ResolveItemOperand(1, 1, 1, &reference);
    // A shelf with the default flag refuses changes to its keys; setKey makes the same check.
    if (reference.shelf->flags & VHvm_shelfDefault)
        raiseDefaultShelf("REMOVE KEY", reference.shelf);
    VHvm_RemoveItemKey(reference.shelf, reference.number);
}

// SetKey and SetKeyUnchecked: SET KEY of the selected item to the string under its
// selector; 391 skips the initialisation check.
void setKey(int32_t checkInitialised) {
    VHVM_REQUIRE(VHvm_moduleShelfOps, VHvm_strings->top > 0);
    std::string key;
    {
        KeyText top;
        top.takeTop();
        // Raised while the text is still on the stack, because top may only be borrowing it.
        if (top.length > VHvm_maximumKeyLength) VHvm_RaiseKeyTooLong(top.text, top.length);
        // The key lies above any selector, so it has to be copied and popped before the item
        // operand can be resolved. The copy is needed since top.text may belong to the entry that
        // is popped next.
        key.assign(top.text, top.length);
    }
    VHvm_PopStrings(1);
    VHvm_itemRef reference;
    VHvm_ResolveItemOperand(1, 1, checkInitialised, &reference);
    if (reference.shelf->flags & VHvm_shelfDefault) raiseDefaultShelf("SET KEY", reference.shelf);
    VHvm_SetItemKey(reference.shelf, reference.number, key.data(),
                    static_cast<uint32_t>(key.size()));
}

void opSetKey() { setKey(1); }
void opSetKeyUnchecked() { setKey(0); }

// BranchIfItemHasKey: branch on whether the selected item has a key.
int32_t opItemHasKey() {
    VHvm_itemSlot* slot = VHvm_ResolveItemOperand(1, 1, 1, nullptr);
    // The slot cannot be null here, as the operand was resolved with mustExist set. Both targets
    // are read from the old VHvm_ip before it changes.
    VHvm_ip = slot->key != nullptr ? VHvm_ip[3].target : VHvm_ip[4].target;
    return 1;
}

[[noreturn]] void raiseCopySize(VHsys_error error, VHvm_shelf* target, VHvm_shelf* source) {
    char* detail = VHsys_ScratchBuffer(0);
    const char* targetType = VHvm_ShelfTypeName(target);
    const char* sourceType = VHvm_ShelfTypeName(source);
    VHsys_FormatBounded(
        detail, VHsys_scratchBufferSize, "For target %.*s '%.*s'; For source %.*s '%.*s'.",
        static_cast<int>(std::strlen(targetType)), targetType, static_cast<int>(target->nameLength),
        target->name, static_cast<int>(std::strlen(sourceType)), sourceType,
        static_cast<int>(source->nameLength), source->name);
    raiseShelfError(error, detail, target, source);
}

// A stream item can be copied once it is closed and holds a buffer.
int32_t checkCopyableStream(VHvm_itemSlot* slot, void*) {
    VHio_stream* s = slot->stream;
    // An item that was never attached has no text to check; copyItemValue gives the target a new
    // stream for it.
    if (s == nullptr || s->state == VHio_streamUnattached) return 1;
    if (s->state == VHio_streamOpen) VHio_RaiseStreamError(VHerr_copyOpenStream, s);
    if (s->attachment == nullptr || s->attachment->kind != VHio_attachBuffer)
        VHio_RaiseStreamError(VHerr_copyUnattachedStream, s);
    VHio_CheckJournalCopyable(s->attachment);
    return 1;
}

// The value of a copied item: counters and switches as they are, a stream as
// a closed stream over its own copy of the text, an opaque value shared.
void copyItemValue(VHvm_shelf* target, const VHvm_itemSlot* from, VHvm_itemSlot* to) {
    if (target->kind != VHvm_shelfStream) {
        *to = VHvm_itemSlot{};
        if (target->kind == VHvm_shelfOpaque)
            to->opaque = VHxf_CopyOpaqueItemValue(from->opaque);
        else
            to->counter = from->counter;
        return;
    }
    VHio_stream* s = from->stream;
    if (s == nullptr || s->state == VHio_streamUnattached) {
        // There is nothing to copy, so the target's item starts as a new item would.
        VHvm_SetInitialItemValue(target, to);
        return;
    }
    VHio_stream* copy = VHio_CopyStream(s, target);
    // The copy must point to the slot that now holds it, not to the source's.
    copy->link = to;
    to->stream = copy;
}

// CopyShelf: COPY (flag 0) and COPY-CLEAR (flag 1) of a whole shelf onto another.
void opCopy() {
    const bool clear = VHvm_ip[1].word != 0;
    // Word 1 is the flag, words 2 and 3 name the source, and words 4 and 5 the target.
    VHvm_shelf* source = VHvm_ResolveShelfOperand(2, 1);
    VHvm_shelf* target = VHvm_ResolveShelfOperand(4, 1);
    // Copying a shelf onto itself changes nothing, and it must return here, since clearing the
    // target below would empty the source. With the clear flag it is an error.
    if (source == target) {
        if (clear) {
            char* detail = VHsys_ScratchBuffer(0);
            VHsys_FormatBounded(detail, VHsys_scratchBufferSize, "For %s '%.*s'.",
                                VHvm_ShelfTypeName(source), static_cast<int>(source->nameLength),
                                source->name);
            raiseShelfError(VHerr_copyClearToItself, detail, source);
        }
        return;
    }
    const uint32_t count = source->itemCount;
    uint32_t guarded = 0;
    // The target must not shrink below what its loop started with. With a start count of 5, a
    // source of 3 items is refused and one of 5 passes.
    if (VHvm_RepeatOverStartCount(target, &guarded) && count < guarded) {
        char* detail = VHsys_ScratchBuffer(0);
        VHsys_FormatBounded(
            detail, VHsys_scratchBufferSize, "For %s '%.*s', size %lu. For %s '%.*s', size %lu.",
            VHvm_ShelfTypeName(target), static_cast<int>(target->nameLength), target->name,
            static_cast<unsigned long>(guarded), VHvm_ShelfTypeName(source),
            static_cast<int>(source->nameLength), source->name, static_cast<unsigned long>(count));
        raiseShelfError(VHerr_copyEnlargesRepeatOver, detail, target, source);
    }
    // A fixed target takes a source of exactly its own size, while any other target just needs its
    // maximum to be large enough.
    if (target->flags & VHvm_shelfFixedSize) {
        if (target->itemCount != count) raiseCopySize(VHerr_copyToFixedShelf, target, source);
    } else if (target->maximumSize < count) {
        raiseCopySize(VHerr_copyTooLarge, target, source);
    }
    // Checked before the target is cleared, so that a refusal leaves its old items alone.
    if (!clear && source->kind == VHvm_shelfStream)
        VHvm_ForEachItem(source, checkCopyableStream, nullptr);
    if (clear) {
        // The source is going to be emptied, so it has to pass the tests of an ordinary CLEAR.
        // They are made here because the clear at the end is forced and skips them.
        if (source->flags & VHvm_shelfFixedSize)
            raiseShelfAction(VHerr_modifyFixedShelf, "CLEAR", source);
        if (source->repeatOverUses > 0) {
            char* detail = VHsys_ScratchBuffer(0);
            VHsys_FormatBounded(detail, VHsys_scratchBufferSize, "For %s '%.*s'.",
                                VHvm_ShelfTypeName(source), static_cast<int>(source->nameLength),
                                source->name);
            raiseShelfError(VHerr_clearInRepeatOver, detail, source);
        }
    }
    // Forced, because the size and loop checks above have already decided that the target may be
    // replaced.
    VHvm_ClearShelf(target, 1, 1);
    if (!clear) {
        VHvm_CopyShelfItems(source, target);
        target->flags |= VHvm_shelfInitialised;
        return;
    }
    // COPY-CLEAR moves the values instead of copying them, so open streams need no copy check.
    for (uint32_t n = 1; n <= count; ++n) {
        VHvm_itemSlot* from = VHvm_TreeLocate(source, n, nullptr, nullptr);
        VHvm_itemSlot* to = VHvm_TreeInsert(target, n);
        {
            // The value moves: the source gives it up below.
            *to = VHvm_itemSlot{};
            to->counter = 0;
            if (target->kind == VHvm_shelfStream) {
                to->stream = from->stream;
                // The source lets go of the stream, so clearing the source below passes over it
                // and does not free what the target now owns.
                from->stream = nullptr;
                if (to->stream != nullptr) {
                    // The link still names the source's slot, which is about to be freed.
                    to->stream->link = to;
                }
            } else if (target->kind == VHvm_shelfOpaque) {
                to->opaque = from->opaque;
                from->opaque = nullptr;
            } else {
                to->counter = from->counter;
            }
        }
        if (from->key != nullptr) {
            VHvm_EnsureKeyTable(target);
            // Keys are not moved but made again in the target's table. The source's keys are
            // released when it is cleared.
            VHvm_itemKey* key = VHvm_MakeKey(target, from->key->text, from->key->length);
            VHvm_itemNode* leaf;
            uint32_t index;
            VHvm_TreeLocate(target, n, &leaf, &index);
            key->leaf = leaf;
            key->slotIndex = index;
            to->key = key;
        }
    }
    // Done after the loop, since the loop still reads the source's slots and key texts.
    VHvm_ClearShelf(source, 1, 1);
    target->flags |= VHvm_shelfInitialised;
}

// RegisterBuiltinShelves: register the four built-in shelves of markup processing.
void opRegisterBuiltinShelves() {
    for (uint32_t k = 0; k < 4; ++k) {
        VHvm_itemRef reference;
        // The four operands start at words 1, 3, 5 and 7, two words each. The shelves may be empty
        // or not yet initialised, so neither is checked.
        VHvm_ResolveItemOperand(1 + 2 * k, 0, 0, &reference);
        VHvm_RegisterBuiltinShelf(k + 1, reference.shelf);
    }
}

// SetSwitchTrue and SetSwitchFalse: a switch item := true / false.
// An item of another kind (a stream's, say) is refused.
VHvm_itemSlot* switchItem() { return VHvm_ResolveItemOperandOfKind(1, 1, 1, VHvm_shelfSwitch); }

void opSetSwitchTrue() { switchItem()->counter = 1; }

void opSetSwitchFalse() { switchItem()->counter = 0; }

}  // namespace

void VHvm_RegisterShelfHandlers(VHvm_opcodeHandler* table) {
    VHvm_SetStepping<VHop_ClearShelf, opClear>(table);
    VHvm_SetStepping<VHop_CopyShelf, opCopy>(table);
    VHvm_SetStepping<VHop_MarkInitialised, opMarkInitialised>(table);
    VHvm_SetStepping<VHop_NewBuiltinItem, opNewItem>(table);
    VHvm_SetStepping<VHop_NewItem, opNewItem>(table);
    // Functions returning void are registered through VHvm_SetStepping. This one and the two
    // branch handlers are entered directly, because they set VHvm_ip and return the event
    // themselves.
    table[VHop_PushItemNumber] = opItemNumber;
    table[VHop_BranchIfHasKey] = opHasKey;
    VHvm_SetStepping<VHop_RemoveItem, opRemoveItem>(table);
    VHvm_SetStepping<VHop_RemoveKey, opRemoveKey>(table);
    VHvm_SetStepping<VHop_SetKey, opSetKey>(table);
    VHvm_SetStepping<VHop_SetKeyUnchecked, opSetKeyUnchecked>(table);
    table[VHop_BranchIfItemHasKey] = opItemHasKey;
    VHvm_SetStepping<VHop_RegisterBuiltinShelves, opRegisterBuiltinShelves>(table);
    VHvm_SetStepping<VHop_SetSwitchTrue, opSetSwitchTrue>(table);
    VHvm_SetStepping<VHop_SetSwitchFalse, opSetSwitchFalse>(table);
    VHvm_RegisterItemReferenceHandlers(table);
    VHvm_RegisterSelfTestHandlers(table);
}
