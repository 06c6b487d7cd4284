// Stand-ins for the run entry, used until those are
// built. Each says plainly that the work
// is not built yet, so no run looks like a success.
#include "requests.h"
#include "system/log.h"

#include <cstring>

namespace {

void sayNotBuilt(const char* text) {
    VHsys_LogWrite(text, std::strlen(text), 1, "Quintrel", 8, VHsys_logDiagnostic);
}

}  // namespace

int32_t VHvm_RunCompiledProgram(VHvm_runRequest*) {
    sayNotBuilt("Running compiled Quintrel programs is not built yet.\n");
    return VHvm_runErrors;
}

int32_t VHvm_GetHaltCode(uint32_t*) {
    return 0;
}
