// The headers of the markup rules that name elements, entities or marked
// sections.
#pragma once

#include <cstdint>

#include "compiler/codegen/context.h"
#include "compiler/codegen/rule_headers.h"

// The names of a rule header: one name, a parenthesised list separated by
// '|' or OR, or #IMPLIED (then the implied list of the kind joins the
// targets and the result is 1). Every name adds its exact and its folded
// rules list.
int VHcgn_ParseRuleNames(VHcgn_rulesList* (*exact)(const char*, uint32_t),
                         VHcgn_rulesList* (*folded)(char*, uint32_t), uint32_t impliedKind,
                         VHcgn_targetList* targets);

void VHcgn_CompileElementRule(VHcgn_codeGenContext* context);
// EXTERNAL-DATA-ENTITY and EXTERNAL-ENTITY.
void VHcgn_CompileEntityRule(VHcgn_codeGenContext* context);
// EXTERNAL-TEXT-ENTITY: named entities, #IMPLIED, the predefined entities
// #DTD, #CAPACITY, #CHARSET and #SYNTAX, and #DOCUMENT.
void VHcgn_CompileTextEntityRule(VHcgn_codeGenContext* context);
void VHcgn_CompileMarkedSectionRule(VHcgn_codeGenContext* context);
