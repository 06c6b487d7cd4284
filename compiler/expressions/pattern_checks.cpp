// Checks after parsing (see pattern_checks.h).
//
// The walk hands up, for each sub-pattern, a start set and an end set: 1
// when it matches text at that end, else the bits of the positional tests
// that stand there (2 to the power of the positional code).
#include "compiler/expressions/pattern_checks.h"

#include "compiler/codegen/codegen_support.h"
#include "compiler/codegen/rule_headers.h"
#include "compiler/expressions/pattern_parser.h"
#include "compiler/frontend/keywords.h"
#include "compiler/frontend/keyword_table.h"
#include "compiler/frontend/parser.h"
#include "opcodes.h"
#include "system/messages.h"
#include "system/support.h"

namespace {

using Node = VHcptt_expressionNode;

// Each bit above kText is 1 shifted left by a positional code, so code 3 gives 0x008, kLineStart.
// A set handed up by Walk holds a single bit: leaves set one, and an alternation keeps only what
// both sides share.
enum : uint32_t {
    kText = 1,
    kContentStart = 0x002,
    kContentEnd = 0x004,
    kLineStart = 0x008,
    kLineEnd = 0x010,
    kValueStart = 0x020,
    kValueEnd = 0x040,
    kWordStart = 0x080,
    kWordEnd = 0x100,
};

enum : uint32_t { kInLookahead = 1, kInRepetition = 8 };

// Expects exactly one bit; any other value comes out as the word-end name.
const char* PositionalName(uint32_t bit) {
    switch (bit) {
    case kContentStart: return VHcfe_KeywordName(VHcfe_kwCONTENT_START);
    case kContentEnd: return VHcfe_KeywordName(VHcfe_kwCONTENT_END);
    case kLineStart: return VHcfe_KeywordName(VHcfe_kwLINE_START);
    case kLineEnd: return VHcfe_KeywordName(VHcfe_kwLINE_END);
    case kValueStart: return VHcfe_KeywordName(VHcfe_kwVALUE_START);
    case kValueEnd: return VHcfe_KeywordName(VHcfe_kwVALUE_END);
    case kWordStart: return VHcfe_KeywordName(VHcfe_kwWORD_START);
    default: return VHcfe_KeywordName(VHcfe_kwWORD_END);
    }
}

void Placement(uint32_t bit, const char* where, uint32_t line) {
    char detail[256];
    VHsys_FormatBounded(detail, sizeof detail,
                        "'%s' tests may appear only at the %s of a compound pattern.",
                        PositionalName(bit), where);
    VHcex_ReportInvalidPattern(detail, line);
}

void Pair(uint32_t first, const char* verb, uint32_t second, uint32_t line) {
    char detail[256];
    VHsys_FormatBounded(detail, sizeof detail,
                        "Only '%s' positional patterns can directly %s '%s'.",
                        PositionalName(first), verb, PositionalName(second));
    VHcex_ReportInvalidPattern(detail, line);
}

// left is the end set of one part and right the start set of the next. If either side is text,
// only content and value tests can be misplaced; the rules on line and word tests apply between
// two neighbouring tests.
void CheckSeam(uint32_t left, uint32_t right, uint32_t line) {
    if (left & kText) {
        if (right & kContentStart) Placement(kContentStart, "beginning", line);
        if (right & kValueStart) Placement(kValueStart, "beginning", line);
        return;
    }
    if (right & kText) {
        if (left & kContentEnd) Placement(kContentEnd, "end", line);
        if (left & kValueEnd) Placement(kValueEnd, "end", line);
        return;
    }
    uint32_t l = left, r = right;
    // Removes a test that has been dealt with and tells whether it was the only one in its set.
    // The caller then stops, so one misplaced test does not draw a second message.
    auto step = [](uint32_t* set, uint32_t bit) {
        bool only = *set == bit;
        *set &= ~bit;
        return only;
    };
    if (l & kContentEnd) {
        Placement(kContentEnd, "end", line);
        if (step(&l, kContentEnd)) return;
    }
    if (l & kValueEnd) {
        Placement(kValueEnd, "end", line);
        if (step(&l, kValueEnd)) return;
    }
    if (r & kContentStart) {
        Placement(kContentStart, "beginning", line);
        if (step(&r, kContentStart)) return;
    }
    if (r & kValueStart) {
        Placement(kValueStart, "beginning", line);
        if (step(&r, kValueStart)) return;
    }
    // After line-end only word-end may stand, and before word-end only line-end. For line-start
    // then word-end, l is 0x008 and r is 0x100: this block is passed over, and the next one finds
    // 0x008 left after masking and reports it.
    if (l & kLineEnd) {
        if (r & ~(kText | kWordEnd)) Pair(kWordEnd, "follow", kLineEnd, line);
        if (step(&l, kLineEnd)) return;
    }
    if (r & kWordEnd) {
        if (l & ~(kText | kLineEnd)) Pair(kLineEnd, "precede", kWordEnd, line);
        if (step(&r, kWordEnd)) return;
    }
    // Word-start may be followed directly only by line-start, and line-start preceded only by
    // word-start. The else matters: without it the legal pair, word-start then line-start, would
    // be reported by the second test.
    if (l & kWordStart) {
        if (r & ~(kText | kLineStart)) Pair(kLineStart, "follow", kWordStart, line);
    } else if ((r & kLineStart) && (l & ~kText)) {
        Pair(kWordStart, "precede", kLineStart, line);
    }
    if ((l & kWordEnd) && (r & kWordStart)) {
        char detail[256];
        VHsys_FormatBounded(detail, sizeof detail,
                            "'%s' positional patterns cannot directly follow '%s'.",
                            PositionalName(kWordStart), PositionalName(kWordEnd));
        VHcex_ReportInvalidPattern(detail, line);
    }
}

// Only the direct operand counts, after unwrapping. A lookahead consumes nothing, so repeating it
// alone would never advance; a sequence that merely contains one passes.
void RepetitionCheck(Node* n) {
    Node* op = VHcex_PatternUnwrap(VHcex_Operand(n));
    if (op != nullptr && (op->kind == VHcex_patLookahead || op->kind == VHcex_patLookaheadNot))
        VHcex_ReportInvalidPattern("Can't have only LOOKAHEAD inside a '*' or a '+'.", n->line);
}

void CaptureCheck(Node* n, uint32_t context) {
    // The mask 0x0D covers both kInLookahead (1) and kInRepetition (8).
    if (context & 0x0D)
        VHcex_ReportInvalidPattern("Can't save text inside a LOOKAHEAD, '*', or '+'.", n->line);
}

bool LiteralAbove1(Node* count) {
    // A computed count answers false, since its value is known only at run time; pattern_code.cpp
    // emits the test that stops the run when such a count is 2 or more over a capture.
    int32_t v = 0;
    return VHcex_PatternLiteralCount(count, &v) && v > 1;
}

void Walk(Node* n, uint32_t context, uint32_t* start, uint32_t* end);

bool ruleHeader = false;
uint32_t textTypeMask = 9;  // the innermost enclosing text type's code; 9 at the top

// NAMED and VALUED stand in the header of a PROCESSING-INSTRUCTION rule and
// right after CDATA, SDATA or ENTITY in the header of a TRANSLATE rule.
void NamedValuedCheck(const Node* n) {
    uint32_t rule = VHcgn_CurrentRuleKeyword();
    uint32_t code = VHcex_NamedValuedCode(n);
    // In these rules but outside the header, the pattern belongs to a scanning action. Code 8 is
    // named here directly because VHcex_TextTypeKeyword accepts only 1 to 7.
    if ((rule == VHcfe_kwTRANSLATE || rule == VHcfe_kwPROCESSING_INSTRUCTION) && !ruleHeader) {
        VHcfe_ReportSubPatternNotAllowed(
            code == 8 ? VHcfe_kwPROCESSING_INSTRUCTION : VHcex_TextTypeKeyword(code),
            VHcfe_KeywordName(VHcfe_kwSCAN), "actions");
        return;
    }
    if (rule == VHcfe_kwTRANSLATE || rule == VHcfe_kwPROCESSING_INSTRUCTION) {
        // 9 means that no text type encloses this node. Inside one, NAMED or VALUED drops through
        // to the syntax error, as it does in other kinds of rule.
        if (textTypeMask == 9) return;
    }
    VHcfe_ReportSyntaxError(
        "The 'NAMED' or 'VALUED' patterns are allowed only in PROCESSING-INSTRUCTION rules and in "
        "TRANSLATE rules immediately after 'CDATA', 'SDATA', or 'ENTITY'.");
}

void Operand(Node* n, uint32_t context, uint32_t* start, uint32_t* end) {
    Node* op = VHcex_Operand(n);
    if (op == nullptr) {
        *start = *end = kText;
        return;
    }
    Walk(op, context, start, end);
}

void Walk(Node* n, uint32_t context, uint32_t* start, uint32_t* end) {
    *start = *end = kText;
    if (n == nullptr) return;
    uint32_t s = kText, e = kText;
    switch (n->kind) {
    case VHcptt_kindValue: Walk(VHcex_ValueExpression(n), context, start, end); return;
    case VHcex_patSequence: {
        // Only the inner ends meet in CheckSeam; the outer start and end are handed up. For A (B
        // C), the inner node hands up B's start, which is then checked against A's end.
        Walk(VHcex_Left(n), context, start, &e);
        uint32_t rs = kText, re = kText;
        Walk(VHcex_Right(n), context, &rs, &re);
        CheckSeam(e, rs, n->line);
        *end = re;
        return;
    }
    case VHcex_patAlternation: {
        // A test counts for the alternation only if both sides have it. Line-start (0x008) beside
        // word-start (0x080) has no common bit, so the set becomes kText; line-start on both sides
        // stays 0x008.
        uint32_t s2 = kText, e2 = kText;
        Walk(VHcex_Left(n), context, &s, &e);
        Walk(VHcex_Right(n), context, &s2, &e2);
        *start = (s & s2) != 0 ? (s & s2) : kText;
        *end = (e & e2) != 0 ? (e & e2) : kText;
        return;
    }
    case VHcex_patLookahead:
    // The operand is walked for its own errors, but its sets are dropped, so a lookahead counts as
    // text at both ends. Optional and zero-or-more patterns, which may match nothing, are treated
    // alike.
    case VHcex_patLookaheadNot: Operand(n, context | kInLookahead, &s, &e); return;
    case VHcex_patOptional: Operand(n, context, &s, &e); return;
    case VHcex_patZeroOrMore:
        RepetitionCheck(n);
        Operand(n, context | kInRepetition, &s, &e);
        return;
    case VHcex_patOneOrMore:
    case VHcex_patAtLeastCount:
        RepetitionCheck(n);
        Operand(n, context | kInRepetition, start, end);
        return;
    case VHcex_patExactCount:
        // A literal count of 0 or 1 is no repetition, so a capture is allowed below it; a literal
        // 3 adds kInRepetition and makes CaptureCheck report one.
        if (LiteralAbove1(VHcex_Count(n))) {
            RepetitionCheck(n);
            context |= kInRepetition;
        }
        Operand(n, context, start, end);
        return;
    case VHcex_patCountRange:
        // Either bound can make it a repetition: 0 to 1 does not, 1 to 3 does.
        if (LiteralAbove1(VHcex_Count(n)) || LiteralAbove1(VHcex_UpperCount(n))) {
            RepetitionCheck(n);
            context |= kInRepetition;
        }
        Operand(n, context, start, end);
        return;
    case VHcex_patCapture:
        CaptureCheck(n, context);
        Operand(n, context, start, end);
        return;
    case VHcex_patCaptureOptional:
        CaptureCheck(n, context);
        Operand(n, context, &s, &e);
        return;
    case VHcex_patCaptureOneOrMore:
        RepetitionCheck(n);
        // Checked against the outer context, because this capture surrounds the repetition; only
        // the operand is walked with kInRepetition added.
        CaptureCheck(n, context);
        Operand(n, context | kInRepetition, start, end);
        return;
    case VHcex_patCaptureZeroOrMore:
        CaptureCheck(n, context);
        RepetitionCheck(n);
        Operand(n, context | kInRepetition, &s, &e);
        return;
    case VHcex_patPositional: *start = *end = 1u << VHcex_PositionalCode(n); return;
    case VHcex_patTextType: {
        uint32_t rule = VHcgn_CurrentRuleKeyword();
        if (rule != VHcfe_kwTRANSLATE)
            VHcfe_ReportSubPatternNotAllowed(
                VHcex_TextTypeKeyword(VHcex_TextTypeCode(n)),
                rule != 0 ? VHcfe_KeywordName(rule) : VHcfe_KeywordName(VHcfe_kwSCAN),
                rule != 0 ? "rules" : "actions");
        // Put back after the operand, so that a sibling to the right is judged by the enclosing
        // text type and not by this one.
        const uint32_t outer = textTypeMask;
        textTypeMask = VHcex_TextTypeCode(n);
        Operand(n, context, start, end);
        textTypeMask = outer;
        return;
    }
    case VHcex_patNamedValued: {
        NamedValuedCheck(n);
        Walk(VHcex_NamedPattern(n), context, &s, &e);
        Walk(VHcex_ValuedPattern(n), context, &s, &e);
        return;
    }
    case VHcex_patCaseless: Operand(n, context, start, end); return;
    default: return;
    }
}

// Completion of text types ------------------------------------------------

bool IsContentOrValuePositional(const Node* n) {
    return n->kind == VHcex_patPositional && (VHcex_PositionalOpcode(n) == VHop_TestValueEnd ||
                                              VHcex_PositionalOpcode(n) == VHop_TestValueStart);
}

bool IsSingleOperandKind(uint32_t kind) {
    // Guards the VHcex_Operand calls of the completion walks. A kind missing from this list is
    // treated as a leaf there: its inside is neither searched nor wrapped in TEXT.
    switch (kind) {
    case VHcex_patExactCount:
    case VHcex_patLookahead:
    case VHcex_patLookaheadNot:
    case VHcex_patAtLeastCount:
    case VHcex_patOptional:
    case VHcex_patCaptureOptional:
    case VHcex_patOneOrMore:
    case VHcex_patCaptureOneOrMore:
    case VHcex_patCountRange:
    case VHcex_patCapture:
    case VHcex_patZeroOrMore:
    case VHcex_patCaptureZeroOrMore:
    case VHcex_patTextType:
    case VHcex_patCaseless: return true;
    default: return false;
    }
}

// Whether every text type and NAMED/VALUED pattern is TEXT already (then
// no CONTENT or VALUE positional can stand inside CDATA, SDATA or ENTITY).
bool AllPlainText(const Node* n) {
    if (n == nullptr) return true;
    switch (n->kind) {
    case VHcptt_kindValue: return AllPlainText(VHcex_ValueExpression(n));
    case VHcex_patSequence:
    case VHcex_patAlternation: return AllPlainText(VHcex_Left(n)) && AllPlainText(VHcex_Right(n));
    case VHcex_patNamedValued:
        // The NAMED part is left out because it matches the segment's name, not its text.
        return VHcex_NamedValuedCode(n) == 7 && AllPlainText(VHcex_ValuedPattern(n));
    case VHcex_patTextType: return VHcex_TextTypeCode(n) == 7 && AllPlainText(VHcex_Operand(n));
    default: return !IsSingleOperandKind(n->kind) || AllPlainText(VHcex_Operand(n));
    }
}

Node* PlainTextAround(Node* n) {
    // Code 7 is TEXT. The new node takes n as its operand, and the caller must link it in n's
    // place.
    Node* t = VHcex_NewPatternNode(VHcex_patTextType, n->line);
    VHcex_Word(t, VHcex_fTextTypeCode) = 7;
    VHcex_SetChild(t, VHcex_fOperand, n);
    return t;
}

// Whether the sub-pattern is governed by a text type; a sequence or an
// alternation whose sides differ gets TEXT around the side that is not.
bool Govern(Node* n) {
    if (n == nullptr) return false;
    switch (n->kind) {
    case VHcptt_kindValue: return Govern(VHcex_ValueExpression(n));
    // A text type governs everything below it, so the search stops here.
    case VHcex_patTextType:
    case VHcex_patNamedValued: return true;
    case VHcex_patPositional: return IsContentOrValuePositional(n);
    case VHcex_patSequence:
    case VHcex_patAlternation: {
        Node* a = VHcex_Left(n);
        Node* b = VHcex_Right(n);
        bool left = Govern(a);
        bool right = Govern(b);
        // With neither side governed, nothing is wrapped yet and the level above decides. So in
        // ("a" "b") followed by a CDATA pattern, the group gets one TEXT around it rather than one
        // per item.
        if (left == right) return left;
        if (left)
            VHcex_SetChild(n, VHcex_fRight, PlainTextAround(b));
        else
            VHcex_SetChild(n, VHcex_fLeft, PlainTextAround(a));
        return true;
    }
    default:
        if (IsSingleOperandKind(n->kind)) return Govern(VHcex_Operand(n));
        return false;
    }
}

}  // namespace

void VHcex_CompleteTextTypes(VHcptt_expressionNode* tree) {
    // A tree without any text type also counts as plain and stays as it is. Otherwise it is
    // changed in place.
    if (AllPlainText(tree)) return;
    Govern(tree);
}

// Codes outside 1 to 7 end in an internal error. No value is returned after it, so the function
// counts on VHcgn_InternalError not coming back.
uint32_t VHcex_TextTypeKeyword(uint32_t code) {
    switch (code) {
    case 1: return VHcfe_kwCDATA;
    case 2: return VHcfe_kwSDATA;
    case 3: return VHcfe_kwENTITY;
    case 4: return VHcfe_kwPCDATA;
    case 5: return VHcfe_kwNON_SDATA;
    case 6: return VHcfe_kwNON_CDATA;
    case 7: return VHcfe_kwTEXT;
    default: VHcgn_InternalError(VHcex_modPatternParser, __LINE__);
    }
}

void VHcex_CheckPattern(VHcptt_expressionNode* tree, VHcgn_codeGenContext*, bool header) {
    // The shared walk state is reset for each pattern, so one call must finish before the next
    // begins. The final sets are dropped: a test at the outer end of the whole pattern has no
    // neighbour to clash with.
    uint32_t start = 0, end = 0;
    ruleHeader = header;
    textTypeMask = 9;
    Walk(tree, 0, &start, &end);
}
