// REMAINDER arguments at run time (see functions.h).
#include "vm/functions.h"

#include "vm/shelves.h"
#include "vm/stacks.h"
#include "vm/variables.h"

namespace {

// 30: gather a REMAINDER argument: local shelf template, slot. The count
// is on top of the counter stack, the values under it (counters and
// switches) in the order in which they were passed; they become the items
// of the new local shelf.
int32_t opGatherRemainder() {
    auto* shelfTemplate = static_cast<VHvm_shelf*>(VHvm_ip[1].pointer);
    uint32_t slot = VHvm_ip[2].word;
    int32_t count = VHvm_PopCounter();
    VHvm_shelf* shelf = VHvm_DeclareLocalVariable(shelfTemplate, slot);
    VHvm_ClearShelf(shelf, 1, 2);
    VHVM_REQUIRE(VHvm_moduleVariables, count >= 0 && static_cast<uint32_t>(count) <= VHvm_counters->top);
    VHVM_REQUIRE(VHvm_moduleVariables, shelf->kind == VHvm_shelfCounter || shelf->kind == VHvm_shelfSwitch);
    uint32_t n = static_cast<uint32_t>(count);
    const int32_t* values = &VHvm_counters->entries[VHvm_counters->top - n + 1];
    for (uint32_t k = 0; k < n; ++k) VHvm_InsertItem(shelf, k + 1, 0, 0)->counter = values[k];
    VHvm_PopCounters(n);
    VHvm_ip += 3;
    return 1;
}

}  // namespace

void VHvm_RegisterFunctionHandlers(VHvm_opcodeHandler* table) { table[30] = opGatherRemainder; }
