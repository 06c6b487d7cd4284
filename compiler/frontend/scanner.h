// The scanner: cuts the characters of the source file on top of the include
// stack into raw tokens, and reports its own lexical errors (at most one per
// source line, except the two that are reported every time).
#pragma once

#include <cstdint>

#include "compiler/frontend/tokens.h"

// Scanner classes of bytes.
enum VHcfe_scannerClass : uint8_t {
    VHcfe_scInvalid = 1,
    VHcfe_scComment = 2,
    VHcfe_scOpenBrace = 3,
    VHcfe_scCloseBrace = 4,
    VHcfe_scDelimiter = 5,
    VHcfe_scCloseParen = 6,
    VHcfe_scOpenParen = 7,
    VHcfe_scMinus = 8,
    VHcfe_scNameStart = 9,
    VHcfe_scLetter = 11,
    VHcfe_scDigit = 12,
    VHcfe_scOperatorPart = 13,
    VHcfe_scOperatorStart = 14,
    VHcfe_scPeriod = 15,
    VHcfe_scCloseSquare = 16,
    VHcfe_scOpenSquare = 17,
    VHcfe_scContinuation = 18,
    VHcfe_scQuote = 19,
    VHcfe_scWhiteSpace = 20,
};

void VHcfe_InitScanner();
void VHcfe_TermScanner();

// Scans the next raw token from the current source file into *token (its
// text lives in the scanner's buffer until the next scan).
void VHcfe_ScanToken(VHcfe_scannedToken* token);

void VHcfe_SetEscapeCharacter(int c);
// The escape character of string literals in force.
int VHcfe_EscapeCharacter();
// Forgets the line of the last scanner error (a new file begins or ends).
void VHcfe_ResetScannerErrorLine();
int VHcfe_IsStringCharacter(int c);
int VHcfe_IsLetter(int c);
void VHcfe_MakeBackquoteDelimiter();
void VHcfe_SkipInterpreterLine();
uint8_t VHcfe_ScannerClass(int c);
