// The SGML declaration processor: the recognizer states that read an SGML
// declaration at the start of a document, the declared concrete-syntax object
// they build, and its table-driven tokenizer. The states run inside the
// kernel's event loop with its context; they are entered from the kernel's
// document-start state and hand over to its prolog state.
#pragma once

#include <cstddef>
#include <cstdint>

#include "markup/kernel/kernel.h"

// ---------------------------------------------------------------------------
// Declared syntax object

// Character kinds of a declared syntax.
enum : uint32_t {
    SDC_RE = 0,
    SDC_RS = 1,
    SDC_SPACE = 2,
    SDC_SEPCHAR = 3,
    SDC_MSICHAR = 4,
    SDC_MSOCHAR = 5,
    SDC_MSSCHAR = 6,
    SDC_FUNCHAR = 7,
    SDC_SGML = 8,
    SDC_NONSGML = 9,
    SDC_UNDESCRIBED = 10,
};

// Character flags.
enum : uint32_t {
    SDC_NAME = 1u << 0,
    SDC_NAMESTART = 1u << 1,
    SDC_DIGIT = 1u << 2,
    SDC_LETTER = 1u << 3,
    SDC_LOWER = 1u << 4,
    SDC_MINDATA = 1u << 5,
    SDC_SHUNNED = 1u << 6,
    SDC_SHUNNED_EXPLICIT = 1u << 7,
    SDC_SIGNIFICANT = 1u << 8,
    SDC_IN_DELIMITER = 1u << 9,
    SDC_NAMED_FUNCTION = 1u << 10,
};

// Extra recognition-mask bits of a delimiter node.
inline constexpr uint32_t SDC_BEFORE_NAMESTART = 1u << 29;
inline constexpr uint32_t SDC_BEFORE_DIGIT = 1u << 30;
inline constexpr uint32_t SDC_CLOSES_TAG = 1u << 31;

struct VHsdc_delimiterNode {
    VHsdc_delimiterNode* next;
    uint32_t mask;
    uint32_t code;  // delimiter role, or 3 for a short reference
    uint32_t index;  // short-reference number
    size_t matched;  // the string plus a following delimiter declared in context
    size_t consumed;  // the delimiter's own string
    unsigned char* text;
};

struct VHsdc_blankShortRef {
    VHsdc_blankShortRef* next;
    uint32_t index;
    size_t before;  // characters before the blank sequence
    uint32_t leastBlanks;  // 1 for B, 2 for BB
    size_t after;
    unsigned char* text;  // before + after, without the blank letters
};

struct VHsdc_nameNode {
    VHsdc_nameNode* next;
    uint32_t code;  // token code of a reserved name, or the character of a function
    size_t length;
    unsigned char* text;
};

struct VHsdc_characterRecord {
    uint32_t kind;
    uint32_t flags;
    uint32_t fold;
    uint32_t digit;
    VHsdc_delimiterNode* delimiters;
    VHsdc_blankShortRef* blankRefs;
    VHsdc_nameNode* reservedNames;
    VHsdc_nameNode* functionNames;
    VHsdc_nameNode* ownFunctionName;
    const unsigned char* description;
    size_t descriptionLength;
};

struct VHsdc_declaredSyntax {
    VHkrn_syntax base;
    VHsdc_characterRecord chars[256];
    char keywords[128];
};

inline VHsdc_declaredSyntax* SDC(VHkrn_syntax* s) {
    return reinterpret_cast<VHsdc_declaredSyntax*>(s);
}
inline bool VHsdc_IsDeclaredSyntax(const VHkrn_syntax* s) { return s && s->characterRecords; }

int VHsdc_CreateDeclaredSyntax(VHkrn_parserFrame* ctx, VHkrn_syntax** out);
uint32_t VHsdc_NextTokenDeclaredSyntax(VHkrn_parserFrame* ctx);
int VHsdc_FindReservedName(const VHkrn_syntax* s, const unsigned char* text, size_t length,
                           uint32_t* code);
int VHsdc_FindFunctionName(const VHkrn_syntax* s, const unsigned char* text, size_t length,
                           int fold, uint32_t* character);
// Allocates from the syntax's own arena.
int VHsdc_SyntaxAllocate(VHkrn_parserFrame* ctx, VHkrn_syntax* s, size_t size, void** out);
int VHsdc_AddReservedName(VHkrn_parserFrame* ctx, VHkrn_syntax* s, uint32_t code,
                          const unsigned char* text, size_t length);
int VHsdc_AddFunctionName(VHkrn_parserFrame* ctx, VHkrn_syntax* s, uint32_t character,
                          uint32_t kind, uint32_t extraFlags, const unsigned char* text,
                          size_t length);
void VHsdc_FinishSyntaxRecords(VHkrn_syntax* s);

// ---------------------------------------------------------------------------
// Work area of one declaration (allocated from the context's own arena)

struct VHsdc_baseSet {
    VHsdc_baseSet* next;
    VHkrn_entity* entity;
    uint32_t cls[256];
    unsigned char partner[256];
    unsigned char digit[256];
    unsigned char firstDocument[256];
    unsigned char graphic[256];
    unsigned char used[256];
    uint32_t count[256];
    uint32_t described;
    uint32_t checked;
    int letterB;  // base character that is the letter B, or -1
};

struct VHsdc_syntaxCharacter {
    unsigned char document;
    unsigned char switched;
    unsigned char graphic;
    uint32_t count;
    uint32_t flags;  // 1 first of a switch pair, 2 second, 4 markup character, 16 described
};

inline constexpr int SDC_ROLE_COUNT = 55;

struct VHsdc_work {
    unsigned char map[256];
    unsigned char mapped[256];
    VHsdc_syntaxCharacter sc[256];
    VHsdc_delimiterNode* roleNode[SDC_ROLE_COUNT];
    unsigned char roleGiven[SDC_ROLE_COUNT];
    unsigned char roleConflict[SDC_ROLE_COUNT];
    unsigned char roleReference[SDC_ROLE_COUNT];
    unsigned char reservedGiven[VHkrn_reservedNameCount];
    unsigned char capacityGiven[VHkrn_capacityCount];
    unsigned char quantityGiven[VHkrn_quantityCount];
    unsigned char derived[10];
    unsigned char derivedConflict[10];
    unsigned char shortRefDone[32];
    unsigned char* copy;
    size_t copyLength;
    unsigned char* msc;
    size_t mscLength;
    bool mscKept;
    bool nestcDeclared;
    VHsdc_delimiterNode* netNode;
    VHsdc_blankShortRef* blankFirst;
    uint32_t shortRefCount;
    uint32_t referenceShortRefs;
    VHsdc_baseSet* baseSets;
    VHsdc_baseSet* current;  // base set of the document character set being described
    VHsdc_baseSet* syntaxBase;  // base set of the syntax-reference character set
    uint32_t syntaxBaseCount;
    VHkrn_entity* capacityEntity;
    VHkrn_entity* syntaxEntity;
    bool capacityChecked, syntaxChecked;
    uint32_t askedKind;
    uint32_t rangeStart, rangeCount;
    uint32_t keyword;
    uint32_t namingValue;
    uint32_t descStart, descCount;
    uint32_t lowerCaseLetters;
    uint32_t switchFrom;
    uint32_t scopeInstance;
    bool pendingSpace;
    bool msiDefined, msoDefined;
    bool accepted;
    uint32_t acceptedChar;
    bool irvBaseSet;
    bool fromPublicText;
    bool coreSyntax;
    bool letterBGiven;
    uint32_t literalCount;  // characters of a description literal placed so far
    VHkrn_entity builtinEntity;
    VHkrn_textPiece builtinPiece;
};

inline VHsdc_work* W(VHkrn_parserContext* c) {
    return static_cast<VHsdc_work*>(c->sgmlDeclaration);
}

// ---------------------------------------------------------------------------
// States and actions

// First state of the declaration: entered from the kernel's document start
// when MDO is followed by the reserved name SGML; the scan position is at MDO.
void VHsdc_SgmlDeclarationState(VHkrn_parserFrame* ctx);

// Actions (sgmldecl_actions.cpp). Those returning int give 1 to go on and 0
// after an event (a message or event 5).
int VHsdc_BeginSgmlDeclaration(VHkrn_parserContext* c);
int VHsdc_BeginDocumentCharset(VHkrn_parserContext* c);
int VHsdc_CompleteDeclaredSyntax(VHkrn_parserContext* c);
int VHsdc_ActivateDeclaredSyntax(VHkrn_parserContext* c);
int VHsdc_TextEquals(const unsigned char* text, size_t length, const char* string);

int VHsdc_NewBaseSet(VHkrn_parserContext* c);
int VHsdc_MakeTextEntity(VHkrn_parserContext* c, uint32_t textClass, VHkrn_entity** out);
int VHsdc_OpenDeclarationEntity(VHkrn_parserContext* c, uint32_t kind);
int VHsdc_OpenBaseSetText(VHkrn_parserContext* c);
int VHsdc_MakeCapacityText(VHkrn_parserContext* c);
int VHsdc_OpenCapacityText(VHkrn_parserContext* c);
int VHsdc_MakeSyntaxText(VHkrn_parserContext* c);
int VHsdc_OpenSyntaxText(VHkrn_parserContext* c);
int VHsdc_MakeCoreSyntaxText(VHkrn_parserContext* c);
int VHsdc_OpenCoreSyntaxText(VHkrn_parserContext* c);
VHsdc_baseSet* VHsdc_FindBaseSet(VHkrn_parserContext* c);
void VHsdc_OpenBuiltinDescription(VHkrn_parserContext* c);
void VHsdc_DescribeBaseCharacters(VHkrn_parserContext* c, uint32_t cls);
void VHsdc_DescribeTab(VHkrn_parserContext* c);
void VHsdc_DescribeLetterB(VHkrn_parserContext* c);
void VHsdc_DescribeDigits(VHkrn_parserContext* c, uint32_t value);
void VHsdc_DescribeLowerCaseLetters(VHkrn_parserContext* c, uint32_t partner);
void VHsdc_DescribeGraphic(VHkrn_parserContext* c, uint32_t character);

void VHsdc_RangeFirst(VHkrn_parserContext* c);
void VHsdc_RangeCount(VHkrn_parserContext* c);
void VHsdc_RangeEnd(VHkrn_parserContext* c);
// A number token of the form digits, '-', digits read as a character range:
// 1 when it was one.
int VHsdc_NumberTokenRange(VHkrn_parserContext* c);
void VHsdc_CheckRangeUndescribed(VHkrn_parserContext* c);
void VHsdc_DescribeRangeFromBaseSet(VHkrn_parserContext* c);
void VHsdc_DescribeRangeUnused(VHkrn_parserContext* c);
int VHsdc_DescribeRangeByLiteral(VHkrn_parserContext* c);
int VHsdc_EndBaseSetDescription(VHkrn_parserContext* c);
int VHsdc_EndDocumentCharset(VHkrn_parserContext* c);

void VHsdc_SelectSyntaxBaseSet(VHkrn_parserContext* c);
void VHsdc_CheckSyntaxRangeUndescribed(VHkrn_parserContext* c);
void VHsdc_ApplySyntaxRangeFromBaseSet(VHkrn_parserContext* c);
int VHsdc_DescribeSyntaxRangeByLiteral(VHkrn_parserContext* c);
void VHsdc_DescribeSyntaxRangeUnused(VHkrn_parserContext* c);
int VHsdc_CheckSyntaxCharset(VHkrn_parserContext* c);
int VHsdc_BuildSyntaxTranslation(VHkrn_parserContext* c);
void VHsdc_ClearShunnedCharacters(VHkrn_parserContext* c);
void VHsdc_ShunCharacter(VHkrn_parserContext* c);
void VHsdc_SwitchFromCharacter(VHkrn_parserContext* c);
void VHsdc_SwitchToCharacter(VHkrn_parserContext* c);
// The SWITCHES check after the delimiters: error
// VHkrn_msgSwitchFromCharacterClass for one first character of a pair that is
// no markup character; 1 when none is left.
int VHsdc_CheckSwitchedCharacters(VHkrn_parserContext* c);

void VHsdc_SetFunctionCharacter(VHkrn_parserContext* c);
void VHsdc_AcceptFunctionCharacter(VHkrn_parserContext* c, uint32_t kind);
int VHsdc_CheckAddedFunctionName(VHkrn_parserContext* c);
void VHsdc_SetAddedFunctionCharacter(VHkrn_parserContext* c);
int VHsdc_AddFunction(VHkrn_parserContext* c);
void VHsdc_SetNamecaseGeneral(VHkrn_parserContext* c);

void VHsdc_CheckNamingLiteral(VHkrn_parserContext* c, int nameStart);
void VHsdc_PairNamingLiterals(VHkrn_parserContext* c, int nameStart);
void VHsdc_AppendCharacterRange(VHkrn_parserContext* c);
void VHsdc_CheckLiteralCharacters(VHkrn_parserContext* c);
void VHsdc_AppendLiteralText(VHkrn_parserContext* c);
void VHsdc_AppendReferencedCharacter(VHkrn_parserContext* c);

int VHsdc_CheckDeclaredDelimiter(VHkrn_parserContext* c);
int VHsdc_DeclareGeneralDelimiter(VHkrn_parserContext* c);
int VHsdc_RegisterDerivedDelimiters(VHkrn_parserContext* c);
int VHsdc_UseReferenceGeneralDelimiters(VHkrn_parserContext* c);
int VHsdc_UseReferenceShortReferences(VHkrn_parserContext* c);
void VHsdc_CheckDeclaredShortReference(VHkrn_parserContext* c);
int VHsdc_DeclareShortReference(VHkrn_parserContext* c);
int VHsdc_FinishShortReferences(VHkrn_parserContext* c);
void VHsdc_CheckNetDelimiter(VHkrn_parserContext* c);
void VHsdc_RemoveShortTagDelimiters(VHkrn_parserContext* c);

int VHsdc_CheckReplacementName(VHkrn_parserContext* c);
int VHsdc_EndReservedNames(VHkrn_parserContext* c);

void VHsdc_SetUnlimitedCapacities(VHkrn_parserContext* c);
void VHsdc_SetCapacityValue(VHkrn_parserContext* c);
int VHsdc_CheckTotalCapacity(VHkrn_parserContext* c);
void VHsdc_SetUnlimitedQuantities(VHkrn_parserContext* c);
void VHsdc_SetQuantityValue(VHkrn_parserContext* c);

int VHsdc_BeginInstanceScope(VHkrn_parserContext* c);
void VHsdc_ExchangeSyntaxes(VHkrn_parserContext* c);
void VHsdc_ResetSyntaxTables(VHkrn_parserContext* c);
int VHsdc_CheckFormalPublicIdentifiers(VHkrn_parserContext* c);
int VHsdc_SetApplicationInfo(VHkrn_parserContext* c);

// Role of a delimiter role name, or 0; index of a capacity or quantity name,
// or -1 (the reserved-name token code is the argument).
uint32_t VHsdc_DelimiterRole(uint32_t code);
int VHsdc_CapacityIndex(uint32_t code);
int VHsdc_QuantityIndex(uint32_t code);
bool VHsdc_IsReplaceableName(uint32_t code);
uint32_t VHsdc_ReservedCode(const char* name);

// Number of the current token, 0 when it does not fit in 32 bits.
int VHsdc_TokenNumber(VHkrn_parserContext* c, uint32_t* value);
