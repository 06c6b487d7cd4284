// Parser support and compile-error reporting.
#include "compiler/frontend/parser.h"

#include <bit>
#include <cstring>

#include "compiler/codegen/function_table.h"
#include "compiler/expressions/semantic_checks.h"
#include "compiler/expressions/tests.h"
#include "compiler/frontend/opaque_types.h"
#include "compiler/frontend/support.h"
#include "compiler/frontend/symbol_table.h"
#include "compiler/frontend/token_reader.h"
#include "escapes.h"
#include "system/chartables.h"
#include "system/errors.h"
#include "system/messages.h"

namespace {

// State shared by the reporters and the keyword-context functions. A lastErrorLine of 0 means that
// no line is barred from reporting. VHcfe_MarkProgramInError lowers clean and sets compileState to
// 2 together, while VHcfe_SetCompileStateErrors changes compileState alone, so a program can count
// as clean with compileState at 2. The context mask is left as it is by VHcfe_ResetErrorState.
struct ErrorState {
    uint32_t lastErrorLine;
    int clean;
    uint32_t compileState;
    uint32_t contextMask;
    uint32_t patternScopeKind;
};

ErrorState state{0, 1, 1, 0, 0};

const char* Name(uint32_t keyword) { return VHcfe_KeywordName(keyword); }

// The length test keeps a longer operator that merely begins with c from matching.
bool IsOneCharOperator(char c) {
    return (VHcfe_token.kind & (VHcfe_tokOperator | VHcfe_tokOperatorLed)) &&
           VHcfe_token.length == 1 && VHcfe_token.text[0] == c;
}

}  // namespace

// Clearing the last error line matters as much as the two flags: a line number kept from an
// earlier compile would silence the first error on the same line of the next one.
void VHcfe_ResetErrorState() {
    state.clean = 1;
    state.lastErrorLine = 0;
    state.compileState = 1;
}

void VHcfe_MarkProgramInError() {
    state.clean = 0;
    VHcfe_SetCompileStateErrors();
}

void VHcfe_SetCompileStateErrors() { state.compileState = 2; }
int VHcfe_ProgramIsClean() { return state.clean; }
uint32_t VHcfe_CompileState() { return state.compileState; }
uint32_t VHcfe_LastErrorLine() { return state.lastErrorLine; }
void VHcfe_SetLastErrorLine(uint32_t line) { state.lastErrorLine = line; }
void VHcfe_NoteErrorLine(uint32_t line) { state.lastErrorLine = line; }

namespace {

uint32_t reportErrorAtLine(VHsys_error error, const char* text, const char* detail1,
                           const char* detail2, uint32_t line) {
    VHcfe_MarkProgramInError();
    if (state.lastErrorLine != 0 && state.lastErrorLine == line) return state.lastErrorLine;
    // A bad token gets no message from the parser, and its line isn't recorded here either.
    if (VHcfe_token.kind == VHcfe_tokBad) return state.lastErrorLine;
    // The hook comes before the line is recorded, so a hook that doesn't return leaves
    // lastErrorLine as it was. The leading 1 marks an error; VHcfe_ReportWarning passes 0.
    VHcfe_CallHook(1, error, text, detail1, detail2, VHcfe_token.sourceName,
                   static_cast<int32_t>(line));
    state.lastErrorLine = line;
    return line;
}

}  // namespace

namespace {
// Levels open now. One counter serves blocks, parentheses, calls and pattern groups together, so
// the limit holds for their mixed depth.
uint32_t nestingDepth = 0;
}  // namespace

// With the limit at 1000, a depth of 999 is raised to 1000 and accepted, and the next level is
// reported.
VHcfe_nestingLevel::VHcfe_nestingLevel() {
    if (nestingDepth < VHcfe_maxNesting) {
        ++nestingDepth;
        return;
    }
    char detail[160];
    VHsys_FormatBounded(detail, sizeof detail,
                        "Blocks, parentheses, function calls and pattern groups may be nested at "
                        "most %lu levels deep.",
                        static_cast<unsigned long>(VHcfe_maxNesting));
    VHcfe_ReportError(VHerr_compilerLimitExceeded, detail, "");
    // This level was not counted, so control must leave without a finished object: the destructor
    // would otherwise take off a level that was never added.
    VHsys_Unwind();
}

VHcfe_nestingLevel::~VHcfe_nestingLevel() { --nestingDepth; }

// The message goes to the token's reportLine, not its line, so the one-per-line rule works on
// reportLine here.
uint32_t VHcfe_ReportError(VHsys_error error, const char* detail1, const char* detail2) {
    return reportErrorAtLine(error, nullptr, detail1, detail2, VHcfe_token.reportLine);
}

uint32_t VHcfe_ReportComposedError(VHsys_error error, const char* text, const char* detail1,
                                   const char* detail2) {
    return reportErrorAtLine(error, text, detail1, detail2, VHcfe_token.reportLine);
}

uint32_t VHcfe_ReportErrorAtLine(VHsys_error error, const char* detail1, const char* detail2,
                                 uint32_t line) {
    return reportErrorAtLine(error, nullptr, detail1, detail2, line);
}

// Warnings go straight to the hook. They don't mark the program in error, aren't held back by an
// earlier error on the line, and don't record the line, so a warning can't hide a later error
// there.
int32_t VHcfe_ReportWarning(VHsys_error error, const char* detail1, const char* detail2) {
    return VHcfe_CallHook(0, error, nullptr, detail1, detail2, VHcfe_token.sourceName,
                          static_cast<int32_t>(VHcfe_token.reportLine));
}

uint32_t VHcfe_ReportSyntaxError(const char* detail) {
    return VHcfe_ReportError(VHerr_syntaxError, detail, "");
}

// The result lies in the shared description buffer and is overwritten by the next use of that
// buffer. A text longer than 4093 bytes comes back as it is, without quotes.
const char* VHcfe_QuoteForMessage(const char* text) {
    size_t n = std::strlen(text);
    if (n > 4093) return text;
    char* out = VHcfe_DescriptionBuffer();
    VHcfe_FormatText(out, VHcfe_detailSize, VHcfe_Text(VHmsg_quoted), text);
    return out;
}

// Writes to the shared display buffer, which is separate from the description and detail buffers,
// so VHcfe_ReportExpecting can combine all three in one message. The text needn't be terminated,
// as each copy is bounded by length.
const char* VHcfe_TokenDisplayText(char* text, size_t length, uint32_t kind) {
    char* out = VHcfe_DisplayBuffer();
    uint32_t plain = kind & ~static_cast<uint32_t>(VHcfe_tokDelimiter);
    if (kind & (VHcfe_tokDelimiter | VHcfe_tokOperator | VHcfe_tokOperatorLed)) {
        VHcfe_Format(out, VHcfe_detailSize, "%.*s", static_cast<int>(length), text);
    } else if (kind == VHcfe_tokString) {
        // 998 characters, two quotes and the terminator make exactly 1001 bytes, so the closing
        // quote survives when a long string is cut.
        VHcfe_Format(out, 1001, "\"%.*s\"", static_cast<int>(length < 998 ? length : 998), text);
    } else if (plain == VHcfe_tokCloseBrace || plain == VHcfe_tokOpenBrace ||
               plain == VHcfe_tokEndOfFile || plain == VHcfe_tokCloseParen ||
               plain == VHcfe_tokOpenParen || plain == VHcfe_tokPeriod ||
               plain == VHcfe_tokCloseSquare || plain == VHcfe_tokOpenSquare) {
        VHcfe_Format(out, VHcfe_detailSize, "%s", VHcfe_TokenKindText(plain));
    } else if (kind == VHcfe_tokName) {
        // This changes the caller's text. For the current token it folds the token itself.
        VHcfe_FoldInPlace(text, length);
        VHcfe_Format(out, VHcfe_detailSize, "%.*s", static_cast<int>(length), text);
    } else if (kind == VHcfe_tokNumber) {
        VHcfe_Format(out, VHcfe_detailSize, "%.*s", static_cast<int>(length), text);
    } else {
        VHcfe_Format(out, 999, "%s: %.*s", VHcfe_TokenKindText(VHcfe_tokBad),
                     static_cast<int>(length), text);
    }
    return out;
}

const char* VHcfe_CurrentTokenDisplayText() {
    return VHcfe_TokenDisplayText(VHcfe_token.text, VHcfe_token.length, VHcfe_token.kind);
}

// Says what was wanted and what was found, and leaves the current token in place. Strings and
// delimiters use the message form without quotes; a string already carries its own from
// VHcfe_TokenDisplayText.
void VHcfe_ReportExpecting(const char* description) {
    char* detail = VHcfe_DetailBuffer();
    uint32_t kind = VHcfe_token.kind;
    if ((kind & VHcfe_tokString) || kind == VHcfe_tokDelimiter) {
        VHcfe_FormatText(detail, VHcfe_detailSize, VHcfe_Text(VHmsg_expectingReceived), description,
                         VHcfe_CurrentTokenDisplayText());
    } else {
        // A plain name may be a keyword that a user definition hides. The reader would then see
        // the expected word apparently refused, so a second message explains it. The lookup is
        // quiet, to keep it from reporting before this message is built.
        int hidden = 0;
        if (kind == VHcfe_tokName && VHcfe_token.text[0] != '`')
            VHcfe_LookUpTokenKeyword(VHcfe_lookupQuiet, &hidden);
        size_t n =
            VHcfe_FormatText(detail, VHcfe_detailSize, VHcfe_Text(VHmsg_expectingReceivedQuoted),
                             description, VHcfe_CurrentTokenDisplayText());
        // The test leaves room for the two blanks and a terminator. The blanks overwrite the first
        // message's terminator, and the second message supplies a new one.
        if (hidden && n + 2 < VHcfe_detailSize) {
            detail[n++] = ' ';
            detail[n++] = ' ';
            VHcfe_FormatText(detail + n, VHcfe_detailSize - n,
                             VHcfe_Text(VHmsg_keywordNotRecognized), VHcfe_token.text);
        }
    }
    VHcfe_ReportSyntaxError(detail);
}

void VHcfe_ReportExpected(uint32_t messageId) {
    // The text fetched here is still in use while VHcfe_ReportExpecting fetches further messages,
    // so the buffer stays claimed until the report is done.
    VHsys_ClaimMessageBuffer();
    const char* text = VHcfe_Text(messageId);
    VHcfe_ReportExpecting(text);
    VHsys_ReleaseMessageBuffer();
}

// Does nothing for a name without a backquote, so callers needn't test first.
void VHcfe_ReportBackquotedName(const char* text) {
    if (text[0] != '`') return;
    char* detail = VHcfe_DetailBuffer();
    VHcfe_FormatText(detail, VHcfe_detailSize, VHcfe_Text(VHmsg_backquotedNameNotAllowed), text);
    VHcfe_ReportSyntaxError(detail);
}

// Separates how a name is written from what is looked up. "`when" of length 5 becomes "when" of
// length 4 with the unhidden bit set; "#first" gets the bit too but keeps its text, since the "#"
// belongs to the name. Bits already in mode are kept, and an empty name is left alone.
void VHcfe_SplitBackquote(const char** text, size_t* length, uint32_t* mode) {
    if (*length == 0) return;
    if ((*text)[0] == '`') {
        ++*text;
        --*length;
        *mode |= VHcfe_lookupUnhidden;
    } else if ((*text)[0] == '#') {
        *mode |= VHcfe_lookupUnhidden;
    }
}

namespace {

// The name token last folded and looked up, while folding it again would
// leave it as it is: a parser tests one token for many keywords in turn, and
// each test folds the token and looks its name up.
struct TokenNameMemo {
    bool valid = false;
    size_t length = 0;
    // Not terminated; length says how much counts. The full 64 bytes can be read, which SameName
    // relies on when it loads whole words.
    char text[64];
    VHcfe_keywordEntry* entry = nullptr;  // whatever hides it
};

TokenNameMemo tokenName;

// Whether the n bytes (n <= 64) at a, a buffer of 64, and at b, the current
// token's text, are the same; compared eight at a time, the last word
// masked to the bytes that count.
bool SameName(const char* a, const char* b, size_t n) {
    static_assert(sizeof VHcfe_token.text >= 64 + 8, "whole words of the token's text");
    static_assert(std::endian::native == std::endian::little, "the mask keeps the first bytes");
    size_t i = 0;
    // For n = 11 this compares bytes 0 to 7, and the load below takes bytes 8 to 15, of which
    // three count.
    for (; i + 8 <= n; i += 8) {
        uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        if (x != y) return false;
    }
    // Besides saving work, this keeps a name of exactly 64 bytes from loading a word past the end
    // of the memo's buffer.
    if (i == n) return true;
    uint64_t x, y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    // One to seven bytes are left here, so the shift is 8 to 56 and stays below the width of the
    // word. Three bytes left give the mask 0xFFFFFF.
    const uint64_t mask = (uint64_t{1} << (8 * (n - i))) - 1;
    return ((x ^ y) & mask) == 0;
}

// Folds the current name token in place and finds the keyword entry of its
// name (after a backquote), whatever hides it.
VHcfe_keywordEntry* TokenNameEntry() {
    char* text = VHcfe_token.text;
    const size_t length = VHcfe_token.length;
    // The memo holds folded text, so a match means that the token is already folded and both the
    // folding and the search can be skipped. It goes by the text, not by the token, so a later
    // token of the same name matches too.
    if (tokenName.valid && tokenName.length == length && SameName(tokenName.text, text, length))
        return tokenName.entry;
    // Folded in place as VHcfe_FoldInPlace does, noting on the way whether
    // a second folding would change anything.
    const unsigned char* map = VHcfe_CaseMap();
    // A name too long for the memo is still folded and looked up, just not remembered.
    bool fixed = length <= sizeof tokenName.text;
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = map[static_cast<unsigned char>(text[i])];
        text[i] = static_cast<char>(c);
        // If folding the result again would change it, a later match would wrongly skip that
        // change, so such a name isn't remembered.
        fixed = fixed && map[c] == c;
    }
    const char* name = text;
    size_t nameLength = length;
    uint32_t mode = 0;
    // The mode is dropped on purpose: whether the keyword is hidden can change while the memo
    // lives, so callers ask VHcfe_VisibleKeyword each time.
    VHcfe_SplitBackquote(&name, &nameLength, &mode);
    VHcfe_keywordEntry* entry = VHcfe_FindKeywordName(name, nameLength);
    // Also discards the previous name when this one can't be kept. A null entry is remembered like
    // any other, which makes repeated tests of an ordinary name cheap.
    tokenName.valid = fixed;
    if (fixed) {
        tokenName.length = length;
        std::memcpy(tokenName.text, text, length);
        tokenName.entry = entry;
    }
    return entry;
}

}  // namespace

void VHcfe_ForgetTokenName() { tokenName.valid = false; }

// Returns null when the token stands for no visible keyword. Brackets, braces, "@" and "^" give
// their keywords directly, without a visibility check; only names can be hidden. The hidden flag
// is cleared first, so it holds a defined value on every return.
VHcfe_keywordEntry* VHcfe_LookUpTokenKeyword(uint32_t mode, int* hidden) {
    if (hidden) *hidden = 0;
    uint32_t kind = VHcfe_token.kind;
    if (kind & VHcfe_tokOpenSquare) return VHcfe_GetKeywordEntry(VHcfe_kwH_OPEN_SQUARE_BRACKET);
    if (kind & VHcfe_tokOpenBrace) return VHcfe_GetKeywordEntry(VHcfe_kwH_OPEN_BRACE);
    if ((kind & VHcfe_tokOperatorLed) && VHcfe_token.length == 1) {
        if (VHcfe_token.text[0] == '@') return VHcfe_GetKeywordEntry(VHcfe_kwITEM);
        if (VHcfe_token.text[0] == '^') return VHcfe_GetKeywordEntry(VHcfe_kwKEY);
    }
    if (kind != VHcfe_tokName) return nullptr;
    const char* text = VHcfe_token.text;
    size_t length = VHcfe_token.length;
    // This folds the token in place without moving it, so text, taken above, now shows the folded
    // name. The split comes afterwards because TokenNameEntry needs the backquote still in the
    // token.
    VHcfe_keywordEntry* entry = TokenNameEntry();
    VHcfe_SplitBackquote(&text, &length, &mode);
    return VHcfe_VisibleKeyword(entry, text, length, mode, hidden);
}

// Uses the reporting lookup, so it can produce an error about a hidden keyword. It suits places
// that require a keyword; VHcfe_PeekKeyword is the quiet form for mere tests. Both give 0 for no
// keyword.
uint32_t VHcfe_CurrentKeyword() {
    VHcfe_keywordEntry* e = VHcfe_LookUpTokenKeyword(VHcfe_lookupReport, nullptr);
    return e ? e->number : 0;
}

uint32_t VHcfe_PeekKeyword() {
    VHcfe_keywordEntry* e = VHcfe_LookUpTokenKeyword(VHcfe_lookupQuiet, nullptr);
    return e ? e->number : 0;
}

int VHcfe_TestKeyword(uint32_t keyword, uint32_t mode) {
    static_assert(
        (VHcfe_tokName & (VHcfe_tokOpenSquare | VHcfe_tokOpenBrace | VHcfe_tokOperatorLed)) == 0,
        "a name token is none of the tokens that stand for a keyword");
    // A name that is another keyword's, or none, is not the keyword whatever
    // hides it; where nothing is reported of a hidden keyword, the test ends
    // there.
    if (VHcfe_token.kind == VHcfe_tokName) {
        // As VHcfe_LookUpTokenKeyword does for a name.
        VHcfe_keywordEntry* entry = TokenNameEntry();
        // With the report bit set, the visibility check must run even for another keyword, because
        // a hidden one is reported from there.
        if (!(mode & VHcfe_lookupReport) && (!entry || entry->number != keyword)) return 0;
        const char* text = VHcfe_token.text;
        size_t length = VHcfe_token.length;
        VHcfe_SplitBackquote(&text, &length, &mode);
        VHcfe_keywordEntry* e = VHcfe_VisibleKeyword(entry, text, length, mode, nullptr);
        return e && e->number == keyword;
    }
    VHcfe_keywordEntry* e = VHcfe_LookUpTokenKeyword(mode, nullptr);
    return e && e->number == keyword;
}

int VHcfe_TestSymbolOrKeyword(char c, uint32_t keyword, uint32_t mode) {
    return IsOneCharOperator(c) || VHcfe_TestKeyword(keyword, mode);
}

// The test must come between reading ahead and pushing back, since VHcfe_TestKeyword looks only at
// the current token.
int VHcfe_TestNextTokenKeyword(uint32_t keyword, uint32_t mode) {
    VHcfe_SaveToken();
    VHcfe_NextToken();
    int result = VHcfe_TestKeyword(keyword, mode);
    VHcfe_PushBackAndRestore();
    return result;
}

uint32_t VHcfe_KeywordOfName(const char* text, size_t length) {
    return VHcfe_KeywordNumberOfName(text, length, VHcfe_lookupQuiet, nullptr);
}

// Steps over a token and records its keyword as used at this level, which lets
// VHcfe_CheckNameClassConflict refuse a later definition of that name there. A backquoted keyword
// isn't recorded, nor is one passed with a bare VHcfe_NextToken.
void VHcfe_AcceptToken() {
    if (VHcfe_token.kind == VHcfe_tokName && VHcfe_token.text[0] != '`') {
        VHcfe_keywordEntry* e = VHcfe_LookUpTokenKeyword(VHcfe_lookupQuiet, nullptr);
        if (e) VHcfe_MarkNameUsedAtLevel(&e->levels);
    }
    VHcfe_NextToken();
}

// On a mismatch the token is reported but not consumed, so the caller goes on with it.
void VHcfe_ExpectToken(uint32_t kindMask) {
    if (VHcfe_token.kind & kindMask) {
        VHcfe_NextToken();
    } else {
        VHcfe_ReportExpecting(VHcfe_QuoteForMessage(VHcfe_TokenKindText(kindMask)));
    }
    // The barrier moves even when the token was missing. A missing "(" still pushes one, so the
    // later call for ")" has a barrier to pop and the scope stack stays level.
    if (kindMask & (VHcfe_tokOpenParen | VHcfe_tokOpenBrace | VHcfe_tokOpenSquare))
        VHcfe_PushScopeBarrier();
    if (kindMask & (VHcfe_tokCloseParen | VHcfe_tokCloseBrace | VHcfe_tokCloseSquare))
        VHcfe_PopScopeBarrier();
}

void VHcfe_ExpectKeyword(uint32_t keyword) {
    // Only a name is accepted: "@" and "^" also yield keywords from VHcfe_CurrentKeyword but must
    // first go through VHcfe_ConvertItemKeySymbols.
    if (VHcfe_token.kind == VHcfe_tokName && VHcfe_CurrentKeyword() == keyword) {
        VHcfe_AcceptToken();
        return;
    }
    VHcfe_ReportExpecting(VHcfe_QuoteForMessage(Name(keyword)));
}

void VHcfe_ExpectEitherKeyword(uint32_t a, uint32_t b) {
    if (VHcfe_token.kind == VHcfe_tokName) {
        // Read once and compared twice, because this lookup may report.
        uint32_t k = VHcfe_CurrentKeyword();
        if (k == a || k == b) {
            VHcfe_AcceptToken();
            return;
        }
    }
    char* description = VHcfe_DescriptionBuffer();
    VHcfe_FormatText(description, VHcfe_detailSize, VHcfe_Text(VHmsg_twoChoices), Name(a), Name(b));
    VHcfe_ReportExpecting(description);
}

void VHcfe_ExpectCharacter(char c) {
    if (IsOneCharOperator(c)) {
        VHcfe_NextToken();
        return;
    }
    char text[2] = {c, '\0'};
    VHcfe_ReportExpecting(VHcfe_QuoteForMessage(text));
}

// The message names only the keyword, though the symbol would do as well.
void VHcfe_ExpectSymbolOrKeyword(char c, uint32_t keyword) {
    if (IsOneCharOperator(c)) {
        VHcfe_NextToken();
        return;
    }
    if (VHcfe_token.kind == VHcfe_tokName && VHcfe_CurrentKeyword() == keyword) {
        VHcfe_AcceptToken();
        return;
    }
    VHcfe_ReportExpecting(VHcfe_QuoteForMessage(Name(keyword)));
}

// When opened comes back as 1 the caller owes a barrier pop, which VHcfe_ExpectToken does when
// called for the closing parenthesis.
void VHcfe_AcceptOptionalOpenParen(int* opened) {
    if (VHcfe_token.kind & VHcfe_tokOpenParen) {
        VHcfe_PushScopeBarrier();
        *opened = 1;
        VHcfe_NextToken();
    } else {
        *opened = 0;
    }
}

void VHcfe_ReplaceTokenWithKeyword(uint32_t keyword) {
    const char* name = Name(keyword);
    size_t n = std::strlen(name);
    VHcfe_keywordEntry* e = VHcfe_GetKeywordEntry(keyword);
    // A backquote is put in front if a user definition hides the keyword; without it a later
    // lookup of the token would find the user's name instead.
    bool hidden = e->levels.definitionLevels || VHcfe_TopVisibilityMark(e) == 1;
    size_t at = 0;
    if (hidden) VHcfe_token.text[at++] = '`';
    // Copies the terminator too. A hidden keyword of four letters thus gives a token of length 5.
    std::memcpy(VHcfe_token.text + at, name, n + 1);
    VHcfe_token.length = at + n;
    VHcfe_token.kind = VHcfe_tokName;
}

void VHcfe_ConvertItemKeySymbols() {
    if ((VHcfe_token.kind & VHcfe_tokOperatorLed) && VHcfe_token.length == 1) {
        if (VHcfe_token.text[0] == '@')
            VHcfe_ReplaceTokenWithKeyword(VHcfe_kwITEM);
        else if (VHcfe_token.text[0] == '^')
            VHcfe_ReplaceTokenWithKeyword(VHcfe_kwKEY);
    }
}

void VHcfe_ReplaceTokenWithCharacter(char c, uint32_t kind) {
    VHcfe_token.text[0] = c;
    VHcfe_token.text[1] = '\0';
    VHcfe_token.length = 1;
    VHcfe_token.kind = kind;
}

void VHcfe_StripNameBackquote() {
    if (VHcfe_token.kind != VHcfe_tokName || VHcfe_token.text[0] != '`') return;
    VHcfe_ReportBackquotedName(VHcfe_token.text);
    // For "`when", length 5, the five bytes moved are the four letters and the terminator. The
    // ranges overlap, hence memmove.
    std::memmove(VHcfe_token.text, VHcfe_token.text + 1, VHcfe_token.length);
    --VHcfe_token.length;
}

int VHcfe_TokenKindIs(uint32_t mask) { return (VHcfe_token.kind & mask) != 0; }
int VHcfe_TokenIsCharacter(char c) { return IsOneCharOperator(c); }

// A name can come back as both function and opaque type; a variable is looked for only when it is
// neither.
uint32_t VHcfe_NameClassOfUser(const char* text, size_t length) {
    uint32_t cls = 0;
    if (VHcgn_IsFunctionName(text, length)) cls |= VHcfe_ncFunction;
    if (VHcfe_FindOpaqueType(text, length) >= 0) cls |= VHcfe_ncOpaqueType;
    if (!cls && VHcfe_FindSymbol(text, length)) cls |= VHcfe_ncVariable;
    return cls;
}

int VHcfe_IsActionListEndKeyword(uint32_t k) {
    return k == VHcfe_kwAGAIN || k == VHcfe_kwALWAYS || k == VHcfe_kwCASE || k == VHcfe_kwCATCH ||
           k == VHcfe_kwDONE || k == VHcfe_kwELSE || k == VHcfe_kwMATCH;
}

// The qualifier goes only into the record. A null record changes just the current context.
void VHcfe_SetKeywordContext(uint32_t* record, uint32_t mask, uint32_t patternScopeKind,
                             uint32_t qualifier) {
    if (record) {
        record[0] = mask;
        record[1] = patternScopeKind;
        record[2] = qualifier;
    }
    state.contextMask = mask;
    state.patternScopeKind = patternScopeKind;
}

void VHcfe_SetKeywordContextMask(uint32_t mask) { state.contextMask = mask; }
uint32_t VHcfe_KeywordContextMask() { return state.contextMask; }

// A keyword is allowed when it shares a bit with the context: bits 6 in context 10 give 2.
uint32_t VHcfe_CheckKeywordAllowed(uint32_t keyword, uint32_t bits) {
    uint32_t common = bits & state.contextMask;
    if (common) return common;
    char* detail = VHcfe_DetailBuffer();
    VHcfe_Format(detail, VHcfe_detailSize,
                 "The '%s' keyword is not allowed in the current context.", Name(keyword));
    return VHcfe_ReportError(VHerr_keywordNotAllowed, detail, "");
}

int VHcfe_ParseIntegerLiteral(const char* text, size_t length, int32_t* value) {
    if (VHsys_ParseDecimal(text, length, value) == 1) return 1;
    char shown[40];
    // From 26 characters on, the first 25 and three dots are shown, which fits the 40-byte buffer.
    if (length >= 26)
        VHcfe_Format(shown, sizeof shown, "%.25s...", text);
    else
        VHcfe_Format(shown, sizeof shown, "%.*s", static_cast<int>(length), text);
    char* detail = VHcfe_DetailBuffer();
    VHcfe_FormatText(detail, VHcfe_detailSize, VHcfe_Text(VHmsg_notValidInteger), shown);
    VHcfe_ReportError(VHerr_invalidNumber, detail, "");
    return 0;
}

// Clearing the pending code makes a second call do nothing, so a message is given once. A pending
// severity of 0 is reported without marking the program in error.
void VHcfe_FinishQuotedName(VHcex_formatScanner* scanner) {
    if (scanner->pendingCode == VHcex_noPendingMessage) return;
    if (scanner->pendingSeverity != 0) VHcfe_MarkProgramInError();
    VHcex_ReportFormatScanError(scanner);
    scanner->pendingCode = VHcex_noPendingMessage;
}

uint32_t VHcfe_MaxOfTwo(uint32_t a, uint32_t b) { return a > b ? a : b; }
uint32_t VHcfe_MaxOfThree(uint32_t a, uint32_t b, uint32_t c) {
    return VHcfe_MaxOfTwo(VHcfe_MaxOfTwo(a, b), c);
}

// Expects the first condition to be parsed already, so the count starts at 1 and line is that of
// the token after it. Further conditions are parsed in full to get past them, and the whole run
// gets one message: WHEN a UNLESS b WHEN c counts 3.
uint32_t VHcfe_SkipRepeatedConditions(VHcgn_codeGenContext* context) {
    uint32_t line = VHcfe_token.line;
    unsigned long count = 1;
    uint32_t keyword;
    for (;;) {
        keyword = VHcfe_PeekKeyword();
        if (keyword != VHcfe_kwWHEN && keyword != VHcfe_kwUNLESS) break;
        VHcfe_AcceptToken();
        VHcex_ParseGuardCondition(context);
        ++count;
    }
    if (count > 1) {
        state.lastErrorLine = 0;
        char* detail = VHcfe_DetailBuffer();
        VHcfe_FormatText(detail, VHcfe_detailSize, VHcfe_Text(VHmsg_conditionsInARow), count);
        VHcfe_MarkProgramInError();
        // Called directly, so neither an earlier error on the line nor a bad token holds this
        // message back.
        VHcfe_CallHook(1, VHerr_consecutiveConditions, nullptr, detail, "", VHcfe_token.sourceName,
                       static_cast<int32_t>(line));
        // Lets the next error be reported even on this line.
        state.lastErrorLine = 0;
    }
    return keyword;
}

// Stops on the token found without consuming it, so a second call stays put unless the caller
// advances. The end of the file stops it whatever the mask, which guarantees an end to the loop.
int VHcfe_SkipTokensUntil(uint32_t kindMask, const char* characters) {
    for (;;) {
        uint32_t kind = VHcfe_token.kind;
        if ((kind & kindMask) || (kind & VHcfe_tokEndOfFile)) return 1;
        // The last test is needed because strchr finds the terminator of the list when asked for a
        // zero byte.
        if ((kind & VHcfe_tokOperator) && characters && VHcfe_token.length == 1 &&
            std::strchr(characters, VHcfe_token.text[0]) && VHcfe_token.text[0] != '\0')
            return 1;
        VHcfe_NextToken();
    }
}

// Returns 1 both at a top-level keyword and at the end of the file, so the caller must look at the
// token to tell them apart.
int VHcfe_SkipToNextRule() {
    for (;;) {
        VHcfe_SkipTokensUntil(VHcfe_tokName, nullptr);
        if (VHcfe_token.kind & VHcfe_tokEndOfFile) return 1;
        VHcfe_keywordEntry* e = VHcfe_LookUpTokenKeyword(VHcfe_lookupQuiet, nullptr);
        if (e && (e->flags & VHcfe_kfTopLevel)) return 1;
        VHcfe_NextToken();
    }
}
