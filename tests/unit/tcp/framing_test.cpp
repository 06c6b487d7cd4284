// The framings of a connection read and written over loopback: packets,
// end marks (whole, split, one byte at a time), the push-back buffer, time
// limits, ending outputs, and the line and character reads.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <random>
#include <sys/socket.h>
#include <thread>

#include "tests/unit/smalllibs/host.h"
#include "libraries/tcp/net/libzqnet.h"
#include "tests/unit/tcp/tcp_test_support.h"

using namespace tcptest;

// Checks how a connection's byte stream is cut into content and what is left on it afterwards.
// Tests write chosen bytes at the peer, read them through a packet, end-mark or raw reader, and
// compare the content, the AtEnd flag, the connection's state and the bytes still waiting. Output
// tests go the other way and compare what the peer receives. Bytes taken beyond a mark or line go
// to the push-back buffer, where the next read finds them. Pieces drives the readers directly;
// CallRead calls the external functions through a host.
extern "C" void TCPConnectionGetLine(ZQXF_ExternalFunction_type* call);
extern "C" void TCPConnectionGetCharacters(ZQXF_ExternalFunction_type* call);
extern "C" void TCPConnectionHasCharactersToRead(ZQXF_ExternalFunction_type* call);

namespace {

// Reads a source to its end in requests of the size; the pieces.
std::vector<std::string> Pieces(libtest::Host& host, TCPReader& r, int32_t size,
                                void (*read)(VHxf_apiHandle*, TCPReader*, int32_t, char*,
                                             int32_t*)) {
    std::vector<std::string> pieces;
    // The 16 extra bytes are a guard area: a reader that stores more than size bytes overwrites a
    // '#' and fails the check after the read.
    std::vector<char> buffer(size_t(size) + 16, '#');
    for (int guard = 0; guard < 100000 && !r.AtEnd; ++guard) {
        int32_t count = -1;
        read(host.Environment(), &r, size, buffer.data(), &count);
        for (size_t i = size_t(size); i < buffer.size(); ++i) EXPECT_EQ(buffer[i], '#');
        // A reader may deliver nothing without setting AtEnd; stopping here keeps such a case from
        // spinning until the guard runs out.
        if (count == 0) break;
        pieces.emplace_back(buffer.data(), size_t(count));
    }
    return pieces;
}

std::string Joined(const std::vector<std::string>& pieces) {
    std::string all;
    for (const std::string& p : pieces) all += p;
    return all;
}

// The reader keeps a pointer into protocol, so the Protocol must outlive it. A null protocol
// leaves the reader raw.
TCPReader ReaderOf(TCPSocket* s, Protocol* protocol, int32_t timeout = -1) {
    TCPReader r{};
    r.Socket = s;
    r.Protocol = protocol ? &protocol->p : nullptr;
    r.Timeout = timeout;
    return r;
}

std::string ErrorText(TCPSocket* s) {
    // The returned copy is made before the guard releases the lock, so the caller compares a text
    // of its own.
    std::lock_guard<std::mutex> lock(s->Lock);
    return s->ErrorText;
}

// Gives bytes just written time to arrive, so that a test can have them waiting as one block, or
// have two writes arrive apart.
void Pause() { std::this_thread::sleep_for(std::chrono::milliseconds(30)); }

}  // namespace

TEST(EndMarkSearch, TablesOfAMarkWithARepeatedPrefix) {
    int32_t d1[IOPROTOCOL_ALPHABET_SIZE];
    int32_t d2[IOPROTOCOL_MAX_END_MARK + 1];
    BM_Init_d1("abcab", 5, d1);
    BM_Init_d2("abcab", 5, d2);
    // d1 holds the distance from a byte's last place in the mark to the mark's end. In "abcab" the
    // last a is one before the end, b is the end itself and c is two before it; a byte not in the
    // mark gets the full length 5.
    EXPECT_EQ(d1['a'], 1);
    EXPECT_EQ(d1['b'], 0);
    EXPECT_EQ(d1['c'], 2);
    EXPECT_EQ(d1['z'], 5);
    EXPECT_EQ(d1[0], 5);
    // d2 holds how far the text position moves on from a mismatch: the shift of the mark plus the
    // bytes already matched. When "ab" matched but the c before it did not, the mark shifts 3 to
    // bring its leading "ab" there, and 3 + 2 gives the third entry, 5.
    EXPECT_EQ(std::vector<int32_t>(d2, d2 + 5), (std::vector<int32_t>{7, 6, 5, 6, 1}));
}

TEST(EndMarkSearch, FindsTheFirstOccurrenceAsAPlainSearchDoes) {
    // The fixed seed makes every run test the same words, so a failure can be repeated.
    std::mt19937 random(7);
    int32_t d1[IOPROTOCOL_ALPHABET_SIZE];
    int32_t d2[IOPROTOCOL_MAX_END_MARK + 1];
    for (int round = 0; round < 3000; ++round) {
        // Words have 1 to most letters drawn from a, b and c only, so that marks with repeated
        // parts and near matches in the text come up often.
        auto word = [&](int most) {
            std::string w(size_t(random() % most + 1), 'a');
            for (char& c : w) c = char('a' + random() % 3);
            return w;
        };
        const std::string mark = word(6), text = word(40);
        // Both tables belong to one mark, so they are built again whenever the mark changes.
        BM_Init_d1(mark.data(), int(mark.size()), d1);
        BM_Init_d2(mark.data(), int(mark.size()), d2);
        const size_t expected = text.find(mark);
        EXPECT_EQ(BM_Search(text.data(), int(text.size()), mark.data(), int(mark.size()), d1, d2),
                  expected == std::string::npos ? -1 : int(expected))
            << mark << " in " << text;
    }
    // A text shorter than the mark answers -1. The tables still belong to the last random mark, so
    // this answer must not depend on them.
    EXPECT_EQ(BM_Search("ab", 2, "abc", 3, d1, d2), -1);
}

TEST(PushBack, HoldsAtMost2047BytesReadInFrontOfWhatIsHeld) {
    Pair pair;
    const std::string big(TCP_PushBackLimit, 'x');
    EXPECT_EQ(NetBuf_UnRead(pair.s, big.data(), int(big.size())), 1);
    // With the buffer full even one more byte is refused, while pushing back nothing still
    // succeeds.
    EXPECT_EQ(NetBuf_UnRead(pair.s, "y", 1), 0);
    EXPECT_EQ(NetBuf_UnRead(pair.s, "y", 0), 1);
    char buffer[TCP_PushBackSize];
    EXPECT_EQ(NetBuf_TimedRead(pair.s, buffer, 2000, -1), 2000);
    EXPECT_EQ(NetBuf_UnRead(pair.s, "12", 2), 1);
    EXPECT_EQ(NetBuf_UnRead(pair.s, "ab", 2), 1);
    // Of the 2047 bytes 47 are left, and the two pushes add 4, which makes 51. The later push
    // comes out first, so "ab" stands before "12". The read returns these without waiting for 100
    // bytes, as the peer has sent nothing.
    EXPECT_EQ(NetBuf_TimedRead(pair.s, buffer, 100, -1), 51);
    EXPECT_EQ(std::string(buffer, 51), "ab12" + std::string(47, 'x'));
}

TEST(PacketReader, MultiPacketDeliversEachPacketThenEndsAtALengthOfZero) {
    // A request of 100 exceeds either packet, 2 fits "ab" exactly and cuts "cde", and 1 cuts both;
    // the joined content must be the same.
    for (int32_t size : {100, 2, 1}) {
        Pair pair;
        Protocol multi(IOProtocol_MultiPacket);
        WriteAll(pair.peer, Packet("ab") + Packet("cde") + Length(0) + "after");
        libtest::Host host;
        TCPReader r = ReaderOf(pair.s, &multi);
        const auto pieces = Pieces(host, r, size, IOProtocolPacket_Read);
        EXPECT_EQ(Joined(pieces), "abcde");
        // Both packets are waiting, yet one read never joins them: the large request gets "ab" and
        // then "cde".
        if (size == 100) {
            EXPECT_EQ(pieces, (std::vector<std::string>{"ab", "cde"}));
        }
        EXPECT_TRUE(r.AtEnd);
        char rest[16];
        // The zero length has been consumed but nothing after it, so the 5 bytes of "after" are
        // still there.
        EXPECT_EQ(NetBuf_TimedRead(pair.s, rest, 16, -1), 5);
    }
}

TEST(PacketReader, SinglePacketEndsWithoutReadingFurther) {
    Pair pair;
    Protocol single(IOProtocol_SinglePacket);
    WriteAll(pair.peer, Packet("one") + Packet("two"));
    libtest::Host host;
    TCPReader r = ReaderOf(pair.s, &single);
    EXPECT_EQ(Pieces(host, r, 100, IOProtocolPacket_Read), std::vector<std::string>{"one"});
    char rest[16];
    // The second packet is untouched, header included: 4 bytes of length and the 3 of "two" make
    // 7.
    EXPECT_EQ(NetBuf_TimedRead(pair.s, rest, 16, -1), 7);
}

// The fault table of the packet reader: what the source delivers and how
// the connection is left.
TEST(PacketReader, FaultsOfThePeer) {
    struct Case {
        const char* name;
        std::string sent;  // then the peer closes
        std::string delivered;
        bool inError;
    };
    // A peer that closes inside a header or a packet counts as the end of input, and the bytes
    // that did arrive are delivered. Only the negative length is an error, and then "junk" is not
    // delivered. The largest positive length is accepted as it stands, so its 70000 bytes come
    // through.
    const Case cases[] = {
        {"announces 100, sends 50", Length(100) + std::string(50, 'p'), std::string(50, 'p'),
         false},
        {"a 2-byte header", std::string("\0\0", 2), "", false},
        {"length -1", Length(-1) + "junk", "", true},
        {"length 0x7FFFFFFF", Length(0x7FFFFFFF) + std::string(70000, 'q'), std::string(70000, 'q'),
         false},
    };
    for (const Case& c : cases) {
        Pair pair;
        Protocol multi(IOProtocol_MultiPacket);
        WriteAll(pair.peer, c.sent);
        // Closing gives the reader an end of input; without it, the short cases would wait for
        // bytes that never come.
        pair.ClosePeer();
        libtest::Host host;
        TCPReader r = ReaderOf(pair.s, &multi);
        EXPECT_EQ(Joined(Pieces(host, r, 4096, IOProtocolPacket_Read)), c.delivered) << c.name;
        EXPECT_EQ(TCP_Test(pair.s, TCP_IsInError), c.inError) << c.name;
        EXPECT_FALSE(TCP_Test(pair.s, TCP_IsConnected)) << c.name;
        if (c.inError) {
            EXPECT_EQ(ErrorText(pair.s),
                      "EREAD Bad packet length while reading via a packet-oriented I/O protocol.");
        }
    }
}

TEST(EndDelimitedReader, EndsAtTheMarkAndKeepsWhatFollows) {
    Pair pair;
    Protocol marked(IOProtocol_EndDelimited, "\r\n.\r\n");
    WriteAll(pair.peer, "abcde\r\n.\r\nwxyz");
    // Lets the mark and "wxyz" arrive together, so a request of 1024 can reach past the mark and
    // what follows has to be kept for the next read.
    Pause();
    libtest::Host host;
    TCPReader r = ReaderOf(pair.s, &marked);
    EXPECT_EQ(Joined(Pieces(host, r, 1024, IOProtocolEndDelimited_Read)), "abcde");
    EXPECT_TRUE(r.AtEnd);
    char rest[16];
    EXPECT_EQ(NetBuf_TimedRead(pair.s, rest, 16, -1), 4);
    EXPECT_EQ(std::string(rest, 4), "wxyz");
}

TEST(EndDelimitedReader, AOneByteMarkEndsAtItsFirstOccurrence) {
    Pair pair;
    Protocol marked(IOProtocol_EndDelimited, "|");
    // The second mark in the same block shows that the search stops at the first one and does not
    // run on to the last.
    WriteAll(pair.peer, "ab|cd|");
    libtest::Host host;
    TCPReader r = ReaderOf(pair.s, &marked);
    EXPECT_EQ(Joined(Pieces(host, r, 1024, IOProtocolEndDelimited_Read)), "ab");
}

// However the bytes are cut into segments and requests, the content is the
// bytes before the mark and nothing of the mark.
TEST(EndDelimitedReader, AMarkSplitOverSegmentsOrRequests) {
    struct Case {
        const char* name;
        std::vector<std::string> segments;
        int32_t size;
    };
    const std::string content = "hello, world";
    const Case cases[] = {
        {"split mark", {content + "\r\n.", "\r\nrest"}, 1024},
        {"one byte at a time", {}, 1024},
        {"requests smaller than the mark", {content + "\r\n.\r\nrest"}, 2},
        {"one byte requests", {content + "\r", "\n.\r\nrest"}, 1},
    };
    for (const Case& c : cases) {
        std::vector<std::string> segments = c.segments;
        if (segments.empty()) {
            // An empty list stands for one segment per byte: 12 of content, 5 of the mark and 4 of
            // "rest" make 21 segments.
            for (char ch : content + "\r\n.\r\nrest") segments.emplace_back(1, ch);
        }
        Pair pair;
        Protocol marked(IOProtocol_EndDelimited, "\r\n.\r\n");
        // The peer writes from its own thread so that the reader can already be waiting, with part
        // of the mark in hand, when the next segment arrives.
        std::thread peer([&] {
            for (const std::string& s : segments) {
                WriteAll(pair.peer, s);
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        libtest::Host host;
        TCPReader r = ReaderOf(pair.s, &marked);
        EXPECT_EQ(Joined(Pieces(host, r, c.size, IOProtocolEndDelimited_Read)), content) << c.name;
        // The thread uses pair and segments by reference, so it must end before they go out of
        // scope. After it, all of "rest" has been written.
        peer.join();
        EXPECT_TRUE(r.AtEnd) << c.name;
        char rest[16];
        // Asks for exactly 4 bytes, since "rest" may have arrived in several pieces and a plain
        // read could return only the first.
        EXPECT_EQ(NetBuf_TimedRead_n(pair.s, rest, 4, -1), 4) << c.name;
        EXPECT_EQ(std::string(rest, 4), "rest") << c.name;
    }
}

TEST(EndDelimitedReader, BytesBeforeTheEndOfInputAreDelivered) {
    Pair pair;
    Protocol marked(IOProtocol_EndDelimited, "END");
    WriteAll(pair.peer, "no mark here");
    pair.ClosePeer();
    libtest::Host host;
    TCPReader r = ReaderOf(pair.s, &marked);
    EXPECT_EQ(Joined(Pieces(host, r, 1024, IOProtocolEndDelimited_Read)), "no mark here");
    // A peer that closes without sending the mark ends the content normally; the time-out in the
    // next test does leave an error.
    EXPECT_FALSE(TCP_Test(pair.s, TCP_IsInError));
}

// The bytes held back for a mark that may be coming are not lost when no
// more come in time: the read that waited for them delivers them, and the
// connection records the time-out.
TEST(EndDelimitedReader, BytesHeldBackForAMarkAreDeliveredWhenTheWaitTimesOut) {
    struct Case {
        const char* mark;
        int32_t size;
    };
    // Requests of one byte take the held bytes one by one.
    for (const Case& c :
         {Case{"END", 1024}, Case{"\r\n.\r\n", 1024}, Case{"END", 1}, Case{"|", 1024}}) {
        Pair pair;
        Protocol marked(IOProtocol_EndDelimited, c.mark);
        WriteAll(pair.peer, "no mark yet");
        Pause();
        libtest::Host host;
        TCPReader r = ReaderOf(pair.s, &marked, 50);
        EXPECT_EQ(Joined(Pieces(host, r, c.size, IOProtocolEndDelimited_Read)), "no mark yet")
            << c.mark << " " << c.size;
        // The time-out ends the source as well as marking the connection, so a caller looping on
        // AtEnd stops.
        EXPECT_TRUE(r.AtEnd) << c.mark;
        EXPECT_TRUE(TCP_Test(pair.s, TCP_IsInError)) << c.mark;
        EXPECT_EQ(ErrorText(pair.s), "ETIMEDOUT Last read operation timed out.") << c.mark;
    }
}

TEST(TimedRead, ARawReadThatTimesOutRecordsError7AndShuts) {
    Pair pair;
    libtest::Host host;
    // With a limit of 0 and nothing sent, the read times out at once.
    TCPReader r = ReaderOf(pair.s, nullptr, 0);
    int32_t count = -1;
    char buffer[16];
    // Leaves an old error number behind before the read. The text expected below names ETIMEDOUT,
    // so the time-out must be recorded as such and not taken from this leftover.
    SetLastSocketError(EAGAIN);
    IOProtocolNull_Read(host.Environment(), &r, 16, buffer, &count);
    EXPECT_EQ(count, 0);
    EXPECT_TRUE(TCP_Test(pair.s, TCP_IsInError));
    EXPECT_FALSE(TCP_Test(pair.s, TCP_IsConnected));
    EXPECT_EQ(ErrorText(pair.s), "ETIMEDOUT Last read operation timed out.");
}

TEST(EndOfOutput, MultiPacketSendsFourZeroBytesAndRawNothing) {
    struct Case {
        IOProtocolType type;
        std::string mark;
        std::string expected;
    };
    const Case cases[] = {
        {IOProtocol_MultiPacket, "", Packet("data") + Length(0)},
        {IOProtocol_Raw, "", "data"},
        {IOProtocol_EndDelimited, "\r\n.\r\n", "data\r\n.\r\n"},
    };
    for (bool buffering : {false, true}) {
        for (const Case& c : cases) {
            Pair pair(buffering);
            Protocol protocol(c.type, c.mark);
            // Raw output is expressed by having no output protocol, so ending it adds no bytes.
            pair.s->OutputProtocol = c.type == IOProtocol_Raw ? nullptr : &protocol.p;
            // The two paths report success differently: the buffered write answers the number of
            // bytes taken, the direct send answers 1. What the peer receives must be the same.
            if (buffering) {
                EXPECT_EQ(IOBufferWrite(pair.s, "data", 4, -1), 4);
            } else {
                EXPECT_EQ(IOProtocolSend(pair.s, "data", 4, -1), 1);
            }
            // Ending the output must also send data still in the buffer, and send it before the
            // end mark or the zero length.
            EXPECT_EQ(IOProtocolSendClose(pair.s, -1), 1);
            TCPSocketShut(pair.s);
            TCP_WaitForSender(pair.s);
            EXPECT_EQ(ReadAll(pair.peer), c.expected) << c.type << " buffering " << buffering;
        }
    }
}

TEST(EndOfOutput, EachFlushedBufferIsOnePacket) {
    Pair pair;
    Protocol multi(IOProtocol_MultiPacket);
    pair.s->OutputProtocol = &multi.p;
    // With 4 bytes of buffer, "abcdef" sends "abcd" and keeps "ef". The next write fills up with
    // "01" and sends "ef01"; the remaining 8 bytes do not fit the buffer and go out as one packet,
    // not as two of 4. Nothing is then left for the close to send but the zero length.
    pair.s->OutputBufferSize = 4;
    EXPECT_EQ(IOBufferWrite(pair.s, "abcdef", 6, -1), 6);
    EXPECT_EQ(IOBufferWrite(pair.s, "0123456789", 10, -1), 10);
    EXPECT_EQ(IOProtocolSendClose(pair.s, -1), 1);
    TCPSocketShut(pair.s);
    EXPECT_EQ(ReadAll(pair.peer), Packet("abcd") + Packet("ef01") + Packet("23456789") + Length(0));
}

namespace {

// Calls a reading function of a connection: its stream result.
std::string CallRead(Pair& pair, void (*function)(ZQXF_ExternalFunction_type*),
                     const std::function<void(libtest::Host&)>& arguments) {
    libtest::Host host;
    host.Reset(libtest::Kind::Stream);
    // The connection is the first argument of these functions, so it is added before the caller's
    // own arguments.
    host.AddOpaque(&pair.s->Header);
    arguments(host);
    function(host.Call());
    EXPECT_FALSE(host.faulted) << host.fault;
    return host.streamResult;
}

std::string GetLine(Pair& pair, bool several) {
    return CallRead(pair, TCPConnectionGetLine, [several](libtest::Host& host) {
        host.AddSwitch(several);
        host.AddMissing(libtest::Kind::Counter);
    });
}

std::string GetCharacters(Pair& pair, int32_t minimum, int32_t maximum) {
    // The tests pass -1 for the bound they leave unset, either the minimum or the maximum.
    return CallRead(pair, TCPConnectionGetCharacters, [=](libtest::Host& host) {
        host.AddCounter(minimum);
        host.AddCounter(maximum);
        host.AddMissing(libtest::Kind::Counter);
    });
}

}  // namespace

TEST(GetLine, LinesAreEndedByCRLFWhateverEndedThemOnTheWire) {
    // left is what a second read must still find after the line, which shows that nothing read
    // ahead was lost.
    struct Case {
        const char* name;
        std::vector<std::string> segments;
        bool several;
        std::string line;
        std::string left;
    };
    // The 507 letters and the CR make 508 bytes, which puts the LF at the start of the next block.
    // A CR counts as part of the line end only when an LF follows, so "a\rb\r" and "c\n" give one
    // line with both CRs kept. When several lines are read, the empty line that ends them is
    // consumed but not returned.
    const Case cases[] = {
        {"several lines to the empty one",
         {"one\r\ntwo\r\n\r\nwxyz"},
         true,
         "one\r\ntwo\r\n",
         "wxyz"},
        {"one line", {"one\r\ntwo\r\n"}, false, "one\r\n", "two\r\n"},
        {"LF alone", {"abc\ndef"}, false, "abc\r\n", "def"},
        {"CR and LF in two blocks",
         {std::string(507, 'x') + "\r\nend"},
         false,
         std::string(507, 'x') + "\r\n",
         "end"},
        {"CR and LF in two segments", {"abc\r", "\ndef"}, false, "abc\r\n", "def"},
        {"a CR inside the line", {"a\rb\r", "c\n"}, false, "a\rb\rc\r\n", ""},
        {"an empty line with a CR ends several", {"x\n\r\nrest"}, true, "x\r\n", "rest"},
        {"a line longer than a block, the lines after it held",
         {std::string(600, 'y') + "\nab\ncd\n"},
         false,
         std::string(600, 'y') + "\r\n",
         "ab\ncd\n"},
        {"several lines after a long one",
         {std::string(600, 'y') + "\nab\n\ncd"},
         true,
         std::string(600, 'y') + "\r\nab\r\n",
         "cd"},
    };
    for (const Case& c : cases) {
        Pair pair;
        for (const std::string& s : c.segments) {
            WriteAll(pair.peer, s);
            // Keeps the segments apart, so that a CR can be read before its LF has arrived.
            Pause();
        }
        EXPECT_EQ(GetLine(pair, c.several), c.line) << c.name;
        // With nothing expected to remain the second read is left out, because the peer is still
        // open and sends no more.
        if (!c.left.empty()) {
            EXPECT_EQ(GetCharacters(pair, -1, 100), c.left) << c.name;
        }
    }
}

TEST(GetLine, BytesPushedBackAreReadyWithoutWaiting) {
    Pair pair;
    WriteAll(pair.peer, "line\nmore");
    Pause();
    EXPECT_EQ(GetLine(pair, false), "line\r\n");
    libtest::Host host;
    host.Reset(libtest::Kind::Switch);
    host.AddOpaque(&pair.s->Header);
    host.AddMissing(libtest::Kind::Counter);
    // Reading the line also took "more" off the socket, so those bytes now wait in the push-back
    // buffer. A check of the socket alone would answer false.
    TCPConnectionHasCharactersToRead(host.Call());
    EXPECT_TRUE(host.switchResult);
}

TEST(GetCharacters, AMinimumWaitsForEveryByteAndAMaximumTakesWhatWaits) {
    Pair pair;
    std::thread peer([&] {
        WriteAll(pair.peer, "1234");
        Pause();
        WriteAll(pair.peer, "567890");
    });
    // The first 4 bytes do not meet the minimum of 10, so the call must go on waiting for the 6
    // that follow the pause.
    EXPECT_EQ(GetCharacters(pair, 10, -1), "1234567890");
    peer.join();
    WriteAll(pair.peer, "abc");
    Pause();
    // Without a minimum, the 3 waiting bytes are returned at once, though the maximum would allow
    // 100.
    EXPECT_EQ(GetCharacters(pair, -1, 100), "abc");
}
