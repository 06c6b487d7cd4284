// First-character sets of patterns and the rule dispatch tables: which input
// characters can start a match of each FIND, TRANSLATE or PROCESSING-
// INSTRUCTION rule, so that the run time tries only the rules that can begin
// with the next character. Written as image sections 41 to 46.
#pragma once

#include <cstdint>

#include "compiler/expressions/pattern_classes.h"
#include "compiler/expressions/pattern_nodes.h"
#include "image.h"

// Analysis flags.
enum VHcex_analysisFlag : uint32_t {
    VHcex_afConstrains = 0x0001,
    VHcex_afMayBeEmpty = 0x0002,
    VHcex_afConsumes = 0x0004,
    VHcex_afStartTest = 0x0010,
    VHcex_afEndTest = 0x0020,
    VHcex_afLineWordTest = 0x0080,
    VHcex_afNeverConsumes = 0x0100,
    VHcex_afMatchesEmpty = 0x0200,
    VHcex_afOnlyData = 0x0400,
    VHcex_afMayBeData = 0x0800,
    VHcex_afTyped = 0x1000,
    VHcex_afDynamic = 0x2000,
};

void VHcex_InitFirstCharTables();
void VHcex_TermFirstCharTables();
// Analyses a pattern: fills first[256] with 0 or 1 and returns the flags.
// Warnings are reported at the given line and file.
uint32_t VHcex_ComputeFirstCharacterSet(VHcptt_expressionNode* pattern, uint32_t* first,
                                        uint32_t line, const char* file);
uint32_t VHcex_CheckPatternCanMatch(VHcptt_expressionNode* pattern, uint32_t line,
                                    const char* file);
inline bool VHcex_PatternCanMatchEmpty(uint32_t flags) { return (flags & 0x0300) != 0; }
inline bool VHcex_PatternHasNoSpecialStart(uint32_t flags) { return (flags & 0x1cb0) == 0; }
inline bool VHcex_PatternHasDynamicText(uint32_t flags) { return (flags & 0x2000) != 0; }
// The head check of a pattern that starts with a run of one class, between
// constant counts, followed by a rest whose first character can never
// continue the run: every match then has at least `minimum` and at most
// `maximum` run characters and a character of `follow` right after the run.
//
// A pattern whose head is several items, or one item that is not a run of
// one class, gets a check of the same form where every byte its head can
// take is in `run` and the byte after the head can be neither in `run` nor
// outside `follow`; its maximum is then VHcex_headOfItems, which tells the
// run time that the run is what the head may take, not what it does take.
inline constexpr uint32_t VHcex_headOfItems = 2147483648u;
struct VHcex_headRunCheck {
    VHcex_charClass run;
    uint32_t minimum;
    uint32_t maximum;
    VHcex_charClass follow;
};
bool VHcex_FindHeadRunCheck(VHcptt_expressionNode* pattern, VHcex_headRunCheck* check);
// Registers a FIND or TRANSLATE rule starting at a main-code position.
void VHcex_RegisterTextRule(uint32_t ruleKeyword, uint32_t position, uint32_t flags,
                            const uint32_t* first, uint32_t line, const char* file);
void VHcex_RegisterProcessingInstructionRule(uint32_t ruleKeyword, uint32_t position,
                                             uint32_t flags, const uint32_t* first, uint32_t line,
                                             const char* file);
void VHcex_WriteFirstCharacterTables(const VHimg_writer& write);
