// ID/IDREF table: a chained hash table in the context's arena that grows
// through a prime table, as the entry count passes 8 per bucket.
#include "markup/kernel/id_table.h"

#include <cstring>
#include <iterator>
#include <new>

namespace {

constexpr uint32_t kPrimes[] = {509,       1021,      2029,      4093,       8179,     16381,
                                32749,     65437,     131059,    262139,     524269,   1048573,
                                2097133,   4194301,   8388587,   16777213,   33554371, 67108859,
                                134217613, 268435331, 536870909, 4294967295u};

VHkrn_idTable* Table(VHkrn_parserContext* c) {
    if (c->idTable) return static_cast<VHkrn_idTable*>(c->idTable);
    void* p;
    if (!VHkrn_ContextAllocate(c, sizeof(VHkrn_idTable) + 251 * sizeof(VHkrn_idEntry*), &p))
        return nullptr;
    auto* t = new (p) VHkrn_idTable{};
    t->buckets = reinterpret_cast<VHkrn_idEntry**>(t + 1);
    t->bucketCount = 251;
    t->threshold = 2008;
    t->limit = 32767;
    for (uint32_t i = 0; i < 251; ++i) t->buckets[i] = nullptr;
    c->idTable = t;
    return t;
}

// false when memory ran out (the table is as it was).
bool Grow(VHkrn_parserContext* c, VHkrn_idTable* t) {
    // Up to a quarter of the limit the table takes up to three primes at a
    // time; past it one at a time (doubling), so that a long chain of
    // distinct values keeps a constant chain length.
    uint32_t limitBuckets = t->limit / 4;
    size_t i = 0;
    while (kPrimes[i] <= t->bucketCount) ++i;
    if (kPrimes[i] == kPrimes[std::size(kPrimes) - 1]) {
        t->threshold = 0xFFFFFFFFu;
        return true;
    }
    uint32_t n = kPrimes[i];
    if (n <= limitBuckets)
        for (int k = 0; k < 2 && kPrimes[i + 1] <= limitBuckets; ++k) n = kPrimes[++i];
    void* p;
    if (!VHkrn_ContextAllocate(c, n * sizeof(VHkrn_idEntry*), &p)) return false;
    auto** b = static_cast<VHkrn_idEntry**>(p);
    for (uint32_t j = 0; j < n; ++j) b[j] = nullptr;
    for (uint32_t j = 0; j < t->bucketCount; ++j)
        for (VHkrn_idEntry *e = t->buckets[j], *next; e; e = next) {
            next = e->next;
            uint32_t h = VHkrn_HashName(e->value, e->length) % n;
            e->next = b[h];
            b[h] = e;
        }
    t->buckets = b;
    t->bucketCount = n;
    t->threshold = 8 * n;
    return true;
}

VHkrn_idEntry* FindEntry(const VHkrn_idTable* t, const unsigned char* v, size_t n, uint32_t hash) {
    VHkrn_idEntry* e = t->buckets[hash % t->bucketCount];
    while (e && !VHkrn_TestBytesEqual(e->value, e->length, v, n)) e = e->next;
    return e;
}

}  // namespace

int VHkrn_RecordIdValues(VHkrn_parserContext* c, const unsigned char* v, size_t n, int id,
                         int* duplicate) {
    *duplicate = 0;
    VHkrn_idTable* t = Table(c);
    if (!t) return 0;
    // Room for the values not yet in the table is taken first, so that a
    // retry after event 5 finds nothing half recorded; a value already there
    // takes no memory, so the table grows with the distinct values only.
    size_t fresh = 0, bytes = 0;
    for (size_t i = 0; i < n;) {
        while (i < n && v[i] == ' ') ++i;
        size_t j = i;
        while (j < n && v[j] != ' ') ++j;
        if (j > i && !FindEntry(t, v + i, j - i, VHkrn_HashName(v + i, j - i))) {
            ++fresh;
            bytes += j - i;
        }
        i = j;
    }
    // The table grows before the values go in, through event 5 when it
    // needs memory, so that its size never depends on how memory arrives.
    while (fresh && t->entries + fresh > t->threshold) {
        uint32_t before = t->bucketCount;
        if (!Grow(c, t)) return 0;
        if (t->bucketCount == before) break;
    }
    VHkrn_idEntry* entries = nullptr;
    unsigned char* text = nullptr;
    if (fresh) {
        void* p;
        if (!VHkrn_ContextAllocate(c, fresh * sizeof(VHkrn_idEntry) + VHkrn_RoundUp(bytes, 8), &p))
            return 0;
        entries = static_cast<VHkrn_idEntry*>(p);
        text = reinterpret_cast<unsigned char*>(entries + fresh);
    }
    for (size_t i = 0; i < n;) {
        while (i < n && v[i] == ' ') ++i;
        size_t j = i;
        while (j < n && v[j] != ' ') ++j;
        if (j == i) break;
        uint32_t h = VHkrn_HashName(v + i, j - i);
        VHkrn_idEntry* e = FindEntry(t, v + i, j - i, h);
        if (!e) {
            std::memcpy(text, v + i, j - i);
            e = entries++;
            *e = VHkrn_idEntry{nullptr, text, j - i, 0};
            text += j - i;
            uint32_t b = h % t->bucketCount;
            e->next = t->buckets[b];
            t->buckets[b] = e;
            t->entries++;
        }
        if (id) {
            if (e->flags & 1)
                *duplicate = 1;
            else {
                e->flags |= 1;
                t->idCount++;
            }
        } else if (!(e->flags & 2)) {
            e->flags |= 2;
            t->idrefCount++;
        }
        i = j;
    }
    return 1;
}

namespace {

// The message text of an ID problem is the value, cut at NAMELEN.
void ReportedValue(VHkrn_parserContext* c, const VHkrn_idEntry* e) {
    size_t n = e->length;
    size_t limit = c->currentSyntax->quantities[VHkrn_qNAMELEN];
    if (n > limit) n = limit;
    if (n > c->text.capacity) n = c->text.capacity;
    if (n != 0) std::memcpy(c->text.start, e->value, n);
    c->text.length = n;
}

}  // namespace

int VHkrn_ReportIdProblems(VHkrn_parserContext* c) {
    auto* t = static_cast<VHkrn_idTable*>(c->idTable);
    if (!t) return 0;
    for (;;) {
        VHkrn_idEntry* e = t->reportEntry;
        if (!e) {
            if (t->reportBucket >= t->bucketCount) return 0;
            e = t->buckets[t->reportBucket++];
            if (!e) continue;
        }
        t->reportEntry = e->next;
        if ((e->flags & 3) == 1 || (e->flags & 3) == 2) ReportedValue(c, e);
        if ((e->flags & 3) == 2) {
            VHkrn_RaiseError(c, VHkrn_msgIdrefWithoutId);
            return 1;
        }
        if ((e->flags & 3) == 1) {
            VHkrn_RaiseWarning(c, VHkrn_msgIdUnreferenced);
            return 1;
        }
    }
}
