// Stream records, attachments and file destinations; the built-in
// destinations of the run; the open frames of OPEN and the start-up code;
// and the stream instructions of the main road.
#include "runtime/streams/streams.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "external_functions.h"
#include "requests.h"
#include "runtime/streams/journal.h"
#include "runtime/streams/line_breaking.h"
#include "runtime/streams/output_pipe.h"
#include "runtime/streams/output_sets.h"
#include "runtime/streams/output_writes.h"
#include "runtime/streams/referents.h"
#include "runtime/streams/scopes.h"
#include "system/arena.h"
#include "system/channels.h"
#include "system/errors.h"
#include "system/messages.h"
#include "system/support.h"
#include "vm/error_context.h"
#include "vm/domains.h"
#include "vm/program.h"
#include "vm/run_errors.h"
#include "vm/shelves.h"
#include "vm/stacks.h"

VHio_stream* VHio_currentStream = nullptr;

namespace {

struct Destination {
    std::string name;
    int32_t kind = VHsys_kindStandardOutput;
    int32_t append = 0;
};

struct CommandLineStream {
    std::string stream;
    std::string value;  // a -d value, or the file name of -os / -aos
    int32_t kind = 0;
    int32_t append = 0;
    bool hasValue = false;
};

struct RunDestinations {
    Destination builtin[8];  // 5 #PROCESS-OUTPUT, 6 #ERROR, 7 #MAIN-OUTPUT
    std::vector<CommandLineStream> values;
    std::vector<CommandLineStream> files;
} destinations;

uint32_t defaultProperties = 0;
VHio_stream* outOfScopeStream = nullptr;
VHvm_shelf* intermediateShelf = nullptr;  // null names the intermediate streams
VHio_stream* sgmlStream = nullptr;

// Pools.
VHio_stream* streamPool = nullptr;
VHio_attachment* attachmentPool = nullptr;

VHio_attachment* newAttachment(VHio_stream* owner, VHvm_shelf* nameShelf) {
    VHio_attachment* a = attachmentPool;
    if (a != nullptr)
        attachmentPool = static_cast<VHio_attachment*>(a->destination);
    else
        a = static_cast<VHio_attachment*>(VHmpa_Allocate(sizeof(VHio_attachment)));
    std::memset(a, 0, sizeof *a);
    a->owner = owner;
    a->nameShelf = nameShelf;
    return a;
}

void freeAttachment(VHio_attachment* a) {
    a->destination = attachmentPool;
    attachmentPool = a;
}

bool binaryDefault() { return VHvm_Program().header.newlineDeclared != 0 && false; }

void reinitialise(VHio_stream* s) {
    s->flags = 1;
    if (binaryDefault()) s->flags |= VHio_flagBinary;
    s->state = VHio_streamUnattached;
    s->referentMode = 0;
    s->activity = 1;
    s->writeFlags = 0;
    s->property = defaultProperties;
    s->breakWidth = 0;
    s->hasPipe = 0;
    VHio_FreeOutputPipe(&s->pipe);
    VHio_attachment* a = s->attachment;
    VHio_ReleaseReferentDefaults(a);
    a->kind = VHio_attachNone;
    a->maximumWidth = 0;
    a->byteCount = 0;
    a->lineCount = a->column = a->partialNewline = 0;
    a->flags = 0;
    a->destination = nullptr;
}

// File destinations --------------------------------------------------------

int32_t openModeFor(bool append, bool binary, bool unbuffered) {
    int32_t group = binary ? (unbuffered ? 2 : 1) : (unbuffered ? 3 : 0);
    return group * 3 + (append ? 3 : 2);
}

VHio_fileDestination* newFileDestination(const char* name, int32_t kind, bool append, bool binary,
                                         bool unbuffered) {
    auto* d = static_cast<VHio_fileDestination*>(VHmpa_Allocate(sizeof(VHio_fileDestination)));
    size_t n = std::strlen(name);
    d->name = static_cast<char*>(VHmpa_Allocate(n + 1));
    std::memcpy(d->name, name, n + 1);
    d->openCount = 1;
    d->channelKind = kind;
    d->mode = (append ? 2u : 0u) | (binary ? 4u : 0u) | (unbuffered ? 8u : 0u);
    d->channel = nullptr;
    return d;
}

[[noreturn]] void raiseFileOpenFailure(const char* name) {
    VHio_RaiseFileException(VHerr_fileOpenForOutput, name);
}

void openFileDestination(VHio_fileDestination* d) {
    VHsys_channel* channel = nullptr;
    int result = VHsys_OpenChannelByName(
        d->name, d->channelKind, openModeFor(d->mode & 2, d->mode & 4, d->mode & 8), &channel);
    if (result == 2) raiseFileOpenFailure(d->name);
    if (result != 1) VHsys_FatalSystemError("Open file");
    d->channel = channel;
}

// A write to a file that failed: a reader that went away ends the output
// quietly; any other failure (a full disk, an I/O error) is the file write
// error, which CATCH #EXTERNAL-EXCEPTION can take.
void raiseWriteFailure(const char* name, int32_t status) {
    if (status == 2) {
        VHvm_SetUnwindPropagation(1);
        VHsys_Unwind();
    }
    VHio_RaiseFileException(VHerr_fileWrite, name);
}

int32_t channelStatus(VHsys_channel* channel) {
    return channel != nullptr && channel->status != nullptr ? channel->status(channel) : 1;
}

// With report set (CLOSE), held output that cannot be written is reported
// once the file is closed; when the stream is discarded it is not.
void closeFileDestination(VHio_fileDestination* d, bool report = false) {
    if (d->openCount < 1) return;
    if (--d->openCount == 0 && d->channel != nullptr) {
        VHsys_channel* channel = d->channel;
        d->channel = nullptr;
        int32_t flushed = report ? channel->flush(channel) : 1;
        int32_t status = flushed == 1 ? 1 : channelStatus(channel);
        int result = channel->close(channel);
        if (flushed != 1) raiseWriteFailure(d->name, status);
        if (result == 5) VHsys_FatalSystemError("Close file");
    }
}

void releaseFileDestination(VHio_fileDestination* d) {
    if (d->openCount != 0) return;
    VHmpa_Free(d->name);
    VHmpa_Free(d);
}

void reportWriteFailure(VHio_attachment* a, VHsys_channel* channel) {
    const char* name =
        a->kind == VHio_attachFile ? static_cast<VHio_fileDestination*>(a->destination)->name : "";
    raiseWriteFailure(name, channelStatus(channel));
}

// Attachments ----------------------------------------------------------

void discardAttachment(VHio_attachment* a) {
    if (a->journal != nullptr) {
        if (a->kind == VHio_attachFile || a->kind == VHio_attachExternal) {
            // Its deferred output is still resolved when its scope ends: the
            // referent layer keeps it, and the stream gets a fresh attachment.
            VHio_ResetOwnerOfAttachment(a);
            return;
        }
        VHio_DiscardJournal(a);
    }
    switch (a->kind) {
    case VHio_attachNone:
    case VHio_attachUnattachedCurrent:
    case VHio_attachOutOfScope: break;
    case VHio_attachBuffer:
    case VHio_attachMarkupParser:
        VHvm_ReleaseBuffer(static_cast<VHvm_buffer*>(a->destination));
        break;
    case VHio_attachReferent:
        if (auto* r = static_cast<VHio_referent*>(a->destination);
            r != nullptr && r->attachment == a)
            VHio_DetachReferent(r);
        break;
    case VHio_attachFile: {
        auto* d = static_cast<VHio_fileDestination*>(a->destination);
        if (d != nullptr) {
            while (d->openCount > 0) closeFileDestination(d);
            releaseFileDestination(d);
        }
        break;
    }
    case VHio_attachExternal: VHxf_TerminateExternalOutput(a); break;
    default: VHvm_InternalError(VHio_moduleStreams, __LINE__);
    }
    a->destination = nullptr;
    if (a->owner != nullptr) reinitialise(a->owner);
}

void closeAttachmentDestination(VHio_attachment* a) {
    if (a->journal != nullptr) {
        VHio_CloseJournalledAttachment(a);
        return;
    }
    switch (a->kind) {
    case VHio_attachFile:
        closeFileDestination(static_cast<VHio_fileDestination*>(a->destination), true);
        break;
    case VHio_attachReferent: VHio_FinishReferentValue(a); break;
    case VHio_attachExternal:
        // An output that was never written to is left alone: it is only
        // terminated, when the stream lets go of it.
        if (VHxf_ExternalOutputConnected(a)) VHxf_DisconnectExternalOutput(a);
        break;
    case VHio_attachNone:
    case VHio_attachBuffer:
    case VHio_attachMarkupParser:
    case VHio_attachUnattachedCurrent:
    case VHio_attachOutOfScope: break;
    default: VHvm_InternalError(VHio_moduleStreams, __LINE__);
    }
}

void flushAttachmentDestination(VHio_attachment* a) {
    if (a->kind == VHio_attachExternal && a->journal == nullptr) {
        if (VHxf_ExternalOutputConnected(a)) VHxf_FlushExternalOutput(a);
        return;
    }
    if (a->kind != VHio_attachFile) return;
    auto* d = static_cast<VHio_fileDestination*>(a->destination);
    if (d == nullptr || d->channel == nullptr) return;
    if (d->channel->flush(d->channel) != 1) reportWriteFailure(a, d->channel);
}

}  // namespace

void VHio_CountLinesOfSequence(VHio_attachment* a, const char* text, size_t length) {
    const std::string& newline = VHvm_Program().newlineText;
    const char* nl = newline.data();
    const uint32_t n = static_cast<uint32_t>(newline.size());
    uint32_t match = a->partialNewline;
    VHVM_REQUIRE(VHio_moduleStreams, match < n);
    for (size_t i = 0; i < length; ++i) {
        const char c = text[i];
        if (match != 0 && c != nl[match]) match = 0;  // abandoned: look at the byte again
        if (c == nl[match]) {
            ++a->column;
            if (++match == n) {
                ++a->lineCount;
                a->column = 0;
                match = 0;
            }
        } else {
            ++a->column;
        }
    }
    a->partialNewline = match;
}

namespace {

void attachToDestination(VHio_stream* s, const char* name, int32_t kind, bool append) {
    VHio_attachment* a = s->attachment;
    a->kind = VHio_attachFile;
    a->destination = newFileDestination(name, kind, append, s->flags & VHio_flagBinary,
                                        s->flags & VHio_flagUnbuffered);
    a->byteCount = 0;
    a->lineCount = a->column = a->partialNewline = 0;
    s->hasPipe = 1;
    // A journalled destination is opened when its journal is replayed.
    if (s->referentMode == 3) return;
    auto* d = static_cast<VHio_fileDestination*>(a->destination);
    try {
        openFileDestination(d);
    } catch (...) {
        // A file that cannot be opened leaves the stream unattached.
        d->openCount = 0;
        releaseFileDestination(d);
        a->destination = nullptr;
        a->kind = VHio_attachNone;
        s->hasPipe = 0;
        throw;
    }
    a->flags |= 2;
}

}  // namespace

// Operations the referent layer replays journals into -----------------

void VHio_OpenFileDestination(VHio_fileDestination* d) { openFileDestination(d); }

void VHio_CloseAttachmentDestination(VHio_attachment* a) { closeAttachmentDestination(a); }

void VHio_PrepareAttachmentForReopen(VHio_attachment* a) {
    if (a->journal != nullptr) {
        VHio_ReopenJournalledAttachment(a);
        return;
    }
    switch (a->kind) {
    case VHio_attachBuffer: {
        auto* b = static_cast<VHvm_buffer*>(a->destination);
        if (b != nullptr && b->references > 1) {
            a->destination = VHvm_CopyBuffer(b);
            VHvm_ReleaseBuffer(b);
        }
        break;
    }
    case VHio_attachFile: {
        auto* d = static_cast<VHio_fileDestination*>(a->destination);
        d->mode |= 2;
        if (d->openCount++ == 0 || d->channel == nullptr) openFileDestination(d);
        break;
    }
    case VHio_attachReferent: VHio_ReopenReferentAttachment(a); break;
    case VHio_attachExternal: break;
    default: VHvm_InternalError(VHio_moduleStreams, __LINE__);
    }
}

void VHio_ResetOwnerOfAttachment(VHio_attachment* a) {
    VHio_stream* owner = a->owner;
    a->owner = nullptr;
    if (owner == nullptr || owner->attachment != a) return;
    owner->attachment = newAttachment(owner, a->nameShelf);
    reinitialise(owner);
}

void VHio_ReleaseDetachedAttachment(VHio_attachment* a) {
    if (a->owner != nullptr) {
        VHio_ReleaseReferentDefaults(a);
        return;
    }
    VHio_ReleaseReferentDefaults(a);
    discardAttachment(a);
    freeAttachment(a);
}

// Records -------------------------------------------------------------

VHio_stream* VHio_NewStream(VHvm_shelf* nameShelf) {
    VHio_stream* s = streamPool;
    if (s != nullptr)
        streamPool = static_cast<VHio_stream*>(s->link);
    else
        s = static_cast<VHio_stream*>(VHmpa_Allocate(sizeof(VHio_stream)));
    std::memset(s, 0, sizeof *s);
    s->attachment = newAttachment(s, nameShelf);
    reinitialise(s);
    return s;
}

VHio_stream* VHio_CopyStream(const VHio_stream* source, VHvm_shelf* nameShelf) {
    if (source->state == VHio_streamUnattached) return VHio_NewStream(nameShelf);
    const VHio_attachment* from = source->attachment;
    VHVM_REQUIRE(VHio_moduleStreams,
                 from->kind == VHio_attachBuffer && source->state == VHio_streamClosed);
    VHio_CheckJournalCopyable(from);
    VHio_stream* copy = VHio_NewStream(nameShelf);
    copy->flags = source->flags & ~VHio_activeMask;
    copy->state = VHio_streamClosed;
    copy->referentMode = source->referentMode;
    copy->property = source->property;
    copy->writeFlags = source->writeFlags;
    copy->breakWidth = source->breakWidth;
    VHio_attachment* a = copy->attachment;
    a->kind = VHio_attachBuffer;
    a->flags = from->flags & 2u;
    a->maximumWidth = from->maximumWidth;
    a->lineCount = from->lineCount;
    a->column = from->column;
    a->partialNewline = from->partialNewline;
    VHio_CopyReferentDefaults(a, from);
    if (from->journal != nullptr) {
        VHio_CopyJournal(a, from->journal);
    } else {
        a->destination = VHvm_CopyBuffer(static_cast<VHvm_buffer*>(from->destination));
        a->byteCount = from->byteCount;
    }
    return copy;
}

VHio_stream* VHio_OutOfScopeStream() { return outOfScopeStream; }
VHio_stream* VHio_SgmlStream() { return sgmlStream; }

bool VHio_StreamIsActive(const VHio_stream* s) { return (s->flags & VHio_activeMask) != 0; }

void VHio_FreeStream(VHio_stream* s) {
    if (s == nullptr) return;
    // No output set may keep naming a record that goes back to the pool.
    if (VHio_StreamIsActive(s) && s != outOfScopeStream) VHio_ReplaceStreamInOutputSets(s);
    if (s->attachment != nullptr) {
        // What the attachment still holds goes with the record.
        if (s->state == VHio_streamOpen) VHio_CloseStream(s);
        VHio_attachment* a = s->attachment;
        // A journalled file stays with the referent layer until its scope ends.
        bool kept =
            a->journal != nullptr && (a->kind == VHio_attachFile || a->kind == VHio_attachExternal);
        a->owner = nullptr;
        discardAttachment(a);
        if (!kept) freeAttachment(a);
    }
    s->attachment = nullptr;
    VHio_FreeOutputPipe(&s->pipe);
    s->link = streamPool;
    streamPool = s;
}

VHio_stream* VHio_ResolveStreamOperand(int32_t checkInitialised) {
    return VHio_StreamOfSlot(
        VHvm_ResolveItemOperandOfKind(1, 1, checkInitialised, VHvm_shelfStream));
}

VHio_stream* VHio_StreamOfSlot(VHvm_itemSlot* slot) {
    VHVM_REQUIRE(VHio_moduleStreams, slot != nullptr && slot->stream != nullptr);
    return slot->stream;
}

void VHio_FlushStream(VHio_stream* s) {
    if (s->state != VHio_streamOpen) return;
    if (s->pipe != nullptr) {
        VHio_stream* previous = VHio_currentStream;
        VHio_currentStream = s;
        VHio_FlushOutputPipe(s->pipe);
        VHio_currentStream = previous;
    }
    flushAttachmentDestination(s->attachment);
}

void VHio_CloseStream(VHio_stream* s) {
    if (s->state != VHio_streamOpen) return;
    VHio_FlushStream(s);
    closeAttachmentDestination(s->attachment);
    s->hasPipe = 0;
    VHio_FreeOutputPipe(&s->pipe);
    s->state = VHio_streamClosed;
}

void VHio_ResetStream(VHio_stream* s, int32_t mode) {
    if (mode == 1) VHio_CloseStream(s);
    VHio_attachment* a = s->attachment;
    switch (a->kind) {
    case VHio_attachNone:
    case VHio_attachMarkupParser:
        if (a->kind == VHio_attachMarkupParser)
            VHvm_ReleaseBuffer(static_cast<VHvm_buffer*>(a->destination));
        break;
    case VHio_attachBuffer:
    case VHio_attachReferent:
    case VHio_attachUnattachedCurrent:
    case VHio_attachOutOfScope: discardAttachment(a); break;
    case VHio_attachFile:
    case VHio_attachExternal:
        if (s->state == VHio_streamOpen) VHio_CloseStream(s);
        discardAttachment(a);
        break;
    default: VHvm_InternalError(VHio_moduleStreams, __LINE__);
    }
    reinitialise(s);
}

namespace {

// The stream holds the buffer's n bytes, closed.
void attachClosedBuffer(VHio_stream* s, VHvm_buffer* buffer, size_t n) {
    VHio_ResetStreamForOpen(s);
    s->attachment->kind = VHio_attachBuffer;
    s->attachment->destination = buffer;
    s->attachment->byteCount = n;
    s->property = defaultProperties;
    s->writeFlags = 0;
    s->state = VHio_streamClosed;
}

}  // namespace

void VHio_SetStreamText(VHio_stream* s, const char* text, size_t n) {
    VHvm_buffer* buffer = VHvm_NewSmallChunkBuffer();
    if (n != 0) VHvm_AppendToBuffer(buffer, text, n);
    attachClosedBuffer(s, buffer, n);
}

void VHio_ResetStreamForOpen(VHio_stream* s) {
    if (s->state != VHio_streamUnattached) {
        if (s->state == VHio_streamOpen) VHio_CloseStream(s);
        discardAttachment(s->attachment);
        reinitialise(s);
    }
    s->attachment->destination = nullptr;
    s->flags = (s->flags & ~VHio_flagDomainMask) | static_cast<uint32_t>(VHvm_executionDomain);
}

namespace {

void openOnSmallBuffer(VHio_stream* s, int32_t kind) {
    VHio_ResetStreamForOpen(s);
    VHio_attachment* a = s->attachment;
    a->kind = kind;
    a->destination = VHvm_NewSmallChunkBuffer();
    a->flags |= 2;
    s->hasPipe = 1;
    s->state = VHio_streamOpen;
}

}  // namespace

void VHio_OpenStreamOnBuffer(VHio_stream* s) { openOnSmallBuffer(s, VHio_attachBuffer); }

void VHio_OpenStreamForMarkupParser(VHio_stream* s) {
    openOnSmallBuffer(s, VHio_attachMarkupParser);
    s->flags = (s->flags & ~VHio_flagDomainMask) | 4u;
}

VHio_stream* VHio_NewIntermediateStream() {
    VHio_stream* s = VHio_NewStream(intermediateShelf);
    VHio_OpenStreamOnBuffer(s);
    return s;
}

void VHio_FreeIntermediateStream(VHio_stream* s) {
    VHvm_ReleaseBuffer(static_cast<VHvm_buffer*>(s->attachment->destination));
    s->attachment->destination = nullptr;
    s->attachment->kind = VHio_attachNone;
    VHio_FreeStream(s);
}

namespace {

// Every write but the common one: a piece that fits the buffer of a file
// stream's channel.
[[gnu::noinline]] void writeToAttachmentSlowly(VHio_attachment* a, const char* text,
                                               size_t length) {
    VHio_stream* owner = a->owner;
    if (a->journal != nullptr) {
        VHio_JournalText(a, text, length);
        return;
    }
    switch (a->kind) {
    case VHio_attachBuffer:
    case VHio_attachMarkupParser:
        if (static_cast<uint64_t>(a->byteCount) + length > 0xFFFFFFFFull) {
            if (owner != nullptr) VHio_CloseStream(owner);
            VHvm_RaiseInternalLimit("Excceded maximum buffer size.");
        }
        VHvm_AppendToBuffer(static_cast<VHvm_buffer*>(a->destination), text, length);
        break;
    case VHio_attachReferent:
        VHio_AppendToReferentValue(static_cast<VHio_referent*>(a->destination), text, length);
        break;
    case VHio_attachFile: {
        auto* d = static_cast<VHio_fileDestination*>(a->destination);
        VHVM_REQUIRE(VHio_moduleStreams, d != nullptr && d->channel != nullptr);
        if (d->channel->write(d->channel, length, text) != 1) {
            VHsys_channel* channel = d->channel;
            if (owner != nullptr) VHio_CloseStream(owner);
            reportWriteFailure(a, channel);
        }
        break;
    }
    case VHio_attachExternal: VHxf_WriteExternalOutput(a, text, length); break;
    case VHio_attachUnattachedCurrent: VHvm_RaiseRunError(VHerr_outputWhileUnattached, "", "");
    case VHio_attachOutOfScope: VHvm_RaiseRunError(VHerr_streamOutOfScope, "", "");
    default: VHvm_InternalError(VHio_moduleStreams, __LINE__);
    }
    if (a->maximumWidth != 0)
        VHio_CountLinesChecked(a, text, length);
    else if (owner != nullptr)
        VHio_CountLines(a, text, length);
    a->byteCount += static_cast<uint32_t>(length);
}

}  // namespace

void VHio_WriteToAttachment(VHio_attachment* a, const char* text, size_t length) {
    if (length == 0) return;
    VHio_stream* owner = a->owner;
    if (owner != nullptr && (owner->flags & VHio_flagDiscard)) return;
    if (VHio_AppendToFileAttachment(a, text, length)) return;
    writeToAttachmentSlowly(a, text, length);
}

namespace {

char* formatStreamContext(const VHio_stream* stream) {
    char* detail = VHsys_ScratchBuffer(0);
    VHvm_shelf* shelf = stream != nullptr && stream->attachment != nullptr
                            ? stream->attachment->nameShelf
                            : nullptr;
    if (shelf == nullptr)
        VHsys_FormatBounded(detail, VHsys_scratchBufferSize, "For an intermediate stream.");
    else
        VHsys_FormatBounded(detail, VHsys_scratchBufferSize, "For stream '%.*s'.",
                            static_cast<int>(shelf->nameLength > 50 ? 50 : shelf->nameLength),
                            shelf->name);
    return detail;
}

}  // namespace

const char* VHio_FormatStreamContext(VHio_stream* stream) { return formatStreamContext(stream); }

// The calls through which the stream's shelf reached the failing code as a
// function argument, or an empty text.
const char* VHio_FormatStreamShelfContext(const VHio_attachment* a) {
    return VHvm_ShelfErrorContext(a != nullptr ? a->nameShelf : nullptr);
}

namespace {

const char* shelfContext(const VHio_stream* stream) {
    return VHio_FormatStreamShelfContext(stream != nullptr ? stream->attachment : nullptr);
}

}  // namespace

void VHio_RaiseStreamErrorAndContinue(VHsys_error error, VHio_stream* stream) {
    VHvm_RaiseRunErrorAndContinue(error, formatStreamContext(stream), shelfContext(stream));
}

void VHio_RaiseStreamError(VHsys_error error, VHio_stream* stream) {
    VHvm_RaiseRunError(error, formatStreamContext(stream), shelfContext(stream));
}

void VHio_RaiseFileException(VHsys_error exception, const char* fileName) {
    char* detail = VHsys_ScratchBuffer(0);
    detail[0] = '\0';
    if (fileName != nullptr)
        VHsys_FormatBounded(detail, VHsys_scratchBufferSize, "For file '%.50s'.", fileName);
    std::string line = detail;
    VHvm_ThrowExternalException(exception, nullptr, line.c_str(), "");
}

void VHio_RaiseStreamNotOpen(VHio_stream* stream) {
    VHio_currentStream = stream;
    VHvm_shelf* shelf = stream->attachment != nullptr ? stream->attachment->nameShelf : nullptr;
    char message[128];
    VHsys_FormatBounded(
        message, sizeof message, "%s %.*s.", VHsys_ErrorText(VHerr_cannotOutputToStream),
        static_cast<int>(shelf == nullptr ? 0 : (shelf->nameLength > 50 ? 50 : shelf->nameLength)),
        shelf == nullptr ? "" : shelf->name);
    VHvm_RaiseComposedRunError(VHerr_cannotOutputToStream, message,
                               "The stream is currently not open.", "");
}

void VHio_CloseGlobalStreams() {
    int32_t domain = VHvm_executionDomain;
    for (uint32_t i = 0; i < VHvm_ShelfListCount(3); ++i) {
        VHvm_shelf* shelf = VHvm_NthProgramShelf(i, 3);
        for (uint32_t k = 0; k < shelf->itemCount; ++k) {
            VHio_stream* s = VHvm_LocateItem(shelf, k + 1)->stream;
            if (s == nullptr || s->state == VHio_streamUnattached) continue;
            if (s->state == VHio_streamOpen) {
                int32_t owner = static_cast<int32_t>(s->flags & VHio_flagDomainMask);
                VHvm_executionDomain =
                    owner == 6 ? 5 : (owner == 3 || owner == 4 || owner == 5 ? owner : domain);
                VHio_FlushStream(s);
                closeAttachmentDestination(s->attachment);
                VHio_FreeOutputPipe(&s->pipe);
                s->state = VHio_streamClosed;
            }
            if (s->attachment->kind == VHio_attachFile ||
                s->attachment->kind == VHio_attachExternal)
                discardAttachment(s->attachment);
            s->state = VHio_streamUnattached;
            s->attachment->owner = s;
        }
    }
    VHvm_executionDomain = domain == 6 ? 5 : domain;
}

// Run start and end ------------------------------------------------------

void VHio_InitStreams() {
    streamPool = nullptr;
    attachmentPool = nullptr;
    defaultProperties = 0;
    VHio_currentStream = nullptr;
    sgmlStream = nullptr;
    VHvm_ResetBufferPools();
    VHio_InitOutputSets();
    VHio_InitLineBreakTables();
    VHio_InitOutputPipeLayer();
    outOfScopeStream = VHio_NewStream(nullptr);
    outOfScopeStream->flags = 1;
    outOfScopeStream->attachment->kind = VHio_attachOutOfScope;
    outOfScopeStream->state = VHio_streamOpen;
    outOfScopeStream->hasPipe = 1;
}

void VHio_TermStreams() {
    VHio_TermOutputSets();
    VHio_FreeStream(outOfScopeStream);
    outOfScopeStream = nullptr;
    while (streamPool != nullptr) {
        VHio_stream* next = static_cast<VHio_stream*>(streamPool->link);
        VHmpa_Free(streamPool);
        streamPool = next;
    }
    while (attachmentPool != nullptr) {
        auto* next = static_cast<VHio_attachment*>(attachmentPool->destination);
        VHmpa_Free(attachmentPool);
        attachmentPool = next;
    }
    destinations = RunDestinations{};
    VHio_TermLineBreakTables();
    VHio_TermOutputPipeLayer();
}

void VHio_LoadDefaultStreamProperties(const VHimg_reader& reader) {
    uint32_t count = 0;
    if (!VHimg_GetSectionHeader(reader, VHimg_secBinaryOutputOrdering, count) || count != 1)
        VHvm_RaiseCorruptProgram();
    uint32_t word = 0;
    if (!VHimg_GetWord(reader, word)) VHvm_RaiseCorruptProgram();
    defaultProperties = word & 3;
    VHvm_Program().binaryOutputOrdering = word & 3;
}

void VHio_SetRunDestinations(const VHvm_runRequest* request) {
    destinations = RunDestinations{};
    destinations.builtin[5] = Destination{"*standard out*", VHsys_kindStandardOutput, 0};
    destinations.builtin[6] = Destination{"*standard error*", VHsys_kindStandardError, 0};
    destinations.builtin[7] = Destination{"*standard out*", VHsys_kindStandardOutput, 0};
    if (request == nullptr) return;
    auto take = [](const VHvm_streamBinding& b, Destination& d) {
        if (b.file != nullptr) d = Destination{b.file, b.kind, b.append};
    };
    take(request->secondOutput, destinations.builtin[5]);
    take(request->errorOutput, destinations.builtin[6]);
    take(request->mainOutput, destinations.builtin[7]);
    for (int32_t i = 0; i < request->streamDefinitionCount; ++i) {
        const VHvm_streamBinding& b = request->streamDefinitions[i];
        CommandLineStream c;
        c.stream = b.stream != nullptr ? b.stream : "";
        c.hasValue = b.file != nullptr;
        c.value = b.file != nullptr ? b.file : "";
        destinations.values.push_back(c);
    }
    for (int32_t i = 0; i < request->namedOutputCount; ++i) {
        const VHvm_streamBinding& b = request->namedOutputs[i];
        CommandLineStream c;
        c.stream = b.stream != nullptr ? b.stream : "";
        c.hasValue = b.file != nullptr && b.file[0] != 0;
        c.value = b.file != nullptr ? b.file : "";
        c.kind = b.kind;
        c.append = b.append;
        destinations.files.push_back(c);
    }
}

namespace {

[[noreturn]] void raiseCommandLineStream(VHsys_error error, const std::string& name) {
    char* detail = VHsys_ScratchBuffer(0);
    VHsys_FormatBounded(detail, VHsys_scratchBufferSize, "For stream '%s'.", name.c_str());
    VHvm_RaiseRunError(error, detail, "");
}

VHvm_shelf* commandLineShelf(const CommandLineStream& c, uint32_t start, const char* action) {
    VHvm_shelf* shelf = c.stream.size() > 2048
                            ? nullptr
                            : VHvm_FindShelfByName(3, start, c.stream.data(),
                                                   static_cast<uint32_t>(c.stream.size()));
    if (shelf == nullptr) raiseCommandLineStream(VHerr_undefinedStreamArgument, c.stream);
    if ((shelf->flags & VHvm_shelfFixedSize) && shelf->itemCount != 1) {
        char* detail = VHsys_ScratchBuffer(0);
        VHsys_FormatBounded(detail, VHsys_scratchBufferSize, "The action is %s. For STREAM '%.*s'.",
                            action, static_cast<int>(shelf->nameLength), shelf->name);
        VHvm_RaiseRunError(VHerr_initializeFixedShelf, detail, "");
    }
    if (!c.hasValue) raiseCommandLineStream(VHerr_streamArgumentValueMissing, c.stream);
    return shelf;
}

}  // namespace

void VHio_SetStreamShelvesFromCommandLine(uint32_t start) {
    for (const CommandLineStream& c : destinations.values) {
        VHvm_shelf* shelf = commandLineShelf(c, start, "DEFINE");
        if (!(shelf->flags & VHvm_shelfCommandLineSettable))
            raiseCommandLineStream(VHerr_commandLineShelfInvalid, c.stream);
        VHvm_ResetShelfToSingleItem(shelf);
        VHio_stream* s = VHvm_LocateItem(shelf, 1)->stream;
        if (s->state != VHio_streamUnattached) VHio_ResetStream(s, 1);
        VHio_OpenStreamOnBuffer(s);
        VHvm_AppendToBuffer(static_cast<VHvm_buffer*>(s->attachment->destination), c.value.data(),
                            c.value.size());
        s->attachment->byteCount = static_cast<uint32_t>(c.value.size());
        closeAttachmentDestination(s->attachment);
        s->hasPipe = 0;
        s->state = VHio_streamClosed;
        shelf->flags |= VHvm_shelfSetFromCommandLine | VHvm_shelfInitialised;
    }
}

void VHio_AttachCommandLineStreamFiles(uint32_t start) {
    for (const CommandLineStream& c : destinations.files) {
        VHvm_shelf* shelf = commandLineShelf(c, start, "ATTACH");
        VHvm_ResetShelfToSingleItem(shelf);
        VHio_stream* s = VHvm_LocateItem(shelf, 1)->stream;
        if (s->state != VHio_streamUnattached) VHio_ResetStream(s, 1);
        s->flags &= ~(VHio_flagUnbuffered);
        attachToDestination(s, c.value.c_str(), c.kind == 0 ? VHsys_kindFile : c.kind,
                            c.append != 0);
        s->state = VHio_streamOpen;
        s->flags = (s->flags & ~VHio_flagDomainMask) | 6u | VHio_flagDomainFree;
        shelf->flags |= VHvm_shelfSetFromCommandLine | VHvm_shelfInitialised;
    }
}

// Open frames --------------------------------------------------------------

namespace {

struct OpenFrame {
    int32_t target;
    uint32_t flags;  // bit 0 append, bit 1 a referent mode was given
    char* fileName;
    VHio_stream stream;  // the frame stream
    OpenFrame* enclosing;
};

OpenFrame* frameHolders[3] = {};

OpenFrame*& currentFrame() { return frameHolders[VHvm_BankOfDomain(VHvm_executionDomain)]; }

void pushOpenFrame(int32_t target) {
    auto* f = static_cast<OpenFrame*>(VHmpa_Allocate(sizeof(OpenFrame)));
    std::memset(f, 0, sizeof *f);
    f->target = target;
    f->stream.attachment = newAttachment(&f->stream, intermediateShelf);
    reinitialise(&f->stream);
    f->stream.referentMode = 1;
    f->enclosing = currentFrame();
    currentFrame() = f;
    ++VHvm_depths->counts[VHvm_depthOpenFrames];
}

// Terminates the external output stored in a frame's attachment that is
// not attached to it (yet).
void terminateFrameOutput(VHio_attachment* a) {
    if (a->destination == nullptr) return;
    a->kind = VHio_attachExternal;
    VHxf_TerminateExternalOutput(a);
    a->kind = VHio_attachNone;
}

void popOpenFrame(int32_t mode) {
    OpenFrame* f = currentFrame();
    VHVM_REQUIRE(VHio_moduleStreams, f != nullptr);
    if (f->fileName != nullptr) VHmpa_Free(f->fileName);
    // The external output a function returned, left when the open did not
    // happen, is terminated.
    if (f->target == 10 && f->stream.state == VHio_streamUnattached)
        terminateFrameOutput(f->stream.attachment);
    // No output set may keep naming the frame's stream, which goes with it
    // (damaged code may release the frame first).
    if (VHio_StreamIsActive(&f->stream)) VHio_ReplaceStreamInOutputSets(&f->stream);
    if (f->stream.state != VHio_streamUnattached) VHio_ResetStream(&f->stream, mode == 0 ? 1 : 2);
    freeAttachment(f->stream.attachment);
    currentFrame() = f->enclosing;
    --VHvm_depths->counts[VHvm_depthOpenFrames];
    VHmpa_Free(f);
}

void takeOverFrameStream(VHio_stream* s, VHio_stream* frame) {
    s->flags = (s->flags & ~0x0FFFFFFFu) | (frame->flags & 0x0FFFFFFFu);
    s->state = frame->state;
    s->referentMode = frame->referentMode;
    s->activity = frame->activity;
    s->property = frame->property;
    s->breakWidth = frame->breakWidth;
    if (frame->writeFlags & VHio_writeInherit)
        s->writeFlags |= frame->writeFlags & ~VHio_writeInherit;
    else
        s->writeFlags = frame->writeFlags;
    s->hasPipe = frame->hasPipe;
    VHio_FreeOutputPipe(&s->pipe);
    s->pipe = frame->pipe;
    frame->pipe = nullptr;
    VHio_attachment* mine = s->attachment;
    VHio_attachment* theirs = frame->attachment;
    s->attachment = theirs;
    theirs->owner = s;
    frame->attachment = mine;
    mine->owner = frame;
    VHvm_shelf* name = mine->nameShelf;
    mine->nameShelf = theirs->nameShelf;
    theirs->nameShelf = name;
    reinitialise(frame);
}

[[noreturn]] void raiseDefaultStreamAction(VHio_stream* s, const char* action) {
    char* detail = VHsys_ScratchBuffer(0);
    VHvm_shelf* shelf = s->attachment->nameShelf;
    VHsys_FormatBounded(detail, VHsys_scratchBufferSize,
                        "The '%s' action cannot be applied to stream '%.*s'.", action,
                        static_cast<int>(shelf != nullptr ? shelf->nameLength : 0),
                        shelf != nullptr ? shelf->name : "");
    VHvm_RaiseRunError(VHerr_runDefaultStreamOperation, detail, "");
}

[[noreturn]] void raiseDefaultStreamAttach(VHio_stream* s) {
    char* detail = VHsys_ScratchBuffer(0);
    VHvm_shelf* shelf = s->attachment->nameShelf;
    VHsys_FormatBounded(
        detail, VHsys_scratchBufferSize,
        "The stream \"%.*s\" can be reopened, but cannot be explicitly attached to anything.",
        static_cast<int>(shelf != nullptr ? shelf->nameLength : 0),
        shelf != nullptr ? shelf->name : "");
    VHvm_RaiseRunError(VHerr_runDefaultStreamOperation, detail, "");
}

void checkNotActive(VHio_stream* s) {
    if (s->state == VHio_streamOpen) {
        VHio_ClaimTest(s);
        if (s->flags & VHio_activeMask) VHio_RaiseStreamError(VHerr_closeActiveStream, s);
    }
}

// PushOpenFrame: push an open frame naming the target.
void opPushOpenFrame() { pushOpenFrame(VHvm_ip[1].value); }

// OpenModifier: apply a modifier to the current frame.
void opOpenModifier() {
    OpenFrame* f = currentFrame();
    VHVM_REQUIRE(VHio_moduleStreams, f != nullptr);
    VHio_stream& s = f->stream;
    switch (VHvm_ip[1].word) {
    case 1: f->flags |= 1; break;
    case 2: {
        int32_t order = VHvm_PopCounter();
        if (static_cast<uint32_t>(order) > 32767u) {
            char* detail = VHsys_ScratchBuffer(0);
            VHsys_FormatBounded(detail, VHsys_scratchBufferSize, "The binary selector is '%ld'.",
                                static_cast<long>(order));
            VHvm_RaiseRunError(VHerr_negativeBinarySelector, detail, "");
        }
        s.property = static_cast<uint32_t>(order) % 4;
        break;
    }
    case 3: s.writeFlags = static_cast<uint32_t>(VHvm_PopCounter()); break;
    case 4: s.flags |= VHio_flagDomainFree; break;
    case 5: {
        int32_t maximum = VHvm_PopCounter();
        int32_t preferred = VHvm_PopCounter();
        VHio_CheckBreakWidth(preferred, maximum);
        s.attachment->maximumWidth = static_cast<uint32_t>(maximum);
        s.breakWidth = static_cast<uint32_t>(preferred);
        break;
    }
    case 6: {
        int32_t preferred = VHvm_PopCounter();
        VHio_CheckBreakWidth(preferred, 0);
        s.breakWidth = static_cast<uint32_t>(preferred);
        s.attachment->maximumWidth = 0;
        break;
    }
    case 7:
        s.referentMode = 3;
        f->flags |= 2;
        break;
    case 8: s.flags |= VHio_flagDefaultStream; break;
    case 9: VHio_SetReferentDefaultsFromStrings(s.attachment, 1); break;
    case 10: VHio_SetReferentDefaultsFromStrings(s.attachment, 2); break;
    case 11:
        s.referentMode = 2;
        f->flags |= 2;
        break;
    case 12:
        s.referentMode = 1;
        f->flags |= 2;
        break;
    case 13: s.flags |= VHio_flagBinary; break;
    case 14: s.flags &= ~VHio_flagBinary; break;
    case 15: s.flags |= VHio_flagUnbuffered; break;
    case 16: s.flags &= ~VHio_flagUnbuffered; break;
    default: VHvm_InternalError(VHio_moduleStreams, __LINE__);
    }
}

// FrameFileName: the top string becomes the frame's file name.
void opFrameFileName() {
    OpenFrame* f = currentFrame();
    VHVM_REQUIRE(VHio_moduleStreams, f != nullptr);
    VHvm_stringEntry& top = VHvm_TopString();
    uint32_t n = VHvm_StringLength(top);
    if (f->fileName != nullptr) VHmpa_Free(f->fileName);
    f->fileName = static_cast<char*>(VHmpa_Allocate(n + 1));
    size_t copied = VHvm_CopyStringEntry(top, f->fileName, n);
    f->fileName[copied] = 0;
    VHvm_PopStrings(1);
}

// Attaches the frame stream by the frame's target.
void attachFrameStream(OpenFrame* f) {
    VHio_stream& fs = f->stream;
    fs.flags = (fs.flags & ~VHio_flagDomainMask) | static_cast<uint32_t>(VHvm_executionDomain);
    VHio_attachment* a = fs.attachment;
    switch (f->target) {
    case 2:
    case 8:
        a->kind = VHio_attachBuffer;
        a->destination = VHvm_NewSmallChunkBuffer();
        if (f->target == 8) fs.flags |= VHio_flagDiscard;
        break;
    case 3:
        VHVM_REQUIRE(VHio_moduleStreams, f->fileName != nullptr);
        if (f->fileName[0] == 0) raiseFileOpenFailure("");
        attachToDestination(&fs, f->fileName, VHsys_kindFile, f->flags & 1);
        break;
    case 5:
    case 6:
    case 7: {
        const Destination& d = destinations.builtin[f->target];
        attachToDestination(&fs, d.name.c_str(), d.kind, d.append != 0);
        break;
    }
    case 9:
        a->kind = VHio_attachMarkupParser;
        a->destination = VHvm_NewSmallChunkBuffer();
        fs.flags = (fs.flags & ~VHio_flagDomainMask) | 4u;
        break;
    case 11: a->kind = VHio_attachUnattachedCurrent; break;
    case 10:
        // The external output that the function called by the open returned.
        VHVM_REQUIRE(VHio_moduleStreams, a->destination != nullptr);
        VHxf_AttachExternalOutput(&fs, a->destination);
        break;
    case 4: {
        auto* r = static_cast<VHio_referent*>(a->destination);
        VHVM_REQUIRE(VHio_moduleStreams, r != nullptr);
        a->kind = VHio_attachReferent;
        VHio_BindReferentToAttachment(a, r, (f->flags & 1) != 0);
        break;
    }
    default: VHvm_InternalError(VHio_moduleStreams, __LINE__);
    }
    a->flags |= 2;
    if (fs.referentMode == 3) {
        a->flags |= 1;
        VHio_BeginDeferredSegment(a, (f->flags & 1) != 0);
    } else if (a->kind == VHio_attachReferent) {
        VHio_OpenReferentValue(a);
    }
    fs.hasPipe = 1;
    fs.state = VHio_streamOpen;
}

// OpenStream: OPEN the item's stream on the frame's target.
void opOpen() {
    OpenFrame* f = currentFrame();
    VHVM_REQUIRE(VHio_moduleStreams, f != nullptr);
    VHio_stream* s = VHio_ResolveStreamOperand(0);
    if (s->flags & VHio_flagDefaultStream) {
        if (f->flags & 1) raiseDefaultStreamAttach(s);
        raiseDefaultStreamAction(s, "OPEN");
    }
    checkNotActive(s);
    // A file the stream is writing is flushed and closed before the new
    // destination is opened: opening the same file again truncates it, and
    // output still held for the old channel must reach the file first.
    if (s->state == VHio_streamOpen && s->attachment->kind == VHio_attachFile) VHio_CloseStream(s);
    // Opening a stream again on the referent it writes starts that referent afresh.
    if (f->target == 4 && s->attachment->kind == VHio_attachReferent &&
        s->attachment->destination == f->stream.attachment->destination)
        VHio_ResetStreamForOpen(s);
    attachFrameStream(f);
    VHio_ResetStreamForOpen(s);
    takeOverFrameStream(s, &f->stream);
    popOpenFrame(0);
}

// Settings of a reopened stream taken from the frame: write flags (added
// when the frame's carry 0x2000), line breaking and byte order.
void takeReopenSettings(VHio_stream* s, OpenFrame* f) {
    VHio_stream& fs = f->stream;
    if (fs.writeFlags & VHio_writeInherit)
        s->writeFlags |= fs.writeFlags & ~VHio_writeInherit;
    else
        s->writeFlags = fs.writeFlags;
    s->breakWidth = fs.breakWidth;
    s->attachment->maximumWidth = fs.attachment->maximumWidth;
    s->property = fs.property;
}

// ReopenStream: REOPEN without AS: the stream goes on where it stopped.
void opReopen() {
    OpenFrame* f = currentFrame();
    VHVM_REQUIRE(VHio_moduleStreams, f != nullptr);
    VHio_stream* s = VHio_ResolveStreamOperand(0);
    if (s->state == VHio_streamUnattached) VHio_RaiseStreamError(VHerr_reopenUnattachedStream, s);
    bool journalled = s->attachment->journal != nullptr;
    if ((f->flags & 2) && f->stream.referentMode == 3 && !journalled)
        VHio_RaiseStreamError(VHerr_reopenWithReferentsAllowed, s);
    if (s->state != VHio_streamOpen) {
        VHio_PrepareAttachmentForReopen(s->attachment);
        s->attachment->flags |= 2;
        s->hasPipe = 1;
        s->state = VHio_streamOpen;
    } else {
        VHio_ClaimTest(s);
        if (s->flags & VHio_activeMask) VHio_RaiseStreamError(VHerr_reopenActiveStream, s);
    }
    takeReopenSettings(s, f);
    if (f->flags & 2)
        s->referentMode = f->stream.referentMode;
    else
        s->referentMode = journalled ? 3 : 1;
    if (f->stream.flags & VHio_flagDomainFree) s->flags |= VHio_flagDomainFree;
    popOpenFrame(0);
}

// ReopenAsBuffer: REOPEN ... AS BUFFER: a buffer stream goes on with its contents;
// any other stream starts a new buffer.
void opReopenAsBuffer() {
    OpenFrame* f = currentFrame();
    VHVM_REQUIRE(VHio_moduleStreams, f != nullptr);
    VHio_stream* s = VHio_ResolveStreamOperand(0);
    if (s->flags & VHio_flagDefaultStream) raiseDefaultStreamAttach(s);
    VHio_stream& fs = f->stream;
    if (s->attachment->kind == VHio_attachBuffer && s->state != VHio_streamUnattached) {
        if (fs.writeFlags == 0) fs.writeFlags = VHio_writeInherit;
        if (s->state != VHio_streamOpen) {
            VHio_PrepareAttachmentForReopen(s->attachment);
            s->attachment->flags |= 2;
            s->hasPipe = 1;
            s->state = VHio_streamOpen;
        } else {
            VHio_ClaimTest(s);
            VHio_FlushStream(s);
        }
        if (!(fs.writeFlags & VHio_writeInherit)) s->writeFlags = fs.writeFlags;
    } else {
        checkNotActive(s);
        VHio_ResetStreamForOpen(s);
        VHio_attachment* a = s->attachment;
        a->kind = VHio_attachBuffer;
        a->destination = VHvm_NewSmallChunkBuffer();
        a->flags |= 2;
        s->hasPipe = 1;
        s->state = VHio_streamOpen;
        s->writeFlags = fs.writeFlags & ~VHio_writeInherit;
    }
    s->flags = (s->flags & ~(VHio_flagDomainMask | VHio_flagDomainFree)) |
               static_cast<uint32_t>(VHvm_executionDomain) | (fs.flags & VHio_flagDomainFree);
    s->referentMode = fs.referentMode;
    s->breakWidth = fs.breakWidth;
    s->attachment->maximumWidth = fs.attachment->maximumWidth;
    s->property = fs.property;
    popOpenFrame(0);
}

// DiscardStream: DISCARD: the stream and what it holds are dropped.
void opDiscardStream() {
    VHio_stream* s = VHio_ResolveStreamOperand(0);
    if (s->flags & VHio_flagDefaultStream) raiseDefaultStreamAction(s, "DISCARD");
    checkNotActive(s);
    VHio_ResetStream(s, 2);
}

// OpenFrameStream: open the frame stream itself (buffer, file and external-output targets).
void opOpenFrameStream() {
    OpenFrame* f = currentFrame();
    VHVM_REQUIRE(VHio_moduleStreams, f != nullptr && (f->target == 2 || f->target == 3 ||
                                                      f->target == 4 || f->target == 10));
    if (f->target == 4) {
        // The value of a referent is first written to a buffer (SET REFERENT).
        f->target = 2;
        attachFrameStream(f);
        f->target = 4;
    } else {
        attachFrameStream(f);
    }
}

// SetStream: SET STREAM: the item's stream takes over the prepared frame stream.
void opSetStream() {
    OpenFrame* f = currentFrame();
    VHVM_REQUIRE(VHio_moduleStreams, f != nullptr);
    VHio_stream* s = VHio_ResolveStreamOperand(0);
    if (s->flags & VHio_flagDefaultStream)
        raiseDefaultStreamAction(s, f->target == 2 ? "SET STREAM ... AS BUFFER" : "SET STREAM");
    checkNotActive(s);
    VHio_ResetStreamForOpen(s);
    takeOverFrameStream(s, &f->stream);
    popOpenFrame(0);
}

// NewStreamItem: NEW of a stream item whose stream takes over the prepared
// frame stream; operands: item position, placement, take-key flag.
void opNewStreamItem() {
    OpenFrame* f = currentFrame();
    VHVM_REQUIRE(VHio_moduleStreams, f != nullptr);
    VHvm_shelf* shelf;
    VHvm_itemSlot* slot =
        VHvm_NewDefaultItem(1, VHvm_ip[3].word, VHvm_ip[4].word != 0, &shelf);
    VHVM_REQUIRE(VHio_moduleStreams, shelf->kind == VHvm_shelfStream);
    VHio_stream* s = VHio_StreamOfSlot(slot);
    VHio_ResetStreamForOpen(s);
    takeOverFrameStream(s, &f->stream);
    popOpenFrame(0);
}

// PushFrameStream: push the frame stream as a single-stream output set.
void opPushFrameStream() {
    OpenFrame* f = currentFrame();
    VHVM_REQUIRE(VHio_moduleStreams, f != nullptr);
    VHio_PushSingleStreamOutputSet(&f->stream, VHio_writeInherit, -1);
}

// PopAndCloseOutputSet: pop the current output set and close its streams.
void opPopAndCloseOutputSet() { VHio_PopOutputSet(2); }

// PopOpenFrame: pop the frame.
void opPopOpenFrame() { popOpenFrame(0); }

// ReleaseOpenFrames: pop frames down to the scope's frame depth + n.
void opReleaseOpenFrames() {
    VHio_TopScope().resume = VHvm_ip;
    VHio_MaterialiseScopeRecords();
    uint32_t keep = VHio_TopScope().depths[VHvm_depthOpenFrames] + VHvm_ip[1].word;
    while (VHvm_depths->counts[VHvm_depthOpenFrames] > keep && currentFrame() != nullptr)
        popOpenFrame(1);
}

// The stream of an open frame (SET REFERENT writes its value to one) is
// the frame's own and goes with the frame.
bool isFrameStream(const VHio_stream* s) {
    for (OpenFrame* holder : frameHolders)
        for (OpenFrame* f = holder; f != nullptr; f = f->enclosing)
            if (&f->stream == s) return true;
    return false;
}


// PopOutputSet: pop the current output set without closing.
void opPopOutputSet() { VHio_PopOutputSet(1); }

// ReleaseOutputSets: pop output sets down to the scope's depth + n.
void opReleaseOutputSets() {
    VHio_TopScope().resume = VHvm_ip;
    VHio_MaterialiseScopeRecords();
    uint32_t keep = VHio_TopScope().depths[VHvm_depthOutputSets] + VHvm_ip[1].word;
    while (VHvm_depths->counts[VHvm_depthOutputSets] > keep && VHio_currentOutputSet != nullptr) {
        // An intermediate stream that an error left as the current output
        // (a file name being built, say) has no other owner: it goes too.
        VHio_stream* s = VHio_CurrentIntermediateStream();
        VHio_PopOutputSet(1);
        if (s != nullptr) VHio_FreeIntermediateStream(s);
    }
}

// PushDerivedOutputSet: a derived output set with extra flags.
void opPushDerivedOutputSet() { VHio_PushDerivedOutputSet(VHvm_ip[1].word); }

// PushIntermediateStream: an intermediate stream pushed as the current output.
void opPushIntermediateStream() {
    VHio_stream* s = VHio_NewIntermediateStream();
    s->flags |= VHio_flagCodeOutput;
    VHio_PushSingleStreamOutputSet(s, VHvm_ip[1].word, -1);
}

// PopIntermediateAsString: the intermediate stream's buffer becomes a string.
void opPopIntermediateAsString() {
    VHio_stream* s = VHio_CurrentIntermediateStream();
    VHVM_REQUIRE(VHio_moduleStreams, s != nullptr);
    VHio_PopOutputSet(2);
    auto* buffer = static_cast<VHvm_buffer*>(s->attachment->destination);
    VHvm_PushBufferString(buffer, s->attachment->byteCount);
    VHio_FreeIntermediateStream(s);
}

// WriteCharacter: write the operand's first byte; 250: write a constant text.
void opWriteCharacter() {
    char c = static_cast<char>(VHvm_ip[1].word & 0xFF);
    VHio_WriteOutput(&c, 1, 0, 0);
}

void opWriteConstant() {
    uint32_t n = VHvm_ip[1].word;
    if (n != 0) VHio_WriteOutput(static_cast<const char*>(VHvm_ip[2].pointer), n, 0, 0);
}

// SetStreamFromString and InitStreamFromString: set the stream to the string on top of the string
// stack.
void opSetStreamFromString() {
    VHvm_stringEntry& top = VHvm_TopString();
    uint32_t n = VHvm_StringLength(top);
    VHvm_buffer* buffer = VHvm_StringEntryAsBuffer(top);
    VHvm_PopStrings(1);
    VHio_stream* s;
    try {
        s = VHio_ResolveStreamOperand(0);
        if (s->flags & VHio_flagDefaultStream)
            raiseDefaultStreamAction(s, "SET STREAM ... AS BUFFER");
        checkNotActive(s);
    } catch (...) {
        VHvm_ReleaseBuffer(buffer);
        throw;
    }
    attachClosedBuffer(s, buffer, n);
}

// CloseStream: CLOSE.
void opCloseStream() {
    VHio_stream* s = VHio_ResolveStreamOperand(1);
    if (s->flags & VHio_flagDefaultStream) raiseDefaultStreamAction(s, "CLOSE");
    if (s->state == VHio_streamOpen) {
        checkNotActive(s);
        VHio_CloseStream(s);
    }
}

// FlushStream: FLUSH.
void opFlushStream() {
    VHio_stream* s = VHio_ResolveStreamOperand(1);
    if (s->state == VHio_streamUnattached) VHio_RaiseStreamError(VHerr_flushUnattachedStream, s);
    if (s != sgmlStream && !(s->flags & VHio_flagDiscard) && s->state == VHio_streamOpen) {
        VHio_ClaimTest(s);
        VHio_FlushStream(s);
    }
}

// PushStreamOutputSet: push the item's stream as a single-stream output set.
void opPushStreamOutputSet() {
    VHio_stream* s = VHio_ResolveStreamOperand(1);
    if (s->state != VHio_streamOpen) VHio_RaiseStreamNotOpen(s);
    VHio_PushSingleStreamOutputSet(s, VHio_writeInherit, -1);
}

// BranchOnMainDestination: target 2 when built-in destination 7 is not standard output.
int32_t opBranchOnMainDestination() {
    VHvm_ip = destinations.builtin[7].kind == VHsys_kindStandardOutput ? VHvm_ip[1].target
                                                                       : VHvm_ip[2].target;
    return 1;
}

// AttachCommandLineFiles: attach the command-line stream files.
void opAttachCommandLineFiles() { VHio_AttachCommandLineStreamFiles(VHvm_ip[1].word); }

// SetSpecialStreamShelf: mode 1 names the intermediate streams after the shelf; mode 2 makes
// the shelf's first stream the #SGML stream.
void opSetSpecialStreamShelf() {
    VHvm_shelf* shelf = VHvm_ResolveShelfOperand(1, 0);
    switch (VHvm_ip[3].word) {
    case 1: intermediateShelf = shelf; break;
    case 2:
        VHVM_REQUIRE(VHio_moduleStreams, shelf->itemCount != 0);
        sgmlStream = VHvm_LocateItem(shelf, 1)->stream;
        break;
    default: VHvm_InternalError(VHio_moduleStreams, __LINE__);
    }
}

// SetStreamDomain: set the stream's domain bits.
void opSetStreamDomain() {
    VHio_stream* s = VHio_ResolveStreamOperand(0);
    VHVM_REQUIRE(VHio_moduleStreams, (s->flags & VHio_activeMask) == 0);
    s->flags = (s->flags & ~VHio_flagDomainMask) | (VHvm_ip[3].word & 7);
}

// BuiltinModifierConflict: conflicting modifiers of #MAIN-OUTPUT and #PROCESS-OUTPUT.
void opBuiltinModifierConflict() {
    uint32_t modifier = VHvm_ip[1].word;
    const char* what;
    if (modifier == 13 || modifier == 14)
        what = "text/binary-mode";
    else if (modifier == 15 || modifier == 16)
        what = "buffering";
    else
        VHvm_InternalError(VHio_moduleStreams, __LINE__);
    char* detail = VHsys_ScratchBuffer(0);
    VHsys_FormatBounded(detail, VHsys_scratchBufferSize,
                        "Conflicting %s options were used for #PROCESS-OUTPUT and #MAIN-OUTPUT.",
                        what);
    if (VHvm_ReportRunMessage(VHsys_severityWarning, VHerr_streamModifierConflict, detail, "") ==
        0) {
        VHvm_SetUnwindPropagation(1);
        VHsys_Unwind();
    }
}

// PushStreamStatus: push the stream's status bits.
int32_t opStreamStatus() {
    VHio_stream* s = VHio_ResolveStreamOperand(1);
    static const int32_t kindBits[] = {0, 8, 32, 16, 64, 128};
    int32_t kind = s->attachment->kind;
    VHVM_REQUIRE(VHio_moduleStreams, kind >= 0 && kind <= 5);
    int32_t value = 0;
    if (s->state == VHio_streamOpen)
        value = kindBits[kind] + 5;
    else if (s->state == VHio_streamClosed)
        value = kindBits[kind] + 6;
    VHvm_ip += VHvm_lengthOf<VHop_PushStreamStatus>;
    VHvm_PushCounter(value);
    return 1;
}

}  // namespace

VHio_stream* VHio_CurrentIntermediateStream() {
    VHio_outputSetNode* set = VHio_currentOutputSet;
    if (set == nullptr || set->next != nullptr) return nullptr;
    VHio_stream* s = set->stream;
    if (s == nullptr || s->attachment == nullptr || s->attachment->nameShelf != intermediateShelf ||
        s->attachment->kind != VHio_attachBuffer || isFrameStream(s))
        return nullptr;
    return s;
}

VHio_stream* VHio_CurrentFrameStream() {
    OpenFrame* f = currentFrame();
    return f != nullptr ? &f->stream : nullptr;
}

int32_t VHio_FrameAppendFlag() {
    OpenFrame* f = currentFrame();
    return f != nullptr && (f->flags & 1) ? 1 : 0;
}

uint32_t VHio_FrameByteOrder() {
    OpenFrame* f = currentFrame();
    return f != nullptr ? f->stream.property : defaultProperties;
}

int32_t VHio_FrameBinaryMode() {
    OpenFrame* f = currentFrame();
    return f != nullptr && (f->stream.flags & VHio_flagBinary) ? 1 : 0;
}

int32_t VHio_FrameUnbuffered() {
    OpenFrame* f = currentFrame();
    return f != nullptr && (f->stream.flags & VHio_flagUnbuffered) ? 1 : 0;
}

void VHio_SetFrameDestination(void* record) {
    OpenFrame* f = currentFrame();
    VHVM_REQUIRE(VHio_moduleStreams, f != nullptr && f->target == 10);
    // A second call for the same open: the first output is let go.
    terminateFrameOutput(f->stream.attachment);
    f->stream.attachment->destination = record;
}

uint32_t VHio_DefaultStreamProperties() { return defaultProperties; }

void VHio_OpenStreamOnFile(VHio_stream* s, const char* name, bool append) {
    if (name[0] == 0) raiseFileOpenFailure("");
    attachToDestination(s, name, VHsys_kindFile, append);
    s->state = VHio_streamOpen;
}

void VHio_CloseStreamAttachment(VHio_attachment* a) {
    VHio_stream* s = a->owner;
    if (s == nullptr || s->state != VHio_streamOpen) return;
    // The pipe that was writing stays until the stream is reset or freed.
    s->hasPipe = 0;
    s->state = VHio_streamClosed;
}

void VHio_RegisterStreamHandlers(VHvm_opcodeHandler* table) {
    VHvm_SetStepping<VHop_PushOpenFrame, opPushOpenFrame>(table);
    VHvm_SetStepping<VHop_OpenModifier, opOpenModifier>(table);
    VHvm_SetStepping<VHop_FrameFileName, opFrameFileName>(table);
    VHvm_SetStepping<VHop_OpenStream, opOpen>(table);
    VHvm_SetStepping<VHop_OpenFrameStream, opOpenFrameStream>(table);
    VHvm_SetStepping<VHop_SetStream, opSetStream>(table);
    VHvm_SetStepping<VHop_NewStreamItem, opNewStreamItem>(table);
    VHvm_SetStepping<VHop_PushFrameStream, opPushFrameStream>(table);
    VHvm_SetStepping<VHop_PopAndCloseOutputSet, opPopAndCloseOutputSet>(table);
    VHvm_SetStepping<VHop_PopOpenFrame, opPopOpenFrame>(table);
    VHvm_SetStepping<VHop_ReleaseOpenFrames, opReleaseOpenFrames>(table);
    VHvm_SetStepping<VHop_PopOutputSet, opPopOutputSet>(table);
    VHvm_SetStepping<VHop_ReleaseOutputSets, opReleaseOutputSets>(table);
    VHvm_SetStepping<VHop_PushDerivedOutputSet, opPushDerivedOutputSet>(table);
    VHvm_SetStepping<VHop_PushIntermediateStream, opPushIntermediateStream>(table);
    VHvm_SetStepping<VHop_PopIntermediateAsString, opPopIntermediateAsString>(table);
    VHvm_SetStepping<VHop_WriteCharacter, opWriteCharacter>(table);
    VHvm_SetStepping<VHop_WriteConstant, opWriteConstant>(table);
    VHvm_SetStepping<VHop_SetStreamFromString, opSetStreamFromString>(table);
    VHvm_SetStepping<VHop_InitStreamFromString, opSetStreamFromString>(table);
    VHvm_SetStepping<VHop_CloseStream, opCloseStream>(table);
    VHvm_SetStepping<VHop_FlushStream, opFlushStream>(table);
    VHvm_SetStepping<VHop_PushStreamOutputSet, opPushStreamOutputSet>(table);
    table[VHop_BranchOnMainDestination] = opBranchOnMainDestination;
    VHvm_SetStepping<VHop_AttachCommandLineFiles, opAttachCommandLineFiles>(table);
    VHvm_SetStepping<VHop_SetSpecialStreamShelf, opSetSpecialStreamShelf>(table);
    VHvm_SetStepping<VHop_SetStreamDomain, opSetStreamDomain>(table);
    VHvm_SetStepping<VHop_BuiltinModifierConflict, opBuiltinModifierConflict>(table);
    table[VHop_PushStreamStatus] = opStreamStatus;
    VHvm_SetStepping<VHop_ReopenStream, opReopen>(table);
    VHvm_SetStepping<VHop_ReopenAsBuffer, opReopenAsBuffer>(table);
    VHvm_SetStepping<VHop_DiscardStream, opDiscardStream>(table);
}
