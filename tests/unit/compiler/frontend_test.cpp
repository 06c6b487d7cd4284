// Unit tests of the front end's internals: scanner, token reader, keyword
// table, name levels and scopes, symbol table, scope stack, escapes, pools.
#include <cstring>

#include "compiler/codegen/constant_pool.h"
#include "compiler/codegen/program_tables.h"
#include "compiler/frontend/declarations.h"
#include "compiler/frontend/top_level.h"
#include "compiler/expressions/nodes.h"
#include "compiler/frontend/keyword_table.h"
#include "compiler/frontend/markup_names.h"
#include "compiler/frontend/parser.h"
#include "compiler/frontend/scanner.h"
#include "compiler/frontend/scope_stack.h"
#include "compiler/frontend/source_input.h"
#include "compiler/frontend/symbol_table.h"
#include "compiler/frontend/token_reader.h"
#include "escapes.h"
#include "frontend_fixture.h"
#include "system/messages.h"

namespace {

// Builds the "kind:text" form that Tokens() produces, so expected and actual lists compare as
// plain strings.
std::string S(uint32_t kind, const char* text) { return std::to_string(kind) + ":" + text; }

// The underscore joins two string literals into one token, "abcdef", even with a comment and a
// line end between them and with different quote characters. A hyphen inside a name belongs to it,
// as in a-b.c_d, but one in front does not: -b gives "-" and then "b". Note that "!=" shares its
// kind with "-", not with "==".
TEST_F(FrontEndTest, ScannerEdgeCases) {
    OpenMain(WriteFile("a.qtl", "\"abc\" _ ; comment\n 'def'\n12.5 a-b.c_d -b\n== != <= |\n"));
    std::vector<std::string> expected = {S(VHcfe_tokString, "abcdef"),
                                         S(VHcfe_tokNumber, "12.5"),
                                         S(VHcfe_tokName, "a-b.c_d"),
                                         S(1104, "-"),
                                         S(VHcfe_tokName, "b"),
                                         S(80, "=="),
                                         S(1104, "!="),
                                         S(80, "<="),
                                         S(80, "|")};
    EXPECT_EQ(Tokens(), expected);
    EXPECT_TRUE(diagnostics.empty());
}

// Scanning 12abc does not discard anything: the digits stay a number, the letters become a name of
// their own, and one error 3010 is raised. Its detail quotes the text only as far as the first
// character that does not fit, '12a...'.
TEST_F(FrontEndTest, InvalidNumberKeepsTheNumber) {
    OpenMain(WriteFile("a.qtl", "12abc\n"));
    std::vector<std::string> expected = {S(VHcfe_tokNumber, "12"), S(VHcfe_tokName, "abc")};
    EXPECT_EQ(Tokens(), expected);
    ASSERT_EQ(diagnostics.size(), 1u);
    EXPECT_EQ(diagnostics[0].code, 3010);
    EXPECT_EQ(diagnostics[0].detail, "The sequence '12a...' is not a valid number.");
}

TEST_F(FrontEndTest, OneScannerErrorPerLine) {
    // The blanks after \x01 and \x02 matter to C++ as well: a hex escape takes as many hex digits
    // as follow, so "\x01b" would be the single character 0x1b.
    OpenMain(WriteFile("a.qtl", "a \x01 b \x02 c\n\x03\n"));
    Tokens();
    ASSERT_EQ(diagnostics.size(), 2u);
    EXPECT_EQ(diagnostics[0].code, 3006);
    EXPECT_EQ(diagnostics[0].detail, "The invalid character's decimal code is '1'.");
    EXPECT_EQ(diagnostics[0].line, 1);
    EXPECT_EQ(diagnostics[1].line, 2);
}

// Pins the length limit from both sides: 2048 characters pass unchanged, and 2049 raise 3013. The
// overlong name still yields a token, so the list has two entries; only the kind of the second, 2,
// is compared, not its text.
TEST_F(FrontEndTest, TokenOf2048CharactersIsAccepted) {
    std::string name(2048, 'a');
    OpenMain(WriteFile("a.qtl", name + "\n" + std::string(2049, 'b') + "\n"));
    auto tokens = Tokens();
    ASSERT_EQ(tokens.size(), 2u);
    EXPECT_EQ(tokens[0], S(VHcfe_tokName, name.c_str()));
    EXPECT_EQ(tokens[1].substr(0, 2), "2:");
    ASSERT_EQ(diagnostics.size(), 1u);
    EXPECT_EQ(diagnostics[0].code, 3013);
}

TEST_F(FrontEndTest, StringThatDoesNotEndOnItsLine) {
    OpenMain(WriteFile("a.qtl", "\"abc\nx\n"));
    auto tokens = Tokens();
    ASSERT_EQ(tokens.size(), 2u);
    EXPECT_EQ(tokens[0], S(VHcfe_tokString, "abc"));
    ASSERT_EQ(diagnostics.size(), 1u);
    EXPECT_EQ(diagnostics[0].code, 3014);
    EXPECT_EQ(diagnostics[0].detail, "The string is \"abc\".");
    EXPECT_EQ(diagnostics[0].line, 1);
}

TEST_F(FrontEndTest, EscapeCharacterThatWasAQuoteNoLongerOpensAString) {
    // The escape character is changed before the source is opened, so the whole scan sees the
    // quote in its new role.
    VHcfe_SetEscapeCharacter('"');
    OpenMain(WriteFile("a.qtl", "\"x\n"));
    Tokens();
    // The setting is global, so it is put back before the assertions: a failing ASSERT leaves the
    // test at once and would otherwise carry the changed escape character into later tests.
    VHcfe_SetEscapeCharacter('%');
    VHcfe_InitScanner();
    ASSERT_FALSE(diagnostics.empty());
    EXPECT_EQ(diagnostics[0].code, 3006);
}

TEST_F(FrontEndTest, InterpreterLineIsSkippedButCounted) {
    OpenMain(WriteFile("a.qtl", "#!/usr/bin/quintrel\nprocess\n"));
    VHcfe_NextToken();
    EXPECT_EQ(std::string(VHcfe_token.text), "process");
    EXPECT_EQ(VHcfe_token.line, 2u);
}

// One token of look-ahead: save "one", read "two", then push back. The restore has to bring back
// the text and both line numbers of "one", and the pushed-back "two" must come out again on the
// next read with its own line, 2.
TEST_F(FrontEndTest, LookAheadRestoresTheToken) {
    OpenMain(WriteFile("a.qtl", "one\ntwo\n"));
    VHcfe_NextToken();
    uint32_t line = VHcfe_token.line, report = VHcfe_token.reportLine;
    VHcfe_SaveToken();
    VHcfe_NextToken();
    EXPECT_EQ(std::string(VHcfe_token.text), "two");
    VHcfe_PushBackAndRestore();
    EXPECT_EQ(std::string(VHcfe_token.text), "one");
    EXPECT_EQ(VHcfe_token.line, line);
    EXPECT_EQ(VHcfe_token.reportLine, report);
    VHcfe_NextToken();
    EXPECT_EQ(std::string(VHcfe_token.text), "two");
    EXPECT_EQ(VHcfe_token.line, 2u);
}

TEST_F(FrontEndTest, EveryKeywordIsFoundByItsName) {
    // Keyword numbers run from 1 to VHcfe_keywordCount; 0 is left free and is what
    // VHcfe_PeekKeyword answers for a name that is no keyword.
    for (uint32_t k = 1; k <= VHcfe_keywordCount; ++k) {
        const char* name = VHcfe_KeywordName(k);
        VHcfe_keywordEntry* e =
            VHcfe_LookupKeyword(name, std::strlen(name), VHcfe_lookupQuiet, nullptr);
        ASSERT_NE(e, nullptr) << name;
        EXPECT_EQ(e->number, k) << name;
    }
    EXPECT_EQ(VHcfe_LookupKeyword("X", 1, VHcfe_lookupQuiet, nullptr), nullptr);
    // Fixes the hash of one 25-letter input at 1030, so a change to the hash function shows up
    // here even if all the lookups above still succeed.
    EXPECT_EQ(VHcfe_KeywordHash("ABCDEFGHIJKLMNOPQRSTUVWXY", 25), 1030u);
}

// Keywords match in any mixture of cases, and a leading backquote does not prevent the match. The
// whole name has to agree: #MAIN-OUTPUT-X merely begins like #main-output, so it gives 0. Peeking
// does not advance, which is why a VHcfe_NextToken stands before each check.
TEST_F(FrontEndTest, KeywordsInAnyCaseAndThroughABackquote) {
    OpenMain(WriteFile("a.qtl", "Process `OUTPUT #main-output #MAIN-OUTPUT-X\n"));
    VHcfe_NextToken();
    EXPECT_EQ(VHcfe_PeekKeyword(), VHcfe_kwPROCESS);
    VHcfe_NextToken();
    EXPECT_EQ(VHcfe_PeekKeyword(), VHcfe_kwOUTPUT);
    VHcfe_NextToken();
    EXPECT_EQ(VHcfe_PeekKeyword(), VHcfe_kwH_MAIN_OUTPUT);
    VHcfe_NextToken();
    EXPECT_EQ(VHcfe_PeekKeyword(), 0u);
}

TEST_F(FrontEndTest, DefinitionAtALevelHidesTheKeywordUntilTheLevelCloses) {
    VHcfe_keywordEntry* e = VHcfe_GetKeywordEntry(VHcfe_kwCOUNTER);
    // The level is opened before the mark is set, so the definition belongs to that level and
    // disappears when it closes.
    VHcfe_OpenNameLevel();
    VHcfe_MarkNameDefinedAtLevel(&e->levels);
    int hidden = 0;
    // A hidden keyword gives null just as an unknown name does; the last argument is what tells
    // the two apart. With VHcfe_lookupUnhidden the entry is returned in spite of the definition.
    EXPECT_EQ(VHcfe_LookupKeyword("COUNTER", 7, VHcfe_lookupQuiet, &hidden), nullptr);
    EXPECT_EQ(hidden, 1);
    EXPECT_NE(VHcfe_LookupKeyword("COUNTER", 7, VHcfe_lookupQuiet | VHcfe_lookupUnhidden, nullptr),
              nullptr);
    VHcfe_CloseNameLevel();
    EXPECT_NE(VHcfe_LookupKeyword("COUNTER", 7, VHcfe_lookupQuiet, &hidden), nullptr);
}

// A use is recorded two levels deep, and both levels are then closed. Unlike a definition, which
// ends with its level, the use must still be seen from outside, both by the query over the levels
// and by the one for the current level.
TEST_F(FrontEndTest, UseInANestedBlockStaysMarkedAtLevelOne) {
    VHcfe_keywordEntry* e = VHcfe_GetKeywordEntry(VHcfe_kwBINARY_MODE);
    VHcfe_OpenNameLevel();
    VHcfe_OpenNameLevel();
    VHcfe_MarkNameUsedAtLevel(&e->levels);
    VHcfe_CloseNameLevel();
    VHcfe_CloseNameLevel();
    EXPECT_TRUE(VHcfe_IsUsedAtAnyLevel(&e->levels));
    EXPECT_TRUE(VHcfe_IsUsedAtCurrentLevel(&e->levels));
}

TEST_F(FrontEndTest, ArgumentNameHidesKeywordExceptBehindABarrier) {
    VHcfe_keywordEntry* e = VHcfe_GetKeywordEntry(VHcfe_kwLENGTH);
    // Here the keyword is hidden through a name scope, not through a level mark. A barrier on top
    // makes the keyword visible again without removing the name, so popping the barrier hides it
    // once more.
    VHcfe_OpenNameScope();
    VHcfe_AddScopeName("LENGTH", 6, e);
    EXPECT_EQ(VHcfe_LookupKeyword("LENGTH", 6, VHcfe_lookupQuiet, nullptr), nullptr);
    EXPECT_TRUE(VHcfe_IsScopeName("LENGTH", 6));
    VHcfe_PushScopeBarrier();
    EXPECT_NE(VHcfe_LookupKeyword("LENGTH", 6, VHcfe_lookupQuiet, nullptr), nullptr);
    VHcfe_PopScopeBarrier();
    EXPECT_EQ(VHcfe_LookupKeyword("LENGTH", 6, VHcfe_lookupQuiet, nullptr), nullptr);
    const char* text;
    size_t length;
    // The single name is taken out before the scope is closed; its text and length are received
    // but not compared.
    EXPECT_TRUE(VHcfe_TakeFirstScopeName(&text, &length));
    VHcfe_CloseNameScope();
    EXPECT_NE(VHcfe_LookupKeyword("LENGTH", 6, VHcfe_lookupQuiet, nullptr), nullptr);
}

// Interning finds or creates, so the second call gives the same pointer, while VHcfe_AddSymbol
// only creates and answers null for a name already present. Lookup respects case, unlike that of
// keywords.
TEST_F(FrontEndTest, SymbolTableIsCaseSensitiveAndPredefinedNumbersPerType) {
    VHcfe_symbolEntry* a = VHcfe_InternSymbol("abc", 3);
    EXPECT_EQ(VHcfe_InternSymbol("abc", 3), a);
    EXPECT_EQ(VHcfe_FindSymbol("ABC", 3), nullptr);
    EXPECT_EQ(VHcfe_AddSymbol("abc", 3), nullptr);
    for (int i = 0; i < 100; ++i) {
        std::string n = "n" + std::to_string(i);
        ASSERT_NE(VHcfe_AddSymbol(n.c_str(), n.size()), nullptr);
    }
    // Looking the names up in a second loop, after all 100 were added, shows that later additions
    // do not make earlier entries unreachable.
    for (int i = 0; i < 100; ++i) {
        std::string n = "n" + std::to_string(i);
        ASSERT_NE(VHcfe_FindSymbol(n.c_str(), n.size()), nullptr);
    }
    // The first two arguments together must be unique. The pair (2, 3) is taken by #X, so #Y is
    // refused although its name is new; (4, 3) is a different pair and is accepted.
    EXPECT_NE(VHcfe_DefinePredefinedShelf(2, 3, "#X", 2), nullptr);
    EXPECT_EQ(VHcfe_DefinePredefinedShelf(2, 3, "#Y", 2), nullptr);
    EXPECT_NE(VHcfe_DefinePredefinedShelf(4, 3, "#Z", 2), nullptr);
}

TEST_F(FrontEndTest, RepeatOverDefinitionsAreDeferred) {
    VHcfe_symbolEntry* a = VHcfe_InternSymbol("a", 1);
    VHcfe_DefineGlobalShelf(a, 2, 2);
    VHcfe_EnterScopeFrame();
    VHcfe_EnterRepeatOver();
    // Inside a repeat-over the definition is only noted, so the flags remain 0 here. Leaving the
    // repeat-over puts it into effect, and it then counts as one counter item, which has to be
    // popped before the frame is left.
    VHcfe_DefineCounterStackName(a, 4);
    EXPECT_EQ(VHcfe_DefinitionFlags(a, 4, 4), 0u);
    VHcfe_LeaveRepeatOver();
    EXPECT_EQ(VHcfe_DefinitionFlags(a, 4, 4), static_cast<uint32_t>(VHcfe_defCounterItem));
    VHcfe_PopCounterStackItems(1);
    VHcfe_LeaveScopeFrame(nullptr);
    EXPECT_EQ(VHcfe_DefinitionFlags(a, 4, 4), 0u);
    // Both definitions share the symbol but have different types, 2 and 4, so ending the local one
    // leaves the global one in place.
    EXPECT_EQ(VHcfe_DefinitionFlags(a, 2, 2), static_cast<uint32_t>(VHcfe_defGlobal));
}

TEST_F(FrontEndTest, ScopeFramesCountAndMarkTouchedOutward) {
    VHcfe_EnterScopeFrame();
    VHcfe_PushStream();
    VHcfe_PushStream();
    VHcfe_EnterScopeFrame();
    // The inner frame was entered with two streams already open, and that count is what its save
    // slot holds.
    EXPECT_EQ(VHcfe_FrameKindSaveSlot(VHcfe_skStreams), 2);
    VHcfe_PushStream();
    VHcfe_PushScopeItem(VHcfe_skReferents);
    VHcfe_PushGroup();
    const uint32_t* touched = VHcfe_ListTouchedScopeKinds();
    // Element 0 is the number of kinds that follow, and the kinds come in ascending order. One
    // stream, one referent item and one group were pushed in this frame, hence 3 entries: 3, 6 and
    // 7.
    ASSERT_EQ(touched[0], 3u);
    EXPECT_EQ(touched[1], 3u);
    EXPECT_EQ(touched[2], 6u);
    EXPECT_EQ(touched[3], 7u);
    // Pops the inner frame's stream together with the two of the outer frame, so the total drops
    // to 0 while both frames are still open.
    VHcfe_PopStreams(3);
    EXPECT_EQ(VHcfe_TotalKindItems(VHcfe_skStreams), 0u);
    VHcfe_PopScopeItems(VHcfe_skReferents, 1);
    VHcfe_PopGroups(1);
    VHcfe_LeaveScopeFrame(nullptr);
    VHcfe_ClearScopeFrameMarks();
    EXPECT_EQ(VHcfe_ListTouchedScopeKinds()[0], 0u);
    VHcfe_LeaveScopeFrame(nullptr);
    VHcfe_CheckAllScopesClosed();
}

// Growth is tried in two directions: 16 counter items within one frame, then 61 frames nested in
// each other. Each loop is undone by an equal number of pops or leaves, so the stacks are balanced
// again before TearDown.
TEST_F(FrontEndTest, CounterStackGrowsBeyondItsFirstCapacity) {
    VHcfe_EnterScopeFrame();
    for (int i = 0; i < 16; ++i) VHcfe_PushCounterStackItem();
    EXPECT_EQ(VHcfe_TotalKindItems(VHcfe_skCounterItems), 16u);
    VHcfe_PopCounterStackItems(16);
    VHcfe_LeaveScopeFrame(nullptr);
    for (int i = 0; i < 61; ++i) VHcfe_EnterScopeFrame();
    EXPECT_EQ(VHcfe_ScopeDepth(), 61u);
    for (int i = 0; i < 61; ++i) VHcfe_LeaveScopeFrame(nullptr);
}

TEST_F(FrontEndTest, ConsecutiveConditionsAreOneErrorAtTheSecond) {
    OpenMain(WriteFile("a.qtl", "when true\nwhen false\n unless true output\n"));
    VHcfe_NextToken();
    VHcfe_NextToken();
    VHcfe_NextToken();  // the first condition has been read
    VHcfe_SetLastErrorLine(2);
    EXPECT_EQ(VHcfe_SkipRepeatedConditions(nullptr), static_cast<uint32_t>(VHcfe_kwOUTPUT));
    ASSERT_EQ(diagnostics.size(), 1u);
    EXPECT_EQ(diagnostics[0].code, 2106);
    EXPECT_EQ(diagnostics[0].text, "Several consecutive conditions were found.");
    EXPECT_EQ(diagnostics[0].detail, "3 conditions in a row were encountered.");
    EXPECT_EQ(diagnostics[0].line, 2);
    EXPECT_FALSE(VHcfe_ProgramIsClean());
}

TEST_F(FrontEndTest, OneParserErrorPerLineAndNoneForABadToken) {
    OpenMain(WriteFile("a.qtl", "a b\nc\n"));
    VHcfe_NextToken();
    VHcfe_NextToken();
    VHcfe_ReportExpecting("x");
    VHcfe_NextToken();
    VHcfe_ReportExpecting("y");
    EXPECT_EQ(diagnostics.size(), 1u);
    VHcfe_NextToken();
    VHcfe_ReportExpecting("z");
    ASSERT_EQ(diagnostics.size(), 2u);
    EXPECT_EQ(diagnostics[1].line, 2);
    EXPECT_EQ(diagnostics[1].detail, "Expecting z, but received 'end of file'.");
    // Resetting the last error line lifts the per-line limit, so it must be the bad token kind
    // alone that silences the next report.
    VHcfe_SetLastErrorLine(0);
    VHcfe_token.kind = VHcfe_tokBad;
    VHcfe_ReportExpecting("w");
    EXPECT_EQ(diagnostics.size(), 2u);
}

// The mark is set without opening a level, so COUNTER is hidden for the rest of the test.
// VHcfe_CurrentKeyword then answers 0 and reports 2052 itself. The source spells the word in lower
// case, while the messages show it in upper case.
TEST_F(FrontEndTest, HiddenKeywordIsReportedWhereAsked) {
    VHcfe_InternSymbol("COUNTER", 7);
    VHcfe_MarkNameDefinedAtLevel(&VHcfe_GetKeywordEntry(VHcfe_kwCOUNTER)->levels);
    OpenMain(WriteFile("a.qtl", "x counter\n"));
    VHcfe_NextToken();
    VHcfe_NextToken();
    EXPECT_EQ(VHcfe_CurrentKeyword(), 0u);
    ASSERT_EQ(diagnostics.size(), 1u);
    EXPECT_EQ(diagnostics[0].code, 2052);
    EXPECT_EQ(diagnostics[0].detail,
              "Keyword COUNTER has been overridden by a variable declaration.");
    // Without this reset the second error, on the same line, would be swallowed. Its detail
    // carries an extra sentence that tells the user why the word was not taken as a keyword.
    VHcfe_SetLastErrorLine(0);
    VHcfe_ReportExpecting("a rule");
    ASSERT_EQ(diagnostics.size(), 2u);
    EXPECT_EQ(diagnostics[1].detail,
              "Expecting a rule, but received 'COUNTER'.  The keyword 'COUNTER' wasn't recognized "
              "because there is a variable, function, or opaque type with the same name.");
}

struct EscapeCase {
    const char* input;
    const char* expected;
    // The code left pending in the scanner after expansion; 999 is the value when nothing was
    // wrong.
    uint32_t code;
};

class EscapeTest : public FrontEndTest, public ::testing::WithParamInterface<EscapeCase> {};

TEST_P(EscapeTest, Expands) {
    const EscapeCase& c = GetParam();
    // The expansion takes a non-const buffer, so the literal is copied first. Inputs have to stay
    // below 256 characters including the terminator.
    char text[256];
    std::strcpy(text, c.input);
    VHcex_formatScanner scanner;
    VHcex_InitFormatScanner(&scanner);
    char* start;
    size_t length;
    VHcex_ExpandStringEscapes(&start, &length, text, std::strlen(text), &scanner);
    std::string got(start, length);
    // For %256#x the result is a zero character followed by x. The expected value is a C string
    // and would end at that zero, so the first character is removed before comparing, which leaves
    // "x".
    if (c.code == 3008 || c.code == 3026)
        got.erase(0, 1);  // the character 0 stands for the bad one
    EXPECT_EQ(got, std::string(c.expected));
    EXPECT_EQ(scanner.pendingCode, c.code);
}

// Numbers may be decimal, as in %65# for 'A', or carry a radix, as in %16r{41,42} for "AB". The
// failing rows show what survives: 256 does not fit a byte, g is no hexadecimal digit, radix 1 is
// rejected though a character still comes out, and the unknown %d vanishes, turning x%dy into
// "xy".
INSTANTIATE_TEST_SUITE_P(
    Escapes, EscapeTest,
    ::testing::Values(EscapeCase{"a%%b", "a%b", 999}, EscapeCase{"%_%t%65#", " \tA", 999},
                      EscapeCase{"%16r{41,42}", "AB", 999}, EscapeCase{"%256#x", "x", 3008},
                      EscapeCase{"%16r{4g}", "", 3026}, EscapeCase{"%1r{1}", "\x01", 3009},
                      EscapeCase{"x%dy", "xy", 3018}, EscapeCase{"%\"%'%)%#", "\"')#", 999}));

TEST_F(FrontEndTest, FormatModifiers) {
    VHcex_formatScanner s;
    VHcex_InitFormatScanner(&s);
    VHcex_formatItem item;
    char five[] = "5f";
    // The digits in front of f become the width, 5. The word "anywhere" is wording for messages;
    // it returns at the end of the E and H error below.
    VHcex_ParseFormatModifiers(five, 2, 0xFFFFFFFF, "anywhere", &item, &s);
    EXPECT_EQ(item.modifiers, static_cast<uint32_t>(VHcex_modWidth));
    EXPECT_EQ(item.width, 5);
    EXPECT_EQ(s.pendingCode, 999u);
    char big[] = "3997f";
    // The scanner is still without an error here, so it is reused. From now on it is initialised
    // again before each case, since the pending code and detail stay in it. A rejected width also
    // leaves no modifier set.
    VHcex_ParseFormatModifiers(big, 5, 0xFFFFFFFF, "anywhere", &item, &s);
    EXPECT_EQ(s.pendingCode, 3009u);
    EXPECT_EQ(item.modifiers, 0u);
    VHcex_InitFormatScanner(&s);
    char k[] = "k";
    VHcex_ParseFormatModifiers(k, 1, 0xFFFFFFFF, "anywhere", &item, &s);
    EXPECT_EQ(s.pendingCode, 3002u);
    EXPECT_STREQ(s.pendingDetail,
                 "Modifier 'k' cannot appear without modifier 'f' in the current format item.");
    VHcex_InitFormatScanner(&s);
    char eh[] = "eh";
    VHcex_ParseFormatModifiers(eh, 2, 0xFFFFFFFF, "anywhere", &item, &s);
    EXPECT_STREQ(s.pendingDetail, "Modifiers 'E' and 'H' cannot appear together anywhere.");
    VHcex_InitFormatScanner(&s);
    char ss[] = "ss";
    VHcex_ParseFormatModifiers(ss, 2, 0xFFFFFFFF, "anywhere", &item, &s);
    EXPECT_EQ(s.pendingCode, 3012u);
    // A repeated modifier is an error, but its first occurrence still counts.
    EXPECT_EQ(item.modifiers, static_cast<uint32_t>(VHcex_modS));
    VHcex_InitFormatScanner(&s);
    char l5r[] = "l5r";
    VHcex_ParseFormatModifiers(l5r, 3, 0xFFFFFFFF, "anywhere", &item, &s);
    // Parsing accepts l5r, because the conflict lies between two modifiers: digits in radix 5
    // contain no letters whose case could be chosen. Only the later check refuses it, by returning
    // 0.
    EXPECT_EQ(VHcex_CheckFormatModifiers(&item, 'd', "", &s), 0);
    EXPECT_STREQ(s.pendingDetail, "Modifier 'l or u' requires a radix value greater than 10.");
}

TEST_F(FrontEndTest, NodePoolAndSavedText) {
    VHcptt_expressionNode* first = VHcex_NewNode();
    for (int i = 0; i < 1000; ++i) VHcex_NewNode();
    VHcex_ResetNodePool();
    // Resetting makes the pool hand out its nodes from the beginning again, so a node pointer kept
    // from before the reset will alias a new node.
    EXPECT_EQ(VHcex_NewNode(), first);
    // Empty text gives a pointer to a terminator, not null. The long copy below is also
    // terminated, since it is compared as a C string.
    const char* empty = VHcex_SaveText("", 0);
    EXPECT_EQ(*empty, '\0');
    std::string big(8167, 'x');
    const char* copy = VHcex_SaveText(big.data(), big.size());
    EXPECT_EQ(std::string(copy), big);
    EXPECT_EQ(VHcex_TypeToShelfOperandKind(15), 0u);
    EXPECT_TRUE(VHcex_IsErrorNode(VHcex_ErrorNode()));
}

// Title and TITLE are separate entries, numbered 0 and 1 in order of arrival, but they fold to the
// same name. That gives one folded entry, while para, written in one way only, adds none: three
// names, one folded.
TEST_F(FrontEndTest, MarkupNamesFoldOnlyNamesWrittenTwoWays) {
    VHcfe_InitMarkupNames();
    VHcfe_markupName* a = VHcfe_InternMarkupName("Title", 5);
    VHcfe_markupName* b = VHcfe_InternMarkupName("TITLE", 5);
    VHcfe_InternMarkupName("para", 4);
    EXPECT_EQ(VHcfe_InternMarkupName("Title", 5), a);
    EXPECT_EQ(a->number, 0u);
    EXPECT_EQ(b->number, 1u);
    EXPECT_EQ(VHcfe_MarkupNameCount(), 3u);
    EXPECT_EQ(VHcfe_FoldedMarkupNameCount(), 1u);
    VHcfe_TermMarkupNames();
}

}  // namespace

namespace {

// Sink for the image writer: the context is the byte vector given in VHimg_writer. It appends, so
// a test must clear the vector before writing the next section into it.
int Collect(void* context, const void* bytes, size_t length) {
    auto* out = static_cast<std::vector<unsigned char>*>(context);
    const auto* b = static_cast<const unsigned char*>(bytes);
    out->insert(out->end(), b, b + length);
    return 1;
}

// Reads a 32-bit word stored low byte first, so 16, 0, 0, 0 gives 16. The index is not checked;
// callers assert the size beforehand. The top byte is cast first, because shifting a promoted int
// by 24 could reach the sign bit.
uint32_t Word(const std::vector<unsigned char>& bytes, size_t index) {
    size_t at = index * 4;
    return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
           static_cast<uint32_t>(bytes[at + 3]) << 24;
}

TEST_F(FrontEndTest, SymbolAndDelimiterSections) {
    // The fixture does not start the symbol list or the delimiter, so both are set up here.
    VHcfe_ClearSymbols();
    VHcfe_InitDelimiter();
    OpenMain(WriteFile("a.qtl", "\"st\" \"nd\" \"rd\" x \"th\"\n"));
    VHcfe_NextToken();
    // The declaration takes strings until a token of another kind, leaving x current. The second
    // declaration, starting at "th", is then answered with error 2092.
    VHcfe_CompileSymbolDeclaration(0, nullptr);
    EXPECT_EQ(std::string(VHcfe_token.text), "x");
    VHcfe_NextToken();
    VHcfe_CompileSymbolDeclaration(1, nullptr);
    ASSERT_EQ(diagnostics.size(), 1u);
    EXPECT_EQ(diagnostics[0].code, 2092);
    EXPECT_EQ(diagnostics[0].detail, "The declaration is 'SYMBOL'.");

    std::vector<unsigned char> bytes;
    VHimg_writer writer{Collect, &bytes};
    VHcfe_WriteSymbols(writer);
    // Three header words and four entries of two words each: 4 * (3 + 8) = 44 bytes. An entry is a
    // length and a constant address, so word 3 is the length of "st" and word 4 locates its
    // characters.
    ASSERT_EQ(bytes.size(), 4u * (3 + 2 * 4));
    EXPECT_EQ(Word(bytes, 0), 16u);
    EXPECT_EQ(Word(bytes, 1), 1u);
    EXPECT_EQ(Word(bytes, 2), 4u);
    EXPECT_EQ(Word(bytes, 3), 2u);
    EXPECT_EQ(std::string(VHcgn_ConstantAddress(Word(bytes, 4)), 2), "st");
    bytes.clear();
    VHcfe_WriteDelimiter(writer);
    ASSERT_EQ(bytes.size(), 16u);
    EXPECT_EQ(Word(bytes, 0), 17u);
    EXPECT_EQ(Word(bytes, 2), 1u);
    // No delimiter was declared, so the section holds a single space.
    EXPECT_EQ(*VHcgn_ConstantAddress(Word(bytes, 3)), ' ');
    VHcfe_TermSymbols();
}

TEST_F(FrontEndTest, LetterTablesSection) {
    std::vector<unsigned char> bytes;
    VHimg_writer writer{Collect, &bytes};
    VHcfe_WriteCharacterTables(writer);
    // Two header words precede four tables, each led by one word: 256 bytes, 256 words, 256 bytes,
    // 256 words. Their data therefore starts at 8 + 4 = 12, 12 + 256 + 4 = 272, 272 + 1024 + 4 =
    // 1300 and 1300 + 256 + 4 = 1560.
    ASSERT_EQ(bytes.size(), 8u + 2 * (4 + 256) + 2 * (4 + 1024));
    EXPECT_EQ(Word(bytes, 0), 2u);
    EXPECT_EQ(Word(bytes, 1), 4u);
    EXPECT_EQ(bytes[12 + 'A'], 'a');
    EXPECT_EQ(bytes[12 + '1'], '1');
    // The word tables are indexed in words, so the byte offset is divided by 4. This one marks
    // lower-case letters, the last one upper-case letters; the byte tables convert to lower and to
    // upper case.
    EXPECT_EQ(Word(bytes, (272 / 4) + 'a'), 1u);
    EXPECT_EQ(Word(bytes, (272 / 4) + 'A'), 0u);
    EXPECT_EQ(bytes[1300 + 'b'], 'B');
    EXPECT_EQ(Word(bytes, (1560 / 4) + 'Z'), 1u);
}

TEST_F(FrontEndTest, MarkupNameSections) {
    VHcfe_InitMarkupNames();
    std::vector<unsigned char> bytes;
    VHimg_writer writer{Collect, &bytes};
    VHcfe_WriteFoldedMarkupNames(writer);
    // With no names interned the section is still written, as a header with count 0.
    ASSERT_EQ(bytes.size(), 8u);
    EXPECT_EQ(Word(bytes, 0), 19u);
    EXPECT_EQ(Word(bytes, 1), 0u);
    bytes.clear();
    VHcfe_InternMarkupName("Title", 5);
    VHcfe_InternMarkupName("TITLE", 5);
    VHcfe_WriteMarkupNames(writer);
    ASSERT_EQ(bytes.size(), 8u + 2 * 8);
    EXPECT_EQ(Word(bytes, 1), 2u);
    EXPECT_EQ(Word(bytes, 2), 5u);
    // After the two header words each name takes a length and an address, so words 2 and 3
    // describe Title and words 4 and 5 describe TITLE.
    EXPECT_STREQ(VHcgn_ConstantAddress(Word(bytes, 5)), "TITLE");
    bytes.clear();
    VHcfe_WriteFoldedMarkupNames(writer);
    // The two spellings share one folded entry: 8 bytes of header and 8 for the pair, whose
    // address is word 3.
    ASSERT_EQ(bytes.size(), 16u);
    EXPECT_STREQ(VHcgn_ConstantAddress(Word(bytes, 3)), "TITLE");
    VHcfe_TermMarkupNames();
}

}  // namespace

namespace {

TEST_F(FrontEndTest, ElementNameReaders) {
    VHcgn_InitProgramTables(0);
    OpenMain(WriteFile("a.qtl", "\"Ti%_tle\" `para 12\n"));
    VHcfe_NextToken();
    size_t length = 0;
    ASSERT_NE(VHcfe_ParseElementNameEntry(), nullptr);
    // A quoted name has its escapes expanded and keeps its case, so %_ becomes a space; the
    // unquoted name below is folded to upper case.
    EXPECT_EQ(std::string(VHcfe_LastNameRead(&length)), "Ti tle");
    ASSERT_NE(VHcfe_ParseElementName(), nullptr);
    EXPECT_EQ(std::string(VHcfe_LastNameRead(&length)), "PARA");
    ASSERT_EQ(diagnostics.size(), 1u);  // the backquote
    EXPECT_EQ(diagnostics[0].code, 3023);
    // The backquote error used up this line's one report, so the line is released before the next
    // failure.
    VHcfe_SetLastErrorLine(0);
    VHcfe_ParseElementName();
    EXPECT_EQ(std::string(VHcfe_LastNameRead(&length)), "NOT*FOUND");  // folded like any name
    // A token that is no name is not consumed: 12 stays current, and the last name read becomes a
    // placeholder.
    EXPECT_EQ(std::string(VHcfe_token.text), "12");
    ASSERT_EQ(diagnostics.size(), 2u);
    EXPECT_EQ(diagnostics[1].detail, "Expecting an element name, but received '12'.");
    VHcgn_TermProgramTables();
}

}  // namespace
