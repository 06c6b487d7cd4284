// The attribute instructions on entities and notations: the class, identifiers
// and text of an entity, the notation and entity a token names, the
// data-attribute sets of external data entities, and the errors of their
// access.
#include "runtime/markup/attribute_entries.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "markup_records.h"
#include "runtime/markup/content_ops.h"
#include "runtime/markup/message_templates.h"
#include "runtime/markup/parse_requests.h"
#include "runtime/markup/parser_events.h"
#include "runtime/markup/parser_messages.h"
#include "runtime/markup/record_ends.h"
#include "runtime/markup/rule_tables.h"
#include "runtime/streams/output_writes.h"
#include "system/arena.h"
#include "system/chartables.h"
#include "vm/instruction_table.h"
#include "vm/item_references.h"
#include "vm/program.h"
#include "vm/run_errors.h"
#include "vm/stacks.h"

namespace {

// Entities and notations: kind 10 references an entity record, kind 11 a
// notation record.
constexpr uint32_t kPlaceholderRef = 1;
constexpr uint32_t kEntityRef = VHmkp_refEntity;
constexpr uint32_t kNotationRef = VHmkp_refNotation;

uint32_t entityClass(const VHvm_itemRefEntry* ref) {
    if (ref->kind != kEntityRef) return 0x2200000u;
    const auto* e = static_cast<const VHkrn_entity*>(ref->target);
    if (e == nullptr) return 0;
    static constexpr uint32_t bits[13] = {0x1100010, 0x1200010, 0x1000000, 0x1000000, 0x1000000,
                                          0x1000000, 0x1100010, 0x1100001, 0x1200001, 0x1100002,
                                          0x1200002, 0x1200004, 0x1200008};
    uint32_t b = e->type < 13 ? bits[e->type] : 0;
    if (e->name == nullptr || e->nameLength == 0) return b | 0x20100u;
    return b | ((e->flags & VHkrn_entParameter) ? 0x40000u : 0x20000u);
}

}  // namespace

int32_t opTestEntityClass() {
    uint32_t mask = VHvm_ip[2].word;
    uint32_t want = mask & 0x0FFFFFFFu;
    uint32_t have = entityClass(VHvm_ItemReferenceAt(VHvm_ip[1].word));
    bool holds = (mask & 0x10000000u) ? (have & want) == want : (have & want) != 0;
    return branch(holds, 3);
}

template <bool publicId>
int32_t opTestEntityIdentifier() {
    const VHvm_itemRefEntry* ref = VHvm_ItemReferenceAt(VHvm_ip[1].word);
    bool holds = false;
    if (ref->kind == kEntityRef && ref->target != nullptr) {
        const auto* e = static_cast<const VHkrn_entity*>(ref->target);
        holds = (e->flags & (publicId ? VHkrn_entHasPublicId : VHkrn_entHasSystemId)) != 0;
    } else if (ref->kind == kNotationRef && ref->target != nullptr) {
        const auto* n = static_cast<const VHkrn_notation*>(ref->target);
        holds = (n->flags & (publicId ? 4u : 2u)) != 0;
    }
    return branch(holds, 2);
}

namespace {

void pushText(const unsigned char* text, size_t length) {
    VHvm_PushTextString(text != nullptr ? reinterpret_cast<const char*>(text) : "",
                        static_cast<uint32_t>(text != nullptr ? length : 0));
}

}  // namespace

int32_t opPushEntityText() {
    const VHvm_itemRefEntry* ref = VHvm_ItemReferenceAt(VHvm_ip[1].word);
    uint32_t selector = VHvm_ip[2].word;
    if (ref->kind == kEntityRef && ref->target != nullptr) {
        const auto* e = static_cast<const VHkrn_entity*>(ref->target);
        if (selector == 1)
            pushText(e->name, e->nameLength);
        else if (selector == 2)
            pushText(e->publicId, e->publicIdLength);
        else
            pushText(e->systemId, e->systemIdLength);
    } else if (ref->kind == kNotationRef && ref->target != nullptr) {
        const auto* n = static_cast<const VHkrn_notation*>(ref->target);
        if (selector == 1)
            pushText(n->name, n->nameLength);
        else if (selector == 2)
            pushText(n->publicId, n->publicIdLength);
        else
            pushText(n->systemId, n->systemIdLength);
    } else {
        pushText(nullptr, 0);
    }
    VHvm_ip += 3;
    return 1;
}

const char* entityKindName(uint32_t type) { return VHmkp_EntityKindName(type); }

// PushTokenEntity: the entity that the token referenced at depth n names.
int32_t opPushTokenEntity() {
    const VHvm_itemRefEntry* ref = VHvm_ItemReferenceAt(VHvm_ip[1].word);
    const VHkrn_entity* entity = nullptr;
    if (ref->kind == VHmkp_refToken) {
        const auto* p = static_cast<const VHmkp_valuePiece*>(ref->target);
        if (p != nullptr && p->kind == VHmkp_pieceEntityName)
            entity = static_cast<const VHkrn_entity*>(p->record);
    }
    VHvm_itemRefEntry entry{};
    entry.kind = kEntityRef;
    entry.target = const_cast<VHkrn_entity*>(entity);
    VHvm_PushItemReference(entry);
    VHvm_ip += 2;
    return 1;
}

// PushInternalEntityText: the first piece of the replacement text of the
// internal entity referenced at the depth, unowned; empty without one.
int32_t opPushInternalEntityText() {
    const VHvm_itemRefEntry* ref = VHvm_ItemReferenceAt(VHvm_ip[1].word);
    const VHkrn_textPiece* piece = nullptr;
    if (ref->kind == kEntityRef && ref->target != nullptr)
        piece = static_cast<const VHkrn_entity*>(ref->target)->text;
    if (piece != nullptr && VHkrn_IsTextPiece(piece)) {
        VHvm_PushTextString(reinterpret_cast<const char*>(piece->text),
                            static_cast<uint32_t>(piece->length));
    } else if (piece != nullptr && piece->kind == VHkrn_pieceKindCharacter) {
        // The piece holds the character's number: its text is made here.
        auto* bytes = static_cast<unsigned char*>(VHmpa_Allocate(6));
        const size_t n = VHmkp_EncodeCharacter(static_cast<uint32_t>(piece->length), bytes);
        VHvm_PushOwnedText(reinterpret_cast<char*>(bytes), static_cast<uint32_t>(n));
    } else {
        VHvm_PushTextString("", 0);
    }
    VHvm_ip += 2;
    return 1;
}

int32_t opPushNotation() {
    VHvm_itemRefEntry* ref = VHvm_ItemReferenceAt(VHvm_ip[1].word);
    const VHkrn_notation* notation = nullptr;
    if (ref->kind == VHmkp_refToken) {
        const auto* p = static_cast<const VHmkp_valuePiece*>(ref->target);
        if (p != nullptr && p->kind == VHmkp_pieceNotationName)
            notation = static_cast<const VHkrn_notation*>(p->record);
    } else if (ref->kind == kEntityRef && ref->target != nullptr) {
        const auto* e = static_cast<const VHkrn_entity*>(ref->target);
        bool withNotation = e->type == VHkrn_entExternal || e->type == VHkrn_entExternalCdata ||
                            e->type == VHkrn_entExternalSdata || e->type == VHkrn_entNdata;
        if (withNotation) notation = e->notation;
        if (notation == nullptr) {
            VHvm_RaiseRunError(VHerr_entityWithoutNotation, VHmkp_FormatEntityLine(e).c_str(), "");
        }
    }
    VHvm_itemRefEntry entry{};
    entry.kind = kNotationRef;
    entry.target = const_cast<VHkrn_notation*>(notation);
    VHvm_PushItemReference(entry);
    VHvm_ip += 2;
    return 1;
}

// Data-attribute sets of external data entities: one entry per attribute
// that the entity's notation declares, those of the entity's declaration
// specified. Made on first use, kept until the element context goes.
std::vector<std::pair<const VHkrn_entity*, VHmkp_attributeSet*>> dataSets;

const VHkrn_entity* entityOfDataSet(const VHmkp_attributeSet* set) {
    for (const auto& [entity, dataSet] : dataSets)
        if (dataSet == set) return entity;
    return nullptr;
}

namespace {

void fillDataValue(VHmkp_attributeEntry* entry, const VHkrn_textPiece* p) {
    std::string text =
        p != nullptr ? std::string(reinterpret_cast<const char*>(p->text), p->length) : "";
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    if (!tokenized(*entry)) {
        addPiece(entry, VHmkp_piecePlain, bytes, text.size(), nullptr, false);
        return;
    }
    for (size_t i = 0; i < text.size();) {
        size_t j = text.find(' ', i);
        if (j == std::string::npos) j = text.size();
        if (j > i) addPiece(entry, VHmkp_piecePlain, bytes + i, j - i, nullptr, true);
        i = j + 1;
    }
    if (entry->pieces.empty()) addPiece(entry, VHmkp_piecePlain, nullptr, 0, nullptr, false);
}

VHmkp_attributeSet* dataSetFor(const VHkrn_entity* e) {
    for (auto& [entity, set] : dataSets)
        if (entity == e) return set;
    auto* set = new VHmkp_attributeSet{};
    set->complete = 1;
    const VHkrn_notation* n = e != nullptr ? e->notation : nullptr;
    uint32_t k = 0;
    for (const VHkrn_attributeDefinition* a = n != nullptr ? n->attributes : nullptr; a != nullptr;
         a = a->next)
        set->byPosition.push_back(&newDeclaredEntry(set, k++, a));
    for (const VHkrn_dataAttributeValue* v = e != nullptr ? e->dataAttributes : nullptr;
         v != nullptr; v = v->next) {
        for (VHmkp_attributeEntry* entry : set->byPosition) {
            if (entry->definition != v->definition) continue;
            entry->specified = 1;
            set->specified.push_back(entry->index);
            fillDataValue(entry, v->value);
        }
    }
    dataSets.emplace_back(e, set);
    return set;
}

}  // namespace

// PushDataAttributes: the data-attribute set of the entity referenced at
// depth n (1 all attributes, other selectors the specified ones).
int32_t opPushDataAttributes() {
    const VHvm_itemRefEntry* entity = VHvm_ItemReferenceAt(VHvm_ip[1].word);
    const auto* e =
        entity->kind == kEntityRef ? static_cast<const VHkrn_entity*>(entity->target) : nullptr;
    VHvm_itemRefEntry r{};
    r.kind = VHmkp_refAttribute;
    r.flags = kSetOnly | kDataSet | (VHvm_ip[2].word == 1 ? 0 : kSpecifiedOnly);
    r.target = dataSetFor(e);
    VHvm_PushItemReference(r);
    VHvm_ip += 3;
    return 1;
}

// SelectNamedAttribute: within the set at depth n, the attribute of the name.
int32_t opSelectNamedAttribute() {
    VHvm_itemRefEntry* r = VHvm_ItemReferenceAt(VHvm_ip[1].word);
    const auto* name = static_cast<const VHvm_programText*>(VHvm_ip[2].pointer);
    VHmkp_attributeSet* set = setOfReference(*r);
    bool specifiedOnly = (r->flags & kSpecifiedOnly) != 0;
    for (uint32_t k = 1; k <= setCount(set, specifiedOnly); ++k) {
        VHmkp_attributeEntry* e = nthOf(set, specifiedOnly, k);
        if (!namesEqual(e->name, name->text, name->length)) continue;
        r->flags &= ~kSetOnly;
        r->target = e;
        r->number = k;
        return branch(true, 3);
    }
    return branch(false, 3);
}

// PushDataAttributeCount: for the entity referenced at depth n, the number
// of attributes that its notation declares (1) or that its declaration
// specifies (other selectors).
int32_t opPushDataAttributeCount() {
    const VHvm_itemRefEntry* entity = VHvm_ItemReferenceAt(VHvm_ip[1].word);
    const auto* e =
        entity->kind == kEntityRef ? static_cast<const VHkrn_entity*>(entity->target) : nullptr;
    VHvm_PushCounter(static_cast<int32_t>(setCount(dataSetFor(e), VHvm_ip[2].word != 1)));
    VHvm_ip += 3;
    return 1;
}

// Errors of entity and notation access ------------------------------------

namespace {

// A name in a detail line, cut (with "...") when it is very long.
std::string shown(const unsigned char* text, size_t length) {
    constexpr size_t kLongest = 1000;
    if (text == nullptr) return std::string();
    if (length <= kLongest) return std::string(reinterpret_cast<const char*>(text), length);
    return std::string(reinterpret_cast<const char*>(text), kLongest) + "...";
}
std::string shown(const std::string& text) {
    return shown(reinterpret_cast<const unsigned char*>(text.data()), text.size());
}

// What the reference at depth n was reached from: the notation (of the
// entity below it, or named by a token), the entity, and the attribute token
// that named them.
struct Reached {
    const VHkrn_notation* notation = nullptr;
    const VHkrn_entity* entity = nullptr;
    const VHmkp_valuePiece* token = nullptr;
};

Reached reachedFrom(uint32_t depth) {
    Reached r;
    for (uint32_t d = depth; d < VHvm_ItemReferenceCount(); ++d) {
        const VHvm_itemRefEntry* e = VHvm_ItemReferenceAt(d);
        if (e->kind == kNotationRef && d == depth) {
            r.notation = static_cast<const VHkrn_notation*>(e->target);
        } else if (e->kind == kEntityRef && r.entity == nullptr) {
            r.entity = static_cast<const VHkrn_entity*>(e->target);
        } else if (e->kind != kPlaceholderRef) {
            if (e->kind == VHmkp_refToken) r.token = static_cast<VHmkp_valuePiece*>(e->target);
            break;
        }
    }
    return r;
}

std::string attributeContext(const VHmkp_attributeEntry& e) {
    int n = 0;
    const char* element = elementName(e, &n);
    return "For element '" + std::string(element, static_cast<size_t>(n)) + "': For attribute '" +
           shown(e.name) + "'";
}

// The entity (and notation) of the reference at depth n: the current
// external entity of an entity rule (mode 2), or the entity or notation that
// an element attribute names.
std::string entityContext(uint32_t depth, uint32_t mode) {
    Reached r = reachedFrom(depth);
    std::string s;
    auto notationPart = [&] {
        return r.notation != nullptr
                   ? ": for notation '" + shown(r.notation->name, r.notation->nameLength) + "'"
                   : std::string();
    };
    if (mode != 2 && r.token != nullptr) {
        const VHmkp_attributeEntry& a = *r.token->owner;
        int n = 0;
        const char* element = elementName(a, &n);
        s = "For element '" + std::string(element, static_cast<size_t>(n)) +
            "': for element attribute '" + shown(a.name) + "' = ";
        if (r.entity != nullptr)
            return s + "entity \"" + shown(r.entity->name, r.entity->nameLength) + "\"" +
                   notationPart();
        if (r.notation != nullptr)
            return s + "notation '" + shown(r.notation->name, r.notation->nameLength) + "'";
        return s;
    }
    if (r.entity != nullptr)
        return "For external entity '" + shown(r.entity->name, r.entity->nameLength) + "'" +
               notationPart();
    if (r.notation != nullptr)
        return "For notation '" + shown(r.notation->name, r.notation->nameLength) + "'";
    return "For external entity ''";
}

}  // namespace

// ErrorNotDataEntity: the entity that an attribute token names is not external.
int32_t opErrorNotDataEntity() {
    Reached r = reachedFrom(VHvm_ip[1].word);
    std::string detail;
    if (r.token != nullptr) {
        const VHmkp_attributeEntry& a = *r.token->owner;
        detail = attributeContext(a) + " = \"" +
                 shown(reinterpret_cast<const unsigned char*>(a.text.data()) + r.token->offset,
                       r.token->length) +
                 "\".";
    }
    VHvm_RaiseRunError(VHerr_notExternalDataEntity, detail.c_str(), "");
}

// ErrorNotEntityAttribute, ErrorNotEntityOrNotationAttribute: the attribute
// at depth n has another declared value than the types that were expected.
template <bool orNotation>
int32_t opErrorAttributeType() {
    const VHmkp_attributeEntry* e = attributeAt(VHvm_ip[1].word);
    std::string detail = attributeContext(*e) + ", expected type is '" +
                         (orNotation ? "ENTITY/ENTITIES/NOTATION" : "ENTITY/ENTITIES") +
                         "' and received type is '" +
                         std::string(VHmkp_DeclaredValueName(e->declaredValue)) + "'.";
    VHvm_RaiseRunError(VHerr_attributeTypeMismatch, detail.c_str(), "");
}

// The entity or notation at depth n lacks an identifier (210, 211), or the
// LIBRARY declaration does not give its public identifier (217).
template <int which>
int32_t opErrorIdentifier() {
    uint32_t depth = VHvm_ip[1].word;
    bool notation = VHvm_ItemReferenceAt(depth)->kind == kNotationRef;
    std::string detail = entityContext(depth, VHvm_ip[2].word);
    VHsys_error error;
    if (which == 0) {
        error = notation ? VHerr_noNotationPublicId : VHerr_noEntityPublicId;
        detail += ".";
    } else if (which == 1) {
        error = notation ? VHerr_noNotationSystemId : VHerr_noDataEntitySystemId;
        detail += ".";
    } else {
        error = notation ? VHerr_notationPublicIdNotInLibrary : VHerr_entityPublicIdNotInLibrary;
        const VHvm_itemRefEntry* ref = VHvm_ItemReferenceAt(depth);
        std::string id;
        if (notation && ref->target != nullptr) {
            const auto* n = static_cast<const VHkrn_notation*>(ref->target);
            id = shown(n->publicId, n->publicIdLength);
        } else if (ref->target != nullptr) {
            const auto* e = static_cast<const VHkrn_entity*>(ref->target);
            id = shown(e->publicId, e->publicIdLength);
        }
        detail += ", public id is '" + id + "'.";
    }
    VHvm_RaiseRunError(error, detail.c_str(), "");
}

template int32_t opTestEntityIdentifier<true>();
template int32_t opTestEntityIdentifier<false>();
template int32_t opErrorAttributeType<false>();
template int32_t opErrorAttributeType<true>();
template int32_t opErrorIdentifier<0>();
template int32_t opErrorIdentifier<1>();
template int32_t opErrorIdentifier<2>();
