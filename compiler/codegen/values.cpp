// Value code of literals, with the compile-time push of what the code leaves
// on a run-time stack.
#include "compiler/codegen/values.h"

#include "compiler/codegen/codegen_support.h"
#include "compiler/codegen/constant_pool.h"
#include "compiler/codegen/emit.h"
#include "compiler/frontend/parser.h"
#include "compiler/frontend/scope_stack.h"

namespace {

// After a compile error a request still records its compile-time push.
void PushFor(uint32_t request) {
    // Keeps the compile-time stack in step when no code can be made: the pop that the caller makes
    // for its request then still finds an entry. The two output requests leave nothing on a stack
    // and so push nothing.
    switch (request) {
    case VHcgn_asCounter:
    case VHcgn_asLength: VHcfe_PushCounterStackItem(); break;
    case VHcgn_asOpaque: VHcfe_PushOpaqueStackItem(); break;
    case VHcgn_asString: VHcfe_PushStringStackItem(); break;
    case VHcgn_asScanInput: VHcfe_PushScopeItem(VHcfe_skPatternDomains); break;
    default: break;
    }
}

void StringLiteral(const VHcgn_literal& literal, uint32_t request, int32_t segment) {
    const std::string& text = literal.text;
    uint32_t length = static_cast<uint32_t>(text.size());
    switch (request) {
    case VHcgn_toCurrentOutput:
    case VHcgn_toOutputOfAction:
        if (length == 0) return;
        // A single character travels inside the instruction and takes no room in the constant
        // pool: "a" becomes one WriteCharacter, while "ab" is pooled and written by length 2 and
        // offset. The cast keeps bytes above 127 from being sign-extended.
        if (length == 1) {
            VHcgn_EmitOpcodeByte(VHop_WriteCharacter, static_cast<unsigned char>(text[0]), segment);
            return;
        }
        {
            uint32_t offset = 0;
            VHcgn_AddConstantString(text.data(), length, &offset);
            VHcgn_EmitOpcode2(VHop_WriteConstant, length, offset, segment);
        }
        return;
    case VHcgn_asCounter: {
        // The text is read as an integer at compile time, so "12" pushes the constant 12.
        int32_t value = 0;
        VHcfe_ParseIntegerLiteral(text.data(), length, &value);
        VHcgn_EmitPushConstant(static_cast<uint32_t>(value), segment);
        VHcfe_PushCounterStackItem();
        return;
    }
    // Only the size is needed, so "abc" pushes the constant 3 and its text is not pooled.
    case VHcgn_asLength:
        VHcgn_EmitPushConstant(length, segment);
        VHcfe_PushCounterStackItem();
        return;
    case VHcgn_asString: {
        uint32_t offset = 0;
        VHcgn_AddConstantString(text.data(), length, &offset);
        VHcgn_EmitOpcode2(VHop_PushText, length, offset, segment);
        VHcfe_PushStringStackItem();
        return;
    }
    default:
        // A request with no literal form is an internal error in a program without errors. After a
        // reported error it is expected, and only the push is recorded.
        if (VHcfe_ProgramIsClean()) VHcgn_InternalError(VHcgn_modValues, __LINE__);
        PushFor(request);
    }
}

}  // namespace

void VHcgn_GenerateLiteralValue(const VHcgn_literal& literal, uint32_t request,
                                VHcgn_codeGenContext* context) {
    int32_t segment = VHcgn_FrameSegment(context->frame);
    switch (literal.kind) {
    case VHcgn_nodeString: StringLiteral(literal, request, segment); return;
    case VHcgn_nodeNumber:
    case VHcgn_nodeSwitch:
        // Numbers and switches share one form: the value as a pushed constant, delivered for the
        // counter request alone.
        if (request == VHcgn_asCounter) {
            VHcgn_EmitPushConstant(static_cast<uint32_t>(literal.number), segment);
            VHcfe_PushCounterStackItem();
            return;
        }
        if (VHcfe_ProgramIsClean()) VHcgn_InternalError(VHcgn_modValues, __LINE__);
        PushFor(request);
        return;
    default:
        // Nothing was read (reported already): keep the accounting in step.
        PushFor(request);
    }
}
