// Instructions of external functions (see handlers.h). The operand of each
// is a function of the image's external-function table; the threading
// turns it into the function's entry of the loaded program, whose position
// in that table is the function's index.
#include "extfun/handlers.h"

#include "extfun/function_table.h"
#include "extfun/opaque_types.h"
#include "vm/program.h"
#include "vm/stacks.h"

namespace {

VHxf_callRecord* recordOfOperand() {
    const auto* function = static_cast<const VHvm_externalFunction*>(VHvm_ip[1].pointer);
    const std::vector<VHvm_externalFunction>& all = VHvm_Program().externalFunctions;
    return VHxf_GetFunctionRecord(static_cast<uint32_t>(function - all.data()));
}

// 32: calls the function whose index is popped from the counter stack.
int32_t opCallExternalIndexed() {
    const int32_t index = VHvm_PopCounter();
    VHVM_REQUIRE(VHxf_moduleFunctions, index >= 0);
    VHxf_CallExternalFunction(VHxf_GetFunctionRecord(static_cast<uint32_t>(index)));
    VHvm_ip += 1;
    return 1;
}

// 34: calls the operand's function.
int32_t opCallExternal() {
    VHxf_CallExternalFunction(recordOfOperand());
    VHvm_ip += 2;
    return 1;
}

// 307: pushes the operand's function name (EXTERNAL-FUNCTION f).
int32_t opPushFunctionName() {
    VHxf_PushFunctionName(recordOfOperand());
    VHvm_ip += 2;
    return 1;
}

// 308: pushes the operand's library name (FUNCTION-LIBRARY OF ...).
int32_t opPushLibraryName() {
    VHxf_PushLibraryName(recordOfOperand());
    VHvm_ip += 2;
    return 1;
}

// 382: SET EXTERNAL-FUNCTION f TO the string on top (popped); the next
// call binds again.
int32_t opSetFunctionName() {
    VHxf_SetFunctionName(recordOfOperand());
    VHvm_ip += 2;
    return 1;
}

// 383: SET FUNCTION-LIBRARY OF EXTERNAL-FUNCTION f TO the string on top.
int32_t opSetLibraryName() {
    VHxf_SetLibraryName(recordOfOperand());
    VHvm_ip += 2;
    return 1;
}

VHxf_opaqueType* typeOfOperand() {
    return VHxf_OpaqueTypeOfOperand(static_cast<const VHimg_opaqueTypeRecord*>(VHvm_ip[1].pointer));
}

// 331: pushes the creator name of the operand's type (CREATOR OF type).
int32_t opPushCreatorName() {
    VHxf_PushOpaqueCreatorName(typeOfOperand());
    VHvm_ip += 2;
    return 1;
}

// 332: pushes the library name of the operand's type (FUNCTION-LIBRARY OF
// CREATOR OF type).
int32_t opPushCreatorLibraryName() {
    VHxf_PushOpaqueLibraryName(typeOfOperand());
    VHvm_ip += 2;
    return 1;
}

// 385: SET CREATOR OF type TO the string on top (popped).
int32_t opSetCreatorName() {
    VHxf_SetOpaqueCreatorName(typeOfOperand());
    VHvm_ip += 2;
    return 1;
}

// 386: SET FUNCTION-LIBRARY OF CREATOR OF type TO the string on top.
int32_t opSetCreatorLibraryName() {
    VHxf_SetOpaqueLibraryName(typeOfOperand());
    VHvm_ip += 2;
    return 1;
}

}  // namespace

void VHxf_RegisterHandlers(VHvm_opcodeHandler* table) {
    table[32] = opCallExternalIndexed;
    table[34] = opCallExternal;
    table[307] = opPushFunctionName;
    table[308] = opPushLibraryName;
    table[382] = opSetFunctionName;
    table[383] = opSetLibraryName;
    table[331] = opPushCreatorName;
    table[332] = opPushCreatorLibraryName;
    table[385] = opSetCreatorName;
    table[386] = opSetCreatorLibraryName;
}
