// Faults, throws and the external-error state.
//
// Library code cannot unwind the main program. It signals a fault (slot
// 93), which ends the run once the library returns; it throws to a catch of
// the program (slots 128 and 134), which is carried out once the library
// returns; or it writes to the log (slot 118). The state here carries these
// reports from the slot call to the return, where the caller of library
// code follows one protocol: fault, then pending throw, then recorded error.
#pragma once

#include <cstdint>

#include "zqxf.h"

void VHxf_InitFaults();
void VHxf_TermFaults();

// The fault flag, cleared before every call of library code.
void VHxf_ClearFaultFlag();
bool VHxf_HasFault();
const char* VHxf_FaultMessage();
// Sets the fault from the main program's side (a library that let an
// exception escape).
void VHxf_SetFault(const char* text);

// Clears throw pending and frees the recorded error (the fault stays).
void VHxf_ClearExternalError();
bool VHxf_IsThrowPending();
bool VHxf_HasRecordedError();
// Any of a held unwind, a fault, a pending throw or a recorded error: what
// a caller of library code checks once before it looks for which.
bool VHxf_HasExternalTrouble();
// Keeps the first uncaught throw of a call.
void VHxf_RecordExternalError(const char* identity, uint32_t identityLength, const char* message,
                              uint32_t messageLength, const char* location,
                              uint32_t locationLength);
// Run-time error 5008 with the recorded identity, message and location as
// lines; clears the state and unwinds.
[[noreturn]] void VHxf_RaiseExternalError();

// Around a display subfunction: a throw only sets throw pending; it is not
// delivered to any catch.
void VHxf_EnterDisplay();
void VHxf_LeaveDisplay();

// Slots 93, 118, 126, 127, 128 and 134.
int32_t VHxf_SignalExternalFunctionFault(VHxf_apiHandle* h, const char* text);
int32_t VHxf_LogMessage(VHxf_apiHandle* h, const char* message, int32_t messageLength,
                        int32_t severity, const char* messageClass, int32_t classLength);
int32_t VHxf_IsCatchInScope(VHxf_apiHandle* h, int32_t throwType);
int32_t VHxf_IsCatchActive(VHxf_apiHandle* h, int32_t throwType);
int32_t VHxf_ThrowExternalException(VHxf_apiHandle* h, const char* identity, int32_t identityLength,
                                    const char* message, int32_t messageLength);
int32_t VHxf_ThrowProgramError(VHxf_apiHandle* h, const char* identity, int32_t identityLength,
                               const char* message, int32_t messageLength);
