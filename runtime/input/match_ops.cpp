// Pattern-matching instructions that consume or test input bytes: literals
// (constant, or on the string stack, exact or letter-folded),
// bytes, character classes, bounded runs, value, line and word boundaries,
// and skipping. Every test works on partial input: when the buffered bytes
// cannot decide and more may come, the handler returns 8 and the runner runs
// the same instruction again once more input is buffered.
#include <cstring>
#include <string>

#include "runtime/input/match_ops.h"
#include "runtime/input/scanning.h"
#include "system/messages.h"
#include "system/support.h"
#include "system/chartables.h"
#include "vm/run_errors.h"
#include "vm/program.h"
#include "vm/stacks.h"

namespace {

[[noreturn]] void internalError(int line) { VHvm_InternalError(VHio_moduleInput, line); }

inline bool ended(const VHio_scanInput* s) {
    return (s->flags & (VHio_scanEndOfData | VHio_scanEndOfInput)) != 0;
}

inline int32_t jump(unsigned operand) {
    VHvm_ip = VHvm_ip[operand].target;
    return 1;
}

inline void consume(VHio_inputSource* src, size_t n) {
    src->unread -= n;
    src->readPosition += n;
}

inline bool inClass(const VHvm_slot* ip, unsigned char c) {
    const uint32_t* table = static_cast<const uint32_t*>(ip[1].pointer);
    return (table[c] & ip[2].word) != 0;
}

bool isWordByte(unsigned char c) { return VHsys_IsLetter(c) || VHsys_IsDigit(c); }

// Bounded runs (MatchByteRun, MatchClassRun): the minimum still required below the top of the
// counter stack, the maximum still allowed on top. The run takes as many
// bytes as match, up to the maximum; fewer than the minimum fail it. When
// the buffered bytes run out before either limit decides, what was taken is
// consumed, the limits are lowered by it, and more input is asked for.
template <class Matches>
[[gnu::noinline]] int32_t boundedRun(unsigned successOperand, Matches matches, const void* table,
                                     uint32_t mask) {
    const unsigned failureOperand = successOperand + 1;
    VHio_scanInput* s = VHio_RequireScan();
    VHio_inputSource* src = s->source;
    VHvm_counterStack* cs = VHvm_counters;
    if (cs->top < 2) internalError(__LINE__);
    int32_t& maximum = cs->entries[cs->top];
    int32_t& minimum = cs->entries[cs->top - 1];
    auto finish = [&](unsigned target) {
        VHvm_PopCounters(2);
        return jump(target);
    };
    const size_t need = minimum > 0 ? static_cast<size_t>(minimum) : 0;
    if (src->unread < need && ended(s)) return finish(failureOperand);
    // The maximum is never below the minimum still required.
    size_t allowed = maximum > 0 ? static_cast<size_t>(maximum) : 0;
    if (allowed < need) allowed = need;
    const size_t limit = src->unread < allowed ? src->unread : allowed;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(src->readPosition);
    const size_t n = VHio_ScanRun(src, p, limit, table, mask, matches);
    consume(src, n);
    if (n < need) {
        if (src->unread > 0) return finish(failureOperand);
        maximum = static_cast<int32_t>(allowed - n);
        minimum = static_cast<int32_t>(need - n);
        return VHvm_evNeedInput;
    }
    if (n < allowed && src->unread == 0 && !ended(s)) {
        maximum = static_cast<int32_t>(allowed - n);
        minimum = 0;
        return VHvm_evNeedInput;
    }
    return finish(successOperand);
}

// The common case of a bounded run, settled by the buffered bytes: limits
// that are not negative, at least the minimum buffered, and a run that ends
// before the buffered bytes do or reaches its maximum. Then the run is
// consumed and the jump made from the run's instruction at ip (success
// operand, failure after it); false, with nothing done, for anything else,
// which boundedRun takes, also waiting for more input.
template <class Matches>
[[gnu::always_inline]] inline bool settledRun(VHio_inputSource* src, int32_t minimum,
                                              int32_t maximum, const VHvm_slot* ip,
                                              unsigned successOperand, Matches matches,
                                              const void* table, uint32_t mask) {
    const size_t unread = src->unread;
    if (minimum < 0 || maximum < minimum || unread < static_cast<size_t>(minimum)) return false;
    const size_t allowed = static_cast<size_t>(maximum);
    const size_t limit = unread < allowed ? unread : allowed;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(src->readPosition);
    const size_t n = VHio_ScanRun(src, p, limit, table, mask, matches);
    if (n < unread || n == allowed) {
        consume(src, n);
        VHvm_ip =
            ip[n >= static_cast<size_t>(minimum) ? successOperand : successOperand + 1].target;
        return true;
    }
    return false;
}

// A bounded run with its limits on the counter stack.
template <class Matches>
inline int32_t run(unsigned successOperand, Matches matches, const void* table, uint32_t mask) {
    const VHio_scanInput* s = VHio_currentScan;
    const VHvm_counterStack* cs = VHvm_counters;
    if (s != nullptr && s->source != nullptr && cs->top >= 2) [[likely]] {
        if (settledRun(s->source, cs->entries[cs->top - 1], cs->entries[cs->top], VHvm_ip,
                       successOperand, matches, table, mask)) {
            VHvm_PopCounters(2);
            return 1;
        }
    }
    return boundedRun(successOperand, matches, table, mask);
}

// MatchVariableValue: the text of a pattern variable.
int32_t opMatchVariableValue() {
    VHio_scanInput* s = VHio_RequireScan();
    uint32_t slot = VHvm_ip[1].word;
    if (!VHio_IsCaptureSlotSet(slot, s)) VHio_RaiseUnsetPatternVariable(VHvm_ip[2].word);
    const VHio_captureSlot& c = VHio_CaptureSlot(slot, s);
    // The text may lie in the buffer the match reads: compare from a copy
    // only when it overlaps what is consumed (it never moves during a test).
    int32_t r = VHio_MatchLiteral(c.start, c.length, s);
    if (r == VHvm_evNeedInput) return r;
    return jump(r == 13 ? 3 : 4);
}

// MatchByte: one byte.
int32_t opMatchByte() {
    VHio_scanInput* s = VHio_RequireScan();
    char c = static_cast<char>(VHvm_ip[1].word & 0xFF);
    VHio_inputSource* src = s->source;
    // A buffered byte settles it at once.
    if (src->unread != 0) {
        if (*src->readPosition != c) return jump(3);
        consume(src, 1);
        return jump(2);
    }
    int32_t r = VHio_MatchLiteral(&c, 1, s);
    if (r == VHvm_evNeedInput) return r;
    return jump(r == 13 ? 2 : 3);
}

// MatchByteRun: a run of one byte.
int32_t opMatchByteRun() {
    const unsigned char byte = static_cast<unsigned char>(VHvm_ip[1].word & 0xFF);
    return run(
        2, [byte](unsigned char c) { return c == byte; }, nullptr, byte);
}

// MatchClassByte: one byte of a class.
int32_t opMatchClassByte() {
    VHio_scanInput* s = VHio_RequireScan();
    VHio_inputSource* src = s->source;
    if (src->unread == 0) {
        if (!ended(s)) return VHvm_evNeedInput;
        return jump(4);
    }
    if (inClass(VHvm_ip, static_cast<unsigned char>(*src->readPosition))) {
        consume(src, 1);
        return jump(3);
    }
    return jump(4);
}

// The test of the class of a MatchClassRun instruction at ip.
inline auto classTest(const VHvm_slot* ip) {
    const uint32_t* table = static_cast<const uint32_t*>(ip[1].pointer);
    const uint32_t mask = ip[2].word;
    return [table, mask](unsigned char c) { return (table[c] & mask) != 0; };
}

// MatchClassRun: a run of class bytes.
int32_t opMatchClassRun() {
    return run(3, classTest(VHvm_ip), VHvm_ip[1].pointer, VHvm_ip[2].word);
}

// A class run whose limits the instructions before it push as constants
// (PushConstant and DupCounter, or PushTwoConstants), Offset slots after
// the first of them: where the buffered bytes settle it, as run settles it,
// it is taken with the limits from the code, and the counter stack, to
// which the pushes and the run's pop come to nothing, is left alone.
// Otherwise the pushes are made and the run goes on as its own
// instruction, which may wait for more input.
template <unsigned Offset>
[[gnu::always_inline]] inline int32_t constantClassRun(int32_t minimum, int32_t maximum) {
    const VHio_scanInput* s = VHio_currentScan;
    if (s != nullptr && s->source != nullptr) [[likely]] {
        const VHvm_slot* ip = VHvm_ip + Offset;
        if (settledRun(s->source, minimum, maximum, ip, 3, classTest(ip), ip[1].pointer,
                       ip[2].word))
            return 1;
    }
    VHvm_PushCounter(minimum);
    VHvm_PushCounter(maximum);
    VHvm_ip += Offset;
    return opMatchClassRun();
}

// PushConstant, DupCounter, MatchClassRun: a run of exactly that many bytes.
int32_t opConstantClassRun() {
    const int32_t count = VHvm_ip[1].value;
    return constantClassRun<VHvm_lengthOf<VHop_PushConstant> + VHvm_lengthOf<VHop_DupCounter>>(
        count, count);
}

// PushTwoConstants, MatchClassRun: a run of at least the first, at most the
// second.
int32_t opTwoConstantsClassRun() {
    return constantClassRun<VHvm_lengthOf<VHop_PushTwoConstants>>(VHvm_ip[1].value,
                                                                  VHvm_ip[2].value);
}

// PushMark, a class run whose limits the code pushes as constants (as
// opConstantClassRun or opTwoConstantsClassRun take it), and CaptureSinceMark
// where the run succeeds: a run captured whole. Where the buffered bytes
// settle the run and it matches, its text is captured from where it began,
// and the mark that the capture would pop is never pushed. Otherwise the
// mark is pushed where the run began, as PushMark pushes it, and the code
// goes on as it would without the fusion: at the run's failure, which drops
// the mark; at the capture, when its slot is set already; or, where only more
// input can settle the run, with the run's own handler.
int32_t opCapturedClassRun() {
    const VHvm_slot* limits = VHvm_ip + VHvm_lengthOf<VHop_PushMark>;
    VHio_scanInput* s = VHio_currentScan;
    if (s != nullptr && s->source != nullptr) [[likely]] {
        // The loader gave the instruction of the limits the fused handler
        // of its kind of run.
        const bool exact = limits->handler == opConstantClassRun;
        const VHvm_slot* run =
            limits + (exact ? VHvm_lengthOf<VHop_PushConstant> + VHvm_lengthOf<VHop_DupCounter>
                            : VHvm_lengthOf<VHop_PushTwoConstants>);
        const int32_t minimum = limits[1].value;
        const int32_t maximum = exact ? minimum : limits[2].value;
        VHio_inputSource* src = s->source;
        char* start = src->readPosition;
        if (settledRun(src, minimum, maximum, run, 3, classTest(run), run[1].pointer,
                       run[2].word)) {
            const VHvm_slot* capture = run[3].target;
            if (VHvm_ip == capture && !VHio_IsCaptureSlotSet(capture[1].word, s)) {
                VHio_SetCaptureSlot(capture[1].word, start,
                                    static_cast<size_t>(src->readPosition - start), 0, s);
                VHvm_ip = capture[3].target;
                return 1;
            }
            VHio_PushMark(s, 0);
            s->topMark->position = start;
            return 1;
        }
    }
    VHio_PushMark(VHio_RequireScan(), 0);
    VHvm_ip = const_cast<VHvm_slot*>(limits);
    return limits->handler();
}

// TestValueEnd: the end of the value.
int32_t opTestValueEnd() {
    VHio_scanInput* s = VHio_RequireScan();
    if (s->source->unread != 0) return jump(2);
    if (s->flags & VHio_scanEndOfData) {
        s->flags &= ~VHio_scanEndOfData;
        return jump(1);
    }
    if (!(s->flags & VHio_scanEndOfInput)) return VHvm_evNeedInput;
    return jump(2);
}

// TestValueStart: the start of the value (once, at the very beginning).
int32_t opTestValueStart() {
    VHio_scanInput* s = VHio_RequireScan();
    if ((s->flags & VHio_scanStartOfValue) && VHio_AtVeryBeginning(s->source)) {
        s->flags &= ~VHio_scanStartOfValue;
        return jump(1);
    }
    return jump(2);
}

// TestLineEnd: a line end follows (nothing consumed).
int32_t opTestLineEnd() {
    VHio_scanInput* s = VHio_RequireScan();
    VHio_inputSource* src = s->source;
    size_t n = VHsys_NewlineLength();
    if (src->unread >= n)
        return jump(std::memcmp(src->readPosition, VHsys_NewlineText(), n) == 0 ? 1 : 2);
    if (!ended(s)) return VHvm_evNeedInput;
    return jump(2);
}

// TestLineStart: at a line start.
int32_t opTestLineStart() {
    VHio_scanInput* s = VHio_RequireScan();
    return jump(VHio_AtLineStart(s) ? 1 : 2);
}

// MatchText: a literal text.
int32_t opMatchText() {
    VHio_scanInput* s = VHio_RequireScan();
    int32_t r = VHio_MatchLiteral(static_cast<const char*>(VHvm_ip[2].pointer), VHvm_ip[1].word, s);
    if (r == VHvm_evNeedInput) return r;
    return jump(r == 13 ? 3 : 4);
}

bool wordBefore(const VHio_inputSource* src) {
    return src->readPosition != src->bufferStart &&
           isWordByte(static_cast<unsigned char>(src->readPosition[-1]));
}

// TestWordEnd: the end of a word.
int32_t opTestWordEnd() {
    VHio_scanInput* s = VHio_RequireScan();
    VHio_inputSource* src = s->source;
    if (src->unread > 0)
        return jump(
            !isWordByte(static_cast<unsigned char>(*src->readPosition)) && wordBefore(src) ? 1 : 2);
    if (!ended(s)) return VHvm_evNeedInput;
    return jump(wordBefore(src) ? 1 : 2);
}

// TestWordStart: the start of a word.
int32_t opTestWordStart() {
    VHio_scanInput* s = VHio_RequireScan();
    VHio_inputSource* src = s->source;
    if (src->unread > 0)
        return jump(
            isWordByte(static_cast<unsigned char>(*src->readPosition)) && !wordBefore(src) ? 1 : 2);
    if (!ended(s)) return VHvm_evNeedInput;
    return jump(2);
}

// SkipClassRun: skips bytes that cannot start a pattern: one byte whatever it is,
// then bytes of the class.
int32_t opSkipClassRun() {
    VHio_scanInput* s = VHio_RequireScan();
    VHio_inputSource* src = s->source;
    if (!s->skipResuming) {
        if (src->unread == 0) {
            if (!ended(s)) return VHvm_evNeedInput;
            return jump(4);
        }
        consume(src, 1);
        s->skipResuming = 1;
    }
    while (src->unread > 0) {
        if (!inClass(VHvm_ip, static_cast<unsigned char>(*src->readPosition))) {
            s->skipResuming = 0;
            return jump(3);
        }
        consume(src, 1);
    }
    if (!ended(s)) return VHvm_evNeedInput;
    s->skipResuming = 0;
    return jump(4);
}

// SkipCount: skips the number of bytes on the counter stack.
int32_t opSkipCount() {
    VHio_scanInput* s = VHio_RequireScan();
    VHio_inputSource* src = s->source;
    if (!s->skipResuming) {
        if (VHvm_counters->top == 0) internalError(__LINE__);
        int32_t n = VHvm_PopCounter();
        if (n < 0) {
            char* detail = VHsys_ScratchBuffer(0);
            VHsys_FormatBounded(detail, VHsys_scratchBufferSize, "For value: '%ld'.",
                                static_cast<long>(n));
            VHvm_RaiseRunError(VHerr_negativeSkip, detail, "");
        }
        s->skipCount = n;
        s->skipResuming = 1;
    }
    size_t want = static_cast<size_t>(s->skipCount);
    size_t n = src->unread < want ? src->unread : want;
    consume(src, n);
    s->skipCount -= static_cast<int32_t>(n);
    if (s->skipCount == 0) {
        s->skipResuming = 0;
        return jump(1);
    }
    if (!ended(s)) return VHvm_evNeedInput;
    s->skipResuming = 0;
    return jump(2);
}

// BranchIfMoreInput: whether a REPEAT SCAN goes on.
int32_t opBranchIfMoreInput() {
    VHio_scanInput* s = VHio_RequireScan();
    s->flags &= ~VHio_scanStartOfValue;
    if (s->source->unread == 0 && s->flags == VHio_scanEndOfInput) return jump(2);
    return jump(1);
}

// The text of the top string entry as one span: a plain text in place, a
// buffer copied into the scratch string.
const char* topStringText(const VHvm_stringEntry& entry, size_t* length, std::string& scratch) {
    uint32_t n = VHvm_StringLength(entry);
    *length = n;
    if ((entry.type & VHvm_typeKindMask) != VHvm_typeBuffer)
        return static_cast<const char*>(entry.data);
    scratch.resize(n);
    VHvm_CopyStringEntry(entry, scratch.data(), n);
    return scratch.data();
}

// The literal test of VHio_MatchLiteral with letters compared through the
// program's case-folding map.
int32_t matchLiteralFolded(const char* text, size_t length, VHio_scanInput* s) {
    if (length == 0) return 13;
    const unsigned char* fold = VHvm_Program().foldMap;
    VHio_inputSource* src = s->source;
    auto same = [fold, src, text](size_t n) {
        for (size_t i = 0; i < n; ++i)
            if (fold[static_cast<unsigned char>(src->readPosition[i])] !=
                fold[static_cast<unsigned char>(text[i])])
                return false;
        return true;
    };
    if (src->unread < length) {
        if (ended(s)) return VHvm_evNotApplied;
        if (src->unread == 0 || same(src->unread)) return VHvm_evNeedInput;
        return VHvm_evNotApplied;
    }
    if (!same(length)) return VHvm_evNotApplied;
    consume(src, length);
    return 13;
}

// MatchTopString and MatchTopStringFolded: the text on top of the string stack, exactly or
// letter-folded. While more input is needed the entry stays, so the instruction can run again.
int32_t matchTopString(bool folded, unsigned successOperand) {
    VHio_scanInput* s = VHio_RequireScan();
    std::string scratch;
    size_t length = 0;
    const char* text = topStringText(VHvm_TopString(), &length, scratch);
    int32_t r = folded ? matchLiteralFolded(text, length, s) : VHio_MatchLiteral(text, length, s);
    if (r == VHvm_evNeedInput) return r;
    VHvm_PopStrings(1);
    return jump(r == 13 ? successOperand : successOperand + 1);
}

int32_t opMatchTopString() { return matchTopString(false, 1); }
int32_t opMatchTopStringFolded() { return matchTopString(true, 2); }

// CountOccurrence: one more occurrence of a counted repetition: the maximum (top) drops
// by one, and the minimum below it too while it is above 0.
void opCountOccurrence() {
    VHvm_counterStack* cs = VHvm_counters;
    if (cs->top < 2) internalError(__LINE__);
    cs->entries[cs->top] -= 1;
    if (cs->entries[cs->top - 1] > 0) cs->entries[cs->top - 1] -= 1;
}

// The known stretches, one per class and source: a small table placed by
// the class, probed over a few entries. The classes of a program are few;
// where more meet in one place than it holds, a stretch is read again.
struct KnownSpan {
    const void* table;
    uint32_t mask;
    const VHio_inputSource* source;
    uint64_t epoch;
    const char* from;
    const char* until;
};
constexpr unsigned spanBits = 8;
constexpr unsigned spanProbes = 8;
KnownSpan knownSpans[size_t{1} << spanBits];

inline size_t spanHome(const void* table, uint32_t mask, const VHio_inputSource* source) {
    const uint64_t key = (reinterpret_cast<uintptr_t>(table) ^ (uint64_t{mask} << 3) ^
                          (reinterpret_cast<uintptr_t>(source) << 7)) *
                         0x9E3779B97F4A7C15ull;
    return static_cast<size_t>(key >> (64 - spanBits));
}

inline bool sameKey(const KnownSpan& e, const void* table, uint32_t mask,
                    const VHio_inputSource* source) {
    return e.table == table && e.mask == mask && e.source == source;
}

}  // namespace

const char* VHio_KnownSpanEnd(const void* table, uint32_t mask, const VHio_inputSource* source,
                              const char* position) {
    const size_t home = spanHome(table, mask, source);
    for (unsigned k = 0; k < spanProbes; ++k) {
        const KnownSpan& e = knownSpans[(home + k) & ((size_t{1} << spanBits) - 1)];
        if (e.until == nullptr) return nullptr;
        if (!sameKey(e, table, mask, source)) continue;
        if (e.epoch != source->epoch || position < e.from || position >= e.until) return nullptr;
        // Never past what is buffered now (a segment's narrowing may end it sooner).
        const char* end = source->readPosition + source->unread;
        return e.until < end ? e.until : end;
    }
    return nullptr;
}

void VHio_NoteKnownSpan(const void* table, uint32_t mask, const VHio_inputSource* source,
                        const char* from, const char* until) {
    const size_t home = spanHome(table, mask, source);
    KnownSpan* slot = nullptr;
    for (unsigned k = 0; k < spanProbes; ++k) {
        KnownSpan& e = knownSpans[(home + k) & ((size_t{1} << spanBits) - 1)];
        if (e.until == nullptr || sameKey(e, table, mask, source)) {
            slot = &e;
            break;
        }
    }
    if (slot == nullptr) slot = &knownSpans[home];
    KnownSpan& e = *slot;
    // A stretch that overlaps or touches the known one of the same content
    // joins it.
    if (e.until != nullptr && sameKey(e, table, mask, source) && e.epoch == source->epoch &&
        from <= e.until && until >= e.from) {
        if (from < e.from) e.from = from;
        if (until > e.until) e.until = until;
        return;
    }
    e = KnownSpan{table, mask, source, source->epoch, from, until};
}

void VHio_ForgetKnownSpans() {
    for (KnownSpan& e : knownSpans) e = KnownSpan{};
}

int VHio_HeadCheckFollower(const VHvm_slot* ip) {
    const uint32_t* run = static_cast<const uint32_t*>(ip[1].pointer);
    const uint32_t* follow = static_cast<const uint32_t*>(ip[5].pointer);
    int follower = -1;
    for (unsigned b = 0; b < 256; ++b) {
        if ((follow[b] & ip[6].word) == 0) continue;
        if (follower >= 0 || (run[b] & ip[2].word) != 0) return -1;
        follower = static_cast<int>(b);
    }
    return follower;
}

int32_t VHio_HeadRunCheckHandler() {
    const char* sameUntil = nullptr;
    if (VHio_CheckHeadRun(VHvm_ip, VHio_RequireScan(), &sameUntil)) {
        VHvm_ip += VHvm_lengthOf<VHop_HeadRunCheck>;
        return 1;
    }
    VHvm_ip = VHvm_programStart;
    return VHvm_evNotApplied;
}

int32_t VHio_MatchLiteral(const char* text, size_t length, VHio_scanInput* s) {
    if (length == 0) return 13;
    VHio_inputSource* src = s->source;
    if (src->unread < length) {
        if (ended(s)) return VHvm_evNotApplied;
        if (src->unread == 0) return VHvm_evNeedInput;
        if (std::memcmp(src->readPosition, text, src->unread) == 0) return VHvm_evNeedInput;
        return VHvm_evNotApplied;
    }
    if (std::memcmp(src->readPosition, text, length) != 0) return VHvm_evNotApplied;
    consume(src, length);
    return 13;
}

void VHio_RegisterFusedMatchHandlers(VHvm_fusedHandlers* fused) {
    fused->constantClassRun = opConstantClassRun;
    fused->twoConstantsClassRun = opTwoConstantsClassRun;
    fused->capturedClassRun = opCapturedClassRun;
}

void VHio_RegisterMatchHandlers(VHvm_opcodeHandler* table) {
    table[VHop_MatchVariableValue] = opMatchVariableValue;
    table[VHop_MatchByte] = opMatchByte;
    table[VHop_MatchByteRun] = opMatchByteRun;
    table[VHop_MatchClassByte] = opMatchClassByte;
    table[VHop_MatchClassRun] = opMatchClassRun;
    table[VHop_TestValueEnd] = opTestValueEnd;
    table[VHop_TestValueStart] = opTestValueStart;
    table[VHop_TestLineEnd] = opTestLineEnd;
    table[VHop_TestLineStart] = opTestLineStart;
    table[VHop_MatchText] = opMatchText;
    table[VHop_TestWordEnd] = opTestWordEnd;
    table[VHop_TestWordStart] = opTestWordStart;
    table[VHop_SkipClassRun] = opSkipClassRun;
    table[VHop_SkipCount] = opSkipCount;
    table[VHop_BranchIfMoreInput] = opBranchIfMoreInput;
    table[VHop_MatchTopString] = opMatchTopString;
    table[VHop_MatchTopStringFolded] = opMatchTopStringFolded;
    VHvm_SetStepping<VHop_CountOccurrence, opCountOccurrence>(table);
    table[VHop_HeadRunCheck] = VHio_HeadRunCheckHandler;
}
