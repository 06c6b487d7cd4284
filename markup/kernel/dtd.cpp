// The DTD object: its record and arena, the five name tables, its life in a
// context, and the checks at the end of the DTD.
#include <cstring>
#include <new>

#include "markup/kernel/element_stack.h"
#include "markup/kernel/kernel.h"

// Keeps the names of a DTD in hashed tables, creates and hands over DTD objects, and runs the
// checks that close a DTD. Records live in the DTD's own arena and hang on two links, one for the
// hash bucket and one for name order, which is brought up to date when a list is asked for.
// Declaring inserts records, lookups filter out those that were merely mentioned, and the closing
// checks walk the ordered lists. A context owns its current and prior DTD until one is detached,
// and a DTD holds a counted reference to its syntax.
uint32_t VHkrn_HashName(const unsigned char* name, size_t length) {
    // The first byte is read without a test, so length must be at least 1. "AB" gives 65 * 65 + 66
    // = 4291, and adding the length 2 makes 4293.
    uint32_t h = name[0];
    for (size_t i = 1; i < length; ++i) h = h * 65u + name[i];
    return h + static_cast<uint32_t>(length);
}

// Gives the value VHkrn_HashName would give for the folded bytes, without building the folded
// name. Starting from 0 changes nothing, since 0 * 65 plus the first byte is that byte; an empty
// name hashes to 0.
uint32_t VHkrn_HashFoldedName(const VHkrn_syntax* s, const unsigned char* name, size_t length) {
    if (length == 0) return 0;
    uint32_t h = 0;
    for (size_t i = 0; i < length; ++i) h = h * 65u + s->foldTable[name[i]];
    return h + static_cast<uint32_t>(length);
}

// Returns 1 with the record in out, or 0 with out null. The buckets need not belong to a DTD:
// VHkrn_FindGeneralEntity also passes the context's own instance table. bucketCount must not be 0,
// as it is the divisor that picks the bucket.
int VHkrn_FindName(VHkrn_parserFrame* f, VHkrn_nameRecord** buckets, uint32_t bucketCount,
                   const unsigned char* name, size_t length, int fold, VHkrn_nameRecord** out) {
    *out = nullptr;
    const VHkrn_syntax* s = f->currentSyntax;
    if (s == nullptr || length == 0) return 0;
    // Folded names are stored folded, so the plain hash of the folded form selects the bucket.
    uint32_t h;
    // The sum must stay the same as in VHkrn_HashName, which files the records. If the two drifted
    // apart, a folded lookup would search the wrong bucket and miss names that are there.
    if (fold) {
        uint32_t v = s->foldTable[name[0]];
        for (size_t i = 1; i < length; ++i) v = v * 65u + s->foldTable[name[i]];
        h = v + static_cast<uint32_t>(length);
    } else {
        h = VHkrn_HashName(name, length);
    }
    // Names of other lengths are never equal: only records of this length are compared.
    for (VHkrn_nameRecord* r = buckets[h % bucketCount]; r; r = r->nextInBucket) {
        if (r->nameLength == length &&
            s->namesEqual(s, r->name, r->nameLength, name, length, fold)) {
            *out = r;
            return 1;
        }
    }
    return 0;
}

namespace {

// A table that is to pass four records a bucket gets four times the
// buckets first. Each new bucket takes its records from one old bucket (the
// count is a multiple of the old one), in the order they stood there, newest
// first. false when memory ran out (the table is as it was).
bool GrowNameTable(VHkrn_parserFrame* f, VHkrn_dtd* d, int table) {
    uint32_t count = VHkrn_BucketCount(d, table);
    // With 64 buckets the table grows when a record is to be added to 256 present ones, and
    // becomes 256 buckets wide. The second test keeps 4 * count within 32 bits; a table beyond it
    // simply gets longer chains.
    if (d->counts[table] < 4 * count || count > (1u << 28)) return true;
    uint32_t grown = 4 * count;
    void* p;
    if (!VHkrn_ArenaAllocate(f, grown * sizeof(VHkrn_nameRecord*), &d->block, &p)) return false;
    auto** buckets = static_cast<VHkrn_nameRecord**>(p);
    for (uint32_t i = 0; i < grown; ++i) buckets[i] = nullptr;
    for (uint32_t i = 0; i < count; ++i) {
        VHkrn_nameRecord* oldest = nullptr;
        // Turns the old chain round so that the oldest record comes first. The second loop pushes
        // at the head of the new buckets, which turns the order back to newest first. This reuses
        // the bucket links, so it must come after the allocation, the one step that can fail.
        for (VHkrn_nameRecord *r = d->buckets[table][i], *next; r; r = next) {
            next = r->nextInBucket;
            r->nextInBucket = oldest;
            oldest = r;
        }
        for (VHkrn_nameRecord *r = oldest, *next; r; r = next) {
            next = r->nextInBucket;
            uint32_t b = VHkrn_HashName(r->name, r->nameLength) % grown;
            r->nextInBucket = buckets[b];
            buckets[b] = r;
        }
    }
    // The table switches over once the new buckets are complete. The old array is not released
    // here; it stays in the DTD's arena.
    d->buckets[table] = buckets;
    d->bucketCounts[table] = grown;
    return true;
}

}  // namespace

// Looks up the name held in the frame's text buffer and adds a zeroed record if it is absent. The
// lookup does not fold, so the caller must have folded the text already if the table calls for it.
// Out of memory shows as a null out with existed 0.
void VHkrn_FindOrInsertName(VHkrn_parserFrame* f, size_t recordSize, VHkrn_dtd* d, int table,
                            VHkrn_nameRecord** out, int* existed, int* overLimit) {
    const unsigned char* name = f->text.start;
    size_t length = f->text.length;
    *overLimit = 0;
    VHkrn_nameRecord* found;
    if (VHkrn_FindName(f, d->buckets[table], VHkrn_BucketCount(d, table), name, length, 0,
                       &found)) {
        *out = found;
        *existed = 1;
        // A name that was there returns with overLimit still 0, whatever the limit flag says.
        return;
    }
    *existed = 0;
    void* p;
    // Growth comes before the insertion, so the bucket is worked out below from the new count.
    // Record and name share one allocation, the name bytes following directly after recordSize
    // bytes; recordSize must therefore be the full size of the table's record type.
    if (!GrowNameTable(f, d, table) ||
        !VHkrn_ArenaAllocate(f, recordSize + length, &d->block, &p)) {
        *out = nullptr;
        return;
    }
    std::memset(p, 0, recordSize);
    auto* r = static_cast<VHkrn_nameRecord*>(p);
    unsigned char* stored = static_cast<unsigned char*>(p) + recordSize;
    f->currentSyntax->copyName(f->currentSyntax, name, length, stored, 0);
    r->name = stored;
    r->nameLength = length;
    // Ordinals count from 0 in order of insertion, so the first record of a table gets 0 and
    // leaves the count at 1.
    r->ordinal = d->counts[table]++;
    uint32_t b = VHkrn_HashName(stored, length) % VHkrn_BucketCount(d, table);
    r->nextInBucket = d->buckets[table][b];
    d->buckets[table][b] = r;
    // New records wait on the unsorted list, newest first, until VHkrn_NameList sorts them. A
    // record is on the unsorted or the sorted list, not both, because one link serves the two.
    r->nextInOrder = d->unsorted[table];
    d->unsorted[table] = r;
    *out = r;
    *overLimit = (f->flagsB & VHkrn_flagB_LimitReported) ? 1 : 0;
}

namespace {

// Merges two lists in name order (names compared byte by byte, as the tables
// store them); on equal names the first list's record comes first.
VHkrn_nameRecord* MergeNames(VHkrn_nameRecord* a, VHkrn_nameRecord* b) {
    VHkrn_nameRecord* out = nullptr;
    // tail points at the link to be filled next, at first the head itself, so an empty result
    // needs no special case. The records are relinked in place, and neither input list may be used
    // afterwards.
    VHkrn_nameRecord** tail = &out;
    while (a && b) {
        VHkrn_nameRecord* r;
        if (VHkrn_CompareBytes(b->name, b->nameLength, a->name, a->nameLength) < 0) {
            r = b;
            b = b->nextInOrder;
        } else {
            r = a;
            a = a->nextInOrder;
        }
        *tail = r;
        tail = &r->nextInOrder;
    }
    *tail = a ? a : b;
    return out;
}

// Sorts a list by merging runs of doubling length, without recursion.
VHkrn_nameRecord* SortNames(VHkrn_nameRecord* list) {
    // A filled runs[i] holds a sorted run of 2^i records, like a bit of a binary counter. After
    // five records runs[0] holds one and runs[2] holds four. Sixty-four entries would run out at
    // 2^64 records.
    VHkrn_nameRecord* runs[64] = {};
    while (list) {
        VHkrn_nameRecord* carry = list;
        list = list->nextInOrder;
        carry->nextInOrder = nullptr;
        int i = 0;
        for (; runs[i]; ++i) {
            // The run already stored holds records taken from the list earlier, so it goes first
            // to keep equal names in their order. The merged run is twice as long and moves on to
            // the next entry.
            carry = MergeNames(runs[i], carry);
            runs[i] = nullptr;
        }
        runs[i] = carry;
    }
    VHkrn_nameRecord* sorted = nullptr;
    // Higher entries hold earlier records, so each run found goes in front of what has been merged
    // so far.
    for (VHkrn_nameRecord* run : runs)
        if (run) sorted = MergeNames(run, sorted);
    return sorted;
}

}  // namespace

// Returns the table in name order, sorting just what was added since the last call and merging it
// in. A walk along the list is not disturbed by later insertions, but another call after an
// insertion relinks records, so the new head must be taken from there.
VHkrn_nameRecord* VHkrn_NameList(const VHkrn_dtd* dtd, int table) {
    // Bringing the order up to date changes no record a reader can see but
    // the order links, so the list of a DTD read as constant may be sorted.
    auto* d = const_cast<VHkrn_dtd*>(dtd);
    if (d->unsorted[table]) {
        d->sortedLists[table] = MergeNames(d->sortedLists[table], SortNames(d->unsorted[table]));
        d->unsorted[table] = nullptr;
    }
    return d->sortedLists[table];
}

// Picks the one name in the list that is nearest to a, or null. Each name is compared in a single
// greedy walk without backtracking: fewest substitutions win, then the lowest cost. With weight 2,
// half is 2 and a substitution costs 4, so "tilte" against "title" is one swap, costs 2, and is
// accepted because 2 is not more than the length 5.
VHkrn_nameRecord* VHkrn_FindClosestName(const unsigned char* a, size_t n, VHkrn_nameRecord* list,
                                        const VHkrn_syntax* s, int weight) {
    const int half = (weight + 3) / 2;
    uint64_t bestS = 999999999, bestC = 999999999;
    VHkrn_nameRecord* best = nullptr;
    for (VHkrn_nameRecord* r = list; r; r = r->nextInOrder) {
        const unsigned char* b = r->name;
        size_t m = r->nameLength;
        size_t i = 0, j = 0;
        uint64_t subs = 0, cost = 0;
        bool doubled = false;
        auto A = [&](size_t k) { return s->foldTable[a[k]]; };
        auto Bc = [&](size_t k) { return s->foldTable[b[k]]; };
        for (;;) {
            // When one name ends, what is left of the other is charged at half for each byte.
            if (i == n) {
                cost += (m - j) * half;
                break;
            }
            if (j == m) {
                cost += (n - i) * half;
                break;
            }
            if (A(i) == Bc(j)) {
                ++i;
                ++j;
                continue;
            }
            // A repeated letter is passed over on either side without an immediate charge. However
            // many are skipped, one charge of half is added after the walk, so "lettter" against
            // "letter" costs half.
            if (i > 0 && A(i) == A(i - 1)) {
                doubled = true;
                ++i;
                continue;
            }
            if (j > 0 && Bc(j) == Bc(j - 1)) {
                doubled = true;
                ++j;
                continue;
            }
            // If the bytes match crosswise, two neighbours were swapped and both sides move on by
            // two. Otherwise b has one byte too many, and just that byte is skipped. Either case
            // costs half.
            if (j + 1 < m && A(i) == Bc(j + 1)) {
                if (i + 1 < n && Bc(j) == A(i + 1)) {
                    i += 2;
                    j += 2;
                } else {
                    j += 1;
                }
                cost += half;
                continue;
            }
            if (i + 1 < n && Bc(j) == A(i + 1)) {
                i += 1;
                cost += half;
                continue;
            }
            // No cheaper edit explains the difference, so both sides advance by one and a
            // substitution is counted.
            subs += 1;
            cost += weight + 2;
            ++i;
            ++j;
        }
        if (doubled) cost += half;
        if (subs < bestS || (subs == bestS && cost < bestC)) {
            bestS = subs;
            bestC = cost;
            best = r;
        } else if (subs == bestS && cost == bestC) {
            // Two equally near names give no answer. The best scores stay as they are, so a third
            // equal name keeps it null and a strictly better one can still win.
            best = nullptr;
        }
    }
    // The cost may not exceed the length of the name sought, so short names tolerate fewer
    // differences.
    return best && bestC <= n ? best : nullptr;
}

// ---------------------------------------------------------------------------
// DTD life

namespace {

// Leaves the name, the ordinal and both table links alone, so it may run on a record that is
// already in its table. The attribute and model rings start as rings of one, pointing back at the
// element itself.
void InitElementType(VHkrn_elementType* e) {
    e->contentKind = 2;
    e->model = e->exclusions = e->inclusions = nullptr;
    e->attributeCount = 0;
    e->attributes = nullptr;
    e->map = nullptr;
    e->rankStem = e->rankRing = e->namingStem = nullptr;
    e->sameRank = nullptr;
    for (uint32_t& k : e->instanceCounts) k = 0;
    e->flags = 0x20200;
    e->groupLink = nullptr;
    e->attributeRing = e->modelRing = e;
}

void ReleaseDtdBlocks(VHkrn_parserContext* c, VHkrn_dtd* d) {
    if (d == nullptr) return;
    // The DTD record lies in its own first arena block. Its syntax has to be released first,
    // because releasing the arena takes the field away with the record.
    VHkrn_ReleaseSyntax(c, d->syntax);
    VHkrn_ReleaseArena(c, &d->block);
}

}  // namespace

int VHkrn_CreateDtd(VHkrn_parserContext* c) {
    VHkrn_memoryBlock* block;
    // The new block is obtained before the current DTD is discarded, so a failure returns 0 and
    // leaves the context as it was.
    if (!VHkrn_AllocateBlock(c, sizeof(VHkrn_dtd) - sizeof(VHkrn_memoryBlock), &block)) return 0;
    VHkrn_DiscardCurrentDtd(c);
    // Constructing the DTD in place clears the block header it begins with, so the header is saved
    // and put back. Setting used past the rounded record size makes later arena allocations start
    // behind the DTD itself.
    VHkrn_memoryBlock header = *block;
    auto* d = new (static_cast<void*>(block)) VHkrn_dtd{};
    d->block = header;
    d->block.used = VHkrn_RoundUp(sizeof(VHkrn_dtd), VHkrn_alignment);
    for (int t = 0; t < TBL_COUNT; ++t) d->buckets[t] = d->bucketStorage[t];
    // These pointers, like the bucket pointers above, lead into the DTD record itself, so a DTD
    // must not be copied or moved in memory.
    d->defaultEntity = &d->defaultEntityRecord;
    d->defaultEntity->publicTextClass = 12;
    d->defaultEntity->flags = VHkrn_entPublicUnavailable;
    d->externalSubset = &d->externalSubsetRecord;
    d->externalSubset->type = VHkrn_entExternal;
    d->externalSubset->publicTextClass = 12;
    d->externalSubset->flags = VHkrn_entPublicUnavailable;
    d->outerElement = &d->outerElementRecord;
    InitElementType(d->outerElement);
    d->outerElement->flags |= ET_START_OMISSIBLE | ET_END_OMISSIBLE;
    d->syntax = c->dtdSyntax;
    // The DTD's own reference to the syntax is given back in ReleaseDtdBlocks or VHkrn_ReleaseDtd.
    if (d->syntax) d->syntax->referenceCount++;
    c->dtd = d;
    c->documentElement = nullptr;
    c->dtdCheckPhase = 0;
    c->elementsFinished = 0;
    return 1;
}

void VHkrn_DiscardCurrentDtd(VHkrn_parserContext* c) {
    ReleaseDtdBlocks(c, c->dtd);
    c->dtd = nullptr;
}

void VHkrn_DiscardPriorDtd(VHkrn_parserContext* c) {
    ReleaseDtdBlocks(c, c->priorDtd);
    c->priorDtd = nullptr;
}

// Builds the name in the text buffer, then finds or adds its record and leaves it in c->declaring.
// A prefix is put in front: prefix "H" with the token "1" names "H1". Returns 0 when memory ran
// out. The record need not be declared yet; ET_DECLARED is not set here.
int VHkrn_DeclareElementType(VHkrn_parserContext* c, VHkrn_elementType* prefix,
                             const unsigned char* start, const unsigned char* end, int* overLimit) {
    VHkrn_ResetText(c);
    const VHkrn_syntax* s = c->currentSyntax;
    int fold = (s->flags & VHkrn_synNamecaseGeneral) ? 1 : 0;
    size_t namelen = s->quantities[VHkrn_qNAMELEN];
    if (prefix)
        VHkrn_AppendTokenText(c, prefix->name, prefix->name + prefix->nameLength, namelen, fold);
    VHkrn_AppendTokenText(c, start, end, namelen, fold);
    VHkrn_dtd* d = c->dtd;
    VHkrn_nameRecord* r;
    int existed;
    // The limit flag is read again after this call, because for a name that exists the call
    // reports 0.
    VHkrn_FindOrInsertName(c, sizeof(VHkrn_elementType), d, TBL_ELEMENT, &r, &existed, overLimit);
    *overLimit = (c->flagsB & VHkrn_flagB_LimitReported) ? 1 : 0;
    if (r == nullptr) return 0;
    auto* e = reinterpret_cast<VHkrn_elementType*>(r);
    if (!existed)
        InitElementType(e);
    else
        e->flags &= ~ET_NEW;
    c->declaring = e;
    return 1;
}

int VHkrn_StartDocumentType(VHkrn_parserContext* c) {
    VHkrn_dtd* held = c->dtd;
    if (held) {
        // Keep the DTD read so far aside while the new declaration is read.
        VHkrn_DiscardPriorDtd(c);
        c->priorDtd = held;
        // VHkrn_CreateDtd discards the context's current DTD, so the held one must be out of that
        // field or it would be freed. If creation fails it is put back; an older prior DTD is gone
        // by then.
        c->dtd = nullptr;
    }
    if (!VHkrn_CreateDtd(c)) {
        if (held) {
            c->dtd = held;
            c->priorDtd = nullptr;
        }
        VHkrn_NeedMemory(c);
        return 0;
    }
    c->event = c->priorDtd ? VHkrn_evDoctypeStartKept : VHkrn_evDoctypeStart;
    return 1;
}

void VHkrn_DeclareDocumentTypeName(VHkrn_parserContext* c) {
    int over;
    VHkrn_inputEntity* in = c->input;
    if (!VHkrn_DeclareElementType(c, nullptr, in->tokenStart, in->scan, &over)) {
        VHkrn_NeedMemory(c);
        return;
    }
    // The name is installed before a breach of the length limit is reported, so parsing can go on
    // with the element.
    c->dtd->documentElement = c->declaring;
    if (over) VHkrn_RaiseError(c, VHkrn_msgNameOverNamelen);
}

// ---------------------------------------------------------------------------
// Lookups

namespace {
// Tables can hold records for names that were used but not declared. The callers below test the
// declared bit themselves and treat such a record as not found.
VHkrn_nameRecord* Find(VHkrn_parserContext* c, int table, const unsigned char* name, size_t length,
                       uint32_t foldFlag) {
    if (c->dtd == nullptr) return nullptr;
    VHkrn_nameRecord* r;
    int fold = (c->currentSyntax && (c->currentSyntax->flags & foldFlag)) ? 1 : 0;
    VHkrn_FindName(c, c->dtd->buckets[table], VHkrn_BucketCount(c->dtd, table), name, length, fold,
                   &r);
    return r;
}
}  // namespace

VHkrn_entity* VHkrn_FindParameterEntity(VHkrn_parserContext* c, const unsigned char* name,
                                        size_t length) {
    auto* e = reinterpret_cast<VHkrn_entity*>(
        Find(c, TBL_PARAMETER, name, length, VHkrn_synNamecaseEntity));
    return e && (e->flags & VHkrn_entDeclared) ? e : nullptr;
}

VHkrn_entity* VHkrn_FindGeneralEntity(VHkrn_parserFrame* f, const unsigned char* name,
                                      size_t length) {
    VHkrn_parserContext* c = K(f);
    VHkrn_instanceData* id = VHkrn_Instance(c);
    // During an instance a name slot is tried first. A hit is returned without testing the flag,
    // since undeclared entities are turned away before the slot is filled.
    VHkrn_tagNameEntry* slot = id ? VHkrn_NameSlot(id->entityNames, name, length) : nullptr;
    if (slot && VHkrn_SlotHolds(slot, name, length))
        return reinterpret_cast<VHkrn_entity*>(slot->record);
    auto* e = reinterpret_cast<VHkrn_entity*>(
        Find(c, TBL_GENERAL, name, length, VHkrn_synNamecaseEntity));
    // The context's instance table is tried just when the DTD has no record at all. An undeclared
    // record in the DTD ends the search and gives null.
    if (e == nullptr) {
        VHkrn_nameRecord* r;
        int fold = (c->currentSyntax->flags & VHkrn_synNamecaseEntity) ? 1 : 0;
        VHkrn_FindName(c, c->instanceBuckets, VHkrn_bucketCount, name, length, fold, &r);
        e = reinterpret_cast<VHkrn_entity*>(r);
    }
    if (!e || !(e->flags & VHkrn_entDeclared)) return nullptr;
    VHkrn_KeepInSlot(slot, reinterpret_cast<VHkrn_nameRecord*>(e), name, length);
    return e;
}

VHkrn_notation* VHkrn_FindNotation(VHkrn_parserFrame* f, const unsigned char* name, size_t length) {
    VHkrn_parserContext* c = K(f);
    auto* n = reinterpret_cast<VHkrn_notation*>(
        Find(c, TBL_NOTATION, name, length, VHkrn_synNamecaseGeneral));
    return n && (n->flags & 1) ? n : nullptr;
}

// ---------------------------------------------------------------------------
// End of the DTD

namespace {

// The default value of an ENTITY, ENTITIES or NOTATION attribute must name
// what such a value may name. 1 with one message to report.
int CheckAttributeDefault(VHkrn_parserContext* c, VHkrn_attributeDefinition* a, uint32_t* error,
                          uint32_t* warning) {
    (void)error;
    VHkrn_dtd* d = c->dtd;
    const VHkrn_syntax* s = c->currentSyntax;
    auto isData = [](const VHkrn_entity* e) { return e->type >= 7 && e->type <= 12; };
    if ((a->declaredValue == DV_ENTITY || a->declaredValue == DV_ENTITIES) &&
        (a->defaultKind == DK_VALUE || a->defaultKind == DK_FIXED)) {
        int fold = (s->flags & VHkrn_synNamecaseEntity) ? 1 : 0;
        // Stops at the first token that fails. VHkrn_CheckDtdEnd then resumes at the next
        // attribute, so one default value yields at most one entity message. The entity is stored
        // for the message and is null if the name has no record.
        for (VHkrn_attributeValueToken* v = a->defaultValue; v; v = v->next) {
            VHkrn_nameRecord* r;
            VHkrn_FindName(c, d->buckets[TBL_GENERAL], VHkrn_BucketCount(d, TBL_GENERAL), v->text,
                           v->length, fold, &r);
            auto* e = reinterpret_cast<VHkrn_entity*>(r);
            if (!e || !(e->flags & VHkrn_entDeclared)) {
                c->currentEntity = e;
                bool dflt = (d->defaultEntity->flags & VHkrn_entDeclared) != 0;
                *warning = dflt && !isData(d->defaultEntity) ? VHkrn_msgDeclaredEntityDefaultNotData
                                                             : VHkrn_msgEntityDefaultUndeclared;
                return 1;
            }
            if (!isData(e)) {
                c->currentEntity = e;
                *warning = VHkrn_msgDeclaredEntityDefaultNotData;
                return 1;
            }
        }
        return 0;
    }
    if (a->declaredValue != DV_NOTATION) return 0;
    int fold = (s->flags & VHkrn_synNamecaseGeneral) ? 1 : 0;
    // A notation neither declared nor reported yet is reported once, then marked.
    auto unreported = [&](const VHkrn_attributeValueToken* v) -> VHkrn_notation* {
        VHkrn_nameRecord* r;
        VHkrn_FindName(c, d->buckets[TBL_NOTATION], VHkrn_BucketCount(d, TBL_NOTATION), v->text,
                       v->length, fold, &r);
        auto* n = reinterpret_cast<VHkrn_notation*>(r);
        // Bit 1 marks a declared notation and bit 32 one already reported. A name without a record
        // is passed over as well.
        return n && !(n->flags & (1 | 32)) ? n : nullptr;
    };
    if (a->defaultKind == DK_VALUE || a->defaultKind == DK_FIXED) {
        for (VHkrn_attributeValueToken* v = a->defaultValue; v; v = v->next) {
            if (VHkrn_notation* n = unreported(v)) {
                n->flags |= 32;
                c->notation = n;
                // Phase 4 makes the next call check this same attribute again, so further
                // undeclared notations in it are found too. Bit 32, set above, keeps the repeat
                // from stopping at the same notation.
                c->dtdCheckPhase = 4;
                *warning = VHkrn_msgNotationDefaultUndeclared;
                return 1;
            }
        }
    }
    for (VHkrn_attributeValueToken* v = a->allowed; v; v = v->next) {
        if (VHkrn_notation* n = unreported(v)) {
            n->flags |= 32;
            c->notation = n;
            c->dtdCheckPhase = 4;
            *warning = VHkrn_msgAllowedNotationUndeclared;
            return 1;
        }
    }
    return 0;
}

}  // namespace

// Works as a resumable machine: it returns 0 with one message, and the next call carries on from
// the phase kept in the context; 1 means the checks are over. Even phases from 2 to 8 examine an
// item and the odd ones step to the next. An element whose attribute draws an entity warning
// passes through 2 and 4, returns with 3 set, and then goes on through 4 and 1 to the next
// element.
int VHkrn_CheckDtdEnd(VHkrn_parserContext* c, uint32_t* error, uint32_t* warning) {
    *error = *warning = 0;
    VHkrn_dtd* d = c->dtd;
    for (;;) {
        switch (c->dtdCheckPhase) {
        case 0:
            for (auto* r = VHkrn_NameList(d, TBL_ELEMENT); r; r = r->nextInOrder) {
                auto* e = reinterpret_cast<VHkrn_elementType*>(r);
                if (!(e->flags & ET_DECLARED)) {
                    // Undeclared elements are made to need a start tag but no end tag. This is
                    // done for the whole table before the first message can interrupt the walk.
                    e->flags &= ~ET_START_OMISSIBLE;
                    e->flags |= ET_END_OMISSIBLE;
                }
            }
            c->checkElement = reinterpret_cast<VHkrn_elementType*>(VHkrn_NameList(d, TBL_ELEMENT));
            c->dtdCheckPhase = 2;
            continue;
        case 1:
            c->checkElement = c->checkElement->nextInOrder;
            c->dtdCheckPhase = 2;
            continue;
        case 2: {
            VHkrn_elementType* e = c->checkElement;
            if (e == nullptr) {
                c->checkNotation =
                    reinterpret_cast<VHkrn_notation*>(VHkrn_NameList(d, TBL_NOTATION));
                c->dtdCheckPhase = 6;
                continue;
            }
            // The phase is set before any return, so a message about this element is not repeated
            // and the next call moves on.
            c->dtdCheckPhase = 1;
            if (!(e->flags & ET_DECLARED)) {
                if (e == d->documentElement) {
                    *error = VHkrn_msgDoctypeNameUndeclared;
                    return 0;
                }
                // Undeclared rank stems and rank members pass without a message.
                if (!(e->flags & (ET_RANK_STEM | ET_RANK_MEMBER))) {
                    *warning = VHkrn_msgElementUndefined;
                    return 0;
                }
                continue;
            }
            c->checkAttribute = e->attributes;
            // Set ahead of the warning below, so that after an inaccessible element is reported
            // its attributes are still checked.
            c->dtdCheckPhase = 4;
            if (!(e->flags & ET_ACCESSIBLE) && d->documentElement &&
                (d->documentElement->flags & ET_DECLARED)) {
                *warning = VHkrn_msgElementInaccessible;
                return 0;
            }
            continue;
        }
        case 3:
            c->checkAttribute = c->checkAttribute->next;
            c->dtdCheckPhase = 4;
            continue;
        case 4: {
            // Phase 3 steps past the attribute reported, found through checkAttribute, which the
            // loop keeps current. The notation checks override this with phase 4.
            c->dtdCheckPhase = 3;
            for (VHkrn_attributeDefinition* a = c->checkAttribute; a; a = a->next) {
                c->checkAttribute = a;
                if (CheckAttributeDefault(c, a, error, warning)) return 0;
            }
            c->dtdCheckPhase = 1;
            continue;
        }
        case 5:
            c->checkNotation = c->checkNotation->nextInOrder;
            c->dtdCheckPhase = 6;
            continue;
        case 6: {
            VHkrn_notation* n = c->checkNotation;
            if (n == nullptr) {
                c->checkMap = reinterpret_cast<VHkrn_shortRefMap*>(VHkrn_NameList(d, TBL_MAP));
                c->dtdCheckPhase = 8;
                continue;
            }
            c->dtdCheckPhase = 5;
            // An undeclared notation is an error if bit 16 is set or it has attributes; the first
            // case hides the second. Otherwise it passes.
            if (n->flags & 1) continue;
            if (n->flags & 16) {
                *error = VHkrn_msgEntityNotationUndeclared;
                return 0;
            }
            if (n->attributeCount) {
                *error = VHkrn_msgAttlistNotationUndeclared;
                return 0;
            }
            continue;
        }
        case 7:
            c->checkMap = c->checkMap->nextInOrder;
            c->dtdCheckPhase = 8;
            continue;
        case 8: {
            VHkrn_shortRefMap* m = c->checkMap;
            if (m == nullptr) {
                c->dtdCheckPhase = 9;
                continue;
            }
            if (!m->declared) {
                c->dtdCheckPhase = 7;
                *error = VHkrn_msgUsemapMapUndeclared;
                return 0;
            }
            uint32_t slots = d->syntax ? d->syntax->shortRefCount : 0;
            for (uint32_t i = 0; i < slots; ++i) {
                VHkrn_entity* e = m->slots[i];
                if (e && !(e->flags & VHkrn_entDeclared)) {
                    c->currentEntity = e;
                    // The phase stays 8 here, so the next call scans the same map again. Clearing
                    // the slot is what lets that scan get past it; with two bad slots there are
                    // two errors, and then the map is done.
                    m->slots[i] = nullptr;
                    *error = VHkrn_msgShortRefEntityUndeclared;
                    return 0;
                }
            }
            c->dtdCheckPhase = 7;
            continue;
        }
        case 9:
            // Moving on first means that open marked sections are reported once, after which the
            // default case ends the checks.
            c->dtdCheckPhase = 10;
            if (c->includedSections || c->ignoredSections) {
                *error = VHkrn_msgDtdEndsInMarkedSection;
                return 0;
            }
            continue;
        default: return 1;
        }
    }
}

// Returns 1 when the DTD is complete. Otherwise it reports one message, restores the running state
// and unreads the token, so the same token leads back here for the next message.
int VHkrn_EndDtd(VHkrn_parserContext* c) {
    uint32_t error, warning;
    if (VHkrn_CheckDtdEnd(c, &error, &warning)) {
        VHkrn_ValueUndeclaredEntities(c);
        c->event = c->priorDtd ? VHkrn_evDtdCompleteKept : VHkrn_evDtdComplete;
        return 1;
    }
    if (error)
        VHkrn_RaiseError(c, error);
    else if (warning)
        VHkrn_RaiseWarning(c, warning);
    c->state = c->running;
    VHkrn_UnreadToken(c);
    return 0;
}

void VHkrn_StartInstanceWithDtd(VHkrn_parserContext* c) {
    VHkrn_dtd* d = c->dtd;
    auto usable = [](VHkrn_elementType* e) {
        return e && (e->flags & ET_DECLARED) && !(e->flags & ET_RANK_STEM);
    };
    // A document element set in the context decides alone: if it is undeclared or a rank stem, the
    // DTD's own is not tried instead. On failure the token is unread and the event tells that
    // there is no usable DTD.
    if (d && (c->documentElement ? usable(c->documentElement) : usable(d->documentElement))) {
        VHkrn_ResetInstanceState(c);
        VHkrn_PrepareDtdForInstance(c);
        if (!c->documentElement) c->documentElement = d->documentElement;
        c->state = VHkrn_InstanceStartState;
        c->event = VHkrn_evInstanceStart;
        return;
    }
    c->state = c->running;
    VHkrn_UnreadToken(c);
    c->event = VHkrn_evNoDtd;
}

// ---------------------------------------------------------------------------
// Handing a DTD to another parse

void VHkrn_PrepareDtdForInstance(VHkrn_parserContext* c) {
    VHkrn_dtd* d = c->dtd;
    VHkrn_ClearMatchCache(c);
    // Clears what an earlier instance left in the DTD, so that one DTD can serve several parses in
    // turn. The declarations themselves stay.
    for (auto* r = VHkrn_NameList(d, TBL_ELEMENT); r; r = r->nextInOrder) {
        auto* e = reinterpret_cast<VHkrn_elementType*>(r);
        for (uint32_t& k : e->instanceCounts) k = 0;
        if (e->flags & ET_RANK_STEM) e->rankRing = nullptr;
        // A new instance starts with no current values; their storage stays.
        for (VHkrn_attributeDefinition* a = e->attributes; a; a = a->next)
            if (a->defaultKind == DK_CURRENT) {
                a->flags &= ~2u;
                if (a->defaultValue) a->defaultValue->length = 0;
            }
    }
    // The outer element is a field of the DTD and not in the element table, so the loop above does
    // not reach it.
    for (uint32_t& k : d->outerElement->instanceCounts) k = 0;
    c->flagsA |= FA_INSTANCE_MODE;
    if (d->syntax && d->syntax != c->currentSyntax) {
        // The new reference is counted before the old syntax is released, as the context now holds
        // one beside the DTD's own.
        d->syntax->referenceCount++;
        VHkrn_ReleaseSyntax(c, c->currentSyntax);
        c->currentSyntax = d->syntax;
    }
    c->instanceCounters[0] = 0;
}

// Hands the current DTD to the caller, who then has to release it or attach it again. Its syntax
// reference goes with it.
VHkrn_dtd* VHkrn_DetachDtd(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    VHkrn_dtd* d = c->dtd;
    c->dtd = nullptr;
    c->priorDtd = nullptr;
    c->documentElement = nullptr;
    return d;
}

// Needs no context and frees nothing itself: the caller gets a chain of blocks to free. If this
// was the last reference to the syntax, the syntax's blocks come first and the DTD's are joined to
// their end. Otherwise the chain holds the DTD's blocks alone.
void VHkrn_ReleaseDtd(VHkrn_dtd* d, VHkrn_memoryBlock** chain) {
    *chain = nullptr;
    if (d == nullptr) return;
    VHkrn_syntax* s = d->syntax;
    d->syntax = nullptr;
    if (s && --s->referenceCount == 0) {
        VHkrn_memoryBlock* last = &s->block;
        while (last->next) last = last->next;
        last->next = &d->block;
        *chain = &s->block;
        return;
    }
    *chain = &d->block;
}

// The record is passed out even when the result is 0, so a caller can tell an undeclared name or a
// rank stem from an unknown one, for which out is null.
int VHkrn_FindElementType(VHkrn_parserFrame* f, const unsigned char* name, size_t length,
                          VHkrn_elementType** out) {
    VHkrn_parserContext* c = K(f);
    *out = nullptr;
    if (!c->dtd) return 0;
    VHkrn_nameRecord* r;
    int fold = (c->currentSyntax && (c->currentSyntax->flags & VHkrn_synNamecaseGeneral)) ? 1 : 0;
    VHkrn_FindName(c, c->dtd->buckets[TBL_ELEMENT], VHkrn_BucketCount(c->dtd, TBL_ELEMENT), name,
                   length, fold, &r);
    auto* e = reinterpret_cast<VHkrn_elementType*>(r);
    *out = e;
    return e && (e->flags & ET_DECLARED) && !(e->flags & ET_RANK_STEM) ? 1 : 0;
}

// Restarts the context with a given DTD, or with its current one if dtd is null. Status is 0 for
// success, 1 when the text buffer could not be had, 2 for no DTD and 3 for an element that cannot
// start a document. With status 1 or 3 the DTD is left attached to the context.
int VHkrn_AttachDtd(VHkrn_parserFrame* f, VHkrn_dtd* dtd, VHkrn_elementType* element,
                    VHkrn_syntax* syntax, VHkrn_syntax* syntax2, uint32_t* status) {
    VHkrn_parserContext* c = K(f);
    uint32_t dummy;
    if (!status) status = &dummy;
    VHkrn_dtd* d = dtd ? dtd : c->dtd;
    if (!d) {
        *status = 2;
        return 0;
    }
    if (d == c->dtd) {
        // The DTD being attached may also be the prior one, and then it must not be released here.
        if (c->priorDtd != d) VHkrn_DiscardPriorDtd(c);
    } else {
        VHkrn_DiscardCurrentDtd(c);
        if (c->priorDtd != d) VHkrn_DiscardPriorDtd(c);
    }
    c->dtd = c->priorDtd = nullptr;
    c->documentElement = nullptr;
    if (element && (!(element->flags & ET_DECLARED) || (element->flags & ET_RANK_STEM))) {
        c->dtd = d;
        c->documentElement = element;
        *status = 3;
        return 0;
    }
    VHkrn_inputEntity* in = &c->documentInput;
    // The restart resets the input, so its buffer pointers and last-buffer flag are saved to carry
    // unread bytes over. A buffer start equal to the input record itself stands for no outside
    // buffer, and then nothing is restored.
    unsigned char* start = in->bufferStart;
    unsigned char* unread = in->scan;
    unsigned char* dataEnd = in->dataEnd;
    unsigned char* capacityEnd = in->capacityEnd;
    uint32_t last = in->flags & VHkrn_inLastBuffer;
    bool ownBuffer = start == reinterpret_cast<unsigned char*>(in);
    VHkrn_syntax* doc = syntax;
    VHkrn_syntax* dtdSyntax = syntax2 ? syntax2 : syntax;
    // The DTD is held outside the context while it restarts.
    VHkrn_RestartContext(c, doc, doc ? dtdSyntax : nullptr, 1);
    c->dtd = d;
    if (!VHkrn_ResetTextBuffer(c)) {
        *status = 1;
        return 0;
    }
    in = &c->documentInput;
    if (!ownBuffer) {
        in->bufferStart = start;
        // Reading resumes at the first unread byte, with no token begun.
        in->tokenStart = in->scan = in->lookAhead = unread;
        in->lookBehind[0] = in->lookBehind[1] = start;
        in->dataEnd = dataEnd;
        in->capacityEnd = capacityEnd;
        in->flags |= last;
    }
    c->saved = nullptr;
    if (element) {
        // With an element given, the parse begins in the state after a DTD, and the preparation
        // for an instance is not made here.
        c->documentElement = element;
        VHkrn_SetStartState(c, VHkrn_AfterDtdState);
    } else {
        // The instance starts at once under the outer pseudo-element, whose
        // content is ANY; the content states read it.
        VHkrn_PrepareDtdForInstance(c);
        c->documentElement = d->outerElement;
        VHkrn_SetStartState(c, VHkrn_InstanceStartState);
    }
    *status = 0;
    return 1;
}

// A null DTD selects the context's current one, and the null status is replaced by a local
// variable.
int VHkrn_ReuseCurrentDtd(VHkrn_parserFrame* f, VHkrn_elementType* element) {
    return VHkrn_AttachDtd(f, nullptr, element, nullptr, nullptr, nullptr);
}

int VHkrn_AttachKeptDtd(VHkrn_parserFrame* f, VHkrn_dtd* dtd, VHkrn_elementType* element,
                        VHkrn_syntax* syntax, uint32_t* status) {
    return VHkrn_AttachDtd(f, dtd, element, syntax, dtd ? dtd->syntax : nullptr, status);
}

// Fills totals and returns 1 if none exceeds its capacity in the syntax, else 0. Without a DTD or
// a syntax the totals are 0 and the result is 1. Most counts are charged at the name length: with
// a NAMELEN of 8, three elements give 24.
int VHkrn_TotalCapacities(VHkrn_parserFrame* f, uint32_t* totals) {
    VHkrn_parserContext* c = K(f);
    VHkrn_dtd* d = c->dtd;
    const VHkrn_syntax* s = c->currentSyntax;
    for (int i = 0; i < VHkrn_capacityCount; ++i) totals[i] = 0;
    if (!d || !s) return 1;
    uint64_t namelen = s->quantities[VHkrn_qNAMELEN];
    const uint32_t* k = d->counters;
    // Products are formed in 64 bits and held at the largest 32-bit value, so a huge total cannot
    // wrap round and appear to fit.
    auto clip = [](uint64_t v) { return v > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(v); };
    totals[1] = clip(namelen * (uint64_t{c->instanceEntityCount} + k[CAP_GENERAL] +
                                k[CAP_PARAMETER] + k[CAP_DEFAULTED]));
    totals[2] = k[CAP_ENTITY_CHARS];
    totals[3] = clip(namelen * k[CAP_ELEMENTS]);
    totals[4] = clip(namelen * k[CAP_CONTENT_TOKENS]);
    totals[5] = clip(namelen * k[CAP_EXGROUPS]);
    totals[6] = clip(namelen * k[CAP_EXNAMES]);
    totals[7] = clip(namelen * k[CAP_ATT_NAMES]);
    totals[8] = clip(uint64_t{c->instanceCounters[0]} + k[CAP_ATT_CHARS]);
    totals[9] = clip(namelen * k[CAP_AVGROUP_TOKENS]);
    totals[10] = clip(namelen * k[CAP_NOTATIONS]);
    totals[11] = k[CAP_NOTATION_CHARS];
    // A map costs one name for itself and one for each short reference: 32 references and 2 maps
    // at a name length of 8 give 33 * 2 * 8 = 528.
    totals[14] = clip((uint64_t{s->shortRefCount} + 1) * k[CAP_MAPS] * namelen);
    uint64_t sum = 0;
    // Starts at 1 because entry 0 receives the sum.
    for (int i = 1; i < VHkrn_capacityCount; ++i) sum += totals[i];
    totals[0] = clip(sum);
    for (int i = 0; i < VHkrn_capacityCount; ++i)
        if (totals[i] > s->capacities[i]) return 0;
    return 1;
}
