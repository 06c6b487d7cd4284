// Runners of markup rule bodies, rule selection and parse actions.
#include "runtime/markup/rule_runners.h"

#include <cstdio>
#include <cstring>

#include "runtime/input/scan_runners.h"
#include "runtime/input/scanning.h"
#include "runtime/markup/dispatcher.h"
#include "runtime/markup/parse_requests.h"
#include "runtime/markup/rule_tables.h"
#include "runtime/streams/scopes.h"
#include "system/errors.h"
#include "vm/call_stack.h"
#include "vm/run_errors.h"
#include "vm/frame_states.h"
#include "vm/runners.h"

namespace {

[[noreturn]] void internalError(int line) { VHmkp_InternalError(VHmkp_moduleRuleRunners, line); }

VHvm_frameStack* mainStack() { return VHvm_MainFrameStack(); }

// The frame is popped before the main stack becomes current again; a runner must not touch its
// frame pointer after this call.
int32_t popAndReturn(int32_t result) {
    VHvm_PopFrame();
    VHvm_currentFrameStack = mainStack();
    return result;
}

// The children a body starts: a SUBMIT scan and a nested parse. Returns the
// child's result; the own frame records where to go on.
int32_t runChild(int32_t event, int32_t resumeState) {
    // The position is saved before the child moves VHvm_ip. The state stored below names the kind
    // of child, so a body suspended with its child is later entered again at that position; a
    // nonzero resumeState is stored instead.
    VHvm_frame* frame = &VHvm_TopFrame();
    frame->codePosition = VHvm_ip;
    VHvm_frameStack* own = VHvm_currentFrameStack;
    int32_t result;
    if (event == VHvm_evSubmit) {
        frame->state = resumeState == 0 ? VHvm_stateChildSubmit : resumeState;
        VHvm_PushFrame(VHvm_RunSubmit);
        result = VHvm_RunSubmit();
    } else {
        frame->state = resumeState == 0 ? VHvm_stateChildParse : resumeState;
        VHvm_PushFrame(VHmkp_RunParse);
        VHvm_TopFrame().codePosition = VHio_currentRunContext->codePosition;
        result = VHmkp_RunParse();
    }
    // A runner may return with the main stack current, so the body's own stack is put back before
    // its frame is looked up again.
    VHvm_currentFrameStack = own;
    if (VHio_currentRunContext != nullptr) VHio_currentRunContext->lastResult = result;
    return result;
}

// Runs a body from the position until it ends, leaves or waits. Children
// are run in place; a child that suspends suspends the body too (5).
int32_t runBody(VHvm_slot* position) {
    // An event that is neither a success nor a child goes to the calling runner unjudged. The
    // result -1 is no event: it says that the frame's state was replaced by its return state, so
    // the caller must go round its state switch again.
    int32_t event = VHio_DispatchWithInput(position);
    while (true) {
        switch (event) {
        case VHvm_evSuccess: event = VHio_DispatchWithInput(VHvm_ip); break;
        case VHvm_evSubmit:
        case VHvm_evParse: {
            int32_t result = runChild(event, 0);
            VHvm_frame& frame = VHvm_TopFrame();
            if (result == VHvm_evSuspend) return VHvm_evSuspend;
            if (result == VHvm_evChildEnded) {
                frame.state = frame.returnState;
                return -1;  // the caller re-enters its state switch
            }
            if (result != VHvm_evGoOn) internalError(__LINE__);
            event = VHio_DispatchWithInput(frame.codePosition);
            break;
        }
        default: return event;
        }
    }
}

// Drops what ProcessContent pushed for content that will not be processed.
void dropContentState() {
    // Callers read the top scope's resume only after this, when the scope pushed for the content
    // no longer covers the body's own.
    VHio_PopRuleContext();
    VHio_PopScope();
    VHvm_PopContentRecords();
}

}  // namespace

int32_t VHmkp_RunRuleBodyWithContent() {
    while (true) {
        // The frame's state says how the runner was entered, and returnState where it takes up
        // again when the body is unwound or a child ends it. stateRun is no case of the switch, so
        // a frame left in it must be given its return state before the runner is entered again.
        VHvm_frame* frame = &VHvm_TopFrame();
        VHvm_slot* position;
        switch (frame->state) {
        case VHvm_stateNew:
            frame->returnState = VHvm_stateRecoverBody;
            position = frame->codePosition;
            break;
        case VHvm_stateInContent:
            frame->returnState = VHvm_stateRecoverAfterContent;
            position = frame->codePosition;
            break;
        case VHvm_stateChildSubmit:
        // returnState stays as it was, since the child may have been started before or after the
        // content.
        case VHvm_stateChildParse: position = frame->codePosition; break;
        case VHvm_stateRecoverBody:
        case VHvm_stateRecoverAfterContent: position = VHio_TopScope().resume; break;
        case VHvm_stateRecoverContent:
            dropContentState();
            frame->returnState = VHvm_stateRecoverAfterContent;
            position = VHio_TopScope().resume;
            break;
        default: internalError(__LINE__);
        }
        frame->state = VHvm_stateRun;
        int32_t event = runBody(position);
        if (event == -1) continue;
        switch (event) {
        case VHvm_evBodyEnd:
            // A later recovery through this scope then finds the end of the body and does not
            // repeat a part of it.
            VHio_TopScope().resume = VHvm_BodyEndAddress();
            return popAndReturn(VHvm_evBodyEnd);
        case VHvm_evLeave: return popAndReturn(VHvm_evLeave);
        case VHvm_evProcessContent:
            frame = &VHvm_TopFrame();
            // The frame stays on its stack while the content is processed. Coming back in
            // stateInContent goes on from the saved position; being unwound meanwhile leads to
            // stateRecoverContent, which first drops what was pushed for the content.
            frame->codePosition = VHvm_ip;
            frame->state = VHvm_stateInContent;
            frame->returnState = VHvm_stateRecoverContent;
            VHvm_currentFrameStack = mainStack();
            return VHvm_evSuspend;
        case VHvm_evSuspend: VHvm_currentFrameStack = mainStack(); return VHvm_evSuspend;
        default: VHvm_InternalError(VHvm_moduleNotBuilt, 10000 + event);
        }
    }
}

// Runs the head straight through and stops before until, leaving VHvm_ip there. There is no event
// loop, so a handler that answers anything but 1 is an internal error. until must be met exactly,
// as only equality ends the loop. The frame gives an unwind a runner and a return state while the
// head runs, and is dropped at the end.
void VHmkp_RunRuleHead(VHvm_slot* at, const VHvm_slot* until) {
    VHvm_PushFrame(VHmkp_RunRuleBodyWithContent);
    VHvm_frame& frame = VHvm_TopFrame();
    frame.codePosition = at;
    frame.returnState = VHvm_stateRecoverBody;
    frame.state = VHvm_stateRun;
    VHvm_ip = at;
    while (VHvm_ip != until)
        if (VHvm_ip->handler() != 1) internalError(__LINE__);
    VHvm_PopFrame();
}

// Enters the body runner in a recovery state, so the frame needs no code position: the runner
// takes the one in the top scope's resume. It pops the frame when the body ends or leaves, and
// keeps it when the body suspends.
int32_t VHmkp_LeaveRuleAfterHead() {
    VHvm_PushFrame(VHmkp_RunRuleBodyWithContent);
    VHvm_frame& frame = VHvm_TopFrame();
    frame.state = VHvm_stateRecoverAfterContent;
    frame.returnState = VHvm_stateRecoverAfterContent;
    return VHmkp_RunRuleBodyWithContent();
}

// The runner for bodies without content. A request to process content is no event it knows and
// ends in the internal error, with 10000 added to the event number. A rule that does not apply
// counts as a finished body.
int32_t VHmkp_RunRuleBody() {
    while (true) {
        VHvm_frame* frame = &VHvm_TopFrame();
        VHvm_slot* position;
        switch (frame->state) {
        case VHvm_stateNew:
            frame->returnState = VHvm_stateRecoverBody;
            position = frame->codePosition;
            break;
        case VHvm_stateChildSubmit:
        case VHvm_stateChildParse: position = frame->codePosition; break;
        case VHvm_stateRecoverBody: position = VHio_TopScope().resume; break;
        default: internalError(__LINE__);
        }
        frame->state = VHvm_stateRun;
        int32_t event = runBody(position);
        if (event == -1) continue;
        switch (event) {
        case VHvm_evBodyEnd:
        case VHvm_evNotApplied:
            VHio_TopScope().resume = VHvm_BodyEndAddress();
            return popAndReturn(VHvm_evBodyEnd);
        case VHvm_evLeave: return popAndReturn(VHvm_evLeave);
        case VHvm_evSuspend: VHvm_currentFrameStack = mainStack(); return VHvm_evSuspend;
        default: VHvm_InternalError(VHvm_moduleNotBuilt, 10000 + event);
        }
    }
}

void VHmkp_SetFrameWord(uint32_t index, const void* pointer) {
    // The words are 32 bits wide, so with 8-byte pointers index 0 fills words 0 and 1, and the
    // next free index is 2. Copying bytes puts no demand on the alignment of the words.
    // VHmkp_FrameWordPointer must be given the same index.
    std::memcpy(&VHvm_TopFrame().words[index], &pointer, sizeof pointer);
}

void* VHmkp_FrameWordPointer(const uint32_t* words, uint32_t index) {
    void* pointer;
    std::memcpy(&pointer, &words[index], sizeof pointer);
    return pointer;
}

namespace {

// The conflict report: more than one rule selected itself.
void reportConflict(const VHmkp_selection* s) {
    char detail1[600];
    const VHmkp_parseRequest* r = VHmkp_CurrentParseRequest();
    if (std::strcmp(s->ruleType, "ELEMENT") == 0 ||
        std::strcmp(s->ruleType, "ELEMENT #IMPLIED") == 0 ||
        std::strcmp(s->ruleType, "DATA-CONTENT") == 0) {
        size_t length = 0;
        const unsigned char* name = nullptr;
        if (VHmkp_currentElements != nullptr && VHmkp_currentElements->current != nullptr &&
            VHmkp_currentElements->current->binding != nullptr)
            name = VHmkp_ElementTypeName(VHmkp_currentElements->current->binding->type, &length);
        std::snprintf(detail1, sizeof detail1, "For element '%.*s', looking for rule of type '%s'.",
                      static_cast<int>(length),
                      name != nullptr ? reinterpret_cast<const char*>(name) : "", s->ruleType);
    } else if (std::strcmp(s->ruleType, "EXTERNAL-ENTITY") == 0) {
        // The external DTD subset has the document type's name, but is
        // named for what it is; no entity at all is the document itself.
        const VHkrn_entity* e = VHmkp_GetCurrentEntity();
        bool dtd = r != nullptr && r->context != nullptr && r->context->input != nullptr &&
                   r->context->input->entity == e &&
                   r->context->input->kind == VHkrn_refExternalSubset;
        if (e != nullptr && e->nameLength != 0 && !dtd)
            std::snprintf(detail1, sizeof detail1, "For external entity '%.*s'.",
                          static_cast<int>(e->nameLength > 200 ? 200 : e->nameLength),
                          reinterpret_cast<const char*>(e->name));
        else
            std::snprintf(detail1, sizeof detail1, "For %s.", e != nullptr ? "#DTD" : "#DOCUMENT");
    } else if (std::strcmp(s->ruleType, "MARKUP COMMENT") == 0) {
        // The general form below would write the rule type as it stands, without the hyphen.
        std::snprintf(detail1, sizeof detail1, "For MARKUP-COMMENT rule.");
    } else if (std::strcmp(s->ruleType, "INVALID-DATA") == 0) {
        std::snprintf(detail1, sizeof detail1, "For INVALID-DATA rule.");
    } else {
        std::snprintf(detail1, sizeof detail1, "For %s rule.", s->ruleType);
    }
    // Room for the first rule and 16 conflicting ones. s->conflicts goes on counting past what was
    // stored, so n must bound the loop too: with 20 conflicts it stops at 17, after
    // conflicting[15].
    VHvm_slot* all[17];
    uint32_t n = 0;
    all[n++] = s->firstRule;
    for (uint32_t i = 0; i < s->conflicts && n < 17; ++i) all[n++] = s->conflicting[i];
    // This compares with the wording made above for a selection without an entity. If that wording
    // changes, this must change with it, or document rules would get the general report.
    if (std::strcmp(detail1, "For #DOCUMENT.") == 0) {
        const char* files[17];
        int32_t lines[17];
        for (uint32_t i = 0; i < n; ++i) VHvm_SourcePositionOfCode(all[i], &files[i], &lines[i]);
        VHvm_ReportConflictingDocumentRules(files, lines, n);
        return;
    }
    char detail2[4096];
    size_t used = static_cast<size_t>(
        std::snprintf(detail2, sizeof detail2, "Conflicting rules found on the following lines:"));
    for (uint32_t i = 0; i < n && used < sizeof detail2 - 200; ++i) {
        const char* file = "";
        int32_t line = 0;
        VHvm_SourcePositionOfCode(all[i], &file, &line);
        used += static_cast<size_t>(std::snprintf(detail2 + used, sizeof detail2 - used,
                                                  "%s line %ld in file %s", i == 0 ? "" : ",",
                                                  static_cast<long>(line), file));
    }
    std::snprintf(detail2 + used, sizeof detail2 - used, ".");
    // An answer of 0 unwinds; otherwise the run goes on with the first rule that selected itself.
    if (VHvm_ReportRunMessage(1, VHerr_multipleDeclarationsSelected, detail1, detail2) == 0)
        VHsys_Unwind();
}

}  // namespace

int32_t VHmkp_RunBodySequence() {
    // Tries the selection part of each rule without running a body. A rule that succeeds leaves
    // VHvm_ip where its code goes on, which is kept in selected, while firstRule keeps its start
    // for messages. If the second and third of three rules succeed, selected belongs to the
    // second, conflicts is 1 and conflicting[0] is the third. When none succeeds, selected stays
    // null and the result is still evBodyEnd.
    VHvm_frame* frame = &VHvm_TopFrame();
    auto* s = static_cast<VHmkp_selection*>(VHmkp_FrameWordPointer(frame->words, 0));
    switch (frame->state) {
    case VHvm_stateNew:
        frame->returnState = VHvm_stateRecoverSelection;
        s->selected = nullptr;
        s->firstRule = nullptr;
        s->conflicts = 0;
        frame->count = 0;
        break;
    // Unwound during the selection: the caller gets evLeave, although selected may already be set
    // by an earlier rule.
    case VHvm_stateRecoverSelection: return popAndReturn(VHvm_evLeave);
    default: internalError(__LINE__);
    }
    frame->state = VHvm_stateSelection;
    VHio_TopRuleContext() = VHio_ruleContext{VHio_ruleNothingRequired, 0, 0};
    for (uint32_t i = 0; i < s->count; ++i) {
        VHvm_slot* rule = s->rules[i];
        int32_t event = VHio_DispatchWithInput(rule);
        VHio_TopScope().resume = VHvm_BodyEndAddress();
        if (event == VHvm_evNotApplied) continue;
        if (event != VHvm_evSuccess) VHvm_InternalError(VHvm_moduleNotBuilt, 10000 + event);
        if (s->selected == nullptr) {
            s->selected = VHvm_ip;
            s->firstRule = rule;
        } else if (s->conflicts < 16) {
            s->conflicting[s->conflicts++] = rule;
        } else {
            ++s->conflicts;
        }
    }
    if (s->conflicts != 0) reportConflict(s);
    return popAndReturn(VHvm_evBodyEnd);
}

int32_t VHmkp_RunProcessingInstructionRules() {
    while (true) {
        // Runs the listed rules one after another; a rule that applies does not stop the next.
        // list and count in the frame move along with them, so a body entered again after a
        // suspended child is still on the same rule. With two rules count goes 2, 1, 0 and the
        // inner loop ends.
        VHvm_frame* frame = &VHvm_TopFrame();
        VHvm_slot* position = nullptr;
        switch (frame->state) {
        case VHvm_stateNew:
            frame->returnState = VHvm_stateRecoverBody;
            if (frame->count == 0) break;
            position = *frame->list;
            frame->state = VHvm_stateRun;
            break;
        case VHvm_stateChildSubmit:
        case VHvm_stateChildParse:
            position = frame->codePosition;
            frame->state = VHvm_stateRun;
            break;
        // An unwind ends the whole run and not just the rule it came from: the rules left in the
        // list are not tried.
        case VHvm_stateRecoverBody: VHio_EndScanningContext(); return popAndReturn(VHvm_evLeave);
        default: internalError(__LINE__);
        }
        while (frame->count != 0) {
            int32_t event = runBody(position);
            if (event == -1) break;
            frame = &VHvm_TopFrame();
            switch (event) {
            case VHvm_evBodyEnd:
            case VHvm_evNotApplied:
            case VHvm_evEndScanStep:
                VHio_TopScope().resume = VHvm_BodyEndAddress();
                ++frame->list;
                --frame->count;
                if (frame->count != 0) position = *frame->list;
                continue;
            case VHvm_evLeave: VHio_EndScanningContext(); return popAndReturn(VHvm_evLeave);
            case VHvm_evSuspend: VHvm_currentFrameStack = mainStack(); return VHvm_evSuspend;
            default: VHvm_InternalError(VHvm_moduleNotBuilt, 10000 + event);
            }
        }
        if (frame->count != 0) continue;  // a child ended the body: take the return state
        VHio_EndScanningContext();
        VHio_PopScope();
        VHio_TopScope().resume = VHvm_BodyEndAddress();
        return popAndReturn(VHvm_evBodyEnd);
    }
}

int32_t& VHmkp_ErrorRuleRan() {
    // One value serves every run of the error rules, and each new run sets it back to 0, so it
    // must be read before another run starts.
    static int32_t ran = 0;
    return ran;
}

int32_t VHmkp_RunMarkupErrorRules() {
    while (true) {
        // Unlike the processing instruction runner, this one stops at the first rule that applies.
        // If the first of three rules does not apply and the second runs to its end, the third is
        // not tried and the flag is 1. When none applies, the flag stays 0.
        VHvm_frame* frame = &VHvm_TopFrame();
        VHvm_slot* position = nullptr;
        switch (frame->state) {
        case VHvm_stateNew:
            frame->returnState = VHvm_stateRecoverBody;
            VHmkp_ErrorRuleRan() = 0;
            VHio_TopScope().resume = VHvm_BodyEndAddress();
            if (frame->count == 0) return popAndReturn(VHvm_evBodyEnd);
            position = *frame->list;
            break;
        case VHvm_stateChildSubmit:
        case VHvm_stateChildParse: position = frame->codePosition; break;
        case VHvm_stateRecoverBody:
            // Unwound inside a rule: it goes on where its scope says.
            VHmkp_ErrorRuleRan() = 1;
            position = VHio_TopScope().resume;
            break;
        default: internalError(__LINE__);
        }
        frame->state = VHvm_stateRun;
        while (true) {
            int32_t event = runBody(position);
            if (event == -1) break;
            frame = &VHvm_TopFrame();
            VHio_TopScope().resume = VHvm_BodyEndAddress();
            if (event == VHvm_evNotApplied) {
                ++frame->list;
                if (--frame->count == 0) return popAndReturn(VHvm_evBodyEnd);
                position = *frame->list;
                continue;
            }
            if (event == VHvm_evBodyEnd) {
                VHmkp_ErrorRuleRan() = 1;
                return popAndReturn(VHvm_evBodyEnd);
            }
            if (event == VHvm_evLeave) {
                VHmkp_ErrorRuleRan() = 1;
                return popAndReturn(VHvm_evLeave);
            }
            if (event == VHvm_evSuspend) {
                VHvm_currentFrameStack = mainStack();
                return VHvm_evSuspend;
            }
            VHvm_InternalError(VHvm_moduleNotBuilt, 10000 + event);
        }
    }
}

// The body of a parse action.
int32_t VHmkp_RunParse() {
    while (true) {
        // The results are those that runBody expects of a child: evGoOn lets the outer body
        // continue, evChildEnded sends it to its return state, and evSuspend suspends it too.
        VHvm_frame* frame = &VHvm_TopFrame();
        VHvm_slot* position;
        switch (frame->state) {
        case VHvm_stateNew:
            frame->returnState = VHvm_stateRecoverBody;
            position = frame->codePosition;
            break;
        case VHvm_stateEventsPending:
            // The parse ran: the body goes on after its content.
            frame->returnState = VHvm_stateRecoverBody;
            position = frame->codePosition;
            break;
        case VHvm_stateChildSubmit:
        case VHvm_stateChildParse: position = frame->codePosition; break;
        case VHvm_stateRecoverBody: position = VHio_TopScope().resume; break;
        case VHvm_stateRecoverContent:
            // Unwound while the parse ran: what the body's content
            // processing pushed goes before the body recovers.
            dropContentState();
            frame->returnState = VHvm_stateRecoverBody;
            position = VHio_TopScope().resume;
            break;
        default: internalError(__LINE__);
        }
        frame->state = VHvm_stateRun;
        VHvm_frameStack* own = VHvm_currentFrameStack;
        int32_t event = runBody(position);
        if (event == -1) continue;
        switch (event) {
        case VHvm_evBodyEnd:
            // A body that runs to its end is checked for its content while its contexts are still
            // in place; one that leaves is not checked.
            VHio_CheckContentProcessed();
            VHio_PopRuleContext();
            VHio_PopScope();
            // popAndReturn is not used, so the main stack is not made current here; runChild puts
            // back the stack of the body that started the parse.
            VHvm_PopFrame();
            return VHvm_evGoOn;
        case VHvm_evLeave:
            VHio_PopRuleContext();
            VHio_PopScope();
            VHvm_PopFrame();
            return VHvm_evChildEnded;
        case VHvm_evEventsPending: {
            frame = &VHvm_TopFrame();
            // A rule body suspends for its content, but a parse action runs the dispatcher from
            // here and waits for it. After evBodyEnd the state is still stateEventsPending and the
            // body goes on from this position; after evLeave it becomes stateRecoverContent.
            frame->codePosition = VHvm_ip;
            frame->state = VHvm_stateEventsPending;
            frame->returnState = VHvm_stateRecoverContent;
            int32_t result = VHmkp_RunDispatcher();
            VHvm_currentFrameStack = own;
            if (result == VHvm_evLeave) {
                VHvm_TopFrame().state = VHvm_TopFrame().returnState;
            } else if (result != VHvm_evBodyEnd) {
                internalError(__LINE__);
            }
            continue;
        }
        case VHvm_evSuspend: return VHvm_evSuspend;
        default: VHvm_InternalError(VHvm_moduleNotBuilt, 10000 + event);
        }
    }
}
