// Lookups of multi-way branch tables: the linear and the binary search give
// the same pair for every value, at the keys, one above them and at the ends.
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "vm/branch_tables.h"

namespace {

// A table whose pair k has key keys[k] and the k-th slot as its target.
VHvm_branchTable MakeTable(const std::vector<int32_t>& keys, std::vector<VHvm_slot>& slots) {
    VHvm_branchTable table;
    slots.resize(keys.size());
    for (size_t k = 0; k < keys.size(); ++k) {
        table.keys.push_back(keys[k]);
        table.offsets.push_back(static_cast<uint32_t>(k));
        table.targets.push_back(&slots[k]);
    }
    return table;
}

size_t PairOf(const VHvm_branchTable& table, VHvm_slot* target) {
    for (size_t k = 0; k < table.targets.size(); ++k)
        if (table.targets[k] == target) return k;
    return SIZE_MAX;
}

TEST(BranchTables, BothSearchesAgreeOnTwelveAndThirteenPairs) {
    for (size_t n : {1u, 2u, 12u, 13u, 20u}) {
        std::vector<int32_t> keys;
        for (size_t k = 0; k + 1 < n; ++k) keys.push_back(static_cast<int32_t>(k * 10) - 50);
        keys.push_back(INT32_MAX);
        std::vector<VHvm_slot> slots;
        VHvm_branchTable table = MakeTable(keys, slots);
        std::vector<int32_t> values = {INT32_MIN, INT32_MAX, INT32_MAX - 1, 0};
        for (int32_t key : keys)
            if (key != INT32_MAX) {
                values.push_back(key);
                values.push_back(key + 1);
                values.push_back(key - 1);
            }
        for (int32_t v : values) {
            size_t expected = 0;
            while (v > keys[expected]) ++expected;
            EXPECT_EQ(PairOf(table, VHvm_BranchLinear(table, v)), expected)
                << n << " pairs, value " << v;
            EXPECT_EQ(PairOf(table, VHvm_BranchBinary(table, v)), expected)
                << n << " pairs, value " << v;
            EXPECT_EQ(PairOf(table, VHvm_BranchLookup(table, v)), expected)
                << n << " pairs, value " << v;
        }
    }
}

}  // namespace
