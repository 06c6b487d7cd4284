// Fuzzing helper for saved programs: converts a saved program between its
// compressed form (what `quintrel -load` reads) and its plain image words,
// so that a fuzzer can damage the words themselves rather than the codec's
// stream.
//
//     image_codec decode SAVED PLAIN
//     image_codec encode PLAIN SAVED
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "requests.h"
#include "system/channels.h"
#include "system/log.h"
#include "system/services.h"
#include "system/support.h"

namespace {

// Runs one conversion per process: main checks the command line, starts the system layer, calls
// decode or encode, and takes the layer down again. Both directions hold the whole program in
// memory as a vector of bytes; the compressed side goes through a channel of kind
// VHreq_kindCompressing, the plain side through stdio. The exit status is 0 for success, 1 for a
// failed conversion and 2 for wrong usage or a failed start.
bool readPlain(const char* path, std::vector<char>& bytes) {
    FILE* f = std::fopen(path, "rb");
    if (f == nullptr) return false;
    char buffer[8192];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) != 0)
        bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(f);
    return true;
}

bool writePlain(const char* path, const std::vector<char>& bytes) {
    FILE* f = std::fopen(path, "wb");
    if (f == nullptr) return false;
    // An empty vector passes: zero bytes asked for and zero written compare equal.
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

bool decode(const char* from, const char* to) {
    VHsys_channel* channel = nullptr;
    if (VHsys_OpenChannelByName(from, VHreq_kindCompressing, VHsys_modeBinaryRead, &channel) != 1)
        return false;
    std::vector<char> bytes;
    char buffer[8192];
    bool ok = true;
    for (;;) {
        size_t got = 0;
        // The bytes are stored before the result is looked at, so data that arrives together with
        // a final result is not lost. Result 2 ends the loop as a success, as does a read of 0
        // bytes; any other result makes decode fail before it writes TO.
        int result = channel->read(channel, sizeof buffer, buffer, &got);
        bytes.insert(bytes.end(), buffer, buffer + got);
        if (result != 1) {
            ok = result == 2;
            break;
        }
        if (got == 0) break;
    }
    channel->close(channel);
    return ok && writePlain(to, bytes);
}

bool encode(const char* from, const char* to) {
    std::vector<char> bytes;
    if (!readPlain(from, bytes)) return false;
    VHsys_channel* channel = nullptr;
    if (VHsys_OpenChannelByName(to, VHreq_kindCompressing, VHsys_modeBinaryWrite, &channel) != 1)
        return false;
    bool ok = bytes.empty() || channel->write(channel, bytes.size(), bytes.data()) == 1;
    // Closing comes first in the condition so that the channel is closed even after a failed
    // write.
    return channel->close(channel) == 1 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 || (std::strcmp(argv[1], "decode") != 0 && std::strcmp(argv[1], "encode") != 0)) {
        std::fputs("usage: image_codec decode|encode FROM TO\n", stderr);
        return 2;
    }
    static VHsys_programContext context;
    if (!VHsys_InitSystem() || !VHsys_OpenLog(VHreq_kindStandardError)) return 2;
    VHsys_FillServices(0, VHsys_DefaultTagProvider, &context.services);
    if (!VHsys_StartSupport(&context)) return 2;
    // One letter is enough, since the check above let through just the two words.
    bool ok = argv[1][0] == 'd' ? decode(argv[2], argv[3]) : encode(argv[2], argv[3]);
    VHsys_StopSupport();
    VHsys_ShutdownSystem();
    if (!ok) std::fprintf(stderr, "image_codec: cannot %s %s\n", argv[1], argv[2]);
    return ok ? 0 : 1;
}
