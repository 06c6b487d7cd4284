// The literal test shared by the pattern-matching instructions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/input/scanning.h"
#include "vm/machine.h"

// Matches the text at the read position: 13 matched (consumed), 3 no match,
// 8 more input needed (the buffered bytes are a beginning of the text).
int32_t VHio_MatchLiteral(const char* text, size_t length, VHio_scanInput* input);

// The maximum of a run without an upper count.
inline constexpr uint32_t VHio_unboundedRun = 2147483647u;
// The maximum of a head check whose run is every byte that a head of
// several items may take: the check holds, but the head need not take the
// whole run, so a failed rule says nothing of later starts in it.
inline constexpr uint32_t VHio_headOfItems = 2147483648u;

// Runs already read: a run from a later start inside a stretch of its class
// that an earlier run took is not read again byte by byte. A run reads its
// first VHio_knownSpanThreshold bytes itself; past them it asks for the known
// stretch of its class (the class table and mask, or a byte run's byte with no
// table) in the source's current buffer content, and notes what it took, so
// that each byte of a stretch is read once however many starts it has.
inline constexpr size_t VHio_knownSpanThreshold = 16;
// The end of the known stretch of the class that holds the position, or null.
const char* VHio_KnownSpanEnd(const void* table, uint32_t mask, const VHio_inputSource* source,
                              const char* position);
// Every byte of [from, until) is of the class.
void VHio_NoteKnownSpan(const void* table, uint32_t mask, const VHio_inputSource* source,
                        const char* from, const char* until);
void VHio_ForgetKnownSpans();

// The length of the run of bytes that `matches` takes at p, at most limit,
// read as the notes above describe.
template <class Matches>
[[gnu::noinline]] size_t VHio_ScanLongRun(const VHio_inputSource* source, const unsigned char* p,
                                          size_t n, size_t limit, const void* table, uint32_t mask,
                                          Matches matches) {
    const char* at = reinterpret_cast<const char*>(p);
    if (const char* end = VHio_KnownSpanEnd(table, mask, source, at + n)) {
        const size_t known = static_cast<size_t>(end - at);
        n = known < limit ? known : limit;
    }
    while (n < limit && matches(p[n])) ++n;
    VHio_NoteKnownSpan(table, mask, source, at, at + n);
    return n;
}
template <class Matches>
[[gnu::always_inline]] inline size_t VHio_ScanRun(const VHio_inputSource* source,
                                                  const unsigned char* p, size_t limit,
                                                  const void* table, uint32_t mask,
                                                  Matches matches) {
    const size_t first = limit < VHio_knownSpanThreshold ? limit : VHio_knownSpanThreshold;
    size_t n = 0;
    while (n < first && matches(p[n])) ++n;
    if (n < VHio_knownSpanThreshold || n == limit) return n;
    return VHio_ScanLongRun(source, p, n, limit, table, mask, matches);
}

// The head check of a rule (instruction HeadRunCheck at ip): false when the rule's
// pattern cannot match at the read position, true when it may (or when only
// more input can tell). On false, *sameUntil is the position before which no
// later start can match either (the run ended there naturally), or null.
// It leaves the decision to the rule whenever the buffered bytes cannot
// settle it, and never changes the scan state.
inline bool VHio_CheckHeadRun(const VHvm_slot* ip, const VHio_scanInput* s,
                              const char** sameUntil) {
    const VHio_inputSource* src = s->source;
    const uint32_t* runTable = static_cast<const uint32_t*>(ip[1].pointer);
    const uint32_t runMask = ip[2].word;
    const uint32_t minimum = ip[3].word;
    const uint32_t maximum = ip[4].word;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(src->readPosition);
    const size_t available = src->unread;
    const size_t limit = maximum < available ? maximum : available;
    *sameUntil = nullptr;
    const size_t k =
        VHio_ScanRun(src, p, limit, runTable, runMask,
                     [runTable, runMask](unsigned char c) { return (runTable[c] & runMask) != 0; });
    // Nothing buffered after the run: more input decides, or nothing can
    // follow it, from here or from any later start in the run.
    if (k == available) {
        if ((s->flags & (VHio_scanEndOfData | VHio_scanEndOfInput)) == 0) return true;
        *sameUntil = reinterpret_cast<const char*>(p + k);
        return false;
    }
    // The run stopped before its maximum: a later start inside it ends the
    // run at the same character, with fewer run characters.
    const bool natural = k < limit || (runTable[p[k]] & runMask) == 0;
    const char* end = reinterpret_cast<const char*>(p + k);
    if (k < minimum) {
        *sameUntil = end;
        return false;
    }
    const uint32_t* followTable = static_cast<const uint32_t*>(ip[5].pointer);
    if ((followTable[p[k]] & ip[6].word) != 0) return true;
    if (natural) *sameUntil = end;
    return false;
}

// The one character that must follow the run of a head check (instruction
// 475 at ip), where there is exactly one and it lies outside the run; else -1.
int VHio_HeadCheckFollower(const VHvm_slot* ip);

// The handler of 475, for the scan driver to recognise a head check.
int32_t VHio_HeadRunCheckHandler();
