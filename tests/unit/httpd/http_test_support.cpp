/*
 * Sets up both ends of an HTTP exchange on the loopback interface for the tests. TestServer
 * prepares a scratch directory, gives the server's proxy listener to an EchoService and then
 * starts the server; tests reach it through RawClient or a curl child process. EchoService runs
 * one acceptor thread and one worker thread per connection, which share the recorded requests, the
 * ports and the held flag under one mutex. Socket reads wait in readable() first, so a silent peer
 * ends a read instead of blocking it. Teardown releases held requests, stops the server, joins the
 * service's threads and frees the server last.
 */
#include "http_test_support.h"

#include "libraries/tcp/httpd/server.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace http_test {

namespace {

// Deadlines are measured on the steady clock, so setting the system time during a test neither
// shortens nor stretches them.
int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Waits for the socket to be readable, at most timeout ms; whether it is.
bool readable(int socket, int timeout) {
    pollfd p{socket, POLLIN, 0};
    int r;
    do r = poll(&p, 1, timeout);
    while (r < 0 && errno == EINTR);
    // A hangup or socket error also makes poll return 1; the recv that follows then reports the
    // end.
    return r > 0;
}

std::string lower(std::string text) {
    // tolower is defined only for unsigned char values and EOF, so a negative char has to be
    // converted first.
    for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The end of the head in what came so far, or npos.
size_t head_end(const std::string& bytes) {
    // The result counts the blank line too: "GET / HTTP/1.0\r\n\r\n" gives 18. A head cut there
    // keeps its last line end, which the search in serve() for a whole header line relies on.
    size_t end = bytes.find("\r\n\r\n");
    return end == std::string::npos ? end : end + 4;
}

size_t content_length(const std::string& head) {
    std::string h = lower(head);
    // The leading line end ties the match to the start of a line, so "X-Content-Length:" is not
    // taken for it. The text searched for is 17 characters long; strtoul skips the blanks after it
    // and stops at the line end.
    size_t at = h.find("\r\ncontent-length:");
    if (at == std::string::npos) return 0;
    return size_t(std::strtoul(h.c_str() + at + 17, nullptr, 10));
}

}  // namespace

bool eventually(const std::function<bool()>& condition) {
    int64_t end = now_ms() + 5000;
    while (!condition()) {
        if (now_ms() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The scratch directory.

TempDir::TempDir() {
    // mkdtemp writes the chosen name over the six X, so this must be a writable array. When it
    // fails the path stays empty and the destructor removes nothing.
    char name[] = "/tmp/qt_httpd_XXXXXX";
    path_ = mkdtemp(name) ? name : "";
}

TempDir::~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::file(const std::string& relative, const std::string& content) const {
    std::string p = path_ + "/" + relative;
    // The temporary stream is closed at the end of this statement, so the file is complete when
    // its path is returned. The parent directory must exist already; directory() makes it.
    std::ofstream(p, std::ios::binary) << content;
    return p;
}

std::string TempDir::directory(const std::string& relative) const {
    std::string p = path_ + "/" + relative;
    std::filesystem::create_directories(p);
    return p;
}

void TempDir::symlink(const std::string& target, const std::string& relative) const {
    std::filesystem::create_symlink(target, path_ + "/" + relative);
}

// The echo service.

EchoService::EchoService(int listener) : listener_(listener) {
    if (pipe(wakeup_) != 0) wakeup_[0] = wakeup_[1] = -1;
    // Started in the body, not in the initializer list: the mutex and the lists are declared after
    // acceptor_ and must exist before the thread uses them. The pipe must be there too, since the
    // loop polls it.
    acceptor_ = std::thread([this] { accept_loop(); });
}

EchoService::~EchoService() {
    // The order matters: held workers are released so that joining them does not take their full
    // wait, and the acceptor is joined before the workers because it is what adds to workers_. The
    // descriptors are closed once no thread polls them.
    hold(false);
    if (write(wakeup_[1], "x", 1) < 0) {}
    acceptor_.join();
    for (std::thread& t : workers_) t.join();
    close(wakeup_[0]);
    close(wakeup_[1]);
    close(listener_);
}

std::string EchoService::answer_for(const std::string& request) {
    // There is no Content-Length; closing the connection marks the end. The request "abc" is
    // answered with a body of "received 3 bytes", a newline and "abc".
    return "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nX-Service: echo\r\n\r\nreceived " +
           std::to_string(request.size()) + " bytes\n" + request;
}

std::vector<std::string> EchoService::requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

std::vector<int> EchoService::peerPorts() {
    std::lock_guard<std::mutex> lock(mutex_);
    return peerPorts_;
}

int EchoService::waiting() {
    std::lock_guard<std::mutex> lock(mutex_);
    return waiting_;
}

void EchoService::hold(bool on) {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ = on;
    if (!on) released_.notify_all();
}

void EchoService::accept_loop() {
    for (;;) {
        pollfd p[2] = {{listener_, POLLIN, 0}, {wakeup_[0], POLLIN, 0}};
        if (poll(p, 2, -1) < 0 && errno == EINTR) continue;
        // The wakeup pipe is looked at before the listener, so shutting down wins over a
        // connection that is still waiting.
        if (p[1].revents) return;
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        int s = accept(listener_, reinterpret_cast<sockaddr*>(&peer), &length);
        if (s < 0) continue;
        std::lock_guard<std::mutex> lock(mutex_);
        peerPorts_.push_back(ntohs(peer.sin_port));
        workers_.emplace_back([this, s] { serve(s); });
    }
}

void EchoService::serve(int socket) {
    std::string request;
    char bytes[4096];
    size_t end = std::string::npos, want = 0;
    bool untilEof = false;
    for (;;) {
        // Without Content-Length want is 0 and the request ends with its head; a head of 40 bytes
        // with length 3 ends at 43. Five seconds of silence or the client's end also stop the
        // reading, and what came by then is still recorded.
        if (end != std::string::npos && !untilEof && request.size() >= end + want) break;
        if (!readable(socket, 5000)) break;
        ssize_t n = recv(socket, bytes, sizeof bytes, 0);
        if (n <= 0) break;
        request.append(bytes, size_t(n));
        if (end == std::string::npos && (end = head_end(request)) != std::string::npos) {
            std::string head = request.substr(0, end);
            want = content_length(head);
            untilEof = lower(head).find("\r\nx-until-eof: 1\r\n") != std::string::npos;
        }
    }
    {
        std::unique_lock<std::mutex> lock(mutex_);
        requests_.push_back(request);
        ++waiting_;
        // wait_for gives up the mutex while it waits, so other workers and the test can go on. If
        // nothing is held it returns at once without unlocking, and waiting() never sees this
        // request. After ten seconds the answer goes out even while held.
        released_.wait_for(lock, std::chrono::seconds(10), [this] { return !held_; });
        --waiting_;
    }
    std::string answer = answer_for(request);
    ::send(socket, answer.data(), answer.size(), MSG_NOSIGNAL);
    close(socket);
}

// Raw clients.

RawClient::RawClient(int port) {
    // Close-on-exec keeps a curl child from inheriting the socket, which would hold the connection
    // open after this client closes it.
    socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (socket_ >= 0 && connect(socket_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(socket_);
        socket_ = -1;
    }
}

RawClient::~RawClient() {
    if (socket_ >= 0) close(socket_);
}

bool RawClient::send(const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
        ssize_t n = ::send(socket_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += size_t(n);
    }
    return true;
}

// Only the sending direction ends: the peer sees the end of the request while the answer can still
// be received.
void RawClient::close_writing() { shutdown(socket_, SHUT_WR); }

std::string RawClient::receive_all(int timeout, bool* closed) {
    std::string out;
    int64_t end = now_ms() + timeout;
    if (closed) *closed = false;
    char bytes[4096];
    for (;;) {
        // The time left is worked out anew for each read, so a server that trickles bytes cannot
        // extend the total; a timeout of 0 reads nothing.
        int64_t left = end - now_ms();
        if (left <= 0 || !readable(socket_, int(left))) break;
        ssize_t n = recv(socket_, bytes, sizeof bytes, 0);
        // An error such as a connection reset counts as closed, just like an orderly end.
        if (n <= 0) {
            if (closed) *closed = true;
            break;
        }
        out.append(bytes, size_t(n));
    }
    return out;
}

bool RawClient::closed_within(int timeout) {
    bool closed;
    receive_all(timeout, &closed);
    return closed;
}

// curl.

CurlResult curl(const std::vector<std::string>& arguments) {
    std::vector<std::string> all = {"curl", "-s", "--max-time", "5"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    CurlResult result;
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    pid_t pid;
    int spawned = posix_spawnp(&pid, "curl", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the write end must go, or the read loop below would never see the end
    // of the output.
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        return result;
    }
    char bytes[4096];
    ssize_t n;
    // The output is drained before waitpid: a child that fills the pipe blocks until someone
    // reads, and waiting for it first would never end.
    while ((n = read(out[0], bytes, sizeof bytes)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) result.output.append(bytes, size_t(n));
    close(out[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

int free_port() {
    for (;;) {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        // Port 0 asks the system to choose a free port, and getsockname tells which one it was. A
        // choice of 65000 or above is thrown back and another is asked for.
        bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &length);
        close(s);
        int port = ntohs(a.sin_port);
        if (port > 0 && port < 65000) return port;
    }
}

// The server of a test.

TestServer::TestServer(const std::function<void(Server*)>& setup) {
    server_ = Server_New();
    dir_.directory("root/static");
    logPath_ = dir_.path() + "/errors.log";
    server_->Errorfd = std::fopen(logPath_.c_str(), "w");
    Server_AddDefaultMimeTypes(server_);
    Server_SetDocumentRoot(server_, (dir_.path() + "/root").c_str());
    Server_AddUrl(server_, "/docs", "/static");
    proxyListener_ = Server_OpenProxyService(server_);
    service_ = new EchoService(proxyListener_);
    port_ = free_port();
    Server_SetServerInfo(server_, "", port_);
    // Runs after the defaults above, so a test can change them, and before the server starts.
    if (setup) setup(server_);
    Server_Start(server_);
    eventually([this] { return server_->listener >= 0; });
}

TestServer::~TestServer() {
    stop();
    delete service_;
    std::fclose(server_->Errorfd);
    Server_Free(server_);
}

// Tests may stop the server themselves; the flag makes the destructor's second call do nothing.
// Held requests are released first, so that the server is not stopped while its proxied requests
// wait for the service.
void TestServer::stop() {
    if (stopped_) return;
    stopped_ = true;
    service_->hold(false);
    Server_Stop(server_, 0);
}

std::string TestServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::string TestServer::logged() const {
    std::ifstream in(logPath_, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string TestServer::stat(const char* name) {
    struct Find {
        const char* name;
        std::string value;
    } find{name, ""};
    // The callback is a plain function pointer and can capture nothing, so the wanted name and the
    // result travel through the context. A name that is not reported gives an empty string.
    Server_DoStatInfo(
        server_,
        [](void* context, const char* key, const char* value) {
            Find* f = static_cast<Find*>(context);
            if (std::strcmp(key, f->name) == 0) f->value = value;
            return 1;
        },
        &find);
    return find.value;
}

}  // namespace http_test
