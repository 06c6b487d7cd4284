// The external outputs and sources derived from a connection, driven
// through the subfunctions they register as the main program drives them.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/unit/smalllibs/host.h"
#include "tests/unit/tcp/tcp_test_support.h"

using namespace tcptest;
using libtest::Kind;

extern "C" {
// C linkage leaves the parameter types out of the linked name, so a declaration here that drifts
// from the definition would still link.
void TCPConnectionGetOutput(ZQXF_ExternalFunction_type* call);
void TCPConnectionGetSource(ZQXF_ExternalFunction_type* call);
void TCPConnectionSignalSourceEnd(ZQXF_ExternalFunction_type* call);
}

namespace {

// Derives an output or a source of the connection, with the protocol
// (none: raw); null when the function refused (the fault in host.fault).
libtest::External* Derive(libtest::Host& host, TCPSocket* s, Kind kind,
                          tcptest::Protocol* protocol = nullptr) {
    // Both subfunctions get the same three arguments in the same order: connection, counter,
    // protocol. The counter and an absent protocol are passed as missing values, not left off, so
    // the protocol is third in every call.
    host.Reset(kind);
    host.AddOpaque(&s->Header);
    host.AddMissing(Kind::Counter);
    if (protocol != nullptr) {
        host.AddOpaque(&protocol->p.Header);
    } else {
        host.AddMissing(Kind::Opaque);
    }
    if (kind == Kind::Output) {
        TCPConnectionGetOutput(host.Call());
    } else {
        TCPConnectionGetSource(host.Call());
    }
    return host.faulted ? nullptr : host.externalResult;
}

// Checks nothing itself: a failed write shows up in host.fault or in the connection record, and
// the test has to look there.
void Write(libtest::Host& host, libtest::External* out, const std::string& bytes) {
    out->write(host.Environment(), out->user, bytes.data(), int32_t(bytes.size()));
}

// Takes a count of 0 as the end. The count is cleared before each call, so a read that faults
// without setting it also ends the loop, and the guard stops a source that never reports its end
// after 10000 reads. A small size forces the content across several reads.
std::string ReadToEnd(libtest::Host& host, libtest::External* in, int32_t size = 4096) {
    std::string all;
    std::vector<char> buffer(static_cast<size_t>(size));
    for (int guard = 0; guard < 10000; ++guard) {
        int32_t count = 0;
        in->read(host.Environment(), in->user, size, buffer.data(), &count);
        if (count == 0) break;
        all.append(buffer.data(), size_t(count));
    }
    return all;
}

// Protocol objects count their references as ZQIOPROT's do.
extern "C" ZQ_ZqxHeader_t* CopyProtocol(ZQXF_SubEnvironment_type*, ZQ_ZqxHeader_t* value) {
    // The header's address is used as that of the whole object, which holds only while Header is
    // the first member of IOProtocol.
    ++reinterpret_cast<IOProtocol*>(value)->UsageCount;
    return value;
}
// Nothing is freed at 0, because the object is a member of the test's own CountedProtocol and goes
// with it.
extern "C" void ReleaseProtocol(ZQXF_SubEnvironment_type*, ZQ_ZqxHeader_t* value) {
    --reinterpret_cast<IOProtocol*>(value)->UsageCount;
}

// The base constructor sets the count to 1 and leaves the header zeroed. With the callbacks filled
// in here, a stream can take and drop a reference, so a count of 2 means a stream still holds the
// protocol and 1 means it has let go.
struct CountedProtocol : tcptest::Protocol {
    explicit CountedProtocol(IOProtocolType type, const std::string& mark = "")
        : tcptest::Protocol(type, mark) {
        p.Header.version = ZQXF_API_VERSION;
        p.Header.copy = CopyProtocol;
        p.Header.release = ReleaseProtocol;
    }
};

}  // namespace

TEST(ConnectionOutput, OneAtATimeAndEndedByItsProtocol) {
    Pair pair;
    libtest::Host host;
    CountedProtocol multi(IOProtocol_MultiPacket);
    libtest::External* out = Derive(host, pair.s, Kind::Output, &multi);
    ASSERT_NE(out, nullptr) << host.fault;
    EXPECT_EQ(multi.p.UsageCount, 2);
    // A second host keeps the refusal's fault apart from the first host, whose environment the
    // open output still uses.
    libtest::Host other;
    EXPECT_EQ(Derive(other, pair.s, Kind::Output), nullptr);
    EXPECT_EQ(other.fault,
              "Attempt to derive a second sink, this object allows only one active sink.");
    Write(host, out, "hello");
    out->disconnect(host.Environment(), out->user);
    // A multi-packet output cannot be opened again; its successor can be made.
    out->reconnect(host.Environment(), out->user);
    EXPECT_EQ(host.fault,
              "This type of external output does not allow dynamic reopen with this type of I/O "
              "Protocol");
    // Terminating, not disconnecting, gives back the protocol reference and frees the connection's
    // one output place, so the next Derive succeeds.
    out->terminate(host.Environment(), out->user);
    EXPECT_EQ(multi.p.UsageCount, 1);
    libtest::External* raw = Derive(other, pair.s, Kind::Output);
    ASSERT_NE(raw, nullptr) << other.fault;
    Write(other, raw, "raw");
    raw->disconnect(other.Environment(), raw->user);
    // Unlike the multi-packet output, a raw one reopens without a fault. It adds no framing, so
    // the bytes of both openings run together on the wire.
    raw->reconnect(other.Environment(), raw->user);
    EXPECT_FALSE(other.faulted) << other.fault;
    Write(other, raw, " again");
    raw->disconnect(other.Environment(), raw->user);
    raw->terminate(other.Environment(), raw->user);
    // ReadAll returns at the end of input, so the record has to be closed first or the read would
    // wait forever.
    TCPSocketCloseRecord(pair.s);
    // The peer sees 00 00 00 05 and "hello", then the four zero bytes that end the multi-packet
    // stream, then the raw bytes with no lengths.
    EXPECT_EQ(ReadAll(pair.peer), Packet("hello") + Length(0) + "raw again");
}

TEST(ConnectionOutput, ASinglePacketOutputIsRefused) {
    Pair pair;
    libtest::Host host;
    CountedProtocol single(IOProtocol_SinglePacket);
    EXPECT_EQ(Derive(host, pair.s, Kind::Output, &single), nullptr);
    EXPECT_EQ(host.fault,
              "This object does not support deriving external output objects with the specified "
              "(IOProtocolSinglePacket) I/O Protocol");
    // A refusal must leave no trace: the protocol's count is back at 1 and the connection is not
    // marked as having an output, so another could still be derived.
    EXPECT_EQ(single.p.UsageCount, 1);
    EXPECT_FALSE(TCP_Test(pair.s, TCP_HasDerivedSink));
}

TEST(ConnectionOutput, ItsNameIsThePeersAtMost256Characters) {
    Pair pair;
    libtest::Host host;
    libtest::External* out = Derive(host, pair.s, Kind::Output);
    ASSERT_NE(out, nullptr);
    int32_t hasName = 0, length = 0;
    out->hasName(host.Environment(), out->user, &hasName);
    out->nameLength(host.Environment(), out->user, &length);
    EXPECT_EQ(hasName, 1);
    // nameLength reports the upper bound of 256, not the real length. The call to name below
    // overwrites the same variable with the number of characters it stored.
    EXPECT_EQ(length, 256);
    char name[300];
    out->name(host.Environment(), out->user, name, 256, &length);
    EXPECT_GT(length, 0);
    EXPECT_LE(length, 256);
    out->disconnect(host.Environment(), out->user);
    out->terminate(host.Environment(), out->user);
}

TEST(ConnectionOutput, WritingAfterThePeerClosedRecordsError5) {
    Pair pair;
    libtest::Host host;
    libtest::External* in = Derive(host, pair.s, Kind::ExternalSource);
    ASSERT_NE(in, nullptr);
    WriteAll(pair.peer, "bye");
    pair.ClosePeer();
    // Reading to the end consumes "bye" and lets the connection find out that the peer has closed
    // before anything is written.
    EXPECT_EQ(ReadToEnd(host, in), "bye");
    libtest::Host writer;
    libtest::External* out = Derive(writer, pair.s, Kind::Output);
    ASSERT_NE(out, nullptr);
    Write(writer, out, "late");
    EXPECT_TRUE(TCP_Test(pair.s, TCP_IsInError));
    {
        // The error text belongs to the shared record, so it is read under the record's lock. The
        // braces drop the lock before the terminate calls, since the mutex is not recursive and a
        // second lock on this thread would deadlock.
        std::lock_guard<std::mutex> lock(pair.s->Lock);
        EXPECT_STREQ(pair.s->ErrorText, "ENOTCONN Underlying TCP socket is not connected.");
    }
    out->terminate(writer.Environment(), out->user);
    in->sourceTerminate(host.Environment(), in->user);
}

TEST(ConnectionSource, ASignalledEndStopsItAndDerivingClearsIt) {
    Pair pair;
    libtest::Host host;
    // Uses a host of its own, so that signalling in the middle of a test leaves the source's host
    // and its fault untouched.
    auto signal = [&] {
        libtest::Host h;
        h.Reset(Kind::None);
        h.AddOpaque(&pair.s->Header);
        TCPConnectionSignalSourceEnd(h.Call());
    };
    // This signal comes before any source exists. Deriving one clears it, which is why the first
    // read below still delivers "first".
    signal();
    libtest::External* in = Derive(host, pair.s, Kind::ExternalSource);
    ASSERT_NE(in, nullptr);
    libtest::Host other;
    EXPECT_EQ(Derive(other, pair.s, Kind::ExternalSource), nullptr);
    EXPECT_EQ(other.fault,
              "Attempt to derive a second source, this object allows only one active source.");
    WriteAll(pair.peer, "first");
    char buffer[64];
    int32_t count = 0;
    // The read asks for 64 bytes but returns with the 5 that have arrived; it does not wait for a
    // full buffer.
    in->read(host.Environment(), in->user, 64, buffer, &count);
    EXPECT_EQ(std::string(buffer, size_t(count)), "first");
    // With the source active the signal holds: the next read reports 0, the end, although "second"
    // has been sent.
    signal();
    WriteAll(pair.peer, "second");
    in->read(host.Environment(), in->user, 64, buffer, &count);
    EXPECT_EQ(count, 0);
    in->sourceTerminate(host.Environment(), in->user);
    EXPECT_FALSE(TCP_Test(pair.s, TCP_HasDerivedSource));
}

TEST(ConnectionSource, EachFramingThroughTheSource) {
    struct Case {
        IOProtocolType type;
        std::string mark;
        std::string sent;
        std::string content;
    };
    // Each case ends for its own reason: after the first packet although a second one follows, at
    // the zero length, or at the end mark, which is not delivered. The peer stays open, so the end
    // has to come from the framing.
    const Case cases[] = {
        {IOProtocol_SinglePacket, "", Packet("one") + Packet("two"), "one"},
        {IOProtocol_MultiPacket, "", Packet("one") + Packet("two") + Length(0), "onetwo"},
        {IOProtocol_EndDelimited, "\r\n.\r\n", "abc\r\n.\r\nrest", "abc"},
    };
    for (const Case& c : cases) {
        Pair pair;
        libtest::Host host;
        CountedProtocol protocol(c.type, c.mark);
        libtest::External* in = Derive(host, pair.s, Kind::ExternalSource, &protocol);
        ASSERT_NE(in, nullptr) << host.fault;
        WriteAll(pair.peer, c.sent);
        // Reads of 3 bytes split "onetwo" over two calls and are shorter than the 5-byte end mark,
        // so the source has to keep its place in the framing between calls.
        EXPECT_EQ(ReadToEnd(host, in, 3), c.content) << c.type;
        EXPECT_FALSE(TCP_Test(pair.s, TCP_IsInError)) << c.type;
        in->sourceTerminate(host.Environment(), in->user);
        EXPECT_EQ(protocol.p.UsageCount, 1);
    }
}

// Deriving accepts the unknown type; the fault appears at the first read.
TEST(ConnectionSource, AnUnknownProtocolTypeIsAFaultOfTheRead) {
    Pair pair;
    libtest::Host host;
    CountedProtocol broken(IOProtocol_Unsupported);
    libtest::External* in = Derive(host, pair.s, Kind::ExternalSource, &broken);
    ASSERT_NE(in, nullptr);
    char buffer[8];
    // Starting from -1 proves that the read itself stored the 0.
    int32_t count = -1;
    in->read(host.Environment(), in->user, 8, buffer, &count);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(host.fault, "Encountered unknown or unsupported I/O protocol type");
    in->sourceTerminate(host.Environment(), in->user);
}
