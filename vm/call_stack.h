// The call stack: activations (one per protected block or function body) and
// scope marks (counts of throws, errors and halts in flight), in two banks,
// with the unwinding and halting instructions.
#pragma once

#include <cstdint>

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
void VHvm_PopActivationRecord();
void VHvm_PushScopeMark();
void VHvm_PopScopeMark();
VHvm_scopeMark& VHvm_CurrentScopeMark();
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

uint32_t VHvm_CurrentCallStackBank();
VHvm_activationPosition VHvm_CurrentActivationPosition();
VHvm_activation& VHvm_ActivationAt(VHvm_activationPosition position);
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
const void* VHvm_EmptyCatchSet();
// The ending flag: while set every scope end behaves as if a throw were pending.
int32_t VHvm_EndingFlag();
void VHvm_SetEndingFlag(int32_t value);

// Makes the scope records of both domains complete before code leaves a
// scope by a throw, error or halt.
void VHvm_MaterialiseScopesOfBothDomains();

void VHvm_RegisterCallStackHandlers(VHvm_opcodeHandler* table);
