// Socket records of the TCP library: making, copying, releasing, shutting
// and closing them, the error texts recorded in them, and the external
// functions that report on a service or a connection.
#include "libraries/tcp/zqtcp/zqtcp.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include "libraries/tcp/httpd/sstring.h"
#include "libraries/tcp/net/libzqnet.h"
#include "libraries/tcp/xfhelp/zqxfhelp.h"

namespace {

// The symbol is a fallback: FormatError prefers the name of the system error when there is one
// that kSymbols knows.
struct ErrorEntry {
    int32_t code;
    const char* symbol;
    const char* message;
    bool systemCause;  // a failed system call lies behind it
};

// Messages carry no final full stop, since FormatError adds it after the optional system cause.
// EntryOf searches by code, so the order of the rows is free as long as no code appears twice.
constexpr ErrorEntry kErrors[] = {
    {TCP_err_Socket, "ENOTSOCK", "Socket Error", true},
    {TCP_err_NeverConnected, "ENOTCONN", "Underlying TCP socket was never connected", false},
    {TCP_err_NotConnected, "ENOTCONN", "Underlying TCP socket is not connected", false},
    {TCP_err_WriteTimedOut, "ETIMEDOUT", "Last write operation timed out", false},
    {TCP_err_ReadTimedOut, "ETIMEDOUT", "Last read operation timed out", false},
    {TCP_err_Connect, "ECONNREFUSED", "Failed to connect to the specified host/port", true},
    {TCP_err_Bind, "EBIND", "Failed to create service (listen) port", true},
    {TCP_err_Accept, "EACCEPT", "Failed to accept a new connection", true},
    {TCP_err_Read, "EREAD", "Failed to read from connection", true},
    {TCP_err_Write, "EWRITE", "Failed to write to connection", true},
    {TCP_err_PacketLength, "EREAD",
     "Bad packet length while reading via a packet-oriented I/O protocol", false},
    {TCP_err_PortRange, "ENOTCONN", "Specified Port is out of range (1 to 64000)", false},
    {TCP_err_Memory, "ERESOURCE", "Failed to allocate memory", true},
    {TCP_err_Thread, "ERESOURCE", "Failed to create a sender thread", true},
    {TCP_err_WorkingDirectory, "ERR_CDW", "Failed to get current working directory", true},
};
// Stands in for a code that has no row, so that a lookup has a text to give in that case too.
constexpr ErrorEntry kInternalError = {0, "EINTERNAL", "Internal error", true};

struct SymbolEntry {
    int number;
    const char* name;
};

// The # operator takes the argument as it is spelled, before macro expansion, so EINTR yields its
// number and the text "EINTR" from one mention.
#define TCP_SYMBOL(e) \
    { e, #e }
constexpr SymbolEntry kSymbols[] = {
    TCP_SYMBOL(EINTR),           TCP_SYMBOL(EBADF),        TCP_SYMBOL(EWOULDBLOCK),
    TCP_SYMBOL(EACCES),          TCP_SYMBOL(EFAULT),       TCP_SYMBOL(EINVAL),
    TCP_SYMBOL(EMFILE),          TCP_SYMBOL(ENAMETOOLONG), TCP_SYMBOL(ELOOP),
    TCP_SYMBOL(ENOTSOCK),        TCP_SYMBOL(EDESTADDRREQ), TCP_SYMBOL(EMSGSIZE),
    TCP_SYMBOL(EPROTOTYPE),      TCP_SYMBOL(ENOPROTOOPT),  TCP_SYMBOL(EPROTONOSUPPORT),
    TCP_SYMBOL(ESOCKTNOSUPPORT), TCP_SYMBOL(EOPNOTSUPP),   TCP_SYMBOL(EPFNOSUPPORT),
    TCP_SYMBOL(EAFNOSUPPORT),    TCP_SYMBOL(EADDRINUSE),   TCP_SYMBOL(EADDRNOTAVAIL),
    TCP_SYMBOL(ENETDOWN),        TCP_SYMBOL(ENETUNREACH),  TCP_SYMBOL(ENETRESET),
    TCP_SYMBOL(ECONNABORTED),    TCP_SYMBOL(ECONNRESET),   TCP_SYMBOL(ENOBUFS),
    TCP_SYMBOL(EISCONN),         TCP_SYMBOL(ENOTCONN),     TCP_SYMBOL(ESHUTDOWN),
    TCP_SYMBOL(ETOOMANYREFS),    TCP_SYMBOL(ETIMEDOUT),    TCP_SYMBOL(ECONNREFUSED),
    TCP_SYMBOL(EHOSTDOWN),       TCP_SYMBOL(EHOSTUNREACH), TCP_SYMBOL(EALREADY),
    TCP_SYMBOL(EINPROGRESS),     {10091, "ESYSNOTREADY"},  {10092, "EVERNOTSUPPORTED"},
    {10093, "ENOTINITIALISED"},  {10101, "EDISCON"},
};
#undef TCP_SYMBOL

// The reference is to a constant with static lifetime, so callers may keep it; an unknown code
// gives kInternalError, not a failure.
const ErrorEntry& EntryOf(int32_t code) {
    for (const ErrorEntry& e : kErrors)
        if (e.code == code) return e;
    return kInternalError;
}

constexpr const char* kLibraryName = "ZQTCP";
constexpr const char* kLibraryVersion = "2.1";
constexpr int kBuildNumber = 1;
constexpr const char* kBuildDate = "Aug 15 2000 15:32:30";
constexpr const char* kNoticeText = "Copyright (c) 2026 the Quintrel developers.";

// Closes the descriptor; the caller holds the lock and knows that no
// sender thread uses it.
void CloseDescriptor(TCPSocket* s) {
    // The test together with the reset to -1 makes a second call harmless. Without the reset, a
    // later call could close a number that the system has since given to another socket.
    if (s->sk >= 0) CloseSocket(s->sk);
    s->sk = -1;
    s->State = TCPDescriptorState::Closed;
}

// Runs when the last reference has gone, so no other holder is left to lock against. The record
// leaves the register before its parts are torn down, and the delete must come last because each
// step before it still uses the record.
void FreeRecord(TCPSocket* s) {
    TCP_Unregister(s);
    TCP_FreeSpareEntries(s);
    IOBufferDestroy(s);
    NetBuf_Destroy(s);
    CloseDescriptor(s);
    delete s;
}

}  // namespace

bool TCP_Test(TCPSocket* s, uint16_t flag) { return (s->Flags.load() & flag) != 0; }

void TCP_Set(TCPSocket* s, uint16_t flag, bool on) {
    // Flags that have the value already are left as they are without the
    // lock: the word is read whole, and a set that changes nothing is one
    // that took place at that read. Each read clears the end signal so.
    if ((s->Flags.load() & flag) == (on ? flag : 0)) return;
    // Reading the word, changing a bit and storing it are separate steps even on an atomic. The
    // lock keeps a flag set by another thread in between, such as TCP_IsInError, from being
    // overwritten with its old value.
    std::lock_guard<std::mutex> lock(s->Lock);
    s->Flags = on ? uint16_t(s->Flags | flag) : uint16_t(s->Flags & ~flag);
}

// The mode is a number spread over several bits of the flag word, so it has to be masked and
// shifted down; TCP_Test could only tell that some bit of it is set.
int TCP_GetSendMode(TCPSocket* s) {
    std::lock_guard<std::mutex> lock(s->Lock);
    return (s->Flags & TCP_SendModeMask) >> TCP_SendModeShift;
}

// An unknown number gives an empty text, not null, and FormatError reads the first character
// without a null test on the strength of that.
const char* GetSymbolicErrorMsg(int error) {
    for (const SymbolEntry& e : kSymbols)
        if (e.number == error) return e.name;
    return "";
}

namespace {

// The text of an error code with the calling thread's last socket error.
int FormatError(int32_t code, char (&text)[TCP_ErrorTextSize]) {
    // The caller must come here before any other call that could change the thread's last socket
    // error, or the text would name the wrong cause.
    const ErrorEntry& entry = EntryOf(code);
    // A failure that no system call reported (a time-out, a bad length)
    // takes no stale error number into its text.
    const int error = entry.systemCause ? GetLastSocketError() : 0;
    const char* symbol = entry.symbol;
    int n;
    // With a system error the text is symbol, message, dash and cause: a failed connect with
    // EHOSTUNREACH starts with that name in place of ECONNREFUSED. The dash is dropped when the
    // cause is empty.
    if (error != 0) {
        const char* named = GetSymbolicErrorMsg(error);
        if (named[0] != '\0') symbol = named;
        const char* cause = NET_GetSocketErrorMsg(error);
        if (cause == nullptr) cause = "";
        n = std::snprintf(text, sizeof text, "%s %s%s%s.", symbol, entry.message,
                          cause[0] != '\0' ? " - " : "", cause);
    } else {
        // A read time-out, for example, becomes "ETIMEDOUT Last read operation timed out."
        n = std::snprintf(text, sizeof text, "%s %s.", symbol, entry.message);
    }
    // On truncation snprintf returns the length it would have needed, not what it wrote. For a
    // buffer of 100 and a text of 130 characters the length is 99, the last byte being the
    // terminator.
    return n < int(sizeof text) ? n : int(sizeof text) - 1;
}

}  // namespace

// Replaces whatever text is there and leaves TCP_IsInError alone, in contrast to TCP_RecordError.
// The result is the length of the text without its terminator.
int32_t SetErrorMsg(TCPSocket* s, int32_t code) {
    char text[TCP_ErrorTextSize];
    const int n = FormatError(code, text);
    std::lock_guard<std::mutex> lock(s->Lock);
    std::memcpy(s->ErrorText, text, sizeof text);
    return n;
}

// The first failure is the one reported: what follows from it (a sender
// thread woken by the shut, say) does not replace its text.
void TCP_RecordError(TCPSocket* s, int32_t code) {
    char text[TCP_ErrorTextSize];
    // Formatting comes before the lock, so the last socket error is read early and the lock is
    // held for the copy alone.
    FormatError(code, text);
    std::lock_guard<std::mutex> lock(s->Lock);
    // Test, copy and flag share one hold of the lock. Of two threads that fail at once, one gets
    // in first, and the flag can't be seen under the lock without the text that belongs to it.
    if (s->Flags & TCP_IsInError) return;
    std::memcpy(s->ErrorText, text, sizeof text);
    s->Flags |= TCP_IsInError;
}

// The order matters twice: the shut makes system calls that could replace the error number the
// text is built from, and it looks at TCP_IsInError to decide whether a sender thread must be
// woken.
void TCP_Fail(TCPSocket* s, int32_t code) {
    TCP_RecordError(s, code);
    TCPSocketShut(s);
}

// Raises nothing itself: null means that memory ran out, and the caller reports it. A new record
// starts with buffering on and without the connected flag.
TCPSocket* TCPSocketMake(bool isListen) {
    TCPSocket* s = new (std::nothrow) TCPSocket();
    if (s == nullptr) return nullptr;
    s->Flags = uint16_t(TCP_IsBuffering | (isListen ? TCP_IsListenSocket : 0));
    TCP_Register(s);
    return s;
}

TCPSocket* TCPSocketCreator(VHxf_apiHandle* call, bool isListen) {
    TCPSocket* s = TCPSocketMake(isListen);
    if (s == nullptr) {
        HLP_RaiseException(call, 0, "Failed to allocate memory of size %d bytes",
                           int(sizeof(TCPSocket)));
        return nullptr;
    }
    // The header carries the functions through which the runtime copies and releases the value.
    // TCP_TakeSocket later recognises the library's own records by this same release function.
    call->table->InitOpaqueHeader(call, &s->Header, ZQXF_API_VERSION, TCPSocketCopy_fn,
                                  TCPSocketRelease_fn, nullptr);
    if (TCP_Failed(call, call)) {
        // Goes through the release instead of a plain delete, because the record is already
        // registered and has to be taken off the register again.
        TCPSocketRelease_fn(nullptr, &s->Header);
        return nullptr;
    }
    return s;
}

// A copy is the same record with one more reference, so all copies share the descriptor, flags and
// error text. Relaxed order is enough, as the caller already holds a reference that keeps the
// record alive.
ZQTCP_EXPORT ZQ_ZqxHeader_t* TCPSocketCopy_fn(ZQXF_SubEnvironment_type*, ZQ_ZqxHeader_t* value) {
    AsSocket(value)->UsageCount.fetch_add(1, std::memory_order_relaxed);
    return value;
}

ZQTCP_EXPORT void TCPSocketRelease_fn(ZQXF_SubEnvironment_type*, ZQ_ZqxHeader_t* value) {
    TCPSocket* s = AsSocket(value);
    // Most releases are of the copies an argument takes for a call: those
    // leave the count above what decides a free or the sender thread's end.
    int32_t count = s->UsageCount.load(std::memory_order_relaxed);
    // Takes one reference off without the lock, for instance from 5 to 4. When another thread
    // changes the count first, the exchange fails, reloads count and the loop tests it again; at 2
    // or below the locked path takes over.
    while (count > 2) {
        if (s->UsageCount.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel,
                                                std::memory_order_relaxed))
            return;
    }
    int32_t left;
    int mode;
    {
        // Count and send mode are taken under one lock, so the choice below rests on a single
        // moment. The new count comes from the decrement itself, since other threads may have
        // moved it after the loop's last look.
        std::lock_guard<std::mutex> lock(s->Lock);
        left = --s->UsageCount;
        mode = (s->Flags & TCP_SendModeMask) >> TCP_SendModeShift;
    }
    // Freeing has to wait until the lock's scope has ended: the delete destroys the mutex, which
    // the guard would otherwise still have to unlock. With two references in queued mode, the
    // program's release leaves 1 and queues the end signal; the sender's own release then leaves 0
    // and comes here.
    if (left == 0) {
        FreeRecord(s);
    } else if (left == 1 && mode == TCP_Queued) {
        // The one reference left is the sender thread's: it drains the
        // queue and its end releases the record.
        QueueWritePoisonPill(s);
    }
}

// For a descriptor whose peer is not yet known. A null address is fine, for instance from a
// listening socket that has no peer, and is stored as an empty text.
void TCPSocketAdopt(TCPSocket* s, int descriptor) {
    TCPSocketAdoptPeer(s, descriptor, NET_GetPeerIP(descriptor));
}

void TCPSocketAdoptPeer(TCPSocket* s, int descriptor, const char* ip) {
    // Written before the connected flag is set, because TCPSocketGetPeerID reads the address
    // without the lock once it has seen that flag. The text is copied, so the caller's buffer may
    // go out of scope afterwards.
    ZQUTL_strncpy(s->PeerIP, ip ? ip : "", sizeof s->PeerIP);
    std::lock_guard<std::mutex> lock(s->Lock);
    s->sk = descriptor;
    s->State = TCPDescriptorState::Open;
    s->Flags |= TCP_IsConnected;
}

namespace {
// Each thread has its own copy, false until the thread marks itself, so reading it needs no lock.
thread_local bool tl_onSenderThread = false;
}

// The sender thread marks itself, so that a shut from its failed send
// leaves the program thread's buffers alone.
void TCP_MarkSenderThread() { tl_onSenderThread = true; }

// What happens depends on the send mode and on the calling thread. Without a sender the descriptor
// is closed here; with one, it is at most shut down and the sender is left to finish. The caller
// must not hold the lock, which is taken inside and is not recursive.
void TCPSocketShut(TCPSocket* s) {
    if (!tl_onSenderThread) {
        IOBufferDestroy(s);
        NetBuf_Destroy(s);
    }
    bool stopSender = false;
    {
        std::lock_guard<std::mutex> lock(s->Lock);
        // Cleared in both modes, so that from here on the record reports itself as not connected
        // even while its descriptor is still open.
        s->Flags &= uint16_t(~TCP_IsConnected);
        const int mode = (s->Flags & TCP_SendModeMask) >> TCP_SendModeShift;
        if (mode == TCP_NoSender) {
            // No sender thread can be using the descriptor in this mode, and the lock is held,
            // which are the two conditions CloseDescriptor asks for.
            CloseDescriptor(s);
            return;
        }
        // A sender thread may still use the descriptor: a failure wakes it
        // with a shutdown; the descriptor is closed at its end (when the
        // program shut the socket) or at the last release.
        if ((s->Flags & TCP_IsInError) && s->sk >= 0) ::shutdown(s->sk, SHUT_RDWR);
        if (!tl_onSenderThread) {
            // Only an open descriptor moves to Closing; one already closed must not be brought
            // back to an earlier state by a second shut.
            if (s->State == TCPDescriptorState::Open) s->State = TCPDescriptorState::Closing;
            stopSender = mode == TCP_Queued;
        }
    }
    // The sender is told to end only in queued mode and only by another thread; on the sender
    // thread itself stopSender stays false.
    if (stopSender) QueueWritePoisonPill(s);
}

void TCPSocketCloseRecord(TCPSocket* s) {
    // TCP_Fail has already shut a socket that failed, and a closing message could not be relied on
    // to get through, so nothing more is done.
    if (TCP_Test(s, TCP_IsInError)) return;
    if (!TCP_Test(s, TCP_IsListenSocket) && TCP_Test(s, TCP_IsConnected)) {
        // Has to precede the shut, which destroys the buffers and may close the descriptor that
        // the message needs. It may wait without a time limit. Listening and unconnected records
        // have no peer to tell.
        IOProtocolSendClose(s, TCP_NoTimeLimit);
    }
    TCPSocketShut(s);
}

// ---------------------------------------------------------------------------
// Arguments and the shared external-function bodies.

bool TCP_Failed(VHxf_apiHandle* call, VHxf_apiHandle* on) {
    const int32_t code = on->table->FailureIndicator(on);
    if (code == ZQXF_fi_Success) return false;
    HLP_RaiseException(call, 0, "%s", HLP_GetFailureMessage(code));
    return true;
}

bool TCP_OpaqueItem(ZQXF_ExternalFunction_type* call, ZQXF_OpaqueShelf_type* shelf,
                    ZQ_ZqxHeader_t** value) {
    // The item number must be checked before it is used to fetch the value, since a failed lookup
    // gives no usable item.
    const int32_t item = shelf->table->DefaultItem(shelf);
    if (TCP_FailedWith(call, shelf, item)) return false;
    *value = shelf->table->GetOpaqueItemReference(shelf, item);
    return !TCP_FailedWith(call, shelf, *value);
}

TCPSocket* TCP_TakeSocket(ZQXF_ExternalFunction_type* call, int32_t position) {
    ZQXF_OpaqueShelf_type* shelf = call->table->OpaqueArgument(call, position);
    ZQ_ZqxHeader_t* value = nullptr;
    // A missing shelf skips the lookup and leaves value null, so it ends in the exception below.
    // When the lookup itself fails, it has already raised its own.
    if (shelf != nullptr && !TCP_OpaqueItem(call, shelf, &value)) return nullptr;
    // Only this library's records are taken: another library's value in
    // the argument would otherwise be read as a socket.
    if (value == nullptr || value->release != TCPSocketRelease_fn) {
        HLP_RaiseException(call, 0, "Opaque shelf argument at position %d is NULL", int(position));
        return nullptr;
    }
    // No reference is added here, so callers use the record during the call and do not release it.
    return AsSocket(value);
}

namespace {

// The shelf of an optional argument; null when it is missing or a fault was
// raised (*faulted tells which). The text of a wrong type is formatted only
// when it is raised: most calls give every argument its type.
VHxf_apiHandle* OptionalShelf(ZQXF_ExternalFunction_type* call, VHxf_apiHandle* shelf,
                              int32_t position, int32_t wrongType, const char* wrongTypeText,
                              bool* faulted) {
    *faulted = false;
    if (shelf != nullptr) return shelf;
    // A null shelf alone does not tell why: the argument may be left out, of another type or
    // faulty. Only the call's failure indicator separates these, so it must be read before another
    // runtime call changes it.
    const int32_t code = call->table->FailureIndicator(call);
    if (code == ZQXF_fi_OptionalArgumentNotSpecified) return nullptr;
    // A caller that gives no text accepts a wrong type as if the argument were missing.
    if (code == wrongType && wrongTypeText == nullptr) return nullptr;
    *faulted = true;
    if (code == wrongType) {
        HLP_RaiseException(call, 0, wrongTypeText, int(position));
    } else {
        HLP_RaiseException(call, 0, "%s", HLP_GetFailureMessage(code));
    }
    return nullptr;
}

}  // namespace

namespace {

// The value of an optional argument's current item, read by the slot
// (which returns the slot's result).
template <typename Read>
TCPArgument OptionalValue(ZQXF_ExternalFunction_type* call, int32_t position,
                          VHxf_apiHandle* argument, int32_t wrongType, const char* wrongTypeText,
                          Read read) {
    // Needs no initial value, as OptionalShelf sets it before it does anything else.
    bool faulted;
    VHxf_apiHandle* shelf =
        OptionalShelf(call, argument, position, wrongType, wrongTypeText, &faulted);
    if (shelf == nullptr) return faulted ? TCPArgument::Faulted : TCPArgument::Missing;
    const int32_t item = shelf->table->DefaultItem(shelf);
    if (TCP_FailedWith(call, shelf, item)) return TCPArgument::Faulted;
    // The reader may have stored something even when the slot failed, so callers must look at the
    // result before they trust the value. On Missing the reader does not run and the caller's
    // preset survives.
    return TCP_FailedWith(call, shelf, read(shelf, item)) ? TCPArgument::Faulted
                                                          : TCPArgument::Given;
}

}  // namespace

TCPArgument TCP_OptionalCounter(ZQXF_ExternalFunction_type* call, int32_t position,
                                const char* notCounter, int32_t* value) {
    return OptionalValue(call, position, call->table->CounterArgument(call, position),
                         ZQXF_fi_UnknownCounterArgument, notCounter,
                         [value](VHxf_apiHandle* shelf, int32_t item) {
                             // The assignment stores the number and also hands it back, so that
                             // OptionalValue can test the same result for failure.
                             return *value = shelf->table->CounterValue(shelf, item);
                         });
}

TCPArgument TCP_OptionalSwitch(ZQXF_ExternalFunction_type* call, int32_t position,
                               const char* notSwitch, bool* value) {
    return OptionalValue(call, position, call->table->SwitchArgument(call, position),
                         ZQXF_fi_UnknownSwitchArgument, notSwitch,
                         [value](VHxf_apiHandle* shelf, int32_t item) {
                             const int32_t switchValue = shelf->table->SwitchValue(shelf, item);
                             *value = switchValue == ZQXF_sv_True;
                             // The slot's own result goes back for the failure test, not the bool,
                             // which has already reduced it to true or not true.
                             return switchValue;
                         });
}

TCPArgument TCP_OptionalTimeout(ZQXF_ExternalFunction_type* call, int32_t position,
                                int32_t* timeout) {
    *timeout = TCP_NoTimeLimit;
    const TCPArgument a = TCP_OptionalCounter(call, position, TCP_NotCounter, timeout);
    // A negative limit means no limit: -5 becomes TCP_NoTimeLimit, whereas 0 is kept as given. A
    // missing argument also ends up without a limit, through the preset above.
    if (a == TCPArgument::Given && *timeout < 0) *timeout = TCP_NoTimeLimit;
    return a;
}

// For required arguments: a null shelf is raised whatever its cause, and the caller has only to
// return.
ZQXF_StreamShelf_type* TCP_StreamArgument(ZQXF_ExternalFunction_type* call, int32_t position) {
    ZQXF_StreamShelf_type* shelf = call->table->StreamArgument(call, position);
    if (shelf == nullptr) {
        HLP_RaiseException(call, 0, "Stream shelf argument at position %d is NULL", int(position));
    }
    return shelf;
}

void TCPSocketClose(ZQXF_ExternalFunction_type* call) {
    TCPSocket* s = TCP_TakeSocket(call, 1);
    if (s != nullptr) TCPSocketCloseRecord(s);
}

namespace {

// The outcome of setting the result is picked up by TCP_Failed, whose own answer can be dropped
// because nothing follows.
void ReturnSwitch(ZQXF_ExternalFunction_type* call, bool value) {
    call->table->SetSwitchReturnValue(call, value ? ZQXF_sv_True : ZQXF_sv_False);
    TCP_Failed(call, call);
}

void ReturnText(ZQXF_ExternalFunction_type* call, const char* text) {
    // Appends, so several calls within one external function build up one text; an empty text adds
    // nothing to it.
    call->table->AppendToStreamReturnValue(call, int32_t(std::strlen(text)), text);
    TCP_Failed(call, call);
}

}  // namespace

void TCPSocketIsConnected(ZQXF_ExternalFunction_type* call) {
    TCPSocket* s = TCP_TakeSocket(call, 1);
    if (s != nullptr) ReturnSwitch(call, TCP_Test(s, TCP_IsConnected));
}

void TCPSocketIsInError(ZQXF_ExternalFunction_type* call) {
    TCPSocket* s = TCP_TakeSocket(call, 1);
    if (s != nullptr) ReturnSwitch(call, TCP_Test(s, TCP_IsInError));
}

void TCPSocketGetStatusReport(ZQXF_ExternalFunction_type* call) {
    TCPSocket* s = TCP_TakeSocket(call, 1);
    if (s == nullptr) return;
    ZQXF_StreamShelf_type* shelf = TCP_StreamArgument(call, 2);
    if (shelf == nullptr) return;
    // Clearing comes first, so a socket without an error gives back an empty shelf and not the
    // items the program passed in.
    shelf->table->Clear(shelf);
    if (TCP_Failed(call, shelf) || !TCP_Test(s, TCP_IsInError)) return;
    // Inserting after position 0 creates item 1, which the text is stored into below.
    shelf->table->InsertAfter(shelf, 0);
    if (TCP_Failed(call, shelf)) return;
    char text[TCP_ErrorTextSize];
    {
        // SetErrorMsg can rewrite the text from another thread, so a private copy is taken under
        // the lock. Its length is then measured on a text that can no longer change, and the
        // runtime is called without the lock.
        std::lock_guard<std::mutex> lock(s->Lock);
        std::memcpy(text, s->ErrorText, sizeof text);
    }
    const int32_t code = HLP_SetStreamItemValue(shelf, 1, int32_t(std::strlen(text)), text);
    if (code != ZQXF_fi_Success) HLP_RaiseException(call, 0, "%s", HLP_GetFailureMessage(code));
}

// Falls back to the address itself when no host name is found, so the caller gets a text either
// way. The lookup may ask a name server and take time, and is done without any lock.
void TCP_PeerName(const char* ip, char* name, int size) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    char host[NI_MAXHOST];
    const char* found = ip;
    // The tests depend on their order: inet_pton fills in the address that getnameinfo then reads.
    // NI_NAMEREQD makes the lookup fail when there is no name, instead of returning the address in
    // digits as if it were one.
    if (ip[0] != '\0' && inet_pton(AF_INET, ip, &a.sin_addr) == 1 &&
        getnameinfo(reinterpret_cast<sockaddr*>(&a), sizeof a, host, sizeof host, nullptr, 0,
                    NI_NAMEREQD) == 0) {
        found = host;
    }
    // A longer name is cut to the buffer.
    ZQUTL_strncpy(name, found, size_t(size));
}

void TCPSocketGetPeerID(ZQXF_ExternalFunction_type* call, bool byName) {
    TCPSocket* s = TCP_TakeSocket(call, 1);
    if (s == nullptr) return;
    // Gives the function an empty result before the early returns below; the peer's text is
    // appended to it later.
    ReturnText(call, "");
    if (TCP_Test(s, TCP_IsInError)) return;
    if (!TCP_Test(s, TCP_IsConnected)) {
        // Asking an unconnected socket for its peer leaves an error in the record, so a later call
        // of this function stops at the test above.
        TCP_RecordError(s, TCP_err_NotConnected);
        return;
    }
    if (!byName) {
        ReturnText(call, s->PeerIP);
        return;
    }
    char name[NET_MaxHostName + 1];
    TCP_PeerName(s->PeerIP, name, int(sizeof name));
    ReturnText(call, name);
}

void TCPSocketDump(ZQXF_ExternalFunction_type* call) {
    TCPSocket* s = TCP_TakeSocket(call, 1);
    if (s == nullptr) return;
    uint16_t flags;
    int32_t count, sk;
    {
        // Flags, count and descriptor are copied under one lock so that they belong together; the
        // printing then runs without holding up other threads.
        std::lock_guard<std::mutex> lock(s->Lock);
        flags = s->Flags;
        count = s->UsageCount;
        sk = s->sk;
    }
    const void* address = s;
    // Works on the copied flags, not the live word, so that all lines of the dump describe the
    // same state.
    auto bit = [flags](uint16_t f) { return (flags & f) != 0 ? 1 : 0; };
    HLP_DumpfToReturnValue(call, "\nDumping p_TCPSk <%p>:\n", address);
    HLP_DumpfToReturnValue(call, "Header <%p>\n", address);
    HLP_DumpfToReturnValue(call, "UsageCount <%ld>\n", long(count));
    HLP_DumpfToReturnValue(call, "sk <%d>\n", int(sk));
    HLP_DumpfToReturnValue(call, "IsListenSocket <%d>\n", bit(TCP_IsListenSocket));
    HLP_DumpfToReturnValue(call, "IsConnected <%d>\n", bit(TCP_IsConnected));
    HLP_DumpfToReturnValue(call, "IsInError <%d>\n", bit(TCP_IsInError));
    // Buffering, derived streams and protocols concern connections only, so the dump of a service
    // leaves these lines out.
    if (!(flags & TCP_IsListenSocket)) {
        const IOProtocol* p = s->OutputProtocol;
        HLP_DumpfToReturnValue(call, "IsBuffering <%d>\n", bit(TCP_IsBuffering));
        HLP_DumpfToReturnValue(call, "HasDerivedSink <%d>\n", bit(TCP_HasDerivedSink));
        HLP_DumpfToReturnValue(call, "HasDerivedSource <%d>\n", bit(TCP_HasDerivedSource));
        HLP_DumpfToReturnValue(call, "ProtocolType <%d>\n", TCP_ProtocolType(p));
        // Null when no output protocol has been set; the pattern lines below need both the
        // end-delimited type and this info.
        const IOProtocolInfo* info = p ? p->ProtocolInfo : nullptr;
        HLP_DumpfToReturnValue(call, "ProtocolInfo <%p>\n", static_cast<const void*>(info));
        if (TCP_ProtocolType(p) == IOProtocol_EndDelimited && info != nullptr) {
            HLP_DumpfToReturnValue(call, "Pattern <%s>\n", info->EndMark);
            HLP_DumpfToReturnValue(call, "PatternLength <%ld>\n", long(info->EndMarkLength));
        }
    }
    HLP_DumpfToReturnValue(call, "Dumping End\n");
}

ZQTCP_EXPORT void TCPLibraryVersion(ZQXF_ExternalFunction_type* call) {
    char text[HLP_MaxText];
    // The build number is padded to three digits, so 1 appears as 001. Text beyond the buffer is
    // cut, still with its terminator.
    std::snprintf(text, sizeof text, "%s %s [Build %03d - %s] %s", kLibraryName, kLibraryVersion,
                  kBuildNumber, kBuildDate, kNoticeText);
    HLP_ReturnVersionText(call, text);
}

ZQTCP_EXPORT void TCPIsVersionCompatible(ZQXF_ExternalFunction_type* call) {
    HLP_SetVersionCompatibility(call);
}
