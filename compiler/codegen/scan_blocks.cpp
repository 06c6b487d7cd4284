// The scanning blocks (see scan_blocks.h).
//
// DO SCAN with two alternatives and an ELSE:
//
//       <source value>; BeginScanningContext (BeginScanInput n when nested);
//       <source instruction>
//   A1: [guard] PushMark <pattern>
//       failure: RestoreAndDropMark -> A2
//       success: [ClearEmptyGuard] DropMark -> next
//       <actions>; Jump -> END
//   A2: ... Jump -> END
//       <ELSE actions>
//  END: EndScanningContext (EndScanInput 1 when nested)
//
// REPEAT SCAN jumps back from each alternative's actions to a test of the
// end of the input (BranchIfMoreInput), which goes on at the first
// alternative.
#include "compiler/codegen/scan_blocks.h"

#include <initializer_list>
#include <vector>

#include "compiler/codegen/action_list.h"
#include "compiler/codegen/blocks.h"
#include "compiler/codegen/code_buffers.h"
#include "compiler/codegen/codegen_support.h"
#include "compiler/codegen/conditions.h"
#include "compiler/codegen/function_call_code.h"
#include "compiler/codegen/function_table.h"
#include "compiler/codegen/program_tables.h"
#include "compiler/codegen/shelf_values.h"
#include "compiler/codegen/using_prefixes.h"
#include "compiler/codegen/values.h"
#include "compiler/expressions/constant_values.h"
#include "compiler/expressions/function_calls.h"
#include "compiler/expressions/input_sources.h"
#include "compiler/expressions/normalize.h"
#include "compiler/expressions/numeric_operands.h"
#include "compiler/expressions/pattern_classes.h"
#include "compiler/expressions/pattern_code.h"
#include "compiler/expressions/pattern_first_sets.h"
#include "compiler/expressions/pattern_parser.h"
#include "compiler/expressions/pattern_variables.h"
#include "compiler/expressions/semantic_checks.h"
#include "compiler/expressions/string_operands.h"
#include "compiler/expressions/tests.h"
#include "compiler/frontend/compile_driver.h"
#include "compiler/frontend/keywords.h"
#include "compiler/frontend/name_levels.h"
#include "compiler/frontend/parser.h"
#include "compiler/frontend/scope_stack.h"
#include "compiler/frontend/token_reader.h"
#include "compiler/frontend/tokens.h"
#include "system/messages.h"

namespace {

// Segment that the block compilers below emit into. The generators that can also run inside an
// action (match tests, TAKE and DROP, the unanchored search) take their segment from the frame
// instead, so these shorthands must not be used there.
constexpr int32_t M = VHcgn_mainCode;

uint32_t Here() { return VHcgn_GetMainCodePosition(); }
// In the chains handled here, 0 stands for a list with no jumps yet, while VHcex_noPath says that
// an outcome has no code at all. Callers test for the second before they emit code for an outcome.
void Resolve(VHcgn_jumpChain chain) { VHcex_ResolvePathHere(chain, M); }
VHcgn_jumpChain Join(VHcgn_jumpChain a, VHcgn_jumpChain b) { return VHcex_JoinPaths(a, b, M); }

// Emits a jump whose target is still open and adds its slot to the chain. The result has to be
// kept and resolved or patched later; JumpInto(0) starts a new chain holding this one jump.
VHcgn_jumpChain JumpInto(VHcgn_jumpChain chain) {
    VHcgn_jumpChain slot = 0;
    VHcgn_EmitOpcodeWithJumpSlot(VHop_Jump, &slot, M);
    return Join(chain, slot);
}

// Kinds 3, 4 and 5 pass unchanged and anything else becomes 5, so 4 gives 4 and 2 gives 5. The
// same kind must be used to push and to pop a pattern variable scope, which is why callers keep it
// in a variable.
uint32_t ScopeKindOf(const VHcgn_compileFrame* frame) {
    uint32_t k = frame->word[VHcgn_frameKind];
    return k >= 3 && k <= 5 ? k : 5;
}

// Decides whether a new source is nested in a running scan. Besides the frame flags it tests
// context bit 0x200, which this code sets for subject patterns, for the ELSE part of DO SCAN, and
// for the pattern and body of DO SKIP.
bool IsScanningFrame(const VHcgn_compileFrame* frame) {
    return (frame->word[VHcgn_frameFlags] & 0x72) != 0 ||
           (frame->word[VHcgn_frameKeywordContext] & 0x200) != 0;
}

// Looks at the current token without consuming it; the caller accepts the token itself.
bool AtKeyword(uint32_t k) { return VHcfe_TestKeyword(k, VHcfe_lookupQuiet) != 0; }

// Tells whether a MATCH alternative has a body. A token that is no keyword counts when it is a
// name not beginning with '#'; a keyword counts when it is flagged as an action or local
// declaration, or is ALWAYS or CATCH.
bool AtActionStart() {
    VHcfe_keywordEntry* e = VHcfe_LookUpTokenKeyword(VHcfe_lookupQuiet, nullptr);
    if (e == nullptr) return (VHcfe_token.kind & VHcfe_tokName) != 0 && VHcfe_token.text[0] != '#';
    if (e->flags & (VHcfe_kfAction | VHcfe_kfLocalDeclaration)) return true;
    return e->number == VHcfe_kwALWAYS || e->number == VHcfe_kwCATCH;
}

// ClearCaptures with the mask of count slots from first.
void EmitClearCaptures(uint32_t first, uint32_t count) {
    if (count == 0) return;
    // Shifting a 32-bit value by 32 or more is undefined, hence the two range tests. With first 2
    // and count 3 the mask is 7 shifted left by 2, or 0x1c, which covers slots 2, 3 and 4.
    uint32_t mask = count >= 32 ? 0xffffffffu : ((1u << count) - 1);
    mask = first >= 32 ? 0 : mask << first;
    VHcgn_EmitOpcode1(VHop_ClearCaptures, mask, M);
}

// The search loop of an unanchored match: skips characters that cannot
// start the pattern, tries it, and moves one character on after a failure.
void CompileUnanchoredMatch(VHcptt_expressionNode* pattern, VHcgn_jumpChain* success,
                            VHcgn_jumpChain* failure, bool captures,
                            VHcgn_codeGenContext* context) {
    // The search may belong to an action's segment, so the main-code shorthands do not fit here.
    int32_t seg = VHcgn_FrameSegment(context->frame);
    uint32_t first[256] = {};
    (void)VHcex_ComputeFirstCharacterSet(pattern, first, VHcfe_token.line, VHcfe_token.sourceName);
    uint32_t work[256] = {};
    bool someSkipped = false;
    for (unsigned c = 0; c < 256; ++c) {
        // The complement of the first set: 1 for a character that cannot begin a match. If every
        // character can begin one, nothing is marked and the skipping instruction is left out
        // altogether.
        work[c] = first[c] ? 0 : 1;
        if (work[c]) someSkipped = true;
    }
    // One mark serves the whole search. It is pushed before the loop label, so retries move it
    // along instead of stacking a new one each time.
    VHcgn_EmitOpcode(VHop_PushMark, seg);
    uint32_t loop = VHcgn_GetCodePosition(seg);
    if (someSkipped) {
        VHcex_charClass cls = VHcex_InternCharacterClass(work);
        // The constants are the bounds of the run, from 0 characters up to the largest signed
        // 32-bit number. The two counter stack entries noted here are taken off again once the
        // branch has used them.
        VHcgn_EmitOpcode2(VHop_PushTwoConstants, 0, 2147483647u, seg);
        VHcfe_PushCounterStackItem();
        VHcfe_PushCounterStackItem();
        VHcgn_jumpChain t = 0, f = 0;
        VHcgn_EmitBranch2(VHop_MatchClassRun, cls.table, cls.mask, &t, &f, seg);
        VHcfe_PopCounterStackItems(2);
        // Both outcomes continue at the same place, because skipping nothing is no reason to give
        // up the search.
        VHcex_ResolvePathHere(t, seg);
        VHcex_ResolvePathHere(f, seg);
    }
    VHcgn_jumpChain next = 0;
    // Moves the mark to where the skipping stopped, so that a failed try returns to its own
    // starting point and not to that of the whole search.
    VHcgn_EmitOpcodeWithJumpSlot(VHop_AdvanceMark, &next, seg);
    VHcex_ResolvePathHere(next, seg);
    VHcgn_jumpChain s = 0, f = 0;
    VHcex_CompilePattern(pattern, &s, &f, context);
    // Counts the search's own mark on top of the depth the pattern needs.
    if (context->info != nullptr) context->info->word[VHcgn_infoDepthMaximum] += 1;
    *success = VHcex_EndPathWith(VHop_DropMark, s, seg);
    // A pattern that cannot fail needs no retry code, and the caller learns from VHcex_noPath that
    // there is no failure exit.
    if (f == VHcex_noPath) {
        *failure = VHcex_noPath;
        return;
    }
    VHcex_ResolvePathHere(f, seg);
    // After a failed try the input goes back to the start of that try, leftover captures are
    // cleared, and one character is consumed. Searching "acab" for "ab": the try at the first "a"
    // fails at "c", that "a" is passed, "c" is skipped as it cannot start the pattern, and the
    // next try matches.
    VHcgn_EmitOpcode(VHop_ReturnToMark, seg);
    if (captures) VHcgn_EmitOpcode(VHop_ClearAllCaptures, seg);
    VHcex_charClass all = VHcex_AllCharactersClass();
    VHcgn_jumpChain skipped = 0, ended = 0;
    VHcgn_EmitBranch2(VHop_MatchClassByte, all.table, all.mask, &skipped, &ended, seg);
    // The loop label lies behind, so the chain is patched to a known position instead of being
    // resolved at the current one.
    VHcgn_PatchJumpChain(skipped, loop, seg);
    VHcex_ResolvePathHere(ended, seg);
    VHcgn_jumpChain out = 0;
    // Reached at the end of the input. The mark has travelled with the search, so this gets rid of
    // the search's own mark; going back to where the search began is the work of the mark the
    // callers pushed before it.
    VHcgn_EmitOpcodeWithJumpSlot(VHop_RestoreAndDropMark, &out, seg);
    *failure = out;
}

// Takes the larger value, not the sum, since one alternative runs at a time and all can share the
// same slots. Parts that need 3 and 1 captures leave the block with 3.
void RaiseSizes(VHcgn_actionInfo* block, const VHcgn_actionInfo* part) {
    for (int w : {VHcgn_infoCapacity1, VHcgn_infoDepthMaximum})
        if (part->word[w] > block->word[w]) block->word[w] = part->word[w];
}

// A new scan input for a source: in a scanning context of its own (BeginScanningContext),
// or nested in the enclosing one after its capture slots (BeginScanInput).
void EnterScanSource(bool nested, const VHcgn_compileFrame* frame, int32_t segment) {
    // The operand is the first slot free for the new scan, so that its captures do not overwrite
    // those of the enclosing one.
    if (nested) {
        VHcgn_EmitOpcode1(VHop_BeginScanInput, frame->word[VHcgn_frameFirstCaptureSlot], segment);
    } else {
        VHcgn_EmitOpcode(VHop_BeginScanningContext, segment);
        VHcfe_PushScopeItem(VHcfe_skPatternControl);
    }
    // Pushed last in both cases. Whoever ends the scan has to pop this item first, and then the
    // pattern control item if the scan was not nested.
    VHcfe_PushScopeItem(VHcfe_skPatternDomains);
}

}  // namespace

namespace {

// The subject without the value and parenthesis wrappers around it.
VHcptt_expressionNode* BareSubject(VHcptt_expressionNode* subject) {
    // Wrappers can lie inside one another, so they are peeled until another kind of node appears.
    // A null subject, or a wrapper around nothing, gives null.
    for (;;) {
        if (subject == nullptr) return nullptr;
        if (subject->kind == VHcptt_kindValue)
            subject = VHcex_ValueExpression(subject);
        else if (subject->kind == VHcex_nodePatternRunTimeText)
            subject = VHcex_WrappedValue(subject);
        else
            return subject;
    }
}

// The source instruction that makes an input source the scan input: the
// source is read where it stands, not copied.
VHvm_op InputSourceKeywordOpcode(uint32_t keyword) {
    switch (keyword) {
    case VHcfe_kwH_MAIN_INPUT: return VHop_ScanMainInput;
    case VHcfe_kwH_PROCESS_INPUT: return VHop_ScanProcessInput;
    default: return VHop_ScanCurrentInput;
    }
}

// Gives VHcgn_noOpcode for null and for whatever is not an input source; VHcgn_PrepareScanSource
// takes that as the sign that a value may have to be generated.
VHvm_op InputSourceOpcode(const VHcptt_expressionNode* subject) {
    if (subject == nullptr || subject->kind != VHcex_kindInputSource) return VHcgn_noOpcode;
    return InputSourceKeywordOpcode(VHcex_SourceKeyword(subject));
}

}  // namespace

// Accepts a value still in its wrappers and returns the call node inside it, or null when the
// value is anything but a call of a function that returns a source.
VHcptt_expressionNode* VHcgn_SourceFunctionCallOf(VHcptt_expressionNode* value) {
    VHcptt_expressionNode* bare = BareSubject(value);
    return bare != nullptr && bare->kind == VHcex_kindFunctionCall &&
                   VHcex_CallFunction(bare)->returnKind == VHcgn_returnSource
               ? bare
               : nullptr;
}

namespace {

// Expects a subject already freed of its wrappers, unlike VHcgn_SourceFunctionCallOf.
bool IsSourceFunctionCall(const VHcptt_expressionNode* subject) {
    return subject != nullptr && subject->kind == VHcex_kindFunctionCall &&
           VHcex_CallFunction(subject)->returnKind == VHcgn_returnSource;
}

// The FILE sources of a value that joins only FILE sources, in order; false
// for any other value.
bool CollectJoinedFiles(VHcptt_expressionNode* value, std::vector<VHcptt_expressionNode*>* files) {
    // Walks the join from left to right, so the list has the order in which the files are to be
    // read: f1 joined with (f2 joined with f3) gives f1, f2, f3. On a false result the list may
    // already hold some files and must be thrown away.
    VHcptt_expressionNode* bare = BareSubject(value);
    if (bare == nullptr) return false;
    if (bare->kind == VHcex_kindFileSource) {
        files->push_back(bare);
        return true;
    }
    // A join, as parsed or as its built-in node.
    constexpr uint32_t kJoin = 185;
    if (bare->kind != kJoin &&
        (bare->kind != VHcptt_kindOperator || VHcex_SignatureKindOf(bare) != kJoin))
        return false;
    if (!CollectJoinedFiles(VHcex_Left(bare), files)) return false;
    VHcptt_expressionNode* rest = VHcex_Right(bare);
    // The right operand is either a single value or a chain of set cells. In a chain, one member
    // that is not made of FILE sources spoils the whole join.
    if (rest == nullptr || rest->kind != VHcptt_kindStringSet)
        return CollectJoinedFiles(rest, files);
    for (VHcptt_expressionNode* cell = rest; cell != nullptr; cell = VHcex_SetNext(cell))
        if (!CollectJoinedFiles(VHcex_SetMember(cell), files)) return false;
    return true;
}

// The files of a submitted value that joins two or more FILE sources of one
// mode and buffering: they are read one after the other as one input, in
// the scan's bounded buffer, instead of being joined into a string first.
std::vector<VHcptt_expressionNode*> JoinedFilesOf(VHcptt_expressionNode* value) {
    // An empty result means that the value has to be handled in another way; it covers a lone
    // file, too many files, and files that differ in mode or buffering. One ScanNamedFile
    // instruction carries a single mode and buffering for all its files, so mixed ones cannot
    // share it.
    std::vector<VHcptt_expressionNode*> files;
    if (!CollectJoinedFiles(value, &files) || files.size() < 2 ||
        files.size() > VHcgn_maximumJoinedFiles)
        return {};
    for (const VHcptt_expressionNode* f : files)
        if (VHcex_FileMode(f) != VHcex_FileMode(files[0]) ||
            VHcex_FileBuffering(f) != VHcex_FileBuffering(files[0]))
            return {};
    return files;
}

}  // namespace

// First half of setting up a source: emits the code that produces the operand (file names, a
// function call or a string) and returns which instruction will bind it. The caller begins the new
// scan input between this and VHcgn_BindScanSource, so that the operand is still evaluated in the
// enclosing scan.
VHcgn_scanSourcePlan VHcgn_PrepareScanSource(VHcptt_expressionNode* subject, bool submitted,
                                             int32_t seg, VHcgn_codeGenContext* context) {
    VHcptt_expressionNode* bare = BareSubject(subject);
    VHcgn_scanSourcePlan plan{InputSourceOpcode(bare), 0, 0, 1};
    // A submitted #CURRENT-INPUT is not read in place. With its opcode cleared it reaches the last
    // branch below and is evaluated to a string.
    if (submitted && plan.op == VHop_ScanCurrentInput) plan.op = VHcgn_noOpcode;
    if (submitted && plan.op == VHcgn_noOpcode) {
        std::vector<VHcptt_expressionNode*> files = JoinedFilesOf(subject);
        if (!files.empty()) {
            // Each file's name is written to an intermediate stream of its own.
            for (VHcptt_expressionNode* file : files) {
                // One stream is pushed for each file, in reading order. The count goes into the
                // plan, and VHcgn_BindScanSource removes exactly that many from the stream
                // bookkeeping.
                VHcgn_EmitOpcode1(VHop_PushIntermediateStream, 2, seg);
                VHcfe_PushStream();
                VHcgn_GenerateValue(VHcex_FileName(file), VHcgn_toCurrentOutput, context);
            }
            plan.op = VHop_ScanNamedFile;
            plan.mode = VHcex_FileMode(files[0]);
            plan.buffering = VHcex_FileBuffering(files[0]);
            plan.files = static_cast<uint32_t>(files.size());
            return plan;
        }
    }
    if (bare != nullptr && bare->kind == VHcex_kindFileSource) {
        // The file's name is written to an intermediate stream, which the
        // source instruction takes back.
        VHcgn_EmitOpcode1(VHop_PushIntermediateStream, 2, seg);
        VHcfe_PushStream();
        VHcgn_GenerateValue(VHcex_FileName(bare), VHcgn_toCurrentOutput, context);
        plan.op = VHop_ScanNamedFile;
        plan.mode = VHcex_FileMode(bare);
        plan.buffering = VHcex_FileBuffering(bare);
    } else if (IsSourceFunctionCall(bare)) {
        VHcgn_GenerateFunctionCall(bare, 1, nullptr, nullptr, context);
        plan.op = VHop_ScanExternalSource;
    } else if (plan.op == VHcgn_noOpcode) {
        if (submitted)
            VHcgn_GenerateValue(subject, VHcgn_asString, context);
        else
            VHcgn_GenerateExpressionValue(subject, VHcgn_asString, context);
        plan.op = VHop_ScanString;
    }
    // An input source that kept its opcode has passed all the branches without emitting code, as
    // it has no operand to prepare.
    return plan;
}

// Second half of the set-up, to be called once the new scan input has begun. It must get the plan
// unchanged, since the plan says what lies on the compile-time stacks.
void VHcgn_BindScanSource(const VHcgn_scanSourcePlan& plan, int32_t seg) {
    if (plan.op == VHop_ScanNamedFile) {
        // The number of files less one is packed above the mode bits: a single file adds 0 and
        // leaves the plain mode, three files add 2 shifted by VHvm_joinedFilesShift.
        VHcgn_EmitOpcode3(VHop_ScanNamedFile, 0xffffffffu,
                          plan.mode | (plan.files - 1) << VHvm_joinedFilesShift, plan.buffering,
                          seg);
        VHcfe_PopStreams(plan.files);
        return;
    }
    VHcgn_EmitOpcode(plan.op, seg);
    // ScanString is the one instruction here that takes its operand from the string stack, so the
    // other sources leave that bookkeeping alone.
    if (plan.op == VHop_ScanString) VHcfe_PopStringStackItems(1);
}

namespace {

// Makes the subject the current scan input: an input source and a source
// that a function returns are read where they stand, a named file is opened
// with its own mode and buffering, and any other value is scanned as text
// (a string, or the text written to an intermediate stream).
void SetUpSubject(VHcptt_expressionNode* subject, bool nested, int32_t seg,
                  VHcgn_codeGenContext* context) {
    // The order matters: the subject is evaluated while the enclosing input is still current, then
    // the new input begins, and only then is the source bound to it.
    VHcgn_scanSourcePlan plan = VHcgn_PrepareScanSource(subject, false, seg, context);
    EnterScanSource(nested, context->frame, seg);
    VHcgn_BindScanSource(plan, seg);
}

}  // namespace

// Parses the source after a scanning keyword and makes it the scan input. The result, 1 for nested
// and 0 for a context of its own, has to be kept until the end of the block, because the closing
// instruction and the scope items to pop depend on it.
int VHcgn_CompileScanSource(VHcgn_codeGenContext* context) {
    VHcgn_compileFrame* frame = context->frame;
    bool nested = IsScanningFrame(frame);
    if (AtKeyword(VHcfe_kwH_MAIN_INPUT) || AtKeyword(VHcfe_kwH_PROCESS_INPUT) ||
        AtKeyword(VHcfe_kwH_CURRENT_INPUT)) {
        // Saved before the token is accepted, because the opcode is chosen from the keyword
        // further down.
        const uint32_t keyword = VHcfe_CurrentKeyword();
        VHcex_CheckDefaultStreamAllowed(keyword);
        VHcfe_AcceptToken();
        EnterScanSource(nested, frame, M);
        VHcgn_EmitOpcode(InputSourceKeywordOpcode(keyword), M);
    } else {
        SetUpSubject(VHcex_ParseStringExpression(context), nested, M, context);
    }
    return nested ? 1 : 0;
}

// The request picks the wording: number, length and string have their own sentences, and any other
// request gets the general one. The error is reported at the line passed in, not at the current
// token.
void VHcgn_ReportCurrentInputTooComplex(uint32_t request, uint32_t line) {
    const char* form = request == VHcgn_asCounter
                           ? "The %s source may not be evaluated as a number."
                       : request == VHcgn_asLength ? "The length of the %s source may not be taken."
                       : request == VHcgn_asString
                           ? "The contents of the %s source may not be pushed (such as in a "
                             "function argument)."
                           : "The %s source may not be used in a complex string expression.";
    char detail[200];
    VHsys_FormatBounded(detail, sizeof detail, form, VHcfe_KeywordName(VHcfe_kwH_CURRENT_INPUT));
    VHcfe_ReportErrorAtLine(VHerr_currentInputTooComplex, detail, "", line);
}

// Sets up the subject in the frame's own segment and returns the nested flag for the release. It
// clears the pending subject word, so callers save that word beforehand and put it back when they
// are done.
int VHcgn_SetUpScanSubject(VHcptt_expressionNode* subject, VHcgn_codeGenContext* context) {
    VHcgn_compileFrame* frame = context->frame;
    int32_t seg = VHcgn_FrameSegment(frame);
    bool nested = IsScanningFrame(frame);
    context->info->word[VHcgn_infoPendingSubject] = 0;
    SetUpSubject(subject, nested, seg, context);
    return nested ? 1 : 0;
}

// Undoes VHcgn_SetUpScanSubject in reverse: the closing instruction, then the pattern domains,
// then the pattern control item that exists for a scan that was not nested.
void VHcgn_ReleaseScanSubject(int nested, VHcgn_codeGenContext* context) {
    VHcgn_EmitPopScanSource(nested, VHcgn_FrameSegment(context->frame));
    VHcfe_PopScopeItems(VHcfe_skPatternDomains, 1);
    if (!nested) VHcfe_PopScopeItems(VHcfe_skPatternControl, 1);
}

namespace {

// The frame a pattern after MATCHES, TAKE or DROP is generated in; the
// keyword context goes into force for the duration.
struct SubjectPatternFrame {
    VHcgn_compileFrame frame;
    // The global settings found on entry, put back by the destructor.
    uint32_t savedMask;
    uint32_t savedKind;
    // For the caller, who pushes and pops the pattern variable scope with it.
    uint32_t kind;
    explicit SubjectPatternFrame(VHcgn_compileFrame* outer) {
        VHcgn_CopyCompileFrame(&frame, outer, VHcgn_flagPattern);
        // Adding 0x200 makes a further scan inside the pattern count as nested, by the test in
        // IsScanningFrame.
        uint32_t contextBits = (frame.word[VHcgn_frameKeywordContext] | 0x10200) & ~0x8000u;
        frame.word[VHcgn_frameKeywordContext] = contextBits;
        savedMask = VHcfe_KeywordContextMask();
        VHcfe_SetKeywordContextMask(contextBits);
        kind = ScopeKindOf(&frame);
        savedKind = VHcex_CurrentPatternScopeKind();
        VHcex_SetCurrentPatternScopeKind(kind);
    }
    // Restoring in a destructor ties the settings to the enclosing block, so the pattern has to be
    // compiled while this object is alive.
    ~SubjectPatternFrame() {
        VHcex_SetCurrentPatternScopeKind(savedKind);
        VHcfe_SetKeywordContextMask(savedMask);
    }
};

// Removes a single value wrapper and passes null on; callers treat a null pattern as nothing to
// compile.
VHcptt_expressionNode* PatternOf(VHcptt_expressionNode* operand) {
    if (operand != nullptr && operand->kind == VHcptt_kindValue)
        return VHcex_ValueExpression(operand);
    return operand;
}

}  // namespace

// Compiles "subject MATCHES pattern" into two chains of open jumps. Each way out closes the
// subject before it jumps, so code at either target runs with the enclosing input current again
// and has nothing left to release.
void VHcgn_GenerateMatchTest(VHcptt_expressionNode* test, VHcgn_codeGenContext* context,
                             VHcgn_jumpChain* whenTrue, VHcgn_jumpChain* whenFalse) {
    *whenTrue = *whenFalse = 0;
    int32_t seg = VHcgn_FrameSegment(context->frame);
    VHcptt_expressionNode* pattern = PatternOf(VHcex_Right(test));
    bool unanchored = VHcex_MatchesUnanchored(test) == 1;
    uint32_t saved8 = context->info->word[VHcgn_infoPendingSubject];

    int nested = VHcgn_SetUpScanSubject(VHcex_Left(test), context);
    VHcgn_EmitOpcode(VHop_PushMark, seg);
    // Without a pattern both outcomes stay at VHcex_noPath, and the two resulting chains are 0.
    VHcgn_jumpChain s = VHcex_noPath, f = VHcex_noPath;
    if (pattern != nullptr) {
        (void)VHcex_CheckPatternCanMatch(pattern, test->line, VHcfe_token.sourceName);
        SubjectPatternFrame pf(context->frame);
        VHcex_PushPatternVariableScope(pf.kind);
        VHcex_RedeclarePatternCaptures(pattern, pf.kind);
        VHcgn_actionInfo info{};
        // The pattern gets size counters of its own, so its captures and depth can be read off
        // afterwards without those of the surrounding action.
        VHcgn_ResetActionInfo(&info);
        VHcgn_codeGenContext patternContext{&pf.frame, &info};
        if (unanchored)
            CompileUnanchoredMatch(pattern, &s, &f, true, &patternContext);
        else
            VHcex_CompilePattern(pattern, &s, &f, &patternContext);
        VHcex_PopPatternVariableScope(pf.kind);
        // Slots are counted from the first one this pattern may use, and the depth has room for
        // two more levels. First slot 2, capacity 3 and depth 1 raise the maxima to 5 and 3.
        VHcfe_RaiseMatchSlotMaxima(
            pf.frame.word[VHcgn_frameFirstCaptureSlot] + info.word[VHcgn_infoCapacity1],
            info.word[VHcgn_infoDepthMaximum] + 2);
    }

    // Both ways out drop the test's mark and release the subject. A failed
    // test first returns to the mark: a source such as #CURRENT-INPUT keeps
    // the text an unanchored search passed over.
    auto leave = [&](VHcgn_jumpChain from, bool failed) -> VHcgn_jumpChain {
        // An outcome that cannot occur gets no code, and its chain is empty.
        if (from == VHcex_noPath || from == 0) return 0;
        VHcex_ResolvePathHere(from, seg);
        VHcgn_jumpChain next = 0;
        VHcgn_EmitOpcodeWithJumpSlot(failed ? VHop_RestoreAndDropMark : VHop_DropMark, &next, seg);
        VHcex_ResolvePathHere(next, seg);
        VHcgn_EmitPopScanSource(nested, seg);
        VHcgn_jumpChain out = 0;
        // The open jump ends this way out, so the failure code, which is emitted first, does not
        // run on into the success code.
        VHcgn_EmitOpcodeWithJumpSlot(VHop_Jump, &out, seg);
        return out;
    };
    *whenFalse = leave(f, true);
    *whenTrue = leave(s, false);
    // The closing instructions were emitted once for each way out, but the scope items were pushed
    // once and are popped once. VHcgn_ReleaseScanSubject would not do here, since it also emits a
    // closing instruction.
    VHcfe_PopScopeItems(VHcfe_skPatternDomains, 1);
    if (!nested) VHcfe_PopScopeItems(VHcfe_skPatternControl, 1);
    context->info->word[VHcgn_infoPendingSubject] = saved8;
}

// Generates TAKE or DROP in the form the request asks for. Output requests are written straight to
// the current output; for a number, a length or a string the text is gathered in an intermediate
// stream, which is turned into the value after the subject has been released.
void VHcgn_GenerateTakeOrDrop(VHcptt_expressionNode* node, uint32_t request,
                              VHcgn_codeGenContext* context) {
    int32_t seg = VHcgn_FrameSegment(context->frame);
    VHcptt_expressionNode* pattern = PatternOf(VHcex_Right(node));
    bool take = node->kind == VHcex_nodeTake;
    uint32_t saved8 = context->info->word[VHcgn_infoPendingSubject];
    bool toOutput = request == VHcgn_toCurrentOutput || request == VHcgn_toOutputOfAction;
    // DROP copies the rest of its subject; #CURRENT-INPUT can be copied only
    // straight into the output of the action.
    VHcptt_expressionNode* subject = BareSubject(VHcex_Left(node));
    if (!take && request != VHcgn_toOutputOfAction && InputSourceOpcode(subject) == 9)
        VHcgn_ReportCurrentInputTooComplex(request, subject->line);
    // TAKE writes what it matched, DROP what follows it, into the current
    // output or into a buffer that becomes the value.
    if (!toOutput) {
        // Opened before the subject is set up and taken back after its release, so that stream and
        // scan input are properly nested.
        VHcgn_EmitOpcode1(VHop_PushIntermediateStream, 0, seg);
        VHcfe_PushStream();
    }
    int nested = VHcgn_SetUpScanSubject(VHcex_Left(node), context);
    if (pattern != nullptr) {
        SubjectPatternFrame pf(context->frame);
        VHcgn_actionInfo info{};
        VHcgn_ResetActionInfo(&info);
        VHcgn_codeGenContext patternContext{&pf.frame, &info};
        // VHcex_CompilePatternMatch does the matching for TAKE. For DROP the variable scope, the
        // mark and both outcomes are laid out here.
        if (take) {
            VHcex_CompilePatternMatch(pattern, &patternContext);
        } else {
            VHcex_PushPatternVariableScope(pf.kind);
            VHcex_RedeclarePatternCaptures(pattern, pf.kind);
            VHcgn_jumpChain s = VHcex_noPath, f = VHcex_noPath;
            VHcgn_EmitOpcode(VHop_PushMark, seg);
            VHcex_CompilePattern(pattern, &s, &f, &patternContext);
            VHcex_PopPatternVariableScope(pf.kind);
            info.word[VHcgn_infoDepthMaximum] += 1;
            // This method has no failure exit to offer its caller, so a DROP whose pattern does
            // not match leads to ErrorDropFailed.
            if (f != VHcex_noPath) {
                VHcex_ResolvePathHere(f, seg);
                VHcgn_EmitOpcode(VHop_ErrorDropFailed, seg);
            }
            if (s != VHcex_noPath) {
                VHcex_ResolvePathHere(s, seg);
                VHcgn_jumpChain next = 0;
                // Dropping the mark without restoring it leaves the input just after the match,
                // and the copy that follows writes the remainder: dropping "ab" from "abcd" gives
                // "cd".
                VHcgn_EmitOpcodeWithJumpSlot(VHop_DropMark, &next, seg);
                VHcex_ResolvePathHere(next, seg);
            }
            VHcgn_EmitOpcode(VHop_CopyCurrentInput, seg);
        }
        VHcfe_RaiseMatchSlotMaxima(
            pf.frame.word[VHcgn_frameFirstCaptureSlot] + info.word[VHcgn_infoCapacity1] + 1,
            info.word[VHcgn_infoDepthMaximum] + 2);
    }
    VHcgn_ReleaseScanSubject(nested, context);
    context->info->word[VHcgn_infoPendingSubject] = saved8;
    if (toOutput) return;
    // The compile-time stacks have to follow the emitted instructions: the stream disappears, and
    // one counter entry (number or length) or one string entry takes its place.
    switch (request) {
    case VHcgn_asCounter:
        VHcgn_EmitOpcode(VHop_PopIntermediateAsString, seg);
        VHcgn_EmitOpcode(VHop_StringToNumber, seg);
        VHcfe_PopStreams(1);
        VHcfe_PushCounterStackItem();
        return;
    case VHcgn_asLength:
        VHcgn_EmitOpcode(VHop_PopIntermediateAsString, seg);
        VHcgn_EmitOpcode(VHop_StringLength, seg);
        VHcfe_PopStreams(1);
        VHcfe_PushCounterStackItem();
        return;
    default:
        VHcgn_EmitOpcode(VHop_PopIntermediateAsString, seg);
        VHcfe_PopStreams(1);
        VHcfe_PushStringStackItem();
        return;
    }
}

// Emits only the closing instruction; scope items are left to the callers, as some close the
// source on more than one path. The flag must be the one returned at set-up, so that EndScanInput
// meets BeginScanInput and EndScanningContext meets BeginScanningContext.
void VHcgn_EmitPopScanSource(int nested, int32_t segment) {
    if (nested)
        VHcgn_EmitOpcode1(VHop_EndScanInput, 1, segment);
    else
        VHcgn_EmitOpcode(VHop_EndScanningContext, segment);
}

// Compiles one alternative from after MATCH to the end of its body. The pattern is parsed first,
// but its code is held back until the guard's code is out, so the guard is tested before any input
// is matched. A finished body falls through at the end, and the caller adds the jump; the failure
// chain is for the next alternative.
void VHcgn_CompileMatchAlternative(VHcgn_codeGenContext* context, VHcgn_jumpChain* failure) {
    *failure = VHcex_noPath;
    VHcgn_compileFrame frame;
    VHcgn_CopyCompileFrame(&frame, context->frame, VHcgn_flagMatchBody);
    uint32_t kind = ScopeKindOf(&frame);
    VHcex_SetCurrentPatternScopeKind(kind);
    VHcex_PushPatternVariableScope(kind);
    bool unanchored = false;
    if (AtKeyword(VHcfe_kwUNANCHORED)) {
        VHcfe_AcceptToken();
        unanchored = true;
    }
    VHcfe_OpenNameLevel();

    VHcgn_actionInfo patternInfo{};
    VHcgn_ResetActionInfo(&patternInfo);
    VHcgn_codeGenContext patternContext{&frame, &patternInfo};
    uint32_t textType = 0;
    uint32_t line = VHcfe_token.line;
    VHcptt_expressionNode* pattern = VHcex_ParsePattern(&patternContext, &textType, 1);
    // The captures the pattern uses. Parsing alone settles this number, and the body's slots are
    // counted from it.
    uint32_t slots = patternInfo.word[VHcgn_infoCapacity1];
    if (pattern == nullptr) {
        char text[128];
        VHsys_FormatBounded(text, sizeof text, "a pattern after the '%s' keyword",
                            VHcfe_KeywordName(VHcfe_kwMATCH));
        VHcfe_ReportExpecting(text);
        // Work goes on after the error so that the name level and variable scope opened above are
        // closed again at the end.
        VHcfe_SkipToActionEnd();
    }

    // The guard.
    VHcgn_jumpChain guardFalse = 0;
    VHcgn_jumpChain guardTrue = 0;
    bool neverMatches = false;
    VHcgn_actionInfo guardInfo{};
    VHcgn_ResetActionInfo(&guardInfo);
    if (AtKeyword(VHcfe_kwWHEN) || AtKeyword(VHcfe_kwUNLESS)) {
        bool unless = AtKeyword(VHcfe_kwUNLESS);
        VHcfe_AcceptToken();
        VHcgn_compileFrame guardFrame;
        VHcgn_CopyCompileFrame(&guardFrame, &frame, VHcgn_flagGuardCondition);
        VHcgn_codeGenContext guardContext{&guardFrame, &guardInfo};
        VHcptt_expressionNode* test =
            VHcex_ParseGuardTest(&guardContext, unless ? VHcfe_kwUNLESS : VHcfe_kwWHEN);
        int value = 0;
        VHcgn_jumpChain whenTrue = 0, whenFalse = 0;
        bool known =
            VHcgn_CompileGuardTest(test, &guardContext, &value, &whenTrue, &whenFalse) != 0;
        // A guard already known to be false makes the pattern's code pointless, so none is
        // emitted. A guard known to be true takes the ordinary way below.
        if (known && value == 0) {
            neverMatches = true;
            guardFalse = whenFalse;
            guardTrue = whenTrue;
        } else {
            // A true guard goes on directly into the pattern's code, which is emitted next.
            Resolve(whenTrue);
            guardFalse = whenFalse;
        }
    }

    // Becomes true when the pattern's code has a way to succeed. While it is false, the body is
    // compiled with its code discarded.
    bool matches = false;
    // Once errors have been reported, patterns are still parsed but no longer turned into code.
    if (VHcfe_ProgramIsClean() && pattern != nullptr && !neverMatches) {
        uint32_t flags = VHcex_CheckPatternCanMatch(pattern, line, VHcfe_token.sourceName);
        bool canEmpty = VHcex_PatternCanMatchEmpty(flags);
        VHcgn_EmitOpcode(VHop_PushMark, M);
        VHcgn_actionInfo codeInfo{};
        VHcgn_ResetActionInfo(&codeInfo);
        VHcgn_codeGenContext codeContext{&frame, &codeInfo};
        VHcgn_jumpChain s = 0, f = 0;
        VHcex_NotePatternLine(line, &codeContext);
        if (unanchored)
            CompileUnanchoredMatch(pattern, &s, &f, slots != 0, &codeContext);
        else
            VHcex_CompilePattern(pattern, &s, &f, &codeContext);
        // The depth comes from generating the code, not from parsing, with one more for the mark
        // pushed above.
        patternInfo.word[VHcgn_infoDepthMaximum] = codeInfo.word[VHcgn_infoDepthMaximum] + 1;
        // A match of no characters could be repeated at the same place without end. Where an empty
        // match is possible, GuardEmptyIteration is asked after each success, and its second
        // outcome counts as a failure of the alternative.
        if (canEmpty && s != VHcex_noPath) {
            Resolve(s);
            VHcgn_jumpChain go = 0, empty = 0;
            VHcgn_EmitBranch0(VHop_GuardEmptyIteration, &go, &empty, M);
            s = go;
            f = Join(f, empty);
        }
        if (f != VHcex_noPath) {
            Resolve(f);
            VHcgn_jumpChain out = 0;
            // The input returns to where this alternative began, so that the next one is tried at
            // the same place.
            VHcgn_EmitOpcodeWithJumpSlot(VHop_RestoreAndDropMark, &out, M);
            *failure = out;
        }
        if (s != VHcex_noPath) {
            matches = true;
            Resolve(s);
            // A pattern that must consume something has moved the input on, so the guard against
            // empty matches starts afresh.
            if (!canEmpty) VHcgn_EmitOpcode(VHop_ClearEmptyGuard, M);
            VHcgn_jumpChain next = 0;
            VHcgn_EmitOpcodeWithJumpSlot(VHop_DropMark, &next, M);
            Resolve(next);
        }
    } else if (pattern != nullptr && neverMatches) {
        // Nothing to try: the alternative fails at once.
    }
    // The guard's false jumps come before the pattern's, so they go first.
    if (guardFalse != 0) *failure = Join(guardFalse, *failure == VHcex_noPath ? 0 : *failure);
    if (neverMatches) {
        // Both outcomes of a guard decided false fail the alternative: the
        // true jumps land on one more jump into the failure chain.
        Resolve(guardTrue);
        *failure = Join(*failure == VHcex_noPath ? 0 : *failure, JumpInto(0));
    } else if (!matches && *failure == VHcex_noPath && VHcfe_ProgramIsClean()) {
        *failure = JumpInto(0);
    }

    // The body.
    VHcgn_actionInfo bodyInfo{};
    VHcgn_ResetActionInfo(&bodyInfo);
    if (AtActionStart()) {
        VHcgn_compileFrame bodyFrame;
        VHcgn_CopyCompileFrame(&bodyFrame, &frame, 0);
        // Scans inside the body get the slots after this pattern's, so they cannot overwrite
        // captures the body still reads: first slot 2 with 3 captures makes the body start at 5.
        bodyFrame.word[VHcgn_frameFirstCaptureSlot] =
            frame.word[VHcgn_frameFirstCaptureSlot] + slots;
        if (slots != 0) bodyFrame.word[VHcgn_frameCaptureSlotsInUse] = 1;
        // The added bits include 0x400000, without which VHcgn_CompileDoSkip reports its action as
        // not allowed.
        bodyFrame.word[VHcgn_frameKeywordContext] |= 0xc40000;
        // A body that cannot be reached is still parsed and checked, but its code is thrown away.
        if (!matches) bodyFrame.word[VHcgn_frameEmissionMode] = VHcgn_emitDiscard;
        // Done after the guard has been compiled, because the guard's code runs before the pattern
        // has captured anything.
        VHcex_MarkPatternVariablesAvailable(kind);
        bodyInfo.word[VHcgn_infoUseMask] = context->info->word[VHcgn_infoUseMask];
        VHcgn_codeGenContext bodyContext{&bodyFrame, &bodyInfo};
        uint32_t savedMask = VHcfe_KeywordContextMask();
        // The keyword context is global, so it is set for the body alone and put back for the
        // tokens that follow.
        VHcfe_SetKeywordContextMask(bodyFrame.word[VHcgn_frameKeywordContext]);
        VHcgn_CompileScopedBlock(1, &bodyContext);
        VHcfe_SetKeywordContextMask(savedMask);
        VHcgn_SettlePendingCount(&bodyInfo);
        VHcgn_MergeActionInfoWithChains(context->info, &bodyInfo);
    }
    VHcfe_CloseNameLevel();
    VHcex_PopPatternVariableScope(kind);
    uint32_t capacity = patternInfo.word[VHcgn_infoCapacity1];
    // What the body needs comes on top of the pattern's own slots, as both are in use together: 2
    // captures in the pattern and 3 in the body need 5.
    if (bodyInfo.word[VHcgn_infoCapacity1] + slots > capacity)
        capacity = bodyInfo.word[VHcgn_infoCapacity1] + slots;
    if (guardInfo.word[VHcgn_infoCapacity1] + slots > capacity)
        capacity = guardInfo.word[VHcgn_infoCapacity1] + slots;
    // Assigned after the body has been merged, so these totals are what the caller reads with
    // RaiseSizes.
    context->info->word[VHcgn_infoCapacity1] = capacity;
    uint32_t depth = patternInfo.word[VHcgn_infoDepthMaximum];
    if (bodyInfo.word[VHcgn_infoDepthMaximum] > depth)
        depth = bodyInfo.word[VHcgn_infoDepthMaximum];
    context->info->word[VHcgn_infoDepthMaximum] = depth;
    // The scan's own mark and the captures of enclosing scans count too.
    VHcfe_RaiseMatchSlotMaxima(frame.word[VHcgn_frameFirstCaptureSlot] + capacity, depth + 2);
}

// Compiles the alternatives one after another, linking each failure to the start of the next.
// Finished bodies gather in one chain that leads past all the others to the code that closes the
// source.
void VHcgn_CompileDoScan(VHcgn_codeGenContext* context) {
    VHcfe_OpenNameLevel();
    int nested = VHcgn_CompileScanSource(context);
    VHcgn_compileFrame frame;
    VHcgn_CopyCompileFrame(&frame, context->frame, VHcgn_flagDoScan);
    VHcgn_jumpChain endChain = 0;
    VHcgn_jumpChain lastFailure = VHcex_noPath;
    VHcgn_actionInfo block{};
    VHcgn_ResetActionInfo(&block);
    block.word[VHcgn_infoUseMask] = context->info->word[VHcgn_infoUseMask];
    bool any = false;
    while (AtKeyword(VHcfe_kwMATCH)) {
        VHcfe_AcceptToken();
        if (any) {
            // The jump has to be emitted before the failure is resolved. That way a finished body
            // passes over the next alternative, while a failed match lands right on it.
            endChain = JumpInto(endChain);
            Resolve(lastFailure);
        }
        any = true;
        VHcgn_actionInfo alternative{};
        VHcgn_ResetActionInfo(&alternative);
        alternative.word[VHcgn_infoUseMask] = block.word[VHcgn_infoUseMask];
        VHcgn_codeGenContext altContext{&frame, &alternative};
        VHcgn_CompileMatchAlternative(&altContext, &lastFailure);
        RaiseSizes(&block, &alternative);
        VHcgn_MergeActionInfoWithChains(context->info, &alternative);
        if (!AtKeyword(VHcfe_kwMATCH) && !AtKeyword(VHcfe_kwELSE) && !AtKeyword(VHcfe_kwDONE)) {
            char text[256];
            VHsys_FormatBounded(text, sizeof text, "'%s', '%s', or '%s'",
                                VHcfe_KeywordName(VHcfe_kwMATCH), VHcfe_KeywordName(VHcfe_kwELSE),
                                VHcfe_KeywordName(VHcfe_kwDONE));
            VHcfe_ReportExpecting(text);
            // Leaves the loop after the report; the end of the block is still checked and its
            // scopes are closed below.
            break;
        }
    }
    if (!any) VHcfe_ReportExpecting("at least one 'MATCH' group");
    if (AtKeyword(VHcfe_kwELSE)) {
        VHcfe_AcceptToken();
        endChain = JumpInto(endChain);
        Resolve(lastFailure);
        // The last failure has just been led to the ELSE actions, so it must not be resolved a
        // second time at the end of the block.
        lastFailure = VHcex_noPath;
        VHcgn_compileFrame elseFrame;
        VHcgn_CopyCompileFrame(&elseFrame, &frame, 0);
        elseFrame.word[VHcgn_frameKeywordContext] |= 0x440200;
        VHcgn_actionInfo elseInfo{};
        VHcgn_ResetActionInfo(&elseInfo);
        elseInfo.word[VHcgn_infoUseMask] = block.word[VHcgn_infoUseMask];
        VHcgn_codeGenContext elseContext{&elseFrame, &elseInfo};
        VHcgn_CompileScopedBlock(2, &elseContext);
        VHcgn_SettlePendingCount(&elseInfo);
        RaiseSizes(&block, &elseInfo);
        VHcgn_MergeActionInfoWithChains(context->info, &elseInfo);
    }
    VHcfe_ExpectKeyword(VHcfe_kwDONE);
    // Finished bodies and a last failure without ELSE meet here, ahead of the closing instruction,
    // so a scan in which nothing matched also releases its source.
    Resolve(endChain);
    Resolve(lastFailure);
    VHcgn_EmitPopScanSource(nested, M);
    VHcfe_PopScopeItems(VHcfe_skPatternDomains, 1);
    if (!nested) VHcfe_PopScopeItems(VHcfe_skPatternControl, 1);
    VHcfe_CloseNameLevel();
    RaiseSizes(context->info, &block);
    // The code after the block is treated as reachable, even if each body inside leaves.
    context->info->word[VHcgn_infoLeavesAlways] = 0;
}

// Works like DO SCAN, but finished bodies lead back to the first alternative. The loop ends when
// no alternative matches, when the input is used up, or through an EXIT in a body.
void VHcgn_CompileRepeatScan(VHcgn_codeGenContext* context) {
    VHcfe_OpenNameLevel();
    int nested = VHcgn_CompileScanSource(context);
    // Taken after the source has been set up, so a new round goes on in the same input instead of
    // opening it again. The first round arrives here without the test for more input, so the
    // alternatives are tried even on an empty source.
    uint32_t loop = Here();
    VHcgn_compileFrame frame;
    VHcgn_CopyCompileFrame(&frame, context->frame, VHcgn_flagRepeatScan);
    VHcgn_EnterLoopBody();
    VHcgn_jumpChain backChain = 0;
    VHcgn_jumpChain lastFailure = VHcex_noPath;
    VHcgn_actionInfo block{};
    VHcgn_ResetActionInfo(&block);
    bool any = false;
    while (AtKeyword(VHcfe_kwMATCH)) {
        VHcfe_AcceptToken();
        if (any) {
            backChain = JumpInto(backChain);
            Resolve(lastFailure);
        }
        any = true;
        VHcgn_actionInfo alternative{};
        VHcgn_ResetActionInfo(&alternative);
        alternative.word[VHcgn_infoUseMask] = context->info->word[VHcgn_infoUseMask];
        VHcgn_codeGenContext altContext{&frame, &alternative};
        VHcgn_CompileMatchAlternative(&altContext, &lastFailure);
        RaiseSizes(&block, &alternative);
        VHcgn_MergeActionInfoWithChains(context->info, &alternative);
        if (!AtKeyword(VHcfe_kwMATCH) && !AtKeyword(VHcfe_kwAGAIN)) {
            char text[256];
            VHsys_FormatBounded(text, sizeof text, "'%s' or '%s'", VHcfe_KeywordName(VHcfe_kwAGAIN),
                                VHcfe_KeywordName(VHcfe_kwMATCH));
            VHcfe_ReportExpecting(text);
            break;
        }
    }
    if (!any)
        VHcfe_ReportExpecting("at least one 'MATCH' group in the current 'REPEAT SCAN' block");
    VHcfe_ExpectKeyword(VHcfe_kwAGAIN);
    // Collects the EXIT jumps of the body; they are patched further down, just before the source
    // is closed.
    VHcgn_jumpChain exits = VHcgn_LeaveLoopBody();
    // The last body falls through to this point, and the bodies before it jump here.
    Resolve(backChain);
    // Captures of one round must not be seen in the next. The instruction is left out when no
    // alternative needs capture slots.
    if (block.word[VHcgn_infoCapacity1] != 0) VHcgn_EmitOpcode(VHop_ClearAllCaptures, M);
    VHcgn_jumpChain again = 0, finished = 0;
    VHcgn_EmitBranch0(VHop_BranchIfMoreInput, &again, &finished, M);
    VHcgn_PatchJumpChain(again, loop, M);
    // A round in which no alternative matched leaves the loop from here, with the rest of the
    // input unread.
    Resolve(lastFailure);
    Resolve(finished);
    // EXIT leaves the loop here, once its body's scopes are ended.
    if (exits != 0) VHcgn_PatchJumpChain(exits, Here(), M);
    VHcgn_EmitPopScanSource(nested, M);
    VHcfe_PopScopeItems(VHcfe_skPatternDomains, 1);
    if (!nested) VHcfe_PopScopeItems(VHcfe_skPatternControl, 1);
    VHcfe_CloseNameLevel();
    RaiseSizes(context->info, &block);
    context->info->word[VHcgn_infoLeavesAlways] = 0;
}

// Compiles DO SKIP with PAST, OVER or both, in that order. Each step sends its failure into one
// chain, which leads to the ELSE actions or, without ELSE, to the end of the block; the body runs
// when all steps have succeeded.
void VHcgn_CompileDoSkip(VHcgn_codeGenContext* context) {
    VHcgn_compileFrame* outer = context->frame;
    // MATCH bodies and the ELSE part of DO SCAN set this bit. The error does not stop the parsing,
    // so the rest of the block is still read.
    if (!(outer->word[VHcgn_frameKeywordContext] & 0x400000))
        VHcfe_ReportError(VHerr_actionNotAllowed, "", "");
    VHcfe_OpenNameLevel();
    uint32_t firstSlot = outer->word[VHcgn_frameFirstCaptureSlot];
    // Emitted before the skip moves the input, and only when captures of an enclosing match may be
    // in use.
    if (firstSlot != 0 || outer->word[VHcgn_frameCaptureSlotsInUse])
        VHcgn_EmitOpcode(VHop_SaveCapturedTexts, M);
    VHcgn_jumpChain failure = 0;
    bool any = false;
    if (AtKeyword(VHcfe_kwPAST)) {
        any = true;
        VHcfe_AcceptToken();
        VHcptt_expressionNode* count = VHcex_ParseNumericExpression(context);
        int32_t value = 0;
        bool known = VHcex_ConstantNumberOf(count, &value) != 0;
        // Refuses just a negative constant: -1 is reported as "The value is -1.", while 0 is
        // accepted. A count not known at compile time is generated as an expression and handed to
        // SkipCount.
        if (known && value < 0) {
            char detail[128];
            VHsys_FormatBounded(detail, sizeof detail, "The value is %ld.",
                                static_cast<long>(value));
            VHcfe_ReportError(VHerr_skipNotPositive, detail, "");
        } else {
            if (known) {
                VHcgn_EmitPushConstant(static_cast<uint32_t>(value), M);
                VHcfe_PushCounterStackItem();
            } else {
                VHcgn_GenerateExpressionValue(count, VHcgn_asCounter, context);
            }
            VHcgn_jumpChain passed = 0, ended = 0;
            // The branch uses up the count on both outcomes, so its single counter entry is
            // removed once.
            VHcgn_EmitBranch0(VHop_SkipCount, &passed, &ended, M);
            VHcfe_PopCounterStackItems(1);
            Resolve(passed);
            failure = Join(failure, ended);
        }
    }
    uint32_t slots = 0;
    uint32_t kind = ScopeKindOf(outer);
    bool scoped = false;
    if (AtKeyword(VHcfe_kwOVER)) {
        any = true;
        VHcfe_AcceptToken();
        VHcex_SetCurrentPatternScopeKind(kind);
        VHcex_PushPatternVariableScope(kind);
        // Remembers that a variable scope was opened; it stays open through the body and is closed
        // there under the same condition.
        scoped = true;
        VHcgn_compileFrame frame;
        VHcgn_CopyCompileFrame(&frame, outer, 0);
        frame.word[VHcgn_frameKeywordContext] |= 0x200;
        VHcgn_actionInfo info{};
        VHcgn_ResetActionInfo(&info);
        VHcgn_codeGenContext patternContext{&frame, &info};
        uint32_t textType = 0;
        uint32_t line = VHcfe_token.line;
        VHcptt_expressionNode* pattern = VHcex_ParsePattern(&patternContext, &textType, 1);
        slots = info.word[VHcgn_infoCapacity1];
        if (pattern == nullptr) {
            char text[128];
            VHsys_FormatBounded(text, sizeof text, "a pattern after the '%s' keyword",
                                VHcfe_KeywordName(VHcfe_kwOVER));
            VHcfe_ReportExpecting(text);
        } else if (VHcfe_ProgramIsClean()) {
            uint32_t first[256] = {};
            (void)VHcex_ComputeFirstCharacterSet(pattern, first, line, VHcfe_token.sourceName);
            uint32_t work[256] = {};
            // Marks the characters that cannot begin the pattern; a failed try uses this class to
            // move on.
            for (unsigned c = 0; c < 256; ++c) work[c] = first[c] ? 0 : 1;
            VHcex_charClass cls = VHcex_InternCharacterClass(work);
            // The label lies before the mark is pushed, unlike in the unanchored search above.
            // Each try has a mark of its own, and the failure path drops it before coming back
            // here.
            uint32_t start = Here();
            VHcgn_EmitOpcode(VHop_PushMark, M);
            VHcgn_jumpChain s = 0, f = 0;
            VHcex_CompilePatternAt(pattern, line, &s, &f, &patternContext);
            if (f != VHcex_noPath) {
                Resolve(f);
                VHcgn_jumpChain back = 0;
                VHcgn_EmitOpcodeWithJumpSlot(VHop_RestoreAndDropMark, &back, M);
                Resolve(back);
                VHcgn_jumpChain again = 0, ended = 0;
                // One outcome goes back for another try, and the other, when there is nothing left
                // to skip to, joins the failure chain.
                VHcgn_EmitBranch2(VHop_SkipClassRun, cls.table, cls.mask, &again, &ended, M);
                VHcgn_PatchJumpChain(again, start, M);
                failure = Join(failure, ended);
            }
            if (s != VHcex_noPath) {
                Resolve(s);
                VHcgn_jumpChain next = 0;
                // Drops the mark without going back, so the body starts with the input just after
                // the match.
                VHcgn_EmitOpcodeWithJumpSlot(VHop_DropMark, &next, M);
                Resolve(next);
            }
            VHcfe_RaiseMatchSlotMaxima(firstSlot + slots, info.word[VHcgn_infoDepthMaximum] + 1);
        }
    }
    if (!any) {
        char text[128];
        VHsys_FormatBounded(text, sizeof text, "'%s' or '%s'", VHcfe_KeywordName(VHcfe_kwOVER),
                            VHcfe_KeywordName(VHcfe_kwPAST));
        VHcfe_ReportExpecting(text);
    }
    // The body.
    VHcgn_compileFrame bodyFrame;
    VHcgn_CopyCompileFrame(&bodyFrame, outer, 0);
    // As in a MATCH body, scans inside begin after the captures made here, and the enclosing
    // scan's slots stay untouched.
    bodyFrame.word[VHcgn_frameFirstCaptureSlot] = firstSlot + slots;
    if (slots != 0) bodyFrame.word[VHcgn_frameCaptureSlotsInUse] = 1;
    bodyFrame.word[VHcgn_frameKeywordContext] |= 0x200;
    if (scoped) VHcex_MarkPatternVariablesAvailable(kind);
    VHcgn_actionInfo bodyInfo{};
    VHcgn_ResetActionInfo(&bodyInfo);
    VHcgn_codeGenContext bodyContext{&bodyFrame, &bodyInfo};
    VHcgn_CompileScopedBlock(1, &bodyContext);
    VHcgn_SettlePendingCount(&bodyInfo);
    VHcgn_MergeActionInfoWithChains(context->info, &bodyInfo);
    if (scoped) VHcex_PopPatternVariableScope(kind);
    // Carries a finished body past the ELSE actions. Without ELSE it lands in the same place as a
    // failure.
    VHcgn_jumpChain endChain = JumpInto(0);
    Resolve(failure);
    if (AtKeyword(VHcfe_kwELSE)) {
        VHcfe_AcceptToken();
        VHcgn_actionInfo elseInfo{};
        VHcgn_ResetActionInfo(&elseInfo);
        // Compiled in the outer frame, with the pattern's scope already closed: after a failed
        // skip there are no captures to use.
        VHcgn_codeGenContext elseContext{outer, &elseInfo};
        VHcgn_CompileScopedBlock(1, &elseContext);
        VHcgn_SettlePendingCount(&elseInfo);
        VHcgn_MergeActionInfoWithChains(context->info, &elseInfo);
    }
    VHcfe_ExpectKeyword(VHcfe_kwDONE);
    Resolve(endChain);
    // Clears the slots of this skip and leaves those of the enclosing match. Both ways through the
    // block pass here, and nothing is emitted when the pattern made no captures.
    EmitClearCaptures(firstSlot, slots);
    VHcfe_CloseNameLevel();
    context->info->word[VHcgn_infoLeavesAlways] = 0;
}

namespace {

// The end of USING INPUT AS: the source is released after the action.
void CloseUsingInput(VHcgn_codeGenContext* context, uintptr_t nested) {
    // Run by whoever holds the prefix end returned below. The segment is read from the frame at
    // that moment, so the closing instruction follows the action's code in the same segment.
    int32_t segment = VHcgn_FrameSegment(context->frame);
    VHcgn_EmitPopScanSource(static_cast<int>(nested), segment);
    VHcfe_PopScopeItems(VHcfe_skPatternDomains, 1);
    if (!nested) VHcfe_PopScopeItems(VHcfe_skPatternControl, 1);
}

}  // namespace

// Sets up the source ahead of the action it belongs to and returns what is needed to close it: the
// closing function and the nested flag as its argument. The caller must run it after the action,
// or the scope items and the scan input stay open.
VHcgn_usingPrefixEnd VHcgn_CompileUsingInput(VHcgn_codeGenContext* context) {
    // The source is set up in the main code, after what the action segment
    // already holds.
    VHcgn_compileFrame* frame = context->frame;
    int32_t segment = VHcgn_FrameSegment(frame);
    // What the segment holds is kept only if no errors have been reported and the frame is not
    // discarding its code.
    bool keep = VHcfe_ProgramIsClean() && frame->word[VHcgn_frameEmissionMode] != VHcgn_emitDiscard;
    if (segment != M) VHcgn_FlushCodeSegment(segment, keep ? 1 : 0);
    // The frame is switched to the main code for the set-up, because generators called for the
    // source expression take their segment from it. It is switched back right afterwards, so that
    // the action goes into its own segment.
    VHcgn_SetFrameSegment(frame, M);
    int nested = VHcgn_CompileScanSource(context);
    VHcgn_SetFrameSegment(frame, segment);
    return VHcgn_usingPrefixEnd{CloseUsingInput, static_cast<uintptr_t>(nested)};
}
