// Keyed-shelf benchmark: fills a COUNTER shelf with n keyed items (appended,
// and again inserted at the front), then selects every item by its key and by
// its number, for n from 12500 to 100000 and beyond. It prints the seconds of
// each phase and the time per n log2 n, which stays flat when filling and
// searching grow as n log n or better.
//
//     bench_shelf_keys [largest-n]
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "requests.h"
#include "system/log.h"
#include "system/services.h"
#include "system/support.h"
#include "vm/item_trees.h"
#include "vm/key_tables.h"
#include "vm/shelves.h"

namespace {

double seconds(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Gives the item at position a fresh key.
void keyItem(VHvm_shelf& shelf, uint32_t position, const std::string& text) {
    VHvm_itemNode* leaf;
    uint32_t index;
    VHvm_itemSlot* slot = VHvm_TreeLocate(&shelf, position, &leaf, &index);
    VHvm_EnsureKeyTable(&shelf);
    VHvm_itemKey* key = VHvm_MakeKey(&shelf, text.data(), static_cast<uint32_t>(text.size()));
    key->leaf = leaf;
    key->slotIndex = index;
    slot->key = key;
}

struct Phase {
    double fill, search;
};

Phase runOnce(uint32_t n, bool front) {
    VHvm_shelf shelf{};
    shelf.kind = VHvm_shelfCounter;
    shelf.maximumSize = 0xFFFFFFFFu;
    std::vector<std::string> keys(n);
    for (uint32_t i = 0; i < n; ++i) keys[i] = "key-" + std::to_string(i * 2654435761u);
    auto start = std::chrono::steady_clock::now();
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t position = front ? 1 : i + 1;
        VHvm_TreeInsert(&shelf, position)->counter = static_cast<int32_t>(i);
        keyItem(shelf, position, keys[i]);
    }
    Phase phase{seconds(start), 0};
    start = std::chrono::steady_clock::now();
    uint64_t check = 0;
    for (uint32_t i = 0; i < n; ++i) {
        VHvm_itemKey* key =
            VHvm_FindKey(&shelf, keys[i].data(), static_cast<uint32_t>(keys[i].size()));
        if (key == nullptr) std::abort();
        const uint32_t number = VHvm_ItemNumberOfKey(&shelf, key);
        if (number != (front ? n - i : i + 1)) std::abort();
        check += static_cast<uint32_t>(VHvm_TreeLocate(&shelf, number, nullptr, nullptr)->counter);
    }
    phase.search = seconds(start);
    if (check != static_cast<uint64_t>(n) * (n - 1) / 2) std::abort();
    VHvm_TreeFree(&shelf, nullptr, nullptr);
    VHvm_FreeKeyTable(&shelf);
    return phase;
}

}  // namespace

int main(int argc, char** argv) {
    const uint32_t largest =
        argc > 1 ? static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10)) : 800000u;
    static VHsys_programContext context;
    if (!VHsys_InitSystem() || !VHsys_OpenLog(VHreq_kindStandardError)) return 2;
    VHsys_FillServices(0, VHsys_DefaultTagProvider, &context.services);
    if (!VHsys_StartSupport(&context)) return 2;
    VHvm_InitShelves();
    for (int front = 0; front <= 1; ++front)
        for (uint32_t n = 12500; n <= largest; n *= 2) {
            Phase p = runOnce(n, front != 0);
            const double nlogn = n * std::log2(static_cast<double>(n));
            std::printf(
                "%s n %u fill %.4f search %.4f fill-per-nlogn-ns %.2f search-per-nlogn-ns %.2f\n",
                front ? "front" : "append", n, p.fill, p.search, 1e9 * p.fill / nlogn,
                1e9 * p.search / nlogn);
        }
    VHvm_TermShelves();
    return 0;
}
