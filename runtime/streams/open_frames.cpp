// The open frames of OPEN, REOPEN, SET STREAM and NEW, and the stream
// instructions of the main road: output sets, intermediate streams, writes of
// constants, CLOSE and FLUSH.
#include "runtime/streams/stream_attachments.h"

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
#include "runtime/streams/streams.h"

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
    VHvm_itemSlot* slot = VHvm_NewDefaultItem(1, VHvm_ip[3].word, VHvm_ip[4].word != 0, &shelf);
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
        // (a file name being built, say) has no other owner: it goes too,
        // unless the set below has it as well (the default code of an
        // external text entity writes to the stream that gathers the
        // entity's text, whose owner frees it).
        VHio_stream* s = VHio_CurrentIntermediateStream();
        VHio_PopOutputSet(1);
        if (s != nullptr &&
            (VHio_currentOutputSet == nullptr || VHio_currentOutputSet->stream != s))
            VHio_FreeIntermediateStream(s);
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
