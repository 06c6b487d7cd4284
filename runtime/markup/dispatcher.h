// The markup event dispatcher: drives one parse from its first event to its
// end, running the program's rules for the constructs the parser reports.
#pragma once

#include <cstdint>

// Pushes the dispatcher of the current parse request on the main frame
// stack and runs it. Result 2 when the parse ended, 7 when it was unwound;
// the caller's frame stack is current again afterwards.
int32_t VHmkp_RunDispatcher();
// The dispatcher's frame runner (resumed by the trampoline after an unwind).
int32_t VHmkp_DispatchMarkupEvents();

// Whether the program has TRANSLATE rules that run over content.
bool VHmkp_ContentHasRules();
// Releases the stream an EXTERNAL-TEXT-ENTITY rule writes its text to, with
// what it holds.
void VHmkp_FreeTextCaptureStream(struct VHio_stream* s);
