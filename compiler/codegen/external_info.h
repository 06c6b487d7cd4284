// External information as actions and values: SET EXTERNAL-FUNCTION,
// SET FUNCTION-LIBRARY OF and SET CREATOR OF rebind an external function or
// an opaque type's creator at run time; EXTERNAL-FUNCTION f, FUNCTION-LIBRARY
// OF EXTERNAL-FUNCTION f, CREATOR OF t and FUNCTION-LIBRARY OF CREATOR OF t
// are the names as string values.
#pragma once

#include <cstdint>

#include "compiler/expressions/nodes.h"

struct VHcgn_codeGenContext;

// Node kinds of the values: word 1 says which name (the two values below),
// word 2 is the function's ordinal or the opaque type's number.
enum : uint32_t {
    VHcgn_nodeExternalFunctionInfo = VHcex_nodeExternalFunctionInfo,
    VHcgn_nodeOpaqueTypeInfo = VHcex_nodeOpaqueTypeInfo,
};
enum : uint32_t {
    VHcgn_infoEntryName = 115,  // EXTERNAL-FUNCTION f, CREATOR OF t
    VHcgn_infoLibraryName = 128,  // FUNCTION-LIBRARY OF ...
};

// The SET actions; the current token is the keyword after SET.
void VHcgn_CompileSetExternalFunction(uint32_t table, VHcgn_codeGenContext* context);
void VHcgn_CompileSetFunctionLibrary(VHcgn_codeGenContext* context);
void VHcgn_CompileSetCreator(VHcgn_codeGenContext* context);

// The value forms; their keyword has been consumed. Table 0 for
// EXTERNAL-FUNCTION, 1 for EXTERNAL-OUTPUT-FUNCTION.
VHcptt_expressionNode* VHcgn_ParseExternalFunctionOperand(uint32_t table,
                                                          VHcgn_codeGenContext* context);
VHcptt_expressionNode* VHcex_ParseCreatorOf(VHcgn_codeGenContext* context);
VHcptt_expressionNode* VHcex_ParseFunctionLibraryOf(VHcgn_codeGenContext* context);

// The code of a node of either kind: the name pushed on the string stack
// (one string-stack item more).
void VHcgn_GenerateExternalInfo(const VHcptt_expressionNode* node, int32_t segment);
