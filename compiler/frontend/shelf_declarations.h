// Shelf declarations: GLOBAL at the top level and LOCAL at the head of a
// scope, with their size clauses and initial values; the numbering of the
// shelves by type; the lists of user shelves that the image writer puts
// into the shelf sections.
#pragma once

#include <cstdint>
#include <vector>

#include "compiler/frontend/symbol_table.h"

struct VHcgn_codeGenContext;
struct VHcfe_keywordEntry;

void VHcfe_InitShelfDeclarations();
void VHcfe_TermShelfDeclarations();

void VHcfe_CompileGlobalDeclaration(VHcgn_codeGenContext* context);
// One LOCAL declaration after its keyword, in the current scope frame.
void VHcfe_CompileLocalDeclaration(VHcgn_codeGenContext* context);
// The declarations that head a scope (LOCAL, as long as one follows); each
// counts its local shelves in the context's first running size.
void VHcfe_CompileScopeDeclarations(VHcgn_codeGenContext* context);
// The end of a scope's SAVE and SAVE-CLEAR declarations: the count saved
// shelves restored (opcode RestoreSaved) and their masking entries popped.
void VHcfe_EndScopeSaves(uint32_t count, VHcgn_codeGenContext* context);
// A scope of its own: name level and scope frame; closing it emits the end
// of its local shelves (opcode EndLocals) when the scope made any.
void VHcfe_OpenLocalScope(uint32_t flags, VHcgn_codeGenContext* context, int saveParseStreams);
void VHcfe_CloseLocalScope(VHcgn_codeGenContext* context);

// Creates a local shelf definition in the current scope frame, numbers it
// and, with emit set, emits its declaration (opcode DeclareLocal). Returns its slot.
int32_t VHcfe_AllocateLocalShelf(VHcfe_symbolEntry* entry, int variable, int32_t size,
                                 int sizeGiven, int emit, int integer, uint32_t kind,
                                 uint32_t subKind, VHcgn_codeGenContext* context);

// Numbers a new global shelf of the type and enters its descriptor in the
// writer's list; the number indexes the type's global section (built-in
// shelves first).
uint32_t VHcfe_NumberGlobalShelf(uint32_t kind, VHcfe_shelfDescriptor* descriptor);
const std::vector<VHcfe_shelfDescriptor*>& VHcfe_UserGlobalShelves(uint32_t kind);
const std::vector<VHcfe_shelfDescriptor*>& VHcfe_LocalShelfTemplates(uint32_t kind);
uint32_t VHcfe_GlobalShelfCount(uint32_t kind);
uint32_t VHcfe_LocalShelfCount(uint32_t kind);

// The shelf record of sections 7 to 14 for a user shelf.
struct VHcfe_shelfRecordWords {
    uint32_t flags;
    uint32_t declaredSize;
    uint32_t initialCount;
};
VHcfe_shelfRecordWords VHcfe_ShelfRecordOf(const VHcfe_shelfDescriptor* descriptor);

// The shelves made by their first use are marked initialised at the start
// of processing (run once, after the program's last rule).
void VHcfe_MarkImplicitShelvesInitialised();

// The usage warning (2042) for every global shelf that was not both given a
// value and read; run once the whole program has been read.
void VHcfe_WarnUnusedGlobalShelves();
// The same for a LOCAL shelf, as its scope frame is left (a scope-frame
// leave callback).
void VHcfe_WarnUnusedLocalShelf(VHcfe_shelfDescriptor* descriptor);
