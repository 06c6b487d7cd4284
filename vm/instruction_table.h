// The instruction table (length, operand conversion and handler of each of
// the 499 opcodes) and the threading of loaded code through it.
#pragma once

#include <cstdint>
#include <vector>

#include "vm/machine.h"
#include "vm/program.h"

// Every handler, indexed by opcode. Opcodes whose behaviour is not built
// have a stub of their own that stops with an internal error naming the
// opcode (module VHvm_moduleNotBuilt, line = opcode).
const VHvm_opcodeHandler* VHvm_HandlerTable();
// By opcode, the fused handler that the loader may give the first
// instruction of a run it stands for (VHvm_FuseInstructionRuns); null where
// none. Code that recognises instructions by their handlers takes an
// instruction with such a handler as one of its opcode.
const VHvm_opcodeHandler* VHvm_FusedHandlerTable();
// Fills the handler table from the modules; called once per run before the
// code is threaded (idempotent).
void VHvm_FillHandlerTable();
// True when the opcode has a handler of its own (not the not-built stub).
bool VHvm_HandlerIsBuilt(uint32_t opcode);

// The state of one threading: built before the first batch, freed after the
// relocations.
struct VHvm_threadingState {
    std::vector<uint8_t> instructionStart;  // per code index: nonzero at an opcode word
    std::vector<std::pair<VHvm_slot*, uint32_t>> jumps;  // operand slot, target index
    std::vector<std::pair<VHvm_slot*, uint32_t>> relocations;  // operand slot, code index
};

void VHvm_BuildInstructionTable(VHvm_threadingState* state, uint32_t codeSize);
// Threads one batch of image words into a segment whose firstIndex and
// wordCount are set. A malformed instruction is a corrupted program (5004).
void VHvm_ThreadCode(VHvm_threadingState* state, const uint32_t* input, VHvm_codeSegment* segment);
// After the last batch: checks every jump, resolves every code index.
void VHvm_ApplyCodeRelocations(VHvm_threadingState* state);
// After the relocations: where the code holds one of the runs of
// instructions that a fused handler stands for (include/run_time.h), the
// first instruction gets that handler.
void VHvm_FuseInstructionRuns(const VHvm_threadingState* state, VHvm_codeSegment* first);
// True when a code index is the first word of an instruction.
bool VHvm_IsInstructionStart(const VHvm_threadingState* state, uint32_t index);
// True when the code of the loaded program holds the opcode.
bool VHvm_ProgramHasOpcode(uint32_t opcode);
