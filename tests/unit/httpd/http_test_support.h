// Helpers of the HTTP server tests: a scratch directory, the test's own
// TCP service standing in for the program behind the local proxy, raw
// clients, curl runs, and a server made and stopped around each test. All
// on 127.0.0.1, every wait bounded.
#pragma once

#include "libraries/tcp/httpd/datstruct.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace http_test {

// Polls until the condition holds, for at most five seconds; whether it held.
bool eventually(const std::function<bool()>& condition);

// A directory under /tmp, removed with everything in it.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    const std::string& path() const { return path_; }
    std::string file(const std::string& relative, const std::string& content) const;
    std::string directory(const std::string& relative) const;
    void symlink(const std::string& target, const std::string& relative) const;

  private:
    std::string path_;
};

// The test's stand-in for the program's TCP service. It accepts on the
// listening socket it is given, reads each request (its head, then a body
// of Content-Length bytes, or everything until the client's end when the
// head holds "X-Until-Eof: 1"), records it, and answers with answer_for
// (the request), then closes. While held, requests wait unanswered.
class EchoService {
  public:
    explicit EchoService(int listener);
    ~EchoService();
    static std::string answer_for(const std::string& request);
    std::vector<std::string> requests();
    int waiting();  // requests read and held
    std::vector<int> peerPorts();  // of the connections accepted, in order
    void hold(bool on);

  private:
    void accept_loop();
    void serve(int socket);

    int listener_;
    int wakeup_[2];
    std::thread acceptor_;
    std::mutex mutex_;
    std::condition_variable released_;
    bool held_ = false;
    int waiting_ = 0;
    std::vector<std::string> requests_;
    std::vector<int> peerPorts_;
    std::vector<std::thread> workers_;
};

// A raw client of 127.0.0.1:port.
class RawClient {
  public:
    explicit RawClient(int port);
    ~RawClient();
    bool connected() const { return socket_ >= 0; }
    bool send(const std::string& bytes);
    void close_writing();
    // Everything until the server closes, waiting at most timeout ms in all;
    // closed tells whether the end came.
    std::string receive_all(int timeout, bool* closed = nullptr);
    // Whether the server has closed the connection within timeout ms
    // (whatever bytes came are dropped).
    bool closed_within(int timeout);
    int socket() const { return socket_; }

  private:
    int socket_ = -1;
};

struct CurlResult {
    int exitCode = -1;
    std::string output;
};
// Runs curl with the arguments (silent, with a time limit of 5 s).
CurlResult curl(const std::vector<std::string>& arguments);

// A port that nothing listens on now, below 65000.
int free_port();

// A server on a free port of its own serving dir()/static as "/docs",
// with its proxy service answered by an EchoService, request failures
// logged to a file read by logged().
class TestServer {
  public:
    // The setup runs before the server starts.
    explicit TestServer(const std::function<void(Server*)>& setup = nullptr);
    ~TestServer();
    Server* server() const { return server_; }
    int port() const { return port_; }
    const TempDir& dir() const { return dir_; }
    EchoService& service() { return *service_; }
    std::string url(const std::string& path) const;
    std::string logged() const;
    std::string stat(const char* name);
    void stop();

  private:
    TempDir dir_;
    Server* server_ = nullptr;
    int port_ = 0;
    int proxyListener_ = -1;
    EchoService* service_ = nullptr;
    std::string logPath_;
    bool stopped_ = false;
};

}  // namespace http_test
