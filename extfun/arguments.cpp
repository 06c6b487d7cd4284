// Arguments and shelf services (see arguments.h).
#include "extfun/arguments.h"

#include <cstring>
#include <string>

#include "extfun/function_table.h"
#include "extfun/interface_tables.h"
#include "extfun/opaque_stacks.h"
#include "extfun/opaque_values.h"
#include "extfun/texts.h"
#include "runtime/streams/streams.h"
#include "system/chartables.h"
#include "vm/domains.h"
#include "vm/item_references.h"
#include "vm/key_tables.h"
#include "vm/program.h"
#include "vm/shelves.h"
#include "vm/stacks.h"

namespace {

// Serves external functions' requests about the arguments of their call: finding an argument,
// describing it, and reading or changing its shelf. A lookup by position or name starts from the
// call handle and hands out a handle that points into the argument record; the later services turn
// that handle back into the record, and from there reach the shelf, or the stack entry for a value
// argument. Results travel on two paths, the return value and the failure indicator in the handle
// passed in, which is 0 after success. Changes are made after the checks of class, range, locks
// and stream use, so a refused change leaves the shelf as it was.
constexpr int32_t kModule = VHxf_moduleArguments;

// The cast relies on the handle passed in being the one that begins the call record, so a shelf or
// information handle must not be given here.
VHxf_callRecord* callOf(VHxf_apiHandle* h) { return reinterpret_cast<VHxf_callRecord*>(h); }
// Takes the information handle, the head of an argument record, and relies on that head being the
// record's first member. Shelf handles sit elsewhere in the record and go through
// VHxf_ArgumentOfShelf instead.
VHxf_argumentRecord* infoOf(VHxf_apiHandle* h) { return reinterpret_cast<VHxf_argumentRecord*>(h); }

bool isValue(const VHxf_argumentRecord* a) { return a->argumentClass == VHxf_classValue; }

// Returns 0 so that a service can record the code and leave in one statement. The code must not be
// 0, because 0 in the indicator means success.
int32_t fail(VHxf_apiHandle* h, int32_t code) {
    h->failureIndicator = code;
    return 0;
}

// The pointer counterpart of fail, for services whose result is a handle or an opaque value.
template <class T>
T* failNull(VHxf_apiHandle* h, int32_t code) {
    h->failureIndicator = code;
    return nullptr;
}

// Clears the indicator as well, since a code left by an earlier call on the same handle would
// otherwise look like a failure of this one.
int32_t succeed(VHxf_apiHandle* h, int32_t result) {
    h->failureIndicator = 0;
    return result;
}

// The pair of specified bits of an optional argument: bit 0 the lower one.
uint32_t specifiedBits(const VHxf_argumentRecord* a) {
    // The optional word packs three things: bit 0 says that the argument is optional, bits 1 to 5
    // give a bit position, and the rest is a depth below the top of the counter stack. For example
    // 135 is optional, position 3, depth 2, so the answer is bits 3 and 4 of the entry two below
    // the top.
    const uint32_t depth = a->optionalWord >> 6;
    const uint32_t position = (a->optionalWord >> 1) & 31;
    // The depth must be smaller than top, which keeps the index below at 1 or more.
    VHVM_REQUIRE(kModule, depth < VHvm_counters->top);
    const auto word = static_cast<uint32_t>(VHvm_counters->entries[VHvm_counters->top - depth]);
    return (word >> position) & 3;
}

// An argument that is not optional counts as given without a look at the stack. For an optional
// one either bit of the pair is enough, which is wider than the test in VHxf_IsSpecified.
bool isGiven(const VHxf_argumentRecord* a) {
    return !(a->optionalWord & 1) || specifiedBits(a) != 0;
}

// The counter (or switch word) of a value argument.
int32_t& valueCounter(const VHxf_argumentRecord* a) {
    // For a value argument the shelf reference is a distance down from the top of the counter
    // stack: with top 10 and reference 2 the value is entry 8. The result refers to the live
    // entry, so it must be used before the stack changes.
    VHVM_REQUIRE(kModule, a->shelfReference < VHvm_counters->top);
    return VHvm_counters->entries[VHvm_counters->top - a->shelfReference];
}

const VHvm_itemRefEntry* entryOf(const VHxf_argumentRecord* a) { return VHxf_EntryOfArgument(a); }

// The item slot of an item in range of a shelf argument.
VHvm_itemSlot* slotOf(const VHxf_argumentRecord* a, int32_t item) {
    // Does no range check of its own; callers have passed VHxf_ItemInRange first, directly or
    // through itemChangeFailure. It is for shelf arguments, as a value argument has its value on a
    // stack.
    return VHvm_LocateItem(VHxf_ShelfOfArgument(a), static_cast<uint32_t>(item));
}

// Chooses the code by the type that was asked for, not the type found, so asking for a stream at a
// counter's position reports an unknown stream argument.
int32_t unknownCode(uint32_t objectType) {
    switch (objectType) {
    case VHxf_objectCounter: return ZQXF_fi_UnknownCounterArgument;
    case VHxf_objectSwitch: return ZQXF_fi_UnknownSwitchArgument;
    case VHxf_objectStream: return ZQXF_fi_UnknownStreamArgument;
    default: return ZQXF_fi_UnknownZqxArgument;
    }
}

VHxf_apiHandle* argumentByPosition(VHxf_apiHandle* h, int32_t position, uint32_t objectType) {
    VHxf_callRecord* r = callOf(h);
    // Positions count from 1. Testing for less than 1 first keeps a negative position from turning
    // into a large unsigned number, and the range test must come before the array is read.
    if (position < 1 || static_cast<uint32_t>(position) > r->argumentCount ||
        r->arguments[position - 1].objectType != objectType)
        return failNull<VHxf_apiHandle>(h, unknownCode(objectType));
    VHxf_argumentRecord& a = r->arguments[position - 1];
    // An omitted optional argument exists but has nothing to work on, so it gets its own code and
    // no handle.
    if (!isGiven(&a)) return failNull<VHxf_apiHandle>(h, ZQXF_fi_OptionalArgumentNotSpecified);
    h->failureIndicator = 0;
    return &a.shelfHandle;
}

// The argument names of the program are case-folded; the name asked for is
// folded the same way before it is compared.
VHxf_apiHandle* argumentByName(VHxf_apiHandle* h, const ZQXF_CountedString* name,
                               uint32_t objectType) {
    if (name == nullptr) return failNull<VHxf_apiHandle>(h, ZQXF_fi_NullPointerArgument);
    if (name->length < 0) return failNull<VHxf_apiHandle>(h, ZQXF_fi_NegativeLengthArgument);
    // The conversion to an unsigned size is sound because negative lengths were refused above; -1
    // would otherwise ask for an enormous buffer.
    const auto length = static_cast<size_t>(name->length);
    std::string folded(length, '\0');
    VHsys_FoldCopy(ZQXF_CountedBytes(name), folded.data(), length);
    VHxf_callRecord* r = callOf(h);
    VHxf_argumentRecord* found = nullptr;
    // The search does not stop at a match, so when several arguments share the name and type the
    // last one is taken. The lengths are compared first, which keeps memcmp within both texts.
    for (uint32_t i = 0; i < r->argumentCount; ++i) {
        VHxf_argumentRecord& a = r->arguments[i];
        if (a.objectType == objectType && a.nameLength == length &&
            std::memcmp(a.name, folded.data(), length) == 0)
            found = &a;
    }
    if (found == nullptr) return failNull<VHxf_apiHandle>(h, unknownCode(objectType));
    if (!isGiven(found)) return failNull<VHxf_apiHandle>(h, ZQXF_fi_OptionalArgumentNotSpecified);
    h->failureIndicator = 0;
    return &found->shelfHandle;
}

// Checks of a change to one item of a shelf argument: the class, then the
// item's range. 0 when the change may go ahead.
int32_t itemChangeFailure(const VHxf_argumentRecord* a, int32_t item) {
    // The class code wins when both checks fail. After a result of 0, callers go straight to the
    // item's slot without another check.
    if (int32_t code = VHxf_ClassFailure(a)) return code;
    if (!VHxf_ItemInRange(a, item)) return ZQXF_fi_ItemNotInShelf;
    return 0;
}

bool keyLengthOk(VHxf_apiHandle* h, const ZQXF_CountedString* key) {
    // A null key is passed on with length 0, so the key is not read here. Callers return 0
    // directly on a false result, without fail, and so leave the failure code to VHxf_TakesBytes.
    return VHxf_TakesBytes(h, key, key != nullptr ? key->length : 0);
}

}  // namespace

int32_t VHxf_ClassRefusal(const VHxf_argumentRecord* a) {
    // Meant for the classes that refuse changes. A modifiable argument has no refusal code and
    // ends in the internal error, so the class must be known to be one of these three.
    switch (a->argumentClass) {
    case VHxf_classValue: return ZQXF_fi_ValueArgument;
    case VHxf_classReadOnly: return ZQXF_fi_ReadOnlyArgument;
    case VHxf_classRemainder: return ZQXF_fi_RemainderArgument;
    default: VHvm_InternalError(kModule, __LINE__);
    }
}

int32_t VHxf_StreamTest(const VHio_stream* s) {
    // No stream, or one that is not open, cannot be in use and passes at once.
    if (s == nullptr || s->state != VHio_streamOpen) return 0;
    const auto owner = static_cast<int32_t>(s->flags & VHio_flagDomainMask);
    // An open stream belongs to the domain in its flags. Another domain is refused, unless the
    // stream is marked domain-free or the execution domain is 3.
    if (!(s->flags & VHio_flagDomainFree) && owner != VHvm_executionDomain &&
        VHvm_executionDomain != 3)
        return ZQXF_fi_NotOwnedByCurrentDomain;
    // Ownership is tested before activity, so a stream that fails both reports the ownership code.
    if ((s->flags & VHio_activeMask) != 0 || VHio_StreamIsActive(s)) return ZQXF_fi_InUse;
    return 0;
}

// Finding arguments -----------------------------------------------------------

ZQXF_CounterShelf_type* VHxf_CounterArgumentByName(VHxf_apiHandle* h,
                                                   const ZQXF_CountedString* name) {
    return argumentByName(h, name, VHxf_objectCounter);
}

ZQXF_StreamShelf_type* VHxf_StreamArgumentByName(VHxf_apiHandle* h,
                                                 const ZQXF_CountedString* name) {
    return argumentByName(h, name, VHxf_objectStream);
}

ZQXF_SwitchShelf_type* VHxf_SwitchArgumentByName(VHxf_apiHandle* h,
                                                 const ZQXF_CountedString* name) {
    return argumentByName(h, name, VHxf_objectSwitch);
}

ZQXF_CounterShelf_type* VHxf_CounterArgument(VHxf_apiHandle* h, int32_t position) {
    return argumentByPosition(h, position, VHxf_objectCounter);
}

ZQXF_StreamShelf_type* VHxf_StreamArgument(VHxf_apiHandle* h, int32_t position) {
    return argumentByPosition(h, position, VHxf_objectStream);
}

ZQXF_SwitchShelf_type* VHxf_SwitchArgument(VHxf_apiHandle* h, int32_t position) {
    return argumentByPosition(h, position, VHxf_objectSwitch);
}

ZQXF_OpaqueShelf_type* VHxf_OpaqueArgument(VHxf_apiHandle* h, int32_t position) {
    return argumentByPosition(h, position, VHxf_objectOpaque);
}

int32_t VHxf_NumberOfArguments(VHxf_apiHandle* h) {
    return succeed(h, static_cast<int32_t>(callOf(h)->argumentCount));
}

ZQXF_ArgumentInfo_type* VHxf_ArgumentInfo(VHxf_apiHandle* h, int32_t position) {
    VHxf_callRecord* r = callOf(h);
    // No object type was asked for here, so a bad position is reported with the counter code.
    // Unlike the shelf lookups, this does not ask whether the argument was given, so an omitted
    // optional argument can still be described.
    if (position < 1 || static_cast<uint32_t>(position) > r->argumentCount)
        return failNull<VHxf_apiHandle>(h, ZQXF_fi_UnknownCounterArgument);
    h->failureIndicator = 0;
    return &r->arguments[position - 1].head;
}

// Argument information ----------------------------------------------------------

ZQXF_Source_type* VHxf_ArgumentName(VHxf_apiHandle* h) {
    const VHxf_argumentRecord* a = infoOf(h);
    ZQXF_Source_type* s = VHxf_NewSourceOverText(a->name, a->nameLength);
    h->failureIndicator = 0;
    return s;
}

int32_t VHxf_ArgumentClass(VHxf_apiHandle* h) {
    switch (infoOf(h)->argumentClass) {
    case VHxf_classValue: return succeed(h, ZQXF_ac_Value);
    case VHxf_classModifiable: return succeed(h, ZQXF_ac_Modifiable);
    case VHxf_classReadOnly: return succeed(h, ZQXF_ac_ReadOnly);
    case VHxf_classRemainder: return succeed(h, ZQXF_ac_Remainder);
    default: VHvm_InternalError(kModule, __LINE__);
    }
}

int32_t VHxf_ArgumentIsOptional(VHxf_apiHandle* h) {
    // Tells how the argument was declared, not whether the call supplied it; VHxf_IsSpecified
    // answers that.
    return succeed(h, static_cast<int32_t>(infoOf(h)->optionalWord & 1));
}

ZQXF_Source_type* VHxf_ArgumentTypeName(VHxf_apiHandle* h) {
    const VHxf_argumentRecord* a = infoOf(h);
    const char* name = nullptr;
    uint32_t length = 0;
    switch (a->objectType) {
    case VHxf_objectCounter: name = "COUNTER"; break;
    case VHxf_objectSwitch: name = "SWITCH"; break;
    case VHxf_objectStream: name = "STREAM"; break;
    default: {
        const auto& types = VHvm_Program().opaqueTypes;
        // Opaque types are numbered from 1, so type 3 is found at index 2, and 0 would index
        // before the table.
        VHVM_REQUIRE(kModule, a->opaqueType >= 1 && a->opaqueType <= types.size());
        name = VHvm_ProgramDataAddress(types[a->opaqueType - 1].typeNameOffset);
        length = types[a->opaqueType - 1].typeNameLength;
        break;
    }
    }
    // The built-in names leave the length at 0 and are measured here, while opaque type names
    // normally bring their length from the program's table.
    if (length == 0) length = static_cast<uint32_t>(std::strlen(name));
    ZQXF_Source_type* s = VHxf_NewSourceOverText(name, length);
    h->failureIndicator = 0;
    return s;
}

int32_t VHxf_ArgumentObjectType(VHxf_apiHandle* h) {
    switch (infoOf(h)->objectType) {
    case VHxf_objectCounter: return succeed(h, ZQXF_ao_CounterShelf);
    case VHxf_objectSwitch: return succeed(h, ZQXF_ao_SwitchShelf);
    case VHxf_objectStream: return succeed(h, ZQXF_ao_StreamShelf);
    default: return succeed(h, ZQXF_ao_OpaqueShelf);
    }
}

int32_t VHxf_ArgumentPosition(VHxf_apiHandle* h) { return succeed(h, infoOf(h)->position); }

// Shelf services ------------------------------------------------------------------

int32_t VHxf_NumberOf(VHxf_apiHandle* h) {
    const VHxf_argumentRecord* a = VHxf_ArgumentOfShelf(h);
    // A value argument behaves as a shelf of one item. A shelf argument without a shelf counts 0
    // items, and that is a success, not a failure.
    if (isValue(a)) return succeed(h, 1);
    const VHvm_shelf* shelf = VHxf_ShelfOfArgument(a);
    return succeed(h, shelf != nullptr ? static_cast<int32_t>(shelf->itemCount) : 0);
}

int32_t VHxf_ItemNumberOfKey(VHxf_apiHandle* h, const ZQXF_CountedString* key) {
    if (!keyLengthOk(h, key)) return 0;
    const VHxf_argumentRecord* a = VHxf_ArgumentOfShelf(h);
    VHvm_shelf* shelf = VHxf_ShelfOfArgument(a);
    uint32_t number = 0;
    // A missing shelf gives the same code as a missing key. The null test must stay first, because
    // the search needs a shelf.
    if (shelf == nullptr ||
        VHvm_FindItemByKey(shelf, ZQXF_CountedBytes(key), static_cast<uint32_t>(key->length),
                           &number) == nullptr)
        return fail(h, ZQXF_fi_NoShelfItemWithSpecifiedKey);
    return succeed(h, static_cast<int32_t>(number));
}

namespace {
// Item callback that returns 1 for a usable stream, or 0 after storing the reason in code. The
// caller starts code at 0, so a non-zero value afterwards means that some stream was refused.
int32_t streamTestOfItem(VHvm_itemSlot* slot, void* code) {
    int32_t found = VHxf_StreamTest(VHio_StreamOfSlot(slot));
    if (found == 0) return 1;
    *static_cast<int32_t*>(code) = found;
    return 0;
}
}  // namespace

int32_t VHxf_Clear(VHxf_apiHandle* h) {
    const VHxf_argumentRecord* a = VHxf_ArgumentOfShelf(h);
    if (int32_t code = VHxf_ClassFailure(a)) return fail(h, code);
    VHvm_shelf* shelf = VHxf_ShelfOfArgument(a);
    // Any running repeat over blocks clearing, since it would take away items the loop has yet to
    // visit; removal of one item is less strict.
    if (shelf->repeatOverUses > 0) return fail(h, ZQXF_fi_ShelfLockedByRepeatOver);
    if (shelf->flags & VHvm_shelfFixedSize) return fail(h, ZQXF_fi_FixedSizeShelf);
    if (shelf->kind == VHvm_shelfStream) {
        int32_t code = 0;
        // The streams are tested in a pass of their own before anything is cleared, so one busy
        // stream leaves the whole shelf intact.
        VHvm_ForEachItem(shelf, streamTestOfItem, &code);
        if (code != 0) return fail(h, code);
    }
    VHvm_ClearShelf(shelf, 0, 2);
    return succeed(h, 1);
}

int32_t VHxf_Remove(VHxf_apiHandle* h, int32_t item) {
    const VHxf_argumentRecord* a = VHxf_ArgumentOfShelf(h);
    if (int32_t code = itemChangeFailure(a, item)) return fail(h, code);
    VHvm_shelf* shelf = VHxf_ShelfOfArgument(a);
    if (shelf->flags & VHvm_shelfFixedSize) return fail(h, ZQXF_fi_FixedSizeShelf);
    uint32_t started = 0;
    // Items up to the count a repeat over started with are locked, and items added behind them are
    // free. With a start count of 3, removing item 3 is refused and item 4 may go.
    if (VHvm_RepeatOverStartCount(shelf, &started) && static_cast<uint32_t>(item) <= started)
        return fail(h, ZQXF_fi_ShelfLockedByRepeatOver);
    if (shelf->kind == VHvm_shelfStream)
        if (int32_t code = VHxf_StreamTest(VHio_StreamOfSlot(slotOf(a, item))))
            return fail(h, code);
    VHvm_RemoveItem(shelf, static_cast<uint32_t>(item));
    return succeed(h, 1);
}

int32_t VHxf_DefaultItem(VHxf_apiHandle* h) {
    const VHxf_argumentRecord* a = VHxf_ArgumentOfShelf(h);
    if (isValue(a)) return succeed(h, 1);
    const VHvm_shelf* shelf = VHxf_ShelfOfArgument(a);
    const uint32_t number = shelf != nullptr ? entryOf(a)->number : 0;
    // The default item's number can be 0 or lie beyond the end: in a shelf of 3 items, number 4
    // fails here.
    if (shelf == nullptr || number == 0 || number > shelf->itemCount)
        return fail(h, ZQXF_fi_DefaultItemNotInShelf);
    return succeed(h, static_cast<int32_t>(number));
}

int32_t VHxf_InsertAfter(VHxf_apiHandle* h, int32_t item) {
    const VHxf_argumentRecord* a = VHxf_ArgumentOfShelf(h);
    if (int32_t code = VHxf_ClassFailure(a)) return fail(h, code);
    VHvm_shelf* shelf = VHxf_ShelfOfArgument(a);
    if (shelf->flags & VHvm_shelfFixedSize) return fail(h, ZQXF_fi_FixedSizeShelf);
    uint32_t started = 0;
    // A negative item skips the lock test, as its unsigned form would be meaningless, and is
    // refused by the range test below. With a start count of 3, inserting after item 3 is refused
    // and after item 4 allowed; inserting after 0 is refused during any repeat over.
    if (item >= 0 && VHvm_RepeatOverStartCount(shelf, &started) &&
        static_cast<uint32_t>(item) <= started)
        return fail(h, ZQXF_fi_ShelfLockedByRepeatOver);
    // VHxf_ItemInRange is not used because 0 is valid here and means the front. In a shelf of 3
    // items, 0 makes the new item number 1 and 3 appends it as number 4.
    if (item < 0 || static_cast<uint32_t>(item) > shelf->itemCount)
        return fail(h, ZQXF_fi_ItemNotInShelf);
    VHvm_itemSlot* slot = VHvm_InsertItem(shelf, static_cast<uint32_t>(item) + 1, 0, 0);
    VHvm_SetInitialItemValue(shelf, slot);
    return succeed(h, 1);
}

int32_t VHxf_RemoveKey(VHxf_apiHandle* h, int32_t item) {
    const VHxf_argumentRecord* a = VHxf_ArgumentOfShelf(h);
    if (int32_t code = itemChangeFailure(a, item)) return fail(h, code);
    // A fixed-size shelf is accepted, since losing a key does not change the number of items.
    VHvm_RemoveItemKey(VHxf_ShelfOfArgument(a), static_cast<uint32_t>(item));
    return succeed(h, 1);
}

int32_t VHxf_SetKey(VHxf_apiHandle* h, int32_t item, const ZQXF_CountedString* key) {
    const VHxf_argumentRecord* a = VHxf_ArgumentOfShelf(h);
    if (int32_t code = VHxf_ClassFailure(a)) return fail(h, code);
    if (!keyLengthOk(h, key)) return 0;
    const auto length = static_cast<uint32_t>(key->length);
    // The key's length is read after keyLengthOk has accepted the key, and the limit is tested
    // before any hashing.
    if (length > VHvm_maximumKeyLength) return fail(h, ZQXF_fi_KeyTooLong);
    if (!VHxf_ItemInRange(a, item)) return fail(h, ZQXF_fi_ItemNotInShelf);
    VHvm_shelf* shelf = VHxf_ShelfOfArgument(a);
    const char* text = ZQXF_CountedBytes(key);
    // One hash serves the search for another holder and the key's entry.
    const uint32_t hash = VHvm_KeyHash(text, length);
    const VHvm_itemKey* holder = VHvm_FindHashedKey(shelf, hash, text, length);
    // A key may belong to one item of the shelf. Finding it on the same item is no conflict, so
    // setting an item's present key again succeeds.
    if (holder != nullptr && VHvm_ItemNumberOfKey(shelf, holder) != static_cast<uint32_t>(item))
        return fail(h, ZQXF_fi_KeyExists);
    VHvm_SetCheckedItemKey(shelf, static_cast<uint32_t>(item), hash, text, length);
    return succeed(h, 1);
}

ZQXF_Source_type* VHxf_KeyOfItem(VHxf_apiHandle* h, int32_t item) {
    const VHxf_argumentRecord* a = VHxf_ArgumentOfShelf(h);
    // The single item of a value argument exists but cannot have a key, so item 1 reports no key
    // and any other number reports an item that is not there.
    if (isValue(a))
        return failNull<VHxf_apiHandle>(h, item == 1 ? ZQXF_fi_NoKey : ZQXF_fi_ItemNotInShelf);
    if (!VHxf_ItemInRange(a, item)) return failNull<VHxf_apiHandle>(h, ZQXF_fi_ItemNotInShelf);
    const VHvm_itemKey* key = slotOf(a, item)->key;
    if (key == nullptr) return failNull<VHxf_apiHandle>(h, ZQXF_fi_NoKey);
    ZQXF_Source_type* s = VHxf_NewSourceOverCopy(key->text, key->length);
    h->failureIndicator = 0;
    return s;
}

int32_t VHxf_CounterValue(VHxf_apiHandle* h, int32_t item) {
    const VHxf_argumentRecord* a = VHxf_ArgumentOfShelf(h);
    if (!VHxf_ItemInRange(a, item)) return fail(h, ZQXF_fi_ItemNotInShelf);
    // Value arguments are read from the counter stack and shelf items from their slot; the range
    // check before this covers both.
    return succeed(h, isValue(a) ? valueCounter(a) : slotOf(a, item)->counter);
}

int32_t VHxf_SetCounter(VHxf_apiHandle* h, int32_t item, int32_t value) {
    const VHxf_argumentRecord* a = VHxf_ArgumentOfShelf(h);
    if (int32_t code = itemChangeFailure(a, item)) return fail(h, code);
    slotOf(a, item)->counter = value;
    return succeed(h, 1);
}

int32_t VHxf_SwitchValue(VHxf_apiHandle* h, int32_t item) {
    const VHxf_argumentRecord* a = VHxf_ArgumentOfShelf(h);
    if (!VHxf_ItemInRange(a, item)) return fail(h, ZQXF_fi_ItemNotInShelf);
    // Switches share the counter field and the counter stack, and any word other than 0 reads as
    // true.
    const int32_t word = isValue(a) ? valueCounter(a) : slotOf(a, item)->counter;
    return succeed(h, word != 0 ? ZQXF_sv_True : ZQXF_sv_False);
}

int32_t VHxf_SetSwitch(VHxf_apiHandle* h, int32_t item, int32_t value) {
    // The value is checked before the argument, so an illegal value is reported even when the
    // argument could not be changed either.
    if (value != ZQXF_sv_True && value != ZQXF_sv_False)
        return fail(h, ZQXF_fi_IllegalSwitchValueArgument);
    const VHxf_argumentRecord* a = VHxf_ArgumentOfShelf(h);
    if (int32_t code = itemChangeFailure(a, item)) return fail(h, code);
    slotOf(a, item)->counter = value == ZQXF_sv_True ? 1 : 0;
    return succeed(h, 1);
}

int32_t VHxf_ToggleSwitch(VHxf_apiHandle* h, int32_t item) {
    const VHxf_argumentRecord* a = VHxf_ArgumentOfShelf(h);
    if (int32_t code = itemChangeFailure(a, item)) return fail(h, code);
    VHvm_itemSlot* slot = slotOf(a, item);
    // Stores 0 or 1 whatever the old word was: 5 counts as true and becomes 0.
    slot->counter = slot->counter != 0 ? 0 : 1;
    return succeed(h, 1);
}

int32_t VHxf_IsSpecified(VHxf_apiHandle* h) {
    const VHxf_argumentRecord* a = VHxf_ArgumentOfShelf(h);
    // An argument that is not optional is certainly present, so the result is 1 even though the
    // indicator carries a code. Callers cannot take a non-zero result here as proof of a clear
    // indicator.
    if (!(a->optionalWord & 1)) {
        h->failureIndicator = ZQXF_fi_ArgumentNotOptional;
        return 1;
    }
    // Looks at the lower bit alone. A pair of 2 therefore answers 0 here, although isGiven accepts
    // it and the lookups hand out the argument.
    return succeed(h, static_cast<int32_t>(specifiedBits(a) & 1));
}

ZQXF_ArgumentInfo_type* VHxf_ArgumentInfoOfShelf(VHxf_apiHandle* h) {
    h->failureIndicator = 0;
    // Leads from a shelf handle to the information handle of the same record, the kind that infoOf
    // expects.
    return &VHxf_ArgumentOfShelf(h)->head;
}

// The place of an opaque item: the item's slot of a shelf argument, or the
// entry of the opaque-value stack of a value argument.
namespace {
ZQ_ZqxHeader_t** opaquePlace(const VHxf_argumentRecord* a, int32_t item) {
    // The item number plays no part for a value argument, so the caller must have checked the
    // range. The result is the address of the stored pointer, which lets one function read it and
    // another replace it.
    if (isValue(a)) return VHxf_OpaqueValueAt(a->shelfReference);
    return reinterpret_cast<ZQ_ZqxHeader_t**>(&slotOf(a, item)->opaque);
}
}  // namespace

ZQ_ZqxHeader_t* VHxf_GetOpaqueItemReference(VHxf_apiHandle* h, int32_t item) {
    const VHxf_argumentRecord* a = VHxf_ArgumentOfShelf(h);
    if (!VHxf_ItemInRange(a, item)) return failNull<ZQ_ZqxHeader_t>(h, ZQXF_fi_ItemNotInShelf);
    ZQ_ZqxHeader_t* value = *opaquePlace(a, item);
    h->failureIndicator = 0;
    // An item that holds nothing yields the undefined opaque value instead of null, so null stays
    // the sign of a failure. Otherwise the stored pointer itself is returned.
    return value != nullptr ? value : VHxf_UndefinedOpaque();
}

int32_t VHxf_SetOpaqueItem(VHxf_apiHandle* h, int32_t item, ZQ_ZqxHeader_t* value) {
    if (value == nullptr) return fail(h, ZQXF_fi_NullPointerArgument);
    const VHxf_argumentRecord* a = VHxf_ArgumentOfShelf(h);
    if (int32_t code = itemChangeFailure(a, item)) return fail(h, code);
    ZQ_ZqxHeader_t** place = opaquePlace(a, item);
    // The value the item already holds (read through slot 99, which makes
    // no copy) stays as it is: releasing it first would free what is
    // stored.
    if (*place == value) return succeed(h, 1);
    // The old value is released while the place still points to it. The new pointer is then stored
    // as it is, so the item takes it over and a later change releases it from here.
    VHxf_ReleaseOpaqueValue(place);
    *place = value;
    return succeed(h, 1);
}
