// The exported entry points of the function library ZQIOPROT (zqioprot.cpp);
// everything else is hidden.
#pragma once

#include "zqxf.h"

// Declares the C-linkage functions that make, share, release, dump and version the protocol
// objects. Those taking a call record read arguments and answer through it. Copy and release are
// instead registered in each object's header, so their signatures must keep the form the host
// calls.
#define ZQIOPROT_EXPORT extern "C" __attribute__((visibility("default")))

ZQIOPROT_EXPORT ZQ_ZqxHeader_t* IOProtocolCopy_fn(ZQXF_SubEnvironment_type*, ZQ_ZqxHeader_t* value);
ZQIOPROT_EXPORT void IOProtocolRelease_fn(ZQXF_SubEnvironment_type*, ZQ_ZqxHeader_t* value);
ZQIOPROT_EXPORT void IOProtocolSinglePacket(ZQXF_ExternalFunction_type* call);
ZQIOPROT_EXPORT void IOProtocolMultiPacket(ZQXF_ExternalFunction_type* call);
ZQIOPROT_EXPORT void IOProtocolEndDelimited(ZQXF_ExternalFunction_type* call);
ZQIOPROT_EXPORT ZQ_ZqxHeader_t* IOProtocolCreator(ZQXF_SubEnvironment_type* environment);
ZQIOPROT_EXPORT void IOProtocolDump(ZQXF_ExternalFunction_type* call);
ZQIOPROT_EXPORT void IOProtocolLibraryVersion(ZQXF_ExternalFunction_type* call);
ZQIOPROT_EXPORT void IOProtocolIsVersionCompatible(ZQXF_ExternalFunction_type* call);
