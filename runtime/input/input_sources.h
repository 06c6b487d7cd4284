// Input sources: the buffered byte supplies that pattern matching reads.
//
// A source pulls bytes from its origin (a list of files read one after the
// other, standard input, the buffer of a closed stream, a string) into one
// growable buffer, or is fed from outside. It keeps no list of its readers:
// whenever it moves or discards bytes it walks the chain of scan inputs from
// the current one outward, for as long as they read this source, and
// corrects the positions that they hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "vm/buffers.h"
#include "vm/machine.h"

struct VHsys_channel;
struct VHio_stream;
struct VHio_inputSource;
struct VHio_scanInput;

// Chunk size of a new owned buffer, and the room a read asks for at least.
inline constexpr size_t VHio_sourceChunkBytes = 2304;
inline constexpr size_t VHio_sourceReadRoom = 2048;
// The room a read of a file asks for: a file is read in large blocks, so a
// long input takes few system reads.
inline constexpr size_t VHio_sourceFileReadRoom = 65536;

enum VHio_sourceKind : int32_t {
    VHio_sourceFed = 1,
    VHio_sourceExternal = 2,
    VHio_sourceFileList = 3,
    VHio_sourceStreamBuffer = 4,
    VHio_sourcePlainString = 5,
    VHio_sourceBufferString = 6,
};

// One entry of a file list: a file name and its channel kind.
struct VHio_fileEntry {
    std::string name;
    int32_t channelKind;
};

struct VHio_fileList {
    std::vector<VHio_fileEntry> entries;
    bool binary = false;
    bool unbuffered = false;
};

using VHio_sourceReadFunction = void (*)(VHio_inputSource* source);
using VHio_sourceCloseFunction = void (*)(VHio_inputSource* source);

struct VHio_inputSource {
    VHio_inputSource* poolLink;
    int32_t references;
    int32_t kind;
    int32_t attached;  // 0 for a fed source
    int32_t inputEnded;  // a feed carried end of input, or the scan was halted
    int32_t compacted;  // the start of the input is no longer in the buffer
    VHio_fileList* fileList;  // file-list sources
    uint32_t entriesLeft;  // file entries still to open
    VHvm_buffer* streamBuffer;  // stream-buffer sources: the closed stream's bytes
    VHvm_chunk* cursorChunk;  // read cursor: the chunk and the offset in it, so
    size_t cursorOffset;  // that a read never walks the chain from its start
    int32_t originExhausted;  // no more data from the current origin
    VHsys_channel* channel;  // the open file of a file list
    void* external;  // external sources: the record of the function library
    VHvm_runTextValue* text;  // string sources
    VHio_sourceReadFunction read;
    VHio_sourceCloseFunction close;
    char* readPosition;
    size_t unread;
    size_t fill;
    size_t capacity;
    char* bufferStart;
    int32_t ownedBuffer;  // allocated here; may grow
    // How many scan inputs read it, in the current chain or not: a walk of
    // the chain for its readers stops when it has met them all, so a deep
    // chain of other sources' readers is not walked on every compaction.
    uint32_t scanReaders;
    uint64_t epoch;  // new whenever the buffered bytes move or are replaced
};

// Gives the source a new epoch: positions into its buffer recorded under
// the old one no longer address the same bytes.
void VHio_NoteBufferChange(VHio_inputSource* source);

// Program-wide holders of #MAIN-INPUT and #PROCESS-INPUT.
extern VHio_inputSource* VHio_mainInput;
extern VHio_inputSource* VHio_processInput;

void VHio_InitInputSources();
void VHio_TermInputSources();

VHio_inputSource* VHio_NewInputSource();
VHio_inputSource* VHio_NewFedInputSource();
VHio_inputSource* VHio_NewFileListInputSource(VHio_fileList* list);
// Opens a new file-list source's first file now, so that a file that cannot
// be opened is reported by the action that names it rather than by the
// first read.
void VHio_OpenFirstListedFile(VHio_inputSource* source);
// A source that reads an external source of a function library, which it
// terminates when it is released.
VHio_inputSource* VHio_NewExternalInputSource(void* record);
// A source over the bytes of a closed stream's buffer; takes one reference.
VHio_inputSource* VHio_NewStreamBufferInputSource(VHvm_buffer* buffer);
// A source over the top of the string stack, which stays where it is; the
// source takes its own reference on a buffer string, and a copy of a plain
// text unless takeOwnership hands it the stack entry's owned text.
VHio_inputSource* VHio_NewStringInputSource();
// A source over a plain text that it reads in place (not owned).
VHio_inputSource* VHio_NewTextInputSource(const char* text, size_t length);

// Drops one reference; frees at zero and clears the holder.
void VHio_ReleaseInputSource(VHio_inputSource** holder);

// Pulls more bytes, or records that none will come (end marks given).
inline void VHio_ReadMoreInput(VHio_inputSource* source) { source->read(source); }
void VHio_ReadClosedSource(VHio_inputSource* source);

void VHio_GrowInputBuffer(size_t n, VHio_inputSource* source);
void VHio_CompactInputBuffer(VHio_inputSource* source);
// Appends bytes after the fill level, compacting or growing first.
void VHio_AppendToSourceBuffer(VHio_inputSource* source, const char* text, size_t length);

// True while the source is at the very beginning of its input.
bool VHio_AtVeryBeginning(const VHio_inputSource* source);
// True when no more bytes can come from the source's origin.
bool VHio_SourceIsExhausted(const VHio_inputSource* source);

// Opens a file for input: 1 opened, 0 when not found or refused.
int32_t VHio_OpenInputFile(const char* name, int32_t channelKind, VHsys_channel** out, bool binary,
                           bool unbuffered);
// The one-entry list of standard input.
VHio_fileList* VHio_MakeStandardInputList(bool binary, bool unbuffered);

void VHio_CopyRestOfInput(VHio_inputSource* source);

// Sets the end-of-data and end-of-input bits of every reader of the source.
void VHio_GiveEndMarks(VHio_inputSource* source);
