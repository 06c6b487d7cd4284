// The compiled program image: framing and the sections written for a
// program of each translation type, read back through the shared records,
// with every code block walked instruction by instruction.
#include <algorithm>
#include <cstring>
#include <string>

#include "codegen_fixture.h"
#include "compiler/codegen/internal_functions.h"
#include "compiler/codegen/source_positions.h"
#include "compiler/codegen/code_buffers.h"
#include "compiler/codegen/constant_pool.h"
#include "compiler/codegen/emit.h"
#include "compiler/codegen/program_tables.h"
#include "compiler/codegen/rule_headers.h"
#include "compiler/codegen/skeleton.h"
#include "compiler/frontend/keywords.h"
#include "compiler/frontend/token_reader.h"
#include "compiler/frontend/top_level.h"
#include "compiler/codegen/context.h"
#include "image.h"
#include "opcodes.h"
#include "system/errors.h"
#include "vhsys.h"

namespace {

// The low byte comes first: 0x01020304 is stored as 4, 3, 2, 1, and decoding those bytes must give
// the same word back.
TEST(ImageFraming, WordsAreLittleEndian) {
    unsigned char b[4];
    VHimg_EncodeWord(0x01020304, b);
    EXPECT_EQ(b[0], 4);
    EXPECT_EQ(b[3], 1);
    EXPECT_EQ(VHimg_DecodeWord(b), 0x01020304u);
}

TEST(ImageFraming, CountedStringsArePaddedToWholeWords) {
    struct Case {
        std::string text;
        size_t bytes;
    };
    // The size is the four-byte length word plus the text rounded up to a multiple of four:
    // "abcde" takes 4 + 5 = 9, padded to 12, while "abcdefgh" fills 4 + 8 = 12 with no padding.
    // The empty string is the length word alone.
    for (const Case& c : {Case{"", 4}, Case{"abcde", 12}, Case{"abcdefgh", 12}, Case{"a", 8}}) {
        ByteWriter out;
        VHimg_PutCountedString(out.writer(), c.text.data(), static_cast<uint32_t>(c.text.size()));
        ASSERT_EQ(out.bytes.size(), c.bytes) << c.text;
        EXPECT_EQ(VHimg_DecodeWord(out.bytes.data()), c.text.size());
        // The bytes behind the text are padding and must be zero; the length word at the front
        // holds the unpadded length.
        for (size_t i = 4 + c.text.size(); i < out.bytes.size(); ++i) EXPECT_EQ(out.bytes[i], 0);
        ByteReader in{&out.bytes};
        char buffer[16];
        uint32_t n = 0;
        ASSERT_TRUE(VHimg_GetCountedString(in.reader(), buffer, sizeof buffer, n));
        EXPECT_EQ(std::string(buffer, n), c.text);
        // The reader has to consume the padding as well, or the next item in an image would be
        // read from the wrong byte.
        EXPECT_EQ(in.at, out.bytes.size());
    }
}

TEST(ImageFraming, ReadersRefuseWhatDoesNotFit) {
    ByteWriter out;
    VHimg_PutCountedString(out.writer(), "toolong", 7);
    VHimg_PutSectionHeader(out.writer(), 9, 1);
    // Seven characters do not fit a buffer of four, so the read must be refused rather than cut
    // short.
    ByteReader in{&out.bytes};
    char buffer[4];
    uint32_t n = 0;
    EXPECT_FALSE(VHimg_GetCountedString(in.reader(), buffer, sizeof buffer, n));
    // The string takes 4 + 7 bytes padded to 12, so the section header starts at byte 12. It was
    // written with id 9, and asking for id 8 must fail.
    ByteReader again{&out.bytes, 12};
    uint32_t count = 0;
    EXPECT_FALSE(VHimg_GetSectionHeader(again.reader(), 8, count));
    // Cutting the image at 14 bytes leaves two bytes of the header, less than its first word. This
    // time the id asked for is right, so the failure comes from the missing bytes.
    std::vector<unsigned char> shortImage(out.bytes.begin(), out.bytes.begin() + 14);
    ByteReader truncated{&shortImage, 12};
    EXPECT_FALSE(VHimg_GetSectionHeader(truncated.reader(), 9, count));
}

TEST(ImageFraming, RecordsRoundTripInTheirOwnOrder) {
    // The fields get the values 1 to 9 in the order expected in the image, so word i must hold i +
    // 1. A field written out of place shows up as a wrong number at its position.
    VHimg_externalFunctionRecord f;
    f.nameLength = 1;
    f.nameOffset = 2;
    f.entryNameLength = 3;
    f.entryNameOffset = 4;
    f.libraryNameLength = 5;
    f.libraryNameOffset = 6;
    f.typeWord = 7;
    f.returnOpaqueType = 8;
    f.argumentCount = 9;
    ByteWriter out;
    VHimg_PutRecord(out.writer(), f);
    ASSERT_EQ(out.bytes.size(), 36u);
    for (uint32_t i = 0; i < 9; ++i) EXPECT_EQ(VHimg_DecodeWord(out.bytes.data() + 4 * i), i + 1);
    ByteReader in{&out.bytes};
    VHimg_externalFunctionRecord g;
    ASSERT_TRUE(VHimg_GetRecord(in.reader(), g));
    EXPECT_EQ(g.argumentCount, 9u);
    EXPECT_EQ(g.libraryNameOffset, 6u);

    VHimg_shelfRecord s;
    s.nameLength = 3;
    s.nameOffset = 4;
    s.flags = VHimg_shelfFixedSize;
    s.declaredSize = 1;
    s.initialCount = 1;
    s.opaqueType = 2;
    // The same record is written both ways: five words without the opaque type, and six with it as
    // the last word, at byte 20.
    ByteWriter plain, opaque;
    VHimg_PutShelfRecord(plain.writer(), s, false);
    VHimg_PutShelfRecord(opaque.writer(), s, true);
    EXPECT_EQ(plain.bytes.size(), 20u);
    EXPECT_EQ(opaque.bytes.size(), 24u);
    EXPECT_EQ(VHimg_DecodeWord(opaque.bytes.data() + 20), 2u);
    ByteReader plainIn{&plain.bytes};
    VHimg_shelfRecord back;
    // The 9 is there to be overwritten. Reading a plain record has to set the opaque type to 0,
    // not leave whatever the caller's record held before.
    back.opaqueType = 9;
    ASSERT_TRUE(VHimg_GetShelfRecord(plainIn.reader(), back, false));
    EXPECT_EQ(back.initialCount, 1u);
    EXPECT_EQ(back.opaqueType, 0u);

    // Section 6 in the writer's order: type name, creator, library.
    VHimg_opaqueTypeRecord t;
    // Only the three lengths are set, because they are what the checks look at. Each is followed
    // by its offset word, which puts the lengths at bytes 0, 8 and 16 of the 24.
    t.typeNameLength = 1;
    t.creatorNameLength = 3;
    t.libraryNameLength = 5;
    ByteWriter type;
    VHimg_PutRecord(type.writer(), t);
    ASSERT_EQ(type.bytes.size(), 24u);
    EXPECT_EQ(VHimg_DecodeWord(type.bytes.data() + 0), 1u);
    EXPECT_EQ(VHimg_DecodeWord(type.bytes.data() + 8), 3u);
    EXPECT_EQ(VHimg_DecodeWord(type.bytes.data() + 16), 5u);
}

// Reads an image back section by section through the shared records.
struct ImageReader {
    // The reader keeps its own copy of the image, and in points at that copy. This needs bytes to
    // be declared before in, since members are initialised in declaration order. A copied
    // ImageReader would still read through the vector of the one it was copied from.
    explicit ImageReader(const std::vector<unsigned char>& b) : bytes(b), in{&bytes} {}
    std::vector<unsigned char> bytes;
    ByteReader in;
    // Each handle refers to the one ByteReader, so a read through a fresh handle goes on where the
    // last one stopped.
    VHimg_reader r() { return in.reader(); }
    // A failed read is recorded as a test failure but does not stop the reading. The word starts
    // at 0 so that the value returned is defined even then.
    uint32_t Word() {
        uint32_t w = 0;
        EXPECT_TRUE(VHimg_GetWord(r(), w));
        return w;
    }
    // The length is read first so that the string can be sized before its bytes arrive. The limit
    // of 1 << 20 keeps a misread length from asking for a huge string.
    std::string Counted() {
        uint32_t n = 0;
        EXPECT_TRUE(VHimg_GetCountedLength(r(), 1u << 20, n));
        std::string s(n, '\0');
        EXPECT_TRUE(VHimg_GetCountedBytes(r(), s.data(), n));
        return s;
    }
    // Reads the next section header, which must carry the given id, and returns its count. What is
    // being counted differs from section to section, so the caller knows how many words follow.
    // The byte in the failure message is where the reader stands after the attempt.
    uint32_t Header(uint32_t id) {
        uint32_t count = 0;
        EXPECT_TRUE(VHimg_GetSectionHeader(r(), id, count))
            << "section " << id << " at byte " << in.at;
        return count;
    }
    void Skip(size_t words) {
        for (size_t i = 0; i < words; ++i) Word();
    }
};

// What the tests need from an image, filled in by ReadAll. The code of all blocks lies in one
// vector, and a block starts at the sum of the lengths before it. Offsets in the rules lists,
// function entries and positions count from the start of that vector, not from a block.
struct Program {
    uint32_t type;
    std::string pool;
    // Lengths in words, in the order in which the blocks lie in code.
    std::vector<uint32_t> blockLengths;
    std::vector<uint32_t> code;
    // The index is the entry number in section 26. Empty lists keep their place, so an entry
    // number means the same list in each program.
    std::vector<std::vector<uint32_t>> rulesLists;  // section 26 entries: offsets
    uint32_t translationType;
    uint32_t catchStub;
    std::vector<std::pair<std::string, uint32_t>> definedFunctions;
    uint32_t localStreams = 0;  // section 13  // section 27: name, entry
    std::vector<std::pair<uint32_t, uint32_t>> positions;  // (code offset, line) of every record
    struct SourceFile {
        uint32_t index, nameLength, nameOffset, lineCount;
        std::vector<uint32_t> bitmap;
    };
    std::vector<SourceFile> sourceFiles;  // section 4
};

// Reads all 46 sections, checking ids, counts and sizes.
Program ReadAll(const std::vector<unsigned char>& bytes) {
    // The sections are read strictly in ascending order without seeking, so each one must be
    // consumed to its last word even where its contents are not checked. A section read too short
    // or too long makes the next header check fail.
    Program p{};
    ImageReader ir(bytes);
    // The count is of items, not words: the header record and the two strings after it make 3.
    // Section 2 likewise counts two strings and two tables as 4.
    EXPECT_EQ(ir.Header(1), 3u);
    VHimg_programHeader h;
    EXPECT_TRUE(VHimg_GetRecord(ir.r(), h));
    EXPECT_EQ(h.formatNumber, 1000034u);
    EXPECT_EQ(h.targetSystem, VHsys_imageCheckValue);
    p.translationType = h.translationType;
    EXPECT_EQ(ir.Counted(), "");
    EXPECT_EQ(ir.Counted().size(), 4u);  // the platform tag
    EXPECT_EQ(ir.Header(2), 4u);
    EXPECT_EQ(ir.Counted().size(), 256u);
    EXPECT_EQ(ir.Word(), 256u);
    ir.Skip(256);
    EXPECT_EQ(ir.Counted().size(), 256u);
    EXPECT_EQ(ir.Word(), 256u);
    ir.Skip(256);
    uint32_t pages = ir.Header(3);
    for (uint32_t i = 0; i < pages; ++i) {
        // Each page begins with the number of characters in the pages before it. After a first
        // page of 100 characters the second must say 100. The pages therefore join without gaps,
        // and a pool offset can be used directly as an index into the joined string.
        EXPECT_EQ(ir.Word(), p.pool.size());
        p.pool += ir.Counted();
    }
    for (uint32_t files = ir.Header(4), i = 0; i < files; ++i) {
        Program::SourceFile f{};
        f.index = ir.Word();
        f.nameLength = ir.Word();
        f.nameOffset = ir.Word();
        f.lineCount = ir.Word();
        // The bitmap's size is not stored but follows from the line count, rounded up to whole
        // words: 32 lines take one word, 33 take two and an empty file takes none.
        for (uint32_t k = 0; k < (f.lineCount + 31) / 32; ++k) f.bitmap.push_back(ir.Word());
        p.sourceFiles.push_back(f);
    }
    EXPECT_EQ(ir.Header(5), 2u);
    ir.Skip(4);
    EXPECT_EQ(ir.Header(6), 0u);
    // The expected counts of sections 7 to 10. They are the same for all translation types, and
    // the later shelf sections must be empty apart from 13.
    const uint32_t builtins[4] = {11, 3, 20, 0};
    for (uint32_t id = 7; id <= 14; ++id) {
        uint32_t count = ir.Header(id);
        // The markup translations' default external-text-entity code has
        // two local streams, #EQ and #FILENAME, unless the program has its
        // own DEFAULT lists.
        const bool markup = p.translationType >= 1 && p.translationType <= 3;
        // Section 13 depends on the program, so its count is kept for the tests that know which
        // value to expect. Here it just has to be one of the two possible values.
        if (id == 13) {
            p.localStreams = count;
            EXPECT_TRUE(count == 0 || (markup && count == 2)) << count;
        } else {
            EXPECT_EQ(count, id <= 10 ? builtins[id - 7] : 0u) << id;
        }
        for (uint32_t i = 0; i < count; ++i) {
            VHimg_shelfRecord s;
            // Records in the opaque sections have one word more. The flag must agree with the
            // section, or everything after the first record is read out of step.
            EXPECT_TRUE(VHimg_GetShelfRecord(ir.r(), s, VHimg_IsOpaqueShelfSection(id)));
            EXPECT_LE(s.nameOffset + s.nameLength, p.pool.size());
            // The shelves declared in these tests are built-in ones, whose names start with "#".
            // This also shows that the offset leads to the start of a name.
            EXPECT_EQ(p.pool.substr(s.nameOffset, 1), "#");
        }
    }
    EXPECT_EQ(ir.Header(15), 1u);
    ir.Word();
    EXPECT_EQ(ir.Header(16), 1u);
    // Here the count of pairs is a word inside the section. In sections 18 and 19 the header
    // itself gives the number of pairs.
    ir.Skip(2 * ir.Word());
    EXPECT_EQ(ir.Header(17), 1u);
    ir.Skip(2);
    ir.Skip(2 * ir.Header(18));
    ir.Skip(2 * ir.Header(19));
    for (uint32_t id = 20; id <= 25; ++id) {
        uint32_t n = ir.Header(id);
        for (uint32_t i = 0; i < n; ++i) {
            VHimg_namedCodeList list;
            // The record ends where its list of code words begins, and its count says how many
            // there are.
            EXPECT_TRUE(VHimg_GetRecord(ir.r(), list));
            ir.Skip(list.count);
        }
    }
    // One entry for each rules list, whether or not the program has rules for it. An entry holds
    // the offsets of the code blocks to run, in order.
    EXPECT_EQ(ir.Header(26), 39u);
    for (uint32_t i = 0; i < 39; ++i) {
        VHimg_namedCodeList list;
        EXPECT_TRUE(VHimg_GetRecord(ir.r(), list));
        EXPECT_LE(list.nameOffset + list.nameLength, p.pool.size());
        std::vector<uint32_t> offsets;
        for (uint32_t k = 0; k < list.count; ++k) offsets.push_back(ir.Word());
        p.rulesLists.push_back(offsets);
    }
    uint32_t defined = ir.Header(27);
    for (uint32_t i = 0; i < defined; ++i) {
        VHimg_definedFunctionRecord f;
        EXPECT_TRUE(VHimg_GetRecord(ir.r(), f));
        EXPECT_LE(f.nameOffset + f.nameLength, p.pool.size());
        // The entry position cannot be checked yet, because the code comes ten sections later. The
        // name is resolved now, since the pool is complete.
        p.definedFunctions.push_back({p.pool.substr(f.nameOffset, f.nameLength), f.entryPosition});
        // The argument records follow their function directly, so the number to skip depends on
        // the function just read. External functions below are laid out the same way with a
        // different argument record.
        ir.Skip(VHimg_functionArgumentName::wordCount * f.argumentCount);
    }
    uint32_t externals = ir.Header(28);
    for (uint32_t i = 0; i < externals; ++i) {
        VHimg_externalFunctionRecord f;
        EXPECT_TRUE(VHimg_GetRecord(ir.r(), f));
        ir.Skip(VHimg_externalArgumentRecord::wordCount * f.argumentCount);
    }
    uint32_t catches = ir.Header(29);
    ir.Skip(3 * catches);
    uint32_t sets = ir.Header(30);
    // Each set starts with its own count of two-word items.
    for (uint32_t i = 0; i < sets; ++i) ir.Skip(2 * ir.Word());
    EXPECT_EQ(ir.Header(31), 5u);
    // The first of the five words is kept: the start-up code sets its resume position to this
    // offset.
    p.catchStub = ir.Word();
    ir.Skip(4);
    uint32_t classes = ir.Header(32);
    for (uint32_t i = 0; i < classes; ++i) ir.Skip(ir.Word());
    ir.Skip(2 * ir.Header(33));
    EXPECT_EQ(ir.Header(34), 1u);
    ir.Skip(2);
    EXPECT_EQ(ir.Header(35), 0u);
    EXPECT_EQ(ir.Header(36), 1u);
    // The section holds the number of blocks and then the length of each. Their sum must match the
    // word count that section 37 states in front of the code.
    uint32_t blocks = ir.Word();
    uint32_t total = 0;
    for (uint32_t i = 0; i < blocks; ++i) {
        p.blockLengths.push_back(ir.Word());
        total += p.blockLengths.back();
    }
    EXPECT_EQ(ir.Header(37), 1u);
    EXPECT_EQ(ir.Word(), VHimg_codeVersion);
    EXPECT_EQ(ir.Word(), total);
    for (uint32_t i = 0; i < total; ++i) p.code.push_back(ir.Word());
    // Now that the code has been read, each function recorded in section 27 can be checked to
    // start inside it.
    for (const auto& [name, entry] : p.definedFunctions) EXPECT_LT(entry, p.code.size()) << name;
    uint32_t locations = ir.Header(38);
    for (uint32_t i = 0; i < locations; ++i) {
        VHimg_codeLocationRecord rec;
        EXPECT_TRUE(VHimg_GetRecord(ir.r(), rec));
        // A record with no pairs would carry no position, so the writer must not produce one. The
        // offsets in a record are not relative to its first, but none may lie below it.
        EXPECT_GT(rec.pairCount, 0u);
        for (uint32_t k = 0; k < rec.pairCount; ++k) {
            uint32_t offset = ir.Word();
            uint32_t line = ir.Word();
            EXPECT_GE(offset, rec.first);
            p.positions.push_back({offset, line});
        }
    }
    EXPECT_EQ(ir.Header(39), 1u);
    ir.Skip(3 * ir.Word());
    EXPECT_EQ(ir.Header(40), 256u);
    // There are 256 lists here, and each states its own number of three-word items.
    for (int c = 0; c < 256; ++c) ir.Skip(3 * ir.Word());
    for (uint32_t id = 41; id <= 46; ++id) {
        uint32_t count = ir.Header(id);
        // Sections 41, 43 and 44 may be empty; when present they hold one table of 256 counted
        // lists. Sections 42, 45 and 46 must be there with a single counted list each.
        bool table = id == 41 || id == 43 || id == 44;
        if (table && count == 1) {
            EXPECT_EQ(ir.Word(), 256u);
            for (int c = 0; c < 256; ++c) ir.Skip(ir.Word());
        } else if (!table) {
            EXPECT_EQ(count, 1u);
            ir.Skip(ir.Word());
        }
    }
    // The last header check says nothing about what follows it, so the end of the image is
    // compared too.
    EXPECT_EQ(ir.in.at, bytes.size()) << "bytes after the last section";
    return p;
}

// The count of an instruction's frame descriptor (0 without one): it
// stands where the 'n' stands among the operands (after the called
// function, for a Call).
uint32_t DescriptorCount(const VHvm_opcodeInfo& info, const uint32_t* instruction) {
    // Word 0 is the opcode, so operands start at 1. The position moves along with the letters:
    // behind one 'S', the count stands at word 3.
    uint32_t at = 1;
    for (const char* f = info.fixup; *f; ++f) {
        // A bracketed domain describes the operand beside it and takes up no words, so the
        // position stays as it is.
        if (*f == '[') {
            f = VHvm_DomainEnd(f);
            continue;
        }
        if (*f == 'n') return instruction[at];
        // 'S' and 'I' operands are two words wide; each other letter stands for one.
        at += *f == 'S' || *f == 'I' ? 2 : 1;
    }
    return 0;
}

// Walks every code block by the instruction table's lengths: each block is
// made of whole instructions, every opcode is one of the 499 and every jump
// lands inside its own block on an instruction.
void WalkCode(const Program& p) {
    // The offset of the current block in the whole code. Positions inside the loop are relative to
    // it, and adding the block's length at the end gives the next block.
    uint32_t start = 0;
    for (uint32_t length : p.blockLengths) {
        // Jumps are collected and checked after the walk, because a forward jump leads to an
        // instruction that has not been reached yet.
        std::vector<bool> isStart(length, false);
        std::vector<std::pair<uint32_t, int32_t>> jumps;
        uint32_t at = 0;
        while (at < length) {
            uint32_t opcode = p.code[start + at];
            // The opcode indexes the table on the next line, so this has to stop the walk instead
            // of just recording a failure.
            ASSERT_LT(opcode, VHvm_opcodeCount) << "at " << start + at;
            const VHvm_opcodeInfo& info = VHvm_opcodeTable[opcode];
            isStart[at] = true;
            uint32_t words = info.length;
            // The table gives the fixed length, including the opcode. A frame descriptor adds its
            // own words: a fixed length of 4 with a count of 2 makes 6.
            words += DescriptorCount(info, &p.code[start + at]);
            uint32_t position = 1;
            for (const char* f = info.fixup; *f; ++f) {
                if (*f == '[') {
                    // An operand's domain: the loader checks it.
                    f = VHvm_DomainEnd(f);
                    continue;
                }
                // A jump is a signed distance counted from the word that holds it, not from the
                // opcode. An operand at word 10 holding -4 leads to word 6.
                if (*f == 'J')
                    jumps.push_back(
                        {at + position, static_cast<int32_t>(p.code[start + at + position])});
                if (*f == 'S' || *f == 'I') {
                    // The kind is in the top five bits of the first word and the mode in the low
                    // five of the second. The pair 0x18000002, 1 gives kind 3 and mode 1, which is
                    // a valid global reference.
                    uint32_t kind = p.code[start + at + position] >> 27;
                    uint32_t mode = p.code[start + at + position + 1] & 31;
                    bool global = mode == 1 || mode == 5 || mode == 8 || mode == 11;
                    bool local = mode == 2 || mode == 6 || mode == 9 || mode == 12;
                    bool bound = mode == 3 || mode == 4 || mode == 7 || mode == 10 || mode == 13;
                    // Global modes go with kinds 1 to 4 and local modes with 5 to 8. The bound
                    // modes accept any kind, and a mode in none of the three groups fails.
                    EXPECT_TRUE((global && kind >= 1 && kind <= 4) ||
                                (local && kind >= 5 && kind <= 8) || bound)
                        << "opcode " << opcode << " at " << start + at << " kind " << kind
                        << " mode " << mode;
                }
                position += *f == 'S' || *f == 'I' ? 2 : 1;
            }
            at += words;
        }
        // The walk has to end exactly on the block's length. An instruction that reaches over the
        // end leaves the position beyond it.
        ASSERT_EQ(at, length) << "block at " << start << " ends inside an instruction";
        for (auto [operand, distance] : jumps) {
            // Computed in signed 64 bits, so that a jump to before the block shows as a negative
            // number and does not wrap round to a large one.
            int64_t target = static_cast<int64_t>(operand) + distance;
            ASSERT_GE(target, 0);
            ASSERT_LT(target, static_cast<int64_t>(length));
            EXPECT_TRUE(isStart[static_cast<size_t>(target)])
                << "jump into an instruction at " << start + operand;
        }
        start += length;
    }
}

using ImageTest = CodegenTest;

TEST_F(ImageTest, ProcessProgramWithoutRulesWarnsAndHasTheSkeleton) {
    // The generator is driven directly, without a source text: the type is set, the shelves
    // declared, and the skeleton and the find-end code made before the image is written.
    VHcgn_SetTranslationType(5);
    VHcgn_DeclareBuiltinShelves(5);
    VHcgn_GenerateProgramSkeleton(5, 0, 0, nullptr);
    VHcgn_GenerateFindEndCode(5);
    Program p = ReadAll(WriteImage());
    EXPECT_EQ(p.translationType, 5u);
    bool warned = false;
    for (const Diagnostic& d : diagnostics)
        if (d.code == 2113 && d.severity == 0 &&
            d.text ==
                "No PROCESS-START, PROCESS, or PROCESS-END rules were specified, so no action will "
                "be taken.")
            warned = true;
    EXPECT_TRUE(warned);
    // SYSTEM-START holds the stream set-up block first, then the language block.
    ASSERT_EQ(p.rulesLists[35].size(), 2u);
    EXPECT_EQ(p.code[p.rulesLists[35][0]], VHop_SetResumePosition);
    // The operand is an absolute offset, and it must be the one that section 31 gives in its first
    // word.
    EXPECT_EQ(p.code[p.rulesLists[35][0] + 1], p.catchStub);
    // Entry 34, the process driver: only the counters block.
    ASSERT_EQ(p.rulesLists[34].size(), 1u);
    // Entry 12, the find driver: the find-body block.
    ASSERT_EQ(p.rulesLists[12].size(), 1u);
    // Entries 37 and 38 repeat MARKED-SECTION IGNORE (never created here).
    EXPECT_TRUE(p.rulesLists[37].empty());
    WalkCode(p);
}

TEST_F(ImageTest, EveryTranslationTypeGivesWellFormedCode) {
    for (uint32_t type = 1; type <= 5; ++type) {
        SCOPED_TRACE(type);
        // The fixture is already set up when the body starts, and the modules keep what was
        // generated. Each round therefore closes them and starts afresh; the last round is closed
        // by the fixture itself.
        TearDown();
        SetUp();
        VHcgn_SetTranslationType(type);
        VHcgn_DeclareBuiltinShelves(type);
        // The default external-text-entity code of the markup translations
        // calls the repeat-scan function.
        VHcgn_GenerateInternalFunctions();
        // The second argument selects the markup parser. Types 4 and 5 pass 0, and the markup
        // types 1 to 3 pass 1.
        VHcgn_GenerateProgramSkeleton(type, type == 4 || type == 5 ? 0 : 1, 0, nullptr);
        VHcgn_GenerateFindEndCode(type);
        Program p = ReadAll(WriteImage());
        EXPECT_EQ(p.translationType, type);
        EXPECT_EQ(p.localStreams, type <= 3 ? 2u : 0u);
        WalkCode(p);
    }
}

TEST_F(ImageTest, AProgramWithAllFiveDefaultTextEntityListsGetsNoDefaultCode) {
    // Runs once without any of the lists and once with all five, so that the same checks show both
    // the default code and its absence.
    for (bool all : {false, true}) {
        SCOPED_TRACE(all);
        TearDown();
        SetUp();
        VHcgn_SetTranslationType(2);
        VHcgn_DeclareBuiltinShelves(2);
        VHcgn_GenerateInternalFunctions();
        // The DEFAULT lists of EXTERNAL-TEXT-ENTITY #IMPLIED, #CAPACITY,
        // #CHARSET, #SYNTAX and #DTD.
        // A list exists once a rule is attached to it.
        if (all)
            for (uint32_t kind : {17u, 19u, 21u, 23u, 25u}) {
                // A minimal rule: one block attached to the list, with a body of two opcodes.
                // SucceedPattern comes first so that the checks below can recognise the block by
                // its opening word.
                VHcgn_BeginCodeBlock();
                VHcgn_AttachCodeToRulesList(VHcgn_GetRulesList(kind), VHcgn_placeBack);
                VHcgn_EmitOpcode(VHop_SucceedPattern, VHcgn_mainCode);
                VHcgn_EmitOpcode(VHop_EndRuleBody, VHcgn_mainCode);
                VHcgn_EndCodeBlock();
            }
        VHcgn_GenerateProgramSkeleton(2, 1, 0, nullptr);
        Program p = ReadAll(WriteImage());
        WalkCode(p);
        // The lookup block's two local streams come with the default code.
        EXPECT_EQ(p.localStreams, all ? 0u : 2u);
        bool startsCode = false;
        // These are entry numbers of section 26, which differ from the numbers that GetRulesList
        // takes above.
        for (uint32_t entry : {5u, 14u, 16u, 18u, 20u}) {
            if (all) {
                // With a rule of its own, each list must hold that block alone; a second offset
                // would mean that the default code had been added after it.
                ASSERT_EQ(p.rulesLists[entry].size(), 1u) << entry;
                EXPECT_EQ(p.code[p.rulesLists[entry][0]], VHop_SucceedPattern) << entry;
                continue;
            }
            ASSERT_EQ(p.rulesLists[entry].size(), 1u) << entry;
            // All five entries refer to one shared block, so the default code is generated once
            // and each offset equals that of entry 5.
            EXPECT_EQ(p.rulesLists[entry][0], p.rulesLists[5][0]);
            startsCode = p.code[p.rulesLists[entry][0]] == VHop_StartCodeInput;
            EXPECT_TRUE(startsCode) << entry;
        }
    }
}

TEST_F(ImageTest, ConflictingOutputModesEmitTheUnifyingInstruction) {
    // #MAIN-OUTPUT TEXT-MODE and #PROCESS-OUTPUT BINARY-MODE: (BuiltinModifierConflict, 14) for
    // the mode, nothing for the buffering.
    VHcgn_SetTranslationType(5);
    VHcgn_DeclareBuiltinShelves(5);
    std::string path = WriteFile("p.qtl", "HAS TEXT-MODE HAS BINARY-MODE\n");
    OpenMain(path);
    // The property parsers work on the current token, so the first one has to be read before they
    // are called. They share the token stream, and the second parser goes on where the first
    // stopped.
    VHcfe_NextToken();
    VHcgn_ParseMainOutputProperties(nullptr);
    VHcgn_ParseBuiltinStreamProperties(nullptr, VHcfe_kwH_PROCESS_OUTPUT);
    VHcgn_GenerateProgramSkeleton(5, 0, 0, nullptr);
    Program p = ReadAll(WriteImage());
    WalkCode(p);
    int unifying = 0;
    // The loop ends one word early because a match is followed by a look at its operand in the
    // next word.
    for (size_t i = 0; i + 1 < p.code.size(); ++i)
        if (p.code[i] == VHop_BuiltinModifierConflict) {
            ++unifying;
            EXPECT_EQ(p.code[i + 1], 14u);
        }
    // Exactly one, since the two outputs differ in their mode but not in their buffering.
    EXPECT_EQ(unifying, 1);
}

TEST_F(ImageTest, RepeatedPropertyIsReportedOnce) {
    std::string path = WriteFile("p.qtl", "HAS TEXT-MODE HAS TEXT-MODE\n");
    OpenMain(path);
    VHcfe_NextToken();
    // Two calls for the same output give the parser both properties. No image is written, because
    // the test is about the diagnostics alone.
    VHcgn_ParseMainOutputProperties(nullptr);
    VHcgn_ParseMainOutputProperties(nullptr);
    int repeated = 0;
    for (const Diagnostic& d : diagnostics)
        if (d.code == 2092) {
            ++repeated;
            // The detail has to name the group of properties, not the keyword that was repeated.
            EXPECT_NE(d.detail.find("<text/binary mode>"), std::string::npos) << d.detail;
        }
    EXPECT_EQ(repeated, 1);
}

}  // namespace

namespace {

// Compiles a program through the front end's top-level loop.
class ProgramTest : public CodegenTest {
  protected:
    // Takes a source text through the whole path: file, top-level parse, skeleton, find-end code,
    // image. The skeleton has to follow the parse, since the translation type, the parser selector
    // and the rules come from there. It compiles into the modules' present state, so a test that
    // compiles again restarts the fixture first.
    Program Compile(const std::string& source) {
        std::string path = WriteFile("prog.qtl", source);
        OpenMain(path);
        // The context is tied to this frame and action information, so all three live until the
        // skeleton has been generated.
        VHcgn_compileFrame frame{};
        VHcgn_actionInfo info{};
        VHcgn_codeGenContext context{};
        VHcgn_InitActionListContext(&context, &frame, &info);
        VHcfe_ParseTopLevel(&context, 1, 1, nullptr);
        VHcgn_GenerateProgramSkeleton(VHcfe_TranslationType(), VHcfe_MarkupParserSelector(), 0,
                                      &context);
        VHcgn_GenerateFindEndCode(VHcfe_TranslationType());
        return ReadAll(WriteImage());
    }
    // The code of the PROCESS rules (section 26 entry 34 after the counters block).
    static std::vector<uint32_t> RuleCode(const Program& p, size_t rule) {
        // The list's first offset is the counters block, so rule 0 is at index 1. The list holds
        // no lengths, so the block is found by adding up block lengths until the sum equals its
        // start: with lengths 10, 20 and 30, a start of 30 is the third block.
        uint32_t start = p.rulesLists[34][1 + rule];
        uint32_t offset = 0;
        for (uint32_t length : p.blockLengths) {
            if (offset == start)
                return std::vector<uint32_t>(p.code.begin() + start,
                                             p.code.begin() + start + length);
            offset += length;
        }
        // An offset that is not the start of a block fails the test, and the caller gets an empty
        // vector.
        ADD_FAILURE() << "no block at " << start;
        return {};
    }
    // The arguments are in the order in which instructions carry them, length before offset, which
    // is the reverse of substr.
    static std::string PoolText(const Program& p, uint32_t length, uint32_t offset) {
        return p.pool.substr(offset, length);
    }
};

TEST_F(ProgramTest, OutputOfLiteralTextInAProcessRule) {
    Program p = Compile("process\n   output \"Hello%n\"\n");
    for (const Diagnostic& d : diagnostics)
        EXPECT_NE(d.severity, 1u) << d.code << " " << d.text << " " << d.detail;
    // The defined functions of a program without functions of its own are
    // the compiler's: the repeat-scan function, entered at its resume
    // position, and the parse wrapper, entered at its frame.
    ASSERT_EQ(p.definedFunctions.size(), 2u);
    EXPECT_EQ(p.definedFunctions[0].first, "#internal repeat-scan source emit 2048 chars");
    EXPECT_EQ(p.code[p.definedFunctions[0].second], VHop_SetResumePosition);
    EXPECT_EQ(p.definedFunctions[1].first, "#internal sgml-parse generic wrapper function");
    EXPECT_EQ(p.code[p.definedFunctions[1].second], VHop_PushFrame);
    WalkCode(p);
    // The counters block and one rule.
    ASSERT_EQ(p.rulesLists[34].size(), 2u);
    std::vector<uint32_t> code = RuleCode(p, 0);
    // (PushFrame, sizes, exit), two placeholders, then (WriteConstant, 6, offset) of "Hello\n".
    ASSERT_GE(code.size(), 12u);
    EXPECT_EQ(code[0], VHop_PushFrame);
    EXPECT_EQ(code[4], VHop_SkipPlaceholder);
    EXPECT_EQ(code[6], VHop_SkipPlaceholder);
    EXPECT_EQ(code[8], VHop_WriteConstant);
    EXPECT_EQ(PoolText(p, code[9], code[10]), "Hello\n");
    EXPECT_EQ(code[11], VHop_PopFrame);
    EXPECT_EQ(code[12], VHop_EndRuleBody);
    // The exit code follows the body; PushFrame's third operand names it.
    EXPECT_EQ(p.code[code[3]], VHop_PopFrame);
    // The exit is an absolute offset, so it is looked up in the code of the whole program and not
    // in the rule's own block.
    EXPECT_EQ(p.code[code[3] + 1], VHop_LeaveBody);
}

TEST_F(ProgramTest, TheRepeatScanFunctionFeedsRunsOfItsScanInputToSgml) {
    Program p = Compile("process\n   output \"a\"\n");
    ASSERT_EQ(p.definedFunctions.size(), 2u);
    const uint32_t x = p.definedFunctions[0].second;
    // The furthest word read below is c[31], the resume position, so the function's code must
    // reach at least that far.
    ASSERT_LT(x + 40, p.code.size());
    const uint32_t* c = &p.code[x];
    // The addition wraps modulo 2^32, which makes backward jumps work on unsigned words: word 27
    // holds 0xffffffe7, that is -25, and leads to word 2.
    auto target = [&](uint32_t at) { return at + c[at]; };  // relative jump at word `at`
    // X: SetResumePosition E; Y: PushMark; a run of 1 to 2048 characters of
    // any class (class block 0, mask 127) with T and F.
    EXPECT_EQ(c[0], VHop_SetResumePosition);
    const uint32_t y = 2;
    EXPECT_EQ(c[y], VHop_PushMark);
    EXPECT_EQ(std::vector<uint32_t>(c + 3, c + 6),
              (std::vector<uint32_t>{VHop_PushTwoConstants, 1, 2048}));
    EXPECT_EQ(std::vector<uint32_t>(c + 6, c + 9),
              (std::vector<uint32_t>{VHop_MatchClassRun, 0, 127}));
    // T: the run captured in slot 0 as "#HWS" (the program's only pattern
    // variable, number 0), on to G; F: the mark dropped, on to K.
    const uint32_t t = 11, f = 15, g = 17;
    // Words 9 and 10 are the two jumps of the class run, the first for a match and the second for
    // none. The capture with its jump takes words 11 to 14, and dropping the mark with its jump 15
    // and 16, so both paths are clear of G at 17.
    EXPECT_EQ(target(9), t);
    EXPECT_EQ(target(10), f);
    EXPECT_EQ(std::vector<uint32_t>(c + t, c + t + 3),
              (std::vector<uint32_t>{VHop_CaptureSinceMark, 0, 0}));
    EXPECT_EQ(target(t + 3), g);
    EXPECT_EQ(c[f], VHop_DropMark);
    // G: the capture written out, #SGML fed, the captures cleared, and
    // back to Y while input is left.
    EXPECT_EQ(std::vector<uint32_t>(c + g, c + g + 5),
              (std::vector<uint32_t>{VHop_OutputCapture, 0, 0, 1026, 0xffffffffu}));
    EXPECT_EQ(c[g + 5], VHop_FeedSgmlStream);
    // The two words between are operands of FeedSgmlStream and are not checked.
    EXPECT_EQ(c[g + 8], VHop_ClearAllCaptures);
    EXPECT_EQ(c[g + 9], VHop_BranchIfMoreInput);
    // The branch has two jumps as well: word 27 is taken while input is left, and word 28 when
    // there is none.
    EXPECT_EQ(target(g + 10), y);
    // K: return; E, the resume position: leave.
    const uint32_t k = g + 12;
    EXPECT_EQ(target(g + 11), k);
    EXPECT_EQ(target(f + 1), k);
    EXPECT_EQ(c[k], VHop_Return);
    EXPECT_EQ(c[k + 1], VHop_EndRuleBody);
    // Unlike the jumps, the resume position is absolute, so the function's own start is added: k +
    // 2 is 31, which makes it x + 31.
    EXPECT_EQ(c[1], x + k + 2);
    EXPECT_EQ(c[k + 2], VHop_Leave);
}

TEST_F(ProgramTest, HaltAssertAndNotReached) {
    struct Case {
        const char* source;
        std::vector<uint32_t> body;  // the words after the placeholders, up to PopFrame
        const char* text;  // the message pushed by PushText, if any
    };
    // Constant conditions are settled during compilation: an assertion that holds leaves no code,
    // and one that fails leaves the message and AssertFailed without a test. A halt with no value
    // pushes 1. A text of one character is written by WriteCharacter with no pool entry, while
    // "ab" goes through the pool.
    const Case cases[] = {
        {"process halt with 3\n", {VHop_PushConstant, 3, VHop_Halt, 1}, nullptr},
        {"process halt\n", {VHop_PushConstant, 1, VHop_Halt, 1}, nullptr},
        {"process halt-everything with 0\n", {VHop_PushConstant, 0, VHop_Halt, 2}, nullptr},
        {"process assert 1 = 2 message \"boom\"\n",
         {VHop_PushText, 4, 0, VHop_AssertFailed},
         "boom"},
        {"process assert 1 = 1 message \"boom\"\n", {}, nullptr},
        {"process assert \"a\" != \"a\"\n",
         {VHop_PushText, 29, 0, VHop_AssertFailed},
         "user-defined assertion failed"},
        {"process not-reached\n",
         {VHop_PushText, 37, 0, VHop_AssertFailed},
         "attempted to execute unreachable code"},
        {"process output \"x\" put #error \"ab\"\n",
         {VHop_WriteCharacter, 'x', VHop_PushStreamOutputSet, 0x18000002, 1, VHop_WriteConstant, 2,
          0, VHop_PopOutputSet},
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        // Each case is a program of its own, so neither the pool nor the rules of the case before
        // may be left over.
        TearDown();
        SetUp();
        Program p = Compile(c.source);
        for (const Diagnostic& d : diagnostics)
            EXPECT_NE(d.severity, 1u) << d.code << " " << d.text << " " << d.detail;
        WalkCode(p);
        std::vector<uint32_t> code = RuleCode(p, 0);
        // The body starts at word 8, after the four words of PushFrame and two placeholders of two
        // words each.
        size_t end = 8;
        // PopFrame has to be followed directly by EndRuleBody to count as the end, because a
        // single word of that value could be an operand.
        while (end + 1 < code.size() &&
               !(code[end] == VHop_PopFrame && code[end + 1] == VHop_EndRuleBody))
            ++end;
        std::vector<uint32_t> body(code.begin() + 8,
                                   code.begin() + static_cast<std::ptrdiff_t>(end));
        // The whole block as numbers, shown when the size is wrong, since the comparison by word
        // is not reached then.
        std::string words;
        for (uint32_t w : code) words += std::to_string(w) + " ";
        ASSERT_EQ(body.size(), c.body.size()) << words;
        for (size_t i = 0; i < body.size(); ++i) {
            // Where a text lies in the pool depends on what else was put there, so the table has 0
            // for it. Such a 0 is recognised by the text length before it, one of 2, 4, 29 and 37;
            // after any other word a 0 is compared as it is.
            if (c.body[i] == 0 && i > 0 &&
                (body[i - 1] == 4 || body[i - 1] == 29 || body[i - 1] == 37 || body[i - 1] == 2))
                continue;  // a pool offset
            EXPECT_EQ(body[i], c.body[i]) << "word " << i;
        }
        if (c.text != nullptr) {
            // PushText is the first instruction of these bodies, so words 1 and 2 are the
            // message's length and offset.
            EXPECT_EQ(PoolText(p, body[1], body[2]), c.text);
        }
    }
}

TEST_F(ProgramTest, UpperCaseKeywordsCompileAlike) {
    Program p = Compile("PROCESS\n   OUTPUT \"Hello%n\"\n");
    WalkCode(p);
    // The opcode at word 8 shows that the rule and its action were recognised; the text itself is
    // checked in the lower-case test.
    std::vector<uint32_t> code = RuleCode(p, 0);
    ASSERT_GE(code.size(), 11u);
    EXPECT_EQ(code[8], VHop_WriteConstant);
}

TEST_F(ProgramTest, EachActionRecordsItsLine) {
    Program p = Compile("process\n  output \"a\"\n\n  not-reached\n");
    std::vector<uint32_t> code = RuleCode(p, 0);
    // Recorded positions count from the start of the whole code, so the offsets inside the rule
    // need the start of its block added.
    uint32_t start = p.rulesLists[34][1];
    // output "a" is (WriteCharacter, 'a') at +8, not-reached (PushText, ..., AssertFailed) at +10.
    ASSERT_EQ(code[8], VHop_WriteCharacter);
    ASSERT_EQ(code[10], VHop_PushText);
    bool output = false, notReached = false;
    for (auto [offset, line] : p.positions) {
        if (offset == start + 8 && line == 2) output = true;
        if (offset == start + 10 && line == 4) notReached = true;
    }
    EXPECT_TRUE(output);
    EXPECT_TRUE(notReached);
}

// The offsets of the source-position instructions in the code, by walking
// it instruction by instruction.
std::vector<uint32_t> SourcePositions(const Program& p) {
    std::vector<uint32_t> found;
    // Blocks consist of whole instructions and follow each other directly, so the code can be
    // walked as one stream without the block lengths.
    for (uint32_t at = 0; at < p.code.size();) {
        const VHvm_opcodeInfo& info = VHvm_opcodeTable[p.code[at]];
        if (p.code[at] == VHop_SourcePosition) found.push_back(at);
        // Stepping by full instructions keeps an operand with the same value as the opcode from
        // being taken for a position.
        at += info.length + DescriptorCount(info, &p.code[at]);
    }
    return found;
}

// With debugging information each action line gets one position (file,
// line - 1, column - 1, kind 1) and the file's lines are kept in section 4;
// without it nothing of this is in the image.
TEST_F(ProgramTest, SourcePositionsFollowTheDebuggingFlag) {
    const std::string source =
        "process\n   output \"a\" output \"b\"\n" + std::string(30, '\n') + "   output \"c\"\n";
    Program plain = Compile(source);
    EXPECT_TRUE(SourcePositions(plain).empty());
    EXPECT_TRUE(plain.sourceFiles.empty());

    TearDown();
    SetUp();
    // SetUp has initialised the tables with 0, so they are initialised again with debugging on,
    // before anything is compiled. The source-file table is not part of the fixture, so this test
    // also closes it at the end.
    VHcgn_InitProgramTables(1);
    VHcgn_InitSourceFiles();
    Program p = Compile(source);
    std::vector<uint32_t> at = SourcePositions(p);
    ASSERT_EQ(at.size(), 2u);  // the two actions of line 2 share one
    EXPECT_EQ(std::vector<uint32_t>(p.code.begin() + at[0] + 1, p.code.begin() + at[0] + 5),
              (std::vector<uint32_t>{0, 1, 0, 1}));
    EXPECT_EQ(std::vector<uint32_t>(p.code.begin() + at[1] + 1, p.code.begin() + at[1] + 5),
              (std::vector<uint32_t>{0, 32, 0, 1}));
    ASSERT_EQ(p.sourceFiles.size(), 1u);
    const Program::SourceFile& f = p.sourceFiles[0];
    EXPECT_EQ(f.index, 0u);
    EXPECT_EQ(f.lineCount, 33u);
    // Lines 2 (twice) and 33: bit 1 of the first word, bit 0 of the second.
    EXPECT_EQ(f.bitmap, (std::vector<uint32_t>{2, 1}));
    EXPECT_LE(f.nameOffset + f.nameLength, p.pool.size());
    VHcgn_TermSourceFiles();
}

// The file and source-function modifiers reach the instructions that open
// the source: ScanNamedFile scans a named file, OutputFile copies one out,
// PrepareExternalSource prepares the call of a function that returns a
// source. Each case names the instruction and the operands it must carry.
TEST_F(ProgramTest, SourceModifiersReachTheOpeningInstruction) {
    // Put in front of each case, including those that do not call it, so that all programs differ
    // in the rule's body alone.
    const char* external =
        "define external source function src (value stream a) as \"src\" in function-library "
        "\"l\"\n";
    struct Case {
        const char* body;
        uint32_t opcode;
        std::vector<uint32_t> operands;
    };
    // The last two operands are mode and buffering. The mode is 14 for text and 13 for binary or
    // when none is given; the buffering is 15 for unbuffered and 16 for buffered or when none is
    // given. The order in which the modifiers are written makes no difference. ScanNamedFile has
    // one more operand in front.
    const Case cases[] = {
        {"do scan file \"a\" match any done", VHop_ScanNamedFile, {0xffffffffu, 13, 16}},
        {"do scan text-mode unbuffered file \"a\" match any done",
         VHop_ScanNamedFile,
         {0xffffffffu, 14, 15}},
        {"do scan unbuffered binary-mode file \"a\" match any done",
         VHop_ScanNamedFile,
         {0xffffffffu, 13, 15}},
        {"do when buffered text-mode file \"a\" matches \"x\" done",
         VHop_ScanNamedFile,
         {0xffffffffu, 14, 16}},
        {"output file \"a\"", VHop_OutputFile, {13, 16}},
        {"output text-mode file \"a\"", VHop_OutputFile, {14, 16}},
        {"output unbuffered file \"a\"", VHop_OutputFile, {13, 15}},
        {"output binary-mode unbuffered file \"a\"", VHop_OutputFile, {13, 15}},
        {"output src(\"x\")", VHop_PrepareExternalSource, {13, 16}},
        {"output text-mode src(\"x\")", VHop_PrepareExternalSource, {14, 16}},
        {"do scan unbuffered text-mode src(\"x\") match any done",
         VHop_PrepareExternalSource,
         {14, 15}},
        {"submit buffered src(\"x\")", VHop_PrepareExternalSource, {13, 16}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        TearDown();
        SetUp();
        Program p = Compile(std::string(external) + "process\n   " + c.body + "\n");
        for (const Diagnostic& d : diagnostics)
            EXPECT_NE(d.severity, 1u) << d.code << " " << d.text << " " << d.detail;
        WalkCode(p);
        std::vector<uint32_t> code = RuleCode(p, 0);
        std::vector<std::vector<uint32_t>> found;
        std::vector<uint32_t> opcodes;
        for (size_t at = 0; at < code.size();) {
            const VHvm_opcodeInfo& info = VHvm_opcodeTable[code[at]];
            size_t words = info.length;
            if (std::strchr(info.fixup, 'n') != nullptr) words += code[at + 1];
            opcodes.push_back(code[at]);
            // The table's length includes the opcode, so the operands run from the next word to
            // the end of the fixed part.
            if (code[at] == c.opcode)
                found.emplace_back(code.begin() + at + 1, code.begin() + at + info.length);
            at += words;
        }
        // One opening instruction for each source; a second would mean that it is opened twice.
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found[0], c.operands);
        // A source that a function returns is scanned where it stands (12)
        // or written out (232) after the call (34).
        if (c.opcode == 384) {
            // The search for the scan or the output starts at the call, so one that stands before
            // it does not count.
            auto call = std::find(opcodes.begin(), opcodes.end(), 34u);
            ASSERT_NE(call, opcodes.end());
            EXPECT_TRUE(std::find(call, opcodes.end(), 12u) != opcodes.end() ||
                        std::find(call, opcodes.end(), 232u) != opcodes.end());
        }
    }
}

}  // namespace
