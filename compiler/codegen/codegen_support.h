// What the code generator uses of the support layer: internal-error stops
// with the code generator's module numbers, and reports through the message
// hook.
#pragma once

#include <cstdint>

#include "system/error_codes.h"

// Module numbers of the code generator in internal-error reports.
enum VHcgn_moduleNumber : int32_t {
    VHcgn_modImageWriter = 80,
    VHcgn_modCodeBuffers = 81,
    VHcgn_modEmission = 82,
    VHcgn_modConstantPool = 83,
    VHcgn_modProgramTables = 84,
    VHcgn_modSkeleton = 85,
    VHcgn_modRuleHeaders = 86,
    VHcgn_modActionList = 87,
    VHcgn_modSimpleActions = 88,
    VHcgn_modStreamActions = 89,
    VHcgn_modValues = 90,
    VHcgn_modContexts = 91,
    VHcgn_modFunctionTable = 1151,
};

[[noreturn]] void VHcgn_InternalError(int32_t module, int32_t line);
#define VHCGN_CHECK(module, cond)                             \
    do {                                                      \
        if (!(cond)) VHcgn_InternalError((module), __LINE__); \
    } while (0)

// Hands a diagnostic to the message hook; a 0 answer unwinds. Returns the
// hook's answer otherwise.
int32_t VHcgn_Report(uint32_t severity, VHsys_error error, const char* detail1, const char* detail2,
                     const char* file, int32_t line);
// The same without the unwind: the caller decides what a 0 answer means.
int32_t VHcgn_ReportNoUnwind(uint32_t severity, VHsys_error error, const char* detail1,
                             const char* detail2, const char* file, int32_t line);

// A compile error (severity 1) at the current source file and line, through
// the front end's reporter: marks the program in error and sets the skip flag.
void VHcgn_ReportCompileError(VHsys_error error, const char* detail);
// A compile warning (severity 0) at the current source file and line.
void VHcgn_ReportCompileWarning(VHsys_error error, const char* detail);
