// The run-arguments record: the values the command line gives the program, read by the program's
// driver code (instructions BranchIfArgumentsExhausted, NextArgument, InitialiseFromCommandLine,
// BranchIfSetFromCommandLine).
#pragma once

#include <cstdint>

struct VHvm_runRequest;

// Makes the record from the run request (argument list 3: the input files as
// names, list 1: library mappings as name and value, list 2: library paths).
void VHvm_MakeRunArguments(const VHvm_runRequest* request);
void VHvm_FreeRunArguments();
