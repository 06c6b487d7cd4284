// Tests and the Expression-role keyword handlers: the entry points through
// which actions and rules parse a test, and the handlers of TRUE, FALSE,
// NOT and VALUE.
#pragma once

#include <cstdint>

#include "compiler/expressions/nodes.h"
#include "compiler/frontend/keyword_table.h"

struct VHcgn_codeGenContext;

// The node of DTDS HAS KEY: child 1 the key, word 2 the list (1 SGML, 2 XML).
inline constexpr uint32_t VHcex_kindDtdsHasKey = VHcex_nodeDtdsHasKey;

// A test: an expression down to minimum precedence 14, coerced to switch and
// normalised.
VHcptt_expressionNode* VHcex_ParseTest(VHcgn_codeGenContext* context);
// A guard after WHEN (or UNLESS, which negates it).
VHcptt_expressionNode* VHcex_ParseGuardTest(VHcgn_codeGenContext* context, uint32_t keyword);
// The test of a further WHEN or UNLESS that the front end reads and drops
// after reporting consecutive conditions.
void* VHcex_ParseGuardCondition(VHcgn_codeGenContext* context);
// A test that must fold to a switch literal.
VHcptt_expressionNode* VHcex_ParseConstantSwitchValue(VHcgn_codeGenContext* context);

// A NOT node over a test.
VHcptt_expressionNode* VHcex_NewNegation(VHcptt_expressionNode* test);
// The connector of a test list at the current token: AND (also '&') or OR
// (also '|'); 0 for none. The token is not consumed.
uint32_t VHcex_TestConnectorAtToken();

VHcfe_roleHandler VHcex_ExpressionHandlerOf(uint32_t keyword);
VHcfe_roleHandler VHcex_NumericPrimaryHandlerOf(uint32_t keyword);
VHcfe_roleHandler VHcex_StringPrimaryHandlerOf(uint32_t keyword);

// Which role handler the expression parser calls for a keyword operand.
enum VHcex_roleHandlerKind : uint32_t {
    VHcex_noRole = 0,
    VHcex_expressionRole,
    VHcex_numericRole,
    VHcex_stringRole
};
VHcex_roleHandlerKind VHcex_HandlerRoleOf(const VHcfe_keywordEntry* entry,
                                          uint32_t minimumPrecedence);
// The keyword whose handler is being called (for the handlers of keywords
// whose constructs are not built yet).
void VHcex_SetHandledKeyword(uint32_t keyword);
