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

// What a library left behind, in the words that the test after every call
// of library code reads inline. Only the functions here and the held-unwind
// functions of the interface tables change them.
struct VHxf_troubleWords {
    int32_t heldUnwind = 0;  // 0 none, 1 an unwind, 2 exhausted memory
    int32_t fault = 0;
    int32_t throwPending = 0;
    bool recorded = false;
};
extern VHxf_troubleWords VHxf_trouble;

void VHxf_InitFaults();
void VHxf_TermFaults();

// The fault flag, cleared before every call of library code.
inline void VHxf_ClearFaultFlag() { VHxf_trouble.fault = 0; }
inline bool VHxf_HasFault() { return VHxf_trouble.fault != 0; }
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
inline bool VHxf_HasExternalTrouble() {
    return (VHxf_trouble.heldUnwind | VHxf_trouble.fault | VHxf_trouble.throwPending) != 0 ||
           VHxf_trouble.recorded;
}
// Keeps the first uncaught throw of a call.
void VHxf_RecordExternalError(const char* identity, uint32_t identityLength, const char* message,
                              uint32_t messageLength, const char* location,
                              uint32_t locationLength);
// Run-time error 5008 with the recorded identity, message and location as
// lines; clears the state and unwinds.
[[noreturn]] void VHxf_RaiseExternalError();

// Around a display subfunction: a throw or a fault only sets throw pending;
// it is not delivered to any catch.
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
