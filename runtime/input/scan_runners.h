// The scanning runner of SUBMIT: the current scan input is scanned against
// the rules of its match context's first-character tables until the input
// ends; and the refill step that every body runner takes on event 8.
#pragma once

#include <cstdint>

#include "vm/machine.h"

// Runner of control event 11 (a frame pushed by the runner that got it).
int32_t VHvm_RunSubmit();

// Runs the dispatch loop from the position, refilling the current scan
// input on event 8 (the same instruction runs again after the read); returns
// the first other event.
int32_t VHio_DispatchWithInput(VHvm_slot* from);

void VHio_RegisterSubmitHandlers(VHvm_opcodeHandler* table);

// What the scan driver worked out about the loaded program's rules (and
// remembered of their head checks) is dropped: called when the dispatch
// tables of a program are loaded.
void VHio_ForgetRuleFacts();
