// The wake-up one thread waits for and another gives.
#include "libraries/tcp/os/wakeup.h"

#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

long elapsed_ms(Clock::time_point since) {
    return long(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

TEST(Wakeup, OneGivenIsTakenOnceAndAClearedOneNotAtAll) {
    ZQOS_Wakeup w;
    w.give();
    w.give();  // not counted: one wake-up
    EXPECT_TRUE(w.take_within(0));
    auto start = Clock::now();
    EXPECT_FALSE(w.take_within(30));
    EXPECT_GE(elapsed_ms(start), 30);
    w.give();
    w.clear();
    EXPECT_FALSE(w.take_within(0));
}

// Hands a value to a waiting thread again and again, as the HTTP server
// hands connections to its idle client threads: every value written before
// the wake-up is the one the woken thread reads, none is lost, and a wait
// whose time runs out just as the wake-up comes still takes it.
TEST(Wakeup, HandsEachValueOverToTheWaiter) {
    ZQOS_Wakeup toWaiter, back;
    int value = 0;
    constexpr int rounds = 5000;
    std::thread waiter([&] {
        for (int i = 1; i <= rounds; ++i) {
            // Short limits on some rounds, so that times running out meet wake-ups.
            while (!toWaiter.take_within(i % 3 == 0 ? 0 : i % 3 == 1 ? 1 : 1000)) {}
            EXPECT_EQ(value, i);
            if (value != i) break;
            back.give();
        }
    });
    for (int i = 1; i <= rounds; ++i) {
        value = i;
        toWaiter.give();
        back.take();
    }
    waiter.join();
}

}  // namespace
