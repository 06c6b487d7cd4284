// Token kinds and the current token of the compiler front end.
//
// Every token has exactly one main kind bit; the delimiter bit may be added
// to it. Only the low 16 bits are used; the string bit is also tested as the
// sign of the low 16 bits.
#pragma once

#include <cstddef>
#include <cstdint>

enum VHcfe_tokenKind : uint32_t {
    VHcfe_tokNone = 1,  // no token read yet
    VHcfe_tokBad = 2,  // a lexical error was found (already reported)
    VHcfe_tokCloseBrace = 4,
    VHcfe_tokOpenBrace = 8,
    VHcfe_tokDelimiter = 16,
    VHcfe_tokEndOfFile = 32,
    VHcfe_tokOperator = 64,
    VHcfe_tokCloseParen = 128,
    VHcfe_tokOpenParen = 256,
    VHcfe_tokName = 512,
    VHcfe_tokOperatorLed = 1024,  // operator led by '-' or a class-14 character
    VHcfe_tokNumber = 2048,
    VHcfe_tokPeriod = 4096,
    VHcfe_tokCloseSquare = 8192,
    VHcfe_tokOpenSquare = 16384,
    VHcfe_tokString = 32768,
};

// Longest token text, without its NUL.
inline constexpr size_t VHcfe_maxTokenLength = 2048;

// The raw token the scanner produces.
struct VHcfe_scannedToken {
    uint32_t kind;
    char* text;  // NUL-terminated, in the scanner's buffer
    size_t length;
    uint32_t line;
};

// The current token; the token reader is its only writer.
struct VHcfe_currentToken {
    uint32_t kind;
    char text[VHcfe_maxTokenLength + 1];
    size_t length;
    uint32_t line;
    uint32_t reportLine;  // line of the token before (errors go here)
    const char* sourceName;  // name of the file being read

    // The save slot of one look-ahead.
    uint32_t savedKind;
    char savedText[VHcfe_maxTokenLength + 1];
    size_t savedLength;
    uint32_t savedLine;
    uint32_t savedReportLine;
};

extern VHcfe_currentToken VHcfe_token;

// Message text of a token kind; an unknown kind is an internal error.
const char* VHcfe_TokenKindText(uint32_t kind);
