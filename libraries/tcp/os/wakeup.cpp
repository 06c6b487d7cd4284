#include "libraries/tcp/os/wakeup.h"

#include <cerrno>
#include <ctime>
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr int64_t ns_per_s = 1000000000;

int64_t now_ns() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * ns_per_s + t.tv_nsec;
}

}  // namespace

void ZQOS_Wakeup::give() {
    if (state_.exchange(given, std::memory_order_release) == sleeping)
        syscall(SYS_futex, &state_, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

bool ZQOS_Wakeup::taken() {
    uint32_t expected = given;
    return state_.compare_exchange_strong(expected, idle, std::memory_order_acquire);
}

bool ZQOS_Wakeup::sleep_until(int64_t deadline) {
    timespec until{};
    if (deadline >= 0) {
        until.tv_sec = time_t(deadline / ns_per_s);
        until.tv_nsec = long(deadline % ns_per_s);
    }
    // The bitset form takes an absolute time on the monotonic clock, so that
    // a wait woken early and begun again keeps its deadline.
    long r = syscall(SYS_futex, &state_, FUTEX_WAIT_BITSET_PRIVATE, sleeping,
                     deadline >= 0 ? &until : nullptr, nullptr, FUTEX_BITSET_MATCH_ANY);
    return !(r < 0 && errno == ETIMEDOUT);
}

bool ZQOS_Wakeup::take_within(int milliseconds) {
    const int64_t deadline = milliseconds < 0 ? -1 : now_ns() + int64_t(milliseconds) * 1000000;
    for (;;) {
        if (taken()) return true;
        uint32_t expected = idle;
        // Marks the waiter asleep, unless the wake-up came meanwhile.
        if (!state_.compare_exchange_strong(expected, sleeping, std::memory_order_relaxed) &&
            expected != sleeping)
            continue;
        if (!sleep_until(deadline)) {
            // The time ran out: the word goes back to idle unless the
            // wake-up came at the last moment.
            expected = sleeping;
            if (state_.compare_exchange_strong(expected, idle, std::memory_order_relaxed))
                return false;
        }
    }
}

void ZQOS_Wakeup::take() { take_within(-1); }
