// External (opaque) values (see opaque_values.h).
#include "extfun/opaque_values.h"

#include <cinttypes>
#include <cstdio>

namespace {

// The first version whose headers carry a display subfunction.
constexpr int32_t kDisplayVersion = 124;

}  // namespace

int32_t VHxf_InitOpaqueHeader(VHxf_apiHandle* h, ZQ_ZqxHeader_t* value, int32_t version,
                              ZQXF_CopyFunction_type* copy, ZQXF_ReleaseFunction_type* release,
                              ZQXF_DisplayFunction_type* display) {
    if (value == nullptr) {
        h->failureIndicator = ZQXF_fi_NullPointerArgument;
        return 1;
    }
    value->version = version;
    if (copy == nullptr) {
        h->failureIndicator = ZQXF_fi_NullCopySubFunction;
        return 1;
    }
    value->copy = copy;
    if (release == nullptr) {
        h->failureIndicator = ZQXF_fi_NullReleaseSubFunction;
        return 1;
    }
    value->release = release;
    if (version >= kDisplayVersion)
        value->display = display != nullptr ? display : &VHxf_DefaultOpaqueDisplay;
    h->failureIndicator = 0;
    return 1;
}

ZQXF_CopyFunction_type* VHxf_OpaqueCopyFunction(VHxf_apiHandle* h, ZQ_ZqxHeader_t* value) {
    if (value == nullptr) {
        h->failureIndicator = ZQXF_fi_NullPointerArgument;
        return nullptr;
    }
    h->failureIndicator = 0;
    return value->copy;
}

ZQXF_ReleaseFunction_type* VHxf_OpaqueReleaseFunction(VHxf_apiHandle* h, ZQ_ZqxHeader_t* value) {
    if (value == nullptr) {
        h->failureIndicator = ZQXF_fi_NullPointerArgument;
        return nullptr;
    }
    h->failureIndicator = 0;
    return value->release;
}

ZQXF_DisplayFunction_type* VHxf_OpaqueDisplayFunction(VHxf_apiHandle* h, ZQ_ZqxHeader_t* value) {
    if (value == nullptr) {
        h->failureIndicator = ZQXF_fi_NullPointerArgument;
        return nullptr;
    }
    h->failureIndicator = 0;
    return value->version >= kDisplayVersion ? value->display : &VHxf_DefaultOpaqueDisplay;
}

void VHxf_DefaultOpaqueDisplay(ZQXF_SubEnvironment_type*, ZQ_ZqxHeader_t* value,
                               ZQXF_Sink_type* sink) {
    char text[40];
    int n =
        std::snprintf(text, sizeof text, "address 0x%" PRIxPTR, reinterpret_cast<uintptr_t>(value));
    sink->table->SinkWrite(sink, n, text);
}
