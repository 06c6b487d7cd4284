// Event counters and OR-events.
#include "libraries/tcp/os/eventc.h"

#include "layers_test_support.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>

using layers_test::event_waiters;
using layers_test::eventually;

namespace {

TEST(EventCounter, WaitReturnsOnlyAfterTheLastCheckOut) {
    SYNC_EventCounter* c = SYNC_EventCounterAllocate();
    ASSERT_NE(c, nullptr);
    SYNC_EventCounterCheckIn(c);
    SYNC_EventCounterCheckIn(c);
    SYNC_EventCounterCheckOut(c);
    // Two check-ins and one check-out leave 1, so the waiter below has to block.
    EXPECT_EQ(SYNC_EventCounterGetCount(c), 1);
    std::atomic<bool> returned{false};
    std::thread waiter([&] {
        EXPECT_EQ(SYNC_EventCounterAWait(c), 1);
        returned = true;
    });
    // The waiter must be blocked first, or the wake-up below would reach nobody and test nothing.
    ASSERT_TRUE(eventually([&] { return event_waiters(c->event) == 1; }));
    // A wake-up of the event's condition without a signal is not the end.
    layers_test::wake_spuriously(&c->event->condition, &c->event->mutex);
    EXPECT_TRUE(eventually([&] { return event_waiters(c->event) == 1; }));
    EXPECT_FALSE(returned);
    // Takes the count from 1 to 0, which is what releases the waiter.
    SYNC_EventCounterCheckOut(c);
    waiter.join();
    EXPECT_TRUE(returned);
    EXPECT_EQ(SYNC_EventCounterGetCount(c), 0);
    EXPECT_EQ(SYNC_EventCounterAWait(c), 1);  // at once: still 0 after the check-out
    SYNC_EventCounterFree(&c);
    EXPECT_EQ(c, nullptr);
}

TEST(EventCounter, ACheckInAfterTheCountReachedZeroSendsTheWaiterBack) {
    SYNC_EventCounter* c = SYNC_EventCounterAllocate();
    SYNC_EventCounterCheckIn(c);
    SYNC_EventCounterCheckOut(c);  // signalled
    SYNC_EventCounterCheckIn(c);  // reset: somebody runs again
    std::atomic<bool> returned{false};
    std::thread waiter([&] {
        SYNC_EventCounterAWait(c);
        returned = true;
    });
    // Seeing the thread blocked shows that the check-in undid the earlier signal, which would
    // otherwise have let it straight through.
    ASSERT_TRUE(eventually([&] { return event_waiters(c->event) == 1; }));
    EXPECT_FALSE(returned);
    SYNC_EventCounterCheckOut(c);
    waiter.join();
    SYNC_EventCounterFree(&c);
}

TEST(EventCounter, ACheckOutWithoutACheckInKeepsTheCountAtZero) {
    SYNC_EventCounter c;
    ASSERT_EQ(SYNC_EventCounterInitialize(&c), 1);
    // The call succeeds, but the count stays at 0. At -1 the next check-in would only bring it
    // back to 0 and go unnoticed.
    EXPECT_EQ(SYNC_EventCounterCheckOut(&c), 1);
    EXPECT_EQ(SYNC_EventCounterGetCount(&c), 0);
    SYNC_EventCounterCheckIn(&c);
    SYNC_EventCounterCheckOut(&c);
    EXPECT_EQ(SYNC_EventCounterAWait(&c), 1);
    SYNC_EventCounterDestroy(&c);
    EXPECT_EQ(c.mutex, nullptr);
    EXPECT_EQ(SYNC_EventCounterCheckIn(nullptr), 0);
}

TEST(OREvent, SignalsOnlyBelowTheThreshold) {
    SYNC_OREvent* e = SYNC_OREventAllocate();
    ASSERT_NE(e, nullptr);
    struct Case {
        // The wait ends only for a value strictly below this: setting 5 does not wake a threshold
        // of 5 but does wake one of 6.
        uint32_t threshold;
        // What the wait returns: 1 when signalled, 0 when the time runs out. It also picks the
        // timeout, short where running out is expected and long where a slow machine must not
        // cause a failure.
        int result;
    } cases[] = {{5, 0}, {6, 1}};
    for (const Case& k : cases) {
        std::thread waiter(
            [&] { EXPECT_EQ(SYNC_OREventWait(e, k.threshold, k.result ? 5000 : 50), k.result); });
        // The value must be set while the thread is waiting, since it is compared with that
        // waiter's threshold.
        ASSERT_TRUE(eventually([&] { return event_waiters(e->event) == 1; }));
        // Returns 1 in both cases, so only the waiter's own result tells whether it was woken.
        EXPECT_EQ(SYNC_OREventSet(e, 5), 1);
        waiter.join();
    }
    SYNC_OREventFree(&e);
    EXPECT_EQ(e, nullptr);
}

}  // namespace
