// Module numbers of the expression compiler in internal-error reports, and
// the texts it reports with that the catalogue does not hold.
#pragma once

#include <cstdint>

#include "compiler/frontend/support.h"

enum VHcex_moduleNumber : int32_t {
    VHcex_modOperators = 73,
    VHcex_modParser = 74,
    VHcex_modNormalize = 75,
    VHcex_modConversions = 76,
    VHcex_modChecks = 77,
    VHcex_modCounters = 78,
};

// Texts the catalogue does not hold.
inline constexpr const char VHcex_textTokenUnexpected[] = "Current token is unexpected.";
inline constexpr const char VHcex_textForToken[] = "For token '%s'.";
inline constexpr const char VHcex_textInfixSignature[] =
    "An argument for operator '%s' is of the wrong type.  The type signature is '%s %s %s'.";
inline constexpr const char VHcex_textUnarySignature[] =
    "An argument for operator '%s' is of the wrong type.  The type signature is '%s %s'.";
inline constexpr const char VHcex_textExpectingType[] =
    "Expecting an expression returning type %s, encountered one of type %s.";
inline constexpr const char VHcex_textExpectingTypeWith[] =
    "Expecting an expression returning type %s, encountered one of type %s.  %s";
inline constexpr const char VHcex_textCascadeOverloaded[] =
    "Overloaded cascading comparisons are not yet supported.";
inline constexpr const char VHcex_textFormatNeedsString[] =
    "Format string '...%c' requires a string expression.";
