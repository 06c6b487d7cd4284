// The compile-time scope stack: a frame per construct with a body, counting
// under eighteen kinds every run-time value and resource the generated code
// pushes, so that code generation can emit the right pops and unwinding.
#pragma once

#include <cstdint>

#include "compiler/frontend/symbol_table.h"

enum VHcfe_scopeKind : uint32_t {
    VHcfe_skCounterItems = 1,
    VHcfe_skStringItems = 2,
    VHcfe_skStreams = 3,
    VHcfe_skNameBound = 4,
    VHcfe_skOpaqueItems = 5,
    VHcfe_skGroups = 6,
    VHcfe_skReferents = 7,
    VHcfe_skParsingStates = 8,
    VHcfe_skPatternDomains = 9,
    VHcfe_skPatternControl = 10,
    VHcfe_skPSOs = 11,
    VHcfe_skOSOs = 12,
    VHcfe_skODMs = 13,
    VHcfe_skDatascopes = 14,
    VHcfe_skPatternVariables = 15,
    VHcfe_skIdeScopes = 16,
    VHcfe_skLocalShelves = 17,
    VHcfe_skMasking = 18,
};

struct VHcfe_nameBoundEntry {
    uint32_t generic;
    int32_t frame;
    VHcfe_definition* definition;
    const void* id;
    uint32_t reserved1;
    uint32_t kind;
    uintptr_t value;
    uint32_t reserved2;
    uintptr_t secondValue;
    uint32_t flags;
    uint32_t insideRepeatOver;
};

// Counts record: 0 local shelves, 1 counter items, 2 string items,
// 3 name-bound entries, 4 masking entries, 5 groups, 6 streams, 7 loop
// frames, 8 pattern variables, 9 opaque items, 10 pattern control items,
// 11 pattern domains, 12 always 0.
struct VHcfe_scopeCounts {
    uint32_t word[13];
};

void VHcfe_InitScopeStacks(uint32_t option);
void VHcfe_TermScopeStacks();

void VHcfe_EnterScopeFrame();
using VHcfe_leaveCallback = void (*)(VHcfe_shelfDescriptor* descriptor);
void VHcfe_LeaveScopeFrame(VHcfe_leaveCallback callback);
void VHcfe_ClearScopeFrameMarks();
// The innermost frame's touched kinds as a mask (bit k for kind k), and
// the innermost frame's touched kinds made exactly those of a mask.
uint32_t VHcfe_ScopeFrameMarks();
void VHcfe_SetScopeFrameMarks(uint32_t mask);
void VHcfe_MarkScopeKindTouched(uint32_t kind);
void VHcfe_MarkLoopFrame();
void VHcfe_UnmarkLoopFrames(uint32_t count);
uint32_t VHcfe_ScopeDepth();
void VHcfe_CheckNoScopeFrame();
void VHcfe_CheckAllScopesClosed();

void VHcfe_PushScopeItem(uint32_t kind);
void VHcfe_PushStream();
void VHcfe_PushGroup();
int VHcfe_PushGroupOnce();
void VHcfe_PopScopeItems(uint32_t kind, uint32_t count);
void VHcfe_PopStreams(uint32_t count);
void VHcfe_PopGroups(uint32_t count);
uint32_t VHcfe_TotalKindItems(uint32_t kind);
int32_t VHcfe_FrameKindSaveSlot(uint32_t kind);
uint32_t VHcfe_RecordKindDepth(uint32_t kind);
void VHcfe_SumScopeCounts(uint32_t frames, VHcfe_scopeCounts* record);
uint32_t VHcfe_FrameKindCount(uint32_t position);
// The touched kinds of the innermost frame: count, then the kinds.
const uint32_t* VHcfe_ListTouchedScopeKinds();

VHcfe_shelfDescriptor* VHcfe_DefineCounterStackName(VHcfe_symbolEntry* entry, uint32_t kind);
void VHcfe_PushCounterStackItem();
VHcfe_shelfDescriptor* VHcfe_DefineStringStackName(VHcfe_symbolEntry* entry);
void VHcfe_PushStringStackItem();
VHcfe_shelfDescriptor* VHcfe_DefineOpaqueStackName(VHcfe_symbolEntry* entry, uint32_t opaqueType);
void VHcfe_PushOpaqueStackItem();
VHcfe_definition* VHcfe_DefineRepeatOverItem(VHcfe_symbolEntry* entry);
VHcfe_shelfDescriptor* VHcfe_DefineLocalShelf(VHcfe_symbolEntry* entry, uint32_t kind,
                                              uint32_t subKind);
VHcfe_shelfDescriptor* VHcfe_DefinePatternVariable(VHcfe_symbolEntry* entry, uint32_t kind);
VHcfe_definition* VHcfe_DefineShelfArgument(VHcfe_symbolEntry* entry, uint32_t kind,
                                            uint32_t subKind);
VHcfe_definition* VHcfe_DefineCatchShelfParameter(VHcfe_symbolEntry* entry, uint32_t kind,
                                                  uint32_t subKind);
VHcfe_definition* VHcfe_DefineLocalAlias(VHcfe_symbolEntry* entry, uint32_t kind, uint32_t subKind);
void VHcfe_PushNameBoundEntry(const void* id, uint32_t kind, uintptr_t value, uintptr_t second,
                              uint32_t flags);
int VHcfe_FindNameBoundEntry(const void* id, uint32_t kind, uint32_t mask, int skipRepeatOver,
                             uintptr_t* value, uintptr_t* second, uint32_t* flags, int32_t* depth,
                             uint32_t* mark);
VHcfe_definition* VHcfe_DefineMaskingEntry(VHcfe_symbolEntry* entry, uint32_t kind,
                                           uint32_t subKind);
int VHcfe_HasMaskingEntry(VHcfe_symbolEntry* entry, uint32_t kind, uint32_t subKind);
int VHcfe_IsDeclaredInCurrentScope(VHcfe_symbolEntry* entry, uint32_t kind, uint32_t subKind);

void VHcfe_PopCounterStackItems(uint32_t count);
void VHcfe_PopStringStackItems(uint32_t count);
void VHcfe_PopOpaqueStackItems(uint32_t count);
void VHcfe_PopNameBoundEntries(uint32_t count);
void VHcfe_PopMaskingDefinitions(uint32_t count);

int32_t VHcfe_DefinitionFrameIndex(VHcfe_symbolEntry* entry, uint32_t kind, uint32_t subKind,
                                   int nameBound);
int32_t VHcfe_DefinitionSlotIndex(VHcfe_symbolEntry* entry, uint32_t kind, uint32_t subKind,
                                  int nameBound);
