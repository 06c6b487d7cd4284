// zqtl_fs through the stand-in host, in a scratch directory of its own:
// making and removing directories and files, listing, renaming, linking,
// permissions, the working directory, the refusals of missing arguments
// and the error table.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "libraries/filesystem/fs_err.h"
#include "tests/unit/smalllibs/host.h"

extern "C" {
// Exercises the file system functions by building calls in a Host, running them and comparing the
// status text, which is empty on success and an errno name on failure. The FileSystem fixture
// gives each test a fresh directory, and its Run helper places the arguments first and the status
// last, the order the functions read them in. Tests that need no directory, such as those for
// missing arguments, the error table and the version, stand outside the fixture. The working
// directory and the umask belong to the whole process, so code that changes them puts them back.
ZQXF_EntryFunction_type FS_ChangeDirectory, FS_ChangeOwner, FS_ChangePermissions,
    FS_DeleteDirectory, FS_DeleteFile, FS_GetCurrentDirectory, FS_Link, FS_ListDirectory,
    FS_MakeDirectory, FS_Rename, FS_LibraryVersion, FS_IsVersionCompatible;
}

namespace {

using libtest::Host;
using libtest::Kind;

// An argument of a call: a path text or a counter.
struct Value {
    // The constructors are implicit on purpose of use: a braced list such as {Path("d"), 750}
    // turns into a text value and a counter value without naming the type.
    Value(const std::string& t) : text(t) {}
    Value(const char* t) : text(t) {}
    Value(int32_t n) : isCounter(true), counter(n) {}
    std::string text;
    bool isCounter = false;
    int32_t counter = 0;
};

class FileSystem : public ::testing::Test {
  protected:
    void SetUp() override {
        // A writable array, because mkdtemp replaces the X characters in place; a pointer to the
        // literal would not do.
        char pattern[] = "/tmp/zqtl_fs_test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
    }
    void TearDown() override {
        // Access is given back first, since a test may leave a directory without search
        // permission, whose contents rm could not reach. The path needs no shell quoting: it holds
        // only the fixed prefix and the portable file name characters mkdtemp fills in.
        ASSERT_EQ(std::system(("chmod -R u+rwx " + root + " && rm -rf " + root).c_str()), 0);
    }

    std::string Path(const std::string& name) const { return root + "/" + name; }

    // Calls the function with the arguments and a status argument; the
    // status text.
    std::string Run(ZQXF_EntryFunction_type* function, const std::vector<Value>& values) {
        // The arguments of an earlier Run must go first, because positions are counted from the
        // first one added.
        host.Reset(Kind::None);
        for (const Value& v : values) {
            if (v.isCounter) {
                host.AddCounter(v.counter);
            } else {
                host.AddStream(v.text);
            }
        }
        // The status starts with a text no function gives, so one that never wrote it would fail
        // even the tests that expect the empty text of success.
        libtest::Argument& status = host.AddStream("unchanged");
        function(host.Call());
        EXPECT_FALSE(host.faulted) << host.fault;
        return status.items.at(0).text;
    }

    // The mask drops the file type bits and keeps the nine permission bits with set-user-ID,
    // set-group-ID and sticky. When stat fails, the zeroed structure makes the result 0, beside
    // the recorded failure.
    static mode_t Permissions(const std::string& path) {
        struct stat s {};
        EXPECT_EQ(stat(path.c_str(), &s), 0) << path;
        return s.st_mode & 07777;
    }

    std::string root;
    Host host;
};

// The temporary stream is closed at the end of the statement, so the file is complete, one byte
// long, on return.
void Touch(const std::string& path) { std::ofstream(path) << "x"; }

// POSIX umask can only be read by setting it, hence the second call, which puts the old value back
// at once.
mode_t Umask() {
    const mode_t mask = umask(0);
    umask(mask);
    return mask;
}

TEST_F(FileSystem, MakeDirectoryWithModeThenAgain) {
    EXPECT_EQ(Run(FS_MakeDirectory, {Path("d"), 750}), "");
    // The decimal digits 750 are taken as octal 0750, and the process umask still applies: 022
    // leaves 0750, while 077 leaves 0700.
    EXPECT_EQ(Permissions(Path("d")), 0750 & ~Umask());
    EXPECT_EQ(Run(FS_MakeDirectory, {Path("d"), 750}), "EEXIST");
    EXPECT_EQ(Run(FS_DeleteDirectory, {Path("d")}), "");
    EXPECT_EQ(Run(FS_DeleteDirectory, {Path("d")}), "ENOENT");
}

TEST_F(FileSystem, DeleteFile) {
    EXPECT_EQ(Run(FS_DeleteFile, {Path("missing")}), "ENOENT");
    Touch(Path("f"));
    EXPECT_EQ(Run(FS_DeleteFile, {Path("f")}), "");
    EXPECT_NE(access(Path("f").c_str(), F_OK), 0);
}

TEST_F(FileSystem, ListDirectory) {
    ASSERT_EQ(mkdir(Path("d").c_str(), 0700), 0);
    Touch(Path("d/one"));
    Touch(Path("d/two"));
    // A subdirectory must be listed by name like a file, without its contents; the expected names
    // also show that "." and ".." are left out.
    ASSERT_EQ(mkdir(Path("d/sub").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(Path("empty").c_str(), 0700), 0);
    Touch(Path("file"));

    const struct {
        std::string path;
        std::vector<std::string> names;
        const char* status;
    } cases[] = {
        {Path("d"), {"one", "sub", "two"}, ""},
        {Path("empty"), {}, ""},
        {Path("file"), {}, "ENOTDIR"},
        {Path("missing"), {}, "ENOENT"},
    };
    for (const auto& c : cases) {
        host.Reset(Kind::None);
        host.AddStream(c.path);
        // The list starts with two old items, so the empty and failing cases prove that earlier
        // contents are cleared and not merely added to.
        libtest::Argument& entries = host.AddStream("old item");
        entries.items.push_back({"another", false});
        libtest::Argument& status = host.AddStream("");
        FS_ListDirectory(host.Call());
        ASSERT_FALSE(host.faulted) << host.fault;
        std::vector<std::string> names;
        for (const libtest::Item& item : entries.items) names.push_back(item.text);
        // A directory is read in no fixed order, so the names are sorted before they are compared.
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, c.names) << c.path;
        EXPECT_EQ(status.items.at(0).text, c.status) << c.path;
    }
}

TEST_F(FileSystem, RenameAndLink) {
    Touch(Path("a"));
    EXPECT_EQ(Run(FS_Rename, {Path("a"), Path("b")}), "");
    EXPECT_NE(access(Path("a").c_str(), F_OK), 0);
    // The first rename has already taken the source away, so the same source now gives ENOENT and
    // "c" is still free for the link below.
    EXPECT_EQ(Run(FS_Rename, {Path("a"), Path("c")}), "ENOENT");

    EXPECT_EQ(Run(FS_Link, {Path("b"), Path("c")}), "");
    struct stat s {};
    ASSERT_EQ(stat(Path("b").c_str(), &s), 0);
    // A count of two shows a hard link: both names lead to one inode. A symbolic link would have
    // left it at one.
    EXPECT_EQ(s.st_nlink, 2u);
    // Unlike a rename, which replaces an existing file, a link refuses a name that is taken.
    EXPECT_EQ(Run(FS_Link, {Path("b"), Path("c")}), "EEXIST");
    EXPECT_EQ(Run(FS_Link, {Path("missing"), Path("d")}), "ENOENT");
}

TEST_F(FileSystem, ChangePermissionsReadsTheModeAsOctal) {
    Touch(Path("f"));
    const struct {
        int32_t mode;
        mode_t permissions;
    } cases[] = {{640, 0640}, {755, 0755}, {0, 0}, {-5, 0}};
    for (const auto& c : cases) {
        EXPECT_EQ(Run(FS_ChangePermissions, {Path("f"), c.mode}), "");
        // Reading the mode back works even after mode 0, because stat needs search permission on
        // the directory and none on the file itself.
        EXPECT_EQ(Permissions(Path("f")), c.permissions) << c.mode;
    }
    EXPECT_EQ(Run(FS_ChangePermissions, {Path("missing"), 644}), "ENOENT");
}

TEST_F(FileSystem, ChangeOwnerToItself) {
    Touch(Path("f"));
    // Giving a file to its present owner and group is allowed without privilege, so the test can
    // run as an ordinary user.
    EXPECT_EQ(Run(FS_ChangeOwner, {Path("f"), int32_t(getuid()), int32_t(getgid())}), "");
    EXPECT_EQ(Run(FS_ChangeOwner, {Path("missing"), int32_t(getuid()), int32_t(getgid())}),
              "ENOENT");
}

TEST_F(FileSystem, ChangeAndGetCurrentDirectory) {
    // With a null buffer getcwd allocates the text itself, which is why it is freed at the end.
    char* saved = getcwd(nullptr, 0);
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(Run(FS_ChangeDirectory, {root}), "");

    host.Reset(Kind::None);
    libtest::Argument& pathname = host.AddStream("old");
    libtest::Argument& status = host.AddStream("old");
    FS_GetCurrentDirectory(host.Call());
    EXPECT_FALSE(host.faulted) << host.fault;
    // The kernel reports the directory with symbolic links resolved, so the expected path is
    // resolved too; a /tmp that is itself a link would otherwise break the comparison.
    char* real = realpath(root.c_str(), nullptr);
    EXPECT_EQ(pathname.items.at(0).text, real);
    EXPECT_EQ(status.items.at(0).text, "");
    free(real);

    EXPECT_EQ(Run(FS_ChangeDirectory, {Path("missing")}), "ENOENT");
    // Goes back before TearDown removes the scratch directory, so that later tests do not run in a
    // directory that no longer exists.
    ASSERT_EQ(chdir(saved), 0);
    free(saved);
}

TEST_F(FileSystem, ChangeDirectoryWithoutSearchPermission) {
    if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
    // Mode 0600 lets the owner read and write the directory but not search it, and chdir needs
    // search permission.
    ASSERT_EQ(mkdir(Path("closed").c_str(), 0600), 0);
    EXPECT_EQ(Run(FS_ChangeDirectory, {Path("closed")}), "EACCES");
}

TEST(FileSystemArguments, MissingArgumentsAreRefusedByName) {
    const struct {
        ZQXF_EntryFunction_type* function;
        std::vector<Kind> kinds;
        // The zero-based position of the argument left out; all others are given, so the fault can
        // only name this one.
        size_t missing;
        const char* fault;
    } cases[] = {
        {FS_ChangeDirectory, {Kind::Stream, Kind::Stream}, 0, "p_newpath is NULL"},
        {FS_ChangeDirectory, {Kind::Stream, Kind::Stream}, 1, "p_statusvalue is NULL"},
        {FS_ChangeOwner,
         {Kind::Stream, Kind::Counter, Kind::Counter, Kind::Stream},
         1,
         ",p_owner is NULL"},
        {FS_ChangeOwner,
         {Kind::Stream, Kind::Counter, Kind::Counter, Kind::Stream},
         2,
         "p_group is NULL"},
        {FS_ChangePermissions, {Kind::Stream, Kind::Counter, Kind::Stream}, 1, "p_mode is NULL"},
        {FS_DeleteDirectory, {Kind::Stream, Kind::Stream}, 0, "p_newpath is NULL"},
        {FS_DeleteFile, {Kind::Stream, Kind::Stream}, 0, "p_currentpath is NULL"},
        {FS_GetCurrentDirectory, {Kind::Stream, Kind::Stream}, 0, "p_pathname is NULL"},
        {FS_Link, {Kind::Stream, Kind::Stream, Kind::Stream}, 1, "p_newone is NULL"},
        {FS_ListDirectory, {Kind::Stream, Kind::Stream, Kind::Stream}, 1, "p_directory is NULL"},
        {FS_MakeDirectory, {Kind::Stream, Kind::Counter, Kind::Stream}, 0, "p_path is NULL"},
        {FS_Rename, {Kind::Stream, Kind::Stream, Kind::Stream}, 0, "p_oldname is NULL"},
        {FS_Rename, {Kind::Stream, Kind::Stream, Kind::Stream}, 2, "p_statusvalue is NULL"},
    };
    for (const auto& c : cases) {
        Host host;
        host.Reset(Kind::None);
        for (size_t i = 0; i < c.kinds.size(); ++i) {
            if (i == c.missing) {
                host.AddMissing(c.kinds[i]);
            } else if (c.kinds[i] == Kind::Counter) {
                host.AddCounter(0);
            } else {
                // The parent directory does not exist either, so a call that wrongly went ahead
                // would find nothing to change and could not create anything.
                host.AddStream("/nonexistent/zqtl_fs");
            }
        }
        c.function(host.Call());
        EXPECT_EQ(host.fault, c.fault);
    }
}

TEST(FileSystemErrors, TableBothWays) {
    const struct {
        int error;
        int32_t code;
        const char* text;
    } cases[] = {
        {0, 0, ""},
        {-1, -1, "FAILURE"},
        {EACCES, -501, "EACCES"},
        {EBADMSG, -504, "EBADMSG"},
        {ELOOP, -513, "ELOOP"},
        {EMULTIHOP, -516, "EMULTIHOP"},
        {ENOENT, -519, "ENOENT"},
        {ENOLINK, -521, "ENOLINK"},
        {EXDEV, -527, "EXDEV"},
    };
    // Each row is checked in both directions: the errno value to its code, then that code to its
    // name. ENOENT, for example, gives -519, and -519 gives "ENOENT".
    for (const auto& c : cases) {
        EXPECT_EQ(ZQTL_FS_MapErrorToZQ(c.error), c.code) << c.error;
        EXPECT_STREQ(ZQTL_FS_GetErrorSymbolicName(c.code), c.text);
    }
    // A code that the name table knows without a matching errno row above; the unmatched -42 in
    // the next test gets a different text.
    EXPECT_STREQ(ZQTL_FS_GetErrorSymbolicName(-599), "UNSUPPORTED");
}

// The reports of unmatched numbers go to standard output, at once.
TEST(FileSystemErrors, UnmatchedNumbersAreReportedOnStandardOutput) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const int32_t code = ZQTL_FS_MapErrorToZQ(ERANGE);
    const std::string text = ZQTL_FS_GetErrorSymbolicName(-42);
    // Both captures end before the first expectation, because the test framework prints its
    // failures to standard output too and they would be swallowed.
    const std::string err = ::testing::internal::GetCapturedStderr();
    const std::string out = ::testing::internal::GetCapturedStdout();
    // An errno without a row of its own falls back to the general code -500.
    EXPECT_EQ(code, -500);
    EXPECT_EQ(text, "Unrecognized Error Code");
    EXPECT_EQ(err, "");
    EXPECT_EQ(out, "Could not find match in MapErrorToZQ for " + std::to_string(ERANGE) +
                       "\nCould not find match in GetErrorSymbolicName for -42\n");
}

TEST(FileSystemVersion, BuiltLibraryLoadsAndAnswers) {
    // Goes through the built shared library, so it also checks that the entry is exported under
    // its plain name. rfind with position 0 looks only at the start, so a result of 0 means the
    // text has this prefix.
    EXPECT_EQ(libtest::CallLoadedEntry(LIBRARY_FILE, "FS_LibraryVersion").rfind("FS 1.0 ", 0), 0u);
}

TEST(FileSystemVersion, VersionPair) {
    Host host;
    host.Reset(Kind::Stream);
    FS_LibraryVersion(host.Call());
    EXPECT_EQ(host.streamResult.rfind("FS 1.0 ", 0), 0u);
    // Something must follow the prefix, but its wording is left open.
    EXPECT_GT(host.streamResult.size(), strlen("FS 1.0 "));
    host.Reset(Kind::Switch);
    FS_IsVersionCompatible(host.Call());
    EXPECT_TRUE(host.switchResult);
}

}  // namespace
