// Counter stacks, string stacks and stack-depth records of the three banks.
#include "vm/stacks.h"

#include <cstring>

#include "system/arena.h"
#include "vm/run_errors.h"

// Holds three banks of value stacks, each with a counter stack, a string stack and a depth record,
// and the global pointers to the set that pushes and pops work on. A push grows the array when it
// is full, stores above top and raises the matching count in the depth record; a pop lowers both,
// so top and count must change together. A string entry's type word holds its length, its kind and
// whether the entry owns its data, which decides how it is copied, compared and released.
// VHvm_InitCounterStacks has to run before the first push of either sort, since it sets
// VHvm_depths.
VHvm_counterStack* VHvm_counters = nullptr;
VHvm_stringStack* VHvm_strings = nullptr;
VHvm_depthRecord* VHvm_depths = nullptr;

namespace {

constexpr int bankCount = 3;
VHvm_counterStack counterStacks[bankCount];
VHvm_stringStack stringStacks[bankCount];
VHvm_depthRecord depthRecords[bankCount];

}  // namespace

VHvm_counterStack* VHvm_CounterStackOfBank(int bank) { return &counterStacks[bank]; }
VHvm_stringStack* VHvm_StringStackOfBank(int bank) { return &stringStacks[bank]; }
VHvm_depthRecord* VHvm_DepthRecordOfBank(int bank) { return &depthRecords[bank]; }

// Bank 1 is the one in force at the start. The stacks begin without storage: a capacity of 0 makes
// the first push take the growing path.
void VHvm_InitCounterStacks() {
    for (auto& s : counterStacks) s = VHvm_counterStack{nullptr, 0, 0};
    for (auto& d : depthRecords) std::memset(&d, 0, sizeof d);
    VHvm_counters = &counterStacks[1];
    VHvm_depths = &depthRecords[1];
}

void VHvm_TermCounterStacks() {
    for (auto& s : counterStacks) {
        VHmpa_Free(s.entries);
        s = VHvm_counterStack{nullptr, 0, 0};
    }
}

void VHvm_GrowCounterStack(VHvm_counterStack* s) {
    // Capacities run 2000, 6000, 18000 and so on. The limit is tested before the reallocation, so
    // a refused growth leaves the stack as it was, and it keeps the next tripling within 32 bits.
    uint32_t capacity = s->capacity == 0 ? 2000 : s->capacity * 3;
    if (capacity <= s->capacity || capacity >= 0x10000000u) VHvm_RaiseStackLimit();
    // The entries may move here, so a reference from VHvm_TopCounter must not be held across a
    // push.
    s->entries = static_cast<int32_t*>(VHmpa_Reallocate(sizeof(int32_t) * capacity, s->entries));
    s->capacity = capacity;
}

[[gnu::noinline]] void VHvm_GrowAndPushCounter(int32_t value) {
    VHvm_counterStack* s = VHvm_counters;
    VHvm_GrowCounterStack(s);
    s->entries[++s->top] = value;
    ++VHvm_depths->counts[VHvm_depthCounters];
}

// Leaves the depth records alone; their string counts are zeroed by VHvm_InitCounterStacks.
void VHvm_InitStringStacks() {
    for (auto& s : stringStacks) s = VHvm_stringStack{nullptr, 0, 0};
    VHvm_strings = &stringStacks[1];
}

void VHvm_TermStringStacks() {
    for (auto& s : stringStacks) {
        if (s.entries != nullptr)
            for (uint32_t i = 1; i <= s.top; ++i) VHvm_ReleaseStringEntry(s.entries[i]);
        VHmpa_Free(s.entries);
        s = VHvm_stringStack{nullptr, 0, 0};
    }
}

void VHvm_GrowStringStack(VHvm_stringStack* s) {
    uint32_t capacity = s->capacity == 0 ? 1000 : s->capacity * 3;
    if (capacity <= s->capacity || capacity >= 0x8000000u) VHvm_RaiseStackLimit();
    s->entries = static_cast<VHvm_stringEntry*>(
        VHmpa_Reallocate(sizeof(VHvm_stringEntry) * capacity, s->entries));
    s->capacity = capacity;
}

namespace {

// Takes over whatever the entry is to own: the caller has already allocated the text or added the
// buffer reference when the type carries the owned flag.
inline void pushEntry(uint32_t type, void* data) {
    VHvm_stringStack* s = VHvm_strings;
    if (s->top + 1 >= s->capacity) VHvm_GrowStringStack(s);
    s->entries[++s->top] = VHvm_stringEntry{type, data};
    ++VHvm_depths->counts[VHvm_depthStrings];
}

// The length shares the type word with the kind and owned bits, so a longer one would spill into
// them and change how the entry is released.
uint32_t checkedLength(size_t n) {
    if (n > VHvm_typeLengthMask) VHvm_InternalError(VHvm_moduleStrings, __LINE__);
    return static_cast<uint32_t>(n);
}

}  // namespace

void VHvm_PushTextStringSlowly(const char* text, uint32_t length) {
    pushEntry(VHvm_typePlain | checkedLength(length), const_cast<char*>(text));
}

void VHvm_PushOwnedText(char* text, uint32_t length) {
    pushEntry(VHvm_typeOwned | VHvm_typePlain | checkedLength(length), text);
}

void VHvm_PushBufferString(VHvm_buffer* buffer, uint32_t length) {
    // This reference belongs to the entry and is given back by VHvm_ReleaseStringEntry; the caller
    // keeps its own.
    VHvm_AddBufferReference(buffer);
    pushEntry(VHvm_typeOwned | VHvm_typeBuffer | checkedLength(length), buffer);
}

void VHvm_PushTextCopy(const char* text, uint32_t length) {
    VHvm_buffer* buffer = VHvm_NewSizedChunkBuffer(length);
    VHvm_AppendToBuffer(buffer, text, length);
    // The new buffer's first reference passes to the entry, so none is added here.
    pushEntry(VHvm_typeOwned | VHvm_typeBuffer | checkedLength(length), buffer);
}

// A text that is not owned is shared by pointer and a buffer by one more reference. An owned plain
// text has no reference count, so it is duplicated; sharing it would free it twice.
void VHvm_PushStringCopy(const VHvm_stringEntry& entry) {
    VHvm_stringEntry copy = entry;  // the stack may move when it grows
    if (!(copy.type & VHvm_typeOwned)) {
        pushEntry(copy.type, copy.data);
    } else if ((copy.type & VHvm_typeKindMask) == VHvm_typeBuffer) {
        VHvm_AddBufferReference(static_cast<VHvm_buffer*>(copy.data));
        pushEntry(copy.type, copy.data);
    } else {
        uint32_t n = copy.type & VHvm_typeLengthMask;
        char* text = static_cast<char*>(VHmpa_Allocate(n + 1));
        std::memcpy(text, copy.data, n);
        text[n] = 0;
        pushEntry(copy.type, text);
    }
}

void VHvm_ReleaseStringEntry(VHvm_stringEntry& entry) {
    if (entry.type & VHvm_typeOwned) {
        if ((entry.type & VHvm_typeKindMask) == VHvm_typeBuffer)
            VHvm_ReleaseBuffer(static_cast<VHvm_buffer*>(entry.data));
        else
            VHmpa_Free(entry.data);
    }
    // With the owned flag gone, releasing the same entry again does nothing.
    entry.type = 0;
    entry.data = nullptr;
}

void VHvm_PopStringsSlowly(uint32_t n) {
    VHvm_stringStack* s = VHvm_strings;
    VHVM_REQUIRE(VHvm_moduleStrings, s->top >= n);
    // For n = 3 and top = 5, entries 5, 4 and 3 are released and top ends at 2.
    for (uint32_t i = 0; i < n; ++i) VHvm_ReleaseStringEntry(s->entries[s->top--]);
    VHvm_depths->counts[VHvm_depthStrings] -= n;
}

VHvm_stringEntry& VHvm_TopString() {
    VHVM_REQUIRE(VHvm_moduleStrings, VHvm_strings->top != 0);
    return VHvm_strings->entries[VHvm_strings->top];
}

// Depth 0 is the top itself. Depth 1 needs two entries: with top = 2 it gives entry 1.
VHvm_stringEntry& VHvm_StringBelowTop(uint32_t depth) {
    VHVM_REQUIRE(VHvm_moduleStrings, VHvm_strings->top > depth);
    return VHvm_strings->entries[VHvm_strings->top - depth];
}

uint32_t VHvm_StringLength(const VHvm_stringEntry& entry) {
    return entry.type & VHvm_typeLengthMask;
}

// Writes no terminating zero. For a buffer the result is the count actually read.
size_t VHvm_CopyStringEntry(const VHvm_stringEntry& entry, char* destination, size_t n) {
    size_t length = VHvm_StringLength(entry);
    if (n > length) n = length;
    if ((entry.type & VHvm_typeKindMask) == VHvm_typeBuffer) {
        size_t count = 0;
        VHvm_ReadBufferAt(static_cast<VHvm_buffer*>(entry.data), &count, destination, n, 0);
        return count;
    }
    std::memcpy(destination, entry.data, n);
    return n;
}

VHvm_buffer* VHvm_StringEntryAsBuffer(const VHvm_stringEntry& entry) {
    if ((entry.type & VHvm_typeKindMask) == VHvm_typeBuffer) {
        auto* buffer = static_cast<VHvm_buffer*>(entry.data);
        VHvm_AddBufferReference(buffer);
        return buffer;
    }
    VHvm_buffer* buffer = VHvm_NewSmallChunkBuffer();
    VHvm_AppendToBuffer(buffer, entry.data, VHvm_StringLength(entry));
    return buffer;
}

VHvm_runTextValue* VHvm_TopStringAsTextValue() {
    VHvm_stringEntry& top = VHvm_TopString();
    uint32_t n = VHvm_StringLength(top);
    if ((top.type & VHvm_typeKindMask) == VHvm_typeBuffer)
        return VHvm_MakeBufferTextValue(static_cast<VHvm_buffer*>(top.data), n);
    if (!(top.type & VHvm_typeOwned))
        return VHvm_MakeTextValue(0, static_cast<const char*>(top.data), n);
    // The entry frees its own text when popped, so the value gets a separate copy that outlives
    // it.
    char* copy = static_cast<char*>(VHmpa_Allocate(n + 1));
    std::memcpy(copy, top.data, n);
    copy[n] = 0;
    return VHvm_MakeTextValue(1, copy, n);
}

int32_t VHvm_ParseSignedDecimal(const char* text, size_t length, int32_t* value) {
    size_t i = 0;
    bool negative = false;
    if (length != 0 && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        i = 1;
    }
    // Catches both the empty text and a lone sign.
    if (i == length) return 0;
    // The negative side reaches one further: "-2147483648" passes with v = 2147483648, and the
    // unsigned negation below turns that into the lowest counter value without signed overflow.
    const uint64_t limit = negative ? 2147483648ull : 2147483647ull;
    uint64_t v = 0;
    for (; i < length; ++i) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < '0' || c > '9') return 0;
        v = v * 10 + (c - '0');
        // Testing after each digit keeps v small enough that the next multiplication cannot
        // overflow 64 bits, however long the text is.
        if (v > limit) return 0;
    }
    *value =
        static_cast<int32_t>(negative ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v));
    return 1;
}

int32_t VHvm_CompareTexts(const char* a, uint32_t na, const char* b, uint32_t nb) {
    uint32_t n = na < nb ? na : nb;
    // memcmp must not be given null pointers even for no bytes, and an empty text may have one.
    int c = n == 0 ? 0 : std::memcmp(a, b, n);
    if (c < 0) return 1;
    if (c > 0) return 4;
    // When one text begins the other, the shorter is less: "ab" against "abc" gives 1.
    return na == nb ? 2 : (na < nb ? 1 : 4);
}

namespace {

// Walks an entry piece by piece: a plain text is one piece, a buffer its chunks.
struct PieceCursor {
    const char* piece = nullptr;
    size_t left = 0;
    VHvm_chunk* chunk = nullptr;
    size_t remaining = 0;
    explicit PieceCursor(const VHvm_stringEntry& e) {
        remaining = VHvm_StringLength(e);
        if ((e.type & VHvm_typeKindMask) == VHvm_typeBuffer) {
            chunk = static_cast<VHvm_buffer*>(e.data)->first;
        } else {
            piece = static_cast<const char*>(e.data);
            left = remaining;
        }
    }
    // Next byte, or -1 at the end.
    int next() {
        if (remaining == 0) return -1;
        // A loop rather than a single test, because a chunk may hold no bytes.
        while (left == 0) {
            if (chunk == nullptr) return -1;
            piece = chunk->data();
            left = chunk->used;
            chunk = chunk->next;
        }
        --left;
        --remaining;
        // The unsigned conversion keeps byte 0xFF at 255, distinct from the -1 of the end.
        return static_cast<unsigned char>(*piece++);
    }
};

// The bytes of an entry when they lie in one piece: a plain text's, or a
// buffer's whose first chunk holds them all (a short text written to a
// stream); null for any other.
const char* bytesInOnePiece(const VHvm_stringEntry& e) {
    if ((e.type & VHvm_typeKindMask) != VHvm_typeBuffer) return static_cast<const char*>(e.data);
    const VHvm_chunk* first = static_cast<const VHvm_buffer*>(e.data)->first;
    // The chunk may hold more bytes than the entry's length, so callers must compare by that
    // length and not by used.
    return first != nullptr && first->used >= VHvm_StringLength(e) ? first->data() : nullptr;
}

}  // namespace

int32_t VHvm_CompareEntryWithText(const VHvm_stringEntry& entry, const char* text,
                                  uint32_t length) {
    if ((entry.type & VHvm_typeKindMask) != VHvm_typeBuffer)
        return VHvm_CompareTexts(static_cast<const char*>(entry.data), VHvm_StringLength(entry),
                                 text, length);
    // A temporary entry without the owned flag: it borrows the text and needs no release.
    VHvm_stringEntry other{VHvm_typePlain | length, const_cast<char*>(text)};
    return VHvm_CompareEntries(entry, other);
}

int32_t VHvm_CompareEntries(const VHvm_stringEntry& a, const VHvm_stringEntry& b) {
    // Texts in one piece each (a rule's test of an attribute against a
    // constant, a short stream's value against one) compare at once; other
    // buffers are walked chunk by chunk.
    const char* pa = bytesInOnePiece(a);
    const char* pb = pa != nullptr ? bytesInOnePiece(b) : nullptr;
    if (pb != nullptr) return VHvm_CompareTexts(pa, VHvm_StringLength(a), pb, VHvm_StringLength(b));
    PieceCursor x(a), y(b);
    while (true) {
        int cx = x.next(), cy = y.next();
        // Both ending together means equal; one ending first is a prefix and so less, the same
        // order as VHvm_CompareTexts gives.
        if (cx < 0 && cy < 0) return 2;
        if (cx < 0) return 1;
        if (cy < 0) return 4;
        if (cx != cy) return cx < cy ? 1 : 4;
    }
}
