// Module numbers of the expression compiler in internal-error reports, and
// the texts it reports with: catalogue identifiers where the catalogue holds
// the text, the texts themselves where it does not.
#ifndef QUINTREL_COMPILER_EXPRESSIONS_EXPR_MESSAGES_H
#define QUINTREL_COMPILER_EXPRESSIONS_EXPR_MESSAGES_H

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

inline constexpr uint32_t VHcex_class1(uint32_t index) { return 0x10000000u + index; }
inline constexpr uint32_t VHcex_class2(uint32_t index) { return 0x20000000u + index; }

// Catalogue texts.
inline constexpr uint32_t VHcex_msgSyntaxError = VHcex_class1(29);
inline constexpr uint32_t VHcex_msgInvalidNumber = VHcex_class1(53);
inline constexpr uint32_t VHcex_msgNotValidInteger = VHcex_class2(766);
inline constexpr uint32_t VHcex_msgOperatorIs = VHcex_class2(771);
inline constexpr uint32_t VHcex_msgConversionNoneDefined = VHcex_class2(1015);
inline constexpr uint32_t VHcex_msgConversionNoneDefinedFor = VHcex_class2(1014);
inline constexpr uint32_t VHcex_msgConversionError = VHcex_class2(1013);
inline constexpr uint32_t VHcex_msgConversionCircular = VHcex_class2(1012);
inline constexpr uint32_t VHcex_msgObsoleteKeyword = VHcex_class2(1003);
inline constexpr uint32_t VHcex_msgKeywordSequenceDeprecated = VHcex_class2(1006);
inline constexpr uint32_t VHcex_msgDivideByZero = VHcex_class2(763);
inline constexpr uint32_t VHcex_msgRemainderByZero = VHcex_class2(764);
inline constexpr uint32_t VHcex_msgInvalidRadix = VHcex_class2(710);
inline constexpr uint32_t VHcex_msgRadixRange = VHcex_class1(39);
inline constexpr uint32_t VHcex_msgInvalidBasedCharacter = VHcex_class1(9);
inline constexpr uint32_t VHcex_msgBasedCharacterDetail = VHcex_class1(15);
inline constexpr uint32_t VHcex_msgInvalidNumericConversion = VHcex_class1(16);
inline constexpr uint32_t VHcex_msgTooLargeForCounter = VHcex_class2(709);
inline constexpr uint32_t VHcex_msgRepeatedNegative = VHcex_class2(970);
inline constexpr uint32_t VHcex_msgMissingFormatItem = VHcex_class1(41);
inline constexpr uint32_t VHcex_msgFormatStringIs = VHcex_class1(42);
inline constexpr uint32_t VHcex_msgNoValueReturned = VHcex_class2(952);

// Texts the catalogue does not hold.
inline constexpr const char VHcex_textPrecedenceTooLow[] =
    "Operator precedence too low for current context.";
inline constexpr const char VHcex_textTokenUnexpected[] = "Current token is unexpected.";
inline constexpr const char VHcex_textForToken[] = "For token '%s'.";
inline constexpr const char VHcex_textTypeMismatch[] = "Operator type mismatch";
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

#endif
