// Opaque types: DECLARE OPAQUE, the table of declared types with their
// creator functions and function libraries, and image section 6.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image.h"

struct VHcgn_codeGenContext;

void VHcfe_InitOpaqueTypes();
void VHcfe_TermOpaqueTypes();
void VHcfe_CompileOpaqueDeclaration(VHcgn_codeGenContext* context);
// The number (1, 2, ...) of a declared type of that folded name; -1 when
// there is none.
int32_t VHcfe_FindOpaqueType(const char* text, size_t length);
// The name of a type for messages ("" for an unknown number).
const char* VHcfe_OpaqueTypeName(uint32_t number);
void VHcfe_WriteOpaqueTypes(const VHimg_writer& write);

struct VHcptt_expressionNode;
// An expression (at the minimum precedence of values) or an operand of the
// opaque type, coerced to it.
VHcptt_expressionNode* VHcfe_ParseOpaqueExpression(uint32_t type, VHcgn_codeGenContext* context);
VHcptt_expressionNode* VHcfe_ParseOpaqueOperand(uint32_t type, VHcgn_codeGenContext* context);
// The opaque type of a name's opaque shelf (0 when it has none).
struct VHcfe_symbolEntry;
uint32_t VHcfe_OpaqueTypeOfShelf(VHcfe_symbolEntry* entry);
// SET on an opaque shelf of the type, after the shelf and its indexer were
// read: TO and an expression of the type, whose value replaces the item's
// (which is released).
void VHcfe_CompileOpaqueSet(uint32_t type, VHcfe_symbolEntry* shelf, VHcptt_expressionNode* indexer,
                            VHcgn_codeGenContext* context);

inline constexpr uint32_t VHcfe_maxOpaqueTypes = 16777216;
