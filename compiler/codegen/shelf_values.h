// Value code generation: an expression tree turned into code that leaves
// its value in the form the caller asks for (written to the current output,
// a counter, a length, a string), and the two operand words by which shelf
// instructions name a shelf or one of its items. Also the string literals
// with format items (%d(name), %g(name) and the other items of output text).
#pragma once

#include <cstddef>
#include <cstdint>

#include "compiler/codegen/context.h"
#include "compiler/expressions/nodes.h"
#include "compiler/frontend/symbol_table.h"

// The operand word (kind << 27 | number) and the item-mode word
// (slot << 5 | mode) of a shelf reference.
struct VHcgn_shelfOperand {
    uint32_t operand;
    uint32_t mode;
};

uint32_t VHcgn_GlobalShelfOperandKind(uint32_t type);
uint32_t VHcgn_LocalShelfOperandKind(uint32_t type);

// The default item and the whole shelf, no code.
VHcgn_shelfOperand VHcgn_EncodeShelfItemOperand(VHcfe_symbolEntry* entry, uint32_t type);
VHcgn_shelfOperand VHcgn_EncodeWholeShelfOperand(VHcfe_symbolEntry* entry, uint32_t type);
// Emits the selector's value (ITEM: the number on the counter stack, KEY:
// the key on the string stack) and returns the words of the selected item.
// The caller emits its instruction, then VHcfe_PopNodeTemporary(selector).
VHcgn_shelfOperand VHcgn_GenerateShelfReference(VHcfe_symbolEntry* entry, uint32_t type,
                                                VHcptt_expressionNode* selector,
                                                VHcgn_codeGenContext* context);

// The value of a node for a value request (values.h: 1 to the current
// output, 2 as 1 for output actions, 3 counter, 4 length, 6 string).
void VHcgn_GenerateValue(VHcptt_expressionNode* node, uint32_t request,
                         VHcgn_codeGenContext* context);
// A string on the string stack, or a counter on the counter stack, delivered
// for a value request, as VHcgn_GenerateValue delivers its own values.
void VHcgn_FinishStringValue(uint32_t request, int32_t segment);
void VHcgn_FinishCounterValue(uint32_t request, int32_t segment);
// A test's truth value (1 or 0) on the counter stack.
void VHcgn_GenerateSwitchValue(VHcptt_expressionNode* test, VHcgn_codeGenContext* context);
// Branch code of the shelf tests (HAS KEY, kind 215; a switch reference,
// kind 179): two jump chains, true first. Returns 0 for other kinds.
int VHcgn_GenerateShelfTest(VHcptt_expressionNode* test, VHcgn_codeGenContext* context,
                            uint32_t* whenTrue, uint32_t* whenFalse);

// A string literal holding format items, compiled piece by piece to the
// current output.
void VHcex_CompileFormattedStringLiteral(const char* text, size_t length, uint32_t line,
                                         VHcgn_codeGenContext* context);

// Pushes a reference to the selected item on the item-reference stack
// (opcode PushItemReference), the selector's value first. With define set the shelf's name
// becomes an alias of that item for what follows (until the name-bound entry
// is popped); otherwise an anonymous name-bound entry keeps the count.
void VHcgn_EmitShelfAliasBinding(VHcfe_symbolEntry* entry, uint32_t type,
                                 VHcptt_expressionNode* selector, int define,
                                 VHcgn_codeGenContext* context);
