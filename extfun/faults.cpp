// The external-error state and its slots (see faults.h).
#include "extfun/faults.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "extfun/interface_tables.h"
#include "system/errors.h"
#include "system/log.h"
#include "system/messages.h"
#include "system/support.h"
#include "vm/catch_throw.h"
#include "vm/machine.h"
#include "vm/run_errors.h"

namespace {

// Keeps what library code reports until the caller of the library can act on it. The slot
// functions check their arguments, then leave words in VHxf_trouble and texts in the state here; a
// library sees 1 for success, or 0 with the reason in its failure indicator. After the return, the
// caller tests those words and reports the fault, unwinds to the catch or raises the recorded
// error.
constexpr size_t kFaultMessageSize = 1024;

struct ErrorState {
    // Outlives VHxf_ClearExternalError, so a caller can clear the error state first and still
    // report this text.
    char faultMessage[kFaultMessageSize + 1] = {};
    // Meaningful only while VHxf_trouble.recorded is set.
    std::string identity, message, location;
    int32_t inDisplay = 0;
};

ErrorState state;

// Zero passes. On success the indicator is left alone, so the slot must still set it to 0.
bool takesLength(VHxf_apiHandle* h, int32_t length) {
    if (length >= 0) return true;
    h->failureIndicator = ZQXF_fi_NegativeLengthArgument;
    return false;
}

// "On line %ld in file %s." for the instruction that called the library.
std::string throwLocation() {
    const char* fileName = "";
    int32_t line = 0;
    VHvm_SourcePositionOfCode(VHvm_ip, &fileName, &line);
    // A long file name is cut to fit, not overrun.
    char text[1200];
    std::snprintf(text, sizeof text, "On line %ld in file %s.", static_cast<long>(line), fileName);
    return text;
}

// Slots 128 and 134: kind 2 offers to #EXTERNAL-EXCEPTION, kind 1 to
// #PROGRAM-ERROR.
int32_t throwToCatch(VHxf_apiHandle* h, uint32_t kind, const char* identity, int32_t identityLength,
                     const char* message, int32_t messageLength) {
    // Tested before the arguments, so inside a display even a throw with null texts counts as
    // taken; nothing is delivered or recorded.
    if (state.inDisplay) {
        VHxf_trouble.throwPending = 1;
        h->failureIndicator = 0;
        return 1;
    }
    if (identity == nullptr || message == nullptr) {
        h->failureIndicator = ZQXF_fi_NullPointerArgument;
        return 0;
    }
    if (!takesLength(h, identityLength) || !takesLength(h, messageLength)) return 0;
    // One call transfers to one catch: the first throw a catch took stands,
    // later ones of the same call are not delivered again.
    if (VHxf_trouble.throwPending) {
        h->failureIndicator = 0;
        return 1;
    }
    std::string location = throwLocation();
    // Safe only after the checks above: a length of -1 would turn into 4294967295.
    const auto idLength = static_cast<uint32_t>(identityLength);
    const auto textLength = static_cast<uint32_t>(messageLength);
    if (VHvm_ThrowToBuiltinCatch(kind, 0, identity, idLength, message, textLength, location.data(),
                                 static_cast<uint32_t>(location.size()))) {
        VHxf_trouble.throwPending = 1;
        h->failureIndicator = 0;
        return 1;
    }
    // The library runs on after this refusal. If a later throw of the same call is caught, that
    // one wins, since the caller tests throw pending before the recorded error and clears both.
    VHxf_RecordExternalError(identity, idLength, message, textLength, location.data(),
                             static_cast<uint32_t>(location.size()));
    h->failureIndicator = ZQXF_fi_ThrowNotCaught;
    return 0;
}

// An unknown throw type answers 0, like a catch that is not there; no failure indicator tells the
// two apart.
int32_t catchQuery(int32_t throwType, bool atLevel) {
    if (throwType != ZQXF_et_ProgramError && throwType != ZQXF_et_ExternalException) return 0;
    const auto identifier = static_cast<uint32_t>(throwType);
    return atLevel ? VHvm_IsCatchArmedAtLevel(identifier) : VHvm_IsCatchArmed(identifier);
}

}  // namespace

VHxf_troubleWords VHxf_trouble;

// Leaves heldUnwind alone, which the interface tables own.
void VHxf_InitFaults() {
    VHxf_trouble.fault = 0;
    state.faultMessage[0] = '\0';
    state.inDisplay = 0;
    VHxf_ClearExternalError();
}

// Runs more than once at shutdown, so it must stay repeatable.
void VHxf_TermFaults() { VHxf_InitFaults(); }

const char* VHxf_FaultMessage() { return state.faultMessage; }

void VHxf_SetFault(const char* text) {
    std::snprintf(state.faultMessage, sizeof state.faultMessage, "%s", text);
    VHxf_trouble.fault = 1;
}

// The call of an external function clears only the fault flag beforehand. Whoever acts on a throw
// or a recorded error must call this, or the next call would appear to have left it.
void VHxf_ClearExternalError() {
    VHxf_trouble.throwPending = 0;
    VHxf_trouble.recorded = false;
    state.identity.clear();
    state.message.clear();
    state.location.clear();
}

bool VHxf_IsThrowPending() { return VHxf_trouble.throwPending != 0; }
bool VHxf_HasRecordedError() { return VHxf_trouble.recorded; }

void VHxf_RecordExternalError(const char* identity, uint32_t identityLength, const char* message,
                              uint32_t messageLength, const char* location,
                              uint32_t locationLength) {
    // The flag decides, not the texts, so a first error with empty texts still keeps later ones
    // out.
    if (VHxf_trouble.recorded) return;
    state.identity.assign(identity, identityLength);
    state.message.assign(message, messageLength);
    state.location.assign(location, locationLength);
    VHxf_trouble.recorded = true;
}

void VHxf_RaiseExternalError() {
    // Texts with a NUL inside show up to it, as every message line does.
    const char* lines = VHsys_ComposeMessageLines(state.identity.c_str(), state.message.c_str(),
                                                  state.location.c_str());
    char* detail = VHsys_ScratchBuffer(0);
    std::snprintf(detail, VHsys_scratchBufferSize, "%s", lines);
    // Comes after the composing, which reads these strings, and before the unwind, which does not
    // return.
    VHxf_ClearExternalError();
    VHvm_ReportRunMessage(VHsys_severityEndsWork, VHerr_uncaughtExternalThrows, detail, "");
    if (VHsys_IsMessageBufferClaimed()) VHsys_ReleaseMessageBuffer();
    VHsys_Unwind();
}

// A flag, not a count: one leave ends the display however many enters came before.
void VHxf_EnterDisplay() { state.inDisplay = 1; }
void VHxf_LeaveDisplay() { state.inDisplay = 0; }

// Slots ---------------------------------------------------------------------

// A fault inside a display subfunction is taken like a throw there: the
// display writes its text in place of the value's and the run goes on.
int32_t VHxf_SignalExternalFunctionFault(VHxf_apiHandle* h, const char* text) {
    if (state.inDisplay) {
        VHxf_trouble.throwPending = 1;
        h->failureIndicator = 0;
        return 1;
    }
    if (text == nullptr) {
        h->failureIndicator = ZQXF_fi_NullPointerArgument;
        return 0;
    }
    // Reads at most 1024 bytes: of a text of 1500, the first 1024 are kept and the NUL goes in the
    // last place of the array. A second fault replaces the first.
    size_t n = strnlen(text, kFaultMessageSize);
    std::memcpy(state.faultMessage, text, n);
    state.faultMessage[n] = '\0';
    VHxf_trouble.fault = 1;
    h->failureIndicator = 0;
    return 1;
}

int32_t VHxf_LogMessage(VHxf_apiHandle* h, const char* message, int32_t messageLength,
                        int32_t severity, const char* messageClass, int32_t classLength) {
    if (message == nullptr || messageClass == nullptr) {
        h->failureIndicator = ZQXF_fi_NullPointerArgument;
        return 0;
    }
    if (!takesLength(h, messageLength) || !takesLength(h, classLength)) return 0;
    // Logging leaves VHxf_trouble untouched, so the run goes on whether or not the write succeeds.
    if (VHsys_LogWrite(message, static_cast<size_t>(messageLength), static_cast<uint32_t>(severity),
                       messageClass, static_cast<size_t>(classLength), VHsys_logMessage) == 0) {
        h->failureIndicator = ZQXF_fi_WriteToLogMessageFailed;
        return 0;
    }
    h->failureIndicator = 0;
    return 1;
}

int32_t VHxf_IsCatchInScope(VHxf_apiHandle*, int32_t throwType) {
    return catchQuery(throwType, false);
}

int32_t VHxf_IsCatchActive(VHxf_apiHandle*, int32_t throwType) {
    return catchQuery(throwType, true);
}

int32_t VHxf_ThrowExternalException(VHxf_apiHandle* h, const char* identity, int32_t identityLength,
                                    const char* message, int32_t messageLength) {
    return throwToCatch(h, ZQXF_et_ExternalException, identity, identityLength, message,
                        messageLength);
}

int32_t VHxf_ThrowProgramError(VHxf_apiHandle* h, const char* identity, int32_t identityLength,
                               const char* message, int32_t messageLength) {
    // Both throw slots share one pending word: once a program error is caught, an external
    // exception thrown in the same call returns 1 but goes nowhere.
    return throwToCatch(h, ZQXF_et_ProgramError, identity, identityLength, message, messageLength);
}
