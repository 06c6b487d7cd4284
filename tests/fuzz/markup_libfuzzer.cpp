// libFuzzer target of the SGML and XML parsers: each input is parsed by
// markup-events' driver, the first byte choosing the parser kind, the input
// chunk size and the memory block size. Built by markup_libfuzzer.sh.
#include <cstdio>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <unistd.h>

#define main markup_events_main
#include "markup/tools/markup_events.cpp"
#undef main

namespace {
int gQuiet = -1;  // /dev/null, where the parser's messages go
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Events and messages are not looked at; only crashes, sanitizer reports
    // and the driver's own failures are. The fuzzer's own output stays.
    if (!std::freopen("/dev/null", "w", stdout)) return 1;
    if (!getenv("MARKUP_FUZZ_MESSAGES")) gQuiet = open("/dev/null", O_WRONLY);
    return 0;
}

// As markup-events tells an XML document under --kind sgml: a byte-order
// mark, blanks, then "<?xml" and a blank.
static bool BeginsWithXmlDeclaration(const unsigned char* p, size_t n) {
    size_t at = n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF ? 3 : 0;
    auto blank = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (at < n && blank(p[at])) ++at;
    return at + 5 < n && std::memcmp(p + at, "<?xml", 5) == 0 && blank(p[at + 5]);
}

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
    if (size < 2) return 0;
    static const char* const kinds[] = {"sgml", "xml", "xml-kernel", "xml"};
    static const char* const chunks[] = {nullptr, nullptr, "1",     "3",
                                         "64",    "1000",  nullptr, nullptr};
    static const char* const blocks[] = {nullptr, "16",   "17",   "255",
                                         "1001",  "2253", "4097", nullptr};
    unsigned char mode = data[0];
    const char* kind = kinds[mode & 3];
    const char* chunk = chunks[(mode >> 2) & 7];
    const char* block = blocks[(mode >> 5) & 7];
    if (chunk && chunk[0] == '1' && !chunk[1] && size > 4096) chunk = "64";
    std::string path = "/dev/shm/markup_fuzz_" + std::to_string(getpid()) + ".doc";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(data + 1, 1, size - 1, f);
    std::fclose(f);
    std::string args[10];
    int n = 0;
    args[n++] = "markup-events";
    args[n++] = "--kind";
    args[n++] = kind;
    args[n++] = (mode & 3) == 1 ? "--trace" : "--esis";
    if (chunk) {
        args[n++] = "--chunk";
        args[n++] = chunk;
    }
    if (block) {
        args[n++] = "--block";
        args[n++] = block;
    }
    args[n++] = path;
    char* argv[11];
    for (int i = 0; i < n; ++i) argv[i] = args[i].data();
    argv[n] = nullptr;
    int saved = -1;
    if (gQuiet >= 0) {
        std::fflush(stderr);
        saved = dup(2);
        dup2(gQuiet, 2);
    }
    int status = markup_events_main(n, argv);
    std::fflush(stdout);
    if (saved >= 0) {
        std::fflush(stderr);
        dup2(saved, 2);
        close(saved);
    }
    unlink(path.c_str());
    // Status 2 is a driver failure (a memory block refused, the step limit):
    // a parser fault the fuzzer should report. A document that begins with
    // an XML declaration is refused under --kind sgml with status 2 as well.
    if (status == 2 && !(kind == kinds[0] && BeginsWithXmlDeclaration(data + 1, size - 1)))
        __builtin_trap();
    return 0;
}
