// Parser support and compile-error reporting: the reporters (at most one
// error per source line), the Expecting messages, keyword access to the
// current token, name classes and error recovery.
#ifndef QUINTREL_COMPILER_FRONTEND_PARSER_H
#define QUINTREL_COMPILER_FRONTEND_PARSER_H

#include <cstddef>
#include <cstdint>

#include "compiler/frontend/keyword_table.h"
#include "compiler/frontend/token_reader.h"
#include "compiler/frontend/tokens.h"

struct VHcex_formatScanner;
struct VHcgn_codeGenContext;

// Longest name copied into a message.
inline constexpr size_t VHcfe_maxNameForMessage = 1000;

// Error state.
void VHcfe_ResetErrorState();
void VHcfe_MarkProgramInError();
// 1 until the first error (reported or suppressed).
int VHcfe_ProgramIsClean();
// 1 while the compile is clean, 2 once any error was seen.
uint32_t VHcfe_CompileState();
void VHcfe_SetCompileStateErrors();
uint32_t VHcfe_LastErrorLine();
void VHcfe_SetLastErrorLine(uint32_t line);
// Records a line on which an error was reported by another reporter (the
// scanner), so that the parser reports nothing more on it.
void VHcfe_NoteErrorLine(uint32_t line);

// The reporters. ReportError returns the new last-error line (the old one
// when suppressed); neither returns when the message hook refuses.
uint32_t VHcfe_ReportError(uint32_t code, const char* text, const char* detail1, const char* detail2);
int32_t VHcfe_ReportWarning(uint32_t code, const char* text, const char* detail1, const char* detail2);
// Error 3023 "Syntax Error." with a detail.
uint32_t VHcfe_ReportSyntaxError(const char* detail);

// The Expecting message for the current token.
void VHcfe_ReportExpecting(const char* description);
void VHcfe_ReportExpected(uint32_t messageId);
const char* VHcfe_QuoteForMessage(const char* text);
const char* VHcfe_TokenDisplayText(char* text, size_t length, uint32_t kind);
const char* VHcfe_CurrentTokenDisplayText();
void VHcfe_ReportBackquotedName(const char* text);

// Keyword access to the current token.
VHcfe_keywordEntry* VHcfe_LookUpTokenKeyword(uint32_t mode, int* hidden);
uint32_t VHcfe_CurrentKeyword();
uint32_t VHcfe_PeekKeyword();
int VHcfe_TestKeyword(uint32_t keyword, uint32_t mode);
int VHcfe_TestSymbolOrKeyword(char c, uint32_t keyword, uint32_t mode);
int VHcfe_TestNextTokenKeyword(uint32_t keyword, uint32_t mode);
uint32_t VHcfe_KeywordOfName(const char* text, size_t length);
void VHcfe_AcceptToken();
void VHcfe_ExpectToken(uint32_t kindMask);
void VHcfe_ExpectKeyword(uint32_t keyword);
void VHcfe_ExpectEitherKeyword(uint32_t a, uint32_t b);
void VHcfe_ExpectCharacter(char c);
void VHcfe_ExpectSymbolOrKeyword(char c, uint32_t keyword);
void VHcfe_AcceptOptionalOpenParen(int* opened);
void VHcfe_ConvertItemKeySymbols();
void VHcfe_ReplaceTokenWithKeyword(uint32_t keyword);
void VHcfe_ReplaceTokenWithCharacter(char c, uint32_t kind);
void VHcfe_StripNameBackquote();
void VHcfe_SplitBackquote(const char** text, size_t* length, uint32_t* mode);
int VHcfe_TokenKindIs(uint32_t mask);
// 1 when the current token is a one-character operator c.
int VHcfe_TokenIsCharacter(char c);

// Name classes (VHcfe_nameClass bits).
enum VHcfe_nameClass : uint32_t {
    VHcfe_ncKeyword = 1,
    VHcfe_ncFunction = 2,
    VHcfe_ncOutputFunction = 4,
    VHcfe_ncVariable = 8,
    VHcfe_ncPredefined = 16,
    VHcfe_ncOpaqueType = 32,
    VHcfe_ncCatch = 64,
    VHcfe_ncCurrentStream = 1024,
};
// The class of a user definition of a name (function, opaque type or
// variable), for the keyword-hidden report; 0 when there is none.
uint32_t VHcfe_NameClassOfUser(const char* text, size_t length);
int VHcfe_IsActionListEndKeyword(uint32_t keyword);

// Keyword context of the construct being compiled.
void VHcfe_SetKeywordContext(uint32_t* record, uint32_t mask, uint32_t patternScopeKind,
                             uint32_t qualifier);
void VHcfe_SetKeywordContextMask(uint32_t mask);
uint32_t VHcfe_KeywordContextMask();
uint32_t VHcfe_CheckKeywordAllowed(uint32_t keyword, uint32_t bits);

// Readers.
int VHcfe_ParseIntegerLiteral(const char* text, size_t length, int32_t* value);
// Reports the message an escape expansion left pending.
void VHcfe_FinishQuotedName(VHcex_formatScanner* scanner);
uint32_t VHcfe_MaxOfTwo(uint32_t a, uint32_t b);
uint32_t VHcfe_MaxOfThree(uint32_t a, uint32_t b, uint32_t c);

// Runs of conditions: called after one WHEN or UNLESS condition was parsed;
// returns the keyword that ended the run.
uint32_t VHcfe_SkipRepeatedConditions(VHcgn_codeGenContext* context);

// Recovery.
int VHcfe_SkipTokensUntil(uint32_t kindMask, const char* characters);
int VHcfe_SkipToNextRule();

#endif
