// Catch and throw at run time (see catch_throw.h).
//
// A throw never unwinds the native stack: it moves the thrown values into a
// catch frame, raises the count of the current scope mark and the throws
// pending at the activation that armed the catch, and continues at the
// current resume position. The compiled unwinding code then reaches the
// block that armed the catch, which dispatches the frame to its clause.
#include "vm/catch_throw.h"

#include "external_functions.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "run_time.h"
#include "system/errors.h"
#include "vm/program.h"
#include "vm/run_errors.h"
#include "vm/item_references.h"
#include "vm/shelves.h"
#include "vm/stacks.h"
#include "vm/variables.h"

namespace {

constexpr int32_t kModule = VHvm_moduleCallStack;

// A copy of a local shelf that a throw passes by reference: the throw ends
// the scopes between it and the clause, and with them the local shelf, so
// the frames that carry the reference (one per RETHROW) share a copy that
// the last of them frees.
using OwnedShelf = std::shared_ptr<VHvm_shelf>;

struct CatchFrame {
    uint32_t identifier = 0;
    // Whether the frame holds counters alone (most often a function's
    // RETURN): its dispatch and its end then look at nothing else.
    bool countersOnly = true;
    std::vector<int32_t> counters;  // in stack order, deepest first
    std::vector<std::string> strings;
    std::vector<void*> opaques;  // one reference to each, deepest first
    std::vector<VHvm_itemRefEntry> references;  // deepest first
    std::vector<OwnedShelf> owned;  // the copies the references name
    VHvm_activationPosition activation{};
    CatchFrame* older = nullptr;  // next older frame of the same catch and bank
    CatchFrame* newer = nullptr;
    ~CatchFrame() { dropReferences(); }
    void dropReferences() {
        for (VHvm_itemRefEntry& e : references) VHvm_DropReferenceKey(e);
        references.clear();
    }
};

struct DispatchRecord {
    VHvm_activationPosition activation;
    const VHvm_catchSet* set;
    CatchFrame* frame;
    size_t member;
    size_t left;
};

// Spare frames kept at most; a frame beyond them is freed.
constexpr size_t kSpareFrames = 64;

struct State {
    // Newest frame of each catch, per call-stack bank.
    std::vector<CatchFrame*> newest[2];
    std::vector<DispatchRecord> dispatches[2];
    // The copies of local shelves that catch frames hold, by address.
    std::map<const VHvm_shelf*, std::weak_ptr<VHvm_shelf>> copies;
    // Frames whose throws are done, kept with their storage for the next
    // throw: every RETURN of a value from a function throws one.
    CatchFrame* spare[kSpareFrames] = {};
    size_t spareCount = 0;
};

State stateRecord;

State& state() { return stateRecord; }

uint32_t bank() { return VHvm_CurrentCallStackBank(); }

[[gnu::noinline, gnu::cold]] void growNewest(std::vector<CatchFrame*>& list, uint32_t identifier) {
    list.resize(identifier + 1, nullptr);
}

[[gnu::always_inline]] inline CatchFrame*& newestOf(uint32_t identifier, uint32_t inBank) {
    std::vector<CatchFrame*>& list = state().newest[inBank];
    if (identifier >= list.size()) [[unlikely]]
        growNewest(list, identifier);
    return list[identifier];
}

const VHvm_catchSet* setOf(const VHvm_activation& activation) {
    if (activation.owner == VHvm_EmptyCatchSet() || activation.owner == nullptr) return nullptr;
    return static_cast<const VHvm_catchSet*>(activation.owner);
}

bool samePosition(VHvm_activationPosition a, VHvm_activationPosition b) {
    return a.index == b.index && a.bank == b.bank;
}

// The innermost armed catch of an identifier, from the current activation
// outward through the previous links across stacks and banks.
inline bool findArmedCatch(uint32_t identifier, VHvm_activationPosition* found) {
    VHvm_activationPosition at = VHvm_CurrentActivationPosition();
    while (at.bank != VHvm_noActivationBank) {
        const VHvm_activation& activation = VHvm_ActivationAt(at);
        if (const VHvm_catchSet* set = setOf(activation)) {
            for (const VHimg_catchClause& clause : set->clauses) {
                if (clause.catchNumber == identifier) {
                    *found = at;
                    return true;
                }
            }
        }
        at = VHvm_activationPosition{activation.previousIndex, activation.previousBank};
    }
    return false;
}

// A frame when no spare one is left (the first throws of a run).
[[gnu::noinline]] CatchFrame* firstFrame() { return new CatchFrame; }

inline CatchFrame* newFrame(uint32_t identifier, VHvm_activationPosition activation) {
    State& s = state();
    CatchFrame* frame;
    if (s.spareCount != 0) [[likely]] {
        frame = s.spare[--s.spareCount];
    } else {
        frame = firstFrame();
    }
    frame->newer = nullptr;
    frame->identifier = identifier;
    frame->activation = activation;
    CatchFrame*& head = newestOf(identifier, activation.bank);
    frame->older = head;
    if (head != nullptr) head->newer = frame;
    head = frame;
    return frame;
}

// Gives a frame that holds more than counters back: its opaque values are
// released, and it is freed or kept as a spare.
[[gnu::noinline]] void endFullFrame(CatchFrame* frame) {
    for (void* value : frame->opaques) VHxf_ReleaseOpaqueItemValueAtEnd(value);
    State& s = state();
    if (s.spareCount == kSpareFrames) {
        delete frame;
        return;
    }
    // As the destructor would: the references' keys first, then the copies
    // they name.
    if (!frame->references.empty()) frame->dropReferences();
    if (!frame->owned.empty()) frame->owned.clear();
    frame->opaques.clear();
    if (!frame->strings.empty()) frame->strings.clear();
    frame->counters.clear();
    frame->countersOnly = true;
    s.spare[s.spareCount++] = frame;
}

inline void unlinkFrame(CatchFrame* frame) {
    CatchFrame*& head = newestOf(frame->identifier, frame->activation.bank);
    if (frame->newer != nullptr)
        frame->newer->older = frame->older;
    else
        head = frame->older;
    if (frame->older != nullptr) frame->older->newer = frame->newer;
    State& s = state();
    if (!frame->countersOnly || s.spareCount == kSpareFrames) [[unlikely]] {
        endFullFrame(frame);
        return;
    }
    frame->counters.clear();
    s.spare[s.spareCount++] = frame;
}

// The shelf a moved reference may name after the throw: a local shelf of a
// variable frame is copied (items and keys); a copy that an earlier frame
// holds is shared; a global shelf is named as it is.
OwnedShelf shelfForFrame(VHvm_shelf* shelf) {
    if (shelf == nullptr) return nullptr;
    auto known = state().copies.find(shelf);
    if (known != state().copies.end()) return known->second.lock();
    if (!VHvm_IsFrameVariable(shelf)) return nullptr;
    OwnedShelf copy(new VHvm_shelf{}, [](VHvm_shelf* s) {
        state().copies.erase(s);
        VHvm_ClearShelf(s, 1, 1);
        delete s;
    });
    copy->name = shelf->name;
    copy->nameLength = shelf->nameLength;
    copy->maximumSize = shelf->maximumSize;
    copy->initialSize = shelf->initialSize;
    copy->opaqueType = shelf->opaqueType;
    copy->kind = shelf->kind;
    copy->flags = shelf->flags;
    VHvm_CopyShelfItems(shelf, copy.get());
    state().copies[copy.get()] = copy;
    return copy;
}

// Moves the top values of the stacks into the frame, in stack order.
// The caller has checked that the stacks hold them.
void takeValues(CatchFrame* frame, uint32_t counters, uint32_t strings, uint32_t opaques) {
    for (uint32_t k = counters; k-- > 0;)
        frame->counters.push_back(VHvm_counters->entries[VHvm_counters->top - k]);
    VHvm_PopCounters(counters);
    if (strings != 0) {
        for (uint32_t k = strings; k-- > 0;) {
            const VHvm_stringEntry& entry = VHvm_StringBelowTop(k);
            std::string text(VHvm_StringLength(entry), '\0');
            VHvm_CopyStringEntry(entry, text.data(), text.size());
            frame->strings.push_back(std::move(text));
        }
        VHvm_PopStrings(strings);
    }
    if (opaques != 0) {
        frame->opaques.resize(opaques);
        for (uint32_t k = opaques; k-- > 0;) frame->opaques[k] = VHxf_TakeTopOpaqueValue();
    }
}

void catchNameDetail(uint32_t identifier, char* buffer, size_t size) {
    const VHvm_loadedProgram& program = VHvm_Program();
    const char* name = "";
    uint32_t length = 0;
    if (identifier >= 1 && identifier <= program.catchNames.size()) {
        name = program.catchNames[identifier - 1].text;
        length = program.catchNames[identifier - 1].length;
    }
    const char* more = "";
    if (length > 128) {
        length = 128;
        more = "...";
    }
    std::snprintf(buffer, size, "For catch '%.*s%s'", static_cast<int>(length), name, more);
}

// The error of a throw to a catch that no activation arms.
[[noreturn, gnu::noinline]] void notCatchable(uint32_t identifier, bool isReturn) {
    VHVM_REQUIRE(kModule, !isReturn);
    char detail[256];
    catchNameDetail(identifier, detail, sizeof detail);
    VHvm_RaiseRunError(VHerr_nonCatchableThrow, detail, "");
}

// The checks of a throw before anything changes: the catch is armed (the
// position of the activation that armed it is found), and a RETURN does not
// return a second time from a function whose return is on its way.
inline VHvm_activationPosition armedCatchOfThrow(uint32_t identifier, bool isReturn) {
    VHvm_activationPosition at{};
    if (!findArmedCatch(identifier, &at)) [[unlikely]]
        notCatchable(identifier, isReturn);
    if (isReturn) {
        for (CatchFrame* f = newestOf(identifier, at.bank); f != nullptr; f = f->older) {
            if (f->activation.index == at.index) VHvm_RaiseRunError(VHerr_returnedTwice, "", "");
        }
    }
    return at;
}

// The start of a throw once its values are checked: counted in flight at
// the current scope mark and pending at the activation that armed the
// catch, a new frame for the values, the scope records complete.
inline CatchFrame* startThrow(uint32_t identifier, VHvm_activationPosition at) {
    ++VHvm_CurrentScopeMark().count;
    ++VHvm_ActivationAt(at).throwsPending;
    CatchFrame* frame = newFrame(identifier, at);
    VHvm_MaterialiseScopesOfBothDomains();
    return frame;
}

// The end of a throw: on at the current resume position.
inline int32_t continueAtResume() {
    VHvm_ip = VHio_TopScope().resume;
    VHVM_REQUIRE(kModule, VHvm_ip != nullptr);
    return 1;
}

// A throw of counters alone (a counter or switch function's RETURN most
// often): no shelf copies, no texts; the counters move into the frame.
inline int32_t throwCounters(bool isReturn) {
    uint32_t identifier = VHvm_ip[1].word, counters = VHvm_ip[2].word;
    VHVM_REQUIRE(kModule, VHvm_counters->top >= counters);
    VHvm_activationPosition at = armedCatchOfThrow(identifier, isReturn);
    CatchFrame* frame = startThrow(identifier, at);
    const int32_t* top = VHvm_counters->entries + VHvm_counters->top;
    for (const int32_t* value = top - counters + 1; value <= top; ++value)
        frame->counters.push_back(*value);
    VHvm_PopCounters(counters);
    return continueAtResume();
}

// A throw of texts, opaque values or item references besides counters.
[[gnu::noinline]] int32_t throwValues(bool isReturn) {
    uint32_t identifier = VHvm_ip[1].word;
    uint32_t counters = VHvm_ip[2].word, strings = VHvm_ip[3].word;
    uint32_t opaques = VHvm_ip[4].word, references = VHvm_ip[5].word;
    VHVM_REQUIRE(kModule, references == 0 || VHvm_ItemReferenceCount() >= references);
    VHVM_REQUIRE(kModule, VHvm_counters->top >= counters && VHvm_strings->top >= strings &&
                              (opaques == 0 || VHxf_OpaqueValueCount() >= opaques));
    VHvm_activationPosition at = armedCatchOfThrow(identifier, isReturn);
    // Local shelves are copied before anything changes: a copy may fail
    // (an open stream) and raise its error here.
    std::vector<OwnedShelf> owned;
    if (references != 0) owned.resize(references);
    for (uint32_t k = references; k-- > 0;) {
        const VHvm_itemRefEntry* e = VHvm_ItemReferenceAt(k);
        if (e->kind >= VHvm_shelfCounter && e->kind <= VHvm_shelfOpaque)
            owned[k] = shelfForFrame(e->shelf);
    }
    CatchFrame* frame = startThrow(identifier, at);
    frame->countersOnly = false;
    takeValues(frame, counters, strings, opaques);
    for (uint32_t k = references; k-- > 0;) {
        VHvm_itemRefEntry copy = *VHvm_ItemReferenceAt(k);
        copy.flags &= ~(VHvm_refIterating | VHvm_refRepeatUse);
        if (owned[k]) {
            copy.shelf = owned[k].get();
            frame->owned.push_back(std::move(owned[k]));
        }
        VHvm_HoldReferenceKey(copy);
        frame->references.push_back(copy);
    }
    if (references != 0) VHvm_PopItemReferences(references);
    return continueAtResume();
}

bool throwAtOnce(uint32_t identifier, uint32_t counters);

// 434 (THROW) and 435 (RETURN with a value): catch identifier, counters,
// strings, opaque values, item references. A throw done at once most often
// goes on to a function's return, which runs here as the dispatch loop
// would run it next.
[[gnu::noinline]] int32_t throwTo(bool isReturn) {
    if ((VHvm_ip[3].word | VHvm_ip[4].word | VHvm_ip[5].word) == 0) [[likely]] {
        if (throwAtOnce(VHvm_ip[1].word, VHvm_ip[2].word)) {
            if (VHvm_ip->handler == VHvm_FunctionReturn) [[likely]]
                return VHvm_FunctionReturn();
            return 1;
        }
        return throwCounters(isReturn);
    }
    return throwValues(isReturn);
}

int32_t opThrow() { return throwTo(false); }

inline bool returnOneAtOnce(uint32_t identifier);

int32_t opReturnValue() {
    if (VHvm_ip[2].word == 1 && (VHvm_ip[3].word | VHvm_ip[4].word | VHvm_ip[5].word) == 0 &&
        returnOneAtOnce(VHvm_ip[1].word)) [[likely]] {
        if (VHvm_ip->handler == VHvm_FunctionReturn) [[likely]]
            return VHvm_FunctionReturn();
        return 1;
    }
    return throwTo(true);
}

// BranchIfCatchable: CATCHABLE test.
int32_t opCatchable() {
    VHvm_ip = VHvm_IsCatchArmed(VHvm_ip[1].word) ? VHvm_ip[2].target : VHvm_ip[3].target;
    return 1;
}

// BranchIfThrown: THROWN test.
int32_t opThrown() {
    VHvm_ip = VHvm_IsCatchArmedAtLevel(VHvm_ip[1].word) ? VHvm_ip[2].target : VHvm_ip[3].target;
    return 1;
}

void disarm() { VHvm_ActivationAt(VHvm_CurrentActivationPosition()).owner = VHvm_EmptyCatchSet(); }

// Disarm: disarm the current activation.
void opDisarm() { disarm(); }

// The dispatch records of the current bank.
std::vector<DispatchRecord>& dispatches() { return state().dispatches[bank()]; }

int32_t opDispatch();
int32_t opEndProtected();
int32_t opEndDispatch();
void opEndClause();
// The handlers of every opcode, as registered.
const VHvm_opcodeHandler* handlerTable = nullptr;

// The code that ends a clause at once: a clause that is nothing but a jump
// to EndClause, DispatchThrow and EndDispatch (a function's RETURN catch);
// null for any other clause.
VHvm_slot* emptyClauseEnd(VHvm_slot* clause) {
    if (clause->handler == handlerTable[VHop_Jump]) clause = clause[1].target;
    if (clause[0].handler != VHvm_Stepping<VHop_EndClause, opEndClause> ||
        clause[1].handler != opDispatch || clause[2].handler != opEndDispatch)
        return nullptr;
    return clause;
}

// A function's RETURN at the end of the function's protected part: the one
// throw pending there, of counters alone, to the first catch of the set,
// whose clause is empty, and DispatchThrow at the throw target. The
// instructions the dispatch would run (DispatchThrow, the clause, EndClause,
// DispatchThrow, EndDispatch) are done here at once, with the same effects:
// the counters back on their stack, the frame ended, the activation
// disarmed; the code goes on where EndDispatch would. 0 when the dispatch
// is another.
// The end of such a dispatch once the values are back on their stacks: the
// throw no longer in flight at the current scope mark nor pending at the
// activation, the resume position at the clause's end, and on where
// EndDispatch would go.
[[gnu::always_inline]] inline void endDispatchAtOnce(VHvm_activation& activation,
                                                     VHvm_scopeMark& mark, VHvm_slot* end) {
    VHVM_REQUIRE(kModule, mark.count != 0);
    --mark.count;
    activation.throwsPending = 0;
    VHio_TopScope().resume = end;
    VHvm_slot* endDispatch =
        end + VHvm_lengthOf<VHop_EndClause> + VHvm_lengthOf<VHop_DispatchThrow>;
    if (mark.count == 0 && VHvm_EndingFlag() == 0)
        VHvm_ip = endDispatch[1].target;
    else
        VHvm_ip = endDispatch + VHvm_lengthOf<VHop_EndDispatch>;
}

int32_t dispatchReturnAtOnce(VHvm_activationPosition at, VHvm_activation& activation,
                             const VHvm_catchSet* set) {
    if (activation.throwsPending != 1 || VHvm_ip[2].target->handler != opDispatch) return 0;
    CatchFrame* frame = newestOf(set->clauses[0].catchNumber, bank());
    if (frame == nullptr || !frame->countersOnly || !samePosition(frame->activation, at)) return 0;
    VHvm_slot* end = emptyClauseEnd(set->code[0]);
    if (end == nullptr) return 0;
    activation.owner = VHvm_EmptyCatchSet();
    for (int32_t value : frame->counters) VHvm_PushCounter(value);
    unlinkFrame(frame);
    endDispatchAtOnce(activation, VHvm_CurrentScopeMark(), end);
    return 1;
}

// The most counters a throw that throwAtOnce takes carries (a counter
// function's RETURN carries one).
constexpr uint32_t kCountersAtOnce = 4;

// What throwAtOnce finds of the code at a resume position for a catch set:
// where its ReleaseCounters instructions end (the EndProtected) and the end
// of the set's first clause. The code and the sets stay as they are for the
// run, so a shape once found holds for every later throw of the same pair;
// the shapes are kept by the resume position, one in each place.
struct AtOnceShape {
    const VHvm_slot* releases = nullptr;
    const VHvm_catchSet* set = nullptr;
    VHvm_slot* endProtected = nullptr;
    VHvm_slot* end = nullptr;
    // The least operand of the ReleaseCounters (none: above every depth),
    // and the greatest scope depth to which the greatest operand adds
    // without passing the greatest counter.
    uint64_t least = 0;
    uint32_t depthLimit = 0;
};
constexpr size_t kShapeCount = 64;
AtOnceShape shapes[kShapeCount];

void forgetShapes() {
    for (AtOnceShape& shape : shapes) shape = AtOnceShape{};
}

inline AtOnceShape& shapeAt(const VHvm_slot* releases) {
    return shapes[(reinterpret_cast<uintptr_t>(releases) / sizeof(VHvm_slot)) % kShapeCount];
}

// The shape of the code at the releases for the set, kept in its place:
// false where the code is another.
[[gnu::noinline]] bool learnShape(VHvm_slot* releases, const VHvm_catchSet* set,
                                  AtOnceShape& shape) {
    VHvm_slot* endProtected = releases;
    uint32_t least = UINT32_MAX, greatest = 0;
    while (endProtected->handler == handlerTable[VHop_ReleaseCounters]) {
        least = std::min(least, endProtected[1].word);
        greatest = std::max(greatest, endProtected[1].word);
        endProtected += VHvm_lengthOf<VHop_ReleaseCounters>;
    }
    if (endProtected->handler != opEndProtected || endProtected[2].target->handler != opDispatch)
        return false;
    VHvm_slot* end = emptyClauseEnd(set->code[0]);
    if (end == nullptr) return false;
    shape = AtOnceShape{releases,
                        set,
                        endProtected,
                        end,
                        endProtected == releases ? uint64_t{1} << 33 : uint64_t{least},
                        UINT32_MAX - greatest};
    return true;
}

// What throwAtOnce has found when a throw may be done at once.
struct AtOnceHead {
    VHvm_activation* activation;
    VHvm_slot* releases;
    const AtOnceShape* shape;
};

// The checks of throwAtOnce, which change nothing: the throw is of counters
// alone to the first catch of the set that the current activation arms,
// none of that catch's pending there, and the code at the resume position
// is that activation's end: ReleaseCounters instructions, then the
// EndProtected whose dispatch dispatchReturnAtOnce would do.
[[gnu::always_inline]] inline bool atOnceHead(uint32_t identifier, uint32_t counters,
                                              AtOnceHead* head) {
    if (counters > kCountersAtOnce || VHvm_counters->top < counters) return false;
    const VHvm_activationPosition at = VHvm_CurrentActivationPosition();
    if (at.bank != bank()) return false;
    VHvm_activation& activation = VHvm_ActivationAt(at);
    const VHvm_catchSet* set = setOf(activation);
    if (set == nullptr || set->clauses.empty() || set->clauses[0].catchNumber != identifier ||
        activation.throwsPending != 0 || newestOf(identifier, at.bank) != nullptr)
        return false;
    VHvm_slot* const releases = VHio_TopScope().resume;
    if (releases == nullptr) return false;
    AtOnceShape& shape = shapeAt(releases);
    if ((shape.releases != releases || shape.set != set) && !learnShape(releases, set, shape))
        return false;
    *head = AtOnceHead{&activation, releases, &shape};
    return true;
}

// The rest of a throw done at once, the throw counted in flight at the
// current scope mark and the counter depth of the top scope record found:
// the values held aside, the releases each as its instruction runs it, the
// values back and the dispatch.
[[gnu::noinline]] void throwAtOnceStepwise(uint32_t counters, const AtOnceHead& head,
                                           VHvm_scopeMark& mark, uint32_t scopeDepth) {
    int32_t values[kCountersAtOnce];
    const int32_t* top = VHvm_counters->entries + VHvm_counters->top;
    for (uint32_t k = 0; k < counters; ++k) values[k] = top[k + 1 - counters];
    VHvm_PopCounters(counters);
    for (VHvm_ip = head.releases; VHvm_ip != head.shape->endProtected;
         VHvm_ip += VHvm_lengthOf<VHop_ReleaseCounters>) {
        VHio_TopScope().resume = VHvm_ip;
        const uint32_t keep = scopeDepth + VHvm_ip[1].word;
        const uint32_t depth = VHvm_depths->counts[VHvm_depthCounters];
        if (depth > keep) VHvm_PopCounters(depth - keep);
    }
    head.activation->owner = VHvm_EmptyCatchSet();
    for (uint32_t k = 0; k < counters; ++k) VHvm_PushCounter(values[k]);
    endDispatchAtOnce(*head.activation, mark, head.shape->end);
}

// VHvm_MaterialiseForCounterRelease, its commonest cases inline: every scope
// record complete but the installed top one, which has no deltas.
[[gnu::always_inline]] inline uint32_t counterDepthForRelease() {
    VHio_scopeStack* const installed = VHio_scopes;
    for (VHio_scopeStack* s : VHvm_scopeStacksOfBanks)
        if (s != installed && !s->entries[s->top].complete) [[unlikely]]
            return VHvm_MaterialiseForCounterRelease();
    const VHio_scopeRecord* const top = &installed->entries[installed->top];
    if (top->complete) return top->depths[VHvm_depthCounters];
    if (top[-1].complete && top->deltas[0].word == 0) [[likely]]
        return top[-1].depths[VHvm_depthCounters];
    return VHvm_MaterialiseForCounterRelease();
}

// The releases one after the other leave the counter stack at the scope's
// depth and the least of their operands, where it is deeper: the values
// move down over what they cut. False, with nothing changed, where one of
// the pops would fail or a depth would pass the greatest counter.
[[gnu::always_inline]] inline bool releaseAtOnce(uint32_t counters, const AtOnceShape& shape,
                                                 uint32_t scopeDepth) {
    if (scopeDepth > shape.depthLimit) return false;
    VHvm_counterStack* const stack = VHvm_counters;
    uint32_t& depth = VHvm_depths->counts[VHvm_depthCounters];
    const uint64_t keep = scopeDepth + shape.least;
    const uint32_t below = depth - counters;
    const uint32_t cut = below > keep ? static_cast<uint32_t>(below - keep) : 0;
    if (stack->top - counters < cut) return false;
    if (cut != 0) {
        int32_t* const from = stack->entries + (stack->top - counters + 1);
        int32_t* const to = from - cut;
        for (uint32_t k = 0; k < counters; ++k) to[k] = from[k];
        stack->top -= cut;
        depth -= cut;
    }
    return true;
}

// A throw of counters alone that atOnceHead allows (a function's RETURN
// most often): the throw, the releases and the dispatch run here with the
// same effects, the values held aside instead of in a catch frame, which
// nothing between them looks at. False, with nothing changed, for any other
// throw.
bool throwAtOnce(uint32_t identifier, uint32_t counters) {
    AtOnceHead head;
    if (!atOnceHead(identifier, counters, &head)) return false;
    // Nothing below pushes or pops a scope mark.
    VHvm_scopeMark& mark = VHvm_CurrentScopeMark();
    ++mark.count;
    // The releases read the counter depth of the top scope record alone.
    const uint32_t scopeDepth = counterDepthForRelease();
    if (releaseAtOnce(counters, *head.shape, scopeDepth)) [[likely]] {
        head.activation->owner = VHvm_EmptyCatchSet();
        endDispatchAtOnce(*head.activation, mark, head.shape->end);
    } else {
        throwAtOnceStepwise(counters, head, mark, scopeDepth);
    }
    return true;
}

// throwAtOnce of one counter, the RETURN of a counter or switch function,
// where the catch's shape is known and no scope record needs to be made
// complete: every check first, then the effects, with no call. False, with
// nothing changed, otherwise. The count of the scope mark, raised and
// lowered again, stays as it is.
[[gnu::always_inline]] inline bool returnOneAtOnce(uint32_t identifier) {
    VHvm_counterStack* const stack = VHvm_counters;
    if (stack->top < 1) return false;
    const VHvm_activationPosition at = VHvm_CurrentActivationPosition();
    if (at.bank != bank()) return false;
    VHvm_activation& activation = VHvm_ActivationAt(at);
    const VHvm_catchSet* set = setOf(activation);
    if (set == nullptr || set->clauses.empty() || set->clauses[0].catchNumber != identifier ||
        activation.throwsPending != 0)
        return false;
    // A catch with no list entry yet has no frame.
    const std::vector<CatchFrame*>& newest = state().newest[at.bank];
    if (identifier < newest.size() && newest[identifier] != nullptr) return false;
    VHio_scopeStack* const scopes = VHio_scopes;
    VHio_scopeRecord* const scope = &scopes->entries[scopes->top];
    VHvm_slot* const releases = scope->resume;
    if (releases == nullptr) return false;
    const AtOnceShape& shape = shapeAt(releases);
    if (shape.releases != releases || shape.set != set) return false;
    for (VHio_scopeStack* other : VHvm_scopeStacksOfBanks)
        if (other != scopes && !other->entries[other->top].complete) return false;
    uint32_t scopeDepth;
    if (scope->complete)
        scopeDepth = scope->depths[VHvm_depthCounters];
    else if (scope[-1].complete && scope->deltas[0].word == 0)
        scopeDepth = scope[-1].depths[VHvm_depthCounters];
    else
        return false;
    VHvm_scopeMark& mark = VHvm_CurrentScopeMark();
    if (mark.count == UINT32_MAX || scopeDepth > shape.depthLimit) return false;
    uint32_t& depth = VHvm_depths->counts[VHvm_depthCounters];
    const uint64_t keep = scopeDepth + shape.least;
    const uint32_t below = depth - 1;
    const uint32_t cut = below > keep ? static_cast<uint32_t>(below - keep) : 0;
    if (stack->top - 1 < cut) return false;
    if (cut != 0) {
        stack->entries[stack->top - cut] = stack->entries[stack->top];
        stack->top -= cut;
        depth -= cut;
    }
    activation.owner = VHvm_EmptyCatchSet();
    activation.throwsPending = 0;
    scope->resume = shape.end;
    VHvm_slot* const endDispatch =
        shape.end + VHvm_lengthOf<VHop_EndClause> + VHvm_lengthOf<VHop_DispatchThrow>;
    if (mark.count == 0 && VHvm_EndingFlag() == 0)
        VHvm_ip = endDispatch[1].target;
    else
        VHvm_ip = endDispatch + VHvm_lengthOf<VHop_EndDispatch>;
    return true;
}

[[gnu::noinline]] int32_t startDispatch(VHvm_activationPosition at, VHvm_activation& activation) {
    const VHvm_catchSet* set = setOf(activation);
    VHVM_REQUIRE(kModule, set != nullptr && !set->clauses.empty());
    if (dispatchReturnAtOnce(at, activation, set)) return 1;
    DispatchRecord record{at, set, newestOf(set->clauses[0].catchNumber, bank()), 0,
                          set->clauses.size()};
    dispatches().push_back(record);
    activation.owner = VHvm_EmptyCatchSet();
    VHvm_ip = VHvm_ip[2].target;
    return 1;
}

// EndProtected: end of a protected part: no-throw target, throw target.
int32_t opEndProtected() {
    VHvm_activationPosition at = VHvm_CurrentActivationPosition();
    VHvm_activation& activation = VHvm_ActivationAt(at);
    if (activation.throwsPending != 0) return startDispatch(at, activation);
    activation.owner = VHvm_EmptyCatchSet();
    VHvm_ip = VHvm_ip[1].target;
    return 1;
}

// The texts, opaque values and item references of a frame, pushed as they
// were thrown.
[[gnu::noinline]] void pushOtherValues(const CatchFrame* frame) {
    for (const std::string& text : frame->strings)
        VHvm_PushTextCopy(text.data(), static_cast<uint32_t>(text.size()));
    for (void* value : frame->opaques) VHxf_PushOpaqueItemValue(VHxf_CopyOpaqueItemValue(value));
    for (const VHvm_itemRefEntry& e : frame->references) VHvm_PushItemReference(e);
}

// The next frame pending at the dispatched activation goes to its clause:
// its values back on the stacks, counted no longer in flight.
[[gnu::noinline]] int32_t dispatchFrame(DispatchRecord& d, VHvm_activation& activation) {
    while (d.frame == nullptr || !samePosition(d.frame->activation, d.activation)) {
        VHVM_REQUIRE(kModule, d.left > 1);
        ++d.member;
        --d.left;
        d.frame = newestOf(d.set->clauses[d.member].catchNumber, bank());
    }
    for (int32_t value : d.frame->counters) VHvm_PushCounter(value);
    if (!d.frame->countersOnly) pushOtherValues(d.frame);
    VHvm_scopeMark& mark = VHvm_CurrentScopeMark();
    VHVM_REQUIRE(kModule, mark.count != 0);
    --mark.count;
    --activation.throwsPending;
    VHvm_ip = d.set->code[d.member];
    return 1;
}

// DispatchThrow: dispatch the next throw pending at the dispatched activation.
int32_t opDispatch() {
    std::vector<DispatchRecord>& stack = dispatches();
    VHVM_REQUIRE(kModule, !stack.empty());
    DispatchRecord& d = stack.back();
    VHvm_activation& activation = VHvm_ActivationAt(d.activation);
    if (activation.throwsPending != 0) return dispatchFrame(d, activation);
    VHvm_ip += VHvm_lengthOf<VHop_DispatchThrow>;
    return 1;
}

// EndClause: end of a clause: the dispatched frame is done.
void opEndClause() {
    VHio_TopScope().resume = VHvm_ip;
    std::vector<DispatchRecord>& stack = dispatches();
    VHVM_REQUIRE(kModule, !stack.empty());
    DispatchRecord& d = stack.back();
    VHVM_REQUIRE(kModule, d.frame != nullptr);
    CatchFrame* older = d.frame->older;
    unlinkFrame(d.frame);
    d.frame = older;
}

// EndDispatch: the dispatch is over: done target when nothing else is in flight.
int32_t opEndDispatch() {
    std::vector<DispatchRecord>& stack = dispatches();
    VHVM_REQUIRE(kModule, !stack.empty());
    stack.pop_back();
    if (VHvm_CurrentScopeMark().count == 0 && VHvm_EndingFlag() == 0) {
        VHvm_ip = VHvm_ip[1].target;
        return 1;
    }
    VHvm_ip += VHvm_lengthOf<VHop_EndDispatch>;
    return 1;
}

}  // namespace

void VHvm_InitCatchFrames() { VHvm_TermCatchFrames(); }

void VHvm_TermCatchFrames() {
    State& s = state();
    for (auto& list : s.newest) {
        for (CatchFrame* head : list) {
            while (head != nullptr) {
                CatchFrame* older = head->older;
                delete head;
                head = older;
            }
        }
        list.clear();
    }
    for (auto& d : s.dispatches) d.clear();
    for (size_t k = 0; k < s.spareCount; ++k) delete s.spare[k];
    s.spareCount = 0;
    forgetShapes();
}

int32_t VHvm_IsCatchArmed(uint32_t identifier) {
    VHvm_activationPosition at{};
    return findArmedCatch(identifier, &at) ? 1 : 0;
}

int32_t VHvm_IsCatchArmedAtLevel(uint32_t identifier) {
    VHvm_activationPosition at{};
    if (!findArmedCatch(identifier, &at)) return 0;
    for (CatchFrame* f = newestOf(identifier, at.bank); f != nullptr; f = f->older)
        if (f->activation.index == at.index) return 1;
    return 0;
}

int32_t VHvm_ThrowToBuiltinCatch(uint32_t kind, int32_t code, const char* identity,
                                 uint32_t identityLength, const char* message,
                                 uint32_t messageLength, const char* location,
                                 uint32_t locationLength) {
    VHVM_REQUIRE(kModule, kind == 1 || kind == 2);
    if (VHvm_Program().catchNames.empty()) return 0;
    VHvm_activationPosition at{};
    if (!findArmedCatch(kind, &at)) return 0;
    ++VHvm_CurrentScopeMark().count;
    ++VHvm_ActivationAt(at).throwsPending;
    CatchFrame* frame = newFrame(kind, at);
    frame->countersOnly = false;
    if (kind == 1)
        frame->counters.push_back(code);
    else
        frame->strings.emplace_back(identity, identityLength);
    frame->strings.emplace_back(message, messageLength);
    frame->strings.emplace_back(location, locationLength);
    return 1;
}

int32_t VHvm_ThrowToProgramErrorCatch(int32_t code, const char* message, const char* detail1,
                                      const char* detail2) {
    if (!VHvm_IsCatchArmed(1)) return 0;
    std::string text = message != nullptr ? message : "";
    if (detail1 != nullptr && *detail1 != '\0') text.append("\n").append(detail1);
    if (detail2 != nullptr && *detail2 != '\0') text.append("\n").append(detail2);
    const char* fileName = "";
    int32_t line = 0;
    VHvm_SourcePositionOfCode(VHvm_ip, &fileName, &line);
    char location[1200];
    std::snprintf(location, sizeof location, "line %ld, file %s", static_cast<long>(line),
                  fileName);
    std::string where = location;
    return VHvm_ThrowToBuiltinCatch(1, code, "", 0, text.data(), static_cast<uint32_t>(text.size()),
                                    where.data(), static_cast<uint32_t>(where.size()));
}

void VHvm_RegisterCatchHandlers(VHvm_opcodeHandler* table) {
    handlerTable = table;
    table[VHop_Throw] = opThrow;
    table[VHop_ReturnValue] = opReturnValue;
    table[VHop_BranchIfCatchable] = opCatchable;
    table[VHop_BranchIfThrown] = opThrown;
    VHvm_SetStepping<VHop_Disarm, opDisarm>(table);
    table[VHop_EndProtected] = opEndProtected;
    table[VHop_DispatchThrow] = opDispatch;
    VHvm_SetStepping<VHop_EndClause, opEndClause>(table);
    table[VHop_EndDispatch] = opEndDispatch;
}
