// The input side of a parse: the set-up instructions, the input sources and
// the code that produce the document, and the copy of their text into the
// parser's SGML-IN buffer.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "external_functions.h"

#include "runtime/input/input_sources.h"
#include "runtime/input/scanning.h"
#include "runtime/markup/invocation.h"
#include "runtime/markup/parse_requests.h"
#include "runtime/markup/record_ends.h"
#include "short_bytes.h"
#include "system/errors.h"
#include "vm/call_stack.h"
#include "runtime/markup/rule_tables.h"
#include "runtime/streams/scopes.h"
#include "runtime/streams/streams.h"
#include "system/arena.h"
#include "system/channels.h"
#include "system/support.h"
#include "vm/buffers.h"
#include "vm/domains.h"
#include "vm/item_references.h"
#include "vm/program.h"
#include "vm/run_errors.h"
#include "vm/runners.h"
#include "vm/shelves.h"
#include "vm/stacks.h"

// The values of an INPUT function's call, bottom first on each stack: its
// arguments and, on top of the counters, the function's number. The parse
// action pushes them on the element side; the input side, which has stacks
// of its own, calls the function with them.
struct VHmkp_inputArguments {
    std::vector<int32_t> counters;
    std::vector<VHvm_stringEntry> strings;
    std::vector<void*> opaques;
    std::vector<VHvm_itemRefEntry> references;
};

namespace {

[[noreturn]] void internalError(int line) { VHmkp_InternalError(VHmkp_moduleInputFeed, line); }

// Takes the top entries of the current stacks into a block that owns them.
VHmkp_inputArguments* takeArguments(uint32_t counters, uint32_t strings, uint32_t opaques,
                                    uint32_t references) {
    if (VHvm_counters->top < counters || VHvm_strings->top < strings ||
        VHxf_OpaqueValueCount() < opaques || VHvm_ItemReferenceCount() < references)
        internalError(__LINE__);
    auto* a = new VHmkp_inputArguments;
    const int32_t* top = VHvm_counters->entries + VHvm_counters->top;
    a->counters.assign(top - counters + 1, top + 1);
    VHvm_PopCounters(counters);
    for (uint32_t i = strings; i-- > 0;) {
        VHvm_stringEntry& e = VHvm_StringBelowTop(i);
        a->strings.push_back(e);
        e = VHvm_stringEntry{0, nullptr};  // the block owns the text now
    }
    VHvm_PopStrings(strings);
    a->opaques.resize(opaques);
    for (uint32_t i = opaques; i-- > 0;) a->opaques[i] = VHxf_TakeTopOpaqueValue();
    for (uint32_t i = references; i-- > 0;) {
        VHvm_itemRefEntry* e = VHvm_ItemReferenceAt(i);
        a->references.push_back(*e);
        e->flags &= ~VHvm_refRepeatUse;  // the use goes with the copy
    }
    VHvm_PopItemReferences(references);
    return a;
}

// Pushes the block's entries on the current stacks, which take them over.
void giveArguments(VHmkp_inputArguments* a) {
    for (int32_t v : a->counters) VHvm_PushCounter(v);
    for (VHvm_stringEntry& e : a->strings) {
        VHvm_PushStringCopy(e);
        VHvm_ReleaseStringEntry(e);
    }
    for (void* v : a->opaques) VHxf_PushOpaqueItemValue(v);
    for (const VHvm_itemRefEntry& e : a->references) VHvm_PushItemReference(e);
    delete a;
}

// Releases what a block holds when its input side never started.
void dropArguments(VHmkp_inputArguments* a) {
    if (a == nullptr) return;
    for (VHvm_stringEntry& e : a->strings) VHvm_ReleaseStringEntry(e);
    for (void*& v : a->opaques) VHxf_ReleaseOpaqueItemValue(&v);
    for (VHvm_itemRefEntry& e : a->references)
        if ((e.flags & VHvm_refRepeatUse) && e.shelf != nullptr && e.shelf->repeatOverUses > 0)
            --e.shelf->repeatOverUses;
    delete a;
}

VHmkp_invocationState& stateOf(VHmkp_parseRequest* r) { return r->invocation; }

void releaseSource(VHmkp_invocationState& s) {
    if (s.source != nullptr) VHio_ReleaseInputSource(&s.source);
    s.source = nullptr;
    VHmpa_Free(s.documentName);
    s.documentName = nullptr;
    if (s.currentInput != nullptr) VHio_ReleaseInputSource(&s.currentInput);
    s.currentInput = nullptr;
    dropArguments(s.arguments);
    s.arguments = nullptr;
}

// Switches the registers between the element domain (5) and the input
// domain (4).
void enterInputDomain() {
    VHvm_SaveDomainRegisters(5, 1);
    VHvm_executionDomain = 4;
    VHvm_LoadDomainRegisters(4, 1);
}

void leaveInputDomain() {
    VHvm_SaveDomainRegisters(4, 1);
    VHvm_executionDomain = 5;
    VHvm_LoadDomainRegisters(5, 1);
}

// Moves what the input side wrote to the #SGML stream into the fed source
// that the parser's buffer is filled from.
void collectMarkupStream(VHmkp_invocationState& s) {
    VHio_stream* sgml = VHio_SgmlStream();
    if (sgml == nullptr) return;
    VHio_FlushStream(sgml);
    VHio_attachment* a = sgml->attachment;
    if (a == nullptr || a->kind != VHio_attachMarkupParser || a->destination == nullptr) return;
    auto* buffer = static_cast<VHvm_buffer*>(a->destination);
    for (VHvm_chunk* c = buffer->first; c != nullptr; c = c->next)
        if (c->used != 0) VHio_AppendToSourceBuffer(s.source, c->data(), c->used);
    VHvm_ResetBuffer(buffer);
    a->byteCount = 0;
}

// What the start of a code input side pushed on the input domain's stacks.
void endCodeInputRecords(VHmkp_invocationState& s) {
    if (s.scopePushed) {
        VHio_PopScope();
        s.scopePushed = 0;
    }
    if (s.linked) {
        VHvm_PopCallRecordsTo(s.baseActivations, s.baseMarks);
        s.linked = 0;
    }
}

// The first run of a code input side: its scope, the values of an INPUT
// function's call, and the frame of its bodies.
int32_t startCodeInput(VHmkp_invocationState& s, VHvm_frameStack* stack) {
    s.started = 1;
    s.frameBase = stack->top;
    VHio_MaterialiseScopeRecords();
    VHio_PushScope(VHio_EmptyDeltaList());
    VHio_MaterialiseScopeRecords();
    s.scopePushed = 1;
    if (s.arguments != nullptr) {
        // The function's call: its scope starts where this side's stacks
        // stand, and its values go on top of them.
        VHio_scopeRecord& scope = VHio_TopScope();
        for (uint32_t i = 0; i < VHio_heldDepthCount; ++i) scope.depths[i] = VHvm_depths->counts[i];
        giveArguments(s.arguments);
        s.arguments = nullptr;
    }
    if (s.linked) {
        VHvm_CallStackDepths(&s.baseActivations, &s.baseMarks);
        VHvm_PushLinkedCallRecords(
            VHvm_activationPosition{s.linkActivation[0], s.linkActivation[1]},
            VHvm_activationPosition{s.linkMark[0], s.linkMark[1]});
    }
    VHvm_PushFrame(VHvm_RunRuleBodyList);
    VHvm_frame& frame = VHvm_TopFrame();
    frame.list = s.codeEntries;
    frame.count = s.codeCount;
    return VHvm_RunRuleBodyList();
}

// Whether a catch of the input side has taken the throw in flight: one of
// the side's own activations has it pending.
bool inputSideCaughtThrow() {
    VHvm_activationPosition at = VHvm_CurrentActivationPosition();
    const uint32_t bank = at.bank;
    while (at.bank == bank) {
        const VHvm_activation& a = VHvm_ActivationAt(at);
        if (a.throwsPending != 0) return true;
        at = VHvm_activationPosition{a.previousIndex, a.previousBank};
    }
    return false;
}

// While an input side runs: its parse's #CURRENT-INPUT is the one it scans,
// and its messages without positions are placed at the parse action; when
// it stops (returning or unwinding) the caller's instruction position is
// back.
struct CurrentInputScope {
    explicit CurrentInputScope(const VHmkp_invocationState& s)
        : source(VHio_parseCurrentInput),
          flags(VHio_parseCurrentInputFlags),
          callerIp(VHvm_ip),
          fallback(VHvm_positionFallback) {
        VHio_parseCurrentInput = s.currentInput;
        VHio_parseCurrentInputFlags = s.currentInputFlags;
        // Messages of code without positions of its own are the action's.
        VHvm_positionFallback = VHvm_ip;
    }
    ~CurrentInputScope() {
        VHio_parseCurrentInput = source;
        VHio_parseCurrentInputFlags = flags;
        VHvm_positionFallback = fallback;
        VHvm_ip = callerIp;
    }
    CurrentInputScope(const CurrentInputScope&) = delete;
    CurrentInputScope& operator=(const CurrentInputScope&) = delete;
    VHio_inputSource* source;
    uint32_t flags;
    VHvm_slot* callerIp;  // the parse action's position, back when the side stops
    const VHvm_slot* fallback;
};

// Runs the code of the input side until it has written something for the
// parser or has finished. Its frames live on the invocation frame stack and
// stay there between runs.
void runCodeInput(VHmkp_parseRequest* r) {
    VHmkp_invocationState& s = stateOf(r);
    VHvm_frameStack* saved = VHvm_currentFrameStack;
    VHvm_frameStack* stack = VHvm_InvocationFrameStack();
    enterInputDomain();
    VHvm_currentFrameStack = stack;
    // The parse action's current input, for this side alone: a parse that
    // this side starts has its own, and so has the code around it.
    CurrentInputScope currentInput(s);
    // A throw that a catch of the input side takes stops here, not past the
    // parser that waits for this input: the side's frames recover as the
    // trampoline would have them, and it goes on. Anything else (an error
    // no catch of this side takes, a halt) unwinds further.
    VHsys_handlerFrame handler;
    VHsys_PushHandlerFrame(&handler);
    const bool haltedBefore = VHvm_HaltRequested() != 0;
    bool recovering = false;
    int32_t result = 0;
    while (true) {
        try {
            if (recovering) {
                recovering = false;
                result = stack->top > s.frameBase ? VHvm_TopFrame().resume() : VHvm_evBodyEnd;
            } else {
                result = s.started ? VHvm_TopFrame().resume() : startCodeInput(s, stack);
            }
            while (true) {
                VHvm_currentFrameStack = stack;
                if (stack->top <= s.frameBase) break;
                if (result == VHvm_evSuspend) break;
                if (result == VHvm_evChildEnded || result == VHvm_evLeave)
                    VHvm_TopFrame().state = VHvm_TopFrame().returnState;
                result = VHvm_TopFrame().resume();
            }
            break;
        } catch (const VHsys_unwindSignal&) {
            if (VHvm_GetUnwindPropagation() || VHsys_ErrorCore().internalError || !s.started ||
                !inputSideCaughtThrow()) {
                // A catch around the parse action may take it: the parse
                // recovers from where it asked for this input.
                VHsys_RestoreHandlerFrame(&handler);
                VHvm_currentFrameStack = saved;
                VHsys_Unwind();
            }
            VHvm_SetUnwindPropagation(1);
            VHvm_currentFrameStack = stack;
            if (stack->top > s.frameBase) VHvm_TopFrame().state = VHvm_TopFrame().returnState;
            VHvm_MaterialiseScopesOfBothDomains();
            recovering = true;
        }
    }
    VHsys_RestoreHandlerFrame(&handler);
    if (stack->top <= s.frameBase) {
        s.sourceEnded = 1;
        endCodeInputRecords(s);
    }
    collectMarkupStream(s);
    if (!haltedBefore && VHvm_HaltRequested()) {
        // HALT on the input side ends the parse as it would in a rule: the
        // parse recovers from where it asked for this input, and the halt
        // goes on through the scopes around it.
        VHvm_currentFrameStack = saved;
        VHvm_SetUnwindPropagation(0);
        VHsys_Unwind();
    }
    leaveInputDomain();
    VHvm_currentFrameStack = saved;
}

// The source an input level is read from: an entity's own, or the
// request's input side for the document.
VHio_inputSource* sourceOf(VHmkp_parseRequest* r, VHmkp_nestedInput* in) {
    return in->outer != nullptr ? in->source : stateOf(r).source;
}

// Makes sure the source holds unread text, unless the input has ended: 0
// then.
int32_t fetchMore(VHmkp_parseRequest* r, VHmkp_nestedInput* in) {
    VHmkp_invocationState& s = stateOf(r);
    VHio_inputSource* src = sourceOf(r, in);
    if (src == nullptr) internalError(__LINE__);
    while (src->unread == 0) {
        if (in->outer != nullptr || s.mode == VHmkp_inputDirect) {
            if (VHio_SourceIsExhausted(src) || src->kind == VHio_sourceFed) return 0;
            VHio_ReadMoreInput(src);
            if (src->unread == 0 && VHio_SourceIsExhausted(src)) return 0;
        } else {
            if (s.sourceEnded) return 0;
            runCodeInput(r);
        }
    }
    return 1;
}

// Takes n bytes off the front of the source.
void consume(VHio_inputSource* src, size_t n) {
    src->readPosition += n;
    src->unread -= n;
}

// Copies what fits into the buffer from the source. Returns the bytes
// written; *ended is 1 once all the input is in the buffer, *blocked 1 when
// it stopped because what comes next does not fit in the room left.
size_t fillBuffer(VHmkp_parseRequest* r, VHmkp_nestedInput* in, unsigned char* out, size_t room,
                  int32_t* ended, int32_t* blocked) {
    const char* lineEnd = VHmkp_LineEndText();
    auto lineEndLength = static_cast<uint32_t>(VHmkp_LineEndLength());
    // Under the default newline a carriage return before a line feed is
    // part of the line end, so that a document with CR LF line ends has one
    // record end per line. A carriage return at the end of what the source
    // holds waits for the next byte.
    bool crlf = lineEndLength == 1 && lineEnd[0] == '\n';
    size_t written = 0;
    *ended = 0;
    *blocked = 0;
    // Where MARKUP-ERROR rules write to the parser, the parser takes the
    // input a piece at a time, as the input side produces it, so that what
    // a rule writes follows closely the text the error was found in.
    const bool piecewise = VHmkp_ErrorRulesWriteToParser();
    while (written < room) {
        if (piecewise && written != 0 && sourceOf(r, in)->unread == 0) break;
        if (!fetchMore(r, in)) {
            // The end of the input: bytes held back as a partial line end go
            // in as they are.
            uint32_t k = in->partialLineEnd + in->heldReturn;
            if (k > room - written) {
                *blocked = 1;
                break;
            }
            if (in->heldReturn) out[written++] = '\r';
            std::memcpy(out + written, lineEnd, in->partialLineEnd);
            written += in->partialLineEnd;
            in->partialLineEnd = in->heldReturn = 0;
            *ended = 1;
            break;
        }
        VHio_inputSource* src = sourceOf(r, in);
        const char* text = src->readPosition;
        size_t available = src->unread;
        bool dropReturn = false;
        if (crlf) {
            if (in->heldReturn) {
                if (text[0] != '\n') out[written++] = '\r';
                in->heldReturn = 0;
                if (written == room) break;
            }
            // Each byte taken makes a byte or more of the buffer, so no more
            // of the text than the room left can be taken now: a carriage
            // return further on is looked for when the parser gets there.
            const char* end = text + available;
            if (r->sgmlInLength != 0 && room - written < available)
                end = text + (room - written) + 1;
            for (const char* p = text; p < end;) {
                const void* hit = std::memchr(p, '\r', static_cast<size_t>(end - p));
                if (hit == nullptr) break;
                const char* cr = static_cast<const char*>(hit);
                if (cr + 1 == text + available || cr[1] == '\n') {
                    available = static_cast<size_t>(cr - text);
                    dropReturn = true;
                    break;
                }
                p = cr + 1;
            }
        }
        size_t consumed = 0;
        uint32_t lines = 0;
        size_t n = VHmkp_CopyWithLineEnds(text, available, out + written, room - written, lineEnd,
                                          lineEndLength, r->sgmlInText, r->sgmlInLength,
                                          &in->partialLineEnd, &consumed, &lines, in);
        consume(src, consumed);
        in->lineCount += lines;
        written += n;
        if (dropReturn && consumed == available) {
            // The carriage return goes; a line feed after it ends the line.
            consume(src, 1);
            if (src->unread == 0) in->heldReturn = 1;
            continue;
        }
        if (consumed == 0 && n == 0) {  // no room for what comes next
            *blocked = 1;
            break;
        }
    }
    return written;
}

}  // namespace

namespace {

// A line end that left no text at the offset of the record's buffer.
void noteVanishedLineEnd(VHmkp_nestedInput* in, size_t offset) {
    auto at = static_cast<uint32_t>(offset);
    uint32_t* v = in->vanishedLineEnds;
    if (in->vanishedCount != 0 && v[2 * (in->vanishedCount - 1)] == at) {
        ++v[2 * (in->vanishedCount - 1) + 1];
        return;
    }
    if (in->vanishedCount == in->vanishedCapacity) {
        uint32_t capacity = in->vanishedCapacity != 0 ? 2 * in->vanishedCapacity : 64;
        in->vanishedLineEnds = static_cast<uint32_t*>(
            VHmpa_Reallocate(sizeof(uint32_t) * 2 * capacity, in->vanishedLineEnds));
        in->vanishedCapacity = capacity;
        v = in->vanishedLineEnds;
    }
    v[2 * in->vanishedCount] = at;
    v[2 * in->vanishedCount + 1] = 1;
    ++in->vanishedCount;
}

// The parser gave back the first shift bytes of the buffer: the notes move
// with what stays.
void shiftVanishedLineEnds(VHmkp_nestedInput* in, size_t shift) {
    if (shift == 0 || in->vanishedCount == 0) return;
    uint32_t* v = in->vanishedLineEnds;
    uint32_t kept = 0;
    for (uint32_t i = 0; i < in->vanishedCount; ++i) {
        if (v[2 * i] < shift) continue;
        v[2 * kept] = v[2 * i] - static_cast<uint32_t>(shift);
        v[2 * kept + 1] = v[2 * i + 1];
        ++kept;
    }
    in->vanishedCount = kept;
}

}  // namespace

uint32_t VHmkp_VanishedLineEndsFrom(const VHmkp_nestedInput* in, size_t offset) {
    uint32_t n = 0;
    for (uint32_t i = in->vanishedCount; i-- > 0;) {
        if (in->vanishedLineEnds[2 * i] < offset) break;
        n += in->vanishedLineEnds[2 * i + 1];
    }
    return n;
}

size_t VHmkp_CopyWithLineEnds(const char* text, size_t n, unsigned char* out, size_t room,
                              const char* lineEnd, uint32_t m, const char* sgmlIn,
                              uint32_t sgmlInLength, uint32_t* partial, size_t* consumed,
                              uint32_t* lines, VHmkp_nestedInput* marks) {
    size_t i = 0, w = 0;
    uint32_t k = *partial;
    if (sgmlInLength != 0 || marks == nullptr || marks->buffer == nullptr || out < marks->buffer ||
        out > marks->buffer + VHmkp_sgmlInBufferSize)
        marks = nullptr;
    if (m == 1) {
        char first = lineEnd[0];
        while (i < n) {
            const char* from = text + i;
            const void* hit = std::memchr(from, first, n - i);
            size_t run =
                hit != nullptr ? static_cast<size_t>(static_cast<const char*>(hit) - from) : n - i;
            size_t take = run < room - w ? run : room - w;
            std::memcpy(out + w, from, take);
            w += take;
            i += take;
            if (take < run || hit == nullptr) break;
            if (sgmlInLength > room - w) break;
            // The SGML-IN text, mostly a byte or two, is copied without a call.
            VHsys_CopyBytes(out + w, reinterpret_cast<const unsigned char*>(sgmlIn), sgmlInLength);
            if (marks != nullptr) [[unlikely]]
                noteVanishedLineEnd(marks, static_cast<size_t>(out + w - marks->buffer));
            w += sgmlInLength;
            ++i;
            ++*lines;
        }
        *consumed = i;
        return w;
    }
    while (i < n) {
        char c = text[i];
        if (k > 0) {
            if (c == lineEnd[k]) {
                if (k + 1 == m) {
                    if (sgmlInLength > room - w) break;
                    std::memcpy(out + w, sgmlIn, sgmlInLength);
                    if (marks != nullptr)
                        noteVanishedLineEnd(marks, static_cast<size_t>(out + w - marks->buffer));
                    w += sgmlInLength;
                    k = 0;
                    ++*lines;
                } else {
                    ++k;
                }
                ++i;
                continue;
            }
            // The match breaks: release its front and look at c again.
            char released[64];
            uint32_t shift =
                VHmkp_NewlineShift(lineEnd, k, k <= sizeof released ? released : nullptr);
            if (shift > room - w) break;
            std::memcpy(out + w, lineEnd, shift);
            w += shift;
            k -= shift;
            continue;
        }
        if (c == lineEnd[0]) {
            k = 1;
            ++i;
            continue;
        }
        if (w == room) break;
        out[w++] = static_cast<unsigned char>(c);
        ++i;
    }
    *partial = k;
    *consumed = i;
    return w;
}

namespace {

// Copies what fits of the text the MARKUP-ERROR rules wrote, with the
// line-end translation of the input side's text. Returns the bytes written.
size_t copyMarkupStreamPiece(VHmkp_parseRequest* r, VHmkp_nestedInput* in, unsigned char* out,
                             size_t room) {
    const char* lineEnd = VHmkp_LineEndText();
    auto lineEndLength = static_cast<uint32_t>(VHmkp_LineEndLength());
    size_t consumed = 0;
    uint32_t lines = 0;
    size_t n = VHmkp_CopyWithLineEnds(r->markupStreamText + r->markupStreamTaken,
                                      r->markupStreamLength - r->markupStreamTaken, out, room,
                                      lineEnd, lineEndLength, r->sgmlInText, r->sgmlInLength,
                                      &r->markupStreamPartial, &consumed, &lines, in);
    in->lineCount += lines;
    r->markupStreamTaken += consumed;
    if (r->markupStreamTaken == r->markupStreamLength) {
        // A line end begun at the very end of the text stays plain text.
        uint32_t k = r->markupStreamPartial;
        if (k <= room - n) {
            std::memcpy(out + n, lineEnd, k);
            n += k;
            r->markupStreamPartial = 0;
            r->markupStreamTaken = r->markupStreamLength = 0;
        }
    }
    return n;
}

bool markupStreamPending(const VHmkp_parseRequest* r) { return r->markupStreamLength != 0; }

}  // namespace

bool VHmkp_ErrorRulesWriteToParser() {
    return VHmkp_ErrorRulesUseMarkupStream() && VHmkp_RulesOfKind(VHmkp_rkMarkupError).count != 0;
}

void VHmkp_PushMarkupStreamContext(VHmkp_markupStreamContext* c) {
    *c = VHmkp_markupStreamContext{};
    VHio_stream* sgml = VHio_SgmlStream();
    if (sgml == nullptr) return;
    if (sgml->state != VHio_streamOpen) {
        VHio_OpenStreamForMarkupParser(sgml);
        c->opened = 1;
    } else {
        VHio_attachment* a = sgml->attachment;
        if (a == nullptr || a->kind != VHio_attachMarkupParser) return;
        // What the input side wrote so far stays its own.
        VHio_FlushStream(sgml);
        c->saved = static_cast<VHvm_buffer*>(a->destination);
        c->savedCount = a->byteCount;
        a->destination = VHvm_NewSmallChunkBuffer();
        a->byteCount = 0;
    }
    c->active = 1;
}

void VHmkp_TakeMarkupStreamPiece(VHmkp_markupStreamContext* c, VHmkp_parseRequest* r) {
    if (!c->active) return;
    VHio_stream* sgml = VHio_SgmlStream();
    VHio_FlushStream(sgml);
    auto* buffer = static_cast<VHvm_buffer*>(sgml->attachment->destination);
    size_t added = buffer != nullptr ? VHvm_BufferLength(buffer) : 0;
    if (added != 0 && r != nullptr) {
        // The text not given yet moves to the front; the new text follows.
        size_t kept = r->markupStreamLength - r->markupStreamTaken;
        if (r->markupStreamTaken != 0 && kept != 0)
            std::memmove(r->markupStreamText, r->markupStreamText + r->markupStreamTaken, kept);
        r->markupStreamTaken = 0;
        r->markupStreamText =
            static_cast<char*>(VHmpa_Reallocate(kept + added, r->markupStreamText));
        char* to = r->markupStreamText + kept;
        for (VHvm_chunk* ch = buffer->first; ch != nullptr; ch = ch->next) {
            std::memcpy(to, ch->data(), ch->used);
            to += ch->used;
        }
        r->markupStreamLength = kept + added;
    }
    VHmkp_PopMarkupStreamContext(c);
}

void VHmkp_ReportUnparsedMarkupStream(VHmkp_parseRequest* r) {
    if (r == nullptr || !markupStreamPending(r)) return;
    r->markupStreamTaken = r->markupStreamLength = 0;
    r->markupStreamPartial = 0;
    char detail[200];
    std::snprintf(detail, sizeof detail,
                  "%s actions are not allowed when the #SGML stream is not active.", "OUTPUT");
    if (VHvm_ReportRunMessage(VHsys_severityError, VHerr_actionNotAllowedHere, detail, "") == 0)
        VHsys_Unwind();
}

void VHmkp_PopMarkupStreamContext(VHmkp_markupStreamContext* c) {
    if (!c->active) return;
    c->active = 0;
    VHio_stream* sgml = VHio_SgmlStream();
    if (c->opened) {
        VHio_CloseStream(sgml);
        return;
    }
    VHio_attachment* a = sgml->attachment;
    VHvm_ReleaseBuffer(static_cast<VHvm_buffer*>(a->destination));
    a->destination = c->saved;
    a->byteCount = c->savedCount;
}

namespace {

// Gives the buffer of the parser's current input twice its size, with the
// text it holds and the parser's positions in it kept: for a token that the
// parser reads whole and that the buffer cannot hold.
void growSgmlInBuffer(VHmkp_parseRequest* r, VHmkp_nestedInput* in) {
    VHkrn_inputEntity* e = r->context->input;
    if (!in->ownsBuffer || e->bufferStart != in->buffer) internalError(__LINE__);
    const size_t fill = static_cast<size_t>(e->dataEnd - e->bufferStart);
    const size_t scan = static_cast<size_t>(e->scan - e->bufferStart);
    if (in->bufferSize > SIZE_MAX / 2) VHmpa_InsufficientMemory();
    const size_t grown = in->bufferSize * 2;
    auto* buffer = static_cast<unsigned char*>(VHmpa_Allocate(grown));
    std::memcpy(buffer, in->buffer, fill);
    if (!r->parser.MoveInputBuffer(r->context, buffer, buffer + scan, buffer + fill,
                                   buffer + grown))
        internalError(__LINE__);
    VHmpa_Free(in->buffer);
    in->buffer = buffer;
    in->bufferSize = grown;
    ++in->textChanges;
}

// Sets where the parser's buffer ends for it: at the end of the buffer, or
// (short) at the end of the text it holds.
void setBufferEnd(VHmkp_parseRequest* r, VHmkp_nestedInput* in, bool atText) {
    VHkrn_inputEntity* e = r->context->input;
    unsigned char* end = atText ? e->dataEnd : in->buffer + in->bufferSize;
    if (e->capacityEnd == end) return;
    if (!r->parser.MoveInputBuffer(r->context, e->bufferStart, e->scan, e->dataEnd, end))
        internalError(__LINE__);
    in->shortBuffer = atText ? 1 : 0;
}

}  // namespace

[[gnu::noinline]] void VHmkp_SupplyInput(VHmkp_parseRequest* r) {
    VHmkp_nestedInput* in = r->inputs;
    if (in == nullptr || in->sourceKind != 1 || in->buffer == nullptr) internalError(__LINE__);
    VHkrn_inputEntity* e = r->context->input;
    if (e->flags & VHkrn_inLastBuffer) internalError(__LINE__);
    const bool wasShort = in->shortBuffer != 0;
    const size_t held = static_cast<size_t>(e->dataEnd - e->bufferStart);
    if (held > in->bufferSize - (VHmkp_sgmlInBufferSize - VHmkp_giveBackThreshold) ||
        e->dataEnd == e->capacityEnd) {
        r->parser.GiveBackInput(r->context, 0);
        e = r->context->input;
        if (e->bufferStart == in->buffer)
            shiftVanishedLineEnds(in, held - static_cast<size_t>(e->dataEnd - e->bufferStart));
    }
    e = r->context->input;
    size_t fill = static_cast<size_t>(e->dataEnd - e->bufferStart);
    setBufferEnd(r, in, false);
    // A token that fills the whole buffer is read on in a bigger one, and so
    // is one that the parser could not end where the text ended.
    if (fill == in->bufferSize || (wasShort && fill == held)) growSgmlInBuffer(r, in);
    e = r->context->input;
    size_t room = in->bufferSize - fill;
    int32_t ended = 0;
    size_t n = 0;
    if (markupStreamPending(r)) {
        // What a MARKUP-ERROR rule wrote comes before any more input.
        const size_t taken = r->markupStreamTaken;
        const uint32_t partial = r->markupStreamPartial;
        n = copyMarkupStreamPiece(r, in, e->dataEnd, room);
        if (n == 0 && markupStreamPending(r) && r->markupStreamTaken == taken &&
            r->markupStreamPartial == partial)
            setBufferEnd(r, in, true);  // what comes next does not fit
    } else {
        // Nothing is committed until at least one byte goes in or the input
        // ends: a piece that was all a partial line end gives the parser
        // nothing. When what comes next (a line end) does not fit in the
        // room left, the buffer ends for the parser where its text ends.
        int32_t blocked = 0;
        while (n == 0 && !ended && !blocked)
            n = fillBuffer(r, in, e->dataEnd, room, &ended, &blocked);
        if (n == 0 && blocked) setBufferEnd(r, in, true);
        // Where MARKUP-ERROR rules can write to the parser, the end of the
        // input is a hand-over of its own: the parser reads all it has
        // before it learns of the end, so that what a rule writes on an
        // error in that text still comes before the end.
        if (ended && n != 0 && VHmkp_ErrorRulesWriteToParser()) ended = 0;
    }
    in->bufferFill = fill + n;
    ++in->textChanges;
    if (!r->parser.CommitInput(r->context, n, ended)) internalError(__LINE__);
}

int32_t VHmkp_FillUndecidedBuffer(VHmkp_parseRequest* r, int32_t* full) {
    VHmkp_nestedInput* in = r->inputs;
    int32_t ended = 0;
    int32_t blocked = 0;
    size_t room = in->bufferSize - in->bufferFill;
    *full = 1;
    if (room == 0) return 0;
    size_t n = fillBuffer(r, in, in->buffer + in->bufferFill, room, &ended, &blocked);
    in->bufferFill += n;
    ++in->textChanges;
    *full = in->bufferFill == in->bufferSize || (n == 0 && blocked);
    return ended;
}

void VHmkp_StartInputSide() {
    VHmkp_parseRequest* r = VHmkp_CurrentParseRequest();
    VHmkp_invocationState& s = stateOf(r);
    s.pending = 0;
    if (s.mode == VHmkp_inputCode && s.arguments != nullptr) {
        // An INPUT function runs inside the parse action: a throw there
        // finds the catches around the action.
        VHvm_activationPosition a = VHvm_CurrentActivationPosition();
        VHvm_activationPosition m = VHvm_CurrentScopeMarkPosition();
        s.linkActivation[0] = a.index;
        s.linkActivation[1] = a.bank;
        s.linkMark[0] = m.index;
        s.linkMark[1] = m.bank;
        s.linked = 1;
    }
    if (s.mode == VHmkp_inputCode && s.source == nullptr) s.source = VHio_NewFedInputSource();
    if (s.source == nullptr) internalError(__LINE__);
    // What the rules of a code-fed input side write to #SGML goes to the
    // parser.
    VHio_stream* sgml = VHio_SgmlStream();
    if (s.mode == VHmkp_inputCode && sgml != nullptr && sgml->state != VHio_streamOpen) {
        s.sgmlOpened = 1;
        s.sgmlDomain = sgml->flags & VHio_flagDomainMask;
        VHio_OpenStreamForMarkupParser(sgml);
    }
    // The document's file name lets entities be found next to it.
    VHmkp_nestedInput* in = r->inputs;
    if (in != nullptr && in->nameCopy == nullptr && s.documentName != nullptr) {
        in->nameCopy = s.documentName;
        s.documentName = nullptr;
    } else if (in != nullptr && in->nameCopy == nullptr && s.source->fileList != nullptr &&
               !s.source->fileList->entries.empty()) {
        const std::string& name = s.source->fileList->entries.front().name;
        in->nameCopy = static_cast<char*>(VHmpa_Allocate(name.size() + 1));
        std::memcpy(in->nameCopy, name.c_str(), name.size() + 1);
    }
}

void VHmkp_ReleaseInputHoldings(VHmkp_parseRequest* r) { releaseSource(stateOf(r)); }

void VHmkp_DropPreparedInputSide() {
    VHmkp_parseRequest* r = VHmkp_CurrentParseRequest();
    VHmkp_invocationState& s = stateOf(r);
    s.pending = 0;
    releaseSource(s);
}

void VHmkp_EndInputSide(VHmkp_parseRequest* r) {
    VHmkp_invocationState& s = stateOf(r);
    if (s.mode == VHmkp_inputCode && s.started && !s.sourceEnded) {
        // Frames of an input side that did not finish (the parse ended
        // early, or was unwound) go with it.
        VHvm_frameStack* stack = VHvm_InvocationFrameStack();
        while (stack->top > s.frameBase) --stack->top;
        if (s.scopePushed || s.linked) {
            bool inInput = VHvm_executionDomain == 4;
            if (!inInput) enterInputDomain();
            endCodeInputRecords(s);
            if (!inInput) leaveInputDomain();
        }
        s.sourceEnded = 1;
    }
    // The claim of the input side on #SGML ends with the parse.
    VHio_stream* sgml = VHio_SgmlStream();
    if (s.sgmlOpened && sgml != nullptr) {
        VHio_CloseStream(sgml);
        sgml->flags = (sgml->flags & ~VHio_flagDomainMask) | s.sgmlDomain;
    }
    s.sgmlOpened = 0;
    releaseSource(s);
}

namespace {

[[noreturn]] void refuseParseAction() {
    const VHmkp_parserDescription* d = VHmkp_CurrentParserDescription();
    VHvm_RaiseRunError(d != nullptr ? d->parseInParserContext : VHerr_xmlParseInParserContext, "",
                       "");
}

// FindDriverInput: the input side is the program's find-rule driver.
int32_t opFindDriverInput() {
    VHmkp_parseRequest* r = VHmkp_CurrentParseRequest();
    VHmkp_invocationState& s = stateOf(r);
    VHmkp_ruleList list = VHmkp_RulesOfKind(VHmkp_rkFindDomainDriver);
    if (list.count == 0) internalError(__LINE__);
    s.mode = VHmkp_inputCode;
    s.codeEntries = list.rules;
    s.codeCount = list.count;
    s.pending = 0;
    VHvm_ip += 1;
    return 1;
}

// DirectInput: the input side reads the program's main input straight into the
// parser.
int32_t opDirectInput() {
    VHmkp_parseRequest* r = VHmkp_CurrentParseRequest();
    VHmkp_invocationState& s = stateOf(r);
    s.mode = VHmkp_inputDirect;
    s.pending = 0;
    releaseSource(s);
    if (VHio_mainInput == nullptr) internalError(__LINE__);
    s.source = VHio_mainInput;
    ++s.source->references;
    VHvm_ip += 1;
    return 1;
}

// Source kinds of a parse action.
enum : int32_t {
    sourceFile = 1,
    sourceString = 2,
    sourceMainInput = 3,
    sourceCurrentInput = 4,
    sourceProcessInput = 5,
    sourceInputFunction = 6,
};

VHio_inputSource* takeSharedSource(VHio_inputSource* src) {
    if (src == nullptr) internalError(__LINE__);
    ++src->references;
    return src;
}

// The entry of the compiler's generic parse wrapper in the running program;
// null in a program saved before there was one.
VHvm_slot* wrapperEntry() {
    static constexpr char name[] = "#internal sgml-parse generic wrapper function";
    for (const VHvm_definedFunction& f : VHvm_Program().definedFunctions)
        if (f.name.length == sizeof name - 1 &&
            std::memcmp(f.name.text, name, sizeof name - 1) == 0)
            return f.entry;
    return nullptr;
}

// A parse action of a program saved before the generic wrapper existed:
// the source kind on top of the counters; the input side reads a file, a
// string or an input directly, and the code at the operand calls an INPUT
// function with the values below the kind.
void prepareSavedSource(VHmkp_invocationState& s) {
    int32_t kind = VHvm_PopCounter();
    s.mode = VHmkp_inputDirect;
    switch (kind) {
    case sourceFile: {
        uint32_t n = VHvm_StringLength(VHvm_TopString());
        std::string name(n, '\0');
        VHvm_CopyStringEntry(VHvm_TopString(), name.data(), n);
        VHvm_PopStrings(1);
        auto* list = new VHio_fileList;
        list->entries.push_back(VHio_fileEntry{name, VHsys_kindFile});
        s.source = VHio_NewFileListInputSource(list);
        break;
    }
    case sourceString:
        s.source = VHio_NewStringInputSource();
        VHvm_PopStrings(1);
        break;
    case sourceMainInput: s.source = takeSharedSource(VHio_mainInput); break;
    case sourceProcessInput: s.source = takeSharedSource(VHio_processInput); break;
    case sourceCurrentInput: {
        VHio_scanInput* scan = VHio_currentScan;
        while (scan != nullptr && scan->source == nullptr) scan = scan->link;
        if (scan == nullptr || scan->source == nullptr || !scan->source->attached)
            VHvm_RaiseRunError(VHerr_unattachedCurrentInput, "", "");
        s.source = takeSharedSource(scan->source);
        break;
    }
    case sourceInputFunction:
        s.arguments =
            takeArguments(VHvm_ip[2].word - 1, VHvm_ip[3].word, VHvm_ip[4].word, VHvm_ip[5].word);
        s.mode = VHmkp_inputCode;
        s.singleEntry = VHvm_ip[1].target;
        s.codeEntries = &s.singleEntry;
        s.codeCount = 1;
        break;
    default: internalError(__LINE__);
    }
    s.pending = 1;
}

// The parse's input side is the code at the instruction's entry, started
// when the parse begins; the instruction is passed.
int32_t startCodeBody(VHmkp_invocationState& s) {
    s.mode = VHmkp_inputCode;
    s.singleEntry = VHvm_ip[1].target;
    s.codeEntries = &s.singleEntry;
    s.codeCount = 1;
    s.pending = 1;
    VHvm_ip += 6;
    return 1;
}

// PrepareCodeInput: prepares the input side of a parse from the code body at
// the operand. With values, a parse action's source: the source kind on top
// of the counter stack, and for a file or a string the name or text on top
// of the string stack.
int32_t opPrepareCodeInput() {
    if (VHvm_executionDomain != 5) refuseParseAction();
    VHmkp_parseRequest* r = VHmkp_CurrentParseRequest();
    VHmkp_invocationState& s = stateOf(r);
    releaseSource(s);
    if (VHvm_ip[2].word == 0) {
        // No values at all: the code body alone writes the program's
        // document (the body of an EXTERNAL-TEXT-ENTITY #DOCUMENT rule).
        if (VHvm_ip[3].word != 0 || VHvm_ip[4].word != 0 || VHvm_ip[5].word != 0)
            internalError(__LINE__);
        return startCodeBody(s);
    }
    if (VHvm_ip[1].target != wrapperEntry()) {
        prepareSavedSource(s);
        VHvm_ip += 6;
        return 1;
    }
    // The wrapper reads the source by the kind on top of the counters: the
    // values go to the input side.
    if (VHvm_counters->top == 0) internalError(__LINE__);
    const int32_t kind = VHvm_counters->entries[VHvm_counters->top];
    if (kind < sourceFile || kind > sourceInputFunction) internalError(__LINE__);
    if (kind == sourceCurrentInput) {
        // The parse's own scan input has no source: the one it stands in
        // is the current input, which the input side's scan registers do
        // not reach.
        VHio_scanInput* scan = VHio_currentScan;
        while (scan != nullptr && scan->source == nullptr) scan = scan->link;
        if (scan == nullptr || scan->source == nullptr || !scan->source->attached)
            VHvm_RaiseRunError(VHerr_unattachedCurrentInput, "", "");
        s.currentInput = scan->source;
        ++s.currentInput->references;
        s.currentInputFlags = scan->flags;
    }
    // Messages name the document's file, and its entities are found next
    // to it: a named file, or the first file of an input that reads files.
    VHio_inputSource* named = kind == sourceMainInput      ? VHio_mainInput
                              : kind == sourceProcessInput ? VHio_processInput
                              : kind == sourceCurrentInput ? s.currentInput
                                                           : nullptr;
    if (named != nullptr && named->fileList != nullptr && !named->fileList->entries.empty()) {
        const std::string& name = named->fileList->entries.front().name;
        s.documentName = static_cast<char*>(VHmpa_Allocate(name.size() + 1));
        std::memcpy(s.documentName, name.c_str(), name.size() + 1);
    }
    if (kind == sourceFile) {
        uint32_t n = VHvm_StringLength(VHvm_TopString());
        s.documentName = static_cast<char*>(VHmpa_Allocate(size_t{n} + 1));
        VHvm_CopyStringEntry(VHvm_TopString(), s.documentName, n);
        s.documentName[n] = '\0';
    }
    s.arguments = takeArguments(VHvm_ip[2].word, VHvm_ip[3].word, VHvm_ip[4].word, VHvm_ip[5].word);
    return startCodeBody(s);
}

// ReportInputModifierConflict: the input modifiers of #PROCESS-INPUT and #MAIN-INPUT conflict.
int32_t opReportInputModifierConflict() {
    const char* what = nullptr;
    switch (VHvm_ip[1].word) {
    case 13:
    case 14: what = "text/binary-mode"; break;
    case 15:
    case 16: what = "buffering"; break;
    default: internalError(__LINE__);
    }
    char detail[160];
    std::snprintf(detail, sizeof detail,
                  "Conflicting %s options were used for #PROCESS-INPUT and #MAIN-INPUT.", what);
    if (VHvm_ReportRunMessage(1, VHerr_sourceModifierConflict, detail, "") == 0) VHsys_Unwind();
    VHvm_ip += 2;
    return 1;
}

}  // namespace

void VHmkp_RegisterInvocationHandlers(VHvm_opcodeHandler* table) {
    table[VHop_FindDriverInput] = opFindDriverInput;
    table[VHop_DirectInput] = opDirectInput;
    table[VHop_PrepareCodeInput] = opPrepareCodeInput;
    table[VHop_ReportInputModifierConflict] = opReportInputModifierConflict;
}
