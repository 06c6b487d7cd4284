/*
 * Runs a hand-assembled image through VHvm_RunCompiledProgram with its output going to a file in a
 * temporary directory of the test, and gathers the diagnostics raised meanwhile. SetUp installs
 * the message hook and makes the directory; run stores the image there and passes it to runFile,
 * which reads the output back into the result. AddMainOutputStart and HelloSkeleton build the
 * image beforehand, with the start code in rules list 35 and the process body in list 34.
 */
#include "vm_fixture.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <unistd.h>

#include "system/channels.h"
#include "system/diagnostics.h"
#include "system/errors.h"
#include "system/messages.h"
#include "tests/unit/support_environment.h"

namespace qt_vm_test {

// Static because the message hook is a plain function without a fixture pointer. Several runs
// within one test add to the same list; SetUp empties it.
std::vector<Diagnostic> VmTest::diagnostics;

namespace {

// The second detail is dropped here: its parameter has no name, and the writer receives an empty
// string instead.
int32_t collect(uint32_t severity, int32_t code, const char* text, const char* d1, const char*,
                const char* fileName, int32_t line) {
    VmTestRecord(severity, code, text, d1, fileName, line);
    // The diagnostic writer counts the errors the run entry's status reports.
    return VHsys_WriteDiagnostic(severity, code, text, d1, "", fileName, line);
}

::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new qt_test::SupportEnvironment);

}  // namespace

void VmTestRecord(uint32_t severity, int32_t code, const char* text, const char* d1,
                  const char* fileName, int32_t line) {
    // A null pointer becomes an empty string, since a std::string must not be built from null. The
    // strings are copies, so a record outlives the caller's buffers.
    VmTest::diagnostics.push_back(
        Diagnostic{severity, code, text ? text : "", d1 ? d1 : "", fileName ? fileName : "", line});
}

void VmTest::SetUp() {
    diagnostics.clear();
    VHsys_SetMessageHook(collect);
    VHsys_ErrorCore().internalError = 0;
    // mkdtemp replaces the X's in place, so this has to be a writable array and not a pointer to a
    // literal.
    char pattern[] = "/tmp/qt_vm_testXXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    directory = pattern;
}

void VmTest::TearDown() {
    std::string command = "rm -rf '" + directory + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
}

std::string VmTest::writeFile(const std::string& name, const std::vector<unsigned char>& bytes) {
    std::string path = directory + "/" + name;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return path;
}

// Removing the old output first means that a run which never opens its output gives an empty
// string, not the text of an earlier run.
RunResult VmTest::runFile(const std::string& path, int32_t kind) {
    std::string outputPath = directory + "/out.txt";
    std::remove(outputPath.c_str());
    VHvm_runRequest request{};
    // The request borrows this pointer and those of outputPath, so both strings must live until
    // the run entry returns.
    request.programName = path.c_str();
    request.programKind = kind;
    request.mainOutput = VHvm_streamBinding{nullptr, outputPath.c_str(), 4, 0};
    request.secondOutput = VHvm_streamBinding{nullptr, outputPath.c_str(), 4, 1};
    request.errorOutput = VHvm_streamBinding{nullptr, "*standard error*", -7, 0};
    request.showMarkupErrorNumbers = 1;
    RunResult result{};
    result.status = VHvm_RunCompiledProgram(&request);
    // The halt code is fetched for a halted run only; otherwise it keeps the 0 from the
    // value-initialised result.
    if (result.status == VHvm_runHalted) {
        EXPECT_EQ(VHvm_GetHaltCode(&result.haltCode), 1);
    }
    // If the file does not exist the stream fails to open, and the iterators yield an empty
    // output.
    std::ifstream in(outputPath, std::ios::binary);
    result.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return result;
}

RunResult VmTest::run(const ImageBuilder& image) {
    return runFile(writeFile("image.bin", image.build()), -1);
}

bool VmTest::reported(int32_t code) const {
    for (const Diagnostic& d : diagnostics)
        if (d.code == code) return true;
    return false;
}

uint32_t AddMainOutputStart(ImageBuilder& image, const std::vector<uint32_t>& modifiers,
                            const std::vector<uint32_t>& beforeScope) {
    image.text("#MAIN-OUTPUT");
    // The shelf pushed here is addressed below as index 0, so shelves[2] must be empty when this
    // function is called.
    image.shelves[2].push_back(Shelf{"#MAIN-OUTPUT"});  // section 9: global streams
    const uint32_t stub = image.addBlock(StubBlock());
    for (uint32_t& s : image.stubs) s = stub;
    const uint32_t mainOutput = GlobalShelf(3, 0);
    std::vector<uint32_t> start = {VHop_SetResumePosition, stub, VHop_PushOpenFrame, 7,
                                   VHop_OpenModifier,      14};
    // The extra modifiers must stand between the first one and VHop_OpenStream, so that they are
    // in place when the stream is opened.
    start.insert(start.end(), modifiers.begin(), modifiers.end());
    start.insert(start.end(),
                 {VHop_OpenStream, mainOutput, 1,  // open #MAIN-OUTPUT
                  VHop_OpenTargetList, VHop_AddTarget, mainOutput, 1, VHop_PushConstant, 0,
                  VHop_TargetModifier, 3, VHop_MakeNewOutputSet});  // make it current
    start.insert(start.end(), beforeScope.begin(), beforeScope.end());
    start.insert(start.end(), {VHop_PushScope, 0,  // the rules' stream scope
                               VHop_EndRuleBody});
    image.rulesLists[35] = {image.addBlock(start)};
    return stub;
}

ImageBuilder HelloSkeleton(const std::vector<uint32_t>& processBody) {
    ImageBuilder image;
    const uint32_t stub = AddMainOutputStart(image);
    std::vector<uint32_t> body = {VHop_SetResumePosition, stub};
    body.insert(body.end(), processBody.begin(), processBody.end());
    // The two leading words keep back() valid even when the caller gives no words at all.
    if (body.back() != VHop_EndRuleBody) body.push_back(VHop_EndRuleBody);
    image.rulesLists[34] = {image.addBlock(body)};
    return image;
}

}  // namespace qt_vm_test
