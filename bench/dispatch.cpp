// Dispatch-loop benchmark: a program whose PROCESS rule is a long loop of
// simple counter instructions runs through the real run entry; the program
// prints the instructions executed per second and the allocations made per
// run, measured at two loop lengths, so that any allocation per instruction
// shows as a difference.
//
//     bench_dispatch [iterations]
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "image_builder.h"
#include "requests.h"
#include "system/log.h"
#include "system/services.h"
#include "system/support.h"

extern "C" void* __libc_malloc(size_t);
extern "C" void* __libc_realloc(void*, size_t);
extern "C" void* __libc_calloc(size_t, size_t);

namespace {
unsigned long allocations = 0;
}

extern "C" void* malloc(size_t n) {
    ++allocations;
    return __libc_malloc(n);
}
extern "C" void* realloc(void* p, size_t n) {
    ++allocations;
    return __libc_realloc(p, n);
}
extern "C" void* calloc(size_t a, size_t b) {
    ++allocations;
    return __libc_calloc(a, b);
}

namespace {

using qt_vm_test::ImageBuilder;

// Instructions executed per loop iteration (the body below and its branch).
constexpr uint64_t perIteration = 13;

std::string writeImage(uint32_t iterations) {
    ImageBuilder image;
    image.text("#MAIN-OUTPUT");
    image.shelves[2].push_back(qt_vm_test::Shelf{"#MAIN-OUTPUT"});
    uint32_t stub = image.addBlock(qt_vm_test::StubBlock());
    for (uint32_t& s : image.stubs) s = stub;
    uint32_t start = image.addBlock({VHop_SetResumePosition, stub, VHop_EndRuleBody});
    // PushConstant n; L: twelve instructions that leave the top decremented by one, then
    // BranchIfEqualConstant 0 E L (the thirteenth); E: PopCounter, EndRuleBody.
    uint32_t body = image.nextBlockStart();
    std::vector<uint32_t> w = {VHop_SetResumePosition, stub, VHop_PushConstant, iterations};
    uint32_t loop = body + static_cast<uint32_t>(w.size());
    std::vector<uint32_t> inner = {VHop_Decrement,
                                   VHop_DupCounter,
                                   VHop_Increment,
                                   VHop_SwapCounters,
                                   VHop_SwapCounters,
                                   VHop_PopCounter,
                                   VHop_AddConstant,
                                   3,
                                   VHop_SubtractConstant,
                                   3,
                                   VHop_PushConstant,
                                   0,
                                   VHop_Add,
                                   VHop_DupCounter,
                                   VHop_PopCounter};
    w.insert(w.end(), inner.begin(), inner.end());
    uint32_t branch = body + static_cast<uint32_t>(w.size());
    // BranchIfEqualConstant: top = 0 -> E (after the branch), else back to L.
    w.push_back(VHop_BranchIfEqualConstant);
    w.push_back(0);
    w.push_back(4 - 2);  // operand at branch+2 -> branch+4
    w.push_back(
        static_cast<uint32_t>(static_cast<int32_t>(loop) - static_cast<int32_t>(branch + 3)));
    w.push_back(VHop_PopCounter);
    w.push_back(VHop_EndRuleBody);
    uint32_t process = image.addBlock(w);
    image.rulesLists[35] = {start};
    image.rulesLists[34] = {process};
    std::vector<unsigned char> bytes = image.build();
    std::string path = "/tmp/bench_dispatch_" + std::to_string(getpid()) + ".img";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    return path;
}

struct Measure {
    double seconds;
    unsigned long allocations;
    int32_t status;
};

Measure runOnce(uint32_t iterations) {
    std::string path = writeImage(iterations);
    VHvm_runRequest request{};
    request.programName = path.c_str();
    request.programKind = -1;
    request.mainOutput = VHvm_streamBinding{nullptr, "/dev/null", 4, 0};
    request.secondOutput = request.mainOutput;
    request.errorOutput = VHvm_streamBinding{nullptr, "*standard error*", -7, 0};
    request.showMarkupErrorNumbers = 1;
    unsigned long before = allocations;
    auto t0 = std::chrono::steady_clock::now();
    int32_t status = VHvm_RunCompiledProgram(&request);
    auto t1 = std::chrono::steady_clock::now();
    unlink(path.c_str());
    return Measure{std::chrono::duration<double>(t1 - t0).count(), allocations - before, status};
}

}  // namespace

int main(int argc, char** argv) {
    uint32_t iterations =
        argc > 1 ? static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10)) : 50000000u;
    static VHsys_programContext context;
    if (!VHsys_InitSystem() || !VHsys_OpenLog(VHreq_kindStandardError)) return 2;
    VHsys_FillServices(0, VHsys_DefaultTagProvider, &context.services);
    if (!VHsys_StartSupport(&context)) return 2;

    Measure small = runOnce(1000);
    Measure large = runOnce(iterations);
    if (small.status != 0 || large.status != 0) {
        std::fprintf(stderr, "bench_dispatch: the loop program failed (%d, %d)\n", small.status,
                     large.status);
        return 1;
    }
    const uint64_t instructions = static_cast<uint64_t>(iterations) * perIteration;
    std::printf(
        "iterations %u instructions %llu seconds %.3f per-second %.0f allocations-small %lu "
        "allocations-large %lu\n",
        iterations, static_cast<unsigned long long>(instructions), large.seconds,
        static_cast<double>(instructions) / large.seconds, small.allocations, large.allocations);
    return 0;
}
