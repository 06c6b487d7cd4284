// The portable OS layer of the TCP library: files, directories, pipes,
// strings, time, sleeping, processes, descriptor limits, signals and local
// stream sockets. No operation keeps state between calls, and every one may
// be called from any thread. A question is answered 1 (yes) or 0 (no); an
// action returns 0 when done and -1 when it failed, unless its comment says
// otherwise. Reads, writes and closes are repeated while a signal
// interrupts them; every other failure is returned at once.
#pragma once

#include <cstdint>
#include <ctime>
#include <sys/time.h>

// An absolute time: seconds since the epoch and nanoseconds. Normalised, the
// nanoseconds lie in 0..999,999,999 for positive seconds and in
// -999,999,999..0 for negative ones.
struct ZQOS_AbsoluteTime {
    int64_t seconds;
    int64_t nanoseconds;
};

// Files and directories.
int ZQOS_StatFile(const char* path);
int ZQOS_MakeDirectoryChain(const char* path);
int ZQOS_GetWorkingDirectory(char* buffer, int size);
int ZQOS_DeleteFile(const char* path);
int ZQOS_PathExist(const char* path);
int ZQOS_IsFile(const char* path);
int ZQOS_IsDirectory(const char* path);
int ZQOS_IsRegularFile(const char* path);
time_t ZQOS_GetFileLastModifiedTime(const char* path);

// Descriptors and pipes.
int ZQOS_Pipe(int descriptors[2]);
int ZQOS_Read(int fd, void* buffer, int count);
int ZQOS_Write(int fd, const void* buffer, int count);
int ZQOS_Close(int fd);

// Strings.
char* ZQOS_StringUpper(char* s);
char* ZQOS_StringLower(char* s);
int ZQOS_StringICompare(const char* a, const char* b);
char* ZQOS_StringDuplicate(const char* s);
uint32_t ZQOS_StringHashPJW(const char* s);

// Signals.
int ZQOS_SetConsoleControlHandler(void (*handler)(int));
int ZQOS_SetPipeHandler(void (*handler)(int));

// Time and sleep.
int ZQOS_gettimeofday(timeval* value);
tm* ZQOS_localtime_r(const time_t* time, tm* calendar);
// The time in ctime's form, cut to length - 1 characters and always terminated.
char* ZQOS_ctime_r(const time_t* time, char* buffer, int length);
char* ZQOS_TimeStamp(char* buffer, int length);
uint32_t ZQOS_GetTimeInMilliSeconds();
void ZQOS_NormaliseAbsoluteTime(ZQOS_AbsoluteTime* value);
void ZQOS_ConvertToAbsoluteMsecTime(ZQOS_AbsoluteTime* value, uint32_t milliseconds);
void ZQOS_Sleep_N_MilliSecondsInit();
void ZQOS_Sleep_N_Seconds(int seconds);
void ZQOS_Sleep_N_MilliSeconds(uint32_t milliseconds);

// Processes.
int ZQOS_ProcessSpawn();
int ZQOS_ProcessGetPID();
int ZQOS_ProcessIsActive(int pid);
int ZQOS_ProcessTerminate(int pid);
// Detaches the process from its terminal and session: the caller and an
// intermediate child exit, and 0 is returned in the detached grandchild
// (-1 when the first fork fails). With closeAll, every descriptor is closed
// and the standard three are reopened on /dev/null.
int ZQOS_ProcessDaemonize(const char* directory, int closeAll);

// Descriptor limits (open files).
int ZQOS_GetDescriptorLimits(long* maximum, long* current);
int ZQOS_SetDescriptorLimit(long n);
long ZQOS_GetEffectiveDescriptorLimit();
int ZQOS_SetMaximiumDescriptorLimit();

// Local stream sockets, on the socket layer.
int ZQOS_StreamOpen(int port);
int ZQOS_StreamListen(int s);
int ZQOS_StreamConnect(int port);
int ZQOS_StreamClose(int s);
int ZQOS_StreamRead(int s, void* buffer, int count);
int ZQOS_StreamWrite(int s, const void* buffer, int count);
