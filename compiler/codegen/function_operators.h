// PREFIX-FUNCTION, INFIX-FUNCTION and CONVERSION-FUNCTION: functions that
// overload operators and type conversions of the expression language.
#pragma once

#include <cstdint>

struct VHcgn_codeGenContext;

enum VHcgn_operatorForm : uint32_t { VHcgn_prefixForm = 1, VHcgn_infixForm = 2, VHcgn_conversionForm = 3 };

// The rest of the definition after the form keyword.
void VHcgn_CompileOperatorFunction(uint32_t form, uint32_t returnKeyword, uint32_t returnKind, uint32_t returnSubtype,
                                   bool external, VHcgn_codeGenContext* context);
