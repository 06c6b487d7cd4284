#include "libraries/tcp/httpd/server.h"

#include "libraries/tcp/httpd/core.h"
#include "libraries/tcp/httpd/h_lproxy.h"
#include "libraries/tcp/net/libzqnet.h"
#include "libraries/tcp/os/libzqos.h"
#include "libraries/tcp/httpd/misc.h"
#include "libraries/tcp/httpd/protocol.h"
#include "libraries/tcp/httpd/sstring.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <new>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// Holds the server's lock, taken with Acquire (for reading or for
// writing), for as long as it lives.
template <int (*Acquire)(ZQOS_RWLock*)>
class Held {
  public:
    explicit Held(Server* s) : lock_(s->lock) { Acquire(lock_); }
    ~Held() { ZQOS_RWLockUnlock(lock_); }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

  private:
    ZQOS_RWLock* lock_;
};
using ReadLock = Held<ZQOS_RWLockRead>;
using WriteLock = Held<ZQOS_RWLockWrite>;

const char* or_null(const char* text) { return text ? text : "*NULL*"; }

bool valid_port(int port) { return port >= 1 && port <= 64999; }

// The options in the order they are listed, with where each is kept.
struct Option {
    const char* name;
    int32_t Server::*field;
};
constexpr Option options[] = {{"Max-Threads", &Server::MaxThreads},
                              {"Connect-Timeout", &Server::ConnectTimeout},
                              {"Transmit-Timeout", &Server::TransmitTimeout},
                              {"Connect-Tries", &Server::ConnectTries}};

// The number in decimal, as "%ld" writes it, without printf: the statistics
// are read by a program at every request it answers.
int visit_number(TableVisit visit, void* context, const char* name, long value) {
    char text[24];
    char* p = text + sizeof text;
    *--p = '\0';
    unsigned long magnitude = value < 0 ? 0ul - static_cast<unsigned long>(value) : value;
    do *--p = char('0' + magnitude % 10);
    while ((magnitude /= 10) != 0);
    if (value < 0) *--p = '-';
    return visit(context, name, p);
}

// Errors of an accept that concern one connection or a passing shortage:
// the loop goes on. The shortages also pause accepting for a moment, since
// the connection that met one is still waiting and would come back at once.
bool accept_error_passes(int error) {
    switch (error) {
    case EAGAIN:
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM: return true;
    default: return false;
    }
}

bool accept_error_pauses(int error) {
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

// The connections whose heads the server thread is reading.
Conn*& pending_at(VarArray* pending, int32_t i) {
    return reinterpret_cast<Conn**>(pending->elements)[i];
}

void drop_pending(VarArray* pending, int32_t i) {
    pending_at(pending, i) = pending_at(pending, pending->count - 1);
    --pending->count;
}

// The array made n entries long; its storage, or null.
pollfd* poll_slots(VarArray* polls, int32_t n) {
    polls->count = 0;
    for (int32_t i = 0; i < n; ++i)
        if (!VarArray_push(polls)) return nullptr;
    return reinterpret_cast<pollfd*>(polls->elements);
}

int64_t deadline_of(const Server* s, const Conn* c) {
    int64_t idle = c->head->lastRead + s->readTimeout;
    int64_t whole = c->head->started + s->requestTimeout;
    return idle < whole ? idle : whole;
}

// Client threads need little stack; small stacks stay in the C library's
// cache of stacks, so that starting a thread maps no memory.
constexpr size_t client_stack_size = 512 * 1024;

bool start_detached(void* (*start)(void*), void* argument) {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return false;
    pthread_t id;
    bool started = pthread_attr_setstacksize(&attributes, client_stack_size) == 0 &&
                   pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED) == 0 &&
                   pthread_create(&id, &attributes, start, argument) == 0;
    pthread_attr_destroy(&attributes);
    return started;
}

int32_t max_threads(Server* s) {
    ReadLock lock(s);
    return s->MaxThreads;
}

// Hands a connection with a complete head to a client thread: an idle one
// when there is one, else a new one. Its slot is taken first: only this
// thread checks in, so the count cannot rise between the test and the
// check-in.
void start_client(Server* s, Conn* c) {
    const int32_t limit = max_threads(s);
    bool busy = false, start = false;
    IdleClient* idle = nullptr;
    {
        std::lock_guard<std::mutex> lock(s->clientLock);
        // The count includes the server thread itself.
        if (SYNC_EventCounterGetCount(s->threadCounter) > limit) {
            busy = true;
        } else {
            SYNC_EventCounterCheckIn(s->threadCounter);
            if ((idle = s->idleClients)) {
                s->idleClients = idle->below;
                idle->next = c;
            } else {
                ++s->clientsAlive;
                start = true;
            }
        }
    }
    // Woken once the lock is free, so that it need not wait for it.
    if (idle) idle->wake.give();
    if (busy) {
        sslog(3, "RESOURCE", "Reached Maximum threads of %d.\n", limit);
        // Counted before the busy page goes out, so that a client that has
        // read the page finds the count already raised.
        ++s->TotalAbort;
        ProcessOverflowConnection(c);
        return;
    }
    if (start && !start_detached(ClientThread, c)) {
        {
            std::lock_guard<std::mutex> lock(s->clientLock);
            SYNC_EventCounterCheckOut(s->threadCounter);
            --s->clientsAlive;
        }
        sslog(3, "RESOURCE", "Failed to allocate a thread.\n");
        Conn_Free(c);
    }
}

// Checks a client thread out once it has served its connection and lets
// it wait, idle, for the next one: the connection handed to it, or null
// when it is to end (it waited in vain, the server stops, or more threads
// are alive than "Max-Threads" allows).
Conn* next_connection(Server* s, IdleClient* self) {
    const int32_t limit = max_threads(s);
    std::unique_lock<std::mutex> lock(s->clientLock);
    SYNC_EventCounterCheckOut(s->threadCounter);
    if (self && !s->clientsStopping && s->clientsAlive <= limit) {
        self->next = nullptr;
        self->below = s->idleClients;
        s->idleClients = self;
        // Known as idle only from now on, so no wake-up can be pending but
        // a stale one of a stop that this thread saw by its time running out.
        self->wake.clear();
        lock.unlock();
        // The connection is handed over under the lock before the wake-up:
        // a thread woken for one takes it without the lock.
        bool woken = self->wake.take_within(HTTP_ClientIdleTime);
        if (woken && self->next) return self->next;
        lock.lock();
        if (!woken && self->next) {
            // Handed one as the time ran out: its wake-up follows at once.
            lock.unlock();
            self->wake.take();
            return self->next;
        }
        for (IdleClient** p = &s->idleClients; *p; p = &(*p)->below)
            if (*p == self) {
                *p = self->below;
                break;
            }
    }
    LocalProxy_DropKeptSocket();
    if (self) {
        self->below = s->spareClients;
        s->spareClients = self;
    }
    if (--s->clientsAlive == 0) s->clientsEnded.notify_all();
    return nullptr;
}

// The record a new client thread waits in: a spare one, or a new one (null
// when memory is exhausted; the thread then ends after its connection).
IdleClient* client_record(Server* s) {
    {
        std::lock_guard<std::mutex> lock(s->clientLock);
        if (IdleClient* spare = s->spareClients) {
            s->spareClients = spare->below;
            return spare;
        }
    }
    return new (std::nothrow) IdleClient;
}

// Ends the idle client threads once no connection is being served, and
// waits until every client thread has ended.
void end_clients(Server* s) {
    std::unique_lock<std::mutex> lock(s->clientLock);
    s->clientsStopping = 1;
    for (IdleClient* idle = s->idleClients; idle; idle = idle->below) idle->wake.give();
    s->clientsEnded.wait(lock, [s] { return s->clientsAlive == 0; });
}

void drain_wakeup(Server* s) {
    char bytes[64];
    while (read(s->wakeup[0], bytes, sizeof bytes) > 0) {}
}

// Reads what came on the pending connections, hands on those whose heads
// are complete and closes those refused or past their time.
void serve_pending(Server* s, VarArray* pending, const pollfd* polls, int64_t now) {
    for (int32_t i = pending->count - 1; i >= 0; --i) {
        Conn* c = pending_at(pending, i);
        int state = HTTP_HeadMore;
        if (polls[i].revents) state = ReceiveRequestHead(c);
        if (state == HTTP_HeadMore && now >= deadline_of(s, c)) state = HTTP_HeadRefused;
        if (state == HTTP_HeadMore) continue;
        drop_pending(pending, i);
        if (state == HTTP_HeadComplete)
            start_client(s, c);
        else
            Conn_Free(c);
    }
}

// Accepts what the listener holds, up to the room left; false when the
// accept failed for good.
bool accept_waiting(Server* s, int listener, VarArray* pending, int64_t* pausedUntil) {
    // A bounded number a round, so that the pending heads are not starved
    // while connections keep coming.
    for (int32_t round = 0; pending->count < HTTP_PendingLimit && round < HTTP_PendingLimit;
         ++round) {
        int error = 0;
        Conn* c = AcceptClientConnection(listener, &error);
        if (!c) {
            if (error == 0) continue;
            if (!accept_error_passes(error)) return false;
            if (accept_error_pauses(error)) *pausedUntil = HTTP_NowMs() + HTTP_AcceptPause;
            return true;
        }
        c->server = s;
        if (s->stopRequested) {
            Conn_Free(c);
            return true;
        }
        ++s->TotalHits;
        // A client usually sends its request with the connection's last
        // handshake packet: what is there already is read at once, and a
        // complete head goes on without waiting for the next round.
        int state = ReceiveRequestHead(c);
        if (state == HTTP_HeadComplete) {
            start_client(s, c);
            continue;
        }
        if (state == HTTP_HeadRefused) {
            Conn_Free(c);
            continue;
        }
        Conn** slot = static_cast<Conn**>(VarArray_push(pending));
        if (!slot) {
            sslog(3, "RESOURCE", "Failed to allocate memory.\n");
            Conn_Free(c);
            return true;
        }
        *slot = c;
    }
    return true;
}

}  // namespace

// The record.

Server* Server_New() {
    Server* s = new (std::nothrow) Server{};
    if (!s) return nullptr;
    if (!Server_Init(s)) {
        Server_Free(s);
        return nullptr;
    }
    return s;
}

int Server_Init(Server* s) {
    if (!s) return 0;
    s->wakeup[0] = s->wakeup[1] = -1;
    s->listener = -1;
    s->rootDirectory = -1;
    s->lock = ZQOS_RWLockCreate();
    s->threadCounter = SYNC_EventCounterAllocate();
    s->UrlMap = Table_New(5);
    s->MimeTbl = MimeTbl_New(5);
    if (!s->lock || !s->threadCounter || !s->UrlMap || !s->MimeTbl) return 0;
    if (pipe2(s->wakeup, O_CLOEXEC | O_NONBLOCK) != 0) {
        s->wakeup[0] = s->wakeup[1] = -1;
        return 0;
    }
    s->ServerHost[0] = '\0';
    s->ServerPort = 8080;
    s->ProxyPort = 80;
    ZQUTL_strncpy(s->ProxyHost, "127.0.0.1", sizeof s->ProxyHost);
    s->Errorfd = stderr;
    s->MaxThreads = 30;
    s->ConnectTimeout = 500;
    s->TransmitTimeout = 300;
    s->ConnectTries = 2;
    s->readTimeout = HTTP_ReadTimeout;
    s->requestTimeout = HTTP_RequestTimeout;
    return 1;
}

void Server_Free(Server* s) {
    if (!s) return;
    for (int fd : s->wakeup)
        if (fd >= 0) close(fd);
    if (s->rootDirectory >= 0) close(s->rootDirectory);
    while (IdleClient* spare = s->spareClients) {
        s->spareClients = spare->below;
        delete spare;
    }
    ZQOS_RWLockFree(&s->lock);
    SYNC_EventCounterFree(&s->threadCounter);
    Table_Free(s->UrlMap);
    MimeTbl_Free(s->MimeTbl);
    std::free(s->ErrorFname);
    std::free(s->DocRoot);
    std::free(s->DocRootReal);
    delete s;
}

// Settings.

int Server_SetDocumentRoot(Server* s, const char* path) {
    if (!s || !path) return 0;
    char* root = ZQUTL_strdup(path);
    if (!root) return 0;
    NormalizePath(root);
    struct stat status;
    bool directory = stat(root, &status) == 0 && S_ISDIR(status.st_mode);
    char* real = directory ? realpath(root, nullptr) : nullptr;
    int opened = directory ? open(root, O_PATH | O_DIRECTORY | O_CLOEXEC) : -1;
    WriteLock lock(s);
    if (directory) {
        std::free(s->DocRoot);
        std::free(s->DocRootReal);
        if (s->rootDirectory >= 0) close(s->rootDirectory);
        s->DocRoot = root;
        s->DocRootReal = real;
        s->rootDirectory = opened;
    } else {
        std::free(root);
        if (!s->DocRoot) s->DocRoot = ZQUTL_strdup("");
    }
    return 1;
}

const char* Server_GetDocumentRoot(Server* s) { return s ? s->DocRoot : nullptr; }

int Server_CopyDocumentRoot(Server* s, char** root, char** realRoot) {
    *root = *realRoot = nullptr;
    if (!s) return 0;
    ReadLock lock(s);
    *root = ZQUTL_strdup(s->DocRoot ? s->DocRoot : "");
    if (s->DocRootReal) *realRoot = ZQUTL_strdup(s->DocRootReal);
    if (*root && (*realRoot || !s->DocRootReal)) return 1;
    std::free(*root);
    std::free(*realRoot);
    *root = *realRoot = nullptr;
    return 0;
}

int Server_AddUrl(Server* s, const char* url, const char* directory) {
    if (!s) return 0;
    WriteLock lock(s);
    return Table_Set(s->UrlMap, url, directory);
}

int Server_DeleteUrl(Server* s, const char* url) {
    if (!s) return 0;
    WriteLock lock(s);
    Table_Unset(s->UrlMap, url);
    return 1;
}

char* Server_GetUrl(Server* s, const char* url) {
    if (!s) return nullptr;
    ReadLock lock(s);
    return ZQUTL_strdup(Table_Get(s->UrlMap, url));
}

int Server_ClearUrl(Server* s) {
    if (!s) return 0;
    WriteLock lock(s);
    Table_Clear(s->UrlMap);
    return 1;
}

int Server_DoUrl(Server* s, TableVisit visit, void* context) {
    if (!s) return 0;
    ReadLock lock(s);
    Table_Do(visit, context, s->UrlMap, nullptr);
    return 1;
}

int Server_AddMimeType(Server* s, char* extension, char* type) {
    if (!s || !extension || !type) return 0;
    WriteLock lock(s);
    return MimeTbl_AddType(s->MimeTbl, extension, type);
}

int Server_DeleteMimeType(Server* s, char* extension) {
    if (!s || !extension) return 0;
    WriteLock lock(s);
    return MimeTbl_DeleteType(s->MimeTbl, extension);
}

int Server_ClearMimeType(Server* s) {
    if (!s) return 0;
    WriteLock lock(s);
    MimeTbl_Clear(s->MimeTbl);
    return 1;
}

char* Server_FindMimeType(Server* s, const char* extension) {
    if (!s) return nullptr;
    ReadLock lock(s);
    return ZQUTL_strdup(MimeTbl_FindMimeType(s->MimeTbl, extension));
}

int Server_DoMimeType(Server* s, TableVisit visit, void* context) {
    if (!s) return 0;
    ReadLock lock(s);
    MimeTbl_Do(s->MimeTbl, visit, context);
    return 1;
}

int Server_AddDefaultMimeTypes(Server* s) {
    if (!s) return 0;
    WriteLock lock(s);
    return MimeTbl_AddDefaultMimeTypes(s->MimeTbl);
}

int Server_SetProxyInfo(Server* s, const char* host, int port) {
    if (!s) return 0;
    WriteLock lock(s);
    if (host && *host) ZQUTL_strncpy(s->ProxyHost, host, sizeof s->ProxyHost);
    if (valid_port(port)) s->ProxyPort = port;
    return 1;
}

int Server_SetServerInfo(Server* s, const char*, int port) {
    if (!s) return 0;
    WriteLock lock(s);
    if (valid_port(port)) s->ServerPort = port;
    return 1;
}

int Server_SetOption(Server* s, const char* name, const char* value) {
    if (!s || !name || !value) return 0;
    long number = std::strtol(value, nullptr, 10);
    if (number > INT32_MAX) number = INT32_MAX;
    if (number < INT32_MIN) number = INT32_MIN;
    if (number == 0) return 0;
    WriteLock lock(s);
    for (const Option& o : options)
        if (ZQUTL_strcasecmp(name, o.name) == 0) {
            s->*o.field = int32_t(number);
            break;
        }
    return 1;
}

int Server_DoOptions(Server* s, TableVisit visit, void* context) {
    if (!s) return 0;
    int32_t values[4];
    {
        ReadLock lock(s);
        for (int i = 0; i < 4; ++i) values[i] = s->*options[i].field;
    }
    for (int i = 0; i < 4; ++i) visit_number(visit, context, options[i].name, values[i]);
    return 1;
}

int Server_DoStatInfo(Server* s, TableVisit visit, void* context) {
    if (!s) return 0;
    long threads = 0;
    uint32_t hits, aborts, proxied, cached;
    {
        ReadLock lock(s);
        if (s->threadCounter) threads = SYNC_EventCounterGetCount(s->threadCounter) - 1;
        hits = s->TotalHits;
        aborts = s->TotalAbort;
        proxied = s->TotalProxied;
        cached = s->TotalCached;
    }
    visit(context, "Version", HTTP_ServerVersion);
    if (s->threadCounter)
        // A stopped server has no server thread checked in.
        visit_number(visit, context, "Num-Threads", threads < 0 ? 0 : threads);
    else
        visit(context, "Num-Threads", "*NULL*");
    visit_number(visit, context, "Total-Hits", hits);
    visit_number(visit, context, "Total-Abort", aborts);
    visit_number(visit, context, "Total-Proxied", proxied);
    visit_number(visit, context, "Total-Cached", cached);
    return 1;
}

int Server_Dump(Server* s, FILE* stream) {
    if (!s) return 0;
    ReadLock lock(s);
    std::fprintf(stream, "<<<<<<<<%s\n", "Server_Dump");
    std::fprintf(stream, "ServerHost=<%s>\n", s->ServerHost);
    std::fprintf(stream, "ErrorFname=<%s>\n", or_null(s->ErrorFname));
    std::fprintf(stream, "DocRoot=<%s>\n", or_null(s->DocRoot));
    std::fprintf(stream, "ProxyHost=<%s>\n", s->ProxyHost);
    std::fprintf(stream, "ServerPort=<%d>\n", s->ServerPort);
    std::fprintf(stream, "ProxyPort=<%d>\n", s->ProxyPort);
    std::fprintf(stream, "Errorfd=<%p>\n", static_cast<void*>(s->Errorfd));
    std::fprintf(stream, "\np_Server->UrlMap\n");
    Table_Dump(s->UrlMap, stream);
    std::fprintf(stream, "\np_Server->MimeTbl\n");
    MimeTbl_Dump(s->MimeTbl, stream);
    std::fprintf(stream, ">>>>>><<%s\n", "Server_Dump");
    return 1;
}

int Server_OpenProxyService(Server* s) {
    if (!s) return -1;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    // Every connection to the service comes from a client thread that sends
    // the request at once: the program's accept waits for those bytes, so
    // that the program is not woken for a connection it cannot read yet.
    HTTP_AwaitFirstBytes(fd);
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, SOMAXCONN) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    // The connections it accepts delay their ACKs (listening cleared the
    // setting, so it is made now): the request is then acknowledged by the
    // program's answer instead of a segment of its own.
    HTTP_DelayAcks(fd);
    // The port the system chose is kept whatever its number.
    WriteLock lock(s);
    ZQUTL_strncpy(s->ProxyHost, "127.0.0.1", sizeof s->ProxyHost);
    s->ProxyPort = ntohs(address.sin_port);
    return fd;
}

// Running.

int Server_Start(Server* s) {
    if (!s) return 0;
    if (s->started) return 1;
    s->stopRequested = 0;
    s->listening = 0;
    s->clientsStopping = 0;
    drain_wakeup(s);
    if (ZQOS_ThreadCreate(&s->serverThread, MainHttpServerThread, s, 0) != 0) {
        sslog(4, "RESOURCE", "Failed to allocate thread.\n");
        return 0;
    }
    s->started = 1;
    return 1;
}

int Server_WaitListening(Server* s, int milliseconds) {
    if (!s || !s->started) return 0;
    for (int waited = 0; s->listening == 0 && waited < milliseconds; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return s->listening == 1 ? 1 : 0;
}

int Server_Stop(Server* s, int) {
    if (!s) return 0;
    ServiceStop(s);
    if (s->started) {
        ZQOS_ThreadJoin(s->serverThread, nullptr);
        s->started = 0;
    }
    return 1;
}

// The server thread.

void* MainHttpServerThread(void* server) {
    ZQOS_ThreadServesInTurns();
    ServiceStart(static_cast<Server*>(server));
    return nullptr;
}

int ServiceStart(Server* s) {
    std::srand(unsigned(time(nullptr)));
    ZQOS_Sleep_N_MilliSecondsInit();
    int port;
    {
        ReadLock lock(s);
        port = s->ServerPort;
    }
    // A queue long enough for a burst of connections: those beyond it would
    // be dropped and tried again by their clients only a second later.
    int listener = CreateServerSocket(port, SOMAXCONN);
    if (listener < 0) {
        sslog(4, "NETWORK", "Failed to create server port %d (port may be in use), SysErr=%d.\n",
              port, GetLastSocketError());
        s->listening = -1;
        return -1;
    }
    SetNonBlocking(listener);
    s->listener = listener;
    s->listening = 1;
    int result = RunServerLoop(s, listener);
    s->listener = -1;
    NET_Close(listener);
    return result == 0 ? 0 : -1;
}

void ServiceStop(Server* s) {
    if (!s) return;
    s->stopRequested = 1;
    if (s->wakeup[1] >= 0) {
        ssize_t n;
        do n = write(s->wakeup[1], "s", 1);
        while (n < 0 && errno == EINTR);
    }
}

int RunServerLoop(Server* s, int listener) {
    SYNC_EventCounterCheckIn(s->threadCounter);
    VarArray* pending = VarArray_new(64, sizeof(Conn*));
    VarArray* polls = VarArray_new(66, sizeof(pollfd));
    int result = pending && polls ? 0 : -1;
    int64_t pausedUntil = 0;
    while (result == 0 && !s->stopRequested) {
        // The pending connections come first, then the listener and the wake-up pipe.
        int32_t n = pending->count;
        pollfd* all = poll_slots(polls, n + 2);
        if (!all) {
            result = -1;
            break;
        }
        int64_t now = HTTP_NowMs();
        int64_t wake = pausedUntil > now ? pausedUntil : -1;
        for (int32_t i = 0; i < n; ++i) {
            Conn* c = pending_at(pending, i);
            all[i] = pollfd{c->socket, POLLIN, 0};
            int64_t deadline = deadline_of(s, c);
            if (wake < 0 || deadline < wake) wake = deadline;
        }
        bool listening = pausedUntil <= now && n < HTTP_PendingLimit;
        all[n] = pollfd{listening ? listener : -1, POLLIN, 0};
        all[n + 1] = pollfd{s->wakeup[0], POLLIN, 0};
        int timeout = wake < 0 ? -1 : wake > now ? int(wake - now) : 0;
        int ready = poll(all, nfds_t(n + 2), timeout);
        if (ready < 0 && errno != EINTR) {
            result = -1;
            break;
        }
        if (s->stopRequested) break;
        if (ready < 0) continue;
        if (all[n + 1].revents) drain_wakeup(s);
        bool acceptable = all[n].revents != 0;
        serve_pending(s, pending, all, HTTP_NowMs());
        if (acceptable && !accept_waiting(s, listener, pending, &pausedUntil)) {
            ServiceStop(s);
            result = -1;
        }
    }
    for (int32_t i = 0; pending && i < pending->count; ++i) Conn_Free(pending_at(pending, i));
    VarArray_free(pending);
    VarArray_free(polls);
    SYNC_EventCounterCheckOut(s->threadCounter);
    SYNC_EventCounterAWait(s->threadCounter);
    end_clients(s);
    return result;
}

Conn* AcceptClientConnection(int listener, int* error) {
    uint32_t address = 0;
    int socket = NET_Accept(listener, &address, nullptr);
    if (socket < 0) {
        *error = GetLastSocketError();
        if (*error != EAGAIN && *error != EWOULDBLOCK)
            sslog(4, "NETWORK", "Failed to accept new connections, SysErr=%d.\n", *error);
        return nullptr;
    }
    Conn* c = Conn_NewReading(HTTP_NowMs());
    if (!c) {
        sslog(3, "RESOURCE", "Failed to allocate memory.\n");
        NET_Close(socket);
        *error = 0;
        return nullptr;
    }
    c->socket = socket;
    c->peerAddress = address;
    NET_WriteDotted(address, c->peerText);
    return c;
}

void* ClientThread(void* connection) {
    Conn* c = static_cast<Conn*>(connection);
    Server* s = c->server;
    ZQOS_ThreadServesInTurns();
    IdleClient* self = client_record(s);
    while (c) {
        ProcessConnection(c);
        c = next_connection(s, self);
    }
    return nullptr;
}

int ProcessOverflowConnection(Conn* c) {
    ServeOverflowDoc(c->socket);
    Conn_Free(c);
    return 1;
}

int ServeOverflowDoc(int socket) {
    static constexpr char page[] =
        "<HTML><HEAD>  <TITLE>Server Busy</TITLE></HEAD><BODY><P>Server busy, try "
        "again</BODY></HTML>";
    const int limit = HTTP_SendTimeout;
    SendString(socket, limit, "HTTP/1.0 200 OK\r\n");
    SendString(socket, limit, "Server: Quintrel-ZQMS/4.0\r\n");
    SendString(socket, limit, "Date: Wed, 22 Dec 1999 20:34:38 GMT\r\n");
    SendString(socket, limit, "Content-Type: text/html\r\n");
    SendString(socket, limit, "Last-Modified: Wed, 22 Dec 1999 05:01:00 GMT\r\n");
    SendString(socket, limit, "Content-Length: %d\r\n", int(sizeof page - 1));
    SendString(socket, limit, "\r\n");
    SendString(socket, limit, "%s", page);
    return 1;
}

// The connection record.

Conn* Conn_New() {
    Conn* c = static_cast<Conn*>(std::calloc(1, sizeof(Conn)));
    if (c) c->socket = -1;
    return c;
}

namespace {

// Records of accepted connections that were freed, kept for the next
// connections accepted (at most HTTP_SpareConnections of them, linked by
// nextSpare). The server thread makes the records and client threads free
// most of them: without the list, each record would go back to the
// allocator of a thread that never allocates one, the slow way.
std::mutex spareLock;
Conn* spareConns = nullptr;
int32_t spareCount = 0;

Conn* spare_connection() {
    std::lock_guard<std::mutex> lock(spareLock);
    Conn* c = spareConns;
    if (c) {
        spareConns = c->nextSpare;
        --spareCount;
    }
    return c;
}

// Keeps the record, its head's buffers released; false when the list is full.
bool keep_spare(Conn* c) {
    std::lock_guard<std::mutex> lock(spareLock);
    if (spareCount >= HTTP_SpareConnections) return false;
    c->nextSpare = spareConns;
    spareConns = c;
    ++spareCount;
    return true;
}

}  // namespace

Conn* Conn_NewReading(int64_t now) {
    // Not cleared as a whole: the head's buffers need no clearing.
    Conn* c = spare_connection();
    if (!c && !(c = static_cast<Conn*>(std::malloc(sizeof(Conn))))) return nullptr;
    c->server = nullptr;
    c->socket = -1;
    c->aborted = 0;
    c->peerAddress = 0;
    c->peerText[0] = '\0';
    c->nextSpare = nullptr;
    RequestHead_Init(&c->ownHead, now);
    c->head = &c->ownHead;
    return c;
}

void Conn_Free(Conn* c) {
    if (!c) return;
    if (c->socket >= 0) {
        // After the client's end nothing is left to read. A client that
        // closed without a word (a connection opened ahead and not needed)
        // is reset: it waits for no answer, and its side of the connection
        // is then not held for the time a closing side waits out.
        if (!c->head || !c->head->clientClosed)
            NET_Flush(c->socket);
        else if (c->head->silent)
            HTTP_ResetOnClose(c->socket);
        NET_Close(c->socket);
        c->socket = -1;
    }
    if (c->head != &c->ownHead) {
        RequestHead_Free(c->head);
        std::free(c);
        return;
    }
    RequestHead_Release(c->head);
    if (!keep_spare(c)) std::free(c);
}
