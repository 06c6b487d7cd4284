// TCP connections: opening one, sending a stream's value, reading bytes
// and lines, output buffering, and the external output and external source
// that a program derives from a connection to write and read it in one of
// the framings. Socket failures are recorded in the connection; only bad
// arguments and refusals are raised as faults.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "libraries/tcp/net/libzqnet.h"
#include "libraries/tcp/zqtcp/zqtcp.h"
#include "libraries/tcp/xfhelp/zqxfhelp.h"

namespace {

// The limit is inclusive: 65000 is accepted, while 65001 or a negative port is recorded in the
// connection as a port range error.
constexpr int32_t kHighestPort = 65000;
// The pieces in which values are sent and bytes are read.
constexpr int kPiece = 8191;
// The block does not limit the length of a line: a longer one is appended to the result block by
// block, with the state needed to judge its end carried from one block to the next.
constexpr int kLineBlock = 508;
// The longest name an output reports.
constexpr int32_t kNameLength = 256;

// Direct sends are refused with this text too, not only a second output, because their bytes would
// mix with those of the active output.
constexpr const char* kSecondSink =
    "Attempt to derive a second sink, this object allows only one active sink.";
constexpr const char* kSecondSource =
    "Attempt to derive a second source, this object allows only one active source.";

// Bytes already taken in from the socket stay readable after the connection has ended, so the read
// checks ask for them besides the connected flag.
bool HeldBytes(TCPSocket* s) { return NetBuf_Held(s) > 0; }

// The start of every read: in error, nothing; not connected with nothing
// held, error 5. Whether the read may go on.
bool ReadableConnection(TCPSocket* s) {
    // Tested first, so that a connection already in error does not get error 5 recorded on top of
    // the earlier failure.
    if (TCP_Test(s, TCP_IsInError)) return false;
    if (!TCP_Test(s, TCP_IsConnected) && !HeldBytes(s)) {
        TCP_RecordError(s, TCP_err_NotConnected);
        return false;
    }
    return true;
}

// The direct reads build their result piece by piece through this. A count of 0 sets up an empty
// result; false means that the append failed and the caller must return at once.
bool Append(ZQXF_ExternalFunction_type* call, const char* bytes, int n) {
    return !TCP_FailedWith(call, call, call->table->AppendToStreamReturnValue(call, n, bytes));
}

// The direct reads refuse a connection with a derived source and clear a
// signalled end; they start the result empty. Whether reading may go on.
bool StartDirectRead(ZQXF_ExternalFunction_type* call, TCPSocket* s) {
    // The refusal comes before any change, so a refused read leaves a signalled end in force for
    // the derived source.
    if (TCP_Test(s, TCP_HasDerivedSource)) {
        HLP_RaiseException(call, 0, "%s", kSecondSource);
        return false;
    }
    TCP_Set(s, TCP_SourceEndSignalled, false);
    // The empty append precedes the check of the connection, so that a read from a failed or
    // unconnected one still returns an empty stream and not a missing result.
    return Append(call, "", 0) && ReadableConnection(s);
}

// Readable at once: bytes held, or the socket ready without waiting.
bool ReadableNow(TCPSocket* s) {
    // Held bytes are asked for before the flags, because they can be read even when the socket is
    // no longer usable.
    if (HeldBytes(s)) return true;
    if (!TCP_Test(s, TCP_IsConnected) || TCP_Test(s, TCP_IsInError)) return false;
    return NET_WaitToRead(s->sk, 0) > 0;
}

}  // namespace

ZQTCP_EXPORT ZQ_ZqxHeader_t* TCPConnectionCreator(ZQXF_SubEnvironment_type* environment) {
    TCPSocket* s = TCPSocketCreator(environment, false);
    return s != nullptr ? &s->Header : nullptr;
}

// Arguments are the host, the port and an optional timeout. The record becomes the return value
// before anything can go wrong with the network, so a refused port, an unknown host or a failed
// connect gives the program an unconnected value that carries the error, while bad arguments raise
// a fault.
ZQTCP_EXPORT void TCPConnectionOpen(ZQXF_ExternalFunction_type* call) {
    TCPSocket* s = TCPSocketCreator(call, false);
    if (s == nullptr) return;
    call->table->SetOpaqueReturnValue(call, &s->Header);
    if (TCP_Failed(call, call)) {
        // Only here must the record be released by hand: the return value did not take it. The
        // later returns leave it alone, since the return value then holds it.
        TCPSocketRelease_fn(nullptr, &s->Header);
        return;
    }
    ZQXF_StreamShelf_type* host = TCP_StreamArgument(call, 1);
    if (host == nullptr) return;
    ZQXF_CounterShelf_type* portShelf = call->table->CounterArgument(call, 2);
    if (portShelf == nullptr) {
        HLP_RaiseException(call, 0, "Counter shelf argument at position 2 is NULL");
        return;
    }
    int32_t timeout;
    // A missing timeout is not a fault, so only the faulted case is tested; the called function is
    // relied on to fill in the value otherwise.
    if (TCP_OptionalTimeout(call, 3, &timeout) == TCPArgument::Faulted) return;
    const int32_t portItem = portShelf->table->DefaultItem(portShelf);
    if (TCP_Failed(call, portShelf)) return;
    const int32_t port = portShelf->table->CounterValue(portShelf, portItem);
    if (TCP_Failed(call, portShelf)) return;
    // The port is checked before the host name is looked up, so a bad port costs no lookup.
    if (port < 0 || port > kHighestPort) {
        TCP_RecordError(s, TCP_err_PortRange);
        return;
    }
    const int32_t hostItem = host->table->DefaultItem(host);
    if (TCP_Failed(call, host)) return;
    char* name = nullptr;
    const int32_t code = HLP_GetStreamItemValue(host, hostItem, &name);
    if (code != ZQXF_fi_Success) {
        HLP_RaiseException(call, 0, "%s", HLP_GetFailureMessage(code));
        return;
    }
    const uint32_t address = NET_TranslateNameToAddress(name);
    // The name was allocated for this function. It is freed before the address is tested, so that
    // the failing path does not leak it.
    std::free(name);
    if (address == NET_NoAddress) {
        TCP_RecordError(s, TCP_err_Socket);
        return;
    }
    const int sk = NET_TimedConnect2(address, port, timeout);
    if (sk < 0) {
        TCP_RecordError(s, TCP_err_Connect);
        return;
    }
    // The connection takes over the descriptor only once the connect has succeeded; on the
    // failures above there is none for it to close.
    TCPSocketAdopt(s, sk);
}

// Sends the stream's default item in pieces of at most 8191 bytes, each queued for the sender
// thread when buffering is on, else sent directly. If every read fills its piece, 20000 bytes go
// out as 8191, 8191 and 3618. Failures of the source are raised as faults, those of the socket are
// not.
ZQTCP_EXPORT void TCPConnectionPut(ZQXF_ExternalFunction_type* call) {
    TCPSocket* s = TCP_TakeSocket(call, 1);
    if (s == nullptr) return;
    ZQXF_StreamShelf_type* data = TCP_StreamArgument(call, 2);
    if (data == nullptr) return;
    int32_t timeout;
    if (TCP_OptionalTimeout(call, 3, &timeout) == TCPArgument::Faulted) return;
    if (TCP_Test(s, TCP_HasDerivedSink)) {
        HLP_RaiseException(call, 0, "%s", kSecondSink);
        return;
    }
    // QueueWrite frames each entry by this field: with a multi packet protocol left in it, every
    // piece would go out behind a four byte length. A direct send puts the bare bytes on the wire.
    s->OutputProtocol = nullptr;
    if (TCP_Test(s, TCP_IsInError)) return;
    if (!TCP_Test(s, TCP_IsConnected)) {
        TCP_RecordError(s, TCP_err_NotConnected);
        return;
    }
    const int32_t item = data->table->DefaultItem(data);
    if (TCP_FailedWith(call, data, item)) return;
    // The source is owned here from now on, so every way out of the loop below must pass through
    // the closing of it.
    ZQXF_Source_type* source = HLP_GetSourceFromStreamItem(data, item);
    if (source == nullptr) {
        HLP_RaiseException(call, 0, "%s",
                           HLP_GetFailureMessage(data->table->FailureIndicator(data)));
        return;
    }
    // Read once, so that all pieces of the value take the same path and keep their order.
    const bool buffering = TCP_Test(s, TCP_IsBuffering);
    char piece[kPiece];
    for (;;) {
        // A read that fails returns no bytes.
        const int32_t n = source->table->SourceRead(source, kPiece, piece);
        // This covers both the end of the value and a failed read; the failure indicator taken
        // after the loop tells them apart.
        if (n <= 0) break;
        const int sent =
            buffering ? QueueWrite(s, piece, n, timeout) : NetBuf_TimedSend_n(s, piece, n, timeout);
        // A short count means that the send failed, so the rest of the value is not tried and the
        // source is closed as usual.
        if (sent != n) break;
    }
    // Taken before the source is closed, as the source must not be used after that.
    const int32_t failure = source->table->FailureIndicator(source);
    source->table->CloseSource(source);
    if (failure != ZQXF_fi_Success)
        HLP_RaiseException(call, 0, "%s", HLP_GetFailureMessage(failure));
}

// There are three ways to read. With a minimum, reads go on until exactly that many bytes have
// come, and the maximum is only checked against it. With neither, one read may wait and further
// ones follow while bytes are ready. With a maximum alone, a single read returns what it gets, at
// most 8191 bytes.
ZQTCP_EXPORT void TCPConnectionGetCharacters(ZQXF_ExternalFunction_type* call) {
    TCPSocket* s = TCP_TakeSocket(call, 1);
    if (s == nullptr) return;
    // The value -1 stands for an argument that was not given, so an explicit -1 counts as omitted
    // and -2 is the first value refused.
    int32_t minimum = -1, maximum = -1, timeout;
    if (TCP_OptionalCounter(call, 2, TCP_NotCounter, &minimum) == TCPArgument::Faulted ||
        TCP_OptionalCounter(call, 3, TCP_NotCounter, &maximum) == TCPArgument::Faulted ||
        TCP_OptionalTimeout(call, 4, &timeout) == TCPArgument::Faulted) {
        return;
    }
    if (minimum < -1 || maximum < -1) {
        HLP_RaiseException(call, 0, "Min (Max) number of bytes to read must be non-negative");
        return;
    }
    if (minimum != -1 && maximum != -1 && minimum > maximum) {
        HLP_RaiseException(call, 0,
                           "For number of bytes to read, Min must be less than or equal to Max");
        return;
    }
    if (!StartDirectRead(call, s)) return;
    char piece[kPiece];
    if (minimum != -1) {
        // For a minimum of 10000 the first read asks for 8191 bytes and, if it gets them, the next
        // for 1809. A minimum of 0 reads nothing and leaves the result empty.
        for (int64_t done = 0; done < minimum;) {
            const int n =
                NetBuf_TimedRead(s, piece, int(std::min<int64_t>(minimum - done, kPiece)), timeout);
            // An end, a timeout or a failure leaves the bytes appended so far as the result, which
            // may then be shorter than the minimum. The timeout applies to each read, not to the
            // whole call.
            if (n <= 0 || !Append(call, piece, n)) return;
            done += n;
        }
    } else if (maximum == -1) {
        // Only the first read may wait for the peer; the later ones run only when bytes are ready,
        // so the call does not sit out a timeout after the last of them.
        do {
            const int n = NetBuf_TimedRead(s, piece, kPiece, timeout);
            if (n <= 0 || !Append(call, piece, n)) return;
        } while (ReadableNow(s));
    } else {
        const int n = NetBuf_TimedRead(s, piece, std::min(int(maximum), kPiece), timeout);
        if (n > 0) Append(call, piece, n);
    }
}

// Returns one line, or with the switch on all lines up to the first empty one. Lines end in LF or
// CR LF on the wire and in CR LF in the result: "A", LF becomes "A", CR, LF. With the switch on,
// the empty line is consumed but adds nothing, so "A", CR, LF, CR, LF gives "A", CR, LF.
ZQTCP_EXPORT void TCPConnectionGetLine(ZQXF_ExternalFunction_type* call) {
    TCPSocket* s = TCP_TakeSocket(call, 1);
    if (s == nullptr) return;
    bool several = false;
    int32_t timeout;
    if (TCP_OptionalSwitch(call, 2, TCP_NotSwitch, &several) == TCPArgument::Faulted ||
        TCP_OptionalTimeout(call, 3, &timeout) == TCPArgument::Faulted) {
        return;
    }
    if (!StartDirectRead(call, s)) return;
    char block[kLineBlock];
    int64_t lineLength = 0;  // bytes of the current line so far, a held-back CR not counted
    bool heldCR = false;  // a CR ended the last piece; it is dropped when an LF follows
    for (;;) {
        // Held bytes that end a line need no look for more.
        const int n = NetBuf_TimedReadLine(s, block, kLineBlock, timeout);
        // An end, a timeout or a failure stops the reading but keeps what was appended. A line cut
        // off this way gets no CR LF added.
        if (n <= 0) break;
        int at = 0;
        while (at < n) {
            const char* lf =
                static_cast<const char*>(std::memchr(block + at, '\n', size_t(n - at)));
            const int end = lf ? int(lf - block) : n;
            int length = end - at;
            // A CR at the end of one block can be judged only by the next. If that starts with an
            // LF, length is 0 and lf is set, so the CR was part of the line end. If it starts with
            // any other byte, the CR was data and must be appended before that byte.
            if (heldCR && (length > 0 || lf == nullptr)) {
                // The CR held back did not end the line.
                if (!Append(call, "\r", 1)) return;
                ++lineLength;
                heldCR = false;
            }
            const bool endsWithCR = length > 0 && block[end - 1] == '\r';
            if (endsWithCR) --length;
            // The line goes on beyond this block. Its bytes are appended except for a final CR,
            // which waits for the next block.
            if (lf == nullptr) {
                if (!Append(call, block + at, length)) return;
                lineLength += length;
                heldCR = endsWithCR;
                break;
            }
            const char* line = block + at;
            at = end + 1;
            heldCR = false;
            // Bytes from earlier blocks count too: when 508 bytes were appended before and this
            // block starts with CR LF, length is 0 but the line is not empty, and a read of
            // several lines must not stop at it.
            const bool empty = lineLength + length == 0;
            lineLength = 0;
            // When the CR was held back from the last block, only the LF is in this one, so
            // endsWithCR is false and the last branch supplies both bytes of the end.
            if (several && empty) {
                if (!Append(call, line, length)) return;
            } else if (endsWithCR) {
                // The CR LF that ended the line on the wire is the end it
                // gets: line and end are appended at once.
                if (!Append(call, line, length + 2)) return;
            } else if (!Append(call, line, length) || !Append(call, "\r\n", 2)) {
                return;
            }
            if (!several || empty) {
                // Whatever followed the returned line in the block is given back to the
                // connection, where the next read finds it first; otherwise those bytes would be
                // lost.
                if (at < n && !NetBuf_UnRead(s, block + at, n - at)) {
                    HLP_RaiseException(call, 0, "%s", TCP_UnReadFault);
                }
                return;
            }
        }
    }
    // No LF came after the held CR, so it was data and belongs to the result.
    if (heldCR) Append(call, "\r", 1);
}

// Unlike the direct reads, this consumes nothing and does not refuse a connection with a derived
// source.
ZQTCP_EXPORT void TCPConnectionHasCharactersToRead(ZQXF_ExternalFunction_type* call) {
    TCPSocket* s = TCP_TakeSocket(call, 1);
    if (s == nullptr) return;
    // The answer is set to false first, so that every early return below gives it without further
    // work.
    call->table->SetSwitchReturnValue(call, ZQXF_sv_False);
    if (TCP_Failed(call, call)) return;
    // Without a timeout the function only looks at what is waiting.
    int32_t timeout = 0;
    const TCPArgument given = TCP_OptionalTimeout(call, 2, &timeout);
    if (given == TCPArgument::Faulted) return;
    // Set again because the argument function may have stored a default for a missing timeout,
    // which would make this call wait.
    if (given == TCPArgument::Missing) timeout = 0;
    if (!ReadableConnection(s)) return;
    // Held bytes are looked at first, since an ended connection may still have them. Without any,
    // the check above has made sure that the connection is connected, so its socket can be waited
    // on.
    if (HeldBytes(s) || NET_WaitToRead(s->sk, timeout) > 0) {
        call->table->SetSwitchReturnValue(call, ZQXF_sv_True);
        TCP_Failed(call, call);
    }
}

// Without arguments buffering is turned on with the default size. A connection in error is left as
// it is.
ZQTCP_EXPORT void TCPConnectionSetBuffering(ZQXF_ExternalFunction_type* call) {
    TCPSocket* s = TCP_TakeSocket(call, 1);
    if (s == nullptr) return;
    bool on = true;
    int32_t size = TCP_DefaultBufferSize;
    if (TCP_OptionalSwitch(call, 2, TCP_NotSwitch, &on) == TCPArgument::Faulted ||
        TCP_OptionalCounter(call, 3, TCP_NotCounter, &size) == TCPArgument::Faulted) {
        return;
    }
    if (size < 0) size = TCP_DefaultBufferSize;
    // A negative size has become the default by now, so this turns sizes 0 and 1 into a request to
    // end buffering, whatever the switch says; 2 is the smallest size that buffers.
    if (on && size <= 1) on = false;
    if (TCP_Test(s, TCP_IsInError)) return;
    // The old buffer is emptied and dropped before the size changes, so its bytes go ahead of
    // those written later and no storage of the old size stays in use.
    if (TCP_Test(s, TCP_IsBuffering)) {
        IOBufferFlush(s, TCP_NoTimeLimit);
        IOBufferDestroy(s);
    }
    if (on) {
        s->OutputBufferSize = size;
        TCP_Set(s, TCP_IsBuffering, true);
        return;
    }
    // Everything queued before is sent before buffering ends.
    QueueWritePoisonPill(s);
    TCP_WaitForSender(s);
    TCP_Set(s, TCP_IsBuffering, false);
}

// Only sets a flag, with no effect on the socket: a derived source then reports its end at its
// next read. A direct read or a new source clears it again.
ZQTCP_EXPORT void TCPConnectionSignalSourceEnd(ZQXF_ExternalFunction_type* call) {
    TCPSocket* s = TCP_TakeSocket(call, 1);
    if (s != nullptr && !TCP_Test(s, TCP_IsInError)) TCP_Set(s, TCP_SourceEndSignalled, true);
}

ZQTCP_EXPORT void TCPConnectionClose(ZQXF_ExternalFunction_type* call) { TCPSocketClose(call); }
ZQTCP_EXPORT void TCPConnectionIsConnected(ZQXF_ExternalFunction_type* call) {
    TCPSocketIsConnected(call);
}
ZQTCP_EXPORT void TCPConnectionIsInError(ZQXF_ExternalFunction_type* call) {
    TCPSocketIsInError(call);
}
ZQTCP_EXPORT void TCPConnectionGetStatusReport(ZQXF_ExternalFunction_type* call) {
    TCPSocketGetStatusReport(call);
}
ZQTCP_EXPORT void TCPConnectionGetPeerIP(ZQXF_ExternalFunction_type* call) {
    TCPSocketGetPeerID(call, false);
}
ZQTCP_EXPORT void TCPConnectionGetPeerName(ZQXF_ExternalFunction_type* call) {
    TCPSocketGetPeerID(call, true);
}
ZQTCP_EXPORT void TCPConnectionDump(ZQXF_ExternalFunction_type* call) { TCPSocketDump(call); }

// ---------------------------------------------------------------------------
// Derived outputs and sources. Their user info is a reader record: the
// timeout, a counted reference to the protocol and one to the connection.

namespace {

// The environment's own release function for the value comes first, and the one in the value's
// header is used when there is none. A null value is accepted.
void ReleaseValue(VHxf_apiHandle* environment, ZQ_ZqxHeader_t* value) {
    if (value == nullptr) return;
    ZQXF_ReleaseFunction_type* release =
        environment->table->OpaqueReleaseFunction(environment, value);
    if (release == nullptr) release = value->release;
    release(environment, value);
}

// Callers must keep the returned pointer, not the one passed in, because the copy function decides
// what it returns. Unlike the release, this does not accept null.
ZQ_ZqxHeader_t* CopyValue(VHxf_apiHandle* call, ZQ_ZqxHeader_t* value) {
    ZQXF_CopyFunction_type* copy = call->table->OpaqueCopyFunction(call, value);
    if (copy == nullptr) copy = value->copy;
    return copy(call, value);
}

// The reference dropped here may be the connection's last, so callers must finish with the
// connection before they call this.
void FreeUserInfo(VHxf_apiHandle* environment, TCPReader* info) {
    if (info->Protocol != nullptr) ReleaseValue(environment, &info->Protocol->Header);
    ReleaseValue(environment, &info->Socket->Header);
    std::free(info);
}

// The user info of a new output or source of the connection; null with a
// fault raised.
TCPReader* TCPSocketCreateUserInfo(ZQXF_ExternalFunction_type* call, TCPSocket* s) {
    int32_t timeout;
    if (TCP_OptionalTimeout(call, 2, &timeout) == TCPArgument::Faulted) return nullptr;
    IOProtocol* protocol = nullptr;
    ZQXF_OpaqueShelf_type* shelf = call->table->OpaqueArgument(call, 3);
    if (shelf == nullptr) {
        // A null shelf has several causes, told apart by the failure indicator. An omitted
        // argument is allowed and leaves the protocol null; an argument given as null and any
        // other failure are faults.
        const int32_t code = call->table->FailureIndicator(call);
        if (code == ZQXF_fi_UnknownZqxArgument) {
            HLP_RaiseException(call, 0, "Specified Opaque shelf argument at position 3 is NULL");
            return nullptr;
        }
        if (code != ZQXF_fi_OptionalArgumentNotSpecified) {
            HLP_RaiseException(call, 0, "%s", HLP_GetFailureMessage(code));
            return nullptr;
        }
    } else {
        ZQ_ZqxHeader_t* value = nullptr;
        if (!TCP_OpaqueItem(call, shelf, &value)) return nullptr;
        // Values of this library are no protocols; reading them as one would
        // misread their fields.
        if (value != nullptr && value->release == TCPSocketRelease_fn) {
            HLP_RaiseException(call, 0, "Encountered unknown or unsupported I/O protocol type");
            return nullptr;
        }
        protocol = reinterpret_cast<IOProtocol*>(value);
    }
    // Zeroed memory gives the right start: no protocol, which the freeing function accepts, and a
    // source not at its end.
    TCPReader* info = static_cast<TCPReader*>(std::calloc(1, sizeof(TCPReader)));
    if (info == nullptr) {
        HLP_RaiseException(call, 0, "Failed to allocate memory of size %d bytes",
                           int(sizeof(TCPReader)));
        return nullptr;
    }
    info->Timeout = timeout;
    // The output or source may outlive the program's own value of the connection, so it holds a
    // reference of its own.
    info->Socket = AsSocket(CopyValue(call, &s->Header));
    if (protocol != nullptr) {
        info->Protocol = reinterpret_cast<IOProtocol*>(CopyValue(call, &protocol->Header));
    }
    return info;
}

// Connecting has nothing to do, since the connection is made before an output is derived from it.
// Flushing leaves bytes in the output buffer where they are.
extern "C" void OutputConnect_fn(ZQXF_SubEnvironment_type*, void*) {}
extern "C" void OutputFlush_fn(ZQXF_SubEnvironment_type*, void*) {}

extern "C" void OutputWrite_fn(ZQXF_SubEnvironment_type*, void* user, const char* bytes,
                               int32_t n) {
    TCPReader* info = static_cast<TCPReader*>(user);
    TCPSocket* s = info->Socket;
    if (n <= 0) return;
    // The common write, a piece that the output buffer holds with room to
    // spare, is copied at once.
    const uint16_t flags = s->Flags.load();
    IOBuffer& b = s->Output;
    if ((flags & (TCP_IsInError | TCP_IsConnected | TCP_IsBuffering)) ==
            (TCP_IsConnected | TCP_IsBuffering) &&
        b.storage != nullptr && n < b.free) {
        std::memcpy(b.storage + b.position, bytes, size_t(n));
        b.position += n;
        b.free -= n;
        return;
    }
    if (TCP_Test(s, TCP_IsInError)) return;
    if (!TCP_Test(s, TCP_IsConnected)) {
        TCP_RecordError(s, TCP_err_NotConnected);
        return;
    }
    if (TCP_Test(s, TCP_IsBuffering)) {
        IOBufferWrite(s, bytes, n, info->Timeout);
    } else {
        IOProtocolSend(s, bytes, n, info->Timeout);
    }
}

// The output's end: its protocol's end goes out after what was buffered.
// The sink is free for a new output even when the connection has failed.
// Once ended, the output is no longer the connection's current one, so
// closing the connection afterwards sends no second end.
extern "C" void OutputDisconnect_fn(ZQXF_SubEnvironment_type*, void* user) {
    TCPReader* info = static_cast<TCPReader*>(user);
    TCPSocket* s = info->Socket;
    TCP_Set(s, TCP_HasDerivedSink, false);
    if (!TCP_Test(s, TCP_IsInError) && TCP_Test(s, TCP_IsConnected)) {
        IOProtocolSendClose(s, info->Timeout);
    }
    // Cleared only after the end was handed over, because queued entries are framed by this field
    // at the moment they are queued.
    s->OutputProtocol = nullptr;
}

// Takes the sink again after a disconnect gave it up. It is refused when another output has taken
// it meanwhile, and for any protocol but the raw one.
extern "C" void OutputReconnect_fn(ZQXF_SubEnvironment_type* environment, void* user) {
    TCPReader* info = static_cast<TCPReader*>(user);
    TCPSocket* s = info->Socket;
    if (TCP_Test(s, TCP_HasDerivedSink)) {
        HLP_RaiseException(environment, 0, "%s", kSecondSink);
    } else if (TCP_ProtocolType(info->Protocol) == IOProtocol_Raw) {
        s->OutputProtocol = nullptr;
        TCP_Set(s, TCP_HasDerivedSink, true);
    } else {
        HLP_RaiseException(
            environment, 0,
            "This type of external output does not allow dynamic reopen with this type of I/O "
            "Protocol");
    }
}

extern "C" void OutputTerminate_fn(ZQXF_SubEnvironment_type* environment, void* user) {
    TCPReader* info = static_cast<TCPReader*>(user);
    TCPSocket* s = info->Socket;
    // The connection may outlive the protocol object.
    if (s->OutputProtocol == info->Protocol) s->OutputProtocol = nullptr;
    FreeUserInfo(environment, info);
}

extern "C" void OutputHasName_fn(ZQXF_SubEnvironment_type*, void*, int32_t* hasName) {
    *hasName = 1;
}

// Whether the output can name its peer; records error 4 when it was never
// connected.
bool Nameable(TCPSocket* s) {
    if (TCP_Test(s, TCP_IsInError)) return false;
    if (!TCP_Test(s, TCP_IsConnected)) {
        TCP_RecordError(s, TCP_err_NeverConnected);
        return false;
    }
    return true;
}

// Gives an upper bound for the caller's buffer, not the real length, which is known only once the
// name has been looked up; 0 means that there is no name.
extern "C" void OutputNameLength_fn(ZQXF_SubEnvironment_type*, void* user, int32_t* length) {
    *length = Nameable(static_cast<TCPReader*>(user)->Socket) ? kNameLength : 0;
}

extern "C" void OutputNameOf_fn(ZQXF_SubEnvironment_type*, void* user, char* buffer, int32_t size,
                                int32_t* length) {
    *length = 0;
    // Cleared before the checks, so that the buffer holds no stale bytes when no name is given,
    // and the space behind a short name is zero.
    if (buffer != nullptr && size > 0) std::memset(buffer, 0, size_t(size));
    TCPSocket* s = static_cast<TCPReader*>(user)->Socket;
    if (!Nameable(s) || buffer == nullptr || size <= 0) return;
    char name[kNameLength + 1];
    TCP_PeerName(s->PeerIP, name, int(sizeof name));
    // A name longer than the buffer is cut: 11 characters into a buffer of 8 give 8 bytes with no
    // terminator, so the caller must go by the length.
    const int32_t n = std::min(int32_t(std::strlen(name)), size);
    std::memcpy(buffer, name, size_t(n));
    *length = n;
}

// Leaving the count at 0 is how an end, a signalled end or a failed connection reaches the reader;
// none of them raises a fault here.
extern "C" void SourceRead_fn(ZQXF_SubEnvironment_type* environment, void* user, int32_t size,
                              char* buffer, int32_t* count) {
    TCPReader* info = static_cast<TCPReader*>(user);
    TCPSocket* s = info->Socket;
    *count = 0;
    // An ended source stays ended without looking at the connection again.
    if (info->AtEnd || TCP_Test(s, TCP_SourceEndSignalled) || size < 1) return;
    if (!ReadableConnection(s)) return;
    switch (TCP_ProtocolType(info->Protocol)) {
    case IOProtocol_Raw: IOProtocolNull_Read(environment, info, size, buffer, count); break;
    case IOProtocol_SinglePacket:
    case IOProtocol_MultiPacket:
        IOProtocolPacket_Read(environment, info, size, buffer, count);
        break;
    case IOProtocol_EndDelimited:
        IOProtocolEndDelimited_Read(environment, info, size, buffer, count);
        break;
    default:
        HLP_RaiseException(environment, 0, "Encountered unknown or unsupported I/O protocol type");
    }
}

extern "C" void SourceTerminate_fn(ZQXF_SubEnvironment_type* environment, void* user) {
    TCPReader* info = static_cast<TCPReader*>(user);
    // The flag is cleared before the user info is freed, since that may release the connection.
    // From here on direct reads and a new source are possible again.
    TCP_Set(info->Socket, TCP_HasDerivedSource, false);
    FreeUserInfo(environment, info);
}

}  // namespace

namespace {

// The connection of a new output or source: null, with the refusal raised,
// when it has one already.
TCPSocket* TakeForDeriving(ZQXF_ExternalFunction_type* call, uint16_t derived,
                           const char* refusal) {
    TCPSocket* s = TCP_TakeSocket(call, 1);
    if (s != nullptr && TCP_Test(s, derived)) {
        HLP_RaiseException(call, 0, "%s", refusal);
        return nullptr;
    }
    return s;
}

}  // namespace

// The output becomes the return value first, then gets its user info and callbacks, and only at
// the end is the connection marked as having a sink. An attempt that fails on the way leaves the
// connection free for another.
ZQTCP_EXPORT void TCPConnectionGetOutput(ZQXF_ExternalFunction_type* call) {
    TCPSocket* s = TakeForDeriving(call, TCP_HasDerivedSink, kSecondSink);
    if (s == nullptr) return;
    ZQXF_ExternalOutput_type* output = call->table->CreateExternalOutput(call);
    if (output == nullptr) {
        HLP_RaiseException(call, 0, "CreateExternalOutput returned NULL");
        return;
    }
    call->table->SetExternalOutputReturnValue(call, output);
    if (TCP_Failed(call, call)) return;
    TCPReader* info = TCPSocketCreateUserInfo(call, s);
    if (info == nullptr) return;
    if (TCP_ProtocolType(info->Protocol) == IOProtocol_SinglePacket) {
        HLP_RaiseException(call, 0,
                           "This object does not support deriving external output objects with "
                           "the specified (%s) I/O Protocol",
                           "IOProtocolSinglePacket");
        // The record is not attached to the output yet, so the terminate function would never see
        // it and it must be freed here.
        FreeUserInfo(call, info);
        return;
    }
    const auto* t = output->table;
    t->SetOutputUserInfo(output, info);
    t->SetConnectFunction(output, OutputConnect_fn);
    t->SetDisconnectFunction(output, OutputDisconnect_fn);
    t->SetReconnectFunction(output, OutputReconnect_fn);
    t->SetTerminateFunction(output, OutputTerminate_fn);
    t->SetWriteFunction(output, OutputWrite_fn);
    t->SetFlushFunction(output, OutputFlush_fn);
    t->SetHasNameFunction(output, OutputHasName_fn);
    t->SetNameLengthFunction(output, OutputNameLength_fn);
    t->SetNameFunction(output, OutputNameOf_fn);
    if (TCP_Failed(call, output)) return;
    // This pointer is not counted: the reference in the user info keeps the protocol alive, and
    // the terminate function clears the pointer before it drops that reference.
    s->OutputProtocol = info->Protocol;
    TCP_Set(s, TCP_HasDerivedSink, true);
}

// Built in the same order as an output. No protocol is refused at this point; a type that cannot
// be read raises its fault at the first read that gets as far as choosing a reader.
ZQTCP_EXPORT void TCPConnectionGetSource(ZQXF_ExternalFunction_type* call) {
    TCPSocket* s = TakeForDeriving(call, TCP_HasDerivedSource, kSecondSource);
    if (s == nullptr) return;
    ZQXF_ExternalSource_type* source = call->table->CreateExternalSource(call);
    if (source == nullptr) {
        HLP_RaiseException(call, 0, "CreateExternalSource returned NULL");
        return;
    }
    call->table->SetExternalSourceReturnValue(call, source);
    if (TCP_Failed(call, call)) return;
    TCPReader* info = TCPSocketCreateUserInfo(call, s);
    if (info == nullptr) return;
    const auto* t = source->table;
    t->SetSourceUserInfo(source, info);
    t->SetSourceTerminateFunction(source, SourceTerminate_fn);
    t->SetSourceReadFunction(source, SourceRead_fn);
    if (TCP_Failed(call, source)) return;
    TCP_Set(s, TCP_HasDerivedSource, true);
    // An end signalled before this source existed must not count for it, or its first read would
    // already report the end.
    TCP_Set(s, TCP_SourceEndSignalled, false);
}
