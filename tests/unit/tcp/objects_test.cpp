// Socket objects through their external functions: services opened,
// accepting and refusing, connections opened to hosts that are there and
// that are not, error texts, status reports, dumps and the version pair.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "tests/unit/smalllibs/host.h"
#include "libraries/tcp/net/libzqnet.h"
#include "tests/unit/tcp/tcp_test_support.h"

using namespace tcptest;
using libtest::Kind;

extern "C" {
// Drives the socket library's external functions as a calling program would. A test resets a host
// with the kind of result it expects, adds the arguments by position, makes the call and reads the
// result or fault text back from the same host. Two sorts of failure are kept apart: a refused
// argument faults the call, while a network failure or a port out of range still yields a socket
// object, whose error text the status report gives. Sockets taken from a host belong to the test,
// which releases them. The address and error-text tests call the library's internal helpers
// directly, without a host.
void TCPServiceOpen(ZQXF_ExternalFunction_type* call);
void TCPServiceGetPort(ZQXF_ExternalFunction_type* call);
void TCPServiceAcceptConnection(ZQXF_ExternalFunction_type* call);
void TCPServiceClose(ZQXF_ExternalFunction_type* call);
void TCPServiceGetStatusReport(ZQXF_ExternalFunction_type* call);
void TCPConnectionOpen(ZQXF_ExternalFunction_type* call);
void TCPConnectionDump(ZQXF_ExternalFunction_type* call);
void TCPConnectionClose(ZQXF_ExternalFunction_type* call);
void TCPConnectionIsInError(ZQXF_ExternalFunction_type* call);
void TCPConnectionGetLine(ZQXF_ExternalFunction_type* call);
void TCPConnectionGetCharacters(ZQXF_ExternalFunction_type* call);
void TCPLibraryVersion(ZQXF_ExternalFunction_type* call);
}

namespace {

// A service opened by the function with the counters (a negative one left out).
TCPSocket* OpenService(libtest::Host& host, int32_t port, int32_t queue = -1) {
    host.Reset(Kind::Opaque);
    if (port >= 0)
        host.AddCounter(port);
    else
        host.AddMissing(Kind::Counter);
    // The descriptor stays left out because giving it together with a port is a fault of its own.
    host.AddMissing(Kind::Counter);
    // Zero counts as given, so a queue size of 0 reaches the library's own range check; only a
    // negative value means left out.
    if (queue >= 0)
        host.AddCounter(queue);
    else
        host.AddMissing(Kind::Counter);
    TCPServiceOpen(host.Call());
    // After a fault no result is taken, and the fault text stays in the host for the caller to
    // compare. Otherwise the caller owns the socket and has to release it.
    return host.faulted ? nullptr : AsSocket(host.TakeResult());
}

// Works on a host of its own, so a result still held in the caller's host survives. The stream
// starts with "old" in it: "<empty>" therefore shows that the call cleared earlier text, and a
// call that left the stream alone would return "old".
std::string StatusReport(TCPSocket* s) {
    libtest::Host host;
    host.Reset(Kind::None);
    host.AddOpaque(&s->Header);
    libtest::Argument& report = host.AddStream("old");
    TCPServiceGetStatusReport(host.Call());
    EXPECT_FALSE(host.faulted) << host.fault;
    return report.items.empty() ? "<empty>" : report.items[0].text;
}

// Resets the host first, which drops the previous call's result, so callers copy or take what they
// need before the next use. A fault is not checked here.
void CallOn(TCPSocket* s, Kind result, void (*function)(ZQXF_ExternalFunction_type*),
            libtest::Host& host) {
    host.Reset(result);
    host.AddOpaque(&s->Header);
    function(host.Call());
}

}  // namespace

TEST(Service, OpenedWithoutAPortListensOnOneTheSystemChose) {
    libtest::Host host;
    TCPSocket* service = OpenService(host, -1);
    ASSERT_NE(service, nullptr);
    host.Reset(Kind::Counter);
    host.AddOpaque(&service->Header);
    TCPServiceGetPort(host.Call());
    // Copied out because the host is reset for the calls below, while the port is needed again for
    // the client and the second service.
    const int port = host.counterResult;
    EXPECT_GT(port, 0);
    EXPECT_EQ(StatusReport(service), "<empty>");

    // A client comes; the connection accepted knows its peer.
    const int client = Connect(port);
    // The client connects first, on this same thread: the system completes the connection from the
    // listen queue, so the accept finds it waiting instead of blocking the test.
    CallOn(service, Kind::Opaque, TCPServiceAcceptConnection, host);
    TCPSocket* connection = AsSocket(host.TakeResult());
    ASSERT_NE(connection, nullptr);
    EXPECT_TRUE(TCP_Test(connection, TCP_IsConnected));
    EXPECT_STREQ(connection->PeerIP, "127.0.0.1");

    // A port in use: the second service is in error, its report says why.
    libtest::Host other;
    TCPSocket* second = OpenService(other, port);
    ASSERT_NE(second, nullptr);
    EXPECT_TRUE(TCP_Test(second, TCP_IsInError));
    // rfind with position 0 matches only at the start, so this checks the prefix and leaves the
    // system's wording after the dash open.
    EXPECT_EQ(StatusReport(second).rfind("EADDRINUSE Failed to create service (listen) port - ", 0),
              0u)
        << StatusReport(second);

    // Closed, it accepts nothing: error 4 on the service, the connection unconnected.
    CallOn(service, Kind::None, TCPServiceClose, host);
    CallOn(service, Kind::Opaque, TCPServiceAcceptConnection, host);
    TCPSocket* none = AsSocket(host.TakeResult());
    ASSERT_NE(none, nullptr);
    EXPECT_FALSE(TCP_Test(none, TCP_IsConnected));
    EXPECT_FALSE(TCP_Test(none, TCP_IsInError));
    EXPECT_EQ(StatusReport(service), "ENOTCONN Underlying TCP socket was never connected.");
    close(client);
    for (TCPSocket* s : {service, connection, second, none}) Release(s);
}

TEST(Service, RefusedArguments) {
    libtest::Host host;
    EXPECT_EQ(OpenService(host, -1, 0), nullptr);
    EXPECT_EQ(host.fault, "Invalid queue-size, 0 < queuesize < 1024");
    // Built by hand, since OpenService never passes a descriptor: 5000 is the port and 3 the
    // descriptor.
    host.Reset(Kind::Opaque);
    host.AddCounter(5000);
    host.AddCounter(3);
    TCPServiceOpen(host.Call());
    EXPECT_EQ(host.fault, "Must Specify either port-number or listen-socket-descriptor, not both");
    // Unlike the two refusals above, a port beyond 64000 does not fault: an object comes back with
    // the reason in its report.
    TCPSocket* far = OpenService(host, 65001);
    ASSERT_NE(far, nullptr);
    EXPECT_EQ(StatusReport(far), "ENOTCONN Specified Port is out of range (1 to 64000).");
    Release(far);
}

namespace {

// Only a fault fails the test here. A connection that could not be made still comes back as an
// object, for the caller to examine.
TCPSocket* OpenConnection(libtest::Host& host, const std::string& name, int32_t port) {
    host.Reset(Kind::Opaque);
    host.AddStream(name);
    host.AddCounter(port);
    host.AddMissing(Kind::Counter);
    TCPConnectionOpen(host.Call());
    EXPECT_FALSE(host.faulted) << host.fault;
    return AsSocket(host.TakeResult());
}

}  // namespace

TEST(Connection, OpenedToAHostThatIsThereOrNot) {
    int port = 0;
    const int listener = Listen(&port);
    libtest::Host host;
    TCPSocket* good = OpenConnection(host, "127.0.0.1", port);
    EXPECT_TRUE(TCP_Test(good, TCP_IsConnected));
    CallOn(good, Kind::Stream, TCPConnectionDump, host);
    for (const char* line : {"IsBuffering <1>\n", "ProtocolType <1>\n", "IsConnected <1>\n"}) {
        EXPECT_NE(host.streamResult.find(line), std::string::npos) << host.streamResult;
    }
    EXPECT_EQ(host.streamResult.rfind("\nDumping p_TCPSk <", 0), 0u);

    // Closing twice: the second does nothing.
    CallOn(good, Kind::None, TCPConnectionClose, host);
    CallOn(good, Kind::None, TCPConnectionClose, host);
    EXPECT_FALSE(TCP_Test(good, TCP_IsConnected));
    EXPECT_FALSE(TCP_Test(good, TCP_IsInError));
    // With the listener gone nothing answers on this port, which is what makes the next open to it
    // fail as refused.
    close(listener);

    // Refused: the text names the cause the system gave.
    TCPSocket* refused = OpenConnection(host, "127.0.0.1", port);
    EXPECT_TRUE(TCP_Test(refused, TCP_IsInError));
    const std::string text = StatusReport(refused);
    EXPECT_EQ(text.rfind("ECONNREFUSED Failed to connect to the specified host/port - ", 0), 0u)
        << text;
    EXPECT_EQ(text.back(), '.');

    // The .invalid domain is reserved never to resolve, so this open fails on the name and not on
    // the port.
    TCPSocket* nowhere = OpenConnection(host, "no-such-host.invalid", port);
    EXPECT_TRUE(TCP_Test(nowhere, TCP_IsInError));
    EXPECT_EQ(StatusReport(nowhere).rfind("ENOTSOCK Socket Error", 0), 0u) << StatusReport(nowhere);
    CallOn(nowhere, Kind::Switch, TCPConnectionIsInError, host);
    EXPECT_TRUE(host.switchResult);
    for (TCPSocket* s : {good, refused, nowhere}) Release(s);
}

// Passes a protocol record where a socket is expected. The wrong type has to be reported like an
// absent argument, before any socket field is read from it.
TEST(Connection, AWrongObjectIsRefusedNotRead) {
    libtest::Host host;
    tcptest::Protocol protocol(IOProtocol_MultiPacket);
    host.Reset(Kind::Switch);
    host.AddOpaque(&protocol.p.Header);
    TCPConnectionIsInError(host.Call());
    EXPECT_EQ(host.fault, "Opaque shelf argument at position 1 is NULL");
}

// An optional counter or switch given as another type is refused with the
// text of its kind and position; the descriptor of a service counts as left
// out instead.
TEST(Arguments, AnOptionalArgumentOfAnotherTypeIsRefusedByItsPosition) {
    // Positions in the fault text count from 1 and include the connection record. For
    // TCPConnectionGetLine with {Switch, Stream}, the stream is the second entry but the third
    // argument, hence "position 3".
    struct Case {
        void (*function)(ZQXF_ExternalFunction_type*);
        bool onConnection;  // the connection record comes first
        std::vector<Kind> arguments;  // Kind::Stream: the wrong type; others left out
        const char* fault;
    };
    // Each row holds exactly one Stream, so the fault can come only from that argument; the rest
    // are validly left out.
    const Case cases[] = {
        {TCPServiceOpen,
         false,
         {Kind::Stream, Kind::Counter, Kind::Counter},
         "Counter shelf argument at position 1 is NULL"},
        {TCPServiceOpen,
         false,
         {Kind::Counter, Kind::Counter, Kind::Stream},
         "Specified Counter shelf argument at position 3 is NULL"},
        {TCPConnectionGetLine,
         true,
         {Kind::Stream, Kind::Counter},
         "Specified Switch shelf argument at position 2 is NULL"},
        {TCPConnectionGetLine,
         true,
         {Kind::Switch, Kind::Stream},
         "Specified Counter shelf argument at position 3 is NULL"},
        {TCPConnectionGetCharacters,
         true,
         {Kind::Counter, Kind::Counter, Kind::Stream},
         "Specified Counter shelf argument at position 4 is NULL"},
    };
    Pair pair;
    for (const Case& c : cases) {
        // A fresh host for each row keeps one row's fault from passing for the next one's.
        libtest::Host host;
        host.Reset(c.onConnection ? Kind::Stream : Kind::Opaque);
        if (c.onConnection) host.AddOpaque(&pair.s->Header);
        for (Kind kind : c.arguments) {
            // The text "10" reads as a number, yet must be refused and not converted.
            if (kind == Kind::Stream)
                host.AddStream("10");
            else
                host.AddMissing(kind);
        }
        c.function(host.Call());
        EXPECT_TRUE(host.faulted) << c.fault;
        EXPECT_EQ(host.fault, c.fault);
    }
}

// An accepted peer's address is written as inet_ntop writes it: every
// byte value in every place, with one, two and three digits, and the
// widest address fills the buffer exactly.
TEST(Service, APeerAddressIsDottedAsInetNtopWritesIt) {
    for (unsigned b = 0; b < 256; ++b) {
        for (int place = 0; place < 4; ++place) {
            unsigned char bytes[4] = {127, 0, 10, 255};
            bytes[place] = static_cast<unsigned char>(b);
            uint32_t address;
            // Copying the bytes keeps them in network order in memory, as in_addr expects,
            // whatever the machine's own byte order.
            std::memcpy(&address, bytes, sizeof address);
            char expected[INET_ADDRSTRLEN];
            const in_addr a{address};
            ASSERT_NE(inet_ntop(AF_INET, &a, expected, sizeof expected), nullptr);
            char text[NET_DottedLength];
            // Filling with 'x' leaves no stray zero byte behind, so the comparison holds only if
            // the function writes its own terminator.
            std::memset(text, 'x', sizeof text);
            ASSERT_STREQ(NET_WriteDotted(address, text), expected);
        }
    }
    char widest[NET_DottedLength];
    // Fifteen characters and the terminator; with all bytes equal, byte order plays no part.
    EXPECT_STREQ(NET_WriteDotted(0xffffffffu, widest), "255.255.255.255");
}

TEST(ErrorTexts, ATimeOutHasNoSystemCauseAndAFailureItsSystemText) {
    TCPSocket* s = TCPSocketMake(false);
    // SetErrorMsg takes the cause from the last socket error, so it is cleared first; a value left
    // from an earlier call could otherwise show up in the text.
    SetLastSocketError(0);
    SetErrorMsg(s, TCP_err_WriteTimedOut);
    EXPECT_STREQ(s->ErrorText, "ETIMEDOUT Last write operation timed out.");
    // With a cause set, the text is built from its symbol, the message, " - ", the system's text
    // and a full stop.
    SetLastSocketError(ECONNRESET);
    SetErrorMsg(s, TCP_err_Read);
    EXPECT_EQ(
        std::string(s->ErrorText),
        std::string("ECONNRESET Failed to read from connection - ") + strerror(ECONNRESET) + ".");
    SetLastSocketError(0);
    SetErrorMsg(s, 99);
    EXPECT_STREQ(s->ErrorText, "EINTERNAL Internal error.");
    EXPECT_STREQ(GetSymbolicErrorMsg(EWOULDBLOCK), "EWOULDBLOCK");
    EXPECT_STREQ(GetSymbolicErrorMsg(10101), "EDISCON");
    // A code without a symbol gives an empty string, not a null pointer, which EXPECT_STREQ would
    // tell apart.
    EXPECT_STREQ(GetSymbolicErrorMsg(EPERM), "");
    Release(s);
}

TEST(Version, TextNamesTheLibraryAndItsBuild) {
    libtest::Host host;
    host.Reset(Kind::Stream);
    TCPLibraryVersion(host.Call());
    EXPECT_EQ(host.streamResult.rfind("ZQTCP 2.1 [Build 001 - Aug 15 2000 15:32:30] ", 0), 0u)
        << host.streamResult;
    // The entry called through LIBRARY_FILE must give the same full text as the one linked into
    // the test, including the part after the prefix checked above.
    EXPECT_EQ(libtest::CallLoadedEntry(LIBRARY_FILE, "TCPLibraryVersion"), host.streamResult);
}
