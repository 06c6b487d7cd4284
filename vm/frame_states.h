// The states of a runner's frame (VHvm_frame::state and returnState), for
// every runner: one number per meaning, whichever runner owns the frame.
#pragma once

#include <cstdint>

enum VHvm_frameState : int32_t {
    VHvm_stateNone = 0,  // the return state of a frame pushed without one
    VHvm_stateNew = 1,  // pushed, not run yet
    VHvm_stateRun = 2,  // running its code in the dispatch loop
    VHvm_stateInBody = 3,  // continue the dispatch loop at the frame's code position
    VHvm_stateScan = 4,  // a scan at a new position
    VHvm_stateStartCodeRan = 5,  // the system start code ran: the driver comes next
    VHvm_stateDriverRan = 6,  // the driver code ran: the run ends
    VHvm_stateInContent = 8,  // waits at its content; resumed after the instruction
    VHvm_stateChildSubmit = 9,  // a SUBMIT child ended: continue in the body
    VHvm_stateChildParse = 10,  // a parse child ended: continue in the body
    VHvm_stateRecoverBody = 12,  // after an unwind: resume at the scope record's position
    VHvm_stateCannotGoOn = 15,  // after an unwind: the run cannot go on
    VHvm_stateRecoverContent = 16,  // unwound while waiting in its content
    VHvm_stateRecoverAfterContent = 23,  // after an unwind: resume after the content
    VHvm_stateEventsPending = 30,  // a parse action's dispatcher ran
    VHvm_stateScanRecovered = 35,  // after an unwind: the scan goes on at the next position
    VHvm_stateSelection = 40,  // selecting the rule of a content event
    VHvm_stateRecoverSelection = 41,  // after an unwind while selecting
};
