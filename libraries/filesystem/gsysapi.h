// One wrapper per system operation of the file-system library. Each runs
// the operation and writes the status text of its outcome ("" for success,
// else the symbolic name of the error) into the caller's status text; it
// returns the library's status code.
#pragma once

#include <cstdint>
#include <dirent.h>
#include <sys/types.h>

#include "libraries/filesystem/fs_err.h"

using ZQTL_FS_Status = char[ZQTL_FS_StatusSize];

int32_t ZQTL_FS_chdir_API(const char* path, ZQTL_FS_Status status);
int32_t ZQTL_FS_chmod_API(const char* path, mode_t mode, ZQTL_FS_Status status);
int32_t ZQTL_FS_chown_API(const char* path, uid_t owner, gid_t group, ZQTL_FS_Status status);
int32_t ZQTL_FS_getcwd_API(char* buffer, int size, ZQTL_FS_Status status);
int32_t ZQTL_FS_link_API(const char* existing, const char* newone, ZQTL_FS_Status status);
int32_t ZQTL_FS_mkdir_API(const char* path, mode_t mode, ZQTL_FS_Status status);
int32_t ZQTL_FS_rename_API(const char* oldname, const char* newname, ZQTL_FS_Status status);
int32_t ZQTL_FS_rmdir_API(const char* path, ZQTL_FS_Status status);
int32_t ZQTL_FS_unlink_API(const char* path, ZQTL_FS_Status status);
// The directory stream, or null (with the status) when it cannot be opened.
DIR* ZQTL_FS_opendir_API(const char* path, ZQTL_FS_Status status);
// The next entry, or null at the end (empty status) or on an error.
struct dirent* ZQTL_FS_readdir_API(DIR* directory, ZQTL_FS_Status status);
int32_t ZQTL_FS_closedir_API(DIR* directory, ZQTL_FS_Status status);

const char* ZQTL_FS_GetDirentName(const struct dirent* entry);
