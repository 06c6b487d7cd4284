// The main program's own external functions.
#include "system/libraries_builtins.h"

#include "system/libraries.h"

// Stand-in body: the external-function interface that hands log_message its
// call record (message, class and severity arguments) is not built yet, so
// the function has nothing it could read. The registration is the real one.
extern "C" void VHxf_LogMessage(void*) {}

int32_t VHxf_RegisterLogMessage() {
    return VHsys_RegisterBuiltinFunction("log_message",
                                         reinterpret_cast<void*>(&VHxf_LogMessage)) == 1
               ? 1
               : 0;
}
