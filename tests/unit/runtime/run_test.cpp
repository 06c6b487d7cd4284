// Runs hand-assembled images through the run entry: output, halts, run-time
// errors with their source positions, and images that are refused.
#include <gtest/gtest.h>

#include "requests.h"
#include "system/channels.h"
#include "system/errors.h"
#include "vm_fixture.h"

using namespace qt_vm_test;

namespace {

class RunTest : public VmTest {};

TEST_F(RunTest, HelloWorldWritesToTheMainOutput) {
    ImageBuilder image = HelloSkeleton({});
    // Text goes into the image first, because the call returns the offset that the write
    // instruction needs as its operand.
    uint32_t hello = image.text("Hello\n");
    // The last block is the rule body that the tests replace. Instructions are laid out as words
    // with their operands behind them; the write takes a length and then a data offset.
    image.blocks.back() = {VHop_SetResumePosition, image.stubs[0], VHop_WriteConstant, 6, hello,
                           VHop_EndRuleBody};
    RunResult r = run(image);
    EXPECT_EQ(r.status, VHvm_runNormal);
    EXPECT_EQ(r.output, "Hello\n");
    EXPECT_TRUE(diagnostics.empty());
}

TEST_F(RunTest, WritesCharactersAndStringsInOrder) {
    ImageBuilder image = HelloSkeleton({});
    uint32_t ab = image.text("ab");
    // Traced on the string stack: "ab" is pushed and duplicated, the first write takes one copy,
    // "c" goes out, and the second write takes the other copy. With the line end that gives
    // "abcab\n".
    image.blocks.back() = {VHop_SetResumePosition,
                           image.stubs[0],
                           VHop_PushText,
                           2,
                           ab,
                           VHop_DupString,
                           VHop_WriteString,
                           VHop_WriteCharacter,
                           'c',
                           VHop_WriteString,
                           VHop_WriteCharacter,
                           '\n',
                           VHop_EndRuleBody};
    RunResult r = run(image);
    EXPECT_EQ(r.status, VHvm_runNormal);
    EXPECT_EQ(r.output, "abcab\n");
}

// The status is pushed as a value before the halt, while the mode is the operand word of the halt
// instruction itself.
struct HaltCase {
    int32_t status;
    int32_t mode;
};

class HaltTest : public VmTest, public ::testing::WithParamInterface<HaltCase> {};

TEST_P(HaltTest, HaltEndsTheRunWithItsStatusAfterEarlierOutput) {
    ImageBuilder image = HelloSkeleton({});
    uint32_t before = image.text("before\n");
    uint32_t after = image.text("after\n");
    // The second write stands behind the halt, so its text in the output would mean that the run
    // had gone on. The first shows that output written before a halt is still delivered.
    image.blocks.back() = {VHop_SetResumePosition,
                           image.stubs[0],
                           VHop_WriteConstant,
                           7,
                           before,
                           VHop_PushConstant,
                           static_cast<uint32_t>(GetParam().status),
                           VHop_Halt,
                           static_cast<uint32_t>(GetParam().mode),
                           VHop_WriteConstant,
                           6,
                           after,
                           VHop_EndRuleBody};
    RunResult r = run(image);
    EXPECT_EQ(r.status, VHvm_runHalted);
    // The halt code is unsigned, so a status of -1 is expected as 0xFFFFFFFF.
    EXPECT_EQ(r.haltCode, static_cast<uint32_t>(GetParam().status));
    EXPECT_EQ(r.output, "before\n");
    EXPECT_FALSE(reported(VHsys_codeInternalError));
}

// Status 0 is in the list because it must still end as a halted run, not as a normal one; -1
// covers the sign and 7 the second mode.
INSTANTIATE_TEST_SUITE_P(Halts, HaltTest,
                         ::testing::Values(HaltCase{3, 1}, HaltCase{0, 1}, HaltCase{1, 1},
                                           HaltCase{7, 2}, HaltCase{-1, 1}));

TEST_F(RunTest, AssertionFailureReports6133WithTheLineOfTheAction) {
    ImageBuilder image = HelloSkeleton({});
    uint32_t file = image.text("prog.qtl");
    uint32_t message = image.text("boom");
    uint32_t before = image.text("x\n");
    // The code index where the last block begins, found by going back from the next block's start
    // by the length of the placeholder body. The location table needs it, since its offsets count
    // through the whole code.
    uint32_t start = image.nextBlockStart() - static_cast<uint32_t>(image.blocks.back().size());
    image.blocks.back() = {VHop_SetResumePosition,
                           image.stubs[0],
                           VHop_WriteConstant,
                           2,
                           before,
                           VHop_PushText,
                           4,
                           message,
                           VHop_AssertFailed,
                           VHop_EndRuleBody};
    // Lines: 2 for the output action (offset start + 2), 3 for the assertion (start + 5).
    image.locations.push_back({file, start, start + 9, {{start + 5, 3}, {start + 2, 2}}});
    RunResult r = run(image);
    EXPECT_EQ(r.status, VHvm_runErrors);
    // The text written before the failure still arrives.
    EXPECT_EQ(r.output, "x\n");
    ASSERT_FALSE(diagnostics.empty());
    const Diagnostic& d = diagnostics.back();
    EXPECT_EQ(d.code, 6133);
    EXPECT_EQ(d.severity, 2u);
    EXPECT_EQ(d.text, "boom");
    EXPECT_EQ(d.fileName, "prog.qtl");
    EXPECT_EQ(d.line, 3);
}

// A program read from a file that holds an opcode without behaviour is
// refused by the loader before anything runs.
TEST_F(RunTest, AnOpcodeWithoutBehaviourInAProgramFileIsRefused) {
    const std::vector<std::vector<uint32_t>> bodies = {
        {VHop_Unimplemented441}, {VHop_SourcePosition, 0, 0, 0, 1}, {VHop_Unimplemented498}};
    for (const std::vector<uint32_t>& body : bodies) {
        // Without clearing, a report from the body before would satisfy the check for this one.
        diagnostics.clear();
        RunResult r = run(HelloSkeleton(body));
        EXPECT_EQ(r.status, VHvm_runErrors) << body[0];
        // Empty output goes with the refusal: no instruction of the image may have written
        // anything.
        EXPECT_EQ(r.output, "") << body[0];
        EXPECT_FALSE(reported(VHsys_codeInternalError)) << body[0];
        EXPECT_TRUE(reported(5004)) << body[0];
    }
}

// Code that takes more values than the stacks hold passes the loader (only
// running shows it) and ends the run as a damaged program, not as an
// internal error: an add with no counters, a conversion with no string.
TEST_F(RunTest, AValueStackUnderflowIsACorruptedProgram) {
    // The third body pushes one value for an add that takes two, so the stack is short by one and
    // not simply empty.
    const std::vector<std::vector<uint32_t>> bodies = {
        {VHop_Add}, {VHop_StringToNumber}, {VHop_PushConstant, 7, VHop_Add}};
    for (const std::vector<uint32_t>& body : bodies) {
        diagnostics.clear();
        RunResult r = run(HelloSkeleton(body));
        EXPECT_EQ(r.status, VHvm_runErrors) << body[0];
        EXPECT_FALSE(reported(VHsys_codeInternalError)) << body[0];
        EXPECT_TRUE(reported(5004)) << body[0];
    }
}

TEST_F(RunTest, DivisionByZeroIsARunTimeErrorNotATrap) {
    // These two take the divisor from the stack, where the 0 pushed last lies above the 7.
    // Division and remainder have error codes of their own, 4006 and 4007.
    for (uint32_t op : {VHop_Divide, VHop_Remainder}) {
        diagnostics.clear();
        ImageBuilder image = HelloSkeleton({VHop_PushConstant, 7, VHop_PushConstant, 0, op});
        RunResult r = run(image);
        EXPECT_EQ(r.status, VHvm_runErrors);
        EXPECT_TRUE(reported(op == VHop_Divide ? 4006 : 4007));
    }
    // Here the divisor is the operand word of the instruction. A zero there is reported with the
    // same codes as a zero taken from the stack.
    for (uint32_t op : {VHop_DivideByConstant, VHop_RemainderByConstant}) {
        diagnostics.clear();
        ImageBuilder image = HelloSkeleton({VHop_PushConstant, 7, op, 0});
        RunResult r = run(image);
        EXPECT_EQ(r.status, VHvm_runErrors) << op;
        EXPECT_TRUE(reported(op == VHop_DivideByConstant ? 4006 : 4007));
    }
}

// Traced: INT_MIN / -1 stays INT_MIN, and INT_MAX + 1 wraps to INT_MIN, so the subtraction gives
// 0. 5 modulo -1 is 0, the sum is 0, and so is the halt code. In plain C++ the first division and
// the overflowing addition are undefined, and on some processors the division traps, so the
// interpreter has to handle these cases itself.
TEST_F(RunTest, ArithmeticWrapsAndTheMinimumDividedByMinusOneStays) {
    // HALT WITH (-2147483648 / -1) + (2147483647 + 1 - (-2147483648)) MODULO -1 style values.
    ImageBuilder image = HelloSkeleton(
        {VHop_PushConstant, 0x80000000u, VHop_DivideByConstant, 0xFFFFFFFFu,  // INT_MIN / -1
         VHop_PushConstant, 0x7FFFFFFFu, VHop_AddConstant, 1,  // INT_MAX + 1
         VHop_Subtract,  // a - b
         VHop_PushConstant, 5, VHop_RemainderByConstant, 0xFFFFFFFFu, VHop_Add,  // + (5 mod -1)
         VHop_Halt, 1});
    RunResult r = run(image);
    ASSERT_EQ(r.status, VHvm_runHalted);
    EXPECT_EQ(r.haltCode, 0u);
}

// Images that must be refused --------------------------------------------

class CorruptImageTest : public VmTest {
  protected:
    // A valid image as bytes, the common starting point for the tests that cut or alter a file.
    std::vector<unsigned char> hello() {
        ImageBuilder image = HelloSkeleton({});
        uint32_t text = image.text("Hello\n");
        image.blocks.back() = {VHop_SetResumePosition, image.stubs[0], VHop_WriteConstant, 6, text,
                               VHop_EndRuleBody};
        return image.build();
    }

    void expectRefused(const std::vector<unsigned char>& bytes, const char* what,
                       int32_t code = 5004) {
        diagnostics.clear();
        // Tests call this many times in a row, so the diagnostics and the internal error state are
        // cleared first. Otherwise one refusal could carry over into the next check.
        VHsys_ErrorCore().internalError = 0;
        RunResult r = runFile(writeFile("bad.bin", bytes), -1);
        EXPECT_EQ(r.status, VHvm_runErrors) << what;
        EXPECT_TRUE(reported(code)) << what;
        EXPECT_EQ(r.output, "") << what;
    }

    // Replaces the code word at code index i.
    std::vector<unsigned char> withCodeWord(ImageBuilder image, uint32_t block, uint32_t i,
                                            uint32_t word) {
        // The index counts from the start of the given block. The image comes in by value, so the
        // change stays in this copy and the caller can derive the next variant from an intact one.
        image.blocks[block][i] = word;
        return image.build();
    }
};

TEST_F(CorruptImageTest, EveryTruncationIsACorruptedProgram) {
    std::vector<unsigned char> bytes = hello();
    // Each length from 0 to 64 is tried, then each thirteenth, which keeps the number of runs
    // down. The full length is left out, as that file is valid.
    for (size_t cut = 0; cut < bytes.size(); cut += (cut < 64 ? 1 : 13)) {
        std::vector<unsigned char> part(bytes.begin(), bytes.begin() + static_cast<long>(cut));
        expectRefused(part, ("cut at " + std::to_string(cut)).c_str());
    }
}

TEST_F(CorruptImageTest, TrailingBytesAreACorruptedProgram) {
    std::vector<unsigned char> bytes = hello();
    // The added byte is a zero, so the refusal depends on the file being longer than its contents,
    // not on a strange value.
    bytes.push_back(0);
    expectRefused(bytes, "one byte more");
}

TEST_F(CorruptImageTest, BadInstructionsAreRefusedBeforeAnythingRuns) {
    ImageBuilder image = HelloSkeleton({});
    uint32_t text = image.text("Hello\n");
    image.blocks.back() = {VHop_SetResumePosition, image.stubs[0], VHop_WriteConstant, 6, text,
                           VHop_EndRuleBody};
    // Words of the last block: 0 and 1 set the resume position, 2 is the write, 3 its length, 4
    // its data offset, and 5 ends the body. The indexes below pick from these, so each line
    // damages one opcode or one operand.
    const uint32_t last = static_cast<uint32_t>(image.blocks.size() - 1);
    // The opcode count is the first number past the valid opcodes, so this tests the exact upper
    // edge of the range.
    expectRefused(withCodeWord(image, last, 2, VHvm_opcodeCount), "opcode 499");
    expectRefused(withCodeWord(image, last, 2, 0xFFFFFFFFu), "opcode -1");
    expectRefused(withCodeWord(image, last, 2, VHop_StartSentinel), "sentinel not at word 0");
    expectRefused(withCodeWord(image, last, 4, 0x7FFFFFF0u), "data offset out of range");
    expectRefused(withCodeWord(image, last, 3, 0x10000u), "data length out of range");
    expectRefused(withCodeWord(image, last, 1, 100000), "code index out of range");
    expectRefused(withCodeWord(image, last, 1, 2), "code index inside an instruction");
    // A block that ends inside an instruction.
    ImageBuilder cut = image;
    // The write has its length but no offset, and the block stops there, so reading the operand
    // would run into whatever follows.
    cut.blocks.back() = {VHop_SetResumePosition, image.stubs[0], VHop_WriteConstant, 6};
    expectRefused(cut.build(), "instruction cut by the block end");
    // Jumps: out of the block, into an operand.
    ImageBuilder jumps = image;
    jumps.blocks.back() = {VHop_SetResumePosition, image.stubs[0], VHop_Jump, 50, VHop_EndRuleBody};
    expectRefused(jumps.build(), "jump out of the code");
    // The distance is signed: -2 jumps backwards and lands on an operand word. Running from there
    // would take data for an opcode, so a target must be the start of an instruction as well as
    // inside the block.
    jumps.blocks.back() = {VHop_SetResumePosition, image.stubs[0], VHop_Jump,
                           static_cast<uint32_t>(-2), VHop_EndRuleBody};
    expectRefused(jumps.build(), "jump into an operand");
    // Shelf operands: a shelf that does not exist, a mode that is not one.
    ImageBuilder shelves = image;
    shelves.blocks.back() = {
        VHop_SetResumePosition, image.stubs[0], VHop_MarkInitialised, GlobalShelf(3, 5), 11,
        VHop_EndRuleBody};
    expectRefused(shelves.build(), "shelf index out of range");
    // The index is back to 0 here, so the mode is what gets this image refused.
    shelves.blocks.back() = {
        VHop_SetResumePosition, image.stubs[0], VHop_MarkInitialised, GlobalShelf(3, 0), 14,
        VHop_EndRuleBody};
    expectRefused(shelves.build(), "shelf mode 14");
    shelves.blocks.back() = {
        VHop_SetResumePosition, image.stubs[0], VHop_MarkInitialised, GlobalShelf(7, 0), 1,
        VHop_EndRuleBody};
    expectRefused(shelves.build(), "global mode on a local kind");
    // A counted list longer than the block.
    ImageBuilder list = image;
    // The 40 announces how many entries follow, but the block ends after one.
    list.blocks.back() = {VHop_SetResumePosition, image.stubs[0], VHop_PushScope, 40, 370};
    expectRefused(list.build(), "counted list past the block end");
}

TEST_F(CorruptImageTest, AlteredSectionsAreRefused) {
    std::vector<unsigned char> bytes = hello();
    // Section 1's id and a count word are damage; its format number and
    // target system make the program foreign (5000).
    for (size_t at : {size_t{0}, size_t{4}, size_t{8}, size_t{12}}) {
        // Each offset starts from an unchanged copy, so the refusal comes from one byte. The XOR
        // with a nonzero value is sure to change it.
        std::vector<unsigned char> bad = bytes;
        bad[at] ^= 0x5A;
        expectRefused(bad, ("byte " + std::to_string(at)).c_str(), at < 8 ? 5004 : 5000);
    }
}

TEST_F(CorruptImageTest, NoAlteredByteCrashesTheRun) {
    std::vector<unsigned char> bytes = hello();
    for (size_t at = 0; at < bytes.size(); at += 3) {
        std::vector<unsigned char> bad = bytes;
        // Flips all eight bits. Taking each third offset limits the number of runs while still
        // reaching through the whole file.
        bad[at] ^= 0xFF;
        diagnostics.clear();
        VHsys_ErrorCore().internalError = 0;
        RunResult r = runFile(writeFile("bad.bin", bad), -1);
        // Either the change was harmless (the output may differ) or it was refused.
        EXPECT_TRUE(r.status == VHvm_runNormal || r.status == VHvm_runErrors) << at;
    }
}

// Saved programs: the image through the compressing channel -------------------

class SavedProgramTest : public VmTest {
  protected:
    // Returns the path of the written file. The checks are EXPECT ones because the ASSERT macros
    // of googletest can only be used in functions that return void.
    std::string save(const std::vector<unsigned char>& bytes) {
        std::string path = directory + "/saved.qtc";
        VHsys_channel* channel = nullptr;
        EXPECT_EQ(VHsys_OpenChannelByName(path.c_str(), VHsys_kindCompressing,
                                          VHsys_modeBinaryWrite, &channel),
                  1);
        EXPECT_EQ(
            channel->write(channel, bytes.size(), reinterpret_cast<const char*>(bytes.data())), 1);
        // The file is read back by its path, so the channel is closed before the path is returned;
        // data still held by the channel would not be in the file yet.
        EXPECT_EQ(channel->close(channel), 1);
        return path;
    }
};

TEST_F(SavedProgramTest, ASavedImageRunsWithTheSameOutput) {
    ImageBuilder image = HelloSkeleton({});
    uint32_t text = image.text("Hello\n");
    image.blocks.back() = {VHop_SetResumePosition, image.stubs[0], VHop_WriteConstant, 6, text,
                           VHop_EndRuleBody};
    // The file has to be opened with the same channel kind that wrote it, so the loader gets the
    // plain image bytes again.
    RunResult r = runFile(save(image.build()), VHsys_kindCompressing);
    EXPECT_EQ(r.status, VHvm_runNormal);
    EXPECT_EQ(r.output, "Hello\n");
}

TEST_F(SavedProgramTest, ATruncatedSavedImageIsACorruptedProgram) {
    ImageBuilder image = HelloSkeleton({});
    uint32_t text = image.text("Hello\n");
    image.blocks.back() = {VHop_SetResumePosition, image.stubs[0], VHop_WriteConstant, 6, text,
                           VHop_EndRuleBody};
    std::string path = save(image.build());
    std::string contents;
    {
        // Reads the file as raw bytes and not through the channel, so that the cut falls in the
        // compressed data. Binary mode keeps the bytes as they are on each platform.
        FILE* f = std::fopen(path.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) != 0) contents.append(buffer, n);
        std::fclose(f);
    }
    // Cuts in the middle, two bytes before the end, and after three bytes. The second loses hardly
    // any data, so the loss must be noticed at the very end of the file, and the third leaves
    // barely a beginning.
    for (size_t cut : {contents.size() / 2, contents.size() - 2, size_t{3}}) {
        diagnostics.clear();
        std::vector<unsigned char> part(contents.begin(),
                                        contents.begin() + static_cast<long>(cut));
        RunResult r = runFile(writeFile("cut.qtc", part), VHsys_kindCompressing);
        EXPECT_EQ(r.status, VHvm_runErrors) << cut;
        EXPECT_TRUE(reported(5004)) << cut;
    }
}

}  // namespace
