// The delivery of data to the rule that processes the content: stretches of
// data, held pieces, TRANSLATE rules run in place, entity texts and the data
// text of the events.
// Read by the dispatcher's loop alone (dispatcher.cpp includes it once), so that
// what the loop calls stays visible to it: the names are the loop's own.
#pragma once

#include "runtime/markup/byte_run.h"
#include "runtime/markup/dispatch_rules.h"

namespace {

void writeContent(const char* text, size_t length) {
    writeOut(text, length, contentFlags, contentMask);
}

// TRANSLATE rules whose pattern is one literal text and whose body writes
// nothing but constant text run in place: the stretch is held whole and
// written at its end, each text a rule matches replaced by the rule's
// constants, as the scan would do it: at each position the first rule (in
// the order of its byte's list) whose text is there applies, and the bytes
// no rule matches pass unmatched.
struct LiteralTranslation {
    const char* text;
    uint32_t length;
    VHvm_slot* body;  // the constant writes of the body
};

struct LiteralTranslations {
    bool usable = false;
    const uint8_t* startBytes = nullptr;
    std::vector<LiteralTranslation> byFirst[256];
    // The start bytes when they are few (count 0 when they are many): each
    // is looked for on its own, a long run at a time.
    static constexpr size_t fewBytes = 3;
    size_t fewCount = 0;
    unsigned char few[fewBytes] = {};
#if defined(__SSE2__)
    // Each of the few bytes in every place (the first for those it lacks).
    __m128i fewSets[fewBytes] = {};
#endif
};

// The positions in a text where a rule may start, one after the other:
// with few start bytes in a long text, they are looked for together (or
// the next place of each is kept and found again only when passed).
class StartPositions {
  public:
    StartPositions(const LiteralTranslations& t, const char* text, size_t length)
        : t_(t), text_(text), length_(length) {
#if defined(__SSE2__)
        if (t.fewCount != 0 && length < longText) {
            // A short text is looked at once, in a copy of sixteen bytes.
            char copy[16] = {};
            VHsys_CopyBytes(reinterpret_cast<unsigned char*>(copy),
                            reinterpret_cast<const unsigned char*>(text), length);
            shortHits_ = hits(copy) & ((1u << length) - 1);
        }
#else
        if (length >= longText)
            for (size_t k = 0; k < t.fewCount; ++k) next_[k] = find(k, 0);
#endif
    }
    // The first position from `from` on where a rule may start, or the length.
    size_t from(size_t from) {
#if defined(__SSE2__)
        if (t_.fewCount == 0)
            return VHio_UnstartableRun(t_.startBytes, reinterpret_cast<const unsigned char*>(text_),
                                       from, length_);
        if (length_ < longText) {
            const uint32_t m = shortHits_ & (0xFFFFu << from);
            return m != 0 ? static_cast<size_t>(__builtin_ctz(m)) : length_;
        }
        return findAny(from);
#else
        if (t_.fewCount == 0 || length_ < longText)
            return VHio_UnstartableRun(t_.startBytes, reinterpret_cast<const unsigned char*>(text_),
                                       from, length_);
        size_t first = length_;
        for (size_t k = 0; k < t_.fewCount; ++k) {
            if (next_[k] < from) next_[k] = find(k, from);
            if (next_[k] < first) first = next_[k];
        }
        return first;
#endif
    }

  private:
#if defined(__SSE2__)
    // Shorter texts hold no sixteen bytes: their hits are found at once.
    static constexpr size_t longText = 16;
    // Where the sixteen bytes from `at` hold one of the few start bytes.
    uint32_t hits(const char* at) const {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        const __m128i m = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(x, t_.fewSets[0]), _mm_cmpeq_epi8(x, t_.fewSets[1])),
            _mm_cmpeq_epi8(x, t_.fewSets[2]));
        return static_cast<uint32_t>(_mm_movemask_epi8(m));
    }
    // The few start bytes are looked for together, sixteen bytes at a time
    // (the last sixteen overlapping the ones before, those before `from`
    // masked off).
    size_t findAny(size_t from) const {
        for (; from + 16 <= length_; from += 16)
            if (uint32_t m = hits(text_ + from))
                return from + static_cast<size_t>(__builtin_ctz(m));
        if (from >= length_) return length_;
        const size_t last = length_ - 16;
        const uint32_t m = hits(text_ + last) & (0xFFFFu << (from - last));
        return m != 0 ? last + static_cast<size_t>(__builtin_ctz(m)) : length_;
    }
#else
    // Shorter texts are read through the table: a search's start costs more.
    static constexpr size_t longText = 64;
    size_t find(size_t k, size_t from) const {
        const void* at = std::memchr(text_ + from, t_.few[k], length_ - from);
        return at != nullptr ? static_cast<size_t>(static_cast<const char*>(at) - text_) : length_;
    }
#endif
    const LiteralTranslations& t_;
    const char* text_;
    size_t length_;
#if defined(__SSE2__)
    uint32_t shortHits_ = 0;
#else
    size_t next_[LiteralTranslations::fewBytes] = {};
#endif
};
LiteralTranslations literalTranslations;

// The texts of the one-byte literals, which the code holds in a word.
const char* byteText(uint32_t word) {
    static const auto bytes = [] {
        std::array<char, 256> b{};
        for (size_t c = 0; c < 256; ++c) b[c] = static_cast<char>(c);
        return b;
    }();
    return &bytes[word & 0xFF];
}

// The rule's code must be exactly what the compiler makes for such a rule:
// placeholders, a mark, the literal (failing back to the mark and out of
// the rule), the commit of the match, then the body in a frame of no items.
bool literalTranslation(VHvm_slot* p, LiteralTranslation* rule) {
    while (isOp(p, VHop_SkipPlaceholder)) p += VHvm_lengthOf<VHop_SkipPlaceholder>;
    if (!isOp(p, VHop_PushMark)) return false;
    p += VHvm_lengthOf<VHop_PushMark>;
    VHvm_slot* failed;
    if (isOp(p, VHop_MatchByte)) {
        *rule = LiteralTranslation{byteText(p[1].word), 1, nullptr};
        failed = p[3].target;
        p = p[2].target;
    } else if (isOp(p, VHop_MatchText) && p[1].word != 0) {
        *rule = LiteralTranslation{static_cast<const char*>(p[2].pointer), p[1].word, nullptr};
        failed = p[4].target;
        p = p[3].target;
    } else {
        return false;
    }
    if (!isOp(failed, VHop_RestoreAndDropMark) || !isOp(failed[1].target, VHop_FailRule))
        return false;
    if (isOpOrFused(p, VHop_ClearEmptyGuard)) p += VHvm_lengthOf<VHop_ClearEmptyGuard>;
    if (!isOpOrFused(p, VHop_FlushPendingText)) return false;
    p += VHvm_lengthOf<VHop_FlushPendingText>;
    if (!isOp(p, VHop_DropMark)) return false;
    p = p[1].target;
    if (!isOp(p, VHop_PushFrame) || p[1].word != 0 || p[2].word != 0) return false;
    p += VHvm_lengthOf<VHop_PushFrame>;
    while (isOp(p, VHop_SkipPlaceholder)) p += VHvm_lengthOf<VHop_SkipPlaceholder>;
    rule->body = p;
    while (isOp(p, VHop_WriteConstant)) p += VHvm_lengthOf<VHop_WriteConstant>;
    if (!isOp(p, VHop_PopFrame)) return false;
    p += VHvm_lengthOf<VHop_PopFrame>;
    return isOp(p, VHop_EndRuleBody);
}

// Whether every TRANSLATE rule of the program runs in place, and the rules
// by the byte their text starts with.
void learnLiteralTranslations() {
    LiteralTranslations& t = literalTranslations;
    t.usable = false;
    t.fewCount = 0;
    t.startBytes = VHio_TranslateStartBytes();
    for (std::vector<LiteralTranslation>& rules : t.byFirst) rules.clear();
    if (t.startBytes == nullptr) return;
    const VHio_dispatchTable& table = VHio_TranslateTable();
    const VHvm_slot* terminal = VHio_TerminalList().back();
    for (size_t c = 0; c < 256; ++c) {
        if (!t.startBytes[c]) continue;
        for (VHvm_slot* code : table.entries[c]) {
            if (code == terminal) continue;
            LiteralTranslation rule;
            if (!literalTranslation(code, &rule) || static_cast<unsigned char>(rule.text[0]) != c)
                return;
            t.byFirst[c].push_back(rule);
        }
    }
    size_t count = 0;
    for (size_t c = 0; c < 256; ++c) {
        if (!t.startBytes[c]) continue;
        if (count < LiteralTranslations::fewBytes) t.few[count] = static_cast<unsigned char>(c);
        ++count;
    }
    t.fewCount = count <= LiteralTranslations::fewBytes ? count : 0;
#if defined(__SSE2__)
    for (size_t k = 0; k < LiteralTranslations::fewBytes; ++k)
        t.fewSets[k] = _mm_set1_epi8(static_cast<char>(t.few[k < t.fewCount ? k : 0]));
#endif
    t.usable = true;
}

// The writes of a translated stretch: once a rule has matched in it, they
// are appended as one run into the output lane while it takes them, each
// piece that does not fit (or every piece, when the lane is not open)
// written its own way. A stretch no rule matches in is one write.
class TranslatedWrites {
  public:
    ~TranslatedWrites() {
        if (running_) endLaneRun(run_);
    }
    void gather() {
        if (gathering_) return;
        gathering_ = true;
        running_ = beginLaneRun(&run_);
    }
    void content(const char* text, size_t length) {
        if (running_ && laneRunTakes(&run_, text, length)) return;
        interrupt();
        writeContent(text, length);
        resume();
    }
    // The constant writes of a rule's body.
    void constants(VHvm_slot* p) {
        for (; isOp(p, VHop_WriteConstant); p += VHvm_lengthOf<VHop_WriteConstant>) {
            // A failed write names the instruction's position.
            VHvm_ip = p;
            const char* text = static_cast<const char*>(p[2].pointer);
            const size_t length = p[1].word;
            if (length == 0 || (running_ && laneRunTakes(&run_, text, length))) continue;
            interrupt();
            writeOut(text, length, 0, 0);
            resume();
        }
    }

  private:
    void interrupt() {
        if (running_) endLaneRun(run_);
        running_ = false;
    }
    void resume() {
        if (gathering_) running_ = beginLaneRun(&run_);
    }
    LaneRun run_;
    bool gathering_ = false;
    bool running_ = false;
};

// Writes the text of a stretch from the first position a rule may start
// on, through the TRANSLATE rules that run in place.
[[gnu::noinline]] void writeTranslatedFrom(const char* text, size_t length, size_t i,
                                           StartPositions& starts) {
    const LiteralTranslations& t = literalTranslations;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    VHvm_slot* saved = VHvm_ip;
    {
        TranslatedWrites writes;
        size_t from = 0;
        for (; i < length; i = starts.from(i)) {
            const LiteralTranslation* hit = nullptr;
            // A rule's first byte is the one it is listed by.
            for (const LiteralTranslation& rule : t.byFirst[p[i]]) {
                if (rule.length == 1 ||
                    (rule.length <= length - i &&
                     std::memcmp(text + i + 1, rule.text + 1, rule.length - 1) == 0)) {
                    hit = &rule;
                    break;
                }
            }
            if (hit == nullptr) {
                ++i;
                continue;
            }
            writes.gather();
            if (i > from) writes.content(text + from, i - from);
            writes.constants(hit->body);
            i += hit->length;
            from = i;
        }
        if (from < length) writes.content(text + from, length - from);
    }
    VHvm_ip = saved;
}

// Writes the text of a stretch through the TRANSLATE rules that run in
// place. A failed write names the instruction that made it; the position
// the dispatcher stands at comes back after. Most stretches hold no byte a
// rule starts on: they are written as they stand.
void writeTranslated(const char* text, size_t length) {
    StartPositions starts(literalTranslations, text, length);
    const size_t i = starts.from(0);
    if (i < length)
        writeTranslatedFrom(text, length, i, starts);
    else if (length != 0)
        writeContent(text, length);
}

// The pieces of the current stretch that no TRANSLATE rule can start on,
// held back instead of opening a scan for them: a stretch that ends
// without a byte a rule starts on is written as it stands, and one that
// comes to such a byte hands its held pieces to the scan first. When the
// TRANSLATE rules run in place every piece is held, and the stretch is
// written through them at its end. One parse holds pieces at a time; a
// nested parse scans as before.
struct HeldPieces {
    VHmkp_parseRequest* owner = nullptr;
    VHmkp_byteRun text;
    std::vector<size_t> ends;
};
HeldPieces held;

bool startsNoRule(const uint8_t* startBytes, const char* text, size_t length) {
    return VHio_UnstartableRun(startBytes, reinterpret_cast<const unsigned char*>(text), 0,
                               length) == length;
}

void forgetHeld(VHmkp_parseRequest* r) {
    if (held.owner != r) return;
    held.owner = nullptr;
    held.text.clear();
    held.ends.clear();
}

// The stretch ends with no scan: its held pieces are written.
void writeHeld(VHmkp_parseRequest* r) {
    if (held.owner != r) return;
    if (literalTranslations.usable)
        writeTranslated(held.text.data(), held.text.size());
    else
        writeContent(held.text.data(), held.text.size());
    forgetHeld(r);
}

void scanHeld(VHmkp_parseRequest* r) {
    if (held.owner != r) return;
    size_t from = 0;
    for (size_t end : held.ends) {
        VHio_AppendInputText(held.text.data() + from, end - from, 1, VHio_currentScan);
        from = end;
    }
    forgetHeld(r);
}

// Data of the current stretch: written to the current outputs at once, or,
// when the program has TRANSLATE rules, gathered for them.
[[gnu::always_inline]] inline void deliverPieceHere(const char* text, size_t length) {
    VHmkp_parseRequest* r = request();
    if (length == 0) return;
    if (!translateRules()) {
        writeContent(text, length);
        return;
    }
    if (!r->dispatch.contentScanOpen) {
        const uint8_t* startBytes = literalTranslations.startBytes;
        if (startBytes != nullptr && (held.owner == nullptr || held.owner == r) &&
            (literalTranslations.usable || startsNoRule(startBytes, text, length))) {
            held.owner = r;
            held.text.append(text, length);
            // Only a scan takes the pieces one by one.
            if (!literalTranslations.usable) held.ends.push_back(held.text.size());
            return;
        }
        VHio_BeginScanningContext();
        r->dispatch.contentScanOpen = 1;
        scanHeld(r);
    }
    VHio_AppendInputText(text, length, 1, VHio_currentScan);
}

void deliverPiece(const char* text, size_t length) { deliverPieceHere(text, length); }

// A text with record ends goes as the pieces between them.
[[gnu::noinline]] void deliverRecords(VHmkp_parseRequest* r, const char* text, size_t length) {
    VHmkp_recordSplitter splitter{};
    splitter.recordEnd = r->recordEnd;
    splitter.recordStart = r->recordStart;
    VHmkp_StartRecordSplitter(text, length, &splitter);
    const char* piece;
    size_t n;
    while (VHmkp_NextRecordPiece(&piece, &n, &splitter)) deliverPiece(piece, n);
}

// Data that goes somewhere: a text of one record, as most are, is delivered
// here whole.
[[gnu::noinline]] void deliverKeptText(const char* text, size_t length, int32_t split) {
    VHmkp_parseRequest* r = request();
    if (split && VHmkp_HoldsByte(text, length, r->recordEnd)) {
        // A lone record end (with the record start after it), as between the
        // lines of most documents, is the record-end text alone.
        const auto* p = reinterpret_cast<const unsigned char*>(text);
        if (!(p[0] == r->recordEnd && (length == 1 || (length == 2 && p[1] == r->recordStart)))) {
            deliverRecords(r, text, length);
            return;
        }
        text = r->recordEndText;
        length = r->recordEndLength;
    }
    deliverPieceHere(text, length);
}

// Data that goes nowhere (a DATA-CONTENT or element rule that suppresses it)
// is neither split at its record ends nor written: found so in a call that
// saves no registers, which hands any other data on. The caller passes over
// the data of a stretch whose DATA-CONTENT rule discards it.
[[gnu::noinline]] void deliverText(const char* text, size_t length, int32_t split) {
    if (length != 0 && !translateRules() && VHio_WriteIsDiscarded(contentFlags, contentMask))
        return;
    deliverKeptText(text, length, split);
}

// The end of a stretch of data: the gathered text goes through the
// TRANSLATE rules. Returns 0 when a child is running (the own state says
// where to go on) and the caller must re-enter the state switch.
int32_t finishContentScan(int32_t resumeState) {
    VHmkp_parseRequest* r = request();
    if (!r->dispatch.contentScanOpen) return 1;
    VHio_AppendInputText("", 0, VHio_feedEndOfInput | VHio_feedEndOfData | 1, VHio_currentScan);
    r->dispatch.contentScanOpen = 2;  // the scan runs; ended after it
    VHio_PushScope(VHio_EmptyDeltaList());
    VHio_TopRuleContext() = VHio_ruleContext{VHio_ruleNothingRequired, 0, 0};
    callRules(resumeState, VHvm_RunSubmit, [](VHvm_frame&) {});
    return 0;
}

void endContentScan() {
    VHmkp_parseRequest* r = request();
    if (r->dispatch.contentScanOpen == 0) return;
    r->dispatch.contentScanOpen = 0;
    VHio_EndScanningContext();
}

void markContentAfterSubelements() {
    VHmkp_elementContext* c = VHmkp_currentElements;
    if (c != nullptr && c->innermost != nullptr) {
        c->innermost->contentAfterSubelement = 1;
        c->innermost->contentAfterProperSubelement = 1;
    }
}

// The DATA-CONTENT rule of the stretch has ended: one resumed in its frame
// has been checked for processing its content (state sStretchRuleResumed),
// one that ended in place has processed it.
void stretchRuleEnded(VHmkp_dispatchState& d) {
    d.dataRuleSuspended = 0;
    markContentAfterSubelements();
}

// The end of a suspended DATA-CONTENT rule in general: in place or in its frame.
[[gnu::noinline]] int32_t endStretchRule(VHmkp_parseRequest* r) {
    if (!endDataRule(sStretchRuleResumed)) return 0;
    stretchRuleEnded(r->dispatch);
    setState(sNext);
    return 1;
}

// What closeStretch does when the stretch's DATA-CONTENT rule is suspended
// and nothing is held or scanned: the rule ends. The usual one discards its
// data and ends here at once, in the event loop; the general end is a call
// of its own.
[[gnu::always_inline]] inline int32_t closeSuspendedStretch(VHmkp_parseRequest* r) {
    VHmkp_dispatchState& d = r->dispatch;
    if (!endDiscardingDataRule(&d.dataInPlace)) return endStretchRule(r);
    stretchRuleEnded(d);
    setState(sNext);
    return 1;
}

// What closeStretch does when there is held text or a scan: the held text
// is written, the scan runs, and then a suspended DATA-CONTENT rule ends.
[[gnu::noinline]] int32_t closeOpenStretch(VHmkp_parseRequest* r) {
    VHmkp_dispatchState& d = r->dispatch;
    writeHeld(r);
    if (d.contentScanOpen) {
        finishContentScan(sStretchScanned);
        return 0;
    }
    return d.dataRuleSuspended ? closeSuspendedStretch(r) : 1;
}

// Closes the current stretch of data (if any) and goes on at the given
// state. Returns 1 when the caller can go on at once: the stretch had no
// rule, or its rule ran in place and has ended.
[[gnu::always_inline]] inline int32_t closeStretch(int32_t returnState) {
    VHmkp_parseRequest* r = request();
    VHmkp_dispatchState& d = r->dispatch;
    if (d.phase == phaseData) d.phase = d.savedPhase;
    d.closeReturn = returnState;
    if (held.owner == r || d.contentScanOpen) return closeOpenStretch(r);
    return d.dataRuleSuspended ? closeSuspendedStretch(r) : 1;
}

void raiseNoRules(const VHkrn_elementType* type) {
    char detail[128];
    VHmkp_FormatElementContext(type, detail, sizeof detail);
    VHvm_RaiseRunError(VHerr_noElementRuleSelectable, detail, "");
}

const VHkrn_elementType* innermostType() {
    VHmkp_elementContext* c = VHmkp_currentElements;
    if (c == nullptr || c->innermost == nullptr) internalError(__LINE__);
    return c->innermost->binding->type;
}

// The text of an internal CDATA or SDATA entity: written as data where no
// TRANSLATE rule can see it, else a segment of the scan of its own kind, so
// that SDATA and CDATA patterns match it and PCDATA ones do not.
void deliverEntityText(const VHkrn_entity* e, const char* text, size_t length) {
    VHmkp_parseRequest* r = request();
    // An empty text is no segment: one of no length would stand at the
    // position of the data after it and hide that data from its rules.
    if (length == 0 || r->dispatch.dataInPlace.kind == inPlaceDiscarding) return;
    if (!translateRules()) {
        writeContent(text, length);
        return;
    }
    if (!r->dispatch.contentScanOpen) {
        VHio_BeginScanningContext();
        r->dispatch.contentScanOpen = 1;
        scanHeld(r);
    }
    VHio_AppendInputSegment(e, reinterpret_cast<const char*>(e->name), e->nameLength, text, length,
                            e->type == VHkrn_entSdata ? 4 : 2, VHio_currentScan);
}

// The data of the event taken goes to the rule that processes it.
[[gnu::always_inline]] inline void deliverPending(VHmkp_dispatchState& d) {
    if (d.pendingEntity != nullptr) {
        deliverEntityText(d.pendingEntity, d.pendingText, d.pendingLength);
        d.pendingEntity = nullptr;
    } else if (d.dataInPlace.kind != inPlaceDiscarding) {
        deliverText(d.pendingText, d.pendingLength, d.pendingSplit);
    }
    d.firstContent = 0;
}

// The start tag's element opens, once the stretch of data before it is closed.
[[gnu::always_inline]] inline void startTagClosed(VHmkp_parseRequest* r) {
    VHmkp_openElement* e = VHmkp_StartBoundElement(r->elements, VHmkp_StartedElementType(r));
    e->parserElement = VHmkp_StartedParserElement(r);
    r->dispatch.phase = phaseInstance;
}

// The element ends: popped, and after the document element the epilog
// rules. Returns 0 when those rules run as a child.
int32_t popElement() {
    VHmkp_parseRequest* r = request();
    VHmkp_EndInnermostElement(VHmkp_TopElementIsInclusion(r));
    VHmkp_elementContext* c = VHmkp_currentElements;
    if (c->depth == 0) {
        r->dispatch.afterList = afterNext;
        runList(sListRan, VHmkp_rkEpilogStart);
        return 0;
    }
    return 1;
}

// The data text of events 9, 14, 11 and 36.
void takeEventText(VHmkp_parseRequest* r, uint32_t event) {
    VHmkp_dispatchState& d = r->dispatch;
    VHkrn_parserFrame* ctx = r->context;
    d.pendingSplit = 0;
    d.pendingEntity = nullptr;
    switch (event) {
    case VHkrn_evCharacterNumber: {
        unsigned char* one = d.pendingBytes;
        uint32_t ch = ctx->charNumber;
        // A character above 255 comes as a number only from a parse that
        // allows it, which delivers it as UTF-8; it is never cut to a byte.
        if ((ch >= 128 && r->xmlDocument) || ch > 255) {
            d.pendingText = reinterpret_cast<const char*>(one);
            d.pendingLength = VHmkp_EncodeCharacter(ch, one);
        } else {
            one[0] = static_cast<unsigned char>(ch);
            d.pendingText = reinterpret_cast<const char*>(one);
            d.pendingLength = 1;
        }
        break;
    }
    case VHkrn_evCharacterUtf8: {
        size_t length = ctx->text.length;
        const unsigned char* p = ctx->text.start;
        d.pendingText = reinterpret_cast<const char*>(p);
        d.pendingLength = length;
        break;
    }
    case VHkrn_evData: {
        VHkrn_inputEntity* in = ctx->input;
        d.pendingText = reinterpret_cast<const char*>(in->tokenStart);
        d.pendingLength = static_cast<size_t>(in->scan - in->tokenStart);
        d.pendingSplit = r->xmlDocument;
        break;
    }
    case VHkrn_evRecordEndData:
        d.pendingText = r->recordEndText;
        d.pendingLength = r->recordEndLength;
        break;
    default: internalError(__LINE__);
    }
}

}  // namespace
