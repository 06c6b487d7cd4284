// A first-in, first-out queue of untyped entries that several threads may
// fill and drain at once, with a blocking dequeue that can have a time
// limit. The nodes come from one pool shared by every queue of the process,
// so that a busy queue allocates nothing per entry once warmed up. The
// entries belong to whoever enqueued them.
#pragma once

#include "libraries/tcp/os/px4zqos.h"

#include <cstdint>

struct QueueNode {
    QueueNode* next;  // null at the tail
    void* entry;
};

struct Queue {
    QueueNode* head;  // null when empty
    QueueNode* tail;  // null when empty
    int32_t size;
    ZQOS_Mutex* mutex;
    ZQOS_Condition* condition;
};

// The pool keeps at most limit + 1 free nodes (limit 0 means 256). It is
// started and cleaned up by counted calls; before it is started, and after
// the last clean-up, nodes are allocated and freed one by one.
inline constexpr uint32_t Queue_DefaultPoolLimit = 256;
void Queue_Startup(uint32_t limit);
void Queue_Cleanup();
// The number of free nodes the pool holds.
uint32_t QueueNode_PoolCount();

Queue* Queue_Allocate();
// 1 when the queue's mutex and condition exist, else 0.
int Queue_Init(Queue* q);
void Queue_Free(Queue** q);
// Returns every node to the pool (the entries are left to their owners).
void Queue_Delete(Queue* q);
// 1, or 0 when no node could be had.
int Queue_Enqueue(Queue* q, void* entry);
// As Queue_Enqueue, but the entry will be the next taken.
int Queue_Requeue(Queue* q, void* entry);
// Waits while the queue is empty, each wait at most milliseconds
// (ZQOS_Forever: no limit): 1 with the entry, 0 when a wait ran out.
int Queue_Dequeue(Queue* q, void** entry, uint32_t milliseconds);
// Waits as Queue_Dequeue, then takes up to max entries at once, the oldest
// first, into entries: the number taken, or 0 when a wait ran out. A
// consumer that keeps up takes what came meanwhile with one hold of the lock.
int Queue_DequeueSome(Queue* q, void** entries, int max, uint32_t milliseconds);
int32_t Queue_Size(Queue* q);
// The head entry, left queued; null when empty.
void* Queue_Peek(Queue* q);
// Calls visit(entry, argument) from the head without taking the queue's
// lock (the caller keeps other threads away): 1 goes on to the next node,
// 0 or -1 stop and return the node, any other result visits it again. Null
// after the last node.
QueueNode* Queue_Traverse(Queue* q, int (*visit)(void* entry, void* argument), void* argument);
int Queue_SanityCheck(Queue* q);

QueueNode* QueueNode_Allocate();
void QueueNode_Free(QueueNode** node);
