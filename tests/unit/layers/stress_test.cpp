// Sixteen threads through the queue and the event counter for a million
// operations each way: nothing lost, nothing duplicated, and the wait on the
// counter never returns while a worker still runs.
#include "libraries/tcp/os/cnqueue.h"
#include "libraries/tcp/os/eventc.h"

#include <atomic>
#include <cstdint>
#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr int producers = 8;
constexpr int consumers = 8;
constexpr int total = 1000000;
constexpr int perProducer = total / producers;

// An entry carries its producer and its sequence number; null stops a consumer.
void* make_entry(int producer, int sequence) {
    return reinterpret_cast<void*>(uintptr_t(producer) << 32 | uintptr_t(sequence) << 1 | 1);
}

TEST(Stress, QueueAndEventCounterLoseAndDuplicateNothing) {
    Queue_Startup(256);
    Queue* q = Queue_Allocate();
    SYNC_EventCounter* running = SYNC_EventCounterAllocate();
    ASSERT_NE(q, nullptr);
    ASSERT_NE(running, nullptr);
    SYNC_EventCounterCheckIn(running);  // the waiter's own count

    std::unique_ptr<std::atomic<uint8_t>[]> seen(new std::atomic<uint8_t>[total]());
    std::atomic<int> outOfOrder{0}, finished{0}, failed{0};
    std::vector<std::thread> threads;
    for (int p = 0; p < producers; ++p) {
        SYNC_EventCounterCheckIn(running);
        threads.emplace_back([&, p] {
            for (int i = 0; i < perProducer; ++i) {
                // Every 64th entry of a producer goes in through the head.
                int ok = i % 64 == 63 ? Queue_Requeue(q, make_entry(p, i))
                                      : Queue_Enqueue(q, make_entry(p, i));
                if (!ok) ++failed;
            }
            ++finished;
            SYNC_EventCounterCheckOut(running);
        });
    }
    for (int c = 0; c < consumers; ++c) {
        SYNC_EventCounterCheckIn(running);
        threads.emplace_back([&] {
            std::vector<int> last(producers, -1);
            for (;;) {
                void* entry = nullptr;
                if (Queue_Dequeue(q, &entry, ZQOS_Forever) != 1) {
                    ++failed;
                    break;
                }
                if (!entry) break;
                uintptr_t v = reinterpret_cast<uintptr_t>(entry);
                int p = int(v >> 32), i = int((v & 0xFFFFFFFFu) >> 1);
                seen[p * perProducer + i].fetch_add(1);
                // Without requeues each consumer sees a producer's entries in order.
                if (i % 64 != 63 && i < last[p]) ++outOfOrder;
                if (i % 64 != 63) last[p] = i;
            }
            ++finished;
            SYNC_EventCounterCheckOut(running);
        });
    }
    for (auto it = threads.begin(); it != threads.begin() + producers; ++it) it->join();
    for (int c = 0; c < consumers; ++c) Queue_Enqueue(q, nullptr);

    SYNC_EventCounterCheckOut(running);
    EXPECT_EQ(SYNC_EventCounterAWait(running), 1);
    // The wait returned: every worker has checked out, so every one finished.
    EXPECT_EQ(finished.load(), producers + consumers);
    EXPECT_EQ(SYNC_EventCounterGetCount(running), 0);
    for (auto& t : threads)
        if (t.joinable()) t.join();

    int lost = 0, duplicated = 0;
    for (int k = 0; k < total; ++k) {
        if (seen[k] == 0) ++lost;
        if (seen[k] > 1) ++duplicated;
    }
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(duplicated, 0);
    EXPECT_EQ(outOfOrder, 0);
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(Queue_Size(q), 0);
    EXPECT_LE(QueueNode_PoolCount(), 257u);
    Queue_Free(&q);
    SYNC_EventCounterFree(&running);
    Queue_Cleanup();
}

TEST(Stress, EventCounterUnderSixteenThreads) {
    // A million check-ins and check-outs in rounds; after each round's wait
    // the count is 0 and every worker of the round has finished.
    constexpr int threadsPerRound = 16;
    constexpr int rounds = 10;
    constexpr int pairsPerThread = total / (2 * threadsPerRound * rounds);
    SYNC_EventCounter* c = SYNC_EventCounterAllocate();
    for (int r = 0; r < rounds; ++r) {
        SYNC_EventCounterCheckIn(c);
        std::atomic<int> finished{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < threadsPerRound; ++t) {
            SYNC_EventCounterCheckIn(c);
            threads.emplace_back([&] {
                for (int i = 0; i < pairsPerThread; ++i) {
                    SYNC_EventCounterCheckIn(c);
                    SYNC_EventCounterCheckOut(c);
                }
                ++finished;
                SYNC_EventCounterCheckOut(c);
            });
        }
        SYNC_EventCounterCheckOut(c);
        ASSERT_EQ(SYNC_EventCounterAWait(c), 1);
        EXPECT_EQ(finished.load(), threadsPerRound);
        EXPECT_EQ(SYNC_EventCounterGetCount(c), 0);
        for (auto& t : threads) t.join();
    }
    SYNC_EventCounterFree(&c);
}

}  // namespace
