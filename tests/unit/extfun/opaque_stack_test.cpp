// The opaque-value stack instructions that no compiled program of this
// build emits on its own (SlideOpaqueValues) or only inside other code
// (PickOpaque, DropOpaqueValues), run on hand-assembled images against the
// tally type of the test library: each row is a piece of code between the
// rule's start and end, and the digits it writes (the numbers of tallies
// read and the count of tallies still alive).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../runtime/vm_fixture.h"
#include "opcodes.h"
#include "requests.h"

using namespace qt_vm_test;

namespace {

constexpr uint32_t kMake = 0;  // MAKE: a new tally pushed on the opaque-value stack
constexpr uint32_t kId = 1;  // ID (value tally t): the tally's number
constexpr uint32_t kLive = 2;  // LIVE: the tallies made and not freed

ImageBuilder::ExternalFunction Function(ImageBuilder& image, const std::string& name,
                                        const std::string& entry, uint32_t resultKind,
                                        uint32_t resultType) {
    ImageBuilder::ExternalFunction f;
    f.record.nameLength = static_cast<uint32_t>(name.size());
    f.record.nameOffset = image.text(name);
    f.record.entryNameLength = static_cast<uint32_t>(entry.size());
    f.record.entryNameOffset = image.text(entry);
    const std::string library = QT_EXTLIB_PATH;
    f.record.libraryNameLength = static_cast<uint32_t>(library.size());
    f.record.libraryNameOffset = image.text(library);
    f.record.typeWord = resultKind;
    f.record.returnOpaqueType = resultType;
    return f;
}

ImageBuilder TallyImage(const std::vector<uint32_t>& code) {
    ImageBuilder image = HelloSkeleton({});
    VHimg_opaqueTypeRecord type;
    type.typeNameLength = 5;
    type.typeNameOffset = image.text("TALLY");
    const std::string library = QT_EXTLIB_PATH;
    type.libraryNameLength = static_cast<uint32_t>(library.size());
    type.libraryNameOffset = image.text(library);
    type.creatorNameLength = 6;
    type.creatorNameOffset = image.text("xo_new");
    image.opaqueTypes.push_back(type);
    image.externalFunctions.push_back(Function(image, "MAKE", "xo_make", 5, 1));
    ImageBuilder::ExternalFunction id = Function(image, "ID", "xo_id", 2, 0);
    VHimg_externalArgumentRecord t;
    t.nameLength = 1;
    t.nameOffset = image.text("T");
    t.kindWord = 5u | 16u;  // a value of opaque type 1, on top of its stack
    t.opaqueType = 1;
    id.arguments.push_back(t);
    image.externalFunctions.push_back(id);
    image.externalFunctions.push_back(Function(image, "LIVE", "xo_live", 2, 0));
    std::vector<uint32_t> body = {VHop_SetResumePosition, image.stubs[0]};
    body.insert(body.end(), code.begin(), code.end());
    body.push_back(VHop_EndRuleBody);
    image.blocks.back() = body;
    return image;
}

struct StackRow {
    const char* what;
    std::vector<uint32_t> code;
    const char* output;
};

const uint32_t Make[] = {VHop_CallExternal, kMake};
const uint32_t WriteId[] = {VHop_CallExternal, kId, VHop_WriteDecimalPlain};
const uint32_t WriteLive[] = {VHop_CallExternal, kLive, VHop_WriteDecimalPlain};

std::vector<uint32_t> Code(std::initializer_list<std::vector<uint32_t>> parts) {
    std::vector<uint32_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

std::vector<uint32_t> V(const uint32_t* words, size_t n) { return {words, words + n}; }
#define PART(a) V(a, sizeof a / sizeof a[0])

const StackRow kRows[] = {
    // Three tallies 1, 2, 3; a = 0, b = 2 releases 1 and 2 and leaves 3 on
    // top: a copy of the top is tally 3, one tally lives, none after the drop.
    {"slide releases the values below the top",
     Code({PART(Make),
           PART(Make),
           PART(Make),
           {VHop_SlideOpaqueValues, 0, 2},
           PART(WriteLive),
           {VHop_PickOpaque, 0},
           PART(WriteId),
           {VHop_DropOpaqueValues, 1},
           PART(WriteLive)}),
     "130"},
    // a = 1, b = 2 keeps the top two (2 and 3) and releases 1.
    {"slide keeps the top a + 1 values in their order",
     Code({PART(Make),
           PART(Make),
           PART(Make),
           {VHop_SlideOpaqueValues, 1, 2},
           PART(WriteLive),
           {VHop_PickOpaque, 1},
           PART(WriteId),
           {VHop_PickOpaque, 0},
           PART(WriteId),
           {VHop_DropOpaqueValues, 2},
           PART(WriteLive)}),
     "2230"},
    // A copy is the same tally with one more use: it lives until both go.
    {"a picked copy keeps its value alive",
     Code({PART(Make),
           {VHop_PickOpaque, 0},
           {VHop_DropOpaqueValues, 1},
           PART(WriteLive),
           {VHop_DropOpaqueValues, 1},
           PART(WriteLive)}),
     "10"},
    // The undefined value needs no release and copies to itself.
    {"the undefined value",
     Code({{VHop_PushUndefinedOpaque, VHop_PickOpaque, 0, VHop_DropOpaqueValues, 2},
           PART(WriteLive)}),
     "0"},
};

class OpaqueStack : public VmTest, public ::testing::WithParamInterface<StackRow> {};

TEST_P(OpaqueStack, WritesWhatItsInstructionsLeave) {
    RunResult r = run(TallyImage(GetParam().code));
    EXPECT_EQ(r.status, VHvm_runNormal) << GetParam().what;
    EXPECT_EQ(r.output, GetParam().output) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(Table, OpaqueStack, ::testing::ValuesIn(kRows));

}  // namespace
