// Shelf declarations (see shelf_declarations.h).
#include "compiler/frontend/shelf_declarations.h"
#include "compiler/codegen/rule_groups.h"

#include <cstring>

#include "compiler/codegen/code_buffers.h"
#include "compiler/codegen/context.h"
#include "compiler/codegen/emit.h"
#include "compiler/codegen/program_tables.h"
#include "compiler/codegen/rule_headers.h"
#include "compiler/codegen/shelf_values.h"
#include "compiler/codegen/values.h"
#include "compiler/expressions/constant_values.h"
#include "compiler/expressions/expression_parser.h"
#include "compiler/expressions/numeric_operands.h"
#include "compiler/expressions/semantic_checks.h"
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
#include "compiler/frontend/tokens.h"

namespace {

constexpr int32_t kModule = 144;

// Shelf lists of the program being compiled, indexed directly by shelf kind. NumberGlobalShelf
// admits kinds 2 to 5, so the arrays have six places and the first two stay empty for globals. The
// vectors hold plain pointers: deleting this object frees the lists but not the descriptors in
// them.
struct Declarations {
    std::vector<VHcfe_shelfDescriptor*> globals[6];
    // One entry for each local shelf declared anywhere in the program. Closing a scope takes
    // nothing out, so an index handed out as a shelf number stays valid to the end.
    std::vector<VHcfe_shelfDescriptor*> locals[6];
    uint32_t localScopeDepth = 0;
};

Declarations* decl = nullptr;

// Creates the lists on first use, so a call made before VHcfe_InitShelfDeclarations, or after
// VHcfe_TermShelfDeclarations, finds empty lists and not a null pointer.
Declarations& D() {
    if (!decl) decl = new Declarations;
    return *decl;
}

// How many numbers of a kind the built-in shelves take up. Numbers of user shelves start right
// after them; opaque shelves fall to the default and start at 0.
uint32_t BuiltinCount(uint32_t kind) {
    switch (kind) {
    case VHcfe_shelfCounter: return VHcgn_builtinCounterCount;
    case VHcfe_shelfSwitch: return VHcgn_builtinSwitchCount;
    case VHcfe_shelfStream: return VHcgn_builtinStreamCount;
    default: return 0;
    }
}

const char* KeywordName(uint32_t keyword) { return VHcfe_KeywordName(keyword); }

// A constant numeric operand of a declaration clause; default after a report.
int32_t ConstantNumber(VHcgn_codeGenContext* context, int32_t fallback) {
    // The whole expression is parsed before it is tested for being constant, so a rejected operand
    // is already consumed and parsing goes on behind it. Callers pass a fallback that is valid for
    // their clause: 1 for sizes, 0 for INITIAL-SIZE.
    VHcptt_expressionNode* n = VHcex_ParseNumericExpression(context);
    int32_t value = 0;
    if (VHcex_ConstantNumberOf(n, &value)) return value;
    VHcfe_ReportSyntaxError(
        "Encountered a non-constant expression in a context that requires a constant expression.");
    return fallback;
}

// The defaults describe a declaration without any size clause: a fixed shelf of one item.
struct SizeClause {
    int variable = 0;
    int32_t size = 1;
    int sizeGiven = 0;
};

// Reads an optional SIZE n or VARIABLE [TO n]. SIZE 3 gives size 3 and not variable; VARIABLE TO 3
// gives size 3 and variable; a bare VARIABLE gives size -1, which stands for no upper limit in the
// later checks of info.size.
SizeClause ParseSizeClause(VHcgn_codeGenContext* context) {
    SizeClause c;
    bool checkPositive = false;
    if (VHcfe_TestKeyword(VHcfe_kwSIZE, VHcfe_lookupQuiet)) {
        VHcfe_AcceptToken();
        c.size = ConstantNumber(context, 1);
        c.sizeGiven = 1;
        checkPositive = true;
    } else if (VHcfe_TestKeyword(VHcfe_kwVARIABLE, VHcfe_lookupQuiet)) {
        VHcfe_AcceptToken();
        c.variable = 1;
        c.size = -1;
        if (VHcfe_TestKeyword(VHcfe_kwTO, VHcfe_lookupQuiet)) {
            VHcfe_AcceptToken();
            c.size = ConstantNumber(context, 1);
            c.sizeGiven = 1;
            checkPositive = true;
        }
    }
    // Only a size that was written is checked; otherwise the -1 of a bare VARIABLE would be
    // reported as an error. After the report the size becomes 1, so the code behind can count on a
    // positive size or -1.
    if (checkPositive && c.size < 1) {
        char* detail = VHcfe_DetailBuffer();
        VHcfe_Format(detail, VHcfe_detailSize, "The size is %ld, but must be positive.",
                     static_cast<long>(c.size));
        VHcfe_ReportError(VHerr_invalidShelfSize, detail, "");
        c.size = 1;
    }
    return c;
}

// Writes the declared properties into an information record but leaves info.number alone. That
// lets a shelf that was used before its GLOBAL declaration keep the number it already has.
// INITIAL-SIZE and INITIAL are read later, and CompileInitialisers then adjusts the attributes,
// flags and initial count set here.
void FillInfo(VHcfe_shelfInfo& info, uint32_t kind, uint32_t subKind, const SizeClause& c,
              int integer, int local) {
    info.kind = kind;
    info.subKind = subKind;
    info.attributes = static_cast<uint8_t>(
        (c.variable ? VHcfe_saVariable : 0) | (c.sizeGiven ? VHcfe_saSizeGiven : 0) |
        (local ? VHcfe_saLocal : 0) | (integer ? VHcfe_saInteger : 0));
    info.flags = VHcfe_sfDeclared;
    info.size = c.size;
    // A variable shelf without INITIAL-SIZE starts with no items.
    info.initialCount = c.variable ? 0 : static_cast<uint32_t>(c.size);
    info.usage = 1023;
    info.secondMask = 255;
    info.thirdMask = 0xFFFF;
    // A fixed shelf of size 1 gets the single-item bit, an opaque shelf never does. A variable
    // shelf arrives here with a count of 0, so it can get the bit only later, from INITIAL-SIZE 1.
    if (kind != VHcfe_shelfOpaque &&
        ((!c.variable && c.size == 1) || (c.variable && info.initialCount == 1)))
        info.flags |= VHcfe_sfSingle;
}

// The shelf operand words of the shelf's default item, item by number and
// whole shelf, by family.
struct ShelfWords {
    uint32_t operand;
    uint32_t defaultMode;
    uint32_t numberMode;
    uint32_t wholeMode;
};

// Builds the operand words once, so that the loop over the initial values can reuse them. The slot
// lies above the low five bits of the mode word; shifting it out lets the same slot be combined
// with the by-number mode, 6 for a local shelf and 5 for a global one.
ShelfWords WordsOf(VHcfe_symbolEntry* entry, uint32_t kind, int local) {
    VHcgn_shelfOperand item = VHcgn_EncodeShelfItemOperand(entry, kind);
    VHcgn_shelfOperand whole = VHcgn_EncodeWholeShelfOperand(entry, kind);
    uint32_t slot = item.mode >> 5;
    return {item.operand, item.mode, VHcgn_ModeWord(slot, local ? 6u : 5u), whole.mode};
}

// One parsed element of INITIAL { ... }. The key stays null without WITH KEY, and unattached is
// set for a stream element that has the keyword in place of a value, in which case value stays
// null.
struct InitialValue {
    VHcptt_expressionNode* value = nullptr;
    VHcptt_expressionNode* key = nullptr;
    bool unattached = false;
};

// Parses one element without generating code, since the caller has to choose the order in which
// the key, the item number and the value are pushed. The shelf kind selects the expression
// grammar; an opaque shelf also needs its type number.
InitialValue ParseInitialValue(uint32_t kind, uint32_t opaqueType, VHcgn_codeGenContext* context) {
    InitialValue v;
    switch (kind) {
    case VHcfe_shelfCounter: v.value = VHcex_ParseNumericExpression(context); break;
    case VHcfe_shelfSwitch: v.value = VHcex_ParseTest(context); break;
    case VHcfe_shelfStream:
        if (VHcfe_TestKeyword(VHcfe_kwUNATTACHED, VHcfe_lookupQuiet)) {
            VHcfe_AcceptToken();
            v.unattached = true;
        } else {
            v.value = VHcex_ParseStringExpression(context);
        }
        break;
    default: v.value = VHcfe_ParseOpaqueExpression(opaqueType, context); break;
    }
    // The key clause may follow a value of any kind. When KEY is missing after WITH, the error is
    // reported and the string expression is parsed all the same, which keeps the parser in step
    // with the rest of the list.
    if (VHcfe_TestKeyword(VHcfe_kwWITH, VHcfe_lookupQuiet)) {
        VHcfe_AcceptToken();
        VHcfe_ConvertItemKeySymbols();
        if (VHcfe_TestKeyword(VHcfe_kwKEY, VHcfe_lookupQuiet))
            VHcfe_AcceptToken();
        else
            VHcfe_ReportExpecting("'KEY'");
        v.key = VHcex_ParseStringExpression(context);
    }
    return v;
}

// Pushes the value of one initial value (a counter or switch on the counter
// stack, a string on the string stack); false when nothing was pushed.
bool PushInitialValue(uint32_t kind, const InitialValue& v, VHcgn_codeGenContext* context) {
    // An unattached stream has no value to push. The caller must remember this answer, because
    // PopInitialValue may run only when something was pushed; an extra pop would upset the
    // compile-time stack count.
    if (v.unattached || !v.value) return false;
    if (kind == VHcfe_shelfSwitch)
        VHcgn_GenerateSwitchValue(v.value, context);
    else if (kind == VHcfe_shelfOpaque)
        VHcgn_GenerateValue(v.value, VHcgn_asOpaque, context);
    else
        VHcgn_GenerateValue(v.value, kind == VHcfe_shelfCounter ? 3 : 6, context);
    return true;
}

// Counterpart of PushInitialValue for the compile-time stack bookkeeping; it emits no instruction.
// Switches share the counter stack with counters, so both end up in the last branch.
void PopInitialValue(uint32_t kind) {
    if (kind == VHcfe_shelfStream)
        VHcfe_PopStringStackItems(1);
    else if (kind == VHcfe_shelfOpaque)
        VHcfe_PopOpaqueStackItems(1);
    else
        VHcfe_PopCounterStackItems(1);
}

// The format has to match withKeyword: scope, type and name come first, then the INITIAL-SIZE
// keyword only if the flag is set, then two %lu numbers. The parameters are unsigned long, so
// 32-bit counts are widened by the call before they reach the variadic formatter.
void ReportCount(const char* format, const char* scope, uint32_t kind, VHcfe_symbolEntry* entry,
                 unsigned long a, unsigned long b, bool withKeyword) {
    char* detail = VHcfe_DetailBuffer();
    if (withKeyword)
        VHcfe_Format(detail, VHcfe_detailSize, format, scope, VHcfe_ShelfTypeName(kind),
                     entry->name, KeywordName(VHcfe_kwINITIAL_SIZE), a, b);
    else
        VHcfe_Format(detail, VHcfe_detailSize, format, scope, VHcfe_ShelfTypeName(kind),
                     entry->name, a, b);
    VHcfe_ReportError(VHerr_invalidShelfDeclaration, detail, "");
}

// INITIAL-SIZE and INITIAL { ... } of one declared shelf. The code goes to
// the segment of the context's frame.
void CompileInitialisers(VHcfe_symbolEntry* entry, VHcfe_shelfDescriptor* d, uint32_t scopeKeyword,
                         VHcgn_codeGenContext* context) {
    // Both clauses are optional, but INITIAL-SIZE has to come before INITIAL. The record must
    // already have been filled, as the size and the variable attribute decide which checks and
    // which instructions apply. The context and its frame must not be null.
    VHcfe_shelfInfo& info = d->info;
    const uint32_t kind = info.kind;
    const char* scope = KeywordName(scopeKeyword);
    const bool variable = (info.attributes & VHcfe_saVariable) != 0;
    const int local = scopeKeyword == VHcfe_kwLOCAL;
    int32_t segment = VHcgn_FrameSegment(context->frame);
    bool initialSizeGiven = false;
    int32_t initialSize = 0;
    if (VHcfe_TestKeyword(VHcfe_kwINITIAL_SIZE, VHcfe_lookupQuiet)) {
        VHcfe_AcceptToken();
        // The number is read before the shelf is checked for being variable, so a misplaced
        // INITIAL-SIZE on a fixed shelf is consumed as a whole and a following INITIAL is still
        // recognised.
        int32_t n = ConstantNumber(context, 0);
        if (!variable) {
            char* detail = VHcfe_DetailBuffer();
            VHcfe_Format(detail, VHcfe_detailSize,
                         "The %s shelf %s \"%s\" was declared as fixed, and therefore can't have "
                         "an %s directive.",
                         scope, VHcfe_ShelfTypeName(kind), entry->name,
                         KeywordName(VHcfe_kwINITIAL_SIZE));
            VHcfe_ReportError(VHerr_invalidShelfDeclaration, detail, "");
        } else {
            // An initial size out of range is replaced by 0 after the report. The upper limit
            // applies only where there is one: with VARIABLE TO 3 a value of 5 is refused, while
            // with a bare VARIABLE the size is -1 and 5 is accepted.
            if (n < 0) {
                char* detail = VHcfe_DetailBuffer();
                VHcfe_Format(detail, VHcfe_detailSize,
                             "The %s shelf %s \"%s\" has an %s of %ld, minimum allowed value is 0.",
                             scope, VHcfe_ShelfTypeName(kind), entry->name,
                             KeywordName(VHcfe_kwINITIAL_SIZE), static_cast<long>(n));
                VHcfe_ReportError(VHerr_invalidShelfSize, detail, "");
                n = 0;
            } else if (info.size >= 0 && n > info.size) {
                char* detail = VHcfe_DetailBuffer();
                VHcfe_Format(detail, VHcfe_detailSize,
                             "The %s of %s shelf %s \"%s\" must be between 0 and %ld, but %ld was "
                             "specified.",
                             KeywordName(VHcfe_kwINITIAL_SIZE), scope, VHcfe_ShelfTypeName(kind),
                             entry->name, static_cast<long>(info.size), static_cast<long>(n));
                VHcfe_ReportError(VHerr_invalidShelfSize, detail, "");
                n = 0;
            }
            initialSizeGiven = true;
            initialSize = n;
            info.attributes |= VHcfe_saInitialSize;
            info.initialCount = static_cast<uint32_t>(n);
            // The single-item bit follows the initial count: INITIAL-SIZE 1 sets it, any other
            // count clears it. Opaque shelves are kept out of it, as in FillInfo.
            if (n == 1 && kind != VHcfe_shelfOpaque)
                info.flags |= VHcfe_sfSingle;
            else
                info.flags &= static_cast<uint8_t>(~VHcfe_sfSingle);
        }
    }
    if (!VHcfe_TestKeyword(VHcfe_kwINITIAL, VHcfe_lookupQuiet)) return;
    VHcfe_AcceptToken();
    // Without the brace nothing has been marked yet, so the shelf does not count as having initial
    // values.
    if (!(VHcfe_token.kind & VHcfe_tokOpenBrace)) {
        VHcfe_ReportExpecting("'{'");
        return;
    }
    VHcfe_NextToken();
    // Set before the values are read, so even an empty list counts as initialised. The set bit
    // also matters to WarnIfUnused, which would otherwise treat the shelf as never given a value.
    info.flags |= VHcfe_sfInitialGiven | VHcfe_sfSet;
    ShelfWords words = WordsOf(entry, kind, local);
    // A variable shelf with initial values starts empty and takes the values
    // as new items; a fixed one has its items set one by one.
    if (variable) info.attributes |= VHcfe_saInitialSuppressed;
    // Collects the jump that passes over all the initial values; it stays 0 when no such branch is
    // emitted and is patched once the list has been compiled.
    VHcgn_jumpChain skip = 0;
    const bool single = (info.flags & VHcfe_sfSingle) != 0 && !local;
    // A global fixed shelf of one item may have got its value from the command line, and the
    // initialiser must not overwrite it. The branch leaves through skip in that case; the other
    // exit, next, is patched to the position right behind the branch, so the initialiser runs.
    if (single && !variable) {
        VHcgn_jumpChain next = 0;
        VHcgn_EmitBranch2(VHop_BranchIfSetFromCommandLine, words.operand, words.wholeMode, &skip,
                          &next, segment);
        VHcgn_PatchJumpChain(next, VHcgn_GetCodePosition(segment), segment);
    }
    uint32_t count = 0;
    bool reportedExtra = false;
    // One pass for each value. The closing brace is tested at the top, so an empty list and a
    // trailing comma are both accepted: { 1, 2, } ends with count 2. Testing for the end of the
    // file as well stops the loop when the brace is missing.
    for (;;) {
        if (VHcfe_token.kind & (VHcfe_tokCloseBrace | VHcfe_tokEndOfFile)) break;
        InitialValue v = ParseInitialValue(kind, info.subKind, context);
        ++count;
        bool emit = VHcfe_ProgramIsClean();
        // A new item is built from the stacks: the key is pushed first, then the value, and
        // NewItem is told by its last operand whether there is a key. The compile-time pops below
        // undo the two pushes in reverse order.
        if (variable) {
            bool keyed = v.key != nullptr;
            if (keyed) VHcgn_GenerateValue(v.key, 6, context);
            bool pushed = PushInitialValue(kind, v, context);
            // Tells NewItem what sort of value it gets: 4 for an unattached stream, for which
            // nothing was pushed, 1 for a stream with a string, 3 for an opaque value, and 2 for a
            // counter or switch.
            uint32_t valueKind = v.unattached                ? 4
                                 : kind == VHcfe_shelfStream ? 1
                                 : kind == VHcfe_shelfOpaque ? 3
                                                             : 2;
            if (emit)
                VHcgn_EmitWords6(VHop_NewItem, valueKind, words.operand, words.defaultMode, 2,
                                 keyed ? 1 : 0, segment);
            if (pushed) PopInitialValue(kind);
            if (keyed) VHcfe_PopStringStackItems(1);
        } else {
            // With SIZE 2 and three values the third pass has count 3 and is reported. Further
            // values are still parsed, but the message comes once and the store into an item that
            // does not exist is left out.
            if (count > static_cast<uint32_t>(info.size)) {
                if (!reportedExtra) {
                    char* detail = VHcfe_DetailBuffer();
                    VHcfe_Format(detail, VHcfe_detailSize,
                                 "Current declaration of %s %s \"%s\" has a fixed size of %lu, but "
                                 "more initial values "
                                 "are given.",
                                 scope, VHcfe_ShelfTypeName(kind), entry->name,
                                 static_cast<unsigned long>(info.size));
                    VHcfe_ReportError(VHerr_invalidShelfDeclaration, detail, "");
                    reportedExtra = true;
                }
                emit = false;
            }
            // The item number first: the instruction takes the value off the
            // top before it resolves the item.
            VHcgn_EmitPushConstant(count, segment);
            VHcfe_PushCounterStackItem();
            // The compile-time entry for the item number is there while the value is generated,
            // because the number lies beneath it on the run-time stack at that moment. The entry
            // is dropped afterwards, as the store instruction is to consume the number.
            bool pushed = PushInitialValue(kind, v, context);
            VHcfe_PopCounterStackItems(1);
            // Nothing was pushed and no store will follow, so the item number pushed above has to
            // be removed at run time; otherwise it would stay on the counter stack.
            if (!pushed) VHcgn_EmitOpcode1(VHop_PopCounters, 1, segment);
            if (pushed) {
                VHvm_op opcode = kind == VHcfe_shelfCounter  ? VHop_SetItemFromTopUnchecked
                                 : kind == VHcfe_shelfSwitch ? VHop_SetSwitchFromTopUnchecked
                                 : kind == VHcfe_shelfOpaque ? VHop_StoreOpaqueItemExisting
                                                             : VHop_InitStreamFromString;
                if (emit) VHcgn_EmitOpcode2(opcode, words.operand, words.numberMode, segment);
                PopInitialValue(kind);
            }
            if (v.key) {
                VHcgn_GenerateValue(v.key, 6, context);
                VHcgn_EmitPushConstant(count, segment);
                if (emit)
                    VHcgn_EmitOpcode2(VHop_SetKeyUnchecked, words.operand, words.numberMode,
                                      segment);
                VHcfe_PopStringStackItems(1);
            }
        }
        // A single keyed value is enough to mark the whole shelf as keyed.
        if (v.key) info.flags |= VHcfe_sfKeyed;
        // The comma can arrive as a plain character or as a delimiter token, so both forms are
        // tested. Anything else ends the list, and the check for the closing brace below then
        // decides whether that was right.
        if (VHcfe_TokenIsCharacter(',') ||
            ((VHcfe_token.kind & VHcfe_tokDelimiter) && VHcfe_token.text[0] == ',')) {
            VHcfe_NextToken();
            continue;
        }
        break;
    }
    if (VHcfe_token.kind & VHcfe_tokCloseBrace)
        VHcfe_NextToken();
    else
        VHcfe_ReportExpecting("'}'");
    // Only one of the two complaints is made. INITIAL-SIZE 2 with three values fails the first
    // test. Without INITIAL-SIZE, VARIABLE TO 2 with three values gets past it and fails the
    // second. A bare VARIABLE has size -1 and takes any number of values.
    if (initialSizeGiven && static_cast<uint32_t>(initialSize) != count)
        ReportCount(
            "Current declaration of %s %s \"%s\" has an %s of %lu, but number of specified initial "
            "values is "
            "%lu.",
            scope, kind, entry, static_cast<unsigned long>(initialSize), count, true);
    else if (variable && info.size >= 0 && count > static_cast<uint32_t>(info.size))
        ReportCount(
            "Current declaration of %s %s \"%s\" has a variable size up to %lu, but number of "
            "initial values "
            "given is %lu.",
            scope, kind, entry, static_cast<unsigned long>(info.size), count, false);
    // The command-line branch lands here, behind the last value, so it passes over the complete
    // list.
    if (skip) VHcgn_PatchJumpChain(skip, VHcgn_GetCodePosition(segment), segment);
    if (count > 1) info.flags &= static_cast<uint8_t>(~VHcfe_sfSingle);
}

// Reads the type keyword of a declaration element; a counter when none.
// The type of a declared shelf: a type keyword, or the name of an opaque
// type (its number goes to *opaqueType).
uint32_t ReadType(int* integer, uint32_t* opaqueType) {
    *integer = 0;
    *opaqueType = 0;
    // The name of an opaque type is tried before the keywords. Its number becomes the sub-kind of
    // the shelf, which later selects the parser for its initial values.
    uint32_t type = 0, sub = 0;
    if (VHcfe_token.kind == VHcfe_tokName && VHcfe_GetTokenType(&type, &sub, 0) && type == 5) {
        *opaqueType = sub;
        VHcfe_AcceptToken();
        return VHcfe_shelfOpaque;
    }
    uint32_t keyword = VHcfe_PeekKeyword();
    uint32_t kind = VHcfe_ShelfKindOfKeyword(keyword, nullptr);
    // The declaration goes on as a counter after the report. The offending token is not consumed,
    // so the name reader that follows sees it next.
    if (kind == 0) {
        VHcfe_ReportExpecting(
            "the name of an appropriate Quintrel object for the current action or declaration");
        return VHcfe_shelfCounter;
    }
    *integer = keyword == VHcfe_kwINTEGER || keyword == VHcfe_kwINT32;
    VHcfe_AcceptToken();
    return kind;
}

// Loop condition of the declaration loops: it consumes the separator and answers true when another
// element follows. A continue inside those do-while loops also comes through here, so a skipped
// element does not lose the ones behind it.
bool NextElement() {
    if (VHcfe_TestSymbolOrKeyword('&', VHcfe_kwAND, VHcfe_lookupQuiet)) {
        VHcfe_AcceptToken();
        return true;
    }
    return false;
}

// Another kind of shelf of the same name in the same scope is a conflict.
bool ConflictingKind(VHcfe_symbolEntry* entry, uint32_t kind, bool global) {
    // Masking entries only record a SAVE and are no declarations, so they are passed over. For a
    // global declaration, only shelves declared explicitly can clash, not ones created by mere
    // use; for a local one, the current scope is what counts. The first clash is reported and ends
    // the search.
    for (VHcfe_definition* d = entry->definitions; d; d = d->next) {
        if (d->flags & VHcfe_defMasking) continue;
        if (d->kind == kind) continue;
        bool clash = global ? (d->flags & VHcfe_defGlobal) && d->descriptor &&
                                  (d->descriptor->info.flags & VHcfe_sfDeclared)
                            : VHcfe_IsDeclaredInCurrentScope(entry, d->kind, d->subKind);
        if (!clash) continue;
        char* detail = VHcfe_DetailBuffer();
        VHcfe_Format(
            detail, VHcfe_detailSize,
            "The shelf %s \"%.*s\" has already been declared as type %s in the same scope.",
            VHcfe_ShelfTypeName(kind), static_cast<int>(entry->length), entry->name,
            VHcfe_ShelfTypeName(d->kind));
        VHcfe_ReportError(VHerr_invalidShelfDeclaration, detail, "");
        return true;
    }
    return false;
}

}  // namespace

// Starts a compilation with empty lists and clears the binding state too, since that includes
// whether declarations have become required. Deleting a null pointer is harmless, so the first
// call needs no special case.
void VHcfe_InitShelfDeclarations() {
    delete decl;
    decl = new Declarations;
    VHcfe_ResetShelfBinding();
}

void VHcfe_TermShelfDeclarations() {
    delete decl;
    decl = nullptr;
}

// Appends the shelf and gives it the next number of its kind. User shelf i of the list has the
// number of built-ins plus i, so the list order must not change. Call it once for each descriptor:
// a second call would add the shelf again and change its number.
uint32_t VHcfe_NumberGlobalShelf(uint32_t kind, VHcfe_shelfDescriptor* descriptor) {
    VHCFE_CHECK(kModule, kind >= 2 && kind <= 5);
    auto& list = D().globals[kind];
    uint32_t number = BuiltinCount(kind) + static_cast<uint32_t>(list.size());
    list.push_back(descriptor);
    descriptor->info.number = number;
    return number;
}

const std::vector<VHcfe_shelfDescriptor*>& VHcfe_UserGlobalShelves(uint32_t kind) {
    return D().globals[kind];
}
const std::vector<VHcfe_shelfDescriptor*>& VHcfe_LocalShelfTemplates(uint32_t kind) {
    return D().locals[kind];
}
// Counts built-in and user shelves together, which is also the number the next global shelf of the
// kind will get.
uint32_t VHcfe_GlobalShelfCount(uint32_t kind) {
    return BuiltinCount(kind) + static_cast<uint32_t>(D().globals[kind].size());
}
uint32_t VHcfe_LocalShelfCount(uint32_t kind) {
    return static_cast<uint32_t>(D().locals[kind].size());
}

// Turns an information record into the words of the shelf's record. A fixed counter shelf of SIZE
// 3 gives size 3, count 3 and flags 0x90000 (fixed and counter); with size 1 the single-item bit
// joins them, giving 0xB0000. Call it after the initialisers are compiled, because they change the
// attributes and counts read here.
VHcfe_shelfRecordWords VHcfe_ShelfRecordOf(const VHcfe_shelfDescriptor* descriptor) {
    const VHcfe_shelfInfo& info = descriptor->info;
    VHcfe_shelfRecordWords r{};
    // An unlimited shelf has size -1, which becomes 0xFFFFFFFF here.
    r.declaredSize = static_cast<uint32_t>(info.size);
    if (!(info.attributes & VHcfe_saVariable)) {
        r.flags |= 0x10000;
        r.initialCount = static_cast<uint32_t>(info.size);
    } else {
        // With an INITIAL list the items are added by NewItem instructions, so the record has to
        // start at 0. INITIAL-SIZE 2 with two values would otherwise end with four items, two from
        // the record and two from the list.
        r.initialCount = (info.attributes & VHcfe_saInitialSuppressed) ? 0 : info.initialCount;
    }
    // The count is tested besides the flag, because a variable shelf with INITIAL-SIZE 1 and one
    // INITIAL value has the flag although its record starts empty.
    if ((info.flags & VHcfe_sfSingle) && r.initialCount == 1) r.flags |= 0x20000;
    // Counters of the program start at 0.
    if (info.kind == VHcfe_shelfCounter) r.flags |= 0x80000;
    return r;
}

void VHcfe_CompileGlobalDeclaration(VHcgn_codeGenContext* context) {
    VHcfe_SetDeclarationsRequired();
    // One pass for each element joined by '&' or AND. An element is read up to its size clause,
    // bound to a new or existing descriptor, and then its initialisers are compiled into a code
    // block of their own.
    do {
        int integer = 0;
        uint32_t opaqueType = 0;
        uint32_t kind = ReadType(&integer, &opaqueType);
        const uint32_t subKind = kind == VHcfe_shelfOpaque ? opaqueType : kind;
        const char* expected = nullptr;
        // Called only for the expected-name phrase; the kind is known already. Going through the
        // type keyword gives the phrase for a kind that did not come from a keyword too.
        VHcfe_ShelfKindOfKeyword(VHcfe_ShelfTypeKeyword(kind), &expected);
        int predefined = 0;
        VHcfe_symbolEntry* entry =
            VHcfe_BindShelfName(kind, expected, &predefined, VHcfe_bindDefine);
        // A name spelt like a keyword hides the keyword until its level closes.
        if (entry && !predefined) VHcfe_CheckNameClassConflict(entry->name, entry->length, 8);
        SizeClause size = ParseSizeClause(context);
        VHcfe_SetDeclarationsRequired();
        VHcfe_definition* existing = VHcfe_FindVisibleDefinition(entry, kind, kind);
        VHcfe_shelfDescriptor* d = nullptr;
        // A predefined shelf keeps its own record and number: the size clause has been read but is
        // not applied, and only the initialisers can change it.
        if (predefined) {
            d = existing ? existing->descriptor : nullptr;
        } else if (existing && (existing->flags & VHcfe_defGlobal) && existing->descriptor &&
                   (existing->descriptor->info.flags & VHcfe_sfDeclared)) {
            char* detail = VHcfe_DetailBuffer();
            VHcfe_Format(detail, VHcfe_detailSize, "Global %s \"%.*s\" is already declared.",
                         VHcfe_ShelfTypeName(kind), static_cast<int>(entry->length), entry->name);
            VHcfe_ReportError(VHerr_invalidShelfDeclaration, detail, "");
            // The repeated declaration goes on with the existing descriptor, so that its INITIAL
            // clauses are still read and do not cause further errors.
            d = existing->descriptor;
        } else if (existing && (existing->flags & VHcfe_defGlobal) && existing->descriptor) {
            // Used before its declaration: the implicit shelf becomes the declared one.
            d = existing->descriptor;
            FillInfo(d->info, kind, subKind, size, integer, 0);
        } else {
            ConflictingKind(entry, kind, true);
            VHcfe_DefineGlobalShelf(entry, kind, subKind);
            d = VHcfe_FindVisibleDefinition(entry, kind, kind)->descriptor;
            FillInfo(d->info, kind, subKind, size, integer, 0);
            VHcfe_NumberGlobalShelf(kind, d);
        }
        // Without a descriptor there is nowhere to put initial values; the loop goes straight to
        // the test for another element.
        if (!d) continue;
        // The initialisers run at the start of processing, in declaration order.
        VHcgn_compileFrame frame{};
        // The initialisers get a frame and action info of their own, as they run at the start of
        // processing and not where the declaration stands. The segment must be set before
        // CompileInitialisers, which takes its target from the frame.
        VHcgn_SetFrameSegment(&frame, VHcgn_mainCode);
        frame.word[VHcgn_frameEmissionMode] = VHcgn_emitKeep;
        VHcgn_actionInfo info{};
        VHcgn_ResetActionInfo(&info);
        VHcgn_codeGenContext initContext{&frame, &info};
        VHcgn_BeginCodeBlock();
        VHcgn_AttachCodeToRulesList(VHcgn_GetRulesList(VHcgn_rkProcessStart), VHcgn_placeBack);
        CompileInitialisers(entry, d, VHcfe_kwGLOBAL, &initContext);
        // Emitted behind the initialisers, so the shelf is marked only after its values are in
        // place. Predefined shelves are left out.
        if (!predefined) {
            VHcgn_shelfOperand whole = VHcgn_EncodeWholeShelfOperand(entry, kind);
            VHcgn_EmitOpcode2(VHop_MarkInitialised, whole.operand, whole.mode, VHcgn_mainCode);
        }
        VHcgn_EmitOpcode(VHop_EndRuleBody, VHcgn_mainCode);
        VHcgn_EndCodeBlock();
        // What the initialisers needed was collected separately and is now added to the enclosing
        // action's info, if there is one.
        if (context && context->info) VHcgn_MergeActionInfo(context->info, &info);
    } while (NextElement());
}

int32_t VHcfe_AllocateLocalShelf(VHcfe_symbolEntry* entry, int variable, int32_t size,
                                 int sizeGiven, int emit, int integer, uint32_t kind,
                                 uint32_t subKind, VHcgn_codeGenContext* context) {
    // Defines the shelf in the current scope and returns its slot. The number and the slot differ:
    // the number is the index in the program-wide list of local shelves, the slot the place of
    // this definition. DeclareLocal gets both. If two locals of the kind came before, this one
    // gets number 2.
    VHcfe_shelfDescriptor* d = VHcfe_DefineLocalShelf(entry, kind, subKind);
    SizeClause c;
    c.variable = variable;
    c.size = size;
    c.sizeGiven = sizeGiven;
    FillInfo(d->info, kind, subKind, c, integer, 1);
    auto& list = D().locals[kind];
    d->info.number = static_cast<uint32_t>(list.size());
    list.push_back(d);
    int32_t slot = VHcfe_DefinitionSlotIndex(entry, kind, subKind, 0);
    // Counted even when no instruction is emitted, because the definition made above exists in
    // either case.
    if (context && context->info) context->info->word[VHcgn_infoRunningSize1] += 1;
    if (emit && VHcfe_ProgramIsClean()) {
        // A null context is allowed here and sends the instruction to the main code.
        int32_t segment = context ? VHcgn_FrameSegment(context->frame) : VHcgn_mainCode;
        VHcgn_EmitOpcode2(VHop_DeclareLocal,
                          VHcgn_OperandWord(VHcgn_LocalShelfOperandKind(kind), d->info.number),
                          static_cast<uint32_t>(slot), segment);
    }
    return slot;
}

void VHcfe_CompileLocalDeclaration(VHcgn_codeGenContext* context) {
    VHcfe_SetDeclarationsRequired();
    do {
        int integer = 0;
        uint32_t opaqueType = 0;
        uint32_t kind = ReadType(&integer, &opaqueType);
        const uint32_t subKind = kind == VHcfe_shelfOpaque ? opaqueType : kind;
        const char* expected = nullptr;
        VHcfe_ShelfKindOfKeyword(VHcfe_ShelfTypeKeyword(kind), &expected);
        int predefined = 0;
        VHcfe_symbolEntry* entry =
            VHcfe_BindShelfName(kind, expected, &predefined, VHcfe_bindDefine);
        if (entry && !predefined) VHcfe_CheckNameClassConflict(entry->name, entry->length, 8);
        SizeClause size = ParseSizeClause(context);
        if (predefined) continue;
        // A repeated or clashing declaration is reported but still allocated below, so the name
        // has a descriptor for the initialisers and for later uses.
        if (VHcfe_IsDeclaredInCurrentScope(entry, kind, kind)) {
            char* detail = VHcfe_DetailBuffer();
            VHcfe_Format(detail, VHcfe_detailSize,
                         "Local %s \"%.*s\" is already declared in the current scope.",
                         VHcfe_ShelfTypeName(kind), static_cast<int>(entry->length), entry->name);
            VHcfe_ReportError(VHerr_invalidShelfDeclaration, detail, "");
        } else {
            ConflictingKind(entry, kind, false);
        }
        VHcfe_AllocateLocalShelf(entry, size.variable, size.size, size.sizeGiven, 1, integer, kind,
                                 subKind, context);
        VHcfe_shelfDescriptor* d = VHcfe_FindVisibleDefinition(entry, kind, kind)->descriptor;
        // Unlike those of a global shelf, these initialisers go into the segment of the
        // surrounding code, right behind DeclareLocal, so they run each time the scope is entered.
        CompileInitialisers(entry, d, VHcfe_kwLOCAL, context);
    } while (NextElement());
}

namespace {

// One shelf of a SAVE or SAVE-CLEAR: opcode SaveShelf saves the global shelf into
// the next saved-shelf slot of the variable frame (the number of saves open
// before it), and a masking entry records the save for this scope.
void CompileSaveShelf(uint32_t keyword, VHcgn_codeGenContext* context) {
    VHcfe_symbolEntry* entry = nullptr;
    uint32_t type = 0;
    VHcptt_expressionNode* indexer = nullptr;
    // The checks below come before anything is marked, emitted or defined, so a refused save
    // leaves no masking entry that the end of the scope would try to restore.
    if (!VHcex_ParseShelfTarget(context, &entry, &type, &indexer)) return;
    if (indexer != nullptr) {
        VHcex_RejectSelectorWithKeyword(indexer->kind == VHcex_nodeKeyIndexer        ? "KEY"
                                        : indexer->kind == VHcex_nodeLastmostIndexer ? "LASTMOST"
                                                                                     : "ITEM",
                                        keyword);
        return;
    }
    VHcfe_definition* d = VHcfe_FindVisibleDefinition(entry, type, type);
    char step[256];
    char* detail = VHcfe_DetailBuffer();
    // Only a global shelf that is not bound by name can be saved. Names in these messages are cut
    // to 100 characters, which keeps the text within the small step buffer.
    if (d == nullptr || !(d->flags & VHcfe_defGlobal) || (d->flags & VHcfe_defNameBound)) {
        VHcfe_Format(step, sizeof step, "The shelf is %s \"%.*s\".", VHcfe_ShelfTypeName(type),
                     static_cast<int>(entry->length > 100 ? 100 : entry->length), entry->name);
        VHcfe_ReportError(VHerr_saveOfLocalShelf, step, "");
        return;
    }
    // One masking entry in a scope stands for one save, so a second save of the same shelf is
    // refused.
    if (VHcfe_HasMaskingEntry(entry, type, type)) {
        VHcfe_Format(detail, VHcfe_detailSize,
                     "The %s '%.*s' has already been saved in the current local scope.",
                     VHcfe_ShelfTypeName(type),
                     static_cast<int>(entry->length > 100 ? 100 : entry->length), entry->name);
        VHcfe_ReportError(VHerr_duplicateSaveAction, detail, "");
        return;
    }
    VHcfe_shelfInfo* info = VHcfe_GetShelfInfo(entry, type);
    // SAVE-CLEAR leaves the shelf empty, which a fixed-size shelf cannot be; a plain SAVE of it is
    // allowed.
    if (keyword == VHcfe_kwSAVE_CLEAR && info && !(info->attributes & VHcfe_saVariable)) {
        VHcex_ReportFixedSizeShelfOperation(entry->name, entry->length, keyword,
                                            VHcfe_ShelfTypeName(type));
        return;
    }
    if (entry->number >= 0) {
        // The predefined shelves (streams and the others) are not saved.
        VHcfe_Format(detail, VHcfe_detailSize, "The '%s' action cannot be applied to %s '%.*s'.",
                     KeywordName(keyword), VHcfe_ShelfTypeName(type),
                     static_cast<int>(entry->length), entry->name);
        VHcfe_ReportError(VHerr_defaultStreamOperation, detail, "");
        return;
    }
    // Saving reads the shelf and restoring writes it, so it is marked both ways.
    VHcfe_MarkShelfUsed(entry, type);
    VHcfe_MarkShelfSet(entry, type);
    // Has to be read before the masking entry is defined below, which raises the count. The first
    // open save gets slot 0, the next one slot 1.
    const uint32_t slot = VHcfe_TotalKindItems(VHcfe_skMasking);
    if (VHcfe_ProgramIsClean()) {
        VHcgn_shelfOperand w = VHcgn_EncodeWholeShelfOperand(entry, type);
        VHcgn_EmitOpcode4(VHop_SaveShelf, w.operand, w.mode, slot,
                          keyword == VHcfe_kwSAVE_CLEAR ? 2 : 1,
                          VHcgn_FrameSegment(context->frame));
    }
    // Recorded even if no code was emitted, so the count at the end of the scope agrees with the
    // saves that were compiled.
    VHcfe_DefineMaskingEntry(entry, type, type);
    // One more saved-shelf slot in the variable frame.
    context->info->word[VHcgn_infoRunningSize2] += 1;
}

void CompileSaveDeclaration(uint32_t keyword, VHcgn_codeGenContext* context) {
    for (;;) {
        if (VHcfe_TestKeyword(VHcfe_kwGROUPS, VHcfe_lookupQuiet)) {
            // The active group set is saved here and given back at the
            // scope's end (or by the scope's catch stubs on an unwind).
            VHcfe_AcceptToken();
            // The run-time push has its compile-time counterpart in the next line; the two must
            // stay together.
            VHcgn_EmitPushGroupSet();
            VHcfe_PushGroup();
        } else {
            CompileSaveShelf(keyword, context);
        }
        if (VHcfe_TestKeyword(VHcfe_kwAND, VHcfe_lookupQuiet) ||
            ((VHcfe_token.kind & (VHcfe_tokOperator | VHcfe_tokOperatorLed)) &&
             VHcfe_token.length == 1 && VHcfe_token.text[0] == '&')) {
            VHcfe_NextToken();
            continue;
        }
        return;
    }
}

}  // namespace

void VHcfe_EndScopeSaves(uint32_t count, VHcgn_codeGenContext* context) {
    // Besides saving an instruction, this keeps total - 1 from wrapping around when no save is
    // open at all.
    if (count == 0) return;
    if (VHcfe_ProgramIsClean()) {
        // The saves of the closing scope are the newest ones. With three open and two of them its
        // own, the instruction gets 2 and 2, covering slots 2 and 1, and slot 0 stays with the
        // outer scope. The masking entries are popped afterwards because the total must still
        // include them.
        uint32_t total = VHcfe_TotalKindItems(VHcfe_skMasking);
        VHcgn_EmitOpcode2(VHop_RestoreSaved, total - 1, count,
                          context ? VHcgn_FrameSegment(context->frame) : VHcgn_mainCode);
    }
    VHcfe_PopMaskingDefinitions(count);
}

// Reads the declarations at the head of a scope in any mixture and order, and returns at the first
// token that starts none of them.
void VHcfe_CompileScopeDeclarations(VHcgn_codeGenContext* context) {
    for (;;) {
        uint32_t keyword =
            VHcfe_TestKeyword(VHcfe_kwLOCAL, VHcfe_lookupQuiet)        ? uint32_t{VHcfe_kwLOCAL}
            : VHcfe_TestKeyword(VHcfe_kwSAVE, VHcfe_lookupQuiet)       ? VHcfe_kwSAVE
            : VHcfe_TestKeyword(VHcfe_kwSAVE_CLEAR, VHcfe_lookupQuiet) ? VHcfe_kwSAVE_CLEAR
                                                                       : 0u;
        if (keyword == 0) return;
        VHcfe_AcceptToken();
        if (keyword == VHcfe_kwLOCAL)
            VHcfe_CompileLocalDeclaration(context);
        else
            CompileSaveDeclaration(keyword, context);
        // A condition here is an error, but it is parsed and dropped, so the loop can go on with
        // the next declaration.
        if (VHcfe_TestKeyword(VHcfe_kwWHEN, VHcfe_lookupQuiet) ||
            VHcfe_TestKeyword(VHcfe_kwUNLESS, VHcfe_lookupQuiet)) {
            char* detail = VHcfe_DetailBuffer();
            VHcfe_Format(detail, VHcfe_detailSize, "Can't have a condition after a %s declaration.",
                         KeywordName(keyword));
            VHcfe_ReportSyntaxError(detail);
            VHcfe_AcceptToken();
            VHcex_ParseTest(context);
        }
    }
}

// The name level and the scope frame are opened before the declarations are compiled, so their
// names and shelves belong to the new scope. Each call needs a matching VHcfe_CloseLocalScope,
// which undoes the steps.
void VHcfe_OpenLocalScope(uint32_t, VHcgn_codeGenContext* context, int) {
    VHcfe_OpenNameLevel();
    VHcfe_EnterScopeFrame();
    ++D().localScopeDepth;
    VHcfe_CompileScopeDeclarations(context);
}

namespace {

// A shelf that was not both given a value and read gets the usage warning.
void WarnIfUnused(VHcfe_shelfDescriptor* d, const char* scope, int positioned) {
    const uint8_t flags = d->info.flags;
    const bool set = (flags & VHcfe_sfSet) != 0, read = (flags & VHcfe_sfRead) != 0;
    // No warning if the shelf was both set and read, or if it has no symbol entry to take a name
    // from.
    if ((set && read) || d->entry == nullptr) return;
    VHcex_WarnShelfUsage(d->entry->name, d->entry->length, set, read, scope,
                         VHcfe_ShelfTypeName(d->info.kind), positioned);
}

}  // namespace

// Handed to VHcfe_LeaveScopeFrame as a callback for the shelves of the frame; descriptors without
// the local attribute are ignored.
void VHcfe_WarnUnusedLocalShelf(VHcfe_shelfDescriptor* d) {
    if (!VHcfe_ProgramIsClean() || !(d->info.attributes & VHcfe_saLocal)) return;
    WarnIfUnused(d, "LOCAL", 1);
}

void VHcfe_WarnUnusedGlobalShelves() {
    if (!VHcfe_ProgramIsClean()) return;
    for (uint32_t kind = 2; kind <= 5; ++kind)
        for (VHcfe_shelfDescriptor* d : D().globals[kind]) WarnIfUnused(d, "GLOBAL", 0);
}

// Ends a scope in the reverse order of its set-up: saved shelves are restored first, then the
// locals are ended, and only then are the frame and name level dropped. Both counts come from the
// frame, so it must still be open while the instructions are emitted.
void VHcfe_CloseLocalScope(VHcgn_codeGenContext* context) {
    VHcfe_EndScopeSaves(VHcfe_FrameKindCount(4), context);
    uint32_t own = VHcfe_FrameKindCount(0);
    if (own > 0 && VHcfe_ProgramIsClean()) {
        // The total still includes the scope's own shelves. EndLocals takes the total itself,
        // while RestoreSaved takes the total less one: with five locals open and two of them own,
        // the operands are 5 and 2.
        uint32_t total = VHcfe_TotalKindItems(VHcfe_skLocalShelves);
        int32_t segment = context ? VHcgn_FrameSegment(context->frame) : VHcgn_mainCode;
        VHcgn_EmitOpcode2(VHop_EndLocals, total, own, segment);
    }
    VHcfe_LeaveScopeFrame(VHcfe_WarnUnusedLocalShelf);
    VHcfe_CloseNameLevel();
    // The depth is unsigned, so an unmatched close must not take it below 0.
    if (D().localScopeDepth > 0) --D().localScopeDepth;
}

// Covers the global shelves that came into being through use alone; declared ones get their mark
// in VHcfe_CompileGlobalDeclaration. It sees only what is in the lists now, so it has to run after
// the code that may still create or declare shelves.
void VHcfe_MarkImplicitShelvesInitialised() {
    bool any = false;
    for (uint32_t kind = 2; kind <= 5 && !any; ++kind)
        for (VHcfe_shelfDescriptor* d : D().globals[kind])
            if (!(d->info.flags & VHcfe_sfDeclared)) any = true;
    // The first pass only looks for such a shelf, so a program without one gets no empty code
    // block.
    if (!any || !VHcfe_ProgramIsClean()) return;
    VHcgn_BeginCodeBlock();
    // Placed at the front, whereas the initialisers of declared shelves are attached at the back,
    // so implicit shelves are marked before an initialiser could use one.
    VHcgn_AttachCodeToRulesList(VHcgn_GetRulesList(VHcgn_rkProcessStart), VHcgn_placeFront);
    for (uint32_t kind = 2; kind <= 5; ++kind) {
        for (VHcfe_shelfDescriptor* d : D().globals[kind]) {
            if (d->info.flags & VHcfe_sfDeclared) continue;
            VHcgn_EmitOpcode2(VHop_MarkInitialised,
                              VHcgn_OperandWord(VHcgn_GlobalShelfOperandKind(kind), d->info.number),
                              11, VHcgn_mainCode);
        }
    }
    VHcgn_EmitOpcode(VHop_EndRuleBody, VHcgn_mainCode);
    VHcgn_EndCodeBlock();
}
