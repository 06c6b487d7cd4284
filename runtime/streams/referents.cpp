// Referents and nested-referents scopes (see referents.h).
#include "runtime/streams/referents.h"

#include <cstring>
#include <string>

#include "runtime/streams/journal.h"
#include "runtime/streams/output_sets.h"
#include "runtime/streams/referent_resolution.h"
#include "runtime/streams/scopes.h"
#include "runtime/streams/streams.h"
#include "vm/instruction_table.h"
#include "system/arena.h"
#include "system/chartables.h"
#include "system/errors.h"
#include "system/messages.h"
#include "system/support.h"
#include "vm/buffers.h"
#include "vm/domains.h"
#include "vm/item_references.h"
#include "vm/run_errors.h"
#include "vm/shelves.h"
#include "vm/stacks.h"

// Keeps the named referents of the nested scopes, moves their values through their states, and
// runs the instructions that use them. A value begins absent, is in use while a stream writes it,
// and ends as a short text, a buffer, or pending journal segments that still mention other
// referents; most functions here switch on that state and stop the run on one they do not expect.
// Lookups see the innermost scope only. VHio_InitReferents must come first, as it opens the
// outermost scope; at the end the scopes are closed, which resolves what is pending, before
// VHio_TermReferents frees the rest.
VHio_referentModule VHio_referents{};

namespace {

constexpr int32_t kModule = VHio_moduleStreams;
// Size of one block of name storage. It must hold the link to the previous block and a name of the
// greatest permitted length, since storeName does not check again after it has started a new
// block.
constexpr size_t kNameBlock = 8192;

// Identities of referents in journal records: index + 1 into a growing table;
// the numbers of dropped referents are used again.
struct IdentityTable {
    // A dropped referent leaves a null slot here, and the count does not go down, so the numbers
    // of living referents stay as they are while others come and go.
    VHio_referent** items;
    uint32_t count;
    uint32_t capacity;
    uint32_t* free;
    uint32_t freeCount;
    uint32_t freeCapacity;
} ids{};

// Records given back are kept for reuse. Referents are chained through scopeLink and scopes
// through enclosing, so neither link may be needed for its first purpose any more when a record
// enters its pool.
VHio_referent* referentPool = nullptr;
VHio_referentScope* scopePool = nullptr;

// Gives the number last dropped if there is one, else the next new one. The first referent goes
// into slot 0 and gets number 1, so 0 is not handed out and dropIdentity can ignore it.
uint32_t newIdentity(VHio_referent* r) {
    if (ids.freeCount != 0) {
        uint32_t id = ids.free[--ids.freeCount];
        ids.items[id - 1] = r;
        return id;
    }
    if (ids.count == ids.capacity) {
        ids.capacity = ids.capacity == 0 ? 64 : ids.capacity * 2;
        ids.items = static_cast<VHio_referent**>(
            VHmpa_Reallocate(ids.capacity * sizeof(VHio_referent*), ids.items));
    }
    ids.items[ids.count++] = r;
    return ids.count;
}

void dropIdentity(uint32_t id) {
    if (id == 0 || id > ids.count) return;
    // The slot is emptied before the number is offered again, so that a lookup through a stale
    // number fails in VHio_ReferentOfIdentity instead of returning a released record.
    ids.items[id - 1] = nullptr;
    if (ids.freeCount == ids.freeCapacity) {
        ids.freeCapacity = ids.freeCapacity == 0 ? 64 : ids.freeCapacity * 2;
        ids.free =
            static_cast<uint32_t*>(VHmpa_Reallocate(ids.freeCapacity * sizeof(uint32_t), ids.free));
    }
    ids.free[ids.freeCount++] = id;
}

// Copies a name into storage that lives as long as the scope. Blocks are chained and not moved, so
// the returned pointer stays good until the scope is popped. No terminating zero is written; the
// length kept in the referent's flags is the only end mark.
const char* storeName(VHio_referentScope* scope, const char* name, uint32_t n) {
    constexpr size_t header = sizeof(char*);
    // With 8000 bytes used, a name of 200 would end at 8200, beyond the 8192 of the block, so a
    // new block is started and the rest of the old one stays unused.
    if (scope->names == nullptr || scope->namesUsed + n > kNameBlock) {
        char* block = static_cast<char*>(VHmpa_Allocate(kNameBlock));
        *reinterpret_cast<char**>(block) = scope->names;
        scope->names = block;
        scope->namesUsed = header;
    }
    char* at = scope->names + scope->namesUsed;
    std::memcpy(at, name, n);
    scope->namesUsed += n;
    return at;
}

// The cell takes over the caller's reference to the buffer and adds none. A caller that shares a
// buffer has to add a reference of its own first, as VHio_SetReferentFromBuffer does.
VHio_referentValueCell* newCell(VHvm_buffer* buffer, uint32_t length) {
    auto* c = static_cast<VHio_referentValueCell*>(VHmpa_Allocate(sizeof(VHio_referentValueCell)));
    c->buffer = buffer;
    c->length = length;
    return c;
}

// The header and the text are one allocation, with the text directly behind the header, so a
// single free releases both and the text pointer must not be freed by itself.
VHio_valueSpace* newSpace(uint32_t n) {
    auto* s = static_cast<VHio_valueSpace*>(VHmpa_Allocate(sizeof(VHio_valueSpace) + n));
    s->text = reinterpret_cast<char*>(s + 1);
    s->length = n;
    return s;
}

[[noreturn]] void raiseReferentError(VHsys_error error, const char* name, uint32_t n) {
    VHvm_RaiseRunError(error, VHio_ReferentDetail(name, n), "");
}

[[noreturn]] void raiseReferentErrorOf(VHsys_error error, VHio_referent* r) {
    raiseReferentError(error, r->name, VHio_ReferentNameLength(r));
}

// Checks a name's length: 6071 for an empty name, the internal limit above 2035.
void checkName(const char* name, uint32_t n) {
    if (n == 0) VHvm_RaiseRunError(VHerr_zeroLengthReferentName, "", "");
    if (n > VHio_maximumReferentName) {
        char* detail = VHsys_ScratchBuffer(1);
        VHsys_FormatBounded(detail, VHsys_scratchBufferSize,
                            "Exceeded maximum referent name size. For referent '%.64s'...",
                            std::string(name, n < 64 ? n : 64).c_str());
        VHvm_RaiseInternalLimit(detail);
    }
}

// Pops a referent name from the string stack into the name buffer.
uint32_t popReferentName() {
    // Leaves the name, without a terminating zero, in the shared name buffer, where the next name
    // popped overwrites it. Callers that need it longer make a copy.
    VHvm_stringEntry& top = VHvm_TopString();
    uint32_t n = VHvm_StringLength(top);
    if (n == 0 || n > VHio_maximumReferentName) {
        // A name of a bad length is popped before the error is raised, and no more than 64
        // characters of it are kept for the message. checkName does not return for these lengths.
        std::string copy(n < 64 ? n : 64, '\0');
        VHvm_CopyStringEntry(top, copy.data(), copy.size());
        VHvm_PopStrings(1);
        checkName(copy.data(), n);
    }
    size_t copied = VHvm_CopyStringEntry(top, VHio_referents.nameBuffer, n);
    VHvm_PopStrings(1);
    return static_cast<uint32_t>(copied);
}

uint32_t positionOf(VHio_referent* r) { return r->itemNumber; }

// Resolves a referent operand at VHvm_ip[1..2]: mode 1 look up, 2 must exist,
// 3 create.
VHio_referent* resolveOperand(int mode, uint32_t* itemNumber) {
    // Finds the referent an instruction names, by item number from the counter stack (17), by name
    // from the string stack (18), or through an item reference (19). Only a name can create a
    // referent. It reads its operands through VHvm_ip, so callers move that pointer afterwards.
    uint32_t index = VHvm_ip[1].word;
    uint32_t kind = VHvm_ip[2].word;
    switch (kind) {
    case 17: {
        VHVM_REQUIRE(kModule, VHvm_counters->top != 0);
        auto n = static_cast<uint32_t>(VHvm_PopCounter());
        // A negative counter becomes a very large number in the conversion, and VHio_NthReferent
        // then refuses it as out of range; -1, for example, turns into 4294967295.
        VHio_referent* r = VHio_NthReferent(n);
        if (itemNumber) *itemNumber = n;
        return r;
    }
    case 18: {
        uint32_t n = popReferentName();
        const char* name = VHio_referents.nameBuffer;
        VHio_referent* r =
            mode == 3 ? VHio_FindOrCreateReferent(name, n) : VHio_FindReferent(name, n);
        // Mode 1 lets an unknown name come back as null, but not when the caller wants an item
        // number, since there would be none to give.
        if (r == nullptr && (mode == 2 || itemNumber != nullptr))
            raiseReferentError(VHerr_referentNotInScope, name, n);
        if (r != nullptr && itemNumber) *itemNumber = positionOf(r);
        return r;
    }
    case 19: {
        VHvm_itemRefEntry* entry = VHvm_ItemReferenceAt(index);
        // A reference that has been stepped past the last referent has a null target and is
        // refused here.
        VHVM_REQUIRE(kModule, entry->kind == VHvm_refReferent && entry->target != nullptr);
        if (itemNumber) *itemNumber = entry->number;
        return static_cast<VHio_referent*>(entry->target);
    }
    default: VHvm_InternalError(kModule, __LINE__);
    }
}

// REPEAT OVER steps a referent's reference to the next in creation order.
void stepReferentReference(VHvm_itemRefEntry* entry) {
    auto* r = static_cast<VHio_referent*>(entry->target);
    ++entry->number;
    // Creation order is the order of the scope's list, so the next item is the next link. After
    // the last referent the target is null.
    entry->target = r != nullptr ? r->scopeLink : nullptr;
}

struct OutputSink {
    VHvm_byteSink base;
};

void writeToOutputs(VHvm_byteSink*, const char* data, size_t n) {
    if (n != 0) VHio_WriteToCurrentOutputs(data, n, 0, 0);
}

void requireReferentsAllowed(VHio_stream* s) {
    // These are the two modes that can take a referent: writeReferentToOutputs writes a
    // placeholder text to a stream of mode 2 and journals the mention for one of mode 3.
    if (s->referentMode != 2 && s->referentMode != 3)
        VHio_RaiseStreamError(VHerr_referentToPlainStream, s);
}

void prepareStream(VHio_stream* s) {
    requireReferentsAllowed(s);
    VHio_ClaimTest(s);
    // Text written earlier must leave the stream before a referent is recorded behind it, or the
    // mention would come ahead of that text.
    VHio_FlushStream(s);
}

}  // namespace

// Details and errors -----------------------------------------------------

char* VHio_ReferentDetail(const char* name, uint32_t length) {
    // The text is built in scratch buffer 1, which other messages here use too, so it has to be
    // consumed before the next one is formatted. The name has no terminating zero and is therefore
    // copied, at most 64 characters of it, before it is formatted.
    char* detail = VHsys_ScratchBuffer(1);
    std::string shown(name, length < 64 ? length : 64);
    VHsys_FormatBounded(detail, VHsys_scratchBufferSize, "For referent '%s'.", shown.c_str());
    return detail;
}

namespace {

char* inUseDetail(VHio_referent* r) {
    std::string name(r->name, VHio_ReferentNameLength(r) < 64 ? VHio_ReferentNameLength(r) : 64);
    std::string stream;
    // The stream's name is known only while an attachment with a shelf is there; otherwise the
    // message shows an empty name.
    if (r->attachment != nullptr && r->attachment->nameShelf != nullptr) {
        VHvm_shelf* shelf = r->attachment->nameShelf;
        stream.assign(shelf->name, shelf->nameLength < 64 ? shelf->nameLength : 64);
    }
    char* detail = VHsys_ScratchBuffer(1);
    VHsys_FormatBounded(detail, VHsys_scratchBufferSize,
                        "For referent '%s' which is attached to stream '%s'.", name.c_str(),
                        stream.c_str());
    return detail;
}

}  // namespace

[[noreturn]] void VHio_RaiseReferentInUse(VHio_referent* r) {
    VHvm_RaiseRunError(VHerr_referentInUse, inUseDetail(r),
                       VHio_FormatStreamShelfContext(r->attachment));
}

void VHio_ReportReferentInUse(VHio_referent* r, VHsys_error error) {
    VHvm_RaiseRunErrorAndContinue(error, inUseDetail(r),
                                  VHio_FormatStreamShelfContext(r->attachment));
}

// Module start and end ------------------------------------------------------

bool VHio_ProgramHasReferentInstructions() {
    // One of these anywhere in the program makes the whole run use referents. A new instruction
    // that needs a scope or the name buffer must be listed here too, or a program that uses only
    // that one would run with neither set up.
    static constexpr VHvm_op referentOps[] = {
        VHop_FrameReferent,          VHop_CloseReferentScope,   VHop_CloseReferentScopesTo,
        VHop_OpenReferentScope,      VHop_WriteReferent,        VHop_OutputReferentValue,
        VHop_PushReferentItemNumber, VHop_PushReferentName,     VHop_PushReferentItemReference,
        VHop_PushReferentValue,      VHop_PushReferentCount,    VHop_BranchIfReferentHasValue,
        VHop_BranchIfReferentExists, VHop_SetReferentFromFrame,
    };
    for (VHvm_op op : referentOps)
        if (VHvm_ProgramHasOpcode(op)) return true;
    return false;
}

// Starts from empty state without freeing anything, so a former run must have gone through
// VHio_TermReferents. A program without referents still gets the journal and the item reference
// step, but no scope and no name buffer.
void VHio_InitReferents(bool runUsesReferents) {
    VHio_referents = VHio_referentModule{};
    ids = IdentityTable{};
    referentPool = nullptr;
    scopePool = nullptr;
    VHio_InitJournal();
    VHvm_RegisterItemReferenceStep(VHvm_refReferent, stepReferentReference);
    VHio_referents.used = runUsesReferents ? 1 : 0;
    if (!runUsesReferents) return;
    VHio_referents.nameBuffer = static_cast<char*>(VHmpa_Allocate(VHio_journalRecordSize));
    VHio_referents.initialised = 1;
    VHio_OpenReferentScope();
}

// After this VHio_CloseAllReferentScopes does nothing, so pending output is left unresolved.
void VHio_MarkReferentRunFailed() { VHio_referents.runFailed = 1; }
// Unlike a failed run, the scopes are still closed and resolved, but complaints about single
// referents are no longer printed.
void VHio_MarkReferentRunEndedByError() { VHio_referents.endedByError = 1; }

void VHio_CloseAllReferentScopes() {
    if (!VHio_referents.initialised || VHio_referents.runFailed) return;
    while (VHio_referents.innermost != nullptr) {
        // Each close runs guarded, so that an error raised by one scope does not keep the
        // enclosing ones from being resolved.
        if (VHsys_RunGuarded([] { VHio_CloseReferentScope(); })) continue;
        // A close that reported errors has popped its scope and the next one
        // is closed as well; one that a fatal error interrupted ends it all.
        if (VHio_referents.innermost != nullptr && VHio_referents.innermost->closing) {
            VHio_referents.runFailed = 1;
            return;
        }
    }
}

void VHio_TermReferents() {
    if (!VHio_referents.initialised && !VHio_referents.used) {
        VHio_TermJournal();
        return;
    }
    // Nothing more is resolved: what is left is dropped quietly.
    VHio_referents.runFailed = 1;
    while (VHio_referents.innermost != nullptr) {
        // A close that an error interrupted while it replayed its resolution
        // file leaves the file behind.
        VHio_referentScope* scope = VHio_referents.innermost;
        // VHio_PopReferentScope does not look at this field, so the file has to be removed before
        // the scope goes back to the pool.
        if (scope->pendingFile != nullptr) {
            VHio_CloseJournalReader();
            VHio_CloseResolutionFileChannel(scope->pendingFile);
            VHio_RemoveResolutionFile(scope->pendingFile);
            scope->pendingFile = nullptr;
        }
        VHio_FreeScopeReferents();
        VHio_PopReferentScope();
    }
    VHio_TermJournal();
    // By now each referent of the dropped scopes has been returned to the pool, so freeing the
    // pool frees them all.
    while (referentPool != nullptr) {
        VHio_referent* next = referentPool->scopeLink;
        VHmpa_Free(referentPool);
        referentPool = next;
    }
    while (scopePool != nullptr) {
        VHio_referentScope* next = scopePool->enclosing;
        VHmpa_Free(scopePool);
        scopePool = next;
    }
    // Freed only after the last scope is gone, because releasing a referent still writes to both
    // tables.
    VHmpa_Free(ids.items);
    VHmpa_Free(ids.free);
    ids = IdentityTable{};
    VHmpa_Free(VHio_referents.nameBuffer);
    VHio_referents = VHio_referentModule{};
}

// Scopes ------------------------------------------------------------------

uint32_t VHio_InnermostReferentLevel() {
    // Levels count from 0, so three open scopes make the innermost level 2. With no scope open the
    // answer is 0 as well, the same as for the outermost scope.
    return VHio_referents.depth == 0 ? 0 : VHio_referents.depth - 1;
}

void VHio_OpenReferentScope() {
    VHio_referentModule& m = VHio_referents;
    // Checked from the third scope on. The outermost one is opened by VHio_InitReferents and not
    // by a domain of the program, so the first scope the program opens may come from any domain;
    // one nested in that must come from the same domain.
    if (m.depth >= 2 && m.innermost->domain != VHvm_executionDomain)
        VHvm_RaiseRunError(VHerr_referentScopesNotNested, "", "");
    VHio_referentScope* scope = scopePool;
    if (scope != nullptr)
        scopePool = scope->enclosing;
    else
        scope = static_cast<VHio_referentScope*>(VHmpa_Allocate(sizeof(VHio_referentScope)));
    // A record from the pool still holds the data of its last use, including links, so it is wiped
    // before it is filled.
    std::memset(scope, 0, sizeof *scope);
    scope->domain = VHvm_executionDomain;
    // The list lengths at opening separate what belongs to outer scopes from what this one
    // registers. With 3 buffers listed now, entries 0 to 2 are not this scope's, and its close
    // takes the entries from index 3 on.
    scope->referentBase = m.lists[VHio_listReferents].count;
    scope->bufferBase = m.lists[VHio_listBuffers].count;
    scope->otherBase = m.lists[VHio_listOthers].count;
    scope->buckets =
        static_cast<VHio_referent**>(VHmpa_Allocate(VHio_referentBuckets * sizeof(VHio_referent*)));
    std::memset(scope->buckets, 0, VHio_referentBuckets * sizeof(VHio_referent*));
    scope->bucketCount = VHio_referentBuckets;
    scope->enclosing = m.innermost;
    m.innermost = scope;
    // The stack-depth counter counts the scopes the program opens: scope
    // records made before the run opened the outermost scope must not see
    // it as theirs, or leaving them would close it.
    if (++m.depth > 1 && VHvm_depths != nullptr) ++VHvm_depths->counts[VHvm_depthReferents];
}

// Frees the scope's tables and names, so its referents must be gone already: their names point
// into the blocks freed here.
void VHio_PopReferentScope() {
    VHio_referentModule& m = VHio_referents;
    VHio_referentScope* scope = m.innermost;
    VHVM_REQUIRE(kModule, scope != nullptr);
    m.innermost = scope->enclosing;
    // Compares the depth before it is lowered, to match the opening: going from 2 to 1 counts as a
    // scope of the program, going from 1 to 0 is the outermost one and was not counted.
    bool counted = m.depth-- > 1;
    VHmpa_Free(scope->buckets);
    VHmpa_Free(scope->items);
    while (scope->names != nullptr) {
        char* next = *reinterpret_cast<char**>(scope->names);
        VHmpa_Free(scope->names);
        scope->names = next;
    }
    // The link to the enclosing scope is used again as the pool's link, which works only because
    // the innermost pointer was moved outwards above.
    scope->enclosing = scopePool;
    scopePool = scope;
    if (counted && VHvm_depths != nullptr && VHvm_depths->counts[VHvm_depthReferents] != 0)
        --VHvm_depths->counts[VHvm_depthReferents];
}

// Lookup ----------------------------------------------------------------------

namespace {

// The scope's hash gets twice as many buckets (and one), so that chains stay
// short however many referents it holds; every referent but the newest (not
// in a chain yet) goes into its new bucket.
void growBuckets(VHio_referentScope* scope) {
    uint32_t n = scope->bucketCount * 2 + 1;
    auto** buckets = static_cast<VHio_referent**>(VHmpa_Allocate(n * sizeof(VHio_referent*)));
    std::memset(buckets, 0, n * sizeof(VHio_referent*));
    // Stops before the last referent, as the caller has put it in the list but not yet in a
    // bucket; linking it here too would chain it twice. The old bucket links are overwritten, so
    // the walk has to follow the creation list.
    for (VHio_referent* r = scope->first; r != scope->last; r = r->scopeLink) {
        uint32_t bucket = VHsys_HashExactMod(r->name, VHio_ReferentNameLength(r), n);
        r->bucketLink = buckets[bucket];
        buckets[bucket] = r;
    }
    VHmpa_Free(scope->buckets);
    scope->buckets = buckets;
    scope->bucketCount = n;
}

}  // namespace

VHio_referent* VHio_FindReferent(const char* name, uint32_t length) {
    VHio_referentScope* scope = VHio_referents.innermost;
    // An empty name finds nothing and is not an error here; the functions that need a proper name
    // check it themselves.
    if (scope == nullptr || length == 0) return nullptr;
    // The hash must be taken over the present number of buckets, since growth moves the referents.
    // Only the innermost scope is searched, so a name used in an outer scope counts as unknown.
    uint32_t bucket = VHsys_HashExactMod(name, length, scope->bucketCount);
    for (VHio_referent* r = scope->buckets[bucket]; r != nullptr; r = r->bucketLink)
        if (VHio_ReferentNameLength(r) == length && VHsys_EqualExact(r->name, name, length))
            return r;
    return nullptr;
}

VHio_referent* VHio_FindOrCreateReferent(const char* name, uint32_t length) {
    checkName(name, length);
    if (VHio_referent* r = VHio_FindReferent(name, length)) return r;
    VHio_referentScope* scope = VHio_referents.innermost;
    VHVM_REQUIRE(kModule, scope != nullptr);
    VHio_referent* r = referentPool;
    if (r != nullptr)
        referentPool = r->scopeLink;
    else
        r = static_cast<VHio_referent*>(VHmpa_Allocate(sizeof(VHio_referent)));
    std::memset(r, 0, sizeof *r);
    // The name often comes from the shared name buffer, which the next name overwrites, so the
    // referent refers to a copy owned by the scope.
    r->name = storeName(scope, name, length);
    // One word holds both the state and the name's length, with the length in the upper bits.
    r->flags = VHio_refNoValue | (length << VHio_referentLengthShift);
    r->identity = newIdentity(r);
    if (scope->count == scope->itemCapacity) {
        uint32_t n = scope->itemCapacity != 0 ? scope->itemCapacity * 2 : 64;
        scope->items = static_cast<VHio_referent**>(
            VHmpa_Reallocate(n * sizeof(VHio_referent*), scope->items));
        scope->itemCapacity = n;
    }
    scope->items[scope->count] = r;
    // Item numbers start at 1 and follow creation order: the first referent is in slot 0 and has
    // number 1. VHio_NthReferent relies on this when it reads slot n - 1.
    r->itemNumber = ++scope->count;
    if (scope->last != nullptr)
        scope->last->scopeLink = r;
    else
        scope->first = r;
    scope->last = r;
    // Growth comes after the referent is in the list and before it enters a bucket, and the bucket
    // is worked out afterwards from the new size. With 10 buckets, the 21st referent makes them
    // 21.
    if (scope->count > 2 * scope->bucketCount) growBuckets(scope);
    uint32_t bucket = VHsys_HashExactMod(name, length, scope->bucketCount);
    r->bucketLink = scope->buckets[bucket];
    scope->buckets[bucket] = r;
    return r;
}

VHio_referent* VHio_NthReferent(uint32_t n) {
    VHio_referentScope* scope = VHio_referents.innermost;
    uint32_t count = scope != nullptr ? scope->count : 0;
    if (n == 0 || n > count) {
        char* detail = VHsys_ScratchBuffer(1);
        VHsys_FormatBounded(detail, VHsys_scratchBufferSize,
                            "Number of Referents: %lu, For Referent item: %lu.",
                            static_cast<unsigned long>(count), static_cast<unsigned long>(n));
        VHvm_RaiseRunError(VHerr_referentItemOutOfRange, detail, "");
    }
    return scope->items[n - 1];
}

VHio_referent* VHio_ReferentOfIdentity(uint32_t identity) {
    VHVM_REQUIRE(kModule,
                 identity != 0 && identity <= ids.count && ids.items[identity - 1] != nullptr);
    return ids.items[identity - 1];
}

// Referent records go back to their pool when their scope is dropped.
void VHio_ReleaseReferentRecord(VHio_referent* r) {
    // The number is given up first, so journal records that still carry it can no longer reach
    // this record. The name is not freed, as it belongs to the scope's blocks.
    dropIdentity(r->identity);
    r->scopeLink = referentPool;
    referentPool = r;
}

// Values ----------------------------------------------------------------------

void VHio_FreeValueSpace(VHio_valueSpace* space) {
    if (space != nullptr) VHmpa_Free(space);
}

void VHio_FreeReferentCell(VHio_referentValueCell* cell) {
    if (cell == nullptr) return;
    // The cell gives up just its own reference; a buffer that something else also holds stays
    // alive.
    if (cell->buffer != nullptr) VHvm_ReleaseBuffer(cell->buffer);
    VHmpa_Free(cell);
}

// Takes over the cell and settles the final form of the value. Above the limit the buffer is kept;
// up to and including the limit the text is copied into a space of its own and the cell is freed.
// An empty value becomes a null space, which readers must expect.
void VHio_StoreReferentValue(VHio_referent* r, VHio_referentValueCell* cell, uint32_t length) {
    if (length > VHio_maximumTextValue) {
        cell->length = length;
        r->value = cell;
        VHio_SetReferentState(r, VHio_refBufferValue);
        return;
    }
    VHio_valueSpace* space = nullptr;
    if (length != 0) {
        space = newSpace(length);
        size_t got = 0;
        VHvm_ReadBufferAt(cell->buffer, &got, space->text, length, 0);
        // The length is corrected to what the buffer really gave, so a count that was too high
        // does not expose unset bytes.
        space->length = static_cast<uint32_t>(got);
    }
    VHio_FreeReferentCell(cell);
    r->value = space;
    VHio_SetReferentState(r, VHio_refTextValue);
}

// Brings a finished value into a form that can be written further: a buffer that no one else
// holds. Pending values are refused, because their records cannot be turned into plain text before
// they are resolved.
void VHio_MakeReferentValueBuffer(VHio_referent* r) {
    switch (VHio_ReferentState(r)) {
    case VHio_refInUsePlain: return;
    case VHio_refBufferValue: {
        auto* cell = static_cast<VHio_referentValueCell*>(r->value);
        // A buffer shared with another holder is copied first; appending to it directly would
        // change the other holder's contents too.
        if (cell->buffer->references > 1) {
            VHvm_buffer* copy = VHvm_CopyBuffer(cell->buffer);
            VHvm_ReleaseBuffer(cell->buffer);
            cell->buffer = copy;
        }
        return;
    }
    case VHio_refTextValue: {
        auto* space = static_cast<VHio_valueSpace*>(r->value);
        VHvm_buffer* buffer = VHvm_NewSmallChunkBuffer();
        uint32_t n = space != nullptr ? space->length : 0;
        if (n != 0) VHvm_AppendToBuffer(buffer, space->text, n);
        VHio_FreeValueSpace(space);
        r->value = newCell(buffer, n);
        VHio_SetReferentState(r, VHio_refBufferValue);
        return;
    }
    default: VHvm_InternalError(kModule, __LINE__);
    }
}

// Separates the referent from its attachment and leaves the value alone, so callers that append
// can go on with it. The destination is cleared only if it still names this referent, since it may
// have been given another by then.
void VHio_DetachAttachmentOfReferent(VHio_referent* r) {
    VHio_attachment* a = r->attachment;
    r->attachment = nullptr;
    if (a == nullptr) return;
    if (a->journal != nullptr) VHio_FreeJournalNode(a->journal, false);
    if (a->destination == r) a->destination = nullptr;
    VHio_ResetOwnerOfAttachment(a);
    VHio_ReleaseDetachedAttachment(a);
}

void VHio_ClearReferentValue(VHio_referent* r) {
    switch (VHio_ReferentState(r)) {
    case VHio_refNoValue: break;
    case VHio_refInUseJournalled:
    case VHio_refInUsePlain: VHio_RaiseReferentInUse(r);
    case VHio_refPending:
    case VHio_refBufferValue:
    case VHio_refTextValue: VHio_ReleaseReferentValue(r); break;
    default: VHvm_InternalError(kModule, __LINE__);
    }
    // Matters for a referent that was bound but not opened: it has no value to release, yet still
    // points to its attachment.
    r->attachment = nullptr;
}

void VHio_ReleaseReferentValue(VHio_referent* r) {
    switch (VHio_ReferentState(r)) {
    // All three states hold a journal chain. The state for a value being resolved is accepted too,
    // so that a referent left in it by an interrupted close can still be taken down.
    case VHio_refPending:
    case VHio_refResolvedInPlace:
    case VHio_refBeingResolved: {
        auto* segments = static_cast<VHio_journalSegment*>(r->value);
        r->value = nullptr;
        // The attachment's node shares the chain; it goes without it.
        if (r->attachment != nullptr && r->attachment->journal != nullptr)
            r->attachment->journal->segments = nullptr;
        // The node's link to the chain is cleared by now, so freeing the node leaves the chain
        // alone and it is freed once, just below.
        VHio_DetachAttachmentOfReferent(r);
        VHio_FreeJournalSegments(segments);
        break;
    }
    case VHio_refBufferValue:
        // A shared buffer only loses this reference: nothing is copied to be freed.
        VHio_DetachAttachmentOfReferent(r);
        VHio_FreeReferentCell(static_cast<VHio_referentValueCell*>(r->value));
        break;
    case VHio_refTextValue:
        VHio_DetachAttachmentOfReferent(r);
        VHio_FreeValueSpace(static_cast<VHio_valueSpace*>(r->value));
        break;
    default: VHvm_InternalError(kModule, __LINE__);
    }
    r->value = nullptr;
    VHio_SetReferentState(r, VHio_refNoValue);
}

// Referent attachments --------------------------------------------------------

void VHio_BindReferentToAttachment(VHio_attachment* a, VHio_referent* r, bool append) {
    // Ties a referent to the attachment that is to write it. Without append an earlier value is
    // dropped; with append it is kept in a form that can be continued. The referent does not count
    // as in use until VHio_OpenReferentValue.
    switch (VHio_ReferentState(r)) {
    case VHio_refNoValue: break;
    case VHio_refPending:
        if (!append) {
            VHio_ClearReferentValue(r);
        } else {
            // The pending segments stay; the new attachment journals after them.
            auto* segments = static_cast<VHio_journalSegment*>(r->value);
            r->value = nullptr;
            VHio_DetachAttachmentOfReferent(r);
            r->value = segments;
            a->flags |= 1;
        }
        break;
    case VHio_refInUseJournalled:
    case VHio_refInUsePlain: VHio_RaiseReferentInUse(r);
    case VHio_refBufferValue:
        if (!append) {
            VHio_ClearReferentValue(r);
        } else {
            VHio_MakeReferentValueBuffer(r);
            VHio_DetachAttachmentOfReferent(r);
            // The byte count starts at the old length because VHio_FinishReferentValue stores it
            // as the length of the whole value: 10 bytes continued with 5 more must end as 15.
            a->byteCount = static_cast<VHio_referentValueCell*>(r->value)->length;
        }
        break;
    case VHio_refTextValue:
        if (!append) {
            VHio_ClearReferentValue(r);
        } else {
            VHio_DetachAttachmentOfReferent(r);
            VHio_MakeReferentValueBuffer(r);
            a->byteCount = static_cast<VHio_referentValueCell*>(r->value)->length;
        }
        break;
    default: VHvm_InternalError(kModule, __LINE__);
    }
    a->destination = r;
    r->attachment = a;
}

// Puts the bound referent in use. With a journal the contents go to the journal node and the value
// stays empty; without one they go to the buffer in the value cell.
void VHio_OpenReferentValue(VHio_attachment* a) {
    auto* r = static_cast<VHio_referent*>(a->destination);
    VHVM_REQUIRE(kModule, r != nullptr);
    bool journalled = a->journal != nullptr;
    switch (VHio_ReferentState(r)) {
    case VHio_refNoValue:
        if (journalled) {
            r->value = nullptr;
            VHio_SetReferentState(r, VHio_refInUseJournalled);
        } else {
            r->value = newCell(VHvm_NewSmallChunkBuffer(), 0);
            VHio_SetReferentState(r, VHio_refInUsePlain);
        }
        break;
    case VHio_refPending:
        // Pending records still mention referents, and only a journal can carry those on, so a
        // plain attachment cannot continue them.
        VHVM_REQUIRE(kModule, journalled);
        // The node takes up the existing chain, so that what is written next follows the earlier
        // records.
        a->journal->segments = static_cast<VHio_journalSegment*>(r->value);
        VHio_SetReferentState(r, VHio_refInUseJournalled);
        break;
    case VHio_refInUseJournalled:
    case VHio_refInUsePlain: VHio_RaiseReferentInUse(r);
    case VHio_refBufferValue:
        if (journalled) {
            auto* cell = static_cast<VHio_referentValueCell*>(r->value);
            r->value = nullptr;
            VHio_SetReferentState(r, VHio_refInUseJournalled);
            // The earlier text is entered into the journal first, so that it comes before whatever
            // the stream adds. The cell is freed only after its chunks have been read.
            for (VHvm_chunk* c = cell->buffer->first; c != nullptr; c = c->next)
                if (c->used != 0) VHio_JournalText(a, c->data(), c->used);
            VHio_FreeReferentCell(cell);
        } else {
            VHio_SetReferentState(r, VHio_refInUsePlain);
        }
        break;
    // A short text value ends here as well: binding with append has already turned it into a
    // buffer, and binding without append has cleared it.
    default: VHvm_InternalError(kModule, __LINE__);
    }
}

void VHio_AppendToReferentValue(VHio_referent* r, const char* text, size_t length) {
    VHVM_REQUIRE(kModule, r != nullptr && VHio_ReferentState(r) == VHio_refInUsePlain);
    // The cell's own length is not touched; the attachment's byte count gives the final length
    // when the value is finished.
    VHvm_AppendToBuffer(static_cast<VHio_referentValueCell*>(r->value)->buffer, text, length);
}

void VHio_FinishReferentValue(VHio_attachment* a) {
    auto* r = static_cast<VHio_referent*>(a->destination);
    // Nothing is stored when the referent meanwhile belongs to another attachment or its contents
    // are journalled; then there is no plain cell to settle.
    if (r == nullptr || r->attachment != a || VHio_ReferentState(r) != VHio_refInUsePlain) return;
    VHio_StoreReferentValue(r, static_cast<VHio_referentValueCell*>(r->value), a->byteCount);
}

void VHio_ReopenReferentAttachment(VHio_attachment* a) {
    auto* r = static_cast<VHio_referent*>(a->destination);
    VHVM_REQUIRE(kModule, r != nullptr);
    // Opening again what this attachment already writes changes nothing, but a referent written
    // through another attachment is an error.
    if (VHio_ReferentState(r) == VHio_refInUsePlain) {
        if (r->attachment != a) VHio_RaiseReferentInUse(r);
        return;
    }
    // A referent without a value first gets an empty buffer, so that the steps below can treat it
    // like one that is continued.
    if (VHio_ReferentState(r) == VHio_refNoValue) {
        r->value = newCell(VHvm_NewSmallChunkBuffer(), 0);
        VHio_SetReferentState(r, VHio_refBufferValue);
        a->byteCount = 0;
    }
    VHio_MakeReferentValueBuffer(r);
    a->byteCount = static_cast<VHio_referentValueCell*>(r->value)->length;
    r->attachment = a;
    VHio_SetReferentState(r, VHio_refInUsePlain);
}

// Cuts the referent off from its attachment. A finished value stays, but contents still being
// written are thrown away and the referent has no value afterwards.
void VHio_DetachReferent(VHio_referent* r) {
    switch (VHio_ReferentState(r)) {
    case VHio_refNoValue:
    case VHio_refPending:
    case VHio_refBufferValue:
    case VHio_refTextValue: break;
    case VHio_refInUseJournalled:
        if (r->attachment != nullptr && r->attachment->journal != nullptr) {
            VHio_FreeJournalSegments(r->attachment->journal->segments);
            r->attachment->journal->segments = nullptr;
        }
        r->value = nullptr;
        VHio_SetReferentState(r, VHio_refNoValue);
        break;
    case VHio_refInUsePlain:
        VHio_FreeReferentCell(static_cast<VHio_referentValueCell*>(r->value));
        r->value = nullptr;
        VHio_SetReferentState(r, VHio_refNoValue);
        break;
    default: VHvm_InternalError(kModule, __LINE__);
    }
    r->attachment = nullptr;
}

void VHio_SetReferentFromBuffer(VHio_referent* r, VHvm_buffer* buffer, uint32_t length) {
    VHio_ClearReferentValue(r);
    // The cell needs a reference of its own because the buffer also stays with its present holder.
    // A short value gives that reference back at once, when VHio_StoreReferentValue copies the
    // text and frees the cell.
    VHvm_AddBufferReference(buffer);
    r->value = newCell(buffer, length);
    VHio_SetReferentState(r, VHio_refBufferValue);
    VHio_StoreReferentValue(r, static_cast<VHio_referentValueCell*>(r->value), length);
}

void VHio_SetReferentFromJournal(VHio_referent* r, VHio_attachment* a) {
    VHio_ClearReferentValue(r);
    VHio_journalNode* node = a->journal;
    VHVM_REQUIRE(kModule, node != nullptr);
    // Text not yet in a segment would otherwise be missing from the value, since only the segments
    // are handed over.
    VHio_FlushPendingRecord(node);
    r->value = node->segments;
    // The chain belongs to the referent from here on; it is unhooked so that discarding the
    // journal does not take it along.
    node->segments = nullptr;
    VHio_SetReferentState(r, VHio_refPending);
    VHio_DiscardJournal(a);
}

// Writing values ----------------------------------------------------------------

void VHio_OutputReferentValue(VHio_referent* r, uint32_t flags, bool closedStream) {
    switch (VHio_ReferentState(r)) {
    case VHio_refNoValue: raiseReferentErrorOf(VHerr_referentWithoutValue, r);
    case VHio_refPending: {
        // The value still mentions other referents. For the contents of a closed stream that is an
        // error; otherwise the records are replayed, and the outputs are prepared first because
        // they must be able to take those mentions.
        if (closedStream) raiseReferentErrorOf(VHerr_unresolvedReferentValue, r);
        VHio_PrepareOutputsForReferentValue(VHio_InnermostReferentLevel());
        VHio_ReplaySegmentsToCurrentOutputs(static_cast<VHio_journalSegment*>(r->value));
        return;
    }
    case VHio_refInUseJournalled:
    case VHio_refInUsePlain: VHio_RaiseReferentInUse(r);
    case VHio_refBufferValue: {
        OutputSink sink{{writeToOutputs}};
        VHvm_WriteBufferToSink(static_cast<VHio_referentValueCell*>(r->value)->buffer, flags,
                               &sink.base);
        return;
    }
    case VHio_refTextValue: {
        auto* space = static_cast<VHio_valueSpace*>(r->value);
        if (space != nullptr && space->length != 0)
            VHio_WriteToCurrentOutputs(space->text, space->length, 0, 0);
        return;
    }
    default: VHvm_InternalError(kModule, __LINE__);
    }
}

void VHio_PushReferentValueString(VHio_referent* r) {
    switch (VHio_ReferentState(r)) {
    case VHio_refNoValue: raiseReferentErrorOf(VHerr_referentWithoutValue, r);
    // A string can hold text only, so a value that still mentions unresolved referents cannot be
    // pushed.
    case VHio_refPending: raiseReferentErrorOf(VHerr_unresolvedReferentValue, r);
    case VHio_refInUseJournalled:
    case VHio_refInUsePlain: VHio_RaiseReferentInUse(r);
    case VHio_refBufferValue: {
        auto* cell = static_cast<VHio_referentValueCell*>(r->value);
        VHvm_PushBufferString(cell->buffer, cell->length);
        return;
    }
    case VHio_refTextValue: {
        auto* space = static_cast<VHio_valueSpace*>(r->value);
        if (space == nullptr)
            VHvm_PushTextCopy("", 0);
        else
            VHvm_PushTextCopy(space->text, space->length);
        return;
    }
    default: VHvm_InternalError(kModule, __LINE__);
    }
}

// Contents of closed streams -------------------------------------------------------

bool VHio_WriteReferentStreamValue(VHio_stream* s) {
    // False tells the caller that the contents are not a referent's or a journal's and have to be
    // had in another way. The journal is tested before the kind of attachment, as a journalled
    // buffer or file holds its contents there too.
    if (s->state != VHio_streamClosed || s->attachment == nullptr) return false;
    VHio_attachment* a = s->attachment;
    if (a->journal != nullptr) {
        VHio_PrepareOutputsForReferentValue(a->journal->level);
        VHio_ReplayJournalToCurrentOutputs(a);
        return true;
    }
    if (a->kind != VHio_attachReferent || a->destination == nullptr) return false;
    VHio_OutputReferentValue(static_cast<VHio_referent*>(a->destination), 0, true);
    return true;
}

bool VHio_PushReferentStreamValue(VHio_stream* s, bool length) {
    if (s->state != VHio_streamClosed || s->attachment == nullptr) return false;
    VHio_attachment* a = s->attachment;
    if (a->journal != nullptr) VHio_RaiseStreamError(VHerr_unresolvedStreamValue, s);
    if (a->kind != VHio_attachReferent || a->destination == nullptr) return false;
    VHio_PushReferentValueString(static_cast<VHio_referent*>(a->destination));
    // For the length the value is pushed, measured and popped again, so the string stack ends as
    // it was and one counter is added. This way the length goes through the same state checks as
    // the value.
    if (length) {
        uint32_t n = VHvm_StringLength(VHvm_TopString());
        VHvm_PopStrings(1);
        VHvm_PushCounter(static_cast<int32_t>(n));
    }
    return true;
}

// Referent defaults -------------------------------------------------------------

void VHio_ReleaseReferentDefaults(VHio_attachment* a) {
    if (a == nullptr || a->defaults == nullptr) return;
    VHmpa_Free(a->defaults->first);
    VHmpa_Free(a->defaults->second);
    VHmpa_Free(a->defaults);
    a->defaults = nullptr;
}

void VHio_SetReferentDefaultsFromStrings(VHio_attachment* a, uint32_t count) {
    // A string stack short of the texts stops the run before anything is
    // allocated, so that nothing is left behind.
    (void)VHvm_StringBelowTop(count - 1);
    VHio_ReleaseReferentDefaults(a);
    auto* d = static_cast<VHio_referentDefaults*>(VHmpa_Allocate(sizeof(VHio_referentDefaults)));
    std::memset(d, 0, sizeof *d);
    d->count = count;
    auto take = [](char** text, uint32_t* length) {
        VHvm_stringEntry& top = VHvm_TopString();
        uint32_t n = VHvm_StringLength(top);
        *text = static_cast<char*>(VHmpa_Allocate(n + 1));
        *length = static_cast<uint32_t>(VHvm_CopyStringEntry(top, *text, n));
        VHvm_PopStrings(1);
    };
    // The second text was pushed last and lies on top, so it has to be taken first; the other way
    // round the two would change places around the name.
    if (count == 2) take(&d->second, &d->secondLength);
    take(&d->first, &d->firstLength);
    a->defaults = d;
}

void VHio_CopyReferentDefaults(VHio_attachment* to, const VHio_attachment* from) {
    VHio_ReleaseReferentDefaults(to);
    if (from->defaults == nullptr) return;
    auto* d = static_cast<VHio_referentDefaults*>(VHmpa_Allocate(sizeof(VHio_referentDefaults)));
    *d = *from->defaults;
    // The structure copy above leaves both pointers shared with the source. Each is replaced by a
    // copy of its own, because both attachments free their defaults separately.
    d->first = static_cast<char*>(VHmpa_Allocate(d->firstLength + 1));
    std::memcpy(d->first, from->defaults->first, d->firstLength);
    d->second = nullptr;
    if (from->defaults->second != nullptr) {
        d->second = static_cast<char*>(VHmpa_Allocate(d->secondLength + 1));
        std::memcpy(d->second, from->defaults->second, d->secondLength);
    }
    to->defaults = d;
}

// Writing referents to the current outputs -------------------------------------------

void VHio_PrepareOutputsForReferentValue(uint32_t level) {
    // Preparing the outputs can change the current stream, so it is put back for the caller.
    VHio_stream* previous = VHio_currentStream;
    for (VHio_outputSetNode* n = VHio_currentOutputSet; n != nullptr; n = n->next) {
        if (n->stream == nullptr) continue;
        prepareStream(n->stream);
        VHio_CheckOuterScopeReferents(n->stream, level);
    }
    VHio_currentStream = previous;
}

namespace {

// Writes one mention to each current output, in two passes. The first prepares them all, so that
// an output which cannot take referents raises its error before another has received the mention;
// the second journals it or writes a placeholder text.
template <class Journal, class Placeholder>
void writeReferentToOutputs(Journal journal, Placeholder placeholder) {
    for (VHio_outputSetNode* n = VHio_currentOutputSet; n != nullptr; n = n->next)
        if (n->stream != nullptr) prepareStream(n->stream);
    std::string text;
    bool built = false;
    for (VHio_outputSetNode* n = VHio_currentOutputSet; n != nullptr; n = n->next) {
        VHio_stream* s = n->stream;
        if (s == nullptr) continue;
        VHio_currentStream = s;
        if (s->referentMode == 2) {
            // The placeholder is formatted once, when the first output needs it, and is the same
            // for the others.
            if (!built) {
                text = placeholder();
                built = true;
            }
            VHio_WriteToStream(s, text.data(), text.size(), 0);
        } else {
            VHVM_REQUIRE(kModule, s->attachment->journal != nullptr);
            journal(s->attachment);
        }
    }
}

}  // namespace

void VHio_WriteReferentToOutputs(uint32_t level, VHio_referent* r) {
    writeReferentToOutputs([&](VHio_attachment* a) { VHio_JournalReferent(a, level, r); },
                           [&] { return VHio_FormatReferentPlaceholder(r); });
}

void VHio_WriteSilentReferentToOutputs(uint32_t level, const char* name, uint32_t length) {
    // The copy keeps the name unchanged while the outputs are prepared and written, even if the
    // caller's text lies in a buffer that is used again.
    std::string copy(name, length);
    writeReferentToOutputs(
        [&](VHio_attachment* a) { VHio_JournalSilentReferent(a, level, copy.data(), length); },
        [&] { return VHio_FormatNamedReferentPlaceholder(copy.data(), length); });
}

// Instructions ---------------------------------------------------------------

namespace {

// OpenReferentScope: open a scope.
void opOpenReferentScope() { VHio_OpenReferentScope(); }

// CloseReferentScope: close the innermost scope.
int32_t opCloseReferentScope() {
    // The pointer moves on before the close, because the close can leave by unwinding and would
    // then skip anything placed after it.
    VHvm_ip += VHvm_lengthOf<VHop_CloseReferentScope>;
    VHio_CloseReferentScope();
    return 1;
}

// CloseReferentScopesTo: close the scopes opened since the current scope record was entered, but n.
int32_t opCloseReferentScopesTo() {
    VHio_TopScope().resume = VHvm_ip;
    VHio_MaterialiseScopeRecords();
    // The operand is added to the number of scopes open when the scope record was entered. If 1
    // was open then, the operand is 1 and 4 are open now, two are closed and 2 remain.
    uint32_t keep = VHio_TopScope().depths[VHvm_depthReferents] + VHvm_ip[1].word;
    VHvm_ip += VHvm_lengthOf<VHop_CloseReferentScopesTo>;
    // The outermost scope is closed only at the end of the run.
    while (VHvm_depths->counts[VHvm_depthReferents] > keep && VHio_referents.depth > 1)
        VHio_CloseReferentScope();
    return 1;
}

// WriteReferent: the text just written to the intermediate stream names a referent that
// is written to the current outputs (mode 1), or a silent referent.
int32_t opWriteReferent() {
    VHio_stream* s = VHio_CurrentIntermediateStream();
    VHVM_REQUIRE(kModule, s != nullptr);
    // The set that collected the name is popped first, so that the mention goes to the outputs
    // that were current before it.
    VHio_PopOutputSet(2);
    auto* buffer = static_cast<VHvm_buffer*>(s->attachment->destination);
    uint32_t n = s->attachment->byteCount;
    std::string name(n < 64 ? n : 64, '\0');
    size_t got = 0;
    VHvm_ReadBufferAt(buffer, &got, name.data(), name.size(), 0);
    if (n == 0 || n > VHio_maximumReferentName) {
        // The stream is freed before checkName raises its error, which would otherwise leave it
        // behind. Only the first 64 characters were read by then, enough for the message.
        VHio_FreeStream(s);
        checkName(name.data(), n);
    }
    VHvm_ReadBufferAt(buffer, &got, VHio_referents.nameBuffer, n, 0);
    VHio_FreeStream(s);
    uint32_t mode = VHvm_ip[1].word;
    VHvm_ip += VHvm_lengthOf<VHop_WriteReferent>;
    uint32_t level = VHio_InnermostReferentLevel();
    if (mode == 1) {
        // A mention creates the referent if it is new, which is what lets a program write a
        // referent first and give it a value later in the scope. A silent mention creates nothing
        // and is looked up by name when the scope closes.
        VHio_referent* r = VHio_FindOrCreateReferent(VHio_referents.nameBuffer, n);
        VHio_WriteReferentToOutputs(level, r);
    } else {
        std::string copy(VHio_referents.nameBuffer, n);
        VHio_WriteSilentReferentToOutputs(level, copy.data(), n);
    }
    return 1;
}

// OutputReferentValue: write the referent's value to the current outputs.
int32_t opOutputReferentValue() {
    VHio_referent* r = resolveOperand(2, nullptr);
    VHvm_ip += VHvm_lengthOf<VHop_OutputReferentValue>;
    VHio_OutputReferentValue(r, 0, false);
    return 1;
}

// PushReferentItemNumber: push the referent's item number.
int32_t opPushReferentItemNumber() {
    uint32_t number = 0;
    resolveOperand(2, &number);
    VHvm_ip += VHvm_lengthOf<VHop_PushReferentItemNumber>;
    VHvm_PushCounter(static_cast<int32_t>(number));
    return 1;
}

// PushReferentItemReference: push an item reference to the referent (REPEAT OVER REFERENTS).
int32_t opPushReferentItemReference() {
    uint32_t number = 0;
    VHio_referent* r = resolveOperand(2, &number);
    VHvm_ip += VHvm_lengthOf<VHop_PushReferentItemReference>;
    VHvm_itemRefEntry entry{};
    entry.kind = VHvm_refReferent;
    entry.number = number;
    // The reference holds the record itself and not only its number, so stepping to the next
    // referent needs no lookup.
    entry.target = r;
    VHvm_PushItemReference(entry);
    return 1;
}

// PushReferentName: push the referent's name.
int32_t opPushReferentName() {
    VHio_referent* r = resolveOperand(2, nullptr);
    VHvm_ip += VHvm_lengthOf<VHop_PushReferentName>;
    VHvm_PushTextString(r->name, VHio_ReferentNameLength(r));
    return 1;
}

// PushReferentValue: push the referent's value.
int32_t opPushReferentValue() {
    VHio_referent* r = resolveOperand(2, nullptr);
    VHvm_ip += VHvm_lengthOf<VHop_PushReferentValue>;
    VHio_PushReferentValueString(r);
    return 1;
}

// PushReferentCount: push the number of referents of the innermost scope.
int32_t opPushReferentCount() {
    VHio_referentScope* scope = VHio_referents.innermost;
    VHvm_ip += VHvm_lengthOf<VHop_PushReferentCount>;
    VHvm_PushCounter(static_cast<int32_t>(scope != nullptr ? scope->count : 0));
    return 1;
}

// BranchIfReferentHasValue: A when the referent exists and has a value, else B.
int32_t opBranchIfReferentHasValue() {
    VHio_referent* r = resolveOperand(1, nullptr);
    // A referent still being written, or one whose value is pending, counts as having a value;
    // only the state without one does not.
    bool has = r != nullptr && VHio_ReferentState(r) != VHio_refNoValue;
    VHvm_ip = has ? VHvm_ip[3].target : VHvm_ip[4].target;
    return 1;
}

// BranchIfReferentExists: A when a referent of the popped name exists, else B.
int32_t opBranchIfReferentExists() {
    VHvm_stringEntry& top = VHvm_TopString();
    uint32_t n = VHvm_StringLength(top);
    bool exists = false;
    // An empty or overlong name simply does not exist here, where popReferentName would raise an
    // error. The length test also keeps the copy within the name buffer.
    if (n != 0 && n <= VHio_maximumReferentName) {
        size_t got = VHvm_CopyStringEntry(top, VHio_referents.nameBuffer, n);
        exists =
            VHio_FindReferent(VHio_referents.nameBuffer, static_cast<uint32_t>(got)) != nullptr;
    }
    VHvm_PopStrings(1);
    VHvm_ip = exists ? VHvm_ip[1].target : VHvm_ip[2].target;
    return 1;
}

// FrameReferent: the operand's referent becomes the frame attachment's destination.
void opFrameReferent() {
    VHio_stream* frame = VHio_CurrentFrameStream();
    VHVM_REQUIRE(kModule, frame != nullptr);
    VHio_referent* r = resolveOperand(3, nullptr);
    // Only the destination is set. The referent's state and an earlier value stay as they are
    // until the attachment is bound.
    frame->attachment->destination = r;
}

// SetReferentFromFrame: the closed frame stream's contents become the referent's value.
void opSetReferentFromFrame() {
    VHio_stream* frame = VHio_CurrentFrameStream();
    VHVM_REQUIRE(kModule, frame != nullptr);
    if (frame->state == VHio_streamOpen) VHio_RaiseStreamError(VHerr_openStreamContents, frame);
    VHio_referent* r = resolveOperand(3, nullptr);
    VHio_attachment* a = frame->attachment;
    // Journalled contents may mention other referents and are handed over as a pending value.
    // Without a journal the contents are a plain buffer, which the referent then shares or copies,
    // depending on its length.
    if (a->journal != nullptr) {
        VHio_SetReferentFromJournal(r, a);
    } else {
        VHVM_REQUIRE(kModule, a->kind == VHio_attachBuffer && a->destination != nullptr);
        VHio_SetReferentFromBuffer(r, static_cast<VHvm_buffer*>(a->destination), a->byteCount);
    }
    // Reset comes last, when the referent has its own hold on the contents and no longer depends
    // on the frame's attachment.
    VHio_ResetStream(frame, 2);
}

}  // namespace

void VHio_RegisterReferentHandlers(VHvm_opcodeHandler* table) {
    // The three handlers entered through VHvm_SetStepping do not move VHvm_ip themselves. Those
    // put into the table directly do, and return 1; a handler that changes from one kind to the
    // other must change its registration too.
    VHvm_SetStepping<VHop_FrameReferent, opFrameReferent>(table);
    table[VHop_CloseReferentScope] = opCloseReferentScope;
    table[VHop_CloseReferentScopesTo] = opCloseReferentScopesTo;
    VHvm_SetStepping<VHop_OpenReferentScope, opOpenReferentScope>(table);
    table[VHop_WriteReferent] = opWriteReferent;
    table[VHop_OutputReferentValue] = opOutputReferentValue;
    table[VHop_PushReferentItemNumber] = opPushReferentItemNumber;
    table[VHop_PushReferentName] = opPushReferentName;
    table[VHop_PushReferentItemReference] = opPushReferentItemReference;
    table[VHop_PushReferentValue] = opPushReferentValue;
    table[VHop_PushReferentCount] = opPushReferentCount;
    table[VHop_BranchIfReferentHasValue] = opBranchIfReferentHasValue;
    table[VHop_BranchIfReferentExists] = opBranchIfReferentExists;
    VHvm_SetStepping<VHop_SetReferentFromFrame, opSetReferentFromFrame>(table);
}
