// The SUBMIT instruction and its scanning runner.
//
// Rule dispatch: with bytes unread, the candidates are the main table's
// list for the first unread byte; with nothing unread and the input ended,
// the end list; with nothing unread otherwise, the pending unmatched text is
// written and more input is read. Each candidate's matcher runs in turn: 3
// (the rule does not apply) moves to the next one, 2 ends the attempt at
// this position (a rule's body ended, or the terminal entry passed one byte
// through), 14 ends the scan.
#include "runtime/input/scan_runners.h"

#include <cstring>

#include "runtime/input/match_ops.h"
#include "runtime/input/scanning.h"
#include "runtime/streams/scopes.h"
#include "vm/domains.h"
#include "vm/instruction_table.h"
#include "vm/program.h"
#include "vm/run_errors.h"
#include "vm/frame_states.h"
#include "vm/runners.h"

namespace {

[[noreturn]] void internalError(int line) { VHvm_InternalError(VHio_moduleInput, line); }

// The scan step ends: pending text is written, the source is marked ended
// and the end bits cleared.
void endScan(VHio_scanInput* s) {
    if (s->source != nullptr) {
        if (s->pendingCount != 0) VHio_FlushPending(s);
        s->source->inputEnded = 1;
    }
    s->emptyGuard = 0;
    s->flags &= ~(VHio_scanEndOfInput | VHio_scanEndOfData);
}

const VHio_ruleList* candidates(VHio_scanInput* s, bool* atEnd) {
    VHio_matchContext* m = s->match;
    VHio_inputSource* src = s->source;
    *atEnd = false;
    const VHio_dispatchTable* table =
        m != nullptr && m->mainTable != nullptr ? m->mainTable : &VHio_FindTable();
    if (src->unread > 0) {
        s->secondTable = 0;
        // At the start of the next markup segment the second table selects.
        if (m != nullptr && m->secondTable != nullptr && s->tracksSegments &&
            s->firstSegment != nullptr) {
            if (s->nextMarkupSegment != nullptr && src->readPosition > s->nextMarkupStart)
                VHio_FindCurrentSegment(s);
            if (s->nextMarkupSegment != nullptr && src->readPosition == s->nextMarkupStart &&
                !m->secondTable->entries.empty()) {
                s->secondTable = 1;
                return &m->secondTable->entries[static_cast<unsigned char>(*src->readPosition)];
            }
        }
        if (table->entries.empty()) return &VHio_TerminalList();
        return &table->entries[static_cast<unsigned char>(*src->readPosition)];
    }
    *atEnd = true;
    return m != nullptr && m->endList != nullptr ? m->endList : &VHio_FindEndList();
}

// What a failed head check proved, remembered per rule: no start in
// [from, until) of the buffer content named by the epoch can match. A few
// entries, placed by the rule's address, are enough for the runs of the
// rules that fail most often.
struct HeadMemo {
    const VHvm_slot* rule;
    uint64_t epoch;
    const char* from;
    const char* until;
};
constexpr unsigned headMemoBits = 6;
HeadMemo headMemos[size_t{1} << headMemoBits];

// Rules lie a few dozen slots apart: the address is scattered over the
// entries, so that rules that fail in turn do not keep taking each other's.
HeadMemo& memoOf(const VHvm_slot* rule) {
    const uint64_t scattered =
        (reinterpret_cast<uintptr_t>(rule) / sizeof(VHvm_slot)) * 0x9E3779B97F4A7C15ull;
    return headMemos[scattered >> (64 - headMemoBits)];
}

// Whether the memo holds the rule's failure at the read position.
inline bool memoCovers(const HeadMemo& memo, const VHvm_slot* rule, const VHio_inputSource* src) {
    return memo.rule == rule && memo.epoch == src->epoch && memo.from <= src->readPosition &&
           src->readPosition < memo.until;
}

// What the scan driver knows of a rule that begins with a head check:
// where the check is a run that must be followed by one character outside
// the run, that character (else -1); and where the rule's pattern goes on
// with a literal text whose mismatch fails the rule at once, that text.
struct RuleFacts {
    const VHvm_slot* rule;
    int follower;
    const char* literal;
    size_t literalLength;
    bool patternOnly;  // no group test or guard between the check and the pattern
};

// The rule's code after its check, as the code generator lays out a
// pattern that starts with a literal: placeholders, a mark (PushMark), the
// literal (MatchText) whose failure returns to the mark (RestoreAndDropMark)
// and fails the rule (FailRule).
void findLeadingLiteral(const VHvm_slot* rule, RuleFacts* facts) {
    const VHvm_opcodeHandler* handlers = VHvm_HandlerTable();
    const VHvm_slot* q = rule + VHvm_lengthOf<VHop_HeadRunCheck>;
    for (int k = 0; k < 4 && q->handler == handlers[VHop_SkipPlaceholder]; ++k)
        q += VHvm_lengthOf<VHop_SkipPlaceholder>;
    if (q->handler != handlers[VHop_PushMark] &&
        q->handler != VHvm_FusedHandlerTable()[VHop_PushMark])
        return;
    facts->patternOnly = true;
    const VHvm_slot* match = q + VHvm_lengthOf<VHop_PushMark>;
    if (match->handler != handlers[VHop_MatchText]) return;
    const VHvm_slot* failure = match[4].target;
    if (failure->handler != handlers[VHop_RestoreAndDropMark] ||
        failure[1].target->handler != handlers[VHop_FailRule])
        return;
    facts->literal = static_cast<const char*>(match[2].pointer);
    facts->literalLength = match[1].word;
}

// The facts of a rule, worked out once and kept in a small table placed by
// the rule's address.
RuleFacts knownFacts[64];

inline size_t factsHome(const VHvm_slot* rule) {
    return (reinterpret_cast<uintptr_t>(rule) / sizeof(VHvm_slot)) % 64;
}

[[gnu::noinline]] const RuleFacts& factsFound(const VHvm_slot* rule) {
    RuleFacts* known = knownFacts;
    static const RuleFacts none{nullptr, -1, nullptr, 0, false};
    const size_t home = factsHome(rule);
    for (size_t k = 0; k < 64; ++k) {
        RuleFacts& e = known[(home + k) % 64];
        if (e.rule == rule) return e;
        if (e.rule != nullptr) continue;
        e = RuleFacts{rule, VHio_HeadCheckFollower(rule), nullptr, 0, false};
        findLeadingLiteral(rule, &e);
        return e;
    }
    return none;  // the table is full: nothing is inferred beyond the check
}

inline const RuleFacts& factsOf(const VHvm_slot* rule) {
    const RuleFacts& e = knownFacts[factsHome(rule)];
    return e.rule == rule ? e : factsFound(rule);
}

// True when the rule's leading literal rules out a match at the read
// position (not when only more input can tell).
inline bool literalFails(const RuleFacts& facts, const VHio_scanInput* s) {
    const VHio_inputSource* src = s->source;
    const size_t n = facts.literalLength;
    const size_t compared = src->unread < n ? src->unread : n;
    // Literals are short and most differ within a few bytes.
    for (size_t k = 0; k < compared; ++k)
        if (src->readPosition[k] != facts.literal[k]) return true;
    return compared < n && (s->flags & (VHio_scanEndOfData | VHio_scanEndOfInput)) != 0;
}

// The first position from `from` on where a rule whose check is a run of
// at most `maximum` bytes followed by the one character `follower` (outside
// the run) can start. The run ends at the first byte outside it; a start
// that can match has its run end right before an occurrence of the
// follower, no more than `maximum` bytes before it. So no start before the
// run that ends at the follower's next occurrence can match, nor one more
// than `maximum` bytes before that occurrence. Without an occurrence in the
// buffer the buffer's end stands in for it: a start there is left to more
// input.
const char* firstPossibleStart(const VHvm_slot* rule, const VHio_inputSource* src, const char* from,
                               int follower) {
    const char* end = src->readPosition + src->unread;
    const void* next = std::memchr(from, follower, static_cast<size_t>(end - from));
    const char* stop = next != nullptr ? static_cast<const char*>(next) : end;
    const uint32_t* run = static_cast<const uint32_t*>(rule[1].pointer);
    const uint32_t mask = rule[2].word;
    const uint32_t maximum = rule[4].word;
    const char* start = stop;
    while (start > from && (run[static_cast<unsigned char>(start[-1])] & mask) != 0) --start;
    if (maximum<VHio_unboundedRun&& static_cast<size_t>(stop - start)> maximum)
        start = stop - maximum;
    return start;
}

// The head check itself, where no memo holds its failure.
[[gnu::noinline]] bool headCheckFailsAnew(const VHvm_slot* rule, const VHio_scanInput* s) {
    const VHio_inputSource* src = s->source;
    HeadMemo& memo = memoOf(rule);
    const char* p = src->readPosition;
    const char* until = nullptr;
    if (VHio_CheckHeadRun(rule, s, &until)) return false;
    const int follower = factsOf(rule).follower;
    if (follower >= 0) {
        const char* later =
            firstPossibleStart(rule, src, until != nullptr ? until : p + 1, follower);
        if (until == nullptr || later > until) until = later;
    }
    // Worth remembering only when it covers later positions.
    if (until != nullptr && until > p + 1) memo = HeadMemo{rule, src->epoch, p, until};
    return true;
}

// A rule made only of its pattern, whose head is a run, has just failed at
// the read position. The run is greedy and never gives back what it took:
// from any later start inside it, it ends at the same byte, and the rest of
// the pattern (plain text, as the head check requires) fails there again.
// So no start before the run's natural end can match: remembered, so that
// the run is not read again from each of its bytes.
void rememberFailedRun(const VHvm_slot* rule, const VHio_scanInput* s) {
    if (rule->handler != VHio_HeadRunCheckHandler || !factsOf(rule).patternOnly) return;
    const VHio_inputSource* src = s->source;
    const uint32_t* run = static_cast<const uint32_t*>(rule[1].pointer);
    const uint32_t mask = rule[2].word;
    const uint32_t maximum = rule[4].word;
    // A head of several items need not end where the check's run ends.
    if (maximum == VHio_headOfItems) return;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(src->readPosition);
    size_t k = 0;
    while (k < src->unread && (run[p[k]] & mask) != 0) ++k;
    // Only a run that ended under its maximum, before a byte outside it or
    // at the end of the data (where no more input can lengthen it).
    const bool ended =
        k < src->unread || (s->flags & (VHio_scanEndOfData | VHio_scanEndOfInput)) != 0;
    if (k < 2 || !ended || k >= maximum) return;
    memoOf(rule) = HeadMemo{rule, src->epoch, src->readPosition, src->readPosition + k};
}

// True when the rule's head check shows that it cannot match at the read
// position.
inline bool headCheckFails(const VHvm_slot* rule, const VHio_scanInput* s) {
    const VHio_inputSource* src = s->source;
    // The check of a literal's first two characters (a run of exactly one
    // byte and its follower) is settled here when both are buffered.
    if (rule[3].word == 1 && rule[4].word == 1 && src->unread >= 2) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(src->readPosition);
        const uint32_t* run = static_cast<const uint32_t*>(rule[1].pointer);
        const uint32_t* follow = static_cast<const uint32_t*>(rule[5].pointer);
        if ((run[p[0]] & rule[2].word) == 0 || (follow[p[1]] & rule[6].word) == 0) return true;
        const RuleFacts& facts = factsOf(rule);
        return facts.literal != nullptr && literalFails(facts, s);
    }
    return memoCovers(memoOf(rule), rule, src) || headCheckFailsAnew(rule, s);
}

// The first index from n on, below end, whose byte the table gives 0.
// Four bytes are tested at a time while they all pass.
inline size_t skipWhile(const uint8_t* table, const unsigned char* p, size_t n, size_t end) {
    while (n + 4 <= end && (table[p[n]] & table[p[n + 1]] & table[p[n + 2]] & table[p[n + 3]]))
        n += 4;
    while (n < end && table[p[n]]) ++n;
    return n;
}

inline void passUnmatched(VHio_scanInput* s, VHio_inputSource* src, size_t n) {
    if (s->pendingCount == 0) s->pendingStart = src->readPosition;
    s->pendingCount += n;
    src->readPosition += n;
    src->unread -= n;
}

// Whether a check of a single first character in the filter can pass with
// this byte second.
inline bool secondCanPass(const VHio_dispatchTable::pairFilter& f, unsigned char second) {
    return (f.seconds[second >> 6] & (uint64_t{1} << (second & 63))) != 0;
}

// The first index from n on, below end, whose byte starts a rule other
// than the filter's other checks: a search for the one such byte where
// there is only one.
inline size_t passByOthers(const VHio_dispatchTable* table, const VHio_dispatchTable::pairFilter& f,
                           const unsigned char* p, size_t n, size_t end) {
    if (f.lonelyStop >= 0) {
        const void* stop = std::memchr(p + n, f.lonelyStop, end - n);
        return stop != nullptr ? static_cast<size_t>(static_cast<const unsigned char*>(stop) - p)
                               : end;
    }
    return skipWhile(table->passBytes[f.passIndex].data(), p, n, end);
}

bool passesWithPairs(const VHio_dispatchTable* table, const unsigned char* p, size_t n,
                     size_t available, const VHvm_slot* rule) {
    if (table->pairs.empty() || n + 1 >= available) return false;
    const VHio_dispatchTable::pairFilter& f = table->pairs[p[n]];
    return f.other == rule && !secondCanPass(f, p[n + 1]);
}

// Whether the byte at p[n] passes unmatched because of what is known about
// one rule whose failure holds there (its run covers p[n]): the byte starts
// no rule, only that one, or that one and checks of a single first
// character that fail on the byte after it.
inline bool passesWithRule(const VHio_dispatchTable* table, const unsigned char* p, size_t n,
                           size_t available, const VHvm_slot* rule) {
    const unsigned char b = p[n];
    if (!table->startable[b] || table->soleRule[b] == rule) return true;
    return passesWithPairs(table, p, n, available, rule);
}

// The main-table dispatch of a scan that tracks no segments, done here
// rather than through the rules: bytes that no rule starts with, and bytes
// where every candidate rule's head check fails, pass unmatched as the
// terminal entry would pass them, one after the other, so that the pending
// text grows in one piece. Stops at the first candidate that has to be
// entered (its list and index returned) or when the buffered bytes are used
// up (false).
bool passUnmatchable(VHio_scanInput* s, const VHio_dispatchTable* table,
                     const VHio_ruleList& terminalOnly, const VHio_ruleList** found, size_t* index,
                     VHvm_slot** entry) {
    VHio_inputSource* src = s->source;
    const VHvm_slot* terminal = terminalOnly.back();
    const uint8_t* startable = table->startable.data();
    const bool listed = !table->entries.empty();
    bool passed = false;
    while (src->unread > 0) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(src->readPosition);
        if (!startable[*p]) {
            size_t n = VHio_UnstartableRun(startable, p, 1, src->unread);
            passUnmatched(s, src, n);
            passed = true;
            continue;
        }
        // The common case, one rule with a head check: where it fails, the
        // run it looked at passes as far as no other rule could start.
        const VHvm_slot* sole = table->soleRule[*p];
        if (sole != nullptr && sole->handler == VHio_HeadRunCheckHandler) {
            const char* until = nullptr;
            HeadMemo& memo = memoOf(sole);
            const bool known = memoCovers(memo, sole, src);
            if (known) {
                until = memo.until;
            } else if (VHio_CheckHeadRun(sole, s, &until)) {
                *found = &table->entries[*p];
                *index = 0;
                // The check has been made: the rule is entered after it.
                *entry = const_cast<VHvm_slot*>(sole) + VHvm_lengthOf<VHop_HeadRunCheck>;
                break;
            }
            // Where no other rule starts with a character of the run, the
            // failed run itself passes at once (only a run that the check
            // just read is known to be one).
            size_t n = 1;
            if (!known && until != nullptr && table->soleRunPasses[*p])
                n = static_cast<size_t>(until - src->readPosition);
            // Past a failed unbounded run that must be followed by one
            // character, no start before the run ending at that character's
            // next occurrence can match.
            if (!known && until != nullptr && table->soleFollow[*p] >= 0)
                until = firstPossibleStart(sole, src, until, table->soleFollow[*p]);
            const size_t span =
                until != nullptr ? static_cast<size_t>(until - src->readPosition) : 1;
            const uint8_t* quiet = table->soleBytes[table->soleBytesOf[*p]].data();
            while ((n = skipWhile(quiet, p, n, span)) < span &&
                   passesWithPairs(table, p, n, src->unread, sole))
                ++n;
            // Stopped early where other rules start too: what the check
            // found still holds for this rule there.
            if (n < span && !known) memo = HeadMemo{sole, src->epoch, src->readPosition, until};
            passUnmatched(s, src, n);
            passed = true;
            continue;
        }
        // Several rules, all with head checks: when no check of a single
        // first character can pass on the second, only the others are
        // looked at.
        if (!table->pairs.empty() && src->unread >= 2) {
            const VHio_dispatchTable::pairFilter& f = table->pairs[*p];
            if (f.usable && !secondCanPass(f, p[1])) {
                const VHio_ruleList& list = table->entries[*p];
                size_t k = 0;
                while (k < f.others.size() && headCheckFails(list[f.others[k]], s)) ++k;
                if (k == f.others.size()) {
                    size_t n = 1;
                    if (f.other != nullptr) {
                        const HeadMemo& memo = memoOf(f.other);
                        if (memoCovers(memo, f.other, src)) {
                            const size_t span = static_cast<size_t>(memo.until - src->readPosition);
                            while (n < span && passesWithRule(table, p, n, src->unread, f.other))
                                ++n;
                        }
                    } else if (!f.others.empty()) {
                        // Several checks failed, each for as far as its memo
                        // reaches: on through the characters of the same list
                        // (and those that start no rule) to the nearest end.
                        const char* reach = src->readPosition + src->unread;
                        for (uint32_t o : f.others) {
                            const HeadMemo& memo = memoOf(list[o]);
                            if (!memoCovers(memo, list[o], src)) {
                                reach = nullptr;
                                break;
                            }
                            if (memo.until < reach) reach = memo.until;
                        }
                        if (reach != nullptr) {
                            const size_t span = static_cast<size_t>(reach - src->readPosition);
                            const uint8_t same = table->sameList[*p];
                            while (n < span) {
                                n = passByOthers(table, f, p, n, span);
                                if (n < span && table->sameList[p[n]] == same &&
                                    n + 1 < src->unread && !secondCanPass(f, p[n + 1]))
                                    ++n;
                                else
                                    break;
                            }
                        }
                    }
                    passUnmatched(s, src, n);
                    passed = true;
                    continue;
                }
                // The first check that did not fail; the checks before it
                // all failed. It has been made: the rule is entered after it.
                *found = &list;
                *index = f.others[k];
                *entry = list[*index] + VHvm_lengthOf<VHop_HeadRunCheck>;
                break;
            }
        }
        const VHio_ruleList& list = listed ? table->entries[*p] : terminalOnly;
        size_t rules = list.size();
        if (rules != 0 && list.back() == terminal) --rules;
        size_t i = 0;
        while (i < rules && list[i]->handler == VHio_HeadRunCheckHandler &&
               headCheckFails(list[i], s))
            ++i;
        if (i < rules || rules == list.size()) {
            *found = &list;
            *index = i < rules ? i : 0;
            *entry = list[*index];
            // A check that has been made and passed is not made again.
            if (i < rules && list[i]->handler == VHio_HeadRunCheckHandler)
                *entry += VHvm_lengthOf<VHop_HeadRunCheck>;
            break;
        }
        // One rule, whose failure holds over a run: on through the bytes
        // where no other rule could start.
        size_t n = 1;
        const HeadMemo& memo = memoOf(list[0]);
        if (rules == 1 && memoCovers(memo, list[0], src)) {
            const size_t span = static_cast<size_t>(memo.until - src->readPosition);
            while (n < span && (!startable[p[n]] || table->soleRule[p[n]] == list[0])) ++n;
        }
        passUnmatched(s, src, n);
        passed = true;
    }
    if (passed) {
        // Where the terminal entry would have left the machine: what is
        // reported while the passed text is written names no rule.
        VHvm_ip = const_cast<VHvm_slot*>(terminal);
        s->emptyGuard = 0;
        VHio_TopScope().resume = VHvm_BodyEndAddress();
    }
    return src->unread > 0;
}

}  // namespace

void VHio_ForgetRuleFacts() {
    for (RuleFacts& e : knownFacts) e = RuleFacts{nullptr, -1, nullptr, 0, false};
    for (HeadMemo& m : headMemos) m = HeadMemo{};
    VHio_ForgetKnownSpans();
    VHio_ForgetRepetitions();
}

int32_t VHio_DispatchWithInput(VHvm_slot* from) {
    int32_t event = VHvm_Dispatch(from);
    while (event == VHvm_evNeedInput) {
        VHvm_slot* retry = VHvm_ip;
        VHio_RefillForRetry(&retry);
        event = VHvm_Dispatch(retry);
    }
    return event;
}

namespace {

// A nested SUBMIT runs its scan in a child runner called directly, so each
// level takes machine stack: a rule that submits text its own rules match
// would otherwise recurse until the process dies. Past this depth the run
// stops with an internal-limit error instead.
constexpr uint32_t maximumSubmitNesting = 10000;
uint32_t submitNesting = 0;

struct SubmitNesting {
    SubmitNesting() { ++submitNesting; }
    ~SubmitNesting() { --submitNesting; }
    SubmitNesting(const SubmitNesting&) = delete;
    SubmitNesting& operator=(const SubmitNesting&) = delete;
};

}  // namespace

int32_t VHvm_RunSubmit() {
    VHvm_frame* frame = &VHvm_TopFrame();
    const VHio_ruleList& terminalOnly = VHio_TerminalList();
    VHvm_slot* resumeAt = nullptr;
    switch (frame->state) {
    case VHvm_stateNew:
        frame->returnState = VHvm_stateScanRecovered;
        frame->state = VHvm_stateScan;
        break;
    case VHvm_stateScanRecovered:
        // After an unwind out of a rule: on at the scope's resume position
        // (the unwinding code, which leaves the body).
        resumeAt = VHio_TopScope().resume;
        frame->state = VHvm_stateInBody;
        break;
    case VHvm_stateChildParse:
    case VHvm_stateChildSubmit:
        resumeAt = frame->codePosition;
        frame->state = VHvm_stateInBody;
        break;
    default: internalError(__LINE__);
    }
    while (true) {
        VHio_scanInput* s = VHio_currentScan;
        int32_t event;
        if (resumeAt == nullptr && (s == nullptr || s->source == nullptr)) internalError(__LINE__);
        if (resumeAt != nullptr) {
            event = VHio_DispatchWithInput(resumeAt);
            resumeAt = nullptr;
        } else {
            VHio_inputSource* src = s->source;
            if (src->unread == 0 && !(s->flags & VHio_scanEndOfInput)) {
                if (s->pendingCount != 0) VHio_FlushPending(s);
                VHvm_slot* none = nullptr;
                VHio_RefillForRetry(&none);
                continue;
            }
            bool atEnd = false;
            const VHio_ruleList* list = nullptr;
            size_t from = 0;
            VHvm_slot* entry = nullptr;
            const VHio_matchContext* m = s->match;
            // Segments matter only where rules at the start of a markup
            // segment choose from a table of their own; elsewhere a content
            // scan passes unmatched text like any other scan.
            const bool segmentsChoose =
                s->tracksSegments && m != nullptr && m->secondTable != nullptr;
            if (src->unread > 0 && !segmentsChoose && !terminalOnly.empty()) {
                s->secondTable = 0;
                VHvm_TopFrame().words[0] = 0;
                if (!passUnmatchable(
                        s,
                        m != nullptr && m->mainTable != nullptr ? m->mainTable : &VHio_FindTable(),
                        terminalOnly, &list, &from, &entry))
                    continue;
            } else {
                list = candidates(s, &atEnd);
                entry = list->empty() ? nullptr : list->front();
            }
            frame = &VHvm_TopFrame();
            frame->list = const_cast<VHvm_slot**>(list->data()) + from;
            frame->count = static_cast<uint32_t>(list->size() - from);
            // At the end of the input the terminal entry has nothing to pass:
            // the rules of the end list run, and then the scan ends.
            if (atEnd && frame->count != 0 && list->back() == VHvm_ProgramCodeStart())
                --frame->count;
            // A rule that fires at the end of the input without ending the
            // scan gets one more pass; then the scan ends.
            frame->words[0] = atEnd ? frame->words[0] + 1 : 0;
            if (atEnd && frame->words[0] > 2) frame->count = 0;
            if (frame->count == 0) {
                if (atEnd)
                    event = VHvm_evEndScanStep;
                else
                    internalError(__LINE__);
            } else {
                event = VHio_DispatchWithInput(entry);
            }
            frame = &VHvm_TopFrame();
            frame->state = VHvm_stateInBody;
        }
        // Events of the rule attempt at this position.
        while (true) {
            frame = &VHvm_TopFrame();
            if (event == VHvm_evNotApplied) {
                if (s != nullptr && s->source != nullptr && frame->count != 0)
                    rememberFailedRun(*frame->list, s);
                ++frame->list;
                if (--frame->count == 0) {
                    // No rule applied at the end of the input: the scan ends.
                    if (s != nullptr && s->source != nullptr && s->source->unread == 0) {
                        event = VHvm_evEndScanStep;
                        continue;
                    }
                    internalError(__LINE__);
                }
                event = VHio_DispatchWithInput(*frame->list);
                continue;
            }
            if (event == VHvm_evSuccess) {
                event = VHio_DispatchWithInput(VHvm_ip);
                continue;
            }
            break;
        }
        frame = &VHvm_TopFrame();
        switch (event) {
        case VHvm_evBodyEnd:
            frame->state = VHvm_stateScan;
            VHio_TopScope().resume = VHvm_BodyEndAddress();
            break;
        case VHvm_evEndScanStep:
            if (s == nullptr) internalError(__LINE__);
            endScan(s);
            VHio_PopScope();
            VHvm_PopFrame();
            return VHvm_evGoOn;
        case VHvm_evLeave:
            VHio_PopScope();
            VHvm_PopFrame();
            return VHvm_evChildEnded;
        case VHvm_evSubmit: {
            // Raised as an error of the submitting rule's body, before the
            // child exists.
            if (submitNesting >= maximumSubmitNesting)
                VHvm_RaiseInternalLimit("SUBMIT actions are nested more than 10000 deep.");
            frame->codePosition = VHvm_ip;
            frame->state = VHvm_stateChildSubmit;
            VHvm_PushFrame(VHvm_RunSubmit);
            int32_t result;
            {
                SubmitNesting nesting;
                result = VHvm_RunSubmit();
            }
            frame = &VHvm_TopFrame();
            if (result == VHvm_evSuspend) return VHvm_evSuspend;
            if (result == VHvm_evChildEnded) {
                frame->state = frame->returnState;
                return VHvm_RunSubmit();
            }
            if (result != VHvm_evGoOn) internalError(__LINE__);
            resumeAt = frame->codePosition;
            frame->state = VHvm_stateInBody;
            break;
        }
        case VHvm_evParse: {
            // A parse action in the matched rule's body: its body runs as a
            // child on the same frame stack, with the code position the
            // action left in the run context; the rule's body goes on after
            // the action when the parse has ended.
            frame->codePosition = VHvm_ip;
            frame->state = VHvm_stateChildParse;
            VHvm_frameStack* own = VHvm_currentFrameStack;
            VHvm_PushFrame(VHmkp_RunParse);
            VHvm_TopFrame().codePosition = VHio_currentRunContext->codePosition;
            const int32_t result = VHmkp_RunParse();
            if (VHio_currentRunContext != nullptr) VHio_currentRunContext->lastResult = result;
            if (result == VHvm_evSuspend) return VHvm_evSuspend;
            VHvm_currentFrameStack = own;
            frame = &VHvm_TopFrame();
            if (result == VHvm_evChildEnded) {
                frame->state = frame->returnState;
                return VHvm_RunSubmit();
            }
            if (result != VHvm_evGoOn) internalError(__LINE__);
            resumeAt = frame->codePosition;
            frame->state = VHvm_stateInBody;
            break;
        }
        default: VHvm_InternalError(VHvm_moduleNotBuilt, 10000 + event);
        }
    }
}

namespace {

// Submit: SUBMIT: a scope over the inline delta list, then the scan runs in a
// child runner.
int32_t opSubmit() {
    if (VHvm_executionDomain == 3) VHvm_RaiseRunError(VHerr_submitInMarkupError, "", "");
    VHio_PushScope(&VHvm_ip[1]);
    VHvm_ip += VHvm_lengthOf<VHop_Submit> + VHvm_ip[1].word;
    return VHvm_evSubmit;
}

}  // namespace

void VHio_RegisterSubmitHandlers(VHvm_opcodeHandler* table) { table[VHop_Submit] = opSubmit; }
