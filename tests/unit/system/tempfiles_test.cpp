// Temporary names: their form, safe creation, -temp and -temppfx, and the
// channel layer's use of the descriptor kept for each.
#include "system_layer_fixture.h"

#include <cstring>
#include <filesystem>
#include <regex>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using qt_test::SystemLayerFixture;

class TempFiles : public SystemLayerFixture {
  protected:
    std::string next(int32_t expect = 1) {
        const char* name = nullptr;
        uint32_t length = 0;
        EXPECT_EQ(VHsys_TemporaryFileName(&name, &length), expect);
        if (expect != 1) return "";
        EXPECT_EQ(std::strlen(name), length);
        return std::string(name, length);
    }
};

TEST_F(TempFiles, PrefixedNamesAreNewEmptyPrivateFiles) {
    std::string prefix = dir + "/";
    ASSERT_EQ(VHsys_SetTemporaryName(prefix.c_str(), 1), 1);
    std::regex form(std::regex_replace(prefix, std::regex("[/.]"), "\\$&") +
                    "zq[a-z0-9]{2}[0-9a-f]{4}\\.tmp");
    std::string first = next();
    std::string second = next();
    EXPECT_NE(first, second);
    for (const auto& name : {first, second}) {
        EXPECT_TRUE(std::regex_match(name, form)) << name;
        struct stat st;
        ASSERT_EQ(lstat(name.c_str(), &st), 0) << name;
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_size, 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
}

TEST_F(TempFiles, WithoutPrefixNamesAreInTheWorkingDirectory) {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    std::string name = next();
    EXPECT_TRUE(std::regex_match(name, std::regex("zq[a-z0-9]{2}[0-9a-f]{4}\\.tmp"))) << name;
    EXPECT_TRUE(exists(path(name)));
    ASSERT_EQ(chdir(cwd), 0);
}

TEST_F(TempFiles, FixedNameIsHandedOutOnceThenNamesAreGenerated) {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir.c_str()), 0);
    ASSERT_EQ(VHsys_SetTemporaryName("f.ref", 0), 1);
    EXPECT_EQ(next(), "f.ref");
    EXPECT_TRUE(exists(path("f.ref")));
    std::string generated = next();
    EXPECT_TRUE(std::regex_match(generated, std::regex("zq[a-z0-9]{2}[0-9a-f]{4}\\.tmp")))
        << generated;
    // A fixed name that exists already is not taken over.
    writeFile("g.ref", "someone's data");
    ASSERT_EQ(VHsys_SetTemporaryName("g.ref", 0), 1);
    std::string instead = next();
    EXPECT_NE(instead, "g.ref");
    EXPECT_EQ(readFile("g.ref"), "someone's data");
    ASSERT_EQ(chdir(cwd), 0);
}

TEST_F(TempFiles, LimitsAndFailures) {
    std::string longText(1025, 'p');
    EXPECT_EQ(VHsys_SetTemporaryName(longText.c_str(), 1), 0);
    EXPECT_EQ(VHsys_SetTemporaryName(longText.substr(1).c_str(), 1), 1);
    EXPECT_EQ(VHsys_SetTemporaryName(nullptr, 1), 1);
    ASSERT_EQ(VHsys_SetTemporaryName((dir + "/missing/").c_str(), 1), 1);
    next(5);
}

TEST_F(TempFiles, ALinkPlantedUnderTheNextNameIsPassedOver) {
    // Work out the first name the generator will try, plant a link there,
    // and draw the name with the same random sequence.
    std::string prefix = dir + "/";
    ASSERT_EQ(VHsys_SetTemporaryName(prefix.c_str(), 1), 1);
    const char chars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::srand(12345);
    long n = std::rand() % 32000;
    char a = chars[std::rand() % 36];
    char b = chars[std::rand() % 36];
    char planted[64];
    std::snprintf(planted, sizeof planted, "zq%c%c%04lx.tmp", a, b, n);
    writeFile("victim", "precious");
    ASSERT_EQ(symlink(path("victim").c_str(), path(planted).c_str()), 0);
    std::srand(12345);
    std::string name = next();
    EXPECT_NE(name, path(planted));
    EXPECT_EQ(readFile("victim"), "precious");
    struct stat st;
    ASSERT_EQ(lstat(name.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
}

TEST_F(TempFiles, ANameSwappedForALinkIsNotOpened) {
    std::string prefix = dir + "/";
    ASSERT_EQ(VHsys_SetTemporaryName(prefix.c_str(), 1), 1);
    std::string name = next();
    writeFile("victim", "precious");
    // Replace the file by a link and ask the channel layer to write it.
    ASSERT_EQ(unlink(name.c_str()), 0);
    ASSERT_EQ(symlink(path("victim").c_str(), name.c_str()), 0);
    VHsys_channel* c = nullptr;
    EXPECT_EQ(VHsys_OpenChannelByName(name.c_str(), -1, 2, &c), 2);
    next();  // making another name tidies the kept files: the refusal stays
    EXPECT_EQ(VHsys_OpenChannelByName(name.c_str(), -1, 2, &c), 2);
    EXPECT_EQ(readFile("victim"), "precious");
}

size_t openDescriptors() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

TEST_F(TempFiles, RemovedFilesGiveTheirDescriptorsBack) {
    ASSERT_EQ(VHsys_SetTemporaryName((dir + "/").c_str(), 1), 1);
    size_t before = openDescriptors();
    for (int i = 0; i < 50; ++i) {
        std::string name = next();
        ASSERT_EQ(unlink(name.c_str()), 0);
    }
    EXPECT_LE(openDescriptors(), before + 1);
}

TEST_F(TempFiles, ChannelsOpenTheCreatedFile) {
    ASSERT_EQ(VHsys_SetTemporaryName((dir + "/").c_str(), 1), 1);
    std::string name = next();
    VHsys_channel* w = open(name, -1, 5);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->write(w, 7, "spilled"), 1);
    EXPECT_EQ(w->close(w), 1);
    VHsys_channel* r = open(name, -1, 4);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(readAll(r, 100), "spilled");
    EXPECT_EQ(r->close(r), 1);
    // Removed and made again by someone else: a plain file is opened normally
    // only once the name is free of the kept descriptor's file.
    ASSERT_EQ(unlink(name.c_str()), 0);
    VHsys_channel* again = open(name, -1, 5);
    ASSERT_NE(again, nullptr);
    again->close(again);
}

}  // namespace
