// The call stack's two banks of activations and scope marks, and the
// instructions that push, pop and branch on them, unwind and halt.
#include "vm/call_stack.h"

#include <vector>

#include "run_time.h"
#include "system/arena.h"
#include "system/errors.h"
#include "vm/domains.h"
#include "vm/run_errors.h"
#include "vm/stacks.h"

namespace {

constexpr uint32_t noBank = VHvm_noActivationBank;
const uint32_t* const emptySet = VHvm_emptyCatchSet;

using Bank = VHvm_callStackBank;
VHvm_callStackBank (&banks)[2] = VHvm_callStackBanks;
uint32_t& currentBank = VHvm_currentCallStackBank;

Bank& bank() { return banks[currentBank]; }

// The records are pushed for every rule body, content and function call;
// the rare growth of their storage stays out of the pushes' line, and a
// push gives the index of the new record.
template <class Record>
[[gnu::noinline, gnu::cold]] void grow(VHvm_recordStack<Record>& records) {
    size_t room = records.room < 124 ? 124 : size_t{records.room} * 2;
    if (room > 0x40000000u) VHvm_RaiseStackLimit();
    records.storage =
        static_cast<Record*>(VHmpa_Reallocate(sizeof(Record) * room, records.storage));
    records.room = static_cast<uint32_t>(room);
}

template <class Record>
void release(VHvm_recordStack<Record>& records) {
    if (records.storage != nullptr) VHmpa_Free(records.storage);
    records = VHvm_recordStack<Record>{};
}

void releaseBank(VHvm_callStackBank& b) {
    release(b.activations);
    release(b.marks);
    b = VHvm_callStackBank{};
}

template <class Record>
inline uint32_t push(VHvm_recordStack<Record>& records, const Record& r) {
    if (records.count == records.room) [[unlikely]]
        grow(records);
    records.storage[records.count] = r;
    return records.count++;
}

void pushActivationGrowing(const void* owner);

// Pushes an activation record that arms the set on the current bank and
// makes it current. Every function call pushes one: the push that must grow
// the stack starts again out of line, so that nothing here lives across it.
inline void pushActivation(const void* owner) {
    Bank& b = bank();
    if (b.activations.count == b.activations.room) [[unlikely]] {
        pushActivationGrowing(owner);
        return;
    }
    uint32_t index = b.activations.count++;
    b.activations[index] =
        VHvm_activation{owner, currentBank, 0, b.currentActivation, b.currentActivationBank};
    b.currentActivation = index;
    b.currentActivationBank = currentBank;
}

[[gnu::noinline, gnu::cold]] void pushActivationGrowing(const void* owner) {
    grow(bank().activations);
    pushActivation(owner);
}

}  // namespace

// The scope stacks of the two banks: their records stay where they are.
VHio_scopeStack* const VHvm_scopeStacksOfBanks[2] = {VHio_ScopeStackOfBank(0),
                                                     VHio_ScopeStackOfBank(1)};

const uint32_t VHvm_emptyCatchSet[3] = {0, 0, 0};
VHvm_callStackBank VHvm_callStackBanks[2];
uint32_t VHvm_currentCallStackBank = 1;
int32_t VHvm_endingFlag = 0;

void VHvm_SelectCallStackBank(int index) { currentBank = static_cast<uint32_t>(index); }

void VHvm_InitCallStack(int32_t runKind) {
    for (uint32_t b = 0; b < 2; ++b) {
        releaseBank(banks[b]);
        grow(banks[b].activations);
        grow(banks[b].marks);
        currentBank = b;
        VHvm_PushScopeMark();
        VHvm_PushActivationRecord();
    }
    VHvm_endingFlag = 0;
    currentBank = runKind == VHimg_crossTranslation ? 0 : 1;
}

void VHvm_TermCallStack() {
    for (Bank& b : banks) releaseBank(b);
}

void VHvm_PushActivationRecord() { pushActivation(emptySet); }

void VHvm_PushArmingActivationRecord(const void* set) { pushActivation(set); }

void VHvm_PopActivationRecord() {
    Bank& b = bank();
    VHVM_REQUIRE(VHvm_moduleCallStack, b.activations.count > 1);
    b.currentActivation = --b.activations.count - 1;
    b.currentActivationBank = currentBank;
}

void VHvm_PushScopeMark() {
    Bank& b = bank();
    b.currentMark = push(b.marks, VHvm_scopeMark{0, b.currentMark, b.currentMarkBank});
    b.currentMarkBank = currentBank;
}

void VHvm_PopScopeMark() {
    Bank& b = bank();
    VHVM_REQUIRE(VHvm_moduleCallStack, b.marks.count > 1);
    VHvm_scopeMark mark = b.marks.back();
    if (mark.count != 0 && mark.previousBank != noBank)
        banks[mark.previousBank].marks[mark.previousIndex].count += mark.count;
    b.currentMark = --b.marks.count - 1;
    b.currentMarkBank = currentBank;
}

void VHvm_PushContentRecords() {
    Bank& b = bank();
    b.currentActivation = push(
        b.activations,
        VHvm_activation{emptySet, currentBank, 0, b.currentActivation, b.currentActivationBank});
    b.currentMark = push(b.marks, VHvm_scopeMark{0, b.currentMark, b.currentMarkBank});
    b.currentActivationBank = currentBank;
    b.currentMarkBank = currentBank;
}

void VHvm_PopContentRecords() {
    VHvm_PopActivationRecord();
    VHvm_PopScopeMark();
}

void VHvm_CountErrorInScopeMark() { ++VHvm_CurrentScopeMark().count; }

VHvm_activationPosition VHvm_CurrentScopeMarkPosition() {
    Bank& b = bank();
    return VHvm_activationPosition{b.currentMark, b.currentMarkBank};
}

void VHvm_PushLinkedCallRecords(VHvm_activationPosition activation, VHvm_activationPosition mark) {
    Bank& b = bank();
    b.currentActivation = activation.index;
    b.currentActivationBank = activation.bank;
    b.currentMark = mark.index;
    b.currentMarkBank = mark.bank;
    VHvm_PushActivationRecord();
    VHvm_PushScopeMark();
}

void VHvm_CallStackDepths(uint32_t* activations, uint32_t* marks) {
    *activations = bank().activations.size();
    *marks = bank().marks.size();
}

void VHvm_PopCallRecordsTo(uint32_t activations, uint32_t marks) {
    VHVM_REQUIRE(VHvm_moduleCallStack, activations >= 1 && marks >= 1);
    while (bank().marks.size() > marks) VHvm_PopScopeMark();
    while (bank().activations.size() > activations) VHvm_PopActivationRecord();
}

// Only the scope stacks are touched: the input side's (bank 0) and the one
// the markup and markup-error sides share (bank 1); no registers move. Most
// often both top records are complete already.
void VHvm_MaterialiseScopesOfBothDomains() {
    for (VHio_scopeStack* s : VHvm_scopeStacksOfBanks)
        if (!s->entries[s->top].complete) [[unlikely]]
            VHio_MaterialiseScopeRecordsOf(s);
}

uint32_t VHvm_MaterialiseForCounterRelease() {
    VHio_scopeStack* const installed = VHio_scopes;
    for (VHio_scopeStack* s : VHvm_scopeStacksOfBanks)
        if (s != installed && !s->entries[s->top].complete) [[unlikely]]
            VHio_MaterialiseScopeRecordsOf(s);
    const VHio_scopeRecord& top = installed->entries[installed->top];
    if (top.complete) return top.depths[VHvm_depthCounters];
    // Entry 0 is always complete, so an incomplete top has one below it.
    const VHio_scopeRecord& below = installed->entries[installed->top - 1];
    if (below.complete) [[likely]] {
        uint32_t depth = below.depths[VHvm_depthCounters];
        const VHvm_slot* deltas = top.deltas;
        const uint32_t n = deltas[0].word;
        bool sound = true;
        for (uint32_t k = 1; k <= n; ++k) {
            const uint32_t delta = deltas[k].word;
            const uint32_t index = delta >> 27;
            if (index >= VHvm_depthCount) sound = false;
            if (index == VHvm_depthCounters) depth += delta & 0x7FFFFFFu;
        }
        if (sound) [[likely]]
            return depth;
    }
    VHio_MaterialiseScopeRecordsOf(installed);
    return installed->entries[installed->top].depths[VHvm_depthCounters];
}

namespace {

// PushActivation: push an activation that arms a catch-block set.
void opPushActivation() { pushActivation(VHvm_ip[1].pointer); }

// PopActivation: pop the top activation.
void opPopActivation() { VHvm_PopActivationRecord(); }

// PushScopeMark: push a scope mark.
void opPushScopeMark() { VHvm_PushScopeMark(); }

// PopScopeMark: pop the current scope mark, carrying its count outward.
void opPopScopeMark() { VHvm_PopScopeMark(); }

// BranchOnScopeMark: branch on whether anything is in flight in the current scope.
int32_t opBranchOnScopeMark() {
    bool quiet = VHvm_CurrentScopeMark().count == 0 && VHvm_endingFlag == 0;
    VHvm_ip = quiet ? VHvm_ip[1].target : VHvm_ip[2].target;
    return 1;
}

// SetResumePosition: set the current scope record's resume position.
void opSetResumePosition() { VHio_TopScope().resume = VHvm_ip[1].target; }

// JumpAbsolute: jump to an absolute code address.
int32_t opJumpAbsolute() {
    VHvm_ip = VHvm_ip[1].target;
    return 1;
}

// LeaveBody: leave the body; the caller goes on unwinding.
int32_t opLeaveBody() {
    VHvm_ip = VHvm_programStart;
    return VHvm_evLeave;
}

// Halt: HALT (mode 1) and HALT-EVERYTHING (mode 2); the status stays on the
// counter stack.
int32_t opHalt() {
    uint32_t mode = VHvm_ip[1].word;
    VHVM_REQUIRE(VHvm_moduleCallStack, VHvm_counters->top != 0);
    int32_t status = VHvm_TopCounter();
    VHvm_ip = VHvm_programStart;
    VHvm_RecordHalt(status, mode == 2 ? 2 : 1);
    if (mode == 2) {
        VHvm_SetUnwindPropagation(1);
        VHsys_Unwind();
    }
    ++VHvm_CurrentScopeMark().count;
    VHvm_MaterialiseScopesOfBothDomains();
    VHvm_ip = VHio_TopScope().resume;
    VHVM_REQUIRE(VHvm_moduleCallStack, VHvm_ip != nullptr);
    return 1;
}

}  // namespace

void VHvm_RegisterCallStackHandlers(VHvm_opcodeHandler* table) {
    VHvm_SetStepping<VHop_PushActivation, opPushActivation>(table);
    VHvm_SetStepping<VHop_PopActivation, opPopActivation>(table);
    VHvm_SetStepping<VHop_PushScopeMark, opPushScopeMark>(table);
    VHvm_SetStepping<VHop_PopScopeMark, opPopScopeMark>(table);
    table[VHop_BranchOnScopeMark] = opBranchOnScopeMark;
    VHvm_SetStepping<VHop_SetResumePosition, opSetResumePosition>(table);
    table[VHop_JumpAbsolute] = opJumpAbsolute;
    table[VHop_LeaveBody] = opLeaveBody;
    table[VHop_Halt] = opHalt;
}
