// TCP services: a listening socket that a program opens on a port (or is
// handed as a descriptor) and on which it accepts connections one by one.
// Failures of the socket are recorded in the service, never raised.
#include <arpa/inet.h>
#include <sys/socket.h>

#include "libraries/tcp/net/libzqnet.h"
#include "libraries/tcp/zqtcp/zqtcp.h"
#include "libraries/tcp/xfhelp/zqxfhelp.h"

namespace {

// The ports and listen queues accepted; 0 asks the system for a free port.
constexpr int32_t kHighestPort = 65000;
constexpr int32_t kLargestQueue = 1024;
// Stays in force when argument 3 is left out, because TCP_OptionalCounter writes to its target
// only after it has found a shelf.
constexpr int32_t kDefaultQueue = 5;

// A new record of the kind, set as the call's opaque result.
TCPSocket* ReturnNewSocket(ZQXF_ExternalFunction_type* call, bool isListen) {
    TCPSocket* s = TCPSocketCreator(call, isListen);
    if (s == nullptr) return nullptr;
    // A failed hand-over gives the caller null and so no pointer to the record, which must
    // therefore be released here.
    if (TCP_FailedWith(call, call, call->table->SetOpaqueReturnValue(call, &s->Header))) {
        TCPSocketRelease_fn(nullptr, &s->Header);
        return nullptr;
    }
    return s;
}

}  // namespace

ZQTCP_EXPORT ZQ_ZqxHeader_t* TCPServiceCreator(ZQXF_SubEnvironment_type* environment) {
    TCPSocket* s = TCPSocketCreator(environment, true);
    return s != nullptr ? &s->Header : nullptr;
}

ZQTCP_EXPORT void TCPServiceOpen(ZQXF_ExternalFunction_type* call) {
    int32_t port = 0, descriptor = -1, queue = kDefaultQueue;
    const TCPArgument portGiven =
        TCP_OptionalCounter(call, 1, "Counter shelf argument at position %d is NULL", &port);
    if (portGiven == TCPArgument::Faulted) return;
    // The null text makes an argument 2 that is not a counter count as missing instead of raising
    // an exception.
    const TCPArgument descriptorGiven = TCP_OptionalCounter(call, 2, nullptr, &descriptor);
    if (descriptorGiven == TCPArgument::Faulted) return;
    if (portGiven == TCPArgument::Given && descriptorGiven == TCPArgument::Given) {
        HLP_RaiseException(call, 0,
                           "Must Specify either port-number or listen-socket-descriptor, not both");
        return;
    }
    const TCPArgument queueGiven = TCP_OptionalCounter(call, 3, TCP_NotCounter, &queue);
    if (queueGiven == TCPArgument::Faulted) return;
    // Tested only when given, as the default lies within the range. A bad size is raised even
    // beside a descriptor, for which the queue is not used.
    if (queueGiven == TCPArgument::Given && (queue < 1 || queue > kLargestQueue)) {
        HLP_RaiseException(call, 0, "Invalid queue-size, 0 < queuesize < 1024");
        return;
    }
    // The record becomes the result before any socket is tried, so a failure below still reaches
    // the program as a service in error.
    TCPSocket* s = ReturnNewSocket(call, true);
    if (s == nullptr) return;
    int sk;
    if (descriptorGiven == TCPArgument::Given) {
        // A given descriptor is taken as it is. With neither argument given, port keeps its 0,
        // passes the range test and asks for a free port.
        sk = descriptor;
    } else if (port < 0 || port > kHighestPort) {
        TCP_RecordError(s, TCP_err_PortRange);
        return;
    } else {
        sk = CreateServerSocket(port, queue);
    }
    if (sk >= 0) {
        TCPSocketAdopt(s, sk);
    } else {
        // Also reached by a given negative descriptor: -1 is not adopted but recorded as a bind
        // failure.
        TCP_RecordError(s, TCP_err_Bind);
    }
}

ZQTCP_EXPORT void TCPServiceAcceptConnection(ZQXF_ExternalFunction_type* call) {
    TCPSocket* service = TCP_TakeSocket(call, 1);
    if (service == nullptr) return;
    TCPSocket* connection = ReturnNewSocket(call, false);
    // On this and the later early returns the program gets a connection that was never connected;
    // the reason stands in the service, not in the connection.
    if (connection == nullptr || TCP_Test(service, TCP_IsInError)) return;
    if (!TCP_Test(service, TCP_IsConnected)) {
        TCP_RecordError(service, TCP_err_NeverConnected);
        return;
    }
    // The accept tells the peer's address, which need not be asked again.
    uint32_t peer = 0;
    const int sk = NET_Accept(service->sk, &peer, nullptr);
    if (sk < 0) {
        // Unlike the case above there is a listening socket here, so the service is shut as well
        // as marked.
        TCP_Fail(service, TCP_err_Accept);
        return;
    }
    char ip[TCP_PeerIPSize];
    TCPSocketAdoptPeer(connection, sk, NET_WriteDotted(peer, ip));
}

ZQTCP_EXPORT void TCPServiceGetPort(ZQXF_ExternalFunction_type* call) {
    TCPSocket* s = TCP_TakeSocket(call, 1);
    if (s == nullptr) return;
    int32_t port = 0;
    // A service that is not open, or is in error, reports port 0.
    if (TCP_Test(s, TCP_IsConnected) && !TCP_Test(s, TCP_IsInError)) {
        sockaddr_in address{};
        socklen_t length = sizeof address;
        if (getsockname(s->sk, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            // The port comes in network byte order: 8080 is stored as the bytes 1F 90, which a
            // little-endian machine would read as 36895.
            port = ntohs(address.sin_port);
        }
    }
    call->table->SetCounterReturnValue(call, port);
    TCP_Failed(call, call);
}

// Services share these bodies with connections; for a listening record the close sends no protocol
// message and goes straight to the shut.
ZQTCP_EXPORT void TCPServiceClose(ZQXF_ExternalFunction_type* call) { TCPSocketClose(call); }
ZQTCP_EXPORT void TCPServiceIsOpen(ZQXF_ExternalFunction_type* call) { TCPSocketIsConnected(call); }
ZQTCP_EXPORT void TCPServiceIsInError(ZQXF_ExternalFunction_type* call) {
    TCPSocketIsInError(call);
}
ZQTCP_EXPORT void TCPServiceGetStatusReport(ZQXF_ExternalFunction_type* call) {
    TCPSocketGetStatusReport(call);
}
ZQTCP_EXPORT void TCPServiceDump(ZQXF_ExternalFunction_type* call) { TCPSocketDump(call); }
