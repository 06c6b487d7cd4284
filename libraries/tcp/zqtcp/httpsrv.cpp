// The embedded HTTP server as the program sees it: a value of the opaque
// type HTTPuServer runs the server (server.h) on the HTTP port the program
// names, and holds the TCP service on 127.0.0.1 through which the server's
// local proxy hands every request that is no mapped file to the program.
// The other functions read and change the server's URL map, MIME table,
// document root and options, and read its statistics and error state.
//
// Failures are thrown as external exceptions with the identity
// "HTTPuServer". A value made by the creator and never opened has no
// server: the setting functions then change nothing and the reading
// functions add nothing.
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>
#include <unistd.h>

#include "libraries/tcp/httpd/server.h"
#include "libraries/tcp/zqtcp/zqtcp.h"
#include "libraries/tcp/xfhelp/zqxfhelp.h"

namespace {

constexpr const char* kIdentity = "HTTPuServer";
constexpr int32_t kHighestPort = 65000;
constexpr size_t kDirectorySize = 2023;
// How long opening waits for the server thread to listen (ms).
constexpr int kListenWait = 5000;

struct HTTPuServer {
    ZQ_ZqxHeader_t Header;
    std::atomic<int32_t> UsageCount;
    TCPSocket* Service;
    Server* server;
};
static_assert(std::is_standard_layout_v<HTTPuServer>, "the header must be the record's start");

void QThrow(VHxf_apiHandle* call, const char* message) {
    call->table->ThrowExternalException(call, kIdentity, int32_t(std::strlen(kIdentity)), message,
                                        int32_t(std::strlen(message)));
}

// A slot's failure thrown; whether there was one.
bool Failed(VHxf_apiHandle* call, VHxf_apiHandle* on) {
    const int32_t code = on->table->FailureIndicator(on);
    if (code == ZQXF_fi_Success) return false;
    QThrow(call, HLP_GetFailureMessage(code));
    return true;
}

// The same after a slot that returned the result: a slot that fails
// returns 0 or null, so the indicator is read only after those.
template <typename Result>
bool FailedWith(VHxf_apiHandle* call, VHxf_apiHandle* on, Result result) {
    return !result && Failed(call, on);
}

bool FailedCode(VHxf_apiHandle* call, int32_t code) {
    if (code == ZQXF_fi_Success) return false;
    QThrow(call, HLP_GetFailureMessage(code));
    return true;
}

void ThrowNull(VHxf_apiHandle* call, const char* kind, int position) {
    char text[96];
    std::snprintf(text, sizeof text, "%s shelf argument at position %d is NULL", kind, position);
    QThrow(call, text);
}

// Frees a text read from a shelf when it goes out of scope.
struct Text {
    char* p = nullptr;
    ~Text() { std::free(p); }
};

HTTPuServer* AsServer(ZQ_ZqxHeader_t* header) { return reinterpret_cast<HTTPuServer*>(header); }

// The value of argument 1; null with the call thrown. Only this library's
// values are taken.
HTTPuServer* TakeServer(ZQXF_ExternalFunction_type* call) {
    ZQXF_OpaqueShelf_type* shelf = call->table->OpaqueArgument(call, 1);
    if (shelf == nullptr) {
        ThrowNull(call, "Opaque", 1);
        return nullptr;
    }
    const int32_t item = shelf->table->DefaultItem(shelf);
    if (FailedWith(call, shelf, item)) return nullptr;
    ZQ_ZqxHeader_t* value = shelf->table->GetOpaqueItemReference(shelf, item);
    if (FailedWith(call, shelf, value)) return nullptr;
    if (value == nullptr || value->release != HTTPuServerRelease_fn) {
        QThrow(call, "ZQXF_GetOpaqueItemReference returned NULL reference");
        return nullptr;
    }
    return AsServer(value);
}

ZQXF_StreamShelf_type* TakeShelf(ZQXF_ExternalFunction_type* call, int position) {
    ZQXF_StreamShelf_type* shelf = call->table->StreamArgument(call, position);
    if (shelf == nullptr) ThrowNull(call, "Stream", position);
    return shelf;
}

// The value of a stream argument's current item; false with the call thrown.
bool StreamValue(ZQXF_ExternalFunction_type* call, int position, Text* text) {
    ZQXF_StreamShelf_type* shelf = TakeShelf(call, position);
    if (shelf == nullptr) return false;
    const int32_t item = shelf->table->DefaultItem(shelf);
    if (Failed(call, shelf)) return false;
    return !FailedCode(call, HLP_GetStreamItemValue(shelf, item, &text->p));
}

// Reads a whole source into a new NUL-terminated text: 0, or the failure.
int32_t SourceToCString(ZQXF_Source_type* source, char** text) {
    *text = nullptr;
    if (source == nullptr) return ZQXF_fi_NullPointerArgument;
    const int32_t total = source->table->SourceInitialLength(source);
    int32_t code = source->table->FailureIndicator(source);
    if (code != ZQXF_fi_Success) return code;
    if (total < 0) return ZQXF_fi_NegativeLengthArgument;
    char* buffer = static_cast<char*>(std::malloc(size_t(total) + 1));
    if (buffer == nullptr) return HLP_fi_OutOfMemory;
    int32_t got = 0;
    while (got < total) {
        const int32_t n = source->table->SourceRead(source, total - got, buffer + got);
        code = source->table->FailureIndicator(source);
        if (code != ZQXF_fi_Success) {
            std::free(buffer);
            return code;
        }
        if (n <= 0) break;
        got += n;
    }
    buffer[got] = '\0';
    *text = buffer;
    return ZQXF_fi_Success;
}

// Key and value of item i of a keyed shelf; false with the call thrown.
bool KeyedItem(ZQXF_ExternalFunction_type* call, ZQXF_StreamShelf_type* shelf, int32_t i, Text* key,
               Text* value) {
    if (FailedCode(call, HLP_GetStreamItemValue(shelf, i, &value->p))) return false;
    ZQXF_Source_type* source = shelf->table->KeyOfItem(shelf, i);
    if (Failed(call, shelf)) return false;
    const int32_t code = SourceToCString(source, &key->p);
    if (source != nullptr) source->table->CloseSource(source);
    return !FailedCode(call, code);
}

// Every item of a keyed shelf given to the action, in order; the first
// failure is thrown and ends the loop.
template <typename Action>
void ForEachKeyed(ZQXF_ExternalFunction_type* call, ZQXF_StreamShelf_type* shelf, Action action) {
    const int32_t count = shelf->table->NumberOf(shelf);
    if (Failed(call, shelf)) return;
    for (int32_t i = 1; i <= count; ++i) {
        Text key, value;
        if (!KeyedItem(call, shelf, i, &key, &value)) return;
        if (!action(key.p, value.p)) {
            QThrow(call, "Failed to allocate memory");
            return;
        }
    }
}

struct ShelfWriter {
    ZQXF_ExternalFunction_type* call;
    ZQXF_StreamShelf_type* shelf;
    // The shelf's items: asked for once, then counted, since each insert
    // that succeeds adds one. -1 until then.
    int32_t count;
};

// Keys of up to this many bytes are passed as counted strings made on the
// stack; longer ones through the interface's temporary string.
constexpr size_t kShortKey = 60;

// Appends key -> value to the shelf; 0 at the first failure, which ends
// the visit.
int TblEntryInsertKeyedShelfItem(void* context, const char* key, const char* value) {
    auto* w = static_cast<ShelfWriter*>(context);
    ZQXF_StreamShelf_type* shelf = w->shelf;
    if (w->count < 0) {
        w->count = shelf->table->NumberOf(shelf);
        if (Failed(w->call, shelf)) return 0;
    }
    if (FailedWith(w->call, shelf, shelf->table->InsertAfter(shelf, w->count))) return 0;
    const int32_t item = ++w->count;
    if (FailedCode(w->call,
                   HLP_SetNewStreamItemValue(shelf, item, int32_t(std::strlen(value)), value)))
        return 0;
    struct {
        ZQXF_CountedString head;
        char bytes[kShortKey];
    } shortKey;
    static_assert(offsetof(decltype(shortKey), bytes) == sizeof(ZQXF_CountedString),
                  "a counted string's bytes follow its length");
    const size_t length = std::strlen(key);
    const ZQXF_CountedString* counted = &shortKey.head;
    if (length <= kShortKey) {
        shortKey.head.length = int32_t(length);
        std::memcpy(shortKey.bytes, key, length);
    } else {
        counted = shelf->table->TemporaryCString(shelf, key);
    }
    return FailedWith(w->call, shelf, shelf->table->SetKey(shelf, item, counted)) ? 0 : 1;
}

// Clears shelf 2 and fills it through the visit of the server's table.
void FillShelf(ZQXF_ExternalFunction_type* call, int (*visitAll)(Server*, TableVisit, void*)) {
    HTTPuServer* v = TakeServer(call);
    if (v == nullptr) return;
    ZQXF_StreamShelf_type* shelf = TakeShelf(call, 2);
    if (shelf == nullptr) return;
    if (FailedWith(call, shelf, shelf->table->Clear(shelf)) || v->server == nullptr) return;
    ShelfWriter w{call, shelf, -1};
    visitAll(v->server, TblEntryInsertKeyedShelfItem, &w);
}

void RecordFailure(HTTPuServer* v, int32_t code) { TCP_RecordError(v->Service, code); }

// Opens the proxy's service on 127.0.0.1, makes the server record with its
// built-in MIME table and the working directory as its document root, and
// starts the server thread. The record, or null with the call thrown.
Server* SetupHttpServer(ZQXF_ExternalFunction_type* call, HTTPuServer* v, int32_t port) {
    Server* s = Server_New();
    if (s == nullptr) {
        RecordFailure(v, TCP_err_Memory);
        QThrow(call, "Failed to create memory");
        return nullptr;
    }
    const int listener = Server_OpenProxyService(s);
    if (listener < 0) {
        RecordFailure(v, TCP_err_Bind);
        QThrow(call, "Failed to create listen socket at port 0");
        Server_Free(s);
        return nullptr;
    }
    Server_AddDefaultMimeTypes(s);
    Server_SetServerInfo(s, nullptr, port);
    char directory[kDirectorySize];
    if (getcwd(directory, sizeof directory) == nullptr) {
        RecordFailure(v, TCP_err_WorkingDirectory);
        QThrow(call, "Failed to get current working directory");
        close(listener);
        Server_Free(s);
        return nullptr;
    }
    Server_SetDocumentRoot(s, directory);
    if (!Server_Start(s)) {
        RecordFailure(v, TCP_err_Thread);
        QThrow(call, "Failed to create listen port, port may be already in use");
        close(listener);
        Server_Free(s);
        return nullptr;
    }
    // The server answers once this returns: the program may be its own
    // first client. A port it could not open has been logged.
    Server_WaitListening(s, kListenWait);
    TCPSocketAdopt(v->Service, listener);
    return s;
}

}  // namespace

ZQTCP_EXPORT ZQ_ZqxHeader_t* HTTPuServerCopy_fn(ZQXF_SubEnvironment_type*, ZQ_ZqxHeader_t* value) {
    if (value != nullptr) ++AsServer(value)->UsageCount;
    return value;
}

ZQTCP_EXPORT void HTTPuServerRelease_fn(ZQXF_SubEnvironment_type*, ZQ_ZqxHeader_t* value) {
    if (value == nullptr) return;
    HTTPuServer* v = AsServer(value);
    if (--v->UsageCount != 0) return;
    // The service goes first: requests still waiting in its queue are
    // refused, so that their client threads end at once instead of waiting
    // for an answer that no one will give, and the stop does not wait for
    // them.
    if (v->Service != nullptr) TCPSocketShut(v->Service);
    if (v->server != nullptr) {
        Server_Stop(v->server, 0);
        Server_Free(v->server);
    }
    if (v->Service != nullptr) TCPSocketRelease_fn(nullptr, &v->Service->Header);
    v->~HTTPuServer();
    std::free(v);
}

ZQTCP_EXPORT ZQ_ZqxHeader_t* HTTPuServerCreator(ZQXF_SubEnvironment_type* environment) {
    void* memory = std::calloc(1, sizeof(HTTPuServer));
    if (memory == nullptr) {
        HLP_RaiseException(environment, 0, "Failed to allocate memory of size %d bytes",
                           int(sizeof(HTTPuServer)));
        return nullptr;
    }
    auto* v = new (memory) HTTPuServer{};
    environment->table->InitOpaqueHeader(environment, &v->Header, ZQXF_API_VERSION,
                                         HTTPuServerCopy_fn, HTTPuServerRelease_fn, nullptr);
    const int32_t code = environment->table->FailureIndicator(environment);
    if (code != ZQXF_fi_Success) {
        QThrow(environment, HLP_GetFailureMessage(code));
        v->~HTTPuServer();
        std::free(v);
        return nullptr;
    }
    v->UsageCount = 1;
    return &v->Header;
}

ZQTCP_EXPORT void HTTPuServerOpen(ZQXF_ExternalFunction_type* call) {
    ZQXF_CounterShelf_type* counter = call->table->CounterArgument(call, 1);
    if (counter == nullptr) {
        ThrowNull(call, "Counter", 1);
        return;
    }
    const int32_t item = counter->table->DefaultItem(counter);
    if (Failed(call, counter)) return;
    const int32_t port = counter->table->CounterValue(counter, item);
    if (Failed(call, counter)) return;

    ZQ_ZqxHeader_t* header = HTTPuServerCreator(call);
    if (header == nullptr) return;
    HTTPuServer* v = AsServer(header);
    v->Service = TCPSocketCreator(call, true);
    if (v->Service == nullptr) {
        HTTPuServerRelease_fn(nullptr, header);
        return;
    }
    call->table->SetOpaqueReturnValue(call, header);
    if (Failed(call, call)) {
        HTTPuServerRelease_fn(nullptr, header);
        return;
    }
    if (port < 1 || port > kHighestPort) {
        RecordFailure(v, TCP_err_PortRange);
        QThrow(call, "Invalid port number, not in (1 - 65000) range");
        return;
    }
    v->server = SetupHttpServer(call, v, port);
    if (v->server == nullptr) {
        // The setup recorded and threw its own failure.
        return;
    }
}

ZQTCP_EXPORT void HTTPuServerGetTCPService(ZQXF_ExternalFunction_type* call) {
    HTTPuServer* v = TakeServer(call);
    if (v == nullptr) return;
    if (v->Service == nullptr) {
        v->Service = TCPSocketCreator(call, true);
        if (v->Service == nullptr) return;
    }
    TCPSocketCopy_fn(nullptr, &v->Service->Header);
    call->table->SetOpaqueReturnValue(call, &v->Service->Header);
    if (Failed(call, call)) TCPSocketRelease_fn(nullptr, &v->Service->Header);
}

ZQTCP_EXPORT void HTTPuServerIsInError(ZQXF_ExternalFunction_type* call) {
    HTTPuServer* v = TakeServer(call);
    if (v == nullptr) return;
    // A value that never had a service has recorded no error.
    const bool inError = v->Service != nullptr && TCP_Test(v->Service, TCP_IsInError);
    call->table->SetSwitchReturnValue(call, inError ? ZQXF_sv_True : ZQXF_sv_False);
    Failed(call, call);
}

ZQTCP_EXPORT void HTTPuServerGetStatusReport(ZQXF_ExternalFunction_type* call) {
    HTTPuServer* v = TakeServer(call);
    if (v == nullptr) return;
    ZQXF_StreamShelf_type* shelf = TakeShelf(call, 2);
    if (shelf == nullptr) return;
    shelf->table->Clear(shelf);
    if (Failed(call, shelf)) return;
    if (v->Service == nullptr || !TCP_Test(v->Service, TCP_IsInError)) return;
    char text[TCP_ErrorTextSize];
    {
        std::lock_guard<std::mutex> lock(v->Service->Lock);
        std::memcpy(text, v->Service->ErrorText, sizeof text);
    }
    shelf->table->InsertAfter(shelf, 0);
    if (Failed(call, shelf)) return;
    const int32_t code = HLP_SetStreamItemValue(shelf, 1, int32_t(std::strlen(text)), text);
    if (code != ZQXF_fi_Success) HLP_RaiseException(call, 0, "%s", HLP_GetFailureMessage(code));
}

ZQTCP_EXPORT void HTTPuServerDump(ZQXF_ExternalFunction_type* call) {
    HTTPuServer* v = TakeServer(call);
    if (v == nullptr) return;
    const void* address = v;
    HLP_DumpfToReturnValue(call, "\nDumpping aHTTPuServer <%p>:\n", address);
    HLP_DumpfToReturnValue(call, "Header <%p>\n", address);
    HLP_DumpfToReturnValue(call, "UsageCount <%ld>\n", long(v->UsageCount.load()));
    HLP_DumpfToReturnValue(call, "Dumpping End\n");
}

ZQTCP_EXPORT void HTTPuServerSetUrlMap(ZQXF_ExternalFunction_type* call) {
    HTTPuServer* v = TakeServer(call);
    if (v == nullptr) return;
    ZQXF_StreamShelf_type* shelf = TakeShelf(call, 2);
    if (shelf == nullptr || v->server == nullptr) return;
    Server_ClearUrl(v->server);
    ForEachKeyed(call, shelf,
                 [v](char* key, char* value) { return Server_AddUrl(v->server, key, value) != 0; });
}

ZQTCP_EXPORT void HTTPuServerAddUrl(ZQXF_ExternalFunction_type* call) {
    HTTPuServer* v = TakeServer(call);
    if (v == nullptr) return;
    Text url, directory;
    if (!StreamValue(call, 2, &url) || !StreamValue(call, 3, &directory)) return;
    if (v->server != nullptr) Server_AddUrl(v->server, url.p, directory.p);
}

ZQTCP_EXPORT void HTTPuServerDeleteUrl(ZQXF_ExternalFunction_type* call) {
    HTTPuServer* v = TakeServer(call);
    if (v == nullptr) return;
    Text url;
    if (!StreamValue(call, 2, &url)) return;
    if (v->server != nullptr) Server_DeleteUrl(v->server, url.p);
}

ZQTCP_EXPORT void HTTPuServerGetUrlMap(ZQXF_ExternalFunction_type* call) {
    FillShelf(call, Server_DoUrl);
}

ZQTCP_EXPORT void HTTPuServerSetMimeMap(ZQXF_ExternalFunction_type* call) {
    HTTPuServer* v = TakeServer(call);
    if (v == nullptr) return;
    ZQXF_StreamShelf_type* shelf = TakeShelf(call, 2);
    if (shelf == nullptr || v->server == nullptr) return;
    Server_ClearMimeType(v->server);
    ForEachKeyed(call, shelf, [v](char* key, char* value) {
        return Server_AddMimeType(v->server, key, value) != 0;
    });
}

ZQTCP_EXPORT void HTTPuServerAddMimeType(ZQXF_ExternalFunction_type* call) {
    HTTPuServer* v = TakeServer(call);
    if (v == nullptr) return;
    Text extension, type;
    if (!StreamValue(call, 2, &extension) || !StreamValue(call, 3, &type)) return;
    if (v->server != nullptr) Server_AddMimeType(v->server, extension.p, type.p);
}

ZQTCP_EXPORT void HTTPuServerDeleteMimeType(ZQXF_ExternalFunction_type* call) {
    HTTPuServer* v = TakeServer(call);
    if (v == nullptr) return;
    Text extension;
    if (!StreamValue(call, 2, &extension)) return;
    if (v->server != nullptr) Server_DeleteMimeType(v->server, extension.p);
}

ZQTCP_EXPORT void HTTPuServerGetMimeMap(ZQXF_ExternalFunction_type* call) {
    FillShelf(call, Server_DoMimeType);
}

ZQTCP_EXPORT void HTTPuServerSetDocumentRoot(ZQXF_ExternalFunction_type* call) {
    HTTPuServer* v = TakeServer(call);
    if (v == nullptr) return;
    Text directory;
    if (!StreamValue(call, 2, &directory)) return;
    if (v->server != nullptr) Server_SetDocumentRoot(v->server, directory.p);
}

ZQTCP_EXPORT void HTTPuServerGetDocumentRoot(ZQXF_ExternalFunction_type* call) {
    HTTPuServer* v = TakeServer(call);
    if (v == nullptr) return;
    char* root = nullptr;
    char* realRoot = nullptr;
    if (v->server != nullptr && !Server_CopyDocumentRoot(v->server, &root, &realRoot)) {
        QThrow(call, "Failed to allocate memory");
        return;
    }
    const char* text = root != nullptr ? root : "";
    call->table->AppendToStreamReturnValue(call, int32_t(std::strlen(text)), text);
    std::free(root);
    std::free(realRoot);
    Failed(call, call);
}

ZQTCP_EXPORT void HTTPuServerGetOptions(ZQXF_ExternalFunction_type* call) {
    FillShelf(call, Server_DoOptions);
}

ZQTCP_EXPORT void HTTPuServerSetOptions(ZQXF_ExternalFunction_type* call) {
    HTTPuServer* v = TakeServer(call);
    if (v == nullptr) return;
    ZQXF_StreamShelf_type* shelf = TakeShelf(call, 2);
    if (shelf == nullptr) return;
    if (ZQXF_StreamShelf_type* answer = call->table->StreamArgument(call, 3)) {
        answer->table->Clear(answer);
        if (Failed(call, answer)) return;
    }
    if (v->server == nullptr) return;
    ForEachKeyed(call, shelf, [v](char* key, char* value) {
        Server_SetOption(v->server, key, value);
        return true;
    });
}

ZQTCP_EXPORT void HTTPuServerGetInfo(ZQXF_ExternalFunction_type* call) {
    FillShelf(call, Server_DoStatInfo);
}
