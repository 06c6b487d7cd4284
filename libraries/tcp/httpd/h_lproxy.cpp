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

// The socket of the client thread's last connection to the program, when
// that connection was reset once all was read: the thread's next
// connection is made on it instead of on a new socket. Closed when the
// thread ends.
struct KeptSocket {
    int socket = -1;
    ~KeptSocket() { drop(); }
    void drop() {
        if (socket >= 0) NET_Close(socket);
        socket = -1;
    }
};
thread_local KeptSocket kept;

// Resets the connection, which leaves its socket free to connect again,
// and keeps the socket; closes it with a reset where that fails.
void reset_keeping(int proxy) {
    sockaddr none{};
    none.sa_family = AF_UNSPEC;
    if (kept.socket < 0 && connect(proxy, &none, sizeof none) == 0) {
        kept.socket = proxy;
        return;
    }
    HTTP_ResetOnClose(proxy);
    NET_Close(proxy);
}

// A connection to the program's service, or -1 with the error. The
// handshake's last ACK is held back to go out with the request, which
// follows at once, instead of as a segment of its own; a new socket is
// told so once, as the setting outlasts the reset that frees it again.
int connect_to_program(const char* host, int port) {
    int s = kept.socket;
    kept.socket = -1;
    if (s < 0) {
        s = CreateClientSocket();
        if (s < 0) return -1;
        HTTP_AwaitFirstBytes(s);
    }
    if (MakeConnection(s, host, port) == 0) return s;
    int error = errno;
    NET_Close(s);
    errno = error;
    return -1;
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

void LocalProxy_DropKeptSocket() { kept.drop(); }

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
