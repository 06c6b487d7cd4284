// Streams and attachments: the run-time value of a stream shelf item, the
// attachment that says where its output goes (a buffer, a file, nothing, a
// discarding sink), the built-in destinations of the run and the open frames
// through which OPEN and the start-up code attach streams. The stream and
// attachment records, and what the virtual machine calls of them, are in
// include/run_time.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "image.h"
#include "run_time.h"
#include "vm/buffers.h"
#include "vm/machine.h"
#include "system/channels.h"
#include "system/error_codes.h"
#include "vm/program.h"

struct VHsys_channel;
struct VHvm_shelf;
struct VHvm_itemSlot;
struct VHvm_runRequest;

// Bits of the stream flags word.
enum : uint32_t {
    VHio_flagDomainMask = 0x7,
    VHio_flagDomainFree = 0x8,
    VHio_flagDiscard = 0x10,
    VHio_flagDefaultStream = 0x20,
    VHio_flagBinary = 0x40,
    VHio_flagUnbuffered = 0x80,
    VHio_activeShift = 8,
    // An intermediate stream that the program's code pushed as its output:
    // that output set is its only owner.
    VHio_flagCodeOutput = 0x10000000,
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

void VHio_ResetStreamForOpen(VHio_stream* stream);
// The stream is set to a copy of the text, closed on its buffer.
void VHio_SetStreamText(VHio_stream* stream, const char* text, size_t length);
void VHio_CloseStream(VHio_stream* stream);
void VHio_FlushStream(VHio_stream* stream);
void VHio_OpenStreamOnBuffer(VHio_stream* stream);
// Opens the stream on a buffer that the markup parser reads (the #SGML
// stream of a parse fed by the program's rules), written in the input domain.
void VHio_OpenStreamForMarkupParser(VHio_stream* stream);
void VHio_WriteToAttachment(VHio_attachment* attachment, const char* text, size_t length);

// Line counting of an attachment: lines, the column since the last complete
// newline sequence, and how much of a newline sequence the last write ended
// with (a sequence may be split over writes). The program's newline is one
// character unless it declares a longer one.
void VHio_CountLinesOfSequence(VHio_attachment* a, const char* text, size_t length);
// Whether a piece of 1 to 16 bytes holds the byte: up to three bytes are
// compared, longer pieces tested a word at a time in the words that cover
// them (overlapping in the middle).
[[gnu::always_inline]] inline bool VHio_ShortPieceHolds(const char* text, size_t length, char c) {
    if (length < 4) return text[0] == c || text[length / 2] == c || text[length - 1] == c;
    constexpr uint64_t ones = 0x0101010101010101ull;
    constexpr uint64_t highs = 0x8080808080808080ull;
    uint64_t head, tail;
    if (length >= 8) {
        __builtin_memcpy(&head, text, 8);
        __builtin_memcpy(&tail, text + length - 8, 8);
    } else {
        uint32_t h, t;
        __builtin_memcpy(&h, text, 4);
        __builtin_memcpy(&t, text + length - 4, 4);
        head = h | (uint64_t{t} << 32);
        tail = head;
    }
    const uint64_t pattern = ones * static_cast<unsigned char>(c);
    const uint64_t x = head ^ pattern;
    const uint64_t y = tail ^ pattern;
    // A byte of x or y is 0 exactly where the piece holds c.
    return (((x - ones) & ~x) | ((y - ones) & ~y)) & highs;
}
// The program's newline where it is one byte, as the output pipes' tables
// were built from it (runtime/streams/output_pipe.cpp); -1 where it is
// longer or the tables are not built yet.
extern int32_t VHio_lineEndByte;
[[gnu::always_inline]] inline void VHio_CountLines(VHio_attachment* a, const char* text,
                                                   size_t length) {
    char nl;
    if (VHio_lineEndByte >= 0) [[likely]] {
        nl = static_cast<char>(VHio_lineEndByte);
    } else {
        const std::string& newline = VHvm_Program().newlineText;
        if (newline.size() > 1) {
            VHio_CountLinesOfSequence(a, text, length);
            return;
        }
        nl = newline.empty() ? '\n' : newline[0];
    }
    const char* end = text + length;
    const char* after = nullptr;
    if (length != 0 && length <= 16 && !VHio_ShortPieceHolds(text, length, nl)) {
        // Most short pieces hold no newline: two words settle it.
        a->column += static_cast<uint32_t>(length);
        return;
    }
    if (length <= 8) {
        // Short pieces are cheaper to look through than to search.
        uint32_t lines = 0;
        for (const char* p = text; p < end; ++p)
            if (*p == nl) {
                ++lines;
                after = p + 1;
            }
        a->lineCount += lines;
    } else if (end[-1] == nl) {
        // Most longer pieces are the rest of a line: the column starts anew,
        // and only the text before the final newline is searched.
        after = end;
        ++a->lineCount;
        for (const char* p = text;
             (p = static_cast<const char*>(std::memchr(p, nl, static_cast<size_t>(end - 1 - p))));
             ++p)
            ++a->lineCount;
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

// The channel of an attachment that writes a buffered file with nothing to
// check on the way, or null.
[[gnu::always_inline]] inline VHsys_channel* VHio_PlainFileChannel(const VHio_attachment* a) {
    if (a->kind != VHio_attachFile || a->journal != nullptr || a->maximumWidth != 0 ||
        a->owner == nullptr)
        return nullptr;
    const auto* d = static_cast<const VHio_fileDestination*>(a->destination);
    return d != nullptr ? d->channel : nullptr;
}

// The quick write of such an attachment: the piece is appended to the
// channel's buffer and counted. False when the attachment or the piece needs
// the full write.
[[gnu::always_inline]] inline bool VHio_AppendToFileAttachment(VHio_attachment* a, const char* text,
                                                               size_t length) {
    VHsys_channel* channel = VHio_PlainFileChannel(a);
    if (channel == nullptr || !VHsys_AppendToChannelBuffer(channel, text, length)) return false;
    VHio_CountLines(a, text, length);
    a->byteCount += static_cast<uint32_t>(length);
    return true;
}
VHio_stream* VHio_NewIntermediateStream();
// Frees an intermediate stream and its buffer.
void VHio_FreeIntermediateStream(VHio_stream* s);
// The intermediate stream that the current output set names alone, or null
// when the set holds anything else (an open frame's stream has the same
// attachment but is the frame's own, never to be freed with the set).
VHio_stream* VHio_CurrentIntermediateStream();
VHio_stream* VHio_OutOfScopeStream();
// The #SGML stream: what the input side of a markup parse writes for the
// parser (null before the program names it).
VHio_stream* VHio_SgmlStream();
// Closes every global stream at the end of a run.
void VHio_CloseGlobalStreams();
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
// What an external-output function learns of the stream it is called to
// serve, from the innermost open frame: the append flag, the byte order,
// binary mode and unbuffered (1 or 0); and the store of the external output
// it returned, which the frame's stream is then attached to.
int32_t VHio_FrameAppendFlag();
uint32_t VHio_FrameByteOrder();
int32_t VHio_FrameBinaryMode();
int32_t VHio_FrameUnbuffered();
void VHio_SetFrameDestination(void* record);
// The run's default stream properties (the low two bits: binary ordering).
uint32_t VHio_DefaultStreamProperties();
// Attaches a stream made ready for opening (VHio_ResetStreamForOpen) to the
// named file and opens it; error 103 when the file cannot be opened.
void VHio_OpenStreamOnFile(VHio_stream* stream, const char* name, bool append);
// Closes the attachment's stream without flushing (its output failed).
void VHio_CloseStreamAttachment(VHio_attachment* attachment);

// The stream whose output is being written (used by messages).
extern VHio_stream* VHio_currentStream;

// "For stream '...'." (or "For an intermediate stream."), in the first
// detail buffer of run-time messages.
const char* VHio_FormatStreamContext(VHio_stream* stream);
// The argument-and-scope context of an attachment's name shelf (the calls it
// was passed through), in the third scratch buffer; empty when there is none.
const char* VHio_FormatStreamShelfContext(const VHio_attachment* attachment);
// Throws a file exception (the error of a file code, 101 to 106) with the
// file (when named) to the armed #EXTERNAL-EXCEPTION catch; without one it
// becomes error 6124 with the exception's text, the file and its identity.
[[noreturn]] void VHio_RaiseFileException(VHsys_error exception, const char* fileName);
