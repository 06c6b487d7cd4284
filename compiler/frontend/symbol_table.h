// The symbol table: one entry per name of a shelf (declared, predefined or
// bound), each with its list of definitions, the newest first. Scopes add
// definitions in front and remove them again (see scope_stack.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "compiler/frontend/name_levels.h"

enum VHcfe_shelfType : uint32_t {
    VHcfe_shelfCounter = 2,
    VHcfe_shelfSwitch = 3,
    VHcfe_shelfStream = 4,
    VHcfe_shelfOpaque = 5,
};

enum VHcfe_definitionFlags : uint32_t {
    VHcfe_defGlobal = 1,
    VHcfe_defLocal = 2,
    VHcfe_defArgument = 4,
    VHcfe_defCounterItem = 8,
    VHcfe_defStringItem = 16,
    VHcfe_defOpaqueItem = 32,
    VHcfe_defMasking = 64,
    VHcfe_defNameBound = 128,
    VHcfe_defPatternVariable = 0x200,
    VHcfe_defCatchParameter = 0x400,
    VHcfe_defLookupMask = 0x7FF,
};

// Usage masks of a shelf descriptor: a shelf that may be changed, and a
// READ-ONLY shelf (a READ-ONLY argument, the read-only built-in streams).
inline constexpr uint32_t VHcfe_usageModifiable = 1023;
inline constexpr uint32_t VHcfe_usageReadOnly = 65;

struct VHcfe_definition;
struct VHcfe_shelfDescriptor;

// The shelf information record that declarations and code generation fill.
struct VHcfe_shelfInfo {
    uint32_t number;
    uint8_t attributes;
    uint8_t flags;
    int32_t size;
    uint32_t usage;
    uint32_t secondMask;
    uint32_t thirdMask;
    uint32_t kind;
    uint32_t subKind;
    uint32_t checkIndex;
    uint32_t initialCount;
};

struct VHcfe_symbolEntry {
    const char* name;
    size_t length;
    uint32_t poolOffset;
    VHcfe_definition* definitions;
    VHcfe_definition* deferredFirst;
    VHcfe_definition* deferredLast;
    int32_t number;  // of a predefined shelf within its type; -1 otherwise
    VHcfe_levelLists levels;
};

struct VHcfe_definition {
    uint32_t flags;
    uint32_t kind;
    uint32_t subKind;
    int32_t slot;
    VHcfe_shelfDescriptor* descriptor;  // for a masking entry: the symbol entry
    VHcfe_definition* previous;
    VHcfe_definition* next;
    VHcfe_symbolEntry* entry;
    int32_t frame;  // scope frame of its stack item; -1 none
    void* nameBound;  // its name-bound entry, if any
};

struct VHcfe_shelfDescriptor {
    VHcfe_symbolEntry* entry;
    VHcfe_shelfInfo info;
    VHcfe_shelfDescriptor* next;
};

void VHcfe_InitSymbolTable();
void VHcfe_TermSymbolTable();

VHcfe_symbolEntry* VHcfe_FindSymbol(const char* name, size_t length);
VHcfe_symbolEntry* VHcfe_AddSymbol(const char* name, size_t length);
VHcfe_symbolEntry* VHcfe_InternSymbol(const char* name, size_t length);

VHcfe_shelfDescriptor* VHcfe_DefinePredefinedShelf(uint32_t type, int32_t number, const char* name,
                                                   size_t length);
VHcfe_symbolEntry* VHcfe_FindPredefinedShelf(uint32_t type, int32_t number);
VHcfe_shelfInfo* VHcfe_DefineGlobalShelf(VHcfe_symbolEntry* entry, uint32_t kind, uint32_t subKind);

VHcfe_definition* VHcfe_NewDefinition(VHcfe_symbolEntry* entry);
VHcfe_shelfDescriptor* VHcfe_NewShelfDescriptor(VHcfe_definition* definition,
                                                VHcfe_symbolEntry* entry, uint32_t flags,
                                                int predefined);
VHcfe_shelfDescriptor* VHcfe_FindDefinition(VHcfe_symbolEntry* entry, uint32_t kind,
                                            uint32_t subKind, uint32_t mask);
VHcfe_definition* VHcfe_FindVisibleDefinition(VHcfe_symbolEntry* entry, uint32_t kind,
                                              uint32_t subKind);
uint32_t VHcfe_DefinitionFlags(VHcfe_symbolEntry* entry, uint32_t kind, uint32_t subKind);
uint32_t VHcfe_FirstDefinitionKind(VHcfe_symbolEntry* entry, uint32_t* kind, uint32_t* subKind);
int VHcfe_DefinitionHasDescriptor(const VHcfe_definition* definition);
VHcfe_shelfDescriptor* VHcfe_FirstGlobalShelf(uint32_t familyFlag);
VHcfe_shelfDescriptor* VHcfe_NextGlobalShelf(VHcfe_shelfDescriptor* descriptor);
void VHcfe_ReleaseDefinition(VHcfe_definition* definition);
void VHcfe_EnterRepeatOver();
void VHcfe_LeaveRepeatOver();
uint32_t VHcfe_RepeatOverLevel();
