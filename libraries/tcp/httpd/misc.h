// Text helpers and logging of the HTTP server: RFC 822 dates, the local
// time in ctime's form, path normalisation, and the two logs (resource
// failures to standard error, request failures to the server's Errorfd).
#pragma once

#include "libraries/tcp/httpd/datstruct.h"

#include <cstddef>
#include <cstdint>
#include <ctime>

// Room for get_time's text.
inline constexpr int HTTP_TimeTextSize = 26;
// Room for an RFC 822 date.
inline constexpr int HTTP_DateSize = 59;

// "Thu, 01 Jan 1970 00:00:00 GMT" for the time in universal time, cut to
// size - 1 bytes; the buffer.
char* gm_timestr_rfc822(time_t time, char* buffer, size_t size);
// The present local time as ctime gives it without its line end, in the
// caller's buffer of HTTP_TimeTextSize bytes; the buffer.
char* get_time(char* buffer);
// Collapses every run of c into one, in place.
void no2chars(char* text, char c);
void no2slash(char* text);
// Backslashes become "/", trailing white space and one trailing "/" (never
// the first character) are cut, runs of "/" collapse. In place; the path.
char* NormalizePath(char* path);

// Milliseconds of a clock that never goes back.
int64_t HTTP_NowMs();

// Makes the socket's close reset its connection at once, without the
// orderly end and the closing states that follow it.
void HTTP_ResetOnClose(int socket);
// Makes the socket delay its ACKs, so that they go out with the next bytes
// it sends (a connect, a listen and a reset clear the setting).
void HTTP_DelayAcks(int socket);
// Makes the handshake wait for the first bytes, for a second at most: a
// listening socket accepts a connection only once its first bytes have
// come, and a socket that connects holds the handshake's last ACK back to
// go out with the first bytes it sends. Unlike the delayed ACKs above, the
// setting outlasts a connect and the reset of a connection.
void HTTP_AwaitFirstBytes(int socket);

// "[LEVEL(n):CATEGORY] message" to standard error.
void sslog(int level, const char* category, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
// "[time] message" and a line end to the server's Errorfd.
void log_printf(Server* s, const char* format, ...) __attribute__((format(printf, 2, 3)));
// "[time] access to <path> failed for <peer>, reason: <reason>".
void log_reason(const char* reason, const char* path, const Request* r);
