// Content-model building steps the ELEMENT declaration states share with
// model.cpp beyond those declared in kernel.h: token counting against GRPGTCNT
// (error VHkrn_msgModelOverGrpgtcnt) and group opening against GRPLVL (error
// VHkrn_msgModelOverGrplvl).
#pragma once

#include "markup/kernel/kernel.h"

// An element token, #PCDATA token or group opening of the model being read.
void VHkrn_CountModelToken(VHkrn_parserContext* ctx);
// A group opener (GRPO or DTGO): a pending opening on the current node, one
// nesting level deeper (error VHkrn_msgModelOverGrplvl once per declaration beyond GRPLVL), and a
// counted token.
void VHkrn_OpenModelGroup(VHkrn_parserContext* ctx);
