// The actions on shelves (see counter_actions.h).
//
// Stack order: an instruction on a selected item takes its value from the
// top of the value stacks first and resolves its selector afterwards, so a
// selector's value is always generated before the value.
#include "compiler/codegen/counter_actions.h"

#include "compiler/codegen/emit.h"
#include "compiler/codegen/external_info.h"
#include "compiler/codegen/function_table.h"
#include "compiler/codegen/stream_actions.h"
#include "compiler/codegen/referent_actions.h"
#include "compiler/codegen/shelf_values.h"
#include "compiler/codegen/values.h"
#include "compiler/expressions/constant_values.h"
#include "compiler/expressions/expression_parser.h"
#include "compiler/expressions/numeric_operands.h"
#include "compiler/expressions/shelf_items.h"
#include "compiler/expressions/string_operands.h"
#include "compiler/expressions/tests.h"
#include "compiler/frontend/keyword_table.h"
#include "compiler/frontend/keywords.h"
#include "compiler/frontend/name_levels.h"
#include "compiler/frontend/opaque_types.h"
#include "compiler/frontend/parser.h"
#include "compiler/frontend/scope_stack.h"
#include "compiler/frontend/shelf_binding.h"
#include "compiler/frontend/support.h"
#include "compiler/frontend/shelf_arguments.h"
#include "compiler/frontend/tokens.h"

namespace {

using Node = VHcptt_expressionNode;

// The actions below pass this segment to their emit calls, so their code lands where the enclosing
// frame collects it.
int32_t Segment(VHcgn_codeGenContext* context) { return VHcgn_FrameSegment(context->frame); }

// One parsed shelf operand. Entry and type can be filled in while valid is false, as for a refused
// shelf, so valid has to be tested before code is generated from them.
struct Target {
    VHcfe_symbolEntry* entry = nullptr;
    uint32_t type = 0;
    Node* indexer = nullptr;
    bool valid = false;
};

// The target of an action that changes it: a name that stands for no shelf
// of its own or for a READ-ONLY one is refused.
Target ReadTarget(VHcgn_codeGenContext* context, const char* action) {
    Target t;
    t.valid = VHcex_ParseShelfTarget(context, &t.entry, &t.type, &t.indexer);
    if (t.valid && !VHcfe_IsModifiableShelf(t.entry, t.type, t.type)) {
        VHcfe_ReportNonModifiableShelf(t.entry, t.type, action);
        // Only the flag is dropped, so a caller can read the rest of the action first and then
        // give up without generating code.
        t.valid = false;
    }
    return t;
}

// An invalid target gives false without a further message; only a valid target of the wrong type
// is reported here. The name is printed by its stored length.
bool RequireType(const Target& t, uint32_t type, const char* what) {
    if (!t.valid) return false;
    if (t.type == type) return true;
    char* detail = VHcfe_DetailBuffer();
    VHcfe_Format(detail, VHcfe_detailSize, "Expecting %s, but received the %s '%.*s'.", what,
                 VHcfe_ShelfTypeName(t.type), static_cast<int>(t.entry->length), t.entry->name);
    VHcfe_ReportSyntaxError(detail);
    return false;
}

bool ConstantNumber(Node* n, int32_t* value) { return VHcex_ConstantNumberOf(n, value) != 0; }

// SET counter TO value, or RESET counter [TO value]: without TO the value
// is 1, and only SET reports the missing TO.
void SetCounter(const Target& t, VHcgn_codeGenContext* context, bool reset = false) {
    int32_t segment = Segment(context);
    Node* value = nullptr;
    if (VHcfe_TestKeyword(VHcfe_kwTO, VHcfe_lookupQuiet)) {
        VHcfe_AcceptToken();
        value = VHcex_ParseNumericExpression(context);
    } else if (!reset) {
        VHcfe_ReportExpecting("TO");
    }
    VHcfe_MarkShelfSet(t.entry, t.type);
    // Any selector code is emitted here, ahead of the value. The returned operand and mode are
    // kept for the instruction that follows the value.
    VHcgn_shelfOperand w = VHcgn_GenerateShelfReference(t.entry, t.type, t.indexer, context);
    int32_t constant = 1;
    // A constant travels inside the instruction, so nothing is pushed and nothing has to be
    // popped: SET c TO 5 becomes a single VHop_SetItemConstant with 5. The null test comes first
    // because a missing value has no node to examine, and then constant keeps its 1.
    if (!value || ConstantNumber(value, &constant)) {
        VHcgn_EmitOpcode3(VHop_SetItemConstant, w.operand, w.mode, static_cast<uint32_t>(constant),
                          segment);
    } else {
        VHcgn_GenerateValue(value, VHcgn_asCounter, context);
        VHcgn_EmitOpcode2(VHop_SetItemFromTop, w.operand, w.mode, segment);
        // The emitted instruction consumes the value at run time; this call keeps the compiler's
        // own count of the counter stack in step with it.
        VHcfe_PopCounterStackItems(1);
    }
    // Released after the value, the reverse of the order in which the two were generated.
    VHcfe_PopNodeTemporary(t.indexer);
}

// SET switch TO test.
void SetSwitch(const Target& t, VHcgn_codeGenContext* context) {
    int32_t segment = Segment(context);
    VHcfe_ExpectKeyword(VHcfe_kwTO);
    // The test is only parsed into a tree here. Its code comes after the target's reference,
    // although the target's selector was also just parsed, because generation order and not
    // reading order decides the stack layout.
    Node* test = VHcex_ParseTest(context);
    VHcfe_MarkShelfSet(t.entry, t.type);
    int value = 0;
    // A test decided while compiling picks the opcode, so neither test code nor a stack item is
    // needed.
    if (VHcex_ConstantTestOf(test, &value)) {
        VHcgn_shelfOperand w = VHcgn_GenerateShelfReference(t.entry, t.type, t.indexer, context);
        VHcgn_EmitOpcode2(value ? VHop_SetSwitchTrue : VHop_SetSwitchFalse, w.operand, w.mode,
                          segment);
        VHcfe_PopNodeTemporary(t.indexer);
        return;
    }
    VHcgn_shelfOperand w = VHcgn_GenerateShelfReference(t.entry, t.type, t.indexer, context);
    VHcgn_GenerateSwitchValue(test, context);
    VHcgn_EmitOpcode2(VHop_SetSwitchFromTop, w.operand, w.mode, segment);
    // A switch value occupies one item of the counter stack, hence the counter pop.
    VHcfe_PopCounterStackItems(1);
    VHcfe_PopNodeTemporary(t.indexer);
}

// SET stream TO string.
void SetStream(const Target& t, VHcgn_codeGenContext* context) {
    // WITH has to be looked for before TO is demanded; otherwise the form with modifiers would be
    // reported as a missing TO.
    if (VHcfe_TestKeyword(VHcfe_kwWITH, VHcfe_lookupQuiet)) {
        VHcgn_CompileSetStreamWithModifiers(t.entry, t.indexer, context);
        return;
    }
    int32_t segment = Segment(context);
    VHcfe_ExpectKeyword(VHcfe_kwTO);
    Node* value = VHcex_ParseStringExpression(context);
    VHcfe_MarkShelfSet(t.entry, t.type);
    // The selector's code precedes the string's code, so that the string is on top when
    // VHop_SetStreamFromString runs.
    VHcgn_shelfOperand w = VHcgn_GenerateShelfReference(t.entry, t.type, t.indexer, context);
    VHcgn_GenerateValue(value, VHcgn_asString, context);
    VHcgn_EmitOpcode2(VHop_SetStreamFromString, w.operand, w.mode, segment);
    VHcfe_PopStringStackItems(1);
    VHcfe_PopNodeTemporary(t.indexer);
}

// SET KEY OF shelf[selector] TO string.
void SetKeyOf(VHcgn_codeGenContext* context) {
    int32_t segment = Segment(context);
    VHcfe_ExpectKeyword(VHcfe_kwOF);
    Target t = ReadTarget(context, "SET KEY");
    VHcfe_ExpectKeyword(VHcfe_kwTO);
    Node* key = VHcex_ParseStringExpression(context);
    // The test waits until TO and the key have been read, so a refused target still has its whole
    // action consumed and later tokens are not taken for something else.
    if (!t.valid) return;
    // The shelf is noted as keyed at compile time. The bit is ORed in, so the other flags stay,
    // and a shelf without an info record is passed over.
    if (VHcfe_shelfInfo* info = VHcfe_GetShelfInfo(t.entry, t.type)) info->flags |= VHcfe_sfKeyed;
    VHcgn_shelfOperand w = VHcgn_GenerateShelfReference(t.entry, t.type, t.indexer, context);
    VHcgn_GenerateValue(key, VHcgn_asString, context);
    VHcgn_EmitOpcode2(VHop_SetKey, w.operand, w.mode, segment);
    VHcfe_PopStringStackItems(1);
    VHcfe_PopNodeTemporary(t.indexer);
}

// The key of a new item onto the string stack, when it has one.
void NewItemKey(VHcfe_symbolEntry* entry, uint32_t type, Node* key, VHcgn_codeGenContext* context) {
    if (!key) return;
    // The node is a key indexer, and its operand is the key expression itself. The string stays on
    // the stack until VHop_NewItem has run, so the caller does the matching pop.
    VHcgn_GenerateValue(VHcex_Operand(key), VHcgn_asString, context);
    if (VHcfe_shelfInfo* info = VHcfe_GetShelfInfo(entry, type)) info->flags |= VHcfe_sfKeyed;
}

// A constant item position of NEW: AFTER item 0 puts the item first; BEFORE
// item 0, a negative position or one beyond the shelf's maximum size is
// error 2044. False when the position is no constant item selector.
bool CheckNewPosition(VHcfe_symbolEntry* entry, uint32_t type, uint32_t placement, Node* position) {
    // False means that no verdict was reached, which includes a null position; the caller then
    // applies the ordinary selector check.
    if (!position || position->kind != VHcex_nodeItemIndexer) return false;
    Node* selector = VHcex_Operand(position);
    if (!selector || selector->kind != VHcptt_kindNumericLiteral) return false;
    const int32_t value = VHcex_LiteralValue(selector);
    const char* where = placement == 1 ? "BEFORE" : "AFTER";
    const VHcfe_shelfInfo* info = VHcfe_GetShelfInfo(entry, type);
    // The message is built in two passes. The first fills in placement, position, type name and
    // name length; its result then serves as the format for the second pass, which supplies the
    // name.
    char step[512];
    char* detail = VHcfe_DetailBuffer();
    // BEFORE 0 fails here while AFTER 0 passes. With a maximum size of 3, AFTER 3 is accepted and
    // AFTER 4 falls into the next branch; a negative size in the info record switches that upper
    // limit off.
    if (value < 0 || (value == 0 && placement == 1)) {
        VHcfe_FormatText(step, sizeof step, VHcfe_Text(VHmsg_insertBeyondItem), where,
                         static_cast<long>(value), VHcfe_ShelfTypeName(type),
                         static_cast<unsigned long>(entry->length));
    } else if (info && info->size >= 0 && value > info->size) {
        VHcfe_FormatText(step, sizeof step, VHcfe_Text(VHmsg_insertBeyondMaximum), where,
                         static_cast<long>(value), VHcfe_ShelfTypeName(type),
                         static_cast<unsigned long>(entry->length),
                         static_cast<unsigned long>(info->size));
    } else {
        return true;
    }
    VHcfe_FormatText(detail, VHcfe_detailSize, step, entry->name);
    VHcfe_ReportError(VHerr_variableSizeShelfOperation, detail, "");
    // True after an error as well: the position has been judged, and the caller must not check it
    // a second time.
    return true;
}

// NEW shelf [{key}] [BEFORE|AFTER selector], optionally with a value (SET
// NEW ... TO value). The new key is pushed first, then the position's
// selector, then the value.
void CompileNew(VHcgn_codeGenContext* context, bool withValue) {
    int32_t segment = Segment(context);
    VHcfe_symbolEntry* entry = nullptr;
    uint32_t type = 0;
    Node* key = nullptr;
    if (!VHcex_ParseShelfTarget(context, &entry, &type, &key)) return;
    // Refused like the other shelf-changing actions; the rest is still read,
    // and nothing is generated for a program with errors.
    if (!VHcfe_IsModifiableShelf(entry, type, type))
        VHcfe_ReportNonModifiableShelf(entry, type, "NEW");
    // A new item has no position of its own yet, so any indexer other than a key is refused. The
    // key is then dropped and reading goes on as if none had been given.
    if (key && key->kind != VHcex_nodeKeyIndexer) {
        VHcfe_ReportSyntaxError("A new item can only be selected by its key.");
        VHcfe_PopNodeTemporary(nullptr);
        key = nullptr;
    }
    // Placement 1 is BEFORE and 2 is AFTER. The 2 also stands when neither word was written, and
    // then position stays null.
    uint32_t placement = 2;
    Node* position = nullptr;
    if (VHcfe_TestKeyword(VHcfe_kwBEFORE, VHcfe_lookupQuiet) ||
        VHcfe_TestKeyword(VHcfe_kwAFTER, VHcfe_lookupQuiet)) {
        // The keyword is tested again before it is accepted, because the condition above does not
        // tell which of the two matched.
        placement = VHcfe_TestKeyword(VHcfe_kwBEFORE, VHcfe_lookupQuiet) ? 1 : 2;
        VHcfe_AcceptToken();
        position = VHcex_ParseIndexer(context, 1);
        // The ordinary selector check runs only where CheckNewPosition gives no verdict, so a
        // constant position is measured against the insertion limits alone.
        if (!CheckNewPosition(entry, type, placement, position))
            VHcfe_CheckShelfSelector(entry, type, position);
    }
    // With modifiers the value is written through a stream that the new
    // item takes over.
    if (withValue && type == VHcfe_shelfStream &&
        VHcfe_TestKeyword(VHcfe_kwWITH, VHcfe_lookupQuiet)) {
        // The callback leaves it to the callee when the key and the position are generated, but
        // fixes their order: key first, then position, as in the plain form below.
        VHcgn_CompileSetNewStreamWithModifiers(
            entry, placement, key ? 1 : 0,
            [&] {
                NewItemKey(entry, type, key, context);
                return VHcgn_GenerateShelfReference(entry, type, position, context);
            },
            context);
        // Position before key, the reverse of the callback's order. The key's string is popped
        // only if one was pushed.
        VHcfe_PopNodeTemporary(position);
        if (key) VHcfe_PopStringStackItems(1);
        return;
    }
    Node* value = nullptr;
    if (withValue) {
        // The shelf's type selects the parser, so NEW on a switch shelf reads a test and on a
        // counter shelf a number. Types other than counter, switch and opaque are read as strings.
        VHcfe_ExpectKeyword(VHcfe_kwTO);
        if (type == VHcfe_shelfCounter)
            value = VHcex_ParseNumericExpression(context);
        else if (type == VHcfe_shelfSwitch)
            value = VHcex_ParseTest(context);
        else if (type == VHcfe_shelfOpaque)
            value = VHcfe_ParseOpaqueExpression(VHcfe_OpaqueTypeOfShelf(entry), context);
        else
            value = VHcex_ParseStringExpression(context);
    }
    VHcfe_MarkShelfSet(entry, type);
    // The three pushes must stay in the order key, selector, value, because VHop_NewItem takes the
    // value from the top before it resolves the selector.
    NewItemKey(entry, type, key, context);
    VHcgn_shelfOperand w = VHcgn_GenerateShelfReference(entry, type, position, context);
    // Tells VHop_NewItem which stack holds the value: 1 the string stack, 2 the counter stack,
    // shared by counters and switches, 3 the opaque stack, and 4 that there is no value.
    uint32_t valueKind = 4;
    if (value) {
        if (type == VHcfe_shelfStream) {
            VHcgn_GenerateValue(value, VHcgn_asString, context);
            valueKind = 1;
        } else if (type == VHcfe_shelfSwitch) {
            VHcgn_GenerateSwitchValue(value, context);
            valueKind = 2;
        } else if (type == VHcfe_shelfOpaque) {
            VHcgn_GenerateValue(value, VHcgn_asOpaque, context);
            valueKind = 3;
        } else {
            VHcgn_GenerateValue(value, VHcgn_asCounter, context);
            valueKind = 2;
        }
    }
    // The final operand says whether a key is waiting on the string stack. For a stream with a
    // key, the value therefore lies above the key there.
    VHcgn_EmitWords6(VHop_NewItem, valueKind, w.operand, w.mode, placement, key ? 1 : 0, segment);
    // The compile-time stacks are unwound in reverse: value, position, key. A stream with both key
    // and value pops two strings in all, one here and one at the end.
    if (valueKind == 1)
        VHcfe_PopStringStackItems(1);
    else if (valueKind == 2)
        VHcfe_PopCounterStackItems(1);
    else if (valueKind == 3)
        VHcfe_PopOpaqueStackItems(1);
    VHcfe_PopNodeTemporary(position);
    if (key) VHcfe_PopStringStackItems(1);
}

void IncrementOrDecrement(VHcgn_codeGenContext* context, bool decrement) {
    int32_t segment = Segment(context);
    Target t = ReadTarget(context, decrement ? "DECREMENT" : "INCREMENT");
    Node* amount = nullptr;
    if (VHcfe_TestKeyword(VHcfe_kwBY, VHcfe_lookupQuiet)) {
        VHcfe_AcceptToken();
        amount = VHcex_ParseNumericExpression(context);
    }
    // Checked only after BY and its amount have been read, so a target of the wrong type does not
    // leave the amount behind as stray tokens.
    if (!RequireType(t, VHcfe_shelfCounter, "a counter name")) return;
    VHcfe_MarkShelfSet(t.entry, t.type);
    // The old value enters into the new one, so the shelf counts as used as well as set.
    VHcfe_MarkShelfUsed(t.entry, t.type);
    VHcgn_shelfOperand w = VHcgn_GenerateShelfReference(t.entry, t.type, t.indexer, context);
    // The amount when BY is absent.
    int32_t constant = 1;
    if (!amount || ConstantNumber(amount, &constant)) {
        uint32_t c = static_cast<uint32_t>(constant);
        // Negated as an unsigned number, which wraps and so is defined for the lowest 32-bit value
        // too. DECREMENT c BY 3 adds 0xFFFFFFFD, which is -3 as a signed word.
        if (decrement) c = 0u - c;
        VHcgn_EmitOpcode3(VHop_AddConstantToItem, w.operand, w.mode, c, segment);
    } else {
        VHcgn_GenerateValue(amount, VHcgn_asCounter, context);
        // The amount is negated on the stack, so both actions can end in the same
        // VHop_AddTopToItem.
        if (decrement) VHcgn_EmitOpcode(VHop_Negate, segment);
        VHcgn_EmitOpcode2(VHop_AddTopToItem, w.operand, w.mode, segment);
        VHcfe_PopCounterStackItems(1);
    }
    VHcfe_PopNodeTemporary(t.indexer);
}

void ActivateOrDeactivate(VHcgn_codeGenContext* context, VHvm_op opcode) {
    int32_t segment = Segment(context);
    bool parenthesised = (VHcfe_token.kind & VHcfe_tokOpenParen) != 0;
    if (parenthesised) {
        // Pushed before the token after the parenthesis is read, and popped at the end even when
        // the closing parenthesis is missing, so the barriers stay balanced.
        VHcfe_PushScopeBarrier();
        VHcfe_NextToken();
    }
    // Each target gets an instruction of its own. A refused one emits nothing, but the loop still
    // looks for AND and goes on with the next.
    for (;;) {
        Target t = ReadTarget(context, opcode == VHop_SetSwitchTrue ? "ACTIVATE" : "DEACTIVATE");
        if (RequireType(t, VHcfe_shelfSwitch, "a switch name")) {
            VHcfe_MarkShelfSet(t.entry, t.type);
            VHcgn_shelfOperand w =
                VHcgn_GenerateShelfReference(t.entry, t.type, t.indexer, context);
            VHcgn_EmitOpcode2(opcode, w.operand, w.mode, segment);
            VHcfe_PopNodeTemporary(t.indexer);
        }
        if (VHcfe_TestSymbolOrKeyword('&', VHcfe_kwAND, VHcfe_lookupQuiet)) {
            VHcfe_AcceptToken();
            continue;
        }
        break;
    }
    if (parenthesised) {
        // Reached after the last target. A missing parenthesis is reported together with the
        // continuation that could have stood here, and the current token is not consumed.
        if (VHcfe_TokenKindIs(VHcfe_tokCloseParen)) {
            VHcfe_SetLastErrorLine(0);
            VHcfe_NextToken();
        } else {
            char expected[256];
            VHcfe_FormatExpectedAnd(expected);
            VHcfe_ReportExpecting(expected);
        }
        VHcfe_PopScopeBarrier();
    }
}

void CopyAction(VHcgn_codeGenContext* context, uint32_t clear) {
    VHcfe_symbolEntry* source = nullptr;
    uint32_t sourceType = 0;
    Node* ignored = nullptr;
    bool ok = VHcex_ParseShelfTarget(context, &source, &sourceType, &ignored);
    if (ignored) {
        VHcfe_ReportSyntaxError("A shelf is copied whole; it cannot be indexed here.");
        // The variable is used again for the target; left set, the source's index could be
        // reported a second time.
        ignored = nullptr;
    }
    VHcfe_ExpectKeyword(VHcfe_kwTO);
    VHcfe_symbolEntry* target = nullptr;
    uint32_t targetType = 0;
    bool ok2 = VHcex_ParseShelfTarget(context, &target, &targetType, &ignored);
    if (ignored) VHcfe_ReportSyntaxError("A shelf is copied whole; it cannot be indexed here.");
    // Both operands have been read by now, so errors in either are reported before the action is
    // given up.
    if (!ok || !ok2) return;
    // A shelf copied onto itself: COPY leaves it as it is, COPY-CLEAR would
    // lose its items.
    if (source == target && sourceType == targetType) {
        if (clear) {
            char step[512];
            VHcfe_FormatText(step, sizeof step, VHcfe_Text(VHmsg_copyToItself),
                             VHcfe_ShelfTypeName(sourceType),
                             static_cast<unsigned long>(source->length));
            char* detail = VHcfe_DetailBuffer();
            VHcfe_FormatText(detail, VHcfe_detailSize, step, source->name);
            VHcfe_ReportError(VHerr_invalidCopy, detail, "");
        }
        // Both forms end here without emitting code. The shelf was only named, not changed, so it
        // is marked used and not set.
        VHcfe_MarkShelfUsed(source, sourceType);
        return;
    }
    // Items are copied without conversion, so the two types have to be equal.
    if (sourceType != targetType) {
        char* detail = VHcfe_DetailBuffer();
        VHcfe_Format(detail, VHcfe_detailSize, "A %s cannot be copied to a %s.",
                     VHcfe_ShelfTypeName(sourceType), VHcfe_ShelfTypeName(targetType));
        VHcfe_ReportSyntaxError(detail);
        return;
    }
    VHcfe_MarkShelfUsed(source, sourceType);
    VHcfe_MarkShelfSet(target, targetType);
    VHcgn_shelfOperand s = VHcgn_EncodeWholeShelfOperand(source, sourceType);
    VHcgn_shelfOperand t = VHcgn_EncodeWholeShelfOperand(target, targetType);
    // COPY and COPY-CLEAR share this instruction, and the first operand, 0 or 1, tells them apart.
    // Both shelves are encoded whole, so no selector code is needed and no temporary is left to
    // release.
    VHcgn_EmitWords6(VHop_CopyShelf, clear, s.operand, s.mode, t.operand, t.mode, Segment(context));
}

}  // namespace

// Finds the form of SET by elimination. The special forms are tried by their first word, and what
// remains is read as a shelf target whose type selects the generator. The order matters, because
// ReadTarget would take the special words for shelf names.
void* VHcgn_CompileSetAction(VHcgn_codeGenContext* context) {
    VHcfe_ConvertItemKeySymbols();
    if (VHcfe_TestKeyword(VHcfe_kwKEY, VHcfe_lookupQuiet)) {
        VHcfe_AcceptToken();
        SetKeyOf(context);
        return nullptr;
    }
    if (VHcfe_TestKeyword(VHcfe_kwNEW, VHcfe_lookupQuiet)) {
        VHcfe_AcceptToken();
        CompileNew(context, true);
        return nullptr;
    }
    if (VHcfe_TestKeyword(VHcfe_kwREFERENT, VHcfe_lookupQuiet) ||
        VHcfe_TestKeyword(VHcfe_kwTHIS, VHcfe_lookupQuiet)) {
        // The word is not accepted here, unlike KEY, NEW and FILE, so the callee starts with
        // REFERENT or THIS as its current token.
        VHcgn_CompileSetReferent(context);
        return nullptr;
    }
    if (VHcfe_TestKeyword(VHcfe_kwFILE, VHcfe_lookupQuiet)) {
        VHcfe_AcceptToken();
        VHcgn_CompileSetFile(context);
        return nullptr;
    }
    // Only a plain name that is a visible output function goes this way; any other name falls
    // through to the tests below.
    if (VHcfe_token.kind == VHcfe_tokName &&
        VHcgn_IsVisibleOutputFunction(VHcfe_token.text, VHcfe_token.length)) {
        VHcgn_CompileSetOutputFunction(context);
        return nullptr;
    }
    // Quietly: a shelf named like a keyword is the target of an ordinary SET.
    switch (VHcfe_PeekKeyword()) {
    case VHcfe_kwEXTERNAL_FUNCTION: VHcgn_CompileSetExternalFunction(0, context); return nullptr;
    case VHcfe_kwEXTERNAL_OUTPUT_FUNCTION:
        VHcgn_CompileSetExternalFunction(1, context);
        return nullptr;
    case VHcfe_kwFUNCTION_LIBRARY: VHcgn_CompileSetFunctionLibrary(context); return nullptr;
    case VHcfe_kwCREATOR: VHcgn_CompileSetCreator(context); return nullptr;
    default: break;
    }
    Target t = ReadTarget(context, "SET");
    // No message is added here, and the tokens after the target are left unread.
    if (!t.valid) return nullptr;
    switch (t.type) {
    case VHcfe_shelfCounter: SetCounter(t, context); break;
    case VHcfe_shelfSwitch: SetSwitch(t, context); break;
    case VHcfe_shelfStream: SetStream(t, context); break;
    // Whatever is not a counter, switch or stream is handed on as an opaque shelf, together with
    // its opaque type.
    default:
        VHcfe_CompileOpaqueSet(VHcfe_OpaqueTypeOfShelf(t.entry), t.entry, t.indexer, context);
        break;
    }
    return nullptr;
}

void* VHcgn_CompileResetAction(VHcgn_codeGenContext* context) {
    Target t = ReadTarget(context, "RESET");
    // RequireType also turns away an invalid target, so SetCounter sees only a modifiable counter.
    // The true argument makes TO optional.
    if (RequireType(t, VHcfe_shelfCounter, "a counter name")) SetCounter(t, context, true);
    return nullptr;
}

void* VHcgn_CompileIncrementAction(VHcgn_codeGenContext* context) {
    IncrementOrDecrement(context, false);
    return nullptr;
}

void* VHcgn_CompileDecrementAction(VHcgn_codeGenContext* context) {
    IncrementOrDecrement(context, true);
    return nullptr;
}

void* VHcgn_CompileActivateAction(VHcgn_codeGenContext* context) {
    ActivateOrDeactivate(context, VHop_SetSwitchTrue);
    return nullptr;
}

void* VHcgn_CompileDeactivateAction(VHcgn_codeGenContext* context) {
    ActivateOrDeactivate(context, VHop_SetSwitchFalse);
    return nullptr;
}

// Without a value the new item is emitted with value kind 4, and a TO after the shelf is not read.
void* VHcgn_CompileNewAction(VHcgn_codeGenContext* context) {
    CompileNew(context, false);
    return nullptr;
}

void* VHcgn_CompileRemoveAction(VHcgn_codeGenContext* context) {
    int32_t segment = Segment(context);
    VHcfe_ConvertItemKeySymbols();
    // The opcode also records which form was read: it selects the action name for a refusal and
    // the instruction emitted at the end.
    VHvm_op opcode = VHop_RemoveItem;
    if (VHcfe_TestKeyword(VHcfe_kwKEY, VHcfe_lookupQuiet)) {
        VHcfe_AcceptToken();
        VHcfe_ExpectKeyword(VHcfe_kwOF);
        opcode = VHop_RemoveKey;
    }
    Target t = ReadTarget(context, opcode == VHop_RemoveKey ? "REMOVE KEY" : "REMOVE");
    if (!t.valid) return nullptr;
    // Taking away an item or a key changes the shelf, so it counts as set.
    VHcfe_MarkShelfSet(t.entry, t.type);
    VHcgn_shelfOperand w = VHcgn_GenerateShelfReference(t.entry, t.type, t.indexer, context);
    VHcgn_EmitOpcode2(opcode, w.operand, w.mode, segment);
    VHcfe_PopNodeTemporary(t.indexer);
    return nullptr;
}

void* VHcgn_CompileClearAction(VHcgn_codeGenContext* context) {
    int32_t segment = Segment(context);
    // Kept DTD lists and shelves may be mixed in one action, as in CLEAR DTDS & c; each part emits
    // its own instruction.
    for (;;) {
        // CLEAR DTDS (or SGML-DTDS) and CLEAR XML-DTDS empty a list of kept DTDs.
        uint32_t list = 0;
        if (VHcfe_TestKeyword(VHcfe_kwDTDS, VHcfe_lookupQuiet) ||
            VHcfe_TestKeyword(VHcfe_kwSGML_DTDS, VHcfe_lookupQuiet))
            list = 1;
        else if (VHcfe_TestKeyword(VHcfe_kwXML_DTDS, VHcfe_lookupQuiet))
            list = 2;
        if (list != 0) {
            VHcfe_AcceptToken();
            // The operand is 1 for the SGML list and 2 for the XML list; 0 means above that no
            // list was named, and then a shelf is read.
            VHcgn_EmitOpcode1(VHop_ClearKeptDtds, list, segment);
            if (VHcfe_TestSymbolOrKeyword('&', VHcfe_kwAND, VHcfe_lookupQuiet)) {
                VHcfe_AcceptToken();
                continue;
            }
            break;
        }
        Target t = ReadTarget(context, "CLEAR");
        if (t.valid) {
            if (t.indexer)
                VHcfe_ReportSyntaxError("A shelf is cleared whole; it cannot be indexed here.");
            VHcfe_MarkShelfSet(t.entry, t.type);
            // The whole shelf is encoded as the operand, so no selector code is generated for it.
            VHcgn_shelfOperand w = VHcgn_EncodeWholeShelfOperand(t.entry, t.type);
            VHcgn_EmitOpcode2(VHop_ClearShelf, w.operand, w.mode, segment);
        }
        if (VHcfe_TestSymbolOrKeyword('&', VHcfe_kwAND, VHcfe_lookupQuiet)) {
            VHcfe_AcceptToken();
            continue;
        }
        break;
    }
    return nullptr;
}

void* VHcgn_CompileCopyAction(VHcgn_codeGenContext* context) {
    CopyAction(context, 0);
    return nullptr;
}

void* VHcgn_CompileCopyClearAction(VHcgn_codeGenContext* context) {
    CopyAction(context, 1);
    return nullptr;
}

// Maps an action keyword to its compile function. A null result means that the keyword starts no
// shelf action, so the caller must test it before calling.
VHcgn_shelfActionHandler VHcgn_ShelfActionHandlerOf(uint32_t keyword) {
    switch (keyword) {
    case VHcfe_kwSET: return VHcgn_CompileSetAction;
    case VHcfe_kwRESET: return VHcgn_CompileResetAction;
    case VHcfe_kwINCREMENT: return VHcgn_CompileIncrementAction;
    case VHcfe_kwDECREMENT: return VHcgn_CompileDecrementAction;
    case VHcfe_kwACTIVATE: return VHcgn_CompileActivateAction;
    case VHcfe_kwDEACTIVATE: return VHcgn_CompileDeactivateAction;
    case VHcfe_kwNEW: return VHcgn_CompileNewAction;
    case VHcfe_kwREMOVE: return VHcgn_CompileRemoveAction;
    case VHcfe_kwCLEAR: return VHcgn_CompileClearAction;
    case VHcfe_kwCOPY: return VHcgn_CompileCopyAction;
    case VHcfe_kwCOPY_CLEAR: return VHcgn_CompileCopyClearAction;
    default: return nullptr;
    }
}
