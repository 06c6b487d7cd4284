// Per-shelf key tables: chained hashing over prime bucket counts.
#include "vm/error_context.h"
#include "vm/key_tables.h"

#include <cstring>
#include <string>

#include "system/arena.h"
#include "system/chartables.h"
#include "system/messages.h"
#include "system/support.h"
#include "vm/item_trees.h"
#include "vm/run_errors.h"
#include "vm/shelves.h"
#include "vm/stacks.h"

namespace {

// Kept in ascending order, because VHvm_NextKeyTableSize takes the entry after the current size as
// the next larger one. A new table starts with the first entry.
constexpr uint32_t sizes[] = {53,       311,      509,       1021,      2029,     4093,
                              8179,     16381,    32749,     65437,     131059,   262139,
                              524269,   1048573,  2097133,   4194301,   8388587,  16777213,
                              33554371, 67108859, 134217613, 268435331, 536870909};
// Sets a table's threshold: with 53 buckets it is 12 x 53 = 636 items, and VHvm_EnsureKeyTable
// grows the table once the shelf holds more.
constexpr uint32_t keysPerBucket = 12;

// The top string's bytes: a plain text in place, any other kind copied.
struct TopText {
    // Points into the stack entry's own bytes or into copy below, so it is valid only while that
    // entry is unchanged and this object stays where it was built.
    const char* text = nullptr;
    uint32_t length = 0;
    std::string copy;
    TopText() {
        VHvm_stringEntry& top = VHvm_TopString();
        length = VHvm_StringLength(top);
        if ((top.type & VHvm_typeKindMask) == VHvm_typePlain) {
            text = static_cast<const char*>(top.data);
            return;
        }
        copy.resize(length);
        VHvm_CopyStringEntry(top, copy.data(), length);
        text = copy.data();
    }
};

// A key record and its text are one allocation, the text just after the
// record: a key costs one allocation and one free. A short key's block has
// one size, and freed ones are kept for the next short keys: a shelf that
// is cleared and filled with its keys again takes its blocks back.
constexpr size_t shortKeyBlock = 96;
// What a short block leaves for text after the record and the closing zero byte. With 8-byte
// pointers the record takes 48 bytes, so keys of up to 96 - 48 - 1 = 47 bytes count as short.
constexpr uint32_t shortKeyLength = shortKeyBlock - sizeof(VHvm_itemKey) - 1;
VHmpa_spareBlocks<256> spareKeys;

// Makes the records for table keys and free-standing keys alike. The text is copied, and next,
// flags, slotIndex and leaf start as zero for the caller to fill in.
VHvm_itemKey* newKey(uint32_t hash, const char* text, uint32_t length) {
    void* block = length > shortKeyLength ? VHmpa_Allocate(sizeof(VHvm_itemKey) + length + 1)
                                          : spareKeys.take(shortKeyBlock);
    auto* key = static_cast<VHvm_itemKey*>(block);
    std::memset(key, 0, sizeof *key);
    key->hash = hash;
    key->length = length;
    key->text = reinterpret_cast<char*>(key + 1);
    // The test keeps a null text of length 0 away from memcpy.
    if (length != 0) std::memcpy(key->text, text, length);
    key->text[length] = 0;
    return key;
}

// Repeats the choice newKey made, going by the stored length. A key's length must therefore not
// change while it lives, or its block would be given back to the wrong place.
void freeKey(VHvm_itemKey* key) {
    if (key->length > shortKeyLength)
        VHmpa_Free(key);
    else
        spareKeys.give(key);
}

VHvm_itemKey* findHashed(const VHvm_keyTable* table, uint32_t hash, const char* text,
                         uint32_t length) {
    // Hash and length are compared first, so the bytes are looked at only when both agree. A zero
    // byte inside a key counts like any other byte.
    for (VHvm_itemKey* key = table->buckets[hash % table->bucketCount]; key != nullptr;
         key = key->next)
        if (key->hash == hash && key->length == length && std::memcmp(key->text, text, length) == 0)
            return key;
    return nullptr;
}

// Moves the existing records to a new bucket array by relinking them, so pointers to keys stay
// valid. The stored hashes are enough for this; no text is read again.
void rehash(VHvm_keyTable* table, uint32_t count) {
    auto** buckets = static_cast<VHvm_itemKey**>(VHmpa_Allocate(sizeof(VHvm_itemKey*) * count));
    std::memset(buckets, 0, sizeof(VHvm_itemKey*) * count);
    for (uint32_t b = 0; b < table->bucketCount; ++b) {
        VHvm_itemKey* key = table->buckets[b];
        while (key != nullptr) {
            // Saved first, because key->next is about to be overwritten with a link into the new
            // chain.
            VHvm_itemKey* next = key->next;
            key->next = buckets[key->hash % count];
            buckets[key->hash % count] = key;
            key = next;
        }
    }
    VHmpa_Free(table->buckets);
    table->buckets = buckets;
    table->bucketCount = count;
    table->threshold = keysPerBucket * count;
}

VHvm_keyTable* newTable(uint32_t count) {
    auto* table = static_cast<VHvm_keyTable*>(VHmpa_Allocate(sizeof(VHvm_keyTable)));
    // The zeroed bucketCount lets rehash treat the fresh record as a table with no chains to move.
    std::memset(table, 0, sizeof *table);
    rehash(table, count);
    return table;
}

}  // namespace

void VHvm_InitKeyTables() {}

// freeKey hands the blocks of short keys to spareKeys, so this belongs after the last key has been
// freed.
void VHvm_TermKeyTables() { spareKeys.clear(); }

uint32_t VHvm_NextKeyTableSize(uint32_t n) {
    if (n == 0) return sizes[0];
    // The bound i + 1 leaves out the last entry, which has no successor. So 53 gives 311, while
    // 536870909 and an unlisted number such as 54 fall through to 0.
    for (size_t i = 0; i + 1 < sizeof sizes / sizeof sizes[0]; ++i)
        if (sizes[i] == n) return sizes[i + 1];
    return 0;
}

VHvm_itemKey* VHvm_FindKey(const VHvm_shelf* shelf, const char* text, uint32_t length) {
    return VHvm_FindHashedKey(shelf, VHvm_KeyHash(text, length), text, length);
}

uint32_t VHvm_KeyHash(const char* text, uint32_t length) { return VHsys_HashExact(text, length); }

VHvm_itemKey* VHvm_FindHashedKey(const VHvm_shelf* shelf, uint32_t hash, const char* text,
                                 uint32_t length) {
    const VHvm_keyTable* table = shelf->keyTable;
    // Keys over the maximum length are refused on entry, so a longer text cannot match and needs
    // no search.
    if (table == nullptr || length > VHvm_maximumKeyLength) return nullptr;
    return findHashed(table, hash, text, length);
}

VHvm_itemKey* VHvm_FindItemByStackKey(const VHvm_shelf* shelf) {
    // Tested before TopText is built, so a shelf without keys does not pay for copying the top
    // string.
    if (shelf->keyTable == nullptr) return nullptr;
    TopText top;
    return VHvm_FindKey(shelf, top.text, top.length);
}

void VHvm_EnsureKeyTable(VHvm_shelf* shelf) {
    VHvm_keyTable* table = shelf->keyTable;
    if (table == nullptr) {
        shelf->keyTable = newTable(sizes[0]);
        return;
    }
    // Goes by the shelf's items, not by keyCount, and moves up one size per call. From 53 buckets,
    // a count of 637 leads to 311 buckets and a threshold of 3732.
    if (shelf->itemCount > table->threshold) {
        const uint32_t next = VHvm_NextKeyTableSize(table->bucketCount);
        VHVM_REQUIRE(VHvm_moduleShelves, next != 0);
        rehash(table, next);
    }
}

// Checks the length before hashing, then searches and enters under the same hash. It neither
// creates nor grows the table, so VHvm_EnsureKeyTable has to come first.
VHvm_itemKey* VHvm_MakeKey(VHvm_shelf* shelf, const char* text, uint32_t length) {
    if (length > VHvm_maximumKeyLength) VHvm_RaiseKeyTooLong(text, length);
    VHvm_keyTable* table = shelf->keyTable;
    VHVM_REQUIRE(VHvm_moduleShelves, table != nullptr);
    const uint32_t hash = VHsys_HashExact(text, length);
    if (findHashed(table, hash, text, length) != nullptr)
        VHvm_RaiseKeyError(VHerr_duplicateKey, shelf, text, length);
    return VHvm_EnterAbsentKey(shelf, hash, text, length);
}

// Does not look for a duplicate: a second key with the same text would be put in front of the
// first and hide it from lookups.
VHvm_itemKey* VHvm_EnterAbsentKey(VHvm_shelf* shelf, uint32_t hash, const char* text,
                                  uint32_t length) {
    VHvm_keyTable* table = shelf->keyTable;
    VHVM_REQUIRE(VHvm_moduleShelves, table != nullptr && length <= VHvm_maximumKeyLength);
    VHvm_itemKey* key = newKey(hash, text, length);
    // A reference to the bucket itself, so that assigning head changes the table.
    VHvm_itemKey*& head = table->buckets[hash % table->bucketCount];
    key->next = head;
    head = key;
    ++table->keyCount;
    table->textBytes += length;
    return key;
}

VHvm_itemKey* VHvm_MakeTableKey(VHvm_shelf* shelf) {
    TopText top;
    return VHvm_MakeKey(shelf, top.text, top.length);
}

void VHvm_ReleaseItemKey(VHvm_shelf* shelf, VHvm_itemKey* key) {
    if (key == nullptr) return;
    // Bit 0 marks a record from VHvm_MakeKeyRecord. It is in no chain and not counted, so only its
    // block has to be freed.
    if (!(key->flags & 1)) {
        VHvm_keyTable* table = shelf->keyTable;
        VHVM_REQUIRE(VHvm_moduleShelves, table != nullptr);
        // link addresses the pointer that leads to the key, be it the bucket or the previous key's
        // next, so the first key of a chain needs no case of its own. Reaching the end of the
        // chain fails the requirement.
        VHvm_itemKey** link = &table->buckets[key->hash % table->bucketCount];
        while (*link != key) {
            VHVM_REQUIRE(VHvm_moduleShelves, *link != nullptr);
            link = &(*link)->next;
        }
        *link = key->next;
        --table->keyCount;
        table->textBytes -= key->length;
    }
    freeKey(key);
}

void VHvm_FreeKeyTable(VHvm_shelf* shelf) {
    VHvm_keyTable* table = shelf->keyTable;
    if (table == nullptr) return;
    // A cleared shelf's keys have gone with their items already: its
    // buckets need no walk.
    if (table->keyCount != 0) {
        for (uint32_t b = 0; b < table->bucketCount; ++b) {
            VHvm_itemKey* key = table->buckets[b];
            while (key != nullptr) {
                // Read before freeKey, since the record must not be touched afterwards.
                VHvm_itemKey* next = key->next;
                freeKey(key);
                key = next;
            }
        }
    }
    VHmpa_Free(table->buckets);
    VHmpa_Free(table);
    shelf->keyTable = nullptr;
}

void VHvm_CopyKeyTable(const VHvm_shelf* source, VHvm_shelf* target) {
    VHVM_REQUIRE(VHvm_moduleShelves, source->keyTable != nullptr && target->keyTable == nullptr);
    // Starting at the source's size spares the target the rehashes it would otherwise need while
    // copied keys come in.
    target->keyTable = newTable(source->keyTable->bucketCount);
}

// Reuses the stored hash and skips the duplicate search, relying on the source's keys being
// distinct. The slot index is carried over, so the copied item must sit at the same index in the
// given leaf.
VHvm_itemKey* VHvm_CopyKey(const VHvm_itemKey* source, VHvm_itemNode* leaf, VHvm_shelf* target) {
    VHvm_keyTable* table = target->keyTable;
    VHVM_REQUIRE(VHvm_moduleShelves, table != nullptr);
    VHvm_itemKey* key = newKey(source->hash, source->text, source->length);
    key->slotIndex = source->slotIndex;
    key->leaf = leaf;
    VHvm_itemKey*& head = table->buckets[key->hash % table->bucketCount];
    key->next = head;
    head = key;
    ++table->keyCount;
    table->textBytes += key->length;
    return key;
}

// leaf stays null from newKey, so the result is not a key for VHvm_ItemNumberOfKey, which starts
// from the leaf.
VHvm_itemKey* VHvm_MakeKeyRecord(const VHvm_itemKey* source) {
    VHvm_itemKey* key = newKey(source->hash, source->text, source->length);
    key->slotIndex = source->slotIndex;
    key->flags = 1;
    return key;
}

uint32_t VHvm_ItemNumberOfKey(const VHvm_shelf*, const VHvm_itemKey* key) {
    return VHvm_ItemNumberInLeaf(key->leaf, key->slotIndex);
}

void VHvm_RaiseKeyError(VHsys_error error, const VHvm_shelf* shelf, const char* text,
                        uint32_t length) {
    char* detail = VHsys_ScratchBuffer(0);
    const char* type = VHvm_ShelfTypeName(shelf);
    // The precisions carry the lengths, so shelf name and key need no closing zero, and at most
    // the first 64 bytes of the key are shown.
    VHsys_FormatBounded(detail, VHsys_scratchBufferSize, "For %.*s shelf %.*s; For key '%.*s'.",
                        static_cast<int>(std::strlen(type)), type,
                        static_cast<int>(shelf->nameLength), shelf->name,
                        static_cast<int>(length > 64 ? 64 : length), text);
    VHvm_RaiseRunError(error, detail, VHvm_ShelfErrorContext(shelf));
}

void VHvm_RaiseKeyTooLong(const char* text, uint32_t length) {
    char* detail = VHsys_ScratchBuffer(0);
    VHsys_FormatBounded(detail, VHsys_scratchBufferSize,
                        "Exceeded maximum associative key name size. For key '%.*s...'. Maximum "
                        "size is %lu, given size is %lu.",
                        static_cast<int>(length > 64 ? 64 : length), text,
                        static_cast<unsigned long>(VHvm_maximumKeyLength),
                        static_cast<unsigned long>(length));
    VHvm_RaiseInternalLimit(detail);
}
