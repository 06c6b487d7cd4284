// Line breaking: the lower layer of the output pipe.
#include "runtime/streams/line_breaking.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "runtime/markup/current_element.h"
#include "runtime/streams/output_pipe.h"
#include "runtime/streams/output_sets.h"
#include "runtime/streams/streams.h"
#include "system/arena.h"
#include "system/errors.h"
#include "system/messages.h"
#include "system/support.h"
#include "vm/program.h"
#include "vm/run_errors.h"
#include "vm/shelves.h"

namespace {

// Breaks output lines at the stream's break width before they reach the attachment.
// VHio_WriteLowerLayer is the entry: it sets the limit, settles a newline split over two writes
// and sends the text down a breakable or an unbreakable path. Text that may still need a break
// stays in the line buffer, with at most one insertion and one replacement position recorded. When
// a line grows too wide it is split at a fitting place in the new text or at a recorded position.
// The line's width is always used plus column minus hiddenCount, where column counts visible bytes
// already sent.
std::vector<VHio_breakRule> insertionRules;
// Indexed by the byte that a break replaces. Several rules may share one byte, and their
// conditions decide at run time which of them applies.
std::vector<VHio_breakRule> replacementRules[256];
// Lets the per-byte scans for replaceable bytes be skipped when no replacement rule exists at all.
bool anyReplacement = false;
bool settingsLoaded = false;
// It is shared by the helpers instead of passed to them, so code that can start another write in
// between must save and restore it, as conditionHolds does.
uint32_t limit = 0;  // the current stream's break width during a lower-layer write

const char* nl() { return VHio_NewlineText(); }
uint32_t nlLength() { return VHio_NewlineLength(); }

// Index of the first newline sequence in the text, or -1.
int64_t findNewline(const char* text, size_t length) {
    const char* n = nl();
    const uint32_t k = nlLength();
    if (length < k) return -1;
    for (size_t i = 0; i + k <= length; ++i) {
        // The search range ends k - 1 bytes early, so a hit leaves room for the whole sequence in
        // memcmp. With length 5, k 2 and i 0 it covers 4 bytes, and a hit at index 3 still has 2
        // bytes to compare.
        const void* hit = std::memchr(text + i, n[0], length - k + 1 - i);
        if (hit == nullptr) return -1;
        i = static_cast<size_t>(static_cast<const char*>(hit) - text);
        if (std::memcmp(text + i, n, k) == 0) return static_cast<int64_t>(i);
    }
    return -1;
}

// Bytes after the last newline sequence, or the whole length.
uint32_t columnAfter(const char* text, size_t length) {
    const char* n = nl();
    const uint32_t k = nlLength();
    // Walks back from the end, where i is the end of a candidate newline. For "ab", a one-byte
    // newline and "cd", the match comes at i = 3, which gives 5 - 3 = 2.
    for (size_t i = length; i >= k; --i)
        if (std::memcmp(text + i - k, n, k) == 0) return static_cast<uint32_t>(length - i);
    return static_cast<uint32_t>(length);
}

// A break text must contain a newline, because only the part before it is added to the line being
// ended. A hyphen followed by a newline has width 1, and a bare newline has width 0. What follows
// the newline starts the next line and is counted by columnAfter.
uint32_t textWidth(const VHio_breakRule* rule) {
    int64_t at = findNewline(rule->text, rule->length);
    VHVM_REQUIRE(VHio_moduleStreams, at >= 0);
    return static_cast<uint32_t>(at);
}
uint32_t textWidth(const char* text, uint32_t length) {
    int64_t at = findNewline(text, length);
    VHVM_REQUIRE(VHio_moduleStreams, at >= 0);
    return static_cast<uint32_t>(at);
}

void toAttachment(VHio_stream* stream, const char* text, size_t length) {
    // A discarding stream drops the bytes here, at the last step, so the callers keep columns and
    // break positions exactly as they do for a stream that writes.
    if (length != 0 && !(stream->flags & VHio_flagDiscard))
        VHio_WriteToAttachment(stream->attachment, text, length);
}

// Condition of an alternative: its decision code run to its end.
bool conditionHolds(const VHio_breakRule& rule) {
    if (rule.condition == nullptr) return true;
    // The condition is program code run in the middle of a write, and it may move the instruction
    // pointer, switch the current stream or change the limit through a write of its own. All three
    // are put back before the result is judged, or the interrupted write would go on with the
    // wrong values.
    VHvm_slot* savedIp = VHvm_ip;
    VHio_stream* savedStream = VHio_currentStream;
    uint32_t savedLimit = limit;
    VHvm_ip = const_cast<VHvm_slot*>(rule.condition);
    int32_t event;
    for (;;) {
        // A handler result of 1 means that the next instruction follows. A success event also
        // continues the run, so only another event ends it: the end of the body means the
        // condition holds, and not-applied means it does not.
        while ((event = VHvm_ip->handler()) == 1) {}
        if (event != VHvm_evSuccess) break;
    }
    VHvm_ip = savedIp;
    VHio_currentStream = savedStream;
    limit = savedLimit;
    if (event == VHvm_evBodyEnd) return true;
    VHVM_REQUIRE(VHio_moduleStreams, event == VHvm_evNotApplied);
    return false;
}

// The first rule whose condition holds wins. The scan goes on only to find a second one that
// holds, which is reported as a warning; a report result of 0 unwinds, otherwise the first rule
// stands. The result points into the rule list, so it must not be kept across a change of that
// list.
const VHio_breakRule* selectBreakRule(const std::vector<VHio_breakRule>& list, const char* type) {
    const VHio_breakRule* found = nullptr;
    for (const VHio_breakRule& rule : list) {
        if (!conditionHolds(rule)) continue;
        if (found == nullptr) {
            found = &rule;
            continue;
        }
        char detail[600] = "";
        const unsigned char* name = nullptr;
        size_t length = 0;
        if (VHmkp_CurrentElementName(&name, &length)) {
            std::snprintf(detail, sizeof detail,
                          "For element '%.*s', looking for declaration of type '%s'.",
                          static_cast<int>(length > 500 ? 500 : length),
                          name != nullptr ? reinterpret_cast<const char*>(name) : "", type);
        }
        if (VHvm_ReportRunMessage(VHsys_severityWarning, VHerr_multipleDeclarationsSelected, detail,
                                  "") == 0) {
            VHvm_SetUnwindPropagation(1);
            VHsys_Unwind();
        }
        break;
    }
    return found;
}

void ensureSettings() {
    if (!settingsLoaded) VHio_LoadLineBreakSettings();
}

// Segments ---------------------------------------------------------------

void addSegment(VHio_lineBreakState* s, uint32_t start, uint32_t length, int32_t visible) {
    if (s->segmentCount != 0) {
        VHio_lineSegment& last = s->segments[s->segmentCount - 1];
        // Adjoining text of the same visibility extends the last segment, so many small writes
        // inside one hidden stretch still take one entry.
        if (last.visible == visible && last.start + last.length == start) {
            last.length += length;
            return;
        }
    }
    // Room is needed for two entries, because the first hidden stretch may also bring a leading
    // visible one. With 5 visible bytes in the line and 3 hidden ones added, the list becomes {0,
    // 5, visible} and {5, 3, hidden}.
    if (s->segmentCount + 2 > s->segmentCapacity) {
        uint32_t capacity = s->segmentCapacity == 0 ? 8 : s->segmentCapacity * 2;
        auto* grown =
            static_cast<VHio_lineSegment*>(VHmpa_Allocate(sizeof(VHio_lineSegment) * capacity));
        if (s->segments != nullptr) {
            std::memcpy(grown, s->segments, sizeof(VHio_lineSegment) * s->segmentCount);
            VHmpa_Free(s->segments);
        }
        s->segments = grown;
        s->segmentCapacity = capacity;
    }
    if (s->segmentCount == 0 && start > 0) s->segments[s->segmentCount++] = {0, start, 1};
    s->segments[s->segmentCount++] = {start, length, visible};
}

// Counts the hidden bytes among the first n bytes of the line, taking a hidden segment into
// account once n reaches its end. For a hidden segment from 5 to 8, n = 8 gives 3.
uint32_t hiddenIn(const VHio_lineBreakState* s, uint32_t n) {
    if (n >= s->used) return s->hiddenCount;
    uint32_t hidden = 0;
    for (uint32_t i = 0; i < s->segmentCount; ++i) {
        const VHio_lineSegment& g = s->segments[i];
        if (!g.visible && g.start + g.length <= n) hidden += g.length;
    }
    return hidden;
}

// Includes the part of the line that has already left the buffer. With column 10, 20 bytes
// buffered and 4 of them hidden, the width is 26.
uint32_t width(const VHio_lineBreakState* s) { return s->used + s->column - s->hiddenCount; }

void writeLine(VHio_lineBreakState* s, VHio_stream* stream) {
    toAttachment(stream, s->line, s->used);
}

// Drops the first n bytes, which the caller has already written or replaced, and rebases the
// recorded positions and segments on what remains. It does not write the head itself and does not
// count it in column.
void removeLineHead(VHio_lineBreakState* s, uint32_t n, VHio_stream* stream) {
    if (n > s->used) n = s->used;
    if (s->insertionPosition >= 0) {
        s->insertionPosition -= static_cast<int32_t>(n);
        // A position before the new start is gone. Position 0 is kept only if column is not 0,
        // since breaking at the very start of a line would produce an empty one.
        if (s->insertionPosition < 0 || (s->insertionPosition == 0 && s->column == 0))
            s->insertionPosition = -1;
    }
    if (s->replacementPosition >= 0) {
        s->replacementPosition -= static_cast<int32_t>(n);
        if (s->replacementPosition < 0) s->replacementPosition = -1;
    }
    // With no recorded break left there is no reason to hold the rest back, so it goes out and its
    // visible width moves to column. For 10 bytes with 3 hidden at 5 to 8 and n = 4, column grows
    // by 6 - 3 = 3. The width must be taken before VHio_ClearLine zeroes the counts.
    if (s->insertionPosition < 0 && s->replacementPosition < 0) {
        uint32_t visible = (s->used - n) - (s->hiddenCount - hiddenIn(s, n));
        toAttachment(stream, s->line + n, s->used - n);
        VHio_ClearLine(s);
        s->heldNewline = 0;
        s->column += visible;
        return;
    }
    std::memmove(s->line, s->line + n, s->used - n);
    s->used -= n;
    uint32_t kept = 0;
    uint32_t hidden = 0;
    for (uint32_t i = 0; i < s->segmentCount; ++i) {
        VHio_lineSegment g = s->segments[i];
        uint32_t end = g.start + g.length;
        if (end <= n) continue;
        // A segment that n cuts through keeps its tail. With n = 4, a segment at 2 of length 5
        // ends at 7 and becomes start 0, length 3, while one at 6 of length 2 becomes start 2,
        // length 2.
        uint32_t start = g.start > n ? g.start - n : 0;
        g.length = end - n - start;
        g.start = start;
        if (!g.visible) hidden += g.length;
        s->segments[kept++] = g;
    }
    s->segmentCount = kept;
    s->hiddenCount = hidden;
    // Once no hidden bytes remain, plain byte counts are enough and the segments are dropped. The
    // next hidden text builds the leading visible segment again in addSegment.
    if (hidden == 0) {
        s->hasHidden = 0;
        s->segmentCount = 0;
    }
}

// Records the latest place where the insertion text still fits: the end of the line if possible,
// otherwise a point inside the n bytes just added. With limit 72, column 0, text width 1, used 75
// and n = 10, the end would need 76, but the old end needs 66, so the position becomes 72 - 1 =
// 71. If neither fits, an earlier position is kept, or the start of the new bytes is taken when
// there is none.
void recordInsertionBreak(VHio_lineBreakState* s, uint32_t n, const VHio_breakRule* rule) {
    const int64_t w = static_cast<int64_t>(textWidth(rule)) + s->column - s->hiddenCount;
    if (s->used + w <= limit)
        s->insertionPosition = static_cast<int32_t>(s->used);
    else if (static_cast<int64_t>(s->used - n) + w <= limit)
        s->insertionPosition = static_cast<int32_t>(limit - w);
    else if (s->insertionPosition < 0)
        s->insertionPosition = static_cast<int32_t>(s->used - n);
    s->insertionText = rule->text;
    s->insertionLength = rule->length;
}

// Runs after the n new bytes are in the line, so both searches look back from its end.
void noteBreakPoints(VHio_lineBreakState* s, uint32_t n, uint32_t flags) {
    if (anyReplacement) {
        const VHio_breakRule* lastFound = nullptr;
        uint32_t lastAt = 0;
        bool recorded = false;
        // Goes from the last new byte to the first, so the first one that fits is also the latest
        // usable break, and it supersedes an older record.
        for (uint32_t j = s->used; j-- > s->used - n;) {
            const unsigned char b = static_cast<unsigned char>(s->line[j]);
            if (replacementRules[b].empty()) continue;
            const VHio_breakRule* rule = VHio_ReplacementRuleFor(b);
            if (rule == nullptr) continue;
            if (lastFound == nullptr) {
                lastFound = rule;
                lastAt = j;
            }
            if (static_cast<int64_t>(j) + s->column - hiddenIn(s, j) + textWidth(rule) <= limit) {
                s->replacementPosition = static_cast<int32_t>(j);
                s->replacementText = rule->text;
                s->replacementLength = rule->length;
                recorded = true;
                break;
            }
        }
        // No new byte fits within the limit. The last one with a rule is still noted, unless a
        // break past the line's first byte is already recorded, so that an overlong line can be
        // split somewhere.
        if (!recorded && lastFound != nullptr && s->replacementPosition <= 0) {
            s->replacementPosition = static_cast<int32_t>(lastAt);
            s->replacementText = lastFound->text;
            s->replacementLength = lastFound->length;
        }
    }
    if (!(flags & VHio_writeNoInsertion) && !insertionRules.empty()) {
        const VHio_breakRule* rule = VHio_InsertionRule();
        if (rule != nullptr) recordInsertionBreak(s, n, rule);
    }
}

void growLine(VHio_lineBreakState* s, size_t wanted) {
    // At the largest size the buffer stops growing, and appendToLine has to make room by sending
    // bytes out instead.
    if (wanted <= s->capacity || s->capacity >= VHio_lineBufferMost) return;
    uint32_t capacity = s->capacity == 0 ? VHio_lineBufferFirst : s->capacity;
    while (capacity < wanted && capacity < VHio_lineBufferMost) capacity *= 2;
    char* grown = static_cast<char*>(VHmpa_Allocate(capacity));
    if (s->line != nullptr) {
        std::memcpy(grown, s->line, s->used);
        VHmpa_Free(s->line);
    }
    s->line = grown;
    s->capacity = capacity;
}

void appendToLine(VHio_lineBreakState* s, const char* text, size_t n, uint32_t flags,
                  VHio_stream* stream) {
    if (n == 0) return;
    growLine(s, s->used + n);
    if (s->used + n > s->capacity) {
        // The oldest bytes leave first, and only as many as needed. With capacity 100, used 80 and
        // n = 50, 30 bytes go out, leaving 50 beside the 50 new ones. If removeLineHead finds no
        // recorded break left, it sends the other 50 as well.
        size_t excess = s->used + n - s->capacity;
        uint32_t head = static_cast<uint32_t>(excess < s->used ? excess : s->used);
        if (head != 0) {
            uint32_t visible = head - hiddenIn(s, head);
            toAttachment(stream, s->line, head);
            s->column += visible;
            removeLineHead(s, head, stream);
        }
        if (n > s->capacity - s->used) {
            // The text alone is larger than the buffer, so only its end is kept. With capacity
            // 100, an empty line and n = 250, the first 150 bytes are written at once.
            size_t direct = n - (s->capacity - s->used);
            toAttachment(stream, text, direct);
            // An insertion break recorded at the old end survives removeLineHead as position 0.
            // Bytes sent directly have now passed that point, so it can no longer be used.
            s->insertionPosition = -1;
            if (s->hidingDepth == 0) s->column += static_cast<uint32_t>(direct);
            text += direct;
            n -= direct;
        }
    }
    const uint32_t start = s->used;
    std::memcpy(s->line + start, text, n);
    s->used += static_cast<uint32_t>(n);
    // Hidden text adds to hiddenCount as much as to used, which leaves the width unchanged, and it
    // offers no break points.
    if (s->hidingDepth != 0) {
        s->hasHidden = 1;
        s->hiddenCount += static_cast<uint32_t>(n);
        addSegment(s, start, static_cast<uint32_t>(n), 0);
        return;
    }
    if ((flags & VHio_writeMarkupData) && !(flags & VHio_writeNoBreak))
        noteBreakPoints(s, static_cast<uint32_t>(n), flags);
    // Visible stretches are tracked only once the line holds hidden text; before that, all of it
    // is visible and needs no list.
    if (s->hasHidden) addSegment(s, start, static_cast<uint32_t>(n), 1);
}

// Ends the line at a recorded position: the bytes before it, then the break text. The position
// used is cleared first so that removeLineHead does not carry it over, while the other kind is
// rebased and may still be used. A skip of 1 drops the byte that a replacement break stands for,
// and an insertion break skips nothing.
void breakAtRecord(VHio_lineBreakState* s, VHio_stream* stream, uint32_t position, const char* text,
                   uint32_t length, uint32_t skip) {
    if (position > s->used) position = s->used;
    toAttachment(stream, s->line, position);
    toAttachment(stream, text, length);
    s->column = columnAfter(text, length);
    if (skip)
        s->replacementPosition = -1;
    else
        s->insertionPosition = -1;
    removeLineHead(s, position + skip, stream);
}

// Breaks inside text that has not entered the buffer yet. The buffered line must go out before the
// n bytes to keep the order, and its recorded positions are given up because the line ends further
// on.
void breakInText(VHio_lineBreakState* s, VHio_stream* stream, const char* text, size_t n,
                 const char* brk, uint32_t length) {
    writeLine(s, stream);
    VHio_ResetLineBreakState(s);
    toAttachment(stream, text, n);
    toAttachment(stream, brk, length);
    s->column = columnAfter(brk, length);
}

// The width the line would have if it were ended at the position, including the part of the break
// text before its newline.
int64_t widthUpTo(const VHio_lineBreakState* s, int32_t position, uint32_t length,
                  const char* text) {
    return static_cast<int64_t>(position) + s->column -
           hiddenIn(s, static_cast<uint32_t>(position)) + textWidth(text, length);
}

bool replacementUsable(const VHio_lineBreakState* s) {
    return s->replacementPosition >= 0 &&
           (limit == 0 || widthUpTo(s, s->replacementPosition, s->replacementLength,
                                    s->replacementText) <= limit);
}
bool insertionUsable(const VHio_lineBreakState* s) {
    return s->insertionPosition >= 0 &&
           (limit == 0 ||
            widthUpTo(s, s->insertionPosition, s->insertionLength, s->insertionText) <= limit);
}

// 1 none, 2 insertion, 3 replacement.
int chooseRecordedBreak(const VHio_lineBreakState* s, bool strict) {
    const bool hasR = s->replacementPosition >= 0;
    const int64_t r =
        hasR ? widthUpTo(s, s->replacementPosition, s->replacementLength, s->replacementText) : 0;
    if (s->insertionPosition >= 0) {
        const int64_t i = widthUpTo(s, s->insertionPosition, s->insertionLength, s->insertionText);
        if (!strict && i > limit) return 1;
        if (!hasR) return 2;
        if (r <= limit || (strict && i >= r)) return 3;
        if (i <= limit || (strict && i < r)) return 2;
        return 1;
    }
    if (hasR && (strict || r <= limit)) return 3;
    return 1;
}

void breakAtReplacement(VHio_lineBreakState* s, VHio_stream* stream) {
    breakAtRecord(s, stream, static_cast<uint32_t>(s->replacementPosition), s->replacementText,
                  s->replacementLength, 1);
}
void breakAtInsertion(VHio_lineBreakState* s, VHio_stream* stream) {
    breakAtRecord(s, stream, static_cast<uint32_t>(s->insertionPosition), s->insertionText,
                  s->insertionLength, 0);
}

// Adds text without a newline, splitting until the rest fits. The order of the attempts is the
// order of preference: a fitting replacement in the new text, then a recorded one, a fitting
// insertion in the new text, a recorded one, and then any break at all, even one that is too wide.
void breakText(VHio_lineBreakState* s, const char* text, size_t length, uint32_t flags,
               VHio_stream* stream) {
    // One bit per byte value, set when no rule of that byte applies, so its conditions are not run
    // again for each occurrence in this call. Byte 32 uses bit 0 of entry 4.
    uint8_t withoutRule[32] = {};
    auto ruleFor = [&](unsigned char b) -> const VHio_breakRule* {
        if (replacementRules[b].empty() || (withoutRule[b >> 3] & (1u << (b & 7)))) return nullptr;
        const VHio_breakRule* rule = VHio_ReplacementRuleFor(b);
        if (rule == nullptr) withoutRule[b >> 3] |= static_cast<uint8_t>(1u << (b & 7));
        return rule;
    };
    while (length != 0) {
        const int64_t w = width(s);
        if (w + static_cast<int64_t>(length) <= limit) {
            appendToLine(s, text, length, flags, stream);
            return;
        }
        // The last replaceable byte that still fits on the line.
        int64_t room = static_cast<int64_t>(limit) + s->hiddenCount - s->used - s->column;
        if (room > static_cast<int64_t>(length) - 1) room = static_cast<int64_t>(length) - 1;
        bool done = false;
        if (anyReplacement) {
            // A negative room skips the loop. With limit 20, a width of 12, the text "alpha beta
            // gamma" and a space replaced by a bare newline, j starts at 8 and stops at 5: "alpha"
            // ends the line at 17, the space is dropped and "beta gamma" remains.
            for (int64_t j = room; j >= 0; --j) {
                const VHio_breakRule* rule = ruleFor(static_cast<unsigned char>(text[j]));
                if (rule != nullptr && w + j + textWidth(rule) <= limit) {
                    breakInText(s, stream, text, static_cast<size_t>(j), rule->text, rule->length);
                    text += j + 1;
                    length -= static_cast<size_t>(j + 1);
                    done = true;
                    break;
                }
            }
        }
        if (done) continue;
        if (replacementUsable(s)) {
            breakAtReplacement(s, stream);
            continue;
        }
        const VHio_breakRule* insertion = insertionRules.empty() ? nullptr : VHio_InsertionRule();
        if (insertion != nullptr && w + textWidth(insertion) <= limit) {
            // Fills the line exactly, leaving space for the break text. With limit 10, w = 4 and a
            // one-byte hyphen before the newline, 5 bytes go on this line: 4 + 5 + 1 = 10.
            int64_t fit = static_cast<int64_t>(limit) - w - textWidth(insertion);
            size_t k =
                fit < 0 ? 0
                        : (static_cast<size_t>(fit) > length ? length : static_cast<size_t>(fit));
            breakInText(s, stream, text, k, insertion->text, insertion->length);
            text += k;
            length -= k;
            if (length != 0) {
                // One byte always moves to the new line, so the loop advances even when k is 0. At
                // limit 1 with a one-byte hyphen nothing fits before the break, and without this
                // step the same text would come round forever.
                appendToLine(s, text, 1, flags, stream);
                s->insertionPosition = -1;
                ++text;
                --length;
            }
            continue;
        }
        if (insertionUsable(s)) {
            breakAtInsertion(s, stream);
            continue;
        }
        switch (chooseRecordedBreak(s, true)) {
        case 3: breakAtReplacement(s, stream); continue;
        case 2: breakAtInsertion(s, stream); continue;
        case 1: break;
        default: VHvm_InternalError(VHio_moduleStreams, __LINE__);
        }
        // Nothing recorded is left, so the line will end too wide and the earliest replaceable
        // byte is sought. If an insertion rule applies, the search covers no more bytes than its
        // text is wide, because breaking by insertion at once is the alternative.
        const size_t span = insertion != nullptr
                                ? (textWidth(insertion) < length ? textWidth(insertion) : length)
                                : length;
        for (size_t j = 0; j < span && anyReplacement; ++j) {
            const VHio_breakRule* rule = ruleFor(static_cast<unsigned char>(text[j]));
            if (rule != nullptr &&
                (insertion == nullptr || textWidth(rule) <= textWidth(insertion))) {
                breakInText(s, stream, text, j, rule->text, rule->length);
                text += j + 1;
                length -= j + 1;
                done = true;
                break;
            }
        }
        if (done) continue;
        if (insertion != nullptr) {
            // Breaks before the first byte and then takes that byte, for the same reason as above:
            // each pass must consume text.
            breakInText(s, stream, text, 0, insertion->text, insertion->length);
            appendToLine(s, text, 1, flags, stream);
            ++text;
            --length;
            continue;
        }
        appendToLine(s, text, length, flags, stream);  // nowhere to break: the line stays too wide
        return;
    }
}

// For text that must stay whole: only breaks recorded earlier in the line can make room for it.
// Each pass uses up one recorded position and none is added, so the loop ends after two breaks at
// the latest. If the text still does not fit, the line is left too wide.
void appendWithoutBreaks(VHio_lineBreakState* s, const char* text, size_t length, uint32_t flags,
                         VHio_stream* stream) {
    while (width(s) + length > limit && s->hidingDepth == 0) {
        if (replacementUsable(s))
            breakAtReplacement(s, stream);
        else if (insertionUsable(s))
            breakAtInsertion(s, stream);
        else {
            int choice = chooseRecordedBreak(s, false);
            if (choice == 3)
                breakAtReplacement(s, stream);
            else if (choice == 2)
                breakAtInsertion(s, stream);
            else
                break;
        }
    }
    appendToLine(s, text, length, flags, stream);
}

// Leaves column untouched, unlike a reset; the caller must set it to match what it writes next.
void writeOutLine(VHio_lineBreakState* s, VHio_stream* stream) {
    writeLine(s, stream);
    VHio_ClearLine(s);
    s->heldNewline = 0;
}

void hidingControl(uint32_t flags, VHio_lineBreakState* s) {
    if (flags & VHio_writeBreakPoint) {
        // A break point has no effect in unbreakable text or inside hidden text.
        if ((flags & VHio_writeNoBreak) || s->hidingDepth != 0) return;
        s->breakPointPlaced = 1;
        ensureSettings();
        const VHio_breakRule* rule = insertionRules.empty() ? nullptr : VHio_InsertionRule();
        if (rule != nullptr) {
            const int64_t w = static_cast<int64_t>(textWidth(rule)) + s->column - s->hiddenCount;
            // The end of the line replaces an older position only if the break fits there.
            // Otherwise the older one is kept, since it is closer to the limit.
            if (s->used + w <= limit || s->insertionPosition < 0)
                s->insertionPosition = static_cast<int32_t>(s->used);
            s->insertionText = rule->text;
            s->insertionLength = rule->length;
        }
    } else if (flags & VHio_writeHideEnd) {
        if (s->hidingDepth == 0) {
            if (VHvm_ReportRunMessage(VHsys_severityWarning, VHerr_hidingNotStarted, "", "") == 0) {
                VHvm_SetUnwindPropagation(1);
                VHsys_Unwind();
            }
        } else {
            // Hidden stretches nest, and text becomes visible again only when the depth is back at
            // 0.
            --s->hidingDepth;
        }
    } else {
        if (s->hidingDepth >= 32767)
            VHvm_RaiseInternalLimit(
                "Exceeded maximum number of open text-hiding format items ('%[') with 32,768.");
        ++s->hidingDepth;
        s->breakPointPlaced = 0;
    }
}

// Works line by line through breakable text. First it completes the line in progress, then it
// passes on whole lines that fit, and it gives breakText only those that are too wide and the
// unfinished end, whose break points may be needed by the next write.
void breakableWrite(VHio_lineBreakState* s, const char* text, size_t length, uint32_t flags,
                    VHio_stream* stream) {
    const uint32_t k = nlLength();
    if (s->used != 0 || s->column != 0) {
        int64_t p = findNewline(text, length);
        if (p < 0) {
            breakText(s, text, length, flags, stream);
            return;
        }
        if (width(s) + p > limit) {
            breakText(s, text, static_cast<size_t>(p), flags, stream);
            text += p;
            length -= static_cast<size_t>(p);
        } else {
            // The line and the text up to the newline fit together, so no break is needed and the
            // buffer can go out. Column may be set to 0 because the newline that follows ends this
            // line whatever its width.
            writeOutLine(s, stream);
            s->column = 0;
        }
    }
    if (length >= k && std::memcmp(text, nl(), k) == 0) {
        writeLine(s, stream);
        VHio_ResetLineBreakState(s);
        toAttachment(stream, text, k);
        text += k;
        length -= k;
    }
    while (length != 0) {
        int64_t p = findNewline(text, length);
        if (p < 0) {
            breakText(s, text, length, flags, stream);
            return;
        }
        // A complete line within the limit goes to the attachment with its newline, without
        // passing through the buffer.
        if (s->used == 0 && s->column + p <= limit) {
            toAttachment(stream, text, static_cast<size_t>(p) + k);
        } else {
            breakText(s, text, static_cast<size_t>(p), flags, stream);
            writeLine(s, stream);
            VHio_ResetLineBreakState(s);
            toAttachment(stream, nl(), k);
        }
        s->column = 0;
        text += p + k;
        length -= static_cast<size_t>(p) + k;
    }
}

}  // namespace

// State ---------------------------------------------------------------------

void VHio_InitLineBreakState(VHio_lineBreakState* s) {
    std::memset(s, 0, sizeof *s);
    // The zeroed state is not enough on its own: position 0 is a valid break position, and the
    // reset sets both to -1 for none.
    VHio_ResetLineBreakState(s);
}

// The pointers and capacities are cleared together, so a second call frees nothing and a later
// append allocates afresh.
void VHio_FreeLineBreakState(VHio_lineBreakState* s) {
    if (s->line != nullptr) VHmpa_Free(s->line);
    if (s->segments != nullptr) VHmpa_Free(s->segments);
    s->line = nullptr;
    s->segments = nullptr;
    s->capacity = s->segmentCapacity = 0;
    s->used = s->segmentCount = 0;
}

// For the start of a new output line. The hiding depth is left alone, so hidden text may extend
// over newlines.
void VHio_ResetLineBreakState(VHio_lineBreakState* s) {
    VHio_ClearLine(s);
    s->column = 0;
    s->heldNewline = 0;
}

// Forgets the buffered bytes and all that refers to them, but keeps the allocated buffers, column
// and heldNewline, which callers handle themselves.
void VHio_ClearLine(VHio_lineBreakState* s) {
    s->insertionPosition = -1;
    s->insertionText = "";
    s->insertionLength = 0;
    s->replacementPosition = -1;
    s->replacementText = "";
    s->replacementLength = 0;
    s->breakPointPlaced = 0;
    s->segmentCount = 0;
    s->hiddenCount = 0;
    s->used = 0;
    s->hasHidden = 0;
}

void VHio_FlushLine(VHio_lineBreakState* s, VHio_stream* stream) {
    // The held newline bytes are in the line buffer and go out with it; the
    // column is the line's width either way.
    const uint32_t column = width(s);
    writeLine(s, stream);
    VHio_ResetLineBreakState(s);
    s->column = column;
}

void VHio_WriteLowerLayer(const char* text, size_t length, uint32_t flags, VHio_lineBreakState* s) {
    VHio_stream* stream = VHio_currentStream;
    VHVM_REQUIRE(VHio_moduleStreams, stream != nullptr);
    limit = stream->breakWidth;
    // A break width of 0 turns breaking off. Bytes buffered under an earlier width go out first to
    // keep the order, and hiding controls are still counted so that the nesting is right if a
    // width is set later.
    if (limit == 0) {
        if (s->used != 0) VHio_FlushLine(s, stream);
        if (length != 0)
            toAttachment(stream, text, length);
        else if (flags & (VHio_writeHideEnd | VHio_writeHideStart))
            hidingControl(flags, s);
        return;
    }
    ensureSettings();
    const char* n = nl();
    const uint32_t k = nlLength();
    // An earlier write ended in the first bytes of a newline sequence. The new text may continue
    // it, complete it or show that those bytes were ordinary; in the last case they simply stay in
    // the line as text.
    if (s->heldNewline != 0 && length != 0) {
        const char* rest = n + s->heldNewline;
        const uint32_t restLength = k - s->heldNewline;
        // Only a newline of three bytes or more can get here: the text is another piece of the
        // sequence but does not finish it.
        if (length < restLength && std::memcmp(text, rest, length) == 0) {
            appendToLine(s, text, length, flags | VHio_writeNoBreak, stream);
            s->heldNewline += static_cast<uint32_t>(length);
            return;
        }
        if (length >= restLength && std::memcmp(text, rest, restLength) == 0) {
            writeLine(s, stream);
            toAttachment(stream, rest, restLength);
            VHio_ResetLineBreakState(s);
            text += restLength;
            length -= restLength;
        } else {
            s->heldNewline = 0;
        }
    }
    if (length == 0) {
        if (flags & VHio_writeControls) {
            VHVM_REQUIRE(VHio_moduleStreams, true);
            hidingControl(flags, s);
            return;
        }
        if (flags & VHio_writeFlush) VHio_FlushLine(s, stream);
        return;
    }
    if (s->breakPointPlaced) {
        s->breakPointPlaced = 0;
        if (text[0] != n[0]) {
            // The first byte after a placed break point is written on its own as breakable text,
            // even when the write is unbreakable, so an overfull line can split at that point.
            // Insertion is switched off for it, or the recorded position would move behind this
            // byte. A byte that starts a newline needs none of this.
            const uint32_t one =
                (flags | VHio_writeNoInsertion | VHio_writeMarkupData) & ~VHio_writeNoBreak;
            breakText(s, text, 1, one, stream);
            ++text;
            --length;
        }
    }
    size_t cut = 0;
    if (k > 1 && s->heldNewline == 0) {
        // Looks for the longest end of the text that could begin a newline, trying long matches
        // first. With a two-byte newline of CR and LF, "abc" followed by CR gives a cut of 1 and a
        // length of 3.
        for (size_t c = (k - 1 < length ? k - 1 : length); c >= 1; --c)
            if (std::memcmp(text + length - c, n, c) == 0) {
                cut = c;
                break;
            }
        length -= cut;
    }
    // Only markup data outside hidden stretches and without the no-break flag may be split;
    // everything else takes the path that keeps it whole.
    const bool unbreakable =
        !(flags & VHio_writeMarkupData) || (flags & VHio_writeNoBreak) || s->hidingDepth != 0;
    if (unbreakable) {
        if (s->used != 0) {
            int64_t p = findNewline(text, length);
            if (p < 0) {
                appendWithoutBreaks(s, text, length, flags, stream);
                length = 0;
            } else {
                if (width(s) + p > limit) {
                    appendWithoutBreaks(s, text, static_cast<size_t>(p), flags, stream);
                    text += p;
                    length -= static_cast<size_t>(p);
                }
                writeOutLine(s, stream);
                s->column = s->hidingDepth != 0 ? 0 : columnAfter(text, length);
            }
        } else if (length != 0) {
            // With an empty buffer, unbreakable text has no break points worth holding, so it goes
            // straight out and only the column is kept up to date.
            if (findNewline(text, length) < 0) {
                if (s->hidingDepth == 0) s->column += static_cast<uint32_t>(length);
            } else {
                s->column = s->hidingDepth != 0 ? 0 : columnAfter(text, length);
            }
        }
        toAttachment(stream, text, length);
    } else if (length != 0) {
        breakableWrite(s, text, length, flags, stream);
    }
    if (cut != 0) {
        appendToLine(s, text + length, cut, flags | VHio_writeNoBreak, stream);
        s->heldNewline = static_cast<uint32_t>(cut);
    }
    if (flags & VHio_writeFlush) VHio_FlushLine(s, stream);
}

// Tables --------------------------------------------------------------------

void VHio_InitLineBreakTables() {
    insertionRules.clear();
    for (auto& list : replacementRules) list.clear();
    anyReplacement = false;
    settingsLoaded = false;
}

void VHio_TermLineBreakTables() {
    insertionRules = {};
    for (auto& list : replacementRules) list = {};
    anyReplacement = false;
    settingsLoaded = false;
}

void VHio_LoadLineBreakSettings() {
    // Rules are appended, so running this twice without VHio_InitLineBreakTables in between would
    // enter each rule twice, and selection would then report multiple declarations.
    settingsLoaded = true;
    const VHvm_loadedProgram& program = VHvm_Program();
    auto take = [](const VHimg_breakRule& b) {
        VHio_breakRule rule;
        rule.condition = VHvm_CodeAddressOfIndex(b.codePosition);
        // The rule refers to the program's own data and copies nothing, so the rules depend on
        // that data staying in place.
        rule.text = b.textLength != 0 ? VHvm_ProgramDataAddress(b.textOffset) : "";
        rule.length = b.textLength;
        return rule;
    };
    for (const VHimg_breakRule& b : program.insertionBreaks) insertionRules.push_back(take(b));
    for (size_t c = 0; c < program.replacementBreaks.size() && c < 256; ++c)
        for (const VHimg_breakRule& b : program.replacementBreaks[c]) {
            replacementRules[c].push_back(take(b));
            anyReplacement = true;
        }
}

void VHio_AddInsertionBreak(const VHvm_slot* condition, const char* text, uint32_t length) {
    // Marking the settings as loaded keeps ensureSettings from adding the program's own rules
    // later. The result of textWidth is not needed; the call checks that the text contains a
    // newline. The text is not copied, so it must outlive the rule.
    settingsLoaded = true;
    textWidth(text, length);
    insertionRules.push_back({condition, text, length});
}

void VHio_AddReplacementBreak(unsigned char byte, const VHvm_slot* condition, const char* text,
                              uint32_t length) {
    settingsLoaded = true;
    textWidth(text, length);
    replacementRules[byte].push_back({condition, text, length});
    anyReplacement = true;
}

const VHio_breakRule* VHio_ReplacementRuleFor(unsigned char byte) {
    return selectBreakRule(replacementRules[byte], "REPLACEMENT-BREAK");
}

const VHio_breakRule* VHio_InsertionRule() {
    return selectBreakRule(insertionRules, "INSERTION-BREAK");
}

// Checks --------------------------------------------------------------------

void VHio_CheckBreakWidth(int32_t preferred, int32_t maximum) {
    // A maximum of 0 means that none is set. Widths of 80 and 0 pass, as do 72 and 80, while 80
    // and 72 fail because the maximum is below the preferred width.
    if (preferred >= 0 && maximum >= 0 && preferred <= 65535 && maximum <= 65535 &&
        (maximum == 0 || maximum >= preferred))
        return;
    char* detail = VHsys_ScratchBuffer(0);
    const size_t size = VHsys_scratchBufferSize;
    if (preferred < 0)
        VHsys_FormatBounded(detail, size,
                            "The preferred-width must be positive, but the entered value is '%ld'.",
                            static_cast<long>(preferred));
    else if (maximum < 0)
        VHsys_FormatBounded(detail, size,
                            "The maximum-width must be positive, but the entered value is '%ld'.",
                            static_cast<long>(maximum));
    else if (preferred > 65535)
        VHsys_FormatBounded(
            detail, size,
            "The maximum allowed preferred-width is 65,535, but the value entered is '%ld'.",
            static_cast<long>(preferred));
    else if (maximum > 65535)
        VHsys_FormatBounded(
            detail, size,
            "The maximum allowed maximum-width is 65,535, but the value entered is '%ld'.",
            static_cast<long>(maximum));
    else
        VHsys_FormatBounded(detail, size,
                            "The maximum-width may not be less than the preferred-width, but the "
                            "preferred-width is '%lu' and the maximum-width is '%ld'.",
                            static_cast<unsigned long>(preferred), static_cast<long>(maximum));
    VHvm_RaiseRunError(VHerr_runInvalidBreakWidth, detail, "");
}

// Counts lines and checks their width as bytes reach an attachment. The column and a partly
// matched newline are kept in the attachment, so a line or a newline sequence may be spread over
// several calls.
void VHio_CountLinesChecked(VHio_attachment* a, const char* text, size_t length) {
    const char* n = nl();
    const uint32_t k = nlLength();
    const uint32_t maximum = a->maximumWidth;
    uint32_t match = a->partialNewline;
    VHVM_REQUIRE(VHio_moduleStreams, match < k);
    auto exceeded = [&]() {
        char* detail = VHsys_ScratchBuffer(0);
        VHvm_shelf* shelf = a->nameShelf;
        VHsys_FormatBounded(
            detail, VHsys_scratchBufferSize,
            "For stream '%.*s', line number is '%lu' and maximum BREAK-WIDTH is '%lu'.",
            static_cast<int>(shelf != nullptr ? shelf->nameLength : 0),
            shelf != nullptr ? shelf->name : "", static_cast<unsigned long>(a->lineCount + 1),
            static_cast<unsigned long>(maximum));
        if (VHvm_ReportRunMessage(VHsys_severityWarning, VHerr_lineBreakWidthExceeded, detail,
                                  "") == 0) {
            VHvm_SetUnwindPropagation(1);
            VHsys_Unwind();
        }
    };
    for (size_t i = 0; i < length; ++i) {
        const char c = text[i];
        if (match != 0 && c != n[match]) {
            // Bytes that looked like a newline were counted without a warning. Now that they prove
            // to be ordinary text, a width they pushed over the maximum is reported.
            if (a->column > maximum) exceeded();
            match = 0;
        }
        // After a failed match the same byte is tried again as the start of a newline: with CR and
        // LF, the input CR CR LF still counts as one line end.
        if (c == n[match]) {
            if (a->column <= maximum) ++a->column;
            if (++match == k) {
                ++a->lineCount;
                a->column = 0;
                match = 0;
            }
            continue;
        }
        // The column stops at maximum + 1, so this test is true at most once per line. With a
        // maximum of 3, the fourth byte of "abcd" is reported and a fifth is not.
        if (a->column == maximum) exceeded();
        if (a->column <= maximum) ++a->column;
    }
    a->partialNewline = match;
}
