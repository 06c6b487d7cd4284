/*
 * Builds threads, mutexes, conditions, semaphores, events and read/write locks on POSIX threads.
 * The create functions allocate zeroed memory and run the matching init function, and the free
 * functions run the matching destroy function before releasing it. Semaphores, events and
 * read/write locks each keep plain counters guarded by their own mutex; a waiter sleeps on a
 * condition and tests those counters again after waking, because a wakeup alone proves nothing.
 * Time limits become one absolute deadline before the first wait. No thread may still be using an
 * object when it is destroyed.
 */
#include "libraries/tcp/os/px4zqos.h"

#include "libraries/tcp/os/libzqos.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <new>
#include <sched.h>

namespace {

// POSIX thread calls return their error number instead of setting errno; that number is dropped
// here.
int result_of(int platformResult) { return platformResult == 0 ? 0 : -1; }

// The deadline is on the wall clock, which a condition with default attributes measures against.
// Being absolute, it is not extended when a wait is repeated.
timespec deadline_after(uint32_t milliseconds) {
    ZQOS_AbsoluteTime t;
    ZQOS_ConvertToAbsoluteMsecTime(&t, milliseconds);
    return timespec{time_t(t.seconds), long(t.nanoseconds)};
}

// One wait on a condition, repeated while a signal interrupts it; with a
// deadline, up to that deadline. 1 woken, 0 the deadline passed, -1 failed.
int wait_once(ZQOS_Condition* c, ZQOS_Mutex* m, const timespec* deadline) {
    int r;
    do r = deadline ? pthread_cond_timedwait(c, m, deadline) : pthread_cond_wait(c, m);
    while (r == EINTR);
    // A spurious wakeup also gives 1, so callers have to test their own state again.
    if (r == 0) return 1;
    return r == ETIMEDOUT ? 0 : -1;
}

template <typename T>
T* allocate() {
    return static_cast<T*>(std::calloc(1, sizeof(T)));
}

// The memory is released and the pointer cleared even when destroy fails; its result is still
// passed back. A null object counts as done.
template <typename T>
int free_object(T** object, int (*destroy)(T*)) {
    if (!object || !*object) return 0;
    int r = destroy(*object);
    std::free(*object);
    *object = nullptr;
    return r;
}

// The argument types are deduced from both init and args, so they must match exactly. A failing
// init has to undo its own steps, since only the memory is released here.
template <typename T, typename... Args>
T* create_object(int (*init)(T*, Args...), Args... args) {
    T* object = allocate<T>();
    if (object && init(object, args...) != 0) {
        std::free(object);
        object = nullptr;
    }
    return object;
}

// Initialises a condition and a mutex, undoing the first when the second fails.
int init_pair(ZQOS_Condition* c, ZQOS_Mutex* m) {
    if (pthread_cond_init(c, nullptr) != 0) return -1;
    if (pthread_mutex_init(m, nullptr) != 0) {
        pthread_cond_destroy(c);
        return -1;
    }
    return 0;
}

// The mutex is destroyed even if the condition could not be, and either failure gives -1.
int destroy_pair(ZQOS_Condition* c, ZQOS_Mutex* m) {
    int a = pthread_cond_destroy(c);
    int b = pthread_mutex_destroy(m);
    return a == 0 && b == 0 ? 0 : -1;
}

// Whether a waiter on the event may leave: a manual event is signalled, or
// was signalled or pulsed since the waiter came; an automatic one has a
// release or a signal to give.
bool event_passable(const ZQOS_Event* e, uint32_t seenWakeups) {
    if (e->manualReset) return e->signalled || e->wakeups != seenWakeups;
    return e->releases > 0 || e->signalled;
}

// A manual event stays as it is for the other waiters. An automatic one gives up a release first
// and its stored signal only when no release is left, so each signal frees one thread.
void take_event(ZQOS_Event* e) {
    if (e->manualReset) return;
    if (e->releases > 0)
        --e->releases;
    else
        e->signalled = 0;
}

// Lets one of the present waiters of an automatic event through.
int release_one(ZQOS_Event* e) {
    // Every present waiter already has a release coming, so there is nobody left to free.
    if (e->waiting <= e->releases) return 0;
    ++e->releases;
    return result_of(pthread_cond_signal(&e->condition));
}

int wait_event(ZQOS_Event* e, const timespec* deadline) {
    if (!e || pthread_mutex_lock(&e->mutex) != 0) return -1;
    int result = 1;
    // A stored signal is taken at once, without the caller ever counting as a waiter.
    if (e->signalled) {
        take_event(e);
    } else {
        // Remembering the count lets a manual waiter leave after a signal or pulse even if the
        // event was reset before it ran: seen 4 against a current 5 is enough.
        uint32_t seen = e->wakeups;
        ++e->waiting;
        for (;;) {
            // The test precedes the first wait, so a newcomer may collect a release before the
            // thread that was woken for it; that thread then finds nothing and waits on.
            if (event_passable(e, seen)) {
                take_event(e);
                break;
            }
            int w = wait_once(&e->condition, &e->mutex, deadline);
            if (w == 0) {
                // A signal that came with the deadline still counts.
                if (event_passable(e, seen))
                    take_event(e);
                else
                    result = 0;
                break;
            }
            if (w < 0) {
                result = -1;
                break;
            }
        }
        --e->waiting;
        // A release meant for a waiter that left without it stays with the event.
        if (!e->manualReset && e->releases > e->waiting) {
            // With one waiter and one release, a failed wait leaves waiting 0 and releases 1. The
            // release becomes a stored signal, so the next caller gets it and releases never
            // exceeds waiting.
            --e->releases;
            e->signalled = 1;
        }
    }
    pthread_mutex_unlock(&e->mutex);
    return result;
}

// Waits on one of the lock's conditions until ready() holds, counting the
// caller among the waiters meanwhile. 0, or -1 when a wait failed (the
// mutex is then released).
template <typename Ready>
int wait_for_lock(ZQOS_RWLock* l, ZQOS_Condition* c, int32_t* waiters, Ready ready) {
    // Another thread may have taken the lock between the wakeup and this test. On success the
    // mutex is still held, so the caller can change the state before anyone else looks.
    while (!ready()) {
        // ZQOS_RWLockUnlock chooses whom to wake by these counts, and a counted writer keeps new
        // readers out.
        ++*waiters;
        int w = wait_once(c, &l->mutex, nullptr);
        --*waiters;
        if (w < 0) {
            pthread_mutex_unlock(&l->mutex);
            return -1;
        }
    }
    return 0;
}

}  // namespace

// Threads.

int ZQOS_ThreadCreate(ZQOS_ThreadId* id, ZQOS_ThreadStart start, void* argument, int detach) {
    if (!id || !start) return -1;
    if (pthread_create(id, nullptr, start, argument) != 0) return -1;
    // A detached thread gives back its resources by itself and must not be joined.
    if (detach && pthread_detach(*id) != 0) return -1;
    return 0;
}

void ZQOS_ThreadExit(void* value) { pthread_exit(value); }

ZQOS_ThreadId ZQOS_ThreadSelf() { return pthread_self(); }

void ZQOS_ThreadServesInTurns() {
    // Without the policy the thread keeps the ordinary one: only the order
    // of running changes.
    sched_param p{};
    // Pid 0 names the calling thread on Linux, and this policy requires the priority 0 that p
    // holds.
    sched_setscheduler(0, SCHED_BATCH, &p);
}

int ZQOS_ThreadJoin(ZQOS_ThreadId id, void** result) { return result_of(pthread_join(id, result)); }

int ZQOS_ThreadGetPriority(ZQOS_ThreadId) { return -1; }
int ZQOS_ThreadSetPriority(ZQOS_ThreadId, int) { return -1; }

// Mutexes.

ZQOS_Mutex* ZQOS_MutexCreate() { return create_object(ZQOS_MutexInit); }
int ZQOS_MutexFree(ZQOS_Mutex** m) { return free_object(m, ZQOS_MutexDestroy); }
int ZQOS_MutexInit(ZQOS_Mutex* m) { return m ? result_of(pthread_mutex_init(m, nullptr)) : -1; }
int ZQOS_MutexDestroy(ZQOS_Mutex* m) { return m ? result_of(pthread_mutex_destroy(m)) : -1; }
int ZQOS_MutexLock(ZQOS_Mutex* m) { return m ? result_of(pthread_mutex_lock(m)) : -1; }
int ZQOS_MutexUnlock(ZQOS_Mutex* m) { return m ? result_of(pthread_mutex_unlock(m)) : -1; }

// Success is 1 here, unlike the 0 of ZQOS_MutexLock, because 0 means that the mutex is held
// already.
int ZQOS_MutexTryLock(ZQOS_Mutex* m) {
    if (!m) return -1;
    int r = pthread_mutex_trylock(m);
    if (r == 0) return 1;
    return r == EBUSY ? 0 : -1;
}

// Takes void* so that it fits pthread_cleanup_push, which can then unlock the mutex of a thread
// cancelled while holding it.
void ZQOS_MutexLockCleanup(void* m) { ZQOS_MutexUnlock(static_cast<ZQOS_Mutex*>(m)); }

// Conditions.

ZQOS_Condition* ZQOS_ConditionCreate() { return create_object(ZQOS_ConditionInit); }
int ZQOS_ConditionFree(ZQOS_Condition** c) { return free_object(c, ZQOS_ConditionDestroy); }

int ZQOS_ConditionInit(ZQOS_Condition* c) {
    return c ? result_of(pthread_cond_init(c, nullptr)) : -1;
}

int ZQOS_ConditionDestroy(ZQOS_Condition* c) { return c ? result_of(pthread_cond_destroy(c)) : -1; }
int ZQOS_ConditionSignal(ZQOS_Condition* c) { return c ? result_of(pthread_cond_signal(c)) : -1; }

int ZQOS_ConditionBroadcast(ZQOS_Condition* c) {
    return c ? result_of(pthread_cond_broadcast(c)) : -1;
}

// The caller holds the mutex and has it again on return. Success is 1, and the caller's condition
// must be tested again.
int ZQOS_ConditionWait(ZQOS_Condition* c, ZQOS_Mutex* m) {
    if (!c || !m) return -1;
    return wait_once(c, m, nullptr) == 1 ? 1 : -1;
}

int ZQOS_ConditionTimedWait(ZQOS_Condition* c, ZQOS_Mutex* m, uint32_t milliseconds) {
    if (!c || !m) return -1;
    if (milliseconds == ZQOS_Forever) return ZQOS_ConditionWait(c, m);
    timespec deadline = deadline_after(milliseconds);
    return wait_once(c, m, &deadline);
}

// Semaphores.

ZQOS_Semaphore* ZQOS_SemaphoreCreate(uint32_t initial, uint32_t spare) {
    return create_object(ZQOS_SemaphoreInit, initial, spare);
}

int ZQOS_SemaphoreFree(ZQOS_Semaphore** s) { return free_object(s, ZQOS_SemaphoreDestroy); }

// The last argument is accepted but has no effect.
int ZQOS_SemaphoreInit(ZQOS_Semaphore* s, uint32_t initial, uint32_t) {
    if (!s) return -1;
    s->count = initial;
    s->waiting = 0;
    return init_pair(&s->condition, &s->mutex);
}

int ZQOS_SemaphoreDestroy(ZQOS_Semaphore* s) {
    return s ? destroy_pair(&s->condition, &s->mutex) : -1;
}

// Each unit is posted under its own hold of the mutex. A failure part-way gives -1 and leaves the
// earlier units posted; n below 1 posts nothing and gives 0.
int ZQOS_SemaphorePost(ZQOS_Semaphore* s, int n) {
    if (!s) return -1;
    for (int i = 0; i < n; ++i) {
        if (pthread_mutex_lock(&s->mutex) != 0) return -1;
        int r = s->waiting > 0 ? pthread_cond_signal(&s->condition) : 0;
        // Raising the count after the signal is in order, because the woken thread cannot test it
        // until the mutex is released.
        if (r == 0) ++s->count;
        pthread_mutex_unlock(&s->mutex);
        if (r != 0) return -1;
    }
    return 0;
}

int ZQOS_SemaphoreWait(ZQOS_Semaphore* s) {
    if (!s || pthread_mutex_lock(&s->mutex) != 0) return -1;
    // Counting happens even when a unit is ready, which is harmless: the mutex is held until the
    // count is taken back.
    ++s->waiting;
    while (s->count == 0) {
        if (wait_once(&s->condition, &s->mutex, nullptr) < 0) {
            --s->waiting;
            pthread_mutex_unlock(&s->mutex);
            // -2 tells a failed wait from the -1 of a null semaphore or a failed lock.
            return -2;
        }
    }
    --s->waiting;
    --s->count;
    pthread_mutex_unlock(&s->mutex);
    return 1;
}

int ZQOS_SemaphoreTryWait(ZQOS_Semaphore* s) {
    if (!s || pthread_mutex_lock(&s->mutex) != 0) return -1;
    int taken = 0;
    if (s->count > 0) {
        --s->count;
        taken = 1;
    }
    pthread_mutex_unlock(&s->mutex);
    return taken;
}

// Events.

ZQOS_Event* ZQOS_EventCreate(int manualReset, int signalled) {
    return create_object(ZQOS_EventInit, manualReset, signalled);
}

int ZQOS_EventFree(ZQOS_Event** e) { return free_object(e, ZQOS_EventDestroy); }

int ZQOS_EventInit(ZQOS_Event* e, int manualReset, int signalled) {
    if (!e) return -1;
    e->waiting = 0;
    e->signalled = signalled != 0;
    e->manualReset = manualReset != 0;
    e->wakeups = 0;
    e->releases = 0;
    return init_pair(&e->condition, &e->mutex);
}

int ZQOS_EventDestroy(ZQOS_Event* e) { return e ? destroy_pair(&e->condition, &e->mutex) : -1; }

int ZQOS_EventSignal(ZQOS_Event* e) {
    if (!e || pthread_mutex_lock(&e->mutex) != 0) return -1;
    int r = 0;
    if (e->manualReset) {
        e->signalled = 1;
        // Lets the present waiters out even if a reset follows before they run.
        ++e->wakeups;
        r = result_of(pthread_cond_broadcast(&e->condition));
    } else if (e->waiting > e->releases) {
        r = release_one(e);
    } else {
        // The signal is stored as a flag, so several without a waiter free only one later thread.
        // With two waiters, the first two signals become releases and the third is stored.
        e->signalled = 1;
    }
    pthread_mutex_unlock(&e->mutex);
    return r;
}

int ZQOS_EventReset(ZQOS_Event* e) {
    if (!e || pthread_mutex_lock(&e->mutex) != 0) return -1;
    // Waiters already let out by a release or a new wakeup count still leave.
    e->signalled = 0;
    pthread_mutex_unlock(&e->mutex);
    return 0;
}

int ZQOS_EventPulse(ZQOS_Event* e) {
    if (!e || pthread_mutex_lock(&e->mutex) != 0) return -1;
    int r;
    if (e->manualReset) {
        ++e->wakeups;
        r = result_of(pthread_cond_broadcast(&e->condition));
    } else {
        r = release_one(e);
    }
    // Nothing is stored, so a thread that comes after the pulse waits.
    e->signalled = 0;
    pthread_mutex_unlock(&e->mutex);
    return r;
}

int ZQOS_EventWait(ZQOS_Event* e) { return wait_event(e, nullptr); }

int ZQOS_EventTimedWait(ZQOS_Event* e, uint32_t milliseconds) {
    // The limitless value must be caught before it is turned into a deadline.
    if (milliseconds == ZQOS_Forever) return wait_event(e, nullptr);
    timespec deadline = deadline_after(milliseconds);
    return wait_event(e, &deadline);
}

// Read/write locks.

ZQOS_RWLock* ZQOS_RWLockCreate() { return create_object(ZQOS_RWLockInit); }
int ZQOS_RWLockFree(ZQOS_RWLock** l) { return free_object(l, ZQOS_RWLockDestroy); }

int ZQOS_RWLockInit(ZQOS_RWLock* l) {
    if (!l) return -1;
    l->state = 0;
    l->waitingWriters = 0;
    l->waitingReaders = 0;
    if (pthread_cond_init(&l->readers, nullptr) != 0) return -1;
    if (init_pair(&l->writers, &l->mutex) != 0) {
        // init_pair has undone its own part, which leaves only the readers' condition.
        pthread_cond_destroy(&l->readers);
        return -1;
    }
    return 0;
}

int ZQOS_RWLockDestroy(ZQOS_RWLock* l) {
    if (!l) return -1;
    int a = pthread_cond_destroy(&l->readers);
    int b = destroy_pair(&l->writers, &l->mutex);
    l->state = 0;
    l->waitingWriters = 0;
    return a == 0 && b == 0 ? 0 : -1;
}

// state counts the readers, is -1 for a writer and 0 when free. A waiting writer holds back new
// readers, so a thread that already reads must not lock again: it would wait for a writer that
// waits for it.
int ZQOS_RWLockRead(ZQOS_RWLock* l) {
    if (!l || pthread_mutex_lock(&l->mutex) != 0) return -1;
    if (wait_for_lock(l, &l->readers, &l->waitingReaders,
                      [l] { return l->state >= 0 && l->waitingWriters == 0; }) < 0)
        return -1;
    ++l->state;
    pthread_mutex_unlock(&l->mutex);
    return 0;
}

int ZQOS_RWLockWrite(ZQOS_RWLock* l) {
    if (!l || pthread_mutex_lock(&l->mutex) != 0) return -1;
    if (wait_for_lock(l, &l->writers, &l->waitingWriters, [l] { return l->state == 0; }) < 0)
        return -1;
    l->state = -1;
    pthread_mutex_unlock(&l->mutex);
    return 0;
}

int ZQOS_RWLockUnlock(ZQOS_RWLock* l) {
    if (!l || pthread_mutex_lock(&l->mutex) != 0) return -1;
    if (l->state >= 1)
        --l->state;
    else if (l->state == -1)
        l->state = 0;
    int r = 0;
    // Writers go first, one at a time; readers are woken together since they can share the lock. A
    // writer woken while state falls from 3 to 2 finds readers left and waits on.
    if (l->waitingWriters >= 1)
        r = pthread_cond_signal(&l->writers);
    else if (l->waitingReaders >= 1)
        r = pthread_cond_broadcast(&l->readers);
    pthread_mutex_unlock(&l->mutex);
    return result_of(r);
}

int ZQOS_RWLockTryRead(ZQOS_RWLock* l) {
    if (!l || pthread_mutex_lock(&l->mutex) != 0) return -1;
    int taken = 0;
    // Gives 0 also when readers hold the lock but a writer waits, as ZQOS_RWLockRead would block
    // then.
    if (l->state != -1 && l->waitingWriters == 0) {
        ++l->state;
        taken = 1;
    }
    pthread_mutex_unlock(&l->mutex);
    return taken;
}

int ZQOS_RWLockTryWrite(ZQOS_RWLock* l) {
    if (!l || pthread_mutex_lock(&l->mutex) != 0) return -1;
    int taken = 0;
    // Queued writers are not considered: a free lock goes to whoever gets the mutex first.
    if (l->state == 0) {
        l->state = -1;
        taken = 1;
    }
    pthread_mutex_unlock(&l->mutex);
    return taken;
}
