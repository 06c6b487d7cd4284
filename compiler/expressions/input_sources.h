// The input sources used as operands: #MAIN-INPUT, #PROCESS-INPUT and
// #CURRENT-INPUT, a named file and a call of a function that returns a
// source; the subject of MATCHES, TAKE, DROP and the scanning actions, or
// their text as a value.
#pragma once

#include <cstdint>

#include "compiler/codegen/context.h"
#include "compiler/expressions/nodes.h"

// Node of an input source: w2 the source's keyword.
constexpr uint32_t VHcex_kindInputSource = VHcex_nodeInputSource;

// Node of a named file: w1 the mode code, w2 the name, w3 the buffering code.
constexpr uint32_t VHcex_kindFileSource = VHcex_nodeFileSource;
// Mode and buffering codes of a file or a source function's source.
constexpr uint32_t VHcex_binaryMode = 13;
constexpr uint32_t VHcex_textMode = 14;
constexpr uint32_t VHcex_unbuffered = 15;
constexpr uint32_t VHcex_buffered = 16;
// A call of a function that returns a source carries the mode code and the
// buffering code (VHcex_fCallMode, VHcex_fCallBuffering).

// The source named by the current keyword (already consumed).
VHcptt_expressionNode* VHcex_NewInputSourceNode(uint32_t keyword, VHcgn_codeGenContext* context);
// FILE name with its mode and buffering.
VHcptt_expressionNode* VHcex_NewFileSourceNode(VHcptt_expressionNode* name, uint32_t mode,
                                               uint32_t buffering, VHcgn_codeGenContext* context);
// The operands led by TEXT-MODE or BINARY-MODE (the mode code given) and by
// BUFFERED or UNBUFFERED (the buffering code given), the keyword consumed:
// the other modifier may follow, then FILE name or a call of a function
// that returns a source, which takes both.
VHcptt_expressionNode* VHcex_ParseFileSourceWithMode(VHcgn_codeGenContext* context, uint32_t mode);
VHcptt_expressionNode* VHcex_ParseFileSourceWithBuffering(VHcgn_codeGenContext* context,
                                                          uint32_t buffering);
