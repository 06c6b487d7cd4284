// The deferred-output journal. A stream that allows referents whose values
// come later is journalled from its opening on: what reaches its attachment is
// recorded as journal records (text, referents, silent referents by name,
// unresolved names, and markers of opening and closing) until the scopes whose
// referents it holds have ended. Files and other destinations journal into
// referent resolution files, one per scope level that needs one; buffers and
// referents journal into in-memory segments, one per level. This module also
// builds the placeholder texts of streams that display referents.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "run_time.h"

struct VHvm_buffer;
struct VHvm_chunk;
struct VHsys_channel;
struct VHio_attachment;
struct VHio_referent;
struct VHio_stream;

inline constexpr uint32_t VHio_journalRecordSize = 2048;
inline constexpr uint32_t VHio_maximumRecordText = 2035;
inline constexpr uint32_t VHio_journalReaderSize = 16384;

struct VHio_journalSegment {
    VHvm_buffer* buffer;  // records back to back, memory form
    uint32_t level;
    VHio_journalSegment* next;  // the older segment
};

struct VHio_journalNode {
    char* record;  // the pending record, tag in byte 0 ('N' empty)
    uint32_t pendingLength;
    uint32_t level;
    uint32_t listIndex;
    VHio_attachment* attachment;
    VHio_journalSegment* segments;  // newest first; memory journals only
    int32_t list;  // VHio_listKind
};

struct VHio_resolutionFile {
    uint32_t level;
    char* name;
    VHsys_channel* channel;
    VHio_resolutionFile* next;  // the file of the enclosing level
};

// A decoded record, from a segment or a resolution file.
struct VHio_decodedRecord {
    char tag;
    VHio_attachment* destination;
    uint32_t level;
    VHio_referent* referent;
    uint32_t length;
    const char* text;
};

void VHio_InitJournal();
void VHio_TermJournal();

// Begins the journal of an attachment being opened (the caller has decided it
// is journalled).
void VHio_BeginDeferredSegment(VHio_attachment* a, bool append);
void VHio_JournalText(VHio_attachment* a, const char* text, size_t length);
// Where the pending text record of the attachment's journal keeps its text:
// a text shorter than the room left there is appended to the record by a
// copy, with the record tagged 'T', as VHio_JournalText appends it.
uint32_t VHio_PendingTextOffset(const VHio_attachment* a);
void VHio_JournalReferent(VHio_attachment* a, uint32_t level, VHio_referent* r);
void VHio_JournalSilentReferent(VHio_attachment* a, uint32_t level, const char* name,
                                uint32_t length);
void VHio_JournalUnresolvedName(VHio_attachment* a, const char* name, uint32_t length);
void VHio_JournalMarker(VHio_attachment* a, char tag);
// Flushes the pending record of a journal to its medium.
void VHio_FlushPendingRecord(VHio_journalNode* node);

void VHio_PushJournalSegment(VHio_journalNode* node, uint32_t level);
VHio_journalSegment* VHio_PopJournalSegment(VHio_journalNode* node);
void VHio_FreeJournalSegments(VHio_journalSegment* chain);

// The close and reopen hooks of journalled attachments.
void VHio_CloseJournalledAttachment(VHio_attachment* a);
void VHio_ReopenJournalledAttachment(VHio_attachment* a);
// Drops the journal of a buffer or referent attachment that is discarded.
void VHio_DiscardJournal(VHio_attachment* a);
// Gives a copy of a closed journalled buffer attachment its own journal: a
// node of the same level holding a deep copy of the segments, registered
// with the buffers of the innermost scope, over a new empty buffer.
void VHio_CopyJournal(VHio_attachment* copy, VHio_journalNode* node);
// Ends the journal: the attachment writes its destination again.
void VHio_EndJournal(VHio_attachment* a);
// Frees a node (and, when asked, its segments) and clears its list slot.
void VHio_FreeJournalNode(VHio_journalNode* node, bool withSegments);

// Replays a closed journalled stream into the current output set.
void VHio_ReplayJournalToCurrentOutputs(VHio_attachment* a);
// Replays a chain of segments (given by its newest) into the current output
// set, oldest first: text is written, referents and names stay deferred in
// the streams that allow them.
void VHio_ReplaySegmentsToCurrentOutputs(VHio_journalSegment* newest);
// 6038 when a stream of the current set journals at a level above the given one.
void VHio_CheckOuterScopeReferents(VHio_stream* stream, uint32_t level);

// Segments: reading back.
struct VHio_segmentCursor {
    VHvm_chunk* chunk;
    uint32_t offset;
    char text[VHio_journalRecordSize];  // the text of the record last read
};
void VHio_StartSegmentCursor(VHio_segmentCursor* cursor, VHio_journalSegment* segment);
bool VHio_ReadSegmentRecord(VHio_segmentCursor* cursor, VHio_decodedRecord* record);

// Resolution files.
VHio_resolutionFile* VHio_InnermostResolutionFile();
VHio_resolutionFile* VHio_PopResolutionFile();
void VHio_CloseResolutionFileChannel(VHio_resolutionFile* file);
void VHio_RemoveResolutionFile(VHio_resolutionFile* file);
// Opens a resolution file for reading and reads its records one by one.
void VHio_OpenJournalReader(VHio_resolutionFile* file);
bool VHio_ReadJournalRecord(VHio_decodedRecord* record);
void VHio_CloseJournalReader();

// Identities of attachments in journal records.
uint32_t VHio_AttachmentIdentity(VHio_attachment* a);
VHio_attachment* VHio_AttachmentOfIdentity(uint32_t identity);

// Placeholders of streams that display referents.
std::string VHio_FormatReferentPlaceholder(VHio_referent* r);
std::string VHio_FormatNamedReferentPlaceholder(const char* name, uint32_t length);

// Attachment lists.
uint32_t VHio_AddToAttachmentList(int32_t list, VHio_attachment* a);
void VHio_RemoveFromAttachmentList(int32_t list, uint32_t index);
