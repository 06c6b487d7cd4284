#include "libraries/tcp/os/eventc.h"

#include <cstdlib>
#include <cstring>

namespace {

// Both objects share one shape: a mutex and an event.
template <typename T>
int initialize(T* object, int manualReset) {
    std::memset(object, 0, sizeof *object);
    object->mutex = ZQOS_MutexCreate();
    object->event = object->mutex ? ZQOS_EventCreate(manualReset, 0) : nullptr;
    if (object->event) return 1;
    ZQOS_MutexFree(&object->mutex);
    return 0;
}

template <typename T>
void destroy(T* object) {
    if (!object) return;
    ZQOS_MutexFree(&object->mutex);
    ZQOS_EventFree(&object->event);
}

template <typename T>
T* allocate(int (*init)(T*)) {
    T* object = static_cast<T*>(std::malloc(sizeof(T)));
    if (object && !init(object)) {
        std::free(object);
        object = nullptr;
    }
    return object;
}

template <typename T>
void release(T** object, void (*destroyObject)(T*)) {
    if (!object || !*object) return;
    destroyObject(*object);
    std::free(*object);
    *object = nullptr;
}

}  // namespace

SYNC_EventCounter* SYNC_EventCounterAllocate() { return allocate(SYNC_EventCounterInitialize); }

int SYNC_EventCounterInitialize(SYNC_EventCounter* c) { return c ? initialize(c, 1) : 0; }

void SYNC_EventCounterDestroy(SYNC_EventCounter* c) {
    destroy(c);
    if (c) c->count = 0;
}

void SYNC_EventCounterFree(SYNC_EventCounter** c) { release(c, SYNC_EventCounterDestroy); }

int SYNC_EventCounterCheckIn(SYNC_EventCounter* c) {
    if (!c) return 0;
    ZQOS_MutexLock(c->mutex);
    if (++c->count == 1) ZQOS_EventReset(c->event);
    ZQOS_MutexUnlock(c->mutex);
    return 1;
}

int SYNC_EventCounterCheckOut(SYNC_EventCounter* c) {
    if (!c) return 0;
    ZQOS_MutexLock(c->mutex);
    // A check-out without its check-in must not take the count below 0,
    // where no later check-out would bring it back to signal the waiter.
    if (c->count > 0 && --c->count == 0) ZQOS_EventSignal(c->event);
    ZQOS_MutexUnlock(c->mutex);
    return 1;
}

int SYNC_EventCounterAWait(SYNC_EventCounter* c) {
    if (!c) return 0;
    // The event tells that the count reached 0 at some moment; a check-in
    // since then (which resets it) sends the waiter back until the count
    // comes down again, so a return always means that nobody is checked in.
    for (;;) {
        if (ZQOS_EventWait(c->event) < 0) return 0;
        ZQOS_MutexLock(c->mutex);
        bool empty = c->count == 0;
        ZQOS_MutexUnlock(c->mutex);
        if (empty) return 1;
    }
}

int32_t SYNC_EventCounterGetCount(SYNC_EventCounter* c) {
    if (!c) return 0;
    ZQOS_MutexLock(c->mutex);
    int32_t count = c->count;
    ZQOS_MutexUnlock(c->mutex);
    return count;
}

SYNC_OREvent* SYNC_OREventAllocate() { return allocate(SYNC_OREventInitialize); }

int SYNC_OREventInitialize(SYNC_OREvent* e) { return e ? initialize(e, 0) : 0; }

void SYNC_OREventDestroy(SYNC_OREvent* e) {
    destroy(e);
    if (e) e->threshold = 0;
}

void SYNC_OREventFree(SYNC_OREvent** e) { release(e, SYNC_OREventDestroy); }

int SYNC_OREventSet(SYNC_OREvent* e, uint32_t value) {
    if (!e) return 0;
    ZQOS_MutexLock(e->mutex);
    if (value < e->threshold) ZQOS_EventSignal(e->event);
    ZQOS_MutexUnlock(e->mutex);
    return 1;
}

int SYNC_OREventWait(SYNC_OREvent* e, uint32_t threshold, uint32_t milliseconds) {
    if (!e) return -1;
    ZQOS_MutexLock(e->mutex);
    e->threshold = threshold;
    ZQOS_MutexUnlock(e->mutex);
    return ZQOS_EventTimedWait(e->event, milliseconds);
}
