// The TCP library ZQTCP: the socket record behind every service and
// connection a program holds, and the routines its parts share (error
// reports, framing, buffers, the sender thread).
//
// Two threads touch a connection: the program's thread, which reads and
// writes, and the connection's sender thread, which sends what was queued.
// The flag word, the usage count (but see there), the error text, the send queue's byte
// count and the descriptor's state are guarded by the record's own lock;
// the read side (push-back buffer) and the output buffer belong to the
// program's thread alone. The descriptor is closed only when no sender
// thread can be using it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <type_traits>

#include "libraries/ioprotocol/ioprotocol_record.h"
#include "libraries/tcp/os/cnqueue.h"
#include "libraries/tcp/zqtcp/zqtcp_exports.h"
#include "zqxf.h"

inline constexpr int32_t TCP_DefaultBufferSize = 2048;
struct NET_WaitHook;

// The push-back storage; it holds one byte less than its size.
inline constexpr int32_t TCP_PushBackSize = 2048;
inline constexpr int32_t TCP_PushBackLimit = TCP_PushBackSize - 1;
inline constexpr int32_t TCP_ErrorTextSize = 516;
inline constexpr int32_t TCP_PeerIPSize = 17;
// The bytes a connection's send queue may hold; a writer waits (within its
// timeout) while the queue is fuller than this.
inline constexpr int64_t TCP_SendQueueLimit = int64_t(4) << 20;
// How long the library's end waits for the sender threads to drain.
inline constexpr int TCP_DrainMilliseconds = 10000;
inline constexpr int32_t TCP_NoTimeLimit = -1;
inline constexpr int TCP_SpareEntries = 8;
// The room before the bytes of queue entries and the output buffer, where a
// packet's length is put.
inline constexpr int32_t TCP_PacketRoom = 4;

// The flag word, from the lowest bit.
enum : uint16_t {
    TCP_IsListenSocket = 1u << 0,
    TCP_IsConnected = 1u << 1,
    TCP_SourceEndSignalled = 1u << 2,
    TCP_IsInError = 1u << 3,
    TCP_IsBuffering = 1u << 4,
    TCP_HasDerivedSource = 1u << 5,
    TCP_HasDerivedSink = 1u << 6,
};
inline constexpr int TCP_SendModeShift = 7;
inline constexpr uint16_t TCP_SendModeMask = 3u << TCP_SendModeShift;

enum TCPSendMode : int {
    TCP_NoSender = 0,  // no sender thread
    TCP_Queued = 1,  // writes are queued to the sender thread
    TCP_StopRequested = 2,  // the thread was told to stop
};

// Whether the descriptor may be used: open; shut but kept open for the
// sender thread still draining (its peer is told the end with a shutdown);
// closed.
enum class TCPDescriptorState { Closed, Open, Closing };

// The error codes recorded in a socket.
enum TCPErrorCode : int32_t {
    TCP_err_Socket = 1,
    TCP_err_NeverConnected = 4,
    TCP_err_NotConnected = 5,
    TCP_err_WriteTimedOut = 6,
    TCP_err_ReadTimedOut = 7,
    TCP_err_Connect = 8,
    TCP_err_Bind = 9,
    TCP_err_Accept = 10,
    TCP_err_Read = 11,
    TCP_err_Write = 12,
    TCP_err_PacketLength = 13,
    TCP_err_PortRange = 14,
    TCP_err_Memory = 16,
    TCP_err_Thread = 17,
    TCP_err_WorkingDirectory = 18,
};

// The output buffer: made at the first buffered write. The storage follows
// TCP_PacketRoom bytes of its allocation, which a flush hands to the queue
// whole; capacity is what the storage holds (at least the buffer size).
struct IOBuffer {
    int32_t free;
    int32_t position;
    char* storage;
    int32_t capacity;
};

// The push-back buffer: the held bytes are storage[position, position + held).
struct NetBuf {
    int32_t held;
    int32_t position;
    char* storage;
};

// Bytes received ahead of a small read, served before the socket is read
// again: storage[position, position + held).
inline constexpr int32_t TCP_ReadAheadSize = 65536;
struct ReadAhead {
    int32_t held;
    int32_t position;
    char* storage;
};

struct TCPSocket {
    ZQ_ZqxHeader_t Header;
    int32_t sk = -1;
    // Changed under the lock, except for the changes that can decide
    // nothing: a copy (its maker holds a reference already) and a release
    // that leaves more than the program's and a sender thread's references.
    std::atomic<int32_t> UsageCount = 1;
    char ErrorText[TCP_ErrorTextSize] = {};
    // Changed under the lock; read without it by the flag tests, which the
    // writes of every output pass through.
    std::atomic<uint16_t> Flags = 0;
    int32_t OutputBufferSize = TCP_DefaultBufferSize;
    IOBuffer Output{};
    NetBuf PushBack{};
    ReadAhead Ahead{};
    IOProtocol* OutputProtocol = nullptr;
    char PeerIP[TCP_PeerIPSize] = {};
    Queue* SendQueue = nullptr;

    std::mutex Lock;
    // Told when SendMode changes and when the send queue gives room.
    std::condition_variable Changed;
    int64_t QueuedBytes = 0;
    // The writers waiting for room in the send queue, and the level to
    // which the queue must drain before they are told (-1: none is owed).
    int32_t RoomWaiters = 0;
    int64_t RoomAtOrBelow = -1;
    TCPDescriptorState State = TCPDescriptorState::Closed;
    // The library object's count of sender threads that this connection's
    // running thread checked in to, if any.
    struct SYNC_EventCounter* CheckedInTo = nullptr;
    // Sent queue entries kept for the next writes.
    void* SpareEntries[TCP_SpareEntries] = {};
    int32_t SpareCount = 0;
};
static_assert(std::is_standard_layout_v<TCPSocket>, "the header must be the record's start");

inline TCPSocket* AsSocket(ZQ_ZqxHeader_t* header) { return reinterpret_cast<TCPSocket*>(header); }

// Flags under the record's lock.
bool TCP_Test(TCPSocket* s, uint16_t flag);
void TCP_Set(TCPSocket* s, uint16_t flag, bool on);
int TCP_GetSendMode(TCPSocket* s);

// Records, socket objects (zqtcp.cpp).
// A new record (usage count 1, buffering on) without a registered header;
// null when memory ran out.
TCPSocket* TCPSocketMake(bool isListen);
// A new record with its header registered through the call; null, with a
// fault raised, when that failed.
TCPSocket* TCPSocketCreator(VHxf_apiHandle* call, bool isListen);
// Takes a descriptor as the socket's own, open and connected, with the
// address of its peer (empty when it has none).
void TCPSocketAdopt(TCPSocket* s, int descriptor);
// The same with the peer's address as already known (null when it has none).
void TCPSocketAdoptPeer(TCPSocket* s, int descriptor, const char* ip);
void TCPSocketShut(TCPSocket* s);
// Marks the calling thread as a sender thread: its shuts leave the
// program thread's buffers and the descriptor alone.
void TCP_MarkSenderThread();
// Ends the current output of a connected connection and shuts the socket,
// unless it is in error.
void TCPSocketCloseRecord(TCPSocket* s);
int32_t SetErrorMsg(TCPSocket* s, int32_t code);
const char* GetSymbolicErrorMsg(int error);
// SetErrorMsg and IsInError.
void TCP_RecordError(TCPSocket* s, int32_t code);
// TCP_RecordError and a shut: what a failed transfer does.
void TCP_Fail(TCPSocket* s, int32_t code);

// The value of an opaque argument's current item; false with a fault raised.
bool TCP_OpaqueItem(ZQXF_ExternalFunction_type* call, ZQXF_OpaqueShelf_type* shelf,
                    ZQ_ZqxHeader_t** value);
// Opaque argument at the position: its object, or null with a fault raised.
TCPSocket* TCP_TakeSocket(ZQXF_ExternalFunction_type* call, int32_t position);
// An optional counter or switch argument: Given with its value, Missing
// when the call leaves it out, Faulted with a fault raised. An argument of
// another type raises the text given for it, formatted with the position
// as its one int (null: it counts as missing).
enum class TCPArgument { Given, Missing, Faulted };
inline constexpr const char* TCP_NotCounter =
    "Specified Counter shelf argument at position %d is NULL";
inline constexpr const char* TCP_NotSwitch =
    "Specified Switch shelf argument at position %d is NULL";
TCPArgument TCP_OptionalCounter(ZQXF_ExternalFunction_type* call, int32_t position,
                                const char* notCounter, int32_t* value);
TCPArgument TCP_OptionalSwitch(ZQXF_ExternalFunction_type* call, int32_t position,
                               const char* notSwitch, bool* value);
// A required stream argument; null with a fault raised when it is missing.
ZQXF_StreamShelf_type* TCP_StreamArgument(ZQXF_ExternalFunction_type* call, int32_t position);
// A timeout argument: its value, -1 when left out or negative.
TCPArgument TCP_OptionalTimeout(ZQXF_ExternalFunction_type* call, int32_t position,
                                int32_t* timeout);
// A slot's failure raised as a fault; whether there was one.
bool TCP_Failed(VHxf_apiHandle* call, VHxf_apiHandle* on);
// The same after a slot that returned the result: a slot that fails
// returns 0 or null, so the failure indicator is read only after those.
template <typename Result>
inline bool TCP_FailedWith(VHxf_apiHandle* call, VHxf_apiHandle* on, Result result) {
    return !result && TCP_Failed(call, on);
}
// The bodies shared by services and connections.
void TCPSocketClose(ZQXF_ExternalFunction_type* call);
void TCPSocketIsConnected(ZQXF_ExternalFunction_type* call);
void TCPSocketIsInError(ZQXF_ExternalFunction_type* call);
void TCPSocketGetStatusReport(ZQXF_ExternalFunction_type* call);
void TCPSocketGetPeerID(ZQXF_ExternalFunction_type* call, bool byName);
void TCPSocketDump(ZQXF_ExternalFunction_type* call);
// The host name of a dotted address, or the address when none is found.
void TCP_PeerName(const char* ip, char* name, int size);

// Framing and buffers (iobuf.cpp).
int NetBuf_TimedRead(TCPSocket* s, char* buffer, int n, int timeout);
// The same, except that a line end ends the bytes returned: held bytes
// holding one are returned up to it, without a look for more, and what
// follows it stays held.
int NetBuf_TimedReadLine(TCPSocket* s, char* buffer, int n, int timeout);
int NetBuf_TimedRead_n(TCPSocket* s, char* buffer, int n, int timeout);
int NetBuf_ReadLong(TCPSocket* s, int32_t* value, int timeout);
int NetBuf_UnRead(TCPSocket* s, const char* bytes, int n);
void NetBuf_Destroy(TCPSocket* s);
// The bytes held for the next reads: pushed back and received ahead.
int32_t NetBuf_Held(TCPSocket* s);
// flags are further send flags, beforeWait the hook called before each
// wait for the socket (see NET_TimedSendFlags_n).
int NetBuf_TimedSend_n(TCPSocket* s, const char* bytes, int n, int timeout, int flags = 0,
                       const NET_WaitHook* beforeWait = nullptr);
int IOProtocolSend(TCPSocket* s, const char* bytes, int n, int timeout);
int IOProtocolSendClose(TCPSocket* s, int timeout);
int IOBufferInit(TCPSocket* s);
void IOBufferDestroy(TCPSocket* s);
int IOBufferWrite(TCPSocket* s, const char* bytes, int n, int timeout);
int IOBufferFlush(TCPSocket* s, int timeout);
// The type of a protocol; no object is raw.
inline int TCP_ProtocolType(const IOProtocol* p) { return p ? p->ProtocolType : IOProtocol_Raw; }

// The state of one reader of a connection.
struct TCPReader {
    bool InPacket;  // inside a packet; for end marks: the search tables are made
    bool AtEnd;
    int32_t Timeout;
    int32_t BytesLeft;  // of the current packet
    IOProtocol* Protocol;
    TCPSocket* Socket;
};
void IOProtocolNull_Read(VHxf_apiHandle* call, TCPReader* r, int32_t size, char* buffer,
                         int32_t* count);
void IOProtocolPacket_Read(VHxf_apiHandle* call, TCPReader* r, int32_t size, char* buffer,
                           int32_t* count);
void IOProtocolEndDelimited_Read(VHxf_apiHandle* call, TCPReader* r, int32_t size, char* buffer,
                                 int32_t* count);
inline constexpr const char* TCP_UnReadFault =
    "Internal Error - failed to UnRead buffered external source data.";

// End-mark search (bmsearch.cpp).
void BM_Init_d1(const char* pattern, int length, int32_t* table);
void BM_Init_d2(const char* pattern, int length, int32_t* table);
int BM_Search(const char* text, int textLength, const char* pattern, int length,
              const int32_t* badCharacter, const int32_t* goodSuffix);

// The sender thread (tcplib.cpp).
int QueueWrite(TCPSocket* s, const char* bytes, int n, int timeout);
// Queues the n bytes that follow the room of a packet length in the block
// without copying them: the queue takes the block, and the caller gets
// another of at least the capacity (updated) in its place. n, or 0.
int QueueWriteBlock(TCPSocket* s, char** block, int32_t* capacity, int n, int timeout);
int QueueWritePoisonPill(TCPSocket* s);
int QueueWriteNullPacket(TCPSocket* s, int timeout);
// Every record is known to the library from its making to its release, so
// that the library's end can flush and drain what is still being sent.
void TCP_Register(TCPSocket* s);
void TCP_Unregister(TCPSocket* s);
// Frees the kept queue entries of a record being freed.
void TCP_FreeSpareEntries(TCPSocket* s);
// Blocks until the connection's sender thread has ended.
void TCP_WaitForSender(TCPSocket* s);
// Tells every sender thread to stop and waits up to the time for them all
// to end; whether they did.
bool TCP_DrainSenders(int milliseconds);
