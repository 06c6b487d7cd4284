/*
 * Wraps system calls so that each outcome arrives as a library code and a status text. Most
 * wrappers pass the call's result straight to Outcome, which turns errno into both; those
 * returning pointers first reduce them to success or failure.
 */
#include "libraries/filesystem/gsysapi.h"

#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The code and status text of a call that answered 0 for success.
int32_t Outcome(int result, ZQTL_FS_Status status) {
    // errno means something only after a failure, so a success passes 0 and ignores any older
    // value. No other call may come between the operation and this line, as it could change errno.
    return ZQTL_FS_StatusOfError(result == 0 ? 0 : errno, status);
}

}  // namespace

int32_t ZQTL_FS_chdir_API(const char* path, ZQTL_FS_Status status) {
    return Outcome(chdir(path), status);
}

int32_t ZQTL_FS_chmod_API(const char* path, mode_t mode, ZQTL_FS_Status status) {
    return Outcome(chmod(path, mode), status);
}

int32_t ZQTL_FS_chown_API(const char* path, uid_t owner, gid_t group, ZQTL_FS_Status status) {
    return Outcome(chown(path, owner, group), status);
}

// The size includes the terminator. A buffer too small fails with ERANGE, which the error table
// does not hold, so the status reads "UNKNOWN".
int32_t ZQTL_FS_getcwd_API(char* buffer, int size, ZQTL_FS_Status status) {
    return Outcome(getcwd(buffer, size_t(size)) != nullptr ? 0 : -1, status);
}

int32_t ZQTL_FS_link_API(const char* existing, const char* newone, ZQTL_FS_Status status) {
    return Outcome(link(existing, newone), status);
}

// The process's umask removes bits from the mode here, unlike in chmod.
int32_t ZQTL_FS_mkdir_API(const char* path, mode_t mode, ZQTL_FS_Status status) {
    return Outcome(mkdir(path, mode), status);
}

// An existing file under the new name is replaced, whereas link fails with EEXIST.
int32_t ZQTL_FS_rename_API(const char* oldname, const char* newname, ZQTL_FS_Status status) {
    return Outcome(rename(oldname, newname), status);
}

int32_t ZQTL_FS_rmdir_API(const char* path, ZQTL_FS_Status status) {
    return Outcome(rmdir(path), status);
}

int32_t ZQTL_FS_unlink_API(const char* path, ZQTL_FS_Status status) {
    return Outcome(unlink(path), status);
}

// The caller owns the stream and must close it.
DIR* ZQTL_FS_opendir_API(const char* path, ZQTL_FS_Status status) {
    DIR* directory = opendir(path);
    Outcome(directory != nullptr ? 0 : -1, status);
    return directory;
}

struct dirent* ZQTL_FS_readdir_API(DIR* directory, ZQTL_FS_Status status) {
    // readdir leaves errno alone at the end of the directory.
    errno = 0;
    // A null entry with errno still 0 is the end of the directory and gives an empty status. The
    // entry may be overwritten by the next read, so its name must be used or copied before that.
    struct dirent* entry = readdir(directory);
    ZQTL_FS_StatusOfError(entry != nullptr ? 0 : errno, status);
    return entry;
}

int32_t ZQTL_FS_closedir_API(DIR* directory, ZQTL_FS_Status status) {
    return Outcome(closedir(directory), status);
}
