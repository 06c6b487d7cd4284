// Small helpers of the threaded layers' tests.
#pragma once

#include "libraries/tcp/px4zqos.h"

#include <chrono>
#include <thread>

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

}  // namespace layers_test
