// Expression nodes, value types and the two per-construct pools (nodes and
// saved program text), emptied after every top-level declaration and rule.
#pragma once

#include <cstddef>
#include <cstdint>

// A node: its kind, six operand words, the source line for messages, and the
// pool link (owned by the pool).
struct VHcptt_expressionNode {
    uint32_t kind;
    uint32_t line;  // beside the kind: a node takes 64 bytes
    uintptr_t word[6];  // word[0] is operand word 1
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

// Operand words by field name, as the node-kind list names them. Each field
// is a position (numbered from 1, as the list numbers them) that the
// builders write and the accessors read through.

// Operand words of a node by position.
inline uintptr_t& VHcex_Word(VHcptt_expressionNode* node, int n) { return node->word[n - 1]; }
inline uintptr_t VHcex_Word(const VHcptt_expressionNode* node, int n) { return node->word[n - 1]; }
inline VHcptt_expressionNode* VHcex_Child(const VHcptt_expressionNode* node, int n) {
    return reinterpret_cast<VHcptt_expressionNode*>(node->word[n - 1]);
}
inline void VHcex_SetChild(VHcptt_expressionNode* node, int n, const void* child) {
    node->word[n - 1] = reinterpret_cast<uintptr_t>(child);
}
// The place of a child, for code that replaces the child in place.
inline VHcptt_expressionNode** VHcex_ChildRef(VHcptt_expressionNode* node, int n) {
    return reinterpret_cast<VHcptt_expressionNode**>(&node->word[n - 1]);
}
// Sets every operand word of a node to 0.
inline void VHcex_ClearWords(VHcptt_expressionNode* node) {
    for (uintptr_t& w : node->word) w = 0;
}

// A typed value (Value): its type, subtype, the node that computes it, and
// whether it was written in parentheses.
inline constexpr int VHcex_fValueType = 1;
inline uint32_t VHcex_ValueType(const VHcptt_expressionNode* v) {
    return static_cast<uint32_t>(VHcex_Word(v, VHcex_fValueType));
}
inline constexpr int VHcex_fValueSubtype = 2;
inline uint32_t VHcex_ValueSubtype(const VHcptt_expressionNode* v) {
    return static_cast<uint32_t>(VHcex_Word(v, VHcex_fValueSubtype));
}
inline constexpr int VHcex_fValueExpression = 3;
inline VHcptt_expressionNode* VHcex_ValueExpression(const VHcptt_expressionNode* v) {
    return VHcex_Child(v, VHcex_fValueExpression);
}
inline constexpr int VHcex_fValueParenthesised = 4;
inline uintptr_t VHcex_ValueParenthesised(const VHcptt_expressionNode* v) {
    return VHcex_Word(v, VHcex_fValueParenthesised);
}
// 1 once a pattern value has been normalised.
inline constexpr int VHcex_fValueNormalised = 5;
inline uintptr_t VHcex_ValueNormalised(const VHcptt_expressionNode* v) {
    return VHcex_Word(v, VHcex_fValueNormalised);
}

// An operator application (Operator): the operator definition, the
// matched signature (0 until the node is typed), the context it was read in,
// and 1 when its right operand is the next link of a comparison chain.
struct VHcex_operatorDef;
struct VHcex_operatorSignature;
inline constexpr int VHcex_fOperatorDefinition = 3;
inline VHcex_operatorDef* VHcex_OperatorDefinition(const VHcptt_expressionNode* n) {
    return reinterpret_cast<VHcex_operatorDef*>(VHcex_Word(n, VHcex_fOperatorDefinition));
}
inline constexpr int VHcex_fOperatorSignature = 4;
inline VHcex_operatorSignature* VHcex_OperatorSignature(const VHcptt_expressionNode* n) {
    return reinterpret_cast<VHcex_operatorSignature*>(VHcex_Word(n, VHcex_fOperatorSignature));
}
inline constexpr int VHcex_fOperatorContext = 5;
inline constexpr int VHcex_fChainLink = 6;

// The two operands (word 1 left, word 2 right) of an operator application,
// of the kinds normalisation gives it, of And and Or, and of the two-part
// pattern kinds (sequence, alternation).
inline constexpr int VHcex_fLeft = 1;
inline VHcptt_expressionNode* VHcex_Left(const VHcptt_expressionNode* n) {
    return VHcex_Child(n, VHcex_fLeft);
}
inline constexpr int VHcex_fRight = 2;
inline VHcptt_expressionNode* VHcex_Right(const VHcptt_expressionNode* n) {
    return VHcex_Child(n, VHcex_fRight);
}
// The one operand (word 1) of a kind of one operand: Not, Negate,
// Complement, the conversions, the one-operand string and pattern kinds.
inline constexpr int VHcex_fOperand = 1;
inline VHcptt_expressionNode* VHcex_Operand(const VHcptt_expressionNode* n) {
    return VHcex_Child(n, VHcex_fOperand);
}

// Literals: the value of a numeric literal (and the truth value of a switch
// literal); the text and length of a string literal, of a numeric literal as
// written and of a string literal with format items.
inline constexpr int VHcex_fLiteralValue = 1;
inline int32_t VHcex_LiteralValue(const VHcptt_expressionNode* n) {
    return static_cast<int32_t>(static_cast<uint32_t>(VHcex_Word(n, VHcex_fLiteralValue)));
}
inline constexpr int VHcex_fLiteralText = 1;
inline const char* VHcex_LiteralText(const VHcptt_expressionNode* n) {
    return reinterpret_cast<const char*>(VHcex_Word(n, VHcex_fLiteralText));
}
inline constexpr int VHcex_fLiteralLength = 2;
inline size_t VHcex_LiteralLength(const VHcptt_expressionNode* n) {
    return static_cast<size_t>(VHcex_Word(n, VHcex_fLiteralLength));
}
inline constexpr int VHcex_fTruthValue = 1;
inline uintptr_t VHcex_TruthValue(const VHcptt_expressionNode* n) {
    return VHcex_Word(n, VHcex_fTruthValue);
}

// A cell of a string set (StringSet) and of the other lists of nodes: the
// member and the next cell (0 ends the list).
inline constexpr int VHcex_fSetMember = 1;
inline VHcptt_expressionNode* VHcex_SetMember(const VHcptt_expressionNode* cell) {
    return VHcex_Child(cell, VHcex_fSetMember);
}
inline constexpr int VHcex_fSetNext = 2;
inline VHcptt_expressionNode* VHcex_SetNext(const VHcptt_expressionNode* cell) {
    return VHcex_Child(cell, VHcex_fSetNext);
}

// A shelf reference (CounterReference, OpaqueReference, StreamReference,
// SwitchReference): the symbol entry and the indexer.
struct VHcfe_symbolEntry;
inline constexpr int VHcex_fShelfEntry = 1;
inline VHcfe_symbolEntry* VHcex_ShelfEntry(const VHcptt_expressionNode* n) {
    return reinterpret_cast<VHcfe_symbolEntry*>(VHcex_Word(n, VHcex_fShelfEntry));
}
inline constexpr int VHcex_fShelfIndexer = 3;
inline VHcptt_expressionNode* VHcex_ShelfIndexer(const VHcptt_expressionNode* n) {
    return VHcex_Child(n, VHcex_fShelfIndexer);
}
// The shelf's type, written twice (as type and subtype) when the reference is
// built, so that the tests built on it (ShelfSpecified, ShelfHasKey,
// ShelfKeyed) carry it in their type and subtype words.
inline constexpr int VHcex_fShelfType = 4;
inline constexpr int VHcex_fShelfSubtype = 5;

// ITEM OF, KEY OF, NAME OF, NUMBER OF: the kind of the object and the object.
inline constexpr int VHcex_fObjectKind = 1;
inline uint32_t VHcex_ObjectKind(const VHcptt_expressionNode* n) {
    return static_cast<uint32_t>(VHcex_Word(n, VHcex_fObjectKind));
}
inline constexpr int VHcex_fObject = 2;
inline VHcptt_expressionNode* VHcex_Object(const VHcptt_expressionNode* n) {
    return VHcex_Child(n, VHcex_fObject);
}
// The same for an object that is a shelf (the object kind a shelf-reference
// kind; so also in ShelfHasKey and ShelfKeyed): its symbol entry and its
// selector.
inline constexpr int VHcex_fObjectEntry = 2;
inline VHcfe_symbolEntry* VHcex_ObjectEntry(const VHcptt_expressionNode* n) {
    return reinterpret_cast<VHcfe_symbolEntry*>(VHcex_Word(n, VHcex_fObjectEntry));
}
inline constexpr int VHcex_fObjectSelector = 3;
inline VHcptt_expressionNode* VHcex_ObjectSelector(const VHcptt_expressionNode* n) {
    return VHcex_Child(n, VHcex_fObjectSelector);
}

// Patterns: the operand of a pattern kind of one operand is VHcex_Operand,
// the two parts of a sequence or an alternation VHcex_Left and VHcex_Right.
// A capture: its slot and its variable reference.
inline constexpr int VHcex_fCaptureSlot = 2;
inline uint32_t VHcex_CaptureSlot(const VHcptt_expressionNode* n) {
    return static_cast<uint32_t>(VHcex_Word(n, VHcex_fCaptureSlot));
}
inline constexpr int VHcex_fCaptureReference = 3;
inline uint32_t VHcex_CaptureReference(const VHcptt_expressionNode* n) {
    return static_cast<uint32_t>(VHcex_Word(n, VHcex_fCaptureReference));
}
// A character class: its table number and its mask.
inline constexpr int VHcex_fCharClassTable = 1;
inline uint32_t VHcex_CharClassTable(const VHcptt_expressionNode* n) {
    return static_cast<uint32_t>(VHcex_Word(n, VHcex_fCharClassTable));
}
inline constexpr int VHcex_fCharClassMask = 2;
inline uint32_t VHcex_CharClassMask(const VHcptt_expressionNode* n) {
    return static_cast<uint32_t>(VHcex_Word(n, VHcex_fCharClassMask));
}
// An occurrence count ({n}, {n}+, {n TO m}): the (lower) count and the upper
// count.
inline constexpr int VHcex_fCount = 2;
inline VHcptt_expressionNode* VHcex_Count(const VHcptt_expressionNode* n) {
    return VHcex_Child(n, VHcex_fCount);
}
inline constexpr int VHcex_fUpperCount = 3;
inline VHcptt_expressionNode* VHcex_UpperCount(const VHcptt_expressionNode* n) {
    return VHcex_Child(n, VHcex_fUpperCount);
}
// The text-type code of PatternTextType; the matcher opcode of
// PatternPositional.
inline constexpr int VHcex_fTextTypeCode = 2;
inline uint32_t VHcex_TextTypeCode(const VHcptt_expressionNode* n) {
    return static_cast<uint32_t>(VHcex_Word(n, VHcex_fTextTypeCode));
}
inline constexpr int VHcex_fPositionalOpcode = 1;
inline uintptr_t VHcex_PositionalOpcode(const VHcptt_expressionNode* n) {
    return VHcex_Word(n, VHcex_fPositionalOpcode);
}
// NAMED and VALUED: the two patterns, whether NAMED came first, the
// text-type code and the first capture slot.
inline constexpr int VHcex_fNamedPattern = 1;
inline VHcptt_expressionNode* VHcex_NamedPattern(const VHcptt_expressionNode* n) {
    return VHcex_Child(n, VHcex_fNamedPattern);
}
inline constexpr int VHcex_fValuedPattern = 4;
inline VHcptt_expressionNode* VHcex_ValuedPattern(const VHcptt_expressionNode* n) {
    return VHcex_Child(n, VHcex_fValuedPattern);
}
// The number of capture slots the NAMED pattern uses.
inline constexpr int VHcex_fNamedSlotsUsed = 2;
inline constexpr int VHcex_fNamedFirst = 3;
inline uintptr_t VHcex_NamedFirst(const VHcptt_expressionNode* n) {
    return VHcex_Word(n, VHcex_fNamedFirst);
}
inline constexpr int VHcex_fNamedValuedCode = 5;
inline uint32_t VHcex_NamedValuedCode(const VHcptt_expressionNode* n) {
    return static_cast<uint32_t>(VHcex_Word(n, VHcex_fNamedValuedCode));
}
inline constexpr int VHcex_fNamedValuedFirstSlot = 6;
inline uint32_t VHcex_NamedValuedFirstSlot(const VHcptt_expressionNode* n) {
    return static_cast<uint32_t>(VHcex_Word(n, VHcex_fNamedValuedFirstSlot));
}
// The positional code of PatternPositional.
inline constexpr int VHcex_fPositionalCode = 2;
inline uint32_t VHcex_PositionalCode(const VHcptt_expressionNode* n) {
    return static_cast<uint32_t>(VHcex_Word(n, VHcex_fPositionalCode));
}

// A string literal with format items (FormattedString): the source line of
// the literal.
inline constexpr int VHcex_fFormattedLine = 3;
inline uint32_t VHcex_FormattedLine(const VHcptt_expressionNode* n) {
    return static_cast<uint32_t>(VHcex_Word(n, VHcex_fFormattedLine));
}
// The string expression that normalisation's wrapper (PatternRunTimeText)
// matches as text, and the call that its switch-function wrapper holds.
inline constexpr int VHcex_fWrappedValue = 2;
inline VHcptt_expressionNode* VHcex_WrappedValue(const VHcptt_expressionNode* n) {
    return VHcex_Child(n, VHcex_fWrappedValue);
}
// An input source (InputSource): its keyword (#MAIN-INPUT ...).
inline constexpr int VHcex_fSourceKeyword = 2;
inline uint32_t VHcex_SourceKeyword(const VHcptt_expressionNode* n) {
    return static_cast<uint32_t>(VHcex_Word(n, VHcex_fSourceKeyword));
}
// A file source (FileSource): the mode code, the file-name string and the
// buffering code.
inline constexpr int VHcex_fFileMode = 1;
inline uint32_t VHcex_FileMode(const VHcptt_expressionNode* n) {
    return static_cast<uint32_t>(VHcex_Word(n, VHcex_fFileMode));
}
inline constexpr int VHcex_fFileName = 2;
inline VHcptt_expressionNode* VHcex_FileName(const VHcptt_expressionNode* n) {
    return VHcex_Child(n, VHcex_fFileName);
}
inline constexpr int VHcex_fFileBuffering = 3;
inline uint32_t VHcex_FileBuffering(const VHcptt_expressionNode* n) {
    return static_cast<uint32_t>(VHcex_Word(n, VHcex_fFileBuffering));
}
// A pattern-variable reference (PatternVariable): its capture slot and its
// reference.
inline constexpr int VHcex_fVariableSlot = 1;
inline uint32_t VHcex_VariableSlot(const VHcptt_expressionNode* n) {
    return static_cast<uint32_t>(VHcex_Word(n, VHcex_fVariableSlot));
}
inline constexpr int VHcex_fVariableReference = 2;
inline uint32_t VHcex_VariableReference(const VHcptt_expressionNode* n) {
    return static_cast<uint32_t>(VHcex_Word(n, VHcex_fVariableReference));
}
// shelf HAS KEY (ShelfHasKey): the key string.
inline constexpr int VHcex_fHasKeyString = 3;
inline VHcptt_expressionNode* VHcex_HasKeyString(const VHcptt_expressionNode* n) {
    return VHcex_Child(n, VHcex_fHasKeyString);
}
// A stream-type test (StreamTest): the test bits and the connector keyword.
inline constexpr int VHcex_fStreamTestBits = 2;
inline uint32_t VHcex_StreamTestBits(const VHcptt_expressionNode* n) {
    return static_cast<uint32_t>(VHcex_Word(n, VHcex_fStreamTestBits));
}
inline constexpr int VHcex_fStreamTestConnector = 3;
inline uint32_t VHcex_StreamTestConnector(const VHcptt_expressionNode* n) {
    return static_cast<uint32_t>(VHcex_Word(n, VHcex_fStreamTestConnector));
}
// MATCHES (Matches): 1 for MATCHES UNANCHORED.
inline constexpr int VHcex_fMatchesUnanchored = 3;
inline uintptr_t VHcex_MatchesUnanchored(const VHcptt_expressionNode* n) {
    return VHcex_Word(n, VHcex_fMatchesUnanchored);
}

// EXTERNAL-FUNCTION and CREATOR OF (ExternalFunctionInfo, OpaqueTypeInfo):
// which name is asked for, and the function's ordinal or the opaque type's
// number.
inline constexpr int VHcex_fInfoWhich = 1;
inline uint32_t VHcex_InfoWhich(const VHcptt_expressionNode* n) {
    return static_cast<uint32_t>(VHcex_Word(n, VHcex_fInfoWhich));
}
inline constexpr int VHcex_fInfoSubject = 2;
inline uint32_t VHcex_InfoSubject(const VHcptt_expressionNode* n) {
    return static_cast<uint32_t>(VHcex_Word(n, VHcex_fInfoSubject));
}
// The precedence a reduce marker (ReduceMarker) holds.
inline constexpr int VHcex_fMarkerPrecedence = 1;
inline uint32_t VHcex_MarkerPrecedence(const VHcptt_expressionNode* n) {
    return static_cast<uint32_t>(VHcex_Word(n, VHcex_fMarkerPrecedence));
}
// DTDS HAS KEY (DtdsHasKey): the family of the list; a file test
// (FileTest): its test bits.
inline constexpr int VHcex_fDtdFamily = 2;
inline uint32_t VHcex_DtdFamily(const VHcptt_expressionNode* n) {
    return static_cast<uint32_t>(VHcex_Word(n, VHcex_fDtdFamily));
}
inline constexpr int VHcex_fFileTestBits = 2;
inline uint32_t VHcex_FileTestBits(const VHcptt_expressionNode* n) {
    return static_cast<uint32_t>(VHcex_Word(n, VHcex_fFileTestBits));
}
// A catch test (CatchTest): the catch's number and CATCHABLE or THROWN.
inline constexpr int VHcex_fCatchNumber = 1;
inline uint32_t VHcex_CatchNumber(const VHcptt_expressionNode* n) {
    return static_cast<uint32_t>(VHcex_Word(n, VHcex_fCatchNumber));
}
inline constexpr int VHcex_fCatchKeyword = 2;
inline uintptr_t VHcex_CatchKeyword(const VHcptt_expressionNode* n) {
    return VHcex_Word(n, VHcex_fCatchKeyword);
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
// A place in the node pool: the nodes made after it can be given back at
// once (to be made again) when nothing refers to them any more.
struct VHcex_nodePoolMark {
    void* block;
    VHcptt_expressionNode* free;
};
VHcex_nodePoolMark VHcex_MarkNodePool();
void VHcex_ReleaseNodePool(const VHcex_nodePoolMark& mark);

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
