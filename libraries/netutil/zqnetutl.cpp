// The function library ZQNETUTL: the host name of an IPv4 address and the
// address of a host name. Lookups that find nothing give fixed answers, so
// that a program never sees a fault for a host that cannot be found.
#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include "libraries/netutil/zqnetutl.h"
#include "libraries/tcp/net/libzqnet.h"
#include "libraries/tcp/xfhelp/zqxfhelp.h"

namespace {

constexpr const char* kLibraryName = "ZQNETUTL";
constexpr const char* kLibraryVersion = "1.0";
constexpr int kBuildNumber = 10;
constexpr const char* kNoticeText = "Copyright (c) 2026 the Quintrel developers.";
// The local host's name, at most this many characters.
constexpr int kLocalNameLength = 127;

int32_t Failure(VHxf_apiHandle* h) { return h->table->FailureIndicator(h); }

// The text of the optional stream argument 1: *given is false when the
// call leaves it out; *lookable is false when the text holds a NUL byte, so
// that no lookup is made of the shorter text before it. False when a fault
// was raised.
bool ReadOptionalText(ZQXF_ExternalFunction_type* call, bool* given, bool* lookable, char** text) {
    *given = false;
    *lookable = true;
    ZQXF_StreamShelf_type* shelf = call->table->StreamArgument(call, 1);
    if (shelf == nullptr) {
        if (Failure(call) != ZQXF_fi_UnknownStreamArgument) return true;
        HLP_RaiseException(call, 0, "Specified Stream shelf argument at position 1 is NULL");
        return false;
    }
    const int32_t item = shelf->table->DefaultItem(shelf);
    int32_t code = Failure(shelf);
    int32_t length = 0;
    if (code == ZQXF_fi_Success) code = HLP_XGetStreamItemValue(shelf, item, &length, text);
    if (code != ZQXF_fi_Success) {
        HLP_RaiseException(call, 0, "%s", HLP_GetFailureMessage(code));
        return false;
    }
    *lookable = std::memchr(*text, '\0', size_t(length)) == nullptr;
    *given = true;
    return true;
}

// Appends the answer to the stream result, a failure raised as a fault:
// what the version text does too.
void ReturnAnswer(ZQXF_ExternalFunction_type* call, const char* answer) {
    HLP_ReturnVersionText(call, answer);
}

}  // namespace

ZQNETUTL_EXPORT void NETGetHostNameByIP(ZQXF_ExternalFunction_type* call) {
    bool given = false;
    bool lookable = true;
    char* text = nullptr;
    if (!ReadOptionalText(call, &given, &lookable, &text)) return;
    char name[NI_MAXHOST];
    const char* answer = "localhost";
    if (given && (text[0] != '\0' || !lookable)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        answer = text;
        if (lookable && inet_pton(AF_INET, text, &address.sin_addr) == 1 &&
            getnameinfo(reinterpret_cast<sockaddr*>(&address), sizeof address, name, sizeof name,
                        nullptr, 0, NI_NAMEREQD) == 0) {
            answer = name;
        }
    } else if (!given) {
        char local[kLocalNameLength + 1] = {};
        if (gethostname(local, kLocalNameLength) == 0 && local[0] != '\0') {
            std::snprintf(name, sizeof name, "%s", local);
            answer = name;
        }
    }
    ReturnAnswer(call, answer);
    std::free(text);
}

ZQNETUTL_EXPORT void NETGetHostIPByName(ZQXF_ExternalFunction_type* call) {
    bool given = false;
    bool lookable = true;
    char* text = nullptr;
    if (!ReadOptionalText(call, &given, &lookable, &text)) return;
    char dotted[NET_DottedLength] = "127.0.0.1";
    if (given && (text[0] != '\0' || !lookable)) {
        uint32_t address = NET_NoAddress;
        in_addr a{};
        if (lookable && NET_GetHostByName(text, nullptr, &address) != 0) address = NET_NoAddress;
        a.s_addr = address;
        inet_ntop(AF_INET, &a, dotted, sizeof dotted);
    } else if (!given) {
        char local[NET_DottedLength];
        if (NET_GetLocalHostIP(local) && local[0] != '\0') {
            std::snprintf(dotted, sizeof dotted, "%s", local);
        }
    }
    ReturnAnswer(call, dotted);
    std::free(text);
}

ZQNETUTL_EXPORT void NETLibraryVersion(ZQXF_ExternalFunction_type* call) {
    char text[HLP_MaxText];
    std::snprintf(text, sizeof text, "%s %s [Build %03d] %s", kLibraryName, kLibraryVersion,
                  kBuildNumber, kNoticeText);
    HLP_ReturnVersionText(call, text);
}

ZQNETUTL_EXPORT void NETIsVersionCompatible(ZQXF_ExternalFunction_type* call) {
    HLP_SetVersionCompatibility(call);
}
