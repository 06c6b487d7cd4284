// The %x(name) format item: writes the text a pattern variable matched.
#pragma once

#include "compiler/codegen/context.h"
#include "escapes.h"

// Called by the format-item compiler for the letter x, the item's
// modifiers already scanned; the "(name)" follows in the scanner's text.
void VHcgn_CompilePatternVariableItem(char letter, VHcex_formatItem* item,
                                      VHcex_formatScanner* scanner, VHcgn_codeGenContext* context);
