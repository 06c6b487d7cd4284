// Loopback fixtures of the TCP library's tests: a connection record joined
// to a plain descriptor that the test drives as the peer, hand-made
// protocol objects, and packets as bytes.
#pragma once

#include <string>

#include "libraries/tcp/zqtcp/zqtcp.h"

namespace tcptest {

// One end of a loopback connection as a library record, the other as the
// peer's descriptor. Buffering is as a new connection has it (on) unless
// asked otherwise. The destructor releases the record and closes the peer.
struct Pair {
    explicit Pair(bool buffering = true);
    ~Pair();
    Pair(const Pair&) = delete;
    Pair& operator=(const Pair&) = delete;

    void ClosePeer();
    TCPSocket* s = nullptr;
    int peer = -1;
};

// A listening socket on 127.0.0.1 at a free port; the port through *port.
int Listen(int* port);
// A client socket connected to the port on 127.0.0.1.
int Connect(int port);

void WriteAll(int fd, const std::string& bytes);
// Reads until the end of input.
std::string ReadAll(int fd);
// Reads exactly n bytes (fewer at the end of input).
std::string ReadN(int fd, size_t n);

// A packet: its 4-byte big-endian length, then the bytes.
std::string Packet(const std::string& bytes);
std::string Length(int32_t n);

// Protocol objects as ZQIOPROT makes them.
struct Protocol {
    explicit Protocol(IOProtocolType type, const std::string& mark = "");
    ~Protocol();
    IOProtocol p{};
};

void Release(TCPSocket* s);

}  // namespace tcptest
