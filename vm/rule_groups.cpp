// Active rule groups and the instructions ActivateGroups, SaveGroups, SetGroups, RestoreGroups,
// RestoreScopeGroups, SaveAndSetGroups, BranchIfGroupActive.
#include "vm/rule_groups.h"

#include <cstring>

#include "run_time.h"
#include "system/arena.h"
#include "vm/run_errors.h"
#include "vm/stacks.h"

// Keeps the set of active groups as bit masks spread over 32-bit words, and saves and restores
// whole sets through linked cells used as a stack. The instructions and the exported functions
// work on the vector VHvm_currentGroups points to, one of two banks that each carry their own save
// list. The word count must be set before the banks are made, because it fixes their size. Saving
// and restoring also move the shared group depth counter, which tells RestoreScopeGroups how many
// sets to undo.
VHvm_groupVector* VHvm_currentGroups = nullptr;

namespace {

constexpr int32_t moduleGroups = 2112;
uint32_t wordCount = 0;
VHvm_groupVector* bankVectors[2] = {nullptr, nullptr};

[[noreturn]] void internalError(int line) { VHvm_InternalError(moduleGroups, line); }

// A word count of 0 yields no vector at all, so using groups then ends here in an internal error.
VHvm_groupVector& current() {
    if (VHvm_currentGroups == nullptr || VHvm_currentGroups->wordCount == 0)
        internalError(__LINE__);
    return *VHvm_currentGroups;
}

// The saved cells go first, since the head of their list lives in the vector. Nulling the caller's
// pointer makes a repeated call harmless.
void freeVector(VHvm_groupVector*& v) {
    if (v == nullptr) return;
    VHvm_FreeCellList(v->saveList);
    VHmpa_Free(v);
    v = nullptr;
}

// Sets words 0 .. n - 1 from the operands after the count, the rest to 0,
// and steps over the instruction of Op and its counted list.
template <VHvm_op Op>
void setFromOperands() {
    uint32_t n = VHvm_ip[1].word;
    VHvm_groupVector& v = current();
    // Checked before anything is written, so a failing count leaves the set unchanged. With n = 2
    // and four words, words 0 and 1 come from operands 2 and 3, and words 2 and 3 become 0.
    if (n > v.wordCount) internalError(__LINE__);
    VHvm_ClearGroupWordsFrom(n);
    for (uint32_t k = 0; k < n; ++k) v.words[k] = VHvm_ip[2 + k].word;
    VHvm_ip += VHvm_lengthOf<Op> + n;
}

void opActivateGroups() {
    VHvm_groupVector& v = current();
    uint32_t w = VHvm_ip[1].word;
    if (w >= v.wordCount) internalError(__LINE__);
    // Groups already active in the word stay active.
    v.words[w] |= VHvm_ip[2].word;
}

// SetGroups: set the active groups.
int32_t opSetGroups() {
    setFromOperands<VHop_SetGroups>();
    return 1;
}

// SaveAndSetGroups: save, then set.
int32_t opSaveAndSetGroups() {
    // Must come first, as setting overwrites the words; the save leaves VHvm_ip in place for
    // reading the operands.
    VHvm_SaveGroupSet();
    setFromOperands<VHop_SaveAndSetGroups>();
    return 1;
}

// SaveGroups: save the active set.
void opSaveGroups() { VHvm_SaveGroupSet(); }

// RestoreGroups: restore the newest saved set.
void opRestoreGroups() { VHvm_RestoreGroupSet(); }

// RestoreScopeGroups: restore what the current scope saved beyond c sets.
void opRestoreScopeGroups() {
    VHio_TopScope().resume = VHvm_ip;
    VHio_MaterialiseScopeRecords();
    // With a scope depth of 3 and an operand of 1, four sets are kept, so a count of 6 restores
    // two.
    uint32_t keep = VHio_TopScope().depths[VHvm_depthGroups] + VHvm_ip[1].word;
    while (VHvm_depths->counts[VHvm_depthGroups] > keep) VHvm_RestoreGroupSet();
}

// BranchIfGroupActive: branch on an active group.
int32_t opBranchIfGroupActive() {
    VHvm_groupVector& v = current();
    uint32_t w = VHvm_ip[1].word;
    if (w >= v.wordCount) internalError(__LINE__);
    // Any shared bit takes operand 3, otherwise operand 4; a zero mask therefore always takes
    // operand 4.
    VHvm_ip = VHvm_ip[(v.words[w] & VHvm_ip[2].word) != 0 ? 3 : 4].target;
    return 1;
}

}  // namespace

void VHvm_SetGroupVectorWords(uint32_t words) { wordCount = words; }
uint32_t VHvm_GroupVectorWordCount() { return wordCount; }

VHvm_groupVector* VHvm_NewGroupVector(uint32_t words) {
    if (words == 0) return nullptr;
    // Header and words share one block, so a single free releases both.
    auto* v = static_cast<VHvm_groupVector*>(
        VHmpa_Allocate(sizeof(VHvm_groupVector) + sizeof(uint32_t) * words));
    v->wordCount = words;
    v->saveList = nullptr;
    v->words = reinterpret_cast<uint32_t*>(v + 1);
    std::memset(v->words, 0, sizeof(uint32_t) * words);
    return v;
}

void VHvm_InitGroupVectors(int32_t runKind) {
    freeVector(bankVectors[0]);
    freeVector(bankVectors[1]);
    bankVectors[0] = VHvm_NewGroupVector(wordCount);
    // A cross translation gets bank 0 only; bank 1 stays null.
    if (runKind != VHimg_crossTranslation) bankVectors[1] = VHvm_NewGroupVector(wordCount);
    VHvm_currentGroups = bankVectors[runKind == VHimg_crossTranslation ? 0 : 1];
}

void VHvm_InitActiveGroups() {
    VHvm_currentGroups = nullptr;
    bankVectors[0] = bankVectors[1] = nullptr;
}

void VHvm_TermActiveGroups() {
    freeVector(bankVectors[0]);
    freeVector(bankVectors[1]);
    VHvm_currentGroups = nullptr;
}

void VHvm_SelectGroupBank(int bank) {
    if (bank != 0 && bank != 1) internalError(__LINE__);
    VHvm_currentGroups = bankVectors[bank];
}

void VHvm_SaveGroupSet() {
    VHvm_groupVector& v = current();
    VHvm_cell* first = nullptr;
    VHvm_cell* last = nullptr;
    for (uint32_t k = 0; k < v.wordCount; ++k) {
        VHvm_cell* cell = VHvm_NewCell();
        cell->value = v.words[k];
        cell->next = nullptr;
        if (last != nullptr)
            last->next = cell;
        else
            first = cell;
        last = cell;
    }
    // The new cells go in front in word order; current() guarantees at least one word, so last is
    // not null here.
    last->next = v.saveList;
    v.saveList = first;
    ++VHvm_depths->counts[VHvm_depthGroups];
}

// Takes exactly one cell per word off the front, leaving older sets on the list.
void VHvm_RestoreGroupSet() {
    VHvm_groupVector& v = current();
    if (v.saveList == nullptr) internalError(__LINE__);
    VHvm_cell* cell = v.saveList;
    for (uint32_t k = 0; k < v.wordCount; ++k) {
        if (cell == nullptr) internalError(__LINE__);
        v.words[k] = static_cast<uint32_t>(cell->value);
        VHvm_cell* next = cell->next;
        VHvm_FreeCell(cell);
        cell = next;
    }
    v.saveList = cell;
    --VHvm_depths->counts[VHvm_depthGroups];
}

void VHvm_ClearGroupWordsFrom(uint32_t n) {
    VHvm_groupVector& v = current();
    for (uint32_t k = n; k < v.wordCount; ++k) v.words[k] = 0;
}

bool VHvm_GroupActive(uint32_t w, uint32_t m) {
    VHvm_groupVector& v = current();
    if (w >= v.wordCount) internalError(__LINE__);
    return (v.words[w] & m) != 0;
}

void VHvm_RegisterGroupHandlers(VHvm_opcodeHandler* table) {
    VHvm_SetStepping<VHop_ActivateGroups, opActivateGroups>(table);
    // Handlers that move VHvm_ip themselves go straight into the table; the stepping wrapper would
    // advance it a second time.
    table[VHop_SetGroups] = opSetGroups;
    table[VHop_SaveAndSetGroups] = opSaveAndSetGroups;
    VHvm_SetStepping<VHop_SaveGroups, opSaveGroups>(table);
    VHvm_SetStepping<VHop_RestoreGroups, opRestoreGroups>(table);
    VHvm_SetStepping<VHop_RestoreScopeGroups, opRestoreScopeGroups>(table);
    table[VHop_BranchIfGroupActive] = opBranchIfGroupActive;
}
