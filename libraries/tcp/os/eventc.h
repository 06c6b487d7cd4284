// Event counters and OR-events, built on events.
//
// An event counter lets a group of threads check in and out while another
// thread waits until every one has left: the thread that waits checks in
// first, starts the others (checking in for each before it starts), checks
// out and waits. An OR-event lets a thread wait, with a time limit, until
// another reports a value below the threshold the waiter set.
#pragma once

#include "libraries/tcp/os/px4zqos.h"

#include <cstdint>

struct SYNC_EventCounter {
    ZQOS_Mutex* mutex;
    ZQOS_Event* event;  // manual reset; signalled while the count is 0 after a check-out
    int32_t count;  // threads checked in
};

struct SYNC_OREvent {
    ZQOS_Mutex* mutex;
    ZQOS_Event* event;  // automatic reset
    uint32_t threshold;
};

SYNC_EventCounter* SYNC_EventCounterAllocate();
// 1, or 0 after undoing what was made.
int SYNC_EventCounterInitialize(SYNC_EventCounter* c);
void SYNC_EventCounterDestroy(SYNC_EventCounter* c);
void SYNC_EventCounterFree(SYNC_EventCounter** c);
int SYNC_EventCounterCheckIn(SYNC_EventCounter* c);
int SYNC_EventCounterCheckOut(SYNC_EventCounter* c);
// Returns 1 once the count has come down to 0 (0 when a wait failed). A
// counter that was never checked in keeps the caller waiting until the
// first check-in and check-out.
int SYNC_EventCounterAWait(SYNC_EventCounter* c);
int32_t SYNC_EventCounterGetCount(SYNC_EventCounter* c);

SYNC_OREvent* SYNC_OREventAllocate();
int SYNC_OREventInitialize(SYNC_OREvent* e);
void SYNC_OREventDestroy(SYNC_OREvent* e);
void SYNC_OREventFree(SYNC_OREvent** e);
// Signals the event when the value is below the threshold (unsigned); 1.
int SYNC_OREventSet(SYNC_OREvent* e, uint32_t value);
// Sets the threshold and waits: 1 signalled, 0 the time ran out, -1 failed.
int SYNC_OREventWait(SYNC_OREvent* e, uint32_t threshold, uint32_t milliseconds);
