// Multi-way branch tables (see branch_tables.h).
#include "vm/branch_tables.h"

#include "vm/stacks.h"

VHvm_slot* VHvm_BranchLinear(const VHvm_branchTable& table, int32_t value) {
    size_t k = 0;
    while (value > table.keys[k]) ++k;
    return table.targets[k];
}

VHvm_slot* VHvm_BranchBinary(const VHvm_branchTable& table, int32_t value) {
    // The last pair stays out of the comparisons: it is reached only when the
    // value is above every other key.
    size_t lo = 0;
    size_t hi = table.keys.size() - 1;
    while (lo != hi) {
        size_t mid = (lo + hi) / 2;
        if (value > table.keys[mid])
            lo = mid + 1;
        else
            hi = mid;
    }
    return table.targets[lo];
}

VHvm_slot* VHvm_BranchLookup(const VHvm_branchTable& table, int32_t value) {
    return table.keys.size() < VHvm_binarySearchPairs ? VHvm_BranchLinear(table, value)
                                                      : VHvm_BranchBinary(table, value);
}

namespace {

// BranchOnTable: branch by the top counter through the table of the operand; the
// counter stays on the stack for the selected code.
int32_t opBranchOnTable() {
    const auto* table = static_cast<const VHvm_branchTable*>(VHvm_ip[1].pointer);
    VHvm_ip = VHvm_BranchLookup(*table, VHvm_TopCounter());
    return 1;
}

}  // namespace

void VHvm_RegisterBranchTableHandlers(VHvm_opcodeHandler* table) {
    table[VHop_BranchOnTable] = opBranchOnTable;
}
