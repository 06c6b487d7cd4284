// Stand-ins for the section writers of other compiler modules (see
// section_writers.h). Each is a weak definition: the owning module's own
// writer replaces it when that module is linked. The stand-ins write what a
// program without the module's declarations holds.
#include <cstdint>

#include "compiler/codegen/code_buffers.h"
#include "compiler/codegen/constant_pool.h"
#include "compiler/codegen/emit.h"
#include "compiler/codegen/section_writers.h"

#define VHCGN_STAND_IN __attribute__((weak))

// The catch names, catch-block sets, catch stubs and opaque types have their
// writers in the front end (catch_declarations.cpp, opaque_types.cpp).

VHCGN_STAND_IN void VHcfe_WriteCharacterTables(const VHimg_writer& write) {
    unsigned char upperToLower[256];
    unsigned char lowerToUpper[256];
    uint32_t lowerFlags[256] = {};
    uint32_t upperFlags[256] = {};
    for (int c = 0; c < 256; ++c) {
        upperToLower[c] = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
        lowerToUpper[c] = static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - 32 : c);
        lowerFlags[c] = c >= 'a' && c <= 'z';
        upperFlags[c] = c >= 'A' && c <= 'Z';
    }
    VHimg_PutSectionHeader(write, VHimg_secCharacterTables, VHimg_characterTablesCount);
    VHimg_PutCountedString(write, upperToLower, 256);
    VHimg_PutWordArray(write, lowerFlags, 256);
    VHimg_PutCountedString(write, lowerToUpper, 256);
    VHimg_PutWordArray(write, upperFlags, 256);
}

VHCGN_STAND_IN void VHcfe_WriteSymbols(const VHimg_writer& write) {
    VHimg_PutSectionHeader(write, VHimg_secSymbols, 1);
    VHimg_PutWord(write, 0);
}

VHCGN_STAND_IN void VHcfe_WriteDelimiter(const VHimg_writer& write) {
    VHimg_PutSectionHeader(write, VHimg_secDelimiter, 1);
    VHimg_PutRecord(write, VHimg_textRef{});
}

VHCGN_STAND_IN void VHcfe_WriteMarkupNames(const VHimg_writer& write) {
    VHimg_PutSectionHeader(write, VHimg_secMarkupNames, 0);
}

VHCGN_STAND_IN void VHcfe_WriteFoldedMarkupNames(const VHimg_writer& write) {
    VHimg_PutSectionHeader(write, VHimg_secFoldedMarkupNames, 0);
}

// Resets the stand-ins' state between compilations.
void VHcgn_ResetSectionStandIns() {}
