// Value code generation for literals: a number literal, a string literal or
// a switch literal delivered in the form the caller asks for.
#pragma once

#include <cstdint>

#include "compiler/codegen/context.h"
#include "compiler/codegen/literal_operands.h"

// Value requests.
enum VHcgn_valueRequest : uint32_t {
    VHcgn_toCurrentOutput = 1,
    VHcgn_toOutputOfAction = 2,
    VHcgn_asCounter = 3,
    VHcgn_asLength = 4,
    VHcgn_asOpaque = 5,
    VHcgn_asString = 6,
    VHcgn_asScanInput = 7,
};

void VHcgn_GenerateLiteralValue(const VHcgn_literal& literal, uint32_t request,
                                VHcgn_codeGenContext* context);
