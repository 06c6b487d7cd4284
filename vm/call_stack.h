// The call stack: activations (one per protected block or function body) and
// scope marks (counts of throws, errors and halts in flight), in two banks,
// with the unwinding and halting instructions.
#pragma once

#include <cstdint>

#include "vm/machine.h"

struct VHvm_activation {
    const void* owner;        // the catch-block set armed, or the empty set
    uint32_t bank;
    uint32_t throwsPending;
    uint32_t previousIndex;
    uint32_t previousBank;    // bank of the activation that was current before (or ~0)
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

// Offers a run-time error to an armed #PROGRAM-ERROR catch: 1 when a catch
// took it. Catches come with the catch-and-throw instructions; until then no
// catch is ever armed.
int32_t VHvm_ThrowToProgramErrorCatch(int32_t code, const char* message, const char* detail1,
                                      const char* detail2);

// Makes the scope records of both domains complete before code leaves a
// scope by a throw, error or halt.
void VHvm_MaterialiseScopesOfBothDomains();

void VHvm_RegisterCallStackHandlers(VHvm_opcodeHandler* table);
