// Hand-assembled compiled program images for the virtual machine's tests:
// a builder that writes all 46 sections in order, with a constant pool, the
// shelf lists, rules lists, catch stubs and code blocks given by the test.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image.h"
#include "opcodes.h"

namespace qt_vm_test {

struct Shelf {
    std::string name;
    uint32_t flags = 0x40000;
    uint32_t declaredSize = 0xFFFFFFFFu;
    uint32_t initialCount = 1;
};

class ImageBuilder {
  public:
    uint32_t translationType = 5;
    std::string pool;
    std::vector<std::vector<uint32_t>> blocks;  // block 0 is the start sentinel
    std::vector<uint32_t> rulesLists[VHimg_rulesListCount];
    uint32_t stubs[VHimg_catchStubCount] = {};
    std::vector<Shelf> shelves[8];  // sections 7 to 14
    struct Location {
        uint32_t fileOffset, first, last;
        std::vector<std::pair<uint32_t, uint32_t>> pairs;  // (offset, line), newest first
    };
    std::vector<Location> locations;
    // Pattern matching: section 32 classes, 33 pattern-variable names (pool
    // offsets of texts), 34 sizes, 41 FIND table (empty: none) and 42 FIND
    // end list.
    std::vector<std::vector<uint32_t>> classes;
    std::vector<std::pair<uint32_t, uint32_t>> patternVariables;  // (length, offset)
    uint32_t matchSlots = 0, markStackSize = 0;
    std::vector<std::vector<uint32_t>> findTable;
    std::vector<uint32_t> findEndList;
    // Section 27: defined functions (without shelf-reference arguments).
    std::vector<VHimg_definedFunctionRecord> definedFunctions;
    // Section 28: external functions with their argument records.
    struct ExternalFunction {
        VHimg_externalFunctionRecord record;
        std::vector<VHimg_externalArgumentRecord> arguments;
    };
    std::vector<ExternalFunction> externalFunctions;
    // Section 6: opaque types (numbered from 1 in the code).
    std::vector<VHimg_opaqueTypeRecord> opaqueTypes;

    ImageBuilder() { blocks.push_back({0}); }

    // Adds a text to the pool (with a NUL behind it) and returns its offset.
    uint32_t text(const std::string& s) {
        uint32_t offset = static_cast<uint32_t>(pool.size());
        pool += s;
        pool.push_back('\0');
        return offset;
    }

    // Code index of the next block's first word.
    uint32_t nextBlockStart() const {
        uint32_t n = 0;
        for (const auto& b : blocks) n += static_cast<uint32_t>(b.size());
        return n;
    }

    uint32_t addBlock(const std::vector<uint32_t>& words) {
        uint32_t start = nextBlockStart();
        blocks.push_back(words);
        return start;
    }

    std::vector<unsigned char> build() const;
};

// The standard stub block: release counters and strings, leave the body.
inline std::vector<uint32_t> StubBlock() {
    return {VHop_ReleaseCounters, 0, VHop_ReleaseStrings, 0, VHop_LeaveBody};
}

// A shelf operand word and the item-mode word of a global shelf's default item.
inline uint32_t GlobalShelf(uint32_t kind, uint32_t index) { return kind << 27 | index; }

}  // namespace qt_vm_test
