// The XML instance parser (parser kind 3): a push parser for well-formed XML
// document instances without a DTD, behind the same nine operations as the
// SGML kernel (declared in markup_parser.h). Besides those operations the
// caller uses the services below: create the syntax after CreateInstance,
// bind the table, and read element and attribute names at events.
#pragma once

#include <cstddef>
#include <cstdint>

#include "markup_parser.h"

// Size of the XML context at the start of the caller's first block.
size_t VHkrn_XmlContextSize();

// Builds the XML syntax object and installs it as the context's current,
// document and DTD syntax (releasing any it held). 1, or 0 when the pool has
// no block for it (the size needed is in the context's pool words).
int VHkrn_XmlCreateSyntax(VHkrn_parserFrame* ctx);

// Fills a table with the XML instance parser's nine operations.
void VHkrn_FillXmlInterface(VHkrn_parserInterface* table);

// Event data. The current element type is the one just started (event 58) or
// the top of the open-element stack (events 13, 30, 31); the current
// attribute is the one of events 45, 8 and 15. Null when none. The records
// have the layouts of the kernel's element types and attribute definitions.
const VHkrn_elementType* VHkrn_XmlCurrentElementType(const VHkrn_parserFrame* ctx);
const VHkrn_elementType* VHkrn_XmlTopElementType(const VHkrn_parserFrame* ctx);
const VHkrn_attributeDefinition* VHkrn_XmlCurrentAttribute(const VHkrn_parserFrame* ctx);
const unsigned char* VHkrn_XmlElementName(const VHkrn_elementType* type, size_t* length);
// True when the piece of an attribute value (event 8) is a run of the
// input's characters as they stand, false when it is a referenced character.
bool VHkrn_XmlValuePieceIsText(const VHkrn_parserFrame* ctx);
const unsigned char* VHkrn_XmlAttributeNameText(const VHkrn_attributeDefinition* name,
                                                size_t* length);
// Releases an element table's reference to its syntax object and gives the
// blocks to free: the table's own, preceded by the syntax object's when that
// reference was the last. For a caller that keeps a table past its context;
// the parser itself never calls it.
struct VHkrn_xmlElementTable;
void VHkrn_XmlDetachElementTable(VHkrn_xmlElementTable* table, VHkrn_memoryBlock** chain);

// Depth of the open-element stack.
uint32_t VHkrn_XmlDepth(const VHkrn_parserFrame* ctx);
// The text buffer (events 8 and 14).
inline const unsigned char* VHkrn_XmlText(const VHkrn_parserFrame* ctx, size_t* length) {
    *length = ctx->text.length;
    return ctx->text.start;
}
