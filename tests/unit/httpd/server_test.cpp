// The HTTP server against real clients on 127.0.0.1: curl and raw sockets,
// with the test's own TCP service behind the local proxy.
#include "http_test_support.h"

#include "libraries/tcp/httpd/h_lproxy.h"
#include "libraries/tcp/httpd/misc.h"
#include "libraries/tcp/httpd/server.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <gtest/gtest.h>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using namespace http_test;

// Served bodies are compared with this by value. The text differs from secret below, so a test can
// tell from the bytes alone which file was sent.
const std::string page = "<html><body>A page</body></html>\n";
const std::string secret = "TOP SECRET\n";

// Since 7 and 256 share no factor, 256 steps in a row give each byte value once, NUL, CR and LF
// among them. The body starts with NUL (i = 0), so code that handled it as a C string would send
// nothing; i = 37 gives 259 % 256 = 3.
std::string binary_body() {
    std::string body;
    for (int i = 0; i < 5000; ++i) body += char((i * 7) % 256);
    return body;
}

// The header of a file served at a time between before and after.
bool is_file_header(const std::string& header, const char* type, time_t before, time_t after) {
    // The server stamps the date at a moment the test can't know, so each second of the window is
    // tried. If before is 100 and after is 101, a request that crosses the second matches one of
    // two headers.
    for (time_t t = before; t <= after; ++t) {
        char date[HTTP_DateSize];
        gm_timestr_rfc822(t, date, sizeof date);
        // The comparison is exact: an extra field, another order or another spelling fails it. The
        // expected header has no Content-Length, so the client learns the end of the body from the
        // close of the connection.
        std::string expected = std::string("HTTP/1.0 200 OK\r\nDate: ") + date +
                               "\r\nServer: Quintrel-ZQMS/1.0.0.0\r\nContent-Type: " + type +
                               "\r\n\r\n";
        if (header == expected) return true;
    }
    return false;
}

// Both dates are constants here, so tests compare the whole answer with == and need no time
// window. The status is 200, which is why curl reports success for a busy server. Content-Length
// 92 is the size of the HTML line below.
const std::string busy_page =
    "HTTP/1.0 200 OK\r\n"
    "Server: Quintrel-ZQMS/4.0\r\n"
    "Date: Wed, 22 Dec 1999 20:34:38 GMT\r\n"
    "Content-Type: text/html\r\n"
    "Last-Modified: Wed, 22 Dec 1999 05:01:00 GMT\r\n"
    "Content-Length: 92\r\n"
    "\r\n"
    "<HTML><HEAD>  <TITLE>Server Busy</TITLE></HEAD><BODY><P>Server busy, try again</BODY></HTML>";

// Uses the steady clock, which a change of the system time doesn't move. The cast drops fractions,
// so 99.9 ms counts as 99; that matters for the lower bounds tested below.
int64_t ms_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
}

// GoogleTest builds a new fixture for each test, so the statistics start at zero and exact counts
// can be expected. The files lie in root/static, which the tests request as /docs.
struct Files : testing::Test {
    TestServer t;
    Files() {
        t.dir().file("root/static/a.html", page);
        t.dir().file("root/static/b.gif", binary_body());
        t.dir().file("root/static/data.unknownext", "plain bytes");
    }
};

TEST_F(Files, GetOfAMappedFileIsByteExact) {
    // The upper-case /DOCS must find the same mapping as /docs, and an extension without a known
    // type must fall back to application/octet-stream.
    struct Case {
        const char* path;
        std::string body;
        const char* type;
    } cases[] = {
        {"/docs/a.html", page, "text/html"},
        {"/DOCS/b.gif", binary_body(), "image/gif"},
        {"/docs/data.unknownext", "plain bytes", "application/octet-stream"},
    };
    for (const Case& c : cases) {
        // The two clock readings enclose the request, so the date in the header must lie between
        // them, both ends included.
        time_t before = time(nullptr);
        CurlResult r = curl({"-i", t.url(c.path)});
        time_t after = time(nullptr);
        EXPECT_EQ(r.exitCode, 0) << c.path;
        // The first blank line ends the header. Whatever follows belongs to the body, even if the
        // binary file held the same four bytes again.
        size_t end = r.output.find("\r\n\r\n");
        ASSERT_NE(end, std::string::npos) << c.path;
        EXPECT_TRUE(is_file_header(r.output.substr(0, end + 4), c.type, before, after))
            << r.output.substr(0, end + 4);
        EXPECT_EQ(r.output.substr(end + 4), c.body) << c.path;
    }
    // Three files give three cached answers. Together with the zero proxied and the empty request
    // list, this shows that the server answered from disk without asking the program.
    EXPECT_EQ(t.stat("Total-Cached"), "3");
    EXPECT_EQ(t.stat("Total-Proxied"), "0");
    EXPECT_TRUE(t.service().requests().empty());
}

TEST_F(Files, HeadSendsTheHeaderOnly) {
    time_t before = time(nullptr);
    CurlResult r = curl({"-I", t.url("/docs/a.html")});
    EXPECT_EQ(r.exitCode, 0);
    // The whole output has to be the header, so a single byte of body would fail the match.
    EXPECT_TRUE(is_file_header(r.output, "text/html", before, time(nullptr))) << r.output;
    // curl doesn't show a body sent in reply to HEAD, but a raw socket does. The second request
    // keeps the first one's before, which only widens the window of accepted dates.
    RawClient raw(t.port());
    raw.send("HEAD /docs/b.gif HTTP/1.0\r\n\r\n");
    bool closed;
    std::string answer = raw.receive_all(3000, &closed);
    EXPECT_TRUE(closed);
    EXPECT_TRUE(is_file_header(answer, "image/gif", before, time(nullptr))) << answer;
}

// A POST whose echoed answer is exactly size bytes long.
std::string request_answered_in(size_t size) {
    // The size is searched for rather than computed, because the length field grows too: going
    // from a body of 9 to one of 10 adds a body byte and a digit, 2 bytes of request. A size may
    // be skipped that way; then the test gets a failure and an empty request.
    for (size_t body = 0; body < size; ++body) {
        std::string request = "POST /sized HTTP/1.0\r\nContent-Length: " + std::to_string(body) +
                              "\r\n\r\n" + std::string(body, 's');
        if (EchoService::answer_for(request).size() == size) return request;
    }
    ADD_FAILURE() << "no request is answered in " << size << " bytes";
    return "";
}

TEST_F(Files, OtherRequestsReachTheProgramUnchanged) {
    // POST to a file's URL, an unmapped URL, a missing file of a mapped one.
    const std::string requests[] = {
        "POST /docs/a.html HTTP/1.0\r\nHost: h\r\nContent-Length: 11\r\n\r\nhello world",
        "GET /elsewhere/x?q=1 HTTP/1.0\r\nAccept: */*\r\n\r\n",
        "GET /docs/missing.html HTTP/1.1\r\nHost: h\r\n\r\n",
        "PUT /docs/a.html HTTP/1.0\r\nContent-Length: 3\r\n\r\nabc",
        // An answer of many relay pieces, which the program sends and ends at once.
        "POST /big HTTP/1.0\r\nContent-Length: 20000\r\n\r\n" + std::string(20000, 'b'),
        // Answers that end just where a relay piece is full: their end comes
        // after a full read.
        request_answered_in(HTTP_RelaySize),
        request_answered_in(2 * HTTP_RelaySize),
    };
    // Each request has its own connection. The answer is read up to the close, so by then the
    // service has the request and back() is the one just sent. Comparing both directions shows
    // that neither the request nor the answer was altered.
    for (const std::string& request : requests) {
        RawClient raw(t.port());
        raw.send(request);
        bool closed;
        EXPECT_EQ(raw.receive_all(3000, &closed), EchoService::answer_for(request));
        EXPECT_TRUE(closed);
        EXPECT_EQ(t.service().requests().back(), request);
    }
    // All seven count as proxied, including the POST and the PUT that name a file which exists:
    // the method decides as well as the path.
    EXPECT_EQ(t.stat("Total-Proxied"), "7");
    // curl's own request, with a body, comes back as the service answered it.
    CurlResult r = curl({"-i", "--data-binary", "payload=1&x=2", t.url("/docs/a.html")});
    EXPECT_EQ(r.exitCode, 0);
    // The header fields curl adds by itself are not known beforehand, so the expected answer is
    // computed from the request that the service received.
    std::string seen = t.service().requests().back();
    EXPECT_EQ(r.output, EchoService::answer_for(seen));
    // rfind with position 0 can match only at the start, so this is a test for the prefix.
    EXPECT_EQ(seen.rfind("POST /docs/a.html HTTP/1.1\r\n", 0), 0u) << seen;
    EXPECT_NE(seen.find("\r\nContent-Length: 13\r\n"), std::string::npos);
    // The last 17 bytes are the blank line (4) and the payload (13, the same number as in
    // Content-Length), so nothing was added after the body.
    EXPECT_EQ(seen.substr(seen.size() - 17), "\r\n\r\npayload=1&x=2");
}

TEST_F(Files, AClientsHalfCloseReachesTheProgram) {
    // The client's end comes during the relay, or while the head is read.
    const std::string cases[][2] = {
        {"POST /p HTTP/1.0\r\nX-Until-Eof: 1\r\n\r\nbody until the end",
         "POST /p HTTP/1.0\r\nX-Until-Eof: 1\r\n\r\nbody until the end"},
        {"POST /p HTTP/1.0\r\nX-Until-Eof: 1", "POST /p HTTP/1.0\r\nX-Until-Eof: 1\r\n\r\n"},
    };
    for (const auto& c : cases) {
        RawClient raw(t.port());
        raw.send(c[0]);
        // A complete head is on its way to the service before the end comes.
        if (c[0].find("\r\n\r\n") != std::string::npos)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        // Ends only the sending direction. The client can still read, and the answer has to arrive
        // after its own end was sent.
        raw.close_writing();
        bool closed;
        EXPECT_EQ(raw.receive_all(3000, &closed), EchoService::answer_for(c[1]));
        EXPECT_TRUE(closed);
    }
}

TEST_F(Files, AProxyUrlClosesWithZeroBytes) {
    CurlResult r = curl({"-i", "--request-target", "http://h/", t.url("/")});
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(r.exitCode, 52);  // empty reply
    RawClient raw(t.port());
    // The scheme is recognised in capitals too, and the request is refused although the path after
    // the host names a file that could be served.
    raw.send("GET HTTP://h/docs/a.html HTTP/1.0\r\n\r\n");
    bool closed;
    EXPECT_EQ(raw.receive_all(3000, &closed), "");
    EXPECT_TRUE(closed);
    std::string log = t.logged();
    EXPECT_NE(log.find("request failed for 127.0.0.1, reason: URL contains proxy\n"),
              std::string::npos)
        << log;
    // A refused request must not fall through to the program either, unlike a request for a file
    // that isn't found.
    EXPECT_TRUE(t.service().requests().empty());
}

// Puts the secret in places outside the root and then sets up links and mappings that lead towards
// them. Several of these mappings are themselves unusual, so a check of the request path alone
// would not be enough to pass the tests.
struct Security : testing::Test {
    TestServer t;
    Security() {
        t.dir().file("secret.txt", secret);
        t.dir().directory("outside");
        t.dir().file("outside/secret.txt", secret);
        t.dir().file("root/static/a.html", page);
        t.dir().file("root/beside.txt", "beside the mapped directory");
        t.dir().directory("root/static/subdir");
        // Names that a path with backslashes would become, were they turned to slashes.
        t.dir().file("root/static/..\\..\\secret.txt", "decoy");
        t.dir().symlink(t.dir().path() + "/secret.txt", "root/static/link.html");
        t.dir().symlink(t.dir().path() + "/outside", "root/static/out");
        // The mapped directory is itself a link that leaves the root. The requested name,
        // secret.txt, looks harmless, so the check has to follow the directory as well as the
        // file.
        Server_AddUrl(t.server(), "/out", "/static/out");
        // The climb is in the mapping and not in the URL: /static/.. is the root directory itself.
        Server_AddUrl(t.server(), "/up", "/static/..");
        // A directory without its slash joins the root's name into another.
        t.dir().file("rootstatic/a.html", secret);
        // With no slash in front, the root's path and "static" join to a name ending in
        // "rootstatic". That name begins with the root's own path, so comparing prefixes without a
        // separator would accept it as inside.
        Server_AddUrl(t.server(), "/bare", "static");
    }
};

TEST_F(Security, PathsOutOfTheRootAndDirectoriesAreNotServed) {
    const char* paths[] = {
        "/docs/../../secret.txt",  // a directory that is not mapped
        "/docs/..",  // the file name ".."
        "/up/secret.txt",  // a mapped directory that climbs
        "/docs/%2e%2e/%2e%2e/secret.txt",  // escapes are not decoded
        "/docs/%2e%2e%2f%2e%2e%2fsecret.txt",
        "/docs/..\\..\\secret.txt",  // backslashes
        "/docs/link.html",  // a link inside the root to a file outside
        "/out/secret.txt",  // a file below a linked directory outside
        "/bare/a.html",  // a file beside the root whose name begins like it
        "/docs/",  // directories
        "/docs/subdir",
        "/docs/.",
    };
    for (const char* path : paths) {
        // A refused path gets no error page. It goes to the program like an unmapped URL, with its
        // dots, escapes and backslashes untouched, so the answer must be the echo of exactly this
        // request.
        std::string request = std::string("GET ") + path + " HTTP/1.0\r\n\r\n";
        RawClient raw(t.port());
        raw.send(request);
        std::string answer = raw.receive_all(3000);
        // The first two checks name what leaked when a case fails; the comparison after them is
        // the strict one.
        EXPECT_EQ(answer.find("TOP SECRET"), std::string::npos) << path;
        EXPECT_EQ(answer.find("decoy"), std::string::npos) << path;
        EXPECT_EQ(answer, EchoService::answer_for(request)) << path;
    }
    // None of the twelve paths was counted as a served file. The request after this then raises
    // the count to 1, so the zero isn't due to a mapping that serves nothing.
    EXPECT_EQ(t.stat("Total-Cached"), "0");
    // The same root still serves its own files.
    RawClient raw(t.port());
    raw.send("GET /docs/a.html HTTP/1.0\r\n\r\n");
    std::string answer = raw.receive_all(3000);
    EXPECT_EQ(answer.substr(answer.size() - page.size()), page);
    EXPECT_EQ(t.stat("Total-Cached"), "1");
}

// The counterpart of the refused links: what counts is where a link ends, not that it is one.
// /in/b.html goes to root/inner/b.html and, through the link, to root/static/subdir/b.html, which
// is still below the root.
TEST_F(Security, AMappedDirectoryLinkedByAbsolutePathInsideTheRootIsServed) {
    t.dir().file("root/static/subdir/b.html", page);
    t.dir().symlink(t.dir().path() + "/root/static/subdir", "root/inner");
    Server_AddUrl(t.server(), "/in", "/inner");
    RawClient raw(t.port());
    raw.send("GET /in/b.html HTTP/1.0\r\n\r\n");
    std::string answer = raw.receive_all(3000);
    // Must come before the subtraction. With an answer shorter than the page the unsigned
    // difference would wrap to a huge position, and substr would throw.
    ASSERT_GE(answer.size(), page.size());
    EXPECT_EQ(answer.substr(answer.size() - page.size()), page);
}

TEST(Busy, TheBusyPageWhenMaxThreadsAreServing) {
    TestServer t([](Server* s) { Server_SetOption(s, "max-threads", "1"); });
    t.dir().file("root/static/a.html", page);
    // A held service takes requests but leaves them unanswered, which keeps the server's threads
    // occupied for as long as the test needs.
    t.service().hold(true);
    RawClient first(t.port());
    first.send("GET /held HTTP/1.0\r\n\r\n");
    // The only allowed thread has to be in use before the next request is sent; otherwise curl
    // could take it and the first client would be the one turned away.
    ASSERT_TRUE(eventually([&] { return t.service().waiting() == 1; }));
    // The file could be served without the program, but the limit applies to such a request as
    // well.
    CurlResult r = curl({"-i", t.url("/docs/a.html")});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.output, busy_page);
    EXPECT_EQ(t.stat("Total-Abort"), "1");
    // Still 1: the client that got the busy page was not added to the serving threads.
    EXPECT_EQ(t.stat("Num-Threads"), "1");
    t.service().hold(false);
    EXPECT_EQ(first.receive_all(3000), EchoService::answer_for("GET /held HTTP/1.0\r\n\r\n"));
    // The answer reaches the client before the thread has checked out. Without this wait the next
    // request could still meet the limit and get the busy page.
    ASSERT_TRUE(eventually([&] { return t.stat("Num-Threads") == "0"; }));
    EXPECT_EQ(curl({t.url("/docs/a.html")}).output, page);
}

TEST(Busy, ABurstNeverRunsMoreThanMaxThreads) {
    TestServer t([](Server* s) { Server_SetOption(s, "Max-Threads", "3"); });
    t.service().hold(true);
    std::vector<RawClient*> clients;
    for (int i = 0; i < 10; ++i) clients.push_back(new RawClient(t.port()));
    // The connections are all open before the first request goes out, so the ten requests arrive
    // close together.
    for (RawClient* c : clients) c->send("GET /burst HTTP/1.0\r\n\r\n");
    // While the service is held no thread gets free, so the outcome is fixed: 10 requests less 3
    // threads makes 7 turned away. Releasing earlier would let a late request be served and change
    // the numbers.
    ASSERT_TRUE(eventually([&] { return t.stat("Total-Abort") == "7"; }));
    ASSERT_TRUE(eventually([&] { return t.service().waiting() == 3; }));
    EXPECT_EQ(t.stat("Num-Threads"), "3");
    t.service().hold(false);
    int busy = 0, served = 0;
    for (RawClient* c : clients) {
        std::string answer = c->receive_all(3000);
        // Which clients get through isn't determined, so the answers are counted. Each comparison
        // adds 1 or 0, and an answer that is neither kind would leave the sum below 10.
        busy += answer == busy_page;
        served += answer == EchoService::answer_for("GET /burst HTTP/1.0\r\n\r\n");
        delete c;
    }
    EXPECT_EQ(busy, 7);
    EXPECT_EQ(served, 3);
    EXPECT_EQ(t.service().requests().size(), 3u);
}

// Reads the count under the lock that the server struct provides for it, since client threads are
// running meanwhile. Unlike Num-Threads, this count includes threads that have finished a request
// and wait for another.
int32_t clients_alive(Server* s) {
    std::lock_guard<std::mutex> lock(s->clientLock);
    return s->clientsAlive;
}

TEST(ClientThreads, TheIdleOnesNeverOutnumberMaxThreadsAndEndAtStop) {
    TestServer t([](Server* s) { Server_SetOption(s, "Max-Threads", "3"); });
    t.dir().file("root/static/a.html", page);
    t.service().hold(true);
    std::vector<RawClient*> clients;
    for (int i = 0; i < 3; ++i) clients.push_back(new RawClient(t.port()));
    for (RawClient* c : clients) c->send("GET /held HTTP/1.0\r\n\r\n");
    ASSERT_TRUE(eventually([&] { return t.service().waiting() == 3; }));
    EXPECT_EQ(clients_alive(t.server()), 3);
    // With the limit lowered, two of the three end once they are done
    // instead of waiting for more.
    Server_SetOption(t.server(), "Max-Threads", "1");
    t.service().hold(false);
    for (RawClient* c : clients) {
        EXPECT_EQ(c->receive_all(3000), EchoService::answer_for("GET /held HTTP/1.0\r\n\r\n"));
        delete c;
    }
    ASSERT_TRUE(eventually([&] { return t.stat("Num-Threads") == "0"; }));
    // At most 1 rather than exactly 1, because an idle thread also ends by itself after some time.
    EXPECT_LE(clients_alive(t.server()), 1);
    // One after another, the requests need no more than the one thread.
    // (A thread counts until it has closed its connection and checked out,
    // so each request waits for that first.)
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(eventually([&] { return t.stat("Num-Threads") == "0"; }));
        RawClient raw(t.port());
        raw.send("GET /docs/a.html HTTP/1.0\r\n\r\n");
        std::string answer = raw.receive_all(3000);
        ASSERT_GE(answer.size(), page.size());
        EXPECT_EQ(answer.substr(answer.size() - page.size()), page);
        EXPECT_LE(clients_alive(t.server()), 1);
    }
    // With a limit of 1, a request sent before the previous thread had checked out would have been
    // turned away and counted here.
    EXPECT_EQ(t.stat("Total-Abort"), "0");
    t.stop();
    // Checked without waiting: when stop returns, the client threads must already be gone and the
    // idle list empty. A thread that outlived the stop could still use the server after it was
    // freed.
    EXPECT_EQ(clients_alive(t.server()), 0);
    EXPECT_EQ(t.server()->idleClients, nullptr);
}

TEST(ClientThreads, AnIdleOneEndsAfterAWhile) {
    TestServer t;
    t.dir().file("root/static/a.html", page);
    EXPECT_EQ(curl({t.url("/docs/a.html")}).output, page);
    // The count falls to 0 with no request and no stop to cause it. The request after that shows
    // that a new thread is started when no idle one is left.
    EXPECT_TRUE(eventually([&] { return clients_alive(t.server()) == 0; }));
    EXPECT_EQ(curl({t.url("/docs/a.html")}).output, page);
}

TEST(Accepting, AClientThatClosesWithoutAByteIsReset) {
    TestServer t;
    // Without a byte the connection is reset; a client that sent anything
    // at all sees the orderly end.
    for (const char* bytes : {"", "\r\n"}) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(t.port()));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        if (*bytes) {
            ASSERT_EQ(send(fd, bytes, std::strlen(bytes), 0), ssize_t(std::strlen(bytes)));
        }
        // The client's end goes out while the socket stays open for reading, so the test can see
        // how the server closes its side.
        shutdown(fd, SHUT_WR);
        pollfd p{fd, POLLIN, 0};
        // Limits the wait to 3 s, so a server that never closes fails the test instead of blocking
        // it in recv. A reset also ends the poll, since errors are reported even when not asked
        // for.
        ASSERT_EQ(poll(&p, 1, 3000), 1);
        char byte;
        // Tells the two ends apart: 0 is an orderly close, -1 with ECONNRESET a reset.
        ssize_t n = recv(fd, &byte, 1, 0);
        if (*bytes) {
            EXPECT_EQ(n, 0);
        } else {
            EXPECT_EQ(n, -1);
            EXPECT_EQ(errno, ECONNRESET);
        }
        close(fd);
    }
    // Accepted connections count as hits, even though neither of these carried a request.
    EXPECT_EQ(t.stat("Total-Hits"), "2");
}

TEST(SlowClients, DoNotStopANormalClient) {
    TestServer t;
    t.dir().file("root/static/a.html", page);
    const std::string request = "GET /docs/a.html HTTP/1.0\r\n\r\n";
    std::vector<RawClient*> slow;
    // The 40 connections exceed the 30 threads that a new server allows. If each slow client held
    // a thread, the normal request below would get the busy page.
    for (int i = 0; i < 40; ++i) slow.push_back(new RawClient(t.port()));
    for (RawClient* c : slow) c->send(request.substr(0, 1));
    for (int round = 1; round <= 2; ++round) {
        auto start = std::chrono::steady_clock::now();
        CurlResult r = curl({t.url("/docs/a.html")});
        // Well under the 6 s that a slow head may take before it is closed: a
        // server that waited on the slow clients would answer only after that.
        // The margin over one second keeps a loaded machine from failing it.
        EXPECT_LT(ms_since(start), 3000);
        EXPECT_EQ(r.output, page);
        // The thread that served the request ends just after the answer.
        EXPECT_TRUE(eventually([&] { return t.stat("Num-Threads") == "0"; }));
        if (round == 2) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        // In round 1 this sends the second letter, so each slow client has then sent "GE". It
        // shows that the server goes on reading them; round 2 leaves the loop before it gets here.
        for (RawClient* c : slow) c->send(request.substr(round, 1));
    }
    EXPECT_EQ(t.stat("Total-Abort"), "0");
    // They are still being read, and are closed unanswered when the server stops.
    EXPECT_FALSE(slow[0]->closed_within(0));
    // Stopping must not wait for the slow heads to be completed. Each client sees a close and not
    // a byte of an answer.
    t.stop();
    for (RawClient* c : slow) {
        bool closed;
        EXPECT_EQ(c->receive_all(3000, &closed), "");
        EXPECT_TRUE(closed);
        delete c;
    }
}

TEST(Deadlines, SlowHeadsAreClosedWithoutAnAnswer) {
    TestServer t([](Server* s) {
        // Two separate limits: one for a pause between bytes and one for the whole head. The idle
        // client runs into the first, the trickling one into the second.
        s->readTimeout = 200;
        s->requestTimeout = 800;
    });
    RawClient idle(t.port());
    idle.send("GET /docs/a.html HTTP/1.0\r\n");
    RawClient trickle(t.port());
    auto start = std::chrono::steady_clock::now();
    bool closed = false;
    std::string request = "GET /docs/a.html HTTP/1.0\r\nHost: a-long-name.example\r\n\r\n";
    for (char c : request) {
        // A byte about every 100 ms stays under the read limit of 200, so that limit alone would
        // never end this client. The 56 bytes would take some 5.6 s, well past the 800 for the
        // whole request. A failed send also means that the server has closed.
        if (!trickle.send(std::string(1, c)) || trickle.closed_within(100)) {
            closed = true;
            break;
        }
    }
    EXPECT_TRUE(closed);
    EXPECT_LT(ms_since(start), 3000);
    EXPECT_TRUE(idle.closed_within(3000));
    EXPECT_TRUE(t.service().requests().empty());
    // Both connections count as hits although neither head was completed.
    EXPECT_EQ(t.stat("Total-Hits"), "2");
}

TEST(Deadlines, AnOverlongHeaderBlockIsClosed) {
    TestServer t;
    RawClient raw(t.port());
    raw.send("GET /docs/a.html HTTP/1.0\r\n");
    // Each line has 10 + 990 + 2 = 1002 bytes; 17 of them and the 27 bytes of the request line
    // make 17061. No blank line is sent, so the head never ends by itself. The loop stops early if
    // the server closes first.
    std::string line = "X-Filler: " + std::string(990, 'f') + "\r\n";
    for (int i = 0; i < 17 && raw.send(line); ++i) {}
    bool closed;
    EXPECT_EQ(raw.receive_all(3000, &closed), "");
    EXPECT_TRUE(closed);
    EXPECT_NE(t.logged().find("reason: header too long"), std::string::npos);
    EXPECT_TRUE(t.service().requests().empty());
}

TEST(Proxy, TheServiceListensOnTheLoopbackOnly) {
    Server* s = Server_New();
    int fd = Server_OpenProxyService(s);
    ASSERT_GE(fd, 0);
    sockaddr_in a{};
    socklen_t length = sizeof a;
    // Asks the system for the address that was really bound. The port found there must also be the
    // one stored in the server, or the relay would connect elsewhere.
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    EXPECT_EQ(a.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    EXPECT_EQ(s->ProxyPort, ntohs(a.sin_port));
    EXPECT_STREQ(s->ProxyHost, "127.0.0.1");
    // The descriptor belongs to the caller; the test closes it itself, apart from freeing the
    // server.
    close(fd);
    Server_Free(s);
}

TEST(Proxy, AProgramThatDoesNotAcceptGivesNoAnswer) {
    int closedPort = free_port();
    auto start = std::chrono::steady_clock::now();
    // A result below 1 means no connection. With 2 tries and a pause of 50 ms after each, the call
    // takes at least 100 ms.
    EXPECT_LT(ConnectToLocalProxy("127.0.0.1", closedPort, 2, 50), 1);
    EXPECT_GE(ms_since(start), 100);  // two refused tries, each followed by its pause
    // With no tries allowed the call makes no attempt and returns 0.
    EXPECT_EQ(ConnectToLocalProxy("127.0.0.1", closedPort, 0, 50), 0);
    TestServer t([closedPort](Server* s) {
        Server_SetProxyInfo(s, "", closedPort);
        Server_SetOption(s, "Connect-Timeout", "20");
    });
    RawClient raw(t.port());
    raw.send("GET /nowhere HTTP/1.0\r\n\r\n");
    bool closed;
    EXPECT_EQ(raw.receive_all(3000, &closed), "");
    EXPECT_TRUE(closed);
    // The request counts as proxied although the program could not be reached: the count is of
    // requests meant for the program, not of those it answered.
    EXPECT_EQ(t.stat("Total-Proxied"), "1");
}

TEST(Proxy, AClientThreadReachesTheProgramFromOnePortWhateverItsServicePort) {
    // One client thread serves the requests one after another, the last two
    // for a service opened meanwhile on another port. The port its first
    // connection was given may be taken by then: the port comes from its
    // second connection on.
    TestServer t;
    // Waits until the thread has checked out, so the next request finds it idle and no second
    // thread is started. A second thread would have its own port and spoil the comparison.
    auto served = [&t](const std::string& request) {
        RawClient raw(t.port());
        raw.send(request);
        bool closed;
        EXPECT_EQ(raw.receive_all(3000, &closed), EchoService::answer_for(request));
        EXPECT_TRUE(closed);
        EXPECT_TRUE(eventually([&t] { return t.stat("Num-Threads") == "0"; }));
    };
    for (int i = 0; i < 3; ++i) served("GET /first/" + std::to_string(i) + " HTTP/1.0\r\n\r\n");
    // Opening another service on the running server redirects later requests to it. The first
    // service keeps its own list, so the requests divide into 3 and 2.
    EchoService second(Server_OpenProxyService(t.server()));
    for (int i = 0; i < 2; ++i) served("GET /second/" + std::to_string(i) + " HTTP/1.0\r\n\r\n");
    std::vector<int> ports = t.service().peerPorts();
    ASSERT_EQ(ports.size(), 3u);
    for (int port : second.peerPorts()) ports.push_back(port);
    ASSERT_EQ(ports.size(), 5u);
    // The list holds the ports of the five connections in order. Index 0 is left out for the
    // reason given above; indexes 2, 3 and 4 must equal index 1, and 3 and 4 belong to the other
    // service.
    for (size_t i = 2; i < ports.size(); ++i) EXPECT_EQ(ports[i], ports[1]);
    EXPECT_EQ(second.requests().back(), "GET /second/1 HTTP/1.0\r\n\r\n");
}

TEST(Proxy, TheRelayEndsWhenTheTransmitTimeRunsOut) {
    // The service accepts the request but stays silent, so only this limit can end the relay. The
    // default is 300, far longer than the 4000 ms the client waits.
    TestServer t([](Server* s) { Server_SetOption(s, "Transmit-Timeout", "1"); });
    t.service().hold(true);
    RawClient raw(t.port());
    raw.send("GET /silent HTTP/1.0\r\n\r\n");
    bool closed;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(raw.receive_all(4000, &closed), "");
    EXPECT_TRUE(closed);
    // A lower bound, so that a connection closed at once, for some other reason, doesn't pass as a
    // timeout.
    EXPECT_GE(ms_since(start), 500);
}

TEST(Stopping, IsPerServerAndConnectsNowhere) {
    // A server whose port is taken: its thread ends, and stopping it must
    // not connect to the port's owner.
    int port = free_port();
    int owner = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    // Bound on all addresses, so the server's own attempt to listen on this port fails whichever
    // local address it uses.
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(bind(owner, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(listen(owner, 4), 0);
    Server* blocked = Server_New();
    Server_SetServerInfo(blocked, "", port);
    EXPECT_EQ(Server_WaitListening(blocked, 10), 0) << "not started";
    ASSERT_EQ(Server_Start(blocked), 1);
    // The wait ends when the server thread has found the port taken.
    EXPECT_EQ(Server_WaitListening(blocked, 5000), 0);
    // -1 records that listening failed, which a waiter can tell from a server that hasn't got that
    // far yet.
    EXPECT_EQ(blocked->listening.load(), -1);
    TestServer other;
    other.dir().file("root/static/a.html", page);
    EXPECT_EQ(Server_Stop(blocked, 0), 1);
    // A listening socket becomes readable when a connection is waiting, so a poll that times out
    // with 0 shows that nobody connected.
    pollfd p{owner, POLLIN, 0};
    EXPECT_EQ(poll(&p, 1, 100), 0) << "stopping connected to the port";
    close(owner);
    Server_Free(blocked);
    // The other server is still serving, and serves again after a restart.
    EXPECT_EQ(curl({other.url("/docs/a.html")}).output, page);
    Server_Stop(other.server(), 0);
    EXPECT_EQ(other.server()->listener, -1);
    ASSERT_EQ(Server_Start(other.server()), 1);
    EXPECT_EQ(Server_WaitListening(other.server(), 5000), 1);
    // The descriptor is polled for, so the test doesn't depend on its being set at the very moment
    // the wait returns.
    ASSERT_TRUE(eventually([&] { return other.server()->listener >= 0; }));
    EXPECT_EQ(curl({other.url("/docs/a.html")}).output, page);
}

TEST(Accepting, AnErrorForLackOfDescriptorsIsRetried) {
    TestServer t;
    t.dir().file("root/static/a.html", page);
    // The client connects before the limit is lowered, since its own socket needs a descriptor
    // from the same process.
    RawClient client(t.port());
    ASSERT_TRUE(client.connected());
    // The connection waits in the queue while no descriptor can be made.
    rlimit saved;
    getrlimit(RLIMIT_NOFILE, &saved);
    // dup returns the lowest free number, so all numbers below it are in use. If it gives 12, a
    // limit of 12 allows 0 to 11, all taken, and accept can't create a descriptor. The number is
    // closed again because only its value is needed.
    int lowest = dup(0);
    close(lowest);
    rlimit tight = saved;
    tight.rlim_cur = rlim_t(lowest);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    // The old limit has to be back before the request: the server needs descriptors to accept the
    // client and to open the file.
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    client.send("GET /docs/a.html HTTP/1.0\r\n\r\n");
    std::string answer = client.receive_all(3000);
    ASSERT_GE(answer.size(), page.size());
    EXPECT_EQ(answer.substr(answer.size() - page.size()), page);
    // Failed accepts are not counted as hits; only the one that succeeded is.
    EXPECT_EQ(t.stat("Total-Hits"), "1");
}

// Collects what a listing function visits, in its order, so comparisons also check the order. The
// visitor is a plain function pointer and can't capture out, which therefore travels as the
// context. Returning 1 lets the walk go on. Keys and values are copied into strings, so the result
// doesn't depend on the server afterwards.
std::vector<std::pair<std::string, std::string>> listed(int (*list)(Server*, TableVisit, void*),
                                                        Server* s) {
    std::vector<std::pair<std::string, std::string>> out;
    list(
        s,
        [](void* context, const char* key, const char* value) {
            static_cast<std::vector<std::pair<std::string, std::string>>*>(context)->emplace_back(
                key, value);
            return 1;
        },
        &out);
    return out;
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(Settings, OptionsAndStatistics) {
    Server* s = Server_New();
    EXPECT_EQ(listed(Server_DoOptions, s), (Pairs{{"Max-Threads", "30"},
                                                  {"Connect-Timeout", "500"},
                                                  {"Transmit-Timeout", "300"},
                                                  {"Connect-Tries", "2"}}));
    EXPECT_EQ(Server_SetOption(s, "connect-tries", "5"), 1);
    // Zero and text without a number are refused with 0 and leave the 5 set before. An unknown
    // name returns 1 yet adds nothing to the list, so the result doesn't tell whether an option
    // exists.
    EXPECT_EQ(Server_SetOption(s, "Connect-Tries", "0"), 0);
    EXPECT_EQ(Server_SetOption(s, "Connect-Tries", "x"), 0);
    EXPECT_EQ(Server_SetOption(s, "Unknown", "5"), 1);
    // Leading blanks are skipped and reading stops after the digits, so "  -4 threads" is stored
    // as -4. Negative values are accepted for this option.
    EXPECT_EQ(Server_SetOption(s, "MAX-THREADS", "  -4 threads"), 1);
    EXPECT_EQ(listed(Server_DoOptions, s), (Pairs{{"Max-Threads", "-4"},
                                                  {"Connect-Timeout", "500"},
                                                  {"Transmit-Timeout", "300"},
                                                  {"Connect-Tries", "5"}}));
    EXPECT_EQ(listed(Server_DoStatInfo, s), (Pairs{{"Version", "Quintrel-ZQMS/1.0.0.0"},
                                                   {"Num-Threads", "0"},
                                                   {"Total-Hits", "0"},
                                                   {"Total-Abort", "0"},
                                                   {"Total-Proxied", "0"},
                                                   {"Total-Cached", "0"}}));
    EXPECT_EQ(Server_SetOption(nullptr, "Max-Threads", "1"), 0);
    Server_Free(s);
}

TEST(Settings, PortsRootsAndTables) {
    Server* s = Server_New();
    // 65000 is out of range and leaves 8080, the port of a new server; 64999 is taken.
    Server_SetServerInfo(s, "ignored", 65000);
    EXPECT_EQ(s->ServerPort, 8080);
    Server_SetServerInfo(s, "ignored", 64999);
    EXPECT_EQ(s->ServerPort, 64999);
    Server_SetProxyInfo(s, "", 0);
    EXPECT_STREQ(s->ProxyHost, "127.0.0.1");
    EXPECT_EQ(s->ProxyPort, 80);
    EXPECT_EQ(Server_GetDocumentRoot(s), nullptr);
    TempDir dir;
    std::string file = dir.file("plain.txt", "x");
    // A path that isn't a directory is refused. With no root set before, the root changes from
    // null to an empty string; further down, the same call leaves a valid root as it was.
    Server_SetDocumentRoot(s, file.c_str());
    EXPECT_STREQ(Server_GetDocumentRoot(s), "");
    dir.directory("sub");
    // Repeated slashes shrink to one, but ".." is kept as written: "//sub/..//" becomes
    // "/sub/../".
    Server_SetDocumentRoot(s, (dir.path() + "//sub/..//").c_str());
    EXPECT_EQ(std::string(Server_GetDocumentRoot(s)), dir.path() + "/sub/../");
    Server_SetDocumentRoot(s, file.c_str());
    EXPECT_EQ(std::string(Server_GetDocumentRoot(s)), dir.path() + "/sub/../");
    dir.directory("real");
    Server_SetDocumentRoot(s, (dir.path() + "/real").c_str());
    EXPECT_EQ(std::string(Server_GetDocumentRoot(s)), dir.path() + "/real");
    Server_AddUrl(s, "/a", "/x");
    // Keys are compared without case, so this replaces the value of /a and adds no entry. The key
    // keeps its first spelling, as the listing below shows.
    Server_AddUrl(s, "/A", "/y");
    Server_AddUrl(s, "/b", "/z");
    char* mapped = Server_GetUrl(s, "/a");
    EXPECT_STREQ(mapped, "/y");
    // The lookup returns memory that the caller must free; the same holds for the MIME type found
    // below.
    std::free(mapped);
    EXPECT_EQ(listed(Server_DoUrl, s), (Pairs{{"/a", "/y"}, {"/b", "/z"}}));
    Server_DeleteUrl(s, "/B");
    EXPECT_EQ(listed(Server_DoUrl, s), (Pairs{{"/a", "/y"}}));
    Server_ClearUrl(s);
    EXPECT_TRUE(listed(Server_DoUrl, s).empty());
    Server_AddDefaultMimeTypes(s);
    EXPECT_EQ(listed(Server_DoMimeType, s).size(), size_t(MimeTbl_DefaultCount));
    char ext[] = ".TXT", type[] = "Text/X-Mine";
    // The leading dot is dropped and both strings end up in lower case, so ".TXT" is found as
    // "txt".
    Server_AddMimeType(s, ext, type);
    char* found = Server_FindMimeType(s, "txt");
    EXPECT_STREQ(found, "text/x-mine");
    std::free(found);
    Server_ClearMimeType(s);
    EXPECT_EQ(Server_FindMimeType(s, "txt"), nullptr);
    Server_Free(s);
}

TEST(Settings, Dump) {
    Server* s = Server_New();
    Server_AddUrl(s, "/img", "/static");
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    Server_Dump(s, out);
    // The memory stream sets text and size for good when it is closed, so closing must come before
    // the comparison. The buffer then belongs to the test, which frees it.
    std::fclose(out);
    char errorfd[32];
    // The dump prints the stream's address, which differs between runs, so the expected text is
    // built with the same pointer.
    std::snprintf(errorfd, sizeof errorfd, "%p", static_cast<void*>(stderr));
    // A null string is printed as <*NULL*> and an empty one as <>, so the two stay distinct. The
    // MIME table of a new server is empty and shows its heading alone.
    EXPECT_EQ(std::string(text),
              std::string("<<<<<<<<Server_Dump\nServerHost=<>\nErrorFname=<*NULL*>\n"
                          "DocRoot=<*NULL*>\nProxyHost=<127.0.0.1>\nServerPort=<8080>\n"
                          "ProxyPort=<80>\nErrorfd=<") +
                  errorfd +
                  ">\n\np_Server->UrlMap\n</img>=</static>\n\np_Server->MimeTbl\n"
                  ">>>>>><<Server_Dump\n");
    std::free(text);
    Server_Free(s);
}

}  // namespace
