// Small helpers of the threaded layers' tests.
#pragma once

#include "libraries/tcp/os/px4zqos.h"

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace layers_test {

// Polls until the condition holds, for at most five seconds; whether it held.
template <typename Condition>
bool eventually(Condition condition) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// Reads a field of an object under the object's own mutex.
template <typename T>
T locked_read(ZQOS_Mutex* m, const T& field) {
    pthread_mutex_lock(m);
    T value = field;
    pthread_mutex_unlock(m);
    return value;
}

// The number of threads blocked in a wait on the event.
inline int event_waiters(ZQOS_Event* e) { return locked_read(&e->mutex, e->waiting); }

// Wakes every thread waiting on the condition without anything having
// changed: a wait that tests its own condition goes back to sleep.
inline void wake_spuriously(ZQOS_Condition* c, ZQOS_Mutex* m) {
    pthread_mutex_lock(m);
    pthread_cond_broadcast(c);
    pthread_mutex_unlock(m);
}

// Starts n threads that each wait once on the event, expecting to be let
// through, and count in through when they are.
inline std::vector<std::thread> start_event_waiters(ZQOS_Event* e, int n,
                                                    std::atomic<int>& through) {
    std::vector<std::thread> waiters;
    for (int i = 0; i < n; ++i)
        waiters.emplace_back([e, &through] {
            if (ZQOS_EventWait(e) == 1) ++through;
        });
    return waiters;
}

}  // namespace layers_test
