// The opaque-type table of the loaded program: for every type declared with
// DECLARE OPAQUE its name, the function library and the creator function in
// it, both names changeable at run time (SET CREATOR OF, SET FUNCTION-LIBRARY
// OF CREATOR OF) and readable as values (CREATOR OF, FUNCTION-LIBRARY OF
// CREATOR OF). A changed name makes the type unbound again. Values of the
// types, and the binding of creators, come with the opaque-value services.
#pragma once

#include <cstdint>

#include "extfun/records.h"

struct VHimg_opaqueTypeRecord;

struct VHxf_opaqueType {
    const char* name;  // in the program data
    uint32_t nameLength;
    VHvm_runTextValue* libraryName;
    VHvm_runTextValue* creatorName;
    int32_t noFunctionName;  // 0 from the loader
    int32_t unbound;  // 1 from the loader
    void* creator;  // null until bound
};

// Makes the table from the loaded program's types; frees it.
void VHxf_CreateOpaqueTypeTable();
void VHxf_TermOpaqueTypes();

// Type number (1-based) to its record: 1 and the record, or 0 outside the
// table.
int32_t VHxf_GetOpaqueType(uint32_t number, VHxf_opaqueType** type);
// The record of a type operand as the threaded code holds it (the image's
// type record); internal error when it is not one of the program's.
VHxf_opaqueType* VHxf_OpaqueTypeOfOperand(const VHimg_opaqueTypeRecord* operand);

// The names pushed on the string stack, or replaced by the string on top
// (popped), which marks the type unbound.
void VHxf_PushOpaqueCreatorName(const VHxf_opaqueType* type);
void VHxf_PushOpaqueLibraryName(const VHxf_opaqueType* type);
void VHxf_SetOpaqueCreatorName(VHxf_opaqueType* type);
void VHxf_SetOpaqueLibraryName(VHxf_opaqueType* type);
