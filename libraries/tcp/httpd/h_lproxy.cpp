#include "libraries/tcp/httpd/h_lproxy.h"

#include "libraries/tcp/net/libzqnet.h"
#include "libraries/tcp/os/libzqos.h"
#include "libraries/tcp/httpd/misc.h"
#include "libraries/tcp/httpd/sstring.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>

namespace {

// The relay's time left (ms) until the deadline, at least 0.
int time_left(int64_t deadline) {
    int64_t left = deadline - HTTP_NowMs();
    return left > 0 ? (left > INT32_MAX ? INT32_MAX : int(left)) : 0;
}

struct ProxySettings {
    char host[sizeof(Server::ProxyHost)];
    int port;
    int tries;
    int pause;
    int seconds;
};

ProxySettings settings_of(Server* s) {
    ProxySettings p;
    ZQOS_RWLockRead(s->lock);
    ZQUTL_strncpy(p.host, s->ProxyHost, sizeof p.host);
    p.port = s->ProxyPort;
    p.tries = s->ConnectTries;
    p.pause = s->ConnectTimeout;
    p.seconds = s->TransmitTimeout;
    ZQOS_RWLockUnlock(s->lock);
    return p;
}

// Passes the request line, the header block and what came after it on to
// the program: in one send where the connection takes it all, the rest
// piece by piece with the time limit.
void send_request(int proxy, const Request* r, const RequestHead* h) {
    struct Piece {
        const char* bytes;
        int n;
    } pieces[3] = {{r->RequestLine, r->RequestLineLength},
                   {r->headerText, r->headerLength},
                   {h->rest, h->restLength > 0 ? h->restLength : 0}};
    iovec parts[3];
    int count = 0;
    for (const Piece& p : pieces)
        if (p.bytes && p.n > 0) parts[count++] = iovec{const_cast<char*>(p.bytes), size_t(p.n)};
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = size_t(count);
    ssize_t sent;
    do sent = sendmsg(proxy, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    while (sent < 0 && errno == EINTR);
    if (sent < 0) sent = 0;
    for (const Piece& p : pieces) {
        if (!p.bytes || p.n <= 0) continue;
        if (sent >= p.n) {
            sent -= p.n;
            continue;
        }
        NET_TimedSend_n(proxy, p.bytes + sent, p.n - int(sent), HTTP_SendTimeout);
        sent = 0;
    }
}

// The client thread's socket for its connections to the program: the one
// kept from its last connection, when that was reset once all was read, on
// which the next connection is made instead of on a new socket. At its
// first reset the socket is bound to the address and port the system gave
// its connection: its later connections then take no port of the system's
// choosing and no address of their own, each to be given back at the reset.
// As the address was chosen for the program's host, a bound socket serves
// only connections to that host. Closed when the thread ends.
struct ProxySocket {
    int kept = -1;
    bool keptBound = false;
    // The host of the connection in use (network order), which a bound
    // socket is bound for, and whether its socket is bound.
    uint32_t host = 0;
    bool inUseBound = false;
    ~ProxySocket() { drop(); }
    void drop() {
        if (kept >= 0) NET_Close(kept);
        kept = -1;
    }
};
thread_local ProxySocket proxySocket;

// Resets the connection, which leaves its socket free to connect again,
// and keeps the socket; closes it with a reset where that fails.
void reset_keeping(int proxy) {
    ProxySocket& p = proxySocket;
    if (p.kept < 0) {
        sockaddr_in own{};
        socklen_t length = sizeof own;
        const bool bindNow = !p.inUseBound &&
                             getsockname(proxy, reinterpret_cast<sockaddr*>(&own), &length) == 0 &&
                             own.sin_family == AF_INET;
        sockaddr none{};
        none.sa_family = AF_UNSPEC;
        if (connect(proxy, &none, sizeof none) == 0) {
            p.kept = proxy;
            p.keptBound = p.inUseBound || (bindNow && bind(proxy, reinterpret_cast<sockaddr*>(&own),
                                                           sizeof own) == 0);
            return;
        }
    }
    HTTP_ResetOnClose(proxy);
    NET_Close(proxy);
}

// A connection to the program's service, or -1 with the error. The
// handshake's last ACK is held back to go out with the request, which
// follows at once, instead of as a segment of its own; a new socket is
// told so once, as the setting outlasts the reset that frees it again.
int connect_to_program(const char* host, int port) {
    sockaddr_in address;
    if (MakeINetAddress(host, port, &address) < 0) return -1;
    ProxySocket& p = proxySocket;
    int s = p.kept;
    bool bound = s >= 0 && p.keptBound;
    p.kept = -1;
    for (;;) {
        if (bound && p.host != address.sin_addr.s_addr) {
            NET_Close(s);
            s = -1;
            bound = false;
        }
        if (s < 0) {
            s = CreateClientSocket();
            if (s < 0) return -1;
            HTTP_AwaitFirstBytes(s);
        }
        p.inUseBound = bound;
        p.host = address.sin_addr.s_addr;
        if (NET_ConnectAddress(s, &address) == 0) return s;
        int error = errno;
        NET_Close(s);
        s = -1;
        // The address and port it is bound to may be taken after all: a
        // socket of the system's choice tries again.
        if (!bound || (error != EADDRINUSE && error != EADDRNOTAVAIL)) {
            errno = error;
            return -1;
        }
        bound = false;
    }
}

bool would_wait() { return errno == EAGAIN || errno == EWOULDBLOCK; }

// Relays what the program has sent to the client, and what follows it at
// once. 0 when the relay goes on, else how it ended (1, 3, 5 or 7, as for
// DoWork). When the program has closed after the bytes in hand, they are
// held back for the end of the client's connection, which follows at once:
// the client gets both in one packet. closed tells that the wait saw the
// program's end: a read that did not fill the buffer then took all there
// was, and the end needs no look of its own.
int relay_answer(int client, int proxy, char* bytes, int size, int64_t deadline, bool closed) {
    int n = NET_recv(proxy, bytes, size, 0);
    if (n < 0) return 5;
    if (n == 0) return 7;
    for (;;) {
        char next;
        int more = closed && n < size ? 0 : NET_recv(proxy, &next, 1, MSG_PEEK | MSG_DONTWAIT);
        bool waiting = more < 0 && would_wait();
        if (NET_TimedSendFlags_n(client, bytes, n, time_left(deadline), more == 0 ? MSG_MORE : 0) !=
            n)
            return 3;
        if (more == 0) return 7;
        if (more < 0) return waiting ? 0 : 5;
        if (time_left(deadline) == 0) return 1;
        n = NET_recv(proxy, bytes, size, MSG_DONTWAIT);
        if (n < 0) return would_wait() ? 0 : 5;
        if (n == 0) return 7;
    }
}

}  // namespace

int LocalProxy_Handler(Request* r) {
    ProxySettings p = settings_of(r->server);
    int proxy = ConnectToLocalProxy(p.host, p.port, p.tries, p.pause);
    if (proxy < 1) return -1;
    const RequestHead* h = r->connection->head;
    send_request(proxy, r, h);
    if (h->clientClosed) shutdown(proxy, SHUT_WR);
    const int end = DoWork(r->connection->socket, proxy, p.seconds, !h->clientClosed);
    // Once the program has closed its side and all it sent was read, the
    // connection is reset rather than closed: nothing is left to deliver,
    // and the program's side is then not held in its closing state.
    if (end == 7)
        reset_keeping(proxy);
    else
        NET_Close(proxy);
    return 0;
}

void LocalProxy_DropKeptSocket() { proxySocket.drop(); }

int ConnectToLocalProxy(const char* host, int port, int tries, int pause) {
    int result = 0;
    for (int i = 0; i < tries; ++i) {
        int s = connect_to_program(host, port);
        if (s >= 0) return s;
        if (GetLastSocketError() != ECONNREFUSED) return s;
        result = s;
        ZQOS_Sleep_N_MilliSeconds(pause > 0 ? uint32_t(pause) : 0);
    }
    return result;
}

int DoWork(int client, int proxy, int seconds, int clientOpen) {
    SetSocketTimeouts(client, 0);
    SetSocketTimeouts(proxy, 0);
    int64_t deadline = HTTP_NowMs() + int64_t(seconds) * 1000;
    char bytes[HTTP_RelaySize];
    for (;;) {
        int left = time_left(deadline);
        if (left == 0) return 1;
        // A closed client is left out of the wait, which would otherwise
        // report its end again and again.
        pollfd p[2] = {{clientOpen ? client : -1, POLLIN, 0}, {proxy, POLLIN | POLLRDHUP, 0}};
        int ready = poll(p, 2, left);
        if (ready == 0) return 1;
        if (ready < 0) {
            if (errno == EINTR) continue;
            return 8;
        }
        if (p[0].revents) {
            int n = NET_recv(client, bytes, sizeof bytes, 0);
            if (n < 0) return 2;
            if (n == 0) {
                clientOpen = 0;
                shutdown(proxy, SHUT_WR);
            } else if (NET_TimedSend_n(proxy, bytes, n, time_left(deadline)) != n) {
                return 6;
            }
        }
        if (p[1].revents) {
            int end = relay_answer(client, proxy, bytes, int(sizeof bytes), deadline,
                                   (p[1].revents & POLLRDHUP) != 0);
            if (end != 0) return end;
        }
    }
}

int SetSocketTimeouts(int, int) { return 0; }
