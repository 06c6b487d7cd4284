// The system services table and the start-up and shut-down of the system
// layer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vhsys.h"

void VHsys_FillServices(int32_t countingAllocator, VHsys_tagProvider tagProvider,
                        VHsys_services* table);
// The tag provider the driver hands to VHsys_FillServices.
int32_t VHsys_DefaultTagProvider(char* buffer, uint32_t capacity, uint32_t* length);

int32_t VHsys_InitSystem();
int32_t VHsys_ShutdownSystem();

size_t VHsys_MemoryFigure();
void VHsys_TakeMemoryBaseline();
size_t VHsys_MemoryBaseline();
void VHsys_ResetMemoryPeak();
size_t VHsys_MemoryCurrent();

// The run stamp lives with the channels (VHsys_SetRunStamp and
// VHsys_CurrentRunStamp, system/channels.h); the current time in seconds is
// VHsys_CurrentTime (system/timing.h).

// Copies a text value into a NUL-terminated text of totalLength + 1 bytes
// (allocated with services slot 0, freed by the caller with
// VHsys_FreeTextValueCopy): 1 done, 5 when it cannot be read or allocated.
int32_t VHsys_CopyTextValue(VHvm_textValue* value, char** text, size_t* length);
void VHsys_FreeTextValueCopy(char* text);

// The plain slot operations (also used before the table is filled).
int32_t VHsys_PlainAllocate(size_t size, void** out);
int32_t VHsys_PlainFree(void* block);
int32_t VHsys_PlainReallocate(size_t size, void** block);
