// The main program's own external function log_message, reached through
// the library name "#BUILTIN". It is written as a library function would
// be: everything it does goes through the slots of its call handle.
#pragma once

#include <cstdint>

#include "zqxf.h"

// Registers log_message in the built-in registry; 1 when the registry
// accepted it, 0 otherwise (the driver then stops with its start-up
// internal-error report).
int32_t VHxf_RegisterLogMessage();

// The function: arguments by position, 1 the message (stream), 2 the class
// (stream), 3 the severity (counter). It sets no result.
void VHxf_LogMessageFunction(ZQXF_ExternalFunction_type* h);

// The text of one stream item in a new zero-terminated allocation (freed
// with std::free): its length, or -1 when it cannot be read.
int32_t VHxf_ReadStreamItemText(ZQXF_StreamShelf_type* shelf, int32_t item, char** text);
