// Instruction emitters, jump chains, placeholders and the relocation list.
#include "compiler/codegen/emit.h"

#include <vector>

#include "compiler/codegen/code_buffers.h"
#include "compiler/codegen/code_locations.h"
#include "compiler/codegen/codegen_support.h"

namespace {

// Main-code positions of words that hold a position counted from the start of the exit segment.
// Such a word gets its final value when VHcgn_RelocateSegmentWords adds the base at which that
// segment is placed.
std::vector<uint32_t>* relocations = nullptr;

// Creates the list on first use, so an entry can be added even when VHcgn_InitRelocationList has
// not run.
std::vector<uint32_t>& Relocations() {
    if (relocations == nullptr) relocations = new std::vector<uint32_t>;
    return *relocations;
}

// Jump operands are relative to the operand word itself, not to the opcode. A backward target
// wraps modulo 2^32: target 40 from operand 101 gives the word for -61.
uint32_t Distance(uint32_t target, uint32_t operand) { return target - operand; }

// Reads an unpatched slot as a chain link: zero ends the chain, a negative value is the distance
// back to the previous slot.
int32_t AsLink(uint32_t word) { return static_cast<int32_t>(word); }

}  // namespace

void VHcgn_EmitWord(uint32_t word, int32_t segment) { VHcgn_AppendCodeWord(word, segment); }

// Returns the position of the opcode word, read before the append moves the end of the segment.
uint32_t VHcgn_EmitOpcode(VHvm_op opcode, int32_t segment) {
    uint32_t at = VHcgn_GetCodePosition(segment);
    VHcgn_AppendCodeWord(opcode, segment);
    return at;
}

void VHcgn_EmitOpcode1(VHvm_op opcode, uint32_t a, int32_t segment) {
    VHcgn_EmitWords2(opcode, a, segment);
}

void VHcgn_EmitOpcode2(VHvm_op opcode, uint32_t a, uint32_t b, int32_t segment) {
    VHcgn_EmitWords3(opcode, a, b, segment);
}

void VHcgn_EmitOpcode3(VHvm_op opcode, uint32_t a, uint32_t b, uint32_t c, int32_t segment) {
    VHcgn_EmitWords4(opcode, a, b, c, segment);
}

void VHcgn_EmitOpcode4(VHvm_op opcode, uint32_t a, uint32_t b, uint32_t c, uint32_t d,
                       int32_t segment) {
    VHcgn_EmitWords5(opcode, a, b, c, d, segment);
}

void VHcgn_EmitOpcode5(VHvm_op opcode, uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e,
                       int32_t segment) {
    VHcgn_EmitWords6(opcode, a, b, c, d, e, segment);
}

// The larger emitters build on this one, so the words land in argument order and the first operand
// of an instruction sits one word after its opcode. The patch functions rely on that layout.
void VHcgn_EmitWords2(uint32_t a, uint32_t b, int32_t segment) {
    VHcgn_AppendCodeWord(a, segment);
    VHcgn_AppendCodeWord(b, segment);
}

void VHcgn_EmitWords3(uint32_t a, uint32_t b, uint32_t c, int32_t segment) {
    VHcgn_EmitWords2(a, b, segment);
    VHcgn_AppendCodeWord(c, segment);
}

void VHcgn_EmitWords4(uint32_t a, uint32_t b, uint32_t c, uint32_t d, int32_t segment) {
    VHcgn_EmitWords3(a, b, c, segment);
    VHcgn_AppendCodeWord(d, segment);
}

void VHcgn_EmitWords5(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, int32_t segment) {
    VHcgn_EmitWords4(a, b, c, d, segment);
    VHcgn_AppendCodeWord(e, segment);
}

void VHcgn_EmitWords6(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f,
                      int32_t segment) {
    VHcgn_EmitWords5(a, b, c, d, e, segment);
    VHcgn_AppendCodeWord(f, segment);
}

void VHcgn_EmitOpcode2B(VHvm_op opcode, uint32_t a, uint32_t b, int32_t segment) {
    VHcgn_EmitWords3(opcode, a, b, segment);
}

void VHcgn_EmitOpcode3B(VHvm_op opcode, uint32_t a, uint32_t b, uint32_t c, int32_t segment) {
    VHcgn_EmitWords4(opcode, a, b, c, segment);
}

void VHcgn_EmitOpcode4B(VHvm_op opcode, uint32_t a, uint32_t b, uint32_t c, uint32_t d,
                        int32_t segment) {
    VHcgn_EmitWords5(opcode, a, b, c, d, segment);
}

void VHcgn_EmitWords3B(uint32_t a, uint32_t b, uint32_t c, int32_t segment) {
    VHcgn_EmitWords3(a, b, c, segment);
}

void VHcgn_EmitPushConstant(uint32_t value, int32_t segment) {
    VHcgn_EmitWords2(VHop_PushConstant, value, segment);
}

// Keeps the low eight bits of the operand, so 0x1ff is emitted as 0xff, yet the operand still
// takes a whole code word.
void VHcgn_EmitOpcodeByte(VHvm_op opcode, uint32_t byte, int32_t segment) {
    VHCGN_CHECK(VHcgn_modEmission, opcode < 256);
    VHcgn_EmitWords2(opcode, byte & 0xff, segment);
}

// Reserves two adjacent words, the true slot first, each a chain of one because its link is zero.
// Both chain variables are overwritten, so a chain still waiting in one of them must be joined
// through a separate variable, as VHcgn_EmitAnyOfTests does.
void VHcgn_EmitJumpSlots(VHcgn_jumpChain* whenTrue, VHcgn_jumpChain* whenFalse, int32_t segment) {
    *whenTrue = VHcgn_GetCodePosition(segment);
    VHcgn_AppendCodeWord(0, segment);
    *whenFalse = VHcgn_GetCodePosition(segment);
    VHcgn_AppendCodeWord(0, segment);
}

void VHcgn_EmitBranch0(VHvm_op opcode, VHcgn_jumpChain* whenTrue, VHcgn_jumpChain* whenFalse,
                       int32_t segment) {
    VHcgn_AppendCodeWord(opcode, segment);
    VHcgn_EmitJumpSlots(whenTrue, whenFalse, segment);
}

void VHcgn_EmitBranch1(VHvm_op opcode, uint32_t a, VHcgn_jumpChain* whenTrue,
                       VHcgn_jumpChain* whenFalse, int32_t segment) {
    VHcgn_EmitWords2(opcode, a, segment);
    VHcgn_EmitJumpSlots(whenTrue, whenFalse, segment);
}

void VHcgn_EmitBranch2(VHvm_op opcode, uint32_t a, uint32_t b, VHcgn_jumpChain* whenTrue,
                       VHcgn_jumpChain* whenFalse, int32_t segment) {
    VHcgn_EmitWords3(opcode, a, b, segment);
    VHcgn_EmitJumpSlots(whenTrue, whenFalse, segment);
}

void VHcgn_EmitBranch2B(VHvm_op opcode, uint32_t a, uint32_t b, VHcgn_jumpChain* whenTrue,
                        VHcgn_jumpChain* whenFalse, int32_t segment) {
    VHcgn_EmitBranch2(opcode, a, b, whenTrue, whenFalse, segment);
}

void VHcgn_EmitBranch2C(VHvm_op opcode, uint32_t a, uint32_t b, VHcgn_jumpChain* whenTrue,
                        VHcgn_jumpChain* whenFalse, int32_t segment) {
    VHcgn_EmitBranch2(opcode, a, b, whenTrue, whenFalse, segment);
}

void VHcgn_EmitWords2Branch(uint32_t a, uint32_t b, VHcgn_jumpChain* whenTrue,
                            VHcgn_jumpChain* whenFalse, int32_t segment) {
    VHcgn_EmitWords2(a, b, segment);
    VHcgn_EmitJumpSlots(whenTrue, whenFalse, segment);
}

void VHcgn_EmitByteBranch(VHvm_op opcode, uint32_t byte, VHcgn_jumpChain* whenTrue,
                          VHcgn_jumpChain* whenFalse, int32_t segment) {
    VHcgn_EmitOpcodeByte(opcode, byte, segment);
    VHcgn_EmitJumpSlots(whenTrue, whenFalse, segment);
}

void VHcgn_EmitNullBranch(VHcgn_jumpChain* whenTrue, VHcgn_jumpChain* whenFalse, int32_t segment) {
    VHcgn_EmitBranch0(VHop_StartSentinel, whenTrue, whenFalse, segment);
}

// The return value is the opcode's position; the open slot is handed back through chain, whose
// former value is lost.
uint32_t VHcgn_EmitOpcodeWithJumpSlot(VHvm_op opcode, VHcgn_jumpChain* chain, int32_t segment) {
    uint32_t at = VHcgn_EmitOpcode(opcode, segment);
    *chain = VHcgn_GetCodePosition(segment);
    VHcgn_AppendCodeWord(0, segment);
    return at;
}

// Unlike VHcgn_EmitOpcodeWithJumpSlot, this returns the position of the slot, which can be used
// directly as a chain of one or given to VHcgn_PatchJumpOperand.
uint32_t VHcgn_EmitOpcode2WithJumpSlot(VHvm_op opcode, uint32_t a, uint32_t b, int32_t segment) {
    VHcgn_EmitWords3(opcode, a, b, segment);
    uint32_t slot = VHcgn_GetCodePosition(segment);
    VHcgn_AppendCodeWord(0, segment);
    return slot;
}

// For a target already known. The operand is at + 1, and the distance is measured from there: an
// opcode at 100 with target 40 stores 40 - 101 = -61.
uint32_t VHcgn_EmitOpcodeWithTarget(VHvm_op opcode, uint32_t target, int32_t segment) {
    uint32_t at = VHcgn_EmitOpcode(opcode, segment);
    VHcgn_AppendCodeWord(Distance(target, at + 1), segment);
    return at;
}

// Emits the opcode and makes the chain's jumps land on it. Works on main code, so the chain's
// slots must be there too.
void VHcgn_EmitOpcodeAsTarget(VHvm_op opcode, VHcgn_jumpChain chain) {
    uint32_t at = VHcgn_EmitOpcode(opcode, VHcgn_mainCode);
    VHcgn_PatchJumpChain(chain, at, VHcgn_mainCode);
}

// Overwrites the slot without reading it. Use it for a single slot: a link to earlier slots stored
// there would be lost and those slots would stay unpatched.
void VHcgn_PatchJumpOperand(uint32_t operand, uint32_t target, int32_t segment) {
    VHcgn_WriteCodeWord(segment, Distance(target, operand), operand);
}

// Resolves every slot of the chain to target. With slots at 10 and 25 the chain is 25, word 25
// holds -15 and word 10 holds 0; target 40 turns them into 15 and 30. The links are gone
// afterwards, so a chain can be patched once and must not be joined or walked again. Zero is the
// empty chain, which means a slot at position 0 cannot be represented.
void VHcgn_PatchJumpChain(VHcgn_jumpChain chain, uint32_t target, int32_t segment) {
    if (chain == 0) return;
    uint32_t at = chain;
    for (;;) {
        // The link has to be read before the distance replaces it in the same word.
        int32_t link = AsLink(VHcgn_ReadCodeWord(segment, at));
        VHCGN_CHECK(VHcgn_modEmission, link <= 0);
        VHcgn_WriteCodeWord(segment, Distance(target, at), at);
        if (link == 0) return;
        // The step back must not pass the start of the segment. Widening to 64 bits keeps the
        // negation defined even for the smallest 32-bit value.
        VHCGN_CHECK(VHcgn_modEmission, static_cast<uint32_t>(-static_cast<int64_t>(link)) <= at);
        at = static_cast<uint32_t>(static_cast<int64_t>(at) + link);
    }
}

// Links two chains by walking the later one to its last, lowest slot and pointing that at the head
// of the earlier one. Joining 10 with the chain 30, 25 writes -15 at 25 and returns 30. Both
// chains must lie in the same segment and still be unpatched.
VHcgn_jumpChain VHcgn_JoinJumpChains(VHcgn_jumpChain earlier, VHcgn_jumpChain later,
                                     int32_t segment) {
    if (earlier == 0) return later;
    if (later == 0) return earlier;
    uint32_t at = later;
    for (;;) {
        int32_t link = AsLink(VHcgn_ReadCodeWord(segment, at));
        VHCGN_CHECK(VHcgn_modEmission, link <= 0);
        if (link == 0) break;
        at = static_cast<uint32_t>(static_cast<int64_t>(at) + link);
    }
    // Links run backward, so the whole earlier chain has to lie below the lowest slot of the later
    // one. Swapped arguments would give a positive link, which the walkers reject.
    VHCGN_CHECK(VHcgn_modEmission, earlier < at);
    VHcgn_WriteCodeWord(segment, Distance(earlier, at), at);
    return later;
}

// Sends a main-code chain to the present end of the exit segment. That segment has no final place
// yet, so each slot gets the segment position itself, not a distance, and is entered for
// relocation.
void VHcgn_PatchChainToSegmentEnd(VHcgn_jumpChain chain) {
    if (chain == 0) return;
    uint32_t t = VHcgn_GetCodePosition(VHcgn_exitSegment);
    uint32_t at = chain;
    for (;;) {
        int32_t link = AsLink(VHcgn_ReadCodeWord(VHcgn_mainCode, at));
        VHCGN_CHECK(VHcgn_modEmission, link <= 0);
        VHcgn_AddRelocation(at);
        VHcgn_WriteCodeWord(VHcgn_mainCode, t, at);
        if (link == 0) return;
        at = static_cast<uint32_t>(static_cast<int64_t>(at) + link);
    }
}

// Starts with an empty list, dropping entries left from before. The reservation is capacity, not a
// limit.
void VHcgn_InitRelocationList() {
    delete relocations;
    relocations = new std::vector<uint32_t>;
    relocations->reserve(300);
}

// Resetting the pointer makes a second call harmless and lets a later use create a new list.
void VHcgn_TermRelocationList() {
    delete relocations;
    relocations = nullptr;
}

void VHcgn_AddRelocation(uint32_t mainOffset) { Relocations().push_back(mainOffset); }

// Keeps the entries on their words after words are taken out of main code. With position 50 and 2
// removed, entry 60 becomes 58 and entry 49 stays. The values stored in the code are not changed.
void VHcgn_ShiftRelocations(uint32_t position, uint32_t removed) {
    for (uint32_t& offset : Relocations())
        if (offset >= position) offset -= removed;
}

// Adds base to each listed word: exit position 7 with base 200 becomes 207. A nonzero records
// applies the same base to the code position pairs.
void VHcgn_RelocateSegmentWords(uint32_t base, int32_t records) {
    for (uint32_t offset : Relocations())
        VHcgn_WriteCodeWord(VHcgn_mainCode, VHcgn_ReadCodeWord(VHcgn_mainCode, offset) + base,
                            offset);
    // Without this, the next placement would add its own base to words that are already final.
    Relocations().clear();
    if (records) VHcgn_RelocateCodePositionPairs(base);
}

// Reserves two words, opcode and operand, for an instruction chosen later. The returned opcode
// position is what the placeholder patchers expect.
uint32_t VHcgn_EmitPlaceholder(int32_t segment) {
    uint32_t at = VHcgn_EmitOpcode(VHcgn_placeholderOpcode, segment);
    VHcgn_AppendCodeWord(0, segment);
    return at;
}

void VHcgn_PatchPlaceholderInSegment(VHvm_op opcode, uint32_t offset, uint32_t operand,
                                     int32_t segment) {
    // Catches a wrong offset, or a placeholder already replaced by another instruction, before
    // code is overwritten.
    VHCGN_CHECK(VHcgn_modEmission, VHcgn_ReadCodeWord(segment, offset) == VHcgn_placeholderOpcode);
    VHcgn_WriteCodeWord(segment, opcode, offset);
    VHcgn_WriteCodeWord(segment, operand, offset + 1);
}

void VHcgn_PatchPlaceholderInstruction(VHvm_op opcode, uint32_t offset, uint32_t operand) {
    VHcgn_PatchPlaceholderInSegment(opcode, offset, operand, VHcgn_mainCode);
}

// The operand is stored as a distance from offset + 1, like other jumps;
// VHcgn_PatchPlaceholderInstruction stores its operand unchanged.
void VHcgn_PatchPlaceholderAsJump(VHvm_op opcode, uint32_t offset, uint32_t target) {
    VHcgn_PatchPlaceholderInSegment(opcode, offset, Distance(target, offset + 1), VHcgn_mainCode);
}

// Fills the three operands of an instruction emitted earlier in main code, with the opcode check
// guarding the offset. Values are written as given, so an exit-segment position among them needs
// its own relocation entry.
void VHcgn_PatchInstructionOperands(VHvm_op opcode, uint32_t offset, uint32_t a, uint32_t b,
                                    uint32_t c) {
    VHCGN_CHECK(VHcgn_modEmission, VHcgn_ReadCodeWord(VHcgn_mainCode, offset) == opcode);
    VHcgn_WriteCodeWord(VHcgn_mainCode, a, offset + 1);
    VHcgn_WriteCodeWord(VHcgn_mainCode, b, offset + 2);
    VHcgn_WriteCodeWord(VHcgn_mainCode, c, offset + 3);
}

// Returns the position of the operand, not of the opcode. The operand is entered for relocation
// because it holds a position within the exit segment.
uint32_t VHcgn_EmitExitSegmentMark() {
    VHcgn_EmitOpcode(VHop_SetResumePosition, VHcgn_mainCode);
    uint32_t operand = VHcgn_GetMainCodePosition();
    VHcgn_AppendCodeWord(VHcgn_GetCodePosition(VHcgn_exitSegment), VHcgn_mainCode);
    VHcgn_AddRelocation(operand);
    return operand;
}

// Relocation comes before the flush because the base is the end of main code at this moment, where
// the segment's first word will go.
void VHcgn_PlaceExitSegment(int32_t records) {
    VHcgn_RelocateSegmentWords(VHcgn_GetMainCodePosition(), records);
    VHcgn_FlushCodeSegment(VHcgn_exitSegment, 1);
}

// Emits a chain of tests that succeeds at the first hit. Masks {5, 0, 8} at position 100 give
// tests at 100 and 105 for k = 0 and 2: the false slot 104 is patched to 105, the true slots 103
// and 108 are joined, and the results are 108 and 109. If all masks are zero, no code is emitted
// and both chains come back empty, so control simply runs on.
void VHcgn_EmitAnyOfTests(VHvm_op opcode, const uint32_t* masks, uint32_t count,
                          VHcgn_jumpChain* whenTrue, VHcgn_jumpChain* whenFalse) {
    VHcgn_jumpChain trueChain = 0;
    VHcgn_jumpChain falseChain = 0;
    for (uint32_t k = 0; k < count; ++k) {
        if (masks[k] == 0) continue;
        uint32_t at = VHcgn_GetMainCodePosition();
        VHcgn_jumpChain t = 0;
        VHcgn_jumpChain f = 0;
        VHcgn_EmitBranch2(opcode, k, masks[k], &t, &f, VHcgn_mainCode);
        trueChain = VHcgn_JoinJumpChains(trueChain, t, VHcgn_mainCode);
        // A failed test goes on to the one just emitted. For the first test the chain is still
        // empty and nothing is patched; the last test's false slot is left for the caller.
        VHcgn_PatchJumpChain(falseChain, at, VHcgn_mainCode);
        falseChain = f;
    }
    *whenTrue = trueChain;
    *whenFalse = falseChain;
}

void VHcgn_EmitCallHeader(uint32_t operand, int32_t segment) {
    VHcgn_EmitWords2(VHop_Call, operand, segment);
}
