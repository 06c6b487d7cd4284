// Internals of the pattern compiler that no end-to-end case shows directly:
// the interning of character classes into tables, the repetition and
// occurrence simplifiers, the scopes of pattern variables and section 33.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "codegen_fixture.h"
#include "compiler/expressions/expression_parser.h"
#include "compiler/expressions/pattern_checks.h"
#include "compiler/expressions/pattern_classes.h"
#include "compiler/expressions/pattern_first_sets.h"
#include "compiler/frontend/keywords.h"
#include "compiler/expressions/pattern_parser.h"
#include "compiler/expressions/pattern_variables.h"

namespace {

// Adds the character classes, pattern variables and first-character tables to the code generator
// fixture, and offers small builders for pattern trees, so that a test can hand a tree straight to
// a simplifier or an analysis without parsing source text.
class PatternTest : public CodegenTest {
  protected:
    void SetUp() override {
        CodegenTest::SetUp();
        VHcex_InitCharacterClasses();
        VHcex_InitPatternVariables();
        VHcex_InitFirstCharTables();
        // Start-up must not influence the tests that count diagnostics, so the list is emptied
        // last.
        diagnostics.clear();
    }
    // The three tables go down in the reverse of the order they came up, before the base fixture
    // they were started on.
    void TearDown() override {
        VHcex_TermFirstCharTables();
        VHcex_TermPatternVariables();
        VHcex_TermCharacterClasses();
        CodegenTest::TearDown();
    }

    // Turns a string into the 256-word membership table that interning expects. The cast keeps
    // characters above 127 from becoming negative indexes, and an empty string gives the empty
    // set.
    static VHcex_charClass Intern(const char* members) {
        uint32_t work[256] = {};
        for (const char* p = members; *p; ++p) work[static_cast<unsigned char>(*p)] = 1;
        return VHcex_InternCharacterClass(work);
    }

    // Without an operand, child 1 is explicitly set to null.
    static VHcptt_expressionNode* Node(uint32_t kind, VHcptt_expressionNode* operand = nullptr) {
        VHcptt_expressionNode* n = VHcex_NewPatternNode(kind, 1);
        VHcex_SetChild(n, 1, operand);
        return n;
    }

    static VHcptt_expressionNode* Number(int32_t v) {
        VHcptt_expressionNode* n = VHcex_NewPatternNode(VHcptt_kindNumericLiteral, 1);
        VHcex_InitNumericLiteralNode(n, v);
        return n;
    }

    // A string literal node keeps its characters in child 1 and their count in word 2, here "ab"
    // and 2; Text does the same for a given string.
    static VHcptt_expressionNode* Literal() {
        VHcptt_expressionNode* n = VHcex_NewPatternNode(VHcptt_kindStringLiteral, 1);
        VHcex_SetChild(n, 1, "ab");
        VHcex_Word(n, 2) = 2;
        return n;
    }

    static VHcptt_expressionNode* Text(const char* text) {
        VHcptt_expressionNode* n = VHcex_NewPatternNode(VHcptt_kindStringLiteral, 1);
        VHcex_SetChild(n, 1, text);
        VHcex_Word(n, 2) = std::strlen(text);
        return n;
    }

    static VHcptt_expressionNode* Pair(uint32_t kind, VHcptt_expressionNode* a,
                                       VHcptt_expressionNode* b) {
        VHcptt_expressionNode* n = Node(kind, a);
        VHcex_SetChild(n, 2, b);
        return n;
    }

    // A positional node has no operand: words 1 and 2 carry the opcode and the code of the
    // position test.
    static VHcptt_expressionNode* Positional(uint32_t opcode, uint32_t code) {
        VHcptt_expressionNode* n = VHcex_NewPatternNode(VHcex_patPositional, 1);
        VHcex_Word(n, 1) = opcode;
        VHcex_Word(n, 2) = code;
        return n;
    }

    // The members of a first-character set as a string of printable codes.
    static std::string Members(const uint32_t* first) {
        // Only codes 32 to 126 are listed, which keeps failure messages readable. Sets that may
        // hold other characters are measured with CountOf, which covers all 256 codes.
        std::string out;
        for (unsigned c = 32; c < 127; ++c)
            if (first[c]) out += static_cast<char>(c);
        return out;
    }

    static size_t CountOf(const uint32_t* first) {
        size_t n = 0;
        for (unsigned c = 0; c < 256; ++c) n += first[c] != 0;
        return n;
    }

    // A negative high means that there is no upper bound, and child 3 is then not set. Zero is a
    // real bound, as in the range 0 to 0.
    static VHcptt_expressionNode* Count(uint32_t kind, VHcptt_expressionNode* operand, int32_t low,
                                        int32_t high = -1) {
        VHcptt_expressionNode* n = Node(kind, operand);
        VHcex_SetChild(n, 2, Number(low));
        if (high >= 0) VHcex_SetChild(n, 3, Number(high));
        return n;
    }
};

// Bits 0 to 6 of a mask stand for the predefined classes, so 127 is all of them together. Digits
// are bit 5, giving 32, and adding the space brings in bit 0, giving 33. A set that such a union
// can express needs no bit from 7 upwards, and the empty set is simply mask 0.
TEST_F(PatternTest, UnionsOfPredefinedClassesCostNoBit) {
    VHcex_charClass all = VHcex_AllCharactersClass();
    EXPECT_EQ(all.table, 0u);
    EXPECT_EQ(all.mask, 127u);
    VHcex_charClass digits = Intern("0123456789");
    EXPECT_EQ(digits.table, 0u);
    EXPECT_EQ(digits.mask, 32u);
    VHcex_charClass digitsAndSpace = Intern("0123456789 ");
    EXPECT_EQ(digitsAndSpace.mask, 33u);
    VHcex_charClass empty = Intern("");
    EXPECT_EQ(empty.table, 0u);
    EXPECT_EQ(empty.mask, 0u);
}

TEST_F(PatternTest, NewSetsTakeOneBitEachAndChainATableWhenFull) {
    // 25 different two-letter sets fill bits 7 to 31 of the first table.
    char set[3] = {0, 0, 0};
    for (int i = 0; i < 25; ++i) {
        // Round i makes the set of one letter in both cases, aA up to yY, and expects it at bit 7
        // + i; the last round, 24, therefore fills bit 31.
        set[0] = static_cast<char>('a' + i);
        set[1] = static_cast<char>('A' + i);
        VHcex_charClass c = Intern(set);
        EXPECT_EQ(c.table, 0u);
        EXPECT_NE(c.mask & (1u << (7 + i)), 0u) << i;
    }
    // The same set again gets the same answer and no new bit.
    set[0] = 'a';
    set[1] = 'A';
    VHcex_charClass again = Intern(set);
    EXPECT_EQ(again.table, 0u);
    // Clearing the low seven bits leaves only the bits given to new sets, so this compares the
    // set's own bit without regard to predefined classes.
    EXPECT_EQ(again.mask & ~127u, 1u << 7);
    // The 26th set goes into a second table at bit 7.
    VHcex_charClass next = Intern("z!");
    EXPECT_EQ(next.table, 1u);
    EXPECT_NE(next.mask & (1u << 7), 0u);
    EXPECT_EQ(VHcex_ClassTableCount(), 2u);
    // Membership is checked for all 256 codes, so a character wrongly added to the class is
    // noticed as well as a missing one.
    for (unsigned c = 0; c < 256; ++c)
        EXPECT_EQ(VHcex_ClassHas(next, c) != 0, c == 'z' || c == '!') << c;

    ByteWriter out;
    VHcex_WriteCharacterClasses(out.writer());
    // Two header words, then for each of the two tables one word and 256 words of masks: 4 + 1024
    // = 1028 bytes.
    EXPECT_EQ(out.bytes.size(), 8u + 2 * 1028u);
}

TEST_F(PatternTest, RepetitionsOfRepetitionsSimplify) {
    struct Row {
        uint32_t outer, inner, result;
    };
    // Each row says what outer over inner collapses to. For example, "?" over "+" allows none or
    // one and more, which is "*". Captures merge with the repetition below them, so an optional
    // capture over "+" ends as a capturing "*".
    const Row rows[] = {
        {VHcex_patOptional, VHcex_patOneOrMore, VHcex_patZeroOrMore},
        {VHcex_patOneOrMore, VHcex_patOptional, VHcex_patZeroOrMore},
        {VHcex_patZeroOrMore, VHcex_patZeroOrMore, VHcex_patZeroOrMore},
        {VHcex_patOneOrMore, VHcex_patOneOrMore, VHcex_patOneOrMore},
        {VHcex_patCapture, VHcex_patOneOrMore, VHcex_patCaptureOneOrMore},
        {VHcex_patCapture, VHcex_patOptional, VHcex_patCaptureOptional},
        {VHcex_patCaptureOptional, VHcex_patOneOrMore, VHcex_patCaptureZeroOrMore},
    };
    for (const Row& r : rows) {
        VHcptt_expressionNode* literal = Literal();
        VHcptt_expressionNode* n = VHcex_SimplifyRepetition(Node(r.outer, Node(r.inner, literal)));
        EXPECT_EQ(n->kind, r.result) << r.outer << " over " << r.inner;
        // The inner repetition node drops out of the tree: the result refers directly to the
        // literal.
        EXPECT_EQ(VHcex_Child(n, 1), literal);
    }
    // "*" over an at-least count becomes "?" over it.
    VHcptt_expressionNode* atLeast = Count(VHcex_patAtLeastCount, Literal(), 3);
    VHcptt_expressionNode* n = VHcex_SimplifyRepetition(Node(VHcex_patZeroOrMore, atLeast));
    // Repeating "at least 3" gives 0, 3, 4, 5 and so on, and a second round starts at 6, which the
    // first already covers. Only the choice between none and one round is left, so the count
    // itself must be kept.
    EXPECT_EQ(n->kind, VHcex_patOptional);
    EXPECT_EQ(VHcex_Child(n, 1), atLeast);
}

TEST_F(PatternTest, OccurrenceCountsSimplify) {
    // Zero occurrences match just the empty text, so an exact 0, like the range 0 to 0 below,
    // comes back as a string literal. Low bounds of 0 and 1 without an upper bound turn into "*"
    // and "+", the range 0 to 1 into "?", and an exact 3 has no shorter form and stays.
    EXPECT_EQ(VHcex_SimplifyOccurrence(Count(VHcex_patExactCount, Literal(), 0))->kind,
              VHcptt_kindStringLiteral);
    EXPECT_EQ(VHcex_SimplifyOccurrence(Count(VHcex_patAtLeastCount, Literal(), 0))->kind,
              VHcex_patZeroOrMore);
    EXPECT_EQ(VHcex_SimplifyOccurrence(Count(VHcex_patAtLeastCount, Literal(), 1))->kind,
              VHcex_patOneOrMore);
    EXPECT_EQ(VHcex_SimplifyOccurrence(Count(VHcex_patCountRange, Literal(), 0, 1))->kind,
              VHcex_patOptional);
    EXPECT_EQ(VHcex_SimplifyOccurrence(Count(VHcex_patCountRange, Literal(), 0, 0))->kind,
              VHcptt_kindStringLiteral);
    EXPECT_EQ(VHcex_SimplifyOccurrence(Count(VHcex_patExactCount, Literal(), 3))->kind,
              VHcex_patExactCount);

    // An exact count over an optional operand becomes the range 0 to n.
    VHcptt_expressionNode* optional = Node(VHcex_patOptional, Literal());
    // Four optional items may contribute anything from none to four matches, so the bounds become
    // 0 and 4.
    VHcptt_expressionNode* n = VHcex_SimplifyOccurrence(Count(VHcex_patExactCount, optional, 4));
    EXPECT_EQ(n->kind, VHcex_patCountRange);
    // Starting at -1 shows that both values were really written, since 0 is one of the expected
    // results.
    int32_t low = -1, high = -1;
    ASSERT_TRUE(VHcex_PatternLiteralCount(VHcex_Child(n, 2), &low));
    ASSERT_TRUE(VHcex_PatternLiteralCount(VHcex_Child(n, 3), &high));
    EXPECT_EQ(low, 0);
    EXPECT_EQ(high, 4);

    // A literal count of 2 or more over "*" is that "*".
    VHcptt_expressionNode* star = Node(VHcex_patZeroOrMore, Literal());
    EXPECT_EQ(VHcex_SimplifyOccurrence(Count(VHcex_patExactCount, star, 2))->kind,
              VHcex_patZeroOrMore);

    // A computed count over "*" is left alone: at run time it may be 0,
    // which matches only the empty text.
    VHcptt_expressionNode* computed =
        Node(VHcex_patExactCount, Node(VHcex_patZeroOrMore, Literal()));
    // The count is a run-time node, not a numeric literal, so its value cannot be used for
    // simplifying.
    VHcex_SetChild(computed, 2, Node(VHcex_patRunTimeText));
    EXPECT_EQ(VHcex_SimplifyOccurrence(computed)->kind, VHcex_patExactCount);
}

TEST_F(PatternTest, PatternVariableScopes) {
    uint32_t slot = 0, reference = 0;
    // The lookup tells apart several kinds of failure. Before any declaration the name is unknown
    // altogether; later on, once X has been declared somewhere, the answers speak about scopes
    // instead.
    EXPECT_EQ(VHcex_LookupPatternVariable("X", 1, 4, &slot, &reference), VHcex_pvNeverDeclared);
    VHcex_PushPatternVariableScope(4);
    EXPECT_EQ(VHcex_DeclarePatternVariable("X", 1, 4, 0, &reference), 1);
    EXPECT_EQ(reference, 0u);
    EXPECT_EQ(VHcex_DeclarePatternVariable("X", 1, 4, 1, &reference), 0);
    // Declaring is not enough: the variable can be used only after its scope's variables are
    // marked available.
    EXPECT_EQ(VHcex_LookupPatternVariable("X", 1, 4, &slot, &reference), VHcex_pvNotYetAvailable);
    VHcex_MarkPatternVariablesAvailable(4);
    EXPECT_EQ(VHcex_LookupPatternVariable("X", 1, 4, &slot, &reference), VHcex_pvAvailable);
    EXPECT_EQ(slot, 0u);
    // An inner scope of the same kind may not declare it again.
    VHcex_PushPatternVariableScope(4);
    EXPECT_EQ(VHcex_DeclarePatternVariable("X", 1, 4, 2, &reference), 0);
    VHcex_PopPatternVariableScope(4);
    VHcex_PopPatternVariableScope(4);
    // The scope is gone but the name is still known, so the result is no longer "never declared".
    // Kind 5 has had no scope yet and gives the same answer.
    EXPECT_EQ(VHcex_LookupPatternVariable("X", 1, 4, &slot, &reference), VHcex_pvNoScope);
    EXPECT_EQ(VHcex_LookupPatternVariable("X", 1, 5, &slot, &reference), VHcex_pvNoScope);
    VHcex_PushPatternVariableScope(5);
    // Now a scope of kind 5 is open, but X is not declared in it, which is yet another result.
    EXPECT_EQ(VHcex_LookupPatternVariable("X", 1, 5, &slot, &reference), VHcex_pvNotInScope);
    // A later rule declaring the same name keeps its number.
    EXPECT_EQ(VHcex_DeclarePatternVariable("X", 1, 5, 3, &reference), 1);
    // The reference number belongs to the name, not to the scope: X gets 0 again, although its
    // first scope was closed, and the new name Y gets 1.
    EXPECT_EQ(reference, 0u);
    EXPECT_EQ(VHcex_DeclarePatternVariable("Y", 1, 5, 4, &reference), 1);
    EXPECT_EQ(reference, 1u);
    VHcex_PopPatternVariableScope(5);

    ByteWriter out;
    VHcex_WritePatternVariableNames(out.writer());
    // Names outlive their scopes and are written once each: two header words and two words for
    // each of X and Y. The single bytes compared next are the low bytes of the section number and
    // the count.
    ASSERT_EQ(out.bytes.size(), 8u + 2 * 8u);
    EXPECT_EQ(out.bytes[0], 33);
    EXPECT_EQ(out.bytes[4], 2);
}

TEST_F(PatternTest, FirstCharacterSetsAndFlags) {
    uint32_t first[256];
    // Only the first character of "ab" matters, so the set is just 'a'.
    EXPECT_EQ(VHcex_ComputeFirstCharacterSet(Text("ab"), first, 1, "t"), 0x0004u);
    EXPECT_EQ(Members(first), "a");
    EXPECT_EQ(VHcex_ComputeFirstCharacterSet(Text(""), first, 1, "t"), 0x0301u);
    // Empty text consumes nothing, so whatever comes next may be any character and the whole set
    // is filled.
    EXPECT_EQ(CountOf(first), 256u);
    // LOOKAHEAD NOT of a literal can match without consuming: every character.
    uint32_t flags =
        VHcex_ComputeFirstCharacterSet(Node(VHcex_patLookaheadNot, Text("a")), first, 1, "t");
    EXPECT_TRUE(VHcex_PatternCanMatchEmpty(flags));
    EXPECT_EQ(CountOf(first), 256u);
    // An optional first item lets the next one contribute.
    VHcex_ComputeFirstCharacterSet(
        Pair(VHcex_patSequence, Node(VHcex_patOptional, Text("x")), Text("y")), first, 1, "t");
    EXPECT_EQ(Members(first), "xy");
    // An alternation takes both sides.
    VHcex_ComputeFirstCharacterSet(Pair(VHcex_patAlternation, Text("b"), Text("c")), first, 1, "t");
    EXPECT_EQ(Members(first), "bc");
    // WORD-END before a space narrows the set to the space.
    VHcex_ComputeFirstCharacterSet(
        Pair(VHcex_patSequence, Positional(160, VHcex_posWordEnd), Text(" x")), first, 1, "t");
    EXPECT_EQ(Members(first), " ");
    // Checked before the failing case below, so the error found there must come from that last
    // call.
    EXPECT_TRUE(diagnostics.empty());
    // WORD-END before a letter can never match: error 2035.
    VHcex_ComputeFirstCharacterSet(
        Pair(VHcex_patSequence, Positional(160, VHcex_posWordEnd), Text("a")), first, 1, "t");
    ASSERT_FALSE(diagnostics.empty());
    EXPECT_EQ(diagnostics.back().code, 2035);
}

TEST_F(PatternTest, EmptyRepetitionsAreWarned) {
    uint32_t first[256];
    // A literal under "*" cannot repeat empty; an alternation with an empty side can.
    VHcex_ComputeFirstCharacterSet(Node(VHcex_patZeroOrMore, Text("a")), first, 1, "t");
    // The harmless case is checked on its own, which ties the single warning that follows to the
    // alternation.
    EXPECT_TRUE(diagnostics.empty());
    VHcex_ComputeFirstCharacterSet(
        Node(VHcex_patZeroOrMore, Pair(VHcex_patAlternation, Text("a"), Text(""))), first, 1, "t");
    ASSERT_EQ(diagnostics.size(), 1u);
    EXPECT_EQ(diagnostics[0].code, 2125);
}

TEST_F(PatternTest, DispatchTablesListRulesInProgramOrder) {
    uint32_t first[256] = {};
    first['a'] = 1;
    // Rules 10 and 20 can start only with 'a'. Rule 30 starts with any character and carries the
    // flags that the empty text gave above. Rule 40 has an empty set, so it draws error 2112 and
    // is missing from the list of 'a'.
    VHcex_RegisterTextRule(VHcfe_kwFIND, 10, 0x0004, first, 1, "t");
    VHcex_RegisterTextRule(VHcfe_kwFIND, 20, 0x0004, first, 2, "t");
    uint32_t all[256];
    for (uint32_t& w : all) w = 1;
    VHcex_RegisterTextRule(VHcfe_kwFIND, 30, 0x0301, all, 3, "t");
    uint32_t none[256] = {};
    VHcex_RegisterTextRule(VHcfe_kwFIND, 40, 0x0004, none, 4, "t");
    ASSERT_EQ(diagnostics.size(), 1u);
    EXPECT_EQ(diagnostics[0].code, 2112);

    ByteWriter out;
    VHcex_WriteFirstCharacterTables(out.writer());
    std::vector<uint32_t> w(out.bytes.size() / 4);
    for (size_t i = 0; i < w.size(); ++i) w[i] = VHimg_DecodeWord(out.bytes.data() + 4 * i);
    ASSERT_GE(w.size(), 3u);
    // Three header words come first, the last being the number of character lists, 256. Each list
    // is a count followed by that many rule positions.
    EXPECT_EQ(w[0], 41u);
    EXPECT_EQ(w[1], 1u);
    EXPECT_EQ(w[2], 256u);
    // Walk to the list of 'a': each earlier character holds only rule 30.
    size_t at = 3;
    // Lists vary in length, so there is no fixed index for a character. The 97 characters before
    // 'a' take two words each, which puts the list of 'a' at 3 + 194 = 197.
    for (unsigned c = 0; c < 'a'; ++c) {
        ASSERT_EQ(w[at], 1u) << c;
        EXPECT_EQ(w[at + 1], 30u);
        at += 2;
    }
    // The rules stand in the order they were registered, with the rule for any character merged in
    // at its place and not kept apart.
    ASSERT_EQ(w[at], 3u);
    EXPECT_EQ(w[at + 1], 10u);
    EXPECT_EQ(w[at + 2], 20u);
    EXPECT_EQ(w[at + 3], 30u);
}

TEST_F(PatternTest, HeadRunCheckLooksThroughValueWrappers) {
    // Wraps a pattern as a string value node, the layer that the check has to see through.
    auto value = [](VHcptt_expressionNode* n) {
        return VHcex_MakeValueNode(n, VHcex_typeString, VHcex_typeString, 0);
    };
    // Interning one set twice gives the same table and mask, so these two can be compared directly
    // with the classes the check returns.
    VHcex_charClass a = Intern("a"), b = Intern("b");
    // A wrapped literal, and a capture of a wrapped run of "a" before "b":
    // both check for a run of 'a' followed by 'b'.
    struct Case {
        VHcptt_expressionNode* pattern;
        uint32_t minimum, maximum;
    } cases[] = {
        {value(Text("ab")), 1, 1},
        {Pair(VHcex_patSequence, Node(VHcex_patCapture, value(Node(VHcex_patOneOrMore, Text("a")))),
              Text("b")),
         1, 2147483647u},
    };
    for (const Case& c : cases) {
        // The literal "ab" counts as a run of exactly one 'a', so minimum and maximum are both 1.
        // With "+" the run has no upper limit, which is expressed as the largest signed 32-bit
        // value.
        VHcex_headRunCheck check{};
        ASSERT_TRUE(VHcex_FindHeadRunCheck(c.pattern, &check));
        EXPECT_EQ(check.run.table, a.table);
        EXPECT_EQ(check.run.mask, a.mask);
        EXPECT_EQ(check.follow.table, b.table);
        EXPECT_EQ(check.follow.mask, b.mask);
        EXPECT_EQ(check.minimum, c.minimum);
        EXPECT_EQ(check.maximum, c.maximum);
    }
}

}  // namespace

namespace {

// A text type node keeps its type code in word 2 and the governed pattern in child 1.
VHcptt_expressionNode* Typed(uint32_t code, VHcptt_expressionNode* operand) {
    VHcptt_expressionNode* n = VHcex_NewPatternNode(VHcex_patTextType, 1);
    VHcex_Word(n, 2) = code;
    VHcex_SetChild(n, 1, operand);
    return n;
}

VHcptt_expressionNode* Two(uint32_t kind, VHcptt_expressionNode* a, VHcptt_expressionNode* b) {
    VHcptt_expressionNode* n = VHcex_NewPatternNode(kind, 1);
    VHcex_SetChild(n, 1, a);
    VHcex_SetChild(n, 2, b);
    return n;
}

VHcptt_expressionNode* Chars(const char* text) {
    VHcptt_expressionNode* n = VHcex_NewPatternNode(VHcptt_kindStringLiteral, 1);
    VHcex_SetChild(n, 1, text);
    VHcex_Word(n, 2) = std::strlen(text);
    return n;
}

}  // namespace

// Once a pattern holds a text type, the parts beside it that match text get
// TEXT around them; a pattern that is TEXT throughout is left as it is.
TEST_F(PatternTest, TextTypesGovernEveryPartThatMatchesText) {
    VHcptt_expressionNode* plain = Chars("x");
    VHcptt_expressionNode* cdata = Typed(1, Chars("c"));
    VHcptt_expressionNode* seq = Two(VHcex_patSequence, cdata, plain);
    // The tree is changed in place: the second child of the sequence is replaced by a new text
    // type node with code 7, TEXT, and the old child moves below it. The part that already has a
    // type keeps its node.
    VHcex_CompleteTextTypes(seq);
    EXPECT_EQ(VHcex_Child(seq, 1), cdata);
    VHcptt_expressionNode* wrapped = VHcex_Child(seq, 2);
    ASSERT_EQ(wrapped->kind, VHcex_patTextType);
    EXPECT_EQ(VHcex_Word(wrapped, 2), 7u);
    EXPECT_EQ(VHcex_Child(wrapped, 1), plain);

    // An alternation: the left side is the one wrapped; nested sequences
    // below a governed side are left alone.
    VHcptt_expressionNode* left = Two(VHcex_patSequence, Chars("a"), Chars("b"));
    VHcptt_expressionNode* sdata = Typed(2, Two(VHcex_patSequence, Chars("s"), Chars("t")));
    VHcptt_expressionNode* alt = Two(VHcex_patAlternation, left, sdata);
    VHcex_CompleteTextTypes(alt);
    ASSERT_EQ(VHcex_Child(alt, 1)->kind, VHcex_patTextType);
    // The left sequence gets one wrapper as a whole; its two literals are not wrapped one by one.
    EXPECT_EQ(VHcex_Child(VHcex_Child(alt, 1), 1), left);
    EXPECT_EQ(VHcex_Child(alt, 2), sdata);
    // Inside the typed side the first literal is still bare, since the type above already governs
    // it.
    EXPECT_EQ(VHcex_Child(VHcex_Child(sdata, 1), 1)->kind, VHcptt_kindStringLiteral);

    // TEXT throughout: nothing changes.
    VHcptt_expressionNode* text = Typed(7, Chars("t"));
    VHcptt_expressionNode* other = Chars("u");
    VHcptt_expressionNode* all = Two(VHcex_patSequence, text, other);
    // The only type present is 7, TEXT itself, so the untyped literal beside it needs no wrapper
    // and both children keep their nodes.
    VHcex_CompleteTextTypes(all);
    EXPECT_EQ(VHcex_Child(all, 1), text);
    EXPECT_EQ(VHcex_Child(all, 2), other);
}
