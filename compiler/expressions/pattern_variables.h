// Pattern variables: the program-wide list of their names (each with a
// number, written as image section 33) and the stacks of open scopes in
// which a name is declared with the capture slot that holds its text. Rules,
// MATCH alternatives and MATCHES tests open scopes of kind 3, 4 or 5 (FIND
// rules use 4).
#pragma once

#include <cstddef>
#include <cstdint>

#include "image.h"

void VHcex_InitPatternVariables();
void VHcex_TermPatternVariables();
void VHcex_PushPatternVariableScope(uint32_t kind);
void VHcex_PopPatternVariableScope(uint32_t kind);
// 1 when declared, 0 when the name is already declared in an open scope of
// the kind. The reference is the variable's number.
int VHcex_DeclarePatternVariable(const char* name, size_t length, uint32_t kind, uint32_t slot,
                                 uint32_t* reference);
// Declares a variable (by its reference) in the innermost scope of the kind
// again, at its slot: a tree parsed in a scope that has closed since is
// generated in a new one.
void VHcex_RedeclarePatternVariable(uint32_t kind, uint32_t slot, uint32_t reference);
void VHcex_MarkPatternVariablesAvailable(uint32_t kind);
void VHcex_CloseAllPatternVariableScopes();

// Results of VHcex_LookupPatternVariable.
enum VHcex_lookupResult : int {
    VHcex_pvAvailable = 1,
    VHcex_pvNotYetAvailable = 2,
    VHcex_pvNeverDeclared = 3,
    VHcex_pvNoScope = 4,
    VHcex_pvNotInScope = 5,
};
// Finds a (case-folded) name in the open scopes of the kind; on 1 and 2 the
// capture slot and the reference are given out.
int VHcex_LookupPatternVariable(const char* name, size_t length, uint32_t kind, uint32_t* slot,
                                uint32_t* reference);
// The same in the innermost open scope kind of the current rule (the kind
// the keyword context gives), for format items such as %x(name).
uint32_t VHcex_CurrentPatternScopeKind();
void VHcex_SetCurrentPatternScopeKind(uint32_t kind);
uint32_t VHcex_PatternVariableCount();
void VHcex_WritePatternVariableNames(const VHimg_writer& write);
