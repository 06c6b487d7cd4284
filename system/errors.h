// Handler frames, the three stops (internal error, fatal system error,
// insufficient memory) and the process-wide error and warning counters with
// the error limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include "vhsys.h"

// Module numbers that name the source module of an internal error.
inline constexpr int32_t VHsys_moduleCharTables = 14;
inline constexpr int32_t VHsys_moduleMessageTexts = 22;
inline constexpr int32_t VHsys_moduleArena = 51;
inline constexpr int32_t VHsys_moduleMemory = 52;
inline constexpr int32_t VHsys_moduleSupport = 121;
inline constexpr int32_t VHsys_moduleBitVector = 1039;

// The state of the error core. The markup run time reads, sets and clears
// the per-parse markup counts and the last markup message number directly.
struct VHsys_errorCore {
    VHsys_handlerFrame* currentFrame;
    int32_t internalError;  // set while/after an internal error is reported
    int32_t memoryExhausted;  // set once memory ran out: the work ends
    int32_t reportWarnings;  // clear: warnings are dropped by the diagnostic writer
    int32_t countWarnings;  // set: warnings count against the error limit
    int32_t showMarkupNumbers;  // set: markup diagnostics show their number
    uint32_t errorLimit;  // 0 means no limit
    uint32_t programWarnings;
    uint32_t programErrors;
    uint32_t parseMarkupWarnings;
    uint32_t parseMarkupErrors;
    uint32_t totalMarkupWarnings;
    uint32_t totalMarkupErrors;
    uint32_t lastMarkupMessage;
    uint32_t limitCount;
};

VHsys_errorCore& VHsys_ErrorCore();

// Frames and unwinding.
void VHsys_PushHandlerFrame(VHsys_handlerFrame* frame);
void VHsys_PopHandlerFrame();
// Makes the frame's previous frame current: the pop of an owner that may be
// reached after an inner owner failed to pop its own frame.
void VHsys_RestoreHandlerFrame(VHsys_handlerFrame* frame);
[[noreturn]] void VHsys_Unwind();
int32_t VHsys_InHandlerFrame();
// Unwinds when a frame is current; with none, stops the program (status 1).
void VHsys_UnwindIfInFrame();

// Runs work() inside a handler frame: 1 when it completed, 0 after an unwind.
template <class Work>
int32_t VHsys_RunGuarded(Work&& work) {
    VHsys_handlerFrame frame;
    VHsys_PushHandlerFrame(&frame);
    int32_t ok = 1;
    try {
        std::forward<Work>(work)();
    } catch (const VHsys_unwindSignal&) {
        ok = 0;
    }
    VHsys_RestoreHandlerFrame(&frame);
    return ok;
}

// The stops; none returns.
[[noreturn]] void VHsys_InternalError(int32_t moduleNumber, int32_t lineNumber);
[[noreturn]] void VHsys_FatalSystemError(const char* operation);
[[noreturn]] void VHmpa_InsufficientMemory();
// Makes a failed operator new the insufficient-memory stop as well, so that
// exhausted memory ends the work with its message wherever it is found.
void VHsys_InstallNewHandler();
void VHsys_RequireValueSix(int32_t value);

// Counters and limit.
void VHsys_StartErrorReporting(uint32_t errorLimit, int32_t warnings);
void VHsys_ConfigureErrorReporting(int32_t warnings, uint32_t errorLimit);
void VHsys_ClearErrorCounts();
void VHsys_CountProgramError();
void VHsys_CountProgramWarning();
void VHsys_CountMarkupWarning();
int32_t VHsys_ErrorLimitReached();
// out: program errors, program warnings, markup warnings in total, markup
// errors in total.
void VHsys_GetErrorCounts(uint32_t out[4]);

uint32_t VHsys_ClipNameLength(uint32_t n);
// A plain text to the logger (kind 2); a logger failure counts a program
// error and unwinds.
int32_t VHsys_WriteLog(const char* text, size_t length);

// The defect-report line of the internal-error diagnostic.
extern const char VHsys_defectReportLine[];
