// Internal records of the XML instance parser: the context behind the common
// frame, the element and attribute-name tables, open-element records, and the
// services its states share. Nothing here is used outside xml_*.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "markup/kernel/kernel.h"
#include "markup/kernel/xml_parser.h"
#include "short_bytes.h"

inline constexpr size_t VHkrn_xmlAlign = 8;
inline constexpr size_t VHkrn_xmlTextCapacity = 32768;
inline constexpr uint32_t VHkrn_xmlBuckets = 251;
inline constexpr uint32_t VHkrn_xmlSeenGrowth = 12;
inline constexpr uint32_t VHkrn_xmlRecentSlots = 16;
inline constexpr uint32_t VHkrn_xmlFollowingSlots = 32;

// Token codes (the kernel's numbering).
enum : uint32_t {
    VHkrn_tkMoreInput = 1,
    VHkrn_tkData = 2,
    VHkrn_tkName = 4,
    VHkrn_tkNameToken = 5,
    VHkrn_tkNumber = 7,
    VHkrn_tkNumberName = 8,
    VHkrn_tkSeparator = 13,
    VHkrn_tkInvalid = 15,
    VHkrn_tkEnd = 18,
    VHkrn_tkCom = 20,
    // "--" in a comment not followed by ">" (the XML parser's own token).
    VHkrn_tkComInComment = 250,
    VHkrn_tkCro = 21,
    VHkrn_tkDso = 23,
    VHkrn_tkEro = 26,
    VHkrn_tkEtago = 27,
    VHkrn_tkLit = 32,
    VHkrn_tkLita = 33,
    VHkrn_tkMdc = 34,
    VHkrn_tkMdo = 35,
    VHkrn_tkMsc = 37,
    VHkrn_tkEmptyTagc = 39,
    VHkrn_tkPic = 44,
    VHkrn_tkPio = 45,
    VHkrn_tkRefc = 47,
    VHkrn_tkStago = 51,
    VHkrn_tkTagc = 53,
    VHkrn_tkVi = 54,
    VHkrn_tkKwCdata = 67,
    VHkrn_tkKwIgnore = 120,
    VHkrn_tkKwInclude = 123,
    VHkrn_tkKwRcdata = 184,
    VHkrn_tkKwTemp = 212,
};

// Name classes of bytes: 0 name start, 1 digit, 2 other name character,
// 3 other (white space among them), 4 not allowed.
constexpr uint8_t VHkrn_XmlNameClassOf(int b) {
    if (b == 9 || b == 10 || b == 13) return 3;
    if (b < 32 || b == 127) return 4;
    if (b >= 128) return 0;
    if (b >= '0' && b <= '9') return 1;
    if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || b == '_' || b == ':') return 0;
    if (b == '-' || b == '.') return 2;
    return 3;
}

struct VHkrn_xmlByteTable {
    uint8_t of[256];
};

inline constexpr VHkrn_xmlByteTable VHkrn_xmlNameClass = [] {
    VHkrn_xmlByteTable t{};
    for (int b = 0; b < 256; ++b) t.of[b] = VHkrn_XmlNameClassOf(b);
    return t;
}();

inline bool VHkrn_XmlIsNameStart(unsigned char b) { return VHkrn_xmlNameClass.of[b] == 0; }
inline bool VHkrn_XmlIsNameChar(unsigned char b) { return VHkrn_xmlNameClass.of[b] <= 2; }
inline bool VHkrn_XmlIsSpace(unsigned char b) { return b == 32 || b == 9 || b == 10 || b == 13; }

// Recognition modes of the XML scanner.
enum : uint32_t {
    VHkrn_xmRefs = 0x1,  // references inside attribute values
    VHkrn_xmCdata = 0x4,  // CDATA section text
    VHkrn_xmComment = 0x8,  // comment text
    VHkrn_xmOutside = 0x100,  // outside the root element
    VHkrn_xmLit = 0x800,  // inside a literal opened by '"'
    VHkrn_xmLita = 0x1000,  // inside a literal opened by "'"
    VHkrn_xmDeclaration = 0x2000,  // markup declarations
    VHkrn_xmContent = 0x20000,  // element content
    VHkrn_xmPi = 0x100000,  // processing-instruction text
    VHkrn_xmReference = 0x2000000,  // the name of a reference
    VHkrn_xmSkipLiteral = 0x4000000,
    VHkrn_xmTag = 0x8000000,  // inside tags
};

// Element types and attribute names have the layouts of the kernel's element
// types and attribute definitions, so that the run time reads both parsers'
// records alike. The XML parser sets: for an element type its name (copied
// right behind the record), ordinal (the table's counter), content kind 2,
// attribute count and list, the flags a new kernel element type has plus
// VHkrn_xmlDeclaredByUse, and instanceCounts[0] as the number of open
// elements of the type; for an attribute name (chained through `next`) its
// name, index (in order of first occurrence), declared value 5 and flag 1.
using VHkrn_xmlElementType = VHkrn_elementType;
using VHkrn_xmlAttributeName = VHkrn_attributeDefinition;

inline constexpr uint32_t VHkrn_xmlNewElementFlags = 0x20200;
inline constexpr uint32_t VHkrn_xmlDeclaredByUse = 1u << 5;
inline constexpr uint32_t VHkrn_xmlEndTagOmitted = 0x100;
// An attribute name whose events the caller passes over (PassOverAttributeName).
inline constexpr uint32_t VHkrn_xmlAttributePassedOver = 0x100;

inline uint32_t& VHkrn_XmlOpenCount(VHkrn_xmlElementType* type) { return type->instanceCounts[0]; }

struct VHkrn_xmlOpenElement {
    VHkrn_xmlOpenElement* outer;
    VHkrn_xmlOpenElement* kept;  // reused by the next deeper element
    VHkrn_xmlElementType* type;
    uint32_t flags;
};

// An entry of the element table's attribute index.
struct VHkrn_xmlAttributeEntry {
    VHkrn_xmlAttributeEntry* next;
    VHkrn_xmlElementType* type;
    VHkrn_xmlAttributeName* attribute;
};

// The element table: the first block of its own arena.
struct VHkrn_xmlElementTable {
    VHkrn_memoryBlock block;
    VHkrn_xmlElementType* root;
    VHkrn_xmlElementType** buckets;
    uint32_t bucketCount;  // VHkrn_xmlBuckets, doubled as the types grow in number
    // The types in name order (read them through VHkrn_XmlElementTypesInOrder),
    // and those learnt since that list was last brought up to date, newest
    // first: learning a name costs no walk of the ordered list.
    VHkrn_xmlElementType* ordered;
    VHkrn_xmlElementType* unsorted;
    uint32_t counter;  // the next element index
    VHkrn_syntax* syntax;  // one reference
    // The attribute names of element types that have many are also found
    // through this hash of (type, name), which grows with its entries.
    VHkrn_xmlAttributeEntry** attributeBuckets;
    uint32_t attributeBucketCount;
    uint32_t attributeEntries;
    VHkrn_xmlElementType* bucketStorage[VHkrn_xmlBuckets];
    // The types of recent start tags, by a cheap function of the name (see
    // VHkrn_XmlFindElementType): a document's few names skip the hash.
    VHkrn_xmlElementType* recent[VHkrn_xmlRecentSlots];
    // The type of the start tag that last came after one of the type with
    // the slot's ordinal: documents repeat their sequences of elements, and
    // the next start tag's name is compared with it before it is scanned.
    VHkrn_xmlElementType* following[VHkrn_xmlFollowingSlots];
};

struct VHkrn_xmlContext {
    VHkrn_parserFrame frame;
    VHkrn_xmlElementTable* elements;
    void* secondTable;
    VHkrn_xmlElementType* root;
    VHkrn_xmlAttributeName* attribute;
    VHkrn_xmlElementType* element;
    VHkrn_xmlOpenElement* top;  // &base when no element is open
    uint32_t depth;
    VHkrn_xmlOpenElement base;
    // The record the last lookup of an open element by its place found, and
    // its level (1 for the root element, 0 for none). A level keeps the one
    // record made for it, so the record stays that of its level while the
    // level is open: a caller reading the open elements one after the other
    // steps from it instead of from the top each time.
    mutable const VHkrn_xmlOpenElement* lookedUp;
    mutable uint32_t lookedUpLevel;
    VHkrn_xmlElementType* lastEnded;
    // One set of seen marks serves the start tag being read: slot i holds the
    // serial number of the last start tag in which attribute index i occurred.
    uint32_t* seen;
    uint32_t seenSlots;
    uint32_t tagSerial;
    uint32_t pendingEvent;  // set by the one-shot event state
};

inline VHkrn_xmlContext* VHkrn_XmlCtx(VHkrn_parserFrame* f) {
    return reinterpret_cast<VHkrn_xmlContext*>(f);
}
inline const VHkrn_xmlContext* VHkrn_XmlCtx(const VHkrn_parserFrame* f) {
    return reinterpret_cast<const VHkrn_xmlContext*>(f);
}

// Memory (the XML parser's own copies of the pool services).
inline size_t VHkrn_XmlRoundUp(size_t n) {
    return (n + VHkrn_xmlAlign - 1) & ~(VHkrn_xmlAlign - 1);
}
int VHkrn_XmlAllocateBlock(VHkrn_parserFrame* ctx, size_t size, VHkrn_memoryBlock** block);
int VHkrn_XmlArenaAllocate(VHkrn_parserFrame* ctx, size_t size, VHkrn_memoryBlock* first,
                           void** address);
void VHkrn_XmlReleaseArena(VHkrn_parserFrame* ctx, VHkrn_memoryBlock* first);
void VHkrn_XmlReleaseSyntaxReferences(VHkrn_parserFrame* ctx);

// Scanner: the next token under ctx->tokenMode, or under a mode fixed at
// compile time (the states' entry, one instance for each mode they use).
uint32_t VHkrn_XmlNextToken(VHkrn_parserFrame* ctx);
template <uint32_t Mode>
uint32_t VHkrn_XmlScan(VHkrn_parserFrame* ctx);
// As VHkrn_XmlScan when the scan position is before the end of the data and
// no rest of a cut name waits to be dropped.
template <uint32_t Mode>
uint32_t VHkrn_XmlScanWithin(VHkrn_parserFrame* ctx);

// Ends the token from start (the scan position) to end as the scanner does,
// for a token that the data go on after. The states take with it the tokens
// they nearly always meet when the bytes at hand decide them as the scanner
// would.
inline uint32_t VHkrn_XmlTakeTokenWithin(VHkrn_parserFrame* ctx, const unsigned char* start,
                                         const unsigned char* end, uint32_t token) {
    VHkrn_inputEntity* in = ctx->input;
    in->tokenStart = const_cast<unsigned char*>(start);
    in->scan = const_cast<unsigned char*>(end);
    if (in->lookAhead < end) in->lookAhead = const_cast<unsigned char*>(end);
    // Cleared whether or not it is set: a store costs less than the test.
    in->flags &= ~VHkrn_inAtEnd;
    ctx->lastToken = token;
    return token;
}

// Ends any token as the scanner does: one that runs to the end of the data
// marks the input record.
inline uint32_t VHkrn_XmlTakeToken(VHkrn_parserFrame* ctx, const unsigned char* start,
                                   const unsigned char* end, uint32_t token) {
    VHkrn_XmlTakeTokenWithin(ctx, start, end, token);
    if (end == ctx->input->dataEnd) ctx->input->flags |= VHkrn_inAtEnd;
    return token;
}
uint32_t VHkrn_XmlKeyword(const unsigned char* name, size_t length);

// Text buffer and tables; 0 after raising event 5.
int VHkrn_XmlEnsureTextBuffer(VHkrn_parserFrame* ctx);
int VHkrn_XmlEnsureElementTable(VHkrn_parserFrame* ctx);
void VHkrn_XmlSetText(VHkrn_parserFrame* ctx, const unsigned char* start, size_t length);
// As VHkrn_XmlSetText for text that fits the buffer: the short texts of
// attribute values (up to sixteen bytes) are copied without a library call.
inline void VHkrn_XmlSetTextThatFits(VHkrn_parserFrame* ctx, const unsigned char* start,
                                     size_t length) {
    ctx->flagsB &= ~(VHkrn_flagB_LimitReported | VHkrn_flagB_TextCut);
    VHsys_CopyBytes(ctx->text.start, start, length);
    ctx->text.length = length;
}
void VHkrn_XmlSetUtf8Char(VHkrn_parserFrame* ctx, uint32_t c);

// References: 1 with the character number in the context, 0 with the
// message in charRefMessage.
int VHkrn_XmlPredefinedEntity(VHkrn_parserFrame* ctx);
inline int VHkrn_XmlReferToCharacter(VHkrn_parserFrame* ctx, uint32_t c) {
    ctx->charNumber = c;
    ctx->charRefMessage = 0;
    ctx->flagsA |= VHkrn_flagA_CharRefToken;
    return 1;
}
int VHkrn_XmlNumericCharacterReference(VHkrn_parserFrame* ctx);

// Element actions.
// The element type of a name, or null: the recent slot of the name first,
// then the hash table.
VHkrn_xmlElementType* VHkrn_XmlFindElementTypeInTable(VHkrn_xmlContext* x,
                                                      const unsigned char* name, size_t length,
                                                      VHkrn_xmlElementType** recent);
// The element types of the table in name order (byte order of the names),
// chained through nextInOrder.
VHkrn_xmlElementType* VHkrn_XmlElementTypesInOrder(VHkrn_xmlElementTable* table);
inline VHkrn_xmlElementType* VHkrn_XmlFindElementType(VHkrn_xmlContext* x,
                                                      const unsigned char* name, size_t length) {
    VHkrn_xmlElementType** recent =
        &x->elements
             ->recent[(length + name[0] * 3u + name[length - 1] * 5u) % VHkrn_xmlRecentSlots];
    if (VHkrn_xmlElementType* e = *recent;
        e != nullptr && e->nameLength == length && VHsys_SameBytes(e->name, name, length))
        return e;
    return VHkrn_XmlFindElementTypeInTable(x, name, length, recent);
}
inline void VHkrn_XmlRaiseError(VHkrn_parserFrame* ctx, uint32_t message) {
    ctx->event = VHkrn_evError;
    ctx->message = message;
}

// Opens an element of the type in the open-element record (the kept record
// of the current one): event 58.
inline void VHkrn_XmlOpenElement(VHkrn_parserFrame* ctx, VHkrn_xmlOpenElement* record,
                                 VHkrn_xmlElementType* type) {
    VHkrn_xmlContext* x = VHkrn_XmlCtx(ctx);
    record->type = type;
    record->flags = 0;
    ++x->depth;
    ++VHkrn_XmlOpenCount(type);
    x->top = record;
    x->element = type;
    x->attribute = nullptr;
    ++x->tagSerial;
    ctx->event = VHkrn_evElementStart;
}

// The start tag's name is the token, of the type given (null when it is not
// known yet): 1 with event 58, or 0 with event 5. The usual element (of a known type, inside the root element, with a record
// kept for its depth) is opened at once; the rest declares types, takes
// records, notes the root and renews the attribute marks.
int VHkrn_XmlStartElementSlowly(VHkrn_parserFrame* ctx, VHkrn_xmlElementType* type);
inline int VHkrn_XmlStartElementOfType(VHkrn_parserFrame* ctx, VHkrn_xmlElementType* type) {
    VHkrn_xmlContext* x = VHkrn_XmlCtx(ctx);
    VHkrn_xmlOpenElement* record = x->top->kept;
    if (type == nullptr || record == nullptr || x->depth == 0 || x->tagSerial + 1 == 0) [[unlikely]]
        return VHkrn_XmlStartElementSlowly(ctx, type);
    VHkrn_XmlOpenElement(ctx, record, type);
    return 1;
}
inline int VHkrn_XmlStartTagName(VHkrn_parserFrame* ctx) {
    const unsigned char* name = ctx->input->tokenStart;
    size_t length = static_cast<size_t>(ctx->input->scan - name);
    return VHkrn_XmlStartElementOfType(ctx,
                                       VHkrn_XmlFindElementType(VHkrn_XmlCtx(ctx), name, length));
}

// From this many attribute names on, an element type's names are found
// through the element table's attribute index instead of its list.
inline constexpr uint32_t VHkrn_xmlIndexedAttributes = 16;

inline VHkrn_xmlAttributeName* VHkrn_XmlFindListedAttribute(const VHkrn_xmlElementType* type,
                                                            const unsigned char* name,
                                                            size_t length) {
    for (VHkrn_xmlAttributeName* a = type->attributes; a != nullptr; a = a->next)
        if (a->nameLength == length && VHsys_SameBytes(a->name, name, length)) return a;
    return nullptr;
}

// The attribute becomes current and is marked as seen in this start tag: 1
// with event 45 (none for a name whose events the caller passes over), or 2
// when it was seen already (message VHkrn_msgXmlAttributeSpecifiedTwice
// set). Its index has a mark slot.
inline int VHkrn_XmlMarkAttribute(VHkrn_parserFrame* ctx, VHkrn_xmlAttributeName* a) {
    VHkrn_xmlContext* x = VHkrn_XmlCtx(ctx);
    x->attribute = a;
    if (x->seen[a->index] != x->tagSerial) {
        x->seen[a->index] = x->tagSerial;
        if (!(a->flags & VHkrn_xmlAttributePassedOver)) ctx->event = VHkrn_evAttributeListStart;
        return 1;
    }
    VHkrn_XmlRaiseError(ctx, VHkrn_msgXmlAttributeSpecifiedTwice);
    return 2;
}

// The attribute name is the token: 1 new in this tag (event 45 set), 2
// repeated (message VHkrn_msgXmlAttributeSpecifiedTwice set), 0 memory
// (event 5 set). A name the type has listed already is marked at once; the
// rest learns names, indexes them and grows the marks.
int VHkrn_XmlStartAttributeSlowly(VHkrn_parserFrame* ctx);
inline int VHkrn_XmlStartAttribute(VHkrn_parserFrame* ctx) {
    VHkrn_xmlContext* x = VHkrn_XmlCtx(ctx);
    const VHkrn_xmlElementType* type = x->top->type;
    if (type->attributeCount < VHkrn_xmlIndexedAttributes) {
        const unsigned char* name = ctx->input->tokenStart;
        size_t length = static_cast<size_t>(ctx->input->scan - name);
        VHkrn_xmlAttributeName* a = VHkrn_XmlFindListedAttribute(type, name, length);
        if (a != nullptr && a->index < x->seenSlots) return VHkrn_XmlMarkAttribute(ctx, a);
    }
    return VHkrn_XmlStartAttributeSlowly(ctx);
}
// Closes the current element (its record stays kept for reuse).
inline void VHkrn_XmlCloseElement(VHkrn_xmlContext* x) {
    VHkrn_xmlOpenElement* record = x->top;
    if (record == &x->base) return;
    x->lastEnded = record->type;
    --VHkrn_XmlOpenCount(record->type);
    --x->depth;
    x->top = record->outer;
}

void VHkrn_XmlRaiseInternalError(VHkrn_parserFrame* ctx);
void VHkrn_XmlDocumentStartState(VHkrn_parserFrame* ctx);
void VHkrn_XmlDocumentState(VHkrn_parserFrame* ctx);

// The scan position returns to the token start: the token is read again (a
// name cut at the buffer size is cut again, so its rest is not skipped yet).
inline void VHkrn_XmlScanBack(VHkrn_parserFrame* ctx) {
    ctx->input->scan = ctx->input->tokenStart;
    ctx->lastToken = 0;
    ctx->flagsB &= ~VHkrn_flagB_SkipLongName;
}
