// Run contexts, scope records and rule contexts: the three stacks that let
// rule bodies run as coroutines and unwind cleanly, with the instructions
// that enter and leave scopes and end rule bodies. The records, and what the
// virtual machine calls of them, are in include/run_time.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "run_time.h"
#include "vm/machine.h"
#include "vm/stacks.h"

VHio_runContext* VHio_PushRunContext();
void VHio_PopRunContext();

void VHio_GrowRuleContextStack();
inline void VHio_PushRuleContext(int32_t kind, int32_t processed, int32_t required) {
    VHio_ruleContextStack* s = VHio_ruleContexts;
    if (s->top + 1 >= s->capacity) [[unlikely]]
        VHio_GrowRuleContextStack();
    s->entries[++s->top] = VHio_ruleContext{kind, processed, required};
}
void VHio_PopRuleContext();
// The context line of errors 6062 (not processed) and 6022 (processed
// twice) for a rule context of the kind.
void VHio_RuleContextLine(int32_t kind, bool twice, char* buffer, size_t size);
// Error 6062 unless the current run context's last child was suspended.
// Inline: every element's rule asks it, and its last child mostly was.
void VHio_RaiseContentNotProcessedError();
inline void VHio_RaiseContentNotProcessed() {
    if (VHio_currentRunContext != nullptr && VHio_currentRunContext->lastResult == 5) return;
    VHio_RaiseContentNotProcessedError();
}
// The pending content of the current run context becomes the empty text
// with end of data and end of input, or end of input only.
void VHio_SetEmptyContentEndOfData();
void VHio_SetEmptyContentEndOfInput();
// Runs code from the address while it goes on: 1 for a success point (374),
// 0 for a failure (371), with the instruction reached in *position; more
// input (8) is read and the same instruction run again.
int32_t VHio_RunCodeForVerdict(VHvm_slot* start, VHvm_slot** position);

// Static delta lists.
const VHvm_slot* VHio_EmptyDeltaList();
