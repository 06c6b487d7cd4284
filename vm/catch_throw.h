// Catch and throw at run time: the catch frames that carry thrown values
// from a THROW (or a RETURN, or a run-time error offered to #PROGRAM-ERROR)
// to the protected block that armed the catch, and the instructions that
// throw, test, disarm and dispatch.
#pragma once

#include <cstdint>

#include "vm/call_stack.h"
#include "vm/machine.h"

void VHvm_InitCatchFrames();
void VHvm_TermCatchFrames();

// 1 when an activation of the current bank (or an outer one) arms the catch.
int32_t VHvm_IsCatchArmed(uint32_t identifier);
// 1 when the catch is armed and a throw to it is on its way to the block
// that armed it.
int32_t VHvm_IsCatchArmedAtLevel(uint32_t identifier);

// Offers a failure to #PROGRAM-ERROR (kind 1) or #EXTERNAL-EXCEPTION (kind
// 2): 1 when an armed catch took it; the caller then unwinds.
int32_t VHvm_ThrowToBuiltinCatch(uint32_t kind, int32_t code, const char* identity,
                                 uint32_t identityLength, const char* message,
                                 uint32_t messageLength, const char* location,
                                 uint32_t locationLength);

void VHvm_RegisterCatchHandlers(VHvm_opcodeHandler* table);
