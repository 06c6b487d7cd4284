// The expression parser (see expression_parser.h). The parse stack holds
// value nodes, operator nodes and two markers; depth 0 is the top.
#include "compiler/expressions/expression_parser.h"

#include "compiler/frontend/opaque_types.h"
#include "compiler/expressions/input_sources.h"
#include "compiler/expressions/pattern_variable_refs.h"

#include "compiler/codegen/function_table.h"
#include "compiler/expressions/function_calls.h"
#include "compiler/frontend/catch_declarations.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "compiler/codegen/context.h"
#include "compiler/expressions/conversions.h"
#include "compiler/expressions/expr_messages.h"
#include "compiler/expressions/pattern_parser.h"
#include "compiler/expressions/pattern_variables.h"
#include "compiler/expressions/string_operands.h"
#include "compiler/expressions/tests.h"
#include "compiler/frontend/keyword_table.h"
#include "compiler/expressions/shelf_items.h"
#include "compiler/frontend/name_levels.h"
#include "compiler/frontend/parser.h"
#include "compiler/frontend/shelf_binding.h"
#include "compiler/frontend/symbol_table.h"
#include "compiler/frontend/token_reader.h"
#include "system/bitvector.h"

namespace {

constexpr size_t stackGrowth = 512;

// One stack serves nested parses as well. Each parse works above its own bottom marker, so an
// inner expression does not touch the entries of the outer one. The visited set is lent to the
// conversions through VHcex_VisitedTypes.
struct ParserState {
    std::vector<VHcptt_expressionNode*> stack;
    VHsys_bitVector* visited = nullptr;
    bool started = false;
};
ParserState parser;

// Set while a pattern item is read as a string expression: "+" and "*"
// after a value are repetition marks, and "[" and "{" after a shelf begin a
// character set and an occurrence count instead of an indexer.
bool patternOperand = false;

[[noreturn]] void Internal(int line) { VHcfe_InternalError(VHcex_modParser, line); }

// Counts from the top: with three entries, depth 0 is index 2 and depth 2 is index 0. It returns a
// reference so that an entry can be replaced in place; the reference must not be kept across Push
// or Remove.
VHcptt_expressionNode*& Entry(size_t depth) {
    if (depth >= parser.stack.size()) Internal(__LINE__);
    return parser.stack[parser.stack.size() - 1 - depth];
}

// Capacity is raised by a fixed step instead of being left to the vector's own growth.
void Push(VHcptt_expressionNode* node) {
    if (parser.stack.size() == parser.stack.capacity())
        parser.stack.reserve(parser.stack.size() + stackGrowth);
    parser.stack.push_back(node);
}

// Takes out an entry at any depth, and the deeper ones move one step nearer the top. Callers count
// on this: after Remove(1), what stood at depth 2 is at depth 1.
void Remove(size_t depth) {
    if (depth >= parser.stack.size()) Internal(__LINE__);
    parser.stack.erase(parser.stack.end() - 1 - static_cast<std::ptrdiff_t>(depth));
}

bool IsValue(const VHcptt_expressionNode* n) { return n->kind == VHcptt_kindValue; }
bool IsOperator(const VHcptt_expressionNode* n) { return n->kind == VHcptt_kindOperator; }

const VHcex_operatorDef* DefinitionOf(const VHcptt_expressionNode* op) {
    return VHcex_OperatorDefinition(op);
}

// Fences off the entries of an enclosing parse. The reduction steps do not combine anything across
// it.
void PushBottomMarker() {
    VHcptt_expressionNode* n = VHcex_NewNode();
    n->kind = VHcptt_kindBottomMarker;
    Push(n);
}

// Stands in for an operator of the given precedence, so that the waiting operators which bind
// tighter can be applied before the real operator is pushed, or at the end of the expression.
void PushReduceMarker(uint32_t precedence) {
    VHcptt_expressionNode* n = VHcex_NewNode();
    n->kind = VHcptt_kindReduceMarker;
    VHcex_Word(n, VHcex_fMarkerPrecedence) = precedence;
    Push(n);
}

// The words are cleared so that both operands start out null; WaitsForOperand takes a null right
// operand as the sign of an unfinished operator.
void PushOperator(const VHcex_operatorDef* definition, uint32_t context) {
    VHcptt_expressionNode* n = VHcex_NewNode();
    n->kind = VHcptt_kindOperator;
    VHcex_ClearWords(n);
    VHcex_SetChild(n, VHcex_fOperatorDefinition, definition);
    VHcex_Word(n, VHcex_fOperatorContext) = context;
    Push(n);
}

void PushValue(VHcptt_expressionNode* expression, uint32_t type, uint32_t subtype,
               uint32_t parenthesised) {
    // An input source is typed as a string from here on, so the operator signatures do not see it
    // as a type of its own.
    if (type == VHcex_typeInputSource) type = subtype = VHcex_typeString;
    Push(VHcex_MakeValueNode(expression, type, subtype, parenthesised));
}

// Whether operator node a binds at least as tight as operator node b.
bool BindsAtLeastAsTight(const VHcptt_expressionNode* a, const VHcptt_expressionNode* b) {
    const VHcex_operatorDef* da = DefinitionOf(a);
    const VHcex_operatorDef* db = DefinitionOf(b);
    if (da->precedence != db->precedence) return da->precedence > db->precedence;
    // Operators of equal precedence must agree on grouping, or there would be no rule for which of
    // them goes first.
    if (da->grouping != db->grouping) Internal(__LINE__);
    // On a tie, left-grouping and non-grouping operators let the earlier one go first; only right
    // grouping leaves it waiting.
    return da->grouping != VHcex_groupRight;
}

// Whether an operator waits for its right (or only) operand.
bool WaitsForOperand(const VHcptt_expressionNode* op) {
    return DefinitionOf(op)->arity != VHcex_postfix && VHcex_Right(op) == nullptr;
}

// One reduction step; true when it changed the stack.
bool ReduceOnce() {
    // Looks at the top three entries. With * tighter than +, reading 1 + 2 * 3 reaches the stack
    // marker, +, 2, *: the + is looser, so * takes 2 as its left operand. Once 3 and the closing
    // marker are pushed, * takes 3 and becomes a value, and then + takes that value as its right
    // operand.
    VHcptt_expressionNode* top = Entry(0);
    // A value on top can't be given to either side until the operator after it, or a marker, is
    // known.
    if (IsValue(top)) return false;
    if (top->kind == VHcptt_kindBottomMarker) Internal(__LINE__);
    if (IsOperator(top)) {
        const VHcex_operatorDef* d = DefinitionOf(top);
        // A prefix operator on top still waits for the operand to its right.
        if (d->arity == VHcex_prefix) return false;
        // No value beneath means that this operator has already taken its left operand.
        if (parser.stack.size() < 3 || !IsValue(Entry(1))) return false;
        VHcptt_expressionNode* below = Entry(2);
        // The waiting operator below binds at least as tightly, so it gets the value as its right
        // operand. Removing the value brings it to depth 1, where it is typed.
        if (IsOperator(below) && WaitsForOperand(below) && BindsAtLeastAsTight(below, top)) {
            VHcex_SetChild(below, VHcex_fRight, Entry(1));
            Remove(1);
            VHcex_TypeOperatorApplication(1);
            return true;
        }
        // Nothing below has a stronger claim, so the value becomes the left operand of the top
        // operator. A postfix operator is complete with that and is typed at once; an infix one
        // goes on waiting for its right side.
        if (below->kind == VHcptt_kindBottomMarker || IsOperator(below)) {
            VHcex_SetChild(top, VHcex_fLeft, Entry(1));
            Remove(1);
            if (d->arity == VHcex_postfix) VHcex_TypeOperatorApplication(0);
            return true;
        }
        Internal(__LINE__);
    }
    if (top->kind == VHcptt_kindReduceMarker) {
        // A marker is pushed only after a complete operand, so a value must lie under it and a
        // marker or an unfinished operator under that.
        if (parser.stack.size() < 3 || !IsValue(Entry(1))) Internal(__LINE__);
        VHcptt_expressionNode* below = Entry(2);
        if (below->kind == VHcptt_kindBottomMarker) return false;
        if (!IsOperator(below) || !WaitsForOperand(below)) Internal(__LINE__);
        const VHcex_operatorDef* d = DefinitionOf(below);
        uint32_t p = VHcex_MarkerPrecedence(top);
        // The waiting operator is applied if it is tighter than the marker, or equal and
        // left-grouping. An equal operator that does not group is left alone here; it is applied
        // by the operator branch above once the next operator is really on the stack.
        if (d->precedence > p || (d->precedence == p && d->grouping == VHcex_groupLeft)) {
            VHcex_SetChild(below, VHcex_fRight, Entry(1));
            Remove(1);
            VHcex_TypeOperatorApplication(1);
            return true;
        }
        return false;
    }
    Internal(__LINE__);
}

void Reduce() {
    while (ReduceOnce()) {}
}

// The marker first applies the waiting operators that bind tighter. After it is removed and the
// operator pushed, the second reduction lets the operator take the remaining value as its left
// operand.
void PushInfix(const VHcex_operatorDef* definition, uint32_t context) {
    PushReduceMarker(definition->precedence);
    Reduce();
    Remove(0);
    PushOperator(definition, context);
    Reduce();
}

// True when an infix operator of this precedence read now takes all that
// the current parse has read as its left operand: the operators that bind
// at least as tightly are applied, and one value is left over the parse's
// bottom marker.
bool TakesWholeParse(uint32_t precedence) {
    // The reductions made here stay, whatever the answer. They do no harm, because both going on
    // with this operator and ending the parse would have applied the same operators.
    PushReduceMarker(precedence);
    Reduce();
    Remove(0);
    // The value is on top now. A looser operator still waiting beneath it means that the new
    // operator would bind inside the expression, so the answer is false.
    return Entry(1)->kind == VHcptt_kindBottomMarker;
}

// The upper-case text of the current token, in a buffer of the caller.
size_t FoldedTokenText(char* buffer, size_t size) {
    // Longer text is cut so that the closing zero fits; a caller for whom a cut name matters must
    // check the token length first.
    size_t n = VHcfe_token.length < size - 1 ? VHcfe_token.length : size - 1;
    const unsigned char* map = VHcfe_CaseMap();
    for (size_t i = 0; i < n; ++i)
        buffer[i] = static_cast<char>(map[static_cast<unsigned char>(VHcfe_token.text[i])]);
    buffer[n] = '\0';
    return n;
}

bool TokenMayNameOperator() {
    // A leading # marks a predefined name and a backquote forces the keyword reading, so neither
    // is looked up as an operator.
    if (VHcfe_token.kind == VHcfe_tokName)
        return VHcfe_token.text[0] != '#' && VHcfe_token.text[0] != '`';
    return (VHcfe_token.kind & (VHcfe_tokOperator | VHcfe_tokOperatorLed)) != 0;
}

VHcex_operatorDef* TokenOperator(uint32_t arity) {
    if (!TokenMayNameOperator()) return nullptr;
    char name[64];
    // Refused outright, since a shortened name could match a different operator.
    if (VHcfe_token.length >= sizeof name) return nullptr;
    size_t n = FoldedTokenText(name, sizeof name);
    return VHcex_LookupOperator(name, n, arity);
}

// COUNTER, SWITCH or STREAM before the name of a shelf of that type leads
// the shelf's tests rather than converting a value (the conversion to its
// own type would change nothing): the keyword is consumed.
bool KeywordLedShelf() {
    if (VHcfe_token.kind != VHcfe_tokName) return false;
    uint32_t type =
        VHcfe_TestKeyword(VHcfe_kwCOUNTER, VHcfe_lookupQuiet)  ? uint32_t{VHcfe_shelfCounter}
        : VHcfe_TestKeyword(VHcfe_kwSWITCH, VHcfe_lookupQuiet) ? uint32_t{VHcfe_shelfSwitch}
        : VHcfe_TestKeyword(VHcfe_kwSTREAM, VHcfe_lookupQuiet) ? uint32_t{VHcfe_shelfStream}
                                                               : 0u;
    if (type == 0) return false;
    // Looks one token ahead and puts the stream back before deciding. If the name is not a shelf
    // of the keyword's type, the keyword is left in place and can still be read as a conversion
    // operator.
    VHcfe_SaveToken();
    VHcfe_NextToken();
    uint32_t named = 0;
    // The old stream names are mapped before the lookup, so they are found as the predefined
    // streams.
    if (type == VHcfe_shelfStream) VHcfe_MapObsoleteStreamToken();
    if (VHcfe_token.kind == VHcfe_tokName && VHcfe_token.text[0] != '`' &&
        VHcfe_token.length < 256) {
        // Folding is done on a copy so that the token itself is unchanged when it is put back; the
        // length test above keeps the copy within the array.
        char name[256];
        std::memcpy(name, VHcfe_token.text, VHcfe_token.length);
        VHcfe_FoldInPlace(name, VHcfe_token.length);
        if (name[0] == '#') {
            if (VHcfe_FindPredefinedShelfByName(type, name, VHcfe_token.length)) named = type;
        } else if (VHcfe_symbolEntry* e = VHcfe_FindSymbol(name, VHcfe_token.length)) {
            uint32_t kind = 0, sub = 0;
            if (VHcfe_FirstDefinitionKind(e, &kind, &sub)) named = kind;
        }
    }
    VHcfe_PushBackAndRestore();
    if (named != type) return false;
    VHcfe_AcceptToken();
    // Tells the shelf operand parser, which runs next, that a shelf of this type was announced by
    // its keyword.
    VHcex_ExpectKeywordLedShelf(type);
    return true;
}

bool TokenIsCloser() {
    return (VHcfe_token.kind &
            (VHcfe_tokCloseParen | VHcfe_tokCloseSquare | VHcfe_tokCloseBrace)) != 0;
}

bool TokenIsKeyword(uint32_t keyword) {
    return VHcfe_token.kind == VHcfe_tokName && VHcfe_TestKeyword(keyword, VHcfe_lookupQuiet);
}

const char* TypeName(uint32_t type, uint32_t subtype) {
    switch (type) {
    case VHcex_typeCounter:
    case VHcex_typeSwitch:
    case VHcex_typeString:
    case VHcex_typeOpaque:
    case VHcex_typeInputSource:
    case VHcex_typePattern:
    case VHcex_typeStringSet:
    case VHcex_typeNumericLiteral: return VHcfe_GetValueKindName(type, subtype);
    default: return "";
    }
}

void ReportMismatch(const VHcptt_expressionNode* op, const VHcptt_expressionNode* left,
                    const VHcptt_expressionNode* right) {
    const VHcex_operatorDef* d = DefinitionOf(op);
    char name[96];
    // The operator's name is kept with a length, so it is copied to a terminated buffer for the
    // plain string formats below.
    VHcfe_Format(name, sizeof name, "%.*s", static_cast<int>(d->nameLength), d->name);
    // For two values placed side by side, the likely meaning is a pattern, so a first report says
    // that a pattern was expected before the signature mismatch is given.
    if (VHcex_IsJuxtaposition(d) && right)
        VHcex_ReportFormatted(VHerr_syntaxError, VHcex_textExpectingType, "PATTERN",
                              TypeName(VHcex_ValueType(right), VHcex_ValueSubtype(right)));
    auto typeOf = [](const VHcptt_expressionNode* v) {
        return TypeName(VHcex_ValueType(v), VHcex_ValueSubtype(v));
    };
    // The mismatch report must not be lost to the one-error-per-line rule
    // after the juxtaposition's own report.
    if (VHcex_IsJuxtaposition(d)) VHcfe_SetLastErrorLine(0);
    // The three forms print the operator where it stands in the source: between its operands,
    // before the right one, or after the left one.
    if (d->arity == VHcex_infix)
        VHcex_ReportFormatted(VHerr_operatorTypeMismatch, VHcex_textInfixSignature, name,
                              typeOf(left), name, typeOf(right));
    else if (d->arity == VHcex_prefix)
        VHcex_ReportFormatted(VHerr_operatorTypeMismatch, VHcex_textUnarySignature, name, name,
                              typeOf(right));
    else
        VHcex_ReportFormatted(VHerr_operatorTypeMismatch, VHcex_textUnarySignature, name,
                              typeOf(left), name);
}

// The keyword sequence of a comparison written with IS or ISNT, and the
// symbol that replaces it.
struct ComparisonWord {
    uint32_t keyword;
    const char* isReplacement;
    const char* isntReplacement;
};
// The replacement for ISNT is the negated comparison: ISNT with VHcfe_kwGREATER_EQUAL suggests
// "<". These symbols are used only in the warning; the operator is still looked up by its words.
constexpr ComparisonWord comparisonWords[] = {
    {VHcfe_kwEQUAL, "=", "!="},        {VHcfe_kwGREATER_EQUAL, ">=", "<"},
    {VHcfe_kwGREATER_THAN, ">", "<="}, {VHcfe_kwLESS_EQUAL, "<=", ">"},
    {VHcfe_kwLESS_THAN, "<", ">="},
};

}  // namespace

// Formats into the detail buffer and reports from there, so no argument may point into that
// buffer. Text beyond VHcfe_detailSize is cut by vsnprintf.
void VHcex_ReportFormatted(VHsys_error error, const char* format, ...) {
    char* detail = VHcfe_DetailBuffer();
    va_list args;
    va_start(args, format);
    std::vsnprintf(detail, VHcfe_detailSize, format, args);
    va_end(args);
    VHcfe_ReportError(error, detail, "");
}

// Must run before any parse or conversion, because the conversions check for the visited set made
// here.
void VHcex_InitExpressionParser() {
    parser.stack.clear();
    parser.stack.reserve(stackGrowth);
    parser.visited = VHsys_NewBitVector(64);
    parser.started = true;
    VHcex_InitConversions();
}

void VHcex_TermExpressionParser() {
    parser.stack.clear();
    parser.stack.shrink_to_fit();
    if (parser.visited) VHsys_ReleaseBitVector(parser.visited);
    parser.visited = nullptr;
    parser.started = false;
}

VHsys_bitVector* VHcex_VisitedTypes() { return parser.visited; }

// A value node is the wrapper that carries an expression's type and subtype through the stack; the
// expression itself hangs below it.
VHcptt_expressionNode* VHcex_MakeValueNode(VHcptt_expressionNode* expression, uint32_t type,
                                           uint32_t subtype, uint32_t parenthesised) {
    VHcptt_expressionNode* v = VHcex_NewNode();
    v->kind = VHcptt_kindValue;
    VHcex_ClearWords(v);
    VHcex_Word(v, VHcex_fValueType) = type;
    VHcex_Word(v, VHcex_fValueSubtype) = subtype;
    VHcex_SetChild(v, VHcex_fValueExpression, expression);
    // Kept so that (a < b) < c is not taken for the chain a < b < c.
    VHcex_Word(v, VHcex_fValueParenthesised) = parenthesised;
    return v;
}

// Returns the operator only if it may be read at this level. On equal precedence a left-grouping
// operator is refused, which ends the current parse and lets the caller apply what it has first.
// At a minimum of 10, a left-grouping operator needs 11 or more.
VHcex_operatorDef* VHcex_LookupTokenOperator(uint32_t minimumPrecedence, uint32_t arity) {
    VHcex_operatorDef* d = TokenOperator(arity);
    if (!d) return nullptr;
    if (d->precedence > minimumPrecedence) return d;
    if (d->precedence == minimumPrecedence && d->grouping != VHcex_groupLeft) return d;
    return nullptr;
}

// Builds the operator's table name from one to three tokens and looks it up as an infix operator.
// When the tokens do not begin a comparison, it returns null and leaves the token stream where it
// was.
VHcex_operatorDef* VHcex_ParseComparisonOperator() {
    char name[64];
    size_t n = 0;
    if (VHcfe_token.kind & (VHcfe_tokOperator | VHcfe_tokOperatorLed)) {
        const char* t = VHcfe_token.text;
        if (!(std::strcmp(t, "=") == 0 || std::strcmp(t, ">") == 0 || std::strcmp(t, "<") == 0 ||
              std::strcmp(t, "!=") == 0 || std::strcmp(t, ">=") == 0 || std::strcmp(t, "<=") == 0))
            return nullptr;
        // The text is copied before the next token replaces it.
        n = VHcfe_Format(name, sizeof name, "%s", t);
        VHcfe_NextToken();
    } else if (TokenIsKeyword(VHcfe_kwIS) || TokenIsKeyword(VHcfe_kwISNT)) {
        bool isnt = TokenIsKeyword(VHcfe_kwISNT);
        VHcfe_SaveToken();
        VHcfe_NextToken();
        const ComparisonWord* found = nullptr;
        if (VHcfe_token.kind == VHcfe_tokName)
            for (const ComparisonWord& w : comparisonWords)
                if (VHcfe_TestKeyword(w.keyword, VHcfe_lookupQuiet)) found = &w;
        // IS and ISNT can also begin other tests, such as IS SPECIFIED, so the word is put back
        // for them.
        if (!found) {
            VHcfe_PushBackAndRestore();
            return nullptr;
        }
        const char* first = isnt ? "ISNT" : "IS";
        const char* second = VHcfe_KeywordName(found->keyword);
        n = VHcfe_Format(name, sizeof name, "%s %s", first, second);
        char* detail = VHcfe_DetailBuffer();
        VHcfe_FormatText(detail, VHcfe_detailSize, VHcfe_Text(VHmsg_keywordSequenceDeprecated),
                         first, second, isnt ? found->isntReplacement : found->isReplacement);
        // The worded form is only warned about; it keeps its own name, such as "IS EQUAL", for the
        // lookup below.
        VHcfe_ReportWarning(VHerr_obsoleteKeyword, detail, "");
        VHcfe_AcceptToken();
    } else {
        return nullptr;
    }
    // UL after either form selects another operator: "=" becomes "= UL". The name is copied first,
    // terminator included, because it can't be formatted into itself.
    if (TokenIsKeyword(VHcfe_kwUL)) {
        char base[64];
        std::memcpy(base, name, n + 1);
        n = VHcfe_Format(name, sizeof name, "%s UL", base);
        VHcfe_AcceptToken();
    }
    return VHcex_LookupOperator(name, n, VHcex_infix);
}

// Finds the signature that fits the operand types and replaces the operator at this depth with a
// value node of the signature's result type. On failure an error node takes its place, so the
// stack keeps its shape either way.
void VHcex_TypeOperatorApplication(size_t depth) {
    VHcptt_expressionNode* op = Entry(depth);
    if (!IsOperator(op)) Internal(__LINE__);
    const VHcex_operatorDef* d = DefinitionOf(op);
    VHcptt_expressionNode* left = VHcex_Left(op);
    VHcptt_expressionNode* right = VHcex_Right(op);
    // An error in an operand was reported where it arose, so it is passed up without a second
    // report.
    if ((left && VHcex_IsErrorNode(left)) || (right && VHcex_IsErrorNode(right))) {
        Entry(depth) = VHcex_ErrorNode();
        return;
    }
    const VHcex_operatorSignature* s = nullptr;
    if (d->arity == VHcex_infix) {
        uint32_t lt = VHcex_ValueType(left), ls = VHcex_ValueSubtype(left);
        // In a chain such as a < b < c, the left value is the result of a < b, whose type is a
        // switch. The second comparison must be typed against b, so the type is taken from the
        // inner comparison's right operand. Parentheses turn this off.
        if (d->grouping == VHcex_groupNone && !VHcex_ValueParenthesised(left)) {
            const VHcptt_expressionNode* inner = VHcex_ValueExpression(left);
            if (inner && IsOperator(inner) && DefinitionOf(inner)->grouping == VHcex_groupNone &&
                DefinitionOf(inner)->arity == VHcex_infix) {
                const VHcptt_expressionNode* innerRight = VHcex_Right(inner);
                lt = VHcex_ValueType(innerRight);
                ls = VHcex_ValueSubtype(innerRight);
            }
        }
        s = VHcex_FindInfixSignature(d, lt, ls, nullptr, VHcex_ValueType(right),
                                     VHcex_ValueSubtype(right), nullptr);
    } else if (d->arity == VHcex_prefix) {
        s = VHcex_FindPrefixSignature(d, VHcex_ValueType(right), VHcex_ValueSubtype(right), 1,
                                      nullptr, 0);
    } else {
        s = VHcex_FindPostfixSignature(d, VHcex_ValueType(left), VHcex_ValueSubtype(left));
    }
    if (!s) {
        ReportMismatch(op, left, right);
        Entry(depth) = VHcex_ErrorNode();
        return;
    }
    // A signature over a set of accepted types takes its operand converted.
    uint32_t ct = 0, cs = 0;
    // Only the right operand is converted. An operand that already has the wanted type and subtype
    // is left without an extra node.
    if (VHcex_OperandConversionType(s, &ct, &cs)) {
        VHcptt_expressionNode* operand = right;
        uint32_t ot = VHcex_ValueType(operand), os = VHcex_ValueSubtype(operand);
        if (ot != ct || os != cs) {
            VHcptt_expressionNode* converted = VHcex_ConvertToType(operand, ot, os, ct, cs, 1);
            if (VHcex_IsErrorNode(converted)) {
                Entry(depth) = VHcex_ErrorNode();
                return;
            }
            VHcex_SetChild(op, VHcex_fRight, converted);
        }
    }
    // The signature is kept with the operator because VHcex_ConstantTestOf and other readers of
    // the tree tell by it which form was chosen.
    VHcex_SetChild(op, VHcex_fOperatorSignature, s);
    VHcptt_expressionNode* v =
        VHcex_MakeValueNode(op, VHcex_SignatureResultType(s), VHcex_SignatureResultSubtype(s), 0);
    Entry(depth) = v;
}

// Reads one operand and returns the bare expression, with its type in the out parameters. Null
// with the error type means that the fault was already reported; null with the type untouched
// means that no operand begins here, and the caller reports it. The order of the attempts decides
// which meaning wins when a name has several.
VHcptt_expressionNode* VHcex_ParseOperand(uint32_t minimumPrecedence, uint32_t patternFlag,
                                          uint32_t* type, uint32_t* subtype,
                                          uint32_t* parenthesised, VHcgn_codeGenContext* context) {
    *parenthesised = 0;
    if (VHcfe_token.kind & VHcfe_tokOpenParen) {
        VHcfe_NextToken();
        // The barrier spans the inner expression and its closing parenthesis, and is also popped
        // when the parenthesis is missing.
        VHcfe_PushExpressionBarrier();
        VHcptt_expressionNode* inner =
            VHcex_ParseExpression(VHcex_precParenthesised, patternFlag, context);
        if (VHcfe_token.kind & VHcfe_tokCloseParen)
            VHcfe_NextToken();
        else
            VHcfe_ReportExpecting("')'");
        VHcfe_PopExpressionBarrier();
        if (VHcex_IsErrorNode(inner)) {
            *type = *subtype = VHcex_typeError;
            return nullptr;
        }
        *type = VHcex_ValueType(inner);
        *subtype = VHcex_ValueSubtype(inner);
        *parenthesised = 1;
        // A string-set value keeps its wrapper: normalisation finds the set by it.
        if (*type == VHcex_typeStringSet) return inner;
        // The wrapper is dropped because the caller makes a new one, this time marked as
        // parenthesised.
        return VHcex_ValueExpression(inner);
    }
    if (VHcfe_token.kind & VHcfe_tokNumber) {
        VHcptt_expressionNode* n = VHcex_NewNode();
        n->kind = VHcptt_kindNumericText;
        // The digits are saved as text under a type of their own and not evaluated here. They must
        // be saved before the token advances.
        VHcex_SetChild(n, VHcex_fLiteralText, VHcex_SaveText(VHcfe_token.text, VHcfe_token.length));
        VHcex_Word(n, VHcex_fLiteralLength) = VHcfe_token.length;
        VHcfe_NextToken();
        *type = *subtype = VHcex_typeNumericLiteral;
        return n;
    }
    if (VHcfe_token.kind & VHcfe_tokString) {
        *type = *subtype = VHcex_typeString;
        return VHcex_ParseStringLiteral(context);
    }
    // A catch test: a catch name, then IS or ISNT, then CATCHABLE or THROWN.
    if (VHcfe_token.kind == VHcfe_tokName && VHcfe_IsCatchTestStart()) {
        VHcptt_expressionNode* test = VHcfe_ParseCatchTest(context);
        if (!test || VHcex_IsErrorNode(test)) {
            *type = *subtype = VHcex_typeError;
            return nullptr;
        }
        *type = *subtype = VHcex_typeSwitch;
        return test;
    }
    // OUTPUT and SGML as operands are the old names of two built-in streams.
    if ((TokenIsKeyword(VHcfe_kwOUTPUT) || TokenIsKeyword(VHcfe_kwSGML)) &&
        VHcfe_MapObsoleteStreamToken())
        VHcex_ExpectKeywordLedShelf(VHcfe_shelfStream);
    // Tried before the keyword lookup; if no shelf operand comes of it, the name goes on to the
    // tests below.
    if (VHcfe_token.kind == VHcfe_tokName && VHcfe_token.text[0] == '#') {
        // A predefined shelf's name may also be a keyword's.
        uint32_t shelfType = 0;
        if (VHcptt_expressionNode* n = VHcex_ParseShelfOperand(context, &shelfType)) {
            *type = *subtype = shelfType;
            return n;
        }
    }
    // The program's input sources, outside patterns (a pattern matches the
    // input being scanned; it cannot read another source).
    if (!(VHcfe_KeywordContextMask() & 0x80000) &&
        (TokenIsKeyword(VHcfe_kwH_MAIN_INPUT) || TokenIsKeyword(VHcfe_kwH_PROCESS_INPUT))) {
        uint32_t keyword =
            TokenIsKeyword(VHcfe_kwH_MAIN_INPUT) ? VHcfe_kwH_MAIN_INPUT : VHcfe_kwH_PROCESS_INPUT;
        VHcfe_AcceptToken();
        *type = *subtype = VHcex_typeString;
        return VHcex_NewInputSourceNode(keyword, context);
    }
    if (VHcfe_token.kind == VHcfe_tokName) {
        // A backquoted name is the keyword of that spelling, whatever hides
        // it, or no operand at all.
        bool backquoted = VHcfe_token.text[0] == '`';
        VHcfe_keywordEntry* e = VHcfe_LookUpTokenKeyword(VHcfe_lookupQuiet, nullptr);
        if (e) {
            VHcgn_actionInfo* info = context ? context->info : nullptr;
            VHcex_roleHandlerKind role = VHcex_HandlerRoleOf(e, minimumPrecedence);
            if (role != VHcex_noRole) {
                // Recorded before the keyword is accepted, because the handler runs with the
                // following token current and may serve several keywords.
                VHcex_SetHandledKeyword(e->number);
                VHcfe_AcceptToken();
                // Cleared so that a class left by an earlier operand can't be taken for this
                // handler's result.
                if (info) info->word[VHcgn_infoResultClass] = 0;
                void* made = nullptr;
                if (role == VHcex_expressionRole)
                    made = e->expression(context);
                else if (role == VHcex_numericRole)
                    made = e->numericPrimary(context);
                else
                    made = e->stringPrimary(context);
                // Only the expression role needs the class that its handler leaves in the action
                // information. The numeric and string roles fix it themselves, and so work without
                // a context.
                uint32_t cls = info ? info->word[VHcgn_infoResultClass] : 0;
                if (role == VHcex_numericRole) cls = VHcex_resultNumeric;
                if (role == VHcex_stringRole) cls = VHcex_resultString;
                auto* node = static_cast<VHcptt_expressionNode*>(made);
                if (!node || VHcex_IsErrorNode(node)) {
                    *type = *subtype = VHcex_typeError;
                    return nullptr;
                }
                if (cls == VHcex_resultTest)
                    *type = VHcex_typeSwitch;
                else if (cls == VHcex_resultNumeric)
                    *type = VHcex_typeCounter;
                else if (cls == VHcex_resultString)
                    *type = VHcex_typeString;
                else if (!VHcfe_ProgramIsClean())
                    // A handler that reported a syntax error may leave its
                    // result without a class: the value is an error.
                    *type = VHcex_typeError;
                else
                    Internal(__LINE__);
                *subtype = *type;
                return node;
            }
            // The keyword exists but has no role as a value at this precedence. An error value is
            // returned instead of null so that the caller does not report the same spot again.
            VHcfe_ReportExpecting("a value");
            *type = *subtype = VHcex_typeError;
            return VHcex_MakeValueNode(nullptr, VHcex_typeError, VHcex_typeError, 0);
        }
        if (backquoted) return nullptr;
        // A call of a user function that returns a value.
        int found = 0;
        uint32_t returnKeyword = 0, returnSubtype = 0;
        // The token is folded in place, so the pattern variable and shelf lookups further down see
        // the folded spelling too.
        VHcfe_FoldInPlace(VHcfe_token.text, VHcfe_token.length);
        VHcgn_FindVisibleFunction(VHcfe_token.text, VHcfe_token.length, &found, &returnKeyword,
                                  &returnSubtype);
        if (found) {
            VHcptt_expressionNode* call = VHcgn_CompileFunctionCall(0, context);
            if (!call || VHcex_IsErrorNode(call)) {
                *type = *subtype = VHcex_typeError;
                return nullptr;
            }
            uint32_t resultType = VHcex_FunctionResultType(VHcex_CallFunction(call));
            // A function without a result type cannot be an operand; the call has been parsed by
            // now, so the report comes after its arguments are consumed.
            if (resultType == 0) {
                VHcfe_ReportFunctionTypeMismatch(VHcfe_kwCOUNTER,
                                                 VHcex_CallFunction(call)->nameText, 0);
                *type = *subtype = VHcex_typeError;
                return nullptr;
            }
            *type = resultType;
            *subtype = resultType == VHcex_typeOpaque ? returnSubtype : resultType;
            return call;
        }
        // A pattern variable of the rule or match is its captured text.
        if (VHcex_IsVisiblePatternVariable(VHcfe_token.text, VHcfe_token.length)) {
            *type = *subtype = VHcex_typeString;
            VHcptt_expressionNode* n = VHcex_ParsePatternVariableReference(context);
            if (!VHcex_IsErrorNode(n)) return n;
            *type = *subtype = VHcex_typeError;
            return nullptr;
        }
        uint32_t shelfType = 0;
        if (VHcptt_expressionNode* n = VHcex_ParseShelfOperand(context, &shelfType)) {
            // An OPTIONAL argument of the function being compiled: IS
            // SPECIFIED and ISNT SPECIFIED.
            if (VHcptt_expressionNode* test = VHcex_ParseSpecifiedTest(n, context)) {
                *type = *subtype = VHcex_typeSwitch;
                return test;
            }
            *type = *subtype = shelfType;
            // An opaque shelf's value has the shelf's opaque type.
            if (shelfType == VHcex_typeOpaque && n->kind == VHcex_nodeOpaqueReference)
                *subtype = VHcfe_OpaqueTypeOfShelf(VHcex_ShelfEntry(n));
            return n;
        }
    }
    // The type is left as the caller set it, which is how the caller knows that nothing has been
    // reported.
    return nullptr;
}

namespace {

// The right operand of MATCHES, TAKE and DROP: a simple pattern.
VHcptt_expressionNode* ParseMatchPattern(VHcgn_codeGenContext* context, uint32_t* type,
                                         uint32_t* subtype) {
    // The pattern's variables live in a scope of the test's own, opened
    // again while the test is generated.
    uint32_t kind = context->frame->word[VHcgn_frameKind];
    // Frame kinds outside 3 to 5 share the scope kind 5, so a frame kind of 2 or 7 is treated as
    // 5.
    if (kind < 3 || kind > 5) kind = 5;
    uint32_t savedKind = VHcex_CurrentPatternScopeKind();
    VHcex_SetCurrentPatternScopeKind(kind);
    VHcex_PushPatternVariableScope(kind);
    // The subject is a value of its own: VALUE-START and VALUE-END test its
    // ends.
    uint32_t savedMask = VHcfe_KeywordContextMask();
    VHcfe_SetKeywordContextMask((savedMask | 0x10000) & ~0x8000u);
    uint32_t textType = 0;
    VHcptt_expressionNode* pattern = VHcex_ParsePattern(context, &textType, 0);
    // Mask, variable scope and scope kind are restored in the reverse of the order they were set,
    // and before the test for a missing pattern, so a failed parse leaves nothing behind.
    VHcfe_SetKeywordContextMask(savedMask);
    VHcex_PopPatternVariableScope(kind);
    VHcex_SetCurrentPatternScopeKind(savedKind);
    if (!pattern) {
        VHcfe_ReportExpecting("a pattern");
        *type = *subtype = VHcex_typeError;
        return nullptr;
    }
    *type = *subtype = VHcex_typePattern;
    return pattern;
}

VHcptt_expressionNode* ParseExpressionBody(uint32_t minimumPrecedence,
                                           VHcgn_codeGenContext* context, bool takeDropEnd);

}  // namespace

int VHcex_InPatternOperand() { return patternOperand ? 1 : 0; }

// Sets the pattern mode for this parse and puts the old one back afterwards. A parenthesised
// expression inside a pattern item is parsed with mode 0, so "+" and "*" are ordinary operators
// again until the closing parenthesis.
VHcptt_expressionNode* VHcex_ParseExpression(uint32_t minimumPrecedence, uint32_t patternMode,
                                             VHcgn_codeGenContext* context) {
    VHcfe_nestingLevel level;
    bool saved = patternOperand;
    patternOperand = patternMode != 0;
    VHcptt_expressionNode* value =
        ParseExpressionBody(minimumPrecedence, context, patternMode == VHcex_simplePatternItem);
    patternOperand = saved;
    return value;
}

namespace {

// Alternates between two states: read prefix operators and one operand, then read an infix
// operator or stop. Operators are applied on the shared stack as soon as precedence allows, and
// the token that ends the expression is left for the caller. One value node is returned, possibly
// an error node.
VHcptt_expressionNode* ParseExpressionBody(uint32_t minimumPrecedence,
                                           VHcgn_codeGenContext* context, bool takeDropEnd) {
    // Operand handlers report what they made in the action information; a
    // caller without a context gets records of its own for the parse.
    VHcgn_compileFrame ownFrame{};
    VHcgn_actionInfo ownInfo{};
    VHcgn_codeGenContext ownContext{context && context->frame ? context->frame : &ownFrame,
                                    &ownInfo};
    if (!context || !context->info || !context->frame) context = &ownContext;
    PushBottomMarker();
    bool patternNext = false;  // the operand after MATCHES, TAKE or DROP is a pattern
    for (;;) {
        // Operand state: prefix operators, then one operand.
        while (!patternNext) {
            // The type keyword has been consumed, and the shelf's name is now the operand to read.
            if (KeywordLedShelf()) break;
            VHcex_operatorDef* prefix = TokenOperator(VHcex_prefix);
            if (!prefix) break;
            // The operator binds too loosely for this place. It is reported but still pushed, so
            // the operand after it is read normally and does not cause further errors.
            if (prefix->precedence < minimumPrecedence ||
                (prefix->precedence == minimumPrecedence && prefix->grouping == VHcex_groupRight)) {
                char* detail = VHcfe_DetailBuffer();
                VHcfe_Format(detail, VHcfe_detailSize, "The operator is \"%.*s\".",
                             static_cast<int>(prefix->nameLength), prefix->name);
                VHcfe_ReportError(VHerr_precedenceTooLow, detail, "");
            }
            PushOperator(prefix, VHcex_contextExpression);
            VHcfe_AcceptToken();
        }
        uint32_t type = 0, subtype = 0, parenthesised = 0;
        VHcptt_expressionNode* operand =
            patternNext ? ParseMatchPattern(context, &type, &subtype)
                        : VHcex_ParseOperand(minimumPrecedence, 0, &type, &subtype, &parenthesised,
                                             context);
        bool wasPattern = patternNext;
        patternNext = false;
        // Each outcome pushes exactly one value, errors included, since the reduction steps expect
        // a value between operators. Only the case with no error type still needs a report.
        if (!operand && type == VHcex_typeError) {
            Push(VHcex_ErrorNode());
        } else if (!operand) {
            VHcfe_ReportExpecting("a value");
            Push(VHcex_ErrorNode());
        } else if (operand->kind == VHcptt_kindValue && VHcex_IsErrorNode(operand)) {
            Push(VHcex_ErrorNode());
        } else if (operand->kind == VHcptt_kindValue && type == VHcex_typeStringSet) {
            // The wrapper is pushed as it is, not wrapped again, so the parentheses have to be
            // marked on it directly.
            VHcex_Word(operand, VHcex_fValueParenthesised) = 1;
            Push(operand);
        } else {
            PushValue(operand, type, subtype, parenthesised);
            // A pattern tree is already in its final form.
            if (wasPattern) VHcex_Word(Entry(0), 5) = 1;
        }

        // Operator state.
        if (TokenIsCloser()) break;
        if (patternOperand && (VHcfe_TokenIsCharacter('+') || VHcfe_TokenIsCharacter('*'))) break;
        // Comparisons are read only by parses with a minimum precedence below 31; a tighter parse
        // leaves the comparison to its caller.
        if (minimumPrecedence < 31) {
            VHcex_operatorDef* comparison = VHcex_ParseComparisonOperator();
            if (comparison) {
                PushOperator(comparison, VHcex_contextExpression);
                // Reading 1 < 2 < 3, the second < finds the first one waiting at equal precedence.
                // As neither groups to the right, the first takes 2 and is typed, and its value
                // becomes the left operand of the second.
                Reduce();
                continue;
            }
        }
        VHcex_operatorDef* infix = VHcex_LookupTokenOperator(minimumPrecedence, VHcex_infix);
        if (!infix || infix->arity != VHcex_infix) break;
        if (infix->grouping == VHcex_groupNone) {
            // A comparison where comparisons may not stand ends the expression.
            break;
        }
        // Must be tested while the operator is still the current token.
        bool matchLike = TokenIsKeyword(VHcfe_kwMATCHES) || TokenIsKeyword(VHcfe_kwTAKE) ||
                         TokenIsKeyword(VHcfe_kwDROP);
        // A TAKE or DROP that would take the whole item as its subject ends
        // the item; one that binds inside it (after JOIN, say) stays there.
        if (takeDropEnd && matchLike && !TokenIsKeyword(VHcfe_kwMATCHES) &&
            TakesWholeParse(infix->precedence))
            break;
        VHcfe_AcceptToken();
        // MATCHES UNANCHORED is one operator of two words with its own definition, so the one
        // found for MATCHES is replaced before it is pushed.
        if (matchLike && std::strcmp(infix->name, "MATCHES") == 0 &&
            TokenIsKeyword(VHcfe_kwUNANCHORED)) {
            VHcfe_AcceptToken();
            infix = VHcex_LookupOperator("MATCHES UNANCHORED", 18, VHcex_infix);
        }
        PushInfix(infix, matchLike ? VHcex_contextPattern : VHcex_contextExpression);
        // Sends the next round straight to the pattern parser, past the prefix operators.
        if (matchLike) patternNext = true;
    }
    // End: close everything above the bottom marker.
    PushReduceMarker(0);
    Reduce();
    // A finished parse leaves its bottom marker, one value and the closing marker. Anything else
    // means that an operator was not applied.
    if (parser.stack.size() < 3 || Entry(0)->kind != VHcptt_kindReduceMarker ||
        !IsValue(Entry(1)) || Entry(2)->kind != VHcptt_kindBottomMarker)
        Internal(__LINE__);
    VHcptt_expressionNode* value = Entry(1);
    // Takes off the closing marker, the value and the bottom marker, which leaves the enclosing
    // parse's entries on top again.
    Remove(0);
    Remove(0);
    Remove(0);
    return value;
}

}  // namespace
