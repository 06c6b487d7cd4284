// REMAINDER arguments at run time (see functions.h).
#include "vm/functions.h"

#include <vector>

#include "external_functions.h"

#include "vm/run_errors.h"
#include "vm/shelves.h"
#include "vm/stacks.h"
#include "vm/variables.h"

namespace {

// GatherRemainder: gather a REMAINDER argument: local shelf template, slot. The count
// is on top of the counter stack, the values under it on the stack of the
// shelf's kind (counters and switches, or strings) in the order in which
// they were passed; they become the items of the new local shelf, a string
// as a closed stream that holds it.
void opGatherRemainder() {
    auto* shelfTemplate = static_cast<VHvm_shelf*>(VHvm_ip[1].pointer);
    uint32_t slot = VHvm_ip[2].word;
    int32_t count = VHvm_PopCounter();
    VHVM_REQUIRE(VHvm_moduleVariables, count >= 0);
    uint32_t n = static_cast<uint32_t>(count);
    VHvm_shelf* shelf = VHvm_DeclareLocalVariable(shelfTemplate, slot);
    VHvm_ClearShelf(shelf, 1, 2);
    switch (shelf->kind) {
    case VHvm_shelfCounter:
    case VHvm_shelfSwitch: {
        VHVM_REQUIRE(VHvm_moduleVariables, n <= VHvm_counters->top);
        const int32_t* values = &VHvm_counters->entries[VHvm_counters->top - n + 1];
        for (uint32_t k = 0; k < n; ++k) VHvm_InsertItem(shelf, k + 1, 0, 0)->counter = values[k];
        VHvm_PopCounters(n);
        break;
    }
    case VHvm_shelfStream:
        VHVM_REQUIRE(VHvm_moduleVariables, n <= VHvm_strings->top);
        for (uint32_t k = 0; k < n; ++k) {
            const VHvm_stringEntry& value = VHvm_StringBelowTop(n - 1 - k);
            VHvm_itemSlot* item = VHvm_InsertItem(shelf, k + 1, 0, 0);
            VHvm_SetItemText(shelf, item, VHvm_StringEntryAsBuffer(value),
                             VHvm_StringLength(value));
        }
        VHvm_PopStrings(n);
        break;
    case VHvm_shelfOpaque: {
        // The items take over the references that the stack entries held.
        std::vector<void*> values(n);
        for (uint32_t k = n; k-- > 0;) values[k] = VHxf_TakeTopOpaqueValue();
        for (uint32_t k = 0; k < n; ++k) VHvm_InsertItem(shelf, k + 1, 0, 0)->opaque = values[k];
        break;
    }
    default: VHvm_InternalError(VHvm_moduleVariables, __LINE__);
    }
}

// PrepareExternalSource: the source mode and buffering of the external function called next,
// which returns a source.
void opPrepareExternalSource() { VHxf_OpSetSourceQuery(VHvm_ip[1].word, VHvm_ip[2].word); }

}  // namespace

void VHvm_RegisterFunctionHandlers(VHvm_opcodeHandler* table) {
    VHvm_SetStepping<VHop_GatherRemainder, opGatherRemainder>(table);
    VHvm_SetStepping<VHop_PrepareExternalSource, opPrepareExternalSource>(table);
}
