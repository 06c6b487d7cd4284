// Kept DTDs, the DTDS shelf: a parse that creates DTDS keeps the DTD it
// built under a key, and later parses of document instances reuse it without
// reading it again. There are two lists, one for SGML DTDs and one for XML
// DTDs. Each entry holds an image of the DTD (one block, made by the
// parser's export); every parse that reuses it attaches a fresh copy, so a
// parse may change its copy and an entry can be replaced or cleared while a
// parse uses one of its copies.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vm/machine.h"

struct VHmkp_parseRequest;

// A request of kind 8 or 11 (CURRENT), 10 or 13 (a key of the DTDS shelf):
// the parser instance is created with the DTD attached, the element context
// bound, and the request's syntax-settled and DTD-complete flags set.
void VHmkp_UseCurrentDtd(VHmkp_parseRequest* request);
void VHmkp_UseKeptDtdByKey(VHmkp_parseRequest* request);

// At the end of a request of kind 3 or 6 whose DTD is complete: keeps it
// under the request's key. Returns 0, or 1 when a running parse uses the
// entry (error 6129, raised once the request has ended, with the detail
// line written into detail).
int32_t VHmkp_KeepDtdByKey(VHmkp_parseRequest* request, char* detail, size_t capacity);

// The request no longer uses its entry.
void VHmkp_ReleaseKeptDtdUse(VHmkp_parseRequest* request);

// List selector 1 the SGML list, any other the XML list.
void VHmkp_ClearKeptDtds(int32_t list);
int32_t VHmkp_HasKeptDtdKey(int32_t list, const char* key, size_t length);
// Frees both lists (at the end of the run).
void VHmkp_TermKeptDtds();

void VHmkp_RegisterKeptDtdHandlers(VHvm_opcodeHandler* table);
