// Identifiers of the catalogue texts the front end reports with. The texts
// themselves are the catalogue's (system/message_texts).
#ifndef QUINTREL_COMPILER_FRONTEND_MESSAGES_H
#define QUINTREL_COMPILER_FRONTEND_MESSAGES_H

#include <cstdint>

#include "compiler/frontend/support.h"

// Class 1: scanner and common texts.
inline constexpr uint32_t VHcfe_msgForFile = VHcfe_class1(24);
// The argument is the number of the text within its class. Numbers have gaps, such as 29 to 31
// just below, and must not be closed up: a changed number selects another text.
inline constexpr uint32_t VHcfe_msgInvalidCharacter = VHcfe_class1(27);
inline constexpr uint32_t VHcfe_msgEofInString = VHcfe_class1(28);
inline constexpr uint32_t VHcfe_msgSyntaxError = VHcfe_class1(29);
inline constexpr uint32_t VHcfe_msgContinuationNotFollowed = VHcfe_class1(31);
inline constexpr uint32_t VHcfe_msgInvalidCharCode = VHcfe_class1(32);
// Name, operator and number each have a detail text here, 33 to 35. The matching main texts at 51
// and 52 cover names and numbers only, so there is no fixed distance from a detail to its message.
inline constexpr uint32_t VHcfe_msgNameTooLargeDetail = VHcfe_class1(33);
inline constexpr uint32_t VHcfe_msgOperatorTooLargeDetail = VHcfe_class1(34);
inline constexpr uint32_t VHcfe_msgNumberTooLargeDetail = VHcfe_class1(35);
inline constexpr uint32_t VHcfe_msgFoundWhileContinuing = VHcfe_class1(36);
inline constexpr uint32_t VHcfe_msgSymbolMissingDetail = VHcfe_class1(43);
inline constexpr uint32_t VHcfe_msgSymbolMissing = VHcfe_class1(44);
// The detail is 49 while its message, VHcfe_msgInvalidNumber, is 53; the two are separate
// catalogue entries and are not interchangeable.
inline constexpr uint32_t VHcfe_msgInvalidNumberDetail = VHcfe_class1(49);
inline constexpr uint32_t VHcfe_msgExpectingReceived = VHcfe_class1(50);
inline constexpr uint32_t VHcfe_msgNameTooLarge = VHcfe_class1(51);
inline constexpr uint32_t VHcfe_msgNumberTooLarge = VHcfe_class1(52);
inline constexpr uint32_t VHcfe_msgInvalidNumber = VHcfe_class1(53);
inline constexpr uint32_t VHcfe_msgStringIsDetail = VHcfe_class1(54);
inline constexpr uint32_t VHcfe_msgStringNotEnded = VHcfe_class1(55);
inline constexpr uint32_t VHcfe_msgStringTooLarge = VHcfe_class1(56);
// Stands out of numeric order, beside the other string texts. The order of these lines has no
// effect, so check the whole list before taking a number as free.
inline constexpr uint32_t VHcfe_msgStringStartingDetail = VHcfe_class1(22);
// The long and short forms have their own numbers, 57 and 59, with a different text at 58 between
// them.
inline constexpr uint32_t VHcfe_msgReachedEndLong = VHcfe_class1(57);
inline constexpr uint32_t VHcfe_msgStringIsShort = VHcfe_class1(58);
inline constexpr uint32_t VHcfe_msgReachedEnd = VHcfe_class1(59);
inline constexpr uint32_t VHcfe_msgQuoted = VHcfe_class1(61);

// Class 2: compiler messages.
inline constexpr uint32_t VHcfe_msgDeclarationIs = VHcfe_class2(470);
inline constexpr uint32_t VHcfe_msgRepeatedDeclaration = VHcfe_class2(482);
inline constexpr uint32_t VHcfe_msgConsecutiveConditions = VHcfe_class2(490);
// The numbers do not follow the count of choices: three is 501, four is 502, but two is 523.
// Select the constant by name rather than computing it from the count.
inline constexpr uint32_t VHcfe_msgThreeChoices = VHcfe_class2(501);
inline constexpr uint32_t VHcfe_msgFourChoices = VHcfe_class2(502);
inline constexpr uint32_t VHcfe_msgTwoChoices = VHcfe_class2(523);
// The plain form comes first here, 535 before 536, but for rules the order is reversed: 537 is the
// "In" form and 538 the plain one. Adding 1 to reach the "In" form would therefore work for
// declarations and pick the wrong text for rules.
inline constexpr uint32_t VHcfe_msgDeclarationNotAllowed = VHcfe_class2(535);
inline constexpr uint32_t VHcfe_msgDeclarationNotAllowedIn = VHcfe_class2(536);
inline constexpr uint32_t VHcfe_msgRuleNotAllowedIn = VHcfe_class2(537);
inline constexpr uint32_t VHcfe_msgRuleNotAllowed = VHcfe_class2(538);
inline constexpr uint32_t VHcfe_msgInvalidPosition = VHcfe_class2(539);
inline constexpr uint32_t VHcfe_msgAtLeastOneRule = VHcfe_class2(540);
inline constexpr uint32_t VHcfe_msgARule = VHcfe_class2(548);
inline constexpr uint32_t VHcfe_msgHyphenPair = VHcfe_class2(549);
inline constexpr uint32_t VHcfe_msgTooManyFiles = VHcfe_class2(572);
inline constexpr uint32_t VHcfe_msgGuardExpected = VHcfe_class2(573);
// Distinct from VHcfe_msgExpectingReceived, which is number 50 in class 1; both the class and the
// number differ.
inline constexpr uint32_t VHcfe_msgExpectingReceivedQuoted = VHcfe_class2(636);
inline constexpr uint32_t VHcfe_msgConditionsInARow = VHcfe_class2(649);
inline constexpr uint32_t VHcfe_msgStringForDelimiter = VHcfe_class2(669);
inline constexpr uint32_t VHcfe_msgStringsForSymbol = VHcfe_class2(684);
inline constexpr uint32_t VHcfe_msgNotValidInteger = VHcfe_class2(766);
inline constexpr uint32_t VHcfe_msgContinuationMisused = VHcfe_class2(788);
inline constexpr uint32_t VHcfe_msgContinuationOnlyAfterString = VHcfe_class2(789);
inline constexpr uint32_t VHcfe_msgBackquoteAlone = VHcfe_class2(895);
inline constexpr uint32_t VHcfe_msgKeywordUnavailable = VHcfe_class2(903);
// Function, opaque and variable take 904, 905 and 906 in that order, one text for each kind.
inline constexpr uint32_t VHcfe_msgOverriddenByFunction = VHcfe_class2(904);
inline constexpr uint32_t VHcfe_msgOverriddenByOpaque = VHcfe_class2(905);
inline constexpr uint32_t VHcfe_msgOverriddenByVariable = VHcfe_class2(906);
inline constexpr uint32_t VHcfe_msgKeywordNotRecognized = VHcfe_class2(933);
inline constexpr uint32_t VHcfe_msgBackquotedName = VHcfe_class2(940);
inline constexpr uint32_t VHcfe_msgConstantStringForFileName = VHcfe_class2(985);
inline constexpr uint32_t VHcfe_msgNewlineAndMode = VHcfe_class2(986);
// The highest number in this list; it still fits in ten bits, whose limit is 1023.
inline constexpr uint32_t VHcfe_msgNamecaseDeprecated = VHcfe_class2(1002);

#endif
