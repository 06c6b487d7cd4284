// The instruction set of the Quintrel virtual machine: the 499 opcodes of
// opcode_list.h, each with its name, its length in image words (opcode word
// included) and its operand conversions. The code generator emits against
// this table and the loader threads against it, so both always agree on how
// long an instruction is and what its operands mean.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

inline constexpr unsigned VHvm_opcodeCount = 499;

// Operand conversion codes, one letter per operand position (a two-word shelf
// item operand 'S' takes two positions):
//   w  any word, unchanged
//   J  jump: signed distance in words from the operand word to the target
//   D  program-data offset
//   S  two-word shelf item operand: shelf word, item-mode word
//   I  as S, of a counter or switch shelf (the instruction reads or writes
//      the item's number)
//   L  local shelf word (kinds 5 to 8)
//   N  markup-name number            E  element-name number
//   F  external-function number      O  opaque-type number
//   B  branch-table number           C  catch-block set number
//   K  character-class block number  H  opcode number
//   P  defined-function number       R  absolute code index
//   n  counted list: count c, then c words
//   G  counted list of active-group words
//   e  counted list of element-name numbers (c >= 1)
//   t  type word; o: opaque-type number only when the type word before is 5
//   !  (alone) start sentinel: may stand only at code word 0
// A w or t operand may be followed by its domain in brackets, the values
// its instruction knows: numbers and ranges separated by commas, decimal or
// 0x-hexadecimal ("w[1-3]", "w[1,3,4]"); the loader refuses any other value.
// An S or I operand may be followed by the shelf kinds it takes (the kind in
// the top five bits of its shelf word: "S[1]" a global counter shelf), where
// its instruction reads the items as one type only.
//
// Conventions the loader checks (a breach is a corrupted program, 5004):
//   - the index of a global or local shelf word is its position, counted
//     from 0, in the list of its section (7 to 14), built-in shelves first;
//   - a D operand right after a w operand is a text: the w is its length,
//     and offset + length must lie inside the program data;
//   - J and R targets, and every code offset of the sections, must be the
//     first word of an instruction; J targets lie in the jump's own batch
//     of code blocks, never on an operand word (a distance of 0 is refused);
//   - source file names of section 38 are read up to a NUL byte, so the
//     writer adds them to the pool with one behind them.

// The VHop_ names of the opcode list, valued by opcode number. The compiler
// emits instructions by these names; an emitter takes a VHvm_op, so that a
// bare number is not accepted where an opcode is meant.
enum VHvm_op : std::uint32_t {
#define VHVM_OPCODE(number, name, length, operands) VHop_##name = number,
#include "opcode_list.h"
#undef VHVM_OPCODE
};

struct VHvm_opcodeInfo {
    std::uint16_t opcode;
    const char* name;
    std::uint8_t length;  // words including the opcode word (counted lists add their count)
    const char* fixup;  // conversion codes, see above
};

inline constexpr std::array<VHvm_opcodeInfo, VHvm_opcodeCount> VHvm_opcodeTable{{
#define VHVM_OPCODE(number, name, length, operands) {number, #name, length, operands},
#include "opcode_list.h"
#undef VHVM_OPCODE
}};

// The end of an operand domain that starts at the '['.
constexpr const char* VHvm_DomainEnd(const char* domain) {
    while (*domain != ']' && *domain != 0) ++domain;
    return domain;
}

// Reads one number of a domain; p is left on the character after it.
constexpr std::uint64_t VHvm_DomainNumber(const char*& p) {
    std::uint64_t value = 0;
    if (p[0] == '0' && p[1] == 'x') {
        for (p += 2;; ++p) {
            if (*p >= '0' && *p <= '9')
                value = value * 16 + static_cast<unsigned>(*p - '0');
            else if (*p >= 'A' && *p <= 'F')
                value = value * 16 + static_cast<unsigned>(*p - 'A' + 10);
            else
                return value;
        }
    }
    for (; *p >= '0' && *p <= '9'; ++p) value = value * 10 + static_cast<unsigned>(*p - '0');
    return value;
}

// Whether a word lies in the domain that starts at the '['.
constexpr bool VHvm_OperandInDomain(const char* domain, std::uint32_t word) {
    const char* p = domain + 1;
    while (true) {
        std::uint64_t low = VHvm_DomainNumber(p);
        std::uint64_t high = low;
        if (*p == '-') high = VHvm_DomainNumber(++p);
        if (word >= low && word <= high) return true;
        if (*p != ',') return false;
        ++p;
    }
}

// Number of operand positions a fixup string covers (a shelf item operand is two).
constexpr unsigned VHvm_FixupWords(const char* fixup) {
    unsigned n = 0;
    if (fixup[0] == '!') return 0;
    for (const char* p = fixup; *p; ++p) {
        if (*p == '[')
            p = VHvm_DomainEnd(p);
        else
            n += (*p == 'S' || *p == 'I') ? 2 : 1;
    }
    return n;
}

// A domain stands only after a w, t, S or I operand, is closed, and holds only
// numbers, ranges and commas.
constexpr bool VHvm_DomainsWellFormed(const char* fixup) {
    for (const char* p = fixup; *p; ++p) {
        if (*p != '[') continue;
        if (p == fixup || (p[-1] != 'w' && p[-1] != 't' && p[-1] != 'S' && p[-1] != 'I'))
            return false;
        const char* q = p + 1;
        while (true) {
            if (*q < '0' || *q > '9') return false;
            VHvm_DomainNumber(q);
            if (*q == '-') {
                if (*++q < '0' || *q > '9') return false;
                VHvm_DomainNumber(q);
            }
            if (*q == ']') break;
            if (*q != ',') return false;
            ++q;
        }
        p = q;
    }
    return true;
}

constexpr bool VHvm_CheckOpcodeTable() {
    for (unsigned i = 0; i < VHvm_opcodeCount; ++i) {
        const auto& e = VHvm_opcodeTable[i];
        if (e.opcode != i) return false;
        if (VHvm_FixupWords(e.fixup) + 1 != e.length) return false;
        if (!VHvm_DomainsWellFormed(e.fixup)) return false;
    }
    return true;
}
static_assert(VHvm_CheckOpcodeTable(), "opcode table out of order or lengths disagree with fixups");

constexpr std::uint32_t VHvm_OpcodeLength(std::uint32_t op) {
    return op < VHvm_opcodeCount ? VHvm_opcodeTable[op].length : 0;
}

// The length of an opcode's instruction as a constant, for code that steps
// over a known instruction.
template <VHvm_op Op>
inline constexpr std::uint32_t VHvm_lengthOf = VHvm_opcodeTable[Op].length;

// ScanNamedFile's mode word: the mode code in its low byte, and from this bit
// on how many more files than one were written to intermediate streams, each
// to one of its own, to be read one after the other as one input.
inline constexpr std::uint32_t VHvm_joinedFilesShift = 8;
