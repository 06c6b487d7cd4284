// Pattern parsing (see pattern_parser.h).
//
// The pattern operators, loosest first: alternation ("|", OR) 15,
// juxtaposition 20, occurrence counts in braces 41, capture ("=>", "="
// before a name) 50, and the repetition marks "+", "*", "?" 75. An operand
// parsed "at level n" takes only the operators of precedence n and above.
#include "compiler/expressions/pattern_parser.h"

#include <cstring>
#include <vector>

#include "compiler/codegen/codegen_support.h"
#include "compiler/codegen/program_tables.h"
#include "compiler/expressions/conversions.h"
#include "compiler/expressions/expression_parser.h"
#include "compiler/expressions/normalize.h"
#include "compiler/expressions/numeric_operands.h"
#include "compiler/expressions/pattern_checks.h"
#include "compiler/expressions/pattern_classes.h"
#include "compiler/expressions/pattern_variable_refs.h"
#include "compiler/expressions/pattern_variables.h"
#include "compiler/expressions/string_operands.h"
#include "compiler/expressions/tests.h"
#include "compiler/frontend/declarations.h"
#include "compiler/frontend/keywords.h"
#include "compiler/frontend/parser.h"
#include "compiler/frontend/token_reader.h"
#include "compiler/frontend/tokens.h"
#include "compiler/frontend/top_level.h"
#include "escapes.h"
#include "opcodes.h"
#include "system/chartables.h"
#include "system/messages.h"
#include "system/support.h"

namespace {

using Node = VHcptt_expressionNode;

// Turns the token stream of one pattern into a tree of pattern nodes by recursive descent.
// VHcex_ParsePattern saves the shared state, starts afresh and calls ParseOperand, whose level
// picks alternation, sequence or a single item with its postfixes; ParsePrimary reads the item and
// comes back to ParseOperand for nested patterns. Repetitions, captures and counts are simplified
// as their nodes are built. Errors are reported where they are found and parsing goes on, so a
// tree comes back even for a bad pattern, but it is checked only while the state is valid. The
// state and parse context are file-wide, hence the save and restore around nested patterns.
struct ParseState {
    // While this is false the finished tree is not checked and the pattern is given 0 capture
    // slots.
    bool valid = true;
    // Set by a text-typed item or by NAMED and VALUED; makes VHcex_ParsePattern complete the text
    // types and raise the caller's flag.
    bool textType = false;
    // The slot the next capture takes. It advances only when a variable has been declared, so a
    // refused name leaves no gap.
    uint32_t current = 0;
    // The furthest slot reached by tests inside the pattern. They do not advance current, so the
    // slots needed are the larger of the two less base.
    uint32_t highest = 0;
    // The pattern's first slot, taken from the compile frame; the limit of 32 variables counts
    // from here.
    uint32_t base = 0;
    // True while the operand of UL is parsed. Character sets and class keywords read in that time
    // take in both cases of their letters.
    bool caseless = false;
    int depth = 0;  // parentheses open around the item being parsed
    bool simple = false;  // a simple pattern: the right operand of MATCHES, TAKE or DROP
    // The operand of a LOOKAHEAD ends before another LOOKAHEAD: two in a
    // row need parentheses. Parentheses inside the operand lift this.
    bool lookaheadOperand = false;
    bool processingInstructionHeader = false;  // NAMED and VALUED may start the pattern
};

ParseState state;
// The context of the pattern being parsed. Its info may be null, so writers test that before
// setting the pattern flag.
VHcgn_codeGenContext* parseContext = nullptr;

// Declared ahead because items in parentheses, LOOKAHEAD and UL parse a nested operand through it.
Node* ParseOperand(uint32_t level);

// Compares the whole token, so "=" does not match a token "=>", nor "|" a token "|=". The kind is
// tested as well, which keeps out a string with the same spelling.
bool IsOperator(const char* text) {
    size_t n = std::strlen(text);
    return (VHcfe_token.kind & (VHcfe_tokOperator | VHcfe_tokOperatorLed)) &&
           VHcfe_token.length == n && std::memcmp(VHcfe_token.text, text, n) == 0;
}

bool IsKeyword(uint32_t keyword) { return VHcfe_TestKeyword(keyword, VHcfe_lookupQuiet) != 0; }

uint32_t Line() { return VHcfe_token.line; }

// Parsing goes on after this call; only the final check and the slot count depend on the flag.
void Invalidate() { state.valid = false; }

// The predefined class bits and the character list of a class keyword; 0
// when the keyword is none.
uint32_t ClassBitsOf(uint32_t keyword, uint32_t* list) {
    switch (keyword) {
    case VHcfe_kwSPACE: *list = VHsys_listSpace; return VHcex_classSpace;
    case VHcfe_kwBLANK: *list = VHsys_listBlank; return VHcex_classBlank;
    case VHcfe_kwWHITE_SPACE: *list = VHsys_listWhiteSpace; return VHcex_classWhiteSpace;
    case VHcfe_kwUC: *list = VHsys_listUpper; return VHcex_classUpper;
    case VHcfe_kwLC: *list = VHsys_listLower; return VHcex_classLower;
    case VHcfe_kwLETTER: *list = VHsys_listLetters; return VHcex_classLetter;
    case VHcfe_kwDIGIT: *list = VHsys_listDigits; return VHcex_classDigit;
    case VHcfe_kwANY_TEXT: *list = VHsys_listAnyText; return VHcex_classAnyText;
    case VHcfe_kwANY: *list = VHsys_listAll; return VHcex_classAny;
    // The list is left as it was here, so a caller must look at the result before using it.
    default: return 0;
    }
}

// Looks at the current token without passing over it. The result is 0 when the keyword names no
// class, and bits is then 0 too.
uint32_t CurrentClassKeyword(uint32_t* bits, uint32_t* list) {
    uint32_t k = VHcfe_CurrentKeyword();
    *bits = ClassBitsOf(k, list);
    return *bits != 0 ? k : 0;
}

// Writes value for one character and, when caseless, for its lower and upper forms: 'a' then sets
// both 'a' and 'A'. As value may be 0, the same call serves to take characters out of a set.
void SetCode(uint32_t* work, unsigned c, uint32_t value, bool caseless) {
    work[c & 255] = value;
    if (caseless) {
        const VHsys_charSetBlock* b = VHsys_CharSetBlock();
        // Without a character-set block there are no case mappings, and just the character itself
        // is written.
        if (b != nullptr) {
            work[b->toLower[c & 255]] = value;
            work[b->toUpper[c & 255]] = value;
        }
    }
}

// Sets a class from its character list. Unlike SetClassBits it goes through SetCode, so it can add
// the case partners.
void SetClassList(uint32_t* work, uint32_t list, uint32_t value, bool caseless) {
    const VHsys_charSetBlock* b = VHsys_CharSetBlock();
    if (b == nullptr) return;
    const VHsys_charList& l = b->lists[list];
    for (uint32_t i = 0; i < l.count; ++i) SetCode(work, l.start[i], value, caseless);
}

// Writes value for the characters whose entry in class table 0 shares a bit with bits. With bits
// of 0 it changes nothing, so callers need not test for an empty collection.
void SetClassBits(uint32_t* work, uint32_t bits, uint32_t value) {
    const uint32_t* table = VHcex_ClassTable(0);
    for (unsigned c = 0; c < 256; ++c)
        if (table[c] & bits) work[c] = value;
}

// Expands the current string token as a character-set string into text.
bool ExpandSetString(std::vector<char>* text) {
    // The expansion works on a zero-terminated copy of its own, so the token's text stays as it
    // was read.
    std::vector<char> copy(VHcfe_token.text, VHcfe_token.text + VHcfe_token.length);
    copy.push_back('\0');
    VHcex_formatScanner scanner;
    VHcex_InitFormatScanner(&scanner);
    scanner.firstLine = scanner.secondLine = VHcfe_token.line;
    char* start = nullptr;
    size_t length = 0;
    int32_t ok =
        VHcex_ExpandCharacterSetString(&start, &length, copy.data(), VHcfe_token.length, &scanner);
    // Comes before the result is tested, so that a message left pending by the scanner is dealt
    // with when the expansion fails as well.
    if (scanner.pendingCode != VHcex_noPendingMessage) VHcfe_FinishQuotedName(&scanner);
    if (!ok) return false;
    // The result is copied out before the local buffer and scanner go away. On failure text is
    // left unchanged.
    text->assign(start, start + length);
    return true;
}

// Tells whether a class keyword in a character set must be read from its character list instead of
// the predefined class bits: when a newline is declared or the letters feature is on.
bool ClassKeywordsByList() {
    return VHcgn_NewlineDeclared() || (*VHcfe_FeatureFlags() & VHcfe_featLetters) != 0;
}

bool AtExcept() { return IsKeyword(VHcfe_kwEXCEPT) || IsOperator("\\"); }

// Passes over EXCEPT and writes the classes collected so far, before the caller reads the excluded
// items with value 0. The order matters: in [LETTER EXCEPT "x"] the letters are set to 1 first and
// "x" is cleared after; the other way round "x" would come back.
void ApplyExcept(uint32_t* work, uint32_t value, uint32_t bits) {
    VHcfe_AcceptToken();
    // A value of 0 means the excluded part is already being read, so this is a second EXCEPT.
    if (value == 0) {
        VHcfe_ReportError(VHerr_invalidPattern, "Only one 'except' is allowed in a character set.",
                          "");
        Invalidate();
        return;
    }
    SetClassBits(work, bits, value);
}

// Reads items joined by "|" or OR up to the closing bracket, writing value for each: 1 for the
// included part, 0 for the excluded part, which is read by a recursive call. Strings and ranges
// are written at once, while predefined classes are collected and written at the end of the part.
// For ["a" TO "c" | DIGIT EXCEPT "5"] the codes a to c are set, then the digits, then "5" is
// cleared.
void ReadSetItems(uint32_t* work, bool caseless, uint32_t value) {
    uint32_t classBits = 0;
    for (;;) {
        uint32_t bits = 0, list = 0;
        if (VHcfe_token.kind & VHcfe_tokString) {
            std::vector<char> text;
            if (!ExpandSetString(&text)) {
                // The failed string is passed over so that the loop can go on with the token after
                // it.
                VHcfe_NextToken();
                Invalidate();
                VHcfe_MarkProgramInError();
            } else {
                VHcfe_NextToken();
                if (IsKeyword(VHcfe_kwTO)) {
                    // A range bound must be one character after expansion, so an empty string is
                    // refused as well as a longer one.
                    if (text.size() != 1) {
                        char detail[512];
                        VHsys_FormatBounded(
                            detail, sizeof detail,
                            "The string before the '%s' operator in a character class must "
                            "define exactly one character, but the current string has %lu "
                            "characters.",
                            VHcfe_KeywordName(VHcfe_kwTO), static_cast<unsigned long>(text.size()));
                        VHcfe_ReportSyntaxError(detail);
                        Invalidate();
                        VHcfe_AcceptToken();
                        // Drops the range's end string too, so that parsing resumes after the
                        // whole range and not in its middle.
                        if (VHcfe_token.kind & VHcfe_tokString) VHcfe_NextToken();
                    } else {
                        VHcfe_AcceptToken();
                        std::vector<char> end;
                        if (!(VHcfe_token.kind & VHcfe_tokString) || !ExpandSetString(&end) ||
                            end.size() != 1) {
                            VHcfe_ReportExpecting("a one-character string");
                            Invalidate();
                            if (VHcfe_token.kind & VHcfe_tokString) VHcfe_NextToken();
                        } else {
                            VHcfe_NextToken();
                            // Taken as unsigned so that codes above 127 compare by their value; as
                            // plain char they could be negative and spoil the order test below.
                            unsigned c = static_cast<unsigned char>(text[0]);
                            unsigned d = static_cast<unsigned char>(end[0]);
                            if (d < c) {
                                char detail[256];
                                VHsys_FormatBounded(
                                    detail, sizeof detail,
                                    "The second character, of value %u, is less than the first "
                                    "character, with value %u.",
                                    d, c);
                                VHcfe_ReportError(VHerr_invalidCharacterSet, detail, "");
                                Invalidate();
                            } else {
                                // Both ends belong to the range. The counter is wider than a byte,
                                // so the loop also ends when the last code is 255.
                                for (unsigned x = c; x <= d; ++x) SetCode(work, x, value, caseless);
                            }
                        }
                    }
                } else {
                    for (char ch : text)
                        SetCode(work, static_cast<unsigned char>(ch), value, caseless);
                }
            }
        } else if (CurrentClassKeyword(&bits, &list) != 0) {
            // Class bits carry no case partners, so a caseless set has to be built from the list,
            // where SetCode adds them.
            if (!caseless && !ClassKeywordsByList())
                classBits |= bits;
            else
                SetClassList(work, list, value, caseless);
            VHcfe_AcceptToken();
        } else if (AtExcept()) {
            // EXCEPT where an item is due starts from the whole ANY class: [EXCEPT "x"] is any
            // character but "x".
            ApplyExcept(work, value, VHcex_classAny);
            ReadSetItems(work, caseless, 0);
            // The recursive call has dealt with the closing bracket, so the code after the loop
            // must not run for this part.
            return;
        } else {
            VHcfe_ReportExpecting("a string or a character-class name");
            // The unexpected token is left in place; the tests below decide whether the set goes
            // on or ends at it.
            Invalidate();
        }
        if (VHcfe_TokenIsCharacter('|') || IsKeyword(VHcfe_kwOR)) {
            VHcfe_AcceptToken();
            continue;
        }
        break;
    }
    if (VHcfe_token.kind & VHcfe_tokCloseSquare) {
        VHcfe_NextToken();
        // Here value may be 0: the classes named after EXCEPT are then cleared from the set.
        SetClassBits(work, classBits, value);
    } else if (AtExcept()) {
        ApplyExcept(work, value, classBits);
        ReadSetItems(work, caseless, 0);
    } else {
        char description[256];
        // EXCEPT is not offered in the excluded part, since a second one would be refused.
        if (value == 0)
            VHsys_FormatBounded(description, sizeof description, "'%s' or '%s'", "]",
                                VHcfe_KeywordName(VHcfe_kwOR));
        else
            VHsys_FormatBounded(description, sizeof description, "'%s', '%s', or '%s'", "]",
                                VHcfe_KeywordName(VHcfe_kwOR), VHcfe_KeywordName(VHcfe_kwEXCEPT));
        VHcfe_ReportExpecting(description);
        Invalidate();
    }
}

// Builds a class node from a table and mask. Once the program has an error both words stay 0, as
// VHcex_NewPatternNode left them.
Node* ClassNode(VHcex_charClass cls, uint32_t line) {
    Node* n = VHcex_NewPatternNode(VHcex_patCharClass, line);
    if (VHcfe_ProgramIsClean()) {
        VHcex_Word(n, VHcex_fCharClassTable) = cls.table;
        VHcex_Word(n, VHcex_fCharClassMask) = cls.mask;
    }
    return n;
}

// Collects the set as one word for each of the 256 codes, 1 for a member, starting from the empty
// set.
Node* ParseCharacterSet() {
    uint32_t line = Line();
    VHcfe_NextToken();  // "["
    uint32_t work[256] = {};
    ReadSetItems(work, state.caseless, 1);
    // The node keeps the table and mask that interning returns, not the work array, which ends
    // with this call.
    return ClassNode(VHcex_InternCharacterClass(work), line);
}

// Makes a literal with its length in a word of its own. Callers also use it with length 0 as the
// node they return for an item that failed, which lets the tree be built further.
Node* StringNode(const char* text, size_t length, uint32_t line) {
    Node* n = VHcex_NewPatternNode(VHcptt_kindStringLiteral, line);
    VHcex_SetChild(n, VHcex_fLiteralText, VHcex_SaveText(text, length));
    VHcex_Word(n, VHcex_fLiteralLength) = length;
    return n;
}

// A class keyword outside brackets becomes one of three things: an alternation, for WHITE-SPACE
// with a long newline; a class built from the list, under UL; or otherwise a plain class node.
Node* ParseClassKeyword(uint32_t keyword, uint32_t bits, uint32_t list) {
    uint32_t line = Line();
    VHcfe_AcceptToken();
    // A newline of two or more characters cannot be a member of a one-character class. WHITE-SPACE
    // then means either one character of the blank class or the full newline text.
    if (keyword == VHcfe_kwWHITE_SPACE && VHcgn_NewlineDeclared() && VHcgn_NewlineLength() > 1) {
        Node* alt = VHcex_NewPatternNode(VHcex_patAlternation, line);
        VHcex_SetChild(alt, VHcex_fLeft, ClassNode(VHcex_charClass{0, VHcex_classBlank}, line));
        VHcex_SetChild(alt, VHcex_fRight,
                       StringNode(VHcgn_NewlineText(), VHcgn_NewlineLength(), line));
        return alt;
    }
    // UL widens the class by case partners, so LC under UL also takes capital letters.
    if (state.caseless) {
        uint32_t work[256] = {};
        SetClassList(work, list, 1, true);
        return ClassNode(VHcex_InternCharacterClass(work), line);
    }
    // The class bits are used directly with table 0, and nothing needs interning.
    return ClassNode(VHcex_charClass{0, bits}, line);
}

// Builds a test of the place in the input. A nonzero needed must share a bit with the keyword
// context mask, or the item is refused; 0 allows it in any context. The operators "|=" and "=|"
// pass keyword 0, so their message shows the token's own text. A refused item still yields its
// node, and parsing goes on.
Node* Positional(VHvm_op opcode, uint32_t code, uint32_t keyword, uint32_t needed) {
    uint32_t line = Line();
    if (needed != 0 && !(VHcfe_KeywordContextMask() & needed)) {
        char detail[256];
        VHsys_FormatBounded(detail, sizeof detail,
                            "The positional pattern '%s' is not allowed in the current pattern.",
                            keyword != 0 ? VHcfe_KeywordName(keyword) : VHcfe_token.text);
        VHcfe_ReportError(VHerr_invalidPattern, detail, "");
        VHcfe_MarkProgramInError();
    }
    VHcfe_NextToken();
    Node* n = VHcex_NewPatternNode(VHcex_patPositional, line);
    // Both words are needed, as the opcode alone does not tell the items apart: CONTENT-START and
    // VALUE-START share one opcode and differ in the code.
    VHcex_Word(n, VHcex_fPositionalOpcode) = opcode;
    VHcex_Word(n, VHcex_fPositionalCode) = code;
    return n;
}

Node* ParseLookahead();

// Reads the operand at level 20, so it takes a whole sequence but stops at "|": in LOOKAHEAD "a"
// "b" | "c" the lookahead covers "a" "b" only. The flag makes AtSequenceItem stop at another
// LOOKAHEAD, and its old value is put back for nested uses.
Node* ParseLookaheadOperand() {
    const bool outer = state.lookaheadOperand;
    state.lookaheadOperand = true;
    Node* n = ParseOperand(20);
    state.lookaheadOperand = outer;
    return n;
}

// Reports lookaheads that follow one another without parentheses, then parses each and drops its
// tree so that the pattern can go on after it. NOT counts as an error only after a negative
// lookahead, because LOOKAHEAD a NOT b is a valid form that ParseLookahead handles itself.
void ConsecutiveLookaheadCheck(bool afterNegative) {
    for (;;) {
        if (IsKeyword(VHcfe_kwLOOKAHEAD)) {
            char detail[512];
            VHsys_FormatBounded(
                detail, sizeof detail,
                "Consecutive 'LOOKAHEAD' and 'LOOKAHEAD NOT' subpatterns must be separated by "
                "parentheses.  The last 'LOOKAHEAD' subpattern is followed by '%s'.",
                VHcfe_KeywordName(VHcfe_kwLOOKAHEAD));
            VHcex_ReportInvalidPattern(detail, Line());
            VHcfe_AcceptToken();
            (void)ParseLookahead();
            continue;
        }
        if (afterNegative && (IsKeyword(VHcfe_kwNOT) || VHcfe_TokenIsCharacter('!'))) {
            char both[128];
            VHsys_FormatBounded(both, sizeof both, "%s %s", VHcfe_KeywordName(VHcfe_kwLOOKAHEAD),
                                VHcfe_KeywordName(VHcfe_kwNOT));
            char detail[512];
            VHsys_FormatBounded(
                detail, sizeof detail,
                "Consecutive 'LOOKAHEAD' and 'LOOKAHEAD NOT' subpatterns must be separated by "
                "parentheses.  The last 'LOOKAHEAD' subpattern is followed by '%s'.",
                both);
            VHcex_ReportInvalidPattern(detail, Line());
            VHcfe_AcceptToken();
            (void)ParseLookaheadOperand();
            continue;
        }
        return;
    }
}

// LOOKAHEAD, already accepted.
Node* ParseLookahead() {
    uint32_t line = Line();
    // LOOKAHEAD NOT gives a single negative node, with no positive part around it.
    if (IsKeyword(VHcfe_kwNOT) || VHcfe_TokenIsCharacter('!')) {
        VHcfe_AcceptToken();
        Node* n = VHcex_NewPatternNode(VHcex_patLookaheadNot, line);
        VHcex_SetChild(n, VHcex_fOperand, ParseLookaheadOperand());
        ConsecutiveLookaheadCheck(true);
        return n;
    }
    Node* n = VHcex_NewPatternNode(VHcex_patLookahead, line);
    VHcex_SetChild(n, VHcex_fOperand, ParseLookaheadOperand());
    ConsecutiveLookaheadCheck(false);
    // LOOKAHEAD "a" NOT "b" becomes one lookahead over the sequence of "a" and a negative
    // lookahead for "b". The negative test thus stands where "a" ends, not where the lookahead
    // begins.
    if (IsKeyword(VHcfe_kwNOT) || VHcfe_TokenIsCharacter('!')) {
        VHcfe_AcceptToken();
        Node* neg = VHcex_NewPatternNode(VHcex_patLookaheadNot, line);
        VHcex_SetChild(neg, VHcex_fOperand, ParseLookaheadOperand());
        Node* seq = VHcex_NewPatternNode(VHcex_patSequence, line);
        // The old operand must be moved into the sequence before the sequence takes its place in
        // n; otherwise the sequence would contain itself.
        VHcex_SetChild(seq, VHcex_fLeft, VHcex_Operand(n));
        VHcex_SetChild(seq, VHcex_fRight, neg);
        VHcex_SetChild(n, VHcex_fOperand, seq);
        ConsecutiveLookaheadCheck(true);
    }
    return n;
}

// WHEN or UNLESS inside parentheses: the test is compiled where the match
// stands. Captures in the test take slots after the pattern's current one
// without advancing it.
Node* ParseCondition(uint32_t keyword) {
    uint32_t line = Line();
    VHcfe_AcceptToken();
    Node* n = VHcex_NewPatternNode(VHcex_patCondition, line);
    VHcgn_compileFrame frame;
    // The test gets its own copy of the frame, so that moving the first slot below does not change
    // the enclosing frame.
    VHcgn_CopyCompileFrame(&frame, parseContext->frame, 0);
    frame.word[VHcgn_frameFirstCaptureSlot] = state.current;
    VHcgn_actionInfo info{};
    // The test also has its own action info, from which its slot count is read further down.
    VHcgn_ResetActionInfo(&info);
    VHcgn_codeGenContext testContext{&frame, &info};
    // Whatever the test leaves in the state is undone afterwards, except that an error in the test
    // still makes this pattern invalid.
    ParseState saved = state;
    uint32_t mask = VHcfe_KeywordContextMask();
    VHcex_SetChild(n, VHcex_fOperand, VHcex_ParseGuardTest(&testContext, keyword));
    // Puts back the mask this pattern is parsed under, whatever the guard test has set.
    VHcfe_SetKeywordContextMask(mask);
    bool valid = saved.valid && state.valid;
    state = saved;
    state.valid = valid;
    // With current at 2 and a test that needs 3 slots, highest becomes 5 while current stays 2.
    // The next capture of the pattern therefore takes slot 2 again.
    uint32_t reached = state.current + info.word[VHcgn_infoCapacity1];
    if (reached > state.highest) state.highest = reached;
    if (parseContext->info != nullptr) parseContext->info->word[VHcgn_infoPatternFlag] = 1;
    // The parenthesis is only looked at here; ParsePrimary passes over it.
    if (!(VHcfe_token.kind & VHcfe_tokCloseParen)) VHcfe_ReportExpecting("')'");
    return n;
}

// The numbering matters to ParsePrimary: codes 1 to 3 may be followed by NAMED or VALUED, and
// higher ones are refused there. Code 8 is taken by the processing-instruction header.
uint32_t TextTypeCode(uint32_t keyword) {
    switch (keyword) {
    case VHcfe_kwCDATA: return 1;
    case VHcfe_kwSDATA: return 2;
    case VHcfe_kwENTITY: return 3;
    case VHcfe_kwPCDATA: return 4;
    case VHcfe_kwNON_SDATA: return 5;
    case VHcfe_kwNON_CDATA: return 6;
    case VHcfe_kwTEXT: return 7;
    default: return 0;
    }
}

// What identifies the current token, to tell whether a reader moved on.
struct TokenMark {
    uint32_t kind;
    uint32_t line;
    size_t length;
    // Only the first 64 bytes are kept; for longer tokens the length, kind and line have to tell
    // the rest.
    char text[64];
};

// The unused part of the text is zero, which lets SameToken compare the full 64 bytes without
// regard to the length.
TokenMark MarkToken() {
    TokenMark m{VHcfe_token.kind, VHcfe_token.line, VHcfe_token.length, {}};
    std::memcpy(m.text, VHcfe_token.text,
                VHcfe_token.length < sizeof m.text ? VHcfe_token.length : sizeof m.text);
    return m;
}

// The same word written twice on one line also compares equal. Callers therefore ask for a program
// error as well before they conclude that no token was passed.
bool SameToken(const TokenMark& m) {
    TokenMark now = MarkToken();
    return now.kind == m.kind && now.line == m.line && now.length == m.length &&
           std::memcmp(now.text, m.text, sizeof m.text) == 0;
}

// A string expression used as a pattern item: its run-time value is matched.
Node* RunTimeText(Node* value, uint32_t line) {
    // The pattern flag in the action info is raised here as it is for conditions and switch
    // functions, the other items that are worked out at run time.
    Node* n = VHcex_NewPatternNode(VHcex_patRunTimeText, line);
    VHcex_SetChild(n, VHcex_fOperand, value);
    if (parseContext != nullptr && parseContext->info != nullptr)
        parseContext->info->word[VHcgn_infoPatternFlag] = 1;
    return n;
}

// A string expression as a pattern item: a constant text is matched as a
// literal, any other value as the text it yields at run time. A call of a
// function that returns a switch is a test where the match stands.
Node* ValueItem() {
    uint32_t line = Line();
    // Marked before parsing, to notice below that an erroneous token was left where it stood.
    TokenMark before = MarkToken();
    Node* value = VHcex_ParseExpression(
        VHcex_precValue,
        state.simple && state.depth == 0 ? VHcex_simplePatternItem : VHcex_patternItem,
        parseContext);
    if (!VHcfe_ProgramIsClean() && SameToken(before)) {
        // The value parser reported the token and left it: pass over it so
        // that the pattern goes on (and ends) after it.
        VHcfe_NextToken();
        Invalidate();
    }
    if (value == nullptr || VHcex_IsErrorNode(value)) {
        Invalidate();
        return StringNode("", 0, line);
    }
    Node* inner = value->kind == VHcptt_kindValue ? VHcex_ValueExpression(value) : value;
    // Must come before the conversion to a string: a switch result is a test here, not text to be
    // matched.
    if (VHcex_ValueType(value) == VHcex_typeSwitch && inner != nullptr &&
        inner->kind == VHcex_nodeFunctionCall) {
        VHcex_NormalizeExpression(&value, parseContext);
        Node* n = VHcex_NewPatternNode(VHcex_patSwitchFunction, line);
        VHcex_SetChild(n, VHcex_fOperand, value);
        if (parseContext != nullptr && parseContext->info != nullptr)
            parseContext->info->word[VHcgn_infoPatternFlag] = 1;
        return n;
    }
    if (!VHcex_CoerceToType(&value, VHcex_typeString, VHcex_typeString)) {
        Invalidate();
        return StringNode("", 0, line);
    }
    // The node is looked at again after normalizing, since value may have been replaced; the
    // earlier inner may be out of date.
    VHcex_NormalizeExpression(&value, parseContext);
    inner = value->kind == VHcptt_kindValue ? VHcex_ValueExpression(value) : value;
    // The literal is returned without its value wrapper, so later steps see the same node kind as
    // for any constant text.
    if (inner != nullptr && inner->kind == VHcptt_kindStringLiteral) return inner;
    return RunTimeText(value, line);
}

// ANOTHER name (ANOTHER accepted): the text the pattern variable holds,
// matched at run time.
Node* PatternVariableItem(uint32_t line) {
    // The reference is matched as run-time text. A bad reference gives an empty literal and an
    // invalid pattern.
    Node* ref = VHcex_ParsePatternVariableReference(parseContext);
    if (VHcex_IsErrorNode(ref)) {
        Invalidate();
        return StringNode("", 0, line);
    }
    return RunTimeText(ref, line);
}

constexpr const char* kNamedValuedPlacement =
    "The 'NAMED' or 'VALUED' patterns are allowed only in PROCESSING-INSTRUCTION rules and in "
    "TRANSLATE rules immediately after 'CDATA', 'SDATA', or 'ENTITY'.";

// NAMED and VALUED: patterns over the name and over the text of a named
// segment (an entity's text, or a processing-instruction entity's), in either
// order. Text-type code 8 is the processing instruction of a
// PROCESSING-INSTRUCTION rule's header.
Node* ParseNamedValued(uint32_t level, uint32_t code, const char* subject) {
    // Reads the NAMED and VALUED parts in whichever order they come and builds one node over both.
    // A part that is missing changes the result: without NAMED no combined node is made, and
    // without VALUED any text is accepted.
    uint32_t line = Line();
    Node* n = VHcex_NewPatternNode(VHcex_patNamedValued, line);
    VHcex_Word(n, VHcex_fNamedValuedCode) = code;
    state.textType = true;
    Node* named = nullptr;
    Node* valued = nullptr;
    for (;;) {
        const bool isNamed = IsKeyword(VHcfe_kwNAMED);
        if (!isNamed && !IsKeyword(VHcfe_kwVALUED)) break;
        // A repeated part is reported but still parsed, so its tokens are used up; it then takes
        // the place of the earlier one.
        if (isNamed ? named != nullptr : valued != nullptr) {
            char detail[256];
            VHsys_FormatBounded(detail, sizeof detail,
                                "The %s component for the current %s has already been given.",
                                VHcfe_KeywordName(isNamed ? VHcfe_kwNAMED : VHcfe_kwVALUED),
                                subject);
            VHcfe_ReportSyntaxError(detail);
            Invalidate();
        }
        if (isNamed) {
            // Stays 0 when VALUED was read first, so the node records the order in which the parts
            // were written.
            if (valued == nullptr) VHcex_Word(n, VHcex_fNamedFirst) = 1;
            uint32_t first = state.current;
            VHcfe_AcceptToken();
            named = ParseOperand(level);
            // Counts the captures made inside the NAMED part. With current at 1 before it and two
            // captures in it, current ends at 3, and the node records 2 slots starting at slot 1.
            VHcex_Word(n, VHcex_fNamedSlotsUsed) = state.current - first;
            VHcex_Word(n, VHcex_fNamedValuedFirstSlot) = first;
        } else {
            VHcfe_AcceptToken();
            valued = ParseOperand(level);
        }
    }
    // Only VALUED was given. For a header its pattern is returned as it is; for an entity it
    // becomes an ordinary text-typed item, as if VALUED had not been written.
    if (named == nullptr) {
        if (code == 8) return valued;
        Node* typed = VHcex_NewPatternNode(VHcex_patTextType, line);
        VHcex_Word(typed, VHcex_fTextTypeCode) = code;
        VHcex_SetChild(typed, VHcex_fOperand, valued);
        return typed;
    }
    // With NAMED alone the text may be anything, so the missing part is filled in as ANY repeated
    // zero or more times.
    if (valued == nullptr) {
        Node* any = VHcex_NewPatternNode(VHcex_patCharClass, line);
        VHcex_Word(any, VHcex_fCharClassTable) = 0;
        VHcex_Word(any, VHcex_fCharClassMask) = VHcex_classAny;
        valued = VHcex_NewPatternNode(VHcex_patZeroOrMore, line);
        VHcex_SetChild(valued, VHcex_fOperand, any);
    }
    VHcex_SetChild(n, VHcex_fNamedPattern, named);
    VHcex_SetChild(n, VHcex_fValuedPattern, valued);
    return n;
}

// Reads one item without its postfixes. The tests run from the plain token kinds to operators,
// class keywords and other keywords; whatever is left is parsed as a string expression.
Node* ParsePrimary() {
    VHcfe_nestingLevel nesting;
    uint32_t line = Line();
    if (VHcfe_token.kind & VHcfe_tokString) return ValueItem();
    if (VHcfe_token.kind & VHcfe_tokOpenParen) {
        VHcfe_NextToken();
        ++state.depth;
        const bool lookahead = state.lookaheadOperand;
        // A LOOKAHEAD inside the parentheses may follow another one, since they separate it from
        // the outer operand. The flag is put back at the closing parenthesis.
        state.lookaheadOperand = false;
        // Level 15 is the loosest, so a full alternation may stand inside parentheses.
        Node* inner = ParseOperand(15);
        state.lookaheadOperand = lookahead;
        --state.depth;
        if (VHcfe_token.kind & VHcfe_tokCloseParen) {
            VHcfe_NextToken();
        } else {
            VHcfe_ReportExpecting("')'");
            Invalidate();
        }
        return inner;
    }
    if (VHcfe_token.kind & VHcfe_tokOpenSquare) return ParseCharacterSet();
    if (IsOperator("|=")) return Positional(VHop_TestValueStart, VHcex_posValueStart, 0, 0x10000);
    if (IsOperator("=|")) return Positional(VHop_TestValueEnd, VHcex_posValueEnd, 0, 0x10000);
    uint32_t bits = 0, list = 0;
    uint32_t keyword = CurrentClassKeyword(&bits, &list);
    if (keyword != 0) return ParseClassKeyword(keyword, bits, list);
    keyword = VHcfe_CurrentKeyword();
    switch (keyword) {
    case VHcfe_kwCONTENT_START:
        return Positional(VHop_TestValueStart, VHcex_posContentStart, keyword, 0x8000);
    case VHcfe_kwCONTENT_END:
        return Positional(VHop_TestValueEnd, VHcex_posContentEnd, keyword, 0x8000);
    case VHcfe_kwLINE_START: return Positional(VHop_TestLineStart, VHcex_posLineStart, keyword, 0);
    case VHcfe_kwLINE_END: return Positional(VHop_TestLineEnd, VHcex_posLineEnd, keyword, 0);
    case VHcfe_kwVALUE_START:
        return Positional(VHop_TestValueStart, VHcex_posValueStart, keyword, 0x10000);
    case VHcfe_kwVALUE_END:
        return Positional(VHop_TestValueEnd, VHcex_posValueEnd, keyword, 0x10000);
    case VHcfe_kwWORD_START: return Positional(VHop_TestWordStart, VHcex_posWordStart, keyword, 0);
    case VHcfe_kwWORD_END: return Positional(VHop_TestWordEnd, VHcex_posWordEnd, keyword, 0);
    case VHcfe_kwLOOKAHEAD: VHcfe_AcceptToken(); return ParseLookahead();
    case VHcfe_kwANOTHER:
        VHcfe_AcceptToken();
        VHcfe_ReportWarning(VHerr_obsoleteKeyword,
                            "'ANOTHER' is no longer needed and should be dropped.", "");
        return PatternVariableItem(line);
    case VHcfe_kwWHEN:
    case VHcfe_kwUNLESS:
        // Outside parentheses these words are no pattern item, and the value parser gets the
        // token.
        if (state.depth > 0) return ParseCondition(keyword);
        break;
    case VHcfe_kwUL: {
        VHcfe_AcceptToken();
        Node* n = VHcex_NewPatternNode(VHcex_patCaseless, line);
        bool saved = state.caseless;
        state.caseless = true;
        // Level 98 is above every postfix level, so UL covers just the next item: in UL "a"+ the
        // mark repeats the caseless item as a whole.
        VHcex_SetChild(n, VHcex_fOperand, ParseOperand(98));
        state.caseless = saved;
        return n;
    }
    case VHcfe_kwCDATA:
    case VHcfe_kwSDATA:
    case VHcfe_kwENTITY:
    case VHcfe_kwPCDATA:
    case VHcfe_kwNON_SDATA:
    case VHcfe_kwNON_CDATA:
    case VHcfe_kwTEXT: {
        VHcfe_AcceptToken();
        uint32_t code = TextTypeCode(keyword);
        if (IsKeyword(VHcfe_kwNAMED) || IsKeyword(VHcfe_kwVALUED)) {
            // The misplaced parts are still parsed after the report, so that their tokens do not
            // cause further errors.
            if (code > 3) {
                VHcfe_ReportSyntaxError(kNamedValuedPlacement);
                Invalidate();
            }
            return ParseNamedValued(50, code, "entity");
        }
        Node* n = VHcex_NewPatternNode(VHcex_patTextType, line);
        VHcex_Word(n, VHcex_fTextTypeCode) = code;
        // Level 50 takes captures and repetition marks into the typed text but leaves a count in
        // braces outside: in CDATA "a"{3} the count applies to the whole typed item.
        VHcex_SetChild(n, VHcex_fOperand, ParseOperand(50));
        state.textType = true;
        return n;
    }
    default: break;
    }
    // Any other string expression: a shelf, a function call ...
    return ValueItem();
}

// A mark may come as a plain character or as an operator token, so both forms are tested.
bool AtRepetitionMark() {
    return VHcfe_TokenIsCharacter('+') || VHcfe_TokenIsCharacter('*') ||
           VHcfe_TokenIsCharacter('?') || IsOperator("+") || IsOperator("*") || IsOperator("?");
}

bool AtCapture() {
    if (IsOperator("=>")) return true;
    return IsOperator("=");
}

void ReportCount(const char* detail) {
    VHcfe_ReportError(VHerr_invalidOccurrenceCount, detail, "");
    Invalidate();
}

// Only a literal count can be checked at this point; the value of a computed one is not known
// until run time. A negative literal is reported and its node still returned.
Node* ParseCount() {
    Node* count = VHcex_ParseNumericExpression(parseContext);
    int32_t v = 0;
    if (VHcex_PatternLiteralCount(count, &v) && v < 0) {
        char detail[128];
        VHsys_FormatBounded(detail, sizeof detail, "The value is %ld.", static_cast<long>(v));
        ReportCount(detail);
    }
    return count;
}

// The occurrence count after an operand, "{" current.
Node* ParseOccurrence(Node* operand) {
    // Starts as an exact count and changes its kind as more is read: {2} stays exact, {2}+ becomes
    // at least 2, and {2 TO 5} becomes a range.
    uint32_t line = Line();
    VHcfe_NextToken();
    Node* n = VHcex_NewPatternNode(VHcex_patExactCount, line);
    VHcex_SetChild(n, VHcex_fOperand, operand);
    Node* first = ParseCount();
    VHcex_SetChild(n, VHcex_fCount, first);
    if (VHcfe_token.kind & VHcfe_tokCloseBrace) {
        VHcfe_NextToken();
        if (VHcfe_TokenIsCharacter('+')) {
            VHcfe_NextToken();
            n->kind = VHcex_patAtLeastCount;
        }
    } else if (IsKeyword(VHcfe_kwTO)) {
        VHcfe_AcceptToken();
        Node* second = ParseCount();
        n->kind = VHcex_patCountRange;
        VHcex_SetChild(n, VHcex_fUpperCount, second);
        if (VHcfe_token.kind & VHcfe_tokCloseBrace) {
            VHcfe_NextToken();
        } else {
            VHcfe_ReportExpecting("'}'");
            Invalidate();
        }
        int32_t a = 0, b = 0;
        // The bounds are compared only when both are literals. Equal bounds are accepted.
        if (VHcex_PatternLiteralCount(first, &a) && VHcex_PatternLiteralCount(second, &b) &&
            b < a) {
            char detail[256];
            VHsys_FormatBounded(
                detail, sizeof detail,
                "The first number is %ld; the second number is %ld, but must be at least as "
                "large as the first.",
                static_cast<long>(a), static_cast<long>(b));
            ReportCount(detail);
        }
    } else {
        VHcfe_ReportExpecting("'}'");
        Invalidate();
    }
    return VHcex_SimplifyOccurrence(n);
}

// The name after "=>"; the node is a capture node over its operand. False
// when no variable could be declared (the error is reported): the node then
// names no variable, and the caller keeps the operand alone.
bool ParseCaptureName(Node* n) {
    VHcex_Word(n, VHcex_fCaptureSlot) = 0;
    VHcex_Word(n, VHcex_fCaptureReference) = 0;
    // A name starting with "#" is refused, and so is an empty string just below.
    bool isName =
        (VHcfe_token.kind & VHcfe_tokName) && VHcfe_token.length > 0 && VHcfe_token.text[0] != '#';
    bool isString = (VHcfe_token.kind & VHcfe_tokString) && VHcfe_token.length > 0;
    if (!isName && !isString) {
        VHcfe_ReportExpecting("a pattern-save variable name");
        Invalidate();
        return false;
    }
    // A failed expansion has been reported; the text expanded is used.
    const char* text = nullptr;
    size_t length = 0;
    VHcfe_NameOrStringText(&text, &length);
    std::vector<char> folded(length + 1);
    VHsys_FoldCopy(text, folded.data(), length);
    folded.pop_back();
    bool declared = false;
    // The limit is on the pattern's own captures: with base 4, slots 4 to 35 may be used and the
    // next capture is refused. Slots used by tests inside the pattern are not counted here.
    if (state.current >= state.base + 32) {
        char detail[512];
        VHsys_FormatBounded(
            detail, sizeof detail,
            "A maximum of 32 pattern variables may be defined in a single pattern, but the pattern "
            "'%.*s' exceeds that limit.",
            static_cast<int>(folded.size() > 100 ? 100 : folded.size()), folded.data());
        VHcfe_ReportError(VHerr_compilerLimitExceeded, detail, "");
        Invalidate();
    } else {
        uint32_t reference = 0;
        // The folded spelling is what gets declared, at the slot that is next in line. The slot is
        // used up only when this succeeds.
        if (!VHcex_DeclarePatternVariable(folded.data(), folded.size(),
                                          VHcex_CurrentPatternScopeKind(), state.current,
                                          &reference)) {
            char detail[512];
            VHsys_FormatBounded(detail, sizeof detail, "The pattern variable is '%.*s'.",
                                static_cast<int>(folded.size() > 100 ? 100 : folded.size()),
                                folded.data());
            VHcfe_ReportError(VHerr_duplicatePatternVariable, detail, "");
            Invalidate();
        } else {
            VHcex_Word(n, VHcex_fCaptureSlot) = state.current;
            VHcex_Word(n, VHcex_fCaptureReference) = reference;
            ++state.current;
            declared = true;
        }
    }
    // The name is passed over whether or not it could be declared, so the caller goes on after it.
    VHcfe_NextToken();
    return declared;
}

// Applies postfixes from left to right, each to everything built so far: "a"+ => x captures the
// repetition, not the last "a". The level limits what is taken: at 41 or below all of them, at 50
// captures and marks, at 75 marks only, and above that none.
Node* ParsePostfixed(uint32_t level) {
    Node* p = ParsePrimary();
    for (;;) {
        uint32_t line = Line();
        if ((VHcfe_token.kind & VHcfe_tokOpenBrace) && level <= 41) {
            p = ParseOccurrence(p);
        } else if (AtCapture() && level <= 50) {
            VHcfe_NextToken();
            Node* n = VHcex_NewPatternNode(VHcex_patCapture, line);
            VHcex_SetChild(n, VHcex_fOperand, p);
            // When the name fails the capture node is dropped and the operand stays in the tree
            // without a variable.
            if (ParseCaptureName(n)) p = VHcex_SimplifyRepetition(n);
        } else if (AtRepetitionMark() && level <= 75) {
            // Read before the token is passed over, since the token text then belongs to the next
            // one.
            char mark = VHcfe_token.text[0];
            VHcfe_NextToken();
            uint32_t kind = mark == '+'   ? VHcex_patOneOrMore
                            : mark == '*' ? VHcex_patZeroOrMore
                                          : VHcex_patOptional;
            Node* n = VHcex_NewPatternNode(kind, line);
            VHcex_SetChild(n, VHcex_fOperand, p);
            p = VHcex_SimplifyRepetition(n);
        } else {
            return p;
        }
    }
}

// Inside parentheses WHEN and UNLESS are pattern items (a test where the
// match stands); at the top they end the pattern and begin the rule's guard.
bool AtSequenceItem() {
    // Ends the operand at a second LOOKAHEAD without parentheses, which ConsecutiveLookaheadCheck
    // then reports.
    if (state.lookaheadOperand && IsKeyword(VHcfe_kwLOOKAHEAD)) return false;
    if (VHcex_AtPatternItemStart()) return true;
    return state.depth > 0 && (IsKeyword(VHcfe_kwWHEN) || IsKeyword(VHcfe_kwUNLESS));
}

Node* ParseSequence(uint32_t level) {
    Node* first = ParsePostfixed(level);
    // A single item is returned as it is, so a sequence node has at least two items below it.
    if (!AtSequenceItem()) return first;
    std::vector<Node*> items{first};
    while (AtSequenceItem()) {
        TokenMark before = MarkToken();
        items.push_back(ParsePostfixed(level > 20 ? level : 21));
        // Without this step a token that was reported but not passed over would be parsed again
        // and again, and the loop would not end.
        if (!VHcfe_ProgramIsClean() && SameToken(before)) {
            VHcfe_NextToken();
            Invalidate();
            break;
        }
    }
    Node* rest = items.back();
    // Links the items from the right: a b c becomes a sequence of a and the sequence of b and c.
    // With three items the loop starts at the second, as the last is already the rest.
    for (size_t i = items.size() - 1; i-- > 0;) {
        Node* s = VHcex_NewPatternNode(VHcex_patSequence, items[i]->line);
        VHcex_SetChild(s, VHcex_fLeft, items[i]);
        VHcex_SetChild(s, VHcex_fRight, rest);
        rest = s;
    }
    return rest;
}

bool AtAlternation() { return VHcfe_TokenIsCharacter('|') || IsKeyword(VHcfe_kwOR); }

// Each alternative is a sequence, so juxtaposition binds tighter than "|": a b | c is either a b
// or c. Several alternatives are linked from the right in the same way as the items of a sequence.
Node* ParseAlternation() {
    Node* first = ParseSequence(20);
    if (!AtAlternation()) return first;
    std::vector<Node*> alternatives{first};
    while (AtAlternation()) {
        VHcfe_AcceptToken();
        alternatives.push_back(ParseSequence(20));
    }
    Node* rest = alternatives.back();
    for (size_t i = alternatives.size() - 1; i-- > 0;) {
        Node* a = VHcex_NewPatternNode(VHcex_patAlternation, alternatives[i]->line);
        VHcex_SetChild(a, VHcex_fLeft, alternatives[i]);
        VHcex_SetChild(a, VHcex_fRight, rest);
        rest = a;
    }
    return rest;
}

// Picks the parser from the loosest operator allowed: 15 gives alternation, 20 a sequence, and the
// higher levels a single item with the postfixes that ParsePostfixed admits at that level.
Node* ParseOperand(uint32_t level) {
    if (level <= 15) return ParseAlternation();
    if (level <= 20) return ParseSequence(level);
    return ParsePostfixed(level);
}

// The header of a PROCESSING-INSTRUCTION rule matches the whole processing
// instruction: its pattern stands between CONTENT-START and CONTENT-END.
Node* ParseProcessingInstructionPattern() {
    uint32_t line = Line();
    // A header made of NAMED and VALUED parts is returned without the two positional tests added
    // below.
    if (IsKeyword(VHcfe_kwNAMED) || IsKeyword(VHcfe_kwVALUED))
        return ParseNamedValued(15, 8, "processing instruction rule");
    Node* inner = ParseOperand(15);
    // Makes the nodes directly instead of calling Positional, which would check the context and
    // pass over a token; no token stands for these two tests.
    auto positional = [line](VHvm_op opcode, uint32_t code) {
        Node* n = VHcex_NewPatternNode(VHcex_patPositional, line);
        VHcex_Word(n, VHcex_fPositionalOpcode) = opcode;
        VHcex_Word(n, VHcex_fPositionalCode) = code;
        return n;
    };
    // The result is a sequence of the start test and a second sequence, which holds the pattern
    // and the end test. It thus has the same right-linked form as a parsed sequence.
    Node* tail = VHcex_NewPatternNode(VHcex_patSequence, line);
    VHcex_SetChild(tail, VHcex_fLeft, inner);
    VHcex_SetChild(tail, VHcex_fRight, positional(VHop_TestValueEnd, VHcex_posContentEnd));
    Node* whole = VHcex_NewPatternNode(VHcex_patSequence, line);
    VHcex_SetChild(whole, VHcex_fLeft, positional(VHop_TestValueStart, VHcex_posContentStart));
    VHcex_SetChild(whole, VHcex_fRight, tail);
    return whole;
}

// Decides whether a pattern starts at the current token.
bool PatternStarts() {
    // Returns false without a report when the token simply starts no pattern. A stray "|", "!", OR
    // or NOT is reported and skipped, and the test is made again at the token reached.
    for (;;) {
        if (VHcfe_TokenIsCharacter('!') || VHcfe_TokenIsCharacter('|')) {
            VHcfe_ReportExpecting("start of a pattern");
            VHcfe_NextToken();
            VHcfe_SkipToPatternEnd();
            Invalidate();
            continue;
        }
        if (VHcex_AtPatternItemStart()) return true;
        uint32_t k = VHcfe_CurrentKeyword();
        // These two words can begin a pattern only in the header of a processing-instruction rule;
        // elsewhere they follow a text type.
        if (k == VHcfe_kwNAMED || k == VHcfe_kwVALUED) return state.processingInstructionHeader;
        if (k == VHcfe_kwOR || k == VHcfe_kwNOT) {
            VHcfe_ReportExpecting("start of a pattern");
            VHcfe_AcceptToken();
            VHcfe_SkipToPatternEnd();
            Invalidate();
            continue;
        }
        return false;
    }
}

// Overwrites a node in place, so pointers to it stay good, and it keeps its own line. The children
// are shared with the source, not copied, so the source must not live on as a separate tree.
void Replace(Node* target, const Node* source) {
    target->kind = source->kind;
    for (int i = 0; i < 6; ++i) target->word[i] = source->word[i];
}

Node* EmptyString(uint32_t line) { return StringNode("", 0, line); }

Node* Literal(int32_t v, uint32_t line) {
    Node* n = VHcex_NewPatternNode(VHcptt_kindNumericLiteral, line);
    VHcex_InitNumericLiteralNode(n, v);
    return n;
}

}  // namespace

// Looks at the token without passing over it. WHEN, UNLESS, OR and NOT are ruled out before the
// general test, since they join or end patterns; AtSequenceItem lets the first two back in within
// parentheses.
int VHcex_AtPatternItemStart() {
    if (IsOperator("|=") || IsOperator("=|")) return 1;
    uint32_t k = VHcfe_CurrentKeyword();
    if (k == VHcfe_kwLOOKAHEAD) return 1;
    if (k == VHcfe_kwWHEN || k == VHcfe_kwUNLESS || k == VHcfe_kwOR || k == VHcfe_kwNOT) return 0;
    VHcfe_keywordEntry* entry = nullptr;
    return VHcfe_IsPatternItemStart(&entry, 0);
}

// Takes the line from the caller, so an error can be placed at an earlier part of the pattern than
// the current token.
void VHcex_ReportInvalidPattern(const char* detail, uint32_t line) {
    VHcfe_MarkProgramInError();
    VHcgn_Report(1, VHerr_invalidPattern, detail, nullptr, VHcfe_token.sourceName,
                 static_cast<int32_t>(line));
    VHcfe_MarkProgramInError();
    state.valid = false;
}

// Merges a repetition or capture with a repetition directly below it, changing n in place and
// returning it. One level is merged per call, which is enough for nodes built from the inside out,
// because the operand has been through here already.
VHcptt_expressionNode* VHcex_SimplifyRepetition(VHcptt_expressionNode* n) {
    Node* op = VHcex_Operand(n);
    if (op == nullptr) return n;
    uint32_t outer = n->kind;
    uint32_t inner = op->kind;
    // Cuts out the middle node: n gets the merged kind and the operand's own operand, while its
    // other words, such as a capture's slot, stay.
    auto take = [&](uint32_t kind) {
        n->kind = kind;
        VHcex_SetChild(n, VHcex_fOperand, VHcex_Operand(op));
    };
    switch (outer) {
    case VHcex_patOptional:
        // ("a"+)? and ("a"*)? both match any number of "a", including none. A capture that may
        // already be empty needs no further "?", and n simply becomes that capture.
        if (inner == VHcex_patOneOrMore || inner == VHcex_patZeroOrMore)
            take(VHcex_patZeroOrMore);
        else if (inner == VHcex_patOptional)
            take(VHcex_patOptional);
        else if (inner == VHcex_patCaptureOptional || inner == VHcex_patCaptureZeroOrMore)
            Replace(n, op);
        break;
    case VHcex_patOneOrMore:
        // An operand that may match nothing makes the whole possibly empty, so ("a"?)+ becomes
        // "a"*. Repeating at least 3 still gives at least 3, so the count node is kept alone.
        if (inner == VHcex_patOneOrMore)
            take(VHcex_patOneOrMore);
        else if (inner == VHcex_patOptional || inner == VHcex_patZeroOrMore)
            take(VHcex_patZeroOrMore);
        else if (inner == VHcex_patAtLeastCount)
            Replace(n, op);
        break;
    case VHcex_patZeroOrMore:
        // ("a"{3}+)* matches either nothing or three or more, so an optional count node says the
        // same without a nested loop.
        if (inner == VHcex_patOneOrMore || inner == VHcex_patOptional ||
            inner == VHcex_patZeroOrMore)
            take(VHcex_patZeroOrMore);
        else if (inner == VHcex_patAtLeastCount)
            n->kind = VHcex_patOptional;
        break;
    case VHcex_patCapture:
    case VHcex_patCaptureOptional:
    case VHcex_patCaptureOneOrMore:
    case VHcex_patCaptureZeroOrMore: {
        // The row is chosen by the capture kind of n and the column by the repetition below it. In
        // the first row, "a"+ => x becomes one node that repeats "a" and saves the text in x.
        static constexpr uint32_t kRows[4][3] = {
            // operand +, ?, *
            {VHcex_patCaptureOneOrMore, VHcex_patCaptureOptional,
             VHcex_patCaptureZeroOrMore},  // 244
            {VHcex_patCaptureZeroOrMore, VHcex_patCaptureOptional,
             VHcex_patCaptureZeroOrMore},  // 237
            {VHcex_patCaptureOneOrMore, VHcex_patCaptureOptional,
             VHcex_patCaptureZeroOrMore},  // 241
            {VHcex_patCaptureZeroOrMore, VHcex_patCaptureZeroOrMore,
             VHcex_patCaptureZeroOrMore},  // 246
        };
        int row = outer == VHcex_patCapture            ? 0
                  : outer == VHcex_patCaptureOptional  ? 1
                  : outer == VHcex_patCaptureOneOrMore ? 2
                                                       : 3;
        int column = inner == VHcex_patOneOrMore    ? 0
                     : inner == VHcex_patOptional   ? 1
                     : inner == VHcex_patZeroOrMore ? 2
                                                    : -1;
        // An operand that is no plain repetition leaves n alone, except that an optional capture
        // over a capture that may itself be empty can drop its own "?".
        if (column >= 0)
            take(kRows[row][column]);
        else if (outer == VHcex_patCaptureOptional &&
                 (inner == VHcex_patCaptureOptional || inner == VHcex_patCaptureZeroOrMore))
            n->kind = VHcex_patCapture;
        break;
    }
    default: break;
    }
    return n;
}

// Rewrites a count into a simpler node where the literal counts or the operand allow it, in place.
// Computed counts are treated as unknown and give up most of the shortcuts.
VHcptt_expressionNode* VHcex_SimplifyOccurrence(VHcptt_expressionNode* n) {
    int32_t count = 0, upper = 0;
    bool literal = VHcex_PatternLiteralCount(VHcex_Count(n), &count);
    bool upperLiteral =
        n->kind == VHcex_patCountRange && VHcex_PatternLiteralCount(VHcex_UpperCount(n), &upper);
    Node* op = VHcex_Operand(n);
    bool toStep3 = false;
    // With a count of 0, {0}+ becomes "*", {0} and {0 TO 0} become the empty text, and {0 TO 1}
    // becomes "?". Other ranges go on to the operand rules.
    if (literal && count == 0) {
        if (n->kind == VHcex_patAtLeastCount) {
            n->kind = VHcex_patZeroOrMore;
            return VHcex_SimplifyRepetition(n);
        }
        if (n->kind == VHcex_patExactCount) {
            // The operand leaves the tree, but the slots of captures inside it have been handed
            // out already and remain counted.
            Replace(n, EmptyString(n->line));
            return n;
        }
        if (upperLiteral && upper == 0) {
            Replace(n, EmptyString(n->line));
            return n;
        }
        if (upperLiteral && upper == 1) {
            n->kind = VHcex_patOptional;
            return VHcex_SimplifyRepetition(n);
        }
        toStep3 = true;
    } else if (literal && count == 1) {
        if (n->kind == VHcex_patAtLeastCount) {
            n->kind = VHcex_patOneOrMore;
            return VHcex_SimplifyRepetition(n);
        }
        if (n->kind == VHcex_patExactCount) return n;
        if (upperLiteral && upper == 1) return n;
        toStep3 = true;
    } else {
        toStep3 = true;
    }
    if (!toStep3 || op == nullptr) return n;
    // Only literal counts of 1 or more are rewritten over an operand that
    // repeats: a computed count may be 0 at run time, which must match the
    // empty text, not the operand.
    bool positiveLiteral = literal && count >= 1;
    if (op->kind == VHcex_patOptional) {
        // At least two of an optional "a" can be met by empty matches, so "a"?{2}+ is the same as
        // "a"*.
        if (n->kind == VHcex_patAtLeastCount && positiveLiteral) {
            n->kind = VHcex_patZeroOrMore;
            VHcex_SetChild(n, VHcex_fOperand, VHcex_Operand(op));
            return VHcex_SimplifyRepetition(n);
        }
        if (n->kind == VHcex_patExactCount) {
            n->kind = VHcex_patCountRange;
            // The count has to be copied to the upper bound before the lower bound replaces it.
            // "a"?{3} becomes a range of 0 to 3 and keeps its optional operand.
            VHcex_SetChild(n, VHcex_fUpperCount, VHcex_Count(n));
            VHcex_SetChild(n, VHcex_fCount, Literal(0, n->line));
            return n;
        }
        if (n->kind == VHcex_patCountRange) {
            // The lower bound can be met by empty matches, so "a"?{2 TO 5} becomes "a"{0 TO 5} and
            // the "?" goes away.
            VHcex_SetChild(n, VHcex_fOperand, VHcex_Operand(op));
            VHcex_SetChild(n, VHcex_fCount, Literal(0, n->line));
            return n;
        }
        return n;
    }
    // A positive count adds nothing to an operand that already repeats freely: "a"*{3} is just
    // "a"*.
    if (op->kind == VHcex_patZeroOrMore && positiveLiteral) {
        n->kind = VHcex_patZeroOrMore;
        VHcex_SetChild(n, VHcex_fOperand, VHcex_Operand(op));
        return VHcex_SimplifyRepetition(n);
    }
    return n;
}

VHcptt_expressionNode* VHcex_ParsePattern(VHcgn_codeGenContext* context, uint32_t* textTypeFlag,
                                          int full) {
    // A test inside the pattern may hold a pattern of its own (MATCHES).
    ParseState saved = state;
    // Saved together with the state, as a nested pattern comes with a context of its own; both are
    // put back on either way out.
    VHcgn_codeGenContext* savedContext = parseContext;
    state = ParseState{};
    state.processingInstructionHeader = full == VHcex_processingInstructionHeader;
    state.simple = full == 0;
    parseContext = context;
    if (textTypeFlag != nullptr) *textTypeFlag = 0;
    // No pattern here: the caller gets null and a slot count of 0, and the outer pattern's state
    // is restored.
    if (!PatternStarts()) {
        if (context->info != nullptr) context->info->word[VHcgn_infoCapacity1] = 0;
        state = saved;
        parseContext = savedContext;
        return nullptr;
    }
    // The frame says where this pattern's slots begin, so those already used by an enclosing
    // pattern stay untouched.
    uint32_t first = context->frame->word[VHcgn_frameFirstCaptureSlot];
    state.current = state.highest = state.base = first;
    uint32_t mask = VHcfe_KeywordContextMask();
    VHcfe_SetKeywordContextMask(mask | 0x80000);
    state.valid = true;
    // A simple pattern is read at level 75: one item with "+", "*" or "?" but no capture, count,
    // sequence or alternation outside parentheses.
    Node* tree = full == VHcex_processingInstructionHeader ? ParseProcessingInstructionPattern()
                                                           : ParseOperand(full ? 15 : 75);
    // Anything that would continue the pattern shows that it was not simple, as in "a" "b". The
    // remainder is parsed and dropped, so that the caller resumes after it.
    if (!full && (AtRepetitionMark() || AtCapture() || (VHcfe_token.kind & VHcfe_tokOpenBrace) ||
                  VHcex_AtPatternItemStart())) {
        VHcfe_ReportError(VHerr_syntaxError,
                          "Expecting a simple pattern, but received a complex pattern.",
                          "The pattern should be put inside parentheses.");
        (void)ParseOperand(15);
    }
    VHcfe_SetKeywordContextMask(mask);
    uint32_t slots = 0;
    if (state.valid) {
        VHcex_CheckPattern(tree, context, full >= VHcex_processingInstructionHeader);
        // With base 2, current 4 and highest 5 the pattern needs 3 slots: two captures of its own,
        // with a test that reached one slot further.
        uint32_t top = state.current > state.highest ? state.current : state.highest;
        slots = top - state.base;
    }
    if (context->info != nullptr) context->info->word[VHcgn_infoCapacity1] = slots;
    if (state.textType) {
        if (textTypeFlag != nullptr) *textTypeFlag = 1;
        VHcex_CompleteTextTypes(tree);
    }
    // Restored last, because the check and the text-type step above still belong to this pattern.
    state = saved;
    parseContext = savedContext;
    return tree;
}
