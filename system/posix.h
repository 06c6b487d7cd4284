// The POSIX platform layer: plain files on descriptors, file information
// against the real user and group, file removal and shell commands. Nothing
// else in the program touches descriptors, stat or fork.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

struct VHsys_fileRecord {
    int fd;
    int32_t atEnd;  // set when a read returned no bytes
    int32_t ownsDescriptor;  // 0 for the records over the standard streams
    int32_t writeFlag;
    int32_t errorKind;  // 1 initially and after a failure; 2 after a broken pipe
};

// Open dispositions: 1/4 read, 2/5 write (create, truncate), 3/6 append.
inline constexpr int32_t VHsys_dispositionRead = 4;
inline constexpr int32_t VHsys_dispositionWrite = 5;
inline constexpr int32_t VHsys_dispositionAppend = 6;

// File information bits.
inline constexpr uint32_t VHsys_fileExists = 1;
inline constexpr uint32_t VHsys_fileDirectory = 2;
inline constexpr uint32_t VHsys_fileReadable = 4;
inline constexpr uint32_t VHsys_fileWritable = 8;
inline constexpr uint32_t VHsys_fileRegular = 16;

int32_t VHsys_StartPlatform();
int32_t VHsys_StopPlatform();
int32_t VHsys_ModeDisposition(int32_t mode);

int32_t VHsys_OpenFile(const char* name, int32_t disposition, VHsys_fileRecord** out);
// Opens an existing file for writing from its start, as the write
// disposition does, but truncates it only when it holds anything: a file
// whose open truncates it is written out to the disk when it is closed
// (ext4), which a fresh temporary file need not be. 1 opened, 2 no such
// file, 5 error.
int32_t VHsys_OpenFileEmptied(const char* name, VHsys_fileRecord** out);
// Creates a new file that must not exist (O_CREAT|O_EXCL|O_NOFOLLOW, mode
// 0600) and keeps it open for writing: 1 created, 2 the name exists, 5 error.
int32_t VHsys_CreateExclusiveFile(const char* name, VHsys_fileRecord** out);
int32_t VHsys_WrapStream(FILE* stream, int32_t writeFlag, VHsys_fileRecord** out);
int32_t VHsys_ReadFile(VHsys_fileRecord* record, size_t maxLength, void* buffer, size_t* length);
int32_t VHsys_WriteFile(size_t length, const void* data, VHsys_fileRecord* record);
int32_t VHsys_FlushFile(VHsys_fileRecord* record);
int32_t VHsys_ReleaseFile(VHsys_fileRecord* record);
int32_t VHsys_AtEndOfFile(const VHsys_fileRecord* record);
int32_t VHsys_FileErrorKind(const VHsys_fileRecord* record);

int32_t VHsys_GetFileInformation(const char* name, uint32_t* bits);
int32_t VHsys_RemoveFileByName(const char* name);
// Runs "/bin/sh -c command"; exit status is the command's status, or
// 128 + the signal number when a signal ended it.
int32_t VHsys_RunShellCommand(const char* command, int32_t* exitStatus);
