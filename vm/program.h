// The loaded program: what the loader keeps of the compiled program image
// for the rest of the run, and the two address translations the whole run
// time uses (program-data offset to address, code index to code address).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "image.h"
#include "vm/machine.h"

// A code segment: one batch of whole code blocks, threaded into contiguous
// slots. One guard slot after the last word stops a run that falls off the
// end of the code with an internal error instead of running into memory.
struct VHvm_codeSegment {
    VHvm_codeSegment* next;
    uint32_t firstIndex;  // code index of words[0]
    uint32_t wordCount;
    VHvm_slot* words;  // wordCount + 1 slots
};

// A text of the program data: address (inside the data) and length.
struct VHvm_programText {
    const char* text = nullptr;
    uint32_t length = 0;
};

// A named list of code blocks (sections 20 to 26): the blocks' code
// addresses after the load. Made and moved by the loader only (loader.cpp).
struct VHvm_codeList {
    VHvm_programText name;
    std::vector<uint32_t> offsets;
    std::vector<VHvm_slot*> code;

    VHvm_codeList();
    VHvm_codeList(VHvm_codeList&& other) noexcept;
    VHvm_codeList& operator=(VHvm_codeList&& other) noexcept;
    ~VHvm_codeList();
};

struct VHvm_definedFunction {
    VHvm_programText name;
    uint32_t entryPosition = 0;
    VHvm_slot* entry = nullptr;
    std::vector<VHimg_functionArgumentName> arguments;
    std::vector<VHvm_slot*> uses;  // operand slots that receive the entry address
};

struct VHvm_externalFunction {
    VHimg_externalFunctionRecord record;
    std::vector<VHimg_externalArgumentRecord> arguments;
};

struct VHvm_catchSet {
    std::vector<VHimg_catchClause> clauses;
    std::vector<VHvm_slot*> code;
};

struct VHvm_branchTable {
    std::vector<int32_t> keys;
    std::vector<uint32_t> offsets;
    std::vector<VHvm_slot*> targets;
};

// Made and freed by the loader only (loader.cpp).
struct VHvm_loadedProgram {
    ~VHvm_loadedProgram();

    VHimg_programHeader header;
    std::string newlineText;
    std::string platformTag;

    unsigned char byteMaps[2][256] = {};
    uint8_t letterFlags[2][256] = {};
    unsigned char foldMap[256] = {};  // the case-folding map (second byte map, LETTERS pairs)

    std::vector<char> data;  // program data; one NUL byte stands after the last
    uint32_t dataSize = 0;

    std::vector<VHimg_opaqueTypeRecord> opaqueTypes;
    uint32_t binaryOutputOrdering = 0;
    std::vector<VHvm_programText> symbols;
    VHvm_programText delimiter;
    std::vector<VHvm_programText> markupNames[2];
    std::vector<VHvm_codeList> ruleNames[6];  // sections 20 to 25
    std::vector<VHvm_codeList> rulesLists;  // section 26, 39 entries
    std::vector<VHvm_definedFunction> definedFunctions;
    std::vector<VHvm_externalFunction> externalFunctions;
    std::vector<VHvm_programText> catchNames;
    std::vector<VHvm_catchSet> catchSets;
    uint32_t catchStubOffsets[VHimg_catchStubCount] = {};
    VHvm_slot* catchStubs[VHimg_catchStubCount] = {};
    std::vector<std::array<uint32_t, 256>> characterClasses;
    std::vector<VHvm_programText> patternVariables;
    VHimg_matchMaxima matchMaxima;
    std::vector<VHvm_branchTable> branchTables;
    std::vector<uint32_t> blockLengths;

    uint32_t codeSize = 0;
    VHvm_codeSegment* firstSegment = nullptr;
    VHvm_codeSegment* lastSegment = nullptr;
    std::vector<VHvm_codeSegment*> segments;  // the same segments, by code index

    // Break rules (sections 39, 40) and dispatch tables (41 to 46), kept as
    // read for the output and matching layers.
    std::vector<VHimg_breakRule> insertionBreaks;
    std::vector<std::vector<VHimg_breakRule>> replacementBreaks;
    std::vector<std::vector<std::vector<uint32_t>>> dispatchTables;  // 41, 43, 44
    std::vector<std::vector<uint32_t>> dispatchLists;  // 42, 45, 46
};

// The loaded program's record, made on first use.
extern VHvm_loadedProgram* VHvm_loadedProgramRecord;
VHvm_loadedProgram& VHvm_NewProgramRecord();
inline VHvm_loadedProgram& VHvm_Program() {
    return VHvm_loadedProgramRecord != nullptr ? *VHvm_loadedProgramRecord
                                               : VHvm_NewProgramRecord();
}
void VHvm_ResetProgram();

// Program-data offset to address; an offset not below the data size is an
// internal error.
const char* VHvm_ProgramDataAddress(uint32_t offset);
// True when [offset, offset + length) lies inside the program data.
bool VHvm_IsProgramDataRange(uint32_t offset, uint32_t length);

// Code index to code address; an index not below the code size is an
// internal error.
VHvm_slot* VHvm_CodeAddressOfIndex(uint32_t index);
VHvm_slot* VHvm_ProgramCodeStart();
int32_t VHvm_IsProgramStartAddress(const VHvm_slot* address);
// Code index of an address inside the code, or -1.
int64_t VHvm_CodeIndexOfAddress(const VHvm_slot* address);
