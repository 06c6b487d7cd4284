// Stream records, attachments and file destinations; the built-in
// destinations of the run and the start-up code. The open frames of OPEN and
// the stream instructions of the main road are in open_frames.cpp.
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
#include "runtime/streams/stream_attachments.h"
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

// Keeps stream records and the attachments they write through, and moves both between a fresh, an
// open, a closed and a pooled state. Text given to an attachment goes to its journal if it has
// one, otherwise to the buffer, referent, file channel or external output named by its kind, and
// the byte and line counts follow. Closing flushes the pipe and then the destination, discarding
// releases what the destination holds, and reinitialising makes the record blank again; that order
// matters because blanking releases no destination. VHio_InitStreams has to run before streams are
// made, and VHio_TermStreams empties the pools at the end.
VHio_stream* VHio_currentStream = nullptr;

// Filled by VHio_SetRunDestinations and read by the two command line functions further down, which
// therefore have to run after it. VHio_TermStreams clears it.
RunDestinations destinations;

// Copied into a stream whenever it is reinitialised, so a stream made before
// VHio_LoadDefaultStreamProperties keeps the value 0 that VHio_InitStreams set.
uint32_t defaultProperties = 0;
// The one stream exempt from the output set check in VHio_FreeStream. It stays open for the whole
// run so that writes to it get as far as its attachment kind, which raises the error.
VHio_stream* outOfScopeStream = nullptr;
VHvm_shelf* intermediateShelf = nullptr;  // null names the intermediate streams
VHio_stream* sgmlStream = nullptr;

namespace {

// Pools.
VHio_stream* streamPool = nullptr;
// Free attachments are chained through their destination field, free streams through link. A
// pooled attachment's destination is therefore not something to release.
VHio_attachment* attachmentPool = nullptr;

}  // namespace

// Takes a pooled record if there is one and allocates otherwise. The result is all zero apart from
// owner and shelf; the owner's own attachment pointer is left for the caller to set.
VHio_attachment* newAttachment(VHio_stream* owner, VHvm_shelf* nameShelf) {
    VHio_attachment* a = attachmentPool;
    if (a != nullptr)
        attachmentPool = static_cast<VHio_attachment*>(a->destination);
    else
        a = static_cast<VHio_attachment*>(VHmpa_Allocate(sizeof(VHio_attachment)));
    // Has to follow the unlinking above, since it wipes the field that holds the rest of the free
    // list.
    std::memset(a, 0, sizeof *a);
    a->owner = owner;
    a->nameShelf = nameShelf;
    return a;
}

// Returns the record to the pool without looking at its destination, so discardAttachment must
// already have released that; the pointer is overwritten by the pool link.
void freeAttachment(VHio_attachment* a) {
    // Referent defaults may be set before the attachment was ever used (an
    // open's modifiers, then a run that ends before the open).
    VHio_ReleaseReferentDefaults(a);
    a->destination = attachmentPool;
    attachmentPool = a;
}

namespace {

bool binaryDefault() { return VHvm_Program().header.newlineDeclared != 0 && false; }

}  // namespace

// Puts a stream and its attachment back to the unattached state. The destination pointer is
// dropped, not released, so the caller must have released or moved it first. The attachment's
// owner, name shelf and journal are left as they are.
void reinitialise(VHio_stream* s) {
    // Assigns the whole word, so activity bits, the domain and the unbuffered choice of the
    // previous use all go.
    s->flags = 1;
    if (binaryDefault()) s->flags |= VHio_flagBinary;
    s->state = VHio_streamUnattached;
    s->referentMode = 0;
    s->activity = 1;
    s->writeFlags = 0;
    s->property = defaultProperties;
    s->breakWidth = 0;
    s->hasPipe = 0;
    // The pipe can outlive a close made through VHio_CloseStreamAttachment, so it is freed here
    // even though hasPipe may already be 0.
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

namespace {

// File destinations --------------------------------------------------------

int32_t openModeFor(bool append, bool binary, bool unbuffered) {
    // Modes come in groups of three by binary and unbuffered, and append picks the last of its
    // group. A plain buffered file gives 0 * 3 + 2 = 2; binary, unbuffered and appending gives 2 *
    // 3 + 3 = 9.
    int32_t group = binary ? (unbuffered ? 2 : 1) : (unbuffered ? 3 : 0);
    return group * 3 + (append ? 3 : 2);
}

VHio_fileDestination* newFileDestination(const char* name, int32_t kind, bool append, bool binary,
                                         bool unbuffered) {
    auto* d = static_cast<VHio_fileDestination*>(VHmpa_Allocate(sizeof(VHio_fileDestination)));
    size_t n = std::strlen(name);
    d->name = static_cast<char*>(VHmpa_Allocate(n + 1));
    std::memcpy(d->name, name, n + 1);
    // The count starts at one although no channel is open yet. A journalled file stays like this,
    // counted but without a channel, until its journal is replayed.
    d->openCount = 1;
    d->channelKind = kind;
    // Append is bit 2, binary 4 and unbuffered 8, the same bits openFileDestination tests. An
    // appending binary file has mode 6.
    d->mode = (append ? 2u : 0u) | (binary ? 4u : 0u) | (unbuffered ? 8u : 0u);
    d->channel = nullptr;
    return d;
}

}  // namespace

[[noreturn]] void raiseFileOpenFailure(const char* name) {
    VHio_RaiseFileException(VHerr_fileOpenForOutput, name);
}

namespace {

// Result 2 is the ordinary failure that a program can catch as an external exception; a result
// other than 1 or 2 is fatal. The channel is stored on success alone, so a null channel means the
// file is not open.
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

// A channel with no status function counts as status 1, which raiseWriteFailure reports as a plain
// file write error and not as a reader that went away.
int32_t channelStatus(VHsys_channel* channel) {
    return channel != nullptr && channel->status != nullptr ? channel->status(channel) : 1;
}

// With report set (CLOSE), held output that cannot be written is reported
// once the file is closed; when the stream is discarded it is not.
void closeFileDestination(VHio_fileDestination* d, bool report = false) {
    if (d->openCount < 1) return;
    // Reopening can raise the count, and the channel is closed when the last open is given up. A
    // counted file without a channel just loses its count.
    if (--d->openCount == 0 && d->channel != nullptr) {
        VHsys_channel* channel = d->channel;
        // Cleared before flush and close, so that if one of the errors below is raised the
        // destination no longer names a closed channel.
        d->channel = nullptr;
        int32_t flushed = report ? channel->flush(channel) : 1;
        // The status is read while the channel is still open, because the failure is raised after
        // the close.
        int32_t status = flushed == 1 ? 1 : channelStatus(channel);
        int result = channel->close(channel);
        if (flushed != 1) raiseWriteFailure(d->name, status);
        if (result == 5) VHsys_FatalSystemError("Close file");
    }
}

// Does nothing while an open is still counted, so callers bring openCount to zero first.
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
    // A journalled file or external output must survive the stream, so it is handed over whole.
    // Other journalled kinds lose their journal and are then released like ordinary ones.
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
        // The referent is detached if it still points back to this attachment; one that has since
        // been tied to another attachment must keep that tie.
        if (auto* r = static_cast<VHio_referent*>(a->destination);
            r != nullptr && r->attachment == a)
            VHio_DetachReferent(r);
        break;
    case VHio_attachFile: {
        auto* d = static_cast<VHio_fileDestination*>(a->destination);
        if (d != nullptr) {
            while (d->openCount > 0) closeFileDestination(d);
            // The loop above gave up the remaining opens without a report, so held output that
            // cannot be written is not an error here, and the count is now zero as the release
            // requires.
            releaseFileDestination(d);
        }
        break;
    }
    case VHio_attachExternal: VHxf_TerminateExternalOutput(a); break;
    default: VHvm_InternalError(VHio_moduleStreams, __LINE__);
    }
    a->destination = nullptr;
    // An owner gets a blank record back, including its state and flags. VHio_FreeStream clears the
    // owner first to avoid this work on a record that is about to be pooled.
    if (a->owner != nullptr) reinitialise(a->owner);
}

// Ends output to the destination but keeps the destination itself, so a buffer can still be read
// or a file reopened. The stream's state is not changed; the callers do that afterwards.
void closeAttachmentDestination(VHio_attachment* a) {
    if (a->journal != nullptr) {
        VHio_CloseJournalledAttachment(a);
        return;
    }
    switch (a->kind) {
    case VHio_attachFile:
        // Reporting is on because this is a real close: output still held in the channel that
        // cannot be written must reach the program as an error.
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

// Kinds other than file and external output have nothing to flush. A journalled external output is
// skipped, and so is a file whose channel is not open yet.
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
    // A newline sequence may be split between two writes, so the number of its bytes matched so
    // far is carried in partialNewline. With CR LF, writing "a" CR leaves 1 there and column 2; a
    // following LF completes the match, adds a line and sets the column to 0.
    uint32_t match = a->partialNewline;
    // Also demands a newline text of at least one byte, since no match count is below zero.
    VHVM_REQUIRE(VHio_moduleStreams, match < n);
    for (size_t i = 0; i < length; ++i) {
        const char c = text[i];
        // The byte that breaks a match may itself begin a new one. For CR CR LF the second CR
        // drops the match to 0, matches again as the first byte, and the LF then completes the
        // line.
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

// Gives the stream a file destination and opens it. The stream must hold no destination yet, since
// the pointer is overwritten, and its binary and unbuffered flags must be final because the open
// mode is taken from them. The caller sets the state to open once this returns.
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
        // The release ignores a destination that is still counted as open, which is why the count
        // was forced to zero just before.
        releaseFileDestination(d);
        // Without this a later discard of the attachment would free the same destination again.
        a->destination = nullptr;
        a->kind = VHio_attachNone;
        s->hasPipe = 0;
        throw;
    }
    a->flags |= 2;
}

// Operations the referent layer replays journals into -----------------

void VHio_OpenFileDestination(VHio_fileDestination* d) { openFileDestination(d); }

void VHio_CloseAttachmentDestination(VHio_attachment* a) { closeAttachmentDestination(a); }

// Makes a closed destination writable again with its content kept. The stream's own state is left
// to the caller, and kinds that cannot be reopened are an internal error.
void VHio_PrepareAttachmentForReopen(VHio_attachment* a) {
    if (a->journal != nullptr) {
        VHio_ReopenJournalledAttachment(a);
        return;
    }
    switch (a->kind) {
    case VHio_attachBuffer: {
        auto* b = static_cast<VHvm_buffer*>(a->destination);
        // A buffer with other holders must not change under them, so the stream takes a copy and
        // gives up its share. With one reference the buffer is reused as it is.
        if (b != nullptr && b->references > 1) {
            a->destination = VHvm_CopyBuffer(b);
            VHvm_ReleaseBuffer(b);
        }
        break;
    }
    case VHio_attachFile: {
        auto* d = static_cast<VHio_fileDestination*>(a->destination);
        // Append is forced on so that opening the file again does not throw away what the first
        // open wrote.
        d->mode |= 2;
        // The count goes up in either case, but the channel is opened if this is the first open or
        // none is there.
        if (d->openCount++ == 0 || d->channel == nullptr) openFileDestination(d);
        break;
    }
    case VHio_attachReferent: VHio_ReopenReferentAttachment(a); break;
    case VHio_attachExternal: break;
    default: VHvm_InternalError(VHio_moduleStreams, __LINE__);
    }
}

// Separates an attachment from its stream so that it can live on alone. The stream receives a new
// blank attachment with the same name shelf and is unattached afterwards.
void VHio_ResetOwnerOfAttachment(VHio_attachment* a) {
    VHio_stream* owner = a->owner;
    a->owner = nullptr;
    // With no owner, or one that has already moved to another attachment, there is no stream to
    // repair.
    if (owner == nullptr || owner->attachment != a) return;
    owner->attachment = newAttachment(owner, a->nameShelf);
    reinitialise(owner);
}

void VHio_ReleaseDetachedAttachment(VHio_attachment* a) {
    // A stream still uses this attachment, so its destination and record must stay; they go when
    // the stream is reset or freed.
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
    // Clears the pool link and what an earlier use left behind. The attachment has to be set
    // before reinitialise, which writes through it.
    std::memset(s, 0, sizeof *s);
    s->attachment = newAttachment(s, nameShelf);
    reinitialise(s);
    return s;
}

// An unattached source gives a fresh stream. Otherwise the source has to be a closed buffer
// stream, because an open one may hold text in its pipe and other kinds have no content that can
// be duplicated here.
VHio_stream* VHio_CopyStream(const VHio_stream* source, VHvm_shelf* nameShelf) {
    if (source->state == VHio_streamUnattached) return VHio_NewStream(nameShelf);
    const VHio_attachment* from = source->attachment;
    VHVM_REQUIRE(VHio_moduleStreams,
                 from->kind == VHio_attachBuffer && source->state == VHio_streamClosed);
    VHio_CheckJournalCopyable(from);
    VHio_stream* copy = VHio_NewStream(nameShelf);
    // The copy belongs to no output set, so it must not inherit the activity bits of the source.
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
    // Line, column and a half-matched newline travel with the text, so counting continues
    // correctly if the copy is later reopened and written to.
    a->lineCount = from->lineCount;
    a->column = from->column;
    a->partialNewline = from->partialNewline;
    VHio_CopyReferentDefaults(a, from);
    // A journalled source carries its content in the journal, so that is copied and no buffer is
    // made here; a plain one gets its own buffer and the byte count to go with it.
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

// Closes an open stream, releases what it holds and puts the record in the pool. Null is accepted.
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
        // With no owner, discardAttachment neither blanks this stream nor gives it a new
        // attachment, which would be lost when the pointer is cleared below.
        a->owner = nullptr;
        discardAttachment(a);
        // A kept attachment now stands alone and must not enter the pool yet;
        // VHio_ReleaseDetachedAttachment is what frees such a record.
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
        // The pipe is flushed with its own stream as the current one, whichever stream the program
        // is writing to, and the previous one is put back afterwards.
        VHio_currentStream = s;
        VHio_FlushOutputPipe(s->pipe);
        VHio_currentStream = previous;
    }
    // Comes after the pipe, so text the pipe has just passed on is flushed from the channel as
    // well.
    flushAttachmentDestination(s->attachment);
}

// Does nothing unless the stream is open, so repeated calls are harmless. The pipe is emptied
// before the destination ends, since its text would otherwise have nowhere to go.
void VHio_CloseStream(VHio_stream* s) {
    if (s->state != VHio_streamOpen) return;
    VHio_FlushStream(s);
    closeAttachmentDestination(s->attachment);
    s->hasPipe = 0;
    VHio_FreeOutputPipe(&s->pipe);
    s->state = VHio_streamClosed;
}

// Empties a stream whatever it holds. Mode 1 closes it first for all kinds; with another mode a
// file or external output is still closed, but a buffer or referent is dropped without a flush.
void VHio_ResetStream(VHio_stream* s, int32_t mode) {
    if (mode == 1) VHio_CloseStream(s);
    VHio_attachment* a = s->attachment;
    switch (a->kind) {
    case VHio_attachNone:
    case VHio_attachMarkupParser:
        // This kind is released here and not through discardAttachment; the reinitialise at the
        // end then drops the stale pointer.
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

// The stream holds the buffer's n bytes, closed.
void attachClosedBuffer(VHio_stream* s, VHvm_buffer* buffer, size_t n) {
    // Must come first: it discards the old content and may replace the attachment, so the
    // attachment is read from the stream afterwards. The stream takes over the caller's reference
    // to the buffer.
    VHio_ResetStreamForOpen(s);
    s->attachment->kind = VHio_attachBuffer;
    s->attachment->destination = buffer;
    s->attachment->byteCount = n;
    s->property = defaultProperties;
    s->writeFlags = 0;
    s->state = VHio_streamClosed;
}

// Empty text still gives a closed stream on an empty buffer, not an unattached one. The new buffer
// is filled before the old content of the stream is discarded.
void VHio_SetStreamText(VHio_stream* s, const char* text, size_t n) {
    VHvm_buffer* buffer = VHvm_NewSmallChunkBuffer();
    if (n != 0) VHvm_AppendToBuffer(buffer, text, n);
    attachClosedBuffer(s, buffer, n);
}

void VHio_ResetStreamForOpen(VHio_stream* s) {
    // An unattached stream is not reinitialised, so flags and settings made on it ahead of the
    // open survive.
    if (s->state != VHio_streamUnattached) {
        if (s->state == VHio_streamOpen) VHio_CloseStream(s);
        discardAttachment(s->attachment);
        reinitialise(s);
    }
    s->attachment->destination = nullptr;
    // The stream remembers the domain it is opened in; VHio_CloseGlobalStreams uses these bits to
    // choose the domain for the final flush.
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
    // Replaces the domain just taken from the current execution, so the parser's stream has the
    // same one wherever it is opened.
    s->flags = (s->flags & ~VHio_flagDomainMask) | 4u;
}

VHio_stream* VHio_NewIntermediateStream() {
    VHio_stream* s = VHio_NewStream(intermediateShelf);
    VHio_OpenStreamOnBuffer(s);
    return s;
}

void VHio_FreeIntermediateStream(VHio_stream* s) {
    // The buffer is released here and the kind set to none, so the close and discard inside
    // VHio_FreeStream find no destination and do not release it twice.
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
    // Journalled text is not counted here, so the counters below are left alone.
    if (a->journal != nullptr) {
        VHio_JournalText(a, text, length);
        return;
    }
    switch (a->kind) {
    case VHio_attachBuffer:
    case VHio_attachMarkupParser:
        // The byte count is 32 bits wide, so the sum is made in 64. At 0xFFFFFFF0 bytes a piece of
        // 15 still fits and gives 0xFFFFFFFF; a piece of 16 would wrap to 0 and is refused.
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
    // This and the next raise do not return, so neither case needs a break.
    case VHio_attachUnattachedCurrent: VHvm_RaiseRunError(VHerr_outputWhileUnattached, "", "");
    case VHio_attachOutOfScope: VHvm_RaiseRunError(VHerr_streamOutOfScope, "", "");
    default: VHvm_InternalError(VHio_moduleStreams, __LINE__);
    }
    // A width limit needs the checking counter even when no stream owns the attachment; without a
    // limit, lines are counted for owned attachments alone.
    if (a->maximumWidth != 0)
        VHio_CountLinesChecked(a, text, length);
    else if (owner != nullptr)
        VHio_CountLines(a, text, length);
    a->byteCount += static_cast<uint32_t>(length);
}

}  // namespace

void VHio_WriteToAttachment(VHio_attachment* a, const char* text, size_t length) {
    // An empty piece is dropped before the kind is looked at, so writing nothing to an unattached
    // or out of scope stream raises no error.
    if (length == 0) return;
    VHio_stream* owner = a->owner;
    if (owner != nullptr && (owner->flags & VHio_flagDiscard)) return;
    // The quick path reports whether it took the piece; if it did not, nothing has been written
    // and the slow path handles all of it.
    if (VHio_AppendToFileAttachment(a, text, length)) return;
    writeToAttachmentSlowly(a, text, length);
}

namespace {

// The text lives in a shared scratch buffer, so it must be used before that buffer is filled
// again. Missing stream, attachment or shelf all read as an intermediate stream, and names are cut
// at 50 characters.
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
    // The detail is copied out of the scratch buffer, so the exception text does not depend on
    // that buffer staying unchanged.
    std::string line = detail;
    VHvm_ThrowExternalException(exception, nullptr, line.c_str(), "");
}

void VHio_RaiseStreamNotOpen(VHio_stream* stream) {
    // The failing stream becomes the current one and remains so after the error is raised.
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

// Ends the streams on the program's global shelves, each flushed in its own domain because
// flushing a pipe can still run output processing. Unattached items are skipped.
void VHio_CloseGlobalStreams() {
    int32_t domain = VHvm_executionDomain;
    for (uint32_t i = 0; i < VHvm_ShelfListCount(3); ++i) {
        VHvm_shelf* shelf = VHvm_NthProgramShelf(i, 3);
        for (uint32_t k = 0; k < shelf->itemCount; ++k) {
            VHio_stream* s = VHvm_LocateItem(shelf, k + 1)->stream;
            if (s == nullptr || s->state == VHio_streamUnattached) continue;
            if (s->state == VHio_streamOpen) {
                int32_t owner = static_cast<int32_t>(s->flags & VHio_flagDomainMask);
                // Domains 3, 4 and 5 are used as stored, 6 becomes 5, and others fall back to the
                // domain at entry. A stream attached from the command line carries 6, so it is
                // flushed in domain 5.
                VHvm_executionDomain =
                    owner == 6 ? 5 : (owner == 3 || owner == 4 || owner == 5 ? owner : domain);
                VHio_FlushStream(s);
                closeAttachmentDestination(s->attachment);
                VHio_FreeOutputPipe(&s->pipe);
                s->state = VHio_streamClosed;
            }
            // Files and external outputs are let go at once. Buffers and referents stay with their
            // attachment until the record is freed.
            if (s->attachment->kind == VHio_attachFile ||
                s->attachment->kind == VHio_attachExternal)
                discardAttachment(s->attachment);
            s->state = VHio_streamUnattached;
            // The attachment is read again because discarding a journalled file has given the
            // stream a new one.
            s->attachment->owner = s;
        }
    }
    // The loop changed the domain, so the one at entry is put back, with 6 again turned into 5.
    VHvm_executionDomain = domain == 6 ? 5 : domain;
}

// Run start and end ------------------------------------------------------

void VHio_InitStreams() {
    // The pools are forgotten, not freed, so a previous run must have ended with VHio_TermStreams.
    streamPool = nullptr;
    attachmentPool = nullptr;
    defaultProperties = 0;
    VHio_currentStream = nullptr;
    sgmlStream = nullptr;
    VHvm_ResetBufferPools();
    VHio_InitOutputSets();
    VHio_InitLineBreakTables();
    VHio_InitOutputPipeLayer();
    // Made after the tables and the pipe layer are set up and the pools cleared, since creating a
    // stream uses the pools and the pipe functions.
    outOfScopeStream = VHio_NewStream(nullptr);
    outOfScopeStream->flags = 1;
    outOfScopeStream->attachment->kind = VHio_attachOutOfScope;
    outOfScopeStream->state = VHio_streamOpen;
    outOfScopeStream->hasPipe = 1;
}

void VHio_TermStreams() {
    // Output sets end first, while the streams they name still exist. Freeing the last stream then
    // puts its records in the pools, which is why the pools are emptied after it and the pipe
    // layer goes last.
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

// The section must exist and hold exactly one word, otherwise the program counts as corrupt. The
// low two bits are kept, so a word of 7 gives 3.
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
    // Starts from the standard channels, which also stay in force when there is no request. A
    // binding replaces its entry if it names a file.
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
        // An empty text is a valid value for a definition, so a null pointer alone counts as
        // missing.
        c.hasValue = b.file != nullptr;
        c.value = b.file != nullptr ? b.file : "";
        destinations.values.push_back(c);
    }
    for (int32_t i = 0; i < request->namedOutputCount; ++i) {
        const VHvm_streamBinding& b = request->namedOutputs[i];
        CommandLineStream c;
        c.stream = b.stream != nullptr ? b.stream : "";
        // A file needs a name, so here an empty text counts as missing too and commandLineShelf
        // raises the missing value error.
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

// Finds the stream shelf for a command line entry and checks that it can be reduced to one item: a
// fixed shelf of three items is refused, one of a single item passes. A name longer than 2048
// bytes is treated as undefined. The missing value is checked last, so an unknown name is reported
// first.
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
        // The shelf is cut to one item before that item is located, so the stream written below is
        // the one that remains.
        VHvm_ResetShelfToSingleItem(shelf);
        VHio_stream* s = VHvm_LocateItem(shelf, 1)->stream;
        if (s->state != VHio_streamUnattached) VHio_ResetStream(s, 1);
        VHio_OpenStreamOnBuffer(s);
        // The text goes straight into the buffer and past the pipe, so the byte count is set by
        // hand below; the line and column counts stay at zero.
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
        // Cleared before attaching, because the flag goes into the open mode of the file.
        s->flags &= ~(VHio_flagUnbuffered);
        // A kind of 0 means that none was given, and a plain file is used.
        attachToDestination(s, c.value.c_str(), c.kind == 0 ? VHsys_kindFile : c.kind,
                            c.append != 0);
        s->state = VHio_streamOpen;
        // Stores domain 6 in place of the current one; VHio_CloseGlobalStreams maps it to 5 for
        // the final flush.
        s->flags = (s->flags & ~VHio_flagDomainMask) | 6u | VHio_flagDomainFree;
        shelf->flags |= VHvm_shelfSetFromCommandLine | VHvm_shelfInitialised;
    }
}

uint32_t VHio_DefaultStreamProperties() { return defaultProperties; }

// The stream must already have been reset for opening. An empty name fails like a file that cannot
// be opened, and the state becomes open after attaching has succeeded, so a failure leaves the
// stream unattached.
void VHio_OpenStreamOnFile(VHio_stream* s, const char* name, bool append) {
    if (name[0] == 0) raiseFileOpenFailure("");
    attachToDestination(s, name, VHsys_kindFile, append);
    s->state = VHio_streamOpen;
}

// Marks the owner as closed without flushing or closing the destination. An attachment without an
// owner, or with one that is not open, is left alone.
void VHio_CloseStreamAttachment(VHio_attachment* a) {
    VHio_stream* s = a->owner;
    if (s == nullptr || s->state != VHio_streamOpen) return;
    // The pipe that was writing stays until the stream is reset or freed.
    s->hasPipe = 0;
    s->state = VHio_streamClosed;
}
