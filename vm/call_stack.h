// The call stack: activations (one per protected block or function body) and
// scope marks (counts of throws, errors and halts in flight), in two banks,
// with the unwinding and halting instructions.
#pragma once

#include <cstdint>
#include <vector>

#include "vm/machine.h"

struct VHvm_activation {
    const void* owner;  // the catch-block set armed, or the empty set
    uint32_t bank;
    uint32_t throwsPending;
    uint32_t previousIndex;
    uint32_t previousBank;  // bank of the activation that was current before (or ~0)
};

struct VHvm_scopeMark {
    uint32_t count;
    uint32_t previousIndex;
    uint32_t previousBank;
};

void VHvm_InitCallStack(int32_t runKind);
void VHvm_TermCallStack();
void VHvm_SelectCallStackBank(int bank);

void VHvm_PushActivationRecord();
// The push of PushActivation: an activation that arms the catch-block set.
void VHvm_PushArmingActivationRecord(const void* set);
void VHvm_PopActivationRecord();
void VHvm_PushScopeMark();
void VHvm_PopScopeMark();
// The activation record and scope mark of a rule's content, pushed and
// popped together (activation first, as the two calls would).
void VHvm_PushContentRecords();
void VHvm_PopContentRecords();

// Offers a run-time error to an armed #PROGRAM-ERROR catch: 1 when a catch
// took it (vm/catch_throw.cpp).
int32_t VHvm_ThrowToProgramErrorCatch(int32_t code, const char* message, const char* detail1,
                                      const char* detail2);

// The position of an activation: its index in the stack of its bank.
struct VHvm_activationPosition {
    uint32_t index;
    uint32_t bank;
};
inline constexpr uint32_t VHvm_noActivationBank = ~0u;

// A stack of call records that keeps its storage: the records live in the
// first count entries, the rest is room for more, so a push stores into
// place (vm/call_stack.cpp) and only the rare growth allocates.
template <class Record>
struct VHvm_recordStack {
    Record* storage = nullptr;  // room records, from the memory services
    uint32_t count = 0;
    uint32_t room = 0;

    uint32_t size() const { return count; }
    Record& operator[](uint32_t i) { return storage[i]; }
    const Record& operator[](uint32_t i) const { return storage[i]; }
    Record& back() { return storage[count - 1]; }
};

// A bank of the call stack: its records, and the positions of the current
// activation and scope mark, which may lie in the other bank (a coroutine's
// chain goes on in the side that started it). The accessors below are
// inline: every call of a function and every throw reads them several times.
struct VHvm_callStackBank {
    VHvm_recordStack<VHvm_activation> activations;
    VHvm_recordStack<VHvm_scopeMark> marks;
    uint32_t currentActivation = 0;
    uint32_t currentActivationBank = VHvm_noActivationBank;
    uint32_t currentMark = 0;
    uint32_t currentMarkBank = VHvm_noActivationBank;
};
extern VHvm_callStackBank VHvm_callStackBanks[2];
extern uint32_t VHvm_currentCallStackBank;

inline uint32_t VHvm_CurrentCallStackBank() { return VHvm_currentCallStackBank; }

inline VHvm_activationPosition VHvm_CurrentActivationPosition() {
    const VHvm_callStackBank& b = VHvm_callStackBanks[VHvm_currentCallStackBank];
    return VHvm_activationPosition{b.currentActivation, b.currentActivationBank};
}

inline VHvm_activation& VHvm_ActivationAt(VHvm_activationPosition position) {
    VHVM_REQUIRE(VHvm_moduleCallStack,
                 position.bank < 2 &&
                     position.index < VHvm_callStackBanks[position.bank].activations.size());
    return VHvm_callStackBanks[position.bank].activations[position.index];
}

inline VHvm_scopeMark& VHvm_CurrentScopeMark() {
    VHvm_callStackBank& b = VHvm_callStackBanks[VHvm_currentCallStackBank];
    VHvm_callStackBank& owner =
        b.currentMarkBank == VHvm_noActivationBank ? b : VHvm_callStackBanks[b.currentMarkBank];
    return owner.marks[b.currentMark];
}

// The push of PushActivation where the bank's activations have room for
// it, inline for a function's entry: false, with nothing pushed, otherwise.
inline bool VHvm_PushArmingActivationInPlace(const void* set) {
    const uint32_t current = VHvm_currentCallStackBank;
    VHvm_callStackBank& b = VHvm_callStackBanks[current];
    if (b.activations.count == b.activations.room) return false;
    const uint32_t index = b.activations.count++;
    b.activations[index] =
        VHvm_activation{set, current, 0, b.currentActivation, b.currentActivationBank};
    b.currentActivation = index;
    b.currentActivationBank = current;
    return true;
}

VHvm_activationPosition VHvm_CurrentScopeMarkPosition();
// A coroutine's chain of activations and scope marks goes on in the side
// that started it: pushes an activation record and a scope mark on the
// current bank whose previous ones are the given positions (of either bank),
// so that a throw finds the catches armed there and counts in flight reach
// them.
void VHvm_PushLinkedCallRecords(VHvm_activationPosition activation, VHvm_activationPosition mark);
// The numbers of activation records and scope marks of the current bank,
// and the pop of both down to such numbers (the marks passing their counts
// on, as their pops do).
void VHvm_CallStackDepths(uint32_t* activations, uint32_t* marks);
void VHvm_PopCallRecordsTo(uint32_t activations, uint32_t marks);
// The owner of activations that arm nothing.
extern const uint32_t VHvm_emptyCatchSet[3];
inline const void* VHvm_EmptyCatchSet() { return VHvm_emptyCatchSet; }
// The ending flag: while set every scope end behaves as if a throw were pending.
extern int32_t VHvm_endingFlag;
inline int32_t VHvm_EndingFlag() { return VHvm_endingFlag; }
inline void VHvm_SetEndingFlag(int32_t value) { VHvm_endingFlag = value; }

// Makes the scope records of both domains complete before code leaves a
// scope by a throw, error or halt.
void VHvm_MaterialiseScopesOfBothDomains();
// The same before a throw whose releases cut the counter stack alone, which
// gives the counter depth of the installed top scope record. That record is
// made complete only where the one below it is not: otherwise its depth is
// found from that record's and its own deltas, and it stays as it is (a
// record is made complete by whatever reads it next, with the same depths).
uint32_t VHvm_MaterialiseForCounterRelease();
// The scope stacks of the two banks (bank 0, the input side's, first).
struct VHio_scopeStack;
extern VHio_scopeStack* const VHvm_scopeStacksOfBanks[2];

void VHvm_RegisterCallStackHandlers(VHvm_opcodeHandler* table);
