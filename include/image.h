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

// Translation types (section 1's translationType, the run kind of a run).
enum VHimg_translationType : uint32_t {
    VHimg_contextTranslation = 1,
    VHimg_downTranslation = 2,
    VHimg_upTranslation = 3,
    VHimg_crossTranslation = 4,
    VHimg_processProgram = 5,
};

// The entries of section 26: the rules lists of a program, by kind.
enum VHimg_rulesListEntry : uint32_t {
    VHimg_rlElementImplied = 0,
    VHimg_rlDataContent = 1,
    VHimg_rlMarkupError = 2,
    VHimg_rlExternalEntityImplied = 3,
    VHimg_rlTextEntityImplied = 4,
    VHimg_rlDefaultTextEntity = 5,
    VHimg_rlSgmlDeclarationEnd = 6,
    VHimg_rlDtdStart = 7,
    VHimg_rlDtdEnd = 8,
    VHimg_rlPrologEnd = 9,
    VHimg_rlPrologInError = 10,
    VHimg_rlEpilogStart = 11,
    VHimg_rlFindDomainDriver = 12,
    VHimg_rlCapacity = 13,
    VHimg_rlDefaultCapacity = 14,
    VHimg_rlCharset = 15,
    VHimg_rlDefaultCharset = 16,
    VHimg_rlSyntax = 17,
    VHimg_rlDefaultSyntax = 18,
    VHimg_rlDtd = 19,
    VHimg_rlDefaultDtd = 20,
    VHimg_rlDocument = 21,
    VHimg_rlCdata = 22,
    VHimg_rlCdataImplied = 23,
    VHimg_rlIgnore = 24,
    VHimg_rlIgnoreImplied = 25,
    VHimg_rlRcdata = 26,
    VHimg_rlRcdataImplied = 27,
    VHimg_rlIncludeStart = 28,
    VHimg_rlIncludeStartImplied = 29,
    VHimg_rlIncludeEnd = 30,
    VHimg_rlIncludeEndImplied = 31,
    VHimg_rlComment = 32,
    VHimg_rlCommentImplied = 33,
    VHimg_rlProcessDriver = 34,
    VHimg_rlSystemStart = 35,
    VHimg_rlSystemEnd = 36,
    VHimg_rlInvalidData = 37,
    VHimg_rlInvalidDataImplied = 38,
};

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

// The framing, written and read (system/image.cpp). Words are encoded in
// runs through a small buffer, so a long code section costs one write or
// read call per run rather than one per word. Every reader returns false on
// a short read, and on a count larger than the capacity it is given.
void VHimg_PutBytes(const VHimg_writer& w, const void* bytes, size_t length);
void VHimg_PutWord(const VHimg_writer& w, uint32_t value);
void VHimg_PutWords(const VHimg_writer& w, const uint32_t* words, size_t n);
void VHimg_PutSectionHeader(const VHimg_writer& w, uint32_t id, uint32_t count);
void VHimg_PutWordPair(const VHimg_writer& w, uint32_t first, uint32_t second);
void VHimg_PutWordArray(const VHimg_writer& w, const uint32_t* words, uint32_t n);
void VHimg_PutCountedString(const VHimg_writer& w, const void* bytes, uint32_t n);
// The bytes of a counted string whose length word is already written, and
// their padding.
void VHimg_PutCountedBytes(const VHimg_writer& w, const void* bytes, uint32_t n);

bool VHimg_GetBytes(const VHimg_reader& r, void* bytes, size_t length);
bool VHimg_GetWord(const VHimg_reader& r, uint32_t& value);
bool VHimg_GetWords(const VHimg_reader& r, uint32_t* words, size_t n);
bool VHimg_SkipBytes(const VHimg_reader& r, size_t n);
// Reads a section header and checks its id; false also when the id is not
// the expected one (a corrupted image).
bool VHimg_GetSectionHeader(const VHimg_reader& r, uint32_t expectedId, uint32_t& count);
// A word array into at most capacity words.
bool VHimg_GetWordArray(const VHimg_reader& r, uint32_t* words, uint32_t capacity, uint32_t& n);
// The length of a counted string; the caller then reads the bytes (or calls
// VHimg_GetCountedBytes) and skips VHimg_PaddingOf(length).
bool VHimg_GetCountedLength(const VHimg_reader& r, uint32_t capacity, uint32_t& n);
// The bytes of a counted string whose length is known, and its padding.
bool VHimg_GetCountedBytes(const VHimg_reader& r, void* bytes, uint32_t n);
// A whole counted string into a buffer of capacity bytes.
bool VHimg_GetCountedString(const VHimg_reader& r, void* bytes, uint32_t capacity, uint32_t& n);

// ---------------------------------------------------------------------------
// Fixed-size records. The words of a record are one list, in image order:
// each entry X(type, name, initial value) is a member of the record and one
// word of the image. VHIMG_RECORD makes from the list the members, the word
// count and the two codecs, so that the writer and the reader of a record
// cannot disagree on its fields or their order. A comment on an entry says
// what the word holds.

#define VHIMG_MEMBER(type, name, initial) type name = initial;
#define VHIMG_COUNT(type, name, initial) +1
#define VHIMG_ENCODE(type, name, initial) *words++ = static_cast<uint32_t>(name);
#define VHIMG_DECODE(type, name, initial) name = static_cast<type>(*words++);
#define VHIMG_RECORD(FIELDS)                                     \
    FIELDS(VHIMG_MEMBER)                                         \
    static constexpr size_t wordCount = 0 FIELDS(VHIMG_COUNT);   \
    void toWords(uint32_t* words) const { FIELDS(VHIMG_ENCODE) } \
    void fromWords(const uint32_t* words) { FIELDS(VHIMG_DECODE) }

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
#define VHIMG_SECTION_HEADER(X) \
    X(uint32_t, id, 0)          \
    X(uint32_t, count, 0)
struct VHimg_sectionHeader {
    VHIMG_RECORD(VHIMG_SECTION_HEADER)
};

// A text in the constant pool: (length, pool offset). Sections 16 (after a
// word n), 17, 18, 19 and 33 are made of these.
#define VHIMG_TEXT_REF(X)  \
    X(uint32_t, length, 0) \
    X(uint32_t, offset, 0)
struct VHimg_textRef {
    VHIMG_RECORD(VHIMG_TEXT_REF)
};

// Section 1, first record (48 bytes); the NEWLINE text and the platform tag
// follow as counted strings.
#define VHIMG_PROGRAM_HEADER(X)                                                             \
    X(uint32_t, formatNumber, VHimg_formatNumber)                                           \
    X(uint32_t, targetSystem, 0) /* services slot 15; the loader refuses another value */   \
    X(uint32_t, translationType, 5) /* 1 to 5 */                                            \
    X(uint32_t, usesReferents, 0)                                                           \
    X(uint32_t, unusedFlag, 0) /* always 0 */                                               \
    X(uint32_t, elementAttributes, 0)                                                       \
    X(uint32_t, dataAttributes, 0)                                                          \
    X(uint32_t, newlineDeclared, 0)                                                         \
    X(uint32_t, groupMaskWords, 0)                                                          \
    X(uint32_t, frameMaximum, 0)                                                            \
    X(uint32_t, externalFunctions, 0) /* external functions or opaque types of a library */ \
    X(uint32_t, debugInformation, 0)
struct VHimg_programHeader {
    VHIMG_RECORD(VHIMG_PROGRAM_HEADER)
};
inline constexpr uint32_t VHimg_programHeaderCount = 3;
inline constexpr uint32_t VHimg_platformTagCapacity = 16;

// Section 2: four parts, each of 256 entries: a byte map as a counted string
// (upper to lower), a word array of flags (lower-case letters), the second
// byte map (lower to upper) and the second word array (upper-case letters).
inline constexpr uint32_t VHimg_characterTablesCount = 4;

// Section 3: per pool page, the pool offset of its first byte, then its used
// bytes as a counted string: the record holds the string's length word, and
// the bytes and their padding follow.
#define VHIMG_POOL_PAGE(X)      \
    X(uint32_t, firstOffset, 0) \
    X(uint32_t, length, 0)
struct VHimg_poolPage {
    VHIMG_RECORD(VHIMG_POOL_PAGE)
};

// Section 4: per source file; a word array of (lineCount + 31) / 32 bitmap
// words follows.
#define VHIMG_SOURCE_FILE_RECORD(X) \
    X(uint32_t, fileIndex, 0)       \
    X(uint32_t, nameLength, 0)      \
    X(uint32_t, nameOffset, 0)      \
    X(uint32_t, lineCount, 0)
struct VHimg_sourceFileRecord {
    VHIMG_RECORD(VHIMG_SOURCE_FILE_RECORD)
};

// Section 5 (count 2): (letters, pool offset of the lower-case string),
// (letters, pool offset of the upper-case string).
#define VHIMG_LETTERS_PAIRS(X)  \
    X(uint32_t, lowerCount, 0)  \
    X(uint32_t, lowerOffset, 0) \
    X(uint32_t, upperCount, 0)  \
    X(uint32_t, upperOffset, 0)
struct VHimg_lettersPairs {
    VHIMG_RECORD(VHIMG_LETTERS_PAIRS)
};
inline constexpr uint32_t VHimg_lettersPairsCount = 2;

// Section 6: per opaque type, in declaration order (the writer's order).
#define VHIMG_OPAQUE_TYPE_RECORD(X)   \
    X(uint32_t, typeNameLength, 0)    \
    X(uint32_t, typeNameOffset, 0)    \
    X(uint32_t, creatorNameLength, 0) \
    X(uint32_t, creatorNameOffset, 0) \
    X(uint32_t, libraryNameLength, 0) \
    X(uint32_t, libraryNameOffset, 0)
struct VHimg_opaqueTypeRecord {
    VHIMG_RECORD(VHIMG_OPAQUE_TYPE_RECORD)
};

// Sections 7 to 14: one shelf. Sections 10 and 14 (opaque shelves) carry a
// sixth word, the opaque type number; the others only the first five words
// (a record read from them has opaque type 0).
#define VHIMG_SHELF_RECORD(X)                                                                 \
    X(uint32_t, nameLength, 0)                                                                \
    X(uint32_t, nameOffset, 0)                                                                \
    X(uint32_t, flags, 0) /* VHimg_shelf... flags */                                          \
    X(uint32_t, declaredSize, 0) /* 0xffffffff (-1) for the variable-size built-in shelves */ \
    X(uint32_t, initialCount, 0)                                                              \
    X(uint32_t, opaqueType, 0) /* opaque sections only */
struct VHimg_shelfRecord {
    VHIMG_RECORD(VHIMG_SHELF_RECORD)
    static constexpr size_t plainWordCount = wordCount - 1;
};
inline bool VHimg_IsOpaqueShelfSection(uint32_t section) {
    return section == VHimg_secGlobalOpaqueShelves || section == VHimg_secLocalOpaqueShelves;
}
void VHimg_PutShelfRecord(const VHimg_writer& w, const VHimg_shelfRecord& s, bool opaque);
bool VHimg_GetShelfRecord(const VHimg_reader& r, VHimg_shelfRecord& s, bool opaque);

// Sections 20 to 26: a named list of code blocks; count main-code offsets
// follow. A rules list that was never created is three zero words.
#define VHIMG_NAMED_CODE_LIST(X) \
    X(uint32_t, nameLength, 0)   \
    X(uint32_t, nameOffset, 0)   \
    X(uint32_t, count, 0)
struct VHimg_namedCodeList {
    VHIMG_RECORD(VHIMG_NAMED_CODE_LIST)
};

// Section 27: a defined function; argumentCount records of
// VHimg_functionArgumentName follow (its shelf-reference arguments).
#define VHIMG_DEFINED_FUNCTION_RECORD(X)                                                 \
    X(uint32_t, nameLength, 0)                                                           \
    X(uint32_t, nameOffset, 0)                                                           \
    X(uint32_t, entryPosition, 0) /* main-code offset; 0 for a function never defined */ \
    X(uint32_t, argumentCount, 0)
struct VHimg_definedFunctionRecord {
    VHIMG_RECORD(VHIMG_DEFINED_FUNCTION_RECORD)
};
#define VHIMG_FUNCTION_ARGUMENT_NAME(X) \
    X(uint32_t, nameLength, 0)          \
    X(uint32_t, nameOffset, 0)          \
    X(uint32_t, slot, 0)
struct VHimg_functionArgumentName {
    VHIMG_RECORD(VHIMG_FUNCTION_ARGUMENT_NAME)
};

// Section 28: an external function (the writer's order); argumentCount
// records of VHimg_externalArgumentRecord follow.
#define VHIMG_EXTERNAL_FUNCTION_RECORD(X)                                              \
    X(uint32_t, nameLength, 0)                                                         \
    X(uint32_t, nameOffset, 0)                                                         \
    X(uint32_t, entryNameLength, 0)                                                    \
    X(uint32_t, entryNameOffset, 0)                                                    \
    X(uint32_t, libraryNameLength, 0)                                                  \
    X(uint32_t, libraryNameOffset, 0)                                                  \
    X(uint32_t, typeWord, 0) /* bits 0-3 return kind; bits 5-15 optional-flag words */ \
    X(uint32_t, returnOpaqueType, 0)                                                   \
    X(uint32_t, argumentCount, 0)
struct VHimg_externalFunctionRecord {
    VHIMG_RECORD(VHIMG_EXTERNAL_FUNCTION_RECORD)
    uint32_t returnKind() const { return typeWord & 0xf; }
    uint32_t optionalFlagWords() const { return (typeWord >> 5) & 0x7ff; }
};
#define VHIMG_EXTERNAL_ARGUMENT_RECORD(X)                                         \
    X(uint32_t, nameLength, 0)                                                    \
    X(uint32_t, nameOffset, 0)                                                    \
    X(uint32_t, kindWord, 0) /* bits 0-3 shelf kind, 4-7 class bits, 8-31 slot */ \
    X(uint32_t, opaqueType, 0)                                                    \
    X(uint32_t, optionalWord,                                                     \
      0) /* 0 required; bit 0 optional, bits 1-5 bit position, 6-31 flags slot */
struct VHimg_externalArgumentRecord {
    VHIMG_RECORD(VHIMG_EXTERNAL_ARGUMENT_RECORD)
};

// Section 29: a catch name; the third word is an argument count, always 0.
#define VHIMG_CATCH_NAME_RECORD(X) \
    X(uint32_t, nameLength, 0)     \
    X(uint32_t, nameOffset, 0)     \
    X(uint32_t, argumentCount, 0)
struct VHimg_catchNameRecord {
    VHIMG_RECORD(VHIMG_CATCH_NAME_RECORD)
};

// Section 30: per catch-block set a word n, then n of these.
#define VHIMG_CATCH_CLAUSE(X)   \
    X(uint32_t, catchNumber, 0) \
    X(uint32_t, codeOffset, 0)
struct VHimg_catchClause {
    VHIMG_RECORD(VHIMG_CATCH_CLAUSE)
};

// Section 34 (count 1).
#define VHIMG_MATCH_MAXIMA(X)  \
    X(uint32_t, matchSlots, 0) \
    X(uint32_t, secondSize, 0)
struct VHimg_matchMaxima {
    VHIMG_RECORD(VHIMG_MATCH_MAXIMA)
};

// Section 35: per table a word n, then n of these in increasing key order.
#define VHIMG_BRANCH_PAIR(X)                                          \
    X(int32_t, key, 0) /* upper bound of the range the pair covers */ \
    X(uint32_t, target, 0) /* main-code offset */
struct VHimg_branchPair {
    VHIMG_RECORD(VHIMG_BRANCH_PAIR)
};

// Section 36 (count 1): a word array of code-block lengths.
// Section 37 (count 1): the version VHimg_codeVersion, the total number of
// code words, then the code words. Jump operands are relative to their own
// position, except the absolute code offsets of opcodes JumpAbsolute,
// StartCodeInput, SetResumePosition and EndDispatch.

// Section 38: a code-location record; pairCount VHimg_codePositionPair follow,
// the most recently recorded first.
#define VHIMG_CODE_LOCATION_RECORD(X)                                      \
    X(uint32_t, fileOffset, 0) /* pool offset of the source file's name */ \
    X(uint32_t, first, 0) /* first main-code offset of the piece */        \
    X(uint32_t, last, 0) /* its last word's offset */                      \
    X(uint32_t, pairCount, 0)
struct VHimg_codeLocationRecord {
    VHIMG_RECORD(VHIMG_CODE_LOCATION_RECORD)
};
#define VHIMG_CODE_POSITION_PAIR(X) \
    X(uint32_t, codeOffset, 0)      \
    X(uint32_t, line, 0)
struct VHimg_codePositionPair {
    VHIMG_RECORD(VHIMG_CODE_POSITION_PAIR)
};

// Sections 39 and 40: a break rule. Section 39 (count 1) is a word n and n
// rules; section 40 (count 256) is, per character 0 to 255, a word n and n rules.
#define VHIMG_BREAK_RULE(X)    \
    X(uint32_t, textLength, 0) \
    X(uint32_t, textOffset, 0) \
    X(uint32_t, codePosition, 0) /* main-code offset of the rule's decision code */
struct VHimg_breakRule {
    VHIMG_RECORD(VHIMG_BREAK_RULE)
};

// Sections 41, 43 and 44 (dispatch tables): header count 1, the word 256,
// then 256 word arrays; or header count 0 and nothing else.
// Sections 42, 45 and 46 (dispatch lists): header count 1, one word array.
// Section 32: per class a word array of 256 words.
