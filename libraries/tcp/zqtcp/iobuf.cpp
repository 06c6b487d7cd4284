// The framings of a connection: timed reads through the push-back buffer,
// the raw, packet and end-delimited readers, timed sends, the protocol
// writer and the output buffer.
//
// A packet is a 4-byte big-endian signed length and that many bytes; a
// length of 0 ends a multi-packet stream. Readers never allocate by a
// length they were sent: a packet's bytes go straight into the caller's
// buffer, piece by piece.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/socket.h>

#include "libraries/tcp/net/libzqnet.h"
#include "libraries/tcp/zqtcp/zqtcp.h"
#include "libraries/tcp/xfhelp/zqxfhelp.h"

namespace {

// A freed read storage kept for the next connection that needs one: a
// server takes connection after connection, each reading into storage of
// its own, and would otherwise allocate and free it for every one (the
// read-ahead storage is large enough that its free makes the allocator
// consolidate). Any thread may free a record, so the one kept block is
// passed by exchange.
template <int32_t Size>
class KeptStorage {
  public:
    char* take() {
        char* storage = kept_.exchange(nullptr, std::memory_order_acquire);
        return storage != nullptr ? storage : static_cast<char*>(std::malloc(Size));
    }
    void give(char* storage) {
        if (storage == nullptr) return;
        char* none = nullptr;
        if (!kept_.compare_exchange_strong(none, storage, std::memory_order_release,
                                           std::memory_order_relaxed))
            std::free(storage);
    }

  private:
    std::atomic<char*> kept_{nullptr};
};

KeptStorage<TCP_ReadAheadSize> keptAhead;
KeptStorage<TCP_PushBackSize> keptPushBack;

// The descriptor of a socket that may be read or written now.
bool Usable(TCPSocket* s, int* fd) {
    std::lock_guard<std::mutex> lock(s->Lock);
    if ((s->Flags & TCP_IsConnected) == 0 || (s->Flags & TCP_IsInError) != 0) return false;
    *fd = s->sk;
    return true;
}

// The descriptor of a socket that may be sent on: not in error, and open, or
// shut by the program with its sender thread still draining the queue.
bool Sendable(TCPSocket* s, int* fd) {
    std::lock_guard<std::mutex> lock(s->Lock);
    if ((s->Flags & TCP_IsInError) != 0 || s->State == TCPDescriptorState::Closed) return false;
    *fd = s->sk;
    return true;
}

// Up to n held bytes. A line read takes them only through the first line
// end among them: what follows stays held for the next read, instead of
// being taken and pushed back by the reader.
template <typename Held>
int Take(Held& b, char* buffer, int n, bool toLineEnd) {
    int k = std::min(n, b.held);
    if (k <= 0) return 0;
    const char* from = b.storage + b.position;
    if (toLineEnd) {
        if (const void* lf = std::memchr(from, '\n', size_t(k)))
            k = int(static_cast<const char*>(lf) - from) + 1;
    }
    std::memcpy(buffer, from, size_t(k));
    b.position += k;
    b.held -= k;
    return k;
}

// Pushed-back bytes come first: they were read before those received ahead.
int TakeHeld(TCPSocket* s, char* buffer, int n, bool toLineEnd) {
    const int k = Take(s->PushBack, buffer, n, toLineEnd);
    if (toLineEnd && k > 0 && buffer[k - 1] == '\n') return k;
    return k + Take(s->Ahead, buffer + k, n - k, toLineEnd);
}

// One receive into the read-ahead storage for a partial read that wants
// fewer bytes than it holds, so that a program reading in small pieces
// does not cost a system call per piece.
int ReceiveAhead(TCPSocket* s, int fd, char* buffer, int n, int flags, bool toLineEnd) {
    ReadAhead& a = s->Ahead;
    if (a.storage == nullptr) {
        a.storage = keptAhead.take();
        if (a.storage == nullptr) return NET_recv(fd, buffer, n, flags);
    }
    const int got = NET_recv(fd, a.storage, TCP_ReadAheadSize, flags);
    if (got <= 0) return got;
    a.position = 0;
    a.held = got;
    return Take(a, buffer, n, toLineEnd);
}

enum class ReadKind {
    Partial,  // at most n bytes; waits (up to the timeout) only when none are held
    Line,  // as Partial, but held bytes with a line end among them are enough
    Exact,  // n bytes unless time, an error or the end of input stops it
    Waiting,  // only what is held or readable at once, never waiting
};

int Read(TCPSocket* s, char* buffer, int n, int timeout, ReadKind kind) {
    if (n < 1) return 0;
    const bool line = kind == ReadKind::Line;
    const int taken = TakeHeld(s, buffer, n, line);
    int fd;
    if (taken == n || (line && taken > 0 && buffer[taken - 1] == '\n') || !Usable(s, &fd))
        return taken;
    const int wanted = n - taken;
    // Only an exact read, or a read that has nothing yet, waits for bytes.
    const bool waits = kind == ReadKind::Exact || (kind != ReadKind::Waiting && taken == 0);
    const bool timed = waits && timeout != TCP_NoTimeLimit;
    auto wait = [&] {
        const int ready = NET_WaitToRead(fd, timeout);
        if (ready > 0) return true;
        TCP_Fail(s, ready == 0 ? TCP_err_ReadTimedOut : TCP_err_Socket);
        return false;
    };
    auto receive = [&](int flags) {
        return wanted < TCP_ReadAheadSize ? ReceiveAhead(s, fd, buffer + taken, wanted, flags, line)
                                          : NET_recv(fd, buffer + taken, wanted, flags);
    };
    int got;
    if (kind == ReadKind::Exact) {
        if (timed && !wait()) return taken;
        got = recvn(fd, buffer + taken, wanted);
    } else if (waits && !timed) {
        got = receive(0);
    } else {
        // What has come is taken at once; the wait is only for a read that
        // found nothing.
        got = receive(MSG_DONTWAIT);
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!waits) return taken;
            if (!wait()) return taken;
            got = receive(0);
        }
    }
    if (got < 0) {
        TCP_Fail(s, TCP_err_Read);
        return taken;
    }
    // An exact read stops short only when the peer closed.
    if (got == 0 || (kind == ReadKind::Exact && got < n - taken)) TCPSocketShut(s);
    return taken + got;
}

void PutBigEndian(char* out, int32_t value) {
    const uint32_t v = uint32_t(value);
    out[0] = char(v >> 24);
    out[1] = char(v >> 16);
    out[2] = char(v >> 8);
    out[3] = char(v);
}

int32_t GetBigEndian(const char* in) {
    const auto* b = reinterpret_cast<const unsigned char*>(in);
    return int32_t(uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 |
                   uint32_t(b[3]));
}

}  // namespace

int NetBuf_TimedRead(TCPSocket* s, char* buffer, int n, int timeout) {
    return Read(s, buffer, n, timeout, ReadKind::Partial);
}

int NetBuf_TimedReadLine(TCPSocket* s, char* buffer, int n, int timeout) {
    return Read(s, buffer, n, timeout, ReadKind::Line);
}

int NetBuf_TimedRead_n(TCPSocket* s, char* buffer, int n, int timeout) {
    return Read(s, buffer, n, timeout, ReadKind::Exact);
}

int NetBuf_ReadLong(TCPSocket* s, int32_t* value, int timeout) {
    char bytes[4];
    if (NetBuf_TimedRead_n(s, bytes, 4, timeout) != 4) return 0;
    *value = GetBigEndian(bytes);
    return 1;
}

int NetBuf_UnRead(TCPSocket* s, const char* bytes, int n) {
    if (n < 1) return 1;
    NetBuf& b = s->PushBack;
    if (b.held + n > TCP_PushBackLimit) return 0;
    if (b.storage == nullptr) {
        b.storage = keptPushBack.take();
        if (b.storage == nullptr) return 0;
        b.held = 0;
        b.position = TCP_PushBackSize;
    }
    // The held bytes sit at the storage's end; room in front is made by
    // moving them back there.
    if (b.position < n) {
        const int end = TCP_PushBackSize - b.held;
        std::memmove(b.storage + end, b.storage + b.position, size_t(b.held));
        b.position = end;
    }
    b.position -= n;
    std::memcpy(b.storage + b.position, bytes, size_t(n));
    b.held += n;
    return 1;
}

void NetBuf_Destroy(TCPSocket* s) {
    keptPushBack.give(s->PushBack.storage);
    s->PushBack = NetBuf{};
    keptAhead.give(s->Ahead.storage);
    s->Ahead = ReadAhead{};
}

int32_t NetBuf_Held(TCPSocket* s) { return s->PushBack.held + s->Ahead.held; }

int NetBuf_TimedSend_n(TCPSocket* s, const char* bytes, int n, int timeout, int flags,
                       const NET_WaitHook* beforeWait) {
    int fd;
    if (n < 1 || !Sendable(s, &fd)) return 0;
    // The time limit holds for every wait of the transfer, so that a peer
    // that stops reading half-way cannot keep the sender blocked.
    const int sent = NET_TimedSendFlags_n(fd, bytes, n, timeout, flags, beforeWait);
    if (sent == NET_TimedOut) {
        TCP_Fail(s, TCP_err_WriteTimedOut);
        return 0;
    }
    if (sent < n) {
        TCP_Fail(s, TCP_err_Socket);
        return sent < 0 ? 0 : sent;
    }
    return sent;
}

int IOProtocolSend(TCPSocket* s, const char* bytes, int n, int timeout) {
    if (n < 1) return 1;
    if (TCP_ProtocolType(s->OutputProtocol) == IOProtocol_MultiPacket) {
        char length[4];
        PutBigEndian(length, n);
        if (NetBuf_TimedSend_n(s, length, 4, timeout) != 4) return 0;
    }
    return NetBuf_TimedSend_n(s, bytes, n, timeout) == n ? 1 : 0;
}

int IOProtocolSendClose(TCPSocket* s, int timeout) {
    if (TCP_Test(s, TCP_IsBuffering) && !IOBufferFlush(s, timeout)) return 0;
    int fd;
    if (!Usable(s, &fd)) return 0;
    const IOProtocol* p = s->OutputProtocol;
    // While a sender thread exists (or is stopping) everything goes through
    // its queue, so that nothing overtakes what was queued before.
    const bool queued = TCP_GetSendMode(s) != TCP_NoSender;
    switch (TCP_ProtocolType(p)) {
    case IOProtocol_Raw: return 1;
    case IOProtocol_MultiPacket: {
        static constexpr char kEnd[4] = {0, 0, 0, 0};
        const int n =
            queued ? QueueWriteNullPacket(s, timeout) : NetBuf_TimedSend_n(s, kEnd, 4, timeout);
        return n == 4 ? 1 : 0;
    }
    case IOProtocol_EndDelimited: {
        const IOProtocolInfo* info = p->ProtocolInfo;
        if (info == nullptr) return 0;
        const int length = info->EndMarkLength;
        const int n = queued ? QueueWrite(s, info->EndMark, length, timeout)
                             : NetBuf_TimedSend_n(s, info->EndMark, length, timeout);
        return n == length ? 1 : 0;
    }
    default: return 0;
    }
}

int IOBufferInit(TCPSocket* s) {
    IOBuffer& b = s->Output;
    const int32_t size = std::max(s->OutputBufferSize, int32_t(1));
    char* block = static_cast<char*>(std::malloc(size_t(size) + TCP_PacketRoom));
    if (block == nullptr) return 0;
    b.storage = block + TCP_PacketRoom;
    b.capacity = size;
    b.free = size;
    b.position = 0;
    return 1;
}

void IOBufferDestroy(TCPSocket* s) {
    if (s->Output.storage != nullptr) std::free(s->Output.storage - TCP_PacketRoom);
    s->Output = IOBuffer{};
}

int IOBufferFlush(TCPSocket* s, int timeout) {
    IOBuffer& b = s->Output;
    if (b.storage == nullptr || b.position == 0) return 1;
    const int n = b.position;
    b.position = 0;
    b.free = std::max(s->OutputBufferSize, int32_t(1));
    // The buffer's storage goes to the queue as it is; another takes its place.
    char* block = b.storage - TCP_PacketRoom;
    const int queued = QueueWriteBlock(s, &block, &b.capacity, n, timeout);
    b.storage = block + TCP_PacketRoom;
    return queued == n ? 1 : 0;
}

int IOBufferWrite(TCPSocket* s, const char* bytes, int n, int timeout) {
    if (n < 1) return 0;
    if (s->Output.storage == nullptr && !IOBufferInit(s)) return 0;
    IOBuffer& b = s->Output;
    const int size = std::max(s->OutputBufferSize, int32_t(1));
    int taken = 0;
    while (taken < n) {
        const int k = std::min(n - taken, b.free);
        if (b.position == 0 && k == size) {
            // A whole buffer's worth into an empty buffer goes on as the
            // flush of the full buffer would send it, without the copy.
            if (QueueWrite(s, bytes + taken, k, timeout) != k) break;
            taken += k;
        } else {
            std::memcpy(b.storage + b.position, bytes + taken, size_t(k));
            b.position += k;
            b.free -= k;
            taken += k;
            if (b.free > 0) break;
            if (!IOBufferFlush(s, timeout)) break;
        }
        const int left = n - taken;
        if (left >= size) {
            // A write larger than the buffer goes on in one piece.
            const int sent = TCP_GetSendMode(s) != TCP_NoSender
                                 ? QueueWrite(s, bytes + taken, left, timeout)
                                 : (IOProtocolSend(s, bytes + taken, left, timeout) ? left : 0);
            taken += sent;
            break;
        }
    }
    return taken;
}

// ---------------------------------------------------------------------------
// Readers.

void IOProtocolNull_Read(VHxf_apiHandle*, TCPReader* r, int32_t size, char* buffer,
                         int32_t* count) {
    *count = NetBuf_TimedRead(r->Socket, buffer, size, r->Timeout);
}

void IOProtocolPacket_Read(VHxf_apiHandle*, TCPReader* r, int32_t size, char* buffer,
                           int32_t* count) {
    *count = 0;
    TCPSocket* s = r->Socket;
    if (!r->InPacket) {
        r->InPacket = true;
        int32_t length = 0;
        if (!NetBuf_ReadLong(s, &length, r->Timeout)) return;
        if (length < 0) {
            TCP_Fail(s, TCP_err_PacketLength);
            return;
        }
        if (length == 0) {
            r->AtEnd = true;
            return;
        }
        r->BytesLeft = length;
    }
    const int got = NetBuf_TimedRead(s, buffer, std::min(r->BytesLeft, size), r->Timeout);
    *count = got;
    r->BytesLeft -= got;
    if (r->BytesLeft == 0) {
        if (TCP_ProtocolType(r->Protocol) == IOProtocol_MultiPacket) {
            r->InPacket = false;
        } else {
            r->AtEnd = true;
        }
    }
}

void IOProtocolEndDelimited_Read(VHxf_apiHandle* call, TCPReader* r, int32_t size, char* buffer,
                                 int32_t* count) {
    *count = 0;
    TCPSocket* s = r->Socket;
    IOProtocolInfo* info = r->Protocol != nullptr ? r->Protocol->ProtocolInfo : nullptr;
    if (info == nullptr || size < 1) return;
    const int length = info->EndMarkLength;
    const char* mark = info->EndMark;
    if (!r->InPacket) {
        r->InPacket = true;
        if (length > 1) {
            BM_Init_d1(mark, length, info->BadCharacterTable);
            BM_Init_d2(mark, length, info->GoodSuffixTable);
        }
    }
    const int most = std::max(std::min(int(size), TCP_PushBackSize - length), length);
    char bytes[TCP_PushBackSize];
    int n = NetBuf_TimedRead_n(s, bytes, length, r->Timeout);
    int deliver = 0;
    int resume = 0;  // bytes from here on are read again later
    if (n < length) {
        // Fewer bytes than a mark, and no more to come: the end of the
        // input, a time-out or an error. They are no mark, but the source's
        // last bytes (those a read before held back for a mark among them);
        // more of them than the request asks for are delivered by the next.
        deliver = std::min(n, int(size));
        r->AtEnd = deliver == n;
        resume = deliver;
    } else {
        n += Read(s, bytes + n, most - n, r->Timeout, ReadKind::Waiting);
        int found = -1;
        if (length == 1) {
            const void* at = std::memchr(bytes, static_cast<unsigned char>(mark[0]), size_t(n));
            if (at != nullptr) found = int(static_cast<const char*>(at) - bytes);
        } else {
            found =
                BM_Search(bytes, n, mark, length, info->BadCharacterTable, info->GoodSuffixTable);
        }
        if (found >= 0 && found <= size) {
            r->AtEnd = true;
            deliver = found;
            resume = found + length;
        } else if (found >= 0) {
            deliver = size;
            resume = size;
        } else {
            // The last length - 1 bytes may be the start of a mark whose
            // rest has not come yet: they are read again with it.
            deliver = std::min(n - (length - 1), int(size));
            resume = deliver;
        }
    }
    std::memcpy(buffer, bytes, size_t(deliver));
    *count = deliver;
    if (resume < n && !NetBuf_UnRead(s, bytes + resume, n - resume)) {
        HLP_RaiseException(call, 0, "%s", TCP_UnReadFault);
    }
}
