// The file test (90) and the output of a named file (231) through the real
// run entry: the file name is written into a pushed intermediate stream,
// which the instruction pops. No compiled form emits them yet.
#include <gtest/gtest.h>

#include "requests.h"
#include "vm_fixture.h"

using namespace qt_vm_test;

namespace {

class StreamInstructionTest : public VmTest {
  protected:
    // #MAIN-OUTPUT opened and made current; then the process block.
    ImageBuilder program(const std::vector<uint32_t>& body, ImageBuilder image) {
        const uint32_t stub = AddMainOutputStart(image);
        std::vector<uint32_t> words{VHop_SetResumePosition, stub};
        words.insert(words.end(), body.begin(), body.end());
        image.rulesLists[34] = {image.addBlock(words)};
        return image;
    }

    // PushIntermediateStream 0, the name written, FileTest mask: "Y" when the test holds, else "N".
    RunResult fileTest(const std::string& name, uint32_t mask) {
        ImageBuilder image;
        const uint32_t n = image.text(name);
        const uint32_t yes = image.text("Y");
        const uint32_t no = image.text("N");
        // Indexes in the block: 2 is the first body word; a jump operand
        // counts from its own position.
        return run(program({VHop_PushIntermediateStream, 0,  // 2
                            VHop_WriteConstant, static_cast<uint32_t>(name.size()), n,  // 4
                            VHop_FileTest, mask, 2, 6,  // 7: true 11, false 16
                            VHop_WriteConstant, 1, yes,  // 11
                            VHop_Jump, 4,  // 14: to 19
                            VHop_WriteConstant, 1, no,  // 16
                            VHop_EndRuleBody},  // 19
                           image));
    }

    RunResult outputFile(const std::string& name) {
        ImageBuilder image;
        const uint32_t n = image.text(name);
        return run(program(
            {VHop_PushIntermediateStream, 0, VHop_WriteConstant, static_cast<uint32_t>(name.size()),
             n, VHop_OutputFile, 0, 0, VHop_EndRuleBody},
            image));
    }
};

TEST_F(StreamInstructionTest, TheFileTestChecksEveryBitOfItsMask) {
    std::string path = writeFile("present.txt", {'x'});
    EXPECT_EQ(fileTest(path, 1).output, "Y");  // exists
    EXPECT_EQ(fileTest(path, 1 | 16 | 4).output, "Y");  // a readable file
    EXPECT_EQ(fileTest(path, 2).output, "N");  // not a directory
    EXPECT_EQ(fileTest(directory, 1 | 2).output, "Y");
    EXPECT_EQ(fileTest(directory + "/absent.txt", 1).output, "N");
}

TEST_F(StreamInstructionTest, AnEmptyFileNameIsFalse) { EXPECT_EQ(fileTest("", 0).output, "N"); }

TEST_F(StreamInstructionTest, ANamedFileIsCopiedToTheCurrentOutputsWhole) {
    std::vector<unsigned char> bytes;
    for (int i = 0; i < 20000; ++i) bytes.push_back(static_cast<unsigned char>('a' + i % 26));
    std::string path = writeFile("big.txt", bytes);
    RunResult r = outputFile(path);
    EXPECT_EQ(r.output, std::string(bytes.begin(), bytes.end()));
}

TEST_F(StreamInstructionTest, AFileThatCannotBeOpenedForInputIsExternalException104) {
    RunResult r = outputFile(directory + "/absent.txt");
    EXPECT_EQ(r.status, VHvm_runErrors);
    ASSERT_TRUE(reported(6124));
    for (const Diagnostic& d : diagnostics) {
        if (d.code != 6124) continue;
        // The exception's lines (its text and the file) lead; the identity follows.
        EXPECT_EQ(d.text,
                  "Unable to open file for input.\nFor file '" + directory + "/absent.txt'.");
        EXPECT_EQ(d.detail1,
                  "No catch #external-exception was available for this exception "
                  "(ZQ_File_Error:104).");
    }
    EXPECT_EQ(r.output, "");
}

}  // namespace
