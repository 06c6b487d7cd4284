// Variable frames: the local shelves of rules and functions, the global
// shelves a rule saves for its duration, and the calls and returns that
// record their return address in the frame.
#pragma once

#include <cstdint>

#include "vm/machine.h"

struct VHvm_shelf;

// The current frame's variables as operands read them: variable i (from 1)
// is variables[i], live while inUse[i]. Always set: the root frame has none.
struct VHvm_variableFrame {
    uint32_t indexLimit = 0;  // variables + 1
    VHvm_shelf* variables = nullptr;
    bool* inUse = nullptr;
};
extern const VHvm_variableFrame* VHvm_currentVariables;
// VHvm_LiveVariableShelf (vm/shelves.h) reads it.

void VHvm_InitVariableFrames(int32_t runKind);
void VHvm_TermVariableFrames();
void VHvm_SelectVariableBank(int bank);
// The shelf of variable i of the current frame, or null for a free slot
// (with check: error 3036 for a free slot, internal error out of range).
VHvm_shelf* VHvm_VariableShelf(uint32_t index, int32_t check);

// Declares local shelf i of the current frame from its template, with its
// initial items (opcode DeclareLocal).
VHvm_shelf* VHvm_DeclareLocalVariable(VHvm_shelf* shelfTemplate, uint32_t index);

// The call recorded by the frame that is depth frames out from the current
// frame's caller (depth 0: the caller's own frame): the function's code
// address (the program's start address, or null, when it recorded none) and
// the item-reference entries there were when the call was made. 0 when there
// is no such frame.
int32_t VHvm_RecordedCall(uint32_t depth, const VHvm_slot** function, uint32_t* referenceTop);
// Whether the shelf record is a local shelf of a variable frame.
int32_t VHvm_IsFrameVariable(const VHvm_shelf* shelf);

void VHvm_RegisterVariableHandlers(VHvm_opcodeHandler* table);
// The fused handlers of a function's entry and return.
struct VHvm_fusedHandlers;
void VHvm_RegisterFusedCallHandlers(VHvm_fusedHandlers* fused);
// The fused handler of a function's return (PopActivation, PopFrame and
// Return run at once), which the loader gives the first of the three.
int32_t VHvm_FunctionReturn();
