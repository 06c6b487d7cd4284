#include "libraries/tcp/httpd/core.h"

#include "libraries/tcp/httpd/h_asis.h"
#include "libraries/tcp/httpd/h_lproxy.h"
#include "libraries/tcp/httpd/protocol.h"
#include "libraries/tcp/httpd/server.h"

int ProcessConnection(Conn* c) {
    Request* r = ReadRequest(c);
    if (r) {
        ProcessRequest(r);
        Request_Free(r);
    }
    Conn_Free(c);
    return r ? 1 : 0;
}

int ProcessRequest(Request* r) {
    const RequestHead* h = r->connection->head;
    if (!h || h->phase != 1) return 0;
    r->headerText = h->block;
    r->headerLength = h->blockLength;
    Server* s = r->server;
    // A request line holding a NUL byte names no file; the program gets it
    // as it came.
    if (r->methodNumber == HTTP_MethodGet && !RequestLineHoldsNul(r) && OpenMappedFile(r)) {
        FindContentType(r);
        ++s->TotalCached;
        AsIs_Handler(r);
        return 1;
    }
    ++s->TotalProxied;
    LocalProxy_Handler(r);
    return 1;
}
