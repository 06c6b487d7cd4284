// The exported entry points of the TCP library ZQTCP, the names programs
// call; everything else is hidden.
#pragma once

#include "zqxf.h"

// Declares the C-linkage functions through which a program makes, copies, releases and operates on
// services, connections, the library object and the HTTP server. A creator takes the environment
// and returns an object header, a copy or release function takes such a header, and an operation
// takes one call record and returns nothing, so its arguments, results and faults travel through
// that record. C linkage leaves parameter types out of the symbol names: none of these can be
// overloaded, and a caller that binds by name gets no linker error when a signature changes. The
// visibility attribute exports a name even when the build hides symbols by default.
#define ZQTCP_EXPORT extern "C" __attribute__((visibility("default")))

// Socket objects and the library's version (zqtcp.cpp).
ZQTCP_EXPORT ZQ_ZqxHeader_t* TCPSocketCopy_fn(ZQXF_SubEnvironment_type*, ZQ_ZqxHeader_t* value);
// Services and connections both rest on TCPSocket, whose UsageCount starts at 1, so this pair
// serves both: after one copy, two releases are needed.
ZQTCP_EXPORT void TCPSocketRelease_fn(ZQXF_SubEnvironment_type*, ZQ_ZqxHeader_t* value);
ZQTCP_EXPORT void TCPLibraryVersion(ZQXF_ExternalFunction_type* call);
ZQTCP_EXPORT void TCPIsVersionCompatible(ZQXF_ExternalFunction_type* call);

// Services (tcpsrv.cpp).
ZQTCP_EXPORT ZQ_ZqxHeader_t* TCPServiceCreator(ZQXF_SubEnvironment_type* environment);
ZQTCP_EXPORT void TCPServiceOpen(ZQXF_ExternalFunction_type* call);
ZQTCP_EXPORT void TCPServiceAcceptConnection(ZQXF_ExternalFunction_type* call);
ZQTCP_EXPORT void TCPServiceGetPort(ZQXF_ExternalFunction_type* call);
ZQTCP_EXPORT void TCPServiceClose(ZQXF_ExternalFunction_type* call);
ZQTCP_EXPORT void TCPServiceIsOpen(ZQXF_ExternalFunction_type* call);
ZQTCP_EXPORT void TCPServiceIsInError(ZQXF_ExternalFunction_type* call);
ZQTCP_EXPORT void TCPServiceGetStatusReport(ZQXF_ExternalFunction_type* call);
ZQTCP_EXPORT void TCPServiceDump(ZQXF_ExternalFunction_type* call);

// Connections, their outputs and sources (tcpcon.cpp).
ZQTCP_EXPORT ZQ_ZqxHeader_t* TCPConnectionCreator(ZQXF_SubEnvironment_type* environment);
ZQTCP_EXPORT void TCPConnectionOpen(ZQXF_ExternalFunction_type* call);
ZQTCP_EXPORT void TCPConnectionPut(ZQXF_ExternalFunction_type* call);
ZQTCP_EXPORT void TCPConnectionGetCharacters(ZQXF_ExternalFunction_type* call);
ZQTCP_EXPORT void TCPConnectionGetLine(ZQXF_ExternalFunction_type* call);
// Received bytes can already sit in the record's push-back or read-ahead buffer, so the state of
// the descriptor alone cannot answer this.
ZQTCP_EXPORT void TCPConnectionHasCharactersToRead(ZQXF_ExternalFunction_type* call);
ZQTCP_EXPORT void TCPConnectionSetBuffering(ZQXF_ExternalFunction_type* call);
ZQTCP_EXPORT void TCPConnectionSignalSourceEnd(ZQXF_ExternalFunction_type* call);
// The descriptor can stay open in the Closing state while the sender thread drains its queue, so a
// finished close need not mean that the last bytes have been sent.
ZQTCP_EXPORT void TCPConnectionClose(ZQXF_ExternalFunction_type* call);
ZQTCP_EXPORT void TCPConnectionIsConnected(ZQXF_ExternalFunction_type* call);
ZQTCP_EXPORT void TCPConnectionIsInError(ZQXF_ExternalFunction_type* call);
ZQTCP_EXPORT void TCPConnectionGetStatusReport(ZQXF_ExternalFunction_type* call);
ZQTCP_EXPORT void TCPConnectionGetPeerIP(ZQXF_ExternalFunction_type* call);
ZQTCP_EXPORT void TCPConnectionGetPeerName(ZQXF_ExternalFunction_type* call);
ZQTCP_EXPORT void TCPConnectionDump(ZQXF_ExternalFunction_type* call);
ZQTCP_EXPORT void TCPConnectionGetOutput(ZQXF_ExternalFunction_type* call);
ZQTCP_EXPORT void TCPConnectionGetSource(ZQXF_ExternalFunction_type* call);

// The library object and the library's end (tcplib.cpp).
ZQTCP_EXPORT ZQ_ZqxHeader_t* TCPLibraryCopy_fn(ZQXF_SubEnvironment_type*, ZQ_ZqxHeader_t* value);
ZQTCP_EXPORT void TCPLibraryRelease_fn(ZQXF_SubEnvironment_type*, ZQ_ZqxHeader_t*);
ZQTCP_EXPORT ZQ_ZqxHeader_t* TCPLibraryCreator(ZQXF_SubEnvironment_type* environment);
ZQTCP_EXPORT void TCPLibraryDump(ZQXF_ExternalFunction_type* call);
// Without a call record there is no call to raise a fault on; the int is all that is returned. The
// wait for the sender threads is bounded by TCP_DrainMilliseconds, 10000 or ten seconds.
ZQTCP_EXPORT int zq_flib_end(void);

// The embedded HTTP server (httpsrv.cpp).
ZQTCP_EXPORT ZQ_ZqxHeader_t* HTTPuServerCopy_fn(ZQXF_SubEnvironment_type*, ZQ_ZqxHeader_t* value);
// AsSocket casts a header without checking its type, so a server's header must go to this pair and
// not to the one for socket records.
ZQTCP_EXPORT void HTTPuServerRelease_fn(ZQXF_SubEnvironment_type*, ZQ_ZqxHeader_t* value);
ZQTCP_EXPORT ZQ_ZqxHeader_t* HTTPuServerCreator(ZQXF_SubEnvironment_type* environment);
ZQTCP_EXPORT void HTTPuServerOpen(ZQXF_ExternalFunction_type* call);
ZQTCP_EXPORT void HTTPuServerGetTCPService(ZQXF_ExternalFunction_type* call);
ZQTCP_EXPORT void HTTPuServerIsInError(ZQXF_ExternalFunction_type* call);
ZQTCP_EXPORT void HTTPuServerGetStatusReport(ZQXF_ExternalFunction_type* call);
ZQTCP_EXPORT void HTTPuServerDump(ZQXF_ExternalFunction_type* call);
ZQTCP_EXPORT void HTTPuServerSetUrlMap(ZQXF_ExternalFunction_type* call);
ZQTCP_EXPORT void HTTPuServerAddUrl(ZQXF_ExternalFunction_type* call);
ZQTCP_EXPORT void HTTPuServerDeleteUrl(ZQXF_ExternalFunction_type* call);
ZQTCP_EXPORT void HTTPuServerGetUrlMap(ZQXF_ExternalFunction_type* call);
ZQTCP_EXPORT void HTTPuServerSetMimeMap(ZQXF_ExternalFunction_type* call);
ZQTCP_EXPORT void HTTPuServerAddMimeType(ZQXF_ExternalFunction_type* call);
ZQTCP_EXPORT void HTTPuServerDeleteMimeType(ZQXF_ExternalFunction_type* call);
ZQTCP_EXPORT void HTTPuServerGetMimeMap(ZQXF_ExternalFunction_type* call);
ZQTCP_EXPORT void HTTPuServerSetDocumentRoot(ZQXF_ExternalFunction_type* call);
ZQTCP_EXPORT void HTTPuServerGetDocumentRoot(ZQXF_ExternalFunction_type* call);
ZQTCP_EXPORT void HTTPuServerGetOptions(ZQXF_ExternalFunction_type* call);
ZQTCP_EXPORT void HTTPuServerSetOptions(ZQXF_ExternalFunction_type* call);
ZQTCP_EXPORT void HTTPuServerGetInfo(ZQXF_ExternalFunction_type* call);
