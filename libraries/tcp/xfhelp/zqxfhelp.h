// Helper routines that the C function libraries share: whole stream items
// read into memory and written from it, sinks and sources of items, text
// formatted into a function's stream result, the texts of failure codes, and
// faults raised with a formatted message.
//
// The routines pass every failing slot up as the failure code of the handle
// on which it failed; only HLP_RaiseException and ZQXF_NullPointerError
// record faults. Formatted texts are at most HLP_MaxText characters; a
// longer text is cut there.
#pragma once

#include "zqxf.h"

#include <cstdint>

inline constexpr int HLP_MaxText = 4096;

// Failure codes of the routines themselves, beside the interface's codes.
inline constexpr int32_t HLP_fi_NotAttached = 1001;  // reserved
inline constexpr int32_t HLP_fi_OutOfMemory = 1002;

// The sink of an item for writing, opening an unattached or closed item as
// a buffer first; null when there is none.
ZQXF_Sink_type* HLP_GetSinkFromStreamItem(ZQXF_StreamShelf_type* shelf, int32_t item);
// The source of an item for reading, closing an open item first; null when
// there is none.
ZQXF_Source_type* HLP_GetSourceFromStreamItem(ZQXF_StreamShelf_type* shelf, int32_t item);

// Reads an item's whole value into a new NUL-terminated buffer that the
// caller frees with free(); the failure code (0 for success). The
// X form also gives the length, which counts NUL bytes inside the value.
int32_t HLP_GetStreamItemValue(ZQXF_StreamShelf_type* shelf, int32_t item, char** text);
int32_t HLP_XGetStreamItemValue(ZQXF_StreamShelf_type* shelf, int32_t item, int32_t* length,
                                char** text);
// Replaces an item's value with the bytes; the failure code. An item whose
// write or close failed is discarded.
int32_t HLP_SetStreamItemValue(ZQXF_StreamShelf_type* shelf, int32_t item, int32_t length,
                               const char* bytes);
// The same for an item known to be there and unattached, one just inserted:
// its state, which the other asks for first, is not asked for.
int32_t HLP_SetNewStreamItemValue(ZQXF_StreamShelf_type* shelf, int32_t item, int32_t length,
                                  const char* bytes);

// The text of a failure code; never null.
const char* HLP_GetFailureMessage(int32_t code);

// Formats the text and appends it to the function's stream result: its
// length, or -1 when formatting or the append failed.
int32_t HLP_PrintfToReturnValue(ZQXF_ExternalFunction_type* call, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// As HLP_PrintfToReturnValue, but a text the program would not take goes to
// standard error instead; the Dump functions of the libraries use it.
int32_t HLP_DumpfToReturnValue(ZQXF_ExternalFunction_type* call, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// Records a fault of the function (or subfunction, given the environment
// handle) with the formatted message, preceded by the code and its text
// when the code is above 0; the whole text's length, or -1 when no fault
// was recorded.
int32_t HLP_RaiseException(VHxf_apiHandle* call, int32_t code, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Reports a null pointer passed to an interface operation as a fault of the
// function (the process goes on); without a handle that takes faults, on
// standard error. The text's length, or -1 when no fault was recorded.
int32_t ZQXF_NullPointerError(VHxf_apiHandle* call, const char* file, int32_t line,
                              const char* operation);

// The bodies of every library's version pair: the compatibility switch
// (interface version 124) and the version text as the stream result.
void HLP_SetVersionCompatibility(ZQXF_ExternalFunction_type* call);
void HLP_ReturnVersionText(ZQXF_ExternalFunction_type* call, const char* text);
