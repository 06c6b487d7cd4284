// Argument sources: the stack from which the option parser takes its
// arguments. The command line lies at the bottom; an arguments file or a
// project file (-f) is pushed on top when it is named; once all of these are
// exhausted, an argument vector built from the environment variables.
// Arguments files and library files are cut into arguments by a tokenizer
// with quotes, % escapes, ; comments and _ joiners.
#pragma once

#include "requests.h"

#include <cstddef>
#include <cstdint>
#include <string>

struct VHsys_channel;
struct VHsup_projectFile;

// Longest argument: a token of a file may have 2048 characters, an argument
// of the command line or the environment 2047.
inline constexpr size_t VHsup_argumentLimit = 2048;

// Source types.
inline constexpr int VHsup_sourceVector = 1;  // the command line or the environment block
inline constexpr int VHsup_sourceFile = 3;  // an arguments file, project file or library file
inline constexpr int VHsup_sourceIncluded = 4;  // a file named by INCLUDE in a library file

// Token kinds of the current argument.
inline constexpr int VHsup_tokenString = 1;  // ended after a closing quote
inline constexpr int VHsup_tokenWord = 2;

// Classes of the argument class table.
enum VHsup_argumentClass : unsigned char {
    VHsup_classOrdinary = 0,
    VHsup_classSeparator = 1,
    VHsup_classEscape = 2,
    VHsup_classQuote = 3,
    VHsup_classComment = 4,
    VHsup_classJoiner = 5,
};

struct VHsup_argumentSources;

struct VHsup_argumentSource {
    VHsup_argumentSource* below;
    const char* fileName;  // for messages; null for a vector source
    VHsys_channel* channel;  // the file, or null
    int pushedCount;
    unsigned char pushed[4];  // pushed-back characters, taken back last-in first-out
    int (*nextArgument)(VHsup_argumentSources* sources, VHsup_argumentSource* source);
    std::string* prefix;  // bytes delivered before the channel's, or null
    size_t prefixPosition;
    int projectFlag;  // characters come from the project reader
    VHsup_projectFile* project;  // the project record this source reads
    // A vector source: its vector and the index of the next element.
    int vectorCount;
    char** vector;
    int vectorIndex;
};

struct VHsup_storageBlock;
struct VHsup_environmentBlock;

struct VHsup_argumentSources {
    char* argument;  // the current argument (2049 bytes), NUL-terminated
    size_t argumentLength;  // its length (a token may hold a NUL byte)
    int tokenKind;  // VHsup_tokenString or VHsup_tokenWord
    VHsup_argumentSource* top;
    VHsup_storageBlock* firstBlock;
    VHsup_storageBlock* currentBlock;
    VHsup_environmentBlock* environment;
    char* keywordBuffer;  // 2049 bytes, for library-file keywords
    unsigned char classes[256];
};

// Creates the sources record with its buffers and class table; null when
// memory is exhausted.
VHsup_argumentSources* VHsup_CreateArgumentSources();
void VHsup_SetArgumentClasses(VHsup_argumentSources* sources);

// Pushes a new, empty source of type 1, 3 or 4.
VHsup_argumentSource* VHsup_AllocateCmdLineFile(VHsup_argumentSources* sources, int type);
// Pushes a vector source reading vector[first] onwards.
void VHsup_PushVectorSource(VHsup_argumentSources* sources, int count, char** vector, int first);
// Type 3 or 4: opens a file source; every failure stops the driver after its
// message.
void VHsup_OpenArgumentSource(VHsup_argumentSources* sources, const char* fileName, int type,
                              int isArgumentsFile);
// 1 with the next argument in sources->argument, 0 when the top source is exhausted.
int VHsup_NextArgument(VHsup_argumentSources* sources);
// Closes and frees the top source; 1 when another source remains.
int VHsup_PopArgumentSource(VHsup_argumentSources* sources);
// Pops every source and frees the buffers; with full also the environment
// block, the argument storage and the record itself.
void VHsup_ReleaseArgumentSources(VHsup_argumentSources* sources, int full);

// Copies the text into argument storage, which lives until the end of the run.
const char* VHsup_StoreArgument(VHsup_argumentSources* sources, const char* text);
// Grows a text array by one entry and appends the stored copy of the text.
void VHsup_AppendArgument(VHsup_argumentSources* sources, int32_t* count, const char*** array,
                          const char* text);

// The environment block: "#environment start#", then the arguments made from
// QUINTREL_INCLUDE (bit 0), QUINTREL_TEMPPFX (bit 1) and QUINTREL_XFLPATH
// (bit 2). The vector ends with a null entry.
struct VHsup_environmentBlock {
    int count;
    int capacity;
    char** vector;
    struct VHsup_environmentText* blocks;  // the text blocks, newest first
};
VHsup_environmentBlock* VHsup_BuildEnvironmentBlock(uint32_t mask);
void VHsup_ReleaseEnvironmentBlock(VHsup_environmentBlock* block);

// Reads every -library file in order into the run request's library mappings.
void VHsup_ReadLibraryFiles(VHsup_argumentSources* sources, VHvm_runRequest* run, int32_t count,
                            const char* const* names);

// "An argument exceeded maximum size of 2048." with the start of the argument.
void VHsup_ReportLongArgument(const char* argument);
