// Phase timing (services slot 9) and the timing report of -stats.
//
// While timing is active the time stamps form a tree of nested intervals in
// whole seconds, rooted at "Main" (phase 3); at the end of the run the driver
// prints the tree through the log.
#pragma once

#include <cstdint>
#include <ctime>

// Phase numbers.
enum : int32_t {
    VHsys_phaseMain = 3,
    VHsys_phaseCompile = 5,
    VHsys_phaseParse = 6,
    VHsys_phaseOutputImage = 7,
    VHsys_phaseInterpreter = 8,
    VHsys_phaseLoadImage = 9,
    VHsys_phaseRun = 10,
};

// The report name of a phase ("Illegal Time Stamp ID" for unknown numbers).
const char* VHsys_PhaseName(int32_t phase);

// Current time in seconds.
uint32_t VHsys_CurrentTime();

int32_t VHsys_RequestTiming();  // system start-up; 1
int32_t VHsys_RecordStartTime();  // the driver's first step; starts timing when requested
int32_t VHsys_StartTiming();  // 1, 0 when memory is short
// Services slot 9: phase, 0 open / 1 close. 1, or 5 on a failure.
int32_t VHsys_TimeStamp(int32_t phase, int32_t endFlag);
void VHsys_StopTiming();  // without -stats, after the command line
int32_t VHsys_EndMainPhase();  // closes "Main" and clears timing active
// 1 nothing to print or printed; 0 when "Main" is still open or a write failed.
int32_t VHsys_PrintTimingReport();
void VHsys_DisableTimingReport();
// The hidden -zq variable "CallTime": eight hex digits. 1, or 0 when refused.
int32_t VHsys_SetCallTime(const char* text);
void VHsys_ReleaseTiming();  // system shut-down
bool VHsys_TimingActive();

// Test seam: replaces the clock used by the timing (null restores time()).
void VHsys_SetTimingClock(uint32_t (*clock)());
