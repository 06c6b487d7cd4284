// Markup rule tables: lookups of the per-name rules lists, and the element
// contexts with their open-element stacks and element-type bindings.
#include "runtime/markup/rule_tables.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "markup_records.h"
#include "runtime/markup/attributes.h"
#include "runtime/markup/current_element.h"
#include "runtime/markup/parse_requests.h"
#include "system/arena.h"
#include "system/chartables.h"
#include "vm/run_errors.h"
#include "vm/stacks.h"

VHmkp_elementContext* VHmkp_currentElements = nullptr;

namespace {

constexpr uint32_t bucketCount = 151;

// One name table over a section's code lists: bucket heads and chain links
// as indexes into the list (-1 ends a chain). Later entries come first in a
// bucket, so that of two equal names the later one is found.
struct NameTable {
    const std::vector<VHvm_codeList>* lists = nullptr;
    std::vector<int32_t> heads;
    std::vector<int32_t> links;
    std::vector<int32_t> twins;  // first tables: the merged entry of the same name
};

// Element, external data entity and external text entity names: a first
// table and a merged table each.
NameTable tables[6];
bool built = false;

const char* const kindNames[VHmkp_ruleKindCount] = {
    "ELEMENT #IMPLIED",
    "DATA-CONTENT",
    "SGML-ERROR",
    "EXTERNAL-ENTITY #IMPLIED",
    "EXTERNAL-TEXT-ENTITY #IMPLIED",
    "DefaultExternalTextEntityRules",
    "SGMLDeclarationEndRules",
    "DTDStartRules",
    "DTDEndRules",
    "PrologEndRules",
    "PROLOG-IN-ERROR Rules",
    "EpilogStartRules",
    "FIND-DOMAIN-DRIVER",
    "EXTERNAL-TEXT-ENTITY #CAPACITY",
    "Default EXTERNAL-TEXT-ENTITY #CAPACITY",
    "EXTERNAL-TEXT-ENTITY #CHARSET",
    "Default EXTERNAL-TEXT-ENTITY #CHARSET",
    "EXTERNAL-TEXT-ENTITY #SYNTAX",
    "Default EXTERNAL-TEXT-ENTITY #SYNTAX",
    "EXTERNAL-TEXT-ENTITY #DTD",
    "Default EXTERNAL-TEXT-ENTITY #DTD",
    "EXTERNAL-TEXT-ENTITY #DOCUMENT",
    "MARKED-SECTION CDATA",
    "MARKED-SECTION CDATA",
    "MARKED-SECTION IGNORE",
    "MARKED-SECTION IGNORE",
    "MARKED-SECTION RCDATA",
    "MARKED-SECTION RCDATA",
    "MARKED-SECTION INCLUDE-START",
    "MARKED-SECTION INCLUDE-START",
    "MARKED-SECTION INCLUDE-END",
    "MARKED-SECTION INCLUDE-END",
    "SGML-COMMENT",
    "SGML-COMMENT",
    "ProcessDriverCodes",
    "SystemStartCodes",
    "SystemEndCodes",
    "INVALID-DATA",
    "INVALID-DATA",
};

[[noreturn]] void internalError(int line) { VHmkp_InternalError(VHmkp_moduleRuleTables, line); }

bool sameExact(const VHvm_codeList& e, const char* name, size_t length) {
    return e.name.length == length && std::memcmp(e.name.text, name, length) == 0;
}
bool sameFolded(const VHvm_codeList& e, const char* name, size_t length) {
    return e.name.length == length && VHsys_EqualFolded(e.name.text, name, length);
}

void buildTable(NameTable& t, const std::vector<VHvm_codeList>& lists) {
    t.lists = &lists;
    t.heads.assign(bucketCount, -1);
    t.links.assign(lists.size(), -1);
    t.twins.assign(lists.size(), -1);
    for (size_t i = 0; i < lists.size(); ++i) {
        uint32_t b = VHsys_HashFolded(lists[i].name.text, lists[i].name.length, bucketCount);
        t.links[i] = t.heads[b];
        t.heads[b] = static_cast<int32_t>(i);
    }
}

// The twin links of a first table: the merged entry whose name is equal
// without regard to case.
void linkTwins(NameTable& first, const NameTable& merged) {
    if (merged.lists->empty()) return;
    for (size_t i = 0; i < first.lists->size(); ++i) {
        const VHvm_codeList& e = (*first.lists)[i];
        uint32_t b = VHsys_HashFolded(e.name.text, e.name.length, bucketCount);
        for (int32_t k = merged.heads[b]; k >= 0; k = merged.links[k])
            if (sameFolded((*merged.lists)[k], e.name.text, e.name.length)) {
                first.twins[i] = k;
                break;
            }
    }
}

const VHvm_codeList* findExact(const NameTable& t, const char* name, size_t length) {
    if (t.lists == nullptr || t.lists->empty()) return nullptr;
    uint32_t b = VHsys_HashFolded(name, length, bucketCount);
    for (int32_t k = t.heads[b]; k >= 0; k = t.links[k])
        if (sameExact((*t.lists)[k], name, length)) return &(*t.lists)[k];
    return nullptr;
}

const VHvm_codeList* findFolded(const NameTable& t, const char* name, size_t length) {
    if (t.lists == nullptr || t.lists->empty()) return nullptr;
    uint32_t b = VHsys_HashFolded(name, length, bucketCount);
    for (int32_t k = t.heads[b]; k >= 0; k = t.links[k])
        if (sameFolded((*t.lists)[k], name, length)) return &(*t.lists)[k];
    return nullptr;
}

// Merged table first, then the first table.
const VHvm_codeList* findPairFolded(int first, const char* name, size_t length) {
    if (const VHvm_codeList* e = findFolded(tables[first + 1], name, length)) return e;
    return findFolded(tables[first], name, length);
}

}  // namespace

void VHmkp_InitRuleTables() {
    VHvm_loadedProgram& program = VHvm_Program();
    for (int k = 0; k < 6; ++k) buildTable(tables[k], program.ruleNames[k]);
    for (int k = 0; k < 6; k += 2) linkTwins(tables[k], tables[k + 1]);
    built = true;
}

void VHmkp_TermRuleTables() {
    for (NameTable& t : tables) t = NameTable{};
    built = false;
}

VHmkp_ruleList VHmkp_RulesOfKind(uint32_t kind) {
    VHvm_loadedProgram& program = VHvm_Program();
    if (kind >= program.rulesLists.size()) internalError(__LINE__);
    std::vector<VHvm_slot*>& code = program.rulesLists[kind].code;
    return VHmkp_ruleList{code.empty() ? nullptr : code.data(), static_cast<uint32_t>(code.size())};
}

VHmkp_ruleList VHmkp_RulesOfEntry(const VHmkp_ruleNameEntry* entry) {
    auto& code = const_cast<std::vector<VHvm_slot*>&>(entry->code);
    return VHmkp_ruleList{code.empty() ? nullptr : code.data(), static_cast<uint32_t>(code.size())};
}

const char* VHmkp_GetRuleKindName(uint32_t kind) {
    if (kind >= VHmkp_ruleKindCount) internalError(__LINE__);
    return kindNames[kind];
}

const VHmkp_ruleNameEntry* VHmkp_FindElementRulesExact(const char* name, size_t length) {
    return findExact(tables[0], name, length);
}

const VHmkp_ruleNameEntry* VHmkp_FindElementRulesFolded(const char* name, size_t length) {
    return findPairFolded(0, name, length);
}

const VHmkp_ruleNameEntry* VHmkp_FindEntityRulesExact(int32_t data, const char* name,
                                                      size_t length) {
    return findExact(tables[data ? 2 : 4], name, length);
}

const VHmkp_ruleNameEntry* VHmkp_FindEntityRulesFolded(int32_t data, const char* name,
                                                       size_t length) {
    return findPairFolded(data ? 2 : 4, name, length);
}

const VHmkp_ruleNameEntry* VHmkp_ElementTwin(const VHmkp_ruleNameEntry* entry) {
    const NameTable& t = tables[0];
    if (t.lists == nullptr || t.lists->empty()) return nullptr;
    const VHvm_codeList* base = t.lists->data();
    if (entry < base || entry >= base + t.lists->size()) return nullptr;
    int32_t twin = t.twins[static_cast<size_t>(entry - base)];
    return twin < 0 ? nullptr : &(*tables[1].lists)[static_cast<size_t>(twin)];
}

// Element contexts ----------------------------------------------------------------

namespace {

constexpr uint32_t chunkBindings = 256;

VHmkp_bindingChunk* newChunk(uint32_t capacity) {
    size_t size = sizeof(VHmkp_bindingChunk) + sizeof(VHmkp_elementTypeBinding) * (capacity - 1);
    auto* chunk = static_cast<VHmkp_bindingChunk*>(VHmpa_Allocate(size));
    std::memset(chunk, 0, size);
    chunk->capacity = capacity;
    return chunk;
}

// The binding of an element type's index, its chunks made as needed. Every
// chunk holds the same number of bindings, so an index finds its chunk by
// its number in the table of chunks; the first chunk serves almost all.
[[gnu::noinline]] VHmkp_elementTypeBinding* bindingInLaterChunk(VHmkp_elementContext* c,
                                                                uint32_t index) {
    const uint32_t number = index / chunkBindings;
    while (c->chunkCount <= number) {
        if (c->chunkCount == c->chunkTableCapacity) {
            uint32_t n = c->chunkTableCapacity != 0 ? c->chunkTableCapacity * 2 : 16;
            c->chunkTable = static_cast<VHmkp_bindingChunk**>(
                VHmpa_Reallocate(n * sizeof(VHmkp_bindingChunk*), c->chunkTable));
            c->chunkTableCapacity = n;
        }
        VHmkp_bindingChunk* chunk = newChunk(chunkBindings);
        if (c->lastChunk != nullptr)
            c->lastChunk->next = chunk;
        else
            c->firstChunk = chunk;
        c->lastChunk = chunk;
        c->chunkTable[c->chunkCount++] = chunk;
    }
    VHmkp_bindingChunk* chunk = c->chunkTable[number];
    index -= number * chunkBindings;
    if (index >= chunk->used) chunk->used = index + 1;
    return &chunk->bindings[index];
}

// The binding of the type with this ordinal; most documents have few
// types, all in the first chunk.
inline VHmkp_elementTypeBinding* bindingAt(VHmkp_elementContext* c, uint32_t index) {
    VHmkp_bindingChunk* chunk = c->firstChunk;
    if (chunk == nullptr || index >= chunk->capacity) return bindingInLaterChunk(c, index);
    if (index >= chunk->used) chunk->used = index + 1;
    return &chunk->bindings[index];
}

[[gnu::noinline]] void fillBinding(VHmkp_elementContext* c, VHmkp_elementTypeBinding* b,
                                   const VHkrn_elementType* type) {
    b->type = type;
    const char* name = reinterpret_cast<const char*>(type->name);
    size_t length = type->nameLength;
    const VHmkp_ruleNameEntry* entry = c->foldNames ? VHmkp_FindElementRulesFolded(name, length)
                                                    : VHmkp_FindElementRulesExact(name, length);
    b->entry = entry;
    VHmkp_ruleList rules =
        entry != nullptr ? VHmkp_RulesOfEntry(entry) : VHmkp_RulesOfKind(VHmkp_rkElementImplied);
    b->rules = rules.rules;
    b->count = rules.count;
}

void freeChunks(VHmkp_elementContext* c) {
    for (VHmkp_bindingChunk* chunk = c->firstChunk; chunk != nullptr;) {
        VHmkp_bindingChunk* next = chunk->next;
        VHmpa_Free(chunk);
        chunk = next;
    }
    c->firstChunk = c->lastChunk = nullptr;
    VHmpa_FreeAndClear(c->chunkTable);
    c->chunkCount = c->chunkTableCapacity = 0;
}

}  // namespace

VHmkp_elementContext* VHmkp_CreateElementContext(int32_t dynamic) {
    auto* c = static_cast<VHmkp_elementContext*>(VHmpa_Allocate(sizeof(VHmkp_elementContext)));
    std::memset(c, 0, sizeof *c);
    c->dynamic = dynamic;
    c->foldNames = VHmkp_FoldsGeneralNames();
    VHmkp_currentElements = c;
    VHmkp_ForgetAttributeLookups();
    return c;
}

void VHmkp_MakeElementContextCurrent(VHmkp_elementContext* context) {
    VHmkp_currentElements = context;
}

void VHmkp_DestroyElementContext(VHmkp_elementContext* c) {
    if (c == nullptr) return;
    for (int32_t level = 0; level < c->depth; ++level)
        VHmkp_ReleaseElementAttributes(&c->elements[level]);
    VHmkp_ReleaseDataAttributeSets();
    VHmpa_Free(c->elements);
    freeChunks(c);
    if (VHmkp_currentElements == c) VHmkp_currentElements = nullptr;
    VHmpa_Free(c);
}

void VHmkp_BindDtdElementTypes(VHmkp_elementContext* c, const VHkrn_dtd* dtd) {
    freeChunks(c);
    c->foldNames = VHmkp_FoldsGeneralNames();
    if (dtd == nullptr) return;
    for (const VHkrn_elementType* type = VHkrn_ElementTypesInOrder(dtd); type != nullptr;
         type = type->nextInOrder) {
        fillBinding(c, bindingAt(c, type->ordinal), type);
    }
}

const unsigned char* VHmkp_ElementTypeName(const VHkrn_elementType* type, size_t* length) {
    *length = type->nameLength;
    return type->name;
}

bool VHmkp_CurrentElementName(const unsigned char** name, size_t* length) {
    const VHmkp_elementContext* c = VHmkp_currentElements;
    if (c == nullptr || c->current == nullptr || c->current->binding == nullptr) return false;
    *name = VHmkp_ElementTypeName(c->current->binding->type, length);
    return true;
}

void VHmkp_FormatElementContext(const VHkrn_elementType* type, char* buffer, size_t size) {
    size_t length = type->nameLength < 50 ? type->nameLength : 50;
    std::snprintf(buffer, size, "For element '%.*s'.", static_cast<int>(length),
                  reinterpret_cast<const char*>(type->name));
}

namespace {

// The rare turns of an element's start, out of line so that the usual start
// keeps few registers: no rule can be selected for the type, and the array
// of open elements grows.
[[gnu::noinline, gnu::cold]] void raiseNoElementRule(const VHkrn_elementType* type) {
    char detail[128];
    VHmkp_FormatElementContext(type, detail, sizeof detail);
    VHvm_RaiseRunError(VHerr_noElementRuleSelectable, detail, "");
}

[[gnu::noinline]] void growOpenElements(VHmkp_elementContext* c) {
    uint32_t capacity = c->capacity + 100;
    c->elements = static_cast<VHmkp_openElement*>(
        VHmpa_Reallocate(sizeof(VHmkp_openElement) * capacity, c->elements));
    c->capacity = capacity;
    // The current and innermost pointers follow the array.
    c->innermost = c->depth > 0 ? &c->elements[c->depth - 1] : nullptr;
    c->current = c->currentDepth > 0 ? &c->elements[c->currentDepth - 1] : nullptr;
}

}  // namespace

VHmkp_openElement* VHmkp_StartElement(VHmkp_elementContext* c, const VHkrn_elementType* type) {
    VHMKP_REQUIRE(VHmkp_moduleRuleTables, type != nullptr);
    VHmkp_elementTypeBinding* b = bindingAt(c, type->ordinal);
    // The binding of a type that a DTD does not declare (one the parser made
    // for an undeclared element, or any element of the XML instance parser)
    // is made the first time the type starts.
    if (b->type != type) fillBinding(c, b, type);
    if (b->count == 0) raiseNoElementRule(type);
    if (static_cast<uint32_t>(c->depth) == c->capacity) growOpenElements(c);
    return VHmkp_PushElement(c, b);
}

void VHmkp_SelectInnermostElement() {
    VHmkp_elementContext* c = VHmkp_currentElements;
    c->currentDepth = c->depth;
    c->current = c->innermost;
}

void VHmkp_EndInnermostElement(int32_t inclusion) {
    VHmkp_elementContext* c = VHmkp_currentElements;
    VHMKP_REQUIRE(VHmkp_moduleRuleTables, c != nullptr && c->depth > 0);
    VHmkp_openElement* e = c->innermost;
    if (e->attributes != nullptr) VHmkp_ReleaseElementAttributes(e);
    --c->depth;
    c->currentDepth = c->depth;
    if (c->depth == 0) {
        c->current = c->innermost = nullptr;
        return;
    }
    VHmkp_openElement* parent = e - 1;
    parent->lastSubelement = e->binding;
    parent->contentAfterSubelement = 0;
    if (!inclusion) {
        parent->lastProperSubelement = e->binding;
        parent->contentAfterProperSubelement = 0;
        parent->lastChildProper = 1;
    } else {
        parent->lastChildProper = 0;
    }
    c->current = c->innermost = parent;
}

void VHmkp_RaiseNoCurrentElement() { VHvm_RaiseRunError(VHerr_noCurrentElement, "", ""); }

namespace {

// EndElementRule: the end of every ELEMENT rule. The element is popped by the end and
// empty-element handlers, which own it (and start the epilog rules after
// the document element); the rule's end leaves it alone.
int32_t opEndElementRule() {
    VHvm_ip += 1;
    return 1;
}

// PushCurrentDepth: pushes the current depth.
int32_t opPushCurrentDepth() {
    VHmkp_elementContext* c = VHmkp_currentElements;
    VHvm_PushCounter(c != nullptr ? c->currentDepth : 0);
    VHvm_ip += 1;
    return 1;
}

// MarkDataContent: the start of a DATA-CONTENT rule: the innermost element has content
// after its last subelements.
int32_t opMarkDataContent() {
    VHmkp_elementContext* c = VHmkp_currentElements;
    if (c != nullptr && c->innermost != nullptr) {
        c->innermost->contentAfterSubelement = 1;
        c->innermost->contentAfterProperSubelement = 1;
    }
    VHvm_ip += 1;
    return 1;
}

}  // namespace

void VHmkp_RegisterRuleTableHandlers(VHvm_opcodeHandler* table) {
    table[VHop_EndElementRule] = opEndElementRule;
    table[VHop_PushCurrentDepth] = opPushCurrentDepth;
    table[VHop_MarkDataContent] = opMarkDataContent;
}
