// The program run loop and the stack of parse requests. For programs
// without markup the stack holds only the base request, pushed when the run
// starts; parses of documents push requests above it.
#pragma once

#include <cstdint>

struct VHmkp_parseRequest {
    VHmkp_parseRequest* enclosing;
    int32_t requestKind;  // 0 for the base request
    int32_t parserKind;  // 0 for the base request
    int32_t idChecking;
};

// Runs the loaded program to its end; called once by the run entry unless
// the run kind is 4 (cross translation).
void VHmkp_RunProgram();

void VHmkp_InitParseDriver(int32_t option);
// Ends every parse request (the finishing step of a run).
void VHmkp_TermParseDriver();

// Pushes the base parse request and its run context (the first runner of a
// run does this once).
void VHmkp_PrepareBaseParseRequest();
VHmkp_parseRequest* VHmkp_CurrentParseRequest();
// The parser kind of the current request, 0 when there is none.
int32_t VHmkp_GetParserKind();
