// The program run loop and the stack of parse requests. For programs
// without markup the stack holds only the base request, pushed when the run
// starts; parses of documents push requests above it (parse_requests.h).
#pragma once

#include <cstdint>

#include "runtime/markup/parse_requests.h"

// Runs the loaded program to its end; called once by the run entry unless
// the run kind is 4 (cross translation).
void VHmkp_RunProgram();

void VHmkp_InitParseDriver(int32_t option);
// Ends every parse request (the finishing step of a run).
void VHmkp_TermParseDriver();

// Pushes the base parse request and its run context (the first runner of a
// run does this once).
void VHmkp_PrepareBaseParseRequest();
