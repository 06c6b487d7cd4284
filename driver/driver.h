// The program driver: the entry point of quintrel, its records and its stops.
//
// The driver owns four records for the whole run, placed in the entry point's
// stack frame and reachable through the process-wide pointers below: the
// program context, the compile request, the run request and the driver
// settings that the option handlers write.
#pragma once

#include "requests.h"
#include "vhsys.h"

#include <cstdint>

struct VHsup_argumentSources;

// Bits of the environment mask: which environment variables still supply
// arguments once every other source is exhausted.
inline constexpr uint32_t VHsup_envInclude = 1;  // QUINTREL_INCLUDE
inline constexpr uint32_t VHsup_envTempPrefix = 2;  // QUINTREL_TEMPPFX
inline constexpr uint32_t VHsup_envXflPath = 4;  // QUINTREL_XFLPATH

struct VHsup_driverSettings {
    uint32_t brief;  // no banner (-brief, -sb)
    uint32_t bannerOnExit;  // print the banner when stopping after the options (-version)
    uint32_t printCounts;  // print error counts at the end; -nocount clears it
    uint32_t loadProgram;  // -load
    const char* loadFileName;
    uint32_t countingAllocator;  // -stats, -stats-silent
    uint32_t termSource;  // the program source is standard input (-term)
    uint32_t stats;  // print memory figures (-stats)
    uint32_t helpGiven;  // -help was handled
    uint32_t outputFileDefined;  // -of or -aof was given
    const char* logFileName;  // -log / -alog file, null for standard error
    uint32_t logAppend;  // the log file is appended to (-alog)
    uint32_t logPending;  // the log file is named but not opened yet
    uint32_t environmentMask;  // VHsup_env* bits
    uint32_t logNotDefined;  // 1 until -log or -alog named a log file
    uint32_t noExpand;  // -noexpand (later -expand options are ignored)
    uint32_t tempNameGiven;  // -temp
    uint32_t tempPrefixGiven;  // -temppfx
    int32_t libraryFileCount;  // -library files, read after the options
    const char** libraryFiles;

    VHsys_programContext* context;
    VHcfe_compileRequest* compile;
    VHvm_runRequest* run;
    VHsup_argumentSources* sources;  // the argument sources, while they exist
};

// The process-wide pointers to the driver's records.
VHsup_driverSettings* VHsup_Settings();

// The entry point's work: never returns, ends the process with the exit
// status of the run.
[[noreturn]] void VHsup_RunDriver(int argc, char** argv);

// The orderly stop of every driver routine that cannot go on: switches the
// timing report off, then as VHsup_ExitAfterInternalError.
[[noreturn]] void VHsup_FatalExit(int reportFlag, int startupFlag);

// Releases the argument sources, writes "Internal Error%s.\n" when the report
// flag is set, closes the timing, releases the run request and shuts the
// system layer down; exits with status 1.
[[noreturn]] void VHsup_ExitAfterInternalError(int reportFlag, int startupFlag);

// Frees the arrays of the run request and the list of -library files.
void VHsup_ReleaseRunRequest();

// One line of error counts; prefix "" for program diagnostics, "markup " for
// markup-parser diagnostics.
void VHsup_PrintErrorCounts(uint32_t warnings, const char* prefix, uint32_t errors,
                            uint32_t warningCount);

// Flushes every open output channel; on a failure writes its message and
// returns without stopping.
void VHsup_FlushSystemChannels();

// The identification banner, unless brief is set.
void VHsup_PrintBanner(uint32_t brief);

// Opens a -log / -alog file that was named while the options were read,
// once every option has been seen: checks it against the program, input and
// output files first, and leaves the log on standard error when it names one
// of them. 1 the log is settled, 0 a duplicate was reported.
int VHsup_SettleLogFile();
