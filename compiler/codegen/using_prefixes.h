// USING prefixes: `USING <prefix> [USING <prefix> ...] <action or block>`.
// Each prefix opens something for the duration of the one action after the
// list (an alias of a shelf item, an output scope, a referents scope, a
// group set, an input source); the action is compiled inside it, and then
// each prefix's end code runs, innermost first.
//
// A prefix compiler is called with the prefix's keyword(s) accepted (for
// OUTPUT AS and INPUT AS both words). It emits its opening code into the
// frame's segment (the dispatcher flushes it into the main code before the
// action), counts what it pushes on the compile-time scope stack, and hands
// back the routine that emits its end code, with a word of its own for it.
#pragma once

#include <cstdint>

#include "compiler/codegen/context.h"

struct VHcgn_usingPrefixEnd {
    // Emits the end code of the prefix into the frame's segment and pops what
    // the prefix counted on the compile-time scope stack; null for none.
    void (*close)(VHcgn_codeGenContext* context, uintptr_t word);
    uintptr_t word;
};

// The action handler's entry: the current token is USING.
void VHcgn_CompileUsingPrefixedAction(VHcgn_codeGenContext* context, int* guarded);

// The shelf-item prefix: `USING name[selector]` (or {key}, ITEM, KEY,
// LASTMOST); the shelf's name stands for the selected item in the action.
VHcgn_usingPrefixEnd VHcgn_CompileUsingShelf(VHcgn_codeGenContext* context);

// Prefix compilers of the other forms, built with the streams, referents and
// pattern subsystems.
VHcgn_usingPrefixEnd VHcgn_CompileUsingOutput(VHcgn_codeGenContext* context);
VHcgn_usingPrefixEnd VHcgn_CompileUsingNestedReferents(VHcgn_codeGenContext* context);
VHcgn_usingPrefixEnd VHcgn_CompileUsingReferents(VHcgn_codeGenContext* context);
VHcgn_usingPrefixEnd VHcgn_CompileUsingGroup(VHcgn_codeGenContext* context);
VHcgn_usingPrefixEnd VHcgn_CompileUsingInput(VHcgn_codeGenContext* context);
