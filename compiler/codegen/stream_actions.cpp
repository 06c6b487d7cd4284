// Stream actions (see stream_actions.h).
//
// Stack order at run time: a stream's selector value (an item number or a
// key) is pushed before the open frame and its modifiers; the modifiers push
// and pop their own values, so the selector is on top again when the
// finishing instruction (OpenStream, ReopenStream, ReopenAsBuffer) resolves the item.
#include "compiler/codegen/stream_actions.h"

#include <cstring>
#include <vector>

#include "compiler/codegen/action_list.h"
#include "compiler/codegen/code_buffers.h"
#include "compiler/codegen/emit.h"
#include "compiler/codegen/function_call_code.h"
#include "compiler/codegen/function_table.h"
#include "compiler/codegen/literal_operands.h"
#include "compiler/codegen/program_tables.h"
#include "compiler/codegen/scan_blocks.h"
#include "compiler/codegen/scope_code.h"
#include "compiler/codegen/shelf_values.h"
#include "compiler/codegen/skeleton.h"
#include "compiler/codegen/values.h"
#include "compiler/expressions/constant_values.h"
#include "compiler/expressions/function_calls.h"
#include "compiler/expressions/numeric_operands.h"
#include "compiler/expressions/semantic_checks.h"
#include "compiler/expressions/shelf_items.h"
#include "compiler/expressions/string_operands.h"
#include "compiler/frontend/break_declarations.h"
#include "compiler/frontend/keyword_table.h"
#include "compiler/frontend/keywords.h"
#include "compiler/frontend/parser.h"
#include "compiler/frontend/shelf_arguments.h"
#include "compiler/frontend/scope_stack.h"
#include "compiler/frontend/shelf_binding.h"
#include "compiler/frontend/support.h"
#include "compiler/frontend/symbol_table.h"
#include "compiler/frontend/tokens.h"
#include "compiler/frontend/top_level.h"
#include "escapes.h"

namespace {

using Node = VHcptt_expressionNode;

// Modifier node kinds.
enum : uint32_t {
    // These numbers identify rows of kModifiers and serve as slot values for the text/binary and
    // buffering groups. They are not what the program sees at run time: the operand of the emitted
    // instruction is the row's mode, or one chosen in EmitStreamModifiers.
    kModDomainFree = 61,
    kModReferentsAllowed = 62,
    kModReferentsNotAllowed = 63,
    kModReferentsDisplayed = 64,
    kModBinary = 65,
    kModBinaryMode = 66,
    kModTextMode = 67,
    kModBreakWidth = 68,
    kModFormat = 70,
    kModBuffered = 82,
    kModUnbuffered = 183,
};

// Attachment kinds (the operand of 320).
enum : uint32_t {
    // The kind is pushed with the open frame and also decides which finishing instruction follows.
    // A plain REOPEN without AS is the one case that uses kAttachReopen; OPEN, and REOPEN with AS,
    // take their kind from ParseAttachment.
    kAttachReopen = 1,
    kAttachBuffer = 2,
    kAttachFile = 3,
    kAttachReferent = 4,
    kAttachFunction = 10
};

// Groups of modifiers that exclude one another. A modifier with kNoSlot clashes with no other
// modifier, only with a second copy of itself.
enum Slot : uint32_t { kNoSlot = 0, kReferentsSlot = 1, kTextBinarySlot = 2, kBufferingSlot = 3 };

// One row describes a modifier for both halves of the work: the parser uses the keyword, mask bit
// and slot, the emitter uses the kind and mode. A new modifier needs a row here, and a case in the
// two switches only if it has operands or a side effect.
struct ModifierRow {
    uint32_t keyword;  // 0: a string of format modifiers
    uint32_t kind;
    // The bit is tested against the mask that the action passes. For example, SET passes 31 (bits
    // 0 to 4), so BUFFERED with bit 7 is refused there, while OPEN passes 255 and accepts it.
    int32_t maskBit;  // -1: always allowed
    Slot slot;
    // Read for the referents group only; the other two groups record the row's kind in their slot
    // instead.
    uint32_t slotValue;
    uint32_t mode;  // the operand of 394 (0: by operands)
    const char* name;
};

// Rows that share a mask bit are allowed or refused together. No row uses bit 5. The format row
// has keyword 0 because it is recognised by a string token, so the keyword search in
// ParseStreamModifier has to skip it.
constexpr ModifierRow kModifiers[] = {
    {VHcfe_kwBREAK_WIDTH, kModBreakWidth, 0, kNoSlot, 0, 0, "BREAK-WIDTH"},
    {0, kModFormat, 1, kNoSlot, 0, 3, "element content modifiers"},
    {VHcfe_kwBINARY, kModBinary, 2, kNoSlot, 0, 2, "BINARY"},
    {VHcfe_kwREFERENTS_ALLOWED, kModReferentsAllowed, 3, kReferentsSlot, 4, 7, "REFERENTS-ALLOWED"},
    {VHcfe_kwREFERENTS_DISPLAYED, kModReferentsDisplayed, 3, kReferentsSlot, 2, 11,
     "REFERENTS-DISPLAYED"},
    {VHcfe_kwREFERENTS_NOT_ALLOWED, kModReferentsNotAllowed, -1, kReferentsSlot, 1, 12,
     "REFERENTS-NOT-ALLOWED"},
    {VHcfe_kwDOMAIN_FREE, kModDomainFree, 4, kNoSlot, 0, 4, "DOMAIN-FREE"},
    {VHcfe_kwBINARY_MODE, kModBinaryMode, 6, kTextBinarySlot, 0, 13, "BINARY-MODE"},
    {VHcfe_kwTEXT_MODE, kModTextMode, 6, kTextBinarySlot, 0, 14, "TEXT-MODE"},
    {VHcfe_kwUNBUFFERED, kModUnbuffered, 7, kBufferingSlot, 0, 15, "UNBUFFERED"},
    {VHcfe_kwBUFFERED, kModBuffered, 7, kBufferingSlot, 0, 16, "BUFFERED"},
};

// Returns null for a kind without a row. The callers use the result unchecked, so they may pass
// only kinds that are listed in kModifiers.
const ModifierRow* RowOfKind(uint32_t kind) {
    for (const ModifierRow& r : kModifiers)
        if (r.kind == kind) return &r;
    return nullptr;
}

// One parsed modifier with its operands. Nothing is emitted while parsing: the nodes are kept here
// until EmitStreamModifiers generates them inside the open frame or target list.
struct Modifier {
    const ModifierRow* row;
    Node* first = nullptr;  // BREAK-WIDTH preferred, BINARY n, first referent default
    Node* second = nullptr;  // BREAK-WIDTH maximum, second referent default
    uint32_t bits = 0;  // a string of format modifiers
};

using ModifierList = std::vector<Modifier>;

// A stream named by an action, with its optional selector.
struct StreamRef {
    // Filled in by the shelf parser and meaningful only when valid is true. On any rejection after
    // that point the selector's temporary has already been released, so a caller must not release
    // it again.
    VHcfe_symbolEntry* entry = nullptr;
    uint32_t type = VHcfe_shelfStream;
    Node* indexer = nullptr;
    bool valid = false;
    // For messages only. It is cut to 63 characters plus the terminator, so it must not be used to
    // look the stream up.
    char name[64] = {};
};

// What has been seen in each exclusive group, 0 meaning nothing yet. One instance lives for the
// whole of an action's modifiers, so a clash is found even when the two modifiers stand in
// separate WITH lists.
struct Slots {
    uint32_t referents = 0;
    uint32_t textBinary = 0;
    uint32_t buffering = 0;
};

int32_t Segment(VHcgn_codeGenContext* context) { return VHcgn_FrameSegment(context->frame); }

// A quiet test of the current token: it neither reports nor consumes, so the caller accepts the
// token itself when the answer is true.
bool IsKeyword(uint32_t keyword) { return VHcfe_TestKeyword(keyword, VHcfe_lookupQuiet) != 0; }

bool AtConnector() { return VHcfe_TestSymbolOrKeyword('&', VHcfe_kwAND, VHcfe_lookupQuiet) != 0; }

// True when the current name token names a stream shelf.
bool TokenNamesStream() {
    // The name is tested without consuming it, so that ParseStreamRef can report a missing stream
    // name while the token is still current. A name that starts with a backquote is turned down at
    // once.
    if (VHcfe_token.kind != VHcfe_tokName || VHcfe_token.text[0] == '`') return false;
    char text[VHcfe_maxTokenLength + 1];
    size_t length = VHcfe_token.length;
    std::memcpy(text, VHcfe_token.text, length);
    text[length] = 0;
    // Both lookups below use the folded copy; the token keeps its spelling, which ParseStreamRef
    // still needs for messages.
    VHcfe_FoldInPlace(text, length);
    if (text[0] == '#')
        return VHcfe_FindPredefinedShelfByName(VHcfe_shelfStream, text, length) != nullptr;
    // The symbol's first definition decides. A name whose first definition is something other than
    // a stream shelf is not accepted here as a stream.
    VHcfe_symbolEntry* e = VHcfe_FindSymbol(text, length);
    uint32_t kind = 0, sub = 0;
    return e && VHcfe_FirstDefinitionKind(e, &kind, &sub) && kind == VHcfe_shelfStream;
}

// Built-in streams that output actions may write: the program's outputs,
// and #SGML where the translation feeds its output to the markup parser.
bool TokenNamesWritableStream() {
    // Names without a leading '#' follow the ordinary stream test. For the others being a
    // predefined stream is not enough: the number must be one of those listed in the switch.
    if (VHcfe_token.kind != VHcfe_tokName || VHcfe_token.text[0] != '#') return TokenNamesStream();
    char text[VHcfe_maxTokenLength + 1];
    size_t length = VHcfe_token.length;
    std::memcpy(text, VHcfe_token.text, length);
    text[length] = 0;
    VHcfe_FoldInPlace(text, length);
    VHcfe_symbolEntry* e = VHcfe_FindPredefinedShelfByName(VHcfe_shelfStream, text, length);
    if (e == nullptr) return false;
    switch (e->number) {
    case VHcgn_stMainOutput:
    case VHcgn_stProcessOutput:
    case VHcgn_stError:
    case VHcgn_stSuppress:
    case VHcgn_stSgml: return true;
    default: return false;
    }
}

// Has to run while the name is still the current token, because ParseShelfTarget moves past it.
// ParseStreamRef therefore saves the answer first and acts on it once the reference is known to be
// good.
bool TokenNamesSgmlStream() {
    if (VHcfe_token.kind != VHcfe_tokName || VHcfe_token.text[0] != '#') return false;
    char text[VHcfe_maxTokenLength + 1];
    size_t length = VHcfe_token.length;
    std::memcpy(text, VHcfe_token.text, length);
    text[length] = 0;
    VHcfe_FoldInPlace(text, length);
    VHcfe_symbolEntry* e = VHcfe_FindPredefinedShelfByName(VHcfe_shelfStream, text, length);
    return e != nullptr && e->number == VHcgn_stSgml;
}

// #SGML is written where a markup parser reads it: not in a DOWN-TRANSLATE,
// whose parser reads the document itself, nor in a CROSS-TRANSLATE. Written
// from a FIND rule, a function or a MARKUP-ERROR rule, it makes the program
// start with the markup stream for MARKUP-ERROR rules, whose output to it
// the parser reads next.
bool CheckSgmlStreamWrite(const StreamRef& ref) {
    // The refusal depends on the translation type alone and is tested first, so a refused write
    // never sets the output target flag.
    const uint32_t type = VHcfe_TranslationType();
    if (type == 2 || type == 4) {
        char* detail = VHcfe_DetailBuffer();
        VHcfe_Format(detail, VHcfe_detailSize,
                     "Stream '%.*s' cannot be used in the current translation type.",
                     static_cast<int>(ref.entry->length), ref.entry->name);
        VHcfe_ReportError(VHerr_defaultStreamOperation, detail, "");
        return false;
    }
    // The flag changes the program's start code, not the code of this action. Writes from other
    // kinds of rule leave it as it is.
    const uint32_t construct = VHcfe_ConstructKeyword();
    if (construct == VHcfe_kwFIND || construct == VHcfe_kwFUNCTION ||
        construct == VHcfe_kwSGML_ERROR)
        VHcgn_SetOutputTargetFlag();
    return true;
}

// The action's name is for the message when the stream cannot be changed.
bool ParseStreamRef(VHcgn_codeGenContext* context, StreamRef* ref, const char* action,
                    bool written = false) {
    // Replaces an obsolete spelling before any test looks at the token, so the tests below see the
    // current name.
    VHcfe_MapObsoleteStreamToken();
    // With written set, a '#' name must be one of the output streams; otherwise any predefined
    // stream passes and the action applies its own limits. When this test fails the token is left
    // in place and the reference stays invalid.
    if (!(written ? TokenNamesWritableStream() : TokenNamesStream())) {
        VHcfe_ReportExpecting("a stream name");
        return false;
    }
    const bool sgml = written && TokenNamesSgmlStream();
    // The name is copied as typed because the next call consumes it. If the reference turns out
    // well, the entry's own name replaces it further down; if not, later messages about modifiers
    // still have something to show.
    size_t n =
        VHcfe_token.length < sizeof ref->name - 1 ? VHcfe_token.length : sizeof ref->name - 1;
    std::memcpy(ref->name, VHcfe_token.text, n);
    ref->name[n] = 0;
    ref->valid = VHcex_ParseShelfTarget(context, &ref->entry, &ref->type, &ref->indexer);
    // The parser can also find a shelf of another type. The selector it read then holds a
    // temporary that nobody else will release, so each rejection from here on pops it before
    // clearing valid.
    if (ref->valid && ref->type != VHcfe_shelfStream) {
        VHcfe_PopNodeTemporary(ref->indexer);
        ref->valid = false;
    }
    // A VALUE stream argument (or a catch's stream parameter) is a copy of
    // its text on the string stack: it has no stream to open, write or close.
    if (ref->valid && VHcfe_IsStackShelf(ref->entry, VHcfe_shelfStream, VHcfe_shelfStream)) {
        VHcfe_ReportNonModifiableShelf(ref->entry, VHcfe_shelfStream, action);
        VHcfe_PopNodeTemporary(ref->indexer);
        ref->valid = false;
    }
    if (ref->valid) {
        size_t m =
            ref->entry->length < sizeof ref->name - 1 ? ref->entry->length : sizeof ref->name - 1;
        std::memcpy(ref->name, ref->entry->name, m);
        ref->name[m] = 0;
        if (sgml && !CheckSgmlStreamWrite(*ref)) {
            VHcfe_PopNodeTemporary(ref->indexer);
            ref->valid = false;
        }
    }
    return ref->valid;
}

// The built-in streams that the program's start-up attaches: its outputs,
// #ERROR and #SUPPRESS. They cannot be closed nor attached to anything else.
bool IsDefaultStream(const StreamRef& ref) {
    // An invalid reference answers false, so an error that has already been reported does not
    // bring a second one, and the entry is not touched. #SGML is not in the list although output
    // actions may write it.
    if (!ref.valid) return false;
    switch (ref.entry->number) {
    case VHcgn_stMainOutput:
    case VHcgn_stProcessOutput:
    case VHcgn_stError:
    case VHcgn_stSuppress: return true;
    default: return false;
    }
}

// Error 2036 for an action on a default stream; the detail's format takes
// the stream's name last.
void ReportDefaultStreamAction(const StreamRef& ref, const char* format, const char* action) {
    char* detail = VHcfe_DetailBuffer();
    const int length = static_cast<int>(ref.entry->length);
    // The two forms pass different arguments. With an action the format must take the action, the
    // shelf type, then the length and name for '%.*s'; without one it must take only the length
    // and name. A format that does not match its form would read the wrong arguments.
    if (action)
        VHcfe_Format(detail, VHcfe_detailSize, format, action,
                     VHcfe_ShelfTypeName(VHcfe_shelfStream), length, ref.entry->name);
    else
        VHcfe_Format(detail, VHcfe_detailSize, format, length, ref.entry->name);
    VHcfe_ReportError(VHerr_defaultStreamOperation, detail, "");
    VHcfe_SetLastErrorLine(0);
}

void ReportModifier(VHsys_error error, const char* modifier, const char* stream) {
    char* detail = VHcfe_DetailBuffer();
    // A null or empty stream name gives the shorter message, for targets that are not a named
    // stream.
    if (stream != nullptr && stream[0] != 0)
        VHcfe_Format(detail, VHcfe_detailSize, "The modifier is '%s', the stream is '%s'.",
                     modifier, stream);
    else
        VHcfe_Format(detail, VHcfe_detailSize, "The modifier is '%s'.", modifier);
    VHcfe_ReportError(error, detail, "");
}

// A string of format modifiers: the letters h, l, s, u and z.
uint32_t ParseFormatModifierString(const char* stream, VHcgn_codeGenContext* context) {
    // The line is saved first because parsing the expression moves the current token on. The
    // scanner needs the line where the modifier string began.
    uint32_t line = VHcfe_token.line;
    Node* value = VHcex_ParseStringExpression(context);
    const char* text = nullptr;
    size_t length = 0;
    // The letters must be known at compile time, since the result is a bit mask pushed as a
    // constant. A dynamic value is reported and gives 0 bits.
    if (!value || !VHcex_ConstantStringOf(value, &text, &length)) {
        VHcfe_ReportSyntaxError(
            "Expecting a constant string of modifiers, but a dynamic value was entered.");
        return 0;
    }
    char phrase[96];
    // The stream name is shortened beyond 40 characters so that the phrase fits its 96 byte buffer
    // with the words around it.
    if (std::strlen(stream) > 40)
        VHcfe_Format(phrase, sizeof phrase, "with the '%.40s...' stream", stream);
    else
        VHcfe_Format(phrase, sizeof phrase, "with the '%s' stream", stream);
    // The scanner gets a writable copy with a terminator added; the length passed to it does not
    // count that extra character.
    std::vector<char> copy(text, text + length);
    copy.push_back(0);
    VHcex_formatScanner scanner;
    VHcex_InitFormatScanner(&scanner);
    scanner.secondLine = line;
    uint32_t bits = VHcex_ParseTokenFormatModifiers(copy.data(), length, 1426, phrase, &scanner);
    // The scanner leaves its last finding pending instead of reporting it, so it has to be flushed
    // here or the message would be lost.
    if (scanner.pendingCode != VHcex_noPendingMessage) VHcex_ReportFormatScanError(&scanner);
    return bits;
}

// One modifier appended to the list (or reported and dropped).
void ParseStreamModifier(ModifierList* list, const char* stream, uint32_t allowed, Slots* slots,
                         VHcgn_codeGenContext* context) {
    const ModifierRow* row = nullptr;
    // A string token always means format modifiers, and it is not accepted here because
    // ParseFormatModifierString reads it as an expression. A keyword is accepted straight away,
    // and its operands follow.
    if (VHcfe_token.kind & VHcfe_tokString) {
        row = RowOfKind(kModFormat);
    } else {
        uint32_t keyword = VHcfe_PeekKeyword();
        for (const ModifierRow& r : kModifiers)
            if (r.keyword != 0 && r.keyword == keyword) row = &r;
        // Nothing is consumed in this case. The caller's loop ends because no connector follows,
        // and its own check for the closing parenthesis deals with the token.
        if (row == nullptr) {
            VHcfe_ReportExpecting("a modifier");
            return;
        }
        VHcfe_AcceptToken();
    }
    Modifier m{row};
    bool keep = true;
    // A modifier that is not allowed is only marked as not kept. Its operands are still parsed
    // below, since leaving them unread would make the rest of the action look like a syntax error.
    if (row->maskBit >= 0 && !(allowed & (1u << row->maskBit))) {
        ReportModifier(VHerr_invalidStreamModifier, row->name, stream);
        keep = false;
    }
    uint32_t* slot = row->slot == kReferentsSlot    ? &slots->referents
                     : row->slot == kTextBinarySlot ? &slots->textBinary
                     : row->slot == kBufferingSlot  ? &slots->buffering
                                                    : nullptr;
    if (slot != nullptr) {
        // The groups differ. REFERENTS-ALLOWED stores 4, so a later REFERENTS-DISPLAYED (2)
        // differs and is reported as related, while a second REFERENTS-ALLOWED passes here and is
        // caught by the duplicate test below. BINARY-MODE stores 66, so TEXT-MODE (67) gives the
        // message about the pair, and another BINARY-MODE matches and is reported as related.
        uint32_t value = row->slot == kReferentsSlot ? row->slotValue : row->kind;
        if (*slot == 0) {
            *slot = value;
        } else if (row->slot == kReferentsSlot ? *slot != value : *slot == value) {
            ReportModifier(VHerr_relatedModifierGiven, row->name, stream);
        } else if (row->slot != kReferentsSlot) {
            VHcfe_ReportError(
                VHerr_invalidModifierSet,
                row->slot == kTextBinarySlot
                    ? "'TEXT-MODE' and 'BINARY-MODE' can not occur together in a modifier list."
                    : "'BUFFERED' and 'UNBUFFERED' can not occur together in a modifier list.",
                "");
        }
    }
    switch (row->kind) {
    case kModBreakWidth: VHcfe_ParseBreakWidth(context, 0, &m.first, &m.second); break;
    case kModFormat: m.bits = ParseFormatModifierString(stream, context); break;
    case kModBinary: {
        m.first = VHcex_ParseNumericExpression(context);
        int32_t value = 0;
        // Only a constant can be checked during compilation, and zero passes. A byte ordering
        // computed at run time goes through to the instruction unchecked here.
        if (m.first && VHcex_ConstantNumberOf(m.first, &value) && value < 0) {
            char* detail = VHcfe_DetailBuffer();
            VHcfe_Format(
                detail, VHcfe_detailSize,
                "The byte ordering must be positive, but a value of '%ld' was encountered.",
                static_cast<long>(value));
            VHcfe_ReportError(VHerr_invalidByteOrdering, detail, "");
        }
        break;
    }
    case kModReferentsAllowed:
        // Tells the rest of the compiler that the program uses referents. This happens during
        // parsing, even when the modifier itself is then dropped.
        VHcgn_SetReferentsUsed();
        // DEFAULTING takes one or two strings in braces. With one, second stays null, and the
        // emitter uses that to choose between modes 9 and 10.
        if (IsKeyword(VHcfe_kwDEFAULTING)) {
            VHcfe_AcceptToken();
            VHcfe_ExpectToken(VHcfe_tokOpenBrace);
            m.first = VHcex_ParseStringExpression(context);
            if (VHcfe_TokenIsCharacter(',')) {
                VHcfe_AcceptToken();
                m.second = VHcex_ParseStringExpression(context);
            }
            VHcfe_ExpectToken(VHcfe_tokCloseBrace);
        }
        break;
    case kModReferentsDisplayed: VHcgn_SetReferentsUsed(); break;
    default: break;
    }
    // The operands have been consumed by now, so dropping the modifier leaves the parser at the
    // right token.
    if (!keep) return;
    // The first modifier of a kind wins: a repeated one is reported and not added. The list
    // therefore holds at most one entry of each kind, which the DOMAIN-FREE step in
    // ParseStreamModifiers relies on.
    for (const Modifier& other : *list) {
        if (other.row->kind == row->kind) {
            ReportModifier(VHerr_duplicateStreamModifier, row->name, stream);
            return;
        }
    }
    list->push_back(m);
}

// WITH lists, then (where allowed) a BREAK-WIDTH without WITH; the
// DOMAIN-FREE rule last.
ModifierList ParseStreamModifiers(const char* stream, uint32_t allowed, bool implicitBreakWidth,
                                  bool* constantBreakWidth, VHcgn_codeGenContext* context,
                                  bool inSet = false) {
    ModifierList list;
    Slots slots;
    if (constantBreakWidth) *constantBreakWidth = false;
    // An action may have several WITH parts, each with one modifier or a parenthesised group
    // joined by '&' or AND. Each turn consumes a WITH, so the loop ends even when the modifiers
    // are in error. The list and slots carry over from one part to the next.
    while (IsKeyword(VHcfe_kwWITH)) {
        VHcfe_AcceptToken();
        if (VHcfe_token.kind & VHcfe_tokOpenParen) {
            VHcfe_ExpectToken(VHcfe_tokOpenParen);
            for (;;) {
                ParseStreamModifier(&list, stream, allowed, &slots, context);
                if (!AtConnector()) break;
                VHcfe_AcceptToken();
            }
            VHcfe_ExpectToken(VHcfe_tokCloseParen);
        } else {
            // In SET a BREAK-WIDTH needs parentheses: its TO would be SET's.
            ParseStreamModifier(&list, stream, inSet ? allowed & ~1u : allowed, &slots, context);
        }
    }
    // Only OPEN and REOPEN accept BREAK-WIDTH without WITH. This is also the only form that can
    // set constantBreakWidth, because a BREAK-WIDTH after WITH cannot be mistaken for a
    // declaration.
    if (implicitBreakWidth && IsKeyword(VHcfe_kwBREAK_WIDTH)) {
        size_t before = list.size();
        ParseStreamModifier(&list, stream, allowed, &slots, context);
        // A refused or repeated BREAK-WIDTH is not added. Without the size test, back() would look
        // at some other modifier, or at an empty list.
        if (constantBreakWidth && list.size() > before) {
            const Modifier& m = list.back();
            int32_t v = 0;
            *constantBreakWidth = m.first && VHcex_ConstantNumberOf(m.first, &v) &&
                                  (!m.second || VHcex_ConstantNumberOf(m.second, &v));
        }
    }
    bool domainFree = false;
    for (const Modifier& m : list) domainFree = domainFree || m.row->kind == kModDomainFree;
    // DOMAIN-FREE takes effect in two places: its own instruction with mode 4, and bit 1024 in the
    // format bits. This waits until the whole list is read, since the format string may come
    // before or after it. Format bits of 3, for instance, become 1027; without a format string an
    // entry with just 1024 is added.
    if (domainFree) {
        bool merged = false;
        for (Modifier& m : list)
            if (m.row->kind == kModFormat) {
                m.bits |= 1024;
                merged = true;
            }
        if (!merged) {
            Modifier m{RowOfKind(kModFormat)};
            m.bits = 1024;
            list.push_back(m);
        }
    }
    return list;
}

bool HasModifier(const ModifierList& list, uint32_t kind) {
    for (const Modifier& m : list)
        if (m.row->kind == kind) return true;
    return false;
}

// The modifiers' code: values, then the opcode (394 at an open, 395 on an
// output target) with the modifier's mode, then the pops.
void EmitStreamModifiers(VHvm_op opcode, const ModifierList& list, VHcgn_codeGenContext* context) {
    // The modifiers are emitted in list order. Each case removes the counters or strings it pushed
    // before the next begins, so the selector below them stays where the finishing instruction
    // expects it.
    int32_t segment = Segment(context);
    for (const Modifier& m : list) {
        switch (m.row->kind) {
        // The number of values decides the mode. BREAK-WIDTH 72 pushes 72 and uses mode 6;
        // BREAK-WIDTH 72 TO 80 pushes 72, then 80, and uses mode 5. The pop count has to match, or
        // the compiler's idea of the stack depth drifts from the real one.
        case kModBreakWidth:
            VHcgn_GenerateValue(m.first, VHcgn_asCounter, context);
            if (m.second) VHcgn_GenerateValue(m.second, VHcgn_asCounter, context);
            VHcgn_EmitOpcode1(opcode, m.second ? 5 : 6, segment);
            VHcfe_PopCounterStackItems(m.second ? 2 : 1);
            break;
        case kModFormat:
            VHcgn_EmitPushConstant(m.bits, segment);
            VHcgn_EmitOpcode1(opcode, 3, segment);
            break;
        case kModBinary:
            VHcgn_GenerateValue(m.first, VHcgn_asCounter, context);
            VHcgn_EmitOpcode1(opcode, 2, segment);
            VHcfe_PopCounterStackItems(1);
            break;
        case kModReferentsAllowed:
            // Mode 7 is emitted whether or not defaults were given. The defaults follow as a
            // second instruction, mode 9 for one string and 10 for two.
            VHcgn_EmitOpcode1(opcode, 7, segment);
            if (m.first) {
                VHcgn_GenerateValue(m.first, VHcgn_asString, context);
                if (m.second) VHcgn_GenerateValue(m.second, VHcgn_asString, context);
                VHcgn_EmitOpcode1(opcode, m.second ? 10 : 9, segment);
                VHcfe_PopStringStackItems(m.second ? 2 : 1);
            }
            break;
        // Modifiers without operands need only the mode from their table row.
        default: VHcgn_EmitOpcode1(opcode, m.row->mode, segment); break;
        }
    }
}

// What a stream is attached to. The operand is a file name, a referent name or a function call,
// according to the kind; a buffer and a plain reopen have none.
struct Attachment {
    uint32_t kind = kAttachBuffer;
    Node* operand = nullptr;
};

// A guess from one token, without consuming it: a string, an opening parenthesis, a name that is
// no keyword, or a keyword that can begin a string primary. It keeps ParseAttachment from starting
// an expression on a token that cannot begin one.
bool StartsStringExpression() {
    if (VHcfe_token.kind & (VHcfe_tokString | VHcfe_tokOpenParen)) return true;
    if (VHcfe_token.kind != VHcfe_tokName) return false;
    uint32_t keyword = VHcfe_PeekKeyword();
    if (keyword == 0) return true;
    VHcfe_keywordEntry* e = VHcfe_LookUpTokenKeyword(VHcfe_lookupQuiet, nullptr);
    return e != nullptr && e->stringPrimary != nullptr;
}

// The attachment after AS.
Attachment ParseAttachment(VHcgn_codeGenContext* context) {
    // Starts out as a buffer without an operand. That is also what is returned after a failed
    // parse, so the callers can go on emitting without a missing file name or call reaching
    // EmitAttachmentOperand.
    Attachment a;
    uint32_t keyword = VHcfe_PeekKeyword();
    if (keyword == VHcfe_kwBUFFER) {
        VHcfe_AcceptToken();
        return a;
    }
    if (keyword == VHcfe_kwREFERENT) {
        VHcfe_AcceptToken();
        // An attachment to a referent counts as use of referents even when no referent modifier is
        // given.
        VHcgn_SetReferentsUsed();
        a.kind = kAttachReferent;
        a.operand = VHcex_ParseStringExpression(context);
        return a;
    }
    bool afterFile = false;
    if (keyword == VHcfe_kwFILE) {
        VHcfe_AcceptToken();
        afterFile = true;
    }
    // Tested before the general string case, because an output function's name would otherwise be
    // read as a string expression and its text taken for a file name. After the word FILE the test
    // is skipped, so what follows is read as the name of a file.
    if (!afterFile && VHcfe_token.kind == VHcfe_tokName &&
        VHcgn_IsVisibleOutputFunction(VHcfe_token.text, VHcfe_token.length)) {
        // The function returns the external output the stream is attached to.
        a.kind = kAttachFunction;
        a.operand = VHcgn_CompileFunctionCall(1, context);
        if (!a.operand || a.operand->kind != VHcex_kindFunctionCall) {
            a.kind = kAttachBuffer;
            a.operand = nullptr;
        }
        return a;
    }
    if (StartsStringExpression()) {
        a.kind = kAttachFile;
        a.operand = VHcex_ParseStringExpression(context);
        if (!a.operand) a.kind = kAttachBuffer;
        return a;
    }
    VHcfe_ReportExpecting(
        afterFile ? "a file name"
                  : "'BUFFER', 'REFERENT', a file name, or an external output function");
    return a;
}

// The attachment's code between the modifiers and the finishing opcode.
void EmitAttachmentOperand(const Attachment& a, VHcgn_codeGenContext* context) {
    // Buffer and reopen kinds emit nothing here. A file or referent name is pushed, taken into the
    // open frame by the instruction after it, and popped, which leaves the selector exposed again
    // for the finishing instruction.
    int32_t segment = Segment(context);
    if (a.kind == kAttachFile) {
        VHcgn_GenerateValue(a.operand, VHcgn_asString, context);
        VHcgn_EmitOpcode(VHop_FrameFileName, segment);
        VHcfe_PopStringStackItems(1);
    } else if (a.kind == kAttachReferent) {
        VHcgn_GenerateValue(a.operand, VHcgn_asString, context);
        VHcgn_EmitOpcode2(VHop_FrameReferent, 0x68000000u, 18, segment);
        VHcfe_PopStringStackItems(1);
    } else if (a.kind == kAttachFunction) {
        // The call stores its result in the open frame.
        VHcgn_GenerateFunctionCall(a.operand, 1, nullptr, nullptr, context);
    }
}

// Output targets ----------------------------------------------------------

struct Target {
    // When this is set, the stream reference and modifiers stay at their defaults and must not be
    // used.
    bool current = false;  // #CURRENT-OUTPUT
    StreamRef stream;
    ModifierList modifiers;
};

// Bits 1 and 2: an output target may carry format modifiers and BINARY. REFERENTS-NOT-ALLOWED has
// no mask bit and passes as well; the remaining modifiers are reported.
constexpr uint32_t kTargetMask = 6;

void ReportCurrentOutputSelector(const char* selection) {
    char* detail = VHcfe_DetailBuffer();
    VHcfe_Format(detail, VHcfe_detailSize, "The '%s' stream cannot be indexed with %s selection.",
                 "#CURRENT-OUTPUT", selection);
    VHcfe_ReportError(VHerr_indexingNotAllowed, detail, "");
}

// Returns false only when no usable stream could be read, which ends the list. Errors around
// #CURRENT-OUTPUT are reported and still return true, because the text has been consumed and the
// next target can be parsed normally.
bool ParseOutputTarget(std::vector<Target>* targets, bool* sawCurrent, const char* action,
                       VHcgn_codeGenContext* context) {
    uint32_t keyword = VHcfe_PeekKeyword();
    if (keyword == VHcfe_kwH_CURRENT_OUTPUT || keyword == VHcfe_kwH_OUTPUT) {
        if (keyword == VHcfe_kwH_OUTPUT)
            VHcfe_ReportWarning(
                VHerr_obsoleteKeyword,
                "The keyword sequence '#OUTPUT' is deprecated; use '#CURRENT-OUTPUT' instead.", "");
        VHcfe_AcceptToken();
        // A second #CURRENT-OUTPUT is reported and not added, so the set includes the current
        // outputs at most once.
        if (*sawCurrent) {
            char* detail = VHcfe_DetailBuffer();
            VHcfe_Format(detail, VHcfe_detailSize,
                         "The #CURRENT-OUTPUT stream may appear at most once in a group of "
                         "streams, but the current "
                         "%s action contains several.",
                         action);
            VHcfe_ReportError(VHerr_invalidCurrentOutputUse, detail, "");
        } else {
            Target t;
            t.current = true;
            targets->push_back(t);
        }
        *sawCurrent = true;
        // A selector is refused, but it is parsed and dropped so that the rest of the list still
        // reads properly. KEY followed by OF is left alone, since that does not begin a selector
        // here.
        if (VHcfe_token.kind & (VHcfe_tokOpenSquare | VHcfe_tokOpenBrace) ||
            IsKeyword(VHcfe_kwITEM) || IsKeyword(VHcfe_kwLASTMOST) ||
            (IsKeyword(VHcfe_kwKEY) &&
             !VHcfe_TestNextTokenKeyword(VHcfe_kwOF, VHcfe_lookupQuiet))) {
            const char* selection =
                IsKeyword(VHcfe_kwKEY) || (VHcfe_token.kind & VHcfe_tokOpenBrace) ? "KEY" : "ITEM";
            ReportCurrentOutputSelector(selection);
            Node* dropped = VHcex_ParseIndexer(context, 0);
            VHcfe_PopNodeTemporary(dropped);
        }
        // The modifiers are read only to get past them; the returned list is thrown away, and the
        // target added above stays without modifiers. The message names the keyword as it was
        // written.
        if (IsKeyword(VHcfe_kwWITH)) {
            char* detail = VHcfe_DetailBuffer();
            VHcfe_Format(detail, VHcfe_detailSize,
                         "'%s ... %s %s modifiers' hasn't been implemented yet.", action,
                         VHcfe_KeywordName(keyword), "WITH");
            VHcfe_ReportSyntaxError(detail);
            ParseStreamModifiers("#CURRENT-OUTPUT", kTargetMask, false, nullptr, context);
        }
        return true;
    }
    Target t;
    if (!ParseStreamRef(context, &t.stream, action, true)) return false;
    // Writing to a stream counts both as setting it and as using it, while OPEN to a buffer only
    // sets it.
    VHcfe_MarkShelfSet(t.stream.entry, VHcfe_shelfStream);
    VHcfe_MarkShelfUsed(t.stream.entry, VHcfe_shelfStream);
    t.modifiers = ParseStreamModifiers(t.stream.name, kTargetMask, false, nullptr, context);
    targets->push_back(std::move(t));
    return true;
}

// The result may be empty, or shorter than the source list, when a target could not be read. The
// callers have to cope with both.
std::vector<Target> ParseOutputTargets(const char* action, VHcgn_codeGenContext* context) {
    std::vector<Target> targets;
    bool sawCurrent = false;
    bool parenthesised = (VHcfe_token.kind & VHcfe_tokOpenParen) != 0;
    if (parenthesised) VHcfe_ExpectToken(VHcfe_tokOpenParen);
    for (;;) {
        if (!ParseOutputTarget(&targets, &sawCurrent, action, context)) break;
        if (!AtConnector()) break;
        VHcfe_AcceptToken();
    }
    if (parenthesised) VHcfe_ExpectToken(VHcfe_tokCloseParen);
    return targets;
}

// An item reference's code; the caller emits its instruction with the two
// words and then releases the selector.
VHcgn_shelfOperand StreamItem(const StreamRef& ref, VHcgn_codeGenContext* context) {
    return VHcgn_GenerateShelfReference(ref.entry, VHcfe_shelfStream, ref.indexer, context);
}

// The target list made into an output set: 292 pushes a new set (one
// stream item counted), 293 replaces the current one.
void EmitOutputSet(const std::vector<Target>& targets, VHvm_op closing,
                   VHcgn_codeGenContext* context) {
    // Leaves the skPSOs scope item in place on return: the caller pops it, after the new stream
    // has been counted. For a list of #CURRENT-OUTPUT and s WITH BINARY 1, the code is
    // OpenTargetList, IncludeCurrentOutputs, AddTarget for s, the value 1, TargetModifier 2, then
    // the closing instruction.
    int32_t segment = Segment(context);
    VHcgn_EmitOpcode(VHop_OpenTargetList, segment);
    VHcfe_PushScopeItem(VHcfe_skPSOs);
    for (const Target& t : targets) {
        if (t.current) {
            VHcgn_EmitOpcode(VHop_IncludeCurrentOutputs, segment);
            continue;
        }
        VHcgn_shelfOperand w = StreamItem(t.stream, context);
        VHcgn_EmitOpcode2(VHop_AddTarget, w.operand, w.mode, segment);
        // Here the selector can go before the modifiers, because AddTarget has already resolved
        // the item. At an open it must stay until the finishing instruction.
        VHcfe_PopNodeTemporary(t.stream.indexer);
        EmitStreamModifiers(VHop_TargetModifier, t.modifiers, context);
    }
    VHcgn_EmitOpcode(closing, segment);
    // Only a new set adds an output level. ReplaceOutputSet changes the level that is already
    // there, so counting a stream for it would unbalance the later pops.
    if (closing == VHop_MakeNewOutputSet) VHcfe_PushStream();
}

// The short form for one stream without modifiers: one instruction instead of a target list, and
// likewise one stream counted.
void EmitSingleTarget(const Target& t, VHcgn_codeGenContext* context) {
    VHcgn_shelfOperand w = StreamItem(t.stream, context);
    VHcgn_EmitOpcode2(VHop_PushStreamOutputSet, w.operand, w.mode, Segment(context));
    VHcfe_PopNodeTemporary(t.stream.indexer);
    VHcfe_PushStream();
}

// The output scope of PUT and USING OUTPUT AS: one stream item counted.
void EmitOutputScope(const std::vector<Target>& targets, VHcgn_codeGenContext* context) {
    // Each of the four branches pushes one output set and counts one stream, including the branch
    // for an empty list. CompilePut and CloseOutputScope can therefore pop exactly one without
    // knowing which branch ran; a new branch has to keep to this.
    int32_t segment = Segment(context);
    if (targets.size() == 1 && targets[0].current) {
        VHcgn_EmitOpcode1(VHop_PushDerivedOutputSet, 8192, segment);
        VHcfe_PushStream();
    } else if (targets.size() == 1 && targets[0].modifiers.empty()) {
        EmitSingleTarget(targets[0], context);
    } else if (!targets.empty()) {
        EmitOutputSet(targets, VHop_MakeNewOutputSet, context);
        VHcfe_PopScopeItems(VHcfe_skPSOs, 1);
    } else {
        // Nothing could be read (reported): the current outputs stay.
        VHcgn_EmitOpcode1(VHop_PushDerivedOutputSet, 8192, segment);
        VHcfe_PushStream();
    }
}

// Handed back by VHcgn_CompileUsingOutput, to be run after the code that the USING prefix covers.
// It undoes the single level that EmitOutputScope pushed.
void CloseOutputScope(VHcgn_codeGenContext* context, uintptr_t) {
    VHcgn_EmitOpcode(VHop_PopOutputSet, Segment(context));
    VHcfe_PopStreams(1);
}

// True when the current token ends the rule: the end of the input or a
// keyword of the top level.
bool AtRuleLevel() {
    // Used by REOPEN to see whether a BREAK-WIDTH it has just read could also have been a
    // declaration standing between two rules.
    if (VHcfe_token.kind & VHcfe_tokEndOfFile) return true;
    if (VHcfe_token.kind != VHcfe_tokName) return false;
    VHcfe_keywordEntry* e = VHcfe_LookUpTokenKeyword(VHcfe_lookupQuiet, nullptr);
    return e != nullptr && (e->flags & VHcfe_kfTopLevel);
}

}  // namespace

// The operand holds the stream's number less one. The words are written directly, with no shelf
// reference generated and no selector on the stack.
void VHcgn_EmitSgmlStreamOp(VHvm_op opcode, int32_t segment) {
    VHcgn_EmitWords4(opcode, VHcgn_OperandWord(3, VHcgn_stSgml - 1), 1, 4, segment);
}

// The expression is parsed in all cases, so its tokens are consumed and its errors reported. Code
// is generated only when the frame's emission mode is VHcgn_emitKeep. The unnamed first argument
// is not read.
void VHcgn_CompileOutputValue(int, VHcgn_codeGenContext* context) {
    VHcptt_expressionNode* value = VHcex_ParseStringExpression(context);
    if (context->frame->word[VHcgn_frameEmissionMode] != VHcgn_emitKeep) return;
    VHcgn_GenerateValue(value, VHcgn_toOutputOfAction, context);
}

void* VHcgn_CompileOutput(VHcgn_codeGenContext* context) {
    VHcgn_CompileOutputValue(0, context);
    return nullptr;
}

// The output scope is emitted before the value is even parsed, so the value's code runs with the
// new outputs already in place. The text goes to the targets, and the earlier outputs come back
// after it.
void* VHcgn_CompilePut(VHcgn_codeGenContext* context) {
    std::vector<Target> targets = ParseOutputTargets("PUT", context);
    EmitOutputScope(targets, context);
    // The value gets its own action record in the same frame, so what it notes does not mix with
    // the state of the enclosing action while it is compiled. The two are merged afterwards;
    // without the merge those notes would be lost.
    VHcgn_actionInfo info{};
    VHcgn_ResetActionInfo(&info);
    VHcgn_codeGenContext valueContext{context->frame, &info};
    VHcgn_CompileOutputValue(1, &valueContext);
    VHcgn_MergeActionInfo(context->info, &info);
    VHcgn_EmitOpcode(VHop_PopOutputSet, VHcgn_actionSegment);
    VHcfe_PopStreams(1);
    return nullptr;
}

// Unlike PUT, this leaves no scope to close: the new set replaces the current one for what
// follows. A single stream without modifiers goes through the target list too, since the replacing
// instruction closes such a list.
void* VHcgn_CompileOutputTo(VHcgn_codeGenContext* context) {
    std::vector<Target> targets = ParseOutputTargets("OUTPUT-TO", context);
    if (targets.empty()) return nullptr;
    // Sending output to #CURRENT-OUTPUT alone changes nothing, so no code is made.
    if (targets.size() == 1 && targets[0].current) return nullptr;
    EmitOutputSet(targets, VHop_ReplaceOutputSet, context);
    VHcfe_PopScopeItems(VHcfe_skPSOs, 1);
    return nullptr;
}

// Only opens the scope. The returned callback must run once the prefixed actions have been
// compiled, or the output level stays pushed.
VHcgn_usingPrefixEnd VHcgn_CompileUsingOutput(VHcgn_codeGenContext* context) {
    std::vector<Target> targets = ParseOutputTargets("USING", context);
    EmitOutputScope(targets, context);
    return {CloseOutputScope, 0};
}

// Parses the whole action first, then emits. OPEN s WITH BREAK-WIDTH 72 AS FILE "x" gives the item
// reference for s, PushOpenFrame 3, the value 72, OpenModifier 6, the string, FrameFileName and
// OpenStream.
void* VHcgn_CompileOpen(VHcgn_codeGenContext* context) {
    StreamRef ref;
    bool valid = ParseStreamRef(context, &ref, "OPEN");
    if (valid) VHcfe_MarkShelfSet(ref.entry, VHcfe_shelfStream);
    ModifierList modifiers = ParseStreamModifiers(ref.name, 255, true, nullptr, context);
    VHcfe_ExpectKeyword(VHcfe_kwAS);
    Attachment a = ParseAttachment(context);
    // Output to a file or a referent leaves the program: the stream is used.
    if (valid && a.kind != kAttachBuffer) VHcfe_MarkShelfUsed(ref.entry, VHcfe_shelfStream);
    // Waits until here so that an action with a bad stream name is still read to its end and its
    // other errors are found.
    if (!valid) return nullptr;
    int32_t segment = Segment(context);
    // Generated before the open frame so that the selector lies beneath everything the modifiers
    // and attachment push. The returned operand words are kept for OpenStream at the end.
    VHcgn_shelfOperand w = StreamItem(ref, context);
    VHcgn_EmitOpcode1(VHop_PushOpenFrame, a.kind, segment);
    VHcfe_PushScopeItem(VHcfe_skOSOs);
    EmitStreamModifiers(VHop_OpenModifier, modifiers, context);
    EmitAttachmentOperand(a, context);
    VHcgn_EmitOpcode2(VHop_OpenStream, w.operand, w.mode, segment);
    VHcfe_PopNodeTemporary(ref.indexer);
    VHcfe_PopScopeItems(VHcfe_skOSOs, 1);
    return nullptr;
}

// Has two forms. Without AS the stream keeps its attachment and ReopenStream finishes the action;
// with AS a new attachment is parsed, and the finishing instruction depends on its kind.
void* VHcgn_CompileReopen(VHcgn_codeGenContext* context) {
    StreamRef ref;
    bool valid = ParseStreamRef(context, &ref, "REOPEN");
    if (valid) VHcfe_MarkShelfSet(ref.entry, VHcfe_shelfStream);
    bool constantBreakWidth = false;
    ModifierList modifiers =
        ParseStreamModifiers(ref.name, 255 & 223, true, &constantBreakWidth, context);
    Attachment a;
    if (IsKeyword(VHcfe_kwAS)) {
        VHcfe_AcceptToken();
        a = ParseAttachment(context);
        // Reported only after the attachment has been parsed, so its tokens are consumed. The
        // selector's temporary is released here because the function returns before the code that
        // would otherwise pop it.
        if (IsDefaultStream(ref)) {
            ReportDefaultStreamAction(ref,
                                      "The stream \"%.*s\" can be reopened, but cannot be "
                                      "explicitly attached to anything.",
                                      nullptr);
            VHcfe_PopNodeTemporary(ref.indexer);
            valid = false;
        }
    } else {
        a.kind = kAttachReopen;
        // The mode and buffering modifiers are accepted only together with an attachment. This
        // cannot be decided in ParseStreamModifiers, which runs before it is known whether AS
        // follows.
        for (uint32_t kind : {kModBinaryMode, kModTextMode, kModBuffered, kModUnbuffered})
            if (HasModifier(modifiers, kind))
                ReportModifier(VHerr_invalidStreamModifier, RowOfKind(kind)->name, ref.name);
        // A BREAK-WIDTH without WITH, with constant values and directly before a new rule or the
        // end of the input, reads equally well as a declaration. It is taken as a modifier, and
        // the warning says so.
        if (constantBreakWidth && AtRuleLevel()) {
            char* detail = VHcfe_DetailBuffer();
            VHcfe_Format(
                detail, VHcfe_detailSize,
                "In a REOPEN action, the BREAK-WIDTH sequence could be a modifier or a separate "
                "declaration.  "
                "%s.  %s.  %s.",
                "If it's a modifier, preceding it with the WITH keyword will prevent this message",
                "If it's a declaration, it must be moved somewhere else so it doesn't immediately "
                "follow a "
                "dynamic repeat action",
                "It is assumed to be a modifier");
            VHcfe_ReportWarning(VHerr_ambiguousConstruct, detail, "");
        }
    }
    if (!valid) return nullptr;
    int32_t segment = Segment(context);
    // The same stack order as for OPEN: the selector first, then the frame and its modifiers, and
    // last the instruction that resolves the item.
    VHcgn_shelfOperand w = StreamItem(ref, context);
    VHcgn_EmitOpcode1(VHop_PushOpenFrame, a.kind, segment);
    VHcfe_PushScopeItem(VHcfe_skOSOs);
    EmitStreamModifiers(VHop_OpenModifier, modifiers, context);
    switch (a.kind) {
    case kAttachReopen: VHcgn_EmitOpcode2(VHop_ReopenStream, w.operand, w.mode, segment); break;
    case kAttachBuffer: VHcgn_EmitOpcode2(VHop_ReopenAsBuffer, w.operand, w.mode, segment); break;
    default:
        // Mode 1 is in no row of kModifiers. It is emitted only when an existing stream is
        // reopened onto a file, referent or function, ahead of the same OpenStream that OPEN uses.
        VHcgn_EmitOpcode1(VHop_OpenModifier, 1, segment);
        EmitAttachmentOperand(a, context);
        VHcgn_EmitOpcode2(VHop_OpenStream, w.operand, w.mode, segment);
        break;
    }
    VHcfe_PopScopeItems(VHcfe_skOSOs, 1);
    VHcfe_PopNodeTemporary(ref.indexer);
    return nullptr;
}

// Shared by CLOSE, DISCARD and FLUSH. Code is emitted for each stream as soon as it is parsed, so
// when a later name is wrong the streams before it already have their instructions.
void VHcgn_CompileStreamListAction(VHcgn_codeGenContext* context, VHvm_op opcode) {
    bool parenthesised = (VHcfe_token.kind & VHcfe_tokOpenParen) != 0;
    if (parenthesised) VHcfe_ExpectToken(VHcfe_tokOpenParen);
    for (;;) {
        StreamRef ref;
        const char* action = opcode == VHop_CloseStream     ? "CLOSE"
                             : opcode == VHop_DiscardStream ? "DISCARD"
                                                            : "FLUSH";
        if (!ParseStreamRef(context, &ref, action)) break;
        // Only CLOSE refuses the default streams; DISCARD and FLUSH go on to emit for them. After
        // the report the loop continues, so the other streams in the list are still handled.
        if (opcode == VHop_CloseStream && IsDefaultStream(ref)) {
            ReportDefaultStreamAction(ref, "The '%s' action cannot be applied to %s '%.*s'.",
                                      VHcfe_KeywordName(VHcfe_kwCLOSE));
            VHcfe_PopNodeTemporary(ref.indexer);
        } else {
            // Closing counts as setting the stream; discarding and flushing do not.
            if (opcode == VHop_CloseStream) VHcfe_MarkShelfSet(ref.entry, VHcfe_shelfStream);
            VHcgn_shelfOperand w = StreamItem(ref, context);
            VHcgn_EmitOpcode2(opcode, w.operand, w.mode, Segment(context));
            VHcfe_PopNodeTemporary(ref.indexer);
        }
        if (!AtConnector()) break;
        VHcfe_AcceptToken();
    }
    if (parenthesised) VHcfe_ExpectToken(VHcfe_tokCloseParen);
}

void* VHcgn_CompileClose(VHcgn_codeGenContext* context) {
    VHcgn_CompileStreamListAction(context, VHop_CloseStream);
    return nullptr;
}

void* VHcgn_CompileDiscard(VHcgn_codeGenContext* context) {
    VHcgn_CompileStreamListAction(context, VHop_DiscardStream);
    return nullptr;
}

void* VHcgn_CompileFlush(VHcgn_codeGenContext* context) {
    VHcgn_CompileStreamListAction(context, VHop_FlushStream);
    return nullptr;
}

namespace {

// The value of SET written into the prepared frame stream: OpenFrameStream
// opens it, PushFrameStream makes it the current output,
// PopAndCloseOutputSet closes it again.
void EmitValueIntoFrameStream(VHcptt_expressionNode* value, VHcgn_codeGenContext* context) {
    // Expects an open frame that already has its modifiers. The stream count is raised only around
    // the value, so the value is compiled with the frame stream as its output. A null value still
    // opens and closes the stream, with nothing written to it.
    int32_t segment = Segment(context);
    VHcgn_EmitOpcode(VHop_OpenFrameStream, segment);
    VHcgn_EmitOpcode(VHop_PushFrameStream, segment);
    VHcfe_PushStream();
    if (value) VHcgn_GenerateValue(value, VHcgn_toOutputOfAction, context);
    VHcgn_EmitOpcode(VHop_PopAndCloseOutputSet, segment);
    VHcfe_PopStreams(1);
}

// The modifiers must have been read before this, since they stand between the target and TO.
VHcptt_expressionNode* ParseSetValue(VHcgn_codeGenContext* context) {
    VHcfe_ExpectKeyword(VHcfe_kwTO);
    return VHcex_ParseStringExpression(context);
}

}  // namespace

// The caller has already parsed the item and passes its selector, which is released here. The
// value is written to a temporary frame stream first, and SetStream then gives it to the item, so
// the old content is still there while the value is computed.
void VHcgn_CompileSetStreamWithModifiers(VHcfe_symbolEntry* entry, VHcptt_expressionNode* indexer,
                                         VHcgn_codeGenContext* context) {
    StreamRef ref;
    ref.entry = entry;
    ref.indexer = indexer;
    ref.valid = true;
    size_t m = entry->length < sizeof ref.name - 1 ? entry->length : sizeof ref.name - 1;
    std::memcpy(ref.name, entry->name, m);
    ref.name[m] = 0;
    // Mask 31 leaves out the text/binary and buffering modifiers. A BREAK-WIDTH directly after
    // WITH, without parentheses, is refused too: the inSet argument clears bit 0 and makes the
    // mask 30 for that form.
    ModifierList modifiers = ParseStreamModifiers(ref.name, 31, false, nullptr, context, true);
    VHcptt_expressionNode* value = ParseSetValue(context);
    VHcfe_MarkShelfSet(entry, VHcfe_shelfStream);
    int32_t segment = Segment(context);
    VHcgn_shelfOperand w = StreamItem(ref, context);
    VHcgn_EmitOpcode1(VHop_PushOpenFrame, kAttachBuffer, segment);
    VHcfe_PushScopeItem(VHcfe_skOSOs);
    EmitStreamModifiers(VHop_OpenModifier, modifiers, context);
    EmitValueIntoFrameStream(value, context);
    VHcgn_EmitOpcode2(VHop_SetStream, w.operand, w.mode, segment);
    VHcfe_PopNodeTemporary(indexer);
    VHcfe_PopScopeItems(VHcfe_skOSOs, 1);
}

// Works like the setting of an existing item, except that the operand comes from the item callback
// and the last instruction creates the item. The callback generates code, so it must be called
// once, after parsing and before the open frame.
void VHcgn_CompileSetNewStreamWithModifiers(VHcfe_symbolEntry* entry, uint32_t placement,
                                            uint32_t keyed,
                                            const std::function<VHcgn_shelfOperand()>& item,
                                            VHcgn_codeGenContext* context) {
    char name[64];
    size_t m = entry->length < sizeof name - 1 ? entry->length : sizeof name - 1;
    std::memcpy(name, entry->name, m);
    name[m] = 0;
    ModifierList modifiers = ParseStreamModifiers(name, 31, false, nullptr, context, true);
    VHcptt_expressionNode* value = ParseSetValue(context);
    VHcfe_MarkShelfSet(entry, VHcfe_shelfStream);
    int32_t segment = Segment(context);
    // The new item's key and position come first; the frame stream is then
    // prepared and written, and the new item takes it over.
    VHcgn_shelfOperand w = item();
    VHcgn_EmitOpcode1(VHop_PushOpenFrame, kAttachBuffer, segment);
    VHcfe_PushScopeItem(VHcfe_skOSOs);
    EmitStreamModifiers(VHop_OpenModifier, modifiers, context);
    EmitValueIntoFrameStream(value, context);
    // Placement and keyed are passed on unchanged as operands. The words from item() were obtained
    // before the frame was pushed, and what lies beneath the frame is on top again by now.
    VHcgn_EmitOpcode4(VHop_NewStreamItem, w.operand, w.mode, placement, keyed, segment);
    VHcfe_PopScopeItems(VHcfe_skOSOs, 1);
}

// The value goes to the external output that the function returns. No shelf item takes the stream
// over, so the frame is simply popped after the value has been written and the stream closed.
void VHcgn_CompileSetOutputFunction(VHcgn_codeGenContext* context) {
    VHcptt_expressionNode* call = VHcgn_CompileFunctionCall(1, context);
    ModifierList modifiers = ParseStreamModifiers("", 255, false, nullptr, context, true);
    VHcptt_expressionNode* value = ParseSetValue(context);
    // Tested after the modifiers and the value have been read, so a bad call does not leave half
    // of the SET action for the next parse.
    if (!call || call->kind != VHcex_kindFunctionCall) return;
    int32_t segment = Segment(context);
    VHcgn_EmitOpcode1(VHop_PushOpenFrame, kAttachFunction, segment);
    VHcfe_PushScopeItem(VHcfe_skOSOs);
    EmitStreamModifiers(VHop_OpenModifier, modifiers, context);
    // The call stores the output in the open frame, so it has to come after PushOpenFrame and
    // before OpenFrameStream uses it.
    VHcgn_GenerateFunctionCall(call, 1, nullptr, nullptr, context);
    EmitValueIntoFrameStream(value, context);
    VHcgn_EmitOpcode(VHop_PopOpenFrame, segment);
    VHcfe_PopScopeItems(VHcfe_skOSOs, 1);
}

// Writes a value to a named file without any stream shelf. As with an output function, the frame
// is popped at the end instead of being given to an item.
void VHcgn_CompileSetFile(VHcgn_codeGenContext* context) {
    VHcptt_expressionNode* name = VHcex_ParseStringExpression(context);
    ModifierList modifiers = ParseStreamModifiers("", 255, false, nullptr, context, true);
    VHcptt_expressionNode* value = ParseSetValue(context);
    if (!name) return;
    int32_t segment = Segment(context);
    // The name is pushed before the frame here, whereas OPEN pushes it after the modifiers. This
    // works because the modifiers remove their own strings, so the name is on top again when
    // FrameFileName takes it.
    VHcgn_GenerateValue(name, VHcgn_asString, context);
    VHcgn_EmitOpcode1(VHop_PushOpenFrame, kAttachFile, segment);
    VHcfe_PushScopeItem(VHcfe_skOSOs);
    EmitStreamModifiers(VHop_OpenModifier, modifiers, context);
    VHcgn_EmitOpcode(VHop_FrameFileName, segment);
    VHcfe_PopStringStackItems(1);
    EmitValueIntoFrameStream(value, context);
    VHcgn_EmitOpcode(VHop_PopOpenFrame, segment);
    VHcfe_PopScopeItems(VHcfe_skOSOs, 1);
}

// Runs the find rules over a value in the middle of other processing. The source is prepared
// before the new scanning context begins, and bound to it only after the context and the find
// tables are in place.
void* VHcgn_CompileSubmit(VHcgn_codeGenContext* context) {
    VHcptt_expressionNode* value = VHcex_ParseStringExpression(context);
    if (!value) return nullptr;
    int32_t segment = Segment(context);
    // #MAIN-INPUT, #PROCESS-INPUT, a named file and a source that a function
    // returns are read as the find rules go, in a bounded buffer; any other
    // value is scanned as a string.
    VHcgn_scanSourcePlan source = VHcgn_PrepareScanSource(value, true, segment, context);
    // The text becomes the scanned input of the find rules for a while.
    VHcgn_EmitOpcode(VHop_BeginScanningContext, segment);
    // Two scope items stand for what the scanning context holds at run time. They are popped in
    // reverse order after EndScanningContext, so the two must be kept in step if code is added
    // between them.
    VHcfe_PushScopeItem(VHcfe_skPatternDomains);
    VHcfe_PushScopeItem(VHcfe_skPatternControl);
    VHcgn_EmitOpcode(VHop_SelectFindTables, segment);
    VHcgn_BindScanSource(source, segment);
    VHcgn_EmitOpcode(VHop_Submit, segment);
    VHcgn_EmitFrameDescriptor(segment);
    VHcgn_EmitOpcode(VHop_EndScanningContext, segment);
    VHcfe_PopScopeItems(VHcfe_skPatternControl, 1);
    VHcfe_PopScopeItems(VHcfe_skPatternDomains, 1);
    context->info->word[VHcgn_infoOpenCallClass] = 1;
    return nullptr;
}
