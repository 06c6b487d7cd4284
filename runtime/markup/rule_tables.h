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

#include "runtime/markup/rule_runners.h"
#include "vm/machine.h"
#include "vm/program.h"

struct VHkrn_elementType;
struct VHkrn_dtd;
struct VHkrn_parserFrame;

// The 39 rule kinds of the run time.
enum VHmkp_ruleKind : uint32_t {
    VHmkp_rkElementImplied = 0,
    VHmkp_rkDataContent = 1,
    VHmkp_rkMarkupError = 2,
    VHmkp_rkExternalEntityImplied = 3,
    VHmkp_rkTextEntityImplied = 4,
    VHmkp_rkDefaultTextEntity = 5,
    VHmkp_rkSgmlDeclarationEnd = 6,
    VHmkp_rkDtdStart = 7,
    VHmkp_rkDtdEnd = 8,
    VHmkp_rkPrologEnd = 9,
    VHmkp_rkPrologInError = 10,
    VHmkp_rkEpilogStart = 11,
    VHmkp_rkFindDomainDriver = 12,
    VHmkp_rkCapacity = 13,
    VHmkp_rkDefaultCapacity = 14,
    VHmkp_rkCharset = 15,
    VHmkp_rkDefaultCharset = 16,
    VHmkp_rkSyntax = 17,
    VHmkp_rkDefaultSyntax = 18,
    VHmkp_rkDtd = 19,
    VHmkp_rkDefaultDtd = 20,
    VHmkp_rkDocument = 21,
    VHmkp_rkCdata = 22,
    VHmkp_rkCdataImplied = 23,
    VHmkp_rkIgnore = 24,
    VHmkp_rkIgnoreImplied = 25,
    VHmkp_rkRcdata = 26,
    VHmkp_rkRcdataImplied = 27,
    VHmkp_rkIncludeStart = 28,
    VHmkp_rkIncludeStartImplied = 29,
    VHmkp_rkIncludeEnd = 30,
    VHmkp_rkIncludeEndImplied = 31,
    VHmkp_rkComment = 32,
    VHmkp_rkCommentImplied = 33,
    VHmkp_rkProcessDriver = 34,
    VHmkp_rkSystemStart = 35,
    VHmkp_rkSystemEnd = 36,
    VHmkp_rkInvalidData = 37,
    VHmkp_rkInvalidDataImplied = 38,
    VHmkp_ruleKindCount = 39,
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
