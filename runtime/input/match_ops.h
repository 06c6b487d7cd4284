// The literal test shared by the pattern-matching instructions.
#pragma once

#include <cstddef>
#include <cstdint>

struct VHio_scanInput;

// Matches the text at the read position: 13 matched (consumed), 3 no match,
// 8 more input needed (the buffered bytes are a beginning of the text).
int32_t VHio_MatchLiteral(const char* text, size_t length, VHio_scanInput* input);
