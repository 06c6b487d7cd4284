// Catch names and catch-block sets: DECLARE CATCH, THROW, RETHROW, the CATCH
// clauses of blocks, the catch tests, the five built-in unwinding stubs, and
// image sections 29, 30 and 31.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image.h"

struct VHcgn_codeGenContext;
struct VHcgn_argumentRecord;
struct VHcptt_expressionNode;

// Catch numbers of the built-in catches.
enum VHcfe_catchNumber : uint32_t {
    VHcfe_catchProgramError = 1,
    VHcfe_catchExternalException = 2,
    VHcfe_catchExit = 4,
    VHcfe_catchReturnNothing = 5,
    VHcfe_catchReturnCounter = 6,
    VHcfe_catchReturnSwitch = 7,
    VHcfe_catchReturnStream = 8,
    VHcfe_catchReturnOpaque = 9,
    VHcfe_firstDeclaredCatch = 10,
};

struct VHcfe_catchName {
    const char* text = nullptr;
    uint32_t length = 0;
    uint32_t handle = 0;
    uint32_t parameterCount = 0;
    uint32_t perKind[4] = {};  // counter, string, opaque values, read-only references
    uint32_t parenthesised = 0;
    VHcgn_argumentRecord* parameters = nullptr;
};

void VHcfe_CreateBuiltinCatchNames();
void VHcfe_TermCatchNames();
void VHcfe_EmitCatchStubs();

void VHcfe_CompileCatchDeclaration(VHcgn_codeGenContext* context);
void* VHcfe_CompileThrow(VHcgn_codeGenContext* context);
void* VHcfe_CompileRethrow(VHcgn_codeGenContext* context);
// A catch test: #PROGRAM-ERROR, #EXTERNAL-EXCEPTION or a declared catch at
// the current token, then IS or ISNT, then CATCHABLE or THROWN.
VHcptt_expressionNode* VHcfe_ParseCatchTest(VHcgn_codeGenContext* context);
// Whether the current token names a catch and IS or ISNT follows it.
int VHcfe_IsCatchTestStart();

// A new empty catch-block set (numbered from 1).
uint32_t VHcfe_NewCatchBlockSet();
// 0 when the set already has a block for the catch, else 1.
int VHcfe_AddCatchBlock(uint32_t set, uint32_t catchNumber, uint32_t codeAddress);
// One CATCH clause of a protected block, with CATCH the current token.
void VHcfe_CompileCatchBlock(uint32_t set, VHcgn_codeGenContext* context);
// Whether a CATCH clause's actions are being compiled (for RETHROW).
int VHcfe_InCatchBlock();

uint32_t VHcfe_FindCatchName(const char* text, size_t length);
const VHcfe_catchName* VHcfe_GetCatchName(uint32_t number);
int VHcfe_IsCatchName(const char* text, size_t length);

void VHcfe_WriteCatchNames(const VHimg_writer& write);
void VHcfe_WriteCatchBlockSets(const VHimg_writer& write);
void VHcfe_WriteCatchStubAddresses(const VHimg_writer& write);
uint32_t VHcfe_FirstCatchStubOffset();
void VHcfe_PrepareSectionTexts();
