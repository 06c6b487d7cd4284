// Resolution of referents when a nested-referents scope ends: the scope's
// resolution file is replayed into the real destinations (or into the next
// outer level for destinations still journalled for an outer scope), the
// in-memory segments of its level are replayed into their buffers and
// referents, every referent record is replaced by the referent's value, and
// then the scope's referents are dropped and the scope is popped.
#pragma once

#include <cstdint>

struct VHio_attachment;
struct VHio_referent;
struct VHio_decodedRecord;
struct VHio_resolutionFile;
struct VHio_journalSegment;

void VHio_CloseReferentScope();
void VHio_AbandonReferentScope();
void VHio_ResolveReferents(VHio_resolutionFile* file);
void VHio_ReplayJournalRecord(const VHio_decodedRecord& record, uint32_t level);
void VHio_ReplaySegment(VHio_attachment* destination, VHio_journalSegment* segment, uint32_t level);
void VHio_WriteReferentTo(VHio_attachment* destination, VHio_referent* r);
void VHio_WriteSilentReferentTo(VHio_attachment* destination, const char* name, uint32_t length);
void VHio_WriteReferentDefault(VHio_attachment* destination, const char* name, uint32_t length);
void VHio_FreeScopeReferents();
