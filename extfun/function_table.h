// The external functions of the loaded program and their calls.
//
// At load every external function of the program becomes a call record (the
// handle its library function receives) followed by one argument record per
// declared argument. A call binds the record on first use (opening its
// library lazily), calls the library function with the record, and then
// checks what the library left behind: the value stacks must be as they
// were; a fault ends the run, a throw goes to the program's catch or is an
// error, and the result that the library set is pushed.
#pragma once

#include <cstdint>

#include "extfun/records.h"
#include "external_functions.h"

// Internal-error module numbers of the interface.
enum : int32_t {
    VHxf_moduleFunctions = 5101,
    VHxf_moduleArguments = 5102,
    VHxf_moduleTexts = 5103,
    VHxf_moduleFaults = 5104,
    VHxf_moduleOpaque = 5105,
};

// Start, end and the table of the loaded program: include/external_functions.h.

// Function index (0-based) to its call record; internal error outside.
VHxf_callRecord* VHxf_GetFunctionRecord(uint32_t index);
uint32_t VHxf_FunctionCount();

// The call; returns when the library function returned and its result is
// on its stack.
void VHxf_CallExternalFunction(VHxf_callRecord* record);

// The call in progress, or null.
VHxf_callRecord* VHxf_CurrentCall();
// The library set the result of the call in progress (an external output
// or source, whose hand-over is kept elsewhere).
void VHxf_NoteResultSet();

// The names of a record: pushed on the string stack, or replaced by the
// string on top of it (popped), which makes the record unbound.
void VHxf_PushLibraryName(const VHxf_callRecord* record);
void VHxf_PushFunctionName(const VHxf_callRecord* record);
void VHxf_SetLibraryName(VHxf_callRecord* record);
void VHxf_SetFunctionName(VHxf_callRecord* record);

// A name held as a text value: pushed on the string stack (the empty text
// for null), or replaced by the string on top of the stack (popped), the
// old value released.
void VHxf_PushNameText(const VHvm_runTextValue* value);
void VHxf_TakeTopStringAsName(VHvm_runTextValue** name);

// The trace text of a record in the first scratch buffer.
const char* VHxf_TraceText(const VHxf_callRecord* record);

// Result and information slots of the call interface.
ZQXF_Source_type* VHxf_FunctionName(VHxf_apiHandle* h);
int32_t VHxf_SetSwitchReturnValue(VHxf_apiHandle* h, int32_t value);
int32_t VHxf_SetCounterReturnValue(VHxf_apiHandle* h, int32_t value);
int32_t VHxf_AppendToStreamReturnValue(VHxf_apiHandle* h, int32_t length, const char* bytes);
int32_t VHxf_WriteToStreamReturnValue(VHxf_apiHandle* h, int32_t length, const char* bytes);
int32_t VHxf_DiscardReturnValue(VHxf_apiHandle* h);
int32_t VHxf_SetOpaqueReturnValue(VHxf_apiHandle* h, ZQ_ZqxHeader_t* value);
ZQXF_Source_type* VHxf_ReturnValueTypeName(VHxf_apiHandle* h);
int32_t VHxf_TypeOfReturnValue(VHxf_apiHandle* h);
ZQXF_ParseState_type* VHxf_ParseStateHandle(VHxf_apiHandle* h);
void* VHxf_ParserContext(VHxf_apiHandle* h);
int32_t VHxf_ActiveParsingType(VHxf_apiHandle* h);
