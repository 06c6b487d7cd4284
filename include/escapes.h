// String escapes and format items: the one scanner for the escape sequences
// and format items of string literals, used by the compiler and by the
// FORMAT operator at run time, and started and stopped with the support
// layer (system/escapes.cpp). Problems are not reported here: the most
// severe one is kept as the scanner record's pending message.
#pragma once

#include <cstddef>
#include <cstdint>

#include "system/error_codes.h"

// Modifier bits of a format item.
enum VHcex_modifierBit : uint32_t {
    VHcex_modE = 1,
    VHcex_modH = 2,
    VHcex_modJ = 4,
    VHcex_modK = 8,
    VHcex_modL = 16,
    VHcex_modO = 32,
    VHcex_modP = 64,
    VHcex_modS = 128,
    VHcex_modU = 256,
    VHcex_modW = 512,
    VHcex_modZ = 1024,
    VHcex_modDigits = 4096,
    VHcex_modWidth = 16384,
    VHcex_modRadix = 32768,
};

struct VHcex_formatItem {
    uint32_t modifiers;
    int32_t width;  // -1 when no width was given
    uint32_t digits;
    uint32_t radix;  // 0 when none was given
};

inline constexpr uint32_t VHcex_noPendingMessage = 999;

struct VHcex_formatScanner {
    char* text;  // next character to scan
    size_t remaining;
    uint32_t currentLine;
    uint32_t pendingCode;  // 999: none
    VHsys_error pendingError;  // the pending message (when there is one)
    uint32_t pendingSeverity;  // 0 warning, 1 error
    uint32_t firstLine;  // line of the literal's token
    uint32_t secondLine;  // the current line
    uint32_t pendingLine;
    char* work;  // the shared work buffer
    const char* pendingText;
    const char* pendingDetail;
    const char* pendingDetail2;
};

// Results of VHcex_ScanNextPiece.
enum VHcex_pieceResult : int32_t {
    VHcex_piecePlain = 1,
    VHcex_pieceItem = 2,
    VHcex_pieceNone = 4,
    VHcex_pieceError = 5,
};

void VHcex_InitFormatItems();
void VHcex_TermFormatItems();
void VHcex_SetEscapeCharacter(int c);
int VHcex_EscapeCharacter();
// The NEWLINE sequence that %n expands to (null: the line-end character).
void VHcex_SetNewlineSequence(const char* text, size_t length);

void VHcex_InitFormatScanner(VHcex_formatScanner* scanner);
void VHcex_SetScannerText(char* text, size_t length, VHcex_formatScanner* scanner);
int32_t VHcex_ScanNextPiece(char* letter, uint32_t line, VHcex_formatItem* item, char** start,
                            size_t* length, VHcex_formatScanner* scanner);
int32_t VHcex_ParseParenthesisedName(char** start, size_t* length, VHcex_formatScanner* scanner);
int32_t VHcex_ExpandStringEscapes(char** start, size_t* length, char* text, size_t textLength,
                                  VHcex_formatScanner* scanner);
int32_t VHcex_ExpandCharacterSetString(char** start, size_t* length, char* text, size_t textLength,
                                       VHcex_formatScanner* scanner);
int32_t VHcex_IsPlainText(const char* text, size_t length);
int32_t VHcex_IsSingleParenFormatItem(const char* text, size_t length, char letter1, char letter2);
void VHcex_ParseFormatModifiers(char* text, size_t length, uint32_t allowed, const char* phrase,
                                VHcex_formatItem* item, VHcex_formatScanner* scanner);
uint32_t VHcex_ParseTokenFormatModifiers(char* text, size_t length, uint32_t allowed,
                                         const char* phrase, VHcex_formatScanner* scanner);
int32_t VHcex_CheckAllowedModifiers(uint32_t allowed, VHcex_formatItem* item, const char* phrase,
                                    VHcex_formatScanner* scanner);
int32_t VHcex_CheckFormatModifiers(VHcex_formatItem* item, char letter, const char* phrase,
                                   VHcex_formatScanner* scanner);
void VHcex_ModifierLetters(char* buffer, uint32_t bits);

// Stores a pending message (the most severe first found wins).
void VHcex_SetPendingMessage(VHcex_formatScanner* scanner, VHsys_error error, uint32_t severity,
                             const char* detail);
