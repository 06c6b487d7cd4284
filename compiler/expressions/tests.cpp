// Tests and the Expression-role keyword handlers (see tests.h).
#include "compiler/expressions/tests.h"

#include "compiler/expressions/string_operands.h"

#include "compiler/expressions/shelf_items.h"

#include "compiler/codegen/context.h"
#include "compiler/codegen/referent_operands.h"
#include "compiler/expressions/constant_values.h"
#include "compiler/expressions/conversions.h"
#include "compiler/expressions/expr_messages.h"
#include "compiler/expressions/expression_parser.h"
#include "compiler/expressions/markup_operands.h"
#include "compiler/expressions/normalize.h"
#include "compiler/expressions/input_sources.h"
#include "compiler/expressions/numeric_operands.h"
#include "compiler/expressions/pattern_variable_refs.h"
#include "compiler/frontend/keywords.h"
#include "compiler/frontend/parser.h"
#include "compiler/frontend/shelf_declarations.h"
#include "compiler/frontend/support.h"
#include "compiler/frontend/tokens.h"
#include "compiler/frontend/top_level.h"
#include "system/chartables.h"
#include "system/messages.h"

#include <vector>

// Parses operands and tests that begin with a keyword and turns them into expression nodes,
// folding some constant operands to literals on the way. The lookup functions near the end map a
// keyword to its handler for each role, and VHcex_HandlerRoleOf chooses the role from the
// keyword's flags and the minimum precedence. A handler starts with its keyword already consumed,
// reads what follows, and may record the kind of value it made in the context's info words.
// Several handlers answer bad input by reporting it and returning a false literal, so that parsing
// can go on with a usable node.
uint32_t VHcex_TestConnectorAtToken() {
    if (VHcfe_TestSymbolOrKeyword('&', VHcfe_kwAND, VHcfe_lookupQuiet)) return VHcfe_kwAND;
    if (VHcfe_TestSymbolOrKeyword('|', VHcfe_kwOR, VHcfe_lookupQuiet)) return VHcfe_kwOR;
    return 0;
}

namespace {

// Holds the keyword last given to VHcex_SetHandledKeyword. DtdsHandler reads it, because three
// keywords share that handler and a role handler receives only the context as its argument.
uint32_t handledKeyword = 0;

// A null context or a context without info makes this do nothing. Handlers that set a class after
// an operand do so once the operand is parsed, because handlers run for that operand can write the
// same word and the last write wins.
void SetClass(VHcgn_codeGenContext* context, uint32_t cls) {
    if (context && context->info) context->info->word[VHcgn_infoResultClass] = cls;
}

VHcptt_expressionNode* SwitchLiteral(uint32_t value) {
    VHcptt_expressionNode* n = VHcex_NewNode();
    VHcex_InitSwitchLiteralNode(n, value);
    return n;
}

void* TrueHandler(VHcgn_codeGenContext* context) {
    SetClass(context, VHcex_resultTest);
    return SwitchLiteral(1);
}

void* FalseHandler(VHcgn_codeGenContext* context) {
    SetClass(context, VHcex_resultTest);
    return SwitchLiteral(0);
}

VHcptt_expressionNode* Negation(VHcptt_expressionNode* test) {
    VHcptt_expressionNode* n = VHcex_NewNode();
    VHcex_ClearWords(n);
    n->kind = VHcptt_kindNot;
    VHcex_SetChild(n, VHcex_fOperand, test);
    return n;
}

// The operand is parsed as a switch, so a literal can be folded on the spot: NOT TRUE finds a
// literal whose truth value is 1 and returns the literal 0 without a NOT node.
// VHcex_ParseConstantSwitchValue relies on this folding to accept a negated constant.
void* NotHandler(VHcgn_codeGenContext* context) {
    VHcptt_expressionNode* test = VHcex_ParseTypedExpression(
        VHcex_precTestBeforeConnector, 0, VHcex_typeSwitch, VHcex_typeSwitch, context);
    SetClass(context, VHcex_resultTest);
    if (test->kind == VHcptt_kindSwitchLiteral)
        return SwitchLiteral(VHcex_TruthValue(test) ? 0 : 1);
    return Negation(test);
}

// The numeric expression is accepted only as the left side of a comparison. When no comparison
// follows, the error is reported, but the numeric node is still returned so that the caller has
// something to continue with.
void* ValueHandler(VHcgn_codeGenContext* context) {
    VHcptt_expressionNode* n = VHcex_ParseNumericExpression(context);
    if (!VHcex_LooksLikeComparison()) VHcfe_ReportExpecting("a comparer");
    SetClass(context, VHcex_resultNumeric);
    return n;
}

void* NotBuiltHandler(VHcgn_codeGenContext* context);

void ReportExpectingEither(uint32_t first, uint32_t second) {
    char text[128];
    VHsys_FormatBounded(text, sizeof text, "'%s' or '%s'", VHcfe_KeywordName(first),
                        VHcfe_KeywordName(second));
    VHcfe_ReportExpecting(text);
}

// IS or ISNT, consumed: true for ISNT. Anything else is reported and taken
// as IS.
bool ParseIsOrIsnt() {
    if (VHcfe_TestKeyword(VHcfe_kwISNT, VHcfe_lookupQuiet)) {
        VHcfe_AcceptToken();
        return true;
    }
    // On any other token only the report is made; the token stays current for the caller to read.
    if (VHcfe_TestKeyword(VHcfe_kwIS, VHcfe_lookupQuiet))
        VHcfe_AcceptToken();
    else
        ReportExpectingEither(VHcfe_kwIS, VHcfe_kwISNT);
    return false;
}

// Callers pass the positive form of a test, and ISNT or HASNT is expressed by a NOT node around
// it. That way the node kinds built here need no negated variants.
VHcptt_expressionNode* Tested(VHcptt_expressionNode* test, bool negated,
                              VHcgn_codeGenContext* context) {
    SetClass(context, VHcex_resultTest);
    return negated ? Negation(test) : test;
}

// The switch after ACTIVE, with its optional item selector.
VHcptt_expressionNode* ActiveSwitch(VHcgn_codeGenContext* context) {
    VHcfe_symbolEntry* entry = nullptr;
    uint32_t type = 0;
    VHcptt_expressionNode* indexer = nullptr;
    // Both failure paths return a false literal rather than null, so ActiveHandler can put the
    // result into its chain without checking it.
    if (!VHcex_ParseShelfTarget(context, &entry, &type, &indexer)) return SwitchLiteral(0);
    if (type != VHcfe_shelfSwitch) {
        VHcfe_ReportExpecting("a switch name");
        return SwitchLiteral(0);
    }
    return VHcex_MakeShelfReference(entry, type, indexer);
}

// ACTIVE switch, or ACTIVE (switch AND switch ...) or (switch OR switch ...):
// the list becomes a chain of AND or OR nodes over the switch tests.
void* ActiveHandler(VHcgn_codeGenContext* context) {
    if (!(VHcfe_token.kind & VHcfe_tokOpenParen)) {
        VHcptt_expressionNode* test = ActiveSwitch(context);
        SetClass(context, VHcex_resultTest);
        return test;
    }
    VHcfe_NextToken();
    // Seeding the list with the first switch guarantees that tests.back() below is valid. A single
    // switch in parentheses skips the loop and is returned as it is, with no connector node.
    std::vector<VHcptt_expressionNode*> tests{ActiveSwitch(context)};
    uint32_t connector = 0;
    while (!(VHcfe_token.kind & VHcfe_tokCloseParen)) {
        uint32_t next = VHcex_TestConnectorAtToken();
        if (next == 0) {
            char text[128];
            VHsys_FormatBounded(text, sizeof text, "'%s', '%s', or '%s'",
                                VHcfe_KeywordName(VHcfe_kwAND), VHcfe_KeywordName(VHcfe_kwOR), ")");
            VHcfe_ReportExpecting(text);
            // Skipping to the end of the condition and leaving the loop keeps it from repeating on
            // a token it does not consume. The switches gathered so far still form the result.
            VHcfe_SkipToConditionEnd();
            break;
        }
        // The first connector decides the node kind for the whole list. A different one later is
        // reported and then consumed like the first, so the remaining switches are still parsed,
        // but the chain is built with the first connector.
        if (connector == 0)
            connector = next;
        else if (next != connector) {
            char text[128];
            VHsys_FormatBounded(text, sizeof text, "'%s' or '%s'", ")",
                                VHcfe_KeywordName(connector));
            VHcfe_ReportExpecting(text);
        }
        VHcfe_NextToken();
        tests.push_back(ActiveSwitch(context));
    }
    if (VHcfe_token.kind & VHcfe_tokCloseParen) VHcfe_NextToken();
    VHcptt_expressionNode* chain = tests.back();
    // The chain is built from the back and nests to the right. For the switches a, b, c joined by
    // AND, chain starts as c, i = 1 makes AND(b, c), and i = 0 makes AND(a, AND(b, c)), which
    // keeps the written order from left to right.
    for (size_t i = tests.size() - 1; i-- > 0;) {
        VHcptt_expressionNode* n = VHcex_NewNode();
        n->kind = connector == VHcfe_kwAND ? VHcptt_kindAnd : VHcptt_kindOr;
        n->line = VHcfe_token.line;
        VHcex_SetChild(n, VHcex_fLeft, tests[i]);
        VHcex_SetChild(n, VHcex_fRight, chain);
        chain = n;
    }
    SetClass(context, VHcex_resultTest);
    return chain;
}

// IS / ISNT ATTACHED after #CURRENT-OUTPUT (node 197) or #CURRENT-INPUT
// (node 198).
VHcptt_expressionNode* AttachedTest(uint32_t kind, VHcgn_codeGenContext* context) {
    bool negated = ParseIsOrIsnt();
    VHcfe_ExpectKeyword(VHcfe_kwATTACHED);
    // The node has no operand: its kind alone says which stream is tested.
    VHcptt_expressionNode* n = VHcex_NewNode();
    n->kind = kind;
    n->line = VHcfe_token.line;
    return Tested(n, negated, context);
}

// PATTERN name [IS / ISNT SPECIFIED]: the variable's text, or whether the
// match set it.
void* PatternHandler(VHcgn_codeGenContext* context) {
    VHcptt_expressionNode* ref = VHcex_ParsePatternVariableReference(context);
    // The keyword is only peeked at. If IS or ISNT turns out to begin a comparison, it must still
    // be the current token when the reference is returned, so that the comparison can be read with
    // the reference as its left side.
    bool is = VHcfe_TestKeyword(VHcfe_kwIS, VHcfe_lookupQuiet) ||
              VHcfe_TestKeyword(VHcfe_kwISNT, VHcfe_lookupQuiet);
    if (!is || VHcex_LooksLikeComparison()) {
        SetClass(context, VHcex_resultString);
        return ref;
    }
    bool negated = ParseIsOrIsnt();
    if (!VHcfe_TestKeyword(VHcfe_kwSPECIFIED, VHcfe_lookupQuiet)) {
        char text[96];
        VHsys_FormatBounded(text, sizeof text, "%s or '%s'", "a comparer",
                            VHcfe_KeywordName(VHcfe_kwSPECIFIED));
        VHcfe_ReportExpecting(text);
        return Tested(SwitchLiteral(0), false, context);
    }
    VHcfe_AcceptToken();
    // A reference that already failed gives a false literal, so no SPECIFIED node is built over an
    // error node. This check comes after SPECIFIED is consumed, so parsing resumes behind the
    // whole test.
    if (VHcex_IsErrorNode(ref)) return Tested(SwitchLiteral(0), false, context);
    VHcptt_expressionNode* n = VHcex_NewNode();
    n->kind = VHcex_kindPatternSpecified;
    n->line = VHcfe_token.line;
    VHcex_SetChild(n, VHcex_fOperand, ref);
    return Tested(n, negated, context);
}

void* PatternValueHandler(VHcgn_codeGenContext* context) {
    return VHcex_ParsePatternVariableReference(context);
}

void* CurrentOutputHandler(VHcgn_codeGenContext* context) { return AttachedTest(197, context); }

// #CURRENT-INPUT IS ATTACHED, or the source itself (the subject of MATCHES,
// TAKE and DROP).
void* CurrentInputHandler(VHcgn_codeGenContext* context) {
    if (!VHcfe_TestKeyword(VHcfe_kwIS, VHcfe_lookupQuiet) &&
        !VHcfe_TestKeyword(VHcfe_kwISNT, VHcfe_lookupQuiet))
        return VHcex_NewInputSourceNode(VHcfe_kwH_CURRENT_INPUT, context);
    return AttachedTest(198, context);
}

// The file tests after FILE name IS: one keyword, or several joined by AND
// (also '&') in parentheses.
uint32_t ParseFileTestList() {
    // Each keyword contributes one bit, and the bits are combined into one word: (READABLE AND
    // WRITABLE) gives 4 | 8 = 12. Bit 1 is not produced here, because FileHandler uses it for
    // EXISTS.
    uint32_t bits = 0;
    auto one = [&]() -> bool {
        uint32_t bit = 0;
        if (VHcfe_TestKeyword(VHcfe_kwDIRECTORY, VHcfe_lookupQuiet))
            bit = 2;
        else if (VHcfe_TestKeyword(VHcfe_kwREADABLE, VHcfe_lookupQuiet))
            bit = 4;
        else if (VHcfe_TestKeyword(VHcfe_kwWRITABLE, VHcfe_lookupQuiet))
            bit = 8;
        else if (VHcfe_TestKeyword(VHcfe_kwFILE, VHcfe_lookupQuiet))
            bit = 16;
        if (bit == 0) {
            char text[160];
            VHsys_FormatBounded(
                text, sizeof text, "'%s', '%s', '%s', or '%s'",
                VHcfe_KeywordName(VHcfe_kwDIRECTORY), VHcfe_KeywordName(VHcfe_kwFILE),
                VHcfe_KeywordName(VHcfe_kwREADABLE), VHcfe_KeywordName(VHcfe_kwWRITABLE));
            VHcfe_ReportExpecting(text);
            // An unknown keyword clears the bits collected before it as well, so the list as a
            // whole yields 0. The token is left unconsumed, and the false result ends the loop
            // below.
            bits = 0;
            return false;
        }
        // A repeated keyword is reported, but it is still consumed and the list continues; setting
        // the same bit again changes nothing. The token text is printed with an explicit length,
        // capped at 64 characters.
        if (bits & bit) {
            char* detail = VHcfe_DetailBuffer();
            VHcfe_Format(detail, VHcfe_detailSize,
                         "The %.*s condition was already specified in the %s test.",
                         static_cast<int>(VHcfe_token.length > 64 ? 64 : VHcfe_token.length),
                         VHcfe_token.text, VHcfe_KeywordName(VHcfe_kwFILE));
            VHcfe_ReportSyntaxError(detail);
        }
        bits |= bit;
        VHcfe_AcceptToken();
        return true;
    };
    if (!(VHcfe_token.kind & VHcfe_tokOpenParen)) {
        // The result can be ignored here, because a failed keyword has already left bits at 0.
        one();
        return bits;
    }
    VHcfe_NextToken();
    // Each pass reads one keyword and then needs a closing parenthesis or a connector. After a
    // connector another keyword is required, so "(READABLE AND)" is reported by the next call and
    // yields 0, while a missing connector ends the list with the bits read so far.
    while (one()) {
        if (VHcfe_token.kind & VHcfe_tokCloseParen) {
            VHcfe_NextToken();
            break;
        }
        if (!VHcfe_TestSymbolOrKeyword('&', VHcfe_kwAND, VHcfe_lookupQuiet)) {
            char text[64];
            VHsys_FormatBounded(text, sizeof text, "'%s' or '%s'", ")",
                                VHcfe_KeywordName(VHcfe_kwAND));
            VHcfe_ReportExpecting(text);
            break;
        }
        VHcfe_NextToken();
    }
    return bits;
}

// The role handler of a keyword that has none of its own in that role: the
// expression parser calls only the roles a keyword's flags give, so reaching
// it is a fault of the keyword table.
void* NotBuiltHandler(VHcgn_codeGenContext*) { VHcfe_InternalError(VHcfe_modKeywords, __LINE__); }

// #PROGRAM-ERROR and #EXTERNAL-EXCEPTION begin catch tests, which the
// expression parser reads when IS or ISNT follows the name; anything else
// after them is reported, and the test is false.
void* CatchNameHandler(VHcgn_codeGenContext* context) {
    VHcfe_ReportExpecting("'IS' or 'ISNT'");
    SetClass(context, VHcex_resultTest);
    return SwitchLiteral(0);
}

// FILE name as a value: the file's contents, read in binary mode and
// buffered.
VHcptt_expressionNode* FileValue(VHcptt_expressionNode* name, VHcgn_codeGenContext* context) {
    return VHcex_NewFileSourceNode(name, VHcex_binaryMode, VHcex_buffered, context);
}

void* FileValueHandler(VHcgn_codeGenContext* context) {
    return FileValue(VHcex_ParseStringOperand(context), context);
}

// FILE name EXISTS, FILE name IS / ISNT tests, or FILE name as a value.
void* FileHandler(VHcgn_codeGenContext* context) {
    VHcptt_expressionNode* name = VHcex_ParseStringOperand(context);
    bool exists = VHcfe_TestKeyword(VHcfe_kwEXISTS, VHcfe_lookupQuiet) != 0;
    bool is = VHcfe_TestKeyword(VHcfe_kwIS, VHcfe_lookupQuiet) ||
              VHcfe_TestKeyword(VHcfe_kwISNT, VHcfe_lookupQuiet);
    // Without a test keyword, or when the keyword begins a comparison, the name stands for the
    // file's contents. Nothing beyond the name has been consumed at this point, so the caller can
    // read the comparison itself.
    if ((!exists && !is) || VHcex_LooksLikeComparison()) return FileValue(name, context);
    bool negated = false;
    // Bit 1 means EXISTS and is the value kept on that path. The IS and ISNT path replaces it with
    // the bits of the listed tests, and all of them share one node kind.
    uint32_t bits = 1;
    if (exists) {
        VHcfe_AcceptToken();
    } else {
        negated = ParseIsOrIsnt();
        bits = ParseFileTestList();
    }
    VHcptt_expressionNode* n = VHcex_NewNode();
    n->kind = VHcex_nodeFileTest;
    n->line = VHcfe_token.line;
    VHcex_SetChild(n, VHcex_fOperand, name);
    VHcex_Word(n, VHcex_fFileTestBits) = bits;
    return Tested(n, negated, context);
}

// DTDS HAS KEY string (DTDS and SGML-DTDS the SGML list, XML-DTDS the XML
// list); HASNT negates.
void* DtdsHandler(VHcgn_codeGenContext* context) {
    // The keyword is read before the key operand is parsed, because parsing a keyword operand may
    // change handledKeyword. Any keyword other than XML-DTDS selects the SGML list.
    uint32_t family = handledKeyword == VHcfe_kwXML_DTDS ? 2 : 1;
    bool has = VHcfe_TestKeyword(VHcfe_kwHAS, VHcfe_lookupQuiet) != 0;
    bool hasnt = VHcfe_TestKeyword(VHcfe_kwHASNT, VHcfe_lookupQuiet) != 0;
    if (!has && !hasnt) {
        // The program is in error and never runs.
        ReportExpectingEither(VHcfe_kwHAS, VHcfe_kwHASNT);
        return Tested(SwitchLiteral(0), false, context);
    }
    VHcptt_expressionNode* n = VHcex_NewNode();
    n->kind = VHcex_kindDtdsHasKey;
    n->line = VHcfe_token.line;
    VHcex_Word(n, VHcex_fDtdFamily) = family;
    // Consumes HAS or HASNT. Which of the two it was is kept in hasnt, since the token can no
    // longer be tested after this call.
    VHcfe_AcceptToken();
    VHcfe_ExpectSymbolOrKeyword('^', VHcfe_kwKEY);
    VHcex_SetChild(n, VHcex_fOperand, VHcex_ParseStringOperand(context));
    return Tested(n, hasnt, context);
}

// LENGTH OF string: the length of a literal is folded.
void* LengthOfHandler(VHcgn_codeGenContext* context) {
    VHcfe_ExpectKeyword(VHcfe_kwOF);
    VHcptt_expressionNode* operand = VHcex_ParseStringOperand(context);
    SetClass(context, VHcex_resultNumeric);
    const char* text = nullptr;
    size_t length = 0;
    // A constant operand needs no node: LENGTH OF "abc" becomes the numeric literal 3, and an
    // empty constant becomes 0. Other operands get a node that keeps the operand as its child.
    if (operand != nullptr && VHcex_ConstantStringOf(operand, &text, &length))
        return VHcfe_MakeNumericLiteralNode(static_cast<int32_t>(length));
    VHcptt_expressionNode* n = VHcex_NewNode();
    n->kind = VHcex_nodeLengthOf;
    n->line = VHcfe_token.line;
    VHcex_SetChild(n, VHcex_fOperand, operand);
    return n;
}

// BINARY string: the string's bytes as a number in the byte order that
// BINARY-INPUT declared; folded for a literal of one to four bytes.
void* BinaryHandler(VHcgn_codeGenContext* context) {
    VHcptt_expressionNode* operand = VHcex_ParseStringOperand(context);
    SetClass(context, VHcex_resultNumeric);
    // The byte order is taken when the expression is parsed and becomes part of the result, either
    // through the folded value or as the right child of the node. A later change to the
    // declaration does not affect an expression already built.
    const uint32_t order = VHcfe_BinaryDeclarations()->inputValue;
    const char* text = nullptr;
    size_t length = 0;
    uint32_t value = 0;
    // Folding needs a constant of one to four bytes that VHsys_BytesToNumber accepts; an empty or
    // longer constant falls through to the node instead. The 32-bit value is stored as signed, so
    // 0xFFFFFFFF becomes the literal -1.
    if (operand != nullptr && VHcex_ConstantStringOf(operand, &text, &length) && length >= 1 &&
        length <= 4 &&
        VHsys_BytesToNumber(reinterpret_cast<const unsigned char*>(text),
                            static_cast<uint32_t>(length), order, &value) == 1)
        return VHcfe_MakeNumericLiteralNode(static_cast<int32_t>(value));
    VHcptt_expressionNode* n = VHcex_NewNode();
    n->kind = VHcex_nodeBinary;
    n->line = VHcfe_token.line;
    VHcex_SetChild(n, VHcex_fLeft, operand);
    VHcex_SetChild(n, VHcex_fRight, VHcfe_MakeNumericLiteralNode(static_cast<int32_t>(order)));
    return n;
}

// SYSTEM-CALL command: the command's exit status.
void* SystemCallHandler(VHcgn_codeGenContext* context) {
    VHcptt_expressionNode* command = VHcex_ParseStringOperand(context);
    SetClass(context, VHcex_resultNumeric);
    VHcptt_expressionNode* n = VHcex_NewNode();
    n->kind = VHcex_nodeSystemCall;
    n->line = VHcfe_token.line;
    VHcex_SetChild(n, VHcex_fOperand, command);
    return n;
}

// The keyword-led numeric operands of this file.
VHcfe_roleHandler NumericKeywordHandlerOf(uint32_t keyword) {
    switch (keyword) {
    case VHcfe_kwLENGTH: return LengthOfHandler;
    case VHcfe_kwBINARY: return BinaryHandler;
    case VHcfe_kwSYSTEM_CALL: return SystemCallHandler;
    default: return nullptr;
    }
}

}  // namespace

VHcptt_expressionNode* VHcex_NewNegation(VHcptt_expressionNode* test) { return Negation(test); }

// Must be called before the handler of a keyword runs, or DtdsHandler would choose its list from
// an earlier keyword.
void VHcex_SetHandledKeyword(uint32_t keyword) { handledKeyword = keyword; }

// Chooses one role for a keyword that may have several. Below precedence 47 the expression role
// wins; from 47 up it is used only if the keyword has neither a string nor a numeric role. A
// keyword with expression and string flags is thus an expression at 14 but a string at 54. String
// is preferred to numeric when both flags are set.
VHcex_roleHandlerKind VHcex_HandlerRoleOf(const VHcfe_keywordEntry* entry,
                                          uint32_t minimumPrecedence) {
    uint32_t f = entry->flags;
    VHcex_roleHandlerKind role = VHcex_noRole;
    VHcfe_roleHandler handler = nullptr;
    if ((f & VHcfe_kfExpression) &&
        (minimumPrecedence < 47 || !(f & (VHcfe_kfStringPrimaryGroup | VHcfe_kfOperand)))) {
        role = VHcex_expressionRole;
        handler = entry->expression;
    } else if (f & VHcfe_kfStringPrimaryGroup) {
        role = VHcex_stringRole;
        handler = entry->stringPrimary;
    } else if (f & VHcfe_kfOperand) {
        role = VHcex_numericRole;
        handler = entry->numericPrimary;
    }
    // A keyword that no operand is made of here (a backquoted action name,
    // say) is no operand at all.
    if (role != VHcex_noRole && (handler == NotBuiltHandler || VHcfe_IsRoleStub(handler)))
        return VHcex_noRole;
    return role;
}

VHcfe_roleHandler VHcex_ExpressionHandlerOf(uint32_t keyword) {
    switch (keyword) {
    case VHcfe_kwTRUE: return TrueHandler;
    case VHcfe_kwFALSE: return FalseHandler;
    case VHcfe_kwNOT: return NotHandler;
    case VHcfe_kwVALUE: return ValueHandler;
    case VHcfe_kwACTIVE: return ActiveHandler;
    case VHcfe_kwH_CURRENT_OUTPUT: return CurrentOutputHandler;
    case VHcfe_kwH_CURRENT_INPUT: return CurrentInputHandler;
    case VHcfe_kwFILE: return FileHandler;
    case VHcfe_kwPATTERN: return PatternHandler;
    case VHcfe_kwDTDS:
    case VHcfe_kwSGML_DTDS:
    case VHcfe_kwXML_DTDS: return DtdsHandler;
    case VHcfe_kwH_PROGRAM_ERROR:
    case VHcfe_kwH_EXTERNAL_EXCEPTION: return CatchNameHandler;
    default:
        // The remaining lookups are tried in order and the first non-null handler wins, so a
        // keyword known to two of them gets the earlier one. A keyword unknown to all of them gets
        // NotBuiltHandler.
        if (VHcfe_roleHandler h = VHcex_MarkupExpressionHandlerOf(keyword)) return h;
        if (VHcfe_roleHandler h = NumericKeywordHandlerOf(keyword)) return h;
        if (VHcfe_roleHandler h = VHcex_StringKeywordHandlerOf(keyword)) return h;
        if (VHcfe_roleHandler h = VHcex_ReferentPrimaryHandlerOf(keyword)) return h;
        if (VHcfe_roleHandler h = VHcex_ShelfPrimaryHandlerOf(keyword)) return h;
        return NotBuiltHandler;
    }
}

VHcfe_roleHandler VHcex_NumericPrimaryHandlerOf(uint32_t keyword) {
    if (VHcfe_roleHandler h = NumericKeywordHandlerOf(keyword)) return h;
    if (VHcfe_roleHandler h = VHcex_MarkupNumericHandlerOf(keyword)) return h;
    if (VHcfe_roleHandler h = VHcex_ShelfPrimaryHandlerOf(keyword)) return h;
    return NotBuiltHandler;
}
// FILE and PATTERN have separate handlers in this role. These read only the name and build the
// value, leaving a following EXISTS, IS or ISNT unread, whereas the expression handlers would take
// it as part of a test.
VHcfe_roleHandler VHcex_StringPrimaryHandlerOf(uint32_t keyword) {
    if (keyword == VHcfe_kwFILE) return FileValueHandler;
    if (keyword == VHcfe_kwPATTERN) return PatternValueHandler;
    if (VHcfe_roleHandler h = VHcex_MarkupStringHandlerOf(keyword)) return h;
    if (VHcfe_roleHandler h = VHcex_StringKeywordHandlerOf(keyword)) return h;
    if (VHcfe_roleHandler h = VHcex_ReferentPrimaryHandlerOf(keyword)) return h;
    if (VHcfe_roleHandler h = VHcex_ShelfPrimaryHandlerOf(keyword)) return h;
    return NotBuiltHandler;
}

// The class is set after the parse, so it says test even if the last operand inside the expression
// recorded a number or a string.
VHcptt_expressionNode* VHcex_ParseTest(VHcgn_codeGenContext* context) {
    VHcptt_expressionNode* n =
        VHcex_ParseTypedExpression(VHcex_precTest, 0, VHcex_typeSwitch, VHcex_typeSwitch, context);
    SetClass(context, VHcex_resultTest);
    return n;
}

// A keyword other than UNLESS leaves the test as it is. The negation is not folded here: UNLESS
// TRUE gives a NOT node over the literal, unlike NOT TRUE in NotHandler.
VHcptt_expressionNode* VHcex_ParseGuardTest(VHcgn_codeGenContext* context, uint32_t keyword) {
    VHcptt_expressionNode* n = VHcex_ParseTest(context);
    if (keyword == VHcfe_kwUNLESS) n = Negation(n);
    return n;
}

// Whether the value is constant is judged by the finished node, so a test that folded to a switch
// literal passes. Anything else is reported and replaced by a false literal, so the result is a
// switch literal in either case.
VHcptt_expressionNode* VHcex_ParseConstantSwitchValue(VHcgn_codeGenContext* context) {
    VHcptt_expressionNode* n = VHcex_ParseTest(context);
    if (n->kind != VHcptt_kindSwitchLiteral) {
        VHcfe_ReportSyntaxError(
            "Encountered a non-constant expression in a context that requires a constant "
            "switch-value.");
        n = SwitchLiteral(0);
    }
    SetClass(context, VHcex_resultTest);
    return n;
}

void* VHcex_ParseGuardCondition(VHcgn_codeGenContext* context) { return VHcex_ParseTest(context); }
