// The operator table (see operators.h). The built-in operators are one data
// table below; each row's signatures are written as "LR>T:K" items (left and
// right operand type letters, result type letter, node kind), with "cmp:K"
// and "arith:K" standing for the comparison and arithmetic signature sets.
#include "compiler/expressions/operators.h"

#include <cstring>

#include "compiler/frontend/support.h"
#include "compiler/expressions/expr_messages.h"
#include "compiler/expressions/nodes.h"
#include "compiler/frontend/parser.h"
#include "system/bitvector.h"

namespace {

// Keeps the operators of the expression and pattern contexts, each with a list of typed signatures
// that map operand types to a result type and a node kind or function. Initialisation clears the
// shared state, then reads the data table below, defining each operator before parsing its
// signature text. Lookups go in two steps: a name, arity and context find a definition in a search
// tree, then operand types find a signature in that definition's list. Function and conversion
// signatures join the same lists, so their operators must be defined first.
struct BuiltinOperator {
    const char* name;
    uint32_t arity;
    uint32_t precedence;
    uint32_t grouping;
    uint32_t context;
    uint32_t overloadable;
    const char* signatures;
};

// Shorthand for the table columns only. The letters inside the signature strings are a separate
// code: X as a grouping is VHcex_groupNone, while X in "SS>X:20" is the string set type.
constexpr uint32_t P1 = VHcex_prefix, P2 = VHcex_infix, P3 = VHcex_postfix;
constexpr uint32_t L = VHcex_groupLeft, R = VHcex_groupRight, X = VHcex_groupNone;
constexpr uint32_t E = VHcex_contextExpression, P = VHcex_contextPattern;

// Type letters: C counter, W switch, S string, P pattern, X string set,
// N numeric literal, - none (the empty right operand of a postfix operator).
constexpr BuiltinOperator builtinOperators[VHcex_builtinOperatorCount] = {
    {"|", P2, 15, L, E, 0, "SS>X:20 XS>X:20 WW>W:20"},
    {"OR", P2, 15, L, E, 0, "SS>X:20 XS>X:20 WW>W:20"},
    {"|", P2, 15, L, P, 0, "SS>P:238 SP>P:238 PS>P:238 PP>P:238 XP>P:238"},
    {"OR", P2, 15, L, P, 0, "SS>P:238 SP>P:238 PS>P:238 PP>P:238 XP>P:238"},
    {"&", P2, 20, L, E, 0, "WW>W:2"},
    {"AND", P2, 20, L, E, 0, "WW>W:2"},
    {"::JUXTA POSITION::", P2, 20, R, P, 0, "SS>P:225 SP>P:225 PS>P:225 PP>P:225"},
    {"::OCCURRENCE OP::", P3, 41, L, P, 0, "P->P:243 S->P:243"},
    {"!", P1, 25, R, E, 0, "W>W:22"},
    {"NOT", P1, 25, R, E, 0, "W>W:22"},
    {"IS EQUAL", P2, 30, X, E, 0, "cmp:3"},
    {"=", P2, 30, X, E, 1, "cmp:3"},
    {"ISNT EQUAL", P2, 30, X, E, 0, "cmp:4"},
    {"!=", P2, 30, X, E, 1, "cmp:4"},
    {"IS LESS-THAN", P2, 30, X, E, 0, "cmp:5"},
    {"ISNT GREATER-EQUAL", P2, 30, X, E, 0, "cmp:5"},
    {"<", P2, 30, X, E, 1, "cmp:5"},
    {"IS LESS-EQUAL", P2, 30, X, E, 0, "cmp:6"},
    {"ISNT GREATER-THAN", P2, 30, X, E, 0, "cmp:6"},
    {"<=", P2, 30, X, E, 1, "cmp:6"},
    {"IS GREATER-THAN", P2, 30, X, E, 0, "cmp:7"},
    {"ISNT LESS-EQUAL", P2, 30, X, E, 0, "cmp:7"},
    {">", P2, 30, X, E, 1, "cmp:7"},
    {"IS GREATER-EQUAL", P2, 30, X, E, 0, "cmp:8"},
    {"ISNT LESS-THAN", P2, 30, X, E, 0, "cmp:8"},
    {">=", P2, 30, X, E, 1, "cmp:8"},
    {"IS EQUAL UL", P2, 30, X, E, 0, "SS>W:9 SX>W:9"},
    {"= UL", P2, 30, X, E, 0, "SS>W:9 SX>W:9"},
    {"ISNT EQUAL UL", P2, 30, X, E, 0, "SS>W:10 SX>W:10"},
    {"!= UL", P2, 30, X, E, 0, "SS>W:10 SX>W:10"},
    {"IS LESS-THAN UL", P2, 30, X, E, 0, "SS>W:11 SX>W:11"},
    {"ISNT GREATER-EQUAL UL", P2, 30, X, E, 0, "SS>W:11 SX>W:11"},
    {"< UL", P2, 30, X, E, 0, "SS>W:11 SX>W:11"},
    {"IS LESS-EQUAL UL", P2, 30, X, E, 0, "SS>W:12 SX>W:12"},
    {"ISNT GREATER-THAN UL", P2, 30, X, E, 0, "SS>W:12 SX>W:12"},
    {"<= UL", P2, 30, X, E, 0, "SS>W:12 SX>W:12"},
    {"IS GREATER-THAN UL", P2, 30, X, E, 0, "SS>W:13 SX>W:13"},
    {"ISNT LESS-EQUAL UL", P2, 30, X, E, 0, "SS>W:13 SX>W:13"},
    {"> UL", P2, 30, X, E, 0, "SS>W:13 SX>W:13"},
    {"IS GREATER-EQUAL UL", P2, 30, X, E, 0, "SS>W:14 SX>W:14"},
    {"ISNT LESS-THAN UL", P2, 30, X, E, 0, "SS>W:14 SX>W:14"},
    {">= UL", P2, 30, X, E, 0, "SS>W:14 SX>W:14"},
    {"=>", P3, 50, L, P, 0, "P->P:244 S->P:244"},
    {"=", P3, 50, L, P, 0, "P->P:244 S->P:244"},
    {"MATCHES", P2, 45, L, E, 0, "SP>W:220 SS>W:220"},
    {"MATCHES UNANCHORED", P2, 45, L, E, 0, "SP>W:221 SS>W:221"},
    {"JOIN", P2, 55, L, E, 0, "SS>S:185"},
    {"||", P2, 55, L, E, 0, "SS>S:185"},
    {"REPEATED", P2, 60, L, E, 0, "SC>S:186 SN>S:186 SS>S:186"},
    {"||*", P2, 60, L, E, 0, "SC>S:186 SN>S:186 SS>S:186"},
    {"TAKE", P2, 60, L, E, 0, "SP>S:187 SS>S:187"},
    {"DROP", P2, 60, L, E, 0, "SP>S:188 SS>S:188"},
    {"FORMAT", P2, 65, L, E, 1, "SC>S:119 SN>S:119 SS>S:119"},
    {"%", P2, 65, L, E, 1, "SC>S:119 SN>S:119 SS>S:119"},
    {"+", P2, 75, L, E, 1, "arith:21"},
    {"PLUS", P2, 75, L, E, 0, "arith:21"},
    {"-", P2, 75, L, E, 1, "arith:15"},
    {"MINUS", P2, 75, L, E, 0, "arith:15"},
    {"UNION", P2, 75, L, E, 0, "arith:182"},
    {"DIFFERENCE", P2, 75, L, E, 0, "arith:103"},
    {"*", P2, 80, L, E, 1, "arith:18"},
    {"TIMES", P2, 80, L, E, 0, "arith:18"},
    {"/", P2, 80, L, E, 1, "arith:104"},
    {"DIVIDE", P2, 80, L, E, 0, "arith:104"},
    {"MODULO", P2, 80, L, E, 1, "arith:139"},
    {"MASK", P2, 80, L, E, 0, "arith:138"},
    {"SHIFT", P2, 80, L, E, 0, "arith:168"},
    {"BASE", P2, 90, L, E, 0, "SC>C:79 SN>C:79 SS>C:79"},
    {"BINARY", P2, 90, L, E, 0, "SC>C:80 SN>C:80 SS>C:80"},
    {"+", P1, 96, R, E, 1, "C>C:17 S>C:17 N>N:17"},
    {"-", P1, 96, R, E, 1, "C>C:16 S>C:16 N>N:16"},
    {"NEGATE", P1, 96, R, E, 0, "C>C:16 N>C:16 S>C:16"},
    {"COMPLEMENT", P1, 96, R, E, 0, "C>C:93 N>C:93 S>C:93"},
    {"~", P1, 96, R, E, 0, "S>S:85 C>C:85 N>C:85 W>W:85"},
    {"+", P3, 75, L, P, 0, "P->P:240 S->P:240"},
    {"*", P3, 75, L, P, 0, "P->P:245 S->P:245"},
    {"?", P3, 75, L, P, 0, "P->P:236 S->P:236"},
    {"COUNTER", P1, 96, R, E, 1, "S>C:84 N>C:84 C>C:85"},
    {"STREAM", P1, 96, R, E, 1, "N>S:86 S>S:85"},
    {"SWITCH", P1, 96, R, E, 1, "W>W:85"},
};

// Operand pairs of the two signature sets, in the order they are added.
constexpr const char* comparisonPairs[] = {"SS", "CC", "CN", "NC", "NN", "CS",
                                           "NS", "SC", "SN", "WW", "SX"};
// Signatures are put at the head of their list, so the last pair here is the first one a search
// meets.
constexpr const char* arithmeticPairs[] = {"CC", "CN", "NC", "NN", "CS", "NS", "SC", "SN", "SS"};

// The '-' of a postfix row falls to the default and gives type 0, which is the right operand type
// that VHcex_FindPostfixSignature searches with.
uint32_t TypeOfLetter(char c) {
    switch (c) {
    case 'C': return VHcex_typeCounter;
    case 'W': return VHcex_typeSwitch;
    case 'S': return VHcex_typeString;
    case 'O': return VHcex_typeOpaque;
    case 'P': return VHcex_typePattern;
    case 'X': return VHcex_typeStringSet;
    case 'N': return VHcex_typeNumericLiteral;
    default: return 0;
    }
}

// Node of a plain binary search tree that is never rebalanced. Its order is that of
// CompareDefinitions, which insertion and lookup must share.
struct TreeNode {
    TreeNode* left;
    TreeNode* right;
    VHcex_operatorDef* definition;
};

struct OperatorState {
    // One tree per context, so the same name may be an infix operator in expressions and a postfix
    // one in patterns, as "=" is.
    TreeNode* roots[2];
    // By context and first character, a bit per length of the names defined
    // (bit 31 for every length from 31 on): most names that the parser asks
    // about name no operator, and are turned away without the tree search.
    uint32_t lengthsByFirst[2][256];
    // The definition added last at each precedence, from 0 to 99. VHcex_DefineOperator tests a
    // newcomer against this one alone.
    VHcex_operatorDef* newestAtPrecedence[2][100];
    VHcex_operatorDef* juxtaposition;
    VHcex_operatorDef* occurrence;
};
OperatorState state;

// The bit for length 2 is 4. Lengths from 31 on share bit 31, so for them a set bit says only that
// some long name exists.
uint32_t LengthBit(size_t length) { return uint32_t{1} << (length < 31 ? length : 31); }

// The tree order: names byte by byte as signed characters, then length,
// then arity (prefix before infix and postfix, which compare equal).
int CompareDefinitions(const char* name, size_t length, uint32_t arity,
                       const VHcex_operatorDef* d) {
    size_t n = length < d->nameLength ? length : d->nameLength;
    for (size_t i = 0; i < n; ++i) {
        // Signed comparison puts bytes from 0x80 up before the ASCII ones. Whichever order is
        // used, it must stay the same for insertion and lookup, or existing names would no longer
        // be found.
        signed char a = static_cast<signed char>(name[i]);
        signed char b = static_cast<signed char>(d->name[i]);
        if (a != b) return a < b ? -1 : 1;
    }
    // When one name begins the other, the shorter sorts first: "=" comes before "= UL".
    if (length != d->nameLength) return length < d->nameLength ? -1 : 1;
    // Only prefix against non-prefix counts. Prefix and infix "+" can therefore share a context,
    // but an infix and a postfix operator of one name cannot, and a search for either arity finds
    // whichever is there.
    bool aPrefix = arity == VHcex_prefix, bPrefix = d->arity == VHcex_prefix;
    if (aPrefix != bPrefix) return aPrefix ? -1 : 1;
    return 0;
}

// Describes a single type, with no type set and no herald. Mode 1 is also what key operands start
// with, and prefix matching requires equal modes.
VHcex_operandRecord* NewOperand(uint32_t type, uint32_t subtype) {
    auto* r = static_cast<VHcex_operandRecord*>(VHcfe_AllocateCleared(sizeof(VHcex_operandRecord)));
    r->type = type;
    r->subtype = subtype;
    r->mode = 1;
    return r;
}

bool SetHolds(const VHsys_bitVector* set, uint32_t code) { return VHsys_TestBit(set, code) != 0; }

// Turns a type and subtype into the bit number under which type sets hold them.
uint32_t Packed(const VHcex_operandRecord* r) { return VHcfe_PackTypeCode(r->type, r->subtype); }

// Operand records A (of the table) and B (the key), excluding type X.
bool OperandsMatch(const VHcex_operandRecord* a, const VHcex_operandRecord* b, uint32_t excluded) {
    // A table operand that accepts any type matches every key, and the exclusion is not looked at.
    if (a->typeSet && SetHolds(a->accepted, VHcex_anyTypeCode)) return true;
    // A key that accepts any type matches every table operand except one of the single excluded
    // type. With counter excluded, it passes over a C operand but still matches an S operand. An
    // exclusion of 0 excludes nothing.
    if (b->typeSet && SetHolds(b->accepted, VHcex_anyTypeCode))
        return a->typeSet || excluded == 0 || a->type != excluded;
    if (a->typeSet) {
        // Two sets match as soon as they share one type; neither has to contain the other.
        if (b->typeSet) return VHsys_BitVectorsIntersect(a->accepted, b->accepted) != 0;
        return SetHolds(a->accepted, Packed(b));
    }
    if (b->typeSet) return SetHolds(b->accepted, Packed(a));
    return a->type == b->type && a->subtype == b->subtype;
}

// Compares a table signature with a search key or a signature about to be added. The result type
// never has to agree, so two signatures that differ only in their result count as the same.
bool SignaturesMatch(const VHcex_operatorSignature* a, const VHcex_operatorSignature* key,
                     bool checkResult) {
    if (a->arity != key->arity) return false;
    // Infix and postfix signatures both have two operands here. Their modes and heralds are not
    // compared.
    if (a->arity == 2)
        return OperandsMatch(a->left, key->left, 0) && OperandsMatch(a->right, key->right, 0);
    // With checkResult, the key's result type becomes the excluded type, so a conversion that
    // accepts any type does not collide with the row that takes the target type itself. The right
    // operand is not read for arity 1, which lets prefix keys leave it null.
    if (!OperandsMatch(a->left, key->left, checkResult ? key->resultType : 0)) return false;
    if (a->left->mode != key->left->mode) return false;
    if (a->left->heraldLength != key->left->heraldLength) return false;
    // Lengths are known to be equal at this point, and a length of 0 skips the memcmp because the
    // herald pointer may then be null.
    return a->left->heraldLength == 0 ||
           std::memcmp(a->left->herald, key->left->herald, a->left->heraldLength) == 0;
}

const VHcex_operatorSignature* FindMatching(const VHcex_operatorDef* d,
                                            const VHcex_operatorSignature* key, bool checkResult) {
    // The first match wins, and the list runs from newest to oldest. Where a set in the key fits
    // several signatures, the one added last is returned.
    for (const VHcex_operatorSignature* s = d->signatures; s; s = s->next)
        if (SignaturesMatch(s, key, checkResult)) return s;
    return nullptr;
}

// Returns 1 when the signature was added and 2 when an equivalent one is already listed. The
// search has to come before the linking, since the new signature would otherwise match itself.
uint32_t AddSignature(VHcex_operatorDef* d, VHcex_operatorSignature* s, bool checkResult) {
    if (FindMatching(d, s, checkResult)) return 2;
    s->next = d->signatures;
    d->signatures = s;
    ++d->signatureCount;
    return 1;
}

// The arity here is the number of operands: built-in infix and postfix operators both use 2,
// unlike the arity code in the operator definition.
VHcex_operatorSignature* NewSignature(VHcex_operatorDef* d, uint32_t arity) {
    auto* s = static_cast<VHcex_operatorSignature*>(
        VHcfe_AllocateCleared(sizeof(VHcex_operatorSignature)));
    s->op = d;
    s->arity = arity;
    return s;
}

// Reads items separated by spaces. "SS>X:20" adds one signature with two string operands, a string
// set result and node kind 20, while "cmp:3" adds one for each comparison pair, 11 in all, each
// with a switch result and kind 3.
void AddBuiltinSignatures(VHcex_operatorDef* d, const char* text) {
    const char* p = text;
    while (*p) {
        while (*p == ' ') ++p;
        if (!*p) break;
        const char* item = p;
        while (*p && *p != ' ') ++p;
        size_t n = static_cast<size_t>(p - item);
        if (n > 4 && (std::strncmp(item, "cmp:", 4) == 0 || std::strncmp(item, "arith:", 6) == 0)) {
            bool cmp = item[0] == 'c';
            uint32_t kind = 0;
            // Skips the 4 characters of "cmp:" or the 6 of "arith:" and gathers the decimal
            // digits, so "arith:182" goes through 1 and 18 to 182.
            for (const char* q = item + (cmp ? 4 : 6); q < p; ++q)
                kind = kind * 10 + static_cast<uint32_t>(*q - '0');
            uint32_t result = cmp ? VHcex_typeSwitch : VHcex_typeCounter;
            if (cmp) {
                // Each letter's code is passed as both type and subtype, the same form that single
                // items use below. A lookup must supply the pair in that form to match.
                for (const char* pair : comparisonPairs)
                    VHcex_AddInfixSignature(d, TypeOfLetter(pair[0]), TypeOfLetter(pair[0]),
                                            TypeOfLetter(pair[1]), TypeOfLetter(pair[1]), result,
                                            result, kind);
            } else {
                for (const char* pair : arithmeticPairs)
                    VHcex_AddInfixSignature(d, TypeOfLetter(pair[0]), TypeOfLetter(pair[0]),
                                            TypeOfLetter(pair[1]), TypeOfLetter(pair[1]), result,
                                            result, kind);
            }
            continue;
        }
        // "LR>T:K" or, for a prefix operator, "L>T:K".
        const char* gt = static_cast<const char*>(std::memchr(item, '>', n));
        // Stops on a malformed item before gt[1] and the digits are read. One result letter and a
        // colon must follow the '>'.
        VHCFE_CHECK(VHcex_modOperators, gt != nullptr && gt + 2 < p && gt[2] == ':');
        uint32_t result = TypeOfLetter(gt[1]);
        uint32_t kind = 0;
        for (const char* q = gt + 3; q < p; ++q) kind = kind * 10 + static_cast<uint32_t>(*q - '0');
        uint32_t left = TypeOfLetter(item[0]);
        if (d->arity == VHcex_prefix) {
            VHcex_AddPrefixSignature(d, left, left, 0, 1, nullptr, 0, result, result, kind);
        } else {
            // In a postfix item such as "P->P:243" the second character is '-', so the right type
            // becomes 0 and the '>' after it still marks the result.
            uint32_t right = TypeOfLetter(item[1]);
            VHcex_AddInfixSignature(d, left, left, right, right, result, result, kind);
        }
    }
}

// Builds a temporary search operand in one of two static slots used in turn, which keeps the left
// and right operands of an infix key apart. A third call overwrites the first slot, so the record
// must not be kept beyond the search it was made for.
VHcex_operandRecord* KeyOperand(uint32_t type, uint32_t subtype, const VHsys_bitVector* set) {
    static VHcex_operandRecord keys[2];
    static int next = 0;
    VHcex_operandRecord* r = &keys[next];
    next ^= 1;
    *r = VHcex_operandRecord{};
    r->type = type;
    r->subtype = subtype;
    r->mode = 1;
    // With a set given, matching goes by the set and ignores the type and subtype stored above.
    if (set) {
        r->typeSet = 1;
        r->accepted = const_cast<VHsys_bitVector*>(set);
    }
    return r;
}

}  // namespace

void VHcex_InitOperators() {
    // Clearing first makes a repeated initialisation work: names left from an earlier run would
    // make VHcex_DefineOperator return 2 and fail the check on the table.
    state = OperatorState{};
    VHcex_DefineBuiltinOperators();
}

// Forgets the trees, length bits and cached definitions. Later lookups return null until the table
// is initialised again.
void VHcex_TermOperators() { state = OperatorState{}; }

void VHcex_InitOperatorTable() { VHcex_InitOperators(); }
void VHcex_TermOperatorTable() { VHcex_TermOperators(); }

void VHcex_DefineBuiltinOperators() {
    for (const BuiltinOperator& b : builtinOperators) {
        size_t n = std::strlen(b.name);
        uint32_t r = VHcex_DefineOperator(b.name, n, b.arity, b.precedence, b.grouping, b.context,
                                          b.overloadable);
        // A result of 2 or 3 would mean that a table row repeats a name or clashes in grouping at
        // its precedence. A new row has to fit the rows before it.
        VHCFE_CHECK(VHcex_modOperators, r == 1);
        VHcex_operatorDef* d = VHcex_FindOperator(b.name, n, b.arity, b.context);
        AddBuiltinSignatures(d, b.signatures);
    }
    // These two operators are cached for direct access, which can only happen once the loop has
    // defined them. The numbers 18 and 17 are the exact name lengths and must follow any change to
    // the names.
    state.juxtaposition =
        VHcex_FindOperator("::JUXTA POSITION::", 18, VHcex_infix, VHcex_contextPattern);
    state.occurrence =
        VHcex_FindOperator("::OCCURRENCE OP::", 17, VHcex_postfix, VHcex_contextPattern);
}

// Returns 1 when defined, 2 when the name is already taken in this context, and 3 when the
// grouping or arity clashes with the newest operator at the same precedence. The clash is tested
// first, so a repeated name can also give 3.
uint32_t VHcex_DefineOperator(const char* name, size_t length, uint32_t arity, uint32_t precedence,
                              uint32_t grouping, uint32_t context, uint32_t overloadable) {
    VHCFE_CHECK(VHcex_modOperators, context <= 1 && precedence < 100);
    const VHcex_operatorDef* e = state.newestAtPrecedence[context][precedence];
    if (e) {
        bool conflict = false;
        // Non-grouping operators share a precedence only with each other: adding a left-grouping
        // operator at expression precedence 30, where the comparisons stand, gives 3.
        if ((e->grouping == VHcex_groupNone || grouping == VHcex_groupNone) &&
            e->grouping != grouping)
            conflict = true;
        else if (e->arity == VHcex_infix) {
            // Beside an infix operator, another infix one needs the same grouping, a prefix one
            // needs the infix to group right, and a postfix one needs it to group left. A prefix
            // operator at expression precedence 75 therefore clashes with the left-grouping infix
            // "-".
            if (arity == VHcex_infix)
                conflict = grouping != e->grouping;
            else if (arity == VHcex_prefix)
                conflict = e->grouping != VHcex_groupRight;
            else
                conflict = e->grouping != VHcex_groupLeft;
        } else if (e->arity == VHcex_postfix) {
            // Prefix and postfix operators never follow each other at one precedence, and the
            // grouping must be equal.
            conflict = grouping != e->grouping || arity == VHcex_prefix;
        } else {
            conflict = grouping != e->grouping || arity == VHcex_postfix;
        }
        if (conflict) return 3;
    }
    // Walks by the address of the pointer to fill in, so an empty tree and a missing child are
    // handled by the same store. Nothing is allocated or changed until the name is known to be
    // new.
    TreeNode** link = &state.roots[context];
    while (*link) {
        int c = CompareDefinitions(name, length, arity, (*link)->definition);
        if (c == 0) return 2;
        link = c < 0 ? &(*link)->left : &(*link)->right;
    }
    auto* d = static_cast<VHcex_operatorDef*>(VHcfe_AllocateCleared(sizeof(VHcex_operatorDef)));
    // The definition keeps its own terminated copy, so the caller's buffer need not outlive the
    // call or end in a null.
    char* copy = static_cast<char*>(VHcfe_Allocate(length + 1));
    std::memcpy(copy, name, length);
    copy[length] = '\0';
    d->name = copy;
    d->nameLength = static_cast<uint32_t>(length);
    d->overloadable = overloadable;
    d->arity = arity;
    d->precedence = precedence;
    d->grouping = grouping;
    d->context = context;
    auto* node = static_cast<TreeNode*>(VHcfe_AllocateCleared(sizeof(TreeNode)));
    node->definition = d;
    *link = node;
    // Without this bit VHcex_FindOperator would turn the name away before it searched the tree.
    // The unsigned cast keeps bytes above 127 inside the 256 entries.
    if (length != 0)
        state.lengthsByFirst[context][static_cast<unsigned char>(name[0])] |= LengthBit(length);
    state.newestAtPrecedence[context][precedence] = d;
    return 1;
}

// Finds a definition by its exact bytes, with no case folding, so "or" does not find "OR". An
// infix search may return a postfix definition and the reverse; a caller that cares must look at
// the arity of the result.
VHcex_operatorDef* VHcex_FindOperator(const char* name, size_t length, uint32_t arity,
                                      uint32_t context) {
    if (context > 1) return nullptr;
    // Among the built-in expression names starting with '<' the lengths are 1, 2, 4 and 5, so a
    // three-character "<<<" is rejected here. An empty name skips the test because it has no first
    // byte to read.
    if (length != 0 &&
        !(state.lengthsByFirst[context][static_cast<unsigned char>(name[0])] & LengthBit(length)))
        return nullptr;
    TreeNode* n = state.roots[context];
    while (n) {
        int c = CompareDefinitions(name, length, arity, n->definition);
        if (c == 0) return n->definition;
        n = c < 0 ? n->left : n->right;
    }
    return nullptr;
}

// Returns the subset of the mask's classes that the name belongs to; classes outside the mask cost
// no search. The pattern class covers all three arities, while the other two look at expression
// operators only.
uint32_t VHcex_OperatorNameClass(const char* name, size_t length, uint32_t mask) {
    auto named = [&](uint32_t arity, uint32_t context) {
        return VHcex_FindOperator(name, length, arity, context) != nullptr;
    };
    uint32_t cls = 0;
    if ((mask & VHcfe_ncPrefixOperator) && named(VHcex_prefix, VHcex_contextExpression))
        cls |= VHcfe_ncPrefixOperator;
    if ((mask & VHcfe_ncInfixOperator) && named(VHcex_infix, VHcex_contextExpression))
        cls |= VHcfe_ncInfixOperator;
    if ((mask & VHcfe_ncPatternOperator) &&
        (named(VHcex_prefix, VHcex_contextPattern) || named(VHcex_infix, VHcex_contextPattern) ||
         named(VHcex_postfix, VHcex_contextPattern)))
        cls |= VHcfe_ncPatternOperator;
    return cls;
}

VHcex_operatorDef* VHcex_LookupOperator(const char* name, size_t length, uint32_t arity) {
    return VHcex_FindOperator(name, length, arity, VHcex_contextExpression);
}

// Asks for an infix operator but also finds postfix ones such as "=>", since the tree order treats
// the two arities as equal.
VHcex_operatorDef* VHcex_LookupPatternOperator(const char* name, size_t length) {
    return VHcex_FindOperator(name, length, VHcex_infix, VHcex_contextPattern);
}

VHcex_operatorDef* VHcex_JuxtapositionOperator() { return state.juxtaposition; }
VHcex_operatorDef* VHcex_OccurrenceOperator() { return state.occurrence; }

// Decides by name rather than by comparing with the cached pointer. Lower-case letters in the
// definition's name are folded, and a null definition gives 0.
int VHcex_IsJuxtaposition(const VHcex_operatorDef* definition) {
    static const char name[] = "::JUXTA POSITION::";
    if (!definition || definition->nameLength != sizeof name - 1) return 0;
    for (size_t i = 0; i < sizeof name - 1; ++i) {
        char a = definition->name[i], b = name[i];
        if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 32);
        if (a != b) return 0;
    }
    return 1;
}

// Also serves postfix operators, which pass 0 as the right type and subtype. The overloadable flag
// is not consulted here, unlike in the function variants below.
uint32_t VHcex_AddInfixSignature(VHcex_operatorDef* definition, uint32_t leftType,
                                 uint32_t leftSubtype, uint32_t rightType, uint32_t rightSubtype,
                                 uint32_t resultType, uint32_t resultSubtype, uint32_t nodeKind) {
    VHcex_operatorSignature* s = NewSignature(definition, 2);
    s->left = NewOperand(leftType, leftSubtype);
    s->right = NewOperand(rightType, rightSubtype);
    s->builtin = 1;
    s->nodeKind = nodeKind;
    s->resultType = resultType;
    s->resultSubtype = resultSubtype;
    return AddSignature(definition, s, false);
}

uint32_t VHcex_AddPrefixSignature(VHcex_operatorDef* definition, uint32_t type, uint32_t subtype,
                                  uint32_t heraldFlag, uint32_t mode, const char* herald,
                                  uint32_t heraldLength, uint32_t resultType,
                                  uint32_t resultSubtype, uint32_t nodeKind) {
    VHcex_operatorSignature* s = NewSignature(definition, 1);
    VHcex_operandRecord* r = NewOperand(type, subtype);
    // Without the flag the mode and herald arguments are ignored and the operand keeps mode 1. The
    // herald text is stored by pointer, not copied, so it must live as long as the signature.
    if (heraldFlag) {
        r->mode = mode;
        r->herald = herald;
        r->heraldLength = heraldLength;
    }
    s->left = r;
    // A blank record stands in for the absent right operand, so that the field is not null.
    s->right = NewOperand(0, 0);
    s->builtin = 1;
    s->nodeKind = nodeKind;
    s->resultType = resultType;
    s->resultSubtype = resultSubtype;
    return AddSignature(definition, s, false);
}

uint32_t VHcex_AddInfixFunctionSignature(VHcex_operatorDef* definition,
                                         const VHcex_functionView* function) {
    // An operator that is not overloadable still takes a function as its first signature; once it
    // has one, further functions are refused with 6.
    if (!definition->overloadable && definition->signatureCount > 0) return 6;
    VHcex_operatorSignature* s = NewSignature(definition, function->argumentCount);
    // The operand records are the function's own argument records, shared rather than copied, so a
    // later change to them also changes what this signature matches.
    s->left = function->firstArgument;
    s->right = function->firstArgument ? function->firstArgument->next : nullptr;
    if (!s->right) s->right = NewOperand(0, 0);
    s->function = function;
    s->resultType = function->returnType;
    s->resultSubtype = function->returnSubtype;
    return AddSignature(definition, s, false);
}

uint32_t VHcex_AddPrefixFunctionSignature(VHcex_operatorDef* definition,
                                          const VHcex_functionView* function,
                                          uint32_t resultCheck) {
    if (!definition->overloadable && definition->signatureCount > 0) return 6;
    VHcex_operatorSignature* s = NewSignature(definition, 1);
    s->left = function->firstArgument;
    s->right = NewOperand(0, 0);
    s->function = function;
    s->resultType = function->returnType;
    s->resultSubtype = function->returnSubtype;
    // A nonzero resultCheck exempts operands of the function's return type from the duplicate test
    // when its argument accepts any type.
    return AddSignature(definition, s, resultCheck != 0);
}

// The function's name must already be defined as a prefix expression operator. The result 2 means
// either that there is none or that an equivalent signature exists.
uint32_t VHcex_AddConversionSignature(const VHcex_functionView* function) {
    VHcex_operatorDef* d = VHcex_LookupOperator(function->name, function->nameLength, VHcex_prefix);
    if (!d) return 2;
    return VHcex_AddPrefixFunctionSignature(d, function, 1);
}

// A null set means that the operand is given by its type and subtype; otherwise the set decides.
// Returns null when nothing matches.
const VHcex_operatorSignature* VHcex_FindInfixSignature(const VHcex_operatorDef* definition,
                                                        uint32_t leftType, uint32_t leftSubtype,
                                                        const VHsys_bitVector* leftSet,
                                                        uint32_t rightType, uint32_t rightSubtype,
                                                        const VHsys_bitVector* rightSet) {
    VHcex_operatorSignature key{};
    key.arity = 2;
    key.left = KeyOperand(leftType, leftSubtype, leftSet);
    key.right = KeyOperand(rightType, rightSubtype, rightSet);
    return FindMatching(definition, &key, false);
}

const VHcex_operatorSignature* VHcex_FindPostfixSignature(const VHcex_operatorDef* definition,
                                                          uint32_t type, uint32_t subtype) {
    // The blank right operand matches the '-' of the table rows, so "=>" with a pattern on its
    // left gives the signature of kind 244.
    return VHcex_FindInfixSignature(definition, type, subtype, nullptr, 0, 0, nullptr);
}

const VHcex_operatorSignature* VHcex_FindPrefixSignature(const VHcex_operatorDef* definition,
                                                         uint32_t type, uint32_t subtype,
                                                         uint32_t mode, const char* herald,
                                                         uint32_t heraldLength) {
    VHcex_operatorSignature key{};
    key.arity = 1;
    VHcex_operandRecord* r = KeyOperand(type, subtype, nullptr);
    r->mode = mode;
    r->herald = herald;
    r->heraldLength = heraldLength;
    key.left = r;
    return FindMatching(definition, &key, false);
}

// For an operand known only as a set of possible types. One type in common is enough, so a match
// does not promise that the signature accepts every type in the set.
const VHcex_operatorSignature* VHcex_FindSignatureBySet(const VHcex_operatorDef* definition,
                                                        const VHsys_bitVector* set, uint32_t mode,
                                                        const char* herald, uint32_t heraldLength) {
    VHcex_operatorSignature key{};
    key.arity = 1;
    VHcex_operandRecord* r = KeyOperand(0, 0, set);
    r->mode = mode;
    r->herald = herald;
    r->heraldLength = heraldLength;
    key.left = r;
    return FindMatching(definition, &key, false);
}

// Finds the prefix operator named after the target type, then a signature of it that takes the
// source. Null means that the target has no such operator or that no signature fits.
const VHcex_operatorSignature* VHcex_FindConversionFunction(uint32_t sourceType,
                                                            uint32_t sourceSubtype,
                                                            const VHsys_bitVector* sourceSet,
                                                            uint32_t targetType,
                                                            uint32_t targetSubtype) {
    const char* name = nullptr;
    switch (targetType) {
    case VHcex_typeCounter: name = "COUNTER"; break;
    case VHcex_typeString: name = "STREAM"; break;
    case VHcex_typeSwitch: name = "SWITCH"; break;
    case VHcex_typeOpaque: name = VHcfe_GetValueKindName(targetType, targetSubtype); break;
    default: return nullptr;
    }
    if (!name) return nullptr;
    const VHcex_operatorDef* d = VHcex_LookupOperator(name, std::strlen(name), VHcex_prefix);
    if (!d) return nullptr;
    // An ordinary search with an any-type key would return the newest signature, which for COUNTER
    // is the built-in C>C row if nothing was added since. This loop passes over that row and
    // returns N>C, the next in the list. SWITCH, with only W>W built in, gives null until a
    // function adds another source.
    if (sourceSet && VHsys_TestBit(sourceSet, VHcex_anyTypeCode)) {
        // Every type but the target.
        for (const VHcex_operatorSignature* s = d->signatures; s; s = s->next) {
            // A signature that takes a set of types is accepted at once, without a look at its
            // mode or herald.
            if (s->left->typeSet) return s;
            if (!(s->left->type == targetType && s->left->subtype == targetSubtype) &&
                s->left->mode == 1 && s->left->heraldLength == 0)
                return s;
        }
        return nullptr;
    }
    if (sourceSet) return VHcex_FindSignatureBySet(d, sourceSet, 1, nullptr, 0);
    return VHcex_FindPrefixSignature(d, sourceType, sourceSubtype, 1, nullptr, 0);
}

uint32_t VHcex_SignatureResultType(const VHcex_operatorSignature* signature) {
    return signature->resultType;
}
uint32_t VHcex_SignatureResultSubtype(const VHcex_operatorSignature* signature) {
    return signature->resultSubtype;
}

// A nonzero return says that the operand accepts a set of types, so the type and subtype written
// out do not describe it by themselves.
uint32_t VHcex_InfixLeftOperandType(const VHcex_operatorSignature* signature, uint32_t* type,
                                    uint32_t* subtype) {
    *type = signature->left->type;
    *subtype = signature->left->subtype;
    return signature->left->typeSet;
}

uint32_t VHcex_OperandConversionType(const VHcex_operatorSignature* signature, uint32_t* type,
                                     uint32_t* subtype) {
    // Takes the only operand of a prefix signature and the right operand of any other. For a
    // built-in postfix signature that is the blank record, so the type comes out as 0.
    const VHcex_operandRecord* r = signature->arity == 1 ? signature->left : signature->right;
    *type = r->type;
    *subtype = r->subtype;
    return r->typeSet;
}
