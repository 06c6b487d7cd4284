// Expression nodes, value types and the two per-construct pools (nodes and
// saved program text), emptied after every top-level declaration and rule.
#ifndef QUINTREL_COMPILER_EXPRESSIONS_NODES_H
#define QUINTREL_COMPILER_EXPRESSIONS_NODES_H

#include <cstddef>
#include <cstdint>

// A node: its kind, six operand words, the source line for messages, and the
// pool link (owned by the pool).
struct VHcptt_expressionNode {
    uint32_t kind;
    uintptr_t word[6];  // word[0] is operand word 1
    uint32_t line;
    VHcptt_expressionNode* poolLink;
};

// The node kinds, from the node-kind list.
enum VHcex_nodeKind : uint32_t {
#define VHCEX_NODE(number, name, words) VHcex_node##name = number,
#include "compiler/expressions/node_kind_list.h"
#undef VHCEX_NODE
};

// Earlier names of some of the kinds.
enum VHcptt_nodeKind : uint32_t {
    VHcptt_kindNew = VHcex_nodeNew,
    VHcptt_kindNumericLiteral = VHcex_nodeNumericLiteral,
    VHcptt_kindStringLiteral = VHcex_nodeStringLiteral,
    VHcptt_kindReduceMarker = VHcex_nodeReduceMarker,
    VHcptt_kindNumericText = VHcex_nodeNumericText,
    VHcptt_kindOpaqueNull = VHcex_nodeOpaqueReference,
    VHcptt_kindOperator = VHcex_nodeOperator,
    VHcptt_kindBottomMarker = VHcex_nodeBottomMarker,
    VHcptt_kindStringSet = VHcex_nodeStringSet,
    VHcptt_kindValue = VHcex_nodeValue,
    VHcptt_kindAnd = VHcex_nodeAnd,
    VHcptt_kindNot = VHcex_nodeNot,
    VHcptt_kindOr = VHcex_nodeOr,
    VHcptt_kindSwitchLiteral = VHcex_nodeSwitchLiteral,
};

enum VHcex_valueType : uint32_t {
    VHcex_typeCounter = 2,
    VHcex_typeSwitch = 3,
    VHcex_typeString = 4,
    VHcex_typeOpaque = 5,
    VHcex_typeNamedPattern = 12,
    VHcex_typeInputSource = 14,
    VHcex_typePattern = 15,
    VHcex_typeStringSet = 16,
    VHcex_typeError = 18,
    VHcex_typeNumericLiteral = 19,
};

// Bytes of saved text one page holds.
inline constexpr size_t VHcex_savedTextPageBytes = 8168;

VHcptt_expressionNode* VHcex_NewNode();
void VHcex_InitNodePool();
void VHcex_ResetNodePool();
void VHcex_TermNodePool();

void VHcex_InitSavedText();
const char* VHcex_SaveText(const char* text, size_t length);
void VHcex_ResetSavedText();
void VHcex_TermSavedText();

// The shared error value (type 18), made once per compile.
VHcptt_expressionNode* VHcex_ErrorNode();
int VHcex_IsErrorNode(const VHcptt_expressionNode* node);

void VHcex_InitNumericLiteralNode(VHcptt_expressionNode* node, int32_t value);
void VHcex_InitEmptyStringNode(VHcptt_expressionNode* node);
void VHcex_InitSwitchLiteralNode(VHcptt_expressionNode* node, uint32_t value);
void VHcex_InitOpaqueNullNode(VHcptt_expressionNode* node);

// Keyword number that names a type in messages; 0 for types without one.
uint32_t VHcex_TypeToKeyword(uint32_t type);
uint32_t VHcex_TypeToShelfOperandKind(uint32_t type);

#endif
