// Macros: the MACRO declaration, the macro table with the built-in bracket
// pairs, and the recognition and expansion of invocations for the token
// reader.
#pragma once

#include "compiler/frontend/tokens.h"

void VHcfe_InitMacros();
void VHcfe_TermMacros();

// Reads one MACRO declaration (the keyword MACRO already consumed, macro
// expansion disabled) and stores the macro.
void VHcfe_CompileMacroDeclaration();

// The token reader's source of raw tokens: the next token from the scanner,
// from an expansion or from tokens given back after a failed invocation,
// with invocations recognised and expanded while lookup is on. *token stays
// valid until the next call.
void VHcfe_NextMacroToken(VHcfe_scannedToken* token, int lookup);
