// Character tables, comparisons, hashes, case-folding copies and number
// parsers shared by the compiler and the run time.
#include "system/chartables.h"

#include <cstring>

#include "system/arena.h"
#include "system/errors.h"
#include "system/support.h"

namespace {

constexpr char specialCharacters[] = "!@#$%^&*()-_=+\\|`~[]{};:'\",.<>/?";
static_assert(sizeof specialCharacters - 1 == 32);

// Only the first 64 bytes of a text enter a hash; the length is added at the end. Two texts of the
// same length that differ only after byte 64 therefore collide, and a lookup must still compare
// them in full.
constexpr uint32_t hashedPrefix = 64;

// The fixed tables never change once built; they are plain constant data.
struct FixedTables {
    uint32_t classBits[256];
    unsigned char asciiUpper[256];
    int32_t digitValues[256];
    unsigned char digitFlags[256];
};

// Runs at compile time, so the tables need no start-up call. Bytes of 128 and above keep class 0,
// digit value -1 and themselves as upper case.
constexpr FixedTables makeFixedTables() {
    FixedTables t{};
    for (int c = 0; c < 256; ++c) {
        t.classBits[c] = 0;
        t.asciiUpper[c] = static_cast<unsigned char>(c);
        t.digitValues[c] = -1;
        t.digitFlags[c] = 0;
    }
    for (int i = 0; i < 26; ++i) {
        t.asciiUpper['a' + i] = static_cast<unsigned char>('A' + i);
        t.digitValues['a' + i] = 10 + i;
        t.digitValues['A' + i] = 10 + i;
        t.classBits['a' + i] = VHsys_classLower;
        t.classBits['A' + i] = VHsys_classUpper;
    }
    for (int i = 0; i < 10; ++i) {
        t.digitValues['0' + i] = i;
        t.digitFlags['0' + i] = 1;
        t.classBits['0' + i] = VHsys_classDigit;
    }
    t.classBits[' '] = VHsys_classBlank;
    t.classBits['\t'] = VHsys_classBlank;
    // The class is added, not or-ed, so a character must stand in the list only once: a second
    // entry would turn 16 into 32, a bit that no class test looks for.
    for (int i = 0; specialCharacters[i] != '\0'; ++i)
        t.classBits[static_cast<unsigned char>(specialCharacters[i])] += VHsys_classSpecial;
    return t;
}

constexpr FixedTables fixedTables = makeFixedTables();

// All zero until VHsys_InitCharTables fills it, and writable afterwards, unlike the fixed tables.
// Folding through it before then would turn every byte into NUL.
unsigned char programFold[256];
VHsys_charSetBlock charSetBlock;
// Line feed and carriage return, used when VHsys_LineEndChars gives no pair of its own.
unsigned char lineEnds[2] = {10, 13};
bool initialised = false;

inline unsigned char fixedUpper(char c) {
    return fixedTables.asciiUpper[static_cast<unsigned char>(c)];
}
// Maps bytes 128..255 to negative numbers, for example 233 to -23. The folded comparison and the
// folded hash both depend on this.
inline int32_t signedByte(unsigned char c) {
    return static_cast<int32_t>(static_cast<signed char>(c));
}

}  // namespace

const uint32_t* VHsys_CharClassBits() { return fixedTables.classBits; }
const unsigned char* VHsys_AsciiUpperMap() { return fixedTables.asciiUpper; }
unsigned char* VHsys_ProgramFoldMap() { return programFold; }
const int32_t* VHsys_DigitValues() { return fixedTables.digitValues; }
const unsigned char* VHsys_DigitFlags() { return fixedTables.digitFlags; }
VHsys_charSetBlock* VHsys_CharSetBlock() { return &charSetBlock; }

// The permanent arena must exist by now, because building the lists allocates from it. Later calls
// return at once until VHsys_FreeCharTables clears the flag, so fold pairs set in between survive
// them.
void VHsys_InitCharTables() {
    if (initialised) return;
    const unsigned char* ends = VHsys_LineEndChars();
    if (ends != nullptr) {
        lineEnds[0] = ends[0];
        lineEnds[1] = ends[1];
    }
    // With no earlier block recorded, the build below has nothing to free.
    charSetBlock.listStorage = nullptr;
    // The letter flags are not filled yet, so this first build passes 0 and takes the plain a-z
    // and A-Z ranges.
    VHsys_BuildCharClassLists(0, lineEnds, 2);
    for (int c = 0; c < 256; ++c) {
        charSetBlock.toLower[c] = static_cast<unsigned char>(c);
        charSetBlock.toUpper[c] = static_cast<unsigned char>(c);
        programFold[c] = static_cast<unsigned char>(c);
    }
    for (int i = 0; i < 26; ++i) {
        charSetBlock.toLower['A' + i] = static_cast<unsigned char>('a' + i);
        charSetBlock.toUpper['a' + i] = static_cast<unsigned char>('A' + i);
        programFold['a' + i] = static_cast<unsigned char>('A' + i);
    }
    VHsys_SetLetterFlags(charSetBlock.lowerFlags, "abcdefghijklmnopqrstuvwxyz");
    VHsys_SetLetterFlags(charSetBlock.upperFlags, "ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    initialised = true;
}

// The block goes back only while the permanent arena still exists; otherwise the pointer is just
// dropped. The lists are emptied so that none points into the released block, and the next
// initialisation rebuilds the fold map, losing pairs set by VHsys_SetFoldPairs.
void VHsys_FreeCharTables() {
    if (charSetBlock.listStorage != nullptr && VHmpa_PermanentArena() != nullptr)
        VHmpa_ArenaFree(VHmpa_PermanentArena(), charSetBlock.listStorage);
    charSetBlock.listStorage = nullptr;
    for (auto& list : charSetBlock.lists) list = VHsys_charList{nullptr, 0};
    initialised = false;
}

// Writes all nine lists one after another into a single arena block, moving p forward; a list is a
// start pointer and a count into that block. Lists that share characters overlap instead of being
// stored twice.
void VHsys_BuildCharClassLists(int32_t useLetterFlags, const unsigned char* newlineChars,
                               uint32_t count) {
    // At most 2 + 256 (white space) + 10 + 256 + 256 + 256 + 256 characters.
    static_assert(2 + 256 + 10 + 4 * 256 <= VHmpa_blockDataBytes);
    // The size assertion above allows for at most 256 newline characters; a larger count could run
    // past the block.
    if (count > 256) VHsys_InternalError(VHsys_moduleCharTables, __LINE__);
    auto* storage = static_cast<unsigned char*>(VHmpa_ArenaAllocBlock(VHmpa_PermanentArena()));
    unsigned char* p = storage;
    auto startList = [&](uint32_t index) { charSetBlock.lists[index].start = p; };
    auto endList = [&](uint32_t index) {
        charSetBlock.lists[index].count =
            static_cast<uint32_t>(p - charSetBlock.lists[index].start);
    };

    // Three lists start at the same byte and end at different points. With line ends 10 and 13 the
    // bytes are space, tab, 10, 13, giving counts of 1, 2 and 4.
    startList(VHsys_listSpace);
    startList(VHsys_listBlank);
    startList(VHsys_listWhiteSpace);
    *p++ = ' ';
    endList(VHsys_listSpace);
    *p++ = '\t';
    endList(VHsys_listBlank);
    for (uint32_t i = 0; i < count; ++i) *p++ = newlineChars[i];
    endList(VHsys_listWhiteSpace);

    startList(VHsys_listDigits);
    for (int c = '0'; c <= '9'; ++c) *p++ = static_cast<unsigned char>(c);
    endList(VHsys_listDigits);

    // Letters opens with the lower-case list and closes with the upper-case one, so the two must
    // stay adjacent. The plain ranges give counts of 26, 26 and 52.
    startList(VHsys_listLetters);
    startList(VHsys_listLower);
    for (int c = 0; c < 256; ++c)
        if (useLetterFlags ? charSetBlock.lowerFlags[c] != 0 : (c >= 'a' && c <= 'z'))
            *p++ = static_cast<unsigned char>(c);
    endList(VHsys_listLower);
    startList(VHsys_listUpper);
    for (int c = 0; c < 256; ++c)
        if (useLetterFlags ? charSetBlock.upperFlags[c] != 0 : (c >= 'A' && c <= 'Z'))
            *p++ = static_cast<unsigned char>(c);
    endList(VHsys_listUpper);
    endList(VHsys_listLetters);

    startList(VHsys_listAnyText);
    for (int c = 0; c < 256; ++c) {
        bool isNewline = false;
        // A newline character given twice is left out once here, but appears twice in the
        // white-space list.
        for (uint32_t i = 0; i < count; ++i) isNewline = isNewline || newlineChars[i] == c;
        if (!isNewline) *p++ = static_cast<unsigned char>(c);
    }
    endList(VHsys_listAnyText);

    startList(VHsys_listAll);
    for (int c = 0; c < 256; ++c) *p++ = static_cast<unsigned char>(c);
    endList(VHsys_listAll);

    // The old block is freed last, when every list already points into the new one. List pointers
    // that a caller kept from before the rebuild are no longer valid.
    unsigned char* previous = charSetBlock.listStorage;
    charSetBlock.listStorage = storage;
    if (previous != nullptr) VHmpa_ArenaFree(VHmpa_PermanentArena(), previous);
}

// Clears the whole table first, so the letters replace the earlier set instead of adding to it.
// The NUL ends the text and so can't be flagged.
void VHsys_SetLetterFlags(int32_t* flagTable, const char* letters) {
    for (int c = 0; c < 256; ++c) flagTable[c] = 0;
    for (const char* p = letters; *p != '\0'; ++p) flagTable[static_cast<unsigned char>(*p)] = 1;
}

// Changes only the given entries, and a later pair for the same byte wins. Comparisons and hashes
// use the fixed upper-case table and don't see these pairs.
void VHsys_SetFoldPairs(const unsigned char* from, const unsigned char* to, uint32_t n) {
    for (uint32_t i = 0; i < n; ++i) programFold[from[i]] = to[i];
}

int32_t VHsys_IsLetter(unsigned char c) {
    return (fixedTables.classBits[c] & (VHsys_classUpper | VHsys_classLower)) != 0;
}
int32_t VHsys_IsDigit(unsigned char c) {
    return (fixedTables.classBits[c] & VHsys_classDigit) != 0;
}
int32_t VHsys_IsLower(unsigned char c) {
    return (fixedTables.classBits[c] & VHsys_classLower) != 0;
}
// Tab counts as printable because it shares the blank class with space. Control characters and
// bytes from 128 up do not.
int32_t VHsys_IsPrintable(unsigned char c) {
    return (fixedTables.classBits[c] & (VHsys_classUpper | VHsys_classLower | VHsys_classDigit |
                                        VHsys_classSpecial | VHsys_classBlank)) != 0;
}

// Compares exactly n bytes as unsigned values and doesn't stop at a NUL; texts of different
// lengths are for the caller to order. With n 0 the result is 2.
int32_t VHsys_CompareExact(const char* a, const char* b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        auto x = static_cast<unsigned char>(a[i]);
        auto y = static_cast<unsigned char>(b[i]);
        if (x != y) return x < y ? 1 : 4;
    }
    return 2;
}

// Orders by signed byte, unlike VHsys_CompareExact: byte 233 against 'A' is -23 against 65 and
// gives 1 here, but 4 there. Data sorted with one must not be searched with the other.
int32_t VHsys_CompareFolded(const char* a, const char* b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        int32_t x = signedByte(fixedUpper(a[i]));
        int32_t y = signedByte(fixedUpper(b[i]));
        if (x != y) return x < y ? 1 : 4;
    }
    return 2;
}

// The test for 0 keeps memcmp from being called when there is nothing to compare, so the pointers
// may then be null.
int32_t VHsys_EqualExact(const char* a, const char* b, size_t n) {
    return n == 0 || std::memcmp(a, b, n) == 0 ? 1 : 0;
}

int32_t VHsys_EqualFolded(const char* a, const char* b, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (fixedUpper(a[i]) != fixedUpper(b[i])) return 0;
    return 1;
}

// Only the text is folded. The key must be in upper case already: "IF" matches "if", while a key
// "if" matches nothing.
int32_t VHsys_EqualToUpper(const char* key, const char* text, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (static_cast<unsigned char>(key[i]) != fixedUpper(text[i])) return 0;
    return 1;
}

// Asks whether folding would change anything, so digits and punctuation pass, as does an empty
// text.
int32_t VHsys_IsAsciiUpper(const char* text, size_t n) {
    for (size_t i = 0; i < n; ++i)
        if (fixedUpper(text[i]) != static_cast<unsigned char>(text[i])) return 0;
    return 1;
}

// Multiplies by 129 and adds each byte, wrapping at 32 bits. For "AB": 65 * 129 + 66 = 8451, plus
// the length 2 makes 8453.
uint32_t VHsys_HashExact(const char* text, size_t n) {
    if (n == 0) return 0;
    uint32_t h = 0;
    size_t m = n < hashedPrefix ? n : hashedPrefix;
    for (size_t i = 0; i < m; ++i) h = h * 129u + static_cast<unsigned char>(text[i]);
    return h + static_cast<uint32_t>(n);
}

// Texts that VHsys_EqualFolded calls equal hash alike, so "ab" gives the 8453 of "AB". Bytes from
// 128 up are added as negative numbers, so for them the value differs from VHsys_HashExact even
// when folding changes nothing.
uint32_t VHsys_HashFoldedValue(const char* text, size_t n) {
    if (n == 0) return 0;
    uint32_t h = 0;
    size_t m = n < hashedPrefix ? n : hashedPrefix;
    for (size_t i = 0; i < m; ++i)
        h = h * 129u + static_cast<uint32_t>(signedByte(fixedUpper(text[i])));
    return h + static_cast<uint32_t>(n);
}

// A bucket count of 0 is taken as 1, which gives bucket 0 instead of a division by zero.
uint32_t VHsys_HashExactMod(const char* text, size_t n, uint32_t buckets) {
    return VHsys_HashExact(text, n) % (buckets == 0 ? 1 : buckets);
}

uint32_t VHsys_HashFolded(const char* text, size_t n, uint32_t buckets) {
    return VHsys_HashFoldedValue(text, n) % (buckets == 0 ? 1 : buckets);
}

namespace {

// The destination needs room for n + 1 bytes. It may be the source itself, since each byte is read
// before its place is written.
void mapCopy(const unsigned char* map, const char* source, char* destination, size_t n) {
    for (size_t i = 0; i < n; ++i)
        destination[i] = static_cast<char>(map[static_cast<unsigned char>(source[i])]);
    destination[n] = '\0';
}

}  // namespace

void VHsys_FoldCopy(const char* source, char* destination, size_t n) {
    mapCopy(programFold, source, destination, n);
}
void VHsys_AsciiUpperCopy(const char* source, char* destination, size_t n) {
    mapCopy(fixedTables.asciiUpper, source, destination, n);
}
void VHsys_LowerCaseCopy(const char* source, char* destination, size_t n) {
    mapCopy(charSetBlock.toLower, source, destination, n);
}
void VHsys_UpperCaseCopy(const char* source, char* destination, size_t n) {
    mapCopy(charSetBlock.toUpper, source, destination, n);
}

// The value stays 0 on every failure. A sign is accepted only as the first character.
int32_t VHsys_ParseDecimal(const char* text, size_t n, int32_t* value) {
    *value = 0;
    size_t i = 0;
    bool negative = false;
    if (n > 0 && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        i = 1;
    }
    // Leading zeros count towards the ten digits, so an eleven-digit "00000000001" is refused. Ten
    // digits can't overflow the 64-bit sum.
    if (n - i > 10) return 0;
    uint64_t v = 0;
    for (; i < n; ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (!fixedTables.digitFlags[c]) return 0;
        v = v * 10 + static_cast<uint64_t>(c - '0');
    }
    // The negative range reaches one further, so "-2147483648" passes and "2147483648" does not.
    // Negating as unsigned avoids signed overflow for that lowest value.
    if (v > (negative ? 2147483648ull : 2147483647ull)) return 0;
    *value = static_cast<int32_t>(negative ? static_cast<uint32_t>(0u - static_cast<uint32_t>(v))
                                           : static_cast<uint32_t>(v));
    return 1;
}

// Takes no sign. "FF" in radix 16 gives 15 * 16 + 15 = 255. On a result of 0, out holds a reason
// instead of a number: 1 for a character that is no digit of the radix, 2 for a value over 32
// bits.
int32_t VHsys_ParseRadix(const char* text, size_t n, uint32_t radix, uint32_t* out) {
    size_t i = 0;
    while (i < n && text[i] == '0') ++i;
    uint64_t v = 0;
    for (; i < n; ++i) {
        int32_t d = fixedTables.digitValues[static_cast<unsigned char>(text[i])];
        if (d < 0 || static_cast<uint32_t>(d) >= radix) {
            *out = 1;
            return 0;
        }
        // Checking after each digit keeps v within 32 bits before the next multiplication, so the
        // 64-bit product can't wrap.
        v = v * radix + static_cast<uint32_t>(d);
        if (v > 4294967295ull) {
            *out = 2;
            return 0;
        }
    }
    *out = static_cast<uint32_t>(v);
    return 1;
}

// On a result of 0, out holds 3 for no bytes and 2 for more than four, so the caller must test the
// result first.
int32_t VHsys_BytesToNumber(const unsigned char* bytes, uint32_t width, uint32_t ordering,
                            uint32_t* out) {
    if (width == 0) {
        *out = 3;
        return 0;
    }
    if (width >= 5) {
        *out = 2;
        return 0;
    }
    *out = VHsys_ReadOrderedBytes(bytes, width, ordering % 4);
    return 1;
}

uint32_t VHsys_ReadOrderedBytes(const unsigned char* bytes, uint32_t width, uint32_t ordering) {
    // For each width and ordering, the byte indexes from the most significant down.
    static constexpr uint8_t order3[4][3] = {{0, 1, 2}, {0, 2, 1}, {2, 0, 1}, {2, 1, 0}};
    // Ordering bit 0 swaps the bytes within each pair and bit 1 swaps the pairs. Bytes 1, 2, 3, 4
    // read as 0x01020304, 0x02010403, 0x03040102 and 0x04030201 for orderings 0 to 3.
    static constexpr uint8_t order4[4][4] = {
        {0, 1, 2, 3}, {1, 0, 3, 2}, {2, 3, 0, 1}, {3, 2, 1, 0}};
    ordering %= 4;
    switch (width) {
    case 1: return bytes[0];
    // Two bytes have only two orders, so just the low bit of the ordering counts.
    case 2: return (ordering % 2 == 0) ? bytes[0] * 256u + bytes[1] : bytes[1] * 256u + bytes[0];
    case 3: {
        uint32_t v = 0;
        for (uint8_t index : order3[ordering]) v = v * 256u + bytes[index];
        return v;
    }
    case 4: {
        uint32_t v = 0;
        for (uint8_t index : order4[ordering]) v = v * 256u + bytes[index];
        return v;
    }
    default: VHsys_InternalError(VHsys_moduleCharTables, __LINE__);
    }
}
