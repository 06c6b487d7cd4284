// Arguments of an external function and the shelf services.
//
// A value argument is a counter, switch or stream text that the caller left
// on a value stack; it has one item, number 1, without a key. A shelf
// argument (READ-ONLY, MODIFIABLE, REMAINDER) is a reference to a shelf of
// the program and the item it designates; only a MODIFIABLE one may be
// changed.
#pragma once

#include <cstdint>

#include "extfun/function_table.h"
#include "extfun/records.h"
#include "vm/item_references.h"
#include "vm/shelves.h"

struct VHvm_itemSlot;

// Every shelf service asks these of its argument, most more than once: they
// are inline so that a service's questions come to a few loads.

// The item-reference entry of a shelf argument (not a value argument).
inline const VHvm_itemRefEntry* VHxf_EntryOfArgument(const VHxf_argumentRecord* a) {
    const uint32_t count = VHvm_ItemReferenceCount();
    VHVM_REQUIRE(VHxf_moduleArguments, a->shelfReference < count);
    return VHvm_ItemReferenceAt(count - 1 - a->shelfReference);
}

// The shelf a shelf argument refers to (null for a value argument or an
// optional argument that was not given).
inline VHvm_shelf* VHxf_ShelfOfArgument(const VHxf_argumentRecord* a) {
    if (a->argumentClass == VHxf_classValue) return nullptr;
    const VHvm_itemRefEntry* e = VHxf_EntryOfArgument(a);
    if (e->kind < VHvm_shelfCounter || e->kind > VHvm_shelfOpaque) return nullptr;
    return e->shelf;
}

// True when 1 <= item <= the argument's item count (1 for a value).
inline bool VHxf_ItemInRange(const VHxf_argumentRecord* a, int32_t item) {
    if (a->argumentClass == VHxf_classValue) return item == 1;
    const VHvm_shelf* shelf = VHxf_ShelfOfArgument(a);
    return shelf != nullptr && item >= 1 && static_cast<uint32_t>(item) <= shelf->itemCount;
}

// The class failure of an argument that is not MODIFIABLE.
int32_t VHxf_ClassRefusal(const VHxf_argumentRecord* a);

// The class failure of a shelf change on this argument, 0 for MODIFIABLE.
inline int32_t VHxf_ClassFailure(const VHxf_argumentRecord* a) {
    if (a->argumentClass != VHxf_classModifiable) return VHxf_ClassRefusal(a);
    return VHxf_ShelfOfArgument(a) != nullptr ? 0 : ZQXF_fi_ItemNotInShelf;
}
// The stream test of a shelf change: 0, or failure 31 or 20.
struct VHio_stream;
int32_t VHxf_StreamTest(const VHio_stream* stream);

// Finding arguments (interface 1).
ZQXF_CounterShelf_type* VHxf_CounterArgumentByName(VHxf_apiHandle* h,
                                                   const ZQXF_CountedString* name);
ZQXF_StreamShelf_type* VHxf_StreamArgumentByName(VHxf_apiHandle* h, const ZQXF_CountedString* name);
ZQXF_SwitchShelf_type* VHxf_SwitchArgumentByName(VHxf_apiHandle* h, const ZQXF_CountedString* name);
ZQXF_CounterShelf_type* VHxf_CounterArgument(VHxf_apiHandle* h, int32_t position);
ZQXF_StreamShelf_type* VHxf_StreamArgument(VHxf_apiHandle* h, int32_t position);
ZQXF_SwitchShelf_type* VHxf_SwitchArgument(VHxf_apiHandle* h, int32_t position);
int32_t VHxf_NumberOfArguments(VHxf_apiHandle* h);
ZQXF_ArgumentInfo_type* VHxf_ArgumentInfo(VHxf_apiHandle* h, int32_t position);

// Argument information (interface 0).
ZQXF_Source_type* VHxf_ArgumentName(VHxf_apiHandle* h);
int32_t VHxf_ArgumentClass(VHxf_apiHandle* h);
int32_t VHxf_ArgumentIsOptional(VHxf_apiHandle* h);
ZQXF_Source_type* VHxf_ArgumentTypeName(VHxf_apiHandle* h);
int32_t VHxf_ArgumentObjectType(VHxf_apiHandle* h);
int32_t VHxf_ArgumentPosition(VHxf_apiHandle* h);

// Shelf services (interfaces 2, 3, 4 and 8).
int32_t VHxf_NumberOf(VHxf_apiHandle* h);
int32_t VHxf_ItemNumberOfKey(VHxf_apiHandle* h, const ZQXF_CountedString* key);
int32_t VHxf_Clear(VHxf_apiHandle* h);
int32_t VHxf_Remove(VHxf_apiHandle* h, int32_t item);
int32_t VHxf_DefaultItem(VHxf_apiHandle* h);
int32_t VHxf_InsertAfter(VHxf_apiHandle* h, int32_t item);
int32_t VHxf_RemoveKey(VHxf_apiHandle* h, int32_t item);
int32_t VHxf_SetKey(VHxf_apiHandle* h, int32_t item, const ZQXF_CountedString* key);
ZQXF_Source_type* VHxf_KeyOfItem(VHxf_apiHandle* h, int32_t item);
int32_t VHxf_CounterValue(VHxf_apiHandle* h, int32_t item);
int32_t VHxf_SetCounter(VHxf_apiHandle* h, int32_t item, int32_t value);
int32_t VHxf_SwitchValue(VHxf_apiHandle* h, int32_t item);
int32_t VHxf_SetSwitch(VHxf_apiHandle* h, int32_t item, int32_t value);
int32_t VHxf_ToggleSwitch(VHxf_apiHandle* h, int32_t item);
int32_t VHxf_IsSpecified(VHxf_apiHandle* h);
// Slots 103, 99 and 95 (interfaces 1 and 8).
ZQXF_OpaqueShelf_type* VHxf_OpaqueArgument(VHxf_apiHandle* h, int32_t position);
ZQ_ZqxHeader_t* VHxf_GetOpaqueItemReference(VHxf_apiHandle* h, int32_t item);
int32_t VHxf_SetOpaqueItem(VHxf_apiHandle* h, int32_t item, ZQ_ZqxHeader_t* value);
ZQXF_ArgumentInfo_type* VHxf_ArgumentInfoOfShelf(VHxf_apiHandle* h);
