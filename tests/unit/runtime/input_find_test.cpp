// FIND rules at run time, in hand-assembled cross translations run through
// the real run entry: rule dispatch by the first unread byte, unmatched text
// copied through, literals split across input files, captures written by
// %x, and the end-of-input code.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "requests.h"
#include "vm_fixture.h"

using namespace qt_vm_test;

namespace {

// A code block with labels: jump operands name a label and become the
// distance from the operand word to it.
struct Code {
    std::vector<uint32_t> words;
    std::map<std::string, uint32_t> labels;
    // Pairs of the operand word's index and the label it names, kept until done() because a label
    // may be defined after the jump to it.
    std::vector<std::pair<uint32_t, std::string>> jumps;

    Code& op(std::initializer_list<uint32_t> w) {
        words.insert(words.end(), w);
        return *this;
    }
    Code& jump(const std::string& label) {
        // The operand's index is recorded before its placeholder is pushed, so it points at the
        // placeholder itself.
        jumps.emplace_back(static_cast<uint32_t>(words.size()), label);
        words.push_back(0);
        return *this;
    }
    Code& label(const std::string& name) {
        labels[name] = static_cast<uint32_t>(words.size());
        return *this;
    }
    std::vector<uint32_t> done() {
        // In literalRule the operand for "S" is word 4 and the label is word 9, so the distance is
        // 5. A backward jump wraps around as an unsigned value, and at() throws when a label was
        // not defined.
        for (auto [at, name] : jumps) words[at] = labels.at(name) - at;
        return words;
    }
};

// A minimal cross translation without rules. The constructor lays down the start, body and end
// code, and rule() then adds blocks and enters them in the FIND table, so its calls may come at
// any time before the image is built.
struct CrossProgram {
    ImageBuilder image;
    uint32_t stub = 0;

    CrossProgram() {
        image.translationType = 4;
        // This must be the first block added: the start sentinel takes code word 0, which puts
        // this instruction at word 1.
        image.addBlock(
            {VHop_PassUnmatchedByte});  // code word 1: the terminal entry of every rule list
        stub = AddMainOutputStart(image, {},
                                  {VHop_BindMainInput, 13, 16, VHop_BindProcessInput, 13, 16});
        uint32_t findStart = image.addBlock(
            {VHop_SetResumePosition, stub, VHop_BeginScanningContext, VHop_SelectFindTables,
             VHop_ScanMainInput, VHop_PushScope, 0, VHop_EndRuleBody});
        uint32_t findBody =
            image.addBlock({VHop_SetResumePosition, stub, VHop_Submit, 0, VHop_EndRuleBody});
        uint32_t findEnd =
            image.addBlock({VHop_EndScanningContext, VHop_PopScope, VHop_EndRuleBody});
        uint32_t endOfInput = image.addBlock({VHop_FlushPendingText, VHop_EndOfScan});
        // The process rule is given as three code indexes in the order start, body, end.
        image.rulesLists[12] = {findStart, findBody, findEnd};
        // One empty list for each byte value, so a byte without a registered rule finds no
        // candidates.
        image.findTable.assign(256, {});
        image.findEndList = {endOfInput};
        image.markStackSize = 4;
    }
    // A rule whose code the caller gives; registered for its first bytes.
    void rule(Code code, const std::string& firstBytes) {
        // One copy of the code serves every listed byte. Rules are appended, so for a shared first
        // byte they stand in the order of the rule() calls. The unsigned char keeps bytes above
        // 127 from becoming negative indexes.
        uint32_t at = image.addBlock(code.done());
        for (unsigned char c : firstBytes) image.findTable[c].push_back(at);
    }
};

// FIND "text" OUTPUT "replacement"
Code literalRule(CrossProgram& p, const std::string& text, const std::string& replacement) {
    uint32_t t = p.image.text(text);
    uint32_t r = p.image.text(replacement);
    Code c;
    // The two jump operands belong to MatchText: the first is taken on a match and the second on a
    // failure.
    c.op({VHop_PushMark, VHop_MatchText, static_cast<uint32_t>(text.size()), t})
        .jump("S")
        .jump("F");
    // The failure path gives back the mark pushed at the start before the rule fails, as the
    // success path does with DropMark, so repeated attempts do not fill the mark stack.
    c.label("F").op({VHop_RestoreAndDropMark}).jump("X");
    c.label("X").op({VHop_FailRule});
    // Text that was passed over is flushed before the replacement is written; otherwise "a " could
    // come out behind "dog".
    c.label("S").op({VHop_FlushPendingText, VHop_DropMark}).jump("B");
    c.label("B").op(
        {VHop_WriteConstant, static_cast<uint32_t>(replacement.size()), r, VHop_EndRuleBody});
    return c;
}

class FindTest : public VmTest {
  protected:
    RunResult runWith(const CrossProgram& p,
                      const std::vector<std::pair<std::string, std::string>>& inputs) {
        std::string path = writeFile("prog.img", p.image.build());
        std::vector<std::string> names;
        for (auto& [name, content] : inputs)
            names.push_back(
                writeFile(name, std::vector<unsigned char>(content.begin(), content.end())));
        // The pointers are taken after names has its final size. Taken earlier, they could dangle
        // when the vector grows and moves its strings.
        std::vector<const char*> pointers;
        for (const std::string& n : names) pointers.push_back(n.c_str());
        return runFileWithInputs(path, pointers);
    }
    // Takes the paths as they are and creates no input, so a test can name a file that does not
    // exist. The output file is read back after the run whatever its status, and a file that
    // cannot be opened leaves the output empty.
    RunResult runFileWithInputs(const std::string& path, const std::vector<const char*>& inputs) {
        std::string outputPath = directory + "/out.txt";
        VHvm_runRequest request{};
        request.programName = path.c_str();
        request.programKind = -1;
        request.mainOutput = VHvm_streamBinding{nullptr, outputPath.c_str(), 4, 0};
        request.secondOutput = VHvm_streamBinding{nullptr, outputPath.c_str(), 4, 1};
        request.errorOutput = VHvm_streamBinding{nullptr, "*standard error*", -7, 0};
        request.inputFiles = const_cast<const char**>(inputs.data());
        request.inputFileCount = static_cast<int32_t>(inputs.size());
        RunResult result{};
        result.status = VHvm_RunCompiledProgram(&request);
        std::FILE* f = std::fopen(outputPath.c_str(), "rb");
        if (f != nullptr) {
            char buffer[4096];
            size_t n;
            while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
                result.output.append(buffer, n);
            std::fclose(f);
        }
        return result;
    }
};

TEST_F(FindTest, ALiteralRuleReplacesAndCopiesTheRest) {
    CrossProgram p;
    p.rule(literalRule(p, "cat", "dog"), "c");
    RunResult r = runWith(p, {{"in.txt", "a cat, a catalog"}});
    EXPECT_EQ(r.status, VHvm_runNormal);
    EXPECT_EQ(r.output, "a dog, a dogalog");
}

TEST_F(FindTest, ALiteralSplitAcrossTwoInputFilesMatches) {
    CrossProgram p;
    p.rule(literalRule(p, "cat", "dog"), "c");
    // The match begins with "ca" at the end of the first file and is completed by the "t" of the
    // second. The closing "ca" is a partial match at the end of all input and has to be copied
    // through.
    RunResult r = runWith(p, {{"a.txt", "a ca"}, {"b.txt", "t, a catalog ca"}});
    EXPECT_EQ(r.status, VHvm_runNormal);
    EXPECT_EQ(r.output, "a dog, a dogalog ca");
}

TEST_F(FindTest, WithoutRulesTheInputIsCopiedThrough) {
    CrossProgram p;
    // Clearing the table makes the builder write section 41 with a count of 0, which differs from
    // a table of 256 empty lists.
    p.image.findTable.clear();
    RunResult r = runWith(p, {{"in.txt", "nothing to find\n"}});
    EXPECT_EQ(r.status, VHvm_runNormal);
    EXPECT_EQ(r.output, "nothing to find\n");
}

TEST_F(FindTest, TheFirstRuleThatMatchesWins) {
    CrossProgram p;
    p.rule(literalRule(p, "cat", "1"), "c");
    p.rule(literalRule(p, "ca", "2"), "c");
    p.rule(literalRule(p, "c", "3"), "c");
    // For "ca " the first rule fails and the second must start again at the "c"; for "c " the
    // third does. "cc" gives two separate matches, hence "33".
    RunResult r = runWith(p, {{"in.txt", "cat ca c cc"}});
    EXPECT_EQ(r.output, "1 2 3 33");
}

TEST_F(FindTest, ALongInputIsScannedInABoundedBuffer) {
    CrossProgram p;
    p.rule(literalRule(p, "cat", "dog"), "c");
    std::string input, expected;
    // The input grows to 80,000 bytes with a match in every four, so matches fall on many
    // different buffer positions. The check is on the output, which must have no byte lost or
    // doubled.
    for (int i = 0; i < 20000; ++i) {
        input += "xcat";
        expected += "xdog";
    }
    RunResult r = runWith(p, {{"in.txt", input}});
    EXPECT_EQ(r.output, expected);
}

TEST_F(FindTest, ACaptureIsWrittenByTheBody) {
    // FIND letter+ => w OUTPUT "<%x(w)>"
    CrossProgram p;
    // The class has one word for each byte value, 1 for members. It is the first class added, so
    // the code refers to it as class 0.
    std::vector<uint32_t> letters(256, 0);
    for (int c = 'a'; c <= 'z'; ++c) letters[static_cast<size_t>(c)] = 1;
    p.image.classes.push_back(letters);
    uint32_t name = p.image.text("w");
    p.image.patternVariables.push_back({1, name});
    p.image.matchSlots = 1;
    uint32_t open = p.image.text("<"), close = p.image.text(">");
    Code c;
    // The first mark is for the whole match and the second for the start of the capture. The
    // constants 1 and 0x7FFFFFFF bound the run, giving "one or more letters".
    c.op({VHop_PushMark, VHop_PushMark, VHop_PushTwoConstants, 1, 0x7FFFFFFF, VHop_MatchClassRun, 0,
          1})
        .jump("C")
        .jump("F");
    c.label("C").op({VHop_CaptureSinceMark, 0, 0}).jump("S");
    // A failed run gives back both marks in reverse order: F drops the inner one, G restores from
    // the outer one, and X clears the captures before the rule fails.
    c.label("F").op({VHop_DropMark}).jump("G");
    c.label("G").op({VHop_RestoreAndDropMark}).jump("X");
    c.label("X").op({VHop_ClearAllCaptures, VHop_FailRule});
    c.label("S").op({VHop_FlushPendingText, VHop_DropMark}).jump("B");
    // The captures are cleared after the body has written them, so the next match starts without
    // the old text.
    c.label("B").op({VHop_WriteConstant, 1, open, VHop_OutputCapture, 0, 0, 0, 0xFFFFFFFF,
                     VHop_WriteConstant, 1, close, VHop_ClearAllCaptures, VHop_EndRuleBody});
    std::string first;
    // A match can begin with any letter of the class, so the rule is registered for all 26.
    for (int ch = 'a'; ch <= 'z'; ++ch) first += static_cast<char>(ch);
    p.rule(c, first);
    RunResult r = runWith(p, {{"in.txt", "ab 12 cde"}});
    EXPECT_EQ(r.status, VHvm_runNormal);
    // Each run is taken whole, giving "<ab>" and not "<a><b>". Spaces and digits have empty lists
    // and pass through.
    EXPECT_EQ(r.output, "<ab> 12 <cde>");
}

TEST_F(FindTest, ADispatchEntryThatIsNoInstructionStartIsACorruptedProgram) {
    struct BadEntry {
        const char* name;
        bool inEndList;
        int32_t offset;  // from the rule's start
    };
    // In the rule's code, word 2 is the length operand of MatchText and word 3 its text offset, so
    // neither starts an instruction. The offset -1 selects code word 0, the sentinel.
    for (const BadEntry& bad :
         {BadEntry{"operand word", false, 2}, BadEntry{"past the code", false, 100000},
          BadEntry{"end list operand", true, 3}, BadEntry{"code word 0", false, -1}}) {
        CrossProgram p;
        Code c = literalRule(p, "cat", "dog");
        // Read before the rule is added, this is the index at which its block will start.
        uint32_t at = p.image.nextBlockStart();
        p.rule(c, "c");
        uint32_t wrong = bad.offset < 0 ? 0 : at + static_cast<uint32_t>(bad.offset);
        // The input "a cat" has no 'x', so the error expected for a bad table entry cannot depend
        // on that entry being dispatched.
        if (bad.inEndList)
            p.image.findEndList = {wrong};
        else
            p.image.findTable['x'] = {wrong};
        // The cases share one fixture. Without this, a 5004 left by an earlier case would satisfy
        // the check for a later one.
        diagnostics.clear();
        RunResult r = runWith(p, {{"in.txt", "a cat"}});
        EXPECT_EQ(r.status, VHvm_runErrors) << bad.name;
        EXPECT_TRUE(reported(5004)) << bad.name;
    }
}

TEST_F(FindTest, AMissingSecondInputFileIsReportedWhenTheFirstIsUsedUp) {
    CrossProgram p;
    p.rule(literalRule(p, "cat", "dog"), "c");
    std::string path = writeFile("prog.img", p.image.build());
    std::string first = writeFile("a.txt", {'a', ' ', 'c', 'a', 't'});
    std::string missing = directory + "/missing.txt";
    RunResult r = runFileWithInputs(path, {first.c_str(), missing.c_str()});
    EXPECT_EQ(r.status, VHvm_runErrors);
    // The first file's text has already been processed when the second fails to open, so its
    // output is expected despite the error status.
    EXPECT_EQ(r.output, "a dog");
    EXPECT_TRUE(reported(6124));
}

}  // namespace
