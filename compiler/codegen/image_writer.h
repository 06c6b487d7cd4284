// The image writer: opens the target channel and lets every compiler module
// write its numbered sections, 1 to 46, through one write callback; and the
// reporters of the compiler's file failures.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image.h"
#include "requests.h"

struct VHsys_channel;
struct VHcfe_textSource;

// Writes the compiled program to the output of the compile request. Returns
// 1 after a successful close; after an open failure the reporter's answer.
int32_t VHcgn_WriteCompiledProgram(VHcfe_outputDescriptor* output);

// Writes the sections to any writer (the channel writer, or a test's buffer).
void VHcgn_WriteImageSections(const VHimg_writer& write);

void VHcgn_InitProgramWriter();
void VHcgn_TermProgramWriter();

// File failure reporters shared with the front end's source reading.
// name: the file's name as a text source; input 1 for input, 0 for output.
int32_t VHcgn_FailOpenFile(VHcfe_textSource* name, int32_t input);
int32_t VHcgn_FailOpenFileNamed(const char* name, size_t length, int32_t input);
[[noreturn]] void VHcgn_FailCloseFile(const char* name);
// module and line identify the caller for a fatal system error.
[[noreturn]] void VHcgn_FailReadFile(VHsys_channel* channel, int32_t errorKind, int32_t module,
                                     int32_t line);
void VHcgn_FailWriteFile(VHsys_channel* channel, int32_t errorKind);
[[noreturn]] void VHcgn_FailInternalLimit(const char* detail);

// Writes the function sections 27 and 28, and section 35.
void VHcgn_WriteFunctionTables(const VHimg_writer& write);
void VHcgn_WriteSelectTables(const VHimg_writer& write);
