// The functions the compiler adds to every program itself: their entry in
// the defined-function table (section 27) and the compiler-wide slots that
// name them for the code that calls them, and the first of them, which scans
// the current scan input in runs of up to 2048 characters and feeds each run
// to #SGML.
#pragma once

#include <cstddef>
#include <cstdint>

struct VHcgn_functionRecord;

inline constexpr char VHcgn_repeatScanFunctionName[] =
    "#internal repeat-scan source emit 2048 chars";
inline constexpr char VHcgn_wrapperFunctionName[] = "#internal sgml-parse generic wrapper function";

// Clears the slots; once per compilation.
void VHcgn_InitInternalFunctions();

// Enters a compiler-internal function in the defined list (list 0, table
// 0): call class flag 1 and level 1, compiler-internal and internal, defined,
// its entry position the current main-code position. Its ordinal is the
// record's.
VHcgn_functionRecord* VHcgn_EnterInternalFunction(const char* name, size_t length);

// Creates and compiles the compiler-internal functions, each in a code
// block and code section of its own; once per program, before the rules.
void VHcgn_GenerateInternalFunctions();

// The body of "#internal repeat-scan source emit 2048 chars", into the main
// code at the function's entry.
void VHcgn_EmitRepeatScanSourceEmit();

// The compiler-wide slots: the ordinal of the repeat-scan function (valid
// once VHcgn_HasRepeatScanFunction is 1), the entry position of the generic
// SGML-parse wrapper, and the count of numbered document functions.
int32_t VHcgn_HasRepeatScanFunction();
uint32_t VHcgn_RepeatScanFunctionOrdinal();
void VHcgn_SetWrapperFunctionEntry(uint32_t position);
uint32_t VHcgn_WrapperFunctionEntry();
uint32_t VHcgn_DocumentFunctionCount();
// Counts one more numbered document function; returns its number (from 1).
uint32_t VHcgn_NextDocumentFunctionNumber();

// The call of the repeat-scan function: Call with its ordinal and a frame
// descriptor of the open scopes.
void VHcgn_EmitRepeatScanCall(int32_t segment);
