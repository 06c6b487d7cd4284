// Expression nodes, value types and the two per-construct pools (nodes and
// saved program text), emptied after every top-level declaration and rule.
#pragma once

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

// Operand words by field name, as the node-kind list names them.

// A typed value (Value): its type, subtype, the node that computes it, and
// whether it was written in parentheses.
inline uint32_t VHcex_ValueType(const VHcptt_expressionNode* v) {
    return static_cast<uint32_t>(v->word[0]);
}
inline uint32_t VHcex_ValueSubtype(const VHcptt_expressionNode* v) {
    return static_cast<uint32_t>(v->word[1]);
}
inline VHcptt_expressionNode* VHcex_ValueExpression(const VHcptt_expressionNode* v) {
    return reinterpret_cast<VHcptt_expressionNode*>(v->word[2]);
}
inline uintptr_t VHcex_ValueParenthesised(const VHcptt_expressionNode* v) { return v->word[3]; }
// 1 once a pattern value has been normalised.
inline uintptr_t VHcex_ValueNormalised(const VHcptt_expressionNode* v) { return v->word[4]; }

// An operator application (Operator): the operator definition and the
// matched signature (0 until the node is typed).
struct VHcex_operatorDef;
struct VHcex_operatorSignature;
inline VHcex_operatorDef* VHcex_OperatorDefinition(const VHcptt_expressionNode* n) {
    return reinterpret_cast<VHcex_operatorDef*>(n->word[2]);
}
inline VHcex_operatorSignature* VHcex_OperatorSignature(const VHcptt_expressionNode* n) {
    return reinterpret_cast<VHcex_operatorSignature*>(n->word[3]);
}

// The two operands (word 1 left, word 2 right) of an operator application,
// of the kinds normalisation gives it, of And and Or, and of the two-part
// pattern kinds (sequence, alternation).
inline VHcptt_expressionNode* VHcex_Left(const VHcptt_expressionNode* n) {
    return reinterpret_cast<VHcptt_expressionNode*>(n->word[0]);
}
inline VHcptt_expressionNode* VHcex_Right(const VHcptt_expressionNode* n) {
    return reinterpret_cast<VHcptt_expressionNode*>(n->word[1]);
}
// The one operand (word 1) of a kind of one operand: Not, Negate,
// Complement, the conversions, the one-operand string and pattern kinds.
inline VHcptt_expressionNode* VHcex_Operand(const VHcptt_expressionNode* n) {
    return reinterpret_cast<VHcptt_expressionNode*>(n->word[0]);
}

// Literals: the value of a numeric literal (and the truth value of a switch
// literal); the text and length of a string literal, of a numeric literal as
// written and of a string literal with format items.
inline int32_t VHcex_LiteralValue(const VHcptt_expressionNode* n) {
    return static_cast<int32_t>(static_cast<uint32_t>(n->word[0]));
}
inline const char* VHcex_LiteralText(const VHcptt_expressionNode* n) {
    return reinterpret_cast<const char*>(n->word[0]);
}
inline size_t VHcex_LiteralLength(const VHcptt_expressionNode* n) {
    return static_cast<size_t>(n->word[1]);
}
inline uintptr_t VHcex_TruthValue(const VHcptt_expressionNode* n) { return n->word[0]; }

// A cell of a string set (StringSet) and of the other lists of nodes: the
// member and the next cell (0 ends the list).
inline VHcptt_expressionNode* VHcex_SetMember(const VHcptt_expressionNode* cell) {
    return reinterpret_cast<VHcptt_expressionNode*>(cell->word[0]);
}
inline VHcptt_expressionNode* VHcex_SetNext(const VHcptt_expressionNode* cell) {
    return reinterpret_cast<VHcptt_expressionNode*>(cell->word[1]);
}

// A shelf reference (CounterReference, OpaqueReference, StreamReference,
// SwitchReference): the symbol entry and the indexer.
struct VHcfe_symbolEntry;
inline VHcfe_symbolEntry* VHcex_ShelfEntry(const VHcptt_expressionNode* n) {
    return reinterpret_cast<VHcfe_symbolEntry*>(n->word[0]);
}
inline VHcptt_expressionNode* VHcex_ShelfIndexer(const VHcptt_expressionNode* n) {
    return reinterpret_cast<VHcptt_expressionNode*>(n->word[2]);
}

// ITEM OF, KEY OF, NAME OF, NUMBER OF: the kind of the object and the object.
inline uint32_t VHcex_ObjectKind(const VHcptt_expressionNode* n) {
    return static_cast<uint32_t>(n->word[0]);
}
inline VHcptt_expressionNode* VHcex_Object(const VHcptt_expressionNode* n) {
    return reinterpret_cast<VHcptt_expressionNode*>(n->word[1]);
}
// The same for an object that is a shelf (the object kind a shelf-reference
// kind; so also in ShelfHasKey and ShelfKeyed): its symbol entry and its
// selector.
inline VHcfe_symbolEntry* VHcex_ObjectEntry(const VHcptt_expressionNode* n) {
    return reinterpret_cast<VHcfe_symbolEntry*>(n->word[1]);
}
inline VHcptt_expressionNode* VHcex_ObjectSelector(const VHcptt_expressionNode* n) {
    return reinterpret_cast<VHcptt_expressionNode*>(n->word[2]);
}

// Patterns: the operand of a pattern kind of one operand is VHcex_Operand,
// the two parts of a sequence or an alternation VHcex_Left and VHcex_Right.
// A capture: its slot and its variable reference.
inline uint32_t VHcex_CaptureSlot(const VHcptt_expressionNode* n) {
    return static_cast<uint32_t>(n->word[1]);
}
inline uint32_t VHcex_CaptureReference(const VHcptt_expressionNode* n) {
    return static_cast<uint32_t>(n->word[2]);
}
// A character class: its table number and its mask.
inline uint32_t VHcex_CharClassTable(const VHcptt_expressionNode* n) {
    return static_cast<uint32_t>(n->word[0]);
}
inline uint32_t VHcex_CharClassMask(const VHcptt_expressionNode* n) {
    return static_cast<uint32_t>(n->word[1]);
}
// An occurrence count ({n}, {n}+, {n TO m}): the (lower) count and the upper
// count.
inline VHcptt_expressionNode* VHcex_Count(const VHcptt_expressionNode* n) {
    return reinterpret_cast<VHcptt_expressionNode*>(n->word[1]);
}
inline VHcptt_expressionNode* VHcex_UpperCount(const VHcptt_expressionNode* n) {
    return reinterpret_cast<VHcptt_expressionNode*>(n->word[2]);
}
// The text-type code of PatternTextType; the matcher opcode of
// PatternPositional.
inline uint32_t VHcex_TextTypeCode(const VHcptt_expressionNode* n) {
    return static_cast<uint32_t>(n->word[1]);
}
inline uintptr_t VHcex_PositionalOpcode(const VHcptt_expressionNode* n) { return n->word[0]; }
// NAMED and VALUED: the two patterns, whether NAMED came first, the
// text-type code and the first capture slot.
inline VHcptt_expressionNode* VHcex_NamedPattern(const VHcptt_expressionNode* n) {
    return reinterpret_cast<VHcptt_expressionNode*>(n->word[0]);
}
inline VHcptt_expressionNode* VHcex_ValuedPattern(const VHcptt_expressionNode* n) {
    return reinterpret_cast<VHcptt_expressionNode*>(n->word[3]);
}
inline uintptr_t VHcex_NamedFirst(const VHcptt_expressionNode* n) { return n->word[2]; }
inline uint32_t VHcex_NamedValuedCode(const VHcptt_expressionNode* n) {
    return static_cast<uint32_t>(n->word[4]);
}
inline uint32_t VHcex_NamedValuedFirstSlot(const VHcptt_expressionNode* n) {
    return static_cast<uint32_t>(n->word[5]);
}
// The positional code of PatternPositional.
inline uint32_t VHcex_PositionalCode(const VHcptt_expressionNode* n) {
    return static_cast<uint32_t>(n->word[1]);
}

// A string literal with format items (FormattedString): the source line of
// the literal.
inline uint32_t VHcex_FormattedLine(const VHcptt_expressionNode* n) {
    return static_cast<uint32_t>(n->word[2]);
}
// The string expression that normalisation's wrapper (PatternRunTimeText)
// matches as text, and the call that its switch-function wrapper holds.
inline VHcptt_expressionNode* VHcex_WrappedValue(const VHcptt_expressionNode* n) {
    return reinterpret_cast<VHcptt_expressionNode*>(n->word[1]);
}
// An input source (InputSource): its keyword (#MAIN-INPUT ...).
inline uint32_t VHcex_SourceKeyword(const VHcptt_expressionNode* n) {
    return static_cast<uint32_t>(n->word[1]);
}
// A file source (FileSource): the mode code, the file-name string and the
// buffering code.
inline uint32_t VHcex_FileMode(const VHcptt_expressionNode* n) {
    return static_cast<uint32_t>(n->word[0]);
}
inline VHcptt_expressionNode* VHcex_FileName(const VHcptt_expressionNode* n) {
    return reinterpret_cast<VHcptt_expressionNode*>(n->word[1]);
}
inline uint32_t VHcex_FileBuffering(const VHcptt_expressionNode* n) {
    return static_cast<uint32_t>(n->word[2]);
}
// A pattern-variable reference (PatternVariable): its capture slot and its
// reference.
inline uint32_t VHcex_VariableSlot(const VHcptt_expressionNode* n) {
    return static_cast<uint32_t>(n->word[0]);
}
inline uint32_t VHcex_VariableReference(const VHcptt_expressionNode* n) {
    return static_cast<uint32_t>(n->word[1]);
}
// shelf HAS KEY (ShelfHasKey): the key string.
inline VHcptt_expressionNode* VHcex_HasKeyString(const VHcptt_expressionNode* n) {
    return reinterpret_cast<VHcptt_expressionNode*>(n->word[2]);
}
// A stream-type test (StreamTest): the test bits and the connector keyword.
inline uint32_t VHcex_StreamTestBits(const VHcptt_expressionNode* n) {
    return static_cast<uint32_t>(n->word[1]);
}
inline uint32_t VHcex_StreamTestConnector(const VHcptt_expressionNode* n) {
    return static_cast<uint32_t>(n->word[2]);
}
// MATCHES (Matches): 1 for MATCHES UNANCHORED.
inline uintptr_t VHcex_MatchesUnanchored(const VHcptt_expressionNode* n) { return n->word[2]; }

// EXTERNAL-FUNCTION and CREATOR OF (ExternalFunctionInfo, OpaqueTypeInfo):
// which name is asked for, and the function's ordinal or the opaque type's
// number.
inline uint32_t VHcex_InfoWhich(const VHcptt_expressionNode* n) {
    return static_cast<uint32_t>(n->word[0]);
}
inline uint32_t VHcex_InfoSubject(const VHcptt_expressionNode* n) {
    return static_cast<uint32_t>(n->word[1]);
}
// The precedence a reduce marker (ReduceMarker) holds.
inline uint32_t VHcex_MarkerPrecedence(const VHcptt_expressionNode* n) {
    return static_cast<uint32_t>(n->word[0]);
}
// DTDS HAS KEY (DtdsHasKey): the family of the list; a file test
// (FileTest): its test bits.
inline uint32_t VHcex_DtdFamily(const VHcptt_expressionNode* n) {
    return static_cast<uint32_t>(n->word[1]);
}
inline uint32_t VHcex_FileTestBits(const VHcptt_expressionNode* n) {
    return static_cast<uint32_t>(n->word[1]);
}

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
