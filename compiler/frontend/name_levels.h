// Name scopes, name levels and list cells: argument names that hide keywords
// of the same spelling, block levels at which keywords and names were used or
// defined (with undo logs), and the two-word cells of the compiler's short
// lists.
#pragma once

#include <cstddef>
#include <cstdint>

struct VHcfe_keywordEntry;

struct VHcfe_listCell {
    uintptr_t value;
    VHcfe_listCell* next;
};

VHcfe_listCell* VHcfe_NewListCell();
void VHcfe_FreeListCell(VHcfe_listCell* cell);
void VHcfe_FreeList(VHcfe_listCell* chain);
VHcfe_listCell* VHcfe_ReverseList(VHcfe_listCell* chain);
void VHcfe_InitListCells();
void VHcfe_TermListCells();

// A record of one level at which an object was used or defined.
struct VHcfe_levelRecord;

// The two level lists every keyword entry and symbol entry carries.
struct VHcfe_levelLists {
    VHcfe_levelRecord* useLevels;  // newest first
    VHcfe_levelRecord* definitionLevels;  // newest first
};

void VHcfe_InitNameLevels();
void VHcfe_TermNameLevels(int ok);
void VHcfe_OpenNameLevel();
void VHcfe_CloseNameLevel();
uint32_t VHcfe_CurrentNameLevel();
void VHcfe_MarkNameUsedAtLevel(VHcfe_levelLists* object);
void VHcfe_MarkNameDefinedAtLevel(VHcfe_levelLists* object);
int VHcfe_IsUsedAtCurrentLevel(const VHcfe_levelLists* object);
int VHcfe_IsUsedAtAnyLevel(const VHcfe_levelLists* object);
int VHcfe_IsDefinedAtAnyLevel(const VHcfe_levelLists* object);

// Argument-name scopes.
void VHcfe_InitNameScopes();
void VHcfe_TermNameScopes();
void VHcfe_OpenNameScope();
// The scope of a function body's arguments: its names hide keywords of the
// same spelling until a barrier, but end no expression and are shelves.
void VHcfe_OpenArgumentScope();
void VHcfe_AddScopeName(const char* text, size_t length, VHcfe_keywordEntry* keyword);
int VHcfe_IsScopeName(const char* text, size_t length);
// Removes the first name of the top scope; 0 when there is none.
int VHcfe_TakeFirstScopeName(const char** text, size_t* length);
void VHcfe_CloseNameScope();
void VHcfe_PushScopeBarrier();
void VHcfe_PopScopeBarrier();
// The barrier of a bracketed expression: the keywords that the arguments of
// the function body hide are keywords again inside it.
void VHcfe_PushExpressionBarrier();
void VHcfe_PopExpressionBarrier();
void VHcfe_HideOuterScopeNames();
void VHcfe_UnhideOuterScopeNames();
// Marks the nested flag of the top scope.
void VHcfe_SetNameScopeNested(int nested);

// Visibility marks of a keyword: 1 an argument name hides it, 2 hidden again
// behind a barrier. 0 when it has none.
int VHcfe_TopVisibilityMark(const VHcfe_keywordEntry* keyword);
