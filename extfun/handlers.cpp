// Instructions of external functions (see handlers.h). The operand of each
// is a function of the image's external-function table; the threading
// turns it into the function's entry of the loaded program, whose position
// in that table is the function's index. The operand of the opaque-type
// instructions is the type's record of the image in the same way.
#include "extfun/handlers.h"

#include "extfun/function_table.h"
#include "extfun/opaque_types.h"
#include "vm/program.h"
#include "vm/stacks.h"

namespace {

VHxf_callRecord* recordOfOperand() {
    const auto* function = VHvm_OperandPointer<const VHvm_externalFunction>(1);
    const std::vector<VHvm_externalFunction>& all = VHvm_Program().externalFunctions;
    return VHxf_GetFunctionRecord(static_cast<uint32_t>(function - all.data()));
}

VHxf_opaqueType* typeOfOperand() {
    return VHxf_OpaqueTypeOfOperand(VHvm_OperandPointer<const VHimg_opaqueTypeRecord>(1));
}

// CallExternalIndexed: calls the function whose index is popped from the
// counter stack.
void opCallExternalIndexed() {
    const int32_t index = VHvm_PopCounter();
    VHVM_REQUIRE(VHxf_moduleFunctions, index >= 0);
    VHxf_CallExternalFunction(VHxf_GetFunctionRecord(static_cast<uint32_t>(index)));
}

void opCallExternal() { VHxf_CallExternalFunction(recordOfOperand()); }

// EXTERNAL-FUNCTION f and FUNCTION-LIBRARY OF EXTERNAL-FUNCTION f.
void opPushFunctionName() { VHxf_PushFunctionName(recordOfOperand()); }
void opPushLibraryName() { VHxf_PushLibraryName(recordOfOperand()); }

// SET EXTERNAL-FUNCTION f TO the string on top (popped), SET
// FUNCTION-LIBRARY OF EXTERNAL-FUNCTION f likewise; the next call binds
// again.
void opSetFunctionName() { VHxf_SetFunctionName(recordOfOperand()); }
void opSetLibraryName() { VHxf_SetLibraryName(recordOfOperand()); }

// CREATOR OF t and FUNCTION-LIBRARY OF CREATOR OF t, and their SET actions.
void opPushOpaqueCreatorName() { VHxf_PushOpaqueCreatorName(typeOfOperand()); }
void opPushOpaqueLibraryName() { VHxf_PushOpaqueLibraryName(typeOfOperand()); }
void opSetOpaqueCreatorName() { VHxf_SetOpaqueCreatorName(typeOfOperand()); }
void opSetOpaqueLibraryName() { VHxf_SetOpaqueLibraryName(typeOfOperand()); }

}  // namespace

void VHxf_RegisterHandlers(VHvm_opcodeHandler* table) {
    VHvm_SetStepping<VHop_CallExternalIndexed, opCallExternalIndexed>(table);
    VHvm_SetStepping<VHop_CallExternal, opCallExternal>(table);
    VHvm_SetStepping<VHop_PushFunctionName, opPushFunctionName>(table);
    VHvm_SetStepping<VHop_PushLibraryName, opPushLibraryName>(table);
    VHvm_SetStepping<VHop_SetFunctionName, opSetFunctionName>(table);
    VHvm_SetStepping<VHop_SetLibraryName, opSetLibraryName>(table);
    VHvm_SetStepping<VHop_PushOpaqueCreatorName, opPushOpaqueCreatorName>(table);
    VHvm_SetStepping<VHop_PushOpaqueLibraryName, opPushOpaqueLibraryName>(table);
    VHvm_SetStepping<VHop_SetOpaqueCreatorName, opSetOpaqueCreatorName>(table);
    VHvm_SetStepping<VHop_SetOpaqueLibraryName, opSetOpaqueLibraryName>(table);
    VHxf_RegisterOpaqueHandlers(table);
}
