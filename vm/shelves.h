// Shelves: the run-time form of program variables. A shelf is an ordered,
// growable sequence of items, each holding one value (a counter, a switch, a
// stream or an opaque value) and optionally a key. This holds the shelf
// record, the eight program shelf lists read from sections 7 to 14, the
// built-in shelf table, and the resolution of the two-word shelf operands of
// instructions.
#pragma once

#include <cstdint>
#include <vector>

#include "image.h"
#include "vm/item_trees.h"
#include "vm/key_tables.h"
#include "vm/machine.h"
#include "vm/stacks.h"
#include "vm/variables.h"

struct VHio_stream;
struct VHvm_buffer;

enum VHvm_shelfKind : uint8_t {
    VHvm_shelfCounter = 2,
    VHvm_shelfSwitch = 3,
    VHvm_shelfStream = 4,
    VHvm_shelfOpaque = 5,
};

enum VHvm_shelfFlag : uint8_t {
    VHvm_shelfFixedSize = 0x01,
    VHvm_shelfLocal = 0x02,
    VHvm_shelfCommandLineSettable = 0x04,
    VHvm_shelfSetFromCommandLine = 0x08,
    VHvm_shelfDefault = 0x10,
    VHvm_shelfInUse = 0x20,
    VHvm_shelfInitialised = 0x40,
    VHvm_shelfZeroCounters = 0x80,
};

struct VHvm_itemSlot {
    union {
        int32_t counter;  // counter or switch value
        VHio_stream* stream;
        void* opaque;
    };
    VHvm_itemKey* key;
};

struct VHvm_shelf {
    VHvm_shelf* next;
    const char* name;
    uint32_t maximumSize;
    uint32_t initialSize;
    const void* opaqueType;
    uint8_t kind;
    uint8_t flags;
    uint16_t nameLength;
    int32_t repeatOverUses;
    uint32_t itemCount;
    uint8_t depth;  // depth of the item tree, 0 when empty
    VHvm_itemNode* root;
    VHvm_itemNode* lastLeaf;  // leaf of the last item
    VHvm_itemSlot* lastSlot;  // the last (default) item
    VHvm_keyTable* keyTable;  // null until the first key; CLEAR may leave it empty
};

struct VHvm_itemRef {
    VHvm_shelf* shelf;
    uint32_t number;  // 1-based
    VHvm_itemSlot* slot;
    VHvm_itemNode* node;  // the leaf of the slot
};

// List kinds: 1 global COUNTER, 2 global opaque, 3 global STREAM, 4 global
// SWITCH, 5 to 8 the local lists of the same types.
inline constexpr uint32_t VHvm_shelfListCount = 8;

void VHvm_InitShelves();
void VHvm_TermShelves();
// Reads one of the sections 7 to 14.
void VHvm_LoadShelfSection(uint32_t section, const VHimg_reader& reader);
// The shelf at position n (from 0) of a list, or null.
VHvm_shelf* VHvm_NthProgramShelf(uint32_t n, uint32_t listKind);
uint32_t VHvm_ShelfListCount(uint32_t listKind);
// Searches a global list from position first by a name given in any case.
VHvm_shelf* VHvm_FindShelfByName(uint32_t listKind, uint32_t first, const char* name,
                                 uint32_t length);

// Items.
VHvm_itemSlot* VHvm_LocateItem(VHvm_shelf* shelf, uint32_t number);  // error 6077 outside
VHvm_itemSlot* VHvm_InsertItem(VHvm_shelf* shelf, uint32_t position, int32_t takeKey,
                               int32_t placement);
// NEW of an item that holds its shelf's initial value: the item operand at
// instruction word i gives the position, placement 1 puts the item before
// it, any other after; with takeKey the key is popped from the string stack.
VHvm_itemSlot* VHvm_NewDefaultItem(unsigned i, uint32_t placement, int32_t takeKey,
                                   VHvm_shelf** shelf);
// Removes every item. A forced clear (of a shelf whose record is dropped or
// refilled at once) frees the key table; CLEAR keeps an emptied one of the
// first size for the keys that come next.
void VHvm_ClearShelf(VHvm_shelf* shelf, int32_t force, int32_t closeMode);
// Copies every item of source, with its key, onto the empty target (streams
// only when closed on a buffer: errors 6080, 6082).
void VHvm_CopyShelfItems(VHvm_shelf* source, VHvm_shelf* target);
void VHvm_ResetShelfToSingleItem(VHvm_shelf* shelf);
void VHvm_SetInitialItemValue(VHvm_shelf* shelf, VHvm_itemSlot* slot);
// The items of global opaque shelves are made while the program is loaded,
// before their creators can be called: at the start of the run each gets
// its value from the creator of its type.
void VHvm_CreateGlobalOpaqueValues();
// Gives a new item of a stream shelf the text as the buffer of a closed
// stream; the stream takes the buffer.
void VHvm_SetItemText(VHvm_shelf* shelf, VHvm_itemSlot* slot, VHvm_buffer* text, uint32_t length);
VHvm_itemSlot* VHvm_FindItemByKey(VHvm_shelf* shelf, const char* key, uint32_t length,
                                  uint32_t* number);
// Removes item number with its key and value (errors 6035, 6077, 6072).
void VHvm_RemoveItem(VHvm_shelf* shelf, uint32_t number);
// Removes the key of item number (error 6077 outside the shelf).
void VHvm_RemoveItemKey(VHvm_shelf* shelf, uint32_t number);
// Gives item number the key in place of the one it had; errors 6077, 6021
// and the key-too-long limit (the item has lost its old key by then).
void VHvm_SetItemKey(VHvm_shelf* shelf, uint32_t number, const char* text, uint32_t length);
// VHvm_SetItemKey for a key of at most the maximum length, with its hash,
// that no item but this one has (looked for with VHvm_FindHashedKey).
void VHvm_SetCheckedItemKey(VHvm_shelf* shelf, uint32_t number, uint32_t hash, const char* text,
                            uint32_t length);
// The item number of a stream item's stream record (0 when not found).
uint32_t VHvm_ItemNumberOfSlot(VHvm_shelf* shelf, const VHio_stream* stream);
const char* VHvm_ShelfTypeName(const VHvm_shelf* shelf);
// Error 6052 for the shelf and the key text.
[[noreturn]] void VHvm_RaiseUnknownKey(VHvm_shelf* shelf, const char* key, uint32_t length);

// Operand resolution (the operand words at VHvm_ip[i] and VHvm_ip[i + 1]).
VHvm_shelf* VHvm_ResolveShelfOperand(unsigned i, int32_t checkInitialised);
VHvm_itemSlot* VHvm_ResolveItemOperand(unsigned i, int32_t mustExist, int32_t checkInitialised,
                                       VHvm_itemRef* reference);
// As VHvm_ResolveItemOperand, for an instruction that reads its items as one
// kind of shelf only (VHvm_shelfStream, ...; a counter or switch item names
// both of those): an item's value shares its word with the records of the
// other kinds, so a damaged operand that names another kind (through an
// alias as well) stops here. Out of line, so that the short way below stays
// short in each handler that has it inline.
[[gnu::noinline]] VHvm_itemSlot* VHvm_ResolveItemOperandOfKindInGeneral(
    unsigned i, int32_t mustExist, int32_t checkInitialised, uint8_t kind, uint8_t alsoKind);
// The shelf of live variable i of the current frame, or null (a free slot
// or an index out of range). A live variable's record carries the in-use
// flag, a free one (and the unused entry 0) none.
inline VHvm_shelf* VHvm_LiveVariableShelf(uint32_t index) {
    const VHvm_variableFrame* f = VHvm_currentVariables;
    if (index >= f->indexLimit) return nullptr;
    VHvm_shelf* shelf = &f->variables[index];
    return (shelf->flags & VHvm_shelfInUse) ? shelf : nullptr;
}

// The last item of a global shelf that is initialised and has items, or of
// a live local shelf that has items, the operand of most counter and stream
// instructions, is taken at once; so is the item of such a shelf that the
// counter on top selects within its items (fields @ n), the counter popped.
inline VHvm_itemSlot* VHvm_ResolveItemOperandOfKind(unsigned i, int32_t mustExist,
                                                    int32_t checkInitialised, uint8_t kind,
                                                    uint8_t alsoKind = 0) {
    const uint32_t mode = VHvm_ip[i + 1].word;
    const VHvm_shelf* shelf = nullptr;
    if (mode == 1 || mode == 5) {
        shelf = static_cast<const VHvm_shelf*>(VHvm_ip[i].pointer);
        if (!(shelf->flags & VHvm_shelfInitialised)) shelf = nullptr;
    } else if (mode == 2 || mode == 6) {
        shelf = VHvm_LiveVariableShelf(VHvm_ip[i].word);
    }
    if (shelf != nullptr && shelf->itemCount != 0 &&
        (shelf->kind == kind || shelf->kind == alsoKind)) {
        if (mode <= 2) return shelf->lastSlot;
        const VHvm_counterStack* counters = VHvm_counters;
        if (counters->top != 0) {
            const int32_t selector = counters->entries[counters->top];
            if (selector > 0 && static_cast<uint32_t>(selector) <= shelf->itemCount) {
                VHvm_PopCounter();
                // When the root is the last leaf, that one leaf holds the
                // items in order, the last of them in the last slot.
                const uint32_t before = shelf->itemCount - static_cast<uint32_t>(selector);
                return before == 0 || shelf->root == shelf->lastLeaf
                           ? shelf->lastSlot - before
                           : VHvm_TreeLocate(shelf, static_cast<uint32_t>(selector), nullptr,
                                             nullptr);
            }
        }
    }
    return VHvm_ResolveItemOperandOfKindInGeneral(i, mustExist, checkInitialised, kind, alsoKind);
}
// Only {shelf, number} of an item operand; counter and key selectors are popped.
void VHvm_ResolveItemPosition(unsigned i, VHvm_itemRef* reference);

// Built-in shelves of markup processing (identifiers 1 to 4).
void VHvm_RegisterBuiltinShelf(uint32_t identifier, VHvm_shelf* shelf);
void VHvm_IncrementBuiltinCounter(uint32_t identifier);
void VHvm_SetBuiltinShelfValue(uint32_t identifier, int32_t value);

void VHvm_RegisterShelfHandlers(VHvm_opcodeHandler* table);
