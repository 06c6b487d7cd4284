// Stream actions: OPEN, REOPEN, CLOSE, DISCARD, FLUSH, OUTPUT, OUTPUT-TO,
// PUT and the output-target part of USING OUTPUT AS; the stream modifier
// lists (WITH ...), the attachment after AS, and output target lists.
#pragma once

#include <cstdint>
#include <functional>

#include "compiler/codegen/context.h"
#include "compiler/codegen/shelf_values.h"
#include "compiler/codegen/using_prefixes.h"
#include "compiler/expressions/nodes.h"
#include "compiler/frontend/symbol_table.h"
#include "opcodes.h"

void* VHcgn_CompileOutput(VHcgn_codeGenContext* context);
void* VHcgn_CompilePut(VHcgn_codeGenContext* context);
void* VHcgn_CompileOutputTo(VHcgn_codeGenContext* context);
void* VHcgn_CompileOpen(VHcgn_codeGenContext* context);
void* VHcgn_CompileReopen(VHcgn_codeGenContext* context);
void* VHcgn_CompileClose(VHcgn_codeGenContext* context);
void* VHcgn_CompileDiscard(VHcgn_codeGenContext* context);
void* VHcgn_CompileFlush(VHcgn_codeGenContext* context);
// SUBMIT text: the text is scanned by the find rules.
void* VHcgn_CompileSubmit(VHcgn_codeGenContext* context);
// CLOSE (CloseStream), DISCARD (DiscardStream) and FLUSH (FlushStream) of a list of streams.
void VHcgn_CompileStreamListAction(VHcgn_codeGenContext* context, VHvm_op opcode);
// USING OUTPUT AS targets: the output scope opened for the governed action.
VHcgn_usingPrefixEnd VHcgn_CompileUsingOutput(VHcgn_codeGenContext* context);

// SET stream WITH modifiers TO value, the stream (and its selector) read.
void VHcgn_CompileSetStreamWithModifiers(VHcfe_symbolEntry* entry, VHcptt_expressionNode* indexer,
                                         VHcgn_codeGenContext* context);
// SET NEW stream-item WITH modifiers TO value, the shelf and its key and
// position clauses read: `item` generates the new item's key and position
// operands once modifiers and value are parsed.
void VHcgn_CompileSetNewStreamWithModifiers(VHcfe_symbolEntry* entry, uint32_t placement,
                                            uint32_t keyed,
                                            const std::function<VHcgn_shelfOperand()>& item,
                                            VHcgn_codeGenContext* context);
// SET FILE name [WITH modifiers] TO value, after FILE: the file is written
// anew with the value.
// SET f (...) TO value, f an external-output function: the value is written
// to the external output the call returns.
void VHcgn_CompileSetOutputFunction(VHcgn_codeGenContext* context);
void VHcgn_CompileSetFile(VHcgn_codeGenContext* context);

// The value written by OUTPUT and PUT.
void VHcgn_CompileOutputValue(int percentC, VHcgn_codeGenContext* context);
// A four-word instruction on #SGML: opcode, the stream's item words, 4.
void VHcgn_EmitSgmlStreamOp(VHvm_op opcode, int32_t segment);
