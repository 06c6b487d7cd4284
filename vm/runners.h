// Frames, frame stacks, the dispatch loop and the runners that own frames.
//
// A runner owns the top frame of the current frame stack. It runs code with
// the dispatch loop (call the handler at the instruction pointer while it
// returns 1), acts on the control event that stops the loop, and can
// suspend itself and everything above it, to be resumed later where it
// stopped.
#pragma once

#include <cstdint>
#include <cstring>

#include "vm/frame_states.h"
#include "vm/machine.h"
#include "vm/program.h"

using VHvm_runner = int32_t (*)();

// The working words of a frame, all of them zero when it is pushed
// (VHvm_PushFrame): room for one pointer, the most any runner keeps there.
inline constexpr uint32_t VHvm_clearedFrameWords = 2;

// The fields are ordered so that the narrow ones share words, and the states
// (numbers below 32768) take half a word each: a deep document holds a frame
// per open element.
struct VHvm_frame {
    VHvm_runner resume;  // word 0: the runner that owns the frame
    VHvm_slot* codePosition;  // word 1
    VHvm_slot** list;  // list runners: the current element of the list of code addresses
    VHvm_slot* bodyPosition;  // word 15
    uint32_t count;  // word 8: bodies left
    int16_t state;  // word 71: 1 when new
    int16_t returnState;  // word 72
    // Working storage of the runner, cleared when the frame is pushed.
    uint32_t words[VHvm_clearedFrameWords];
};
static_assert(sizeof(VHvm_frame) <= 48, "a frame per open element is kept small");

struct VHvm_frameStack {
    VHvm_frame* frames;  // frames[0] is the base, never used
    uint32_t top;  // 0: empty
    uint32_t capacity;
};

extern VHvm_frameStack* VHvm_currentFrameStack;
VHvm_frameStack* VHvm_MainFrameStack();
VHvm_frameStack* VHvm_InvocationFrameStack();
VHvm_frameStack* VHvm_MarkupEventFrameStack();

void VHvm_InitFrameStacks();
void VHvm_TermFrameStacks();
void VHvm_GrowFrameStack(VHvm_frameStack* stack);
// Pushes a frame for the runner (state 1, return state 0) on the current
// stack. Inline: every rule head and body pushes and pops one.
inline void VHvm_PushFrame(VHvm_runner runner) {
    VHvm_frameStack* s = VHvm_currentFrameStack;
    if (s->top + 1 >= s->capacity) [[unlikely]]
        VHvm_GrowFrameStack(s);
    VHvm_frame& frame = s->frames[++s->top];
    // The runners keep at most their first few working words, which start
    // at zero; the rest of the storage is left as it was.
    frame.resume = runner;
    frame.codePosition = nullptr;
    frame.list = nullptr;
    frame.count = 0;
    frame.bodyPosition = nullptr;
    std::memset(frame.words, 0, VHvm_clearedFrameWords * sizeof frame.words[0]);
    frame.state = VHvm_stateNew;
    frame.returnState = VHvm_stateNone;
}
// The internal error of a pop from an empty frame stack.
[[noreturn]] void VHvm_PopOfNoFrame();
inline void VHvm_PopFrame() {
    if (VHvm_currentFrameStack->top == 0) [[unlikely]]
        VHvm_PopOfNoFrame();
    --VHvm_currentFrameStack->top;
}
inline VHvm_frame& VHvm_TopFrame() {
    return VHvm_currentFrameStack->frames[VHvm_currentFrameStack->top];
}

// The dispatch loop: runs from the position until a handler returns
// something other than 1, and returns that event.
inline int32_t VHvm_Dispatch(VHvm_slot* from) {
    VHvm_ip = from;
    int32_t event;
    while ((event = VHvm_ip->handler()) == 1) {}
    return event;
}

// The body-end address: where a body's scope record resumes once the body is
// over (the first shared unwinding stub of the program).
inline VHvm_slot* VHvm_BodyEndAddress() { return VHvm_Program().catchStubs[0]; }

// Runners.
int32_t VHvm_RunProgramStart();  // the first runner of every run but cross translations
int32_t VHvm_RunRuleBodyList();
int32_t VHvm_RunRuleBody();

// The top-level run: pushes the first runner on the main stack and resumes
// frames after an unwind until the stack is empty (5.104's trampoline).
void VHvm_RunTrampoline(VHvm_runner first);
