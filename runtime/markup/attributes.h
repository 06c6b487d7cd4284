// Attribute sets of open elements, and the instructions that read them.
//
// Each open element keeps the attributes of its start tag: one entry per
// attribute that its element type declares (in declaration order), or, for
// the XML instance parser, one per attribute the tag gives. An entry holds
// its value as pieces: the tokens of a list-valued attribute, or the text
// runs of a CDATA value; a default value from the DTD is built on first use.
// The parser's attribute events (45, 8, 7, 15) only note the attributes of
// the element just started, in a store that grows and shrinks with the open
// elements; the set is built from those notes when a rule first reads it.
// Rule code reaches the sets through item references of kinds 8 (an
// attribute), 9 (a token or the whole value) and 7 (a walk over the open
// elements).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vm/machine.h"

struct VHkrn_attributeDefinition;
struct VHvm_programText;
struct VHkrn_elementType;
struct VHmkp_parseRequest;
struct VHmkp_openElement;
struct VHmkp_attributeEntry;
struct VHmkp_attributeSet;

// Piece kinds: 1 text of an internal CDATA entity, 2 text of an internal
// SDATA entity, 3 name of an entity, 4 name of a notation, 5 plain text or
// a token.
enum : uint32_t {
    VHmkp_pieceCdataEntityText = 1,
    VHmkp_pieceSdataEntityText = 2,
    VHmkp_pieceEntityName = 3,
    VHmkp_pieceNotationName = 4,
    VHmkp_piecePlain = 5,
};
struct VHmkp_valuePiece {
    uint32_t kind;
    size_t offset;  // into the entry's value text
    size_t length;
    const void* record;  // the entity or notation named, or null
    VHmkp_attributeEntry* owner;
};

struct VHmkp_attributeEntry {
    VHmkp_attributeSet* set;
    std::string name;
    const VHkrn_attributeDefinition* definition;  // null for the XML instance parser
    uint32_t index;  // 0-based position in the set
    uint32_t declaredValue;  // the parser's declared-value code, 0 CDATA
    uint32_t defaultKind;  // the parser's default kind
    int32_t specified;
    int32_t valueBuilt;
    std::string text;  // the whole value; tokens separated by one space
    std::vector<VHmkp_valuePiece> pieces;
    VHmkp_valuePiece whole;
};

// An element's set holds entries only for the attributes that rules have
// read, made from the notes of the events (see attributes.cpp); a rule that
// reads the whole set (all of its attributes, a count, an attribute by
// number or key) completes it, and then byPosition gives them in order.
struct VHmkp_attributeSet {
    // The element type of the element whose set it is, null for the data
    // attributes of an entity (the open elements' records move as the
    // element stack grows, their types stay).
    const VHkrn_elementType* ownerType;
    // Entries in the order they were made; the first entryCount are in use,
    // the others keep their storage for later ones. Stable addresses; an
    // element whose attributes no rule reads allocates none.
    std::vector<std::unique_ptr<VHmkp_attributeEntry>> entries;
    uint32_t entryCount;
    // By position: 1 + the index of the entry made for it, 0 when none is.
    std::vector<uint32_t> madeAt;
    int32_t declared;  // one entry per attribute the element type declares
    int32_t complete;  // every attribute has its entry, in byPosition
    std::vector<VHmkp_attributeEntry*> byPosition;
    std::vector<uint32_t> specified;  // entry indexes in the order the parser reported them
    // The element's notes in the attribute store: the first of its noted
    // attributes, of their value pieces and of their text, and how many
    // attributes; the attribute being noted, 0 when none.
    uint32_t firstNoted;
    uint32_t notedCount;
    uint32_t firstNotedPiece;
    size_t firstNotedText;
    uint32_t noting;  // 1 + its index in the store
};

// Item-reference kinds of this module.
enum : uint32_t {
    VHmkp_refElements = 7,
    VHmkp_refAttribute = 8,
    VHmkp_refToken = 9,
    // An entity record and a notation record (entity_references.cpp).
    VHmkp_refEntity = 10,
    VHmkp_refNotation = 11,
};

// The parser's attribute events for the innermost element. An attribute that
// is not noted has the parser pass over its value's events.
void VHmkp_AttributeEvent(VHmkp_parseRequest* request, uint32_t event);
// The attribute events that a parse passes over from its start: all of them
// when the program reads no attribute.
uint64_t VHmkp_PassedOverAttributeEvents();
// A parser context ends: what was learnt of its attribute records goes.
void VHmkp_ForgetAttributeReadAnswers();
// An element ends or its context goes: its set is freed.
void VHmkp_ReleaseElementAttributes(VHmkp_openElement* element);

// The REPEAT OVER steps of the references of this module, for a run.
// The data-attribute sets of the entities, when the element context goes.
void VHmkp_ReleaseDataAttributeSets();
// An element context comes or goes: the element types that the program's
// attribute names were looked up in may go with it.
void VHmkp_ForgetAttributeLookups();
// The value of the current element's attribute of the name straight from
// its note, as a write of it would take it: only for an element of the XML
// instance parser whose value is one piece and has no entry yet. False
// otherwise (the write must find or make the entry).
bool VHmkp_NotedAttributeValue(const VHvm_programText* name, const char** text, size_t* length);
// The values of the names, each as VHmkp_NotedAttributeValue gives it, in
// order; false as soon as one is not in its note.
bool VHmkp_NotedAttributeValues(const VHvm_programText* const* names, uint32_t count,
                                const char** texts, size_t* lengths);
// The current element's attributes as a REPEAT OVER of its attributes or of
// its specified ones would take them, straight from their notes: their
// number, or -1 when they must be found in its set (the element is not one
// of the XML instance parser's, an entry of its set is made, or a value is
// more than one piece). Nothing is made for them.
int32_t VHmkp_NotedAttributeCount(bool specifiedOnly);
// The name and the value of the k-th of them (from 0), once the count is known.
void VHmkp_NotedAttributeAt(uint32_t k, const char** name, size_t* nameLength, const char** value,
                            size_t* valueLength);
void VHmkp_InitAttributes();
void VHmkp_RegisterAttributeHandlers(VHvm_opcodeHandler* table);
