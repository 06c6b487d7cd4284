// The opcode list against the names and handlers made from it: an opcode the
// list calls unimplemented, or a start sentinel (which must never run), has no
// handler registered.
#include <gtest/gtest.h>

#include <string_view>

#include "opcodes.h"
#include "vm/instruction_table.h"

namespace {

TEST(OpcodeList, AnUnimplementedOpcodeHasNoHandler) {
    unsigned unimplemented = 0;
    for (const VHvm_opcodeInfo& info : VHvm_opcodeTable) {
        std::string_view name = info.name;
        if (!name.starts_with("Unimplemented") && !name.starts_with("StartSentinel")) continue;
        ++unimplemented;
        EXPECT_FALSE(VHvm_HandlerIsBuilt(info.opcode)) << info.opcode << " " << name;
    }
    EXPECT_EQ(unimplemented, 54u);
}

TEST(OpcodeList, TheEnumAndTheTableAgree) {
    EXPECT_STREQ(VHvm_opcodeTable[VHop_PushConstant].name, "PushConstant");
    EXPECT_EQ(VHvm_lengthOf<VHop_BranchIfEqualConstant>, 4u);
    EXPECT_EQ(VHvm_OpcodeLength(VHop_EndRuleBody), 1u);
    EXPECT_EQ(VHvm_OpcodeLength(VHvm_opcodeCount), 0u);
}

}  // namespace
