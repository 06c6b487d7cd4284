// The HTTP server's request reader on one input, for the HTTP fuzzer.
//
//   http_request_reader [--chunk N] [--close] FILE
//   http_request_reader --serve FILE...
//
// The first form feeds the file to a request head N bytes at a time (all at
// once without --chunk), ends the head as a client's close would with
// --close, and parses the request line; it prints what it read, one field a
// line, texts in hexadecimal, so that runs with other chunk sizes can be
// compared byte for byte.
//
// The second form runs a real server on 127.0.0.1 that serves "/docs" from a
// directory of its own and hands every other request to a stand-in for the
// program, which records what reaches it. Each file is sent on a connection
// of its own, which is then closed for writing. The answer must be nothing
// (a refused request), the file's response, or the stand-in's, and what
// reached the stand-in must be the request line exactly as it came, the
// header block and every byte after it. Each file's line on standard output
// names the answer: "nothing", "file" or "program".
//
// Exit status: 0 done, 2 bad usage or setup, 3 a property did not hold (the
// reason on standard error).
#include "libraries/tcp/httpd/misc.h"
#include "libraries/tcp/httpd/protocol.h"
#include "libraries/tcp/httpd/server.h"
#include "libraries/tcp/httpd/sstring.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "property failed: %s\n", why.c_str());
    std::exit(3);
}

std::string read_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path);
        std::exit(2);
    }
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string hex(const char* bytes, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(n * 2);
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}
std::string hex(const std::string& s) { return hex(s.data(), s.size()); }
std::string hex(const char* text) { return text ? hex(text, std::strlen(text)) : "-"; }

// The log without the time that starts each line.
std::string without_times(const std::string& log) {
    std::string out;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        size_t close = line[0] == '[' ? line.find("] ") : std::string::npos;
        out += (close == std::string::npos ? line : line.substr(close + 2)) + "\n";
    }
    return out;
}

// The reader on its own: feeds the bytes, ends the head when asked, parses
// the request line.
int read_one(const std::string& input, size_t chunk, bool close) {
    Server* server = Server_New();
    char* log = nullptr;
    size_t logSize = 0;
    server->Errorfd = open_memstream(&log, &logSize);
    Conn* c = Conn_New();
    c->server = server;
    std::strcpy(c->peerText, "127.0.0.1");
    c->head = RequestHead_New(0);

    int state = HTTP_HeadMore;
    size_t used = 0;
    while (state == HTTP_HeadMore && used < input.size()) {
        size_t n = std::min(chunk, input.size() - used);
        state = ReadRequestHead(c, input.data() + used, int(n));
        used += n;
    }
    if (state == HTTP_HeadMore && close) state = EndRequestHead(c);
    const RequestHead* h = c->head;
    if (h->blockLength < 0 || h->blockLength > HTTP_HeaderBlockSize)
        fail("the header block's length is out of its buffer");
    std::printf("state %d\n", state);
    if (state == HTTP_HeadComplete) {
        if (h->block[h->blockLength] != '\0') fail("the header block is not terminated");
        // The bytes after the head: those of the feed that completed it,
        // then every later one.
        std::string after =
            std::string(h->rest ? h->rest : "", size_t(h->restLength)) + input.substr(used);
        std::printf("line %s\nblock %s\nafter %s\n", hex(h->line, size_t(h->lineLength)).c_str(),
                    hex(h->block, size_t(h->blockLength)).c_str(), hex(after).c_str());
        Request* r = ReadRequest(c);
        if (r) {
            if (r->RequestLineLength != h->lineLength ||
                std::memcmp(r->RequestLine, h->line, size_t(h->lineLength)) != 0)
                fail("the request line is not kept as it came");
            std::printf("method %s %d\nuri %s\nquery %s\nfilename %s\npathinfo %s\n",
                        hex(r->method).c_str(), r->methodNumber, hex(r->uri).c_str(),
                        hex(r->QueryString).c_str(), hex(r->filename).c_str(),
                        hex(r->PathInfo).c_str());
            std::printf("protocol %s %d\nheaderonly %d\nnul %d\n", hex(r->protocol).c_str(),
                        r->protocolNumber, r->headerOnly, RequestLineHoldsNul(r) ? 1 : 0);
            char* path = ZQUTL_strdup(r->uri);
            std::printf("normalized %s\n", hex(NormalizePath(path)).c_str());
            std::free(path);
            char* dump = nullptr;
            size_t dumpSize = 0;
            FILE* stream = open_memstream(&dump, &dumpSize);
            Request_Dump(r, stream);
            std::fclose(stream);
            std::free(dump);
            Request_Free(r);
        } else {
            std::printf("request refused\n");
        }
    }
    Conn_Free(c);
    std::fclose(server->Errorfd);
    std::printf("log %s\n", hex(without_times(std::string(log ? log : "", logSize))).c_str());
    std::free(log);
    Server_Free(server);
    return 0;
}

// The live server.

bool readable(int socket, int milliseconds) {
    pollfd p{socket, POLLIN, 0};
    return poll(&p, 1, milliseconds) > 0;
}

// Everything until the peer's end, waiting at most milliseconds in all.
std::string receive_all(int socket, int milliseconds) {
    std::string out;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    char bytes[4096];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0 || !readable(socket, int(left))) return out;
        ssize_t n = recv(socket, bytes, sizeof bytes, 0);
        if (n <= 0) return out;
        out.append(bytes, size_t(n));
    }
}

bool send_all(int socket, const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t n = send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += size_t(n);
    }
    return true;
}

// The program's stand-in: reads each proxied request to its end, keeps it,
// and answers with its length.
class Program {
  public:
    explicit Program(int listener) : listener_(listener), thread_([this] { loop(); }) {}
    ~Program() {
        stop_ = true;
        thread_.join();
    }
    static std::string answer_for(const std::string& request) {
        return "HTTP/1.0 200 OK\r\nX-Program: yes\r\n\r\n" + std::to_string(request.size());
    }
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<std::string> out;
        out.swap(requests_);
        return out;
    }

  private:
    void loop() {
        while (!stop_) {
            if (!readable(listener_, 50)) continue;
            int s = accept(listener_, nullptr, nullptr);
            if (s < 0) continue;
            std::string request = receive_all(s, 10000);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                requests_.push_back(request);
            }
            send_all(s, answer_for(request));
            close(s);
        }
    }

    int listener_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

int free_port() {
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    int port = 0;
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &n) == 0)
        port = ntohs(a.sin_port);
    close(s);
    return port;
}

int connect_to(int port) {
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s >= 0 && connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(s);
        return -1;
    }
    return s;
}

const char kPage[] = "<p>a page</p>\n";

// What the reader makes of the input when it comes whole and the client
// then closes: the bytes the program must receive, or "" when the request
// is refused.
std::string forwarded(const std::string& input) {
    Server* server = Server_New();
    server->Errorfd = std::fopen("/dev/null", "w");
    Conn* c = Conn_New();
    c->server = server;
    std::strcpy(c->peerText, "127.0.0.1");
    c->head = RequestHead_New(0);
    int state = input.empty() ? HTTP_HeadMore : ReadRequestHead(c, input.data(), int(input.size()));
    if (state == HTTP_HeadMore) state = EndRequestHead(c);
    std::string out;
    if (state == HTTP_HeadComplete) {
        Request* r = ReadRequest(c);
        if (r) {
            const RequestHead* h = c->head;
            out = std::string(r->RequestLine, size_t(r->RequestLineLength)) +
                  std::string(h->block, size_t(h->blockLength)) +
                  std::string(h->rest ? h->rest : "", size_t(h->restLength));
            Request_Free(r);
        }
    }
    Conn_Free(c);
    std::fclose(server->Errorfd);
    Server_Free(server);
    return out;
}

int serve(int count, char** files) {
    char dir[] = "/tmp/qthttpfuzz-XXXXXX";
    if (!mkdtemp(dir)) return 2;
    std::string root = std::string(dir) + "/root";
    mkdir(root.c_str(), 0755);
    mkdir((root + "/static").c_str(), 0755);
    {
        std::ofstream page(root + "/static/a.html", std::ios::binary);
        page << kPage;
    }
    Server* server = Server_New();
    server->Errorfd = std::fopen("/dev/null", "w");
    Server_AddDefaultMimeTypes(server);
    Server_SetDocumentRoot(server, root.c_str());
    Server_AddUrl(server, "/docs", "/static");
    int listener = Server_OpenProxyService(server);
    int port = free_port();
    Server_SetServerInfo(server, "", port);
    if (listener < 0 || !Server_Start(server) || !Server_WaitListening(server, 5000)) {
        std::fprintf(stderr, "the server did not start\n");
        return 2;
    }
    int status = 0;
    {
        Program program(listener);
        for (int i = 0; i < count && status == 0; ++i) {
            std::string input = read_file(files[i]);
            std::string expected = forwarded(input);
            int s = connect_to(port);
            if (s < 0) fail("no connection to the server");
            send_all(s, input);
            shutdown(s, SHUT_WR);
            std::string answer = receive_all(s, 15000);
            close(s);
            std::vector<std::string> got = program.take();
            const std::string fileHead = "HTTP/1.0 200 OK\r\nDate: ";
            std::string why;
            const char* kind = answer.empty() ? "nothing" : "program";
            if (answer.rfind("HTTP/1.0 200 OK\r\nX-Program: yes\r\n\r\n", 0) == 0) {
                if (got.size() != 1)
                    why = "the program answered but did not get one request";
                else if (got[0] != expected)
                    why = "the program got other bytes than came: " + hex(got[0]) + " for " +
                          hex(expected);
                else if (answer != Program::answer_for(got[0]))
                    why = "the program's answer was changed on its way";
            } else if (answer.rfind(fileHead, 0) == 0) {
                kind = "file";
                size_t end = answer.find("\r\n\r\n");
                std::string body = end == std::string::npos ? "" : answer.substr(end + 4);
                if (!got.empty())
                    why = "a file was served and the program got the request too";
                else if (expected.empty())
                    why = "a refused request was answered with a file";
                else if (body != kPage && body != "")
                    why = "a served file's body is wrong";
            } else if (!answer.empty()) {
                why = "an answer that is neither a file's nor the program's: " + hex(answer);
            } else if (!expected.empty() && !got.empty()) {
                why = "the program got a request but its answer did not come back";
            }
            std::printf("%s %s\n", files[i], kind);
            if (!why.empty()) {
                std::fprintf(stderr, "property failed for %s: %s\n", files[i], why.c_str());
                status = 3;
            }
        }
    }
    Server_Stop(server, 0);
    std::fclose(server->Errorfd);
    Server_Free(server);
    std::string clean = std::string("rm -rf ") + dir;
    if (std::system(clean.c_str()) != 0) status = status ? status : 2;
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--serve") == 0) return serve(argc - 2, argv + 2);
    size_t chunk = 0;
    bool close = false;
    int i = 1;
    for (; i < argc - 1; ++i) {
        if (std::strcmp(argv[i], "--chunk") == 0 && i + 1 < argc - 1) {
            chunk = size_t(std::strtoul(argv[++i], nullptr, 10));
        } else if (std::strcmp(argv[i], "--close") == 0) {
            close = true;
        } else {
            break;
        }
    }
    if (i != argc - 1) {
        std::fprintf(stderr,
                     "usage: http_request_reader [--chunk N] [--close] FILE\n"
                     "       http_request_reader --serve FILE...\n");
        return 2;
    }
    std::string input = read_file(argv[i]);
    return read_one(input, chunk ? chunk : input.size() + 1, close);
}
