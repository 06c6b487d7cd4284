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

namespace {

using Node = VHcptt_expressionNode;

// Qualifier kinds.
enum : uint32_t {
    qAncestor = 76,
    qCurrentElement = 98,
    qDoctype = 105,
    qElement = 110,
    qOpenElement = 151,
    qParent = 154,
    qPreparent = 157,
};

// NUMBER OF CURRENT ELEMENTS and NUMBER OF CURRENT SUBDOCUMENTS: the node
// of the levels counted, and what its word 2 names.
constexpr uint32_t kCurrentLevels = 98;
constexpr uintptr_t kElementLevels = 111;
constexpr uintptr_t kSubdocumentLevels = 175;

// ITEM OF an attributes set: the position of the attribute its key selects.
constexpr uint32_t kItemOfSet = 132 + 1000;

// The node of a stream shelf reference.
constexpr uint32_t kStreamReference = 172;

// Name-bound entry kinds of the aliases bound here.
constexpr uint32_t kBoundAttribute = 77;
// The value of an attribute's name-bound entry when it stands for one token.
constexpr uintptr_t kBoundToken = 1;
constexpr uint32_t kBoundElement = 149;

// The operand word of a set selection and of an attribute token.
constexpr uint32_t kSetOperand = 0x70000000u;
constexpr uint32_t kTokenOperand = 0x78000000u;

// How the error instructions describe the entity: the current external
// entity of an entity rule, or one that an element attribute names.
constexpr uint32_t kCurrentEntityMode = 2;
// The current-entity test and its error for a function, which external text
// and external data entity rules may both call.
constexpr uint32_t kAnyEntityRule = 0x30000000u;
constexpr uint32_t kDataEntityRule = 0x10000000u;
constexpr uint32_t kAttributeEntityMode = 1;
// The predefined stream #LIBRARY (a global stream shelf), keyed by public
// identifiers.
constexpr uint32_t kLibraryOperand = VHcgn_OperandWord(3, VHcgn_stLibrary - 1);

void SetClass(VHcgn_codeGenContext* context, uint32_t cls) {
    if (context && context->info) context->info->word[VHcgn_infoResultClass] = cls;
}

Node* NewNode(uint32_t kind) {
    Node* n = VHcex_NewNode();
    for (uintptr_t& w : n->word) w = 0;
    n->kind = kind;
    n->line = VHcfe_token.line;
    return n;
}

Node* SwitchLiteral(uint32_t value) {
    Node* n = VHcex_NewNode();
    VHcex_InitSwitchLiteralNode(n, value);
    return n;
}

bool Keyword(uint32_t keyword) { return VHcfe_TestKeyword(keyword, VHcfe_lookupQuiet) != 0; }

bool Accept(uint32_t keyword) {
    if (!Keyword(keyword)) return false;
    VHcfe_AcceptToken();
    return true;
}

// IS or ISNT, consumed: true for ISNT; anything else is reported as IS.
bool IsOrIsnt() {
    if (Accept(VHcfe_kwISNT)) return true;
    if (Accept(VHcfe_kwIS)) return false;
    char text[64];
    VHcfe_Format(text, sizeof text, "'%s' or '%s'", VHcfe_KeywordName(VHcfe_kwIS),
                 VHcfe_KeywordName(VHcfe_kwISNT));
    VHcfe_ReportExpecting(text);
    return false;
}

Node* Tested(Node* test, bool negated, VHcgn_codeGenContext* context) {
    SetClass(context, VHcex_resultTest);
    return negated ? VHcex_NewNegation(test) : test;
}

bool AtOr() { return VHcfe_TestSymbolOrKeyword('|', VHcfe_kwOR, VHcfe_lookupQuiet) != 0; }

Node* ListNode(uintptr_t value, Node* next) {
    Node* n = NewNode(VHcex_kindMarkupList);
    VHcex_Word(n, 1) = value;
    VHcex_SetChild(n, 2, next);
    return n;
}

// What a list reader gives for a word that adds no list node (#DATA).
constexpr uintptr_t kNoItem = ~uintptr_t{0};

// One name or a parenthesised list separated by | or OR, each read by the
// reader; the list in the order written.
template <typename Reader>
Node* AlternativeList(Reader read) {
    std::vector<uintptr_t> items;
    if (!(VHcfe_token.kind & VHcfe_tokOpenParen)) {
        items.push_back(read());
    } else {
        VHcfe_NextToken();
        for (;;) {
            items.push_back(read());
            if (VHcfe_token.kind & VHcfe_tokCloseParen) {
                VHcfe_NextToken();
                break;
            }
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
    for (size_t i = items.size(); i-- > 0;)
        if (items[i] != kNoItem) list = ListNode(items[i], list);
    return list;
}

uintptr_t ReadElementNumber() { return VHcfe_ParseElementNameEntry()->number; }

Node* ElementNames() { return AlternativeList(ReadElementNumber); }

// In rules, attribute keywords need the attribute context of markup rules
// (bit 256 of the keyword context), element keywords the element context
// (64, 128); DOCTYPE is also valid where the document type is (2048).
// The construct being compiled, as the messages name it: the rule's keyword,
// or FUNCTION in the body of a function.
const char* ConstructName() {
    if (uint32_t rule = VHcgn_CurrentRuleKeyword()) return VHcfe_KeywordName(rule);
    if (VHcfe_ConstructKeyword() == VHcfe_kwDEFINE) return VHcfe_KeywordName(VHcfe_kwFUNCTION);
    return VHcfe_KeywordName(VHcfe_ConstructKeyword());
}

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
    Node* list = nullptr;
    for (;;) {
        Node* q = NewNode(VHcex_kindQualifier);
        if (Accept(VHcfe_kwELEMENT)) {
            VHcex_Word(q, 1) = qElement;
        } else if (Accept(VHcfe_kwCURRENT)) {
            VHcex_Word(q, 1) = qCurrentElement;
            VHcfe_ExpectKeyword(VHcfe_kwELEMENT);
            VHcex_Word(q, 3) = reinterpret_cast<uintptr_t>(VHcfe_ParseElementName());
        } else if (Accept(VHcfe_kwANCESTOR)) {
            VHcex_Word(q, 1) = qAncestor;
            VHcex_SetChild(q, 3, ElementNames());
        } else if (Accept(VHcfe_kwDOCTYPE)) {
            if (list != nullptr)
                VHcfe_ReportError(VHerr_invalidQualifierSequence,
                                  "The 'DOCTYPE' qualifier may appear only at the beginning of a "
                                  "list of qualifiers.",
                                  "");
            VHcex_Word(q, 1) = qDoctype;
        } else if (Accept(VHcfe_kwOPEN)) {
            VHcfe_ExpectKeyword(VHcfe_kwELEMENT);
            VHcex_Word(q, 1) = qOpenElement;
            VHcex_SetChild(q, 3, ElementNames());
        } else if (Accept(VHcfe_kwPARENT)) {
            VHcex_Word(q, 1) = qParent;
        } else if (Accept(VHcfe_kwPREPARENT)) {
            VHcex_Word(q, 1) = qPreparent;
            VHcex_SetChild(q, 3, ElementNames());
        } else {
            VHcfe_ReportExpecting("a qualifier name");
            VHcex_Word(q, 1) = qParent;
        }
        VHcex_SetChild(q, 2, list);
        list = q;
        if (!VHcfe_TestKeyword(VHcfe_kwOF, VHcfe_lookupQuiet)) return list;
        VHcfe_AcceptToken();
    }
}

bool Trivial(const Node* list) {
    for (const Node* q = list; q != nullptr; q = VHcex_Child(q, 2))
        if (VHcex_Word(q, 1) != qElement) return false;
    return true;
}

Node* OptionalQualifiers() {
    if (!VHcfe_TestKeyword(VHcfe_kwOF, VHcfe_lookupQuiet)) return nullptr;
    VHcfe_AcceptToken();
    Node* list = QualifierList();
    return Trivial(list) ? nullptr : list;
}

// ATTRIBUTE name [OF qualifiers] [ITEM n | [n]].
Node* AttributeReference(VHcgn_codeGenContext* context) {
    InContext(VHcfe_kwATTRIBUTE, kAttributeContext);
    Node* n = NewNode(VHcex_kindAttribute);
    VHcex_Word(n, 1) = reinterpret_cast<uintptr_t>(VHcfe_ParseAttributeName(0));
    VHcex_SetChild(n, 2, OptionalQualifiers());
    VHcfe_ConvertItemKeySymbols();
    if (Keyword(VHcfe_kwITEM) || (VHcfe_token.kind & VHcfe_tokOpenSquare)) {
        Node* indexer = VHcex_ParseIndexer(context, 0);
        VHcex_SetChild(n, 3, indexer);
    }
    VHcgn_SetElementAttributesUsed();
    return n;
}

Node* SetIndexer(Node* set, bool required, VHcgn_codeGenContext* context);
Node* AttributeSet(uint32_t selector);
Node* FilteredSet(uint32_t keyword);

// The data-attribute qualifier OF ATTRIBUTE a, OF ATTRIBUTES indexer or OF
// SPECIFIED / NON-IMPLIED ATTRIBUTES indexer, optionally in parentheses: the
// element attribute whose value names the external entity. Null without OF.
Node* DataAttributeQualifier(bool* parenthesised, VHcgn_codeGenContext* context) {
    *parenthesised = true;
    if (!Accept(VHcfe_kwOF)) return nullptr;
    *parenthesised = (VHcfe_token.kind & VHcfe_tokOpenParen) != 0;
    if (*parenthesised) VHcfe_NextToken();
    Node* qualifier = nullptr;
    if (Accept(VHcfe_kwATTRIBUTE)) {
        qualifier = AttributeReference(context);
    } else if (Accept(VHcfe_kwATTRIBUTES)) {
        qualifier = SetIndexer(AttributeSet(1), false, context);
    } else if (Keyword(VHcfe_kwSPECIFIED) || Keyword(VHcfe_kwNON_IMPLIED)) {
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
    if (qualifier != nullptr && qualifier->kind == VHcex_kindAttributeSet &&
        VHcex_Child(qualifier, 3) == nullptr) {
        VHcfe_ReportExpecting("an indexer");
        VHcex_SetChild(qualifier, 3, VHcex_NewFirstItemSelector());
    }
    if (*parenthesised) VHcfe_ExpectToken(VHcfe_tokCloseParen);
    return qualifier;
}

// DATA-ATTRIBUTE name [OF qualifier] [item]: an attribute of the data entity
// whose rule runs, or of the entity that the qualifier's value names (word
// 5 set, word 6 the qualifier).
Node* DataAttributeReference(VHcgn_codeGenContext* context) {
    Node* n = NewNode(VHcex_kindAttribute);
    VHcex_Word(n, 1) = reinterpret_cast<uintptr_t>(VHcfe_ParseAttributeName(0));
    VHcex_Word(n, 5) = 1;
    bool parenthesised = true;
    Node* qualifier = DataAttributeQualifier(&parenthesised, context);
    if (qualifier == nullptr && !VHcfe_IsExternalEntityRuleKind())
        VHcfe_ReportKeywordNotAllowedInTranslation(VHcfe_kwDATA_ATTRIBUTE, ConstructName(),
                                                   "rules");
    VHcex_SetChild(n, 6, qualifier);
    if (!parenthesised && qualifier != nullptr && qualifier->kind == VHcex_kindAttribute &&
        VHcex_Child(qualifier, 3) != nullptr)
        VHcfe_ReportSyntaxError(
            "Can't have two item sequences in a row; the data-attribute qualifier should be "
            "parenthesized.");
    VHcfe_ConvertItemKeySymbols();
    if (Keyword(VHcfe_kwITEM) || (VHcfe_token.kind & VHcfe_tokOpenSquare))
        VHcex_SetChild(n, 3, VHcex_ParseIndexer(context, 0));
    return n;
}

// ATTRIBUTES [OF qualifiers], with the selector (1 all, 2 specified).
Node* AttributeSet(uint32_t selector) {
    InContext(VHcfe_kwATTRIBUTES, kAttributeContext);
    Node* n = NewNode(VHcex_kindAttributeSet);
    VHcex_Word(n, 1) = selector;
    VHcex_SetChild(n, 2, OptionalQualifiers());
    VHcgn_SetElementAttributesUsed();
    return n;
}

// [SPECIFIED] DATA-ATTRIBUTES: the data attributes of the current entity,
// in the rules of external entities; the selector (1 all, 2 specified).
Node* DataAttributeSet(VHcgn_codeGenContext* context, uint32_t consumedSelector) {
    uint32_t selector = consumedSelector;
    if (selector == 0) {
        selector = Accept(VHcfe_kwSPECIFIED) ? 2 : 1;
        VHcfe_AcceptToken();
    }
    Node* n = NewNode(VHcex_kindDataAttributeSet);
    VHcex_Word(n, 1) = selector;
    bool parenthesised = true;
    Node* qualifier = DataAttributeQualifier(&parenthesised, context);
    if (qualifier == nullptr && !VHcfe_IsExternalEntityRuleKind())
        VHcfe_ReportKeywordNotAllowedInTranslation(VHcfe_kwDATA_ATTRIBUTES, ConstructName(),
                                                   "rules");
    VHcex_SetChild(n, 6, qualifier);
    return n;
}

// The set after SPECIFIED or NON-IMPLIED: ATTRIBUTES.
Node* FilteredSet(uint32_t keyword) {
    if (!Accept(VHcfe_kwATTRIBUTES)) {
        char text[64];
        VHcfe_Format(text, sizeof text, "'%s'", VHcfe_KeywordName(VHcfe_kwATTRIBUTES));
        VHcfe_ReportExpecting(text);
    }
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
    Node* indexer = VHcex_ParseIndexer(context, required ? 1 : 0);
    if (indexer != nullptr && indexer->kind == 135) {
        char* detail = VHcfe_DetailBuffer();
        VHcfe_Format(detail, VHcfe_detailSize,
                     "The keyword '%s' cannot be used with the '%s' indexer.",
                     VHcfe_KeywordName(VHcfe_kwATTRIBUTES), "LASTMOST");
        VHcfe_ReportSyntaxError(detail);
        indexer = VHcex_NewFirstItemSelector();
    }
    VHcex_SetChild(set, 3, indexer);
    return set;
}

// ATTRIBUTES, SPECIFIED ATTRIBUTES or NON-IMPLIED ATTRIBUTES after the keyword
// that was just accepted; NON-IMPLIED is first reported as not built, in the
// role of the operand (numeric or string value).
Node* DataAttributeSet(VHcgn_codeGenContext* context, uint32_t consumedSelector);

Node* SetOfKeyword(uint32_t keyword, void (*notBuilt)(uint32_t), VHcgn_codeGenContext* context) {
    if (keyword == VHcfe_kwATTRIBUTES) return AttributeSet(1);
    if (keyword == VHcfe_kwDATA_ATTRIBUTES) return DataAttributeSet(context, 1);
    if (keyword == VHcfe_kwSPECIFIED && Accept(VHcfe_kwDATA_ATTRIBUTES))
        return DataAttributeSet(context, 2);
    if (keyword == VHcfe_kwNON_IMPLIED) notBuilt(VHcfe_kwNON_IMPLIED);
    return FilteredSet(keyword);
}

// At ATTRIBUTES, DATA-ATTRIBUTES, SPECIFIED ATTRIBUTES, SPECIFIED
// DATA-ATTRIBUTES or NON-IMPLIED: the first keyword, accepted; 0 when none
// of them stands here.
uint32_t AcceptSetKeyword() {
    for (uint32_t k : {VHcfe_kwATTRIBUTES, VHcfe_kwDATA_ATTRIBUTES, VHcfe_kwNON_IMPLIED})
        if (Accept(k)) return k;
    if (Keyword(VHcfe_kwSPECIFIED) &&
        (VHcfe_TestNextTokenKeyword(VHcfe_kwATTRIBUTES, VHcfe_lookupQuiet) ||
         VHcfe_TestNextTokenKeyword(VHcfe_kwDATA_ATTRIBUTES, VHcfe_lookupQuiet))) {
        VHcfe_AcceptToken();
        return VHcfe_kwSPECIFIED;
    }
    return 0;
}

struct TestWord {
    uint32_t keyword;
    uint32_t cls;  // 0 specified-type, 1 declared-type, 2 not built
    uint32_t bit;
};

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
    for (const TestWord& t : kTestWords) {
        if (!Keyword(t.keyword)) continue;
        if (t.cls == 2) {
            char* detail = VHcfe_DetailBuffer();
            VHcfe_Format(detail, VHcfe_detailSize,
                         "The %s attribute test hasn't been implemented yet.",
                         VHcfe_KeywordName(t.keyword));
            VHcfe_ReportSyntaxError(detail);
        } else if (bits[t.cls] & t.bit) {
            char* detail = VHcfe_DetailBuffer();
            VHcfe_Format(detail, VHcfe_detailSize, "Attribute test %s already appears.",
                         VHcfe_KeywordName(t.keyword));
            VHcfe_ReportWarning(VHerr_duplicateTest, detail, "");
        } else if (connector == VHcfe_kwAND && bits[t.cls] != 0) {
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
    if (AtEntityTestWord()) return AttributeEntityTests(reference, negated, context);
    uint32_t bits[2] = {0, 0};
    uint32_t connector = 0;
    if (!(VHcfe_token.kind & VHcfe_tokOpenParen)) {
        if (!AttributeTestWord(bits, 0)) {
            VHcfe_ReportExpecting("an attribute test");
            SetClass(context, VHcex_resultTest);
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
    if (reference->kind == VHcex_kindAttribute && VHcex_Child(reference, 3) != nullptr) {
        char* detail = VHcfe_DetailBuffer();
        VHcfe_Format(detail, VHcfe_detailSize,
                     "Item selections of attributes can't be used with the '%s' test.",
                     VHcfe_KeywordName(VHcfe_kwIS));
        VHcfe_ReportSyntaxError(detail);
    }
    Node* n = NewNode(VHcex_kindAttributeTest);
    VHcex_SetChild(n, 1, reference);
    VHcex_Word(n, 2) = bits[0];
    VHcex_Word(n, 3) = bits[1];
    VHcex_Word(n, 4) = connector;
    return Tested(n, negated, context);
}

// ATTRIBUTE name, alone (a string) or followed by IS/ISNT tests.
void* AttributeHandler(VHcgn_codeGenContext* context) {
    Node* reference = AttributeReference(context);
    if ((Keyword(VHcfe_kwIS) || Keyword(VHcfe_kwISNT)) && !VHcex_LooksLikeComparison()) {
        bool negated = IsOrIsnt();
        return AttributeTests(reference, negated, context);
    }
    SetClass(context, VHcex_resultString);
    return reference;
}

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

void* AttributeValueHandler(VHcgn_codeGenContext* context) {
    Node* reference = AttributeReference(context);
    SetClass(context, VHcex_resultString);
    return reference;
}

bool IsSet(const Node* node) {
    return node->kind == VHcex_kindAttributeSet || node->kind == VHcex_kindDataAttributeSet;
}

uint32_t SetKeyword(const Node* set) {
    return set->kind == VHcex_kindDataAttributeSet ? VHcfe_kwDATA_ATTRIBUTES : VHcfe_kwATTRIBUTES;
}

// An attribute set in an expression: HAS/HASNT KEY on the whole set; with
// an indexer, the attribute it selects, alone (a string) or followed by
// IS/ISNT tests.
Node* SetTest(Node* set, VHcgn_codeGenContext* context) {
    SetIndexer(set, false, context);
    bool negated = false;
    if (Accept(VHcfe_kwHASNT)) {
        negated = true;
    } else if (!Accept(VHcfe_kwHAS)) {
        if (VHcex_Child(set, 3) == nullptr) {
            char* detail = VHcfe_DetailBuffer();
            VHcfe_Format(detail, VHcfe_detailSize, "The current %s test needs an indexer.",
                         VHcfe_KeywordName(SetKeyword(set)));
            VHcfe_ReportSyntaxError(detail);
            VHcex_SetChild(set, 3, VHcex_NewFirstItemSelector());
        }
        if ((Keyword(VHcfe_kwIS) || Keyword(VHcfe_kwISNT)) && !VHcex_LooksLikeComparison()) {
            bool isnt = IsOrIsnt();
            return AttributeTests(set, isnt, context);
        }
        SetClass(context, VHcex_resultString);
        return set;
    }
    if (VHcex_Child(set, 3) != nullptr) {
        char* detail = VHcfe_DetailBuffer();
        bool data = set->kind == VHcex_kindDataAttributeSet;
        VHcfe_Format(detail, VHcfe_detailSize, "An indexer cannot be used in a%s '%s HAS KEY...' test.",
                     data ? "" : "n", VHcfe_KeywordName(SetKeyword(set)));
        VHcfe_ReportSyntaxError(detail);
    }
    VHcfe_ConvertItemKeySymbols();
    VHcfe_ExpectKeyword(VHcfe_kwKEY);
    Node* n = NewNode(VHcex_kindAttributesHasKey);
    VHcex_SetChild(n, 1, set);
    VHcex_SetChild(n, 2, VHcex_ParseStringOperand(context));
    return Tested(n, negated, context);
}

void* AttributesHandler(VHcgn_codeGenContext* context) { return SetTest(AttributeSet(1), context); }

void* FilteredSetHandler(VHcgn_codeGenContext* context) {
    if (Accept(VHcfe_kwDATA_ATTRIBUTES)) return SetTest(DataAttributeSet(context, 2), context);
    return SetTest(FilteredSet(VHcfe_kwSPECIFIED), context);
}

void* DataAttributesHandler(VHcgn_codeGenContext* context) {
    return SetTest(DataAttributeSet(context, 1), context);
}

void* DataAttributesValueHandler(VHcgn_codeGenContext* context) {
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
    Node* set = SetIndexer(SetOfKeyword(keyword, VHcfe_ReportStringValueNotImplemented, context), true,
                           context);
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
    InContext(keyword, keyword == VHcfe_kwDOCTYPE ? kElementContext | 2048 : kElementContext);
    Node* n = NewNode(VHcex_kindElementTest);
    if (keyword != VHcfe_kwDOCTYPE) VHcex_SetChild(n, 2, OptionalQualifiers());
    VHcex_Word(n, 3) = keyword;
    bool negated = IsOrIsnt();
    VHcex_SetChild(n, 4, ElementNames());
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
    VHcfe_ExpectKeyword(VHcfe_kwELEMENT);
    return ElementTest(VHcfe_kwOPEN, context);
}

// CURRENT ELEMENT name IS names: the element of a REPEAT OVER CURRENT
// ELEMENTS binding.
void* CurrentTestHandler(VHcgn_codeGenContext* context) {
    InContext(VHcfe_kwCURRENT, kElementContext);
    VHcfe_ExpectKeyword(VHcfe_kwELEMENT);
    Node* q = NewNode(VHcex_kindQualifier);
    VHcex_Word(q, 1) = qCurrentElement;
    VHcex_Word(q, 3) = reinterpret_cast<uintptr_t>(VHcfe_ParseElementName());
    Node* n = NewNode(VHcex_kindElementTest);
    VHcex_SetChild(n, 2, q);
    VHcex_Word(n, 3) = VHcfe_kwELEMENT;
    bool negated = IsOrIsnt();
    VHcex_SetChild(n, 4, ElementNames());
    return Tested(n, negated, context);
}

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
    VHcex_SetChild(n, 2, OptionalQualifiers());
    bool negated = IsOrIsnt();
    VHcex_SetChild(n, 4, AlternativeList(ReadContentType));
    return Tested(n, negated, context);
}

// LAST [PROPER] CONTENT/SUBELEMENT [OF q] IS names, with #DATA for CONTENT.
Node* LastNames(uint32_t form, uint32_t* dataFlag) {
    auto read = [form, dataFlag]() -> uintptr_t {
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
    VHcex_Word(n, 1) = Accept(VHcfe_kwPROPER) ? 1 : 0;
    uint32_t form = 0;
    if (Accept(VHcfe_kwSUBELEMENT)) {
        form = 1;
    } else if (!Accept(VHcfe_kwCONTENT)) {
        char text[64];
        VHcfe_Format(text, sizeof text, "'%s' or '%s'", VHcfe_KeywordName(VHcfe_kwCONTENT),
                     VHcfe_KeywordName(VHcfe_kwSUBELEMENT));
        VHcfe_ReportExpecting(text);
    }
    VHcex_SetChild(n, 2, OptionalQualifiers());
    bool negated = IsOrIsnt();
    uint32_t data = 0;
    VHcex_SetChild(n, 4, LastNames(form, &data));
    VHcex_Word(n, 3) = (form ? 2 : 0) + data;
    return Tested(n, negated, context);
}

// PREVIOUS [OF q] IS names: the last proper subelement of the parent.
void* PreviousTestHandler(VHcgn_codeGenContext* context) {
    InContext(VHcfe_kwPREVIOUS, kElementContext);
    Node* n = NewNode(VHcex_kindLastTest);
    VHcex_Word(n, 1) = 1;
    VHcex_Word(n, 3) = 2;
    Node* list = OptionalQualifiers();
    Node* parent = NewNode(VHcex_kindQualifier);
    VHcex_Word(parent, 1) = qParent;
    if (list == nullptr) {
        list = parent;
    } else {
        Node* last = list;
        while (VHcex_Child(last, 2) != nullptr) last = VHcex_Child(last, 2);
        VHcex_SetChild(last, 2, parent);
    }
    VHcex_SetChild(n, 2, list);
    bool negated = IsOrIsnt();
    uint32_t data = 0;
    VHcex_SetChild(n, 4, LastNames(1, &data));
    return Tested(n, negated, context);
}

// STATUS [OF LAST SUBELEMENT [OF q] | OF q] IS PROPER/INCLUSION.
void* StatusTestHandler(VHcgn_codeGenContext* context) {
    InContext(VHcfe_kwSTATUS, kElementContext);
    Node* n = NewNode(VHcex_kindStatusTest);
    if (Accept(VHcfe_kwOF)) {
        if (Accept(VHcfe_kwLAST)) {
            VHcfe_ExpectKeyword(VHcfe_kwSUBELEMENT);
            VHcex_Word(n, 1) = 1;
            VHcex_SetChild(n, 2, OptionalQualifiers());
        } else {
            Node* list = QualifierList();
            VHcex_SetChild(n, 2, Trivial(list) ? nullptr : list);
        }
    }
    bool negated = IsOrIsnt();
    if (Accept(VHcfe_kwPROPER)) {
        VHcex_Word(n, 3) = VHcfe_kwPROPER;
    } else if (Accept(VHcfe_kwINCLUSION)) {
        VHcex_Word(n, 3) = VHcfe_kwINCLUSION;
    } else {
        char text[64];
        VHcfe_Format(text, sizeof text, "'%s' or '%s'", VHcfe_KeywordName(VHcfe_kwPROPER),
                     VHcfe_KeywordName(VHcfe_kwINCLUSION));
        VHcfe_ReportExpecting(text);
        VHcex_Word(n, 3) = VHcfe_kwPROPER;
    }
    return Tested(n, negated, context);
}

uintptr_t ReadPooledName(const char* expecting);

// USEMAP [OF q] IS names: the short-reference map in force for the element;
// #NONE when there is none, #EMPTY the empty map.
void* UsemapTestHandler(VHcgn_codeGenContext* context) {
    InContext(VHcfe_kwUSEMAP, kElementContext);
    Node* n = NewNode(VHcex_kindUsemapTest);
    VHcex_SetChild(n, 2, OptionalQualifiers());
    bool negated = IsOrIsnt();
    bool none = false;
    VHcex_SetChild(n, 4, AlternativeList([&none]() -> uintptr_t {
                       if (Accept(VHcfe_kwH_NONE)) {
                           none = true;
                           return kNoItem;
                       }
                       if (Accept(VHcfe_kwH_EMPTY)) {
                           uint32_t offset = 0;
                           VHcgn_AddConstantString("", 0, &offset);
                           return offset;
                       }
                       return ReadPooledName("'#NONE', '#EMPTY', or a USEMAP name");
                   }));
    VHcex_Word(n, 1) = none ? 1 : 0;
    return Tested(n, negated, context);
}

Node* ElementCount(uint32_t kind, VHcgn_codeGenContext* context) {
    InContext(kind == VHcex_kindChildren ? VHcfe_kwCHILDREN : VHcfe_kwOCCURRENCE, kElementContext);
    Node* n = NewNode(kind);
    VHcex_SetChild(n, 1, OptionalQualifiers());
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
    bool notation = Accept(VHcfe_kwNOTATION);
    if (notation && Accept(VHcfe_kwNAMED)) {
        VHcex_ParseStringOperand(context);
        return;
    }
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
        VHcex_Word(n, 1) = VHcex_kindQualifier;
        VHcex_SetChild(n, 2, Trivial(list) ? nullptr : list);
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
        VHcfe_ReportStringValueNotImplemented(keyword == VHcfe_kwNOTATION ? VHcfe_kwNOTATION
                                                                          : VHcfe_kwENTITY);
        SkipEntityOrNotationSelector(context);
        break;
    default: {
        // A stream: the name of the file, referent or output it is attached to.
        Accept(VHcfe_kwSTREAM);
        uint32_t type = 0;
        Node* stream = VHcex_ParseShelfOperand(context, &type);
        if (stream != nullptr && stream->kind == kStreamReference) {
            VHcex_Word(n, 1) = kStreamReference;
            VHcex_SetChild(n, 2, stream);
            return n;
        }
        VHcfe_ReportExpecting("a stream, SGML qualifier, entity selector, or notation selector");
        break;
    }
    }
    VHcex_Word(n, 1) = 1;
    return n;
}

// Code generation ------------------------------------------------------

int32_t Segment(VHcgn_codeGenContext* context) {
    return static_cast<int32_t>(context->frame->word[VHcgn_frameSegment]);
}

void PatchHere(VHcgn_jumpChain chain, int32_t segment) {
    if (chain != 0) VHcgn_PatchJumpChain(chain, VHcgn_GetCodePosition(segment), segment);
}

void Mirror() { VHcfe_PushNameBoundEntry(nullptr, 0, 0, 0, 0); }

// Pushes the current entity of the parse. A function may be called where no
// entity of the classes is current: 6049 then.
void PushCurrentEntityOf(uint32_t classes, int32_t segment) {
    const uint32_t construct = VHcfe_ConstructKeyword();
    if (construct == VHcfe_kwDEFINE || construct == VHcfe_kwFUNCTION) {
        VHcgn_jumpChain current = 0, none = 0;
        VHcgn_EmitBranch1(VHop_TestCurrentEntity, classes, &current, &none, segment);
        PatchHere(none, segment);
        VHcgn_EmitOpcode1(VHop_ErrorNoCurrentEntity, classes, segment);
        PatchHere(current, segment);
    }
    VHcgn_EmitOpcode(VHop_PushCurrentEntity, segment);
}

// The element selection of a qualifier list: true and false chains.
void QualifierChain(const Node* list, VHcgn_jumpChain* whenTrue, VHcgn_jumpChain* whenFalse,
                    int32_t segment) {
    VHcgn_jumpChain t = 0, f = 0;
    bool first = true;
    auto search = [&](const Node* names, VHcgn_jumpChain* st, VHcgn_jumpChain* sf) {
        uint32_t count = 0;
        for (const Node* n = names; n != nullptr; n = VHcex_Child(n, 2)) ++count;
        VHcgn_EmitOpcode1(VHop_FindOpenElement, count, segment);
        for (const Node* n = names; n != nullptr; n = VHcex_Child(n, 2))
            VHcgn_EmitWord(static_cast<uint32_t>(VHcex_Word(n, 1)), segment);
        VHcgn_EmitJumpSlots(st, sf, segment);
    };
    for (const Node* q = list; q != nullptr; q = VHcex_Child(q, 2)) {
        uint32_t kind = static_cast<uint32_t>(VHcex_Word(q, 1));
        if (kind == qElement) continue;
        if (!first) PatchHere(t, segment);
        first = false;
        VHcgn_jumpChain st = 0, sf = 0;
        switch (kind) {
        case qParent: VHcgn_EmitBranch0(VHop_MoveToParent, &st, &sf, segment); break;
        case qDoctype: VHcgn_EmitBranch0(VHop_MoveToOutermost, &st, &sf, segment); break;
        case qOpenElement: search(VHcex_Child(q, 3), &st, &sf); break;
        case qAncestor:
        case qPreparent: {
            for (int i = 0; i < (kind == qAncestor ? 1 : 2); ++i) {
                VHcgn_jumpChain mt = 0, mf = 0;
                VHcgn_EmitBranch0(VHop_MoveToParent, &mt, &mf, segment);
                PatchHere(mt, segment);
                sf = VHcgn_JoinJumpChains(sf, mf, segment);
            }
            VHcgn_jumpChain nf = 0;
            search(VHcex_Child(q, 3), &st, &nf);
            sf = VHcgn_JoinJumpChains(sf, nf, segment);
            break;
        }
        case qCurrentElement: {
            int32_t depth = 0;
            if (VHcfe_FindNameBoundEntry(reinterpret_cast<const void*>(VHcex_Word(q, 3)),
                                         kBoundElement, 3, 0, nullptr, nullptr, nullptr, &depth,
                                         nullptr)) {
                VHcgn_EmitOpcode1(VHop_MakeWalkedElementCurrent, static_cast<uint32_t>(depth),
                                  segment);
            } else {
                VHcfe_ReportSyntaxError(
                    "There is no CURRENT ELEMENT defined by an enclosing REPEAT OVER.");
            }
            VHcgn_EmitOpcodeWithJumpSlot(VHop_Jump, &st, segment);
            break;
        }
        default: break;
        }
        t = st;
        f = VHcgn_JoinJumpChains(f, sf, segment);
    }
    *whenTrue = t;
    *whenFalse = f;
}

// A qualifier list whose element must exist (6009 otherwise); true when an
// element was selected that RestoreCurrent must give up.
bool QualifierCheck(const Node* list, int32_t segment) {
    if (list == nullptr) return false;
    VHcgn_jumpChain t = 0, f = 0;
    QualifierChain(list, &t, &f, segment);
    if (f != 0) {
        PatchHere(f, segment);
        VHcgn_EmitOpcode(VHop_ErrorBadQualifier, segment);
    }
    PatchHere(t, segment);
    return true;
}

// What a selection pushed: references (mirrored) and whether an element
// was selected.
struct Held {
    uint32_t references = 0;
    bool qualified = false;
    uint32_t slot = 0;  // depth of the attribute reference
    bool token = false;  // the reference is one token of the attribute
};

void EndHeld(const Held& h, int32_t segment) {
    if (h.references != 0) {
        VHcgn_EmitOpcode1(VHop_PopReferences, h.references, segment);
        VHcfe_PopNameBoundEntries(h.references);
    }
    if (h.qualified) VHcgn_EmitOpcode(VHop_RestoreCurrent, segment);
}

VHcfe_markupName* NameOf(const Node* reference) {
    return reinterpret_cast<VHcfe_markupName*>(VHcex_Word(reference, 1));
}

bool IsDataAttribute(const Node* reference) { return VHcex_Word(reference, 5) != 0; }

// An attribute name bound by an enclosing USING or REPEAT OVER: the depth of
// its reference, and whether that is one token of the attribute (REPEAT OVER
// ATTRIBUTE) rather than the attribute.
bool BoundAttribute(const Node* reference, uint32_t* slot, bool* token = nullptr) {
    if (VHcex_Child(reference, 2) != nullptr) return false;
    int32_t depth = 0;
    uintptr_t value = 0;
    if (!VHcfe_FindNameBoundEntry(NameOf(reference), kBoundAttribute, 3, 0, &value, nullptr,
                                  nullptr, &depth, nullptr))
        return false;
    *slot = static_cast<uint32_t>(depth);
    if (token) *token = value == kBoundToken;
    return true;
}

// The attribute of the name on top of the item references: of the current
// element, or of the current entity's data attributes (whose entity and set
// stay below it); its references, mirrored. Nothing stays pushed on the
// missing side.
Held AttributeLookup(const Node* reference, VHcgn_codeGenContext* context);
Held SetItemLookup(const Node* set, VHcgn_codeGenContext* context);

// The external entity that the qualifier of a data attribute names, on top
// of the qualifier's own references: its attribute must be declared ENTITY
// (202 otherwise) and hold one token, whose entity must be external (201
// otherwise).
Held QualifierEntity(const Node* qualifier, VHcgn_codeGenContext* context) {
    int32_t segment = Segment(context);
    Held h = qualifier->kind == VHcex_kindAttributeSet ? SetItemLookup(qualifier, context)
                                                       : AttributeLookup(qualifier, context);
    VHcgn_jumpChain typed = 0, untyped = 0;
    VHcgn_EmitBranch2(VHop_TestDeclaredValue, h.slot, 0x6000, &typed, &untyped, segment);
    PatchHere(untyped, segment);
    VHcgn_EmitOpcode1(VHop_ErrorNotEntityAttribute, h.slot, segment);
    PatchHere(typed, segment);
    VHcgn_EmitOpcode2(VHop_PushToken, kTokenOperand, VHcgn_ModeWord(h.slot, 24), segment);
    VHcgn_EmitOpcode1(VHop_PushTokenEntity, 0, segment);
    Mirror();
    Mirror();
    h.references += 2;
    VHcgn_jumpChain external = 0, internal = 0;
    VHcgn_EmitBranch2(VHop_TestEntityClass, 0, 0x20200000u, &external, &internal, segment);
    PatchHere(internal, segment);
    VHcgn_EmitOpcode1(VHop_ErrorNotDataEntity, 0, segment);
    PatchHere(external, segment);
    return h;
}

// The attribute of the name on top of the item references: of the current
// element, or the data attribute of the current entity or of the entity its
// qualifier names (whose selections stay below it); its references,
// mirrored, and whether a qualified element was selected. Nothing stays
// pushed on the missing side.
Held NamedAttribute(const Node* reference, VHcgn_jumpChain* found, VHcgn_jumpChain* missing,
                    VHcgn_codeGenContext* context) {
    int32_t segment = Segment(context);
    uint32_t number = NameOf(reference)->number;
    Held h;
    if (!IsDataAttribute(reference)) {
        VHcgn_EmitBranch1(VHop_PushNamedAttribute, number, found, missing, segment);
        Mirror();
        h.references = 1;
        return h;
    }
    if (const Node* qualifier = VHcex_Child(reference, 6)) {
        h = QualifierEntity(qualifier, context);
    } else {
        PushCurrentEntityOf(kDataEntityRule, segment);
        Mirror();
        h.references = 1;
    }
    VHcgn_EmitOpcode2(VHop_PushDataAttributes, 0, 1, segment);
    Mirror();
    ++h.references;
    VHcgn_jumpChain none = 0;
    VHcgn_EmitBranch2(VHop_SelectNamedAttribute, 0, number, found, &none, segment);
    PatchHere(none, segment);
    VHcgn_EmitOpcode1(VHop_PopReferences, h.references, segment);
    if (h.qualified) VHcgn_EmitOpcode(VHop_RestoreCurrent, segment);
    VHcgn_EmitOpcodeWithJumpSlot(VHop_Jump, missing, segment);
    return h;
}

// Selects the attribute, with 6090 when the element has none of the name.
Held AttributeLookup(const Node* reference, VHcgn_codeGenContext* context) {
    int32_t segment = Segment(context);
    Held h;
    if (BoundAttribute(reference, &h.slot, &h.token)) return h;
    h.qualified = QualifierCheck(VHcex_Child(reference, 2), segment);
    VHcgn_jumpChain t = 0, f = 0;
    Held named = NamedAttribute(reference, &t, &f, context);
    h.references = named.references;
    h.qualified = h.qualified || named.qualified;
    PatchHere(f, segment);
    VHcgn_EmitOpcode3(VHop_ErrorNamedAttributeNotDeclared, NameOf(reference)->number, 123456789u,
                      IsDataAttribute(reference) ? 2 : 1, segment);
    PatchHere(t, segment);
    h.slot = 0;
    return h;
}

// The attribute's value, or its item, as a piece reference on top.
Held AttributePiece(const Node* reference, VHcgn_codeGenContext* context) {
    int32_t segment = Segment(context);
    Held h = AttributeLookup(reference, context);
    Node* indexer = VHcex_Child(reference, 3);
    if (indexer != nullptr) {
        VHcgn_GenerateValue(VHcex_Child(indexer, 1), VHcgn_asCounter, context);
        VHcgn_EmitOpcode2(VHop_PushToken, kTokenOperand, VHcgn_ModeWord(h.slot, 25), segment);
        VHcfe_PopCounterStackItems(1);
    } else if (h.token) {
        VHcgn_EmitOpcode1(VHop_DuplicateReference, h.slot, segment);
    } else {
        VHcgn_EmitOpcode1(VHop_PushTokenWalk, h.slot, segment);
    }
    Mirror();
    ++h.references;
    return h;
}

void JoinExits(VHcgn_jumpChain t, VHcgn_jumpChain f, const Held& h, VHcgn_jumpChain* whenTrue,
               VHcgn_jumpChain* whenFalse, int32_t segment) {
    if (h.references == 0 && !h.qualified) {
        *whenTrue = t;
        *whenFalse = f;
        return;
    }
    VHcgn_jumpChain outT = 0, outF = 0;
    PatchHere(t, segment);
    if (h.references) VHcgn_EmitOpcode1(VHop_PopReferences, h.references, segment);
    if (h.qualified) VHcgn_EmitOpcode(VHop_RestoreCurrent, segment);
    VHcgn_EmitOpcodeWithJumpSlot(VHop_Jump, &outT, segment);
    PatchHere(f, segment);
    if (h.references) VHcgn_EmitOpcode1(VHop_PopReferences, h.references, segment);
    if (h.qualified) VHcgn_EmitOpcode(VHop_RestoreCurrent, segment);
    VHcgn_EmitOpcodeWithJumpSlot(VHop_Jump, &outF, segment);
    if (h.references) VHcfe_PopNameBoundEntries(h.references);
    *whenTrue = outT;
    *whenFalse = outF;
}

Held SetItemLookup(const Node* set, VHcgn_codeGenContext* context);

void AttributeTypeTest(Node* test, VHcgn_codeGenContext* context, VHcgn_jumpChain* whenTrue,
                       VHcgn_jumpChain* whenFalse) {
    int32_t segment = Segment(context);
    Node* reference = VHcex_Child(test, 1);
    uint32_t specified = static_cast<uint32_t>(VHcex_Word(test, 2));
    uint32_t declared = static_cast<uint32_t>(VHcex_Word(test, 3));
    bool isAnd = VHcex_Word(test, 4) == VHcfe_kwAND;
    if (specified == 0 && declared == 0) {
        VHcgn_EmitNullBranch(whenTrue, whenFalse, segment);
        return;
    }
    const bool ofSet = IsSet(reference);
    if (declared == 0 && !ofSet) {
        // A probe: a missing attribute, or a qualified element that is not
        // there, makes the test false.
        Held h;
        VHcgn_jumpChain notFound = 0;
        if (!BoundAttribute(reference, &h.slot)) {
            if (Node* q = VHcex_Child(reference, 2)) {
                VHcgn_jumpChain qt = 0;
                QualifierChain(q, &qt, &notFound, segment);
                PatchHere(qt, segment);
                h.qualified = true;
            }
            VHcgn_jumpChain pt = 0, pf = 0;
            Held named = NamedAttribute(reference, &pt, &pf, context);
            h.references = named.references;
            h.qualified = h.qualified || named.qualified;
            PatchHere(pt, segment);
            notFound = VHcgn_JoinJumpChains(notFound, pf, segment);
        }
        VHcgn_jumpChain t = 0, f = 0;
        VHcgn_EmitBranch2(VHop_TestAttributeStatus, h.slot, specified, &t, &f, segment);
        if (h.references == 0 && !h.qualified) {
            *whenTrue = t;
            *whenFalse = f;
            return;
        }
        VHcgn_jumpChain outT = 0, outF = 0;
        PatchHere(t, segment);
        if (h.references) VHcgn_EmitOpcode1(VHop_PopReferences, h.references, segment);
        if (h.qualified) VHcgn_EmitOpcode(VHop_RestoreCurrent, segment);
        VHcgn_EmitOpcodeWithJumpSlot(VHop_Jump, &outT, segment);
        PatchHere(f, segment);
        if (h.references) VHcgn_EmitOpcode1(VHop_PopReferences, h.references, segment);
        PatchHere(notFound, segment);
        if (h.qualified) VHcgn_EmitOpcode(VHop_RestoreCurrent, segment);
        VHcgn_EmitOpcodeWithJumpSlot(VHop_Jump, &outF, segment);
        if (h.references) VHcfe_PopNameBoundEntries(h.references);
        *whenTrue = outT;
        *whenFalse = outF;
        return;
    }
    // An attribute of a set is selected by its indexer, which must find one.
    Held h = ofSet ? SetItemLookup(reference, context) : AttributeLookup(reference, context);
    VHcgn_jumpChain t = 0, f = 0;
    if (declared == 0) {
        VHcgn_EmitBranch2(VHop_TestAttributeStatus, h.slot, specified, &t, &f, segment);
    } else if (specified != 0) {
        VHcgn_jumpChain st = 0, sf = 0, dt = 0, df = 0;
        VHcgn_EmitBranch2(VHop_TestAttributeStatus, h.slot, specified, &st, &sf, segment);
        PatchHere(isAnd ? st : sf, segment);
        VHcgn_EmitBranch2(VHop_TestDeclaredValue, h.slot, declared, &dt, &df, segment);
        if (isAnd) {
            t = dt;
            f = VHcgn_JoinJumpChains(sf, df, segment);
        } else {
            t = VHcgn_JoinJumpChains(st, dt, segment);
            f = df;
        }
    } else {
        VHcgn_EmitBranch2(VHop_TestDeclaredValue, h.slot, declared, &t, &f, segment);
    }
    JoinExits(t, f, h, whenTrue, whenFalse, segment);
}

// Selects the element's attribute set (or its specified attributes).
// A data attributes set: the data attributes of the current entity, or of
// the entity that the set's qualifier names, above that entity.
Held SelectSet(const Node* set, VHcgn_codeGenContext* context) {
    int32_t segment = Segment(context);
    Held h;
    if (set->kind == VHcex_kindDataAttributeSet) {
        if (const Node* qualifier = VHcex_Child(set, 6)) {
            h = QualifierEntity(qualifier, context);
        } else {
            PushCurrentEntityOf(kDataEntityRule, segment);
            Mirror();
            h.references = 1;
        }
        VHcgn_EmitOpcode2(VHop_PushDataAttributes, 0, static_cast<uint32_t>(VHcex_Word(set, 1)),
                          segment);
    } else {
        h.qualified = QualifierCheck(VHcex_Child(set, 2), segment);
        VHcgn_EmitOpcode1(VHop_PushElementAttributes, static_cast<uint32_t>(VHcex_Word(set, 1)),
                          segment);
    }
    Mirror();
    ++h.references;
    return h;
}

// Within the attribute set on top, selects the attribute of the indexer:
// an item number, a key, or the last one; 6090 when there is none.
void SelectIndexedAttribute(Node* indexer, bool data, uint32_t selector,
                            VHcgn_codeGenContext* context) {
    int32_t segment = Segment(context);
    uint32_t mode = indexer->kind == 133 ? 22 : 21;
    if (indexer->kind == 133) {
        VHcgn_GenerateValue(VHcex_Child(indexer, 1), VHcgn_asString, context);
    } else if (indexer->kind == 131) {
        VHcgn_GenerateValue(VHcex_Child(indexer, 1), VHcgn_asCounter, context);
    } else if (data) {
        PushCurrentEntityOf(kDataEntityRule, segment);
        VHcgn_EmitOpcode2(VHop_PushDataAttributeCount, 0, selector, segment);
        VHcgn_EmitOpcode1(VHop_PopReferences, 1, segment);
        VHcfe_PushCounterStackItem();
    } else {
        VHcgn_EmitOpcode1(VHop_PushAttributeCount, selector, segment);
        VHcfe_PushCounterStackItem();
    }
    VHcgn_jumpChain t = 0, f = 0;
    VHcgn_EmitBranch2(VHop_SelectAttribute, kSetOperand, VHcgn_ModeWord(0, mode), &t, &f, segment);
    PatchHere(f, segment);
    VHcgn_EmitOpcode3(VHop_ErrorAttributeNotDeclared, kSetOperand, VHcgn_ModeWord(0, mode),
                      data ? 2 : 1, segment);
    PatchHere(t, segment);
    if (mode == 22)
        VHcfe_PopStringStackItems(1);
    else
        VHcfe_PopCounterStackItems(1);
}

// ATTRIBUTES [OF q] with an indexer (also SPECIFIED ATTRIBUTES): the set
// selected and, within it, the attribute of the indexer.
Held SetItemLookup(const Node* set, VHcgn_codeGenContext* context) {
    Held h = SelectSet(set, context);
    SelectIndexedAttribute(VHcex_Child(set, 3), set->kind == VHcex_kindDataAttributeSet,
                           static_cast<uint32_t>(VHcex_Word(set, 1)), context);
    return h;
}

void HasKeyTest(Node* test, VHcgn_codeGenContext* context, VHcgn_jumpChain* whenTrue,
                VHcgn_jumpChain* whenFalse) {
    int32_t segment = Segment(context);
    Held h = SelectSet(VHcex_Child(test, 1), context);
    VHcgn_GenerateValue(VHcex_Child(test, 2), VHcgn_asString, context);
    VHcgn_jumpChain t = 0, f = 0;
    VHcgn_EmitBranch2(VHop_SelectAttribute, kSetOperand, VHcgn_ModeWord(0, 22), &t, &f, segment);
    VHcfe_PopStringStackItems(1);
    // Not found: the key stays on the string stack.
    VHcgn_jumpChain skip = 0;
    PatchHere(f, segment);
    VHcgn_EmitOpcodeWithJumpSlot(VHop_PopStringAndJump, &skip, segment);
    JoinExits(t, skip, h, whenTrue, whenFalse, segment);
}

// Tests one operand per name, any of which holds.
void EachName(VHvm_op opcode, const Node* names, bool withSelector, uint32_t selector,
              VHcgn_jumpChain* whenTrue, VHcgn_jumpChain* whenFalse, int32_t segment) {
    VHcgn_jumpChain t = 0, f = 0;
    for (const Node* n = names; n != nullptr; n = VHcex_Child(n, 2)) {
        PatchHere(f, segment);
        f = 0;
        VHcgn_jumpChain nt = 0;
        uint32_t number = static_cast<uint32_t>(VHcex_Word(n, 1));
        if (withSelector)
            VHcgn_EmitBranch2(opcode, selector, number, &nt, &f, segment);
        else
            VHcgn_EmitBranch1(opcode, number, &nt, &f, segment);
        t = VHcgn_JoinJumpChains(t, nt, segment);
    }
    if (names == nullptr) VHcgn_EmitNullBranch(&t, &f, segment);
    *whenTrue = t;
    *whenFalse = f;
}

// A test on the element that the qualifiers select.
template <typename Body>
void QualifiedTest(const Node* qualifiers, Body body, VHcgn_jumpChain* whenTrue,
                   VHcgn_jumpChain* whenFalse, int32_t segment) {
    if (qualifiers == nullptr) {
        body(whenTrue, whenFalse);
        return;
    }
    VHcgn_jumpChain qt = 0, qf = 0;
    QualifierChain(qualifiers, &qt, &qf, segment);
    PatchHere(qt, segment);
    VHcgn_jumpChain t = 0, f = 0;
    body(&t, &f);
    f = VHcgn_JoinJumpChains(qf, f, segment);
    VHcgn_jumpChain outT = 0, outF = 0;
    PatchHere(t, segment);
    VHcgn_EmitOpcode(VHop_RestoreCurrent, segment);
    VHcgn_EmitOpcodeWithJumpSlot(VHop_Jump, &outT, segment);
    PatchHere(f, segment);
    VHcgn_EmitOpcode(VHop_RestoreCurrent, segment);
    VHcgn_EmitOpcodeWithJumpSlot(VHop_Jump, &outF, segment);
    *whenTrue = outT;
    *whenFalse = outF;
}

void NamesCode(const Node* names, VHcgn_jumpChain* whenTrue, VHcgn_jumpChain* whenFalse,
               int32_t segment);

// The map in force: none (with #NONE), or a name of the list; the map's
// name is popped on both sides.
void UsemapTestCode(const Node* test, VHcgn_jumpChain* whenTrue, VHcgn_jumpChain* whenFalse,
                    int32_t segment) {
    bool none = VHcex_Word(test, 1) != 0;
    const Node* names = VHcex_Child(test, 4);
    VHcgn_jumpChain has = 0, hasnt = 0;
    VHcgn_EmitBranch0(VHop_TestHasShortrefMap, &has, &hasnt, segment);
    if (names == nullptr) {
        *whenTrue = none ? hasnt : has;
        *whenFalse = none ? has : hasnt;
        return;
    }
    PatchHere(has, segment);
    VHcgn_EmitOpcode(VHop_PushShortrefMapName, segment);
    VHcgn_jumpChain t = 0, f = 0;
    NamesCode(names, &t, &f, segment);
    for (auto [from, to] : {std::pair{t, whenTrue}, std::pair{f, whenFalse}}) {
        PatchHere(from, segment);
        VHcgn_EmitOpcode1(VHop_PopStrings, 1, segment);
        VHcgn_EmitOpcodeWithJumpSlot(VHop_Jump, to, segment);
    }
    if (none)
        *whenTrue = VHcgn_JoinJumpChains(hasnt, *whenTrue, segment);
    else
        *whenFalse = VHcgn_JoinJumpChains(hasnt, *whenFalse, segment);
}

void ElementTestCode(Node* test, int32_t segment, VHcgn_jumpChain* whenTrue,
                     VHcgn_jumpChain* whenFalse) {
    Node* names = VHcex_Child(test, 4);
    switch (test->kind) {
    case VHcex_kindElementTest: {
        uint32_t keyword = static_cast<uint32_t>(VHcex_Word(test, 3));
        VHvm_op op = keyword == VHcfe_kwPARENT      ? VHop_TestParent
                     : keyword == VHcfe_kwANCESTOR  ? VHop_TestAncestor
                     : keyword == VHcfe_kwOPEN      ? VHop_TestOpenElement
                     : keyword == VHcfe_kwPREPARENT ? VHop_TestAboveParent
                     : keyword == VHcfe_kwDOCTYPE   ? VHop_TestDocumentElement
                                                    : VHop_TestElement;
        EachName(op, names, false, 0, whenTrue, whenFalse, segment);
        return;
    }
    case VHcex_kindContentTest:
        EachName(VHop_TestContentKind, names, false, 0, whenTrue, whenFalse, segment);
        return;
    case VHcex_kindLastTest: {
        uint32_t selector = VHcex_Word(test, 1) ? 1 : 0;
        VHcgn_jumpChain t = 0, f = 0;
        if (VHcex_Word(test, 3) & 1) {
            VHcgn_EmitBranch1(VHop_TestContentAfterSubelement, selector, &t, &f, segment);
            if (names != nullptr) {
                PatchHere(f, segment);
                f = 0;
            }
        }
        if (names != nullptr || !(VHcex_Word(test, 3) & 1)) {
            VHcgn_jumpChain nt = 0;
            EachName(VHop_TestLastSubelement, names, true, selector, &nt, &f, segment);
            t = VHcgn_JoinJumpChains(t, nt, segment);
        }
        *whenTrue = t;
        *whenFalse = f;
        return;
    }
    case VHcex_kindStatusTest: {
        uint32_t selector = VHcex_Word(test, 1) ? 1 : 0;
        VHcgn_EmitBranch1(
            VHcex_Word(test, 3) == VHcfe_kwINCLUSION ? VHop_TestNotProper : VHop_TestProper,
            selector, whenTrue, whenFalse, segment);
        return;
    }
    case VHcex_kindUsemapTest: UsemapTestCode(test, whenTrue, whenFalse, segment); return;
    default: VHcgn_EmitNullBranch(whenTrue, whenFalse, segment); return;
    }
}

// Entity and notation tests: entity-type bits, and external-identifier bits
// (IN-LIBRARY 1, PUBLIC 2, SYSTEM 4).
struct EntityWord {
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
        if (notation && !w.external) return false;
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
    uint32_t connector = 0;
    if (!(VHcfe_token.kind & VHcfe_tokOpenParen)) {
        if (!word(0u)) VHcfe_ReportExpecting(expecting);
        return 0;
    }
    VHcfe_NextToken();
    for (;;) {
        if (!word(connector)) {
            VHcfe_ReportExpecting(expecting);
            return connector;
        }
        if (VHcfe_token.kind & VHcfe_tokCloseParen) {
            VHcfe_NextToken();
            return connector;
        }
        uint32_t c = VHcex_TestConnectorAtToken();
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

Node* EntityBits(uint32_t kind, bool notation, bool negated, VHcgn_codeGenContext* context,
                 Node* reference = nullptr) {
    uint32_t bits[2] = {0, 0};
    const char* expecting = notation ? "a notation test" : "an entity test";
    uint32_t connector =
        TestList([&](uint32_t) { return EntityTestWord(bits, notation); }, expecting);
    Node* n = NewNode(kind);
    VHcex_Word(n, 2) = bits[0];
    VHcex_Word(n, 3) = connector;
    VHcex_Word(n, 4) = bits[1];
    if (reference != nullptr) VHcex_SetChild(n, 1, reference);
    return Tested(n, negated, context);
}

// At an entity-test keyword, alone or first in a parenthesised list.
bool AtEntityTestWord() {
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
        VHcfe_ReportKeywordNotAllowedInTranslation(
            VHcfe_kwENTITY, ConstructName(), "rules");
    bool negated = IsOrIsnt();
    return EntityBits(VHcex_kindEntityTest, false, negated, context);
}

// A name or a non-empty string, folded, in the constant pool: offset and
// length in one word; anything else is reported as not the expected name.
uintptr_t ReadPooledName(const char* expecting) {
    bool isName = VHcfe_token.kind == VHcfe_tokName && VHcfe_token.text[0] != '#';
    bool isString = (VHcfe_token.kind & VHcfe_tokString) && VHcfe_token.length > 0;
    std::vector<char> name;
    if (isName || isString) {
        const char* text = nullptr;
        size_t length = 0;
        VHcfe_NameOrStringText(&text, &length);
        name.assign(text, text + length);
        VHcfe_FoldInPlace(name.data(), name.size());
        VHcfe_NextToken();
    } else {
        VHcfe_ReportExpecting(expecting);
    }
    uint32_t offset = 0;
    VHcgn_AddConstantString(name.data(), name.size(), &offset);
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
        bool data = Keyword(VHcfe_kwDATA_ATTRIBUTE);
        if (Accept(VHcfe_kwATTRIBUTE) || (data && Accept(VHcfe_kwDATA_ATTRIBUTE))) {
            reference = data ? DataAttributeReference(context) : AttributeReference(context);
            if (data) VHcfe_ReportSyntaxError("Can't have a notation of a data-attribute.");
        } else if (Keyword(VHcfe_kwATTRIBUTES) || Keyword(VHcfe_kwSPECIFIED) ||
                   Keyword(VHcfe_kwNON_IMPLIED)) {
            // One attribute of a set, by its item number or key.
            uint32_t keyword = VHcfe_CurrentKeyword();
            VHcfe_AcceptToken();
            reference = keyword == VHcfe_kwATTRIBUTES ? AttributeSet(1) : FilteredSet(keyword);
            VHcex_SetChild(reference, 3, VHcex_ParseIndexer(context, 1));
        } else if (Keyword(VHcfe_kwDATA_ATTRIBUTES)) {
            VHcfe_AcceptToken();
            VHcex_ParseIndexer(context, 0);
            VHcfe_ReportSyntaxError("Can't have a notation of a data-attribute.");
        } else if (Accept(VHcfe_kwENTITY)) {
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
        VHcfe_ReportSyntaxError(
            "Notation tests outside external-data-entity rules must refer to attributes.");
    }
    bool negated = false;
    bool equality = true;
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
    if (!equality) return EntityBits(VHcex_kindNotationTest, true, negated, context, reference);
    Node* n = NewNode(VHcex_kindNotationEqual);
    VHcex_SetChild(n, 3, AlternativeList(ReadNotationName));
    VHcex_SetChild(n, 1, reference);
    return Tested(n, negated, context);
}

// The tests of an entity or notation reference on top: type bits, then
// PUBLIC and SYSTEM, chained by the connector.
void EntityTestCode(uint32_t typeBits, uint32_t externalBits, uint32_t connector,
                    VHcgn_jumpChain* whenTrue, VHcgn_jumpChain* whenFalse, int32_t segment) {
    VHcgn_jumpChain t = 0, f = 0;
    bool any = false;
    auto chain = [&](VHcgn_jumpChain* nt, VHcgn_jumpChain* nf) {
        if (!any) {
            t = *nt;
            f = *nf;
        } else if (connector == VHcfe_kwAND) {
            f = VHcgn_JoinJumpChains(f, *nf, segment);
            t = *nt;
        } else {
            t = VHcgn_JoinJumpChains(t, *nt, segment);
            f = *nf;
        }
        any = true;
    };
    auto next = [&]() {
        if (any) PatchHere(connector == VHcfe_kwAND ? t : f, segment);
    };
    if (typeBits != 0) {
        VHcgn_jumpChain nt = 0, nf = 0;
        uint32_t all = connector == VHcfe_kwAND ? 0x10000000u : 0x20000000u;
        VHcgn_EmitBranch2(VHop_TestEntityClass, 0, typeBits | all, &nt, &nf, segment);
        chain(&nt, &nf);
    }
    for (uint32_t bit : {1u, 2u, 4u}) {
        if (!(externalBits & bit)) continue;
        next();
        VHcgn_jumpChain nt = 0, nf = 0;
        VHcgn_EmitBranch1(bit == 4 ? VHop_TestHasSystemId : VHop_TestHasPublicId, 0, &nt, &nf,
                          segment);
        if (bit == 1) {
            // IN-LIBRARY: the LIBRARY declaration gives the public identifier.
            PatchHere(nt, segment);
            nt = 0;
            VHcgn_EmitOpcode2(VHop_PushEntityText, 0, 2, segment);
            VHcgn_jumpChain unknown = 0;
            VHcgn_EmitBranch2(VHop_BranchIfHasKey, kLibraryOperand, 11, &nt, &unknown, segment);
            nf = VHcgn_JoinJumpChains(nf, unknown, segment);
        }
        chain(&nt, &nf);
    }
    if (!any) VHcgn_EmitNullBranch(&t, &f, segment);
    *whenTrue = t;
    *whenFalse = f;
}

// The names of a list against the name on the string stack.
void NamesCode(const Node* names, VHcgn_jumpChain* whenTrue, VHcgn_jumpChain* whenFalse,
               int32_t segment) {
    VHcgn_jumpChain t = 0, f = 0;
    for (const Node* n = names; n != nullptr; n = VHcex_Child(n, 2)) {
        PatchHere(f, segment);
        f = 0;
        uintptr_t w = VHcex_Word(n, 1);
        VHcgn_EmitOpcode4(VHop_CompareWithConstantNamecase, 0, static_cast<uint32_t>(w >> 32),
                          static_cast<uint32_t>(w & 0xFFFFFFFFu), 0, segment);
        VHcgn_jumpChain nt = 0;
        VHcgn_EmitBranch1(VHop_BranchOnMask, 2, &nt, &f, segment);
        t = VHcgn_JoinJumpChains(t, nt, segment);
    }
    if (names == nullptr) VHcgn_EmitNullBranch(&t, &f, segment);
    *whenTrue = t;
    *whenFalse = f;
}

// The test of an entity or notation reference on top, or of the notation
// name it gives (which is popped on both sides).
void SelectedEntityTest(const Node* test, VHcgn_jumpChain* whenTrue, VHcgn_jumpChain* whenFalse,
                        int32_t segment) {
    if (test->kind != VHcex_kindNotationEqual) {
        EntityTestCode(static_cast<uint32_t>(VHcex_Word(test, 2)),
                       static_cast<uint32_t>(VHcex_Word(test, 4)),
                       static_cast<uint32_t>(VHcex_Word(test, 3)), whenTrue, whenFalse, segment);
        return;
    }
    VHcgn_EmitOpcode2(VHop_PushEntityText, 0, 1, segment);
    VHcgn_jumpChain t = 0, f = 0;
    NamesCode(VHcex_Child(test, 3), &t, &f, segment);
    for (auto [from, to] : {std::pair{t, whenTrue}, std::pair{f, whenFalse}}) {
        PatchHere(from, segment);
        VHcgn_EmitOpcode1(VHop_PopStrings, 1, segment);
        VHcgn_EmitOpcodeWithJumpSlot(VHop_Jump, to, segment);
    }
}

// Entity and notation tests select the current entity (and its notation),
// test, and drop the selections on both sides.
void EntityOrNotationTest(const Node* test, VHcgn_jumpChain* whenTrue, VHcgn_jumpChain* whenFalse,
                          int32_t segment) {
    uint32_t selections = test->kind == VHcex_kindEntityTest ? 1 : 2;
    PushCurrentEntityOf(kAnyEntityRule, segment);
    if (selections == 2) VHcgn_EmitOpcode1(VHop_PushNotation, 0, segment);
    for (uint32_t i = 0; i < selections; ++i) Mirror();
    VHcgn_jumpChain t = 0, f = 0;
    SelectedEntityTest(test, &t, &f, segment);
    VHcgn_jumpChain outT = 0, outF = 0;
    for (auto [from, to] : {std::pair{t, &outT}, std::pair{f, &outF}}) {
        PatchHere(from, segment);
        VHcgn_EmitOpcode1(VHop_PopReferences, selections, segment);
        VHcgn_EmitOpcodeWithJumpSlot(VHop_Jump, to, segment);
    }
    VHcfe_PopNameBoundEntries(selections);
    *whenTrue = outT;
    *whenFalse = outF;
}

// ATTRIBUTE a IS entity tests: the entity (or notation) that the
// attribute's single token names is selected, tested, and dropped with the
// attribute's references on both sides; an attribute that is neither ENTITY
// nor NOTATION makes the test false. With notationOf, NOTATION OF ATTRIBUTE a:
// the notation named, or that of the external entity named (6055 for
// another entity); an attribute of another type is error 6002.
void AttributeEntityTypeTest(Node* test, VHcgn_codeGenContext* context, VHcgn_jumpChain* whenTrue,
                             VHcgn_jumpChain* whenFalse, bool notationOf = false) {
    int32_t segment = Segment(context);
    Node* reference = VHcex_Child(test, 1);
    bool ofSet = IsSet(reference);
    Held h = ofSet ? SetItemLookup(reference, context) : AttributeLookup(reference, context);
    uint32_t mode = 24;
    if (Node* indexer = ofSet ? nullptr : VHcex_Child(reference, 3)) {
        VHcgn_GenerateValue(VHcex_Child(indexer, 1), VHcgn_asCounter, context);
        VHcfe_PopCounterStackItems(1);
        mode = 25;
    }
    VHcgn_jumpChain notationT = 0, notationF = 0, entityT = 0, entityF = 0;
    VHcgn_jumpChain selected = 0, neither = 0;
    VHcgn_EmitBranch2(VHop_TestDeclaredValue, h.slot, 4096, &notationT, &notationF, segment);
    PatchHere(notationT, segment);
    VHcgn_EmitOpcode2(VHop_PushToken, kTokenOperand, VHcgn_ModeWord(h.slot, mode), segment);
    VHcgn_EmitOpcode1(VHop_PushNotation, 0, segment);
    VHcgn_EmitOpcodeWithJumpSlot(VHop_Jump, &selected, segment);
    PatchHere(notationF, segment);
    VHcgn_EmitBranch2(VHop_TestDeclaredValue, h.slot, 0x6000, &entityT, &entityF, segment);
    PatchHere(entityT, segment);
    VHcgn_EmitOpcode2(VHop_PushToken, kTokenOperand, VHcgn_ModeWord(h.slot, mode), segment);
    VHcgn_EmitOpcode1(VHop_PushTokenEntity, 0, segment);
    if (notationOf) {
        // The notation of the entity, which must be external, without the
        // entity below it.
        VHcgn_jumpChain external = 0, internal = 0;
        VHcgn_EmitBranch2(VHop_TestEntityClass, 0, 0x20200000u, &external, &internal, segment);
        PatchHere(internal, segment);
        VHcgn_EmitOpcode1(VHop_ErrorNotDataEntity, 0, segment);
        PatchHere(external, segment);
        VHcgn_EmitOpcode1(VHop_PushNotation, 0, segment);
        VHcgn_EmitOpcode2(VHop_DropReferencesBelow, 0, 1, segment);
    }
    VHcgn_jumpChain selectedEntity = 0;
    VHcgn_EmitOpcodeWithJumpSlot(VHop_Jump, &selectedEntity, segment);
    selected = VHcgn_JoinJumpChains(selected, selectedEntity, segment);
    PatchHere(entityF, segment);
    if (notationOf) {
        // An attribute that names no entity and no notation has no notation.
        VHcgn_EmitOpcode1(VHop_ErrorNotEntityOrNotationAttribute, h.slot, segment);
    } else {
        if (mode == 25) VHcgn_EmitOpcode1(VHop_PopCounters, 1, segment);
        VHcgn_EmitOpcode(VHop_PushNoReference, segment);
        VHcgn_EmitOpcode(VHop_PushNoReference, segment);
        VHcgn_EmitOpcodeWithJumpSlot(VHop_Jump, &neither, segment);
    }
    PatchHere(selected, segment);
    Mirror();
    Mirror();
    h.references += 2;
    VHcgn_jumpChain t = 0, f = 0;
    SelectedEntityTest(test, &t, &f, segment);
    f = VHcgn_JoinJumpChains(neither, f, segment);
    JoinExits(t, f, h, whenTrue, whenFalse, segment);
}

// The identifier items: the e, o and p modifiers of %v and %q -------------

constexpr uint32_t kIdentifierModifiers = VHcex_modE | VHcex_modO | VHcex_modP;

// Pushes a text of the entity or notation referenced on top: its name
// (neither e nor p), its public identifier (p), its system identifier or,
// when it has none, the system identifier that the LIBRARY declaration gives
// for its public identifier (e), or the LIBRARY's one for its public
// identifier (e and p). What is missing is a run-time error.
void EmitIdentifierForm(uint32_t modifiers, uint32_t mode, int32_t segment) {
    bool e = (modifiers & VHcex_modE) != 0;
    bool p = (modifiers & VHcex_modP) != 0;
    if (!e && !p) {
        VHcgn_EmitOpcode2(VHop_PushEntityText, 0, 1, segment);
        return;
    }
    VHcgn_jumpChain done = 0;
    if (!p) {
        VHcgn_jumpChain has = 0, hasnt = 0;
        VHcgn_EmitBranch1(VHop_TestHasSystemId, 0, &has, &hasnt, segment);
        PatchHere(has, segment);
        VHcgn_EmitOpcode2(VHop_PushEntityText, 0, 3, segment);
        VHcgn_EmitOpcodeWithJumpSlot(VHop_Jump, &done, segment);
        PatchHere(hasnt, segment);
    }
    VHcgn_jumpChain has = 0, hasnt = 0;
    VHcgn_EmitBranch1(VHop_TestHasPublicId, 0, &has, &hasnt, segment);
    PatchHere(hasnt, segment);
    VHcgn_EmitOpcode2(p ? VHop_ErrorNoPublicId : VHop_ErrorNoSystemId, 0, mode, segment);
    PatchHere(has, segment);
    VHcgn_EmitOpcode2(VHop_PushEntityText, 0, 2, segment);
    if (e) {
        VHcgn_EmitOpcode(VHop_DupString, segment);
        VHcgn_jumpChain known = 0, unknown = 0;
        VHcgn_EmitBranch2(VHop_BranchIfHasKey, kLibraryOperand, 11, &known, &unknown, segment);
        PatchHere(unknown, segment);
        VHcgn_EmitOpcode2(VHop_ErrorPublicIdNotInLibrary, 0, mode, segment);
        PatchHere(known, segment);
        VHcgn_EmitOpcode2(VHop_PushStreamValue, kLibraryOperand, 8, segment);
    }
    PatchHere(done, segment);
}

// Writes the string on top with the modifiers that are left once the
// identifier modifiers have been applied.
void EmitWriteString(uint32_t modifiers, int32_t width, int32_t segment) {
    modifiers &= ~kIdentifierModifiers;
    if (modifiers == 0)
        VHcgn_EmitOpcode(VHop_WriteString, segment);
    else
        VHcgn_EmitOpcode2(VHop_WriteStringPadded, modifiers, static_cast<uint32_t>(width), segment);
}

// %v with e, o or p: for each token of the attribute at depth slot, in
// order and separated by spaces, the identifier form of the entity it names
// (which must be external) or, with o, of that entity's notation or of the
// notation it names. Another declared value is a run-time error.
void EmitAttributeIdentifierItem(uint32_t slot, bool token, uint32_t modifiers, int32_t width,
                                 int32_t segment) {
    bool o = (modifiers & VHcex_modO) != 0;
    VHcgn_jumpChain typed = 0, untyped = 0;
    VHcgn_EmitBranch2(VHop_TestDeclaredValue, slot, o ? 0x6000u | 4096u : 0x6000u, &typed, &untyped,
                      segment);
    PatchHere(untyped, segment);
    VHcgn_EmitOpcode1(o ? VHop_ErrorNotEntityOrNotationAttribute : VHop_ErrorNotEntityAttribute,
                      slot, segment);
    PatchHere(typed, segment);
    // The token count, the first token and the token number; a name bound to
    // one token of the attribute stands for that token alone.
    if (token) {
        VHcgn_EmitPushConstant(1, segment);
        VHcgn_EmitOpcode1(VHop_DuplicateReference, slot, segment);
    } else {
        VHcgn_EmitOpcode1(VHop_PushTokenCount, slot, segment);
        VHcgn_EmitPushConstant(1, segment);
        VHcgn_EmitOpcode2(VHop_PushToken, kTokenOperand, VHcgn_ModeWord(slot, 25), segment);
    }
    VHcgn_EmitOpcode1(VHop_MarkIterating, 0, segment);
    VHcgn_EmitPushConstant(1, segment);
    uint32_t loop = VHcgn_GetCodePosition(segment);
    // Above the token: the entity, and with o its notation; or, for a
    // NOTATION attribute, a placeholder and the notation.
    VHcgn_jumpChain selected = 0;
    if (o) {
        VHcgn_jumpChain notation = 0, entity = 0;
        VHcgn_EmitBranch2(VHop_TestDeclaredValue, slot + 1, 4096, &notation, &entity, segment);
        PatchHere(notation, segment);
        VHcgn_EmitOpcode(VHop_PushNoReference, segment);
        VHcgn_EmitOpcode1(VHop_PushNotation, 1, segment);
        VHcgn_EmitOpcodeWithJumpSlot(VHop_Jump, &selected, segment);
        PatchHere(entity, segment);
    }
    VHcgn_EmitOpcode1(VHop_PushTokenEntity, 0, segment);
    VHcgn_jumpChain external = 0, internal = 0;
    VHcgn_EmitBranch2(VHop_TestEntityClass, 0, 0x20200000u, &external, &internal, segment);
    PatchHere(internal, segment);
    VHcgn_EmitOpcode1(VHop_ErrorNotDataEntity, 0, segment);
    PatchHere(external, segment);
    if (o) VHcgn_EmitOpcode1(VHop_PushNotation, 0, segment);
    PatchHere(selected, segment);
    EmitIdentifierForm(modifiers, kAttributeEntityMode, segment);
    VHcgn_EmitOpcode1(VHop_PopReferences, o ? 2 : 1, segment);
    EmitWriteString(modifiers, width, segment);
    VHcgn_jumpChain last = 0, next = 0;
    VHcgn_EmitBranch0(VHop_BranchIfEqualKeep, &last, &next, segment);
    PatchHere(next, segment);
    VHcgn_EmitOpcode1(VHop_WriteCharacter, ' ', segment);
    VHcgn_EmitOpcode1(VHop_RepeatStep, 1, segment);
    VHcgn_EmitOpcodeWithTarget(VHop_Jump, loop, segment);
    PatchHere(last, segment);
    VHcgn_EmitOpcode1(VHop_PopReferences, 1, segment);
    VHcgn_EmitOpcode1(VHop_PopCounters, 2, segment);
}

}  // namespace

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

VHcfe_roleHandler VHcex_MarkupNumericHandlerOf(uint32_t keyword) {
    switch (keyword) {
    case VHcfe_kwCHILDREN: return ChildrenHandler;
    case VHcfe_kwOCCURRENCE: return OccurrenceHandler;
    default: return nullptr;
    }
}

namespace {

// CURRENT ELEMENTS [OF qualifiers]: the depth of the element that the
// qualifiers select (of the current one without them); CURRENT SUBDOCUMENTS:
// the number of nested subdocument parses.
Node* CurrentLevels() {
    Node* n = NewNode(kCurrentLevels);
    if (Accept(VHcfe_kwSUBDOCUMENTS)) {
        VHcex_Word(n, 2) = kSubdocumentLevels;
        return n;
    }
    VHcex_Word(n, 2) = kElementLevels;
    if (Accept(VHcfe_kwELEMENTS)) {
        VHcex_SetChild(n, 3, OptionalQualifiers());
        return n;
    }
    char text[64];
    VHcfe_Format(text, sizeof text, "'%s' or '%s'", VHcfe_KeywordName(VHcfe_kwELEMENTS),
                 VHcfe_KeywordName(VHcfe_kwSUBDOCUMENTS));
    VHcfe_ReportExpecting(text);
    return n;
}

}  // namespace

Node* VHcex_ParseMarkupCount(VHcgn_codeGenContext* context) {
    Node* n = nullptr;
    if (Accept(VHcfe_kwATTRIBUTES)) {
        n = AttributeSet(1);
    } else if (Keyword(VHcfe_kwDATA_ATTRIBUTES) ||
               (Keyword(VHcfe_kwSPECIFIED) &&
                VHcfe_TestNextTokenKeyword(VHcfe_kwDATA_ATTRIBUTES, VHcfe_lookupQuiet))) {
        n = DataAttributeSet(context, 0);
    } else if (Accept(VHcfe_kwSPECIFIED)) {
        n = FilteredSet(VHcfe_kwSPECIFIED);
    } else if (Accept(VHcfe_kwNON_IMPLIED)) {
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
    Node* count = NewNode(VHcex_kindAttributeSet + 1000);
    VHcex_SetChild(count, 1, n);
    SetClass(context, VHcex_resultNumeric);
    return count;
}

Node* VHcex_ParseMarkupKey(VHcgn_codeGenContext* context) {
    Node* object = nullptr;
    if (uint32_t keyword = AcceptSetKeyword()) {
        object = SetIndexer(SetOfKeyword(keyword, VHcfe_ReportStringValueNotImplemented, context), true,
                            context);
    } else {
        bool data = Accept(VHcfe_kwDATA_ATTRIBUTE);
        if (!data && !Accept(VHcfe_kwATTRIBUTE)) return nullptr;
        object = data ? DataAttributeReference(context) : AttributeReference(context);
    }
    Node* key = NewNode(VHcex_kindAttribute + 1000);
    VHcex_SetChild(key, 1, object);
    SetClass(context, VHcex_resultString);
    return key;
}

Node* VHcex_ParseMarkupItem(VHcgn_codeGenContext* context) {
    uint32_t keyword = AcceptSetKeyword();
    if (keyword == 0) return nullptr;
    Node* set = SetIndexer(SetOfKeyword(keyword, VHcfe_ReportNumericValueNotImplemented, context), false,
                           context);
    Node* indexer = VHcex_Child(set, 3);
    if (indexer == nullptr || indexer->kind != 133) {
        VHcfe_ReportSyntaxError(
            "A 'KEY' phrase is required in an 'ITEM OF ATTRIBUTES...' expression.");
        if (indexer == nullptr) VHcex_SetChild(set, 3, VHcex_NewFirstItemSelector());
    }
    Node* item = NewNode(kItemOfSet);
    VHcex_SetChild(item, 1, set);
    SetClass(context, VHcex_resultNumeric);
    return item;
}

uint32_t VHcgn_GenerateMarkupValue(Node* node, VHcgn_codeGenContext* context) {
    int32_t segment = Segment(context);
    switch (node->kind) {
    case VHcex_kindAttribute: {
        Held h = AttributePiece(node, context);
        VHcgn_EmitOpcode1(VHop_PushPieceText, 0, segment);
        VHcfe_PushStringStackItem();
        EndHeld(h, segment);
        return 4;
    }
    case VHcex_kindAttributeSet:
    case VHcex_kindDataAttributeSet: {
        Held h = SetItemLookup(node, context);
        VHcgn_EmitOpcode1(VHop_PushTokenWalk, h.slot, segment);
        Mirror();
        ++h.references;
        VHcgn_EmitOpcode1(VHop_PushPieceText, 0, segment);
        VHcfe_PushStringStackItem();
        EndHeld(h, segment);
        return 4;
    }
    case kItemOfSet: {
        Held h = SetItemLookup(VHcex_Child(node, 1), context);
        VHcgn_EmitOpcode1(VHop_PushReferenceNumber, h.slot, segment);
        VHcfe_PushCounterStackItem();
        EndHeld(h, segment);
        return 2;
    }
    case VHcex_kindAttribute + 1000: {
        Node* object = VHcex_Child(node, 1);
        Held h = IsSet(object) ? SetItemLookup(object, context)
                                                        : AttributeLookup(object, context);
        VHcgn_EmitOpcode1(VHop_PushAttributeName, h.slot, segment);
        VHcfe_PushStringStackItem();
        EndHeld(h, segment);
        return 4;
    }
    case VHcex_kindNameOf: {
        if (VHcex_Word(node, 1) == kStreamReference) {
            Node* stream = VHcex_Child(node, 2);
            auto* entry = reinterpret_cast<VHcfe_symbolEntry*>(VHcex_Word(stream, 1));
            Node* selector = VHcex_Child(stream, 3);
            VHcfe_MarkShelfUsed(entry, VHcfe_shelfStream);
            VHcgn_shelfOperand w =
                VHcgn_GenerateShelfReference(entry, VHcfe_shelfStream, selector, context);
            VHcgn_EmitOpcode2(VHop_PushStreamName, w.operand, w.mode, segment);
            VHcfe_PopNodeTemporary(selector);
            VHcfe_PushStringStackItem();
            return 4;
        }
        // The element's name is written into a buffer taken back as a string.
        VHcgn_EmitOpcode1(VHop_PushIntermediateStream, 0, segment);
        VHcfe_PushStream();
        if (VHcex_Word(node, 1) == VHcex_kindQualifier) {
            bool qualified = QualifierCheck(VHcex_Child(node, 2), segment);
            VHcgn_EmitOpcode2(VHop_WriteElementName, 0, 0, segment);
            if (qualified) VHcgn_EmitOpcode(VHop_RestoreCurrent, segment);
        }
        VHcgn_EmitOpcode(VHop_PopIntermediateAsString, segment);
        VHcfe_PopStreams(1);
        VHcfe_PushStringStackItem();
        return 4;
    }
    case VHcex_kindChildren:
    case VHcex_kindOccurrence: {
        bool qualified = QualifierCheck(VHcex_Child(node, 1), segment);
        VHcgn_EmitOpcode(node->kind == VHcex_kindChildren ? VHop_PushElementFirstCount
                                                          : VHop_PushElementSecondCount,
                         segment);
        VHcfe_PushCounterStackItem();
        if (qualified) VHcgn_EmitOpcode(VHop_RestoreCurrent, segment);
        return 2;
    }
    case VHcex_kindAttributeSet + 1000: {
        Node* object = VHcex_Child(node, 1);
        if (object->kind == kCurrentLevels) {
            if (VHcex_Word(object, 2) == kSubdocumentLevels) {
                VHcgn_EmitOpcode(VHop_PushSubdocumentLevels, segment);
                VHcfe_PushCounterStackItem();
                return 2;
            }
            bool qualified = QualifierCheck(VHcex_Child(object, 3), segment);
            VHcgn_EmitOpcode(VHop_PushCurrentDepth, segment);
            VHcfe_PushCounterStackItem();
            if (qualified) VHcgn_EmitOpcode(VHop_RestoreCurrent, segment);
            return 2;
        }
        if (object->kind == VHcex_kindAttribute) {
            Held h = AttributeLookup(object, context);
            VHcgn_EmitOpcode1(VHop_PushTokenCount, h.slot, segment);
            VHcfe_PushCounterStackItem();
            EndHeld(h, segment);
            return 2;
        }
        if (object->kind == VHcex_kindDataAttributeSet) {
            Held h;
            if (const Node* qualifier = VHcex_Child(object, 6)) {
                h = QualifierEntity(qualifier, context);
            } else {
                PushCurrentEntityOf(kDataEntityRule, segment);
                Mirror();
                h.references = 1;
            }
            VHcgn_EmitOpcode2(VHop_PushDataAttributeCount, 0,
                              static_cast<uint32_t>(VHcex_Word(object, 1)), segment);
            VHcfe_PushCounterStackItem();
            EndHeld(h, segment);
            return 2;
        }
        bool qualified = QualifierCheck(VHcex_Child(object, 2), segment);
        VHcgn_EmitOpcode1(VHop_PushAttributeCount, static_cast<uint32_t>(VHcex_Word(object, 1)),
                          segment);
        VHcfe_PushCounterStackItem();
        if (qualified) VHcgn_EmitOpcode(VHop_RestoreCurrent, segment);
        return 2;
    }
    default: return 0;
    }
}

int VHcgn_GenerateMarkupTest(Node* test, VHcgn_codeGenContext* context, uint32_t* whenTrue,
                             uint32_t* whenFalse) {
    int32_t segment = Segment(context);
    switch (test->kind) {
    case VHcex_kindAttributeTest: AttributeTypeTest(test, context, whenTrue, whenFalse); return 1;
    case VHcex_kindAttributesHasKey: HasKeyTest(test, context, whenTrue, whenFalse); return 1;
    case VHcex_kindEntityTest:
    case VHcex_kindNotationEqual:
    case VHcex_kindNotationTest:
        if (test->kind != VHcex_kindEntityTest && VHcex_Child(test, 1) != nullptr)
            AttributeEntityTypeTest(test, context, whenTrue, whenFalse, true);
        else
            EntityOrNotationTest(test, whenTrue, whenFalse, segment);
        return 1;
    case VHcex_kindAttributeEntityTest:
        AttributeEntityTypeTest(test, context, whenTrue, whenFalse);
        return 1;
    case VHcex_kindElementTest:
    case VHcex_kindContentTest:
    case VHcex_kindLastTest:
    case VHcex_kindStatusTest:
    case VHcex_kindUsemapTest:
        QualifiedTest(
            VHcex_Child(test, 2),
            [&](VHcgn_jumpChain* t, VHcgn_jumpChain* f) { ElementTestCode(test, segment, t, f); },
            whenTrue, whenFalse, segment);
        return 1;
    default: return 0;
    }
}

void VHcgn_EmitEntityNameItem(uint32_t modifiers, int32_t width, int32_t segment) {
    // The current entity, or with o its notation.
    uint32_t references = modifiers & VHcex_modO ? 2 : 1;
    VHcgn_EmitOpcode(VHop_PushCurrentEntity, segment);
    if (references == 2) VHcgn_EmitOpcode1(VHop_PushNotation, 0, segment);
    EmitIdentifierForm(modifiers, kCurrentEntityMode, segment);
    VHcgn_EmitOpcode1(VHop_PopReferences, references, segment);
    EmitWriteString(modifiers, width, segment);
}

void VHcgn_CompileAttributeValueItem(char letter, VHcex_formatItem* item,
                                     VHcex_formatScanner* scanner, VHcgn_codeGenContext* context) {
    int32_t segment = Segment(context);
    char* start = nullptr;
    size_t length = 0;
    if (!VHcex_ParseParenthesisedName(&start, &length, scanner)) {
        VHcex_ReportFormatScanError(scanner);
        scanner->pendingCode = VHcex_noPendingMessage;
        return;
    }
    std::vector<char> copy(start, start + length);
    copy.push_back('\0');
    size_t used = static_cast<size_t>(start - scanner->text) + length + 1;
    scanner->text += used;
    scanner->remaining -= used;
    char* expanded = nullptr;
    size_t n = 0;
    VHcex_ExpandStringEscapes(&expanded, &n, copy.data(), length, scanner);
    if (expanded == nullptr || n == 0) {
        VHcex_ReportFormatScanError(scanner);
        scanner->pendingCode = VHcex_noPendingMessage;
        return;
    }
    VHcfe_markupName* alias = VHcfe_FindAttributeAlias(expanded, n);
    Node* reference = NewNode(VHcex_kindAttribute);
    VHcex_Word(reference, 1) =
        reinterpret_cast<uintptr_t>(alias ? alias : VHcfe_InternMarkupName(expanded, n));
    // In the rules of external data entities, the entity's data attribute.
    uint32_t rule = VHcgn_CurrentRuleKeyword();
    if (rule == VHcfe_kwEXTERNAL_DATA_ENTITY || rule == VHcfe_kwEXTERNAL_ENTITY)
        VHcex_Word(reference, 5) = 1;
    else
        VHcgn_SetElementAttributesUsed();
    uint32_t modifiers = item->modifiers;
    bool identifiers = (modifiers & kIdentifierModifiers) != 0;
    if (identifiers && IsDataAttribute(reference)) {
        // Data attributes name no entities: their items take the plain modifiers.
        char phrase[64];
        VHcfe_Format(phrase, sizeof phrase, "with the format item '%%%c'", letter);
        if (!VHcex_CheckAllowedModifiers(17818, item, phrase, scanner)) {
            VHcex_ReportFormatScanError(scanner);
            scanner->pendingCode = VHcex_noPendingMessage;
            return;
        }
    }
    if (rule == VHcfe_kwTRANSLATE && !identifiers && !(modifiers & VHcex_modZ)) {
        // Values written by TRANSLATE rules are not translated again.
        VHcfe_ReportWarning(VHerr_implicitModifierAdded, VHcfe_Text(VHmsg_zModifierAdded), "");
        modifiers |= VHcex_modZ;
    }
    Held h = AttributeLookup(reference, context);
    if (identifiers)
        EmitAttributeIdentifierItem(h.slot, h.token, modifiers, item->width, segment);
    else
        VHcgn_EmitOpcode4(VHop_WriteReference, h.slot, modifiers,
                          static_cast<uint32_t>(item->width), 0, segment);
    EndHeld(h, segment);
}

void VHcgn_EmitUsingAttribute(uint32_t keyword, VHcgn_codeGenContext* context) {
    int32_t segment = Segment(context);
    Node* reference = keyword == VHcfe_kwDATA_ATTRIBUTE ? DataAttributeReference(context)
                                                        : AttributeReference(context);
    Node* indexer = VHcex_Child(reference, 3);
    VHcfe_markupName* alias = Accept(VHcfe_kwAS) ? VHcfe_ParseAttributeName(0) : NameOf(reference);
    // With an item phrase the alias stands for that token of the attribute.
    auto selectToken = [&](uint32_t slot) {
        VHcgn_GenerateValue(VHcex_Child(indexer, 1), VHcgn_asCounter, context);
        VHcgn_EmitOpcode2(VHop_PushToken, kTokenOperand, VHcgn_ModeWord(slot, 25), segment);
        VHcfe_PopCounterStackItems(1);
    };
    uint32_t slot = 0;
    bool token = false;
    if (BoundAttribute(reference, &slot, &token)) {
        if (indexer != nullptr)
            selectToken(slot);
        else
            VHcgn_EmitOpcode1(VHop_DuplicateReference, slot, segment);
    } else {
        Held h = AttributeLookup(reference, context);
        // One reference stays: the attribute or its token, without the
        // entity and set a data attribute was selected from.
        if (indexer != nullptr) selectToken(0);
        uint32_t below = indexer != nullptr ? h.references : h.references - 1;
        if (below != 0) VHcgn_EmitOpcode2(VHop_DropReferencesBelow, 0, below, segment);
        VHcfe_PopNameBoundEntries(h.references);
        if (h.qualified) VHcgn_EmitOpcode(VHop_RestoreCurrent, segment);
    }
    if (indexer != nullptr) token = true;
    VHcfe_PushNameBoundEntry(alias, kBoundAttribute, token ? kBoundToken : 0, 0, 1);
}

void VHcgn_EmitUsingAttributeSet(uint32_t keyword, VHcgn_codeGenContext* context) {
    int32_t segment = Segment(context);
    bool data = keyword == VHcfe_kwDATA_ATTRIBUTES;
    uint32_t selector = 1;
    Held h;
    if (!data && keyword != VHcfe_kwATTRIBUTES && Keyword(VHcfe_kwDATA_ATTRIBUTES)) {
        data = true;
        selector = 2;
        VHcfe_AcceptToken();
    }
    if (data) {
        if (!VHcfe_IsExternalEntityRuleKind())
            VHcfe_ReportKeywordNotAllowedInTranslation(
                VHcfe_kwDATA_ATTRIBUTES, ConstructName(), "rules");
        // The entity's data attributes, without the entity below them.
        PushCurrentEntityOf(kDataEntityRule, segment);
        VHcgn_EmitOpcode2(VHop_PushDataAttributes, 0, selector, segment);
        VHcgn_EmitOpcode2(VHop_DropReferencesBelow, 0, 1, segment);
        Mirror();
        h.references = 1;
    } else {
        Node* set = keyword == VHcfe_kwATTRIBUTES ? AttributeSet(1) : FilteredSet(keyword);
        selector = static_cast<uint32_t>(VHcex_Word(set, 1));
        h = SelectSet(set, context);
    }
    Node* indexer = nullptr;
    if (Keyword(VHcfe_kwITEM) || Keyword(VHcfe_kwKEY) || Keyword(VHcfe_kwLASTMOST) ||
        (VHcfe_token.kind & (VHcfe_tokOpenSquare | VHcfe_tokOpenBrace)))
        indexer = VHcex_ParseIndexer(context, 0);
    if (indexer == nullptr) {
        VHcfe_ReportExpecting("an indexer");
        indexer = VHcex_NewFirstItemSelector();
    }
    VHcfe_markupName* alias = nullptr;
    if (Accept(VHcfe_kwAS)) {
        alias = VHcfe_ParseAttributeName(0);
    } else {
        VHcfe_ReportExpecting("an alias for the attribute descriptor");
        alias = VHcfe_InternMarkupName("Not*Found", 9);
    }
    SelectIndexedAttribute(indexer, data, selector, context);
    if (h.qualified) VHcgn_EmitOpcode(VHop_RestoreCurrent, segment);
    VHcfe_PopNameBoundEntries(1);
    VHcfe_PushNameBoundEntry(alias, kBoundAttribute, 0, 0, 1);
}

int VHcgn_ParseRepeatOverMarkupObject(int reversed, VHcgn_markupOverObject* object,
                                      VHcgn_codeGenContext* context) {
    (void)context;
    *object = VHcgn_markupOverObject{};
    object->context = context;
    if (Accept(VHcfe_kwCURRENT)) {
        VHcfe_ExpectKeyword(VHcfe_kwELEMENTS);
        object->kind = 98;
        object->selector = reversed ? 2 : 1;
        object->qualifiers = OptionalQualifiers();
        if (Accept(VHcfe_kwAS)) {
            object->element = VHcfe_ParseElementName();
        } else {
            char text[16];
            VHcfe_Format(text, sizeof text, "'%s'", VHcfe_KeywordName(VHcfe_kwAS));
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
        if (VHcex_Child(reference, 3) != nullptr)
            VHcfe_ReportSyntaxError(
                "An ITEM phrase is not allowed on attributes in the current context.");
        object->kind = VHcex_kindAttribute;
        object->reference = reference;
        object->alias = Accept(VHcfe_kwAS) ? VHcfe_ParseAttributeName(0) : NameOf(reference);
        return 1;
    }
    Node* set = nullptr;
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
        if (!VHcfe_IsExternalEntityRuleKind())
            VHcfe_ReportKeywordNotAllowedInTranslation(
                VHcfe_kwDATA_ATTRIBUTES, ConstructName(), "rules");
        VHcfe_AcceptToken();
        object->selector = object->data;
        object->data = 1;
    } else {
        object->selector = static_cast<uint32_t>(VHcex_Word(set, 1));
        object->qualifiers = VHcex_Child(set, 2);
    }
    if (Accept(VHcfe_kwAS)) {
        object->alias = VHcfe_ParseAttributeName(0);
    } else {
        VHcfe_ReportExpecting("an alias for the attribute descriptor");
        object->alias = VHcfe_InternMarkupName("Not*Found", 9);
    }
    return 1;
}

void VHcgn_EmitRepeatOverMarkupCount(const VHcgn_markupOverObject& object, int32_t segment) {
    if (object.kind == VHcex_kindAttribute) {
        Held h = AttributeLookup(object.reference, object.context);
        VHcgn_EmitOpcode1(VHop_PushTokenCount, h.slot, segment);
        VHcfe_PushCounterStackItem();
        EndHeld(h, segment);
        return;
    }
    bool qualified = QualifierCheck(object.qualifiers, segment);
    if (object.kind == 98) {
        VHcgn_EmitOpcode(VHop_PushCurrentDepth, segment);
    } else if (object.data) {
        PushCurrentEntityOf(kDataEntityRule, segment);
        VHcgn_EmitOpcode2(VHop_PushDataAttributeCount, 0, object.selector, segment);
        VHcgn_EmitOpcode1(VHop_PopReferences, 1, segment);
    } else {
        VHcgn_EmitOpcode1(VHop_PushAttributeCount, object.selector, segment);
    }
    VHcfe_PushCounterStackItem();
    if (qualified) VHcgn_EmitOpcode(VHop_RestoreCurrent, segment);
}

void VHcgn_EmitRepeatOverMarkupBinding(const VHcgn_markupOverObject& object, int32_t segment) {
    if (object.kind == VHcex_kindAttribute) {
        // The first token, held without the attribute's lookup below it.
        Held h = AttributeLookup(object.reference, object.context);
        VHcgn_EmitPushConstant(1, segment);
        VHcgn_EmitOpcode2(VHop_PushToken, kTokenOperand, VHcgn_ModeWord(h.slot, 25), segment);
        if (h.references != 0) {
            VHcgn_EmitOpcode2(VHop_DropReferencesBelow, 0, h.references, segment);
            VHcfe_PopNameBoundEntries(h.references);
        }
        if (h.qualified) VHcgn_EmitOpcode(VHop_RestoreCurrent, segment);
        VHcfe_PushNameBoundEntry(object.alias, kBoundAttribute, kBoundToken, 0, 1);
        return;
    }
    bool qualified = QualifierCheck(object.qualifiers, segment);
    if (object.kind == 98) {
        VHcgn_EmitOpcode1(VHop_PushElementWalk, object.selector, segment);
        if (qualified) VHcgn_EmitOpcode(VHop_RestoreCurrent, segment);
        VHcfe_PushNameBoundEntry(object.element, kBoundElement, 0, 0, 1);
        return;
    }
    if (object.data) {
        // The set of the entity's data attributes, without the entity below it.
        PushCurrentEntityOf(kDataEntityRule, segment);
        VHcgn_EmitOpcode2(VHop_PushDataAttributes, 0, object.selector, segment);
        VHcgn_EmitOpcode2(VHop_DropReferencesBelow, 0, 1, segment);
    } else {
        VHcgn_EmitOpcode1(VHop_PushElementAttributes, object.selector, segment);
    }
    if (qualified) VHcgn_EmitOpcode(VHop_RestoreCurrent, segment);
    // The first attribute: number 1 from the counter stack.
    VHcgn_EmitPushConstant(1, segment);
    VHcgn_jumpChain t = 0, f = 0;
    VHcgn_EmitBranch2(VHop_SelectAttribute, kSetOperand, VHcgn_ModeWord(0, 21), &t, &f, segment);
    PatchHere(f, segment);
    VHcgn_EmitOpcode1(VHop_PopCounters, 1, segment);
    PatchHere(t, segment);
    VHcfe_PushNameBoundEntry(object.alias, kBoundAttribute, 0, 0, 1);
}
