// The records of the HTTP server: the server with its settings and
// statistics, a client connection with the request head read from it, and
// a request being served.
#pragma once

#include "libraries/tcp/os/eventc.h"
#include "libraries/tcp/httpd/mime.h"
#include "libraries/tcp/os/px4zqos.h"
#include "libraries/tcp/httpd/table.h"
#include "libraries/tcp/os/wakeup.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <sys/stat.h>

// The texts the server names itself with in responses and statistics.
inline constexpr char HTTP_ServerVersion[] = "Quintrel-ZQMS/1.0.0.0";
// The request line is read into this many bytes; a line that fills all but
// the terminator is too long.
inline constexpr int HTTP_RequestLineSize = 8191;
// The header block with its last line end and terminator.
inline constexpr int HTTP_HeaderBlockSize = 16381;
// A file path joined from the document root, the URL map and the file name.
inline constexpr int HTTP_PathSize = 512;
// Pieces relayed by the local proxy and pieces of a file sent.
inline constexpr int HTTP_RelaySize = 4096;
inline constexpr int HTTP_FilePieceSize = 2046;
// Every send on a client connection has this limit (ms).
inline constexpr int HTTP_SendTimeout = 6000;
// Limits of reading a request head (ms): the longest wait for the next
// bytes, and the whole head. Slow clients are closed at either.
inline constexpr int HTTP_ReadTimeout = 6000;
inline constexpr int HTTP_RequestTimeout = 20000;
// Connections whose heads are being read at once; while that many wait,
// new ones wait in the listener's queue.
inline constexpr int HTTP_PendingLimit = 1024;
// The pause after an accept failed for lack of a resource (ms).
inline constexpr int HTTP_AcceptPause = 100;
// How long a client thread that has served its connection waits for the
// next one before it ends (ms): long enough for a steady flow of requests,
// short enough that an idle server soon hands back the threads' memory.
inline constexpr int HTTP_ClientIdleTime = 250;
// Records of accepted connections kept for reuse once freed: as many as a
// steady load keeps in use at once, about a kB each.
inline constexpr int HTTP_SpareConnections = 128;

struct Conn;

// A client thread waiting for its next connection. The records outlive
// their threads (a thread that ends leaves its own for the next one), so
// that one may be woken after the lock is let go.
struct IdleClient {
    ZQOS_Wakeup wake;
    Conn* next = nullptr;  // the connection handed to it, or null
    IdleClient* below = nullptr;  // the one that became idle before it, or the next spare one
};

struct Server {
    ZQOS_RWLock* lock;  // guards the settings and both tables
    SYNC_EventCounter* threadCounter;  // the server thread and the client threads
    ZQOS_ThreadId serverThread;
    int32_t started;
    char ServerHost[128];
    int32_t ServerPort;
    int32_t ProxyPort;
    char ProxyHost[128];
    char* ErrorFname;
    FILE* Errorfd;
    char* DocRoot;
    // The real path of DocRoot (symbolic links resolved), under which every
    // served file must lie; null when it has none.
    char* DocRootReal;
    // DocRoot opened as a path descriptor, beneath which the files are
    // opened; -1 when it has none.
    int rootDirectory;
    Table* UrlMap;
    MimeTable* MimeTbl;
    int32_t MaxThreads;
    int32_t ConnectTimeout;  // ms
    int32_t TransmitTimeout;  // s
    int32_t ConnectTries;
    std::atomic<uint32_t> TotalHits;
    std::atomic<uint32_t> TotalAbort;
    std::atomic<uint32_t> TotalCached;
    std::atomic<uint32_t> TotalProxied;
    // The stop request of this server, and the pipe that wakes its server
    // thread for it.
    std::atomic<int32_t> stopRequested;
    int wakeup[2];
    // The listening socket while the accept loop runs, else -1.
    std::atomic<int> listener;
    // Whether the server thread opened ServerPort: 0 not yet, 1 it did, -1
    // it could not.
    std::atomic<int32_t> listening;
    // The limits of reading a request head (HTTP_ReadTimeout and
    // HTTP_RequestTimeout unless changed).
    int32_t readTimeout;
    int32_t requestTimeout;
    // The client threads: those alive (serving a connection or idle), and
    // the idle ones, the last to become idle on top. A client thread is
    // checked in with the thread counter while it serves a connection, so
    // that the count, the test against "Max-Threads" and "Num-Threads" see
    // only those; under clientLock, alive is the count (less the server
    // thread) and the idle ones together, and a thread is started only
    // when none is idle.
    std::mutex clientLock;
    std::condition_variable clientsEnded;  // signalled when alive falls to 0
    IdleClient* idleClients;
    IdleClient* spareClients;  // the records of threads that have ended
    int32_t clientsAlive;
    int32_t clientsStopping;  // the idle ones are to end instead of waiting
};

// The room a request head starts with for its request line and its header
// block; they grow as far as HTTP_RequestLineSize and HTTP_HeaderBlockSize
// + 1 only for a head that needs it, so that a connection being read costs
// little memory.
inline constexpr int HTTP_HeadLineStart = 256;
inline constexpr int HTTP_HeadBlockStart = 768;

// The head of a request as the server thread reads it.
struct RequestHead {
    int32_t phase;  // 0 awaiting the request line, 1 reading header lines
    char* line;  // the request line with its line end (and a NUL)
    int32_t lineLength;
    int32_t lineCapacity;
    // The header lines, each ended with CR LF, and a last CR LF.
    char* block;
    int32_t blockLength;  // the complete lines
    int32_t blockCapacity;
    int32_t partLength;  // bytes of the line being read, after blockLength
    char* rest;  // bytes that came after the head (the start of a body)
    int32_t restLength;
    int32_t clientClosed;  // the client has closed its side
    int32_t silent;  // no byte has come yet
    time_t requestTime;  // when the request line came
    int64_t started;  // ms, monotonic: when the connection was accepted
    int64_t lastRead;  // ms, monotonic: when bytes last came
    char lineStart[HTTP_HeadLineStart];  // where line and block start
    char blockStart[HTTP_HeadBlockStart];
};

struct Conn {
    Server* server;
    int socket;  // -1 after it is closed
    int32_t aborted;  // a send of the response failed; later sends are skipped
    uint32_t peerAddress;  // network order
    char peerText[16];  // dotted
    RequestHead* head;  // ownHead for a connection the server accepted
    // The head of an accepted connection, in the same block as the
    // connection: one allocation for each connection, of which a client
    // that opens connections ahead makes two for every request.
    RequestHead ownHead;
    Conn* nextSpare;  // the next record kept for reuse, while this one is kept
};

struct Request {
    Conn* connection;
    Server* server;
    // The request line as it came, its line end included; it may hold NUL
    // bytes, so its length is kept beside it.
    char* RequestLine;
    int32_t RequestLineLength;
    const char* headerText;  // in the connection's head
    int32_t headerLength;
    time_t requestTime;
    int32_t headerOnly;
    const char* statusLine;
    int32_t status;
    char* method;
    int32_t methodNumber;
    char* protocol;
    int32_t protocolNumber;
    Table* headers_in;
    Table* headers_out;
    char* contentType;  // a copy, since the MIME table may change meanwhile
    char* uri;
    char* filename;
    char* PathInfo;
    char* PathXlated;
    char* QueryString;
    struct stat fileStatus;
    int fileDescriptor;  // the file to serve, opened and checked, or -1
};

// Method numbers of a request.
inline constexpr int HTTP_MethodGet = 0;  // GET and HEAD
inline constexpr int HTTP_MethodPut = 1;
inline constexpr int HTTP_MethodPost = 2;
inline constexpr int HTTP_MethodDelete = 3;
inline constexpr int HTTP_MethodTrace = 6;
inline constexpr int HTTP_MethodOther = 7;
