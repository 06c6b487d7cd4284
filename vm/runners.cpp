// Frames, runners and the top-level trampoline.
#include "vm/runners.h"

#include <cstring>

#include "run_time.h"
#include "system/arena.h"
#include "system/errors.h"
#include "vm/call_stack.h"
#include "vm/frame_states.h"
#include "vm/program.h"
#include "vm/run_entry.h"
#include "vm/run_errors.h"

// Runs a program from its first runner to its end on explicit frame stacks, so that a run can pick
// up again after an error has unwound the C++ stack. VHvm_RunTrampoline pushes and calls the first
// runner. VHvm_RunProgramStart hands two rules lists in turn to runBodyList, which runs them
// through VHvm_RunRuleBodyList on the markup-event stack. A runner notes in its frame where it
// stands, and the trampoline resumes frames from there. Pushes and pops act on the stack this
// pointer names, so it must be set before them, first by VHvm_InitFrameStacks.
VHvm_frameStack* VHvm_currentFrameStack = nullptr;

namespace {

// The three frame stacks.
enum : uint32_t { mainStack, invocationStack, markupEventStack, frameStackCount };
VHvm_frameStack frameStacks[frameStackCount];

[[noreturn]] void badState() { VHvm_InternalError(VHvm_moduleRunners, __LINE__); }

// Leaves the result in the run context as well, where code outside the runner can find it. Without
// a run context the result is dropped.
void storeChildResult(int32_t result) {
    if (VHio_currentRunContext != nullptr) VHio_currentRunContext->lastResult = result;
}

void mainStackCurrent() { VHvm_currentFrameStack = &frameStacks[mainStack]; }

// Runs a list of bodies (a rules list) in a list runner on the markup-event
// stack and returns its result, with the main stack current again.
int32_t runBodyList(uint32_t entry) {
    VHvm_loadedProgram& program = VHvm_Program();
    VHVM_REQUIRE(VHvm_moduleRunners, entry < program.rulesLists.size());
    VHvm_codeList& list = program.rulesLists[entry];
    VHio_runContext* context = VHio_currentRunContext;
    VHVM_REQUIRE(VHvm_moduleRunners, context != nullptr);
    context->codeList = list.code.data();
    context->codeCount = static_cast<uint32_t>(list.code.size());
    // The list starts with nothing left over in the top rule context from what ran before.
    VHio_TopRuleContext() = VHio_ruleContext{VHio_ruleNothingRequired, 0, 0};
    // The stack is switched before the push, so that the list runner's frame lands on the
    // markup-event stack and the caller's frame stays on top of the main stack.
    VHvm_currentFrameStack = &frameStacks[markupEventStack];
    VHvm_PushFrame(VHvm_RunRuleBodyList);
    VHvm_frame& frame = VHvm_TopFrame();
    // Set after the push, because VHvm_PushFrame clears both fields.
    frame.list = context->codeList;
    frame.count = context->codeCount;
    int32_t result = VHvm_RunRuleBodyList();
    storeChildResult(result);
    mainStackCurrent();
    return result;
}

}  // namespace

VHvm_frameStack* VHvm_MainFrameStack() { return &frameStacks[mainStack]; }
VHvm_frameStack* VHvm_InvocationFrameStack() { return &frameStacks[invocationStack]; }
VHvm_frameStack* VHvm_MarkupEventFrameStack() { return &frameStacks[markupEventStack]; }

void VHvm_InitFrameStacks() {
    // No storage is taken here: with capacity 0 the first push finds top + 1 >= capacity and calls
    // VHvm_GrowFrameStack.
    for (auto& s : frameStacks) s = VHvm_frameStack{nullptr, 0, 0};
    VHvm_currentFrameStack = &frameStacks[mainStack];
}

void VHvm_TermFrameStacks() {
    for (auto& s : frameStacks) {
        VHmpa_Free(s.frames);
        s = VHvm_frameStack{nullptr, 0, 0};
    }
    VHvm_currentFrameStack = nullptr;
}

void VHvm_GrowFrameStack(VHvm_frameStack* stack) {
    // Capacities run 1000, 3000, 9000 and so on up to 6561000. The next step, 19683000, is past
    // the bound of 16777216 and raises the stack limit while the stack is still as it was.
    uint32_t capacity = stack->capacity == 0 ? 1000 : stack->capacity * 3;
    if (capacity <= stack->capacity || capacity >= 0x1000000u) VHvm_RaiseStackLimit();
    // The frames may move here, so a reference from VHvm_TopFrame must be fetched again after
    // anything that can push on the same stack.
    stack->frames =
        static_cast<VHvm_frame*>(VHmpa_Reallocate(sizeof(VHvm_frame) * capacity, stack->frames));
    stack->capacity = capacity;
}

void VHvm_PopOfNoFrame() { VHvm_InternalError(VHvm_moduleRunners, __LINE__); }

// The first runner: the system start code, then the process driver code,
// each a rules list run through a list runner.
int32_t VHvm_RunProgramStart() {
    while (true) {
        VHvm_frame& frame = VHvm_TopFrame();
        switch (frame.state) {
        case VHvm_stateNew: {
            // Set before any work is done: an unwind from here on makes the trampoline resume this
            // frame in the state that gives up.
            frame.returnState = VHvm_stateCannotGoOn;
            VHmkp_PrepareBaseParseRequest();
            // The next state is stored before the list runs, so that an ordinary return simply
            // goes round the loop to the next step.
            frame.state = VHvm_stateStartCodeRan;
            int32_t result = runBodyList(VHimg_rlSystemStart);
            // A list that was left moves this frame to its return state, which unwinds on the next
            // pass of the loop.
            if (result == VHvm_evLeave)
                VHvm_TopFrame().state = VHvm_TopFrame().returnState;
            else if (result != VHvm_evBodyEnd && result != VHvm_evSuspend)
                badState();
            break;
        }
        case VHvm_stateStartCodeRan: {
            frame.state = VHvm_stateDriverRan;
            // A cross translation runs the find driver.
            int32_t result = runBodyList(VHvm_RunOptions().runKind == VHimg_crossTranslation
                                             ? VHimg_rlFindDomainDriver
                                             : VHimg_rlProcessDriver);
            if (result == VHvm_evLeave)
                VHvm_TopFrame().state = VHvm_TopFrame().returnState;
            else if (result != VHvm_evBodyEnd && result != VHvm_evSuspend)
                badState();
            break;
        }
        case VHvm_stateDriverRan:
            // Runs while the frame is still there, so an error raised by the check finds a frame
            // to resume.
            VHio_CheckContentProcessed();
            VHvm_PopFrame();
            mainStackCurrent();
            return VHvm_evBodyEnd;
        case VHvm_stateCannotGoOn:
            // Resumed after an unwind: the run cannot go on.
            VHsys_Unwind();
        default: badState();
        }
    }
}

// A list of bodies: frame.list points at the current body's code address,
// frame.count holds the bodies left.
int32_t VHvm_RunRuleBodyList() {
    // The frame's state decides where dispatch starts: the first body, the scope's resume address
    // after an error, or the saved position after a child. From then on the loop acts on the event
    // that stopped the dispatch.
    VHvm_frame* frame = &VHvm_TopFrame();
    VHvm_slot* position;
    switch (frame->state) {
    case VHvm_stateNew:
        frame->returnState = VHvm_stateRecoverBody;
        VHio_TopScope().resume = VHvm_BodyEndAddress();
        // An empty list ends before frame->list is read, as there may be no element behind it.
        if (frame->count == 0) {
            VHvm_PopFrame();
            mainStackCurrent();
            return VHvm_evBodyEnd;
        }
        position = *frame->list;
        break;
    case VHvm_stateRecoverBody: position = VHio_TopScope().resume; break;
    case VHvm_stateChildSubmit:
    case VHvm_stateChildParse: position = frame->bodyPosition; break;
    default: badState();
    }
    // The switch above does not accept this state, so a frame interrupted while running can be
    // entered again only after its state has been changed, as the trampoline does with
    // returnState.
    frame->state = VHvm_stateRun;
    int32_t event = VHio_DispatchWithInput(position);
    while (true) {
        switch (event) {
        case VHvm_evBodyEnd:
        case VHvm_evNotApplied:
            // Fetched again, since the body may have pushed frames and moved the stack. A body
            // that did not apply counts as done: with count 2 the list steps to its last body,
            // with count 1 it ends.
            frame = &VHvm_TopFrame();
            ++frame->list;
            --frame->count;
            VHio_TopScope().resume = VHvm_BodyEndAddress();
            if (frame->count == 0) {
                VHvm_PopFrame();
                mainStackCurrent();
                return VHvm_evBodyEnd;
            }
            event = VHio_DispatchWithInput(*frame->list);
            break;
        case VHvm_evSuccess: event = VHio_DispatchWithInput(VHvm_ip); break;
        case VHvm_evLeave:
            VHvm_PopFrame();
            mainStackCurrent();
            return VHvm_evLeave;
        case VHvm_evSubmit:
        case VHvm_evParse: {
            // A SUBMIT or a parse runs as a child; the list goes on after it.
            bool parse = event == VHvm_evParse;
            frame = &VHvm_TopFrame();
            // Position and state are saved before the child starts. If the child suspends, the
            // trampoline can later enter this runner afresh and go on behind the SUBMIT or parse.
            frame->bodyPosition = VHvm_ip;
            frame->state = parse ? VHvm_stateChildParse : VHvm_stateChildSubmit;
            // The child may leave another stack current, as runners here do when they end, so this
            // runner's own stack is remembered.
            VHvm_frameStack* own = VHvm_currentFrameStack;
            VHvm_PushFrame(parse ? VHmkp_RunParse : VHvm_RunSubmit);
            if (parse) VHvm_TopFrame().codePosition = VHio_currentRunContext->codePosition;
            int32_t result = parse ? VHmkp_RunParse() : VHvm_RunSubmit();
            storeChildResult(result);
            // Both frames stay in place, and the current stack is left as the child set it.
            if (result == VHvm_evSuspend) return VHvm_evSuspend;
            VHvm_currentFrameStack = own;
            frame = &VHvm_TopFrame();
            // The child is over through an error: this runner enters itself again in its return
            // state and goes on from the scope's resume address.
            if (result == VHvm_evChildEnded) {
                frame->state = frame->returnState;
                return VHvm_RunRuleBodyList();
            }
            if (result != VHvm_evGoOn) badState();
            frame->state = VHvm_stateRun;
            event = VHio_DispatchWithInput(frame->bodyPosition);
            break;
        }
        default:
            // Input refills and the nested-scan child come with the input
            // run time.
            VHvm_InternalError(VHvm_moduleNotBuilt, 10000 + event);
        }
    }
}

// One body from the frame's code position.
int32_t VHvm_RunRuleBody() {
    VHvm_frame* frame = &VHvm_TopFrame();
    VHvm_slot* position;
    switch (frame->state) {
    case VHvm_stateNew:
        frame->returnState = VHvm_stateRecoverBody;
        // Whoever pushes the frame must fill in codePosition, which the push sets to null.
        position = frame->codePosition;
        break;
    case VHvm_stateRecoverBody: position = VHio_TopScope().resume; break;
    default: badState();
    }
    frame->state = VHvm_stateRun;
    int32_t event = VHio_DispatchWithInput(position);
    while (true) {
        switch (event) {
        case VHvm_evBodyEnd:
            VHio_TopScope().resume = VHvm_BodyEndAddress();
            VHvm_PopFrame();
            mainStackCurrent();
            return VHvm_evBodyEnd;
        case VHvm_evLeave:
            VHvm_PopFrame();
            mainStackCurrent();
            return VHvm_evLeave;
        default: VHvm_InternalError(VHvm_moduleNotBuilt, 10000 + event);
        }
    }
}

void VHvm_RunTrampoline(VHvm_runner first) {
    VHsys_handlerFrame handler;
    VHsys_PushHandlerFrame(&handler);
    bool firstPass = true;
    while (true) {
        try {
            int32_t last = 0;
            // The first pass calls the runner directly. After an unwind the C++ calls are gone, so
            // later passes call the resume function of whatever frame is on top.
            if (firstPass) {
                firstPass = false;
                mainStackCurrent();
                VHvm_PushFrame(first);
                last = first();
            } else {
                while (VHvm_currentFrameStack->top != 0) {
                    last = VHvm_TopFrame().resume();
                    storeChildResult(last);
                    // The frame that ended is popped, so the top is now its parent, which must
                    // recover instead of going on as if the child had succeeded.
                    if ((last == VHvm_evChildEnded || last == VHvm_evLeave) &&
                        VHvm_currentFrameStack->top != 0)
                        VHvm_TopFrame().state = VHvm_TopFrame().returnState;
                }
                // Resumed after an unwind, the frames may all be left before
                // the program start's frame sees it (an error in a parse
                // nested in a rule of another): the run cannot go on.
                if (last == VHvm_evLeave) {
                    VHsys_RestoreHandlerFrame(&handler);
                    VHsys_Unwind();
                }
            }
            if (last != VHvm_evBodyEnd) VHvm_InternalError(VHvm_moduleRunners, __LINE__);
            break;
        } catch (const VHsys_unwindSignal&) {
            // After an internal error, or once memory ran out, nothing may
            // run on: the unwind goes on.
            if (VHvm_GetUnwindPropagation() || VHsys_ErrorCore().internalError ||
                VHsys_ErrorCore().memoryExhausted) {
                // Taken down before unwinding on, so that the unwind goes to the handler outside
                // this one.
                VHsys_RestoreHandlerFrame(&handler);
                VHsys_Unwind();
            }
            VHvm_SetUnwindPropagation(1);
            // The frame that was running is sent to its recovery state before the loop resumes it.
            if (VHvm_currentFrameStack->top != 0)
                VHvm_TopFrame().state = VHvm_TopFrame().returnState;
            VHvm_MaterialiseScopesOfBothDomains();
        }
    }
    VHsys_RestoreHandlerFrame(&handler);
}
