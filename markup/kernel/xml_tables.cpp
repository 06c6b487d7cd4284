// The XML instance parser's element table: element types and attribute names
// learnt from start tags, the open-element stack, and the seen marks that
// find a repeated attribute in a start tag.
#include <cstring>

#include "markup/kernel/xml_context.h"

namespace {

// The bytes of a name are mixed in by words of eight (the last overlapping the
// one before), so that a name costs a multiplication or two.
uint32_t HashName(const unsigned char* name, size_t length) {
    // The length seeds the hash because short names can mix the same word: "a", "aa" and "aaa"
    // each give three equal bytes below, and only the seed tells them apart.
    uint64_t h = length;
    auto mix = [&h](uint64_t word) { h = (h ^ word) * 0x9E3779B97F4A7C15ull; };
    auto load32 = [](const unsigned char* p) {
        uint32_t w;
        std::memcpy(&w, p, 4);
        return static_cast<uint64_t>(w);
    };
    if (length >= 8) {
        size_t i = 0;
        for (uint64_t w; i + 8 <= length; i += 8) {
            // memcpy reads the word without needing the name to be aligned.
            std::memcpy(&w, name + i, 8);
            mix(w);
        }
        // A tail shorter than a word is covered by rereading the last eight bytes: an 11-byte name
        // mixes bytes 0 to 7, then 3 to 10, and no read passes its end.
        if (i < length) {
            uint64_t w;
            std::memcpy(&w, name + length - 8, 8);
            mix(w);
        }
    } else if (length >= 4) {
        // Two four-byte loads cover lengths 4 to 7, overlapping below 8: for length 5 they take
        // bytes 0 to 3 and 1 to 4.
        mix(load32(name) | load32(name + length - 4) << 32);
    } else if (length != 0) {
        // First, middle and last cover every byte of a name of one to three; for length 2 the
        // middle is the last byte again.
        mix(name[0] | name[length / 2] << 8 | name[length - 1] << 16);
    }
    // The upper half is returned because a multiplication carries only upwards, so the low bits of
    // the product depend on fewer bits of the name.
    return static_cast<uint32_t>(h >> 32);
}

// Orders by unsigned byte values, and a name that is a prefix of another comes first: "ab" before
// "abc".
int CompareBytes(const unsigned char* a, size_t alen, const unsigned char* b, size_t blen) {
    size_t n = alen < blen ? alen : blen;
    int c = std::memcmp(a, b, n);
    if (c != 0) return c < 0 ? -1 : 1;
    return alen < blen ? -1 : alen > blen ? 1 : 0;
}

// A type with fewer attributes than this is searched through its own list; from this count on, all
// its names are in the shared index.
constexpr uint32_t kIndexedAttributes = VHkrn_xmlIndexedAttributes;

// The ordinal spreads a name used by many element types: the same name under ordinals 3 and 4
// falls into neighbouring buckets instead of one long chain.
uint32_t AttributeHash(const VHkrn_xmlElementType* type, const unsigned char* name, size_t length) {
    return HashName(name, length) * 31u + type->ordinal;
}

// Room in the attribute index for `adding` more entries, growing its buckets
// (doubling, so that chains stay short); false when memory ran out.
bool ReserveAttributeIndex(VHkrn_parserFrame* ctx, VHkrn_xmlElementTable* t, uint32_t adding) {
    uint32_t wanted = t->attributeEntries + adding;
    // An average of two entries per bucket is allowed, so 64 buckets serve up to 128 entries.
    if (t->attributeBuckets != nullptr && wanted <= 2 * t->attributeBucketCount) return true;
    uint32_t n = t->attributeBucketCount ? t->attributeBucketCount : 64;
    while (wanted > 2 * n) n *= 2;
    void* memory;
    // A failure here returns before the table is touched, so the old index stays usable.
    if (!VHkrn_XmlArenaAllocate(ctx, n * sizeof(VHkrn_xmlAttributeEntry*), &t->block, &memory))
        return false;
    auto** buckets = static_cast<VHkrn_xmlAttributeEntry**>(memory);
    std::memset(buckets, 0, n * sizeof *buckets);
    for (uint32_t i = 0; i < t->attributeBucketCount; ++i) {
        for (VHkrn_xmlAttributeEntry *e = t->attributeBuckets[i], *next; e != nullptr; e = next) {
            // The successor is read first, since relinking the entry into its new bucket
            // overwrites next.
            next = e->next;
            // Entries store no hash, so it is computed anew from the type and the name.
            uint32_t h = AttributeHash(e->type, e->attribute->name, e->attribute->nameLength) % n;
            e->next = buckets[h];
            buckets[h] = e;
        }
    }
    t->attributeBuckets = buckets;
    t->attributeBucketCount = n;
    return true;
}

// Enters an attribute name in the index, in the entry given.
void IndexAttribute(VHkrn_xmlElementTable* t, VHkrn_xmlElementType* type, VHkrn_xmlAttributeName* a,
                    VHkrn_xmlAttributeEntry* e) {
    // Buckets must exist by now, or this divides by zero; ReserveAttributeIndex has to succeed
    // first.
    uint32_t h = AttributeHash(type, a->name, a->nameLength) % t->attributeBucketCount;
    *e = VHkrn_xmlAttributeEntry{t->attributeBuckets[h], type, a};
    t->attributeBuckets[h] = e;
    ++t->attributeEntries;
}

// The attribute name of a type, or null.
VHkrn_xmlAttributeName* FindAttribute(const VHkrn_xmlElementTable* t,
                                      const VHkrn_xmlElementType* type, const unsigned char* name,
                                      size_t length) {
    // This test also guards the modulo below: until some type reaches the threshold, the index may
    // have no buckets at all.
    if (type->attributeCount < kIndexedAttributes)
        return VHkrn_XmlFindListedAttribute(type, name, length);
    uint32_t h = AttributeHash(type, name, length) % t->attributeBucketCount;
    for (VHkrn_xmlAttributeEntry* e = t->attributeBuckets[h]; e != nullptr; e = e->next) {
        const VHkrn_xmlAttributeName* a = e->attribute;
        // One index serves all element types, so an equal name is a match only if the type agrees
        // too.
        if (e->type == type && a->nameLength == length && VHsys_SameBytes(a->name, name, length))
            return e->attribute;
    }
    return nullptr;
}

// Turns a failed allocation into an event for the caller of the parser. The functions that use it
// return 0 straight afterwards.
void RaiseNeedMemory(VHkrn_parserFrame* ctx) {
    VHkrn_XmlScanBack(ctx);
    ctx->state = ctx->running;
    ctx->event = VHkrn_evNeedMemory;
}

}  // namespace

// Creates the table on first use and returns 1 at once when it exists. On failure it returns 0
// with the memory event raised and x->elements still null.
int VHkrn_XmlEnsureElementTable(VHkrn_parserFrame* ctx) {
    VHkrn_xmlContext* x = VHkrn_XmlCtx(ctx);
    if (x->elements != nullptr) return 1;
    VHkrn_memoryBlock* block;
    if (!VHkrn_XmlAllocateBlock(ctx, sizeof(VHkrn_xmlElementTable) - sizeof(VHkrn_memoryBlock),
                                &block)) {
        RaiseNeedMemory(ctx);
        return 0;
    }
    auto* t = reinterpret_cast<VHkrn_xmlElementTable*>(block);
    // Clearing starts after the block header, which sits at the front of the table and belongs to
    // the allocator's bookkeeping.
    std::memset(reinterpret_cast<unsigned char*>(t) + sizeof(VHkrn_memoryBlock), 0,
                sizeof(VHkrn_xmlElementTable) - sizeof(VHkrn_memoryBlock));
    // The first buckets lie inside the table itself, so the table must not be moved or copied
    // bytewise while they are in use.
    t->buckets = t->bucketStorage;
    t->bucketCount = VHkrn_xmlBuckets;
    t->syntax = ctx->dtdSyntax;
    // The table holds its own reference to the syntax, given back in VHkrn_XmlDetachElementTable.
    if (t->syntax != nullptr) ++t->syntax->referenceCount;
    x->elements = t;
    return 1;
}

// Needs an existing table. A hit is also stored in *recent; a miss returns null and leaves *recent
// as it was.
VHkrn_xmlElementType* VHkrn_XmlFindElementTypeInTable(VHkrn_xmlContext* x,
                                                      const unsigned char* name, size_t length,
                                                      VHkrn_xmlElementType** recent) {
    VHkrn_xmlElementTable* t = x->elements;
    for (VHkrn_xmlElementType* e = t->buckets[HashName(name, length) % t->bucketCount];
         e != nullptr; e = e->nextInBucket) {
        if (e->nameLength == length && VHsys_SameBytes(e->name, name, length)) {
            *recent = e;
            return e;
        }
    }
    return nullptr;
}

namespace {

// Room in the element hash for one more type: its buckets double once the
// types are twice as many, so that chains stay short; false when memory ran
// out.
bool ReserveElementBucket(VHkrn_parserFrame* ctx, VHkrn_xmlElementTable* t) {
    // Tested before the new type is counted: with 8 buckets, the 17th type is the one that
    // triggers the doubling to 16.
    if (t->counter < 2 * t->bucketCount) return true;
    uint32_t n = t->bucketCount * 2;
    void* memory;
    if (!VHkrn_XmlArenaAllocate(ctx, n * sizeof(VHkrn_xmlElementType*), &t->block, &memory))
        return false;
    auto** buckets = static_cast<VHkrn_xmlElementType**>(memory);
    std::memset(buckets, 0, n * sizeof *buckets);
    for (uint32_t i = 0; i < t->bucketCount; ++i) {
        for (VHkrn_xmlElementType *e = t->buckets[i], *next; e != nullptr; e = next) {
            next = e->nextInBucket;
            VHkrn_xmlElementType** bucket = &buckets[HashName(e->name, e->nameLength) % n];
            e->nextInBucket = *bucket;
            *bucket = e;
        }
    }
    t->buckets = buckets;
    t->bucketCount = n;
    return true;
}

bool NameBefore(const VHkrn_xmlElementType* a, const VHkrn_xmlElementType* b) {
    return CompareBytes(a->name, a->nameLength, b->name, b->nameLength) < 0;
}

// Merges two lists chained through nextInOrder, each in name order.
VHkrn_xmlElementType* MergeInOrder(VHkrn_xmlElementType* a, VHkrn_xmlElementType* b) {
    VHkrn_xmlElementType* head = nullptr;
    VHkrn_xmlElementType** tail = &head;
    while (a != nullptr && b != nullptr) {
        // b is taken only when strictly smaller, so equal names keep those of a first. from points
        // at the local a or b, so that list can be advanced through it.
        VHkrn_xmlElementType** from = NameBefore(b, a) ? &b : &a;
        *tail = *from;
        // The tail must move to the taken node's link before the list steps past that node,
        // because *from changes in the next statement.
        tail = &(*from)->nextInOrder;
        *from = (*from)->nextInOrder;
    }
    *tail = a != nullptr ? a : b;
    return head;
}

// Sorts a list chained through nextInOrder by name: bottom-up merges of runs
// kept by length, as in a binary counter.
VHkrn_xmlElementType* SortInOrder(VHkrn_xmlElementType* list) {
    // Slot i is either empty or holds a sorted run of 2^i types, so 64 slots outlast any list that
    // fits in memory.
    VHkrn_xmlElementType* runs[64] = {};
    while (list != nullptr) {
        VHkrn_xmlElementType* run = list;
        list = list->nextInOrder;
        run->nextInOrder = nullptr;
        size_t i = 0;
        // Works like a carry: the first type goes to slot 0, the second merges with it into slot
        // 1, the third goes to slot 0, and the fourth merges with both runs into slot 2.
        for (; runs[i] != nullptr; ++i) {
            run = MergeInOrder(runs[i], run);
            runs[i] = nullptr;
        }
        runs[i] = run;
    }
    VHkrn_xmlElementType* sorted = nullptr;
    // The runs left over are merged from the shortest to the longest; five types leave one run of
    // 1 and one of 4.
    for (VHkrn_xmlElementType* run : runs)
        if (run != nullptr) sorted = MergeInOrder(run, sorted);
    return sorted;
}

// Enters a new type without looking for an existing one, so the caller must already know that the
// name is absent. Returns null when memory ran out, with no type entered.
VHkrn_xmlElementType* VHkrn_XmlDeclareElementType(VHkrn_parserFrame* ctx, const unsigned char* name,
                                                  size_t length) {
    VHkrn_xmlContext* x = VHkrn_XmlCtx(ctx);
    VHkrn_xmlElementTable* t = x->elements;
    if (!ReserveElementBucket(ctx, t)) return nullptr;
    void* memory;
    // The name's bytes are placed directly behind the type in the same allocation, so the type
    // does not depend on the input buffer.
    if (!VHkrn_XmlArenaAllocate(ctx, sizeof(VHkrn_xmlElementType) + length, &t->block, &memory))
        return nullptr;
    auto* e = static_cast<VHkrn_xmlElementType*>(memory);
    std::memset(e, 0, sizeof *e);
    auto* copy = reinterpret_cast<unsigned char*>(e + 1);
    std::memcpy(copy, name, length);
    e->name = copy;
    e->nameLength = length;
    e->ordinal = t->counter++;
    e->contentKind = 2;
    // Both rings start with the type as their sole member, linked to itself.
    e->attributeRing = e->modelRing = e;
    e->flags = VHkrn_xmlNewElementFlags | VHkrn_xmlDeclaredByUse;
    // The bucket is chosen only now because ReserveElementBucket may have changed the bucket
    // count.
    VHkrn_xmlElementType** bucket = &t->buckets[HashName(name, length) % t->bucketCount];
    e->nextInBucket = *bucket;
    *bucket = e;
    // New types are merely pushed here; the cost of sorting is put off until
    // VHkrn_XmlElementTypesInOrder is called.
    e->nextInOrder = t->unsorted;
    t->unsorted = e;
    return e;
}

}  // namespace

// Sorts only the types added since the last call and merges them into the ordered list. That can
// change the head, so a head returned earlier may no longer be the first type. An empty table
// gives null.
VHkrn_xmlElementType* VHkrn_XmlElementTypesInOrder(VHkrn_xmlElementTable* t) {
    if (t->unsorted != nullptr) {
        t->ordered = MergeInOrder(t->ordered, SortInOrder(t->unsorted));
        t->unsorted = nullptr;
    }
    return t->ordered;
}

// Opens an element whose type may be unknown (null) or whose depth has no record yet. Returns 1
// once it is open, or 0 with the memory event raised.
int VHkrn_XmlStartElementSlowly(VHkrn_parserFrame* ctx, VHkrn_xmlElementType* type) {
    VHkrn_xmlContext* x = VHkrn_XmlCtx(ctx);
    const unsigned char* name = ctx->input->tokenStart;
    size_t length = static_cast<size_t>(ctx->input->scan - name);
    if (type == nullptr && (type = VHkrn_XmlDeclareElementType(ctx, name, length)) == nullptr) {
        RaiseNeedMemory(ctx);
        return 0;
    }
    // Each open-element record keeps the one below it for reuse, so siblings share a record and
    // memory follows the greatest depth, not the number of elements.
    VHkrn_xmlOpenElement* record = x->top->kept;
    if (record == nullptr) {
        void* memory;
        // Records come from the parser's own chain, whereas types come from the table's chain,
        // which can be detached separately.
        if (!VHkrn_XmlArenaAllocate(ctx, sizeof(VHkrn_xmlOpenElement), &ctx->self, &memory)) {
            RaiseNeedMemory(ctx);
            return 0;
        }
        record = static_cast<VHkrn_xmlOpenElement*>(memory);
        record->kept = nullptr;
        record->outer = x->top;
        x->top->kept = record;
    }
    // At depth 0 this element is the document's root, recorded in both the table and the context.
    if (x->depth == 0) {
        x->elements->root = type;
        x->root = type;
    }
    if (x->tagSerial + 1 == 0) {
        // The serial would wrap: old marks could look current.
        if (x->seen != nullptr) std::memset(x->seen, 0, x->seenSlots * sizeof(uint32_t));
        x->tagSerial = 0;
    }
    // Opening comes last, after everything that can fail for lack of memory.
    VHkrn_XmlOpenElement(ctx, record, type);
    return 1;
}

// Handles an attribute name that may be new to the type or lie beyond the seen marks. Returns 0
// with the memory event raised on failure, otherwise the result of VHkrn_XmlMarkAttribute.
int VHkrn_XmlStartAttributeSlowly(VHkrn_parserFrame* ctx) {
    VHkrn_xmlContext* x = VHkrn_XmlCtx(ctx);
    VHkrn_xmlElementType* type = x->top->type;
    const unsigned char* name = ctx->input->tokenStart;
    size_t length = static_cast<size_t>(ctx->input->scan - name);
    VHkrn_xmlElementTable* table = x->elements;
    VHkrn_xmlAttributeName* a = FindAttribute(table, type, name, length);
    if (a == nullptr) {
        // The new name is indexed when its type has many; the type's earlier
        // names are indexed with the one that makes them many. Everything
        // that can run out of memory comes before the name is entered.
        uint32_t indexing = type->attributeCount + 1 < kIndexedAttributes    ? 0
                            : type->attributeCount + 1 == kIndexedAttributes ? kIndexedAttributes
                                                                             : 1;
        void* memory;
        // One allocation holds the name record, its bytes and then the index entries; rounding up
        // keeps the entries aligned. If it fails after the index grew, only the bucket array is
        // larger and no name has been entered.
        if ((indexing && !ReserveAttributeIndex(ctx, table, indexing)) ||
            !VHkrn_XmlArenaAllocate(ctx,
                                    VHkrn_XmlRoundUp(sizeof(VHkrn_xmlAttributeName) + length) +
                                        indexing * sizeof(VHkrn_xmlAttributeEntry),
                                    &table->block, &memory)) {
            RaiseNeedMemory(ctx);
            return 0;
        }
        a = static_cast<VHkrn_xmlAttributeName*>(memory);
        auto* copy = reinterpret_cast<unsigned char*>(a + 1);
        std::memcpy(copy, name, length);
        std::memset(a, 0, sizeof *a);
        a->name = copy;
        a->nameLength = length;
        // Indexes run from 0 without gaps within a type, and each serves as the attribute's slot
        // in the seen marks.
        a->index = type->attributeCount++;
        a->declaredValue = 5;
        a->flags = 1;
        // Appending at the tail keeps the list in order of first appearance.
        if (type->attributeTail != nullptr)
            type->attributeTail->next = a;
        else
            type->attributes = a;
        type->attributeTail = a;
        if (indexing) {
            auto* entries = reinterpret_cast<VHkrn_xmlAttributeEntry*>(
                static_cast<unsigned char*>(memory) +
                VHkrn_XmlRoundUp(sizeof(VHkrn_xmlAttributeName) + length));
            // A single entry starts at the new name, whose next is null, so the loop runs once. At
            // the threshold it walks the whole list, which already ends with the new name, and
            // uses exactly the entries allocated.
            for (VHkrn_xmlAttributeName* b = indexing == 1 ? a : type->attributes; b != nullptr;
                 b = b->next)
                IndexAttribute(table, type, b, entries++);
        }
    }
    // The name is already entered at this point; if growing the marks fails, a repeated attempt
    // finds it through FindAttribute instead of adding it twice.
    if (a->index >= x->seenSlots) {
        // The marks grow geometrically and serve every start tag, so their size
        // follows the largest attribute count of any element type, not the depth.
        uint32_t slots = x->seenSlots == 0 ? VHkrn_xmlSeenGrowth : x->seenSlots;
        while (slots <= a->index) slots *= 2;
        void* memory;
        if (!VHkrn_XmlArenaAllocate(ctx, slots * sizeof(uint32_t), &ctx->self, &memory)) {
            RaiseNeedMemory(ctx);
            return 0;
        }
        auto* seen = static_cast<uint32_t*>(memory);
        std::memset(seen, 0, slots * sizeof(uint32_t));
        // The old marks are carried over because the current start tag may have set some; losing
        // them would let a repeated attribute pass unnoticed.
        if (x->seen != nullptr) std::memcpy(seen, x->seen, x->seenSlots * sizeof(uint32_t));
        x->seen = seen;
        x->seenSlots = slots;
    }
    return VHkrn_XmlMarkAttribute(ctx, a);
}

// Frees nothing itself: it hands the caller, through *chain, the list of blocks to dispose of. Any
// previous value of *chain is overwritten.
void VHkrn_XmlDetachElementTable(VHkrn_xmlElementTable* table, VHkrn_memoryBlock** chain) {
    VHkrn_memoryBlock* head = &table->block;
    VHkrn_syntax* syntax = table->syntax;
    // Cleared so that the table cannot give back the same reference twice.
    table->syntax = nullptr;
    // The syntax's blocks join the list only when this was the last reference; otherwise other
    // holders still need them.
    if (syntax != nullptr && --syntax->referenceCount == 0) {
        VHkrn_memoryBlock* last = &syntax->block;
        while (last->next != nullptr) last = last->next;
        // The table's blocks are hung behind the syntax's: S1, S2 and T1, T2 become S1, S2, T1,
        // T2, with S1 as the head.
        last->next = head;
        head = &syntax->block;
    }
    *chain = head;
}
