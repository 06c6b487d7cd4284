// Output sets: the stack of lists of streams that actions write to, one list
// per output scope, each node carrying the write flags and byte order of its
// stream in that scope; and writing to the current outputs.
#pragma once

#include <cstddef>
#include <cstdint>

struct VHio_stream;

struct VHio_outputSetNode {
    VHio_outputSetNode* next;
    VHio_outputSetNode* enclosing;  // first node of a set only: the set current before it
    VHio_stream* stream;
    uint32_t writeFlags;
    int32_t property;
};

// Write flags used here.
enum : uint32_t {
    VHio_writeLowerCase = 0x10,
    VHio_writeUpperCase = 0x100,
    VHio_writeInputText = 0x400,
    VHio_writeFlush = 0x800,
    VHio_writeInherit = 0x2000,
    VHio_writeMarkupData = 0x20000000,
};

extern VHio_outputSetNode* VHio_currentOutputSet;

void VHio_InitOutputSets();
void VHio_TermOutputSets();
void VHio_SaveOutputSetOfDomain(int32_t domain);
void VHio_LoadOutputSetOfDomain(int32_t domain);

VHio_outputSetNode* VHio_NewOutputSetNode();
void VHio_FreeOutputSetNode(VHio_outputSetNode* node);
void VHio_FillOutputSetNode(VHio_stream* stream, VHio_outputSetNode* node, uint32_t flags,
                            int32_t property);
// Adds a stream to a list being built (its head in *list); 0 when the stream
// is in the list already (warning 7007).
int32_t VHio_AddStreamToOutputSet(VHio_stream* stream, uint32_t flags, int32_t property,
                                  VHio_outputSetNode** list);
void VHio_PushOutputSet(VHio_outputSetNode* list);
void VHio_PushSingleStreamOutputSet(VHio_stream* stream, uint32_t flags, int32_t property);
void VHio_PushDerivedOutputSet(uint32_t extraFlags);
void VHio_PopOutputSet(int32_t mode);
void VHio_PopAllOutputSets();
void VHio_CloseAllOutputs();
// The domain claim test of every use of a stream.
void VHio_ClaimTest(VHio_stream* stream);
// Makes every node of every output set (current and saved) that names the
// stream name the out-of-scope stream instead.
void VHio_ReplaceStreamInOutputSets(VHio_stream* stream);

void VHio_WriteToCurrentOutputs(const char* text, size_t length, uint32_t flags, uint32_t mask);
void VHio_WriteToStream(VHio_stream* stream, const char* text, size_t length, uint32_t flags);
void VHio_WritePlainText(const char* text, size_t length);
