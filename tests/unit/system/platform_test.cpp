// The platform layer, the services table slots and the support formatters.
#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "support_fixture.h"
#include "system/channels.h"
#include "system/posix.h"

namespace {

using qt_test::SupportFixture;

// Exercises the operating system layer against real files, shell commands and pipes, then the
// services table and its wrappers. Platform tests each get a fresh directory under /tmp, which is
// removed afterwards with whatever the test left in it. Services tests feed text values piece by
// piece through PieceReader and call either a slot of the context's services table or the function
// around it. GuardedCalls replaces slots with simple functions, to show which answers a wrapper
// returns to its caller and which it turns into a fatal error that ends the guarded call.
class TempDir : public ::testing::Test {
  protected:
    std::string dir;
    void SetUp() override {
        char pattern[] = "/tmp/qt_platform_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        VHsys_StartPlatform();
    }
    void TearDown() override {
        std::string command = "rm -rf '" + dir + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }
};

using Platform = TempDir;

TEST_F(Platform, FileInformation) {
    uint32_t bits = 99;
    std::string missing = dir + "/missing";
    VHsys_GetFileInformation(missing.c_str(), &bits);
    EXPECT_EQ(bits, 8u) << "a missing file in a writable directory can be created";
    std::string deep = dir + "/no/such/file";
    VHsys_GetFileInformation(deep.c_str(), &bits);
    EXPECT_EQ(bits, 0u);
    std::string file = dir + "/f";
    FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    chmod(file.c_str(), 0644);
    VHsys_GetFileInformation(file.c_str(), &bits);
    // The answer is a set of bits: 1 for an entry that exists, 16 for an ordinary file and 2 for a
    // directory. 8 stands for writing or, on a missing name, creating.
    EXPECT_EQ(bits, 1u + 16 + 4 + 8);
    VHsys_GetFileInformation(dir.c_str(), &bits);
    EXPECT_EQ(bits, 1u + 2 + 4 + 8);
}

TEST_F(Platform, DirectoryOfAnotherUser) {
    if (getuid() != 0) GTEST_SKIP() << "needs to change a directory's owner";
    std::string sub = dir + "/other";
    ASSERT_EQ(mkdir(sub.c_str(), 0755), 0);
    ASSERT_EQ(chown(sub.c_str(), 65534, 65534), 0);
    chmod(sub.c_str(), 0755);
    uint32_t bits = 0;
    VHsys_GetFileInformation(sub.c_str(), &bits);
    // Bit 8 is clear although the test runs as root, who could write here, so the answer follows
    // the owner and mode rather than a trial of access.
    EXPECT_EQ(bits, 1u + 2 + 4);
}

TEST_F(Platform, ShellCommandStatus) {
    struct Case {
        const char* command;
        int32_t status;
    } cases[] = {{"", 0},
                 {"exit 3", 3},
                 {"true", 0},
                 {"qt_no_such_command_here 2>/dev/null", 127},
                 {"kill -TERM $$", 128 + SIGTERM},
                 {"kill -KILL $$", 128 + SIGKILL}};
    for (const auto& c : cases) {
        int32_t status = -5;
        EXPECT_EQ(VHsys_RunShellCommand(c.command, &status), 1) << c.command;
        EXPECT_EQ(status, c.status) << c.command;
    }
}

TEST_F(Platform, ReadWriteAndEnd) {
    std::string file = dir + "/rw";
    VHsys_fileRecord* w = nullptr;
    ASSERT_EQ(VHsys_OpenFile(file.c_str(), 5, &w), 1);
    EXPECT_EQ(VHsys_WriteFile(5, "hello", w), 1);
    EXPECT_EQ(VHsys_ReleaseFile(w), 1);
    VHsys_fileRecord* a = nullptr;
    ASSERT_EQ(VHsys_OpenFile(file.c_str(), 6, &a), 1);
    EXPECT_EQ(VHsys_WriteFile(3, "!!!", a), 1);
    EXPECT_EQ(VHsys_ReleaseFile(a), 1);
    VHsys_fileRecord* r = nullptr;
    ASSERT_EQ(VHsys_OpenFile(file.c_str(), 4, &r), 1);
    char buffer[32];
    size_t n = 0;
    EXPECT_EQ(VHsys_ReadFile(r, sizeof buffer, buffer, &n), 1);
    EXPECT_EQ(std::string(buffer, n), "hello!!!");
    // All eight bytes have been read, yet the end is reported only after a further read brings
    // nothing. That read still answers 1, so a caller must look at n to see the end.
    EXPECT_EQ(VHsys_AtEndOfFile(r), 0);
    EXPECT_EQ(VHsys_ReadFile(r, sizeof buffer, buffer, &n), 1);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(VHsys_AtEndOfFile(r), 1);
    EXPECT_EQ(VHsys_ReleaseFile(r), 1);
    EXPECT_EQ(VHsys_OpenFile(file.c_str(), 7, &r), 5);
    EXPECT_EQ(VHsys_OpenFile((dir + "/none").c_str(), 4, &r), 2);
    EXPECT_EQ(VHsys_RemoveFileByName(file.c_str()), 1);
    EXPECT_EQ(VHsys_RemoveFileByName(file.c_str()), 0);
}

// A file written from its start: one that holds text is emptied first, an
// empty one is written as it is, and one that is not there is not made.
TEST_F(Platform, OpenFileEmptied) {
    std::string file = dir + "/emptied";
    VHsys_fileRecord* w = nullptr;
    EXPECT_EQ(VHsys_OpenFileEmptied(file.c_str(), &w), 2);
    ASSERT_EQ(VHsys_OpenFile(file.c_str(), 5, &w), 1);
    EXPECT_EQ(VHsys_WriteFile(11, "hello world", w), 1);
    EXPECT_EQ(VHsys_ReleaseFile(w), 1);
    // Each text is shorter than what the file held before, so a missed truncation would show:
    // "abc" over "hello world" would read back as "abclo world".
    for (const char* text : {"abc", "de"}) {
        ASSERT_EQ(VHsys_OpenFileEmptied(file.c_str(), &w), 1);
        EXPECT_EQ(VHsys_WriteFile(std::strlen(text), text, w), 1);
        EXPECT_EQ(VHsys_ReleaseFile(w), 1);
        VHsys_fileRecord* r = nullptr;
        ASSERT_EQ(VHsys_OpenFile(file.c_str(), 4, &r), 1);
        char buffer[32];
        size_t n = 0;
        EXPECT_EQ(VHsys_ReadFile(r, sizeof buffer, buffer, &n), 1);
        EXPECT_EQ(std::string(buffer, n), text);
        EXPECT_EQ(VHsys_ReleaseFile(r), 1);
    }
    // Opening and releasing without a write leaves the file empty, which sets up the empty case
    // for the next open.
    ASSERT_EQ(VHsys_OpenFileEmptied(file.c_str(), &w), 1);
    EXPECT_EQ(VHsys_ReleaseFile(w), 1);
    ASSERT_EQ(VHsys_OpenFileEmptied(file.c_str(), &w), 1);
    EXPECT_EQ(VHsys_WriteFile(1, "x", w), 1);
    EXPECT_EQ(VHsys_ReleaseFile(w), 1);
    VHsys_fileRecord* r = nullptr;
    ASSERT_EQ(VHsys_OpenFile(file.c_str(), 4, &r), 1);
    char buffer[32];
    size_t n = 0;
    EXPECT_EQ(VHsys_ReadFile(r, sizeof buffer, buffer, &n), 1);
    EXPECT_EQ(std::string(buffer, n), "x");
    EXPECT_EQ(VHsys_ReleaseFile(r), 1);
    EXPECT_EQ(VHsys_RemoveFileByName(file.c_str()), 1);
}

TEST_F(Platform, ExclusiveCreate) {
    std::string file = dir + "/excl";
    VHsys_fileRecord* r = nullptr;
    ASSERT_EQ(VHsys_CreateExclusiveFile(file.c_str(), &r), 1);
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    VHsys_ReleaseFile(r);
    EXPECT_EQ(VHsys_CreateExclusiveFile(file.c_str(), &r), 2);
    std::string link = dir + "/link";
    ASSERT_EQ(symlink((dir + "/target").c_str(), link.c_str()), 0);
    // The link points at a name that does not exist, so an ordinary create would make the target
    // through it. The access check below shows that it was not made.
    EXPECT_EQ(VHsys_CreateExclusiveFile(link.c_str(), &r), 2)
        << "a symbolic link is never followed";
    EXPECT_NE(access((dir + "/target").c_str(), F_OK), 0);
}

TEST_F(Platform, BrokenPipe) {
    // By default SIGPIPE would end the test program. When it is ignored, the write to a pipe with
    // no reader fails with an error that the layer can report.
    auto previous = signal(SIGPIPE, SIG_IGN);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    FILE* stream = fdopen(fds[1], "w");
    VHsys_fileRecord* r = nullptr;
    ASSERT_EQ(VHsys_WrapStream(stream, 1, &r), 1);
    // Three bytes would fit in a stream buffer, so the 5 shows that the write reaches the pipe
    // within this call.
    EXPECT_EQ(VHsys_WriteFile(3, "abc", r), 5);
    EXPECT_EQ(VHsys_FileErrorKind(r), 2);
    EXPECT_EQ(VHsys_ReleaseFile(r), 1);
    // Releasing the record of a wrapped stream leaves the stream open, so the caller closes it.
    std::fclose(stream);
    signal(SIGPIPE, previous);
}

TEST(PlatformModes, Dispositions) {
    VHsys_StartPlatform();
    // The dispositions repeat in threes as 4 + (mode - 1) % 3, so mode 11 gives 4 + 1 = 5.
    const int32_t expected[] = {4, 5, 6, 4, 5, 6, 4, 5, 6, 4, 5, 6};
    for (int32_t mode = 1; mode <= 12; ++mode)
        EXPECT_EQ(VHsys_ModeDisposition(mode), expected[mode - 1]) << mode;
    EXPECT_EQ(VHsys_ModeDisposition(0x40000000 | 11), 5) << "the two top bits are ignored";
}

// A text value read in pieces of a fixed size.
struct PieceReader {
    // Must stay the first member: the callbacks receive a pointer to it and cast that back to the
    // whole reader.
    VHvm_textValue value;
    std::string text;
    // Must be above 0, or next would never move on and a loop that waits for atEnd would not
    // finish.
    size_t pieceSize;
    size_t position = 0;

    PieceReader(std::string t, size_t size) : value{}, text(std::move(t)), pieceSize(size) {
        value.nextPiece = next;
        value.rewind = rewind;
        value.totalLength = static_cast<uint32_t>(text.size());
        value.atEnd = text.empty();
    }
    // "exit 3" in pieces of 2 comes as "ex", "it" and " 3". atEnd is set together with the last
    // piece, not by a later empty one. The piece points into text and is not a copy.
    static int32_t next(VHvm_textValue* v) {
        auto* self = reinterpret_cast<PieceReader*>(v);
        size_t n = std::min(self->pieceSize, self->text.size() - self->position);
        v->piece = self->text.data() + self->position;
        v->pieceLength = static_cast<uint32_t>(n);
        self->position += n;
        v->atEnd = self->position >= self->text.size();
        return 1;
    }
    static int32_t rewind(VHvm_textValue* v) {
        auto* self = reinterpret_cast<PieceReader*>(v);
        self->position = 0;
        v->atEnd = self->text.empty();
        return 1;
    }
};

class Services : public SupportFixture {};

TEST_F(Services, SlotsWithoutSideEffects) {
    VHsys_services& s = context.services;
    EXPECT_EQ(s.unsupported(), 5);
    EXPECT_EQ(s.noOperation(), 1);
    EXPECT_EQ(s.imageCheckWord, 56u);
    PieceReader empty("", 8);
    EXPECT_EQ(s.removeFile(&empty.value), 2);
    uint32_t info = 99;
    EXPECT_EQ(s.fileInfo(&empty.value, &info), 1);
    EXPECT_EQ(info, 0u);
    char tag[16];
    uint32_t length = 0;
    EXPECT_EQ(s.tagProvider(tag, 16, &length), 1);
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(s.tagProvider(tag, 3, &length), 0);
    const char* text = nullptr;
    EXPECT_EQ(s.getMessage(VHsys_Msg1(29), &text), 1);
    EXPECT_STREQ(text, "Syntax Error.");
}

TEST_F(Services, RunCommandAndRemoveFileThroughTextValues) {
    PieceReader command("exit 3", 2);
    int32_t status = 0;
    EXPECT_EQ(context.services.runCommand(&command.value, &status), 1);
    EXPECT_EQ(status, 3);
    // The same value is read a second time. Without a rewind it would be at its end already and
    // pass for an empty command, whose status is 0.
    EXPECT_EQ(VHsys_RunCommand(&command.value), 3);

    char pattern[] = "/tmp/qt_remove_XXXXXX";
    int fd = mkstemp(pattern);
    ASSERT_GE(fd, 0);
    close(fd);
    PieceReader name(pattern, 5);
    uint32_t info = 0;
    EXPECT_EQ(context.services.fileInfo(&name.value, &info), 1);
    EXPECT_EQ(info & 17u, 17u);
    EXPECT_EQ(context.services.removeFile(&name.value), 1);
    EXPECT_EQ(context.services.removeFile(&name.value), 2);
}

TEST_F(Services, ChannelNameIsPrintable) {
    // The slots accept the channel while its run stamp equals the current one. Changing it to 1
    // below makes both answer 5, which VHsys_GetChannelName turns into a fatal error.
    VHsys_SetRunStamp(4242);
    char name[] = "a\tb";
    VHsys_channel channel{};
    channel.runStamp = 4242;
    channel.name = name;
    channel.nameLength = 3;
    char buffer[256];
    EXPECT_EQ(context.services.channelName(&channel, buffer), 1);
    EXPECT_STREQ(buffer, "a?b");
    int32_t flag = 7;
    EXPECT_EQ(context.services.channelFlagTest(&channel, &flag), 1);
    EXPECT_EQ(flag, 0);
    channel.runStamp = 1;
    EXPECT_EQ(context.services.channelName(&channel, buffer), 5);
    EXPECT_EQ(context.services.channelFlagTest(&channel, &flag), 5);
    EXPECT_EQ(VHsys_RunGuarded([&] { VHsys_GetChannelName(&channel, buffer); }), 0);
    EXPECT_NE(lastLog().find("Using : 'Get Name associated with stream abort'."),
              std::string::npos);
    VHsys_SetRunStamp(0);
}

TEST_F(Services, FileNameLines) {
    std::string name(80, 'x');
    for (int i = 0; i < 80; ++i) name[i] = static_cast<char>('a' + i % 26);
    // The piece of 64 is longer than the 50 characters kept, so the cut falls inside a piece. The
    // one-character pieces further down test the joining instead.
    PieceReader reader(name, 64);
    EXPECT_EQ(std::string(VHsys_FormatFileNameLine(&reader.value)),
              "For file '" + name.substr(0, 50) + "'.");
    PieceReader small("abc", 1);
    EXPECT_EQ(std::string(VHsys_FormatFileNameLine(&small.value)), "For file 'abc'.");

    VHsys_SetRunStamp(99);
    VHsys_channel channel{};
    channel.runStamp = 99;
    channel.name = name.data();
    channel.nameLength = name.size();
    EXPECT_EQ(std::string(VHsys_FormatChannelFileLine(&channel)),
              "For file '" + name.substr(0, 50) + "'.");
    // A name with format signs must be copied as it is and never serve as a format itself.
    char percent[] = "%s%n%d";
    channel.name = percent;
    channel.nameLength = 6;
    EXPECT_EQ(std::string(VHsys_FormatChannelFileLine(&channel)), "For file '%s%n%d'.");
    VHsys_SetRunStamp(0);
}

TEST_F(Services, ComposeMessageLines) {
    // An empty or null line is left out along with its newline.
    EXPECT_STREQ(VHsys_ComposeMessageLines("text", "", "line 3"), "text\nline 3");
    EXPECT_STREQ(VHsys_ComposeMessageLines("text", "line 2", "line 3"), "text\nline 2\nline 3");
    EXPECT_STREQ(VHsys_ComposeMessageLines("%s", nullptr, nullptr), "%s");
}

TEST_F(Services, ChannelOpenMode) {
    // The first two arguments pick a place in a group of three, and the last two pick the group.
    // Here 0, 1 gives place 3 and the second 0, 1 the fourth group, so the mode is 9 + 3 = 12.
    EXPECT_EQ(VHsys_ChannelOpenMode(0, 1, 0, 1), 12);
    EXPECT_EQ(VHsys_ChannelOpenMode(1, 0, 0, 0), 1);
    EXPECT_EQ(VHsys_ChannelOpenMode(0, 0, 0, 0), 2);
    EXPECT_EQ(VHsys_ChannelOpenMode(1, 0, 1, 1), 7);
    EXPECT_EQ(VHsys_ChannelOpenMode(0, 0, 1, 0), 5);
    EXPECT_EQ(VHsys_RunGuarded([] { VHsys_ChannelOpenMode(1, 1, 0, 0); }), 0);
    EXPECT_NE(lastLog().find("Identification code: '121-"), std::string::npos);
}

TEST_F(Services, StartUpMakesTheSharedBuffers) {
    for (int i = 0; i < 3; ++i) EXPECT_NE(VHsys_ScratchBuffer(i), nullptr);
    EXPECT_EQ(VHsys_ScratchBuffer(3), nullptr);
    EXPECT_NE(VHsys_DiagnosticTextBuffer(), nullptr);
    EXPECT_STREQ(VHsys_NewlineText(), "\n");
    EXPECT_EQ(VHsys_NewlineLength(), 1u);
    // The table in the context is used directly, so a slot changed there takes effect in the next
    // call.
    EXPECT_EQ(VHsys_Services(), &context.services);
    EXPECT_STREQ(VHsys_ProgramName(), "quintrel");
}

}  // namespace

namespace {

class GuardedCalls : public qt_test::SupportFixture {};

int32_t failDate(VHsys_dateTime*) { return 5; }
// Answers 2 rather than 5, and for file information that is fatal as well. For bindFunction 2 is
// an ordinary answer, as softBind shows.
int32_t failInfo(VHvm_textValue*, uint32_t*) { return 2; }
int32_t failCommand(VHvm_textValue*, int32_t*) { return 5; }
int32_t failBind(VHvm_textValue*, VHvm_textValue*, void**, char*) { return 5; }
int32_t softBind(VHvm_textValue*, VHvm_textValue*, void**, char* text) {
    std::strcpy(text, "not found");
    return 2;
}
int32_t endAnswer = 1;
int32_t endOfInput(VHsys_channel*) { return endAnswer; }

TEST_F(GuardedCalls, FailuresBecomeFatalSystemErrors) {
    VHsys_services& s = context.services;
    s.dateTime = failDate;
    s.fileInfo = failInfo;
    s.runCommand = failCommand;
    s.bindFunction = failBind;
    struct Case {
        // The calls can pass null pointers because the replaced slots never look at their
        // arguments.
        std::function<void()> call;
        const char* operation;
    } cases[] = {
        {[] { VHsys_GetDateTime(nullptr); }, "data time abort"},
        {[] {
             VHsys_fileInformation info;
             VHsys_GetFileInfo(nullptr, &info);
         },
         "problem getting file info."},
        {[] { VHsys_RunCommand(nullptr); }, "Call system abort"},
        {[] { VHsys_BindExternalFunction(nullptr, nullptr, nullptr, nullptr); },
         "Received Abort after attempting to bind external function."},
        {[] {
             endAnswer = 5;
             VHsys_channel channel{};
             channel.endOfInput = endOfInput;
             VHsys_AtEndOfInput(&channel);
         },
         "At EOI abort"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(VHsys_RunGuarded(c.call), 0) << c.operation;
        EXPECT_NE(lastLog().find(std::string("Using : '") + c.operation + "'."), std::string::npos)
            << lastLog();
    }
}

TEST_F(GuardedCalls, SuccessfulAnswers) {
    context.services.bindFunction = softBind;
    char text[VHsys_bindErrorTextSize];
    void* address = nullptr;
    EXPECT_EQ(VHsys_BindExternalFunction(nullptr, nullptr, &address, text), 2);
    EXPECT_STREQ(text, "not found");
    VHsys_channel channel{};
    channel.endOfInput = endOfInput;
    endAnswer = 1;
    // Answer 1 means the end and comes back as 1, and 2 comes back as 0; the 5 in the test above
    // is fatal.
    EXPECT_EQ(VHsys_AtEndOfInput(&channel), 1);
    endAnswer = 2;
    EXPECT_EQ(VHsys_AtEndOfInput(&channel), 0);
    PieceReader dir("/tmp", 2);
    VHsys_fileInformation info{};
    EXPECT_EQ(VHsys_GetFileInfo(&dir.value, &info), 1);
    EXPECT_EQ(info.exists, 1);
    EXPECT_EQ(info.directory, 1);
    EXPECT_TRUE(records.empty());
}

}  // namespace
