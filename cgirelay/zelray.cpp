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
//   HGATE_TIMEOUT             how long the application may keep the relay
//                             waiting, in seconds (300)

#include "libraries/tcp/net/libzqnet.h"

#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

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

struct RelayState {
    FILE* config = nullptr;
    int socket = -1;
    std::string body;
    long maxContentLength = defaultMaxContentLength;
    int timeout = int(defaultTimeoutSeconds * 1000);  // milliseconds

    ~RelayState() {
        if (config) std::fclose(config);
        if (socket >= 0) CloseSocket(socket);
        NET_Cleanup();
    }
};

const char* environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Standard output, unbuffered; false when a piece could not be written whole.
bool write_out(const char* bytes, size_t n) {
    while (n > 0) {
        ssize_t w = write(STDOUT_FILENO, bytes, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        bytes += w;
        n -= size_t(w);
    }
    return true;
}

bool write_out(const std::string& text) { return write_out(text.data(), text.size()); }

// A text for an HTML page: markup characters as character references.
std::string html_escaped(const char* text) {
    std::string out;
    for (const char* p = text; *p; ++p) {
        switch (*p) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += *p;
        }
    }
    return out;
}

__attribute__((format(printf, 2, 3))) void SendErrorPage(const char* status, const char* format,
                                                         ...) {
    char message[1024];
    va_list arguments;
    va_start(arguments, format);
    if (std::vsnprintf(message, sizeof message, format, arguments) < 0) message[0] = '\0';
    va_end(arguments);
    std::string page = std::string("Status: ") + status + "\r\n" + "Content-type: text/html\r\n" +
                       "\r\n" +
                       "<html><head><title>Server Error</title></head><body><H1>ZELRAY Error: [" +
                       status + "]</H1><p>" + message + "</p></body></html>";
    write_out(page);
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
                      variable, html_escaped(text).c_str());
        return -1;
    }
    return value;
}

bool ReadRelayConfig(RelayState& relay) {
    const char* named = std::getenv(configVariable);
    const char* path = named ? named : defaultConfigFile;
    relay.config = std::fopen(path, "r");
    if (!relay.config) {
        if (!named)
            SendErrorPage(serverError,
                          "[%s] Web Server Plug-in config Environment Variable \"%s\" is not "
                          "defined.",
                          initStep, configVariable);
        else
            SendErrorPage(serverError, "[%s] can't open the Web Server Plug-in config File \"%s\"",
                          initStep, html_escaped(path).c_str());
        return false;
    }
    // The file decides where requests go: only its owner may change it.
    struct stat st;
    if (fstat(fileno(relay.config), &st) < 0 || (st.st_mode & (S_IWGRP | S_IWOTH))) {
        SendErrorPage(serverError,
                      "[%s] The Web Server Plug-in config File \"%s\" may be changed by others "
                      "than its owner.",
                      initStep, html_escaped(path).c_str());
        return false;
    }
    if (!NET_Startup()) {
        std::fclose(relay.config);
        relay.config = nullptr;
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

// Reads one line of at most maxConfigLine characters; the rest of a longer
// line is dropped, so that it is never taken for a line of its own.
bool read_config_line(FILE* file, char* line) {
    if (!std::fgets(line, int(maxConfigLine + 1), file)) return false;
    size_t n = std::strlen(line);
    if (n > 0 && line[n - 1] != '\n') {
        int c;
        while ((c = std::fgetc(file)) != EOF && c != '\n') {}
    }
    return true;
}

bool FindApplication(RelayState& relay, const char* name, Application& app) {
    char line[maxConfigLine + 1];
    bool found = false;
    while (!found && read_config_line(relay.config, line)) {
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
    std::fclose(relay.config);
    relay.config = nullptr;
    return found;
}

// The POST body from standard input, or the query string of a GET, with
// CR LF after it.
bool ReadFormData(RelayState& relay) {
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
        relay.body.resize(size_t(announced));
        size_t got = 0;
        while (got < relay.body.size()) {
            ssize_t r = read(STDIN_FILENO, relay.body.data() + got, relay.body.size() - got);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) {
                SendErrorPage(serverError,
                              "An I/O error occurred before all form data could be read.");
                return false;
            }
            if (r == 0) {
                SendErrorPage(forbidden, "Bad content length: %zu, not %lld", got, announced);
                return false;
            }
            got += size_t(r);
        }
    } else if (strcasecmp(method, "GET") == 0) {
        relay.body = environment("QUERY_STRING");
    } else {
        SendErrorPage(forbidden, "No form with POST or GET method was submitted.");
        return false;
    }
    relay.body += "\r\n";
    return true;
}

// Every value goes with "%", "&", "=", CR and LF as "%" and two lower-case
// hexadecimal digits, so that no value can end its pair early or forge
// another variable, and the application decodes every value exactly.
void append_escaped(std::string& block, const char* value) {
    static const char hex[] = "0123456789abcdef";
    for (const char* p = value; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c == '%' || c == '&' || c == '=' || c == '\r' || c == '\n') {
            block += '%';
            block += hex[c >> 4];
            block += hex[c & 15];
        } else {
            block += char(c);
        }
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

// The request's variables as "name=value&" pairs and CR LF; false when
// they do not fit the block (after the error page).
bool BuildCgiHeaderBlock(std::string& block) {
    for (const HeaderVariable& v : headerVariables) {
        block += v.sent;
        block += '=';
        if (v.from)
            append_escaped(block, environment(v.from));
        else
            block += "ZELPLUG 1.5 [Build 11]";
        block += '&';
    }
    block += "\r\n";
    if (block.size() < maxHeaderBlock) return true;
    SendErrorPage(tooLarge, "The request's variables do not fit %zu bytes.", maxHeaderBlock - 1);
    return false;
}

void append_length(std::string& out, size_t length) {
    for (int shift = 24; shift >= 0; shift -= 8) out += char((length >> shift) & 0xFF);
}

// The request goes out in one send: SendRequestHeader and SendRequestBody
// put their parts in the request, send_request sends it.
void SendRequestHeader(std::string& request, int type, const std::string& block) {
    if (type == packetBody) return;
    if (type == packetHeaderAndBody) append_length(request, block.size());
    request += block;
}

void SendRequestBody(std::string& request, int type, const std::string& body) {
    if (type != raw) append_length(request, body.size());
    request += body;
}

bool send_request(const RelayState& relay, const std::string& request) {
    return NET_TimedSend_n(relay.socket, request.data(), int(request.size()), relay.timeout) ==
           int(request.size());
}

// The answer as it comes from the application, through a buffer, so that
// the small pieces of the packet format cost no receive of their own.
struct Answer {
    int socket;
    int timeout;
    char buffer[responsePiece];
    int start = 0, end = 0;

    Answer(int s, int t) : socket(s), timeout(t) {}

    // Receives more when the buffer is empty: the bytes held, 0 when the
    // application closed, below 0 on a failure or when the time ran out.
    int fill() {
        if (start < end) return end - start;
        start = end = 0;
        int r = NET_TimedReceive(socket, buffer, responsePiece, timeout);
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
    std::string output;

    void put(const std::string& text) { output += text; }

    // Writes n of the bytes held, after the text put before them.
    bool write_held(int n) {
        output.append(buffer + start, size_t(n));
        start += n;
        return flush();
    }

    bool flush() {
        bool written = output.empty() || write_out(output);
        output.clear();
        return written;
    }
};

// The answer's header lines as CGI header lines: each "name: value" with
// the name in lower case; a pair with an empty name or value is left out,
// and so is a line without a colon.
std::string cgi_header_lines(const char* block, size_t n, bool* hasContentType) {
    std::string out;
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
        std::string name;
        for (size_t k = i; k < stop; ++k)
            if (block[k] != ' ' && block[k] != '\t')
                name += char(std::tolower(static_cast<unsigned char>(block[k])));
        size_t v = stop + 1;
        while (v < n && (block[v] == ' ' || block[v] == '\t')) ++v;
        size_t end = v;
        while (end < n && block[end] != '\r' && block[end] != '\n') ++end;
        if (!name.empty() && end > v) {
            out += name + ": " + std::string(block + v, end - v) + "\r\n";
            if (name == "content-type") *hasContentType = true;
        }
        i = end;
    }
    return out;
}

Outcome RelayResponseHeader(Answer& answer, int type) {
    std::string header;
    if (type == packetBody) {
        header = "Content-type: text/html\r\n";
    } else {
        int32_t length = 0;
        if (!answer.read_length(&length)) return Outcome::backendFailed;
        std::unique_ptr<char[]> block(new (std::nothrow) char[size_t(length) + 1]);
        if (!block || !answer.read_exactly(block.get(), length)) return Outcome::backendFailed;
        bool hasContentType = false;
        header = cgi_header_lines(block.get(), size_t(length), &hasContentType);
        if (!hasContentType) header += "Content-type: text/plain\r\n";
    }
    header += std::string("Status: ") + ok + "\r\n\r\n";
    answer.put(header);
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
    answer.put(std::string("Status: ") + ok + "\r\n");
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
    std::string name(slash + 1, strnlen(slash + 1, maxApplicationName));

    Application app;
    if (!FindApplication(relay, name.c_str(), app)) {
        SendErrorPage(serverError, "\"%s\" is not a registered application name.",
                      html_escaped(name.c_str()).c_str());
        return 1;
    }
    if (!ReadFormData(relay)) return 1;
    std::string block;
    if (app.type != packetBody && !BuildCgiHeaderBlock(block)) return 1;

    std::string request;
    SendRequestHeader(request, app.type, block);
    SendRequestBody(request, app.type, relay.body);
    Outcome outcome = Outcome::backendFailed;
    Answer answer(-1, relay.timeout);
    if (connect_application(relay, app) && send_request(relay, request)) {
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
