// Character tables, comparison, hashing, case folding and number parsing.
#pragma once

#include <cstddef>
#include <cstdint>

// Class bits.
inline constexpr uint32_t VHsys_classUpper = 1;
inline constexpr uint32_t VHsys_classLower = 2;
inline constexpr uint32_t VHsys_classDigit = 4;
// Each class has a bit of its own, so one mask can test several classes at once.
inline constexpr uint32_t VHsys_classSpecial = 16;
inline constexpr uint32_t VHsys_classBlank = 64;

// A view into the shared list block, not a NUL-terminated text: read exactly count bytes.
struct VHsys_charList {
    const unsigned char* start;
    uint32_t count;
};

// Indexes of the nine character lists.
enum VHsys_charListIndex : uint32_t {
    VHsys_listSpace = 0,
    VHsys_listBlank = 1,
    VHsys_listWhiteSpace = 2,
    VHsys_listDigits = 3,
    VHsys_listLower = 4,
    VHsys_listUpper = 5,
    VHsys_listLetters = 6,
    VHsys_listAnyText = 7,
    VHsys_listAll = 8,
    // Sizes the lists array, so a new index must go before it and raise it.
    VHsys_charListCount = 9
};

// The flag tables hold 1 for a member and 0 otherwise, and steer the list build only when it is
// asked to use them.
struct VHsys_charSetBlock {
    int32_t lowerFlags[256];
    int32_t upperFlags[256];
    unsigned char toLower[256];
    unsigned char toUpper[256];
    // The arena block behind all the lists; replaced on each build and released by
    // VHsys_FreeCharTables.
    unsigned char* listStorage;
    VHsys_charList lists[VHsys_charListCount];
};

void VHsys_InitCharTables();
void VHsys_FreeCharTables();
// To apply changed letter flags, set them first and then call this with a nonzero first argument.
void VHsys_BuildCharClassLists(int32_t useLetterFlags, const unsigned char* newlineChars,
                               uint32_t count);
void VHsys_SetLetterFlags(int32_t* flagTable, const char* letters);
void VHsys_SetFoldPairs(const unsigned char* from, const unsigned char* to, uint32_t n);

// The tables (valid after VHsys_InitCharTables).
const uint32_t* VHsys_CharClassBits();
const unsigned char* VHsys_AsciiUpperMap();
// Writable: changes through this pointer show in the next VHsys_FoldCopy.
unsigned char* VHsys_ProgramFoldMap();
// -1 marks a non-digit; letters of either case give 10 to 35.
const int32_t* VHsys_DigitValues();
const unsigned char* VHsys_DigitFlags();
VHsys_charSetBlock* VHsys_CharSetBlock();

int32_t VHsys_IsLetter(unsigned char c);
int32_t VHsys_IsDigit(unsigned char c);
int32_t VHsys_IsLower(unsigned char c);
int32_t VHsys_IsPrintable(unsigned char c);

// 1 a before b, 2 equal, 4 a after b.
int32_t VHsys_CompareExact(const char* a, const char* b, size_t n);
int32_t VHsys_CompareFolded(const char* a, const char* b, size_t n);
// From here on the answers are 1 for yes and 0 for no, not the ordering codes above.
int32_t VHsys_EqualExact(const char* a, const char* b, size_t n);
int32_t VHsys_EqualFolded(const char* a, const char* b, size_t n);
int32_t VHsys_EqualToUpper(const char* key, const char* text, size_t n);
int32_t VHsys_IsAsciiUpper(const char* text, size_t n);

uint32_t VHsys_HashExact(const char* text, size_t n);
uint32_t VHsys_HashFoldedValue(const char* text, size_t n);
uint32_t VHsys_HashExactMod(const char* text, size_t n, uint32_t buckets);
// Pair this with VHsys_EqualFolded and VHsys_HashExactMod with VHsys_EqualExact, so that equal
// keys share a bucket.
uint32_t VHsys_HashFolded(const char* text, size_t n, uint32_t buckets);

// Each writes n characters and a NUL.
void VHsys_FoldCopy(const char* source, char* destination, size_t n);
void VHsys_AsciiUpperCopy(const char* source, char* destination, size_t n);
void VHsys_LowerCaseCopy(const char* source, char* destination, size_t n);
void VHsys_UpperCaseCopy(const char* source, char* destination, size_t n);

int32_t VHsys_ParseDecimal(const char* text, size_t n, int32_t* value);
// Out is written on failure too, with a reason code.
int32_t VHsys_ParseRadix(const char* text, size_t n, uint32_t radix, uint32_t* out);
int32_t VHsys_BytesToNumber(const unsigned char* bytes, uint32_t width, uint32_t ordering,
                            uint32_t* out);
// Width must be 1 to 4; other widths raise an internal error, whereas VHsys_BytesToNumber reports
// them.
uint32_t VHsys_ReadOrderedBytes(const unsigned char* bytes, uint32_t width, uint32_t ordering);
