// Referent actions (see referent_actions.h).
#include "compiler/codegen/referent_actions.h"

#include "compiler/codegen/codegen_support.h"
#include "compiler/codegen/emit.h"
#include "compiler/codegen/program_tables.h"
#include "compiler/codegen/referent_operands.h"
#include "compiler/codegen/shelf_values.h"
#include "compiler/codegen/values.h"
#include "compiler/expressions/expression_parser.h"
#include "compiler/expressions/string_operands.h"
#include "compiler/frontend/keywords.h"
#include "compiler/frontend/parser.h"
#include "compiler/frontend/scope_stack.h"
#include "compiler/frontend/tokens.h"

namespace {

using Node = VHcptt_expressionNode;

constexpr uint32_t kReferentOperand = 0x68000000;  // operand kind 13, index 0
constexpr uint32_t kTargetReferent = 4;

// A zero mode means no modifier was accepted. The second text is set only after a first, so code
// that finds the second may rely on both.
struct Modifiers {
    uint32_t referents = 0;  // open-modifier code: 7, 11 or 12
    Node* first = nullptr;  // DEFAULTING texts
    Node* second = nullptr;
};

bool IsKeyword(uint32_t keyword) { return VHcfe_TestKeyword(keyword, VHcfe_lookupQuiet) != 0; }

// One modifier of the value's stream: the referent modes are the ones that
// matter for a referent's value.
void ParseModifier(Modifiers* m, VHcgn_codeGenContext* context) {
    uint32_t code = 0;
    if (IsKeyword(VHcfe_kwREFERENTS_ALLOWED))
        code = 7;
    else if (IsKeyword(VHcfe_kwREFERENTS_DISPLAYED))
        code = 11;
    else if (IsKeyword(VHcfe_kwREFERENTS_NOT_ALLOWED))
        code = 12;
    // The unrecognised token is not consumed, so the caller goes on from it.
    if (code == 0) {
        VHcfe_ReportExpecting("a stream modifier");
        return;
    }
    VHcfe_AcceptToken();
    // The first mode given is kept: after REFERENTS-ALLOWED, a later REFERENTS-DISPLAYED is
    // reported as related, a second REFERENTS-ALLOWED as duplicate, and the code stays 7 either
    // way.
    if (m->referents != 0) {
        if (m->referents == code)
            VHcfe_ReportError(VHerr_duplicateStreamModifier, "", "");
        else
            VHcfe_ReportError(VHerr_relatedModifierGiven, "", "");
    } else {
        m->referents = code;
    }
    if (code != 12) VHcgn_SetReferentsUsed();
    // Only mode 7 takes defaults, one or two string expressions in braces; after the other modes
    // DEFAULTING is left unread.
    if (code == 7 && IsKeyword(VHcfe_kwDEFAULTING)) {
        VHcfe_AcceptToken();
        VHcfe_ExpectToken(VHcfe_tokOpenBrace);
        m->first = VHcex_ParseStringExpression(context);
        if (VHcfe_TokenIsCharacter(',')) {
            VHcfe_AcceptToken();
            m->second = VHcex_ParseStringExpression(context);
        }
        VHcfe_ExpectToken(VHcfe_tokCloseBrace);
    }
}

// Reads any number of WITH clauses into one record, so a conflict is noticed across clauses as
// well as inside one.
Modifiers ParseModifiers(VHcgn_codeGenContext* context) {
    Modifiers m;
    while (IsKeyword(VHcfe_kwWITH)) {
        VHcfe_AcceptToken();
        bool parenthesised = (VHcfe_token.kind & VHcfe_tokOpenParen) != 0;
        if (parenthesised) VHcfe_NextToken();
        for (;;) {
            ParseModifier(&m, context);
            // Without parentheses each WITH carries a single modifier, and a following & or AND is
            // not taken as a separator.
            if (!parenthesised || !VHcfe_TestSymbolOrKeyword('&', VHcfe_kwAND, VHcfe_lookupQuiet))
                break;
            VHcfe_AcceptToken();
        }
        if (parenthesised) VHcfe_ExpectToken(VHcfe_tokCloseParen);
    }
    return m;
}

// Must run between pushing the open frame and opening its stream. The mode goes out first; the
// default texts are then pushed in source order and taken by a second open modifier, 9 for one
// text or 10 for two, with the string stack count lowered to match.
void EmitModifiers(const Modifiers& m, VHcgn_codeGenContext* context) {
    int32_t segment = VHcgn_FrameSegment(context->frame);
    if (m.referents == 0) return;
    VHcgn_EmitOpcode1(VHop_OpenModifier, m.referents, segment);
    if (m.first != nullptr) {
        VHcgn_GenerateValue(m.first, VHcgn_asString, context);
        if (m.second != nullptr) VHcgn_GenerateValue(m.second, VHcgn_asString, context);
        VHcgn_EmitOpcode1(VHop_OpenModifier, m.second != nullptr ? 10 : 9, segment);
        VHcfe_PopStringStackItems(m.second != nullptr ? 2 : 1);
    }
}

void CloseNestedReferents(VHcgn_codeGenContext* context, uintptr_t) {
    VHcgn_EmitOpcode(VHop_CloseReferentScope, VHcgn_FrameSegment(context->frame));
    VHcfe_PopScopeItems(VHcfe_skReferents, 1);
}

}  // namespace

void VHcgn_CompileSetReferent(VHcgn_codeGenContext* context) {
    int32_t segment = VHcgn_FrameSegment(context->frame);
    // SET THIS REFERENT names the referent of the innermost REPEAT OVER REFERENTS.
    const bool self = VHcfe_TestKeyword(VHcfe_kwTHIS, VHcfe_lookupQuiet) != 0;
    // THIS is left in place because VHcex_ParseReferentObject tests for it, accepts it and then
    // expects REFERENT itself.
    if (!self) VHcfe_AcceptToken();  // REFERENT
    VHcgn_SetReferentsUsed();
    Node* name = self ? VHcex_ParseReferentObject(context, 0) : VHcex_ParseStringOperand(context);
    Modifiers modifiers = ParseModifiers(context);
    VHcfe_ExpectKeyword(VHcfe_kwTO);
    Node* value = VHcex_ParseStringExpression(context);
    // The whole action is parsed before anything is emitted, so a program with errors leaves here
    // without partial code or unbalanced compile-time stacks.
    if (!VHcfe_ProgramIsClean()) return;

    // The name is pushed beneath the frame and stays on the string stack until the set instruction
    // uses it, after the value has been written.
    if (!self) VHcgn_GenerateValue(name, VHcgn_asString, context);
    VHcgn_EmitOpcode1(VHop_PushOpenFrame, kTargetReferent, segment);
    VHcfe_PushScopeItem(VHcfe_skOSOs);
    EmitModifiers(modifiers, context);
    VHcgn_EmitOpcode(VHop_OpenFrameStream, segment);
    VHcgn_EmitOpcode(VHop_PushFrameStream, segment);
    VHcfe_PushStream();
    // The value is not built as a string: it is written to the frame's stream, which is current
    // output until the output set is closed.
    VHcgn_GenerateValue(value, VHcgn_toCurrentOutput, context);
    VHcgn_EmitOpcode(VHop_PopAndCloseOutputSet, segment);
    VHcfe_PopStreams(1);
    if (self) {
        // The depth sits above the low five bits, which hold operand kind 19: depth 0 gives 19,
        // depth 2 gives 64 + 19 = 83. No name was pushed, so no string is popped.
        VHcgn_EmitOpcode2(VHop_SetReferentFromFrame, kReferentOperand,
                          (static_cast<uint32_t>(VHcex_Word(name, VHcgn_fThisDepth)) << 5) | 19,
                          segment);
    } else {
        VHcgn_EmitOpcode2(VHop_SetReferentFromFrame, kReferentOperand, 18, segment);
        VHcfe_PopStringStackItems(1);
    }
    VHcgn_EmitOpcode(VHop_PopOpenFrame, segment);
    VHcfe_PopScopeItems(VHcfe_skOSOs, 1);
}

// Opens the scope at once and returns CloseNestedReferents as the matching end, which emits the
// close and drops the scope item pushed here.
VHcgn_usingPrefixEnd VHcgn_CompileUsingNestedReferents(VHcgn_codeGenContext* context) {
    VHcgn_SetReferentsUsed();
    VHcgn_EmitOpcode(VHop_OpenReferentScope, VHcgn_FrameSegment(context->frame));
    VHcfe_PushScopeItem(VHcfe_skReferents);
    return VHcgn_usingPrefixEnd{CloseNestedReferents, 0};
}
