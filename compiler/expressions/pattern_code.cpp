// Pattern code generation (see pattern_code.h).
//
// Backtracking is explicit: a construct that may have to return to an
// earlier input position pushes a mark (PushMark), and every path out of it ends
// the mark: 190 on the paths that go back to the marked position, 163 on the
// paths that keep what was matched.
#include "compiler/expressions/pattern_code.h"

#include "compiler/codegen/source_positions.h"
#include "compiler/codegen/code_buffers.h"
#include "compiler/codegen/code_locations.h"
#include "compiler/codegen/codegen_support.h"
#include "compiler/codegen/conditions.h"
#include "compiler/codegen/constant_pool.h"
#include "compiler/codegen/values.h"
#include "compiler/expressions/pattern_classes.h"
#include "compiler/expressions/pattern_variables.h"
#include "compiler/frontend/parser.h"
#include "compiler/frontend/scope_stack.h"

namespace {

using Node = VHcptt_expressionNode;
using Chain = VHcgn_jumpChain;

// Stands for no upper limit where a repeat needs two counts; it is the largest signed 32-bit
// value.
constexpr uint32_t kMaxCount = 2147483647u;

// Modes that hold for the sub-tree being generated. Code that changes one puts it back afterwards,
// and code that compiles an embedded expression saves the whole state, because
// VHcex_CompilePattern resets it.
struct GenState {
    bool caseless = false;
    bool namedCapture = false;
};

GenState gen;

// Repetitions whose body reads only the input are numbered through the
// program: the run time keeps, per number, where passes from each boundary
// ended (AdvanceMarkOrSkip, EndRepetition).
uint32_t repetitionsNumbered = 0;

int32_t Seg(VHcgn_codeGenContext* c) { return VHcgn_FrameSegment(c->frame); }
uint32_t Here(VHcgn_codeGenContext* c) { return VHcgn_GetCodePosition(Seg(c)); }

// The figure is a running sum over the whole pattern and is never reduced, so it does not tell how
// many marks are open at once. With a null info nothing is counted.
void AddMarks(VHcgn_codeGenContext* c, uint32_t n) {
    if (c->info != nullptr) c->info->word[VHcgn_infoDepthMaximum] += n;
}

// VHcex_CompilePatternMatch uses this total to place its own slot after the pattern's.
void AddCapture(VHcgn_codeGenContext* c) {
    if (c->info != nullptr) c->info->word[VHcgn_infoCapacity1] += 1;
}

void Op(VHvm_op opcode, VHcgn_codeGenContext* c) { VHcgn_EmitOpcode(opcode, Seg(c)); }

void Mark(VHcgn_codeGenContext* c) {
    Op(VHop_PushMark, c);
    AddMarks(c, 1);
}

// Emits a jump whose target is still open; the returned chain must later be patched by Resolve or
// handed up.
Chain Jump(VHcgn_codeGenContext* c) {
    Chain slot = 0;
    VHcgn_EmitOpcodeWithJumpSlot(VHop_Jump, &slot, Seg(c));
    return slot;
}

void Resolve(Chain chain, VHcgn_codeGenContext* c) { VHcex_ResolvePathHere(chain, Seg(c)); }
Chain Join(Chain a, Chain b, VHcgn_codeGenContext* c) { return VHcex_JoinPaths(a, b, Seg(c)); }
Chain EndWith(VHvm_op opcode, Chain from, VHcgn_codeGenContext* c) {
    return VHcex_EndPathWith(opcode, from, Seg(c));
}

// Members of sequences, alternations and counts are generated in a fresh
// sub-context whose counts are added into the parent's.
void GenerateInSub(Node* n, Chain* s, Chain* f, VHcgn_codeGenContext* c) {
    // A zeroed info keeps the part's counts apart until they are added below. The pattern flag is
    // not summed: once set by any part, it stays set in the parent.
    VHcgn_actionInfo info{};
    VHcgn_codeGenContext sub{c->frame, &info};
    VHcex_GeneratePatternNode(n, s, f, &sub);
    if (c->info != nullptr) {
        c->info->word[VHcgn_infoCapacity1] += info.word[VHcgn_infoCapacity1];
        c->info->word[VHcgn_infoDepthMaximum] += info.word[VHcgn_infoDepthMaximum];
        if (info.word[VHcgn_infoPatternFlag]) c->info->word[VHcgn_infoPatternFlag] = 1;
    }
}

// A single item takes one character or fails, so one run instruction can repeat it without marks.
// A one-letter literal is ruled out in caseless mode because the byte run is given only that one
// byte.
bool IsSingleItem(Node* op) {
    op = VHcex_PatternUnwrap(op);
    if (op == nullptr) return false;
    if (op->kind == VHcex_patCharClass) return true;
    return op->kind == VHcptt_kindStringLiteral && VHcex_LiteralLength(op) == 1 && !gen.caseless;
}

// The run instruction of a single-item repeat, counts already pushed.
void EmitRun(Node* op, Chain* s, Chain* f, VHcgn_codeGenContext* c) {
    // op must have passed IsSingleItem: whatever is not a class is taken as a literal with at
    // least one byte. The cast keeps bytes above 127 from turning negative.
    op = VHcex_PatternUnwrap(op);
    if (op->kind == VHcex_patCharClass)
        VHcgn_EmitBranch2(VHop_MatchClassRun, VHcex_CharClassTable(op), VHcex_CharClassMask(op), s,
                          f, Seg(c));
    else
        VHcgn_EmitByteBranch(VHop_MatchByteRun,
                             static_cast<unsigned char>(VHcex_LiteralText(op)[0]), s, f, Seg(c));
}

// A run between two constant counts; the run cannot fail when the lower
// count is 0 (its failure target is the next instruction).
void SingleRun(Node* op, uint32_t low, uint32_t high, Chain* s, Chain* f, VHcgn_codeGenContext* c) {
    // The two compile-time counter items mirror the pair pushed at run time and are struck off
    // again after the run instruction.
    VHcgn_EmitOpcode2(VHop_PushTwoConstants, low, high, Seg(c));
    VHcfe_PushCounterStackItem();
    VHcfe_PushCounterStackItem();
    Chain rs = 0, rf = 0;
    EmitRun(op, &rs, &rf, c);
    VHcfe_PopCounterStackItems(2);
    // With a lower count of 0 the failure chain still holds an open target, so it is patched to
    // this point. Handing up VHcex_noPath then spares the callers any failure code.
    if (low == 0) {
        Resolve(rf, c);
        *s = rs;
        *f = VHcex_noPath;
    } else {
        *s = rs;
        *f = rf;
    }
}

// Fills in %c by hand. The bound on k keeps room for the character and the closing zero.
void ReportInfiniteLoop(char mark) {
    char detail[128];
    detail[0] = 0;
    const char* text = "The current pattern repeats with a %c, but never fails.";
    size_t k = 0;
    for (const char* p = text; *p && k + 2 < sizeof detail; ++p) {
        if (p[0] == '%' && p[1] == 'c') {
            detail[k++] = mark;
            ++p;
        } else {
            detail[k++] = *p;
        }
    }
    detail[k] = 0;
    VHcfe_ReportError(VHerr_infinitePatternLoop, detail, "");
}

void Warn2123(const char* detail) { VHcfe_ReportWarning(VHerr_subPatternNeverMatched, detail, ""); }

// Capture from a chain: 180 (183 inside a NAMED part) slot, reference.
Chain CaptureFrom(Node* n, Chain from, VHcgn_codeGenContext* c) {
    // Without a path to capture from, no code is emitted. Otherwise the text since the caller's
    // mark is saved; the callers in this file that hand up the result add no DropMark behind it
    // for that mark.
    if (from == VHcex_noPath) return VHcex_noPath;
    Resolve(from, c);
    Chain out = 0;
    uint32_t slot = VHcex_CaptureSlot(n);
    uint32_t reference = VHcex_CaptureReference(n);
    uint32_t at = VHcgn_EmitOpcode2WithJumpSlot(
        gen.namedCapture ? VHop_CaptureSinceMarkOuter : VHop_CaptureSinceMark, slot, reference,
        Seg(c));
    out = at;
    AddCapture(c);
    return out;
}

void GenString(Node* n, Chain* s, Chain* f, VHcgn_codeGenContext* c) {
    const char* text = VHcex_LiteralText(n);
    uint32_t length = static_cast<uint32_t>(VHcex_LiteralLength(n));
    // An empty literal matches everywhere and consumes nothing, so it is just a jump to success
    // with no failure path.
    if (length == 0) {
        *s = Jump(c);
        *f = VHcex_noPath;
        return;
    }
    if (length == 1 && !gen.caseless) {
        VHcgn_EmitByteBranch(VHop_MatchByte, static_cast<unsigned char>(text[0]), s, f, Seg(c));
        return;
    }
    uint32_t offset = 0;
    VHcgn_AddConstantString(text, length, &offset);
    if (!gen.caseless) {
        VHcgn_EmitBranch2(VHop_MatchText, length, offset, s, f, Seg(c));
        return;
    }
    // The caseless comparison works on the string stack, so the literal is pushed first and its
    // item struck off the compile-time count after the match.
    VHcgn_EmitOpcode2(VHop_PushText, length, offset, Seg(c));
    VHcfe_PushStringStackItem();
    VHcgn_EmitBranch1(VHop_MatchTopStringFolded, 1, s, f, Seg(c));
    VHcfe_PopStringStackItems(1);
}

void GenRunTimeText(Node* value, Chain* s, Chain* f, VHcgn_codeGenContext* c) {
    // Generating the value may compile other patterns, which would reset gen, so it is saved here
    // and put back before caseless is read below. The keyword context mask is likewise changed
    // only for that time.
    GenState saved = gen;
    uint32_t mask = VHcfe_KeywordContextMask();
    VHcfe_SetKeywordContextMask(mask | 0x80000);
    VHcgn_GenerateExpressionValue(value, VHcgn_asString, c);
    VHcfe_SetKeywordContextMask(mask);
    gen = saved;
    if (gen.caseless)
        VHcgn_EmitBranch1(VHop_MatchTopStringFolded, 1, s, f, Seg(c));
    else
        VHcgn_EmitBranch0(VHop_MatchTopString, s, f, Seg(c));
    VHcfe_PopStringStackItems(1);
}

// Follows the right-nested list in a loop. For A B C, A's success is patched to the start of B and
// B's to the start of C; C's success becomes *s, and the three failure chains are joined. No mark
// is pushed: if C fails, the input stays after B, so an enclosing construct with a mark must take
// it back.
void GenSequence(Node* n, Chain* s, Chain* f, VHcgn_codeGenContext* c) {
    Chain failure = 0;
    Node* item = n;
    for (;;) {
        bool last = item->kind != VHcex_patSequence;
        Node* current = last ? item : VHcex_Left(item);
        Chain is = 0, fs = 0;
        GenerateInSub(current, &is, &fs, c);
        failure = Join(failure, fs, c);
        if (last) {
            *s = is;
            break;
        }
        // Nothing after this item can be reached, so the rest of the list is not generated.
        if (is == VHcex_noPath) {
            Warn2123("The first sub-pattern in an AND group is always false.");
            *s = VHcex_noPath;
            break;
        }
        Resolve(is, c);
        item = VHcex_Right(item);
    }
    *f = failure == 0 ? VHcex_noPath : failure;
}

// One mark serves the whole group. For A or B or C, a failure of A or B goes through ReturnToMark,
// which keeps the mark for the next try; a failure of C ends it with RestoreAndDropMark; the
// successes of all three meet at a single DropMark.
void GenAlternation(Node* n, Chain* s, Chain* f, VHcgn_codeGenContext* c) {
    Mark(c);
    Chain collected = 0;
    Node* item = n;
    for (;;) {
        bool last = item->kind != VHcex_patAlternation;
        Node* current = last ? item : VHcex_Left(item);
        Chain as = 0, af = 0;
        GenerateInSub(current, &as, &af, c);
        if (!last) {
            collected = Join(collected, as, c);
            // This alternative cannot fail, so the later ones are unreachable and are not
            // generated. The successes collected so far still have to drop the mark.
            if (af == VHcex_noPath) {
                Warn2123("The first sub-pattern in an OR group is always true.");
                *s = EndWith(VHop_DropMark, collected == 0 ? VHcex_noPath : collected, c);
                *f = VHcex_noPath;
                return;
            }
            Resolve(af, c);
            Op(VHop_ReturnToMark, c);
            item = VHcex_Right(item);
            continue;
        }
        *f = EndWith(VHop_RestoreAndDropMark, af, c);
        collected = Join(collected, as, c);
        if (collected == 0 || collected == VHcex_noPath) {
            *s = VHcex_noPath;
        } else {
            Chain after = 0;
            // Read before DropMark is emitted, because the collected successes must land on that
            // instruction and not behind it.
            uint32_t at = Here(c);
            VHcgn_EmitOpcodeWithJumpSlot(VHop_DropMark, &after, Seg(c));
            VHcgn_PatchJumpChain(collected, at, Seg(c));
            *s = after;
        }
        return;
    }
}

// Whether what a pattern does depends on the input alone: no capture, no
// text or count computed at run time, no test of a condition, of a
// segment, of where the match stands or of a flag that the scan keeps.
// From a given input position such a pattern always takes the same text
// or always fails.
bool ReadsOnlyInput(Node* n) {
    // Kinds that are not listed answer false, captures and positional tests among them. That is
    // the cautious answer: the loop then ends its passes with a plain AdvanceMark and remembers
    // nothing.
    n = VHcex_PatternUnwrap(n);
    if (n == nullptr) return false;
    switch (n->kind) {
    case VHcptt_kindStringLiteral:
    case VHcex_patCharClass: return true;
    case VHcex_patSequence:
    case VHcex_patAlternation:
        return ReadsOnlyInput(VHcex_Left(n)) && ReadsOnlyInput(VHcex_Right(n));
    case VHcex_patOptional:
    case VHcex_patZeroOrMore:
    case VHcex_patOneOrMore:
    case VHcex_patLookahead:
    case VHcex_patLookaheadNot:
    case VHcex_patCaseless: return ReadsOnlyInput(VHcex_Operand(n));
    case VHcex_patExactCount:
    case VHcex_patAtLeastCount: {
        // The count must be a literal, since a computed one could differ from pass to pass at the
        // same position.
        int32_t count = 0;
        return VHcex_PatternLiteralCount(VHcex_Count(n), &count) &&
               ReadsOnlyInput(VHcex_Operand(n));
    }
    case VHcex_patCountRange: {
        int32_t low = 0, high = 0;
        return VHcex_PatternLiteralCount(VHcex_Count(n), &low) &&
               VHcex_PatternLiteralCount(VHcex_UpperCount(n), &high) &&
               ReadsOnlyInput(VHcex_Operand(n));
    }
    default: return false;
    }
}

// The end of a pass of a loop's body: AdvanceMark back to the head, or,
// for a body that reads only the input, AdvanceMarkOrSkip, whose second
// target (returned) goes to the loop's exit where the passes from here on
// are known.
Chain Advance(bool remembered, uint32_t number, uint32_t head, VHcgn_codeGenContext* c) {
    // 0 is an empty chain, which Resolve ignores, so the callers need no case of their own.
    if (!remembered) {
        VHcgn_EmitOpcodeWithTarget(VHop_AdvanceMark, head, Seg(c));
        return 0;
    }
    // The way back to head is patched at once because its position is known. The skip target lies
    // further on and stays open for EndRepetition.
    Chain back = 0, skip = 0;
    VHcgn_EmitBranch1(VHop_AdvanceMarkOrSkip, number, &back, &skip, Seg(c));
    VHcgn_PatchJumpChain(back, head, Seg(c));
    return skip;
}

// The exit of such a loop, where its body failed.
void EndRepetition(bool remembered, uint32_t number, Chain skip, VHcgn_codeGenContext* c) {
    if (!remembered) return;
    // Skipped passes land on the same instruction as a failed body, whose chain the caller has
    // resolved to this point just before.
    Resolve(skip, c);
    VHcgn_EmitOpcode1(VHop_EndRepetition, number, Seg(c));
}

// The general "*" loop over an operand; the mark is pushed by the caller.
void StarLoop(Node* op, Chain* s, Chain* f, VHcgn_codeGenContext* c, char mark) {
    const bool remembered = ReadsOnlyInput(op);
    // The number is taken before the body is generated, so an outer loop is numbered below the
    // loops inside it. Starting from 0, (("a" "b")* "c")* gives the outer loop 0 and the inner one
    // 1.
    const uint32_t number = remembered ? repetitionsNumbered++ : 0;
    uint32_t head = Here(c);
    Chain os = 0, of = 0;
    VHcex_GeneratePatternNode(op, &os, &of, c);
    Chain skip = 0;
    // A body that can never succeed needs no way back to the head.
    if (os != VHcex_noPath) {
        Resolve(os, c);
        skip = Advance(remembered, number, head, c);
    }
    // Only a failing body leads out of the loop in general, so one without a failure path is
    // reported, and generation goes on. The star itself has no failure path, because no pass at
    // all is also a match.
    if (of == VHcex_noPath) ReportInfiniteLoop(mark);
    *f = VHcex_noPath;
    // The body's failure is the loop's success. RestoreAndDropMark gives up only the pass that
    // failed, since each finished pass has moved the mark on.
    if (!remembered) {
        *s = EndWith(VHop_RestoreAndDropMark, of, c);
        return;
    }
    // Here EndRepetition must come ahead of the restore, so that the failed body and the skipped
    // passes both go through it.
    Resolve(of, c);
    EndRepetition(remembered, number, skip, c);
    Chain out = 0;
    VHcgn_EmitOpcodeWithJumpSlot(VHop_RestoreAndDropMark, &out, Seg(c));
    *s = out;
}

void PlusLoop(Node* op, Chain* s, Chain* f, VHcgn_codeGenContext* c) {
    const bool remembered = ReadsOnlyInput(op);
    const uint32_t number = remembered ? repetitionsNumbered++ : 0;
    // Unlike StarLoop, this pushes its own mark. It is a PushRepeatMark because
    // RestoreAndTestRepeat at the end has to tell whether a pass was completed; if none was, the
    // loop fails.
    Op(VHop_PushRepeatMark, c);
    AddMarks(c, 1);
    uint32_t head = Here(c);
    Chain os = 0, of = 0;
    VHcex_GeneratePatternNode(op, &os, &of, c);
    Chain skip = 0;
    if (os != VHcex_noPath) {
        Resolve(os, c);
        skip = Advance(remembered, number, head, c);
    }
    if (of == VHcex_noPath)
        ReportInfiniteLoop('+');
    else
        Resolve(of, c);
    EndRepetition(remembered, number, skip, c);
    VHcgn_EmitBranch0(VHop_RestoreAndTestRepeat, s, f, Seg(c));
}

void GenOptional(Node* op, Chain* s, Chain* f, VHcgn_codeGenContext* c) {
    // 0 or 1 of a single item is a run with constant counts and needs no mark.
    if (IsSingleItem(op)) {
        SingleRun(op, 0, 1, s, f, c);
        return;
    }
    Mark(c);
    Chain os = 0, of = 0;
    VHcex_GeneratePatternNode(op, &os, &of, c);
    // Both outcomes are a success. A match keeps its text; a failure first goes back to the mark,
    // so that a body that broke off halfway consumes nothing.
    Chain a = EndWith(VHop_DropMark, os, c);
    Chain b = EndWith(VHop_RestoreAndDropMark, of, c);
    *s = Join(a, b, c);
    *f = VHcex_noPath;
}

// Whether a capture stands anywhere below.
bool HasCapture(Node* n) {
    n = VHcex_PatternUnwrap(n);
    if (n == nullptr) return false;
    if (VHcex_IsCaptureKind(n->kind)) return true;
    switch (n->kind) {
    case VHcex_patSequence:
    case VHcex_patAlternation: return HasCapture(VHcex_Left(n)) || HasCapture(VHcex_Right(n));
    case VHcex_patOptional:
    case VHcex_patOneOrMore:
    case VHcex_patZeroOrMore:
    case VHcex_patExactCount:
    case VHcex_patAtLeastCount:
    case VHcex_patCountRange:
    case VHcex_patTextType:
    case VHcex_patCaseless: return HasCapture(VHcex_Operand(n));
    case VHcex_patNamedValued:
        return HasCapture(VHcex_NamedPattern(n)) || HasCapture(VHcex_ValuedPattern(n));
    // Lookaheads end up here too: the checks in pattern_checks.cpp report a capture inside one.
    default: return false;
    }
}

// Pushes one count: a literal with 298, a computed one as a counter value
// tested by 433 0. Returns the chain of the computed count's test (or 0).
Chain PushCount(Node* count, VHcgn_codeGenContext* c) {
    int32_t v = 0;
    // A literal is pushed without a run-time test, so there is no chain to return.
    if (VHcex_PatternLiteralCount(count, &v)) {
        VHcgn_EmitPushConstant(static_cast<uint32_t>(v), Seg(c));
        VHcfe_PushCounterStackItem();
        return 0;
    }
    VHcgn_GenerateExpressionValue(count, VHcgn_asCounter, c);
    Chain t = 0, u = 0;
    // A value below 0 runs into BadCount and Halt. The returned chain leads past them, and the
    // caller must resolve it where a good count is to go on.
    VHcgn_EmitBranch1(VHop_BranchIfAtLeastConstant, 0, &t, &u, Seg(c));
    VHcex_ResolvePathHere(u, Seg(c));
    Op(VHop_BadCount, c);
    VHcgn_EmitPushConstant(0, Seg(c));
    VHcgn_EmitOpcode1(VHop_Halt, 1, Seg(c));
    return t;
}

Chain PushCounts(Node* low, Node* high, VHcgn_codeGenContext* c) {
    int32_t a = 0, b = 0;
    // Two literals go out in one instruction with no range test. If only one is a literal, both go
    // through PushCount and the pair is tested at run time.
    if (VHcex_PatternLiteralCount(low, &a) && VHcex_PatternLiteralCount(high, &b)) {
        VHcgn_EmitOpcode2(VHop_PushTwoConstants, static_cast<uint32_t>(a), static_cast<uint32_t>(b),
                          Seg(c));
        VHcfe_PushCounterStackItem();
        VHcfe_PushCounterStackItem();
        return 0;
    }
    // The lower count is pushed first, so the upper one is on top of the stack. The loop test in
    // GenCount and RefuseCountAboveOne rely on that order.
    Chain t1 = PushCount(low, c);
    Resolve(t1, c);
    Chain t2 = PushCount(high, c);
    Resolve(t2, c);
    Chain t = 0, u = 0;
    VHcgn_EmitBranch0(VHop_BranchIfValidRange, &t, &u, Seg(c));
    Resolve(u, c);
    Op(VHop_BadRange, c);
    VHcgn_EmitOpcode1(VHop_Halt, 1, Seg(c));
    return t;
}

// A count of 2 or more (the top of the counter stack) over a sub-pattern
// that saves text stops the run (ErrorRepeatedPatternSave).
void RefuseCountAboveOne(VHcgn_codeGenContext* c) {
    Chain t = 0, u = 0;
    // A count of 0 or 1 takes the second target past the error. It stays on the stack for the
    // tests that follow.
    VHcgn_EmitBranch1(VHop_BranchIfAtLeastConstant, 2, &t, &u, Seg(c));
    Resolve(t, c);
    Op(VHop_ErrorRepeatedPatternSave, c);
    Resolve(u, c);
}

// The body of a general counted repeat.
void Body(Node* op, Chain* s, Chain* f, VHcgn_codeGenContext* c) {
    Node* u = op;
    // A sequence that fails halfway leaves the input after its first items, and a value node may
    // hide a sequence, so these get a mark of their own for each pass. A counted loop can then
    // stop after the last whole pass without keeping part of the next.
    if (u != nullptr && (u->kind == VHcex_patSequence || u->kind == VHcptt_kindValue)) {
        Mark(c);
        Chain bs = 0, bf = 0;
        VHcex_GeneratePatternNode(op, &bs, &bf, c);
        *s = EndWith(VHop_DropMark, bs, c);
        *f = EndWith(VHop_RestoreAndDropMark, bf, c);
        return;
    }
    VHcex_GeneratePatternNode(op, s, f, c);
}

// Takes the cases in turn: a single item becomes one run, a body without captures a loop with
// counters on the stack, and a body that saves text is generated for at most one pass. The
// at-least case needs no capture test, because VHcex_CheckPattern reports captures below it.
void GenCount(Node* n, Chain* s, Chain* f, VHcgn_codeGenContext* c) {
    Node* op = VHcex_Operand(n);
    uint32_t kind = n->kind;
    int32_t seg = Seg(c);
    if (IsSingleItem(op)) {
        Chain countChain = 0;
        if (kind == VHcex_patCountRange) {
            countChain = PushCounts(VHcex_Count(n), VHcex_UpperCount(n), c);
        } else {
            countChain = PushCount(VHcex_Count(n), c);
        }
        Resolve(countChain, c);
        // The run takes a lower and an upper count: exactly 3 becomes 3 and 3, at least 2 becomes
        // 2 and kMaxCount. A range already has both.
        if (kind == VHcex_patExactCount) {
            Op(VHop_DupCounter, c);
            VHcfe_PushCounterStackItem();
        } else if (kind == VHcex_patAtLeastCount) {
            VHcgn_EmitPushConstant(kMaxCount, seg);
            VHcfe_PushCounterStackItem();
        }
        EmitRun(op, s, f, c);
        VHcfe_PopCounterStackItems(2);
        return;
    }
    bool capture = HasCapture(op);
    if (kind == VHcex_patExactCount && !capture) {
        // The counter holds the passes still to make. A literal 3 falls straight into the body and
        // goes 2, 1, 0 at the Decrement; at 0 the test lets go and the match succeeds. Both ways
        // out must take the counter off the stack and end the mark.
        Mark(c);
        Chain countChain = PushCount(VHcex_Count(n), c);
        uint32_t head = Here(c);
        Chain bs = 0, bf = 0;
        Body(op, &bs, &bf, c);
        AddMarks(c, 1);
        Resolve(bs, c);
        Op(VHop_Decrement, c);
        // A computed count joins behind the Decrement, straight at the test, so a computed 0
        // succeeds without a pass.
        Resolve(countChain, c);
        Chain t = 0, u = 0;
        VHcgn_EmitBranch1(VHop_BranchIfAtLeastConstant, 1, &t, &u, seg);
        VHcgn_PatchJumpChain(t, head, seg);
        if (bf == VHcex_noPath) {
            *f = VHcex_noPath;
        } else {
            // A failed pass gives up the earlier ones too: the restore goes back to the mark set
            // before the first pass.
            Resolve(bf, c);
            Op(VHop_PopCounter, c);
            Chain out = 0;
            VHcgn_EmitOpcodeWithJumpSlot(VHop_RestoreAndDropMark, &out, seg);
            *f = out;
        }
        Resolve(u, c);
        Op(VHop_PopCounter, c);
        Chain done = 0;
        VHcgn_EmitOpcodeWithJumpSlot(VHop_DropMark, &done, seg);
        *s = done;
        VHcfe_PopCounterStackItems(1);
        return;
    }
    if (kind == VHcex_patAtLeastCount) {
        Mark(c);
        Chain countChain = PushCount(VHcex_Count(n), c);
        Resolve(countChain, c);
        // Two counters are in use: the minimum and, above it, the passes made so far. With a
        // minimum of 2, three passes end in 2 <= 3 and success, one pass in 2 <= 1 and failure.
        VHcgn_EmitPushConstant(0, seg);
        VHcfe_PushCounterStackItem();
        uint32_t head = Here(c);
        Chain bs = 0, bf = 0;
        Body(op, &bs, &bf, c);
        AddMarks(c, 1);
        Resolve(bs, c);
        Op(VHop_Increment, c);
        VHcgn_EmitOpcodeWithTarget(VHop_Jump, head, seg);
        // There is no upper limit, so only a failing body leads out of this loop; a body that
        // cannot fail is reported as endless.
        if (bf == VHcex_noPath)
            ReportInfiniteLoop('+');
        else
            Resolve(bf, c);
        Chain t = 0, u = 0;
        VHcgn_EmitBranch0(VHop_BranchIfLessOrEqual, &t, &u, seg);
        // No pop instruction follows the comparison on either path, unlike in the range loop
        // below, so both counters are struck off the compile-time count here.
        VHcfe_PopCounterStackItems(2);
        Resolve(u, c);
        Chain fail = 0;
        VHcgn_EmitOpcodeWithJumpSlot(VHop_RestoreAndDropMark, &fail, seg);
        *f = fail;
        Resolve(t, c);
        Chain ok = 0;
        VHcgn_EmitOpcodeWithJumpSlot(VHop_DropMark, &ok, seg);
        *s = ok;
        return;
    }
    if (kind == VHcex_patCountRange && !capture) {
        Mark(c);
        Chain countChain = PushCounts(VHcex_Count(n), VHcex_UpperCount(n), c);
        uint32_t head = Here(c);
        Chain bs = 0, bf = 0;
        Body(op, &bs, &bf, c);
        Resolve(bs, c);
        // Both bounds stay on the stack while the loop runs, and each finished pass is accounted
        // for here. Another pass is made only while the bound on top, the upper one, is still at
        // least 1.
        Op(VHop_CountOccurrence, c);
        // Computed bounds enter here, ahead of the test, so a computed upper bound of 0 makes no
        // pass.
        Resolve(countChain, c);
        Chain t = 0, u = 0;
        VHcgn_EmitBranch1(VHop_BranchIfAtLeastConstant, 1, &t, &u, seg);
        VHcgn_PatchJumpChain(t, head, seg);
        Resolve(bf, c);
        Chain v = 0, w = 0;
        // A failing body is not yet a failure of the range. This test chooses between success,
        // which is shared with the path that used up the upper bound, and failure, which returns
        // to the mark.
        VHcgn_EmitBranch0(VHop_BranchIfZero, &v, &w, seg);
        Resolve(w, c);
        Op(VHop_PopCounter, c);
        Op(VHop_PopCounter, c);
        Chain fail = 0;
        VHcgn_EmitOpcodeWithJumpSlot(VHop_RestoreAndDropMark, &fail, seg);
        *f = fail;
        Resolve(u, c);
        Resolve(v, c);
        VHcgn_EmitOpcode1(VHop_PopCounters, 2, seg);
        VHcfe_PopCounterStackItems(2);
        Chain ok = 0;
        VHcgn_EmitOpcodeWithJumpSlot(VHop_DropMark, &ok, seg);
        *s = ok;
        AddMarks(c, 1);
        return;
    }
    // A sub-pattern that saves text can be counted only 0 or 1 times (the
    // checks refuse literal counts above 1); a larger computed count stops
    // the run with 216.
    if (kind == VHcex_patExactCount) {
        Chain countChain = PushCount(VHcex_Count(n), c);
        Resolve(countChain, c);
        RefuseCountAboveOne(c);
        Chain once = 0, never = 0;
        // RefuseCountAboveOne has left only 0 or 1, so the lowest bit decides whether the body
        // runs.
        VHcgn_EmitBranch1(VHop_BranchOnMask, 1, &once, &never, seg);
        VHcfe_PopCounterStackItems(1);
        Resolve(once, c);
        Mark(c);
        Chain bs = 0, bf = 0;
        GenerateInSub(op, &bs, &bf, c);
        Chain done = EndWith(VHop_DropMark, bs, c);
        // A count of 0 joins the success here without ending a mark, as none was pushed on that
        // path. It needs a jump of its own because the failure ending may be emitted right behind
        // it.
        Resolve(never, c);
        *s = Join(done, Jump(c), c);
        *f = EndWith(VHop_RestoreAndDropMark, bf, c);
        return;
    }
    Chain countChain = PushCounts(VHcex_Count(n), VHcex_UpperCount(n), c);
    Resolve(countChain, c);
    // This looks at the upper bound, so a valid range can now only be 0 to 0, 0 to 1 or 1 to 1.
    RefuseCountAboveOne(c);
    Chain once = 0, never = 0;
    VHcgn_EmitBranch1(VHop_BranchIfAtLeastConstant, 1, &once, &never, seg);
    Resolve(once, c);
    Mark(c);
    Chain bs = 0, bf = 0;
    GenerateInSub(op, &bs, &bf, c);
    Chain success = 0;
    if (bs != VHcex_noPath) {
        Resolve(bs, c);
        // The bounds are still on the stack while the body runs, so each way out has to see to
        // them: a pop here, another on the path without a pass, and the comparison after a
        // failure.
        VHcgn_EmitOpcode1(VHop_PopCounters, 2, seg);
        Chain kept = 0;
        VHcgn_EmitOpcodeWithJumpSlot(VHop_DropMark, &kept, seg);
        success = Join(success, kept, c);
    }
    Resolve(never, c);
    VHcgn_EmitOpcode1(VHop_PopCounters, 2, seg);
    success = Join(success, Jump(c), c);
    if (bf == VHcex_noPath) {
        *f = VHcex_noPath;
    } else {
        // The body failed: the range still succeeds when it may be empty.
        Resolve(bf, c);
        Chain optional = 0, required = 0;
        // The upper bound is 1 on this path. With a lower bound of 0, 0 < 1 takes the optional way
        // to success; with 1, 1 < 1 is false and the range fails.
        VHcgn_EmitBranch0(VHop_BranchIfLess, &optional, &required, seg);
        Resolve(optional, c);
        Chain kept = 0;
        VHcgn_EmitOpcodeWithJumpSlot(VHop_DropMark, &kept, seg);
        success = Join(success, kept, c);
        Resolve(required, c);
        Chain back = 0;
        VHcgn_EmitOpcodeWithJumpSlot(VHop_RestoreAndDropMark, &back, seg);
        *f = back;
    }
    VHcfe_PopCounterStackItems(2);
    *s = success;
}

void GenTextType(Node* n, Chain* s, Chain* f, VHcgn_codeGenContext* c) {
    // Indexed by the code that VHcex_TextTypeKeyword knows, this gives the number TestSegment
    // takes: code 1, CDATA, is passed as 2. GenNamedValued holds the same table, and the two must
    // stay alike.
    static constexpr uint32_t kRunTimeCode[9] = {0, 2, 1, 3, 6, 5, 4, 8, 7};
    uint32_t code = VHcex_TextTypeCode(n);
    Chain a = 0, b = 0;
    VHcgn_EmitBranch1(VHop_TestSegment, kRunTimeCode[code & 7], &a, &b, Seg(c));
    // From here on a path out ends with CommitSegmentChoice or AbandonSegmentChoice. The failure
    // of TestSegment itself, b, goes round both.
    Resolve(a, c);
    Chain os = 0, of = 0;
    VHcex_GeneratePatternNode(VHcex_Operand(n), &os, &of, c);
    AddMarks(c, 1);
    // Noted before the end test is added, because that test gives the operand's failures a path of
    // their own.
    bool cannotFail = of == VHcex_noPath;
    // CDATA, SDATA and ENTITY have to be matched to the end of their text; stopping short joins
    // the operand's failures.
    if (code >= 1 && code <= 3 && os != VHcex_noPath) {
        Resolve(os, c);
        Chain t = 0, u = 0;
        VHcgn_EmitBranch0(VHop_TestValueEnd, &t, &u, Seg(c));
        os = t;
        of = Join(of, u, c);
    }
    // b (the 414's failure) is older than the 283 that ends the operand.
    *f = Join(b, EndWith(VHop_AbandonSegmentChoice, of, c), c);
    if (os != VHcex_noPath) {
        Resolve(os, c);
        if (cannotFail && code >= 1 && code <= 3) Op(VHop_ClearEmptyGuard, c);
        Chain out = 0;
        VHcgn_EmitOpcodeWithJumpSlot(VHop_CommitSegmentChoice, &out, Seg(c));
        *s = out;
    } else {
        *s = VHcex_noPath;
    }
}

// The VALUED part: the pattern must match the whole text of the segment.
void GenValuedPart(Node* pattern, Chain* s, Chain* f, VHcgn_codeGenContext* c) {
    Chain ps = 0, pf = 0;
    VHcex_GeneratePatternNode(pattern, &ps, &pf, c);
    *s = VHcex_noPath;
    *f = pf;
    // A pattern that never succeeds gets no end test. Otherwise text left over is a failure,
    // joined with those of the pattern itself.
    if (ps != VHcex_noPath) {
        Resolve(ps, c);
        Chain t = 0, u = 0;
        VHcgn_EmitBranch0(VHop_TestValueEnd, &t, &u, Seg(c));
        *s = t;
        *f = Join(pf, u, c);
    }
}

// The NAMED part: a pattern over the name of the current segment. A whole
// name captured (ANY* or ANY+) falls through with neither chain; a literal
// is compared; any other pattern scans the name as an input of its own,
// whose captures go to the enclosing scan input.
void GenNamedPart(Node* n, Node* pattern, Chain* s, Chain* f, VHcgn_codeGenContext* c) {
    *s = *f = VHcex_noPath;
    Node* p = VHcex_PatternUnwrap(pattern);
    if (p != nullptr &&
        (p->kind == VHcex_patCaptureOneOrMore || p->kind == VHcex_patCaptureZeroOrMore)) {
        Node* op = VHcex_PatternUnwrap(VHcex_Operand(p));
        // Table 0 with exactly the full predefined mask is how an operand that takes any character
        // is recognised. The name can then be saved as a whole without being scanned.
        if (op != nullptr && op->kind == VHcex_patCharClass && VHcex_CharClassTable(op) == 0 &&
            VHcex_CharClassMask(op) == VHcex_classAny) {
            VHcgn_EmitOpcode2(VHop_CaptureSegmentName, VHcex_CaptureSlot(p),
                              VHcex_CaptureReference(p), Seg(c));
            AddCapture(c);
            return;
        }
    }
    Op(VHop_PushSegmentName, c);
    VHcfe_PushStringStackItem();
    if (p != nullptr && p->kind == VHcptt_kindStringLiteral) {
        const char* text = VHcex_LiteralText(p);
        uint32_t length = static_cast<uint32_t>(VHcex_LiteralLength(p));
        uint32_t offset = 0;
        VHcgn_AddConstantString(text, length, &offset);
        if (gen.caseless)
            VHcgn_EmitOpcode4(VHop_CompareWithConstantFolded, 1, length, offset, 1, Seg(c));
        else
            VHcgn_EmitOpcode3(VHop_CompareWithConstant, length, offset, 1, Seg(c));
        // The bookkeeping follows the comparison: the string item goes, and a counter item for the
        // result takes its place until the branch.
        VHcfe_PopStringStackItems(1);
        VHcfe_PushCounterStackItem();
        VHcgn_EmitBranch1(VHop_BranchOnMask, 2, s, f, Seg(c));
        VHcfe_PopCounterStackItems(1);
        return;
    }
    // The name becomes a scan input of its own. The compile-time scope item has to cover the whole
    // sub-pattern and comes off again at the end of this function.
    VHcgn_EmitOpcode1(VHop_BeginScanInput, VHcex_NamedValuedFirstSlot(n), Seg(c));
    VHcfe_PushScopeItem(VHcfe_skPatternDomains);
    Op(VHop_ScanString, c);
    VHcfe_PopStringStackItems(1);
    GenState saved = gen;
    // Makes CaptureFrom use CaptureSinceMarkOuter. caseless is left as it is, so an enclosing
    // caseless pattern applies to the name too.
    gen.namedCapture = true;
    Chain ps = 0, pf = 0;
    VHcex_GeneratePatternNode(pattern, &ps, &pf, c);
    gen = saved;
    if (ps != VHcex_noPath) {
        Resolve(ps, c);
        Chain t = 0, u = 0;
        // The whole name has to match; a remainder joins the failures.
        VHcgn_EmitBranch0(VHop_TestValueEnd, &t, &u, Seg(c));
        pf = Join(pf, u, c);
        Resolve(t, c);
        VHcgn_EmitOpcode1(VHop_EndScanInput, 2, Seg(c));
        *s = Jump(c);
    }
    // Success and failure each close the scan input themselves, because each leaves by its own
    // jump.
    if (pf != VHcex_noPath) {
        Resolve(pf, c);
        VHcgn_EmitOpcode1(VHop_EndScanInput, 2, Seg(c));
        *f = Jump(c);
    }
    VHcfe_PopScopeItems(VHcfe_skPatternDomains, 1);
}

// NAMED and VALUED over a named segment, the parts in the order given.
void GenNamedValued(Node* n, Chain* s, Chain* f, VHcgn_codeGenContext* c) {
    static constexpr uint32_t kRunTimeCode[9] = {0, 2, 1, 3, 6, 5, 4, 8, 7};
    uint32_t code = VHcex_NamedValuedCode(n);
    Chain a = 0, b = 0;
    VHcgn_EmitBranch1(VHop_TestSegment, kRunTimeCode[code <= 8 ? code : 0], &a, &b, Seg(c));
    Resolve(a, c);
    AddMarks(c, 1);
    Node* named = VHcex_NamedPattern(n);
    Node* valued = VHcex_ValuedPattern(n);
    // The part that comes second is generated in a sub-context whose counts are added to the
    // parent's afterwards, as in GenerateInSub.
    VHcgn_actionInfo info{};
    VHcgn_codeGenContext sub{c->frame, &info};
    Chain fs = 0, ff = 0, ss = 0, sf = 0;
    bool valuedCannotFail = false;
    if (VHcex_NamedFirst(n) == 0) {
        GenValuedPart(valued, &fs, &ff, c);
        valuedCannotFail = ff == VHcex_noPath;
        Resolve(fs, c);
        GenNamedPart(n, named, &ss, &sf, &sub);
        // A name saved as a whole hands back no chain and simply falls through, so a jump is made
        // here for the code below to resolve. In the other order the fall-through leads straight
        // into the VALUED part.
        if (ss == VHcex_noPath) ss = Jump(&sub);
    } else {
        GenNamedPart(n, named, &fs, &ff, c);
        Resolve(fs, c);
        GenValuedPart(valued, &ss, &sf, &sub);
        valuedCannotFail = sf == VHcex_noPath;
    }
    if (c->info != nullptr) {
        c->info->word[VHcgn_infoCapacity1] += info.word[VHcgn_infoCapacity1];
        c->info->word[VHcgn_infoDepthMaximum] += info.word[VHcgn_infoDepthMaximum];
        if (info.word[VHcgn_infoPatternFlag]) c->info->word[VHcgn_infoPatternFlag] = 1;
    }
    Chain failures = Join(ff == VHcex_noPath ? 0 : ff, sf == VHcex_noPath ? 0 : sf, c);
    *f = Join(b, EndWith(VHop_AbandonSegmentChoice, failures == 0 ? VHcex_noPath : failures, c), c);
    if (ss == VHcex_noPath) {
        *s = VHcex_noPath;
        return;
    }
    Resolve(ss, c);
    if (valuedCannotFail) Op(VHop_ClearEmptyGuard, c);
    Chain out = 0;
    VHcgn_EmitOpcodeWithJumpSlot(VHop_CommitSegmentChoice, &out, Seg(c));
    *s = out;
}

}  // namespace

// Loop numbers have to be distinct across a whole program, so this belongs at the start of a
// program and not between its patterns.
void VHcex_ResetRepetitionNumbers() { repetitionsNumbered = 0; }

// Both 0 and VHcex_noPath count as empty, and the other chain is then returned unchanged. If both
// are empty, the second comes back, so joining 0 with VHcex_noPath gives VHcex_noPath.
VHcgn_jumpChain VHcex_JoinPaths(VHcgn_jumpChain a, VHcgn_jumpChain b, int32_t segment) {
    if (a == VHcex_noPath || a == 0) return b;
    if (b == VHcex_noPath || b == 0) return a;
    return VHcgn_JoinJumpChains(a, b, segment);
}

// The target is the next instruction to be emitted, so the call must come right before that
// instruction.
void VHcex_ResolvePathHere(VHcgn_jumpChain chain, int32_t segment) {
    if (chain == VHcex_noPath || chain == 0) return;
    VHcgn_PatchJumpChain(chain, VHcgn_GetCodePosition(segment), segment);
}

VHcgn_jumpChain VHcex_EndPathWith(VHvm_op opcode, VHcgn_jumpChain from, int32_t segment) {
    // Only VHcex_noPath suppresses the instruction. With a chain of 0 there is nothing to patch,
    // but the opcode is still emitted.
    if (from == VHcex_noPath) return VHcex_noPath;
    VHcex_ResolvePathHere(from, segment);
    VHcgn_jumpChain out = 0;
    VHcgn_EmitOpcodeWithJumpSlot(opcode, &out, segment);
    return out;
}

// Gives back two chains of open jumps, one for a match and one for a failure, with VHcex_noPath
// for an outcome that has no path. The caller resolves them, ends them with an opcode or hands
// them up. A failing node may leave the input moved, so a caller that needs the old position
// pushes a mark first.
void VHcex_GeneratePatternNode(VHcptt_expressionNode* n, VHcgn_jumpChain* s, VHcgn_jumpChain* f,
                               VHcgn_codeGenContext* c) {
    *s = *f = VHcex_noPath;
    if (n == nullptr) {
        *s = Jump(c);
        return;
    }
    switch (n->kind) {
    case VHcptt_kindStringLiteral: GenString(n, s, f, c); return;
    case VHcptt_kindValue: VHcex_GeneratePatternNode(VHcex_ValueExpression(n), s, f, c); return;
    case VHcex_patRunTimeText: GenRunTimeText(VHcex_Operand(n), s, f, c); return;
    case VHcex_patSequence: GenSequence(n, s, f, c); return;
    case VHcex_patAlternation: GenAlternation(n, s, f, c); return;
    case VHcex_patCondition:
    case VHcex_patSwitchFunction: {
        // A test where the match stands (WHEN, UNLESS, or a call of a
        // function that returns a switch); it consumes nothing.
        GenState saved = gen;
        // Compiling the condition may start other patterns, so gen and the keyword mask are both
        // put back before the result is used.
        uint32_t mask = VHcfe_KeywordContextMask();
        VHcfe_SetKeywordContextMask(mask | 0x80000);
        int value = 0;
        Chain t = 0, f2 = 0;
        bool known = VHcgn_CompileGuardTest(VHcex_Operand(n), c, &value, &t, &f2) != 0;
        VHcfe_SetKeywordContextMask(mask);
        gen = saved;
        if (known) {
            // Decided at compile time: every jump of the test goes one way.
            Resolve(t, c);
            Resolve(f2, c);
            // Only one chain is set and the other stays VHcex_noPath, so an enclosing sequence or
            // alternation can see that the outcome is fixed.
            if (value)
                *s = Jump(c);
            else
                *f = Jump(c);
            return;
        }
        *s = t != 0 ? t : Jump(c);
        *f = f2 != 0 ? f2 : VHcex_noPath;
        return;
    }
    case VHcex_patCharClass:
        VHcgn_EmitBranch2(VHop_MatchClassByte, VHcex_CharClassTable(n), VHcex_CharClassMask(n), s,
                          f, Seg(c));
        return;
    case VHcex_patPositional:
        VHcgn_EmitBranch0(static_cast<VHvm_op>(VHcex_PositionalOpcode(n)), s, f, Seg(c));
        return;
    case VHcex_patLookahead: {
        // Success goes back to the mark, so what was looked at is not consumed. Failure merely
        // drops the mark and leaves any return to the enclosing construct.
        Mark(c);
        Chain os = 0, of = 0;
        VHcex_GeneratePatternNode(VHcex_Operand(n), &os, &of, c);
        *s = EndWith(VHop_RestoreAndDropMark, os, c);
        *f = EndWith(VHop_DropMark, of, c);
        return;
    }
    case VHcex_patLookaheadNot: {
        Node* wrapped = VHcex_Operand(n);
        Node* op = VHcex_PatternUnwrap(wrapped);
        bool repeat = op != nullptr &&
                      (op->kind == VHcex_patExactCount || op->kind == VHcex_patAtLeastCount ||
                       op->kind == VHcex_patOptional || op->kind == VHcex_patOneOrMore ||
                       op->kind == VHcex_patCountRange || op->kind == VHcex_patZeroOrMore);
        // A mark is needed where the operand may have moved the input by the time it fails, such
        // as a sequence whose second item fails. A bare alternation goes back by itself, so it
        // does without.
        bool marked =
            wrapped != nullptr &&
            (wrapped->kind == VHcptt_kindValue || op->kind == VHcex_patSequence ||
             op->kind == VHcex_patNamedValued || op->kind == VHcex_patPositional ||
             op->kind == VHcex_patTextType || (repeat && IsSingleItem(VHcex_Operand(op))));
        if (marked) {
            Mark(c);
            Chain os = 0, of = 0;
            VHcex_GeneratePatternNode(wrapped, &os, &of, c);
            *s = EndWith(VHop_RestoreAndDropMark, of, c);
            *f = EndWith(VHop_DropMark, os, c);
        } else {
            // The chains are passed in swapped order: a match of the operand is this node's
            // failure.
            VHcex_GeneratePatternNode(wrapped, f, s, c);
        }
        return;
    }
    case VHcex_patOptional: GenOptional(VHcex_Operand(n), s, f, c); return;
    case VHcex_patZeroOrMore: {
        Node* op = VHcex_Operand(n);
        if (IsSingleItem(op)) {
            SingleRun(op, 0, kMaxCount, s, f, c);
            return;
        }
        // StarLoop expects its mark to be on the stack already.
        Mark(c);
        StarLoop(op, s, f, c, '*');
        return;
    }
    case VHcex_patOneOrMore: {
        Node* op = VHcex_Operand(n);
        if (IsSingleItem(op)) {
            SingleRun(op, 1, kMaxCount, s, f, c);
            return;
        }
        PlusLoop(op, s, f, c);
        return;
    }
    case VHcex_patCapture: {
        // This mark fixes where the saved text begins; on failure it is only dropped, not returned
        // to.
        Mark(c);
        Chain os = 0, of = 0;
        VHcex_GeneratePatternNode(VHcex_Operand(n), &os, &of, c);
        *s = CaptureFrom(n, os, c);
        *f = EndWith(VHop_DropMark, of, c);
        return;
    }
    case VHcex_patCaptureOptional: {
        Mark(c);
        Node* op = VHcex_Operand(n);
        Chain os = 0, of = 0;
        if (IsSingleItem(op)) {
            SingleRun(op, 0, 1, &os, &of, c);
        } else {
            VHcex_GeneratePatternNode(op, &os, &of, c);
        }
        *s = CaptureFrom(n, os, c);
        // A body that fails still saves an empty text, so the node as a whole has no failure path.
        // A single-item run cannot fail and skips this.
        if (of != VHcex_noPath) {
            Resolve(of, c);
            uint32_t at =
                VHcgn_EmitOpcode2WithJumpSlot(VHop_RestoreAndCaptureEmpty, VHcex_CaptureSlot(n),
                                              VHcex_CaptureReference(n), Seg(c));
            *s = Join(*s, at, c);
        }
        *f = VHcex_noPath;
        return;
    }
    case VHcex_patCaptureOneOrMore: {
        // This mark stays at the beginning of the saved text, while the one pushed by PlusLoop
        // moves on with each pass. One mark could not do both.
        Mark(c);
        Node* op = VHcex_Operand(n);
        Chain os = 0, of = 0;
        if (IsSingleItem(op))
            SingleRun(op, 1, kMaxCount, &os, &of, c);
        else
            PlusLoop(op, &os, &of, c);
        *s = CaptureFrom(n, os, c);
        *f = EndWith(VHop_DropMark, of, c);
        return;
    }
    case VHcex_patCaptureZeroOrMore: {
        Mark(c);
        Node* op = VHcex_Operand(n);
        Chain os = 0, of = 0;
        if (IsSingleItem(op)) {
            SingleRun(op, 0, kMaxCount, &os, &of, c);
        } else {
            // A second mark for the loop to move, so that the first still stands at the start of
            // the text when CaptureFrom needs it.
            Mark(c);
            StarLoop(op, &os, &of, c, '*');
        }
        *s = CaptureFrom(n, os, c);
        *f = VHcex_noPath;
        return;
    }
    case VHcex_patExactCount:
    case VHcex_patAtLeastCount:
    case VHcex_patCountRange: GenCount(n, s, f, c); return;
    case VHcex_patTextType: GenTextType(n, s, f, c); return;
    case VHcex_patNamedValued: GenNamedValued(n, s, f, c); return;
    case VHcex_patCaseless: {
        // Put back afterwards, so the mode ends with this operand while an outer caseless pattern
        // stays in force.
        bool saved = gen.caseless;
        gen.caseless = true;
        VHcex_GeneratePatternNode(VHcex_Operand(n), s, f, c);
        gen.caseless = saved;
        return;
    }
    // Any other node is an ordinary expression, whose value is computed as text at run time and
    // then matched.
    default: GenRunTimeText(n, s, f, c); return;
    }
}

void VHcex_CompilePattern(VHcptt_expressionNode* pattern, VHcgn_jumpChain* success,
                          VHcgn_jumpChain* failure, VHcgn_codeGenContext* context) {
    // Clears the modes and both counts, so that afterwards the info describes this pattern alone.
    // Code in the middle of generating a pattern must save gen around anything that can lead here.
    gen = GenState{};
    if (context->info != nullptr) {
        context->info->word[VHcgn_infoCapacity1] = 0;
        context->info->word[VHcgn_infoDepthMaximum] = 0;
    }
    VHcex_GeneratePatternNode(pattern, success, failure, context);
}

void VHcex_NotePatternLine(uint32_t line, VHcgn_codeGenContext* context) {
    if (line != 0 && VHcfe_ProgramIsClean()) VHcgn_EmitSourcePosition(line, 1, Seg(context));
    // Only code in the main segment gets a pair, which ties the line to the current positions in
    // both the main and the exit segment.
    if (line != 0 && VHcfe_ProgramIsClean() && Seg(context) == VHcgn_mainCode)
        VHcgn_AddCodePositionPair(VHcgn_GetMainCodePosition(),
                                  VHcgn_GetCodePosition(VHcgn_exitSegment), line);
}

void VHcex_CompilePatternAt(VHcptt_expressionNode* pattern, uint32_t line, VHcgn_jumpChain* success,
                            VHcgn_jumpChain* failure, VHcgn_codeGenContext* context) {
    // The line is noted first, so that the position precedes the code of its pattern.
    VHcex_NotePatternLine(line, context);
    VHcex_CompilePattern(pattern, success, failure, context);
}

void VHcex_RedeclarePatternCaptures(VHcptt_expressionNode* n, uint32_t kind) {
    n = VHcex_PatternUnwrap(n);
    if (n == nullptr) return;
    // A capture is not a leaf: once it is redeclared, the switch goes on into its operand, where
    // further captures may stand.
    if (VHcex_IsCaptureKind(n->kind))
        VHcex_RedeclarePatternVariable(kind, VHcex_CaptureSlot(n), VHcex_CaptureReference(n));
    switch (n->kind) {
    case VHcex_patSequence:
    case VHcex_patAlternation:
        VHcex_RedeclarePatternCaptures(VHcex_Left(n), kind);
        VHcex_RedeclarePatternCaptures(VHcex_Right(n), kind);
        return;
    // The kinds from here to the string literal have no sub-pattern to search, so they must not
    // reach the default case, which goes on into the operand.
    case VHcex_patRunTimeText:
    case VHcex_patCondition:
    case VHcex_patSwitchFunction:
    case VHcex_patCharClass:
    case VHcex_patPositional:
    case VHcptt_kindStringLiteral: return;
    default: VHcex_RedeclarePatternCaptures(VHcex_Operand(n), kind); return;
    }
}

void VHcex_CompilePatternMatch(VHcptt_expressionNode* pattern, VHcgn_codeGenContext* context) {
    int32_t seg = Seg(context);
    uint32_t kind = VHcex_CurrentPatternScopeKind();
    // Two marks are pushed: this one for the return to the start on failure, the next for saving
    // the matched text. Both are emitted by Op and not by Mark, because VHcex_CompilePattern
    // clears the count; they are added at the end instead.
    Op(VHop_PushMark, context);
    // The scope has to hold both the redeclared captures and the variable declared below for the
    // matched text, so it is popped only after the capture has been emitted.
    VHcex_PushPatternVariableScope(kind);
    VHcex_RedeclarePatternCaptures(pattern, kind);
    Op(VHop_PushMark, context);
    Chain s = 0, f = 0;
    VHcex_CompilePattern(pattern, &s, &f, context);
    // Must be read after the pattern is compiled, when the count is complete. With two captures
    // and a first slot of 5, the slot for the matched text is 7.
    uint32_t captures = context->info != nullptr ? context->info->word[VHcgn_infoCapacity1] : 0;
    // The matched text is saved in a slot of its own after the pattern's.
    uint32_t slot = captures + context->frame->word[VHcgn_frameFirstCaptureSlot];
    uint32_t reference = 0;
    if (!VHcex_DeclarePatternVariable("#HWS", 4, kind, slot, &reference))
        VHcgn_InternalError(VHcex_modPatternCode, __LINE__);
    Chain saved = VHcex_noPath;
    if (s != VHcex_noPath) {
        Resolve(s, context);
        saved = VHcgn_EmitOpcode2WithJumpSlot(
            gen.namedCapture ? VHop_CaptureSinceMarkOuter : VHop_CaptureSinceMark, slot, reference,
            seg);
    }
    VHcex_PopPatternVariableScope(kind);
    // Failure: both marks go, the second back to the start; then 219.
    Chain failed = EndWith(VHop_RestoreAndDropMark, EndWith(VHop_DropMark, f, context), context);
    if (failed != VHcex_noPath) {
        Resolve(failed, context);
        Op(VHop_ErrorTakeFailed, context);
    }
    if (saved != VHcex_noPath) {
        Resolve(saved, context);
        // The text is written from its slot first; only then may ClearAllCaptures follow.
        VHcgn_EmitOpcode4(VHop_OutputCapture, slot, reference, 1026, 0xffffffffu, seg);
        Op(VHop_ClearAllCaptures, context);
        Chain next = 0;
        // The capture has dealt with the inner mark, so the outer one is still to be dropped. The
        // jump leads to the next instruction, where the caller's code continues after a match.
        VHcgn_EmitOpcodeWithJumpSlot(VHop_DropMark, &next, seg);
        Resolve(next, context);
    }
    if (context->info != nullptr) {
        // The captures are set, not added: the pattern's own plus the slot for the matched text.
        // The 2 below stands for the marks pushed with Op above.
        context->info->word[VHcgn_infoCapacity1] = captures + 1;
        context->info->word[VHcgn_infoDepthMaximum] += 2;
    }
}
