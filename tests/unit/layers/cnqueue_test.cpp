// The concurrent queue and its node pool.
#include "libraries/tcp/os/cnqueue.h"

#include "layers_test_support.h"

#include <atomic>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

using layers_test::eventually;

namespace {

// Queues hold pointers to entries, so the tests tell these three apart by address, while drain
// reads the letters behind them.
char A = 'A', B = 'B', C = 'C';

// Empties the queue and returns its letters in order. The wait of 0 makes the loop end at an empty
// queue instead of blocking.
std::string drain(Queue* q) {
    std::string order;
    void* entry;
    while (Queue_Dequeue(q, &entry, 0) == 1) order += *static_cast<char*>(entry);
    return order;
}

TEST(Queue, RequeuedEntryComesFirst) {
    Queue* q = Queue_Allocate();
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(Queue_Enqueue(q, &A), 1);
    EXPECT_EQ(Queue_Enqueue(q, &B), 1);
    // Requeue puts C in front of the waiting A and B, hence "CAB" below.
    EXPECT_EQ(Queue_Requeue(q, &C), 1);
    EXPECT_EQ(Queue_Size(q), 3);
    EXPECT_EQ(Queue_Peek(q), &C);
    EXPECT_EQ(Queue_SanityCheck(q), 1);
    EXPECT_EQ(drain(q), "CAB");
    EXPECT_EQ(Queue_Size(q), 0);
    EXPECT_EQ(Queue_Peek(q), nullptr);
    // Takes the address of the pointer so that it can set the caller's copy to null.
    Queue_Free(&q);
    EXPECT_EQ(q, nullptr);
}

TEST(Queue, RequeueOnAnEmptyQueueSetsHeadAndTail) {
    // A queue on the stack is paired with Init and Delete, where an allocated one uses Allocate
    // and Free.
    Queue q;
    ASSERT_EQ(Queue_Init(&q), 1);
    EXPECT_EQ(Queue_Requeue(&q, &A), 1);
    EXPECT_EQ(q.head, q.tail);
    EXPECT_EQ(Queue_Enqueue(&q, &B), 1);  // goes after it
    EXPECT_EQ(drain(&q), "AB");
    EXPECT_EQ(q.head, nullptr);
    // A tail left behind would make the next enqueue link to a node that is no longer in the
    // queue.
    EXPECT_EQ(q.tail, nullptr);
    Queue_Delete(&q);
}

TEST(Queue, DequeueWaits) {
    Queue* q = Queue_Allocate();
    void* entry = &A;
    EXPECT_EQ(Queue_Dequeue(q, &entry, 0), 0);
    EXPECT_EQ(Queue_Dequeue(q, &entry, 20), 0);
    std::atomic<bool> started{false}, got{false};
    std::thread consumer([&] {
        void* e = nullptr;
        started = true;
        EXPECT_EQ(Queue_Dequeue(q, &e, ZQOS_Forever), 1);
        EXPECT_EQ(e, &B);
        got = true;
    });
    // The flag is set before the consumer calls dequeue, so it proves only that the thread runs;
    // the sleep after it gives the thread time to start waiting.
    ASSERT_TRUE(eventually([&] { return started.load(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // A wake-up with nothing queued does not end the wait.
    layers_test::wake_spuriously(q->condition, q->mutex);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(got);
    Queue_Enqueue(q, &B);
    // The consumer must be finished before the queue it uses is freed.
    consumer.join();
    EXPECT_TRUE(got);
    Queue_Free(&q);
}

TEST(Queue, DequeueSomeTakesTheOldestEntriesAtOnce) {
    // Starts the node pool, which the Queue_Cleanup at the end of the test balances; the pool
    // count checks below rely on it.
    Queue_Startup(0);
    Queue* q = Queue_Allocate();
    void* taken[4] = {};
    EXPECT_EQ(Queue_DequeueSome(q, taken, 4, 0), 0);  // empty: the wait runs out at once
    // Room for no entries is an error, kept distinct from the 0 for an empty queue.
    EXPECT_EQ(Queue_DequeueSome(q, taken, 0, 0), -1);
    for (char* e : {&A, &B, &C}) Queue_Enqueue(q, e);
    // The order is now B, A, B, C. The same entry may be queued twice, because each place in the
    // queue has its own node.
    Queue_Requeue(q, &B);
    // Read after the last enqueue, so that the later difference of 3 comes only from the nodes
    // taken out.
    const uint32_t pooled = QueueNode_PoolCount();
    EXPECT_EQ(Queue_DequeueSome(q, taken, 3, ZQOS_Forever), 3);
    EXPECT_EQ(taken[0], &B);
    EXPECT_EQ(taken[1], &A);
    EXPECT_EQ(taken[2], &B);
    EXPECT_EQ(Queue_Size(q), 1);
    EXPECT_EQ(QueueNode_PoolCount(), pooled + 3);  // the nodes went back to the pool
    // Asking for more than is there gives what is there, without waiting for the rest.
    EXPECT_EQ(Queue_DequeueSome(q, taken, 4, 0), 1);
    EXPECT_EQ(taken[0], &C);
    EXPECT_EQ(q->head, nullptr);
    EXPECT_EQ(q->tail, nullptr);
    Queue_Enqueue(q, &A);  // the emptied queue links anew
    EXPECT_EQ(drain(q), "A");
    // A consumer waiting on the empty queue takes what comes.
    std::thread consumer([&] {
        void* got[4] = {};
        EXPECT_EQ(Queue_DequeueSome(q, got, 4, ZQOS_Forever), 1);
        EXPECT_EQ(got[0], &C);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Queue_Enqueue(q, &C);
    consumer.join();
    Queue_Free(&q);
    Queue_Cleanup();
}

int visit_all(void* entry, void* argument) {
    *static_cast<std::string*>(argument) += *static_cast<char*>(entry);
    return 1;
}

// Returning 0 stops the traversal, and Queue_Traverse then returns the node it stopped at.
int stop_at_b(void* entry, void* argument) {
    *static_cast<std::string*>(argument) += *static_cast<char*>(entry);
    return *static_cast<char*>(entry) == 'B' ? 0 : 1;
}

// Returning 2 asks for the same node again. The first visit to A makes the length 1, which is odd,
// so A comes again; length 2 then moves on to B, giving "AABBCC".
int visit_twice(void* entry, void* argument) {
    auto* seen = static_cast<std::string*>(argument);
    *seen += *static_cast<char*>(entry);
    return seen->size() % 2 == 1 ? 2 : 1;  // every node is visited again once
}

TEST(Queue, Traverse) {
    Queue* q = Queue_Allocate();
    for (char* e : {&A, &B, &C}) Queue_Enqueue(q, e);
    std::string seen;
    EXPECT_EQ(Queue_Traverse(q, visit_all, &seen), nullptr);
    EXPECT_EQ(seen, "ABC");
    seen.clear();
    QueueNode* stopped = Queue_Traverse(q, stop_at_b, &seen);
    ASSERT_NE(stopped, nullptr);
    // The node is still linked in the queue, so it may be read until the queue is freed.
    EXPECT_EQ(stopped->entry, &B);
    EXPECT_EQ(seen, "AB");
    seen.clear();
    EXPECT_EQ(Queue_Traverse(q, visit_twice, &seen), nullptr);
    EXPECT_EQ(seen, "AABBCC");
    EXPECT_EQ(Queue_Size(q), 3);  // nothing taken
    Queue_Free(&q);
}

TEST(QueuePool, KeepsLimitPlusOneNodes) {
    // The pool is shared by all tests in the process, so this holds only if earlier ones balanced
    // their starts and clean-ups.
    ASSERT_EQ(QueueNode_PoolCount(), 0u);
    Queue_Startup(0);  // 256
    std::vector<QueueNode*> nodes;
    // All 300 nodes exist before the first is freed; otherwise the pool would hand the same node
    // out again and never fill.
    for (int i = 0; i < 300; ++i) nodes.push_back(QueueNode_Allocate());
    for (QueueNode*& n : nodes) {
        ASSERT_NE(n, nullptr);
        QueueNode_Free(&n);
        EXPECT_EQ(n, nullptr);
    }
    EXPECT_EQ(QueueNode_PoolCount(), 257u);  // 43 were freed
    // A node from the pool comes back with its link and entry cleared, so nothing of its former
    // use is left.
    QueueNode* reused = QueueNode_Allocate();
    EXPECT_EQ(reused->next, nullptr);
    EXPECT_EQ(reused->entry, nullptr);
    EXPECT_EQ(QueueNode_PoolCount(), 256u);
    QueueNode_Free(&reused);
    Queue_Cleanup();
    EXPECT_EQ(QueueNode_PoolCount(), 0u);
}

TEST(QueuePool, DeleteReturnsTheNodesAndLeavesTheEntries) {
    Queue_Startup(4);
    Queue_Startup(100);  // a second user: the first limit holds
    Queue* q = Queue_Allocate();
    std::string entries = "abcdefg";
    for (char& e : entries) Queue_Enqueue(q, &e);
    Queue_Free(&q);
    // A limit of 4 keeps 4 + 1 of the seven nodes. Had the second start's 100 replaced it, all
    // seven would be here.
    EXPECT_EQ(QueueNode_PoolCount(), 5u);
    EXPECT_EQ(entries, "abcdefg");
    Queue_Cleanup();
    EXPECT_EQ(QueueNode_PoolCount(), 5u);  // still started once
    Queue_Cleanup();
    EXPECT_EQ(QueueNode_PoolCount(), 0u);
    Queue_Cleanup();  // more clean-ups than starts do nothing
    QueueNode* n = QueueNode_Allocate();  // unpooled now
    QueueNode_Free(&n);
    EXPECT_EQ(QueueNode_PoolCount(), 0u);
}

}  // namespace
