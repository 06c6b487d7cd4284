// The option registry and the command-line parse, with the driver's message
// helpers (log writer, usage and help, conflict and duplicate-file checks).
#pragma once

#include "driver/driver.h"

#include <cstdint>

struct VHsup_argumentSources;

// Results of an option handler.
inline constexpr int VHsup_optionGoOn = 0;
inline constexpr int VHsup_optionError = 1;  // stop the parse with the usage text
inline constexpr int VHsup_optionStop = 2;  // stop the parse successfully

// Size of each of the parser's two option-value buffers; a value must be
// shorter than this.
inline constexpr size_t VHsup_optionValueSize = 2048;

using VHsup_optionHandler = int (*)(VHsup_argumentSources* sources, VHsup_driverSettings* settings,
                                    const char* first, const char* second);

struct VHsup_optionDefinition {
    int32_t argumentCount;  // 0, 1 or 2
    VHsup_optionHandler handler;  // none: naming the option is an error without a message
    char* label;  // argument label for the help
    char* helpText;
    int32_t shown;  // shown in the help
};

struct VHsup_option {
    char* name;  // without its "-", folded to lower case
    int32_t aliasCount;
    VHsup_option* firstAlias;  // sorted by name; aliases share the definition
    VHsup_optionDefinition* definition;
    VHsup_option* previous;
    VHsup_option* next;
};

void VHsup_RegisterOption(const char* name, int32_t argumentCount, const char* label,
                          const char* helpText, int32_t shown, VHsup_optionHandler handler);
void VHsup_RegisterAlias(const char* alias, const char* option);
VHsup_option* VHsup_FindOption(const char* foldedName);
// The first entry of the registry (in name order), or null.
VHsup_option* VHsup_FirstOption();
void VHsup_ReleaseOptions();

// Registers the whole option table and its aliases.
void VHsup_RegisterOptionTable();

int VHsup_ParseOption(VHsup_argumentSources* sources, VHsup_driverSettings* settings);
int VHsup_ParseCommandLine(int argc, char** argv, VHsup_driverSettings* settings);

void VHsup_PrintUsage();
int VHsup_PrintHelp(VHsup_argumentSources* sources, VHsup_driverSettings* settings,
                    const char* first, const char* second);

// Writes a NUL-terminated text to the log; 1, or 0 after writing the fixed
// failure text to standard error.
int VHsup_WriteLogText(const char* text);
// As VHsup_WriteLogText, but a failed write stops the driver.
void VHsup_WriteLogTextOrStop(const char* text);
// Formats (bounded, with a format of the driver's own) and writes.
void VHsup_WriteLogFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Conflict 1 "-load, -save", 2 "-load, -s", 3 "-load, -term", 4 "-term, -s".
void VHsup_OutputConflictingControlArgs(int conflict);

// 1 when no two of the program, log, input and output files are the same,
// else 0 after a message for each pair. With logOnly, only the pairs that
// involve the log file are compared.
int VHsup_CheckDuplicateFiles(VHsup_driverSettings* settings, int logOnly = 0);

// Option-value checks shared with the tests: 0 with the value, else 1 after
// the message.
int VHsup_ParseCounterValue(const char* text, int32_t* value);
