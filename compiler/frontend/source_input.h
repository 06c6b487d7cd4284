// Program source input: the stack of open source files (the main source at
// the bottom, one frame per INCLUDE above it), read a character at a time
// with up to two characters given back, and the stack of source-file names.
#pragma once

#include <cstddef>
#include <cstdint>

struct VHcgn_codeGenContext;
struct VHcfe_listCell;

// Most source files open at one time.
inline constexpr uint32_t VHcfe_maxOpenSources = 100;

// Channel kinds of source files.
inline constexpr int32_t VHcfe_kindMainSource = 2;
inline constexpr int32_t VHcfe_kindStandardInput = -5;
inline constexpr int32_t VHcfe_kindIncludeFile = -2;

// Results of VHcfe_PushSourceFile.
enum VHcfe_pushResult : int32_t {
    VHcfe_pushOpened = 1,
    VHcfe_pushTooMany = 2,
    VHcfe_pushNotOpened = 3
};

// The record in which a name is handed to the open operation and to the
// compiled-program writer's failure reports.
struct VHcfe_textSource {
    void (*reset)(VHcfe_textSource*);
    void (*clear)(VHcfe_textSource*);
    const char* position;
    const char* text;
    size_t remaining;
    uint32_t available;
    size_t length;
    const char* start;
    uint32_t one;
};
void VHcfe_InitTextSource(VHcfe_textSource* source, size_t length, const char* text);

void VHcfe_InitSourceInput();
void VHcfe_TermSourceInput();

int32_t VHcfe_PushSourceFile(const char* name, int32_t kind);
const char* VHcfe_PopSourceFile();
// Next character of the top file (its byte value); *atEnd set at end of input.
int VHcfe_ReadSourceChar(int* atEnd);
void VHcfe_GiveBackSourceChar(int c);
// The characters that the next reads take straight from the top file's
// buffer (none while a character is given back or the buffer is used up):
// their address and count, and the line-end character, which a caller
// leaves to VHcfe_ReadSourceChar.
const char* VHcfe_SourceRun(size_t* count, int* lineEnd);
// Takes the first n characters of the run, none of them the line end, as n
// reads would.
void VHcfe_TakeSourceRun(size_t n);
// Line counter and name of the frame at a depth (0 or the current depth: the
// top; 1 the main source).
uint32_t VHcfe_SourceLine(uint32_t depth);
const char* VHcfe_SourceName(uint32_t depth);
uint32_t VHcfe_SourceDepth();

// Opens a program source with its messages: 1 opened, 0 not.
int32_t VHcfe_OpenSource(const char* name, int32_t kind);
// Marks the next source opened as the main source (its #! line is skipped).
void VHcfe_MarkNextSourceMain();

// The INCLUDE declaration's work (the current token is the file name).
void VHcfe_IncludeSource(uint32_t* phase, VHcgn_codeGenContext* context);

// The stack of source-file names (constant-pool copies), innermost first.
void VHcfe_PushSourceFileName(const char* pooledName, uint32_t poolOffset);
void VHcfe_PopSourceFileName();
void VHcfe_ClearSourceFileNames();
// Constant-pool offset and text of the innermost name on that stack.
uint32_t VHcfe_CurrentSourceFileName();
const char* VHcfe_CurrentSourceFileText();
