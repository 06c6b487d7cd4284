// Code-location records (image section 38): for every separately placed
// piece of code (declaration, rule, function body) the source file, the
// main-code range it occupies and one (code offset, source line) pair per
// compiled action, from which the run time finds the line of a failing
// instruction.
#pragma once

#include <cstdint>

#include "image.h"

void VHcgn_InitCodeLocations();
void VHcgn_TermCodeLocations();

// Opens a record (first = mainOffset) with its first pair.
void VHcgn_BeginRuleCodeRecord(uint32_t mainOffset, uint32_t segmentOffset, uint32_t line,
                               uint32_t fileNameOffset);
// Adds (mainOffset, line) to the current record's main list and
// (segmentOffset, line) to its side-segment list. Ignored when no record is open.
void VHcgn_AddCodePositionPair(uint32_t mainOffset, uint32_t segmentOffset, uint32_t line);
// Closes the current record: last = endOffset - 1.
void VHcgn_EndRuleCodeRecord(uint32_t endOffset);
// Adds base to the current record's side-segment pairs and moves them in
// front of its main list (the side segment was placed at base).
void VHcgn_RelocateCodePositionPairs(uint32_t base);
// Keeps the current record's pairs in step when the main-code words
// [position, position - shift) are removed (shift is negative).
void VHcgn_ShiftCodePositionPairs(uint32_t position, int64_t shift);

int32_t VHcgn_HasOpenCodeRecord();
uint32_t VHcgn_CodeLocationCount();

// Section 38.
void VHcgn_WriteCodeLocations(const VHimg_writer& write);
