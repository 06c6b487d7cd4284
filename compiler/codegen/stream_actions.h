// Stream actions that write literal text: OUTPUT and PUT, with output
// targets naming built-in streams and #CURRENT-OUTPUT.
#pragma once

#include <cstdint>

#include "compiler/codegen/context.h"

void* VHcgn_CompileOutput(VHcgn_codeGenContext* context);
void* VHcgn_CompilePut(VHcgn_codeGenContext* context);
// The value written by OUTPUT and PUT.
void VHcgn_CompileOutputValue(int percentC, VHcgn_codeGenContext* context);
// A four-word instruction on #SGML: opcode, the stream's item words, 4.
void VHcgn_EmitSgmlStreamOp(uint32_t opcode, int32_t segment);
