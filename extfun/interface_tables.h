// The fifteen interface tables of the external-function interface, the
// sub-function environment handle, and the guard every slot runs inside.
//
// Each table holds all 135 slots. A slot an interface offers goes through a
// check of the handle's kind before its service runs; every other slot, and
// every slot called with a handle of the wrong kind, answers 0 with failure
// ZQXF_fi_InvalidFunctionArgument. No exception leaves a slot: an error the
// service raises inside the main program (a run-time error, exhausted
// memory) is held until the library returns and then carried on by
// VHxf_RaiseHeldUnwind.
#pragma once

#include <cstddef>
#include <cstdint>

#include "extfun/faults.h"
#include "zqxf.h"

// Builds the tables and the environment handle (once per run that uses
// external functions); VHxf_TermApi frees the handle.
void VHxf_InitApi();
void VHxf_TermApi();
bool VHxf_ApiIsUp();

const VHxf_interfaceTable* VHxf_Table(ZQXF_Interface_type which);
// Gives a handle head its interface, kind and a clear failure indicator.
void VHxf_InitHandle(VHxf_apiHandle* handle, ZQXF_Interface_type which);
// True when the handle is a live handle of that interface.
inline bool VHxf_IsHandleOf(const VHxf_apiHandle* handle, ZQXF_Interface_type which) {
    return handle != nullptr && handle->kind == static_cast<int32_t>(which) + 1;
}

// The checks of a text a library passes in: a null pointer sets failure 15,
// a negative length failure 5; false then.
inline bool VHxf_TakesBytes(VHxf_apiHandle* h, const void* bytes, int32_t length) {
    if (bytes == nullptr) {
        h->failureIndicator = ZQXF_fi_NullPointerArgument;
        return false;
    }
    if (length < 0) {
        h->failureIndicator = ZQXF_fi_NegativeLengthArgument;
        return false;
    }
    return true;
}
// The same for a zero-terminated text, whose length (at most INT32_MAX,
// failure 5 beyond) goes to the out word.
bool VHxf_TakesCText(VHxf_apiHandle* h, const char* text, size_t* length);

// The one sub-function environment handle (interface 9); every call of a
// library's subfunction passes it.
extern VHxf_apiHandle* VHxf_environment;
inline VHxf_apiHandle* VHxf_EnvironmentHandle() { return VHxf_environment; }

// An error raised inside a slot, held until the library returns.
void VHxf_HoldUnwind(bool memoryExhausted);
inline bool VHxf_HasHeldUnwind() { return VHxf_trouble.heldUnwind != 0; }
// Carries a held error on (unwinds); returns when none is held.
void VHxf_RaiseHeldUnwind();
void VHxf_ClearHeldUnwind();

// The slots of every interface (0, 1, 2 and 94).
int32_t VHxf_IsVersionCompatible(VHxf_apiHandle* h, int32_t version);
int32_t VHxf_FailureIndicator(VHxf_apiHandle* h);
ZQXF_Source_type* VHxf_ApiVersionString(VHxf_apiHandle* h);
int32_t VHxf_AlwaysTrue(VHxf_apiHandle* h);
