// The main program's own external functions, registered in the built-in
// registry (library name "#BUILTIN").
#pragma once

#include <cstdint>

// Registers log_message; 1 when the registry accepted it, 0 otherwise (the
// driver then stops with its start-up internal-error report).
int32_t VHxf_RegisterLogMessage();

// Entry of the built-in log_message. This is the registered address; the body
// is a stand-in until the external-function interface provides the call
// record it reads its arguments from.
extern "C" void VHxf_LogMessage(void* callRecord);
