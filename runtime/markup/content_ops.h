// Instructions of rule code around markup (see content_ops.cpp).
#pragma once

#include <cstddef>
#include <cstdint>

#include "vm/machine.h"

// Writes an element name to the current outputs: in upper case with flag
// 0x100, lower case with 0x10, padded with spaces to the width with flag
// 0x4000 (before the name with flag 8 too).
void VHmkp_WriteFormattedName(const char* text, size_t length, uint32_t flags, int32_t width);

// The current element's context text for error details, or "Outside any
// element." when no element is open.
void VHmkp_CurrentElementContextText(char* buffer, size_t size);

void VHmkp_RegisterContentHandlers(VHvm_opcodeHandler* table);
