// The parser records the markup run time reads (element types, attribute
// definitions and their tokens, DTDs, open elements, short-reference maps,
// the allowed-element scan) and the services of both parsers it calls beside
// the nine operations. Both parsers give their element types and attribute
// names these layouts, so a caller reads them alike whichever parser runs.
#pragma once

#include <cstddef>
#include <cstdint>

#include "markup_parser.h"

struct VHkrn_modelNode;

// ---------------------------------------------------------------------------
// DTD records

struct VHkrn_nameRecord {  // the five words every named record begins with
    VHkrn_nameRecord* nextInBucket;
    VHkrn_nameRecord* nextInOrder;
    const unsigned char* name;
    size_t nameLength;
    uint32_t ordinal;
};

inline constexpr int VHkrn_bucketCount = 251;

struct VHkrn_elementType {
    VHkrn_elementType* nextInBucket;
    VHkrn_elementType* nextInOrder;
    const unsigned char* name;
    size_t nameLength;
    uint32_t ordinal;
    uint32_t contentKind;  // 0 element, 1 mixed, 2 ANY, 3 EMPTY, 4 CDATA, 5 RCDATA
    void* model;
    void* exclusions;
    void* inclusions;
    uint32_t attributeCount;
    VHkrn_attributeDefinition* attributes;
    VHkrn_shortRefMap* map;
    VHkrn_elementType* rankStem;
    VHkrn_elementType* rankRing;
    VHkrn_elementType* namingStem;
    void* sameRank;
    uint32_t instanceCounts[5];
    VHkrn_elementType* attributeRing;
    VHkrn_elementType* modelRing;
    VHkrn_elementType* groupLink;
    uint32_t work;
    uint32_t flags;
    // The XML instance parser appends each new attribute name here.
    VHkrn_attributeDefinition* attributeTail;
};

enum : uint32_t {
    ET_DECLARED = 1u << 0,
    ET_START_OMISSIBLE = 1u << 1,
    ET_END_OMISSIBLE = 1u << 2,
    ET_DECLARED_CONTENT = 1u << 3,
    ET_RANK_STEM = 1u << 4,
    ET_ACCESSIBLE = 1u << 15,
    ET_NEW = 1u << 17,
    ET_RANK_MEMBER = 1u << 18,
};

// Attribute definitions built by ATTLIST declarations.
struct VHkrn_attributeValueToken {
    VHkrn_attributeValueToken* next;
    uint32_t kind;  // VHkrn_avt*
    const unsigned char* text;  // text, or the entity or notation record (kinds 4, 5)
    size_t length;  // text length, or the character number (kind 1)
};

// Attribute value token kinds.
enum : uint32_t {
    VHkrn_avtCdataText = 0,
    VHkrn_avtCharacter = 1,
    VHkrn_avtEntity = 4,
    VHkrn_avtNotation = 5,
    VHkrn_avtGroupName = 6,
    VHkrn_avtOther = 7,
};

enum : uint32_t {
    DV_CDATA = 0,
    DV_ENTITY,
    DV_ENTITIES,
    DV_ID,
    DV_IDREF,
    DV_IDREFS,
    DV_NAME,
    DV_NAMES,
    DV_NMTOKEN,
    DV_NMTOKENS,
    DV_NUMBER,
    DV_NUMBERS,
    DV_NUTOKEN,
    DV_NUTOKENS,
    DV_NOTATION,
    DV_GROUP,
};
enum : uint32_t { DK_FIXED = 0, DK_VALUE, DK_REQUIRED, DK_CURRENT, DK_CONREF, DK_IMPLIED };

struct VHkrn_attributeDefinition {
    VHkrn_attributeDefinition* link;
    VHkrn_attributeDefinition* next;
    const unsigned char* name;
    size_t nameLength;
    uint32_t index;
    uint32_t declaredValue;
    VHkrn_attributeValueToken* allowed;
    uint32_t defaultKind;
    VHkrn_attributeValueToken* defaultValue;
    size_t normalizedLength;
    uint32_t flags;  // 1 in use, 2 has a value; the XML parser's own bits above
};

struct VHkrn_shortRefMap {
    VHkrn_shortRefMap* nextInBucket;
    VHkrn_shortRefMap* nextInOrder;
    const unsigned char* name;
    size_t nameLength;
    uint32_t ordinal;
    VHkrn_entity** slots;
    uint32_t declared;
};

enum { TBL_ELEMENT, TBL_GENERAL, TBL_PARAMETER, TBL_NOTATION, TBL_MAP, TBL_COUNT };

enum {
    CAP_ELEMENTS,
    CAP_EXGROUPS,
    CAP_EXNAMES,
    CAP_CONTENT_TOKENS,
    CAP_ATT_NAMES,
    CAP_ATT_CHARS,
    CAP_AVGROUP_TOKENS,
    CAP_GENERAL,
    CAP_PARAMETER,
    CAP_ENTITY_CHARS,
    CAP_DEFAULTED,
    CAP_NOTATIONS,
    CAP_NOTATION_CHARS,
    CAP_MAPS,
    CAP_COUNTER_COUNT
};

struct VHkrn_dtd {
    VHkrn_memoryBlock block;  // the DTD is the first block of its own arena
    VHkrn_elementType* documentElement;
    VHkrn_elementType* outerElement;
    VHkrn_entity* defaultEntity;
    VHkrn_entity* externalSubset;
    uint32_t largestAndGroup;
    uint32_t largestAttributeList;
    uint32_t largestAttributeList2;
    VHkrn_nameRecord** buckets[TBL_COUNT];
    // A table's bucket count grows with its records (0: VHkrn_bucketCount).
    uint32_t bucketCounts[TBL_COUNT];
    // Each table's records in name order (read them through VHkrn_NameList),
    // and the records entered since that list was last brought up to date,
    // newest first: entering a name costs no walk of the ordered list.
    VHkrn_nameRecord* sortedLists[TBL_COUNT];
    VHkrn_nameRecord* unsorted[TBL_COUNT];
    uint32_t counts[TBL_COUNT];
    uint32_t counters[CAP_COUNTER_COUNT];
    VHkrn_syntax* syntax;
    VHkrn_entity defaultEntityRecord;
    VHkrn_entity externalSubsetRecord;
    VHkrn_elementType outerElementRecord;
    VHkrn_nameRecord* bucketStorage[TBL_COUNT][VHkrn_bucketCount];
};

// The records of a DTD table in name order.
VHkrn_nameRecord* VHkrn_NameList(const VHkrn_dtd* dtd, int table);
// The element types of a DTD in name order, chained through nextInOrder.
inline VHkrn_elementType* VHkrn_ElementTypesInOrder(const VHkrn_dtd* dtd) {
    return reinterpret_cast<VHkrn_elementType*>(VHkrn_NameList(dtd, TBL_ELEMENT));
}
// The entity or notation record that a token of kind 4 or 5 holds in its text.
inline const VHkrn_entity* VHkrn_TokenEntity(const VHkrn_attributeValueToken* t) {
    return reinterpret_cast<const VHkrn_entity*>(t->text);
}
inline const VHkrn_notation* VHkrn_TokenNotation(const VHkrn_attributeValueToken* t) {
    return reinterpret_cast<const VHkrn_notation*>(t->text);
}
// The general entity or the notation of a name in the context's DTD (and, for
// entities, the instance's table), or null.
VHkrn_entity* VHkrn_FindGeneralEntity(VHkrn_parserFrame* ctx, const unsigned char* name,
                                      size_t length);
VHkrn_notation* VHkrn_FindNotation(VHkrn_parserFrame* ctx, const unsigned char* name,
                                   size_t length);
// 1 when the DTD was copied into block; 0 when no block was given or it is
// smaller than the size needed, which is reported in every case. The image
// holds at the block's address only and is never moved.
int VHkrn_ExportDtd(VHkrn_dtd* dtd, void* block, size_t size, size_t* needed);

// ---------------------------------------------------------------------------
// Open elements of the SGML kernel

// Status bits of an open element.
enum : uint32_t {
    OE_INFERRED = 1u << 0,  // start tag inferred
    OE_NET = 1u << 1,  // start tag enabled the null end tag
    OE_END_REPORTED = 1u << 2,  // event 31 given
    OE_SPELLED = 1u << 3,  // named through the closest spelling
    OE_EXCLUDED = 1u << 4,  // excluded element opened
    OE_TAGLVL = 1u << 5,  // nesting limit reached
    OE_UNSATISFIED = 1u << 6,  // content left unsatisfied
    OE_NOT_ACCEPTED = 1u << 7,  // inferred start not yet accepted
    OE_END_INFERRED = 1u << 8,  // end tag to be inferred
    OE_INCLUDED = 1u << 9,  // opened as an inclusion
    OE_RECOVERY = 1u << 10,  // counted in the error-recovery count
    OE_HAS_CONTENT = 1u << 11,
    OE_CONREF = 1u << 12,
    OE_EMPTY_TAG = 1u << 13,  // opened by an empty start tag
    // Named by a rank stem while RANK is NO (VHkrn_msgRankStemStartTagWithoutRank due).
    OE_RANK_NO = 1u << 14,
};

// One per open element: the pointers first, then the 32-bit fields, so that
// no field leaves a gap.
struct VHkrn_openElement {
    VHkrn_openElement* outer;  // while free: the next free record
    VHkrn_elementType* type;
    VHkrn_modelNode* position;
    VHkrn_shortRefMap* map;
    uint32_t* andFlags;
    uint32_t contentState;  // 0..7, the kernel's content states
    uint32_t status;
    uint32_t entityLevel;  // entity level at which the element started
    uint32_t andCount;
};

// Read by callers at events 58, 30, 13 and 31.
VHkrn_elementType* VHkrn_TopElementType(VHkrn_parserFrame* ctx);
VHkrn_elementType* VHkrn_StartedElementType(VHkrn_parserFrame* ctx);
// Read by callers at the attribute events 45, 8, 7 and 15: the attribute
// being specified. At event 8 the piece's text is in the context's text
// buffer, and the internal SDATA entity whose text it is (null for text of
// the literal itself) is given by VHkrn_AttributePieceEntity (a character
// above 255 is a piece of its own, VHkrn_AttributePieceCharacter); at event 7 the
// token is in the text buffer, the entity of an ENTITY or ENTITIES token is
// the current entity and the notation of a NOTATION token is given by
// VHkrn_AttributeTokenNotation.
VHkrn_attributeDefinition* VHkrn_EventAttribute(VHkrn_parserFrame* ctx);
const VHkrn_entity* VHkrn_AttributePieceEntity(VHkrn_parserFrame* ctx);
// At event 8: the number of a character above 255 given by a character
// reference, which the piece stands for (its text is empty); 0 otherwise.
uint32_t VHkrn_AttributePieceCharacter(VHkrn_parserFrame* ctx);
VHkrn_notation* VHkrn_AttributeTokenNotation(VHkrn_parserFrame* ctx);

// ---------------------------------------------------------------------------
// The allowed-element scan (which elements can start or end at the current
// point of an instance)

// Result flags of a scan.
enum : uint32_t {
    AS_TEXT = 1u << 0,  // text allowed at some level marked so far
    AS_TEXT_EARLIER = 1u << 1,  // text allowed at a level before the last step
    AS_CAN_END = 1u << 2,  // the level's content can end
    AS_END_OMISSIBLE = 1u << 3,  // the level's end tag can be omitted
    AS_REQUIRED = 1u << 4,  // a required element exists
    AS_REQUIRED_INFERABLE = 1u << 5,  // its start tag can be inferred
    AS_DOCUMENT_CAN_END = 1u << 6,
};

// Allowed-element marks in the element types' flag words.
enum : uint32_t {
    EM_CAN_START = 1u << 24,  // as a proper subelement
    EM_CAN_START_INCLUDED = 1u << 25,
    EM_EARLIER = 1u << 26,  // allowed at an earlier level
    EM_CAN_END = 1u << 27,
    EM_ALL = EM_CAN_START | EM_CAN_START_INCLUDED | EM_EARLIER | EM_CAN_END,
};

// Set by a parser that keeps no DTD instead of marks: every open element can
// end (its scan gives no marks).
inline constexpr uint32_t AS_OPEN_ELEMENTS_END = 1u << 7;

struct VHkrn_allowedElementScan {
    uint32_t baseDepth;
    uint32_t levelsUp;
    uint32_t levelsDown;
    VHkrn_elementType* levelType;
    VHkrn_elementType* required;
    uint32_t flags;
    // The open elements the scan has ended give up their exceptions until it
    // finishes: how many have, and the open element below them.
    uint32_t revoked;
    VHkrn_openElement* below;
    uint32_t begun;
};

// A scan is stepped until a step answers 0; the parse is then as it was.
void VHkrn_StartAllowedElementScan(VHkrn_parserFrame* ctx, uint32_t baseDepth,
                                   VHkrn_allowedElementScan* scan);
int VHkrn_StepAllowedElementScan(VHkrn_parserFrame* ctx, VHkrn_allowedElementScan* scan);

// ---------------------------------------------------------------------------
// What a parser message is about (the table's MessageSubject): the parser
// fills in what it keeps, the rest is null.

struct VHkrn_messageSubject {
    int readsDeclarations;  // the parser reads markup declarations (a DTD)
    const VHkrn_elementType* element;  // the element type the message names
    const VHkrn_attributeDefinition* attribute;  // the attribute it names
    const VHkrn_notation* notation;  // the notation it names
    const VHkrn_elementType* declaredElement;  // the element type being declared
    const VHkrn_elementType* declaredGroup;  // or the group of them (through groupLink)
    const VHkrn_notation* declaredNotation;  // the notation being declared
    const VHkrn_notation* declaredNotationGroup;  // or the group of them (through nextInGroup)
    const VHkrn_attributeDefinition* declaredAttributes;  // of the ATTLIST being read
    int declaringNotationAttributes;  // that ATTLIST is for notations
    const VHkrn_entity* declaredEntity;  // the entity being declared
    const VHkrn_entity* entity;  // the entity referenced
    const VHkrn_shortRefMap* map;  // the short-reference map in force or being declared
};

// ---------------------------------------------------------------------------
// The SGML kernel in XML mode

// Creates the XML-mode syntax (LITLEN and NAMELEN = limit; names compared
// without folding when nameCase is 0) and installs it as the context's
// current, document and DTD syntax; the parse starts in the prolog. 0 when
// the pool has no room.
int VHkrn_CreateXmlModeSyntax(VHkrn_parserFrame* ctx, uint32_t limit, int nameCase);
// Turns UTF-8 delivery of character references above 255 on or off in the
// document and the DTD syntax.
void VHkrn_SetUtf8CharacterOutput(VHkrn_parserFrame* ctx, int on);

// ---------------------------------------------------------------------------
// The XML instance parser

// Size of the XML context at the start of the caller's first block.
size_t VHkrn_XmlContextSize();

// Builds the XML syntax object and installs it as the context's current,
// document and DTD syntax (releasing any it held). 1, or 0 when the pool has
// no block for it (the size needed is in the context's pool words).
int VHkrn_XmlCreateSyntax(VHkrn_parserFrame* ctx);

// Fills a table with the XML instance parser's operations: the nine and
// the readings beyond them.
void VHkrn_FillXmlInterface(VHkrn_parserInterface* table);

// Event data. The current element type is the one just started (event 58) or
// the top of the open-element stack (events 13, 30, 31); the current
// attribute is the one of events 45, 8 and 15. Null when none. The records
// have the layouts of the kernel's element types and attribute definitions.
const VHkrn_elementType* VHkrn_XmlCurrentElementType(const VHkrn_parserFrame* ctx);
const VHkrn_elementType* VHkrn_XmlTopElementType(const VHkrn_parserFrame* ctx);
const VHkrn_attributeDefinition* VHkrn_XmlCurrentAttribute(const VHkrn_parserFrame* ctx);
const unsigned char* VHkrn_XmlElementName(const VHkrn_elementType* type, size_t* length);
// True when the piece of an attribute value (event 8) is a run of the
// input's characters as they stand, false when it is a referenced character.
bool VHkrn_XmlValuePieceIsText(const VHkrn_parserFrame* ctx);
const unsigned char* VHkrn_XmlAttributeNameText(const VHkrn_attributeDefinition* name,
                                                size_t* length);
// Releases an element table's reference to its syntax object and gives the
// blocks to free: the table's own, preceded by the syntax object's when that
// reference was the last. For a caller that keeps a table past its context;
// the parser itself never calls it.
struct VHkrn_xmlElementTable;
void VHkrn_XmlDetachElementTable(VHkrn_xmlElementTable* table, VHkrn_memoryBlock** chain);

// Depth of the open-element stack.
uint32_t VHkrn_XmlDepth(const VHkrn_parserFrame* ctx);
// The text buffer (events 8 and 14).
inline const unsigned char* VHkrn_XmlText(const VHkrn_parserFrame* ctx, size_t* length) {
    *length = ctx->text.length;
    return ctx->text.start;
}
