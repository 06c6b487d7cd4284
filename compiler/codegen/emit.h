// Instruction emission and forward-jump chains.
//
// Every emitter appends to the segment given last (-1 the main code, else a
// side segment). A forward-jump chain is the offset of its newest unresolved
// jump operand (0 for an empty chain); each unresolved operand holds the
// non-positive distance back to the previous operand of the chain, the oldest
// holds 0. In the image a jump operand holds target minus its own offset,
// except the absolute code offsets of JumpAbsolute, StartCodeInput,
// SetResumePosition and EndDispatch.
#pragma once

#include <cstdint>

#include "opcodes.h"

using VHcgn_jumpChain = uint32_t;

// No opcode: the start sentinel stands only at code word 0, so tables of
// opcodes use it for "none".
inline constexpr VHvm_op VHcgn_noOpcode = VHop_StartSentinel;

// Release opcode of each compile-time scope kind (1 to 18).
inline constexpr VHvm_op VHcgn_scopeReleaseOpcode[19] = {
    VHcgn_noOpcode,
    VHop_ReleaseCounters,  // 1 counters
    VHop_ReleaseStrings,  // 2 strings
    VHop_ReleaseOutputSets,  // 3 output sets
    VHop_ReleaseItemReferences,  // 4 item references
    VHop_ReleaseOpaqueValues,  // 5 opaque values
    VHop_RestoreScopeGroups,  // 6 active groups
    VHop_CloseReferentScopesTo,  // 7 referent scopes
    VHop_EndParsesToDepth,  // 8 parse requests
    VHop_PopScanInputs,  // 9 scan inputs
    VHop_PopMatchContexts,  // 10 match contexts
    VHop_ReleaseTargetLists,  // 11 target lists
    VHop_ReleaseOpenFrames,  // 12 open frames
    VHcgn_noOpcode,  // 13
    VHop_ReleaseDataScopes,  // 14 data scopes
    VHcgn_noOpcode,  // 15
    VHop_ReleaseIdeScopes,  // 16 IDE scopes
    VHop_EndLocalsAbove,  // 17 local shelves
    VHop_RestoreSavedAbove,  // 18 saved shelves
};

// Shelf operand word and item-mode word.
inline constexpr uint32_t VHcgn_OperandWord(uint32_t kind, uint32_t number) {
    return kind << 27 | (number & 0x7ffffff);
}
inline constexpr uint32_t VHcgn_ModeWord(uint32_t slot, uint32_t mode) { return slot << 5 | mode; }

void VHcgn_EmitWord(uint32_t word, int32_t segment);
uint32_t VHcgn_EmitOpcode(VHvm_op opcode, int32_t segment);
void VHcgn_EmitOpcode1(VHvm_op opcode, uint32_t a, int32_t segment);
void VHcgn_EmitOpcode2(VHvm_op opcode, uint32_t a, uint32_t b, int32_t segment);
void VHcgn_EmitOpcode3(VHvm_op opcode, uint32_t a, uint32_t b, uint32_t c, int32_t segment);
void VHcgn_EmitOpcode4(VHvm_op opcode, uint32_t a, uint32_t b, uint32_t c, uint32_t d,
                       int32_t segment);
void VHcgn_EmitOpcode5(VHvm_op opcode, uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e,
                       int32_t segment);
void VHcgn_EmitWords2(uint32_t a, uint32_t b, int32_t segment);
void VHcgn_EmitWords3(uint32_t a, uint32_t b, uint32_t c, int32_t segment);
void VHcgn_EmitWords4(uint32_t a, uint32_t b, uint32_t c, uint32_t d, int32_t segment);
void VHcgn_EmitWords5(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, int32_t segment);
void VHcgn_EmitWords6(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f,
                      int32_t segment);
// Twins that produce the same words as the members above.
void VHcgn_EmitOpcode2B(VHvm_op opcode, uint32_t a, uint32_t b, int32_t segment);
void VHcgn_EmitOpcode3B(VHvm_op opcode, uint32_t a, uint32_t b, uint32_t c, int32_t segment);
void VHcgn_EmitOpcode4B(VHvm_op opcode, uint32_t a, uint32_t b, uint32_t c, uint32_t d,
                        int32_t segment);
void VHcgn_EmitWords3B(uint32_t a, uint32_t b, uint32_t c, int32_t segment);
void VHcgn_EmitPushConstant(uint32_t value, int32_t segment);
void VHcgn_EmitOpcodeByte(VHvm_op opcode, uint32_t byte, int32_t segment);

// Branches: the instruction, its operands, then two empty jump operands
// handed out as new chains (true first).
void VHcgn_EmitBranch0(VHvm_op opcode, VHcgn_jumpChain* whenTrue, VHcgn_jumpChain* whenFalse,
                       int32_t segment);
void VHcgn_EmitBranch1(VHvm_op opcode, uint32_t a, VHcgn_jumpChain* whenTrue,
                       VHcgn_jumpChain* whenFalse, int32_t segment);
void VHcgn_EmitBranch2(VHvm_op opcode, uint32_t a, uint32_t b, VHcgn_jumpChain* whenTrue,
                       VHcgn_jumpChain* whenFalse, int32_t segment);
void VHcgn_EmitBranch2B(VHvm_op opcode, uint32_t a, uint32_t b, VHcgn_jumpChain* whenTrue,
                        VHcgn_jumpChain* whenFalse, int32_t segment);
void VHcgn_EmitBranch2C(VHvm_op opcode, uint32_t a, uint32_t b, VHcgn_jumpChain* whenTrue,
                        VHcgn_jumpChain* whenFalse, int32_t segment);
void VHcgn_EmitWords2Branch(uint32_t a, uint32_t b, VHcgn_jumpChain* whenTrue,
                            VHcgn_jumpChain* whenFalse, int32_t segment);
void VHcgn_EmitByteBranch(VHvm_op opcode, uint32_t byte, VHcgn_jumpChain* whenTrue,
                          VHcgn_jumpChain* whenFalse, int32_t segment);
void VHcgn_EmitNullBranch(VHcgn_jumpChain* whenTrue, VHcgn_jumpChain* whenFalse, int32_t segment);
void VHcgn_EmitJumpSlots(VHcgn_jumpChain* whenTrue, VHcgn_jumpChain* whenFalse, int32_t segment);
// op, 0: returns the opcode's offset; the slot becomes a new chain.
uint32_t VHcgn_EmitOpcodeWithJumpSlot(VHvm_op opcode, VHcgn_jumpChain* chain, int32_t segment);
// op, a, b, 0: returns the slot's offset.
uint32_t VHcgn_EmitOpcode2WithJumpSlot(VHvm_op opcode, uint32_t a, uint32_t b, int32_t segment);
// op, target - (offset of the operand): returns the opcode's offset.
uint32_t VHcgn_EmitOpcodeWithTarget(VHvm_op opcode, uint32_t target, int32_t segment);
// op into the main code, with a given chain resolved to it.
void VHcgn_EmitOpcodeAsTarget(VHvm_op opcode, VHcgn_jumpChain chain);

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
// The entries at or above position move down by removed words.
void VHcgn_ShiftRelocations(uint32_t position, uint32_t removed);
void VHcgn_RelocateSegmentWords(uint32_t base, int32_t records);

// Placeholders (SkipPlaceholder, 0).
inline constexpr VHvm_op VHcgn_placeholderOpcode = VHop_SkipPlaceholder;
uint32_t VHcgn_EmitPlaceholder(int32_t segment);
void VHcgn_PatchPlaceholderInstruction(VHvm_op opcode, uint32_t offset, uint32_t operand);
void VHcgn_PatchPlaceholderInSegment(VHvm_op opcode, uint32_t offset, uint32_t operand,
                                     int32_t segment);
void VHcgn_PatchPlaceholderAsJump(VHvm_op opcode, uint32_t offset, uint32_t target);
void VHcgn_PatchInstructionOperands(VHvm_op opcode, uint32_t offset, uint32_t a, uint32_t b,
                                    uint32_t c);

// SetResumePosition whose operand is the exit segment's current length, entered for
// relocation; returns the operand's main-code offset.
uint32_t VHcgn_EmitExitSegmentMark();
// Relocates with the main-code length and appends the exit segment.
void VHcgn_PlaceExitSegment(int32_t records);

void VHcgn_EmitAnyOfTests(VHvm_op opcode, const uint32_t* masks, uint32_t count,
                          VHcgn_jumpChain* whenTrue, VHcgn_jumpChain* whenFalse);
void VHcgn_EmitCallHeader(uint32_t operand, int32_t segment);
