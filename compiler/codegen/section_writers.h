// The writers of the image sections that other compiler modules own, called
// by the image writer at their places in section order. Each writes its
// section header itself through the writer it is given.
//
// Until a module provides its writer, the code generator links a stand-in
// (section_stand_ins.cpp) that writes the section as for a program that
// declares nothing of its kind.
#pragma once

#include <cstdint>

#include "image.h"

void VHcfe_WriteCharacterTables(const VHimg_writer& write);  // 2
void VHcfe_WriteOpaqueTypes(const VHimg_writer& write);  // 6
void VHcfe_WriteSymbols(const VHimg_writer& write);  // 16
void VHcfe_WriteDelimiter(const VHimg_writer& write);  // 17
void VHcfe_WriteMarkupNames(const VHimg_writer& write);  // 18
void VHcfe_WriteFoldedMarkupNames(const VHimg_writer& write);  // 19
void VHcfe_WriteCatchNames(const VHimg_writer& write);  // 29
void VHcfe_WriteCatchBlockSets(const VHimg_writer& write);  // 30
void VHcfe_WriteCatchStubAddresses(const VHimg_writer& write);  // 31
void VHcex_WriteCharacterClasses(const VHimg_writer& write);  // 32
void VHcex_WritePatternVariableNames(const VHimg_writer& write);  // 33
void VHcfe_WriteBreakTables(const VHimg_writer& write);  // 39, 40
void VHcex_WriteFirstCharacterTables(const VHimg_writer& write);  // 41 to 46

// The catch stubs of the front end: emits the five built-in catch stubs into
// the main code (once) and returns the main-code offset of the first.
uint32_t VHcfe_FirstCatchStubOffset();
// Texts that stand-in writers need in the constant pool; called before the
// pool is written.
void VHcfe_PrepareSectionTexts();
