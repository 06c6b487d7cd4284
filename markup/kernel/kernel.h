// The SGML kernel's own context and the services its recognizer states share.
// Everything here lives in caller-supplied memory (memory.cpp); nothing is
// global. The public frame is in include/markup_parser.h.
#pragma once

#include <type_traits>
#include <cstddef>
#include <cstdint>

#include "markup_messages.h"
#include "markup_parser.h"
#include "markup_records.h"

// ---------------------------------------------------------------------------
// Token codes and recognition modes (tokenizer.cpp)

enum : uint32_t {
    T_NONE = 0,
    T_MORE = 1,
    T_DATA = 2,
    T_SHORTREF = 3,
    T_NAME = 4,
    T_NAMETOKEN = 5,
    T_FUNCREF = 6,
    T_NUMBER = 7,
    T_NUMBERTOKEN = 8,
    T_CHARREF = 9,
    T_RE = 10,
    T_RS = 11,
    T_SEPCHAR = 12,
    T_SPACE = 13,
    T_NONMINIMUM = 14,
    T_NONSGML = 15,
    T_END_SUBSET = 16,
    T_END_ENTITY = 17,
    T_END_DOCUMENT = 18,
    T_AND = 19,
    T_COM = 20,
    T_CRO = 21,
    T_DSC = 22,
    T_DSO = 23,
    T_DTGC = 24,
    T_DTGO = 25,
    T_ERO = 26,
    T_ETAGO = 27,
    T_ETAGO_TAG = 28,
    T_GRPC = 29,
    T_GRPO = 30,
    T_HCRO = 31,
    T_LIT = 32,
    T_LITA = 33,
    T_MDC = 34,
    T_MDO = 35,
    T_MINUS = 36,
    T_MSC = 37,
    T_NESTC = 38,
    T_NET = 39,
    T_OPT = 40,
    T_OR = 41,
    T_PERO = 42,
    T_PERO_ALONE = 43,
    T_PIC = 44,
    T_PIO = 45,
    T_PLUS = 46,
    T_REFC = 47,
    T_REP = 48,
    T_RNI = 49,
    T_SEQ = 50,
    T_STAGO = 51,
    T_STAGO_TAG = 52,
    T_TAGC = 53,
    T_VI = 54,
    T_RESERVED = 55,
    // XML mode: "--" inside a comment that does not end it (no reserved
    // name has this code).
    T_XML_COMMENT_HYPHENS = 250,
};

// Reserved-name token codes used by the kernel's states.
enum : uint32_t {
    R_ANY = 56,
    R_ATTLIST = 61,
    R_CDATA = 67,
    R_DEFAULT = 76,
    R_DOCTYPE = 79,
    R_ELEMENT = 88,
    R_EMPTY = 89,
    R_ENDTAG = 90,
    R_ENTITY = 94,
    R_IGNORE = 120,
    R_INCLUDE = 123,
    R_LINK = 128,
    R_MD = 136,
    R_MS = 141,
    R_NDATA = 153,
    R_NOTATION = 161,
    R_O = 168,
    R_PCDATA = 173,
    R_PI = 175,
    R_PUBLIC = 181,
    R_RCDATA = 184,
    R_SDATA = 193,
    R_SGML = 196,
    R_SHORTREF = 199,
    R_STARTTAG = 204,
    R_SUBDOC = 205,
    R_SYSTEM = 208,
    R_TEMP = 212,
    R_USELINK = 217,
    R_USEMAP = 218,
};

// Recognition modes: each bit lets the tokenizer recognize the delimiters of one
// place in the markup; a state stores the or of the modes it stands in.
inline constexpr uint32_t MODE_ATTR_LITERAL = 1u << 0;  // attribute value literal
inline constexpr uint32_t MODE_CDATA_CONTENT = 1u << 1;  // CDATA element content
inline constexpr uint32_t MODE_CDATA_SECTION = 1u << 2;  // CDATA marked section
inline constexpr uint32_t MODE_COMMENT = 1u << 3;  // comment
inline constexpr uint32_t MODE_PROLOG = 1u << 4;  // prolog and document start
inline constexpr uint32_t MODE_DECL_ATTRS =
    1u << 5;  // attribute specification list inside a markup declaration
inline constexpr uint32_t MODE_SUBSET = 1u << 6;  // declaration subset
inline constexpr uint32_t MODE_SUBSET_DSC = 1u << 7;  // declaration subset that a single ']' closes
inline constexpr uint32_t MODE_ELEMENT_CONTENT = 1u << 8;  // element content
inline constexpr uint32_t MODE_GROUP = 1u << 9;  // group in a markup declaration
inline constexpr uint32_t MODE_IGNORED = 1u << 10;  // ignored marked section
inline constexpr uint32_t MODE_LIT_CLOSE = 1u << 11;  // literal opened by LIT
inline constexpr uint32_t MODE_LITA_CLOSE = 1u << 12;  // literal opened by LITA
inline constexpr uint32_t MODE_PARAMS = 1u << 13;  // markup declaration parameters
inline constexpr uint32_t MODE_SGMLDECL = 1u << 14;  // SGML declaration parameters
inline constexpr uint32_t MODE_PARAMS_MINUS =
    1u << 15;  // declaration parameters in which '-' is a name token
inline constexpr uint32_t MODE_BASESET_TEXT =
    1u << 16;  // character-class description: names, numbers, literals and comments
inline constexpr uint32_t MODE_MIXED_CONTENT = 1u << 17;  // mixed content
inline constexpr uint32_t MODE_NET = 1u << 18;  // content after a NET-enabling start tag
inline constexpr uint32_t MODE_PARAM_LITERAL = 1u << 19;  // parameter literal
inline constexpr uint32_t MODE_PI = 1u << 20;  // processing instruction
inline constexpr uint32_t MODE_MIN_LITERAL = 1u << 21;  // minimum literal
inline constexpr uint32_t MODE_RCDATA_CONTENT = 1u << 22;  // RCDATA element content
inline constexpr uint32_t MODE_RCDATA_SECTION = 1u << 23;  // RCDATA marked section
inline constexpr uint32_t MODE_ENTITY_RCDATA =
    1u << 24;  // replaceable character data read from an entity
inline constexpr uint32_t MODE_REFC = 1u << 25;  // reference close
inline constexpr uint32_t MODE_FUNCREF_DATA = 1u << 26;  // function character references are data
inline constexpr uint32_t MODE_TAG = 1u << 27;  // tag
inline constexpr uint32_t MODE_NODELIM = 1u << 28;  // no delimiter

// The mode in which the delimiter closing a literal opened by LIT or LITA
// (token t) is recognized.
inline constexpr uint32_t VHkrn_LiteralCloseMode(uint32_t t) {
    return t == T_LIT ? MODE_LIT_CLOSE : MODE_LITA_CLOSE;
}

// RE, RS, SEPCHAR and SPACE.
inline constexpr bool VHkrn_IsSeparator(uint32_t t) { return t >= T_RE && t <= T_SPACE; }
// The end of a parameter entity, of another entity, or of the document.
inline constexpr bool VHkrn_IsEntityEnd(uint32_t t) {
    return t == T_END_SUBSET || t == T_END_ENTITY || t == T_END_DOCUMENT;
}

inline constexpr size_t VHkrn_reservedNameCount = 166;
extern const char* const VHkrn_reservedNames[VHkrn_reservedNameCount];
extern const char VHkrn_reservedNameClasses[VHkrn_reservedNameCount + 1];

// ---------------------------------------------------------------------------
// DTD records (dtd.cpp)

// Content-model nodes.
enum : uint32_t {
    MN_R = 1u << 0,  // repeatable
    MN_O = 1u << 1,  // optional indicator
    MN_N = 1u << 2,  // nullable
    MN_X = 1u << 3,  // involved in an ambiguity
    MN_B = 1u << 4,  // may begin with an element
    MN_E = 1u << 5,  // may end with an element
    MN_D = 1u << 6,  // data only
    MN_A = 1u << 7,  // adjacent elements
    MN_C = 1u << 8,  // data-before-repetition conflict
    MN_S = 1u << 9,  // member of the current set
};
enum : int32_t { MK_ELEMENT = 0, MK_PCDATA = 1, MK_SEQ = 2, MK_OR = 3, MK_AND = 4 };

struct VHkrn_modelNode {
    uint32_t andIndex;  // and-member index; pending group openings while building
    uint32_t memberCount;
    int32_t kind;
    VHkrn_modelNode* parent;
    VHkrn_modelNode* next;
    void* first;  // first member (groups) or element type (element token)
    uint32_t flags;
    VHkrn_modelNode* marked;  // the ambiguity check's list of nodes it marked
};

// Declared values that take a list of tokens.
inline bool VHkrn_IsListValue(uint32_t dv) {
    return dv == DV_ENTITIES || dv == DV_IDREFS || dv == DV_NAMES || dv == DV_NMTOKENS ||
           dv == DV_NUMBERS || dv == DV_NUTOKENS;
}
// Whether a token the syntax classifies as cls fits a declared value of
// names, name tokens, numbers or number tokens; other declared values are
// not looked at here.
inline bool VHkrn_TokenClassFits(uint32_t dv, uint32_t cls) {
    switch (dv) {
    case DV_ENTITY:
    case DV_ENTITIES:
    case DV_ID:
    case DV_IDREF:
    case DV_IDREFS:
    case DV_NAME:
    case DV_NAMES: return cls == T_NAME;
    case DV_NMTOKEN:
    case DV_NMTOKENS: return cls != 0;
    case DV_NUMBER:
    case DV_NUMBERS: return cls == T_NUMBER;
    case DV_NUTOKEN:
    case DV_NUTOKENS: return cls == T_NUMBER || cls == T_NUMBERTOKEN;
    default: return true;
    }
}
struct VHkrn_elementTypeNode {
    VHkrn_elementTypeNode* next;
    VHkrn_elementType* type;
};

// ---------------------------------------------------------------------------
// The kernel context

inline constexpr uint32_t VHkrn_usageMaximumCount = 15;
enum { USAGE_ENTLVL = 0, USAGE_TAGLEN = 1, USAGE_ATTSPLEN = 2 };

// Flag word A bits of the declaration states.
enum : uint32_t {
    FA_INSTANCE_MODE = 1u << 16,  // entity declarations go to the instance table
    FA_DATA_ATTRIBUTES = 1u << 17,  // ENTITY declaration: data-attribute mode
    FA_NOTATION = 1u << 18,  // declaring a notation
    FA_BRACKETED = 1u << 19,  // entity literal of a bracketed type
    FA_TWO_FORMS = 1u << 20,  // entity text kept in two forms
    FA_LITLEN_REPORTED = 1u << 21,
    FA_SPACE_PENDING = 1u << 22,  // public identifier literal
    FA_NONMIN_REPORTED = 1u << 23,
    FA_EXTERNAL_ID_GIVEN = 1u << 24,  // DOCTYPE had an external identifier
    FA_PUBLIC_OVER = 1u << 25,  // public identifier passed 240 characters
    // The data of a literal passed LITLEN: error 94 is raised at the
    // literal's end, where it stands however the input arrived.
    FA_LITLEN_PENDING = 1u << 26,
};

struct VHkrn_parserContext : VHkrn_parserFrame {
    uint32_t usageMaxima[VHkrn_usageMaximumCount];
    VHkrn_dtd* dtd;
    VHkrn_dtd* priorDtd;
    uint32_t dtdCheckPhase;
    VHkrn_elementType* checkElement;
    VHkrn_attributeDefinition* checkAttribute;
    uint32_t emptyCheckStep;  // the EMPTY check of an ELEMENT declaration: 0 NOTATION, 1 CONREF
    VHkrn_elementType* checkDeclaring;  // the record being declared while a check names others
    VHkrn_notation* checkNotation;
    VHkrn_shortRefMap* checkMap;
    VHkrn_elementType* documentElement;

    VHkrn_nameRecord* instanceEntities;
    uint32_t instanceEntityCount;
    VHkrn_nameRecord* instanceBuckets[VHkrn_bucketCount];

    VHkrn_entity* currentEntity;  // entity being referenced (the event data)
    VHkrn_entity* declEntity;  // entity being declared
    uint32_t referenceKind;
    VHkrn_declarationLevel* level;  // current declaration level
    VHkrn_declarationLevel firstLevel;

    uint32_t includedSections;
    uint32_t ignoredSections;
    uint32_t sectionStatus;  // strongest keyword of a marked-section head
    uint32_t piLength;

    VHkrn_entity spareEntity;  // target of duplicate declarations
    VHkrn_notation* notation;  // notation being declared
    VHkrn_elementType* declaring;  // record being declared
    VHkrn_elementType* group;  // declaration group
    VHkrn_elementType* rankList;  // element types declared so far from the group
    uint32_t minimizationGiven;
    uint32_t modelDepth;  // open groups of the content model being read
    uint32_t modelHasPcdata;
    uint32_t modelConnector[64];  // connector of each open group (0 none yet)
    VHkrn_modelNode* modelRoot;
    VHkrn_modelNode* modelCurrent;
    uint32_t modelAndIndex;
    uint32_t modelTokens;
    // Data is not allowed everywhere (VHkrn_msgMixedContentDataNotEverywhere
    // given or due).
    uint32_t modelNote;
    uint32_t elementsFinished;  // the DTD's element types were finalised
    VHkrn_attributeDefinition* attrList;  // definitions of the ATTLIST being read
    VHkrn_attributeDefinition* attrTail;
    VHkrn_attributeDefinition* attribute;  // definition being declared
    uint32_t attrCount;
    uint32_t attrListFlags;  // ATTL_* bits
    uint32_t attrNamesAndTokens;
    // An ATTLIST with many names and tokens finds repeats through this hash
    // of them (VHkrn_attlistEntry), built when the count reaches a threshold;
    // the last allowed value of the definition being declared.
    struct VHkrn_attlistEntry** attlistBuckets;
    uint32_t attlistBucketCount;
    uint32_t attlistEntries;
    VHkrn_attributeValueToken* allowedTail;
    VHkrn_notation* notationGroup;  // notations of an ATTLIST, in name order
    size_t literalLength[2];
    const VHkrn_delimiterString* bracket[2];  // start and end of a bracketed entity text
    uint32_t instanceCounters[4];
    uint32_t peForm;  // where a parameter-entity reference stands (PE_*)
    uint32_t noDtdReported;  // event 6 already given for the current point
    uint32_t doctypeCutShort;  // the document ended inside the document type declaration
    uint32_t skipOpensEntities;  // skipping a declaration that is read but not built
    uint32_t skipDepth;  // DSO nesting while a declaration is skipped
    void* sgmlDeclaration;  // work area of the SGML declaration processor (markup/sgmldecl)
    void* instance;  // open elements and attributes of the instance (element_stack.h)
    void* idTable;  // ID/IDREF values of the instance (id_table.h)
    // SHORTREF and USEMAP declarations (maps.cpp, shortref_states.cpp).
    VHkrn_shortRefMap* declMap;  // map being declared (SHORTREF) or used (USEMAP)
    uint32_t shortRefDelimiter;  // index of the delimiter of the current SHORTREF pair
    uint32_t shortRefRecognised;  // that delimiter is one of the syntax's
    uint32_t mapGroupNames;  // names in a USEMAP name group
    uint32_t mapGroupConnector;  // connector of that group (0 none yet)
    const unsigned char* rankSuffix;  // rank suffix of the ELEMENT declaration being read
    size_t rankSuffixLength;
};

enum : uint32_t { PE_SUBSET = 0, PE_DECLARATION = 1, PE_LITERAL = 2 };

enum : uint32_t {
    ATTL_NOTATIONS = 1,  // the list is for notations
    ATTL_HAS_ID = 2,
    ATTL_HAS_NOTATION = 4,
    ATTL_HAS_CURRENT = 8,
    ATTL_REQUIRED_DONE = 16,
    ATTL_HAS_REQUIRED = 32,
    ATTL_HAS_CONREF = 64,
};

inline VHkrn_parserContext* K(VHkrn_parserFrame* f) { return static_cast<VHkrn_parserContext*>(f); }

// The token read is T_MORE: the state waits for more input, with event `wait`.
// True when it was.
inline bool VHkrn_AwaitInput(VHkrn_parserFrame* f, uint32_t t,
                             uint32_t wait = VHkrn_evNeedInputInConstruct) {
    if (t != T_MORE) return false;
    f->event = wait;
    return true;
}
// As VHkrn_AwaitInput, and a separator (RE, RS, SEPCHAR, SPACE) is passed over.
inline bool VHkrn_SkipSeparatorOrAwait(VHkrn_parserFrame* f, uint32_t t,
                                       uint32_t wait = VHkrn_evNeedInputInConstruct) {
    return VHkrn_IsSeparator(t) || VHkrn_AwaitInput(f, t, wait);
}

// ---------------------------------------------------------------------------
// Memory (memory.cpp)

// Records hold pointers, so blocks are carved at 8-byte steps.
inline constexpr size_t VHkrn_alignment = 8;
inline size_t VHkrn_RoundUp(size_t size, size_t alignment) {
    return (size + alignment - 1) & ~(alignment - 1);
}
int VHkrn_AllocateBlock(VHkrn_parserFrame* ctx, size_t size, VHkrn_memoryBlock** block);
int VHkrn_ArenaAllocate(VHkrn_parserFrame* ctx, size_t size, VHkrn_memoryBlock* arena, void** out);
void VHkrn_ReleaseArena(VHkrn_parserFrame* ctx, VHkrn_memoryBlock* arena);
void VHkrn_ReleaseSyntaxReferences(VHkrn_parserFrame* ctx);
void VHkrn_ReleaseSyntax(VHkrn_parserFrame* ctx, VHkrn_syntax* syntax);
void VHkrn_TakeFreeBlocks(VHkrn_parserFrame* ctx, VHkrn_memoryBlock** list);
// Carves from the context's own arena.
inline int VHkrn_ContextAllocate(VHkrn_parserFrame* ctx, size_t size, void** out) {
    return VHkrn_ArenaAllocate(ctx, size, &ctx->self, out);
}

// ---------------------------------------------------------------------------
// Frame services (frame.cpp)

void VHkrn_SetStartState(VHkrn_parserFrame* ctx, VHkrn_stateFunction state);
void VHkrn_RaiseError(VHkrn_parserFrame* ctx, VHkrn_messageNumber number);
void VHkrn_RaiseWarning(VHkrn_parserFrame* ctx, VHkrn_messageNumber number);
void VHkrn_RaiseInternalError(VHkrn_parserFrame* ctx);
void VHkrn_PushReturn(VHkrn_parserFrame* ctx, VHkrn_stateFunction state);
void VHkrn_PopReturn(VHkrn_parserFrame* ctx);
// One-shot resume: state S runs next after the pending event, the token is read again.
void VHkrn_ResumeReread(VHkrn_parserFrame* ctx, VHkrn_stateFunction next);
void VHkrn_ResumeAndRereadState(VHkrn_parserFrame* ctx);
void VHkrn_ResumeAndLeaveLevelState(VHkrn_parserFrame* ctx);
void VHkrn_ResumeRereadAndLeaveLevelState(VHkrn_parserFrame* ctx);
void VHkrn_RetryAfterMemoryAdded(VHkrn_parserFrame* ctx);
void VHkrn_EndWithInternalError(VHkrn_parserFrame* ctx);
// The running state runs again after the caller adds memory (event 5).
void VHkrn_NeedMemory(VHkrn_parserFrame* ctx);
// The last act of a step that set `next` as the state: when the step raised no
// event, `next` runs at once, as the event loop would run it next. The steps
// of a construct that follow one another go on so without a turn of the loop
// each (and the compiler may join them).
template <VHkrn_stateFunction next>
[[gnu::always_inline]] inline void VHkrn_GoOn(VHkrn_parserFrame* ctx) {
    if (ctx->event != 0) return;
    ctx->running = next;
    next(ctx);
}
// The last act of a step that set `next` as the state and ends with `event`:
// the event is raised, unless the caller passes over events of its kind; then
// `next` runs at once, as the event loop would run it after passing over the
// event.
template <VHkrn_stateFunction next>
[[gnu::always_inline]] inline void VHkrn_RaiseOrGoOn(VHkrn_parserFrame* ctx, uint32_t event) {
    if (event >= 64 || ((ctx->passedOver >> event) & 1) == 0) {
        ctx->event = event;
        return;
    }
    ctx->event = 0;
    ctx->message = 0;
    ctx->running = next;
    next(ctx);
}
int VHkrn_ResetTextBuffer(VHkrn_parserFrame* ctx);
int VHkrn_AppendTokenText(VHkrn_parserFrame* ctx, const unsigned char* start,
                          const unsigned char* end, size_t limit, int fold);
int VHkrn_AppendTextChar(VHkrn_parserFrame* ctx, uint32_t c, size_t limit);
int VHkrn_SaveAccumulatedText(VHkrn_parserFrame* ctx, VHkrn_memoryBlock* arena,
                              unsigned char** out);
void VHkrn_ResetText(VHkrn_parserFrame* ctx);
int VHkrn_ParseDecimalNumber(const unsigned char* start, size_t length, uint32_t* value);
int VHkrn_TestBytesEqual(const unsigned char* a, size_t na, const unsigned char* b, size_t nb);
int VHkrn_CompareBytes(const unsigned char* a, size_t na, const unsigned char* b, size_t nb);
void VHkrn_ClearUsageMaxima(VHkrn_parserFrame* ctx);
void VHkrn_ResetInstanceState(VHkrn_parserContext* ctx);

// ---------------------------------------------------------------------------
// Input (input.cpp)

// The next token in the given mode, by the current syntax's tokenizer. Every
// token is read here, so it is inline.
inline uint32_t VHkrn_ReadToken(VHkrn_parserFrame* ctx, uint32_t mode) {
    ctx->tokenMode = mode;
    return ctx->currentSyntax->nextToken(ctx);
}
unsigned char* VHkrn_UnreadToken(VHkrn_parserFrame* ctx);
// The token read last is taken: the next begins after it.
inline void VHkrn_Accept(VHkrn_parserFrame* ctx) {
    ctx->lastToken = 0;
    ctx->input->tokenStart = ctx->input->scan;
}
void VHkrn_Rewind(VHkrn_parserFrame* ctx);
void VHkrn_InitInputEntity(VHkrn_inputEntity* in, VHkrn_entity* entity, uint32_t kind,
                           int fromText);
void VHkrn_SetEntityInputText(VHkrn_inputEntity* in, VHkrn_textPiece* chain, int last);
int VHkrn_OpenEntity(VHkrn_parserContext* ctx, uint32_t kind, VHkrn_entity* entity, int* noMemory,
                     int* alreadyOpen);
int VHkrn_PopEntity(VHkrn_parserContext* ctx);
int VHkrn_PushDeclarationLevel(VHkrn_parserContext* ctx);
void VHkrn_PopDeclarationLevel(VHkrn_parserContext* ctx);
int VHkrn_OpenReferencedEntity(VHkrn_parserContext* ctx, VHkrn_stateFunction onRefusal);
void VHkrn_ReferenceParameterEntityInLiteral(VHkrn_parserContext* ctx, VHkrn_stateFunction after);
void VHkrn_ReferenceParameterEntityInDeclaration(VHkrn_parserContext* ctx,
                                                 VHkrn_stateFunction after);
void VHkrn_ReferenceParameterEntityInSubset(VHkrn_parserContext* ctx, VHkrn_stateFunction after);
void VHkrn_OpenExternalSubset(VHkrn_parserContext* ctx, VHkrn_stateFunction after);
void VHkrn_HandleEntityEndInMarkup(VHkrn_parserContext* ctx);
void VHkrn_HandleEntityEndInDeclaration(VHkrn_parserContext* ctx);
// The end of a parameter entity or of another entity: not the document's.
inline constexpr bool VHkrn_IsInnerEntityEnd(uint32_t t) {
    return t == T_END_SUBSET || t == T_END_ENTITY;
}
// Such an end read in a markup declaration, or in other markup, is handled.
// True when the token was one.
inline bool VHkrn_EndEntityInDeclaration(VHkrn_parserContext* c, uint32_t t) {
    if (!VHkrn_IsInnerEntityEnd(t)) return false;
    VHkrn_HandleEntityEndInDeclaration(c);
    return true;
}
inline bool VHkrn_EndEntityInMarkup(VHkrn_parserContext* c, uint32_t t) {
    if (!VHkrn_IsInnerEntityEnd(t)) return false;
    VHkrn_HandleEntityEndInMarkup(c);
    return true;
}
void VHkrn_ResumeAfterEntityEnd(VHkrn_parserFrame* ctx);
void VHkrn_EndOfDocumentState(VHkrn_parserFrame* ctx);

// ---------------------------------------------------------------------------
// Syntax (syntax.cpp, tokenizer.cpp)

uint32_t VHkrn_NextToken(VHkrn_parserFrame* ctx);
void VHkrn_SetSyntaxParameters(VHkrn_syntax* syntax, const VHkrn_syntaxParameters* params);
int VHkrn_FindKeyword(const VHkrn_syntax* syntax, const unsigned char* text, size_t length,
                      const char* const* table, size_t count, size_t* index);
inline uint32_t VHkrn_Quantity(const VHkrn_syntax* s, int q) { return s->quantities[q]; }

// ---------------------------------------------------------------------------
// DTD (dtd.cpp)

uint32_t VHkrn_HashName(const unsigned char* name, size_t length);
uint32_t VHkrn_HashFoldedName(const VHkrn_syntax* syntax, const unsigned char* name, size_t length);
int VHkrn_FindName(VHkrn_parserFrame* ctx, VHkrn_nameRecord** buckets, uint32_t bucketCount,
                   const unsigned char* name, size_t length, int fold, VHkrn_nameRecord** out);
inline uint32_t VHkrn_BucketCount(const VHkrn_dtd* dtd, int table) {
    return dtd->bucketCounts[table] ? dtd->bucketCounts[table] : VHkrn_bucketCount;
}
// Finds the current text's name in a table of the DTD, or enters a record
// of recordSize bytes for it (in the DTD's arena).
void VHkrn_FindOrInsertName(VHkrn_parserFrame* ctx, size_t recordSize, VHkrn_dtd* dtd, int table,
                            VHkrn_nameRecord** out, int* existed, int* overLimit);
VHkrn_nameRecord* VHkrn_FindClosestName(const unsigned char* name, size_t length,
                                        VHkrn_nameRecord* list, const VHkrn_syntax* syntax,
                                        int weight);
int VHkrn_CreateDtd(VHkrn_parserContext* ctx);
void VHkrn_DiscardCurrentDtd(VHkrn_parserContext* ctx);
void VHkrn_DiscardPriorDtd(VHkrn_parserContext* ctx);
int VHkrn_DeclareElementType(VHkrn_parserContext* ctx, VHkrn_elementType* prefix,
                             const unsigned char* start, const unsigned char* end, int* overLimit);
int VHkrn_CheckDtdEnd(VHkrn_parserContext* ctx, uint32_t* error, uint32_t* warning);
int VHkrn_EndDtd(VHkrn_parserContext* ctx);
void VHkrn_StartInstanceWithDtd(VHkrn_parserContext* ctx);
void VHkrn_PrepareDtdForInstance(VHkrn_parserContext* ctx);
int VHkrn_StartDocumentType(VHkrn_parserContext* ctx);
void VHkrn_DeclareDocumentTypeName(VHkrn_parserContext* ctx);
VHkrn_entity* VHkrn_FindParameterEntity(VHkrn_parserContext* ctx, const unsigned char* name,
                                        size_t length);

// ---------------------------------------------------------------------------
// Declaration actions (declaration_actions.cpp)

int VHkrn_DeclareGeneralEntityName(VHkrn_parserContext* ctx);
int VHkrn_DeclareParameterEntityName(VHkrn_parserContext* ctx);
void VHkrn_DeclareDefaultEntityName(VHkrn_parserContext* ctx);
void VHkrn_StartEntityLiteral(VHkrn_parserContext* ctx);
int VHkrn_AddLiteralCharacter(VHkrn_parserContext* ctx, uint32_t c);
int VHkrn_EndEntityLiteral(VHkrn_parserContext* ctx);
int VHkrn_SetPublicIdentifier(VHkrn_parserContext* ctx);
int VHkrn_SetSystemIdentifier(VHkrn_parserContext* ctx);
int VHkrn_ParsePublicIdentifier(const VHkrn_syntax* syntax, const unsigned char* text,
                                size_t length, uint32_t* textClass, uint32_t* unavailable,
                                uint32_t* message);
int VHkrn_ResolveParameterEntityReference(VHkrn_parserContext* ctx);
int VHkrn_DeclareNotationName(VHkrn_parserContext* ctx);
int VHkrn_DeclareNotationFromToken(VHkrn_parserContext* ctx);
void VHkrn_ValueUndeclaredEntities(VHkrn_parserContext* ctx);
int VHkrn_DeclareElementFromToken(VHkrn_parserContext* ctx);
int VHkrn_AddToDeclarationGroup(VHkrn_parserContext* ctx);
int VHkrn_DeclareGroup(VHkrn_parserContext* ctx);
// The group declared with the rank suffix in rankSuffix: errors
// VHkrn_msgRankStemUsedAsElement, VHkrn_msgElementRedeclared,
// VHkrn_msgNameOverNamelen one per call (0, the call runs again), 1 when the
// group is done.
int VHkrn_DeclareRankedGroup(VHkrn_parserContext* ctx);
void VHkrn_LinkModelRing(VHkrn_parserContext* ctx);
void VHkrn_SetGroupFlags(VHkrn_parserContext* ctx, uint32_t set, uint32_t clear);
void VHkrn_SetGroupContent(VHkrn_parserContext* ctx, uint32_t kind, bool declared);
int VHkrn_AddException(VHkrn_parserContext* ctx, bool inclusion);

// Content models (model.cpp)
int VHkrn_StartContentModel(VHkrn_parserContext* ctx);
int VHkrn_AddModelConnector(VHkrn_parserContext* ctx, int32_t kind);
void VHkrn_FinishModelMember(VHkrn_parserContext* ctx, VHkrn_modelNode* node);
void VHkrn_CloseModelGroup(VHkrn_parserContext* ctx);
void VHkrn_SetModelElement(VHkrn_parserContext* ctx, VHkrn_elementType* type);
void VHkrn_SetModelPcdata(VHkrn_parserContext* ctx);
void VHkrn_ApplyOccurrence(VHkrn_parserContext* ctx, uint32_t token);
int VHkrn_EndContentModel(VHkrn_parserContext* ctx, VHkrn_stateFunction after);
int VHkrn_FinishDtdElements(VHkrn_parserContext* ctx);
// 1 when the model under root is not ambiguous; else 0 with the first element
// type found twice (null for #PCDATA). The states run it as each model ends.
int VHkrn_CheckModelAmbiguity(VHkrn_parserContext* ctx, VHkrn_modelNode* root,
                              VHkrn_elementType** subject);

// ---------------------------------------------------------------------------
// States

void VHkrn_DocumentStartState(VHkrn_parserFrame* ctx);
void VHkrn_PrologState(VHkrn_parserFrame* ctx);
void VHkrn_AfterDtdState(VHkrn_parserFrame* ctx);
void VHkrn_DtdNeededState(VHkrn_parserFrame* ctx);
void VHkrn_InstanceStartState(VHkrn_parserFrame* ctx);
void VHkrn_ProcessingInstructionState(VHkrn_parserFrame* ctx);
void VHkrn_CommentDeclarationState(VHkrn_parserFrame* ctx);
void VHkrn_DeclarationCommentState(VHkrn_parserFrame* ctx);
void VHkrn_DtdSubsetState(VHkrn_parserFrame* ctx);
void VHkrn_SubsetRecoveryState(VHkrn_parserFrame* ctx);
void VHkrn_DeclarationRecoveryState(VHkrn_parserFrame* ctx);
void VHkrn_NotAllowedDeclarationState(VHkrn_parserFrame* ctx);
void VHkrn_DtdMarkedSectionHeadState(VHkrn_parserFrame* ctx);
void VHkrn_DoctypeState(VHkrn_parserFrame* ctx);
void VHkrn_EntityDeclarationState(VHkrn_parserFrame* ctx);
void VHkrn_ExternalIdentifierState(VHkrn_parserFrame* ctx);
void VHkrn_NotationNameState(VHkrn_parserFrame* ctx);
void VHkrn_ElementDeclarationState(VHkrn_parserFrame* ctx);
void VHkrn_SkippedDeclarationState(VHkrn_parserFrame* ctx);
void VHkrn_AttlistTargetState(VHkrn_parserFrame* ctx);
void VHkrn_ParameterEntityReferenceState(VHkrn_parserFrame* ctx);
void VHkrn_InstanceDeclarationState(VHkrn_parserFrame* ctx);
void VHkrn_BeginWithoutSgmlDeclaration(VHkrn_parserContext* ctx);
void VHkrn_StartParameterEntityReference(VHkrn_parserContext* ctx, uint32_t form);
// The MDO read again, a declaration begins outside the DTD (token t read
// after the MDO): a comment declaration, or one that is not allowed there;
// back reads on after it. T_MORE waits in back.
void VHkrn_StartOtherDeclaration(VHkrn_parserContext* ctx, uint32_t t, VHkrn_stateFunction back);

// Common token handling inside a markup declaration: more input, non-SGML
// characters, entity ends, COM comments, PERO references and separators. 1
// when the token was handled (the state returns), 0 when the state must
// handle it itself.
int VHkrn_HandleCommonDeclarationToken(VHkrn_parserContext* ctx, uint32_t token);

// A name, reserved names included.
inline constexpr bool VHkrn_IsName(uint32_t t) { return t == T_NAME || t >= T_RESERVED; }
// A name, a name token, a number or a number token.
inline constexpr bool VHkrn_IsNameLike(uint32_t t) {
    return VHkrn_IsName(t) || t == T_NAMETOKEN || t == T_NUMBER || t == T_NUMBERTOKEN;
}

// A token no state of the declaration takes: it is read again by the
// declaration's recovery.
inline void VHkrn_RecoverDeclaration(VHkrn_parserContext* c) {
    VHkrn_UnreadToken(c);
    c->state = VHkrn_DeclarationRecoveryState;
}

// A parameter of a markup declaration that is a name: take(c) acts on it
// (false: the state stays as it is) and next reads on. Any other token is
// offered to other(c, token) where one is given (true: it took the token),
// else read again by the declaration's recovery.
template <auto take, VHkrn_stateFunction next, auto other = nullptr>
void VHkrn_NameParameterState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    uint32_t t = VHkrn_ReadToken(c, MODE_PARAMS_MINUS);
    if (VHkrn_HandleCommonDeclarationToken(c, t)) return;
    if (VHkrn_IsName(t)) {
        if (take(c)) c->state = next;
        return;
    }
    if constexpr (!std::is_null_pointer_v<decltype(other)>) {
        if (other(c, t)) return;
    }
    VHkrn_RecoverDeclaration(c);
}

// The MDC that ends a markup declaration: end(c) finishes it; any other token
// is read again by the declaration's recovery.
template <void (*end)(VHkrn_parserContext*), uint32_t mode = MODE_PARAMS_MINUS>
void VHkrn_DeclarationEndState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    uint32_t t = VHkrn_ReadToken(c, mode);
    if (VHkrn_HandleCommonDeclarationToken(c, t)) return;
    if (t != T_MDC) {
        VHkrn_RecoverDeclaration(c);
        return;
    }
    end(c);
}
