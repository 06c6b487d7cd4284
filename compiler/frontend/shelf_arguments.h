// Names that are no shelves of their own or may not be changed: a value
// kept on a value stack (a VALUE argument, a REPEAT FOR counter) is copied
// into a temporary local shelf where a shelf is expected (a READ-ONLY
// argument of a call); it, a READ-ONLY argument and a catch parameter are
// refused where a shelf is changed.
#pragma once

#include <cstdint>

#include "compiler/frontend/symbol_table.h"

struct VHcgn_argumentRecord;
struct VHcgn_codeGenContext;
struct VHcptt_expressionNode;

// Whether the visible definition of the name keeps its value on a value
// stack rather than in a shelf.
bool VHcfe_IsStackShelf(VHcfe_symbolEntry* entry, uint32_t kind, uint32_t subKind);

// Whether the shelf that the name stands for may be changed: not a value on
// a value stack, a READ-ONLY argument (or an alias of one) or a catch
// parameter.
bool VHcfe_IsModifiableShelf(VHcfe_symbolEntry* entry, uint32_t kind, uint32_t subKind);
// Error 2008 for an action that would change such a name.
void VHcfe_ReportNonModifiableShelf(const VHcfe_symbolEntry* entry, uint32_t kind,
                                    const char* action);

// The type check of a shelf given for a READ-ONLY or MODIFIABLE argument
// (or a READ-ONLY catch parameter) at position (from 1) of the function or
// catch: a shelf of another type, or of another opaque type, is reported as
// a syntax error. False when it does not match.
bool VHcfe_CheckShelfArgumentType(VHcfe_symbolEntry* entry, uint32_t type,
                                  const VHcgn_argumentRecord* argument, uint32_t position,
                                  const char* owner);

// Defines a one-item local shelf for the name, which hides the stack item
// while the current scope frame lasts, declares it (opcode DeclareLocal) and copies
// the stack item's value into it. Counter and switch values only, and
// strings; any other kind is an internal error.
void VHcfe_MaterializeStackShelf(VHcfe_symbolEntry* entry, uint32_t kind, uint32_t subKind,
                                 int32_t segment);

// Whether a switch reference is #FIRST or #LAST of the enclosing REPEAT OVER,
// which stand for a test of #ITEM rather than for a shelf.
bool VHcfe_IsFirstLastSwitch(const VHcptt_expressionNode* reference);
// Computes #FIRST or #LAST into a one-item local switch defined for the name
// (which hides it while the current scope frame lasts).
void VHcfe_EmitFirstLastSwitch(VHcptt_expressionNode* reference, VHcgn_codeGenContext* context);
