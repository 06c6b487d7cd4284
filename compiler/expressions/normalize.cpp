// Normalisation and constant folding (see normalize.h). Integer arithmetic
// is done in uint32_t with two's-complement wrap, so that nothing folded
// can trap: -2147483648 / -1 is -2147483648 and -2147483648 MODULO -1 is 0.
#include "compiler/expressions/normalize.h"

#include <cstring>
#include <string>
#include <vector>

#include "compiler/codegen/context.h"
#include "compiler/expressions/expr_messages.h"
#include "compiler/expressions/expression_parser.h"
#include "compiler/expressions/operators.h"
#include "compiler/frontend/parser.h"
#include "system/chartables.h"

namespace {

using Node = VHcptt_expressionNode;

// Simplifies an expression tree in place in three passes that must run in order. Unwrap drops
// value wrappers but keeps parenthesised ones; Normalize takes those as the borders of operator
// chains while it regroups chains and folds constants; Rewrite then removes them and gives
// built-in operators their own node kinds. The passes work on the address of a child slot, so a
// replacement node lands directly in its parent. A separate walk over pattern operands wraps what
// is known only at run time and raises a flag in the context. The constant comparison at the end
// also serves the folding of comparison chains.
[[noreturn]] void Internal(int line) { VHcfe_InternalError(VHcex_modNormalize, line); }

const VHcex_operatorSignature* SignatureOf(const Node* n) { return VHcex_OperatorSignature(n); }
const VHcex_operatorDef* DefinitionOf(const Node* n) { return VHcex_OperatorDefinition(n); }
// False for null, so a child slot can be tested without a null check of its own.
bool IsOperatorNode(const Node* n) { return n && n->kind == VHcptt_kindOperator; }
bool IsValueNode(const Node* n) { return n && n->kind == VHcptt_kindValue; }

// Goes by the operator's definition, not its signature, so a comparison overloaded by the program
// counts too; FoldCascade tells the two apart with Builtin.
bool IsComparison(const Node* n) {
    return IsOperatorNode(n) && DefinitionOf(n)->arity == VHcex_infix &&
           DefinitionOf(n)->grouping == VHcex_groupNone;
}

Node* NumberNode(int32_t value) {
    Node* n = VHcex_NewNode();
    VHcex_InitNumericLiteralNode(n, value);
    return n;
}
// Any nonzero value becomes 1, so switch literals made here hold just 0 or 1.
Node* SwitchNode(uint32_t value) {
    Node* n = VHcex_NewNode();
    VHcex_InitSwitchLiteralNode(n, value ? 1 : 0);
    return n;
}
// Callers pass the data of local std::string objects, so the node must hold what VHcex_SaveText
// returns and not the argument itself. The length is stored separately and is what the readers in
// this code go by.
Node* StringNode(const char* text, size_t length) {
    Node* n = VHcex_NewNode();
    n->kind = VHcptt_kindStringLiteral;
    VHcex_SetChild(n, VHcex_fLiteralText, VHcex_SaveText(text, length));
    VHcex_Word(n, VHcex_fLiteralLength) = length;
    return n;
}

// A literal text read as a decimal integer; reports 3010 when it is none.
bool TextToNumber(const Node* n, int32_t* value) {
    *value = 0;
    return VHcfe_ParseIntegerLiteral(VHcex_LiteralText(n), VHcex_LiteralLength(n), value) == 1;
}

// An operand that folding may read as a number: a numeric literal, a
// numeric literal as written, or a string literal.
bool IsNumberLike(const Node* n) {
    return n && (n->kind == VHcptt_kindNumericLiteral || n->kind == VHcptt_kindNumericText ||
                 n->kind == VHcptt_kindStringLiteral);
}

// Turns a number-like operand into a numeric literal (0 after a report).
Node* ToNumber(Node* n) {
    // A numeric literal comes back as the same node. Other operands yield a new node and n stays
    // untouched, which lets FoldInfix convert an operand merely to look at its value.
    if (n->kind == VHcptt_kindNumericLiteral) return n;
    int32_t v = 0;
    TextToNumber(n, &v);
    return NumberNode(v);
}

// ---- pass 1: unwrapping -------------------------------------------------

void Unwrap(Node** ref) {
    // Pass 1. Value nodes without parentheses vanish, so that nested operators become direct
    // children of each other and the chain tests of pass 2 can see them. Parenthesised nodes stay,
    // because they stop those tests: in (a < b) < c the inner comparison must not join the outer
    // chain.
    Node* n = *ref;
    if (!n) return;
    if (IsValueNode(n)) {
        if (VHcex_ValueType(n) == VHcex_typeError) return;
        // String sets keep one wrapper, since Normalize recognises a set by the value type of its
        // node and hands it to BuildStringSet. Directly nested set wrappers collapse to the
        // innermost.
        if (VHcex_ValueType(n) == VHcex_typeStringSet) {
            while (IsValueNode(VHcex_ValueExpression(n)) &&
                   VHcex_ValueType(VHcex_ValueExpression(n)) == VHcex_typeStringSet)
                n = VHcex_ValueExpression(n);
            *ref = n;
            Node* e = VHcex_ValueExpression(n);
            if (IsOperatorNode(e)) {
                Unwrap(VHcex_ChildRef(e, VHcex_fLeft));
                Unwrap(VHcex_ChildRef(e, VHcex_fRight));
            }
            return;
        }
        if (!VHcex_ValueParenthesised(n)) {
            *ref = VHcex_ValueExpression(n);
            // The slot now holds the inner expression, which may be a value node again, so the
            // same slot is visited once more.
            Unwrap(ref);
            return;
        }
        Unwrap(VHcex_ChildRef(n, VHcex_fValueExpression));
        return;
    }
    if (IsOperatorNode(n)) {
        Unwrap(VHcex_ChildRef(n, VHcex_fLeft));
        Unwrap(VHcex_ChildRef(n, VHcex_fRight));
    }
}

// ---- pass 2: structure and folding --------------------------------------

void Normalize(Node** ref);

Node** LeftRef(Node* n) { return VHcex_ChildRef(n, VHcex_fLeft); }
Node** RightRef(Node* n) { return VHcex_ChildRef(n, VHcex_fRight); }

// Told by the built-in signature's result type, whatever the operator's node kind is.
bool IsStringSetUnion(const Node* n) {
    return IsOperatorNode(n) && SignatureOf(n) && SignatureOf(n)->builtin &&
           SignatureOf(n)->resultType == VHcex_typeStringSet;
}

// Turns a left-nested union into a linked list of set cells. For ((a | b) | c) the walk collects
// c, b, a; each new cell is then put in front of the previous one, so the list reads a, b, c as in
// the source.
void BuildStringSet(Node** ref) {
    Node* value = *ref;
    std::vector<Node*> members;
    Node* e = VHcex_ValueExpression(value);
    while (IsStringSetUnion(e)) {
        members.push_back(VHcex_Right(e));
        Node* left = VHcex_Left(e);
        // Skips set wrappers, parenthesised or not, so that a grouped union on the left is
        // flattened into the same list.
        while (IsValueNode(left) && VHcex_ValueType(left) == VHcex_typeStringSet)
            left = VHcex_ValueExpression(left);
        if (IsStringSetUnion(left)) {
            e = left;
        } else {
            // The innermost left operand is no union, so it is the last member collected and the
            // first in the finished list.
            members.push_back(left);
            break;
        }
    }
    Node* next = nullptr;
    for (size_t i = 0; i < members.size(); ++i) {
        Node* cell = VHcex_NewNode();
        cell->kind = VHcptt_kindStringSet;
        VHcex_SetChild(cell, VHcex_fSetMember, members[i]);
        VHcex_SetChild(cell, VHcex_fSetNext, next);
        Normalize(LeftRef(cell));
        next = cell;
    }
    *ref = next;
}

// Rotates a left-nested chain of one kind into a right-nested one.
void Rotate(Node* n, uint32_t kind) {
    // Works in place and keeps n as the head, so the slot pointing to n stays valid. For ((a op b)
    // op c) op d the first turn gives (a op b) op (c op d), the second a op (b op (c op d)).
    // Operand order is unchanged. A parenthesised left operand is a value node and ends the loop.
    for (;;) {
        Node* left = VHcex_Left(n);
        if (!(IsOperatorNode(left) && VHcex_SignatureKindOf(left) == kind)) return;
        // (a op b) op c  ->  a op (b op c), reusing the inner node.
        Node* a = VHcex_Left(left);
        Node* b = VHcex_Right(left);
        Node* c = VHcex_Right(n);
        VHcex_SetChild(left, VHcex_fLeft, b);
        VHcex_SetChild(left, VHcex_fRight, c);
        VHcex_SetChild(n, VHcex_fLeft, a);
        VHcex_SetChild(n, VHcex_fRight, left);
    }
}

// Folds one AND or OR whose operands are normalised.
void FoldLogic(Node** ref, bool isAnd) {
    Node* n = *ref;
    Node* left = VHcex_Left(n);
    Node* right = VHcex_Right(n);
    // Only a constant left operand allows folding. With x AND FALSE the left side would otherwise
    // no longer be evaluated, so that form stays.
    if (left->kind != VHcptt_kindSwitchLiteral) return;
    bool value = VHcex_TruthValue(left) != 0;
    // True for FALSE AND x and for TRUE OR x, where the left side decides the result. In the other
    // two cases the result is the right operand.
    if (value == !isAnd) {
        *ref = SwitchNode(value);
        return;
    }
    *ref =
        right->kind == VHcptt_kindSwitchLiteral ? SwitchNode(VHcex_TruthValue(right) != 0) : right;
}

// Flattens a right-nested join into its pieces, merges neighbouring string literals and links the
// rest again. Rotate must have run on the head first. With "a" || "b" || x || "c" the pieces a, b,
// x, c become ab, x, c.
void MergeJoin(Node** ref) {
    Node* head = *ref;
    std::vector<Node*> links;
    std::vector<Node*> pieces;
    Node* n = head;
    while (IsOperatorNode(n) && VHcex_SignatureKindOf(n) == VHcex_nodeJoin) {
        links.push_back(n);
        // Pieces are normalised before merging, so one that folds to a string literal, such as a
        // number converted to a string, can merge with its neighbours.
        Normalize(LeftRef(n));
        pieces.push_back(VHcex_Left(n));
        Node** r = RightRef(n);
        // The right operand is no further link, so it is the last piece; there is one piece more
        // than there are links.
        if (!(IsOperatorNode(*r) && VHcex_SignatureKindOf(*r) == VHcex_nodeJoin)) {
            Normalize(r);
            pieces.push_back(*r);
            break;
        }
        n = *r;
    }
    std::vector<Node*> merged;
    for (size_t i = 0; i < pieces.size();) {
        Node* p = pieces[i];
        if (p->kind != VHcptt_kindStringLiteral) {
            merged.push_back(p);
            ++i;
            continue;
        }
        std::string text(VHcex_LiteralText(p), VHcex_LiteralLength(p));
        size_t j = i + 1;
        // The merged text stays below the limit. A literal that would reach it starts a new piece,
        // and the loop goes on from there.
        while (j < pieces.size() && pieces[j]->kind == VHcptt_kindStringLiteral &&
               text.size() + VHcex_LiteralLength(pieces[j]) < VHcex_foldTextLimit) {
            text.append(VHcex_LiteralText(pieces[j]), VHcex_LiteralLength(pieces[j]));
            ++j;
        }
        // A literal that found no partner keeps its own node; only a real merge creates a new one.
        merged.push_back(j == i + 1 ? p : StringNode(text.data(), text.size()));
        i = j;
    }
    // Everything merged into one literal, so no join is left.
    if (merged.size() == 1) {
        *ref = merged[0];
        return;
    }
    // Rebuild the right-nested chain over the merged pieces.
    Node* tail = merged.back();
    // Builds from the last piece to the first. Merging never increases the number of pieces, so
    // links[k] exists for each k used here, and links[0], the old head, becomes the head again.
    // Surplus links are dropped.
    for (size_t k = merged.size() - 1; k-- > 0;) {
        Node* link = links[k];
        VHcex_SetChild(link, VHcex_fLeft, merged[k]);
        VHcex_SetChild(link, VHcex_fRight, tail);
        tail = link;
    }
    *ref = tail;
}

// Visits a chain that Rotate has nested to the right: the left operand of each link, then the
// final right operand. Walking down in a loop keeps the recursion depth independent of the chain's
// length.
void NormalizeChainLefts(Node* n, uint32_t kind) {
    for (;;) {
        Normalize(LeftRef(n));
        Node** r = RightRef(n);
        if (IsOperatorNode(*r) && VHcex_SignatureKindOf(*r) == kind) {
            n = *r;
            continue;
        }
        Normalize(r);
        return;
    }
}

uint32_t ToUnsigned(int32_t v) { return static_cast<uint32_t>(v); }
int32_t ToSigned(uint32_t v) { return static_cast<int32_t>(v); }

// The kinds that FoldInfix computes on two 32-bit numbers. A kind added here also needs a case in
// the switch there, or folding it ends in the internal error.
bool IsArithmeticKind(uint32_t k) {
    switch (k) {
    case VHcex_nodeMinus:
    case VHcex_nodeTimes:
    case VHcex_nodePlus:
    case VHcex_nodeDifference:
    case VHcex_nodeDivide:
    case VHcex_nodeMask:
    case VHcex_nodeModulo:
    case VHcex_nodeShift:
    case VHcex_nodeUnion: return true;
    default: return false;
    }
}

// Folds text BASE radix when both are known. A string literal as radix is left alone and the node
// stays an operator.
void FoldBase(Node** ref, Node* left, Node* right) {
    if (left->kind != VHcptt_kindStringLiteral || !IsNumberLike(right) ||
        right->kind == VHcptt_kindStringLiteral)
        return;
    int32_t radix = VHcex_LiteralValue(ToNumber(right));
    std::string text(VHcex_LiteralText(left), VHcex_LiteralLength(left));
    char* detail = VHcfe_DetailBuffer();
    // Checked before parsing. After the report the expression becomes 0, so the compiler can go on
    // with a valid numeric literal.
    if (radix < 2 || radix > 36) {
        VHcfe_FormatText(detail, VHcfe_detailSize, VHcfe_Text(VHmsg_valueRangeDetail), "BASE", 2ul,
                         36ul, static_cast<unsigned long>(ToUnsigned(radix)));
        VHcfe_ReportError(VHerr_invalidRadix, detail, "");
        *ref = NumberNode(0);
        return;
    }
    uint32_t out = 0;
    if (VHsys_ParseRadix(text.data(), text.size(), static_cast<uint32_t>(radix), &out) != 1) {
        // After a failed parse, out no longer holds a number but tells which of the two messages
        // applies: 1 selects the one about an invalid character, anything else the one about a
        // value that is too large.
        if (out == 1) {
            VHcfe_FormatText(detail, VHcfe_detailSize, VHcfe_Text(VHmsg_basedCharacterDetail),
                             text.c_str(), static_cast<long>(radix));
            VHcfe_ReportError(VHerr_invalidBasedCharacter, detail, "");
        } else {
            VHcfe_FormatText(detail, VHcfe_detailSize, VHcfe_Text(VHmsg_tooLargeForCounter),
                             text.c_str(), "BASE", static_cast<long>(radix));
            VHcfe_ReportError(VHerr_invalidNumericConversion, detail, "");
        }
        *ref = NumberNode(0);
        return;
    }
    *ref = NumberNode(ToSigned(out));
}

void FoldBinary(Node** ref, Node* left, Node* right) {
    // Folds only when the byte order is a numeric literal as written. Each early return below
    // leaves the operator node as it is.
    if (left->kind != VHcptt_kindStringLiteral || right->kind != VHcptt_kindNumericText) return;
    int32_t order = 0;
    if (!TextToNumber(right, &order) || order < 0 || order > 3) return;
    size_t n = VHcex_LiteralLength(left);
    // One to four bytes are what a 32-bit result can hold.
    if (n < 1 || n > 4) return;
    uint32_t out = 0;
    if (VHsys_BytesToNumber(reinterpret_cast<const unsigned char*>(VHcex_LiteralText(left)),
                            static_cast<uint32_t>(n), static_cast<uint32_t>(order), &out) != 1)
        return;
    *ref = NumberNode(ToSigned(out));
}

void FoldRepeated(Node** ref, Node* left, Node* right) {
    if (left->kind != VHcptt_kindStringLiteral || right->kind == VHcptt_kindStringLiteral ||
        !IsNumberLike(right))
        return;
    int32_t count = 0;
    // A count as written has to be parsed first, and if that fails the node stays unfolded.
    if (right->kind == VHcptt_kindNumericText) {
        if (!TextToNumber(right, &count)) return;
    } else {
        count = VHcex_LiteralValue(right);
    }
    // A negative count is reported and the node is kept. Beyond this point count can be used as an
    // unsigned size.
    if (count < 0) {
        char* detail = VHcfe_DetailBuffer();
        VHcfe_FormatText(detail, VHcfe_detailSize, VHcfe_Text(VHmsg_repeatedNegative),
                         static_cast<long>(count));
        VHcfe_ReportSyntaxError(detail);
        return;
    }
    size_t length = VHcex_LiteralLength(left);
    // The product is taken in 64 bits: 65536 copies of a 65536-byte text would give 0 in 32 bits
    // and slip under the limit. Results above the limit stay an operator node; a count of 0 folds
    // to the empty string.
    if (static_cast<uint64_t>(count) * length > VHcex_foldTextLimit) return;
    std::string text;
    for (int32_t i = 0; i < count; ++i) text.append(VHcex_LiteralText(left), length);
    *ref = StringNode(text.data(), text.size());
}

// Folds one built-in infix operator whose operands are already normalised. The slot is overwritten
// only if a result or a replacement after an error is known.
void FoldInfix(Node** ref) {
    Node* n = *ref;
    uint32_t kind = VHcex_SignatureKindOf(n);
    Node* left = VHcex_Left(n);
    Node* right = VHcex_Right(n);
    if (IsArithmeticKind(kind)) {
        // The divisor is examined before the test for two constants, so x / 0 is reported although
        // x is unknown. It also guarantees that the division further down never sees a zero
        // divisor.
        if (kind == VHcex_nodeDivide || kind == VHcex_nodeModulo) {
            if (IsNumberLike(right)) {
                // The divisor is converted only if it is a numeric literal already or if the left
                // side can fold as well. Otherwise r is the unconverted node, and a divisor as
                // written is handled by the probe below.
                Node* r = right->kind == VHcptt_kindNumericLiteral || IsNumberLike(left)
                              ? ToNumber(right)
                              : right;
                if (r->kind == VHcptt_kindNumericLiteral && VHcex_LiteralValue(r) == 0) {
                    // The replacement is 1 and not 0, so an enclosing division by this result does
                    // not raise a second report: in x / (1 / 0) only the inner one is reported.
                    if (kind == VHcex_nodeDivide)
                        VHcfe_ReportError(VHerr_divideByZero, "", "");
                    else
                        VHcfe_ReportError(VHerr_remainderByZero, "", "");
                    *ref = NumberNode(1);
                    return;
                }
                if (r->kind != VHcptt_kindNumericLiteral && right->kind == VHcptt_kindNumericText) {
                    // A zero written as a literal must still be found.
                    Node* probe = ToNumber(right);
                    if (VHcex_LiteralValue(probe) == 0) {
                        if (kind == VHcex_nodeDivide)
                            VHcfe_ReportError(VHerr_divideByZero, "", "");
                        else
                            VHcfe_ReportError(VHerr_remainderByZero, "", "");
                        *ref = NumberNode(1);
                        return;
                    }
                }
            }
        }
        // Both operands must be constant. String literals count too and are converted, so "2" + 3
        // gives 5.
        if (!IsNumberLike(left) || !IsNumberLike(right)) return;
        uint32_t a = ToUnsigned(VHcex_LiteralValue(ToNumber(left)));
        uint32_t b = ToUnsigned(VHcex_LiteralValue(ToNumber(right)));
        uint32_t r = 0;
        // Unsigned arithmetic wraps without undefined behaviour: 2147483647 + 1 becomes
        // 2147483648, which read as signed is -2147483648.
        switch (kind) {
        case VHcex_nodePlus: r = a + b; break;
        case VHcex_nodeMinus: r = a - b; break;
        case VHcex_nodeTimes: r = a * b; break;
        case VHcex_nodeDifference: r = a ^ b; break;
        case VHcex_nodeMask: r = a & b; break;
        case VHcex_nodeUnion: r = a | b; break;
        case VHcex_nodeDivide:
        case VHcex_nodeModulo: {
            // Division is signed and truncates towards zero, so -7 / 2 is -3 and -7 MODULO 2 is
            // -1. A divisor of -1 avoids the signed division, which would overflow for the
            // smallest number; 0u - a is the negation with wrap.
            int32_t sa = ToSigned(a), sb = ToSigned(b);
            if (sb == -1)
                r = kind == VHcex_nodeDivide ? 0u - a : 0u;
            else
                r = kind == VHcex_nodeDivide ? ToUnsigned(sa / sb) : ToUnsigned(sa % sb);
            break;
        }
        // The sign of the count gives the direction, and only its low five bits are used, so 33
        // shifts by 1. The right shift fills with zeros: -8 shifted by -1 is 2147483644, not -4.
        case VHcex_nodeShift: {
            int32_t sb = ToSigned(b);
            if (sb >= 0)
                r = a << (b & 31u);
            else
                r = a >> ((0u - b) & 31u);
            break;
        }
        default: Internal(__LINE__);
        }
        *ref = NumberNode(ToSigned(r));
        return;
    }
    // Of the remaining kinds only these three can fold; others, such as a format, keep their
    // normalised operands and wait for pass 3.
    switch (kind) {
    case VHcex_nodeBase: FoldBase(ref, left, right); return;
    case VHcex_nodeBinary: FoldBinary(ref, left, right); return;
    case VHcex_nodeRepeated: FoldRepeated(ref, left, right); return;
    default: return;
    }
}

// Folds one built-in prefix operator. The operand sits in the right slot and has been normalised
// by the caller.
void FoldPrefix(Node** ref) {
    Node* n = *ref;
    Node* operand = VHcex_Right(n);
    switch (VHcex_SignatureKindOf(n)) {
    case VHcex_nodeStringToNumber:
        if (IsNumberLike(operand)) *ref = ToNumber(operand);
        return;
    // A literal as written keeps its exact spelling, so 007 becomes the text 007, whereas a
    // numeric literal is formatted from its value.
    case VHcex_nodeNumberToString:
        if (operand->kind == VHcptt_kindNumericText)
            *ref = StringNode(VHcex_LiteralText(operand), VHcex_LiteralLength(operand));
        else if (operand->kind == VHcptt_kindNumericLiteral) {
            std::string text = std::to_string(VHcex_LiteralValue(operand));
            *ref = StringNode(text.data(), text.size());
        }
        return;
    case VHcex_nodeIdentity: *ref = operand; return;
    // The sign disappears only in front of a number. A string literal stays under the operator,
    // which pass 3 then rewrites.
    case VHcex_nodeUnaryPlus:
        if (operand->kind == VHcptt_kindNumericText || operand->kind == VHcptt_kindNumericLiteral)
            *ref = operand;
        return;
    // For a literal as written the sign is changed in the text: 5 becomes -5 and -5 becomes 5.
    // This matters for 2147483648, which does not fit in 32 signed bits although its negation
    // does.
    case VHcex_nodeNegate:
        if (operand->kind == VHcptt_kindNumericText) {
            std::string text(VHcex_LiteralText(operand), VHcex_LiteralLength(operand));
            if (!text.empty() && text[0] == '-')
                text.erase(0, 1);
            else
                text.insert(0, 1, '-');
            Node* t = VHcex_NewNode();
            t->kind = VHcptt_kindNumericText;
            VHcex_SetChild(t, VHcex_fLiteralText, VHcex_SaveText(text.data(), text.size()));
            VHcex_Word(t, VHcex_fLiteralLength) = text.size();
            *ref = t;
        } else if (operand->kind == VHcptt_kindNumericLiteral) {
            *ref = NumberNode(ToSigned(0u - ToUnsigned(VHcex_LiteralValue(operand))));
        }
        return;
    case VHcex_nodeComplement:
        // Complement needs the bits, so a literal as written is converted first; ~0 gives -1.
        if (operand->kind == VHcptt_kindNumericText) operand = ToNumber(operand);
        if (operand->kind == VHcptt_kindNumericLiteral)
            *ref = NumberNode(ToSigned(~ToUnsigned(VHcex_LiteralValue(operand))));
        return;
    case VHcex_nodeNotOperator:
        if (operand->kind == VHcptt_kindSwitchLiteral)
            *ref = SwitchNode(VHcex_TruthValue(operand) ? 0 : 1);
        return;
    default: return;
    }
}

// False as well for a node without a signature, so the folding and rewriting below skip such
// nodes.
bool Builtin(const Node* n) { return SignatureOf(n) && SignatureOf(n)->builtin; }

Node* MakeAnd(Node* a, Node* b) {
    Node* n = VHcex_NewNode();
    n->kind = VHcptt_kindAnd;
    VHcex_SetChild(n, VHcex_fLeft, a);
    VHcex_SetChild(n, VHcex_fRight, b);
    return n;
}

// Links links[from..to] as a chain over values[from..to+1].
Node* LinkChain(const std::vector<Node*>& links, const std::vector<Node*>& values, size_t from,
                size_t to) {
    // Requires from <= to. A link followed by another one takes that link as its right child and
    // sets fChainLink; the last takes a plain value. In a < b < c, b is therefore stored once, as
    // the left child of the second link, and serves both comparisons.
    for (size_t m = from; m <= to; ++m) {
        Node* l = links[m];
        VHcex_SetChild(l, VHcex_fLeft, values[m]);
        if (m < to) {
            VHcex_SetChild(l, VHcex_fRight, links[m + 1]);
            VHcex_Word(l, VHcex_fChainLink) = 1;
        } else {
            VHcex_SetChild(l, VHcex_fRight, values[m + 1]);
            VHcex_Word(l, VHcex_fChainLink) = 0;
        }
    }
    return links[from];
}

// Precondition: ConstantLink is true for m, because VHcex_CompareConstants ends in an internal
// error for combinations it cannot compare.
bool Holds(const std::vector<Node*>& links, const std::vector<Node*>& values, size_t m) {
    return VHcex_CompareConstants(links[m], values[m], values[m + 1]) != 0;
}

// Literals as written do not count as constants here, so a comparison that has one is left for
// ConvertNumericTexts in pass 3.
bool ConstantLink(const std::vector<Node*>& links, const std::vector<Node*>& values, size_t m) {
    return Builtin(links[m]) && VHcex_IsConstantNode(values[m]) &&
           VHcex_IsConstantNode(values[m + 1]);
}

// Folds the links from start on, where start must be below links.size(). Link m compares values[m]
// with values[m + 1]. The original child pointers are stale after normalisation, so a surviving
// link has to pass through LinkChain, which sets them anew.
Node* FoldCascade(const std::vector<Node*>& links, const std::vector<Node*>& values, size_t start) {
    size_t n = links.size();
    size_t i = start;
    // Consumes constant links at the front. A false one makes the whole chain false; a true one is
    // dropped, so 1 < 2 < x goes on as 2 < x. The last link is kept for the code below.
    while (n - i >= 2) {
        if (!Builtin(links[i])) {
            VHcfe_ReportSyntaxError(VHcex_textCascadeOverloaded);
            break;
        }
        if (!ConstantLink(links, values, i)) break;
        if (!Holds(links, values, i)) return SwitchNode(0);
        ++i;
    }
    if (n - i == 1) {
        if (ConstantLink(links, values, i)) return SwitchNode(Holds(links, values, i));
        return LinkChain(links, values, i, i);
    }
    // A constant link in the middle splits the chain. In x < 2 < 3 < y the link 2 < 3 holds,
    // giving x < 2 AND 3 < y. If it does not hold, the right side is FALSE, but the links before
    // it stay, so their operands are still evaluated.
    for (size_t j = i + 1; j + 1 < n; ++j) {
        if (!ConstantLink(links, values, j)) continue;
        Node* first = LinkChain(links, values, i, j - 1);
        return MakeAnd(first,
                       Holds(links, values, j) ? FoldCascade(links, values, j + 1) : SwitchNode(0));
    }
    // The last link is constant and follows variable ones: x < 2 < 3 becomes x < 2, while x < 5 <
    // 3 becomes x < 5 AND FALSE.
    if (ConstantLink(links, values, n - 1)) {
        bool holds = Holds(links, values, n - 1);
        Node* chain = LinkChain(links, values, i, n - 2);
        return holds ? chain : MakeAnd(chain, SwitchNode(0));
    }
    return LinkChain(links, values, i, n - 1);
}

void NormalizeComparison(Node** ref) {
    // Gather the links from the left-nested form: ((a < b) < c) < d.
    std::vector<Node*> links;
    std::vector<Node*> values;
    Node* n = *ref;
    while (IsComparison(n)) {
        links.push_back(n);
        Node* left = VHcex_Left(n);
        if (!IsComparison(left)) break;
        n = left;
    }
    // The walk went from the outermost link inwards; reversing it gives source order. For the
    // example above, ordered holds the links ending in b, c and d, and values becomes a, b, c, d,
    // one more than the links.
    std::vector<Node*> ordered(links.rbegin(), links.rend());
    values.push_back(VHcex_Left(ordered[0]));
    for (Node* l : ordered) values.push_back(VHcex_Right(l));
    // Iterates by reference, so a folded operand replaces its entry in values and not the child
    // slot of the old node.
    for (Node*& v : values) Normalize(&v);
    *ref = FoldCascade(ordered, values, 0);
}

// A built-in infix operator normalised by the general rule (operands, then
// folding), or an infix operator of the program's own.
bool IsPlainInfix(const Node* n) {
    if (!IsOperatorNode(n)) return false;
    const VHcex_operatorDef* d = DefinitionOf(n);
    if (d->arity == VHcex_postfix || d->arity == VHcex_prefix || IsComparison(n)) return false;
    // An operator of the program's own takes the general rule whatever it overloads, since
    // regrouping or folding it would assume the built-in meaning.
    if (!Builtin(n)) return true;
    switch (VHcex_SignatureKindOf(n)) {
    case VHcex_nodeAndOperator:
    case VHcex_nodeOrOperator:
    case VHcex_nodeJoin:
    case VHcex_nodeDrop:
    case VHcex_nodePatternSequence:
    case VHcex_nodePatternAlternation: return false;
    default: return true;
    }
}

bool IsLogicLink(const Node* n, uint32_t kind) {
    if (!IsOperatorNode(n)) return false;
    const VHcex_operatorDef* d = DefinitionOf(n);
    return d->arity != VHcex_postfix && d->arity != VHcex_prefix && !IsComparison(n) &&
           Builtin(n) && VHcex_SignatureKindOf(n) == kind;
}

// A chain of infix operators, as long as a program writes it (a + b + c ...
// nests to the left): the operands from the innermost link outwards, each
// link folded after its operands, without a level of recursion per link.
void NormalizeInfixChain(Node** ref) {
    // Holds slots and not nodes, so a folded link is seen by the next outer one as its left
    // operand. Thus 1 + 2 + a becomes 3 + a. Nothing is regrouped, so a + 1 + 2 stays as written.
    std::vector<Node**> links;
    Node** r = ref;
    while (IsPlainInfix(*r)) {
        links.push_back(r);
        r = LeftRef(*r);
    }
    Normalize(r);
    // Each slot lies inside the node of the next outer link. Going from the innermost outwards
    // keeps the slots valid, because a node is replaced only after the slots within it are done.
    for (size_t k = links.size(); k-- > 0;) {
        Node** link = links[k];
        Normalize(RightRef(*link));
        if (Builtin(*link)) FoldInfix(link);
    }
}

// A chain of AND or of OR, nested to the right once rotated: the operands
// first, then the links folded from the innermost outwards.
void NormalizeLogicChain(Node** ref, uint32_t kind) {
    std::vector<Node**> links;
    Node** r = ref;
    for (;;) {
        links.push_back(r);
        // Rotate leaves *r as the head, so the slot just stored remains correct. It runs again at
        // each link, since the right operand may itself be nested to the left.
        Rotate(*r, kind);
        Normalize(LeftRef(*r));
        Node** next = RightRef(*r);
        if (!IsLogicLink(*next, kind)) {
            Normalize(next);
            break;
        }
        r = next;
    }
    // By the time a link is folded, its right operand is final, so TRUE AND (TRUE AND x) shrinks
    // to x.
    for (size_t k = links.size(); k-- > 0;) FoldLogic(links[k], kind == VHcex_nodeAndOperator);
}

// Pass 2 for one slot: picks the treatment by node shape. Nodes that are neither values nor
// operators are left unchanged, without a visit to anything below them.
void Normalize(Node** ref) {
    Node* n = *ref;
    if (!n) return;
    if (IsValueNode(n)) {
        if (VHcex_ValueType(n) == VHcex_typeError) return;
        if (VHcex_ValueType(n) == VHcex_typeStringSet) {
            BuildStringSet(ref);
            return;
        }
        Normalize(VHcex_ChildRef(n, VHcex_fValueExpression));
        Node* e = VHcex_ValueExpression(n);
        // Parentheses around a literal no longer separate anything, so they go and the outer
        // operator can fold: (2 + 3) * 4 becomes 5 * 4 and then 20.
        if (e && (e->kind == VHcptt_kindNumericLiteral || e->kind == VHcptt_kindStringLiteral ||
                  e->kind == VHcptt_kindNumericText || e->kind == VHcptt_kindSwitchLiteral))
            *ref = e;
        return;
    }
    if (!IsOperatorNode(n)) return;
    const VHcex_operatorDef* d = DefinitionOf(n);
    if (d->arity == VHcex_postfix) {
        Normalize(LeftRef(n));
        return;
    }
    // Operands come first, then folding, and only for built-in operators.
    if (d->arity == VHcex_prefix) {
        Normalize(RightRef(n));
        if (Builtin(n)) FoldPrefix(ref);
        return;
    }
    if (IsComparison(n)) {
        NormalizeComparison(ref);
        return;
    }
    if (IsPlainInfix(n)) {
        NormalizeInfixChain(ref);
        return;
    }
    // IsPlainInfix has turned down just the six built-in kinds listed below, so any other kind
    // here is an internal error.
    uint32_t kind = VHcex_SignatureKindOf(n);
    switch (kind) {
    case VHcex_nodeAndOperator:
    case VHcex_nodeOrOperator: NormalizeLogicChain(ref, kind); return;
    case VHcex_nodeJoin:
        Rotate(n, kind);
        MergeJoin(ref);
        return;
    case VHcex_nodeDrop:
    case VHcex_nodePatternSequence:
    case VHcex_nodePatternAlternation:
        // Regroups s op p op q to s op (p op q). For DROP, RewriteDrop depends on this shape.
        Rotate(n, kind);
        NormalizeChainLefts(n, kind);
        return;
    default: Internal(__LINE__);
    }
}

// ---- pass 3: rewriting --------------------------------------------------

void Rewrite(Node** ref);

// A numeric literal as written becomes a numeric literal; the signature is
// looked up again with counter in its place.
void ConvertNumericTexts(Node* n) {
    // Needs an operator node with a signature. It must run before pass 3 overwrites n->kind,
    // because the signature is found through the operator node.
    const VHcex_operatorDef* d = DefinitionOf(n);
    const VHcex_operatorSignature* s = SignatureOf(n);
    bool changed = false;
    Node* left = VHcex_Left(n);
    Node* right = VHcex_Right(n);
    if (left && left->kind == VHcptt_kindNumericText) {
        VHcex_SetChild(n, VHcex_fLeft, ToNumber(left));
        changed = true;
    }
    if (right && right->kind == VHcptt_kindNumericText) {
        VHcex_SetChild(n, VHcex_fRight, ToNumber(right));
        changed = true;
    }
    if (!changed) return;
    const VHcex_operatorSignature* again = nullptr;
    // A prefix or postfix operator has one operand, so a change means that it is a counter now.
    // For an infix operator just the sides typed as numeric literals are replaced and the other
    // keeps its type.
    if (d->arity == VHcex_prefix) {
        again = VHcex_FindPrefixSignature(d, VHcex_typeCounter, VHcex_typeCounter, 1, nullptr, 0);
    } else if (d->arity == VHcex_postfix) {
        again = VHcex_FindPostfixSignature(d, VHcex_typeCounter, VHcex_typeCounter);
    } else {
        uint32_t lt = s->left->type, ls = s->left->subtype, rt = s->right->type,
                 rs = s->right->subtype;
        if (lt == VHcex_typeNumericLiteral) lt = ls = VHcex_typeCounter;
        if (rt == VHcex_typeNumericLiteral) rt = rs = VHcex_typeCounter;
        again = VHcex_FindInfixSignature(d, lt, ls, nullptr, rt, rs, nullptr);
    }
    // If no signature fits, the old one stays.
    if (again) VHcex_SetChild(n, VHcex_fOperatorSignature, again);
}

// Chooses the format node kind from the last character of a literal format, or from the value's
// type if the format is known only at run time. Errors are reported and replaced by an empty
// string, so the slot still holds text.
void RewriteFormat(Node** ref) {
    Node* n = *ref;
    Node* format = VHcex_Left(n);
    Node* value = VHcex_Right(n);
    uint32_t valueType = SignatureOf(n)->right->type;
    // A literal converted just before may still have the old signature, so its node kind overrides
    // the type found there.
    if (value && value->kind == VHcptt_kindNumericLiteral) valueType = VHcex_typeCounter;
    char* detail = VHcfe_DetailBuffer();
    uint32_t kind = 0;
    char last = '?';
    if (format->kind == VHcptt_kindStringLiteral) {
        size_t length = VHcex_LiteralLength(format);
        last = length ? VHcex_LiteralText(format)[length - 1] : '\0';
        // The test of last comes first because strchr also finds the terminating zero; without it
        // an empty format would pass as a number format. With it, an empty format goes to the
        // error branch.
        if (last && std::strchr("ABDIYabdiy", last)) {
            if (valueType == VHcex_typeCounter || valueType == VHcex_typeString)
                kind = VHcex_nodeFormatNumber;
        } else if (last == 'G' || last == 'g') {
            if (valueType == VHcex_typeString) kind = VHcex_nodeFormatString;
        } else {
            std::string text(VHcex_LiteralText(format), length);
            VHcfe_FormatText(detail, VHcfe_detailSize, VHcfe_Text(VHmsg_formatStringIs),
                             text.c_str());
            VHcfe_ReportError(VHerr_missingFormatItem, detail, "");
            Node* empty = VHcex_NewNode();
            VHcex_InitEmptyStringNode(empty);
            *ref = empty;
            return;
        }
    } else {
        if (valueType == VHcex_typeCounter)
            kind = VHcex_nodeFormatNumber;
        else if (valueType == VHcex_typeString)
            kind = VHcex_nodeFormatStringAsNumber;
    }
    // The format item and the value's type do not go together, for example G with a counter. For a
    // format that is not literal, last still holds the question mark and appears in the message.
    if (kind == 0) {
        VHcfe_Format(detail, VHcfe_detailSize, VHcex_textFormatNeedsString, last);
        VHcfe_ReportError(VHerr_missingFormatItem, detail, "");
        Node* empty = VHcex_NewNode();
        VHcex_InitEmptyStringNode(empty);
        *ref = empty;
        return;
    }
    n->kind = kind;
}

bool IsDropLink(const Node* n) {
    return IsOperatorNode(n) && Builtin(n) && VHcex_SignatureKindOf(n) == VHcex_nodeDrop;
}

// s DROP p DROP q, right-nested by pass 2 into s DROP (p DROP q), drops p
// followed by q: every further DROP link down the right operands becomes a
// sequence. The links are relabelled before their operands are rewritten,
// since rewriting a link first would make it a DROP of a pattern; a DROP in
// parentheses inside a pattern is no link and stays a DROP of its own.
void RewriteDrop(Node* n) {
    Rewrite(LeftRef(n));
    Node** rest = RightRef(n);
    while (IsDropLink(*rest)) {
        Node* link = *rest;
        link->kind = VHcex_nodePatternSequence;
        Rewrite(LeftRef(link));
        rest = RightRef(link);
    }
    // The right operand of the last link, or of n itself if there was no further link. A DROP in
    // parentheses arrives here as a value node and is rewritten on its own.
    Rewrite(rest);
    ConvertNumericTexts(n);
    n->kind = VHcex_nodeDrop;
}

// Pass 3 for one slot. Value wrappers have done their work as chain borders and are removed,
// parenthesised or not, except for error values.
void Rewrite(Node** ref) {
    Node* n = *ref;
    if (!n) return;
    if (IsValueNode(n)) {
        if (VHcex_ValueType(n) == VHcex_typeError) return;
        *ref = VHcex_ValueExpression(n);
        Rewrite(ref);
        return;
    }
    if (n->kind == VHcptt_kindStringSet) {
        for (Node* cell = n; cell; cell = VHcex_SetNext(cell))
            Rewrite(VHcex_ChildRef(cell, VHcex_fSetMember));
        return;
    }
    // These kinds can already exist before this pass, because FoldCascade builds AND nodes in pass
    // 2.
    if (n->kind == VHcptt_kindAnd || n->kind == VHcptt_kindOr) {
        Rewrite(LeftRef(n));
        Rewrite(RightRef(n));
        return;
    }
    if (n->kind == VHcptt_kindNot) {
        Rewrite(LeftRef(n));
        return;
    }
    if (!IsOperatorNode(n)) return;
    // Must precede the general rewriting of operands below, which would turn the inner links into
    // DROP nodes before they could be relabelled.
    if (IsDropLink(n)) {
        RewriteDrop(n);
        return;
    }
    Rewrite(LeftRef(n));
    Rewrite(RightRef(n));
    // Operators of the program's own remain operator nodes, with their operands rewritten.
    if (!Builtin(n)) return;
    ConvertNumericTexts(n);
    // Read after the conversion, which may have set another signature, and before n->kind changes,
    // since VHcex_SignatureKindOf gives 0 once the node is no operator.
    uint32_t kind = VHcex_SignatureKindOf(n);
    switch (kind) {
    case VHcex_nodeMinus:
    case VHcex_nodeTimes:
    case VHcex_nodePlus:
    case VHcex_nodeBase:
    case VHcex_nodeBinary:
    case VHcex_nodeDifference:
    case VHcex_nodeDivide:
    case VHcex_nodeMask:
    case VHcex_nodeModulo:
    case VHcex_nodeShift:
    case VHcex_nodeUnion:
    case VHcex_nodeJoin:
    case VHcex_nodeRepeated:
    case VHcex_nodeTake:
    case VHcex_nodePatternSequence:
    case VHcex_nodePatternAlternation:
    case VHcex_nodePatternOptional:
    case VHcex_nodePatternOneOrMore:
    case VHcex_nodePatternZeroOrMore: n->kind = kind; return;
    case VHcex_nodeNegate:
    case VHcex_nodeUnaryPlus:
    case VHcex_nodeStringToNumber:
    case VHcex_nodeIdentity:
    case VHcex_nodeNumberToString:
    case VHcex_nodeComplement:
        n->kind = kind;
        // A unary operator leaves pass 3 with its operand in fOperand. The copy has to come before
        // the right slot is cleared.
        VHcex_Word(n, VHcex_fOperand) = VHcex_Word(n, VHcex_fRight);
        VHcex_Word(n, VHcex_fRight) = 0;
        return;
    case VHcex_nodeAndOperator: n->kind = VHcptt_kindAnd; return;
    case VHcex_nodeOrOperator: n->kind = VHcptt_kindOr; return;
    case VHcex_nodeNotOperator:
        n->kind = VHcptt_kindNot;
        VHcex_Word(n, VHcex_fOperand) = VHcex_Word(n, VHcex_fRight);
        VHcex_Word(n, VHcex_fRight) = 0;
        return;
    case VHcex_nodeMatches:
    case VHcex_nodeMatchesUnanchored:
        // Both forms share one node kind, and the flag keeps the difference.
        n->kind = VHcex_nodeMatches;
        VHcex_Word(n, VHcex_fMatchesUnanchored) = kind == VHcex_nodeMatchesUnanchored ? 1 : 0;
        return;
    case VHcex_nodeFormat: RewriteFormat(ref); return;
    default: return;  // comparisons and the rest stay operator nodes
    }
}

// Orders two literals by unsigned byte value, through the case map if folded is set. If one text
// is the beginning of the other, the shorter is less: "ab" < "abc".
int CompareBytes(const Node* a, const Node* b, bool folded) {
    size_t la = VHcex_LiteralLength(a), lb = VHcex_LiteralLength(b);
    const unsigned char* ta = reinterpret_cast<const unsigned char*>(VHcex_LiteralText(a));
    const unsigned char* tb = reinterpret_cast<const unsigned char*>(VHcex_LiteralText(b));
    const unsigned char* map = VHcfe_CaseMap();
    size_t n = la < lb ? la : lb;
    for (size_t i = 0; i < n; ++i) {
        unsigned char x = folded ? map[ta[i]] : ta[i];
        unsigned char y = folded ? map[tb[i]] : tb[i];
        if (x != y) return x < y ? -1 : 1;
    }
    return la == lb ? 0 : la < lb ? -1 : 1;
}

// The mask has one bit for each outcome that satisfies the relation, so "less or equal" holds when
// its less bit or its equal bit matches the order.
bool RelationHolds(uint32_t mask, int order) {
    uint32_t bit = order < 0 ? VHcex_relLess : order == 0 ? VHcex_relEqual : VHcex_relGreater;
    return (mask & bit) != 0;
}

// ---- the pattern-operand pass -----------------------------------------

bool PatternKindLeftAlone(uint32_t k) {
    // The range tests depend on the order of the enumerators: a kind inserted inside one of these
    // ranges is skipped by the pattern walk without further notice.
    return k == VHcex_nodeStringLiteral || k == VHcex_nodePatternExactCount ||
           k == VHcex_nodePatternLookahead || k == VHcex_nodePatternLookaheadNot ||
           (k >= VHcex_nodePatternCharClass && k <= VHcex_nodePatternCaptureOptional) ||
           (k >= VHcex_nodePatternOneOrMore && k <= VHcex_nodePatternPositional) ||
           (k >= VHcex_nodePatternCapture && k <= VHcex_nodePatternCaseless);
}

Node* Wrap(uint32_t kind, Node* inner, bool* marked) {
    Node* w = VHcex_NewNode();
    w->kind = kind;
    // The wrapped expression goes into fWrappedValue, and fOperand is cleared. Setting marked
    // makes the caller raise the context flag.
    VHcex_Word(w, VHcex_fOperand) = 0;
    VHcex_SetChild(w, VHcex_fWrappedValue, inner);
    *marked = true;
    return w;
}

void WalkPatternOperand(Node** ref, bool* marked) {
    Node* n = *ref;
    if (!n) return;
    uint32_t k = n->kind;
    if (PatternKindLeftAlone(k)) return;
    if (IsValueNode(n)) {
        uint32_t t = VHcex_ValueType(n);
        if (t == VHcex_typeError || t == VHcex_typeStringSet) return;
        // A pattern value that has been through this walk is not walked again.
        if (t == VHcex_typePattern && VHcex_ValueNormalised(n) == 1) return;
        Node** inner = VHcex_ChildRef(n, VHcex_fValueExpression);
        // A call of a function that returns a switch is a pattern condition.
        if (*inner && (*inner)->kind == VHcex_nodeFunctionCall) {
            *inner = Wrap(t == VHcex_typeSwitch ? VHcex_nodePatternSwitchFunction
                                                : VHcex_nodePatternRunTimeText,
                          *inner, marked);
            return;
        }
        WalkPatternOperand(inner, marked);
        return;
    }
    switch (k) {
    case VHcptt_kindOperator:
    case VHcex_nodePatternSequence:
    case VHcex_nodePatternAlternation:
        WalkPatternOperand(LeftRef(n), marked);
        WalkPatternOperand(RightRef(n), marked);
        return;
    // Only the left operand is walked; the other parts of a count range are not wrapped.
    case VHcex_nodePatternCountRange: WalkPatternOperand(LeftRef(n), marked); return;
    // Already wrapped, so just the flag is needed. Without this case a second walk would reach the
    // default and wrap the node twice.
    case VHcex_nodePatternRunTimeText:
    case VHcex_nodePatternCondition: *marked = true; return;
    case VHcex_nodeFunctionCall: *ref = Wrap(VHcex_nodePatternRunTimeText, n, marked); return;
    // Whatever is not known as a pattern is taken as text that is computed at run time.
    default: *ref = Wrap(VHcex_nodePatternRunTimeText, n, marked); return;
    }
}

}  // namespace

void VHcex_NormalizePatternOperand(VHcptt_expressionNode** tree, VHcgn_codeGenContext* context) {
    bool marked = false;
    WalkPatternOperand(tree, &marked);
    // The flag is only ever set here, never cleared, so one marked operand is enough for the whole
    // context. A null context or info skips it.
    if (marked && context && context->info) context->info->word[VHcgn_infoPatternFlag] = 1;
}

// Gives 0 for null, for other nodes and for operators of the program's own. Comparing the result
// with a built-in kind thus keeps overloaded operators out of the regrouped chains.
uint32_t VHcex_SignatureKindOf(const VHcptt_expressionNode* node) {
    if (!IsOperatorNode(node)) return 0;
    const VHcex_operatorSignature* s = SignatureOf(node);
    return s && s->builtin ? s->nodeKind : 0;
}

void VHcex_NormalizeExpression(VHcptt_expressionNode** tree, VHcgn_codeGenContext* context) {
    (void)context;
    // The tree pointer itself must not be null. An empty tree or one with an error at its root is
    // left unchanged.
    if (!*tree || VHcex_IsErrorNode(*tree)) return;
    Unwrap(tree);
    Normalize(tree);
    Rewrite(tree);
    // A literal as written that is the whole value is a number from here on.
    if ((*tree)->kind == VHcptt_kindNumericText) *tree = ToNumber(*tree);
}

uint32_t VHcex_ComparisonKindToRelation(uint32_t kind, uint32_t* caseFolded) {
    // Built from the relation bits that RelationHolds tests. The entries follow the order of the
    // enumerators from equal to greater-equal, in both the plain and the caseless range, so
    // reordering either one breaks the lookup.
    static constexpr uint32_t masks[6] = {2, 5, 1, 3, 4, 6};
    if (kind >= VHcex_nodeEqual && kind <= VHcex_nodeGreaterEqual) {
        *caseFolded = 0;
        return masks[kind - VHcex_nodeEqual];
    }
    if (kind >= VHcex_nodeEqualCaseless && kind <= VHcex_nodeGreaterEqualCaseless) {
        *caseFolded = 1;
        return masks[kind - VHcex_nodeEqualCaseless];
    }
    Internal(__LINE__);
}

void VHcex_SplitInequality(uint32_t* kind, uint32_t* mask, uint32_t* negate) {
    // An inequality becomes an equality whose result is to be negated. For other kinds only
    // *negate is written, so the caller must have set *mask already.
    if (*kind == VHcex_nodeNotEqual || *kind == VHcex_nodeNotEqualCaseless) {
        *kind = *kind == VHcex_nodeNotEqual ? VHcex_nodeEqual : VHcex_nodeEqualCaseless;
        *mask = VHcex_relEqual;
        *negate = 1;
        return;
    }
    *negate = 0;
}

int VHcex_IsConstantNode(const VHcptt_expressionNode* node) {
    if (!node) return 0;
    switch (node->kind) {
    case VHcptt_kindNumericLiteral:
    case VHcptt_kindStringLiteral:
    case VHcptt_kindSwitchLiteral: return 1;
    // A set is constant only if each cell has a member and that member is a string literal.
    case VHcptt_kindStringSet:
        for (const Node* cell = node; cell; cell = VHcex_SetNext(cell))
            if (!VHcex_SetMember(cell) || VHcex_SetMember(cell)->kind != VHcptt_kindStringLiteral)
                return 0;
        return 1;
    default: return 0;
    }
}

// Both operands should pass VHcex_IsConstantNode and the comparison must be built in. The order of
// the cases matters: switches first, then numbers, then texts, because a number on either side
// makes the whole comparison numeric.
int VHcex_CompareConstants(const VHcptt_expressionNode* comparison,
                           const VHcptt_expressionNode* left, const VHcptt_expressionNode* right) {
    uint32_t kind = VHcex_SignatureKindOf(comparison);
    uint32_t folded = 0;
    uint32_t mask = VHcex_ComparisonKindToRelation(kind, &folded);
    uint32_t lk = left->kind, rk = right->kind;
    if (lk == VHcptt_kindSwitchLiteral || rk == VHcptt_kindSwitchLiteral) {
        // Switches compare only with switches, and only for equal or not equal.
        if (lk != rk || (kind != VHcex_nodeEqual && kind != VHcex_nodeNotEqual)) Internal(__LINE__);
        bool equal = (VHcex_TruthValue(left) != 0) == (VHcex_TruthValue(right) != 0);
        return kind == VHcex_nodeEqual ? equal : !equal;
    }
    // A string beside a number is converted, so "10" > 9 is true, while "10" > "9" compares bytes
    // and is false. If the text is no number, the relation counts as false.
    if (lk == VHcptt_kindNumericLiteral || rk == VHcptt_kindNumericLiteral) {
        int32_t a = 0, b = 0;
        if (lk == VHcptt_kindNumericLiteral)
            a = VHcex_LiteralValue(left);
        else if (lk != VHcptt_kindStringLiteral || !TextToNumber(left, &a))
            return 0;
        if (rk == VHcptt_kindNumericLiteral)
            b = VHcex_LiteralValue(right);
        else if (rk != VHcptt_kindStringLiteral || !TextToNumber(right, &b))
            return 0;
        return RelationHolds(mask, a < b ? -1 : a == b ? 0 : 1);
    }
    if (lk == VHcptt_kindStringLiteral && rk == VHcptt_kindStringLiteral)
        return RelationHolds(mask, CompareBytes(left, right, folded != 0));
    if (lk == VHcptt_kindStringLiteral && rk == VHcptt_kindStringSet) {
        // Not-equal has to hold against each member, so one match makes it false; the other
        // relations need just one member that fits. With the set a, b the text b is equal to the
        // set, and "b" not equal to it is false.
        bool notEqual = kind == VHcex_nodeNotEqual || kind == VHcex_nodeNotEqualCaseless;
        for (const Node* cell = right; cell; cell = VHcex_SetNext(cell)) {
            int order = CompareBytes(left, VHcex_SetMember(cell), folded != 0);
            if (notEqual) {
                if (order == 0) return 0;
            } else if (RelationHolds(mask, order)) {
                return 1;
            }
        }
        return notEqual ? 1 : 0;
    }
    Internal(__LINE__);
}
