// Shelf item references in expressions (see shelf_items.h).
#include "compiler/expressions/shelf_items.h"

#include "compiler/expressions/markup_operands.h"

#include <initializer_list>

#include "compiler/codegen/context.h"
#include "compiler/codegen/referent_operands.h"
#include "compiler/expressions/conversions.h"
#include "compiler/expressions/expression_parser.h"
#include "compiler/expressions/function_calls.h"
#include "compiler/expressions/numeric_operands.h"
#include "compiler/expressions/semantic_checks.h"
#include "compiler/expressions/string_operands.h"
#include "compiler/expressions/tests.h"
#include "compiler/frontend/keywords.h"
#include "compiler/frontend/parser.h"
#include "compiler/frontend/shelf_binding.h"
#include "compiler/frontend/support.h"
#include "compiler/frontend/symbol_table.h"
#include "compiler/frontend/tokens.h"

namespace {

using Node = VHcptt_expressionNode;

// The operand is an argument, so it has been parsed by the time this runs. The line stored is
// therefore that of the token after the operand, which may lie on a later source line.
Node* Selector(uint32_t kind, Node* operand) {
    Node* n = VHcex_NewNode();
    n->kind = kind;
    VHcex_SetChild(n, VHcex_fOperand, operand);
    n->line = VHcfe_token.line;
    return n;
}

// Records what kind of value the parsed operand yields. Parsing without a context, or with one
// that has no info block, is allowed and records nothing.
void SetClass(VHcgn_codeGenContext* context, uint32_t cls) {
    if (context && context->info) context->info->word[VHcgn_infoResultClass] = cls;
}

// Any type other than switch, stream or opaque gets the counter node, so a new shelf type needs
// its own case here.
uint32_t NodeKindOf(uint32_t type) {
    switch (type) {
    case VHcfe_shelfSwitch: return VHcex_nodeSwitchReference;
    case VHcfe_shelfStream: return VHcex_nodeStreamReference;
    case VHcfe_shelfOpaque: return VHcex_nodeOpaqueReference;
    default: return VHcex_nodeCounterReference;
    }
}

// Inside the header or the body of a REPEAT OVER (where #ITEM counts the
// iterations on the counter stack).
bool InsideRepeatOver() {
    // A non-zero level is enough by itself. Otherwise the flag on predefined counter 6 decides,
    // and a missing entry counts as outside.
    if (VHcfe_RepeatOverLevel() != 0) return true;
    VHcfe_symbolEntry* item = VHcfe_FindPredefinedShelf(VHcfe_shelfCounter, 6);
    return item && (VHcfe_DefinitionFlags(item, VHcfe_shelfCounter, VHcfe_shelfCounter) &
                    VHcfe_defCounterItem);
}

// The current name token as a shelf: its entry and type, the token
// consumed. A name with no shelf definition is an implicit counter.
bool ReadShelfName(VHcfe_symbolEntry** entry, uint32_t* type, bool mustBeShelf) {
    // On false the token has not been consumed, so the caller can try it as something else. The
    // name may have been case-folded by then, because folding changes the token's own text.
    if (VHcfe_token.kind != VHcfe_tokName || VHcfe_token.text[0] == '`') return false;
    VHcfe_FoldInPlace(VHcfe_token.text, VHcfe_token.length);
    const char* text = VHcfe_token.text;
    size_t length = VHcfe_token.length;
    if (text[0] == '#') {
        // The types are tried in this order and the first one that knows the name wins.
        for (uint32_t t : {VHcfe_shelfCounter, VHcfe_shelfStream, VHcfe_shelfSwitch}) {
            if (VHcfe_symbolEntry* e = VHcfe_FindPredefinedShelfByName(t, text, length)) {
                *entry = e;
                *type = t;
                // Counter 6 and the switches numbered up to 2 have a meaning only inside a loop.
                // Use elsewhere is reported, but the entry is still given out and parsing goes on
                // as usual.
                bool loopOnly = (t == VHcfe_shelfCounter && e->number == 6) ||
                                (t == VHcfe_shelfSwitch && e->number <= 2);
                if (loopOnly && !InsideRepeatOver())
                    VHcex_ReportOutsideRepeatOver(VHcfe_ShelfTypeKeyword(t),
                                                  VHcfe_KeywordOfName(text, length));
                // #PROCESS-OUTPUT, #ERROR and #MAIN-OUTPUT do not exist under
                // NO-DEFAULT-IO.
                if (t == VHcfe_shelfStream && (e->number == 2 || e->number == 3 || e->number == 19))
                    VHcex_CheckDefaultStreamAllowed(VHcfe_KeywordOfName(text, length));
                // This and the checks above use text, which points into the current token, so they
                // have to come before the token is advanced.
                VHcfe_CheckPredefinedShelfUse(e, t, text, length);
                VHcfe_NextToken();
                return true;
            }
        }
        // A "#" name that is neither a predefined shelf nor a keyword: a
        // counter of that name, which must have been quoted.
        if (VHcfe_LookUpTokenKeyword(VHcfe_lookupQuiet, nullptr)) return false;
        // After the report the name is still defined as a counter, so the rest of the expression
        // parses against a real entry. The definition must be made before the token moves on,
        // since text belongs to that token.
        VHcfe_ReportNotPredefined(VHcfe_shelfCounter, text, length);
        *entry = VHcfe_GetOrCreateShelfDefinition(VHcfe_shelfCounter, text, length, 1);
        *type = VHcfe_shelfCounter;
        VHcfe_NextToken();
        return true;
    }
    // Where a shelf is only one possibility, a keyword is left for the caller. With mustBeShelf
    // set, as after OF, the same word is taken as a shelf name.
    if (!mustBeShelf && VHcfe_LookUpTokenKeyword(VHcfe_lookupQuiet, nullptr)) return false;
    VHcfe_symbolEntry* e = VHcfe_FindSymbol(text, length);
    uint32_t kind = 0, sub = 0;
    // Definition kinds 2 to 5 are the shelf types, and the kind is passed on unchanged as the
    // type. A symbol whose first definition is of another kind falls through and gets a counter
    // definition.
    if (e && VHcfe_FirstDefinitionKind(e, &kind, &sub) && kind >= 2 && kind <= 5) {
        *entry = e;
        *type = kind;
        VHcfe_NextToken();
        return true;
    }
    *entry = VHcfe_GetOrCreateShelfDefinition(VHcfe_shelfCounter, text, length, 1);
    *type = VHcfe_shelfCounter;
    VHcfe_NextToken();
    return true;
}

// Builds the common layout for references and shelf tests. The indexer may be null. Callers that
// make an object node set the object kind and entry afterwards, because those fields reuse words
// filled here: word 1 holds the entry in a reference but the reference kind in a HAS KEY test.
Node* ShelfNode(uint32_t kind, VHcfe_symbolEntry* entry, uint32_t type, Node* indexer) {
    Node* n = VHcex_NewNode();
    n->kind = kind;
    n->line = VHcfe_token.line;
    VHcex_SetChild(n, VHcex_fShelfEntry, entry);
    VHcex_SetChild(n, VHcex_fShelfIndexer, indexer);
    VHcex_Word(n, VHcex_fShelfType) = type;
    VHcex_Word(n, VHcex_fShelfSubtype) = type;
    return n;
}

// ITEM OF, KEY OF and NUMBER OF: the shelf after OF.
bool ReadOfShelf(VHcfe_symbolEntry** entry, uint32_t* type) {
    // An unknown plain name does not fail here, since it becomes an implicit counter. What fails
    // is a token that is no name, a name starting with a backquote, or a "#" keyword that is no
    // predefined shelf.
    if (!ReadShelfName(entry, type, true)) {
        VHcfe_ReportExpecting("a multi-valued object");
        return false;
    }
    return true;
}

// Referents and markup items are tried before shelves. The order matters because ReadShelfName
// accepts nearly any plain name and would turn it into a counter.
void* ItemOfHandler(VHcgn_codeGenContext* context) {
    VHcfe_ExpectKeyword(VHcfe_kwOF);
    if (Node* r = VHcex_ParseReferentObject(context, 3)) return r;
    if (Node* m = VHcex_ParseMarkupItem(context)) return m;
    VHcfe_symbolEntry* entry = nullptr;
    uint32_t type = 0;
    // The missing shelf has been reported by now. A literal 0 stands in so that the surrounding
    // numeric expression still has a node to work with.
    if (!ReadOfShelf(&entry, &type)) return VHcfe_MakeNumericLiteralNode(0);
    Node* indexer = VHcex_ParseIndexer(context, 0);
    VHcfe_CheckShelfSelector(entry, type, indexer);
    Node* n = ShelfNode(132, entry, type, indexer);
    VHcex_Word(n, VHcex_fObjectKind) = NodeKindOf(type);
    VHcex_SetChild(n, VHcex_fObjectEntry, entry);
    SetClass(context, VHcex_resultNumeric);
    return n;
}

void* KeyOfHandler(VHcgn_codeGenContext* context) {
    VHcfe_ExpectKeyword(VHcfe_kwOF);
    if (Node* r = VHcex_ParseReferentObject(context, 1)) return r;
    if (Node* m = VHcex_ParseMarkupKey(context)) return m;
    VHcfe_symbolEntry* entry = nullptr;
    uint32_t type = 0;
    SetClass(context, VHcex_resultString);
    // As for ITEM OF, a failed name yields a usable node, here an empty string to match the class
    // set above.
    if (!ReadOfShelf(&entry, &type)) {
        Node* n = VHcex_NewNode();
        VHcex_InitEmptyStringNode(n);
        return n;
    }
    Node* indexer = VHcex_ParseIndexer(context, 0);
    VHcfe_CheckShelfSelector(entry, type, indexer);
    Node* n = ShelfNode(134, entry, type, indexer);
    VHcex_Word(n, VHcex_fObjectKind) = NodeKindOf(type);
    VHcex_SetChild(n, VHcex_fObjectEntry, entry);
    // Set a second time because the indexer is parsed with the same context and may have left its
    // own class there, for example a numeric one from a counter inside the brackets.
    SetClass(context, VHcex_resultString);
    return n;
}

void* NumberOfBody(VHcgn_codeGenContext* context) {
    if (Node* r = VHcex_ParseReferentObject(context, 2)) return r;
    if (Node* m = VHcex_ParseMarkupCount(context)) return m;
    VHcfe_symbolEntry* entry = nullptr;
    uint32_t type = 0;
    SetClass(context, VHcex_resultNumeric);
    if (!ReadOfShelf(&entry, &type)) return VHcfe_MakeNumericLiteralNode(0);
    // A shelf that is not variable and has a known size needs no count at run time: a fixed size
    // of 3 becomes the literal 3. A variable shelf, a size of 0 or missing shelf information leads
    // to node 146.
    VHcfe_shelfInfo* info = VHcfe_GetShelfInfo(entry, type);
    if (info && !(info->attributes & VHcfe_saVariable) && info->size > 0)
        return VHcfe_MakeNumericLiteralNode(info->size);
    // No indexer is parsed or stored, because the count concerns the whole shelf and not one item.
    Node* n = ShelfNode(146, entry, type, nullptr);
    VHcex_Word(n, VHcex_fObjectKind) = NodeKindOf(type);
    VHcex_SetChild(n, VHcex_fObjectEntry, entry);
    return n;
}

// NUMBER still has its OF to come, while the single keyword NUMBER-OF already includes it and
// enters at NumberOfBody.
void* NumberHandler(VHcgn_codeGenContext* context) {
    VHcfe_ExpectKeyword(VHcfe_kwOF);
    return NumberOfBody(context);
}

}  // namespace

Node* VHcex_ParseIndexer(VHcgn_codeGenContext* context, int required) {
    // Has to come before the keyword tests, so that the symbol forms of ITEM and KEY are
    // recognised by them as well.
    VHcfe_ConvertItemKeySymbols();
    if (VHcfe_TestKeyword(VHcfe_kwITEM, VHcfe_lookupQuiet)) {
        VHcfe_AcceptToken();
        // The keyword form takes one operand, since nothing marks its end. The bracketed forms
        // below take a whole expression, which the closing bracket ends.
        return Selector(131, VHcex_ParseNumericOperand(context));
    }
    // KEY followed by OF begins a KEY OF operand and is no selector, so it is left unconsumed.
    if (VHcfe_TestKeyword(VHcfe_kwKEY, VHcfe_lookupQuiet) &&
        !VHcfe_TestNextTokenKeyword(VHcfe_kwOF, VHcfe_lookupQuiet)) {
        VHcfe_AcceptToken();
        return Selector(133, VHcex_ParseStringOperand(context));
    }
    // Inside a pattern operand, square brackets and braces are not taken as indexers. The token
    // stays where it is for the pattern parser, and the keyword forms still work there.
    if ((VHcfe_token.kind & VHcfe_tokOpenSquare) && !VHcex_InPatternOperand()) {
        VHcfe_NextToken();
        Node* n = Selector(131, VHcex_ParseNumericExpression(context));
        VHcfe_ExpectToken(VHcfe_tokCloseSquare);
        return n;
    }
    if ((VHcfe_token.kind & VHcfe_tokOpenBrace) && !VHcex_InPatternOperand()) {
        VHcfe_NextToken();
        Node* n = Selector(133, VHcex_ParseStringExpression(context));
        VHcfe_ExpectToken(VHcfe_tokCloseBrace);
        return n;
    }
    if (VHcfe_TestKeyword(VHcfe_kwLASTMOST, VHcfe_lookupQuiet)) {
        VHcfe_AcceptToken();
        return Selector(135, nullptr);
    }
    // Without an indexer the token has not been consumed and null tells the caller that no item
    // was selected. A required indexer is replaced by item 1 after the report, so such callers get
    // a node in every case.
    if (!required) return nullptr;
    VHcfe_ReportExpecting("an indexer");
    return Selector(131, VHcfe_MakeNumericLiteralNode(1));
}

namespace {

// The type of the shelf whose name follows COUNTER, SWITCH or STREAM, which
// may be followed by the tests of that type; 0 otherwise.
uint32_t keywordLedType = 0;

Node* Negated(Node* test, bool negated) { return negated ? VHcex_NewNegation(test) : test; }

// The stream-state keywords of IS / ISNT and their bits, with the bits each
// one excludes in an AND group.
struct StreamState {
    // The excludes mask is consulted only when the states are joined by AND. Under OR, states that
    // rule each other out may be listed together.
    uint32_t keyword;
    uint32_t bit;
    uint32_t excludes;
};
// The exclusions are mutual, so the order of the keywords makes no difference: BUFFER (8) excludes
// 16 and FILE (16) excludes 8. ATTACHED combines with all the others. The two parser keywords
// share bit 128 and do not exclude each other. A new state needs a free bit, and that bit in the
// masks of the states it conflicts with.
constexpr StreamState kStreamStates[] = {
    {VHcfe_kwOPEN, 1, 2},
    {VHcfe_kwCLOSED, 2, 1},
    {VHcfe_kwATTACHED, 4, 0},
    {VHcfe_kwBUFFER, 8, 16 | 32 | 64 | 128},
    {VHcfe_kwFILE, 16, 8 | 32 | 64 | 128},
    {VHcfe_kwREFERENT, 32, 8 | 16 | 64 | 128},
    {VHcfe_kwEXTERNAL, 64, 8 | 16 | 32 | 128},
    {VHcfe_kwMARKUP_PARSER, 128, 8 | 16 | 32 | 64},
    {VHcfe_kwSGML_PARSER, 128, 8 | 16 | 32 | 64},
};

// Looks at the token without consuming it. The result points into the static table and stays
// valid.
const StreamState* StreamStateAtToken() {
    for (const StreamState& state : kStreamStates)
        if (VHcfe_TestKeyword(state.keyword, VHcfe_lookupQuiet)) return &state;
    return nullptr;
}

// The states after STREAM name IS: one keyword, or several in parentheses
// joined by AND ('&') or OR ('|'). Node 218: w1 the stream, w2 the state
// bits, w3 the connector (0 for one keyword).
Node* StreamStateTest(Node* stream, VHcfe_symbolEntry* entry) {
    uint32_t bits = 0, connector = 0;
    auto add = [&](const StreamState& state) {
        // For (OPEN AND CLOSED), OPEN gives bits 1, and CLOSED then finds 1 in its excludes mask:
        // the combination is reported and bits stays 1. With OR the same pair gives bits 3. The
        // first state is added while connector is still 0, so it cannot conflict.
        if (connector == VHcfe_kwAND && (bits & state.excludes)) {
            char* detail = VHcfe_DetailBuffer();
            VHcfe_Format(detail, VHcfe_detailSize, "For stream '%.*s', current keyword is '%s'.",
                         static_cast<int>(entry->length > 200 ? 200 : entry->length), entry->name,
                         VHcfe_KeywordName(state.keyword));
            VHcfe_ReportError(VHerr_invalidStreamTestCombination, detail, "");
            return;
        }
        bits |= state.bit;
    };
    if (!(VHcfe_token.kind & VHcfe_tokOpenParen)) {
        if (const StreamState* state = StreamStateAtToken()) {
            add(*state);
            VHcfe_AcceptToken();
        } else {
            VHcfe_ReportExpecting("the rest of a stream test");
        }
    } else {
        VHcfe_NextToken();
        for (;;) {
            const StreamState* state = StreamStateAtToken();
            if (state == nullptr) {
                VHcfe_ReportExpecting("the rest of a stream test");
                break;
            }
            add(*state);
            VHcfe_AcceptToken();
            if (VHcfe_token.kind & VHcfe_tokCloseParen) {
                VHcfe_NextToken();
                break;
            }
            uint32_t next = VHcex_TestConnectorAtToken();
            // One group has one connector. After OPEN AND FILE a following OR is reported, and the
            // loop stops with the states read so far and the offending token still current.
            if (next == 0 || (connector != 0 && next != connector)) {
                VHcfe_ReportExpecting("the rest of a stream test");
                break;
            }
            // Set before the next state is added, so the exclusion test already applies to the
            // second state.
            connector = next;
            VHcfe_NextToken();
        }
    }
    // The node is built after errors too, with whatever bits were gathered, possibly 0. Callers
    // need no null check.
    Node* test = VHcex_NewNode();
    test->kind = VHcex_nodeStreamTest;
    test->line = VHcfe_token.line;
    VHcex_SetChild(test, VHcex_fOperand, stream);
    VHcex_Word(test, VHcex_fStreamTestBits) = bits;
    VHcex_Word(test, VHcex_fStreamTestConnector) = connector;
    return test;
}

// After COUNTER, SWITCH or STREAM and a shelf of that type: IS / ISNT KEYED,
// and for a stream HAS / HASNT NAME and IS / ISNT its states; null when none
// follows. IS SPECIFIED is the caller's.
Node* KeywordLedTest(VHcfe_symbolEntry* entry, uint32_t kind, Node* indexer) {
    const bool stream = kind == VHcfe_shelfStream;
    // The second token is checked before anything is consumed, so that HAS KEY remains for
    // VHcex_ParseShelfOperand.
    if (stream &&
        (VHcfe_TestKeyword(VHcfe_kwHAS, VHcfe_lookupQuiet) ||
         VHcfe_TestKeyword(VHcfe_kwHASNT, VHcfe_lookupQuiet)) &&
        VHcfe_TestNextTokenKeyword(VHcfe_kwNAME, VHcfe_lookupQuiet)) {
        // The negation has to be read while HAS or HASNT is still the current token. The two
        // accepts that follow take this keyword and NAME.
        bool negated = VHcfe_TestKeyword(VHcfe_kwHASNT, VHcfe_lookupQuiet) != 0;
        VHcfe_AcceptToken();
        VHcfe_AcceptToken();
        Node* test = VHcex_NewNode();
        test->kind = VHcex_nodeStreamHasName;
        test->line = VHcfe_token.line;
        VHcex_SetChild(test, VHcex_fOperand, ShelfNode(NodeKindOf(kind), entry, kind, indexer));
        return Negated(test, negated);
    }
    if (!VHcfe_TestKeyword(VHcfe_kwIS, VHcfe_lookupQuiet) &&
        !VHcfe_TestKeyword(VHcfe_kwISNT, VHcfe_lookupQuiet))
        return nullptr;
    const bool keyed = VHcfe_TestNextTokenKeyword(VHcfe_kwKEYED, VHcfe_lookupQuiet) != 0;
    if (!keyed && VHcfe_TestNextTokenKeyword(VHcfe_kwSPECIFIED, VHcfe_lookupQuiet)) return nullptr;
    // IS can also begin a comparison. Returning before any token is taken leaves it whole for the
    // expression parser, which then compares the shelf's value.
    if (VHcex_LooksLikeComparison()) return nullptr;
    bool negated = VHcfe_TestKeyword(VHcfe_kwISNT, VHcfe_lookupQuiet) != 0;
    if (!keyed && !stream) {
        // IS followed by a word that is no test of the shelf: the test
        // stands as true, a switch as its own value.
        VHcfe_AcceptToken();
        // A switch has a truth value of its own, so its reference is returned and ISNT still
        // negates it. The other types end in the literal true below, for IS and ISNT alike.
        if (kind == VHcfe_shelfSwitch) {
            char expected[256];
            VHcfe_FormatText(expected, sizeof expected, VHcfe_Text(VHmsg_threeChoices),
                             VHcfe_KeywordName(VHcfe_kwEQUAL), VHcfe_KeywordName(VHcfe_kwKEYED),
                             VHcfe_KeywordName(VHcfe_kwSPECIFIED));
            VHcfe_ReportExpecting(expected);
            return Negated(ShelfNode(NodeKindOf(kind), entry, kind, indexer), negated);
        }
        if (kind == VHcfe_shelfOpaque) {
            char expected[256];
            VHcfe_FormatText(expected, sizeof expected, VHcfe_Text(VHmsg_twoChoices),
                             VHcfe_KeywordName(VHcfe_kwKEYED),
                             VHcfe_KeywordName(VHcfe_kwSPECIFIED));
            VHcfe_ReportExpecting(expected);
        } else {
            VHcfe_ReportExpecting("a comparer, 'KEYED', or 'SPECIFIED'");
        }
        Node* truth = VHcex_NewNode();
        VHcex_InitSwitchLiteralNode(truth, 1);
        return truth;
    }
    VHcfe_AcceptToken();
    if (keyed) {
        VHcfe_AcceptToken();
        Node* test = ShelfNode(216, entry, kind, indexer);
        VHcex_Word(test, VHcex_fObjectKind) = NodeKindOf(kind);
        VHcex_SetChild(test, VHcex_fObjectEntry, entry);
        // The test reads no item, so the use is recorded here: the shelf is marked as keyed and as
        // read.
        VHcfe_shelfInfo* info = VHcfe_GetShelfInfo(entry, kind);
        if (info) info->flags |= VHcfe_sfKeyed | VHcfe_sfRead;
        return Negated(test, negated);
    }
    // IS or ISNT has been consumed, so the current token is the first state or the opening
    // parenthesis.
    return Negated(StreamStateTest(ShelfNode(NodeKindOf(kind), entry, kind, indexer), entry),
                   negated);
}

}  // namespace

// Holds for one call of VHcex_ParseShelfOperand and must be set directly before it, since
// whichever shelf operand is parsed next takes the mark.
void VHcex_ExpectKeywordLedShelf(uint32_t type) { keywordLedType = type; }

Node* VHcex_ParseShelfOperand(VHcgn_codeGenContext* context, uint32_t* type) {
    VHcfe_symbolEntry* entry = nullptr;
    uint32_t kind = 0;
    // The mark is taken and cleared before anything is parsed. Otherwise, in COUNTER a[b], the
    // nested operand b would inherit it. It is also cleared when the token turns out to be no
    // shelf name.
    const uint32_t led = keywordLedType;
    keywordLedType = 0;
    if (!ReadShelfName(&entry, &kind, false)) return nullptr;
    Node* indexer = VHcex_ParseIndexer(context, 0);
    VHcfe_CheckShelfSelector(entry, kind, indexer);
    // IS KEYED needs no type keyword before the shelf; the other tests that
    // follow one do.
    const bool keyedNext = (VHcfe_TestKeyword(VHcfe_kwIS, VHcfe_lookupQuiet) ||
                            VHcfe_TestKeyword(VHcfe_kwISNT, VHcfe_lookupQuiet)) &&
                           VHcfe_TestNextTokenKeyword(VHcfe_kwKEYED, VHcfe_lookupQuiet);
    // An opaque shelf has no value to compare: IS or ISNT after it is a test.
    const bool opaqueTest =
        kind == VHcfe_shelfOpaque && (VHcfe_TestKeyword(VHcfe_kwIS, VHcfe_lookupQuiet) ||
                                      VHcfe_TestKeyword(VHcfe_kwISNT, VHcfe_lookupQuiet));
    // The type keyword counts only if it agrees with the shelf found: after COUNTER, a switch name
    // gets none of the keyword-led tests, though IS KEYED still works. A null result means no
    // token was consumed, and parsing continues below.
    if ((led != 0 && led == kind) || keyedNext || opaqueTest) {
        if (Node* test = KeywordLedTest(entry, kind, indexer)) {
            *type = VHcex_typeSwitch;
            return test;
        }
    }
    // HAS KEY needs no type keyword. It comes after the tests above, so that a stream led by
    // STREAM has had its HAS NAME recognised first.
    bool has = VHcfe_TestKeyword(VHcfe_kwHAS, VHcfe_lookupQuiet) != 0;
    bool hasnt = VHcfe_TestKeyword(VHcfe_kwHASNT, VHcfe_lookupQuiet) != 0;
    if (has || hasnt) {
        VHcfe_AcceptToken();
        VHcfe_ConvertItemKeySymbols();
        VHcfe_ExpectKeyword(VHcfe_kwKEY);
        Node* key = VHcex_ParseStringOperand(context);
        // The key is passed in the indexer's place because word 3 serves as the indexer in a
        // reference and as the key in this test.
        Node* test = ShelfNode(215, entry, kind, key);
        VHcex_Word(test, VHcex_fObjectKind) = NodeKindOf(kind);
        VHcex_SetChild(test, VHcex_fObjectEntry, entry);
        VHcex_SetChild(test, VHcex_fHasKeyString, key);
        VHcfe_shelfInfo* info = VHcfe_GetShelfInfo(entry, kind);
        if (info) info->flags |= VHcfe_sfKeyed | VHcfe_sfRead;
        *type = VHcex_typeSwitch;
        return Negated(test, hasnt);
    }
    *type = kind == VHcfe_shelfStream   ? VHcex_typeString
            : kind == VHcfe_shelfSwitch ? VHcex_typeSwitch
                                        : kind;
    // The type given out is the type of the value: a stream yields a string and a switch a switch
    // value. A counter or opaque shelf gives out its shelf type.
    return ShelfNode(NodeKindOf(kind), entry, kind, indexer);
}

namespace {

// INTEGER and INT32 before a counter name lead the counter's tests as COUNTER
// does: HAS / HASNT KEY, IS / ISNT KEYED, IS / ISNT SPECIFIED; alone, the
// counter's value.
void* CounterTestHandler(VHcgn_codeGenContext* context) {
    VHcex_ExpectKeywordLedShelf(VHcfe_shelfCounter);
    uint32_t type = 0;
    Node* n = VHcex_ParseShelfOperand(context, &type);
    if (n == nullptr) {
        VHcfe_ReportExpecting("a counter name");
        SetClass(context, VHcex_resultNumeric);
        return VHcfe_MakeNumericLiteralNode(0);
    }
    // IS SPECIFIED was deliberately left unread by KeywordLedTest. It is picked up here, with the
    // reference just parsed as its subject.
    if (Node* test = VHcex_ParseSpecifiedTest(n, context)) {
        SetClass(context, VHcex_resultTest);
        return test;
    }
    // The class follows what was really parsed, since the operand may have become a KEYED or HAS
    // KEY test, or the name may belong to a stream.
    SetClass(context, type == VHcex_typeSwitch   ? VHcex_resultTest
                      : type == VHcex_typeString ? VHcex_resultString
                                                 : VHcex_resultNumeric);
    return n;
}

}  // namespace

VHcfe_roleHandler VHcex_ShelfPrimaryHandlerOf(uint32_t keyword) {
    switch (keyword) {
    case VHcfe_kwINTEGER:
    case VHcfe_kwINT32: return CounterTestHandler;
    case VHcfe_kwITEM: return ItemOfHandler;
    case VHcfe_kwKEY: return KeyOfHandler;
    case VHcfe_kwNUMBER: return NumberHandler;
    case VHcfe_kwNUMBER_OF: return NumberOfBody;
    default: return nullptr;
    }
}

bool VHcex_ParseShelfTarget(VHcgn_codeGenContext* context, VHcfe_symbolEntry** entry,
                            uint32_t* type, Node** indexer) {
    *indexer = nullptr;
    // On false the entry and type have not been set. Only the indexer has a defined value then,
    // namely null.
    if (!ReadShelfName(entry, type, true)) {
        VHcfe_ReportExpecting("a shelf name");
        return false;
    }
    *indexer = VHcex_ParseIndexer(context, 0);
    VHcfe_CheckShelfSelector(*entry, *type, *indexer);
    return true;
}

Node* VHcex_MakeShelfReference(VHcfe_symbolEntry* entry, uint32_t type, Node* indexer) {
    return ShelfNode(NodeKindOf(type), entry, type, indexer);
}

Node* VHcex_NewFirstItemSelector() { return Selector(131, VHcfe_MakeNumericLiteralNode(1)); }
