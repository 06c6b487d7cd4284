// Channels: every kind and open mode, line-end folding of the text groups,
// the in-memory channel's hand-over from compiler to run time, the
// compressing channel, and refusal of stale records.
#include "system_layer_fixture.h"

#include "system/codec.h"

#include <csignal>
#include <random>

#include <fcntl.h>
#include <unistd.h>

namespace {

using qt_test::SystemLayerFixture;

// In these tests a fourth argument to the fixture's open is the result expected when the open is
// to be refused.
class Channels : public SystemLayerFixture {};

// Modes 1 and 10 turn a carriage return, with or without a line feed after it, into one line feed;
// modes 4 and 7 pass the bytes unchanged. Reading in pieces of 1, 2 and 3 bytes puts the boundary
// between reads inside a pair, where folding must still give one line end.
TEST_F(Channels, TextModesFoldLineEndsAlsoAcrossReads) {
    writeFile("t", "a\r\nb\rc\n\r\r\nd\r");
    struct Case {
        int32_t mode;
        const char* expect;
    };
    const Case cases[] = {
        {1, "a\nb\nc\n\n\nd\n"},
        {10, "a\nb\nc\n\n\nd\n"},
        {4, "a\r\nb\rc\n\r\r\nd\r"},
        {7, "a\r\nb\rc\n\r\r\nd\r"},
    };
    for (const auto& c : cases)
        for (size_t piece : {1, 2, 3, 4096}) {
            VHsys_channel* ch = open(path("t"), -1, c.mode);
            ASSERT_NE(ch, nullptr);
            EXPECT_EQ(readAll(ch, piece), c.expect) << "mode " << c.mode << " piece " << piece;
            // 1 means that the input is exhausted; 2, seen in later tests, means that there is
            // more to read.
            EXPECT_EQ(ch->endOfInput(ch), 1);
            EXPECT_EQ(ch->close(ch), 1);
        }
}

TEST_F(Channels, CarriageReturnAtTheEndOfABufferFoldsWithTheNextLineFeed) {
    // The carriage return is the last byte of the first 4096-byte buffer (mode
    // 1) or of the first system read (mode 10).
    std::string content(4095, 'x');
    // The line feed is byte 4097, just past the first buffer.
    content += "\r\ny";
    writeFile("t", content);
    for (int32_t mode : {1, 10}) {
        VHsys_channel* ch = open(path("t"), -1, mode);
        std::string first(4096, '\0');
        size_t n = 0;
        // The carriage return is delivered as a line feed before its follower has been seen. The
        // channel must remember this and drop the line feed that starts the next buffer, leaving
        // only "y".
        ASSERT_EQ(ch->read(ch, 4096, first.data(), &n), 1);
        EXPECT_EQ(n, 4096u);
        EXPECT_EQ(first.back(), '\n');
        EXPECT_EQ(readAll(ch, 100), "y") << mode;
        ch->close(ch);
    }
}

TEST_F(Channels, WriteAppendAndNoLineEndConversion) {
    // Every kind that names a file as it stands, in every form group.
    const int32_t kinds[] = {-4, -1, 2, 3, 4};
    // Modes come in four groups of three: 3 * group + 1 reads, + 2 writes and + 3 appends. Group
    // 2, for example, writes with mode 8 and appends with 9. The later use of kinds[group + 1] is
    // why there are five kinds for four groups.
    for (int32_t group = 0; group < 4; ++group) {
        std::string name = path("w" + std::to_string(group));
        VHsys_channel* w = open(name, kinds[group], 3 * group + 2);
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(w->kind, kinds[group]);
        // The mixed line ends must reach the file unchanged in the text groups too, since folding
        // applies to reading only.
        EXPECT_EQ(w->write(w, 4, "a\r\nb"), 1);
        EXPECT_EQ(w->close(w), 1);
        VHsys_channel* a = open(name, 2, 3 * group + 3);
        EXPECT_EQ(a->write(a, 2, "\rc"), 1);
        EXPECT_EQ(a->close(a), 1);
        EXPECT_EQ(readFile("w" + std::to_string(group)), "a\r\nb\rc") << group;
        // Writing truncates.
        w = open(name, kinds[group + 1], 3 * group + 2);
        EXPECT_EQ(w->write(w, 1, "z"), 1);
        EXPECT_EQ(w->close(w), 1);
        EXPECT_EQ(readFile("w" + std::to_string(group)), "z");
    }
}

TEST_F(Channels, BufferedWritesReachTheFileOnFlushAndWhenTheBufferFills) {
    VHsys_channel* w = open(path("b"), -1, 5);
    EXPECT_EQ(w->write(w, 3, "abc"), 1);
    // Mode 5 buffers its output, so the file stays empty until the flush.
    EXPECT_EQ(readFile("b"), "");
    EXPECT_EQ(w->flush(w), 1);
    EXPECT_EQ(readFile("b"), "abc");
    EXPECT_EQ(w->write(w, 3, "def"), 1);
    std::string big(5000, 'q');
    EXPECT_EQ(w->write(w, big.size(), big.data()), 1);
    // After the flushed 3 bytes, "def" and 5000 more make 5003. The first full buffer of 4096 goes
    // out and 907 bytes wait for the flush of all channels.
    EXPECT_EQ(readFile("b").size(), 3u + 4096u);
    EXPECT_EQ(VHsys_FlushAllChannels(), 1);
    EXPECT_EQ(readFile("b"), "abcdef" + big);
    EXPECT_EQ(w->close(w), 1);
}

TEST_F(Channels, DirectAppendsShareTheWriteBufferInOrder) {
    VHsys_channel* w = open(path("d"), -1, 5);
    // Puts bytes straight into the channel's write buffer. Mixed with write, the pieces must keep
    // the order of the calls.
    EXPECT_TRUE(VHsys_AppendToChannelBuffer(w, "ab", 2));
    EXPECT_EQ(w->write(w, 1, "c"), 1);
    EXPECT_TRUE(VHsys_AppendToChannelBuffer(w, "d", 1));
    EXPECT_EQ(readFile("d"), "");
    // A piece that would fill the buffer is left to the write operation.
    std::string big(VHsys_channelBufferSize, 'q');
    // A refused append must leave nothing behind, because the caller then passes the same bytes to
    // write; the file shows them once.
    EXPECT_FALSE(VHsys_AppendToChannelBuffer(w, big.data(), big.size()));
    EXPECT_EQ(w->write(w, big.size(), big.data()), 1);
    EXPECT_TRUE(VHsys_AppendToChannelBuffer(w, "e", 1));
    EXPECT_EQ(w->close(w), 1);
    EXPECT_EQ(readFile("d"), "abcd" + big + "e");
    // Reading channels and closed records show no buffer.
    VHsys_channel* r = open(path("d"), -1, 4);
    EXPECT_FALSE(VHsys_AppendToChannelBuffer(r, "x", 1));
    EXPECT_EQ(r->close(r), 1);
    EXPECT_FALSE(VHsys_AppendToChannelBuffer(w, "x", 1));
    // Mode 8 writes without a buffer, so there is nothing to append to.
    VHsys_channel* raw = open(path("u"), -1, 8);
    EXPECT_FALSE(VHsys_AppendToChannelBuffer(raw, "x", 1));
    EXPECT_EQ(raw->close(raw), 1);
}

TEST_F(Channels, OpenFailures) {
    VHsys_channel* c = nullptr;
    // Result 2 means that the system could not open the file; 5 means that the kind or mode itself
    // is invalid, whether or not the file exists.
    EXPECT_EQ(VHsys_OpenChannelByName(dir.c_str(), -1, 1, &c), 2);  // a directory
    EXPECT_EQ(VHsys_OpenChannelByName(path("none").c_str(), -1, 1, &c), 2);  // missing
    EXPECT_EQ(VHsys_OpenChannelByName(path("none").c_str(), 7, 1, &c), 5);  // no such kind
    EXPECT_EQ(VHsys_OpenChannelByName(path("none").c_str(), 0, 1, &c), 5);
    EXPECT_EQ(VHsys_OpenChannelByName(path("none").c_str(), -1, 13, &c), 5);
    // Writing creates a missing file but not a missing directory.
    EXPECT_EQ(VHsys_OpenChannelByName(path("no/dir/f").c_str(), -1, 2, &c), 2);
}

TEST_F(Channels, IncludeAndSubmitKindsSearchTheirLists) {
    writeFile("incx.xin", "included");
    writeFile("sub/", "");
    // The search path and the name are joined without a separator: the path ending in "inc" plus
    // "x.xin" gives "incx.xin", the file written above.
    ASSERT_EQ(VHsys_AddSearchPath(-2, path("inc").c_str()), 1);  // no trailing slash: joined as is
    VHsys_channel* c = open("x.xin", -2, 1);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(std::string(c->name), path("incx.xin"));
    EXPECT_EQ(readAll(c, 64), "included");
    c->close(c);
    // Each kind has its own list, so the path added for kind -2 does not help kind -3.
    open("x.xin", -3, 1, 2);  // not on the submit list
    ASSERT_EQ(VHsys_AddSearchPath(-3, (dir + "/").c_str()), 1);
    writeFile("s.xom", "submitted");
    c = open("s.xom", -3, 4);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(readAll(c, 64), "submitted");
    c->close(c);
}

TEST_F(Channels, InMemoryChannelSurvivesTheCompilersClose) {
    open("InMemoryFile", 6, 4, 5);  // nothing written yet
    VHsys_channel* w = open("InMemoryFile", 6, 5);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->kind, 6);
    std::string image;
    for (int i = 0; image.size() < 3 * VHsys_memoryBlockData + 100; ++i)
        image += "word" + std::to_string(i) + ";";
    // Writing 10 bytes first makes the long second write start inside a block, and the image is
    // long enough to spread over more than three blocks.
    EXPECT_EQ(w->write(w, 10, image.data()), 1);
    EXPECT_EQ(w->write(w, image.size() - 10, image.data() + 10), 1);
    open("InMemoryFile", 6, 6, 5);  // appending is refused
    // The contents outlive this close because the channel has not been released yet. Release must
    // come before the reader's close, which then frees the memory.
    EXPECT_EQ(w->close(w), 1);  // count 0: kept for the run time
    open("other", 6, 5, 5);  // closed and not released: no more writing

    EXPECT_EQ(VHsys_ReleaseInMemoryChannel("InMemoryFile", 6), 1);
    VHsys_channel* r = open("InMemoryFile", 6, 4);
    // Reading opens the very record that was written, so nothing is copied between the two sides.
    ASSERT_EQ(r, w);
    std::string back(image.size(), '\0');
    size_t n = 0;
    EXPECT_EQ(r->endOfInput(r), 2);
    EXPECT_EQ(r->read(r, back.size(), back.data(), &n), 1);
    EXPECT_EQ(n, image.size());
    EXPECT_EQ(back, image);
    EXPECT_EQ(r->endOfInput(r), 1);
    char more[8];
    // Reading past the end gives 2 with a count of 0, and does not repeat old data.
    EXPECT_EQ(r->read(r, sizeof more, more, &n), 2);  // the chain ends first
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(r->close(r), 1);  // released: freed
    // Once freed, the record refuses calls with 5, and the name cannot be opened for reading
    // again.
    EXPECT_EQ(r->read(r, sizeof more, more, &n), 5);
    open("InMemoryFile", 6, 4, 5);
}

TEST_F(Channels, InMemoryReadStartsOverForEachFirstReader) {
    VHsys_channel* w = open("InMemoryFile", 6, 2);
    w->write(w, 6, "abcdef");
    w->close(w);
    // The channel is never released here, so closing the reader keeps the contents. The second
    // pass must start at "abcd" again and not go on with "ef".
    for (int pass = 0; pass < 2; ++pass) {
        VHsys_channel* r = open("InMemoryFile", 6, 1);
        char buffer[4];
        size_t n = 0;
        EXPECT_EQ(r->read(r, 4, buffer, &n), 1);
        EXPECT_EQ(std::string(buffer, n), "abcd");
        r->close(r);
    }
    EXPECT_EQ(VHsys_ReleaseInMemoryChannel("x", 0), 0);
    EXPECT_EQ(VHsys_ReleaseInMemoryChannel("x", 2), 1);
}

TEST_F(Channels, StaleAndClosedRecordsAreRefused) {
    writeFile("f", "data");
    VHsys_channel* c = open(path("f"), -1, 1);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->close(c), 1);
    char buffer[8];
    size_t n;
    // The operations of a closed record can still be called, but each answers 5 instead of using
    // the closed file. A second close is refused in the same way.
    EXPECT_EQ(c->read(c, 8, buffer, &n), 5);
    EXPECT_EQ(c->write(c, 1, "x"), 5);
    EXPECT_EQ(c->flush(c), 5);
    EXPECT_EQ(c->endOfInput(c), 5);
    EXPECT_EQ(c->status(c), 5);
    EXPECT_EQ(c->close(c), 5);
    EXPECT_FALSE(VHsys_ChannelIsClaimed(c));

    // A record of an earlier run: same memory, other stamp.
    VHsys_channel* d = open(path("f"), -1, 1);
    uint32_t stamp = VHsys_CurrentRunStamp();
    // A record carries the stamp of the run that opened it and is refused while the current stamp
    // differs.
    VHsys_SetRunStamp(stamp + 1);
    EXPECT_EQ(d->read(d, 8, buffer, &n), 5);
    EXPECT_EQ(d->close(d), 5);
    EXPECT_EQ(VHsys_FlushAllChannels(), 0);
    VHsys_SetRunStamp(stamp);
    // With the old stamp back the record works again, which shows that the refused read and close
    // left it untouched.
    EXPECT_EQ(d->read(d, 8, buffer, &n), 1);
    EXPECT_EQ(d->close(d), 1);
}

TEST_F(Channels, StandardChannelsAreReusedAndStandardInputCanBeClaimed) {
    VHsys_channel* out1 = open("", -6, 11);
    VHsys_channel* out2 = open("", -6, 2);
    // Opening standard output again returns the same record and raises its count, even in another
    // mode. Each open needs its own close.
    ASSERT_EQ(out1, out2);
    EXPECT_EQ(out1->openCount, 2);
    EXPECT_STREQ(out1->name, "stdout");
    EXPECT_EQ(out1->close(out1), 1);
    EXPECT_EQ(out1->close(out1), 1);

    EXPECT_EQ(VHsys_ClaimStandardInput(), 0);  // no record yet
    VHsys_channel* in = open("", -5, 1);
    ASSERT_NE(in, nullptr);
    // Standard input can be claimed once, and only after a record for it exists. While it is
    // claimed, opening it again fails with 2.
    EXPECT_EQ(VHsys_ClaimStandardInput(), 1);
    EXPECT_EQ(VHsys_ClaimStandardInput(), 0);
    EXPECT_TRUE(VHsys_ChannelIsClaimed(in));
    open("", -5, 1, 2);
    EXPECT_EQ(VHsys_CloseStandardChannel(-5), 1);
    EXPECT_EQ(VHsys_CloseStandardChannel(-5), 1);  // the slot is empty now
}

TEST_F(Channels, BrokenPipeGivesStatusTwoAndLaterWritesAreDropped) {
    // Without this the write to the broken pipe would end the test process by signal instead of
    // returning an error.
    auto previous = std::signal(SIGPIPE, SIG_IGN);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    // Opening the pipe through its /proc name lets a channel kind that takes file names write to
    // it. This relies on Linux.
    std::string name = "/proc/self/fd/" + std::to_string(fds[1]);
    VHsys_channel* c = open(name, -1, 8);
    ASSERT_NE(c, nullptr);
    // Mode 8 does not buffer, so the failure shows at the first write. The channel remembers it as
    // status 2, and later writes report success while their bytes are dropped.
    EXPECT_EQ(c->write(c, 3, "abc"), 5);
    EXPECT_EQ(c->status(c), 2);
    EXPECT_EQ(c->write(c, 3, "abc"), 1);  // dropped
    EXPECT_EQ(c->flush(c), 1);
    c->close(c);
    close(fds[1]);
    std::signal(SIGPIPE, previous);
}

TEST_F(Channels, CompressingChannelIsSharedWhileOpen) {
    VHsys_channel* a = open(path("z"), 5, 5);
    VHsys_channel* b = open(path("other"), 5, 5);
    // While a compressing channel is open, a second open returns it whatever name is given;
    // "other" is not used. It stays usable until the count falls to 0.
    ASSERT_EQ(a, b);
    EXPECT_EQ(a->openCount, 2);
    EXPECT_EQ(a->write(a, 4, "AAAA"), 1);
    EXPECT_EQ(a->close(a), 1);
    EXPECT_EQ(a->write(a, 0, ""), 1);  // still open
    EXPECT_EQ(a->close(a), 1);
    // The file holds 16-bit codes, low byte first: 169, 169 and 360. The explicit length 6 is
    // needed because the literal contains zero bytes.
    EXPECT_EQ(readFile("z"), std::string("\xA9\x00\xA9\x00\x68\x01", 6));
    VHsys_channel* e = open(path("empty"), 5, 5);
    EXPECT_EQ(e->close(e), 1);
    EXPECT_EQ(readFile("empty"), "");
}

TEST_F(Channels, CompressingChannelRoundTripsAMebibyte) {
    // A fixed seed gives the same data on every run. Repetitive markup, random bytes and long runs
    // of one letter are mixed to exercise the codec in different ways.
    std::mt19937 rng(42);
    std::string data;
    while (data.size() < (1u << 20)) {
        switch (rng() % 3) {
        case 0: data += "<entry key=\"" + std::to_string(rng() % 500) + "\">text</entry>\n"; break;
        case 1:
            for (int i = 0; i < 64; ++i) data.push_back(static_cast<char>(rng()));
            break;
        default: data.append(rng() % 200, static_cast<char>('a' + rng() % 26));
        }
    }
    data.resize(1u << 20);
    VHsys_channel* w = open(path("big.csc"), 5, 5);
    for (size_t at = 0; at < data.size();) {
        // Pieces of 1 to 10000 bytes let the writes end at arbitrary points, so the codec must
        // carry its state from one call to the next.
        size_t n = std::min<size_t>(1 + rng() % 10000, data.size() - at);
        ASSERT_EQ(w->write(w, n, data.data() + at), 1);
        at += n;
    }
    ASSERT_EQ(w->close(w), 1);
    std::string file = readFile("big.csc");
    ASSERT_EQ(file.size() % 2, 0u);
    bool reset = false;
    // Joins each pair of bytes, low byte first, and looks for the code 2048, stored as 0x00 0x08.
    // The data must be long enough for it to appear at least once.
    for (size_t i = 0; i < file.size(); i += 2)
        reset |= (static_cast<uint8_t>(file[i]) | static_cast<uint8_t>(file[i + 1]) << 8) == 2048;
    EXPECT_TRUE(reset);
    EXPECT_LT(file.size(), data.size());

    VHsys_channel* r = open(path("big.csc"), 5, 4);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->endOfInput(r), 2);
    std::string back;
    std::vector<char> buffer(7777);
    for (;;) {
        size_t n = 0;
        int32_t result = r->read(r, buffer.size(), buffer.data(), &n);
        // The bytes are added before the result is checked, because the read that meets the end
        // may still deliver some.
        back.append(buffer.data(), n);
        if (result != 1) break;
    }
    EXPECT_EQ(back.size(), data.size());
    EXPECT_TRUE(back == data);
    EXPECT_EQ(r->endOfInput(r), 1);
    EXPECT_EQ(r->close(r), 1);
}

TEST_F(Channels, CorruptCompressedFileIsAReadError) {
    writeFile("bad.csc", std::string("\xA9\x00\x32\x00", 4));  // 169, then 50
    VHsys_channel* r = open(path("bad.csc"), 5, 1);
    char buffer[16];
    size_t n = 0;
    // The bad code gives 5, unlike the 2 for a normal end of input, and the channel can still be
    // closed.
    EXPECT_EQ(r->read(r, sizeof buffer, buffer, &n), 5);
    EXPECT_EQ(r->close(r), 1);
}

TEST_F(Channels, ShutdownClosesEverythingLeftOpen) {
    VHsys_channel* f = open(path("left"), -1, 2);
    f->write(f, 4, "kept");
    open(path("left2"), -1, 5);  // a second user of nothing: just left open
    VHsys_channel* m = open("InMemoryFile", 6, 5);
    m->write(m, 1, "x");
    open("", -7, 11);
    // Shutdown must write out and close what the test left open, whatever its kind. Afterwards the
    // records of both the file and the in-memory channel refuse writes.
    EXPECT_EQ(VHsys_CloseChannelsAtShutdown(), 1);
    EXPECT_EQ(readFile("left"), "kept");
    EXPECT_EQ(f->write(f, 1, "x"), 5);
    EXPECT_EQ(m->write(m, 1, "x"), 5);
}

}  // namespace
