// Queued sending: the sender threads of connections under load, with slow
// and vanishing peers, their bounded queues, buffering turned off, the
// library object that waits for them and the drain at the library's end.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <dirent.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "tests/unit/smalllibs/host.h"
#include "tests/unit/tcp/tcp_test_support.h"

using namespace tcptest;

extern "C" void TCPConnectionSetBuffering(ZQXF_ExternalFunction_type* call);
extern "C" ZQ_ZqxHeader_t* TCPLibraryCreator(ZQXF_SubEnvironment_type* environment);
extern "C" void TCPLibraryDump(ZQXF_ExternalFunction_type* call);
extern "C" int zq_flib_end(void);

namespace {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kLoadPackets = 1000;  // the sanitizers' builds run the same load, shorter
#else
constexpr int kLoadPackets = 10000;
#endif
constexpr int kConnections = 8;

// Packet i of the load: its size (1 to 65536) and bytes.
std::string LoadPacket(int i) {
    const size_t size = 1 + size_t((uint32_t(i) * 2654435761u) % 65536u);
    std::string bytes(size, '\0');
    for (size_t j = 0; j < size; ++j) bytes[j] = char((uint32_t(i) * 131u + j * 7u) & 0xFF);
    return bytes;
}

uint64_t Checksum(const std::string& bytes) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
    return h;
}

int64_t Queued(TCPSocket* s) {
    std::lock_guard<std::mutex> lock(s->Lock);
    return s->QueuedBytes;
}

// Polls until the condition holds, for at most ten seconds; whether it held.
template <typename Condition>
bool Eventually(Condition condition) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

std::string ErrorText(TCPSocket* s) {
    std::lock_guard<std::mutex> lock(s->Lock);
    return s->ErrorText;
}

// The bytes a multi-packet source delivers, read as a program reads it.
std::string ReadMultiPacketSource(TCPSocket* s, int sleepEvery) {
    tcptest::Protocol multi(IOProtocol_MultiPacket);
    libtest::Host host;
    TCPReader r{};
    r.Socket = s;
    r.Protocol = &multi.p;
    r.Timeout = -1;
    std::string all;
    std::vector<char> buffer(8192);
    for (int reads = 1;; ++reads) {
        int32_t count = 0;
        IOProtocolPacket_Read(host.Environment(), &r, int32_t(buffer.size()), buffer.data(),
                              &count);
        if (count == 0) break;
        all.append(buffer.data(), size_t(count));
        if (sleepEvery > 0 && reads % sleepEvery == 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    EXPECT_TRUE(r.AtEnd);
    return all;
}

// Receives the packets of every connection, accepted one after another,
// each packet read whole by its length; checks sizes and checksums in order.
void ServeLoad(int listener, int packets, std::atomic<int>* verified) {
    int next = 0;
    for (int c = 0; c < kConnections; ++c) {
        TCPSocket* s = TCPSocketMake(false);
        TCPSocketAdopt(s, accept(listener, nullptr, nullptr));
        tcptest::Protocol single(IOProtocol_SinglePacket);
        libtest::Host host;
        for (;;) {
            TCPReader r{};
            r.Socket = s;
            r.Protocol = &single.p;
            r.Timeout = -1;
            std::string packet;
            char buffer[65536];
            int32_t count = 0;
            do {
                IOProtocolPacket_Read(host.Environment(), &r, int32_t(sizeof buffer), buffer,
                                      &count);
                packet.append(buffer, size_t(count));
            } while (count > 0 && !r.AtEnd);
            if (packet.empty()) break;  // the zero-length packet ends the connection
            const std::string expected = LoadPacket(next);
            EXPECT_EQ(packet.size(), expected.size()) << "packet " << next;
            EXPECT_EQ(Checksum(packet), Checksum(expected)) << "packet " << next;
            ++next;
        }
        EXPECT_FALSE(TCP_Test(s, TCP_IsInError));
        Release(s);
    }
    *verified = next;
    EXPECT_EQ(next, packets);
}

}  // namespace

TEST(SenderLoad, PacketsOverEightConnectionsArriveCompleteAndInOrder) {
    int port = 0;
    const int listener = Listen(&port);
    std::atomic<int> verified{0};
    std::thread server(ServeLoad, listener, kLoadPackets, &verified);
    tcptest::Protocol multi(IOProtocol_MultiPacket);
    int next = 0;
    for (int c = 0; c < kConnections; ++c) {
        TCPSocket* s = TCPSocketMake(false);
        TCPSocketAdopt(s, Connect(port));
        s->OutputProtocol = &multi.p;
        const int last = (c + 1) * kLoadPackets / kConnections;
        for (; next < last; ++next) {
            const std::string packet = LoadPacket(next);
            ASSERT_EQ(QueueWrite(s, packet.data(), int(packet.size()), -1), int(packet.size()));
            ASSERT_LE(Queued(s), TCP_SendQueueLimit + 65536 + 4);
        }
        TCPSocketCloseRecord(s);
        Release(s);
    }
    server.join();
    close(listener);
    EXPECT_EQ(verified, kLoadPackets);
}

TEST(SenderLoad, BufferedWritesToASlowReaderFillAndDrainTheQueue) {
    Pair pair;
    tcptest::Protocol multi(IOProtocol_MultiPacket);
    pair.s->OutputProtocol = &multi.p;
    TCPSocket* reader = TCPSocketMake(false);
    TCPSocketAdopt(reader, pair.peer);
    pair.peer = -1;
    std::string received;
    std::thread server([&] { received = ReadMultiPacketSource(reader, 4); });
    std::string sent;
    int64_t peak = 0;
    for (int i = 0; i < kLoadPackets / 4; ++i) {
        const std::string piece = LoadPacket(i);
        ASSERT_EQ(IOBufferWrite(pair.s, piece.data(), int(piece.size()), -1), int(piece.size()));
        sent += piece;
        peak = std::max(peak, Queued(pair.s));
    }
    ASSERT_EQ(IOProtocolSendClose(pair.s, -1), 1);
    server.join();
    EXPECT_EQ(received.size(), sent.size());
    EXPECT_TRUE(received == sent);
    EXPECT_LE(peak, TCP_SendQueueLimit + 65536 + 4);
    EXPECT_GT(peak, 0);
    Release(reader);
}

TEST(Sender, ThreeBufferedWritesThenCloseArriveInOrder) {
    Pair pair;
    for (const char* word : {"one ", "two ", "three"}) {
        EXPECT_EQ(QueueWrite(pair.s, word, int(strlen(word)), -1), int(strlen(word)));
    }
    TCPSocketCloseRecord(pair.s);
    EXPECT_EQ(ReadAll(pair.peer), "one two three");
    EXPECT_FALSE(TCP_Test(pair.s, TCP_IsInError));
}

TEST(Sender, APeerThatStopsReadingTimesTheSenderOut) {
    Pair pair;
    const std::string chunk(65536, 'z');
    int written = 0;
    while (written < 4096 && QueueWrite(pair.s, chunk.data(), int(chunk.size()), 200) > 0) {
        ++written;
        ASSERT_LE(Queued(pair.s), TCP_SendQueueLimit + int64_t(chunk.size()));
    }
    TCP_WaitForSender(pair.s);
    EXPECT_LT(written, 4096);
    EXPECT_TRUE(TCP_Test(pair.s, TCP_IsInError));
    EXPECT_EQ(ErrorText(pair.s), "ETIMEDOUT Last write operation timed out.");
    EXPECT_EQ(QueueWrite(pair.s, "late", 4, 200), 0);
}

// A writer that waits for room is told when the queue has drained to where
// its packet fits when it has a time limit; without one only once the
// queue has drained half way, so that it is not woken for every packet
// sent. Either way everything arrives, in order.
TEST(Sender, AWriterWaitsForRoomWithoutAWakeUpForEveryPacket) {
    for (const int timeout : {-1, 60000}) {
        Pair pair;
        const std::string chunk(65536, 'w');
        // More than the queue and the system's socket buffers hold.
        const int packets = int(TCP_SendQueueLimit / 65536) * 16;
        std::thread writer([&] {
            for (int i = 0; i < packets; ++i)
                ASSERT_EQ(QueueWrite(pair.s, chunk.data(), int(chunk.size()), timeout),
                          int(chunk.size()));
            TCPSocketCloseRecord(pair.s);
        });
        // The peer reads nothing yet: the writer comes to wait for room that
        // does not come.
        const int64_t level = timeout < 0 ? TCP_SendQueueLimit / 2 : TCP_SendQueueLimit - 65536;
        EXPECT_TRUE(Eventually([&] {
            std::lock_guard<std::mutex> lock(pair.s->Lock);
            return pair.s->RoomWaiters == 1 && pair.s->RoomAtOrBelow == level;
        }));
        EXPECT_EQ(ReadAll(pair.peer), std::string(size_t(packets) * 65536, 'w'));
        writer.join();
        EXPECT_FALSE(TCP_Test(pair.s, TCP_IsInError));
    }
}

TEST(Sender, AResetDuringASendLeavesTheConnectionInError) {
    Pair pair;
    const std::string chunk(65536, 'r');
    ASSERT_EQ(QueueWrite(pair.s, chunk.data(), int(chunk.size()), -1), int(chunk.size()));
    linger reset{1, 0};
    setsockopt(pair.peer, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    pair.ClosePeer();
    for (int i = 0; i < 1000 && QueueWrite(pair.s, chunk.data(), int(chunk.size()), -1) > 0; ++i) {}
    TCP_WaitForSender(pair.s);
    EXPECT_TRUE(TCP_Test(pair.s, TCP_IsInError));
    EXPECT_FALSE(TCP_Test(pair.s, TCP_IsConnected));
}

TEST(Sender, TurningBufferingOffReturnsWhenTheQueueIsSent) {
    Pair pair;
    const std::string chunk(1 << 20, 'b');
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(QueueWrite(pair.s, chunk.data(), int(chunk.size()), -1), int(chunk.size()));
    }
    std::string received;
    std::thread peer([&] { received = ReadN(pair.peer, 4 * chunk.size() + 3); });
    libtest::Host host;
    host.Reset(libtest::Kind::None);
    host.AddOpaque(&pair.s->Header);
    host.AddSwitch(false);
    host.AddMissing(libtest::Kind::Counter);
    TCPConnectionSetBuffering(host.Call());
    EXPECT_FALSE(host.faulted) << host.fault;
    EXPECT_EQ(TCP_GetSendMode(pair.s), TCP_NoSender);
    EXPECT_EQ(Queued(pair.s), 0);
    EXPECT_FALSE(TCP_Test(pair.s, TCP_IsBuffering));
    // Sent at once now, after everything queued.
    EXPECT_EQ(IOProtocolSend(pair.s, "end", 3, -1), 1);
    peer.join();
    EXPECT_EQ(received.size(), 4 * chunk.size() + 3);
    EXPECT_EQ(received.substr(received.size() - 3), "end");
}

TEST(Sender, ReleasingTheLastReferenceWhileSendingStillSendsEverything) {
    Pair pair;
    const std::string chunk(1 << 20, 'l');
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(QueueWrite(pair.s, chunk.data(), int(chunk.size()), -1), int(chunk.size()));
    }
    Release(pair.s);
    pair.s = nullptr;
    EXPECT_EQ(ReadAll(pair.peer).size(), 3 * chunk.size());
}

// Reads until the end of input, giving up after two seconds without bytes:
// a connection whose sending is held up shows as text cut short.
std::string ReadAllWithin(int fd) {
    timeval limit{2, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return ReadAll(fd);
}

// Fills what the loopback connection of the pair takes in while its peer
// does not read, writing past the library; the bytes written.
size_t FillConnection(Pair& pair) {
    const std::string chunk(65536, 'f');
    size_t filled = 0;
    ssize_t n;
    while ((n = send(pair.s->sk, chunk.data(), chunk.size(), MSG_DONTWAIT)) > 0)
        filled += size_t(n);
    return filled;
}

// A connection handed over while the sending of another has not ended is
// sent even so: while that one waits for its program's next write, and
// while it waits for a peer that does not read. Handed over at once after
// the other's write, it is usually still waiting when the sender thread
// comes to the other; the rounds repeat that.
TEST(Sender, AConnectionIsNotHeldUpBehindAnotherThatWaits) {
    for (const bool peerReads : {true, false}) {
        for (int round = 0; round < 10; ++round) {
            Pair waits, next;
            const size_t filled = peerReads ? 0 : FillConnection(waits);
            ASSERT_EQ(QueueWrite(waits.s, "first", 5, 5000), 5);
            if (!peerReads) TCPSocketCloseRecord(waits.s);
            ASSERT_EQ(QueueWrite(next.s, "second", 6, -1), 6);
            TCPSocketCloseRecord(next.s);
            ASSERT_EQ(ReadAllWithin(next.peer), "second")
                << (peerReads ? "reading" : "full") << " peer, round " << round;
            if (peerReads) {
                EXPECT_EQ(ReadN(waits.peer, 5), "first");
                TCPSocketCloseRecord(waits.s);
            }
            EXPECT_EQ(ReadAll(waits.peer).size(), peerReads ? 0u : filled + 5);
        }
    }
}

TEST(TCPLibrary, MadeTwiceItIsOneObjectUsedTwice) {
    libtest::Host host;
    ZQ_ZqxHeader_t* first = TCPLibraryCreator(host.Environment());
    ZQ_ZqxHeader_t* second = TCPLibraryCreator(host.Environment());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    host.Reset(libtest::Kind::Stream);
    host.AddOpaque(first);
    TCPLibraryDump(host.Call());
    EXPECT_NE(host.streamResult.find("UsageCount <2>\n"), std::string::npos) << host.streamResult;
    EXPECT_EQ(host.streamResult.rfind("\nDumpping this_TCPLibrary <", 0), 0u);
    host.Reset(libtest::Kind::None);
    libtest::Release(host, second);
    libtest::Release(host, first);
}

TEST(TCPLibrary, ItsLastReleaseWaitsForEverySenderThread) {
    libtest::Host host;
    ZQ_ZqxHeader_t* library = TCPLibraryCreator(host.Environment());
    ASSERT_NE(library, nullptr);
    Pair a, b;
    const std::string chunk(1 << 20, 'w');
    std::string gotA, gotB;
    for (Pair* p : {&a, &b}) {
        for (int i = 0; i < 3; ++i) {
            ASSERT_EQ(QueueWrite(p->s, chunk.data(), int(chunk.size()), -1), int(chunk.size()));
        }
        TCPSocketCloseRecord(p->s);
    }
    std::thread readA([&] { gotA = ReadAll(a.peer); });
    std::thread readB([&] { gotB = ReadAll(b.peer); });
    libtest::Release(host, library);
    EXPECT_EQ(TCP_GetSendMode(a.s), TCP_NoSender);
    EXPECT_EQ(TCP_GetSendMode(b.s), TCP_NoSender);
    readA.join();
    readB.join();
    EXPECT_EQ(gotA.size(), 3 * chunk.size());
    EXPECT_EQ(gotB.size(), 3 * chunk.size());
}

TEST(LibraryEnd, BufferedAndQueuedBytesAreSentWithoutALibraryObject) {
    Pair pair;
    EXPECT_EQ(QueueWrite(pair.s, "queued ", 7, -1), 7);
    EXPECT_EQ(IOBufferWrite(pair.s, "buffered", 8, -1), 8);
    EXPECT_EQ(zq_flib_end(), 1);
    EXPECT_EQ(TCP_GetSendMode(pair.s), TCP_NoSender);
    EXPECT_EQ(ReadN(pair.peer, 15), "queued buffered");
}

namespace {

int ThreadsOfProcess() {
    int n = 0;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

// The count once the threads just joined are off the list (see below).
int SettledThreadsOfProcess() {
    int n = ThreadsOfProcess();
    for (int i = 0; i < 50; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const int again = ThreadsOfProcess();
        if (again == n) break;
        n = again;
    }
    return n;
}

}  // namespace

TEST(LibraryEnd, ConnectionsOneAfterAnotherAreSentAndNoSenderIsLeft) {
    // The earlier tests' sender threads were joined here, but may still be
    // listed for a moment.
    zq_flib_end();
    const int before = SettledThreadsOfProcess();
    // Each connection's sending ends before the next one's begins, so that
    // a thread left waiting from one takes the next on.
    for (int i = 0; i < 5; ++i) {
        Pair pair;
        const std::string text = "connection " + std::to_string(i);
        ASSERT_EQ(QueueWrite(pair.s, text.data(), int(text.size()), -1), int(text.size()));
        TCPSocketCloseRecord(pair.s);
        EXPECT_EQ(ReadAll(pair.peer), text);
        TCP_WaitForSender(pair.s);
    }
    EXPECT_EQ(zq_flib_end(), 1);
    // A joined thread can still be listed for a moment after the join
    // returns (the kernel clears its id before it takes it off the list),
    // so the count is given a little time to come down; a sender left
    // waiting would stay listed.
    int after = ThreadsOfProcess();
    for (int i = 0; i < 200 && after != before; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        after = ThreadsOfProcess();
    }
    EXPECT_EQ(after, before);
}
