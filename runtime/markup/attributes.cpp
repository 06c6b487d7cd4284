// Attribute sets of open elements and the attribute and element-walk
// instructions (see attributes.h).
#include "runtime/markup/attributes.h"

#include <cstdio>
#include <cstring>

#include "markup/kernel/element_stack.h"
#include "markup/kernel/kernel.h"
#include "markup/kernel/xml_parser.h"
#include "runtime/markup/content_ops.h"
#include "runtime/markup/message_templates.h"
#include "runtime/markup/parse_requests.h"
#include "runtime/markup/parser_events.h"
#include "runtime/markup/rule_tables.h"
#include "runtime/streams/output_writes.h"
#include "system/chartables.h"
#include "vm/instruction_table.h"
#include "vm/item_references.h"
#include "vm/program.h"
#include "vm/run_errors.h"
#include "vm/stacks.h"

namespace {

// Flags of attribute references: only the specified attributes; the target
// is the set itself, no attribute selected yet; the walk runs outward.
constexpr uint32_t kSpecifiedOnly = 1u << 19;
constexpr uint32_t kSetOnly = 1u << 23;
constexpr uint32_t kOutward = 1u << 18;
constexpr uint32_t kTokenRef = 1u << 24;
constexpr uint32_t kWholeCdata = 1u << 25;
constexpr uint32_t kDataSet = 1u << 26;

bool instanceParser(const VHmkp_parseRequest* r) {
    return r->parserKind == VHmkp_parserXmlInstance;
}

VHmkp_attributeSet* setOf(VHmkp_openElement* e) {
    return static_cast<VHmkp_attributeSet*>(e->attributes);
}

// Sets of ended elements, kept for the elements that start after them, so
// that once a parse is under way a start tag's attributes allocate nothing
// but the text of long values. At most kSpareSets wait; the rest are freed.
constexpr size_t kSpareSets = 64;
std::vector<VHmkp_attributeSet*> spareSets;

// The value storage of the entries of those sets, for the entries made
// after them: at most kSpareValues.
constexpr size_t kSpareValues = 256;
struct SpareValue {
    std::string text;
    std::vector<VHmkp_valuePiece> pieces;
};
std::vector<SpareValue> spareValues;

// A new entry at the end of the set, with the storage of an ended one.
VHmkp_attributeEntry& newEntry(VHmkp_attributeSet* set) {
    VHmkp_attributeEntry& entry = set->entries.emplace_back();
    if (!spareValues.empty()) {
        entry.text.swap(spareValues.back().text);
        entry.pieces.swap(spareValues.back().pieces);
        spareValues.pop_back();
    }
    return entry;
}

VHmkp_attributeSet* takeSet(const VHmkp_openElement* owner) {
    VHmkp_attributeSet* set;
    if (spareSets.empty()) {
        set = new VHmkp_attributeSet{};
    } else {
        set = spareSets.back();
        spareSets.pop_back();
    }
    set->owner = owner;
    set->current = nullptr;
    return set;
}

void giveBackSet(VHmkp_attributeSet* set) {
    if (set == nullptr) return;
    if (spareSets.size() >= kSpareSets) {
        delete set;
        return;
    }
    for (VHmkp_attributeEntry& entry : set->entries) {
        if (spareValues.size() >= kSpareValues) break;
        if (entry.pieces.capacity() == 0) continue;  // never held a value
        entry.text.clear();
        entry.pieces.clear();
        SpareValue& spare = spareValues.emplace_back();
        spare.text.swap(entry.text);
        spare.pieces.swap(entry.pieces);
    }
    set->entries.clear();  // keeps the deque's first block
    set->specified.clear();
    set->owner = nullptr;
    set->current = nullptr;
    spareSets.push_back(set);
}

// The set of an element, made from its type's declarations on first use.
VHmkp_attributeSet* setFor(VHmkp_openElement* e) {
    VHmkp_elementContext* c = VHmkp_currentElements;
    if (e->attributes != nullptr) return setOf(e);
    VHmkp_attributeSet* set = takeSet(e);
    const VHkrn_elementType* type = e->binding->type;
    if (type != nullptr && !c->dynamic) {
        for (const VHkrn_attributeDefinition* a = type->attributes; a != nullptr; a = a->next) {
            VHmkp_attributeEntry& entry = newEntry(set);
            entry.set = set;
            entry.name.assign(reinterpret_cast<const char*>(a->name), a->nameLength);
            entry.definition = a;
            entry.index = static_cast<uint32_t>(set->entries.size() - 1);
            entry.declaredValue = a->declaredValue;
            entry.defaultKind = a->defaultKind;
            entry.specified = entry.valueBuilt = 0;
        }
    }
    e->attributes = set;
    return set;
}

VHmkp_attributeSet* innermostSet() {
    VHmkp_elementContext* c = VHmkp_currentElements;
    if (c == nullptr || c->innermost == nullptr) return nullptr;
    return setFor(c->innermost);
}

void addPiece(VHmkp_attributeEntry* entry, uint32_t kind, const unsigned char* text, size_t length,
              const void* record, bool token) {
    if (token && !entry->pieces.empty()) entry->text.push_back(' ');
    VHmkp_valuePiece piece{kind, entry->text.size(), length, record, entry};
    entry->text.append(reinterpret_cast<const char*>(text), length);
    entry->pieces.push_back(piece);
}

// The entity or notation that a token of a default value names: the DTD
// holds the value as names, since it may name what is declared after it.
const void* namedRecord(const VHmkp_attributeEntry& entry, const unsigned char* name,
                        size_t length) {
    bool notation = entry.declaredValue == DV_NOTATION;
    if (!notation && entry.declaredValue != DV_ENTITY && entry.declaredValue != DV_ENTITIES)
        return nullptr;
    VHmkp_parseRequest* r = VHmkp_CurrentParseRequest();
    if (r == nullptr || instanceParser(r) || r->context == nullptr) return nullptr;
    auto* context = reinterpret_cast<VHkrn_parserContext*>(r->context);
    if (notation) return VHkrn_FindNotation(context, name, length);
    return VHkrn_FindGeneralEntity(context, name, length);
}

// A default value from the attribute's definition: its tokens, or the text
// of a CDATA default with the texts of the entities it refers to.
void buildDefault(VHmkp_attributeEntry* entry) {
    entry->valueBuilt = 1;
    const VHkrn_attributeDefinition* a = entry->definition;
    if (a == nullptr) return;
    bool cdata = entry->declaredValue == DV_CDATA;
    for (const VHkrn_attributeValueToken* t = a->defaultValue; t != nullptr; t = t->next) {
        if (t->kind == 1) {
            unsigned char ch = static_cast<unsigned char>(t->length);
            addPiece(entry, 5, &ch, 1, nullptr, !cdata);
        } else if (t->kind == 4 && cdata) {
            const auto* e = reinterpret_cast<const VHkrn_entity*>(t->text);
            uint32_t kind = e->type == VHkrn_entSdata ? 2 : 1;
            for (const VHkrn_textPiece* p = e->text; p != nullptr; p = p->next)
                if (p->kind == 0 || p->kind >= 6)
                    addPiece(entry, kind, p->text, p->length, e, false);
        } else if (t->kind == 4) {
            const auto* e = reinterpret_cast<const VHkrn_entity*>(t->text);
            addPiece(entry, 3, e->name, e->nameLength, e, true);
        } else if (t->kind == 5) {
            const auto* n = reinterpret_cast<const VHkrn_notation*>(t->text);
            addPiece(entry, 4, n->name, n->nameLength, n, true);
        } else if (const void* record = namedRecord(*entry, t->text, t->length)) {
            addPiece(entry, entry->declaredValue == DV_NOTATION ? 4 : 3, t->text, t->length, record,
                     true);
        } else {
            addPiece(entry, 5, t->text, t->length, nullptr, !cdata);
        }
    }
    if (entry->pieces.empty()) addPiece(entry, 5, nullptr, 0, nullptr, false);
}

bool hasDefault(const VHmkp_attributeEntry& e) {
    const VHkrn_attributeDefinition* a = e.definition;
    if (a == nullptr) return false;
    return (a->defaultKind == DK_FIXED || a->defaultKind == DK_VALUE ||
            (a->defaultKind == DK_CURRENT && (a->flags & 2))) &&
           a->defaultValue != nullptr;
}

// The value of an attribute is read: an unspecified one takes its default,
// and one without a default is #IMPLIED (6037).
void requireValue(VHmkp_attributeEntry* e) {
    if (e->specified || e->valueBuilt) return;
    if (!hasDefault(*e)) {
        char detail[256];
        std::snprintf(detail, sizeof detail, "For attribute '%.60s'.", e->name.c_str());
        VHvm_RaiseRunError(VHerr_impliedAttributeValue, detail, "");
    }
    buildDefault(e);
}

bool tokenized(const VHmkp_attributeEntry& e) { return e.declaredValue != DV_CDATA; }

void makeWhole(VHmkp_attributeEntry* e) {
    e->whole = VHmkp_valuePiece{5, 0, e->text.size(), nullptr, e};
}

const char* elementName(const VHmkp_attributeEntry& e, int* length) {
    size_t n = 0;
    const VHmkp_openElement* owner = e.set->owner;
    const unsigned char* name =
        owner != nullptr ? VHmkp_ElementTypeName(owner->binding->type, &n) : nullptr;
    *length = static_cast<int>(n > 60 ? 60 : n);
    return name != nullptr ? reinterpret_cast<const char*>(name) : "";
}

bool namesEqual(const std::string& name, const char* text, size_t length) {
    if (name.size() != length) return false;
    if (!VHmkp_FoldsGeneralNames()) return std::memcmp(name.data(), text, length) == 0;
    const unsigned char* up = VHsys_AsciiUpperMap();
    for (size_t i = 0; i < length; ++i)
        if (up[static_cast<unsigned char>(name[i])] != up[static_cast<unsigned char>(text[i])])
            return false;
    return true;
}

VHmkp_attributeEntry* findByName(VHmkp_attributeSet* set, const char* text, size_t length) {
    if (set == nullptr) return nullptr;
    for (VHmkp_attributeEntry& e : set->entries)
        if (namesEqual(e.name, text, length)) return &e;
    return nullptr;
}

VHmkp_openElement* currentElement() {
    VHmkp_elementContext* c = VHmkp_currentElements;
    if (c == nullptr || c->current == nullptr || c->innermost == nullptr)
        VHmkp_RaiseNoCurrentElement();
    return c->current;
}

VHmkp_attributeEntry* attributeAt(uint32_t depth) {
    VHvm_itemRefEntry* r = VHvm_ItemReferenceAt(depth);
    if (r->kind == VHmkp_refToken) return static_cast<VHmkp_valuePiece*>(r->target)->owner;
    if (r->kind != VHmkp_refAttribute || (r->flags & kSetOnly) || r->target == nullptr)
        VHvm_InternalError(VHmkp_moduleAttributes, __LINE__);
    return static_cast<VHmkp_attributeEntry*>(r->target);
}

VHmkp_valuePiece* pieceAt(uint32_t depth) {
    VHvm_itemRefEntry* r = VHvm_ItemReferenceAt(depth);
    if (r->kind != VHmkp_refToken || r->target == nullptr)
        VHvm_InternalError(VHmkp_moduleAttributes, __LINE__);
    return static_cast<VHmkp_valuePiece*>(r->target);
}

int32_t branch(bool holds, uint32_t firstTarget) {
    VHvm_ip = holds ? VHvm_ip[firstTarget].target : VHvm_ip[firstTarget + 1].target;
    return 1;
}

// PushNamedAttribute: the current element's attribute of the name.
int32_t opPushNamedAttribute() {
    const auto* name = static_cast<const VHvm_programText*>(VHvm_ip[1].pointer);
    VHmkp_elementContext* c = VHmkp_currentElements;
    VHmkp_attributeEntry* found = nullptr;
    if (c != nullptr && c->current != nullptr)
        found = findByName(setFor(c->current), name->text, name->length);
    if (found == nullptr) return branch(false, 2);
    VHvm_itemRefEntry r{};
    r.kind = VHmkp_refAttribute;
    r.number = found->index + 1;
    r.target = found;
    VHvm_PushItemReference(r);
    return branch(true, 2);
}

// ErrorNamedAttributeNotDeclared: 6090 for the attribute of the name.
int32_t opErrorNamedAttribute() {
    const auto* name = static_cast<const VHvm_programText*>(VHvm_ip[1].pointer);
    VHmkp_elementContext* c = VHmkp_currentElements;
    char detail[256];
    const VHkrn_entity* entity = VHvm_ip[3].word == 2 ? VHmkp_GetCurrentEntity() : nullptr;
    if (entity != nullptr) {
        std::snprintf(detail, sizeof detail, "For entity '%.*s': For attribute '%.*s'.",
                      static_cast<int>(entity->nameLength > 60 ? 60 : entity->nameLength),
                      reinterpret_cast<const char*>(entity->name),
                      static_cast<int>(name->length > 60 ? 60 : name->length), name->text);
    } else if (c == nullptr || c->current == nullptr) {
        std::snprintf(detail, sizeof detail, "For attribute '%.*s'.",
                      static_cast<int>(name->length > 60 ? 60 : name->length), name->text);
    } else {
        size_t n = 0;
        const unsigned char* e = VHmkp_ElementTypeName(c->current->binding->type, &n);
        std::snprintf(detail, sizeof detail, "For element '%.*s': For attribute '%.*s'.",
                      static_cast<int>(n > 60 ? 60 : n), reinterpret_cast<const char*>(e),
                      static_cast<int>(name->length > 60 ? 60 : name->length), name->text);
    }
    VHvm_RaiseRunError(VHerr_undeclaredAttribute, detail, "");
}

// PushElementAttributes: the current element's attribute set (1 all, other
// selectors the specified ones).
int32_t opPushElementAttributes() {
    VHmkp_openElement* e = currentElement();
    setFor(e);
    VHvm_itemRefEntry r{};
    r.kind = VHmkp_refAttribute;
    r.flags = kSetOnly | (VHvm_ip[1].word == 1 ? 0 : kSpecifiedOnly);
    r.target = setOf(e);
    VHvm_PushItemReference(r);
    VHvm_ip += 2;
    return 1;
}

uint32_t setCount(const VHmkp_attributeSet* set, bool specifiedOnly) {
    if (set == nullptr) return 0;
    return static_cast<uint32_t>(specifiedOnly ? set->specified.size() : set->entries.size());
}

// PushAttributeCount: the number of the current element's (specified) attributes.
int32_t opPushAttributeCount() {
    VHmkp_openElement* e = currentElement();
    VHvm_PushCounter(static_cast<int32_t>(setCount(setFor(e), VHvm_ip[1].word != 1)));
    VHvm_ip += 2;
    return 1;
}

VHmkp_attributeSet* setOfReference(const VHvm_itemRefEntry& r) {
    if (r.kind != VHmkp_refAttribute) VHvm_InternalError(VHmkp_moduleAttributes, __LINE__);
    if (r.flags & kSetOnly) return static_cast<VHmkp_attributeSet*>(r.target);
    return r.target != nullptr ? static_cast<VHmkp_attributeEntry*>(r.target)->set : nullptr;
}

VHmkp_attributeEntry* nthOf(VHmkp_attributeSet* set, bool specifiedOnly, uint32_t k) {
    if (set == nullptr || k == 0 || k > setCount(set, specifiedOnly)) return nullptr;
    return &set->entries[specifiedOnly ? set->specified[k - 1] : k - 1];
}

// SelectAttribute: within the set at depth n, the attribute of the number on
// the counter stack (21) or of the name on the string stack (22).
int32_t opSelectAttribute() {
    VHvm_itemRefEntry* r = VHvm_ItemReferenceAt(VHvm_ip[1].word);
    VHmkp_attributeSet* set = setOfReference(*r);
    bool specifiedOnly = (r->flags & kSpecifiedOnly) != 0;
    VHmkp_attributeEntry* found = nullptr;
    uint32_t number = 0;
    if (VHvm_ip[2].word == 21) {
        int32_t k = VHvm_TopCounter();
        if (k > 0) found = nthOf(set, specifiedOnly, static_cast<uint32_t>(k));
        if (found == nullptr) return branch(false, 3);
        number = static_cast<uint32_t>(k);
        VHvm_PopCounters(1);
    } else {
        VHvm_stringEntry& s = VHvm_TopString();
        uint32_t length = VHvm_StringLength(s);
        std::string name(length, '\0');
        VHvm_CopyStringEntry(s, name.data(), length);
        for (uint32_t k = 1; k <= setCount(set, specifiedOnly) && found == nullptr; ++k) {
            VHmkp_attributeEntry* e = nthOf(set, specifiedOnly, k);
            if (namesEqual(e->name, name.data(), length)) {
                found = e;
                number = k;
            }
        }
        if (found == nullptr) return branch(false, 3);
        VHvm_PopStrings(1);
    }
    r->flags &= ~kSetOnly;
    r->target = found;
    r->number = number;
    return branch(true, 3);
}

// ErrorAttributeNotDeclared: 6090 for an attribute selected by item or key.
int32_t opErrorAttributeNotDeclared() {
    char detail[160];
    if (VHvm_ip[2].word == 21)
        std::snprintf(detail, sizeof detail, "ATTRIBUTES ITEM %ld.",
                      static_cast<long>(VHvm_TopCounter()));
    else {
        // The key that was not found, cut to fit the line.
        VHvm_stringEntry& top = VHvm_TopString();
        std::string key(VHvm_StringLength(top), '\0');
        VHvm_CopyStringEntry(top, key.data(), static_cast<uint32_t>(key.size()));
        std::snprintf(detail, sizeof detail, "For ATTRIBUTES KEY \"%.*s\".",
                      static_cast<int>(key.size() > 120 ? 120 : key.size()), key.data());
    }
    VHvm_RaiseRunError(VHerr_undeclaredAttribute, detail, "");
}

void raiseItemRange(const VHmkp_attributeEntry& e, uint32_t size, int64_t k) {
    int n = 0;
    const char* element = elementName(e, &n);
    char detail[400];
    if (tokenized(e))
        std::snprintf(detail, sizeof detail,
                      "For element '%.*s': For attribute '%.60s', its size is '%lu' and item "
                      "selector is '%lld'.",
                      n, element, e.name.c_str(), static_cast<unsigned long>(size),
                      static_cast<long long>(k));
    else
        std::snprintf(detail, sizeof detail,
                      "For element '%.*s': For attribute '%.60s', A CDATA attribute, the item "
                      "selector is '%lld'.",
                      n, element, e.name.c_str(), static_cast<long long>(k));
    VHvm_RaiseRunError(VHerr_attributeItemOutOfRange, detail, "");
}

void pushPiece(VHmkp_valuePiece* piece, uint32_t number, uint32_t flags) {
    VHvm_itemRefEntry r{};
    r.kind = VHmkp_refToken;
    r.flags = flags;
    r.number = number;
    r.target = piece;
    VHvm_PushItemReference(r);
}

// PushToken: a token of the attribute at depth n: the only one (24) or the
// one whose number is on the counter stack (25).
int32_t opPushToken() {
    VHmkp_attributeEntry* e = attributeAt(VHvm_ip[1].word);
    requireValue(e);
    uint32_t mode = VHvm_ip[2].word;
    int64_t k = 1;
    if (mode == 25) {
        k = VHvm_TopCounter();
        VHvm_PopCounters(1);
    }
    if (tokenized(*e)) {
        uint32_t size = static_cast<uint32_t>(e->pieces.size());
        if (mode == 24 && size != 1) {
            int n = 0;
            const char* element = elementName(*e, &n);
            char detail[256];
            if (n != 0)
                std::snprintf(detail, sizeof detail, "For element '%.*s': For attribute '%.60s'.",
                              n, element, e->name.c_str());
            else
                std::snprintf(detail, sizeof detail, "For attribute '%.60s'.", e->name.c_str());
            VHvm_RaiseRunError(VHerr_noItemPhraseForList, detail, "");
        }
        if (k < 1 || k > size) raiseItemRange(*e, size, k);
        pushPiece(&e->pieces[static_cast<size_t>(k - 1)], static_cast<uint32_t>(k), kTokenRef);
    } else {
        if (k != 1) raiseItemRange(*e, 1, k);
        makeWhole(e);
        pushPiece(&e->whole, 1, kTokenRef | kWholeCdata);
    }
    VHvm_ip += 3;
    return 1;
}

// PushTokenWalk: the whole value of the attribute at depth n.
int32_t opPushTokenWalk() {
    VHmkp_attributeEntry* e = attributeAt(VHvm_ip[1].word);
    requireValue(e);
    makeWhole(e);
    pushPiece(&e->whole, 1, tokenized(*e) ? kTokenRef : kTokenRef | kWholeCdata);
    VHvm_ip += 2;
    return 1;
}

int32_t opPushPieceText() {
    VHmkp_valuePiece* p = pieceAt(VHvm_ip[1].word);
    VHvm_PushTextString(p->owner->text.data() + p->offset, static_cast<uint32_t>(p->length));
    VHvm_ip += 2;
    return 1;
}

int32_t opPushPieceLength() {
    VHmkp_valuePiece* p = pieceAt(VHvm_ip[1].word);
    VHvm_PushCounter(static_cast<int32_t>(p->length));
    VHvm_ip += 2;
    return 1;
}

int32_t opPushReferenceNumber() {
    VHvm_PushCounter(static_cast<int32_t>(VHvm_ItemReferenceAt(VHvm_ip[1].word)->number));
    VHvm_ip += 2;
    return 1;
}

int32_t opPushAttributeName() {
    VHmkp_attributeEntry* e = attributeAt(VHvm_ip[1].word);
    VHvm_PushTextString(e->name.data(), static_cast<uint32_t>(e->name.size()));
    VHvm_ip += 2;
    return 1;
}

int32_t opPushTokenCount() {
    VHmkp_attributeEntry* e = attributeAt(VHvm_ip[1].word);
    requireValue(e);
    VHvm_PushCounter(tokenized(*e) ? static_cast<int32_t>(e->pieces.size()) : 1);
    VHvm_ip += 2;
    return 1;
}

uint32_t declaredBit(uint32_t code) {
    static constexpr uint32_t bits[16] = {1,  8192, 16384, 512, 1024, 2048, 2,    4,
                                          32, 64,   8,     16,  128,  256,  4096, 32768};
    if (code > 15) VHvm_InternalError(VHmkp_moduleAttributes, __LINE__);
    return bits[code];
}

uint32_t statusBit(const VHmkp_attributeEntry& e) {
    if (e.specified) return 0x10000000u;
    return hasDefault(e) ? 0x20000000u : 0x40000000u;
}

int32_t opTestDeclaredValue() {
    VHmkp_attributeEntry* e = attributeAt(VHvm_ip[1].word);
    return branch((declaredBit(e->declaredValue) & VHvm_ip[2].word) != 0, 3);
}

int32_t opTestDefaultKind() {
    VHmkp_attributeEntry* e = attributeAt(VHvm_ip[1].word);
    uint32_t bit = e->definition != nullptr ? 0x10000u << e->defaultKind : 0x200000u;
    return branch((bit & VHvm_ip[2].word) != 0, 3);
}

int32_t opTestAttributeStatus() {
    VHmkp_attributeEntry* e = attributeAt(VHvm_ip[1].word);
    return branch((statusBit(*e) & VHvm_ip[2].word) != 0, 3);
}

// WriteReference: writes the value referenced at depth n, an attribute or a
// piece of one, with the format flags and width of a format item.
int32_t opWriteReference() {
    VHvm_itemRefEntry* r = VHvm_ItemReferenceAt(VHvm_ip[1].word);
    const char* text = nullptr;
    size_t length = 0;
    if (r->kind == VHmkp_refToken) {
        VHmkp_valuePiece* p = pieceAt(VHvm_ip[1].word);
        text = p->owner->text.data() + p->offset;
        length = p->length;
    } else {
        VHmkp_attributeEntry* e = attributeAt(VHvm_ip[1].word);
        requireValue(e);
        text = e->text.data();
        length = e->text.size();
    }
    VHmkp_WriteFormattedName(text, length, VHvm_ip[2].word, VHvm_ip[3].value);
    VHvm_ip += 5 + VHvm_ip[4].word;
    return 1;
}

// Element walks: the number is the level of the element designated.
int32_t opPushElementWalk() {
    VHmkp_elementContext* c = VHmkp_currentElements;
    int32_t depth = c != nullptr && c->current != nullptr ? c->currentDepth : 0;
    VHvm_itemRefEntry r{};
    r.kind = VHmkp_refElements;
    if (VHvm_ip[1].word == 2) {
        r.flags = kOutward;
        r.number = static_cast<uint32_t>(depth);
    } else {
        r.number = depth > 0 ? 1 : 0;
    }
    r.startCount = static_cast<uint32_t>(depth);
    r.target = c;
    VHvm_PushItemReference(r);
    VHvm_ip += 2;
    return 1;
}

void stepElementWalk(VHvm_itemRefEntry* r) {
    if (r->flags & kOutward) {
        if (r->number > 1) --r->number;
    } else if (r->number < r->startCount) {
        ++r->number;
    }
}

int32_t opMakeWalkedElementCurrent() {
    VHvm_itemRefEntry* r = VHvm_ItemReferenceAt(VHvm_ip[1].word);
    auto* c = static_cast<VHmkp_elementContext*>(r->target);
    if (r->kind != VHmkp_refElements || c == nullptr || r->number == 0 ||
        static_cast<int32_t>(r->number) > c->depth)
        VHvm_InternalError(VHmkp_moduleAttributes, __LINE__);
    c->currentDepth = static_cast<int32_t>(r->number);
    c->current = &c->elements[r->number - 1];
    VHvm_ip += 2;
    return 1;
}

void stepAttribute(VHvm_itemRefEntry* r) {
    VHmkp_attributeSet* set = setOfReference(*r);
    ++r->number;
    r->target = nthOf(set, (r->flags & kSpecifiedOnly) != 0, r->number);
    if (r->target == nullptr) {
        // Past the end: the set stays reachable for a later step.
        r->flags |= kSetOnly;
        r->target = set;
    }
}

void stepToken(VHvm_itemRefEntry* r) {
    auto* p = static_cast<VHmkp_valuePiece*>(r->target);
    VHmkp_attributeEntry* e = p->owner;
    if (p != &e->whole && r->number < e->pieces.size()) {
        r->target = &e->pieces[r->number];
        ++r->number;
    }
}

// Counts of the current element: its children and its occurrence.
int32_t opPushChildren() {
    VHvm_PushCounter(static_cast<int32_t>(currentElement()->childCount));
    VHvm_ip += 1;
    return 1;
}

int32_t opPushOccurrence() {
    VHvm_PushCounter(static_cast<int32_t>(currentElement()->occurrence));
    VHvm_ip += 1;
    return 1;
}

// TestDocumentElement: the document element of the parse's DTD has the name.
int32_t opTestDocumentElement() {
    const auto* entry = static_cast<const VHmkp_ruleNameEntry*>(VHvm_ip[1].pointer);
    VHmkp_parseRequest* r = VHmkp_CurrentParseRequest();
    const VHkrn_dtd* dtd = r != nullptr ? VHmkp_ParserDtd(r) : nullptr;
    bool holds = false;
    if (dtd != nullptr && dtd->documentElement != nullptr) {
        std::string name(reinterpret_cast<const char*>(dtd->documentElement->name),
                         dtd->documentElement->nameLength);
        holds = namesEqual(name, entry->name.text, entry->name.length);
    }
    return branch(holds, 2);
}

// TestContentKind: the declared content of the current element's type.
int32_t opTestContentKind() {
    static constexpr uint32_t codes[6] = {4, 6, 1, 5, 2, 7};
    VHmkp_elementContext* c = VHmkp_currentElements;
    bool holds = false;
    if (c != nullptr && c->current != nullptr && !c->dynamic) {
        const VHkrn_elementType* type = c->current->binding->type;
        uint32_t kind = type != nullptr && type->contentKind < 6 ? codes[type->contentKind] : 0;
        holds = kind == VHvm_ip[1].word;
    }
    return branch(holds, 2);
}

// The short-reference map in force for the current element, as the SGML
// parser keeps it in its open-element record; null for the XML instance
// parser, which has no maps.
const VHkrn_shortRefMap* currentMap() {
    VHmkp_elementContext* c = VHmkp_currentElements;
    if (c == nullptr || c->current == nullptr || c->current->parserElement == nullptr)
        return nullptr;
    return static_cast<const VHkrn_openElement*>(c->current->parserElement)->map;
}

int32_t opTestHasShortrefMap() { return branch(currentMap() != nullptr, 1); }

int32_t opPushShortrefMapName() {
    const VHkrn_shortRefMap* map = currentMap();
    if (map == nullptr) VHvm_InternalError(VHmkp_moduleAttributes, __LINE__);
    VHvm_PushTextString(map->name != nullptr ? reinterpret_cast<const char*>(map->name) : "",
                        static_cast<uint32_t>(map->name != nullptr ? map->nameLength : 0));
    VHvm_ip += 1;
    return 1;
}

// Entities and notations: kind 10 references an entity record, kind 11 a
// notation record.
constexpr uint32_t kPlaceholderRef = 1;
constexpr uint32_t kEntityRef = 10;
constexpr uint32_t kNotationRef = 11;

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

void pushText(const unsigned char* text, size_t length) {
    VHvm_PushTextString(text != nullptr ? reinterpret_cast<const char*>(text) : "",
                        static_cast<uint32_t>(text != nullptr ? length : 0));
}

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

const char* entityKindName(uint32_t type) {
    static const char* const names[13] = {"internal text",
                                          "external text",
                                          "STARTTAG",
                                          "ENDTAG",
                                          "MD",
                                          "MS",
                                          "PI",
                                          "internal CDATA",
                                          "external CDATA",
                                          "internal SDATA",
                                          "external SDATA",
                                          "NDATA",
                                          "SUBDOC"};
    return type < 13 ? names[type] : "";
}

// PushTokenEntity: the entity that the token referenced at depth n names.
int32_t opPushTokenEntity() {
    const VHvm_itemRefEntry* ref = VHvm_ItemReferenceAt(VHvm_ip[1].word);
    const VHkrn_entity* entity = nullptr;
    if (ref->kind == 9) {
        const auto* p = static_cast<const VHmkp_valuePiece*>(ref->target);
        if (p != nullptr && p->kind == 3) entity = static_cast<const VHkrn_entity*>(p->record);
    }
    VHvm_itemRefEntry entry{};
    entry.kind = kEntityRef;
    entry.target = const_cast<VHkrn_entity*>(entity);
    VHvm_PushItemReference(entry);
    VHvm_ip += 2;
    return 1;
}

int32_t opPushNotation() {
    VHvm_itemRefEntry* ref = VHvm_ItemReferenceAt(VHvm_ip[1].word);
    const VHkrn_notation* notation = nullptr;
    if (ref->kind == 9) {
        const auto* p = static_cast<const VHmkp_valuePiece*>(ref->target);
        if (p != nullptr && p->kind == 4) notation = static_cast<const VHkrn_notation*>(p->record);
    } else if (ref->kind == kEntityRef && ref->target != nullptr) {
        const auto* e = static_cast<const VHkrn_entity*>(ref->target);
        bool withNotation = e->type == VHkrn_entExternal || e->type == VHkrn_entExternalCdata ||
                            e->type == VHkrn_entExternalSdata || e->type == VHkrn_entNdata;
        if (withNotation) notation = e->notation;
        if (notation == nullptr) {
            char detail[600];
            std::snprintf(detail, sizeof detail, "For the %s entity '%.*s'.",
                          entityKindName(e->type), static_cast<int>(e->nameLength),
                          reinterpret_cast<const char*>(e->name));
            VHvm_RaiseRunError(VHerr_entityWithoutNotation, detail, "");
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

void fillDataValue(VHmkp_attributeEntry* entry, const VHkrn_textPiece* p) {
    std::string text =
        p != nullptr ? std::string(reinterpret_cast<const char*>(p->text), p->length) : "";
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    if (!tokenized(*entry)) {
        addPiece(entry, 5, bytes, text.size(), nullptr, false);
        return;
    }
    for (size_t i = 0; i < text.size();) {
        size_t j = text.find(' ', i);
        if (j == std::string::npos) j = text.size();
        if (j > i) addPiece(entry, 5, bytes + i, j - i, nullptr, true);
        i = j + 1;
    }
    if (entry->pieces.empty()) addPiece(entry, 5, nullptr, 0, nullptr, false);
}

VHmkp_attributeSet* dataSetFor(const VHkrn_entity* e) {
    for (auto& [entity, set] : dataSets)
        if (entity == e) return set;
    auto* set = new VHmkp_attributeSet{};
    set->owner = nullptr;
    set->current = nullptr;
    const VHkrn_notation* n = e != nullptr ? e->notation : nullptr;
    for (const VHkrn_attributeDefinition* a = n != nullptr ? n->attributes : nullptr; a != nullptr;
         a = a->next) {
        VHmkp_attributeEntry& entry = set->entries.emplace_back();
        entry.set = set;
        entry.name.assign(reinterpret_cast<const char*>(a->name), a->nameLength);
        entry.definition = a;
        entry.index = static_cast<uint32_t>(set->entries.size() - 1);
        entry.declaredValue = a->declaredValue;
        entry.defaultKind = a->defaultKind;
        entry.specified = entry.valueBuilt = 0;
    }
    for (const VHkrn_dataAttributeValue* v = e != nullptr ? e->dataAttributes : nullptr;
         v != nullptr; v = v->next) {
        for (VHmkp_attributeEntry& entry : set->entries) {
            if (entry.definition != v->definition) continue;
            entry.specified = 1;
            set->specified.push_back(entry.index);
            fillDataValue(&entry, v->value);
        }
    }
    dataSets.emplace_back(e, set);
    return set;
}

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

// DropReferencesBelow: the b - a references below the top a + 1 go; the top
// a + 1 move down in order, keeping what they hold.
int32_t opDropReferencesBelow() {
    uint32_t a = VHvm_ip[1].word;
    uint32_t b = VHvm_ip[2].word;
    if (b < a) VHvm_InternalError(VHmkp_moduleAttributes, __LINE__);
    VHvm_DropItemReferencesBelow(a + 1, b - a);
    VHvm_ip += 3;
    return 1;
}

// Whether the program reads attributes at all: when its code holds none of
// the instructions of this module, the only readers of the sets, the
// parser's attribute events build no sets.
bool attributesRead = true;

}  // namespace

void VHmkp_AttributeEvent(VHmkp_parseRequest* r, uint32_t event) {
    if (!attributesRead) return;
    VHmkp_attributeSet* set = innermostSet();
    if (set == nullptr) return;
    VHkrn_parserFrame* ctx = r->context;
    switch (event) {
    case VHkrn_evAttributeListStart: {
        VHmkp_attributeEntry* entry = nullptr;
        if (instanceParser(r)) {
            const VHkrn_attributeDefinition* a = VHkrn_XmlCurrentAttribute(ctx);
            size_t n = 0;
            const unsigned char* name = a != nullptr ? VHkrn_XmlAttributeNameText(a, &n) : nullptr;
            entry = &newEntry(set);
            entry->set = set;
            entry->name.assign(reinterpret_cast<const char*>(name), n);
            entry->definition = nullptr;
            entry->index = static_cast<uint32_t>(set->entries.size() - 1);
            entry->declaredValue = DV_CDATA;
            entry->defaultKind = DK_IMPLIED;
        } else {
            const VHkrn_attributeDefinition* a = VHkrn_EventAttribute(ctx);
            for (VHmkp_attributeEntry& e : set->entries)
                if (e.definition == a) entry = &e;
            if (entry == nullptr) return;
        }
        // A later value of the same attribute takes the place of an earlier one.
        if (entry->specified) {
            for (size_t i = 0; i < set->specified.size(); ++i)
                if (set->specified[i] == entry->index)
                    set->specified.erase(set->specified.begin() + static_cast<long>(i));
        }
        entry->text.clear();
        entry->pieces.clear();
        entry->specified = 1;
        entry->valueBuilt = 1;
        set->specified.push_back(entry->index);
        set->current = entry;
        break;
    }
    case VHkrn_evAttributeValueCdata: {
        VHmkp_attributeEntry* entry = set->current;
        if (entry == nullptr) return;
        uint32_t kind = 5;
        const VHkrn_entity* e = instanceParser(r) ? nullptr : VHkrn_AttributePieceEntity(ctx);
        if (e != nullptr) kind = e->type == VHkrn_entSdata ? 2 : 1;
        if (!instanceParser(r) && VHkrn_AttributePieceCharacter(ctx) != 0) {
            // A character beyond the document character set: written as a reference.
            char ref[24];
            int n = std::snprintf(ref, sizeof ref, "&#%u;", VHkrn_AttributePieceCharacter(ctx));
            addPiece(entry, 5, reinterpret_cast<const unsigned char*>(ref), static_cast<size_t>(n),
                     nullptr, false);
            break;
        }
        addPiece(entry, kind, ctx->text.start, ctx->text.length, e, false);
        break;
    }
    case VHkrn_evAttributeValueTyped: {
        VHmkp_attributeEntry* entry = set->current;
        if (entry == nullptr) return;
        const void* record = nullptr;
        uint32_t kind = 5;
        if (entry->declaredValue == DV_ENTITY || entry->declaredValue == DV_ENTITIES) {
            record = VHkrn_CurrentEntity(ctx);
            kind = 3;
        } else if (entry->declaredValue == DV_NOTATION) {
            record = VHkrn_AttributeTokenNotation(ctx);
            kind = 4;
        }
        addPiece(entry, kind, ctx->text.start, ctx->text.length, record, true);
        break;
    }
    case VHkrn_evAttributeComplete:
        if (set->current != nullptr && set->current->pieces.empty())
            addPiece(set->current, 5, nullptr, 0, nullptr, false);
        set->current = nullptr;
        break;
    default: break;
    }
}

void VHmkp_ReleaseElementAttributes(VHmkp_openElement* element) {
    giveBackSet(setOf(element));
    element->attributes = nullptr;
}

void VHmkp_RegisterAttributeHandlers(VHvm_opcodeHandler* table) {
    table[VHop_PushNamedAttribute] = opPushNamedAttribute;
    table[VHop_ErrorNamedAttributeNotDeclared] = opErrorNamedAttribute;
    table[VHop_PushElementAttributes] = opPushElementAttributes;
    table[VHop_PushAttributeCount] = opPushAttributeCount;
    table[VHop_SelectAttribute] = opSelectAttribute;
    table[VHop_ErrorAttributeNotDeclared] = opErrorAttributeNotDeclared;
    table[VHop_PushToken] = opPushToken;
    table[VHop_PushTokenWalk] = opPushTokenWalk;
    table[VHop_PushPieceText] = opPushPieceText;
    table[VHop_PushPieceLength] = opPushPieceLength;
    table[VHop_PushReferenceNumber] = opPushReferenceNumber;
    table[VHop_PushAttributeName] = opPushAttributeName;
    table[VHop_PushTokenCount] = opPushTokenCount;
    table[VHop_TestDeclaredValue] = opTestDeclaredValue;
    table[VHop_TestDefaultKind] = opTestDefaultKind;
    table[VHop_TestAttributeStatus] = opTestAttributeStatus;
    table[VHop_WriteReference] = opWriteReference;
    table[VHop_PushElementWalk] = opPushElementWalk;
    table[VHop_MakeWalkedElementCurrent] = opMakeWalkedElementCurrent;
    table[VHop_TestDocumentElement] = opTestDocumentElement;
    table[VHop_TestContentKind] = opTestContentKind;
    table[VHop_PushElementFirstCount] = opPushChildren;
    table[VHop_PushElementSecondCount] = opPushOccurrence;
    table[VHop_TestEntityClass] = opTestEntityClass;
    table[VHop_TestHasPublicId] = opTestEntityIdentifier<true>;
    table[VHop_TestHasSystemId] = opTestEntityIdentifier<false>;
    table[VHop_PushEntityText] = opPushEntityText;
    table[VHop_PushNotation] = opPushNotation;
    table[VHop_PushTokenEntity] = opPushTokenEntity;
    table[VHop_PushDataAttributes] = opPushDataAttributes;
    table[VHop_SelectNamedAttribute] = opSelectNamedAttribute;
    table[VHop_PushDataAttributeCount] = opPushDataAttributeCount;
    table[VHop_DropReferencesBelow] = opDropReferencesBelow;
    table[VHop_TestHasShortrefMap] = opTestHasShortrefMap;
    table[VHop_PushShortrefMapName] = opPushShortrefMapName;
    table[VHop_ErrorNotDataEntity] = opErrorNotDataEntity;
    table[VHop_ErrorNotEntityAttribute] = opErrorAttributeType<false>;
    table[VHop_ErrorNotEntityOrNotationAttribute] = opErrorAttributeType<true>;
    table[VHop_ErrorNoPublicId] = opErrorIdentifier<0>;
    table[VHop_ErrorNoSystemId] = opErrorIdentifier<1>;
    table[VHop_ErrorPublicIdNotInLibrary] = opErrorIdentifier<2>;
}

void VHmkp_InitAttributes() {
    VHvm_opcodeHandler mine[VHvm_opcodeCount] = {};
    VHmkp_RegisterAttributeHandlers(mine);
    attributesRead = false;
    for (uint32_t op = 0; op < VHvm_opcodeCount; ++op)
        if (mine[op] != nullptr && VHvm_ProgramHasOpcode(op)) attributesRead = true;
    VHvm_RegisterItemReferenceStep(VHmkp_refElements, stepElementWalk);
    VHvm_RegisterItemReferenceStep(VHmkp_refAttribute, stepAttribute);
    VHvm_RegisterItemReferenceStep(VHmkp_refToken, stepToken);
}

void VHmkp_ReleaseDataAttributeSets() {
    for (auto& entry : dataSets) delete entry.second;
    dataSets.clear();
    for (VHmkp_attributeSet* set : spareSets) delete set;
    spareSets.clear();
    spareValues.clear();
}
