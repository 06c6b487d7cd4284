// The deferred-output journal (see journal.h).
#include "runtime/streams/journal.h"

#include <unistd.h>

#include <cstring>
#include <vector>

#include "runtime/streams/output_sets.h"
#include "runtime/streams/referent_resolution.h"
#include "runtime/streams/referents.h"
#include "runtime/streams/streams.h"
#include "system/arena.h"
#include "system/channels.h"
#include "system/errors.h"
#include "system/messages.h"
#include "system/support.h"
#include "system/tempfiles.h"
#include "vm/buffers.h"
#include "vm/run_errors.h"
#include "vm/shelves.h"

namespace {

// Holds back output that mentions referents until they can be resolved, as tagged records. Text
// collects in a node's single record buffer; any other record first flushes that text, so order is
// kept. Attachments to buffers and referents flush into per-node memory segments, while the rest
// share one stack of temporary files, where each record carries its attachment's identity.
// Segments and files are both chained newest first and stamped with a referent level. A journal is
// begun, written, closed or reopened, then replayed or read back before it is ended, since ending
// frees its segments.
constexpr int32_t kModule = VHio_moduleStreams;

// One instance serves the whole run, so there is one reader and one stack of files at a time.
// VHio_TermJournal frees what it holds and clears it.
struct JournalState {
    char* freeRecords;  // record buffers, chained through their first word
    VHio_resolutionFile* files;  // innermost first
    uint32_t fileCount;
    // Slot i holds the attachment whose identity is i + 1, which leaves 0 to mean that no identity
    // has been given.
    VHio_attachment** attachmentIds;
    uint32_t attachmentCount;
    uint32_t attachmentCapacity;
    // The reader of resolution files.
    char* readerBuffer;
    // Bytes from position up to held are read but not yet consumed; position never passes held.
    uint32_t held;
    uint32_t position;
    VHsys_channel* readerChannel;
    // The reader's own copy of the file name, kept for error messages and freed by
    // VHio_CloseJournalReader.
    char* readerName;
} js{};

// Record fields lie at odd offsets such as 1, 5 and 9, so they are copied bytewise rather than
// through a uint32_t pointer. Byte order is the host's, which get32 matches.
void put32(char* at, uint32_t v) { std::memcpy(at, &v, 4); }
uint32_t get32(const char* at) {
    uint32_t v;
    std::memcpy(&v, at, 4);
    return v;
}

// Decides both where records go and how they are laid out: file records have four more bytes after
// the tag, for the attachment's identity.
bool isMemoryJournal(const VHio_attachment* a) {
    return a->kind == VHio_attachBuffer || a->kind == VHio_attachReferent;
}

// A reused buffer still has a chain pointer in its first bytes, so the caller must set the tag to
// 'N' before the buffer is used as a record.
char* newRecordBuffer() {
    char* r = js.freeRecords;
    if (r != nullptr) {
        js.freeRecords = *reinterpret_cast<char**>(r);
        return r;
    }
    return static_cast<char*>(VHmpa_Allocate(VHio_journalRecordSize));
}

// The chain pointer overwrites the tag and the start of the record, so nothing pending may be left
// in it.
void freeRecordBuffer(char* r) {
    *reinterpret_cast<char**>(r) = js.freeRecords;
    js.freeRecords = r;
}

// Gives the lowest slot that the innermost referent scope may reuse in a list; with no scope open,
// the whole list is open to reuse.
uint32_t listBase(int32_t list) {
    VHio_referentScope* scope = VHio_referents.innermost;
    if (scope == nullptr) return 0;
    switch (list) {
    case VHio_listReferents: return scope->referentBase;
    case VHio_listBuffers: return scope->bufferBase;
    default: return scope->otherBase;
    }
}

// The precision caps the name at 64 bytes, and a null name prints as empty, so this also serves
// when no name could be obtained.
[[noreturn]] void fatalTemporaryFile(const char* name, uint32_t length) {
    char* detail = VHsys_ScratchBuffer(1);
    VHsys_FormatBounded(detail, VHsys_scratchBufferSize, "For temporary file '%.*s'.",
                        static_cast<int>(length > 64 ? 64 : length), name != nullptr ? name : "");
    VHvm_ReportFatalRunError(VHerr_temporaryFileNotCreated, detail, "");
}

// Pushes a new file for the given level, which from then on receives all file records until it is
// popped or a deeper one is pushed.
VHio_resolutionFile* newResolutionFile(uint32_t level) {
    const char* name = nullptr;
    uint32_t length = 0;
    if (VHsys_TemporaryFileName(&name, &length) != 1 || name == nullptr)
        fatalTemporaryFile(name, length);
    auto* f = static_cast<VHio_resolutionFile*>(VHmpa_Allocate(sizeof(VHio_resolutionFile)));
    f->level = level;
    f->name = static_cast<char*>(VHmpa_Allocate(length + 1));
    std::memcpy(f->name, name, length);
    f->name[length] = 0;
    f->channel = nullptr;
    // The file is linked in before it is opened, so that after a failed open VHio_TermJournal can
    // still find it, remove it and free its name.
    f->next = js.files;
    js.files = f;
    ++js.fileCount;
    if (VHsys_OpenChannelByName(f->name, VHsys_kindFile, VHsys_modeBinaryWrite, &f->channel) != 1) {
        // A null channel tells VHio_CloseResolutionFileChannel that there is nothing to close.
        f->channel = nullptr;
        fatalTemporaryFile(f->name, length);
    }
    return f;
}

// Writes to the innermost file only, so the caller must first have made sure that one exists.
// Result 5 is reported as a system failure, any other result but 1 as a run error.
void writeFileRecord(const char* record, uint32_t n) {
    VHio_resolutionFile* f = js.files;
    VHVM_REQUIRE(kModule, f != nullptr && f->channel != nullptr);
    int32_t result = f->channel->write(f->channel, n, record);
    if (result == 5) VHsys_FatalSystemError("Write file");
    if (result != 1) VHvm_ReportFatalRunError(VHerr_referentFileWriteFailed, "", "");
}

// Completes the header of the pending record and writes it to the innermost file. The layouts must
// match VHio_ReadJournalRecord: tag, identity at 1, then for 'R' level at 5 and referent identity
// at 9, for 'S' level at 5, length at 9 and name at 13, for 'T' length at 5 and text at 9.
void flushFileRecord(VHio_journalNode* node) {
    char* rec = node->record;
    const char tag = rec[0];
    put32(rec + 1, VHio_AttachmentIdentity(node->attachment));
    uint32_t length = 0;
    switch (tag) {
    case 'O':
    case 'A':
    case 'C':
    case 'E':
        // A marker must not land in a file of an outer level. With the innermost file at level 1
        // and a node begun at level 2, a level 2 file is pushed first.
        if (js.files == nullptr || js.files->level < node->level) newResolutionFile(node->level);
        length = 5;
        break;
    case 'R':
    case 'S': {
        uint32_t level = get32(rec + 5);
        // A journal cannot refer to a referent of a scope outside the one it was begun in;
        // VHio_CheckOuterScopeReferents raises the user's error for the same condition.
        VHVM_REQUIRE(kModule, level >= node->level);
        if (js.files == nullptr || js.files->level < level) newResolutionFile(level);
        if (tag == 'S') put32(rec + 9, node->pendingLength);
        // A silent referent with a 6-byte name takes 13 + 6 = 19 bytes, while 'R' is fixed at 13.
        length = tag == 'R' ? 13 : 13 + node->pendingLength;
        break;
    }
    case 'T':
        // Text has no level of its own, so whichever file is innermost will do, and one is created
        // only when there is none.
        if (js.files == nullptr) newResolutionFile(node->level);
        put32(rec + 5, node->pendingLength);
        length = 9 + node->pendingLength;
        break;
    default: VHvm_InternalError(kModule, __LINE__);
    }
    writeFileRecord(rec, length);
    // Tag 'N' marks the buffer as empty. Without it the next flush would write the same record
    // again.
    rec[0] = 'N';
    node->pendingLength = 0;
}

// Like flushFileRecord but without the identity, since a segment belongs to one node: every field
// sits four bytes earlier. VHio_ReadSegmentRecord relies on this layout.
void flushMemoryRecord(VHio_journalNode* node) {
    char* rec = node->record;
    const char tag = rec[0];
    uint32_t length = 0;
    switch (tag) {
    case 'T':
    case 'U':
        // A node starts without segments, so the first text to be flushed creates one at the
        // node's own level.
        if (node->segments == nullptr) VHio_PushJournalSegment(node, node->level);
        put32(rec + 1, node->pendingLength);
        length = 5 + node->pendingLength;
        break;
    case 'R':
    case 'S': {
        uint32_t level = get32(rec + 1);
        VHVM_REQUIRE(kModule, level >= node->level);
        // A referent of a deeper level starts a new segment. If the newest segment is at level 1
        // and the referent at level 3, a level 3 segment is pushed, and later text goes there too.
        if (node->segments == nullptr || node->segments->level < level)
            VHio_PushJournalSegment(node, level);
        if (tag == 'S') put32(rec + 5, node->pendingLength);
        length = tag == 'R' ? 9 : 9 + node->pendingLength;
        break;
    }
    default: VHvm_InternalError(kModule, __LINE__);
    }
    VHvm_AppendToBuffer(node->segments->buffer, rec, length);
    rec[0] = 'N';
    node->pendingLength = 0;
}

void flushRecord(VHio_journalNode* node) {
    if (isMemoryJournal(node->attachment))
        flushMemoryRecord(node);
    else
        flushFileRecord(node);
}

// Before any record but text: pending text is flushed.
VHio_journalNode* startRecord(VHio_attachment* a) {
    VHio_journalNode* node = a->journal;
    VHVM_REQUIRE(kModule, node != nullptr);
    // Writers of other records flush before they return, so between calls the tag is either 'T' or
    // 'N'.
    if (node->record[0] == 'T')
        flushRecord(node);
    else
        VHVM_REQUIRE(kModule, node->record[0] == 'N');
    return node;
}

// A referent's value points at the newest segment of its journal, so it has to be set again
// whenever the head of the chain changes.
void setMirror(VHio_journalNode* node) {
    VHio_attachment* a = node->attachment;
    if (a->kind == VHio_attachReferent && a->destination != nullptr)
        static_cast<VHio_referent*>(a->destination)->value = node->segments;
}

// Reading bytes of a segment across its chunks.
bool readSegmentBytes(VHio_segmentCursor* c, char* out, uint32_t n) {
    while (n != 0) {
        // Skips used-up and empty chunks, so a field may straddle two chunks: with 3 bytes left in
        // one, a 4-byte field takes 3 there and 1 from the next.
        while (c->chunk != nullptr && c->offset >= c->chunk->used) {
            c->chunk = c->chunk->next;
            c->offset = 0;
        }
        if (c->chunk == nullptr) return false;
        uint32_t take = c->chunk->used - c->offset;
        if (take > n) take = n;
        std::memcpy(out, c->chunk->data() + c->offset, take);
        c->offset += take;
        out += take;
        n -= take;
    }
    return true;
}

// Puts '%' before each quote and percent sign, so a"b becomes a%"b and cannot end the quoted part
// of a placeholder early.
void escapeInto(std::string* out, const char* text, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (text[i] == '"' || text[i] == '%') out->push_back('%');
        out->push_back(text[i]);
    }
}

}  // namespace

// Module ------------------------------------------------------------------

void VHio_InitJournal() { js = JournalState{}; }

// The order matters: freeing nodes clears slots in the lists and returns record buffers to the
// free chain, so the list arrays go after their nodes and the free chain after both.
void VHio_TermJournal() {
    VHio_CloseJournalReader();
    while (js.files != nullptr) {
        VHio_resolutionFile* f = VHio_PopResolutionFile();
        VHio_CloseResolutionFileChannel(f);
        VHio_RemoveResolutionFile(f);
    }
    // Journals still open when the run ends are dropped with their attachments.
    for (int32_t list = 0; list < 3; ++list) {
        VHio_journalledAttachmentList& l = VHio_referents.lists[list];
        for (uint32_t i = l.count; i-- > 0;) {
            VHio_attachment* a = l.items[i];
            if (a == nullptr || a->journal == nullptr) continue;
            VHio_FreeJournalNode(a->journal, true);
            // An attachment without an owner has no stream to release it later, so it is released
            // here.
            if (a->owner == nullptr) VHio_ReleaseDetachedAttachment(a);
        }
        VHmpa_Free(l.items);
        // Resetting the count to 0 makes a late removal of index 0 harmless in
        // VHio_RemoveFromAttachmentList.
        l = VHio_journalledAttachmentList{};
    }
    while (js.freeRecords != nullptr) {
        char* next = *reinterpret_cast<char**>(js.freeRecords);
        VHmpa_Free(js.freeRecords);
        js.freeRecords = next;
    }
    VHmpa_Free(js.attachmentIds);
    VHmpa_Free(js.readerBuffer);
    js = JournalState{};
}

// Attachment lists and identities ---------------------------------------------------

uint32_t VHio_AddToAttachmentList(int32_t list, VHio_attachment* a) {
    // Appends while there is room; only a full list is searched for an empty slot, from the
    // innermost scope's base upward. With 10 of 10 slots used, base 4 and slots 2 and 6 empty,
    // slot 6 is taken and slot 2, below the base, is left alone. With no such slot the list grows
    // by 10.
    VHio_journalledAttachmentList& l = VHio_referents.lists[list];
    if (l.count < l.capacity) {
        l.items[l.count] = a;
        return l.count++;
    }
    for (uint32_t i = listBase(list); i < l.count; ++i) {
        if (l.items[i] == nullptr) {
            l.items[i] = a;
            return i;
        }
    }
    l.capacity += 10;
    l.items = static_cast<VHio_attachment**>(
        VHmpa_Reallocate(l.capacity * sizeof(VHio_attachment*), l.items));
    l.items[l.count] = a;
    return l.count++;
}

void VHio_RemoveFromAttachmentList(int32_t list, uint32_t index) {
    VHio_journalledAttachmentList& l = VHio_referents.lists[list];
    // An index past the end is accepted only as 0 on an empty list, the state after
    // VHio_TermJournal has reset it.
    if (index >= l.count) {
        VHVM_REQUIRE(kModule, index == 0 && l.count == 0);
        return;
    }
    // The slot is emptied but not closed up, because other nodes remember their own index.
    l.items[index] = nullptr;
}

uint32_t VHio_AttachmentIdentity(VHio_attachment* a) {
    // The stored identity counts only if its slot really holds this attachment; one that was
    // copied along with another attachment's fields fails the test and gets a new number.
    if (a->identity != 0 && a->identity <= js.attachmentCount &&
        js.attachmentIds[a->identity - 1] == a)
        return a->identity;
    if (js.attachmentCount == js.attachmentCapacity) {
        js.attachmentCapacity = js.attachmentCapacity == 0 ? 16 : js.attachmentCapacity * 2;
        js.attachmentIds = static_cast<VHio_attachment**>(
            VHmpa_Reallocate(js.attachmentCapacity * sizeof(VHio_attachment*), js.attachmentIds));
    }
    js.attachmentIds[js.attachmentCount++] = a;
    // Taken after the increment, so slot 0 yields identity 1. Identities are not reused within a
    // run, which keeps those already written to files valid.
    a->identity = js.attachmentCount;
    return a->identity;
}

VHio_attachment* VHio_AttachmentOfIdentity(uint32_t identity) {
    VHVM_REQUIRE(kModule, identity != 0 && identity <= js.attachmentCount);
    return js.attachmentIds[identity - 1];
}

// Beginning, writing and flushing -------------------------------------------------

void VHio_BeginDeferredSegment(VHio_attachment* a, bool append) {
    // Creates the node for an attachment, which must not already have one, since the old pointer
    // would be overwritten.
    auto* node = static_cast<VHio_journalNode*>(VHmpa_Allocate(sizeof(VHio_journalNode)));
    std::memset(node, 0, sizeof *node);
    node->record = newRecordBuffer();
    node->record[0] = 'N';
    // The level at the start becomes the floor for every referent this journal may mention.
    node->level = VHio_InnermostReferentLevel();
    node->attachment = a;
    // Set before the switch because VHio_JournalText and VHio_JournalMarker find the node through
    // the attachment.
    a->journal = node;
    a->flags |= 1;
    VHio_AttachmentIdentity(a);
    switch (a->kind) {
    case VHio_attachBuffer: {
        node->list = VHio_listBuffers;
        auto* buffer = static_cast<VHvm_buffer*>(a->destination);
        if (append && buffer != nullptr) {
            // Text already in the buffer becomes the journal's first records. It has to be copied
            // out before the buffer is reset, or appending would lose it.
            for (VHvm_chunk* c = buffer->first; c != nullptr; c = c->next)
                if (c->used != 0) VHio_JournalText(a, c->data(), c->used);
            VHio_FlushPendingRecord(node);
            VHvm_ResetBuffer(buffer);
            a->byteCount = 0;
        }
        node->listIndex = VHio_AddToAttachmentList(VHio_listBuffers, a);
        a->flags &= ~2u;
        break;
    }
    case VHio_attachReferent:
        node->list = VHio_listReferents;
        VHio_OpenReferentValue(a);
        node->listIndex = VHio_AddToAttachmentList(VHio_listReferents, a);
        break;
    default:
        node->list = VHio_listOthers;
        node->listIndex = VHio_AddToAttachmentList(VHio_listOthers, a);
        a->flags &= ~2u;
        // The first record in the file tells the reader whether the destination is to be opened
        // afresh ('O') or appended to ('A').
        VHio_JournalMarker(a, append ? 'A' : 'O');
        break;
    }
}

void VHio_FlushPendingRecord(VHio_journalNode* node) {
    if (node->record[0] != 'N') flushRecord(node);
}

// Gathers small writes into one 'T' record. A full record is flushed at once, so there is always
// room on entry: with 10 bytes of room and 25 to write, 10 complete the record and the other 15
// start the next one.
void VHio_JournalText(VHio_attachment* a, const char* text, size_t n) {
    if (n == 0) return;
    VHio_journalNode* node = a->journal;
    VHVM_REQUIRE(kModule, node != nullptr);
    const uint32_t offset = isMemoryJournal(a) ? 5 : 9;
    while (n != 0) {
        if (node->record[0] == 'N')
            node->record[0] = 'T';
        else
            VHVM_REQUIRE(kModule, node->record[0] == 'T');
        size_t take = VHio_maximumRecordText - node->pendingLength;
        if (take > n) take = n;
        std::memcpy(node->record + offset + node->pendingLength, text, take);
        node->pendingLength += static_cast<uint32_t>(take);
        text += take;
        n -= take;
        if (node->pendingLength == VHio_maximumRecordText) flushRecord(node);
    }
}

uint32_t VHio_PendingTextOffset(const VHio_attachment* a) { return isMemoryJournal(a) ? 5 : 9; }

// Records a referent by level and identity rather than by value, since its value may still change
// before the replay.
void VHio_JournalReferent(VHio_attachment* a, uint32_t level, VHio_referent* r) {
    VHio_journalNode* node = startRecord(a);
    char* rec = node->record;
    rec[0] = 'R';
    // In a file record, bytes 1 to 4 are left for the attachment identity that flushFileRecord
    // fills in.
    const uint32_t at = isMemoryJournal(a) ? 1 : 5;
    put32(rec + at, level);
    put32(rec + at + 4, r->identity);
    flushRecord(node);
}

void VHio_JournalSilentReferent(VHio_attachment* a, uint32_t level, const char* name, uint32_t n) {
    VHVM_REQUIRE(kModule, n <= VHio_maximumRecordText);
    VHio_journalNode* node = startRecord(a);
    char* rec = node->record;
    rec[0] = 'S';
    const uint32_t at = isMemoryJournal(a) ? 1 : 5;
    put32(rec + at, level);
    // The name starts 8 bytes after the level's offset: 4 for the level and 4 for the length,
    // which the flush takes from pendingLength.
    std::memcpy(rec + at + 8, name, n);
    node->pendingLength = n;
    flushRecord(node);
}

// Laid out like text, without a level, so it is decoded with level 0. Only memory journals may
// hold it; the file reader rejects tag 'U' as corrupt.
void VHio_JournalUnresolvedName(VHio_attachment* a, const char* name, uint32_t n) {
    VHVM_REQUIRE(kModule, isMemoryJournal(a) && n <= VHio_maximumRecordText);
    VHio_journalNode* node = startRecord(a);
    char* rec = node->record;
    rec[0] = 'U';
    std::memcpy(rec + 5, name, n);
    node->pendingLength = n;
    flushRecord(node);
}

// Writes just a tag and an identity, 5 bytes. The memory form has no markers, and
// flushMemoryRecord would stop on one.
void VHio_JournalMarker(VHio_attachment* a, char tag) {
    VHVM_REQUIRE(kModule, !isMemoryJournal(a));
    VHio_journalNode* node = startRecord(a);
    node->record[0] = tag;
    flushRecord(node);
}

// Segments --------------------------------------------------------------------

void VHio_PushJournalSegment(VHio_journalNode* node, uint32_t level) {
    auto* s = static_cast<VHio_journalSegment*>(VHmpa_Allocate(sizeof(VHio_journalSegment)));
    s->buffer = VHvm_NewSmallChunkBuffer();
    s->level = level;
    s->next = node->segments;
    node->segments = s;
    setMirror(node);
}

// Hands the newest segment to the caller, who must free it. The flush comes first because it may
// itself push a segment: a node with only pending text returns a segment holding that text.
VHio_journalSegment* VHio_PopJournalSegment(VHio_journalNode* node) {
    VHio_FlushPendingRecord(node);
    VHio_journalSegment* s = node->segments;
    if (s == nullptr) return nullptr;
    node->segments = s->next;
    s->next = nullptr;
    setMirror(node);
    return s;
}

void VHio_FreeJournalSegments(VHio_journalSegment* chain) {
    while (chain != nullptr) {
        // The link is read before the segment holding it is freed.
        VHio_journalSegment* next = chain->next;
        VHvm_ReleaseBuffer(chain->buffer);
        VHmpa_Free(chain);
        chain = next;
    }
}

// A null segment gives a cursor already at its end, so the first read returns false.
void VHio_StartSegmentCursor(VHio_segmentCursor* cursor, VHio_journalSegment* segment) {
    cursor->chunk = segment != nullptr ? segment->buffer->first : nullptr;
    cursor->offset = 0;
}

// Returns false only at a record boundary; a record cut short fails the requirement instead. The
// text lies in the cursor and is overwritten by the next read, so it must be used before then.
bool VHio_ReadSegmentRecord(VHio_segmentCursor* c, VHio_decodedRecord* record) {
    char tag;
    if (!readSegmentBytes(c, &tag, 1)) return false;
    char field[8];
    record->tag = tag;
    record->destination = nullptr;
    record->level = 0;
    record->referent = nullptr;
    record->length = 0;
    record->text = c->text;
    switch (tag) {
    case 'T':
    case 'U':
        VHVM_REQUIRE(kModule, readSegmentBytes(c, field, 4));
        record->length = get32(field);
        break;
    case 'S':
        VHVM_REQUIRE(kModule, readSegmentBytes(c, field, 8));
        record->level = get32(field);
        record->length = get32(field + 4);
        break;
    case 'R':
        VHVM_REQUIRE(kModule, readSegmentBytes(c, field, 8));
        record->level = get32(field);
        record->referent = VHio_ReferentOfIdentity(get32(field + 4));
        break;
    default: VHvm_InternalError(kModule, __LINE__);
    }
    VHVM_REQUIRE(kModule, record->length <= VHio_maximumRecordText);
    if (record->length != 0) VHVM_REQUIRE(kModule, readSegmentBytes(c, c->text, record->length));
    return true;
}

// Closing, reopening, discarding and ending -------------------------------------------

void VHio_CloseJournalledAttachment(VHio_attachment* a) {
    // After a failed run the journal is left as it stands, with no further flushing or markers.
    if (VHio_referents.runFailed) return;
    VHio_journalNode* node = a->journal;
    if (isMemoryJournal(a)) {
        VHio_FlushPendingRecord(node);
        if (a->kind == VHio_attachReferent) {
            auto* r = static_cast<VHio_referent*>(a->destination);
            if (r != nullptr) {
                // Read after the flush, which may have created the first segment. If nothing was
                // written the value is null, yet the referent still becomes pending.
                r->value = node->segments;
                VHio_SetReferentState(r, VHio_refPending);
            }
        }
        return;
    }
    VHio_JournalMarker(a, 'C');
}

// Undoes a close: a referent goes back from pending to in use, a buffer needs nothing because its
// node was never dropped, and other destinations get an 'E' marker to pair with the earlier 'C'.
void VHio_ReopenJournalledAttachment(VHio_attachment* a) {
    if (a->kind == VHio_attachReferent) {
        auto* r = static_cast<VHio_referent*>(a->destination);
        if (r != nullptr) VHio_SetReferentState(r, VHio_refInUseJournalled);
        return;
    }
    if (a->kind == VHio_attachBuffer) return;
    VHio_JournalMarker(a, 'E');
}

// Without withSegments the chain outlives the node, so the caller must already hold it.
void VHio_FreeJournalNode(VHio_journalNode* node, bool withSegments) {
    VHio_attachment* a = node->attachment;
    if (withSegments) {
        VHio_FreeJournalSegments(node->segments);
        node->segments = nullptr;
        if (a->kind == VHio_attachReferent && a->destination != nullptr) {
            auto* r = static_cast<VHio_referent*>(a->destination);
            // The value is cleared only while the referent still belongs to this attachment and is
            // in a state where the value is the segment chain; in other states it points at a
            // different kind of object.
            if (r->attachment == a && (VHio_ReferentState(r) == VHio_refPending ||
                                       VHio_ReferentState(r) == VHio_refInUseJournalled))
                r->value = nullptr;
        }
    }
    if (node->list >= 0) VHio_RemoveFromAttachmentList(node->list, node->listIndex);
    freeRecordBuffer(node->record);
    VHmpa_Free(node);
    a->journal = nullptr;
    a->flags &= ~1u;
}

void VHio_DiscardJournal(VHio_attachment* a) {
    VHio_journalNode* node = a->journal;
    if (node == nullptr) return;
    if (a->kind == VHio_attachReferent) {
        auto* r = static_cast<VHio_referent*>(a->destination);
        if (r != nullptr && r->attachment == a) VHio_DetachReferent(r);
        // With the destination cleared, VHio_FreeJournalNode leaves the detached referent alone
        // while it frees the segments.
        a->destination = nullptr;
    }
    VHio_FreeJournalNode(node, true);
}

void VHio_CheckJournalCopyable(const VHio_attachment* a) {
    // A journal may be copied only at the referent level it was begun in, so one begun at level 1
    // raises an error when copied at level 2.
    if (a->journal == nullptr || a->journal->level == VHio_InnermostReferentLevel()) return;
    VHvm_RaiseRunError(VHerr_outerReferentBufferCopied, "", "");
}

// Gives the copy a node and segments of its own, so the two journals can grow and be freed
// independently.
void VHio_CopyJournal(VHio_attachment* copy, VHio_journalNode* node) {
    VHVM_REQUIRE(kModule,
                 node->attachment->kind == VHio_attachBuffer && copy->kind == VHio_attachBuffer);
    VHio_CheckJournalCopyable(node->attachment);
    // Pending text is in no segment yet, so without this flush the copy would lack it.
    VHio_FlushPendingRecord(node);
    auto* twin = static_cast<VHio_journalNode*>(VHmpa_Allocate(sizeof(VHio_journalNode)));
    std::memset(twin, 0, sizeof *twin);
    twin->record = newRecordBuffer();
    twin->record[0] = 'N';
    twin->level = node->level;
    twin->attachment = copy;
    twin->list = VHio_listBuffers;
    // The chain is copied newest first and keeps its order.
    VHio_journalSegment** tail = &twin->segments;
    for (const VHio_journalSegment* s = node->segments; s != nullptr; s = s->next) {
        auto* c = static_cast<VHio_journalSegment*>(VHmpa_Allocate(sizeof(VHio_journalSegment)));
        c->buffer = VHvm_CopyBuffer(s->buffer);
        c->level = s->level;
        c->next = nullptr;
        *tail = c;
        tail = &c->next;
    }
    copy->destination = VHvm_NewSmallChunkBuffer();
    copy->byteCount = 0;
    copy->journal = twin;
    // The same flag state that VHio_BeginDeferredSegment leaves on a buffer: bit 1 set for a live
    // journal, bit 2 clear.
    copy->flags = (copy->flags | 1u) & ~2u;
    VHio_AttachmentIdentity(copy);
    twin->listIndex = VHio_AddToAttachmentList(VHio_listBuffers, copy);
}

// Frees the segments too, so their contents must have been replayed or popped beforehand.
void VHio_EndJournal(VHio_attachment* a) {
    VHio_journalNode* node = a->journal;
    VHVM_REQUIRE(kModule, node != nullptr);
    if (a->owner != nullptr && a->owner->referentMode == 3) a->owner->referentMode = 1;
    VHio_FreeJournalNode(node, true);
    // Restores the bit that beginning the journal cleared on a buffer.
    if (a->kind == VHio_attachBuffer) a->flags |= 2;
}

// Replaying to the current outputs -------------------------------------------------

void VHio_CheckOuterScopeReferents(VHio_stream* s, uint32_t level) {
    if (s->referentMode != 3 || s->attachment == nullptr || s->attachment->journal == nullptr)
        return;
    // A stream whose journal was begun at level 3 cannot take a referent of level 2. Raising the
    // error here keeps the level requirement in the flush functions from failing.
    if (s->attachment->journal->level > level)
        VHio_RaiseStreamError(VHerr_outerReferentsToStream, s);
}

void VHio_ReplaySegmentsToCurrentOutputs(VHio_journalSegment* newest) {
    // The chain runs newest first but output must come out as written, so the segments are
    // collected and walked backward. They are neither changed nor freed.
    std::vector<VHio_journalSegment*> order;
    for (VHio_journalSegment* s = newest; s != nullptr; s = s->next) order.push_back(s);
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        VHio_segmentCursor cursor;
        VHio_StartSegmentCursor(&cursor, *it);
        VHio_decodedRecord record{};
        while (VHio_ReadSegmentRecord(&cursor, &record)) {
            switch (record.tag) {
            case 'T': VHio_WriteToCurrentOutputs(record.text, record.length, 0, 0); break;
            case 'R': VHio_WriteReferentToOutputs(record.level, record.referent); break;
            case 'S':
            case 'U':
                VHio_WriteSilentReferentToOutputs(record.level, record.text, record.length);
                break;
            default: VHvm_InternalError(kModule, __LINE__);
            }
        }
    }
}

void VHio_ReplayJournalToCurrentOutputs(VHio_attachment* a) {
    VHio_journalNode* node = a->journal;
    VHVM_REQUIRE(kModule, node != nullptr);
    // Moves the last text into a segment, possibly the first one, before the chain is read.
    VHio_FlushPendingRecord(node);
    VHio_ReplaySegmentsToCurrentOutputs(node->segments);
}

// Resolution files ----------------------------------------------------------------

VHio_resolutionFile* VHio_InnermostResolutionFile() { return js.files; }

// The caller takes over the file and must close its channel, then remove it, as VHio_TermJournal
// does.
VHio_resolutionFile* VHio_PopResolutionFile() {
    VHio_resolutionFile* f = js.files;
    if (f == nullptr) return nullptr;
    js.files = f->next;
    f->next = nullptr;
    --js.fileCount;
    return f;
}

void VHio_CloseResolutionFileChannel(VHio_resolutionFile* f) {
    if (f == nullptr || f->channel == nullptr) return;
    VHsys_channel* channel = f->channel;
    // Cleared before closing, so that cleanup after a fatal error in the close does not close the
    // channel twice.
    f->channel = nullptr;
    if (channel->close(channel) == 5) VHsys_FatalSystemError("close abort");
}

// The file must have been popped first, or the stack would keep a pointer to freed memory.
void VHio_RemoveResolutionFile(VHio_resolutionFile* f) {
    if (f == nullptr) return;
    if (f->name != nullptr) {
        ::unlink(f->name);
        VHsys_ForgetTemporaryFile(f->name);
        VHmpa_Free(f->name);
    }
    VHmpa_Free(f);
}

void VHio_OpenJournalReader(VHio_resolutionFile* f) {
    // The buffer is allocated once and kept from file to file until VHio_TermJournal.
    if (js.readerBuffer == nullptr)
        js.readerBuffer = static_cast<char*>(VHmpa_Allocate(VHio_journalReaderSize));
    js.held = js.position = 0;
    size_t n = std::strlen(f->name);
    // A copy is needed because f may be freed while the reader still has to name the file in an
    // error.
    js.readerName = static_cast<char*>(VHmpa_Allocate(n + 1));
    std::memcpy(js.readerName, f->name, n + 1);
    int32_t result = VHsys_OpenChannelByName(js.readerName, VHsys_kindFile, VHsys_modeBinaryRead,
                                             &js.readerChannel);
    if (result == 2) {
        js.readerChannel = nullptr;
        char* detail = VHsys_ScratchBuffer(1);
        VHsys_FormatBounded(detail, VHsys_scratchBufferSize, "For file '%.64s'.", js.readerName);
        VHvm_ReportFatalRunError(
            VHerr_corruptReferentFile, detail,
            "This error may be caused by an Operating System operation failure.");
    }
    if (result != 1) {
        js.readerChannel = nullptr;
        VHsys_FatalSystemError("open abort");
    }
}

namespace {

[[noreturn]] void corruptFile() {
    char* detail = VHsys_ScratchBuffer(1);
    VHsys_FormatBounded(detail, VHsys_scratchBufferSize, "For file '%.64s'.",
                        js.readerName != nullptr ? js.readerName : "");
    VHvm_ReportFatalRunError(VHerr_corruptReferentFile, detail,
                             "This error may be caused by an Operating System operation failure.");
}

// Makes n bytes available; false at the end of the file with nothing held.
bool available(uint32_t n, bool insideRecord) {
    // Loops because a read may deliver fewer bytes than asked for.
    while (js.held - js.position < n) {
        uint32_t rest = js.held - js.position;
        // Unconsumed bytes move to the front to make room, so pointers into the buffer taken
        // before this call no longer hold.
        std::memmove(js.readerBuffer, js.readerBuffer + js.position, rest);
        js.held = rest;
        js.position = 0;
        size_t got = 0;
        int32_t result = js.readerChannel->read(js.readerChannel, VHio_journalReaderSize - js.held,
                                                js.readerBuffer + js.held, &got);
        if (result != 1 && got == 0 && result != 2) VHsys_FatalSystemError("Read file");
        if (got == 0) {
            // Leftover bytes, or an end within a record, mean the file was cut short: 3 bytes left
            // when 5 are wanted is corruption, not a normal end.
            if (rest != 0 || insideRecord) corruptFile();
            return false;
        }
        js.held += static_cast<uint32_t>(got);
    }
    return true;
}

}  // namespace

// Every file record has at least a 5-byte tag and identity, so running out exactly here is the
// normal end. The record's text points into the reader's buffer and lasts only until the next
// read.
bool VHio_ReadJournalRecord(VHio_decodedRecord* record) {
    if (!available(5, false)) return false;
    const char* at = js.readerBuffer + js.position;
    char tag = at[0];
    if (tag != 'A' && tag != 'C' && tag != 'E' && tag != 'O' && tag != 'R' && tag != 'S' &&
        tag != 'T')
        corruptFile();
    record->tag = tag;
    record->destination = VHio_AttachmentOfIdentity(get32(at + 1));
    record->level = 0;
    record->referent = nullptr;
    record->length = 0;
    record->text = nullptr;
    js.position += 5;
    switch (tag) {
    case 'R':
        // The result can be ignored, since inside a record a shortage is fatal rather than
        // returned.
        available(8, true);
        // Taken again because available may have moved the bytes.
        at = js.readerBuffer + js.position;
        record->level = get32(at);
        record->referent = VHio_ReferentOfIdentity(get32(at + 4));
        js.position += 8;
        break;
    case 'S':
        available(8, true);
        at = js.readerBuffer + js.position;
        record->level = get32(at);
        record->length = get32(at + 4);
        js.position += 8;
        break;
    case 'T':
        available(4, true);
        record->length = get32(js.readerBuffer + js.position);
        js.position += 4;
        break;
    default: break;
    }
    VHVM_REQUIRE(kModule, record->length <= VHio_maximumRecordText);
    if (record->length != 0) {
        available(record->length, true);
        record->text = js.readerBuffer + js.position;
        js.position += record->length;
    }
    return true;
}

// Does nothing when no reader is open, so VHio_TermJournal can call it in any state.
void VHio_CloseJournalReader() {
    if (js.readerChannel != nullptr) {
        VHsys_channel* channel = js.readerChannel;
        js.readerChannel = nullptr;
        if (channel->close(channel) == 5) VHsys_FatalSystemError("close abort");
    }
    if (js.readerName != nullptr) {
        VHmpa_Free(js.readerName);
        js.readerName = nullptr;
    }
}

// Placeholders ----------------------------------------------------------------------

std::string VHio_FormatReferentPlaceholder(VHio_referent* r) {
    std::string out = "<?REF \"";
    escapeInto(&out, r->name, VHio_ReferentNameLength(r));
    out.push_back('"');
    switch (VHio_ReferentState(r)) {
    case VHio_refNoValue: out += ">"; break;
    case VHio_refPending: out += " REFERENTS-ALLOWED>"; break;
    case VHio_refBufferValue: {
        out += "=\"";
        auto* cell = static_cast<VHio_referentValueCell*>(r->value);
        for (VHvm_chunk* c = cell->buffer->first; c != nullptr; c = c->next)
            escapeInto(&out, c->data(), c->used);
        out += "\">";
        break;
    }
    case VHio_refTextValue: {
        out += "=\"";
        auto* space = static_cast<VHio_valueSpace*>(r->value);
        // A null value space stands for empty text and prints as ="".
        if (space != nullptr) escapeInto(&out, space->text, space->length);
        out += "\">";
        break;
    }
    case VHio_refInUseJournalled:
    case VHio_refInUsePlain: {
        out += "=STREAM \"";
        VHio_attachment* a = r->attachment;
        VHvm_shelf* shelf = a != nullptr ? a->nameShelf : nullptr;
        if (shelf != nullptr) escapeInto(&out, shelf->name, shelf->nameLength);
        out += "\"";
        // The item number is added only when the shelf has at least two items, as otherwise the
        // shelf name is enough.
        if (shelf == nullptr || shelf->itemCount < 2) {
            out += ">";
        } else {
            // Stays 1 if no item holds the owning stream. On a shelf of three with the owner in
            // the second item, the result ends in ITEM 2>.
            uint32_t number = 1;
            for (uint32_t i = 1; i <= shelf->itemCount; ++i)
                if (a->owner != nullptr && VHvm_LocateItem(shelf, i)->stream == a->owner)
                    number = i;
            out += " ITEM " + std::to_string(number) + ">";
        }
        break;
    }
    default: VHvm_InternalError(kModule, __LINE__);
    }
    return out;
}

// A name with no referent is marked SILENT, as in <?REF "x" SILENT>; a known one is shown by its
// state.
std::string VHio_FormatNamedReferentPlaceholder(const char* name, uint32_t length) {
    if (VHio_referent* r = VHio_FindReferent(name, length))
        return VHio_FormatReferentPlaceholder(r);
    std::string out = "<?REF \"";
    escapeInto(&out, name, length);
    out += "\" SILENT>";
    return out;
}
