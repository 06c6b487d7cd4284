// The compile-time scope stack.
#include "compiler/frontend/scope_stack.h"

#include <cstring>

#include "compiler/frontend/parser.h"
#include "compiler/frontend/support.h"

namespace {

// Kinds run from 1 to 18, so arrays indexed by kind have one extra element and leave element 0
// unused.
constexpr uint32_t kindCount = 18;

struct Group {
    // Stack index of the first item this frame pushed for the kind, or -1 while no push has
    // supplied an index. Pops do not reset it.
    int32_t first;
    uint32_t count;
    // Pops leave this set, so it says that the kind was used in the frame, not that items of it
    // remain.
    uint32_t touched;
    // Starts as the number of items outside the frame; VHcfe_RecordKindDepth() overwrites it.
    int32_t depth;
};

struct Frame {
    Group group[kindCount + 1];  // by kind, 1..18
    uint32_t loop;
    uint32_t groupOnce;
};

struct Item {
    int32_t frame;
    // Null for an unnamed item, which still takes up a slot on its stack.
    VHcfe_definition* definition;
};

template <class T>
struct Stack {
    T* items;
    int32_t top;  // -1 when empty
    uint32_t capacity;

    void Init(uint32_t initial) {
        items = static_cast<T*>(VHcfe_AllocateCleared(initial * sizeof(T)));
        top = -1;
        capacity = initial;
    }
    // A full stack triples, for example from 60 to 180 items, and its contents are copied bytewise
    // into a new block. References and pointers into the stack refer to the block current at the
    // time, so do not hold one across a push that may grow the same stack.
    T& Push() {
        if (static_cast<uint32_t>(top + 1) >= capacity) {
            if (capacity < 1) VHcfe_InternalError(VHcfe_modScopes, __LINE__);
            uint32_t grown = capacity * 3;
            T* bigger = static_cast<T*>(VHcfe_AllocateCleared(grown * sizeof(T)));
            std::memcpy(static_cast<void*>(bigger), items, capacity * sizeof(T));
            items = bigger;
            capacity = grown;
        }
        ++top;
        // Popping only lowers top, so the slot may still hold an old item and has to be reset
        // before reuse.
        items[top] = T{};
        return items[top];
    }
};

struct Scopes {
    Stack<Frame> frames;
    Stack<VHcfe_nameBoundEntry> nameBound;
    Stack<Item> locals, masking, counters, strings, opaques, patterns;
    uint32_t touched[kindCount + 2];
    // By kind, the items of all open frames: the sum of the frames' counts.
    uint32_t totals[kindCount + 1];
    VHcfe_scopeCounts counts;
    bool ready;
};

Scopes sc;

// Checks guarded by this are skipped in other compile states, where the functions carry on with a
// quiet result such as 0 or a plain return.
bool Checking() { return VHcfe_CompileState() == 1; }
[[noreturn]] void Fail(int line) { VHcfe_InternalError(VHcfe_modScopes, line); }

// Fails in every compile state, because the kind is used directly as an array index afterwards.
void CheckKind(uint32_t kind) {
    if (kind < 1 || kind > kindCount) Fail(__LINE__);
}

Frame* Innermost() {
    if (sc.frames.top < 0) return nullptr;
    return &sc.frames.items[sc.frames.top];
}

// Null means that no stack of Item exists for the kind. Some kinds are only counted, and
// name-bound entries live in a stack with its own entry type.
Stack<Item>* ItemStack(uint32_t kind) {
    switch (kind) {
    case VHcfe_skCounterItems: return &sc.counters;
    case VHcfe_skStringItems: return &sc.strings;
    case VHcfe_skOpaqueItems: return &sc.opaques;
    case VHcfe_skPatternVariables: return &sc.patterns;
    case VHcfe_skLocalShelves: return &sc.locals;
    case VHcfe_skMasking: return &sc.masking;
    default: return nullptr;
    }
}

// Keeps the frame's count and the overall total in step; every pop has to lower both again. An
// index of -1 means that the item has no stack entry, so first stays as it is.
void Count(uint32_t kind, int32_t index) {
    Frame* f = Innermost();
    if (!f) {
        if (Checking()) Fail(__LINE__);
        return;
    }
    Group& g = f->group[kind];
    if (g.first < 0 && index >= 0) g.first = index;
    ++g.count;
    ++sc.totals[kind];
    g.touched = 1;
}

// The kind must be one that ItemStack() maps to a stack, since the result is used without a null
// test.
Item* PushItem(uint32_t kind, VHcfe_definition* definition) {
    if (!Innermost() && Checking()) Fail(__LINE__);
    Stack<Item>* s = ItemStack(kind);
    Item& item = s->Push();
    item.frame = sc.frames.top;
    item.definition = definition;
    if (definition) {
        // The slot is an absolute index from the bottom of the stack. It stays valid as more items
        // are pushed, and VHcfe_DefinitionSlotIndex() turns it into a distance from the top on
        // demand.
        definition->slot = s->top;
        definition->frame = sc.frames.top;
    }
    Count(kind, s->top);
    return &item;
}

// Pops items of a kind from the innermost frame outward.
void PopItems(uint32_t kind, uint32_t count, VHcfe_leaveCallback callback, bool innermostOnly) {
    Stack<Item>* s = ItemStack(kind);
    // The count may span frames: popping 3 items when the innermost frame holds 1 and the next
    // holds 2 empties both. For a kind without a stack only the counts go down.
    for (int32_t fi = sc.frames.top; fi >= 0 && count > 0; --fi) {
        Group& g = sc.frames.items[fi].group[kind];
        while (g.count > 0 && count > 0 && (!s || s->top >= 0)) {
            if (s) {
                Item& item = s->items[s->top];
                if (item.definition) {
                    // The descriptor field of a masking definition holds a symbol entry instead of
                    // a descriptor, so it must not reach the callback.
                    if (callback && !(item.definition->flags & VHcfe_defMasking) &&
                        item.definition->descriptor)
                        callback(item.definition->descriptor);
                    VHcfe_ReleaseDefinition(item.definition);
                }
                --s->top;
            }
            --g.count;
            --sc.totals[kind];
            --count;
        }
        if (innermostOnly) break;
    }
    // A remainder means that more items were popped than the open frames hold.
    if (count > 0 && Checking() && !innermostOnly) Fail(__LINE__);
}

VHcfe_nameBoundEntry* PushNameBound(VHcfe_definition* definition) {
    if (!Innermost() && Checking()) Fail(__LINE__);
    VHcfe_nameBoundEntry& e = sc.nameBound.Push();
    e.frame = sc.frames.top;
    e.definition = definition;
    // Recorded at push time, so that a later search can pass over entries made inside a
    // repeat-over even when the level has changed since.
    e.insideRepeatOver = VHcfe_RepeatOverLevel() > 0;
    if (definition) {
        definition->slot = sc.nameBound.top;
        definition->frame = sc.frames.top;
        definition->nameBound = &e;
    }
    Count(VHcfe_skNameBound, sc.nameBound.top);
    return &e;
}

}  // namespace

// Has to run before the other functions here, which rely on allocated stacks and on a top of -1
// for an empty one.
void VHcfe_InitScopeStacks(uint32_t option) {
    (void)option;
    VHcfe_InitSymbolTable();
    sc = Scopes{};
    sc.frames.Init(60);
    sc.nameBound.Init(60);
    sc.locals.Init(60);
    sc.masking.Init(15);
    sc.counters.Init(15);
    sc.strings.Init(15);
    sc.opaques.Init(15);
    sc.patterns.Init(60);
    sc.ready = true;
}

void VHcfe_TermScopeStacks() {
    sc = Scopes{};
    VHcfe_TermSymbolTable();
}

// Push() leaves each group zeroed, but 0 is a valid stack index, so first is set to -1 for every
// kind.
void VHcfe_EnterScopeFrame() {
    Frame& f = sc.frames.Push();
    // Each kind's depth: the items of that kind in the frames outside.
    if (sc.frames.top == 0) {
        for (uint32_t k = 1; k <= kindCount; ++k) f.group[k] = Group{-1, 0, 0, 0};
    } else {
        for (uint32_t k = 1; k <= kindCount; ++k)
            f.group[k] = Group{-1, 0, 0, static_cast<int32_t>(sc.totals[k])};
    }
}

void VHcfe_LeaveScopeFrame(VHcfe_leaveCallback callback) {
    Frame* f = Innermost();
    if (!f) {
        if (Checking()) Fail(__LINE__);
        return;
    }
    // Local shelves and pattern variables are popped by this function; items of the other kinds
    // must already have been popped by their own calls, and the loop mark removed.
    if (Checking()) {
        for (uint32_t k = 1; k <= kindCount; ++k)
            if (k != VHcfe_skLocalShelves && k != VHcfe_skPatternVariables &&
                f->group[k].count != 0)
                Fail(__LINE__);
        if (f->loop) Fail(__LINE__);
    }
    PopItems(VHcfe_skLocalShelves, f->group[VHcfe_skLocalShelves].count, callback, true);
    PopItems(VHcfe_skPatternVariables, f->group[VHcfe_skPatternVariables].count, callback, true);
    // Marks pass outward, so an enclosing frame also reports the kinds touched in the frames
    // nested in it.
    if (sc.frames.top > 0) {
        Frame& outer = sc.frames.items[sc.frames.top - 1];
        for (uint32_t k = 1; k <= kindCount; ++k)
            if (f->group[k].touched) outer.group[k].touched = 1;
    }
    if (sc.frames.top == 0) {
        std::memset(sc.totals, 0, sizeof sc.totals);
    } else {
        // The two pops above have already lowered the totals and the frame's counts for their
        // kinds, so nothing is subtracted twice.
        for (uint32_t k = 1; k <= kindCount; ++k) sc.totals[k] -= f->group[k].count;
    }
    --sc.frames.top;
}

void VHcfe_ClearScopeFrameMarks() {
    if (Frame* f = Innermost())
        for (uint32_t k = 1; k <= kindCount; ++k) f->group[k].touched = 0;
}

// Bit k stands for kind k, so touched kinds 3 and 5 give 8 + 32 = 40. The mask can be handed back
// to VHcfe_SetScopeFrameMarks() to restore the marks.
uint32_t VHcfe_ScopeFrameMarks() {
    uint32_t mask = 0;
    if (Frame* f = Innermost())
        for (uint32_t k = 1; k <= kindCount; ++k)
            if (f->group[k].touched) mask |= 1u << k;
    return mask;
}

// Replaces the whole set: a clear bit removes the mark of its kind. Item counts are not affected.
void VHcfe_SetScopeFrameMarks(uint32_t mask) {
    if (Frame* f = Innermost())
        for (uint32_t k = 1; k <= kindCount; ++k) f->group[k].touched = (mask >> k) & 1u;
}

void VHcfe_MarkScopeKindTouched(uint32_t kind) {
    CheckKind(kind);
    if (Frame* f = Innermost()) f->group[kind].touched = 1;
}

void VHcfe_MarkLoopFrame() {
    Frame* f = Innermost();
    if (!f) return;
    if (f->loop && Checking()) Fail(__LINE__);
    f->loop = 1;
}

// Clears the mark of the innermost frame only, whatever the count is; a count above 0 merely
// requires that the mark was set.
void VHcfe_UnmarkLoopFrames(uint32_t count) {
    Frame* f = Innermost();
    if ((!f || (count > 0 && !f->loop)) && Checking()) Fail(__LINE__);
    if (f) f->loop = 0;
}

uint32_t VHcfe_ScopeDepth() { return static_cast<uint32_t>(sc.frames.top + 1); }

void VHcfe_CheckNoScopeFrame() {
    if (sc.frames.top >= 0 && Checking()) Fail(__LINE__);
}

void VHcfe_CheckAllScopesClosed() {
    if (Checking() && (sc.frames.top >= 0 || VHcfe_RepeatOverLevel() != 0)) Fail(__LINE__);
}

// Counts an item without making a stack entry. The kinds listed below are refused in every compile
// state.
void VHcfe_PushScopeItem(uint32_t kind) {
    CheckKind(kind);
    if (kind == 1 || kind == 2 || kind == 4 || kind == 5 || kind == 17 || kind == 18)
        Fail(__LINE__);
    Count(kind, -1);
}

void VHcfe_PushStream() { VHcfe_PushScopeItem(VHcfe_skStreams); }
void VHcfe_PushGroup() { VHcfe_PushScopeItem(VHcfe_skGroups); }

// Returns 1 only for the first call in a frame. The flag lasts as long as the frame, so popping
// the group does not allow a second one.
int VHcfe_PushGroupOnce() {
    Frame* f = Innermost();
    if (!f || f->groupOnce) return 0;
    VHcfe_PushGroup();
    f->groupOnce = 1;
    return 1;
}

void VHcfe_PopScopeItems(uint32_t kind, uint32_t count) {
    CheckKind(kind);
    switch (kind) {
    // PopItems() finds no stack for this kind and would lower the counts while leaving the entries
    // and their definitions in place.
    case VHcfe_skNameBound: VHcfe_PopNameBoundEntries(count); return;
    default: PopItems(kind, count, nullptr, false); return;
    }
}

void VHcfe_PopStreams(uint32_t count) { PopItems(VHcfe_skStreams, count, nullptr, false); }
void VHcfe_PopGroups(uint32_t count) { PopItems(VHcfe_skGroups, count, nullptr, false); }

uint32_t VHcfe_TotalKindItems(uint32_t kind) {
    CheckKind(kind);
    return sc.totals[kind];
}

// Gives the number of items outside the innermost frame, unless VHcfe_RecordKindDepth() has since
// stored a newer total.
int32_t VHcfe_FrameKindSaveSlot(uint32_t kind) {
    CheckKind(kind);
    Frame* f = Innermost();
    if (!f) {
        if (Checking()) Fail(__LINE__);
        return 0;
    }
    if (f->group[kind].depth < 0 && Checking()) Fail(__LINE__);
    return f->group[kind].depth;
}

// Moves the recorded depth past the frame's own items: with 3 items outside and 2 inside, the
// depth changes from 3 to 5.
uint32_t VHcfe_RecordKindDepth(uint32_t kind) {
    uint32_t total = VHcfe_TotalKindItems(kind);
    if (Frame* f = Innermost()) f->group[kind].depth = static_cast<int32_t>(total);
    return total;
}

// Adds up the innermost frames, as many as asked for. A request for 0 frames or for more than are
// open leaves the record cleared when checking is off.
void VHcfe_SumScopeCounts(uint32_t frames, VHcfe_scopeCounts* record) {
    *record = VHcfe_scopeCounts{};
    if ((frames == 0 || frames > VHcfe_ScopeDepth())) {
        if (Checking()) Fail(__LINE__);
        return;
    }
    // Maps a word of the record to its kind, so word 0 counts kind 17. The 0 at word 7 is a
    // placeholder, as that word counts frames marked as loops.
    static constexpr uint32_t kindOfWord[12] = {17, 1, 2, 4, 18, 6, 3, 0, 15, 5, 10, 9};
    for (uint32_t n = 0; n < frames; ++n) {
        const Frame& f = sc.frames.items[sc.frames.top - static_cast<int32_t>(n)];
        for (uint32_t w = 0; w < 12; ++w) {
            if (w == 7)
                record->word[7] += f.loop;
            else
                record->word[w] += f.group[kindOfWord[w]].count;
        }
    }
}

// The argument is a word position in the record, not a kind: position 1 gives kind 1, but position
// 2 gives kind 2 and position 3 gives kind 4. The shared record is overwritten on each call.
uint32_t VHcfe_FrameKindCount(uint32_t position) {
    VHcfe_SumScopeCounts(1, &sc.counts);
    return position < 13 ? sc.counts.word[position] : 0;
}

// Element 0 of the result is the number of kinds that follow, so touched kinds 7 and 2 give 2, 2,
// 7. The array is shared and the next call overwrites it.
const uint32_t* VHcfe_ListTouchedScopeKinds() {
    // The listing follows this order rather than the numeric one; kind 7 comes last. Each kind
    // appears once, which keeps the result within the array.
    static constexpr uint32_t order[kindCount] = {1,  2,  5,  3,  4,  6,  8,  9,  15,
                                                  10, 11, 12, 13, 16, 14, 17, 18, 7};
    sc.touched[0] = 0;
    if (Frame* f = Innermost())
        for (uint32_t k : order)
            if (f->group[k].touched) sc.touched[1 + sc.touched[0]++] = k;
    return sc.touched;
}

// The kind and subkind describe the shelf and are stored in both the definition and its
// descriptor, while scopeKind selects the stack. PushItem() then fills in the slot and frame.
static VHcfe_shelfDescriptor* DefineItem(VHcfe_symbolEntry* entry, uint32_t flags, uint32_t kind,
                                         uint32_t subKind, uint32_t scopeKind) {
    VHcfe_definition* d = VHcfe_NewDefinition(entry);
    d->flags = flags;
    d->kind = kind;
    d->subKind = subKind;
    VHcfe_shelfDescriptor* s = VHcfe_NewShelfDescriptor(d, entry, flags, 0);
    s->info.kind = kind;
    s->info.subKind = subKind;
    PushItem(scopeKind, d);
    return s;
}

VHcfe_shelfDescriptor* VHcfe_DefineCounterStackName(VHcfe_symbolEntry* entry, uint32_t kind) {
    return DefineItem(entry, VHcfe_defCounterItem, kind, kind, VHcfe_skCounterItems);
}
// The unnamed item keeps distances from the top correct: a name at slot 4 is at distance 2 once
// two unnamed items lie above it.
void VHcfe_PushCounterStackItem() { PushItem(VHcfe_skCounterItems, nullptr); }

VHcfe_shelfDescriptor* VHcfe_DefineStringStackName(VHcfe_symbolEntry* entry) {
    return DefineItem(entry, VHcfe_defStringItem, 4, 4, VHcfe_skStringItems);
}
void VHcfe_PushStringStackItem() { PushItem(VHcfe_skStringItems, nullptr); }

VHcfe_shelfDescriptor* VHcfe_DefineOpaqueStackName(VHcfe_symbolEntry* entry, uint32_t opaqueType) {
    // The opaque type serves as the subkind, so lookups that compare subkinds tell apart items of
    // different types under one name.
    return DefineItem(entry, VHcfe_defOpaqueItem, 5, opaqueType, VHcfe_skOpaqueItems);
}
void VHcfe_PushOpaqueStackItem() { PushItem(VHcfe_skOpaqueItems, nullptr); }

VHcfe_definition* VHcfe_DefineRepeatOverItem(VHcfe_symbolEntry* entry) {
    VHcfe_definition* visible = VHcfe_FindVisibleDefinition(entry, 2, 2);
    if (!visible && Checking()) Fail(__LINE__);
    VHcfe_definition* d = VHcfe_NewDefinition(entry);
    d->flags = VHcfe_defCounterItem;
    d->kind = d->subKind = 2;
    // Shares the descriptor of the definition already visible instead of creating one, which is
    // why the lookup has to succeed when checking is on.
    d->descriptor = visible ? visible->descriptor : nullptr;
    PushItem(VHcfe_skCounterItems, d);
    return d;
}

VHcfe_shelfDescriptor* VHcfe_DefineLocalShelf(VHcfe_symbolEntry* entry, uint32_t kind,
                                              uint32_t subKind) {
    // Needs no matching pop call, since VHcfe_LeaveScopeFrame() removes the item with its frame.
    return DefineItem(entry, VHcfe_defLocal, kind, subKind, VHcfe_skLocalShelves);
}

VHcfe_shelfDescriptor* VHcfe_DefinePatternVariable(VHcfe_symbolEntry* entry, uint32_t kind) {
    return DefineItem(entry, VHcfe_defPatternVariable, kind, kind, VHcfe_skPatternVariables);
}

static VHcfe_definition* DefineNameBound(VHcfe_symbolEntry* entry, uint32_t flags, uint32_t kind,
                                         uint32_t subKind, VHcfe_shelfDescriptor* shared) {
    VHcfe_definition* d = VHcfe_NewDefinition(entry);
    d->flags = flags;
    d->kind = kind;
    d->subKind = subKind;
    // An alias passes the descriptor of the shelf it stands for; arguments and catch parameters
    // pass null and get a descriptor of their own.
    if (shared) {
        d->descriptor = shared;
    } else {
        VHcfe_shelfDescriptor* s = VHcfe_NewShelfDescriptor(d, entry, flags, 0);
        s->info.kind = kind;
        s->info.subKind = subKind;
    }
    VHcfe_nameBoundEntry* e = PushNameBound(d);
    e->id = entry;
    return d;
}

VHcfe_definition* VHcfe_DefineShelfArgument(VHcfe_symbolEntry* entry, uint32_t kind,
                                            uint32_t subKind) {
    return DefineNameBound(entry, VHcfe_defNameBound | VHcfe_defArgument, kind, subKind, nullptr);
}

VHcfe_definition* VHcfe_DefineCatchShelfParameter(VHcfe_symbolEntry* entry, uint32_t kind,
                                                  uint32_t subKind) {
    return DefineNameBound(entry, VHcfe_defNameBound | VHcfe_defCatchParameter, kind, subKind,
                           nullptr);
}

VHcfe_definition* VHcfe_DefineLocalAlias(VHcfe_symbolEntry* entry, uint32_t kind,
                                         uint32_t subKind) {
    VHcfe_definition* visible = VHcfe_FindVisibleDefinition(entry, kind, subKind);
    if (!visible && Checking()) Fail(__LINE__);
    // The alias keeps the storage flags of its target, so an alias of a local shelf is both local
    // and name-bound. Code that tells the two apart has to test the name-bound flag first.
    uint32_t flags = (visible ? visible->flags : 0) | VHcfe_defNameBound;
    // The alias is the shelf itself: it keeps the shelf's subkind (an
    // opaque shelf's type).
    return DefineNameBound(entry, flags, kind, visible ? visible->subKind : subKind,
                           visible ? visible->descriptor : nullptr);
}

// The entry has no definition behind it; it is found again by its id pointer and kind through
// VHcfe_FindNameBoundEntry().
void VHcfe_PushNameBoundEntry(const void* id, uint32_t kind, uintptr_t value, uintptr_t second,
                              uint32_t flags) {
    VHcfe_nameBoundEntry* e = PushNameBound(nullptr);
    e->generic = 1;
    e->id = id;
    e->kind = kind;
    e->value = value;
    e->secondValue = second;
    e->flags = flags;
}

// Searches from the newest entry down, so an inner entry hides an older one with the same id and
// kind. Output pointers may be null, and nothing is written when no entry matches.
int VHcfe_FindNameBoundEntry(const void* id, uint32_t kind, uint32_t mask, int skipRepeatOver,
                             uintptr_t* value, uintptr_t* second, uint32_t* flags, int32_t* depth,
                             uint32_t* mark) {
    for (int32_t i = sc.nameBound.top; i >= 0; --i) {
        const VHcfe_nameBoundEntry& e = sc.nameBound.items[i];
        // Only the two lowest flag bits take part in the match, and one bit in common with the
        // mask is enough.
        if (e.kind != kind || e.id != id || !(e.flags & mask & 3)) continue;
        if (skipRepeatOver && e.insideRepeatOver) continue;
        if (value) *value = e.value;
        if (second) *second = e.secondValue;
        if (flags) *flags = e.flags;
        if (mark) *mark = e.insideRepeatOver;
        // Counts the entries above the match: with the top at 9 and a match at 7, the depth is 2.
        if (depth) *depth = sc.nameBound.top - i;
        return 1;
    }
    return 0;
}

VHcfe_definition* VHcfe_DefineMaskingEntry(VHcfe_symbolEntry* entry, uint32_t kind,
                                           uint32_t subKind) {
    VHcfe_definition* d = VHcfe_NewDefinition(entry);
    d->flags = VHcfe_defMasking;
    d->kind = kind;
    d->subKind = subKind;
    // The field carries the symbol entry here, so it may be read as a descriptor only after the
    // masking flag has been ruled out.
    d->descriptor = reinterpret_cast<VHcfe_shelfDescriptor*>(entry);
    PushItem(VHcfe_skMasking, d);
    return d;
}

int VHcfe_HasMaskingEntry(VHcfe_symbolEntry* entry, uint32_t kind, uint32_t subKind) {
    // Items are pushed in frame order, so the first one from another frame ends the part that
    // belongs to the innermost frame.
    for (int32_t i = sc.masking.top; i >= 0 && sc.masking.items[i].frame == sc.frames.top; --i) {
        const VHcfe_definition* d = sc.masking.items[i].definition;
        if (d && d->entry == entry && d->kind == kind && d->subKind == subKind) return 1;
    }
    return 0;
}

// The first definition that passes the filters decides the answer; later ones in the list are not
// examined.
int VHcfe_IsDeclaredInCurrentScope(VHcfe_symbolEntry* entry, uint32_t kind, uint32_t subKind) {
    for (VHcfe_definition* d = entry->definitions; d; d = d->next) {
        if (d->flags & VHcfe_defMasking || d->kind != kind || d->subKind != subKind) continue;
        // Name-bound definitions count as declarations only if they are arguments or catch
        // parameters.
        if ((d->flags & VHcfe_defNameBound) &&
            !(d->flags & (VHcfe_defArgument | VHcfe_defCatchParameter)))
            continue;
        // A global belongs to the current scope only while no frame is open.
        if (d->flags & VHcfe_defGlobal) return sc.frames.top < 0;
        return d->frame == sc.frames.top;
    }
    return 0;
}

void VHcfe_PopCounterStackItems(uint32_t count) {
    PopItems(VHcfe_skCounterItems, count, nullptr, false);
}
void VHcfe_PopStringStackItems(uint32_t count) {
    PopItems(VHcfe_skStringItems, count, nullptr, false);
}
void VHcfe_PopOpaqueStackItems(uint32_t count) {
    PopItems(VHcfe_skOpaqueItems, count, nullptr, false);
}
void VHcfe_PopMaskingDefinitions(uint32_t count) {
    PopItems(VHcfe_skMasking, count, nullptr, false);
}

// Works as PopItems() does, but on the name-bound stack, and generic entries have no definition to
// release. The count may reach into outer frames.
void VHcfe_PopNameBoundEntries(uint32_t count) {
    for (int32_t fi = sc.frames.top; fi >= 0 && count > 0; --fi) {
        Group& g = sc.frames.items[fi].group[VHcfe_skNameBound];
        while (g.count > 0 && count > 0 && sc.nameBound.top >= 0) {
            VHcfe_nameBoundEntry& e = sc.nameBound.items[sc.nameBound.top];
            if (e.definition) VHcfe_ReleaseDefinition(e.definition);
            --sc.nameBound.top;
            --g.count;
            --sc.totals[VHcfe_skNameBound];
            --count;
        }
    }
    if (count > 0 && Checking()) Fail(__LINE__);
}

// Frame 0 is the outermost. The result is -1 if nothing is visible, or if a name-bound definition
// was asked for and the visible one is not.
int32_t VHcfe_DefinitionFrameIndex(VHcfe_symbolEntry* entry, uint32_t kind, uint32_t subKind,
                                   int nameBound) {
    VHcfe_definition* d = VHcfe_FindVisibleDefinition(entry, kind, subKind);
    if (!d) return -1;
    if (nameBound && !(d->flags & VHcfe_defNameBound)) return -1;
    return d->frame;
}

int32_t VHcfe_DefinitionSlotIndex(VHcfe_symbolEntry* entry, uint32_t kind, uint32_t subKind,
                                  int nameBound) {
    VHcfe_definition* d = VHcfe_FindVisibleDefinition(entry, kind, subKind);
    if (!d || d->slot < 0) return -1;
    // Tested before the local flag because an alias of a local shelf carries both, and its slot
    // refers to the name-bound stack.
    if (nameBound || (d->flags & VHcfe_defNameBound)) {
        if (d->slot > sc.nameBound.top && Checking()) Fail(__LINE__);
        return sc.nameBound.top - d->slot;
    }
    // Locals are numbered from the bottom, starting at 1, so slot 0 gives 1 and the number does
    // not change as more are pushed.
    if (d->flags & VHcfe_defLocal) return d->slot + 1;
    Stack<Item>* s = (d->flags & VHcfe_defCounterItem)       ? &sc.counters
                     : (d->flags & VHcfe_defStringItem)      ? &sc.strings
                     : (d->flags & VHcfe_defOpaqueItem)      ? &sc.opaques
                     : (d->flags & VHcfe_defPatternVariable) ? &sc.patterns
                                                             : nullptr;
    if (!s) return -1;
    if (d->slot > s->top && Checking()) Fail(__LINE__);
    // The other stacks are addressed from the top: slot 2 with the top at 5 gives 3, and the
    // topmost item gives 0.
    return s->top - d->slot;
}
