// Pattern code generation: every pattern node becomes matcher code with one
// entry and two exits, the success path and the failure path, handed back as
// forward-jump chains. VHcex_noPath stands for an exit the code cannot take
// (a pattern that cannot fail has no failure path); it is never patched.
#pragma once

#include <cstdint>

#include "compiler/codegen/context.h"
#include "compiler/codegen/emit.h"
#include "compiler/expressions/pattern_nodes.h"

inline constexpr VHcgn_jumpChain VHcex_noPath = 0xffffffffu;

// Generates the tree into the frame's segment. The action info's first
// capacity word counts the capture slots the code fills and its depth word
// the marks it pushes.
void VHcex_CompilePattern(VHcptt_expressionNode* pattern, VHcgn_jumpChain* success,
                          VHcgn_jumpChain* failure, VHcgn_codeGenContext* context);
// The same, with the pattern's source line recorded for the code that
// follows, so that a run-time error in the pattern is reported at the line
// of the pattern rather than of the action that holds it.
void VHcex_NotePatternLine(uint32_t line, VHcgn_codeGenContext* context);
void VHcex_CompilePatternAt(VHcptt_expressionNode* pattern, uint32_t line, VHcgn_jumpChain* success,
                            VHcgn_jumpChain* failure, VHcgn_codeGenContext* context);
// The match of TAKE: the pattern at the start of the current scan input;
// the text it matched is written to the current output, and a failure stops
// the run (error 6132).
void VHcex_CompilePatternMatch(VHcptt_expressionNode* pattern, VHcgn_codeGenContext* context);
// Declares the captures of a tree again in the innermost scope of the kind
// (a tree parsed in a scope that has closed is generated in a new one).
void VHcex_RedeclarePatternCaptures(VHcptt_expressionNode* pattern, uint32_t kind);
void VHcex_GeneratePatternNode(VHcptt_expressionNode* node, VHcgn_jumpChain* success,
                               VHcgn_jumpChain* failure, VHcgn_codeGenContext* context);

// The loops whose body reads only the input are numbered from 0 again (a
// new program).
void VHcex_ResetRepetitionNumbers();

// Chain helpers that know VHcex_noPath.
VHcgn_jumpChain VHcex_JoinPaths(VHcgn_jumpChain a, VHcgn_jumpChain b, int32_t segment);
void VHcex_ResolvePathHere(VHcgn_jumpChain chain, int32_t segment);
// When from exists: resolve it here and emit opcode with a jump slot, whose
// chain is returned; otherwise no path.
VHcgn_jumpChain VHcex_EndPathWith(VHvm_op opcode, VHcgn_jumpChain from, int32_t segment);
