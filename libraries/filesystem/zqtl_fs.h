// The exported entry points of the function library zqtl_fs (zqtl_fs.cpp);
// everything else is hidden.
#pragma once

#include "zqxf.h"

// Declares the C-linkage functions through which a host reaches the file and directory operations.
// Each takes only the call record, so arguments, results and the status text all travel through
// it. The macro keeps the names unmangled, so a loader can find them by plain string, and visible
// when other symbols are hidden.
#define ZQTL_FS_EXPORT extern "C" __attribute__((visibility("default")))

ZQTL_FS_EXPORT void FS_ChangeDirectory(ZQXF_ExternalFunction_type* call);
ZQTL_FS_EXPORT void FS_ChangeOwner(ZQXF_ExternalFunction_type* call);
ZQTL_FS_EXPORT void FS_ChangePermissions(ZQXF_ExternalFunction_type* call);
ZQTL_FS_EXPORT void FS_DeleteDirectory(ZQXF_ExternalFunction_type* call);
ZQTL_FS_EXPORT void FS_DeleteFile(ZQXF_ExternalFunction_type* call);
ZQTL_FS_EXPORT void FS_Link(ZQXF_ExternalFunction_type* call);
ZQTL_FS_EXPORT void FS_MakeDirectory(ZQXF_ExternalFunction_type* call);
ZQTL_FS_EXPORT void FS_Rename(ZQXF_ExternalFunction_type* call);
ZQTL_FS_EXPORT void FS_GetCurrentDirectory(ZQXF_ExternalFunction_type* call);
ZQTL_FS_EXPORT void FS_ListDirectory(ZQXF_ExternalFunction_type* call);
ZQTL_FS_EXPORT void FS_LibraryVersion(ZQXF_ExternalFunction_type* call);
ZQTL_FS_EXPORT void FS_IsVersionCompatible(ZQXF_ExternalFunction_type* call);
