// The parts of the file-system library that depend on the system: the error
// numbers not every system defines, and the name of a directory entry.
#include <cerrno>

#include "libraries/filesystem/fs_err.h"
#include "libraries/filesystem/gsysapi.h"

int32_t ZQTL_FS_MapSystemSpecErrorToZQ(int error) {
    switch (error) {
#ifdef ELOOP
    case ELOOP: return -513;
#endif
#ifdef ENOLINK
    case ENOLINK: return -521;
#endif
#ifdef EMULTIHOP
    case EMULTIHOP: return -516;
#endif
#ifdef EBADMSG
    case EBADMSG: return -504;
#endif
    default: break;
    }
    ZQTL_FS_ReportUnmatched("MapErrorToZQ", long(error));
    return ZQTL_FS_Unknown;
}

const char* ZQTL_FS_GetDirentName(const struct dirent* entry) { return entry->d_name; }
