// Attribute specification lists of start tags: names and values, value
// literals with their references, the checks of a specified value against
// its declaration, and the messages and events of each value.
#include <cstring>

#include "markup/kernel/id_table.h"
#include "markup/kernel/instance_states.h"
#include "markup/kernel/token_buffer.h"
#include "markup/kernel/xml_mode.h"

namespace {

// ---------------------------------------------------------------------------
// Attribute specifications

uint32_t FoldedNameHash(const VHkrn_syntax* s, const unsigned char* name, size_t n) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < n; ++i) h = (h ^ s->foldTable[name[i]]) * 16777619u;
    return h;
}

// The index stands for the element type's list as it is now.
bool IndexStands(const VHkrn_instanceData* in, const VHkrn_elementType* e) {
    return e != nullptr && in->attrIndex != nullptr && in->attrIndexElement == e &&
           in->attrIndexList == e->attributes && in->attrIndexCount == e->attributeCount;
}

// The slot of a definition of the indexed list.
VHkrn_attributeSlot* SlotOf(const VHkrn_instanceData* in, const VHkrn_attributeDefinition* a) {
    const uint32_t mask = in->attrIndexSlots - 1;
    for (uint32_t i = FoldedNameHash(in->attrIndexSyntax, a->name, a->nameLength) & mask;;
         i = (i + 1) & mask) {
        VHkrn_attributeSlot* slot = &in->attrIndex[i];
        if (slot->definition == a || slot->definition == nullptr) return slot;
    }
}

// Makes the index of a long list of the element type, unless it stands;
// false when memory ran out (the state puts its token back and runs again
// after event 5).
bool IndexLongAttributeList(VHkrn_parserContext* c, const VHkrn_elementType* e) {
    VHkrn_instanceData* in = I(c);
    if (IndexStands(in, e) && in->attrIndexSyntax == c->currentSyntax) return true;
    size_t length = 0;
    for (const VHkrn_attributeDefinition* a = e->attributes; a; a = a->next) ++length;
    if (length > 0x40000000u) return true;  // walked as it is
    uint32_t slots = 64;
    while (slots < 2 * length) slots *= 2;
    if (slots > in->attrIndexSlots) {
        void* p;
        if (!VHkrn_ContextAllocate(c, slots * sizeof(VHkrn_attributeSlot), &p)) return false;
        in->attrIndex = static_cast<VHkrn_attributeSlot*>(p);
        in->attrIndexSlots = slots;
    }
    std::memset(in->attrIndex, 0, in->attrIndexSlots * sizeof(VHkrn_attributeSlot));
    in->attrIndexSyntax = c->currentSyntax;
    const uint32_t mask = in->attrIndexSlots - 1;
    const VHkrn_syntax* s = c->currentSyntax;
    // In list order: of two names that fold alike, the first is found first.
    for (VHkrn_attributeDefinition* a = e->attributes; a; a = a->next) {
        uint32_t i = FoldedNameHash(s, a->name, a->nameLength) & mask;
        while (in->attrIndex[i].definition != nullptr) i = (i + 1) & mask;
        in->attrIndex[i].definition = a;
    }
    in->attrIndexElement = e;
    in->attrIndexList = e->attributes;
    in->attrIndexCount = e->attributeCount;
    // What the tag specified before the index was made.
    if (e == in->attrElement)
        for (uint32_t k = 0; k < in->attrCount; ++k) {
            VHkrn_attributeSlot* slot = SlotOf(in, in->attrs[k].definition);
            if (slot->definition == in->attrs[k].definition) slot->givenAt = k + 1;
        }
    return true;
}

// A short list is walked as it is: there is nothing to make.
[[gnu::always_inline]] inline bool IndexAttributes(VHkrn_parserContext* c,
                                                   const VHkrn_elementType* e) {
    if (!e || e->attributeCount <= VHkrn_indexedAttributeLists) return true;
    return IndexLongAttributeList(c, e);
}

[[gnu::always_inline]] inline VHkrn_attributeDefinition* FindAttribute(VHkrn_parserContext* c,
                                                                       VHkrn_elementType* e,
                                                                       const unsigned char* name,
                                                                       size_t n) {
    if (!e) return nullptr;
    const VHkrn_syntax* s = c->currentSyntax;
    VHkrn_instanceData* in = I(c);
    if (IndexStands(in, e) && in->attrIndexSyntax == s) {
        const uint32_t mask = in->attrIndexSlots - 1;
        for (uint32_t i = FoldedNameHash(s, name, n) & mask;; i = (i + 1) & mask) {
            VHkrn_attributeDefinition* a = in->attrIndex[i].definition;
            if (a == nullptr) return nullptr;
            if (a->nameLength == n && s->namesEqual(s, a->name, n, name, n, 1)) return a;
        }
    }
    // Names of unequal lengths are never equal: the comparison is called
    // only for those of the name's length.
    for (VHkrn_attributeDefinition* a = e->attributes; a; a = a->next)
        if (a->nameLength == n && s->namesEqual(s, a->name, n, name, n, 1)) return a;
    return nullptr;
}

// The attribute whose group of allowed tokens holds the token.
VHkrn_attributeDefinition* FindByToken(VHkrn_parserContext* c, VHkrn_elementType* e,
                                       const unsigned char* tok, size_t n) {
    if (!e) return nullptr;
    const VHkrn_syntax* s = c->currentSyntax;
    for (VHkrn_attributeDefinition* a = e->attributes; a; a = a->next) {
        if (a->declaredValue != DV_GROUP && a->declaredValue != DV_NOTATION) continue;
        for (VHkrn_attributeValueToken* v = a->allowed; v; v = v->next)
            if (v->length == n && s->namesEqual(s, v->text, n, tok, n, 1)) return a;
    }
    return nullptr;
}

// Makes room for `more` further bytes of attribute text; false when memory
// ran out (the state puts its token back and runs again after event 5).
bool ReserveText(VHkrn_parserContext* c, size_t more) {
    VHkrn_instanceData* in = I(c);
    if (more <= in->textCapacity - in->textUsed) return true;
    size_t size = in->textCapacity ? in->textCapacity : VHkrn_attributeTextFirstSize;
    while (size - in->textUsed < more) size *= 2;
    void* p;
    if (!VHkrn_ContextAllocate(c, size, &p)) return false;
    if (in->textUsed) std::memcpy(p, in->attrText, in->textUsed);
    in->attrText = static_cast<unsigned char*>(p);
    in->textCapacity = size;
    return true;
}

// Room for what one token can add to the attribute text: its own bytes,
// a space, or the UTF-8 form of a character reference.
bool ReserveForToken(VHkrn_parserContext* c) {
    if (ReserveText(c, static_cast<size_t>(c->input->scan - c->input->tokenStart) + 8)) return true;
    VHkrn_NeedMemory(c);
    return false;
}

// More room for the start tag's specified attributes, which fill what
// there is.
bool GrowSpecifications(VHkrn_parserContext* c) {
    VHkrn_instanceData* in = I(c);
    uint32_t n = c->dtd ? c->dtd->largestAttributeList : 0;
    if (n <= in->attrCapacity) n = in->attrCapacity ? in->attrCapacity * 2 : 8;
    void* p;
    if (!VHkrn_ContextAllocate(c, n * sizeof(VHkrn_specifiedAttribute), &p)) return false;
    auto* a = static_cast<VHkrn_specifiedAttribute*>(p);
    for (uint32_t i = 0; i < in->attrCount; ++i) a[i] = in->attrs[i];
    in->attrs = a;
    in->attrCapacity = n;
    return true;
}

// Room for one more specified attribute of the start tag.
[[gnu::always_inline]] inline bool ReserveSpecification(VHkrn_parserContext* c) {
    return I(c)->attrCount < I(c)->attrCapacity || GrowSpecifications(c);
}

void AppendValue(VHkrn_parserContext* c, const unsigned char* p, size_t n, bool fold) {
    VHkrn_instanceData* in = I(c);
    // The states reserve room before they append; nothing is written past it.
    size_t room = in->textUsed < in->textCapacity ? in->textCapacity - in->textUsed : 0;
    if (n > room) n = room;
    unsigned char* to = in->attrText + in->textUsed;
    in->textUsed += n;
    if (!fold) {
        for (size_t i = 0; i < n; ++i) to[i] = p[i];
        return;
    }
    const VHkrn_syntax* s = c->currentSyntax;
    for (size_t i = 0; i < n; ++i) to[i] = static_cast<unsigned char>(s->foldChar(s, p[i]));
}

bool Tokenized(const VHkrn_attributeDefinition* a) { return a && a->declaredValue != DV_CDATA; }

// Tokens of an ENTITY or ENTITIES value are entity names, folded under
// NAMECASE ENTITY; the other tokenized values fold under NAMECASE GENERAL.
bool FoldsValue(const VHkrn_parserContext* c, const VHkrn_attributeDefinition* a) {
    if (!a || a->declaredValue == DV_CDATA) return false;
    uint32_t flag = a->declaredValue == DV_ENTITY || a->declaredValue == DV_ENTITIES
                        ? VHkrn_synNamecaseEntity
                        : VHkrn_synNamecaseGeneral;
    return (c->currentSyntax->flags & flag) != 0;
}

void BeginValue(VHkrn_parserContext* c, VHkrn_attributeDefinition* a) {
    VHkrn_instanceData* in = I(c);
    in->attribute = a;
    in->attrStart = in->textUsed;
    in->spacePending = 0;
}

// The normalised length of a specified value, summed for ATTSPLEN: a CDATA
// value is its length plus NORMSEP; each token of a tokenized value adds
// NORMSEP and its length, and a list type adds NORMSEP once more.
[[gnu::always_inline]] inline size_t NormalisedLength(VHkrn_parserContext* c,
                                                      const VHkrn_attributeDefinition* a,
                                                      const unsigned char* v, size_t n) {
    size_t normsep = c->currentSyntax->quantities[VHkrn_qNORMSEP];
    if (a->declaredValue == DV_CDATA) return n + normsep;
    uint32_t dv = a->declaredValue;
    bool list = dv == DV_ENTITIES || dv == DV_IDREFS || dv == DV_NAMES || dv == DV_NMTOKENS ||
                dv == DV_NUMBERS || dv == DV_NUTOKENS;
    size_t total = list ? normsep : 0;
    size_t i = 0;
    while (i < n) {
        while (i < n && v[i] == ' ') ++i;
        size_t from = i;
        while (i < n && v[i] != ' ') ++i;
        if (i > from) total += normsep + (i - from);
    }
    return total;
}

// The declared-value check of a specified value (tokens separated by single
// spaces): the message of the first fault, 0 when the value fits. An undeclared
// entity name with a declared DEFAULT entity is warning
// VHkrn_msgUndefinedEntityGetsDefault (*warning), not a fault.
uint32_t CheckValue(VHkrn_parserContext* c, const VHkrn_attributeDefinition* a,
                    const unsigned char* v, size_t n, uint32_t* warning) {
    uint32_t dv = a->declaredValue;
    *warning = 0;
    if (dv == DV_CDATA) return 0;
    const VHkrn_syntax* s = c->currentSyntax;
    uint32_t count = 0;
    for (size_t i = 0; i < n;) {
        while (i < n && v[i] == ' ') ++i;
        size_t j = i;
        while (j < n && v[j] != ' ') ++j;
        if (j == i) break;
        ++count;
        bool ok = true;
        switch (dv) {
        case DV_NOTATION:
        case DV_GROUP: {
            ok = false;
            for (const VHkrn_attributeValueToken* t = a->allowed; t; t = t->next)
                if (t->length == j - i && s->namesEqual(s, t->text, t->length, v + i, j - i, 1)) {
                    ok = true;
                    break;
                }
            if (!ok) return VHkrn_msgAttributeValueNotAllowed;
            if (dv == DV_NOTATION) {
                // In a start tag the notation named must be declared.
                VHkrn_notation* o = VHkrn_FindNotation(c, v + i, j - i);
                if (!o || !(o->flags & 1)) return VHkrn_msgAttributeNotationUndeclared;
            }
            break;
        }
        // A token of a group is told by the group alone.
        default: ok = VHkrn_TokenClassFits(dv, s->classifyNameToken(s, v + i, j - i)); break;
        }
        if (!ok) return VHkrn_msgAttributeValueType;
        if ((dv == DV_ENTITY || dv == DV_ENTITIES) && c->dtd) {
            VHkrn_entity* e = VHkrn_FindGeneralEntity(c, v + i, j - i);
            if (!e) {
                VHkrn_entity* d = c->dtd->defaultEntity;
                if (!d || !(d->flags & VHkrn_entDeclared))
                    return VHkrn_msgEntityAttributeUndeclared;
                *warning = VHkrn_msgUndefinedEntityGetsDefault;
                e = d;
            }
            uint32_t t = e->type;
            if (t != 8 && t != 10 && t != VHkrn_entNdata && t != VHkrn_entSubdoc) {
                c->currentEntity = e;  // the message names it
                return VHkrn_msgEntityValueNotData;
            }
        }
        i = j;
    }
    if (count == 0) return VHkrn_msgAttributeValueEmpty;
    if (count > 1 && !VHkrn_IsListValue(dv)) return VHkrn_msgAttributeValueSeveralTokens;
    return 0;
}

// A FIXED attribute's value must be its default: CDATA byte for byte (a
// character token stands for its own byte), ENTITY and NOTATION values by
// the record's name, other tokenized values name by name; ID, IDREF and
// IDREFS values are not compared. Returns true when they differ.
bool DiffersFromFixed(VHkrn_parserContext* c, const VHkrn_attributeDefinition* a,
                      const unsigned char* v, size_t n) {
    uint32_t dv = a->declaredValue;
    if (dv == DV_ID || dv == DV_IDREF || dv == DV_IDREFS) return false;
    const VHkrn_attributeValueToken* t = a->defaultValue;
    if (dv == DV_CDATA) {
        size_t at = 0;
        for (; t; t = t->next) {
            if (t->kind == 1) {
                if (at >= n || t->length != v[at]) return true;
                ++at;
                continue;
            }
            if (t->kind != 0) continue;
            if (n - at < t->length || std::memcmp(v + at, t->text, t->length) != 0) return true;
            at += t->length;
        }
        return at != n;
    }
    const VHkrn_syntax* s = c->currentSyntax;
    size_t i = 0;
    for (;;) {
        while (i < n && v[i] == ' ') ++i;
        if (i == n) break;
        size_t j = i;
        while (j < n && v[j] != ' ') ++j;
        if (!t) return true;
        const unsigned char* name = t->text;
        size_t length = t->length;
        if (t->kind == 4) {
            auto* e = reinterpret_cast<const VHkrn_entity*>(t->text);
            name = e->name;
            length = e->nameLength;
        } else if (t->kind == 5) {
            auto* o = reinterpret_cast<const VHkrn_notation*>(t->text);
            name = o->name;
            length = o->nameLength;
        }
        bool same = t->kind == 4 ? length == j - i && std::memcmp(name, v + i, length) == 0
                                 : s->namesEqual(s, name, length, v + i, j - i, 1) != 0;
        if (!same) return true;
        t = t->next;
        i = j;
    }
    return t != nullptr;
}

// The marks of the value being read, when the value is not kept.
void DropMarks(VHkrn_parserContext* c) {
    VHkrn_instanceData* in = I(c);
    while (in->markCount && in->marks[in->markCount - 1].attribute == in->attrCount)
        --in->markCount;
}

// A message about the value just specified, given before its events.
void QueueMessage(VHkrn_parserContext* c, uint32_t number, bool warning = false) {
    VHkrn_instanceData* in = I(c);
    if (in->pendingCount < sizeof in->pendingMessages / sizeof in->pendingMessages[0])
        in->pendingMessages[in->pendingCount++] = number | (warning ? 0x80000000u : 0);
}

// The current value of a CURRENT attribute lives in the DTD's memory with
// its definition: one text token whose storage is reused while a new value
// fits and replaced by one twice as large when it does not.
struct CurrentValue {
    VHkrn_attributeValueToken token;
    size_t capacity;
};

bool KeepCurrentValue(VHkrn_parserContext* c, VHkrn_attributeDefinition* a, const unsigned char* v,
                      size_t n) {
    auto* cv = reinterpret_cast<CurrentValue*>(a->defaultValue);
    if (!cv || cv->capacity < n) {
        size_t capacity = cv && cv->capacity * 2 > n ? cv->capacity * 2 : (n < 32 ? 32 : n);
        void* p;
        if (!VHkrn_ArenaAllocate(c, sizeof(CurrentValue) + capacity, &c->dtd->block, &p))
            return false;
        cv = static_cast<CurrentValue*>(p);
        cv->token = {nullptr, a->declaredValue == DV_CDATA ? 0u : 7u, nullptr, 0};
        cv->capacity = capacity;
        a->defaultValue = &cv->token;
    }
    auto* text = reinterpret_cast<unsigned char*>(cv + 1);
    if (n) std::memcpy(text, v, n);
    cv->token.text = text;
    cv->token.length = n;
    size_t normal = NormalisedLength(c, a, v, n);
    if (normal > a->normalizedLength) a->normalizedLength = normal;
    a->flags |= 2;
    return true;
}

void ReportValueState(VHkrn_parserFrame* f);

// The value of the attribute being specified is complete: it is checked,
// kept for the tag and reported (ReportValueState). A bare allowed value
// for an attribute already given (replace) takes the place of the earlier
// value. false when memory ran out: the caller runs again after event 5,
// nothing having changed.
[[gnu::always_inline]] inline bool CompleteValue(VHkrn_parserContext* c, VHkrn_stateFunction next,
                                                 bool replace) {
    VHkrn_instanceData* in = I(c);
    VHkrn_attributeDefinition* a = in->attribute;
    c->state = next;
    if (!a) {
        DropMarks(c);
        in->textUsed = in->attrStart;
        return true;
    }
    size_t start = in->attrStart;
    size_t end = in->textUsed;
    if (Tokenized(a)) {
        while (end > start && in->attrText[end - 1] == ' ') --end;
    }
    in->messageAttribute = a;
    in->messageValueAt = start;
    in->messageValueLength = end - start;
    uint32_t index = VHkrn_SpecifiedPosition(in, a);
    if (index < in->attrCount && !replace) {
        QueueMessage(c, VHkrn_msgAttributeSpecifiedTwice);
        DropMarks(c);
        in->textUsed = start;
        in->attribute = nullptr;
        c->state = ReportValueState;
        in->reportPhase = 3;  // the message only
        in->reportNext = next;
        return true;
    }
    // Everything that takes memory comes first.
    if (index == in->attrCount && !ReserveSpecification(c)) return false;
    const unsigned char* value = in->attrText + start;
    size_t length = end - start;
    uint32_t dv = a->declaredValue;
    if (a->defaultKind == DK_CURRENT && !KeepCurrentValue(c, a, value, length)) return false;
    int duplicate = 0;
    if ((c->flagsB & VHkrn_flagB_CheckIds) && (dv == DV_ID || dv == DV_IDREF || dv == DV_IDREFS) &&
        !VHkrn_RecordIdValues(c, value, length, dv == DV_ID, &duplicate))
        return false;
    // The value still stands after a message (the caller gets it as given).
    // A CDATA value takes any text: its check finds no fault.
    uint32_t warning = 0;
    uint32_t fault = dv == DV_CDATA ? 0 : CheckValue(c, a, value, length, &warning);
    if (fault && !VHkrn_TagError(c)) {
        QueueMessage(c, fault);
        VHkrn_SetTagError(c);
    } else if (warning && !fault) {
        QueueMessage(c, warning, true);
    }
    if (a->defaultKind == DK_FIXED && a->defaultValue && DiffersFromFixed(c, a, value, length))
        QueueMessage(c, VHkrn_msgFixedValueDiffers);
    if (duplicate) QueueMessage(c, VHkrn_msgIdValueRepeated);
    // A content reference and a notation may not both be given.
    if (a->defaultKind == DK_CONREF || dv == DV_NOTATION) {
        for (uint32_t i = 0; i < in->attrCount; ++i) {
            const VHkrn_attributeDefinition* o = in->attrs[i].definition;
            if (i != index && (a->defaultKind == DK_CONREF ? o->declaredValue == DV_NOTATION
                                                           : o->defaultKind == DK_CONREF)) {
                QueueMessage(c, VHkrn_msgNotationAndConrefSpecified);
                break;
            }
        }
    }
    if (index < in->attrCount) {
        const VHkrn_specifiedAttribute& old = in->attrs[index];
        size_t was = NormalisedLength(c, a, in->attrText + old.offset, old.length);
        in->specLength -= was < in->specLength ? was : in->specLength;
    } else {
        in->attrCount++;
        if (IndexStands(in, in->attrElement)) SlotOf(in, a)->givenAt = index + 1;
    }
    in->attrs[index] = {a, start, length};
    in->specLength += NormalisedLength(c, a, value, length);
    in->textUsed = end;
    in->attribute = nullptr;
    in->reportIndex = index;
    in->reportPhase = 0;
    in->reportAt = start;
    in->reportMark = 0;
    in->reportNext = next;
    c->state = ReportValueState;
    return true;
}

// CompleteValue, where a value is read otherwise than at once.
bool FinishValue(VHkrn_parserContext* c, VHkrn_stateFunction next, bool replace = false) {
    return CompleteValue(c, next, replace);
}

// Copies up to the text buffer's capacity of the bytes into it; the number
// of bytes copied.
size_t SetEventText(VHkrn_parserContext* c, const unsigned char* p, size_t n) {
    if (n > c->text.capacity) n = c->text.capacity;
    if (n) std::memcpy(c->text.start, p, n);
    c->text.length = n;
    return n;
}

// The value of the attribute a is reported next, from its first piece on.
[[gnu::always_inline]] inline void BeginValueReport(VHkrn_instanceData* in,
                                                    VHkrn_attributeDefinition* a) {
    in->eventAttribute = a;
    in->pieceEntity = nullptr;
    in->pieceCharacter = 0;
    in->tokenNotation = nullptr;
}

// The messages and events of the value just specified, one per step: the
// queued messages, then 45, one event 8 per piece of a CDATA value (the
// text of an internal SDATA entity being a piece of its own) or one event
// 7 per token, then 15; then the state the value's reader chose.
void ReportValueState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    VHkrn_instanceData* in = I(c);
    // The attribute a message named stood for that message only.
    in->attribute = nullptr;
    if (in->pendingCount) {
        in->attribute = in->messageAttribute;
        SetEventText(c, in->attrText + in->messageValueAt, in->messageValueLength);
        uint32_t m = in->pendingMessages[0];
        for (uint32_t i = 1; i < in->pendingCount; ++i)
            in->pendingMessages[i - 1] = in->pendingMessages[i];
        in->pendingCount--;
        if (m & 0x80000000u)
            VHkrn_RaiseWarning(c, m & 0x7FFFFFFFu);
        else
            VHkrn_RaiseError(c, m);
        return;
    }
    if (in->reportPhase == 3) {
        c->state = in->reportNext;
        return;
    }
    const VHkrn_specifiedAttribute& sa = in->attrs[in->reportIndex];
    VHkrn_attributeDefinition* a = sa.definition;
    BeginValueReport(in, a);
    if (in->reportPhase == 0) {
        in->reportPhase = 1;
        c->event = VHkrn_evAttributeListStart;
        return;
    }
    size_t end = sa.offset + sa.length;
    if (in->reportPhase == 1 && Tokenized(a)) {
        size_t at = in->reportAt;
        while (at < end && in->attrText[at] == ' ') ++at;
        if (at < end) {
            size_t to = at;
            while (to < end && in->attrText[to] != ' ') ++to;
            const unsigned char* t = in->attrText + at;
            SetEventText(c, t, to - at);
            in->reportAt = to;
            if (a->declaredValue == DV_ENTITY || a->declaredValue == DV_ENTITIES) {
                c->currentEntity = VHkrn_EntityOrDefault(c, t, to - at);
            } else if (a->declaredValue == DV_NOTATION) {
                in->tokenNotation = VHkrn_FindNotation(c, t, to - at);
            }
            c->event = VHkrn_evAttributeValueTyped;
            return;
        }
    } else if (in->reportPhase == 1) {
        // A piece runs to the next mark (the text of an SDATA entity, or a
        // character above 255) or to the end of the value.
        size_t at = in->reportAt;
        size_t to = end;
        while (in->reportMark < in->markCount) {
            const VHkrn_valueEntityMark& mk = in->marks[in->reportMark];
            // An entity's text already reported is passed over; one with no
            // text is still to report.
            if (mk.attribute != in->reportIndex ||
                (mk.entity && mk.end <= at && mk.start < mk.end)) {
                ++in->reportMark;
                continue;
            }
            if (mk.start > at) {
                if (mk.start < to) to = mk.start;
                break;
            }
            if (!mk.entity || mk.start == mk.end) {
                // A character above 255, or an SDATA entity whose text is empty:
                // a piece without text.
                ++in->reportMark;
                in->pieceEntity = mk.entity;
                in->pieceCharacter = mk.character;
                if (!mk.entity) c->charNumber = mk.character;
                c->text.length = 0;
                c->event = VHkrn_evAttributeValueCdata;
                return;
            }
            to = mk.end < end ? mk.end : end;
            in->pieceEntity = mk.entity;
            break;
        }
        if (at < to) {
            in->reportAt = at + SetEventText(c, in->attrText + at, to - at);
            c->event = VHkrn_evAttributeValueCdata;
            return;
        }
    }
    in->reportPhase = 3;
    c->event = VHkrn_evAttributeComplete;
    // No message can be queued before the next step, which would only go on
    // with the state the value's reader chose.
    c->state = in->reportNext;
}

void ValueLiteralState(VHkrn_parserFrame* f);

// The text of an internal CDATA or SDATA entity referenced in a value
// literal joins the value as it stands, separators as spaces (an RS is
// dropped); an SDATA entity's text is marked so the caller can tell it.
void AppendDataEntityText(VHkrn_parserContext* c, VHkrn_entity* e) {
    VHkrn_instanceData* in = I(c);
    size_t from = in->textUsed;
    const VHkrn_syntax* s = c->currentSyntax;
    for (const VHkrn_textPiece* t = e->text; t; t = t->next) {
        if (t->kind == 1) {
            if (t->length < 256) {
                unsigned char ch = static_cast<unsigned char>(t->length);
                AppendValue(c, &ch, 1, false);
            }
            continue;
        }
        if (t->kind != 0 && t->kind < 6) continue;
        for (size_t i = 0; i < t->length; ++i) {
            unsigned char ch = t->text[i];
            if (ch == s->rs) continue;
            if (ch == s->re || ch == 9) ch = s->space;
            AppendValue(c, &ch, 1, false);
        }
    }
    if (e->type == VHkrn_entSdata && in->markCount < VHkrn_maxValueEntityMarks)
        in->marks[in->markCount++] = {in->attrCount, from, in->textUsed, e, 0};
}

// The entity named by a reference in a value literal: text entities are
// opened and read as part of the literal; data entities other than internal
// CDATA and SDATA ones, and PI entities, may not be referenced there
// (VHkrn_msgDataEntityInAttributeValue).
void ValueReferenceCloseState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    if (!VHkrn_ReferenceClosed(c)) return;
    c->state = ValueLiteralState;
    VHkrn_entity* e = c->currentEntity;
    if (!e || !I(c)->attribute) return;
    switch (e->type) {
    case VHkrn_entCdata:
    case VHkrn_entSdata: {
        size_t need = 0;
        for (const VHkrn_textPiece* p = e->text; p; p = p->next)
            need += p->kind == 1 ? 1 : p->length;
        if (!ReserveText(c, need)) {
            VHkrn_NeedMemory(c);
            return;
        }
        AppendDataEntityText(c, e);
        return;
    }
    case VHkrn_entPi:
    case 8:
    case 10:
    case VHkrn_entNdata:
    case VHkrn_entSubdoc: VHkrn_RaiseError(c, VHkrn_msgDataEntityInAttributeValue); return;
    default:
        c->referenceKind = VHkrn_refEntity;
        VHkrn_OpenReferencedEntity(c, ValueLiteralState);
        return;
    }
}

void ValueReferenceState(VHkrn_parserFrame* f) {
    VHkrn_ReferenceNameStep(K(f), ValueLiteralState, ValueReferenceCloseState);
}

void ValueLiteralState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    VHkrn_instanceData* in = I(c);
    // In the text of an entity opened inside the literal its closing
    // delimiter is not recognized.
    bool inEntity = c->entityLevel > in->literalLevel;
    uint32_t mode =
        inEntity ? MODE_ATTR_LITERAL : VHkrn_LiteralCloseMode(in->literalKind) | MODE_ATTR_LITERAL;
    uint32_t t = VHkrn_ReadToken(c, mode);
    if (t != T_MORE && !ReserveForToken(c)) return;
    bool tok = Tokenized(in->attribute);
    const unsigned char* p = c->input->tokenStart;
    size_t n = static_cast<size_t>(c->input->scan - p);
    switch (t) {
    case T_MORE: c->event = VHkrn_evNeedInputInConstruct; return;
    case T_LIT:
    case T_LITA:
        if (t != in->literalKind) {
            AppendValue(c, p, n, false);
            return;
        }
        if (!FinishValue(c, VHkrn_AttributeSpecificationState)) VHkrn_NeedMemory(c);
        return;
    case T_RS: return;
    case T_RE:
    case T_SEPCHAR:
    case T_SPACE:
        if (tok) {
            if (in->textUsed > in->attrStart && in->attrText[in->textUsed - 1] != ' ')
                AppendValue(c, reinterpret_cast<const unsigned char*>(" "), 1, false);
        } else {
            AppendValue(c, reinterpret_cast<const unsigned char*>(" "), 1, false);
        }
        return;
    case T_CHARREF: {
        if (c->charRefMessage) {
            // A reference to no allowed character adds nothing to the value.
            VHkrn_RaiseError(c, c->charRefMessage);
            return;
        }
        unsigned char ch = static_cast<unsigned char>(c->charNumber);
        if (c->charNumber > 127 && (c->currentSyntax->flags & VHkrn_synUtf8Output)) {
            unsigned char bytes[4];
            size_t encoded = VHkrn_EncodeUtf8(c->charNumber, bytes);
            if (encoded) AppendValue(c, bytes, encoded, false);
        } else if (c->charNumber < 256) {
            AppendValue(c, &ch, 1, false);
        } else if (tok) {
            // A token has no room for a character it cannot hold as a byte.
            VHkrn_RaiseError(c, VHkrn_msgCharacterNumberTooLarge);
        } else if (in->markCount < VHkrn_maxValueEntityMarks) {
            // The character is a piece of the value of its own.
            in->marks[in->markCount++] = {in->attrCount, in->textUsed, in->textUsed, nullptr,
                                          c->charNumber};
        }
        return;
    }
    case T_END_DOCUMENT:
        VHkrn_RaiseError(c, VHkrn_msgEntityEndsInLiteral);
        if (!FinishValue(c, VHkrn_AttributeSpecificationState)) VHkrn_NeedMemory(c);
        return;
    case T_END_SUBSET:
    case T_END_ENTITY:
        if (!inEntity) {
            // An entity referenced before the literal ends inside it.
            VHkrn_RaiseError(c, VHkrn_msgEntityEndsInLiteral);
            if (!FinishValue(c, VHkrn_AttributeSpecificationState)) VHkrn_NeedMemory(c);
            return;
        }
        VHkrn_HandleEntityEndInMarkup(c);
        return;
    case T_ERO: c->state = ValueReferenceState; return;
    // A non-SGML character (in XML mode also a '<' or '&' that is no
    // delimiter) is no part of the value.
    case T_NONSGML: VHkrn_RaiseError(c, VHkrn_msgNonSgmlCharacter); return;
    default: AppendValue(c, p, n, tok && FoldsValue(c, in->attribute)); return;
    }
}

// Reads a token of an attribute specification list: room for the text it
// can add is made, separators are passed over, the wait for input and a
// non-SGML character are dealt with (T_NONE then).
uint32_t ReadSpecificationToken(VHkrn_parserContext* c) {
    uint32_t t = VHkrn_ReadTagModeToken(c);
    if (t != T_MORE && !ReserveForToken(c)) return T_NONE;
    if (VHkrn_SkipSeparatorOrAwait(c, t)) return T_NONE;
    if (t == T_NONSGML) {
        VHkrn_RaiseError(c, VHkrn_msgNonSgmlCharacter);
        return T_NONE;
    }
    return t;
}

void AttributeValueState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    VHkrn_instanceData* in = I(c);
    uint32_t t = ReadSpecificationToken(c);
    if (!t) return;
    switch (t) {
    case T_NAME:
    case T_NAMETOKEN:
    case T_NUMBER:
    case T_NUMBERTOKEN: {
        const unsigned char* p = c->input->tokenStart;
        size_t n = static_cast<size_t>(c->input->scan - p);
        size_t before = in->textUsed;
        AppendValue(c, p, n, Tokenized(in->attribute) && FoldsValue(c, in->attribute));
        if (!FinishValue(c, VHkrn_AttributeSpecificationState)) {
            in->textUsed = before;
            VHkrn_NeedMemory(c);
        }
        return;
    }
    case T_LIT:
    case T_LITA:
        in->literalKind = t;
        in->literalLevel = c->entityLevel;
        c->state = ValueLiteralState;
        return;
    default:
        VHkrn_UnreadToken(c);
        in->textUsed = in->attrStart;
        in->attribute = nullptr;
        VHkrn_RaiseError(c, VHkrn_msgAttributeNameWithoutValue);
        c->state = VHkrn_AttributeSpecificationState;
        return;
    }
}

}  // namespace

namespace {

void AfterAttributeNameState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    VHkrn_instanceData* in = I(c);
    uint32_t t = VHkrn_ReadToken(c, MODE_TAG);
    if (VHkrn_SkipSeparatorOrAwait(c, t)) return;
    switch (t) {
    case T_NONSGML: VHkrn_RaiseError(c, VHkrn_msgNonSgmlCharacter); return;
    case T_VI: {
        if (!IndexAttributes(c, in->attrElement)) {
            VHkrn_NeedMemory(c);
            return;
        }
        const unsigned char* name = in->attrText + in->attrStart;
        size_t n = in->textUsed - in->attrStart;
        VHkrn_attributeDefinition* a = FindAttribute(c, in->attrElement, name, n);
        in->textUsed = in->attrStart;
        if (!a && in->attrElement && !VHkrn_TagError(c))
            VHkrn_RaiseError(c, VHkrn_msgAttributeUndeclared);
        BeginValue(c, a);
        c->state = AttributeValueState;
        return;
    }
    default: {
        // A value given without its name: the attribute whose group holds it.
        // Under SHORTTAG NO that is error
        // VHkrn_msgValueWithoutNameWithoutShorttag; a second such value for one
        // attribute is error VHkrn_msgUnnamedValueAttributeGiven and takes the
        // place of the first. A name that is no allowed value is error
        // VHkrn_msgAttributeNameWithoutValue when it names an attribute (the VI
        // and value are missing), else VHkrn_msgAttributeUndeclared.
        VHkrn_UnreadToken(c);
        const unsigned char* tok = in->attrText + in->attrStart;
        size_t n = in->textUsed - in->attrStart;
        VHkrn_attributeDefinition* a = FindByToken(c, in->attrElement, tok, n);
        c->state = VHkrn_AttributeSpecificationState;
        if (!a) {
            bool named = FindAttribute(c, in->attrElement, tok, n) != nullptr;
            in->textUsed = in->attrStart;
            if (in->attrElement && !VHkrn_TagError(c))
                VHkrn_RaiseError(
                    c, named ? VHkrn_msgAttributeNameWithoutValue : VHkrn_msgAttributeUndeclared);
            return;
        }
        uint32_t queued = in->pendingCount;
        if (!(c->currentSyntax->flags & VHkrn_synShorttag))
            QueueMessage(c, VHkrn_msgValueWithoutNameWithoutShorttag);
        bool again = VHkrn_IsAttributeGiven(in, a);
        if (again) QueueMessage(c, VHkrn_msgUnnamedValueAttributeGiven);
        in->attribute = a;
        // The token is the value: fold it in place.
        if (c->currentSyntax->flags & VHkrn_synNamecaseGeneral)
            for (size_t i = in->attrStart; i < in->textUsed; ++i)
                in->attrText[i] = static_cast<unsigned char>(
                    c->currentSyntax->foldChar(c->currentSyntax, in->attrText[i]));
        if (!FinishValue(c, VHkrn_AttributeSpecificationState, again)) {
            in->pendingCount = queued;
            in->attribute = nullptr;
            VHkrn_NeedMemory(c);
        }
        return;
    }
    }
}

// XML mode, outside an entity's text: the rest of an attribute
// specification whose name was just read, when it is blanks, VI, blanks and
// a value literal whose characters each stand for themselves in the value
// (no reference, no '<', line end, TAB or non-SGML character, and no space
// in a tokenized value), the literal closing at least three characters
// before the data's end, and the name is one of the element's attributes.
// What AfterAttributeNameState, AttributeValueState and ValueLiteralState
// would do with those tokens is done at once, the input left as after the
// literal's close; the value's report follows. False, nothing having
// changed, for any other specification.
[[gnu::noinline]] void MakeValueData(VHkrn_instanceData* in, const VHkrn_syntax* s) {
    for (int ch = 0; ch < 256; ++ch)
        in->valueData[ch] = ch != '"' && ch != '\'' && ch != 9 && ch != s->re && ch != s->rs &&
                            ch != '&' && ch != '<' && s->classTable[ch] != 4;
    in->valueSyntax = s;
}

// A literal's value after a VI, read by the quick readings: where it begins,
// the delimiter that closes it, the other one (which stands for itself in
// it) and which characters stand for themselves.
struct QuickLiteral {
    unsigned char* value;
    unsigned char quote;
    unsigned char other;
    const bool* plain;
    bool standsForItself(unsigned char ch) const { return plain[ch] || ch == other; }
};

// The VI from p and the delimiter that opens the literal after it, with
// separators before and after the VI: false when they are not there.
[[gnu::always_inline]] inline bool OpenQuickLiteral(VHkrn_instanceData* in, const VHkrn_syntax* s,
                                                    unsigned char* p, const unsigned char* end,
                                                    QuickLiteral* literal) {
    auto separator = [s](unsigned char ch) {
        return ch == s->space || ch == 9 || ch == s->re || ch == s->rs;
    };
    if (p == end || *p != '=') {
        while (p < end && separator(*p)) ++p;
        if (p == end || *p != '=') return false;
    }
    ++p;
    if (p == end || (*p != '"' && *p != '\'')) {
        while (p < end && separator(*p)) ++p;
        if (p == end || (*p != '"' && *p != '\'')) return false;
    }
    literal->quote = *p;
    literal->other = *p == '"' ? '\'' : '"';
    literal->value = p + 1;
    if (in->valueSyntax != s) MakeValueData(in, s);
    literal->plain = in->valueData;
    return true;
}

bool QuickXmlSpecification(VHkrn_parserContext* c) {
    const VHkrn_syntax* s = c->currentSyntax;
    VHkrn_inputEntity* input = c->input;
    VHkrn_instanceData* in = I(c);
    if (!s->xmlMode || s->nextToken != VHkrn_NextToken || !in->attrElement ||
        (input->flags & (VHkrn_inFromEntity | VHkrn_inCharPieceDone)) ||
        (c->flagsB & VHkrn_flagB_SkipLongName))
        return false;
    unsigned char* p = input->scan;
    const unsigned char* end = input->dataEnd;
    // A tag token put back at this position would be given first.
    if (in->unreadTag.input != nullptr && in->unreadTag.start == p) return false;
    QuickLiteral literal;
    if (!OpenQuickLiteral(in, s, p, end, &literal)) return false;
    unsigned char* value = literal.value;
    p = value;
    while (p < end && literal.standsForItself(*p)) ++p;
    if (end - p < 3 || *p != literal.quote) return false;
    const size_t length = static_cast<size_t>(p - value);
    // No token of the general reading would need more room for the text.
    if (in->textCapacity < in->attrStart || in->textCapacity - in->attrStart < length + 9)
        return false;
    if (!IndexAttributes(c, in->attrElement)) return false;
    VHkrn_attributeDefinition* a = FindAttribute(c, in->attrElement, in->attrText + in->attrStart,
                                                 in->textUsed - in->attrStart);
    if (!a) return false;
    const bool tok = Tokenized(a);
    if (tok && length != 0 && std::memchr(value, s->space, length) != nullptr) return false;
    in->textUsed = in->attrStart;
    BeginValue(c, a);
    in->literalKind = literal.quote == '"' ? T_LIT : T_LITA;
    in->literalLevel = c->entityLevel;
    AppendValue(c, value, length, tok && FoldsValue(c, a));
    // The input as the literal's close leaves it.
    c->tokenMode = VHkrn_LiteralCloseMode(in->literalKind) | MODE_ATTR_LITERAL;
    input->tokenStart = p;
    input->scan = p + 1;
    input->lookAhead = p + 1;
    input->flags &= ~VHkrn_inAtEnd;
    c->lastToken = in->literalKind;
    if (!CompleteValue(c, VHkrn_AttributeSpecificationState, false)) {
        // The literal's close is read again when memory has been added.
        c->running = ValueLiteralState;
        VHkrn_NeedMemory(c);
    }
    return true;
}

}  // namespace

uint32_t VHkrn_IndexedSpecifiedPosition(const VHkrn_instanceData* in,
                                        const VHkrn_attributeDefinition* a) {
    // The index holds every definition of the list; one of another list
    // has no slot there.
    const VHkrn_attributeSlot* slot = SlotOf(in, a);
    uint32_t at = slot->definition == a ? slot->givenAt : 0;
    return at != 0 && at <= in->attrCount && in->attrs[at - 1].definition == a ? at - 1
                                                                               : in->attrCount;
}

namespace {

// The name (or name token, number, number token) t read first in an
// attribute specification, room for it being reserved.
void SpecificationName(VHkrn_parserContext* c, uint32_t t) {
    VHkrn_instanceData* in = I(c);
    in->attrStart = in->textUsed;
    AppendValue(c, c->input->tokenStart, static_cast<size_t>(c->input->scan - c->input->tokenStart),
                false);
    if (t == T_NAME && QuickXmlSpecification(c)) {
        VHkrn_GoOn<ReportValueState>(c);
        return;
    }
    c->state = AfterAttributeNameState;
}

// XML mode, outside an entity's text, where the reference syntax's
// tokenizer reads the tag: blanks and a name after them that ends before the
// data does (three characters or more being left where each of them
// begins) are read as the tag mode's inline reading (VHkrn_ReadTagModeToken)
// reads them token by token, the input being left as after the name; room
// is made sure of for `room` bytes more of attribute text beside the name's.
// False, nothing having changed, for anything else.
[[gnu::always_inline]] inline bool ReadBlanksAndName(VHkrn_parserContext* c, size_t room) {
    const VHkrn_syntax* s = c->currentSyntax;
    VHkrn_inputEntity* input = c->input;
    unsigned char* p = input->scan;
    unsigned char* end = input->dataEnd;
    const uint32_t* classes = s->classTable;
    auto blank = [s, classes](unsigned char ch) {
        return (ch == s->space || ch == 9 || ch == s->re || ch == s->rs) && classes[ch] != 0 &&
               ch != '>';
    };
    if (end - p < 3 || !blank(*p) || !s->xmlMode || s->nextToken != VHkrn_NextToken ||
        (input->flags & (VHkrn_inFromEntity | VHkrn_inCharPieceDone)) ||
        (c->flagsB & VHkrn_flagB_SkipLongName) || I(c)->unreadTag.input != nullptr)
        return false;
    do ++p;
    while (end - p >= 3 && blank(*p));
    if (end - p < 3 || classes[*p] != 0 || *p == '>') return false;
    unsigned char* q = p + 1;
    while (q < end && classes[*q] - 3u > 1u) ++q;
    if (q == end) return false;
    const VHkrn_instanceData* in = I(c);
    if (in->textCapacity - in->textUsed < static_cast<size_t>(q - p) + room) return false;
    c->tokenMode = MODE_TAG;
    c->charNumber = 0;
    c->charRefMessage = 0;
    c->flagsA &= ~VHkrn_flagA_CharRefToken;
    VHkrn_FinishInnerToken(c, input, T_NAME, p, q);
    return true;
}

}  // namespace

namespace {

[[gnu::always_inline]] inline void SpecificationBegins(VHkrn_parserContext* c, uint32_t t) {
    VHkrn_inputEntity* input = c->input;
    VHkrn_instanceData* in = I(c);
    const size_t n = static_cast<size_t>(input->scan - input->tokenStart);
    // A name the reference syntax's tokenizer read, put back to be given
    // again as it stands, with room for it in the attribute text: the
    // state would take it so at once.
    if (t != T_NAME || c->event != 0 || c->currentSyntax->nextToken != VHkrn_NextToken || n == 0 ||
        input->scan >= input->dataEnd || (c->flagsB & VHkrn_flagB_SkipLongName) ||
        n + 8 > in->textCapacity - in->textUsed) {
        VHkrn_UnreadTagToken(c);
        c->state = VHkrn_AttributeSpecificationState;
        VHkrn_GoOn<VHkrn_AttributeSpecificationState>(c);
        return;
    }
    // What the token's being put back and given again leaves behind.
    in->unreadTag = {input,
                     c->currentSyntax,
                     input->tokenStart,
                     input->scan,
                     input->lookAhead,
                     input->bufferStart,
                     input->dataEnd,
                     input->flags & (VHkrn_inLastBuffer | VHkrn_inFromEntity),
                     t};
    in->unreadTag.input = nullptr;
    uint32_t fl = input->flags & ~(VHkrn_inTokState | VHkrn_inTokState2 | VHkrn_inCharPieceDone);
    fl |= (input->flags & VHkrn_inTokStateSaved) >> 1;
    fl |= (input->flags & VHkrn_inTokState2Saved) >> 1;
    input->flags = fl & ~VHkrn_inAtEnd;
    if (input->lookBehind[0] > input->tokenStart || input->lookBehind[1] > input->tokenStart)
        input->lookBehind[0] = input->lookBehind[1] = input->bufferStart;
    c->charNumber = 0;
    c->charRefMessage = 0;
    c->flagsA &= ~VHkrn_flagA_CharRefToken;
    c->lastToken = t;
    c->state = VHkrn_AttributeSpecificationState;
    c->running = VHkrn_AttributeSpecificationState;
    SpecificationName(c, t);
}

}  // namespace

void VHkrn_AttributeSpecificationBegins(VHkrn_parserContext* c, uint32_t t) {
    SpecificationBegins(c, t);
}

bool VHkrn_QuickAttributeBegins(VHkrn_parserContext* c) {
    // The name is put back and read again by AttributeSpecificationState,
    // which makes room for it then.
    if (!ReadBlanksAndName(c, 0)) return false;
    SpecificationBegins(c, T_NAME);
    return true;
}

void VHkrn_AttributeSpecificationState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    // The tokens' reading makes room for the text each can add: the name's
    // length and eight bytes.
    if (ReadBlanksAndName(c, 8)) {
        SpecificationName(c, T_NAME);
        return;
    }
    // The TAGC that most often follows, outside an entity's text, read as
    // the tag mode's inline reading reads it (with room for the text a
    // token can add) and dealt with as below.
    VHkrn_inputEntity* input = c->input;
    unsigned char* p = input->scan;
    VHkrn_instanceData* in = I(c);
    if (input->dataEnd - p >= 3 && *p == '>' && c->currentSyntax->nextToken == VHkrn_NextToken &&
        !(input->flags & (VHkrn_inFromEntity | VHkrn_inCharPieceDone)) &&
        !(c->flagsB & VHkrn_flagB_SkipLongName) && in->unreadTag.input == nullptr &&
        in->textCapacity - in->textUsed >= 9) {
        c->tokenMode = MODE_TAG;
        c->charNumber = 0;
        c->charRefMessage = 0;
        c->flagsA &= ~VHkrn_flagA_CharRefToken;
        VHkrn_FinishInnerToken(c, input, T_TAGC, p, p + 1);
        VHkrn_UnreadTagToken(c);
        c->state = VHkrn_TagEndStep;
        VHkrn_GoOn<VHkrn_TagEndStep>(c);
        return;
    }
    uint32_t t = ReadSpecificationToken(c);
    // A separator raises no event: the state would run again at once.
    while (!t && c->event == 0) t = ReadSpecificationToken(c);
    if (!t) return;
    switch (t) {
    case T_NAME:
    case T_NAMETOKEN:
    case T_NUMBER:
    case T_NUMBERTOKEN: SpecificationName(c, t); return;
    case T_TAGC:
        if (c->currentSyntax->nextToken == VHkrn_NextToken) {
            // StartTagAttributesState would read the TAGC again and put it
            // back as it is now, then end the tag.
            VHkrn_UnreadTagToken(c);
            c->state = VHkrn_TagEndStep;
            VHkrn_GoOn<VHkrn_TagEndStep>(c);
            return;
        }
        [[fallthrough]];
    default:
        VHkrn_UnreadToken(c);
        c->state = VHkrn_StartTagAttributesState;
        VHkrn_GoOn<VHkrn_StartTagAttributesState>(c);
        return;
    }
}

// ---------------------------------------------------------------------------
// A start tag's attribute list read at once

namespace {

// The TAGC at p, three characters or more before the data's end, read as the
// tag mode's inline reading reads it and put back, and the tag's end: what
// StartTagAttributesState and AttributeSpecificationState do with it.
[[gnu::always_inline]] inline void QuickTagClose(VHkrn_parserContext* c, unsigned char* p) {
    c->tokenMode = MODE_TAG;
    c->charNumber = 0;
    c->charRefMessage = 0;
    c->flagsA &= ~VHkrn_flagA_CharRefToken;
    VHkrn_FinishInnerToken(c, c->input, T_TAGC, p, p + 1);
    VHkrn_UnreadTagToken(c);
    VHkrn_QuickStartTagEnd(c);
}

void QuickSpecificationState(VHkrn_parserFrame* f);

// The events of a value of the list read at once, as ReportValueState gives
// them for a value without marks or messages: a CDATA value's text (event 8,
// one per buffer's capacity of it) or a tokenized value's one token (7),
// then 15.
void QuickValueState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    VHkrn_instanceData* in = I(c);
    in->attribute = nullptr;
    const VHkrn_specifiedAttribute& sa = in->attrs[in->reportIndex];
    VHkrn_attributeDefinition* a = sa.definition;
    BeginValueReport(in, a);
    const size_t end = sa.offset + sa.length;
    if (in->reportAt < end) {
        const size_t n = SetEventText(c, in->attrText + in->reportAt, end - in->reportAt);
        if (Tokenized(a)) {
            in->reportAt = end;
            c->event = VHkrn_evAttributeValueTyped;
        } else {
            in->reportAt += n;
            c->event = VHkrn_evAttributeValueCdata;
        }
        return;
    }
    in->reportPhase = 3;
    c->event = VHkrn_evAttributeComplete;
    c->state = in->reportNext;
}

// The specification k of the list read at once begins to be reported (event
// 45): the input, the value's record and the report stand as the reading of
// its name and literal and the value's completion (SpecificationBegins,
// QuickXmlSpecification, CompleteValue) leave them; its value's events and
// 15 follow (QuickValueState).
void DeliverQuickSpecification(VHkrn_parserContext* c, uint32_t k) {
    VHkrn_inputEntity* input = c->input;
    VHkrn_instanceData* in = I(c);
    unsigned char* name = input->bufferStart + in->quickSpecs[k].name;
    unsigned char* close = input->bufferStart + in->quickSpecs[k].close;
    const VHkrn_specifiedAttribute& sa = in->attrs[k];
    c->charNumber = 0;
    c->charRefMessage = 0;
    c->flagsA &= ~VHkrn_flagA_CharRefToken;
    uint32_t fl = input->flags & ~(VHkrn_inTokState | VHkrn_inTokState2 | VHkrn_inCharPieceDone);
    fl |= (input->flags & VHkrn_inTokStateSaved) >> 1;
    fl |= (input->flags & VHkrn_inTokState2Saved) >> 1;
    input->flags = fl & ~VHkrn_inAtEnd;
    if (input->lookBehind[0] > name || input->lookBehind[1] > name)
        input->lookBehind[0] = input->lookBehind[1] = input->bufferStart;
    in->attrStart = sa.offset;
    in->spacePending = 0;
    in->literalKind = *close == '"' ? T_LIT : T_LITA;
    in->literalLevel = c->entityLevel;
    c->tokenMode = VHkrn_LiteralCloseMode(in->literalKind) | MODE_ATTR_LITERAL;
    input->tokenStart = close;
    input->scan = close + 1;
    input->lookAhead = close + 1;
    c->lastToken = in->literalKind;
    in->messageAttribute = sa.definition;
    in->messageValueAt = sa.offset;
    in->messageValueLength = sa.length;
    in->attribute = nullptr;
    in->reportIndex = k;
    in->reportPhase = 1;
    in->reportAt = sa.offset;
    in->reportMark = 0;
    in->reportNext = QuickSpecificationState;
    BeginValueReport(in, sa.definition);
    c->state = QuickValueState;
    c->running = ReportValueState;
    c->event = VHkrn_evAttributeListStart;
}

// After a specification of the list read at once: the next, or the TAGC.
void QuickSpecificationState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    VHkrn_instanceData* in = I(c);
    if (in->quickNext < in->quickCount) {
        DeliverQuickSpecification(c, in->quickNext++);
        return;
    }
    in->reportNext = VHkrn_AttributeSpecificationState;
    QuickTagClose(c, c->input->bufferStart + in->quickTagc);
}

}  // namespace

bool VHkrn_QuickAttributeList(VHkrn_parserContext* c) {
    const VHkrn_syntax* s = c->currentSyntax;
    VHkrn_inputEntity* input = c->input;
    VHkrn_instanceData* in = I(c);
    VHkrn_elementType* e = in->attrElement;
    if (!s->xmlMode || s->nextToken != VHkrn_NextToken || e == nullptr || c->event != 0 ||
        (input->flags & (VHkrn_inFromEntity | VHkrn_inCharPieceDone)) ||
        (c->flagsB & (VHkrn_flagB_SkipLongName | FB_TAG_ERROR)) || !(c->flagsB & FB_START_TAG) ||
        in->unreadTag.input != nullptr || in->attrCount != 0 || in->textUsed != 0 ||
        in->markCount != 0 || in->specLength != 0 || in->pendingCount != 0)
        return false;
    unsigned char* const base = input->bufferStart;
    unsigned char* p = input->scan;
    unsigned char* const end = input->dataEnd;
    const uint32_t* classes = s->classTable;
    auto separator = [s](unsigned char ch) {
        return ch == s->space || ch == 9 || ch == s->re || ch == s->rs;
    };
    auto blank = [separator, classes](unsigned char ch) {
        return separator(ch) && classes[ch] != 0 && ch != '>';
    };
    const size_t capacity = in->textCapacity;
    const uint32_t checkIds = c->flagsB & VHkrn_flagB_CheckIds;
    VHkrn_attributeDefinition* defs[VHkrn_quickSpecifications];
    size_t starts[VHkrn_quickSpecifications];
    size_t lengths[VHkrn_quickSpecifications];
    size_t used = 0;
    uint32_t count = 0;
    for (;;) {
        if (end - p < 3) return false;
        if (*p == '>') {
            if (count != 0 && capacity - used < 9) return false;
            break;
        }
        // Blanks and a name, as ReadBlanksAndName and SpecificationBegins
        // take them (the first only after a SPACE, as
        // StartTagAttributesState takes it so).
        if (count == VHkrn_quickSpecifications || !blank(*p) || (count == 0 && *p != s->space))
            return false;
        do ++p;
        while (end - p >= 3 && blank(*p));
        if (end - p < 3 || classes[*p] != 0 || *p == '>') return false;
        unsigned char* name = p;
        unsigned char* q = p + 1;
        while (q < end && classes[*q] - 3u > 1u) ++q;
        if (q == end) return false;
        const size_t n = static_cast<size_t>(q - name);
        if (capacity - used < n + 8) return false;
        // VI and a literal of characters that stand for themselves, as
        // QuickXmlSpecification takes them.
        QuickLiteral literal;
        if (!OpenQuickLiteral(in, s, q, end, &literal)) return false;
        unsigned char* value = literal.value;
        p = value;
        // The value is copied to the attribute text as it is scanned, as far
        // as the room there is for it: a longer one is not taken.
        unsigned char* const to = in->attrText + used;
        const size_t room = capacity - used - 9;
        const unsigned char* const limit = static_cast<size_t>(end - p) > room ? p + room : end;
        for (unsigned char* w = to; p < limit && literal.standsForItself(*p);) *w++ = *p++;
        if (end - p < 3 || *p != literal.quote) return false;
        const size_t length = static_cast<size_t>(p - value);
        if (capacity - used < length + 9) return false;
        if (count == 0 && !IndexAttributes(c, e)) return false;
        VHkrn_attributeDefinition* a = FindAttribute(c, e, name, n);
        if (!a) return false;
        const bool tok = Tokenized(a);
        if (tok && length != 0 && std::memchr(value, s->space, length) != nullptr) return false;
        // A value whose completion gives no message, keeps nothing beside
        // the tag's record and takes no memory (CompleteValue).
        const uint32_t dv = a->declaredValue;
        if (a->defaultKind == DK_CURRENT || a->defaultKind == DK_CONREF || dv == DV_NOTATION ||
            dv == DV_ENTITY || dv == DV_ENTITIES ||
            (checkIds && (dv == DV_ID || dv == DV_IDREF || dv == DV_IDREFS)) ||
            count >= in->attrCapacity)
            return false;
        for (uint32_t k = 0; k < count; ++k)
            if (defs[k] == a) return false;
        if (tok && FoldsValue(c, a))
            for (size_t i = 0; i < length; ++i)
                to[i] = static_cast<unsigned char>(s->foldChar(s, to[i]));
        if (dv == DV_GROUP) {
            // One token (it holds no space), as CheckValue finds it among
            // the group's.
            const VHkrn_attributeValueToken* t = a->allowed;
            while (t && !(t->length == length && s->namesEqual(s, t->text, length, to, length, 1)))
                t = t->next;
            if (length == 0 || !t) return false;
        } else if (dv != DV_CDATA) {
            uint32_t warning = 0;
            if (CheckValue(c, a, to, length, &warning) != 0 || warning != 0) return false;
        }
        if (a->defaultKind == DK_FIXED && a->defaultValue && DiffersFromFixed(c, a, to, length))
            return false;
        defs[count] = a;
        starts[count] = used;
        lengths[count] = length;
        in->quickSpecs[count] = {static_cast<size_t>(name - base), static_cast<size_t>(p - base)};
        used += length;
        ++count;
        ++p;
    }
    if (count == 0) {
        QuickTagClose(c, p);
        return true;
    }
    const bool stands = IndexStands(in, e);
    for (uint32_t k = 0; k < count; ++k) {
        in->attrs[k] = {defs[k], starts[k], lengths[k]};
        if (stands) SlotOf(in, defs[k])->givenAt = k + 1;
        in->specLength += NormalisedLength(c, defs[k], in->attrText + starts[k], lengths[k]);
    }
    in->attrCount = count;
    in->textUsed = used;
    in->quickCount = count;
    in->quickNext = 1;
    in->quickTagc = static_cast<size_t>(p - base);
    DeliverQuickSpecification(c, 0);
    return true;
}
