// The function table: one record for every function of a program (defined
// in the language, operator and conversion functions, external and external
// output functions), the two name tables that find them by name, the two
// definition lists that give them their ordinals, and the writer of image
// sections 27 (defined functions) and 28 (external functions).
#pragma once

#include <cstddef>
#include <cstdint>

#include "image.h"

struct VHcfe_symbolEntry;
struct VHcfe_keywordEntry;
struct VHcptt_expressionNode;
struct VHcgn_codeGenContext;

// Return kinds (value kinds of results).
enum VHcgn_returnKind : uint32_t {
    VHcgn_returnNone = 0,
    VHcgn_returnCounter = 2,
    VHcgn_returnSwitch = 3,
    VHcgn_returnStream = 4,
    VHcgn_returnOpaque = 5,
    VHcgn_returnOutput = 13,
    VHcgn_returnSource = 14,
};

// Class bits of an argument.
enum VHcgn_argumentClass : uint32_t {
    VHcgn_classValue = 16,
    VHcgn_classReadOnly = 32,
    VHcgn_classModifiable = 48,
    VHcgn_classRemainder = 64,
};

// Herald kinds.
enum VHcgn_heraldKind : uint32_t {
    VHcgn_heraldNone = 1,
    VHcgn_heraldComma = 2,
    VHcgn_heraldNamed = 3
};

// Frame kinds: 0 counter and switch values, 1 stream values, 2 opaque
// values, 3 shelf references (and the REMAINDER of an external function),
// 4 the REMAINDER of a function defined in the language.
inline constexpr uint32_t VHcgn_frameKindCount = 5;

struct VHcgn_herald {
    uint32_t kind = VHcgn_heraldNone;
    const char* text = nullptr;
    uint32_t length = 0;
    VHcfe_keywordEntry* keyword = nullptr;
};

struct VHcgn_argumentRecord {
    VHcfe_symbolEntry* name = nullptr;
    uint32_t nameHandle = 0;  // constant-pool offset of the name
    uint32_t classKeyword = 0;  // VALUE, READ-ONLY, MODIFIABLE or REMAINDER
    uint32_t hasTypeSet = 0;
    uint32_t typeKeyword = 0;  // COUNTER, SWITCH, STREAM or OPAQUE
    uint32_t shelfKind = 0;  // 2 counter, 3 switch, 4 stream, 5 opaque
    uint32_t subtype = 0;  // the opaque type number for kind 5
    uint64_t typeSet = 0;  // accepted value types of an operator argument
    uint32_t classBits = 0;
    uint32_t frameKind = 0;
    uint32_t frameIndex = 0;
    VHcgn_herald herald;
    VHcgn_herald repeating;  // of a REMAINDER argument
    uint32_t optional = 0;
    uint32_t optionalIndex = 0;
    uint32_t hasInitial = 0;
    int32_t initialValue = 0;  // number, switch (1 true) or the string's length
    uint32_t initialString = 0;  // constant-pool offset of a default string
    const char* initialText = nullptr;
    VHcgn_argumentRecord* next = nullptr;
};

struct VHcgn_libraryRecord {
    const char* entryText = nullptr;
    uint32_t entryLength = 0;
    uint32_t entryHandle = 0;
    const char* libraryText = nullptr;
    uint32_t libraryLength = 0;
    uint32_t libraryHandle = 0;
};

struct VHcgn_functionRecord {
    const char* nameText = nullptr;
    uint32_t nameLength = 0;
    uint32_t nameHandle = 0;
    uint32_t ordinal = 0;
    uint32_t internal = 0;
    uint32_t conversionMark = 0;
    uint32_t returnKeyword = 0;
    uint32_t returnKind = 0;
    uint32_t returnSubtype = 0;
    VHcgn_libraryRecord* library = nullptr;
    uint32_t parenthesised = 0;
    uint32_t entryPosition = 0;
    uint32_t argumentCount = 0;
    uint32_t optionalCount = 0;
    uint32_t optionalWithoutDefault = 0;
    uint32_t frameCounts[VHcgn_frameKindCount] = {};
    uint32_t defined = 0;
    uint32_t declared = 0;
    uint32_t callClassFlag = 0;
    uint32_t callClassLevel = 0;
    uint32_t hasRemainder = 0;
    uint32_t compilerInternal = 0;
    uint32_t list = 0;  // 0 the defined list, 1 the external list
    VHcgn_argumentRecord* arguments = nullptr;
    VHcgn_functionRecord* listLink = nullptr;
    VHcgn_functionRecord* bucketLink = nullptr;
};

void VHcgn_InitFunctionTable();
void VHcgn_TermFunctionTable();

VHcgn_functionRecord* VHcgn_NewFunctionRecord(const char* name, size_t length, uint32_t list,
                                              uint32_t table);
VHcgn_functionRecord* VHcgn_FindFunction(const char* name, size_t length, uint32_t table);
VHcgn_functionRecord* VHcgn_AppendFunctionToList(VHcgn_functionRecord* record, uint32_t list);
int VHcgn_FindVisibleFunction(const char* text, size_t length, int* found, uint32_t* typeKeyword,
                              uint32_t* type);
int VHcgn_IsVisibleOutputFunction(const char* text, size_t length);
int VHcgn_IsFunctionName(const char* text, size_t length);
VHcgn_functionRecord* VHcgn_ParseFunctionName(uint32_t table);
VHcgn_functionRecord* VHcgn_CreateUndeclaredFunction(const char* name, size_t length,
                                                     uint32_t list);

VHcgn_functionRecord* VHcgn_AllocFunctionRecord();
VHcgn_argumentRecord* VHcgn_AllocArgumentRecord();
void VHcgn_FreeArgumentRecord(VHcgn_argumentRecord* record);
VHcgn_libraryRecord* VHcgn_AllocLibraryRecord();

void VHcgn_SetDefaultFunctionLibrary(VHcgn_codeGenContext* context);
void VHcgn_ParseFunctionLibrary(VHcgn_libraryRecord* library, const char* functionName);
void VHcgn_FailTooManyParameters(uint32_t count);
inline constexpr uint32_t VHcgn_maxFunctionParameters = 16383;

// The slot of an argument within its frame kind, counted from the last one.
uint32_t VHcgn_ArgumentSlot(const VHcgn_functionRecord* function,
                            const VHcgn_argumentRecord* argument);
// Number of optional-flag words of a function.
inline uint32_t VHcgn_OptionalFlagWords(const VHcgn_functionRecord* f) {
    return (f->optionalCount + 15) / 16;
}

void VHcgn_WriteFunctionTables(const VHimg_writer& write);
