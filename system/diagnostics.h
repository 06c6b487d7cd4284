// The diagnostic writer and the message hook: every error and warning of
// the program is laid out here and handed to the logger.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vhsys.h"

// Size of the diagnostic text buffer: one diagnostic never takes more than
// VHsys_diagnosticBufferSize - 1 characters plus its NUL.
inline constexpr size_t VHsys_diagnosticBufferSize = 8180;

// The product word and tag handed to the logger.
inline constexpr const char VHsys_productName[] = "Quintrel";

// The default message hook.
int32_t VHsys_WriteDiagnostic(uint32_t severity, int32_t code, const char* text,
                              const char* detail1, const char* detail2, const char* fileName,
                              int32_t line);

// Installs a hook and returns the one it replaces.
VHsys_messageHook VHsys_SetMessageHook(VHsys_messageHook hook);
VHsys_messageHook VHsys_GetMessageHook();

// Calls the current message hook (a null text or file name is taken as the
// empty text).
int32_t VHsys_ReportMessage(uint32_t severity, int32_t code, const char* text, const char* detail1,
                            const char* detail2, const char* fileName, int32_t line);

// Where the writer lays out its text and the program name it heads the
// diagnostic with; set by the support start-up. With no buffer set the
// writer uses a static one of the same size.
void VHsys_SetDiagnosticBuffer(char* buffer);
void VHsys_SetDiagnosticProgramName(const char* name);
