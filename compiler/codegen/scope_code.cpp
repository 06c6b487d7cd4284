// Frame descriptors and scope release code.
#include "compiler/codegen/scope_code.h"

#include "compiler/codegen/code_buffers.h"
#include "compiler/codegen/codegen_support.h"
#include "compiler/codegen/emit.h"
#include "compiler/frontend/scope_stack.h"

namespace {

// Reserves the count word, appends a word for each kind that still has open items, then writes the
// count back, as it is known only after the loop. The amounts in lower are indexed by kind, index
// 0 being unused: with 3 items of kind 2 open and lower[2] = 1, the word is 2 << 27 | 2.
void EmitDescriptor(const uint32_t lower[15], int32_t segment) {
    uint32_t countAt = VHcgn_GetCodePosition(segment);
    VHcgn_EmitWord(0, segment);
    uint32_t n = 0;
    for (uint32_t kind = 1; kind <= 14; ++kind) {
        uint32_t open = VHcfe_TotalKindItems(kind);
        // Stops at 0 instead of wrapping round, so an amount equal to or above the open count
        // drops the kind from the descriptor.
        open = open > lower[kind] ? open - lower[kind] : 0;
        if (open == 0) continue;
        VHcgn_EmitWord(VHcgn_OperandWord(kind, open), segment);
        ++n;
    }
    VHcgn_WriteCodeWord(segment, n, countAt);
}

}  // namespace

void VHcgn_EmitFrameDescriptor(int32_t segment) {
    const uint32_t lower[15] = {};
    EmitDescriptor(lower, segment);
}

// The third amount belongs to kind 5 and the fourth to kind 4; all have the same type, so swapped
// arguments compile unnoticed.
void VHcgn_EmitCallFrameDescriptor(uint32_t d1, uint32_t d2, uint32_t d5, uint32_t d4,
                                   int32_t segment) {
    uint32_t lower[15] = {};
    lower[1] = d1;
    lower[2] = d2;
    lower[5] = d5;
    lower[4] = d4;
    EmitDescriptor(lower, segment);
}

void VHcgn_EmitScopeExitCode() {
    const uint32_t* touched = VHcfe_ListTouchedScopeKinds();
    // Element 0 holds the number of kinds; the kinds themselves start at index 1.
    for (uint32_t i = 1; i <= touched[0]; ++i) {
        uint32_t kind = touched[i];
        VHCGN_CHECK(VHcgn_modEmission, kind >= 1 && kind <= 18);
        if (VHcgn_scopeReleaseOpcode[kind] == VHcgn_noOpcode) continue;
        VHcgn_EmitOpcode1(VHcgn_scopeReleaseOpcode[kind],
                          static_cast<uint32_t>(VHcfe_FrameKindSaveSlot(kind)), VHcgn_exitSegment);
    }
}

void VHcgn_EmitScopeReleaseCode(int32_t segment) {
    const uint32_t* touched = VHcfe_ListTouchedScopeKinds();
    for (uint32_t i = 1; i <= touched[0]; ++i) {
        uint32_t kind = touched[i];
        VHCGN_CHECK(VHcgn_modEmission, kind >= 1 && kind <= 18);
        if (VHcgn_scopeReleaseOpcode[kind] == VHcgn_noOpcode) continue;
        VHcgn_EmitOpcode1(VHcgn_scopeReleaseOpcode[kind], 0, segment);
    }
}

// A frame that touched no kind also gives 1.
int32_t VHcgn_ScopeNeedsNoExitCode() {
    const uint32_t* touched = VHcfe_ListTouchedScopeKinds();
    for (uint32_t i = 1; i <= touched[0]; ++i) {
        uint32_t kind = touched[i];
        VHCGN_CHECK(VHcgn_modEmission, kind >= 1 && kind <= 18);
        if (kind != 1 && kind != 2 && kind != 4 && kind != 5 && kind != 15) return 0;
    }
    return 1;
}
