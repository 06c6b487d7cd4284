// A small application server for the relay benchmark, in the relay's
// packet wire format (type 1): it reads the header block and the body and
// answers with the same fixed text as the C CGI peer, one connection after
// the other. It stands in for a Quintrel application server, which needs
// the TCP library.
//
//     bench_relay_app PORT
#include "libraries/tcp/net/libzqnet.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::string packet(const char* text) {
    uint32_t n = uint32_t(std::strlen(text));
    std::string p = {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
    return p + text;
}

const std::string answer =
    packet("Content-Type: text/plain\r\n") + packet("Hello from a fixed answer\n");

// The length of the first packet in the bytes, and whether both are in.
bool complete(const std::string& in) {
    auto length = [&](size_t at) {
        return size_t(uint8_t(in[at])) << 24 | size_t(uint8_t(in[at + 1])) << 16 |
               size_t(uint8_t(in[at + 2])) << 8 | size_t(uint8_t(in[at + 3]));
    };
    if (in.size() < 4) return false;
    size_t body = 4 + length(0);
    return in.size() >= body + 4 && in.size() >= body + 4 + length(body);
}

void serve(int s) {
    std::string in;
    char buffer[16384];
    while (!complete(in)) {
        int r = NET_TimedReceive(s, buffer, sizeof buffer, 30000);
        if (r <= 0) break;
        in.append(buffer, size_t(r));
    }
    if (complete(in)) sendn(s, answer.data(), int(answer.size()));
    CloseSocket(s);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_relay_app PORT\n");
        return 2;
    }
    int listener = CreateServerSocket(std::atoi(argv[1]), 128);
    if (listener < 0) {
        std::perror("bench_relay_app");
        return 1;
    }
    for (;;) {
        int s = AcceptConnection(listener);
        if (s >= 0) serve(s);
    }
}
