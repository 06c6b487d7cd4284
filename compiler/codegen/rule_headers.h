// Markup and processing rule headers: the rule keyword handlers, the general
// rule compiler, and the attaching of rule code to rules lists.
#pragma once

#include <cstdint>
#include <vector>

#include "compiler/codegen/context.h"
#include "compiler/codegen/program_tables.h"

// Placement of an attached rule.
inline constexpr uint32_t VHcgn_placeBack = 1;
inline constexpr uint32_t VHcgn_placeFront = 2;

using VHcgn_targetList = std::vector<VHcgn_rulesList*>;

void VHcgn_InitRuleHeaders();
// An EXTERNAL-TEXT-ENTITY #DOCUMENT rule: refused in CROSS-TRANSLATE and
// process programs, and together with FIND-START or FIND-END rules.
void VHcgn_NoteDocumentEntityRule();

void VHcgn_AddTargetList(VHcgn_targetList* targets, VHcgn_rulesList* list);
void VHcgn_AttachRule(VHcgn_rulesList* list, uint32_t position, uint32_t unconditional,
                      uint32_t check, uint32_t placement, VHcgn_compileFrame* frame);
void VHcgn_AttachToTargetLists(const VHcgn_targetList& targets, uint32_t position,
                               uint32_t unconditional, uint32_t check, VHcgn_compileFrame* frame);
// Attaches the code that begins at the current main-code position as an
// unconditional rule without checks.
void VHcgn_AttachCodeToRulesList(VHcgn_rulesList* list, uint32_t placement);

// A rule whose frame has the allowed-keyword context, kind and extra word,
// compiled by the general rule compiler into the target lists.
void VHcgn_CompileRuleWithHeader(uint32_t keyword, uint32_t contextMask, uint32_t frameKind,
                                 uint32_t extraWord, uint32_t check, uint32_t success,
                                 const VHcgn_targetList& targets);
void VHcgn_CompileRule(uint32_t check, uint32_t success, const VHcgn_targetList& targets,
                       VHcgn_codeGenContext* context);
void VHcgn_EmitRuleExitCode(uint32_t ruleKeyword, int32_t segment);

// The rule compiler of a rule keyword, null when it has none.
using VHcgn_ruleCompiler = void (*)(VHcgn_codeGenContext* context);
VHcgn_ruleCompiler VHcgn_RuleCompilerOf(uint32_t keyword);
// The keyword of the rule being compiled.
uint32_t VHcgn_CurrentRuleKeyword();
void VHcgn_SetCurrentRuleKeyword(uint32_t keyword);
