// The input sources #MAIN-INPUT, #PROCESS-INPUT and #CURRENT-INPUT used as
// operands: the subject of MATCHES, TAKE and DROP, or their text as a value.
#pragma once

#include <cstdint>

#include "compiler/codegen/context.h"
#include "compiler/expressions/nodes.h"

// Node of an input source: w2 the source's keyword.
constexpr uint32_t VHcex_kindInputSource = 169;

// The source named by the current keyword (already consumed).
VHcptt_expressionNode* VHcex_NewInputSourceNode(uint32_t keyword, VHcgn_codeGenContext* context);
