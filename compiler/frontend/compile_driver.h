// The compile driver: turns one program source into one compiled program
// image in four guarded phases (initialise the compiler modules, compile,
// write the image when no error was counted, terminate the modules).
#pragma once

#include <cstdint>

#include "compiler/frontend/top_level.h"
#include "requests.h"

// VHcfe_RunCompile is declared in requests.h.
void VHcfe_InitCompiler(uint32_t expandMacros, uint32_t poolOption, uint32_t debugInformation);
void VHcfe_CompileProgram(VHcfe_compileRequest* request, VHcfe_programOptions* options);
int32_t VHcfe_TermCompiler();
int32_t VHcfe_FinishCompile();
void VHcfe_RaiseMatchSlotMaxima(uint32_t first, uint32_t second);

// The display texts: twelve (length, constant-pool offset) pairs.
struct VHcfe_displayText {
    uint32_t length;
    uint32_t offset;
};
const VHcfe_displayText* VHcfe_DisplayTexts();
