// Character-class tables (see pattern_classes.h).
#include "compiler/expressions/pattern_classes.h"

#include <array>
#include <vector>

#include "compiler/codegen/program_tables.h"
#include "system/chartables.h"
#include "compiler/codegen/codegen_support.h"
#include "compiler/expressions/pattern_nodes.h"

namespace {

// One word per character, one bit per class. Bits 0 to 6 belong to the predefined classes, so
// interned classes take bits 7 to 31, and a nextFreeBit of 32 means that the table is full.
struct ClassTable {
    std::array<uint32_t, 256> words{};
    uint32_t nextFreeBit = 7;
};

std::vector<ClassTable> tables;
VHcex_charClass allCharacters{0, VHcex_classAny};

// The order matters: digits overwrite earlier bits, while letters add theirs. A character left
// without a bit becomes VHcex_classOther, so every word ends up non-zero.
void Seed(ClassTable& t) {
    t.words.fill(0);
    t.words[' '] = VHcex_classSpace;
    t.words['\t'] = VHcex_classTab;
    if (VHcgn_NewlineDeclared() && VHcgn_NewlineLength() != 0) {
        const char* text = VHcgn_NewlineText();
        for (uint32_t i = 0; i < VHcgn_NewlineLength(); ++i)
            t.words[static_cast<unsigned char>(text[i])] = VHcex_classNewline;
    } else {
        t.words['\n'] = VHcex_classNewline;
        t.words['\r'] = VHcex_classNewline;
    }
    const VHsys_charSetBlock* block = VHsys_CharSetBlock();
    for (unsigned c = 0; c < 256; ++c) {
        if (VHsys_IsDigit(static_cast<unsigned char>(c))) t.words[c] = VHcex_classDigit;
        if (block != nullptr) {
            if (block->lowerFlags[c]) t.words[c] += VHcex_classLower;
            if (block->upperFlags[c]) t.words[c] += VHcex_classUpper;
        } else {
            if (c >= 'a' && c <= 'z') t.words[c] += VHcex_classLower;
            if (c >= 'A' && c <= 'Z') t.words[c] += VHcex_classUpper;
        }
        if (t.words[c] == 0) t.words[c] = VHcex_classOther;
    }
}

}  // namespace

void VHcex_InitCharacterClasses() {
    tables.clear();
    // The table must exist before the interning below, which would otherwise call back into this
    // function.
    tables.emplace_back();
    Seed(tables[0]);
    uint32_t work[256];
    for (uint32_t& w : work) w = 1;
    allCharacters = VHcex_InternCharacterClass(work);
}

void VHcex_TermCharacterClasses() {
    tables.clear();
    allCharacters = VHcex_charClass{0, VHcex_classAny};
}

// A set is first expressed through bits that no outsider carries; members still uncovered share
// one new bit. With fresh tables, letters plus '-' give candidate 8 + 16 = 24, since other
// punctuation rules out bit 64; '-' receives bit 7 (128), and the result is table 0 with mask 152.
// Asking again finds 152 sufficient and takes no bit. An empty set yields mask 0.
VHcex_charClass VHcex_InternCharacterClass(const uint32_t* work) {
    if (tables.empty()) VHcex_InitCharacterClasses();
    for (uint32_t n = 0;; ++n) {
        if (n == tables.size()) {
            tables.emplace_back();
            Seed(tables.back());
        }
        // Taken only after the possible emplace_back, which can move the tables.
        ClassTable& t = tables[n];
        uint32_t in = 0, out = 0;
        for (unsigned c = 0; c < 256; ++c) (work[c] ? in : out) |= t.words[c];
        uint32_t candidate = in & ~out;
        bool covered = true;
        for (unsigned c = 0; c < 256 && covered; ++c)
            if (work[c] && (t.words[c] & candidate) == 0) covered = false;
        if (covered) return VHcex_charClass{n, candidate};
        if (t.nextFreeBit == 32) continue;
        uint32_t bit = 1u << t.nextFreeBit++;
        for (unsigned c = 0; c < 256; ++c)
            if (work[c] && (t.words[c] & candidate) == 0) t.words[c] |= bit;
        return VHcex_charClass{n, candidate | bit};
    }
}

// The pointer holds only until another table is added or the tables are cleared.
const uint32_t* VHcex_ClassTable(uint32_t number) {
    if (number >= tables.size()) VHcgn_InternalError(VHcex_modPatternClasses, __LINE__);
    return tables[number].words.data();
}

uint32_t VHcex_ClassTableCount() { return static_cast<uint32_t>(tables.size()); }

void VHcex_ReseedCharacterClasses() {
    if (tables.empty()) return;
    // Kept so that a bit already handed out is not given to another class.
    uint32_t keep = tables[0].nextFreeBit;
    Seed(tables[0]);
    tables[0].nextFreeBit = keep;
}

int VHcex_ClassHas(VHcex_charClass cls, unsigned c) {
    // Without tables, only the full mask on table 0 has members, so VHcex_AllCharactersClass works
    // before initialisation.
    if (cls.table >= tables.size())
        return cls.table == 0 && (cls.mask & VHcex_classAny) == VHcex_classAny;
    return (tables[cls.table].words[c & 255] & cls.mask) != 0;
}

VHcex_charClass VHcex_AllCharactersClass() { return allCharacters; }

void VHcex_WriteCharacterClasses(const VHimg_writer& write) {
    if (tables.empty()) VHcex_InitCharacterClasses();
    VHimg_PutSectionHeader(write, VHimg_secCharacterClasses, static_cast<uint32_t>(tables.size()));
    for (const ClassTable& t : tables) VHimg_PutWordArray(write, t.words.data(), 256);
}
