// Test helper for saved programs: compiles a program and writes its image
// through the compressing channel to a file, as a saved program that
// `quintrel -load` reads; then, when more arguments follow, runs the build's
// quintrel with them. Options damage the saved file first, for the cases of
// corrupted images.
//
//     vm_save_image [--truncate N] [--flip OFFSET] PROGRAM IMAGE [quintrel arguments...]
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "requests.h"
#include "system/log.h"
#include "system/services.h"
#include "system/support.h"

namespace {

int usage() {
    std::fputs(
        "usage: vm_save_image [--truncate N] [--flip OFFSET] PROGRAM IMAGE [quintrel "
        "arguments...]\n",
        stderr);
    return 2;
}

bool damage(const std::string& path, long truncateTo, long flipAt) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return false;
    std::vector<char> bytes;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) != 0)
        bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(f);
    if (truncateTo >= 0 && static_cast<size_t>(truncateTo) < bytes.size())
        bytes.resize(static_cast<size_t>(truncateTo));
    if (flipAt >= 0 && static_cast<size_t>(flipAt) < bytes.size())
        bytes[static_cast<size_t>(flipAt)] ^= 0x5A;
    f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    long truncateTo = -1, flipAt = -1;
    int i = 1;
    for (; i + 1 < argc && argv[i][0] == '-' && argv[i][1] == '-'; i += 2) {
        if (std::strcmp(argv[i], "--truncate") == 0)
            truncateTo = std::atol(argv[i + 1]);
        else if (std::strcmp(argv[i], "--flip") == 0)
            flipAt = std::atol(argv[i + 1]);
        else
            return usage();
    }
    if (argc - i < 2) return usage();
    const char* program = argv[i];
    const char* image = argv[i + 1];

    static VHsys_programContext context;
    if (!VHsys_InitSystem() || !VHsys_OpenLog(VHreq_kindStandardError)) return 2;
    VHsys_FillServices(0, VHsys_DefaultTagProvider, &context.services);
    if (!VHsys_StartSupport(&context)) return 2;
    VHcfe_compileRequest compile{};
    compile.sourceName = program;
    compile.sourceKind = VHreq_kindNamedFile;
    compile.output = {0, image, VHreq_kindCompressing};
    int32_t failed = VHcfe_RunCompile(&compile);
    VHsys_StopSupport();
    VHsys_ShutdownSystem();
    if (failed) {
        std::fprintf(stderr, "vm_save_image: %s did not compile\n", program);
        return 1;
    }
    if ((truncateTo >= 0 || flipAt >= 0) && !damage(image, truncateTo, flipAt)) {
        std::fprintf(stderr, "vm_save_image: cannot rewrite %s\n", image);
        return 2;
    }
    if (argc - i == 2) return 0;
    // quintrel lives beside this program.
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return 2;
    self[n] = 0;
    std::string quintrel = self;
    quintrel = quintrel.substr(0, quintrel.rfind('/') + 1) + "quintrel";
    std::vector<char*> args;
    args.push_back(const_cast<char*>(quintrel.c_str()));
    for (int k = i + 2; k < argc; ++k) args.push_back(argv[k]);
    args.push_back(nullptr);
    std::fflush(nullptr);
    execv(quintrel.c_str(), args.data());
    std::perror("vm_save_image: quintrel");
    return 2;
}
