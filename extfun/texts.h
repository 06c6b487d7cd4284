// Texts exchanged with library code: the strings the interface allocates
// for a library (slots 3 to 7), the sources through which a library reads
// every text a slot returns (slots 53 to 56), and writes to the program's
// current output (slots 12 and 13). Sources and strings belong to the
// external-function call in progress and are released when it ends.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zqxf.h"

struct VHvm_buffer;

void VHxf_InitTexts();
void VHxf_TermTexts();

// New sources, put on the call's list: over a buffer (one reference taken),
// over a text the source does not own (it must outlive the call), and over
// a copy of a text.
ZQXF_Source_type* VHxf_NewSourceOverBuffer(VHvm_buffer* buffer, uint32_t length);
ZQXF_Source_type* VHxf_NewSourceOverText(const char* text, uint32_t length);
ZQXF_Source_type* VHxf_NewSourceOverCopy(const char* text, uint32_t length);

// Releases every source and every allocated string of the call.
void VHxf_ReleaseCallSources();
void VHxf_ReleaseCallStrings();
bool VHxf_HasCallTexts();

// Slots 3 to 7.
ZQXF_CountedString* VHxf_AllocateCString(VHxf_apiHandle* h, const char* text);
ZQXF_CountedString* VHxf_AllocateString(VHxf_apiHandle* h, int32_t length, const char* bytes);
int32_t VHxf_FreeString(VHxf_apiHandle* h, ZQXF_CountedString* string);
ZQXF_CountedString* VHxf_TemporaryCString(VHxf_apiHandle* h, const char* text);
ZQXF_CountedString* VHxf_TemporaryString(VHxf_apiHandle* h, int32_t length, const char* bytes);

// Slots 12 and 13.
int32_t VHxf_OutputText(VHxf_apiHandle* h, int32_t length, const char* bytes);
int32_t VHxf_WriteToCurrentOutput(VHxf_apiHandle* h, int32_t length, const char* bytes);

// Slots 53 to 56.
int32_t VHxf_SourceAtEnd(VHxf_apiHandle* h);
int32_t VHxf_CloseSource(VHxf_apiHandle* h);
int32_t VHxf_SourceInitialLength(VHxf_apiHandle* h);
int32_t VHxf_SourceRead(VHxf_apiHandle* h, int32_t size, char* buffer);
