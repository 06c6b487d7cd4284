// Names of the program messages the system reports: VHerr_<name> stands for
// one code with its main text, as listed in system/error_codes.def. The
// reporters of the compiler and the run time take these names; the severity
// is the reporter's.
#pragma once

#include <cstdint>

#include "system/message_ids.h"
#include "vhsys.h"

enum VHsys_error : uint32_t {
#define VHSYS_ERROR(name, code, message) VHerr_##name,
#define VHSYS_ERROR_TEXT(name, code, text) VHerr_##name,
#include "system/error_codes.def"
#undef VHSYS_ERROR
#undef VHSYS_ERROR_TEXT
    VHsys_errorCount
};

// A code and its main text: a catalogue text, or (message 0) a text of its
// own that the catalogue does not hold.
struct VHsys_errorEntry {
    int32_t code;
    VHsys_messageId message;
    const char* text;
};

inline constexpr VHsys_errorEntry VHsys_errorTable[VHsys_errorCount] = {
#define VHSYS_ERROR(name, code, message) {code, VHmsg_##message, nullptr},
#define VHSYS_ERROR_TEXT(name, code, text) {code, 0, text},
#include "system/error_codes.def"
#undef VHSYS_ERROR
#undef VHSYS_ERROR_TEXT
};

constexpr int32_t VHsys_ErrorCode(VHsys_error error) { return VHsys_errorTable[error].code; }

// The main text: the catalogue's (through the services table, so a claimed
// message buffer holds a copy) or the entry's own.
const char* VHsys_ErrorText(VHsys_error error);

static_assert(VHsys_ErrorCode(VHerr_internalError) == VHsys_codeInternalError);
static_assert(VHsys_ErrorCode(VHerr_systemCallFailure) == VHsys_codeSystemCallFailure);
static_assert(VHsys_ErrorCode(VHerr_insufficientMemory) == VHsys_codeInsufficientMemory);
