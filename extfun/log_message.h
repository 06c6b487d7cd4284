// The main program's own external function log_message, reached through
// the library name "#BUILTIN". It is written as a library function would
// be: everything it does goes through the slots of its call handle.
#pragma once

#include <cstdint>

#include "external_functions.h"
#include "zqxf.h"

// VHxf_RegisterLogMessage (include/external_functions.h) registers it; on 0
// the driver stops with its start-up internal-error report.

// The function: arguments by position, 1 the message (stream), 2 the class
// (stream), 3 the severity (counter). It sets no result.
void VHxf_LogMessageFunction(ZQXF_ExternalFunction_type* h);

// The text of one stream item in a new zero-terminated allocation (freed
// with std::free): its length, or -1 when it cannot be read. An item still
// open is closed first (-1 when it cannot be).
int32_t VHxf_ReadStreamItemText(ZQXF_StreamShelf_type* shelf, int32_t item, char** text);
