/*
 * Hands entries from producer threads to consumer threads through linked FIFO queues, each with
 * its own mutex and condition. Adding an entry takes a node from a process-wide free list, or from
 * malloc when that is empty, links it and signals one waiter. Removing unlinks nodes under the
 * queue's mutex and gives them back to the free list or the heap afterwards. The queue's mutex and
 * the pool's are never held together, so they need no locking order. Entries are plain pointers
 * that the queue neither copies nor frees.
 */
#include "libraries/tcp/os/cnqueue.h"

#include <cstdlib>
#include <cstring>

namespace {

// The one node pool of the process. Its mutex exists from the start, so
// that queues used before the pool is started (or by several users whose
// start and clean-up overlap) stay safe.
struct NodePool {
    QueueNode* freeList;
    ZQOS_Mutex mutex;
    uint32_t limit;
    uint32_t freeCount;
    // Starts not yet matched by a clean-up. While it is 0, released nodes go straight to the heap.
    int32_t startCount;
};

NodePool pool = {nullptr, PTHREAD_MUTEX_INITIALIZER, 0, 0, 0};

// Returns 1, or 0 with the queue unchanged when q is null or no node could be had. With A, B
// queued, adding X at the head gives X, A, B, otherwise A, B, X.
int link_node(Queue* q, void* entry, bool atHead) {
    if (!q) return 0;
    QueueNode* node = QueueNode_Allocate();
    if (!node) return 0;
    node->entry = entry;
    ZQOS_MutexLock(q->mutex);
    if (!q->head) {
        q->head = q->tail = node;
    } else if (atHead) {
        node->next = q->head;
        q->head = node;
    } else {
        q->tail->next = node;
        q->tail = node;
    }
    ++q->size;
    ZQOS_ConditionSignal(q->condition);
    ZQOS_MutexUnlock(q->mutex);
    return 1;
}

}  // namespace

void Queue_Startup(uint32_t limit) {
    ZQOS_MutexLock(&pool.mutex);
    // Only the first start sets the limit: after starts with 100 and then 500 it stays 100. The
    // list can be reset without losing nodes, since none are kept while the count is 0.
    if (pool.startCount++ == 0) {
        pool.freeList = nullptr;
        pool.limit = limit ? limit : Queue_DefaultPoolLimit;
        pool.freeCount = 0;
    }
    ZQOS_MutexUnlock(&pool.mutex);
}

void Queue_Cleanup() {
    ZQOS_MutexLock(&pool.mutex);
    QueueNode* list = nullptr;
    if (pool.startCount > 0 && --pool.startCount == 0) {
        // The list is detached under the mutex and freed after it, so other threads don't wait for
        // the free calls.
        list = pool.freeList;
        pool.freeList = nullptr;
        pool.limit = 0;
        pool.freeCount = 0;
    }
    ZQOS_MutexUnlock(&pool.mutex);
    while (list) {
        QueueNode* next = list->next;
        std::free(list);
        list = next;
    }
}

uint32_t QueueNode_PoolCount() {
    ZQOS_MutexLock(&pool.mutex);
    uint32_t n = pool.freeCount;
    ZQOS_MutexUnlock(&pool.mutex);
    return n;
}

QueueNode* QueueNode_Allocate() {
    ZQOS_MutexLock(&pool.mutex);
    QueueNode* node = pool.freeList;
    if (node) {
        pool.freeList = node->next;
        --pool.freeCount;
    }
    ZQOS_MutexUnlock(&pool.mutex);
    if (!node) node = static_cast<QueueNode*>(std::malloc(sizeof(QueueNode)));
    if (node) {
        // A recycled node still carries its free-list link, which would otherwise join the queue
        // to the pool's list.
        node->next = nullptr;
        node->entry = nullptr;
    }
    return node;
}

void QueueNode_Free(QueueNode** node) {
    if (!node || !*node) return;
    QueueNode* n = *node;
    *node = nullptr;
    ZQOS_MutexLock(&pool.mutex);
    bool kept = pool.startCount > 0 && pool.freeCount <= pool.limit;
    if (kept) {
        n->next = pool.freeList;
        pool.freeList = n;
        ++pool.freeCount;
    }
    ZQOS_MutexUnlock(&pool.mutex);
    if (!kept) std::free(n);
}

Queue* Queue_Allocate() {
    Queue* q = static_cast<Queue*>(std::malloc(sizeof(Queue)));
    if (q && !Queue_Init(q)) {
        std::free(q);
        q = nullptr;
    }
    return q;
}

int Queue_Init(Queue* q) {
    if (!q) return 0;
    std::memset(q, 0, sizeof *q);
    q->mutex = ZQOS_MutexCreate();
    if (q->mutex) q->condition = ZQOS_ConditionCreate();
    // The memset left the condition null, so this one test also catches a mutex that could not be
    // created.
    if (q->condition) return 1;
    ZQOS_MutexFree(&q->mutex);
    return 0;
}

void Queue_Free(Queue** q) {
    if (!q || !*q) return;
    Queue_Delete(*q);
    std::free(*q);
    *q = nullptr;
}

// Takes no lock, so no other thread may still be using or waiting on the queue. Entries still
// queued are dropped, not freed.
void Queue_Delete(Queue* q) {
    if (!q) return;
    QueueNode* node = q->head;
    while (node) {
        QueueNode* next = node->next;
        QueueNode_Free(&node);
        node = next;
    }
    ZQOS_MutexFree(&q->mutex);
    ZQOS_ConditionFree(&q->condition);
    std::memset(q, 0, sizeof *q);
}

int Queue_Enqueue(Queue* q, void* entry) { return link_node(q, entry, false); }

int Queue_Requeue(Queue* q, void* entry) { return link_node(q, entry, true); }

namespace {

// Takes the queue's mutex and waits while the queue is empty; false (with
// the mutex let go) when a wait ran out.
bool lock_nonempty(Queue* q, uint32_t milliseconds) {
    ZQOS_MutexLock(q->mutex);
    while (q->size == 0) {
        // A wait that runs out while an entry came in the meantime still
        // takes it: the signal of that entry may have been spent on this
        // wait, and no other consumer would be woken for it.
        if (ZQOS_ConditionTimedWait(q->condition, q->mutex, milliseconds) == 0 && q->size == 0) {
            ZQOS_MutexUnlock(q->mutex);
            return false;
        }
    }
    return true;
}

}  // namespace

// Returns 1 with an entry, 0 when the time ran out (*entry is then untouched), or -1 for bad
// arguments or a missing head node.
int Queue_Dequeue(Queue* q, void** entry, uint32_t milliseconds) {
    if (!q || !entry) return -1;
    if (!lock_nonempty(q, milliseconds)) return 0;
    QueueNode* node = q->head;
    if (node) {
        q->head = node->next;
        if (!q->head) q->tail = nullptr;
        --q->size;
    }
    ZQOS_MutexUnlock(q->mutex);
    if (!node) {
        *entry = nullptr;
        return -1;
    }
    *entry = node->entry;
    QueueNode_Free(&node);
    return 1;
}

// Waits only for the first entry, then takes what is there, up to max, and returns the count.
int Queue_DequeueSome(Queue* q, void** entries, int max, uint32_t milliseconds) {
    if (!q || !entries || max < 1) return -1;
    if (!lock_nonempty(q, milliseconds)) return 0;
    QueueNode* first = q->head;
    QueueNode* last = nullptr;
    int n = 0;
    for (QueueNode* node = first; node != nullptr && n < max; node = node->next) {
        entries[n++] = node->entry;
        last = node;
    }
    if (last != nullptr) {
        q->head = last->next;
        if (!q->head) q->tail = nullptr;
        // Cuts the taken nodes off from the rest. With five queued and max 3, the fourth becomes
        // the head and size drops to 2; without the cut, the release loop below would run on into
        // nodes still queued.
        last->next = nullptr;
        q->size -= n;
    }
    ZQOS_MutexUnlock(q->mutex);
    if (n == 0) return -1;
    // The nodes go back to the pool with one hold of its mutex.
    ZQOS_MutexLock(&pool.mutex);
    // Nodes the pool won't keep are chained here and freed once its mutex is released.
    QueueNode* spill = nullptr;
    while (first != nullptr) {
        QueueNode* next = first->next;
        if (pool.startCount > 0 && pool.freeCount <= pool.limit) {
            first->next = pool.freeList;
            pool.freeList = first;
            ++pool.freeCount;
        } else {
            first->next = spill;
            spill = first;
        }
        first = next;
    }
    ZQOS_MutexUnlock(&pool.mutex);
    while (spill != nullptr) {
        QueueNode* next = spill->next;
        std::free(spill);
        spill = next;
    }
    return n;
}

int32_t Queue_Size(Queue* q) {
    if (!q) return 0;
    ZQOS_MutexLock(q->mutex);
    int32_t n = q->size;
    ZQOS_MutexUnlock(q->mutex);
    return n;
}

// The entry stays queued, so another consumer may take it as soon as the mutex is released. Null
// means an empty queue or a null entry.
void* Queue_Peek(Queue* q) {
    if (!q) return nullptr;
    ZQOS_MutexLock(q->mutex);
    void* entry = q->head ? q->head->entry : nullptr;
    ZQOS_MutexUnlock(q->mutex);
    return entry;
}

// Visits from the head while visit returns 1; on 0 or -1 it returns that node, still linked and
// owned by the queue. Null means the end was reached. No lock is taken, so the caller must keep
// the queue from changing meanwhile.
QueueNode* Queue_Traverse(Queue* q, int (*visit)(void* entry, void* argument), void* argument) {
    if (!q || !visit) return nullptr;
    QueueNode* node = q->head;
    while (node) {
        int r = visit(node->entry, argument);
        if (r == 1)
            node = node->next;
        else if (r == 0 || r == -1)
            return node;
    }
    return nullptr;
}

int Queue_SanityCheck(Queue* q) {
    if (!q) return 1;
    for (QueueNode* node = q->head; node; node = node->next) {}
    return 1;
}
