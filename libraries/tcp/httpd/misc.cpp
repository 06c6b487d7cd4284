/*
 * Formats dates, tidies paths in place, sets TCP options and writes the server's log lines. The
 * text helpers work in buffers the caller owns and keep no state between calls. Each logger holds
 * its stream's lock from the first write to the flush, so that lines from several threads do not
 * mix.
 */
#include "libraries/tcp/httpd/misc.h"

#include "libraries/tcp/os/libzqos.h"
#include "libraries/tcp/httpd/sstring.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace {

// Indexed by tm_wday and tm_mon, which both count from 0; fixed names keep the dates English in
// any locale.
constexpr const char* day_names[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* month_names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

const char* level_name(int level) {
    switch (level) {
    case 1:
    case 2: return "INFO";
    case 3: return "WARN";
    case 4: return "ERROR";
    default: return "GEN";
    }
}

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

// A size of 0 leaves the buffer untouched, and a time that gmtime_r cannot convert gives an empty
// text.
char* gm_timestr_rfc822(time_t time, char* buffer, size_t size) {
    if (size == 0) return buffer;
    tm t;
    if (!gmtime_r(&time, &t)) {
        buffer[0] = '\0';
        return buffer;
    }
    std::snprintf(buffer, size, "%s, %.2d %s %d %.2d:%.2d:%.2d GMT", day_names[t.tm_wday],
                  t.tm_mday, month_names[t.tm_mon], t.tm_year + 1900, t.tm_hour, t.tm_min,
                  t.tm_sec);
    return buffer;
}

char* get_time(char* buffer) {
    time_t now = time(nullptr);
    ZQOS_ctime_r(&now, buffer, HTTP_TimeTextSize);
    size_t n = std::strlen(buffer);
    if (n > 0 && buffer[n - 1] == '\n') buffer[n - 1] = '\0';
    return buffer;
}

// The write position never passes the read position, so one buffer is enough: "a///b" becomes
// "a/b".
void no2chars(char* text, char c) {
    char* out = text;
    for (const char* in = text; *in; ++in)
        if (*in != c || out == text || out[-1] != c) *out++ = *in;
    *out = '\0';
}

void no2slash(char* text) { no2chars(text, '/'); }

// Backslashes are turned first, so that a trailing one is cut like a slash: "\a\\b\" becomes
// "/a//b/", then "/a//b", then "/a/b".
char* NormalizePath(char* path) {
    ZQUTL_strreplace(path, '\\', '/');
    size_t n = std::strlen(path);
    while (n > 1 && is_space(path[n - 1])) path[--n] = '\0';
    if (n > 1 && path[n - 1] == '/') path[--n] = '\0';
    no2chars(path, '/');
    return path;
}

int64_t HTTP_NowMs() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    // Widened before the multiplication to avoid overflow; 2 s and 345678901 ns give 2345.
    return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

void HTTP_ResetOnClose(int socket) {
    // Lingering switched on with a time of 0 makes close discard unsent data, so whatever must
    // reach the peer has to be delivered before.
    linger now{1, 0};
    setsockopt(socket, SOL_SOCKET, SO_LINGER, &now, sizeof now);
}

void HTTP_DelayAcks(int socket) {
    int quickAck = 0;
    setsockopt(socket, IPPROTO_TCP, TCP_QUICKACK, &quickAck, sizeof quickAck);
}

void HTTP_AwaitFirstBytes(int socket) {
    int seconds = 1;
    setsockopt(socket, IPPROTO_TCP, TCP_DEFER_ACCEPT, &seconds, sizeof seconds);
}

// Adds no line end, so the format must bring its own. Level 3 with "RESOURCE" starts
// "[WARN(3):RESOURCE] "; a null or empty category drops the colon too.
void sslog(int level, const char* category, const char* format, ...) {
    bool named = category && *category;
    flockfile(stderr);
    std::fprintf(stderr, "[%s(%d)%s%s] ", level_name(level), level, named ? ":" : "",
                 named ? category : "");
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fflush(stderr);
    funlockfile(stderr);
}

void log_printf(Server* s, const char* format, ...) {
    // A null server, or one without a log stream, falls back to standard error.
    FILE* out = s && s->Errorfd ? s->Errorfd : stderr;
    char now[HTTP_TimeTextSize];
    flockfile(out);
    std::fprintf(out, "[%s] ", get_time(now));
    va_list args;
    va_start(args, format);
    std::vfprintf(out, format, args);
    va_end(args);
    std::fputc('\n', out);
    std::fflush(out);
    funlockfile(out);
}

// The request must not be null, but its server, its connection and the path may be.
void log_reason(const char* reason, const char* path, const Request* r) {
    FILE* out = r->server && r->server->Errorfd ? r->server->Errorfd : stderr;
    const char* peer = r->connection ? r->connection->peerText : "";
    char now[HTTP_TimeTextSize];
    flockfile(out);
    std::fprintf(out, "[%s] access to %s failed for %s, reason: %s\n", get_time(now),
                 path ? path : "", peer, reason);
    std::fflush(out);
    funlockfile(out);
}
