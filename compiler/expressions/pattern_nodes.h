// Pattern trees: the node kinds a pattern is built of, their operand words,
// and small constructors. Pattern nodes are ordinary expression nodes of the
// node pool; the kinds below are the pattern kinds.
#pragma once

#include <cstdint>

#include "compiler/expressions/expression_parser.h"
#include "compiler/expressions/nodes.h"

// Module numbers of the pattern compiler in internal-error reports.
enum VHcex_patternModule : int32_t {
    VHcex_modPatternClasses = 120,
    VHcex_modPatternVariables = 121,
    VHcex_modPatternParser = 122,
    VHcex_modPatternCode = 123,
    VHcex_modPatternFirstSets = 124,
};

// Node kinds. Operand words are numbered from 1 (VHcex_Word).
enum VHcex_patternKind : uint32_t {
    VHcex_patSequence = 225,  // 1 first item, 2 rest
    VHcex_patRunTimeText = 226,  // 1 string expression
    VHcex_patCondition = 227,  // 1 test
    VHcex_patExactCount = 228,  // 1 operand, 2 count, 3 upper count
    VHcex_patLookahead = 230,  // 1 operand
    VHcex_patLookaheadNot = 231,  // 1 operand
    VHcex_patCharClass = 233,  // 1 table, 2 mask
    VHcex_patAtLeastCount = 234,  // 1 operand, 2 count
    VHcex_patNamedValued = 235,
    VHcex_patOptional = 236,  // 1 operand
    VHcex_patCaptureOptional = 237,  // 1 operand, 2 slot, 3 variable reference
    VHcex_patAlternation = 238,  // 1 first alternative, 2 rest
    VHcex_patSwitchFunction = 239,  // 1 call
    VHcex_patOneOrMore = 240,  // 1 operand
    VHcex_patCaptureOneOrMore = 241,  // 1 operand, 2 slot, 3 reference
    VHcex_patPositional = 242,  // 1 matcher opcode, 2 positional code
    VHcex_patCountRange = 243,  // 1 operand, 2 lower, 3 upper
    VHcex_patCapture = 244,  // 1 operand, 2 slot, 3 reference
    VHcex_patZeroOrMore = 245,  // 1 operand
    VHcex_patCaptureZeroOrMore = 246,  // 1 operand, 2 slot, 3 reference
    VHcex_patTextType = 247,  // 1 operand, 2 text-type code
    VHcex_patCaseless = 248,  // 1 operand
};

// Positional codes (word 2 of a positional node).
enum VHcex_positionalCode : uint32_t {
    VHcex_posContentStart = 1,
    VHcex_posContentEnd = 2,
    VHcex_posLineStart = 3,
    VHcex_posLineEnd = 4,
    VHcex_posValueStart = 5,
    VHcex_posValueEnd = 6,
    VHcex_posWordStart = 7,
    VHcex_posWordEnd = 8,
};

inline VHcptt_expressionNode* VHcex_NewPatternNode(uint32_t kind, uint32_t line) {
    VHcptt_expressionNode* n = VHcex_NewNode();
    n->kind = kind;
    for (uintptr_t& w : n->word) w = 0;
    n->line = line;
    return n;
}

// Looks through value wrappers (184).
inline VHcptt_expressionNode* VHcex_PatternUnwrap(VHcptt_expressionNode* n) {
    while (n != nullptr && n->kind == VHcptt_kindValue) n = VHcex_Child(n, 3);
    return n;
}

// A numeric literal's value, when the node is one.
inline bool VHcex_PatternLiteralCount(const VHcptt_expressionNode* n, int32_t* value) {
    if (n == nullptr || n->kind != VHcptt_kindNumericLiteral) return false;
    *value = static_cast<int32_t>(VHcex_Word(n, 1));
    return true;
}

inline bool VHcex_IsCaptureKind(uint32_t k) {
    return k == VHcex_patCapture || k == VHcex_patCaptureOptional ||
           k == VHcex_patCaptureOneOrMore || k == VHcex_patCaptureZeroOrMore;
}
