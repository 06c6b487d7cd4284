// The image loader: reads a compiled program image section by section into
// the run-time form of the program and threads its code.
#pragma once

#include <cstdint>

#include "image.h"

// Loads the image from the channel of the given name and kind (the in-memory
// channel "InMemoryFile" after a compilation, kind 6; a saved program, kind
// 5). Every malformed part of the image is reported as error 5004 and
// unwinds; the channel is closed first.
void VHvm_LoadCompiledProgram(const char* name, int32_t kind);
// True while the program running was read from a saved file (-load), whose
// words came from outside rather than from this run's compiler.
bool VHvm_ProgramCameFromOutside();

// Loads from any reader (used by the channel loader and by tests). Raises
// 5004 and unwinds on a malformed image.
void VHvm_LoadProgramFrom(const VHimg_reader& reader);

// Program-data segment table, code-block lengths, code segments, classes.
void VHvm_InitProgramData();
void VHvm_TermProgramData();
void VHvm_TermCodeSegments();

// Largest code a program may have, in words.
inline constexpr uint32_t VHvm_maxCodeWords = 1u << 26;
// Largest program data, in bytes.
inline constexpr uint32_t VHvm_maxDataBytes = 1u << 28;
// Largest batch of code blocks threaded into one segment.
inline constexpr uint32_t VHvm_codeBatchWords = 8100;
