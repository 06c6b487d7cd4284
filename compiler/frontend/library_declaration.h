// The LIBRARY declaration: pairs of public and system identifiers entered
// into the predefined shelf #LIBRARY when the run starts.
#ifndef QUINTREL_COMPILER_FRONTEND_LIBRARY_DECLARATION_H
#define QUINTREL_COMPILER_FRONTEND_LIBRARY_DECLARATION_H

struct VHcgn_codeGenContext;

void VHcfe_CompileLibraryDeclaration(VHcgn_codeGenContext* context);

#endif
