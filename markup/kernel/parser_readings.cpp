// The SGML kernel's operations of the parser table beyond the nine: what the
// caller reads of the parse at events and messages.
#include "markup/kernel/allowed_scan.h"
#include "markup/kernel/element_stack.h"

namespace {

const VHkrn_openElement* OpenRecord(const VHkrn_parserFrame* f, uint32_t n) {
    const auto* in = static_cast<const VHkrn_instanceData*>(
        static_cast<const VHkrn_parserContext*>(f)->instance);
    if (in == nullptr || n >= in->depth) return nullptr;
    if (n == 0 && in->top != nullptr) {
        // The innermost, the commonest asked for: the record the mark would
        // give at its level is the top one.
        in->lookedUp = in->top;
        in->lookedUpLevel = in->depth;
        return in->top;
    }
    uint32_t level = in->depth - n;
    const VHkrn_openElement* o = in->top;
    uint32_t at = in->depth;
    if (in->lookedUp != nullptr && in->lookedUpLevel >= level && in->lookedUpLevel <= at) {
        o = in->lookedUp;
        at = in->lookedUpLevel;
    }
    for (; at > level && o != nullptr; --at) o = o->outer;
    if (o == nullptr) return nullptr;
    in->lookedUp = o;
    in->lookedUpLevel = level;
    return o;
}

const VHkrn_instanceData* InstanceOf(const VHkrn_parserFrame* f) {
    return static_cast<const VHkrn_instanceData*>(
        static_cast<const VHkrn_parserContext*>(f)->instance);
}

uint32_t OpenCount(const VHkrn_parserFrame* f) {
    const VHkrn_instanceData* in = InstanceOf(f);
    return in != nullptr ? in->depth : 0;
}

// The records only lead outward: the walk starts at the mark when it lies at
// least as deep as the last element asked for, else at the top, and then
// leaves the mark twice as deep as that element (or at the top), so that
// readings deep in a document walk from the top about once.
uint32_t OuterTypes(const VHkrn_parserFrame* f, uint32_t count, const VHkrn_elementType** types) {
    const VHkrn_instanceData* in = InstanceOf(f);
    if (in == nullptr || in->depth == 0 || count == 0) return 0;
    uint32_t last = count < in->depth ? count : in->depth;
    const VHkrn_openElement* o;
    uint32_t at;
    if (in->outerMark != nullptr && in->outerMarkLevel >= last && in->outerMarkLevel <= in->depth) {
        o = in->outerMark;
        at = in->outerMarkLevel;
    } else {
        uint32_t mark = last <= in->depth / 2 ? 2 * last : in->depth;
        o = in->top;
        for (at = in->depth; at > mark && o != nullptr; --at) o = o->outer;
        if (o == nullptr) return 0;
        in->outerMark = o;
        in->outerMarkLevel = at;
    }
    for (; at > last && o != nullptr; --at) o = o->outer;
    uint32_t filled = 0;
    for (; at != 0 && o != nullptr; --at, o = o->outer) {
        types[at - 1] = o->type;
        ++filled;
    }
    return filled == last ? last : 0;
}

const VHkrn_elementType* Started(VHkrn_parserFrame* f) { return VHkrn_StartedElementType(f); }

const VHkrn_elementType* OpenType(const VHkrn_parserFrame* f, uint32_t n) {
    const VHkrn_openElement* o = OpenRecord(f, n);
    return o != nullptr ? o->type : nullptr;
}

const VHkrn_attributeDefinition* Attribute(VHkrn_parserFrame* f) { return VHkrn_EventAttribute(f); }

uint32_t Piece(VHkrn_parserFrame* f, const VHkrn_entity** entity, uint32_t* character) {
    *entity = VHkrn_AttributePieceEntity(f);
    *character = VHkrn_AttributePieceCharacter(f);
    return *character != 0 ? VHkrn_pieceCharacter : VHkrn_pieceText;
}

void Subject(VHkrn_parserFrame* f, int inProlog, VHkrn_messageSubject* s) {
    VHkrn_parserContext* k = K(f);
    VHkrn_instanceData* in = VHkrn_Instance(k);
    *s = VHkrn_messageSubject{};
    s->readsDeclarations = 1;
    if (inProlog || in == nullptr) {
        s->element = k->declaring != nullptr ? k->declaring : k->checkElement;
        s->attribute = k->attribute != nullptr ? k->attribute : k->checkAttribute;
    } else {
        s->element = in->lastNamed != nullptr ? in->lastNamed : in->started;
        s->attribute = in->attribute;
    }
    s->notation = k->notation != nullptr ? k->notation : k->checkNotation;
    s->declaredElement = k->declaring;
    s->declaredGroup = k->group;
    s->declaredNotation = k->notation;
    s->declaredNotationGroup = k->notationGroup;
    s->declaredAttributes = k->attrList;
    s->declaringNotationAttributes = (k->attrListFlags & ATTL_NOTATIONS) != 0;
    s->declaredEntity = k->declEntity;
    s->entity = k->currentEntity;
    if (k->declMap != nullptr)
        s->map = k->declMap;
    else if (in != nullptr && in->top != nullptr)
        s->map = in->top->map;
    else
        // The check of the maps at the end of the document type declaration.
        s->map = k->checkMap;
}

uint32_t Scan(VHkrn_parserFrame* f) {
    VHkrn_allowedElementScan s;
    VHkrn_StartAllowedElementScan(f, 0, &s);
    while (VHkrn_StepAllowedElementScan(f, &s)) {}
    return s.flags;
}

}  // namespace

void VHkrn_FillKernelReadings(VHkrn_parserInterface* t) {
    t->StartedElementType = Started;
    t->OpenElementType = OpenType;
    t->OpenElement = OpenRecord;
    t->OpenElementCount = OpenCount;
    t->OuterOpenElementTypes = OuterTypes;
    t->Dtd = VHkrn_CurrentDtd;
    t->Entity = VHkrn_CurrentEntity;
    t->EventAttribute = Attribute;
    t->AttributePiece = Piece;
    t->MessageSubject = Subject;
    t->ScanAllowedElements = Scan;
    t->ClearAllowedMarks = VHkrn_ClearAllowedMarks;
}
