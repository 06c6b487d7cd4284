// The token reader: gives the parser one current token at a time, from the
// scanner or from the tokens pushed back by the parser, and with -expand
// copies every token to the log.
#pragma once

#include <cstddef>
#include <cstdint>

#include "compiler/frontend/tokens.h"

void VHcfe_InitTokenReader(uint32_t expandMacros);
void VHcfe_TermTokenReader();

// Makes the next token current.
void VHcfe_NextToken();
// Pushes a token back (at most two at a time); the next VHcfe_NextToken
// makes it current again.
void VHcfe_PushBackToken(uint32_t kind, const char* text, size_t length, uint32_t line);
// Look one token ahead: save the current token, advance, then push the
// current one back and make the saved one current again.
void VHcfe_SaveToken();
void VHcfe_PushBackAndRestore();

void VHcfe_EnableMacroExpansion();
void VHcfe_DisableMacroExpansion();
int VHcfe_MacroExpansionEnabled();

// A source file was opened, or one ended (with the name of the file below).
void VHcfe_SourceOpened(const char* name);
void VHcfe_SourceClosed(const char* name);
