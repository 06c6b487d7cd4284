// Keys of shelf items and the per-shelf hash tables that find them.
//
// A key is a byte string unique within its shelf, compared exactly. Each
// keyed shelf has a chained hash table whose bucket count is a prime from a
// fixed list, grown when the shelf holds more than 12 items per bucket. A key
// record knows its item's leaf and slot index, which tree changes keep
// current, so a key leads to its item and the item's number in O(depth).
#pragma once

#include <cstdint>

#include "system/error_codes.h"

struct VHvm_shelf;
struct VHvm_itemNode;

inline constexpr uint32_t VHvm_maximumKeyLength = 8172;

struct VHvm_itemKey {
    VHvm_itemKey* next;  // next key in the bucket chain
    uint32_t flags;  // bit 0: free-standing (in no table, owns its text)
    uint32_t hash;
    uint32_t length;
    char* text;
    uint32_t slotIndex;  // 0-based slot of the item in its leaf
    VHvm_itemNode* leaf;
};

struct VHvm_keyTable {
    uint32_t threshold;  // 12 x bucket count
    uint32_t bucketCount;
    VHvm_itemKey** buckets;
    uint32_t keyCount;
    uint32_t textBytes;  // total length of the keys held
};

void VHvm_InitKeyTables();
// Frees the blocks kept for short keys.
void VHvm_TermKeyTables();

// The bucket size after n (53 for 0), 0 after the last and for unlisted n.
uint32_t VHvm_NextKeyTableSize(uint32_t n);

// Lookup by an explicit text; null when the shelf has no table or no such key.
VHvm_itemKey* VHvm_FindKey(const VHvm_shelf* shelf, const char* text, uint32_t length);
// The hash a key's text is entered under, for a lookup and an entry of the
// same text that would otherwise compute it twice.
uint32_t VHvm_KeyHash(const char* text, uint32_t length);
// VHvm_FindKey with the text's hash already known.
VHvm_itemKey* VHvm_FindHashedKey(const VHvm_shelf* shelf, uint32_t hash, const char* text,
                                 uint32_t length);
// Lookup by the string on top of the string stack, which stays there.
VHvm_itemKey* VHvm_FindItemByStackKey(const VHvm_shelf* shelf);
// Creates the table, or grows it when the shelf's item count passes its threshold.
void VHvm_EnsureKeyTable(VHvm_shelf* shelf);
// Enters a key (error 6021 for a duplicate, the internal-limit error for a
// key longer than 8172 bytes); the caller sets its leaf and slot index.
VHvm_itemKey* VHvm_MakeKey(VHvm_shelf* shelf, const char* text, uint32_t length);
// Enters a key of at most the maximum length that the caller has looked for
// under this hash and not found (the table exists).
VHvm_itemKey* VHvm_EnterAbsentKey(VHvm_shelf* shelf, uint32_t hash, const char* text,
                                  uint32_t length);
// As VHvm_MakeKey with the text on top of the string stack (left there).
VHvm_itemKey* VHvm_MakeTableKey(VHvm_shelf* shelf);
// Removes a key from its table (or frees a free-standing key).
void VHvm_ReleaseItemKey(VHvm_shelf* shelf, VHvm_itemKey* key);
// Frees every key and the table; the shelf's key table becomes null.
void VHvm_FreeKeyTable(VHvm_shelf* shelf);
// An empty table of the source's size for the target (which has none).
void VHvm_CopyKeyTable(const VHvm_shelf* source, VHvm_shelf* target);
// A copy of a key entered into the target's table, for the target leaf.
VHvm_itemKey* VHvm_CopyKey(const VHvm_itemKey* source, VHvm_itemNode* leaf, VHvm_shelf* target);
// A free-standing copy of a key.
VHvm_itemKey* VHvm_MakeKeyRecord(const VHvm_itemKey* key);
// The item number of a key's item.
uint32_t VHvm_ItemNumberOfKey(const VHvm_shelf* shelf, const VHvm_itemKey* key);

// Key errors (unknown key, duplicate key) with the shelf and key in the
// detail; the key-too-long internal-limit error.
[[noreturn]] void VHvm_RaiseKeyError(VHsys_error error, const VHvm_shelf* shelf, const char* text,
                                     uint32_t length);
[[noreturn]] void VHvm_RaiseKeyTooLong(const char* text, uint32_t length);
