// The call of a defined function whose index is a run-time value
// (CallIndexed) and the call-counts instruction that does nothing
// (CallCounts).
#include <gtest/gtest.h>

#include "requests.h"
#include "system/errors.h"
#include "vm_fixture.h"

using namespace qt_vm_test;

namespace {

class IndexedCall : public VmTest {};

// Two functions that each write a line and return; the process rule calls
// the one whose index it pushed, twice, then writes its own line.
TEST_F(IndexedCall, CallsTheFunctionOfThePoppedIndexAndReturnsAfterIt) {
    ImageBuilder image = HelloSkeleton({});
    uint32_t first = image.text("first\n");
    uint32_t second = image.text("second\n");
    uint32_t done = image.text("done\n");
    uint32_t name = image.text("F");
    image.blocks.back() = {VHop_SetResumePosition,
                           image.stubs[0],
                           VHop_PushConstant,
                           1,
                           VHop_CallIndexed,
                           0,
                           VHop_CallCounts,
                           1,
                           2,
                           3,
                           VHop_PushConstant,
                           0,
                           VHop_CallIndexed,
                           0,
                           VHop_WriteConstant,
                           5,
                           done,
                           VHop_EndRuleBody};
    uint32_t entryOne = image.addBlock({VHop_WriteConstant, 6, first, VHop_Return});
    uint32_t entryTwo = image.addBlock({VHop_WriteConstant, 7, second, VHop_Return});
    image.definedFunctions.push_back({1, name, entryOne, 0});
    image.definedFunctions.push_back({1, name, entryTwo, 0});
    RunResult r = run(image);
    EXPECT_EQ(r.status, VHvm_runNormal);
    EXPECT_EQ(r.output, "second\nfirst\ndone\n");
    EXPECT_FALSE(reported(VHsys_codeInternalError));
}

// The image comes from a file: an index its table does not have is a
// damaged program, not a fault of the machine.
TEST_F(IndexedCall, AnIndexOutsideTheTableIsACorruptedProgram) {
    ImageBuilder image = HelloSkeleton({VHop_PushConstant, 5, VHop_CallIndexed, 0});
    RunResult r = run(image);
    EXPECT_EQ(r.status, VHvm_runErrors);
    EXPECT_FALSE(reported(VHsys_codeInternalError));
    EXPECT_TRUE(reported(5004));
}

}  // namespace
