// Name binding of shelves: reading a shelf name (plain, quoted or a
// predefined '#' name), binding it to its visible definition, declaring it
// implicitly on first use, and the checks of selections on it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "compiler/expressions/nodes.h"
#include "compiler/frontend/symbol_table.h"

struct VHcgn_codeGenContext;

// Bits of the flag byte of a shelf's information record.
enum VHcfe_shelfFlagBits : uint8_t {
    VHcfe_sfDeclared = 1,  // declared by GLOBAL or LOCAL
    VHcfe_sfSet = 2,  // given a value by an action or an initialiser
    VHcfe_sfRead = 4,  // its value was read
    VHcfe_sfSingle = 8,  // exactly one item at the start
    VHcfe_sfKeyed = 16,  // accessed by key
    VHcfe_sfInitialGiven = 32,  // INITIAL { ... } given
    VHcfe_sfOptionalArgument = 64,  // an OPTIONAL argument: may have no value
};

// Bits of the attribute byte.
enum VHcfe_shelfAttributeBits : uint8_t {
    VHcfe_saVariable = 1,
    VHcfe_saSizeGiven = 2,
    VHcfe_saLocal = 4,
    VHcfe_saInitialSize = 8,
    VHcfe_saInteger = 16,
    VHcfe_saInitialSuppressed = 32,
};

// Binding modes.
inline constexpr uint32_t VHcfe_bindDefine = 1;
inline constexpr uint32_t VHcfe_bindLookup = 2;

// The shelf type of a type keyword (COUNTER, INTEGER, INT32, SWITCH, STREAM);
// 0 for any other keyword. The expected-name phrase goes to *expected.
uint32_t VHcfe_ShelfKindOfKeyword(uint32_t keyword, const char** expected);
// The type keyword of a shelf type, for messages.
uint32_t VHcfe_ShelfTypeKeyword(uint32_t kind);
const char* VHcfe_ShelfTypeName(uint32_t kind);
// The checks of a use of a predefined shelf, named as written: the rules it
// belongs to and the translation types that have it.
void VHcfe_CheckPredefinedShelfUse(VHcfe_symbolEntry* entry, uint32_t kind, const char* name,
                                   size_t length);
// A "#" name that names no predefined shelf of the kind.
void VHcfe_ReportNotPredefined(uint32_t kind, const char* name, size_t length);

// Reads the current token as a shelf name of the kind and binds it: in mode
// 1 (a declaration) the name is only read and checked, in mode 2 it is looked
// up and declared implicitly when it has no visible definition of the kind.
// *predefined tells whether a '#' name of a predefined shelf was read.
VHcfe_symbolEntry* VHcfe_BindShelfName(uint32_t kind, const char* expected, int* predefined,
                                       uint32_t mode);
VHcfe_symbolEntry* VHcfe_LookupShelfName(uint32_t kind, const char* expected, int* predefined);

// The old stream names OUTPUT and SGML stand for #MAIN-OUTPUT and #SGML
// (warning 2132), unless the program declared a stream of that name: when
// the current token is one of them it is rewritten to the built-in name and
// the answer is true.
bool VHcfe_MapObsoleteStreamToken();

// A name with a visible definition of the kind, declared implicitly as a
// global shelf when missing (reported as undeclared once declarations are
// required and report is set).
VHcfe_symbolEntry* VHcfe_GetOrCreateShelfDefinition(uint32_t kind, const char* name, size_t length,
                                                    int report);
// The predefined shelf of a folded '#' name and kind, or null.
VHcfe_symbolEntry* VHcfe_FindPredefinedShelfByName(uint32_t kind, const char* name, size_t length);

// The information record of the entry's visible definition of the kind.
VHcfe_shelfInfo* VHcfe_GetShelfInfo(VHcfe_symbolEntry* entry, uint32_t kind);
void VHcfe_MarkShelfUsed(VHcfe_symbolEntry* entry, uint32_t kind);
void VHcfe_MarkShelfSet(VHcfe_symbolEntry* entry, uint32_t kind);

// Checks an indexer node against what the shelf allows (constant ITEM
// selectors below 1 or beyond a fixed size, keys on keyless shelves).
void VHcfe_CheckShelfSelector(VHcfe_symbolEntry* entry, uint32_t kind,
                              VHcptt_expressionNode* indexer);
// After a selection's value is used: pops the compile-time item the
// selector left (a counter for ITEM, a string for KEY, nothing for LASTMOST).
void VHcfe_PopNodeTemporary(VHcptt_expressionNode* indexer);

// Set once the program has declared a shelf explicitly; implicit uses are
// reported from then on.
void VHcfe_SetDeclarationsRequired();
int VHcfe_DeclarationsRequired();
void VHcfe_ResetShelfBinding();
