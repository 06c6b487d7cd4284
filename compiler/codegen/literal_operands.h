// Operands of actions limited to literals: number literals, string literals
// (with their escapes expanded) and tests decided by comparing literals.
// They stand in for the expression compiler's parsers where an action needs
// an operand, until that compiler is linked: anything that is not a literal
// is reported as a syntax error and skipped.
#pragma once

#include <cstdint>
#include <string>

#include "compiler/codegen/context.h"

// Node kinds of the literals (the expression compiler's numbering).
inline constexpr uint32_t VHcgn_nodeNumber = 94;
inline constexpr uint32_t VHcgn_nodeString = 95;
inline constexpr uint32_t VHcgn_nodeSwitch = 196;

struct VHcgn_literal {
    uint32_t kind = 0;  // 0 when nothing could be read
    int32_t number = 0;  // kind 94, or kind 196 (0 false, 1 true)
    std::string text;  // kind 95, escapes expanded
};

// A numeric literal (optionally signed), or a string literal used as a
// number (kind 95, read as an integer when generated); false after a report.
bool VHcgn_ParseLiteralNumber(VHcgn_codeGenContext* context, VHcgn_literal* out);
// A string literal; several joined by "||" are one text. False after a report.
bool VHcgn_ParseLiteralString(VHcgn_codeGenContext* context, VHcgn_literal* out);

struct VHcgn_literalTest {
    bool valid = false;
    bool value = false;
};
// TRUE, FALSE, NOT test, or a comparison of two numeric or two string
// literals (=, !=, <, <=, >, >=, and the same as keywords where the language
// has them).
VHcgn_literalTest VHcgn_ParseLiteralTest(VHcgn_codeGenContext* context);
