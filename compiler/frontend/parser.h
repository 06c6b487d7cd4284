// Parser support and compile-error reporting: the reporters (at most one
// error per source line), the Expecting messages, keyword access to the
// current token, name classes and error recovery.
#pragma once

#include <cstddef>
#include <cstdint>

#include "compiler/frontend/keyword_table.h"
#include "compiler/frontend/token_reader.h"
#include "compiler/frontend/tokens.h"
#include "system/error_codes.h"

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
uint32_t VHcfe_ReportError(VHsys_error error, const char* detail1, const char* detail2);
// The same with a main text composed from the error's own (a template).
uint32_t VHcfe_ReportComposedError(VHsys_error error, const char* text, const char* detail1,
                                   const char* detail2);
// The same at a given source line (a construct whose tokens lie behind).
uint32_t VHcfe_ReportErrorAtLine(VHsys_error error, const char* detail1, const char* detail2,
                                 uint32_t line);
int32_t VHcfe_ReportWarning(VHsys_error error, const char* detail1, const char* detail2);
// VHerr_syntaxError ("Syntax Error.") with a detail.
uint32_t VHcfe_ReportSyntaxError(const char* detail);

// Nesting: every block, parenthesised expression, function call and
// pattern group is a recursion of the compiler, so the depth is counted and
// past VHcfe_maxNesting levels the compile stops with VHerr_compilerLimitExceeded
// instead of running out of stack. A level lasts as long as the object.
inline constexpr uint32_t VHcfe_maxNesting = 1000;
struct VHcfe_nestingLevel {
    VHcfe_nestingLevel();
    ~VHcfe_nestingLevel();
    VHcfe_nestingLevel(const VHcfe_nestingLevel&) = delete;
    VHcfe_nestingLevel& operator=(const VHcfe_nestingLevel&) = delete;
};

// The Expecting message for the current token.
void VHcfe_ReportExpecting(const char* description);
void VHcfe_ReportExpected(uint32_t messageId);
const char* VHcfe_QuoteForMessage(const char* text);
const char* VHcfe_TokenDisplayText(char* text, size_t length, uint32_t kind);
const char* VHcfe_CurrentTokenDisplayText();
void VHcfe_ReportBackquotedName(const char* text);

// Keyword access to the current token.
VHcfe_keywordEntry* VHcfe_LookUpTokenKeyword(uint32_t mode, int* hidden);
// Forgets the name last looked up, where what it found may no longer hold:
// a new keyword table, or a change of the case folding.
void VHcfe_ForgetTokenName();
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
    VHcfe_ncPrefixOperator = 0x80,
    VHcfe_ncInfixOperator = 0x100,
    VHcfe_ncPatternOperator = 0x200,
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

// ---- classification and helpers used by the expression compiler and the
// code generator -----------------------------------------------------------

struct VHcptt_expressionNode;
struct VHcfe_symbolEntry;

// Classifies the current name token under a mask of accepted classes.
void VHcfe_ClassifyNameToken(uint32_t mask, uint32_t* cls, VHcfe_keywordEntry** entry,
                             uint32_t* keyword, uint32_t* type, VHcfe_symbolEntry** extra);
uint32_t VHcfe_NameClassOf(const char* text, size_t length);
void VHcfe_CheckNameClassConflict(const char* text, size_t length, uint32_t newClass);
// The same check for an argument of a function body; gives the keyword that
// the argument hides, or none.
VHcfe_keywordEntry* VHcfe_CheckArgumentNameConflict(const char* text, size_t length);
int VHcfe_IsPatternItemStart(VHcfe_keywordEntry** entry, int report);
int VHcfe_IsExternalEntityRuleKind();
void VHcfe_SkipClassifiedToken(uint32_t cls);
void VHcfe_RenameKeywordToken(uint32_t keyword, uint32_t newKeyword);

// Connectors of condition lists: 1 at the end of the list, 0 to go on.
int VHcfe_ParseConditionConnector(int more, uint32_t* connector);
void VHcfe_FormatExpectedOr(char* buffer);
void VHcfe_FormatExpectedAnd(char* buffer);
void VHcfe_RejectOrSynonym();
void VHcfe_RejectNotEqualSynonym();

// Names and values for messages.
const char* VHcfe_GetTypeKeywordName(uint32_t typeKeyword, uint32_t opaqueNumber);
const char* VHcfe_GetTypeName(uint32_t type, uint32_t opaqueNumber);
const char* VHcfe_GetValueKindName(uint32_t kind, uint32_t opaqueNumber);
uint32_t VHcfe_PackTypeCode(uint32_t type, uint32_t opaqueNumber);
int VHcfe_GetTokenType(uint32_t* type, uint32_t* sub, int allowNumericLiteral);
uint32_t VHcfe_GetIndexerKeyword(uint32_t indexerKind);
uint32_t VHcfe_GetShelfNodeKind(uint32_t typeKeyword);
void VHcfe_CopyKeywordName(char* buffer, size_t size, uint32_t keyword, uint32_t qualifier);
VHcptt_expressionNode* VHcfe_MakeNumericLiteralNode(int32_t value);

// Fixed reporters (VHerr_syntaxError unless said).
void VHcfe_ReportAttributeTestNotImplemented(uint32_t keyword);
void VHcfe_ReportNumericValueNotImplemented(uint32_t keyword);
void VHcfe_ReportStringValueNotImplemented(uint32_t keyword);
void VHcfe_ReportTestNotImplemented(uint32_t keyword);
void VHcfe_ReportConstructNotImplemented(uint32_t keyword);
void VHcfe_ReportHeraldNotSupported(const char* typeName);
void VHcfe_ReportFurtherQualifier(const char* text);
void VHcfe_ReportFunctionTypeMismatch(uint32_t allowedTypeKeyword, const char* function,
                                      uint32_t actualTypeKeyword);
void VHcfe_ReportSubPatternNotAllowed(uint32_t keyword, const char* a, const char* b);
void VHcfe_ReportKeywordNotAllowedInTranslation(uint32_t keyword, const char* a, const char* b);
void VHcfe_ReportExpectedObjectName();

// More recovery points.
int VHcfe_SkipToConditionEnd();
int VHcfe_SkipToActionEnd();
int VHcfe_SkipToNextAction();
int VHcfe_SkipToConnector();
int VHcfe_SkipToPatternEnd();

// Code-emission helpers of several action compilers.
void VHcfe_EmitStreamInstruction(uint32_t operand1, uint32_t operand2, int32_t segment);
void VHcfe_EmitSgmlStreamInstruction(int32_t segment);
void VHcfe_EmitBuiltinStreamInstruction(uint32_t stream, int32_t segment);
void VHcfe_EmitPatternDomainBlock(uint32_t operand, int32_t segment);
// The content processed in a pattern domain of its own, to the current
// outputs: the inner part of the pattern-domain block.
void VHcfe_EmitContentScan(int32_t segment);

// Name readers: a plain name (not beginning with "#"; a backquote is reported
// and stripped) or a non-empty string literal with its escapes expanded. A
// missing name is reported once and read as "Not*Found".
struct VHcgn_rulesList;
struct VHcfe_markupName;
// A name of a rule header, read for VHcfe_LastNameRead.
void VHcfe_ParseRuleName();
// The same for a name of an EXTERNAL-TEXT-ENTITY rule header.
void VHcfe_ParseTextEntityRuleName();
// An element name of a rule header, entered in the exact and the folded
// element-name tables; returns the exact entry.
VHcgn_rulesList* VHcfe_ParseElementNameEntry();
// An element name in qualifiers and tests, folded, entered in the table of
// referenced element names.
VHcgn_rulesList* VHcfe_ParseElementName();
// An attribute name: with exactVariant through the case-variant pairs;
// otherwise an attribute alias in scope, or the name entered as written.
VHcfe_markupName* VHcfe_ParseAttributeName(int exactVariant);
// The name text of the last name read (valid until the next token).
const char* VHcfe_LastNameRead(size_t* length);
