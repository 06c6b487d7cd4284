// Referent operands (see referent_operands.h).
#include "compiler/codegen/referent_operands.h"

#include <vector>

#include "compiler/codegen/codegen_support.h"
#include "compiler/codegen/context.h"
#include "compiler/codegen/emit.h"
#include "compiler/codegen/program_tables.h"
#include "compiler/codegen/shelf_values.h"
#include "compiler/codegen/using_prefixes.h"
#include "compiler/codegen/values.h"
#include "compiler/expressions/conversions.h"
#include "compiler/expressions/expression_parser.h"
#include "compiler/expressions/nodes.h"
#include "compiler/expressions/numeric_operands.h"
#include "compiler/expressions/shelf_items.h"
#include "compiler/expressions/string_operands.h"
#include "compiler/expressions/tests.h"
#include "compiler/frontend/keywords.h"
#include "compiler/frontend/parser.h"
#include "compiler/frontend/scope_stack.h"
#include "compiler/frontend/support.h"
#include "compiler/frontend/tokens.h"

namespace {

using Node = VHcptt_expressionNode;

constexpr uint32_t kReferentOperand = 0x68000000;  // operand kind 13, index 0

void MarkResult(VHcgn_codeGenContext* context, uint32_t resultClass) {
    if (context && context->info) context->info->word[VHcgn_infoResultClass] = resultClass;
}

void MarkString(VHcgn_codeGenContext* context) { MarkResult(context, VHcex_resultString); }
void MarkNumeric(VHcgn_codeGenContext* context) { MarkResult(context, VHcex_resultNumeric); }
void MarkTest(VHcgn_codeGenContext* context) { MarkResult(context, VHcex_resultTest); }

// A node of a referent construct at the current line; the program uses referents.
Node* NewReferentNode(uint32_t kind) {
    VHcgn_SetReferentsUsed();
    Node* n = VHcex_NewNode();
    n->kind = kind;
    n->line = VHcfe_token.line;
    return n;
}

Node* ReferentName(uint32_t mode, VHcgn_codeGenContext* context) {
    Node* n = NewReferentNode(VHcgn_nodeReferent);
    VHcex_SetChild(n, VHcgn_fReferentName, VHcex_ParseStringOperand(context));
    VHcex_Word(n, VHcgn_fReferentMode) = mode;
    MarkString(context);
    return n;
}

void* ParseReferent(VHcgn_codeGenContext* context) { return ReferentName(1, context); }
void* ParseSilentReferent(VHcgn_codeGenContext* context) { return ReferentName(2, context); }

// The referents whose REPEAT OVER REFERENTS bodies are being compiled: the
// count of name-bound entries once each one's entry was pushed.
std::vector<uint32_t> repeatedReferents;

// THIS REFERENT: REFERENT expected; the depth of the innermost repeated
// referent on the item-reference stack.
Node* ThisReferent(uint32_t what, VHcgn_codeGenContext* context) {
    VHcfe_ExpectKeyword(VHcfe_kwREFERENT);
    Node* n = NewReferentNode(VHcgn_nodeThisReferent);
    VHcex_Word(n, VHcgn_fThisKind) = VHcgn_nodeReferent;
    VHcex_Word(n, VHcgn_fWhat) = what;
    if (repeatedReferents.empty()) {
        VHcfe_ReportError(VHerr_syntaxError,
                          "Can't refer to 'THIS REFERENT' outside 'REPEAT-OVER-REFERENTS' and "
                          "'USING-REFERENTS' actions.",
                          "");
    } else {
        VHcex_Word(n, VHcgn_fThisDepth) =
            VHcfe_TotalKindItems(VHcfe_skNameBound) - repeatedReferents.back();
    }
    if (what >= 2)
        MarkNumeric(context);
    else
        MarkString(context);
    return n;
}

// A referent item or THIS REFERENT, then IS ATTACHED or ISNT ATTACHED when
// it follows (an IS that starts a comparer is left to the comparison).
Node* AttachedTest(Node* item, VHcgn_codeGenContext* context) {
    const bool is = VHcfe_TestKeyword(VHcfe_kwIS, VHcfe_lookupQuiet) != 0;
    const bool isnt = !is && VHcfe_TestKeyword(VHcfe_kwISNT, VHcfe_lookupQuiet) != 0;
    if ((!is && !isnt) || VHcex_LooksLikeComparison()) return item;
    VHcfe_AcceptToken();
    MarkTest(context);
    if (!VHcfe_TestKeyword(VHcfe_kwATTACHED, VHcfe_lookupQuiet)) {
        VHcfe_ReportExpecting("a comparer or 'ATTACHED'");
        Node* no = VHcex_NewNode();
        VHcex_InitSwitchLiteralNode(no, 0);
        return no;
    }
    VHcfe_AcceptToken();
    Node* n = VHcex_NewNode();
    n->kind = VHcgn_nodeReferentAttached;
    n->line = item->line;
    VHcex_SetChild(n, VHcgn_fReferentTested, item);
    return isnt ? VHcex_NewNegation(n) : n;
}

void* ParseThisReferent(VHcgn_codeGenContext* context) {
    return AttachedTest(ThisReferent(0, context), context);
}

// The selector of a REFERENTS item: KEY OF REFERENTS takes ITEM n (or @ n);
// the others any indexer (ITEM n, @ n, [n], KEY name, ^ name, {name}), of
// which ITEM OF REFERENTS needs a key. LASTMOST selects no referent: it is
// reported and taken as item 1.
Node* ReferentsSelector(uint32_t what, VHcgn_codeGenContext* context) {
    if (what == 1) {
        VHcfe_ExpectSymbolOrKeyword('@', VHcfe_kwITEM);
        Node* selector = VHcex_NewNode();
        selector->kind = VHcex_nodeItemIndexer;
        selector->line = VHcfe_token.line;
        VHcex_SetChild(selector, VHcex_fOperand, VHcex_ParseNumericOperand(context));
        return selector;
    }
    Node* selector = VHcex_ParseIndexer(context, 1);
    if (selector->kind == VHcex_nodeLastmostIndexer) {
        char* detail = VHcfe_DetailBuffer();
        VHcfe_Format(detail, VHcfe_detailSize,
                     "The keyword '%s' cannot be used with the '%s' indexer.",
                     VHcfe_KeywordName(VHcfe_kwREFERENTS), "LASTMOST");
        VHcfe_ReportSyntaxError(detail);
        selector->kind = VHcex_nodeItemIndexer;
        VHcex_SetChild(selector, VHcex_fOperand, VHcfe_MakeNumericLiteralNode(1));
    }
    if (what == 3 && selector->kind != VHcex_nodeKeyIndexer)
        VHcfe_ReportSyntaxError("Expecting a key for the ITEM OF operator.");
    return selector;
}

// A REFERENTS item: its value (what 0), its name (1), the number of
// referents (2, no selector) or its item number (3).
Node* ReferentsItem(uint32_t what, VHcgn_codeGenContext* context) {
    Node* n = NewReferentNode(VHcgn_nodeReferentsItem);
    VHcex_Word(n, VHcgn_fWhat) = what;
    if (what == 2) {
        // NUMBER OF REFERENTS: no selector.
        MarkNumeric(context);
        return n;
    }
    Node* selector = ReferentsSelector(what, context);
    VHcex_SetChild(n, VHcgn_fSelector, VHcex_Operand(selector));
    VHcex_Word(n, VHcgn_fSelectorKind) = selector->kind == VHcex_nodeKeyIndexer ? 18 : 17;
    if (what == 3)
        MarkNumeric(context);
    else
        MarkString(context);
    return n;
}

// REFERENTS HAS KEY k (HASNT negates), or a referent item with its
// optional IS ATTACHED test.
void* ParseReferentsItem(VHcgn_codeGenContext* context) {
    VHcgn_SetReferentsUsed();
    const bool has = VHcfe_TestKeyword(VHcfe_kwHAS, VHcfe_lookupQuiet) != 0;
    const bool hasnt = !has && VHcfe_TestKeyword(VHcfe_kwHASNT, VHcfe_lookupQuiet) != 0;
    if (!has && !hasnt) return AttachedTest(ReferentsItem(0, context), context);
    VHcfe_AcceptToken();
    VHcfe_ConvertItemKeySymbols();
    VHcfe_ExpectKeyword(VHcfe_kwKEY);
    Node* n = NewReferentNode(VHcgn_nodeReferentsHasKey);
    VHcex_SetChild(n, VHcgn_fHasKeyKey, VHcex_ParseStringOperand(context));
    MarkTest(context);
    return hasnt ? VHcex_NewNegation(n) : n;
}

bool ToOutput(uint32_t request) {
    return request == VHcgn_toCurrentOutput || request == VHcgn_toOutputOfAction;
}

// Generates the selector of a REFERENTS item, a name or an item number, for
// the instruction that follows to pop; gives its operand kind (18 or 17).
uint32_t GenerateSelector(Node* item, VHcgn_codeGenContext* context) {
    const bool byName = static_cast<uint32_t>(VHcex_Word(item, VHcgn_fSelectorKind)) == 18;
    VHcgn_GenerateValue(VHcex_Child(item, VHcgn_fSelector),
                        byName ? VHcgn_asString : VHcgn_asCounter, context);
    return byName ? 18 : 17;
}

// The compile-time stacks after the instruction popped the selector.
void PopSelector(uint32_t kind) {
    if (kind == 18)
        VHcfe_PopStringStackItems(1);
    else
        VHcfe_PopCounterStackItems(1);
}

// The operand words of a THIS REFERENT node.
uint32_t ThisOperand(const Node* node) {
    return (static_cast<uint32_t>(VHcex_Word(node, VHcgn_fThisDepth)) << 5) | 19;
}

}  // namespace

VHcfe_roleHandler VHcex_ReferentPrimaryHandlerOf(uint32_t keyword) {
    switch (keyword) {
    case VHcfe_kwREFERENT: return ParseReferent;
    case VHcfe_kwSILENT_REFERENT: return ParseSilentReferent;
    case VHcfe_kwREFERENTS: return ParseReferentsItem;
    case VHcfe_kwTHIS: return ParseThisReferent;
    default: return nullptr;
    }
}

VHcptt_expressionNode* VHcex_ParseReferentObject(VHcgn_codeGenContext* context, uint32_t what) {
    if (VHcfe_TestKeyword(VHcfe_kwREFERENTS, VHcfe_lookupQuiet)) {
        VHcfe_AcceptToken();
        return ReferentsItem(what, context);
    }
    if (what != 2 && VHcfe_TestKeyword(VHcfe_kwTHIS, VHcfe_lookupQuiet)) {
        VHcfe_AcceptToken();
        return ThisReferent(what, context);
    }
    return nullptr;
}

void VHcgn_EmitRepeatedReferentsCount(int32_t segment) {
    VHcgn_SetReferentsUsed();
    VHcgn_EmitOpcode(VHop_PushReferentCount, segment);
    VHcfe_PushCounterStackItem();
}

void VHcgn_EmitRepeatedReferentsBinding(int32_t segment) {
    VHcgn_EmitPushConstant(1, segment);
    VHcgn_EmitOpcode2(VHop_PushReferentItemReference, kReferentOperand, 17, segment);
    VHcfe_PushNameBoundEntry(nullptr, 0, 0, 0, 3);
    repeatedReferents.push_back(VHcfe_TotalKindItems(VHcfe_skNameBound));
}

void VHcgn_EndRepeatedReferents() {
    if (!repeatedReferents.empty()) repeatedReferents.pop_back();
}

bool VHcgn_IsReferentNode(uint32_t kind) {
    return kind == VHcgn_nodeReferent || kind == VHcgn_nodeReferentsItem ||
           kind == VHcgn_nodeThisReferent;
}

void VHcgn_EmitReferentSelector(Node* item, VHvm_op opcode, VHcgn_codeGenContext* context) {
    uint32_t kind = GenerateSelector(item, context);
    VHcgn_EmitOpcode2(opcode, kReferentOperand, kind, VHcgn_FrameSegment(context->frame));
    PopSelector(kind);
}

void VHcgn_GenerateReferentValue(Node* node, uint32_t request, VHcgn_codeGenContext* context) {
    int32_t segment = VHcgn_FrameSegment(context->frame);
    if (node->kind == VHcgn_nodeReferent) {
        if (!ToOutput(request)) {
            VHcfe_ReportError(VHerr_referentEvaluated, "Referents may only be written to a stream.",
                              "");
            switch (request) {
            case VHcgn_asCounter:
            case VHcgn_asLength: VHcfe_PushCounterStackItem(); break;
            case VHcgn_asString: VHcfe_PushStringStackItem(); break;
            default: break;
            }
            return;
        }
        // The name is written to an intermediate stream that the referent
        // write takes back.
        VHcgn_EmitOpcode1(VHop_PushIntermediateStream, 2, segment);
        VHcfe_PushStream();
        VHcgn_GenerateValue(VHcex_Child(node, VHcgn_fReferentName), VHcgn_toCurrentOutput, context);
        VHcfe_PopStreams(1);
        VHcgn_EmitOpcode1(VHop_WriteReferent,
                          static_cast<uint32_t>(VHcex_Word(node, VHcgn_fReferentMode)), segment);
        return;
    }
    // A REFERENTS item or THIS REFERENT: its value, name, item number, or
    // the number of referents.
    const bool self = node->kind == VHcgn_nodeThisReferent;
    const uint32_t what = static_cast<uint32_t>(VHcex_Word(node, VHcgn_fWhat));
    auto operand = [&](VHvm_op opcode) {
        if (self)
            VHcgn_EmitOpcode2(opcode, kReferentOperand, ThisOperand(node), segment);
        else
            VHcgn_EmitReferentSelector(node, opcode, context);
    };
    switch (what) {
    case 1:
        operand(VHop_PushReferentName);
        VHcfe_PushStringStackItem();
        VHcgn_FinishStringValue(request, segment);
        return;
    case 2:
        VHcgn_EmitOpcode(VHop_PushReferentCount, segment);
        VHcfe_PushCounterStackItem();
        VHcgn_FinishCounterValue(request, segment);
        return;
    case 3:
        operand(VHop_PushReferentItemNumber);
        VHcfe_PushCounterStackItem();
        VHcgn_FinishCounterValue(request, segment);
        return;
    default: break;
    }
    if (ToOutput(request)) {
        operand(VHop_OutputReferentValue);
        return;
    }
    operand(VHop_PushReferentValue);
    VHcfe_PushStringStackItem();
    VHcgn_FinishStringValue(request, segment);
}

bool VHcgn_GenerateReferentTest(Node* test, VHcgn_codeGenContext* context, uint32_t* whenTrue,
                                uint32_t* whenFalse) {
    int32_t segment = VHcgn_FrameSegment(context->frame);
    if (test->kind == VHcgn_nodeReferentsHasKey) {
        VHcgn_GenerateValue(VHcex_Child(test, VHcgn_fHasKeyKey), VHcgn_asString, context);
        VHcgn_EmitBranch0(VHop_BranchIfReferentExists, whenTrue, whenFalse, segment);
        VHcfe_PopStringStackItems(1);
        return true;
    }
    if (test->kind != VHcgn_nodeReferentAttached) return false;
    Node* item = VHcex_Child(test, VHcgn_fReferentTested);
    if (item->kind == VHcgn_nodeThisReferent) {
        VHcgn_EmitBranch2(VHop_BranchIfReferentHasValue, kReferentOperand, ThisOperand(item),
                          whenTrue, whenFalse, segment);
        return true;
    }
    uint32_t kind = GenerateSelector(item, context);
    VHcgn_EmitBranch2(VHop_BranchIfReferentHasValue, kReferentOperand, kind, whenTrue, whenFalse,
                      segment);
    PopSelector(kind);
    return true;
}

namespace {

void CloseUsingReferents(VHcgn_codeGenContext* context, uintptr_t) {
    VHcgn_EmitOpcode1(VHop_PopReferences, 1, VHcgn_FrameSegment(context->frame));
    VHcfe_PopNameBoundEntries(1);
    VHcgn_EndRepeatedReferents();
}

}  // namespace

// USING REFERENTS ITEM n (or @ n, or {name}): THIS REFERENT stands for that
// referent in the governed action.
VHcgn_usingPrefixEnd VHcgn_CompileUsingReferents(VHcgn_codeGenContext* context) {
    VHcgn_SetReferentsUsed();
    // The selector is read as a REFERENTS item; the action's result class is
    // not the prefix's to change.
    uint32_t keptClass = context && context->info ? context->info->word[VHcgn_infoResultClass] : 0;
    Node* item = ReferentsItem(0, context);
    if (context && context->info) context->info->word[VHcgn_infoResultClass] = keptClass;
    VHcgn_EmitReferentSelector(item, VHop_PushReferentItemReference, context);
    VHcfe_PushNameBoundEntry(nullptr, 0, 0, 0, 3);
    repeatedReferents.push_back(VHcfe_TotalKindItems(VHcfe_skNameBound));
    return VHcgn_usingPrefixEnd{CloseUsingReferents, 0};
}
