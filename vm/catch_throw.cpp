// Catch and throw at run time (see catch_throw.h).
//
// A throw never unwinds the native stack: it moves the thrown values into a
// catch frame, raises the count of the current scope mark and the throws
// pending at the activation that armed the catch, and continues at the
// current resume position. The compiled unwinding code then reaches the
// block that armed the catch, which dispatches the frame to its clause.
#include "vm/catch_throw.h"

#include "external_functions.h"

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

struct State {
    // Newest frame of each catch, per call-stack bank.
    std::vector<CatchFrame*> newest[2];
    std::vector<DispatchRecord> dispatches[2];
    // The copies of local shelves that catch frames hold, by address.
    std::map<const VHvm_shelf*, std::weak_ptr<VHvm_shelf>> copies;
    // Frames whose throws are done, kept with their storage for the next
    // throw: every RETURN of a value from a function throws one.
    std::vector<CatchFrame*> spare;
};

// Spare frames kept at most; a frame beyond them is freed.
constexpr size_t kSpareFrames = 64;

State stateRecord;

State& state() { return stateRecord; }

uint32_t bank() { return VHvm_CurrentCallStackBank(); }

[[gnu::noinline, gnu::cold]] void growNewest(std::vector<CatchFrame*>& list, uint32_t identifier) {
    list.resize(identifier + 1, nullptr);
}

inline CatchFrame*& newestOf(uint32_t identifier, uint32_t inBank) {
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
bool findArmedCatch(uint32_t identifier, VHvm_activationPosition* found) {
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

CatchFrame* newFrame(uint32_t identifier, VHvm_activationPosition activation) {
    std::vector<CatchFrame*>& spare = state().spare;
    CatchFrame* frame;
    if (!spare.empty()) {
        frame = spare.back();
        spare.pop_back();
    } else {
        frame = new CatchFrame;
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

void unlinkFrame(CatchFrame* frame) {
    CatchFrame*& head = newestOf(frame->identifier, frame->activation.bank);
    if (frame->newer != nullptr)
        frame->newer->older = frame->older;
    else
        head = frame->older;
    if (frame->older != nullptr) frame->older->newer = frame->newer;
    for (void* value : frame->opaques) VHxf_ReleaseOpaqueItemValueAtEnd(value);
    std::vector<CatchFrame*>& spare = state().spare;
    if (spare.size() == kSpareFrames) {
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
    spare.push_back(frame);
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

// 434 (THROW) and 435 (RETURN with a value): catch identifier, counters,
// strings, opaque values, item references.
int32_t throwTo(bool isReturn) {
    uint32_t identifier = VHvm_ip[1].word;
    uint32_t counters = VHvm_ip[2].word, strings = VHvm_ip[3].word;
    uint32_t opaques = VHvm_ip[4].word, references = VHvm_ip[5].word;
    VHVM_REQUIRE(kModule, references == 0 || VHvm_ItemReferenceCount() >= references);
    VHVM_REQUIRE(kModule, VHvm_counters->top >= counters && VHvm_strings->top >= strings &&
                              (opaques == 0 || VHxf_OpaqueValueCount() >= opaques));
    VHvm_activationPosition at{};
    if (!findArmedCatch(identifier, &at)) {
        VHVM_REQUIRE(kModule, !isReturn);
        char detail[256];
        catchNameDetail(identifier, detail, sizeof detail);
        VHvm_RaiseRunError(VHerr_nonCatchableThrow, detail, "");
    }
    if (isReturn) {
        for (CatchFrame* f = newestOf(identifier, at.bank); f != nullptr; f = f->older) {
            if (f->activation.index == at.index) VHvm_RaiseRunError(VHerr_returnedTwice, "", "");
        }
    }
    if ((strings | opaques | references) == 0) [[likely]] {
        // Counters only (a function's counter RETURN): no shelf copies, no
        // texts; the counters move into the frame as one range.
        ++VHvm_CurrentScopeMark().count;
        ++VHvm_ActivationAt(at).throwsPending;
        CatchFrame* frame = newFrame(identifier, at);
        VHvm_MaterialiseScopesOfBothDomains();
        if (counters != 0) {
            const int32_t* top = VHvm_counters->entries + VHvm_counters->top;
            for (const int32_t* value = top - counters + 1; value <= top; ++value)
                frame->counters.push_back(*value);
            VHvm_PopCounters(counters);
        }
        VHvm_ip = VHio_TopScope().resume;
        VHVM_REQUIRE(kModule, VHvm_ip != nullptr);
        return 1;
    }
    // Local shelves are copied before anything changes: a copy may fail
    // (an open stream) and raise its error here.
    std::vector<OwnedShelf> owned;
    if (references != 0) owned.resize(references);
    for (uint32_t k = references; k-- > 0;) {
        const VHvm_itemRefEntry* e = VHvm_ItemReferenceAt(k);
        if (e->kind >= VHvm_shelfCounter && e->kind <= VHvm_shelfOpaque)
            owned[k] = shelfForFrame(e->shelf);
    }
    ++VHvm_CurrentScopeMark().count;
    ++VHvm_ActivationAt(at).throwsPending;
    CatchFrame* frame = newFrame(identifier, at);
    VHvm_MaterialiseScopesOfBothDomains();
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
    VHvm_ip = VHio_TopScope().resume;
    VHVM_REQUIRE(kModule, VHvm_ip != nullptr);
    return 1;
}

int32_t opThrow() { return throwTo(false); }
int32_t opReturnValue() { return throwTo(true); }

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

// EndProtected: end of a protected part: no-throw target, throw target.
int32_t opEndProtected() {
    VHvm_activationPosition at = VHvm_CurrentActivationPosition();
    VHvm_activation& activation = VHvm_ActivationAt(at);
    if (activation.throwsPending == 0) {
        activation.owner = VHvm_EmptyCatchSet();
        VHvm_ip = VHvm_ip[1].target;
        return 1;
    }
    const VHvm_catchSet* set = setOf(activation);
    VHVM_REQUIRE(kModule, set != nullptr && !set->clauses.empty());
    DispatchRecord record{at, set, newestOf(set->clauses[0].catchNumber, bank()), 0,
                          set->clauses.size()};
    state().dispatches[bank()].push_back(record);
    activation.owner = VHvm_EmptyCatchSet();
    VHvm_ip = VHvm_ip[2].target;
    return 1;
}

// DispatchThrow: dispatch the next throw pending at the dispatched activation.
int32_t opDispatch() {
    std::vector<DispatchRecord>& stack = state().dispatches[bank()];
    VHVM_REQUIRE(kModule, !stack.empty());
    DispatchRecord& d = stack.back();
    VHvm_activation& activation = VHvm_ActivationAt(d.activation);
    if (activation.throwsPending == 0) {
        VHvm_ip += VHvm_lengthOf<VHop_DispatchThrow>;
        return 1;
    }
    while (d.frame == nullptr || !samePosition(d.frame->activation, d.activation)) {
        VHVM_REQUIRE(kModule, d.left > 1);
        ++d.member;
        --d.left;
        d.frame = newestOf(d.set->clauses[d.member].catchNumber, bank());
    }
    for (int32_t value : d.frame->counters) VHvm_PushCounter(value);
    for (const std::string& text : d.frame->strings)
        VHvm_PushTextCopy(text.data(), static_cast<uint32_t>(text.size()));
    for (void* value : d.frame->opaques) VHxf_PushOpaqueItemValue(VHxf_CopyOpaqueItemValue(value));
    for (const VHvm_itemRefEntry& e : d.frame->references) VHvm_PushItemReference(e);
    VHVM_REQUIRE(kModule, VHvm_CurrentScopeMark().count != 0);
    --VHvm_CurrentScopeMark().count;
    --activation.throwsPending;
    VHvm_ip = d.set->code[d.member];
    return 1;
}

// EndClause: end of a clause: the dispatched frame is done.
void opEndClause() {
    VHio_TopScope().resume = VHvm_ip;
    std::vector<DispatchRecord>& stack = state().dispatches[bank()];
    VHVM_REQUIRE(kModule, !stack.empty());
    DispatchRecord& d = stack.back();
    VHVM_REQUIRE(kModule, d.frame != nullptr);
    CatchFrame* older = d.frame->older;
    unlinkFrame(d.frame);
    d.frame = older;
}

// EndDispatch: the dispatch is over: done target when nothing else is in flight.
int32_t opEndDispatch() {
    std::vector<DispatchRecord>& stack = state().dispatches[bank()];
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
    for (CatchFrame* frame : s.spare) delete frame;
    s.spare.clear();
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
