// The stream items of stream arguments as a library reads them: their
// state, attachment and length, a source over a closed item's text, and the
// closing of an open item.
#pragma once

#include <cstdint>

#include "zqxf.h"

// Slots 31 and 34 to 37 (interface 3).
int32_t VHxf_CloseStream(VHxf_apiHandle* h, int32_t item);
int32_t VHxf_StreamLength(VHxf_apiHandle* h, int32_t item);
int32_t VHxf_TypeOfAttachment(VHxf_apiHandle* h, int32_t item);
ZQXF_Source_type* VHxf_SourceOfStreamItem(VHxf_apiHandle* h, int32_t item);
int32_t VHxf_StreamState(VHxf_apiHandle* h, int32_t item);
