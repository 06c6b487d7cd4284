// Function-call code generation: the arguments pushed in the form the
// callee expects, the specified-bits words of OPTIONAL arguments, the call
// instruction with its frame descriptor, and the compile-time stack
// accounting around it.
#pragma once

#include <cstdint>

struct VHcfe_symbolEntry;
struct VHcptt_expressionNode;
struct VHcgn_codeGenContext;

// Generates a call node. With emit 1 the call is emitted and cleaned up;
// with emit 0 only the arguments are generated and the temporaries handed
// back.
void VHcgn_GenerateFunctionCall(VHcptt_expressionNode* call, int emit, uint32_t* temporaryCount,
                                uint32_t* temporaryBase, VHcgn_codeGenContext* context);
// A call's arguments alone (no call instruction), left on the value stacks:
// counts receives how many values they take on the counter, string,
// opaque-value and item-reference stacks; the temporaries are handed back.
void VHcgn_GenerateCallArguments(VHcptt_expressionNode* call, uint32_t counts[4],
                                 uint32_t* temporaryCount, uint32_t* temporaryBase,
                                 VHcgn_codeGenContext* context);
// The end of the temporaries handed back by a call generated with a
// temporary count: their shelves (EndLocals) and their scope frame.
void VHcgn_EndCallTemporaries(uint32_t base, uint32_t count, int32_t segment);
// The call as a value: the result is left on the stack of its type (one
// compile-time item pushed); returns the result kind (2, 3, 4, 5), 0 when
// the function returns nothing.
uint32_t VHcgn_GenerateCallResult(VHcptt_expressionNode* call, VHcgn_codeGenContext* context);
// The SPECIFIED test of an OPTIONAL argument of the function being
// compiled, in branch mode: true when the call gave the argument.
void VHcgn_GenerateSpecifiedTest(VHcptt_expressionNode* test, VHcgn_codeGenContext* context,
                                 uint32_t* whenTrue, uint32_t* whenFalse);
// Before a read of an OPTIONAL argument without INITIAL of the function being
// compiled: the run-time error 6058 when the call did not give it.
void VHcgn_EmitOptionalArgumentCheck(VHcfe_symbolEntry* entry, uint32_t kind,
                                     VHcgn_codeGenContext* context);
// An operator node whose signature is a user's operator or conversion
// function, generated as a call of it (the result left as by
// VHcgn_GenerateCallResult); 0 for any other node.
uint32_t VHcgn_GenerateOperatorFunctionCall(VHcptt_expressionNode* node,
                                            VHcgn_codeGenContext* context);
// Whether calls write the function-call trace (-ftrace).
void VHcgn_SetCallTrace(int32_t on);
// A call action of a function that returns nothing (a result is dropped).
void VHcgn_CompileFunctionCallAction(VHcgn_codeGenContext* context);
