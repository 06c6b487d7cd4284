// The constant-string pool: the texts of the compiled program, referred to by
// byte offset (written as image section 3), and the names pool, which holds
// texts the compiler needs only while it compiles.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image.h"

inline constexpr uint32_t VHcgn_poolPageBytes = 8164;

void VHcgn_InitConstantPools(uint32_t option = 0);
void VHcgn_TermConstantPools();

// Adds a text to the program pool; *offset receives its pool offset.
// Returns the address of the stored copy.
const char* VHcgn_AddConstantString(const void* bytes, size_t length, uint32_t* offset);
// Adds a text to the names pool; returns the copy (not terminated).
char* VHcgn_AddPooledName(const void* bytes, size_t length);
// The address of the byte at a pool offset.
const char* VHcgn_ConstantAddress(uint32_t offset);
uint32_t VHcgn_ConstantPoolSize();
uint32_t VHcgn_ConstantPoolPageCount();

// Section 3.
void VHcgn_WriteConstantPool(const VHimg_writer& write);
