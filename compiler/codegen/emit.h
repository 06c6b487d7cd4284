// Instruction emission and forward-jump chains.
//
// Every emitter appends to the segment given last (-1 the main code, else a
// side segment). A forward-jump chain is the offset of its newest unresolved
// jump operand (0 for an empty chain); each unresolved operand holds the
// non-positive distance back to the previous operand of the chain, the oldest
// holds 0. In the image a jump operand holds target minus its own offset,
// except the absolute code offsets of opcodes 88, 115, 381 and 427.
#pragma once

#include <cstdint>

using VHcgn_jumpChain = uint32_t;

// Release opcode of each compile-time scope kind (1 to 18); 0 for none.
inline constexpr uint32_t VHcgn_scopeReleaseOpcode[19] = {
    0, 265, 277, 274, 290, 267, 260, 43, 262, 255, 272, 270, 269, 0, 447, 0, 491, 99, 369};

// Shelf operand word and item-mode word.
inline constexpr uint32_t VHcgn_OperandWord(uint32_t kind, uint32_t number) {
    return kind << 27 | (number & 0x7ffffff);
}
inline constexpr uint32_t VHcgn_ModeWord(uint32_t slot, uint32_t mode) { return slot << 5 | mode; }

void VHcgn_EmitWord(uint32_t word, int32_t segment);
uint32_t VHcgn_EmitOpcode(uint32_t opcode, int32_t segment);
void VHcgn_EmitOpcode1(uint32_t opcode, uint32_t a, int32_t segment);
void VHcgn_EmitOpcode2(uint32_t opcode, uint32_t a, uint32_t b, int32_t segment);
void VHcgn_EmitOpcode3(uint32_t opcode, uint32_t a, uint32_t b, uint32_t c, int32_t segment);
void VHcgn_EmitOpcode4(uint32_t opcode, uint32_t a, uint32_t b, uint32_t c, uint32_t d,
                       int32_t segment);
void VHcgn_EmitOpcode5(uint32_t opcode, uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e,
                       int32_t segment);
void VHcgn_EmitWords2(uint32_t a, uint32_t b, int32_t segment);
void VHcgn_EmitWords3(uint32_t a, uint32_t b, uint32_t c, int32_t segment);
void VHcgn_EmitWords4(uint32_t a, uint32_t b, uint32_t c, uint32_t d, int32_t segment);
void VHcgn_EmitWords5(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, int32_t segment);
void VHcgn_EmitWords6(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f,
                      int32_t segment);
// Twins that produce the same words as the members above.
void VHcgn_EmitOpcode2B(uint32_t opcode, uint32_t a, uint32_t b, int32_t segment);
void VHcgn_EmitOpcode3B(uint32_t opcode, uint32_t a, uint32_t b, uint32_t c, int32_t segment);
void VHcgn_EmitOpcode4B(uint32_t opcode, uint32_t a, uint32_t b, uint32_t c, uint32_t d,
                        int32_t segment);
void VHcgn_EmitWords3B(uint32_t a, uint32_t b, uint32_t c, int32_t segment);
void VHcgn_EmitPushConstant(uint32_t value, int32_t segment);
void VHcgn_EmitOpcodeByte(uint32_t opcode, uint32_t byte, int32_t segment);

// Branches: the instruction, its operands, then two empty jump operands
// handed out as new chains (true first).
void VHcgn_EmitBranch0(uint32_t opcode, VHcgn_jumpChain* whenTrue, VHcgn_jumpChain* whenFalse,
                       int32_t segment);
void VHcgn_EmitBranch1(uint32_t opcode, uint32_t a, VHcgn_jumpChain* whenTrue,
                       VHcgn_jumpChain* whenFalse, int32_t segment);
void VHcgn_EmitBranch2(uint32_t opcode, uint32_t a, uint32_t b, VHcgn_jumpChain* whenTrue,
                       VHcgn_jumpChain* whenFalse, int32_t segment);
void VHcgn_EmitBranch2B(uint32_t opcode, uint32_t a, uint32_t b, VHcgn_jumpChain* whenTrue,
                        VHcgn_jumpChain* whenFalse, int32_t segment);
void VHcgn_EmitBranch2C(uint32_t opcode, uint32_t a, uint32_t b, VHcgn_jumpChain* whenTrue,
                        VHcgn_jumpChain* whenFalse, int32_t segment);
void VHcgn_EmitWords2Branch(uint32_t a, uint32_t b, VHcgn_jumpChain* whenTrue,
                            VHcgn_jumpChain* whenFalse, int32_t segment);
void VHcgn_EmitByteBranch(uint32_t opcode, uint32_t byte, VHcgn_jumpChain* whenTrue,
                          VHcgn_jumpChain* whenFalse, int32_t segment);
void VHcgn_EmitNullBranch(VHcgn_jumpChain* whenTrue, VHcgn_jumpChain* whenFalse, int32_t segment);
void VHcgn_EmitJumpSlots(VHcgn_jumpChain* whenTrue, VHcgn_jumpChain* whenFalse, int32_t segment);
// op, 0: returns the opcode's offset; the slot becomes a new chain.
uint32_t VHcgn_EmitOpcodeWithJumpSlot(uint32_t opcode, VHcgn_jumpChain* chain, int32_t segment);
// op, a, b, 0: returns the slot's offset.
uint32_t VHcgn_EmitOpcode2WithJumpSlot(uint32_t opcode, uint32_t a, uint32_t b, int32_t segment);
// op, target - (offset of the operand): returns the opcode's offset.
uint32_t VHcgn_EmitOpcodeWithTarget(uint32_t opcode, uint32_t target, int32_t segment);
// op into the main code, with a given chain resolved to it.
void VHcgn_EmitOpcodeAsTarget(uint32_t opcode, VHcgn_jumpChain chain);

void VHcgn_PatchJumpChain(VHcgn_jumpChain chain, uint32_t target, int32_t segment);
void VHcgn_PatchJumpOperand(uint32_t operand, uint32_t target, int32_t segment);
// Links the oldest operand of the later chain to the newest of the earlier;
// returns the joined chain's head.
VHcgn_jumpChain VHcgn_JoinJumpChains(VHcgn_jumpChain earlier, VHcgn_jumpChain later,
                                     int32_t segment);
void VHcgn_PatchChainToSegmentEnd(VHcgn_jumpChain chain);

// The relocation list: main-code words that hold exit-segment offsets.
void VHcgn_InitRelocationList();
void VHcgn_TermRelocationList();
void VHcgn_AddRelocation(uint32_t mainOffset);
void VHcgn_RelocateSegmentWords(uint32_t base, int32_t records);

// Placeholders (200, 0).
inline constexpr uint32_t VHcgn_placeholderOpcode = 200;
uint32_t VHcgn_EmitPlaceholder(int32_t segment);
void VHcgn_PatchPlaceholderInstruction(uint32_t opcode, uint32_t offset, uint32_t operand);
void VHcgn_PatchPlaceholderInSegment(uint32_t opcode, uint32_t offset, uint32_t operand,
                                     int32_t segment);
void VHcgn_PatchPlaceholderAsJump(uint32_t opcode, uint32_t offset, uint32_t target);
void VHcgn_PatchInstructionOperands(uint32_t opcode, uint32_t offset, uint32_t a, uint32_t b,
                                    uint32_t c);

// Opcode 381 whose operand is the exit segment's current length, entered for
// relocation; returns the operand's main-code offset.
uint32_t VHcgn_EmitExitSegmentMark();
// Relocates with the main-code length and appends the exit segment.
void VHcgn_PlaceExitSegment(int32_t records);

void VHcgn_EmitAnyOfTests(uint32_t opcode, const uint32_t* masks, uint32_t count,
                          VHcgn_jumpChain* whenTrue, VHcgn_jumpChain* whenFalse);
void VHcgn_EmitCallHeader(uint32_t operand, int32_t segment);
