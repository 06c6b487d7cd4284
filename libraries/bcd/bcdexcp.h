// The library's errors: each builds its text in the message buffer and
// throws it as an external exception whose identity is "BCD" and four
// digits. Every routine answers 0, so that a caller can end with
// "return ExceptionX(h, ...)".
#pragma once

#include <cstdint>

#include "zqxf.h"

// The type names the argument errors use.
inline constexpr const char* BCD_CounterTypeName = "counter";
inline constexpr const char* BCD_BcdTypeName = "bcd";
inline constexpr const char* BCD_StreamTypeName = "stream";
inline constexpr const char* BCD_SwitchTypeName = "switch";

// Throws the message buffer's text with the given identity.
int ExceptionQueue(VHxf_apiHandle* h, const char* identity);

int ExceptionArgumentAccess(VHxf_apiHandle* h, int32_t position, const char* type,
                            const char* name);
int ExceptionArgumentAccessValue(VHxf_apiHandle* h, int32_t position, const char* type,
                                 const char* name);
int ExceptionAssertionFailure(VHxf_apiHandle* h, const char* text);
int Exception_BCD_InitializationError(VHxf_apiHandle* h);
int ExceptionCorrupted_BCD(VHxf_apiHandle* h);
int ExceptionDivideByZero(VHxf_apiHandle* h);
int ExceptionIllegal_BCD_String(VHxf_apiHandle* h, const char* text, int32_t length);
int ExceptionIllegal_BCD_StringExponentOverflow(VHxf_apiHandle* h, const char* text,
                                                int32_t length);
int ExceptionOutOfMemory(VHxf_apiHandle* h);
int ExceptionReturnValue(VHxf_apiHandle* h, const char* type);
int ExceptionSinkNotWritable(VHxf_apiHandle* h);
int ExceptionRoundingBase(VHxf_apiHandle* h, const char* text);
