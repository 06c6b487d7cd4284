// OUTPUT and PUT of literal text.
#include "compiler/codegen/stream_actions.h"

#include <vector>

#include "compiler/codegen/action_list.h"
#include "compiler/codegen/code_buffers.h"
#include "compiler/codegen/emit.h"
#include "compiler/codegen/literal_operands.h"
#include "compiler/codegen/program_tables.h"
#include "compiler/codegen/shelf_values.h"
#include "compiler/codegen/values.h"
#include "compiler/expressions/string_operands.h"
#include "compiler/frontend/keywords.h"
#include "compiler/frontend/parser.h"
#include "compiler/frontend/scope_stack.h"
#include "compiler/frontend/tokens.h"

namespace {

constexpr uint32_t kCurrentOutput = 0;

uint32_t StreamItemWord(uint32_t number) { return VHcgn_OperandWord(3, number - 1); }

// The built-in stream a keyword names, when actions may write it.
uint32_t WritableBuiltinStream(uint32_t keyword) {
    switch (keyword) {
    case VHcfe_kwH_MAIN_OUTPUT: return VHcgn_stMainOutput;
    case VHcfe_kwH_PROCESS_OUTPUT: return VHcgn_stProcessOutput;
    case VHcfe_kwH_ERROR: return VHcgn_stError;
    case VHcfe_kwH_SUPPRESS: return VHcgn_stSuppress;
    default: return 0;
    }
}

// One target: #CURRENT-OUTPUT (or #OUTPUT) or a built-in stream; false when
// none could be read (reported).
bool ParseTarget(std::vector<uint32_t>* targets, bool* sawCurrent) {
    uint32_t keyword = VHcfe_PeekKeyword();
    if (keyword == VHcfe_kwH_CURRENT_OUTPUT || keyword == VHcfe_kwH_OUTPUT) {
        if (keyword == VHcfe_kwH_OUTPUT)
            VHcfe_ReportWarning(2132, "An obsolete keyword was detected.",
                                "The keyword sequence '#OUTPUT' is deprecated; use '#CURRENT-OUTPUT' instead.", "");
        if (*sawCurrent) {
            VHcfe_ReportError(2084, "Invalid use of #CURRENT-OUTPUT in current stream group encountered.",
                              "The #CURRENT-OUTPUT stream may appear at most once in a group of streams, but the "
                              "current PUT action contains several.",
                              "");
        }
        *sawCurrent = true;
        VHcfe_AcceptToken();
        targets->push_back(kCurrentOutput);
        return true;
    }
    uint32_t stream = WritableBuiltinStream(keyword);
    if (stream == 0) {
        VHcfe_ReportExpecting("a stream name");
        return false;
    }
    VHcfe_AcceptToken();
    targets->push_back(stream);
    return true;
}

std::vector<uint32_t> ParseTargets() {
    std::vector<uint32_t> targets;
    bool sawCurrent = false;
    bool parenthesised = (VHcfe_token.kind & VHcfe_tokOpenParen) != 0;
    if (parenthesised) VHcfe_NextToken();
    for (;;) {
        if (!ParseTarget(&targets, &sawCurrent)) break;
        if (VHcfe_TestSymbolOrKeyword('&', VHcfe_kwAND, VHcfe_lookupQuiet)) {
            VHcfe_AcceptToken();
            continue;
        }
        break;
    }
    if (parenthesised) VHcfe_ExpectToken(VHcfe_tokCloseParen);
    return targets;
}

}  // namespace

void VHcgn_EmitSgmlStreamOp(uint32_t opcode, int32_t segment) {
    VHcgn_EmitWords4(opcode, StreamItemWord(VHcgn_stSgml), 1, 4, segment);
}

void VHcgn_CompileOutputValue(int, VHcgn_codeGenContext* context) {
    VHcptt_expressionNode* value = VHcex_ParseStringExpression(context);
    if (context->frame->word[VHcgn_frameEmissionMode] != VHcgn_emitKeep) return;
    VHcgn_GenerateValue(value, VHcgn_toOutputOfAction, context);
}

void* VHcgn_CompileOutput(VHcgn_codeGenContext* context) {
    VHcgn_CompileOutputValue(0, context);
    return nullptr;
}

void* VHcgn_CompilePut(VHcgn_codeGenContext* context) {
    int32_t segment = VHcgn_FrameSegment(context->frame);
    std::vector<uint32_t> targets = ParseTargets();
    if (targets.size() > 1) {
        VHcgn_EmitOpcode(321, segment);
        VHcfe_PushScopeItem(VHcfe_skPSOs);
        for (uint32_t t : targets) {
            if (t == kCurrentOutput) {
                VHcgn_EmitOpcode(387, segment);
            } else {
                VHcgn_EmitOpcode2(16, StreamItemWord(t), 1, segment);
            }
        }
        VHcgn_EmitOpcode(292, segment);
        VHcfe_PushStream();
        VHcfe_PopScopeItems(VHcfe_skPSOs, 1);
    } else if (targets.size() == 1 && targets[0] == kCurrentOutput) {
        VHcgn_EmitOpcode1(81, 8192, segment);
        VHcfe_PushStream();
    } else if (targets.size() == 1) {
        VHcgn_EmitOpcode2(347, StreamItemWord(targets[0]), 1, segment);
        VHcfe_PushStream();
    } else {
        VHcfe_PushStream();
    }
    VHcgn_actionInfo info{};
    VHcgn_ResetActionInfo(&info);
    VHcgn_codeGenContext valueContext{context->frame, &info};
    VHcgn_CompileOutputValue(1, &valueContext);
    VHcgn_MergeActionInfo(context->info, &info);
    VHcgn_EmitOpcode(273, VHcgn_actionSegment);
    VHcfe_PopStreams(1);
    return nullptr;
}
