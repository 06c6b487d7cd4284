// The exported entry points of the function library ZQNETUTL (zqnetutl.cpp);
// everything else is hidden.
#pragma once

#include "zqxf.h"

#define ZQNETUTL_EXPORT extern "C" __attribute__((visibility("default")))

ZQNETUTL_EXPORT void NETGetHostNameByIP(ZQXF_ExternalFunction_type* call);
ZQNETUTL_EXPORT void NETGetHostIPByName(ZQXF_ExternalFunction_type* call);
ZQNETUTL_EXPORT void NETLibraryVersion(ZQXF_ExternalFunction_type* call);
ZQNETUTL_EXPORT void NETIsVersionCompatible(ZQXF_ExternalFunction_type* call);
