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

#include "runtime/input/scanning.h"
#include "runtime/streams/scopes.h"
#include "vm/domains.h"
#include "vm/program.h"
#include "vm/run_errors.h"
#include "vm/runners.h"

namespace {

[[noreturn]] void internalError(int line) { VHvm_InternalError(VHio_moduleInput, line); }

enum : int32_t {
    stateNew = 1,
    stateScan = 2,          // at a new position
    stateInBody = 3,        // continue the dispatch loop at the frame's code position
    stateChildSubmit = 25,  // a nested SUBMIT ended: continue in the body
    stateRecovered = 35,    // after an unwind: the scan goes on at the next position
};

// The scan step ends: pending text is written, the source is marked ended
// and the end bits cleared.
void endScan(VHio_scanInput* s) {
    if (s->source != nullptr) {
        if (s->pendingCount != 0) s->flush(s);
        s->source->inputEnded = 1;
    }
    s->emptyGuard = 0;
    s->flags &= ~(VHio_scanEndOfInput | VHio_scanEndOfData);
}

const VHio_ruleList* candidates(VHio_scanInput* s, bool* atEnd) {
    VHio_matchContext* m = s->match;
    VHio_inputSource* src = s->source;
    *atEnd = false;
    const VHio_dispatchTable* table = m != nullptr && m->mainTable != nullptr ? m->mainTable : &VHio_FindTable();
    if (src->unread > 0) {
        s->secondTable = 0;
        // At the start of the next markup segment the second table selects.
        if (m != nullptr && m->secondTable != nullptr && s->tracksSegments && s->firstSegment != nullptr) {
            if (s->nextMarkupSegment != nullptr && src->readPosition > s->nextMarkupStart) VHio_FindCurrentSegment(s);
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

}  // namespace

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
    VHvm_slot* resumeAt = nullptr;
    switch (frame->state) {
    case stateNew:
        frame->returnState = stateRecovered;
        frame->state = stateScan;
        break;
    case stateRecovered:
        // After an unwind out of a rule: on at the scope's resume position
        // (the unwinding code, which leaves the body).
        resumeAt = VHio_TopScope().resume;
        frame->state = stateInBody;
        break;
    case stateChildSubmit:
        resumeAt = frame->codePosition;
        frame->state = stateInBody;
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
                if (s->pendingCount != 0) s->flush(s);
                VHvm_slot* none = nullptr;
                VHio_RefillForRetry(&none);
                continue;
            }
            bool atEnd = false;
            const VHio_ruleList* list = candidates(s, &atEnd);
            frame = &VHvm_TopFrame();
            frame->list = const_cast<VHvm_slot**>(list->data());
            frame->count = static_cast<uint32_t>(list->size());
            // At the end of the input the terminal entry has nothing to pass:
            // the rules of the end list run, and then the scan ends.
            if (atEnd && frame->count != 0 && list->back() == VHvm_ProgramCodeStart()) --frame->count;
            // A rule that fires at the end of the input without ending the
            // scan gets one more pass; then the scan ends.
            frame->words[0] = atEnd ? frame->words[0] + 1 : 0;
            if (atEnd && frame->words[0] > 2) frame->count = 0;
            if (frame->count == 0) {
                if (atEnd) event = VHvm_evEndScanStep;
                else internalError(__LINE__);
            } else {
                event = VHio_DispatchWithInput(*frame->list);
            }
            frame = &VHvm_TopFrame();
            frame->state = stateInBody;
        }
        // Events of the rule attempt at this position.
        while (true) {
            frame = &VHvm_TopFrame();
            if (event == VHvm_evNotApplied) {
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
            frame->state = stateScan;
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
            frame->state = stateChildSubmit;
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
            frame->state = stateInBody;
            break;
        }
        default: VHvm_InternalError(VHvm_moduleNotBuilt, 10000 + event);
        }
    }
}

namespace {

// 35: SUBMIT: a scope over the inline delta list, then the scan runs in a
// child runner.
int32_t opSubmit() {
    if (VHvm_executionDomain == 3)
        VHvm_RaiseRunError(6109, "Attempting to use submit in a MARKUP-ERROR rule.", "", "");
    VHio_PushScope(&VHvm_ip[1]);
    VHvm_ip += 2 + VHvm_ip[1].word;
    return VHvm_evSubmit;
}

}  // namespace

void VHio_RegisterSubmitHandlers(VHvm_opcodeHandler* table) { table[35] = opSubmit; }
