// Attribute sets of open elements, and the instructions that read them.
//
// Each open element keeps the attributes of its start tag: one entry per
// attribute that its element type declares (in declaration order), or, for
// the XML instance parser, one per attribute the tag gives. An entry holds
// its value as pieces: the tokens of a list-valued attribute, or the text
// runs of a CDATA value; a default value from the DTD is built on first use.
// The parser's attribute events (45, 8, 7, 15) fill the set of the element
// just started; rule code reaches the sets through item references of kinds
// 8 (an attribute), 9 (a token or the whole value) and 7 (a walk over the
// open elements).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "vm/machine.h"

struct VHkrn_attributeDefinition;
struct VHmkp_parseRequest;
struct VHmkp_openElement;
struct VHmkp_attributeEntry;
struct VHmkp_attributeSet;

// Piece kinds: 1 text of an internal CDATA entity, 2 text of an internal
// SDATA entity, 3 name of an entity, 4 name of a notation, 5 plain text or
// a token.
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

struct VHmkp_attributeSet {
    const VHmkp_openElement* owner;
    std::deque<VHmkp_attributeEntry> entries;  // stable addresses
    std::vector<uint32_t> specified;  // entry indexes in the order the parser reported them
    VHmkp_attributeEntry* current;  // being filled by the events
};

// Item-reference kinds of this module.
enum : uint32_t {
    VHmkp_refElements = 7,
    VHmkp_refAttribute = 8,
    VHmkp_refToken = 9,
};

// The parser's attribute events for the innermost element.
void VHmkp_AttributeEvent(VHmkp_parseRequest* request, uint32_t event);
// An element ends or its context goes: its set is freed.
void VHmkp_ReleaseElementAttributes(VHmkp_openElement* element);

// The REPEAT OVER steps of the references of this module, for a run.
// The data-attribute sets of the entities, when the element context goes.
void VHmkp_ReleaseDataAttributeSets();
void VHmkp_InitAttributes();
void VHmkp_RegisterAttributeHandlers(VHvm_opcodeHandler* table);
