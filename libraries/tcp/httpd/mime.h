// The MIME table of the HTTP server: file extension -> MIME type, both kept
// in lower case, an extension having at most one type.
#pragma once

#include "libraries/tcp/httpd/table.h"

#include <cstdio>

struct MimeTable {
    Table* types;
};

// The longest extension looked up; a longer one is looked up by its start.
inline constexpr int MimeTbl_MaxExtension = 18;
// The number of entries of the built-in list.
inline constexpr int MimeTbl_DefaultCount = 104;

MimeTable* MimeTbl_New(int capacity);
void MimeTbl_Free(MimeTable* t);
// The three below pass over one leading "." of the extension and lower-case
// the given texts in place. 1 (AddType: 0 when memory is exhausted).
int MimeTbl_AddType(MimeTable* t, char* extension, char* type);
int MimeTbl_DeleteType(MimeTable* t, char* extension);
// The type of the extension (its first MimeTbl_MaxExtension characters), or
// null; the text belongs to the table.
const char* MimeTbl_FindMimeType(const MimeTable* t, const char* extension);
void MimeTbl_Clear(MimeTable* t);
void MimeTbl_Do(const MimeTable* t, TableVisit visit, void* context);
void MimeTbl_Dump(const MimeTable* t, FILE* stream);
// Adds the built-in list; 1, or 0 when memory ran out on the way.
int MimeTbl_AddDefaultMimeTypes(MimeTable* t);
