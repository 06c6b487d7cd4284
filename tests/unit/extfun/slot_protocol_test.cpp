// The slot protocol of the external-function interfaces as a table, run
// against the test library (tests/extlib): each row is a script for
// xl_script and the lines it writes, one a slot call with the result and the
// failure indicator read right after it. The rows cover null pointers
// (15), negative lengths (5), slots that an interface does not offer or
// handles of the wrong kind (74), the indicator cleared by the next good
// slot, and the version check (compatible below 126). Outside the table: a
// library function that leaves a value stack changed is an internal error.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../runtime/vm_fixture.h"
#include "requests.h"
#include "system/errors.h"
#include "system/libraries.h"
#include "vm/stacks.h"
#include "zqxf.h"

using namespace qt_vm_test;

namespace {

// One external function in section 28, its texts in the image's pool.
ImageBuilder::ExternalFunction Function(ImageBuilder& image, const std::string& name,
                                        const std::string& entry, const std::string& library,
                                        uint32_t resultKind) {
    ImageBuilder::ExternalFunction f;
    f.record.nameLength = static_cast<uint32_t>(name.size());
    f.record.nameOffset = image.text(name);
    f.record.entryNameLength = static_cast<uint32_t>(entry.size());
    f.record.entryNameOffset = image.text(entry);
    f.record.libraryNameLength = static_cast<uint32_t>(library.size());
    f.record.libraryNameOffset = image.text(library);
    f.record.typeWord = resultKind;
    return f;
}

// A VALUE argument of the object type (2 counter, 4 stream), the given number
// of entries below the top of its stack.
VHimg_externalArgumentRecord ValueArgument(ImageBuilder& image, const std::string& name,
                                           uint32_t objectType, uint32_t offset) {
    VHimg_externalArgumentRecord a;
    a.nameLength = static_cast<uint32_t>(name.size());
    a.nameOffset = image.text(name);
    a.kindWord = objectType | 16u | offset << 8;
    return a;
}

// XL-SCRIPT (value stream script, value counter n) as "xl_script" in the test
// library, called once with the script and 7 by the process rule; what it
// writes goes to the main output.
ImageBuilder ScriptImage(const std::string& script) {
    ImageBuilder image = HelloSkeleton({});
    ImageBuilder::ExternalFunction f = Function(image, "XL-SCRIPT", "xl_script", QT_EXTLIB_PATH, 0);
    f.arguments.push_back(ValueArgument(image, "SCRIPT", 4, 0));
    f.arguments.push_back(ValueArgument(image, "N", 2, 0));
    image.externalFunctions.push_back(f);
    uint32_t text = image.text(script);
    image.blocks.back() = {VHop_SetResumePosition,
                           image.stubs[0],
                           VHop_PushText,
                           static_cast<uint32_t>(script.size()),
                           text,
                           VHop_PushConstant,
                           7,
                           VHop_CallExternal,
                           0,
                           VHop_EndRuleBody};
    return image;
}

struct SlotRow {
    const char* script;
    const char* output;
};

class SlotProtocol : public VmTest, public ::testing::WithParamInterface<SlotRow> {};

TEST_P(SlotProtocol, EverySlotAnswersWithItsFailureIndicator) {
    RunResult r = run(ScriptImage(GetParam().script));
    EXPECT_EQ(r.status, VHvm_runNormal);
    EXPECT_EQ(r.output, GetParam().output);
    EXPECT_FALSE(reported(VHsys_codeInternalError));
}

// clang-format off
const SlotRow kRows[] = {
    // The version check: every version below 126 is compatible.
    {"version 0;version 1;version 125;version 126;version -1",
     "version 0 -> 1\nversion 1 -> 1\nversion 125 -> 1\nversion 126 -> 0\nversion -1 -> 1\n"},
    {"alwaystrue", "alwaystrue -> 1\n"},
    {"apiversion", "apiversion -> [Quintrel External Function API v1.24] length 36\n"},
    // Null pointers: 15.
    {"alloc null;string", "alloc null -> null fi=15\nstring -> null\n"},
    {"free null", "free null -> 0 fi=14\n"},
    {"out null 3", "out null 3\n\n-> 0 fi=15\n"},
    {"byname counter null", "byname counter null -> 0 fi=15\n"},
    {"fault null", "fault null -> 0 fi=15\n"},
    {"log null 0 'c'", "log null 0 'c' -> 0 fi=15\n"},
    {"throw null 'm'", "throw null 'm' -> 0 fi=15\n"},
    {"counterarg 2;keyitem null", "counterarg 2 -> 1\nkeyitem null -> 0 fi=15\n"},
    {"streamarg 1;text 1;read 4 null",
     "streamarg 1 -> 1\ntext 1 -> [streamarg 1;text 1;read 4 null]\n"
     "read 4 null -> 0 [] at end 1 fi=15\n"},
    // Negative lengths: 5.
    {"allocn -1 'x'", "allocn -1 'x' -> null fi=5\n"},
    {"tempn -2 'x'", "tempn -2 'x' -> null fi=5\n"},
    {"out 'ab' -1", "out 'ab' -1\n\n-> 0 fi=5\n"},
    {"write 'ab' -1", "write 'ab' -1\n\n-> 0 fi=5\n"},
    {"log 'x' 0 'c' -1", "log 'x' 0 'c' -1 -> 0 fi=5\n"},
    {"throw 'id' 'm' -1", "throw 'id' 'm' -1 -> 0 fi=5\n"},
    {"streamarg 1;text 1;read -1;read 0",
     "streamarg 1 -> 1\ntext 1 -> [streamarg 1;text 1;read -1;read 0]\n"
     "read -1 -> 0 [] at end 1 fi=5\nread 0 -> 0 [] at end 1\n"},
    // The indicator is read after every slot: a good slot clears it.
    {"allocn -1 'x';alloc 'yz';free", "allocn -1 'x' -> null fi=5\nalloc 'yz' -> 2 [yz]\nfree -> 1\n"},
    {"counterarg 2;value 1;value 2;value 1",
     "counterarg 2 -> 1\nvalue 1 -> 7\nvalue 2 -> 0 fi=3\nvalue 1 -> 7\n"},
    // Slots an interface does not offer, and handles of the wrong kind: 74.
    {"slot 95", "slot 95 -> 0 fi=74\n"},
    {"counterarg 2;wrongkind", "counterarg 2 -> 1\nwrongkind -> 0 fi=74\n"},
    // Arguments: of another type by position, by name in any case; a value
    // argument is not changed.
    {"numargs;counterarg 1;streamarg 2;byname stream 'script';byname counter 'n';count",
     "numargs -> 2\ncounterarg 1 -> 0 fi=48\nstreamarg 2 -> 0 fi=49\n"
     "byname stream 'script' -> 1\nbyname counter 'n' -> 1\ncount -> 1\n"},
    {"counterarg 2;set 1 9;value 1", "counterarg 2 -> 1\nset 1 9 -> 0 fi=41\nvalue 1 -> 7\n"},
    // Value headers (slot 98): the display field only from version 124 on,
    // the default display when none is given; a null copy (70) or release
    // (71) stops there, keeping the fields stored before it; a null header
    // (15) stores nothing. Slots 116, 117 and 133 read the fields back.
    {"header 124 1 1 1;copyfn;releasefn;displayfn",
     "header 124 1 1 1 -> 1 version 124 copy release display\n"
     "copyfn -> lib\nreleasefn -> lib\ndisplayfn -> lib\n"},
    {"header 124 1 1 0;displayfn",
     "header 124 1 1 0 -> 1 version 124 copy release default display\ndisplayfn -> other\n"},
    {"header 123 1 1 1;displayfn;copyfn",
     "header 123 1 1 1 -> 1 version 123 copy release\ndisplayfn -> other\ncopyfn -> lib\n"},
    {"header 124 0 1 1;releasefn", "header 124 0 1 1 -> 1 version 124 fi=70\nreleasefn -> null\n"},
    {"header 124 1 0 1;displayfn",
     "header 124 1 0 1 -> 1 version 124 copy fi=71\ndisplayfn -> null\n"},
    {"header null 124 1 1 1;copyfn null;releasefn null;displayfn null",
     "header null 124 1 1 1 -> 1 version 0 fi=15\ncopyfn null -> null fi=15\n"
     "releasefn null -> null fi=15\ndisplayfn null -> null fi=15\n"},
    // A function without a result type refuses results.
    {"setcounter 3;rttype", "setcounter 3 -> 0 fi=10\nrttype -> 1\n"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Table, SlotProtocol, ::testing::ValuesIn(kRows));

// A library function that pushes a counter and leaves it there.
void Unbalanced(ZQXF_ExternalFunction_type*) { VHvm_PushCounter(1); }

class StackBalance : public VmTest {};

TEST_F(StackBalance, AValueStackChangedAcrossACallIsAnInternalError) {
    VHsys_ClearBuiltinRegistry();
    ASSERT_EQ(VHsys_RegisterBuiltinFunction("unbalanced", reinterpret_cast<void*>(&Unbalanced)), 1);
    ImageBuilder image = HelloSkeleton({});
    image.externalFunctions.push_back(Function(image, "UNBALANCED", "unbalanced", "#BUILTIN", 0));
    image.blocks.back() = {VHop_SetResumePosition, image.stubs[0], VHop_CallExternal, 0,
                           VHop_EndRuleBody};
    RunResult r = run(image);
    EXPECT_EQ(r.status, VHvm_runErrors);
    EXPECT_EQ(VHsys_ErrorCore().internalError, 1);
    VHsys_FreeBuiltinRegistry();
}

// A stream result appended in pieces of the sizes of the row, each piece
// of one letter, the next letter for the next piece.
std::vector<int32_t> gPieces;

void AppendPieces(ZQXF_ExternalFunction_type* call) {
    char letter = 'a';
    for (int32_t n : gPieces) {
        const std::string piece(static_cast<size_t>(n), letter++);
        call->table->AppendToStreamReturnValue(call, n, piece.data());
    }
}

class StreamResult : public VmTest {};

// A result is the same bytes whether it stays short or grows past the
// record that gathers short ones, at once or in the middle of a piece; an
// append of nothing alone gives the empty string.
TEST_F(StreamResult, PiecesOfAnySizeGiveTheSameBytes) {
    const std::vector<std::vector<int32_t>> rows = {
        {0},
        {1},
        {999, 1},
        {1000},
        {1001},
        {999, 2, 3},
        {250, 250, 250, 250, 0, 1},
        {0, 8192, 9000},
        {500, 20000},
        {1000, 0, 1000},
    };
    VHsys_ClearBuiltinRegistry();
    ASSERT_EQ(
        VHsys_RegisterBuiltinFunction("append_pieces", reinterpret_cast<void*>(&AppendPieces)), 1);
    for (const std::vector<int32_t>& row : rows) {
        gPieces = row;
        std::string expected;
        char letter = 'a';
        for (int32_t n : row) expected.append(static_cast<size_t>(n), letter++);
        ImageBuilder image = HelloSkeleton({});
        image.externalFunctions.push_back(
            Function(image, "APPEND-PIECES", "append_pieces", "#BUILTIN", 4));
        image.blocks.back() = {VHop_SetResumePosition, image.stubs[0],  VHop_CallExternal, 0,
                               VHop_WriteString,       VHop_EndRuleBody};
        RunResult r = run(image);
        EXPECT_EQ(r.status, VHvm_runNormal);
        EXPECT_EQ(r.output.size(), expected.size()) << row.size();
        EXPECT_TRUE(r.output == expected) << row.size();
    }
    VHsys_FreeBuiltinRegistry();
}

}  // namespace
