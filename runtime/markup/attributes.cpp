// Attribute sets of open elements and the attribute and element-walk
// instructions (see attributes.h).
#include "runtime/markup/attributes.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "markup_records.h"
#include "runtime/markup/attribute_entries.h"
#include "runtime/markup/byte_run.h"
#include "runtime/markup/content_ops.h"
#include "runtime/markup/message_templates.h"
#include "runtime/markup/parse_requests.h"
#include "runtime/markup/parser_events.h"
#include "runtime/markup/record_ends.h"
#include "runtime/markup/rule_tables.h"
#include "runtime/streams/output_writes.h"
#include "system/chartables.h"
#include "vm/instruction_table.h"
#include "vm/item_references.h"
#include "vm/program.h"
#include "vm/run_errors.h"
#include "vm/stacks.h"

namespace {

VHmkp_attributeSet* setOf(VHmkp_openElement* e) {
    return static_cast<VHmkp_attributeSet*>(e->attributes);
}

// Sets of ended elements, kept for the elements that start after them with
// their entries' storage, so that once a parse is under way a start tag's
// attributes allocate nothing but the text of long values. At most
// kSpareSets wait, each with at most kSpareEntries entries; the rest are freed.
constexpr size_t kSpareSets = 64;
constexpr size_t kSpareEntries = 64;
std::vector<VHmkp_attributeSet*> spareSets;

VHmkp_attributeSet* takeSet(VHmkp_openElement* owner) {
    VHmkp_attributeSet* set;
    if (spareSets.empty()) {
        set = new VHmkp_attributeSet{};
    } else {
        set = spareSets.back();
        spareSets.pop_back();
    }
    VHmkp_elementContext* c = VHmkp_currentElements;
    set->ownerType = owner->binding->type;
    set->declared = set->ownerType != nullptr && !c->dynamic;
    set->complete = 0;
    set->notedCount = 0;
    set->noting = 0;
    owner->attributes = set;
    return set;
}

// The notes that the attribute events of the open elements leave, one
// after the other: an element's notes follow those of the elements that
// enclose it, so an element that ends takes its notes off the end. A value
// is kept as the pieces the parser reported, their text in one buffer.
struct NotedPiece {
    uint32_t kind;
    bool token;  // a token of a list: the DELIMITER text separates it from the one before
    size_t offset;  // into the store's text
    size_t length;
    const void* record;
};

struct NotedAttribute {
    const VHkrn_attributeDefinition* definition;  // the parser's record
    const unsigned char* name;  // for the XML instance parser, which declares nothing
    size_t nameLength;
    uint32_t declaredValue;
    bool undeclared;  // from the XML instance parser: its entry is made, not found
    uint32_t firstPiece;
    uint32_t pieceCount;
};

struct AttributeStore {
    std::vector<NotedAttribute> attributes;
    std::vector<NotedPiece> pieces;
    VHmkp_byteRun text;
};
AttributeStore store;

const NotedAttribute& noted(const VHmkp_attributeSet* set, uint32_t k) {
    return store.attributes[set->firstNoted + k];
}

[[gnu::always_inline]] inline void notePiece(VHmkp_attributeSet* set, uint32_t kind,
                                             const unsigned char* text, size_t length,
                                             const void* record, bool token) {
    store.pieces.push_back(NotedPiece{kind, token, store.text.size(), length, record});
    store.text.append(reinterpret_cast<const char*>(text), length);
    ++store.attributes[set->noting - 1].pieceCount;
}

// The XML instance parser gives a value's runs of characters as they stand
// in its input, where each line end of the document is a record end with a
// record start after it. The value holds the parse's record-end text there,
// as content does; a referenced character stays as it is. A record start
// that opens a run right after one that ended with a record end is the rest
// of that line end.
bool valueRunEndedInRecordEnd = false;
std::string valueRunText;

[[gnu::always_inline]] inline void noteValueRun(VHmkp_attributeSet* set,
                                                const VHmkp_parseRequest* r,
                                                const unsigned char* text, size_t length) {
    if (valueRunEndedInRecordEnd && length != 0 && text[0] == r->recordStart) {
        ++text;
        --length;
    }
    valueRunEndedInRecordEnd = length != 0 && text[length - 1] == r->recordEnd;
    if (!VHmkp_HoldsByte(reinterpret_cast<const char*>(text), length, r->recordEnd))
        return notePiece(set, VHmkp_piecePlain, text, length, nullptr, false);
    VHmkp_recordSplitter splitter{};
    splitter.recordEnd = r->recordEnd;
    splitter.recordStart = r->recordStart;
    VHmkp_StartRecordSplitter(reinterpret_cast<const char*>(text), length, &splitter);
    valueRunText.clear();
    const char* piece = nullptr;
    size_t pieceLength = 0;
    while (VHmkp_NextRecordPiece(&piece, &pieceLength, &splitter))
        valueRunText.append(piece, pieceLength);
    notePiece(set, VHmkp_piecePlain, reinterpret_cast<const unsigned char*>(valueRunText.data()),
              valueRunText.size(), nullptr, false);
}

// An ended element's notes go; those of an element that encloses it went
// first when its context is torn down from the outside in.
void dropNotes(const VHmkp_attributeSet* set) {
    if (set->notedCount == 0) return;
    if (set->firstNoted < store.attributes.size()) store.attributes.resize(set->firstNoted);
    if (set->firstNotedPiece < store.pieces.size()) store.pieces.resize(set->firstNotedPiece);
    store.text.cutTo(set->firstNotedText);
}

void giveBackSet(VHmkp_attributeSet* set) {
    if (set == nullptr) return;
    dropNotes(set);
    if (spareSets.size() >= kSpareSets) {
        delete set;
        return;
    }
    if (set->entries.size() > kSpareEntries) set->entries.clear();
    if (set->madeAt.capacity() > kSpareEntries)
        std::vector<uint32_t>().swap(set->madeAt);
    else
        set->madeAt.clear();
    set->entryCount = 0;
    set->notedCount = 0;
    set->byPosition.clear();
    set->specified.clear();
    set->ownerType = nullptr;
    spareSets.push_back(set);
}

void addPiece(VHmkp_attributeEntry* entry, uint32_t kind, const unsigned char* text, size_t length,
              const void* record, bool token);

// A noted value becomes the entry's: a later value of the same attribute
// takes the place of an earlier one.
void takeNotedValue(VHmkp_attributeEntry* entry, const NotedAttribute& note) {
    entry->text.clear();
    entry->pieces.clear();
    entry->specified = 1;
    entry->valueBuilt = 1;
    const auto* text = reinterpret_cast<const unsigned char*>(store.text.data());
    for (uint32_t k = 0; k < note.pieceCount; ++k) {
        const NotedPiece& p = store.pieces[note.firstPiece + k];
        addPiece(entry, p.kind, text + p.offset, p.length, p.record, p.token);
    }
}

// The entry that an undeclared attribute's note gives (XML instance parser).
void fillUndeclared(VHmkp_attributeEntry* entry, const NotedAttribute& note) {
    entry->name.assign(reinterpret_cast<const char*>(note.name), note.nameLength);
    entry->definition = nullptr;
    entry->declaredValue = DV_CDATA;
    entry->defaultKind = DK_IMPLIED;
    takeNotedValue(entry, note);
}

VHmkp_attributeEntry* madeEntry(VHmkp_attributeSet* set, uint32_t position) {
    if (position >= set->madeAt.size() || set->madeAt[position] == 0) return nullptr;
    return set->entries[set->madeAt[position] - 1].get();
}

// The last value noted for a declared attribute, or null.
const NotedAttribute* lastNoteOf(const VHmkp_attributeSet* set,
                                 const VHkrn_attributeDefinition* a) {
    for (uint32_t k = set->notedCount; k-- > 0;)
        if (!noted(set, k).undeclared && noted(set, k).definition == a) return &noted(set, k);
    return nullptr;
}

// The entry of the declared attribute at the position, made on first use.
VHmkp_attributeEntry* declaredEntry(VHmkp_attributeSet* set, uint32_t position,
                                    const VHkrn_attributeDefinition* a) {
    if (VHmkp_attributeEntry* made = madeEntry(set, position)) return made;
    VHmkp_attributeEntry& entry = newDeclaredEntry(set, position, a);
    if (const NotedAttribute* note = lastNoteOf(set, a)) takeNotedValue(&entry, *note);
    return &entry;
}

// The entry of the k-th noted attribute of an undeclared set (the XML
// instance parser's), made on first use.
VHmkp_attributeEntry* undeclaredEntry(VHmkp_attributeSet* set, uint32_t k) {
    if (VHmkp_attributeEntry* made = madeEntry(set, k)) return made;
    VHmkp_attributeEntry& entry = newEntry(set, k);
    fillUndeclared(&entry, noted(set, k));
    return &entry;
}

VHmkp_attributeSet* setFor(VHmkp_openElement* e) {
    VHmkp_attributeSet* set = setOf(e);
    return set != nullptr ? set : takeSet(e);
}

// The attribute positions in the order the parser reported them, a later
// value of an attribute moving it to the end.
void noteReported(VHmkp_attributeSet* set, uint32_t position) {
    auto& order = set->specified;
    auto at = std::find(order.begin(), order.end(), position);
    if (at != order.end()) order.erase(at);
    order.push_back(position);
}

// The position of a declared attribute in its element type's list.
bool declaredPosition(const VHmkp_attributeSet* set, const VHkrn_attributeDefinition* a,
                      uint32_t* position) {
    uint32_t k = 0;
    for (const VHkrn_attributeDefinition* d = set->ownerType->attributes; d != nullptr;
         d = d->next, ++k)
        if (d == a) {
            *position = k;
            return true;
        }
    return false;
}

// The set of an element with an entry for every attribute, for the rules
// that read it whole.
VHmkp_attributeSet* completeSetFor(VHmkp_openElement* e) {
    VHmkp_attributeSet* set = setFor(e);
    if (set->complete) return set;
    set->complete = 1;
    if (set->declared) {
        // Each noted attribute's position, found once; an attribute noted
        // again takes its last value and its last place in the order.
        static std::vector<const VHkrn_attributeDefinition*> definitions;
        static std::unordered_map<const VHkrn_attributeDefinition*, uint32_t> positions;
        static std::vector<uint32_t> lastNote;  // by position: 1 + the note, 0 none
        definitions.clear();
        for (const VHkrn_attributeDefinition* a = e->binding->type->attributes; a != nullptr;
             a = a->next)
            definitions.push_back(a);
        const auto count = static_cast<uint32_t>(definitions.size());
        constexpr uint32_t kWalkedLists = 16;
        if (count > kWalkedLists) {
            positions.clear();
            for (uint32_t k = 0; k < count; ++k) positions.emplace(definitions[k], k);
        }
        auto positionOf = [&](const NotedAttribute& note, uint32_t* position) {
            if (note.undeclared) return false;
            if (count > kWalkedLists) {
                auto found = positions.find(note.definition);
                if (found == positions.end()) return false;
                *position = found->second;
                return true;
            }
            return declaredPosition(set, note.definition, position);
        };
        lastNote.assign(count, 0);
        for (uint32_t n = 0; n < set->notedCount; ++n) {
            uint32_t position = 0;
            if (positionOf(noted(set, n), &position)) lastNote[position] = n + 1;
        }
        for (uint32_t k = 0; k < count; ++k) {
            VHmkp_attributeEntry* entry = madeEntry(set, k);
            if (entry == nullptr) {
                entry = &newDeclaredEntry(set, k, definitions[k]);
                if (lastNote[k] != 0) takeNotedValue(entry, noted(set, lastNote[k] - 1));
            }
            set->byPosition.push_back(entry);
        }
        for (uint32_t n = 0; n < set->notedCount; ++n) {
            uint32_t position = 0;
            if (positionOf(noted(set, n), &position) && lastNote[position] == n + 1)
                set->specified.push_back(position);
        }
    } else {
        uint32_t position = 0;
        for (uint32_t n = 0; n < set->notedCount; ++n) {
            if (!noted(set, n).undeclared) continue;
            set->byPosition.push_back(undeclaredEntry(set, n));
            set->specified.push_back(position++);
        }
    }
    return set;
}

// A value noted after rules read the set (the events of a start tag come
// before its rules, so this is a safeguard): made entries take it.
void takeLateNote(VHmkp_attributeSet* set, uint32_t k) {
    const NotedAttribute& note = noted(set, k);
    if (set->declared) {
        uint32_t position = 0;
        if (note.undeclared || !declaredPosition(set, note.definition, &position)) return;
        if (VHmkp_attributeEntry* made = madeEntry(set, position)) takeNotedValue(made, note);
        if (set->complete) noteReported(set, position);
    } else if (set->complete && note.undeclared) {
        auto position = static_cast<uint32_t>(set->byPosition.size());
        set->byPosition.push_back(undeclaredEntry(set, k));
        set->specified.push_back(position);
    }
}

// Which declared attribute of an element type a name of the program names,
// looked up once per type and name: the last answers, by type and name.
// Element types and their declarations live as long as the element context
// of their parse; the answers go with the contexts (and one whose type's
// list of declarations is not the one it was found in is not taken).
struct DeclaredLookup {
    const VHkrn_elementType* type;
    const VHkrn_attributeDefinition* declarations;
    const VHvm_programText* name;
    bool folded;
    uint32_t position;
    const VHkrn_attributeDefinition* definition;  // null when the type declares none of the name
};
constexpr size_t kLookups = 64;
DeclaredLookup lookups[kLookups];

[[gnu::noinline]] const DeclaredLookup& learnDeclaredLookup(DeclaredLookup& l,
                                                            const VHkrn_elementType* type,
                                                            const VHvm_programText* name,
                                                            bool folded);

[[gnu::always_inline]] inline const DeclaredLookup& declaredLookup(const VHkrn_elementType* type,
                                                                   const VHvm_programText* name) {
    bool folded = VHmkp_FoldsGeneralNames();
    size_t slot =
        ((reinterpret_cast<uintptr_t>(type) >> 4) ^ (reinterpret_cast<uintptr_t>(name) >> 3)) %
        kLookups;
    DeclaredLookup& l = lookups[slot];
    if (l.type == type && l.declarations == type->attributes && l.name == name &&
        l.folded == folded)
        return l;
    return learnDeclaredLookup(l, type, name, folded);
}

const DeclaredLookup& learnDeclaredLookup(DeclaredLookup& l, const VHkrn_elementType* type,
                                          const VHvm_programText* name, bool folded) {
    l = DeclaredLookup{type, type->attributes, name, folded, 0, nullptr};
    uint32_t k = 0;
    for (const VHkrn_attributeDefinition* a = type->attributes; a != nullptr; a = a->next, ++k)
        if (namesEqual(a->name, a->nameLength, name->text, name->length)) {
            l.position = k;
            l.definition = a;
            break;
        }
    return l;
}

// The value of a declared attribute from its last note, as the entry made
// from that note would hold it (one piece is its text alone). False when the
// entry stands already, no value was noted or the value has more pieces.
bool notedDeclaredValue(VHmkp_openElement* e, VHmkp_attributeSet* set, const VHvm_programText* name,
                        const char** text, size_t* length) {
    const DeclaredLookup& l = declaredLookup(e->binding->type, name);
    if (l.definition == nullptr || madeEntry(set, l.position) != nullptr) return false;
    const NotedAttribute* note = lastNoteOf(set, l.definition);
    if (note == nullptr || note->pieceCount != 1) return false;
    const NotedPiece& piece = store.pieces[note->firstPiece];
    *text = store.text.data() + piece.offset;
    *length = piece.length;
    return true;
}

// The value of an attribute of the element straight from its note, when the
// value is one piece and no entry holds it yet: a rule's test of the value
// makes no entry. False when the entry must be made or found (or there is no
// such attribute).
bool notedValue(VHmkp_openElement* e, const VHvm_programText* name, const char** text,
                size_t* length) {
    VHmkp_attributeSet* set = setOf(e);
    if (set == nullptr || set->complete) return false;
    if (set->declared) return notedDeclaredValue(e, set, name, text, length);
    for (uint32_t n = 0; n < set->notedCount; ++n) {
        const NotedAttribute& note = noted(set, n);
        if (!note.undeclared || !namesEqual(note.name, note.nameLength, name->text, name->length))
            continue;
        if (note.pieceCount != 1 || madeEntry(set, n) != nullptr) return false;
        const NotedPiece& piece = store.pieces[note.firstPiece];
        *text = store.text.data() + piece.offset;
        *length = piece.length;
        return true;
    }
    return false;
}

// The element's attribute of the name, with its position, or null.
VHmkp_attributeEntry* namedEntry(VHmkp_openElement* e, const VHvm_programText* name) {
    VHmkp_attributeSet* set = setOf(e);
    VHmkp_elementContext* c = VHmkp_currentElements;
    bool declared =
        set != nullptr ? set->declared != 0 : e->binding->type != nullptr && !c->dynamic;
    if (declared) {
        const DeclaredLookup& l = declaredLookup(e->binding->type, name);
        if (l.definition == nullptr) return nullptr;
        return declaredEntry(setFor(e), l.position, l.definition);
    }
    if (set == nullptr) return nullptr;
    // The XML instance parser's entries are the noted attributes, in order.
    uint32_t position = 0;
    for (uint32_t n = 0; n < set->notedCount; ++n) {
        const NotedAttribute& note = noted(set, n);
        if (!note.undeclared) continue;
        if (namesEqual(note.name, note.nameLength, name->text, name->length))
            return set->complete ? set->byPosition[position] : undeclaredEntry(set, n);
        ++position;
    }
    return nullptr;
}

// The entity or notation that a token of a default value names: the DTD
// holds the value as names, since it may name what is declared after it.
const void* namedRecord(const VHmkp_attributeEntry& entry, const unsigned char* name,
                        size_t length) {
    bool notation = entry.declaredValue == DV_NOTATION;
    if (!notation && entry.declaredValue != DV_ENTITY && entry.declaredValue != DV_ENTITIES)
        return nullptr;
    VHmkp_parseRequest* r = VHmkp_CurrentParseRequest();
    if (r == nullptr || !r->readsDeclarations || r->context == nullptr) return nullptr;
    if (notation) return VHkrn_FindNotation(r->context, name, length);
    return VHkrn_FindGeneralEntity(r->context, name, length);
}

// A character beyond the document character set: written as a reference,
// as in a value the start tag gives.
void addCharacterReference(VHmkp_attributeEntry* entry, uint32_t character) {
    char ref[24];
    int n = std::snprintf(ref, sizeof ref, "&#%u;", character);
    addPiece(entry, VHmkp_piecePlain, reinterpret_cast<const unsigned char*>(ref),
             static_cast<size_t>(n), nullptr, false);
}

// A default value from the attribute's definition: its tokens, or the text
// of a CDATA default with the texts of the entities it refers to.
void buildDefault(VHmkp_attributeEntry* entry) {
    entry->valueBuilt = 1;
    const VHkrn_attributeDefinition* a = entry->definition;
    if (a == nullptr) return;
    bool cdata = entry->declaredValue == DV_CDATA;
    for (const VHkrn_attributeValueToken* t = a->defaultValue; t != nullptr; t = t->next) {
        if (t->kind == VHkrn_avtCharacter) {
            if (t->length > 255) {
                addCharacterReference(entry, static_cast<uint32_t>(t->length));
            } else {
                unsigned char ch = static_cast<unsigned char>(t->length);
                addPiece(entry, VHmkp_piecePlain, &ch, 1, nullptr, !cdata);
            }
        } else if (t->kind == VHkrn_avtEntity && cdata) {
            const VHkrn_entity* e = VHkrn_TokenEntity(t);
            uint32_t kind =
                e->type == VHkrn_entSdata ? VHmkp_pieceSdataEntityText : VHmkp_pieceCdataEntityText;
            for (const VHkrn_textPiece* p = e->text; p != nullptr; p = p->next) {
                if (VHkrn_IsTextPiece(p))
                    addPiece(entry, kind, p->text, p->length, e, false);
                else if (p->kind == VHkrn_pieceKindCharacter)
                    addCharacterReference(entry, static_cast<uint32_t>(p->length));
            }
        } else if (t->kind == VHkrn_avtEntity) {
            const VHkrn_entity* e = VHkrn_TokenEntity(t);
            addPiece(entry, VHmkp_pieceEntityName, e->name, e->nameLength, e, true);
        } else if (t->kind == VHkrn_avtNotation) {
            const VHkrn_notation* n = VHkrn_TokenNotation(t);
            addPiece(entry, VHmkp_pieceNotationName, n->name, n->nameLength, n, true);
        } else if (const void* record = namedRecord(*entry, t->text, t->length)) {
            addPiece(entry,
                     entry->declaredValue == DV_NOTATION ? VHmkp_pieceNotationName
                                                         : VHmkp_pieceEntityName,
                     t->text, t->length, record, true);
        } else {
            addPiece(entry, VHmkp_piecePlain, t->text, t->length, nullptr, !cdata);
        }
    }
    if (entry->pieces.empty()) addPiece(entry, VHmkp_piecePlain, nullptr, 0, nullptr, false);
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

void makeWhole(VHmkp_attributeEntry* e) {
    e->whole = VHmkp_valuePiece{5, 0, e->text.size(), nullptr, e};
}

VHmkp_openElement* currentElement() {
    VHmkp_elementContext* c = VHmkp_currentElements;
    if (c == nullptr || c->current == nullptr || c->innermost == nullptr)
        VHmkp_RaiseNoCurrentElement();
    return c->current;
}

VHmkp_valuePiece* pieceAt(uint32_t depth) {
    VHvm_itemRefEntry* r = VHvm_ItemReferenceAt(depth);
    if (r->kind != VHmkp_refToken || r->target == nullptr)
        VHvm_InternalError(VHmkp_moduleAttributes, __LINE__);
    return static_cast<VHmkp_valuePiece*>(r->target);
}

// A test of an attribute's whole value against a constant text, as the
// compiler writes it after PushNamedAttribute: walk the value, push its
// text, drop both references, push the constant, compare (popping both
// texts) and branch on the result.
struct ValueTest {
    const char* text;
    uint32_t length;
    uint32_t mask;
    VHvm_slot* holds;
    VHvm_slot* fails;
};

bool isValueTest(const VHvm_slot* p, ValueTest* test) {
    static const VHvm_opcodeHandler* const h = VHvm_HandlerTable();
    const VHvm_slot* walk = p;
    const VHvm_slot* text = walk + VHvm_lengthOf<VHop_PushTokenWalk>;
    const VHvm_slot* drop = text + VHvm_lengthOf<VHop_PushPieceText>;
    const VHvm_slot* constant = drop + VHvm_lengthOf<VHop_PopReferences>;
    const VHvm_slot* compare = constant + VHvm_lengthOf<VHop_PushText>;
    const VHvm_slot* branchOn = compare + VHvm_lengthOf<VHop_CompareStrings>;
    if (walk->handler != h[VHop_PushTokenWalk] || walk[1].word != 0 ||
        text->handler != h[VHop_PushPieceText] || text[1].word != 0 ||
        drop->handler != h[VHop_PopReferences] || drop[1].word != 2 ||
        constant->handler != h[VHop_PushText] || compare->handler != h[VHop_CompareStrings] ||
        compare[1].word != 2 || branchOn->handler != h[VHop_BranchOnMask])
        return false;
    *test = ValueTest{static_cast<const char*>(constant[2].pointer), constant[1].word,
                      branchOn[1].word, branchOn[2].target, branchOn[3].target};
    return true;
}

// A write of an attribute's value (%v), as the compiler writes it after
// PushNamedAttribute: write the value on top, then drop its reference.
// The instruction after the write, or null.
VHvm_slot* valueWriteEnd(VHvm_slot* p) {
    static const VHvm_opcodeHandler* const h = VHvm_HandlerTable();
    VHvm_slot* drop = p + VHvm_lengthOf<VHop_WriteReference>;
    if (p->handler != h[VHop_WriteReference] || p[1].word != 0 || p[4].word != 0 ||
        drop->handler != h[VHop_PopReferences] || drop[1].word != 1)
        return nullptr;
    return drop + VHvm_lengthOf<VHop_PopReferences>;
}

// The value tests and writes after the program's PushNamedAttribute
// instructions, by the address of the code after each: an instruction that
// runs for every element recognises its test once. A place shared by two
// addresses holds the last one asked for; the places are emptied when a
// program starts.
struct ValueTestMemo {
    const VHvm_slot* at;
    bool tested;
    ValueTest test;
    VHvm_slot* writeEnd;  // after a write of the value; null when the code is no such write
};
constexpr size_t kValueTestMemos = 16;
ValueTestMemo valueTestMemos[kValueTestMemos];

const ValueTestMemo& valueTestAt(const VHvm_slot* at) {
    ValueTestMemo& m =
        valueTestMemos[(reinterpret_cast<uintptr_t>(at) / sizeof(VHvm_slot)) % kValueTestMemos];
    if (m.at != at) {
        m.at = at;
        m.tested = isValueTest(at, &m.test);
        m.writeEnd = m.tested ? nullptr : valueWriteEnd(const_cast<VHvm_slot*>(at));
    }
    return m;
}

// Whether the value passes the test. Texts of different lengths are never
// equal, so a test for equality (mask 2) or inequality (mask 5) of such a
// text needs no comparison of its bytes.
bool passesValueTest(const char* value, uint32_t length, const ValueTest& test) {
    if (length != test.length && (test.mask == 2 || test.mask == 5)) return test.mask == 5;
    uint32_t result =
        static_cast<uint32_t>(VHvm_CompareTexts(value, length, test.text, test.length));
    return (result & test.mask) != 0;
}

}  // namespace

bool VHmkp_NotedAttributeValue(const VHvm_programText* name, const char** text, size_t* length) {
    VHmkp_elementContext* c = VHmkp_currentElements;
    return c != nullptr && c->current != nullptr && notedValue(c->current, name, text, length);
}

bool VHmkp_NotedAttributeValues(const VHvm_programText* const* names, uint32_t count,
                                const char** texts, size_t* lengths) {
    if (count == 0) return true;
    VHmkp_elementContext* c = VHmkp_currentElements;
    if (c == nullptr || c->current == nullptr) return false;
    VHmkp_openElement* e = c->current;
    VHmkp_attributeSet* set = setOf(e);
    if (set == nullptr || set->complete) return false;
    if (set->declared) {
        for (uint32_t n = 0; n < count; ++n)
            if (!notedDeclaredValue(e, set, names[n], &texts[n], &lengths[n])) return false;
        return true;
    }
    // The set's notes are walked for each name: the first of the name is its value.
    const NotedAttribute* notes = store.attributes.data() + set->firstNoted;
    const uint32_t noted = set->notedCount;
    for (uint32_t n = 0; n < count; ++n) {
        const VHvm_programText* name = names[n];
        uint32_t k = 0;
        for (; k < noted; ++k) {
            const NotedAttribute& note = notes[k];
            if (note.undeclared && namesEqual(note.name, note.nameLength, name->text, name->length))
                break;
        }
        if (k == noted) return false;
        const NotedAttribute& note = notes[k];
        if (note.pieceCount != 1 || madeEntry(set, k) != nullptr) return false;
        const NotedPiece& piece = store.pieces[note.firstPiece];
        texts[n] = store.text.data() + piece.offset;
        lengths[n] = piece.length;
    }
    return true;
}

int32_t VHmkp_NotedAttributeCount(bool specifiedOnly) {
    VHmkp_elementContext* c = VHmkp_currentElements;
    if (c == nullptr || c->current == nullptr) return -1;
    const VHmkp_attributeSet* set = setOf(c->current);
    if (set == nullptr) {
        // No notes: none of its attributes is specified, and an element that
        // declares none has none.
        const bool declared = c->current->binding->type != nullptr && !c->dynamic;
        return specifiedOnly || !declared ? 0 : -1;
    }
    if (set->declared || set->complete || set->entryCount != 0 || set->noting != 0) return -1;
    // The set, completed, would take the undeclared notes in their order.
    for (uint32_t n = 0; n < set->notedCount; ++n)
        if (!noted(set, n).undeclared || noted(set, n).pieceCount != 1) return -1;
    return static_cast<int32_t>(set->notedCount);
}

void VHmkp_NotedAttributeAt(uint32_t k, const char** name, size_t* nameLength, const char** value,
                            size_t* valueLength) {
    const NotedAttribute& note = noted(setOf(VHmkp_currentElements->current), k);
    const NotedPiece& piece = store.pieces[note.firstPiece];
    *name = reinterpret_cast<const char*>(note.name);
    *nameLength = note.nameLength;
    *value = store.text.data() + piece.offset;
    *valueLength = piece.length;
}

namespace {

// PushNamedAttribute: the current element's attribute of the name. When
// the code tests its value against a constant and the value is there, the
// test is made here, with nothing pushed. When the code writes the value
// and it stands in its note (of either parser's element), it is written
// from there, with no entry made for it.
int32_t opPushNamedAttribute() {
    const auto* name = static_cast<const VHvm_programText*>(VHvm_ip[1].pointer);
    VHmkp_elementContext* c = VHmkp_currentElements;
    VHmkp_attributeEntry* found = nullptr;
    const ValueTestMemo& memo = valueTestAt(VHvm_ip[2].target);
    const bool tested = memo.tested;
    const char* value = nullptr;
    size_t length = 0;
    if (memo.writeEnd != nullptr && c != nullptr && c->current != nullptr &&
        notedValue(c->current, name, &value, &length)) {
        // A failed write names the instruction that writes.
        VHvm_ip = VHvm_ip[2].target;
        VHmkp_WriteFormattedName(value, length, VHvm_ip[2].word, VHvm_ip[3].value);
        VHvm_ip = memo.writeEnd;
        return 1;
    }
    if (c != nullptr && c->current != nullptr &&
        (!tested || !notedValue(c->current, name, &value, &length)))
        found = namedEntry(c->current, name);
    if (found != nullptr && tested && (found->specified || found->valueBuilt)) {
        value = found->text.data();
        length = found->text.size();
    }
    if (value != nullptr) {
        const ValueTest& test = memo.test;
        VHvm_ip =
            passesValueTest(value, static_cast<uint32_t>(length), test) ? test.holds : test.fails;
        return 1;
    }
    if (found == nullptr) return branch(false, 2);
    VHvm_itemRefEntry r{};
    r.kind = VHmkp_refAttribute;
    r.number = found->index + 1;
    r.target = found;
    VHvm_PushItemReference(r);
    return branch(true, 2);
}

// The owner of an undeclared attribute as 6090 names it ("For entity 'x': "
// or "For element 'X': "), empty when there is neither.
void ownerOfUndeclared(uint32_t ownerFlag, char* out, size_t size) {
    const VHkrn_entity* entity = ownerFlag == 2 ? VHmkp_GetCurrentEntity() : nullptr;
    VHmkp_elementContext* c = VHmkp_currentElements;
    if (entity != nullptr) {
        std::snprintf(out, size, "For entity '%.*s': ",
                      static_cast<int>(entity->nameLength > 60 ? 60 : entity->nameLength),
                      reinterpret_cast<const char*>(entity->name));
    } else if (c == nullptr || c->current == nullptr) {
        *out = '\0';
    } else {
        size_t n = 0;
        const unsigned char* e = VHmkp_ElementTypeName(c->current->binding->type, &n);
        std::snprintf(out, size, "For element '%.*s': ", static_cast<int>(n > 60 ? 60 : n),
                      reinterpret_cast<const char*>(e));
    }
}

// ErrorNamedAttributeNotDeclared: 6090 for the attribute of the name.
int32_t opErrorNamedAttribute() {
    const auto* name = static_cast<const VHvm_programText*>(VHvm_ip[1].pointer);
    char owner[96], detail[256];
    ownerOfUndeclared(VHvm_ip[3].word, owner, sizeof owner);
    std::snprintf(detail, sizeof detail, "%sFor attribute '%.*s'.", owner,
                  static_cast<int>(name->length > 60 ? 60 : name->length), name->text);
    VHvm_RaiseRunError(VHerr_undeclaredAttribute, detail, "");
}

// PushElementAttributes: the current element's attribute set (1 all, other
// selectors the specified ones).
int32_t opPushElementAttributes() {
    VHmkp_openElement* e = currentElement();
    const bool specifiedOnly = VHvm_ip[1].word != 1;
    if (!specifiedOnly || setOf(e) != nullptr) completeSetFor(e);
    VHvm_itemRefEntry r{};
    r.kind = VHmkp_refAttribute;
    r.flags = kSetOnly | (specifiedOnly ? kSpecifiedOnly : 0);
    // An element without a set has no notes, so no specified attribute: the
    // reference names no set and none is made (a deep document would hold
    // one per open element).
    r.target = setOf(e);
    VHvm_PushItemReference(r);
    VHvm_ip += 2;
    return 1;
}

// PushAttributeCount: the number of the current element's (specified) attributes.
int32_t opPushAttributeCount() {
    VHmkp_openElement* e = currentElement();
    const bool specifiedOnly = VHvm_ip[1].word != 1;
    // Without a set the element has no notes: none of its attributes is specified.
    const VHmkp_attributeSet* set =
        specifiedOnly && setOf(e) == nullptr ? nullptr : completeSetFor(e);
    VHvm_PushCounter(static_cast<int32_t>(setCount(set, specifiedOnly)));
    VHvm_ip += 2;
    return 1;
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
    char owner[96];
    char detail[4096];
    ownerOfUndeclared(VHvm_ip[3].word, owner, sizeof owner);
    if (VHvm_ip[2].word == 21)
        std::snprintf(detail, sizeof detail, "%sATTRIBUTES ITEM %ld.", owner,
                      static_cast<long>(VHvm_TopCounter()));
    else {
        // The key that was not found, cut only so that the line fits its buffer.
        VHvm_stringEntry& top = VHvm_TopString();
        std::string key(VHvm_StringLength(top), '\0');
        VHvm_CopyStringEntry(top, key.data(), static_cast<uint32_t>(key.size()));
        size_t room = sizeof detail - std::strlen(owner) - sizeof "For ATTRIBUTES KEY \"\".";
        std::snprintf(detail, sizeof detail, "%sFor ATTRIBUTES KEY \"%.*s\".", owner,
                      static_cast<int>(key.size() > room ? room : key.size()), key.data());
    }
    VHvm_RaiseRunError(VHerr_undeclaredAttribute, detail, "");
}

void raiseItemRange(const VHmkp_attributeEntry& e, uint32_t size, int64_t k) {
    // An element attribute is named with its element, a data attribute with
    // its entity.
    char owner[160];
    const VHkrn_entity* entity = e.set->ownerType == nullptr ? entityOfDataSet(e.set) : nullptr;
    if (entity != nullptr) {
        std::snprintf(owner, sizeof owner, "For the %s entity '%.*s'", entityKindName(entity->type),
                      static_cast<int>(entity->nameLength > 60 ? 60 : entity->nameLength),
                      reinterpret_cast<const char*>(entity->name));
    } else {
        int n = 0;
        const char* element = elementName(e, &n);
        std::snprintf(owner, sizeof owner, "For element '%.*s'", n, element);
    }
    char detail[400];
    if (tokenized(e))
        std::snprintf(detail, sizeof detail,
                      "%s: For attribute '%.60s', its size is '%lu' and item selector is '%lld'.",
                      owner, e.name.c_str(), static_cast<unsigned long>(size),
                      static_cast<long long>(k));
    else
        std::snprintf(detail, sizeof detail,
                      "%s: For attribute '%.60s', A CDATA attribute, the item selector is '%lld'.",
                      owner, e.name.c_str(), static_cast<long long>(k));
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

// PushCurrentElement: a walk of the current element alone.
int32_t opPushCurrentElement() {
    VHmkp_elementContext* c = VHmkp_currentElements;
    const int32_t depth = c != nullptr && c->current != nullptr ? c->currentDepth : 0;
    VHvm_itemRefEntry r{};
    r.kind = VHmkp_refElements;
    r.number = static_cast<uint32_t>(depth);
    r.startCount = static_cast<uint32_t>(depth);
    r.target = c;
    VHvm_PushItemReference(r);
    VHvm_ip += 1;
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

// The attribute names that the program's code names (its markup names):
// when no instruction reads a set whole, a rule reads only attributes of
// these names, and the events note no others. Held as their texts, and
// folded to upper case for the parses that fold general names.
bool notesEveryAttribute = true;
std::unordered_set<std::string_view> readNames;
std::unordered_set<std::string> readNamesFolded;

// A first sieve that turns most other names away at once: the lengths of
// the names (the last bit for every length from 63 on) and their first
// characters, folded to upper case.
uint64_t readNameLengths = 0;
uint64_t readNameStarts[4] = {};

uint64_t lengthBit(size_t length) { return uint64_t{1} << (length < 63 ? length : 63); }

bool nameIsRead(const unsigned char* name, size_t length) {
    if (notesEveryAttribute) return true;
    if (!(readNameLengths & lengthBit(length)) || length == 0) return false;
    const unsigned char* up = VHsys_AsciiUpperMap();
    unsigned char first = up[name[0]];
    if (!(readNameStarts[first >> 6] & (uint64_t{1} << (first & 63)))) return false;
    if (!VHmkp_FoldsGeneralNames())
        return readNames.count(std::string_view(reinterpret_cast<const char*>(name), length)) != 0;
    std::string folded(reinterpret_cast<const char*>(name), length);
    for (char& ch : folded) ch = static_cast<char>(up[static_cast<unsigned char>(ch)]);
    return readNamesFolded.count(folded) != 0;
}

// The answers of nameIsRead for the attribute records of a parser that reads
// no declarations, whose records are its context's own and keep their names:
// found again by the record's address, and forgotten when a parser context
// ends, so that no address of a record that went stands for another.
struct ReadAnswer {
    const VHkrn_attributeDefinition* record = nullptr;
    int32_t folds = 0;
    bool read = false;
};
constexpr size_t kReadAnswers = 8;
ReadAnswer readAnswers[kReadAnswers];

bool recordIsRead(const VHkrn_attributeDefinition* a) {
    ReadAnswer& slot = readAnswers[(reinterpret_cast<uintptr_t>(a) / 16) % kReadAnswers];
    int32_t folds = VHmkp_FoldsGeneralNames();
    if (slot.record != a || slot.folds != folds)
        slot = ReadAnswer{a, folds, nameIsRead(a->name, a->nameLength)};
    return slot.read;
}

// The answers of nameIsRead for the attribute records of a parser that reads
// declarations, found again by the record's address and taken only for the
// same name (kept with the answer, up to sixteen bytes) under the same
// folding: a record that went may leave its address to another.
struct NamedReadAnswer {
    const VHkrn_attributeDefinition* record = nullptr;
    int32_t folds = 0;
    bool read = false;
    uint32_t length = 0;
    unsigned char name[16] = {};
};
constexpr size_t kNamedReadAnswers = 16;
NamedReadAnswer namedReadAnswers[kNamedReadAnswers];

// Whether two names of n bytes, n no less than a word, have the same first
// and last word (together, every byte of them).
template <typename Word>
[[gnu::always_inline]] inline bool sameEndWords(const unsigned char* a, const unsigned char* b,
                                                size_t n) {
    Word a0, a1, b0, b1;
    std::memcpy(&a0, a, sizeof(Word));
    std::memcpy(&a1, a + n - sizeof(Word), sizeof(Word));
    std::memcpy(&b0, b, sizeof(Word));
    std::memcpy(&b1, b + n - sizeof(Word), sizeof(Word));
    return ((a0 ^ b0) | (a1 ^ b1)) == 0;
}

// Whether two names of 1 to 16 bytes are the same, compared a word or two at a time.
[[gnu::always_inline]] inline bool sameShortName(const unsigned char* a, const unsigned char* b,
                                                 size_t n) {
    if (n >= 8) return sameEndWords<uint64_t>(a, b, n);
    if (n >= 4) return sameEndWords<uint32_t>(a, b, n);
    return a[0] == b[0] && a[n / 2] == b[n / 2] && a[n - 1] == b[n - 1];
}

bool declaredNameIsRead(const VHkrn_attributeDefinition* a) {
    if (a == nullptr) return nameIsRead(nullptr, 0);
    const size_t length = a->nameLength;
    if (notesEveryAttribute || length > 16 || length == 0) return nameIsRead(a->name, length);
    NamedReadAnswer& slot =
        namedReadAnswers[(reinterpret_cast<uintptr_t>(a) / 16) % kNamedReadAnswers];
    const int32_t folds = VHmkp_FoldsGeneralNames();
    if (slot.record == a && slot.folds == folds && slot.length == length &&
        sameShortName(slot.name, a->name, length))
        return slot.read;
    const bool read = nameIsRead(a->name, length);
    slot.record = a;
    slot.folds = folds;
    slot.read = read;
    slot.length = static_cast<uint32_t>(length);
    std::memcpy(slot.name, a->name, length);
    return read;
}

void collectReadNames() {
    for (NamedReadAnswer& answer : namedReadAnswers) answer = NamedReadAnswer{};
    readNames.clear();
    readNamesFolded.clear();
    readNameLengths = 0;
    for (uint64_t& bits : readNameStarts) bits = 0;
    notesEveryAttribute = VHvm_ProgramHasOpcode(VHop_PushElementAttributes) ||
                          VHvm_ProgramHasOpcode(VHop_PushAttributeCount);
    if (notesEveryAttribute) return;
    const unsigned char* up = VHsys_AsciiUpperMap();
    for (const VHvm_programText& name : VHvm_Program().markupNames[0]) {
        if (name.length == 0) continue;
        readNames.insert(std::string_view(name.text, name.length));
        std::string folded(name.text, name.length);
        for (char& ch : folded) ch = static_cast<char>(up[static_cast<unsigned char>(ch)]);
        readNameLengths |= lengthBit(folded.size());
        auto first = static_cast<unsigned char>(folded[0]);
        readNameStarts[first >> 6] |= uint64_t{1} << (first & 63);
        readNamesFolded.insert(std::move(folded));
    }
}

// An attribute of a start tag begins: it is noted when a rule may read it
// (true).
[[gnu::noinline]] bool noteAttribute(VHmkp_parseRequest* r, VHmkp_openElement* element,
                                     VHmkp_attributeSet* set) {
    VHkrn_parserFrame* ctx = r->context;
    const VHkrn_attributeDefinition* a = r->parser.EventAttribute(ctx);
    size_t nameLength = 0;
    const unsigned char* name = nullptr;
    if (a != nullptr) {
        name = a->name;
        nameLength = a->nameLength;
    }
    if (set != nullptr) set->noting = 0;
    bool read = !r->readsDeclarations
                    ? (a != nullptr ? recordIsRead(a) : nameIsRead(name, nameLength))
                    : declaredNameIsRead(a);
    if (!read) {
        // No rule reads an attribute of this name: the parser may leave out
        // its events from now on.
        r->parser.PassOverAttributeName(ctx);
        return false;
    }
    if (set == nullptr) set = takeSet(element);
    // A set without declarations takes only the attributes of a parser that
    // reads none (the XML instance parser's), a declared one only declared
    // attributes.
    if ((set->declared != 0) != (r->readsDeclarations != 0)) return false;
    if (set->notedCount == 0) {
        set->firstNoted = static_cast<uint32_t>(store.attributes.size());
        set->firstNotedPiece = static_cast<uint32_t>(store.pieces.size());
        set->firstNotedText = store.text.size();
    }
    NotedAttribute note{};
    note.firstPiece = static_cast<uint32_t>(store.pieces.size());
    if (!r->readsDeclarations) {
        note.name = name;
        note.nameLength = nameLength;
        note.declaredValue = DV_CDATA;
        note.undeclared = true;
    } else {
        note.definition = a;
        note.declaredValue = a != nullptr ? a->declaredValue : DV_CDATA;
    }
    store.attributes.push_back(note);
    valueRunEndedInRecordEnd = false;
    ++set->notedCount;
    set->noting = static_cast<uint32_t>(store.attributes.size());
    return true;
}

// The events of an attribute's value: its pieces and its end.
constexpr uint64_t valueEvents = 1ull << VHkrn_evAttributeValueTyped |
                                 1ull << VHkrn_evAttributeValueCdata |
                                 1ull << VHkrn_evAttributeComplete;

// A piece of the value of the attribute being noted.
[[gnu::noinline]] void noteValue(VHmkp_parseRequest* r, VHmkp_attributeSet* set, uint32_t event) {
    VHkrn_parserFrame* ctx = r->context;
    switch (event) {
    case VHkrn_evAttributeValueCdata: {
        uint32_t kind = VHmkp_piecePlain;
        const VHkrn_entity* e = nullptr;
        uint32_t character = 0;
        uint32_t piece = r->parser.AttributePiece(ctx, &e, &character);
        if (e != nullptr)
            kind =
                e->type == VHkrn_entSdata ? VHmkp_pieceSdataEntityText : VHmkp_pieceCdataEntityText;
        if (piece == VHkrn_pieceInputRun)
            return noteValueRun(set, r, ctx->text.start, ctx->text.length);
        if (piece == VHkrn_pieceCharacter) {
            // A character beyond the document character set: written as a reference.
            char ref[24];
            int n = std::snprintf(ref, sizeof ref, "&#%u;", character);
            notePiece(set, VHmkp_piecePlain, reinterpret_cast<const unsigned char*>(ref),
                      static_cast<size_t>(n), nullptr, false);
            break;
        }
        valueRunEndedInRecordEnd = false;
        notePiece(set, kind, ctx->text.start, ctx->text.length, e, false);
        break;
    }
    case VHkrn_evAttributeValueTyped: {
        uint32_t declared = store.attributes[set->noting - 1].declaredValue;
        const void* record = nullptr;
        uint32_t kind = VHmkp_piecePlain;
        if (declared == DV_ENTITY || declared == DV_ENTITIES) {
            record = r->parser.Entity(ctx);
            kind = VHmkp_pieceEntityName;
        } else if (declared == DV_NOTATION) {
            record = VHkrn_AttributeTokenNotation(ctx);
            kind = VHmkp_pieceNotationName;
        }
        notePiece(set, kind, ctx->text.start, ctx->text.length, record, true);
        break;
    }
    default: break;
    }
}

// The end of the value of the attribute being noted.
[[gnu::always_inline]] inline void noteValueEnd(VHmkp_attributeSet* set) {
    if (store.attributes[set->noting - 1].pieceCount == 0) [[unlikely]]
        notePiece(set, VHmkp_piecePlain, nullptr, 0, nullptr, false);
    // The events of a start tag come before any rule reads its set; a
    // set that is read already takes the value at once.
    if (set->entryCount != 0 || set->complete) [[unlikely]]
        takeLateNote(set, set->noting - 1 - set->firstNoted);
    set->noting = 0;
}

}  // namespace

void VHmkp_AttributeEvent(VHmkp_parseRequest* r, uint32_t event) {
    VHmkp_elementContext* c = VHmkp_currentElements;
    bool inElement = attributesRead && c != nullptr && c->innermost != nullptr;
    if (event == VHkrn_evAttributeListStart) {
        // The value of an attribute that is not noted reaches nothing here:
        // the parser passes over its pieces and its end.
        bool noted = inElement && noteAttribute(r, c->innermost, setOf(c->innermost));
        uint64_t& over = r->context->passedOver;
        over = noted ? over & ~valueEvents : over | valueEvents;
        return;
    }
    if (!inElement) return;
    VHmkp_attributeSet* set = setOf(c->innermost);
    if (set == nullptr || set->noting == 0) return;
    if (event == VHkrn_evAttributeComplete) return noteValueEnd(set);
    noteValue(r, set, event);
}

uint64_t VHmkp_PassedOverAttributeEvents() {
    return attributesRead ? 0 : valueEvents | 1ull << VHkrn_evAttributeListStart;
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
    table[VHop_PushCurrentElement] = opPushCurrentElement;
    table[VHop_PushInternalEntityText] = opPushInternalEntityText;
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
    collectReadNames();
    for (ValueTestMemo& m : valueTestMemos) m.at = nullptr;
    VHvm_RegisterItemReferenceStep(VHmkp_refElements, stepElementWalk);
    VHvm_RegisterItemReferenceStep(VHmkp_refAttribute, stepAttribute);
    VHvm_RegisterItemReferenceStep(VHmkp_refToken, stepToken);
}

void VHmkp_ForgetAttributeReadAnswers() {
    for (ReadAnswer& answer : readAnswers) answer = ReadAnswer{};
}

void VHmkp_ForgetAttributeLookups() {
    for (DeclaredLookup& l : lookups) l.type = nullptr;
}

void VHmkp_ReleaseDataAttributeSets() {
    VHmkp_ForgetAttributeLookups();
    for (auto& entry : dataSets) delete entry.second;
    dataSets.clear();
    for (VHmkp_attributeSet* set : spareSets) delete set;
    spareSets.clear();
}
