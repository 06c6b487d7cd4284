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

// Node kinds (from the node-kind list). Operand words are numbered from 1
// (VHcex_Word).
enum VHcex_patternKind : uint32_t {
    VHcex_patSequence = VHcex_nodePatternSequence,  // 1 first item, 2 rest
    VHcex_patRunTimeText = VHcex_nodePatternRunTimeText,  // 1 string expression
    VHcex_patCondition = VHcex_nodePatternCondition,  // 1 test
    VHcex_patExactCount = VHcex_nodePatternExactCount,  // 1 operand, 2 count, 3 upper count
    VHcex_patLookahead = VHcex_nodePatternLookahead,  // 1 operand
    VHcex_patLookaheadNot = VHcex_nodePatternLookaheadNot,  // 1 operand
    VHcex_patCharClass = VHcex_nodePatternCharClass,  // 1 table, 2 mask
    VHcex_patAtLeastCount = VHcex_nodePatternAtLeastCount,  // 1 operand, 2 count
    VHcex_patNamedValued = VHcex_nodePatternNamedValued,
    VHcex_patOptional = VHcex_nodePatternOptional,  // 1 operand
    VHcex_patCaptureOptional =
        VHcex_nodePatternCaptureOptional,  // 1 operand, 2 slot, 3 variable reference
    VHcex_patAlternation = VHcex_nodePatternAlternation,  // 1 first alternative, 2 rest
    VHcex_patSwitchFunction = VHcex_nodePatternSwitchFunction,  // 1 call
    VHcex_patOneOrMore = VHcex_nodePatternOneOrMore,  // 1 operand
    VHcex_patCaptureOneOrMore =
        VHcex_nodePatternCaptureOneOrMore,  // 1 operand, 2 slot, 3 reference
    VHcex_patPositional = VHcex_nodePatternPositional,  // 1 matcher opcode, 2 positional code
    VHcex_patCountRange = VHcex_nodePatternCountRange,  // 1 operand, 2 lower, 3 upper
    VHcex_patCapture = VHcex_nodePatternCapture,  // 1 operand, 2 slot, 3 reference
    VHcex_patZeroOrMore = VHcex_nodePatternZeroOrMore,  // 1 operand
    VHcex_patCaptureZeroOrMore =
        VHcex_nodePatternCaptureZeroOrMore,  // 1 operand, 2 slot, 3 reference
    VHcex_patTextType = VHcex_nodePatternTextType,  // 1 operand, 2 text-type code
    VHcex_patCaseless = VHcex_nodePatternCaseless,  // 1 operand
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
    while (n != nullptr && n->kind == VHcptt_kindValue) n = VHcex_ValueExpression(n);
    return n;
}

// A numeric literal's value, when the node is one.
inline bool VHcex_PatternLiteralCount(const VHcptt_expressionNode* n, int32_t* value) {
    if (n == nullptr || n->kind != VHcptt_kindNumericLiteral) return false;
    *value = VHcex_LiteralValue(n);
    return true;
}

inline bool VHcex_IsCaptureKind(uint32_t k) {
    return k == VHcex_patCapture || k == VHcex_patCaptureOptional ||
           k == VHcex_patCaptureOneOrMore || k == VHcex_patCaptureZeroOrMore;
}
