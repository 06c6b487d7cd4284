// Code buffers: the main code, which becomes the code section of the image,
// side code segments in which code is built out of line and later appended
// to the main code or thrown away, and the list of code blocks.
//
// Segment number -1 is the main code; any other number names a side segment.
// The compile driver creates the two side segments right after the buffers:
// the action segment (0) and the exit segment (1).
#pragma once

#include <cstdint>

#include "image.h"

inline constexpr int32_t VHcgn_mainCode = -1;
inline constexpr int32_t VHcgn_actionSegment = 0;
inline constexpr int32_t VHcgn_exitSegment = 1;

inline constexpr uint32_t VHcgn_mainBlockWords = 2040;  // words of one main-code block
inline constexpr uint32_t VHcgn_segmentCellWords = 72;  // words of one segment cell
inline constexpr uint32_t VHcgn_segmentTableGrowth = 10;
inline constexpr uint32_t VHcgn_codeSizeLimit = 0x7fffffff;

void VHcgn_InitCodeBuffers();
void VHcgn_TermCodeBuffers();

int32_t VHcgn_NewCodeSegment();
void VHcgn_FreeCodeSegment(int32_t segment);

void VHcgn_AppendCodeWord(uint32_t word, int32_t segment);
uint32_t VHcgn_GetCodePosition(int32_t segment);
uint32_t VHcgn_GetMainCodePosition();
uint32_t VHcgn_ReadCodeWord(int32_t segment, uint32_t offset);
void VHcgn_WriteCodeWord(int32_t segment, uint32_t value, uint32_t offset);

// Appends the segment's code to the main code (append nonzero) or discards
// it; the segment is left empty and in use.
void VHcgn_FlushCodeSegment(int32_t segment, int32_t append);
// Removes the main-code words [to, from).
void VHcgn_RemoveMainCodeRange(uint32_t to, uint32_t from);

uint32_t VHcgn_BeginCodeBlock();
void VHcgn_EndCodeBlock();
uint32_t VHcgn_CodeBlockCount();
uint32_t VHcgn_CodeBlockLength(uint32_t index);

// Sections 36 and 37.
void VHcgn_WriteCodeBlockList(const VHimg_writer& write);
void VHcgn_WriteCode(const VHimg_writer& write);
