/*
 * Maps the library's portable calls onto POSIX and Linux ones, mostly by checking arguments,
 * making the system call and folding its result into a small integer. The questions about a file's
 * type share stat_mode, which follows symbolic links. Absolute times start from the wall clock and
 * pass through ZQOS_NormaliseAbsoluteTime, which gives the pair of fields one agreed form.
 * Detaching a process draws on the descriptor limits and on two helpers that must run in order:
 * close everything, then reopen the standard three. The stream functions hand their work to the
 * socket layer.
 */
#include "libraries/tcp/os/libzqos.h"

#include "libraries/tcp/net/libzqnet.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// The mode is written only on success, so a caller must test the result before it reads the mode.
bool stat_mode(const char* path, mode_t* mode) {
    struct stat st;
    if (!path || stat(path, &st) < 0) return false;
    *mode = st.st_mode;
    return true;
}

// The byte as the signed character the case tables are indexed by.
int upper_of(char c) {
    // toupper needs an unsigned byte value. The signed result puts bytes from 0x80 up below ASCII:
    // an unchanged 0xE9 becomes -23 and sorts before 'A' (65).
    return static_cast<signed char>(std::toupper(static_cast<unsigned char>(c)));
}

// An unlimited value, or one too large for long, becomes LONG_MAX, since a plain conversion could
// come out negative.
long clamp_limit(rlim_t value) {
    return value == RLIM_INFINITY || value > rlim_t(LONG_MAX) ? LONG_MAX : long(value);
}

// Ends a process of a daemonizing fork without running exit handlers,
// which would tear down what the detached process still needs (its
// temporary files, say). Output was flushed before the first fork, so that
// no buffered text is written twice.
[[noreturn]] void leave_quietly() { _exit(0); }

void close_every_descriptor(long softLimit) {
    // One call covers the whole range. Where it fails, the loop goes down from the soft limit
    // instead: with 64 it closes 63 to 0.
    if (close_range(0, ~0u, 0) == 0) return;
    for (long fd = softLimit - 1; fd >= 0; --fd) close(int(fd));
}

// The standard three on /dev/null, so that nothing opened later takes
// descriptor 0, 1 or 2 and receives what is meant for them.
void reopen_standard_descriptors() {
    int fd = open("/dev/null", O_RDWR);
    if (fd < 0) return;
    for (int target = 0; target <= 2; ++target)
        if (fd != target) dup2(fd, target);
    // With every descriptor closed beforehand, open returns 0 and the loop fills 1 and 2. A higher
    // number was needed only for copying.
    if (fd > 2) close(fd);
}

}  // namespace

// Files and directories.

int ZQOS_StatFile(const char* path) {
    mode_t mode;
    return stat_mode(path, &mode) ? 1 : 0;
}

// Tries the path itself first and climbs only when that fails. For a/b/c with only a present, the
// first mkdir fails, the recursive call makes a/b, and the next turn of the loop makes a/b/c. A
// path that already exists gives 0, because mkdir reports it as a failure. The climb ends at a
// name without a slash or directly under the root.
int ZQOS_MakeDirectoryChain(const char* path) {
    if (!path) return 0;
    for (;;) {
        if (mkdir(path, 0700) == 0) return 1;
        const char* slash = std::strrchr(path, '/');
        if (!slash || slash == path) return 0;
        char* parent = strndup(path, size_t(slash - path));
        if (!parent) return 0;
        int made = ZQOS_MakeDirectoryChain(parent);
        std::free(parent);
        if (!made) return 0;
    }
}

int ZQOS_GetWorkingDirectory(char* buffer, int size) {
    return buffer && size > 0 && getcwd(buffer, size_t(size)) ? 1 : 0;
}

int ZQOS_DeleteFile(const char* path) { return path && unlink(path) == 0 ? 1 : 0; }

int ZQOS_PathExist(const char* path) { return path && access(path, F_OK) == 0 ? 1 : 0; }

int ZQOS_IsFile(const char* path) {
    mode_t mode;
    return stat_mode(path, &mode) && (mode & 0x8000) ? 1 : 0;
}

int ZQOS_IsDirectory(const char* path) {
    if (!path) return 0;
    char copy[1024];
    std::snprintf(copy, sizeof copy, "%s", path);
    // Trailing slashes go, but the first character stays: "/tmp//" becomes "/tmp" and "/" remains
    // "/".
    size_t n = std::strlen(copy);
    while (n > 1 && copy[n - 1] == '/') copy[--n] = '\0';
    mode_t mode;
    return stat_mode(copy, &mode) && (mode & 0x4000) ? 1 : 0;
}

int ZQOS_IsRegularFile(const char* path) {
    mode_t mode;
    // The whole type field is compared, because a socket (0xC000) also has the 0x8000 bit set.
    return stat_mode(path, &mode) && (mode & 0xF000) == 0x8000 ? 1 : 0;
}

// A failed lookup gives 0, which cannot be told from a file dated at the epoch.
time_t ZQOS_GetFileLastModifiedTime(const char* path) {
    struct stat st;
    if (!path || stat(path, &st) < 0) return 0;
    return st.st_mtime;
}

// Descriptors and pipes.

int ZQOS_Pipe(int descriptors[2]) { return pipe(descriptors); }

int ZQOS_Read(int fd, void* buffer, int count) {
    // Converted to size_t, a negative count would turn into a huge one.
    if (count < 0) {
        errno = EINVAL;
        return -1;
    }
    ssize_t r;
    do r = read(fd, buffer, size_t(count));
    while (r < 0 && errno == EINTR);
    return int(r);
}

// May write fewer bytes than count; the caller then sends the rest itself.
int ZQOS_Write(int fd, const void* buffer, int count) {
    if (count < 0) {
        errno = EINVAL;
        return -1;
    }
    ssize_t r;
    do r = write(fd, buffer, size_t(count));
    while (r < 0 && errno == EINTR);
    return int(r);
}

int ZQOS_Close(int fd) {
    // Not repeated after an interruption: Linux has released the
    // descriptor by then, and it may already belong to another thread.
    if (close(fd) == 0) return 0;
    return errno == EINTR ? 0 : -1;
}

// Strings.

char* ZQOS_StringUpper(char* s) {
    for (char* p = s; *p; ++p) *p = char(std::toupper(static_cast<unsigned char>(*p)));
    return s;
}

char* ZQOS_StringLower(char* s) {
    for (char* p = s; *p; ++p) *p = char(std::tolower(static_cast<unsigned char>(*p)));
    return s;
}

// Returns the difference of the first unequal pair after upper-casing: "b" against "A" gives 66 -
// 65 = 1. A string that ends first meets the other's next character with 0.
int ZQOS_StringICompare(const char* a, const char* b) {
    for (;; ++a, ++b) {
        int ua = upper_of(*a), ub = upper_of(*b);
        if (ua != ub) return ua - ub;
        if (*a == '\0') return 0;
    }
}

char* ZQOS_StringDuplicate(const char* s) { return s ? strdup(s) : nullptr; }

uint32_t ZQOS_StringHashPJW(const char* s) {
    uint32_t h = 0;
    for (; *s; ++s) {
        // "ab" gives 97 * 13 = 1261, then 1261 * 16 + 98 * 13 = 21450. The sign extension makes
        // bytes from 0x80 up count as negative, so the result is the same whether plain char is
        // signed or not.
        h = h * 16 + 13 * uint32_t(int32_t(static_cast<signed char>(*s)));
        uint32_t g = h & 0xF0000000u;
        if (g) {
            // Folds the top four bits into bits 4 to 7, then clears them, so the hash stays below
            // 2^28 and the next multiplication by 16 loses nothing.
            h ^= g >> 24;
            h ^= g;
        }
    }
    return h;
}

// Signals.

int ZQOS_SetConsoleControlHandler(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    return sigaction(SIGINT, &action, nullptr) == 0 ? 1 : 0;
}

int ZQOS_SetPipeHandler(void (*handler)(int)) {
    struct sigaction action;
    if (sigaction(SIGPIPE, nullptr, &action) < 0) return -1;
    // A handler somebody already installed, or an ignored signal, is left alone, and the call
    // still reports 0.
    if ((action.sa_flags & SA_SIGINFO) || action.sa_handler != SIG_DFL) return 0;
    action.sa_handler = handler;
    return sigaction(SIGPIPE, &action, nullptr) < 0 ? -1 : 0;
}

// Time and sleep.

int ZQOS_gettimeofday(timeval* value) { return gettimeofday(value, nullptr); }

tm* ZQOS_localtime_r(const time_t* time, tm* calendar) { return localtime_r(time, calendar); }

char* ZQOS_ctime_r(const time_t* time, char* buffer, int length) {
    // ctime_r writes 26 bytes: into a buffer of our own, never the caller's.
    char text[26];
    if (!time || !ctime_r(time, text)) text[0] = '\0';
    if (length > 0) {
        std::strncpy(buffer, text, size_t(length - 1));
        buffer[length - 1] = '\0';
    }
    return buffer;
}

char* ZQOS_TimeStamp(char* buffer, int length) {
    // The text takes 23 characters and the terminator for a four-digit year, so 26 bytes leave a
    // little room.
    if (length < 26) return nullptr;
    timeval now;
    tm calendar;
    if (gettimeofday(&now, nullptr) < 0 || !localtime_r(&now.tv_sec, &calendar)) return nullptr;
    std::snprintf(buffer, size_t(length), "%04d/%02d/%02d %02d:%02d:%02d.%03d",
                  calendar.tm_year + 1900, calendar.tm_mon + 1, calendar.tm_mday, calendar.tm_hour,
                  calendar.tm_min, calendar.tm_sec, int(now.tv_usec / 1000));
    return buffer;
}

uint32_t ZQOS_GetTimeInMilliSeconds() {
    timeval now;
    if (gettimeofday(&now, nullptr) < 0) return 0;
    // The value wraps at 2^32, about every 49.7 days. Unsigned subtraction of two readings still
    // gives the right interval across one wrap, provided the clock was not set in between.
    return uint32_t(now.tv_sec) * 1000u + uint32_t(now.tv_usec / 1000);
}

void ZQOS_NormaliseAbsoluteTime(ZQOS_AbsoluteTime* value) {
    constexpr int64_t second = 1000000000;
    int64_t& s = value->seconds;
    int64_t& n = value->nanoseconds;
    // First the nanoseconds are brought within one second either way: 1 s and 2,500,000,000 ns
    // become 3 s and 500,000,000 ns.
    if (n > second - 1) {
        s += n / second;
        n %= second;
    } else if (n < -(second - 1)) {
        s -= -n / second;
        n = -(-n % second);
    }
    // Then the signs are made to agree: 2 s and -300,000,000 ns become 1 s and 700,000,000 ns.
    // With 0 seconds the nanoseconds keep their sign.
    if (s > 0 && n < 0) {
        s -= 1;
        n += second;
    } else if (s < 0 && n > 0) {
        s += 1;
        n -= second;
    }
}

void ZQOS_ConvertToAbsoluteMsecTime(ZQOS_AbsoluteTime* value, uint32_t milliseconds) {
    timeval now;
    gettimeofday(&now, nullptr);
    value->seconds = int64_t(now.tv_sec) + milliseconds / 1000;
    // The sum can pass one second: 1500 ms added at .7 s gives 1,200,000,000 ns, which the
    // normalising carries into the seconds.
    value->nanoseconds = int64_t(milliseconds % 1000) * 1000000 + int64_t(now.tv_usec) * 1000;
    ZQOS_NormaliseAbsoluteTime(value);
}

void ZQOS_Sleep_N_MilliSecondsInit() {}

void ZQOS_Sleep_N_Seconds(int seconds) { Sleep_N_Seconds(seconds); }

void ZQOS_Sleep_N_MilliSeconds(uint32_t milliseconds) {
    timespec a{time_t(milliseconds / 1000), long(milliseconds % 1000) * 1000000}, b{};
    // An interrupted sleep leaves the remaining time in rest; swapping the two makes that the next
    // request, so signals do not start the full sleep again.
    timespec* request = &a;
    timespec* rest = &b;
    while (nanosleep(request, rest) < 0 && errno == EINTR) std::swap(request, rest);
}

// Processes.

int ZQOS_ProcessSpawn() { return -1; }

int ZQOS_ProcessGetPID() { return int(getpid()); }

// A pid below 1 would name a process group or every process: refused.
int ZQOS_ProcessIsActive(int pid) {
    if (pid < 1) {
        errno = EINVAL;
        return -1;
    }
    // Signal 0 checks the pid without sending anything. A process that exists but may not be
    // signalled gives -1, not 1.
    if (kill(pid, 0) == 0) return 1;
    return errno == ESRCH ? 0 : -1;
}

int ZQOS_ProcessTerminate(int pid) {
    if (pid < 1) {
        errno = EINVAL;
        return -1;
    }
    return kill(pid, SIGKILL);
}

int ZQOS_ProcessDaemonize(const char* directory, int closeAll) {
    std::fflush(nullptr);
    pid_t child = fork();
    long maximum = 0, current = 64;
    if (ZQOS_GetDescriptorLimits(&maximum, &current) < 0) current = 64;
    if (child < 0) return -1;
    if (child > 0) leave_quietly();
    // The new session has no controlling terminal. Its leader exits at the second fork, and the
    // process left behind, not being a leader, cannot acquire one by opening a terminal.
    setsid();
    signal(SIGHUP, SIG_IGN);
    if (fork() != 0) leave_quietly();
    if (directory && chdir(directory) < 0) {
        // The working directory stays what it was.
    }
    umask(0);
    if (closeAll) {
        // Closing must precede reopening, or the new standard descriptors would be closed too.
        close_every_descriptor(current);
        reopen_standard_descriptors();
    }
    return 0;
}

// Descriptor limits.

int ZQOS_GetDescriptorLimits(long* maximum, long* current) {
    rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) < 0) return -1;
    if (maximum) *maximum = clamp_limit(limit.rlim_max);
    if (current) *current = clamp_limit(limit.rlim_cur);
    return 0;
}

int ZQOS_SetDescriptorLimit(long n) {
    rlimit limit;
    if (n < 0 || getrlimit(RLIMIT_NOFILE, &limit) < 0) return -1;
    // Only the soft limit changes; setrlimit refuses a value above the hard one.
    limit.rlim_cur = rlim_t(n);
    return setrlimit(RLIMIT_NOFILE, &limit) < 0 ? -1 : 0;
}

// This is the hard limit, the value ZQOS_SetMaximiumDescriptorLimit raises the soft one to.
long ZQOS_GetEffectiveDescriptorLimit() {
    long maximum;
    return ZQOS_GetDescriptorLimits(&maximum, nullptr) < 0 ? -1 : maximum;
}

int ZQOS_SetMaximiumDescriptorLimit() {
    rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) < 0) return -1;
    limit.rlim_cur = limit.rlim_max;
    return setrlimit(RLIMIT_NOFILE, &limit) < 0 ? -1 : 0;
}

// Local stream sockets.

int ZQOS_StreamOpen(int port) { return CreateServerSocket(port, 5); }

int ZQOS_StreamListen(int s) { return AcceptConnection(s); }

int ZQOS_StreamConnect(int port) {
    int s = CreateClientSocket();
    // Descriptor 0 counts as a failure here, but it is open and has to be closed.
    if (s < 1) {
        if (s == 0) close(s);
        return -1;
    }
    if (MakeConnection(s, "127.0.0.1", port) < 0) {
        // Closing may change errno, and the caller should see why the connection failed.
        int error = errno;
        CloseSocket(s);
        errno = error;
        return -1;
    }
    return s;
}

int ZQOS_StreamClose(int s) { return CloseSocket(s); }

int ZQOS_StreamRead(int s, void* buffer, int count) { return NET_recv(s, buffer, count, 0); }

int ZQOS_StreamWrite(int s, const void* buffer, int count) { return NET_send(s, buffer, count, 0); }
