// Active rule groups: a bit vector of W mask words per register bank (bit n
// of word k is group 32k + n), changed, saved and restored by the group
// instructions. Only the rules of active groups are candidates when rules
// are selected.
#pragma once

#include <cstdint>

#include "vm/buffers.h"
#include "vm/machine.h"

struct VHvm_groupVector {
    uint32_t wordCount;
    VHvm_cell* saveList;  // newest saved set first: W cells in order, then the set before
    uint32_t* words;
};

extern VHvm_groupVector* VHvm_currentGroups;

void VHvm_SetGroupVectorWords(uint32_t words);
uint32_t VHvm_GroupVectorWordCount();
VHvm_groupVector* VHvm_NewGroupVector(uint32_t words);
// Makes the vectors of both banks (domain 4's, and the shared one unless the
// run kind is 4).
void VHvm_InitGroupVectors(int32_t runKind);
void VHvm_InitActiveGroups();
void VHvm_TermActiveGroups();
// Installs the vector of a register bank (0: domain 4, 1: the others).
void VHvm_SelectGroupBank(int bank);
void VHvm_SaveGroupSet();
void VHvm_RestoreGroupSet();
void VHvm_ClearGroupWordsFrom(uint32_t n);
// True when a group of word w and mask m is active.
bool VHvm_GroupActive(uint32_t w, uint32_t m);

void VHvm_RegisterGroupHandlers(VHvm_opcodeHandler* table);
