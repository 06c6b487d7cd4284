// The scanning blocks: DO SCAN source MATCH pattern actions ... [ELSE
// actions] DONE, REPEAT SCAN source MATCH ... AGAIN, and DO SKIP [PAST n]
// [OVER pattern] actions [ELSE actions] DONE. Each sets up its source as the
// current scan input, tries its patterns there and releases the source.
#pragma once

#include <cstdint>

#include "compiler/codegen/context.h"
#include "compiler/codegen/emit.h"
#include "compiler/expressions/nodes.h"

// After DO SCAN, REPEAT SCAN and DO SKIP (the keywords accepted).
void VHcgn_CompileDoScan(VHcgn_codeGenContext* context);
void VHcgn_CompileRepeatScan(VHcgn_codeGenContext* context);
void VHcgn_CompileDoSkip(VHcgn_codeGenContext* context);
// Sets up the source that follows as the current scan input; returns 1 when
// it was nested in an enclosing scan (BeginScanInput) rather than a new one (BeginScanningContext).
int VHcgn_CompileScanSource(VHcgn_codeGenContext* context);
void VHcgn_EmitPopScanSource(int nested, int32_t segment);
// The call in a value that is only a call of a function returning a source
// (with its modifiers), or null.
VHcptt_expressionNode* VHcgn_SourceFunctionCallOf(VHcptt_expressionNode* value);
// A scan's source, in two steps around the start of its scanning context:
// the code that gives the value (a file's name in an intermediate stream, a
// call of a function returning a source, or the value as a string; nothing
// for #MAIN-INPUT, #PROCESS-INPUT and, but for SUBMIT (whose value is a
// string argument), #CURRENT-INPUT, which are read where they stand), then
// the source instruction.
struct VHcgn_scanSourcePlan {
    VHvm_op op;
    uint32_t mode;  // a named file's mode and buffering codes
    uint32_t buffering;
    uint32_t files;  // named files read one after the other (a submitted join of them)
};
// The most FILE sources of one submitted join that are read in turn; a
// longer join is read as a string.
inline constexpr uint32_t VHcgn_maximumJoinedFiles = 1024;
VHcgn_scanSourcePlan VHcgn_PrepareScanSource(VHcptt_expressionNode* subject, bool submitted,
                                             int32_t segment, VHcgn_codeGenContext* context);
void VHcgn_BindScanSource(const VHcgn_scanSourcePlan& plan, int32_t segment);
// The subject of MATCHES, TAKE or DROP becomes the current scan input
// (read as a string); returns 1 when it is nested in an enclosing scan.
int VHcgn_SetUpScanSubject(VHcptt_expressionNode* subject, VHcgn_codeGenContext* context);
void VHcgn_ReleaseScanSubject(int nested, VHcgn_codeGenContext* context);
// Error 2139 at the line of the #CURRENT-INPUT reference: the source read
// otherwise than copied into the output.
void VHcgn_ReportCurrentInputTooComplex(uint32_t request, uint32_t line);
// TAKE (node 187) and DROP (188) as a value for the request: the text the
// pattern matches at the subject's start, or the text after it.
void VHcgn_GenerateTakeOrDrop(VHcptt_expressionNode* node, uint32_t request,
                              VHcgn_codeGenContext* context);
// The code of a MATCHES test (node 220: subject, pattern, 1 when unanchored):
// the subject is scanned as a string and the pattern tried at its start (or
// at every place, unanchored).
void VHcgn_GenerateMatchTest(VHcptt_expressionNode* test, VHcgn_codeGenContext* context,
                             VHcgn_jumpChain* whenTrue, VHcgn_jumpChain* whenFalse);
// One MATCH alternative (MATCH accepted); its failure chain is returned.
void VHcgn_CompileMatchAlternative(VHcgn_codeGenContext* context, VHcgn_jumpChain* failure);
