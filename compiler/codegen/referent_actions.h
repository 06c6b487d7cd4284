// Referent actions: SET REFERENT name TO value and the USING NESTED-REFERENTS
// prefix.
#pragma once

#include "compiler/codegen/context.h"
#include "compiler/codegen/using_prefixes.h"

// SET REFERENT name [WITH modifiers] TO value, or SET THIS REFERENT ...; REFERENT or THIS is the current token.
void VHcgn_CompileSetReferent(VHcgn_codeGenContext* context);
VHcgn_usingPrefixEnd VHcgn_CompileUsingNestedReferents(VHcgn_codeGenContext* context);
