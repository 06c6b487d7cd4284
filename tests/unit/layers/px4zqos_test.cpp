// Threads, mutexes, conditions, semaphores, events and read/write locks.
#include "libraries/tcp/os/px4zqos.h"

#include "layers_test_support.h"

#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using layers_test::event_waiters;
using layers_test::eventually;
using layers_test::locked_read;
using layers_test::start_event_waiters;
using layers_test::wake_spuriously;

namespace {

// Drives the threading layer's mutexes, conditions, semaphores, events and read/write locks with
// real threads. A typical test starts waiters, watches the object's own counters until all of them
// are blocked, then signals and counts in an atomic how many get through. Without that pause a
// signal could come before a thread waits, and the test would check something else. In tries and
// timed waits 1 means success, 0 means not obtained in time, and -1 is the answer for a null
// object. The function here is the body of started threads; it returns its argument so that a join
// can check the value handed back.
void* add_one(void* argument) {
    auto* n = static_cast<std::atomic<int>*>(argument);
    ++*n;
    return argument;
}

TEST(Threads, CreateJoinAndDetach) {
    std::atomic<int> n{0};
    ZQOS_ThreadId id;
    ASSERT_EQ(ZQOS_ThreadCreate(&id, add_one, &n, 0), 0);
    void* result = nullptr;
    EXPECT_EQ(ZQOS_ThreadJoin(id, &result), 0);
    EXPECT_EQ(result, &n);
    // With 1 as the last argument the thread is detached and may not be joined, so only the
    // counter shows that it ran. Waiting for 2 also keeps n alive until the thread has used it.
    ASSERT_EQ(ZQOS_ThreadCreate(&id, add_one, &n, 1), 0);
    EXPECT_TRUE(eventually([&] { return n == 2; }));
    EXPECT_EQ(ZQOS_ThreadCreate(nullptr, add_one, &n, 0), -1);
    EXPECT_EQ(ZQOS_ThreadGetPriority(ZQOS_ThreadSelf()), -1);
    EXPECT_EQ(ZQOS_ThreadSetPriority(ZQOS_ThreadSelf(), 1), -1);
}

TEST(Threads, MutexTryLock) {
    ZQOS_Mutex* m = ZQOS_MutexCreate();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(ZQOS_MutexTryLock(m), 1);
    // The attempt comes from another thread, so the result does not depend on how the mutex treats
    // its own owner.
    std::thread other([m] { EXPECT_EQ(ZQOS_MutexTryLock(m), 0); });
    other.join();
    EXPECT_EQ(ZQOS_MutexUnlock(m), 0);
    EXPECT_EQ(ZQOS_MutexTryLock(nullptr), -1);
    EXPECT_EQ(ZQOS_MutexLock(nullptr), -1);
    EXPECT_EQ(ZQOS_MutexLock(m), 0);
    // Called with the mutex held; the successful try that follows shows that it was released.
    ZQOS_MutexLockCleanup(m);
    EXPECT_EQ(ZQOS_MutexTryLock(m), 1);
    ZQOS_MutexUnlock(m);
    // Takes the address of the pointer so that it can set the caller's variable to null.
    ZQOS_MutexFree(&m);
    EXPECT_EQ(m, nullptr);
    ZQOS_MutexFree(&m);  // nothing for a null pointer
}

TEST(Threads, ConditionTimedWait) {
    ZQOS_Mutex* m = ZQOS_MutexCreate();
    ZQOS_Condition* c = ZQOS_ConditionCreate();
    // The mutex must be held before a wait. The wait gives it up while blocked and holds it again
    // on return, also after a timeout.
    ZQOS_MutexLock(m);
    EXPECT_EQ(ZQOS_ConditionTimedWait(c, m, 0), 0);
    EXPECT_EQ(ZQOS_ConditionTimedWait(c, m, 20), 0);
    bool ready = false;
    std::thread signaller([&] {
        ZQOS_MutexLock(m);
        // The main thread gives up m only inside its wait, so this change and the signal cannot
        // fall between its look at the flag and its sleep. No wake-up is lost.
        ready = true;
        ZQOS_ConditionSignal(c);
        ZQOS_MutexUnlock(m);
    });
    while (!ready) EXPECT_EQ(ZQOS_ConditionTimedWait(c, m, ZQOS_Forever), 1);
    ZQOS_MutexUnlock(m);
    signaller.join();
    EXPECT_EQ(ZQOS_ConditionWait(nullptr, m), -1);
    EXPECT_EQ(ZQOS_ConditionTimedWait(c, nullptr, 0), -1);
    ZQOS_ConditionFree(&c);
    ZQOS_MutexFree(&m);
    EXPECT_EQ(c, nullptr);
}

TEST(Threads, Semaphore) {
    ZQOS_Semaphore* s = ZQOS_SemaphoreCreate(0, 10);
    ASSERT_NE(s, nullptr);
    // Posting 0 succeeds but adds nothing, as the failed try after it shows.
    EXPECT_EQ(ZQOS_SemaphorePost(s, 0), 0);
    EXPECT_EQ(ZQOS_SemaphoreTryWait(s), 0);
    // The count goes to 2, the try takes it to 1 and the wait to 0, so the next try fails.
    EXPECT_EQ(ZQOS_SemaphorePost(s, 2), 0);
    EXPECT_EQ(ZQOS_SemaphoreTryWait(s), 1);
    EXPECT_EQ(ZQOS_SemaphoreWait(s), 1);
    EXPECT_EQ(ZQOS_SemaphoreTryWait(s), 0);
    std::atomic<int> through{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i)
        waiters.emplace_back([&] {
            EXPECT_EQ(ZQOS_SemaphoreWait(s), 1);
            ++through;
        });
    // All three threads must be blocked before the spurious wake-up, or it would not test them.
    EXPECT_TRUE(eventually([&] { return locked_read(&s->mutex, s->waiting) == 3; }));
    // A spurious wake-up lets nobody through.
    wake_spuriously(&s->condition, &s->mutex);
    // Two units let two of the three waiters pass; the last one needs the further post below. A
    // thread let through too early would leave a unit over or raise the count too soon.
    EXPECT_EQ(ZQOS_SemaphorePost(s, 2), 0);
    EXPECT_TRUE(eventually([&] { return through == 2; }));
    EXPECT_EQ(ZQOS_SemaphorePost(s, 1), 0);
    for (auto& t : waiters) t.join();
    EXPECT_EQ(through, 3);
    EXPECT_EQ(ZQOS_SemaphoreFree(&s), 0);
    EXPECT_EQ(ZQOS_SemaphorePost(nullptr, 1), -1);
}

TEST(Threads, AutomaticEventLetsOneThroughPerSignal) {
    // The first argument chooses the kind, 0 for automatic and 1 for manual reset; the second is
    // the initial state, here not signalled.
    ZQOS_Event* e = ZQOS_EventCreate(0, 0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(ZQOS_EventTimedWait(e, 0), 0);
    // With nobody waiting the signal is kept, and the next wait takes it.
    EXPECT_EQ(ZQOS_EventSignal(e), 0);
    EXPECT_EQ(ZQOS_EventWait(e), 1);  // at once
    EXPECT_EQ(ZQOS_EventTimedWait(e, 20), 0);  // the signal was consumed
    ZQOS_EventFree(&e);
    EXPECT_EQ(e, nullptr);
}

TEST(Threads, AutomaticEventWithWaiters) {
    ZQOS_Event* e = ZQOS_EventCreate(0, 0);
    std::atomic<int> through{0};
    std::vector<std::thread> waiters = start_event_waiters(e, 3, through);
    ASSERT_TRUE(eventually([&] { return event_waiters(e) == 3; }));
    // A wake-up without a signal lets nobody through.
    wake_spuriously(&e->condition, &e->mutex);
    EXPECT_EQ(ZQOS_EventSignal(e), 0);
    EXPECT_TRUE(eventually([&] { return through == 1; }));
    EXPECT_EQ(ZQOS_EventPulse(e), 0);  // one of the two left
    EXPECT_TRUE(eventually([&] { return through == 2; }));
    // Having released one waiter, a pulse must leave no signal behind; otherwise the last thread
    // could leave before the signal below.
    EXPECT_EQ(locked_read(&e->mutex, e->signalled), 0);
    ZQOS_EventSignal(e);
    for (auto& t : waiters) t.join();
    EXPECT_EQ(through, 3);
    EXPECT_EQ(ZQOS_EventTimedWait(e, 0), 0);
    ZQOS_EventFree(&e);
}

TEST(Threads, ManualEventStaysSignalledAndPulseLeavesItUnsignalled) {
    ZQOS_Event* e = ZQOS_EventCreate(1, 0);
    EXPECT_EQ(ZQOS_EventSignal(e), 0);
    EXPECT_EQ(ZQOS_EventWait(e), 1);
    // A manual event is not used up by a wait, so the second one succeeds too, until the reset.
    EXPECT_EQ(ZQOS_EventTimedWait(e, 0), 1);
    EXPECT_EQ(ZQOS_EventReset(e), 0);
    EXPECT_EQ(ZQOS_EventTimedWait(e, 0), 0);

    std::atomic<int> through{0};
    std::vector<std::thread> waiters = start_event_waiters(e, 3, through);
    ASSERT_TRUE(eventually([&] { return event_waiters(e) == 3; }));
    wake_spuriously(&e->condition, &e->mutex);
    // On a manual event a pulse releases all three waiters, yet a wait that starts afterwards
    // times out.
    EXPECT_EQ(ZQOS_EventPulse(e), 0);
    for (auto& t : waiters) t.join();
    EXPECT_EQ(through, 3);
    EXPECT_EQ(ZQOS_EventTimedWait(e, 0), 0);

    // Signalled and reset at once: the threads waiting then still leave.
    through = 0;
    waiters = start_event_waiters(e, 2, through);
    ASSERT_TRUE(eventually([&] { return event_waiters(e) == 2; }));
    // The reset may run before either waiter has woken. Waiters that looked only at the signalled
    // state would go back to sleep, and the joins below would never return.
    ZQOS_EventSignal(e);
    ZQOS_EventReset(e);
    for (auto& t : waiters) t.join();
    EXPECT_EQ(through, 2);
    ZQOS_EventFree(&e);
    EXPECT_EQ(ZQOS_EventWait(nullptr), -1);
}

TEST(Threads, EventTimedWaitTimesOutWithoutASignal) {
    ZQOS_Event* e = ZQOS_EventCreate(0, 0);
    std::thread waiter([e] { EXPECT_EQ(ZQOS_EventTimedWait(e, 30), 0); });
    waiter.join();
    // A waiter that times out must take itself off the count. If it did not, the next waiter would
    // raise it to 2 and the check for 1 below would fail.
    EXPECT_EQ(locked_read(&e->mutex, e->waiting), 0);
    std::thread later([e] { EXPECT_EQ(ZQOS_EventTimedWait(e, ZQOS_Forever), 1); });
    ASSERT_TRUE(eventually([&] { return event_waiters(e) == 1; }));
    ZQOS_EventSignal(e);
    later.join();
    ZQOS_EventFree(&e);
}

TEST(Threads, ReadWriteLockGivesWayToAWaitingWriter) {
    ZQOS_RWLock* l = ZQOS_RWLockCreate();
    ASSERT_NE(l, nullptr);
    ASSERT_EQ(ZQOS_RWLockRead(l), 0);
    EXPECT_EQ(ZQOS_RWLockTryRead(l), 1);  // readers share
    // Two read locks were taken and one is given back, so this thread still holds the lock as a
    // reader when the writer arrives.
    EXPECT_EQ(ZQOS_RWLockUnlock(l), 0);
    EXPECT_EQ(ZQOS_RWLockTryWrite(l), 0);

    std::mutex orderMutex;
    std::string order;
    auto record = [&](char c) {
        // Two threads append to the string, so it has a mutex of its own, apart from the lock
        // under test.
        std::lock_guard<std::mutex> g(orderMutex);
        order += c;
    };
    std::thread writer([&] {
        EXPECT_EQ(ZQOS_RWLockWrite(l), 0);
        record('W');
        EXPECT_EQ(ZQOS_RWLockUnlock(l), 0);
    });
    ASSERT_TRUE(eventually([&] { return locked_read(&l->mutex, l->waitingWriters) == 1; }));
    // Only a reader holds the lock, yet no new reader gets in.
    EXPECT_EQ(ZQOS_RWLockTryRead(l), 0);
    std::thread reader([&] {
        EXPECT_EQ(ZQOS_RWLockRead(l), 0);
        record('R');
        EXPECT_EQ(ZQOS_RWLockUnlock(l), 0);
    });
    ASSERT_TRUE(eventually([&] { return locked_read(&l->mutex, l->waitingReaders) == 1; }));
    // Ends the last read lock while a writer and a reader are both waiting. The writer must go
    // first, which gives "WR".
    EXPECT_EQ(ZQOS_RWLockUnlock(l), 0);
    writer.join();
    reader.join();
    EXPECT_EQ(order, "WR");
    EXPECT_EQ(ZQOS_RWLockTryWrite(l), 1);
    EXPECT_EQ(ZQOS_RWLockTryRead(l), 0);
    // The same call gives back a write lock and a read lock; no mode is passed.
    EXPECT_EQ(ZQOS_RWLockUnlock(l), 0);
    EXPECT_EQ(ZQOS_RWLockFree(&l), 0);
    EXPECT_EQ(l, nullptr);
    EXPECT_EQ(ZQOS_RWLockRead(nullptr), -1);
}

TEST(Threads, ReadWriteLockExcludesWritersUnderLoad) {
    ZQOS_RWLock* l = ZQOS_RWLockCreate();
    int value = 0;  // changed only under the write lock
    // inside counts the writers that hold the lock at the moment. Readers only look at it, because
    // several of them may hold the lock together.
    std::atomic<int> inside{0}, wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; ++i) {
                // Of the numbers 0 to 5 only 0 and 3 pass, so two threads write and four read.
                if (t % 3 == 0) {
                    ZQOS_RWLockWrite(l);
                    // fetch_add returns the count before the addition; anything but 0 means that
                    // another writer is inside.
                    if (inside.fetch_add(1) != 0) ++wrong;
                    ++value;
                    inside.fetch_sub(1);
                    ZQOS_RWLockUnlock(l);
                } else {
                    ZQOS_RWLockRead(l);
                    if (inside.load() != 0) ++wrong;  // no writer beside a reader
                    ZQOS_RWLockUnlock(l);
                }
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong, 0);
    // value is a plain int, so writers running side by side could lose additions and end below
    // 4000.
    EXPECT_EQ(value, 2 * 2000);
    ZQOS_RWLockFree(&l);
}

}  // namespace
