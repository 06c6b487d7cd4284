// Code-generation contexts and the merging of action info records.
#include "compiler/codegen/context.h"

#include <cstring>
#include <initializer_list>

#include "compiler/codegen/code_buffers.h"
#include "compiler/codegen/emit.h"

// Also zeroes the outcome words 21 and 23, so a record used again carries no decided condition
// over. The chain words 17 and 20 are left alone, so jumps gathered in them survive a clear.
void VHcgn_ClearActionInfo(VHcgn_actionInfo* record) {
    if (record == nullptr) return;
    uint32_t* w = record->word;
    for (int i = 0; i <= 9; ++i) w[i] = 0;
    w[VHcgn_infoRunningSize1] = 0;
    w[VHcgn_infoUseMask] = 0;
    w[VHcgn_infoKnownOutcome] = 0;
    w[VHcgn_infoBranchFlag] = 1;
    w[VHcgn_infoKnownValue] = 0;
}

// Overwrites both chain words with 0 without patching or joining what they held, so a chain that
// is still needed must be taken out of the record first.
void VHcgn_ResetActionInfo(VHcgn_actionInfo* record) {
    if (record == nullptr) return;
    VHcgn_ClearActionInfo(record);
    uint32_t* w = record->word;
    for (int i = 10; i <= 13; ++i) w[i] = 0;
    w[VHcgn_infoRunningSize2] = 0;
    w[VHcgn_infoDeferredChain] = 0;
    w[VHcgn_infoContainsExit] = 0;
    w[19] = 0;
    w[VHcgn_infoMainChain] = 0;
}

// Only clears the record: words 10 to 13, 15 and 17 to 20 keep what they held, so they must have
// been set before. Frame and record are stored as pointers and must outlive the context.
void VHcgn_InitCodeGenContext(VHcgn_codeGenContext* context, VHcgn_compileFrame* frame,
                              VHcgn_actionInfo* record) {
    context->frame = frame;
    context->info = record;
    VHcgn_ClearActionInfo(record);
}

// Differs from VHcgn_InitCodeGenContext in the full reset, so an action list starts with empty
// chains and no flow flags from earlier code.
void VHcgn_InitActionListContext(VHcgn_codeGenContext* context, VHcgn_compileFrame* owner,
                                 VHcgn_actionInfo* record) {
    context->frame = owner;
    context->info = record;
    VHcgn_ResetActionInfo(record);
}

void VHcgn_CopyCompileFrame(VHcgn_compileFrame* destination, const VHcgn_compileFrame* source,
                            uint32_t extraFlags) {
    std::memcpy(destination->word, source->word, sizeof destination->word);
    destination->word[VHcgn_frameFlags] |= extraFlags;
}

// Folds a child's summary into its parent by three rules: maximum, bitwise OR or sum. Result
// class, flow words and chains are not touched here.
void VHcgn_MergeActionInfo(VHcgn_actionInfo* parent, const VHcgn_actionInfo* child) {
    if (parent == nullptr || child == nullptr) return;
    uint32_t* p = parent->word;
    const uint32_t* c = child->word;
    // Capacities and depth are not added up: a parent with 3 and a child with 5 gives 5.
    for (int i : {VHcgn_infoCapacity1, VHcgn_infoCapacity2, VHcgn_infoDepthMaximum})
        if (c[i] > p[i]) p[i] = c[i];
    // The pending count is ORed, so 1 and 1 stay 1, while the content count below is summed.
    for (int i : {VHcgn_infoPendingCount, VHcgn_infoCallsFunction, VHcgn_infoOpenCallClass,
                  VHcgn_infoPatternFlag})
        p[i] |= c[i];
    p[VHcgn_infoContentCount] += c[VHcgn_infoContentCount];
    p[VHcgn_infoRunningSize1] += c[VHcgn_infoRunningSize1];
    p[VHcgn_infoUseMask] |= c[VHcgn_infoUseMask];
}

void VHcgn_MergeActionInfoWithChains(VHcgn_actionInfo* parent, const VHcgn_actionInfo* child) {
    if (parent == nullptr || child == nullptr) return;
    VHcgn_MergeActionInfo(parent, child);
    uint32_t* p = parent->word;
    const uint32_t* c = child->word;
    // Each chain is joined in the segment its jumps lie in. The child keeps its own chain words,
    // so merging the same child twice would join and count its contributions twice.
    p[VHcgn_infoDeferredChain] = VHcgn_JoinJumpChains(
        p[VHcgn_infoDeferredChain], c[VHcgn_infoDeferredChain], VHcgn_exitSegment);
    p[VHcgn_infoMainChain] =
        VHcgn_JoinJumpChains(p[VHcgn_infoMainChain], c[VHcgn_infoMainChain], VHcgn_mainCode);
    for (int i : {VHcgn_infoLeavesSometimes, VHcgn_infoLeavesAlways, VHcgn_infoUnreachable,
                  VHcgn_infoNeedsExitChain, VHcgn_infoPendingSubject, VHcgn_infoContainsExit})
        p[i] |= c[i];
    p[VHcgn_infoRunningSize2] += c[VHcgn_infoRunningSize2];
}

// Turns a pending item into one counted content item. The pending word is zeroed first, so a
// second call adds nothing.
void VHcgn_SettlePendingCount(VHcgn_actionInfo* record) {
    if (record->word[VHcgn_infoPendingCount]) {
        record->word[VHcgn_infoPendingCount] = 0;
        record->word[VHcgn_infoContentCount] += 1;
    }
}

// When allLeave is set, someLeave is not looked at and the leaves-sometimes word stays as it was.
// The unreachable word becomes 1 only on the change from not leaving to leaving; a record that
// already leaves always gets 0.
void VHcgn_SetBlockFlow(VHcgn_actionInfo* record, int allLeave, int someLeave) {
    uint32_t* w = record->word;
    if (allLeave) {
        if (w[VHcgn_infoLeavesAlways]) {
            w[VHcgn_infoUnreachable] = 0;
        } else {
            w[VHcgn_infoLeavesAlways] = 1;
            w[VHcgn_infoUnreachable] = 1;
        }
    } else {
        w[VHcgn_infoLeavesAlways] = 0;
        w[VHcgn_infoLeavesSometimes] = someLeave ? 1 : 0;
        w[VHcgn_infoUnreachable] = 0;
    }
}

void VHcgn_InitBlockActions() {}
