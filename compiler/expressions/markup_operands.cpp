// Markup operands and tests of rule code (see markup_operands.h).
#include "compiler/expressions/markup_operands.h"

#include <cstring>
#include <utility>
#include <vector>

#include "compiler/codegen/code_buffers.h"
#include "compiler/codegen/constant_pool.h"
#include "compiler/codegen/context.h"
#include "compiler/codegen/emit.h"
#include "compiler/codegen/program_tables.h"
#include "compiler/codegen/rule_headers.h"
#include "compiler/codegen/shelf_values.h"
#include "compiler/codegen/values.h"
#include "compiler/codegen/markup_code.h"
#include "compiler/expressions/conversions.h"
#include "compiler/expressions/semantic_checks.h"
#include "system/chartables.h"
#include "compiler/expressions/expression_parser.h"
#include "compiler/expressions/numeric_operands.h"
#include "compiler/expressions/shelf_items.h"
#include "compiler/expressions/string_operands.h"
#include "compiler/expressions/tests.h"
#include "compiler/frontend/declarations.h"
#include "compiler/frontend/keywords.h"
#include "compiler/frontend/markup_names.h"
#include "compiler/frontend/parser.h"
#include "compiler/frontend/scope_stack.h"
#include "compiler/frontend/shelf_binding.h"
#include "compiler/frontend/support.h"
#include "compiler/frontend/tokens.h"
#include "compiler/frontend/top_level.h"
#include "escapes.h"
#include "opcodes.h"

namespace VHcex_markup {

using Node = VHcptt_expressionNode;

// Records what kind of value the operand gives, for the code that asked for it. Without a context
// or its info this does nothing, so callers need not test either.
void SetClass(VHcgn_codeGenContext* context, uint32_t cls) {
    if (context && context->info) context->info->word[VHcgn_infoResultClass] = cls;
}

// Pool nodes come back with old contents, so the words are cleared here. The builders below rely
// on it: a field they don't set reads as null or 0, which stands for no qualifiers, no indexer or
// no connector. The line is that of the token current at the call.
Node* NewNode(uint32_t kind) {
    Node* n = VHcex_NewNode();
    for (uintptr_t& w : n->word) w = 0;
    n->kind = kind;
    n->line = VHcfe_token.line;
    return n;
}

// Stands in for a test that could not be read, so that the caller still gets a usable node.
Node* SwitchLiteral(uint32_t value) {
    Node* n = VHcex_NewNode();
    VHcex_InitSwitchLiteralNode(n, value);
    return n;
}

// Looks without consuming and without a report, so it can be tried for one keyword after another.
bool Keyword(uint32_t keyword) { return VHcfe_TestKeyword(keyword, VHcfe_lookupQuiet) != 0; }

// On a mismatch the token stays current. The if/else chains below depend on that to try their
// alternatives in turn.
bool Accept(uint32_t keyword) {
    if (!Keyword(keyword)) return false;
    VHcfe_AcceptToken();
    return true;
}

// IS or ISNT, consumed: true for ISNT; anything else is reported as IS.
bool IsOrIsnt() {
    // When neither word stands here the token is left in place and IS is assumed, so the caller
    // goes on to read the names of the test.
    if (Accept(VHcfe_kwISNT)) return true;
    if (Accept(VHcfe_kwIS)) return false;
    char text[64];
    VHcfe_Format(text, sizeof text, "'%s' or '%s'", VHcfe_KeywordName(VHcfe_kwIS),
                 VHcfe_KeywordName(VHcfe_kwISNT));
    VHcfe_ReportExpecting(text);
    return false;
}

// Called as the last step of a test, so that the test class replaces any class recorded while its
// operands were parsed.
Node* Tested(Node* test, bool negated, VHcgn_codeGenContext* context) {
    SetClass(context, VHcex_resultTest);
    return negated ? VHcex_NewNegation(test) : test;
}

// The symbol and the keyword are equal as separators and may be mixed within one list.
bool AtOr() { return VHcfe_TestSymbolOrKeyword('|', VHcfe_kwOR, VHcfe_lookupQuiet) != 0; }

// The item is a bare word whose meaning depends on the reader that made it: an element number, a
// content-type code or a packed position in the constant pool.
Node* ListNode(uintptr_t value, Node* next) {
    Node* n = NewNode(VHcex_kindMarkupList);
    VHcex_Word(n, VHcex_fListItem) = value;
    VHcex_SetChild(n, VHcex_fListNext, next);
    return n;
}

// What a list reader gives for a word that adds no list node (#DATA).
constexpr uintptr_t kNoItem = ~uintptr_t{0};

// One name or a parenthesised list separated by | or OR, each read by the
// reader; the list in the order written.
template <typename Reader>
Node* AlternativeList(Reader read) {
    // Items are collected first and linked afterwards, because each list node needs its successor
    // when it is made.
    std::vector<uintptr_t> items;
    if (!(VHcfe_token.kind & VHcfe_tokOpenParen)) {
        items.push_back(read());
    } else {
        VHcfe_NextToken();
        for (;;) {
            // The reader runs before the closing parenthesis is tested, so an empty pair of
            // parentheses still reaches it and it deals with the unexpected token.
            items.push_back(read());
            if (VHcfe_token.kind & VHcfe_tokCloseParen) {
                VHcfe_NextToken();
                break;
            }
            // A missing separator ends the list: the items read so far are kept and the token is
            // left for the caller.
            if (!AtOr()) {
                char text[64];
                VHcfe_Format(text, sizeof text, "'%s' or '%s'", ")", VHcfe_KeywordName(VHcfe_kwOR));
                VHcfe_ReportExpecting(text);
                break;
            }
            VHcfe_NextToken();
        }
    }
    Node* list = nullptr;
    // Linking runs from the back so that the head is the first item written: for (a | b | c) the
    // nodes are made for c, b and a. Items marked kNoItem are skipped, so a list that holds
    // nothing else gives null.
    for (size_t i = items.size(); i-- > 0;)
        if (items[i] != kNoItem) list = ListNode(items[i], list);
    return list;
}

// Lists of elements hold numbers, unlike the CURRENT ELEMENT qualifier, which keeps the result of
// VHcfe_ParseElementName itself.
uintptr_t ReadElementNumber() { return VHcfe_ParseElementNameEntry()->number; }

Node* ElementNames() { return AlternativeList(ReadElementNumber); }

// In rules, attribute keywords need the attribute context of markup rules
// (bit 256 of the keyword context), element keywords the element context
// (64, 128); DOCTYPE is also valid where the document type is (2048).
// The construct being compiled, as the messages name it: the rule's keyword,
// or FUNCTION in the body of a function.
const char* ConstructName() {
    // A current rule takes precedence. DEFINE is the keyword that opens a function, so it is shown
    // as FUNCTION; any other construct goes by its own keyword.
    if (uint32_t rule = VHcgn_CurrentRuleKeyword()) return VHcfe_KeywordName(rule);
    if (VHcfe_ConstructKeyword() == VHcfe_kwDEFINE) return VHcfe_KeywordName(VHcfe_kwFUNCTION);
    return VHcfe_KeywordName(VHcfe_ConstructKeyword());
}

// One matching bit is enough: DOCTYPE asks for 64, 128 or 2048 and passes with any of them. The
// callers here don't use the result, so after a report the operand is still parsed and built.
bool InContext(uint32_t keyword, uint32_t bits) {
    if (VHcfe_KeywordContextMask() & bits) return true;
    // A function may be called from markup rules: its markup access is
    // checked when it runs (6048 without a current element).
    uint32_t rule = VHcgn_CurrentRuleKeyword();
    if (rule == 0) return true;
    VHcfe_ReportKeywordNotAllowedInTranslation(keyword, VHcfe_KeywordName(rule), "rules");
    return false;
}

constexpr uint32_t kAttributeContext = 256;
constexpr uint32_t kElementContext = 64 | 128;

// Qualifiers: OF q1 OF q2 ...; the list starts with the one written last,
// which is applied first.
Node* QualifierList() {
    // Expects the first OF to be consumed already. Each new qualifier points at the ones before
    // it: OF PARENT OF ANCESTOR x gives the ANCESTOR node with PARENT as its next.
    Node* list = nullptr;
    for (;;) {
        Node* q = NewNode(VHcex_kindQualifier);
        if (Accept(VHcfe_kwELEMENT)) {
            VHcex_Word(q, VHcex_fQualifierKind) = qElement;
        } else if (Accept(VHcfe_kwCURRENT)) {
            // This qualifier keeps one element's pointer in the word where ANCESTOR, OPEN and
            // PREPARENT keep a list of names, so the kind has to be checked before the word is
            // read.
            VHcex_Word(q, VHcex_fQualifierKind) = qCurrentElement;
            VHcfe_ExpectKeyword(VHcfe_kwELEMENT);
            VHcex_Word(q, VHcex_fQualifierElements) =
                reinterpret_cast<uintptr_t>(VHcfe_ParseElementName());
        } else if (Accept(VHcfe_kwANCESTOR)) {
            VHcex_Word(q, VHcex_fQualifierKind) = qAncestor;
            VHcex_SetChild(q, VHcex_fQualifierElements, ElementNames());
        } else if (Accept(VHcfe_kwDOCTYPE)) {
            // A list that is not null means that another qualifier was written before this one.
            // The qualifier is kept in spite of the report.
            if (list != nullptr)
                VHcfe_ReportError(VHerr_invalidQualifierSequence,
                                  "The 'DOCTYPE' qualifier may appear only at the beginning of a "
                                  "list of qualifiers.",
                                  "");
            VHcex_Word(q, VHcex_fQualifierKind) = qDoctype;
        } else if (Accept(VHcfe_kwOPEN)) {
            VHcfe_ExpectKeyword(VHcfe_kwELEMENT);
            VHcex_Word(q, VHcex_fQualifierKind) = qOpenElement;
            VHcex_SetChild(q, VHcex_fQualifierElements, ElementNames());
        } else if (Accept(VHcfe_kwPARENT)) {
            VHcex_Word(q, VHcex_fQualifierKind) = qParent;
        } else if (Accept(VHcfe_kwPREPARENT)) {
            VHcex_Word(q, VHcex_fQualifierKind) = qPreparent;
            VHcex_SetChild(q, VHcex_fQualifierElements, ElementNames());
        } else {
            // The unknown word is not consumed; PARENT stands in so that the list has no node
            // without a kind.
            VHcfe_ReportExpecting("a qualifier name");
            VHcex_Word(q, VHcex_fQualifierKind) = qParent;
        }
        // The link is made before the test for another OF, so the list is complete whichever way
        // the loop goes on.
        VHcex_SetChild(q, VHcex_fQualifierNext, list);
        list = q;
        if (!VHcfe_TestKeyword(VHcfe_kwOF, VHcfe_lookupQuiet)) return list;
        VHcfe_AcceptToken();
    }
}

// A list of nothing but ELEMENT selects what no qualifiers would, so callers store null for it. An
// empty list counts as trivial as well.
bool Trivial(const Node* list) {
    for (const Node* q = list; q != nullptr; q = VHcex_Child(q, VHcex_fQualifierNext))
        if (VHcex_Word(q, VHcex_fQualifierKind) != qElement) return false;
    return true;
}

// Null stands both for no OF and for a trivial list such as OF ELEMENT; later code has one form to
// handle for the current element.
Node* OptionalQualifiers() {
    if (!VHcfe_TestKeyword(VHcfe_kwOF, VHcfe_lookupQuiet)) return nullptr;
    VHcfe_AcceptToken();
    Node* list = QualifierList();
    return Trivial(list) ? nullptr : list;
}

// ATTRIBUTE name [OF qualifiers] [ITEM n | [n]].
Node* AttributeReference(VHcgn_codeGenContext* context) {
    // The ATTRIBUTE keyword has been consumed by the caller, and the name is the current token. A
    // wrong context is reported, but the reference is built all the same.
    InContext(VHcfe_kwATTRIBUTE, kAttributeContext);
    Node* n = NewNode(VHcex_kindAttribute);
    VHcex_Word(n, VHcex_fAttributeName) = reinterpret_cast<uintptr_t>(VHcfe_ParseAttributeName(0));
    VHcex_SetChild(n, VHcex_fQualifiers, OptionalQualifiers());
    // The symbols for item and key are converted before the token is tested, since the test below
    // looks for ITEM or an opening square bracket.
    VHcfe_ConvertItemKeySymbols();
    if (Keyword(VHcfe_kwITEM) || (VHcfe_token.kind & VHcfe_tokOpenSquare)) {
        // The 0 makes the indexer optional here; callers that can't do without one pass 1.
        Node* indexer = VHcex_ParseIndexer(context, 0);
        VHcex_SetChild(n, VHcex_fIndexer, indexer);
    }
    // Marks the program as using element attributes. AttributeSet does the same, while the readers
    // of data attributes don't set it for themselves.
    VHcgn_SetElementAttributesUsed();
    return n;
}

// Declared ahead because the qualifier of a data attribute can itself be an attribute set with an
// indexer.
Node* SetIndexer(Node* set, bool required, VHcgn_codeGenContext* context);
Node* AttributeSet(uint32_t selector);
Node* FilteredSet(uint32_t keyword);

// The data-attribute qualifier OF ATTRIBUTE a, OF ATTRIBUTES indexer or OF
// SPECIFIED / NON-IMPLIED ATTRIBUTES indexer, optionally in parentheses: the
// element attribute whose value names the external entity. Null without OF.
Node* DataAttributeQualifier(bool* parenthesised, VHcgn_codeGenContext* context) {
    *parenthesised = true;
    // Without OF the flag stays true, which keeps DataAttributeReference from complaining about
    // two item phrases in a row.
    if (!Accept(VHcfe_kwOF)) return nullptr;
    *parenthesised = (VHcfe_token.kind & VHcfe_tokOpenParen) != 0;
    // The flag now tells whether the qualifier is closed off by parentheses; if it isn't, an ITEM
    // phrase after it can't be told apart from one that belongs to the data attribute.
    if (*parenthesised) VHcfe_NextToken();
    Node* qualifier = nullptr;
    if (Accept(VHcfe_kwATTRIBUTE)) {
        qualifier = AttributeReference(context);
    } else if (Accept(VHcfe_kwATTRIBUTES)) {
        qualifier = SetIndexer(AttributeSet(1), false, context);
    } else if (Keyword(VHcfe_kwSPECIFIED) || Keyword(VHcfe_kwNON_IMPLIED)) {
        // The keyword is saved before it is accepted, because FilteredSet treats SPECIFIED and
        // NON-IMPLIED differently.
        uint32_t keyword = VHcfe_CurrentKeyword();
        VHcfe_AcceptToken();
        qualifier = SetIndexer(FilteredSet(keyword), false, context);
    } else {
        char text[128];
        VHcfe_Format(text, sizeof text, "'%s' or ['%s' | '%s'] '%s'",
                     VHcfe_KeywordName(VHcfe_kwATTRIBUTE), VHcfe_KeywordName(VHcfe_kwNON_IMPLIED),
                     VHcfe_KeywordName(VHcfe_kwSPECIFIED), VHcfe_KeywordName(VHcfe_kwATTRIBUTES));
        VHcfe_ReportExpecting(text);
    }
    // The qualifier must come down to one attribute whose value names the entity. A set without an
    // indexer selects none, so item 1 is put in after the report.
    if (qualifier != nullptr && qualifier->kind == VHcex_kindAttributeSet &&
        VHcex_Child(qualifier, VHcex_fIndexer) == nullptr) {
        VHcfe_ReportExpecting("an indexer");
        VHcex_SetChild(qualifier, VHcex_fIndexer, VHcex_NewFirstItemSelector());
    }
    // The closing parenthesis is asked for whenever an opening one was read, also after a
    // qualifier that was not recognised.
    if (*parenthesised) VHcfe_ExpectToken(VHcfe_tokCloseParen);
    return qualifier;
}

// DATA-ATTRIBUTE name [OF qualifier] [item]: an attribute of the data entity
// whose rule runs, or of the entity that the qualifier's value names (word
// 5 set, word 6 the qualifier).
Node* DataAttributeReference(VHcgn_codeGenContext* context) {
    // The node has the same kind as an element attribute; the data-attribute word set to 1 tells
    // them apart.
    Node* n = NewNode(VHcex_kindAttribute);
    VHcex_Word(n, VHcex_fAttributeName) = reinterpret_cast<uintptr_t>(VHcfe_ParseAttributeName(0));
    VHcex_Word(n, VHcex_fDataAttribute) = 1;
    bool parenthesised = true;
    Node* qualifier = DataAttributeQualifier(&parenthesised, context);
    // Without a qualifier the attribute belongs to the entity whose rule runs, so there must be
    // such a rule. A qualifier names its entity itself and is accepted elsewhere too.
    if (qualifier == nullptr && !VHcfe_IsExternalEntityRuleKind())
        VHcfe_ReportKeywordNotAllowedInTranslation(VHcfe_kwDATA_ATTRIBUTE, ConstructName(),
                                                   "rules");
    VHcex_SetChild(n, VHcex_fDataQualifier, qualifier);
    // In DATA-ATTRIBUTE a OF ATTRIBUTE b ITEM 2 the item goes to b, because AttributeReference
    // reads an indexer before it returns. Writing OF (ATTRIBUTE b ITEM 2) makes that plain and
    // leaves room for an item of a.
    if (!parenthesised && qualifier != nullptr && qualifier->kind == VHcex_kindAttribute &&
        VHcex_Child(qualifier, VHcex_fIndexer) != nullptr)
        VHcfe_ReportSyntaxError(
            "Can't have two item sequences in a row; the data-attribute qualifier should be "
            "parenthesized.");
    VHcfe_ConvertItemKeySymbols();
    // This indexer comes after the qualifier and belongs to the data attribute, not to the
    // attribute that names its entity.
    if (Keyword(VHcfe_kwITEM) || (VHcfe_token.kind & VHcfe_tokOpenSquare))
        VHcex_SetChild(n, VHcex_fIndexer, VHcex_ParseIndexer(context, 0));
    return n;
}

// ATTRIBUTES [OF qualifiers], with the selector (1 all, 2 specified).
Node* AttributeSet(uint32_t selector) {
    // Reads the qualifiers but no indexer: some callers count or test the whole set, and the
    // others add the indexer through SetIndexer.
    InContext(VHcfe_kwATTRIBUTES, kAttributeContext);
    Node* n = NewNode(VHcex_kindAttributeSet);
    VHcex_Word(n, VHcex_fSetSelector) = selector;
    VHcex_SetChild(n, VHcex_fQualifiers, OptionalQualifiers());
    VHcgn_SetElementAttributesUsed();
    return n;
}

// [SPECIFIED] DATA-ATTRIBUTES: the data attributes of the current entity,
// in the rules of external entities; the selector (1 all, 2 specified).
Node* DataAttributeSet(VHcgn_codeGenContext* context, uint32_t consumedSelector) {
    // A selector of 0 means that the keywords are still to be read. The caller must then have
    // checked them, since DATA-ATTRIBUTES is accepted here without a test. With 1 or 2 the caller
    // has consumed them already.
    uint32_t selector = consumedSelector;
    if (selector == 0) {
        selector = Accept(VHcfe_kwSPECIFIED) ? 2 : 1;
        VHcfe_AcceptToken();
    }
    Node* n = NewNode(VHcex_kindDataAttributeSet);
    VHcex_Word(n, VHcex_fSetSelector) = selector;
    bool parenthesised = true;
    // The parentheses flag is not used for a set: no item phrase is read here after the qualifier.
    Node* qualifier = DataAttributeQualifier(&parenthesised, context);
    if (qualifier == nullptr && !VHcfe_IsExternalEntityRuleKind())
        VHcfe_ReportKeywordNotAllowedInTranslation(VHcfe_kwDATA_ATTRIBUTES, ConstructName(),
                                                   "rules");
    VHcex_SetChild(n, VHcex_fDataQualifier, qualifier);
    return n;
}

// The set after SPECIFIED or NON-IMPLIED: ATTRIBUTES.
Node* FilteredSet(uint32_t keyword) {
    // A missing ATTRIBUTES is reported and the set is built as if it stood there.
    if (!Accept(VHcfe_kwATTRIBUTES)) {
        char text[64];
        VHcfe_Format(text, sizeof text, "'%s'", VHcfe_KeywordName(VHcfe_kwATTRIBUTES));
        VHcfe_ReportExpecting(text);
    }
    // NON-IMPLIED gets a report and then goes on as selector 2, the same set that SPECIFIED gives,
    // so that the rest of the phrase can be parsed.
    if (keyword == VHcfe_kwNON_IMPLIED) {
        char* detail = VHcfe_DetailBuffer();
        VHcfe_Format(detail, VHcfe_detailSize, "Still looking at '%s' attributes.",
                     VHcfe_KeywordName(VHcfe_kwNON_IMPLIED));
        VHcfe_ReportSyntaxError(detail);
    }
    return AttributeSet(2);
}

// The indexer of an attributes set, as written; LASTMOST names no attribute
// and is taken as item 1. Required: a missing indexer is reported and item 1
// stands in.
Node* SetIndexer(Node* set, bool required, VHcgn_codeGenContext* context) {
    // With required false the result can be null, and that null is stored in the set; callers then
    // look at the field to learn whether an indexer was written.
    Node* indexer = VHcex_ParseIndexer(context, required ? 1 : 0);
    // Kind 135 is the LASTMOST indexer. It is replaced after the report, so the set doesn't go on
    // with an indexer that it can't use.
    if (indexer != nullptr && indexer->kind == 135) {
        char* detail = VHcfe_DetailBuffer();
        VHcfe_Format(detail, VHcfe_detailSize,
                     "The keyword '%s' cannot be used with the '%s' indexer.",
                     VHcfe_KeywordName(VHcfe_kwATTRIBUTES), "LASTMOST");
        VHcfe_ReportSyntaxError(detail);
        indexer = VHcex_NewFirstItemSelector();
    }
    VHcex_SetChild(set, VHcex_fIndexer, indexer);
    // The set passed in is changed and returned, so calls can be nested around AttributeSet,
    // FilteredSet and DataAttributeSet.
    return set;
}

// ATTRIBUTES, SPECIFIED ATTRIBUTES or NON-IMPLIED ATTRIBUTES after the keyword
// that was just accepted; NON-IMPLIED is first reported as not built, in the
// role of the operand (numeric or string value).
Node* DataAttributeSet(VHcgn_codeGenContext* context, uint32_t consumedSelector);

// The keyword is already consumed. The reporter comes from the caller because the same words are
// read as a string value for a key and as a number for an item, and the message depends on that
// role.
Node* SetOfKeyword(uint32_t keyword, void (*notBuilt)(uint32_t), VHcgn_codeGenContext* context) {
    if (keyword == VHcfe_kwATTRIBUTES) return AttributeSet(1);
    if (keyword == VHcfe_kwDATA_ATTRIBUTES) return DataAttributeSet(context, 1);
    if (keyword == VHcfe_kwSPECIFIED && Accept(VHcfe_kwDATA_ATTRIBUTES))
        return DataAttributeSet(context, 2);
    if (keyword == VHcfe_kwNON_IMPLIED) notBuilt(VHcfe_kwNON_IMPLIED);
    // Reached by SPECIFIED, when no DATA-ATTRIBUTES follows it, and by NON-IMPLIED; the word
    // ATTRIBUTES is still to come in both cases.
    return FilteredSet(keyword);
}

// At ATTRIBUTES, DATA-ATTRIBUTES, SPECIFIED ATTRIBUTES, SPECIFIED
// DATA-ATTRIBUTES or NON-IMPLIED: the first keyword, accepted; 0 when none
// of them stands here.
uint32_t AcceptSetKeyword() {
    for (uint32_t k : {VHcfe_kwATTRIBUTES, VHcfe_kwDATA_ATTRIBUTES, VHcfe_kwNON_IMPLIED})
        if (Accept(k)) return k;
    // SPECIFIED is taken only with one of the two set words behind it. In any other phrase it
    // stays current and the result is 0.
    if (Keyword(VHcfe_kwSPECIFIED) &&
        (VHcfe_TestNextTokenKeyword(VHcfe_kwATTRIBUTES, VHcfe_lookupQuiet) ||
         VHcfe_TestNextTokenKeyword(VHcfe_kwDATA_ATTRIBUTES, VHcfe_lookupQuiet))) {
        VHcfe_AcceptToken();
        return VHcfe_kwSPECIFIED;
    }
    return 0;
}

// The class doubles as the index into the two bit words that AttributeTestWord fills: 0 for how
// the attribute got its value, 1 for its declared type. Class 2 has no bits, because its keywords
// are just reported.
struct TestWord {
    uint32_t keyword;
    uint32_t cls;  // 0 specified-type, 1 declared-type, 2 not built
    uint32_t bit;
};

// Within a class each keyword has a bit of its own; a new row needs one that is free there, or the
// check for repeated tests would take it for another keyword. The first match in table order is
// used.
constexpr TestWord kTestWords[] = {
    {VHcfe_kwSPECIFIED, 0, 0x10000000u},
    {VHcfe_kwDEFAULTED, 0, 0x20000000u},
    {VHcfe_kwIMPLIED, 0, 0x40000000u},
    {VHcfe_kwCDATA, 1, 1},
    {VHcfe_kwNAME, 1, 2},
    {VHcfe_kwNAMES, 1, 4},
    {VHcfe_kwNUMBER, 1, 8},
    {VHcfe_kwNUMBERS, 1, 16},
    {VHcfe_kwNMTOKEN, 1, 32},
    {VHcfe_kwNMTOKENS, 1, 64},
    {VHcfe_kwNUTOKEN, 1, 128},
    {VHcfe_kwNUTOKENS, 1, 256},
    {VHcfe_kwID, 1, 512},
    {VHcfe_kwIDREF, 1, 1024},
    {VHcfe_kwIDREFS, 1, 2048},
    {VHcfe_kwNOTATION, 1, 4096},
    {VHcfe_kwENTITY, 1, 8192},
    {VHcfe_kwENTITIES, 1, 16384},
    {VHcfe_kwGROUP, 1, 32768},
    {VHcfe_kwDECLARED_CONREF, 2, 0},
    {VHcfe_kwDECLARED_DEFAULTED, 2, 0},
    {VHcfe_kwDECLARED_FIXED, 2, 0},
    {VHcfe_kwDECLARED_IMPLIED, 2, 0},
    {VHcfe_kwDECLARED_REQUIRED, 2, 0},
};

// One attribute-test keyword into the bits; false when the token is none.
bool AttributeTestWord(uint32_t* bits, uint32_t connector) {
    // A keyword that is refused or repeated is still consumed and gives true, so the list goes on
    // with its connector. False means that the token is no attribute test and is still current.
    for (const TestWord& t : kTestWords) {
        if (!Keyword(t.keyword)) continue;
        if (t.cls == 2) {
            char* detail = VHcfe_DetailBuffer();
            VHcfe_Format(detail, VHcfe_detailSize,
                         "The %s attribute test hasn't been implemented yet.",
                         VHcfe_KeywordName(t.keyword));
            VHcfe_ReportSyntaxError(detail);
        } else if (bits[t.cls] & t.bit) {
            // A repeated word is harmless, as its bit is already set, so this is a warning and not
            // an error.
            char* detail = VHcfe_DetailBuffer();
            VHcfe_Format(detail, VHcfe_detailSize, "Attribute test %s already appears.",
                         VHcfe_KeywordName(t.keyword));
            VHcfe_ReportWarning(VHerr_duplicateTest, detail, "");
        } else if (connector == VHcfe_kwAND && bits[t.cls] != 0) {
            // Tests of one class exclude each other, so AND can join at most one of each.
            // SPECIFIED AND CDATA sets one bit in each word and is accepted; in CDATA AND NAME the
            // declared word already holds 1 when NAME is read, so NAME is reported and not added.
            char* detail = VHcfe_DetailBuffer();
            VHcfe_Format(detail, VHcfe_detailSize,
                         "The current attribute %s test (%s) cannot be made in an 'AND'-group with "
                         "other %s attribute tests.",
                         t.cls == 0 ? "specified-type" : "declared-type",
                         VHcfe_KeywordName(t.keyword),
                         t.cls == 0 ? "specified-type" : "declared-type");
            VHcfe_ReportSyntaxError(detail);
        } else {
            bits[t.cls] |= t.bit;
        }
        VHcfe_AcceptToken();
        return true;
    }
    return false;
}

bool AtEntityTestWord();
Node* AttributeEntityTests(Node* reference, bool negated, VHcgn_codeGenContext* context);

// The attribute tests after IS/ISNT: one keyword, or a parenthesised list
// joined by AND or OR; entity tests of the entity that the value names.
Node* AttributeTests(Node* reference, bool negated, VHcgn_codeGenContext* context) {
    // The first word decides for the whole list: if it is an entity test, the entity reader takes
    // over and attribute tests are not looked for.
    if (AtEntityTestWord()) return AttributeEntityTests(reference, negated, context);
    // The specified-type bits go in the first word and the declared-type bits in the second. They
    // stay apart because each has its own field in the node.
    uint32_t bits[2] = {0, 0};
    uint32_t connector = 0;
    if (!(VHcfe_token.kind & VHcfe_tokOpenParen)) {
        if (!AttributeTestWord(bits, 0)) {
            VHcfe_ReportExpecting("an attribute test");
            SetClass(context, VHcex_resultTest);
            // The reference is dropped and a constant 0 takes the place of the test.
            return SwitchLiteral(0);
        }
    } else {
        VHcfe_NextToken();
        for (;;) {
            if (!AttributeTestWord(bits, connector)) {
                VHcfe_ReportExpecting("an attribute test");
                break;
            }
            if (VHcfe_token.kind & VHcfe_tokCloseParen) {
                VHcfe_NextToken();
                break;
            }
            // The first connector settles the whole list. In (SPECIFIED OR CDATA AND NAME) the AND
            // differs from the OR before it, so ')' or 'OR' is asked for and the test keeps the
            // words read up to there.
            uint32_t c = VHcex_TestConnectorAtToken();
            if (c == 0 || (connector != 0 && c != connector)) {
                char text[64];
                VHcfe_Format(text, sizeof text, "'%s' or '%s'", ")",
                             VHcfe_KeywordName(connector ? connector : VHcfe_kwOR));
                VHcfe_ReportExpecting(text);
                break;
            }
            connector = c;
            VHcfe_NextToken();
        }
    }
    // This concerns a single attribute with an item phrase. The indexer of a set is what selects
    // the attribute to test, so a set passes.
    if (reference->kind == VHcex_kindAttribute &&
        VHcex_Child(reference, VHcex_fIndexer) != nullptr) {
        char* detail = VHcfe_DetailBuffer();
        VHcfe_Format(detail, VHcfe_detailSize,
                     "Item selections of attributes can't be used with the '%s' test.",
                     VHcfe_KeywordName(VHcfe_kwIS));
        VHcfe_ReportSyntaxError(detail);
    }
    Node* n = NewNode(VHcex_kindAttributeTest);
    VHcex_SetChild(n, VHcex_fTestSubject, reference);
    VHcex_Word(n, VHcex_fSpecifiedBits) = bits[0];
    VHcex_Word(n, VHcex_fDeclaredBits) = bits[1];
    // 0 when a single word was tested, in parentheses or not.
    VHcex_Word(n, VHcex_fAttributeTestConnector) = connector;
    return Tested(n, negated, context);
}

// ATTRIBUTE name, alone (a string) or followed by IS/ISNT tests.
void* AttributeHandler(VHcgn_codeGenContext* context) {
    Node* reference = AttributeReference(context);
    // IS can also start a comparison of the attribute's value. In that case nothing more is
    // consumed, and the attribute goes back as a string for the caller to compare.
    if ((Keyword(VHcfe_kwIS) || Keyword(VHcfe_kwISNT)) && !VHcex_LooksLikeComparison()) {
        bool negated = IsOrIsnt();
        return AttributeTests(reference, negated, context);
    }
    SetClass(context, VHcex_resultString);
    return reference;
}

// Makes the same choice between test and string as AttributeHandler, for a data attribute.
void* DataAttributeHandler(VHcgn_codeGenContext* context) {
    Node* reference = DataAttributeReference(context);
    if ((Keyword(VHcfe_kwIS) || Keyword(VHcfe_kwISNT)) && !VHcex_LooksLikeComparison()) {
        bool negated = IsOrIsnt();
        return AttributeTests(reference, negated, context);
    }
    SetClass(context, VHcex_resultString);
    return reference;
}

void* DataAttributeValueHandler(VHcgn_codeGenContext* context) {
    Node* reference = DataAttributeReference(context);
    SetClass(context, VHcex_resultString);
    return reference;
}

// For places that want a string: IS and ISNT are not looked at, so a word that follows the
// reference is left to the caller.
void* AttributeValueHandler(VHcgn_codeGenContext* context) {
    Node* reference = AttributeReference(context);
    SetClass(context, VHcex_resultString);
    return reference;
}

bool IsSet(const Node* node) {
    return node->kind == VHcex_kindAttributeSet || node->kind == VHcex_kindDataAttributeSet;
}

// Gives the word to name in messages, so that one set of texts serves both kinds of set.
uint32_t SetKeyword(const Node* set) {
    return set->kind == VHcex_kindDataAttributeSet ? VHcfe_kwDATA_ATTRIBUTES : VHcfe_kwATTRIBUTES;
}

// An attribute set in an expression: HAS/HASNT KEY on the whole set; with
// an indexer, the attribute it selects, alone (a string) or followed by
// IS/ISNT tests.
Node* SetTest(Node* set, VHcgn_codeGenContext* context) {
    // The indexer is read before it is known whether HAS follows, since it stands between the set
    // and the test. Which of the forms allows it is decided below.
    SetIndexer(set, false, context);
    bool negated = false;
    if (Accept(VHcfe_kwHASNT)) {
        negated = true;
    } else if (!Accept(VHcfe_kwHAS)) {
        // Without HAS the set has to stand for one attribute, so an indexer is needed; item 1 is
        // used after the report.
        if (VHcex_Child(set, VHcex_fIndexer) == nullptr) {
            char* detail = VHcfe_DetailBuffer();
            VHcfe_Format(detail, VHcfe_detailSize, "The current %s test needs an indexer.",
                         VHcfe_KeywordName(SetKeyword(set)));
            VHcfe_ReportSyntaxError(detail);
            VHcex_SetChild(set, VHcex_fIndexer, VHcex_NewFirstItemSelector());
        }
        // The selected attribute can be tested like a single one. As in AttributeHandler, an IS
        // that begins a comparison is left alone.
        if ((Keyword(VHcfe_kwIS) || Keyword(VHcfe_kwISNT)) && !VHcex_LooksLikeComparison()) {
            bool isnt = IsOrIsnt();
            return AttributeTests(set, isnt, context);
        }
        SetClass(context, VHcex_resultString);
        return set;
    }
    // HAS KEY asks about the whole set, so an indexer contradicts it. It is reported, and the test
    // is still built.
    if (VHcex_Child(set, VHcex_fIndexer) != nullptr) {
        char* detail = VHcfe_DetailBuffer();
        bool data = set->kind == VHcex_kindDataAttributeSet;
        // The suffix only fits the article to the keyword: "a 'DATA-ATTRIBUTES" but "an
        // 'ATTRIBUTES".
        VHcfe_Format(detail, VHcfe_detailSize,
                     "An indexer cannot be used in a%s '%s HAS KEY...' test.", data ? "" : "n",
                     VHcfe_KeywordName(SetKeyword(set)));
        VHcfe_ReportSyntaxError(detail);
    }
    // The key symbol is converted first, so that the check for KEY below sees the keyword.
    VHcfe_ConvertItemKeySymbols();
    VHcfe_ExpectKeyword(VHcfe_kwKEY);
    Node* n = NewNode(VHcex_kindAttributesHasKey);
    VHcex_SetChild(n, VHcex_fTestSubject, set);
    // The key is a single string operand, so whatever joins this test to another one stays unread.
    VHcex_SetChild(n, VHcex_fHasKeyKey, VHcex_ParseStringOperand(context));
    return Tested(n, negated, context);
}

void* AttributesHandler(VHcgn_codeGenContext* context) { return SetTest(AttributeSet(1), context); }

void* FilteredSetHandler(VHcgn_codeGenContext* context) {
    // DATA-ATTRIBUTES is tried first because FilteredSet knows ATTRIBUTES alone and would report
    // the other word as an error.
    if (Accept(VHcfe_kwDATA_ATTRIBUTES)) return SetTest(DataAttributeSet(context, 2), context);
    return SetTest(FilteredSet(VHcfe_kwSPECIFIED), context);
}

void* DataAttributesHandler(VHcgn_codeGenContext* context) {
    return SetTest(DataAttributeSet(context, 1), context);
}

void* DataAttributesValueHandler(VHcgn_codeGenContext* context) {
    // A string value needs exactly one attribute, so the indexer is required here, while
    // DataAttributesHandler leaves it open for HAS KEY.
    Node* set = SetIndexer(DataAttributeSet(context, 1), true, context);
    SetClass(context, VHcex_resultString);
    return set;
}

void* NonImpliedSetHandler(VHcgn_codeGenContext* context) {
    return SetTest(FilteredSet(VHcfe_kwNON_IMPLIED), context);
}

// ATTRIBUTES, SPECIFIED ATTRIBUTES or NON-IMPLIED ATTRIBUTES with the
// indexer that selects one attribute, as a string value.
void* SetItemValue(uint32_t keyword, VHcgn_codeGenContext* context) {
    // NON-IMPLIED is reported as a missing string value, which is the role of every handler that
    // comes through here.
    Node* set = SetIndexer(SetOfKeyword(keyword, VHcfe_ReportStringValueNotImplemented, context),
                           true, context);
    SetClass(context, VHcex_resultString);
    return set;
}

void* AttributesValueHandler(VHcgn_codeGenContext* context) {
    return SetItemValue(VHcfe_kwATTRIBUTES, context);
}
void* SpecifiedValueHandler(VHcgn_codeGenContext* context) {
    if (Accept(VHcfe_kwDATA_ATTRIBUTES)) {
        Node* set = SetIndexer(DataAttributeSet(context, 2), true, context);
        SetClass(context, VHcex_resultString);
        return set;
    }
    return SetItemValue(VHcfe_kwSPECIFIED, context);
}
void* NonImpliedValueHandler(VHcgn_codeGenContext* context) {
    return SetItemValue(VHcfe_kwNON_IMPLIED, context);
}

// Element tests: K [OF qualifiers] IS/ISNT names.
Node* ElementTest(uint32_t keyword, VHcgn_codeGenContext* context) {
    // DOCTYPE is allowed in one more context than the other element tests.
    InContext(keyword, keyword == VHcfe_kwDOCTYPE ? kElementContext | 2048 : kElementContext);
    Node* n = NewNode(VHcex_kindElementTest);
    // DOCTYPE takes no qualifiers, so an OF after it is not read and IsOrIsnt reports it.
    if (keyword != VHcfe_kwDOCTYPE) VHcex_SetChild(n, VHcex_fTestQualifiers, OptionalQualifiers());
    // All the element tests share one node kind; this keyword tells which relation is tested.
    VHcex_Word(n, VHcex_fElementTestKeyword) = keyword;
    bool negated = IsOrIsnt();
    VHcex_SetChild(n, VHcex_fTestNames, ElementNames());
    return Tested(n, negated, context);
}

void* ElementTestHandler(VHcgn_codeGenContext* context) {
    return ElementTest(VHcfe_kwELEMENT, context);
}
void* ParentTestHandler(VHcgn_codeGenContext* context) {
    return ElementTest(VHcfe_kwPARENT, context);
}
void* AncestorTestHandler(VHcgn_codeGenContext* context) {
    return ElementTest(VHcfe_kwANCESTOR, context);
}
void* PreparentTestHandler(VHcgn_codeGenContext* context) {
    return ElementTest(VHcfe_kwPREPARENT, context);
}
void* DoctypeTestHandler(VHcgn_codeGenContext* context) {
    return ElementTest(VHcfe_kwDOCTYPE, context);
}
void* OpenTestHandler(VHcgn_codeGenContext* context) {
    // The caller has consumed OPEN alone, so ELEMENT is still to come.
    VHcfe_ExpectKeyword(VHcfe_kwELEMENT);
    return ElementTest(VHcfe_kwOPEN, context);
}

// CURRENT ELEMENT name IS names: the element of a REPEAT OVER CURRENT
// ELEMENTS binding.
void* CurrentTestHandler(VHcgn_codeGenContext* context) {
    InContext(VHcfe_kwCURRENT, kElementContext);
    VHcfe_ExpectKeyword(VHcfe_kwELEMENT);
    // The bound element is expressed as a qualifier: the result is an ordinary ELEMENT test with
    // one CURRENT ELEMENT qualifier, and needs no node kind of its own.
    Node* q = NewNode(VHcex_kindQualifier);
    VHcex_Word(q, VHcex_fQualifierKind) = qCurrentElement;
    VHcex_Word(q, VHcex_fQualifierElements) = reinterpret_cast<uintptr_t>(VHcfe_ParseElementName());
    Node* n = NewNode(VHcex_kindElementTest);
    VHcex_SetChild(n, VHcex_fTestQualifiers, q);
    VHcex_Word(n, VHcex_fElementTestKeyword) = VHcfe_kwELEMENT;
    bool negated = IsOrIsnt();
    VHcex_SetChild(n, VHcex_fTestNames, ElementNames());
    return Tested(n, negated, context);
}

// Gives a code from 1 to 7 in place of a name. An unknown word is reported and left current, and
// 7, the code of RCDATA, stands in for it.
uintptr_t ReadContentType() {
    static constexpr struct {
        uint32_t keyword;
        uint32_t code;
    } kinds[] = {{VHcfe_kwANY, 1},   {VHcfe_kwCDATA, 2}, {VHcfe_kwCONREF, 3}, {VHcfe_kwELEMENT, 4},
                 {VHcfe_kwEMPTY, 5}, {VHcfe_kwMIXED, 6}, {VHcfe_kwRCDATA, 7}};
    for (const auto& k : kinds)
        if (Accept(k.keyword)) return k.code;
    VHcfe_ReportExpecting("a content model type");
    return 7;
}

void* ContentTestHandler(VHcgn_codeGenContext* context) {
    InContext(VHcfe_kwCONTENT, kElementContext);
    Node* n = NewNode(VHcex_kindContentTest);
    VHcex_SetChild(n, VHcex_fTestQualifiers, OptionalQualifiers());
    bool negated = IsOrIsnt();
    // The list holds the codes from ReadContentType, not element numbers, though it sits in the
    // same field as the names of an element test.
    VHcex_SetChild(n, VHcex_fTestNames, AlternativeList(ReadContentType));
    return Tested(n, negated, context);
}

// LAST [PROPER] CONTENT/SUBELEMENT [OF q] IS names, with #DATA for CONTENT.
Node* LastNames(uint32_t form, uint32_t* dataFlag) {
    // #DATA is no element, so it is noted through the flag and adds nothing to the list: (#DATA |
    // p) gives a list with p alone and a flag of 1. AlternativeList runs the reader before it
    // returns, so the flag is settled when this function ends.
    auto read = [form, dataFlag]() -> uintptr_t {
        // The length is checked before the comparison of five characters, and the comparison
        // ignores case.
        if ((VHcfe_token.kind & VHcfe_tokName) && VHcfe_token.length == 5 &&
            VHsys_EqualToUpper("#DATA", VHcfe_token.text, 5)) {
            VHcfe_NextToken();
            if (form == 0) {
                *dataFlag = 1;
            } else {
                VHcfe_ReportSyntaxError(
                    "The '#DATA' keyword cannot be used with the 'LAST "
                    "SUBELEMENT' test.");
            }
            return kNoItem;
        }
        return ReadElementNumber();
    };
    return AlternativeList(read);
}

void* LastTestHandler(VHcgn_codeGenContext* context) {
    InContext(VHcfe_kwLAST, kElementContext);
    Node* n = NewNode(VHcex_kindLastTest);
    VHcex_Word(n, VHcex_fLastProper) = Accept(VHcfe_kwPROPER) ? 1 : 0;
    uint32_t form = 0;
    // A form of 0 is CONTENT and 1 is SUBELEMENT. When neither word is found the report is made
    // and the test goes on as CONTENT.
    if (Accept(VHcfe_kwSUBELEMENT)) {
        form = 1;
    } else if (!Accept(VHcfe_kwCONTENT)) {
        char text[64];
        VHcfe_Format(text, sizeof text, "'%s' or '%s'", VHcfe_KeywordName(VHcfe_kwCONTENT),
                     VHcfe_KeywordName(VHcfe_kwSUBELEMENT));
        VHcfe_ReportExpecting(text);
    }
    VHcex_SetChild(n, VHcex_fTestQualifiers, OptionalQualifiers());
    bool negated = IsOrIsnt();
    uint32_t data = 0;
    VHcex_SetChild(n, VHcex_fTestNames, LastNames(form, &data));
    // Folds two facts into one word: 0 for CONTENT, 1 for CONTENT with #DATA, 2 for SUBELEMENT. A
    // 3 can't arise, because LastNames leaves the flag at 0 for SUBELEMENT.
    VHcex_Word(n, VHcex_fLastForm) = (form ? 2 : 0) + data;
    return Tested(n, negated, context);
}

// PREVIOUS [OF q] IS names: the last proper subelement of the parent.
void* PreviousTestHandler(VHcgn_codeGenContext* context) {
    InContext(VHcfe_kwPREVIOUS, kElementContext);
    Node* n = NewNode(VHcex_kindLastTest);
    // PREVIOUS is written as LAST PROPER SUBELEMENT: these two words are what LastTestHandler
    // would store for that phrase.
    VHcex_Word(n, VHcex_fLastProper) = 1;
    VHcex_Word(n, VHcex_fLastForm) = 2;
    Node* list = OptionalQualifiers();
    // The previous element is found through the parent, so a PARENT qualifier is added to those
    // written.
    Node* parent = NewNode(VHcex_kindQualifier);
    VHcex_Word(parent, VHcex_fQualifierKind) = qParent;
    if (list == nullptr) {
        list = parent;
    } else {
        Node* last = list;
        // PARENT goes to the end because the head of the list is applied first: for PREVIOUS OF
        // ANCESTOR x the ancestor is found and then its parent. Put in front, it would start from
        // the parent of the current element instead.
        while (VHcex_Child(last, VHcex_fQualifierNext) != nullptr)
            last = VHcex_Child(last, VHcex_fQualifierNext);
        VHcex_SetChild(last, VHcex_fQualifierNext, parent);
    }
    VHcex_SetChild(n, VHcex_fTestQualifiers, list);
    bool negated = IsOrIsnt();
    uint32_t data = 0;
    // Form 1 makes #DATA an error, so the flag stays 0 and is not stored.
    VHcex_SetChild(n, VHcex_fTestNames, LastNames(1, &data));
    return Tested(n, negated, context);
}

// STATUS [OF LAST SUBELEMENT [OF q] | OF q] IS PROPER/INCLUSION.
void* StatusTestHandler(VHcgn_codeGenContext* context) {
    InContext(VHcfe_kwSTATUS, kElementContext);
    Node* n = NewNode(VHcex_kindStatusTest);
    // OF is read here and not by OptionalQualifiers, because LAST SUBELEMENT may follow it, which
    // is not a qualifier.
    if (Accept(VHcfe_kwOF)) {
        if (Accept(VHcfe_kwLAST)) {
            VHcfe_ExpectKeyword(VHcfe_kwSUBELEMENT);
            VHcex_Word(n, VHcex_fStatusLastSubelement) = 1;
            VHcex_SetChild(n, VHcex_fTestQualifiers, OptionalQualifiers());
        } else {
            Node* list = QualifierList();
            // Does the same reduction as OptionalQualifiers: a list of ELEMENT alone is stored as
            // null.
            VHcex_SetChild(n, VHcex_fTestQualifiers, Trivial(list) ? nullptr : list);
        }
    }
    bool negated = IsOrIsnt();
    if (Accept(VHcfe_kwPROPER)) {
        VHcex_Word(n, VHcex_fStatusKeyword) = VHcfe_kwPROPER;
    } else if (Accept(VHcfe_kwINCLUSION)) {
        VHcex_Word(n, VHcex_fStatusKeyword) = VHcfe_kwINCLUSION;
    } else {
        char text[64];
        VHcfe_Format(text, sizeof text, "'%s' or '%s'", VHcfe_KeywordName(VHcfe_kwPROPER),
                     VHcfe_KeywordName(VHcfe_kwINCLUSION));
        VHcfe_ReportExpecting(text);
        // PROPER stands in, so the node has one of the two keywords in any case.
        VHcex_Word(n, VHcex_fStatusKeyword) = VHcfe_kwPROPER;
    }
    return Tested(n, negated, context);
}

uintptr_t ReadPooledName(const char* expecting);

// USEMAP [OF q] IS names: the short-reference map in force for the element;
// #NONE when there is none, #EMPTY the empty map.
void* UsemapTestHandler(VHcgn_codeGenContext* context) {
    InContext(VHcfe_kwUSEMAP, kElementContext);
    Node* n = NewNode(VHcex_kindUsemapTest);
    VHcex_SetChild(n, VHcex_fTestQualifiers, OptionalQualifiers());
    bool negated = IsOrIsnt();
    bool none = false;
    // Names are kept as positions in the constant pool. #NONE has no name and just sets the flag,
    // so (#NONE | m) gives a list with m alone and a flag of 1.
    VHcex_SetChild(n, VHcex_fTestNames, AlternativeList([&none]() -> uintptr_t {
                       if (Accept(VHcfe_kwH_NONE)) {
                           none = true;
                           return kNoItem;
                       }
                       if (Accept(VHcfe_kwH_EMPTY)) {
                           uint32_t offset = 0;
                           VHcgn_AddConstantString("", 0, &offset);
                           // The offset is returned alone, so the upper half, where ReadPooledName
                           // puts the length, is 0.
                           return offset;
                       }
                       return ReadPooledName("'#NONE', '#EMPTY', or a USEMAP name");
                   }));
    VHcex_Word(n, VHcex_fUsemapNone) = none ? 1 : 0;
    return Tested(n, negated, context);
}

// The kind serves twice: it becomes the node's kind, and it picks the keyword that a wrong context
// is reported under. Anything but VHcex_kindChildren is taken as OCCURRENCE.
Node* ElementCount(uint32_t kind, VHcgn_codeGenContext* context) {
    InContext(kind == VHcex_kindChildren ? VHcfe_kwCHILDREN : VHcfe_kwOCCURRENCE, kElementContext);
    Node* n = NewNode(kind);
    VHcex_SetChild(n, VHcex_fCountQualifiers, OptionalQualifiers());
    SetClass(context, VHcex_resultNumeric);
    return n;
}

void* ChildrenHandler(VHcgn_codeGenContext* context) {
    return ElementCount(VHcex_kindChildren, context);
}
void* OccurrenceHandler(VHcgn_codeGenContext* context) {
    return ElementCount(VHcex_kindOccurrence, context);
}

// The entity or notation selector after NAME OF, read so that the parse goes
// on after it: ENTITY [NAMED s], NOTATION NAMED s, NOTATION OF an entity
// selector, or an attribute that names an entity.
void SkipEntityOrNotationSelector(VHcgn_codeGenContext* context) {
    // What is read here is thrown away; the caller has reported the phrase already, and the point
    // is to leave the token after it current.
    bool notation = Accept(VHcfe_kwNOTATION);
    if (notation && Accept(VHcfe_kwNAMED)) {
        VHcex_ParseStringOperand(context);
        return;
    }
    // NOTATION without NAMED has to refer to an entity, so the selector after its OF is read by
    // the same branches as for ENTITY.
    if (notation) VHcfe_ExpectKeyword(VHcfe_kwOF);
    if (Accept(VHcfe_kwENTITY)) {
        if (Accept(VHcfe_kwNAMED)) VHcex_ParseStringOperand(context);
    } else if (Accept(VHcfe_kwATTRIBUTE)) {
        AttributeReference(context);
    } else if (Accept(VHcfe_kwDATA_ATTRIBUTE)) {
        DataAttributeReference(context);
    } else {
        VHcfe_ReportExpecting("'ENTITY', 'NOTATION', or an attribute identifier");
    }
}

// NAME OF qualifiers: the name of the element they select; NAME OF a
// stream. The names of entities and notations are not values a program can
// ask for.
void* NameOfHandler(VHcgn_codeGenContext* context) {
    VHcfe_ExpectKeyword(VHcfe_kwOF);
    Node* n = NewNode(VHcex_kindNameOf);
    SetClass(context, VHcex_resultString);
    // The word after OF is looked at but not consumed, because QualifierList, the selector reader
    // and the shelf reader each start from it.
    uint32_t keyword = VHcfe_CurrentKeyword();
    switch (keyword) {
    case VHcfe_kwELEMENT:
    case VHcfe_kwCURRENT:
    case VHcfe_kwANCESTOR:
    case VHcfe_kwDOCTYPE:
    case VHcfe_kwOPEN:
    case VHcfe_kwPARENT:
    case VHcfe_kwPREPARENT: {
        InContext(VHcfe_kwNAME, kElementContext);
        Node* list = QualifierList();
        VHcex_Word(n, VHcex_fObjectKind) = VHcex_kindQualifier;
        // The object's kind says that an element is meant, even when the object is null because
        // the qualifiers were trivial; null then stands for the current element.
        VHcex_SetChild(n, VHcex_fObject, Trivial(list) ? nullptr : list);
        return n;
    }
    case VHcfe_kwENTITY:
    case VHcfe_kwNOTATION:
    case VHcfe_kwATTRIBUTE:
    case VHcfe_kwATTRIBUTES:
    case VHcfe_kwDATA_ATTRIBUTE:
    case VHcfe_kwDATA_ATTRIBUTES:
    case VHcfe_kwSPECIFIED:
    case VHcfe_kwNON_IMPLIED:
        // NOTATION is named in the report as itself, and the other words as ENTITY, because an
        // attribute here is a way to name an entity.
        VHcfe_ReportStringValueNotImplemented(keyword == VHcfe_kwNOTATION ? VHcfe_kwNOTATION
                                                                          : VHcfe_kwENTITY);
        SkipEntityOrNotationSelector(context);
        break;
    default: {
        // A stream: the name of the file, referent or output it is attached to.
        Accept(VHcfe_kwSTREAM);
        uint32_t type = 0;
        Node* stream = VHcex_ParseShelfOperand(context, &type);
        // ParseShelfOperand can return null or a shelf of another type; both get the same report.
        if (stream != nullptr && stream->kind == kStreamReference) {
            VHcex_Word(n, VHcex_fObjectKind) = kStreamReference;
            VHcex_SetChild(n, VHcex_fObject, stream);
            return n;
        }
        VHcfe_ReportExpecting("a stream, SGML qualifier, entity selector, or notation selector");
        break;
    }
    }
    // Reached after a report: kind 1 with no object, so the caller still receives a node of the
    // kind it expects.
    VHcex_Word(n, VHcex_fObjectKind) = 1;
    return n;
}

// Entity and notation tests: entity-type bits, and external-identifier bits
// (IN-LIBRARY 1, PUBLIC 2, SYSTEM 4).
struct EntityWord {
    // The external flag chooses between two bit words, which is why CDATA-ENTITY and IN-LIBRARY
    // can both use bit 1. A bit has to be free among the rows with the same flag.
    uint32_t keyword;
    uint32_t bit;
    bool external;
};

constexpr EntityWord kEntityWords[] = {
    {VHcfe_kwCDATA_ENTITY, 1, false},
    {VHcfe_kwSDATA_ENTITY, 2, false},
    {VHcfe_kwNDATA_ENTITY, 4, false},
    {VHcfe_kwSUBDOC_ENTITY, 8, false},
    {VHcfe_kwDEFAULT_ENTITY, 256, false},
    {VHcfe_kwGENERAL, 0x20000, false},
    {VHcfe_kwPARAMETER, 0x40000, false},
    {VHcfe_kwINTERNAL, 0x100000, false},
    {VHcfe_kwEXTERNAL, 0x200000, false},
    {VHcfe_kwIN_LIBRARY, 1, true},
    {VHcfe_kwPUBLIC, 2, true},
    {VHcfe_kwSYSTEM, 4, true},
};

// One entity-test keyword into the bits (type bits, external bits).
bool EntityTestWord(uint32_t* bits, bool notation) {
    for (const EntityWord& w : kEntityWords) {
        if (!Keyword(w.keyword)) continue;
        // A notation has no entity type, so those words are refused unread and TestList reports
        // that a notation test is expected.
        if (notation && !w.external) return false;
        // External identifiers go in the second word and entity types in the first; the check for
        // repeats looks at the chosen word alone.
        uint32_t* word = &bits[w.external ? 1 : 0];
        if (*word & w.bit) {
            char* detail = VHcfe_DetailBuffer();
            VHcfe_Format(detail, VHcfe_detailSize, "%s test %s already appears.",
                         w.external ? "Notation" : "Entity", VHcfe_KeywordName(w.keyword));
            VHcfe_ReportWarning(VHerr_duplicateTest, detail, "");
        } else {
            *word |= w.bit;
        }
        VHcfe_AcceptToken();
        return true;
    }
    return false;
}

// A test keyword, or a parenthesised list joined by AND or OR; the reader
// takes one keyword and answers false for a token that is none.
template <typename Word>
uint32_t TestList(Word word, const char* expecting) {
    // The result is the connector, 0 when there was none to read: SYSTEM and (SYSTEM) both give 0.
    // What the words mean is left to the reader, which collects them on its own.
    uint32_t connector = 0;
    if (!(VHcfe_token.kind & VHcfe_tokOpenParen)) {
        if (!word(0u)) VHcfe_ReportExpecting(expecting);
        return 0;
    }
    VHcfe_NextToken();
    for (;;) {
        // A word that is no test ends the list. The connector found so far is returned, so the
        // words already collected keep their sense.
        if (!word(connector)) {
            VHcfe_ReportExpecting(expecting);
            return connector;
        }
        if (VHcfe_token.kind & VHcfe_tokCloseParen) {
            VHcfe_NextToken();
            return connector;
        }
        uint32_t c = VHcex_TestConnectorAtToken();
        // As in AttributeTests, the first connector holds for the whole list and a different one
        // is reported.
        if (c == 0 || (connector != 0 && c != connector)) {
            char text[64];
            VHcfe_Format(text, sizeof text, "'%s' or '%s'", ")",
                         VHcfe_KeywordName(connector ? connector : VHcfe_kwOR));
            VHcfe_ReportExpecting(text);
            return connector;
        }
        connector = c;
        VHcfe_NextToken();
    }
}

// Builds the node for entity, notation and attribute-entity tests, which share one layout. For a
// notation test the entity-type word stays 0, because EntityTestWord refuses those keywords.
Node* EntityBits(uint32_t kind, bool notation, bool negated, VHcgn_codeGenContext* context,
                 Node* reference = nullptr) {
    uint32_t bits[2] = {0, 0};
    const char* expecting = notation ? "a notation test" : "an entity test";
    uint32_t connector =
        TestList([&](uint32_t) { return EntityTestWord(bits, notation); }, expecting);
    Node* n = NewNode(kind);
    VHcex_Word(n, VHcex_fEntityTypeBits) = bits[0];
    VHcex_Word(n, VHcex_fEntityTestConnector) = connector;
    VHcex_Word(n, VHcex_fExternalIdBits) = bits[1];
    // Without a reference the field stays null from NewNode, which means the entity whose rule
    // runs.
    if (reference != nullptr) VHcex_SetChild(n, VHcex_fTestSubject, reference);
    return Tested(n, negated, context);
}

// At an entity-test keyword, alone or first in a parenthesised list.
bool AtEntityTestWord() {
    // For a list, the word behind '(' is read and then pushed back, so the tokens stand as before
    // when the answer is given. The caller can hand the whole list to either reader.
    bool open = (VHcfe_token.kind & VHcfe_tokOpenParen) != 0;
    if (open) {
        VHcfe_SaveToken();
        VHcfe_NextToken();
    }
    bool found = false;
    for (const EntityWord& w : kEntityWords) found = found || Keyword(w.keyword);
    if (open) VHcfe_PushBackAndRestore();
    return found;
}

// ATTRIBUTE a IS entity tests: node 205 over the attribute reference.
Node* AttributeEntityTests(Node* reference, bool negated, VHcgn_codeGenContext* context) {
    return EntityBits(VHcex_kindAttributeEntityTest, false, negated, context, reference);
}

// ENTITY IS/ISNT entity tests, in external-entity rules.
void* EntityTestHandler(VHcgn_codeGenContext* context) {
    // ENTITY NAMED is not a test: the name is read so that the parse goes on.
    if (Accept(VHcfe_kwNAMED)) {
        VHcfe_ReportAttributeTestNotImplemented(VHcfe_kwNAMED);
        VHcex_ParseStringOperand(context);
    } else if (!VHcfe_IsExternalEntityRuleKind())
        VHcfe_ReportKeywordNotAllowedInTranslation(VHcfe_kwENTITY, ConstructName(), "rules");
    bool negated = IsOrIsnt();
    return EntityBits(VHcex_kindEntityTest, false, negated, context);
}

// A name or a non-empty string, folded, in the constant pool: offset and
// length in one word; anything else is reported as not the expected name.
uintptr_t ReadPooledName(const char* expecting) {
    // Words that start with '#' are kept out, so a misplaced keyword such as #DATA isn't stored as
    // a name.
    bool isName = VHcfe_token.kind == VHcfe_tokName && VHcfe_token.text[0] != '#';
    bool isString = (VHcfe_token.kind & VHcfe_tokString) && VHcfe_token.length > 0;
    std::vector<char> name;
    if (isName || isString) {
        const char* text = nullptr;
        size_t length = 0;
        VHcfe_NameOrStringText(&text, &length);
        // The text is copied before it is folded, which leaves the token unchanged, and before
        // NextToken moves on from it.
        name.assign(text, text + length);
        VHcfe_FoldInPlace(name.data(), name.size());
        VHcfe_NextToken();
    } else {
        // The token is not consumed; an empty name goes into the pool, so the caller has a valid
        // position to store.
        VHcfe_ReportExpecting(expecting);
    }
    uint32_t offset = 0;
    VHcgn_AddConstantString(name.data(), name.size(), &offset);
    // The offset is in the low 32 bits and the length in the high 32: offset 40 with length 4
    // gives 0x400000028. This needs a uintptr_t of 64 bits.
    return static_cast<uintptr_t>(offset) | (static_cast<uintptr_t>(name.size()) << 32);
}

uintptr_t ReadNotationName() { return ReadPooledName("a notation name"); }

// NOTATION = names, NOTATION != names, NOTATION IS/ISNT [EQUAL] ...: the
// notation of the entity whose rule runs.
void* NotationTestHandler(VHcgn_codeGenContext* context) {
    // NOTATION OF ATTRIBUTE a: the notation that the attribute names, itself
    // or through the entity it names. NOTATION NAMED is not a test.
    Node* reference = nullptr;
    if (Accept(VHcfe_kwNAMED)) {
        VHcfe_ReportAttributeTestNotImplemented(VHcfe_kwNAMED);
        VHcex_ParseStringOperand(context);
    } else if (Accept(VHcfe_kwOF)) {
        // Noted before either keyword is accepted, since the test looks at the current token.
        bool data = Keyword(VHcfe_kwDATA_ATTRIBUTE);
        if (Accept(VHcfe_kwATTRIBUTE) || (data && Accept(VHcfe_kwDATA_ATTRIBUTE))) {
            // A data attribute is read in full before it is refused, so that its name, qualifier
            // and item don't disturb the test that follows.
            reference = data ? DataAttributeReference(context) : AttributeReference(context);
            if (data) VHcfe_ReportSyntaxError("Can't have a notation of a data-attribute.");
        } else if (Keyword(VHcfe_kwATTRIBUTES) || Keyword(VHcfe_kwSPECIFIED) ||
                   Keyword(VHcfe_kwNON_IMPLIED)) {
            // One attribute of a set, by its item number or key.
            uint32_t keyword = VHcfe_CurrentKeyword();
            VHcfe_AcceptToken();
            reference = keyword == VHcfe_kwATTRIBUTES ? AttributeSet(1) : FilteredSet(keyword);
            // The 1 requires an indexer, because the notation is that of one attribute.
            VHcex_SetChild(reference, VHcex_fIndexer, VHcex_ParseIndexer(context, 1));
        } else if (Keyword(VHcfe_kwDATA_ATTRIBUTES)) {
            VHcfe_AcceptToken();
            // Reads the indexer only to get past it; the reference stays null.
            VHcex_ParseIndexer(context, 0);
            VHcfe_ReportSyntaxError("Can't have a notation of a data-attribute.");
        } else if (Accept(VHcfe_kwENTITY)) {
            // Plain OF ENTITY leaves the reference null, the same as writing no OF at all: both
            // mean the entity whose rule runs, so there must be one.
            if (Accept(VHcfe_kwNAMED)) {
                VHcfe_ReportAttributeTestNotImplemented(VHcfe_kwNAMED);
                VHcex_ParseStringOperand(context);
            } else if (!VHcfe_IsExternalEntityRuleKind()) {
                VHcfe_ReportSyntaxError(
                    "Notation tests outside external-data-entity rules must refer to "
                    "attributes.");
            }
        } else {
            VHcfe_ReportExpecting("'ENTITY' or an element attribute identifier");
        }
    } else if (!VHcfe_IsExternalEntityRuleKind()) {
        // With no OF the test can refer to nothing but the rule's own entity.
        VHcfe_ReportSyntaxError(
            "Notation tests outside external-data-entity rules must refer to attributes.");
    }
    bool negated = false;
    bool equality = true;
    // The inequality sign may arrive as one token of two characters or as '!' followed by '='.
    // Both are accepted, and a '!' without '=' is reported and still negates.
    bool operatorToken = VHcfe_token.kind & (VHcfe_tokOperator | VHcfe_tokOperatorLed);
    if (VHcfe_TokenIsCharacter('=')) {
        VHcfe_NextToken();
    } else if (operatorToken && VHcfe_token.length == 2 && VHcfe_token.text[0] == '!' &&
               VHcfe_token.text[1] == '=') {
        VHcfe_NextToken();
        negated = true;
    } else if (VHcfe_TokenIsCharacter('!')) {
        VHcfe_NextToken();
        if (VHcfe_TokenIsCharacter('='))
            VHcfe_NextToken();
        else
            VHcfe_ReportExpecting("'='");
        negated = true;
    } else {
        negated = IsOrIsnt();
        // EQUAL tells the two tests apart after IS: with it names follow, as after '=', and
        // without it come IN-LIBRARY, PUBLIC or SYSTEM.
        equality = Accept(VHcfe_kwEQUAL);
        if (equality) {
            char* detail = VHcfe_DetailBuffer();
            VHcfe_Format(detail, VHcfe_detailSize,
                         "The keyword sequence '%s %s' is deprecated; use '%s' instead.",
                         VHcfe_KeywordName(negated ? VHcfe_kwISNT : VHcfe_kwIS),
                         VHcfe_KeywordName(VHcfe_kwEQUAL), negated ? "!=" : "=");
            VHcfe_ReportWarning(VHerr_obsoleteKeyword, detail, "");
        }
    }
    // The sign forms leave equality true, so this branch is taken for IS or ISNT without EQUAL.
    if (!equality) return EntityBits(VHcex_kindNotationTest, true, negated, context, reference);
    Node* n = NewNode(VHcex_kindNotationEqual);
    // Each name is a pool offset and length in one word, folded by ReadPooledName.
    VHcex_SetChild(n, VHcex_fNotationNames, AlternativeList(ReadNotationName));
    VHcex_SetChild(n, VHcex_fTestSubject, reference);
    return Tested(n, negated, context);
}

}  // namespace VHcex_markup

using namespace VHcex_markup;

// Chooses the handler for a keyword where any expression may stand, so tests are included. The
// handlers start at the token after the keyword. Null tells the caller that the keyword is not a
// markup one in this role.
VHcfe_roleHandler VHcex_MarkupExpressionHandlerOf(uint32_t keyword) {
    switch (keyword) {
    case VHcfe_kwATTRIBUTE: return AttributeHandler;
    case VHcfe_kwATTRIBUTES: return AttributesHandler;
    case VHcfe_kwSPECIFIED: return FilteredSetHandler;
    case VHcfe_kwNON_IMPLIED: return NonImpliedSetHandler;
    case VHcfe_kwELEMENT: return ElementTestHandler;
    case VHcfe_kwPARENT: return ParentTestHandler;
    case VHcfe_kwANCESTOR: return AncestorTestHandler;
    case VHcfe_kwPREPARENT: return PreparentTestHandler;
    case VHcfe_kwDOCTYPE: return DoctypeTestHandler;
    case VHcfe_kwOPEN: return OpenTestHandler;
    case VHcfe_kwCURRENT: return CurrentTestHandler;
    case VHcfe_kwCONTENT: return ContentTestHandler;
    case VHcfe_kwLAST: return LastTestHandler;
    case VHcfe_kwPREVIOUS: return PreviousTestHandler;
    case VHcfe_kwSTATUS: return StatusTestHandler;
    case VHcfe_kwUSEMAP: return UsemapTestHandler;
    case VHcfe_kwCHILDREN: return ChildrenHandler;
    case VHcfe_kwOCCURRENCE: return OccurrenceHandler;
    case VHcfe_kwENTITY: return EntityTestHandler;
    case VHcfe_kwNOTATION: return NotationTestHandler;
    case VHcfe_kwDATA_ATTRIBUTE: return DataAttributeHandler;
    case VHcfe_kwDATA_ATTRIBUTES: return DataAttributesHandler;
    case VHcfe_kwNAME: return NameOfHandler;
    default: return nullptr;
    }
}

// The string role leaves out the tests: the same keywords lead to handlers that return a value and
// don't look for IS. NAME shares its handler with the table above, because it gives a string in
// both.
VHcfe_roleHandler VHcex_MarkupStringHandlerOf(uint32_t keyword) {
    switch (keyword) {
    case VHcfe_kwATTRIBUTE: return AttributeValueHandler;
    case VHcfe_kwATTRIBUTES: return AttributesValueHandler;
    case VHcfe_kwSPECIFIED: return SpecifiedValueHandler;
    case VHcfe_kwNON_IMPLIED: return NonImpliedValueHandler;
    case VHcfe_kwDATA_ATTRIBUTE: return DataAttributeValueHandler;
    case VHcfe_kwDATA_ATTRIBUTES: return DataAttributesValueHandler;
    case VHcfe_kwNAME: return NameOfHandler;
    default: return nullptr;
    }
}

// Both handlers record a numeric result themselves, so they serve here and in the table for any
// expression.
VHcfe_roleHandler VHcex_MarkupNumericHandlerOf(uint32_t keyword) {
    switch (keyword) {
    case VHcfe_kwCHILDREN: return ChildrenHandler;
    case VHcfe_kwOCCURRENCE: return OccurrenceHandler;
    default: return nullptr;
    }
}

namespace VHcex_markup {

// CURRENT ELEMENTS [OF qualifiers]: the depth of the element that the
// qualifiers select (of the current one without them); CURRENT SUBDOCUMENTS:
// the number of nested subdocument parses.
Node* CurrentLevels() {
    // CURRENT is already consumed. The what word tells the two counts apart, and qualifiers are
    // read for elements alone.
    Node* n = NewNode(kCurrentLevels);
    if (Accept(VHcfe_kwSUBDOCUMENTS)) {
        VHcex_Word(n, VHcex_fLevelsWhat) = kSubdocumentLevels;
        return n;
    }
    // Set before ELEMENTS is checked, so the node also makes sense after the report: it then
    // counts element levels without qualifiers.
    VHcex_Word(n, VHcex_fLevelsWhat) = kElementLevels;
    if (Accept(VHcfe_kwELEMENTS)) {
        VHcex_SetChild(n, VHcex_fLevelsQualifiers, OptionalQualifiers());
        return n;
    }
    char text[64];
    VHcfe_Format(text, sizeof text, "'%s' or '%s'", VHcfe_KeywordName(VHcfe_kwELEMENTS),
                 VHcfe_KeywordName(VHcfe_kwSUBDOCUMENTS));
    VHcfe_ReportExpecting(text);
    return n;
}
}  // namespace VHcex_markup

// Each branch consumes the words of its object, and the object is wrapped in one count node at the
// end. Null means that no markup object stands here, and then nothing has been consumed.
Node* VHcex_ParseMarkupCount(VHcgn_codeGenContext* context) {
    Node* n = nullptr;
    if (Accept(VHcfe_kwATTRIBUTES)) {
        n = AttributeSet(1);
    } else if (Keyword(VHcfe_kwDATA_ATTRIBUTES) ||
               (Keyword(VHcfe_kwSPECIFIED) &&
                VHcfe_TestNextTokenKeyword(VHcfe_kwDATA_ATTRIBUTES, VHcfe_lookupQuiet))) {
        // These words are looked at and not accepted, because DataAttributeSet with 0 reads them
        // itself. The test has to come before the one that accepts SPECIFIED, which would take the
        // first word away.
        n = DataAttributeSet(context, 0);
    } else if (Accept(VHcfe_kwSPECIFIED)) {
        n = FilteredSet(VHcfe_kwSPECIFIED);
    } else if (Accept(VHcfe_kwNON_IMPLIED)) {
        // Reported in the numeric role, since a count is asked for; the set is still read to get
        // past it.
        VHcfe_ReportNumericValueNotImplemented(VHcfe_kwNON_IMPLIED);
        n = FilteredSet(VHcfe_kwNON_IMPLIED);
    } else if (Accept(VHcfe_kwATTRIBUTE)) {
        n = AttributeReference(context);
    } else if (Accept(VHcfe_kwDATA_ATTRIBUTE)) {
        n = DataAttributeReference(context);
    } else if (Accept(VHcfe_kwCURRENT)) {
        n = CurrentLevels();
    } else {
        return nullptr;
    }
    // The count's kind is the set's kind plus 1000, whatever was counted: a set, a single
    // attribute or the current levels. The object's own kind tells which.
    Node* count = NewNode(VHcex_kindAttributeSet + 1000);
    VHcex_SetChild(count, VHcex_fMarkupObject, n);
    SetClass(context, VHcex_resultNumeric);
    return count;
}

Node* VHcex_ParseMarkupKey(VHcgn_codeGenContext* context) {
    Node* object = nullptr;
    // The sets are tried before the single attributes. A key belongs to one attribute, so the
    // indexer of a set is required.
    if (uint32_t keyword = AcceptSetKeyword()) {
        object = SetIndexer(SetOfKeyword(keyword, VHcfe_ReportStringValueNotImplemented, context),
                            true, context);
    } else {
        bool data = Accept(VHcfe_kwDATA_ATTRIBUTE);
        // Neither word was found and nothing is consumed, so the caller can try other readings of
        // KEY OF.
        if (!data && !Accept(VHcfe_kwATTRIBUTE)) return nullptr;
        object = data ? DataAttributeReference(context) : AttributeReference(context);
    }
    // As with the count, the kind is that of an attribute plus 1000, for a set with an indexer
    // too.
    Node* key = NewNode(VHcex_kindAttribute + 1000);
    VHcex_SetChild(key, VHcex_fMarkupObject, object);
    SetClass(context, VHcex_resultString);
    return key;
}

Node* VHcex_ParseMarkupItem(VHcgn_codeGenContext* context) {
    uint32_t keyword = AcceptSetKeyword();
    if (keyword == 0) return nullptr;
    // The indexer is not required at this point, so a missing one gets the message below, which
    // says that KEY is needed, and not a general one.
    Node* set = SetIndexer(SetOfKeyword(keyword, VHcfe_ReportNumericValueNotImplemented, context),
                           false, context);
    Node* indexer = VHcex_Child(set, VHcex_fIndexer);
    // Kind 133 is the KEY indexer. It is needed because the result is the item number of the
    // attribute with that key.
    if (indexer == nullptr || indexer->kind != 133) {
        VHcfe_ReportSyntaxError(
            "A 'KEY' phrase is required in an 'ITEM OF ATTRIBUTES...' expression.");
        // An indexer of another kind is kept after the report; only an empty field is filled, with
        // item 1.
        if (indexer == nullptr) VHcex_SetChild(set, VHcex_fIndexer, VHcex_NewFirstItemSelector());
    }
    Node* item = NewNode(kItemOfSet);
    VHcex_SetChild(item, VHcex_fMarkupObject, set);
    SetClass(context, VHcex_resultNumeric);
    return item;
}

// Fills the object for the loop and answers 1, or answers 0 with no token consumed when no markup
// object stands here. Errors within a phrase are reported and still give 1.
int VHcgn_ParseRepeatOverMarkupObject(int reversed, VHcgn_markupOverObject* object,
                                      VHcgn_codeGenContext* context) {
    (void)context;
    *object = VHcgn_markupOverObject{};
    object->context = context;
    if (Accept(VHcfe_kwCURRENT)) {
        VHcfe_ExpectKeyword(VHcfe_kwELEMENTS);
        // The direction is recorded in the selector for this object: 2 when reversed, 1 otherwise.
        // For attribute sets the selector says which attributes are meant instead.
        object->kind = 98;
        object->selector = reversed ? 2 : 1;
        object->qualifiers = OptionalQualifiers();
        if (Accept(VHcfe_kwAS)) {
            object->element = VHcfe_ParseElementName();
        } else {
            char text[16];
            VHcfe_Format(text, sizeof text, "'%s'", VHcfe_KeywordName(VHcfe_kwAS));
            // The element keeps its cleared value when AS is missing.
            VHcfe_ReportExpecting(text);
        }
        return 1;
    }
    bool data = Keyword(VHcfe_kwDATA_ATTRIBUTE);
    if (data || Keyword(VHcfe_kwATTRIBUTE)) {
        // The tokens of one attribute; the attribute's name is its alias unless
        // AS gives another.
        VHcfe_AcceptToken();
        Node* reference = data ? DataAttributeReference(context) : AttributeReference(context);
        // The loop runs over all the tokens of the attribute, so an item phrase that picks one has
        // no place here.
        if (VHcex_Child(reference, VHcex_fIndexer) != nullptr)
            VHcfe_ReportSyntaxError(
                "An ITEM phrase is not allowed on attributes in the current context.");
        object->kind = VHcex_kindAttribute;
        object->reference = reference;
        object->alias = Accept(VHcfe_kwAS) ? VHcfe_ParseAttributeName(0) : NameOf(reference);
        return 1;
    }
    Node* set = nullptr;
    // Remembers that SPECIFIED was consumed while the chain goes on: if DATA-ATTRIBUTES doesn't
    // follow, the next branch still knows that a specified set was begun.
    bool filtered = false;
    if (Accept(VHcfe_kwATTRIBUTES))
        set = AttributeSet(1);
    else if (Keyword(VHcfe_kwDATA_ATTRIBUTES))
        object->data = 1;
    else if ((filtered = Accept(VHcfe_kwSPECIFIED)) && Keyword(VHcfe_kwDATA_ATTRIBUTES))
        object->data = 2;
    else if (filtered)
        set = FilteredSet(VHcfe_kwSPECIFIED);
    else if (Accept(VHcfe_kwNON_IMPLIED))
        set = FilteredSet(VHcfe_kwNON_IMPLIED);
    else
        return 0;
    object->kind = VHcex_kindAttributeSet;
    if (object->data != 0) {
        // No OF qualifier is read for data attributes here, so they can only be those of the
        // entity whose rule runs.
        if (!VHcfe_IsExternalEntityRuleKind())
            VHcfe_ReportKeywordNotAllowedInTranslation(VHcfe_kwDATA_ATTRIBUTES, ConstructName(),
                                                       "rules");
        VHcfe_AcceptToken();
        // Until now the data field held the selector, 1 for all and 2 for specified. The selector
        // moves to its own field and data becomes a plain flag.
        object->selector = object->data;
        object->data = 1;
    } else {
        // The selector and the qualifiers are copied out of the set node; the object does not keep
        // the node itself.
        object->selector = static_cast<uint32_t>(VHcex_Word(set, VHcex_fSetSelector));
        object->qualifiers = VHcex_Child(set, VHcex_fQualifiers);
    }
    if (Accept(VHcfe_kwAS)) {
        object->alias = VHcfe_ParseAttributeName(0);
    } else {
        VHcfe_ReportExpecting("an alias for the attribute descriptor");
        object->alias = VHcfe_InternMarkupName("Not*Found", 9);
    }
    return 1;
}
