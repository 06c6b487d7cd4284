// Unit tests of the expression compiler: operator table, parser, folding and
// coercion, driven through the real token reader. Each case is a source text,
// the entry point that reads it, and the folded tree (printed) or the codes
// of the diagnostics it reports.
#include <cstring>
#include <string>

#include "compiler/codegen/context.h"
#include "compiler/expressions/conversions.h"
#include "compiler/expressions/expression_parser.h"
#include "compiler/expressions/normalize.h"
#include "compiler/expressions/numeric_operands.h"
#include "compiler/expressions/operators.h"
#include "compiler/expressions/string_operands.h"
#include "compiler/expressions/semantic_checks.h"
#include "compiler/expressions/tests.h"
#include "compiler/frontend/keywords.h"
#include "compiler/frontend/parser.h"
#include "compiler/frontend/token_reader.h"
#include "frontend_fixture.h"

namespace {

// Print and PrintChildren call each other, so one of them has to be declared before both are
// defined.
std::string Print(const VHcptt_expressionNode* n);

// Writes the name, then children 1 and 2 where present. An empty slot leaves no mark, so a node
// whose one child sits in slot 2 prints just like one with that child in slot 1.
std::string PrintChildren(const VHcptt_expressionNode* n, const char* name) {
    std::string s = std::string("(") + name;
    if (VHcex_Child(n, 1)) s += " " + Print(VHcex_Child(n, 1));
    if (VHcex_Child(n, 2)) s += " " + Print(VHcex_Child(n, 2));
    return s + ")";
}

// Turns a tree into one line of text by recursion, so that a whole folding result can be compared
// as a string. A null node prints as "null" where Print gets it directly, but PrintChildren skips
// null children before calling here.
std::string Print(const VHcptt_expressionNode* n) {
    if (!n) return "null";
    switch (n->kind) {
    // The word is wide enough to hold a pointer, as the string cases show, so the value is cut to
    // 32 bits and then read as signed. Low bits 0xFFFFFFFF print as -1, not as 4294967295.
    case 94: return std::to_string(static_cast<int32_t>(static_cast<uint32_t>(VHcex_Word(n, 1))));
    case 95:
        // Word 1 holds the address of the text and word 2 its length. The length is passed on, so
        // the text needs no terminator and may be empty, as in the result of "ab" ||* 0.
        return "\"" +
               std::string(reinterpret_cast<const char*>(VHcex_Word(n, 1)), VHcex_Word(n, 2)) +
               "\"";
    case 147:
        // The address and length are laid out as for kind 95, but the # keeps the two apart in
        // expected strings: the 5 in STREAM 5 prints as #5 while it is unfolded.
        return "#" + std::string(reinterpret_cast<const char*>(VHcex_Word(n, 1)), VHcex_Word(n, 2));
    case 196: return VHcex_Word(n, 1) ? "TRUE" : "FALSE";
    // One kind serves both for errors and for wrapped values. The wrapped tree is in child 3,
    // which PrintChildren does not look at, so it is printed here.
    case 184: return VHcex_IsErrorNode(n) ? "ERROR" : "(value " + Print(VHcex_Child(n, 3)) + ")";
    case 153: {
        // Kind 153 is shared by many operators, and word 3 points to the definition that tells
        // which one this is. The name is taken by its stored length.
        auto* d = reinterpret_cast<const VHcex_operatorDef*>(VHcex_Word(n, 3));
        std::string name(d->name, d->nameLength);
        // The tilde marks the outer node of a cascade: 1 < 2 < 3 prints as (<~ 1 (< 2 3)), with
        // the middle operand as the left child of the inner comparison.
        if (VHcex_IsChainedComparison(n)) name += "~";
        return PrintChildren(n, name.c_str());
    }
    case 174: {
        std::string s = "{";
        // The list is linked through child 2, and child 1 holds the item. The space goes before
        // every item but the first, so items 1 and 2 print as {1 2}.
        for (const VHcptt_expressionNode* c = n; c; c = VHcex_Child(c, 2))
            s += (c == n ? "" : " ") + Print(VHcex_Child(c, 1));
        return s + "}";
    }
    case 192: return PrintChildren(n, "AND");
    case 193: return PrintChildren(n, "NOT");
    case 194: return PrintChildren(n, "OR");
    // Other kinds show their number, as k186 and k226 do in the expectations below. The temporary
    // string lives until the call returns, and PrintChildren copies the name, so passing c_str()
    // is valid.
    default: return PrintChildren(n, ("k" + std::to_string(n->kind)).c_str());
    }
}

// Chooses which of the three parser entry points Run calls, and so which type the source text is
// coerced to.
enum Entry { kNum, kTest, kStr };

// The fixture starts the operator table and the parser with the other
// compiler modules.
class ExpressionTest : public FrontEndTest {
  public:
    // The folded tree, then " !" and the codes of the diagnostics, if any.
    std::string Run(Entry entry, const std::string& text) {
        // Cleared at the start and not at the end, so the list holds the diagnostics of this run
        // alone and a test can still inspect them after Run returns.
        diagnostics.clear();
        VHcfe_ResetErrorState();
        OpenMain(WriteFile("e.qtl", text + "\n"));
        // The parser works from the current token, so the first one has to be read before an entry
        // point is called.
        VHcfe_NextToken();
        // The context only points to the frame and the action info, so both must outlive the
        // parse. Zeroed objects for each run keep flags set by one case out of the next.
        VHcgn_compileFrame frame{};
        VHcgn_actionInfo info{};
        VHcgn_codeGenContext context{&frame, &info};
        VHcptt_expressionNode* n = entry == kNum    ? VHcex_ParseNumericExpression(&context)
                                   : entry == kTest ? VHcex_ParseTest(&context)
                                                    : VHcex_ParseStringExpression(&context);
        std::string out = Print(n);
        // After a parse the current token is the first one the expression did not take. Unless
        // that is the end of the file it is added to the result, so a case also fails when the
        // parser stops too early.
        if (!(VHcfe_token.kind & VHcfe_tokEndOfFile))
            out += " rest:" + std::string(VHcfe_token.text);
        if (!diagnostics.empty()) {
            out += " !";
            for (const Diagnostic& d : diagnostics) out += " " + std::to_string(d.code);
        }
        return out;
    }
};

// One table row. The expected text is the complete result of Run, so it must include any "rest:"
// part and the diagnostic codes in the order they were reported.
struct Case {
    Entry entry;
    const char* source;
    const char* expected;
};

// Folding follows 32-bit two's complement: 65536 * 65536 is 2 to the 32nd and gives 0. Division
// truncates toward zero and MODULO takes the sign of the left operand, so -7 gives -3 and -1 with
// 2. A negative SHIFT moves right and fills with zeros, so -1 SHIFT -28 leaves the top four bits,
// 15. A shift of 33 acts as a shift of 1.
TEST_F(ExpressionTest, FoldsArithmeticWithWrap) {
    // The rows with codes also fix the value that stands in after an error. Division or MODULO by
    // zero gives 1, while a bad number counts as 0, so "1x" + 3 is still 3. 2147483648 alone is
    // out of range, yet it is accepted with a minus sign before it.
    const Case cases[] = {
        {kNum, "1 + 2 * 3", "7"},
        {kNum, "(1 + 2) * 3", "9"},
        {kNum, "10 - 4 - 3", "3"},
        {kNum, "-7 / 2", "-3"},
        {kNum, "-7 MODULO 2", "-1"},
        {kNum, "7 MODULO -2", "1"},
        {kNum, "2147483647 + 1", "-2147483648"},
        {kNum, "-2147483648", "-2147483648"},
        {kNum, "- -5", "5"},
        {kNum, "-2147483648 / -1", "-2147483648"},
        {kNum, "-2147483648 MODULO -1", "0"},
        {kNum, "65536 * 65536", "0"},
        {kNum, "2 TIMES 3 PLUS 1 MINUS 2", "5"},
        {kNum, "12 DIVIDE 5", "2"},
        {kNum, "12 MASK 10", "8"},
        {kNum, "12 UNION 3", "15"},
        {kNum, "12 DIFFERENCE 10", "6"},
        {kNum, "1 SHIFT 4", "16"},
        {kNum, "-1 SHIFT -28", "15"},
        {kNum, "1 SHIFT 33", "2"},
        {kNum, "COMPLEMENT 0", "-1"},
        {kNum, "NEGATE 5", "-5"},
        {kNum, "+ 5", "5"},
        {kNum, "\"12\" + 3", "15"},
        {kNum, "\"ff\" BASE 16", "255"},
        {kNum, "\"Z\" BASE 36", "35"},
        {kNum, "COUNTER \"42\"", "42"},
        {kNum, "7 / 0", "1 ! 4006"},
        {kNum, "7 MODULO 0", "1 ! 4007"},
        {kNum, "7 / (3 - 3)", "1 ! 4006"},
        {kNum, "2147483648", "0 ! 3010"},
        {kNum, "\"1x\" + 3", "3 ! 3010"},
        {kNum, "\"ff\" BASE 37", "0 ! 2071"},
        {kNum, "\"fg\" BASE 16", "0 ! 3026"},
        {kNum, "\"fffffffff\" BASE 16", "0 ! 3032"},
    };
    // The source is printed on failure because all rows share this line, and EXPECT lets the
    // remaining rows run.
    for (const Case& c : cases) EXPECT_EQ(Run(c.entry, c.source), c.expected) << c.source;
}

// A numeric comparison folds when both sides were computed, but stays a node when one side is a
// bare number: 1 + 1 < 2 + 2 gives TRUE, while 1 + 2 = 3 stays (= 3 3). String comparisons fold
// even between plain literals. Against a parenthesised set, = needs one matching member and !=
// needs none.
TEST_F(ExpressionTest, FoldsTestsAndCascadedComparisons) {
    const Case cases[] = {
        {kTest, "1 + 2 = 3", "(= 3 3)"},
        {kTest, "1 + 1 < 2 + 2", "TRUE"},
        {kTest, "1 < 2", "(< 1 2)"},
        {kTest, "TRUE", "TRUE"},
        {kTest, "NOT FALSE", "TRUE"},
        {kTest, "! TRUE", "FALSE"},
        {kTest, "TRUE & FALSE", "FALSE"},
        {kTest, "FALSE | TRUE", "TRUE"},
        {kTest, "TRUE AND TRUE AND FALSE", "FALSE"},
        {kTest, "\"a\" < \"b\" < \"c\"", "TRUE"},
        {kTest, "\"b\" < \"a\" < 1 + 1", "FALSE"},
        {kTest, "\"a\" = \"A\"", "FALSE"},
        {kTest, "\"a\" = UL \"A\"", "TRUE"},
        {kTest, "\"b\" != (\"a\" | \"c\")", "TRUE"},
        {kTest, "\"c\" = (\"a\" | \"c\")", "TRUE"},
        {kTest, "\"abc\" = \"ab\" || \"c\"", "TRUE"},
        {kTest, "\"ab\" < \"abc\"", "TRUE"},
        {kTest, "1 + 1 IS EQUAL 1 + 1", "TRUE ! 2132"},
        {kTest, "3 ISNT LESS-THAN 2 + 1", "(ISNT LESS-THAN 3 3) ! 2132"},
        {kTest, "1 < 2 < 3", "(<~ 1 (< 2 3))"},
        {kTest, "1 = 1 = 1", "(=~ 1 (= 1 1))"},
        {kTest, "(1 < 2) = TRUE", "(= (< 1 2) TRUE)"},
    };
    for (const Case& c : cases) EXPECT_EQ(Run(c.entry, c.source), c.expected) << c.source;
}

// A repeat count of 0 is valid and gives an empty string. A count of -1 is reported and the node
// is kept with both operands, so nothing is folded from a bad count.
TEST_F(ExpressionTest, FoldsStrings) {
    const Case cases[] = {
        {kStr, "\"ab\" || \"cd\" JOIN \"e\"", "\"abcde\""},
        {kStr, "\"ab\" REPEATED 3", "\"ababab\""},
        {kStr, "\"ab\" ||* 0", "\"\""},
        {kStr, "\"ab\" REPEATED -1", "(k186 \"ab\" -1) ! 3023"},
        {kStr, "STREAM 12", "\"12\""},
        {kStr, "~ \"x\"", "\"x\""},
    };
    for (const Case& c : cases) EXPECT_EQ(Run(c.entry, c.source), c.expected) << c.source;
}

// After an error the caller still gets a literal of the type it asked for, 0 for a number and
// FALSE for a test. In TRUE + 1 + 2 the inner sum fails first, and the outer one accepts that
// error without a second report.
TEST_F(ExpressionTest, ReportsTypeErrorsOnce) {
    const Case cases[] = {
        // A switch where a counter is needed: no conversion function.
        {kNum, "TRUE", "0 ! 3023"},
        // A counter where a switch is needed.
        {kTest, "1 + 2", "FALSE ! 3023"},
        // NOT in a numeric expression binds too loosely.
        {kNum, "NOT TRUE", "0 ! 2133 3023"},
        // Operand types no signature takes: one report, the error absorbs the rest.
        {kNum, "TRUE + 1 + 2", "0 ! 2134"},
        // A missing operand.
        {kNum, "1 + )", "0 rest:) ! 3023"},
    };
    for (const Case& c : cases) EXPECT_EQ(Run(c.entry, c.source), c.expected) << c.source;
}

// The token after an expression must remain current, because the caller goes on reading from it.
TEST_F(ExpressionTest, StopsAtWhatFollowsTheExpression) {
    EXPECT_EQ(Run(kNum, "2 * 3 MESSAGE"), "6 rest:MESSAGE");
    EXPECT_EQ(Run(kTest, "1 = 1 MESSAGE"), "(= 1 1) rest:MESSAGE");
    // Comparisons do not belong to a value.
    EXPECT_EQ(Run(kNum, "1 = 1"), "1 rest:=");
    // IS that starts no comparison is left for the caller.
    EXPECT_EQ(Run(kNum, "1 IS OPEN"), "1 rest:IS");
}

TEST_F(ExpressionTest, OperatorTableHasEveryOperator) {
    // The two words with their space form a single table name, hence the length of 8.
    EXPECT_NE(VHcex_LookupOperator("IS EQUAL", 8, VHcex_infix), nullptr);
    // One spelling can have separate prefix and infix definitions, so a lookup has to say which
    // position it means.
    VHcex_operatorDef* infixPlus = VHcex_LookupOperator("+", 1, VHcex_infix);
    VHcex_operatorDef* prefixPlus = VHcex_LookupOperator("+", 1, VHcex_prefix);
    ASSERT_NE(infixPlus, nullptr);
    ASSERT_NE(prefixPlus, nullptr);
    EXPECT_NE(infixPlus, prefixPlus);
    // Higher numbers bind tighter: + at 75 takes its operands before a comparison at 30, which is
    // why 1 + 1 < 2 + 2 compares 2 with 4.
    EXPECT_EQ(infixPlus->precedence, 75u);
    EXPECT_EQ(prefixPlus->precedence, 96u);
    EXPECT_EQ(VHcex_LookupOperator("=", 1, VHcex_prefix), nullptr);
    // As a postfix operator = is found when the pattern context is asked for, while the prefix
    // lookup above finds nothing.
    VHcex_operatorDef* capture = VHcex_FindOperator("=", 1, VHcex_postfix, VHcex_contextPattern);
    ASSERT_NE(capture, nullptr);
    EXPECT_EQ(capture->arity, static_cast<uint32_t>(VHcex_postfix));
    EXPECT_EQ(VHcex_LookupPatternOperator("*", 1)->arity, static_cast<uint32_t>(VHcex_postfix));
    // The same sign has one definition for expressions and another for patterns, so the two
    // lookups must not be swapped.
    EXPECT_NE(VHcex_LookupOperator("|", 1, VHcex_infix), VHcex_LookupPatternOperator("|", 1));
    EXPECT_TRUE(VHcex_IsJuxtaposition(VHcex_JuxtapositionOperator()));
    EXPECT_NE(VHcex_OccurrenceOperator(), nullptr);
    // Precedence 30 holds non-grouping comparisons only.
    EXPECT_EQ(VHcex_DefineOperator("NEWOP", 5, VHcex_infix, 30, VHcex_groupLeft,
                                   VHcex_contextExpression, 1),
              3u);
    // JOIN is already an infix operator, and defining it again is answered with 2 rather than the
    // 3 given for the grouping conflict above.
    EXPECT_EQ(VHcex_DefineOperator("JOIN", 4, VHcex_infix, 55, VHcex_groupLeft,
                                   VHcex_contextExpression, 0),
              2u);
    // The result 1 means the operator was defined. It also shows that the refused attempt at
    // precedence 30 left no NEWOP in the table, or this call would be a redefinition.
    EXPECT_EQ(VHcex_DefineOperator("NEWOP", 5, VHcex_infix, 77, VHcex_groupLeft,
                                   VHcex_contextExpression, 1),
              1u);
    // Signatures: the arithmetic set has nine, the comparison set eleven.
    EXPECT_EQ(infixPlus->signatureCount, 9u);
    EXPECT_EQ(VHcex_LookupOperator("<", 1, VHcex_infix)->signatureCount, 11u);
    const VHcex_operatorSignature* s =
        VHcex_FindInfixSignature(infixPlus, VHcex_typeCounter, VHcex_typeCounter, nullptr,
                                 VHcex_typeNumericLiteral, VHcex_typeNumericLiteral, nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->nodeKind, 21u);
    EXPECT_EQ(VHcex_AddInfixSignature(infixPlus, 2, 2, 2, 2, 2, 2, 21), 2u);
    // With no conversion from a counter to a switch, a test such as 1 + 2 has to end in error
    // 3023.
    EXPECT_EQ(VHcex_FindConversionFunction(VHcex_typeCounter, 2, nullptr, VHcex_typeSwitch, 3),
              nullptr);
    const VHcex_operatorSignature* toCounter = VHcex_FindConversionFunction(19, 19, nullptr, 2, 2);
    ASSERT_NE(toCounter, nullptr);
    EXPECT_EQ(toCounter->nodeKind, 84u);
}

// The operator step of the name classifier: each class only when the mask
// asks for it.
TEST_F(ExpressionTest, OperatorNamesHaveTheirClasses) {
    constexpr uint32_t all =
        VHcfe_ncPrefixOperator | VHcfe_ncInfixOperator | VHcfe_ncPatternOperator;
    // This local type hides the file's Case inside this test, whose rows need a mask and a class
    // instead of a source text and a printed tree.
    struct Case {
        const char* name;
        uint32_t mask;
        uint32_t cls;
    } cases[] = {
        {"+", all, all},  // prefix and infix, and a postfix pattern operator
        {"+", VHcfe_ncInfixOperator, VHcfe_ncInfixOperator},
        {"=", all, VHcfe_ncInfixOperator | VHcfe_ncPatternOperator},  // and a capture
        {"JOIN", all, VHcfe_ncInfixOperator},
        {"JOIN", VHcfe_ncPrefixOperator | VHcfe_ncPatternOperator, 0},
        {"NO-SUCH-OPERATOR", all, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VHcex_OperatorNameClass(c.name, std::strlen(c.name), c.mask), c.cls) << c.name;
    // ASSERT stops the test here if the definition fails, since the next check depends on it. The
    // class of a name comes from the current table, so a newly defined operator is recognised at
    // once.
    ASSERT_EQ(VHcex_DefineOperator("NEWPREFIX", 9, VHcex_prefix, 96, VHcex_groupRight,
                                   VHcex_contextExpression, 1),
              1u);
    EXPECT_EQ(VHcex_OperatorNameClass("NEWPREFIX", 9, all), VHcfe_ncPrefixOperator);
}

TEST_F(ExpressionTest, CoercionReportsTheExpectedType) {
    // The returned text is dropped because this test is about the message wording, which Run
    // leaves in diagnostics.
    Run(kTest, "1");
    // The size is asserted before element 0 is read, because indexing an empty vector is
    // undefined.
    ASSERT_EQ(diagnostics.size(), 1u);
    EXPECT_EQ(diagnostics[0].text, "Syntax Error.");
    EXPECT_EQ(
        diagnostics[0].detail,
        "Expecting an expression returning type SWITCH, encountered one of type NUMERIC-LITERAL.  "
        "A conversion-function for converting 'NUMERIC-LITERAL' to 'SWITCH' is required, but none "
        "has "
        "been defined.");
    Run(kNum, "7 / 0");
    ASSERT_EQ(diagnostics.size(), 1u);
    EXPECT_EQ(diagnostics[0].text, "Attempting to divide by zero.");
    Run(kNum, "TRUE + 1");
    ASSERT_EQ(diagnostics.size(), 1u);
    EXPECT_EQ(diagnostics[0].text, "Operator type mismatch");
    // The message names the operand types as they were written, so the 1 appears as
    // NUMERIC-LITERAL and not as the counter it could be converted to.
    EXPECT_EQ(diagnostics[0].detail,
              "An argument for operator '+' is of the wrong type.  The type signature is 'SWITCH + "
              "NUMERIC-LITERAL'.");
}

TEST_F(ExpressionTest, SemanticChecksFormatNamesByTheirLength) {
    VHcfe_ResetErrorState();
    // The name is longer than the given length on purpose: of countsXYZ only the first 6
    // characters may reach the message.
    VHcex_ReportFixedSizeShelfOperation("countsXYZ", 6, VHcfe_kwNEW, "COUNTER");
    ASSERT_EQ(diagnostics.size(), 1u);
    EXPECT_EQ(diagnostics[0].code, 2056);
    EXPECT_EQ(diagnostics[0].detail, "The shelf is COUNTER 'counts', the operation is 'NEW'.");
    diagnostics.clear();
    // The two numbers after the length select the wording: 1, 0 reports a value that is assigned
    // but never used, and 0, 0 a shelf that is neither initialized nor used.
    VHcex_WarnShelfUsage("totalABC", 5, 1, 0, "local", "COUNTER", 0);
    VHcex_WarnShelfUsage("total", 5, 0, 0, "local", "COUNTER", 0);
    ASSERT_EQ(diagnostics.size(), 2u);
    EXPECT_EQ(diagnostics[0].severity, 0u);
    EXPECT_EQ(diagnostics[0].detail,
              "The local COUNTER 'total' is assigned a value that is never used.");
    EXPECT_EQ(diagnostics[1].detail, "The local COUNTER 'total' is never initialized or used.");
    diagnostics.clear();
    // Two selection errors on one line are both reported.
    VHcex_RejectSelectorWithKeyword("ITEM", VHcfe_kwNUMBER_OF);
    VHcex_RejectSelectorWithKeyword("KEY", VHcfe_kwCLEAR);
    ASSERT_EQ(diagnostics.size(), 2u);
    // The keyword decides the wording as well as the quoted name: NUMBER-OF is called a keyword,
    // whereas CLEAR below is called an action.
    EXPECT_EQ(diagnostics[0].detail,
              "ITEM selection is not allowed in conjunction with the 'NUMBER-OF' keyword.");
    EXPECT_EQ(diagnostics[1].detail, "KEY selection is not allowed with the 'CLEAR' action.");
}

TEST_F(ExpressionTest, UserSignaturesOnlyOnOverloadableOperators) {
    // The operand records form a linked list, so the second is built first and the first can then
    // point to it.
    VHcex_operandRecord second{0,      VHcex_typeCounter, VHcex_typeCounter, nullptr, 1, nullptr, 0,
                               nullptr};
    VHcex_operandRecord first{0,      VHcex_typeCounter, VHcex_typeCounter, nullptr, 1, nullptr, 0,
                              &second};
    VHcex_functionView f{"add", 3, VHcex_typeCounter, VHcex_typeCounter, 2, &first};
    EXPECT_EQ(VHcex_AddInfixFunctionSignature(VHcex_LookupOperator("JOIN", 4, VHcex_infix), &f),
              6u);
    // Two counters already have a signature on +, so the function is turned down with 2. JOIN
    // above refuses the same function with 6, before or regardless of its operand types.
    EXPECT_EQ(VHcex_AddInfixFunctionSignature(VHcex_LookupOperator("+", 1, VHcex_infix), &f), 2u);
    // Making the first operand opaque gives a combination + does not have yet, so this signature
    // is added. The 7 tells this opaque type from others, which is why the lookup with 8 below
    // finds nothing.
    VHcex_operandRecord opaque{0, VHcex_typeOpaque, 7, nullptr, 1, nullptr, 0, &second};
    VHcex_functionView g{"add", 3, VHcex_typeCounter, VHcex_typeCounter, 2, &opaque};
    VHcex_operatorDef* plus = VHcex_LookupOperator("+", 1, VHcex_infix);
    EXPECT_EQ(VHcex_AddInfixFunctionSignature(plus, &g), 1u);
    const VHcex_operatorSignature* s = VHcex_FindInfixSignature(
        plus, VHcex_typeOpaque, 7, nullptr, VHcex_typeCounter, VHcex_typeCounter, nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->builtin, 0u);
    // The signature keeps the address of the function view, not a copy, so the view must live as
    // long as the signature is in use.
    EXPECT_EQ(s->function, &g);
    EXPECT_EQ(VHcex_FindInfixSignature(plus, VHcex_typeOpaque, 8, nullptr, VHcex_typeCounter,
                                       VHcex_typeCounter, nullptr),
              nullptr);
}

TEST_F(ExpressionTest, PatternOperandsWrapValuesComputedAtRunTime) {
    OpenMain(WriteFile("p.qtl", "\"a\" || STREAM 5\n"));
    VHcfe_NextToken();
    VHcgn_compileFrame frame{};
    VHcgn_actionInfo info{};
    VHcgn_codeGenContext context{&frame, &info};
    // This entry returns the tree before folding, so STREAM 5 is still an operator node here,
    // whereas Run would give the finished string.
    VHcptt_expressionNode* tree = VHcex_ParseExpression(VHcex_precValue, 0, &context);
    // The tree is passed by address because normalizing can replace its root, here with a value
    // node around the whole join.
    VHcex_NormalizePatternOperand(&tree, &context);
    // The flag reaches the caller through the action info that the context points to.
    EXPECT_EQ(info.word[VHcgn_infoPatternFlag], 1u);
    EXPECT_EQ(Print(tree), "(value (|| (value \"a\") (value (STREAM (value (k226 #5))))))");
    // Literals alone need no wrapping.
    OpenMain(WriteFile("q.qtl", "\"a\" || \"b\"\n"));
    VHcfe_NextToken();
    // The first info already has its flag set, so a fresh one is needed to show that literals
    // leave it at 0.
    VHcgn_actionInfo plain{};
    VHcgn_codeGenContext plainContext{&frame, &plain};
    tree = VHcex_ParseExpression(VHcex_precValue, 0, &plainContext);
    VHcex_NormalizePatternOperand(&tree, &plainContext);
    EXPECT_EQ(plain.word[VHcgn_infoPatternFlag], 0u);
}

}  // namespace
