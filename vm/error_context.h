// The error context of a shelf: when a run-time error concerns a shelf that
// reached the failing code as a function argument, the chain of calls and
// the argument names through which it was passed, read from the variable
// frames and the defined-function table.
#pragma once

#include <cstddef>

struct VHvm_shelf;

// Writes the context text for an error about the shelf into the buffer
// (empty when the shelf is no argument of the current function); the text
// is always terminated and cut with "..." where it does not fit.
void VHvm_ComposeErrorContext(const VHvm_shelf* shelf, char* buffer, size_t size);

// The context of one or two shelves in the second scratch buffer, for the
// second detail of a shelf error.
const char* VHvm_ShelfErrorContext(const VHvm_shelf* shelf, const VHvm_shelf* other = nullptr);
