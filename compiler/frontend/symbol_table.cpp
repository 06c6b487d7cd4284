// The symbol table.
#include "compiler/frontend/symbol_table.h"

#include <cstring>

#include "compiler/codegen/constant_pool.h"
#include "compiler/frontend/parser.h"
#include "compiler/frontend/support.h"
#include "system/chartables.h"

namespace {

// Hashes names to symbol entries and hangs a list of definitions on each entry, so that a look-up
// walks from the newest definition to the oldest. Shelf descriptors are attached to definitions
// and also chained into lists by family, in the order of creation. While a repeat-over is open,
// new definitions collect on a deferred list of their entry and join the visible list when the
// outermost level is left. The state is one file-level object, so VHcfe_InitSymbolTable has to run
// before names can be found. Released definitions are kept on a free list and used again.
constexpr uint32_t nameBuckets = 151;
constexpr uint32_t numberBuckets = 10;

struct Bucket {
    VHcfe_symbolEntry** entries;
    uint32_t count;
    uint32_t capacity;
};

struct Family {
    VHcfe_shelfDescriptor* first;
    VHcfe_shelfDescriptor* last;
};

enum FamilyIndex { famGlobal, famLocal, famArgument, famCatch, famPredefined, familyCount };

struct SymbolTable {
    Bucket names[nameBuckets];
    Bucket predefined[3][numberBuckets];  // counter, switch, stream
    Family families[familyCount];
    // Released definitions, chained through their next field.
    VHcfe_definition* freeDefinitions;
    uint32_t repeatOverLevel;
    // One cell for an entry whose deferred list was started; the cell value is the entry pointer
    // stored as an integer.
    VHcfe_listCell* repeatOverEntries;
    bool ready;
};

SymbolTable st;

// Moves the bucket to a larger cleared array; count is unchanged. The first call gives the
// starting capacity, later ones multiply it: with 10 and 3 the capacity goes 0, 10, 30, 90.
void Grow(Bucket& b, uint32_t first, uint32_t factor) {
    uint32_t capacity = b.capacity ? b.capacity * factor : first;
    auto* entries = static_cast<VHcfe_symbolEntry**>(
        VHcfe_AllocateCleared(capacity * sizeof(VHcfe_symbolEntry*)));
    // An empty bucket has a null array, which must not be passed to memcpy.
    if (b.count) std::memcpy(entries, b.entries, b.count * sizeof(VHcfe_symbolEntry*));
    b.entries = entries;
    b.capacity = capacity;
}

// Types 2 to 4 select rows 0 to 2. The cast to unsigned keeps the index in range for negative
// numbers too; type 3, number 27 lands in row 1, bucket 7.
Bucket& PredefinedBucket(uint32_t type, int32_t number) {
    if (type < 2 || type > 4) VHcfe_InternalError(VHcfe_modSymbols, __LINE__);
    return st.predefined[type - 2][static_cast<uint32_t>(number) % numberBuckets];
}

// The name need not end in a NUL: it is copied, cut at VHcfe_maxTokenLength, and terminated before
// it goes to the constant pool. The entry keeps the pointer and the offset that the pool gives
// back.
VHcfe_symbolEntry* NewEntry(const char* name, size_t length) {
    auto* e = static_cast<VHcfe_symbolEntry*>(VHcfe_AllocateCleared(sizeof(VHcfe_symbolEntry)));
    uint32_t offset = 0;
    char copy[VHcfe_maxTokenLength + 1];
    size_t n = length < VHcfe_maxTokenLength ? length : VHcfe_maxTokenLength;
    std::memcpy(copy, name, n);
    copy[n] = '\0';
    e->name = VHcgn_AddConstantString(copy, n + 1, &offset);
    e->length = n;
    e->poolOffset = offset;
    e->number = -1;
    return e;
}

// The order of the tests decides. A predefined shelf carries the global flag as well, so it has to
// be picked out first; the item flags count as arguments, and what matches nothing is local.
FamilyIndex FamilyOf(uint32_t flags, int predefined) {
    if (predefined) return famPredefined;
    if (flags & VHcfe_defGlobal) return famGlobal;
    if (flags &
        (VHcfe_defArgument | VHcfe_defCounterItem | VHcfe_defStringItem | VHcfe_defOpaqueItem))
        return famArgument;
    if (flags & VHcfe_defCatchParameter) return famCatch;
    return famLocal;
}

}  // namespace

void VHcfe_InitSymbolTable() {
    st = SymbolTable{};
    st.ready = true;
}

// Clearing ready makes VHcfe_FindSymbol answer null from here on.
void VHcfe_TermSymbolTable() { st = SymbolTable{}; }

VHcfe_symbolEntry* VHcfe_FindSymbol(const char* name, size_t length) {
    if (!st.ready) return nullptr;
    Bucket& b = st.names[VHsys_HashExactMod(name, length, nameBuckets)];
    for (uint32_t i = 0; i < b.count; ++i) {
        VHcfe_symbolEntry* e = b.entries[i];
        // Lengths are compared first, so memcmp reads no further than either name reaches.
        if (e->length == length && std::memcmp(e->name, name, length) == 0) return e;
    }
    return nullptr;
}

// Null means that the name is already there. Callers that accept an existing entry use
// VHcfe_InternSymbol instead.
VHcfe_symbolEntry* VHcfe_AddSymbol(const char* name, size_t length) {
    if (VHcfe_FindSymbol(name, length)) return nullptr;
    Bucket& b = st.names[VHsys_HashExactMod(name, length, nameBuckets)];
    if (b.count == b.capacity) Grow(b, 10, 3);
    VHcfe_symbolEntry* e = NewEntry(name, length);
    b.entries[b.count++] = e;
    return e;
}

VHcfe_symbolEntry* VHcfe_InternSymbol(const char* name, size_t length) {
    VHcfe_symbolEntry* e = VHcfe_FindSymbol(name, length);
    return e ? e : VHcfe_AddSymbol(name, length);
}

VHcfe_symbolEntry* VHcfe_FindPredefinedShelf(uint32_t type, int32_t number) {
    Bucket& b = PredefinedBucket(type, number);
    for (uint32_t i = 0; i < b.count; ++i)
        if (b.entries[i]->number == number) return b.entries[i];
    return nullptr;
}

VHcfe_shelfDescriptor* VHcfe_DefinePredefinedShelf(uint32_t type, int32_t number, const char* name,
                                                   size_t length) {
    // A number can be defined once within its type; null tells the caller that it is taken.
    if (VHcfe_FindPredefinedShelf(type, number)) return nullptr;
    Bucket& b = PredefinedBucket(type, number);
    if (b.count == b.capacity) Grow(b, 10, 2);
    VHcfe_symbolEntry* e = NewEntry(name, length);
    e->number = number;
    // The entry is filed by number only, not in the name buckets, so VHcfe_FindSymbol does not
    // find it through this.
    b.entries[b.count++] = e;
    VHcfe_definition* d = VHcfe_NewDefinition(e);
    d->flags = VHcfe_defGlobal;
    d->kind = d->subKind = type;
    VHcfe_shelfDescriptor* s = VHcfe_NewShelfDescriptor(d, e, d->flags, 1);
    s->info.kind = s->info.subKind = type;
    return s;
}

// Earlier definitions of the entry are not looked at: a further call puts a newer one in front.
// The result points into the descriptor.
VHcfe_shelfInfo* VHcfe_DefineGlobalShelf(VHcfe_symbolEntry* entry, uint32_t kind,
                                         uint32_t subKind) {
    VHcfe_definition* d = VHcfe_NewDefinition(entry);
    d->flags = VHcfe_defGlobal;
    d->kind = kind;
    d->subKind = subKind;
    VHcfe_shelfDescriptor* s = VHcfe_NewShelfDescriptor(d, entry, d->flags, 0);
    s->info.kind = kind;
    s->info.subKind = subKind;
    return &s->info;
}

VHcfe_definition* VHcfe_NewDefinition(VHcfe_symbolEntry* entry) {
    VHcfe_definition* d = st.freeDefinitions;
    if (d)
        st.freeDefinitions = d->next;
    else
        d = static_cast<VHcfe_definition*>(VHcfe_Allocate(sizeof(VHcfe_definition)));
    *d = VHcfe_definition{};
    // Zero could be a real slot or frame, so -1 stands for none.
    d->slot = -1;
    d->frame = -1;
    d->entry = entry;
    if (st.repeatOverLevel == 0) {
        d->next = entry->definitions;
        if (entry->definitions) entry->definitions->previous = d;
        entry->definitions = d;
    } else {
        // The first deferred definition stays the last of its list, as later ones go in front. It
        // also queues the entry for VHcfe_LeaveRepeatOver.
        if (!entry->deferredFirst) {
            entry->deferredLast = d;
            VHcfe_listCell* c = VHcfe_NewListCell();
            c->value = reinterpret_cast<uintptr_t>(entry);
            c->next = st.repeatOverEntries;
            st.repeatOverEntries = c;
        }
        d->next = entry->deferredFirst;
        if (entry->deferredFirst) entry->deferredFirst->previous = d;
        entry->deferredFirst = d;
    }
    return d;
}

VHcfe_shelfDescriptor* VHcfe_NewShelfDescriptor(VHcfe_definition* definition,
                                                VHcfe_symbolEntry* entry, uint32_t flags,
                                                int predefined) {
    auto* s =
        static_cast<VHcfe_shelfDescriptor*>(VHcfe_AllocateCleared(sizeof(VHcfe_shelfDescriptor)));
    s->entry = entry;
    definition->descriptor = s;
    Family& f = st.families[FamilyOf(flags, predefined)];
    // Appending at the tail keeps a family walk in creation order, unlike the definition lists.
    if (f.last)
        f.last->next = s;
    else
        f.first = s;
    f.last = s;
    return s;
}

namespace {
// An opaque shelf's sub-kind is its opaque type: a look-up for the opaque
// kind finds the name's opaque definition of any type.
bool sameKind(const VHcfe_definition* d, uint32_t kind, uint32_t subKind) {
    return d->kind == kind && (d->subKind == subKind || kind == VHcfe_shelfOpaque);
}
}  // namespace

VHcfe_definition* VHcfe_FindVisibleDefinition(VHcfe_symbolEntry* entry, uint32_t kind,
                                              uint32_t subKind) {
    for (VHcfe_definition* d = entry->definitions; d; d = d->next)
        if (!(d->flags & VHcfe_defMasking) && sameKind(d, kind, subKind)) return d;
    return nullptr;
}

VHcfe_shelfDescriptor* VHcfe_FindDefinition(VHcfe_symbolEntry* entry, uint32_t kind,
                                            uint32_t subKind, uint32_t mask) {
    for (VHcfe_definition* d = entry->definitions; d; d = d->next) {
        // A masking definition holds a symbol entry in its descriptor field, so it must be skipped
        // before that field is returned.
        if ((d->flags & VHcfe_defMasking) || !sameKind(d, kind, subKind)) continue;
        if (d->flags & mask & VHcfe_defLookupMask) return d->descriptor;
    }
    return nullptr;
}

uint32_t VHcfe_DefinitionFlags(VHcfe_symbolEntry* entry, uint32_t kind, uint32_t subKind) {
    VHcfe_definition* d = VHcfe_FindVisibleDefinition(entry, kind, subKind);
    return d ? d->flags : 0;
}

uint32_t VHcfe_FirstDefinitionKind(VHcfe_symbolEntry* entry, uint32_t* kind, uint32_t* subKind) {
    for (VHcfe_definition* d = entry->definitions; d; d = d->next) {
        if (d->flags & VHcfe_defMasking) continue;
        *kind = d->kind;
        *subKind = d->subKind;
        return d->flags;
    }
    *kind = *subKind = 0;
    return 0;
}

int VHcfe_DefinitionHasDescriptor(const VHcfe_definition* definition) {
    return definition->descriptor != nullptr;
}

// Takes a definition flag as the family selector. The item flags are not accepted here, although
// their descriptors are in the argument family.
VHcfe_shelfDescriptor* VHcfe_FirstGlobalShelf(uint32_t familyFlag) {
    switch (familyFlag) {
    case 1: return st.families[famGlobal].first;
    case 2: return st.families[famLocal].first;
    case 4: return st.families[famArgument].first;
    case 0x400: return st.families[famCatch].first;
    default: VHcfe_InternalError(VHcfe_modSymbols, __LINE__);
    }
}

VHcfe_shelfDescriptor* VHcfe_NextGlobalShelf(VHcfe_shelfDescriptor* descriptor) {
    return descriptor ? descriptor->next : nullptr;
}

// Unlinks the definition from whichever list holds it. Its descriptor stays in the family list.
// The caller must drop its pointer, since the next VHcfe_NewDefinition may hand out the same
// record.
void VHcfe_ReleaseDefinition(VHcfe_definition* d) {
    VHcfe_symbolEntry* e = d->entry;
    if (e->definitions == d) {
        e->definitions = d->next;
    } else if (e->deferredFirst == d) {
        e->deferredFirst = d->next;
        if (e->deferredLast == d) e->deferredLast = nullptr;
    } else if (e->deferredLast == d) {
        e->deferredLast = d->previous;
    }
    if (d->previous) d->previous->next = d->next;
    if (d->next) d->next->previous = d->previous;
    // The next field now links the free list, so the neighbours had to be joined before this.
    d->next = st.freeDefinitions;
    st.freeDefinitions = d;
}

void VHcfe_EnterRepeatOver() { ++st.repeatOverLevel; }

void VHcfe_LeaveRepeatOver() {
    if (st.repeatOverLevel == 0) {
        if (VHcfe_CompileState() == 1) VHcfe_InternalError(VHcfe_modSymbols, __LINE__);
        return;
    }
    // Inner levels only count down; definitions stay deferred until the outermost one ends.
    if (--st.repeatOverLevel > 0) return;
    for (VHcfe_listCell* c = st.repeatOverEntries; c; c = c->next) {
        auto* e = reinterpret_cast<VHcfe_symbolEntry*>(c->value);
        // The deferred definitions may have been released meanwhile, or an earlier cell for the
        // same entry has already moved them.
        if (!e->deferredFirst) continue;
        // Puts the whole deferred list in front: B, A deferred before a visible V gives B, A, V.
        e->deferredLast->next = e->definitions;
        if (e->definitions) e->definitions->previous = e->deferredLast;
        e->definitions = e->deferredFirst;
        e->deferredFirst = e->deferredLast = nullptr;
    }
    VHcfe_FreeList(st.repeatOverEntries);
    st.repeatOverEntries = nullptr;
}

uint32_t VHcfe_RepeatOverLevel() { return st.repeatOverLevel; }
