// Function-library binding (services slot 13) and the built-in registry.
//
// A function of a function library is bound by opening the library by its
// name, then along the -x library path patterns; a library's start hook
// "zq_flib_start" runs after its first load and its end hook "zq_flib_end" at
// shut-down. The library name "#BUILTIN" (any case) selects the registry of
// the main program's own functions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vhsys.h"  // VHsys_bindErrorTextSize

// System start-up step 3 / shut-down step 2.
void VHsys_ClearBuiltinRegistry();
void VHsys_FreeBuiltinRegistry();
// 2 when the name or address is null or an entry exists already; 5 when the
// name cannot be copied; 1 registered.
int32_t VHsys_RegisterBuiltinFunction(const char* name, void* address);
// The address of the entry with exactly this name (with case), or null.
void* VHsys_FindBuiltinFunction(const char* name);

// Opens the library with lazy binding and looks the function up. 1 with the
// address and handle; 2 when the library or function is missing (with
// report set, errorText, of VHsys_bindErrorTextSize bytes, holds the
// loader's text). Libraries are never closed.
int32_t VHsys_LoadLibraryFunction(const char* libraryFile, const char* functionName,
                                  void** outAddress, void** outHandle, char* errorText,
                                  int32_t report);

// Services slot 13. 1 bound, 2 not bound (errorText, of VHsys_bindErrorTextSize
// bytes, says why), 5 error.
int32_t VHsys_BindFunction(const char* libraryName, const char* functionName, void** outAddress,
                           char* errorText);

// System start-up step 8: empties the list of loaded libraries.
void VHsys_ClearLoadedLibraries();
// Runs every loaded library's end hook, newest first, and empties the list.
// The result of the last hook called (1, 2, or 0 for other values); 1 without hooks.
int32_t VHsys_EndFunctionLibraries();
