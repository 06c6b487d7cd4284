// The POSIX platform layer.
#include "system/posix.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Dispositions of open modes 1 to 12 (index 0 unused).
int32_t modeDispositions[13];

// The record starts away from the end of the file and with error kind 1. On null the descriptor is
// still the caller's to close.
VHsys_fileRecord* newRecord(int fd, int32_t owns, int32_t writing) {
    auto* record = static_cast<VHsys_fileRecord*>(std::malloc(sizeof(VHsys_fileRecord)));
    if (record == nullptr) return nullptr;
    *record = VHsys_fileRecord{fd, 0, owns, writing, 1};
    return record;
}

// Which permission bits of the file apply to the real user.
mode_t permissionClass(const struct stat& st, mode_t ownerBits, mode_t groupBits,
                       mode_t otherBits) {
    // The first class that matches decides alone: an owner without the read bit is refused even if
    // the bits for others would allow reading.
    if (st.st_uid == getuid()) return st.st_mode & ownerBits;
    if (st.st_gid == getgid()) return st.st_mode & groupBits;
    return st.st_mode & otherBits;
}

struct Access {
    bool read, write, execute;
};

Access accessOf(const struct stat& st) {
    return Access{permissionClass(st, S_IRUSR, S_IRGRP, S_IROTH) != 0,
                  permissionClass(st, S_IWUSR, S_IWGRP, S_IWOTH) != 0,
                  permissionClass(st, S_IXUSR, S_IXGRP, S_IXOTH) != 0};
}

}  // namespace

int32_t VHsys_StartPlatform() {
    // The modes repeat read, write, append in threes: mode 5 gives (5 - 1) % 3 = 1, write.
    for (int32_t mode = 1; mode <= 12; ++mode) {
        switch ((mode - 1) % 3) {
        case 0: modeDispositions[mode] = VHsys_dispositionRead; break;
        case 1: modeDispositions[mode] = VHsys_dispositionWrite; break;
        default: modeDispositions[mode] = VHsys_dispositionAppend; break;
        }
    }
    return 1;
}

int32_t VHsys_StopPlatform() { return 1; }

int32_t VHsys_ModeDisposition(int32_t mode) {
    // Drops the two highest bits, so a mode with flags there is looked up by its remaining value.
    // Modes outside 1 to 12 give 0, which opening a file rejects with 5.
    mode &= 0x3FFFFFFF;
    return mode >= 1 && mode <= 12 ? modeDispositions[mode] : 0;
}

int32_t VHsys_OpenFile(const char* name, int32_t disposition, VHsys_fileRecord** out) {
    int flags;
    int32_t writing = 1;
    switch (disposition) {
    case 1:
    case 4:
        flags = O_RDONLY;
        writing = 0;
        break;
    case 2:
    case 5: flags = O_WRONLY | O_CREAT | O_TRUNC; break;
    case 3:
    case 6: flags = O_WRONLY | O_CREAT | O_APPEND; break;
    default: return 5;
    }
    int fd;
    // A signal can interrupt the open before it finishes, so it is repeated. O_CLOEXEC keeps the
    // descriptor out of the shell commands run later.
    do fd = ::open(name, flags | O_CLOEXEC, 0666);
    while (fd < 0 && errno == EINTR);
    // Every failure of the open itself is 2, whatever its cause; 5 is left for an unknown
    // disposition or a record that cannot be allocated.
    if (fd < 0) return 2;
    VHsys_fileRecord* record = newRecord(fd, 1, writing);
    if (record == nullptr) {
        ::close(fd);
        return 5;
    }
    *out = record;
    return 1;
}

int32_t VHsys_OpenFileEmptied(const char* name, VHsys_fileRecord** out) {
    int fd;
    // Neither O_CREAT nor O_TRUNC: a missing file is not created, and emptying is left to the size
    // test below.
    do fd = ::open(name, O_WRONLY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return 2;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || (st.st_size != 0 && ::ftruncate(fd, 0) != 0)) {
        ::close(fd);
        return 5;
    }
    VHsys_fileRecord* record = newRecord(fd, 1, 1);
    if (record == nullptr) {
        ::close(fd);
        return 5;
    }
    *out = record;
    return 1;
}

int32_t VHsys_CreateExclusiveFile(const char* name, VHsys_fileRecord** out) {
    int fd;
    do fd = ::open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    while (fd < 0 && errno == EINTR);
    // ELOOP is what O_NOFOLLOW reports for a symbolic link, which counts as a name already taken.
    if (fd < 0) return errno == EEXIST || errno == ELOOP ? 2 : 5;
    VHsys_fileRecord* record = newRecord(fd, 1, 1);
    // This call has just created the file, so it is removed again; otherwise a retry with the same
    // name would find it taken.
    if (record == nullptr) {
        ::close(fd);
        ::unlink(name);
        return 5;
    }
    *out = record;
    return 1;
}

// The record does not own the descriptor, so releasing it leaves the stream open. Reads and writes
// go straight to the descriptor, past the stream's own buffer.
int32_t VHsys_WrapStream(FILE* stream, int32_t writeFlag, VHsys_fileRecord** out) {
    if (stream == nullptr) return 5;
    VHsys_fileRecord* record = newRecord(fileno(stream), 0, writeFlag);
    if (record == nullptr) return 5;
    *out = record;
    return 1;
}

int32_t VHsys_ReadFile(VHsys_fileRecord* record, size_t maxLength, void* buffer, size_t* length) {
    *length = 0;
    // The end is remembered: later reads succeed with length 0 without asking the system again.
    if (record->atEnd) return 1;
    ssize_t n;
    do n = ::read(record->fd, buffer, maxLength);
    while (n < 0 && errno == EINTR);
    if (n < 0) {
        record->errorKind = 1;
        return 5;
    }
    // A request for 0 bytes also returns 0, which says nothing about the end of the file.
    if (n == 0 && maxLength > 0) record->atEnd = 1;
    *length = static_cast<size_t>(n);
    return 1;
}

int32_t VHsys_WriteFile(size_t length, const void* data, VHsys_fileRecord* record) {
    const char* p = static_cast<const char*>(data);
    // A write may accept only part of the data, as pipes do, so the loop goes on from where the
    // last one stopped. On failure, part of the data may already be written.
    while (length > 0) {
        ssize_t n = ::write(record->fd, p, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            // EPIPE can be seen here only while SIGPIPE does not end the process.
            record->errorKind = errno == EPIPE ? 2 : 1;
            return 5;
        }
        p += n;
        length -= static_cast<size_t>(n);
    }
    return 1;
}

int32_t VHsys_FlushFile(VHsys_fileRecord*) { return 1; }

// The record is freed even when closing fails, so it must not be used after any result. A close is
// not retried, because on Linux the descriptor is gone even after a failure and its number may
// already be in use again.
int32_t VHsys_ReleaseFile(VHsys_fileRecord* record) {
    if (record == nullptr) return 5;
    int32_t result = 1;
    if (record->ownsDescriptor && ::close(record->fd) != 0) {
        record->errorKind = 1;
        result = 2;
    }
    std::free(record);
    return result;
}

int32_t VHsys_AtEndOfFile(const VHsys_fileRecord* record) { return record->atEnd; }
int32_t VHsys_FileErrorKind(const VHsys_fileRecord* record) { return record->errorKind; }

int32_t VHsys_GetFileInformation(const char* name, uint32_t* bits) {
    *bits = 0;
    struct stat st;
    if (::stat(name, &st) == 0) {
        Access a = accessOf(st);
        if (S_ISDIR(st.st_mode)) {
            // The sums are the file information bits: a fully accessible directory gives 1 + 2 + 8
            // + 4 = 15, and a readable and writable file 1 + 16 + 4 + 8 = 29.
            uint32_t v = 1 + 2;
            if (a.read && a.write && a.execute) v += 8;
            if (a.read && a.execute) v += 4;
            *bits = v;
        } else {
            uint32_t v = 1 + 16;
            if (a.read) v += 4;
            if (a.write) v += 8;
            *bits = v;
        }
        return 1;
    }
    // Only a missing name goes on to its parent; other failures leave the bits at 0.
    if (errno != ENOENT) return 1;
    std::string parent(name);
    size_t slash = parent.rfind('/');
    if (slash == std::string::npos)
        parent = ".";
    else if (slash == 0)
        parent = "/";
    else
        parent.resize(slash);
    if (::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        Access a = accessOf(st);
        // Writable without the exists bit: the file is missing, but its directory would let it be
        // created.
        if (a.read && a.write && a.execute) *bits = 8;
    }
    return 1;
}

int32_t VHsys_RemoveFileByName(const char* name) { return ::unlink(name) == 0 ? 1 : 0; }

namespace {

int32_t statusOf(int waitStatus) {
    // Exit status 3 gives 3; a command ended by signal 9 gives 128 + 9 = 137.
    if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
    return (waitStatus >> 8) & 0xFF;
}

}  // namespace

// While the command runs, the parent ignores the keyboard signals, so that they reach the command
// without ending this program, and blocks SIGCHLD, so that no handler can collect the child before
// waitpid does.
int32_t VHsys_RunShellCommand(const char* command, int32_t* exitStatus) {
    *exitStatus = -1;
    struct sigaction ignore {
    }, savedInterrupt{}, savedQuit{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigset_t childMask, savedMask;
    sigemptyset(&childMask);
    sigaddset(&childMask, SIGCHLD);

    bool interruptSet = sigaction(SIGINT, &ignore, &savedInterrupt) == 0;
    bool quitSet = interruptSet && sigaction(SIGQUIT, &ignore, &savedQuit) == 0;
    bool maskSet = quitSet && sigprocmask(SIG_BLOCK, &childMask, &savedMask) == 0;
    // Undoes whatever was set and leaves the command to the C library.
    if (!maskSet) {
        if (quitSet) sigaction(SIGQUIT, &savedQuit, nullptr);
        if (interruptSet) sigaction(SIGINT, &savedInterrupt, nullptr);
        *exitStatus = statusOf(std::system(command));
        return 1;
    }

    pid_t child = fork();
    if (child == 0) {
        // Ignored signals and the signal mask survive exec, so the command would inherit the
        // parent's temporary settings.
        sigaction(SIGINT, &savedInterrupt, nullptr);
        sigaction(SIGQUIT, &savedQuit, nullptr);
        sigprocmask(SIG_SETMASK, &savedMask, nullptr);
        // The program ignores broken pipes; the command gets the default.
        signal(SIGPIPE, SIG_DFL);
        execl("/bin/sh", "sh", "-c", command, static_cast<char*>(nullptr));
        // Reached only if exec fails. _exit skips exit handlers and stream flushing, which would
        // write the parent's buffered output a second time.
        _exit(255);
    }
    int32_t result = 1;
    if (child < 0) {
        result = 5;
    } else {
        int waitStatus = 0;
        pid_t r;
        do r = waitpid(child, &waitStatus, 0);
        while (r < 0 && errno == EINTR);
        if (r < 0)
            result = 5;
        else
            *exitStatus = statusOf(waitStatus);
    }
    bool restored = sigprocmask(SIG_SETMASK, &savedMask, nullptr) == 0;
    // The earlier outcome is tested last, so that each restoring call is made even after one has
    // failed.
    restored = sigaction(SIGINT, &savedInterrupt, nullptr) == 0 && restored;
    restored = sigaction(SIGQUIT, &savedQuit, nullptr) == 0 && restored;
    if (!restored) return 5;
    return result;
}
