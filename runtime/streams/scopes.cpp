// Run contexts, scope records and rule contexts, and the generic control
// instructions (scope entry and exit, body ends, jump, no-operation,
// placeholder).
#include "runtime/streams/scopes.h"

#include <cstring>
#include <new>

#include "runtime/input/scanning.h"
#include "runtime/markup/content_ops.h"
#include "system/arena.h"
#include "system/errors.h"
#include "system/message_ids.h"
#include "system/messages.h"
#include "vm/run_errors.h"
#include "vm/runners.h"

// Holds the scope, rule-context and run-context stacks and the instruction handlers that move
// through them. Scope and rule-context stacks exist in two banks, and initialisation selects one
// for the run; run contexts form a linked list with a pool of their own. Scopes are pushed cheaply
// with a list of depth changes, and the full depth counts are worked out later, when the records
// are materialised. Initialisation must come first, since the pops, the completeness walk and the
// content check rely on the bottom entries it makes.
VHio_scopeStack* VHio_scopes = nullptr;
VHio_ruleContextStack* VHio_ruleContexts = nullptr;
VHio_runContext* VHio_currentRunContext = nullptr;
VHvm_slot* VHio_ruleStart = nullptr;

namespace {

VHio_scopeStack scopeStacks[2];
VHio_ruleContextStack ruleContextStacks[2];
// Popped run contexts, chained through link for reuse; their memory is freed only at termination.
VHio_runContext* runContextPool = nullptr;
// A delta list starts with its count, so one zero slot is a complete list of no changes.
VHvm_slot emptyDeltaList[1];

// Capacity goes 0, 512, 2048, 8192 and so on, up to 33554432 (2^25); the next step, 2^27, reaches
// the limit and raises the error. The first test catches a multiplication that wraps. Reallocation
// can move the entries, so a pointer or reference to one must not be kept across a push.
template <class Stack>
void growStack(Stack* s) {
    uint32_t capacity = s->capacity == 0 ? 512 : s->capacity * 4;
    if (capacity <= s->capacity || capacity >= 0x4000000u) VHvm_RaiseStackLimit();
    s->entries = static_cast<decltype(s->entries)>(
        VHmpa_Reallocate(sizeof(s->entries[0]) * capacity, s->entries));
    s->capacity = capacity;
}

// Makes entry 0 of both stacks of a bank. The scope entry is complete with all depths zero, which
// gives the materialising walk a place to stop; the rule context has required zero, so a content
// check on it passes.
void pushBottomEntries(int bank) {
    VHio_scopeStack* scopes = &scopeStacks[bank];
    growStack(scopes);
    scopes->top = 0;
    std::memset(&scopes->entries[0], 0, sizeof(VHio_scopeRecord));
    scopes->entries[0].depths = VHio_DepthRow(scopes, 0);
    std::memset(scopes->entries[0].depths, 0, sizeof(uint32_t) * VHio_heldDepthCount);
    scopes->entries[0].complete = 1;
    scopes->entries[0].resume = VHio_ruleStart;
    VHio_ruleContextStack* rules = &ruleContextStacks[bank];
    growStack(rules);
    rules->top = 0;
    rules->entries[0] = VHio_ruleContext{0, 0, 0};
}

}  // namespace

VHio_scopeStack* VHio_ScopeStackOfBank(int bank) { return &scopeStacks[bank]; }
VHio_ruleContextStack* VHio_RuleContextStackOfBank(int bank) { return &ruleContextStacks[bank]; }

// Overwrites the stack and pool pointers without freeing anything, so a repeated initialisation
// needs VHio_TermScopeStacks before it.
void VHio_InitScopeStacks(int32_t runKind) {
    runContextPool = nullptr;
    VHio_currentRunContext = nullptr;
    emptyDeltaList[0].raw = 0;
    for (int bank = 0; bank < 2; ++bank) {
        scopeStacks[bank] = VHio_scopeStack{nullptr, 0, 0, VHio_depthRows{nullptr, 0}};
        ruleContextStacks[bank] = VHio_ruleContextStack{nullptr, 0, 0};
        pushBottomEntries(bank);
    }
    // Both banks are ready at this point; the choice only sets which one the current-stack
    // pointers name.
    int bank = runKind == VHimg_crossTranslation ? 0 : 1;
    VHio_scopes = &scopeStacks[bank];
    VHio_ruleContexts = &ruleContextStacks[bank];
}

void VHio_TermScopeStacks() {
    for (int bank = 0; bank < 2; ++bank) {
        VHmpa_Free(scopeStacks[bank].entries);
        VHmpa_Free(ruleContextStacks[bank].entries);
        VHio_depthRows& rows = scopeStacks[bank].rows;
        // Depth rows come from new[], unlike the entries, so they go back through delete[].
        for (uint32_t b = 0; b < rows.blockCount; ++b) delete[] rows.blocks[b];
        delete[] rows.blocks;
        scopeStacks[bank] = VHio_scopeStack{nullptr, 0, 0, VHio_depthRows{nullptr, 0}};
        ruleContextStacks[bank] = VHio_ruleContextStack{nullptr, 0, 0};
    }
    while (VHio_currentRunContext != nullptr) VHio_PopRunContext();
    // The live contexts have just been popped into the pool, so this one loop frees them too.
    // Draining the pool first would leave them behind.
    while (runContextPool != nullptr) {
        VHio_runContext* next = runContextPool->link;
        VHmpa_Free(runContextPool);
        runContextPool = next;
    }
    VHio_scopes = nullptr;
    VHio_ruleContexts = nullptr;
}

const VHvm_slot* VHio_EmptyDeltaList() { return emptyDeltaList; }

VHio_runContext* VHio_PushRunContext() {
    VHio_runContext* context = runContextPool;
    if (context != nullptr)
        runContextPool = context->link;
    else
        context = static_cast<VHio_runContext*>(VHmpa_Allocate(sizeof(VHio_runContext)));
    // Clearing also wipes link, so the pool head had to be advanced before this and the link to
    // the enclosing context is set after it.
    std::memset(context, 0, sizeof *context);
    context->link = VHio_currentRunContext;
    VHio_currentRunContext = context;
    return context;
}

// The record goes to the pool at once and the next push clears it, so pointers to it must not
// outlive the pop.
void VHio_PopRunContext() {
    VHio_runContext* context = VHio_currentRunContext;
    VHVM_REQUIRE(VHio_moduleScopes, context != nullptr);
    VHio_currentRunContext = context->link;
    context->link = runContextPool;
    runContextPool = context;
}

void VHio_GrowScopeStack() { growStack(VHio_scopes); }

// Makes sure the block that holds the row of this index exists. Rows stay where they are when the
// table grows, because only the block pointers are copied; the depths pointers in scope records
// therefore remain valid. A new row is not cleared: the caller must fill it.
uint32_t* VHio_MakeDepthRow(VHio_scopeStack* stack, uint32_t index) {
    VHio_depthRows& rows = stack->rows;
    uint32_t block = index >> VHio_depthRowShift;
    if (block >= rows.blockCount) {
        // At least doubles the table: with 4 blocks, a request for block 4 gives 8, while a
        // request for block 11 gives 12.
        uint32_t count = block + 1 > 2 * rows.blockCount ? block + 1 : 2 * rows.blockCount;
        // The trailing parentheses set the pointers to null, which marks blocks not yet allocated.
        auto** blocks = new (std::nothrow) uint32_t*[count]();
        if (blocks == nullptr) VHmpa_InsufficientMemory();
        for (uint32_t b = 0; b < rows.blockCount; ++b) blocks[b] = rows.blocks[b];
        delete[] rows.blocks;
        rows.blocks = blocks;
        rows.blockCount = count;
    }
    if (rows.blocks[block] == nullptr) {
        rows.blocks[block] =
            new (std::nothrow) uint32_t[(size_t{1} << VHio_depthRowShift) * VHio_heldDepthCount];
        if (rows.blocks[block] == nullptr) VHmpa_InsufficientMemory();
    }
    return VHio_DepthRow(stack, index);
}

void VHio_PopScope() {
    VHVM_REQUIRE(VHio_moduleScopes, VHio_scopes->top != 0);
    --VHio_scopes->top;
}

// Fills in the depths of the incomplete records at the top of the stack. It walks down to the
// nearest complete record, then works upwards, each row being a copy of the one below plus the
// record's own deltas. With the top at 5 and record 2 the nearest complete one, records 3, 4 and 5
// are filled in that order.
void VHio_MaterialiseScopeRecordsOf(VHio_scopeStack* s) {
    if (s->entries[s->top].complete) return;
    uint32_t base = s->top;
    while (!s->entries[base].complete) --base;  // entry 0 is always complete
    for (uint32_t i = base + 1; i <= s->top; ++i) {
        VHio_scopeRecord& record = s->entries[i];
        const VHvm_slot* deltas = record.deltas;
        uint32_t* depths = VHio_DepthRow(s, i);
        std::memcpy(depths, s->entries[i - 1].depths, sizeof(uint32_t) * VHio_heldDepthCount);
        uint32_t n = deltas[0].word;
        for (uint32_t k = 1; k <= n; ++k) {
            uint32_t delta = deltas[k].word;
            // The upper 5 bits select the depth and the lower 27 hold the amount: 0x18000002 adds
            // 2 to depth 3.
            uint32_t index = delta >> 27;
            VHVM_REQUIRE(VHio_moduleScopes, index < VHvm_depthCount);
            // Indexes from VHio_heldDepthCount up to VHvm_depthCount are valid but have no place
            // in the row, so their amounts are dropped.
            if (index < VHio_heldDepthCount) depths[index] += delta & 0x7FFFFFFu;
        }
        record.depths = depths;
        record.complete = 1;
    }
}

void VHio_GrowRuleContextStack() { growStack(VHio_ruleContexts); }

void VHio_PopRuleContext() {
    VHVM_REQUIRE(VHio_moduleScopes, VHio_ruleContexts->top != 0);
    --VHio_ruleContexts->top;
}

// The twice argument matters only for element and data-content rules; the other kinds give the
// same line either way. Cases that set keyword go on to the shared template at the end, while the
// rest write their line and return.
void VHio_RuleContextLine(int32_t kind, bool twice, char* buffer, size_t size) {
    const char* keyword = nullptr;
    switch (kind) {
    case VHio_ruleElement:
    case VHio_ruleDataContent: {
        if (twice) {
            VHmkp_CurrentElementContextText(buffer, size);
            return;
        }
        // "For element rule." with its period replaced by " : ", then the
        // element's context.
        const char* head = VHsys_GetMessageText(VHmsg_forElementRule);
        size_t n = std::strlen(head);
        if (n != 0 && head[n - 1] == '.') --n;
        size_t used = VHsys_FormatBounded(buffer, size, "%.*s : ", static_cast<int>(n), head);
        // Without this test, a used count above size would make the unsigned subtraction wrap to a
        // huge length.
        if (used < size) VHmkp_CurrentElementContextText(buffer + used, size - used);
        return;
    }
    case VHio_ruleCdataSection: keyword = VHsys_GetMessageText(VHmsg_wordMarkedSectionCdata); break;
    case VHio_ruleIgnoredSection:
        keyword = VHsys_GetMessageText(VHmsg_wordMarkedSectionIgnore);
        break;
    case VHio_ruleRcdataSection:
        keyword = VHsys_GetMessageText(VHmsg_wordMarkedSectionRcdata);
        break;
    case VHio_ruleComment:
        VHsys_FormatBounded(buffer, size, "%s", VHsys_GetMessageText(VHmsg_forMarkupCommentRule));
        return;
    case VHio_ruleInvalidData:
        VHsys_FormatBounded(buffer, size, "%s", VHsys_GetMessageText(VHmsg_forInvalidDataRule));
        return;
    case VHio_ruleParseAction:
        VHsys_FormatBounded(buffer, size, "%s", VHsys_GetMessageText(VHmsg_forParseAction));
        return;
    case VHio_ruleExternalTextEntity:
        VHsys_FormatBounded(buffer, size, "%s",
                            VHsys_GetMessageText(VHmsg_forExternalTextEntityRule));
        return;
    default: VHvm_InternalError(VHio_moduleScopes, __LINE__);
    }
    // Here the message text is itself the format and must take keyword as its string argument.
    VHsys_FormatBounded(buffer, size, VHsys_GetMessageText(VHmsg_forKindRule), keyword);
}

void VHio_RaiseContentNotProcessedError() {
    char detail[1024];
    VHio_RuleContextLine(VHio_TopRuleContext().kind, false, detail, sizeof detail);
    VHvm_RaiseRunError(VHerr_contentNotProcessed, detail, "");
}

// Applies the same exemption for a last result of 5 as the inline VHio_RaiseContentNotProcessed,
// so the two tests must stay in step.
void VHio_CheckContentProcessed() {
    VHio_ruleContext& context = VHio_TopRuleContext();
    if (context.required && !context.processed) {
        if (VHio_currentRunContext != nullptr && VHio_currentRunContext->lastResult == 5) return;
        VHio_RaiseContentNotProcessedError();
    }
}

namespace {

void setEmptyContent(uint32_t feedFlags) {
    VHio_runContext* context = VHio_currentRunContext;
    VHVM_REQUIRE(VHio_moduleScopes, context != nullptr);
    // Points at a literal, so the pending text must not be freed or written to.
    context->pendingText = "";
    context->pendingLength = 0;
    context->pendingOutputFlags = 0x20000000u;
    context->pendingOutputMask = 0x20000592u;
    context->pendingFeedFlags = feedFlags;
}

}  // namespace

void VHio_SetEmptyContentEndOfData() { setEmptyContent(0x50000001u); }
void VHio_SetEmptyContentEndOfInput() { setEmptyContent(0x40000001u); }

// Runs code as a nested dispatch and puts the caller's instruction pointer back afterwards. Events
// other than success, failure and a need for input are internal errors.
int32_t VHio_RunCodeForVerdict(VHvm_slot* start, VHvm_slot** position) {
    VHvm_slot* saved = VHvm_ip;
    int32_t event = VHvm_Dispatch(start);
    while (event == VHvm_evNeedInput) {
        VHvm_slot* retry = VHvm_ip;
        // The refill gets the address of retry, and dispatch resumes from whatever it holds
        // afterwards.
        VHio_RefillForRetry(&retry);
        event = VHvm_Dispatch(retry);
    }
    // Must be read before the restore below, which discards the position reached.
    if (position != nullptr) *position = VHvm_ip;
    VHvm_ip = saved;
    if (event == VHvm_evSuccess) return 1;
    if (event == VHvm_evNotApplied) return 0;
    VHvm_InternalError(VHio_moduleScopes, __LINE__);
}

// Instructions ---------------------------------------------------------------

namespace {

// PushScope: push an incomplete scope record over the inline delta list.
int32_t opPushScope() {
    VHio_PushScope(&VHvm_ip[1]);
    // The list's count word gives its length, so a list of 3 deltas adds 3 slots to the fixed
    // length.
    VHvm_ip += VHvm_lengthOf<VHop_PushScope> + VHvm_ip[1].word;
    return 1;
}

// PopScope: pop the top scope record.
void opPopScope() { VHio_PopScope(); }

// EndRuleBody: the body is finished.
int32_t opEndRuleBody() { return VHvm_evBodyEnd; }

// FailRule: the rule or pattern failed.
int32_t opFailRule() {
    // A caller of VHio_RunCodeForVerdict thus gets the program start as its position after this
    // failure.
    VHvm_ip = VHvm_programStart;
    return VHvm_evNotApplied;
}

// SucceedPattern: success point.
int32_t opSucceedPattern() {
    // Steps past the success point first, so the position reported is that of the instruction
    // after it.
    VHvm_ip += VHvm_lengthOf<VHop_SucceedPattern>;
    return VHvm_evSuccess;
}

int32_t opJump() {
    VHvm_ip = VHvm_ip[1].target;
    return 1;
}

void opNoOperation() {}

// SkipPlaceholder: placeholder left by the code generator; skipped with its operand.
// The instruction after it runs at once, without a turn of the dispatch
// loop: rule code holds several placeholders per match.
int32_t opSkipPlaceholder() {
    VHvm_ip += VHvm_lengthOf<VHop_SkipPlaceholder>;
    // The pointer must already be on the next instruction, as handlers read their operands
    // relative to it.
    return VHvm_ip->handler();
}

}  // namespace

// Handlers that return nothing leave VHvm_ip alone and are entered through VHvm_SetStepping; the
// others go straight into the table and return their own event.
void VHio_RegisterScopeHandlers(VHvm_opcodeHandler* table) {
    table[VHop_PushScope] = opPushScope;
    VHvm_SetStepping<VHop_PopScope, opPopScope>(table);
    table[VHop_EndRuleBody] = opEndRuleBody;
    table[VHop_FailRule] = opFailRule;
    table[VHop_SucceedPattern] = opSucceedPattern;
    table[VHop_Jump] = opJump;
    VHvm_SetStepping<VHop_NoOperation, opNoOperation>(table);
    table[VHop_SkipPlaceholder] = opSkipPlaceholder;
}
