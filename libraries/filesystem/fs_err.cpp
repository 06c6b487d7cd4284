/*
 * Translates operating system error numbers into the library's status codes and those codes into
 * symbolic names, both from one constant table. ZQTL_FS_StatusOfError chains the two steps: ENOENT
 * becomes -519, which becomes the text "ENOENT". Numbers the table leaves out go on to the
 * system-specific mapping.
 */
#include "libraries/filesystem/fs_err.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

struct Status {
    int32_t code;
    const char* text;
    int error;  // the error number; 0 for the codes no portable number maps to
};

// One table for both directions. The four numbers that not every system has
// are mapped in unix.cpp; their codes and texts are here.
constexpr Status kStatuses[] = {
    {0, "", 0},
    {-1, "FAILURE", 0},
    {-500, "UNKNOWN", 0},
    {-501, "EACCES", EACCES},
    {-502, "EAGAIN", EAGAIN},
    {-503, "EBADF", EBADF},
    {-504, "EBADMSG", 0},
    {-505, "EBUSY", EBUSY},
    {-506, "EDEADLK", EDEADLK},
    {-507, "EEXIST", EEXIST},
    {-508, "EFAULT", EFAULT},
    {-509, "EIO", EIO},
    {-510, "EINTR", EINTR},
    {-511, "EINVAL", EINVAL},
    {-512, "EISDIR", EISDIR},
    {-513, "ELOOP", 0},
    {-514, "EMFILE", EMFILE},
    {-515, "EMLINK", EMLINK},
    {-516, "EMULTIHOP", 0},
    {-517, "ENAMETOOLONG", ENAMETOOLONG},
    {-518, "ENFILE", ENFILE},
    {-519, "ENOENT", ENOENT},
    {-520, "ENOLCK", ENOLCK},
    {-521, "ENOLINK", 0},
    {-522, "ENOSPC", ENOSPC},
    {-523, "ENOTDIR", ENOTDIR},
    {-524, "ENXIO", ENXIO},
    {-525, "EPERM", EPERM},
    {-526, "EROFS", EROFS},
    {-527, "EXDEV", EXDEV},
    {-599, "UNSUPPORTED", 0},
};

}  // namespace

void ZQTL_FS_ReportUnmatched(const char* table, long value) {
    std::fprintf(stdout, "Could not find match in %s for %ld\n", table, value);
    std::fflush(stdout);
}

// Success and -1 are answered before the search, since their rows carry error number 0 and the
// loop skips such rows. ELOOP is skipped likewise and gets its -513 from the system-specific
// mapping. A number unknown there too becomes -500, whose text is "UNKNOWN".
int32_t ZQTL_FS_MapErrorToZQ(int error) {
    if (error == 0) return ZQTL_FS_Success;
    if (error == -1) return ZQTL_FS_Failure;
    for (const Status& s : kStatuses)
        if (s.error != 0 && s.error == error) return s.code;
    return ZQTL_FS_MapSystemSpecErrorToZQ(error);
}

// The result points to constant text that callers must not free or change.
const char* ZQTL_FS_GetErrorSymbolicName(int32_t code) {
    for (const Status& s : kStatuses)
        if (s.code == code) return s.text;
    ZQTL_FS_ReportUnmatched("GetErrorSymbolicName", long(code));
    return "Unrecognized Error Code";
}

// The text is cut to the size of the status array if need be and is always terminated.
int32_t ZQTL_FS_StatusOfError(int error, char status[ZQTL_FS_StatusSize]) {
    const int32_t code = ZQTL_FS_MapErrorToZQ(error);
    std::snprintf(status, ZQTL_FS_StatusSize, "%s", ZQTL_FS_GetErrorSymbolicName(code));
    return code;
}
