// Function bodies: the entry and exit code of a function defined in the
// language, its variable frame, its arguments as names of the body, its
// RETURN catch, the checks that a value-returning function returns, and
// the RETURN, FAIL and SUCCEED actions.
#pragma once

#include <cstdint>

struct VHcgn_codeGenContext;
struct VHcgn_functionRecord;
struct VHcgn_actionInfo;

// Compiles the body after AS; a body that is not the function's first is
// compiled for its errors only and leaves the record's entry as it was.
void VHcgn_CompileFunction(VHcgn_functionRecord* record, bool first, VHcgn_codeGenContext* context);
void VHcgn_BindFunctionArguments(VHcgn_functionRecord* record, VHcgn_codeGenContext* context);
struct VHcfe_symbolEntry;
struct VHcgn_argumentRecord;
// Gathers the values of a REMAINDER argument into a new local shelf named
// by the argument (instruction GatherRemainder).
void VHcgn_BindRemainderShelf(VHcfe_symbolEntry* name, VHcgn_argumentRecord* argument,
                              VHcgn_codeGenContext* context);
void VHcgn_SetFunctionCallClass(VHcgn_functionRecord* record, const VHcgn_actionInfo* info);
// The function whose body is being compiled, or null.
VHcgn_functionRecord* VHcgn_CurrentFunction();

// The catch number under which a result of a return kind travels.
uint32_t VHcgn_ReturnCatchOfKind(uint32_t returnKind);

// Action handlers of RETURN, FAIL and SUCCEED.
void* VHcgn_CompileReturn(VHcgn_codeGenContext* context);
void* VHcgn_CompileFail(VHcgn_codeGenContext* context);
void* VHcgn_CompileSucceed(VHcgn_codeGenContext* context);
