// PREFIX-FUNCTION, INFIX-FUNCTION and CONVERSION-FUNCTION: functions that
// overload operators and type conversions of the expression language.
#pragma once

#include <cstdint>

struct VHcgn_codeGenContext;

enum VHcgn_operatorForm : uint32_t {
    VHcgn_prefixForm = 1,
    VHcgn_infixForm = 2,
    VHcgn_conversionForm = 3
};

struct VHcgn_functionRecord;

// The function record of a user signature's function view, or null.
VHcgn_functionRecord* VHcgn_OperatorFunctionRecord(const void* view);
void VHcgn_TermOperatorFunctions();

// The rest of the definition after the form keyword.
void VHcgn_CompileOperatorFunction(uint32_t form, uint32_t returnKeyword, uint32_t returnKind,
                                   uint32_t returnSubtype, bool external,
                                   VHcgn_codeGenContext* context);
