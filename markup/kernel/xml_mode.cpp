// The SGML kernel in XML mode: the XML-mode syntax, the predefined entities,
// hexadecimal character references, UTF-8 text of character references, and
// merged ATTLIST declarations.
#include "markup/kernel/xml_mode.h"

#include <cstring>
#include <initializer_list>

#include "markup/kernel/document_start.h"

// Adapts the SGML kernel to XML documents. It builds a syntax marked as XML mode with most limits
// lifted, and starts parsing in a state that passes over a byte-order mark before the prolog.
// Helpers turn hexadecimal references into numbers and numbers into UTF-8 text, and the five
// predefined entities are entered in the DTD unless it has declared them. Repeated ATTLIST
// declarations are joined by appending to a record's chain in place, so a chain shared with other
// records must be unshared first. Steps that run out of memory return 0 and leave the records fit
// for a second attempt.
const VHkrn_predefinedEntity VHkrn_predefinedEntities[VHkrn_predefinedEntityCount] = {
    {"lt", 2, '<'}, {"gt", 2, '>'}, {"amp", 3, '&'}, {"apos", 4, '\''}, {"quot", 4, '"'},
};

namespace {

// The start of an XML document: a UTF-8 byte-order mark is no part of the
// document's text and is passed over; then the prolog.
void XmlDocumentStartState(VHkrn_parserFrame* f) {
    VHkrn_inputEntity* in = f->input;
    unsigned char* p = in->scan;
    switch (VHkrn_ReadDocumentStart(p, in->dataEnd, (in->flags & VHkrn_inLastBuffer) != 0)) {
    case VHkrn_skipMark:
        in->tokenStart = in->scan = p + 3;
        // The mark is 3 bytes long, and the look-ahead position must not fall behind the new scan
        // position.
        if (in->lookAhead < in->scan) in->lookAhead = in->scan;
        break;
    case VHkrn_waitForMark:
        // The start is read again with the bytes that follow.
        in->tokenStart = p;
        // All bytes at hand count as examined while scan stays at the first of them. f->state is
        // not changed, so this state runs again once input has arrived.
        in->lookAhead = in->dataEnd;
        in->flags |= VHkrn_inAtEnd;
        f->lastToken = T_MORE;
        f->event = VHkrn_evNeedInput;
        return;
    case VHkrn_noMark:
    case VHkrn_keepMark: break;
    }
    f->state = VHkrn_PrologState;
}

}  // namespace

int VHkrn_CreateXmlModeSyntax(VHkrn_parserFrame* f, uint32_t limit, int nameCase) {
    uint32_t capacities[VHkrn_capacityCount];
    // The largest number stands for no limit here; the quantities start the same way, and only
    // those named below get other values.
    for (uint32_t& c : capacities) c = 0xFFFFFFFFu;
    uint32_t quantities[VHkrn_quantityCount];
    for (uint32_t& q : quantities) q = 0xFFFFFFFFu;
    quantities[VHkrn_qLITLEN] = quantities[VHkrn_qNAMELEN] = limit;
    quantities[VHkrn_qBSEQLEN] = quantities[VHkrn_qNORMSEP] = 0;
    // No short references, no OMITTAG, SHORTTAG, RANK or FORMAL; SUBDOC off.
    VHkrn_syntaxParameters params{capacities, quantities, 0, 0, nullptr, 0};
    if (!VHkrn_CreateSyntax(f, &params)) return 0;
    VHkrn_syntax* s = f->documentSyntax;
    // Only classes 3 and 4 are changed, to the class that the underscore and the colon get below;
    // bytes above 127 in other classes keep theirs.
    for (int c = 128; c < 256; ++c)
        if (s->classStorage[c] == 3 || s->classStorage[c] == 4) s->classStorage[c] = 0;
    s->classStorage[static_cast<unsigned char>('_')] = 0;
    s->classStorage[static_cast<unsigned char>(':')] = 0;
    s->xmlMode = 1;
    s->flags |= VHkrn_synUtf8Output;
    // Merge reads this flag to decide on case folding: once it is cleared, ID and id are two
    // different attribute names.
    if (nameCase == 0) s->flags &= ~VHkrn_synNamecaseGeneral;
    // No SGML declaration is looked for: the text buffer is prepared and the
    // prolog follows.
    f->state = VHkrn_RetryAfterMemoryAdded;
    f->saved = XmlDocumentStartState;
    return 1;
}

void VHkrn_SetUtf8CharacterOutput(VHkrn_parserFrame* f, int on) {
    // Either syntax may be null, and both may be the same one, in which case the second pass
    // changes nothing.
    for (VHkrn_syntax* s : {f->documentSyntax, f->dtdSyntax}) {
        if (!s) continue;
        if (on)
            s->flags |= VHkrn_synUtf8Output;
        else
            s->flags &= ~VHkrn_synUtf8Output;
    }
}

// Fills the bytes from the last to the first, six bits at a time, and puts what is left into the
// lead byte. For 0x20AC, n is 3: the last byte is AC, the middle one 82, and the remaining 2 joins
// E0 to give E2.
size_t VHkrn_EncodeUtf8(uint32_t c, unsigned char out[4]) {
    if (!VHkrn_IsReferableXmlChar(c)) return 0;
    size_t n = c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    static const unsigned char kLead[5] = {0, 0, 0xC0, 0xE0, 0xF0};
    uint32_t v = c;
    for (size_t i = n - 1; i > 0; --i) {
        out[i] = static_cast<unsigned char>(0x80 | (v & 0x3F));
        v >>= 6;
    }
    out[0] = static_cast<unsigned char>(kLead[n] | v);
    return n;
}

int VHkrn_AppendUtf8Char(VHkrn_parserFrame* f, uint32_t c, size_t limit) {
    // Only characters that XML can hold have a UTF-8 form here: the tokenizer
    // reports the others (message VHkrn_msgCharacterNumberTooLarge) and nothing
    // is written, so that no 5- or 6-byte sequence, surrogate or NUL ever
    // reaches the text.
    unsigned char bytes[4];
    size_t n = VHkrn_EncodeUtf8(c, bytes);
    if (n == 0) return 1;
    int result = 1;
    // Passing the limit does not stop the character from being written; it only makes the result
    // 0, once, until the flag is cleared. With limit 10, length 9 and 3 bytes to add, 0 is
    // returned and the bytes still go in if the capacity allows.
    if (f->text.length + n > limit && !(f->flagsB & VHkrn_flagB_LimitReported)) {
        f->flagsB |= VHkrn_flagB_LimitReported;
        result = 0;
    }
    // A character that does not fit is dropped whole, so the text never ends in part of a
    // sequence.
    if (f->text.capacity - f->text.length < n) {
        f->flagsB |= VHkrn_flagB_TextCut;
        return result;
    }
    std::memcpy(f->text.start + f->text.length, bytes, n);
    f->text.length += n;
    return result;
}

int VHkrn_ParseHexCharRef(const unsigned char* p, const unsigned char* end, uint32_t* value) {
    // Only a small x is accepted, as XML requires.
    if (p >= end || *p != 'x') return 0;
    ++p;
    if (p >= end) return 0;
    // Leading zeros do not count (XML allows any number of them); more than 8
    // significant digits cannot be held and are refused.
    while (end - p > 1 && *p == '0') ++p;
    size_t digits = static_cast<size_t>(end - p);
    // Eight digits of four bits fill the 32-bit value exactly, so the shift below loses nothing.
    // x0000041 is cut to 41 and gives 65, while x0 keeps its one zero and gives 0. Whether XML can
    // hold the character is not tested here.
    if (digits > 8) return 0;
    uint32_t v = 0;
    for (; p < end; ++p) {
        unsigned char ch = *p;
        uint32_t d;
        if (ch >= '0' && ch <= '9')
            d = ch - '0';
        else if (ch >= 'a' && ch <= 'f')
            d = ch - 'a' + 10;
        else if (ch >= 'A' && ch <= 'F')
            d = ch - 'A' + 10;
        else
            return 0;
        v = (v << 4) | d;
    }
    *value = v;
    return 1;
}

int VHkrn_FindPredefinedEntity(const unsigned char* name, size_t length, size_t* index) {
    for (size_t i = 0; i < VHkrn_predefinedEntityCount; ++i) {
        const VHkrn_predefinedEntity& p = VHkrn_predefinedEntities[i];
        // The comparison is exact, so LT is not found. On failure index is left as it was.
        if (p.nameLength == length && std::memcmp(p.name, name, length) == 0) {
            *index = i;
            return 1;
        }
    }
    return 0;
}

int VHkrn_DeclarePredefinedEntity(VHkrn_parserContext* c, size_t index) {
    const VHkrn_predefinedEntity& p = VHkrn_predefinedEntities[index];
    VHkrn_dtd* d = c->dtd;
    if (!d) return 1;
    // The name is handed to VHkrn_FindOrInsertName through the text buffer, so whatever text was
    // there is lost.
    VHkrn_ResetText(c);
    const auto* name = reinterpret_cast<const unsigned char*>(p.name);
    VHkrn_AppendTokenText(c, name, name + p.nameLength, p.nameLength, 0);
    VHkrn_nameRecord* r;
    int existed, over;
    VHkrn_FindOrInsertName(c, sizeof(VHkrn_entity), d, TBL_GENERAL, &r, &existed, &over);
    if (!r) return 0;
    auto* e = reinterpret_cast<VHkrn_entity*>(r);
    // A declaration made by the DTD itself wins. The same test lets a repeated call pass over
    // entities already entered, without counting them twice.
    if (existed && (e->flags & VHkrn_entDeclared)) return 1;
    // The replacement character is stored right behind its piece.
    void* mem;
    // Allocated in the DTD's own arena, so the piece and its character last as long as the entity
    // that points to them.
    if (!VHkrn_ArenaAllocate(c, sizeof(VHkrn_textPiece) + 1, &d->block, &mem)) {
        if (!existed) {
            // Left undeclared: a retry finds the record and declares it.
            e->flags &= ~VHkrn_entDeclared;
        }
        return 0;
    }
    auto* piece = static_cast<VHkrn_textPiece*>(mem);
    auto* ch = reinterpret_cast<unsigned char*>(piece + 1);
    *ch = p.character;
    *piece = VHkrn_textPiece{nullptr, 0, ch, 1};
    e->type = VHkrn_entInternal;
    e->text = e->otherText = piece;
    e->systemId = e->publicId = nullptr;
    e->systemIdLength = e->publicIdLength = 0;
    e->publicTextClass = 12;
    e->notation = nullptr;
    e->dataAttributeCount = 0;
    e->dataAttributes = nullptr;
    e->flags = VHkrn_entDeclared | VHkrn_entPublicUnavailable;
    d->counters[CAP_GENERAL]++;
    c->currentEntity = e;
    return 1;
}

int VHkrn_DeclarePredefinedEntities(VHkrn_parserContext* c) {
    if (!c->currentSyntax->xmlMode) return 1;
    for (size_t i = 0; i < VHkrn_predefinedEntityCount; ++i) {
        if (!VHkrn_DeclarePredefinedEntity(c, i)) {
            // The retry starts again at the first entity; those already declared are passed over.
            VHkrn_NeedMemory(c);
            return 0;
        }
    }
    return 1;
}

int VHkrn_CopyAttributeDefinitionFields(const VHkrn_attributeDefinition* s,
                                        VHkrn_attributeDefinition* d) {
    *d = *s;
    // The copy is shallow, so whatever the fields point to is still shared with the source. Both
    // links are cleared, or the copy would lead back into the source's chain.
    d->link = nullptr;
    d->next = nullptr;
    return 1;
}

int VHkrn_CopyAttributeDefinition(VHkrn_parserContext* c, const VHkrn_attributeDefinition* def,
                                  VHkrn_attributeDefinition** copy) {
    void* mem;
    if (!VHkrn_ArenaAllocate(c, sizeof(VHkrn_attributeDefinition), &c->dtd->block, &mem)) return 0;
    auto* d = static_cast<VHkrn_attributeDefinition*>(mem);
    VHkrn_CopyAttributeDefinitionFields(def, d);
    *copy = d;
    return 1;
}

// Copies up to count definitions into a single allocation and links them in order, so that they
// can be walked like any other chain. The last one keeps the null next set by the field copy. An
// empty chain succeeds with a null copy.
int VHkrn_CopyAttributeDefinitions(VHkrn_parserContext* c, uint32_t count,
                                   const VHkrn_attributeDefinition* chain,
                                   VHkrn_attributeDefinition** copy) {
    *copy = nullptr;
    if (count == 0 || !chain) return 1;
    void* mem;
    if (!VHkrn_ArenaAllocate(c, count * sizeof(VHkrn_attributeDefinition), &c->dtd->block, &mem))
        return 0;
    auto* d = static_cast<VHkrn_attributeDefinition*>(mem);
    uint32_t i = 0;
    for (const VHkrn_attributeDefinition* a = chain; a && i < count; a = a->next, ++i) {
        VHkrn_CopyAttributeDefinitionFields(a, &d[i]);
        if (i) d[i - 1].next = &d[i];
    }
    *copy = d;
    return 1;
}

namespace {

// A chain counts as shared if the record is in a ring with others, or if another record of the
// table points to the same first definition. A null ring or one that leads to the record itself
// means it stands alone. T must start with its name record for the cast to hold.
template <typename T>
bool ChainShared(VHkrn_parserContext* c, int table, const T* self) {
    if (self->attributeRing && self->attributeRing != self) return true;
    for (VHkrn_nameRecord* r = VHkrn_NameList(c->dtd, table); r; r = r->nextInOrder) {
        const T* other = reinterpret_cast<const T*>(r);
        if (other != self && other->attributes == self->attributes) return true;
    }
    return false;
}

// The ring is linked one way, so the predecessor is found by walking round it. With A to B to C to
// A, removing A makes C point to B and A to itself.
template <typename T>
void LeaveRing(T* self) {
    if (!self->attributeRing || self->attributeRing == self) return;
    T* p = self->attributeRing;
    while (p->attributeRing != self) p = p->attributeRing;
    p->attributeRing = self->attributeRing;
    self->attributeRing = self;
}

template <typename T>
int Unshare(VHkrn_parserContext* c, int table, T* self) {
    if (!self->attributes || !ChainShared(c, table, self)) return 1;
    VHkrn_attributeDefinition* copy;
    // The copy is made before the ring is left, so if memory runs out the record still shares its
    // chain and the call can be repeated.
    if (!VHkrn_CopyAttributeDefinitions(c, self->attributeCount, self->attributes, &copy)) return 0;
    LeaveRing(self);
    self->attributes = copy;
    return 1;
}

template <typename T>
int Merge(VHkrn_parserContext* c, T* target, uint32_t* largest) {
    const VHkrn_syntax* s = c->currentSyntax;
    int fold = (s->flags & VHkrn_synNamecaseGeneral) ? 1 : 0;
    for (const VHkrn_attributeDefinition* a = c->attrList; a; a = a->next) {
        VHkrn_attributeDefinition* last = nullptr;
        bool present = false;
        // If the name is not found, last ends at the tail, which is where the copy is attached.
        // Copies appended earlier are searched too, so a name given twice in one ATTLIST is added
        // once, and the first definition counts.
        for (VHkrn_attributeDefinition* t = target->attributes; t; t = t->next) {
            last = t;
            if (s->namesEqual(s, t->name, t->nameLength, a->name, a->nameLength, fold)) {
                present = true;
                break;
            }
        }
        if (present) continue;
        VHkrn_attributeDefinition* copy;
        // Definitions appended before memory ran out stay in the chain and are counted; a repeated
        // call finds them present and goes on with the rest.
        if (!VHkrn_CopyAttributeDefinition(c, a, &copy)) return 0;
        // Numbering goes on from the tail: a target with indexes 0 and 1 that gains two new names
        // gives them 2 and 3.
        copy->index = last ? last->index + 1 : 0;
        if (last)
            last->next = copy;
        else
            target->attributes = copy;
        target->attributeCount++;
    }
    if (target->attributeCount > *largest) *largest = target->attributeCount;
    return 1;
}

}  // namespace

int VHkrn_UnshareElementAttributes(VHkrn_parserContext* c, VHkrn_elementType* type) {
    // The table must match the record's type, because ChainShared casts every record in it to that
    // type.
    return Unshare(c, TBL_ELEMENT, type);
}

int VHkrn_UnshareNotationAttributes(VHkrn_parserContext* c, VHkrn_notation* notation) {
    return Unshare(c, TBL_NOTATION, notation);
}

int VHkrn_MergeElementAttributes(VHkrn_parserContext* c, VHkrn_elementType* type) {
    return Merge(c, type, &c->dtd->largestAttributeList);
}

int VHkrn_MergeNotationAttributes(VHkrn_parserContext* c, VHkrn_notation* notation) {
    // Notations have a maximum of their own, apart from that of the element types.
    return Merge(c, notation, &c->dtd->largestAttributeList2);
}
