// Pattern-matching instructions around the tests: marks to backtrack to,
// choice points that also remember the value stacks, capture slots, and the
// segment tests over the kinds of markup data.
#include <bit>
#include <cstring>
#include <vector>

#include "runtime/input/pending_flush.h"
#include "runtime/input/scanning.h"
#include "runtime/streams/output_sets.h"
#include "runtime/streams/output_writes.h"
#include "system/arena.h"
#include "system/messages.h"
#include "system/support.h"
#include "vm/instruction_table.h"
#include "vm/program.h"
#include "vm/run_errors.h"
#include "vm/stacks.h"

namespace {

[[noreturn]] void internalError(int line) { VHvm_InternalError(VHio_moduleInput, line); }

inline int32_t jump(unsigned operand) {
    VHvm_ip = VHvm_ip[operand].target;
    return 1;
}

VHio_mark& topMark(VHio_scanInput* s) {
    if (s->markCount == 0) internalError(__LINE__);
    return *s->topMark;
}

void returnAndPop(VHio_scanInput* s) {
    VHio_mark mark = topMark(s);
    VHio_ReturnToMark(s, mark);
    VHio_PopMark(s);
}

void requireUnset(uint32_t slot, VHio_scanInput* s) {
    if (VHio_IsCaptureSlotSet(slot, s)) internalError(__LINE__);
}

// PushMark: push a mark.
void opPushMark() { VHio_PushMark(VHio_RequireScan(), 0); }

// PushRepeatMark: push a mark of a repetition.
void opPushRepeatMark() { VHio_PushMark(VHio_RequireScan(), VHio_scanRepeatDone); }

// PushChoicePoint: a choice point: this instruction, the mark below, the stack depths.
void opPushChoicePoint() {
    VHio_scanInput* s = VHio_RequireScan();
    VHio_choicePoint* c = VHio_NewChoicePoint();
    c->codePosition = VHvm_ip;
    c->counterDepth = VHvm_counters->top;
    c->stringDepth = VHvm_strings->top;
    VHio_PushMark(s, 0);
    c->mark = s->topMark;
    s->choicePointActive = 1;
    if (s->tracksSegments) {
        VHio_segment* seg = s->currentSegment;
        char* p = s->source->readPosition;
        if (seg == nullptr || p < seg->first || p > seg->last) VHio_FindSegmentAtPosition(s);
    }
    c->currentSegment = s->currentSegment;
    c->nextMarkupSegment = s->nextMarkupSegment;
    c->nextMarkupStart = s->nextMarkupStart;
    c->next = s->choicePoints;
    s->choicePoints = c;
}

// CommitChoicePoint: commit the newest choice point.
int32_t opCommitChoicePoint() {
    VHio_scanInput* s = VHio_RequireScan();
    s->flags = topMark(s).flags;
    s->choicePointActive = 0;
    VHio_PopMark(s);
    if (VHio_choicePoint* c = s->choicePoints) {
        s->choicePoints = c->next;
        VHio_FreeChoicePoint(c);
    }
    if (s->tracksSegments && s->firstSegment != nullptr) {
        char* p = s->source->readPosition;
        for (VHio_segment* seg = s->currentSegment; seg != nullptr; seg = seg->next)
            if (seg->first <= p && p <= seg->last) {
                s->currentSegment = seg;
                break;
            }
        if (!(s->nextMarkupSegment != nullptr && s->nextMarkupStart == p))
            VHio_FindCurrentSegment(s);
    }
    return jump(1);
}

// BacktrackToChoicePoint: back to the oldest choice point.
int32_t opBacktrackToChoicePoint() {
    VHio_BacktrackToMark(VHio_RequireScan(), nullptr);
    return jump(1);
}

// DropMark: drop the top mark.
int32_t opDropMark() {
    VHio_PopMark(VHio_RequireScan());
    return jump(1);
}

// The commit of a FIND rule's match, [ClearEmptyGuard] FlushPendingText
// DropMark, in one handler: each does what its instruction does, with the
// instruction pointer at that instruction, so that an error names it.
template <bool ClearGuard>
int32_t opCommitMatch() {
    if constexpr (ClearGuard) {
        VHio_RequireScan()->emptyGuard = 0;
        VHvm_ip += VHvm_lengthOf<VHop_ClearEmptyGuard>;
    }
    VHio_FlushPendingOfCurrentScan();
    VHvm_ip += VHvm_lengthOf<VHop_FlushPendingText>;
    return opDropMark();
}

// ReturnToMark: return to the top mark, which stays.
void opReturnToMark() {
    VHio_scanInput* s = VHio_RequireScan();
    VHio_mark mark = topMark(s);
    VHio_ReturnToMark(s, mark);
}

// AdvanceMark: the top mark moves to the read position.
int32_t opAdvanceMark() {
    VHio_scanInput* s = VHio_RequireScan();
    VHio_mark& mark = topMark(s);
    mark.position = s->source->readPosition;
    mark.flags = s->flags & ~VHio_scanRepeatDone;
    return jump(1);
}

// Repetitions whose body reads only the input (AdvanceMarkOrSkip,
// EndRepetition). From a boundary between two passes of such a body, the
// passes that follow are the same whichever start led there: they end where
// the body first fails, at the same position. A pass through boundaries
// that an earlier one went through goes straight to that one's end, so a
// repetition that later starts inside a long stretch of earlier passes does
// not read the stretch again.
//
// Per repetition: the boundaries of the pass in progress (each the read
// position where the body ended, the one before it being the top mark's
// position), and the boundaries of passes that have ended, each with the
// position where they ended. They hold for one scan input over one content
// of its source's buffer, with the end of the data as it stood then.
struct Repetition {
    const VHio_scanInput* scan = nullptr;
    const VHio_inputSource* source = nullptr;
    uint64_t epoch = 0;
    uint32_t endBits = 0;
    const char* dataEnd = nullptr;
    std::vector<const char*> pass;
    struct Known {
        const char* boundary;
        const char* end;
    };
    std::vector<Known> known;  // open addressing, empty or a power of two
    size_t knownCount = 0;
};
// Numbers beyond this (only a program from outside has them) pass as
// AdvanceMark does.
constexpr uint32_t maximumRepetitions = 65536;
// A pass of fewer boundaries is cheap to go through again: not kept.
constexpr size_t keptPassLength = 8;
// No more boundaries than this are kept for one repetition at a time.
constexpr size_t maximumKnown = size_t{1} << 20;
std::vector<Repetition> repetitions;

// The repetition's record, made current for the scan input: what it holds
// for another scan input, source, buffer content or end of data is dropped.
Repetition* repetitionOf(uint32_t number, const VHio_scanInput* s) {
    // A segment's choice narrows the data without a new buffer content.
    if (number >= maximumRepetitions || s->choicePoints != nullptr) return nullptr;
    if (number >= repetitions.size()) repetitions.resize(number + 1);
    Repetition& r = repetitions[number];
    const VHio_inputSource* src = s->source;
    const uint32_t endBits = s->flags & (VHio_scanEndOfData | VHio_scanEndOfInput);
    const char* dataEnd = endBits != 0 ? src->bufferStart + src->fill : nullptr;
    if (r.scan != s || r.source != src || r.epoch != src->epoch || r.endBits != endBits ||
        r.dataEnd != dataEnd) {
        r.scan = s;
        r.source = src;
        r.epoch = src->epoch;
        r.endBits = endBits;
        r.dataEnd = dataEnd;
        r.pass.clear();
        r.known.clear();
        r.knownCount = 0;
    }
    return &r;
}

inline size_t knownHome(const char* boundary, size_t capacity) {
    return static_cast<size_t>((reinterpret_cast<uintptr_t>(boundary) * 0x9E3779B97F4A7C15ull) >>
                               32) &
           (capacity - 1);
}

const char* knownEnd(const Repetition& r, const char* boundary) {
    if (r.knownCount == 0) return nullptr;
    const size_t capacity = r.known.size();
    for (size_t k = knownHome(boundary, capacity);; k = (k + 1) & (capacity - 1)) {
        const Repetition::Known& e = r.known[k];
        if (e.boundary == boundary) return e.end;
        if (e.boundary == nullptr) return nullptr;
    }
}

void addKnown(Repetition& r, const char* boundary, const char* end) {
    if (r.knownCount * 2 >= r.known.size()) {
        if (r.knownCount >= maximumKnown) {
            r.known.clear();
            r.knownCount = 0;
        }
        std::vector<Repetition::Known> old;
        old.swap(r.known);
        r.known.assign(old.empty() ? 1024 : old.size() * 2, Repetition::Known{nullptr, nullptr});
        r.knownCount = 0;
        for (const Repetition::Known& e : old)
            if (e.boundary != nullptr) addKnown(r, e.boundary, e.end);
    }
    const size_t capacity = r.known.size();
    for (size_t k = knownHome(boundary, capacity);; k = (k + 1) & (capacity - 1)) {
        Repetition::Known& e = r.known[k];
        if (e.boundary == boundary) return;
        if (e.boundary == nullptr) {
            e = Repetition::Known{boundary, end};
            ++r.knownCount;
            return;
        }
    }
}

// The pass in progress ended at `end`: its boundaries lead there.
void passEnded(Repetition& r, const char* end) {
    if (r.pass.size() >= keptPassLength)
        for (const char* boundary : r.pass) addKnown(r, boundary, end);
    r.pass.clear();
}

// AdvanceMarkOrSkip: the body of repetition c has taken a pass.
int32_t opAdvanceMarkOrSkip() {
    VHio_scanInput* s = VHio_RequireScan();
    VHio_mark& mark = topMark(s);
    VHio_inputSource* src = s->source;
    char* here = src->readPosition;
    // A pass that took nothing repeats for ever, as it would without this.
    if (here != mark.position) {
        if (Repetition* r = repetitionOf(VHvm_ip[1].word, s)) {
            if (const char* end = knownEnd(*r, here)) {
                passEnded(*r, end);
                const size_t skipped = static_cast<size_t>(end - here);
                src->readPosition += skipped;
                src->unread -= skipped;
                mark.position = src->readPosition;
                mark.flags = s->flags & ~VHio_scanRepeatDone;
                return jump(3);
            }
            if (!r->pass.empty() && r->pass.back() != mark.position) r->pass.clear();
            r->pass.push_back(here);
        }
    }
    mark.position = here;
    mark.flags = s->flags & ~VHio_scanRepeatDone;
    return jump(2);
}

// EndRepetition: the body of repetition c failed at the top mark's position.
void opEndRepetition() {
    VHio_scanInput* s = VHio_RequireScan();
    Repetition* r = repetitionOf(VHvm_ip[1].word, s);
    if (r == nullptr || r->pass.empty()) return;
    const char* end = topMark(s).position;
    if (r->pass.back() == end)
        passEnded(*r, end);
    else
        r->pass.clear();
}

// RestoreAndDropMark: return to the top mark and drop it.
int32_t opRestoreAndDropMark() {
    returnAndPop(VHio_RequireScan());
    return jump(1);
}

// RestoreAndCaptureEmpty: return to the top mark, drop it, and capture the empty text.
int32_t opRestoreAndCaptureEmpty() {
    VHio_scanInput* s = VHio_RequireScan();
    returnAndPop(s);
    uint32_t slot = VHvm_ip[1].word;
    requireUnset(slot, s);
    VHio_SetCaptureSlot(slot, "", 0, 1, s);
    return jump(3);
}

// RestoreAndTestRepeat: return to the top mark and drop it; branch on a completed repetition.
int32_t opRestoreAndTestRepeat() {
    VHio_scanInput* s = VHio_RequireScan();
    uint32_t markFlags = topMark(s).flags;
    returnAndPop(s);
    if (markFlags & VHio_scanRepeatDone) {
        s->flags &= ~VHio_scanRepeatDone;
        return jump(2);
    }
    return jump(1);
}

// GuardEmptyIteration: leaves a repetition that consumed nothing on two passes in a row.
int32_t opGuardEmptyIteration() {
    VHio_scanInput* s = VHio_RequireScan();
    if (s->source->readPosition <= topMark(s).position) {
        if (s->emptyGuard) return jump(2);
        s->emptyGuard = 1;
        return jump(1);
    }
    s->emptyGuard = 0;
    return jump(1);
}

// ClearEmptyGuard: clear the empty-iteration guard.
void opClearEmptyGuard() { VHio_RequireScan()->emptyGuard = 0; }

// CaptureSinceMark: capture from the top mark to the read position.
int32_t opCaptureSinceMark() {
    VHio_scanInput* s = VHio_RequireScan();
    uint32_t slot = VHvm_ip[1].word;
    requireUnset(slot, s);
    char* from = topMark(s).position;
    VHio_SetCaptureSlot(slot, from, static_cast<size_t>(s->source->readPosition - from), 0, s);
    VHio_PopMark(s);
    return jump(3);
}

// CaptureBetweenMarks: capture between the mark below the top and the top mark.
int32_t opCaptureBetweenMarks() {
    VHio_scanInput* s = VHio_RequireScan();
    uint32_t slot = VHvm_ip[1].word;
    requireUnset(slot, s);
    if (s->markCount < 2) internalError(__LINE__);
    char* to = s->topMark->position;
    char* from = (s->topMark - 1)->position;
    VHio_SetCaptureSlot(slot, from, static_cast<size_t>(to - from), 0, s);
    VHio_PopMark(s);
    VHio_PopMark(s);
    return jump(3);
}

// CaptureSinceMarkOuter and CaptureBetweenMarksOuter: the capture goes to the enclosing scan input,
// as a copy, because this scan input's buffer goes away with it.
void captureOuter(VHio_scanInput* s, uint32_t slot, const char* from, size_t length) {
    if (VHio_IsCaptureSlotSet(slot, s)) internalError(__LINE__);
    VHio_scanInput* outer = s->link;
    if (outer == nullptr || outer->match == nullptr) internalError(__LINE__);
    char* block = static_cast<char*>(VHmpa_Allocate(length == 0 ? 1 : length));
    if (length != 0) std::memcpy(block, from, length);
    if (outer->savedBlocks == nullptr) outer->savedBlocks = new std::vector<char*>;
    outer->savedBlocks->push_back(block);
    if (slot < outer->firstSlot || slot - outer->firstSlot >= 32) internalError(__LINE__);
    outer->savedSlotMask |= 1u << (slot - outer->firstSlot);
    VHio_SetCaptureSlot(slot, block, length, 1, outer);
}

int32_t opCaptureSinceMarkOuter() {
    VHio_scanInput* s = VHio_RequireScan();
    char* from = topMark(s).position;
    captureOuter(s, VHvm_ip[1].word, from, static_cast<size_t>(s->source->readPosition - from));
    VHio_PopMark(s);
    return jump(3);
}

int32_t opCaptureBetweenMarksOuter() {
    VHio_scanInput* s = VHio_RequireScan();
    if (s->markCount < 2) internalError(__LINE__);
    char* to = s->topMark->position;
    char* from = (s->topMark - 1)->position;
    captureOuter(s, VHvm_ip[1].word, from, static_cast<size_t>(to - from));
    VHio_PopMark(s);
    VHio_PopMark(s);
    return jump(3);
}

const VHio_segment& namedSegment(VHio_scanInput* s) {
    const VHio_segment* seg = s->currentSegment;
    if (seg == nullptr || (seg->kind != 1 && seg->kind != 2 && seg->kind != 7))
        internalError(__LINE__);
    return *seg;
}

// CaptureSegmentName: capture the name of the current segment.
void opCaptureSegmentName() {
    VHio_scanInput* s = VHio_RequireScan();
    uint32_t slot = VHvm_ip[1].word;
    requireUnset(slot, s);
    const VHio_segment& seg = namedSegment(s);
    VHio_SetCaptureSlot(slot, seg.nameText != nullptr ? seg.nameText : "", seg.nameLength, 1, s);
}

// PushSegmentName: push the name of the current segment.
void opPushSegmentName() {
    VHio_scanInput* s = VHio_RequireScan();
    const VHio_segment& seg = namedSegment(s);
    VHvm_PushTextString(seg.nameText != nullptr ? seg.nameText : "",
                        static_cast<uint32_t>(seg.nameLength));
}

// ClearAllCaptures: clear every capture of the scan input.
void opClearAllCaptures() {
    VHio_scanInput* s = VHio_RequireScan();
    VHio_ClearCaptureSlots(s->setSlotMask, s->firstSlot, s);
    s->setSlotMask = 0;
    VHio_FreeSavedTexts(s);
}

// ClearCaptures: clear the captures of a mask.
void opClearCaptures() {
    VHio_scanInput* s = VHio_RequireScan();
    VHio_ClearCaptureSlots(VHvm_ip[1].word, s->firstSlot, s);
}

// SaveCapturedTexts: the captured texts are copied out of the buffer once.
void opSaveCapturedTexts() {
    VHio_scanInput* s = VHio_RequireScan();
    if (s->markCount != 0) internalError(__LINE__);
    VHio_SaveCapturedTexts(s);
}

// BranchIfCaptured: branch on a set capture slot.
int32_t opBranchIfCaptured() {
    VHio_scanInput* s = VHio_currentScan;
    if (s == nullptr) internalError(__LINE__);
    return jump(VHio_IsCaptureSlotSet(VHvm_ip[1].word, s) ? 3 : 4);
}

void variableName(uint32_t variable, const char** name, uint32_t* length) {
    const VHvm_loadedProgram& p = VHvm_Program();
    *name = "";
    *length = 0;
    if (variable < p.patternVariables.size()) {
        *name = p.patternVariables[variable].text;
        *length = p.patternVariables[variable].length;
    }
}

const VHio_captureSlot& setSlot(VHio_scanInput* s, uint32_t slot, uint32_t variable) {
    if (s == nullptr || !VHio_IsCaptureSlotSet(slot, s)) VHio_RaiseUnsetPatternVariable(variable);
    return VHio_CaptureSlot(slot, s);
}

// PushCapturedNumber: the captured text as a number on the counter stack.
void opPushCapturedNumber() {
    VHio_scanInput* s = VHio_currentScan;
    const VHio_captureSlot& c = setSlot(s, VHvm_ip[1].word, VHvm_ip[2].word);
    int32_t value = 0;
    if (!VHvm_ParseSignedDecimal(c.start, c.length, &value)) {
        const char* name;
        uint32_t length;
        variableName(VHvm_ip[2].word, &name, &length);
        char* detail = VHsys_ScratchBuffer(0);
        size_t shown = c.length > 50 ? 50 : c.length;
        VHsys_FormatBounded(
            detail, VHsys_scratchBufferSize, "For pattern variable '%.*s' = \"%.*s\".",
            static_cast<int>(length > 200 ? 200 : length), name, static_cast<int>(shown), c.start);
        VHvm_RaiseRunError(VHerr_nonNumericString, detail, "");
    }
    VHvm_PushCounter(value);
}

// PushCapturedLength: the length of the captured text on the counter stack.
void opPushCapturedLength() {
    const VHio_captureSlot& c = setSlot(VHio_currentScan, VHvm_ip[1].word, VHvm_ip[2].word);
    VHvm_PushCounter(static_cast<int32_t>(c.length));
}

// The captured text padded with spaces to the width, before it (flag 8)
// or after it.
[[gnu::noinline]] void outputPadded(const VHio_captureSlot& c, uint32_t flags, size_t padding) {
    static const char spaces[64] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                    ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                    ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                    ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                    ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    auto pad = [&]() {
        for (size_t left = padding; left > 0;) {
            size_t n = left < sizeof spaces ? left : sizeof spaces;
            VHio_WriteToCurrentOutputs(spaces, n, flags, flags);
            left -= n;
        }
    };
    // The text may lie in the input buffer, which a write never moves.
    if (flags & 8u) pad();
    if (c.length != 0) VHio_WriteOutput(c.start, c.length, flags, flags);
    if (!(flags & 8u)) pad();
}

// OutputCapture: the captured text to the current outputs, padded to a width.
void opOutputCapture() {
    VHio_scanInput* s = VHio_currentScan;
    const VHio_captureSlot& c = setSlot(s, VHvm_ip[1].word, VHvm_ip[2].word);
    uint32_t flags = VHvm_ip[3].word;
    uint32_t width = VHvm_ip[4].word;
    if ((flags & 0x4000u) && width != 0xFFFFFFFFu && width > c.length) [[unlikely]] {
        outputPadded(c, flags, width - c.length);
        return;
    }
    // The text may lie in the input buffer, which a write never moves.
    if (c.length != 0) VHio_WriteOutput(c.start, c.length, flags, flags);
}

// Runs of plain writes -------------------------------------------------------

// The plain writes the code generator emits in a row for an output text
// with format items: a capture without flags (OutputCapture), a character
// (WriteCharacter) and a constant text (WriteConstant).
struct PlainWrites {
    VHvm_opcodeHandler capture, character, constant;
};

const PlainWrites& plainWrites() {
    static const PlainWrites known = [] {
        const VHvm_opcodeHandler* handlers = VHvm_HandlerTable();
        return PlainWrites{handlers[VHop_OutputCapture], handlers[VHop_WriteCharacter],
                           handlers[VHop_WriteConstant]};
    }();
    return known;
}

// The piece that the plain write of kind Op at p writes (none when
// empty); returns the instruction after it. The captured text may lie in
// the input buffer, which a write never moves.
template <VHvm_op Op>
[[gnu::always_inline]] inline VHvm_slot* plainPiece(VHvm_slot* p, const char** text,
                                                    size_t* length) {
    if constexpr (Op == VHop_OutputCapture) {
        VHvm_ip = p;
        const VHio_captureSlot& c = setSlot(VHio_currentScan, p[1].word, p[2].word);
        *text = c.start;
        *length = c.length;
    } else if constexpr (Op == VHop_WriteCharacter) {
        *text = reinterpret_cast<const char*>(&p[1].word);  // the low byte comes first
        *length = 1;
    } else {
        *text = static_cast<const char*>(p[2].pointer);
        *length = p[1].word;
    }
    return p + VHvm_lengthOf<Op>;
}

// A run of plain writes that starts with one of kind Op: each writes as its
// instruction would. The quick sink that the first piece finds takes the
// pieces after it as long as its buffer has room (nothing those pieces do
// changes what it depends on); a piece it cannot take goes the full way,
// after which the sink is looked for again.
template <VHvm_op Op>
int32_t opPlainWriteRun() {
    static_assert(std::endian::native == std::endian::little);
    const PlainWrites& kinds = plainWrites();
    VHio_quickSink sink{nullptr, nullptr};
    bool known = false;
    VHvm_slot* p = VHvm_ip;
    const char* text = nullptr;
    size_t length = 0;
    VHvm_slot* next = plainPiece<Op>(p, &text, &length);
    for (;;) {
        if (length != 0) {
            if (!known) {
                sink = VHio_QuickSink(0, 0);
                known = true;
            }
            if (sink.stream == nullptr || !VHio_WriteToQuickSink(sink, text, length)) {
                // A failed write names the instruction's position.
                VHvm_ip = p;
                VHio_WriteToCurrentOutputs(text, length, 0, 0);
                known = false;
            }
        }
        p = next;
        if (p->handler == kinds.character)
            next = plainPiece<VHop_WriteCharacter>(p, &text, &length);
        else if (p->handler == kinds.constant)
            next = plainPiece<VHop_WriteConstant>(p, &text, &length);
        else if (p->handler == kinds.capture && p[3].word == 0)
            next = plainPiece<VHop_OutputCapture>(p, &text, &length);
        else
            break;
    }
    VHvm_ip = p;
    return 1;
}

// Segment choice points --------------------------------------------------------

// Narrows the source to the rest of a run of segments, recording what to
// restore in a new choice point.
void pushSegmentChoice(VHio_scanInput* s, VHio_segment* first, VHio_segment* lastIncluded,
                       bool skip, uint32_t flags) {
    VHio_inputSource* src = s->source;
    VHio_choicePoint* c = VHio_NewChoicePoint();
    c->currentSegment = first;
    c->codePosition = VHvm_ip;
    c->skipFlag = skip ? 1 : 0;
    c->unread = src->unread;
    c->fill = src->fill;
    VHio_PushMark(s, 0);
    c->mark = s->topMark;
    c->next = s->choicePoints;
    s->choicePoints = c;
    size_t offset = static_cast<size_t>(src->readPosition - src->bufferStart);
    size_t end = static_cast<size_t>(lastIncluded->last + 1 - src->bufferStart);
    if (lastIncluded->length == 0)
        end = static_cast<size_t>(lastIncluded->first - src->bufferStart);
    if (end < offset) end = offset;
    if (end > src->fill) end = src->fill;
    src->unread = end - offset;
    src->fill = end;
    s->flags = flags;
}

int32_t opTestSegment() {
    VHio_scanInput* s = VHio_RequireScan();
    // The segment at the read position: the scan may have moved on since
    // the current segment was last looked up.
    if (s->tracksSegments) {
        const VHio_segment* at = s->currentSegment;
        const char* p = s->source->readPosition;
        if (at == nullptr || p < at->first || p > at->last) VHio_FindSegmentAtPosition(s);
    }
    VHio_segment* seg = s->currentSegment;
    uint32_t selector = VHvm_ip[1].word;
    if (selector < 1 || selector > 8) internalError(__LINE__);
    const bool inputEnded = (s->flags & VHio_scanEndOfInput) != 0;
    if (seg == nullptr) {
        if (!inputEnded) return VHvm_evNeedInput;
        return jump(3);
    }
    const uint32_t endFlags = VHio_scanEndOfData | VHio_scanEndOfInput;
    char* p = s->source->readPosition;
    switch (selector) {
    case 1:
    case 2:
    case 3: {
        bool kindOk = selector == 3 ? (seg->kind == 1 || seg->kind == 2)
                                    : seg->kind == static_cast<int32_t>(selector);
        if (!kindOk || seg->first != p) return jump(3);
        pushSegmentChoice(s, seg, seg, true, endFlags);
        return jump(2);
    }
    case 4:
    case 5: {
        int32_t excluded = selector == 4 ? 2 : 1;
        if (seg->kind == excluded) return jump(3);
        VHio_segment* last = seg;
        bool reachedEnd = true;
        for (VHio_segment* n = seg->next; n != nullptr; n = n->next) {
            if (n->kind == excluded) {
                reachedEnd = false;
                break;
            }
            last = n;
        }
        pushSegmentChoice(
            s, seg, last, false,
            reachedEnd && !inputEnded ? 0u : static_cast<uint32_t>(VHio_scanEndOfInput));
        return jump(2);
    }
    case 6: {
        if (seg->kind != 6) return jump(3);
        bool growing = seg->next == nullptr && !inputEnded;
        pushSegmentChoice(s, seg, seg, false, growing ? 0 : endFlags);
        return jump(2);
    }
    case 7:
        if (seg->kind != 7) return jump(3);
        pushSegmentChoice(s, seg, seg, true, endFlags);
        return jump(2);
    default: {
        VHio_segment* last = seg;
        while (last->next != nullptr) last = last->next;
        pushSegmentChoice(s, seg, last, false,
                          inputEnded ? static_cast<uint32_t>(VHio_scanEndOfInput) : 0u);
        return jump(2);
    }
    }
}

// CommitSegmentChoice: a segment choice point ends after a success.
int32_t opCommitSegmentChoice() {
    VHio_scanInput* s = VHio_RequireScan();
    s->flags = topMark(s).flags;
    VHio_PopMark(s);
    VHio_choicePoint* c = s->choicePoints;
    if (c == nullptr) internalError(__LINE__);
    s->choicePoints = c->next;
    VHio_inputSource* src = s->source;
    src->unread += c->fill - src->fill;
    src->fill = c->fill;
    char* p = src->readPosition;
    VHio_segment* seg = c->currentSegment;
    if (seg != nullptr && c->skipFlag) seg = seg->next;
    for (; seg != nullptr; seg = seg->next)
        if (seg->first <= p && p <= seg->last) break;
    s->currentSegment = seg;
    if (seg == nullptr) {
        s->nextMarkupSegment = nullptr;
        s->nextMarkupStart = nullptr;
    }
    VHio_FreeChoicePoint(c);
    return jump(1);
}

// AbandonSegmentChoice: a segment choice point ends after a failure.
int32_t opAbandonSegmentChoice() {
    VHio_scanInput* s = VHio_RequireScan();
    returnAndPop(s);
    VHio_choicePoint* c = s->choicePoints;
    if (c == nullptr) internalError(__LINE__);
    s->choicePoints = c->next;
    s->currentSegment = c->currentSegment;
    s->source->unread = c->unread;
    s->source->fill = c->fill;
    VHio_FreeChoicePoint(c);
    return jump(1);
}

}  // namespace

void VHio_ForgetRepetitions() { std::vector<Repetition>().swap(repetitions); }

void VHio_RegisterFusedWriteHandlers(VHvm_fusedHandlers* fused) {
    fused->writeRunFromCapture = opPlainWriteRun<VHop_OutputCapture>;
    fused->writeRunFromCharacter = opPlainWriteRun<VHop_WriteCharacter>;
    fused->writeRunFromConstant = opPlainWriteRun<VHop_WriteConstant>;
    fused->commitMatch = opCommitMatch<false>;
    fused->commitMatchClearingGuard = opCommitMatch<true>;
}

void VHio_RegisterMarkHandlers(VHvm_opcodeHandler* table) {
    VHvm_SetStepping<VHop_PushMark, opPushMark>(table);
    VHvm_SetStepping<VHop_PushRepeatMark, opPushRepeatMark>(table);
    VHvm_SetStepping<VHop_PushChoicePoint, opPushChoicePoint>(table);
    table[VHop_CommitChoicePoint] = opCommitChoicePoint;
    table[VHop_BacktrackToChoicePoint] = opBacktrackToChoicePoint;
    table[VHop_DropMark] = opDropMark;
    VHvm_SetStepping<VHop_ReturnToMark, opReturnToMark>(table);
    table[VHop_AdvanceMark] = opAdvanceMark;
    table[VHop_AdvanceMarkOrSkip] = opAdvanceMarkOrSkip;
    VHvm_SetStepping<VHop_EndRepetition, opEndRepetition>(table);
    table[VHop_RestoreAndDropMark] = opRestoreAndDropMark;
    table[VHop_RestoreAndCaptureEmpty] = opRestoreAndCaptureEmpty;
    table[VHop_RestoreAndTestRepeat] = opRestoreAndTestRepeat;
    table[VHop_GuardEmptyIteration] = opGuardEmptyIteration;
    VHvm_SetStepping<VHop_ClearEmptyGuard, opClearEmptyGuard>(table);
    table[VHop_CaptureSinceMark] = opCaptureSinceMark;
    table[VHop_CaptureBetweenMarks] = opCaptureBetweenMarks;
    table[VHop_CaptureSinceMarkOuter] = opCaptureSinceMarkOuter;
    table[VHop_CaptureBetweenMarksOuter] = opCaptureBetweenMarksOuter;
    VHvm_SetStepping<VHop_CaptureSegmentName, opCaptureSegmentName>(table);
    VHvm_SetStepping<VHop_PushSegmentName, opPushSegmentName>(table);
    VHvm_SetStepping<VHop_ClearAllCaptures, opClearAllCaptures>(table);
    VHvm_SetStepping<VHop_ClearCaptures, opClearCaptures>(table);
    VHvm_SetStepping<VHop_SaveCapturedTexts, opSaveCapturedTexts>(table);
    table[VHop_BranchIfCaptured] = opBranchIfCaptured;
    VHvm_SetStepping<VHop_PushCapturedNumber, opPushCapturedNumber>(table);
    VHvm_SetStepping<VHop_PushCapturedLength, opPushCapturedLength>(table);
    VHvm_SetStepping<VHop_OutputCapture, opOutputCapture>(table);
    table[VHop_TestSegment] = opTestSegment;
    table[VHop_CommitSegmentChoice] = opCommitSegmentChoice;
    table[VHop_AbandonSegmentChoice] = opAbandonSegmentChoice;
}
