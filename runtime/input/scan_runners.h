// The scanning runner of SUBMIT: the current scan input is scanned against
// the rules of its match context's first-character tables until the input
// ends; and the refill step that every body runner takes on event 8.
#pragma once

#include <cstdint>

#include "run_time.h"
#include "vm/machine.h"

// What the scan driver worked out about the loaded program's rules (and
// remembered of their head checks) is dropped: called when the dispatch
// tables of a program are loaded.
void VHio_ForgetRuleFacts();
