// The operator-precedence expression parser: reads operands and operators
// from the token stream onto a parse stack, applies operators by precedence
// and grouping, types each application by the operator table's signatures,
// and returns one typed value node.
#pragma once

#include <cstddef>
#include <cstdint>

#include "compiler/expressions/nodes.h"
#include "compiler/expressions/operators.h"
#include "system/error_codes.h"

struct VHcgn_codeGenContext;
struct VHsys_bitVector;

// Values of the result-class word of the action information.
enum VHcex_resultClass : uint32_t {
    VHcex_resultString = 0x200,
    VHcex_resultAttribute = 0x300,
    VHcex_resultNumeric = 0x400000,
    VHcex_resultTest = 0x2000000,
    VHcex_resultSwitchReference = 0x3000000,
};

// Minimum precedences callers pass.
enum VHcex_minimumPrecedence : uint32_t {
    VHcex_precParenthesised = 1,
    VHcex_precTest = 14,
    VHcex_precTestBeforeConnector = 24,
    VHcex_precValue = 54,
    VHcex_precOperand = 95,
};

void VHcex_InitExpressionParser();
void VHcex_TermExpressionParser();

// Pattern mode 1 reads a pattern item as a string expression; 2 reads one of
// a simple pattern (the right operand of MATCHES, TAKE or DROP) outside
// parentheses, which TAKE and DROP end, as they bind more loosely than such
// a pattern: s DROP "a" DROP "b" is a chain of drops, as s DROP LETTER DROP
// LETTER is.
inline constexpr uint32_t VHcex_patternItem = 1;
inline constexpr uint32_t VHcex_simplePatternItem = 2;
VHcptt_expressionNode* VHcex_ParseExpression(uint32_t minimumPrecedence, uint32_t patternMode,
                                             VHcgn_codeGenContext* context);
// 1 while a pattern item is read as a string expression (patternMode 1).
int VHcex_InPatternOperand();
VHcptt_expressionNode* VHcex_ParseOperand(uint32_t minimumPrecedence, uint32_t patternFlag,
                                          uint32_t* type, uint32_t* subtype,
                                          uint32_t* parenthesised, VHcgn_codeGenContext* context);
VHcex_operatorDef* VHcex_ParseComparisonOperator();
VHcex_operatorDef* VHcex_LookupTokenOperator(uint32_t minimumPrecedence, uint32_t arity);
void VHcex_TypeOperatorApplication(size_t depth);

// A new typed value node over an expression.
VHcptt_expressionNode* VHcex_MakeValueNode(VHcptt_expressionNode* expression, uint32_t type,
                                           uint32_t subtype, uint32_t parenthesised);
// The visited-types set of conversions (cleared by the caller).
VHsys_bitVector* VHcex_VisitedTypes();
// Reports a compile error with a formatted detail (a system text as format).
void VHcex_ReportFormatted(VHsys_error error, const char* format, ...);
