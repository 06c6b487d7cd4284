// The socket layer over socket pairs and loopback TCP (127.0.0.1 only; no
// name is looked up that /etc/hosts does not hold).
#include "libraries/tcp/net/libzqnet.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

const uint32_t loopback = htonl(INADDR_LOOPBACK);

// Owns both ends of a stream pair. -1 marks an end that is already closed: a test that closes one
// itself must also set the field, or the destructor would close a number that may by then belong
// to another descriptor.
struct Pair {
    int a = -1, b = -1;
    Pair() {
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        a = fds[0];
        b = fds[1];
    }
    ~Pair() {
        if (a >= 0) close(a);
        if (b >= 0) close(b);
    }
    // Writes with the plain system call, so the receive tests do not depend on the layer's own
    // sending. The leading :: is needed because this member hides the global function. An empty
    // string sends nothing.
    void write(const std::string& bytes) {
        ASSERT_EQ(::write(a, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    // The other end still gets the bytes already queued, and only then sees the end of input.
    void close_writer() {
        close(a);
        a = -1;
    }
};

// Reads back the port the system chose, either for a listener bound to port 0 or for the local
// side of a connected client.
int local_port(int s) {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
}

// A port that nothing listens on: bound once, then closed.
int closed_port() {
    // Port 0 asks the system for a free port. Once the socket is closed, a connection attempt to
    // that number is refused until something binds it again.
    int s = CreateServerSocket(0, 1);
    int port = local_port(s);
    CloseSocket(s);
    return port;
}

// The first three rows all return 3, so the number alone does not tell a whole line from one that
// was cut off; only a stored LF does.
TEST(SocketLayer, GetLineCases) {
    struct Case {
        std::string input;
        bool closed;
        int size;
        int result;
        std::string stored;
    } cases[] = {
        {"ab\n", false, 10, 3, "ab\n"},  // a line with its LF
        {"ab", true, 10, 3, "ab"},  // the input ends: one more than stored
        {"abcd", false, 3, 3, "ab"},  // the size limit: one more than stored
        {"", true, 10, 0, ""},  // nothing before the end
        {"\n", false, 10, 1, "\n"},      {"xyz", false, 1, 1, ""},  // size below 2 stores nothing
        {"a\nb\n", false, 10, 2, "a\n"},  // one line at a time
    };
    for (const Case& c : cases) {
        Pair p;
        p.write(c.input);
        // Rows that leave the writer open also check that GetLine returns without waiting for more
        // input, as for "xyz" with size 1.
        if (c.closed) p.close_writer();
        char buffer[16];
        // With this fill a forgotten terminator shows up as trailing X characters in the compared
        // text.
        std::memset(buffer, 'X', sizeof buffer);
        EXPECT_EQ(GetLine(p.b, buffer, c.size), c.result) << c.input;
        EXPECT_EQ(std::string(buffer), c.stored) << c.input;
    }
}

// The result is the length of the text without its line end. A lone CR cuts as well: "a\rb\n"
// gives 1 and "a".
TEST(SocketLayer, CleanLineCutsAtTheFirstLineEnd) {
    struct Case {
        std::string input;
        int result;
        std::string text;
    } cases[] = {{"ab\r\n", 2, "ab"}, {"a\rb\n", 1, "a"}, {"abc", 3, "abc"}, {"\r\n", 0, ""}};
    for (const Case& c : cases) {
        Pair p;
        p.write(c.input);
        p.close_writer();
        char buffer[16];
        EXPECT_EQ(NET_GetCleanLine(p.b, buffer, sizeof buffer), c.result) << c.input;
        EXPECT_EQ(std::string(buffer), c.text);
    }
    // A peer that closes without sending gives 0, the same answer as the empty line "\r\n" above,
    // so the result does not tell the two apart.
    Pair p;
    p.close_writer();
    char buffer[16];
    EXPECT_EQ(NET_GetCleanLine(p.b, buffer, sizeof buffer), 0);
}

TEST(SocketLayer, TimedReceiveWithZeroTimeoutOnNothingTimesOut) {
    Pair p;
    char buffer[8];
    // The peer is open but silent, so a zero timeout must answer at once instead of blocking.
    EXPECT_EQ(NET_TimedReceive(p.b, buffer, 8, 0), NET_TimedOut);
    EXPECT_EQ(NET_TimedReceive_n(p.b, buffer, 8, 0), NET_TimedOut);
    EXPECT_EQ(NET_WaitToRead(p.b, 0), 0);
    EXPECT_EQ(NET_TimedGetLine(p.b, buffer, 8, 0), NET_TimedOut);
    p.write("hi");
    EXPECT_EQ(NET_WaitToRead(p.b, 0), 1);
    // The plain timed receive is content with what has arrived, here 2 of the 8 bytes asked for;
    // the variant ending in _n wants the full count.
    EXPECT_EQ(NET_TimedReceive(p.b, buffer, 8, 0), 2);
    // "hi" has been taken by now and the socket is empty again, yet a request for 0 bytes gives 0
    // and not a timeout.
    EXPECT_EQ(NET_TimedReceive(p.b, buffer, 0, 0), 0);
}

TEST(SocketLayer, ExactTimedReceiveTimesOutWhenThePeerStallsHalfWay) {
    Pair p;
    // Half of the 4 bytes arrive and the writer stays open. After 50 ms the answer is the timeout,
    // not the partial count of 2.
    p.write("ab");
    char buffer[4];
    EXPECT_EQ(NET_TimedReceive_n(p.b, buffer, 4, 50), NET_TimedOut);
}

TEST(SocketLayer, ReceiveLong) {
    {
        Pair p;
        p.write(std::string("\x01\x02\x03\x04", 4));
        int32_t value = 0;
        EXPECT_EQ(NET_TimedReceiveLong(p.b, &value, 1000), 4);
        // The first byte received is the highest: 01 02 03 04 becomes 0x01020304, which is
        // 16909060.
        EXPECT_EQ(value, 0x01020304);
    }
    {
        Pair p;
        p.write("ab");
        p.close_writer();
        // A marker value: when the input ends after 2 of the 4 bytes, the call returns that count
        // and must leave the caller's variable as it was.
        int32_t value = 77;
        EXPECT_EQ(NET_TimedReceiveLong(p.b, &value, -1), 2);
        EXPECT_EQ(value, 77);
    }
}

TEST(SocketLayer, IntegersGoBigEndian) {
    Pair p;
    // PutInt and SendPacketLength answer 0 for success, while NET_TimedSendLong answers the number
    // of bytes sent.
    EXPECT_EQ(PutInt(p.a, 2), 0);
    EXPECT_EQ(SendPacketLength(p.a, 0x01020304), 0);
    EXPECT_EQ(NET_TimedSendLong(p.a, -1, 1000), 4);
    unsigned char bytes[12];
    // The three sends must add up to exactly 12 bytes in call order. The -1 travels as four 0xFF
    // bytes.
    EXPECT_EQ(recvn(p.b, bytes, 12), 12);
    const unsigned char expected[12] = {0, 0, 0, 2, 1, 2, 3, 4, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(std::memcmp(bytes, expected, 12), 0);
}

TEST(SocketLayer, CountedTransfers) {
    Pair p;
    EXPECT_EQ(sendn(p.a, "x", 0), 0);
    EXPECT_EQ(sendn(p.a, "hello", 5), 5);
    p.close_writer();
    char buffer[10];
    EXPECT_EQ(recvn(p.b, buffer, 0), 0);
    // A count below the one asked for means that the peer closed; the next call then returns 0.
    EXPECT_EQ(recvn(p.b, buffer, 10), 5);  // the peer closed: what came
    EXPECT_EQ(std::string(buffer, 5), "hello");
    EXPECT_EQ(recvn(p.b, buffer, 10), 0);
}

TEST(SocketLayer, SendToAClosedPeerIsAnErrorNotASignal) {
    // The default action of SIGPIPE ends the process, so a send that let the signal through would
    // stop the whole test program here.
    signal(SIGPIPE, SIG_DFL);
    Pair p;
    // Closed by hand, because close_writer closes the other end.
    close(p.b);
    p.b = -1;
    EXPECT_EQ(sendn(p.a, "data", 4), -1);
    EXPECT_EQ(GetLastSocketError(), EPIPE);
    EXPECT_EQ(NET_TimedSend_n(p.a, "data", 4, 100), -1);
    EXPECT_EQ(PutInt(p.a, 1), -1);
}

TEST(SocketLayer, TimedSendToAPeerThatStopsReadingTimesOut) {
    Pair p;
    // 8 << 20 is 8388608 bytes, meant to be far more than the socket buffers take while nobody
    // reads. The part that did go out is not reported; the result is the timeout.
    std::vector<char> big(8 << 20, 'x');
    EXPECT_EQ(NET_TimedSend_n(p.a, big.data(), int(big.size()), 100), NET_TimedOut);
}

TEST(SocketLayer, FlushDropsWhatIsWaiting) {
    Pair p;
    p.write(std::string(5000, 'z'));
    EXPECT_EQ(NET_Flush(p.b), 0);
    char c;
    // A zero timeout shows that not one of the 5000 bytes was left behind.
    EXPECT_EQ(NET_TimedReceive(p.b, &c, 1, 0), NET_TimedOut);
    EXPECT_EQ(NET_Flush(0), -1);
}

TEST(SocketLayer, SendFile) {
    char path[] = "/tmp/zqnet_sendfileXXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    std::string content;
    // The alphabet repeats every 26 characters and 5000 is no multiple of 26, so the last
    // character is 'h' (4999 % 26 is 7). A lost or shifted piece changes the text.
    for (int i = 0; i < 5000; ++i) content += char('a' + i % 26);
    ASSERT_EQ(write(fd, content.data(), content.size()), ssize_t(content.size()));
    close(fd);
    Pair p;
    // One thread sends and then receives, so the file must fit into the socket buffers. With a
    // much larger one this call would wait for a reader that never comes.
    EXPECT_EQ(NET_SendFile(p.a, path), 0);
    std::string got(content.size(), '\0');
    EXPECT_EQ(recvn(p.b, got.data(), int(got.size())), int(got.size()));
    EXPECT_EQ(got, content);
    unlink(path);
    EXPECT_EQ(NET_SendFile(p.a, path), -1);
}

TEST(SocketLayer, CloseSocketRefusesDescriptorsBelowOne) {
    // F_GETFD answers -1 for a closed descriptor, so comparing before and after shows whether
    // standard input was closed by mistake.
    int before = fcntl(0, F_GETFD);
    EXPECT_EQ(CloseSocket(0), -1);
    EXPECT_EQ(CloseSocket(-1), -1);
    EXPECT_EQ(fcntl(0, F_GETFD), before);
    int s = CreateClientSocket();
    ASSERT_GT(s, 0);
    EXPECT_EQ(NET_Close(s), 0);
}

TEST(SocketLayer, ConnectAcceptAndPeers) {
    int listener = NET_Listen(0);
    ASSERT_GT(listener, 0);
    int port = local_port(listener);
    // The system completes the connection and queues it at the listener, so connecting can return
    // before NET_Accept is called and one thread can play both sides.
    int client = NET_Connect("127.0.0.1", port);
    ASSERT_GT(client, 0);
    uint32_t peer = 0;
    uint16_t peerPort = 0;
    int server = NET_Accept(listener, &peer, &peerPort);
    ASSERT_GT(server, 0);
    EXPECT_EQ(peer, loopback);
    // NET_Accept hands the port over in network byte order. It must be the port that the system
    // gave the client's own end.
    EXPECT_EQ(ntohs(peerPort), local_port(client));
    EXPECT_STREQ(NET_GetPeerIP(server), "127.0.0.1");
    EXPECT_EQ(sendn(client, "ping\n", 5), 5);
    char line[16];
    EXPECT_EQ(NET_TimedGetLine(server, line, sizeof line, 1000), 5);
    EXPECT_STREQ(line, "ping\n");
    CloseSocket(server);

    int timed = NET_TimedConnect("localhost", port, 1000);
    ASSERT_GT(timed, 0);
    EXPECT_EQ(fcntl(timed, F_GETFL) & O_NONBLOCK, 0);  // blocking again
    int second = AcceptConnection(listener);
    EXPECT_GT(second, 0);
    // This connection is never accepted. It waits in the listener's queue, which is enough for
    // MakeConnection to succeed.
    int made = CreateClientSocket();
    EXPECT_EQ(MakeConnection(made, "127.0.0.1", port), 0);
    for (int s : {client, timed, second, made, listener}) CloseSocket(s);
    // The number is stale after the close above. The check relies on nothing having been opened
    // since, as a new descriptor could get the same number.
    EXPECT_EQ(NET_GetPeerIP(listener), nullptr);
}

TEST(SocketLayer, RefusedConnectReportsECONNREFUSED) {
    int port = closed_port();
    // A refusal must come back as such even from the timed call, not as the ETIMEDOUT that the
    // next test expects.
    EXPECT_EQ(NET_TimedConnect2(loopback, port, 2000), -1);
    EXPECT_EQ(GetLastSocketError(), ECONNREFUSED);
    EXPECT_EQ(NET_Connect2(loopback, port), -1);
    EXPECT_EQ(GetLastSocketError(), ECONNREFUSED);
    int s = CreateClientSocket();
    EXPECT_EQ(MakeConnection(s, "127.0.0.1", port), -1);
    EXPECT_EQ(GetLastSocketError(), ECONNREFUSED);
    CloseSocket(s);
}

TEST(SocketLayer, ConnectToAFullBacklogTimesOut) {
    // A listener that never accepts holds one connection in its queue;
    // the system drops the next attempts, which then time out.
    int listener = CreateServerSocket(0, 0);
    ASSERT_GT(listener, 0);
    int port = local_port(listener);
    std::vector<int> made;
    int result = 0;
    // How many connections the queue takes is up to the system, so the loop runs until one attempt
    // fails, with eight as its bound.
    for (int i = 0; i < 8 && result >= 0; ++i) {
        result = NET_TimedConnect2(loopback, port, 200);
        if (result >= 0) made.push_back(result);
    }
    EXPECT_EQ(result, -1);
    EXPECT_EQ(GetLastSocketError(), ETIMEDOUT);
    // The sockets are closed only after the error has been checked, since closing could replace
    // it.
    for (int s : made) CloseSocket(s);
    CloseSocket(listener);
}

TEST(SocketLayer, CreatorsKeepTheirError) {
    int listener = CreateServerSocket(0, 5);
    int port = local_port(listener);
    // Address reuse does not allow two listeners on one port.
    EXPECT_EQ(CreateServerSocket(port, 5), -1);
    // The cause of the failure must survive whatever the creator does to clean up after it.
    EXPECT_EQ(GetLastSocketError(), EADDRINUSE);
    // Ports end at 65535. Cut to 16 bits, 70000 would become 4464, a valid port, so the number has
    // to be refused rather than shortened.
    EXPECT_EQ(CreateServerSocket(70000, 5), -1);
    CloseSocket(listener);
    int udp = NET_CreateUDPClientSocket();
    EXPECT_GT(udp, 0);
    CloseSocket(udp);
}

TEST(SocketLayer, HostTexts) {
    sockaddr_in address;
    EXPECT_EQ(MakeINetAddress("localhost", 80, &address), 0);
    EXPECT_EQ(address.sin_addr.s_addr, loopback);
    EXPECT_EQ(ntohs(address.sin_port), 80);
    EXPECT_EQ(MakeINetAddress("10.1.2.3", 8080, &address), 0);
    EXPECT_EQ(ntohl(address.sin_addr.s_addr), 0x0A010203u);
    EXPECT_EQ(MakeINetAddress("999.1.1.1", 80, &address), -1);
    EXPECT_EQ(MakeINetAddress("", 80, &address), -1);
    EXPECT_EQ(MakeINetAddress(nullptr, 80, &address), -1);

    // The broadcast address gives the same answer as a failed lookup, so a caller cannot tell them
    // apart.
    EXPECT_EQ(NET_TranslateNameToAddress("255.255.255.255"), NET_NoAddress);
    EXPECT_EQ(NET_TranslateNameToAddress("127.0.0.1"), loopback);
    EXPECT_EQ(NET_TranslateNameToAddress("localhost"), loopback);
    EXPECT_EQ(NET_TranslateNameToAddress(nullptr), NET_NoAddress);

    const char* dotted = "10.9.8.7";
    // This compares pointers, not texts: a dotted address comes back as the caller's own string
    // and lives only as long as that does.
    EXPECT_EQ(GetIPByName(dotted), dotted);
    EXPECT_STREQ(GetIPByName("localhost"), "127.0.0.1");
    EXPECT_EQ(GetIPByName(nullptr), nullptr);

    char official[NET_MaxHostName + 1];
    uint32_t a = 0;
    EXPECT_EQ(NET_GetHostByName("localhost", official, &a), 0);
    EXPECT_EQ(a, loopback);
    EXPECT_GT(std::strlen(official), 0u);
    // The official name is optional; with a null pointer only the address is delivered.
    EXPECT_EQ(NET_GetHostByName("localhost", nullptr, &a), 0);
}

TEST(SocketLayer, Interfaces) {
    uint32_t a = 0;
    EXPECT_EQ(NET_LookupAddress("lo", &a), 1);
    EXPECT_EQ(a, loopback);
    EXPECT_EQ(NET_GetNetworkAddress("no-such-if0", &a), 0);
    // The caller provides room for NET_MaxDevices pointers and must free each name that is
    // returned.
    char* names[NET_MaxDevices];
    int n = NET_GetNetworkDevices(names);
    for (int i = 0; i < n; ++i) {
        EXPECT_STRNE(names[i], "lo");  // the loopback interface is left out
        std::free(names[i]);
    }
    uint32_t addresses[NET_MaxDevices];
    // The third argument caps the count: with three interfaces found the answer is 1, with none it
    // is 0.
    EXPECT_EQ(NET_GetIPList(nullptr, addresses, 1), n > 0 ? 1 : 0);
    EXPECT_EQ(NET_GetIPList(nullptr, addresses, 0), 0);
}

TEST(SocketLayer, ErrorsAndTexts) {
    SetLastSocketError(ECONNRESET);
    EXPECT_EQ(GetLastSocketError(), ECONNRESET);
    EXPECT_STREQ(NET_GetSocketErrorMsg(ECONNREFUSED), "Connection refused");
    // Startup reports success as 1, unlike NET_Close or PutInt, which use 0.
    EXPECT_EQ(NET_Startup(), 1);
    EXPECT_EQ(SocketStartup(), 1);
    NET_Cleanup();
    SocketCleanup();
}

TEST(SocketLayer, LookupsFromManyThreadsKeepTheirOwnTexts) {
    // The returned texts are per thread; several threads at once never see
    // each other's answers.
    std::vector<std::thread> threads;
    // The threads only count mismatches, and the total is checked once after all of them are
    // joined. Together they make 8 * 200 = 1600 lookups.
    std::atomic<int> wrong{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&wrong] {
            for (int i = 0; i < 200; ++i)
                if (std::strcmp(GetIPByName("localhost"), "127.0.0.1") != 0) ++wrong;
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong, 0);
}

}  // namespace
