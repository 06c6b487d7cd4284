// Function calls in programs: the call of a function by its name with its
// arguments, in parentheses or each after its herald, read into a call node
// (kind 127) checked against the function's argument records.
#pragma once

#include <cstdint>

#include "compiler/expressions/nodes.h"

struct VHcgn_codeGenContext;
struct VHcgn_functionRecord;

inline constexpr uint32_t VHcex_kindFunctionCall = VHcex_nodeFunctionCall;
inline constexpr uint32_t VHcex_kindValueArgument = VHcex_nodeValueArgument;
inline constexpr uint32_t VHcex_kindModifiableArgument = VHcex_nodeModifiableArgument;
inline constexpr uint32_t VHcex_kindReadOnlyArgument = VHcex_nodeReadOnlyArgument;
inline constexpr uint32_t VHcex_kindRemainderArgument = VHcex_nodeRemainderArgument;

// Operand words of a call node by field name: the function record, the
// keyword of its return type, its call-class flag, the first argument cell,
// and the mode and buffering codes of a function that returns a source.
inline constexpr int VHcex_fCallFunction = 1;
inline constexpr int VHcex_fCallReturnKeyword = 2;
inline constexpr int VHcex_fCallClass = 3;
inline constexpr int VHcex_fCallArguments = 4;
inline constexpr int VHcex_fCallMode = 5;
inline constexpr int VHcex_fCallBuffering = 6;
// An argument cell is a list cell (VHcex_fSetMember the argument node,
// VHcex_fSetNext the next cell). An argument node: its value or shelf
// reference, its type keyword, for a REMAINDER argument the node of the next
// value, and 1 when the argument is given.
inline constexpr int VHcex_fArgumentValue = 1;
inline constexpr int VHcex_fArgumentType = 2;
inline constexpr int VHcex_fArgumentNextValue = 3;
inline constexpr int VHcex_fArgumentGiven = 4;

// With the function's name the current token: the call node. The table
// selector is 0 for the function table, nonzero for the output functions.
VHcptt_expressionNode* VHcgn_CompileFunctionCall(uint32_t table, VHcgn_codeGenContext* context);

// An expression for an opaque value of the subtype, parsed at the
// precedence: a value of another kind is refused by its type.
VHcptt_expressionNode* VHcex_ParseOpaqueValue(uint32_t precedence, uint32_t subtype,
                                              VHcgn_codeGenContext* context);

// The shelf reference of a READ-ONLY or MODIFIABLE argument (or a READ-ONLY
// catch parameter), which may stand in any number of parentheses; the ones
// left open are reported against the argument at position (from 1) of the
// function or catch named owner. Null when no shelf reference stands there.
VHcptt_expressionNode* VHcex_ParseShelfArgument(VHcgn_codeGenContext* context, uint32_t* type,
                                                uint32_t position, const char* owner);

inline constexpr uint32_t VHcex_kindSpecifiedTest = VHcex_nodeShelfSpecified;
// The test's fields: the shelf's symbol entry and the kind of its reference
// node.
inline constexpr int VHcex_fSpecifiedEntry = 1;
inline constexpr int VHcex_fSpecifiedKind = 2;

// After a shelf operand: when IS SPECIFIED or ISNT SPECIFIED follows, the
// test node (kind 208; ISNT wrapped in a negation), else null with nothing
// consumed.
VHcptt_expressionNode* VHcex_ParseSpecifiedTest(VHcptt_expressionNode* shelf,
                                                VHcgn_codeGenContext* context);

// The function record of a call node, and its first argument cell.
VHcgn_functionRecord* VHcex_CallFunction(const VHcptt_expressionNode* call);
VHcptt_expressionNode* VHcex_CallArguments(const VHcptt_expressionNode* call);
// The value type of a function's result (VHcex_valueType), 0 for none.
uint32_t VHcex_FunctionResultType(const VHcgn_functionRecord* function);
