// The support layer: start-up and shut-down, the services pointer, the
// shared scratch buffers, guarded service calls and the name formatters.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vhsys.h"

inline constexpr size_t VHsys_scratchBufferSize = 4096;

int32_t VHsys_StartSupport(VHsys_programContext* context);
int32_t VHsys_StopSupport();

VHsys_services* VHsys_Services();
// Points the support layer at a services table without a full start-up
// (tests and early driver steps).
void VHsys_SetServices(VHsys_services* services);
const char* VHsys_ProgramName();
// The three scratch buffers, index 0 to 2 (first, second, third).
char* VHsys_ScratchBuffer(int index);
char* VHsys_DiagnosticTextBuffer();
const char* VHsys_NewlineText();
size_t VHsys_NewlineLength();
const unsigned char* VHsys_LineEndChars();

// Guarded service calls: each never returns on a failure.
int32_t VHsys_AtEndOfInput(VHsys_channel* channel);
int32_t VHsys_RunCommand(VHvm_textValue* command);
int32_t VHsys_GetDateTime(VHsys_dateTime* record);
struct VHsys_fileInformation {
    int32_t exists;
    int32_t directory;
    int32_t readable;
    int32_t writable;
};
int32_t VHsys_GetFileInfo(VHvm_textValue* name, VHsys_fileInformation* info);
int32_t VHsys_GetChannelName(VHsys_channel* channel, char* buffer);
int32_t VHsys_BindExternalFunction(VHvm_textValue* library, VHvm_textValue* function,
                                   void** address, char* errorText);

// Formatters into the shared buffers; each returns the buffer written.
char* VHsys_FormatFileNameLine(VHvm_textValue* name);
char* VHsys_FormatChannelFileLine(VHsys_channel* channel);
char* VHsys_ComposeMessageLines(const char* text, const char* line2, const char* line3);

int32_t VHsys_ChannelOpenMode(int32_t read, int32_t append, int32_t binary, int32_t unbuffered);
