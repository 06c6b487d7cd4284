// Code buffers, jump chains and the constant pool.
#include <cstring>
#include <string>

#include "codegen_fixture.h"
#include "compiler/codegen/code_buffers.h"
#include "compiler/codegen/constant_pool.h"
#include "compiler/codegen/emit.h"
#include "system/errors.h"

namespace {

using BuffersTest = CodegenTest;

// Each word is seven times its position, so a word stored in the wrong place shows up as a wrong
// value. The reads take the last word of the first block and the first of the second, the two
// sides of the boundary.
TEST_F(BuffersTest, WordAfterAFullBlockStartsTheNextBlock) {
    for (uint32_t i = 0; i < VHcgn_mainBlockWords + 3; ++i)
        VHcgn_AppendCodeWord(i * 7, VHcgn_mainCode);
    EXPECT_EQ(VHcgn_GetMainCodePosition(), VHcgn_mainBlockWords + 3);
    EXPECT_EQ(VHcgn_ReadCodeWord(VHcgn_mainCode, VHcgn_mainBlockWords - 1),
              (VHcgn_mainBlockWords - 1) * 7);
    EXPECT_EQ(VHcgn_ReadCodeWord(VHcgn_mainCode, VHcgn_mainBlockWords), VHcgn_mainBlockWords * 7);
    // Overwriting must also find the second block from a position counted over the whole buffer.
    VHcgn_WriteCodeWord(VHcgn_mainCode, 99, VHcgn_mainBlockWords + 1);
    EXPECT_EQ(VHcgn_ReadCodeWord(VHcgn_mainCode, VHcgn_mainBlockWords + 1), 99u);
}

// VHsys_RunGuarded returns 0 when its body ends in an internal error, so each 0 here means the
// call was refused.
TEST_F(BuffersTest, ReadingAtTheEndIsAnInternalError) {
    VHcgn_AppendCodeWord(1, VHcgn_mainCode);
    // One word was appended, so position 0 is the last readable one and position 1, equal to the
    // length, is already out of range.
    EXPECT_EQ(VHsys_RunGuarded([] { VHcgn_ReadCodeWord(VHcgn_mainCode, 1); }), 0);
    EXPECT_EQ(VHsys_RunGuarded([] { VHcgn_ReadCodeWord(VHcgn_actionSegment, 0); }), 0);
    // 7 names no code segment, and appending checks that before it stores anything.
    EXPECT_EQ(VHsys_RunGuarded([] { VHcgn_AppendCodeWord(1, 7); }), 0);
}

TEST_F(BuffersTest, FlushAppendsOrDiscardsTheSegment) {
    VHcgn_AppendCodeWord(5, VHcgn_mainCode);
    // Flushing an empty segment is allowed and adds nothing to the main code.
    VHcgn_FlushCodeSegment(VHcgn_actionSegment, 1);
    EXPECT_EQ(VHcgn_GetMainCodePosition(), 1u);
    for (uint32_t i = 0; i < 200; ++i) VHcgn_AppendCodeWord(1000 + i, VHcgn_actionSegment);
    EXPECT_EQ(VHcgn_ReadCodeWord(VHcgn_actionSegment, 150), 1150u);
    VHcgn_FlushCodeSegment(VHcgn_actionSegment, 1);
    // The one word already there plus the 200 flushed ones give 201; the segment's words keep
    // their order at positions 1 to 200.
    EXPECT_EQ(VHcgn_GetMainCodePosition(), 201u);
    EXPECT_EQ(VHcgn_GetCodePosition(VHcgn_actionSegment), 0u);
    EXPECT_EQ(VHcgn_ReadCodeWord(VHcgn_mainCode, 1), 1000u);
    EXPECT_EQ(VHcgn_ReadCodeWord(VHcgn_mainCode, 200), 1199u);
    VHcgn_AppendCodeWord(7, VHcgn_actionSegment);
    // With 0 as the second argument the segment is emptied but its word is dropped, so the main
    // code stays at 201.
    VHcgn_FlushCodeSegment(VHcgn_actionSegment, 0);
    EXPECT_EQ(VHcgn_GetMainCodePosition(), 201u);
    EXPECT_EQ(VHcgn_GetCodePosition(VHcgn_actionSegment), 0u);
}

TEST_F(BuffersTest, RemovingARangeMovesLaterWordsDown) {
    for (uint32_t i = 0; i < 10; ++i) VHcgn_AppendCodeWord(i, VHcgn_mainCode);
    // The end of the range is exclusive: removing 8 to 10 takes words 8 and 9, here the tail, and
    // the next append lands at 8.
    VHcgn_RemoveMainCodeRange(8, 10);
    EXPECT_EQ(VHcgn_GetMainCodePosition(), 8u);
    VHcgn_AppendCodeWord(42, VHcgn_mainCode);
    EXPECT_EQ(VHcgn_ReadCodeWord(VHcgn_mainCode, 8), 42u);
    // Words 2 and 3 go, and everything behind them moves down by two: the 4 from position 4 to 2,
    // the 42 from position 8 to 6. The length falls from 9 to 7.
    VHcgn_RemoveMainCodeRange(2, 4);
    EXPECT_EQ(VHcgn_GetMainCodePosition(), 7u);
    EXPECT_EQ(VHcgn_ReadCodeWord(VHcgn_mainCode, 2), 4u);
    EXPECT_EQ(VHcgn_ReadCodeWord(VHcgn_mainCode, 6), 42u);
}

TEST_F(BuffersTest, CodeBlocksRecordTheirLengths) {
    EXPECT_EQ(VHcgn_BeginCodeBlock(), 0u);
    VHcgn_EmitOpcode(VHop_EndRuleBody, VHcgn_mainCode);
    VHcgn_EndCodeBlock();
    EXPECT_EQ(VHcgn_BeginCodeBlock(), 1u);
    VHcgn_EmitOpcode1(VHop_Halt, 1, VHcgn_mainCode);
    // The refused call leaves the open block intact, so it can still be ended and is counted once.
    EXPECT_EQ(VHsys_RunGuarded([] { VHcgn_BeginCodeBlock(); }), 0);  // one open at a time
    VHcgn_EndCodeBlock();
    ASSERT_EQ(VHcgn_CodeBlockCount(), 2u);
    EXPECT_EQ(VHcgn_CodeBlockLength(0), 1u);
    // The length counts operands as well: the opcode and its one operand make 2.
    EXPECT_EQ(VHcgn_CodeBlockLength(1), 2u);
}

TEST_F(BuffersTest, ChainOfOneOperandResolvesToRelativeDistance) {
    VHcgn_EmitOpcode(VHop_EndRuleBody, VHcgn_mainCode);
    VHcgn_jumpChain chain = 0;
    VHcgn_EmitOpcodeWithJumpSlot(VHop_Jump, &chain, VHcgn_mainCode);
    EXPECT_EQ(chain, 2u);
    VHcgn_EmitOpcode(VHop_EndRuleBody, VHcgn_mainCode);
    VHcgn_EmitOpcode(VHop_EndRuleBody, VHcgn_mainCode);
    // The distance is taken from the operand slot, not from the opcode: target 5 minus slot 2
    // gives 3.
    VHcgn_PatchJumpChain(chain, 5, VHcgn_mainCode);
    EXPECT_EQ(VHcgn_ReadCodeWord(VHcgn_mainCode, 2), 3u);
}

TEST_F(BuffersTest, JoinedChainsPatchEveryOperandAndBackwardJumpsAreNegative) {
    VHcgn_EmitOpcode(VHop_EndRuleBody, VHcgn_mainCode);
    VHcgn_jumpChain a = 0, b = 0, t = 0, f = 0;
    VHcgn_EmitOpcodeWithJumpSlot(VHop_Jump, &a, VHcgn_mainCode);  // slot 2
    VHcgn_EmitBranch1(VHop_BranchIfArgumentsExhausted, 3, &t, &f, VHcgn_mainCode);  // slots 5, 6
    VHcgn_EmitOpcodeWithJumpSlot(VHop_Jump, &b, VHcgn_mainCode);  // slot 8
    VHcgn_jumpChain ab = VHcgn_JoinJumpChains(a, t, VHcgn_mainCode);
    ab = VHcgn_JoinJumpChains(ab, b, VHcgn_mainCode);
    // A joined chain is named by its latest slot; from 8 the links lead back through 5 to 2.
    EXPECT_EQ(ab, 8u);
    VHcgn_PatchJumpChain(ab, 9, VHcgn_mainCode);
    // One patch fills all three slots, each with its own distance to 9: 9 - 2, 9 - 5 and 9 - 8.
    EXPECT_EQ(VHcgn_ReadCodeWord(VHcgn_mainCode, 2), 7u);
    EXPECT_EQ(VHcgn_ReadCodeWord(VHcgn_mainCode, 5), 4u);
    EXPECT_EQ(VHcgn_ReadCodeWord(VHcgn_mainCode, 8), 1u);
    EXPECT_EQ(VHcgn_ReadCodeWord(VHcgn_mainCode, 6), 0u);  // the false slot is untouched
    VHcgn_EmitOpcodeWithTarget(VHop_Jump, 1, VHcgn_mainCode);  // at 9, operand at 10
    // The target is already known, so no chain is needed: 1 - 10 gives -9, stored as an unsigned
    // word and cast back for the comparison.
    EXPECT_EQ(static_cast<int32_t>(VHcgn_ReadCodeWord(VHcgn_mainCode, 10)), -9);
}

// Until it is patched, a slot holds the link to the next slot of its chain. The 5 planted at
// position 2 is positive and cannot be such a link, so following the chain stops with an internal
// error.
TEST_F(BuffersTest, PositiveLinkIsAnInternalError) {
    VHcgn_EmitOpcode(VHop_EndRuleBody, VHcgn_mainCode);
    VHcgn_EmitWords2(136, 5, VHcgn_mainCode);
    EXPECT_EQ(VHsys_RunGuarded([] { VHcgn_PatchJumpChain(2, 3, VHcgn_mainCode); }), 0);
}

TEST_F(BuffersTest, AnyOfTestsOverZeroMasksEmitNothing) {
    const uint32_t zero[3] = {0, 0, 0};
    // Both start at a nonzero value, so the zeros expected below prove that the call itself sets
    // the chains to empty.
    VHcgn_jumpChain t = 9, f = 9;
    VHcgn_EmitOpcode(VHop_EndRuleBody, VHcgn_mainCode);
    VHcgn_EmitAnyOfTests(VHop_BranchIfGroupActive, zero, 3, &t, &f);
    EXPECT_EQ(t, 0u);
    EXPECT_EQ(f, 0u);
    EXPECT_EQ(VHcgn_GetMainCodePosition(), 1u);

    const uint32_t masks[3] = {5, 0, 8};
    // The zero mask in the middle gets no test, but the third keeps its index 2.
    VHcgn_EmitAnyOfTests(VHop_BranchIfGroupActive, masks, 3, &t, &f);
    // (429, 0, 5, T, F) at 1, (429, 2, 8, T, F) at 6: the first false slot
    // leads to the second test, both true slots form one chain.
    EXPECT_EQ(VHcgn_ReadCodeWord(VHcgn_mainCode, 5), 1u);
    EXPECT_EQ(t, 9u);
    EXPECT_EQ(f, 10u);
    // The true chain runs from slot 9 to slot 4, so the distances to 11 are 2 and 7.
    VHcgn_PatchJumpChain(t, 11, VHcgn_mainCode);
    EXPECT_EQ(VHcgn_ReadCodeWord(VHcgn_mainCode, 4), 7u);
    EXPECT_EQ(VHcgn_ReadCodeWord(VHcgn_mainCode, 9), 2u);
}

// The placeholder has room for an opcode and one operand. Once the jump has replaced it, a second
// patch at the same position finds no placeholder and is refused.
TEST_F(BuffersTest, PlaceholderIsPatchedOnlyWhereItStands) {
    VHcgn_EmitOpcode(VHop_EndRuleBody, VHcgn_mainCode);
    uint32_t p = VHcgn_EmitPlaceholder(VHcgn_mainCode);
    VHcgn_PatchPlaceholderAsJump(VHop_Jump, p, 10);
    EXPECT_EQ(VHcgn_ReadCodeWord(VHcgn_mainCode, p), VHop_Jump);
    // The jump distance again counts from the operand: p is 1, so 10 - 2 gives 8.
    EXPECT_EQ(VHcgn_ReadCodeWord(VHcgn_mainCode, p + 1), 10u - (p + 1));
    EXPECT_EQ(
        VHsys_RunGuarded([&] { VHcgn_PatchPlaceholderInstruction(VHop_SetResumePosition, p, 0); }),
        0);
}

TEST_F(BuffersTest, ExitSegmentWordsAreRelocatedWhenPlaced) {
    VHcgn_EmitOpcode(VHop_EndRuleBody, VHcgn_mainCode);
    VHcgn_EmitOpcode1(VHop_PopFrame, 0, VHcgn_exitSegment);  // exit segment offset 0..1
    uint32_t operand = VHcgn_EmitExitSegmentMark();  // (SetResumePosition, 2) at 1, operand at 2
    // Before placement the operand is only an offset within the exit segment, whose next free word
    // is 2.
    EXPECT_EQ(VHcgn_ReadCodeWord(VHcgn_mainCode, operand), 2u);
    VHcgn_EmitOpcode(VHop_EndRuleBody, VHcgn_mainCode);  // 3
    VHcgn_EmitOpcode(VHop_LeaveBody, VHcgn_exitSegment);  // exit segment offset 2
    VHcgn_PlaceExitSegment(0);
    // The segment is placed at main position 4, so offset 2 becomes the absolute position 6, where
    // LeaveBody now stands.
    EXPECT_EQ(VHcgn_ReadCodeWord(VHcgn_mainCode, operand), 4u + 2u);
    EXPECT_EQ(VHcgn_ReadCodeWord(VHcgn_mainCode, 6), VHop_LeaveBody);
    EXPECT_EQ(VHcgn_GetCodePosition(VHcgn_exitSegment), 0u);
}

TEST_F(BuffersTest, PoolOffsetsRunContiguouslyOverPages) {
    uint32_t offset = 99;
    VHcgn_AddConstantString("", 0, &offset);
    // An empty text takes no room, so the next text gets offset 0 too.
    EXPECT_EQ(offset, 0u);
    VHcgn_AddConstantString("0123456789", 10, &offset);
    EXPECT_EQ(offset, 0u);
    VHcgn_AddConstantString("abc", 3, &offset);
    EXPECT_EQ(offset, 10u);
    std::string big(VHcgn_poolPageBytes - 10, 'x');
    VHcgn_AddConstantString(big.data(), big.size(), &offset);
    EXPECT_EQ(VHcgn_ConstantPoolPageCount(), 2u);  // 13 + 8154 does not fit the first page
    // Offsets ignore the unused tail of the first page: the big text begins the second page, yet
    // its offset follows directly on the 13 bytes before it.
    EXPECT_EQ(offset, 13u);
    EXPECT_EQ(std::memcmp(VHcgn_ConstantAddress(10), "abc", 3), 0);
    EXPECT_EQ(VHcgn_ConstantAddress(13)[0], 'x');
    // The pool size is one past the last byte and has no address.
    EXPECT_EQ(VHsys_RunGuarded([] { VHcgn_ConstantAddress(VHcgn_ConstantPoolSize()); }), 0);
}

// An oversized text is reported as an ordinary error, not an internal one: the call returns, with
// the offset set from 7 to 0.
TEST_F(BuffersTest, TextLongerThanAPageIsRefused) {
    std::string huge(VHcgn_poolPageBytes + 1, 'y');
    uint32_t offset = 7;
    VHcgn_AddConstantString(huge.data(), huge.size(), &offset);
    EXPECT_EQ(offset, 0u);
    ASSERT_FALSE(diagnostics.empty());
    EXPECT_EQ(diagnostics.back().code, 2087);
}

TEST_F(BuffersTest, PoolSectionOfOnePage) {
    uint32_t offset = 0;
    VHcgn_AddConstantString("hello", 5, &offset);
    ByteWriter out;
    VHcgn_WriteConstantPool(out.writer());
    // Three zero bytes follow the five of the text, bringing the output to 24 bytes, a multiple of
    // four.
    const std::vector<unsigned char> expected = {3, 0, 0, 0, 1,   0,   0,   0,   0,   0, 0, 0,
                                                 5, 0, 0, 0, 'h', 'e', 'l', 'l', 'o', 0, 0, 0};
    EXPECT_EQ(out.bytes, expected);
}

}  // namespace
