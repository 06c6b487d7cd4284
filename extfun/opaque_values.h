// External (opaque) values as the interface sees them: the header slots a
// library fills and reads its value headers with (slots 98, 116, 117, 133),
// the display used for headers without a display subfunction of their own,
// the undefined value, and the four operations on values (create, copy,
// release, display), each of which calls back into the library that made
// the value and follows the fault, throw and error protocol on its return.
//
// The main program keeps no usage count of its own: every duplication calls
// the copy subfunction and every dropped reference the release subfunction.
#pragma once

#include <cstdint>

#include "zqxf.h"

struct VHxf_opaqueType;
struct VHvm_buffer;

// Slot 98: stores the version, the copy and release subfunctions and, for
// versions above 123, the display subfunction (the default display when
// none is given). Null header 15; null copy 70, null release 71, with the
// fields stored before the refused one kept.
int32_t VHxf_InitOpaqueHeader(VHxf_apiHandle* h, ZQ_ZqxHeader_t* value, int32_t version,
                              ZQXF_CopyFunction_type* copy, ZQXF_ReleaseFunction_type* release,
                              ZQXF_DisplayFunction_type* display);
// Slots 116, 117, 133: the header's subfunctions; the display of a header of
// version 123 or below is the default display. Null header 15.
ZQXF_CopyFunction_type* VHxf_OpaqueCopyFunction(VHxf_apiHandle* h, ZQ_ZqxHeader_t* value);
ZQXF_ReleaseFunction_type* VHxf_OpaqueReleaseFunction(VHxf_apiHandle* h, ZQ_ZqxHeader_t* value);
ZQXF_DisplayFunction_type* VHxf_OpaqueDisplayFunction(VHxf_apiHandle* h, ZQ_ZqxHeader_t* value);

// Writes "address 0x" and the header's address in lower-case hexadecimal
// through the sink.
void VHxf_DefaultOpaqueDisplay(ZQXF_SubEnvironment_type* environment, ZQ_ZqxHeader_t* value,
                               ZQXF_Sink_type* sink);

// The undefined value: it stands wherever no value is held. Copying it gives
// itself, releasing it does nothing, it displays as "#undefined".
void VHxf_InitUndefinedOpaque();
void VHxf_TermUndefinedOpaque();
ZQ_ZqxHeader_t* VHxf_UndefinedOpaque();

// Binds the type's creator (once, until a name of the type changes): 1 and
// its address, or 0 with the bind service's text in the buffer (256 bytes).
int32_t VHxf_BindOpaqueCreator(VHxf_opaqueType* type, void** address, char* errorText);

// A new value of the type, made by its creator. Errors 201 (no creator),
// 203 (a null value) as external exceptions, 5007 for a fault.
ZQ_ZqxHeader_t* VHxf_CreateOpaqueValue(VHxf_opaqueType* type);
// The header to use for a new reference to the value. Errors 204 (no copy
// subfunction), 202 (a null copy), 5007 for a fault.
ZQ_ZqxHeader_t* VHxf_CopyOpaqueValue(ZQ_ZqxHeader_t* value);
// Drops the reference the place holds; the place is null afterwards, or
// holds the undefined value when the release failed (errors 205, 5007,
// 5008). A null place or the undefined value needs nothing.
void VHxf_ReleaseOpaqueValue(ZQ_ZqxHeader_t** place);
// The same at the end of a run: whatever the library reports is dropped.
void VHxf_ReleaseOpaqueValueQuietly(ZQ_ZqxHeader_t* value);
// The display text of the value in a new buffer (one reference for the
// caller) and its length. A throw in the display subfunction gives the text
// "<Display subfunction did a throw>", and so does a fault.
VHvm_buffer* VHxf_DisplayOpaqueValue(ZQ_ZqxHeader_t* value, uint32_t* length);
