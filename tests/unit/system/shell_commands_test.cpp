// Shell commands through the services table: the command's own status, 128 +
// the signal for a command a signal ended, and a default SIGPIPE in the
// child even when the program ignores it.
#include "system/services.h"
#include "vhsys.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>

namespace {

// A text value handing out its text in one piece.
struct OnePiece {
    VHvm_textValue value;
    std::string text;
};

int32_t nextPiece(VHvm_textValue* v) {
    auto* p = reinterpret_cast<OnePiece*>(v);
    v->piece = p->text.data();
    v->pieceLength = static_cast<uint32_t>(p->text.size());
    v->atEnd = 1;
    return 1;
}

int32_t rewindPiece(VHvm_textValue* v) {
    v->atEnd = 0;
    return 1;
}

TEST(ShellCommands, StatusThroughTheServicesTable) {
    VHsys_services services{};
    VHsys_FillServices(0, VHsys_DefaultTagProvider, &services);
    auto previous = std::signal(SIGPIPE, SIG_IGN);  // as the program runs
    struct Case {
        const char* command;
        int32_t status;
    } cases[] = {
        {"exit 3", 3},
        {"", 0},
        {"kill -KILL $$", 128 + SIGKILL},
        {"kill -PIPE $$", 128 + SIGPIPE},
    };
    for (const auto& c : cases) {
        OnePiece command{
            {nextPiece, rewindPiece, 0, static_cast<uint32_t>(std::strlen(c.command)), nullptr, 0},
            c.command};
        int32_t status = -99;
        EXPECT_EQ(services.runCommand(&command.value, &status), 1) << c.command;
        EXPECT_EQ(status, c.status) << c.command;
    }
    std::signal(SIGPIPE, previous);
}

}  // namespace
