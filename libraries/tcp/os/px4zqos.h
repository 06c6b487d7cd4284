// Threads and the objects that coordinate them: mutexes, conditions,
// semaphores, events with manual or automatic reset, and read/write locks
// that give way to writers.
//
// Objects made by a Create operation are released by the matching Free,
// which takes the address of the caller's pointer and nulls it (a null
// pointer is left alone); Init and Destroy work on records the caller owns.
// Operations return 0 for done and -1 for failed unless their comment says
// otherwise, and a null object is a failure. Every wait on an event, a
// semaphore or a lock tests its condition again after each wake-up, so a
// spurious wake-up never lets a waiter through early.
#pragma once

#include <cstdint>
#include <pthread.h>

using ZQOS_ThreadId = pthread_t;
using ZQOS_ThreadStart = void* (*)(void*);
using ZQOS_Mutex = pthread_mutex_t;
using ZQOS_Condition = pthread_cond_t;

// The timeout that waits without limit.
inline constexpr uint32_t ZQOS_Forever = 0xFFFFFFFFu;

struct ZQOS_Semaphore {
    ZQOS_Mutex mutex;
    ZQOS_Condition condition;
    uint32_t count;  // units available
    int32_t waiting;  // threads blocked in a wait
};

struct ZQOS_Event {
    int32_t waiting;  // threads blocked in a wait
    int32_t signalled;
    int32_t manualReset;
    ZQOS_Mutex mutex;
    ZQOS_Condition condition;
    // Manual reset: bumped by every signal and pulse, so that the threads
    // waiting at that moment leave even when the event is reset before they
    // run again.
    uint32_t wakeups;
    // Automatic reset: waiters let through by a signal or a pulse that have
    // not left yet (never more than waiting).
    int32_t releases;
};

struct ZQOS_RWLock {
    int32_t state;  // 0 free, n > 0 held by n readers, -1 held by a writer
    int32_t waitingWriters;
    int32_t waitingReaders;
    ZQOS_Condition readers;
    ZQOS_Condition writers;
    ZQOS_Mutex mutex;
};

// Threads.
int ZQOS_ThreadCreate(ZQOS_ThreadId* id, ZQOS_ThreadStart start, void* argument, int detach);
[[noreturn]] void ZQOS_ThreadExit(void* value);
ZQOS_ThreadId ZQOS_ThreadSelf();
// Marks the calling thread as one that serves others in turns: woken, it
// waits until the running thread blocks or its time slice ends, instead of
// taking the processor at once. The library's relaying threads wake each
// other for every request; on a busy processor, a thread that always ran at
// once would be switched to and from again and again before either had
// finished its part.
void ZQOS_ThreadServesInTurns();
int ZQOS_ThreadJoin(ZQOS_ThreadId id, void** result);
int ZQOS_ThreadGetPriority(ZQOS_ThreadId id);
int ZQOS_ThreadSetPriority(ZQOS_ThreadId id, int priority);

// Mutexes (not recursive).
ZQOS_Mutex* ZQOS_MutexCreate();
int ZQOS_MutexFree(ZQOS_Mutex** m);
int ZQOS_MutexInit(ZQOS_Mutex* m);
int ZQOS_MutexDestroy(ZQOS_Mutex* m);
int ZQOS_MutexLock(ZQOS_Mutex* m);
int ZQOS_MutexUnlock(ZQOS_Mutex* m);
// 1 acquired, 0 held elsewhere, -1 failed.
int ZQOS_MutexTryLock(ZQOS_Mutex* m);
// Unlocks; a cleanup handler for a thread cancelled while holding the mutex.
void ZQOS_MutexLockCleanup(void* m);

// Conditions. The waits return 1 when woken (which may be spurious: the
// caller tests its own condition), 0 when the time ran out, -1 on failure.
ZQOS_Condition* ZQOS_ConditionCreate();
int ZQOS_ConditionFree(ZQOS_Condition** c);
int ZQOS_ConditionInit(ZQOS_Condition* c);
int ZQOS_ConditionDestroy(ZQOS_Condition* c);
int ZQOS_ConditionSignal(ZQOS_Condition* c);
int ZQOS_ConditionBroadcast(ZQOS_Condition* c);
int ZQOS_ConditionWait(ZQOS_Condition* c, ZQOS_Mutex* m);
int ZQOS_ConditionTimedWait(ZQOS_Condition* c, ZQOS_Mutex* m, uint32_t milliseconds);

// Semaphores; the second count has no effect.
ZQOS_Semaphore* ZQOS_SemaphoreCreate(uint32_t initial, uint32_t spare);
int ZQOS_SemaphoreFree(ZQOS_Semaphore** s);
int ZQOS_SemaphoreInit(ZQOS_Semaphore* s, uint32_t initial, uint32_t spare);
int ZQOS_SemaphoreDestroy(ZQOS_Semaphore* s);
int ZQOS_SemaphorePost(ZQOS_Semaphore* s, int n);
// 1 with a unit taken, -1 when the lock failed, -2 when the wait failed.
int ZQOS_SemaphoreWait(ZQOS_Semaphore* s);
// 1 with a unit taken, 0 when there was none, -1 when the lock failed.
int ZQOS_SemaphoreTryWait(ZQOS_Semaphore* s);

// Events. A manual-reset event stays signalled until reset; an automatic
// one lets exactly one waiter through per signal.
ZQOS_Event* ZQOS_EventCreate(int manualReset, int signalled);
int ZQOS_EventFree(ZQOS_Event** e);
int ZQOS_EventInit(ZQOS_Event* e, int manualReset, int signalled);
int ZQOS_EventDestroy(ZQOS_Event* e);
int ZQOS_EventSignal(ZQOS_Event* e);
int ZQOS_EventReset(ZQOS_Event* e);
// Lets the present waiters (manual) or one of them (automatic) through and
// leaves the event unsignalled.
int ZQOS_EventPulse(ZQOS_Event* e);
// 1 when let through, -1 on failure.
int ZQOS_EventWait(ZQOS_Event* e);
// 1 when let through, 0 when the time ran out, -1 on failure.
int ZQOS_EventTimedWait(ZQOS_Event* e, uint32_t milliseconds);

// Read/write locks; a waiting writer keeps new readers out.
ZQOS_RWLock* ZQOS_RWLockCreate();
int ZQOS_RWLockFree(ZQOS_RWLock** l);
int ZQOS_RWLockInit(ZQOS_RWLock* l);
int ZQOS_RWLockDestroy(ZQOS_RWLock* l);
int ZQOS_RWLockRead(ZQOS_RWLock* l);
int ZQOS_RWLockWrite(ZQOS_RWLock* l);
int ZQOS_RWLockUnlock(ZQOS_RWLock* l);
// 1 acquired, 0 not now, -1 failed.
int ZQOS_RWLockTryRead(ZQOS_RWLock* l);
int ZQOS_RWLockTryWrite(ZQOS_RWLock* l);
