// Texts of the token kinds in messages.
#include "compiler/frontend/tokens.h"

#include "compiler/frontend/support.h"

// Maps a token kind to the words that messages use for it, dealing with the delimiter and string
// bits before a switch over the other kinds.
const char* VHcfe_TokenKindText(uint32_t kind) {
    // An equality test, because the delimiter bit beside another bit is only a marker.
    if (kind == VHcfe_tokDelimiter) return "Delimiter Token";
    if (kind & VHcfe_tokString) return "an Quintrel string";
    // A delimited name, 512 + 16 = 528, is looked up as 512.
    switch (kind & ~static_cast<uint32_t>(VHcfe_tokDelimiter)) {
    case VHcfe_tokBad: return "Unknown Type of Token";
    case VHcfe_tokCloseBrace: return "}";
    case VHcfe_tokOpenBrace: return "{";
    case VHcfe_tokEndOfFile: return "end of file";
    case VHcfe_tokOperator:
    case VHcfe_tokOperator | VHcfe_tokOperatorLed:
    case VHcfe_tokOperatorLed: return "an Quintrel operator";
    case VHcfe_tokCloseParen: return ")";
    case VHcfe_tokOpenParen: return "(";
    case VHcfe_tokName: return "an Quintrel name";
    case VHcfe_tokNumber: return "an Quintrel numeric literal";
    case VHcfe_tokPeriod: return ".";
    case VHcfe_tokCloseSquare: return "]";
    case VHcfe_tokOpenSquare: return "[";
    default: VHcfe_InternalError(VHcfe_modScanner, __LINE__);
    }
}
