// Streams and attachments: the run-time value of a stream shelf item, the
// attachment that says where its output goes (a buffer, a file, nothing, a
// discarding sink), the built-in destinations of the run and the open frames
// through which OPEN and the start-up code attach streams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "image.h"
#include "vm/buffers.h"
#include "vm/machine.h"
#include "system/channels.h"
#include "vm/program.h"

struct VHsys_channel;
struct VHvm_shelf;
struct VHvm_itemSlot;
struct VHvm_runRequest;

enum VHio_attachmentKind : int32_t {
    VHio_attachNone = 0,
    VHio_attachBuffer = 1,
    VHio_attachReferent = 2,
    VHio_attachFile = 3,
    VHio_attachExternal = 4,
    VHio_attachMarkupParser = 5,
    VHio_attachUnattachedCurrent = 6,
    VHio_attachOutOfScope = 7,
};

enum VHio_streamState : int32_t {
    VHio_streamOpen = 1,
    VHio_streamClosed = 2,
    VHio_streamUnattached = 3,
};

// Bits of the stream flags word.
enum : uint32_t {
    VHio_flagDomainMask = 0x7,
    VHio_flagDomainFree = 0x8,
    VHio_flagDiscard = 0x10,
    VHio_flagDefaultStream = 0x20,
    VHio_flagBinary = 0x40,
    VHio_flagUnbuffered = 0x80,
    VHio_activeShift = 8,
    VHio_activeMask = 0x0FFFFF00,
};

struct VHio_fileDestination {
    char* name;  // NUL-terminated, owned
    int32_t openCount;
    int32_t channelKind;
    uint32_t mode;  // bit 1 append, bit 2 binary, bit 3 unbuffered
    VHsys_channel* channel;
};

struct VHio_stream;
struct VHio_outputPipe;
struct VHio_journalNode;
struct VHio_referentDefaults;

struct VHio_attachment {
    VHvm_shelf* nameShelf;  // names the stream in messages; null for anonymous streams
    VHio_stream* owner;
    int32_t kind;
    uint32_t flags;  // bit 0 journalled, bit 1 open
    void* destination;  // VHvm_buffer or VHio_fileDestination by kind
    uint32_t maximumWidth;
    uint32_t byteCount;
    uint32_t lineCount;
    uint32_t column;
    uint32_t partialNewline;
    VHio_journalNode* journal;  // the deferred-output journal while journalled (bit 0)
    VHio_referentDefaults* defaults;  // written for referents without value, or none
    uint32_t identity;  // the attachment's number in journal records, 0 until needed
};

struct VHio_stream {
    void* link;  // the item's leaf for a shelf item's stream
    uint32_t flags;
    int32_t state;
    int32_t referentMode;
    VHio_attachment* attachment;
    int32_t activity;
    uint32_t property;
    uint32_t writeFlags;
    uint32_t breakWidth;
    int32_t hasPipe;
    VHio_outputPipe* pipe;  // made on the first write of an attached stream
};

void VHio_InitStreams();
void VHio_TermStreams();
void VHio_LoadDefaultStreamProperties(const VHimg_reader& reader);
void VHio_SetRunDestinations(const VHvm_runRequest* request);

VHio_stream* VHio_NewStream(VHvm_shelf* nameShelf);
void VHio_FreeStream(VHio_stream* stream);
void VHio_ResetStream(VHio_stream* stream, int32_t mode);
void VHio_ResetStreamForOpen(VHio_stream* stream);
void VHio_CloseStream(VHio_stream* stream);
void VHio_FlushStream(VHio_stream* stream);
void VHio_OpenStreamOnBuffer(VHio_stream* stream);
void VHio_WriteToAttachment(VHio_attachment* attachment, const char* text, size_t length);

// Line counting of an attachment: lines, the column since the last complete
// newline sequence, and how much of a newline sequence the last write ended
// with (a sequence may be split over writes). The program's newline is one
// character unless it declares a longer one.
void VHio_CountLinesOfSequence(VHio_attachment* a, const char* text, size_t length);
[[gnu::always_inline]] inline void VHio_CountLines(VHio_attachment* a, const char* text,
                                                   size_t length) {
    const std::string& newline = VHvm_Program().newlineText;
    if (newline.size() > 1) {
        VHio_CountLinesOfSequence(a, text, length);
        return;
    }
    const char nl = newline.empty() ? '\n' : newline[0];
    const char* end = text + length;
    const char* after = nullptr;
    if (length <= 8) {
        // Short pieces are cheaper to look through than to search.
        for (const char* p = text; p < end; ++p)
            if (*p == nl) {
                ++a->lineCount;
                after = p + 1;
            }
    } else if (const void* last = memrchr(text, nl, length)) {
        // Most pieces hold no newline: one search from the end settles the
        // column, and only a piece with newlines has them counted.
        after = static_cast<const char*>(last) + 1;
        for (const char* p = text; p < after; ++a->lineCount)
            p = static_cast<const char*>(std::memchr(p, nl, static_cast<size_t>(after - p))) + 1;
    }
    a->column = after == nullptr ? a->column + static_cast<uint32_t>(length)
                                 : static_cast<uint32_t>(end - after);
}

// The quick write of an attachment that writes a buffered file with nothing
// to check on the way: the piece is appended to the channel's buffer and
// counted. False when the attachment or the piece needs the full write.
[[gnu::always_inline]] inline bool VHio_AppendToFileAttachment(VHio_attachment* a, const char* text,
                                                               size_t length) {
    if (a->kind != VHio_attachFile || a->journal != nullptr || a->maximumWidth != 0 ||
        a->owner == nullptr)
        return false;
    auto* d = static_cast<VHio_fileDestination*>(a->destination);
    if (d == nullptr || d->channel == nullptr ||
        !VHsys_AppendToChannelBuffer(d->channel, text, length))
        return false;
    VHio_CountLines(a, text, length);
    a->byteCount += static_cast<uint32_t>(length);
    return true;
}
VHio_stream* VHio_NewIntermediateStream();
VHio_stream* VHio_OutOfScopeStream();
// The #SGML stream: what the input side of a markup parse writes for the
// parser (null before the program names it).
VHio_stream* VHio_SgmlStream();
// True when an output set names the stream.
bool VHio_StreamIsActive(const VHio_stream* stream);
// Closes every global stream at the end of a run.
void VHio_CloseGlobalStreams();
// A copy of a closed buffer stream (or of an unattached one) named by the
// given shelf: its settings, its own copy of the text, and for a stream that
// journals its referents its own copy of the journal. The caller has checked
// that the stream can be copied.
VHio_stream* VHio_CopyStream(const VHio_stream* source, VHvm_shelf* nameShelf);
// The stream held by a stream item.
VHio_stream* VHio_StreamOfSlot(VHvm_itemSlot* slot);

// Streams given by the command line (-d values and -os/-aos files).
void VHio_SetStreamShelvesFromCommandLine(uint32_t start);
void VHio_AttachCommandLineStreamFiles(uint32_t start);

// What the referent layer replays into (runtime/streams/referents.h).
void VHio_OpenFileDestination(VHio_fileDestination* destination);
void VHio_CloseAttachmentDestination(VHio_attachment* attachment);
void VHio_PrepareAttachmentForReopen(VHio_attachment* attachment);
// Releases an attachment that no stream owns any more (an owned one only
// drops its referent defaults).
void VHio_ReleaseDetachedAttachment(VHio_attachment* attachment);
// Leaves the attachment's stream unattached, with a fresh attachment.
void VHio_ResetOwnerOfAttachment(VHio_attachment* attachment);
// The frame stream of the innermost open frame.
VHio_stream* VHio_CurrentFrameStream();

// The stream whose output is being written (used by messages).
extern VHio_stream* VHio_currentStream;

// "For stream '...'." (or "For an intermediate stream."), in the first
// detail buffer of run-time messages.
const char* VHio_FormatStreamContext(VHio_stream* stream);
// The argument-and-scope context of an attachment's name shelf (the calls it
// was passed through), in the third scratch buffer; empty when there is none.
const char* VHio_FormatStreamShelfContext(const VHio_attachment* attachment);
[[noreturn]] void VHio_RaiseStreamNotOpen(VHio_stream* stream);
void VHio_RaiseStreamErrorAndContinue(int32_t code, const char* message, VHio_stream* stream);
[[noreturn]] void VHio_RaiseStreamError(int32_t code, const char* message, VHio_stream* stream);

void VHio_RegisterStreamHandlers(VHvm_opcodeHandler* table);
