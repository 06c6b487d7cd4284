// Pattern-headed rules: FIND pattern [WHEN test] actions. The rule's code
// begins with its group test and guard, then the matcher (a mark, the
// pattern's code, restore-and-leave on failure, commit on success) and the
// body in the rule's variable frame. The rule is entered in the first-
// character dispatch tables under its starting position.
#pragma once

#include "compiler/codegen/context.h"

void VHcgn_CompileFindRule(VHcgn_codeGenContext* context);
