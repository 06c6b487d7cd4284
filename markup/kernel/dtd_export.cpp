// DTD export image. The block holds the DTD record first (bucket tables and
// the default entity, external-subset entity and outer pseudo-element inside
// it), then the element types, general entities, parameter entities,
// notations and maps, each at its ordinal; names, texts, model trees,
// exception lists, attribute-definition arrays, map slots and data
// attributes fill the block from the top of the needed size downward.
#include "markup/kernel/dtd_export.h"

#include <cstring>
#include <new>

namespace {

// Carries the state of one export. Records sit in arrays indexed by ordinal, so a source pointer
// can be turned into its image address before the target record has been filled; that is what lets
// links be written in a single pass. Variable parts are taken from the gap between fixedEnd and
// low, which shrinks as low moves down.
struct Cursor {
    const VHkrn_dtd* from;
    VHkrn_dtd* to;
    VHkrn_elementType* elements;
    VHkrn_entity* general;
    VHkrn_entity* parameter;
    VHkrn_notation* notations;
    VHkrn_shortRefMap* maps;
    // End of the record arrays; the variable area may not reach below it.
    unsigned char* fixedEnd;
    unsigned char* low;  // lowest byte of the variable area used so far
    // Stays set after the first failed Take, so the export functions can just return null and
    // leave it to VHkrn_ExportDtd to test the flag once at the end.
    bool overflow = false;

    // Hands out space from the top down. Both low and every amount taken are multiples of the
    // alignment, so each result is aligned: with an alignment of 8, a request for 5 bytes moves
    // low by 8.
    void* Take(size_t n) {
        size_t need = VHkrn_RoundUp(n, VHkrn_alignment);
        // The subtraction needs low at or above fixedEnd, otherwise the cast would wrap to a huge
        // size. VHkrn_ExportDtd checks this before the first call, and this test keeps it so.
        if (overflow || static_cast<size_t>(low - fixedEnd) < need) {
            overflow = true;
            return nullptr;
        }
        low -= need;
        return low;
    }
    const unsigned char* Bytes(const unsigned char* p, size_t n) {
        if (p == nullptr) return nullptr;
        // An empty string still takes one byte, so that a non-null pointer stays non-null and
        // "present but empty" remains distinct from "absent".
        auto* q = static_cast<unsigned char*>(Take(n ? n : 1));
        if (q && n) std::memcpy(q, p, n);
        return q;
    }

    VHkrn_elementType* Element(const VHkrn_elementType* e) const {
        if (e == nullptr) return nullptr;
        // The outer pseudo-element is not in the element table, so it is recognized by address
        // before its ordinal is looked at.
        if (e == from->outerElement) return to->outerElement;
        // An ordinal outside the table gives null: with three element types, ordinal 2 maps to the
        // third slot and ordinal 3 to null.
        return e->ordinal < from->counts[TBL_ELEMENT] ? elements + e->ordinal : nullptr;
    }
    VHkrn_entity* Entity(const VHkrn_entity* e) const {
        if (e == nullptr) return nullptr;
        // These two entities live inside the DTD record and not in an array, so they must be
        // caught before the ordinal is used.
        if (e == from->defaultEntity) return to->defaultEntity;
        if (e == from->externalSubset) return to->externalSubset;
        // General and parameter entities have separate arrays and counts, so the same ordinal can
        // occur in both; the flag picks the right one.
        if (e->flags & VHkrn_entParameter)
            return e->ordinal < from->counts[TBL_PARAMETER] ? parameter + e->ordinal : nullptr;
        return e->ordinal < from->counts[TBL_GENERAL] ? general + e->ordinal : nullptr;
    }
    VHkrn_notation* Notation(const VHkrn_notation* n) const {
        if (n == nullptr) return nullptr;
        return n->ordinal < from->counts[TBL_NOTATION] ? notations + n->ordinal : nullptr;
    }
    VHkrn_shortRefMap* Map(const VHkrn_shortRefMap* m) const {
        // The default map belongs to the syntax, which the image shares with the source, so its
        // pointer is carried over unchanged.
        if (m == nullptr || (from->syntax && m == from->syntax->defaultMap))
            return const_cast<VHkrn_shortRefMap*>(m);
        return m->ordinal < from->counts[TBL_MAP] ? maps + m->ordinal : nullptr;
    }
    // Translates a list or bucket head of the given table. There is no range check here, so the
    // record must come from that same table.
    VHkrn_nameRecord* Record(int table, const VHkrn_nameRecord* r) const {
        if (r == nullptr) return nullptr;
        switch (table) {
        case TBL_ELEMENT: return reinterpret_cast<VHkrn_nameRecord*>(elements + r->ordinal);
        case TBL_GENERAL: return reinterpret_cast<VHkrn_nameRecord*>(general + r->ordinal);
        case TBL_PARAMETER: return reinterpret_cast<VHkrn_nameRecord*>(parameter + r->ordinal);
        case TBL_NOTATION: return reinterpret_cast<VHkrn_nameRecord*>(notations + r->ordinal);
        default: return reinterpret_cast<VHkrn_nameRecord*>(maps + r->ordinal);
        }
    }
};

// ---------------------------------------------------------------------------
// Variable parts

VHkrn_textPiece* ExportTextChain(Cursor& k, const VHkrn_textPiece* p) {
    // Here and in the other list exporters, link is the address of the pointer to fill next: first
    // head, then the next field of the last node. This keeps the source order with no special case
    // for the first node.
    VHkrn_textPiece* head = nullptr;
    VHkrn_textPiece** link = &head;
    for (; p; p = p->next) {
        auto* q = static_cast<VHkrn_textPiece*>(k.Take(sizeof(VHkrn_textPiece)));
        // Gives up the part of the chain already built. That loss does not matter, because
        // overflow is now set and the whole export will return 0.
        if (!q) return nullptr;
        *q = VHkrn_textPiece{nullptr, p->kind, nullptr, p->length};
        // The kind tells what text means. Kinds 0, 6 and 7 own bytes, which are copied; kind 1 has
        // its character number in length; kind 5 points to a notation and the remaining kinds to
        // an entity, which are translated and not copied.
        switch (p->kind) {
        case 0:
        case 6:
        case 7: q->text = k.Bytes(p->text, p->length); break;
        case 1: break;
        case 5:
            q->text = reinterpret_cast<const unsigned char*>(
                k.Notation(reinterpret_cast<const VHkrn_notation*>(p->text)));
            break;
        default:
            q->text = reinterpret_cast<const unsigned char*>(
                k.Entity(reinterpret_cast<const VHkrn_entity*>(p->text)));
            // The text is a record pointer here, so no byte count goes with it.
            q->length = 0;
            break;
        }
        *link = q;
        link = &q->next;
    }
    return head;
}

// Works like ExportTextChain, but with the kinds of value tokens: 4 is an entity, 5 a notation, 1
// a character number in length, and any other kind owns bytes. The length is kept for every kind.
VHkrn_attributeValueToken* ExportValueTokens(Cursor& k, const VHkrn_attributeValueToken* v) {
    VHkrn_attributeValueToken* head = nullptr;
    VHkrn_attributeValueToken** link = &head;
    for (; v; v = v->next) {
        auto* q =
            static_cast<VHkrn_attributeValueToken*>(k.Take(sizeof(VHkrn_attributeValueToken)));
        if (!q) return nullptr;
        *q = VHkrn_attributeValueToken{nullptr, v->kind, nullptr, v->length};
        if (v->kind == 4)
            q->text = reinterpret_cast<const unsigned char*>(
                k.Entity(reinterpret_cast<const VHkrn_entity*>(v->text)));
        else if (v->kind == 5)
            q->text = reinterpret_cast<const unsigned char*>(
                k.Notation(reinterpret_cast<const VHkrn_notation*>(v->text)));
        else if (v->kind != 1)
            q->text = k.Bytes(v->text, v->length);
        *link = q;
        link = &q->next;
    }
    return head;
}

VHkrn_attributeDefinition* ExportAttributeDefinitions(Cursor& k,
                                                      const VHkrn_attributeDefinition* a) {
    // Counted first because the whole list becomes one array, taken in one piece. The entries are
    // still chained through next, so code that walks the list works on the image as well.
    size_t count = 0;
    for (const VHkrn_attributeDefinition* p = a; p; p = p->next) ++count;
    if (count == 0) return nullptr;
    auto* array =
        static_cast<VHkrn_attributeDefinition*>(k.Take(count * sizeof(VHkrn_attributeDefinition)));
    if (!array) return nullptr;
    size_t i = 0;
    for (const VHkrn_attributeDefinition* p = a; p; p = p->next, ++i) {
        VHkrn_attributeDefinition* q = new (array + i) VHkrn_attributeDefinition{};
        q->next = i + 1 < count ? array + i + 1 : nullptr;
        q->name = k.Bytes(p->name, p->nameLength);
        q->nameLength = p->nameLength;
        q->index = p->index;
        q->declaredValue = p->declaredValue;
        q->defaultKind = p->defaultKind;
        q->normalizedLength = p->normalizedLength;
        q->flags = p->flags;
        q->allowed = ExportValueTokens(k, p->allowed);
        // A #CURRENT value belongs to the instance that set it.
        if (p->defaultKind != DK_CURRENT) q->defaultValue = ExportValueTokens(k, p->defaultValue);
    }
    return array;
}

// Takes the node before its members, so that each member can be given its parent's image address.
// Recursion goes as deep as the groups are nested. A node that is neither an element nor a group
// keeps a null first.
VHkrn_modelNode* ExportModelNode(Cursor& k, const VHkrn_modelNode* n, VHkrn_modelNode* parent) {
    auto* q = static_cast<VHkrn_modelNode*>(k.Take(sizeof(VHkrn_modelNode)));
    if (!q) return nullptr;
    *q = VHkrn_modelNode{n->andIndex, n->memberCount, n->kind,  parent,
                         nullptr,     nullptr,        n->flags, nullptr};
    if (n->kind == MK_ELEMENT) {
        q->first = k.Element(static_cast<const VHkrn_elementType*>(n->first));
    } else if (n->kind >= MK_SEQ) {
        // The untyped first field serves as head of the member chain, so link starts there and
        // then moves along the next fields.
        VHkrn_modelNode** link = reinterpret_cast<VHkrn_modelNode**>(&q->first);
        for (auto* m = static_cast<const VHkrn_modelNode*>(n->first); m; m = m->next) {
            *link = ExportModelNode(k, m, q);
            if (!*link) return nullptr;
            link = &(*link)->next;
        }
    }
    return q;
}

// Copies the list nodes but only translates the element types they name. The result is untyped
// because the record fields that receive it are shared as plain pointers.
void* ExportElementList(Cursor& k, const void* list) {
    VHkrn_elementTypeNode* head = nullptr;
    VHkrn_elementTypeNode** link = &head;
    for (auto* n = static_cast<const VHkrn_elementTypeNode*>(list); n; n = n->next) {
        auto* q = static_cast<VHkrn_elementTypeNode*>(k.Take(sizeof(VHkrn_elementTypeNode)));
        if (!q) return nullptr;
        *q = VHkrn_elementTypeNode{nullptr, k.Element(n->type)};
        *link = q;
        link = &q->next;
    }
    return head;
}

// ---------------------------------------------------------------------------
// Records

// The original record of an element-type slot, kept in its group link while
// the slots are filled (the group link of an image is 0).
const VHkrn_elementType* OriginalElement(Cursor& k, uint32_t i) {
    // Valid only between the two loops in VHkrn_ExportDtd that set and clear the group links.
    return reinterpret_cast<const VHkrn_elementType*>(k.elements[i].groupLink);
}

// Must be called in ascending ordinal order, since it takes shared parts from the slots below its
// own.
void ExportElementType(Cursor& k, uint32_t i) {
    const VHkrn_elementType* e = OriginalElement(k, i);
    VHkrn_elementType* q = k.elements + i;
    q->nextInBucket = k.Element(e->nextInBucket);
    q->nextInOrder = k.Element(e->nextInOrder);
    q->name = k.Bytes(e->name, e->nameLength);
    q->nameLength = e->nameLength;
    q->ordinal = e->ordinal;
    q->contentKind = e->contentKind;
    q->attributeCount = e->attributeCount;
    q->flags = e->flags;
    // Shared parts are written by the first element type that has them.
    bool model = e->model != nullptr, ex = e->exclusions != nullptr, in = e->inclusions != nullptr,
         attrs = e->attributes != nullptr;
    // Looks for an earlier element type with the same source pointer and reuses its image part. If
    // types 0 and 3 share a model, type 3 gets the address already stored in slot 0. Copying it
    // again would lose the sharing and use space that the source never used. The search stops once
    // nothing is left to find.
    for (uint32_t j = 0; j < i && (model || ex || in || attrs); ++j) {
        const VHkrn_elementType* o = OriginalElement(k, j);
        if (model && o->model == e->model) {
            q->model = k.elements[j].model;
            model = false;
        }
        if (ex && o->exclusions == e->exclusions) {
            q->exclusions = k.elements[j].exclusions;
            ex = false;
        }
        if (in && o->inclusions == e->inclusions) {
            q->inclusions = k.elements[j].inclusions;
            in = false;
        }
        if (attrs && o->attributes == e->attributes) {
            q->attributes = k.elements[j].attributes;
            attrs = false;
        }
    }
    if (model)
        q->model = ExportModelNode(k, static_cast<const VHkrn_modelNode*>(e->model), nullptr);
    if (ex) q->exclusions = ExportElementList(k, e->exclusions);
    if (in) q->inclusions = ExportElementList(k, e->inclusions);
    if (attrs) q->attributes = ExportAttributeDefinitions(k, e->attributes);
    // Written separately for each element type, without the search for a shared copy.
    q->sameRank = ExportElementList(k, e->sameRank);
    q->map = k.Map(e->map);
    // For a rank stem, or a type without one, both rank links stay null in the image.
    if (!(e->flags & ET_RANK_STEM) && e->rankStem) {
        q->rankStem = k.Element(e->rankStem);
        q->rankRing = k.Element(e->rankRing);
    }
    // Ring links are translated one by one, so a ring in the source becomes a ring that closes
    // within the image.
    q->namingStem = k.Element(e->namingStem);
    q->attributeRing = k.Element(e->attributeRing);
    q->modelRing = k.Element(e->modelRing);
}

// Fills everything except the data attributes. Those point to attribute definitions of the
// notation, which are exported later, so ExportDataAttributes adds them afterwards.
void ExportEntity(Cursor& k, const VHkrn_entity* e, VHkrn_entity* q) {
    const VHkrn_entity* dflt = k.from->defaultEntity;
    q->nextInBucket = k.Entity(e->nextInBucket);
    q->nextInOrder = k.Entity(e->nextInOrder);
    q->name = k.Bytes(e->name, e->nameLength);
    q->nameLength = e->nameLength;
    q->ordinal = e->ordinal;
    q->type = e->type;
    q->publicTextClass = e->publicTextClass;
    q->flags = e->flags;
    q->notation = k.Notation(e->notation);
    bool external = VHkrn_IsExternalEntityType(e->type);
    if (e != dflt && !(e->flags & (VHkrn_entDeclared | VHkrn_entParameter))) {
        // Valued from the default entity: it shares the default's image texts.
        VHkrn_entity* d = k.to->defaultEntity;
        // Copies image pointers, not source pointers, so the default entity must already have been
        // exported; before that these fields would still be null.
        q->text = d->text;
        q->otherText = d->otherText;
        if (external) {
            q->systemId = d->systemId;
            q->systemIdLength = d->systemIdLength;
            q->publicId = d->publicId;
            q->publicIdLength = d->publicIdLength;
        }
        return;
    }
    if (!external) {
        q->text = ExportTextChain(k, e->text);
        // When both fields name the same chain in the source, they do so in the image too, and the
        // chain is written once.
        q->otherText = e->otherText == e->text ? q->text : ExportTextChain(k, e->otherText);
        return;
    }
    // Without its flag an identifier keeps the null pointer and zero length the slot was created
    // with.
    if (e->flags & VHkrn_entHasSystemId) {
        q->systemId = k.Bytes(e->systemId, e->systemIdLength);
        q->systemIdLength = e->systemIdLength;
    }
    if (e->flags & VHkrn_entHasPublicId) {
        q->publicId = k.Bytes(e->publicId, e->publicIdLength);
        q->publicIdLength = e->publicIdLength;
    }
}

// Leaves the attribute list null; VHkrn_ExportDtd fills it in a second pass over the notations.
void ExportNotation(Cursor& k, const VHkrn_notation* n) {
    VHkrn_notation* q = k.notations + n->ordinal;
    q->nextInBucket = k.Notation(n->nextInBucket);
    q->nextInOrder = k.Notation(n->nextInOrder);
    q->name = k.Bytes(n->name, n->nameLength);
    q->nameLength = n->nameLength;
    q->ordinal = n->ordinal;
    if (n->flags & 2) {
        q->systemId = k.Bytes(n->systemId, n->systemIdLength);
        q->systemIdLength = n->systemIdLength;
    }
    if (n->flags & 4) {
        q->publicId = k.Bytes(n->publicId, n->publicIdLength);
        q->publicIdLength = n->publicIdLength;
    }
    q->attributeCount = n->attributeCount;
    q->flags = n->flags;
    q->attributeRing = k.Notation(n->attributeRing);
}

void ExportShortRefMap(Cursor& k, const VHkrn_shortRefMap* m) {
    VHkrn_shortRefMap* q = k.maps + m->ordinal;
    q->nextInBucket = k.Map(m->nextInBucket);
    q->nextInOrder = k.Map(m->nextInOrder);
    q->name = k.Bytes(m->name, m->nameLength);
    q->nameLength = m->nameLength;
    q->ordinal = m->ordinal;
    q->declared = m->declared;
    uint32_t slots = k.from->syntax ? k.from->syntax->shortRefCount : 0;
    // A map without slots, or a DTD without a syntax to say how many there are, leaves the slot
    // pointer null.
    if (m->slots == nullptr || slots == 0) return;
    q->slots = static_cast<VHkrn_entity**>(k.Take(slots * sizeof(VHkrn_entity*)));
    if (!q->slots) return;
    for (uint32_t i = 0; i < slots; ++i) q->slots[i] = k.Entity(m->slots[i]);
}

// The definition a value points to lies in the source, so its counterpart is found by index in the
// image notation's own list. A value defined by index 2 gets the image definition with index 2; if
// there is none, the pointer stays null. The notation's attributes must therefore be exported
// before this runs.
VHkrn_dataAttributeValue* ExportDataAttributeList(Cursor& k, const VHkrn_entity* e) {
    VHkrn_dataAttributeValue* head = nullptr;
    VHkrn_dataAttributeValue** link = &head;
    VHkrn_notation* n = k.Notation(e->notation);
    for (const VHkrn_dataAttributeValue* v = e->dataAttributes; v; v = v->next) {
        auto* q = static_cast<VHkrn_dataAttributeValue*>(k.Take(sizeof(VHkrn_dataAttributeValue)));
        if (!q) return nullptr;
        *q = VHkrn_dataAttributeValue{nullptr, nullptr, ExportTextChain(k, v->value)};
        for (VHkrn_attributeDefinition* a = n ? n->attributes : nullptr; a; a = a->next)
            if (v->definition && a->index == v->definition->index) q->definition = a;
        *link = q;
        link = &q->next;
    }
    return head;
}

void ExportDataAttributes(Cursor& k, const VHkrn_entity* e, VHkrn_entity* q) {
    if (e->dataAttributeCount == 0) return;
    q->dataAttributeCount = e->dataAttributeCount;
    if (e->dataAttributes == nullptr) return;
    // An entity that uses the default entity's list is pointed at the image copy, which requires
    // the default entity to be handled first.
    if (e != k.from->defaultEntity && e->dataAttributes == k.from->defaultEntity->dataAttributes) {
        q->dataAttributes = k.to->defaultEntity->dataAttributes;
        return;
    }
    q->dataAttributes = ExportDataAttributeList(k, e);
}

// Constructs count empty records at p and moves p past them, rounded up, so successive calls lay
// the arrays end to end. A count of 0 takes no space.
template <typename T>
T* Slots(unsigned char*& p, uint32_t count) {
    T* area = reinterpret_cast<T*>(p);
    for (uint32_t i = 0; i < count; ++i) new (area + i) T{};
    p += VHkrn_RoundUp(count * sizeof(T), VHkrn_alignment);
    return area;
}

}  // namespace

// Returns 1 when the image is complete and 0 otherwise. The needed size is stored before the block
// is looked at, so a caller can pass a null block to learn the size, provide that much and call
// again. The block must be aligned for a VHkrn_dtd.
int VHkrn_ExportDtd(VHkrn_dtd* d, void* block, size_t size, size_t* needed) {
    size_t n = 0;
    // The bytes in use over the DTD's whole chain of memory blocks serve as the size of the image.
    // The variable area starts at this size even when the caller's block is larger.
    for (const VHkrn_memoryBlock* b = &d->block; b; b = b->next) n += b->used;
    if (needed) *needed = n;
    if (block == nullptr || size < n) return 0;

    auto* base = static_cast<unsigned char*>(block);
    auto* img = new (block) VHkrn_dtd{};
    img->block = VHkrn_memoryBlock{nullptr, size, n};
    Cursor k{d, img, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    unsigned char* p = base + VHkrn_RoundUp(sizeof(VHkrn_dtd), VHkrn_alignment);
    k.elements = Slots<VHkrn_elementType>(p, d->counts[TBL_ELEMENT]);
    k.general = Slots<VHkrn_entity>(p, d->counts[TBL_GENERAL]);
    k.parameter = Slots<VHkrn_entity>(p, d->counts[TBL_PARAMETER]);
    k.notations = Slots<VHkrn_notation>(p, d->counts[TBL_NOTATION]);
    k.maps = Slots<VHkrn_shortRefMap>(p, d->counts[TBL_MAP]);
    k.fixedEnd = p;
    // Rounds down so that low starts on a multiple of the alignment, which must be a power of two
    // for the mask to work. With an alignment of 8, a size of 1003 starts low at 1000.
    k.low = base + (n & ~(VHkrn_alignment - 1));
    if (k.fixedEnd > k.low) return 0;

    img->largestAndGroup = d->largestAndGroup;
    img->largestAttributeList = d->largestAttributeList;
    img->largestAttributeList2 = d->largestAttributeList2;
    for (int t = 0; t < TBL_COUNT; ++t) {
        img->buckets[t] = img->bucketStorage[t];
        img->bucketCounts[t] = 0;
        img->counts[t] = d->counts[t];
        img->sortedLists[t] = k.Record(t, VHkrn_NameList(d, t));
        img->unsorted[t] = nullptr;
        // Only with the standard bucket count do the source chains fit the image's table;
        // otherwise the heads stay empty until the chains are rebuilt at the end.
        if (VHkrn_BucketCount(d, t) == VHkrn_bucketCount)
            for (int b = 0; b < VHkrn_bucketCount; ++b)
                img->buckets[t][b] = k.Record(t, d->buckets[t][b]);
    }
    std::memcpy(img->counters, d->counters, sizeof img->counters);
    img->syntax = d->syntax;
    // These must be set before any record is exported, because the Cursor returns them as the
    // translations of the source's default entity, external subset and outer element.
    img->defaultEntity = &img->defaultEntityRecord;
    img->externalSubset = &img->externalSubsetRecord;
    img->outerElement = &img->outerElementRecord;

    // The default entity first: entities valued from it share its texts.
    ExportEntity(k, d->defaultEntity, img->defaultEntity);
    // The default entity stands outside the name tables, so it keeps no chain links.
    img->defaultEntity->nextInBucket = img->defaultEntity->nextInOrder = nullptr;
    // Every slot must get its source record here, before the next loop, as ExportElementType also
    // reads the slots below its own.
    for (auto* r = VHkrn_NameList(d, TBL_ELEMENT); r; r = r->nextInOrder)
        k.elements[r->ordinal].groupLink = reinterpret_cast<VHkrn_elementType*>(r);
    for (uint32_t i = 0; i < d->counts[TBL_ELEMENT]; ++i) ExportElementType(k, i);
    // No pointer into the source may remain in the finished records.
    for (uint32_t i = 0; i < d->counts[TBL_ELEMENT]; ++i) k.elements[i].groupLink = nullptr;
    for (auto* r = VHkrn_NameList(d, TBL_GENERAL); r; r = r->nextInOrder)
        ExportEntity(k, reinterpret_cast<VHkrn_entity*>(r), k.general + r->ordinal);
    for (auto* r = VHkrn_NameList(d, TBL_PARAMETER); r; r = r->nextInOrder)
        ExportEntity(k, reinterpret_cast<VHkrn_entity*>(r), k.parameter + r->ordinal);
    // Notations: each attribute list once, by the first notation that has it.
    for (auto* r = VHkrn_NameList(d, TBL_NOTATION); r; r = r->nextInOrder)
        ExportNotation(k, reinterpret_cast<VHkrn_notation*>(r));
    for (auto* r = VHkrn_NameList(d, TBL_NOTATION); r; r = r->nextInOrder) {
        auto* no = reinterpret_cast<VHkrn_notation*>(r);
        if (!no->attributes) continue;
        VHkrn_notation* q = k.notations + no->ordinal;
        // Searches the notations before this one for the same source list and takes over their
        // image copy; the loop ends as soon as one is found.
        for (auto* o = VHkrn_NameList(d, TBL_NOTATION); o != r && !q->attributes;
             o = o->nextInOrder)
            if (reinterpret_cast<VHkrn_notation*>(o)->attributes == no->attributes)
                q->attributes = k.notations[o->ordinal].attributes;
        if (!q->attributes) q->attributes = ExportAttributeDefinitions(k, no->attributes);
    }
    for (auto* r = VHkrn_NameList(d, TBL_MAP); r; r = r->nextInOrder)
        ExportShortRefMap(k, reinterpret_cast<VHkrn_shortRefMap*>(r));

    img->documentElement = k.Element(d->documentElement);
    // The outer pseudo-element: content ANY, both tags omissible, no lists.
    VHkrn_elementType* outer = img->outerElement;
    const VHkrn_elementType* from = d->outerElement;
    outer->contentKind = from->contentKind;
    outer->flags = from->flags;
    outer->map = k.Map(from->map);
    // The outer element is alone in both rings, so each link leads back to itself.
    outer->attributeRing = outer->modelRing = outer;
    ExportEntity(k, d->externalSubset, img->externalSubset);
    img->externalSubset->nextInBucket = img->externalSubset->nextInOrder = nullptr;

    // Comes after the notations and starts with the default entity, since the general entities may
    // share its list.
    ExportDataAttributes(k, d->defaultEntity, img->defaultEntity);
    for (auto* r = VHkrn_NameList(d, TBL_GENERAL); r; r = r->nextInOrder)
        ExportDataAttributes(k, reinterpret_cast<VHkrn_entity*>(r), k.general + r->ordinal);

    // Tested before the syntax gains a reference, so a failed export leaves that count alone. The
    // block then holds an unfinished image.
    if (k.overflow) return 0;  // the image did not fit the size the DTD uses
    // A table whose buckets grew is chained again into the image's own.
    for (int t = 0; t < TBL_COUNT; ++t) {
        if (VHkrn_BucketCount(d, t) == VHkrn_bucketCount) continue;
        for (int b = 0; b < VHkrn_bucketCount; ++b) img->buckets[t][b] = nullptr;
        for (VHkrn_nameRecord* r = img->sortedLists[t]; r; r = r->nextInOrder) {
            // Hashes the names already copied into the image. Each record is pushed onto the front
            // of its bucket, which overwrites the link translated from the source's larger table,
            // so records within a bucket end up in reverse list order.
            uint32_t b = VHkrn_HashName(r->name, r->nameLength) % VHkrn_bucketCount;
            r->nextInBucket = img->buckets[t][b];
            img->buckets[t][b] = r;
        }
    }
    // The image points to the same syntax as the source and counts as one more holder of it.
    if (img->syntax) img->syntax->referenceCount++;
    return 1;
}
