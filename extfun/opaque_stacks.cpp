// The opaque-value stacks and their instructions (see opaque_stacks.h).
#include "extfun/opaque_stacks.h"

#include <cstdlib>

#include "extfun/function_table.h"
#include "extfun/handlers.h"
#include "extfun/opaque_values.h"
#include "external_functions.h"
#include "run_time.h"
#include "vm/buffers.h"
#include "vm/shelves.h"
#include "vm/stacks.h"

namespace {

constexpr int32_t kModule = VHxf_moduleOpaque;
constexpr int kBanks = 3;
constexpr uint32_t kFirstCapacity = 300;

struct OpaqueStack {
    ZQ_ZqxHeader_t** entries;
    uint32_t top;  // number of entries
    uint32_t capacity;
};

OpaqueStack stacks[kBanks];
OpaqueStack* current = &stacks[1];

// Grows when fewer than two free places remain: to 300 entries at first,
// then to three times the size. Out of line: a push that has the room,
// nearly every one, is a compare and a store.
[[gnu::noinline]] void grow(OpaqueStack& s, uint32_t free) {
    uint64_t wanted = s.capacity == 0 ? kFirstCapacity : uint64_t{s.capacity} * 3;
    while (wanted - s.top < free) wanted *= 3;
    VHVM_REQUIRE(kModule, wanted <= UINT32_MAX / sizeof(ZQ_ZqxHeader_t*));
    auto* grown = static_cast<ZQ_ZqxHeader_t**>(
        std::realloc(s.entries, sizeof(ZQ_ZqxHeader_t*) * static_cast<size_t>(wanted)));
    VHVM_REQUIRE(kModule, grown != nullptr);
    s.entries = grown;
    s.capacity = static_cast<uint32_t>(wanted);
}

inline void reserve(OpaqueStack& s, uint32_t free) {
    if (s.capacity - s.top < free) grow(s, free);
}

ZQ_ZqxHeader_t* slotValue(VHvm_itemSlot* slot) {
    return static_cast<ZQ_ZqxHeader_t*>(slot->opaque);
}

// PickOpaque: pushes a copy of the value at depth d.
void opPickOpaque() {
    ZQ_ZqxHeader_t* value = *VHxf_OpaqueValueAt(VHvm_ip[1].word);
    VHxf_PushOpaqueValue(VHxf_CopyOpaqueValue(value));
}

// DropOpaqueValues: pops and releases n values.
void opDropOpaqueValues() { VHxf_PopOpaqueValues(VHvm_ip[1].word); }

// ReleaseOpaqueValues: records the instruction in the scope record, then
// releases the values above the scope's base count plus c.
void opReleaseOpaqueValues() {
    VHio_TopScope().resume = VHvm_ip;
    VHio_MaterialiseScopeRecords();
    const uint32_t keep = VHio_TopScope().depths[VHvm_depthOpaque] + VHvm_ip[1].word;
    const uint32_t depth = VHvm_depths->counts[VHvm_depthOpaque];
    if (depth > keep) VHxf_PopOpaqueValues(depth - keep);
}

// StoreOpaqueItem(Existing): the item's old value is released and the top
// value moves into it. The item is resolved first, so that an error leaves
// the value on the stack, where the scope's unwinding releases it.
template <int32_t CheckInitialised>
void opStoreOpaqueItem() {
    VHvm_itemSlot* slot = VHvm_ResolveItemOperandOfKind(1, 1, CheckInitialised, VHvm_shelfOpaque);
    VHxf_ReleaseOpaqueItemValue(&slot->opaque);
    slot->opaque = VHxf_PopOpaqueValue();
}

// PushOpaqueItemCopy: pushes a copy of the item's value.
void opPushOpaqueItemCopy() {
    VHvm_itemSlot* slot = VHvm_ResolveItemOperandOfKind(1, 1, 1, VHvm_shelfOpaque);
    ZQ_ZqxHeader_t* value = slotValue(slot);
    VHxf_PushOpaqueValue(VHxf_CopyOpaqueValue(value != nullptr ? value : VHxf_UndefinedOpaque()));
}

void opPushUndefinedOpaque() { VHxf_PushOpaqueValue(VHxf_UndefinedOpaque()); }

// SlideOpaqueValues a b: the values at depths a + 1 to b are released and
// the top a + 1 values move down into their places.
void opSlideOpaqueValues() {
    const uint32_t a = VHvm_ip[1].word, b = VHvm_ip[2].word;
    VHVM_REQUIRE(kModule, b > a && b < current->top);
    ZQ_ZqxHeader_t** base = current->entries + (current->top - 1 - b);
    for (uint32_t i = 0; i < b - a; ++i) {
        ZQ_ZqxHeader_t** place = base + i;
        VHxf_ReleaseOpaqueValue(place);
        *place = VHxf_UndefinedOpaque();
    }
    for (uint32_t i = 0; i <= a; ++i) {
        ZQ_ZqxHeader_t** from = current->entries + (current->top - 1 - a + i);
        base[i] = *from;
        *from = VHxf_UndefinedOpaque();
    }
    current->top -= b - a;
    VHvm_depths->counts[VHvm_depthOpaque] -= b - a;
}

// DisplayOpaque: pops a value and pushes its display text.
void opDisplayOpaque() {
    ZQ_ZqxHeader_t** top = VHxf_OpaqueValueAt(0);
    uint32_t length = 0;
    VHvm_buffer* text = VHxf_DisplayOpaqueValue(*top, &length);
    VHvm_PushBufferString(text, length);
    VHvm_ReleaseBuffer(text);
    VHxf_PopOpaqueValues(1);
}

}  // namespace

void VHxf_InitOpaqueStacks() {
    for (OpaqueStack& s : stacks) s = OpaqueStack{nullptr, 0, 0};
    current = &stacks[1];
}

void VHxf_TermOpaqueStacks() {
    for (OpaqueStack& s : stacks) {
        while (s.top > 0) VHxf_ReleaseOpaqueValueQuietly(s.entries[--s.top]);
        std::free(s.entries);
        s = OpaqueStack{nullptr, 0, 0};
    }
    current = &stacks[1];
}

void VHxf_SelectOpaqueStackBank(int bank) {
    VHVM_REQUIRE(kModule, bank >= 0 && bank < kBanks);
    current = &stacks[bank];
}

void VHxf_PushOpaqueValue(ZQ_ZqxHeader_t* value) {
    VHVM_REQUIRE(kModule, value != nullptr);
    OpaqueStack& s = *current;
    reserve(s, 2);
    s.entries[s.top++] = value;
    ++VHvm_depths->counts[VHvm_depthOpaque];
}

ZQ_ZqxHeader_t* VHxf_PopOpaqueValue() {
    OpaqueStack& s = *current;
    VHVM_REQUIRE(kModule, s.top > 0);
    ZQ_ZqxHeader_t* value = s.entries[--s.top];
    s.entries[s.top] = nullptr;
    --VHvm_depths->counts[VHvm_depthOpaque];
    return value;
}

void VHxf_PopOpaqueValues(uint32_t n) {
    OpaqueStack& s = *current;
    VHVM_REQUIRE(kModule, n <= s.top);
    for (uint32_t i = 0; i < n; ++i) {
        // The entry leaves the stack before its release runs: a failed
        // release is reported once, not again by the unwinding.
        ZQ_ZqxHeader_t* value = s.entries[--s.top];
        s.entries[s.top] = nullptr;
        --VHvm_depths->counts[VHvm_depthOpaque];
        VHxf_ReleaseOpaqueValue(&value);
    }
}

ZQ_ZqxHeader_t** VHxf_OpaqueValueAt(uint32_t depth) {
    OpaqueStack& s = *current;
    VHVM_REQUIRE(kModule, depth < s.top);
    return &s.entries[s.top - 1 - depth];
}

uint32_t VHxf_OpaqueValueCount() { return current->top; }

void* VHxf_TakeTopOpaqueValue() { return VHxf_PopOpaqueValue(); }

void VHxf_PushOpaqueItemValue(void* value) {
    VHxf_PushOpaqueValue(static_cast<ZQ_ZqxHeader_t*>(value));
}

void VHxf_RegisterOpaqueHandlers(VHvm_opcodeHandler* table) {
    VHvm_SetStepping<VHop_PickOpaque, opPickOpaque>(table);
    VHvm_SetStepping<VHop_DropOpaqueValues, opDropOpaqueValues>(table);
    VHvm_SetStepping<VHop_ReleaseOpaqueValues, opReleaseOpaqueValues>(table);
    VHvm_SetStepping<VHop_StoreOpaqueItem, opStoreOpaqueItem<1>>(table);
    VHvm_SetStepping<VHop_StoreOpaqueItemExisting, opStoreOpaqueItem<0>>(table);
    VHvm_SetStepping<VHop_PushOpaqueItemCopy, opPushOpaqueItemCopy>(table);
    VHvm_SetStepping<VHop_PushUndefinedOpaque, opPushUndefinedOpaque>(table);
    VHvm_SetStepping<VHop_SlideOpaqueValues, opSlideOpaqueValues>(table);
    VHvm_SetStepping<VHop_DisplayOpaque, opDisplayOpaque>(table);
}
