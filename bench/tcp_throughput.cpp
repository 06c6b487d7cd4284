// The TCP library's throughput benchmark program: one end of a loopback
// connection driven through the library's own framing, as a program's
// connection output and source drive it.
//
//   bench_tcp receive            listens on a free port of 127.0.0.1, prints
//                                it, accepts one connection and reads its
//                                multi-packet stream to the end; prints the
//                                byte count and a checksum
//   bench_tcp send PORT BYTES N  connects and sends BYTES in packets of N
//                                bytes, queued to the sender thread, then
//                                ends the stream and closes
#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "libraries/tcp/zqtcp/zqtcp.h"

namespace {

IOProtocol MultiPacket() {
    IOProtocol p{};
    p.UsageCount = 1;
    p.ProtocolType = IOProtocol_MultiPacket;
    return p;
}

int Receive() {
    const int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(listener, 1) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length) != 0) {
        std::perror("listen");
        return 1;
    }
    std::printf("%d\n", ntohs(a.sin_port));
    std::fflush(stdout);
    TCPSocket* s = TCPSocketMake(false);
    TCPSocketAdopt(s, accept(listener, nullptr, nullptr));
    IOProtocol protocol = MultiPacket();
    TCPReader r{};
    r.Socket = s;
    r.Protocol = &protocol;
    r.Timeout = TCP_NoTimeLimit;
    std::vector<char> buffer(65536);
    uint64_t total = 0, sum = 0;
    for (;;) {
        int32_t count = 0;
        IOProtocolPacket_Read(nullptr, &r, int32_t(buffer.size()), buffer.data(), &count);
        if (count == 0) break;
        total += uint64_t(count);
        sum += static_cast<unsigned char>(buffer[size_t(count) - 1]);
    }
    std::printf("%llu %llu %s\n", static_cast<unsigned long long>(total),
                static_cast<unsigned long long>(sum), r.AtEnd ? "ended" : "cut");
    TCPSocketRelease_fn(nullptr, &s->Header);
    close(listener);
    return r.AtEnd ? 0 : 1;
}

int Send(int port, long long bytes, int packet) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(port));
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        std::perror("connect");
        return 1;
    }
    TCPSocket* s = TCPSocketMake(false);
    TCPSocketAdopt(s, fd);
    IOProtocol protocol = MultiPacket();
    s->OutputProtocol = &protocol;
    std::vector<char> data(size_t(packet), 'x');
    for (long long sent = 0; sent < bytes; sent += packet) {
        const int n = int(std::min<long long>(packet, bytes - sent));
        if (QueueWrite(s, data.data(), n, TCP_NoTimeLimit) != n) {
            std::fprintf(stderr, "send failed: %s\n", s->ErrorText);
            return 1;
        }
    }
    TCPSocketCloseRecord(s);
    TCP_WaitForSender(s);
    TCPSocketRelease_fn(nullptr, &s->Header);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::strcmp(argv[1], "receive") == 0) return Receive();
    if (argc == 5 && std::strcmp(argv[1], "send") == 0) {
        return Send(std::atoi(argv[2]), std::atoll(argv[3]), std::atoi(argv[4]));
    }
    std::fprintf(stderr, "usage: bench_tcp receive | send PORT BYTES PACKET\n");
    return 2;
}
