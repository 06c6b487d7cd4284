// Parses one XML file through the XML instance parser as the run time does
// (a fixed input buffer refilled at events 3 and 4, 8 KiB memory blocks
// added at event 5) and prints what it saw. Used by xml_parse.py.
//
// With --measure it runs a command instead and prints its wall time and peak
// resident memory: a small process forks it, so the peak is the command's
// own and not that of a large parent (the peak survives exec).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "markup/kernel/xml_parser.h"

namespace {

constexpr size_t kBlock = 8192;
constexpr size_t kBuffer = 256 * 1024;

// Ends the process when malloc fails, so callers use the result unchecked. The block is recorded
// because main frees them all from this list.
void* AddBlock(std::vector<void*>* blocks, size_t n) {
    void* b = std::malloc(n);
    if (b == nullptr) {
        std::fprintf(stderr, "xml_parse: out of memory\n");
        std::exit(2);
    }
    blocks->push_back(b);
    return b;
}

int Measure(char** argv) {
    // Started before the fork, so the seconds include starting the command as well as running it.
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid < 0) {
        std::fprintf(stderr, "xml_parse: fork: %s\n", std::strerror(errno));
        return 2;
    }
    if (pid == 0) {
        // Only standard output is discarded, which leaves the result line alone there; the
        // command's error messages still come through.
        int null = open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, 1);
        execvp(argv[0], argv);
        // Reached only when execvp failed. _exit keeps the child from flushing output buffers
        // copied from the parent, and 127 is the shell's status for a command not found.
        std::fprintf(stderr, "xml_parse: %s: %s\n", argv[0], std::strerror(errno));
        _exit(127);
    }
    int status;
    struct rusage usage;
    // wait4 gives the resource usage of this one child together with its status; a wait
    // interrupted by a signal is tried again.
    while (wait4(pid, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            std::fprintf(stderr, "xml_parse: wait: %s\n", std::strerror(errno));
            return 2;
        }
    }
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A command killed by a signal is reported the way a shell does it: signal 11 gives 139.
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::printf("status %d seconds %.4f peak-kib %ld\n", code, seconds, usage.ru_maxrss);
    // The command's own failure shows only in the printed status; this process still returns 0.
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // argv ends with a null pointer, so its tail can go to execvp as it is.
    if (argc >= 3 && std::strcmp(argv[1], "--measure") == 0) return Measure(argv + 2);
    if (argc != 2) {
        std::fprintf(stderr, "usage: bench_xml_parse FILE | --measure COMMAND...\n");
        return 2;
    }
    int fd = open(argv[1], O_RDONLY);
    if (fd < 0) {
        std::fprintf(stderr, "xml_parse: %s: %s\n", argv[1], std::strerror(errno));
        return 2;
    }
    auto start = std::chrono::steady_clock::now();
    std::vector<void*> blocks;
    size_t need = 0;
    void* first = AddBlock(&blocks, kBlock);
    VHkrn_XmlCreateInstance(first, kBlock, &need);
    auto* ctx = static_cast<VHkrn_parserFrame*>(first);
    // Like the markup run time, this reader takes no tag events.
    ctx->passedOver = 1ull << VHkrn_evTagComplete | 1ull << VHkrn_evTagStart;
    // The syntax needs more than the first block may hold: each failed try is followed by another
    // block of at least kBlock bytes, then repeated.
    while (!VHkrn_XmlCreateSyntax(ctx)) {
        size_t n = ctx->sizeNeeded > kBlock ? ctx->sizeNeeded : kBlock;
        VHkrn_XmlAddMemory(ctx, n, AddBlock(&blocks, n));
    }
    auto* buffer = static_cast<unsigned char*>(std::malloc(kBuffer));
    // The buffer starts with no data in it; every byte arrives through the refill branch of the
    // loop below.
    VHkrn_XmlSetInputBuffer(ctx, buffer, 0, kBuffer, 0);

    unsigned long elements = 0, errors = 0, dataEvents = 0, events = 0;
    unsigned long long dataBytes = 0;
    for (;;) {
        uint32_t ev = VHkrn_XmlNextEvent(ctx);
        ++events;
        if (ev == VHkrn_evNeedInput || ev == VHkrn_evNeedInputInConstruct) {
            // This comes before the room is worked out, because the input's pointers must be read
            // as they stand after the call.
            VHkrn_XmlGiveBackInput(ctx, 0);
            size_t room = static_cast<size_t>(ctx->input->capacityEnd - ctx->input->dataEnd);
            ssize_t n;
            do n = read(fd, ctx->input->dataEnd, room);
            while (n < 0 && errno == EINTR);
            if (n < 0) {
                std::fprintf(stderr, "xml_parse: read: %s\n", std::strerror(errno));
                return 2;
            }
            // A read of zero bytes is the end of the file, and the last argument passes that on to
            // the parser.
            VHkrn_XmlCommitInput(ctx, static_cast<size_t>(n), n == 0);
        } else if (ev == VHkrn_evNeedMemory) {
            size_t n = ctx->sizeNeeded > kBlock ? ctx->sizeNeeded : kBlock;
            VHkrn_XmlAddMemory(ctx, n, AddBlock(&blocks, n));
        } else if (ev == VHkrn_evElementStart) {
            ++elements;
        } else if (ev == VHkrn_evData) {
            ++dataEvents;
            // Character data may come in several events, so the lengths are added up.
            dataBytes += VHkrn_TokenLength(ctx);
        } else if (ev == VHkrn_evError) {
            ++errors;
        } else if (ev == VHkrn_evDocumentEnd) {
            break;
        }
    }
    VHkrn_memoryBlock* chain;
    VHkrn_XmlEndInstance(ctx, &chain);
    size_t memory = 0;
    // Summed before the blocks are freed, since the chain describes the parser's memory, which is
    // those same blocks.
    for (VHkrn_memoryBlock* b = chain; b != nullptr; b = b->next) memory += b->size;
    for (void* b : blocks) std::free(b);
    std::free(buffer);
    close(fd);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf(
        "elements %lu data-events %lu data-bytes %llu events %lu errors %lu "
        "parser-memory %zu seconds %.3f\n",
        elements, dataEvents, dataBytes, events, errors, memory, seconds);
    // Error events give 1, while a failure to open or read the file gave 2 earlier.
    return errors != 0 ? 1 : 0;
}
