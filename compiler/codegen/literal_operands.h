// Literal operands: a number, a text or a switch value that code generation
// already holds as a constant, emitted by VHcgn_GenerateLiteralValue.
#pragma once

#include <cstdint>
#include <string>

#include "compiler/expressions/nodes.h"

// Node kinds of the literals (the expression compiler's numbering).
inline constexpr uint32_t VHcgn_nodeNumber = VHcex_nodeNumericLiteral;
inline constexpr uint32_t VHcgn_nodeString = VHcex_nodeStringLiteral;
inline constexpr uint32_t VHcgn_nodeSwitch = VHcex_nodeSwitchLiteral;

struct VHcgn_literal {
    uint32_t kind = 0;  // 0 when nothing could be read
    int32_t number = 0;  // kind 94, or kind 196 (0 false, 1 true)
    std::string text;  // kind 95, escapes expanded
};
