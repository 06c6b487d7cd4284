// Referent resolution at scope end (see referent_resolution.h).
#include "runtime/streams/referent_resolution.h"

#include <algorithm>
#include <exception>
#include <string>
#include <vector>

#include "runtime/streams/journal.h"
#include "runtime/streams/output_pipe.h"
#include "runtime/streams/output_sets.h"
#include "runtime/streams/referents.h"
#include "runtime/streams/streams.h"
#include "system/arena.h"
#include "system/errors.h"
#include "vm/buffers.h"
#include "vm/run_errors.h"

namespace {

// Closes the innermost referent scope by replaying what was journalled while it was open, with
// each mention of a referent replaced by its value. The close works through the attachments in a
// fixed order: resolution file, referents, buffers; then it frees the scope's referents and pops
// the scope. The replays meet in VHio_WriteReferentTo, which acts on the referent's state and can
// call itself through values that mention other referents. Mentions that belong to an outer level
// are journalled again for that level's close. An error about a single referent is remembered in
// VHio_referents, so that the close can finish before it unwinds; abandoning a scope drops the
// same things unresolved.
constexpr int32_t kModule = VHio_moduleStreams;

// The level of the scope being closed.
uint32_t closingLevel() { return VHio_InnermostReferentLevel(); }

// True for a destination that is itself a referent value still collected at this level. Names
// without a value are kept in it as they are, because the defaults to use are those of the place
// the value finally goes to.
bool journalsAtClosingLevel(VHio_attachment* d) {
    return d->kind == VHio_attachReferent && d->journal != nullptr &&
           d->journal->level == closingLevel();
}

// Reports an error about a referent once per referent while the close goes on.
// After the error that ended the run, what it left unfinished is not reported.
void reportOnce(VHio_referent* r, VHsys_error error) {
    // The mark sits on the referent record, so a referent mentioned ten times without a value
    // gives one message. It is set before the test for an ended run, so it holds even when nothing
    // is printed.
    if (r->flags & VHio_referentReported) return;
    r->flags |= VHio_referentReported;
    if (VHio_referents.endedByError) return;
    // VHio_CloseReferentScope looks at this after it has popped the scope and only then unwinds;
    // without it the run would go on as if the close had succeeded.
    VHio_referents.errorReported = 1;
    if (error == VHerr_referentStreamNotClosed) {
        VHio_ReportReferentInUse(r, error);
        return;
    }
    VHvm_RaiseRunErrorAndContinue(error, VHio_ReferentDetail(r->name, VHio_ReferentNameLength(r)),
                                  "");
}

// Goes through the chunks in order and writes each one by itself, so a long value is never joined
// into one piece of memory. Chunks with nothing in them are passed over.
void writeBuffer(VHio_attachment* d, VHvm_buffer* buffer) {
    for (VHvm_chunk* c = buffer->first; c != nullptr; c = c->next)
        if (c->used != 0) VHio_WriteToAttachment(d, c->data(), c->used);
}

// Replays the records of a segment into an attachment: text written,
// referents resolved, other tags skipped.
void replayResolving(VHio_attachment* d, VHio_journalSegment* segment) {
    VHio_segmentCursor cursor;
    VHio_StartSegmentCursor(&cursor, segment);
    VHio_decodedRecord record{};
    while (VHio_ReadSegmentRecord(&cursor, &record)) {
        switch (record.tag) {
        case 'T': VHio_WriteToAttachment(d, record.text, record.length); break;
        case 'R': VHio_WriteReferentTo(d, record.referent); break;
        case 'S': {
            // The name is copied out of the record, so that it stays usable through the writes
            // made while it is resolved.
            std::string name(record.text, record.length);
            VHio_WriteSilentReferentTo(d, name.data(), record.length);
            break;
        }
        default: break;
        }
    }
}

// Rewrites the newest segment of a journalled value with its mentions resolved. The old segment is
// taken off, an empty one of the same level takes its place, and the replay writes into the
// attachment's journal again. A value recorded as text "a", referent b, text "c", with b being
// "x", thus becomes "axc", and later mentions copy that without resolving b again.
void resolveInPlace(VHio_referent* r) {
    VHio_journalNode* node = r->attachment->journal;
    VHio_journalSegment* old = VHio_PopJournalSegment(node);
    if (old == nullptr) return;
    VHio_PushJournalSegment(node, old->level);
    replayResolving(r->attachment, old);
    // Text still waiting in the node's pending record belongs to the new segment; copyResolved
    // reads segments and would miss it.
    VHio_FlushPendingRecord(node);
    VHio_FreeJournalSegments(old);
}

// Copies a value whose mentions are already resolved. The records come from the newest segment of
// the attachment's journal when there is one, else from the referent's own value; no segment means
// an empty value. Only text and names without a value can be left by then, so another tag stops
// the run.
void copyResolved(VHio_attachment* d, VHio_referent* r) {
    VHio_journalNode* node = r->attachment != nullptr ? r->attachment->journal : nullptr;
    VHio_journalSegment* newest = nullptr;
    if (node != nullptr) {
        VHio_FlushPendingRecord(node);
        newest = node->segments;
    } else {
        newest = static_cast<VHio_journalSegment*>(r->value);
    }
    if (newest == nullptr) return;
    VHio_segmentCursor cursor;
    VHio_StartSegmentCursor(&cursor, newest);
    VHio_decodedRecord record{};
    while (VHio_ReadSegmentRecord(&cursor, &record)) {
        switch (record.tag) {
        case 'T': VHio_WriteToAttachment(d, record.text, record.length); break;
        case 'U':
            // The name had no value when the referent was resolved. A destination that is a
            // referent value of this level passes the name on; another one writes its own
            // defaults, so the same value can show different default texts in different
            // destinations.
            if (journalsAtClosingLevel(d))
                VHio_JournalUnresolvedName(d, record.text, record.length);
            else
                VHio_WriteReferentDefault(d, record.text, record.length);
            break;
        default: VHvm_InternalError(kModule, __LINE__);
        }
    }
}

// Takes down the value of a referent whose scope ends. Where VHio_ClearReferentValue raises an
// error for a referent still being written, this reports it and carries on, since the scope has to
// go in either case.
void destroyReferentValue(VHio_referent* r) {
    switch (VHio_ReferentState(r)) {
    case VHio_refNoValue: break;
    case VHio_refInUseJournalled:
    case VHio_refInUsePlain: {
        reportOnce(r, VHerr_referentStreamNotClosed);
        VHio_attachment* a = r->attachment;
        if (a != nullptr && a->owner != nullptr) {
            // The stream leaves the output sets before its pipe is freed, so that no later write
            // through them runs into the freed pipe.
            if (VHio_StreamIsActive(a->owner)) VHio_ReplaceStreamInOutputSets(a->owner);
            VHio_FreeOutputPipe(&a->owner->pipe);
        }
        // Where the contents are depends on the state: a plain referent keeps them in its value
        // cell, a journalled one in the journal node of its attachment.
        if (VHio_ReferentState(r) == VHio_refInUsePlain) {
            VHio_FreeReferentCell(static_cast<VHio_referentValueCell*>(r->value));
        } else if (a != nullptr && a->journal != nullptr) {
            VHio_FreeJournalNode(a->journal, true);
        }
        r->value = nullptr;
        VHio_DetachAttachmentOfReferent(r);
        break;
    }
    default: VHio_ReleaseReferentValue(r); break;
    }
    r->value = nullptr;
    r->attachment = nullptr;
    VHio_SetReferentState(r, VHio_refNoValue);
}

// The newest segment of every remaining entry of a list, when it belongs to
// the closing level or deeper, is replayed into its attachment.
void resolveRemaining(VHio_journalledAttachmentList& list, uint32_t level) {
    // Handles entries registered by outer scopes, which can still have received a segment at the
    // level that closes. When level 2 closes, a newest segment of level 2 is replayed, while one
    // of level 1 waits for its own scope.
    for (uint32_t i = list.count; i-- > 0;) {
        VHio_attachment* a = list.items[i];
        if (a == nullptr || a->journal == nullptr) continue;
        VHio_journalNode* node = a->journal;
        VHio_FlushPendingRecord(node);
        if (node->segments == nullptr || node->segments->level < level) continue;
        // The segment comes off before it is replayed, so that what the replay writes lands in
        // what the attachment had below it and not in the segment being read.
        VHio_journalSegment* s = VHio_PopJournalSegment(node);
        VHio_ReplaySegment(a, s, level);
        VHio_FreeJournalSegments(s);
    }
}

// Drops the newest segment of the remaining entries without replay.
void dropRemaining(VHio_journalledAttachmentList& list, uint32_t level) {
    for (uint32_t i = list.count; i-- > 0;) {
        VHio_attachment* a = list.items[i];
        if (a == nullptr || a->journal == nullptr) continue;
        VHio_journalNode* node = a->journal;
        // Text collected but not yet put into a segment is cancelled by turning the pending record
        // into an empty one; a later flush would otherwise bring back text that is meant to be
        // dropped.
        if (node->record[0] == 'T') {
            node->record[0] = 'N';
            node->pendingLength = 0;
        }
        if (node->segments == nullptr || node->segments->level < level) continue;
        VHio_FreeJournalSegments(VHio_PopJournalSegment(node));
    }
}

}  // namespace

void VHio_ReplaySegment(VHio_attachment* destination, VHio_journalSegment* segment,
                        uint32_t level) {
    VHio_segmentCursor cursor;
    VHio_StartSegmentCursor(&cursor, segment);
    VHio_decodedRecord record{};
    while (VHio_ReadSegmentRecord(&cursor, &record)) {
        // VHio_ReplayJournalRecord takes the destination from the record, so each record read from
        // a segment is given the one the caller named.
        record.destination = destination;
        if (record.tag == 'U') {
            // A name kept for later: resolved now, in the scope that closes.
            std::string name(record.text, record.length);
            VHio_WriteSilentReferentTo(destination, name.data(), record.length);
            continue;
        }
        VHio_ReplayJournalRecord(record, level);
    }
}

// Carries out one journalled action on its destination. With level 2 closing, a mention recorded
// at level 2 is written as the referent's value, while one recorded at level 1 is journalled again
// under level 1 and waits for that scope's close.
void VHio_ReplayJournalRecord(const VHio_decodedRecord& record, uint32_t level) {
    VHio_attachment* d = record.destination;
    switch (record.tag) {
    case 'O':
    case 'A':
        // A destination that still has a journal belongs to an outer scope as well, so the opening
        // is only noted there. Otherwise the delayed opening happens now, and a file whose channel
        // is already open is left as it is.
        if (d->journal != nullptr) {
            VHio_JournalMarker(d, record.tag);
        } else {
            if (d->kind == VHio_attachFile) {
                auto* f = static_cast<VHio_fileDestination*>(d->destination);
                if (f != nullptr && f->channel == nullptr) VHio_OpenFileDestination(f);
            } else if (d->kind == VHio_attachReferent) {
                VHio_OpenReferentValue(d);
            }
            d->flags |= 2;
        }
        break;
    case 'C': VHio_CloseAttachmentDestination(d); break;
    case 'E': VHio_PrepareAttachmentForReopen(d); break;
    case 'R':
        if (record.level >= level)
            VHio_WriteReferentTo(d, record.referent);
        else
            VHio_JournalReferent(d, record.level, record.referent);
        break;
    case 'S': {
        std::string name(record.text != nullptr ? record.text : "", record.length);
        if (record.level >= level)
            VHio_WriteSilentReferentTo(d, name.data(), record.length);
        else
            VHio_JournalSilentReferent(d, record.level, name.data(), record.length);
        break;
    }
    case 'T': VHio_WriteToAttachment(d, record.text, record.length); break;
    default: break;
    }
}

void VHio_WriteReferentTo(VHio_attachment* d, VHio_referent* r) {
    switch (VHio_ReferentState(r)) {
    case VHio_refNoValue:
        if (journalsAtClosingLevel(d))
            VHio_JournalUnresolvedName(d, r->name, VHio_ReferentNameLength(r));
        else
            VHio_WriteReferentDefault(d, r->name, VHio_ReferentNameLength(r));
        break;
    case VHio_refPending:
        // Marks the referent while its value is being replayed. If a mentions b and b mentions a,
        // the nested call finds a in this state and reports a loop; without the mark the calls
        // would go on without end.
        VHio_SetReferentState(r, VHio_refBeingResolved);
        // Without a journal there is no place to keep the resolved form. The value is replayed
        // straight into the destination and goes back to pending, so the next mention replays it
        // again.
        if (r->attachment == nullptr || r->attachment->journal == nullptr) {
            replayResolving(d, static_cast<VHio_journalSegment*>(r->value));
            VHio_SetReferentState(r, VHio_refPending);
        } else {
            resolveInPlace(r);
            VHio_SetReferentState(r, VHio_refResolvedInPlace);
            copyResolved(d, r);
        }
        break;
    case VHio_refResolvedInPlace: copyResolved(d, r); break;
    case VHio_refBeingResolved: reportOnce(r, VHerr_referentLoop); break;
    case VHio_refInUseJournalled:
    case VHio_refInUsePlain: reportOnce(r, VHerr_referentStreamNotClosed); break;
    case VHio_refBufferValue:
        writeBuffer(d, static_cast<VHio_referentValueCell*>(r->value)->buffer);
        break;
    case VHio_refTextValue: {
        auto* space = static_cast<VHio_valueSpace*>(r->value);
        // An empty text value is held as a null space, so null here means nothing to write and not
        // an error.
        if (space != nullptr && space->length != 0)
            VHio_WriteToAttachment(d, space->text, space->length);
        break;
    }
    default: VHvm_InternalError(kModule, __LINE__);
    }
}

void VHio_WriteSilentReferentTo(VHio_attachment* d, const char* name, uint32_t length) {
    // The name is looked up only now, at replay, so a referent created after the mention but in
    // the same scope is still found. A name that is not found leads to the defaults.
    if (VHio_referent* r = VHio_FindReferent(name, length)) {
        VHio_WriteReferentTo(d, r);
        return;
    }
    if (journalsAtClosingLevel(d))
        VHio_JournalUnresolvedName(d, name, length);
    else
        VHio_WriteReferentDefault(d, name, length);
}

// Writes what stands for a referent without a value. With one default text, that text alone is
// written; with two, the name goes between them, so "[" and "]" around the name x give "[x]".
// Without defaults it is an error, given once for a referent that exists.
void VHio_WriteReferentDefault(VHio_attachment* d, const char* name, uint32_t length) {
    const VHio_referentDefaults* defaults = d->defaults;
    if (defaults == nullptr) {
        if (VHio_referent* r = VHio_FindReferent(name, length)) {
            reportOnce(r, VHerr_referentWithoutValue);
        } else if (!VHio_referents.endedByError) {
            VHvm_RaiseRunErrorAndContinue(VHerr_silentReferentNoDefaults,
                                          VHio_ReferentDetail(name, length), "");
        }
        return;
    }
    // The texts are copied: a write may replace the defaults' owner.
    std::string first(defaults->first, defaults->firstLength);
    std::string second(defaults->count == 2 ? std::string(defaults->second, defaults->secondLength)
                                            : std::string());
    bool two = defaults->count == 2;
    VHio_WriteToAttachment(d, first.data(), first.size());
    if (two) {
        VHio_WriteToAttachment(d, name, length);
        VHio_WriteToAttachment(d, second.data(), second.size());
    }
}

void VHio_ResolveReferents(VHio_resolutionFile* file) {
    VHio_OpenJournalReader(file);
    uint32_t level = closingLevel();
    VHio_decodedRecord record{};
    // A destination that fails (a file that cannot be opened or written)
    // gets no more of its records; the others still get all of theirs, and
    // the first failure is raised once the file has been read.
    std::vector<VHio_attachment*> failed;
    std::exception_ptr first;
    while (VHio_ReadJournalRecord(&record)) {
        if (std::find(failed.begin(), failed.end(), record.destination) != failed.end()) continue;
        try {
            VHio_ReplayJournalRecord(record, level);
        } catch (...) {
            if (!first) first = std::current_exception();
            failed.push_back(record.destination);
        }
    }
    // The reader is closed before a failure is passed on, so the handler that catches it does not
    // find the file still being read.
    VHio_CloseJournalReader();
    if (first) std::rethrow_exception(first);
}

void VHio_FreeScopeReferents() {
    VHio_referentScope* scope = VHio_referents.innermost;
    if (scope == nullptr) return;
    VHio_referent* r = scope->first;
    while (r != nullptr) {
        // The next referent is read first, because releasing the record uses the same link to
        // chain it into the pool.
        VHio_referent* next = r->scopeLink;
        destroyReferentValue(r);
        VHio_ReleaseReferentRecord(r);
        r = next;
    }
    // Only the list and the count are emptied. The buckets and the item table still point to
    // released records, so the scope must be popped before anything looks up a referent; the
    // callers do this at once.
    scope->first = scope->last = nullptr;
    scope->count = 0;
}

void VHio_CloseReferentScope() {
    VHio_referentModule& m = VHio_referents;
    VHio_referentScope* scope = m.innermost;
    VHVM_REQUIRE(kModule, scope != nullptr);
    // A scope whose close an error interrupted is closed by abandoning it;
    // the scope around it stays open.
    if (scope->closing) {
        VHio_AbandonReferentScope();
        return;
    }
    // Set before any step that can fail, so that a second attempt to close this scope sees that
    // the first was interrupted and abandons it.
    scope->closing = 1;
    m.errorReported = 0;
    const uint32_t level = closingLevel();

    // Destinations journalled into resolution files.
    VHio_journalledAttachmentList& others = m.lists[VHio_listOthers];
    // Goes through the whole list and not just this scope's part, because attachments of outer
    // scopes can also have text waiting that was written at this level.
    for (uint32_t i = others.count; i-- > 0;)
        if (others.items[i] != nullptr && others.items[i]->journal != nullptr)
            VHio_FlushPendingRecord(others.items[i]->journal);
    std::vector<VHio_attachment*> registered;
    for (uint32_t i = others.count; i-- > scope->otherBase;) {
        VHio_attachment* a = others.items[i];
        if (a == nullptr) continue;
        registered.push_back(a);
        if (a->journal != nullptr) VHio_EndJournal(a);
    }
    VHio_resolutionFile* file = VHio_InnermostResolutionFile();
    // There may be no resolution file of this level, and then the newest one belongs to an outer
    // scope and has to stay for it.
    if (file != nullptr && file->level == level) {
        VHio_PopResolutionFile();
        VHio_CloseResolutionFileChannel(file);
        // The file has already left the stack of resolution files. This field is what lets
        // VHio_AbandonReferentScope or VHio_TermReferents find and remove it when the replay
        // breaks off.
        scope->pendingFile = file;
        try {
            VHio_ResolveReferents(file);
        } catch (...) {
            // A destination that cannot be opened ends the close: the
            // attachments taken off their list go with it (the file goes
            // when the scope is abandoned or the run ends).
            for (VHio_attachment* a : registered) VHio_ReleaseDetachedAttachment(a);
            throw;
        }
        scope->pendingFile = nullptr;
        VHio_RemoveResolutionFile(file);
    }
    for (VHio_attachment* a : registered) VHio_ReleaseDetachedAttachment(a);
    for (uint32_t i = others.count; i-- > scope->otherBase;) others.items[i] = nullptr;
    if (others.count > scope->otherBase) others.count = scope->otherBase;

    // Referent attachments registered in this scope leave their list; their
    // nodes stay with their referents.
    VHio_journalledAttachmentList& referents = m.lists[VHio_listReferents];
    // This scope's own referent values are not replayed here: VHio_WriteReferentTo resolves them
    // when something mentions them. They must leave the list before resolveRemaining runs, or it
    // would pop their segments.
    for (uint32_t i = referents.count; i-- > scope->referentBase;) {
        VHio_attachment* a = referents.items[i];
        referents.items[i] = nullptr;
        if (a == nullptr || a->journal == nullptr) continue;
        VHio_FlushPendingRecord(a->journal);
        a->journal->list = -1;
    }
    if (referents.count > scope->referentBase) referents.count = scope->referentBase;
    resolveRemaining(referents, level);

    // Buffers registered in this scope become plain buffers holding their output.
    VHio_journalledAttachmentList& buffers = m.lists[VHio_listBuffers];
    for (uint32_t i = buffers.count; i-- > scope->bufferBase;) {
        VHio_attachment* a = buffers.items[i];
        if (a == nullptr) continue;
        VHio_journalSegment* newest = nullptr;
        if (a->journal != nullptr) {
            // The segment is taken out before the journal ends, so that it outlives the node. With
            // the journal gone, the replay then writes into the buffer itself.
            newest = VHio_PopJournalSegment(a->journal);
            VHio_EndJournal(a);
        }
        if (newest != nullptr) {
            VHio_ReplaySegment(a, newest, level);
            VHio_FreeJournalSegments(newest);
        }
        // A buffer whose stream is still open goes on being written and is not closed here.
        if (a->owner == nullptr || a->owner->state == VHio_streamClosed)
            VHio_CloseAttachmentDestination(a);
        VHio_ReleaseDetachedAttachment(a);
        buffers.items[i] = nullptr;
    }
    if (buffers.count > scope->bufferBase) buffers.count = scope->bufferBase;
    resolveRemaining(buffers, level);

    // The referents go only after the three lists are done, since each of the replays above may
    // still ask for their values.
    VHio_FreeScopeReferents();
    VHio_PopReferentScope();
    // Unwinding waits until the scope is popped, so that whoever catches the error finds the
    // enclosing scope innermost and can go on to close it.
    if (m.errorReported) {
        m.errorReported = 0;
        VHvm_SetUnwindPropagation(0);
        VHsys_Unwind();
    }
}

void VHio_AbandonReferentScope() {
    VHio_referentModule& m = VHio_referents;
    VHio_referentScope* scope = m.innermost;
    VHVM_REQUIRE(kModule, scope != nullptr);
    const uint32_t level = closingLevel();
    if (scope->pendingFile != nullptr) {
        // The replay can have broken off with the reader still on this file, so the reader is
        // closed before the file is removed.
        VHio_CloseJournalReader();
        VHio_CloseResolutionFileChannel(scope->pendingFile);
        VHio_RemoveResolutionFile(scope->pendingFile);
        scope->pendingFile = nullptr;
    }
    auto abandon = [&](VHio_journalledAttachmentList& list, uint32_t base) {
        for (uint32_t i = list.count; i-- > base;) {
            VHio_attachment* a = list.items[i];
            // The slot is emptied and the list shortened before the attachment is taken down, so
            // that an entry whose closing fails is not met a second time.
            list.items[i] = nullptr;
            list.count = i;
            if (a == nullptr) continue;
            if (a->journal != nullptr) VHio_EndJournal(a);
            if (a->owner != nullptr) {
                VHio_CloseStream(a->owner);
            } else {
                VHio_CloseAttachmentDestination(a);
                VHio_ReleaseDetachedAttachment(a);
            }
        }
    };
    abandon(m.lists[VHio_listOthers], scope->otherBase);
    // What this level wrote to resolution files of its own is dropped.
    while (VHio_InnermostResolutionFile() != nullptr &&
           VHio_InnermostResolutionFile()->level >= level) {
        VHio_resolutionFile* f = VHio_PopResolutionFile();
        VHio_CloseResolutionFileChannel(f);
        VHio_RemoveResolutionFile(f);
    }
    abandon(m.lists[VHio_listBuffers], scope->bufferBase);
    // Buffers of outer scopes stay on the list and lose only what was journalled for them at this
    // level or deeper.
    dropRemaining(m.lists[VHio_listBuffers], level);
    VHio_journalledAttachmentList& referents = m.lists[VHio_listReferents];
    for (uint32_t i = referents.count; i-- > scope->referentBase;) {
        VHio_attachment* a = referents.items[i];
        referents.items[i] = nullptr;
        referents.count = i;
        // The attachment is not released here: its referent still refers to it, and
        // VHio_FreeScopeReferents takes both down below.
        if (a != nullptr && a->journal != nullptr) a->journal->list = -1;
    }
    dropRemaining(referents, level);
    VHio_FreeScopeReferents();
    VHio_PopReferentScope();
}
