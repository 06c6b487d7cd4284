// The open-element stack of a document instance and the content-model
// matcher that decides how a start tag or data fits at the current point.
#pragma once

#include <cstring>

#include "markup/kernel/kernel.h"
#include "short_bytes.h"

// Instance counter slots of an element type.
enum { IC_PROPER = 0, IC_INCLUDED_OPEN = 1, IC_RECOVERY = 2, IC_INCLUSION = 3, IC_EXCLUSION = 4 };

// The first size of the text that holds a start tag's attribute names and
// values; it grows (doubling) as the tag needs.
inline constexpr size_t VHkrn_attributeTextFirstSize = 1024;

struct VHkrn_specifiedAttribute {
    VHkrn_attributeDefinition* definition;
    size_t offset;
    size_t length;
};

// A slot of the index of a long attribute list: the definition, and 1 + the
// position of its specification in the start tag being read (a position
// stands only while that specification names the definition).
struct VHkrn_attributeSlot {
    VHkrn_attributeDefinition* definition;
    uint32_t givenAt;
};
// Lists longer than this are indexed by name while a start tag is read, so
// that a tag that specifies many of them takes time in step with its length.
inline constexpr uint32_t VHkrn_indexedAttributeLists = 16;

// Where the text of an internal SDATA entity referenced in an attribute
// value literal stands in the value (offsets into the attribute text), or
// where a character reference to a character above 255 stands (no entity,
// start = end: the character takes no bytes of the text).
struct VHkrn_valueEntityMark {
    uint32_t attribute;  // index of the specified attribute
    size_t start;
    size_t end;
    VHkrn_entity* entity;
    uint32_t character;
};

inline constexpr size_t VHkrn_maxValueEntityMarks = 64;

// A remembered answer of the content-model matcher's first-token search.
struct VHkrn_firstTokenEntry {
    const VHkrn_modelNode* node;  // null: the slot is empty
    const VHkrn_elementType* type;
    VHkrn_modelNode* token;
};
inline constexpr size_t VHkrn_firstTokenSlots = 4096;

// A remembered answer of the matcher for a candidate element (null for
// data) at an open element's position in its model, kept for positions that
// lie in no AND group, where the answer depends on the model alone.
struct VHkrn_matchEntry {
    const VHkrn_elementType* type;  // the open element's type; null: the slot is empty
    const VHkrn_modelNode* position;
    const VHkrn_elementType* candidate;
    VHkrn_modelNode* token;
    VHkrn_modelNode* group;
    uint32_t outcome;
};
inline constexpr size_t VHkrn_matchSlots = 1024;
// A name as the instance spelled it (a tag's element name, an entity
// reference's name) and the record found for it.
inline constexpr size_t VHkrn_tagNameLongest = 24;  // longer names are not kept
struct VHkrn_tagNameEntry {
    VHkrn_nameRecord* record;  // null: the slot is empty
    size_t length;
    unsigned char text[VHkrn_tagNameLongest];
};
inline constexpr size_t VHkrn_tagNameSlots = 256;

// The slot, among 2^bits, of a name of n (> 0) characters whose first,
// middle and last characters are given (as the table compares them): the
// four are packed in one word and mixed by one multiplication, whose top
// bits choose the slot.
[[gnu::always_inline]] inline uint32_t VHkrn_NameHash(size_t n, uint32_t first, uint32_t middle,
                                                      uint32_t last, unsigned bits) {
    uint32_t key = static_cast<uint32_t>(n) ^ first << 8 ^ middle << 16 ^ last << 24;
    return (key * 0x9E3779B1u) >> (32 - bits);
}

// The slot of a table of names found before (VHkrn_tagNameSlots entries) for
// a spelling of n characters, null when the name is not kept (empty or
// longer than VHkrn_tagNameLongest).
[[gnu::always_inline]] inline VHkrn_tagNameEntry* VHkrn_NameSlot(VHkrn_tagNameEntry* table,
                                                                 const unsigned char* name,
                                                                 size_t n) {
    if (n == 0 || n > VHkrn_tagNameLongest) return nullptr;
    static_assert(VHkrn_tagNameSlots == 256);
    return &table[VHkrn_NameHash(n, name[0], name[n / 2], name[n - 1], 8)];
}

// Whether the slot holds the record found for this spelling.
[[gnu::always_inline]] inline bool VHkrn_SlotHolds(const VHkrn_tagNameEntry* slot,
                                                   const unsigned char* name, size_t n) {
    return slot->record && slot->length == n && VHsys_SameBytes(slot->text, name, n);
}

// The record r found for the spelling is kept in the slot (when there is one).
inline void VHkrn_KeepInSlot(VHkrn_tagNameEntry* slot, VHkrn_nameRecord* r,
                             const unsigned char* name, size_t n) {
    if (!slot) return;
    slot->record = r;
    slot->length = n;
    std::memcpy(slot->text, name, n);
}

// The first attribute definition of an element type that is not #IMPLIED
// (null when there is none): what a start tag that leaves attributes out
// has to check begins there.
struct VHkrn_checkedAttributeEntry {
    const VHkrn_elementType* type;  // null: the slot is empty
    VHkrn_attributeDefinition* first;
};
inline constexpr size_t VHkrn_checkedAttributeSlots = 256;

// A name or TAGC read in tag mode and put back (VHkrn_UnreadToken), with
// what its reading depended on: the tokenizer gives it again without
// scanning while the input stands as it did. Changing the input buffer
// forgets it (input is null then).
struct VHkrn_unreadTagToken {
    const VHkrn_inputEntity* input;
    const VHkrn_syntax* syntax;
    const unsigned char* start;
    unsigned char* end;
    unsigned char* lookAhead;
    const unsigned char* bufferStart;
    const unsigned char* dataEnd;
    uint32_t inputFlags;  // VHkrn_inLastBuffer and VHkrn_inFromEntity
    uint32_t code;
};

// A specification of a start tag's attribute list read at once: where its
// name begins and where its literal closes, as offsets from the start of the
// input buffer.
struct VHkrn_quickSpecification {
    size_t name;
    size_t close;
};
inline constexpr uint32_t VHkrn_quickSpecifications = 8;

// Everything the instance keeps beside the kernel context.
struct VHkrn_instanceData {
    VHkrn_openElement* top;  // null while nothing is open
    // Records of no open element, for the next ones: one per open element is
    // made, at most.
    VHkrn_openElement* freeRecords;
    uint32_t depth;
    uint32_t maxDepth;
    // The record the last lookup of an open element by its place found, and
    // its level (1 for the outermost, 0 for none); forgotten when that
    // element ends. A caller reading the open elements one after the other
    // steps from it instead of from the top each time.
    mutable const VHkrn_openElement* lookedUp;
    mutable uint32_t lookedUpLevel;
    // A record a reading of the outermost open elements walked to from the
    // top, and its level (0 for none); forgotten when that element ends.
    // The next readings of no more elements than that start from it.
    mutable const VHkrn_openElement* outerMark;
    mutable uint32_t outerMarkLevel;
    VHkrn_elementType* lastNamed;
    VHkrn_elementType* lastEnded;
    VHkrn_elementType* ending;  // being ended by error recovery
    VHkrn_elementType* emptyTagElement;
    VHkrn_elementType* started;  // element of event 58
    VHkrn_stateFunction resume;  // state after an element start or end sequence
    uint32_t netCount;
    uint32_t startPending;
    // The definition the start tag's close last reported on (messages
    // VHkrn_msgRequiredAttributeMissing,
    // VHkrn_msgDefaultedAttributeUnminimized, VHkrn_msgCurrentAttributeMissing
    // and VHkrn_msgNotationAndConrefSpecified are given one per step and resume
    // after it).
    VHkrn_attributeDefinition* checkResume;
    uint32_t tagSpelled;
    uint32_t tagRankStem;  // the start tag names a rank stem
    // The tag's message so far was a warning (VHkrn_msgEndTagEndsUnfinished,
    // VHkrn_msgDocumentEndNotAllowed).
    uint32_t warnedOnly;
    // The document element was inferred before the start tag being read and
    // has ended already (its content is declared): the tag opens its own
    // element at the outer level rather than inferring it again.
    uint32_t documentInferredForTag;
    // A null end tag raised its warning and is being read again: its tag
    // error stays, so that the warning is not raised once more.
    uint32_t netWarned;
    // The attribute specifications of the start tag being read.
    VHkrn_elementType* attrElement;
    VHkrn_attributeDefinition* attribute;  // definition being specified
    uint32_t attrCount;
    uint32_t attrCapacity;  // records in attrs: the most definitions any list has
    VHkrn_specifiedAttribute* attrs;
    // The index of attrIndexElement's definitions by name, in attrIndexSlots
    // slots (a power of two), in context memory and reused from tag to tag;
    // it stands while that element type's list, its count and the syntax
    // whose folding it hashed are those it was made for.
    VHkrn_attributeSlot* attrIndex;
    uint32_t attrIndexSlots;
    uint32_t attrIndexCount;
    const VHkrn_elementType* attrIndexElement;
    const VHkrn_attributeDefinition* attrIndexList;
    const VHkrn_syntax* attrIndexSyntax;
    size_t specLength;  // normalised length of the attribute specifications (ATTSPLEN)
    size_t textUsed;
    size_t attrStart;
    uint32_t literalKind;  // T_LIT or T_LITA while a literal is read
    uint32_t literalLevel;  // entity level at which the literal began
    uint32_t sectionLevel;  // entity level at which a CDATA or RCDATA marked section began
    uint32_t markCount;
    VHkrn_valueEntityMark marks[VHkrn_maxValueEntityMarks];
    uint32_t spacePending;
    // Messages about the value just specified, given one per step before its
    // events (the high bit marks a warning).
    uint32_t pendingMessages[8];
    uint32_t pendingCount;
    // What those messages name: the attribute and its value as specified.
    VHkrn_attributeDefinition* messageAttribute;
    size_t messageValueAt;
    size_t messageValueLength;
    // The events of the value just specified: 45, its pieces (8) or tokens
    // (7), then 15; reportIndex is its attribute specification, reportAt the offset in
    // the attribute text of what is reported next.
    uint32_t reportIndex;
    uint32_t reportPhase;
    size_t reportAt;
    VHkrn_stateFunction reportNext;
    uint32_t reportMark;  // the next mark of the value to report
    uint32_t pieceCharacter;  // event 8 of a character above 255: its number
    VHkrn_attributeDefinition* eventAttribute;
    const VHkrn_entity* pieceEntity;
    VHkrn_notation* tokenNotation;
    size_t textCapacity;
    unsigned char* attrText;
    VHkrn_firstTokenEntry firstTokens[VHkrn_firstTokenSlots];
    VHkrn_matchEntry matches[VHkrn_matchSlots];
    // The element types tags named, by the names' spellings: a name spelled
    // as before finds its type without the folding and the table's lookup.
    VHkrn_tagNameEntry tagNames[VHkrn_tagNameSlots];
    // The declared general entities that references named, by the names'
    // spellings: the instance declares no entity, so what a spelling found
    // stands (names that found none are not kept).
    VHkrn_tagNameEntry entityNames[VHkrn_tagNameSlots];
    VHkrn_checkedAttributeEntry checkedAttributes[VHkrn_checkedAttributeSlots];
    VHkrn_unreadTagToken unreadTag;
    // The characters that go on with a run of data where letters are data:
    // letters and digits ([0]), and SPACE and TAB with them ([1]); made for
    // plainSyntax when the tokenizer first needs them.
    const VHkrn_syntax* plainSyntax;
    bool plainData[2][256];
    bool plainAscii;  // the tables hold the ASCII letters and digits, SPACE and TAB
    // The characters that stand for themselves in an XML attribute value
    // literal of valueSyntax and do not end it (a quote of either kind
    // excluded), made when a start tag first needs them.
    const VHkrn_syntax* valueSyntax;
    bool valueData[256];
    // The start tag's attribute list read at once: its specifications, the
    // next of them to report, and where its TAGC stands (an offset as theirs).
    VHkrn_quickSpecification quickSpecs[VHkrn_quickSpecifications];
    uint32_t quickCount;
    uint32_t quickNext;
    size_t quickTagc;
};

// The token put back in tag mode is forgotten: the input buffer changes.
inline void VHkrn_ForgetUnreadTagToken(VHkrn_parserContext* ctx) {
    if (ctx->instance) static_cast<VHkrn_instanceData*>(ctx->instance)->unreadTag.input = nullptr;
}

inline VHkrn_instanceData* VHkrn_Instance(VHkrn_parserContext* ctx) {
    return static_cast<VHkrn_instanceData*>(ctx->instance);
}
// Forgets the matcher's remembered answers (a DTD is attached).
void VHkrn_ClearMatchCache(VHkrn_parserContext* ctx);
// Makes sure a record for the next element to open is there: most often one
// that an ended element left. 0 when memory must be added.
int VHkrn_AllocateOpenElement(VHkrn_parserContext* ctx);
inline int VHkrn_ReserveOpenElement(VHkrn_parserContext* ctx) {
    if (VHkrn_Instance(ctx)->freeRecords) return 1;
    return VHkrn_AllocateOpenElement(ctx);
}
// What VHkrn_PushOpenElement does, inline where an element opens for each
// start tag.
[[gnu::always_inline]] inline void VHkrn_OpenElementRecord(VHkrn_parserContext* c,
                                                           VHkrn_elementType* t, int included) {
    VHkrn_instanceData* in = VHkrn_Instance(c);
    VHkrn_openElement* r = in->freeRecords;
    in->freeRecords = r->outer;
    r->outer = in->top;
    r->type = t;
    r->status = 0;
    if (included) {
        r->status |= OE_INCLUDED;
        t->instanceCounts[IC_INCLUDED_OPEN]++;
        if (t->instanceCounts[IC_INCLUSION] == 0) {
            t->instanceCounts[IC_RECOVERY]++;
            r->status |= OE_RECOVERY;
        }
    } else {
        t->instanceCounts[IC_PROPER]++;
    }
    if (t->instanceCounts[IC_EXCLUSION] > 0) {
        if (!(r->status & OE_RECOVERY)) {
            t->instanceCounts[IC_RECOVERY]++;
            r->status |= OE_RECOVERY;
        }
        r->status |= OE_EXCLUDED;
    }
    r->contentState = 0;
    r->entityLevel = c->entityLevel;
    r->position = nullptr;
    r->map = t->map ? t->map : (in->top ? in->top->map : c->currentSyntax->defaultMap);
    for (uint32_t i = 0; i < r->andCount; ++i) r->andFlags[i] = 0;
    for (auto* n = static_cast<VHkrn_elementTypeNode*>(t->inclusions); n; n = n->next)
        n->type->instanceCounts[IC_INCLUSION]++;
    for (auto* n = static_cast<VHkrn_elementTypeNode*>(t->exclusions); n; n = n->next)
        n->type->instanceCounts[IC_EXCLUSION]++;
    if (in->depth == VHkrn_Quantity(c->currentSyntax, VHkrn_qTAGLVL)) r->status |= OE_TAGLVL;
    in->top = r;
    in->depth++;
    if (in->depth > in->maxDepth) in->maxDepth = in->depth;
}
void VHkrn_PushOpenElement(VHkrn_parserContext* ctx, VHkrn_elementType* type, int included);
void VHkrn_PopOpenElement(VHkrn_parserContext* ctx);
// The two slots of the matcher's table where the answer for candidate e
// (null for data) at the position of an open element of the given type is
// kept. The slots are chosen by the records' addresses, so two answers that
// are asked for in turn may fall in the same pair whatever the document;
// with two ways they stay both.
inline VHkrn_matchEntry* VHkrn_MatchSlots(VHkrn_instanceData* in, const VHkrn_elementType* type,
                                          const VHkrn_modelNode* position,
                                          const VHkrn_elementType* e) {
    uintptr_t h = (reinterpret_cast<uintptr_t>(position) >> 3) * 0x9E3779B1u ^
                  (reinterpret_cast<uintptr_t>(type) >> 3) * 0x85EBCA77u ^
                  (reinterpret_cast<uintptr_t>(e) >> 3);
    return &in->matches[(h ^ (h >> 15)) & (VHkrn_matchSlots - 2)];
}
// The answer kept for candidate e at the position of an open element of the
// given type; null when the table lacks it.
inline const VHkrn_matchEntry* VHkrn_FindMatch(VHkrn_instanceData* in,
                                               const VHkrn_elementType* type,
                                               const VHkrn_modelNode* position,
                                               const VHkrn_elementType* e) {
    const VHkrn_matchEntry* pair = VHkrn_MatchSlots(in, type, position, e);
    for (int way = 0; way < 2; ++way)
        if (pair[way].type == type && pair[way].position == position && pair[way].candidate == e)
            return &pair[way];
    return nullptr;
}
// Whether an open element's exclusions name e (never for data).
inline bool VHkrn_Excluded(const VHkrn_elementType* e) {
    return e && e->instanceCounts[IC_EXCLUSION] > 0;
}
uint32_t VHkrn_MatchContentModelFully(VHkrn_parserContext* ctx, VHkrn_elementType* e,
                                      VHkrn_modelNode** token, VHkrn_modelNode** group);
// Where the current element's model lets candidate e (null for data) stand
// next, and the token and group that take it. The commonest answer, that the
// model takes e there (8), is read from the matcher's table inline, for a
// candidate that no open element excludes: VHkrn_MatchContentModelFully gives
// the same then.
inline uint32_t VHkrn_MatchContentModel(VHkrn_parserContext* ctx, VHkrn_elementType* e,
                                        VHkrn_modelNode** token, VHkrn_modelNode** group) {
    VHkrn_instanceData* in = VHkrn_Instance(ctx);
    const VHkrn_openElement* top = in->top;
    uint32_t kind = top->type->contentKind;
    if ((kind < 2 || kind > 5) && !VHkrn_Excluded(e)) {
        const VHkrn_matchEntry* kept = VHkrn_FindMatch(in, top->type, top->position, e);
        if (kept && kept->outcome == 8) {
            *token = kept->token;
            *group = kept->group;
            return 8;
        }
    }
    return VHkrn_MatchContentModelFully(ctx, e, token, group);
}
void VHkrn_AdvanceModelPositionFully(VHkrn_parserContext* ctx, VHkrn_modelNode* token,
                                     VHkrn_modelNode* group);
// The current element's position moves to the token the matcher gave, in
// its group. The commonest move, to a token of a group that is no AND group
// and holds the token itself (or with no group), is made inline.
inline void VHkrn_AdvanceModelPosition(VHkrn_parserContext* ctx, VHkrn_modelNode* token,
                                       VHkrn_modelNode* group) {
    VHkrn_openElement* r = VHkrn_Instance(ctx)->top;
    if (!token || r->type->contentKind > 1) return;
    if (!group || (group->kind != MK_AND && (token == group || token->parent == group))) {
        r->position = token;
        return;
    }
    VHkrn_AdvanceModelPositionFully(ctx, token, group);
}
int VHkrn_CanEndElement(VHkrn_openElement* r, VHkrn_modelNode** token, VHkrn_modelNode** group);
int VHkrn_IsRequiredInOwnContent(VHkrn_parserContext* ctx, VHkrn_elementType* type);
int VHkrn_StartTagInferable(const VHkrn_parserContext* ctx, const VHkrn_elementType* type);
VHkrn_elementType* VHkrn_FirstRequiredElement(VHkrn_elementType* type);

// States of the instance (instance_states.cpp).
void VHkrn_ContentState(VHkrn_parserFrame* ctx);
void VHkrn_StartTagState(VHkrn_parserFrame* ctx);
void VHkrn_EndTagState(VHkrn_parserFrame* ctx);
void VHkrn_OutsideElementState(VHkrn_parserFrame* ctx);
