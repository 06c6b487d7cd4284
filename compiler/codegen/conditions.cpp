// Condition code generation (see conditions.h).
#include "compiler/codegen/conditions.h"
#include "compiler/expressions/markup_operands.h"
#include "compiler/expressions/pattern_variable_refs.h"

#include <utility>

#include "compiler/codegen/code_buffers.h"
#include "compiler/codegen/codegen_support.h"
#include "compiler/codegen/function_call_code.h"
#include "compiler/codegen/literal_operands.h"
#include "compiler/codegen/referent_operands.h"
#include "compiler/codegen/scan_blocks.h"
#include "compiler/codegen/shelf_values.h"
#include "compiler/codegen/values.h"
#include "compiler/expressions/constant_values.h"
#include "compiler/expressions/expression_parser.h"
#include "compiler/expressions/normalize.h"
#include "compiler/expressions/operators.h"
#include "compiler/expressions/tests.h"
#include "compiler/frontend/parser.h"
#include "compiler/frontend/scope_stack.h"

namespace {

// Turns the expression tree of a test into two jump chains, one for true and one for false, that
// the caller patches, or into a 0 or 1 on the counter stack. VHcgn_DispatchConditionNode is the
// recursive centre: it picks the code by node kind, and AND/OR operands and switch operands come
// back to it. Three words of the action info travel back with the chains and tell whether code was
// made and whether the outcome is known. The VHcfe_ push and pop calls keep the front end's stack
// counts in step with the emitted code.
constexpr int32_t kModule = 92;

// Relation masks of the comparison kinds 3 to 14.
constexpr uint32_t kRelationMask[6] = {2, 5, 1, 3, 4, 6};

int32_t Segment(VHcgn_codeGenContext* context) { return VHcgn_FrameSegment(context->frame); }
uint32_t* Word(VHcgn_codeGenContext* context) { return context->info->word; }

// Makes a chain land on the next instruction to be emitted. 0 is the empty chain and has nothing
// to patch.
void Here(VHcgn_jumpChain chain, int32_t segment) {
    if (chain != 0) VHcgn_PatchJumpChain(chain, VHcgn_GetCodePosition(segment), segment);
}

// Ends a value-mode test: true path adds 1 to the 0 pushed before it.
void ChainsToValue(VHcgn_jumpChain t, VHcgn_jumpChain f, int32_t segment) {
    // True jumps land on the add and false jumps just past it, so the 0 becomes 1 or stays 0.
    Here(t, segment);
    VHcgn_EmitOpcode1(VHop_AddConstant, 1, segment);
    Here(f, segment);
}

// Takes the type from the operator's signature first, then from the kind of the operand node, and
// settles on counter when neither tells, which also covers a missing operand.
uint32_t OperandType(const VHcptt_expressionNode* node, int left) {
    const VHcex_operatorSignature* sig = VHcex_OperatorSignature(node);
    const VHcex_operandRecord* r = sig ? (left ? sig->left : sig->right) : nullptr;
    uint32_t type = r ? r->type : 0;
    // A numeric literal is compared as a counter, so the callers have one numeric type to deal
    // with.
    if (type == VHcex_typeNumericLiteral) type = VHcex_typeCounter;
    if (type == VHcex_typeCounter || type == VHcex_typeString || type == VHcex_typeSwitch ||
        type == VHcex_typeStringSet)
        return type;
    // Untyped operands: judge by the operand itself.
    const VHcptt_expressionNode* n = left ? VHcex_Left(node) : VHcex_Right(node);
    if (n && n->kind == VHcptt_kindStringLiteral) return VHcex_typeString;
    if (n && n->kind == VHcptt_kindSwitchLiteral) return VHcex_typeSwitch;
    if (n && n->kind == VHcptt_kindStringSet) return VHcex_typeStringSet;
    return VHcex_typeCounter;
}

// A caseless comparison's kind less this is the kind of the plain one.
constexpr uint32_t kCaselessOffset = VHcex_nodeEqualCaseless - VHcex_nodeEqual;

// The counter branch of a relation; not-equal is 87 with exchanged targets.
void CounterBranch(uint32_t kind, VHcgn_jumpChain* t, VHcgn_jumpChain* f, int32_t segment) {
    // Expects a plain kind: Branch takes the caseless offset off first, since letter case means
    // nothing to numbers.
    switch (kind) {
    case VHcex_nodeEqual: VHcgn_EmitBranch0(VHop_BranchIfEqual, t, f, segment); break;
    case VHcex_nodeNotEqual: VHcgn_EmitBranch0(VHop_BranchIfEqual, f, t, segment); break;
    case VHcex_nodeLessThan: VHcgn_EmitBranch0(VHop_BranchIfLess, t, f, segment); break;
    case VHcex_nodeLessEqual: VHcgn_EmitBranch0(VHop_BranchIfLessOrEqual, t, f, segment); break;
    case VHcex_nodeGreaterThan: VHcgn_EmitBranch0(VHop_BranchIfGreater, t, f, segment); break;
    case VHcex_nodeGreaterEqual:
        VHcgn_EmitBranch0(VHop_BranchIfGreaterOrEqual, t, f, segment);
        break;
    default: VHcgn_InternalError(kModule, __LINE__);
    }
}

// popCount is the number of strings the compare instruction takes off the stack; the front end's
// count drops by the same number.
void StringBranch(uint32_t kind, uint32_t popCount, VHcgn_jumpChain* t, VHcgn_jumpChain* f,
                  int32_t segment) {
    uint32_t folded = kind >= VHcex_nodeEqualCaseless ? 1 : 0;
    uint32_t base = folded ? kind - kCaselessOffset : kind;
    if (folded)
        VHcgn_EmitOpcode2(VHop_CompareStringsFolded, 1, popCount, segment);
    else
        VHcgn_EmitOpcode1(VHop_CompareStrings, popCount, segment);
    VHcfe_PopStringStackItems(popCount);
    // The mask bits are 1 for less, 2 for equal and 4 for greater, as in
    // VHcgn_CompareConstantStrings. Less-or-equal is therefore 1 + 2 = 3 and not-equal 1 + 4 = 5.
    VHcgn_EmitBranch1(VHop_BranchOnMask, kRelationMask[base - VHcex_nodeEqual], t, f, segment);
}

// Switches have no order, so the less and greater kinds stop with an internal error. The caseless
// kinds act like the plain ones.
void SwitchBranch(uint32_t kind, VHcgn_jumpChain* t, VHcgn_jumpChain* f, int32_t segment) {
    if (kind == VHcex_nodeEqual || kind == VHcex_nodeEqualCaseless)
        VHcgn_EmitBranch0(VHop_BranchIfEqual, t, f, segment);
    else if (kind == VHcex_nodeNotEqual || kind == VHcex_nodeNotEqualCaseless)
        VHcgn_EmitBranch0(VHop_BranchIfEqual, f, t, segment);
    else
        VHcgn_InternalError(kModule, __LINE__);
}

// One operand of a comparison by its type.
void Operand(VHcptt_expressionNode* node, uint32_t type, VHcgn_codeGenContext* context) {
    // The operand gets its own action info so that its outcome words can be kept apart from those
    // of the comparison. The use mask is handed in, and the result is merged back at the end.
    VHcgn_actionInfo nested{};
    VHcgn_ResetActionInfo(&nested);
    nested.word[VHcgn_infoUseMask] = Word(context)[VHcgn_infoUseMask];
    VHcgn_codeGenContext c{context->frame, &nested};
    if (type == VHcex_typeSwitch) {
        VHcgn_jumpChain t = 0, f = 0;
        // Value mode leaves the switch as 0 or 1 on the counter stack and returns both chains
        // empty, so t and f need no patching.
        VHcgn_DispatchConditionNode(node, VHcgn_conditionValue, &c, &t, &f);
    } else {
        VHcgn_GenerateExpressionValue(
            node, type == VHcex_typeString ? VHcgn_asString : VHcgn_asCounter, &c);
    }
    VHcgn_MergeActionInfo(context->info, &nested);
}

// Compares the two topmost values, the left operand beneath the right one, and takes both off.
void Branch(uint32_t kind, uint32_t type, VHcgn_jumpChain* t, VHcgn_jumpChain* f, int32_t segment) {
    if (type == VHcex_typeString) {
        StringBranch(kind, 2, t, f, segment);
        return;
    }
    // Switch values sit on the counter stack too, so both remaining types give up two counters
    // here. StringBranch does its own counting.
    VHcfe_PopCounterStackItems(2);
    if (type == VHcex_typeSwitch)
        SwitchBranch(kind, t, f, segment);
    else
        CounterBranch(kind >= VHcex_nodeEqualCaseless ? kind - kCaselessOffset : kind, t, f,
                      segment);
}

// The type both operands of one link are compared as.
uint32_t LinkType(uint32_t left, uint32_t right) {
    // Counter wins over string and string over switch: a string compared with a counter is
    // compared as a number.
    if (left == VHcex_typeCounter || right == VHcex_typeCounter) return VHcex_typeCounter;
    if (left == VHcex_typeString || right == VHcex_typeString) return VHcex_typeString;
    return VHcex_typeSwitch;
}

// Handles three shapes: a string against a set, a single comparison, and a chain of comparisons.
// Each leaves its outcome in t and f with its operands off the stacks, so the ending can be
// shared.
void Comparison(VHcptt_expressionNode* node, uint32_t mode, VHcgn_codeGenContext* context,
                VHcgn_jumpChain* whenTrue, VHcgn_jumpChain* whenFalse) {
    int32_t segment = Segment(context);
    uint32_t kind = VHcex_SignatureKindOf(node);
    // The relation masks are indexed by kind, less the caseless offset, so a kind outside 3 to 14
    // must not get further.
    if (kind < 3 || kind > 14) VHcgn_InternalError(kModule, __LINE__);
    if (mode == VHcgn_conditionValue) {
        // The 0 has to go beneath the operands, before any of them is computed, because
        // ChainsToValue adds to it once they are gone.
        VHcgn_EmitPushConstant(0, segment);
        VHcfe_PushCounterStackItem();
    }
    VHcgn_jumpChain t = 0, f = 0;
    uint32_t leftType = OperandType(node, 1);
    // A set is recognised by the node itself before the signature is asked for the type of the
    // right operand.
    uint32_t rightType = VHcex_Right(node) && VHcex_Right(node)->kind == VHcptt_kindStringSet
                             ? VHcex_typeStringSet
                             : OperandType(node, 0);
    if (rightType == VHcex_typeStringSet) {
        // s = (a | b | c): the subject stays while each member is compared.
        uint32_t negate = 0;
        uint32_t mask = 0;
        uint32_t k = kind;
        // The members are compared by the relation left in k. When negate comes back set, t and f
        // are exchanged after the loop, so the loop can leave at the first match either way.
        VHcex_SplitInequality(&k, &mask, &negate);
        Operand(VHcex_Left(node), VHcex_typeString, context);
        VHcgn_jumpChain pendingFalse = 0, trues = 0;
        for (VHcptt_expressionNode* member = VHcex_Right(node); member;) {
            VHcptt_expressionNode* value = VHcex_SetMember(member);
            // A mismatch with the previous member continues here, at the code that computes the
            // next one. The chain is empty for the first member.
            Here(pendingFalse, segment);
            Operand(value, VHcex_typeString, context);
            VHcgn_jumpChain mt = 0, mf = 0;
            // A pop count of 1 takes off the member but leaves the subject beneath it for the next
            // round. With 2, the second member would have nothing to be compared with.
            if (k >= VHcex_nodeEqualCaseless)
                VHcgn_EmitOpcode2(VHop_CompareStringsFolded, 1, 1, segment);
            else
                VHcgn_EmitOpcode1(VHop_CompareStrings, 1, segment);
            VHcfe_PopStringStackItems(1);
            VHcgn_EmitBranch1(
                VHop_BranchOnMask,
                kRelationMask[(k >= VHcex_nodeEqualCaseless ? k - kCaselessOffset : k) -
                              VHcex_nodeEqual],
                &mt, &mf, segment);
            // Matches from all members gather in one chain, while a mismatch is kept apart until
            // the next member, or the end of the set, gives it a target.
            trues = VHcgn_JoinJumpChains(trues, mt, segment);
            pendingFalse = mf;
            member = VHcex_SetNext(member);
        }
        // The subject is still on the string stack on both ways out, so each drops it before
        // jumping away.
        Here(trues, segment);
        VHcgn_EmitOpcode1(VHop_PopStrings, 1, segment);
        VHcgn_EmitOpcodeWithJumpSlot(VHop_Jump, &t, segment);
        Here(pendingFalse, segment);
        VHcgn_EmitOpcode1(VHop_PopStrings, 1, segment);
        VHcgn_EmitOpcodeWithJumpSlot(VHop_Jump, &f, segment);
        // Two pops were emitted but a run passes through just one of them, so the front end's
        // count drops by one.
        VHcfe_PopStringStackItems(1);
        if (negate) std::swap(t, f);
    } else if (!VHcex_IsChainedComparison(node)) {
        // Both operands are requested in the common type from the start, so no conversion is
        // needed before the branch.
        uint32_t type = LinkType(leftType, rightType);
        Operand(VHcex_Left(node), type, context);
        Operand(VHcex_Right(node), type, context);
        Branch(kind, type, &t, &f, segment);
    } else {
        // a < b < c: each middle operand is computed once and kept for the
        // next link; a failing link drops the kept copy before leaving.
        VHcgn_jumpChain falses = 0, pendingTrue = 0;
        // The first operand is computed in its own type, not in that of the link; the conversions
        // below bring each pair together.
        Operand(VHcex_Left(node), leftType, context);
        uint32_t previousType = leftType;
        VHcptt_expressionNode* link = node;
        while (VHcex_IsChainedComparison(link)) {
            // The tree leans to the right: a < b < c is held as a < (b < c). The middle operand is
            // thus the left side of next, and its type is read from there.
            VHcptt_expressionNode* next = VHcex_Right(link);
            uint32_t linkKind = VHcex_SignatureKindOf(link);
            VHcptt_expressionNode* middle = VHcex_Left(next);
            uint32_t middleType = OperandType(next, 1);
            // When the previous link held, control arrives here with the kept copy of its right
            // operand on the stack, ready to be the left side of this link.
            Here(pendingTrue, segment);
            Operand(middle, middleType, context);
            uint32_t type = LinkType(previousType, middleType);
            if (previousType == VHcex_typeString && middleType == VHcex_typeString) {
                // From a, b the swap makes b, a and the pick makes b, a, b. The compare takes a
                // and b off the top and the lower b is left for the next link.
                VHcgn_EmitOpcode(VHop_SwapStrings, segment);
                VHcgn_EmitOpcode1(VHop_PickString, 1, segment);
                VHcfe_PushStringStackItem();
            } else if (previousType == VHcex_typeCounter && middleType == VHcex_typeString) {
                // The copy of the string is turned into a number above the counter on the left,
                // while the string itself stays for the next link, which may need it as text.
                VHcgn_EmitOpcode(VHop_DupString, segment);
                VHcgn_EmitOpcode(VHop_StringToNumber, segment);
                VHcfe_PushCounterStackItem();
            } else if (previousType == VHcex_typeString && middleType == VHcex_typeCounter) {
                // The left string, beneath the counter, is converted in place.
                VHcgn_EmitOpcode(VHop_StringToNumber, segment);
                VHcfe_PopStringStackItems(1);
                VHcfe_PushCounterStackItem();
                // The counters are now b, a. Copying b from beneath gives b, a, b, so the compare
                // sees a before b and one b remains.
                VHcgn_EmitOpcode1(VHop_PickCounter, 1, segment);
                VHcfe_PushCounterStackItem();
            } else {
                // Both values are on the counter stack here, so the same swap and pick are done
                // there: a, b becomes b, a, b.
                VHcgn_EmitOpcode(VHop_SwapCounters, segment);
                VHcgn_EmitOpcode1(VHop_PickCounter, 1, segment);
                VHcfe_PushCounterStackItem();
            }
            VHcgn_jumpChain lt = 0, lf = 0;
            Branch(linkKind, type, &lt, &lf, segment);
            pendingTrue = lt;
            // The false chain lands directly behind the branch, where the kept middle value is
            // dropped. The true chain stays open until the next operand's code begins, so it jumps
            // over this exit.
            Here(lf, segment);
            // The front end is not told of this pop: the code that follows is reached on the true
            // path, where the copy is still on the stack.
            if (middleType == VHcex_typeString)
                VHcgn_EmitOpcode1(VHop_PopStrings, 1, segment);
            else
                VHcgn_EmitOpcode1(VHop_PopCounters, 1, segment);
            VHcgn_jumpChain out = 0;
            VHcgn_EmitOpcodeWithJumpSlot(VHop_Jump, &out, segment);
            falses = VHcgn_JoinJumpChains(falses, out, segment);
            previousType = middleType;
            link = next;
        }
        Here(pendingTrue, segment);
        uint32_t lastType = OperandType(link, 0);
        Operand(VHcex_Right(link), lastType, context);
        uint32_t type = LinkType(previousType, lastType);
        if (previousType == VHcex_typeCounter && lastType == VHcex_typeString) {
            // The left counter was there first, so the converted number lands above it and the
            // order is already right.
            VHcgn_EmitOpcode(VHop_StringToNumber, segment);
            VHcfe_PopStringStackItems(1);
            VHcfe_PushCounterStackItem();
        } else if (previousType == VHcex_typeString && lastType == VHcex_typeCounter) {
            // Converting the kept left string puts it above the right counter. The swap restores
            // left beneath right, without which less and greater would trade places.
            VHcgn_EmitOpcode(VHop_StringToNumber, segment);
            VHcgn_EmitOpcode(VHop_SwapCounters, segment);
            VHcfe_PopStringStackItems(1);
            VHcfe_PushCounterStackItem();
        }
        VHcgn_jumpChain lf = 0;
        Branch(VHcex_SignatureKindOf(link), type, &t, &lf, segment);
        // The last link keeps no copy, so its false chain can join the earlier exits directly: on
        // each of these paths the operands are gone.
        f = VHcgn_JoinJumpChains(falses, lf, segment);
    }
    if (mode == VHcgn_conditionValue) {
        // The chains end here in value mode and the caller gets empty ones, since the answer is
        // now on the counter stack.
        ChainsToValue(t, f, segment);
        *whenTrue = *whenFalse = 0;
        return;
    }
    *whenTrue = t;
    *whenFalse = f;
}

// Emits the operands one after another with early exit. For AND the false chains leave and the
// true chain goes on to the next operand; for OR the two roles are exchanged.
void AndOr(VHcptt_expressionNode* node, VHcgn_codeGenContext* context, VHcgn_jumpChain* whenTrue,
           VHcgn_jumpChain* whenFalse) {
    bool isAnd = node->kind == VHcptt_kindAnd;
    int32_t segment = Segment(context);
    uint32_t* w = Word(context);
    VHcgn_jumpChain accumulated = 0;  // false chains for AND, true chains for OR
    VHcgn_jumpChain pending = 0;  // the continuing chain of the last operand
    bool code = false, known = false;
    uint32_t knownValue = 0;
    VHcptt_expressionNode* current = node;
    while (current) {
        VHcptt_expressionNode* operand;
        // A run of the same operator nested on the right is walked in this loop: A and (B and C)
        // yields A, B and C in turn. Other nesting is left to the recursive call.
        if (current->kind == node->kind) {
            operand = VHcex_Left(current);
            current = VHcex_Right(current);
        } else {
            operand = current;
            current = nullptr;
        }
        VHcgn_actionInfo nested{};
        VHcgn_ResetActionInfo(&nested);
        nested.word[VHcgn_infoUseMask] = w[VHcgn_infoUseMask];
        VHcgn_codeGenContext c{context->frame, &nested};
        // The position is noted before the operand is generated, because whether it emits code,
        // and so whether the pending chain should lead to it, is known only afterwards.
        uint32_t start = VHcgn_GetCodePosition(segment);
        VHcgn_jumpChain t = 0, f = 0;
        VHcgn_DispatchConditionNode(operand, VHcgn_conditionBranch, &c, &t, &f);
        uint32_t* n = nested.word;
        bool decides = false;
        // An operand without code has a known value. False settles an AND and true an OR; the
        // opposite value changes nothing, so the pending chain is simply left open for a later
        // operand.
        if (!n[VHcgn_infoBranchFlag]) {
            uint32_t v = n[VHcgn_infoKnownValue];
            if ((isAnd && v == 0) || (!isAnd && v == 1)) decides = true;
        } else {
            code = true;
            // The earlier operand's continuing chain leads to this one.
            if (pending != 0) VHcgn_PatchJumpChain(pending, start, segment);
            if (isAnd) {
                accumulated = VHcgn_JoinJumpChains(accumulated, f, segment);
                pending = t;
            } else {
                accumulated = VHcgn_JoinJumpChains(accumulated, t, segment);
                pending = f;
            }
            // An operand can have emitted code and still have a fixed outcome. Its chains are
            // kept, but the operands after it cannot matter if that outcome settles the whole.
            if (n[VHcgn_infoKnownOutcome]) {
                uint32_t v = n[VHcgn_infoKnownValue];
                if ((isAnd && v == 0) || (!isAnd && v == 1)) decides = true;
            }
        }
        VHcgn_MergeActionInfo(context->info, &nested);
        if (decides) {
            known = true;
            knownValue = isAnd ? 0 : 1;
            break;
        }
    }
    // No operand emitted code and none settled the result, so they all had the neutral value: AND
    // is true and OR is false.
    if (!known && !code) {
        known = true;
        knownValue = isAnd ? 1 : 0;
    }
    // The last continuing chain becomes the outcome that needs all operands: true for AND, false
    // for OR. It may still be open when a later operand settled the result, so the caller has to
    // place both chains.
    if (isAnd) {
        *whenTrue = pending;
        *whenFalse = accumulated;
    } else {
        *whenTrue = accumulated;
        *whenFalse = pending;
    }
    // These words are written last because the merges in the loop work on the same action info and
    // must not decide the outcome of the whole.
    w[VHcgn_infoKnownOutcome] = known ? 1 : 0;
    w[VHcgn_infoBranchFlag] = code ? 1 : 0;
    w[VHcgn_infoKnownValue] = knownValue;
}

// The constant is emitted as real code and the outcome words are left alone, so callers treat it
// like a test decided at run time.
void SwitchConstant(VHcptt_expressionNode* node, uint32_t mode, VHcgn_codeGenContext* context,
                    VHcgn_jumpChain* whenTrue, VHcgn_jumpChain* whenFalse) {
    int32_t segment = Segment(context);
    uint32_t value = VHcex_TruthValue(node) ? 1 : 0;
    VHcgn_EmitPushConstant(value, segment);
    if (mode == VHcgn_conditionValue) {
        VHcfe_PushCounterStackItem();
        *whenTrue = *whenFalse = 0;
        return;
    }
    // The branch uses up both constants at once, so neither is entered in the front end's stack
    // count.
    VHcgn_EmitPushConstant(1, segment);
    VHcgn_EmitBranch0(VHop_BranchIfEqual, whenTrue, whenFalse, segment);
}

}  // namespace

// Literals are handed over as a VHcgn_literal and other nodes go to VHcgn_GenerateValue. A missing
// or erroneous node falls through with the literal as it was constructed, so the caller still gets
// a value requested in the usual way.
void VHcgn_GenerateExpressionValue(VHcptt_expressionNode* value, uint32_t request,
                                   VHcgn_codeGenContext* context) {
    VHcgn_literal literal;
    switch (value ? value->kind : 0) {
    case VHcptt_kindNumericLiteral:
        literal.kind = VHcgn_nodeNumber;
        literal.number = VHcex_LiteralValue(value);
        break;
    case VHcptt_kindStringLiteral:
        literal.kind = VHcgn_nodeString;
        literal.text.assign(VHcex_LiteralText(value), VHcex_LiteralLength(value));
        break;
    case VHcptt_kindSwitchLiteral:
        literal.kind = VHcgn_nodeSwitch;
        literal.number = VHcex_TruthValue(value) ? 1 : 0;
        break;
    default:
        if (value && !VHcex_IsErrorNode(value)) {
            VHcgn_GenerateValue(value, request, context);
            return;
        }
        break;
    }
    VHcgn_GenerateLiteralValue(literal, request, context);
}

void VHcgn_GenerateCondition(VHcptt_expressionNode* test, uint32_t mode,
                             VHcgn_codeGenContext* context, VHcgn_jumpChain* whenTrue,
                             VHcgn_jumpChain* whenFalse) {
    *whenTrue = *whenFalse = 0;
    // With an error in the program or no usable test, a placeholder keeps the callers going: a
    // null branch supplies chains, or the stack count rises as if a value had been pushed.
    if (!VHcfe_ProgramIsClean() || !test || VHcex_IsErrorNode(test)) {
        if (mode == VHcgn_conditionBranch)
            VHcgn_EmitNullBranch(whenTrue, whenFalse, Segment(context));
        else
            VHcfe_PushCounterStackItem();
        // Reporting code with an open outcome keeps callers from taking the placeholder for a
        // constant.
        Word(context)[VHcgn_infoKnownOutcome] = 0;
        Word(context)[VHcgn_infoBranchFlag] = 1;
        return;
    }
    VHcgn_DispatchConditionNode(test, mode, context, whenTrue, whenFalse);
}

void VHcgn_DispatchConditionNode(VHcptt_expressionNode* test, uint32_t mode,
                                 VHcgn_codeGenContext* context, VHcgn_jumpChain* whenTrue,
                                 VHcgn_jumpChain* whenFalse) {
    int32_t segment = Segment(context);
    uint32_t* w = Word(context);
    uint32_t kind = test->kind;
    // The kinds listed here either produce a 0 or 1 themselves or pass the mode to an inner node.
    // Other kinds can just branch, so in value mode a 0 is pushed first and their chains are
    // turned into a value at the end.
    bool wrapped = mode == VHcgn_conditionValue && kind != VHcex_nodeFunctionCall &&
                   kind != VHcptt_kindOperator && kind != VHcex_nodeSwitchReference &&
                   kind != VHcptt_kindValue && kind != VHcptt_kindSwitchLiteral &&
                   kind != VHcex_nodePatternRunTimeText;
    if (wrapped) {
        VHcgn_EmitPushConstant(0, segment);
        VHcfe_PushCounterStackItem();
        mode = VHcgn_conditionBranch;
    }
    // The starting answer is code with an unknown outcome. Cases that know more, such as AndOr,
    // overwrite these words.
    w[VHcgn_infoKnownOutcome] = 0;
    w[VHcgn_infoBranchFlag] = 1;
    VHcgn_jumpChain t = 0, f = 0;
    switch (kind) {
    case VHcptt_kindValue:
        VHcgn_DispatchConditionNode(VHcex_ValueExpression(test), mode, context, &t, &f);
        break;
    case VHcex_nodePatternRunTimeText:
        VHcgn_DispatchConditionNode(VHcex_WrappedValue(test), mode, context, &t, &f);
        break;
    case VHcptt_kindNot:
        // NOT needs no instruction of its own: the operand's true chain is received as the false
        // chain and the reverse.
        VHcgn_DispatchConditionNode(VHcex_Operand(test), VHcgn_conditionBranch, context, &f, &t);
        // The known value means something only when the outcome is known or no code was made, so
        // it is inverted just then.
        if (w[VHcgn_infoKnownOutcome] || !w[VHcgn_infoBranchFlag]) w[VHcgn_infoKnownValue] ^= 1;
        w[VHcgn_infoUseMask] = 0;
        break;
    case VHcptt_kindAnd:
    case VHcptt_kindOr: AndOr(test, context, &t, &f); break;
    case VHcptt_kindSwitchLiteral: SwitchConstant(test, mode, context, &t, &f); break;
    case VHcptt_kindOperator:
        if (VHcex_SignatureKindOf(test) >= VHcex_nodeEqual &&
            VHcex_SignatureKindOf(test) <= VHcex_nodeGreaterEqualCaseless) {
            Comparison(test, mode, context, &t, &f);
        } else {
            // A switch-valued operator: its value compared with true.
            VHcgn_GenerateExpressionValue(test, VHcgn_asCounter, context);
            // In value mode the operator's result is already the answer and stays on the stack.
            if (mode == VHcgn_conditionBranch) {
                VHcgn_EmitPushConstant(1, segment);
                // The pushed 1 was never counted, so a single pop for the operator's value
                // balances the count although the branch takes two items.
                VHcfe_PopCounterStackItems(1);
                VHcgn_EmitBranch0(VHop_BranchIfEqual, &t, &f, segment);
            }
        }
        break;
    case VHcex_nodeShelfSpecified: VHcgn_GenerateSpecifiedTest(test, context, &t, &f); break;
    case VHcex_nodeMatches: VHcgn_GenerateMatchTest(test, context, &t, &f); break;
    case VHcgn_nodeReferentAttached:
    case VHcgn_nodeReferentsHasKey: VHcgn_GenerateReferentTest(test, context, &t, &f); break;
    case VHcex_nodeCurrentOutputAttached:
        // #CURRENT-OUTPUT IS ATTACHED: false while the output is the
        // unattached #CURRENT-OUTPUT.
        VHcgn_EmitBranch0(VHop_BranchOnUnattachedCurrent, &t, &f, segment);
        break;
    case VHcex_kindPatternSpecified: {
        // PATTERN name IS SPECIFIED: the match set the variable's slot.
        VHcptt_expressionNode* ref = VHcex_Operand(test);
        VHcgn_EmitBranch2(VHop_BranchIfCaptured, VHcex_VariableSlot(ref),
                          VHcex_VariableReference(ref), &t, &f, segment);
        break;
    }
    case VHcex_nodeCurrentInputAttached:
        // #CURRENT-INPUT IS ATTACHED: the current scan's source is attached.
        VHcgn_EmitBranch0(VHop_BranchIfInputAttached, &t, &f, segment);
        break;
    case VHcex_kindDtdsHasKey:
        // DTDS HAS KEY: the key on the string stack, the list in the operand.
        VHcgn_GenerateExpressionValue(VHcex_Operand(test), VHcgn_asString, context);
        // The branch below takes the key off the string stack, and the count is lowered for it
        // here.
        VHcfe_PopStringStackItems(1);
        VHcgn_EmitBranch1(VHop_TestKeptDtdKey, VHcex_DtdFamily(test), &t, &f, segment);
        break;
    case VHcex_nodeFileTest: {
        // FILE name EXISTS / IS tests: the name goes through an intermediate
        // buffer that the test takes back.
        VHcgn_EmitOpcode1(VHop_PushIntermediateStream, 2, segment);
        VHcfe_PushStream();
        VHcgn_GenerateValue(VHcex_Operand(test), VHcgn_toCurrentOutput, context);
        VHcgn_EmitBranch1(VHop_FileTest, VHcex_FileTestBits(test), &t, &f, segment);
        VHcfe_PopStreams(1);
        break;
    }
    case VHcex_nodeCatchTest:
        // CATCHABLE (BranchIfCatchable) or THROWN (BranchIfThrown) of a catch.
        VHcgn_EmitBranch1(VHcex_CatchKeyword(test) == VHcfe_kwTHROWN ? VHop_BranchIfThrown
                                                                     : VHop_BranchIfCatchable,
                          VHcex_CatchNumber(test), &t, &f, segment);
        break;
    case VHcex_nodeFunctionCall:
        // A call of a switch function: its value compared with true.
        VHcgn_GenerateExpressionValue(test, VHcgn_asCounter, context);
        if (mode == VHcgn_conditionBranch) {
            VHcgn_EmitPushConstant(1, segment);
            VHcfe_PopCounterStackItems(1);
            VHcgn_EmitBranch0(VHop_BranchIfEqual, &t, &f, segment);
        }
        break;
    default:
        // A switch reference asked for as a value is loaded directly. In branch mode it goes on to
        // the tests below.
        if (kind == VHcex_nodeSwitchReference && mode == VHcgn_conditionValue) {
            VHcgn_GenerateSwitchValue(test, context);
            break;
        }
        // The shelf generator is tried first and the markup generator only if that one declines; a
        // nonzero return means the node was handled and t and f are filled.
        if (mode == VHcgn_conditionBranch && VHcgn_GenerateShelfTest(test, context, &t, &f)) break;
        if (mode == VHcgn_conditionBranch && VHcgn_GenerateMarkupTest(test, context, &t, &f)) break;
        // Every test the parser makes has its code above; after an error the
        // tree may hold anything, and code is not kept.
        if (VHcfe_ProgramIsClean()) VHcgn_InternalError(kModule, __LINE__);
        if (mode == VHcgn_conditionBranch)
            VHcgn_EmitNullBranch(&t, &f, segment);
        else
            VHcfe_PushCounterStackItem();
        break;
    }
    if (!wrapped) {
        *whenTrue = t;
        *whenFalse = f;
        return;
    }
    // For a wrapped test the 0 is on the stack, and three endings are possible. With an open
    // outcome the chains choose whether 1 is added.
    if (w[VHcgn_infoBranchFlag] && !w[VHcgn_infoKnownOutcome]) {
        ChainsToValue(t, f, segment);
    } else if (w[VHcgn_infoBranchFlag]) {
        // With code but a known outcome, both chains meet at one point and the add is emitted or
        // left out for both alike.
        Here(t, segment);
        Here(f, segment);
        if (w[VHcgn_infoKnownValue]) VHcgn_EmitOpcode1(VHop_AddConstant, 1, segment);
    } else if (w[VHcgn_infoKnownValue]) {
        VHcgn_EmitOpcode1(VHop_AddConstant, 1, segment);
    }
    // The stack now holds a finished value, so the known outcome is withdrawn; otherwise a caller
    // could take the test for one that left no code.
    w[VHcgn_infoBranchFlag] = 1;
    w[VHcgn_infoKnownOutcome] = 0;
    *whenTrue = *whenFalse = 0;
}

// Works out the relation of two constant strings as 1, 2 or 4 and returns 1 if the mask includes
// it. For "ab" and "abc" the relation is 1, so mask 3 gives 1 and mask 2 gives 0.
int VHcgn_CompareConstantStrings(const char* text1, size_t length1, const char* text2,
                                 size_t length2, uint32_t mask, uint32_t flags) {
    size_t n = length1 < length2 ? length1 : length2;
    uint32_t relation = 2;
    for (size_t i = 0; i < n; ++i) {
        // Bytes are compared unsigned, so those above 127 sort after the ASCII letters whatever
        // the sign of char.
        unsigned char a = static_cast<unsigned char>(text1[i]);
        unsigned char b = static_cast<unsigned char>(text2[i]);
        // Flag bit 1 folds A to Z alone, 'A' 65 becoming 97; other bytes are compared as they are.
        if (flags & 1) {
            if (a >= 'A' && a <= 'Z') a = static_cast<unsigned char>(a + 32);
            if (b >= 'A' && b <= 'Z') b = static_cast<unsigned char>(b + 32);
        }
        if (a != b) {
            relation = a < b ? 1 : 4;
            break;
        }
    }
    // When one string is the start of the other, the shorter one is less.
    if (relation == 2 && length1 != length2) relation = length1 < length2 ? 1 : 4;
    return (relation & mask) != 0;
}

// Returns 1 when the answer is settled at compile time and stored in value, with no jumps to
// patch. A return of 0 leaves value untouched and means that the caller must patch both chains.
int VHcgn_CompileGuardTest(VHcptt_expressionNode* test, VHcgn_codeGenContext* context, int* value,
                           VHcgn_jumpChain* whenTrue, VHcgn_jumpChain* whenFalse) {
    *whenTrue = *whenFalse = 0;
    int constant = 0;
    if (test && VHcex_ConstantTestOf(test, &constant)) {
        *value = constant != 0;
        return 1;
    }
    // A missing or erroneous test counts as false and emits nothing.
    if (!test || VHcex_IsErrorNode(test)) {
        *value = 0;
        return 1;
    }
    VHcgn_GenerateCondition(test, VHcgn_conditionBranch, context, whenTrue, whenFalse);
    uint32_t* w = Word(context);
    // Generating the test can also end without code, and the known value is then the answer. A
    // known outcome that did emit code still returns 0, because its chains need a target.
    if (!w[VHcgn_infoBranchFlag]) {
        *value = w[VHcgn_infoKnownValue] != 0;
        return 1;
    }
    return 0;
}
