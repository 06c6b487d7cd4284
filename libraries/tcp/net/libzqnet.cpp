#include "libraries/tcp/net/libzqnet.h"

#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Linux releases a descriptor even when its close is interrupted, so the
// close is never repeated: a second close could hit a descriptor that
// another thread has just been given.
int close_descriptor(int s) {
    if (close(s) == 0) return 0;
    return errno == EINTR ? 0 : -1;
}

// Closes a half-made socket without losing the error that made it fail.
int fail_closing(int s) {
    int error = errno;
    close_descriptor(s);
    errno = error;
    return -1;
}

int64_t now_ms() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// Waits until s reports one of events, at most timeout ms (below 0: no
// limit), restarting after a signal with the time that is left. The events
// that came, 0 when the time ran out, -1 on an error. poll has no limit on
// descriptor numbers, unlike a select of one descriptor.
int wait_for(int s, short events, int timeout) {
    pollfd p{s, events, 0};
    int64_t deadline = timeout >= 0 ? now_ms() + timeout : 0;
    int left = timeout >= 0 ? timeout : -1;
    for (;;) {
        int r = poll(&p, 1, left);
        if (r > 0) {
            if (p.revents & POLLNVAL) {
                errno = EBADF;
                return -1;
            }
            return p.revents;
        }
        if (r == 0) return 0;
        if (errno != EINTR) return -1;
        if (timeout >= 0) {
            int64_t rest = deadline - now_ms();
            left = rest > 0 ? int(rest) : 0;
        }
    }
}

constexpr short readable = POLLIN | POLLHUP | POLLERR;
constexpr short writable = POLLOUT | POLLHUP | POLLERR;

int wait_ready(int s, short events, int timeout) {
    int r = wait_for(s, events, timeout);
    return r > 0 ? 1 : r;
}

bool make_address(uint32_t address, int port, sockaddr_in* out) {
    if (port < 0 || port > 65535) {
        errno = EINVAL;
        return false;
    }
    std::memset(out, 0, sizeof *out);
    out->sin_family = AF_INET;
    out->sin_port = htons(uint16_t(port));
    out->sin_addr.s_addr = address;
    return true;
}

// The first IPv4 address of a host name, and its official name when asked
// for (copied up to NET_MaxHostName characters).
bool lookup_name(const char* name, in_addr* address, char* officialName) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    if (officialName) hints.ai_flags = AI_CANONNAME;
    addrinfo* list = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &list) != 0 || !list) return false;
    *address = reinterpret_cast<sockaddr_in*>(list->ai_addr)->sin_addr;
    if (officialName) {
        const char* official = list->ai_canonname ? list->ai_canonname : name;
        std::snprintf(officialName, NET_MaxHostName + 1, "%s", official);
    }
    freeaddrinfo(list);
    return true;
}

// Reads the plain form of a dotted address, four decimal numbers of 0 to
// 255 without leading zeros ("127.0.0.1"), which inet_aton reads the same
// way at many times the cost; false for any other text, which is left to it.
// Every request the HTTP server hands to the program connects to such a text.
bool plain_dotted(const char* text, in_addr* address) {
    uint32_t value = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0 && *text++ != '.') return false;
        if (*text < '0' || *text > '9') return false;
        uint32_t number = uint32_t(*text++ - '0');
        for (int digits = 1; *text >= '0' && *text <= '9'; ++digits) {
            if (number == 0 || digits == 3) return false;
            number = number * 10 + uint32_t(*text++ - '0');
        }
        if (number > 255) return false;
        value = value << 8 | number;
    }
    if (*text != '\0') return false;
    address->s_addr = htonl(value);
    return true;
}

// The host-text rule: a text beginning with a letter is a name, any other
// is dotted decimal; a text that is neither has no address.
bool host_address(const char* host, in_addr* address) {
    if (!host) {
        errno = EINVAL;
        return false;
    }
    if (std::isalpha(static_cast<unsigned char>(host[0])))
        return lookup_name(host, address, nullptr);
    return plain_dotted(host, address) || inet_aton(host, address) != 0;
}

// The outcome of a connection that went on in the background: 0, or -1
// with its error.
int connect_outcome(int s) {
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(s, SOL_SOCKET, SO_ERROR, &error, &length) < 0) return -1;
    if (error) {
        errno = error;
        return -1;
    }
    return 0;
}

// connect, and when a signal cuts it short, the outcome of the connection
// that goes on in the background (calling connect again would only report
// that it is under way).
int connect_restarting(int s, const sockaddr_in& address) {
    if (connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return 0;
    if (errno != EINTR) return -1;
    if (wait_for(s, POLLOUT, -1) < 0) return -1;
    return connect_outcome(s);
}

int set_blocking(int s, bool blocking) {
    int flags = fcntl(s, F_GETFL);
    if (flags < 0) return -1;
    flags = blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK;
    return fcntl(s, F_SETFL, flags) < 0 ? -1 : 0;
}

// Moves bytes without blocking, and waits at most timeout ms for the
// socket whenever it is not ready, so that a peer that stops reading (or
// sending) in the middle times the transfer out instead of blocking it for
// ever. With exact all n bytes, otherwise what one transfer moves. The
// count (fewer when the peer closed while receiving), -1 on an error, -2
// when a wait ran out.
int timed_transfer(int s, char* bytes, int n, int timeout, bool sending, bool exact, int flags = 0,
                   const NET_WaitHook* beforeWait = nullptr) {
    int done = 0;
    while (done < n) {
        int r;
        do {
            r = sending ? int(send(s, bytes + done, size_t(n - done),
                                   MSG_NOSIGNAL | MSG_DONTWAIT | flags))
                        : int(recv(s, bytes + done, size_t(n - done), MSG_DONTWAIT));
        } while (r < 0 && errno == EINTR);
        if (r < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
            if (beforeWait) beforeWait->call(beforeWait->context);
            int w = wait_ready(s, sending ? writable : readable, timeout);
            if (w < 0) return -1;
            if (w == 0) return NET_TimedOut;
            continue;
        }
        if (r == 0) break;
        done += r;
        if (!exact) break;
    }
    return done;
}

void put_big_endian(char* out, int32_t value) {
    uint32_t v = htonl(uint32_t(value));
    std::memcpy(out, &v, 4);
}

int32_t get_big_endian(const char* in) {
    uint32_t v;
    std::memcpy(&v, in, 4);
    return int32_t(ntohl(v));
}

const char* dotted(in_addr address, char* text) { return NET_WriteDotted(address.s_addr, text); }

}  // namespace

// Start and end, errors, time.

int NET_Startup() { return 1; }
int SocketStartup() { return 1; }
void NET_Cleanup() {}
void SocketCleanup() {}

int GetLastSocketError() { return errno; }
void SetLastSocketError(int error) { errno = error; }

// strerror_r is GNU's, which returns the text, or POSIX's, which fills the
// buffer (the C library the relay may be built with has only the latter).
namespace {
[[maybe_unused]] const char* error_text(const char* given, const char*) { return given; }
[[maybe_unused]] const char* error_text(int failed, const char* filled) {
    return failed ? "Unknown error" : filled;
}
}  // namespace

const char* NET_GetSocketErrorMsg(int error) {
    thread_local char text[256];
    return error_text(strerror_r(error, text, sizeof text), text);
}

void Sleep_N_Seconds(int seconds) {
    if (seconds <= 0) return;
    timespec request{seconds, 0}, rest{};
    while (nanosleep(&request, &rest) < 0 && errno == EINTR) request = rest;
}

int CloseSocket(int s) {
    if (s < 1) return -1;
    return close_descriptor(s);
}

int CloseConnection(int s) { return CloseSocket(s); }
int NET_Close(int s) { return CloseSocket(s); }

// Creating sockets.

int CreateServerSocket(int port, int backlog) {
    sockaddr_in address;
    if (!make_address(htonl(INADDR_ANY), port, &address)) return -1;
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) return -1;
    int on = 1;
    if (setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) < 0 ||
        bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0 ||
        listen(s, backlog) < 0)
        return fail_closing(s);
    return s;
}

int NET_Listen(int port) { return CreateServerSocket(port, 10); }

int CreateClientSocket() { return socket(AF_INET, SOCK_STREAM, 0); }

int NET_CreateUDPServerSocket(int port) {
    sockaddr_in address;
    if (!make_address(htonl(INADDR_ANY), port, &address)) return -1;
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0) return -1;
    if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) < 0) return fail_closing(s);
    return s;
}

int NET_CreateUDPClientSocket() { return NET_CreateUDPServerSocket(0); }

int MakeINetAddress(const char* host, int port, sockaddr_in* address) {
    in_addr a;
    if (!address || !host_address(host, &a)) return -1;
    return make_address(a.s_addr, port, address) ? 0 : -1;
}

// Connecting and accepting.

int MakeConnection(int s, const char* host, int port) {
    sockaddr_in address;
    if (MakeINetAddress(host, port, &address) < 0) return -1;
    return connect_restarting(s, address);
}

int NET_ConnectAddress(int s, const sockaddr_in* address) {
    return connect_restarting(s, *address);
}

int NET_Connect(const char* host, int port) {
    in_addr a;
    if (!host_address(host, &a)) return -1;
    return NET_Connect2(a.s_addr, port);
}

int NET_Connect2(uint32_t address, int port) {
    sockaddr_in a;
    if (!make_address(address, port, &a)) return -1;
    int s = CreateClientSocket();
    if (s < 0) return -1;
    if (connect_restarting(s, a) < 0) return fail_closing(s);
    return s;
}

int NET_TimedConnect(const char* host, int port, int timeout) {
    in_addr a;
    if (!host_address(host, &a)) return -1;
    return NET_TimedConnect2(a.s_addr, port, timeout);
}

int NET_TimedConnect2(uint32_t address, int port, int timeout) {
    sockaddr_in a;
    if (!make_address(address, port, &a)) return -1;
    int s = CreateClientSocket();
    if (s < 0) return -1;
    bool madeNonBlocking = timeout != NET_NoTimeLimit && SetNonBlocking(s) == 0;
    // An interrupted connect counts as a failure here: the caller has a time limit.
    bool connected = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 || errno == EISCONN;
    if (!connected && timeout != NET_NoTimeLimit && (errno == EWOULDBLOCK || errno == EINPROGRESS))
        connected = HandleTimedConnect(s, timeout) == 0;
    if (!connected) return fail_closing(s);
    if (madeNonBlocking) ClearNonBlocking(s);
    return s;
}

int HandleTimedConnect(int s, int timeout) {
    int events = wait_for(s, POLLIN | POLLOUT, timeout);
    if (events < 0) return -1;
    if (events == 0) {
        errno = ETIMEDOUT;
        return -1;
    }
    if (connect_outcome(s) < 0) return -1;
    if (!(events & readable)) return 0;
    char c;
    int r;
    do r = int(recv(s, &c, 1, MSG_PEEK));
    while (r < 0 && errno == EINTR);
    if (r > 0) return 0;
    if (r == 0) errno = ECONNREFUSED;
    return -1;
}

int SetNonBlocking(int s) { return set_blocking(s, false); }
int ClearNonBlocking(int s) { return set_blocking(s, true); }

int NET_Accept(int listenSocket, uint32_t* peerAddress, uint16_t* peerPort) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    int s;
    do s = accept(listenSocket, reinterpret_cast<sockaddr*>(&peer), &length);
    while (s < 0 && errno == EINTR);
    if (s < 0) return -1;
    if (peerAddress) *peerAddress = peer.sin_addr.s_addr;
    if (peerPort) *peerPort = peer.sin_port;
    return s;
}

int AcceptConnection(int listenSocket) { return NET_Accept(listenSocket, nullptr, nullptr); }

// Sending.

int NET_send(int s, const void* bytes, int n, int flags) {
    if (n < 0) {
        errno = EINVAL;
        return -1;
    }
    int r;
    do r = int(send(s, bytes, size_t(n), flags | MSG_NOSIGNAL));
    while (r < 0 && errno == EINTR);
    return r;
}

int sendn(int s, const void* bytes, int n) {
    if (n < 1) return 0;
    const char* p = static_cast<const char*>(bytes);
    int sent = 0;
    while (sent < n) {
        int r = NET_send(s, p + sent, n - sent, 0);
        if (r < 0) return r;
        if (r == 0) return sent;
        sent += r;
    }
    return n;
}

int PutInt(int s, int32_t value) {
    char bytes[4];
    put_big_endian(bytes, value);
    return sendn(s, bytes, 4) == 4 ? 0 : -1;
}

int SendPacketLength(int s, int32_t length) { return PutInt(s, length); }

int NET_TimedSend_n(int s, const void* bytes, int n, int timeout) {
    return NET_TimedSendFlags_n(s, bytes, n, timeout, 0);
}

int NET_TimedSendFlags_n(int s, const void* bytes, int n, int timeout, int flags,
                         const NET_WaitHook* beforeWait) {
    // A blocking send would wait without calling the hook.
    if (timeout == NET_NoTimeLimit && flags == 0 && !beforeWait) {
        int r = sendn(s, bytes, n);
        return r < -1 ? -1 : r;
    }
    if (n < 1) {
        if (beforeWait) beforeWait->call(beforeWait->context);
        int w = wait_ready(s, writable, timeout);
        return w < 0 ? -1 : w == 0 ? NET_TimedOut : 0;
    }
    return timed_transfer(s, static_cast<char*>(const_cast<void*>(bytes)), n, timeout, true, true,
                          flags, beforeWait);
}

int NET_TimedSendLong(int s, int32_t value, int timeout) {
    char bytes[4];
    put_big_endian(bytes, value);
    return NET_TimedSend_n(s, bytes, 4, timeout);
}

int NET_SendFile(int s, const char* path) {
    FILE* file = path ? std::fopen(path, "rb") : nullptr;
    if (!file) return -1;
    char buffer[2047];
    int result = 0;
    for (;;) {
        size_t n = std::fread(buffer, 1, sizeof buffer, file);
        if (n > 0 && sendn(s, buffer, int(n)) != int(n)) {
            result = -1;
            break;
        }
        if (n < sizeof buffer) {
            if (std::ferror(file)) result = -1;
            break;
        }
    }
    int error = errno;
    std::fclose(file);
    errno = error;
    return result;
}

// Receiving.

int NET_recv(int s, void* buffer, int n, int flags) {
    if (n < 0) {
        errno = EINVAL;
        return -1;
    }
    int r;
    do r = int(recv(s, buffer, size_t(n), flags));
    while (r < 0 && errno == EINTR);
    return r;
}

int recvn_x(int s, void* buffer, int n, int flags) {
    if (n < 1) return 0;
    char* p = static_cast<char*>(buffer);
    int got = 0;
    while (got < n) {
        int r = NET_recv(s, p + got, n - got, flags);
        if (r < 0) return r;
        if (r == 0) return got;
        got += r;
    }
    return n;
}

int recvn(int s, void* buffer, int n) { return recvn_x(s, buffer, n, 0); }

int TimedReceive_X(int s, void* buffer, int n, int timeout, int exact) {
    if (n < 1) return 0;
    if (timeout == NET_NoTimeLimit) {
        int r = exact ? recvn(s, buffer, n) : NET_recv(s, buffer, n, 0);
        return r < -1 ? -1 : r;
    }
    return timed_transfer(s, static_cast<char*>(buffer), n, timeout, false, exact != 0);
}

int NET_TimedReceive(int s, void* buffer, int n, int timeout) {
    return TimedReceive_X(s, buffer, n, timeout, 0);
}

int NET_TimedReceive_n(int s, void* buffer, int n, int timeout) {
    return TimedReceive_X(s, buffer, n, timeout, 1);
}

int NET_TimedReceiveLong(int s, int32_t* value, int timeout) {
    char bytes[4];
    int r = NET_TimedReceive_n(s, bytes, 4, timeout);
    if (r == 4 && value) *value = get_big_endian(bytes);
    return r;
}

int GetLine(int s, char* buffer, int size) {
    if (size < 2) {
        if (size == 1) buffer[0] = '\0';
        return 1;
    }
    int stored = 0;
    while (stored < size - 1) {
        char c;
        int r = NET_recv(s, &c, 1, 0);
        if (r <= 0) {
            buffer[stored] = '\0';
            if (r < 0) return -1;
            return stored == 0 ? 0 : stored + 1;
        }
        buffer[stored++] = c;
        if (c == '\n') {
            buffer[stored] = '\0';
            return stored;
        }
    }
    buffer[stored] = '\0';
    return stored + 1;
}

int NET_TimedGetLine(int s, char* buffer, int size, int timeout) {
    if (timeout != NET_NoTimeLimit) {
        int w = wait_ready(s, readable, timeout);
        if (w < 0) return -1;
        if (w == 0) return NET_TimedOut;
    }
    return GetLine(s, buffer, size);
}

int NET_GetCleanLine(int s, char* buffer, int size) {
    int r = GetLine(s, buffer, size);
    if (r < 1) return 0;
    int stored = buffer[r - 1] == '\n' ? r : r - 1;
    int length = stored;
    for (int i = stored - 1; i >= 0; --i) {
        if (buffer[i] == '\r' || buffer[i] == '\n') {
            buffer[i] = '\0';
            length = i;
        }
    }
    return length;
}

int NET_Flush(int s) {
    if (s < 1) return -1;
    char buffer[1023];
    // With a zero timeout nothing is waited for: a read that finds nothing
    // ends the loop, without asking the system a second time.
    for (;;) {
        ssize_t n = recv(s, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
    }
    return 0;
}

// Waiting.

int NET_Select(int nfds, fd_set* read, fd_set* write, fd_set* except, timeval* limit) {
    // Linux lowers the time limit by the time each wait took, so a restart
    // after a signal waits only for the rest.
    int r;
    do r = select(nfds, read, write, except, limit);
    while (r < 0 && errno == EINTR);
    return r;
}

int NET_WaitToRead(int s, int timeout) { return wait_ready(s, readable, timeout); }
int NET_WaitToWrite(int s, int timeout) { return wait_ready(s, writable, timeout); }

// Names and addresses.

int NET_GetHostByName(const char* name, char* officialName, uint32_t* address) {
    in_addr a;
    if (!name || !lookup_name(name, &a, officialName)) return -1;
    if (address) *address = a.s_addr;
    return 0;
}

const char* GetIPByName(const char* text) {
    thread_local char ip[NET_DottedLength];
    if (!text) return nullptr;
    if (std::isdigit(static_cast<unsigned char>(text[0]))) return text;
    in_addr a;
    if (!lookup_name(text, &a, nullptr)) return nullptr;
    return dotted(a, ip);
}

uint32_t NET_TranslateNameToAddress(const char* text) {
    if (!text) return NET_NoAddress;
    uint32_t address = inet_addr(text);
    if (address != NET_NoAddress) return address;
    in_addr a;
    return lookup_name(text, &a, nullptr) ? a.s_addr : NET_NoAddress;
}

int NET_GetLocalHostIP(char* text) {
    text[0] = '\0';
    char name[80];
    if (gethostname(name, sizeof name - 1) < 0) return 0;
    name[sizeof name - 1] = '\0';
    const char* ip = GetIPByName(name);
    if (!ip) return 0;
    size_t n = strnlen(ip, NET_DottedLength - 1);
    std::memcpy(text, ip, n);
    text[n] = '\0';
    return 1;
}

const char* NET_WriteDotted(uint32_t address, char* text) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&address);
    char* out = text;
    for (int i = 0; i < 4; ++i) {
        const unsigned v = bytes[i];
        if (v >= 100) *out++ = char('0' + v / 100);
        if (v >= 10) *out++ = char('0' + v / 10 % 10);
        *out++ = char('0' + v % 10);
        *out++ = i < 3 ? '.' : '\0';
    }
    return text;
}

const char* NET_GetPeerIP(int s) {
    thread_local char ip[NET_DottedLength];
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (getpeername(s, reinterpret_cast<sockaddr*>(&peer), &length) < 0 ||
        peer.sin_family != AF_INET)
        return nullptr;
    return dotted(peer.sin_addr, ip);
}

int NET_LookupAddress(const char* interfaceName, uint32_t* address) {
    if (!interfaceName || !address) return 0;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) < 0) return 0;
    int found = 0;
    for (ifaddrs* i = list; i && !found; i = i->ifa_next) {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET || !i->ifa_netmask) continue;
        if (std::strncmp(i->ifa_name, interfaceName, NET_DeviceNameLength) != 0) continue;
        *address = reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr.s_addr;
        found = 1;
    }
    freeifaddrs(list);
    return found;
}

int NET_GetNetworkAddress(const char* interfaceName, uint32_t* address) {
    return NET_LookupAddress(interfaceName, address);
}

int NET_GetNetworkDevices(char** names) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) < 0) return -1;
    int count = 0;
    for (ifaddrs* i = list; i && count < NET_MaxDevices; i = i->ifa_next) {
        // The IPv4 interfaces, as the system's interface list names them.
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET) continue;
        if (!(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK)) continue;
        bool seen = false;
        for (int k = 0; k < count && !seen; ++k)
            seen = std::strncmp(names[k], i->ifa_name, NET_DeviceNameLength) == 0;
        if (seen) continue;
        char* name = static_cast<char*>(std::malloc(NET_DeviceNameLength + 1));
        if (!name) break;
        std::snprintf(name, NET_DeviceNameLength + 1, "%s", i->ifa_name);
        names[count++] = name;
    }
    freeifaddrs(list);
    return count > 0 ? count : -1;
}

int NET_GetIPList(void*, uint32_t* addresses, int capacity) {
    char* names[NET_MaxDevices];
    int n = NET_GetNetworkDevices(names);
    if (n < 0) return 0;
    int count = 0;
    for (int i = 0; i < n; ++i) {
        uint32_t a;
        if (count < capacity && NET_LookupAddress(names[i], &a)) addresses[count++] = a;
        std::free(names[i]);
    }
    return count;
}
