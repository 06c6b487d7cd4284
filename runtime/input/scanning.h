// Scanning contexts: a match context (the capture slots of the program's
// pattern variables and the first-character dispatch tables) and a scan
// input (the read state over one input source: marks for backtracking,
// choice points, capture bookkeeping, segments of markup data and the text
// that no rule matched). Both nest; the current pair is what the
// pattern-matching instructions work on.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "image.h"
#include "run_time.h"
#include "runtime/input/input_sources.h"
#include "vm/machine.h"

// Module number of the internal errors of the input side.
inline constexpr int32_t VHio_moduleInput = 3114;

// Bits of the state flags of a scan input (and of its marks).
enum : uint32_t {
    VHio_scanEndOfData = 1u << 28,
    VHio_scanStartOfValue = 1u << 29,
    VHio_scanEndOfInput = 1u << 30,
    VHio_scanRepeatDone = 1u << 31,  // marks only
};

// Feed flags of VHio_AppendInputText.
enum : uint32_t {
    VHio_feedEndOfData = 1u << 28,
    VHio_feedNewStart = 1u << 29,
    VHio_feedEndOfInput = 1u << 30,
};

struct VHio_captureSlot {
    const char* start;
    size_t length;
    int32_t set;
    int32_t owned;  // lives in a saved-text block, not in the input buffer
};

// A rule list: code addresses of the rules' matchers, ending with the
// terminal entry (the code that passes one byte through unmatched).
using VHio_ruleList = std::vector<VHvm_slot*>;

struct VHio_dispatchTable {
    std::vector<VHio_ruleList> entries;  // 256 lists, or empty: no table
    // 1 where the list holds a rule besides the terminal entry: every other
    // character passes unmatched without entering any rule.
    std::array<uint8_t, 256> startable{};
    // The rule where the list is that one rule and the terminal entry.
    std::array<const VHvm_slot*, 256> soleRule{};
    // 1 where that rule begins with a head check and no other rule starts
    // with a character of its run: a failed check passes the whole run.
    std::array<uint8_t, 256> soleRunPasses{};
    // Where that rule's check is of an unbounded run followed by one
    // character: that character, else -1.
    std::array<int16_t, 256> soleFollow{};
    // Where every rule of the list begins with a head check: the second
    // characters for which a check of a single first character (a literal's
    // two-character check) can pass, and the indexes of the other checks.
    struct pairFilter {
        bool usable = false;
        std::array<uint64_t, 4> seconds{};
        std::vector<uint32_t> others;
        const VHvm_slot* other = nullptr;  // the only other check
        // With several other checks: the entry in passBytes for the bytes
        // whose lists hold none but those checks' rules, and the one byte
        // outside them where there is only one (else -1).
        uint32_t passIndex = 0;
        int16_t lonelyStop = -1;
    };
    std::vector<pairFilter> pairs;  // 256 filters, or empty
    // Per list with several other checks: 1 for the bytes that start no
    // rule or only rules of those checks. Where every such check has failed
    // for a stretch, no byte of the stretch marked here starts a match.
    std::vector<std::array<uint8_t, 256>> passBytes;
    // The first character whose list is the same as this character's.
    std::array<uint8_t, 256> sameList{};
    // Per rule that is the sole rule of some character's list: 1 for the
    // bytes that start no rule or only that one. soleBytesOf gives the
    // character's entry in soleBytes.
    std::vector<std::array<uint8_t, 256>> soleBytes;
    std::array<uint8_t, 256> soleBytesOf{};
};

struct VHio_matchContext {
    VHio_matchContext* link;  // enclosing context; pool link while free
    uint32_t slotCount;
    VHio_captureSlot* slots;
    const VHio_dispatchTable* mainTable;
    const VHio_dispatchTable* secondTable;
    const VHio_ruleList* endList;
};

struct VHio_mark {
    char* position;
    uint32_t slotMask;
    uint32_t flags;
};

struct VHio_segment {
    VHio_segment* next;
    int32_t kind;  // 1 SDATA, 2 CDATA, 6 data text, 7 processing instruction
    size_t length;
    const void* record;  // entity or processing instruction
    const char* nameText;
    size_t nameLength;
    char* first;
    char* last;  // inclusive
};

struct VHio_choicePoint {
    VHio_choicePoint* next;
    VHio_segment* currentSegment;
    VHio_segment* nextMarkupSegment;
    char* nextMarkupStart;
    VHvm_slot* codePosition;
    VHio_mark* mark;  // the mark-stack entry recorded
    int32_t skipFlag;
    size_t unread;
    size_t fill;
    uint32_t counterDepth;
    uint32_t stringDepth;
};

// One per open element whose rule processes its content: pointers first,
// then the 32-bit fields, then the flags in bytes, so that no field leaves
// a gap.
struct VHio_scanInput {
    VHio_scanInput* link;
    VHio_inputSource* source;
    VHio_matchContext* match;
    std::vector<char*>* savedBlocks;
    VHio_mark* marks;
    VHio_mark* topMark;
    VHio_choicePoint* choicePoints;
    VHio_segment* lastSegment;
    VHio_segment* firstSegment;
    char* nextMarkupStart;
    VHio_segment* nextMarkupSegment;
    VHio_segment* currentSegment;
    size_t pendingCount;
    char* pendingStart;
    uint32_t setSlotMask;
    uint32_t savedSlotMask;
    int32_t skipCount;
    uint32_t firstSlot;
    uint32_t markCapacity;
    uint32_t markCount;
    uint32_t flags;
    // The further open levels the record stands for: scan inputs that waited
    // untouched at their element's content, folded into it
    // (VHio_FoldWaitingScanInput).
    uint32_t foldedLevels;
    uint8_t skipResuming;  // instructions SkipClassRun and SkipCount
    uint8_t emptyGuard;  // instruction GuardEmptyIteration
    uint8_t tracksSegments;
    uint8_t choicePointActive;
    uint8_t secondTable;
    uint8_t contentFlush;  // pending text is flushed as content (VHio_FlushPendingContentText)
    uint8_t lineStartOnly;  // a line start is tested without the start of a value
};
static_assert(sizeof(VHio_scanInput) <= 152, "a scan input per open element is kept small");

extern VHio_matchContext* VHio_currentMatch;
extern VHio_scanInput* VHio_currentScan;
// While the input side of a parse of #CURRENT-INPUT runs: the current input
// of the parse action (its scan registers are the other domain's), and the
// flags of the scan input that held it.
extern struct VHio_inputSource* VHio_parseCurrentInput;
extern uint32_t VHio_parseCurrentInputFlags;

uint32_t VHio_CaptureSlotCount();
uint32_t VHio_MarkStackSize();
const VHio_dispatchTable& VHio_FindTable();
const VHio_ruleList& VHio_FindEndList();
bool VHio_HasSegmentStartTable();
// Whether the program has TRANSLATE rules that markup content runs through.
bool VHio_HasTranslateRules();
// The bytes a TRANSLATE rule can start on (256 flags), when rules start on
// nothing else: text without one of them passes every scan unchanged.
// Null when a rule may fire at the end of the input or at a segment start.
const uint8_t* VHio_TranslateStartBytes();
// The table the TRANSLATE rules of markup content are dispatched by.
const VHio_dispatchTable& VHio_TranslateTable();
// The end of the run of bytes from `from` on that no rule starts on (the
// table's nonzero bytes): the first such byte's index, or the length. Data
// runs are long and rules start on few bytes: four bytes a turn.
inline size_t VHio_UnstartableRun(const uint8_t* startable, const unsigned char* p, size_t from,
                                  size_t length) {
    size_t i = from;
    while (i + 4 <= length &&
           !(startable[p[i]] | startable[p[i + 1]] | startable[p[i + 2]] | startable[p[i + 3]]))
        i += 4;
    while (i < length && !startable[p[i]]) ++i;
    return i;
}
// The terminal entry alone: the candidates of a scan without a table.
const VHio_ruleList& VHio_TerminalList();

VHio_matchContext* VHio_NewMatchContext();
void VHio_ReleaseMatchContext(VHio_matchContext* context);
VHio_scanInput* VHio_NewScanInput(uint32_t firstSlot);
void VHio_ReleaseScanInput(VHio_scanInput* input);
// The scan input reads the source (which may be null) from now on; its old
// source is released, and the caller's reference to the new one passes to it.
void VHio_SetScanSource(VHio_scanInput* input, VHio_inputSource* source);

// A plain context (no tables, no source) that lies below every scope: the
// depth records do not count it, so no scope's unwinding ends it.
void VHio_BeginBaseScanningContext();
void VHio_BeginPlainScanningContext();
void VHio_BeginScanningContext();
void VHio_EndScanningContext();
// A scan input over a fed source whose end list is the PROCESSING-INSTRUCTION
// rules, linked and made current.
void VHio_BeginProcessingInstructionScanningContext();
// The text fed so far to the current scan input is the text of a
// processing-instruction entity: one segment of kind 7 named by the entity,
// which NAMED and VALUED patterns match.
void VHio_MarkProcessingInstructionEntity(const void* record, const char* name, size_t length);
// At run start, for a program with markup-error rules: the scanning context
// that the register bank of domain 3 installs.
void VHio_CreateInitialScanningContext();
// Ends the current scan input; of a record that stands for several levels,
// the innermost level's, the record then going back to how they left it.
void VHio_EndScanInput(bool clearSlots);
// The current scan input waits while its element's content is processed.
// When nothing has touched it nor the scan input it lies on, and both share
// a match context and first slot, the two hold the same and stay so until
// the content ends: it is folded into the one below, so that a deep
// document keeps one record for a run of such levels, not one per level.
void VHio_FoldWaitingScanInput();
// A scan input over a new fed source with its own match context, linked and
// made current (the markup run time's content scans).
void VHio_NewScanningContext(VHio_matchContext** match, VHio_scanInput** input, bool trackSegments);

void VHio_AppendInputText(const char* text, size_t length, uint32_t flags, VHio_scanInput* input);
void VHio_AppendInputSegment(const void* record, const char* name, size_t nameLength,
                             const char* text, size_t length, uint32_t flags,
                             VHio_scanInput* input);

// A slot number beyond the match context's slots, or no context (an internal error).
[[noreturn, gnu::cold]] void VHio_RaiseNoCaptureSlot();
// Each output of a pattern variable reads its slot: inline, no call.
inline VHio_captureSlot& VHio_CaptureSlot(uint32_t n, VHio_scanInput* input) {
    VHio_matchContext* m = input->match;
    if (m == nullptr || n >= m->slotCount) [[unlikely]]
        VHio_RaiseNoCaptureSlot();
    return m->slots[n];
}
inline bool VHio_IsCaptureSlotSet(uint32_t n, VHio_scanInput* input) {
    return VHio_CaptureSlot(n, input).set != 0;
}
// A slot number outside the scan input's 32 slots (an internal error).
[[noreturn, gnu::cold]] void VHio_RaiseSlotOutsideScan();
// Every capture sets a slot: inline, no call.
inline void VHio_SetCaptureSlot(uint32_t n, const char* start, size_t length, int32_t owned,
                                VHio_scanInput* input) {
    if (n < input->firstSlot || n - input->firstSlot >= 32) [[unlikely]]
        VHio_RaiseSlotOutsideScan();
    VHio_captureSlot& slot = VHio_CaptureSlot(n, input);
    slot = VHio_captureSlot{start, length, 1, owned};
    input->setSlotMask |= 1u << (n - input->firstSlot);
}
// Every rule body ends by clearing its captures: inline, visiting only the
// set bits, lowest first.
inline void VHio_ClearCaptureSlots(uint32_t mask, uint32_t firstSlot, VHio_scanInput* input) {
    VHio_matchContext* m = input->match;
    if (m == nullptr) return;
    for (; mask != 0; mask &= mask - 1) {
        uint32_t n = firstSlot + static_cast<uint32_t>(__builtin_ctz(mask));
        if (n >= m->slotCount) [[unlikely]]
            VHio_RaiseNoCaptureSlot();
        m->slots[n].set = 0;
        m->slots[n].owned = 0;
    }
}
// Copies the texts of the set slots that point into the buffer into one
// block of the scan input's own.
void VHio_SaveCapturedTexts(VHio_scanInput* input);
// Frees the saved-text blocks (there is at least one list entry).
void VHio_FreeSavedBlocks(VHio_scanInput* input);
inline void VHio_FreeSavedTexts(VHio_scanInput* input) {
    if (input->savedBlocks != nullptr && !input->savedBlocks->empty()) VHio_FreeSavedBlocks(input);
    input->savedSlotMask = 0;
}

// A mark push where the stack is not made yet or is full (an internal error).
void VHio_PushMarkSlowly(VHio_scanInput* input, uint32_t extraFlags);
[[noreturn]] void VHio_RaiseMarkStackEmpty();
inline void VHio_PushMark(VHio_scanInput* input, uint32_t extraFlags) {
    if (input->marks == nullptr || input->markCount >= input->markCapacity) {
        VHio_PushMarkSlowly(input, extraFlags);
        return;
    }
    if (input->markCount != 0) ++input->topMark;
    ++input->markCount;
    *input->topMark =
        VHio_mark{input->source->readPosition, input->setSlotMask, input->flags | extraFlags};
}
inline void VHio_PopMark(VHio_scanInput* input) {
    if (input->markCount == 0) VHio_RaiseMarkStackEmpty();
    --input->markCount;
    if (input->markCount != 0) --input->topMark;
}
void VHio_ReturnToMark(VHio_scanInput* input, const VHio_mark& mark);
// Back to the oldest choice point; its code position when asked.
void VHio_BacktrackToMark(VHio_scanInput* input, VHvm_slot** codePosition);
void VHio_FreeChoicePoint(VHio_choicePoint* point);
VHio_choicePoint* VHio_NewChoicePoint();

void VHio_FindSegmentAtPosition(VHio_scanInput* input);
void VHio_FindCurrentSegment(VHio_scanInput* input);

void VHio_FlushPendingText(VHio_scanInput* input);
void VHio_FlushPendingContentText(VHio_scanInput* input);
bool VHio_AtLineStartOrValueStart(VHio_scanInput* input);
bool VHio_RunLineStart(VHio_scanInput* input);
// The scan input's own flush of pending text and line-start test.
inline void VHio_FlushPending(VHio_scanInput* input) {
    if (input->contentFlush)
        VHio_FlushPendingContentText(input);
    else
        VHio_FlushPendingText(input);
}
inline bool VHio_AtLineStart(VHio_scanInput* input) {
    return input->lineStartOnly ? VHio_RunLineStart(input) : VHio_AtLineStartOrValueStart(input);
}

[[noreturn]] void VHio_RaiseUnsetPatternVariable(uint32_t variable);

// The current scan input, which must exist and have a source.
[[noreturn]] void VHio_RaiseNoScan();
inline VHio_scanInput* VHio_RequireScan() {
    VHio_scanInput* s = VHio_currentScan;
    if (s == nullptr || s->source == nullptr) VHio_RaiseNoScan();
    return s;
}

// What a runner does on event 8: with an active choice point go back to the
// oldest one (the instruction to run again becomes the one that pushed it),
// then make more input available. The instruction to run again is *retry.
void VHio_RefillForRetry(VHvm_slot** retry);

void VHio_RegisterSourceHandlers(VHvm_opcodeHandler* table);

// Drops what the repetitions of the program learnt of passes over the input
// (a new program's repetitions are numbered anew).
void VHio_ForgetRepetitions();
