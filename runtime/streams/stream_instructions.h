// Stream instructions that are not part of opening streams: the activity word of a stream
// (LowerActivity, RaiseActivity) and the feed of #SGML (FeedSgmlStream), branches on attachments
// (BranchOnAttachment, BranchOnUnattachedCurrent), the file test (FileTest) and the output of a
// named file (OutputFile).
#pragma once

#include <cstdint>

#include "run_time.h"
#include "vm/machine.h"

struct VHvm_buffer;

// Copies the named file to the current outputs in pieces of at most 8192
// bytes (binary and unbuffered select the open mode). An open failure is
// external exception 104, a failed read 105.
void VHio_CopyFileToCurrentOutputs(const char* name, bool binary, bool unbuffered);
