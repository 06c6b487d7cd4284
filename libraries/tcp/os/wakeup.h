// A wake-up that one thread waits for and another gives, with no mutex of
// its own: the waiter sleeps on the word itself, the giver calls the system
// only when the waiter sleeps, and the woken thread leaves without taking a
// lock. A condition variable would make the woken thread take its mutex
// again, and glibc takes it as contended there, so that its unlock costs
// one more system call for every wake-up.
//
// Meant for a thread that waits for its next piece of work, handed to it
// under some lock of the caller's: the hand-over is written before give()
// and is seen by the thread that take() woke.
#pragma once

#include <atomic>
#include <cstdint>

class ZQOS_Wakeup {
  public:
    // Gives the wake-up; a thread waiting for it is woken.
    void give();
    // Waits for the wake-up at most the time (ms) and takes it: true when it
    // was given, false when the time ran out first.
    bool take_within(int milliseconds);
    // Waits for the wake-up without a limit and takes it.
    void take();
    // Drops a wake-up given and not taken: for a waiter that has just made
    // itself known, to which no one can have given one since.
    void clear() { state_.store(idle, std::memory_order_relaxed); }

  private:
    static constexpr uint32_t idle = 0, given = 1, sleeping = 2;
    bool taken();
    // Sleeps while the word is "sleeping", until the deadline (monotonic
    // ns, or -1 for none); false when the deadline has passed.
    bool sleep_until(int64_t deadline);
    std::atomic<uint32_t> state_{idle};
};
