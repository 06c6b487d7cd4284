// Pattern-variable names and scopes (see pattern_variables.h).
#include "compiler/expressions/pattern_variables.h"

#include <string>
#include <vector>

#include "compiler/codegen/codegen_support.h"
#include "compiler/codegen/constant_pool.h"
#include "compiler/codegen/skeleton.h"
#include "compiler/expressions/pattern_nodes.h"

namespace {

// Keeps one list of distinct pattern-variable names and, for each of three scope kinds, a stack of
// open scopes holding the variables declared there. A scope must be pushed before variables are
// declared in it; they start unavailable until the innermost scope is marked. Lookup turns a name
// into its list index and then searches the scopes by that number. Names outlive their scopes, so
// the name table must be written before the state is reset.
struct Name {
    std::string text;
    uint32_t poolOffset;
};

struct Item {
    uint32_t number;
    uint32_t slot;
    bool available;
};

using Scope = std::vector<Item>;  // most recent last

// Only appended to between resets, because an entry's index serves as the variable's reference.
std::vector<Name> names;
std::vector<Scope> stacks[3];  // kinds 3, 4, 5; innermost last
uint32_t currentKind = 4;

std::vector<Scope>& StackOf(uint32_t kind) {
    if (kind < 3 || kind > 5) VHcgn_InternalError(VHcex_modPatternVariables, __LINE__);
    // Kinds 3, 4 and 5 map to indexes 0, 1 and 2.
    return stacks[kind - 3];
}

// Compares exact bytes, so callers must pass names already folded; returns -1 when there is no
// match.
int FindName(const char* name, size_t length) {
    for (size_t i = 0; i < names.size(); ++i)
        if (names[i].text.size() == length && names[i].text.compare(0, length, name, length) == 0)
            return static_cast<int>(i);
    return -1;
}

}  // namespace

void VHcex_InitPatternVariables() {
    names.clear();
    for (auto& s : stacks) s.clear();
    currentKind = 4;
}

void VHcex_TermPatternVariables() { VHcex_InitPatternVariables(); }

// Leaves the names in place, so references already handed out keep their meaning.
void VHcex_CloseAllPatternVariableScopes() {
    for (auto& s : stacks) s.clear();
}

void VHcex_PushPatternVariableScope(uint32_t kind) { StackOf(kind).emplace_back(); }

void VHcex_PopPatternVariableScope(uint32_t kind) {
    auto& s = StackOf(kind);
    if (s.empty()) VHcgn_InternalError(VHcex_modPatternVariables, __LINE__);
    s.pop_back();
}

// Returns 0, leaving the reference unset, when the name is already declared in any open scope of
// this kind, not just the innermost. With two names stored, a new third one gets number 2.
int VHcex_DeclarePatternVariable(const char* name, size_t length, uint32_t kind, uint32_t slot,
                                 uint32_t* reference) {
    auto& s = StackOf(kind);
    if (s.empty()) VHcgn_InternalError(VHcex_modPatternVariables, __LINE__);
    int found = FindName(name, length);
    uint32_t number;
    if (found < 0) {
        uint32_t offset = 0;
        VHcgn_AddConstantString(name, static_cast<uint32_t>(length), &offset);
        names.push_back(Name{std::string(name, length), offset});
        number = static_cast<uint32_t>(names.size() - 1);
    } else {
        number = static_cast<uint32_t>(found);
        for (const Scope& scope : s)
            for (const Item& item : scope)
                if (item.number == number) return 0;
    }
    s.back().push_back(Item{number, slot, false});
    *reference = number & 0xffff;
    return 1;
}

// Adds a known variable again without the duplicate check, so one number can occur twice with
// different slots.
void VHcex_RedeclarePatternVariable(uint32_t kind, uint32_t slot, uint32_t reference) {
    auto& s = StackOf(kind);
    if (s.empty() || reference >= names.size())
        VHcgn_InternalError(VHcex_modPatternVariables, __LINE__);
    s.back().push_back(Item{reference, slot, false});
}

void VHcex_MarkPatternVariablesAvailable(uint32_t kind) {
    auto& s = StackOf(kind);
    if (s.empty()) VHcgn_InternalError(VHcex_modPatternVariables, __LINE__);
    for (Item& item : s.back()) item.available = true;
}

int VHcex_LookupPatternVariable(const char* name, size_t length, uint32_t kind, uint32_t* slot,
                                uint32_t* reference) {
    int found = FindName(name, length);
    if (found < 0) return VHcex_pvNeverDeclared;
    auto& s = StackOf(kind);
    if (s.empty()) return VHcex_pvNoScope;
    // Searches innermost scope and latest item first: if number 5 was declared with slot 1 and
    // redeclared with slot 4, slot 4 is found.
    for (auto scope = s.rbegin(); scope != s.rend(); ++scope)
        for (auto item = scope->rbegin(); item != scope->rend(); ++item)
            if (item->number == static_cast<uint32_t>(found)) {
                // A MARKUP-ERROR rule's variables are those of scope kind 5;
                // its slot 2 is the message's additional information.
                if (kind == 5 && item->slot == 2) VHcgn_SetErrorDetailReadFlag();
                *slot = item->slot;
                *reference = item->number & 0xffff;
                return item->available ? VHcex_pvAvailable : VHcex_pvNotYetAvailable;
            }
    return VHcex_pvNotInScope;
}

uint32_t VHcex_CurrentPatternScopeKind() { return currentKind; }
void VHcex_SetCurrentPatternScopeKind(uint32_t kind) { currentKind = kind; }

uint32_t VHcex_PatternVariableCount() { return static_cast<uint32_t>(names.size()); }

void VHcex_WritePatternVariableNames(const VHimg_writer& write) {
    VHimg_PutSectionHeader(write, VHimg_secPatternVariables, static_cast<uint32_t>(names.size()));
    // Records go out in index order, so a record's position equals the reference.
    for (const Name& n : names)
        VHimg_PutRecord(write, VHimg_textRef{static_cast<uint32_t>(n.text.size()), n.poolOffset});
}
