// Reading a request and writing a response. The server thread reads each
// request head (the request line and the header block) as its bytes come,
// without holding a thread for it; the client thread then parses the
// request line and writes the response. All sends have the limit
// HTTP_SendTimeout; a send "fails" when fewer bytes than asked went out.
#pragma once

#include "libraries/tcp/httpd/datstruct.h"

#include <cstdint>
#include <cstdio>

// The states of a request head.
inline constexpr int HTTP_HeadMore = 0;  // more bytes are needed
inline constexpr int HTTP_HeadComplete = 1;  // the header block has ended
inline constexpr int HTTP_HeadRefused = -1;  // close the connection without a response

// Reading the head. A head is made on its own, or in place within a
// record that holds it (Init, and Release for the buffers it took).
RequestHead* RequestHead_New(int64_t now);
void RequestHead_Free(RequestHead* h);
void RequestHead_Init(RequestHead* h, int64_t now);
void RequestHead_Release(RequestHead* h);
// Takes the bytes that came on the connection; a complete head keeps the
// bytes after it as the start of the body.
int ReadRequestHead(Conn* c, const char* bytes, int n);
// The client closed its side: the line in hand ends, and with it the head.
int EndRequestHead(Conn* c);
// Receives what the connection has (without waiting) and reads it.
int ReceiveRequestHead(Conn* c);

// The request record.
Request* Request_New(Conn* c);
void Request_Free(Request* r);
// Parses the connection's request line into a new request record (status
// 200), or null when it is refused.
Request* ReadRequest(Conn* c);
// 1, or 0 when the request line is refused.
int ReadRequestLine(Request* r);
// Whether the request line holds a NUL byte: its words were read up to the
// first one, so they are not the URI that came.
bool RequestLineHoldsNul(const Request* r);
void parse_uri(Request* r, const char* uri);
// New texts: up to the first stop character (passing over the run of them
// after it), or up to the first white space (passing over the run of it).
char* getword(const char** text, char stop);
char* getword_white(const char** text);
void Request_Dump(const Request* r, FILE* stream);

// Writing.
// The row of the status-line table for a status (31 for any it lacks).
int index_of_response(int status);
const char* status_line_text(int row);
int rputs(const char* text, Request* r);
// -1 when the connection is aborted or a send fails, else the bytes sent.
int rvputs(Request* r, ...);
int rwrite(const void* buffer, int length, Request* r);
int send_header_field(Request* r, const char* name, const char* value);
int terminate_header(Request* r);
// The status line with the Date and Server fields; send_http_header adds
// the response's fields (its content type among them) and the empty line.
// Each header goes out in one send.
void basic_http_header(Request* r);
void send_http_header(Request* r);
int set_content_length(Request* r, long length);
// Sends the open file in pieces of HTTP_FilePieceSize bytes: the total, or
// -1 (and the connection marked aborted) when a send failed.
long send_fp(int file, Request* r);
// The response header of send_http_header and then the file (its size taken
// from the request's file status), the header and the file's first bytes in
// one send; as send_fp's result.
long send_http_header_and_file(int file, Request* r);
// 1 when the formatted text (at most 4095 bytes) all went out.
int SendString(int socket, int milliseconds, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
