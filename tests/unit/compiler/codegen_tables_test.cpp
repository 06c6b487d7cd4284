// Program tables and their sections: rules lists, rule-header name tables,
// code-location records.
#include <cstring>
#include <string>

#include "codegen_fixture.h"
#include "compiler/codegen/code_buffers.h"
#include "compiler/codegen/code_locations.h"
#include "compiler/codegen/emit.h"
#include "compiler/codegen/program_tables.h"
#include "compiler/codegen/rule_headers.h"
#include "system/errors.h"

namespace {

using TablesTest = CodegenTest;

uint32_t WordAt(const std::vector<unsigned char>& b, size_t word) {
    return VHimg_DecodeWord(b.data() + 4 * word);
}

TEST_F(TablesTest, RulesListIsCreatedOnce) {
    VHcgn_rulesList* a = VHcgn_GetRulesList(VHcgn_rkProcess);
    EXPECT_EQ(VHcgn_GetRulesList(VHcgn_rkProcess), a);
    EXPECT_EQ(std::string(a->name, a->nameLength), "PROCESS");
    EXPECT_EQ(VHcgn_FindRulesList(VHcgn_rkProcessEnd), nullptr);
    EXPECT_EQ(VHsys_RunGuarded([] { VHcgn_GetRulesList(46); }), 0);
}

TEST_F(TablesTest, ExactAndFoldedNameTables) {
    VHcgn_rulesList* p1 = VHcgn_InternElementName("para", 4);
    VHcgn_rulesList* p2 = VHcgn_InternElementName("para", 4);
    VHcgn_rulesList* p3 = VHcgn_InternElementName("PARA", 4);
    EXPECT_EQ(p1, p2);
    EXPECT_NE(p1, p3);
    EXPECT_EQ(p1->number, 0u);
    EXPECT_EQ(p3->number, 1u);
    char a[] = "Para";
    char b[] = "PARA";
    VHcgn_rulesList* f1 = VHcgn_InternFoldedElementName(a, 4);
    VHcgn_rulesList* f2 = VHcgn_InternFoldedElementName(b, 4);
    EXPECT_EQ(f1, f2);
    EXPECT_EQ(std::string(f1->name, 4), "PARA");  // stored folded
    // Both exact names get a rule, so nothing needs #IMPLIED.
    p1->rules.push_back(10);
    p3->rules.push_back(20);
    f1->rules.push_back(30);
    ByteWriter exact, folded;
    VHcgn_WriteElementRuleNames(exact.writer());
    VHcgn_WriteFoldedElementRuleNames(folded.writer());
    EXPECT_EQ(WordAt(exact.bytes, 0), 20u);
    EXPECT_EQ(WordAt(exact.bytes, 1), 2u);
    // The folded entry matches two exact entries and the table was hit.
    EXPECT_EQ(WordAt(folded.bytes, 0), 21u);
    EXPECT_EQ(WordAt(folded.bytes, 1), 1u);
    EXPECT_EQ(WordAt(folded.bytes, 4), 1u);  // one code block
    EXPECT_EQ(WordAt(folded.bytes, 5), 30u);
}

TEST_F(TablesTest, FoldedTableNeverHitWritesNoEntries) {
    char a[] = "x";
    VHcgn_InternFoldedEntityName(a, 1);
    VHcgn_InternEntityName("x", 1);
    VHcgn_InternEntityName("X", 1);
    ByteWriter folded;
    VHcgn_WriteFoldedEntityRuleNames(folded.writer());
    EXPECT_EQ(folded.bytes.size(), 8u);
    EXPECT_EQ(WordAt(folded.bytes, 1), 0u);
}

TEST_F(TablesTest, ElementNameWithoutRulesEndsTheCompilation) {
    VHcgn_InternElementName("undefined", 9);
    ByteWriter out;
    EXPECT_EQ(VHsys_RunGuarded([&] { VHcgn_WriteElementRuleNames(out.writer()); }), 0);
    ASSERT_FALSE(diagnostics.empty());
    EXPECT_EQ(diagnostics.back().code, 2108);
    EXPECT_EQ(diagnostics.back().detail,
              "The generic identifier 'undefined' was referenced in the program but was never "
              "defined and there "
              "are no #IMPLIED ELEMENT rules.");
}

TEST_F(TablesTest, ElementNameWithoutRulesTakesTheImpliedRules) {
    VHcgn_rulesList* e = VHcgn_InternElementName("p", 1);
    VHcgn_GetRulesList(VHcgn_rkImplied)->rules.push_back(77);
    ByteWriter out;
    VHcgn_WriteElementRuleNames(out.writer());
    EXPECT_EQ(e->rules.size(), 1u);
    EXPECT_EQ(WordAt(out.bytes, 5), 77u);
}

TEST_F(TablesTest, AttachingAtFrontAndBack) {
    VHcgn_rulesList* list = VHcgn_GetRulesList(VHcgn_rkSystemStart);
    VHcgn_AttachRule(list, 5, 1, 0, VHcgn_placeBack, nullptr);
    VHcgn_AttachRule(list, 6, 1, 0, VHcgn_placeBack, nullptr);
    VHcgn_AttachRule(list, 4, 1, 0, VHcgn_placeFront, nullptr);
    ASSERT_EQ(list->rules.size(), 3u);
    EXPECT_EQ(list->rules[0], 4u);
    EXPECT_EQ(list->rules[2], 6u);
}

TEST_F(TablesTest, ConflictCheckOfCheckedRules) {
    // An unconditional rule after an unconditional first one conflicts.
    VHcgn_rulesList* list = VHcgn_GetRulesList(VHcgn_rkSgmlComment);
    VHcgn_AttachRule(list, 5, 1, 1, VHcgn_placeBack, nullptr);
    VHcgn_AttachRule(list, 6, 0, 1, VHcgn_placeBack, nullptr);
    ASSERT_FALSE(diagnostics.empty());
    EXPECT_EQ(diagnostics.back().code, 2038);
    EXPECT_EQ(list->rules.size(), 2u);  // attached all the same
}

TEST_F(TablesTest, CreatedButEmptyRulesListIsAnInternalError) {
    VHcgn_SetTranslationType(5);
    VHcgn_GetRulesList(VHcgn_rkFindBody)->rules.push_back(1);
    VHcgn_GetRulesList(VHcgn_rkEpilogStart);
    VHcgn_PrepareRulesListNames();
    ByteWriter out;
    EXPECT_EQ(VHsys_RunGuarded([&] { VHcgn_WriteRulesLists(out.writer()); }), 0);
}

TEST_F(TablesTest, ProcessDriverEntryCombinesItsLists) {
    VHcgn_SetTranslationType(5);
    VHcgn_GetRulesList(VHcgn_rkFindBody)->rules.push_back(1);
    VHcgn_GetRulesList(VHcgn_rkProcessStart)->rules.push_back(10);
    VHcgn_GetRulesList(VHcgn_rkProcess)->rules.push_back(20);
    VHcgn_GetRulesList(VHcgn_rkProcessEnd)->rules.push_back(30);
    VHcgn_PrepareRulesListNames();
    ByteWriter out;
    VHcgn_WriteRulesLists(out.writer());
    // 12 never-created lists (3 words each), the find driver (4), nine
    // more lists, six pairs, then entry 34.
    size_t at = 2 + 12 * 3 + 4 + 9 * 3 + 12 * 3;
    EXPECT_EQ(WordAt(out.bytes, at + 1 - 1 + 0), 7u);  // the name "PROCESS"
    EXPECT_EQ(WordAt(out.bytes, at + 2), 3u);
    EXPECT_EQ(WordAt(out.bytes, at + 3), 10u);
    EXPECT_EQ(WordAt(out.bytes, at + 4), 20u);
    EXPECT_EQ(WordAt(out.bytes, at + 5), 30u);
    for (const Diagnostic& d : diagnostics) EXPECT_NE(d.code, 2113);
}

TEST_F(TablesTest, RemovedCodeShiftsThePositionPairs) {
    VHcgn_BeginRuleCodeRecord(0, 0, 1, 0);
    for (int i = 0; i < 4; ++i) VHcgn_EmitOpcode(VHop_EndRuleBody, VHcgn_mainCode);
    VHcgn_AddCodePositionPair(4, 0, 2);  // the action at 4
    VHcgn_EmitPlaceholder(VHcgn_mainCode);  // 4, 5
    VHcgn_AddCodePositionPair(6, 0, 3);  // the action at 6
    VHcgn_EmitOpcode(VHop_EndRuleBody, VHcgn_mainCode);
    VHcgn_RemoveMainCodeRange(4, 6);  // the placeholder was not needed
    VHcgn_EndRuleCodeRecord(VHcgn_GetMainCodePosition());
    ByteWriter out;
    VHcgn_WriteCodeLocations(out.writer());
    // One record: first 0, last 4, the newest pair first: (4, 3) moved down
    // with its code, (4, 2), then the first pair (0, 1).
    EXPECT_EQ(WordAt(out.bytes, 1), 1u);
    EXPECT_EQ(WordAt(out.bytes, 4), 4u);
    ASSERT_EQ(WordAt(out.bytes, 5), 3u);
    EXPECT_EQ(WordAt(out.bytes, 6), 4u);
    EXPECT_EQ(WordAt(out.bytes, 7), 3u);
    EXPECT_EQ(WordAt(out.bytes, 8), 4u);
    EXPECT_EQ(WordAt(out.bytes, 9), 2u);
    EXPECT_EQ(WordAt(out.bytes, 10), 0u);
    EXPECT_EQ(WordAt(out.bytes, 11), 1u);
}

TEST_F(TablesTest, RemovedCodeDropsOlderPairsAtTheSameOffset) {
    VHcgn_BeginRuleCodeRecord(0, 0, 1, 0);
    VHcgn_EmitOpcode(VHop_EndRuleBody, VHcgn_mainCode);
    VHcgn_AddCodePositionPair(1, 0, 2);  // an action that emitted nothing
    VHcgn_AddCodePositionPair(1, 0, 3);  // the next action at the same offset
    VHcgn_EmitPlaceholder(VHcgn_mainCode);  // 1, 2
    VHcgn_AddCodePositionPair(3, 0, 4);
    VHcgn_EmitOpcode(VHop_EndRuleBody, VHcgn_mainCode);
    VHcgn_RemoveMainCodeRange(1, 3);
    VHcgn_EndRuleCodeRecord(VHcgn_GetMainCodePosition());
    ByteWriter out;
    VHcgn_WriteCodeLocations(out.writer());
    // (1, 4) moved down; (1, 3) is kept, (1, 2) before it at the same offset
    // dropped; (0, 1) stays.
    ASSERT_EQ(WordAt(out.bytes, 5), 3u);
    EXPECT_EQ(WordAt(out.bytes, 7), 4u);
    EXPECT_EQ(WordAt(out.bytes, 9), 3u);
    EXPECT_EQ(WordAt(out.bytes, 11), 1u);
}

TEST_F(TablesTest, RecordsKeepTheirPairsWhenOthersFollow) {
    // A closed record with relocated side-segment pairs, one left open when
    // the next begins, and an open last record: each is written with its
    // own pairs, newest first.
    VHcgn_BeginRuleCodeRecord(0, 0, 1, 0);
    VHcgn_AddCodePositionPair(2, 0, 2);
    VHcgn_AddCodePositionPair(3, 1, 3);
    VHcgn_RelocateCodePositionPairs(10);  // side pairs (10, 2), (11, 3)
    VHcgn_EndRuleCodeRecord(12);
    VHcgn_BeginRuleCodeRecord(12, 0, 5, 0);
    VHcgn_AddCodePositionPair(13, 0, 6);
    VHcgn_BeginRuleCodeRecord(20, 0, 8, 0);  // the second is not closed
    VHcgn_AddCodePositionPair(21, 0, 9);
    EXPECT_EQ(VHcgn_CodeLocationCount(), 3u);
    ByteWriter out;
    VHcgn_WriteCodeLocations(out.writer());
    // Header id, count; then per record file, first, last, pair count and
    // its pairs (offset, line).
    const std::vector<uint32_t> expected = {
        3,  // records
        0, 0,  11, 5, 11, 3, 10, 2, 3, 3, 2, 2, 0, 1,  // closed
        0, 12, 12, 2, 13, 6, 12, 5,  // left open
        0, 20, 20, 2, 21, 9, 20, 8,  // open last
    };
    ASSERT_EQ(out.bytes.size(), 4 * (expected.size() + 1));
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(WordAt(out.bytes, i + 1), expected[i]) << i;
}

}  // namespace
