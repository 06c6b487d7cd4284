/*
 * Sets up real loopback connections within one process and moves bytes over the bare end with
 * blocking socket calls. A Pair listens, connects and accepts in turn on the calling thread, then
 * hands the accepted descriptor to the library record, while the read and write helpers play the
 * peer. Failures to listen, connect or send are recorded as non-fatal, so the test carries on
 * after them. A global test environment drains the library's sender threads once the tests are
 * done.
 */
#include "tests/unit/tcp/tcp_test_support.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tcptest {

int Listen(int* port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port was left at 0, so bind picks a free one and getsockname reads back which.
    socklen_t length = sizeof a;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 16) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
        ADD_FAILURE() << "no loopback listener";
        return -1;
    }
    *port = ntohs(a.sin_port);
    return fd;
}

int Connect(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ADD_FAILURE() << "no loopback connection";
        return -1;
    }
    return fd;
}

Pair::Pair(bool buffering) {
    int port = 0;
    const int listener = Listen(&port);
    // The kernel completes the connection into the listen queue, so connect returns before accept
    // is called and one thread can do both.
    peer = Connect(port);
    const int mine = accept(listener, nullptr, nullptr);
    close(listener);
    s = TCPSocketMake(false);
    // With version and callbacks set, code that holds just the header can copy and release the
    // record.
    s->Header.version = ZQXF_API_VERSION;
    s->Header.copy = TCPSocketCopy_fn;
    s->Header.release = TCPSocketRelease_fn;
    TCPSocketAdopt(s, mine);
    if (!buffering) TCP_Set(s, TCP_IsBuffering, false);
}

Pair::~Pair() {
    Release(s);
    ClosePeer();
}

void Pair::ClosePeer() {
    if (peer >= 0) close(peer);
    // Makes a second call, such as the destructor's, do nothing instead of closing a number that
    // may have been reused.
    peer = -1;
}

void WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        // Without MSG_NOSIGNAL, sending to a closed connection would raise SIGPIPE and end the
        // test program.
        const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0) {
            ADD_FAILURE() << "peer write failed";
            return;
        }
        done += size_t(n);
    }
}

std::string ReadAll(int fd) {
    std::string text;
    char buffer[65536];
    ssize_t n;
    while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) text.append(buffer, size_t(n));
    return text;
}

std::string ReadN(int fd, size_t n) {
    std::string text(n, '\0');
    size_t done = 0;
    while (done < n) {
        const ssize_t r = recv(fd, text.data() + done, n - done, 0);
        if (r <= 0) break;
        done += size_t(r);
    }
    text.resize(done);
    return text;
}

std::string Length(int32_t n) {
    const uint32_t v = htonl(uint32_t(n));
    return std::string(reinterpret_cast<const char*>(&v), 4);
}

std::string Packet(const std::string& bytes) { return Length(int32_t(bytes.size())) + bytes; }

Protocol::Protocol(IOProtocolType type, const std::string& mark) {
    p.UsageCount = 1;
    p.ProtocolType = type;
    if (type == IOProtocol_EndDelimited) {
        // The destructor releases this with free; for other types the pointer stays null, which
        // free accepts. The mark must fit in EndMark.
        p.ProtocolInfo = static_cast<IOProtocolInfo*>(std::calloc(1, sizeof(IOProtocolInfo)));
        std::memcpy(p.ProtocolInfo->EndMark, mark.data(), mark.size());
        p.ProtocolInfo->EndMarkLength = int32_t(mark.size());
    }
}

Protocol::~Protocol() { std::free(p.ProtocolInfo); }

void Release(TCPSocket* s) {
    if (s != nullptr) TCPSocketRelease_fn(nullptr, &s->Header);
}

}  // namespace tcptest

namespace {

// As at a program's end, the sender threads still known are drained and
// joined when the tests are done.
class DrainSendersAtEnd : public ::testing::Environment {
    void TearDown() override { TCP_DrainSenders(TCP_DrainMilliseconds); }
};
// The variable exists for its initializer, which registers the environment before main runs;
// googletest then owns and deletes it.
[[maybe_unused]] ::testing::Environment* const drainAtEnd =
    ::testing::AddGlobalTestEnvironment(new DrainSendersAtEnd);

}  // namespace
