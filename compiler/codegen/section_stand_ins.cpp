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

namespace {

uint32_t stubOffsets[VHimg_catchStubCount];
bool stubsEmitted = false;
uint32_t catchNameOffsets[2];

}  // namespace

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

VHCGN_STAND_IN void VHcfe_WriteOpaqueTypes(const VHimg_writer& write) {
    VHimg_PutSectionHeader(write, VHimg_secOpaqueTypes, 0);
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

VHCGN_STAND_IN void VHcfe_PrepareSectionTexts() {
    VHcgn_AddConstantString("#PROGRAM-ERROR", 14, &catchNameOffsets[0]);
    VHcgn_AddConstantString("#EXTERNAL-EXCEPTION", 19, &catchNameOffsets[1]);
}

// The built-in catch names: #PROGRAM-ERROR, #EXTERNAL-EXCEPTION and seven
// unnamed ones.
VHCGN_STAND_IN void VHcfe_WriteCatchNames(const VHimg_writer& write) {
    VHimg_PutSectionHeader(write, VHimg_secCatchNames, 9);
    VHimg_PutRecord(write, VHimg_catchNameRecord{14, catchNameOffsets[0], 0});
    VHimg_PutRecord(write, VHimg_catchNameRecord{19, catchNameOffsets[1], 0});
    for (int i = 0; i < 7; ++i) VHimg_PutRecord(write, VHimg_catchNameRecord{});
}

VHCGN_STAND_IN void VHcfe_WriteCatchBlockSets(const VHimg_writer& write) {
    VHimg_PutSectionHeader(write, VHimg_secCatchBlockSets, 0);
}

// The five stubs: each cuts the counter, string, opaque-value and
// item-reference stacks back to the scope's bases; stubs 2 to 5 then run
// one markup instruction; each ends the body.
VHCGN_STAND_IN uint32_t VHcfe_FirstCatchStubOffset() {
    if (!stubsEmitted) {
        static constexpr uint32_t kExtra[VHimg_catchStubCount] = {0, 258, 438, 256, 257};
        VHcgn_BeginCodeBlock();
        for (uint32_t i = 0; i < VHimg_catchStubCount; ++i) {
            stubOffsets[i] = VHcgn_GetMainCodePosition();
            VHcgn_EmitOpcode1(265, 0, VHcgn_mainCode);
            VHcgn_EmitOpcode1(277, 0, VHcgn_mainCode);
            VHcgn_EmitOpcode1(267, 0, VHcgn_mainCode);
            VHcgn_EmitOpcode1(290, 0, VHcgn_mainCode);
            if (kExtra[i] != 0) VHcgn_EmitOpcode(kExtra[i], VHcgn_mainCode);
            VHcgn_EmitOpcode(409, VHcgn_mainCode);
        }
        VHcgn_EndCodeBlock();
        stubsEmitted = true;
    }
    return stubOffsets[0];
}

VHCGN_STAND_IN void VHcfe_WriteCatchStubAddresses(const VHimg_writer& write) {
    VHcfe_FirstCatchStubOffset();
    VHimg_PutSectionHeader(write, VHimg_secCatchStubs, VHimg_catchStubCount);
    VHimg_PutWords(write, stubOffsets, VHimg_catchStubCount);
}

// Resets the stand-ins' state between compilations.
void VHcgn_ResetSectionStandIns() {
    stubsEmitted = false;
    catchNameOffsets[0] = catchNameOffsets[1] = 0;
}
