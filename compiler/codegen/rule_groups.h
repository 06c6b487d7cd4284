// Rule groups: the group names of the program (numbered in order of first
// use), the group set the last GROUP declaration made current for the rules
// that follow, the group-set instructions of NEXT GROUP IS and USING GROUP,
// and the end-of-compile check that every group used was defined and every
// group defined was used.
#pragma once

#include <cstdint>
#include <vector>

#include "compiler/codegen/context.h"
#include "compiler/codegen/emit.h"

struct VHcgn_groupSet {
    uint32_t set = 0;  // 0 for #IMPLIED (no group)
    std::vector<uint32_t> masks;  // bit b of word k: group 32k + b
};

void VHcgn_InitGroups();
void VHcgn_TermGroups();
uint32_t VHcgn_GroupMaskWordCount();
// The GROUP declaration (after the keyword).
void VHcgn_BeginRuleGroup(VHcgn_codeGenContext* context);
// NEXT GROUP IS (after NEXT GROUP).
void* VHcgn_CompileNextGroup(VHcgn_codeGenContext* context);
// The group list of USING GROUP (after USING GROUP): emitted is 0 when
// nothing was pushed; the caller then pops nothing after the governed action.
void VHcgn_CompileUsingGroupList(VHcgn_codeGenContext* context, int* emitted);
// The action NEXT GROUP IS (after NEXT).
void* VHcgn_CompileNextAction(VHcgn_codeGenContext* context);
void VHcgn_EmitPushGroupSet();
void VHcgn_EmitPopGroupSets(uint32_t n);
void VHcgn_CheckGroupUsage();
// The header test of a rule that belongs to groups: its chain for a rule in
// no active group is joined into fail (nothing is emitted without groups).
void VHcgn_EmitRuleGroupTest(VHcgn_jumpChain* fail);
const VHcgn_groupSet& VHcgn_CurrentGroupSet();
