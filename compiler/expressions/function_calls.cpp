// Function-call parsing and checks (see function_calls.h).
#include "compiler/expressions/function_calls.h"

#include <cstring>
#include <string>

#include "compiler/codegen/context.h"
#include "compiler/codegen/function_table.h"
#include "compiler/expressions/expression_parser.h"
#include "compiler/expressions/nodes.h"
#include "compiler/expressions/conversions.h"
#include "compiler/expressions/numeric_operands.h"
#include "compiler/expressions/shelf_items.h"
#include "compiler/expressions/string_operands.h"
#include "compiler/expressions/tests.h"
#include "compiler/frontend/break_declarations.h"
#include "compiler/frontend/keyword_table.h"
#include "compiler/frontend/keywords.h"
#include "compiler/frontend/name_levels.h"
#include "compiler/frontend/parser.h"
#include "compiler/frontend/symbol_table.h"
#include "compiler/frontend/shelf_arguments.h"
#include "compiler/frontend/support.h"
#include "compiler/frontend/tokens.h"

// A value of another kind (a counter, switch, string or number) or of
// another opaque type goes through the conversion functions, as in a SET of
// an opaque shelf: one that none converts is refused before code is made
// for it.
VHcptt_expressionNode* VHcex_ParseOpaqueValue(uint32_t precedence, uint32_t subtype,
                                              VHcgn_codeGenContext* context) {
    // The caller chooses how far the expression reaches through the precedence: ParseValue passes
    // 54 for an argument inside parentheses and 95 for one that stands bare.
    VHcptt_expressionNode* n = VHcex_ParseExpression(precedence, 0, context);
    uint32_t type = VHcex_ValueType(n);
    uint32_t ofType = VHcex_ValueSubtype(n);
    // These four kinds go to conversion whatever subtype is wanted, because none of them is opaque
    // to begin with.
    bool otherKind = type == VHcex_typeCounter || type == VHcex_typeSwitch ||
                     type == VHcex_typeString || type == VHcex_typeNumericLiteral;
    // Subtypes are compared for plain value nodes; an opaque result of another node kind is
    // returned as it was parsed.
    bool otherOpaque = n->kind == VHcptt_kindValue && type == VHcex_typeOpaque && ofType != subtype;
    // An error node is passed through untouched, so an operand that failed to parse isn't
    // converted as well. The conversion takes the node's address and may put another node in its
    // place, which is why n is returned and not the node first parsed.
    if (!VHcex_IsErrorNode(n) && (otherKind || otherOpaque))
        VHcex_CoerceToType(&n, VHcex_typeOpaque, subtype);
    return n;
}

namespace {

using Node = VHcptt_expressionNode;

// Both tests are needed: the character alone could also be the text of a token that is not an
// operator.
bool AtComma() { return VHcfe_TokenKindIs(VHcfe_tokOperator) && VHcfe_TokenIsCharacter(','); }

// Whether the current token is the named herald (compared folded).
bool AtHerald(const char* text, size_t length) {
    // The length is tested before the first character is read, so an empty token isn't indexed. A
    // word that starts with '#' is refused whatever the herald's text is.
    if (!VHcfe_TokenKindIs(VHcfe_tokName) || VHcfe_token.length == 0 || VHcfe_token.text[0] == '#')
        return false;
    // Unequal lengths are settled here, before the two strings are built.
    if (VHcfe_token.length != length) return false;
    // Folding writes into the text it is given, so both sides are copied first; the token and the
    // herald record keep their spelling.
    std::string folded(VHcfe_token.text, VHcfe_token.length);
    VHcfe_FoldInPlace(folded.data(), folded.size());
    std::string herald(text, length);
    VHcfe_FoldInPlace(herald.data(), herald.size());
    return folded == herald;
}

// The herald's text is printed by its length and needs no terminator. The text is quoted for a
// herald of kind none too: the record made in VHcgn_CompileFunctionCall with "a value" and length
// 7 is reported as 'a value'.
void ReportExpectingHerald(const VHcgn_herald& h) {
    char* text = VHcfe_DescriptionBuffer();
    if (h.kind == VHcgn_heraldComma)
        VHcfe_Format(text, VHcfe_detailSize, "','");
    else
        VHcfe_Format(text, VHcfe_detailSize, "'%.*s'", static_cast<int>(h.length), h.text);
    VHcfe_ReportExpecting(text);
}

// The herald reader: whether the argument is present.
bool ReadHerald(const VHcgn_argumentRecord* a, const VHcgn_herald& h) {
    // A remainder argument counts as optional here whatever its own flag says, so a list without
    // further values is accepted silently.
    bool optional = a->optional || a->classBits == VHcgn_classRemainder;
    if (h.kind == VHcgn_heraldComma) {
        if (AtComma()) {
            VHcfe_AcceptToken();
            return true;
        }
    } else if (h.kind == VHcgn_heraldNamed) {
        if (AtHerald(h.text, h.length)) {
            VHcfe_AcceptToken();
            return true;
        }
    } else {
        // With no herald there is nothing to look for: the argument is taken as present and its
        // value parser judges the token.
        return true;
    }
    // Nothing is consumed when the herald is missing, so the same token can still be matched
    // against the herald of the next argument.
    if (!optional) ReportExpectingHerald(h);
    return false;
}

// The kind picks the grammar and the parentheses pick its extent: a full expression inside them, a
// single operand outside, which leaves a herald that follows for ReadHerald. The subtype matters
// for kind 5 alone, and a kind outside 2 to 5 is parsed without an expected type.
Node* ParseValue(uint32_t kind, uint32_t subtype, bool parenthesised,
                 VHcgn_codeGenContext* context) {
    switch (kind) {
    case 2:
        return parenthesised ? VHcex_ParseNumericExpression(context)
                             : VHcex_ParseNumericOperand(context);
    case 4:
        return parenthesised ? VHcex_ParseStringExpression(context)
                             : VHcex_ParseStringOperand(context);
    case 3:
        return parenthesised ? static_cast<Node*>(VHcex_ParseGuardCondition(context))
                             : VHcex_ParseSwitchOperand(context);
    case 5: return VHcex_ParseOpaqueValue(parenthesised ? 54 : 95, subtype, context);
    default: return VHcex_ParseExpression(parenthesised ? 54 : 95, 0, context);
    }
}

// A node with all its words cleared (pool nodes come back as they were).
Node* NewArgumentNode(uint32_t kind) {
    Node* n = VHcex_NewNode();
    n->kind = kind;
    for (uintptr_t& w : n->word) w = 0;
    return n;
}

// A comma or an absent herald has no name to enter, so it adds nothing to the scope.
void AddHeraldName(const VHcgn_herald& h) {
    if (h.kind == VHcgn_heraldNamed) VHcfe_AddScopeName(h.text, h.length, h.keyword);
}

}  // namespace

// Opening parentheses are counted before the operand and closing ones are taken off the count
// after it. The reference is returned even when some stay open; the reports don't discard it.
Node* VHcex_ParseShelfArgument(VHcgn_codeGenContext* context, uint32_t* type, uint32_t position,
                               const char* owner) {
    uint32_t open = 0;
    while (VHcfe_TokenKindIs(VHcfe_tokOpenParen)) {
        // One barrier covers the whole run of parentheses: the count is 0 just for the first of
        // them, and the single pop below matches this single push.
        if (open++ == 0) VHcfe_PushScopeBarrier();
        VHcfe_AcceptToken();
    }
    Node* reference = VHcex_ParseShelfOperand(context, type);
    if (open == 0) return reference;
    VHcfe_PopScopeBarrier();
    // Closing parentheses beyond the count are left alone, since they belong to the call around
    // the argument. What remains in open is the number missing: "((s)" leaves 1 and gets the short
    // message, "(((s)" leaves 2 and gets the message with the argument's position and owner.
    while (open > 0 && VHcfe_TokenKindIs(VHcfe_tokCloseParen)) {
        VHcfe_AcceptToken();
        --open;
    }
    if (open == 1) {
        VHcfe_ReportExpecting("')'");
    } else if (open > 1) {
        char* detail = VHcfe_DetailBuffer();
        VHcfe_Format(detail, VHcfe_detailSize,
                     "Need %d '%s's to close argument #%d of function %s.", static_cast<int>(open),
                     ")", static_cast<int>(position), owner);
        VHcfe_ReportSyntaxError(detail);
    }
    return reference;
}

Node* VHcex_ParseSpecifiedTest(Node* shelf, VHcgn_codeGenContext* context) {
    (void)context;
    if (!VHcfe_TokenKindIs(VHcfe_tokName)) return nullptr;
    bool isnt = VHcfe_TestKeyword(VHcfe_kwISNT, VHcfe_lookupQuiet) != 0;
    if (!isnt && !VHcfe_TestKeyword(VHcfe_kwIS, VHcfe_lookupQuiet)) return nullptr;
    // The second word is looked at while the first is still current. Both are accepted below once
    // both have matched, so an IS that starts something else stays for the caller.
    if (!VHcfe_TestNextTokenKeyword(VHcfe_kwSPECIFIED, VHcfe_lookupQuiet)) return nullptr;
    VHcfe_AcceptToken();
    VHcfe_AcceptToken();
    Node* test = NewArgumentNode(VHcex_kindSpecifiedTest);
    // The test keeps the shelf's entry and not the reference node, so the node's kind is saved in
    // a word of its own.
    VHcex_SetChild(test, VHcex_fSpecifiedEntry, VHcex_ShelfEntry(shelf));
    VHcex_Word(test, VHcex_fSpecifiedKind) = shelf->kind;
    if (!isnt) return test;
    // ISNT has no node kind of its own: it is the IS test under a negation, so code that handles
    // the test sees one form.
    Node* negation = NewArgumentNode(VHcptt_kindNot);
    VHcex_SetChild(negation, VHcex_fOperand, test);
    return negation;
}

// Reads back the pointer that VHcgn_CompileFunctionCall stored in the word, so the node must be a
// function call.
VHcgn_functionRecord* VHcex_CallFunction(const Node* call) {
    return reinterpret_cast<VHcgn_functionRecord*>(VHcex_Word(call, VHcex_fCallFunction));
}

// Null when the function has no argument records, because no cell is then linked.
Node* VHcex_CallArguments(const Node* call) { return VHcex_Child(call, VHcex_fCallArguments); }

// A stream function and a source function both give their result as a string; a return kind not
// listed here gives 0.
uint32_t VHcex_FunctionResultType(const VHcgn_functionRecord* f) {
    switch (f->returnKind) {
    case VHcgn_returnCounter: return VHcex_typeCounter;
    case VHcgn_returnSwitch: return VHcex_typeSwitch;
    case VHcgn_returnStream:
    case VHcgn_returnSource: return VHcex_typeString;
    case VHcgn_returnOpaque: return VHcex_typeOpaque;
    default: return 0;
    }
}

// Walks the function's argument records in order and makes one argument node for each, given or
// not, so that the cells of the call run parallel to the records. Most errors are reported and the
// parse goes on, which keeps the rest of the call's tokens from being read as something else. An
// unknown name is different: the error node is returned with the name still current.
Node* VHcgn_CompileFunctionCall(uint32_t table, VHcgn_codeGenContext* context) {
    // The name is folded in the token itself, so the text as written is gone after this.
    VHcfe_FoldInPlace(VHcfe_token.text, VHcfe_token.length);
    VHcgn_functionRecord* f =
        VHcgn_FindFunction(VHcfe_token.text, VHcfe_token.length, table ? 1 : 0);
    if (!f) {
        VHcfe_ReportExpecting("a function name");
        return VHcex_ErrorNode();
    }
    // The report doesn't stop the parse: the call is still read to its end.
    if (VHcfe_BreakRuleBeingCompiled()) {
        char* detail = VHcfe_DetailBuffer();
        VHcfe_Format(detail, VHcfe_detailSize,
                     "Function calls aren't allowed in the conditions for %s or %s rules.",
                     VHcfe_KeywordName(VHcfe_kwINSERTION_BREAK),
                     VHcfe_KeywordName(VHcfe_kwREPLACEMENT_BREAK));
        VHcfe_ReportError(VHerr_functionCallNotAllowed, detail, "");
    }
    // Set as soon as the function is known, before the arguments are parsed. Both the context and
    // its info may be null.
    if (context && context->info) context->info->word[VHcgn_infoCallsFunction] = 1;
    VHcfe_AcceptToken();
    Node* call = NewArgumentNode(VHcex_kindFunctionCall);
    VHcex_SetChild(call, VHcex_fCallFunction, f);
    VHcex_Word(call, VHcex_fCallReturnKeyword) = f->returnKeyword;
    VHcex_Word(call, VHcex_fCallClass) = f->callClassFlag & 1;
    // 13 and 16 are the values of VHcex_binaryMode and VHcex_buffered in input_sources.h. They are
    // the defaults; ModifiedSource overwrites both words when the call follows a mode or buffering
    // modifier.
    VHcex_Word(call, VHcex_fCallMode) = 13;
    VHcex_Word(call, VHcex_fCallBuffering) = 16;
    // A copy of the declared form, cleared when '(' is missing. The arguments are then read as
    // bare operands, and the end of the call neither asks for ')' nor pops a barrier that was not
    // pushed.
    bool parenthesised = f->parenthesised != 0;
    if (parenthesised) {
        if (VHcfe_TokenKindIs(VHcfe_tokOpenParen)) {
            VHcfe_AcceptToken();
            VHcfe_PushScopeBarrier();
        } else {
            VHcfe_ReportExpecting("'('");
            parenthesised = false;
        }
    }
    // A name scope is needed where a herald can follow a value: with two or more arguments, or
    // with a single one that repeats. A function with one plain argument opens none.
    bool scope = f->argumentCount > 1 || (f->argumentCount == 1 && f->hasRemainder);
    if (scope) VHcfe_OpenNameScope();
    uint32_t values = 0;
    uint32_t positions = 0;
    Node* firstCell = nullptr;
    // Points at the slot where the next cell goes, first the head and then each cell's next field,
    // so cells are appended in record order without walking the list.
    Node** tail = &firstCell;
    uint32_t index = 0;
    bool hidden = false;
    for (VHcgn_argumentRecord* a = f->arguments; a; a = a->next, ++index) {
        // The heralds of the arguments that may follow go into the
        // argument-name scope, so that they end the expression before them.
        if (scope) {
            // The names run up to and including the first argument that must come, since nothing
            // beyond it can follow directly. With optional B and C, then required D, then E after
            // the current one, B, C and D are added and E is left out. A remainder argument ends
            // the run too.
            for (VHcgn_argumentRecord* b = a->next; b; b = b->next) {
                AddHeraldName(b->herald);
                if (!b->optional || b->classBits == VHcgn_classRemainder) break;
            }
            // This looks at the declaration and not at the local copy, so a call whose '(' was
            // missing doesn't hide names. The flag makes sure that they are unhidden once, after
            // the loop.
            if (!f->parenthesised && !a->next && !hidden) {
                VHcfe_HideOuterScopeNames();
                hidden = true;
            }
        }
        bool present;
        // Inside parentheses the first value follows '(' directly and no herald is looked for; ")"
        // at once means an empty remainder. Without parentheses a named herald is read, and any
        // other herald leaves the argument present.
        if (index == 0) {
            if (parenthesised)
                present = !(a->classBits == VHcgn_classRemainder &&
                            VHcfe_TokenKindIs(VHcfe_tokCloseParen));
            else
                present = a->herald.kind == VHcgn_heraldNamed ? ReadHerald(a, a->herald) : true;
        } else {
            present = ReadHerald(a, a->herald);
        }
        // An empty "()" makes a first argument that is not a remainder absent, which is an error
        // unless it is optional.
        if (parenthesised && index == 0 && VHcfe_TokenKindIs(VHcfe_tokCloseParen) &&
            a->classBits != VHcgn_classRemainder) {
            present = false;
            if (!a->optional)
                ReportExpectingHerald(VHcgn_herald{VHcgn_heraldNone, "a value", 7, nullptr});
        }
        // Counts arguments, while values counts the values in them: a remainder argument with
        // three values adds 1 here and 3 there. The two totals serve different checks after the
        // loop.
        if (present) ++positions;
        Node* arg = nullptr;
        switch (a->classBits) {
        case VHcgn_classValue:
            // The node is made for an absent argument too; its given word then stays 0 and its
            // value null.
            arg = NewArgumentNode(VHcex_kindValueArgument);
            VHcex_Word(arg, VHcex_fArgumentType) = a->typeKeyword;
            if (present) {
                ++values;
                VHcex_SetChild(arg, VHcex_fArgumentValue,
                               ParseValue(a->shelfKind, a->subtype, parenthesised, context));
                VHcex_Word(arg, VHcex_fArgumentGiven) = 1;
            }
            break;
        case VHcgn_classRemainder: {
            arg = NewArgumentNode(VHcex_kindRemainderArgument);
            VHcex_Word(arg, VHcex_fArgumentType) = a->typeKeyword;
            if (!present) break;
            // Later values are separated by the repeating herald when one is declared, otherwise
            // by the argument's own herald.
            const VHcgn_herald& separator =
                a->repeating.kind != VHcgn_heraldNone ? a->repeating : a->herald;
            // Entered before the first value is parsed, so that the expression ends at the
            // separator.
            AddHeraldName(separator);
            Node* cell = arg;
            for (;;) {
                ++values;
                VHcex_SetChild(cell, VHcex_fArgumentValue,
                               ParseValue(a->shelfKind, a->subtype, parenthesised, context));
                bool more = separator.kind == VHcgn_heraldComma ? AtComma()
                            : separator.kind == VHcgn_heraldNamed
                                ? AtHerald(separator.text, separator.length)
                                : false;
                if (!more) break;
                VHcfe_AcceptToken();
                // Further values hang on the first node through its next-value field and get no
                // cell of their own. The type keyword is set on the first node alone.
                Node* next = NewArgumentNode(VHcex_kindRemainderArgument);
                VHcex_SetChild(cell, VHcex_fArgumentNextValue, next);
                cell = next;
            }
            break;
        }
        default:
            // Shelf references: MODIFIABLE and READ-ONLY.
            arg =
                NewArgumentNode(a->classBits == VHcgn_classModifiable ? VHcex_kindModifiableArgument
                                                                      : VHcex_kindReadOnlyArgument);
            if (present) {
                ++values;
                uint32_t type = 0;
                Node* reference = VHcex_ParseShelfArgument(context, &type, index + 1, f->nameText);
                // Null for a missing or failed reference, so its fields are not read; the test for
                // a modifiable shelf below is skipped in that case.
                auto* entry = reference && !VHcex_IsErrorNode(reference)
                                  ? VHcex_ShelfEntry(reference)
                                  : nullptr;
                // The checks run in order and stop at the first that fails: a shelf of the wrong
                // type isn't also reported as not modifiable.
                if (!reference) {
                    VHcfe_ReportExpecting("a shelf name");
                } else if (VHcfe_CheckShelfArgumentType(entry, type, a, index + 1, f->nameText) &&
                           a->classBits == VHcgn_classModifiable && entry &&
                           !VHcfe_IsModifiableShelf(entry, a->shelfKind, a->subtype)) {
                    char* detail = VHcfe_DetailBuffer();
                    VHcfe_Format(detail, VHcfe_detailSize,
                                 "Can't pass %s %.*s as a modifiable parameter (parameter # %lu in "
                                 "function %s)",
                                 VHcfe_KeywordName(a->typeKeyword), static_cast<int>(entry->length),
                                 entry->name, static_cast<unsigned long>(index + 1), f->nameText);
                    VHcfe_ReportSyntaxError(detail);
                }
                VHcex_SetChild(arg, VHcex_fArgumentValue, reference);
                VHcex_Word(arg, VHcex_fArgumentGiven) = 1;
            }
            break;
        }
        // Every record gets a cell, even when its argument is absent, so the nth cell belongs to
        // the nth record.
        Node* cell = NewArgumentNode(VHcptt_kindNew);
        VHcex_SetChild(cell, VHcex_fSetMember, arg);
        *tail = cell;
        tail = VHcex_ChildRef(cell, VHcex_fSetNext);
    }
    VHcex_SetChild(call, VHcex_fCallArguments, firstCell);
    // The limit applies to single values, so each value of a remainder list counts towards it.
    if (values > VHcgn_maxFunctionParameters) VHcgn_FailTooManyParameters(values);
    // Every argument without a herald of its own must be given.
    uint32_t required = 0;
    // Optional and remainder arguments are left out, because a call may omit them. With two
    // required arguments and one optional, a call must fill at least two positions.
    for (VHcgn_argumentRecord* a = f->arguments; a; a = a->next)
        if (!a->optional && a->classBits != VHcgn_classRemainder) ++required;
    if (positions < required) {
        char* detail = VHcfe_DetailBuffer();
        VHcfe_Format(detail, VHcfe_detailSize,
                     "For function '%s', defined arg count is '%lu', invocation uses '%lu'.",
                     f->nameText, static_cast<unsigned long>(f->argumentCount),
                     static_cast<unsigned long>(positions));
        VHcfe_ReportError(VHerr_wrongArgumentCount, detail, "");
    }
    // Undone in the reverse order of the setup: the outer names come back before the scope is
    // closed.
    if (hidden) VHcfe_UnhideOuterScopeNames();
    if (scope) VHcfe_CloseNameScope();
    // Tests the local copy, so the barrier is popped exactly when it was pushed. A missing ')' is
    // reported, but the barrier is still removed.
    if (parenthesised) {
        if (VHcfe_TokenKindIs(VHcfe_tokCloseParen))
            VHcfe_AcceptToken();
        else
            VHcfe_ReportExpecting("')'");
        VHcfe_PopScopeBarrier();
    }
    return call;
}
