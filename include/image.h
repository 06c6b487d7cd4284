// The compiled program image: framing, section numbers and the record of
// every section, shared by the image writer (compiler) and the loader
// (virtual machine). Both sides encode and decode through these records, so
// the field order of a record is defined once, here.
//
// Every integer in the image is a 32-bit little-endian word, encoded and
// decoded byte by byte (never by copying a struct or a pointer). Offsets into
// the code are counted in words, offsets into the constant pool in bytes.
//
// Framing:
//   section header   {section id, count}           (VHimg_sectionHeader)
//   counted string   {length n} n bytes, then zero bytes up to a multiple of 4
//   word array       {count n} n words
//   word pair        two words
// The 46 sections follow each other in number order, each exactly once.
#pragma once

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------
// Fixed numbers

inline constexpr uint32_t VHimg_formatNumber = 1000034;  // section 1, word 0
inline constexpr uint32_t VHimg_codeVersion = 2560;  // section 37, first word
inline constexpr uint32_t VHimg_sectionCount = 46;
inline constexpr uint32_t VHimg_rulesListCount = 39;  // entries of section 26
inline constexpr uint32_t VHimg_catchStubCount = 5;  // words of section 31
inline constexpr uint32_t VHimg_characterCount = 256;  // maps, tables, dispatch lists

// Section numbers, in the order written and read.
enum VHimg_section : uint32_t {
    VHimg_secProgramHeader = 1,  // count 3: header record, NEWLINE text, platform tag
    VHimg_secCharacterTables = 2,  // count 4
    VHimg_secConstantPool = 3,  // count: pool pages
    VHimg_secSourceFiles = 4,  // count: source files (0 without source positions)
    VHimg_secLettersPairs = 5,  // count 2
    VHimg_secOpaqueTypes = 6,  // count: opaque types
    VHimg_secGlobalCounters = 7,  // count: shelves (built-in first)
    VHimg_secGlobalSwitches = 8,
    VHimg_secGlobalStreams = 9,
    VHimg_secGlobalOpaqueShelves = 10,
    VHimg_secLocalCounters = 11,
    VHimg_secLocalSwitches = 12,
    VHimg_secLocalStreams = 13,
    VHimg_secLocalOpaqueShelves = 14,
    VHimg_secBinaryOutputOrdering = 15,  // count 1: one word
    VHimg_secSymbols = 16,  // count 1: word n, n text references
    VHimg_secDelimiter = 17,  // count 1: one text reference
    VHimg_secMarkupNames = 18,  // count: text references
    VHimg_secFoldedMarkupNames = 19,  // count: text references
    VHimg_secElementRuleNames = 20,  // count: named code lists
    VHimg_secFoldedElementRuleNames = 21,
    VHimg_secEntityRuleNames = 22,
    VHimg_secFoldedEntityRuleNames = 23,
    VHimg_secTextEntityRuleNames = 24,
    VHimg_secFoldedTextEntityRuleNames = 25,
    VHimg_secRulesLists = 26,  // count 39: named code lists
    VHimg_secDefinedFunctions = 27,  // count: function records
    VHimg_secExternalFunctions = 28,  // count: external function records
    VHimg_secCatchNames = 29,  // count: catch name records
    VHimg_secCatchBlockSets = 30,  // count: sets (word n, n catch clauses)
    VHimg_secCatchStubs = 31,  // count 5: five code offsets
    VHimg_secCharacterClasses = 32,  // count: classes (word array of 256 each)
    VHimg_secPatternVariables = 33,  // count: text references
    VHimg_secMatchMaxima = 34,  // count 1: two words
    VHimg_secSelectTables = 35,  // count: branch tables
    VHimg_secCodeBlockLengths = 36,  // count 1: word array of block lengths
    VHimg_secCode = 37,  // count 1: version, word count, code words
    VHimg_secCodeLocations = 38,  // count: code-location records
    VHimg_secInsertionBreak = 39,  // count 1: word n, n break rules
    VHimg_secReplacementBreaks = 40,  // count 256: per character word n, n break rules
    VHimg_secFindDispatchTable = 41,  // count 1 (or 0): dispatch table
    VHimg_secFindDispatchList = 42,  // count 1: dispatch list
    VHimg_secTranslateDispatchTable = 43,
    VHimg_secProcessingInstructionTable = 44,  // count 1, or 0 with no body
    VHimg_secTranslateDispatchList = 45,
    VHimg_secProcessingInstructionList = 46,
};

// Flags word (word 2) of a shelf record, sections 7 to 14.
inline constexpr uint32_t VHimg_shelfFixedSize = 0x10000;
inline constexpr uint32_t VHimg_shelfSingleItem = 0x20000;
inline constexpr uint32_t VHimg_shelfNoUsageBits = 0x40000;
inline constexpr uint32_t VHimg_shelfExtraUsageBit = 0x80000;

// ---------------------------------------------------------------------------
// Word coding

inline void VHimg_EncodeWord(uint32_t value, unsigned char* out) {
    out[0] = static_cast<unsigned char>(value);
    out[1] = static_cast<unsigned char>(value >> 8);
    out[2] = static_cast<unsigned char>(value >> 16);
    out[3] = static_cast<unsigned char>(value >> 24);
}

inline uint32_t VHimg_DecodeWord(const unsigned char* in) {
    return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 |
           static_cast<uint32_t>(in[2]) << 16 | static_cast<uint32_t>(in[3]) << 24;
}

// Zero bytes that follow a counted string of n bytes.
inline constexpr uint32_t VHimg_PaddingOf(uint32_t n) { return (4 - n % 4) % 4; }

// ---------------------------------------------------------------------------
// Byte sink and byte source

// The writer's side: write hands length bytes to the image channel and
// returns 1; a write that fails reports and unwinds, so it does not return.
struct VHimg_writer {
    int (*write)(void* context, const void* bytes, size_t length);
    void* context;
};

// The loader's side: read fills exactly length bytes and returns 1; any other
// result means the image ended early or could not be read.
struct VHimg_reader {
    int (*read)(void* context, void* bytes, size_t length);
    void* context;
};

inline void VHimg_PutBytes(const VHimg_writer& w, const void* bytes, size_t length) {
    if (length != 0) w.write(w.context, bytes, length);
}

inline void VHimg_PutWord(const VHimg_writer& w, uint32_t value) {
    unsigned char b[4];
    VHimg_EncodeWord(value, b);
    w.write(w.context, b, 4);
}

// Words are encoded in runs through a small buffer, so a long code section
// costs one write call per run rather than one per word.
inline void VHimg_PutWords(const VHimg_writer& w, const uint32_t* words, size_t n) {
    unsigned char buffer[1024];
    while (n != 0) {
        size_t run = n < sizeof buffer / 4 ? n : sizeof buffer / 4;
        for (size_t i = 0; i < run; ++i) VHimg_EncodeWord(words[i], buffer + 4 * i);
        w.write(w.context, buffer, run * 4);
        words += run;
        n -= run;
    }
}

inline void VHimg_PutSectionHeader(const VHimg_writer& w, uint32_t id, uint32_t count) {
    const uint32_t words[2] = {id, count};
    VHimg_PutWords(w, words, 2);
}

inline void VHimg_PutWordPair(const VHimg_writer& w, uint32_t first, uint32_t second) {
    const uint32_t words[2] = {first, second};
    VHimg_PutWords(w, words, 2);
}

inline void VHimg_PutWordArray(const VHimg_writer& w, const uint32_t* words, uint32_t n) {
    VHimg_PutWord(w, n);
    VHimg_PutWords(w, words, n);
}

inline void VHimg_PutCountedString(const VHimg_writer& w, const void* bytes, uint32_t n) {
    static const unsigned char zeros[4] = {0, 0, 0, 0};
    VHimg_PutWord(w, n);
    VHimg_PutBytes(w, bytes, n);
    VHimg_PutBytes(w, zeros, VHimg_PaddingOf(n));
}

inline bool VHimg_GetBytes(const VHimg_reader& r, void* bytes, size_t length) {
    return length == 0 || r.read(r.context, bytes, length) == 1;
}

inline bool VHimg_GetWord(const VHimg_reader& r, uint32_t& value) {
    unsigned char b[4];
    if (!VHimg_GetBytes(r, b, 4)) return false;
    value = VHimg_DecodeWord(b);
    return true;
}

inline bool VHimg_GetWords(const VHimg_reader& r, uint32_t* words, size_t n) {
    unsigned char buffer[1024];
    while (n != 0) {
        size_t run = n < sizeof buffer / 4 ? n : sizeof buffer / 4;
        if (!VHimg_GetBytes(r, buffer, run * 4)) return false;
        for (size_t i = 0; i < run; ++i) words[i] = VHimg_DecodeWord(buffer + 4 * i);
        words += run;
        n -= run;
    }
    return true;
}

inline bool VHimg_SkipBytes(const VHimg_reader& r, size_t n) {
    unsigned char buffer[256];
    while (n != 0) {
        size_t run = n < sizeof buffer ? n : sizeof buffer;
        if (!VHimg_GetBytes(r, buffer, run)) return false;
        n -= run;
    }
    return true;
}

// Reads a section header and checks its id; false on a short read or when the
// id is not the expected one (a corrupted image).
inline bool VHimg_GetSectionHeader(const VHimg_reader& r, uint32_t expectedId, uint32_t& count) {
    uint32_t words[2];
    if (!VHimg_GetWords(r, words, 2) || words[0] != expectedId) return false;
    count = words[1];
    return true;
}

// Reads a word array into at most capacity words; false when the count is
// larger than the capacity or the read is short.
inline bool VHimg_GetWordArray(const VHimg_reader& r, uint32_t* words, uint32_t capacity,
                               uint32_t& n) {
    if (!VHimg_GetWord(r, n) || n > capacity) return false;
    return VHimg_GetWords(r, words, n);
}

// Reads the length of a counted string; the caller then reads the bytes (or
// calls VHimg_GetCountedBytes) and skips VHimg_PaddingOf(length).
inline bool VHimg_GetCountedLength(const VHimg_reader& r, uint32_t capacity, uint32_t& n) {
    return VHimg_GetWord(r, n) && n <= capacity;
}

// Reads the bytes of a counted string whose length is known, and its padding.
inline bool VHimg_GetCountedBytes(const VHimg_reader& r, void* bytes, uint32_t n) {
    return VHimg_GetBytes(r, bytes, n) && VHimg_SkipBytes(r, VHimg_PaddingOf(n));
}

// A whole counted string into a buffer of capacity bytes.
inline bool VHimg_GetCountedString(const VHimg_reader& r, void* bytes, uint32_t capacity,
                                   uint32_t& n) {
    return VHimg_GetCountedLength(r, capacity, n) && VHimg_GetCountedBytes(r, bytes, n);
}

// ---------------------------------------------------------------------------
// Fixed-size records. Each lists its words in image order; toWords/fromWords
// are the only place where that order is spelled out.

template <class Record>
inline void VHimg_PutRecord(const VHimg_writer& w, const Record& record) {
    uint32_t words[Record::wordCount];
    record.toWords(words);
    VHimg_PutWords(w, words, Record::wordCount);
}

template <class Record>
inline bool VHimg_GetRecord(const VHimg_reader& r, Record& record) {
    uint32_t words[Record::wordCount];
    if (!VHimg_GetWords(r, words, Record::wordCount)) return false;
    record.fromWords(words);
    return true;
}

// Section header (8 bytes).
struct VHimg_sectionHeader {
    static constexpr size_t wordCount = 2;
    uint32_t id = 0;
    uint32_t count = 0;
    void toWords(uint32_t* w) const {
        w[0] = id;
        w[1] = count;
    }
    void fromWords(const uint32_t* w) {
        id = w[0];
        count = w[1];
    }
};

// A text in the constant pool: (length, pool offset). Sections 16 (after a
// word n), 17, 18, 19 and 33 are made of these.
struct VHimg_textRef {
    static constexpr size_t wordCount = 2;
    uint32_t length = 0;
    uint32_t offset = 0;
    void toWords(uint32_t* w) const {
        w[0] = length;
        w[1] = offset;
    }
    void fromWords(const uint32_t* w) {
        length = w[0];
        offset = w[1];
    }
};

// Section 1, first record (48 bytes); the NEWLINE text and the platform tag
// follow as counted strings.
struct VHimg_programHeader {
    static constexpr size_t wordCount = 12;
    uint32_t formatNumber = VHimg_formatNumber;  // 0
    uint32_t targetSystem = 0;  // 1: services slot 15; the loader refuses another value
    uint32_t translationType = 5;  // 2: 1 to 5
    uint32_t usesReferents = 0;  // 3
    uint32_t unusedFlag = 0;  // 4: always 0
    uint32_t elementAttributes = 0;  // 5
    uint32_t dataAttributes = 0;  // 6
    uint32_t newlineDeclared = 0;  // 7
    uint32_t groupMaskWords = 0;  // 8
    uint32_t frameMaximum = 0;  // 9
    uint32_t externalFunctions = 0;  // 10: external functions or opaque types of a library
    uint32_t debugInformation = 0;  // 11
    void toWords(uint32_t* w) const {
        w[0] = formatNumber;
        w[1] = targetSystem;
        w[2] = translationType;
        w[3] = usesReferents;
        w[4] = unusedFlag;
        w[5] = elementAttributes;
        w[6] = dataAttributes;
        w[7] = newlineDeclared;
        w[8] = groupMaskWords;
        w[9] = frameMaximum;
        w[10] = externalFunctions;
        w[11] = debugInformation;
    }
    void fromWords(const uint32_t* w) {
        formatNumber = w[0];
        targetSystem = w[1];
        translationType = w[2];
        usesReferents = w[3];
        unusedFlag = w[4];
        elementAttributes = w[5];
        dataAttributes = w[6];
        newlineDeclared = w[7];
        groupMaskWords = w[8];
        frameMaximum = w[9];
        externalFunctions = w[10];
        debugInformation = w[11];
    }
};
inline constexpr uint32_t VHimg_programHeaderCount = 3;
inline constexpr uint32_t VHimg_platformTagCapacity = 16;

// Section 2: four parts, each of 256 entries: a byte map as a counted string
// (upper to lower), a word array of flags (lower-case letters), the second
// byte map (lower to upper) and the second word array (upper-case letters).
inline constexpr uint32_t VHimg_characterTablesCount = 4;

// Section 3: per pool page, the pool offset of its first byte, then its used
// bytes as a counted string.
struct VHimg_poolPage {
    static constexpr size_t wordCount = 2;
    uint32_t firstOffset = 0;
    uint32_t length = 0;  // the counted string's length word; bytes and padding follow
    void toWords(uint32_t* w) const {
        w[0] = firstOffset;
        w[1] = length;
    }
    void fromWords(const uint32_t* w) {
        firstOffset = w[0];
        length = w[1];
    }
};

// Section 4: per source file; a word array of (lineCount + 31) / 32 bitmap
// words follows.
struct VHimg_sourceFileRecord {
    static constexpr size_t wordCount = 4;
    uint32_t fileIndex = 0;
    uint32_t nameLength = 0;
    uint32_t nameOffset = 0;
    uint32_t lineCount = 0;
    void toWords(uint32_t* w) const {
        w[0] = fileIndex;
        w[1] = nameLength;
        w[2] = nameOffset;
        w[3] = lineCount;
    }
    void fromWords(const uint32_t* w) {
        fileIndex = w[0];
        nameLength = w[1];
        nameOffset = w[2];
        lineCount = w[3];
    }
};

// Section 5 (count 2): (letters, pool offset of the lower-case string),
// (letters, pool offset of the upper-case string).
struct VHimg_lettersPairs {
    static constexpr size_t wordCount = 4;
    uint32_t lowerCount = 0;
    uint32_t lowerOffset = 0;
    uint32_t upperCount = 0;
    uint32_t upperOffset = 0;
    void toWords(uint32_t* w) const {
        w[0] = lowerCount;
        w[1] = lowerOffset;
        w[2] = upperCount;
        w[3] = upperOffset;
    }
    void fromWords(const uint32_t* w) {
        lowerCount = w[0];
        lowerOffset = w[1];
        upperCount = w[2];
        upperOffset = w[3];
    }
};
inline constexpr uint32_t VHimg_lettersPairsCount = 2;

// Section 6: per opaque type, in declaration order (the writer's order).
struct VHimg_opaqueTypeRecord {
    static constexpr size_t wordCount = 6;
    uint32_t typeNameLength = 0;
    uint32_t typeNameOffset = 0;
    uint32_t creatorNameLength = 0;
    uint32_t creatorNameOffset = 0;
    uint32_t libraryNameLength = 0;
    uint32_t libraryNameOffset = 0;
    void toWords(uint32_t* w) const {
        w[0] = typeNameLength;
        w[1] = typeNameOffset;
        w[2] = creatorNameLength;
        w[3] = creatorNameOffset;
        w[4] = libraryNameLength;
        w[5] = libraryNameOffset;
    }
    void fromWords(const uint32_t* w) {
        typeNameLength = w[0];
        typeNameOffset = w[1];
        creatorNameLength = w[2];
        creatorNameOffset = w[3];
        libraryNameLength = w[4];
        libraryNameOffset = w[5];
    }
};

// Sections 7 to 14: one shelf. Sections 10 and 14 (opaque shelves) carry a
// sixth word, the opaque type number; the others five words.
struct VHimg_shelfRecord {
    static constexpr size_t wordCount = 5;
    static constexpr size_t opaqueWordCount = 6;
    uint32_t nameLength = 0;
    uint32_t nameOffset = 0;
    uint32_t flags = 0;  // VHimg_shelf... flags
    uint32_t declaredSize = 0;  // 0xffffffff (-1) for the variable-size built-in shelves
    uint32_t initialCount = 0;
    uint32_t opaqueType = 0;  // opaque sections only
    void toWords(uint32_t* w) const {
        w[0] = nameLength;
        w[1] = nameOffset;
        w[2] = flags;
        w[3] = declaredSize;
        w[4] = initialCount;
        w[5] = opaqueType;
    }
    void fromWords(const uint32_t* w, bool opaque) {
        nameLength = w[0];
        nameOffset = w[1];
        flags = w[2];
        declaredSize = w[3];
        initialCount = w[4];
        opaqueType = opaque ? w[5] : 0;
    }
};
inline bool VHimg_IsOpaqueShelfSection(uint32_t section) {
    return section == VHimg_secGlobalOpaqueShelves || section == VHimg_secLocalOpaqueShelves;
}
inline void VHimg_PutShelfRecord(const VHimg_writer& w, const VHimg_shelfRecord& s, bool opaque) {
    uint32_t words[VHimg_shelfRecord::opaqueWordCount];
    s.toWords(words);
    VHimg_PutWords(w, words,
                   opaque ? VHimg_shelfRecord::opaqueWordCount : VHimg_shelfRecord::wordCount);
}
inline bool VHimg_GetShelfRecord(const VHimg_reader& r, VHimg_shelfRecord& s, bool opaque) {
    uint32_t words[VHimg_shelfRecord::opaqueWordCount] = {};
    if (!VHimg_GetWords(r, words,
                        opaque ? VHimg_shelfRecord::opaqueWordCount : VHimg_shelfRecord::wordCount))
        return false;
    s.fromWords(words, opaque);
    return true;
}

// Sections 20 to 26: a named list of code blocks; count main-code offsets
// follow. A rules list that was never created is three zero words.
struct VHimg_namedCodeList {
    static constexpr size_t wordCount = 3;
    uint32_t nameLength = 0;
    uint32_t nameOffset = 0;
    uint32_t count = 0;
    void toWords(uint32_t* w) const {
        w[0] = nameLength;
        w[1] = nameOffset;
        w[2] = count;
    }
    void fromWords(const uint32_t* w) {
        nameLength = w[0];
        nameOffset = w[1];
        count = w[2];
    }
};

// Section 27: a defined function; argumentCount records of
// VHimg_functionArgumentName follow (its shelf-reference arguments).
struct VHimg_definedFunctionRecord {
    static constexpr size_t wordCount = 4;
    uint32_t nameLength = 0;
    uint32_t nameOffset = 0;
    uint32_t entryPosition = 0;  // main-code offset; 0 for a function never defined
    uint32_t argumentCount = 0;
    void toWords(uint32_t* w) const {
        w[0] = nameLength;
        w[1] = nameOffset;
        w[2] = entryPosition;
        w[3] = argumentCount;
    }
    void fromWords(const uint32_t* w) {
        nameLength = w[0];
        nameOffset = w[1];
        entryPosition = w[2];
        argumentCount = w[3];
    }
};
struct VHimg_functionArgumentName {
    static constexpr size_t wordCount = 3;
    uint32_t nameLength = 0;
    uint32_t nameOffset = 0;
    uint32_t slot = 0;
    void toWords(uint32_t* w) const {
        w[0] = nameLength;
        w[1] = nameOffset;
        w[2] = slot;
    }
    void fromWords(const uint32_t* w) {
        nameLength = w[0];
        nameOffset = w[1];
        slot = w[2];
    }
};

// Section 28: an external function (the writer's order); argumentCount
// records of VHimg_externalArgumentRecord follow.
struct VHimg_externalFunctionRecord {
    static constexpr size_t wordCount = 9;
    uint32_t nameLength = 0;
    uint32_t nameOffset = 0;
    uint32_t entryNameLength = 0;
    uint32_t entryNameOffset = 0;
    uint32_t libraryNameLength = 0;
    uint32_t libraryNameOffset = 0;
    uint32_t typeWord = 0;  // bits 0-3 return kind; bits 5-15 optional-flag words
    uint32_t returnOpaqueType = 0;
    uint32_t argumentCount = 0;
    void toWords(uint32_t* w) const {
        w[0] = nameLength;
        w[1] = nameOffset;
        w[2] = entryNameLength;
        w[3] = entryNameOffset;
        w[4] = libraryNameLength;
        w[5] = libraryNameOffset;
        w[6] = typeWord;
        w[7] = returnOpaqueType;
        w[8] = argumentCount;
    }
    void fromWords(const uint32_t* w) {
        nameLength = w[0];
        nameOffset = w[1];
        entryNameLength = w[2];
        entryNameOffset = w[3];
        libraryNameLength = w[4];
        libraryNameOffset = w[5];
        typeWord = w[6];
        returnOpaqueType = w[7];
        argumentCount = w[8];
    }
    uint32_t returnKind() const { return typeWord & 0xf; }
    uint32_t optionalFlagWords() const { return (typeWord >> 5) & 0x7ff; }
};
struct VHimg_externalArgumentRecord {
    static constexpr size_t wordCount = 5;
    uint32_t nameLength = 0;
    uint32_t nameOffset = 0;
    uint32_t kindWord = 0;  // bits 0-3 shelf kind, 4-7 class bits, 8-31 slot
    uint32_t opaqueType = 0;
    uint32_t optionalWord =
        0;  // 0 required; bit 0 optional, bits 1-5 bit position, 6-31 flags slot
    void toWords(uint32_t* w) const {
        w[0] = nameLength;
        w[1] = nameOffset;
        w[2] = kindWord;
        w[3] = opaqueType;
        w[4] = optionalWord;
    }
    void fromWords(const uint32_t* w) {
        nameLength = w[0];
        nameOffset = w[1];
        kindWord = w[2];
        opaqueType = w[3];
        optionalWord = w[4];
    }
};

// Section 29: a catch name; the third word is an argument count, always 0.
struct VHimg_catchNameRecord {
    static constexpr size_t wordCount = 3;
    uint32_t nameLength = 0;
    uint32_t nameOffset = 0;
    uint32_t argumentCount = 0;
    void toWords(uint32_t* w) const {
        w[0] = nameLength;
        w[1] = nameOffset;
        w[2] = argumentCount;
    }
    void fromWords(const uint32_t* w) {
        nameLength = w[0];
        nameOffset = w[1];
        argumentCount = w[2];
    }
};

// Section 30: per catch-block set a word n, then n of these.
struct VHimg_catchClause {
    static constexpr size_t wordCount = 2;
    uint32_t catchNumber = 0;
    uint32_t codeOffset = 0;
    void toWords(uint32_t* w) const {
        w[0] = catchNumber;
        w[1] = codeOffset;
    }
    void fromWords(const uint32_t* w) {
        catchNumber = w[0];
        codeOffset = w[1];
    }
};

// Section 34 (count 1).
struct VHimg_matchMaxima {
    static constexpr size_t wordCount = 2;
    uint32_t matchSlots = 0;
    uint32_t secondSize = 0;
    void toWords(uint32_t* w) const {
        w[0] = matchSlots;
        w[1] = secondSize;
    }
    void fromWords(const uint32_t* w) {
        matchSlots = w[0];
        secondSize = w[1];
    }
};

// Section 35: per table a word n, then n of these in increasing key order.
struct VHimg_branchPair {
    static constexpr size_t wordCount = 2;
    int32_t key = 0;  // upper bound of the range the pair covers
    uint32_t target = 0;  // main-code offset
    void toWords(uint32_t* w) const {
        w[0] = static_cast<uint32_t>(key);
        w[1] = target;
    }
    void fromWords(const uint32_t* w) {
        key = static_cast<int32_t>(w[0]);
        target = w[1];
    }
};

// Section 36 (count 1): a word array of code-block lengths.
// Section 37 (count 1): the version VHimg_codeVersion, the total number of
// code words, then the code words. Jump operands are relative to their own
// position, except the absolute code offsets of opcodes 88, 115, 381 and 427.

// Section 38: a code-location record; pairCount VHimg_codePositionPair follow,
// the most recently recorded first.
struct VHimg_codeLocationRecord {
    static constexpr size_t wordCount = 4;
    uint32_t fileOffset = 0;  // pool offset of the source file's name
    uint32_t first = 0;  // first main-code offset of the piece
    uint32_t last = 0;  // its last word's offset
    uint32_t pairCount = 0;
    void toWords(uint32_t* w) const {
        w[0] = fileOffset;
        w[1] = first;
        w[2] = last;
        w[3] = pairCount;
    }
    void fromWords(const uint32_t* w) {
        fileOffset = w[0];
        first = w[1];
        last = w[2];
        pairCount = w[3];
    }
};
struct VHimg_codePositionPair {
    static constexpr size_t wordCount = 2;
    uint32_t codeOffset = 0;
    uint32_t line = 0;
    void toWords(uint32_t* w) const {
        w[0] = codeOffset;
        w[1] = line;
    }
    void fromWords(const uint32_t* w) {
        codeOffset = w[0];
        line = w[1];
    }
};

// Sections 39 and 40: a break rule. Section 39 (count 1) is a word n and n
// rules; section 40 (count 256) is, per character 0 to 255, a word n and n rules.
struct VHimg_breakRule {
    static constexpr size_t wordCount = 3;
    uint32_t textLength = 0;
    uint32_t textOffset = 0;
    uint32_t codePosition = 0;  // main-code offset of the rule's decision code
    void toWords(uint32_t* w) const {
        w[0] = textLength;
        w[1] = textOffset;
        w[2] = codePosition;
    }
    void fromWords(const uint32_t* w) {
        textLength = w[0];
        textOffset = w[1];
        codePosition = w[2];
    }
};

// Sections 41, 43 and 44 (dispatch tables): header count 1, the word 256,
// then 256 word arrays; or header count 0 and nothing else.
// Sections 42, 45 and 46 (dispatch lists): header count 1, one word array.
// Section 32: per class a word array of 256 words.
