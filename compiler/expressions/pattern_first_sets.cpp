// First-character sets and rule dispatch tables (see pattern_first_sets.h).
#include "compiler/expressions/pattern_first_sets.h"

#include <bitset>
#include <vector>

#include "compiler/codegen/codegen_support.h"
#include "compiler/codegen/program_tables.h"
#include "compiler/expressions/pattern_classes.h"
#include "compiler/frontend/keywords.h"
#include "compiler/frontend/parser.h"
#include "compiler/frontend/top_level.h"
#include "escapes.h"
#include "opcodes.h"
#include "system/chartables.h"

namespace {

using Node = VHcptt_expressionNode;
using Set = std::bitset<256>;

struct Tables {
    std::vector<uint32_t> find[256];
    std::vector<uint32_t> findAny;
    std::vector<uint32_t> translateFirst[256];
    std::vector<uint32_t> translateSecond[256];
    bool secondUsed = false;
    std::vector<uint32_t> translateAny;
    std::vector<uint32_t> processingInstruction;
};

Tables* tables = nullptr;
uint32_t warnLine = 0;
const char* warnFile = nullptr;
// Set while a pattern that has been analysed once already is analysed again
// in parts: its warnings and errors were reported the first time.
bool quiet = false;

Set All() { return Set().set(); }

void Warn(VHsys_error error, const char* detail) {
    if (quiet) return;
    VHcgn_Report(0, error, detail, nullptr, warnFile, static_cast<int32_t>(warnLine));
}

void EmptyRepeatWarning(uint32_t f) {
    if ((f & 0x0300) && !(f & 0x2000))
        Warn(VHerr_possibleEmptyPattern,
             "A sub-pattern in a repetition might repeat without matching any characters.");
}

uint32_t Analyse(Node* n, Set* set);

void Seam(uint32_t left, uint32_t right, uint32_t* result) {
    *result |= left & 0x0010;
    *result |= right & 0x0020;
    *result |= (left & right) & 0x2000;
}

// Combines an item (flags r, set t) to the right of the flags l and set s.
uint32_t CombineAB(uint32_t l, uint32_t r, Set* s, const Set& t) {
    uint32_t result;
    if (r & 0x0002) {
        result = l & ~0x0300u;
    } else {
        result = (l & ~0x0302u) | 0x0004;
    }
    Seam(l, r, &result);
    result |= r & 0x1080;
    if (l & 0x0100) {
        result |= r & 0x0f00;
    } else if (l & 0x0200) {
        if (r & 0x0c00) result |= 0x0800;
        if (r & 0x0300) result |= 0x0200;
    }
    *s |= t;
    return result;
}

uint32_t CombineC(uint32_t l, uint32_t r, Set* s, const Set& t) {
    uint32_t result = l & 0x1c80;
    Seam(l, r, &result);
    result |= ((l & 0x0001) && (r & 0x0001)) ? 0x0001 : 0x0004;
    if (l & 0x0100) {
        result |= r & 0x1f80;
    } else if (l & 0x0200) {
        result |= r & 0x1a80;
        if (r & 0x0400) result |= 0x0800;
        if (r & 0x0300) result |= 0x0200;
    } else {
        result |= r & 0x1080;
    }
    if (l & 0x0001) {
        Set both = *s & t;
        if (!(r & 0x0020) && both.none()) {
            if (quiet) return result;
            VHcfe_MarkProgramInError();
            VHcgn_Report(1, VHerr_invalidPatternCombination,
                         "An invalid combination (such as 'WORD-END \"a\"') was detected in the "
                         "current pattern.",
                         nullptr, warnFile, static_cast<int32_t>(warnLine));
            VHcfe_MarkProgramInError();
        } else {
            *s = both;
        }
    }
    return result;
}

uint32_t AnalyseSequence(Node* n, Set* set) {
    std::vector<Node*> items;
    for (Node* p = n;;) {
        if (p != nullptr && p->kind == VHcex_patSequence) {
            items.push_back(VHcex_Left(p));
            p = VHcex_Right(p);
        } else {
            items.push_back(p);
            break;
        }
    }
    Set s;
    uint32_t flags = Analyse(items[0], &s);
    size_t i = 1;
    while (i < items.size() && (flags & 0x0002)) {
        Set t;
        uint32_t r = Analyse(items[i++], &t);
        flags = CombineAB(flags, r, &s, t);
    }
    while (i < items.size()) {
        // A group: the run of items that may match empty, with the item
        // that ends it.
        Set t;
        uint32_t g = Analyse(items[i++], &t);
        while ((g & 0x0002) && i < items.size()) {
            Set u;
            uint32_t r = Analyse(items[i++], &u);
            g = CombineAB(g, r, &t, u);
        }
        flags = CombineC(flags, g, &s, t);
    }
    *set = s;
    return flags;
}

uint32_t AnalyseAlternation(Node* n, Set* set) {
    Set s;
    uint32_t f = Analyse(VHcex_Left(n), &s);
    Node* rest = VHcex_Right(n);
    for (;;) {
        bool last = rest == nullptr || rest->kind != VHcex_patAlternation;
        Node* alt = last ? rest : VHcex_Left(rest);
        Set t;
        uint32_t g = Analyse(alt, &t);
        uint32_t r = ((f & g) & 0x0100) | ((f | g) & 0x32b0);
        if ((f & 0x0400) && (g & 0x0400))
            r |= 0x0400;
        else if ((f | g) & 0x0400)
            r |= 0x0800;
        if ((f | g) & 0x0002)
            r |= 0x0002;
        else if ((f & g) & 0x0001)
            r |= 0x0001;
        else
            r |= 0x0004;
        f = r;
        s |= t;
        if (last) break;
        rest = VHcex_Right(rest);
    }
    *set = s;
    return f;
}

Set ClassSet(Node* n) {
    Set s;
    VHcex_charClass cls{VHcex_CharClassTable(n), VHcex_CharClassMask(n)};
    for (unsigned c = 0; c < 256; ++c)
        if (VHcex_ClassHas(cls, c)) s.set(c);
    return s;
}

bool IsWordByte(unsigned c) {
    return VHsys_IsLetter(static_cast<unsigned char>(c)) ||
           VHsys_IsDigit(static_cast<unsigned char>(c));
}

uint32_t Analyse(Node* n, Set* set) {
    set->reset();
    if (n == nullptr) {
        *set = All();
        return 0x0202;
    }
    switch (n->kind) {
    case VHcptt_kindStringLiteral:
        if (VHcex_LiteralLength(n) == 0) {
            *set = All();
            return 0x0301;
        }
        set->set(static_cast<unsigned char>(VHcex_LiteralText(n)[0]));
        return 0x0004;
    case VHcex_patRunTimeText: {
        Node* v = VHcex_Operand(n);
        if (v != nullptr && v->kind == VHcex_nodeFormattedString && VHcex_LiteralLength(v) > 0) {
            unsigned first = static_cast<unsigned char>(VHcex_LiteralText(v)[0]);
            if (static_cast<int>(first) != VHcex_EscapeCharacter()) {
                set->set(first);
                return 0x0004;
            }
        }
        *set = All();
        return 0x2202;
    }
    case VHcex_patSwitchFunction: *set = All(); return 0x2202;
    case VHcex_patCharClass: *set = ClassSet(n); return 0x0004;
    case VHcptt_kindValue: return Analyse(VHcex_ValueExpression(n), set);
    case VHcex_patSequence: return AnalyseSequence(n, set);
    case VHcex_patAlternation: return AnalyseAlternation(n, set);
    case VHcex_patLookahead: {
        uint32_t f = Analyse(VHcex_Operand(n), set);
        return (f & 0x0c80) | 0x0301;
    }
    case VHcex_patLookaheadNot: {
        Set dropped;
        (void)Analyse(VHcex_Operand(n), &dropped);
        *set = All();
        return 0x0301;
    }
    case VHcex_patExactCount:
    case VHcex_patAtLeastCount: {
        uint32_t f = Analyse(VHcex_Operand(n), set);
        EmptyRepeatWarning(f);
        int32_t v = 0;
        if (VHcex_PatternLiteralCount(VHcex_Count(n), &v)) return f;
        return (f & ~0x0005u) | 0x0202;
    }
    case VHcex_patCountRange: {
        uint32_t f = Analyse(VHcex_Operand(n), set);
        EmptyRepeatWarning(f);
        int32_t v = 0;
        if (VHcex_PatternLiteralCount(VHcex_Count(n), &v) && v != 0) return f;
        return (f & ~0x0005u) | 0x0202;
    }
    case VHcex_patZeroOrMore:
    case VHcex_patCaptureZeroOrMore:
    case VHcex_patOptional:
    case VHcex_patCaptureOptional: {
        uint32_t f = Analyse(VHcex_Operand(n), set);
        if (n->kind == VHcex_patZeroOrMore || n->kind == VHcex_patCaptureZeroOrMore)
            EmptyRepeatWarning(f);
        uint32_t r = (f & ~0x0005u) | 0x0202;
        if (r & 0x0400) r = (r & ~0x0400u) | 0x0800;
        return r;
    }
    case VHcex_patOneOrMore:
    case VHcex_patCaptureOneOrMore:
    case VHcex_patCapture: return Analyse(VHcex_Operand(n), set);
    case VHcex_patPositional:
        switch (static_cast<VHvm_op>(VHcex_PositionalOpcode(n))) {
        case VHop_TestValueEnd: return 0x0321;
        case VHop_TestValueStart: *set = All(); return 0x0311;
        case VHop_TestLineEnd:
            if (VHcgn_NewlineDeclared() && VHcgn_NewlineLength() > 0)
                set->set(static_cast<unsigned char>(VHcgn_NewlineText()[0]));
            else
                set->set('\n');
            return 0x0281;
        case VHop_TestLineStart: *set = All(); return 0x0281;
        case VHop_TestWordEnd:
            for (unsigned c = 0; c < 256; ++c)
                if (!IsWordByte(c)) set->set(c);
            return 0x0281;
        case VHop_TestWordStart:
            for (unsigned c = 0; c < 256; ++c)
                if (IsWordByte(c)) set->set(c);
            return 0x0281;
        default: *set = All(); return 0x0202;
        }
    case VHcex_patTextType: {
        uint32_t f = Analyse(VHcex_Operand(n), set);
        uint32_t code = VHcex_TextTypeCode(n);
        if (code >= 1 && code <= 3) return (f & ~0x0300u) | 0x1c00;
        if (code == 5 || code == 6) return (f & ~0x0300u) | 0x1800;
        return f;
    }
    case VHcex_patNamedValued: return Analyse(VHcex_ValuedPattern(n), set) | 0x1e00;
    case VHcex_patCaseless: {
        uint32_t f = Analyse(VHcex_Operand(n), set);
        const VHsys_charSetBlock* b = VHsys_CharSetBlock();
        if (b != nullptr) {
            Set closed = *set;
            for (unsigned c = 0; c < 256; ++c)
                if ((*set)[c]) {
                    closed.set(b->toLower[c]);
                    closed.set(b->toUpper[c]);
                }
            *set = closed;
        }
        return f;
    }
    default: *set = All(); return 0x0202;
    }
}

uint32_t Compute(Node* pattern, Set* set, uint32_t line, const char* file) {
    warnLine = line;
    warnFile = file;
    uint32_t flags = Analyse(pattern, set);
    if (flags & 0x0300) *set = All();
    return flags;
}

// Looks through value wrappers and plain captures, which match what their
// operand matches.
Node* Peel(Node* n) {
    for (n = VHcex_PatternUnwrap(n); n != nullptr && n->kind == VHcex_patCapture;)
        n = VHcex_PatternUnwrap(VHcex_Operand(n));
    return n;
}

// The set of a single-character item: a class, or a one-character literal.
bool SingleItemSet(Node* n, Set* set) {
    n = VHcex_PatternUnwrap(n);
    if (n == nullptr) return false;
    if (n->kind == VHcex_patCharClass) {
        *set = ClassSet(n);
        return true;
    }
    if (n->kind == VHcptt_kindStringLiteral && VHcex_LiteralLength(n) == 1) {
        set->reset();
        set->set(static_cast<unsigned char>(VHcex_LiteralText(n)[0]));
        return true;
    }
    // Alternatives that are each one character take one character of any
    // of their sets, as a class of their union does: `(letter | digit)+` is
    // as much a run as a class is.
    if (n->kind == VHcex_patAlternation) {
        Set all, one;
        for (Node* rest = n;;) {
            bool last = rest == nullptr || rest->kind != VHcex_patAlternation;
            if (!SingleItemSet(last ? rest : VHcex_Left(rest), &one)) return false;
            all |= one;
            if (last) break;
            rest = VHcex_Right(rest);
        }
        *set = all;
        return true;
    }
    return false;
}

// A head item that is a run of one single-character item between literal
// counts: its set and counts.
// The maximum of a run without an upper bound.
constexpr uint32_t unboundedRun = 2147483647u;

bool HeadRun(Node* n, Set* set, uint32_t* minimum, uint32_t* maximum) {
    n = Peel(n);
    if (n == nullptr) return false;
    int32_t low = 0, high = 0;
    switch (n->kind) {
    case VHcex_patCharClass:
    case VHcptt_kindStringLiteral: *minimum = *maximum = 1; return SingleItemSet(n, set);
    case VHcex_patOneOrMore:
    case VHcex_patCaptureOneOrMore:
        *minimum = 1;
        *maximum = unboundedRun;
        break;
    case VHcex_patZeroOrMore:
    case VHcex_patCaptureZeroOrMore:
        *minimum = 0;
        *maximum = unboundedRun;
        break;
    case VHcex_patExactCount:
        if (!VHcex_PatternLiteralCount(VHcex_Count(n), &low) || low < 1) return false;
        *minimum = *maximum = static_cast<uint32_t>(low);
        break;
    case VHcex_patAtLeastCount:
        if (!VHcex_PatternLiteralCount(VHcex_Count(n), &low) || low < 1) return false;
        *minimum = static_cast<uint32_t>(low);
        *maximum = unboundedRun;
        break;
    case VHcex_patCountRange:
        if (!VHcex_PatternLiteralCount(VHcex_Count(n), &low) ||
            !VHcex_PatternLiteralCount(VHcex_UpperCount(n), &high) || low < 0 || high < 1 ||
            high < low)
            return false;
        *minimum = static_cast<uint32_t>(low);
        *maximum = static_cast<uint32_t>(high);
        break;
    default: return false;
    }
    return SingleItemSet(VHcex_Operand(n), set);
}

void WriteTable(const VHimg_writer& w, uint32_t id, const std::vector<uint32_t>* lists,
                bool present) {
    if (!present) {
        VHimg_PutSectionHeader(w, id, 0);
        return;
    }
    VHimg_PutSectionHeader(w, id, 1);
    VHimg_PutWord(w, 256);
    for (unsigned c = 0; c < 256; ++c)
        VHimg_PutWordArray(w, lists[c].data(), static_cast<uint32_t>(lists[c].size()));
}

void WriteList(const VHimg_writer& w, uint32_t id, std::vector<uint32_t> list, uint32_t last) {
    list.push_back(last);
    VHimg_PutSectionHeader(w, id, 1);
    VHimg_PutWordArray(w, list.data(), static_cast<uint32_t>(list.size()));
}

}  // namespace

void VHcex_InitFirstCharTables() {
    delete tables;
    tables = new Tables();
}

void VHcex_TermFirstCharTables() {
    delete tables;
    tables = nullptr;
}

uint32_t VHcex_ComputeFirstCharacterSet(VHcptt_expressionNode* pattern, uint32_t* first,
                                        uint32_t line, const char* file) {
    Set s;
    uint32_t flags = Compute(pattern, &s, line, file);
    for (unsigned c = 0; c < 256; ++c) first[c] = s[c] ? 1 : 0;
    return flags;
}

uint32_t VHcex_CheckPatternCanMatch(VHcptt_expressionNode* pattern, uint32_t line,
                                    const char* file) {
    Set s;
    uint32_t flags = Compute(pattern, &s, line, file);
    if (!(flags & 0x0300) && s.none()) Warn(VHerr_unmatchablePattern, "");
    return flags;
}

namespace {

// A head check of the run and follower sets and the run's counts.
bool FillHeadCheck(VHcex_headRunCheck* check, const Set& run, const Set& follow, uint32_t minimum,
                   uint32_t maximum) {
    uint32_t work[256];
    for (unsigned c = 0; c < 256; ++c) work[c] = run[c] ? 1 : 0;
    check->run = VHcex_InternCharacterClass(work);
    for (unsigned c = 0; c < 256; ++c) work[c] = follow[c] ? 1 : 0;
    check->follow = VHcex_InternCharacterClass(work);
    check->minimum = minimum;
    check->maximum = maximum;
    return true;
}

// A literal of two or more characters, alone or at the head of a sequence.
Node* HeadLiteral(Node* n) {
    if (n != nullptr && n->kind == VHcex_patSequence) n = Peel(VHcex_Left(n));
    if (n == nullptr || n->kind != VHcptt_kindStringLiteral || VHcex_LiteralLength(n) < 2)
        return nullptr;
    return n;
}

// The set closed over both cases, as a caseless match takes it.
Set CaseClosed(const Set& set) {
    const VHsys_charSetBlock* b = VHsys_CharSetBlock();
    if (b == nullptr) return set;
    Set closed = set;
    for (unsigned c = 0; c < 256; ++c)
        if (set[c]) {
            closed.set(b->toLower[c]);
            closed.set(b->toUpper[c]);
        }
    return closed;
}

// Every byte a pattern item can take, and the fewest it takes when it
// matches: false for items whose text is known only at run time or that
// run code of their own.
bool TakenBytes(Node* n, bool caseless, Set* taken, uint32_t* fewest) {
    n = VHcex_PatternUnwrap(n);
    taken->reset();
    *fewest = 0;
    if (n == nullptr) return false;
    Set part;
    uint32_t least = 0;
    switch (n->kind) {
    case VHcptt_kindStringLiteral: {
        const char* text = VHcex_LiteralText(n);
        const size_t length = VHcex_LiteralLength(n);
        for (size_t k = 0; k < length; ++k) taken->set(static_cast<unsigned char>(text[k]));
        if (caseless) *taken = CaseClosed(*taken);
        *fewest = length < unboundedRun ? static_cast<uint32_t>(length) : unboundedRun;
        return true;
    }
    case VHcex_patCharClass:
        *taken = caseless ? CaseClosed(ClassSet(n)) : ClassSet(n);
        *fewest = 1;
        return true;
    case VHcex_patSequence:
    case VHcex_patAlternation: {
        const bool sequence = n->kind == VHcex_patSequence;
        bool first = true;
        for (Node* rest = n;;) {
            bool last = rest == nullptr || rest->kind != n->kind;
            if (!TakenBytes(last ? rest : VHcex_Left(rest), caseless, &part, &least)) return false;
            *taken |= part;
            if (sequence)
                *fewest = *fewest + least < unboundedRun ? *fewest + least : unboundedRun;
            else
                *fewest = first || least < *fewest ? least : *fewest;
            first = false;
            if (last) break;
            rest = VHcex_Right(rest);
        }
        return true;
    }
    case VHcex_patOneOrMore:
    case VHcex_patCaptureOneOrMore:
    case VHcex_patCapture: return TakenBytes(VHcex_Operand(n), caseless, taken, fewest);
    case VHcex_patZeroOrMore:
    case VHcex_patCaptureZeroOrMore:
    case VHcex_patOptional:
    case VHcex_patCaptureOptional:
    case VHcex_patExactCount:
    case VHcex_patAtLeastCount:
    case VHcex_patCountRange:
        if (!TakenBytes(VHcex_Operand(n), caseless, taken, &least)) return false;
        *fewest = 0;
        return true;
    case VHcex_patCaseless: return TakenBytes(VHcex_Operand(n), true, taken, fewest);
    // Tests of where the match stands take nothing.
    case VHcex_patPositional:
    case VHcex_patLookahead:
    case VHcex_patLookaheadNot: return true;
    default: return false;
    }
}

// The bytes that cannot follow an item that is a repetition without an
// upper count of one character: the run stops only before a byte outside
// it (else none). Its set as written, never widened: a caseless run takes
// at least these.
Set NeverAfter(Node* n) {
    n = Peel(n);
    Set set;
    if (n == nullptr) return set;
    switch (n->kind) {
    case VHcex_patOneOrMore:
    case VHcex_patCaptureOneOrMore:
    case VHcex_patZeroOrMore:
    case VHcex_patCaptureZeroOrMore: break;
    case VHcex_patAtLeastCount: {
        int32_t low = 0;
        if (!VHcex_PatternLiteralCount(VHcex_Count(n), &low) || low < 0) return set;
        break;
    }
    default: return set;
    }
    if (!SingleItemSet(VHcex_Operand(n), &set)) set.reset();
    return set;
}

// A head of items, each taking only bytes of known sets: every match takes
// a stretch of bytes of their union, at least as long as the items' fewest
// together, and is followed by a byte of the rest's first set. Where that
// byte can never be in the union (outside it, or shut out by a final run
// that stops only before bytes outside its own set), the stretch is a run
// of the union that ends right before it. The head is as long as such a
// check can be made; the rest must take a character first.
bool HeadOfItems(Node* pattern, size_t fewestItems, VHcex_headRunCheck* check) {
    bool caseless = false;
    Node* n = Peel(pattern);
    while (n != nullptr && n->kind == VHcex_patCaseless) {
        caseless = true;
        n = Peel(VHcex_Operand(n));
    }
    if (n == nullptr || n->kind != VHcex_patSequence) return false;
    // rests[k]: the items from the k-th on.
    std::vector<Node*> items, rests;
    for (Node* p = n;;) {
        rests.push_back(p);
        if (p != nullptr && p->kind == VHcex_patSequence) {
            items.push_back(VHcex_Left(p));
            p = VHcex_Right(p);
        } else {
            items.push_back(p);
            break;
        }
    }
    std::vector<Set> taken(items.size());
    std::vector<uint32_t> fewest(items.size());
    size_t known = 0;
    while (known + 1 < items.size() &&
           TakenBytes(items[known], caseless, &taken[known], &fewest[known]))
        ++known;
    for (size_t m = known; m >= fewestItems && m >= 1; --m) {
        Set run, follow;
        uint32_t least = 0;
        for (size_t k = 0; k < m; ++k) {
            run |= taken[k];
            least = least + fewest[k] < unboundedRun ? least + fewest[k] : unboundedRun - 1;
        }
        const uint32_t restFlags = Analyse(rests[m], &follow);
        if (restFlags & 0x2300) continue;
        if (caseless) follow = CaseClosed(follow);
        if (((follow & run) & ~NeverAfter(items[m - 1])).any()) continue;
        follow &= ~run;
        return FillHeadCheck(check, run, follow, least, VHcex_headOfItems);
    }
    return false;
}

// A head of one character followed by a run without an upper count whose
// class holds that character (`"a" letter+`): the rule is tried only where
// its first character stands, so every match and every try that gets past
// the first character take the run of that class to its natural end, as
// the check of a run alone does. Caseless items are left to the check of
// several items: their first sets may be wider than what they take.
bool HeadItemInRun(VHcptt_expressionNode* pattern, VHcex_headRunCheck* check) {
    Node* n = Peel(pattern);
    if (n == nullptr || n->kind != VHcex_patSequence) return false;
    Node* second = VHcex_Right(n);
    if (second == nullptr || second->kind != VHcex_patSequence) return false;
    Set first, run, follow;
    uint32_t minimum = 0, maximum = 0;
    if (!SingleItemSet(Peel(VHcex_Left(n)), &first) ||
        !HeadRun(VHcex_Left(second), &run, &minimum, &maximum) || maximum != unboundedRun ||
        (first & ~run).any())
        return false;
    if (Analyse(VHcex_Right(second), &follow) & 0x2300) return false;
    follow &= ~run;
    uint32_t work[256];
    for (unsigned c = 0; c < 256; ++c) work[c] = run[c] ? 1 : 0;
    check->run = VHcex_InternCharacterClass(work);
    for (unsigned c = 0; c < 256; ++c) work[c] = follow[c] ? 1 : 0;
    check->follow = VHcex_InternCharacterClass(work);
    check->minimum = minimum + 1;
    check->maximum = unboundedRun;
    return true;
}

// The check of a head that is one run of one class (or a literal's first
// two characters).
bool HeadRunOfOneClass(VHcptt_expressionNode* pattern, VHcex_headRunCheck* check) {
    Node* n = Peel(pattern);
    if (n == nullptr) return false;
    Set run, follow;
    uint32_t minimum = 0, maximum = 0;
    uint32_t restFlags = 0;
    bool wasQuiet = quiet;
    quiet = true;
    Set whole;
    uint32_t patternFlags = Analyse(pattern, &whole);
    if (Node* literal = HeadLiteral(n)) {
        // A literal: its first character, once, then its second.
        const char* text = VHcex_LiteralText(literal);
        run.set(static_cast<unsigned char>(text[0]));
        follow.set(static_cast<unsigned char>(text[1]));
        minimum = maximum = 1;
    } else if (n->kind == VHcex_patSequence && VHcex_Right(n) != nullptr &&
               HeadRun(VHcex_Left(n), &run, &minimum, &maximum)) {
        restFlags = Analyse(VHcex_Right(n), &follow);
    } else {
        quiet = wasQuiet;
        return false;
    }
    quiet = wasQuiet;
    // Only plain text patterns, whose rest must begin with a character that
    // cannot continue the run: then the run is followed by a character of
    // the rest's first set in every match.
    if (patternFlags & 0x3c00) return false;
    if (restFlags & 0x2300) return false;
    // A run without an upper bound stops only before a character outside
    // it, so the rest begins with one of its first characters that the run
    // cannot take (none: the rule never matches, and the check says so at
    // once instead of running to the end of the run from every start). A
    // bounded run may stop inside its class: there the two must be apart.
    if (maximum == unboundedRun)
        follow &= ~run;
    else if ((run & follow).any())
        return false;
    return FillHeadCheck(check, run, follow, minimum, maximum);
}

}  // namespace

bool VHcex_FindHeadRunCheck(VHcptt_expressionNode* pattern, VHcex_headRunCheck* check) {
    VHcex_headRunCheck one{};
    const bool ofOneClass = HeadRunOfOneClass(pattern, &one);
    // A run that must take a byte is checked as it is; one that may take
    // none (`blank* letter+`) tells little where it is absent, and the head
    // of several items it begins is checked instead where it can be.
    if (!ofOneClass || one.minimum == 0) {
        bool wasQuiet = quiet;
        quiet = true;
        Set whole;
        const uint32_t patternFlags = Analyse(pattern, &whole);
        const bool found =
            (patternFlags & 0x3c00) == 0 && ((!ofOneClass && HeadItemInRun(pattern, check)) ||
                                             HeadOfItems(pattern, ofOneClass ? 2 : 1, check));
        quiet = wasQuiet;
        if (found) return true;
    }
    if (ofOneClass) *check = one;
    return ofOneClass;
}

void VHcex_RegisterTextRule(uint32_t ruleKeyword, uint32_t position, uint32_t flags,
                            const uint32_t* first, uint32_t line, const char* file) {
    if (tables == nullptr) VHcex_InitFirstCharTables();
    if (ruleKeyword != VHcfe_kwFIND && ruleKeyword != VHcfe_kwTRANSLATE)
        VHcgn_InternalError(VHcex_modPatternFirstSets, __LINE__);
    warnLine = line;
    warnFile = file;
    bool translate = ruleKeyword == VHcfe_kwTRANSLATE;
    bool startable = false;
    if (flags & 0x0300) {
        (translate ? tables->translateAny : tables->findAny).push_back(position);
        startable = true;
    }
    for (unsigned c = 0; c < 256; ++c) {
        if (!first[c]) continue;
        startable = true;
        if (translate) {
            tables->translateSecond[c].push_back(position);
            if (flags & 0x0c00) tables->secondUsed = true;
            if (!(flags & 0x0400)) tables->translateFirst[c].push_back(position);
        } else {
            tables->find[c].push_back(position);
        }
    }
    if (!startable) Warn(VHerr_unmatchablePattern, "");
}

void VHcex_RegisterProcessingInstructionRule(uint32_t ruleKeyword, uint32_t position,
                                             uint32_t flags, const uint32_t* first, uint32_t line,
                                             const char* file) {
    if (tables == nullptr) VHcex_InitFirstCharTables();
    if (ruleKeyword != VHcfe_kwPROCESSING_INSTRUCTION)
        VHcgn_InternalError(VHcex_modPatternFirstSets, __LINE__);
    warnLine = line;
    warnFile = file;
    bool any = (flags & 0x0300) != 0;
    for (unsigned c = 0; c < 256 && !any; ++c) any = first[c] != 0;
    if (any)
        tables->processingInstruction.push_back(position);
    else
        Warn(VHerr_unmatchablePattern, "");
}

void VHcex_WriteFirstCharacterTables(const VHimg_writer& write) {
    if (tables == nullptr) VHcex_InitFirstCharTables();
    uint32_t init = VHcfe_InitBlockPosition();
    uint32_t afterFirst = VHcfe_InitBlockAfterFirst();
    WriteTable(write, VHimg_secFindDispatchTable, tables->find, true);
    WriteList(write, VHimg_secFindDispatchList, tables->findAny, init);
    WriteTable(write, VHimg_secTranslateDispatchTable, tables->translateFirst, true);
    WriteTable(write, VHimg_secProcessingInstructionTable, tables->translateSecond,
               tables->secondUsed);
    WriteList(write, VHimg_secTranslateDispatchList, tables->translateAny, afterFirst);
    WriteList(write, VHimg_secProcessingInstructionList, tables->processingInstruction, afterFirst);
}
