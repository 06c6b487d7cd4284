// The keyword table: one entry per keyword (number, flags, name and the five
// role handlers), found through a hash table of names.
#pragma once

#include <cstddef>
#include <cstdint>

#include "compiler/frontend/keywords.h"
#include "compiler/frontend/name_levels.h"

struct VHcgn_codeGenContext;

enum VHcfe_keywordRole : uint32_t {
    VHcfe_roleDeclaration = 0,
    VHcfe_roleAction = 1,
    VHcfe_roleStringPrimary = 2,
    VHcfe_roleNumericPrimary = 3,
    VHcfe_roleExpression = 4,
};

// Flag bits the front end tests.
enum VHcfe_keywordFlag : uint32_t {
    VHcfe_kfTranslationType = 1,
    VHcfe_kfRule = 2,
    VHcfe_kfTopLevel = 4,
    VHcfe_kfLocalDeclaration = 8,
    VHcfe_kfWholeAction = 16,
    VHcfe_kfAction = 32,
    VHcfe_kfStringPrimaryGroup = 0x200,
    VHcfe_kfPatternKeyword = 0x4000,
    VHcfe_kfPatternItem = 0x40000,
    VHcfe_kfCharacterClass = 0x80000,
    VHcfe_kfOperand = 0x400000,
    VHcfe_kfSelector = 0x800000,
    VHcfe_kfSwitchValue = 0x1000000,
    VHcfe_kfExpression = 0x2000000,
};

// A Declaration handler: the action-list context and the declaration phase
// of the top-level parse loop.
using VHcfe_declarationHandler = void (*)(VHcgn_codeGenContext* context, uint32_t* phase);
// A handler of the other roles: the parse context of its caller; returns what
// that caller expects (an expression node, or nothing for an action).
using VHcfe_roleHandler = void* (*)(VHcgn_codeGenContext* context);

struct VHcfe_keywordEntry {
    uint32_t number;
    uint32_t flags;
    const char* name;
    VHcfe_declarationHandler declaration;
    VHcfe_roleHandler action;
    VHcfe_roleHandler stringPrimary;
    VHcfe_roleHandler numericPrimary;
    VHcfe_roleHandler expression;
    VHcfe_levelLists levels;
    VHcfe_listCell* marks;  // visibility marks, newest first
};

void VHcfe_InitKeywordTable();
// Whether a role's handler is the stub of a keyword that has no handler of
// its own for that role.
bool VHcfe_IsRoleStub(VHcfe_roleHandler handler);
void VHcfe_TermKeywordTable();

VHcfe_keywordEntry* VHcfe_GetKeywordEntry(uint32_t number);
// The name of a keyword (upper case); "" for 0.
const char* VHcfe_KeywordName(uint32_t number);

// Lookup modes: 1 report a keyword hidden by a user definition, 2 quiet,
// bit 4 return the entry even when hidden.
enum VHcfe_lookupMode : uint32_t {
    VHcfe_lookupReport = 1,
    VHcfe_lookupQuiet = 2,
    VHcfe_lookupUnhidden = 4
};
VHcfe_keywordEntry* VHcfe_LookupKeyword(const char* text, size_t length, uint32_t mode,
                                        int* hidden);
// The two steps of a lookup: the entry whose name the (folded) text is,
// whatever hides it, or null; then what the lookup in a mode answers for
// that entry (null stays null).
VHcfe_keywordEntry* VHcfe_FindKeywordName(const char* text, size_t length);
VHcfe_keywordEntry* VHcfe_VisibleKeyword(VHcfe_keywordEntry* entry, const char* text, size_t length,
                                         uint32_t mode, int* hidden);
uint32_t VHcfe_KeywordNumberOfName(const char* text, size_t length, uint32_t mode, int* hidden);

// The hash of a name (1030 when it is none of a keyword's).
uint32_t VHcfe_KeywordHash(const char* text, size_t length);
