// Output sets: the stack of lists of streams that actions write to, one list
// per output scope, each node carrying the write flags and byte order of its
// stream in that scope; and writing to the current outputs. The node, and
// what the virtual machine calls of the sets, are in include/run_time.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "run_time.h"

void VHio_InitOutputSets();
void VHio_TermOutputSets();

VHio_outputSetNode* VHio_NewOutputSetNode();
void VHio_FreeOutputSetNode(VHio_outputSetNode* node);
void VHio_FillOutputSetNode(VHio_stream* stream, VHio_outputSetNode* node, uint32_t flags,
                            int32_t property);
void VHio_PushOutputSet(VHio_outputSetNode* list);
void VHio_PushDerivedOutputSet(uint32_t extraFlags);
void VHio_PopAllOutputSets();
// The domain claim test of every use of a stream.
void VHio_ClaimTest(VHio_stream* stream);
void VHio_WritePlainText(const char* text, size_t length);
