// Support-layer calls of the code generator.
#include "compiler/codegen/codegen_support.h"

#include "system/diagnostics.h"
#include "system/errors.h"

void VHcgn_InternalError(int32_t module, int32_t line) { VHsys_InternalError(module, line); }

int32_t VHcgn_ReportNoUnwind(uint32_t severity, int32_t code, const char* text, const char* detail1,
                             const char* detail2, const char* file, int32_t line) {
    return VHsys_ReportMessage(severity, code, text, detail1, detail2, file, line);
}

int32_t VHcgn_Report(uint32_t severity, int32_t code, const char* text, const char* detail1,
                     const char* detail2, const char* file, int32_t line) {
    int32_t answer = VHcgn_ReportNoUnwind(severity, code, text, detail1, detail2, file, line);
    if (answer == 0) VHsys_Unwind();
    return answer;
}

void VHcgn_ReportCompileError(int32_t code, const char* text, const char* detail) {
    VHcgn_Report(1, code, text, detail, nullptr, nullptr, 0);
}

void VHcgn_ReportCompileWarning(int32_t code, const char* text, const char* detail) {
    VHcgn_Report(0, code, text, detail, nullptr, nullptr, 0);
}
