// Program-level declarations that set program-wide properties before the
// rules: BINARY-INPUT and BINARY-OUTPUT (byte orderings), ESCAPE (the escape
// character of string literals and format items), LETTERS (further letters
// and their case pairs) and NEWLINE (the text a newline stands for).
#pragma once

#include <cstdint>

#include "compiler/codegen/context.h"

// tooLate: the ordering was fixed implicitly by the first rule; value and
// declared: the recorded ordering and whether one was declared.
void VHcgn_CompileBinaryDeclaration(VHcgn_codeGenContext* context, uint32_t keyword,
                                    uint32_t* tooLate, uint32_t* value, uint32_t* declared);
void VHcgn_CompileEscapeDeclaration(VHcgn_codeGenContext* context);
void VHcgn_CompileLettersDeclaration(VHcgn_codeGenContext* context);
void VHcgn_CompileNewlineDeclaration(VHcgn_codeGenContext* context);
