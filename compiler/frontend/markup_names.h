// Markup-name tables: element and attribute names as written (section 18)
// and the folded forms of names written in more than one way (section 19).
#pragma once

#include <cstddef>
#include <cstdint>

#include "image.h"

struct VHcfe_markupName {
    VHcfe_markupName* hashLink;
    VHcfe_markupName* orderLink;
    const char* text;
    uint32_t poolOffset;
    uint32_t number;
    uint32_t length;
};

void VHcfe_InitMarkupNames();
void VHcfe_TermMarkupNames();
VHcfe_markupName* VHcfe_InternMarkupName(const char* text, size_t length);
VHcfe_markupName* VHcfe_InternFoldedMarkupName(const char* text, size_t length);
VHcfe_markupName* VHcfe_InternMarkupNameVariant(char* text, size_t length);
VHcfe_markupName* VHcfe_FindAttributeAlias(const char* text, size_t length);
void VHcfe_PopCaseVariantPair();
uint32_t VHcfe_MarkupNameCount();
uint32_t VHcfe_FoldedMarkupNameCount();
void VHcfe_WriteMarkupNames(const VHimg_writer& write);
void VHcfe_WriteFoldedMarkupNames(const VHimg_writer& write);
void* VHcfe_NewNameTableEntry(size_t size);
void* VHcfe_NewNameTableCell();
