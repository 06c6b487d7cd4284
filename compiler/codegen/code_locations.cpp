// Code-location records. Pairs are kept oldest first in memory and written
// newest first.
#include "compiler/codegen/code_locations.h"

#include <vector>

#include "compiler/codegen/codegen_support.h"

namespace {

struct Pair {
    uint32_t offset;
    uint32_t line;
};

// A record's pairs are worked on in the two vectors of the table while the
// record is the last one and open; once closed, or once another record
// begins, its main pairs move to the one vector of stored pairs.
struct Record {
    uint32_t file;
    uint32_t first;
    uint32_t last;
    bool open;
    size_t begin;  // of its pairs in the stored pairs, once stored
    size_t count;
};

struct Table {
    std::vector<Record> records;
    std::vector<Pair> stored;  // of every stored record, each oldest first
    std::vector<Pair> mainPairs;  // of the last record while unstored, oldest first
    std::vector<Pair> sidePairs;  // offsets relative to the side segment
    bool working = false;  // the last record's pairs are in mainPairs
};

Table* table = nullptr;

Table& T() {
    if (table == nullptr) table = new Table;
    return *table;
}

Record* Current() {
    Table& t = T();
    if (t.records.empty() || !t.records.back().open) return nullptr;
    return &t.records.back();
}

// Moves the last record's main pairs to the stored pairs.
void StoreWorkingPairs() {
    Table& t = T();
    if (!t.working) return;
    Record& record = t.records.back();
    record.begin = t.stored.size();
    record.count = t.mainPairs.size();
    t.stored.insert(t.stored.end(), t.mainPairs.begin(), t.mainPairs.end());
    t.mainPairs.clear();
    t.sidePairs.clear();
    t.working = false;
}

}  // namespace

void VHcgn_InitCodeLocations() {
    delete table;
    table = new Table;
}

void VHcgn_TermCodeLocations() {
    delete table;
    table = nullptr;
}

void VHcgn_BeginRuleCodeRecord(uint32_t mainOffset, uint32_t segmentOffset, uint32_t line,
                               uint32_t fileNameOffset) {
    (void)segmentOffset;
    StoreWorkingPairs();
    Table& t = T();
    t.records.push_back(Record{fileNameOffset, mainOffset, mainOffset, true, 0, 0});
    t.mainPairs.push_back({mainOffset, line});
    t.working = true;
}

void VHcgn_AddCodePositionPair(uint32_t mainOffset, uint32_t segmentOffset, uint32_t line) {
    Record* record = Current();
    if (record == nullptr) return;
    T().mainPairs.push_back({mainOffset, line});
    T().sidePairs.push_back({segmentOffset, line});
}

void VHcgn_EndRuleCodeRecord(uint32_t endOffset) {
    Record* record = Current();
    VHCGN_CHECK(VHcgn_modImageWriter, record != nullptr);
    record->last = endOffset > record->first ? endOffset - 1 : record->first;
    record->open = false;
    StoreWorkingPairs();
}

void VHcgn_RelocateCodePositionPairs(uint32_t base) {
    Record* record = Current();
    if (record == nullptr) return;
    Table& t = T();
    for (const Pair& p : t.sidePairs) t.mainPairs.push_back({p.offset + base, p.line});
    t.sidePairs.clear();
}

void VHcgn_ShiftCodePositionPairs(uint32_t position, int64_t shift) {
    Record* record = Current();
    if (record == nullptr || shift == 0) return;
    VHCGN_CHECK(VHcgn_modImageWriter, shift < 0);
    uint64_t d = static_cast<uint64_t>(-shift);
    uint64_t end = position + d;
    std::vector<Pair>& pairs = T().mainPairs;
    size_t k = pairs.size();
    while (k > 0 && pairs[k - 1].offset >= end) {
        pairs[k - 1].offset -= static_cast<uint32_t>(d);
        --k;
    }
    if (k == 0) return;
    // pairs[k - 1] is the newest pair below the removed range's end; older
    // pairs directly before it at or above its offset are dropped.
    size_t stop = k - 1;
    uint32_t at = pairs[stop].offset;
    size_t drop = stop;
    while (drop > 0 && pairs[drop - 1].offset >= at) --drop;
    pairs.erase(pairs.begin() + static_cast<std::ptrdiff_t>(drop),
                pairs.begin() + static_cast<std::ptrdiff_t>(stop));
}

int32_t VHcgn_HasOpenCodeRecord() { return Current() != nullptr; }

uint32_t VHcgn_CodeLocationCount() { return static_cast<uint32_t>(T().records.size()); }

void VHcgn_WriteCodeLocations(const VHimg_writer& write) {
    Table& t = T();
    VHimg_PutSectionHeader(write, VHimg_secCodeLocations, static_cast<uint32_t>(t.records.size()));
    for (size_t r = 0; r < t.records.size(); ++r) {
        const Record& record = t.records[r];
        const bool working = t.working && r + 1 == t.records.size();
        const Pair* pairs = working ? t.mainPairs.data() : t.stored.data() + record.begin;
        const size_t count = working ? t.mainPairs.size() : record.count;
        VHCGN_CHECK(VHcgn_modImageWriter, count != 0);
        VHimg_codeLocationRecord header;
        header.fileOffset = record.file;
        header.first = record.first;
        header.last = record.last;
        header.pairCount = static_cast<uint32_t>(count);
        VHimg_PutRecord(write, header);
        for (size_t i = count; i-- > 0;) {
            VHimg_codePositionPair pair;
            pair.codeOffset = pairs[i].offset;
            pair.line = pairs[i].line;
            VHimg_PutRecord(write, pair);
        }
    }
}
