// Source positions in code, planted only when the compile asks for
// debugging information: a position instruction (file, line, column) before
// the code of each action, and the table of source files with the lines at
// which code starts (image section 4). Without debugging information nothing
// is emitted or recorded, so the image is the same as it always was.
#pragma once

#include <cstdint>

#include "image.h"

void VHcgn_InitSourceFiles();
void VHcgn_TermSourceFiles();

// Records the line for the current source file and emits an ordinary
// position into the segment, unless the last emitted position has the same
// file and line.
void VHcgn_EmitSourcePosition(uint32_t line, uint32_t column, int32_t segment);

// Section 4.
void VHcgn_WriteSourceFiles(const VHimg_writer& write);
