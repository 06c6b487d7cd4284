// Code that depends on the compile-time scope stack: frame descriptors and
// the release code of the kinds a scope frame touched.
#pragma once

#include <cstdint>

// A count word n, then n words (kind << 27 | open items) for each scope kind
// 1 to 14 with open items over all open frames, in kind order.
void VHcgn_EmitFrameDescriptor(int32_t segment);
// The same, lowering kinds 1, 2, 5 and 4 by the given amounts first.
void VHcgn_EmitCallFrameDescriptor(uint32_t d1, uint32_t d2, uint32_t d5, uint32_t d4,
                                   int32_t segment);
// Into the exit segment: for each kind touched in the innermost frame, its
// release opcode with the depth the frame recorded.
void VHcgn_EmitScopeExitCode();
// The same opcodes with operand 0 into the given segment.
void VHcgn_EmitScopeReleaseCode(int32_t segment);
// 1 when every kind touched in the innermost frame is one of 1, 2, 4, 5, 15.
int32_t VHcgn_ScopeNeedsNoExitCode();
