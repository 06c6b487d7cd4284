// The opaque type bcd of the library: making numbers from nothing, counters
// and texts, the subfunctions the main program calls on values, and the
// readers of the external functions' arguments. The external functions
// themselves and the library's hooks are the exported names of bcdzq.cpp.
#pragma once

#include <cstdint>

#include "libraries/bcd/bcd.h"
#include "zqxf.h"

// The interface version the library is written for.
constexpr int32_t BCD_ApiVersion = 124;
// A text whose exponent would give a value more integer digits than this
// is refused (and more than its own digits, which need no more memory than
// the text itself).
constexpr int32_t BCD_MaxExponentIntegerDigits = 1000000;

// Numbers; each answers 1, or throws and answers 0 with *value null.
int NewBcd(VHxf_apiHandle* h, int32_t capacity, bcd** value);
int NewBcdFromInteger(VHxf_apiHandle* h, int32_t n, bcd** value);
// The whole of text[0..length) must be a number; text[length] is a NUL.
int NewBcdFromText(VHxf_apiHandle* h, const char* text, int32_t length, bcd** value);
// Drops the function's own use of a value it made.
void ReleaseBcd(bcd** value);
// 1 when v is positive, its top word is 1, 10, 100 or 1000 and all lower
// words are 0.
int IsPositivePowerOf10(const bcd* v);

// Subfunctions registered with every value.
ZQ_ZqxHeader_t* ZQBCD_Copy(ZQXF_SubEnvironment_type* environment, ZQ_ZqxHeader_t* value);
void ZQBCD_Release(ZQXF_SubEnvironment_type* environment, ZQ_ZqxHeader_t* value);
void ZQBCD_Display(ZQXF_SubEnvironment_type* environment, ZQ_ZqxHeader_t* value,
                   ZQXF_Sink_type* sink);

// Argument readers: position and name as the function declares them; each
// answers 1, or throws and answers 0.
int GetCounterArgumentValue(VHxf_apiHandle* h, int32_t position, const char* name, int32_t* value);
int Get_BCD_ArgumentValue(VHxf_apiHandle* h, int32_t position, const char* name, bcd** value);
// A missing optional argument gives 1 and a null value.
int Get_BCD_OptionalArgumentValue(VHxf_apiHandle* h, int32_t position, const char* name,
                                  bcd** value);
// The text of the stream's current item, NUL-terminated; free it with
// FreeStreamArgumentData.
int GetStreamArgumentData(VHxf_apiHandle* h, int32_t position, const char* name, char** text,
                          int32_t* length);
void FreeStreamArgumentData(char** text);
int GetSinkArgument(VHxf_apiHandle* h, int32_t position, const char* name, ZQXF_Sink_type** sink);
int GetSwitchArgumentValue(VHxf_apiHandle* h, int32_t position, const char* name, int32_t* value);

// The library's exported names: the hooks, the creator of the opaque type
// and the external functions.
#define ZQBCD_EXPORT extern "C" __attribute__((visibility("default")))

ZQBCD_EXPORT int zq_flib_start(void);
ZQBCD_EXPORT int zq_flib_end(void);
ZQBCD_EXPORT ZQ_ZqxHeader_t* ZQBCD_Create(ZQXF_SubEnvironment_type* environment);
ZQBCD_EXPORT void ZQBCD_LibraryVersion(ZQXF_ExternalFunction_type* h);
ZQBCD_EXPORT void ZQBCD_IsVersionCompatible(ZQXF_ExternalFunction_type* h);
ZQBCD_EXPORT void ZQBCD_Throw(ZQXF_ExternalFunction_type* h);
ZQBCD_EXPORT void ZQBCD_Add(ZQXF_ExternalFunction_type* h);
ZQBCD_EXPORT void ZQBCD_Subtract(ZQXF_ExternalFunction_type* h);
ZQBCD_EXPORT void ZQBCD_Multiply(ZQXF_ExternalFunction_type* h);
ZQBCD_EXPORT void ZQBCD_Divide(ZQXF_ExternalFunction_type* h);
ZQBCD_EXPORT void ZQBCD_Compare(ZQXF_ExternalFunction_type* h);
ZQBCD_EXPORT void ZQBCD_BcdDebug(ZQXF_ExternalFunction_type* h);
ZQBCD_EXPORT void ZQBCD_BcdToStream(ZQXF_ExternalFunction_type* h);
ZQBCD_EXPORT void ZQBCD_CounterToBcd(ZQXF_ExternalFunction_type* h);
ZQBCD_EXPORT void ZQBCD_PutBcd(ZQXF_ExternalFunction_type* h);
ZQBCD_EXPORT void ZQBCD_StreamToBcd(ZQXF_ExternalFunction_type* h);
ZQBCD_EXPORT void ZQBCD_Truncate(ZQXF_ExternalFunction_type* h);
