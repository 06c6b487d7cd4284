// External (opaque) values as the interface sees them: the header slots a
// library fills and reads its value headers with (slots 98, 116, 117, 133),
// and the display used for headers without a display subfunction of their
// own.
#pragma once

#include <cstdint>

#include "zqxf.h"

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
