// Operator and conversion functions (see function_operators.h).
#include "compiler/codegen/function_operators.h"

#include "compiler/frontend/keywords.h"
#include "compiler/frontend/parser.h"

void VHcgn_CompileOperatorFunction(uint32_t form, uint32_t, uint32_t, uint32_t, bool, VHcgn_codeGenContext*) {
    VHcfe_ReportConstructNotImplemented(form == 1   ? VHcfe_kwPREFIX_FUNCTION
                                        : form == 2 ? VHcfe_kwINFIX_FUNCTION
                                                    : VHcfe_kwCONVERSION_FUNCTION);
    VHcfe_SkipToNextRule();
}
