// The sender threads of connections and the TCP library object.
//
// With buffering on, a connection's writes are copied into its queue and
// one thread per connection sends them in order, each with the timeout in
// force when it was queued; it takes the entries queued while it was
// sending all at once, so that a writer ahead of it hands them over without
// waking it for each. A thread whose connection's sending has ended
// goes on with a connection handed over meanwhile, or waits a moment for
// another connection's first write before it ends. The queue holds at most
// TCP_SendQueueLimit bytes: a writer to a slow peer waits for room (within
// its timeout) rather than growing memory without limit. The thread holds
// a reference to its connection while it runs; its end is told to waiters
// through the record's condition. The library's end flushes every
// connection and waits, within a bounded time, until every queue is
// drained.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <new>
#include <vector>
#include <sched.h>
#include <sys/socket.h>

#include "libraries/tcp/os/cnqueue.h"
#include "libraries/tcp/net/libzqnet.h"
#include "libraries/tcp/os/eventc.h"
#include "libraries/tcp/os/px4zqos.h"
#include "libraries/tcp/os/wakeup.h"
#include "libraries/tcp/zqtcp/zqtcp.h"
#include "libraries/tcp/xfhelp/zqxfhelp.h"

namespace {

struct WorkNode {
    int32_t length;  // bytes to send, or one of the two requests
    // Owned by the entry (null for the requests): TCP_PacketRoom bytes of
    // room for a packet's length, then capacity bytes.
    char* block;
    int32_t timeout;
    int32_t capacity;
    int32_t start;  // where the bytes to send begin in the block: 0 with a length, else the room
};
constexpr int32_t kStopRequest = -1;
constexpr int32_t kNullPacket = -2;
// The one stop request every queue shares: stopping never needs memory.
WorkNode g_stopRequest = {kStopRequest, nullptr, TCP_NoTimeLimit, 0, 0};
// Entries sent are kept for the connection's next writes, up to this size:
// a steady stream of writes then allocates nothing.
constexpr int32_t kLargestSpare = 1 << 20;

// The bytes an entry counts against its queue's limit.
int64_t CostOf(const WorkNode* w) {
    return w->length == kNullPacket ? 4 : std::max(w->length, int32_t(0));
}

// How long a sender thread that has ended its connection's sending waits
// for another connection's first write before it ends (ms): a program that
// answers one connection after another then starts no thread for each.
constexpr int kSenderIdleTime = 250;

// A sender thread waiting for its next connection. The records are kept
// when their threads end, for the next ones, so that one may be woken after
// the lock is let go.
struct IdleSender {
    ZQOS_Wakeup wake;
    bool claimed = false;  // woken with the claim on the waiting connections
};

// The connections handed to the sender threads wait until a thread takes
// them, the oldest first. One thread at a time holds the claim on them: it
// takes them one after another, each when the sending of the one before
// has ended, and passes the claim on before it could wait for anything (its
// connection's next write, a peer that does not read), so that no waiting
// connection is held up behind another. A connection handed over while the
// claim is held wakes no thread: a program that answers and closes one
// connection after another wakes one sender thread for all those it
// answered before that thread ran.
//
// The records alive (under lock, taken before a record's own lock), the
// connections whose sending has not ended, those waiting, the idle sender
// threads (the last to become idle at the back) and the threads that have
// ended but were not joined yet (under senderLock, taken after a record's
// lock).
struct Registry {
    std::mutex lock;
    std::vector<TCPSocket*> records;
    std::mutex senderLock;
    std::condition_variable senderEnded;
    int running = 0;
    std::deque<TCPSocket*> waiting;
    bool claimed = false;  // a thread holds the claim on the waiting connections
    std::vector<IdleSender*> idle;
    std::vector<IdleSender*> spare;  // the records of threads that have ended
    bool idleEnd = false;  // the idle ones are to end now
    std::vector<ZQOS_ThreadId> finished;
};
// Never destroyed: a sender thread may still end while the process exits.
Registry& TheRegistry() {
    static Registry* registry = new Registry;
    return *registry;
}

// Joins the threads that have ended (each is at most leaving its body).
void ReapFinished() {
    std::vector<ZQOS_ThreadId> ended;
    {
        Registry& r = TheRegistry();
        std::lock_guard<std::mutex> lock(r.senderLock);
        ended.swap(r.finished);
    }
    for (ZQOS_ThreadId id : ended) ZQOS_ThreadJoin(id, nullptr);
}

struct TCPLibrary {
    ZQ_ZqxHeader_t Header;
    int32_t UsageCount;
    SYNC_EventCounter* Senders;  // null until made
};
TCPLibrary g_TheTCPLibrary;
std::mutex g_libraryLock;

SYNC_EventCounter* LibraryCounter() {
    std::lock_guard<std::mutex> lock(g_libraryLock);
    return g_TheTCPLibrary.UsageCount > 0 ? g_TheTCPLibrary.Senders : nullptr;
}

int SendModeOf(const TCPSocket* s) { return (s->Flags & TCP_SendModeMask) >> TCP_SendModeShift; }

void SetSendMode(TCPSocket* s, int mode) {
    s->Flags = uint16_t((s->Flags & ~TCP_SendModeMask) | (mode << TCP_SendModeShift));
}

void FreeWorkNode(WorkNode* w) {
    if (w == &g_stopRequest) return;
    std::free(w->block);
    std::free(w);
}

// Keeps a sent entry for reuse, or frees it; the caller holds the lock.
void KeepOrFree(TCPSocket* s, WorkNode* w) {
    if (w != &g_stopRequest && w->capacity <= kLargestSpare && s->SpareCount < TCP_SpareEntries) {
        s->SpareEntries[s->SpareCount++] = w;
    } else {
        FreeWorkNode(w);
    }
}

void* TCPSendWorkerThread(void* argument);

// Gives the claim on the waiting connections to a thread: an idle one, left
// in *woken for the caller to wake once it has let its locks go (woken
// earlier, it would only wait for them), or a new one. The caller holds
// senderLock. False when no thread could be started.
bool PassClaim(Registry& r, IdleSender** woken) {
    if (!r.idle.empty()) {
        IdleSender* idle = r.idle.back();
        r.idle.pop_back();
        idle->claimed = true;
        *woken = idle;
        return true;
    }
    // Started under the lock: no connection is handed over meanwhile in
    // the belief that a thread holds the claim.
    ZQOS_ThreadId id;
    return ZQOS_ThreadCreate(&id, TCPSendWorkerThread, nullptr, 0) == 0;
}

// Hands the connection to the sender threads; the caller holds the
// record's lock and found no thread. A thread to wake is left in *handed.
// False (with the error recorded by the caller) when it failed.
bool StartSender(TCPSocket* s, IdleSender** handed) {
    Queue* q = Queue_Allocate();
    if (q == nullptr) return false;
    SYNC_EventCounter* counter = LibraryCounter();
    if (counter != nullptr) SYNC_EventCounterCheckIn(counter);
    s->CheckedInTo = counter;
    ++s->UsageCount;
    SetSendMode(s, TCP_Queued);
    s->SendQueue = q;
    s->QueuedBytes = 0;
    Registry& r = TheRegistry();
    {
        std::lock_guard<std::mutex> lock(r.senderLock);
        ++r.running;
        r.waiting.push_back(s);
        if (r.claimed) return true;
        if (PassClaim(r, handed)) {
            r.claimed = true;
            return true;
        }
        // Nothing else waits: without the claim nobody was handed any.
        r.waiting.pop_back();
        --r.running;
    }
    SetSendMode(s, TCP_NoSender);
    s->SendQueue = nullptr;
    --s->UsageCount;
    if (counter != nullptr) SYNC_EventCounterCheckOut(counter);
    s->CheckedInTo = nullptr;
    Queue_Free(&q);
    return false;
}

// Waits until the record's condition holds, at most the timeout (-1 none);
// whether it holds. A writer that waits for room in the queue for an entry
// of the cost is told once the queue has drained to where the entry fits;
// one without a time limit only once it has drained half way, so that the
// sender thread wakes it once for many entries sent rather than for each.
template <typename Ready>
bool WaitForRoom(TCPSocket* s, std::unique_lock<std::mutex>& lock, int timeout, int64_t cost,
                 Ready ready) {
    if (ready()) return true;
    const int64_t fits = std::max(TCP_SendQueueLimit - cost, int64_t(0));
    const int64_t level =
        timeout == TCP_NoTimeLimit ? std::min(fits, TCP_SendQueueLimit / 2) : fits;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout);
    for (;;) {
        ++s->RoomWaiters;
        s->RoomAtOrBelow = std::max(s->RoomAtOrBelow, level);
        bool late = false;
        if (timeout == TCP_NoTimeLimit)
            s->Changed.wait(lock);
        else
            late = s->Changed.wait_until(lock, deadline) == std::cv_status::timeout;
        if (--s->RoomWaiters == 0) s->RoomAtOrBelow = -1;
        if (ready()) return true;
        if (late) return false;
    }
}

// The sender thread has taken an entry of the cost off the queue's count;
// the caller holds the record's lock.
void GiveRoom(TCPSocket* s, int64_t cost) {
    s->QueuedBytes -= cost;
    if (s->RoomWaiters > 0 && s->QueuedBytes <= s->RoomAtOrBelow) {
        s->RoomAtOrBelow = -1;
        s->Changed.notify_all();
    }
}

// Queues an entry; n, or 0 when it was not taken (the failure recorded).
int Enqueue(TCPSocket* s, WorkNode* w, int n, int timeout) {
    ReapFinished();
    std::unique_lock<std::mutex> lock(s->Lock);
    const int64_t cost = CostOf(w);
    int32_t failure = 0;
    IdleSender* handed = nullptr;
    // A thread told to stop is let finish first: everything before its stop
    // request is sent before this.
    auto usable = [s] { return (s->Flags & (TCP_IsInError | TCP_IsConnected)) == TCP_IsConnected; };
    auto ready = [&] {
        if (!usable()) return true;
        const int mode = SendModeOf(s);
        if (mode == TCP_StopRequested) return false;
        return mode == TCP_NoSender || s->QueuedBytes == 0 ||
               s->QueuedBytes + cost <= TCP_SendQueueLimit;
    };
    if (!WaitForRoom(s, lock, timeout, cost, ready)) {
        failure = TCP_err_WriteTimedOut;
    } else if (!usable()) {
        FreeWorkNode(w);
        return 0;
    } else if (SendModeOf(s) == TCP_NoSender && !StartSender(s, &handed)) {
        failure = TCP_err_Thread;
    } else if (!Queue_Enqueue(s->SendQueue, w)) {
        failure = TCP_err_Memory;
    } else {
        s->QueuedBytes += cost;
        lock.unlock();
        if (handed != nullptr) handed->wake.give();
        return n;
    }
    lock.unlock();
    // A thread handed the connection runs even so: it finds the failure and ends.
    if (handed != nullptr) handed->wake.give();
    FreeWorkNode(w);
    TCP_Fail(s, failure);
    return 0;
}

WorkNode* NewNode(TCPSocket* s, int32_t length, int32_t size, int timeout) {
    WorkNode* w = nullptr;
    {
        std::lock_guard<std::mutex> lock(s->Lock);
        if (s->SpareCount > 0) w = static_cast<WorkNode*>(s->SpareEntries[--s->SpareCount]);
    }
    if (w != nullptr && w->capacity < size) {
        FreeWorkNode(w);
        w = nullptr;
    }
    if (w == nullptr) {
        w = static_cast<WorkNode*>(std::malloc(sizeof(WorkNode)));
        if (w == nullptr) return nullptr;
        w->block = nullptr;
        w->capacity = 0;
        if (size > 0 && (w->block = static_cast<char*>(
                             std::malloc(size_t(size) + TCP_PacketRoom))) == nullptr) {
            std::free(w);
            return nullptr;
        }
        w->capacity = size;
    }
    w->length = length;
    w->timeout = timeout;
    w->start = TCP_PacketRoom;
    return w;
}

// Ends the sending of a connection: drops what is left, tells the waiters,
// closes a descriptor the program has shut, and drops the thread's
// reference.
void EndSender(TCPSocket* s, Queue* q) {
    SYNC_EventCounter* counter;
    {
        std::lock_guard<std::mutex> lock(s->Lock);
        void* entry;
        while (Queue_Size(q) > 0 && Queue_Dequeue(q, &entry, 0) == 1) {
            FreeWorkNode(static_cast<WorkNode*>(entry));
        }
        s->SendQueue = nullptr;
        s->QueuedBytes = 0;
        SetSendMode(s, TCP_NoSender);
        if (s->State == TCPDescriptorState::Closing) {
            if (s->sk >= 0) CloseSocket(s->sk);
            s->sk = -1;
            s->State = TCPDescriptorState::Closed;
        }
        counter = s->CheckedInTo;
        s->CheckedInTo = nullptr;
        s->Changed.notify_all();
    }
    Queue_Free(&q);
    TCPSocketRelease_fn(nullptr, &s->Header);
    if (counter != nullptr) SYNC_EventCounterCheckOut(counter);
}

// A sender thread: its record for waiting idle (null when there was no
// memory for one: the thread then ends when it has nothing to take), and
// whether it holds the claim on the waiting connections.
struct Sender {
    IdleSender* record;
    bool claim;
};

// Called by a sender thread before it may wait: a claim it holds goes to
// another thread when connections are waiting, and lapses when none are.
// When no thread can be started it is kept, and the waiting connections are
// taken after this one.
void PassClaimOn(void* context) {
    Sender* self = static_cast<Sender*>(context);
    if (!self->claim) return;
    Registry& r = TheRegistry();
    IdleSender* woken = nullptr;
    {
        std::lock_guard<std::mutex> lock(r.senderLock);
        if (r.waiting.empty()) {
            r.claimed = false;
            self->claim = false;
        } else if (PassClaim(r, &woken)) {
            self->claim = false;
        }
    }
    if (woken != nullptr) woken->wake.give();
}

// Counts the thread's connection as ended (when it had one) and finds the
// next connection to send for: a waiting one while the thread holds the
// claim, else, idle, the one it is woken for. Null when the thread is to
// end (it has then put itself among those to be joined). All happens under
// one hold of the lock, so that a thread is always either running or idle
// or ended.
TCPSocket* NextConnection(Sender* self, bool ended) {
    Registry& r = TheRegistry();
    std::unique_lock<std::mutex> lock(r.senderLock);
    if (ended) {
        --r.running;
        r.senderEnded.notify_all();
    }
    IdleSender* record = self->record;
    for (;;) {
        if (self->claim) {
            if (!r.waiting.empty()) {
                TCPSocket* next = r.waiting.front();
                r.waiting.pop_front();
                return next;
            }
            r.claimed = false;
            self->claim = false;
        }
        if (record == nullptr || r.idleEnd) break;
        record->claimed = false;
        r.idle.push_back(record);
        // Known as idle only from now on, so no wake-up can be pending but
        // a stale one of an end that this thread saw by its time running out.
        record->wake.clear();
        lock.unlock();
        const bool woken = record->wake.take_within(kSenderIdleTime);
        lock.lock();
        if (!woken && record->claimed) {
            // Given the claim as the time ran out: its wake-up follows at once.
            lock.unlock();
            record->wake.take();
            lock.lock();
        }
        if (!record->claimed) {
            r.idle.erase(std::remove(r.idle.begin(), r.idle.end(), record), r.idle.end());
            break;
        }
        self->claim = true;
    }
    if (record != nullptr) r.spare.push_back(record);
    r.finished.push_back(ZQOS_ThreadSelf());
    r.senderEnded.notify_all();
    return nullptr;
}

// Whether the connection's end follows the entry in hand at once: the
// program has closed the connection and its stop request comes next (next:
// the entry taken after it, or null when it was the last one taken). The
// entry's bytes then go out together with that end.
bool ClosesNext(TCPSocket* s, Queue* q, const void* next) {
    if (next == nullptr) next = Queue_Peek(q);
    // The program's thread usually closes the connection right after its
    // last write, but it may have lost the processor between the two: when
    // nothing follows yet, it is let run first, so that its close can still
    // go out with these bytes.
    if (next == nullptr) {
        sched_yield();
        next = Queue_Peek(q);
    }
    if (next != &g_stopRequest) return false;
    std::lock_guard<std::mutex> lock(s->Lock);
    return s->State == TCPDescriptorState::Closing;
}

// The entries a sender thread takes off its queue at once: all that came
// while it sent the ones before, up to this many.
constexpr int kBatch = 64;

// Sends one connection's queue until its stop request or a failure.
void SendQueued(TCPSocket* s, Sender* self) {
    Queue* q;
    {
        std::lock_guard<std::mutex> lock(s->Lock);
        q = s->SendQueue;
    }
    static constexpr char kEnd[4] = {0, 0, 0, 0};
    const NET_WaitHook beforeWait{PassClaimOn, self};
    void* batch[kBatch];
    int taken = 0, at = 0;
    for (;;) {
        if (at == taken) {
            // The thread is the queue's one reader: an entry seen is there to take.
            if (self->claim && Queue_Peek(q) == nullptr) PassClaimOn(self);
            at = 0;
            taken = std::max(Queue_DequeueSome(q, batch, kBatch, ZQOS_Forever), 0);
            continue;
        }
        WorkNode* w = static_cast<WorkNode*>(batch[at++]);
        bool stop = w->length == kStopRequest || TCP_Test(s, TCP_IsInError);
        if (!stop) {
            const bool nullPacket = w->length == kNullPacket;
            const int n = nullPacket ? 4 : w->length;
            const char* bytes = nullPacket ? kEnd : w->block + w->start;
            const int flags = ClosesNext(s, q, at < taken ? batch[at] : nullptr) ? MSG_MORE : 0;
            stop = NetBuf_TimedSend_n(s, bytes, n, w->timeout, flags,
                                      self->claim ? &beforeWait : nullptr) < n;
        }
        {
            std::lock_guard<std::mutex> lock(s->Lock);
            GiveRoom(s, CostOf(w));
            KeepOrFree(s, w);
        }
        if (stop) break;
    }
    // The entries taken and not sent are dropped with those still queued.
    while (at < taken) FreeWorkNode(static_cast<WorkNode*>(batch[at++]));
    EndSender(s, q);
}

// The record a new sender thread waits in: a spare one, or a new one (null
// when memory is exhausted; the thread then ends after its connection).
IdleSender* SenderRecord() {
    Registry& r = TheRegistry();
    {
        std::lock_guard<std::mutex> lock(r.senderLock);
        if (!r.spare.empty()) {
            IdleSender* spare = r.spare.back();
            r.spare.pop_back();
            return spare;
        }
    }
    return new (std::nothrow) IdleSender;
}

// Started with the claim on the waiting connections.
void* TCPSendWorkerThread(void*) {
    TCP_MarkSenderThread();
    ZQOS_ThreadServesInTurns();
    Sender self{SenderRecord(), true};
    for (TCPSocket* s = NextConnection(&self, false); s != nullptr; s = NextConnection(&self, true))
        SendQueued(s, &self);
    return nullptr;
}

}  // namespace

namespace {

// Puts the packet length in the room before the bytes when the output
// protocol wants one.
void Frame(TCPSocket* s, WorkNode* w, int n) {
    if (TCP_ProtocolType(s->OutputProtocol) != IOProtocol_MultiPacket) return;
    const uint32_t v = uint32_t(n);
    w->block[0] = char(v >> 24);
    w->block[1] = char(v >> 16);
    w->block[2] = char(v >> 8);
    w->block[3] = char(v);
    w->start = 0;
    w->length = n + TCP_PacketRoom;
}

}  // namespace

int QueueWrite(TCPSocket* s, const char* bytes, int n, int timeout) {
    if (n < 1 || n > INT32_MAX - TCP_PacketRoom) return 0;
    WorkNode* w = NewNode(s, n, n, timeout);
    if (w == nullptr) {
        TCP_Fail(s, TCP_err_Memory);
        return 0;
    }
    std::memcpy(w->block + TCP_PacketRoom, bytes, size_t(n));
    Frame(s, w, n);
    return Enqueue(s, w, n, timeout);
}

int QueueWriteBlock(TCPSocket* s, char** block, int32_t* capacity, int n, int timeout) {
    if (n < 1) return 0;
    // An entry whose block can hold as much becomes the caller's next block.
    WorkNode* w = NewNode(s, n, *capacity, timeout);
    if (w == nullptr) {
        TCP_Fail(s, TCP_err_Memory);
        return 0;
    }
    std::swap(w->block, *block);
    std::swap(w->capacity, *capacity);
    Frame(s, w, n);
    return Enqueue(s, w, n, timeout);
}

int QueueWriteNullPacket(TCPSocket* s, int timeout) {
    WorkNode* w = NewNode(s, kNullPacket, 0, timeout);
    if (w == nullptr) {
        TCP_Fail(s, TCP_err_Memory);
        return 0;
    }
    return Enqueue(s, w, 4, timeout);
}

int QueueWritePoisonPill(TCPSocket* s) {
    std::lock_guard<std::mutex> lock(s->Lock);
    if (SendModeOf(s) != TCP_Queued) return 1;
    if (!Queue_Enqueue(s->SendQueue, &g_stopRequest)) return 0;
    SetSendMode(s, TCP_StopRequested);
    return 1;
}

void TCP_FreeSpareEntries(TCPSocket* s) {
    std::lock_guard<std::mutex> lock(s->Lock);
    while (s->SpareCount > 0)
        FreeWorkNode(static_cast<WorkNode*>(s->SpareEntries[--s->SpareCount]));
}

void TCP_WaitForSender(TCPSocket* s) {
    std::unique_lock<std::mutex> lock(s->Lock);
    s->Changed.wait(lock, [s] { return SendModeOf(s) == TCP_NoSender; });
}

void TCP_Register(TCPSocket* s) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.lock);
    r.records.push_back(s);
}

void TCP_Unregister(TCPSocket* s) {
    Registry& r = TheRegistry();
    std::lock_guard<std::mutex> lock(r.lock);
    r.records.erase(std::remove(r.records.begin(), r.records.end(), s), r.records.end());
}

bool TCP_DrainSenders(int milliseconds) {
    Registry& r = TheRegistry();
    std::vector<TCPSocket*> held;
    {
        std::lock_guard<std::mutex> lock(r.lock);
        for (TCPSocket* s : r.records) {
            std::lock_guard<std::mutex> record(s->Lock);
            if (s->UsageCount > 0) {
                ++s->UsageCount;
                held.push_back(s);
            }
        }
    }
    // Buffered output goes to the queue, and every thread is told to stop
    // after what it holds.
    for (TCPSocket* s : held) {
        IOBufferFlush(s, TCP_NoTimeLimit);
        QueueWritePoisonPill(s);
        TCPSocketRelease_fn(nullptr, &s->Header);
    }
    bool drained;
    {
        std::unique_lock<std::mutex> lock(r.senderLock);
        drained = r.senderEnded.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                         [&r] { return r.running == 0; });
        // The idle threads end too, so that none is left in the library.
        r.idleEnd = true;
        for (IdleSender* idle : r.idle) idle->wake.give();
        r.senderEnded.wait(lock, [&r] { return r.idle.empty(); });
        r.idleEnd = false;
    }
    ReapFinished();
    return drained;
}

// ---------------------------------------------------------------------------
// The library object.

ZQTCP_EXPORT ZQ_ZqxHeader_t* TCPLibraryCopy_fn(ZQXF_SubEnvironment_type*, ZQ_ZqxHeader_t* value) {
    std::lock_guard<std::mutex> lock(g_libraryLock);
    ++g_TheTCPLibrary.UsageCount;
    return value;
}

ZQTCP_EXPORT void TCPLibraryRelease_fn(ZQXF_SubEnvironment_type*, ZQ_ZqxHeader_t*) {
    SYNC_EventCounter* counter;
    {
        std::lock_guard<std::mutex> lock(g_libraryLock);
        if (g_TheTCPLibrary.UsageCount < 1 || --g_TheTCPLibrary.UsageCount > 0) return;
        counter = g_TheTCPLibrary.Senders;
    }
    // The last release waits until every sender thread has ended.
    SYNC_EventCounterCheckOut(counter);
    SYNC_EventCounterAWait(counter);
    std::lock_guard<std::mutex> lock(g_libraryLock);
    if (g_TheTCPLibrary.UsageCount == 0) {
        SYNC_EventCounterFree(&g_TheTCPLibrary.Senders);
        g_TheTCPLibrary = TCPLibrary{};
        Queue_Cleanup();
    }
}

ZQTCP_EXPORT ZQ_ZqxHeader_t* TCPLibraryCreator(ZQXF_SubEnvironment_type* environment) {
    std::lock_guard<std::mutex> lock(g_libraryLock);
    TCPLibrary& library = g_TheTCPLibrary;
    if (library.UsageCount++ >= 1) return &library.Header;
    environment->table->InitOpaqueHeader(environment, &library.Header, ZQXF_API_VERSION,
                                         TCPLibraryCopy_fn, TCPLibraryRelease_fn, nullptr);
    if (TCP_Failed(environment, environment)) {
        library = TCPLibrary{};
        return nullptr;
    }
    library.Senders = SYNC_EventCounterAllocate();
    if (library.Senders == nullptr) {
        HLP_RaiseException(environment, 0,
                           "SYNC_EventCounterAllocate failed to create EventCounter");
        library = TCPLibrary{};
        return nullptr;
    }
    SYNC_EventCounterCheckIn(library.Senders);
    Queue_Startup(Queue_DefaultPoolLimit);
    return &library.Header;
}

ZQTCP_EXPORT void TCPLibraryDump(ZQXF_ExternalFunction_type* call) {
    ZQXF_OpaqueShelf_type* shelf = call->table->OpaqueArgument(call, 1);
    ZQ_ZqxHeader_t* value = nullptr;
    if (shelf != nullptr && !TCP_OpaqueItem(call, shelf, &value)) return;
    if (value == nullptr || value->release != TCPLibraryRelease_fn) {
        HLP_RaiseException(call, 0, "Opaque shelf argument at position 1 is NULL");
        return;
    }
    long count;
    {
        std::lock_guard<std::mutex> lock(g_libraryLock);
        count = long(g_TheTCPLibrary.UsageCount);
    }
    const void* address = value;
    HLP_DumpfToReturnValue(call, "\nDumpping this_TCPLibrary <%p>:\n", address);
    HLP_DumpfToReturnValue(call, "Header <%p>\n", address);
    HLP_DumpfToReturnValue(call, "UsageCount <%ld>\n", count);
    HLP_DumpfToReturnValue(call, "Dumpping End\n");
}

// At the program's end nothing that was written is lost: every connection's
// buffer is flushed and its sender thread drained, within a bounded wait.
ZQTCP_EXPORT int zq_flib_end(void) {
    TCP_DrainSenders(TCP_DrainMilliseconds);
    return 1;
}
