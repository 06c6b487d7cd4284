// The function library ZQIOPROT: the IOProtocol objects with which a
// program chooses the framing of a TCP connection. The objects are opaque
// values counted by use; the TCP library reads their fields directly.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "libraries/ioprotocol/ioprotocol_record.h"
#include "libraries/ioprotocol/zqioprot.h"
#include "libraries/tcp/xfhelp/zqxfhelp.h"

namespace {

// Makes the protocol objects, counts their uses and prints them. The three makers share
// MakeProtocol, which allocates a zeroed object, registers its copy and release functions and sets
// it as the call's result; only then is the framing type filled in through the same pointer. The
// host shares an object by raising UsageCount, and the release that ends the last use frees it
// together with its end-mark record. Faults are raised on the call or environment, and the
// function then returns without going further.
constexpr const char* kLibraryName = "ZQIOPROT";
constexpr const char* kLibraryVersion = "1.0";
constexpr int kBuildNumber = 11;
constexpr const char* kNoticeText = "Copyright (c) 2026 the Quintrel developers.";

// A table function reports failure apart from its return value, so the indicator is asked of the
// same handle the function was called on.
int32_t Failure(VHxf_apiHandle* h) { return h->table->FailureIndicator(h); }

// Raises the failure code's text as a fault when a slot failed; whether it
// did.
bool Failed(ZQXF_ExternalFunction_type* call, VHxf_apiHandle* on) {
    const int32_t code = Failure(on);
    if (code == ZQXF_fi_Success) return false;
    // The text goes through "%s" so that a percent sign in it is not read as a format. The fault
    // is raised on the call even when the failure belongs to a shelf.
    HLP_RaiseException(call, 0, "%s", HLP_GetFailureMessage(code));
    return true;
}

void FreeProtocol(IOProtocol* protocol) {
    // The inner record goes first, while the pointer to it can still be read. Packet protocols
    // hold null here, which free accepts.
    std::free(protocol->ProtocolInfo);
    std::free(protocol);
}

}  // namespace

ZQIOPROT_EXPORT ZQ_ZqxHeader_t* IOProtocolCopy_fn(ZQXF_SubEnvironment_type*,
                                                  ZQ_ZqxHeader_t* value) {
    // Header is the first member, so its address is also the object's and the cast is exact. A
    // copy is the same object with one more use, so a change through one holder is seen by all.
    ++reinterpret_cast<IOProtocol*>(value)->UsageCount;
    return value;
}

ZQIOPROT_EXPORT void IOProtocolRelease_fn(ZQXF_SubEnvironment_type*, ZQ_ZqxHeader_t* value) {
    IOProtocol* protocol = reinterpret_cast<IOProtocol*>(value);
    // Compares the count from before the decrement: 2 becomes 1 and the object stays, while 1
    // becomes 0 and it is freed.
    if (protocol->UsageCount-- == 1) FreeProtocol(protocol);
}

namespace {

// A new object with one use and its header registered, set as the call's
// opaque result; null (with a fault recorded) when that failed.
IOProtocol* MakeProtocol(ZQXF_ExternalFunction_type* call) {
    // Zeroed memory matters: it makes the type IOProtocol_Unsupported and the ProtocolInfo pointer
    // null until a maker fills them in.
    IOProtocol* protocol = static_cast<IOProtocol*>(std::calloc(1, sizeof(IOProtocol)));
    if (protocol == nullptr) {
        HLP_RaiseException(call, 0, "Failed to allocate memory of size %d",
                           int(sizeof(IOProtocol)));
        return nullptr;
    }
    // This one use belongs to the call's result, so callers of MakeProtocol may fill in the
    // returned pointer but must not free it.
    protocol->UsageCount = 1;
    call->table->InitOpaqueHeader(call, &protocol->Header, ZQXF_API_VERSION, IOProtocolCopy_fn,
                                  IOProtocolRelease_fn, nullptr);
    if (!Failed(call, call)) {
        call->table->SetOpaqueReturnValue(call, &protocol->Header);
        if (!Failed(call, call)) return protocol;
    }
    // Reached when either step failed; the object did not become the result, so it is freed here.
    FreeProtocol(protocol);
    return nullptr;
}

void MakePacketProtocol(ZQXF_ExternalFunction_type* call, IOProtocolType type) {
    IOProtocol* protocol = MakeProtocol(call);
    if (protocol == nullptr) return;
    protocol->ProtocolType = type;
    protocol->CanAllowReopen = 0;
}

}  // namespace

ZQIOPROT_EXPORT void IOProtocolSinglePacket(ZQXF_ExternalFunction_type* call) {
    MakePacketProtocol(call, IOProtocol_SinglePacket);
}

ZQIOPROT_EXPORT void IOProtocolMultiPacket(ZQXF_ExternalFunction_type* call) {
    MakePacketProtocol(call, IOProtocol_MultiPacket);
}

// A refused end mark leaves the object already returned with type 0, which
// the connection functions refuse.
ZQIOPROT_EXPORT void IOProtocolEndDelimited(ZQXF_ExternalFunction_type* call) {
    IOProtocol* protocol = MakeProtocol(call);
    if (protocol == nullptr) return;
    // Argument positions count from 1.
    ZQXF_StreamShelf_type* shelf = call->table->StreamArgument(call, 1);
    if (shelf == nullptr) {
        HLP_RaiseException(call, 0, "Stream shelf argument at position 1 is NULL");
        return;
    }
    const int32_t item = shelf->table->DefaultItem(shelf);
    if (Failed(call, shelf)) return;
    char* mark = nullptr;
    int32_t length = 0;
    const int32_t code = HLP_XGetStreamItemValue(shelf, item, &length, &mark);
    if (code != ZQXF_fi_Success) {
        HLP_RaiseException(call, 0, "%s", HLP_GetFailureMessage(code));
        return;
    }
    // The allocation sits in the last condition, so it is made only for a length of 1 to 64.
    IOProtocolInfo* info = nullptr;
    if (length == 0) {
        HLP_RaiseException(call, 0, "Can not use zero-length (empty) End-Mark Pattern.");
    } else if (length > IOPROTOCOL_MAX_END_MARK) {
        HLP_RaiseException(call, 0, "Length of End-Mark Pattern can not exceeds %d bytes.",
                           IOPROTOCOL_MAX_END_MARK);
    } else if ((info = static_cast<IOProtocolInfo*>(std::calloc(1, sizeof(IOProtocolInfo)))) ==
               nullptr) {
        HLP_RaiseException(call, 0, "Failed to allocate memory.");
    } else {
        // Copied by length, since the mark may contain NUL bytes. The array has 65 bytes, so a
        // mark of 64 still leaves index 64 for the closing NUL.
        std::memcpy(info->EndMark, mark, size_t(length));
        info->EndMark[length] = '\0';
        info->EndMarkLength = length;
        // The record is attached and the type set only once the mark is in place, so type 4 always
        // comes with a filled record. The search tables are still zero.
        protocol->ProtocolInfo = info;
        protocol->ProtocolType = IOProtocol_EndDelimited;
        protocol->CanAllowReopen = 0;
    }
    // The value was handed over as an allocated buffer, and every branch above comes here to free
    // it.
    std::free(mark);
}

// Objects come only from the three functions above: a program cannot
// declare a shelf of the type.
ZQIOPROT_EXPORT ZQ_ZqxHeader_t* IOProtocolCreator(ZQXF_SubEnvironment_type* environment) {
    HLP_RaiseException(environment, 0,
                       "Can not declare (local/global) Quintrel shelf of this opaque type\n"
                       "Can only be returned from or passed to functions.");
    return nullptr;
}

ZQIOPROT_EXPORT void IOProtocolDump(ZQXF_ExternalFunction_type* call) {
    ZQXF_OpaqueShelf_type* shelf = call->table->OpaqueArgument(call, 1);
    if (shelf == nullptr) {
        HLP_RaiseException(call, 0, "Opaque shelf argument at position 1 is NULL");
        return;
    }
    const int32_t item = shelf->table->DefaultItem(shelf);
    if (Failed(call, shelf)) return;
    // A borrowed reference: the dump neither raises nor lowers the use count, so it prints the
    // count as it stands.
    IOProtocol* protocol =
        reinterpret_cast<IOProtocol*>(shelf->table->GetOpaqueItemReference(shelf, item));
    if (Failed(call, shelf)) return;
    if (protocol == nullptr) {
        HLP_RaiseException(call, 0, "Opaque shelf argument at position 1 is NULL");
        return;
    }
    const void* address = protocol;
    HLP_DumpfToReturnValue(call, "\nDumpping this_IOProtocol <%p>:\n", address);
    // The header lies at the start of the object, so both lines show the same address.
    HLP_DumpfToReturnValue(call, "Header <%p>\n", address);
    HLP_DumpfToReturnValue(call, "UsageCount <%ld>\n", long(protocol->UsageCount));
    HLP_DumpfToReturnValue(call, "ProtcolType <%d>\n", int(protocol->ProtocolType));
    HLP_DumpfToReturnValue(call, "CanAllowReopen <%d>\n", int(protocol->CanAllowReopen));
    HLP_DumpfToReturnValue(call, "ProtocolInfo <%p>\n",
                           static_cast<const void*>(protocol->ProtocolInfo));
    const IOProtocolInfo* info = protocol->ProtocolInfo;
    if (protocol->ProtocolType == IOProtocol_EndDelimited && info != nullptr) {
        // Printing stops at the first NUL inside the mark, while the length below counts all its
        // bytes: a, NUL, b prints as "a" with length 3.
        HLP_DumpfToReturnValue(call, "Pattern <%s>\n", info->EndMark);
        HLP_DumpfToReturnValue(call, "PatternLength <%ld>\n", long(info->EndMarkLength));
    }
    HLP_DumpfToReturnValue(call, "Dumpping End\n");
}

ZQIOPROT_EXPORT void IOProtocolLibraryVersion(ZQXF_ExternalFunction_type* call) {
    char text[HLP_MaxText];
    // The build number is padded to three digits, so 11 appears as 011.
    std::snprintf(text, sizeof text, "%s %s [Build %03d] %s", kLibraryName, kLibraryVersion,
                  kBuildNumber, kNoticeText);
    HLP_ReturnVersionText(call, text);
}

ZQIOPROT_EXPORT void IOProtocolIsVersionCompatible(ZQXF_ExternalFunction_type* call) {
    HLP_SetVersionCompatibility(call);
}
