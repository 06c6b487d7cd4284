// Start and stop of the pattern compiler: character classes, pattern
// variables, first-character tables and rule groups live from compiler
// start to termination.
#pragma once

void VHcex_InitPatternCompiler();
void VHcex_TermPatternCompiler();
// Closes every open pattern-variable scope (after an abandoned compile).
void VHcex_ResetPatternVariableScopes();
