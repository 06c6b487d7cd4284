// Semantic checks the parsers call where a construct is well formed but not
// allowed where it stands. Each reports and returns; none stops the compile.
#pragma once

#include <cstddef>
#include <cstdint>

struct VHcex_formatScanner;

void VHcex_ReportActionNotAllowedInRule(uint32_t actionKeyword, const char* ruleText);
void VHcex_ReportFixedSizeShelfOperation(const char* name, size_t length, uint32_t operationKeyword,
                                         const char* kindText);
// Reports a shelf selection with a keyword or action that allows none; a
// further error on the same line is still reported.
void VHcex_RejectSelectorWithKeyword(const char* selectorText, uint32_t keyword);
void VHcex_ReportOutsideRepeatOver(uint32_t kindKeyword, uint32_t nameKeyword);
// Under NO-DEFAULT-IO the program's default sources and streams (named by
// their keyword) are reported where they are used: 2000 for #MAIN-INPUT and
// #PROCESS-INPUT, 2036 for #MAIN-OUTPUT, #PROCESS-OUTPUT and #ERROR. 0 then.
int VHcex_CheckDefaultStreamAllowed(uint32_t keyword);
// The warning for a shelf not used as intended; positioned 0 reports no
// file and line 0.
void VHcex_WarnShelfUsage(const char* name, size_t length, int assigned, int referenced,
                          const char* kindText, const char* typeText, int positioned);
void VHcex_ReportUndeclaredShelf(const char* name, size_t length, const char* kindText,
                                 uint32_t line);
void VHcex_ReportFormatScanError(VHcex_formatScanner* scanner);
