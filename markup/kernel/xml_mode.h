// The SGML kernel in XML mode: the XML-mode concrete syntax, the five
// predefined entities, hexadecimal character references, UTF-8 text of
// character references, and the merging of several ATTLIST declarations of
// one element type or notation.
#pragma once

#include <cstddef>
#include <cstdint>

#include "markup/kernel/kernel.h"

struct VHkrn_predefinedEntity {
    const char* name;
    size_t nameLength;
    unsigned char character;
};
inline constexpr size_t VHkrn_predefinedEntityCount = 5;
extern const VHkrn_predefinedEntity VHkrn_predefinedEntities[VHkrn_predefinedEntityCount];

// A character that XML allows a reference to name: not 0, no surrogate,
// at most 0x10FFFF.
inline bool VHkrn_IsReferableXmlChar(uint32_t c) {
    return c != 0 && (c < 0xD800 || c > 0xDFFF) && c <= 0x10FFFF;
}
// The UTF-8 bytes of c (1 to 4); 0 when c is no character XML can hold.
size_t VHkrn_EncodeUtf8(uint32_t c, unsigned char out[4]);
// Appends the UTF-8 bytes of character c to the text buffer. 0 the first
// time the text would pass limit (the caller reports it once), else 1. A
// character XML cannot hold is never written.
int VHkrn_AppendUtf8Char(VHkrn_parserFrame* ctx, uint32_t c, size_t limit);
// The name of a hexadecimal reference: 'x' and 1 to 8 hexadecimal digits.
int VHkrn_ParseHexCharRef(const unsigned char* start, const unsigned char* end, uint32_t* value);
int VHkrn_FindPredefinedEntity(const unsigned char* name, size_t length, size_t* index);
// Declares lt, gt, amp, apos and quot in the current DTD (XML mode only;
// entities the DTD declared itself are kept). 0 when memory ran out (event
// 5 is raised, the running state runs again).
int VHkrn_DeclarePredefinedEntities(VHkrn_parserContext* ctx);
int VHkrn_DeclarePredefinedEntity(VHkrn_parserContext* ctx, size_t index);

int VHkrn_CopyAttributeDefinitionFields(const VHkrn_attributeDefinition* source,
                                        VHkrn_attributeDefinition* destination);
int VHkrn_CopyAttributeDefinition(VHkrn_parserContext* ctx, const VHkrn_attributeDefinition* def,
                                  VHkrn_attributeDefinition** copy);
int VHkrn_CopyAttributeDefinitions(VHkrn_parserContext* ctx, uint32_t count,
                                   const VHkrn_attributeDefinition* chain,
                                   VHkrn_attributeDefinition** copy);
// Gives a record whose chain other records share a chain of its own.
int VHkrn_UnshareElementAttributes(VHkrn_parserContext* ctx, VHkrn_elementType* type);
int VHkrn_UnshareNotationAttributes(VHkrn_parserContext* ctx, VHkrn_notation* notation);
// Appends copies of the ATTLIST's definitions (ctx->attrList) whose names the
// target does not have yet, numbered after its own.
int VHkrn_MergeElementAttributes(VHkrn_parserContext* ctx, VHkrn_elementType* type);
int VHkrn_MergeNotationAttributes(VHkrn_parserContext* ctx, VHkrn_notation* notation);
