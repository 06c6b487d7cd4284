// The data-attribute specification list of an ENTITY declaration.
#pragma once

#include "markup/kernel/kernel.h"

// Entered after the DSC's opening DSO with the state that follows the list
// pushed on the return stack: reads the specifications up to the DSC, stores
// them in the entity being declared, checks the definitions left unspecified
// and pops the return stack. A token that cannot continue the list hands the
// declaration to the recovery state.
void VHkrn_EntityAttributesState(VHkrn_parserFrame* ctx);
// The check of unspecified definitions alone, for a declaration with a
// notation but no list; pops the return stack when done.
void VHkrn_CheckEntityAttributesState(VHkrn_parserFrame* ctx);
