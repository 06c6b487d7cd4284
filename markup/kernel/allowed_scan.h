// The allowed-element scan: which elements can start or end at the current
// point of an instance, level by level through omissible tags. It borrows the
// parser context and leaves it as it was once a step answers 0 (the levels
// it has ended keep their exceptions revoked from one step to the next, so
// that a step costs the same at any level).
#pragma once

#include "markup/kernel/element_stack.h"

// Clears the marks of the DTD's element types.
void VHkrn_ClearAllowedMarks(VHkrn_parserFrame* ctx);

// Fills the table's operations beyond the nine (parser_readings.cpp).
void VHkrn_FillKernelReadings(VHkrn_parserInterface* table);
