// The HTTP server record with its settings, tables and statistics, the
// server thread with its accept loop, the client threads and their limit,
// the page sent when the limit is reached, and stopping.
//
// The server thread listens on ServerPort and reads the head of every
// connection it accepts (protocol.h) as the bytes come, so that a slow
// client holds no thread. A connection whose head is complete is handed to
// a client thread of its own (core.h), whose slot is reserved before the
// thread takes it; with "Max-Threads" client threads serving it gets the
// busy page instead. A client thread that has served its connection waits
// a while for the next one before it ends, so that a thread is not started
// and ended for every request; the idle ones and those serving together
// never number more than "Max-Threads".
//
// Every operation does nothing and returns 0 for a null server. Settings
// are changed under the server's lock for writing and read under it for
// reading; the texts a client thread needs from the tables are copied
// under the lock, since the owner may replace them at any time.
#pragma once

#include "libraries/tcp/httpd/datstruct.h"

#include <cstdint>
#include <cstdio>

// The record.
Server* Server_New();
int Server_Init(Server* s);
void Server_Free(Server* s);

// Settings.
// Keeps the normalised path when it names a directory; a server left
// without a root gets "".
int Server_SetDocumentRoot(Server* s, const char* path);
// The root itself, for the thread that sets it.
const char* Server_GetDocumentRoot(Server* s);
// Copies of the root and its real path (null when it has none); 1, or 0
// when memory is exhausted.
int Server_CopyDocumentRoot(Server* s, char** root, char** realRoot);
int Server_AddUrl(Server* s, const char* url, const char* directory);
int Server_DeleteUrl(Server* s, const char* url);
// A copy of the directory mapped to the URL directory, or null.
char* Server_GetUrl(Server* s, const char* url);
int Server_ClearUrl(Server* s);
int Server_DoUrl(Server* s, TableVisit visit, void* context);
// The extension and the type are lower-cased in place.
int Server_AddMimeType(Server* s, char* extension, char* type);
int Server_DeleteMimeType(Server* s, char* extension);
int Server_ClearMimeType(Server* s);
// A copy of the extension's type, or null.
char* Server_FindMimeType(Server* s, const char* extension);
int Server_DoMimeType(Server* s, TableVisit visit, void* context);
int Server_AddDefaultMimeTypes(Server* s);
// A non-empty host and a port in 1..64999 replace the proxy's.
int Server_SetProxyInfo(Server* s, const char* host, int port);
// A port in 1..64999 replaces ServerPort; the host is not used.
int Server_SetServerInfo(Server* s, const char* host, int port);
// Sets "Max-Threads", "Connect-Timeout", "Transmit-Timeout" or
// "Connect-Tries" (names ignoring case) to the decimal value: 0 for a value
// of 0 or no number, which changes nothing; otherwise 1, for an unknown
// name too.
int Server_SetOption(Server* s, const char* name, const char* value);
int Server_DoOptions(Server* s, TableVisit visit, void* context);
int Server_DoStatInfo(Server* s, TableVisit visit, void* context);
int Server_Dump(Server* s, FILE* stream);

// Opens the TCP service that the local proxy hands requests to: a
// listening socket on a free port of 127.0.0.1 only, which becomes the
// proxy's host and port. The socket, or -1.
int Server_OpenProxyService(Server* s);

// Running.
// Starts the server thread; 1, or 0 when it could not be started.
int Server_Start(Server* s);
// Waits up to the time until the started server thread has opened
// ServerPort; 1 when it has, 0 when it could not or has not yet.
int Server_WaitListening(Server* s, int milliseconds);
// Stops this server's accept loop and waits until its server thread and
// every client thread have ended; 1.
int Server_Stop(Server* s, int spare);

// The server thread.
void* MainHttpServerThread(void* server);
// 0 when the accept loop ended normally, -1 otherwise.
int ServiceStart(Server* s);
// Raises this server's stop request and wakes its server thread.
void ServiceStop(Server* s);
int RunServerLoop(Server* s, int listener);
// A connection record for the next connection, or null with *error set: 0
// when the connection was closed for lack of memory, else the accept's
// error number (EAGAIN when none was waiting).
Conn* AcceptClientConnection(int listener, int* error);
void* ClientThread(void* connection);
int ProcessOverflowConnection(Conn* c);
int ServeOverflowDoc(int socket);

// The connection record. Freeing it closes its socket. Conn_New makes one
// without a head; Conn_NewReading one with its own head, started now (ms,
// monotonic), or null when memory is exhausted.
Conn* Conn_New();
Conn* Conn_NewReading(int64_t now);
void Conn_Free(Conn* c);
