// The literal test shared by the pattern-matching instructions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vm/machine.h"

struct VHio_scanInput;

// Matches the text at the read position: 13 matched (consumed), 3 no match,
// 8 more input needed (the buffered bytes are a beginning of the text).
int32_t VHio_MatchLiteral(const char* text, size_t length, VHio_scanInput* input);

// The head check of a rule (instruction 475 at ip): false when the rule's
// pattern cannot match at the read position, true when it may (or when only
// more input can tell). On false, *sameUntil is the position before which no
// later start can match either (the run ended there naturally), or null.
bool VHio_CheckHeadRun(const VHvm_slot* ip, const VHio_scanInput* input, const char** sameUntil);
// The handler of 475, for the scan driver to recognise a head check.
int32_t VHio_HeadRunCheckHandler();
