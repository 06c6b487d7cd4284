// The stream items of stream arguments as a library reads them: their
// state, attachment and length, a source over a closed item's text, and the
// closing of an open item.
#pragma once

#include <cstdint>

#include "zqxf.h"

struct VHio_stream;

// Slots 31 and 34 to 37 (interface 3).
int32_t VHxf_CloseStream(VHxf_apiHandle* h, int32_t item);
int32_t VHxf_StreamLength(VHxf_apiHandle* h, int32_t item);
int32_t VHxf_TypeOfAttachment(VHxf_apiHandle* h, int32_t item);
ZQXF_Source_type* VHxf_SourceOfStreamItem(VHxf_apiHandle* h, int32_t item);
int32_t VHxf_StreamState(VHxf_apiHandle* h, int32_t item);

// The sinks and option blocks of the call in progress are released when it
// ends.
void VHxf_ReleaseCallStreamItems();
// The end of the run: those and the records kept for reuse.
void VHxf_TermStreamItems();

// Slots 32, 33 and 38 to 43 (interface 3).
int32_t VHxf_DiscardStream(VHxf_apiHandle* h, int32_t item);
ZQXF_Sink_type* VHxf_SinkOfStreamItem(VHxf_apiHandle* h, int32_t item);
ZQXF_OptionBlock_type* VHxf_CreateOptionBlock(VHxf_apiHandle* h);
int32_t VHxf_OpenAsBuffer(VHxf_apiHandle* h, int32_t item, ZQXF_OptionBlock_type* options);
int32_t VHxf_OpenAsFile(VHxf_apiHandle* h, int32_t item, const ZQXF_CountedString* fileName,
                        ZQXF_OptionBlock_type* options);
int32_t VHxf_Reopen(VHxf_apiHandle* h, int32_t item, ZQXF_OptionBlock_type* options);
int32_t VHxf_HasName(VHxf_apiHandle* h, int32_t item);
ZQXF_Source_type* VHxf_NameOfStreamItem(VHxf_apiHandle* h, int32_t item);

// Sinks (interface 6): slots 50 to 52.
int32_t VHxf_CloseSink(VHxf_apiHandle* h);
int32_t VHxf_SinkWrite(VHxf_apiHandle* h, int32_t length, const char* bytes);
int32_t VHxf_SinkWriteAgain(VHxf_apiHandle* h, int32_t length, const char* bytes);
// A sink on a stream, for the display of external values as well.
ZQXF_Sink_type* VHxf_NewSink(VHio_stream* stream);

// The settings of a block (null: the defaults) given to a stream: break
// widths, binary ordering, domain-free, and the format modifiers as write
// flags, which replace the stream's or, when adding, are added to them.
void VHxf_ApplyOptionBlock(VHio_stream* stream, ZQXF_OptionBlock_type* block, bool adding);

// Option blocks (interface 5): slots 44, 45 and 79 to 92.
int32_t VHxf_ResetOptionBlock(VHxf_apiHandle* h);
int32_t VHxf_ReleaseOptionBlock(VHxf_apiHandle* h);
int32_t VHxf_SetBinaryOrdering(VHxf_apiHandle* h, int32_t ordering);
int32_t VHxf_DefaultBinaryOrdering(VHxf_apiHandle* h);
int32_t VHxf_SetPreferredBreakWidth(VHxf_apiHandle* h, int32_t width);
int32_t VHxf_SetMaximumBreakWidth(VHxf_apiHandle* h, int32_t width);
int32_t VHxf_ClearBreakWidth(VHxf_apiHandle* h);
int32_t VHxf_SetTextMode(VHxf_apiHandle* h);
int32_t VHxf_SetBinaryMode(VHxf_apiHandle* h);
int32_t VHxf_SetDefaultBinTextMode(VHxf_apiHandle* h);
int32_t VHxf_SetAppending(VHxf_apiHandle* h);
int32_t VHxf_ClearAppending(VHxf_apiHandle* h);
int32_t VHxf_SetDomainFree(VHxf_apiHandle* h);
int32_t VHxf_ClearDomainFree(VHxf_apiHandle* h);
int32_t VHxf_SetFormatModifiers(VHxf_apiHandle* h, int32_t modifiers);
int32_t VHxf_ClearFormatModifiers(VHxf_apiHandle* h, int32_t modifiers);
