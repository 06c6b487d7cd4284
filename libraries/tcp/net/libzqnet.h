// The socket layer under everything that talks over the network: the TCP
// library and its HTTP server, the network utilities and the CGI relay.
//
// It works on plain descriptors of IPv4 sockets. Every call that a signal
// cuts short is restarted, timeouts are milliseconds (-1: no limit, the
// transfer itself blocks), and the C library's error number is left as the
// last socket error of the calling thread, captured at the call that failed.
// Transfers return the byte count, -1 for an error and -2 when the time ran
// out. Sends never raise SIGPIPE.
#pragma once

#include <cstdint>
#include <netinet/in.h>
#include <sys/select.h>

inline constexpr int NET_NoTimeLimit = -1;
inline constexpr int NET_TimedOut = -2;
// The all-ones address, which the lookups give for "no address".
inline constexpr uint32_t NET_NoAddress = 0xFFFFFFFFu;
// Longest official host name NET_GetHostByName copies (its buffer holds one more).
inline constexpr int NET_MaxHostName = 256;
// NET_GetNetworkDevices stores at most this many names of at most
// NET_DeviceNameLength characters each.
inline constexpr int NET_MaxDevices = 16;
inline constexpr int NET_DeviceNameLength = 16;
// A dotted IPv4 address with its terminator.
inline constexpr int NET_DottedLength = 16;

// Start and end, errors, time.
int NET_Startup();
int SocketStartup();
void NET_Cleanup();
void SocketCleanup();
int GetLastSocketError();
void SetLastSocketError(int error);
// The system's text of an error number, valid for the calling thread until its next call.
const char* NET_GetSocketErrorMsg(int error);
void Sleep_N_Seconds(int seconds);
// Close a descriptor of 1 or more; -1 for a descriptor below 1.
int CloseSocket(int s);
int CloseConnection(int s);
int NET_Close(int s);

// Creating sockets.
int CreateServerSocket(int port, int backlog);
int NET_Listen(int port);
int CreateClientSocket();
int NET_CreateUDPServerSocket(int port);
int NET_CreateUDPClientSocket();
// Host text: looked up by name when it begins with a letter, otherwise read
// as dotted decimal. 0, or -1 when the host has no address.
int MakeINetAddress(const char* host, int port, sockaddr_in* address);

// Connecting and accepting. Addresses are in network order, ports in host order.
int MakeConnection(int s, const char* host, int port);
// Connects the socket to the address; when a signal cuts the connect short,
// the outcome of the connection that goes on. 0, or -1 with the error.
int NET_ConnectAddress(int s, const sockaddr_in* address);
int NET_Connect(const char* host, int port);
int NET_Connect2(uint32_t address, int port);
int NET_TimedConnect(const char* host, int port, int timeout);
int NET_TimedConnect2(uint32_t address, int port, int timeout);
int HandleTimedConnect(int s, int timeout);
int SetNonBlocking(int s);
int ClearNonBlocking(int s);
// The peer's address and port as they stand in the socket address (network order).
int NET_Accept(int listenSocket, uint32_t* peerAddress, uint16_t* peerPort);
int AcceptConnection(int listenSocket);

// Sending.
int NET_send(int s, const void* bytes, int n, int flags);
int sendn(int s, const void* bytes, int n);
int PutInt(int s, int32_t value);
int SendPacketLength(int s, int32_t length);
int NET_TimedSend_n(int s, const void* bytes, int n, int timeout);
// What a transfer calls each time before it waits for its socket.
struct NET_WaitHook {
    void (*call)(void* context);
    void* context;
};
// The same with further send flags; MSG_MORE holds back bytes that the
// close following at once sends together with the connection's end. With
// a hook, it is called before every wait for the socket to take more.
int NET_TimedSendFlags_n(int s, const void* bytes, int n, int timeout, int flags,
                         const NET_WaitHook* beforeWait = nullptr);
int NET_TimedSendLong(int s, int32_t value, int timeout);
int NET_SendFile(int s, const char* path);

// Receiving.
int NET_recv(int s, void* buffer, int n, int flags);
int recvn_x(int s, void* buffer, int n, int flags);
int recvn(int s, void* buffer, int n);
int TimedReceive_X(int s, void* buffer, int n, int timeout, int exact);
int NET_TimedReceive(int s, void* buffer, int n, int timeout);
int NET_TimedReceive_n(int s, void* buffer, int n, int timeout);
int NET_TimedReceiveLong(int s, int32_t* value, int timeout);
// Reads one line up to its LF; the result counts one more than the bytes
// stored when the line ended without its LF (callers drop one in every case).
int GetLine(int s, char* buffer, int size);
int NET_TimedGetLine(int s, char* buffer, int size, int timeout);
int NET_GetCleanLine(int s, char* buffer, int size);
int NET_Flush(int s);

// Waiting: greater than 0 ready, 0 time out, below 0 error.
int NET_Select(int nfds, fd_set* read, fd_set* write, fd_set* except, timeval* limit);
int NET_WaitToRead(int s, int timeout);
int NET_WaitToWrite(int s, int timeout);

// Names and addresses. The texts returned stay valid for the calling thread
// until its next call of the same function.
int NET_GetHostByName(const char* name, char* officialName, uint32_t* address);
const char* GetIPByName(const char* text);
uint32_t NET_TranslateNameToAddress(const char* text);
int NET_GetLocalHostIP(char* text);
const char* NET_GetPeerIP(int s);
// Writes the dotted form of an IPv4 address in network order, as inet_ntop
// writes it, into text (NET_DottedLength bytes); returns text. Written by
// hand: every accepted connection needs one, and inet_ntop costs more than
// the rest of the accept's own work.
const char* NET_WriteDotted(uint32_t address, char* text);
int NET_LookupAddress(const char* interfaceName, uint32_t* address);
int NET_GetNetworkAddress(const char* interfaceName, uint32_t* address);
// Stores the names of the interfaces that are up, loopback excepted, into
// names[0..NET_MaxDevices-1] (each allocated with malloc, freed by the
// caller); the count, or -1 when there is none.
int NET_GetNetworkDevices(char** names);
int NET_GetIPList(void* unused, uint32_t* addresses, int capacity);
