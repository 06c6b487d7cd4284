#include "libraries/tcp/httpd/protocol.h"

#include "libraries/tcp/net/libzqnet.h"
#include "libraries/tcp/httpd/misc.h"
#include "libraries/tcp/httpd/sstring.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

constexpr const char* status_lines[] = {
    "100 Continue",
    "101 Switching Protocols",
    "200 OK",
    "201 Created",
    "202 Accepted",
    "203 Non-Authoritative Information",
    "204 No Content",
    "205 Reset Content",
    "206 Partial Content",
    "300 Multiple Choices",
    "301 Moved Permanently",
    "302 Moved Temporarily",
    "303 See Other",
    "304 Not Modified",
    "305 Use Proxy",
    "400 Bad Request",
    "401 Authorization Required",
    "402 Payment Required",
    "403 Forbidden",
    "404 File Not Found",
    "405 Method Not Allowed",
    "406 Not Acceptable",
    "407 Proxy Authentication Required",
    "408 Request Time-out",
    "409 Conflict",
    "410 Gone",
    "411 Length Required",
    "412 Precondition Failed",
    "413 Request Entity Too Large",
    "414 Request-URI Too Large",
    "415 Unsupported Media Type",
    "500 Internal Server Error",
    "501 Method Not Implemented",
    "502 Bad Gateway",
    "503 Service Temporarily Unavailable",
    "504 Gateway Time-out",
    "505 HTTP Version Not Supported",
    "506 Variant Also Varies",
};
// The first row of each hundred, and the end of the table.
constexpr int group_start[] = {0, 2, 9, 15, 31, 38};
constexpr int internal_error_row = 31;

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

const char* peer_of(const Conn* c) { return c->peerText; }

// Makes the buffer hold at least need bytes (at most limit), moving it
// from its start inside the head to the heap or growing it there; false
// when memory is exhausted.
bool hold(char** buffer, int32_t* capacity, const char* start, int32_t need, int32_t limit) {
    if (need <= *capacity) return true;
    int32_t size = *capacity;
    while (size < need) size *= 2;
    if (size > limit) size = limit;
    char* grown;
    if (*buffer == start) {
        grown = static_cast<char*>(std::malloc(size_t(size)));
        if (grown) std::memcpy(grown, *buffer, size_t(*capacity));
    } else {
        grown = static_cast<char*>(std::realloc(*buffer, size_t(size)));
    }
    if (!grown) return false;
    *buffer = grown;
    *capacity = size;
    return true;
}

// Room in the header block for what goes at pos: a byte, or a line end with
// the block's last line end and terminator.
bool block_room(Conn* c, int32_t pos) {
    RequestHead* h = c->head;
    int32_t need = pos + 8;
    if (need > HTTP_HeaderBlockSize + 1) need = HTTP_HeaderBlockSize + 1;
    if (hold(&h->block, &h->blockCapacity, h->blockStart, need, HTTP_HeaderBlockSize + 1))
        return true;
    sslog(3, "RESOURCE", "Failed to allocate memory.\n");
    return false;
}

// A header line has come (without its LF): it joins the block, or, shorter
// than two characters once a CR is dropped, ends it.
int end_header_line(Conn* c) {
    RequestHead* h = c->head;
    int32_t length = h->partLength;
    if (length > 0 && h->block[h->blockLength + length - 1] == '\r') --length;
    h->partLength = 0;
    if (length >= 2) {
        // Room is kept for this line's end, the block's last line end and the terminator.
        if (h->blockLength + length + 5 > HTTP_HeaderBlockSize) {
            log_printf(c->server, "request failed for %s, reason: header too long", peer_of(c));
            return HTTP_HeadRefused;
        }
        h->blockLength += length;
        if (!block_room(c, h->blockLength)) return HTTP_HeadRefused;
        std::memcpy(h->block + h->blockLength, "\r\n", 2);
        h->blockLength += 2;
        return HTTP_HeadMore;
    }
    if (!block_room(c, h->blockLength)) return HTTP_HeadRefused;
    std::memcpy(h->block + h->blockLength, "\r\n", 3);
    h->blockLength += 2;
    return HTTP_HeadComplete;
}

// The request line has come: blank lines before it are passed over. A NUL
// byte is no white space.
int end_request_line(Conn* c) {
    RequestHead* h = c->head;
    h->line[h->lineLength] = '\0';
    int32_t i = 0;
    while (i < h->lineLength && is_space(h->line[i])) ++i;
    if (i == h->lineLength) {
        h->lineLength = 0;
        return HTTP_HeadMore;
    }
    h->phase = 1;
    h->requestTime = time(nullptr);
    return HTTP_HeadMore;
}

int keep_rest(RequestHead* h, const char* bytes, int n) {
    if (n <= 0) return HTTP_HeadComplete;
    h->rest = static_cast<char*>(std::malloc(size_t(n)));
    if (!h->rest) return HTTP_HeadRefused;
    std::memcpy(h->rest, bytes, size_t(n));
    h->restLength = n;
    return HTTP_HeadComplete;
}

// Reads "HTTP/major.minor" as sscanf's "%d.%d" would, each number clamped
// to the range of an int.
void read_version(const char* protocol, int* major, int* minor) {
    if (std::strncmp(protocol, "HTTP/", 5) != 0) return;
    auto number = [](const char* p, char** end) {
        long v = std::strtol(p, end, 10);
        return int(v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : v);
    };
    char* end;
    int a = number(protocol + 5, &end);
    if (end == protocol + 5) return;
    *major = a;
    if (*end != '.') return;
    const char* p = end + 1;
    int b = number(p, &end);
    if (end != p) *minor = b;
}

int method_number(const char* method) {
    static constexpr struct {
        const char* name;
        int number;
    } methods[] = {{"GET", HTTP_MethodGet},       {"HEAD", HTTP_MethodGet},
                   {"PUT", HTTP_MethodPut},       {"POST", HTTP_MethodPost},
                   {"DELETE", HTTP_MethodDelete}, {"TRACE", HTTP_MethodTrace}};
    for (const auto& m : methods)
        if (std::strcmp(method, m.name) == 0) return m.number;
    return HTTP_MethodOther;
}

bool is_scheme_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '-' || c == '.';
}

bool sent_all(int socket, const void* bytes, int n) {
    return NET_TimedSend_n(socket, bytes, n, HTTP_SendTimeout) == n;
}

// Sends every byte of the parts, waiting at most HTTP_SendTimeout for the
// socket each time it is full.
bool sent_all_v(int socket, iovec* parts, int count) {
    while (count > 0 && parts[0].iov_len == 0) {
        ++parts;
        --count;
    }
    while (count > 0) {
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = size_t(count);
        ssize_t n = sendmsg(socket, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
            pollfd p{socket, POLLOUT, 0};
            int ready;
            do ready = poll(&p, 1, HTTP_SendTimeout);
            while (ready < 0 && errno == EINTR);
            if (ready <= 0) return false;
            continue;
        }
        size_t sent = size_t(n);
        while (count > 0 && sent >= parts[0].iov_len) {
            sent -= parts[0].iov_len;
            ++parts;
            --count;
        }
        if (count > 0) {
            parts[0].iov_base = static_cast<char*>(parts[0].iov_base) + sent;
            parts[0].iov_len -= sent;
        }
    }
    return true;
}

const char* or_null(const char* text) { return text ? text : "*NULL*"; }

// Texts gathered to go out in as few sends as the buffer allows: a response
// header is one send.
class Output {
  public:
    explicit Output(Request* r) : socket_(r->connection->socket) {}
    void add(const char* text) {
        size_t n = std::strlen(text);
        if (used_ + n > sizeof bytes_) flush();
        if (n > sizeof bytes_) {
            send(text, n);
        } else {
            std::memcpy(bytes_ + used_, text, n);
            used_ += n;
        }
    }
    void field(const char* name, const char* value) {
        add(name);
        add(": ");
        add(value);
        add("\r\n");
    }
    // The bytes sent, or -1 after a failed send (later texts are dropped).
    int flush() {
        if (used_ > 0) send(bytes_, used_);
        used_ = 0;
        return failed_ ? -1 : total_;
    }
    // Sends what is gathered and then the file's bytes, the gathered texts
    // and the file's first piece in one send. The file is read up to the
    // size it had when it was opened. The file's bytes sent, or -1 when a
    // send failed.
    long flush_with_file(int file, size_t size) {
        // A file that fits a small buffer is read into one: the deeper pages
        // of the thread's stack stay untouched, so that the C library,
        // which hands such pages back to the system when the thread ends,
        // has none to hand back and none to be faulted in again by the next
        // thread.
        return size <= HTTP_RelaySize ? send_with_file<HTTP_RelaySize>(file, size)
                                      : send_with_file<16384>(file, size);
    }

  private:
    // On the stack: a buffer taken from the heap on every client thread
    // would leave the C library an arena per thread.
    template <size_t N>
    [[gnu::noinline]] long send_with_file(int file, size_t size) {
        char bytes[N];
        const size_t want = std::clamp(size, size_t(1), sizeof bytes);
        size_t head = used_;
        used_ = 0;
        long total = 0;
        while (!failed_) {
            ssize_t n;
            do n = read(file, bytes, want);
            while (n < 0 && errno == EINTR);
            if (n <= 0) break;
            iovec parts[2] = {{bytes_, head}, {bytes, size_t(n)}};
            head = 0;
            if (!sent_all_v(socket_, parts, 2)) {
                failed_ = true;
                break;
            }
            total += n;
            if (size > 0 && size_t(total) >= size) break;
        }
        if (head > 0) send(bytes_, head);
        return failed_ ? -1 : total;
    }

    void send(const char* bytes, size_t n) {
        if (failed_) return;
        if (sent_all(socket_, bytes, int(n)))
            total_ += int(n);
        else
            failed_ = true;
    }

    int socket_;
    char bytes_[HTTP_RelaySize];
    size_t used_ = 0;
    int total_ = 0;
    bool failed_ = false;
};

void add_basic_header(Request* r, Output& out) {
    if (!r->statusLine) r->statusLine = status_lines[index_of_response(r->status)];
    out.add("HTTP/1.0 ");
    out.add(r->statusLine);
    out.add("\r\n");
    char date[HTTP_DateSize];
    out.field("Date", gm_timestr_rfc822(r->requestTime, date, sizeof date));
    out.field("Server", HTTP_ServerVersion);
    Table_Unset(r->headers_out, "Date");
    Table_Unset(r->headers_out, "Server");
}

}  // namespace

// Reading the head.

void RequestHead_Init(RequestHead* h, int64_t now) {
    // The two buffers need no clearing.
    h->phase = 0;
    h->line = h->lineStart;
    h->lineLength = 0;
    h->lineCapacity = HTTP_HeadLineStart;
    h->block = h->blockStart;
    h->blockLength = 0;
    h->blockCapacity = HTTP_HeadBlockStart;
    h->partLength = 0;
    h->rest = nullptr;
    h->restLength = 0;
    h->clientClosed = 0;
    h->silent = 1;
    h->requestTime = 0;
    h->started = now;
    h->lastRead = now;
}

void RequestHead_Release(RequestHead* h) {
    std::free(h->rest);
    if (h->line != h->lineStart) std::free(h->line);
    if (h->block != h->blockStart) std::free(h->block);
}

RequestHead* RequestHead_New(int64_t now) {
    RequestHead* h = static_cast<RequestHead*>(std::malloc(sizeof(RequestHead)));
    if (h) RequestHead_Init(h, now);
    return h;
}

void RequestHead_Free(RequestHead* h) {
    if (!h) return;
    RequestHead_Release(h);
    std::free(h);
}

// The bytes are taken a line's piece at a time (up to the next LF, or all
// that came), each piece copied at once: the limits are those a byte at a
// time would meet, checked for the piece's last byte.
int ReadRequestHead(Conn* c, const char* bytes, int n) {
    RequestHead* h = c->head;
    int i = 0;
    while (i < n) {
        const char* lf = static_cast<const char*>(std::memchr(bytes + i, '\n', size_t(n - i)));
        const int32_t piece = lf ? int32_t(lf - bytes) - i : n - i;  // without the LF
        if (h->phase == 0) {
            // The line with its LF; it may reach the length that is refused.
            int32_t take = piece + (lf ? 1 : 0);
            const bool tooLong = h->lineLength + take >= HTTP_RequestLineSize - 1;
            if (tooLong) take = HTTP_RequestLineSize - 1 - h->lineLength;
            // Room for the bytes and the terminator.
            if (!hold(&h->line, &h->lineCapacity, h->lineStart, h->lineLength + take + 1,
                      HTTP_RequestLineSize)) {
                sslog(3, "RESOURCE", "Failed to allocate memory.\n");
                return HTTP_HeadRefused;
            }
            std::memcpy(h->line + h->lineLength, bytes + i, size_t(take));
            h->lineLength += take;
            if (tooLong) {
                log_printf(c->server, "request failed for %s, reason: URI too long", peer_of(c));
                return HTTP_HeadRefused;
            }
            i += take;
            if (lf) end_request_line(c);
            continue;
        }
        if (piece > 0) {
            // A line that could not fit even without a CR at its end is
            // refused at once, so that the block never runs past its buffer:
            // a byte is refused where the line before it already has two
            // bytes or more and it would leave less than the room of the
            // line's end, the last line end and the terminator.
            const int32_t refusedAt = std::max(2, HTTP_HeaderBlockSize - 4 - h->blockLength);
            if (h->partLength + piece > refusedAt) {
                log_printf(c->server, "request failed for %s, reason: header too long", peer_of(c));
                return HTTP_HeadRefused;
            }
            if (!block_room(c, h->blockLength + h->partLength + piece - 1)) return HTTP_HeadRefused;
            std::memcpy(h->block + h->blockLength + h->partLength, bytes + i, size_t(piece));
            h->partLength += piece;
            i += piece;
        }
        if (!lf) break;
        ++i;
        int state = end_header_line(c);
        if (state == HTTP_HeadComplete) return keep_rest(h, bytes + i, n - i);
        if (state == HTTP_HeadRefused) return state;
    }
    return HTTP_HeadMore;
}

int EndRequestHead(Conn* c) {
    RequestHead* h = c->head;
    h->clientClosed = 1;
    if (h->phase == 0) {
        // A last line without its line end is still the request line.
        if (h->lineLength == 0) return HTTP_HeadRefused;
        end_request_line(c);
        if (h->phase == 0) return HTTP_HeadRefused;
    } else if (h->partLength > 0) {
        int state = end_header_line(c);
        if (state != HTTP_HeadMore) return state;
    }
    if (!block_room(c, h->blockLength)) return HTTP_HeadRefused;
    std::memcpy(h->block + h->blockLength, "\r\n", 3);
    h->blockLength += 2;
    return HTTP_HeadComplete;
}

int ReceiveRequestHead(Conn* c) {
    char bytes[HTTP_RelaySize];
    ssize_t n;
    do n = recv(c->socket, bytes, sizeof bytes, MSG_DONTWAIT);
    while (n < 0 && errno == EINTR);
    if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? HTTP_HeadMore : HTTP_HeadRefused;
    if (n == 0) return EndRequestHead(c);
    c->head->lastRead = HTTP_NowMs();
    c->head->silent = 0;
    return ReadRequestHead(c, bytes, int(n));
}

// The request record.

Request* Request_New(Conn* c) {
    // Cleared by hand: glibc's calloc passes by the thread's cache of
    // small blocks, which a record made and freed for every request would
    // otherwise fill and overflow.
    Request* r = static_cast<Request*>(std::malloc(sizeof(Request)));
    if (!r) return nullptr;
    *r = Request{};
    r->connection = c;
    r->server = c ? c->server : nullptr;
    r->fileDescriptor = -1;
    r->status = 408;
    r->headers_in = Table_New(5);
    r->headers_out = Table_New(5);
    if (!r->headers_in || !r->headers_out) {
        Request_Free(r);
        return nullptr;
    }
    return r;
}

void Request_Free(Request* r) {
    if (!r) return;
    for (char* text : {r->RequestLine, r->method, r->protocol, r->contentType, r->uri, r->filename,
                       r->PathInfo, r->PathXlated, r->QueryString})
        std::free(text);
    Table_Free(r->headers_in);
    Table_Free(r->headers_out);
    if (r->fileDescriptor >= 0) close(r->fileDescriptor);
    std::free(r);
}

Request* ReadRequest(Conn* c) {
    Request* r = Request_New(c);
    if (!r) return nullptr;
    if (!ReadRequestLine(r)) {
        Request_Free(r);
        return nullptr;
    }
    r->status = 200;
    return r;
}

int ReadRequestLine(Request* r) {
    const RequestHead* h = r->connection->head;
    r->requestTime = h->requestTime;
    r->RequestLine = static_cast<char*>(std::malloc(size_t(h->lineLength) + 1));
    if (!r->RequestLine) return 0;
    std::memcpy(r->RequestLine, h->line, size_t(h->lineLength) + 1);
    r->RequestLineLength = h->lineLength;
    const char* p = h->line;
    r->method = getword_white(&p);
    char* uri = getword_white(&p);
    if (!r->method || !uri) {
        std::free(uri);
        return 0;
    }
    if (ZQUTL_strncasecmp(uri, "http://", 7) == 0) {
        log_printf(r->server, "request failed for %s, reason: URL contains proxy",
                   peer_of(r->connection));
        std::free(uri);
        return 0;
    }
    parse_uri(r, uri);
    std::free(uri);
    r->protocol = ZQUTL_strdup(*p ? p : "HTTP/0.9");
    if (!r->uri || !r->filename || !r->PathInfo || !r->protocol) return 0;
    int major = 1, minor = 0;
    read_version(r->protocol, &major, &minor);
    long long number = (long long)major * 1000 + minor;
    r->protocolNumber = int32_t(number > INT32_MAX   ? INT32_MAX
                                : number < INT32_MIN ? INT32_MIN
                                                     : number);
    return 1;
}

bool RequestLineHoldsNul(const Request* r) {
    return std::memchr(r->RequestLine, '\0', size_t(r->RequestLineLength)) != nullptr;
}

void parse_uri(Request* r, const char* uri) {
    r->methodNumber = method_number(r->method);
    if (std::strcmp(r->method, "HEAD") == 0) r->headerOnly = 1;
    const char* p = uri;
    while (is_scheme_char(*p)) ++p;
    if ((*p == ':' && p > uri) || r->methodNumber == HTTP_MethodTrace) {
        r->uri = ZQUTL_strdup(uri);
    } else {
        const char* rest = uri;
        r->uri = getword(&rest, '?');
        if (*rest) r->QueryString = ZQUTL_strdup(rest);
    }
    if (!r->uri) return;
    const char* slash = std::strrchr(r->uri, '/');
    if (slash) {
        r->filename = ZQUTL_strdup(slash + 1);
        r->PathInfo = ZQUTL_strndup(r->uri, size_t(slash - r->uri));
    } else {
        r->filename = ZQUTL_strdup(r->uri);
        r->PathInfo = ZQUTL_strdup("/");
    }
}

char* getword(const char** text, char stop) {
    const char* p = *text;
    const char* end = std::strchr(p, stop);
    if (!end || !stop) {
        size_t n = std::strlen(p);
        *text = p + n;
        return ZQUTL_strndup(p, n);
    }
    char* word = ZQUTL_strndup(p, size_t(end - p));
    while (*end == stop) ++end;
    *text = end;
    return word;
}

char* getword_white(const char** text) {
    const char* p = *text;
    const char* end = p;
    while (*end && !is_space(*end)) ++end;
    char* word = ZQUTL_strndup(p, size_t(end - p));
    while (is_space(*end)) ++end;
    *text = end;
    return word;
}

void Request_Dump(const Request* r, FILE* stream) {
    std::fprintf(stream, "<<<<<<<<%s\n", "Request_Dump");
    std::fprintf(stream, "RequestLine=<%s>\n", or_null(r->RequestLine));
    std::fprintf(stream, "protocol=<%s>\n", or_null(r->protocol));
    std::fprintf(stream, "method=<%s>\n", or_null(r->method));
    std::fprintf(stream, "filename=<%s>\n", or_null(r->filename));
    std::fprintf(stream, "PathInfo=<%s>\n", or_null(r->PathInfo));
    std::fprintf(stream, "PathXlated=<%s>\n", or_null(r->PathXlated));
    std::fprintf(stream, "uri=<%s>\n", or_null(r->uri));
    std::fprintf(stream, "QueryString=<%s>\n", or_null(r->QueryString));
    std::fprintf(stream, "\np_Request->headers_in\n");
    Table_Dump(r->headers_in, stream);
    std::fprintf(stream, "\np_Request->headers_out\n");
    Table_Dump(r->headers_out, stream);
    std::fprintf(stream, ">>>>>><<%s\n", "Request_Dump");
}

// Writing.

int index_of_response(int status) {
    if (status < 100 || status > 599) return internal_error_row;
    int group = status / 100 - 1;
    int row = group_start[group] + status % 100;
    return row < group_start[group + 1] ? row : internal_error_row;
}

const char* status_line_text(int row) { return status_lines[row]; }

int rputs(const char* text, Request* r) {
    return sent_all(r->connection->socket, text, int(std::strlen(text))) ? 1 : 0;
}

int rvputs(Request* r, ...) {
    if (r->connection->aborted) return -1;
    Output out(r);
    va_list texts;
    va_start(texts, r);
    for (const char* t = va_arg(texts, const char*); t; t = va_arg(texts, const char*)) out.add(t);
    va_end(texts);
    return out.flush();
}

int rwrite(const void* buffer, int length, Request* r) {
    if (r->connection->aborted) return -1;
    return NET_TimedSend_n(r->connection->socket, buffer, length, HTTP_SendTimeout);
}

int send_header_field(Request* r, const char* name, const char* value) {
    return rvputs(r, name, ": ", value, "\r\n", nullptr) > 0 ? 1 : 0;
}

int terminate_header(Request* r) { return rputs("\r\n", r); }

void basic_http_header(Request* r) {
    if (r->connection->aborted) return;
    Output out(r);
    add_basic_header(r, out);
    out.flush();
}

namespace {

void add_http_header(Request* r, Output& out) {
    add_basic_header(r, out);
    Table_Set(r->headers_out, "Content-Type",
              r->contentType ? r->contentType : "application/octet-stream");
    const TableEntry* e = reinterpret_cast<const TableEntry*>(r->headers_out->elements);
    for (int32_t i = 0; i < r->headers_out->count; ++i) out.field(e[i].key, e[i].value);
    out.add("\r\n");
}

}  // namespace

void send_http_header(Request* r) {
    if (r->connection->aborted) return;
    Output out(r);
    add_http_header(r, out);
    out.flush();
}

long send_http_header_and_file(int file, Request* r) {
    if (r->connection->aborted) return -1;
    Output out(r);
    add_http_header(r, out);
    long total = out.flush_with_file(file, size_t(r->fileStatus.st_size));
    if (total < 0) r->connection->aborted = 1;
    return total;
}

int set_content_length(Request* r, long length) {
    char text[24];
    std::snprintf(text, sizeof text, "%ld", length);
    Table_Set(r->headers_out, "Content-Length", text);
    return 0;
}

long send_fp(int file, Request* r) {
    char piece[HTTP_FilePieceSize];
    long total = 0;
    while (!r->connection->aborted) {
        ssize_t n;
        do n = read(file, piece, sizeof piece);
        while (n < 0 && errno == EINTR);
        if (n <= 0) break;
        if (rwrite(piece, int(n), r) != int(n)) {
            r->connection->aborted = 1;
            return -1;
        }
        total += n;
    }
    return total;
}

int SendString(int socket, int milliseconds, const char* format, ...) {
    char text[4096];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n < 0) return 0;
    if (n >= int(sizeof text)) n = int(sizeof text) - 1;
    return NET_TimedSend_n(socket, text, n, milliseconds) == n ? 1 : 0;
}
