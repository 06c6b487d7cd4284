// Markup rule tables and element contexts.
//
// A compiled program hands the run time its markup rules as rules lists: one
// per rule kind (39 of them) and one per element name and external-entity
// name that its rules or tests name, exact and merged without regard to case
// (sections 20 to 26, kept by the loader). This module indexes the name
// lists for lookup, and keeps for each parse an element context: the stack
// of open elements and, for every element type the parse meets, its binding
// to the rules list that applies to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "image.h"
#include "markup_records.h"
#include "runtime/markup/rule_runners.h"
#include "vm/machine.h"
#include "vm/program.h"

struct VHkrn_elementType;
struct VHkrn_dtd;
struct VHkrn_parserFrame;

// The 39 rule kinds of the run time: the rules-list entries of the image.
enum VHmkp_ruleKind : uint32_t {
    VHmkp_rkElementImplied = VHimg_rlElementImplied,
    VHmkp_rkDataContent = VHimg_rlDataContent,
    VHmkp_rkMarkupError = VHimg_rlMarkupError,
    VHmkp_rkExternalEntityImplied = VHimg_rlExternalEntityImplied,
    VHmkp_rkTextEntityImplied = VHimg_rlTextEntityImplied,
    VHmkp_rkDefaultTextEntity = VHimg_rlDefaultTextEntity,
    VHmkp_rkSgmlDeclarationEnd = VHimg_rlSgmlDeclarationEnd,
    VHmkp_rkDtdStart = VHimg_rlDtdStart,
    VHmkp_rkDtdEnd = VHimg_rlDtdEnd,
    VHmkp_rkPrologEnd = VHimg_rlPrologEnd,
    VHmkp_rkPrologInError = VHimg_rlPrologInError,
    VHmkp_rkEpilogStart = VHimg_rlEpilogStart,
    VHmkp_rkFindDomainDriver = VHimg_rlFindDomainDriver,
    VHmkp_rkCapacity = VHimg_rlCapacity,
    VHmkp_rkDefaultCapacity = VHimg_rlDefaultCapacity,
    VHmkp_rkCharset = VHimg_rlCharset,
    VHmkp_rkDefaultCharset = VHimg_rlDefaultCharset,
    VHmkp_rkSyntax = VHimg_rlSyntax,
    VHmkp_rkDefaultSyntax = VHimg_rlDefaultSyntax,
    VHmkp_rkDtd = VHimg_rlDtd,
    VHmkp_rkDefaultDtd = VHimg_rlDefaultDtd,
    VHmkp_rkDocument = VHimg_rlDocument,
    VHmkp_rkCdata = VHimg_rlCdata,
    VHmkp_rkCdataImplied = VHimg_rlCdataImplied,
    VHmkp_rkIgnore = VHimg_rlIgnore,
    VHmkp_rkIgnoreImplied = VHimg_rlIgnoreImplied,
    VHmkp_rkRcdata = VHimg_rlRcdata,
    VHmkp_rkRcdataImplied = VHimg_rlRcdataImplied,
    VHmkp_rkIncludeStart = VHimg_rlIncludeStart,
    VHmkp_rkIncludeStartImplied = VHimg_rlIncludeStartImplied,
    VHmkp_rkIncludeEnd = VHimg_rlIncludeEnd,
    VHmkp_rkIncludeEndImplied = VHimg_rlIncludeEndImplied,
    VHmkp_rkComment = VHimg_rlComment,
    VHmkp_rkCommentImplied = VHimg_rlCommentImplied,
    VHmkp_rkProcessDriver = VHimg_rlProcessDriver,
    VHmkp_rkSystemStart = VHimg_rlSystemStart,
    VHmkp_rkSystemEnd = VHimg_rlSystemEnd,
    VHmkp_rkInvalidData = VHimg_rlInvalidData,
    VHmkp_rkInvalidDataImplied = VHimg_rlInvalidDataImplied,
    VHmkp_ruleKindCount = VHimg_rulesListCount,
};

// A rules list: code addresses of its rules in selection order. The entries
// of the name tables are the loader's code lists themselves, so an element
// operand of the program (a code-list address) is a name entry.
using VHmkp_ruleNameEntry = VHvm_codeList;

struct VHmkp_ruleList {
    VHvm_slot** rules;
    uint32_t count;
};

VHmkp_ruleList VHmkp_RulesOfKind(uint32_t kind);
VHmkp_ruleList VHmkp_RulesOfEntry(const VHmkp_ruleNameEntry* entry);
const char* VHmkp_GetRuleKindName(uint32_t kind);

// Builds the lookup tables from the loaded program (once per run, before
// the first parse) and drops them.
void VHmkp_InitRuleTables();
void VHmkp_TermRuleTables();

const VHmkp_ruleNameEntry* VHmkp_FindElementRulesExact(const char* name, size_t length);
const VHmkp_ruleNameEntry* VHmkp_FindElementRulesFolded(const char* name, size_t length);
// data: 1 the external data entity names, 0 the external text entity names.
const VHmkp_ruleNameEntry* VHmkp_FindEntityRulesExact(int32_t data, const char* name,
                                                      size_t length);
const VHmkp_ruleNameEntry* VHmkp_FindEntityRulesFolded(int32_t data, const char* name,
                                                       size_t length);
// The merged twin of an element name entry (section 21), or null.
const VHmkp_ruleNameEntry* VHmkp_ElementTwin(const VHmkp_ruleNameEntry* entry);

// Element contexts.

struct VHmkp_elementTypeBinding {
    const VHmkp_ruleNameEntry* entry;  // null when the program names no rules for the type
    const VHkrn_elementType* type;
    VHvm_slot** rules;
    uint32_t count;
};

// One per open level of the document: the pointers first and the flags in
// bytes, so that no field leaves a gap.
struct VHmkp_openElement {
    VHmkp_elementTypeBinding* binding;
    const void* parserElement;  // the parser's open-element record
    void* attributes;
    VHmkp_elementTypeBinding* lastSubelement;
    VHmkp_elementTypeBinding* lastProperSubelement;
    uint32_t occurrence;
    uint32_t childCount;
    uint32_t likeChildren;
    uint8_t lastChildProper;
    uint8_t contentAfterSubelement;
    uint8_t contentAfterProperSubelement;
    uint8_t inclusion;  // the parser admitted the element as an inclusion
    VHmkp_ruleInPlace inPlace;  // the element's rule, when it runs in place
};

struct VHmkp_bindingChunk {
    VHmkp_bindingChunk* next;
    uint32_t capacity;
    uint32_t used;
    VHmkp_elementTypeBinding bindings[1];
};

struct VHmkp_elementContext {
    int32_t depth;
    int32_t currentDepth;
    uint32_t capacity;
    VHmkp_openElement* current;
    VHmkp_openElement* innermost;
    VHmkp_openElement* elements;
    VHmkp_bindingChunk* firstChunk;
    VHmkp_bindingChunk* lastChunk;
    // Every chunk by its number, so that a binding is found without a walk.
    VHmkp_bindingChunk** chunkTable;
    uint32_t chunkCount;
    uint32_t chunkTableCapacity;
    int32_t dynamic;  // bindings made as element types appear (XML instance parser)
    uint32_t dynamicCount;
    int32_t foldNames;  // bindings look names up without regard to case
};

extern VHmkp_elementContext* VHmkp_currentElements;

VHmkp_elementContext* VHmkp_CreateElementContext(int32_t dynamic);
void VHmkp_MakeElementContextCurrent(VHmkp_elementContext* context);
void VHmkp_DestroyElementContext(VHmkp_elementContext* context);
// Binds every element type of a DTD (its end, or a DTD attached to the parse).
void VHmkp_BindDtdElementTypes(VHmkp_elementContext* context, const VHkrn_dtd* dtd);
// An element starts: binds its type, checks that rules exist (6047) and pushes it.
VHmkp_openElement* VHmkp_StartElement(VHmkp_elementContext* context, const VHkrn_elementType* type);
// Pushes an element of a binding with rules onto a context with room for it.
inline VHmkp_openElement* VHmkp_PushElement(VHmkp_elementContext* c, VHmkp_elementTypeBinding* b) {
    VHmkp_openElement* e = &c->elements[c->depth];
    std::memset(e, 0, sizeof *e);
    e->binding = b;
    e->occurrence = 1;
    ++c->depth;
    c->innermost = e;
    if (c->depth > 1) {
        VHmkp_openElement* parent = e - 1;
        ++parent->childCount;
        if (parent->lastSubelement == b) {
            ++parent->likeChildren;
            e->occurrence = parent->likeChildren;
        } else {
            parent->likeChildren = 1;
        }
    }
    return e;
}
// VHmkp_StartElement, with the commonest start inline: a type whose binding
// is made, has rules and stands in the first chunk, in a context with room,
// is pushed here; any other start is bound and checked there.
inline VHmkp_openElement* VHmkp_StartBoundElement(VHmkp_elementContext* c,
                                                  const VHkrn_elementType* type) {
    VHmkp_bindingChunk* chunk = c->firstChunk;
    if (type != nullptr && chunk != nullptr && type->ordinal < chunk->used &&
        chunk->bindings[type->ordinal].type == type && chunk->bindings[type->ordinal].count != 0 &&
        static_cast<uint32_t>(c->depth) != c->capacity)
        return VHmkp_PushElement(c, &chunk->bindings[type->ordinal]);
    return VHmkp_StartElement(c, type);
}
void VHmkp_SelectInnermostElement();
// The innermost element ends: its parent records it as the last subelement.
// The caller says whether the parser admitted it as an inclusion.
void VHmkp_EndInnermostElement(int32_t inclusion);
// Writes "For element '...'." into the buffer.
void VHmkp_FormatElementContext(const VHkrn_elementType* type, char* buffer, size_t size);
[[noreturn]] void VHmkp_RaiseNoCurrentElement();
// The element type name of a binding, and its length.
const unsigned char* VHmkp_ElementTypeName(const VHkrn_elementType* type, size_t* length);

void VHmkp_RegisterRuleTableHandlers(VHvm_opcodeHandler* table);
