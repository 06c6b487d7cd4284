// Serving one connection on its client thread: the request is parsed, then
// served from a file when its URL directory is mapped (h_asis.h), or handed
// to the program's TCP service through the local proxy (h_lproxy.h). The
// server itself never sends an error response: a request that fails is
// logged and its connection closed.
#pragma once

#include "libraries/tcp/httpd/datstruct.h"

// Serves the connection and frees it (closing it) in every case; 1 when a
// request was read, else 0.
int ProcessConnection(Conn* c);
// 0 when the request has no header block, else 1.
int ProcessRequest(Request* r);
