// Program tables: the 46 rules lists (one per rule kind) to which rule
// compilers attach the code blocks of rules, the seven name tables of
// rule-header names, the built-in shelves of every program, and the
// program-wide words of the image header and a few small sections.
#pragma once

#include <cstdint>
#include <deque>

#include "image.h"

inline constexpr uint32_t VHcgn_ruleKindCount = 46;
inline constexpr uint32_t VHcgn_nameTableBuckets = 151;

// Rule kinds used by name in the code generator.
enum VHcgn_ruleKind : uint32_t {
    VHcgn_rkImplied = 0,
    VHcgn_rkPcdata = 1,
    VHcgn_rkSgmlError = 2,
    VHcgn_rkHashImplied = 3,
    VHcgn_rkSgmlComment = 4,
    VHcgn_rkSgmlCommentImplied = 5,
    VHcgn_rkMarkedIgnore = 6,
    VHcgn_rkMarkedIgnoreImplied = 7,
    VHcgn_rkMarkedCdata = 8,
    VHcgn_rkMarkedCdataImplied = 9,
    VHcgn_rkMarkedRcdata = 10,
    VHcgn_rkMarkedRcdataImplied = 11,
    VHcgn_rkIncludeStart = 12,
    VHcgn_rkIncludeStartImplied = 13,
    VHcgn_rkIncludeEnd = 14,
    VHcgn_rkIncludeEndImplied = 15,
    VHcgn_rkTextEntityImplied = 16,
    VHcgn_rkTextEntityImpliedDefault = 17,
    VHcgn_rkTextCapacity = 18,
    VHcgn_rkTextCharset = 20,
    VHcgn_rkTextSyntax = 22,
    VHcgn_rkTextDtd = 24,
    VHcgn_rkTextDocument = 26,
    VHcgn_rkFindEnd = 27,
    VHcgn_rkFindBody = 28,
    VHcgn_rkFindStart = 29,
    VHcgn_rkDocumentEnd = 30,
    VHcgn_rkDocumentProcessor = 31,
    VHcgn_rkDocumentStart = 32,
    VHcgn_rkProcessStart = 33,
    VHcgn_rkProcess = 34,
    VHcgn_rkProcessEnd = 35,
    VHcgn_rkSystemStart = 36,
    VHcgn_rkSystemEnd = 37,
    VHcgn_rkInvalidData = 38,
    VHcgn_rkInvalidDataImplied = 39,
    VHcgn_rkSgmlDeclarationEnd = 40,
    VHcgn_rkDtdEnd = 41,
    VHcgn_rkDtdStart = 42,
    VHcgn_rkPrologEnd = 43,
    VHcgn_rkPrologInError = 44,
    VHcgn_rkEpilogStart = 45,
};

// A rules list, and likewise a named entry of a name table: its name in the
// constant pool, its rules' main-code offsets in list order.
struct VHcgn_rulesList {
    const char* name;
    uint32_t nameOffset;
    uint32_t nameLength;
    uint32_t firstRule;  // the first-rule word
    uint32_t unconditional;  // set when the first rule entered was unconditional
    uint32_t number;  // creation order within its table
    std::deque<uint32_t> rules;  // main-code offsets of the rule code blocks
    VHcgn_rulesList* nextInOrder;
    VHcgn_rulesList* nextInBucket;
};

void VHcgn_InitProgramTables(uint32_t debuggingFlag);
void VHcgn_TermProgramTables();
// The program-wide debugging flag of the compile request (header word 11).
uint32_t VHcgn_DebuggingInformation();

VHcgn_rulesList* VHcgn_GetRulesList(uint32_t kind);
// The list of a kind when it was created, else null.
VHcgn_rulesList* VHcgn_FindRulesList(uint32_t kind);
const char* VHcgn_RuleKindName(uint32_t kind);

VHcgn_rulesList* VHcgn_InternElementName(const char* text, uint32_t length);
VHcgn_rulesList* VHcgn_InternFoldedElementName(char* text, uint32_t length);
VHcgn_rulesList* VHcgn_InternEntityName(const char* text, uint32_t length);
VHcgn_rulesList* VHcgn_InternFoldedEntityName(char* text, uint32_t length);
VHcgn_rulesList* VHcgn_InternTextEntityName(const char* text, uint32_t length);
VHcgn_rulesList* VHcgn_InternFoldedTextEntityName(char* text, uint32_t length);
VHcgn_rulesList* VHcgn_InternReferencedElementName(const char* text, uint32_t length);

int32_t VHcgn_FoldElementRuleNames();
void VHcgn_SetEntityNameCaseFolding(int32_t flag);
int32_t VHcgn_EntityNameCaseFolding();
void VHcgn_SetGeneralNameCaseFolding(int32_t flag);
int32_t VHcgn_GeneralNameCaseFolding();

// Program-wide words.
void VHcgn_SetTranslationType(uint32_t type);
uint32_t VHcgn_TranslationType();
void VHcgn_SetNewlineSequence(const char* text, uint32_t length);
// A repeated NEWLINE declaration: the later text replaces the recorded one.
void VHcgn_ReplaceNewlineSequence(const char* text, uint32_t length);
void VHcgn_SetInputRecordMaxima(uint32_t first, uint32_t second);
void VHcgn_RaiseInputRecordMaxima(uint32_t first, uint32_t second);
void VHcgn_RaiseFrameMaximum(uint32_t value);
void VHcgn_SetReferentsUsed();
int32_t VHcgn_ReferentsUsed();
void VHcgn_SetElementAttributesUsed();
void VHcgn_SetDataAttributesUsed();
void VHcgn_SetExternalFunctionsUsed();
void VHcgn_SetGroupMaskWords(uint32_t words);
void VHcgn_SetBinaryOutputOrdering(uint32_t value);
void VHcgn_SetLettersPairs(const char* lower, const char* upper, uint32_t count);
int32_t VHcgn_NewlineDeclared();
const char* VHcgn_NewlineText();
uint32_t VHcgn_NewlineLength();

// Built-in shelves: streams 1 to 20, counters 1 to 11, switches 1 to 3.
enum VHcgn_shelfType : uint32_t {
    VHcgn_typeCounter = 2,
    VHcgn_typeSwitch = 3,
    VHcgn_typeStream = 4,
    VHcgn_typeOpaque = 5
};
enum VHcgn_builtinStream : uint32_t {
    VHcgn_stAnonymous = 1,
    VHcgn_stProcessOutput = 2,
    VHcgn_stError = 3,
    VHcgn_stSuppress = 4,
    VHcgn_stAdditionalInfo = 5,
    VHcgn_stAppinfo = 6,
    VHcgn_stCommandLineNames = 7,
    VHcgn_stDoctype = 8,
    VHcgn_stFileName = 9,
    VHcgn_stLibrary = 10,
    VHcgn_stLibpath = 11,
    VHcgn_stLibvalue = 12,
    VHcgn_stMessage = 13,
    VHcgn_stPlatformInfo = 14,
    VHcgn_stRecoveryInfo = 15,
    VHcgn_stFunctionTraceBuffer = 16,
    VHcgn_stLanguageVersion = 17,
    VHcgn_stSgml = 18,
    VHcgn_stMainOutput = 19,
    VHcgn_stUnattachedStream = 20,
};
enum VHcgn_builtinCounter : uint32_t {
    VHcgn_ctSize = 1,
    VHcgn_ctFunctionTraceDepth = 2,
    VHcgn_ctEteDocumentInfo = 3,
    VHcgn_ctClass = 4,
    VHcgn_ctErrorCode = 5,
    VHcgn_ctItem = 6,
    VHcgn_ctLineNumber = 7,
    VHcgn_ctMarkupErrorCount = 8,
    VHcgn_ctMarkupWarningCount = 9,
    VHcgn_ctMarkupErrorTotal = 10,
    VHcgn_ctMarkupWarningTotal = 11,
};
enum VHcgn_builtinSwitch : uint32_t {
    VHcgn_swFirst = 1,
    VHcgn_swLast = 2,
    VHcgn_swPrologInError = 3
};
inline constexpr uint32_t VHcgn_builtinStreamCount = 20;
inline constexpr uint32_t VHcgn_builtinCounterCount = 11;
inline constexpr uint32_t VHcgn_builtinSwitchCount = 3;

struct VHcgn_builtinShelf {
    uint32_t type;
    uint32_t number;
    const char* name;
    uint32_t usage;
    uint32_t operations;
    uint32_t attributes;
    uint32_t variable;
    uint32_t initialSize;
    uint32_t nameOffset;
};

// Declares the built-in shelves of the translation type (entered with the
// front end's predefined-shelf table when it offers one).
void VHcgn_DeclareBuiltinShelves(uint32_t translationType);
const VHcgn_builtinShelf* VHcgn_BuiltinShelf(uint32_t type, uint32_t number);

// The front end's declaration-first flag and start-up flag (Part of the
// program words the front end sets).
void VHcgn_SetDeclarationFirst(int32_t flag);
int32_t VHcgn_DeclarationFirst();

// Section writers of this module.
void VHcgn_WriteProgramHeader(const VHimg_writer& write);
void VHcgn_WriteLettersPairs(const VHimg_writer& write);
void VHcgn_WriteGlobalShelves(uint32_t section, uint32_t type, const VHimg_writer& write);
void VHcgn_WriteGlobalCounters(const VHimg_writer& write);
void VHcgn_WriteGlobalSwitches(const VHimg_writer& write);
void VHcgn_WriteGlobalStreams(const VHimg_writer& write);
void VHcgn_WriteGlobalOpaqueShelves(const VHimg_writer& write);
void VHcgn_WriteLocalShelves(uint32_t section, uint32_t type, const VHimg_writer& write);
void VHcgn_WriteBinaryOutputOrdering(const VHimg_writer& write);
void VHcgn_WriteElementRuleNames(const VHimg_writer& write);
void VHcgn_WriteFoldedElementRuleNames(const VHimg_writer& write);
void VHcgn_WriteEntityRuleNames(const VHimg_writer& write);
void VHcgn_WriteFoldedEntityRuleNames(const VHimg_writer& write);
void VHcgn_WriteTextEntityRuleNames(const VHimg_writer& write);
void VHcgn_WriteFoldedTextEntityRuleNames(const VHimg_writer& write);
// Pools the name of the process or document driver entry of section 26 when
// its rules list does not exist; called before the pool is written.
void VHcgn_PrepareRulesListNames();
void VHcgn_WriteRulesLists(const VHimg_writer& write);
void VHcgn_WriteInputRecordMaxima(const VHimg_writer& write);
