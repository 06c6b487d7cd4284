// The portable OS layer: files, strings, time, processes, limits, signals
// and local stream sockets.
#include "libraries/tcp/os/libzqos.h"

#include "libraries/tcp/net/libzqnet.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <pthread.h>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// Checks the portable OS layer against the running system: the tests create files, fork processes,
// change limits and handlers, and read the effects back through plain system calls. Some of them
// alter state of the whole process, namely the descriptor limit and the handlers of SIGPIPE,
// SIGINT and SIGUSR1, and set it back or to the default before they end. Success has no single
// value: file questions answer 1 or 0, while calls such as ZQOS_Close and ZQOS_ProcessTerminate
// answer 0 or -1. The struct here gives a test its own directory under /tmp and removes it with
// its contents when the scope ends.
struct TempDir {
    std::string path;
    TempDir() {
        char name[] = "/tmp/zqos_testXXXXXX";
        // mkdtemp replaces the six X characters in place, so the name must be a writable array.
        path = mkdtemp(name);
    }
    // Forked children must leave through _exit: returning from the test would run this in the
    // child too and delete the directory under the parent.
    ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
    std::string operator/(const std::string& name) const { return path + "/" + name; }
};

// The values fit a step of hash * 16 + 13 * byte: "a" gives 97 * 13 = 1261, and "ab" gives 1261 *
// 16 + 98 * 13 = 21450. For "\xff" the byte is -1, so the step gives 0xFFFFFFF3; folding the top
// four bits into the low byte and clearing them leaves 0x0FFFFF03, which is 268435203.
TEST(OsLayer, StringHash) {
    struct Case {
        const char* text;
        uint32_t hash;
    } cases[] = {{"", 0},
                 {"a", 1261},
                 {"ab", 21450},
                 {"hello world, this is a long key", 3424997},
                 {"\xff", 268435203},  // bytes count as signed
                 {"Content-Type", 189161681}};
    for (const Case& c : cases) EXPECT_EQ(ZQOS_StringHashPJW(c.text), c.hash) << c.text;
}

// In a normalised time the nanoseconds stay below one second in size and never have the opposite
// sign to the seconds. So 5 s and -1 ns becomes 4 s and 999999999 ns, while 0 s and -5 ns is left
// alone.
TEST(OsLayer, TimeNormalisation) {
    struct Case {
        int64_t s, n, expectS, expectN;
    } cases[] = {
        {5, -1, 4, 999999999},         {-5, 1, -4, -999999999},
        {0, 2500000000, 2, 500000000}, {0, -2500000000, -2, -500000000},
        {3, 999999999, 3, 999999999},  {3, 1000000000, 4, 0},
        {-3, -1000000000, -4, 0},      {0, -5, 0, -5},
    };
    for (const Case& c : cases) {
        ZQOS_AbsoluteTime t{c.s, c.n};
        ZQOS_NormaliseAbsoluteTime(&t);
        EXPECT_EQ(t.seconds, c.expectS) << c.s << " " << c.n;
        EXPECT_EQ(t.nanoseconds, c.expectN) << c.s << " " << c.n;
    }
}

TEST(OsLayer, AbsoluteTimeLiesAhead) {
    // Taken before the call, so that it gives a lower bound. 2.5 s ahead adds 2 or 3 to the
    // seconds, depending on the current fraction; the upper limit of 4 allows for a delay between
    // the two clock readings.
    timeval now;
    gettimeofday(&now, nullptr);
    ZQOS_AbsoluteTime t;
    ZQOS_ConvertToAbsoluteMsecTime(&t, 2500);
    EXPECT_GE(t.seconds, now.tv_sec + 2);
    EXPECT_LE(t.seconds, now.tv_sec + 4);
    EXPECT_GE(t.nanoseconds, 0);
    EXPECT_LE(t.nanoseconds, 999999999);
}

TEST(OsLayer, DirectoryChain) {
    TempDir d;
    // The first part of the chain exists beforehand, so the call must step over it and create only
    // b and c.
    ASSERT_EQ(mkdir((d / "a").c_str(), 0700), 0);
    EXPECT_EQ(ZQOS_MakeDirectoryChain((d / "a/b/c").c_str()), 1);
    EXPECT_EQ(ZQOS_IsDirectory((d / "a/b").c_str()), 1);
    EXPECT_EQ(ZQOS_IsDirectory((d / "a/b/c").c_str()), 1);
    struct stat st;
    ASSERT_EQ(stat((d / "a/b/c").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // 0 covers an existing directory as well as a failure, so a caller who needs to know has to
    // ask ZQOS_IsDirectory.
    EXPECT_EQ(ZQOS_MakeDirectoryChain((d / "a/b").c_str()), 0);  // exists already
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // the next call.
    std::ofstream(d / "file") << "x";
    EXPECT_EQ(ZQOS_MakeDirectoryChain((d / "file/sub").c_str()), 0);  // under a file
    EXPECT_EQ(ZQOS_MakeDirectoryChain(""), 0);
}

TEST(OsLayer, FileQuestions) {
    TempDir d;
    std::string file = d / "f.txt";
    std::ofstream(file) << "x";
    EXPECT_EQ(ZQOS_StatFile(file.c_str()), 1);
    EXPECT_EQ(ZQOS_PathExist(file.c_str()), 1);
    EXPECT_EQ(ZQOS_IsFile(file.c_str()), 1);
    EXPECT_EQ(ZQOS_IsRegularFile(file.c_str()), 1);
    EXPECT_EQ(ZQOS_IsDirectory(file.c_str()), 0);
    EXPECT_EQ(ZQOS_IsRegularFile(d.path.c_str()), 0);
    // Trailing slashes do not matter, but the root consists of nothing else and must still count
    // as a directory.
    EXPECT_EQ(ZQOS_IsDirectory((d.path + "///").c_str()), 1);
    EXPECT_EQ(ZQOS_IsDirectory("/"), 1);
    EXPECT_GT(ZQOS_GetFileLastModifiedTime(file.c_str()), 0);
    EXPECT_EQ(ZQOS_DeleteFile(file.c_str()), 1);
    EXPECT_EQ(ZQOS_DeleteFile(file.c_str()), 0);
    EXPECT_EQ(ZQOS_StatFile(file.c_str()), 0);
    EXPECT_EQ(ZQOS_PathExist(file.c_str()), 0);
    EXPECT_EQ(ZQOS_IsRegularFile(file.c_str()), 0);
    // A missing file has the time 0, which is why the check on the existing file asks for more
    // than 0.
    EXPECT_EQ(ZQOS_GetFileLastModifiedTime(file.c_str()), 0);
    char cwd[4096];
    EXPECT_EQ(ZQOS_GetWorkingDirectory(cwd, sizeof cwd), 1);
    // One byte has room for the terminator only, and even the root's path needs two.
    EXPECT_EQ(ZQOS_GetWorkingDirectory(cwd, 1), 0);
}

TEST(OsLayer, PipesAndDescriptors) {
    int fds[2];
    ASSERT_EQ(ZQOS_Pipe(fds), 0);
    EXPECT_EQ(ZQOS_Write(fds[1], "abc", 3), 3);
    // The writing end has to be closed before the second read; otherwise that read would wait for
    // more data instead of returning 0.
    EXPECT_EQ(ZQOS_Close(fds[1]), 0);
    char buffer[8];
    EXPECT_EQ(ZQOS_Read(fds[0], buffer, 8), 3);
    EXPECT_EQ(ZQOS_Read(fds[0], buffer, 8), 0);
    EXPECT_EQ(ZQOS_Close(fds[0]), 0);
    EXPECT_EQ(ZQOS_Close(fds[0]), -1);
}

TEST(OsLayer, Strings) {
    char s[] = "MiXed 1!";
    EXPECT_STREQ(ZQOS_StringUpper(s), "MIXED 1!");
    EXPECT_STREQ(ZQOS_StringLower(s), "mixed 1!");
    EXPECT_EQ(ZQOS_StringICompare("abc", "ABC"), 0);
    // The result is the difference of the upper-case characters at the first mismatch, here -1.
    // Against an empty string it is 'A' minus the terminator, so 65.
    EXPECT_EQ(ZQOS_StringICompare("abc", "abd"), 'C' - 'D');
    EXPECT_EQ(ZQOS_StringICompare("a", ""), 'A');
    EXPECT_LT(ZQOS_StringICompare("\xe9", "a"), 0);  // signed bytes sort below ASCII
    // The copy belongs to the caller and is released with free.
    char* copy = ZQOS_StringDuplicate("copy me");
    EXPECT_STREQ(copy, "copy me");
    std::free(copy);
}

TEST(OsLayer, TimeTexts) {
    char buffer[40];
    std::memset(buffer, '#', sizeof buffer);
    // The text has 23 characters, yet fewer than 26 bytes are refused with a null pointer. The '#'
    // shows that the buffer was not touched.
    EXPECT_EQ(ZQOS_TimeStamp(buffer, 25), nullptr);
    EXPECT_EQ(buffer[0], '#');
    ASSERT_EQ(ZQOS_TimeStamp(buffer, 26), buffer);
    // The positions checked below follow from the layout: a date of 10 characters, a space, a time
    // of 8, a point at index 19 and three more characters.
    ASSERT_EQ(std::strlen(buffer), 23u);
    for (int i : {4, 7}) EXPECT_EQ(buffer[i], '/');
    EXPECT_EQ(buffer[10], ' ');
    EXPECT_EQ(buffer[19], '.');

    time_t t = 0;
    char full[26];
    ZQOS_ctime_r(&t, full, sizeof full);
    EXPECT_EQ(std::strlen(full), 24u + 1);  // ctime's text with its newline
    char shortText[12];
    std::memset(shortText, '#', sizeof shortText);
    // Size 10 leaves 9 characters and the terminator at index 9, so index 10 must still hold its
    // '#'.
    ZQOS_ctime_r(&t, shortText, 10);  // cut and terminated, nothing past 10
    EXPECT_EQ(std::strlen(shortText), 9u);
    EXPECT_EQ(std::string(shortText), std::string(full, 9));
    EXPECT_EQ(shortText[10], '#');

    uint32_t a = ZQOS_GetTimeInMilliSeconds();
    ZQOS_Sleep_N_MilliSeconds(20);
    // The unsigned difference stays right even if the 32-bit counter wraps between the two
    // readings.
    EXPECT_GE(ZQOS_GetTimeInMilliSeconds() - a, 20u);
    timeval now;
    EXPECT_EQ(ZQOS_gettimeofday(&now), 0);
    tm calendar;
    EXPECT_EQ(ZQOS_localtime_r(&now.tv_sec, &calendar), &calendar);
}

// An empty handler is not the same as SIG_IGN: an ignored signal would not interrupt the sleep at
// all.
void ignore_signal(int) {}

TEST(OsLayer, InterruptedSleepSleepsTheWholeTime) {
    struct sigaction action {
    }, old;
    action.sa_handler = ignore_signal;  // no SA_RESTART: nanosleep is cut short
    sigaction(SIGUSR1, &action, &old);
    // The signal is aimed at this thread. Sent to the process, it could be delivered to the
    // interrupter instead.
    pthread_t sleeper = pthread_self();
    std::thread interrupter([sleeper] {
        // The signal arrives about 60 ms into the 250 ms, so the sleep has to carry on for the
        // remaining 190.
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        pthread_kill(sleeper, SIGUSR1);
    });
    auto start = std::chrono::steady_clock::now();
    ZQOS_Sleep_N_MilliSeconds(250);
    auto slept = std::chrono::steady_clock::now() - start;
    // Joined before the old handler returns, since a late SIGUSR1 would otherwise meet the default
    // action and end the process.
    interrupter.join();
    sigaction(SIGUSR1, &old, nullptr);
    EXPECT_GE(slept, std::chrono::milliseconds(250));
}

TEST(OsLayer, Processes) {
    EXPECT_EQ(ZQOS_ProcessSpawn(), -1);
    EXPECT_EQ(ZQOS_ProcessGetPID(), int(getpid()));
    EXPECT_EQ(ZQOS_ProcessIsActive(getpid()), 1);
    pid_t child = fork();
    if (child == 0) _exit(0);
    // The child must be reaped first: until then its pid still exists, even though it has ended.
    waitpid(child, nullptr, 0);
    EXPECT_EQ(ZQOS_ProcessIsActive(child), 0);
    // Root may signal process 1, so the case "exists, not ours" only arises for an ordinary user.
    if (geteuid() != 0) {
        EXPECT_EQ(ZQOS_ProcessIsActive(1), -1);  // exists, not ours
    }
    // Below 1 a pid names a process group or every process.
    for (int pid : {0, -1}) {
        EXPECT_EQ(ZQOS_ProcessIsActive(pid), -1);
        EXPECT_EQ(ZQOS_ProcessTerminate(pid), -1);
    }
    child = fork();
    if (child == 0) {
        // Keeps the child alive until it is killed; the parent then checks that SIGKILL ended it.
        pause();
        _exit(0);
    }
    EXPECT_EQ(ZQOS_ProcessTerminate(child), 0);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

TEST(OsLayer, DaemonizedProcessHasItsStandardDescriptorsOnDevNull) {
    TempDir d;
    // Buffered output would be copied into the child and could be written a second time.
    std::fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        // In the forked child this call returns only in the detached process, or with an error,
        // which becomes exit code 3.
        if (ZQOS_ProcessDaemonize(d.path.c_str(), 1) != 0) _exit(3);
        // The detached grandchild: report what descriptors 0-2 are.
        struct stat null;
        stat("/dev/null", &null);
        std::string report;
        for (int fd = 0; fd <= 2; ++fd) {
            struct stat st;
            // Comparing device numbers recognises /dev/null however the descriptor was opened.
            bool onNull = fstat(fd, &st) == 0 && st.st_rdev == null.st_rdev && S_ISCHR(st.st_mode);
            report += onNull ? "null " : "other ";
        }
        // The mask can only be read by setting it, and the old value comes back. The parent
        // expects 0.
        mode_t mask = umask(0);
        report += std::to_string(mask) + "\n";
        // Written under another name and then renamed, so the parent never reads a half-written
        // report.
        int out = open("report.tmp", O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (write(out, report.data(), report.size()) < 0) _exit(4);
        close(out);
        rename("report.tmp", "report");  // in the directory it was given
        _exit(0);
    }
    int status = -1;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);  // the caller's process ends with 0
    std::string report;
    // The detached process is no child of this one and cannot be waited for, so the report is
    // polled for up to 500 * 10 ms, which is 5 seconds.
    for (int i = 0; i < 500 && report.empty(); ++i) {
        std::ifstream in(d / "report");
        std::getline(in, report);
        if (report.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(report, "null null null 0");
}

TEST(OsLayer, DescriptorLimits) {
    long maximum = 0, current = 0;
    ASSERT_EQ(ZQOS_GetDescriptorLimits(&maximum, &current), 0);
    EXPECT_LE(current, maximum);
    EXPECT_EQ(ZQOS_GetEffectiveDescriptorLimit(), maximum);
    // Lowering the limit must leave the maximum alone, or an ordinary user could not raise it
    // again below.
    EXPECT_EQ(ZQOS_SetDescriptorLimit(current - 1), 0);
    long now = 0;
    ZQOS_GetDescriptorLimits(nullptr, &now);
    EXPECT_EQ(now, current - 1);
    EXPECT_EQ(ZQOS_SetDescriptorLimit(current), 0);
    EXPECT_EQ(ZQOS_SetDescriptorLimit(-1), -1);
}

void first_handler(int) {}
void second_handler(int) {}

TEST(OsLayer, SignalHandlers) {
    signal(SIGPIPE, SIG_DFL);
    EXPECT_EQ(ZQOS_SetPipeHandler(first_handler), 0);
    // A handler is installed only while SIGPIPE has its default action. The answer is 0 in each of
    // the three cases, so it does not say whether the handler was taken.
    EXPECT_EQ(ZQOS_SetPipeHandler(second_handler), 0);  // the first stays
    struct sigaction now;
    sigaction(SIGPIPE, nullptr, &now);
    EXPECT_EQ(now.sa_handler, first_handler);
    signal(SIGPIPE, SIG_IGN);
    EXPECT_EQ(ZQOS_SetPipeHandler(second_handler), 0);
    sigaction(SIGPIPE, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
    // Puts the default back, so that later tests do not inherit the handling set here.
    signal(SIGPIPE, SIG_DFL);

    struct sigaction old;
    sigaction(SIGINT, nullptr, &old);
    EXPECT_EQ(ZQOS_SetConsoleControlHandler(first_handler), 1);
    sigaction(SIGINT, nullptr, &now);
    EXPECT_EQ(now.sa_handler, first_handler);
    sigaction(SIGINT, &old, nullptr);
}

TEST(OsLayer, LocalStreamSockets) {
    int listener = ZQOS_StreamOpen(0);
    ASSERT_GT(listener, 0);
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    int port = ntohs(address.sin_port);
    // Connecting works before ZQOS_StreamListen is called because the socket from ZQOS_StreamOpen
    // already listens. ZQOS_StreamListen then takes the waiting connection and returns its
    // descriptor.
    int client = ZQOS_StreamConnect(port);
    ASSERT_GT(client, 0);
    int server = ZQOS_StreamListen(listener);
    ASSERT_GT(server, 0);
    EXPECT_EQ(ZQOS_StreamWrite(client, "abc", 3), 3);
    char buffer[4];
    // A read returns what is there, 3 of 4 bytes. After the client closes, the next one gives 0.
    EXPECT_EQ(ZQOS_StreamRead(server, buffer, 4), 3);
    EXPECT_EQ(ZQOS_StreamClose(client), 0);
    EXPECT_EQ(ZQOS_StreamRead(server, buffer, 4), 0);
    ZQOS_StreamClose(server);
    ZQOS_StreamClose(listener);
    EXPECT_EQ(ZQOS_StreamConnect(port), -1);
    // errno must still hold the reason for the failed connection when the call returns.
    EXPECT_EQ(errno, ECONNREFUSED);
}

}  // namespace
