// The function table's records and the layout of image sections 27 and 28:
// what no end-to-end case can see, since external functions do not run yet.
#include <cstring>
#include <string>
#include <vector>

#include "codegen_fixture.h"
#include "compiler/codegen/function_table.h"
#include "compiler/frontend/keywords.h"

namespace {

class FunctionTableTest : public CodegenTest {
  protected:
    void SetUp() override {
        CodegenTest::SetUp();
        VHcgn_InitFunctionTable();
    }
    void TearDown() override {
        VHcgn_TermFunctionTable();
        CodegenTest::TearDown();
    }

    // The sections 27 and 28 as 32-bit words.
    std::vector<uint32_t> Sections() {
        ByteWriter out;
        VHcgn_WriteFunctionTables(out.writer());
        std::vector<uint32_t> words(out.bytes.size() / 4);
        for (size_t i = 0; i < words.size(); ++i)
            words[i] = out.bytes[4 * i] | out.bytes[4 * i + 1] << 8 | out.bytes[4 * i + 2] << 16 |
                       static_cast<uint32_t>(out.bytes[4 * i + 3]) << 24;
        return words;
    }
};

TEST_F(FunctionTableTest, ADeclaredNameYieldsOneRecordAndOneOrdinal) {
    VHcgn_functionRecord* a = VHcgn_NewFunctionRecord("F", 1, 0, 0);
    VHcgn_functionRecord* b = VHcgn_NewFunctionRecord("G", 1, 0, 0);
    EXPECT_EQ(VHcgn_NewFunctionRecord("F", 1, 0, 0), a);
    EXPECT_EQ(a->ordinal, 0u);
    EXPECT_EQ(b->ordinal, 1u);
    EXPECT_EQ(VHcgn_FindFunction("G", 1, 0), b);
    EXPECT_EQ(VHcgn_FindFunction("G", 1, 1), nullptr);
    // The lists give ordinals of their own.
    VHcgn_functionRecord* e = VHcgn_NewFunctionRecord("E", 1, 1, 0);
    EXPECT_EQ(e->ordinal, 0u);
    EXPECT_EQ(e->callClassFlag, 1u);
    EXPECT_EQ(a->callClassFlag, 0u);
}

TEST_F(FunctionTableTest, ManyNamesEachFindTheirFirstRecord) {
    // Enough names to grow the index several times, names that are prefixes
    // of others, and a name longer than the index keeps in its blocks.
    std::vector<VHcgn_functionRecord*> made;
    for (int i = 0; i < 3000; ++i) {
        std::string name = "f" + std::to_string(i);
        made.push_back(VHcgn_NewFunctionRecord(name.data(), name.size(), i % 2, 0));
    }
    std::string longName(20000, 'n');
    VHcgn_functionRecord* longRecord =
        VHcgn_NewFunctionRecord(longName.data(), longName.size(), 0, 0);
    for (int i = 0; i < 3000; ++i) {
        std::string name = "f" + std::to_string(i);
        ASSERT_EQ(VHcgn_FindFunction(name.data(), name.size(), 0), made[i]) << name;
        EXPECT_EQ(VHcgn_FindFunction(name.data(), name.size(), 1), nullptr);
    }
    EXPECT_EQ(made[1500]->ordinal, 750u);  // the odd ones went to the external list
    EXPECT_EQ(VHcgn_FindFunction(longName.data(), longName.size(), 0), longRecord);
    EXPECT_EQ(VHcgn_FindFunction(longName.data(), longName.size() - 1, 0), nullptr);
    EXPECT_EQ(VHcgn_FindFunction("f", 1, 0), nullptr);
    EXPECT_EQ(VHcgn_FindFunction("f30000", 6, 0), nullptr);
    // A compiler-internal record stays the one a name finds; a record made
    // with its name later goes after it, and a third request gives that one.
    made[7]->compilerInternal = 1;
    VHcgn_functionRecord* second = VHcgn_NewFunctionRecord("f7", 2, 0, 0);
    EXPECT_NE(second, made[7]);
    EXPECT_EQ(made[7]->bucketLink, second);
    EXPECT_EQ(VHcgn_FindFunction("f7", 2, 0), made[7]);
    EXPECT_EQ(VHcgn_NewFunctionRecord("f7", 2, 0, 0), second);
}

TEST_F(FunctionTableTest, SeventeenOptionalArgumentsTakeTwoFlagWords) {
    VHcgn_functionRecord* f = VHcgn_NewFunctionRecord("X", 1, 1, 0);
    f->defined = f->declared = 1;
    f->returnKind = VHcgn_returnCounter;
    f->library = VHcgn_AllocLibraryRecord();
    VHcgn_argumentRecord** tail = &f->arguments;
    for (uint32_t i = 0; i < 17; ++i) {
        VHcgn_argumentRecord* a = VHcgn_AllocArgumentRecord();
        a->classBits = VHcgn_classValue;
        a->shelfKind = a->subtype = 2;
        a->frameKind = 0;
        a->frameIndex = f->frameCounts[0]++;
        a->optional = 1;
        a->optionalIndex = f->optionalCount++;
        *tail = a;
        tail = &a->next;
    }
    f->argumentCount = 17;
    std::vector<uint32_t> w = Sections();
    // Section 27 is empty: header {27, 0}; section 28 follows.
    ASSERT_GE(w.size(), 4u + 9u + 17u * 5u);
    EXPECT_EQ(w[0], 27u);
    EXPECT_EQ(w[1], 0u);
    EXPECT_EQ(w[2], 28u);
    EXPECT_EQ(w[3], 1u);
    const uint32_t* record = &w[4];
    EXPECT_EQ(record[6] & 0xfu, 2u);  // return kind
    EXPECT_EQ((record[6] >> 5) & 0x7ffu, 2u);  // two optional-flag words
    EXPECT_EQ(record[8], 17u);
    const uint32_t* first = record + 9;
    const uint32_t* last = record + 9 + 16 * 5;
    // The first argument's slot is the highest (counted from the last one).
    EXPECT_EQ(first[2] >> 8, 16u);
    EXPECT_EQ(last[2] >> 8, 0u);
    // The first flags word takes the highest counter slot above the
    // arguments; the 17th argument owns the low pair of the second word.
    EXPECT_EQ(first[4], 1u | 0u << 1 | 18u << 6);
    EXPECT_EQ(last[4], 1u | 0u << 1 | 17u << 6);
}

TEST_F(FunctionTableTest, DefinedFunctionsListTheirShelfReferenceArguments) {
    VHcgn_functionRecord* f = VHcgn_NewFunctionRecord("Y", 1, 0, 0);
    f->defined = f->declared = 1;
    f->entryPosition = 40;
    VHcgn_argumentRecord* value = VHcgn_AllocArgumentRecord();
    value->classBits = VHcgn_classValue;
    value->frameKind = 0;
    value->frameIndex = f->frameCounts[0]++;
    VHcgn_argumentRecord* a = VHcgn_AllocArgumentRecord();
    a->classBits = VHcgn_classModifiable;
    a->frameKind = 3;
    a->frameIndex = f->frameCounts[3]++;
    a->nameHandle = 7;
    VHcgn_argumentRecord* b = VHcgn_AllocArgumentRecord();
    b->classBits = VHcgn_classReadOnly;
    b->frameKind = 3;
    b->frameIndex = f->frameCounts[3]++;
    b->nameHandle = 9;
    value->next = a;
    a->next = b;
    f->arguments = value;
    f->argumentCount = 3;
    std::vector<uint32_t> w = Sections();
    ASSERT_GE(w.size(), 2u + 4u + 6u + 2u);
    EXPECT_EQ(w[0], 27u);
    EXPECT_EQ(w[1], 1u);
    EXPECT_EQ(w[4], 40u);  // entry position
    EXPECT_EQ(w[5], 2u);  // two shelf-reference arguments
    EXPECT_EQ(w[7], 7u);
    EXPECT_EQ(w[8], 1u);  // slot of the first counts from the last
    EXPECT_EQ(w[10], 9u);
    EXPECT_EQ(w[11], 0u);
    EXPECT_EQ(w[12], 28u);
    EXPECT_EQ(w[13], 0u);
}

}  // namespace
