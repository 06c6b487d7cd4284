// Small top-level declarations of the front end: INCLUDE-GUARD, DELIMITER,
// SYMBOL and NAME-LETTERS.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image.h"

struct VHcgn_codeGenContext;

// INCLUDE-GUARD.
void VHcfe_InitIncludeGuards();
void VHcfe_TermIncludeGuards();
void VHcfe_CompileIncludeGuard();
int VHcfe_IsIncludeGuardKnown(const char* name);
void VHcfe_AddIncludeGuard(const char* name);

// DELIMITER and SYMBOL.
void VHcfe_InitDelimiter();
void VHcfe_ClearSymbols();
void VHcfe_TermSymbols();
int VHcfe_DelimiterDeclared();
int VHcfe_SymbolDeclared();
void VHcfe_CompileDelimiterDeclaration(VHcgn_codeGenContext* context);
void VHcfe_CompileSymbolDeclaration(uint32_t alreadyDeclared, VHcgn_codeGenContext* context);
void VHcfe_InstallDefaultDelimiter();
void VHcfe_WriteSymbols(const VHimg_writer& write);
void VHcfe_WriteDelimiter(const VHimg_writer& write);

// A constant string operand at the current token: a string literal with its
// escapes expanded. 1 with the text (valid until the next token), 0 when the
// token is none (nothing consumed) or its expansion failed (consumed).
int VHcfe_ReadConstantString(const char** text, size_t* length);
// The same expansion with the token left current; a message the expansion
// leaves pending is reported. 0 when the token is no string literal or its
// expansion failed; the text is then whatever was expanded.
int VHcfe_ExpandStringToken(const char** text, size_t* length);
// The text of a name given either way: a name token (its backquote stripped
// and reported) or a string literal expanded as above; the token is left
// current. 0 when the string's expansion failed.
int VHcfe_NameOrStringText(const char** text, size_t* length);
int VHcfe_IsStringExpressionStart();

// DECLARE NAME-LETTERS.
void VHcfe_CompileNameLetters(VHcgn_codeGenContext* context, uint32_t* phase, uint32_t* declared);

// The compile-wide flag that name binding tests.
void VHcfe_SetNameBindingDeclared();
int VHcfe_NameBindingDeclared();

// Count of "y" format items used (the SYMBOL check at the end).
uint32_t* VHcfe_YFormatItemCount();
