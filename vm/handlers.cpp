// Gathers the handlers of the modules into one table, in a fixed order.
#include "vm/handlers.h"

#include "external_functions.h"
#include "run_time.h"
#include "vm/branch_tables.h"
#include "vm/call_stack.h"
#include "vm/catch_throw.h"
#include "vm/functions.h"
#include "vm/rule_groups.h"
#include "vm/shelves.h"
#include "vm/variables.h"

// Passes one table through the modules, each of which fills in entries for its opcodes.
// VHvm_FillHandlerTable has already put a stub in every entry, so an opcode that is left out here
// raises an internal error when run, and threading refuses it in a program from outside.
void VHvm_RegisterAllHandlers(VHvm_opcodeHandler* table) {
    VHio_RegisterScopeHandlers(table);
    VHvm_RegisterCallStackHandlers(table);
    VHvm_RegisterCatchHandlers(table);
    VHvm_RegisterFunctionHandlers(table);
    VHvm_RegisterValueHandlers(table);
    VHvm_RegisterBranchTableHandlers(table);
    VHvm_RegisterShelfHandlers(table);
    VHvm_RegisterVariableHandlers(table);
    VHvm_RegisterRunArgumentHandlers(table);
    // Entries are set by plain assignment, so a later call that set one of these opcodes would
    // silently replace its handler.
    VHvm_RegisterErrorHandlers(table);
    VHio_RegisterStreamHandlers(table);
    VHio_RegisterStreamInstructionHandlers(table);
    VHio_RegisterReferentHandlers(table);
    VHio_RegisterInputBindingHandlers(table);
    VHio_RegisterScanningHandlers(table);
    VHio_RegisterMatchHandlers(table);
    VHio_RegisterMarkHandlers(table);
    VHio_RegisterSubmitHandlers(table);
    VHvm_RegisterGroupHandlers(table);
    VHvm_RegisterTargetListHandlers(table);
    VHmkp_RegisterRunLoopHandlers(table);
    VHxf_RegisterHandlers(table);
}
