// Support-layer calls of the code generator.
#include "compiler/codegen/codegen_support.h"

#include "system/diagnostics.h"
#include "system/errors.h"

// Each call here goes on to the system diagnostics layer, with VHcgn_Report adding an unwind on a
// 0 answer to what VHcgn_ReportNoUnwind does and the two compile helpers fixing its severity.
void VHcgn_InternalError(int32_t module, int32_t line) { VHsys_InternalError(module, line); }

int32_t VHcgn_ReportNoUnwind(uint32_t severity, VHsys_error error, const char* detail1,
                             const char* detail2, const char* file, int32_t line) {
    return VHsys_ReportMessage(severity, VHsys_ErrorCode(error), VHsys_ErrorText(error), detail1,
                               detail2, file, line);
}

int32_t VHcgn_Report(uint32_t severity, VHsys_error error, const char* detail1, const char* detail2,
                     const char* file, int32_t line) {
    int32_t answer = VHcgn_ReportNoUnwind(severity, error, detail1, detail2, file, line);
    if (answer == 0) VHsys_Unwind();
    return answer;
}

// The hook's answer is dropped here because VHcgn_Report has already acted on a 0.
void VHcgn_ReportCompileError(VHsys_error error, const char* detail) {
    VHcgn_Report(1, error, detail, nullptr, nullptr, 0);
}

void VHcgn_ReportCompileWarning(VHsys_error error, const char* detail) {
    VHcgn_Report(0, error, detail, nullptr, nullptr, 0);
}
