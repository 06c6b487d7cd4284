// Referents: named texts whose values may be given after they have been
// written to a stream. Referents live in nested-referents scopes; each scope
// keeps its referents in a hash table and in creation order. This module holds
// the referent and scope records, the lookup of referents, their values, the
// operations through which streams attached to referents write them, and the
// referent instructions of the virtual machine. The deferred output that waits
// for referents is the journal (journal.h); what happens when a scope ends is
// referent_resolution.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "run_time.h"
#include "system/error_codes.h"
#include "vm/machine.h"

struct VHvm_buffer;
struct VHio_attachment;
struct VHio_stream;
struct VHio_journalNode;
struct VHio_journalSegment;
struct VHio_resolutionFile;

// States of a referent (bits 0-4 of its flag word).
enum VHio_referentState : uint32_t {
    VHio_refNoValue = 1,
    VHio_refPending = 2,
    VHio_refResolvedInPlace = 3,
    VHio_refBeingResolved = 4,
    VHio_refInUseJournalled = 5,
    VHio_refInUsePlain = 6,
    VHio_refBufferValue = 7,
    VHio_refTextValue = 8,
};

inline constexpr uint32_t VHio_referentStateMask = 0x1F;
inline constexpr uint32_t VHio_referentReported = 0x20;
inline constexpr uint32_t VHio_referentLengthShift = 6;
inline constexpr uint32_t VHio_maximumReferentName = 2035;
inline constexpr uint32_t VHio_referentBuckets = 997;
inline constexpr uint32_t VHio_maximumTextValue = 8160;

struct VHio_referentValueCell {
    uint32_t length;  // not kept while the referent is in state 6
    VHvm_buffer* buffer;  // holds one reference
};

// A text value of at most 8160 bytes, copied out of the stream that made it.
struct VHio_valueSpace {
    char* text;
    uint32_t length;
};

struct VHio_referent {
    VHio_referent* bucketLink;
    VHio_referent* scopeLink;
    const char* name;
    uint32_t flags;  // state, reported bit, name length
    void* value;  // by state: segments, cell or space
    VHio_attachment* attachment;
    uint32_t identity;  // the referent's number in journal records
    uint32_t itemNumber;  // position in creation order
};

struct VHio_referentScope {
    int32_t domain;
    uint32_t referentBase;
    uint32_t bufferBase;
    uint32_t otherBase;
    VHio_referent** buckets;
    uint32_t bucketCount;  // VHio_referentBuckets, doubled as the referents grow in number
    VHio_referent* first;
    VHio_referent* last;
    uint32_t count;
    // The referents by item number, so that the n-th is found without a walk.
    VHio_referent** items;
    uint32_t itemCapacity;
    VHio_referentScope* enclosing;
    uint32_t closing;
    VHio_resolutionFile* pendingFile;
    char* names;  // name store: blocks chained through their first word
    uint32_t namesUsed;
};

// An attachment list: the journalled attachments of one medium.
struct VHio_journalledAttachmentList {
    VHio_attachment** items;
    uint32_t count;
    uint32_t capacity;
};

enum VHio_listKind : int32_t { VHio_listReferents = 0, VHio_listBuffers = 1, VHio_listOthers = 2 };

inline uint32_t VHio_ReferentState(const VHio_referent* r) {
    return r->flags & VHio_referentStateMask;
}
inline void VHio_SetReferentState(VHio_referent* r, uint32_t state) {
    r->flags = (r->flags & ~VHio_referentStateMask) | state;
}
inline uint32_t VHio_ReferentNameLength(const VHio_referent* r) {
    return (r->flags >> VHio_referentLengthShift) & 0x1FFF;
}

// Module state shared by the three referent files.
struct VHio_referentModule {
    VHio_referentScope* innermost;
    uint32_t depth;
    VHio_journalledAttachmentList lists[3];
    char* nameBuffer;  // 2048 bytes
    int32_t errorReported;  // an error was reported during the current close
    int32_t runFailed;  // closing journals nothing after a failed run
    int32_t endedByError;  // the run unwound: referents left without a value are written quietly
    int32_t initialised;
    int32_t used;
};
extern VHio_referentModule VHio_referents;

void VHio_OpenReferentScope();
void VHio_PopReferentScope();
uint32_t VHio_InnermostReferentLevel();

VHio_referent* VHio_FindReferent(const char* name, uint32_t length);
VHio_referent* VHio_FindOrCreateReferent(const char* name, uint32_t length);
VHio_referent* VHio_NthReferent(uint32_t n);
// The referent a journal record names by its identity.
VHio_referent* VHio_ReferentOfIdentity(uint32_t identity);

// Values.
void VHio_StoreReferentValue(VHio_referent* r, VHio_referentValueCell* cell, uint32_t length);
void VHio_MakeReferentValueBuffer(VHio_referent* r);
void VHio_ClearReferentValue(VHio_referent* r);
// Releases a value that no stream is writing (pending segments, a buffer or
// a text) and forgets the attachment that wrote it; the referent is left
// without value.
void VHio_ReleaseReferentValue(VHio_referent* r);
void VHio_FreeValueSpace(VHio_valueSpace* space);
void VHio_FreeReferentCell(VHio_referentValueCell* cell);
void VHio_OutputReferentValue(VHio_referent* r, uint32_t flags, bool closedStream);
void VHio_PushReferentValueString(VHio_referent* r);

// Referent attachments (the write path of streams calls these).
void VHio_BindReferentToAttachment(VHio_attachment* a, VHio_referent* r, bool append);
void VHio_OpenReferentValue(VHio_attachment* a);
void VHio_ReopenReferentAttachment(VHio_attachment* a);
void VHio_AppendToReferentValue(VHio_referent* r, const char* text, size_t length);
void VHio_FinishReferentValue(VHio_attachment* a);
void VHio_DetachReferent(VHio_referent* r);
// Leaves an attachment that wrote a referent without its stream.
void VHio_DetachAttachmentOfReferent(VHio_referent* r);
void VHio_SetReferentFromBuffer(VHio_referent* r, VHvm_buffer* buffer, uint32_t length);
void VHio_SetReferentFromJournal(VHio_referent* r, VHio_attachment* a);

// Referent defaults of an attachment: the texts written for a referent that
// has no value when the attachment's journal is resolved.
struct VHio_referentDefaults {
    char* first;
    uint32_t firstLength;
    char* second;
    uint32_t secondLength;
    uint32_t count;  // 1 or 2
};
// Pops count (1 or 2) strings into the attachment's defaults.
void VHio_SetReferentDefaultsFromStrings(VHio_attachment* a, uint32_t count);
void VHio_ReleaseReferentDefaults(VHio_attachment* a);
void VHio_CopyReferentDefaults(VHio_attachment* to, const VHio_attachment* from);

// Writing referents to the current outputs.
void VHio_WriteReferentToOutputs(uint32_t level, VHio_referent* r);
void VHio_WriteSilentReferentToOutputs(uint32_t level, const char* name, uint32_t length);
void VHio_PrepareOutputsForReferentValue(uint32_t level);

// The referent detail line "For referent '...'." in a scratch buffer.
char* VHio_ReferentDetail(const char* name, uint32_t length);
// A referent in use: raised, or (the error given) reported while a close
// goes on; the detail names the referent and its stream, then the calls
// through which the stream's shelf came.
[[noreturn]] void VHio_RaiseReferentInUse(VHio_referent* r);
void VHio_ReportReferentInUse(VHio_referent* r, VHsys_error error);
// A dropped referent's record goes back to its pool.
void VHio_ReleaseReferentRecord(VHio_referent* r);
