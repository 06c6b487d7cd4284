// The LIBRARY declaration: pairs of public and system identifiers entered
// into the predefined shelf #LIBRARY when the run starts.
#pragma once

struct VHcgn_codeGenContext;

void VHcfe_CompileLibraryDeclaration(VHcgn_codeGenContext* context);
