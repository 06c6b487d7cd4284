// Run contexts, scope records and rule contexts: the three stacks that let
// rule bodies run as coroutines and unwind cleanly, with the instructions
// that enter and leave scopes and end rule bodies.
#pragma once

#include <cstdint>

#include "vm/machine.h"
#include "vm/stacks.h"

struct VHio_scopeRecord {
    uint32_t depths[VHvm_depthCount];
    const VHvm_slot* deltas;  // count word, then the deltas; null once complete
    int32_t complete;
    VHvm_slot* resume;  // where execution resumes in this scope after a throw, error or halt
};

struct VHio_scopeStack {
    VHio_scopeRecord* entries;  // entry 0 is the bottom record, pushed at run start
    uint32_t top;
    uint32_t capacity;
};

enum VHio_ruleContextKind : int32_t {
    VHio_ruleElement = 1,
    VHio_ruleNothingRequired = 11,
    VHio_ruleParseAction = 12,
};

struct VHio_ruleContext {
    int32_t kind;
    int32_t processed;
    int32_t required;
};

struct VHio_ruleContextStack {
    VHio_ruleContext* entries;
    uint32_t top;
    uint32_t capacity;
};

// The run context: one per parse request or nested construct run.
struct VHio_runContext {
    VHio_runContext* link;
    VHvm_slot*
        codePosition;  // word 1: code handed to a parse child; stop position of a sequence body
    int32_t lastResult;  // word 2: result of the last child
    VHvm_slot** codeList;  // words 4 and 5: body list handed to a list runner
    uint32_t codeCount;
    // Content waiting to be fed to a scan (VHio_AppendInputText's flags).
    const char* pendingText;
    uint32_t pendingLength;
    uint32_t pendingOutputFlags;
    uint32_t pendingOutputMask;
    uint32_t pendingFeedFlags;
    uint32_t words[96];  // further words of the runners and the markup run time
};

extern VHio_scopeStack* VHio_scopes;
extern VHio_ruleContextStack* VHio_ruleContexts;
extern VHio_runContext* VHio_currentRunContext;
// The rule-start register: the resume position that new scope records get.
extern VHvm_slot* VHio_ruleStart;

void VHio_InitScopeStacks(int32_t runKind);
void VHio_TermScopeStacks();
VHio_scopeStack* VHio_ScopeStackOfBank(int bank);
VHio_ruleContextStack* VHio_RuleContextStackOfBank(int bank);

VHio_runContext* VHio_PushRunContext();
void VHio_PopRunContext();

inline VHio_scopeRecord& VHio_TopScope() { return VHio_scopes->entries[VHio_scopes->top]; }
// Pushes an incomplete scope record over a delta list (count word first).
void VHio_PushScope(const VHvm_slot* deltas);
void VHio_PopScope();
void VHio_MaterialiseScopeRecords();

void VHio_PushRuleContext(int32_t kind, int32_t processed, int32_t required);
void VHio_PopRuleContext();
VHio_ruleContext& VHio_TopRuleContext();
void VHio_CheckContentProcessed();
// Error 6062 unless the current run context's last child was suspended.
void VHio_RaiseContentNotProcessed();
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

void VHio_RegisterScopeHandlers(VHvm_opcodeHandler* table);
