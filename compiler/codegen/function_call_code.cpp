// Function-call code generation (see function_call_code.h).
#include "compiler/codegen/function_call_code.h"

#include <cctype>
#include <string>

#include "compiler/codegen/code_buffers.h"
#include "compiler/codegen/codegen_support.h"
#include "compiler/codegen/conditions.h"
#include "compiler/codegen/context.h"
#include "compiler/codegen/emit.h"
#include "compiler/codegen/constant_pool.h"
#include "compiler/codegen/function_bodies.h"
#include "compiler/codegen/function_definitions.h"
#include "compiler/codegen/program_tables.h"
#include "compiler/codegen/function_operators.h"
#include "compiler/expressions/operators.h"
#include "compiler/codegen/function_table.h"
#include "compiler/expressions/input_sources.h"
#include "compiler/codegen/literal_operands.h"
#include "compiler/codegen/scope_code.h"
#include "compiler/codegen/shelf_values.h"
#include "compiler/codegen/values.h"
#include "compiler/expressions/expression_parser.h"
#include "compiler/expressions/function_calls.h"
#include "compiler/expressions/nodes.h"
#include "compiler/frontend/keywords.h"
#include "compiler/frontend/parser.h"
#include "compiler/frontend/scope_stack.h"
#include "compiler/frontend/support.h"
#include "compiler/frontend/symbol_table.h"
#include "compiler/frontend/shelf_arguments.h"
#include "compiler/frontend/shelf_binding.h"
#include "compiler/frontend/tokens.h"

namespace {

using Node = VHcptt_expressionNode;
constexpr int32_t kModule = 1113;
// Pushed for a counter or switch argument that was left out and has no INITIAL. It only keeps the
// stack layout; the argument's flag bits tell that it is not a value.
constexpr uint32_t kAbsentPlaceholder = 0xFADE;

// A value of a type in a nested action info, merged after.
void Value(Node* value, uint32_t kind, VHcgn_codeGenContext* context) {
    // The value gets its own action info, so what it records is kept apart until it is merged. The
    // use mask is copied in first, so the value is generated with the enclosing action's mask.
    // Kinds 2, 3 and 4 are counter, switch and stream; the rest is opaque.
    VHcgn_actionInfo info{};
    VHcgn_ResetActionInfo(&info);
    info.word[VHcgn_infoUseMask] = context->info ? context->info->word[VHcgn_infoUseMask] : 0;
    VHcgn_codeGenContext nested{context->frame, &info};
    switch (kind) {
    case 2: VHcgn_GenerateExpressionValue(value, VHcgn_asCounter, &nested); break;
    case 3: {
        VHcgn_jumpChain t = 0, f = 0;
        VHcgn_GenerateCondition(value, 3, &nested, &t, &f);
        break;
    }
    case 4: VHcgn_GenerateExpressionValue(value, VHcgn_asString, &nested); break;
    default: VHcgn_GenerateExpressionValue(value, VHcgn_asOpaque, &nested); break;
    }
    if (context->info) VHcgn_MergeActionInfo(context->info, &info);
}

void Absent(const VHcgn_argumentRecord* a, VHcgn_codeGenContext* context) {
    // An argument left out still takes its place on the stack that its kind uses, so the callee
    // finds the other arguments at the same depth either way.
    int32_t segment = VHcgn_FrameSegment(context->frame);
    VHcgn_literal literal;
    switch (a->shelfKind) {
    case 2:
    case 3:
        // Switches share the counter stack, so both kinds push one constant: the INITIAL value or
        // the placeholder.
        VHcgn_EmitPushConstant(
            a->hasInitial ? static_cast<uint32_t>(a->initialValue) : kAbsentPlaceholder, segment);
        VHcfe_PushCounterStackItem();
        return;
    case 4:
        literal.kind = VHcgn_nodeString;
        // For a STREAM argument, initialValue is the length of initialText.
        if (a->hasInitial)
            literal.text.assign(a->initialText, static_cast<size_t>(a->initialValue));
        else
            literal.text = "UNATTACHED";
        VHcgn_GenerateLiteralValue(literal, VHcgn_asString, context);
        return;
    default:
        VHcgn_EmitOpcode(VHop_PushUndefinedOpaque, segment);
        VHcfe_PushOpaqueStackItem();
        return;
    }
}

struct Counts {
    // Items per run-time stack. The totals describe the call frame to the callee and tell how many
    // compile-time items to drop after the call. add covers values only, with switches counted as
    // counters; references are counted where they are pushed.
    uint32_t counters = 0, strings = 0, opaques = 0, references = 0;
    void add(uint32_t kind, uint32_t n) {
        if (kind == 2 || kind == 3)
            counters += n;
        else if (kind == 4)
            strings += n;
        else
            opaques += n;
    }
};

// Function tracing (-ftrace): a line on #ERROR for every call, with the
// depth of calls in the built-in counter #FUNCTION-TRACE-DEPTH.
bool traceCalls = false;
// The operand numbers items from zero while the constants start at one, hence the minus one.
constexpr uint32_t kErrorStream = VHcgn_OperandWord(3, VHcgn_stError - 1);
constexpr uint32_t kTraceDepth = VHcgn_OperandWord(1, VHcgn_ctFunctionTraceDepth - 1);

void TraceText(const char* text, size_t length, int32_t segment) {
    // A single character travels inside the instruction and needs no entry in the constant pool.
    // The cast keeps characters above 127 from becoming negative.
    if (length == 1) {
        VHcgn_EmitOpcodeByte(VHop_WriteCharacter, static_cast<unsigned char>(text[0]), segment);
        return;
    }
    uint32_t offset = 0;
    VHcgn_AddConstantString(text, length, &offset);
    VHcgn_EmitOpcode2(VHop_WriteConstant, static_cast<uint32_t>(length), offset, segment);
}
void TraceText(const std::string& text, int32_t segment) {
    TraceText(text.data(), text.size(), segment);
}

void TraceOpen(int32_t segment) {
    // Each piece of trace text is wrapped in its own TraceOpen and TraceClose. The output set is
    // closed again before an argument is evaluated, so that anything the argument writes goes to
    // the program's own output and not to #ERROR. The compile-time stream count follows the push
    // and the pop.
    VHcgn_EmitOpcode2(VHop_PushStreamOutputSet, kErrorStream, 1, segment);
    VHcfe_PushStream();
}
void TraceClose(int32_t segment) {
    VHcgn_EmitOpcode(VHop_PopOutputSet, segment);
    VHcfe_PopStreams(1);
}

// Writes the value on top of its stack without consuming it.
void TraceValue(uint32_t kind, int32_t segment) {
    switch (kind) {
    case 2:
        // Pick copies the item at depth 0 and the write uses up the copy, so the argument itself
        // stays in place for the call.
        VHcgn_EmitOpcode1(VHop_PickCounter, 0, segment);
        VHcgn_EmitOpcode(VHop_WriteDecimalPlain, segment);
        break;
    case 4:
        VHcgn_EmitOpcodeByte(VHop_WriteCharacter, '"', segment);
        VHcgn_EmitOpcode1(VHop_PickString, 0, segment);
        VHcgn_EmitOpcode(VHop_WriteString, segment);
        VHcgn_EmitOpcodeByte(VHop_WriteCharacter, '"', segment);
        break;
    case 3: {
        VHcgn_jumpChain t = 0, f = 0, done = 0;
        // A switch is printed as a word: the value 1 leads to TRUE, anything else to FALSE. The
        // jump after TRUE passes over the FALSE text.
        VHcgn_EmitBranch1(VHop_BranchIfEqualConstant, 1, &t, &f, segment);
        VHcgn_PatchJumpChain(t, VHcgn_GetCodePosition(segment), segment);
        TraceText("TRUE", 4, segment);
        VHcgn_EmitOpcodeWithJumpSlot(VHop_Jump, &done, segment);
        VHcgn_PatchJumpChain(f, VHcgn_GetCodePosition(segment), segment);
        TraceText("FALSE", 5, segment);
        VHcgn_PatchJumpChain(done, VHcgn_GetCodePosition(segment), segment);
        break;
    }
    default:
        VHcgn_EmitOpcode1(VHop_PickOpaque, 0, segment);
        VHcgn_EmitOpcode(VHop_DisplayOpaque, segment);
        VHcgn_EmitOpcode(VHop_WriteString, segment);
        break;
    }
}

// A STREAM argument of a library function whose name says that it holds a
// secret (PASSWORD, PWD in any case, anywhere in the name): the trace
// writes "***" for its value, so that no password reaches the log.
bool SecretArgument(const VHcgn_functionRecord* f, const VHcgn_argumentRecord* a) {
    // Functions written in the language are not masked, and neither are arguments without a name
    // or of another kind.
    if (f->internal || a->shelfKind != 4 || !a->name) return false;
    std::string name(a->name->name, a->name->length);
    // The name is raised to capitals before the search, so "dbPassword" becomes "DBPASSWORD" and
    // matches. std::toupper needs a value in the range of unsigned char, hence the inner cast.
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name.find("PASSWORD") != std::string::npos || name.find("PWD") != std::string::npos;
}

// The shelf-reference node of a given READ-ONLY or MODIFIABLE argument.
Node* GivenReference(Node* cell) {
    // Null stands for a missing cell, an argument that was not given, one passed by value, and one
    // whose reference is an error node. GenerateCall then pushes an empty reference.
    Node* arg = cell ? VHcex_SetMember(cell) : nullptr;
    if (!arg || !VHcex_Word(arg, VHcex_fArgumentGiven) ||
        (arg->kind != VHcex_kindReadOnlyArgument && arg->kind != VHcex_kindModifiableArgument))
        return nullptr;
    Node* reference = VHcex_Child(arg, VHcex_fArgumentValue);
    return reference && !VHcex_IsErrorNode(reference) ? reference : nullptr;
}

// The temporaries of a call end: their shelves (EndLocals) and their scope frame.
void EndTemporaries(uint32_t base, uint32_t count, int32_t segment) {
    // base is the number of local shelves before the call, so the last temporary has the number
    // base + count. With 5 shelves before and 2 temporaries, the operands are 7 and 2. The scope
    // frame is left even when the program has errors, because it was entered in that case too.
    if (VHcfe_ProgramIsClean()) VHcgn_EmitOpcode2(VHop_EndLocals, base + count, count, segment);
    VHcfe_LeaveScopeFrame(nullptr);
}

std::string NameText(const VHcfe_symbolEntry* name) {
    return name ? std::string(name->name, name->length) : "";
}

}  // namespace

// Takes effect for calls whose code is generated afterwards.
void VHcgn_SetCallTrace(int32_t on) { traceCalls = on != 0; }

namespace {

// A call's code; *out receives the numbers of values its arguments take on
// each stack.
void GenerateCall(Node* call, int emit, uint32_t* temporaryCount, uint32_t* temporaryBase,
                  VHcgn_codeGenContext* context, Counts* out) {
    // The order of the steps is fixed: temporaries, flag words, arguments, then the call. The
    // callee's body counts on finding the flag words below its arguments. The compile-time stacks
    // follow each push, and the items are dropped from them after the call even if no call
    // instruction is emitted.
    VHcgn_functionRecord* f = VHcex_CallFunction(call);
    int32_t segment = VHcgn_FrameSegment(context->frame);
    // Both results are cleared first, so a caller that asks for them reads zero when the call
    // needs no temporaries.
    if (temporaryCount) *temporaryCount = 0;
    if (temporaryBase) *temporaryBase = 0;
    uint32_t* w = context->info ? context->info->word : nullptr;
    // Call class: what the callee may do to element content.
    if (w) {
        // This is the counterpart of VHcgn_SetFunctionCallClass: what the callee may do is
        // recorded for the function or action that makes the call. An unset bit marks the call as
        // open; level 1 adds nothing.
        if (!(VHcex_Word(call, VHcex_fCallClass) & 1)) {
            w[VHcgn_infoOpenCallClass] = 1;
        } else if (f->callClassLevel == 2) {
            w[VHcgn_infoContentCount] += 1;
        } else if (f->callClassLevel == 3) {
            w[VHcgn_infoPendingCount] = 1;
        }
    }
    // With emit at zero the caller makes the call by other means, so no trace is written for it.
    bool trace = traceCalls && emit && VHcfe_ProgramIsClean();
    if (trace) {
        TraceOpen(segment);
        // "|" written once for each level of calls.
        uint32_t bar = 0;
        VHcgn_AddConstantString("|", 1, &bar);
        // The depth is read when the program runs, so recursive calls are indented correctly. At
        // depth 2 the line for a function F starts with "|| ==> F (".
        VHcgn_EmitOpcode2(VHop_PushText, 1, bar, segment);
        VHcgn_EmitOpcode2(VHop_PushItemValue, kTraceDepth, 1, segment);
        VHcgn_EmitOpcode(VHop_WriteRepeated, segment);
        TraceText(" ==> " + std::string(f->nameText, f->nameLength) + " (", segment);
        TraceClose(segment);
    }
    // READ-ONLY arguments whose values live on a value stack are first
    // copied into temporary local shelves of one scope frame, which the
    // references then name; the REMAINDER argument of an external function
    // is gathered into one there. They end after the call.
    uint32_t temporaries = 0, base = 0;
    {
        auto openTemporaries = [&]() {
            // Only the first use opens the scope frame and notes how many local shelves exist;
            // later uses just count. base must be read before the first copy is made, as the
            // temporaries are numbered from base + 1.
            if (temporaries++ > 0) return;
            base = VHcfe_TotalKindItems(VHcfe_skLocalShelves);
            VHcfe_EnterScopeFrame();
        };
        uint32_t copies = 0;
        // The formal arguments and the cells of the call are walked side by side. If the cells run
        // out, cell stays null and the remaining arguments count as not given.
        Node* cell = VHcex_CallArguments(call);
        for (VHcgn_argumentRecord* a = f->arguments; a;
             a = a->next, cell = cell ? VHcex_SetNext(cell) : nullptr) {
            if (a->classBits == VHcgn_classRemainder && !f->internal && a->name) {
                // Only room in the count is taken here. The shelf itself is made further down,
                // once the values have been pushed.
                openTemporaries();
                continue;
            }
            Node* entryNode = a->classBits == VHcgn_classReadOnly ? GivenReference(cell) : nullptr;
            auto* entry = entryNode ? VHcex_ShelfEntry(entryNode) : nullptr;
            // These switches are handled by a separate routine, which builds the temporary for
            // them, so they are caught before the general test below.
            if (entry && a->shelfKind == VHcfe_shelfSwitch && VHcfe_IsFirstLastSwitch(entryNode)) {
                openTemporaries();
                VHcfe_EmitFirstLastSwitch(entryNode, context);
                ++copies;
                continue;
            }
            // What is left needs a copy only if it lives on a value stack. Other shelves, and
            // opaque ones, are referenced directly.
            if (!entry || a->shelfKind == VHcfe_shelfOpaque ||
                !VHcfe_IsStackShelf(entry, a->shelfKind, a->subtype))
                continue;
            openTemporaries();
            // The check comes before the copy because copying reads the value. If this function's
            // own OPTIONAL argument was left out, the copy would otherwise pass on the
            // placeholder.
            VHcgn_EmitOptionalArgumentCheck(entry, a->shelfKind, context);
            VHcfe_MaterializeStackShelf(entry, a->shelfKind, a->subtype, segment);
            ++copies;
        }
        // The copies take variable slots of the frame (a gathered REMAINDER
        // argument counts its own).
        if (context->info) context->info->word[VHcgn_infoRunningSize1] += copies;
    }
    // A caller that asks for the count also takes over ending the temporaries, with
    // VHcgn_EndCallTemporaries. Otherwise this is done at the end of this function.
    if (temporaryBase) *temporaryBase = base;
    if (temporaryCount) *temporaryCount = temporaries;
    Counts counts;
    // Specified bits of the OPTIONAL arguments: two bits each, sixteen to a word.
    uint32_t words = VHcgn_OptionalFlagWords(f);
    if (words) {
        uint32_t bits[64] = {};
        uint32_t wordCount = words < 64 ? words : 64;
        Node* cell = VHcex_CallArguments(call);
        for (VHcgn_argumentRecord* a = f->arguments; a;
             a = a->next, cell = cell ? VHcex_SetNext(cell) : nullptr) {
            if (!a->optional) continue;
            Node* arg = cell ? VHcex_SetMember(cell) : nullptr;
            bool given = arg && VHcex_Word(arg, VHcex_fArgumentGiven) != 0;
            // The low bit of a pair means the argument was given, the high bit that a value
            // argument has a usable value. A given value is 3, an INITIAL value 2, a value left
            // out 0, and a given reference 1.
            uint32_t pair = 0;
            if (a->classBits == VHcgn_classValue)
                pair = given ? 3 : a->hasInitial ? 2 : 0;
            else
                pair = given ? 1 : 0;
            // The index picks the word and the place in it. For index 17 and a given value the
            // word is 1 and the shift is 2, so 3 becomes 12.
            uint32_t k = a->optionalIndex;
            if (k / 16 < wordCount) bits[k / 16] |= pair << (2 * (k % 16));
        }
        // Word 0 is pushed first and so lies deepest, which is the order EmitGivenBitBranch counts
        // on.
        for (uint32_t i = 0; i < words; ++i) {
            VHcgn_EmitPushConstant(i < wordCount ? bits[i] : 0, segment);
            VHcfe_PushCounterStackItem();
        }
        counts.counters += words;
    }
    // The arguments in order.
    Node* cell = VHcex_CallArguments(call);
    bool firstArgument = true;
    for (VHcgn_argumentRecord* a = f->arguments; a;
         a = a->next, cell = cell ? VHcex_SetNext(cell) : nullptr) {
        Node* arg = cell ? VHcex_SetMember(cell) : nullptr;
        // The type and name are written before the value is generated, so if evaluating the
        // argument makes traced calls, their lines follow this text. References are not traced.
        if (trace && (a->classBits == VHcgn_classValue || a->classBits == VHcgn_classRemainder)) {
            TraceOpen(segment);
            std::string head = firstArgument ? "" : ", ";
            head += VHcgn_TypeKeywordName(a->shelfKind, a->subtype);
            head += " " + NameText(a->name) + (a->classBits == VHcgn_classRemainder ? "=(" : "=");
            TraceText(head, segment);
            TraceClose(segment);
        }
        firstArgument = false;
        switch (a->classBits) {
        case VHcgn_classValue: {
            // Given or not, one item of the argument's kind is pushed, so the count below is the
            // same in both cases.
            bool given = arg && VHcex_Word(arg, VHcex_fArgumentGiven);
            if (given)
                Value(VHcex_Child(arg, VHcex_fArgumentValue), a->shelfKind, context);
            else
                Absent(a, context);
            counts.add(a->shelfKind, 1);
            if (trace) {
                TraceOpen(segment);
                // A placeholder is on the stack in this case, so a fixed text is written in place
                // of it. An INITIAL value is traced like a given one.
                if (!given && !a->hasInitial)
                    TraceText("<UNATTACHED>", segment);
                else if (SecretArgument(f, a))
                    TraceText("\"***\"", segment);
                else
                    TraceValue(a->shelfKind, segment);
                TraceClose(segment);
            }
            break;
        }
        case VHcgn_classRemainder: {
            uint32_t n = 0;
            // The values hang on a chain that starts at the argument node itself. A node without a
            // value ends it, so an empty REMAINDER gives n = 0.
            for (Node* v = arg; v && VHcex_Word(v, VHcex_fArgumentValue);
                 v = VHcex_Child(v, VHcex_fArgumentNextValue)) {
                Value(VHcex_Child(v, VHcex_fArgumentValue), a->shelfKind, context);
                if (trace) {
                    TraceOpen(segment);
                    if (n) TraceText(", ", segment);
                    if (SecretArgument(f, a))
                        TraceText("\"***\"", segment);
                    else
                        TraceValue(a->shelfKind, segment);
                    TraceClose(segment);
                }
                ++n;
            }
            if (trace) {
                TraceOpen(segment);
                TraceText(")", segment);
                TraceClose(segment);
            }
            // The count goes on top of the last value, where GatherRemainder finds it and learns
            // how many values to collect.
            VHcgn_EmitPushConstant(n, segment);
            VHcfe_PushCounterStackItem();
            if (!f->internal && a->name) {
                // An external function receives the values as one shelf.
                VHcgn_BindRemainderShelf(a->name, a, context);
                // The values and the count now live in the shelf, so they leave the compile-time
                // stacks. Three STREAM values take away 1 counter and 3 strings; three counter
                // values take away 4 counters.
                VHcfe_PopCounterStackItems(1 + (a->shelfKind == 2 || a->shelfKind == 3 ? n : 0));
                VHcfe_PopStringStackItems(a->shelfKind == 4 ? n : 0);
                VHcfe_PopOpaqueStackItems(a->shelfKind == 5 ? n : 0);
                VHcgn_EmitShelfAliasBinding(a->name, a->shelfKind, nullptr, 0, context);
                // The external function gets one reference, so the values do not appear in the
                // counts.
                counts.references += 1;
                break;
            }
            // For an internal function the values and their count stay on the stacks. The callee
            // gathers them itself when VHcgn_BindFunctionArguments binds the argument.
            counts.counters += 1;
            counts.add(a->shelfKind, n);
            break;
        }
        default: {
            // READ-ONLY and MODIFIABLE: a reference to the shelf item on the
            // item-reference stack.
            Node* reference = GivenReference(cell);
            auto* entry =
                reference && !VHcex_IsErrorNode(reference) ? VHcex_ShelfEntry(reference) : nullptr;
            // The definition is looked up only now, after the temporaries were made, so that a
            // copied stack item is reached through its copy.
            VHcfe_definition* d =
                entry ? VHcfe_FindVisibleDefinition(entry, a->shelfKind, a->subtype) : nullptr;
            if (d &&
                (d->flags & (VHcfe_defCounterItem | VHcfe_defStringItem | VHcfe_defOpaqueItem))) {
                // A MODIFIABLE one was refused when the call was read.
                entry = nullptr;
            }
            if (entry && d) {
                VHcgn_EmitShelfAliasBinding(entry, a->shelfKind, VHcex_ShelfIndexer(reference), 0,
                                            context);
            } else {
                // An empty reference keeps one entry for each reference argument, so the ones
                // after it stay at the expected depth.
                VHcgn_EmitOpcode(VHop_PushNoReference, segment);
                VHcfe_PushNameBoundEntry(nullptr, 0, 0, 0, 3);
            }
            counts.references += 1;
            break;
        }
        }
    }
    // The line is closed after the last argument and before the call. "[E]" marks an external
    // function, which does not change the depth.
    if (trace) {
        TraceOpen(segment);
        TraceText(f->internal ? ")\n" : ")[E]\n", segment);
        TraceClose(segment);
        // The depth goes up only here, so calls made while evaluating the arguments are shown at
        // this call's own level. The matching step after the call adds 0xFFFFFFFF, which is minus
        // one in 32-bit arithmetic.
        if (f->internal) VHcgn_EmitOpcode3(VHop_AddConstantToItem, kTraceDepth, 1, 1, segment);
    }
    if (emit) {
        if (f->internal) {
            // An internal call is followed by the number of items on each stack that belong to the
            // callee. An external call carries only the function's ordinal.
            VHcgn_EmitOpcode1(VHop_Call, f->ordinal, segment);
            VHcgn_EmitCallFrameDescriptor(counts.counters, counts.strings, counts.opaques,
                                          counts.references, segment);
        } else {
            // A function that returns a source needs the mode and the buffering of this particular
            // call, so they are set just before it.
            if (f->returnKind == VHcgn_returnSource)
                VHcgn_EmitOpcode2(VHop_PrepareExternalSource,
                                  static_cast<uint32_t>(VHcex_Word(call, VHcex_fCallMode)),
                                  static_cast<uint32_t>(VHcex_Word(call, VHcex_fCallBuffering)),
                                  segment);
            VHcgn_EmitOpcode1(VHop_CallExternal, f->ordinal, segment);
        }
    }
    // The call has returned: one level less.
    if (trace && f->internal)
        VHcgn_EmitOpcode3(VHop_AddConstantToItem, kTraceDepth, 1, 0xFFFFFFFFu, segment);
    // Only the arguments are removed here. A result is added by VHcgn_GenerateCallResult, which
    // knows how the call is used.
    VHcfe_PopCounterStackItems(counts.counters);
    VHcfe_PopStringStackItems(counts.strings);
    VHcfe_PopOpaqueStackItems(counts.opaques);
    VHcfe_PopNameBoundEntries(counts.references);
    // The temporaries must outlast the call, because the references passed to it point at them.
    if (temporaries && !temporaryCount) EndTemporaries(base, temporaries, segment);
    if (out) *out = counts;
}

}  // namespace

void VHcgn_GenerateFunctionCall(Node* call, int emit, uint32_t* temporaryCount,
                                uint32_t* temporaryBase, VHcgn_codeGenContext* context) {
    GenerateCall(call, emit, temporaryCount, temporaryBase, context, nullptr);
}

void VHcgn_GenerateCallArguments(Node* call, uint32_t counts[4], uint32_t* temporaryCount,
                                 uint32_t* temporaryBase, VHcgn_codeGenContext* context) {
    // For callers that emit their own call instruction. When this returns, the argument items have
    // already left the compile-time stacks, although the code that pushes them is in place. The
    // caller works from counts, in the order counters, strings, opaques, references.
    Counts c;
    GenerateCall(call, 0, temporaryCount, temporaryBase, context, &c);
    counts[0] = c.counters;
    counts[1] = c.strings;
    counts[2] = c.opaques;
    counts[3] = c.references;
}

void VHcgn_EndCallTemporaries(uint32_t base, uint32_t count, int32_t segment) {
    // With no temporaries no scope frame was entered, so there is none to leave.
    if (count) EndTemporaries(base, count, segment);
}

uint32_t VHcgn_GenerateCallResult(Node* call, VHcgn_codeGenContext* context) {
    VHcgn_functionRecord* f = VHcex_CallFunction(call);
    // The call has dropped its arguments by the time the result is added, so the result takes
    // their place on the stack. No count is asked for, so the temporaries end inside the call.
    VHcgn_GenerateFunctionCall(call, 1, nullptr, nullptr, context);
    switch (f->returnKind) {
    case VHcgn_returnCounter:
    case VHcgn_returnSwitch: VHcfe_PushCounterStackItem(); break;
    case VHcgn_returnStream: VHcfe_PushStringStackItem(); break;
    case VHcgn_returnOpaque: VHcfe_PushOpaqueStackItem(); break;
    // A source leaves no item on the value stacks.
    case VHcgn_returnSource: break;
    default: return 0;
    }
    return f->returnKind;
}

uint32_t VHcgn_GenerateOperatorFunctionCall(Node* node, VHcgn_codeGenContext* context) {
    // Zero means that the node is not an operator backed by a function with a record, and that
    // nothing was generated. Built-in operators end here as well.
    if (!node || node->kind != VHcptt_kindOperator) return 0;
    const VHcex_operatorSignature* signature = VHcex_OperatorSignature(node);
    if (!signature || signature->builtin || !signature->function) return 0;
    VHcgn_functionRecord* f = VHcgn_OperatorFunctionRecord(signature->function);
    if (!f) return 0;
    // The operands as the arguments of a call: an infix function's two, a
    // prefix or conversion function's one (the right operand).
    Node* operands[2] = {nullptr, nullptr};
    if (f->argumentCount == 2) {
        operands[0] = VHcex_Left(node);
        operands[1] = VHcex_Right(node);
    } else {
        // A function with one argument takes the right operand, or the left one if there is no
        // right.
        operands[0] = VHcex_Right(node) ? VHcex_Right(node) : VHcex_Left(node);
    }
    auto fresh = [](uint32_t kind) {
        Node* n = VHcex_NewNode();
        n->kind = kind;
        VHcex_ClearWords(n);
        return n;
    };
    // The operator is rebuilt as an ordinary call node, so that GenerateCall treats it like a
    // written call, with argument conversion, trace and call class included.
    Node* call = fresh(VHcex_kindFunctionCall);
    VHcex_SetChild(call, VHcex_fCallFunction, f);
    VHcex_Word(call, VHcex_fCallReturnKeyword) = f->returnKeyword;
    VHcex_Word(call, VHcex_fCallClass) = f->callClassFlag & 1;
    Node** link = VHcex_ChildRef(call, VHcex_fCallArguments);
    // The limit of 2 is the size of the operand array.
    for (uint32_t i = 0; i < f->argumentCount && i < 2; ++i) {
        Node* arg = fresh(VHcex_kindValueArgument);
        VHcex_SetChild(arg, VHcex_fArgumentValue, operands[i]);
        VHcex_Word(arg, VHcex_fArgumentGiven) = 1;
        Node* cell = fresh(VHcptt_kindNew);
        VHcex_SetChild(cell, VHcex_fSetMember, arg);
        *link = cell;
        // link moves to the next-pointer of the cell just added, so the operands keep their order
        // in the list.
        link = VHcex_ChildRef(cell, VHcex_fSetNext);
    }
    return VHcgn_GenerateCallResult(call, context);
}

namespace {

// The OPTIONAL argument of the function being compiled with that name, or
// null.
const VHcgn_argumentRecord* OptionalArgumentNamed(const VHcfe_symbolEntry* entry) {
    // Entries are compared by address, not by spelling. Outside a function the list is empty and
    // the result is null, as it is for an argument that is not OPTIONAL.
    VHcgn_functionRecord* f = VHcgn_CurrentFunction();
    const VHcgn_argumentRecord* found = nullptr;
    for (const VHcgn_argumentRecord* a = f ? f->arguments : nullptr; a; a = a->next)
        if (a->name == entry && a->optional) found = a;
    return found;
}

// Branches on the given bit of an OPTIONAL argument of the function being
// compiled. The flags words are the first counter items of the function's
// frame; the pair of the k-th OPTIONAL argument has its given bit at
// 2(k mod 16).
void EmitGivenBitBranch(const VHcgn_argumentRecord* a, uint32_t* whenTrue, uint32_t* whenFalse,
                        int32_t segment) {
    // The flag words lie at the bottom of the counter items and Pick counts from the top. With 5
    // items in all, word 0 is at depth 4 and word 1 at depth 3. The total includes items the body
    // has pushed since entry, so it must be read at the moment of the branch.
    uint32_t word = a->optionalIndex / 16;
    uint32_t total = VHcfe_TotalKindItems(VHcfe_skCounterItems);
    VHcgn_EmitOpcode1(VHop_PickCounter, total - 1 - word, segment);
    // For index 17 the shift is 2, so the mask is 4: the given bit of the second pair in word 1.
    VHcgn_EmitBranch1(VHop_BranchOnMask, 1u << (2 * (a->optionalIndex % 16)), whenTrue, whenFalse,
                      segment);
}

}  // namespace

void VHcgn_GenerateSpecifiedTest(Node* test, VHcgn_codeGenContext* context, uint32_t* whenTrue,
                                 uint32_t* whenFalse) {
    int32_t segment = VHcgn_FrameSegment(context->frame);
    auto* entry = reinterpret_cast<VHcfe_symbolEntry*>(VHcex_Word(test, VHcex_fSpecifiedEntry));
    const VHcgn_argumentRecord* found = OptionalArgumentNamed(entry);
    if (!found) {
        // The type serves only the error message, which names the kind of shelf that was tested.
        uint32_t type = VHcfe_shelfCounter;
        switch (VHcex_Word(test, VHcex_fSpecifiedKind)) {
        case VHcex_nodeSwitchReference: type = VHcfe_shelfSwitch; break;
        case VHcex_nodeStreamReference: type = VHcfe_shelfStream; break;
        case VHcex_nodeOpaqueReference: type = VHcfe_shelfOpaque; break;
        default: break;
        }
        const size_t length = entry ? entry->length : 0;
        char step[512];
        // The message is formatted twice: the first pass puts in the keywords, the type and the
        // name's length, the second the name itself.
        VHcfe_FormatText(step, sizeof step, VHcfe_Text(VHmsg_testOnlyOnFunctionVariables),
                         VHcfe_KeywordName(VHcfe_kwSPECIFIED), VHcfe_KeywordName(VHcfe_kwOPTIONAL),
                         VHcfe_ShelfTypeName(type), static_cast<unsigned long>(length));
        char* detail = VHcfe_DetailBuffer();
        VHcfe_FormatText(detail, VHcfe_detailSize, step, entry ? entry->name : "");
        VHcfe_ReportSyntaxError(detail);
        VHcgn_EmitNullBranch(whenTrue, whenFalse, segment);
        return;
    }
    // The test asks whether the caller gave the argument. One that took its INITIAL value has the
    // pair 2 with a clear low bit, so the test is false although a value exists.
    EmitGivenBitBranch(found, whenTrue, whenFalse, segment);
}

void VHcgn_EmitOptionalArgumentCheck(VHcfe_symbolEntry* entry, uint32_t kind,
                                     VHcgn_codeGenContext* context) {
    // No check is emitted for a shelf that is not marked by VHcgn_BindFunctionArguments, which
    // covers ordinary shelves and arguments with INITIAL. Such reads cost nothing at run time.
    if (!entry || !VHcfe_ProgramIsClean()) return;
    VHcfe_definition* d = VHcfe_FindVisibleDefinition(entry, kind, kind);
    if (!d || !d->descriptor || !(d->descriptor->info.flags & VHcfe_sfOptionalArgument)) return;
    const VHcgn_argumentRecord* found = OptionalArgumentNamed(entry);
    if (!found) return;
    // When the given bit is clear the argument holds only a placeholder.
    int32_t segment = VHcgn_FrameSegment(context->frame);
    VHcgn_jumpChain given = 0, missing = 0;
    EmitGivenBitBranch(found, &given, &missing, segment);
    // The missing branch lands directly on the error instruction, and the given branch is patched
    // to the position after it, where the read continues.
    VHcgn_PatchJumpChain(missing, VHcgn_GetCodePosition(segment), segment);
    // The image numbers opaque types from 0 in this operand.
    const uint32_t subtype =
        found->shelfKind == 5 && found->subtype > 0 ? found->subtype - 1 : found->subtype;
    // The name is passed as a length and a pool offset along with the type, so that the run-time
    // error can tell which argument had no value.
    VHcgn_EmitOpcode4(VHop_ErrorOptionalArgumentMissing, static_cast<uint32_t>(entry->length),
                      entry->poolOffset, found->shelfKind, subtype, segment);
    VHcgn_PatchJumpChain(given, VHcgn_GetCodePosition(segment), segment);
}

void VHcgn_CompileFunctionCallAction(VHcgn_codeGenContext* context) {
    Node* call = VHcgn_CompileFunctionCall(0, context);
    if (!call || VHcex_IsErrorNode(call)) return;
    VHcgn_functionRecord* f = VHcex_CallFunction(call);
    // An action has no use for a result, and a value left behind would upset the stack, so only
    // functions without a result may be called this way.
    if (f->returnKind != VHcgn_returnNone) {
        VHcfe_ReportFunctionTypeMismatch(0, f->nameText, f->returnKeyword);
        return;
    }
    if (!VHcfe_ProgramIsClean() ||
        context->frame->word[VHcgn_frameEmissionMode] != VHcgn_emitKeep) {
        // The arguments are still run through code generation, so that errors found there are
        // reported, but the call instruction itself is left out.
        VHcgn_GenerateFunctionCall(call, 0, nullptr, nullptr, context);
        return;
    }
    VHcgn_GenerateFunctionCall(call, 1, nullptr, nullptr, context);
}
