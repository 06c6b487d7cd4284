// What the virtual machine and the driver call of the external-function
// interface (extfun/): its start and end in the run entry's module order,
// the table of call records made when a program is loaded, the handlers of
// its instructions, and the built-in function the driver registers. The
// interface's own headers include this one, so that each is declared once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "machine_words.h"

// Run-time module order: the table is empty until the program is loaded.
void VHxf_InitExternalFunctions();
// Makes the call records of the loaded program's external functions and its
// opaque-type table (and the interface tables). Nothing is bound yet.
void VHxf_CreateFunctionTable();
void VHxf_TermExternalFunctions();
// After the shelves are gone: the values left on the opaque-value stacks are
// released, and the interface tables freed.
void VHxf_TermOpaqueValues();

// The handlers of the external-function instructions.
void VHxf_RegisterHandlers(VHvm_opcodeHandler* table);

// Enters log_message into the built-in registry (#BUILTIN); 1 when
// registered.
int32_t VHxf_RegisterLogMessage();

// Opaque values as the virtual machine holds them in shelf items (a value
// is the library's header; the virtual machine never looks behind it).
// The register bank whose opaque-value stack is current (0 to 2).
void VHxf_SelectOpaqueStackBank(int bank);
// The value of a new item of an opaque shelf of the image's type record:
// made by the type's creator, or the undefined value while the program is
// still being loaded.
void* VHxf_NewOpaqueItemValue(const void* imageType);
bool VHxf_IsUndefinedOpaqueValue(const void* value);
// A new reference to the value (the library's copy subfunction).
void* VHxf_CopyOpaqueItemValue(void* value);
// Drops the reference an item holds; the place is null afterwards (or the
// undefined value when the release failed, which is reported).
void VHxf_ReleaseOpaqueItemValue(void** place);
// Pops the top value of the opaque-value stack; its reference goes to the
// caller.
void* VHxf_TakeTopOpaqueValue();
// The number of values on the opaque-value stack.
uint32_t VHxf_OpaqueValueCount();
// Pushes a value whose reference the stack takes over.
void VHxf_PushOpaqueItemValue(void* value);
// The same at the end of the run, when nothing can be reported any more.
void VHxf_ReleaseOpaqueItemValueAtEnd(void* value);

// External outputs and external sources of function libraries, as the
// stream and input code drive them. An output record is the destination of
// an attachment of kind external output; a source record the origin of an
// external input source.
struct VHio_stream;
struct VHio_attachment;
void VHxf_AttachExternalOutput(VHio_stream* stream, void* record);
void VHxf_WriteExternalOutput(VHio_attachment* a, const char* bytes, size_t length);
void VHxf_FlushExternalOutput(VHio_attachment* a);
// True once Connect (or Reconnect) has run and no Disconnect since.
bool VHxf_ExternalOutputConnected(VHio_attachment* a);
void VHxf_DisconnectExternalOutput(VHio_attachment* a);
// Disconnects when connected, terminates, and gives the record back; the
// attachment's destination is cleared first.
void VHxf_TerminateExternalOutput(VHio_attachment* a);
int32_t VHxf_ExternalOutputHasName(VHio_attachment* a);
// The name in a buffer the caller frees with free(); error 200 (thrown)
// when the output has none.
char* VHxf_ExternalOutputName(VHio_attachment* a, int32_t* length);
// The source the last external-source function returned, cleared.
void* VHxf_TakeExternalSource();
// 1 with the count read (0 at the end), or 0 when the library threw to a
// catch: the caller cleans up and unwinds without offering the unwind.
int32_t VHxf_ReadExternalSource(void* record, int32_t size, char* buffer, int32_t* count);
// 1, or 0 when the library threw; the record is gone either way.
int32_t VHxf_TerminateExternalSource(void* record);
// Instruction 384: the mode and buffering of the input the next
// external-source function will feed.
void VHxf_OpSetSourceQuery(uint32_t mode, uint32_t buffering);
