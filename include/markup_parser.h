// The markup parsers' common interface: the table of nine operations through
// which a caller drives a push parser (and the readings beyond them, through
// which it reads what either parser keeps), the frame that every parser
// context begins with, the event codes, the input-entity record and the
// records the caller reads at events (syntax, entity, text pieces; the rest
// are in markup_records.h).
//
// A parser keeps all of its state in one context placed at the start of the
// first memory block its caller hands it; it allocates nothing itself. Two
// parsers sit behind the same table: the SGML kernel (VHkrn_*) and the XML
// instance parser (VHkrn_Xml*). Both contexts begin with VHkrn_parserFrame,
// so the caller reads an event's data through the frame whichever parser runs.
#pragma once

#include <cstddef>
#include <cstdint>

struct VHkrn_parserFrame;
struct VHkrn_parserContext;
struct VHkrn_syntax;
struct VHkrn_dtd;
struct VHkrn_entity;
struct VHkrn_notation;
struct VHkrn_elementType;
struct VHkrn_shortRefMap;
struct VHkrn_attributeDefinition;
struct VHkrn_openElement;
struct VHkrn_messageSubject;

// ---------------------------------------------------------------------------
// Versions and identification

inline constexpr uint32_t VHkrn_kernelInterfaceVersion = 41000070;
inline constexpr uint32_t VHkrn_xmlInterfaceVersion = 10000010;
// Room the caller provides for GetIdentification's text (NUL included).
inline constexpr size_t VHkrn_identificationTextSize = 256;

// ---------------------------------------------------------------------------
// Event codes returned by NextEvent (the table of the parser interface).

enum VHkrn_eventCode : uint32_t {
    VHkrn_evNone = 0,
    VHkrn_evError = 1,
    VHkrn_evWarning = 2,
    VHkrn_evNeedInputInConstruct = 3,
    VHkrn_evNeedInput = 4,
    VHkrn_evNeedMemory = 5,
    VHkrn_evNoDtd = 6,
    VHkrn_evAttributeValueTyped = 7,
    VHkrn_evAttributeValueCdata = 8,
    VHkrn_evCharacterNumber = 9,
    VHkrn_evCommentText = 10,
    VHkrn_evData = 11,
    VHkrn_evDoctypeName = 12,
    VHkrn_evEmptyElementEnd = 13,
    VHkrn_evCharacterUtf8 = 14,
    VHkrn_evAttributeComplete = 15,
    VHkrn_evCdataSectionEnd = 16,
    VHkrn_evCommentEnd = 17,
    VHkrn_evCommentDeclEnd = 18,
    VHkrn_evDocumentEnd = 19,
    VHkrn_evDtdComplete = 20,
    VHkrn_evExternalEntityEnd = 21,
    VHkrn_evIgnoredSectionEnd = 22,
    VHkrn_evIncludedSectionEnd = 23,
    VHkrn_evInternalEntityEnd = 24,
    VHkrn_evIgnoredTextEnd = 25,
    VHkrn_evPiEnd = 26,
    VHkrn_evInstanceStart = 27,
    VHkrn_evRcdataSectionEnd = 28,
    VHkrn_evDeclaredSyntax = 29,
    VHkrn_evStartTagComplete = 30,
    VHkrn_evElementEnd = 31,
    VHkrn_evDtdCompleteKept = 32,
    VHkrn_evUsemapInstance = 33,
    VHkrn_evExternalTextEntityOpened = 34,
    VHkrn_evRecordEndDropped = 35,
    VHkrn_evRecordEndData = 36,
    VHkrn_evIgnoredSectionText = 37,
    VHkrn_evEntityOpened = 38,
    VHkrn_evIgnoredText = 39,
    VHkrn_evNoSgmlDeclaration = 40,
    VHkrn_evEntityReferenceAccepted = 41,
    VHkrn_evPiText = 42,
    VHkrn_evFirstRecordEnd = 43,
    VHkrn_evRecordEndHeld = 44,
    VHkrn_evAttributeListStart = 45,
    VHkrn_evCdataSectionStart = 46,
    VHkrn_evCommentStart = 47,
    VHkrn_evCommentDeclStart = 48,
    VHkrn_evDoctypeStart = 49,
    VHkrn_evEntityReferenceStart = 50,
    VHkrn_evIgnoredSectionStart = 51,
    VHkrn_evIncludedSectionStart = 52,
    VHkrn_evIgnoredTextStart = 53,
    VHkrn_evMarkedSectionStart = 54,
    VHkrn_evPiStart = 55,
    VHkrn_evRcdataSectionStart = 56,
    VHkrn_evSgmlDeclarationStart = 57,
    VHkrn_evElementStart = 58,
    VHkrn_evDoctypeStartKept = 59,
    VHkrn_evUsemapDtd = 60,
    VHkrn_evTagComplete = 61,
    VHkrn_evTagStart = 62,
    VHkrn_evShortRefMapChanged = 63,
};

// Parser message numbers: 0..266 kernel and SGML declaration, 267..280 XML
// instance parser. Main text at catalogue index 1517 + N, detail template at
// 1798 + N.
using VHkrn_messageNumber = uint32_t;
inline constexpr uint32_t VHkrn_messageTextBase = 1517;
inline constexpr uint32_t VHkrn_messageDetailBase = 1798;

// ---------------------------------------------------------------------------
// Caller-supplied memory

// Header at the start of every block the caller supplies.
struct VHkrn_memoryBlock {
    VHkrn_memoryBlock* next;  // free list, or the chain of an arena
    size_t size;  // whole size of the block as the caller gave it
    size_t used;  // bytes in use, header included; a multiple of 8
};

// ---------------------------------------------------------------------------
// Replacement texts and entities (read by the caller at events 34, 38, 41)

struct VHkrn_textPiece {
    VHkrn_textPiece* next;
    uint32_t kind;  // 0 text; 1 character number; 2..4 entity; 5 notation; 6, 7 text
    const unsigned char* text;  // text bytes, or the target record (kinds 2..5)
    size_t length;  // text length, or the character number (kind 1)
};

// Text piece kinds: text, a character by its number, and from 6 on text again.
enum : uint32_t {
    VHkrn_pieceKindText = 0,
    VHkrn_pieceKindCharacter = 1,
    VHkrn_pieceKindFirstOtherText = 6,
};
// True for a piece whose bytes are text.
inline bool VHkrn_IsTextPiece(const VHkrn_textPiece* p) {
    return p->kind == VHkrn_pieceKindText || p->kind >= VHkrn_pieceKindFirstOtherText;
}

enum VHkrn_entityType : uint32_t {
    VHkrn_entInternal = 0,
    VHkrn_entExternal = 1,  // SYSTEM or PUBLIC SGML text
    VHkrn_entStartTag = 2,
    VHkrn_entEndTag = 3,
    VHkrn_entMd = 4,
    VHkrn_entMs = 5,
    VHkrn_entPi = 6,
    VHkrn_entCdata = 7,
    VHkrn_entExternalCdata = 8,
    VHkrn_entSdata = 9,
    VHkrn_entExternalSdata = 10,
    VHkrn_entNdata = 11,
    VHkrn_entSubdoc = 12,
};

inline constexpr bool VHkrn_IsExternalEntityType(uint32_t t) {
    return t == 1 || t == 8 || t == 10 || t == 11 || t == 12;
}

struct VHkrn_dataAttributeValue {
    VHkrn_dataAttributeValue* next;
    VHkrn_attributeDefinition* definition;
    VHkrn_textPiece* value;
};

// Entity flag byte bits.
enum : uint32_t {
    VHkrn_entDeclared = 0x01,
    VHkrn_entParameter = 0x02,
    VHkrn_entOpen = 0x04,
    VHkrn_entFromDefault = 0x08,
    VHkrn_entInstanceTable = 0x10,
    VHkrn_entHasSystemId = 0x20,
    VHkrn_entHasPublicId = 0x40,
    VHkrn_entPublicUnavailable = 0x80,
};

struct VHkrn_entity {
    VHkrn_entity* nextInBucket;
    VHkrn_entity* nextInOrder;
    const unsigned char* name;
    size_t nameLength;
    uint32_t ordinal;
    uint32_t type;  // VHkrn_entityType
    VHkrn_textPiece* text;  // internal types: replacement text
    const unsigned char* systemId;  // external types
    size_t systemIdLength;
    VHkrn_textPiece* otherText;  // internal types: text under the other syntax
    const unsigned char* publicId;  // external types (normalised)
    size_t publicIdLength;
    uint32_t publicTextClass;  // 12 when none
    VHkrn_notation* notation;  // external data entities
    uint32_t dataAttributeCount;
    VHkrn_dataAttributeValue* dataAttributes;
    uint32_t flags;  // VHkrn_ent* bits
};

struct VHkrn_notation {
    VHkrn_notation* nextInBucket;
    VHkrn_notation* nextInOrder;
    const unsigned char* name;
    size_t nameLength;
    uint32_t ordinal;
    const unsigned char* systemId;
    size_t systemIdLength;
    const unsigned char* publicId;
    size_t publicIdLength;
    uint32_t attributeCount;
    VHkrn_attributeDefinition* attributes;
    VHkrn_entity* pendingEntity;
    VHkrn_notation* attributeRing;
    VHkrn_notation* nextInGroup;
    uint32_t
        flags;  // 1 declared, 2 system id, 4 public id, 8 unavailable, 16 named by ENTITY, 32 reported
};

// ---------------------------------------------------------------------------
// Input entities

// Input-entity flag bits.
enum : uint32_t {
    VHkrn_inAtEnd = 0x001,  // the last token reached the end of the data
    VHkrn_inLastBuffer = 0x002,  // no more input comes for this entity
    VHkrn_inFromEntity = 0x004,  // text comes from the entity record
    VHkrn_inTokState = 0x008,  // tokenizer state bits and saved copies
    VHkrn_inTokStateSaved = 0x010,
    VHkrn_inTokState2 = 0x020,
    VHkrn_inTokState2Saved = 0x040,
    VHkrn_inEntlvlReported = 0x080,
    VHkrn_inCharPieceDone = 0x100,
    VHkrn_inParserText = 0x200,  // text supplied by the parser itself
};

// Reference kinds of an input entity.
enum : uint32_t {
    VHkrn_refDocument = 0,
    VHkrn_refExternalSubset = 1,
    VHkrn_refEntity = 2,
    VHkrn_refShortReference = 3,
    // The public texts the SGML declaration reads in place of a part: a
    // base set's description, a capacity set, a syntax, the core syntax.
    VHkrn_refBaseSetText = 4,
    VHkrn_refCapacityText = 5,
    VHkrn_refSyntaxText = 6,
    VHkrn_refCoreSyntaxText = 7,
};

struct VHkrn_inputEntity {
    VHkrn_inputEntity* previous;
    VHkrn_inputEntity* next;  // kept for reuse by the next entity opened from this one
    uint32_t kind;
    VHkrn_entity* entity;  // null for the document entity
    unsigned char* bufferStart;
    unsigned char* tokenStart;
    unsigned char* scan;
    unsigned char* lookAhead;  // furthest byte examined
    unsigned char* dataEnd;
    unsigned char* capacityEnd;
    unsigned char* lookBehind[2];  // an unmapped blank span
    VHkrn_textPiece* textChain;  // next piece of the replacement text
    uint32_t flags;
    uint32_t pendingChar;  // character number of a waiting character piece
};

struct VHkrn_declarationLevel {
    VHkrn_declarationLevel* previous;
    VHkrn_declarationLevel* next;
    uint32_t openCount;
};

struct VHkrn_textBuffer {
    unsigned char* start;
    size_t length;
    size_t capacity;
    unsigned char* second;
    size_t secondLength;
};

// ---------------------------------------------------------------------------
// The frame that both parsers' contexts begin with

using VHkrn_stateFunction = void (*)(VHkrn_parserFrame*);

inline constexpr size_t VHkrn_returnStackSize = 100;

struct VHkrn_parserFrame {
    // Pool words: the context block's own header, the free-block list, and the
    // size the last failed request needed.
    VHkrn_memoryBlock self;
    VHkrn_memoryBlock* freeList;
    size_t sizeNeeded;

    VHkrn_stateFunction state;  // called next by NextEvent
    VHkrn_stateFunction running;  // the state being run
    VHkrn_stateFunction saved;  // resumed after a one-shot resume state
    uint32_t event;  // VHkrn_eventCode; 0 while none is pending
    unsigned char* savedTokenStart;
    uint32_t lastToken;
    uint32_t shortRefIndex;
    VHkrn_messageNumber message;

    VHkrn_stateFunction* returnTop;
    VHkrn_stateFunction* returnBase;

    VHkrn_syntax* currentSyntax;
    VHkrn_syntax* documentSyntax;
    VHkrn_syntax* dtdSyntax;

    uint32_t tokenMode;  // recognition-mode mask of the next token
    uint32_t literalMode;  // 0x800 (LIT) or 0x1000 (LITA) inside a literal
    uint32_t charNumber;  // last character reference
    VHkrn_messageNumber charRefMessage;
    uint32_t longestCharRef;
    uint32_t maxCharNumber;  // largest character number a reference may have

    VHkrn_inputEntity* input;  // current input entity
    uint32_t entityLevel;  // entities open besides the document entity
    unsigned char* tagStart;  // where the current tag began
    size_t tagMoved;  // bytes of it compaction moved away

    VHkrn_textBuffer text;
    uint32_t flagsA;
    uint32_t flagsB;
    // Events the caller has no use for, by code (bit n for event n): the SGML
    // parser's NextEvent goes on past them instead of returning them, and the
    // XML instance parser raises no tag event (61, 62) nor attribute value
    // event (8, 15) that is among them.
    uint64_t passedOver;

    VHkrn_inputEntity documentInput;
    VHkrn_stateFunction returnStack[VHkrn_returnStackSize];
};

// Flag word A and B bits shared by both parsers.
enum : uint32_t {
    VHkrn_flagA_CharRefToken = 1u << 10,
    VHkrn_flagA_ByteChars = 1u << 12,
    VHkrn_flagA_Created = 1u << 13,
    VHkrn_flagA_ShortRefFound = 1u << 15,
    VHkrn_flagB_CheckIds = 1u << 3,
    VHkrn_flagB_Fixed10 = 1u << 10,
    VHkrn_flagB_LimitReported = 1u << 15,
    VHkrn_flagB_TextCut = 1u << 16,
    VHkrn_flagB_SkipLongName = 1u << 19,
};

// What a piece of an attribute value (event 8) is.
enum : uint32_t {
    VHkrn_pieceText = 0,  // text of the literal, or of an internal entity
    VHkrn_pieceInputRun = 1,  // a run of the input's characters as they stand
    VHkrn_pieceCharacter = 2,  // a character above 255 (the text is empty)
};

// ---------------------------------------------------------------------------
// The nine operations

struct VHkrn_parserInterface {
    void (*GiveBackInput)(VHkrn_parserFrame* ctx, size_t lookBehind);
    int (*CommitInput)(VHkrn_parserFrame* ctx, size_t count, int last);
    void (*SetInputBuffer)(VHkrn_parserFrame* ctx, unsigned char* buffer, size_t length,
                           size_t capacity, int last);
    int (*MoveInputBuffer)(VHkrn_parserFrame* ctx, unsigned char* start, unsigned char* unread,
                           unsigned char* dataEnd, unsigned char* capacityEnd);
    int (*GetIdentification)(uint32_t callerVersion, uint32_t* version, char* text);
    int (*AddMemory)(VHkrn_parserFrame* ctx, size_t size, void* block);
    uint32_t (*NextEvent)(VHkrn_parserFrame* ctx);
    // On success the context is the block itself.
    int (*CreateInstance)(void* block, size_t size, size_t* needed);
    void (*EndInstance)(VHkrn_parserFrame* ctx, VHkrn_memoryBlock** chain);

    // What the caller reads of the parse beside the events' data, filled in
    // by both parsers (markup_records.h has the records); a parser that keeps
    // no such thing gives null.
    // The element type of the start tag of event 58.
    const VHkrn_elementType* (*StartedElementType)(VHkrn_parserFrame* ctx);
    // The open element n levels out from the innermost (0): its element
    // type, and the SGML kernel's record of it; null past the outermost.
    const VHkrn_elementType* (*OpenElementType)(const VHkrn_parserFrame* ctx, uint32_t n);
    const VHkrn_openElement* (*OpenElement)(const VHkrn_parserFrame* ctx, uint32_t n);
    // The number of open elements, from the parser's count.
    uint32_t (*OpenElementCount)(const VHkrn_parserFrame* ctx);
    // The element types of the outermost open elements, outermost first:
    // fills types with at most count of them and gives how many it filled.
    // Costs about as many steps as it fills, however deep the document.
    uint32_t (*OuterOpenElementTypes)(const VHkrn_parserFrame* ctx, uint32_t count,
                                      const VHkrn_elementType** types);
    // The DTD of the parse, and the entity of events 34, 38 and 41.
    VHkrn_dtd* (*Dtd)(VHkrn_parserFrame* ctx);
    VHkrn_entity* (*Entity)(VHkrn_parserFrame* ctx);
    // At the attribute events 45, 8, 7 and 15: the attribute being
    // specified. At event 8 what the piece in the text buffer is
    // (VHkrn_piece*), with the internal SDATA entity whose text it is (null
    // for text of the literal itself) and the number of a character above
    // 255 that it stands for.
    const VHkrn_attributeDefinition* (*EventAttribute)(VHkrn_parserFrame* ctx);
    uint32_t (*AttributePiece)(VHkrn_parserFrame* ctx, const VHkrn_entity** entity,
                               uint32_t* character);
    // At event 45: the caller passes over the events (45, 8, 7, 15) of every
    // attribute of this one's name from now on. The XML instance parser,
    // which learns a record per name, raises none of them any more; the SGML
    // kernel leaves the slot as the caller filled it and goes on raising them.
    void (*PassOverAttributeName)(VHkrn_parserFrame* ctx);
    // What the message of the last error or warning is about (inProlog: it
    // was raised before the document instance).
    void (*MessageSubject)(VHkrn_parserFrame* ctx, int inProlog, VHkrn_messageSubject* subject);
    // Runs the allowed-element scan at the current point: marks the element
    // types of the DTD (VHkrn_em* marks) and gives the result flags (AS_*).
    uint32_t (*ScanAllowedElements)(VHkrn_parserFrame* ctx);
    // Clears the marks the scan left in the DTD's element types.
    void (*ClearAllowedMarks)(VHkrn_parserFrame* ctx);
};

// The SGML kernel's operations.
void VHkrn_GiveBackInput(VHkrn_parserFrame* ctx, size_t lookBehind);
int VHkrn_CommitInput(VHkrn_parserFrame* ctx, size_t count, int last);
void VHkrn_SetInputBuffer(VHkrn_parserFrame* ctx, unsigned char* buffer, size_t length,
                          size_t capacity, int last);
int VHkrn_MoveInputBuffer(VHkrn_parserFrame* ctx, unsigned char* start, unsigned char* unread,
                          unsigned char* dataEnd, unsigned char* capacityEnd);
int VHkrn_GetIdentification(uint32_t callerVersion, uint32_t* version, char* text);
int VHkrn_AddMemory(VHkrn_parserFrame* ctx, size_t size, void* block);
uint32_t VHkrn_NextEvent(VHkrn_parserFrame* ctx);
int VHkrn_CreateInstance(void* block, size_t size, size_t* needed);
void VHkrn_EndInstance(VHkrn_parserFrame* ctx, VHkrn_memoryBlock** chain);

// The kernel's table, filled with the nine operations above and the readings
// beyond them.
void VHkrn_FillKernelInterface(VHkrn_parserInterface* table);

// The XML instance parser's operations (markup/kernel/xml_*).
void VHkrn_XmlGiveBackInput(VHkrn_parserFrame* ctx, size_t lookBehind);
int VHkrn_XmlCommitInput(VHkrn_parserFrame* ctx, size_t count, int last);
void VHkrn_XmlSetInputBuffer(VHkrn_parserFrame* ctx, unsigned char* buffer, size_t length,
                             size_t capacity, int last);
int VHkrn_XmlMoveInputBuffer(VHkrn_parserFrame* ctx, unsigned char* start, unsigned char* unread,
                             unsigned char* dataEnd, unsigned char* capacityEnd);
int VHkrn_XmlGetIdentification(uint32_t callerVersion, uint32_t* version, char* text);
int VHkrn_XmlAddMemory(VHkrn_parserFrame* ctx, size_t size, void* block);
uint32_t VHkrn_XmlNextEvent(VHkrn_parserFrame* ctx);
int VHkrn_XmlCreateInstance(void* block, size_t size, size_t* needed);
void VHkrn_XmlEndInstance(VHkrn_parserFrame* ctx, VHkrn_memoryBlock** chain);

// ---------------------------------------------------------------------------
// Concrete-syntax object (shared by reference count between contexts and DTDs)

inline constexpr int VHkrn_capacityCount = 17;
inline constexpr int VHkrn_quantityCount = 15;

enum VHkrn_quantity : int {
    VHkrn_qATTCNT,
    VHkrn_qATTSPLEN,
    VHkrn_qBSEQLEN,
    VHkrn_qDTAGLEN,
    VHkrn_qDTEMPLEN,
    VHkrn_qENTLVL,
    VHkrn_qGRPCNT,
    VHkrn_qGRPGTCNT,
    VHkrn_qGRPLVL,
    VHkrn_qLITLEN,
    VHkrn_qNAMELEN,
    VHkrn_qNORMSEP,
    VHkrn_qPILEN,
    VHkrn_qTAGLEN,
    VHkrn_qTAGLVL,
};

// Syntax flag bits.
enum : uint32_t {
    VHkrn_synNamecaseGeneral = 1u << 0,
    VHkrn_synNamecaseEntity = 1u << 1,
    VHkrn_synOmittag = 1u << 2,
    VHkrn_synShorttag = 1u << 3,
    VHkrn_synRank = 1u << 4,
    VHkrn_synSubdoc = 1u << 10,
    VHkrn_synFormal = 1u << 11,
    VHkrn_synAppinfo = 1u << 12,
    VHkrn_synUtf8Output = 1u << 13,
};

struct VHkrn_delimiterString {
    const unsigned char* text;
    size_t length;
};

struct VHkrn_syntax {
    VHkrn_memoryBlock block;  // the syntax is the first block of its own arena
    uint32_t referenceCount;
    uint32_t (*nextToken)(VHkrn_parserFrame* ctx);
    int (*namesEqual)(const VHkrn_syntax*, const unsigned char*, size_t, const unsigned char*,
                      size_t, int fold);
    int (*compareNames)(const VHkrn_syntax*, const unsigned char*, size_t, const unsigned char*,
                        size_t, int fold);
    void (*copyName)(const VHkrn_syntax*, const unsigned char* src, size_t length,
                     unsigned char* dst, int fold);
    uint32_t (*foldChar)(const VHkrn_syntax*, uint32_t c);
    uint32_t (*classifyNameToken)(const VHkrn_syntax*, const unsigned char*, size_t);
    int (*isSeparator)(const VHkrn_syntax*, uint32_t c);
    void* characterRecords;  // declared syntax only
    const unsigned char* foldTable;  // 256 bytes
    const uint32_t* classTable;  // 256 entries: 0 name start, 1 digit, 2 name, 3 other, 4 non-SGML
    VHkrn_delimiterString outputDelimiters[8];
    unsigned char re, rs, space, blank;
    uint32_t capacities[VHkrn_capacityCount];
    uint32_t quantities[VHkrn_quantityCount];
    uint32_t shortRefCount;
    const VHkrn_delimiterString* shortRefs;
    VHkrn_shortRefMap* defaultMap;
    uint32_t charsetPieceCount;
    void* charsetPieces;
    uint32_t reserved[3];
    uint32_t subdocLimit;
    size_t appinfoLength;
    const unsigned char* appinfo;
    const char* publicTextKeywords;
    uint32_t longestLookAhead;
    uint32_t peroLength;
    uint32_t xmlMode;
    uint32_t flags;  // VHkrn_syn* bits
    // Storage of the tables the pointers above point to.
    unsigned char foldStorage[256];
    uint32_t classStorage[256];
};

// Parameters with which the caller adjusts a new syntax.
struct VHkrn_syntaxParameters {
    const uint32_t* capacities;  // 17, copied as they stand; or null
    const uint32_t* quantities;  // 15, each replaces the reference value when larger; or null
    uint32_t subdocLimit;
    size_t appinfoLength;
    const unsigned char* appinfo;
    uint32_t options;  // 1 short refs, 2 OMITTAG, 4 SHORTTAG, 8 RANK, 16 FORMAL, 32 appinfo
};

// ---------------------------------------------------------------------------
// Kernel services the caller uses around the nine operations

// Creates the reference concrete syntax (adjusted by params when given) and
// installs it as the context's current, document and DTD syntax. 0 when the
// pool has no room.
int VHkrn_CreateSyntax(VHkrn_parserFrame* ctx, const VHkrn_syntaxParameters* params);
// Adjusts a context's document syntax, and its DTD syntax when that is
// another object, by params, as creating the syntax with them would.
void VHkrn_ApplySyntaxParameters(VHkrn_parserFrame* ctx, const VHkrn_syntaxParameters* params);
void VHkrn_SetByteCharacterLimit(VHkrn_parserFrame* ctx);
void VHkrn_SetMaximumCharacterNumber(VHkrn_parserFrame* ctx, uint32_t number);
void VHkrn_DisableIdChecking(VHkrn_parserFrame* ctx);
void VHkrn_RestartContext(VHkrn_parserFrame* ctx, VHkrn_syntax* documentSyntax,
                          VHkrn_syntax* dtdSyntax, int keep);

// DTDs handed between parses. AttachDtd readies the context for a new
// document instance with the DTD (0 = the current one): status 0 done, 1
// memory exhausted, 2 no DTD, 3 the element type is not declared or is a rank
// stem. ReleaseDtd gives back the blocks the caller may free.
VHkrn_dtd* VHkrn_DetachDtd(VHkrn_parserFrame* ctx);
void VHkrn_ReleaseDtd(VHkrn_dtd* dtd, VHkrn_memoryBlock** chain);
int VHkrn_FindElementType(VHkrn_parserFrame* ctx, const unsigned char* name, size_t length,
                          VHkrn_elementType** type);
int VHkrn_AttachDtd(VHkrn_parserFrame* ctx, VHkrn_dtd* dtd, VHkrn_elementType* element,
                    VHkrn_syntax* syntax, VHkrn_syntax* syntax2, uint32_t* status);
int VHkrn_ReuseCurrentDtd(VHkrn_parserFrame* ctx, VHkrn_elementType* element);
int VHkrn_AttachKeptDtd(VHkrn_parserFrame* ctx, VHkrn_dtd* dtd, VHkrn_elementType* element,
                        VHkrn_syntax* syntax, uint32_t* status);
int VHkrn_TotalCapacities(VHkrn_parserFrame* ctx, uint32_t* totals);

// Event data of the SGML kernel that the caller reads (null when not set).
VHkrn_dtd* VHkrn_CurrentDtd(VHkrn_parserFrame* ctx);
VHkrn_entity* VHkrn_CurrentEntity(VHkrn_parserFrame* ctx);
// The token span of the current input entity (the text of events 10, 11, 37, 42 ...).
inline const unsigned char* VHkrn_TokenStart(const VHkrn_parserFrame* ctx) {
    return ctx->input->tokenStart;
}
inline size_t VHkrn_TokenLength(const VHkrn_parserFrame* ctx) {
    return static_cast<size_t>(ctx->input->scan - ctx->input->tokenStart);
}
