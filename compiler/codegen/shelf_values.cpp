// Value code generation and shelf operands (see shelf_values.h).
#include "compiler/codegen/external_info.h"
#include "compiler/codegen/shelf_values.h"

#include "compiler/codegen/markup_actions.h"
#include "compiler/expressions/input_sources.h"
#include "compiler/expressions/markup_operands.h"
#include "compiler/expressions/pattern_variable_refs.h"

#include <cstring>
#include <vector>

#include "compiler/codegen/code_buffers.h"
#include "compiler/codegen/codegen_support.h"
#include "compiler/codegen/conditions.h"
#include "compiler/codegen/constant_pool.h"
#include "compiler/codegen/emit.h"
#include "compiler/codegen/scan_blocks.h"
#include "compiler/codegen/pattern_format_items.h"
#include "compiler/codegen/function_call_code.h"
#include "compiler/codegen/function_table.h"
#include "compiler/codegen/literal_operands.h"
#include "compiler/codegen/referent_operands.h"
#include "compiler/codegen/rule_headers.h"
#include "compiler/codegen/values.h"
#include "compiler/expressions/expression_parser.h"
#include "compiler/expressions/semantic_checks.h"
#include "compiler/frontend/declarations.h"
#include "compiler/frontend/parser.h"
#include "compiler/frontend/scope_stack.h"
#include "compiler/frontend/shelf_arguments.h"
#include "compiler/frontend/shelf_binding.h"
#include "compiler/frontend/support.h"
#include "escapes.h"

namespace {

// Passed along with __LINE__ to VHcgn_InternalError, so an internal error raised here is
// identified by this number and the source line.
constexpr int32_t kModule = 147;
using Node = VHcptt_expressionNode;

int32_t Segment(VHcgn_codeGenContext* context) { return VHcgn_FrameSegment(context->frame); }

[[noreturn]] void Internal(int line) { VHcgn_InternalError(kModule, line); }

// After a compile error a request still records its compile-time push.
void PushFor(uint32_t request) {
    // Each request leaves a fixed record on the compile-time stacks: asCounter and asLength one
    // counter, asOpaque one opaque value, asString one string, asScanInput one scope item. The
    // output requests leave nothing and reach the default. Callers pop on the strength of this, so
    // a path that gives up after an error must still make the same push or the later pops no
    // longer balance.
    switch (request) {
    case VHcgn_asCounter:
    case VHcgn_asLength: VHcfe_PushCounterStackItem(); break;
    case VHcgn_asOpaque: VHcfe_PushOpaqueStackItem(); break;
    case VHcgn_asString: VHcfe_PushStringStackItem(); break;
    case VHcgn_asScanInput: VHcfe_PushScopeItem(VHcfe_skPatternDomains); break;
    default: break;
    }
}

// A request that the value cannot meet is an internal error as long as the program has no compile
// errors. After an error it is tolerated, and the push that the caller expects is recorded
// although no code produces the value.
void CannotServe(uint32_t request, int line) {
    if (VHcfe_ProgramIsClean()) Internal(line);
    PushFor(request);
}

// The two output requests are treated alike wherever text is opened, finished or written. They
// differ in Dispatch for the current input, where only toOutputOfAction avoids the report.
bool ToOutput(uint32_t request) {
    return request == VHcgn_toCurrentOutput || request == VHcgn_toOutputOfAction;
}

// Text produced by writing: opened as an intermediate buffer unless it goes
// to the current output.
void OpenTextFor(uint32_t request, int32_t segment) {
    // For an output request no buffer is opened and no stream is recorded, and FinishText returns
    // at once for the same two requests. The pair must therefore be called with the same request,
    // or a buffer is left open or popped without having been pushed.
    if (ToOutput(request)) return;
    VHcgn_EmitOpcode1(VHop_PushIntermediateStream, 0, segment);
    VHcfe_PushStream();
}

// Closes the buffer that OpenTextFor opened and turns its text into what was asked for. Text "42"
// gives the number 42 for asCounter, 2 for asLength, and the string itself for asString. The
// stream record goes before the counter or string record is made, matching the emitted pop.
void FinishText(uint32_t request, int32_t segment) {
    switch (request) {
    case VHcgn_toCurrentOutput:
    case VHcgn_toOutputOfAction: return;
    case VHcgn_asCounter:
        VHcgn_EmitOpcode(VHop_PopIntermediateAsString, segment);
        VHcgn_EmitOpcode(VHop_StringToNumber, segment);
        VHcfe_PopStreams(1);
        VHcfe_PushCounterStackItem();
        return;
    case VHcgn_asLength:
        VHcgn_EmitOpcode(VHop_PopIntermediateAsString, segment);
        VHcgn_EmitOpcode(VHop_StringLength, segment);
        VHcfe_PopStreams(1);
        VHcfe_PushCounterStackItem();
        return;
    case VHcgn_asString:
        VHcgn_EmitOpcode(VHop_PopIntermediateAsString, segment);
        VHcfe_PopStreams(1);
        VHcfe_PushStringStackItem();
        return;
    default: CannotServe(request, __LINE__);
    }
}

// A string on the string stack, delivered for the request.
void FinishString(uint32_t request, int32_t segment) {
    // Needs exactly one string recorded on the string stack. For asString that string is already
    // the answer, so nothing is emitted. The other requests use it up, and the two number requests
    // record a counter in its place.
    switch (request) {
    case VHcgn_toCurrentOutput:
    case VHcgn_toOutputOfAction:
        VHcgn_EmitOpcode(VHop_WriteString, segment);
        VHcfe_PopStringStackItems(1);
        return;
    case VHcgn_asCounter:
        VHcgn_EmitOpcode(VHop_StringToNumber, segment);
        VHcfe_PopStringStackItems(1);
        VHcfe_PushCounterStackItem();
        return;
    case VHcgn_asLength:
        VHcgn_EmitOpcode(VHop_StringLength, segment);
        VHcfe_PopStringStackItems(1);
        VHcfe_PushCounterStackItem();
        return;
    case VHcgn_asString: return;
    // The unused string's record is dropped first, so that after a compile error the stacks hold
    // only the push that CannotServe makes for the request.
    default: VHcfe_PopStringStackItems(1); CannotServe(request, __LINE__);
    }
}

// A counter on the counter stack, delivered for the request: as a decimal
// number in text for the text requests.
void FinishCounter(uint32_t request, int32_t segment) {
    // Needs one counter recorded on the counter stack. For asLength the result is the length of
    // the number's decimal text, not the number: counter 120 is written to a buffer as "120" and
    // the answer is 3.
    switch (request) {
    case VHcgn_asCounter: return;
    case VHcgn_toCurrentOutput:
    case VHcgn_toOutputOfAction:
        VHcgn_EmitOpcode(VHop_WriteDecimalPlain, segment);
        VHcfe_PopCounterStackItems(1);
        return;
    case VHcgn_asString:
    case VHcgn_asLength:
        // A number has no direct conversion to a string here. It is written in decimal to an
        // intermediate buffer, and FinishText then takes the buffer back as a string or as its
        // length.
        VHcgn_EmitOpcode1(VHop_PushIntermediateStream, 0, segment);
        VHcfe_PushStream();
        VHcgn_EmitOpcode(VHop_WriteDecimalPlain, segment);
        VHcfe_PopCounterStackItems(1);
        FinishText(request, segment);
        return;
    default: VHcfe_PopCounterStackItems(1); CannotServe(request, __LINE__);
    }
}

// The result of a called function, of the given value type, delivered for
// the request.
void FinishResult(uint32_t type, uint32_t request, int32_t segment) {
    // Switches travel on the counter stack, so they finish as counters do. An opaque result is
    // accepted for an opaque request alone, where it already stands on its stack and needs no
    // further code; other combinations go to CannotServe.
    if (type == VHcex_typeCounter || type == VHcex_typeSwitch)
        FinishCounter(request, segment);
    else if (type == VHcex_typeString)
        FinishString(request, segment);
    else if (type != VHcex_typeOpaque || request != VHcgn_asOpaque)
        CannotServe(request, __LINE__);
}

uint32_t Number(const Node* n) { return static_cast<uint32_t>(VHcex_LiteralValue(n)); }
// Accepts the numeric literal node only. A numeric text or a switch literal does not count as
// constant here, so as an operand it takes the general path through the stack.
bool IsNumber(const Node* n) { return n && n->kind == VHcptt_kindNumericLiteral; }

// The instructions for one binary operator, chosen by where a constant stands. For x - 3 the form
// is topOpConstant with operand 3; for 3 - x it is constantOpTop with operand 3; when neither side
// is a literal, both values are pushed and the stack form combines them.
struct OperatorForms {
    uint32_t kind;
    VHvm_op stack;
    VHvm_op topOpConstant;
    VHvm_op constantOpTop;  // none for the commutative ones
};

constexpr OperatorForms kForms[] = {
    {15, VHop_Subtract, VHop_SubtractConstant, VHop_SubtractTopFromConstant},
    {18, VHop_Multiply, VHop_MultiplyConstant, VHcgn_noOpcode},
    {21, VHop_Add, VHop_AddConstant, VHcgn_noOpcode},
    {103, VHop_BitXor, VHop_BitXorConstant, VHcgn_noOpcode},
    {104, VHop_Divide, VHop_DivideByConstant, VHop_DivideConstantByTop},
    {138, VHop_BitAnd, VHop_BitAndConstant, VHcgn_noOpcode},
    {139, VHop_Remainder, VHop_RemainderByConstant, VHop_RemainderOfConstantByTop},
    {168, VHop_Shift, VHop_ShiftByConstant, VHop_ShiftConstantByTop},
    {182, VHop_BitOr, VHop_BitOrConstant, VHcgn_noOpcode},
};

// Returns null for a kind that is not a binary counter operator. Dispatch and BinaryCounter both
// use that to tell whether a node is a link of an operator chain.
const OperatorForms* FormsOf(uint32_t kind) {
    for (const OperatorForms& f : kForms)
        if (f.kind == kind) return &f;
    return nullptr;
}

void Dispatch(Node* node, uint32_t request, VHcgn_codeGenContext* context);
void ConstantFormat(Node* node, uint32_t request, VHcgn_codeGenContext* context);
void RunTimeFormat(Node* node, uint32_t request, VHcgn_codeGenContext* context);

// The value of a sub-expression in a nested action info, merged after.
void Nested(Node* node, uint32_t request, VHcgn_codeGenContext* context) {
    // The sub-expression collects into an info record of its own, which starts reset apart from
    // the use mask copied from the outer one. The outer context may have no info at all: the mask
    // is then 0 and nothing is merged back, but the nested context still gets a record.
    VHcgn_actionInfo info{};
    VHcgn_ResetActionInfo(&info);
    info.word[VHcgn_infoUseMask] = context->info ? context->info->word[VHcgn_infoUseMask] : 0;
    VHcgn_codeGenContext nested{context->frame, &info};
    Dispatch(node, request, &nested);
    if (context->info) VHcgn_MergeActionInfo(context->info, &info);
}

// A chain of counter operators (a + b * c - d ...) nests to the left as long
// as the program writes it: the innermost link is generated first, then each
// link outwards applies its right operand to the value on the stack.
void BinaryCounter(const OperatorForms& f, Node* node, uint32_t request,
                   VHcgn_codeGenContext* context) {
    // Walks the chain with a vector instead of recursing, so a long expression does not deepen the
    // call stack with each operator. For (a - 2) * c the links are [*, -]. Taken from the back,
    // "-" pushes a and emits SubtractConstant 2, then "*" pushes c, emits Multiply and drops one
    // counter. One counter is left for FinishCounter.
    int32_t segment = Segment(context);
    std::vector<Node*> links{node};
    for (Node* left = VHcex_Left(node); left && FormsOf(left->kind); left = VHcex_Left(left))
        links.push_back(left);
    for (size_t k = links.size(); k-- > 0;) {
        Node* link = links[k];
        // The innermost link alone generates its left operand. For the links further out, the left
        // operand is the result already on the counter stack, and generating it again would
        // compute it twice.
        const OperatorForms& forms = k == 0 ? f : *FormsOf(link->kind);
        Node* left = VHcex_Left(link);
        Node* right = VHcex_Right(link);
        const bool innermost = k + 1 == links.size();
        // With a constant on the right the instruction carries it as its operand and replaces the
        // top of the stack, so the recorded depth does not change and nothing is popped.
        if (IsNumber(right)) {
            if (innermost) Dispatch(left, VHcgn_asCounter, context);
            VHcgn_EmitOpcode1(forms.topOpConstant, Number(right), segment);
        } else if (innermost && IsNumber(left) && forms.constantOpTop != VHcgn_noOpcode) {
            Dispatch(right, VHcgn_asCounter, context);
            VHcgn_EmitOpcode1(forms.constantOpTop, Number(left), segment);
        } else {
            if (innermost) Dispatch(left, VHcgn_asCounter, context);
            // The right operand is generated after the left one is on the stack. Two counters are
            // then recorded, the instruction leaves one, and the pop below keeps the record in
            // step.
            Nested(right, VHcgn_asCounter, context);
            VHcgn_EmitOpcode(forms.stack, segment);
            VHcfe_PopCounterStackItems(1);
        }
    }
    FinishCounter(request, segment);
}

// Zero means that the node is not a shelf reference. The ITEM OF, KEY OF and NUMBER OF cases test
// for it before they build an operand.
uint32_t ShelfTypeOfNodeKind(uint32_t kind) {
    switch (kind) {
    case VHcex_nodeCounterReference: return VHcfe_shelfCounter;
    case VHcex_nodeOpaqueReference: return VHcfe_shelfOpaque;
    case VHcex_nodeStreamReference: return VHcfe_shelfStream;
    case VHcex_nodeSwitchReference: return VHcfe_shelfSwitch;
    default: return 0;
    }
}

// A shelf reference's item read by an instruction with its item operand.
void ReadItem(VHvm_op opcode, VHcfe_symbolEntry* entry, uint32_t type, Node* selector,
              VHcgn_codeGenContext* context) {
    // The selector's code has to come before the instruction, which finds the item number or key
    // on the stack, and the temporary is released only after the instruction is emitted. Whatever
    // value the instruction pushes is recorded by the caller, since its stack depends on the
    // opcode.
    VHcgn_shelfOperand w = VHcgn_GenerateShelfReference(entry, type, selector, context);
    VHcgn_EmitOpcode2(opcode, w.operand, w.mode, Segment(context));
    VHcfe_PopNodeTemporary(selector);
}

// A counter's or switch's value pushed on the counter stack: a value kept on
// the counter stack itself (a loop counter, a value argument) is copied by
// its depth; a shelf item is read.
void PushCounterValue(VHcfe_symbolEntry* entry, uint32_t type, Node* selector,
                      VHcgn_codeGenContext* context) {
    // Leaves one counter recorded on both paths. The flag defCounterItem on the visible definition
    // decides between copying from the counter stack and reading a shelf item, so the same name
    // can take either path depending on the scope it is used in.
    VHcfe_definition* d = entry ? VHcfe_FindVisibleDefinition(entry, type, type) : nullptr;
    if (d && (d->flags & VHcfe_defCounterItem)) {
        // The error does not stop generation: the value is still copied as if no index had been
        // written, so the caller finds the counter that it expects.
        if (selector) {
            VHcfe_ReportSyntaxError(
                "A value kept on the counter stack has one item and cannot be indexed.");
            VHcfe_PopNodeTemporary(nullptr);
        }
        VHcgn_EmitOptionalArgumentCheck(entry, type, context);
        // The depth is asked for before the copy is recorded, so it describes the stack as
        // PickCounter finds it. Recording the push first would count the copy itself. A negative
        // answer is replaced by 0 to keep the operand in range.
        int32_t depth = VHcfe_DefinitionSlotIndex(entry, type, type, 0);
        VHcgn_EmitOpcode1(VHop_PickCounter, static_cast<uint32_t>(depth < 0 ? 0 : depth),
                          Segment(context));
        VHcfe_PushCounterStackItem();
        return;
    }
    VHcfe_MarkShelfUsed(entry, type);
    ReadItem(type == VHcfe_shelfSwitch ? VHop_PushSwitch : VHop_PushItemValue, entry, type,
             selector, context);
    VHcfe_PushCounterStackItem();
}

// A stream value kept on the string stack (a value argument, a catch
// parameter) rather than in a shelf.
bool IsStackString(VHcfe_symbolEntry* entry) {
    // Decided by the flag on the visible definition. A null entry or a name with no visible stream
    // definition gives false, and the caller then treats the name as an ordinary shelf.
    VHcfe_definition* d =
        entry ? VHcfe_FindVisibleDefinition(entry, VHcfe_shelfStream, VHcfe_shelfStream) : nullptr;
    return d && (d->flags & VHcfe_defStringItem);
}

// Such a value pushed on the string stack: copied by its depth.
void PickStackString(VHcfe_symbolEntry* entry, VHcgn_codeGenContext* context) {
    // Callers check IsStackString first. As in PushCounterValue, the depth is read before the new
    // string is recorded, because it must describe the stack before the copy.
    VHcgn_EmitOptionalArgumentCheck(entry, VHcfe_shelfStream, context);
    int32_t depth = VHcfe_DefinitionSlotIndex(entry, VHcfe_shelfStream, VHcfe_shelfStream, 0);
    VHcgn_EmitOpcode1(VHop_PickString, static_cast<uint32_t>(depth < 0 ? 0 : depth),
                      Segment(context));
    VHcfe_PushStringStackItem();
}

// #FIRST or #LAST without a selector inside a REPEAT OVER (where #ITEM is
// the iteration number on the counter stack).
bool IsFirstOrLast(const Node* test) {
    VHcfe_symbolEntry* entry = VHcex_ShelfEntry(test);
    // An indexed reference never qualifies, since the test made from #ITEM has no place for an
    // index.
    if (!entry || VHcex_ShelfIndexer(test) != nullptr) return false;
    if (entry != VHcfe_FindPredefinedShelf(VHcfe_shelfSwitch, 1) &&
        entry != VHcfe_FindPredefinedShelf(VHcfe_shelfSwitch, 2))
        return false;
    // Outside a REPEAT OVER, #ITEM is not a counter stack item, so this returns false and the
    // switch is handled as an ordinary shelf item.
    VHcfe_symbolEntry* item = VHcfe_FindPredefinedShelf(VHcfe_shelfCounter, 6);
    return item && (VHcfe_DefinitionFlags(item, VHcfe_shelfCounter, VHcfe_shelfCounter) &
                    VHcfe_defCounterItem);
}

void StringLiteralNode(Node* node, uint32_t request, VHcgn_codeGenContext* context) {
    VHcgn_literal literal;
    literal.kind = VHcgn_nodeString;
    literal.text.assign(VHcex_LiteralText(node), VHcex_LiteralLength(node));
    // A literal is written the same way for both output requests, so the action form is folded
    // into the plain one before the literal generator sees it.
    if (request == VHcgn_toOutputOfAction) request = VHcgn_toCurrentOutput;
    VHcgn_GenerateLiteralValue(literal, request, context);
}

// The operands of JOIN: the first, then a chain of string-set cells or a
// second operand.
void CollectJoin(Node* node, std::vector<Node*>* out) {
    // The right side may be a linked list of cells or a single node. With "a", "b" and "c"
    // chained, the result is three entries in source order; with a plain right operand it is two.
    // A missing right side adds nothing.
    out->push_back(VHcex_Left(node));
    Node* rest = VHcex_Right(node);
    if (rest && rest->kind == VHcptt_kindStringSet) {
        for (Node* cell = rest; cell; cell = VHcex_SetNext(cell))
            out->push_back(VHcex_SetMember(cell));
    } else if (rest) {
        out->push_back(rest);
    }
}

void Join(Node* node, uint32_t request, VHcgn_codeGenContext* context) {
    int32_t segment = Segment(context);
    std::vector<Node*> parts;
    CollectJoin(node, &parts);
    // The length is worked out without building the text, by adding the lengths of the parts: "ab"
    // joined with "cde" pushes 2, then 3, and Add leaves 5. Every part after the first drops one
    // counter, so a single counter is left, which is just what the request wants.
    if (request == VHcgn_asLength) {
        for (size_t i = 0; i < parts.size(); ++i) {
            if (i == 0) {
                Dispatch(parts[i], VHcgn_asLength, context);
            } else {
                Nested(parts[i], VHcgn_asLength, context);
                VHcgn_EmitOpcode(VHop_Add, segment);
                VHcfe_PopCounterStackItems(1);
            }
        }
        return;
    }
    // There is no joining instruction. The parts are written one after another to the same place,
    // either the output directly or one intermediate buffer that FinishText takes back whole.
    OpenTextFor(request, segment);
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i == 0)
            Dispatch(parts[i], VHcgn_toCurrentOutput, context);
        else
            Nested(parts[i], VHcgn_toCurrentOutput, context);
    }
    FinishText(request, segment);
}

// Generates a node's value and delivers it as the request asks: written to the output, or left as
// one item on the stack that PushFor names for that request. Most cases produce the value in its
// natural form and pass it to FinishCounter, FinishString or FinishText for conversion. A new case
// must do the same, or leave the right item itself, because callers pop without checking. Kinds
// without a case are tried as markup values and then as binary operators.
void Dispatch(Node* node, uint32_t request, VHcgn_codeGenContext* context) {
    int32_t segment = Segment(context);
    // An error node emits no code. Its error belongs to an earlier stage, and only the push that
    // the caller relies on is recorded.
    if (!node || VHcex_IsErrorNode(node)) {
        PushFor(request);
        return;
    }
    switch (node->kind) {
    case VHcptt_kindNumericLiteral:
        VHcgn_EmitPushConstant(Number(node), segment);
        VHcfe_PushCounterStackItem();
        FinishCounter(request, segment);
        return;
    case VHcptt_kindSwitchLiteral:
        // Reduced to exactly 1 or 0, so a literal holding 5 is pushed as 1.
        VHcgn_EmitPushConstant(Number(node) ? 1 : 0, segment);
        VHcfe_PushCounterStackItem();
        FinishCounter(request, segment);
        return;
    case VHcptt_kindNumericText: {
        int32_t value = 0;
        VHcfe_ParseIntegerLiteral(VHcex_LiteralText(node), VHcex_LiteralLength(node), &value);
        VHcgn_EmitPushConstant(static_cast<uint32_t>(value), segment);
        VHcfe_PushCounterStackItem();
        FinishCounter(request, segment);
        return;
    }
    case VHcptt_kindStringLiteral: StringLiteralNode(node, request, context); return;
    case VHcex_nodeFormattedString: {
        // A single %d(name) item read as a number is the counter itself.
        const char* text = VHcex_LiteralText(node);
        size_t length = VHcex_LiteralLength(node);
        OpenTextFor(request, segment);
        VHcex_CompileFormattedStringLiteral(text, length, VHcex_FormattedLine(node), context);
        FinishText(request, segment);
        return;
    }
    case VHcptt_kindValue: Dispatch(VHcex_ValueExpression(node), request, context); return;
    case VHcex_nodeTake:
    case VHcex_nodeDrop: VHcgn_GenerateTakeOrDrop(node, request, context); return;
    case VHcex_nodePatternRunTimeText: Dispatch(VHcex_WrappedValue(node), request, context); return;
    case VHcex_nodeStringToNumber:
        // No conversion instruction appears here because the request does the work: a string
        // operand asked for as a counter ends in FinishString, which emits StringToNumber, while a
        // numeric operand is left as it is.
        Dispatch(VHcex_Operand(node), VHcgn_asCounter, context);
        FinishCounter(request, segment);
        return;
    case VHcex_nodeIdentity: Dispatch(VHcex_Operand(node), request, context); return;
    case VHcex_nodeUnaryPlus:
        Dispatch(VHcex_Operand(node), VHcgn_asCounter, context);
        FinishCounter(request, segment);
        return;
    case VHcex_nodeNegate:
    case VHcex_nodeComplement:
        Dispatch(VHcex_Operand(node), VHcgn_asCounter, context);
        // Both instructions replace the top counter, so the recorded depth stays the same.
        VHcgn_EmitOpcode(node->kind == VHcex_nodeNegate ? VHop_Negate : VHop_Complement, segment);
        FinishCounter(request, segment);
        return;
    case VHcex_nodeLengthOf:
        // The operand is asked for its length, which arrives as a counter, and that counter is
        // then delivered for the outer request. The length of "abc" written to the output
        // therefore appears as the digit 3.
        Dispatch(VHcex_Operand(node), VHcgn_asLength, context);
        FinishCounter(request, segment);
        return;
    case VHcex_nodeBase:
    case VHcex_nodeBinary:
        // string BASE b: the digits read in base b; BINARY string: the bytes
        // read in the byte order below them.
        Dispatch(VHcex_Left(node), VHcgn_asString, context);
        // The string is on the string stack and the base or byte order on the counter stack. The
        // instruction takes both and leaves its number where the counter was, so only the string
        // is popped from the record before FinishCounter.
        Nested(VHcex_Right(node), VHcgn_asCounter, context);
        VHcgn_EmitOpcode(node->kind == VHcex_nodeBase ? VHop_ConvertBase : VHop_ConvertBinary,
                         segment);
        VHcfe_PopStringStackItems(1);
        FinishCounter(request, segment);
        return;
    case VHcex_nodeSystemCall:
        // SYSTEM-CALL command: the command's exit status.
        Dispatch(VHcex_Operand(node), VHcgn_asString, context);
        // The command string is used up and the status is new on the counter stack, hence one pop
        // and one push in the record.
        VHcgn_EmitOpcode(VHop_SystemCall, segment);
        VHcfe_PopStringStackItems(1);
        VHcfe_PushCounterStackItem();
        FinishCounter(request, segment);
        return;
    case VHcex_nodeJoin: Join(node, request, context); return;
    case VHcex_nodeRepeated: {
        // s REPEATED n
        Node* s = VHcex_Left(node);
        Node* n = VHcex_Right(node);
        // As with JOIN, a length needs no text: "ab" REPEATED 3 pushes 2 and 3, and Multiply
        // leaves 6.
        if (request == VHcgn_asLength) {
            Dispatch(s, VHcgn_asLength, context);
            Nested(n, VHcgn_asCounter, context);
            VHcgn_EmitOpcode(VHop_Multiply, segment);
            VHcfe_PopCounterStackItems(1);
            return;
        }
        Dispatch(s, VHcgn_asString, context);
        Nested(n, VHcgn_asCounter, context);
        // For an output request the repetitions are written straight out, using up both the string
        // and the count. Otherwise RepeatString replaces the string and uses up the count, so one
        // string remains for FinishString.
        if (ToOutput(request)) {
            VHcgn_EmitOpcode(VHop_WriteRepeated, segment);
            VHcfe_PopStringStackItems(1);
            VHcfe_PopCounterStackItems(1);
            return;
        }
        VHcgn_EmitOpcode(VHop_RepeatString, segment);
        VHcfe_PopCounterStackItems(1);
        FinishString(request, segment);
        return;
    }
    case VHcex_nodeOpaqueReference: {
        // An opaque value: the undefined one for the null value, a copy of
        // a value kept on the opaque-value stack (a value argument), or a
        // copy of the shelf item's.
        if (request != VHcgn_asOpaque) {
            CannotServe(request, __LINE__);
            return;
        }
        VHcfe_symbolEntry* entry = VHcex_ShelfEntry(node);
        VHcfe_definition* d =
            entry ? VHcfe_FindVisibleDefinition(entry, VHcfe_shelfOpaque, VHcfe_shelfOpaque)
                  : nullptr;
        if (!entry) {
            VHcgn_EmitOpcode(VHop_PushUndefinedOpaque, segment);
        } else if (d && (d->flags & VHcfe_defOpaqueItem)) {
            // Same choice as in PushCounterValue, on the opaque stack: copy by depth when the
            // definition is a stack item, otherwise read the shelf item. The single push after the
            // branches covers all three of them.
            if (VHcex_ShelfIndexer(node)) {
                VHcfe_ReportSyntaxError(
                    "A value kept on the opaque-value stack has one item and cannot be indexed.");
                VHcfe_PopNodeTemporary(nullptr);
            }
            VHcgn_EmitOptionalArgumentCheck(entry, VHcfe_shelfOpaque, context);
            int32_t depth =
                VHcfe_DefinitionSlotIndex(entry, VHcfe_shelfOpaque, VHcfe_shelfOpaque, 0);
            VHcgn_EmitOpcode1(VHop_PickOpaque, static_cast<uint32_t>(depth < 0 ? 0 : depth),
                              segment);
        } else {
            VHcfe_MarkShelfUsed(entry, VHcfe_shelfOpaque);
            ReadItem(VHop_PushOpaqueItemCopy, entry, VHcfe_shelfOpaque, VHcex_ShelfIndexer(node),
                     context);
        }
        VHcfe_PushOpaqueStackItem();
        return;
    }
    case VHcex_nodeCounterReference:
    case VHcex_nodeSwitchReference: {
        PushCounterValue(VHcex_ShelfEntry(node), ShelfTypeOfNodeKind(node->kind),
                         VHcex_ShelfIndexer(node), context);
        FinishCounter(request, segment);
        return;
    }
    case VHcex_nodeFunctionCall: {
        // A function call's result; a source that a function returns is
        // written out as text.
        uint32_t kind = VHcgn_GenerateCallResult(node, context);
        // A returned source is not a finished value. It is copied as text into the output or a
        // buffer, and FinishText converts that text where a number, length or string is wanted.
        if (kind == VHcgn_returnSource) {
            OpenTextFor(request, segment);
            VHcgn_EmitOpcode(VHop_OutputExternalSource, segment);
            FinishText(request, segment);
            return;
        }
        FinishResult(kind, request, segment);
        return;
    }
    case VHcex_kindInputSource: {
        // The rest of an input source, read as text.
        uint32_t keyword = VHcex_SourceKeyword(node);
        // Reading #CURRENT-INPUT is accepted without a report only when it goes to the output of
        // an action. Code is still generated after the report, so the stacks stay in step.
        if (keyword == VHcfe_kwH_CURRENT_INPUT && request != VHcgn_toOutputOfAction)
            VHcgn_ReportCurrentInputTooComplex(request, node->line);
        OpenTextFor(request, segment);
        VHcgn_EmitOpcode(keyword == VHcfe_kwH_MAIN_INPUT      ? VHop_CopyMainInput
                         : keyword == VHcfe_kwH_PROCESS_INPUT ? VHop_CopyProcessInput
                                                              : VHop_CopyCurrentInput,
                         segment);
        FinishText(request, segment);
        return;
    }
    case VHcex_kindPatternVariableRef: {
        // A pattern variable: its captured text, the number it holds, or its length.
        uint32_t slot = VHcex_VariableSlot(node);
        uint32_t reference = VHcex_VariableReference(node);
        // Numbers and lengths are read from the capture by one instruction, with no buffer in
        // between. Each leaves a counter, which is already what the request wants, so
        // FinishCounter is not called.
        if (request == VHcgn_asCounter || request == VHcgn_asLength) {
            VHcgn_EmitOpcode2(
                request == VHcgn_asCounter ? VHop_PushCapturedNumber : VHop_PushCapturedLength,
                slot, reference, segment);
            VHcfe_PushCounterStackItem();
            return;
        }
        OpenTextFor(request, segment);
        VHcgn_EmitOpcode4(VHop_OutputCapture, slot, reference, 0x402, 0xffffffffu, segment);
        FinishText(request, segment);
        return;
    }
    case VHcex_nodeStreamReference: {
        VHcfe_symbolEntry* entry = VHcex_ShelfEntry(node);
        // Must be settled before the shelf is marked as used and an operand is built, because
        // Encode reports an error for a name that lives on a stack.
        if (IsStackString(entry)) {
            if (VHcex_ShelfIndexer(node)) {
                VHcfe_ReportSyntaxError(
                    "A value kept on the string stack has one item and cannot be indexed.");
                VHcfe_PopNodeTemporary(nullptr);
            }
            PickStackString(entry, context);
            FinishString(request, segment);
            return;
        }
        VHcfe_MarkShelfUsed(entry, VHcfe_shelfStream);
        Node* selector = VHcex_ShelfIndexer(node);
        // Writing and measuring have instructions of their own that act on the stored stream
        // value, so its text is not put on the string stack first. String and counter requests do
        // push it and let FinishString convert it.
        if (ToOutput(request)) {
            ReadItem(VHop_WriteStreamValue, entry, VHcfe_shelfStream, selector, context);
            return;
        }
        if (request == VHcgn_asLength) {
            ReadItem(VHop_PushStreamLength, entry, VHcfe_shelfStream, selector, context);
            VHcfe_PushCounterStackItem();
            return;
        }
        ReadItem(VHop_PushStreamValue, entry, VHcfe_shelfStream, selector, context);
        VHcfe_PushStringStackItem();
        FinishString(request, segment);
        return;
    }
    case VHcex_nodeItemOf: {
        // ITEM OF a shelf: w1 the reference kind, w2 the symbol, w3 the selector.
        uint32_t type = ShelfTypeOfNodeKind(VHcex_ObjectKind(node));
        if (type == 0) {
            CannotServe(request, __LINE__);
            return;
        }
        ReadItem(VHop_PushItemNumber, VHcex_ObjectEntry(node), type, VHcex_ObjectSelector(node),
                 context);
        VHcfe_PushCounterStackItem();
        FinishCounter(request, segment);
        return;
    }
    case VHcex_nodeKeyOf: {
        uint32_t type = ShelfTypeOfNodeKind(VHcex_ObjectKind(node));
        if (type == 0) {
            CannotServe(request, __LINE__);
            return;
        }
        ReadItem(VHop_PushItemKey, VHcex_ObjectEntry(node), type, VHcex_ObjectSelector(node),
                 context);
        VHcfe_PushStringStackItem();
        FinishString(request, segment);
        return;
    }
    case VHcex_nodeNumberOf: {
        uint32_t type = ShelfTypeOfNodeKind(VHcex_ObjectKind(node));
        if (type == 0) {
            CannotServe(request, __LINE__);
            return;
        }
        auto* entry = VHcex_ObjectEntry(node);
        // This test has to come first: EncodeWholeShelfOperand reports an error for a value kept
        // on a stack, although its item count is simply 1.
        if (VHcfe_IsStackShelf(entry, type, type)) {
            // A VALUE argument or a catch parameter: one value on a stack.
            VHcgn_EmitPushConstant(1, segment);
            VHcfe_PushCounterStackItem();
            FinishCounter(request, segment);
            return;
        }
        VHcgn_shelfOperand w = VHcgn_EncodeWholeShelfOperand(entry, type);
        VHcgn_EmitOpcode2(VHop_PushItemCount, w.operand, w.mode, segment);
        VHcfe_PushCounterStackItem();
        FinishCounter(request, segment);
        return;
    }
    case VHcex_nodeFormatNumber:
    case VHcex_nodeFormatString:
    case VHcex_nodeFormatStringAsNumber:
        // ConstantFormat takes the last character of the text as the item letter, so an empty
        // literal must not reach it. An empty format goes to the run-time form along with the
        // computed ones.
        if (VHcex_Left(node) && VHcex_Left(node)->kind == VHcptt_kindStringLiteral &&
            VHcex_LiteralLength(VHcex_Left(node)) > 0) {
            ConstantFormat(node, request, context);
            return;
        }
        RunTimeFormat(node, request, context);
        return;
    case VHcex_nodeFileSource:
        // FILE name: the name goes through an intermediate buffer that the
        // copy of the file's contents takes back.
        OpenTextFor(request, segment);
        VHcgn_EmitOpcode1(VHop_PushIntermediateStream, 2, segment);
        VHcfe_PushStream();
        Nested(VHcex_FileName(node), VHcgn_toCurrentOutput, context);
        VHcfe_PopStreams(1);
        VHcgn_EmitOpcode2(VHop_OutputFile, VHcex_FileMode(node), VHcex_FileBuffering(node),
                          segment);
        FinishText(request, segment);
        return;
    case VHcgn_nodeExternalFunctionInfo:
    case VHcgn_nodeOpaqueTypeInfo:
        // EXTERNAL-FUNCTION f, CREATOR OF t and their FUNCTION-LIBRARY OF.
        VHcgn_GenerateExternalInfo(node, segment);
        FinishString(request, segment);
        return;
    case VHcex_nodeDate: {
        // DATE: the template expanded at run time into a string.
        Nested(VHcex_Operand(node), VHcgn_asString, context);
        VHcgn_EmitOpcode(VHop_FormatDate, segment);
        FinishString(request, segment);
        return;
    }
    case VHcex_nodeNumberToString: Dispatch(VHcex_Operand(node), request, context); return;
    case VHcgn_nodeReferent:
    case VHcgn_nodeReferentsItem:
    case VHcgn_nodeThisReferent: VHcgn_GenerateReferentValue(node, request, context); return;
    case VHcptt_kindOperator:
        // An operator or conversion function of the program is called.
        if (uint32_t kind = VHcgn_GenerateOperatorFunctionCall(node, context)) {
            FinishResult(kind, request, segment);
            return;
        }
        VHcgn_GenerateSwitchValue(node, context);
        FinishCounter(request, segment);
        return;
    case VHcex_nodeShelfHasKey:
    case VHcptt_kindAnd:
    case VHcptt_kindOr:
    case VHcptt_kindNot:
        VHcgn_GenerateSwitchValue(node, context);
        FinishCounter(request, segment);
        return;
    default: break;
    }
    // For a length the markup generator is asked first for a direct length. If it declines, its
    // value is generated instead and the finisher derives the length.
    if (request == VHcgn_asLength && VHcgn_GenerateMarkupLength(node, context)) return;
    if (uint32_t kind = VHcgn_GenerateMarkupValue(node, context)) {
        if (kind == VHcex_typeCounter)
            FinishCounter(request, segment);
        else
            FinishString(request, segment);
        return;
    }
    if (const OperatorForms* f = FormsOf(node->kind)) {
        BinaryCounter(*f, node, request, context);
        return;
    }
    // After an earlier compile error an unexpected node is no surprise, so the push is recorded
    // and generation goes on. In a program without errors, the checks below report a pattern used
    // as a value, or stop with an internal error.
    if (!VHcfe_ProgramIsClean()) {
        PushFor(request);
        return;
    }
    if (node->kind >= VHcex_nodePatternSequence && node->kind <= VHcex_nodePatternCaseless) {
        // A pattern where a value must stand (the subject of a TAKE or DROP
        // that some shape of program put in a pattern) is the program's
        // error, not the code generator's.
        VHcfe_ReportSyntaxError("A pattern can't stand where a value is expected.");
        PushFor(request);
        return;
    }
    // Every other value the parser makes has its code above.
    Internal(__LINE__);
}

// Format items of output text.
void WritePlain(const char* text, size_t length, int32_t segment) {
    // Empty text emits nothing. One character travels inside the instruction and takes no space in
    // the constant pool; the cast keeps a byte such as 0xE9 at 233 instead of letting it become
    // negative. Longer text is stored in the pool and named by length and offset.
    if (length == 0) return;
    if (length == 1) {
        VHcgn_EmitOpcodeByte(VHop_WriteCharacter, static_cast<unsigned char>(text[0]), segment);
        return;
    }
    uint32_t offset = 0;
    VHcgn_AddConstantString(text, length, &offset);
    VHcgn_EmitOpcode2(VHop_WriteConstant, static_cast<uint32_t>(length), offset, segment);
}

void ReportPending(VHcex_formatScanner* scanner) {
    // The code is reset after reporting, so one scanner error gives one message even though this
    // is called after every piece and again on the failure paths.
    if (scanner->pendingCode == VHcex_noPendingMessage) return;
    VHcex_ReportFormatScanError(scanner);
    scanner->pendingCode = VHcex_noPendingMessage;
}

// The "(name)" after an item: the name, escapes expanded and folded.
bool ItemName(char* out, size_t* outLength, VHcex_formatScanner* scanner) {
    // The out buffer must hold at least 2049 bytes, as a name of up to 2048 is followed by a
    // terminating zero. A missing, empty or overlong name returns false. Once the parentheses have
    // been parsed they are consumed whatever happens next, so a rejected name is not scanned again
    // as text.
    char* start = nullptr;
    size_t length = 0;
    if (!VHcex_ParseParenthesisedName(&start, &length, scanner)) return false;
    // Consume "(name)" from the scanner's text.
    size_t used = static_cast<size_t>(start - scanner->text) + length + 1;
    // Escapes are expanded on a private copy with a terminating zero, which leaves the scanner's
    // own text unchanged. The copy must outlive the memcpy below, because for a name beginning
    // with "#" the expanded pointer points straight into it.
    std::vector<char> copy(start, start + length);
    copy.push_back('\0');
    scanner->text += used;
    scanner->remaining -= used;
    char* expanded = nullptr;
    size_t n = 0;
    if (copy[0] == '#') {
        expanded = copy.data();
        n = length;
    } else {
        VHcex_ExpandStringEscapes(&expanded, &n, copy.data(), length, scanner);
    }
    if (!expanded || n == 0 || n > 2048) return false;
    std::memcpy(out, expanded, n);
    out[n] = '\0';
    VHcfe_FoldInPlace(out, n);
    *outLength = n;
    return true;
}

VHcfe_symbolEntry* ItemShelf(uint32_t type, VHcex_formatScanner* scanner) {
    char name[2049];
    size_t length = 0;
    if (!ItemName(name, &length, scanner)) {
        ReportPending(scanner);
        return nullptr;
    }
    if (type == VHcfe_shelfStream && length <= 6) {
        // The item's name read as a token, so that the old stream names map.
        VHcfe_currentToken saved = VHcfe_token;
        VHcfe_token.kind = VHcfe_tokName;
        VHcfe_token.length = length;
        std::memcpy(VHcfe_token.text, name, length + 1);
        if (VHcfe_MapObsoleteStreamToken()) {
            length = VHcfe_token.length;
            std::memcpy(name, VHcfe_token.text, length + 1);
        }
        VHcfe_token = saved;
    }
    // Names beginning with "#" are looked up among the predefined shelves. If none matches, the
    // error is reported and the name still gets a definition below, so the item can be compiled
    // further without a null entry.
    if (name[0] == '#') {
        VHcfe_symbolEntry* e = VHcfe_FindPredefinedShelfByName(type, name, length);
        if (e) {
            VHcfe_CheckPredefinedShelfUse(e, type, name, length);
            return e;
        }
        VHcfe_ReportNotPredefined(type, name, length);
    }
    return VHcfe_GetOrCreateShelfDefinition(type, name, length, 1);
}

constexpr uint32_t kAllowedD = 54680, kAllowedB = 20480, kAllowedA = 17180, kAllowedI = 16664,
                   kAllowedY = 16392, kAllowedG = 16664;

void EmitCounterItem(char lower, VHcex_formatItem* item, VHcex_formatScanner* scanner,
                     int32_t segment);

// Error 2068 for an item the rule does not allow; a parenthesised name after
// it is passed over.
void ReportItemNotAllowed(char letter, VHcex_formatScanner* scanner) {
    // Named by the rule it stands in, where that is known.
    char where[64] = "the output of this program";
    if (uint32_t rule = VHcgn_CurrentRuleKeyword())
        VHcfe_Format(where, sizeof where, "'%s' rules", VHcfe_KeywordName(rule));
    char* detail = VHcfe_DetailBuffer();
    VHcfe_Format(detail, VHcfe_detailSize, "The format item '%%%c' is not valid in %s.", letter,
                 where);
    VHcfe_ReportError(VHerr_formatItemNotAllowed, detail, "");
    // Skip a parenthesised name that may follow.
    char ignored[2049];
    size_t n = 0;
    if (scanner->remaining && *scanner->text == '(') ItemName(ignored, &n, scanner);
    scanner->pendingCode = VHcex_noPendingMessage;
}

// The format items each rule kind allows, as bits of the allowed-item mask.
// A rule's keyword context carries these bits too, but some contexts hold
// bits that are there for their keywords, not for the items (a FIND rule's
// has those of %c, %q and %v): the rule's row here decides. A parse action's
// body adds %c to any rule.
constexpr uint32_t kItemC = 4, kItemQ = 64 | 128, kItemV = 256, kItemX = 512;
// The bits here, plus those of %c, %q, %v and %x, are the ones that AllowedItems restricts by
// rule. Bits outside this set pass through from the frame's mask unchanged.
constexpr uint32_t kItemsEveryRule = 1 | 2 | 8 | 16 | 32 | 1024 | 4096 | 8192 | 16384;

struct RuleItems {
    uint32_t keyword;
    uint32_t items;
};

constexpr RuleItems kRuleItems[] = {
    {VHcfe_kwELEMENT, kItemsEveryRule | kItemC | kItemQ | kItemV},
    {VHcfe_kwDATA_CONTENT, kItemsEveryRule | kItemC | kItemQ | kItemV},
    {VHcfe_kwINVALID_DATA, kItemsEveryRule | kItemC | kItemQ | kItemV},
    {VHcfe_kwSGML_COMMENT, kItemsEveryRule | kItemC | kItemQ | kItemV},
    {VHcfe_kwMARKUP_COMMENT, kItemsEveryRule | kItemC | kItemQ | kItemV},
    // INCLUDE-START and INCLUDE-END lose %c through their keyword context.
    {VHcfe_kwMARKED_SECTION, kItemsEveryRule | kItemC | kItemQ | kItemV},
    {VHcfe_kwEXTERNAL_DATA_ENTITY, kItemsEveryRule | kItemQ | kItemV},
    {VHcfe_kwEXTERNAL_ENTITY, kItemsEveryRule | kItemQ | kItemV},
    {VHcfe_kwEXTERNAL_TEXT_ENTITY, kItemsEveryRule | kItemQ | kItemV},
    {VHcfe_kwTRANSLATE, kItemsEveryRule | kItemQ | kItemV | kItemX},
    {VHcfe_kwPROCESSING_INSTRUCTION, kItemsEveryRule | kItemQ | kItemV | kItemX},
    {VHcfe_kwSGML_ERROR, kItemsEveryRule | kItemQ | kItemV | kItemX},
    {VHcfe_kwMARKUP_ERROR, kItemsEveryRule | kItemQ | kItemV | kItemX},
    {VHcfe_kwFIND, kItemsEveryRule | kItemX},
    {VHcfe_kwFIND_START, kItemsEveryRule},
    {VHcfe_kwFIND_END, kItemsEveryRule},
    {VHcfe_kwDOCUMENT_START, kItemsEveryRule},
    {VHcfe_kwDOCUMENT_END, kItemsEveryRule},
    {VHcfe_kwDTD_START, kItemsEveryRule},
    {VHcfe_kwDTD_END, kItemsEveryRule},
    {VHcfe_kwEPILOG_START, kItemsEveryRule},
    {VHcfe_kwPROLOG_END, kItemsEveryRule},
    {VHcfe_kwPROLOG_IN_ERROR, kItemsEveryRule},
    {VHcfe_kwPROCESS, kItemsEveryRule},
    {VHcfe_kwPROCESS_START, kItemsEveryRule},
    {VHcfe_kwPROCESS_END, kItemsEveryRule},
    {VHcfe_kwSGML_DECLARATION_END, kItemsEveryRule},
};

// The items the current frame allows: its mask, within the current rule's
// row (outside rules, in functions, the frame's mask alone).
uint32_t AllowedItems(const VHcgn_compileFrame* frame) {
    // A row can only take items away. The mask is combined with the row's items plus every bit
    // that is not an item bit, so an item needs both the frame and the row to allow it. In a FIND
    // rule, a mask of 4 | 1024 becomes 1024, as the row lacks 4; inside a parse body 4 is added to
    // the row and the mask stays whole.
    uint32_t mask = frame->word[VHcgn_frameKeywordContext];
    uint32_t rule = VHcgn_CurrentRuleKeyword();
    for (const RuleItems& row : kRuleItems) {
        if (row.keyword != rule) continue;
        uint32_t items = row.items;
        if (frame->word[VHcgn_frameFlags] & VHcgn_flagParseBody) items |= kItemC;
        return mask & (items | ~(kItemsEveryRule | kItemC | kItemQ | kItemV | kItemX));
    }
    return mask;
}

// The markup items: %c (the content), %q (the element's name), %/, %[ and
// %] (line-breaking signals), where the rule allows them.
void CompileMarkupItem(char letter, char lower, VHcex_formatItem* item,
                       VHcex_formatScanner* scanner, VHcgn_codeGenContext* context) {
    uint32_t mask = AllowedItems(context->frame);
    // For %q either of the bits 64 and 128 is enough to be allowed. Which one is set matters
    // further down: with 64 the element name is written, without it the entity name.
    uint32_t bit = lower == 'c'   ? 4
                   : lower == 'v' ? 256
                   : lower == 'q' ? 64 | 128
                   : lower == '/' ? 4096
                   : lower == '[' ? 8192
                                  : 16384;
    if (!(mask & bit)) {
        ReportItemNotAllowed(letter, scanner);
        return;
    }
    int32_t segment = Segment(context);
    char phrase[64];
    VHcfe_Format(phrase, sizeof phrase, "with the format item '%%%c'", letter);
    // The name form of %q, in entity rules, also takes e and p, and o where
    // the entity may have a notation.
    uint32_t rule = VHcgn_CurrentRuleKeyword();
    // The two masks differ in a single bit, 32: 16729 + 32 = 16761.
    uint32_t nameForm =
        rule == VHcfe_kwEXTERNAL_DATA_ENTITY || rule == VHcfe_kwEXTERNAL_ENTITY ? 16761 : 16729;
    uint32_t modifiers = lower == 'c'   ? 1426
                         : lower == 'q' ? (mask & 64 ? 16664 : nameForm)
                         : lower == 'v' ? 17915
                                        : 0;
    if (item->modifiers && !VHcex_CheckAllowedModifiers(modifiers, item, phrase, scanner)) {
        ReportPending(scanner);
        return;
    }
    // A width of 0 is treated as no width at all: the modifier bit is removed and the width
    // becomes -1, which is also the starting value in ConstantFormat. The instructions then see
    // the same operands as for an item written without a width.
    if ((item->modifiers & VHcex_modWidth) && item->width == 0) {
        item->modifiers &= ~VHcex_modWidth;
        item->width = -1;
    }
    switch (lower) {
    case 'c': VHcgn_EmitContentItem(item->modifiers, context); break;
    case 'v': VHcgn_CompileAttributeValueItem(letter, item, scanner, context); break;
    case 'q':
        // In entity rules, the name of the entity.
        if (!(mask & 64)) {
            VHcgn_EmitEntityNameItem(item->modifiers, item->width, segment);
            return;
        }
        VHcgn_EmitOpcode2(VHop_WriteElementName, item->modifiers,
                          static_cast<uint32_t>(item->width), segment);
        break;
    case '/': VHcgn_EmitOpcode(VHop_WriteInsertionPoint, segment); break;
    case '[': VHcgn_EmitOpcode(VHop_StartHiddenText, segment); break;
    default: VHcgn_EmitOpcode(VHop_EndHiddenText, segment); break;
    }
}

void CompileItem(char letter, VHcex_formatItem* item, VHcex_formatScanner* scanner,
                 VHcgn_codeGenContext* context) {
    int32_t segment = Segment(context);
    // Letters are matched without regard to case, but the original letter is kept for messages.
    // For the counter and stream items the modifiers are checked first, then the name is read,
    // then code is emitted. The order matters because the name follows the item in the text and
    // has to be consumed on the error path too.
    char lower = static_cast<char>(letter >= 'A' && letter <= 'Z' ? letter + 32 : letter);
    char phrase[64];
    VHcfe_Format(phrase, sizeof phrase, "with the format item '%%%c'", letter);
    uint32_t allowed = 0;
    switch (lower) {
    case 'n':
    case 't':
    case '_': {
        char c = lower == 'n' ? '\n' : lower == 't' ? '\t' : ' ';
        if (!VHcex_CheckAllowedModifiers(128, item, phrase, scanner)) {
            ReportPending(scanner);
            return;
        }
        VHcgn_EmitOpcodeByte(VHop_WriteEscapeCharacter, static_cast<unsigned char>(c), segment);
        return;
    }
    case 'x': VHcgn_CompilePatternVariableItem(letter, item, scanner, context); return;
    case 'v': CompileMarkupItem(letter, lower, item, scanner, context); return;
    case 'c':
    case 'q':
    case '/':
    case '[':
    case ']': CompileMarkupItem(letter, lower, item, scanner, context); return;
    case 'd': allowed = kAllowedD; break;
    case 'b': allowed = kAllowedB; break;
    case 'a': allowed = kAllowedA; break;
    case 'i': allowed = kAllowedI; break;
    case 'y': allowed = kAllowedY; break;
    case 'g': allowed = kAllowedG; break;
    default: ReportItemNotAllowed(letter, scanner); return;
    }
    if (item->modifiers && !VHcex_CheckAllowedModifiers(allowed, item, phrase, scanner)) {
        ReportPending(scanner);
        // The item is dropped, so the name after it has to be passed over as well, or the scanner
        // would take it as plain text. A second message about that name is suppressed.
        char ignored[2049];
        size_t n = 0;
        if (scanner->remaining && *scanner->text == '(') ItemName(ignored, &n, scanner);
        scanner->pendingCode = VHcex_noPendingMessage;
        return;
    }
    if ((item->modifiers & VHcex_modWidth) && item->width == 0) {
        item->modifiers &= ~VHcex_modWidth;
        item->width = -1;
    }
    uint32_t type = lower == 'g' ? VHcfe_shelfStream : VHcfe_shelfCounter;
    VHcfe_symbolEntry* entry = ItemShelf(type, scanner);
    if (!entry) {
        if (type == VHcfe_shelfCounter) {
            VHcfe_PushCounterStackItem();
            VHcfe_PopCounterStackItems(1);
        }
        return;
    }
    VHcfe_MarkShelfUsed(entry, type);
    uint32_t bits = item->modifiers;
    uint32_t width = static_cast<uint32_t>(item->width);
    // A value on the string stack has no shelf operand, so it is copied to the top and written
    // from there. This must be tested before EncodeShelfItemOperand, which would report an error
    // for it.
    if (lower == 'g' && IsStackString(entry)) {
        PickStackString(entry, context);
        if (!bits)
            VHcgn_EmitOpcode(VHop_WriteString, segment);
        else
            VHcgn_EmitOpcode2(VHop_WriteStringPadded, bits, width, segment);
        VHcfe_PopStringStackItems(1);
        return;
    }
    if (lower == 'g') {
        VHcgn_shelfOperand w = VHcgn_EncodeShelfItemOperand(entry, type);
        if (!bits) {
            VHcgn_EmitOpcode2(VHop_WriteStreamValue, w.operand, w.mode, segment);
        } else {
            VHcgn_EmitOpcode2(VHop_PushStreamValue, w.operand, w.mode, segment);
            VHcgn_EmitOpcode2(VHop_WriteStringPadded, bits, width, segment);
        }
        return;
    }
    // Pushes the counter that EmitCounterItem takes off again, so the item leaves the recorded
    // stacks as it found them.
    PushCounterValue(entry, type, nullptr, context);
    EmitCounterItem(lower, item, scanner, segment);
}

// FORMAT whose format string is computed: the item is read from the string
// at run time (FormatCounter for a counter value; FormatStringAsNumber for a string value under
// any numeric or g item; FormatString for a string under a g item).
void RunTimeFormat(Node* node, uint32_t request, VHcgn_codeGenContext* context) {
    int32_t segment = Segment(context);
    Node* format = VHcex_Left(node);
    Node* value = VHcex_Right(node);
    // The buffer is opened before the operands, so that the formatted text lands in it. Only the
    // format is computed at run time here; the operand values still go through the ordinary
    // requests.
    OpenTextFor(request, segment);
    if (node->kind == VHcex_nodeFormatNumber) {
        Nested(value, VHcgn_asCounter, context);
        Nested(format, VHcgn_asString, context);
        VHcgn_EmitOpcode(VHop_FormatCounter, segment);
        VHcfe_PopCounterStackItems(1);
        VHcfe_PopStringStackItems(1);
    } else {
        // Both operands are on the same stack here, with the format below the value. The order of
        // these two calls is therefore part of what the instruction expects. In the branch above
        // they are on different stacks.
        Nested(format, VHcgn_asString, context);
        Nested(value, VHcgn_asString, context);
        VHcgn_EmitOpcode(
            node->kind == VHcex_nodeFormatString ? VHop_FormatString : VHop_FormatStringAsNumber,
            segment);
        VHcfe_PopStringStackItems(2);
    }
    FinishText(request, segment);
}

// The value of FORMAT with a constant format: the item compiled as in a
// string literal; the value (converted to a number where needed) first.
void ConstantFormat(Node* node, uint32_t request, VHcgn_codeGenContext* context) {
    int32_t segment = Segment(context);
    Node* format = VHcex_Left(node);
    Node* value = VHcex_Right(node);
    const char* text = VHcex_LiteralText(format);
    size_t length = VHcex_LiteralLength(format);
    // The format must not be empty; Dispatch checks that. The last character is the item letter
    // and all before it are modifiers, so a text of four characters has three modifier characters
    // and one of a single character has none, which skips the parsing.
    char letter = text[length - 1];
    char lower = static_cast<char>(letter >= 'A' && letter <= 'Z' ? letter + 32 : letter);
    uint32_t allowed = lower == 'd'   ? kAllowedD
                       : lower == 'b' ? kAllowedB
                       : lower == 'a' ? kAllowedA
                       : lower == 'i' ? kAllowedI
                       : lower == 'y' ? kAllowedY
                                      : kAllowedG;
    std::vector<char> modifiers(text, text + length - 1);
    modifiers.push_back('\0');
    VHcex_formatScanner scanner;
    VHcex_InitFormatScanner(&scanner);
    // No source text is being scanned, so the scanner is set up only to carry the line number and
    // any pending error for the modifier parser.
    scanner.firstLine = scanner.secondLine = node->line;
    VHcex_formatItem item{0, -1, 0, 0};
    char phrase[64];
    VHcfe_Format(phrase, sizeof phrase, "with the format item '%%%c'", letter);
    if (length > 1)
        VHcex_ParseFormatModifiers(modifiers.data(), length - 1, allowed, phrase, &item, &scanner);
    ReportPending(&scanner);
    if ((item.modifiers & VHcex_modWidth) && item.width == 0) {
        item.modifiers &= ~VHcex_modWidth;
        item.width = -1;
    }
    OpenTextFor(request, segment);
    // The letter, not the node's kind, decides how the value is asked for. Under g it is wanted as
    // a string. Under any other letter it is wanted as a counter, so a string value is converted
    // by its own finisher before the item is written.
    if (lower == 'g') {
        Dispatch(value, VHcgn_asString, context);
        if (item.modifiers)
            VHcgn_EmitOpcode2(VHop_WriteStringPadded, item.modifiers,
                              static_cast<uint32_t>(item.width), segment);
        else
            VHcgn_EmitOpcode(VHop_WriteString, segment);
        VHcfe_PopStringStackItems(1);
    } else {
        Dispatch(value, VHcgn_asCounter, context);
        EmitCounterItem(lower, &item, &scanner, segment);
    }
    FinishText(request, segment);
}

// A counter item's instruction; the value is on the counter stack and is
// taken by it.
void EmitCounterItem(char lower, VHcex_formatItem* item, VHcex_formatScanner* scanner,
                     int32_t segment) {
    // The caller must have recorded one counter, and it is dropped at the end on every path,
    // including those that report an error and write nothing. In the operands an absent width is
    // -1, seen as 0xFFFFFFFF.
    uint32_t bits = item->modifiers;
    uint32_t width = static_cast<uint32_t>(item->width);
    switch (lower) {
    case 'a': VHcgn_EmitOpcode2(VHop_WriteLetters, bits, width, segment); break;
    case 'i': VHcgn_EmitOpcode2(VHop_WriteRoman, bits, width, segment); break;
    case 'y':
        // The symbols it writes come from a SYMBOL declaration.
        ++*VHcfe_YFormatItemCount();
        VHcgn_EmitOpcode2(VHop_WriteSymbol, bits, width, segment);
        break;
    case 'b': {
        if (!(bits & VHcex_modDigits) && !(bits & VHcex_modWidth)) {
            VHcgn_EmitOpcode(VHop_WriteByte, segment);
            break;
        }
        // Without a digits modifier the operand is 0xFFFFFFFF. Otherwise it is brought into the
        // range 0 to 3: 2 stays 2, and 6 becomes 6 & 3 = 2.
        uint32_t digits = (bits & VHcex_modDigits)
                              ? (item->digits > 3 ? item->digits & 3 : item->digits)
                              : 0xFFFFFFFFu;
        // A missing width counts as 1. A width above 4 is reported, and the instruction is still
        // emitted so that generation can go on.
        uint32_t w2 = (bits & VHcex_modWidth) ? width : 1;
        if (w2 > 4) {
            char* detail = VHcfe_DetailBuffer();
            VHcfe_FormatText(detail, VHcfe_detailSize, VHcfe_Text(VHmsg_valueRangeDetail),
                             "field width", 0UL, 4UL, static_cast<unsigned long>(w2));
            VHcfe_ReportError(VHerr_invalidModifierValue, detail, "");
        }
        VHcgn_EmitOpcode3(VHop_WriteBinary, bits, w2, digits, segment);
        break;
    }
    default: {
        if (!bits) {
            VHcgn_EmitOpcode(VHop_WriteDecimalPlain, segment);
            break;
        }
        // A rejected combination of modifiers writes nothing, but control still reaches the pop at
        // the end, so the counter does not stay recorded.
        if (!VHcex_CheckFormatModifiers(item, 'd', "", scanner)) {
            ReportPending(scanner);
            break;
        }
        if (bits & VHcex_modRadix)
            VHcgn_EmitOpcode4(VHop_WriteRadix, bits, width, item->digits, item->radix, segment);
        else
            VHcgn_EmitOpcode3(VHop_WriteDecimal, bits, width, item->digits, segment);
        break;
    }
    }
    VHcfe_PopCounterStackItems(1);
}

}  // namespace

uint32_t VHcgn_GlobalShelfOperandKind(uint32_t type) {
    switch (type) {
    case VHcfe_shelfCounter: return 1;
    case VHcfe_shelfOpaque: return 2;
    case VHcfe_shelfStream: return 3;
    case VHcfe_shelfSwitch: return 4;
    default: return 0;
    }
}

uint32_t VHcgn_LocalShelfOperandKind(uint32_t type) {
    uint32_t k = VHcgn_GlobalShelfOperandKind(type);
    // Local kinds follow the four global ones, so a local counter is 1 + 4 = 5 and a local stream
    // 3 + 4 = 7. An unknown type stays 0 instead of turning into 4, which is the global switch.
    return k ? k + 4 : 0;
}

namespace {

// The family of the visible definition: default, by number, by key, whole.
VHcgn_shelfOperand Encode(VHcfe_symbolEntry* entry, uint32_t type, uint32_t variant) {
    static constexpr uint32_t globalModes[5] = {1, 5, 8, 11, 1};
    static constexpr uint32_t localModes[5] = {2, 6, 9, 12, 2};
    VHcfe_definition* d = entry ? VHcfe_FindVisibleDefinition(entry, type, type) : nullptr;
    // A shelf without a usable definition is possible only after a compile error. Shelf number 0
    // is then returned as a placeholder, so callers can keep emitting without a check of their
    // own.
    if (!d || !d->descriptor) {
        if (VHcfe_ProgramIsClean()) Internal(__LINE__);
        return {VHcgn_OperandWord(VHcgn_GlobalShelfOperandKind(type), 0), globalModes[variant]};
    }
    if (VHcfe_IsStackShelf(entry, type, type)) {
        // A VALUE argument or a catch parameter is one value on a stack:
        // it has no items, keys or shelf of its own to act on.
        char* detail = VHcfe_DetailBuffer();
        VHcfe_Format(detail, VHcfe_detailSize, "For %s '%.*s'.", VHcfe_ShelfTypeName(type),
                     static_cast<int>(entry->length > 100 ? 100 : entry->length), entry->name);
        VHcfe_ReportError(VHerr_actionOnConstantParameter, detail, "");
        return {VHcgn_OperandWord(VHcgn_GlobalShelfOperandKind(type), 0), globalModes[variant]};
    }
    const uint32_t number = d->descriptor->info.number;
    // Tested before the local and global flags, because an alias is reached through its slot and
    // not through the shelf's own number, which is why the operand's number is 0 here.
    if (d->flags & VHcfe_defNameBound) {
        // An alias (USING, REPEAT OVER): an entry of the item-reference stack,
        // counted from its top.
        static constexpr uint32_t boundModes[5] = {3, 7, 10, 13, 4};
        int32_t slot = VHcfe_DefinitionSlotIndex(entry, type, type, 1);
        return {VHcgn_OperandWord(VHcgn_GlobalShelfOperandKind(type), 0),
                VHcgn_ModeWord(static_cast<uint32_t>(slot < 0 ? 0 : slot), boundModes[variant])};
    }
    // For a shelf that is not an alias, the default item and the lastmost one are addressed alike.
    // Only aliases have a separate mode for lastmost, 4 against 3.
    if (variant == 4) variant = 0;
    if (d->flags & VHcfe_defLocal) {
        // A local shelf needs both its number, in the operand, and its slot, in the mode word. A
        // global one is found by number alone.
        int32_t slot = VHcfe_DefinitionSlotIndex(entry, type, type, 0);
        return {VHcgn_OperandWord(VHcgn_LocalShelfOperandKind(type), number),
                VHcgn_ModeWord(static_cast<uint32_t>(slot), localModes[variant])};
    }
    if (d->flags & VHcfe_defGlobal)
        return {VHcgn_OperandWord(VHcgn_GlobalShelfOperandKind(type), number),
                globalModes[variant]};
    if (VHcfe_ProgramIsClean()) Internal(__LINE__);
    return {VHcgn_OperandWord(VHcgn_GlobalShelfOperandKind(type), 0), globalModes[variant]};
}

}  // namespace

VHcgn_shelfOperand VHcgn_EncodeShelfItemOperand(VHcfe_symbolEntry* entry, uint32_t type) {
    return Encode(entry, type, 0);
}

VHcgn_shelfOperand VHcgn_EncodeWholeShelfOperand(VHcfe_symbolEntry* entry, uint32_t type) {
    return Encode(entry, type, 3);
}

VHcgn_shelfOperand VHcgn_GenerateShelfReference(VHcfe_symbolEntry* entry, uint32_t type,
                                                Node* selector, VHcgn_codeGenContext* context) {
    // Emits the selector's code and returns the operand for the instruction that is to use it.
    // That instruction has to follow while the selector is still on top of its stack, a counter
    // for an item number and a string for a key. The caller then releases the selector's
    // temporary; this function does not.
    VHcgn_EmitOptionalArgumentCheck(entry, type, context);
    if (!selector) return Encode(entry, type, 0);
    if (selector->kind == VHcex_nodeLastmostIndexer) return Encode(entry, type, 4);
    if (selector->kind == VHcex_nodeItemIndexer) {
        Dispatch(VHcex_Operand(selector), VHcgn_asCounter, context);
        return Encode(entry, type, 1);
    }
    Dispatch(VHcex_Operand(selector), VHcgn_asString, context);
    return Encode(entry, type, 2);
}

void VHcgn_GenerateValue(Node* node, uint32_t request, VHcgn_codeGenContext* context) {
    Dispatch(node, request, context);
}

void VHcgn_GenerateSwitchValue(Node* test, VHcgn_codeGenContext* context) {
    int32_t segment = Segment(context);
    if (test && test->kind == VHcptt_kindValue) test = VHcex_ValueExpression(test);
    if (!test || VHcex_IsErrorNode(test)) {
        VHcfe_PushCounterStackItem();
        return;
    }
    if (test->kind == VHcptt_kindSwitchLiteral) {
        VHcgn_EmitPushConstant(Number(test) ? 1 : 0, segment);
        VHcfe_PushCounterStackItem();
        return;
    }
    // An ordinary switch needs no jumps: its stored value is pushed as it is. #FIRST and #LAST in
    // a REPEAT OVER are comparisons, so they go on to the shelf test.
    if (test->kind == VHcex_nodeSwitchReference && !IsFirstOrLast(test)) {
        PushCounterValue(VHcex_ShelfEntry(test), VHcfe_shelfSwitch, VHcex_ShelfIndexer(test),
                         context);
        return;
    }
    VHcgn_jumpChain t = 0, f = 0;
    // Turns the two jump chains into a value. The emitted order is: test, push 1, jump to the end,
    // push 0, end. True jumps are patched to the first push and false jumps to the second. Only
    // one of the two pushes runs, so a single counter is recorded.
    if (VHcgn_GenerateShelfTest(test, context, &t, &f)) {
        // 1 when true, 0 when false.
        VHcgn_PatchJumpChain(t, VHcgn_GetCodePosition(segment), segment);
        VHcgn_EmitPushConstant(1, segment);
        VHcgn_jumpChain done = 0;
        VHcgn_EmitOpcodeWithJumpSlot(VHop_Jump, &done, segment);
        VHcgn_PatchJumpChain(f, VHcgn_GetCodePosition(segment), segment);
        VHcgn_EmitPushConstant(0, segment);
        VHcgn_PatchJumpChain(done, VHcgn_GetCodePosition(segment), segment);
        VHcfe_PushCounterStackItem();
        return;
    }
    VHcgn_GenerateCondition(test, 3, context, &t, &f);
}

// Returns 1 after emitting the test with its jumps added to the two chains, or 0 with nothing
// emitted when the node is not one of these tests. Callers depend on the second part, as they then
// generate the condition in another way.
int VHcgn_GenerateShelfTest(Node* test, VHcgn_codeGenContext* context, uint32_t* whenTrue,
                            uint32_t* whenFalse) {
    if (test && test->kind == VHcptt_kindValue) test = VHcex_ValueExpression(test);
    if (!test) return 0;
    int32_t segment = Segment(context);
    if (test->kind == VHcex_nodeShelfHasKey) {
        // HAS KEY: w1 the reference kind, w2 the symbol, w3 the key expression.
        uint32_t type = ShelfTypeOfNodeKind(VHcex_ObjectKind(test));
        VHcfe_symbolEntry* entry = VHcex_ObjectEntry(test);
        // The key has to be on the string stack before the branch, which takes it. The shelf is
        // addressed as a whole because the question is about all its items.
        Dispatch(VHcex_HasKeyString(test), VHcgn_asString, context);
        VHcgn_shelfOperand w = VHcgn_EncodeWholeShelfOperand(entry, type);
        VHcgn_EmitBranch2(VHop_BranchIfHasKey, w.operand, w.mode, whenTrue, whenFalse, segment);
        VHcfe_PopStringStackItems(1);
        return 1;
    }
    if (test->kind == VHcex_nodeShelfKeyed) {
        // IS KEYED: w2 the symbol, w3 the item selector.
        uint32_t type = ShelfTypeOfNodeKind(VHcex_ObjectKind(test));
        auto* entry = VHcex_ObjectEntry(test);
        Node* selector = VHcex_ObjectSelector(test);
        VHcfe_MarkShelfUsed(entry, type);
        VHcgn_shelfOperand w = VHcgn_GenerateShelfReference(entry, type, selector, context);
        VHcgn_EmitBranch2(VHop_BranchIfItemHasKey, w.operand, w.mode, whenTrue, whenFalse, segment);
        VHcfe_PopNodeTemporary(selector);
        return 1;
    }
    if (test->kind == VHcex_nodeStreamHasName || test->kind == VHcex_nodeStreamTest) {
        // HAS NAME (a file or a referent) and the state tests of a stream.
        Node* stream = VHcex_Operand(test);
        VHcfe_symbolEntry* entry = VHcex_ShelfEntry(stream);
        Node* selector = VHcex_ShelfIndexer(stream);
        VHcfe_MarkShelfUsed(entry, VHcfe_shelfStream);
        VHcgn_shelfOperand w =
            VHcgn_GenerateShelfReference(entry, VHcfe_shelfStream, selector, context);
        if (test->kind == VHcex_nodeStreamHasName) {
            VHcgn_EmitBranch2(VHop_BranchOnAttachment, w.operand, w.mode, whenTrue, whenFalse,
                              segment);
            VHcfe_PopNodeTemporary(selector);
            return 1;
        }
        const uint32_t mask = VHcex_StreamTestBits(test);
        VHcgn_EmitOpcode2(VHop_PushStreamStatus, w.operand, w.mode, segment);
        VHcfe_PopNodeTemporary(selector);
        VHcfe_PushCounterStackItem();
        // Keeps only the asked states. With mask 6 and status 2 the result is 2: AND compares it
        // with 6 and fails, OR compares it with 0 and holds because they differ.
        VHcgn_EmitOpcode1(VHop_BitAndConstant, mask, segment);
        // AND: every state given; one state or OR: any of them.
        if (VHcex_StreamTestConnector(test) == VHcfe_kwAND) {
            VHcgn_EmitPushConstant(mask, segment);
            VHcgn_EmitBranch0(VHop_BranchIfEqual, whenTrue, whenFalse, segment);
        } else {
            VHcgn_EmitPushConstant(0, segment);
            // The chains are passed in swapped order, because equality with 0 is the false outcome
            // here. The constant is used up by the branch at once and is not recorded, so only the
            // status counter is popped afterwards.
            VHcgn_EmitBranch0(VHop_BranchIfEqual, whenFalse, whenTrue, segment);
        }
        VHcfe_PopCounterStackItems(1);
        return 1;
    }
    if (test->kind == VHcex_nodeSwitchReference && IsFirstOrLast(test)) {
        // #FIRST and #LAST of a REPEAT OVER: #ITEM against 1 or #SIZE.
        bool first = VHcex_ShelfEntry(test)->number == 1;
        PushCounterValue(VHcfe_FindPredefinedShelf(VHcfe_shelfCounter, 6), VHcfe_shelfCounter,
                         nullptr, context);
        // In a third iteration over three items, #ITEM is 3: #FIRST compares it with 1 and is
        // false, #LAST compares it with #SIZE, 3, and is true. Both sides are recorded as
        // counters, so two are popped after the branch.
        if (first) {
            VHcgn_EmitPushConstant(1, segment);
            VHcfe_PushCounterStackItem();
        } else {
            PushCounterValue(VHcfe_FindPredefinedShelf(VHcfe_shelfCounter, 1), VHcfe_shelfCounter,
                             nullptr, context);
        }
        VHcgn_EmitBranch0(VHop_BranchIfEqual, whenTrue, whenFalse, segment);
        VHcfe_PopCounterStackItems(2);
        return 1;
    }
    if (test->kind == VHcex_nodeSwitchReference) {
        // A switch item: true when its value is not 0.
        VHcfe_MarkShelfUsed(VHcex_ShelfEntry(test), VHcfe_shelfSwitch);
        PushCounterValue(VHcex_ShelfEntry(test), VHcfe_shelfSwitch, VHcex_ShelfIndexer(test),
                         context);
        VHcfe_PopCounterStackItems(1);
        VHcgn_EmitPushConstant(0, segment);
        // The comparison is with 0 and the chains are swapped, so any non-zero value counts as
        // true, not just 1.
        VHcgn_EmitBranch0(VHop_BranchIfEqual, whenFalse, whenTrue, segment);
        return 1;
    }
    if (test->kind == VHcptt_kindNot) {
        // The operand is tested with chains of its own, which are handed back exchanged. Negation
        // therefore costs no instruction: a jump taken when the operand is true becomes the false
        // exit.
        uint32_t t = 0, f = 0;
        if (!VHcgn_GenerateShelfTest(VHcex_Operand(test), context, &t, &f)) return 0;
        *whenTrue = f;
        *whenFalse = t;
        return 1;
    }
    return 0;
}

void VHcex_CompileFormattedStringLiteral(const char* text, size_t length, uint32_t line,
                                         VHcgn_codeGenContext* context) {
    // Writes to whatever output is current and leaves nothing on the stacks, so a caller that
    // wants a value opens a buffer around it, as Dispatch does. The text is copied to get a
    // terminating zero, and the copy must last as long as the scanner that points into it.
    int32_t segment = Segment(context);
    std::vector<char> copy(text, text + length);
    copy.push_back('\0');
    VHcex_formatScanner scanner;
    VHcex_InitFormatScanner(&scanner);
    scanner.firstLine = scanner.secondLine = line;
    VHcex_SetScannerText(copy.data(), length, &scanner);
    for (;;) {
        char letter = 0;
        VHcex_formatItem item{};
        char* start = nullptr;
        size_t n = 0;
        // Each turn takes one piece. For an item, CompileItem also advances the same scanner past
        // the name in parentheses, so the next turn begins after it. The loop ends when no piece
        // is left, or on an error with no text remaining; after an error with text left, scanning
        // goes on so that later errors are reported too.
        int32_t r = VHcex_ScanNextPiece(&letter, line, &item, &start, &n, &scanner);
        ReportPending(&scanner);
        if (r == VHcex_pieceNone) break;
        if (r == VHcex_piecePlain)
            WritePlain(start, n, segment);
        else if (r == VHcex_pieceItem)
            CompileItem(letter, &item, &scanner, context);
        else if (r == VHcex_pieceError && scanner.remaining == 0)
            break;
    }
}

void VHcgn_EmitShelfAliasBinding(VHcfe_symbolEntry* entry, uint32_t type, Node* selector,
                                 int define, VHcgn_codeGenContext* context) {
    VHcfe_MarkShelfUsed(entry, type);
    // The reference is generated before the alias is defined, while the entry still resolves to
    // the shelf that is being bound. Defining the alias first would make the lookup in Encode find
    // the alias itself.
    VHcgn_shelfOperand w = VHcgn_GenerateShelfReference(entry, type, selector, context);
    VHcgn_EmitOpcode2(VHop_PushItemReference, w.operand, w.mode, Segment(context));
    VHcfe_PopNodeTemporary(selector);
    // The emitted instruction pushes an item reference in either case, so an entry is recorded in
    // either case. Without the nameless one, the slots of other aliases, which are counted from
    // the top, would be off by one.
    if (define)
        VHcfe_DefineLocalAlias(entry, type, type);
    else
        VHcfe_PushNameBoundEntry(nullptr, 0, 0, 0, 3);
}

// Lets other generators deliver a string that they have pushed and recorded themselves, with the
// same conversions as values generated here.
void VHcgn_FinishStringValue(uint32_t request, int32_t segment) { FinishString(request, segment); }

// The counterpart for a counter that is already pushed and recorded.
void VHcgn_FinishCounterValue(uint32_t request, int32_t segment) {
    FinishCounter(request, segment);
}
