// A started system layer for the channel, temporary-name, path-list and
// library tests: the platform layer, a run stamp, empty channel lists and
// path lists, a scratch directory, and a logger that records what is written.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "system/channels.h"
#include "system/log.h"
#include "system/pathlists.h"
#include "system/posix.h"
#include "system/tempfiles.h"

namespace qt_test {

// Gives each test a started platform layer with empty channel, name and path lists, a new
// directory under /tmp and a logger that keeps its texts in memory. SetUp swaps the shared logger
// slot last but for the directory; TearDown closes the channels first, clears names and lists,
// puts the old logger back and removes the directory. Of the helpers, path, writeFile and readFile
// take names inside the directory, while exists and open use the name as given.
class SystemLayerFixture : public ::testing::Test {
  protected:
    // Static because captureWrite gets no fixture pointer; SetUp clears it so that texts of an
    // earlier test do not remain.
    static inline std::vector<std::string> logged;

    static int32_t captureWrite(VHsys_logger*, const char* text, size_t length, uint32_t,
                                const char*, size_t, int32_t) {
        logged.emplace_back(text, length);
        return 1;
    }
    static int32_t captureClose(VHsys_logger** slot) {
        *slot = nullptr;
        return 1;
    }

    VHsys_logger capture{captureWrite, captureClose, nullptr, 0};
    VHsys_logger* savedLogger = nullptr;
    std::string dir;

    void SetUp() override {
        logged.clear();
        ASSERT_EQ(VHsys_StartPlatform(), 1);
        // The process number makes the stamp differ between test programs running at once: process
        // 0x1234 gets 0x5a5a1234.
        VHsys_SetRunStamp(0x5a5a0000u ^ static_cast<uint32_t>(getpid()));
        VHsys_InitChannels();
        VHsys_ResetTemporaryNames();
        ASSERT_EQ(VHsys_CreatePathLists(), 1);
        savedLogger = *VHsys_LoggerSlot();
        *VHsys_LoggerSlot() = &capture;
        // mkdtemp writes the chosen name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/qtsysXXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }

    void TearDown() override {
        EXPECT_EQ(VHsys_CloseChannelsAtShutdown(), 1);
        VHsys_ResetTemporaryNames();
        VHsys_FreePathLists();
        VHsys_SetRunStamp(0);
        *VHsys_LoggerSlot() = savedLogger;
        std::string command = "rm -rf '" + dir + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
    }

    std::string path(const std::string& name) const { return dir + "/" + name; }

    void writeFile(const std::string& name, const std::string& content) const {
        std::ofstream(path(name), std::ios::binary) << content;
    }

    std::string readFile(const std::string& name) const {
        std::ifstream in(path(name), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    bool exists(const std::string& name) const {
        struct stat st;
        return stat(name.c_str(), &st) == 0;
    }

    VHsys_channel* open(const std::string& name, int32_t kind, int32_t mode, int32_t expect = 1) {
        VHsys_channel* c = nullptr;
        EXPECT_EQ(VHsys_OpenChannelByName(name.c_str(), kind, mode, &c), expect)
            << name << " mode " << mode;
        return c;
    }

    // Reads the channel to its end in pieces of the given size.
    static std::string readAll(VHsys_channel* c, size_t piece) {
        std::string out;
        std::vector<char> buffer(piece);
        for (int guard = 0; guard < 10000000; ++guard) {
            size_t n = 0;
            int32_t r = c->read(c, piece, buffer.data(), &n);
            out.append(buffer.data(), n);
            // Checked after the append, so a short last piece is kept. A 200-byte file read in
            // pieces of 100 needs a third read, which brings fewer bytes and ends the loop.
            if (r != 1 || n < piece) break;
        }
        return out;
    }
};

}  // namespace qt_test
