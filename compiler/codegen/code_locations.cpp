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

struct Record {
    uint32_t file;
    uint32_t first;
    uint32_t last;
    bool open;
    std::vector<Pair> mainPairs;  // oldest first
    std::vector<Pair> sidePairs;  // offsets relative to the side segment
};

std::vector<Record>* records = nullptr;

std::vector<Record>& R() {
    if (records == nullptr) records = new std::vector<Record>;
    return *records;
}

Record* Current() {
    std::vector<Record>& r = R();
    if (r.empty() || !r.back().open) return nullptr;
    return &r.back();
}

}  // namespace

void VHcgn_InitCodeLocations() {
    delete records;
    records = new std::vector<Record>;
}

void VHcgn_TermCodeLocations() {
    delete records;
    records = nullptr;
}

void VHcgn_BeginRuleCodeRecord(uint32_t mainOffset, uint32_t segmentOffset, uint32_t line,
                               uint32_t fileNameOffset) {
    (void)segmentOffset;
    Record record{fileNameOffset, mainOffset, mainOffset, true, {}, {}};
    record.mainPairs.push_back({mainOffset, line});
    R().push_back(std::move(record));
}

void VHcgn_AddCodePositionPair(uint32_t mainOffset, uint32_t segmentOffset, uint32_t line) {
    Record* record = Current();
    if (record == nullptr) return;
    record->mainPairs.push_back({mainOffset, line});
    record->sidePairs.push_back({segmentOffset, line});
}

void VHcgn_EndRuleCodeRecord(uint32_t endOffset) {
    Record* record = Current();
    VHCGN_CHECK(VHcgn_modImageWriter, record != nullptr);
    record->last = endOffset > record->first ? endOffset - 1 : record->first;
    record->open = false;
}

void VHcgn_RelocateCodePositionPairs(uint32_t base) {
    Record* record = Current();
    if (record == nullptr) return;
    for (const Pair& p : record->sidePairs) record->mainPairs.push_back({p.offset + base, p.line});
    record->sidePairs.clear();
}

void VHcgn_ShiftCodePositionPairs(uint32_t position, int64_t shift) {
    Record* record = Current();
    if (record == nullptr || shift == 0) return;
    VHCGN_CHECK(VHcgn_modImageWriter, shift < 0);
    uint64_t d = static_cast<uint64_t>(-shift);
    uint64_t end = position + d;
    std::vector<Pair>& pairs = record->mainPairs;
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

uint32_t VHcgn_CodeLocationCount() { return static_cast<uint32_t>(R().size()); }

void VHcgn_WriteCodeLocations(const VHimg_writer& write) {
    std::vector<Record>& r = R();
    VHimg_PutSectionHeader(write, VHimg_secCodeLocations, static_cast<uint32_t>(r.size()));
    for (const Record& record : r) {
        VHCGN_CHECK(VHcgn_modImageWriter, !record.mainPairs.empty());
        VHimg_codeLocationRecord header;
        header.fileOffset = record.file;
        header.first = record.first;
        header.last = record.last;
        header.pairCount = static_cast<uint32_t>(record.mainPairs.size());
        VHimg_PutRecord(write, header);
        for (size_t i = record.mainPairs.size(); i-- > 0;) {
            VHimg_codePositionPair pair;
            pair.codeOffset = record.mainPairs[i].offset;
            pair.line = record.mainPairs[i].line;
            VHimg_PutRecord(write, pair);
        }
    }
}
