// The action-list compiler: one loop for every body of actions, the merging
// of each action's summary into its list's, and the block body of a rule.
#pragma once

#include <cstdint>
#include <functional>

#include "compiler/codegen/context.h"

struct VHcfe_keywordEntry;

void VHcgn_CompileActionList(VHcgn_codeGenContext* context);
void VHcgn_CompileAction(VHcgn_codeGenContext* context, int* guarded, VHcfe_keywordEntry* keyword);
void VHcgn_DispatchAction(VHcfe_keywordEntry* keyword, VHcgn_codeGenContext* context);
void VHcgn_MergeActionFlow(VHcgn_actionInfo* list, const VHcgn_actionInfo* action, int guarded);

// The body of a rule or block: its action list (CATCH and ALWAYS parts come
// with catch and throw). placeholderB and placeholderA are the two
// placeholders the caller reserved in front of the body.
void VHcgn_CompileActionBlock(uint32_t placeholderB, uint32_t placeholderA, uint32_t flags,
                              VHcgn_codeGenContext* context);

// The stack depths at the start of a protected block, and the unwinding
// code that cuts the run-time stacks back to them (every kind touched so far
// in the innermost scope frame is released to its depth at the start).
struct VHcgn_blockBase {
    uint32_t depth[19];
};
void VHcgn_RecordBlockBase(VHcgn_blockBase* base);
void VHcgn_EmitBlockExitCode(const VHcgn_blockBase& base, int32_t segment);

// The catch frame of a protected block whose body (after the placeholders
// second and first) was just compiled: clause adds one clause to the set at
// the current main-code position and tells whether it did, and is asked
// again after each; then VHcgn_EndProtectedFrame (after any ALWAYS parts).
void VHcgn_CompileCatchFrame(uint32_t second, uint32_t first, const VHcgn_blockBase& base,
                             VHcgn_codeGenContext* context,
                             const std::function<bool(uint32_t set)>& clause);
void VHcgn_EndProtectedFrame(VHcgn_actionInfo* record, bool catches);

// The keyword of the action being compiled.
uint32_t VHcgn_CurrentActionKeyword();

// The Action handler of a keyword that the code generator compiles, or null.
using VHcgn_actionHandler = void* (*)(VHcgn_codeGenContext* context);
VHcgn_actionHandler VHcgn_ActionHandlerOf(uint32_t keyword);
