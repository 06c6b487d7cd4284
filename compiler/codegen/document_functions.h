// The document functions: every EXTERNAL-TEXT-ENTITY #DOCUMENT rule becomes a
// numbered function of the compiler's own that tries the rule and passes on
// to the next such function; the chain ends in the default document
// function, which the program skeleton generates last. The document
// processor calls the first of them in place of setting up the input side.
#pragma once

#include "compiler/codegen/function_table.h"
#include "compiler/codegen/rule_headers.h"

void VHcgn_InitDocumentFunctions();

// A new numbered document function (list 0, table 0), entered as a defined
// function of the compiler's own without a return type.
VHcgn_functionRecord* VHcgn_NewDocumentFunction();
// The first numbered document function, or null when there is none.
VHcgn_functionRecord* VHcgn_FindDocumentFunction();

// An EXTERNAL-TEXT-ENTITY #DOCUMENT rule whose header has been read: its
// document function and, in a code block of its own, its body, which
// becomes the input side of the document's parse and is attached to the
// target lists.
void VHcgn_CompileDocumentEntityRule(const VHcgn_targetList& targets, uint32_t contextMask);

// The end of the chain: error 6051 when no rule applied, warning 7002 when
// several did. Generated only when a document function exists.
void VHcgn_GenerateDefaultDocumentFunction();
