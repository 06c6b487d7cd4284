// Character-class tables of patterns: every character set and class keyword
// becomes a (table number, mask) pair; a character is in the class when its
// word in that table has a bit of the mask. Each table holds 32 classes, the
// first seven predefined; further tables are chained behind the first.
#pragma once

#include <cstdint>

#include "image.h"

// Predefined class bits of the first table (and of the class keywords).
enum VHcex_classBits : uint32_t {
    VHcex_classSpace = 1,
    VHcex_classTab = 2,
    VHcex_classNewline = 4,
    VHcex_classUpper = 8,
    VHcex_classLower = 16,
    VHcex_classDigit = 32,
    VHcex_classOther = 64,
    VHcex_classBlank = 3,
    VHcex_classWhiteSpace = 7,
    VHcex_classLetter = 24,
    VHcex_classAnyText = 123,
    VHcex_classAny = 127,
};

struct VHcex_charClass {
    uint32_t table;
    uint32_t mask;
};

void VHcex_InitCharacterClasses();
void VHcex_TermCharacterClasses();
// Interns the set of the codes whose work-table word is not 0.
VHcex_charClass VHcex_InternCharacterClass(const uint32_t* work);
// The 256 class words of a table; a number beyond the chain is an internal error.
const uint32_t* VHcex_ClassTable(uint32_t number);
uint32_t VHcex_ClassTableCount();
// Seeds the first table again after a LETTERS or NEWLINE declaration.
void VHcex_ReseedCharacterClasses();
// 1 when code c belongs to the class.
int VHcex_ClassHas(VHcex_charClass cls, unsigned c);
// The class of all 256 characters.
VHcex_charClass VHcex_AllCharactersClass();
void VHcex_WriteCharacterClasses(const VHimg_writer& write);
