// Reading request heads and request lines, and writing response headers.
#include "libraries/tcp/httpd/protocol.h"
#include "libraries/tcp/httpd/server.h"
#include "libraries/tcp/httpd/sstring.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Feeds bytes straight to the head reader on a connection built by hand, with no socket, and keeps
// the server's log in memory.
struct Heads : testing::Test {
    Server* server = Server_New();
    char* log = nullptr;
    size_t logSize = 0;
    Conn* c = nullptr;

    Heads() {
        server->Errorfd = open_memstream(&log, &logSize);
        c = fresh();
    }
    ~Heads() override {
        // The connection goes before the server it points to. The log stream is closed before its
        // buffer is freed, because closing still writes to the buffer and updates its pointer.
        Conn_Free(c);
        std::fclose(server->Errorfd);
        std::free(log);
        Server_Free(server);
    }
    // A head is used up by one request, so each further case frees c and takes a new connection
    // from here. The caller owns the result.
    Conn* fresh() {
        Conn* n = Conn_New();
        n->server = server;
        std::strcpy(n->peerText, "127.0.0.1");
        n->head = RequestHead_New(0);
        return n;
    }
    int feed(const std::string& bytes) {
        return ReadRequestHead(c, bytes.data(), int(bytes.size()));
    }
    std::string line() const { return std::string(c->head->line, size_t(c->head->lineLength)); }
    std::string block() const { return std::string(c->head->block, size_t(c->head->blockLength)); }
    std::string rest() const {
        return std::string(c->head->rest ? c->head->rest : "", size_t(c->head->restLength));
    }
    std::string logged() {
        // A memory stream brings its buffer pointer and size up to date only on a flush or close;
        // without this, log could be null or out of date.
        std::fflush(server->Errorfd);
        return log ? std::string(log, logSize) : "";
    }
};

TEST_F(Heads, BlankLinesBeforeTheRequestLineArePassedOver) {
    // A line of nothing but blanks is passed over as well, while the tab in front of GET stays
    // part of the request line.
    EXPECT_EQ(feed("\r\n  \r\n\tGET / HTTP/1.0\r\nA: b\r\nHost: h\r\n\r\nBODY"), HTTP_HeadComplete);
    EXPECT_EQ(line(), "\tGET / HTTP/1.0\r\n");
    EXPECT_EQ(block(), "A: b\r\nHost: h\r\n\r\n");
    EXPECT_EQ(rest(), "BODY");
    // The block is terminated one past its counted length, so string functions can read it.
    EXPECT_EQ(c->head->block[c->head->blockLength], '\0');
}

TEST_F(Heads, LinesEndInCrLfInTheBlockAndAShortLineEndsIt) {
    // A bare line feed ends a line as well, and the block is rewritten so that every line ends in
    // CR LF.
    EXPECT_EQ(feed("GET / HTTP/1.0\nA: b\nC: dd\r\n\n"), HTTP_HeadComplete);
    EXPECT_EQ(block(), "A: b\r\nC: dd\r\n\r\n");
    Conn_Free(c);
    c = fresh();
    // A line of one character is shorter than two: the block ends there.
    EXPECT_EQ(feed("GET / HTTP/1.0\r\nx\r\nA: b\r\n\r\n"), HTTP_HeadComplete);
    EXPECT_EQ(block(), "\r\n");
    // The short line itself is dropped, and the header lines after it are handed on as if they
    // were the body.
    EXPECT_EQ(rest(), "A: b\r\n\r\n");
}

TEST_F(Heads, ByteByByteGivesTheSameHead) {
    std::string request = "POST /p HTTP/1.1\r\nContent-Length: 3\r\nX:  y \r\n\r\nabc";
    int state = HTTP_HeadMore;
    size_t i = 0;
    // The step to the next i comes before the state is tested, so on leaving the loop i is the
    // first byte not yet fed, here the start of the body.
    for (; i < request.size() && state == HTTP_HeadMore; ++i) state = feed(request.substr(i, 1));
    EXPECT_EQ(state, HTTP_HeadComplete);
    EXPECT_EQ(request.substr(i), "abc");
    EXPECT_EQ(line(), "POST /p HTTP/1.1\r\n");
    EXPECT_EQ(block(), "Content-Length: 3\r\nX:  y \r\n\r\n");
}

TEST_F(Heads, ARequestLineThatFillsItsBufferIsRefused) {
    // Five bytes of "GET /", HTTP_RequestLineSize - 8 letters and the line feed make
    // HTTP_RequestLineSize - 2, the longest line accepted here. The second case adds one letter
    // and is refused before any header arrives.
    std::string longest = "GET /" + std::string(HTTP_RequestLineSize - 8, 'a') + "\n";
    ASSERT_EQ(longest.size(), size_t(HTTP_RequestLineSize - 2));
    EXPECT_EQ(feed(longest + "\r\n"), HTTP_HeadComplete);
    Conn_Free(c);
    c = fresh();
    EXPECT_EQ(feed("GET /a" + longest.substr(5)), HTTP_HeadRefused);
    EXPECT_NE(logged().find("request failed for 127.0.0.1, reason: URI too long\n"),
              std::string::npos);
}

TEST_F(Heads, TheHeaderBlockIsBoundedWhileItIsRead) {
    // A line of L bytes needs L + 5 bytes of the block: its line end, the
    // last line end and the terminator.
    std::string fits = "X: " + std::string(HTTP_HeaderBlockSize - 5 - 3, 'a');
    EXPECT_EQ(feed("GET / HTTP/1.0\r\n" + fits + "\r\n\r\n"), HTTP_HeadComplete);
    // The line is HTTP_HeaderBlockSize - 5 bytes long. Its own line end and the closing one add 4,
    // and the terminator, which is not counted, fills the last byte. One more letter is refused.
    EXPECT_EQ(size_t(c->head->blockLength), fits.size() + 4);
    Conn_Free(c);
    c = fresh();
    EXPECT_EQ(feed("GET / HTTP/1.0\r\n" + fits + "a\r\n\r\n"), HTTP_HeadRefused);
    Conn_Free(c);
    c = fresh();
    // Many short lines, without an end, are refused once they cannot fit.
    EXPECT_EQ(feed("GET / HTTP/1.0\r\n"), HTTP_HeadMore);
    int state = HTTP_HeadMore;
    // Each line is 20 bytes, so at most 40000 bytes are sent; the refusal has to come within them,
    // although the head never ends.
    for (int i = 0; i < 2000 && state == HTTP_HeadMore; ++i) state = feed("Header-Line: value\r\n");
    EXPECT_EQ(state, HTTP_HeadRefused);
    EXPECT_NE(logged().find("reason: header too long"), std::string::npos);
}

TEST_F(Heads, TheClientClosingEndsTheHead) {
    // Once a request line has begun, the client's closing completes the head: an unfinished "A: b"
    // gets its line end, a lone "x" is dropped as too short, and a request line cut off before its
    // end stays without one. Nothing, or only blanks, is refused, and then line and block are not
    // compared.
    struct Case {
        const char* bytes;
        int state;
        const char* line;
        const char* block;
    } cases[] = {
        {"GET /x HTTP/1.0", HTTP_HeadComplete, "GET /x HTTP/1.0", "\r\n"},
        {"GET / HTTP/1.0\r\nA: b", HTTP_HeadComplete, "GET / HTTP/1.0\r\n", "A: b\r\n\r\n"},
        {"GET / HTTP/1.0\r\nA: b\r\n", HTTP_HeadComplete, "GET / HTTP/1.0\r\n", "A: b\r\n\r\n"},
        {"GET / HTTP/1.0\r\nx", HTTP_HeadComplete, "GET / HTTP/1.0\r\n", "\r\n"},
        {"", HTTP_HeadRefused, "", ""},
        {"  \r\n ", HTTP_HeadRefused, "", ""},
    };
    for (const Case& k : cases) {
        Conn_Free(c);
        c = fresh();
        ASSERT_EQ(feed(k.bytes), HTTP_HeadMore) << k.bytes;
        EXPECT_EQ(EndRequestHead(c), k.state) << k.bytes;
        // The close is noted on a refused head too.
        EXPECT_EQ(c->head->clientClosed, 1);
        if (k.state != HTTP_HeadComplete) continue;
        EXPECT_STREQ(c->head->line, k.line);
        EXPECT_EQ(block(), k.block) << k.bytes;
    }
}

TEST_F(Heads, RequestLines) {
    struct Case {
        const char* line;
        const char* method;
        // Names are matched by case: "get" gets 7, the same as OPTIONS. HEAD shares 0 with GET and
        // is told apart by headerOnly.
        int methodNumber;
        const char* uri;
        const char* query;
        const char* filename;
        // The uri is split at its last slash: "/docs/a.html" gives "/docs" and "a.html", and
        // "/a.html" gives an empty path. A uri without a slash gets "/".
        const char* pathInfo;
        const char* protocol;
        // Major times 1000 plus minor: HTTP/1.1 is 1001, HTTP/2 is 2000, and a missing protocol
        // counts as 0.9, which is 9. Text that is no version falls back to 1000, and a number too
        // large stops at INT32_MAX.
        int protocolNumber;
        int headerOnly;
    } cases[] = {
        {"GET /docs/a.html?x=1 HTTP/1.0\r\n", "GET", 0, "/docs/a.html", "x=1", "a.html", "/docs",
         "HTTP/1.0\r\n", 1000, 0},
        {"GET /a.html\r\n", "GET", 0, "/a.html", nullptr, "a.html", "", "HTTP/0.9", 9, 0},
        {"get /x HTTP/1.0\r\n", "get", 7, "/x", nullptr, "x", "", "HTTP/1.0\r\n", 1000, 0},
        {"GET ftp://host/dir/f?q HTTP/1.0\r\n", "GET", 0, "ftp://host/dir/f?q", nullptr, "f?q",
         "ftp://host/dir", "HTTP/1.0\r\n", 1000, 0},
        {"TRACE /a?b HTTP/1.0\r\n", "TRACE", 6, "/a?b", nullptr, "a?b", "", "HTTP/1.0\r\n", 1000,
         0},
        {"GET index.html HTTP/1.0\r\n", "GET", 0, "index.html", nullptr, "index.html", "/",
         "HTTP/1.0\r\n", 1000, 0},
        {"HEAD /x/y HTTP/1.1\r\n", "HEAD", 0, "/x/y", nullptr, "y", "/x", "HTTP/1.1\r\n", 1001, 1},
        {"POST /p??q=1 HTTP/1.0\r\n", "POST", 2, "/p", "q=1", "p", "", "HTTP/1.0\r\n", 1000, 0},
        {"PUT /a HTTP/1.0\r\n", "PUT", 1, "/a", nullptr, "a", "", "HTTP/1.0\r\n", 1000, 0},
        {"DELETE /a HTTP/1.0\r\n", "DELETE", 3, "/a", nullptr, "a", "", "HTTP/1.0\r\n", 1000, 0},
        {"OPTIONS * HTTP/1.0\r\n", "OPTIONS", 7, "*", nullptr, "*", "/", "HTTP/1.0\r\n", 1000, 0},
        {"GET /a? HTTP/1.0\r\n", "GET", 0, "/a", nullptr, "a", "", "HTTP/1.0\r\n", 1000, 0},
        {"GET / HTTP/1.0\r\n", "GET", 0, "/", nullptr, "", "", "HTTP/1.0\r\n", 1000, 0},
        {"GET /a HTTP/2\r\n", "GET", 0, "/a", nullptr, "a", "", "HTTP/2\r\n", 2000, 0},
        {"GET /a junk here\r\n", "GET", 0, "/a", nullptr, "a", "", "junk here\r\n", 1000, 0},
        {"GET /a HTTP/99999999999.1\r\n", "GET", 0, "/a", nullptr, "a", "",
         "HTTP/99999999999.1\r\n", INT32_MAX, 0},
    };
    for (const Case& k : cases) {
        Conn_Free(c);
        c = fresh();
        // The added line end is the blank line that closes a head without header lines.
        ASSERT_EQ(feed(std::string(k.line) + "\r\n"), HTTP_HeadComplete) << k.line;
        Request* r = ReadRequest(c);
        ASSERT_NE(r, nullptr) << k.line;
        EXPECT_EQ(r->status, 200);
        EXPECT_STREQ(r->RequestLine, k.line);
        EXPECT_STREQ(r->method, k.method) << k.line;
        EXPECT_EQ(r->methodNumber, k.methodNumber) << k.line;
        EXPECT_STREQ(r->uri, k.uri) << k.line;
        EXPECT_STREQ(r->QueryString, k.query) << k.line;
        EXPECT_STREQ(r->filename, k.filename) << k.line;
        EXPECT_STREQ(r->PathInfo, k.pathInfo) << k.line;
        EXPECT_STREQ(r->protocol, k.protocol) << k.line;
        EXPECT_EQ(r->protocolNumber, k.protocolNumber) << k.line;
        EXPECT_EQ(r->headerOnly, k.headerOnly) << k.line;
        EXPECT_EQ(r->headers_in->count, 0);
        Request_Free(r);
    }
}

// A NUL byte is kept with everything after it; the line is no blank line.
TEST_F(Heads, ARequestLineHoldingNulIsKeptWhole) {
    using namespace std::string_literals;
    // The lines are std::string literals because a plain character pointer would end at the first
    // NUL. The second line holds only a NUL before its line end and still counts as a request
    // line.
    for (const std::string& line :
         {"GET /a\0b HTTP/1.0\r\n"s, "\0\r\n"s, "GET /docs/page.html\0 HTTP/1.0\r\n"s}) {
        Conn_Free(c);
        c = fresh();
        ASSERT_EQ(feed(line + "Host: x\r\n\r\n"), HTTP_HeadComplete);
        EXPECT_EQ(block(), "Host: x\r\n\r\n");
        Request* r = ReadRequest(c);
        ASSERT_NE(r, nullptr);
        // Compared by the stored length; a string comparison would stop at the NUL and miss a lost
        // tail.
        EXPECT_EQ(std::string(r->RequestLine, size_t(r->RequestLineLength)), line);
        EXPECT_TRUE(RequestLineHoldsNul(r));
        Request_Free(r);
    }
    Conn_Free(c);
    c = fresh();
    ASSERT_EQ(feed("GET /a HTTP/1.0\r\n\r\n"), HTTP_HeadComplete);
    Request* r = ReadRequest(c);
    ASSERT_NE(r, nullptr);
    // The length includes the line end: 15 characters and CR LF.
    EXPECT_EQ(r->RequestLineLength, 17);
    EXPECT_FALSE(RequestLineHoldsNul(r));
    Request_Free(r);
}

TEST_F(Heads, ProxyUrlsAreRefusedAndLogged) {
    // The scheme is recognised in any case and for any of these methods. ReadRequest then returns
    // null, so there is no request to free, and the reason goes to the log once for each line.
    for (const char* line : {"GET http://h/ HTTP/1.0\r\n", "POST HtTp://x/y HTTP/1.1\r\n"}) {
        Conn_Free(c);
        c = fresh();
        ASSERT_EQ(feed(std::string(line) + "\r\n"), HTTP_HeadComplete);
        EXPECT_EQ(ReadRequest(c), nullptr) << line;
    }
    std::string text = logged();
    size_t first = text.find("request failed for 127.0.0.1, reason: URL contains proxy\n");
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(text.find("URL contains proxy", first + 1), std::string::npos);
    EXPECT_EQ(text[0], '[');
}

// Each call returns a new string for the caller to free and moves the caller's pointer past the
// whole run of separators. Without a separator the word is all the text and the pointer stops at
// its end.
TEST(HttpWords, GetWord) {
    const char* p = "a??b?c";
    char* w = getword(&p, '?');
    EXPECT_STREQ(w, "a");
    EXPECT_STREQ(p, "b?c");
    std::free(w);
    const char* q = "none";
    w = getword(&q, '?');
    EXPECT_STREQ(w, "none");
    EXPECT_STREQ(q, "");
    std::free(w);
    const char* s = "GET \t /x";
    w = getword_white(&s);
    EXPECT_STREQ(w, "GET");
    EXPECT_STREQ(s, "/x");
    std::free(w);
    // A blank at the very start already ends the word, so the word is empty and the pointer moves
    // on to the x.
    const char* lead = " x";
    w = getword_white(&lead);
    EXPECT_STREQ(w, "");
    EXPECT_STREQ(lead, "x");
    std::free(w);
}

TEST(HttpStatus, Rows) {
    // A status outside the table, whether in a gap such as 207 or beyond the ends such as 99, 600
    // or -1, is answered as 500.
    struct Case {
        int status;
        const char* line;
    } cases[] = {
        {100, "100 Continue"},
        {101, "101 Switching Protocols"},
        {102, "500 Internal Server Error"},
        {200, "200 OK"},
        {206, "206 Partial Content"},
        {207, "500 Internal Server Error"},
        {300, "300 Multiple Choices"},
        {305, "305 Use Proxy"},
        {306, "500 Internal Server Error"},
        {400, "400 Bad Request"},
        {404, "404 File Not Found"},
        {415, "415 Unsupported Media Type"},
        {416, "500 Internal Server Error"},
        {500, "500 Internal Server Error"},
        {506, "506 Variant Also Varies"},
        {507, "500 Internal Server Error"},
        {99, "500 Internal Server Error"},
        {600, "500 Internal Server Error"},
        {-1, "500 Internal Server Error"},
    };
    for (const Case& k : cases)
        EXPECT_STREQ(status_line_text(index_of_response(k.status)), k.line) << k.status;
    // The index is the position among the known statuses: 100 and 101 come first, so 200 is 2. 416
    // is not among them and gets the position of 500, which is 31; 506 comes six places later.
    EXPECT_EQ(index_of_response(200), 2);
    EXPECT_EQ(index_of_response(416), 31);
    EXPECT_EQ(index_of_response(506), 37);
}

// A request whose connection is one end of a socket pair.
struct Responses : testing::Test {
    int ends[2] = {-1, -1};
    Conn* c = Conn_New();
    Request* r = nullptr;

    Responses() {
        socketpair(AF_UNIX, SOCK_STREAM, 0, ends);
        // The connection writes to ends[0] and the test reads from ends[1]. The destructor closes
        // only the test's end.
        c->socket = ends[0];
        r = Request_New(c);
        r->status = 200;
    }
    ~Responses() override {
        Request_Free(r);
        Conn_Free(c);
        close(ends[1]);
    }
    std::string received() {
        // Ending the write side lets the read loop reach an end of file instead of blocking.
        // Nothing can be sent afterwards, so this is called once, as the last step.
        shutdown(ends[0], SHUT_WR);
        std::string out;
        char bytes[4096];
        ssize_t n;
        while ((n = read(ends[1], bytes, sizeof bytes)) > 0) out.append(bytes, size_t(n));
        return out;
    }
};

TEST_F(Responses, HeaderOfAFile) {
    // A fixed time makes the Date line predictable. The Date and Server entries set below must not
    // show up, whatever the case of their names, since the sender writes its own.
    r->requestTime = 0;
    r->contentType = ZQUTL_strdup("text/html");
    Table_Set(r->headers_out, "Date", "never sent");
    Table_Set(r->headers_out, "server", "never sent");
    set_content_length(r, 5);
    send_http_header(r);
    EXPECT_EQ(received(),
              "HTTP/1.0 200 OK\r\n"
              "Date: Thu, 01 Jan 1970 00:00:00 GMT\r\n"
              "Server: Quintrel-ZQMS/1.0.0.0\r\n"
              "Content-Length: 5\r\n"
              "Content-Type: text/html\r\n"
              "\r\n");
}

TEST_F(Responses, UnknownTypeAndChosenStatus) {
    // This is 11016 days of 86400 seconds after 1 January 1970, which is the leap day of 2000. No
    // content type or length is set, so the type falls back to the general one and the length line
    // is left out.
    r->requestTime = 951782400;
    r->status = 404;
    send_http_header(r);
    EXPECT_EQ(received(),
              "HTTP/1.0 404 File Not Found\r\n"
              "Date: Tue, 29 Feb 2000 00:00:00 GMT\r\n"
              "Server: Quintrel-ZQMS/1.0.0.0\r\n"
              "Content-Type: application/octet-stream\r\n"
              "\r\n");
}

TEST_F(Responses, FilesGoInPiecesAndAbortedConnectionsSendNothing) {
    std::string body;
    // Nobody reads the other end until received() is called, so the whole body has to fit in the
    // socket's buffers or the send would block.
    for (int i = 0; i < 5000; ++i) body += char('a' + i % 26);
    char path[] = "/tmp/qt_httpd_fileXXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, body.data(), body.size()), ssize_t(body.size()));
    // The write left the offset at the end of the file, and sending starts from the current
    // offset.
    lseek(fd, 0, SEEK_SET);
    // The name can go now; the open descriptor keeps the contents, and no file is left behind if a
    // later check fails.
    unlink(path);
    EXPECT_EQ(send_fp(fd, r), long(body.size()));
    close(fd);
    // The result is the number of bytes over all the strings up to the null pointer, here 1 + 2.
    EXPECT_EQ(rvputs(r, "x", "yz", nullptr), 3);
    c->aborted = 1;
    EXPECT_EQ(rvputs(r, "lost", nullptr), -1);
    EXPECT_EQ(rwrite("lost", 4, r), -1);
    EXPECT_EQ(received(), body + "xyz");
}

TEST_F(Responses, ASendToAClosedPeerFails) {
    close(ends[1]);
    ends[1] = -1;
    // A failed send gives 0, unlike the -1 of a connection already marked as aborted. That the
    // test goes on also shows that no SIGPIPE ended the process.
    EXPECT_EQ(rputs("x", r), 0);
    EXPECT_EQ(SendString(ends[0], 100, "%d", 5), 0);
    // The destructor closes ends[1], so it is given a valid descriptor again.
    ends[1] = open("/dev/null", O_RDONLY);
}

TEST(HttpDump, Request) {
    Request* r = Request_New(nullptr);
    r->method = ZQUTL_strdup("GET");
    Table_Add(r->headers_out, "A", "b");
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    Request_Dump(r, out);
    // Closing the stream completes the text and its pointer, so it has to come before the
    // comparison.
    std::fclose(out);
    EXPECT_STREQ(text,
                 "<<<<<<<<Request_Dump\nRequestLine=<*NULL*>\nprotocol=<*NULL*>\nmethod=<GET>\n"
                 "filename=<*NULL*>\nPathInfo=<*NULL*>\nPathXlated=<*NULL*>\nuri=<*NULL*>\n"
                 "QueryString=<*NULL*>\n\np_Request->headers_in\n\np_Request->headers_out\n"
                 "<A>=<b>\n>>>>>><<Request_Dump\n");
    std::free(text);
    Request_Free(r);
}

}  // namespace
