// The ID/IDREF table of a document instance: ID values defined and IDREF
// values referenced, checked against each other at the end of the document.
#pragma once

#include "markup/kernel/kernel.h"

struct VHkrn_idEntry {
    VHkrn_idEntry* next;
    const unsigned char* value;
    size_t length;
    uint32_t flags;  // 1 ID defined, 2 IDREF seen
};

struct VHkrn_idTable {
    VHkrn_idEntry** buckets;
    uint32_t bucketCount;
    uint32_t threshold;
    uint32_t limit;
    uint32_t entries;
    uint32_t idCount;
    uint32_t idrefCount;
    uint32_t reportBucket;  // where the end-of-document report goes on
    VHkrn_idEntry* reportEntry;
};

// Records the value tokens (separated by single spaces) of an ID (id != 0)
// or IDREF/IDREFS attribute. 0 when memory is exhausted (nothing recorded);
// *duplicate is set for an ID that was defined before.
int VHkrn_RecordIdValues(VHkrn_parserContext* ctx, const unsigned char* value, size_t length,
                         int id, int* duplicate);
// Reports the next problem of the table (error VHkrn_msgIdrefWithoutId or
// warning VHkrn_msgIdUnreferenced); 1 while one was raised, 0 when the report
// is done.
int VHkrn_ReportIdProblems(VHkrn_parserContext* ctx);
