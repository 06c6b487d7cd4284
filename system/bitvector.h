// Bit vectors (sets of the numbers 1 to n in the compiler arena) and block
// chains (growable sequences of 32-bit words in the permanent arena).
#pragma once

#include <cstddef>
#include <cstdint>

struct VHsys_bitVector {
    uint32_t count;  // members are 1 to count
    uint8_t* bytes;  // count + 1 bytes; bit k in byte k/8
};

VHsys_bitVector* VHsys_NewBitVector(uint32_t n);
VHsys_bitVector* VHsys_ResizeBitVector(VHsys_bitVector* vector, uint32_t n);
void VHsys_ReleaseBitVector(VHsys_bitVector* vector);
int32_t VHsys_TestBit(const VHsys_bitVector* vector, uint32_t k);
void VHsys_SetBit(VHsys_bitVector* vector, uint32_t k, int32_t flag);
void VHsys_SetAllBits(VHsys_bitVector* vector);
void VHsys_ClearAllBits(VHsys_bitVector* vector);
int32_t VHsys_BitVectorsIntersect(const VHsys_bitVector* a, const VHsys_bitVector* b);

inline constexpr uint32_t VHsys_chainBlockWords = 2042;

struct VHsys_chainBlock {
    VHsys_chainBlock* next;
    uint32_t used;  // words stored, at most VHsys_chainBlockWords
    uint32_t* data;  // the first data word
    uint32_t words[VHsys_chainBlockWords];
};

struct VHsys_blockChain {
    uint32_t ownerWord;
    uint32_t total;  // words in the chain (kept by the owner)
    VHsys_chainBlock* current;
    VHsys_chainBlock* first;
};

VHsys_blockChain* VHsys_NewBlockChain();
VHsys_chainBlock* VHsys_NewChainBlock();
void VHsys_FreeBlockChain(VHsys_blockChain** header);
// Appends a word as the owners do (makes the first block when there is none).
void VHsys_AppendChainWord(VHsys_blockChain* chain, uint32_t word);
