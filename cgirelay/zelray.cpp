// ZELRAY, the CGI relay: a web server starts it once per request. It finds
// the application named by the last step of PATH_INFO in its configuration
// file, sends the request's CGI variables and body to that application
// server over TCP in the wire format the configuration gives, and copies
// the answer to standard output. Exit status 0 when the answer was relayed,
// 1 otherwise (with an error page, unless standard output itself failed).
//
// Settings, from the environment the web server gives:
//   HGATE_INI_FILE            the configuration file (default below)
//   HGATE_MAX_CONTENT_LENGTH  the largest POST body taken, in bytes (16 MB)
//   HGATE_TIMEOUT             how long the exchange with the application may
//                             take from the connect on, the request sent
//                             and the whole answer received, in seconds
//                             (300)

#include "libraries/tcp/net/libzqnet.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

// The relay is started once for every request: it uses no C++ run-time
// library and, for a GET with a short answer, no heap, so that it starts
// with the least a process has to map, relocate and set up.

namespace {

constexpr const char* initStep = "ZQCG_Init";
constexpr const char* configVariable = "HGATE_INI_FILE";
constexpr const char* defaultConfigFile = "/etc/quintrel/hgate.ini";
constexpr const char* maxContentVariable = "HGATE_MAX_CONTENT_LENGTH";
constexpr long defaultMaxContentLength = 16L << 20;
constexpr const char* timeoutVariable = "HGATE_TIMEOUT";
constexpr long defaultTimeoutSeconds = 300;
constexpr size_t maxConfigLine = 1023;
constexpr size_t maxApplicationName = 256;
constexpr size_t maxHeaderBlock = 32768;  // with its terminator
constexpr int responsePiece = 16382;
constexpr const char* formType = "application/x-www-form-urlencoded";
constexpr const char* ok = "200 OK";
constexpr const char* serverError = "500 Server Error";
constexpr const char* forbidden = "403 Forbiden";
constexpr const char* tooLarge = "413 Request Entity Too Large";
constexpr const char* communicationProblems =
    "Transaction aborted due to communication problems with back end servers.";

// The wire formats to an application.
enum RelayApplicationType { packetBody = 0, packetHeaderAndBody = 1, raw = 2 };

struct Application {
    char name[256];
    char host[256];
    int port = 0;
    int type = raw;
};

// What became of relaying the answer.
enum class Outcome { done, backendFailed, outputFailed };

// Bytes kept in place up to N and on the heap beyond; after a failed
// allocation it keeps what it had and says so in failed.
template <size_t N>
struct Buffer {
    char local[N];
    char* data = local;
    size_t size = 0;
    size_t capacity = N;
    bool failed = false;

    Buffer() = default;
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    ~Buffer() {
        if (data != local) std::free(data);
    }

    bool reserve(size_t wanted) {
        if (wanted <= capacity) return true;
        size_t grown = capacity * 2 > wanted ? capacity * 2 : wanted;
        char* bigger = static_cast<char*>(std::malloc(grown));
        if (!bigger) {
            failed = true;
            return false;
        }
        std::memcpy(bigger, data, size);
        if (data != local) std::free(data);
        data = bigger;
        capacity = grown;
        return true;
    }
    void append(const char* bytes, size_t n) {
        if (n == 0 || !reserve(size + n)) return;
        std::memcpy(data + size, bytes, n);
        size += n;
    }
    void append(const char* text) { append(text, std::strlen(text)); }
    void push(char c) {
        if (size < capacity || reserve(size + 1)) data[size++] = c;
    }
    void clear() { size = 0; }
};

// Milliseconds on a clock that only goes forward.
int64_t now_ms() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// The end of the time the application has for the whole exchange.
struct Deadline {
    int64_t at = 0;
    void start(int timeout) { at = now_ms() + timeout; }
    // The milliseconds left, 0 when the time is up.
    int left() const {
        int64_t rest = at - now_ms();
        return rest <= 0 ? 0 : rest > 2000000000 ? 2000000000 : int(rest);
    }
};

struct RelayState {
    int config = -1;
    int socket = -1;
    long maxContentLength = defaultMaxContentLength;
    int timeout = int(defaultTimeoutSeconds * 1000);  // milliseconds

    RelayState() = default;
    RelayState(const RelayState&) = delete;
    RelayState& operator=(const RelayState&) = delete;
    ~RelayState() {
        if (config >= 0) close(config);
        if (socket >= 0) CloseSocket(socket);
        NET_Cleanup();
    }
};

const char* environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Standard output, unbuffered; false when the pieces could not be written whole.
bool write_out(iovec* pieces, int count) {
    while (count > 0) {
        if (pieces->iov_len == 0) {
            ++pieces;
            --count;
            continue;
        }
        ssize_t w = writev(STDOUT_FILENO, pieces, count);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        size_t n = size_t(w);
        while (count > 0 && n >= pieces->iov_len) {
            n -= pieces->iov_len;
            ++pieces;
            --count;
        }
        if (count > 0) {
            pieces->iov_base = static_cast<char*>(pieces->iov_base) + n;
            pieces->iov_len -= n;
        }
    }
    return true;
}

bool write_out(const char* bytes, size_t n) {
    iovec piece{const_cast<char*>(bytes), n};
    return write_out(&piece, 1);
}

// A text for an HTML page: markup characters as character references, as
// much of it as the page's message can hold.
constexpr size_t messageSize = 1024;

struct Escaped {
    char text[messageSize];

    explicit Escaped(const char* from) {
        size_t n = 0;
        for (const char* p = from; *p && n < messageSize - 1; ++p) {
            const char* with = nullptr;
            switch (*p) {
            case '&': with = "&amp;"; break;
            case '<': with = "&lt;"; break;
            case '>': with = "&gt;"; break;
            case '"': with = "&quot;"; break;
            case '\'': with = "&#39;"; break;
            default: text[n++] = *p; continue;
            }
            for (; *with && n < messageSize - 1; ++with) text[n++] = *with;
        }
        text[n] = '\0';
    }
};

__attribute__((format(printf, 2, 3))) void SendErrorPage(const char* status, const char* format,
                                                         ...) {
    char message[messageSize];
    va_list arguments;
    va_start(arguments, format);
    if (std::vsnprintf(message, sizeof message, format, arguments) < 0) message[0] = '\0';
    va_end(arguments);
    Buffer<2048> page;
    page.append("Status: ");
    page.append(status);
    page.append(
        "\r\nContent-type: text/html\r\n\r\n"
        "<html><head><title>Server Error</title></head><body><H1>ZELRAY Error: [");
    page.append(status);
    page.append("]</H1><p>");
    page.append(message);
    page.append("</p></body></html>");
    write_out(page.data, page.size);
}

// A setting from the environment: the default when it is not set, -1 (after
// the error page) when it is not a positive number.
long read_setting(const char* variable, long fallback) {
    const char* text = std::getenv(variable);
    if (!text || !*text) return fallback;
    char* end = nullptr;
    errno = 0;
    long value = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || value < 1) {
        SendErrorPage(serverError, "[%s] The setting %s=\"%s\" is not a positive number.", initStep,
                      variable, Escaped(text).text);
        return -1;
    }
    return value;
}

bool ReadRelayConfig(RelayState& relay) {
    const char* named = std::getenv(configVariable);
    const char* path = named ? named : defaultConfigFile;
    // The relay starts no other program, so the descriptor needs no
    // close-on-exec flag (which musl's open sets with a call of its own).
    do relay.config = open(path, O_RDONLY);
    while (relay.config < 0 && errno == EINTR);
    if (relay.config < 0) {
        if (!named)
            SendErrorPage(serverError,
                          "[%s] Web Server Plug-in config Environment Variable \"%s\" is not "
                          "defined.",
                          initStep, configVariable);
        else
            SendErrorPage(serverError, "[%s] can't open the Web Server Plug-in config File \"%s\"",
                          initStep, Escaped(path).text);
        return false;
    }
    // The file decides where requests go: only its owner may change it.
    struct stat st;
    if (fstat(relay.config, &st) < 0 || (st.st_mode & (S_IWGRP | S_IWOTH))) {
        SendErrorPage(serverError,
                      "[%s] The Web Server Plug-in config File \"%s\" may be changed by others "
                      "than its owner.",
                      initStep, Escaped(path).text);
        return false;
    }
    if (!NET_Startup()) {
        close(relay.config);
        relay.config = -1;
        SendErrorPage(serverError, "[%s] can't load needed modules", initStep);
        return false;
    }
    relay.maxContentLength = read_setting(maxContentVariable, defaultMaxContentLength);
    if (relay.maxContentLength < 0) return false;
    long seconds = read_setting(timeoutVariable, defaultTimeoutSeconds);
    if (seconds < 0) return false;
    relay.timeout = seconds > 2000000 ? 2000000000 : int(seconds * 1000);
    return true;
}

// The configuration file read through a buffer of its own; a failed read
// counts as its end.
struct ConfigReader {
    int file;
    char buffer[4096];
    size_t start = 0, end = 0;
    bool atEnd = false;

    explicit ConfigReader(int f) : file(f) {}

    int next() {
        if (start == end) {
            if (atEnd) return EOF;
            ssize_t r;
            do r = read(file, buffer, sizeof buffer);
            while (r < 0 && errno == EINTR);
            if (r <= 0) {
                atEnd = true;
                return EOF;
            }
            start = 0;
            end = size_t(r);
        }
        return static_cast<unsigned char>(buffer[start++]);
    }

    // At most n - 1 bytes, through the first newline, then a terminator;
    // false at the end of the file with nothing read.
    bool get_line(char* line, size_t n) {
        size_t k = 0;
        while (k + 1 < n) {
            int c = next();
            if (c == EOF) break;
            line[k++] = char(c);
            if (c == '\n') break;
        }
        if (k == 0) return false;
        line[k] = '\0';
        return true;
    }
};

// Reads one line of at most maxConfigLine characters; the rest of a longer
// line is dropped, so that it is never taken for a line of its own.
bool read_config_line(ConfigReader& file, char* line) {
    if (!file.get_line(line, maxConfigLine + 1)) return false;
    size_t n = std::strlen(line);
    if (n > 0 && line[n - 1] != '\n') {
        int c;
        while ((c = file.next()) != EOF && c != '\n') {}
    }
    return true;
}

bool FindApplication(RelayState& relay, const char* name, Application& app) {
    char line[maxConfigLine + 1];
    bool found = false;
    ConfigReader reader(relay.config);
    while (!found && read_config_line(reader, line)) {
        if (line[0] == '#') continue;
        Application a;
        int fields = std::sscanf(line, "%255s %255s %d %d", a.name, a.host, &a.port, &a.type);
        if (fields < 3) continue;
        if (fields == 3) a.type = raw;
        if (a.type < packetBody || a.type > raw) continue;
        if (strcasecmp(a.name, name) == 0) {
            app = a;
            found = true;
        }
    }
    close(relay.config);
    relay.config = -1;
    return found;
}

using Body = Buffer<1024>;

// The POST body from standard input, or the query string of a GET, with
// CR LF after it.
bool ReadFormData(RelayState& relay, Body& body) {
    const char* method = environment("REQUEST_METHOD");
    if (strcasecmp(method, "POST") == 0) {
        const char* length = environment("CONTENT_LENGTH");
        if (!*length) {
            SendErrorPage("404 Not Found",
                          "[No content-length] Your browser didn't send any content.");
            return false;
        }
        long long announced = std::strtoll(length, nullptr, 10);
        if (strcasecmp(environment("CONTENT_TYPE"), formType) != 0) {
            SendErrorPage(forbidden, "Your browser sent the wrong content type.");
            return false;
        }
        if (announced < 0) {
            SendErrorPage(forbidden, "Content length (%lld) < 0 in POST method.", announced);
            return false;
        }
        if (announced > relay.maxContentLength) {
            SendErrorPage(tooLarge, "Content length (%lld) is above the limit of %ld bytes.",
                          announced, relay.maxContentLength);
            return false;
        }
        if (!body.reserve(size_t(announced) + 2)) {
            SendErrorPage(serverError, "There is no room for %lld bytes of form data.", announced);
            return false;
        }
        size_t want = size_t(announced);
        while (body.size < want) {
            ssize_t r = read(STDIN_FILENO, body.data + body.size, want - body.size);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) {
                SendErrorPage(serverError,
                              "An I/O error occurred before all form data could be read.");
                return false;
            }
            if (r == 0) {
                SendErrorPage(forbidden, "Bad content length: %zu, not %lld", body.size, announced);
                return false;
            }
            body.size += size_t(r);
        }
    } else if (strcasecmp(method, "GET") == 0) {
        body.append(environment("QUERY_STRING"));
    } else {
        SendErrorPage(forbidden, "No form with POST or GET method was submitted.");
        return false;
    }
    body.append("\r\n", 2);
    return true;
}

using Request = Buffer<2048>;

// Every value goes with "%", "&", "=", CR and LF as "%" and two lower-case
// hexadecimal digits, so that no value can end its pair early or forge
// another variable, and the application decodes every value exactly.
void append_escaped(Request& block, const char* value) {
    static const char hex[] = "0123456789abcdef";
    for (const char* p = value; *p;) {
        const char* run = p;
        while (*p && *p != '%' && *p != '&' && *p != '=' && *p != '\r' && *p != '\n') ++p;
        block.append(run, size_t(p - run));
        if (!*p) break;
        unsigned char c = static_cast<unsigned char>(*p++);
        char escape[3] = {'%', hex[c >> 4], hex[c & 15]};
        block.append(escape, 3);
    }
}

struct HeaderVariable {
    const char* sent;
    const char* from;  // null for the relay's own fixed value
};

constexpr HeaderVariable headerVariables[] = {
    {"SERVER_SOFTWARE", "SERVER_SOFTWARE"},
    {"SERVER_PORT", "SERVER_PORT"},
    {"SERVER_NAME", "SERVER_NAME"},
    {"SERVER_URL", "SERVER_URL"},
    {"SERVER_API", nullptr},
    {"SERVER_PORT_SECURE", "HTTPS"},
    {"SERVER_PROTOCOL", "SERVER_PROTOCOL"},
    {"GATEWAY_INTERFACE", "GATEWAY_INTERFACE"},
    {"REMOTE_HOST", "REMOTE_HOST"},
    {"REMOTE_ADDR", "REMOTE_ADDR"},
    {"REMOTE_USER", "REMOTE_USER"},
    {"AUTH_TYPE", "AUTH_TYPE"},
    {"PATH_INFO", "PATH_INFO"},
    {"PATH_TRANSLATED", "PATH_TRANSLATED"},
    {"SCRIPT_NAME", "SCRIPT_NAME"},
    {"REQUEST_METHOD", "REQUEST_METHOD"},
    {"CONTENT_LENGTH", "CONTENT_LENGTH"},
    {"CONTENT_TYPE", "CONTENT_TYPE"},
    {"USER_AGENT", "HTTP_USER_AGENT"},
    {"COOKIE", "HTTP_COOKIE"},
    {"ACCEPT", "HTTP_ACCEPT"},
    {"REFERER", "HTTP_REFERER"},
    {"IF_MODIFIED_SINCE", "HTTP_IF_MODIFIED_SINCE"},
    {"QUERY_STRING", "QUERY_STRING"},
};

void put_length(char* at, size_t length) {
    for (int shift = 24, k = 0; shift >= 0; shift -= 8, ++k) at[k] = char((length >> shift) & 0xFF);
}

void append_length(Request& out, size_t length) {
    char bytes[4];
    put_length(bytes, length);
    out.append(bytes, 4);
}

// The request's variables as "name=value&" pairs and CR LF, at the end of
// the request (after room for its length in the header-and-body format);
// false when they do not fit the block (after the error page).
bool BuildCgiHeaderBlock(Request& request, int type) {
    if (type == packetHeaderAndBody) request.append("\0\0\0\0", 4);
    size_t start = request.size;
    for (const HeaderVariable& v : headerVariables) {
        request.append(v.sent);
        request.push('=');
        if (v.from)
            append_escaped(request, environment(v.from));
        else
            request.append("ZELPLUG 1.5 [Build 11]");
        request.push('&');
    }
    request.append("\r\n", 2);
    size_t length = request.size - start;
    if (request.failed || length >= maxHeaderBlock) {
        SendErrorPage(tooLarge, "The request's variables do not fit %zu bytes.",
                      maxHeaderBlock - 1);
        return false;
    }
    if (type == packetHeaderAndBody) put_length(request.data + start - 4, length);
    return true;
}

// The request goes out in one send: the header block (but for the body-only
// format), then the body with its length before it (but for the raw format).
void SendRequestBody(Request& request, int type, const Body& body) {
    if (type != raw) append_length(request, body.size);
    request.append(body.data, body.size);
}

// Sends the request in pieces, each with the time that is left, so that an
// application that reads slowly cannot stretch the exchange.
bool send_request(const RelayState& relay, const Request& request, const Deadline& deadline) {
    constexpr size_t piece = 65536;
    for (size_t done = 0; done < request.size;) {
        const int left = deadline.left();
        if (left == 0) return false;
        if (NET_WaitToWrite(relay.socket, left) <= 0) return false;
        const size_t n = request.size - done < piece ? request.size - done : piece;
        const int sent =
            NET_send(relay.socket, request.data + done, int(n), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
        if (sent > 0) done += size_t(sent);
    }
    return true;
}

// The answer as it comes from the application, through a buffer, so that
// the small pieces of the packet format cost no receive of their own.
struct Answer {
    int socket;
    const Deadline& deadline;
    char buffer[responsePiece];
    int start = 0, end = 0;

    Answer(int s, const Deadline& d) : socket(s), deadline(d) {}

    // Receives more when the buffer is empty: the bytes held, 0 when the
    // application closed, below 0 on a failure or when the time for the
    // whole exchange ran out.
    int fill() {
        if (start < end) return end - start;
        start = end = 0;
        // The application has yet to answer when the request has just gone
        // out: a receive tried at once would only find nothing there.
        const int left = deadline.left();
        if (left == 0) return NET_TimedOut;
        int w = NET_WaitToRead(socket, left);
        if (w <= 0) return w < 0 ? -1 : NET_TimedOut;
        int r = NET_TimedReceive(socket, buffer, responsePiece, left);
        if (r > 0) end = r;
        return r;
    }

    // Takes at most n bytes of what is held; how many.
    int take(char* out, int n) {
        int k = end - start < n ? end - start : n;
        std::memcpy(out, buffer + start, size_t(k));
        start += k;
        return k;
    }

    bool read_exactly(char* out, int n) {
        for (int got = 0; got < n; got += take(out + got, n - got))
            if (fill() <= 0) return false;
        return true;
    }

    bool read_length(int32_t* length) {
        unsigned char b[4];
        if (!read_exactly(reinterpret_cast<char*>(b), 4)) return false;
        *length = int32_t(uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]);
        return *length >= 0;
    }

    // Text for standard output goes out together with the next bytes of the
    // answer: the header lines and the first piece of the body in one write.
    Buffer<2048> output;

    void put(const char* text, size_t n) { output.append(text, n); }
    void put(const char* text) { output.append(text); }

    // Writes n of the bytes held, after the text put before them.
    bool write_held(int n) {
        iovec pieces[2] = {{output.data, output.size}, {buffer + start, size_t(n)}};
        start += n;
        bool written = write_out(pieces, 2);
        output.clear();
        return written;
    }

    bool flush() {
        bool written = output.size == 0 || write_out(output.data, output.size);
        output.clear();
        return written;
    }
};

bool is_space_or_tab(char c) { return c == ' ' || c == '\t'; }

// The answer's header lines as CGI header lines: each "name: value" with
// the name in lower case; a pair with an empty name or value is left out,
// and so is a line without a colon.
void put_cgi_header_lines(Answer& answer, const char* block, size_t n, bool* hasContentType) {
    size_t i = 0;
    while (i < n) {
        while (i < n && !std::isalpha(static_cast<unsigned char>(block[i]))) ++i;
        size_t stop = i;
        while (stop < n && block[stop] != ':' && block[stop] != '\r' && block[stop] != '\n') ++stop;
        if (stop >= n) break;
        if (block[stop] != ':') {
            i = stop;
            continue;
        }
        size_t v = stop + 1;
        while (v < n && is_space_or_tab(block[v])) ++v;
        size_t end = v;
        while (end < n && block[end] != '\r' && block[end] != '\n') ++end;
        size_t nameStart = answer.output.size;
        for (size_t k = i; k < stop; ++k)
            if (!is_space_or_tab(block[k]))
                answer.output.push(char(std::tolower(static_cast<unsigned char>(block[k]))));
        size_t nameLength = answer.output.size - nameStart;
        if (nameLength > 0 && end > v) {
            if (nameLength == 12 &&
                std::memcmp(answer.output.data + nameStart, "content-type", 12) == 0)
                *hasContentType = true;
            answer.put(": ", 2);
            answer.put(block + v, end - v);
            answer.put("\r\n", 2);
        } else {
            answer.output.size = nameStart;
        }
        i = end;
    }
}

Outcome RelayResponseHeader(Answer& answer, int type) {
    if (type == packetBody) {
        answer.put("Content-type: text/html\r\n");
    } else {
        int32_t length = 0;
        if (!answer.read_length(&length)) return Outcome::backendFailed;
        // A header block inside what was received is read where it lies.
        const char* block;
        Buffer<4096> copy;
        if (answer.end - answer.start >= length) {
            block = answer.buffer + answer.start;
            answer.start += length;
        } else {
            if (!copy.reserve(size_t(length) + 1) || !answer.read_exactly(copy.data, length))
                return Outcome::backendFailed;
            block = copy.data;
        }
        bool hasContentType = false;
        put_cgi_header_lines(answer, block, size_t(length), &hasContentType);
        if (!hasContentType) answer.put("Content-type: text/plain\r\n");
    }
    answer.put("Status: ");
    answer.put(ok);
    answer.put("\r\n\r\n", 4);
    return Outcome::done;
}

Outcome RelayResponseBody(Answer& answer) {
    int32_t due = 0;
    if (!answer.read_length(&due)) return Outcome::backendFailed;
    while (due > 0) {
        int held = answer.fill();
        if (held <= 0) break;
        int n = held < due ? held : due;
        if (!answer.write_held(n)) return Outcome::outputFailed;
        due -= n;
    }
    if (!answer.flush()) return Outcome::outputFailed;
    return due == 0 ? Outcome::done : Outcome::backendFailed;
}

// The application writes the rest of the CGI header itself.
Outcome RelayRawResponse(Answer& answer) {
    answer.put("Status: ");
    answer.put(ok);
    answer.put("\r\n", 2);
    for (;;) {
        int held = answer.fill();
        if (held == 0) return answer.flush() ? Outcome::done : Outcome::outputFailed;
        if (held < 0) return Outcome::backendFailed;
        if (!answer.write_held(held)) return Outcome::outputFailed;
    }
}

// Two tries, a second apart.
bool connect_application(RelayState& relay, const Application& app) {
    for (int attempt = 1; attempt <= 2; ++attempt) {
        if (attempt > 1) Sleep_N_Seconds(1);
        relay.socket = CreateClientSocket();
        if (relay.socket < 0) return false;
        if (MakeConnection(relay.socket, app.host, app.port) == 0) return true;
        CloseSocket(relay.socket);
        relay.socket = -1;
    }
    return false;
}

int RelayMain() {
    RelayState relay;
    if (!ReadRelayConfig(relay)) return 1;

    const char* pathInfo = std::getenv("PATH_INFO");
    const char* slash = pathInfo ? std::strrchr(pathInfo, '/') : nullptr;
    if (!slash) {
        SendErrorPage("400 Bad Request",
                      "No application name was specified in script name or Extra-Path Info.");
        return 1;
    }
    char name[maxApplicationName + 1];
    size_t nameLength = strnlen(slash + 1, maxApplicationName);
    std::memcpy(name, slash + 1, nameLength);
    name[nameLength] = '\0';

    Application app;
    if (!FindApplication(relay, name, app)) {
        SendErrorPage(serverError, "\"%s\" is not a registered application name.",
                      Escaped(name).text);
        return 1;
    }
    Body body;
    if (!ReadFormData(relay, body)) return 1;
    Request request;
    if (app.type != packetBody && !BuildCgiHeaderBlock(request, app.type)) return 1;
    SendRequestBody(request, app.type, body);
    if (request.failed || body.failed) {
        SendErrorPage(serverError, "There is no room for the request.");
        return 1;
    }

    Outcome outcome = Outcome::backendFailed;
    Deadline deadline;
    Answer answer(-1, deadline);
    bool connected = connect_application(relay, app);
    deadline.start(relay.timeout);
    if (connected && send_request(relay, request, deadline)) {
        answer.socket = relay.socket;
        if (app.type == raw) {
            outcome = RelayRawResponse(answer);
        } else {
            outcome = RelayResponseHeader(answer, app.type);
            if (outcome == Outcome::done) outcome = RelayResponseBody(answer);
        }
    }
    // What the answer has put out so far goes before an error page.
    if (!answer.flush()) outcome = Outcome::outputFailed;
    if (outcome == Outcome::done) return 0;
    if (outcome == Outcome::backendFailed) SendErrorPage(serverError, "%s", communicationProblems);
    return 1;
}

}  // namespace

int main() {
    // A web server that went away is a failed write, not a killed relay.
    signal(SIGPIPE, SIG_IGN);
    return RelayMain();
}
