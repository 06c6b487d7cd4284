// Path lists: include directories (-i), submit directories (-submit) and the
// library path patterns (-x). A directory is joined to a file name with no
// separator: a directory meant as a prefix ends with "/".
#pragma once

#include <cstddef>
#include <cstdint>

// System start-up step 6 / shut-down step 6. 1 done, 0 failed.
int32_t VHsys_CreatePathLists();
int32_t VHsys_FreePathLists();

// Kind -2 appends to the include list, -3 to the submit list; other kinds are
// ignored (1). 0 when the list cannot grow.
int32_t VHsys_AddSearchPath(int32_t listKind, const char* directory);
size_t VHsys_SearchPathCount(int32_t listKind);
const char* VHsys_SearchPath(int32_t listKind, size_t index);

// Splits a -x argument in place: "==" is one "=", "=L" marks the library
// name's place. Returns the suffix (within text; text becomes the prefix), or
// null after writing the error message to the log.
char* VHsup_ParseLibraryPathPattern(char* text);
// Appends a pattern (both texts copied); 0 when the arrays cannot grow.
int32_t VHsys_AddLibraryPathPattern(const char* prefix, const char* suffix);
size_t VHsys_LibraryPatternCount();
const char* VHsys_LibraryPatternPrefix(size_t index);
const char* VHsys_LibraryPatternSuffix(size_t index);

// Tries the name itself, then (kinds -2, -3) each directory of the list joined
// with it. 1 with the found name (std::malloc'd, the caller frees it), 2 not
// found, 5 error.
int32_t VHsys_FindOnPath(const char* name, int32_t listKind, char** outFound);
