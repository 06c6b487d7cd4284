// Scanning contexts, capture slots, marks and choice points, segments,
// feeding, and the instructions that make, select and end scanning contexts.
#include "runtime/input/scanning.h"

#include <cstddef>

#include <cstring>

#include "runtime/input/match_ops.h"
#include "runtime/input/pending_flush.h"
#include "runtime/input/scan_runners.h"
#include "runtime/streams/output_sets.h"
#include "runtime/streams/output_writes.h"
#include "runtime/streams/scopes.h"
#include "system/arena.h"
#include "system/messages.h"
#include "system/support.h"
#include "vm/program.h"
#include "vm/run_errors.h"
#include "vm/stacks.h"

// The head of a chain linked through link, innermost context first. Beginning a context stores the
// old head in the new record's link, and ending one takes the head back from there.
VHio_matchContext* VHio_currentMatch = nullptr;
// The innermost scan input, chained through link like the match contexts. The two chains can
// differ in length, since VHop_BeginScanInput pushes a scan input alone, sharing the current match
// context.
VHio_scanInput* VHio_currentScan = nullptr;
VHio_inputSource* VHio_parseCurrentInput = nullptr;
uint32_t VHio_parseCurrentInputFlags = 0;

namespace {

// Each caller passes its own __LINE__, so the reported number tells which check failed. It does
// not return, so code after a failed check can rely on the condition.
[[noreturn]] void internalError(int line) { VHvm_InternalError(VHio_moduleInput, line); }

// Everything VHio_LoadDispatchTables and VHio_LoadScanCounts derive from a program. Match contexts
// keep plain pointers to the tables and lists in here, so this object has to outlive every context
// that was given them.
struct ScanTables {
    uint32_t slotCount = 0;
    uint32_t markStackSize = 0;
    VHio_dispatchTable findTable;
    VHio_ruleList findEndList;
    VHio_dispatchTable translateTable;
    VHio_dispatchTable translateSecondTable;
    VHio_ruleList translateEndList;
    VHio_ruleList processingInstructionList;
    VHio_ruleList terminalOnly;  // the candidates where a table has no entry
    bool translateRules = false;  // a TRANSLATE rule can start somewhere
    // TRANSLATE rules start only on the bytes their table lists: none runs
    // at the end of the input or at the start of a markup segment.
    bool translateStartsOnBytes = false;
};

// Created by the first call of T(), so reading any table before a program is loaded finds empty
// tables and zero counts rather than a null pointer.
ScanTables* tables = nullptr;
// Free list of match contexts, linked through link. A pooled context keeps its slots array, so the
// next user only has to clear it.
VHio_matchContext* matchPool = nullptr;
VHio_scanInput* scanPool = nullptr;
// Scan inputs are cut from the blocks of an arena of their own: a deep
// document holds one per open element.
VHmpa_arena* scanArena = nullptr;
// Free list of choice points, linked through next rather than link.
VHio_choicePoint* choicePool = nullptr;
// The current pair saved per register bank (0: domain 4, 1: domains 5 and
// 6, 2: domain 3).
VHio_matchContext* savedMatch[3];
// While a bank is loaded its entry here may be out of date, because the live pair is then
// VHio_currentMatch and VHio_currentScan.
VHio_scanInput* savedScan[3];
// The bank the current pair belongs to, or -1 before the first load, when the pair belongs to no
// bank.
int loadedBank = -1;

ScanTables& T() {
    if (tables == nullptr) tables = new ScanTables;
    return *tables;
}

// A delta of -1 becomes 4294967295 in the cast, and the unsigned addition wraps: a count of 3
// becomes 2. A count must not be lowered below 0, as it would wrap to the largest value.
void raiseDepth(uint32_t index, int32_t delta) {
    VHvm_depths->counts[index] += static_cast<uint32_t>(delta);
}

// Frees the whole list and clears every pointer into it, the current and next markup segment
// included, since those point at the records just deleted.
void freeSegments(VHio_scanInput* input) {
    VHio_segment* s = input->firstSegment;
    while (s != nullptr) {
        VHio_segment* next = s->next;
        delete s;
        s = next;
    }
    input->firstSegment = input->lastSegment = nullptr;
    input->currentSegment = input->nextMarkupSegment = nullptr;
    input->nextMarkupStart = nullptr;
}

// Gives the record its mark array on first need. The array stays with the record through the pool,
// so later users of the same record skip the allocation.
void ensureMarks(VHio_scanInput* input) {
    if (input->marks != nullptr) return;
    // The compiler's maximum, with room to spare for nested scans.
    uint32_t capacity = T().markStackSize + 16;
    input->markCapacity = capacity;
    input->marks = static_cast<VHio_mark*>(VHmpa_Allocate(sizeof(VHio_mark) * capacity));
    std::memset(input->marks, 0, sizeof(VHio_mark) * capacity);
    input->topMark = input->marks;
}

// At the start of the buffer there is no byte before the read position to look at, so the answer
// is false. The start of a value is dealt with by VHio_AtLineStartOrValueStart.
bool lineStartSingle(VHio_scanInput* input) {
    VHio_inputSource* s = input->source;
    if (s->readPosition == s->bufferStart) return false;
    return s->readPosition[-1] == VHsys_NewlineText()[0];
}

// The length is checked first so that the comparison never reaches before the buffer: with a
// two-byte newline and only one byte read, the answer is false without comparing.
bool lineStartSequence(VHio_scanInput* input) {
    VHio_inputSource* s = input->source;
    size_t n = VHsys_NewlineLength();
    if (static_cast<size_t>(s->readPosition - s->bufferStart) < n) return false;
    return std::memcmp(s->readPosition - n, VHsys_NewlineText(), n) == 0;
}

bool runLineStart(VHio_scanInput* input) {
    return VHsys_NewlineLength() == 1 ? lineStartSingle(input) : lineStartSequence(input);
}

}  // namespace

// Lifecycle ------------------------------------------------------------------

void VHio_InitScanning() {
    // The pool and chain heads are set to null without freeing what they lead to, so the records
    // of an earlier run have to be released by VHio_TermScanning first.
    delete tables;
    tables = nullptr;
    T();
    matchPool = nullptr;
    scanPool = nullptr;
    scanArena = nullptr;
    choicePool = nullptr;
    VHio_currentMatch = nullptr;
    VHio_currentScan = nullptr;
    for (int i = 0; i < 3; ++i) {
        savedMatch[i] = nullptr;
        savedScan[i] = nullptr;
    }
    loadedBank = -1;
    VHio_InitInputSources();
}

void VHio_TermScanning() {
    // The chains of every bank, the current one included.
    auto releaseChains = [](VHio_scanInput*& scan, VHio_matchContext*& match) {
        // Each scan input is made the current one while it is released, and the former current one
        // is put back afterwards. The scan parameter may itself be VHio_currentScan, so next is
        // read beforehand and the final assignment then moves the global along the chain.
        while (scan != nullptr) {
            VHio_scanInput* next = scan->link;
            VHio_scanInput* saved = VHio_currentScan;
            VHio_currentScan = scan;
            VHio_ReleaseScanInput(scan);
            VHio_currentScan = saved == scan ? nullptr : saved;
            scan = next;
        }
        while (match != nullptr) {
            VHio_matchContext* next = match->link;
            VHio_ReleaseMatchContext(match);
            match = next;
        }
    };
    // A bank whose saved head is also the current head is blanked first. Otherwise the same chain
    // would be released once as the current one and again as the bank's.
    for (int i = 0; i < 3; ++i)
        if (savedScan[i] == VHio_currentScan) savedScan[i] = nullptr;
    for (int i = 0; i < 3; ++i)
        if (savedMatch[i] == VHio_currentMatch) savedMatch[i] = nullptr;
    releaseChains(VHio_currentScan, VHio_currentMatch);
    for (int i = 0; i < 3; ++i) releaseChains(savedScan[i], savedMatch[i]);
    // The sources go after the scan inputs, because releasing a scan input still repositions and
    // releases its source.
    VHio_TermInputSources();
    // The pool is walked before the arena is destroyed, since the records live in the arena but
    // their mark arrays and block vectors were allocated separately and are reached only through
    // them.
    while (scanPool != nullptr) {
        VHio_scanInput* next = scanPool->link;
        VHmpa_Free(scanPool->marks);
        delete scanPool->savedBlocks;
        scanPool = next;
    }
    if (scanArena != nullptr) VHmpa_DestroyArena(scanArena);
    scanArena = nullptr;
    // Match contexts were allocated one by one, not from the arena, so each is freed here after
    // its slots.
    while (matchPool != nullptr) {
        VHio_matchContext* next = matchPool->link;
        VHmpa_Free(matchPool->slots);
        VHmpa_Free(matchPool);
        matchPool = next;
    }
    while (choicePool != nullptr) {
        VHio_choicePoint* next = choicePool->next;
        VHmpa_Free(choicePool);
        choicePool = next;
    }
    delete tables;
    tables = nullptr;
}

// The current pair belongs to the bank that was loaded last: loading
// another bank first puts it back there, so that a switch without a save
// (materialising the scopes of both domains) loses nothing.
void VHio_SaveScanRegisters(int bank) {
    // A save for a bank that is not loaded is ignored: the current pair belongs to another bank
    // and would overwrite what this one holds.
    if (bank != loadedBank) return;
    savedMatch[bank] = VHio_currentMatch;
    savedScan[bank] = VHio_currentScan;
}

void VHio_LoadScanRegisters(int bank) {
    // Loading the loaded bank again must change nothing, since its saved entry may be older than
    // the current pair.
    if (bank == loadedBank) return;
    // On the first load loadedBank is -1 and there is no entry to put the current pair in, so it
    // is simply replaced. From then on, going from bank 0 to bank 1 first stores the pair in entry
    // 0.
    if (loadedBank >= 0) {
        savedMatch[loadedBank] = VHio_currentMatch;
        savedScan[loadedBank] = VHio_currentScan;
    }
    VHio_currentMatch = savedMatch[bank];
    VHio_currentScan = savedScan[bank];
    loadedBank = bank;
}

// Tables ---------------------------------------------------------------------

void VHio_LoadScanCounts(uint32_t slotCount, uint32_t markStackSize) {
    // The counts apply to storage allocated afterwards: a match context that already has slots, or
    // a scan input that already has marks, keeps its old size. They therefore belong before the
    // first context is made.
    T().slotCount = slotCount;
    T().markStackSize = markStackSize;
}

// Turns code offsets into handler slot addresses and precomputes per-byte facts that let the scan
// rule out or pick rules without running them. tableWords holds up to three tables of 256 offset
// lists, and listWords up to three single lists. Absent tables are left without entries, and
// absent lists hold at most the terminal entry.
void VHio_LoadDispatchTables(const std::vector<std::vector<std::vector<uint32_t>>>& tableWords,
                             const std::vector<std::vector<uint32_t>>& listWords,
                             VHvm_slot* (*codeAt)(uint32_t offset)) {
    ScanTables& t = T();
    VHio_ForgetRuleFacts();
    // Slot 1 of the code is the terminal entry put at the end of each list. When it exists, the
    // rules of a list are at indexes 0 to size - 2, which is why later loops run while i + 1 <
    // size.
    VHvm_slot* terminal = VHvm_Program().codeSize > 1 ? VHvm_CodeAddressOfIndex(1) : nullptr;
    auto makeList = [&](const std::vector<uint32_t>& offsets, VHio_ruleList& out) {
        out.clear();
        for (uint32_t offset : offsets) out.push_back(codeAt(offset));
        if (terminal != nullptr) out.push_back(terminal);
    };
    auto makeTable = [&](size_t k, VHio_dispatchTable& out) {
        out.entries.clear();
        out.startable.fill(0);
        out.soleRule.fill(nullptr);
        out.pairs.clear();
        out.passBytes.clear();
        // An absent table keeps an empty entries vector, which is how other code tells that it
        // does not exist. The per-byte arrays must not be relied on in that case beyond those
        // cleared above.
        if (k >= tableWords.size() || tableWords[k].empty()) return;
        out.entries.resize(256);
        for (size_t c = 0; c < 256; ++c) {
            makeList(tableWords[k][c], out.entries[c]);
            // Without a terminal entry every list must be entered as it is.
            out.startable[c] = terminal == nullptr || !tableWords[k][c].empty() ? 1 : 0;
            // A sole rule is recorded only where the list is exactly one rule followed by the
            // terminal entry. Null therefore stands both for no rule and for several, and
            // startable tells those two apart.
            if (terminal != nullptr && tableWords[k][c].size() == 1)
                out.soleRule[c] = out.entries[c][0];
        }
        out.soleRunPasses.fill(0);
        out.soleFollow.fill(-1);
        // For a byte whose sole rule begins with a run check, finds out whether other bytes of
        // that run could start something else. If the rule on 'a' runs over 'a' to 'z' and 'q'
        // also starts a second rule, soleRunPasses is 0 for 'a', because a start inside the run
        // matters. It is 1 if each startable byte of the run has this same sole rule.
        for (size_t c = 0; c < 256; ++c) {
            const VHvm_slot* rule = out.soleRule[c];
            if (rule == nullptr || rule->handler != VHio_HeadRunCheckHandler) continue;
            // The follower is looked up only for runs without an upper bound, and soleFollow stays
            // -1 for all other bytes. The wider signed type leaves room for -1 beside the byte
            // values 0 to 255.
            if (rule[4].word >= VHio_unboundedRun)
                out.soleFollow[c] = static_cast<int16_t>(VHio_HeadCheckFollower(rule));
            // Slot 1 of the check points to a table of class bits per byte, and slot 2 holds the
            // mask that picks the classes of the run.
            const uint32_t* run = static_cast<const uint32_t*>(rule[1].pointer);
            bool passes = true;
            for (size_t b = 0; b < 256 && passes; ++b)
                if ((run[b] & rule[2].word) != 0 && out.startable[b] && out.soleRule[b] != rule)
                    passes = false;
            out.soleRunPasses[c] = passes ? 1 : 0;
        }
        // Maps each byte to the lowest byte with an equal list. If 'a', 'b' and 'c' have the same
        // rules and no lower byte does, all three get 97. The search ends at c itself at the
        // latest.
        for (size_t c = 0; c < 256; ++c) {
            size_t first = 0;
            while (tableWords[k][first] != tableWords[k][c]) ++first;
            out.sameList[c] = static_cast<uint8_t>(first);
        }
        out.soleBytes.clear();
        out.soleBytesOf.fill(0);
        // Builds one byte map per distinct sole rule, shared by the bytes that have it. A byte
        // without a sole rule keeps index 0, which is also a real index, so soleRule has to be
        // checked before soleBytesOf is used.
        for (size_t c = 0; c < 256; ++c) {
            const VHvm_slot* rule = out.soleRule[c];
            if (rule == nullptr) continue;
            size_t first = 0;
            while (out.soleRule[first] != rule) ++first;
            // A lower byte with the same rule has already built the map, so its index is reused.
            if (first < c) {
                out.soleBytesOf[c] = out.soleBytesOf[first];
                continue;
            }
            std::array<uint8_t, 256> bytes{};
            // The map holds 1 for bytes that start nothing or start this same rule alone. With
            // rule R alone on 'a' and 'b' and another rule on 'c', the map of R is 0 at 'c'.
            for (size_t b = 0; b < 256; ++b)
                bytes[b] = !out.startable[b] || out.soleRule[b] == rule ? 1 : 0;
            // At most one entry per character: the index fits in a byte.
            out.soleBytesOf[c] = static_cast<uint8_t>(out.soleBytes.size());
            out.soleBytes.push_back(bytes);
        }
        // The pair filter serves bytes with at least two rules. It collects the second bytes with
        // which the short-headed rules can go on, and keeps the remaining rules by index, so that
        // a pair of bytes can rule out many candidates at once.
        out.pairs.assign(256, {});
        for (size_t c = 0; c < 256; ++c) {
            const VHio_ruleList& list = out.entries[c];
            // A size of 3 is two rules and the terminal entry; shorter lists are covered by
            // soleRule or have nothing to try.
            if (terminal == nullptr || list.size() < 3) continue;
            VHio_dispatchTable::pairFilter& f = out.pairs[c];
            f.usable = true;
            for (uint32_t i = 0; i + 1 < list.size() && f.usable; ++i) {
                const VHvm_slot* rule = list[i];
                // A rule that does not begin with a run check could start on any second byte as
                // far as this table knows, so a single one makes the filter unusable for the whole
                // list.
                if (rule->handler != VHio_HeadRunCheckHandler) {
                    f.usable = false;
                } else if (rule[3].word == 1 && rule[4].word == 1) {
                    // With both run counts equal to 1 the head is a single byte, so the byte after
                    // it must be in the follow class. Each such byte sets one bit in a 256-bit
                    // set: byte 97 is word 1, bit 33.
                    const uint32_t* follow = static_cast<const uint32_t*>(rule[5].pointer);
                    for (unsigned b = 0; b < 256; ++b)
                        if ((follow[b] & rule[6].word) != 0)
                            f.seconds[b >> 6] |= uint64_t{1} << (b & 63);
                } else {
                    // The head may be longer or shorter than one byte here, so the second byte
                    // does not decide and the rule has to be checked on its own.
                    f.others.push_back(i);
                }
            }
            // Discards the seconds and indexes gathered before the unsuitable rule was met, so an
            // unusable filter is also an empty one.
            if (!f.usable) f = {};
            // A lone remaining rule is kept as a direct pointer; with two or more, the pass map
            // below is built instead.
            if (f.others.size() == 1) f.other = list[f.others[0]];
        }
        out.passBytes.clear();
        for (size_t c = 0; c < 256; ++c) {
            VHio_dispatchTable::pairFilter& f = out.pairs[c];
            if (!f.usable || f.others.size() < 2) continue;
            // Equal lists give equal filters, and the lower byte has been handled earlier in this
            // loop, so its results are copied rather than adding a duplicate map.
            if (out.sameList[c] < c) {
                const VHio_dispatchTable::pairFilter& first = out.pairs[out.sameList[c]];
                f.passIndex = first.passIndex;
                f.lonelyStop = first.lonelyStop;
                continue;
            }
            const VHio_ruleList& list = out.entries[c];
            // Tells whether a rule is among those of c that the second byte could not decide. It
            // compares slot addresses, so the same rule listed under another byte is recognised.
            auto checked = [&](const VHvm_slot* rule) {
                for (uint32_t o : f.others)
                    if (list[o] == rule) return true;
                return false;
            };
            std::array<uint8_t, 256> bytes{};
            int stops = 0;
            for (size_t b = 0; b < 256; ++b) {
                const VHio_ruleList& other = out.entries[b];
                bool passes = true;
                // Byte b passes if each of its rules, the terminal entry left out, is one of the
                // remaining rules of c. With R2 and R3 remaining, a byte listing only R2 passes,
                // while one listing the single-byte rule R1 stops.
                for (size_t i = 0; i + 1 < other.size() && passes; ++i) passes = checked(other[i]);
                bytes[b] = !out.startable[b] || passes ? 1 : 0;
                // Remembers the first stopping byte while the count goes on to the end. If bytes
                // 60 and 62 both stop, stops ends at 2 and lonelyStop is set back to -1 below; if
                // only 60 does, it stays 60.
                if (!bytes[b] && ++stops == 1) f.lonelyStop = static_cast<int16_t>(b);
            }
            if (stops != 1) f.lonelyStop = -1;
            f.passIndex = static_cast<uint32_t>(out.passBytes.size());
            out.passBytes.push_back(bytes);
        }
    };
    // Sections 41, 43, 44 and 42, 45, 46 in the order read.
    makeTable(0, t.findTable);
    makeTable(1, t.translateTable);
    makeTable(2, t.translateSecondTable);
    static const std::vector<uint32_t> none;
    makeList(listWords.size() > 0 ? listWords[0] : none, t.findEndList);
    makeList(listWords.size() > 1 ? listWords[1] : none, t.translateEndList);
    makeList(listWords.size() > 2 ? listWords[2] : none, t.processingInstructionList);
    makeList(none, t.terminalOnly);
    // The translate list ends with the compiler's closing entry (and the
    // terminal one): rules stand before them.
    size_t closing = 1 + (terminal != nullptr ? 1 : 0);
    t.translateRules = listWords.size() > 1 && t.translateEndList.size() > closing;
    // Without a terminal entry each byte of a loaded table is marked startable, so this then
    // reports rules even if every list is empty, which errs on the side of scanning.
    for (uint8_t startable : t.translateTable.startable)
        if (startable) t.translateRules = true;
    // Rules that start only on an entity's text (SDATA, CDATA, ENTITY).
    for (uint8_t startable : t.translateSecondTable.startable)
        if (startable) t.translateRules = true;
    // Three things must hold: the byte table exists, the end list has no rule of its own, and
    // there is no second table for segment starts. The terminal entry is needed too, since without
    // it startable does not tell which lists are empty.
    t.translateStartsOnBytes = terminal != nullptr && !t.translateTable.entries.empty() &&
                               t.translateEndList.size() <= closing &&
                               t.translateSecondTable.entries.empty();
}

const VHio_ruleList& VHio_TerminalList() { return T().terminalOnly; }

uint32_t VHio_CaptureSlotCount() { return T().slotCount; }
uint32_t VHio_MarkStackSize() { return T().markStackSize; }
const VHio_dispatchTable& VHio_FindTable() { return T().findTable; }
const VHio_ruleList& VHio_FindEndList() { return T().findEndList; }
bool VHio_HasSegmentStartTable() { return !T().translateSecondTable.entries.empty(); }

bool VHio_HasTranslateRules() { return T().translateRules; }

// Null means that a rule may start elsewhere than on a listed byte, so the caller may not skip
// positions by byte alone. Otherwise the result is 256 flags, owned by the tables and valid until
// they are reloaded or deleted.
const uint8_t* VHio_TranslateStartBytes() {
    return T().translateStartsOnBytes ? T().translateTable.startable.data() : nullptr;
}

const VHio_dispatchTable& VHio_TranslateTable() { return T().translateTable; }

// Records ----------------------------------------------------------------------

VHio_matchContext* VHio_NewMatchContext() {
    // Takes a context from the pool or allocates one, and returns it unlinked and without tables.
    // The caller sets link and whichever tables it needs.
    VHio_matchContext* m = matchPool;
    if (m != nullptr) {
        matchPool = m->link;
    } else {
        m = static_cast<VHio_matchContext*>(VHmpa_Allocate(sizeof(VHio_matchContext)));
        // The zeroing makes slots null in a new record, which the allocation test below depends
        // on.
        std::memset(static_cast<void*>(m), 0, sizeof *m);
    }
    m->link = nullptr;
    m->mainTable = nullptr;
    m->secondTable = nullptr;
    m->endList = nullptr;
    // A recycled context arrives with its slots. A program without capture slots leaves the
    // pointer null.
    if (m->slots == nullptr && T().slotCount != 0) {
        m->slotCount = T().slotCount;
        m->slots =
            static_cast<VHio_captureSlot*>(VHmpa_Allocate(sizeof(VHio_captureSlot) * m->slotCount));
    }
    if (m->slots != nullptr) std::memset(m->slots, 0, sizeof(VHio_captureSlot) * m->slotCount);
    return m;
}

// The link is overwritten to join the pool, so the caller must have read it and unhooked the
// context already. The slots are zeroed but not freed.
void VHio_ReleaseMatchContext(VHio_matchContext* m) {
    if (m->slots != nullptr) std::memset(m->slots, 0, sizeof(VHio_captureSlot) * m->slotCount);
    m->link = matchPool;
    matchPool = m;
}

namespace {

// Clears N bytes in pieces of at most 64, each of which the compiler writes as
// plain vector stores: one clear of a whole scan input record becomes a string
// instruction that is slow to start, on a path taken for every rule body that
// reads input.
template <size_t N>
void ClearInPieces(unsigned char* p) {
    // For N = 150 this clears 64, 64 and 22 bytes. The constexpr test is what ends the recursion:
    // an ordinary if would still instantiate the other branch, where N - 64 wraps around.
    if constexpr (N > 64) {
        std::memset(p, 0, 64);
        ClearInPieces<N - 64>(p + 64);
    } else {
        std::memset(p, 0, N);
    }
}

}  // namespace

namespace {

// A block of new scan inputs for the pool, each without marks or saved blocks.
[[gnu::noinline]] void fillScanPool() {
    // Called with an empty pool, so overwriting scanPool loses nothing. The cells come linked
    // through their link field, and only the three storage fields are set, because clearScanInput
    // preserves exactly those and resets all else.
    if (scanArena == nullptr) scanArena = VHmpa_CreateArena();
    void* first = nullptr;
    VHmpa_NewCellBlock(scanArena, sizeof(VHio_scanInput), offsetof(VHio_scanInput, link), &first);
    for (auto* s = static_cast<VHio_scanInput*>(first); s != nullptr; s = s->link) {
        s->marks = nullptr;
        s->markCapacity = 0;
        s->savedBlocks = nullptr;
    }
    scanPool = static_cast<VHio_scanInput*>(first);
}

// The record cleared but for its storage (marks and saved blocks), with the
// given link, match context and first slot: as BeginScanInput leaves it.
void clearScanInput(VHio_scanInput* s, VHio_scanInput* link, VHio_matchContext* match,
                    uint32_t firstSlot) {
    // The storage fields are taken out before the clear wipes the whole record and are put back
    // after it. foldedLevels is not among them, so a caller that needs it must save it.
    VHio_mark* marks = s->marks;
    uint32_t capacity = s->markCapacity;
    std::vector<char*>* blocks = s->savedBlocks;
    ClearInPieces<sizeof *s>(reinterpret_cast<unsigned char*>(s));
    s->link = link;
    s->match = match;
    s->marks = marks;
    s->markCapacity = capacity;
    s->topMark = marks;
    s->savedBlocks = blocks;
    // Every mark is written when pushed; only the bottom one is looked at
    // while the stack is empty, so it alone is cleared.
    if (s->marks != nullptr) s->marks[0] = VHio_mark{};
    s->firstSlot = firstSlot;
}

// Whether the record is as clearScanInput leaves it, its folded levels aside.
bool untouchedScanInput(const VHio_scanInput* s) {
    // A vector without blocks still counts as untouched, since clearScanInput keeps the vector.
    // The same goes for a mark array whose bottom mark is zero.
    if (s->savedBlocks != nullptr && !s->savedBlocks->empty()) return false;
    if (s->marks != nullptr &&
        (s->marks[0].position != nullptr || s->marks[0].slotMask != 0 || s->marks[0].flags != 0))
        return false;
    // Builds the expected record in a local buffer and compares all bytes, so a newly added field
    // is covered without a change here. The buffer is cleared bytewise like the real record, which
    // keeps padding from making two equal records differ.
    alignas(VHio_scanInput) unsigned char room[sizeof(VHio_scanInput)];
    auto* clear = reinterpret_cast<VHio_scanInput*>(room);
    ClearInPieces<sizeof *clear>(room);
    clear->link = s->link;
    clear->match = s->match;
    clear->marks = s->marks;
    clear->markCapacity = s->markCapacity;
    clear->topMark = s->marks;
    clear->savedBlocks = s->savedBlocks;
    clear->firstSlot = s->firstSlot;
    // The folded count is copied over so that a record already standing for several levels can
    // still be folded further.
    clear->foldedLevels = s->foldedLevels;
    return std::memcmp(room, s, sizeof room) == 0;
}

// Lets go of what the scan input holds: open marks, saved texts, segments,
// choice points and its source.
void letGoOfScanState(VHio_scanInput* input) {
    // Open marks leave the source at the oldest one, so that an enclosing
    // reader of the same source sees those bytes again.
    if (input->source != nullptr) {
        // Marks are undone from the newest to the oldest, so the read position, flags and slot
        // mask end as the oldest mark recorded them. VHio_ReturnToMark does not pop, hence the
        // separate call.
        while (input->markCount > 0) {
            VHio_ReturnToMark(input, *input->topMark);
            VHio_PopMark(input);
        }
    } else {
        // Without a source there is no position to go back to, so the marks are just dropped.
        input->markCount = 0;
    }
    VHio_FreeSavedTexts(input);
    freeSegments(input);
    while (input->choicePoints != nullptr) {
        VHio_choicePoint* next = input->choicePoints->next;
        VHio_FreeChoicePoint(input->choicePoints);
        input->choicePoints = next;
    }
    // The source is given up last, because returning to the marks above still needs its buffer.
    VHio_SetScanSource(input, nullptr);
}

}  // namespace

// Returns a cleared record that is in no chain. The caller sets match and link and makes it
// current.
VHio_scanInput* VHio_NewScanInput(uint32_t firstSlot) {
    if (scanPool == nullptr) fillScanPool();
    VHio_scanInput* s = scanPool;
    scanPool = s->link;
    clearScanInput(s, nullptr, nullptr, firstSlot);
    return s;
}

// As with match contexts, the caller must have read link before, because joining the pool
// overwrites it. Marks and the block vector stay with the record.
void VHio_ReleaseScanInput(VHio_scanInput* input) {
    letGoOfScanState(input);
    input->link = scanPool;
    scanPool = input;
}

// Swaps the source and keeps its count of scan readers right. The scan input takes over the
// caller's hold on the new source; passing null just lets go of the old one.
void VHio_SetScanSource(VHio_scanInput* input, VHio_inputSource* source) {
    if (input->source != nullptr) {
        // The reader count is lowered while the pointer is still valid, before the release.
        --input->source->scanReaders;
        VHio_ReleaseInputSource(&input->source);
    }
    input->source = source;
    if (source != nullptr) ++source->scanReaders;
}

VHio_choicePoint* VHio_NewChoicePoint() {
    VHio_choicePoint* c = choicePool;
    if (c != nullptr)
        choicePool = c->next;
    else
        c = static_cast<VHio_choicePoint*>(VHmpa_Allocate(sizeof(VHio_choicePoint)));
    // Recycled and new records alike are zeroed, so next and the saved segment pointers start out
    // null.
    std::memset(static_cast<void*>(c), 0, sizeof *c);
    return c;
}

// Overwrites next to join the pool, so a caller walking a list has to read next before this call.
void VHio_FreeChoicePoint(VHio_choicePoint* c) {
    c->next = choicePool;
    choicePool = c;
}

// Contexts -----------------------------------------------------------------------

void VHio_BeginBaseScanningContext() {
    // Pushes an empty pair without raising the depth counts. VHio_BeginPlainScanningContext adds
    // the counting for contexts that scopes must be able to unwind.
    VHio_matchContext* m = VHio_NewMatchContext();
    m->link = VHio_currentMatch;
    VHio_currentMatch = m;
    VHio_scanInput* s = VHio_NewScanInput(0);
    s->match = m;
    s->link = VHio_currentScan;
    VHio_currentScan = s;
}

void VHio_BeginPlainScanningContext() {
    VHio_BeginBaseScanningContext();
    raiseDepth(VHvm_depthMatchContexts, 1);
    raiseDepth(VHvm_depthScanInputs, 1);
}

// Makes a pair for translation without linking it or raising a depth, so that the caller can
// either push it or place it in a register bank.
void VHio_NewScanningContext(VHio_matchContext** match, VHio_scanInput** input,
                             bool trackSegments) {
    VHio_matchContext* m = VHio_NewMatchContext();
    m->mainTable = &T().translateTable;
    // An empty second table is given as null, so a context says by itself whether segment starts
    // have rules.
    m->secondTable = T().translateSecondTable.entries.empty() ? nullptr : &T().translateSecondTable;
    m->endList = &T().translateEndList;
    VHio_scanInput* s = VHio_NewScanInput(0);
    VHio_SetScanSource(s, VHio_NewFedInputSource());
    // The pending text starts empty at the read position; text passed over later extends from
    // there.
    s->pendingStart = s->source->readPosition;
    s->lineStartOnly = 1;
    s->contentFlush = 1;
    s->tracksSegments = trackSegments ? 1 : 0;
    s->match = m;
    *match = m;
    *input = s;
}

void VHio_BeginScanningContext() {
    VHio_matchContext* m;
    VHio_scanInput* s;
    // Only after the pair is complete are both halves pushed and both depths raised, which
    // VHio_EndScanningContext undoes together.
    VHio_NewScanningContext(&m, &s, true);
    m->link = VHio_currentMatch;
    VHio_currentMatch = m;
    s->link = VHio_currentScan;
    VHio_currentScan = s;
    raiseDepth(VHvm_depthMatchContexts, 1);
    raiseDepth(VHvm_depthScanInputs, 1);
}

void VHio_BeginProcessingInstructionScanningContext() {
    VHio_matchContext* m = VHio_NewMatchContext();
    // Only the end list is set: the main and second tables stay null, so no rule is chosen by byte
    // here.
    m->endList = &T().processingInstructionList;
    VHio_scanInput* s = VHio_NewScanInput(0);
    VHio_SetScanSource(s, VHio_NewFedInputSource());
    s->pendingStart = s->source->readPosition;
    s->lineStartOnly = 1;
    s->tracksSegments = 0;  // a processing instruction is one segment of its own
    s->flags |= VHio_scanStartOfValue;  // its rules match the whole text from its start
    s->match = m;
    m->link = VHio_currentMatch;
    VHio_currentMatch = m;
    s->link = VHio_currentScan;
    VHio_currentScan = s;
    raiseDepth(VHvm_depthMatchContexts, 1);
    raiseDepth(VHvm_depthScanInputs, 1);
}

void VHio_CreateInitialScanningContext() {
    const VHvm_loadedProgram& p = VHvm_Program();
    // The size test comes before the indexing. Without markup error rules the bank keeps its empty
    // pair.
    if (p.rulesLists.size() <= 2 || p.rulesLists[VHimg_rlMarkupError].code.empty()) return;
    VHio_matchContext* m;
    VHio_scanInput* s;
    VHio_NewScanningContext(&m, &s, false);
    // The pair goes straight into the saved entry of bank 2, and no depth is raised. It becomes
    // current when that bank is next loaded from another one, so this has to run while bank 2 is
    // not the loaded bank.
    savedMatch[2] = m;
    savedScan[2] = s;
}

// Ends one level of the innermost scan input: pending text is written, slots are cleared if asked
// for, the depth is lowered, and then either the folded count drops by one or the record goes back
// to the pool.
void VHio_EndScanInput(bool clearSlots) {
    VHio_scanInput* s = VHio_currentScan;
    if (s == nullptr) internalError(__LINE__);
    // A scan ended by an unwind out of a match attempt has text it passed
    // over unmatched and not yet written; it goes out before the scan ends.
    if (s->source != nullptr && s->pendingCount != 0) VHio_FlushPending(s);
    // The slots are cleared through the match context, so this must come before the record is
    // reset or released.
    if (clearSlots && s->match != nullptr) VHio_ClearCaptureSlots(s->setSlotMask, s->firstSlot, s);
    raiseDepth(VHvm_depthScanInputs, -1);
    if (s->foldedLevels != 0) {
        // The innermost of the levels it stands for ends; the others left it
        // untouched.
        letGoOfScanState(s);
        // The count is read before clearScanInput wipes it. A value of 2 stands for three open
        // levels; ending one leaves 1 in the same, still current record.
        uint32_t folded = s->foldedLevels - 1;
        clearScanInput(s, s->link, s->match, s->firstSlot);
        s->foldedLevels = folded;
        return;
    }
    // The link is read before the release overwrites it.
    VHio_scanInput* enclosing = s->link;
    VHio_ReleaseScanInput(s);
    VHio_currentScan = enclosing;
}

// Merges the innermost scan input into the one below it when both are idle and alike, so deep
// nesting needs no record per level. The depth count is left alone, since the levels still exist
// and are ended one by one in VHio_EndScanInput.
void VHio_FoldWaitingScanInput() {
    VHio_scanInput* s = VHio_currentScan;
    if (s == nullptr) return;
    VHio_scanInput* below = s->link;
    if (below == nullptr || below->source != nullptr || s->source != nullptr ||
        below->match != s->match || below->firstSlot != s->firstSlot)
        return;
    // The record above may itself stand for several levels, and the extra 1 is its own. With 2
    // below and 0 above, the result is 3, meaning four levels. The sum is taken in 64 bits so that
    // a total too large for the field is noticed and nothing is folded.
    uint64_t levels = uint64_t{below->foldedLevels} + s->foldedLevels + 1;
    if (levels > UINT32_MAX || !untouchedScanInput(s) || !untouchedScanInput(below)) return;
    below->foldedLevels = static_cast<uint32_t>(levels);
    // The lower record is made current before the upper one is released, so the current pointer
    // never leads into the pool.
    VHio_currentScan = below;
    VHio_ReleaseScanInput(s);
}

// Ends the match context and then one level of scan input, so both must have been begun together.
// The slots were already zeroed by releasing the context, which is why the scan input is ended
// with false.
void VHio_EndScanningContext() {
    VHio_matchContext* m = VHio_currentMatch;
    if (m == nullptr) internalError(__LINE__);
    VHio_currentMatch = m->link;
    raiseDepth(VHvm_depthMatchContexts, -1);
    VHio_ReleaseMatchContext(m);
    VHio_EndScanInput(false);
}

// Capture slots --------------------------------------------------------------------

void VHio_RaiseNoCaptureSlot() { internalError(__LINE__); }

void VHio_RaiseSlotOutsideScan() { internalError(__LINE__); }

// Copies captured texts that are not yet owned into one new block and points the slots there, so
// that they no longer depend on the input buffer. Bit i of setSlotMask stands for slot firstSlot +
// i.
void VHio_SaveCapturedTexts(VHio_scanInput* input) {
    if (input->setSlotMask == 0 || input->match == nullptr) return;
    size_t total = 0;
    for (uint32_t i = 0; i < 32; ++i)
        if (input->setSlotMask & (1u << i)) {
            VHio_captureSlot& slot = VHio_CaptureSlot(input->firstSlot + i, input);
            // Texts owned from an earlier call are not counted or copied again. With lengths 3 and
            // 5 not owned and a third text owned, the total is 8, and the two texts land at
            // offsets 0 and 3 of the block.
            if (!slot.owned) total += slot.length;
        }
    input->savedSlotMask |= input->setSlotMask;
    // If every new text is empty there is nothing to copy, but the slots are still marked as owned
    // so that later calls pass over them.
    if (total == 0) {
        for (uint32_t i = 0; i < 32; ++i)
            if (input->setSlotMask & (1u << i))
                VHio_CaptureSlot(input->firstSlot + i, input).owned = 1;
        return;
    }
    char* block = static_cast<char*>(VHmpa_Allocate(total));
    // The vector is created on first need and keeps the address of each block, because the slots
    // point into the middle of blocks and cannot be used to free them.
    if (input->savedBlocks == nullptr) input->savedBlocks = new std::vector<char*>;
    input->savedBlocks->push_back(block);
    char* to = block;
    for (uint32_t i = 0; i < 32; ++i) {
        if (!(input->setSlotMask & (1u << i))) continue;
        VHio_captureSlot& slot = VHio_CaptureSlot(input->firstSlot + i, input);
        if (slot.owned) continue;
        // An empty text has no bytes to copy, and memcpy demands valid pointers even for a length
        // of 0.
        if (slot.length != 0) std::memcpy(to, slot.start, slot.length);
        slot.start = to;
        slot.owned = 1;
        to += slot.length;
    }
}

// Requires savedBlocks to be non-null. The emptied vector stays for reuse; slots that point into
// the blocks are not changed here and must not be read afterwards.
void VHio_FreeSavedBlocks(VHio_scanInput* input) {
    for (char* block : *input->savedBlocks) VHmpa_Free(block);
    input->savedBlocks->clear();
}

[[noreturn]] void VHio_RaiseUnsetPatternVariable(uint32_t variable) {
    const VHvm_loadedProgram& p = VHvm_Program();
    const char* name = "";
    uint32_t length = 0;
    // An index outside the table still raises the error, with an empty name.
    if (variable < p.patternVariables.size()) {
        name = p.patternVariables[variable].text;
        length = p.patternVariables[variable].length;
    }
    char* detail = VHsys_ScratchBuffer(0);
    // The name is printed with an explicit length, cut to 200 bytes, so it need not end in a zero
    // byte and leaves room in the scratch buffer.
    VHsys_FormatBounded(detail, VHsys_scratchBufferSize, "For pattern variable '%.*s'.",
                        static_cast<int>(length > 200 ? 200 : length), name);
    VHvm_RaiseRunError(VHerr_unspecifiedPatternVariable, detail, "");
}

// Marks ------------------------------------------------------------------------------

void VHio_PushMarkSlowly(VHio_scanInput* input, uint32_t extraFlags) {
    // Records the read position, the set slots and the flags, with extraFlags added to the mark
    // alone. This path also copes with a missing mark array and checks the capacity.
    ensureMarks(input);
    if (input->markCount >= input->markCapacity) internalError(__LINE__);
    // topMark points at the bottom entry both for an empty stack and for one mark, so it moves
    // only from the second push on. The first mark goes to marks[0], the second to marks[1].
    if (input->markCount != 0) ++input->topMark;
    ++input->markCount;
    *input->topMark =
        VHio_mark{input->source->readPosition, input->setSlotMask, input->flags | extraFlags};
}

void VHio_RaiseMarkStackEmpty() { internalError(__LINE__); }

// Restores what the mark recorded but leaves the mark on the stack, so the caller pops it if it is
// done with it.
void VHio_ReturnToMark(VHio_scanInput* input, const VHio_mark& mark) {
    VHio_inputSource* s = input->source;
    s->readPosition = mark.position;
    // Pending text that already has bytes began earlier and must keep its start; an empty one
    // follows the read position.
    if (input->pendingCount == 0) input->pendingStart = mark.position;
    // With 100 bytes in the buffer and a mark at offset 30, 70 are unread again. It must follow
    // the change of readPosition.
    s->unread = s->fill - static_cast<size_t>(s->readPosition - s->bufferStart);
    input->flags = mark.flags;
    // Only slots set since the mark are cleared: with a current mask of 0111 and a recorded 0001,
    // the difference is 0110. The old mask is needed for this, so it is replaced afterwards.
    VHio_ClearCaptureSlots(input->setSlotMask & ~mark.slotMask, input->firstSlot, input);
    input->setSlotMask = mark.slotMask;
}

// Goes back to the oldest choice point, not the newest, undoing the whole attempt: position,
// flags, slots, counters, strings and segment cursors. At least one choice point is required.
void VHio_BacktrackToMark(VHio_scanInput* input, VHvm_slot** codePosition) {
    VHio_choicePoint* oldest = input->choicePoints;
    if (oldest == nullptr) internalError(__LINE__);
    // The list runs from the newest to the oldest, so each one but the last is freed on the way.
    while (oldest->next != nullptr) {
        VHio_choicePoint* next = oldest->next;
        VHio_FreeChoicePoint(oldest);
        oldest = next;
    }
    input->choicePoints = nullptr;
    // Pops the marks pushed after the choice point until its own is on top. Running out of marks
    // first means that the two records disagree, which is an internal error.
    while (input->topMark != oldest->mark) {
        if (input->markCount == 0) internalError(__LINE__);
        VHio_PopMark(input);
    }
    if (input->markCount == 0) internalError(__LINE__);
    VHio_ReturnToMark(input, *input->topMark);
    VHio_PopMark(input);
    input->choicePointActive = 0;
    // The caller may pass null if it does not want to resume at the recorded instruction.
    if (codePosition != nullptr) *codePosition = oldest->codePosition;
    // Counters can only be popped back to the recorded depth. If there are already fewer, the
    // earlier state cannot be restored.
    if (oldest->counterDepth > VHvm_counters->top) internalError(__LINE__);
    while (VHvm_counters->top > oldest->counterDepth) VHvm_PopCounter();
    if (VHvm_strings->top > oldest->stringDepth)
        VHvm_PopStrings(VHvm_strings->top - oldest->stringDepth);
    input->currentSegment = oldest->currentSegment;
    input->nextMarkupSegment = oldest->nextMarkupSegment;
    input->nextMarkupStart = oldest->nextMarkupStart;
    // Freed last, since the depths and segment cursors above are read from it.
    VHio_FreeChoicePoint(oldest);
}

// Segments ------------------------------------------------------------------------------

void VHio_FindSegmentAtPosition(VHio_scanInput* input) {
    // Segments are in input order, so the search goes on from the current one unless the position
    // lies before it. If no segment covers the position, currentSegment becomes null, and the next
    // search starts from the front.
    char* p = input->source->readPosition;
    VHio_segment* s = input->currentSegment;
    if (s == nullptr || p < s->first) s = input->firstSegment;
    for (; s != nullptr; s = s->next)
        if (s->first <= p && p <= s->last) break;
    input->currentSegment = s;
}

// Despite its name, this sets the next markup segment: the first of kind 1 or 2 that starts at or
// after the read position. Text segments are passed over, and with none ahead both fields become
// null.
void VHio_FindCurrentSegment(VHio_scanInput* input) {
    if (input->firstSegment == nullptr) internalError(__LINE__);
    char* p = input->source->readPosition;
    for (VHio_segment* s = input->firstSegment; s != nullptr; s = s->next)
        if ((s->kind == 1 || s->kind == 2) && s->first >= p && s->last >= p) {
            input->nextMarkupSegment = s;
            input->nextMarkupStart = s->first;
            return;
        }
    input->nextMarkupSegment = nullptr;
    input->nextMarkupStart = nullptr;
}

// Feeding ---------------------------------------------------------------------------------

namespace {

void feedFlags(uint32_t flags, VHio_scanInput* input) {
    // Calls whose flags have a zero top byte change nothing here.
    if ((flags & 0xFF000000u) == 0) return;
    uint32_t ends = 0;
    if (flags & VHio_feedNewStart) {
        input->flags |= VHio_scanStartOfValue;
        input->emptyGuard = 0;
    }
    if (flags & VHio_feedEndOfData) ends |= VHio_scanEndOfData;
    if (flags & VHio_feedEndOfInput) {
        ends |= VHio_scanEndOfInput;
        input->source->inputEnded = 1;
    }
    input->flags |= ends;
    // The end flags also go into every open mark. VHio_ReturnToMark replaces the input's flags
    // with those of the mark, so otherwise backtracking would forget that the input has ended.
    for (uint32_t i = 0; i < input->markCount; ++i) input->marks[i].flags |= ends;
}

// Empties the buffer when a new start is asked for or the previous input has ended; otherwise the
// new text is added behind the old. It has to run before the text is appended, as it sets fill to
// 0.
void newStart(uint32_t flags, VHio_scanInput* input) {
    VHio_inputSource* s = input->source;
    if (!(flags & VHio_feedNewStart) && !s->inputEnded) return;
    s->readPosition = s->bufferStart;
    input->pendingStart = s->bufferStart;
    s->fill = 0;
    VHio_NoteBufferChange(s);
    s->inputEnded = 0;
    // The segments hold addresses of the text just dropped, so they go with it.
    if (input->tracksSegments) freeSegments(input);
}

// Appends at the tail, which keeps the list in input order, as the segment searches require. The
// caller fills in the addresses and lengths.
VHio_segment* newSegment(VHio_scanInput* input, int32_t kind) {
    auto* seg = new VHio_segment{};
    seg->kind = kind;
    if (input->lastSegment != nullptr)
        input->lastSegment->next = seg;
    else
        input->firstSegment = seg;
    input->lastSegment = seg;
    return seg;
}

}  // namespace

// Adds plain text to the buffer. Flags take effect even with a length of 0, so an end can be fed
// without text.
void VHio_AppendInputText(const char* text, size_t length, uint32_t flags, VHio_scanInput* input) {
    newStart(flags, input);
    VHio_inputSource* s = input->source;
    if (length > 0) {
        VHio_AppendToSourceBuffer(s, text, length);
        if (input->tracksSegments) {
            // The address is worked out after the append, from the end of the buffer: with fill at
            // 10 and a length of 4, the text starts at offset 6.
            char* copied = s->bufferStart + s->fill - length;
            VHio_segment* seg = input->lastSegment;
            // Adjacent pieces of plain text share one kind 6 segment: feeding 3 and then 4 bytes
            // gives one segment of length 7. A segment of another kind in between starts a new
            // one.
            if (seg == nullptr || seg->kind != 6) {
                seg = newSegment(input, 6);
                seg->first = copied;
            }
            seg->length += length;
            seg->last = s->bufferStart + s->fill - 1;
        }
    }
    feedFlags(flags, input);
}

// Adds the text as a segment of its own, never merged with a neighbour. The record and name
// pointers are stored as they are, so they must stay valid as long as the segment.
void VHio_AppendInputSegment(const void* record, const char* name, size_t nameLength,
                             const char* text, size_t length, uint32_t flags,
                             VHio_scanInput* input) {
    newStart(flags, input);
    VHio_inputSource* s = input->source;
    VHio_AppendToSourceBuffer(s, text, length);
    if (input->tracksSegments) {
        // The whole flags word is compared: exactly 4 gives kind 1 and any other value kind 2.
        VHio_segment* seg = newSegment(input, flags == 4 ? 1 : 2);
        seg->record = record;
        seg->nameText = name;
        seg->nameLength = nameLength;
        seg->length = length;
        seg->first = s->bufferStart + s->fill - length;
        // An empty segment has last equal to first, so its length, not the distance between the
        // two, tells that it is empty.
        seg->last = length != 0 ? s->bufferStart + s->fill - 1 : seg->first;
        // With no markup segment ahead, this one is the next: the rule
        // dispatch looks for the next one only once it passed the last.
        if (input->nextMarkupSegment == nullptr) {
            input->nextMarkupSegment = seg;
            input->nextMarkupStart = seg->first;
        }
    }
    feedFlags(flags, input);
}

// Describes the unread text of a scan that tracks no segments as one kind 7 segment. Tracking is
// switched on by this, so a second call for the same scan input returns without effect.
void VHio_MarkProcessingInstructionEntity(const void* record, const char* name, size_t length) {
    VHio_scanInput* input = VHio_currentScan;
    if (input == nullptr || input->tracksSegments) return;
    VHio_inputSource* s = input->source;
    input->tracksSegments = 1;
    VHio_segment* seg = newSegment(input, 7);
    seg->record = record;
    seg->nameText = name;
    seg->nameLength = length;
    seg->first = s->readPosition;
    seg->length = static_cast<size_t>(s->bufferStart + s->fill - s->readPosition);
    seg->last = seg->length != 0 ? seg->first + seg->length - 1 : seg->first;
    input->currentSegment = seg;
}

// Flushing and line starts -----------------------------------------------------------------

void VHio_FlushPendingText(VHio_scanInput* input) {
    VHio_WritePendingText(input, VHio_pendingTextFlags);
}
void VHio_FlushPendingContentText(VHio_scanInput* input) {
    VHio_WritePendingText(input, VHio_pendingContentFlags);
}

bool VHio_RunLineStart(VHio_scanInput* input) { return runLineStart(input); }

bool VHio_AtLineStartOrValueStart(VHio_scanInput* input) {
    // At the very beginning there is no newline behind the read position and runLineStart would
    // say false, so the start of a value is asked about first.
    if ((input->flags & VHio_scanStartOfValue) && VHio_AtVeryBeginning(input->source)) return true;
    return runLineStart(input);
}

void VHio_RaiseNoScan() { internalError(__LINE__); }

// Gets more input for an instruction that ran out of it. An active choice point is undone first,
// and then *retry is moved to its instruction if it recorded one; otherwise the caller's own
// instruction runs again.
void VHio_RefillForRetry(VHvm_slot** retry) {
    VHio_scanInput* s = VHio_RequireScan();
    if (s->choicePointActive && s->choicePoints != nullptr) {
        VHvm_slot* position = nullptr;
        VHio_BacktrackToMark(s, &position);
        if (position != nullptr) *retry = position;
    }
    VHio_inputSource* source = s->source;
    if (source->kind == VHio_sourceFed) internalError(__LINE__);  // fed scans suspend; not here
    // The text passed over so far precedes whatever the attempt will write:
    // written now, it need not hold the buffer while the input grows.
    if (s->pendingCount != 0) VHio_FlushPending(s);
    // Progress is judged by comparing the unread count and the flags with those taken before the
    // read. They are taken after the backtracking, which changes both.
    size_t before = source->unread;
    uint32_t flagsBefore = s->flags;
    source->read(source);
    // A read that brings nothing and ends nothing would run the same
    // instruction for ever.
    if (source->unread == before && s->flags == flagsBefore && !VHio_SourceIsExhausted(source))
        source->read(source);
    // If still nothing arrived and no end is flagged, an exhausted source is given its end marks
    // so that the retried instruction can finish. A source that claims to have more is an internal
    // error.
    if (source->unread == before && !(s->flags & (VHio_scanEndOfData | VHio_scanEndOfInput))) {
        if (VHio_SourceIsExhausted(source))
            VHio_GiveEndMarks(source);
        else
            internalError(__LINE__);
    }
}

// Instructions ----------------------------------------------------------------------------

namespace {

// SelectFindTables: the current match context dispatches FIND rules.
void opSelectFindTables() {
    // Redirects the existing context without beginning a new one. FIND rules have no second table,
    // so that pointer is cleared.
    if (VHio_currentMatch == nullptr) internalError(__LINE__);
    VHio_currentMatch->mainTable = &T().findTable;
    VHio_currentMatch->secondTable = nullptr;
    VHio_currentMatch->endList = &T().findEndList;
}

// PassUnmatchedByte: the terminal entry of every rule list: one byte passes unmatched.
int32_t opPassUnmatchedByte() {
    // Extends the pending range by one byte instead of writing it, so a run of unmatched bytes
    // goes out together. From position 10, two passes leave pendingStart at 10 and pendingCount at
    // 2. At the end of the input nothing is added and the body just ends.
    VHio_scanInput* s = VHio_RequireScan();
    VHio_inputSource* src = s->source;
    s->emptyGuard = 0;
    if (s->pendingCount == 0) s->pendingStart = src->readPosition;
    if (src->unread > 0) {
        ++s->pendingCount;
        --src->unread;
        ++src->readPosition;
    }
    return VHvm_evBodyEnd;
}

// FlushPendingText: writes the pending unmatched text.
void opFlushPendingText() { VHio_FlushPendingOfCurrentScan(); }

// EndOfScan: end of the scan step.
int32_t opEndOfScan() {
    // This handler is registered directly, so it moves the instruction pointer itself before
    // returning its event; execution later resumes behind the instruction.
    VHvm_ip += VHvm_lengthOf<VHop_EndOfScan>;
    return VHvm_evEndScanStep;
}

// EndScanningContext: ends the scanning context.
void opEndScanningContext() { VHio_EndScanningContext(); }

// EndScanInput: ends the scan input, clearing its slots with flag 1.
void opEndScanInput() { VHio_EndScanInput(VHvm_ip[1].word == 1); }

// PopScanInputs: ends the scan inputs opened in the current scope beyond the offset.
void opPopScanInputs() {
    // The scope records are materialised before the depth recorded in the top scope is read. With
    // a recorded depth of 2 and an operand of 1 the limit is 3, so a count of 5 ends two scan
    // inputs.
    VHio_TopScope().resume = VHvm_ip;
    VHio_MaterialiseScopeRecords();
    uint32_t limit = VHvm_ip[1].word + VHio_TopScope().depths[VHvm_depthScanInputs];
    // Each call lowers the count by one even for a folded record, so folded levels are ended
    // singly and the limit is met exactly.
    while (VHvm_depths->counts[VHvm_depthScanInputs] > limit && VHio_currentScan != nullptr)
        VHio_EndScanInput(true);
}

// PopMatchContexts: ends the match contexts opened in the current scope beyond the offset.
void opPopMatchContexts() {
    VHio_TopScope().resume = VHvm_ip;
    VHio_MaterialiseScopeRecords();
    uint32_t limit = VHvm_ip[1].word + VHio_TopScope().depths[VHvm_depthMatchContexts];
    // Only match contexts end here, so scan inputs that refer to them have to be ended beforehand
    // by VHop_PopScanInputs or otherwise.
    while (VHvm_depths->counts[VHvm_depthMatchContexts] > limit && VHio_currentMatch != nullptr) {
        VHio_matchContext* m = VHio_currentMatch;
        VHio_currentMatch = m->link;
        raiseDepth(VHvm_depthMatchContexts, -1);
        VHio_ReleaseMatchContext(m);
    }
}

// BeginScanningContext: a new scanning context without tables or source.
void opBeginScanningContext() { VHio_BeginPlainScanningContext(); }

// BeginScanInput: a new scan input in the current match context.
void opBeginScanInput() {
    if (VHio_currentMatch == nullptr) internalError(__LINE__);
    // The operand is the first capture slot, which lets nested scans use separate ranges of the
    // slots in the shared match context.
    VHio_scanInput* s = VHio_NewScanInput(VHvm_ip[1].word);
    s->match = VHio_currentMatch;
    s->link = VHio_currentScan;
    VHio_currentScan = s;
    raiseDepth(VHvm_depthScanInputs, 1);
}

}  // namespace

// Handlers that return an event are put in the table directly, while the void ones go through
// VHvm_SetStepping.
void VHio_RegisterScanningHandlers(VHvm_opcodeHandler* table) {
    VHvm_SetStepping<VHop_SelectFindTables, opSelectFindTables>(table);
    table[VHop_PassUnmatchedByte] = opPassUnmatchedByte;
    VHvm_SetStepping<VHop_FlushPendingText, opFlushPendingText>(table);
    table[VHop_EndOfScan] = opEndOfScan;
    VHvm_SetStepping<VHop_EndScanningContext, opEndScanningContext>(table);
    VHvm_SetStepping<VHop_EndScanInput, opEndScanInput>(table);
    VHvm_SetStepping<VHop_PopScanInputs, opPopScanInputs>(table);
    VHvm_SetStepping<VHop_PopMatchContexts, opPopMatchContexts>(table);
    VHvm_SetStepping<VHop_BeginScanningContext, opBeginScanningContext>(table);
    VHvm_SetStepping<VHop_BeginScanInput, opBeginScanInput>(table);
}
