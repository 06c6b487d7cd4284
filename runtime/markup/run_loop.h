// The program run loop and the stack of parse requests. For programs
// without markup the stack holds only the base request, pushed when the run
// starts; parses of documents push requests above it.
#pragma once

#include <cstdint>

#include "run_time.h"

struct VHmkp_parseRequest {
    VHmkp_parseRequest* enclosing;
    int32_t requestKind;  // 0 for the base request
    int32_t parserKind;  // 0 for the base request
    int32_t idChecking;
};

VHmkp_parseRequest* VHmkp_CurrentParseRequest();
// The parser kind of the current request, 0 when there is none.
int32_t VHmkp_GetParserKind();
