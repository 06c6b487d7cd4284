// The opaque-type table (see opaque_types.h).
#include "extfun/opaque_types.h"

#include <vector>

#include "extfun/function_table.h"
#include "vm/buffers.h"
#include "vm/machine.h"
#include "vm/program.h"

namespace {

constexpr int32_t kModule = VHxf_moduleOpaque;

// The table is null until VHxf_CreateOpaqueTypeTable runs and again after VHxf_TermOpaqueTypes. It
// owns the two name values of each record, while the type names point into the program data.
std::vector<VHxf_opaqueType>* types = nullptr;

}  // namespace

void VHxf_CreateOpaqueTypeTable() {
    VHxf_TermOpaqueTypes();
    types = new std::vector<VHxf_opaqueType>;
    const std::vector<VHimg_opaqueTypeRecord>& declared = VHvm_Program().opaqueTypes;
    // The table gets its full size here and does not grow afterwards. VHxf_GetOpaqueType hands out
    // pointers into it, and these hold until VHxf_TermOpaqueTypes deletes it.
    types->reserve(declared.size());
    for (const VHimg_opaqueTypeRecord& d : declared) {
        VHxf_opaqueType t{};
        t.name = VHvm_ProgramDataAddress(d.typeNameOffset);
        t.nameLength = d.typeNameLength;
        t.libraryName = VHvm_MakeTextValue(0, VHvm_ProgramDataAddress(d.libraryNameOffset),
                                           d.libraryNameLength);
        t.creatorName = VHvm_MakeTextValue(0, VHvm_ProgramDataAddress(d.creatorNameOffset),
                                           d.creatorNameLength);
        t.unbound = 1;
        types->push_back(t);
    }
}

void VHxf_TermOpaqueTypes() {
    // A second call does nothing, so the table can be made again without a separate test.
    if (types == nullptr) return;
    for (VHxf_opaqueType& t : *types) {
        VHvm_ReleaseTextValue(t.libraryName);
        VHvm_ReleaseTextValue(t.creatorName);
    }
    delete types;
    types = nullptr;
}

int32_t VHxf_GetOpaqueType(uint32_t number, VHxf_opaqueType** type) {
    // Type numbers start at 1: with three types, 1 to 3 are found, and 0 and 4 give 0 with the
    // caller's pointer untouched.
    if (types == nullptr || number == 0 || number > types->size()) return 0;
    *type = &(*types)[number - 1];
    return 1;
}

VHxf_opaqueType* VHxf_OpaqueTypeOfOperand(const VHimg_opaqueTypeRecord* operand) {
    const std::vector<VHimg_opaqueTypeRecord>& declared = VHvm_Program().opaqueTypes;
    VHVM_REQUIRE(kModule,
                 operand >= declared.data() && operand < declared.data() + declared.size());
    VHxf_opaqueType* type = nullptr;
    // The operand's index plus 1 is the type number, which works because records are pushed in the
    // order of the declarations.
    VHVM_REQUIRE(kModule,
                 VHxf_GetOpaqueType(static_cast<uint32_t>(operand - declared.data()) + 1, &type));
    return type;
}

void VHxf_PushOpaqueCreatorName(const VHxf_opaqueType* type) {
    VHxf_PushNameText(type->creatorName);
}

void VHxf_PushOpaqueLibraryName(const VHxf_opaqueType* type) {
    VHxf_PushNameText(type->libraryName);
}

void VHxf_SetOpaqueCreatorName(VHxf_opaqueType* type) {
    VHxf_TakeTopStringAsName(&type->creatorName);
    // The type now has a creator name, so VHxf_BindOpaqueCreator may bind it. A new library name
    // leaves this field alone.
    type->noFunctionName = 0;
    type->unbound = 1;
    type->creator = nullptr;
}

void VHxf_SetOpaqueLibraryName(VHxf_opaqueType* type) {
    VHxf_TakeTopStringAsName(&type->libraryName);
    type->unbound = 1;
    type->creator = nullptr;
}
