// DEFINE ... FUNCTION (see function_definitions.h).
#include "compiler/codegen/function_definitions.h"

#include <cstring>
#include <string>
#include <vector>

#include "compiler/codegen/constant_pool.h"
#include "compiler/codegen/function_bodies.h"
#include "compiler/codegen/function_operators.h"
#include "compiler/codegen/function_table.h"
#include "compiler/codegen/program_tables.h"
#include "compiler/codegen/shelf_values.h"
#include "compiler/expressions/constant_values.h"
#include "compiler/expressions/expression_parser.h"
#include "compiler/expressions/numeric_operands.h"
#include "compiler/expressions/string_operands.h"
#include "compiler/expressions/tests.h"
#include "compiler/frontend/keyword_table.h"
#include "compiler/frontend/keywords.h"
#include "compiler/frontend/opaque_types.h"
#include "compiler/frontend/parser.h"
#include "compiler/frontend/shelf_binding.h"
#include "compiler/frontend/support.h"
#include "compiler/frontend/symbol_table.h"
#include "compiler/frontend/tokens.h"

namespace {

// Quiet look-up: asks whether the current token is keyword k and leaves the token in place, so
// callers can try several keywords in turn before accepting one.
bool AtKeyword(uint32_t k) { return VHcfe_TestKeyword(k, VHcfe_lookupQuiet) != 0; }

// The four class keywords are what separates one argument from the next: a name in front of one of
// them is read as a herald, and the argument parser looks for one to start the argument proper.
bool IsClassKeyword(uint32_t k) {
    return k == VHcfe_kwVALUE || k == VHcfe_kwMODIFIABLE || k == VHcfe_kwREAD_ONLY ||
           k == VHcfe_kwREMAINDER;
}

// Gives 0 both for a token that is not a name and for a name that is no keyword.
// VHcgn_ParseValueType relies on the second case: a name with keyword number 0 may still be an
// opaque type.
uint32_t TokenKeyword() {
    if (!VHcfe_TokenKindIs(VHcfe_tokName)) return 0;
    VHcfe_keywordEntry* e = VHcfe_LookUpTokenKeyword(VHcfe_lookupQuiet, nullptr);
    return e ? e->number : 0;
}

bool AtClassKeyword() { return IsClassKeyword(TokenKeyword()); }

// The keyword after the current token (one token of look-ahead).
bool NextIsClassKeyword() {
    // With AtClassKeyword this tells a herald from a class. In "f value value counter c" the first
    // VALUE has a class keyword after it, so it is the herald; in "f value counter c" it has not,
    // so it is the class itself.
    for (uint32_t k : {VHcfe_kwVALUE, VHcfe_kwMODIFIABLE, VHcfe_kwREAD_ONLY, VHcfe_kwREMAINDER})
        if (VHcfe_TestNextTokenKeyword(k, VHcfe_lookupQuiet)) return true;
    return false;
}

bool AtComma() { return VHcfe_TokenKindIs(VHcfe_tokOperator) && VHcfe_TokenIsCharacter(','); }
bool AtPeriod() { return VHcfe_TokenKindIs(VHcfe_tokPeriod); }

// Reports an invalid function definition. The defaults let a format use one, two or three %s; all
// parameters are strings, so a number must be turned into text first, as CompileArgument does for
// the position of a remainder argument.
void Report2005(const char* format, const char* a, const char* b = "", const char* c = "") {
    char* detail = VHcfe_DetailBuffer();
    VHcfe_Format(detail, VHcfe_detailSize, format, a, b, c);
    VHcfe_ReportError(VHerr_invalidFunctionDefinition, detail, "");
}

// The name for messages; a record without name text gives an empty string, so the result can go
// straight to a %s.
const char* NameOf(const VHcgn_functionRecord* f) { return f->nameText ? f->nameText : ""; }

// A herald word: a keyword keeps its entry and its own text; another name
// is pooled (folded when asked).
VHcgn_herald ReadNamedHerald(bool fold) {
    VHcgn_herald h;
    h.kind = VHcgn_heraldNamed;
    // The flag decides only whether the token itself is folded before the keyword look-up. A name
    // that turns out to be no keyword is folded below in either case, so pooled heralds can be
    // compared byte by byte.
    if (fold) VHcfe_FoldInPlace(VHcfe_token.text, VHcfe_token.length);
    VHcfe_keywordEntry* e = VHcfe_LookUpTokenKeyword(VHcfe_lookupQuiet, nullptr);
    if (e) {
        // Taking the text from the keyword entry and not from the token makes two tokens that find
        // the same entry equal in SameHerald, however they were written.
        h.keyword = e;
        h.text = e->name;
        h.length = static_cast<uint32_t>(std::strlen(e->name));
    } else {
        // The name is folded in a copy and then pooled, because the herald outlives the token: the
        // accept below moves on to the next one, while the record keeps pointing at the text.
        std::string text(VHcfe_token.text, VHcfe_token.length);
        VHcfe_FoldInPlace(text.data(), text.size());
        h.text = VHcgn_AddPooledName(text.data(), text.size());
        h.length = static_cast<uint32_t>(text.size());
    }
    VHcfe_AcceptToken();
    return h;
}

// A name that can serve as a herald, an argument name or a function name: '#' names and backquoted
// names are excluded. The length is tested before the first character is looked at.
bool PlainName() {
    return VHcfe_TokenKindIs(VHcfe_tokName) && VHcfe_token.length != 0 &&
           VHcfe_token.text[0] != '#' && VHcfe_token.text[0] != '`';
}

// Chooses which of the function's frame counters an argument is numbered in. A VALUE argument goes
// by its type: counter and switch share 0, stream is 1, opaque is 2. READ-ONLY and MODIFIABLE
// arguments take 3 whatever their type. A REMAINDER argument has kind 4 of its own, except in an
// external function, where it is numbered with the kind 3 arguments.
uint32_t FrameKindOf(uint32_t classBits, uint32_t kind, bool external) {
    switch (classBits) {
    case VHcgn_classReadOnly:
    case VHcgn_classModifiable: return 3;
    case VHcgn_classRemainder: return external ? 3 : 4;
    default: return kind == 4 ? 1 : kind == 5 ? 2 : 0;
    }
}

// The default of an OPTIONAL VALUE argument, after INITIAL.
void ReadInitial(VHcgn_argumentRecord* a, VHcgn_functionRecord* f, uint32_t position,
                 VHcgn_codeGenContext* context) {
    // Entered at the '{' of INITIAL{...}. Whatever goes wrong with the value, the expression is
    // parsed and the '}' is looked for, so that the argument list can be read on from there. A
    // default that is no constant is replaced by 0, FALSE or the empty string.
    VHcfe_AcceptToken();  // '{'
    a->hasInitial = 1;
    // The meaning of initialValue depends on the type: the number itself for a counter, 1 or 0 for
    // a switch, the length of initialText for a stream. CompareRedeclaration depends on this when
    // it compares two defaults.
    switch (a->shelfKind) {
    case 2: {
        VHcptt_expressionNode* tree = VHcex_ParseNumericExpression(context);
        int32_t value = 0;
        // The message is held back unless VHcfe_ProgramIsClean says so; the value then stays 0
        // without a further report. The switch and stream cases below do the same.
        if (!VHcex_ConstantNumberOf(tree, &value) && VHcfe_ProgramIsClean())
            VHcfe_ReportSyntaxError("The initial value of an argument must be a constant.");
        a->initialValue = value;
        break;
    }
    case 3: {
        VHcptt_expressionNode* tree = VHcex_ParseTest(context);
        int value = 0;
        if (!VHcex_ConstantTestOf(tree, &value) && VHcfe_ProgramIsClean())
            VHcfe_ReportSyntaxError("The initial value of an argument must be a constant.");
        a->initialValue = value ? 1 : 0;
        break;
    }
    case 4: {
        VHcptt_expressionNode* tree = VHcex_ParseStringExpression(context);
        const char* text = nullptr;
        size_t length = 0;
        if (!VHcex_ConstantStringOf(tree, &text, &length)) {
            if (VHcfe_ProgramIsClean())
                VHcfe_ReportSyntaxError("The initial value of an argument must be a constant.");
            text = "";
            length = 0;
        }
        // The default is placed in the constant pool and its handle kept in the record. The length
        // is stored separately in initialValue, so the text is compared and printed by length and
        // not up to a terminating zero.
        a->initialText = VHcgn_AddConstantString(text, length, &a->initialString);
        a->initialValue = static_cast<int32_t>(length);
        break;
    }
    default: {
        char* detail = VHcfe_DetailBuffer();
        VHcfe_Format(detail, VHcfe_detailSize, "%s function arguments may not take an %s value.",
                     VHcfe_KeywordName(VHcfe_kwOPAQUE), VHcfe_KeywordName(VHcfe_kwINITIAL));
        VHcfe_ReportSyntaxError(detail);
        // The rejected value is still parsed, to bring the token stream to the '}'. Clearing
        // hasInitial then makes an OPTIONAL opaque argument count as one without a default in
        // CompileArgument.
        VHcex_ParseExpression(54, 0, context);
        a->hasInitial = 0;
        break;
    }
    }
    if (VHcfe_TokenKindIs(VHcfe_tokCloseBrace))
        VHcfe_AcceptToken();
    else
        VHcfe_ReportExpecting("'}'");
    // A default makes sense only where the call may leave the argument out and the argument is
    // passed by value. The test comes after the '}' has been dealt with, so a wrongly placed
    // INITIAL is consumed in full and costs one message.
    if (!(a->optional && a->classBits == VHcgn_classValue)) {
        char* detail = VHcfe_DetailBuffer();
        VHcfe_Format(detail, VHcfe_detailSize,
                     "Argument #%d (%s) for function %s is not an %s %s argument, and therefore "
                     "cannot have an %s value.",
                     static_cast<int>(position), a->name ? a->name->name : "", NameOf(f),
                     VHcfe_KeywordName(VHcfe_kwOPTIONAL), VHcfe_KeywordName(VHcfe_kwVALUE),
                     VHcfe_KeywordName(VHcfe_kwINITIAL));
        VHcfe_ReportError(VHerr_invalidFunctionDefinition, detail, "");
    }
}

// One argument at position index (0-based); null when no class keyword.
VHcgn_argumentRecord* CompileArgument(VHcgn_functionRecord* f, uint32_t index, bool external,
                                      VHcgn_codeGenContext* context) {
    // Reads herald, class, type, name, OPTIONAL, repeating herald and INITIAL in that order, and
    // counts the argument in f as it goes. The caller links the record into the list; when the
    // class is missing, the record is freed here and the caller gets null.
    VHcgn_argumentRecord* a = VHcgn_AllocArgumentRecord();
    // Herald.
    if (index == 0) {
        // The first argument can have a herald only in an unparenthesized function, and that must
        // be a name. Inside parentheses nothing is read here and the herald stays absent, which is
        // why such an argument is refused as OPTIONAL below.
        if (!f->parenthesised && VHcfe_TokenKindIs(VHcfe_tokName) && PlainName()) {
            if (!AtClassKeyword() || NextIsClassKeyword()) a->herald = ReadNamedHerald(false);
        }
    } else if (AtComma()) {
        // The comma is reported but still accepted as the herald, so parsing goes on with the
        // class keyword after it instead of failing a second time at the same place.
        if (!f->parenthesised)
            Report2005(
                "Unparenthesized functions may not use commas to separate arguments (for function "
                "\"%s\").",
                NameOf(f));
        VHcfe_AcceptToken();
        a->herald.kind = VHcgn_heraldComma;
    } else if (PlainName() && (!AtClassKeyword() || NextIsClassKeyword())) {
        a->herald = ReadNamedHerald(true);
    } else {
        Report2005(
            f->parenthesised
                ? "A comma or name separator is required before the current argument (for function "
                  "\"%s\")."
                : "A name separator is required before the current argument (for function \"%s\").",
            NameOf(f));
        // After a missing separator, the parser stays where it is if a class keyword is already
        // there, as in "(value counter a value counter b)". Otherwise it skips one token, in the
        // hope that the class follows it.
        if (!AtClassKeyword()) VHcfe_NextToken();
    }
    // Class.
    uint32_t k = TokenKeyword();
    switch (k) {
    case VHcfe_kwMODIFIABLE: a->classBits = VHcgn_classModifiable; break;
    case VHcfe_kwREAD_ONLY: a->classBits = VHcgn_classReadOnly; break;
    case VHcfe_kwREMAINDER:
        a->classBits = VHcgn_classRemainder;
        // Recorded on the function as well as on the argument, so that a user of the record can
        // see that there is a remainder without walking the list.
        f->hasRemainder = 1;
        break;
    case VHcfe_kwVALUE: a->classBits = VHcgn_classValue; break;
    default: {
        char* text = VHcfe_DescriptionBuffer();
        VHcfe_Format(text, VHcfe_detailSize, "'%s', '%s', '%s', or '%s'",
                     VHcfe_KeywordName(VHcfe_kwVALUE), VHcfe_KeywordName(VHcfe_kwMODIFIABLE),
                     VHcfe_KeywordName(VHcfe_kwREAD_ONLY), VHcfe_KeywordName(VHcfe_kwREMAINDER));
        VHcfe_ReportExpecting(text);
        // Nothing has been counted in frameCounts or optionalCount yet, so dropping the record
        // leaves the function's numbers in agreement with the arguments already linked.
        VHcgn_FreeArgumentRecord(a);
        return nullptr;
    }
    }
    a->classKeyword = k;
    VHcfe_AcceptToken();
    // Type.
    uint32_t kind = VHcgn_ParseArgumentType(a);
    // The frame kind needs both class and type, so it is set once the type is known. It must be
    // set before frameIndex is taken from the counter of that kind.
    a->frameKind = FrameKindOf(a->classBits, kind, external);
    // Name.
    if (PlainName()) {
        VHcfe_FoldInPlace(VHcfe_token.text, VHcfe_token.length);
        // The name is folded before it is interned, so equal names yield the same symbol.
        // ReportDuplicates and CompareRedeclaration can therefore compare the symbol pointers.
        a->name = VHcfe_InternSymbol(VHcfe_token.text, VHcfe_token.length);
        VHcgn_AddConstantString(a->name->name, a->name->length, &a->nameHandle);
        VHcfe_AcceptToken();
    } else {
        // A missing name is reported but does not end the argument: the record goes on with a null
        // name, and the code that prints or compares names has to allow for that.
        VHcfe_ReportExpecting(kind == 2   ? "a counter name"
                              : kind == 3 ? "a switch name"
                              : kind == 4 ? "a stream name"
                                          : "an opaque variable name");
    }
    // Each frame kind is numbered separately from 0. For "(value counter a, value stream s, value
    // switch b)", a is kind 0 index 0, s is kind 1 index 0, and b is kind 0 index 1; the function
    // then has frameCounts 2 for kind 0 and 1 for kind 1.
    a->frameIndex = f->frameCounts[a->frameKind]++;
    // OPTIONAL.
    if (AtKeyword(VHcfe_kwOPTIONAL)) {
        bool optional = !VHcfe_TestNextTokenKeyword(VHcfe_kwVALUE, VHcfe_lookupQuiet) &&
                        !VHcfe_TestNextTokenKeyword(VHcfe_kwMODIFIABLE, VHcfe_lookupQuiet) &&
                        !VHcfe_TestNextTokenKeyword(VHcfe_kwREAD_ONLY, VHcfe_lookupQuiet) &&
                        !VHcfe_TestNextTokenKeyword(VHcfe_kwREMAINDER, VHcfe_lookupQuiet);
        VHcfe_AcceptToken();
        if (optional) {
            a->optional = 1;
            if (a->classBits == VHcgn_classRemainder) {
                // Report2005 takes strings, so the 1-based position is formatted first.
                char n[16];
                VHcfe_Format(n, sizeof n, "%lu", static_cast<unsigned long>(index + 1));
                Report2005(
                    "Argument %s (%s) for function %s is of class remainder, so it cannot be "
                    "optional as well.",
                    n, a->name ? a->name->name : "", NameOf(f));
            } else if (index == 0 && a->herald.kind == VHcgn_heraldNone) {
                Report2005(
                    "The first argument (%s) of function %s can't be optional, because it has no "
                    "leading herald.",
                    a->name ? a->name->name : "", NameOf(f));
            } else {
                // Optional arguments have a numbering of their own: when the second and third of
                // three arguments are optional, they get 0 and 1. The two refused cases above take
                // no number, so optionalCount stays equal to the numbers handed out.
                a->optionalIndex = f->optionalCount++;
            }
        }
    }
    // The repeating herald of a REMAINDER argument.
    if (a->classBits == VHcgn_classRemainder) {
        // After the name of a remainder, a comma or a name is taken as the separator between its
        // repeated items and must be followed by '...'. A comma there is not read as the start of
        // another argument.
        bool repeating = false;
        if (AtComma()) {
            if (!f->parenthesised)
                Report2005(
                    "Unparenthesized functions may not use commas to separate arguments (for "
                    "function \"%s\").",
                    NameOf(f));
            VHcfe_AcceptToken();
            a->repeating.kind = VHcgn_heraldComma;
            repeating = true;
        } else if (PlainName() && !AtKeyword(VHcfe_kwAS) && !AtKeyword(VHcfe_kwELSEWHERE)) {
            a->repeating = ReadNamedHerald(true);
            repeating = true;
        }
        if (repeating) {
            // The ellipsis arrives as three separate period tokens. The first one missing is
            // reported once and ends the loop.
            for (int i = 0; i < 3; ++i) {
                if (AtPeriod())
                    VHcfe_AcceptToken();
                else {
                    VHcfe_ReportExpecting("'...'");
                    break;
                }
            }
        } else if (a->herald.kind == VHcgn_heraldNone) {
            Report2005(f->parenthesised ? "A comma or name separator is required for the remainder "
                                          "argument (for function \"%s\")."
                                        : "A name separator is required for the remainder argument "
                                          "(for function \"%s\").",
                       NameOf(f));
        }
    }
    // INITIAL.
    if (AtKeyword(VHcfe_kwINITIAL) && VHcfe_token.length) {
        // INITIAL is a default only before '{'.
        // (The token after it is checked by the reader of the default.)
        VHcfe_AcceptToken();
        if (VHcfe_TokenKindIs(VHcfe_tokOpenBrace)) {
            ReadInitial(a, f, index + 1, context);
        } else {
            VHcfe_ReplaceTokenWithKeyword(VHcfe_kwINITIAL);
        }
    }
    // Counted last because hasInitial is not settled before INITIAL has been read, and ReadInitial
    // may clear it again. A remainder is left out: it is never given an optional number, so it
    // must not appear in this count.
    if (a->optional && !a->hasInitial && a->classBits != VHcgn_classRemainder)
        ++f->optionalWithoutDefault;
    return a;
}

// Reads f->parenthesised, so the caller must have set that first. Inside parentheses the list runs
// to ')' or the end of the file, and keywords do not end it.
bool ListEnds(const VHcgn_functionRecord* f) {
    if (f->parenthesised)
        return VHcfe_TokenKindIs(VHcfe_tokCloseParen) || VHcfe_TokenKindIs(VHcfe_tokEndOfFile);
    if (VHcfe_TokenKindIs(VHcfe_tokEndOfFile)) return true;
    // AS or ELSEWHERE with a class keyword after it is the herald of one more argument. In "f
    // value counter a as value counter b as" the first AS is a herald and the second ends the
    // list.
    if ((AtKeyword(VHcfe_kwAS) || AtKeyword(VHcfe_kwELSEWHERE)) && !NextIsClassKeyword())
        return true;
    VHcfe_keywordEntry* e = VHcfe_TokenKindIs(VHcfe_tokName)
                                ? VHcfe_LookUpTokenKeyword(VHcfe_lookupQuiet, nullptr)
                                : nullptr;
    // Stops an unfinished unparenthesized list at the next top-level keyword, so that the
    // following definition or rule is not read as arguments.
    return e && (e->flags & VHcfe_kfTopLevel);
}

// The type for messages; for an opaque argument this is the name of the opaque type, found through
// the subtype.
const char* TypeText(const VHcgn_argumentRecord* a) {
    return VHcgn_TypeKeywordName(a->shelfKind, a->subtype);
}

// Expects a to be linked in already as the last of the list and compares it with those before it.
// Unnamed arguments match nothing, and the first match ends the search, so a name used three times
// is reported once for the second argument and once for the third.
void ReportDuplicates(VHcgn_functionRecord* f, VHcgn_argumentRecord* first,
                      VHcgn_argumentRecord* a) {
    for (VHcgn_argumentRecord* b = first; b && b != a; b = b->next) {
        if (!a->name || b->name != a->name) continue;
        char* detail = VHcfe_DetailBuffer();
        // With the same type, the message gives the type and the name; with another type, it gives
        // the type of the earlier declaration, which is what the user has to reconcile.
        if (b->shelfKind == a->shelfKind && b->subtype == a->subtype)
            VHcfe_Format(detail, VHcfe_detailSize, "In function '%s', for parameter %s '%s'.",
                         NameOf(f), TypeText(a), a->name->name);
        else
            VHcfe_Format(detail, VHcfe_detailSize,
                         "In function '%s', parameter '%s' was already declared as type '%s'.",
                         NameOf(f), a->name->name, TypeText(b));
        VHcfe_ReportError(VHerr_duplicateFunctionParameter, detail, "");
        return;
    }
}

// Two commas are the same herald, and so are two absent ones; named heralds are compared by length
// and bytes. The text is looked at for the named kind alone.
bool SameHerald(const VHcgn_herald& a, const VHcgn_herald& b) {
    if (a.kind != b.kind) return false;
    if (a.kind != VHcgn_heraldNamed) return true;
    return a.length == b.length && std::memcmp(a.text, b.text, a.length) == 0;
}

// Looks for an optional argument that a call could not tell from a later one. When an optional
// argument is left out, the next herald in the call may belong to any of the following optional
// arguments or to the first required one.
void CheckAmbiguousHeralds(VHcgn_functionRecord* f, VHcgn_argumentRecord* list) {
    for (VHcgn_argumentRecord* a = list; a; a = a->next) {
        if (!a->optional) continue;
        for (VHcgn_argumentRecord* b = a->next; b; b = b->next) {
            if (SameHerald(a->herald, b->herald)) {
                char* detail = VHcfe_DetailBuffer();
                std::string herald = a->herald.kind == VHcgn_heraldComma ? "\",\""
                                     : a->herald.kind == VHcgn_heraldNamed
                                         ? std::string(a->herald.text, a->herald.length)
                                         : "nothing";
                VHcfe_Format(detail, VHcfe_detailSize,
                             "In function '%s', optional arguments '%s' and '%s' both start with "
                             "the same herald (%s).",
                             NameOf(f), a->name ? a->name->name : "", b->name ? b->name->name : "",
                             herald.c_str());
                VHcfe_ReportError(VHerr_ambiguousOptionalArguments, detail, "");
                return;
            }
            // The required argument is compared before the loop stops, since its herald can
            // directly follow the omitted one. Its own herald has to appear in the call, so those
            // after it cannot be confused with a. With a optional "x", b required "y" and c "x",
            // nothing is reported; with b also optional, a and c clash.
            if (!b->optional) break;
        }
    }
}

// The herald as shown in messages: in quotes, or the bare word nothing when there is none, so that
// the two cases cannot be mixed up.
std::string HeraldText(const VHcgn_herald& h) {
    if (h.kind == VHcgn_heraldComma) return "\",\"";
    if (h.kind == VHcgn_heraldNamed) return "\"" + std::string(h.text, h.length) + "\"";
    return "nothing";
}

// Compares a redeclaration's arguments with the first declaration's.
// Returns true when something differed.
bool CompareRedeclaration(VHcgn_functionRecord* f, VHcgn_argumentRecord* old,
                          VHcgn_argumentRecord* now, uint32_t count) {
    // Walks both lists side by side and reports at most one difference for each pair, the first in
    // the order of the tests: name, type and class, then herald, then OPTIONAL, then the default.
    // It changes neither list; the caller decides which one is kept.
    bool differs = false;
    uint32_t position = 1;
    VHcgn_argumentRecord* o = old;
    VHcgn_argumentRecord* n = now;
    for (; o && n; o = o->next, n = n->next, ++position) {
        char* detail = VHcfe_DetailBuffer();
        // The name is part of the comparison: an argument that was only renamed counts as
        // different, just like one whose type or class has changed.
        if (o->name != n->name || o->shelfKind != n->shelfKind || o->subtype != n->subtype ||
            o->classBits != n->classBits) {
            VHcfe_Format(detail, VHcfe_detailSize,
                         "Argument %lu for function %s was originally declared as '%s %s %s', but "
                         "is now declared as "
                         "'%s %s %s'",
                         static_cast<unsigned long>(position), NameOf(f),
                         VHcfe_KeywordName(o->classKeyword), TypeText(o),
                         o->name ? o->name->name : "", VHcfe_KeywordName(n->classKeyword),
                         TypeText(n), n->name ? n->name->name : "");
            VHcfe_ReportSyntaxError(detail);
            differs = true;
        } else if (!SameHerald(o->herald, n->herald)) {
            VHcfe_Format(detail, VHcfe_detailSize,
                         "Argument %lu for function %s was originally heralded with %s, but is now "
                         "heralded with %s.",
                         static_cast<unsigned long>(position), NameOf(f),
                         HeraldText(o->herald).c_str(), HeraldText(n->herald).c_str());
            VHcfe_ReportSyntaxError(detail);
            differs = true;
        } else if (o->optional != n->optional) {
            VHcfe_Format(detail, VHcfe_detailSize,
                         o->optional ? "Argument #%lu for function %s was originally declared %s, "
                                       "but wasn't in a subsequent declaration."
                                     : "Argument #%lu for function %s was originally declared not "
                                       "%s, but was in a subsequent declaration.",
                         static_cast<unsigned long>(position), NameOf(f),
                         VHcfe_KeywordName(VHcfe_kwOPTIONAL));
            VHcfe_ReportSyntaxError(detail);
            differs = true;
        } else if (o->hasInitial != n->hasInitial) {
            VHcfe_Format(detail, VHcfe_detailSize,
                         o->hasInitial ? "Argument #%lu for function %s originally had an initial "
                                         "value, but doesn't in a "
                                         "subsequent declaration."
                                       : "Argument #%lu for function %s originally had no initial "
                                         "value, but does in a "
                                         "subsequent declaration.",
                         static_cast<unsigned long>(position), NameOf(f));
            VHcfe_ReportError(VHerr_invalidFunctionDefinition, detail, "");
            // From here on both arguments have a default or neither has. For a stream initialValue
            // is the length, so unequal lengths are settled by the first comparison and memcmp
            // runs on two texts of the same length.
            differs = true;
        } else if (o->hasInitial && (o->initialValue != n->initialValue ||
                                     (o->shelfKind == 4 &&
                                      std::memcmp(o->initialText, n->initialText,
                                                  static_cast<size_t>(o->initialValue)) != 0))) {
            // Each string default is cut to 100 characters, so the two together take at most 200
            // and fit the buffer with the words around them.
            char what[512];
            if (o->shelfKind == 2) {
                VHcfe_Format(what, sizeof what, "numeric value of %ld, but is now %ld",
                             static_cast<long>(o->initialValue),
                             static_cast<long>(n->initialValue));
            } else if (o->shelfKind == 3) {
                VHcfe_Format(what, sizeof what, "boolean value of %s, but is now %s",
                             o->initialValue ? "TRUE" : "FALSE",
                             n->initialValue ? "TRUE" : "FALSE");
            } else {
                VHcfe_Format(what, sizeof what, "string value of \"%.*s\", but is now \"%.*s\"",
                             static_cast<int>(o->initialValue > 100 ? 100 : o->initialValue),
                             o->initialText,
                             static_cast<int>(n->initialValue > 100 ? 100 : n->initialValue),
                             n->initialText);
            }
            VHcfe_Format(detail, VHcfe_detailSize,
                         "Argument #%lu for function %s originally had an initial %s.",
                         static_cast<unsigned long>(position), NameOf(f), what);
            VHcfe_ReportError(VHerr_invalidFunctionDefinition, detail, "");
            differs = true;
        }
    }
    // The loop ends with the shorter list, so surplus arguments show up here. argumentCount still
    // belongs to the earlier declaration, because the caller stores the new count after this
    // comparison.
    if (f->argumentCount != count) {
        char* detail = VHcfe_DetailBuffer();
        VHcfe_Format(detail, VHcfe_detailSize,
                     "Previous declaration of function '%s' had %lu args, current has %lu.",
                     NameOf(f), static_cast<unsigned long>(f->argumentCount),
                     static_cast<unsigned long>(count));
        VHcfe_ReportError(VHerr_invalidFunctionDefinition, detail, "");
        differs = true;
    }
    return differs;
}

// The argument list of a named function; the record's list is set (or
// compared with the first declaration's).
void CompileArgumentList(VHcgn_functionRecord* f, bool redeclared, bool external,
                         VHcgn_codeGenContext* context) {
    // CompileArgument counts directly in the function record, so the record's counters have to
    // start at zero for this list. The earlier values are saved to be put back if the
    // redeclaration turns out to match.
    uint32_t oldFrameCounts[VHcgn_frameKindCount];
    std::memcpy(oldFrameCounts, f->frameCounts, sizeof oldFrameCounts);
    uint32_t oldOptional = f->optionalCount, oldWithoutDefault = f->optionalWithoutDefault;
    uint32_t oldParenthesised = f->parenthesised;
    for (uint32_t& c : f->frameCounts) c = 0;
    f->optionalCount = f->optionalWithoutDefault = 0;
    bool parenthesised = VHcfe_TokenKindIs(VHcfe_tokOpenParen) != 0;
    if (parenthesised) VHcfe_AcceptToken();
    // Must be set before ListEnds and CompileArgument run: both read it to decide what ends the
    // list and which heralds are allowed.
    f->parenthesised = parenthesised ? 1 : 0;
    if (redeclared && parenthesised != (oldParenthesised != 0)) {
        Report2005(parenthesised ? "Function '%s' was previously defined as an unparenthesized "
                                   "function, but this time "
                                   "it has an open-parenthesis."
                                 : "Function '%s' was previously defined as a parenthesized "
                                   "function, but this time it "
                                   "has no parentheses.",
                   NameOf(f));
    }
    VHcgn_argumentRecord* first = nullptr;
    // Points at the link to fill next: first the head, later the next field of the last argument.
    // Arguments are thus appended in the order of the source without a special case for the first
    // one.
    VHcgn_argumentRecord** tail = &first;
    uint32_t count = 0;
    if (!ListEnds(f)) {
        for (;;) {
            VHcgn_argumentRecord* a = CompileArgument(f, count, external, context);
            // The class keyword was missing and has been reported; the arguments read so far are
            // kept and the closing parenthesis is checked as usual.
            if (!a) break;
            if (count > 0) {
                // At this point the new argument is not linked yet, so the last one in the list is
                // its predecessor. Count is then the predecessor's 1-based position: while the
                // third argument is added, count is 2 and the message speaks of argument 2.
                VHcgn_argumentRecord* previous = first;
                while (previous->next) previous = previous->next;
                if (previous->classBits == VHcgn_classRemainder) {
                    char* detail = VHcfe_DetailBuffer();
                    VHcfe_Format(detail, VHcfe_detailSize,
                                 "Argument %lu for function %s is of class remainder, but it isn't "
                                 "the last one.",
                                 static_cast<unsigned long>(count), NameOf(f));
                    VHcfe_ReportSyntaxError(detail);
                }
            }
            *tail = a;
            tail = &a->next;
            ++count;
            ReportDuplicates(f, first, a);
            if (ListEnds(f)) break;
        }
    }
    // Needs the whole list, because each optional argument is compared with those after it.
    CheckAmbiguousHeralds(f, first);
    if (!parenthesised && VHcfe_TokenKindIs(VHcfe_tokCloseParen)) {
        Report2005(
            "The argument list of function '%s' doesn't start with a parenthesis, so it can't end "
            "with one.",
            NameOf(f));
        VHcfe_AcceptToken();
    } else if (parenthesised) {
        if (VHcfe_TokenKindIs(VHcfe_tokCloseParen))
            VHcfe_AcceptToken();
        else
            Report2005(
                "The argument list of function '%s' starts with a parenthesis, but it doesn't end "
                "with one.",
                NameOf(f));
    }
    if (count > VHcgn_maxFunctionParameters) VHcgn_FailTooManyParameters(count);
    // A matching redeclaration leaves the first list in place: the new records are freed and the
    // saved counts, which belong to the kept records, are restored. If anything differs, the new
    // list and the counts gathered with it take over, so that arguments, indexes and counts always
    // come from the same declaration.
    if (redeclared) {
        if (!CompareRedeclaration(f, f->arguments, first, count)) {
            for (VHcgn_argumentRecord* a = first; a;) {
                VHcgn_argumentRecord* next = a->next;
                VHcgn_FreeArgumentRecord(a);
                a = next;
            }
            std::memcpy(f->frameCounts, oldFrameCounts, sizeof oldFrameCounts);
            f->optionalCount = oldOptional;
            f->optionalWithoutDefault = oldWithoutDefault;
            return;
        }
    }
    f->arguments = first;
    f->argumentCount = count;
}

// The return type: kind, keyword and subtype; false after an error.
struct ReturnType {
    // All three fields are 0 when the function returns nothing. The keyword alone does not
    // identify an opaque type, as all of these share OPAQUE; the subtype tells them apart.
    uint32_t keyword = 0;
    uint32_t kind = 0;
    uint32_t subtype = 0;
};

// The result says whether a type was found, not whether the source was correct. For an overloaded
// function it is true on every path, with STREAM or COUNTER filled in after an error, because the
// caller needs a type to go on with.
bool ParseReturnType(bool overloaded, ReturnType* out) {
    uint32_t subtype = 0;
    uint32_t kind = 0;
    uint32_t k = TokenKeyword();
    if (k == VHcfe_kwOUTPUT || k == VHcfe_kwSOURCE || k == VHcfe_kwFUNCTION) {
        if (overloaded) {
            char* detail = VHcfe_DetailBuffer();
            if (k == VHcfe_kwFUNCTION)
                VHcfe_Format(detail, VHcfe_detailSize,
                             "Overloaded functions must have a return type of %s, %s, %s, or %s; "
                             "no return type was given.",
                             "COUNTER", "SWITCH", "STREAM", "an opaque type name");
            else
                VHcfe_Format(detail, VHcfe_detailSize,
                             "Overloaded functions must have a return type of %s, %s, %s, or %s; "
                             "return type of %s was "
                             "given.",
                             "COUNTER", "SWITCH", "STREAM", "an opaque type name",
                             VHcfe_KeywordName(k));
            VHcfe_ReportSyntaxError(detail);
            // FUNCTION is left in place, since it is not a type and the caller accepts it when it
            // recovers; a wrongly used OUTPUT or SOURCE is consumed here.
            if (k != VHcfe_kwFUNCTION) VHcfe_AcceptToken();
            *out = ReturnType{VHcfe_kwSTREAM, 4, 4};
            return true;
        }
        if (k == VHcfe_kwFUNCTION) {
            *out = ReturnType{};
            return false;  // FUNCTION itself follows: no return type
        }
        VHcfe_AcceptToken();
        *out = ReturnType{k, k == VHcfe_kwOUTPUT ? 13u : 14u, k == VHcfe_kwOUTPUT ? 13u : 14u};
        return true;
    }
    kind = VHcgn_ParseValueType(&subtype);
    // Subtype means something only when the kind is not 0; for an opaque type it is the index of
    // the type.
    if (kind != 0) {
        uint32_t keyword = kind == 2   ? VHcfe_kwCOUNTER
                           : kind == 3 ? VHcfe_kwSWITCH
                           : kind == 4 ? VHcfe_kwSTREAM
                                       : VHcfe_kwOPAQUE;
        *out = ReturnType{keyword, kind, subtype};
        return true;
    }
    if (overloaded) {
        VHcfe_ReportExpecting("a valid overloaded function return type");
        *out = ReturnType{VHcfe_kwCOUNTER, 2, 2};
        return true;
    }
    VHcfe_ReportExpecting("a valid function return type, or 'FUNCTION'");
    // One token is skipped so that the caller can find FUNCTION right after a misspelled type. At
    // the end of the file there is nothing to skip.
    if (!VHcfe_TokenKindIs(VHcfe_tokEndOfFile)) VHcfe_NextToken();
    *out = ReturnType{};
    return false;
}

// Checks the name against the other table and returns its record. The record may come from an
// earlier declaration, so the callers test declared before they take it as new. On return the name
// has been accepted, except after the error below.
VHcgn_functionRecord* DeclareFunctionName(uint32_t list, uint32_t table, bool output) {
    if (VHcfe_TokenKindIs(VHcfe_tokName) && VHcfe_token.text[0] == '`') {
        VHcfe_ReportBackquotedName(VHcfe_token.text);
        VHcfe_StripNameBackquote();
    }
    if (!PlainName()) {
        VHcfe_ReportExpecting("a function name");
        // The caller always gets a record, so the rest of the definition can be parsed without
        // null tests. The 9 is the length of the placeholder name.
        return VHcgn_NewFunctionRecord("Not*Found", 9, list, table);
    }
    VHcfe_FoldInPlace(VHcfe_token.text, VHcfe_token.length);
    std::string name(VHcfe_token.text, VHcfe_token.length);
    // OUTPUT functions are looked up in table 1 and the others in table 0, so one name could exist
    // in both; each branch searches the opposite table to refuse that. Functions marked
    // compilerInternal do not stand in the way of an OUTPUT function.
    if (output) {
        VHcgn_functionRecord* other = VHcgn_FindFunction(name.data(), name.size(), 0);
        if (other && !other->compilerInternal) {
            // A return keyword of 0 marks an action function, which has no type to name and so
            // gets its own wording.
            if (other->returnKeyword)
                Report2005(
                    "Function '%s' has been defined as returning type '%s', and therefore can't "
                    "also be defined as "
                    "an %s function.",
                    name.c_str(), VHcgn_TypeKeywordName(other->returnKind, other->returnSubtype),
                    "OUTPUT");
            else
                Report2005(
                    "Function '%s' has been defined as an action function, and therefore can't "
                    "also be defined "
                    "as an %s function.",
                    name.c_str(), "OUTPUT");
        }
    } else if (VHcgn_FindFunction(name.data(), name.size(), 1)) {
        Report2005("Function '%s' cannot be defined as both an %s and a non-%s function.",
                   name.c_str(), "OUTPUT", "OUTPUT");
    }
    VHcgn_functionRecord* r = VHcgn_NewFunctionRecord(name.data(), name.size(), list, table);
    VHcfe_AcceptToken();
    return r;
}

// The definition proper: return type and argument list of a first
// declaration, or their check against it.
void DeclarationProper(VHcgn_functionRecord* f, const ReturnType& type, bool external,
                       VHcgn_codeGenContext* context) {
    // Read before anything is changed. declared is set by the callers once the definition is
    // complete, so during a first declaration it is still 0 here and the type is simply stored.
    bool redeclared = f->declared != 0;
    if (!redeclared) {
        f->returnKeyword = type.keyword;
        f->returnKind = type.kind;
        f->returnSubtype = type.subtype;
    } else if (f->returnKeyword != type.keyword ||
               (type.keyword == VHcfe_kwOPAQUE && f->returnSubtype != type.subtype)) {
        char* detail = VHcfe_DetailBuffer();
        std::string before =
            f->returnKeyword ? VHcgn_TypeKeywordName(f->returnKind, f->returnSubtype) : "no value";
        std::string now =
            type.keyword ? VHcgn_TypeKeywordName(type.kind, type.subtype) : "no value";
        VHcfe_Format(detail, VHcfe_detailSize,
                     "Previous type of function '%s' was: %s, current is: %s.", NameOf(f),
                     before.c_str(), now.c_str());
        VHcfe_ReportError(VHerr_inconsistentReturnType, detail, "");
        // After the report the record takes the new type, so the body that follows is compiled
        // against the type written in front of it.
        f->returnKeyword = type.keyword;
        f->returnKind = type.kind;
        f->returnSubtype = type.subtype;
    }
    // The list is parsed for a redeclaration too: its tokens must be consumed, and the arguments
    // are compared with the first ones.
    CompileArgumentList(f, redeclared, external, context);
}

}  // namespace

// Expects the argument list to have been read and the current token to be AS. Reads the entry
// name, then the library, and attaches both to f. There is no body to compile, so the function
// counts as defined from here.
void VHcgn_CompileExternalBinding(VHcgn_functionRecord* f, VHcgn_codeGenContext* context) {
    VHcfe_ExpectKeyword(VHcfe_kwAS);
    f->defined = 1;
    VHcgn_libraryRecord* l = VHcgn_AllocLibraryRecord();
    VHcptt_expressionNode* tree = VHcex_ParseStringExpression(context);
    const char* text = nullptr;
    size_t length = 0;
    if (!VHcex_ConstantStringOf(tree, &text, &length)) {
        if (VHcfe_ProgramIsClean())
            VHcfe_ReportSyntaxError("The name of an external function must be a constant string.");
        // A name that is not constant becomes an empty entry name, so that the library part is
        // still parsed and the record is filled in completely.
        text = "";
        length = 0;
    }
    l->entryText = VHcgn_AddConstantString(text, length, &l->entryHandle);
    l->entryLength = static_cast<uint32_t>(length);
    // The entry name comes before the library in the source, so this reads on from the token after
    // the string; the function name is handed over as text.
    VHcgn_ParseFunctionLibrary(l, NameOf(f));
    f->library = l;
    f->declared = 1;
}

namespace {

// Reads what follows the argument list: AS and a body, or ELSEWHERE for a declaration whose body
// comes later. Each path sets declared, which makes the next declaration of the same name a
// redeclaration.
void CompileDefinitionEnd(VHcgn_functionRecord* f, VHcgn_codeGenContext* context) {
    if (AtKeyword(VHcfe_kwAS)) {
        VHcfe_AcceptToken();
        if (f->defined) {
            // A conversion function is identified in the message by the types it converts between,
            // and not by its name. The source type is that of its first argument, if there is one.
            if (f->conversionMark == 2) {
                Report2005("Conversion function already exists to convert from %s to %s",
                           f->arguments ? TypeText(f->arguments) : "",
                           VHcgn_TypeKeywordName(f->returnKind, f->returnSubtype));
            } else {
                // Builds a format that carries the length of the name: for a name of 3 characters
                // it is The function is "%.3s". and the second call puts the name in.
                char format[64];
                VHcfe_Format(format, sizeof format, "The function is \"%%.%lus\".",
                             static_cast<unsigned long>(f->nameLength));
                char* detail = VHcfe_DetailBuffer();
                VHcfe_Format(detail, VHcfe_detailSize, format, NameOf(f));
                VHcfe_ReportError(VHerr_functionAlreadyDefined, detail, "");
            }
            // The second body is compiled and thrown away.
        }
        // Must be taken before the next line sets defined; otherwise even the first body would be
        // treated as a repeated one.
        bool first = !f->defined;
        f->defined = f->declared = 1;
        VHcgn_CompileFunction(f, first, context);
        return;
    }
    if (AtKeyword(VHcfe_kwELSEWHERE)) {
        VHcfe_AcceptToken();
        // defined is left alone, so a later definition with AS is accepted as the first body,
        // after its type and arguments have been compared with this declaration.
        f->declared = 1;
        return;
    }
    char* text = VHcfe_DescriptionBuffer();
    VHcfe_Format(text, VHcfe_detailSize, "'%s' or '%s'", VHcfe_KeywordName(VHcfe_kwAS),
                 VHcfe_KeywordName(VHcfe_kwELSEWHERE));
    VHcfe_ReportExpecting(text);
    f->declared = 1;
    VHcfe_keywordEntry* e = VHcfe_TokenKindIs(VHcfe_tokName)
                                ? VHcfe_LookUpTokenKeyword(VHcfe_lookupQuiet, nullptr)
                                : nullptr;
    // Without AS, an action keyword is taken as the start of the body. Compiling it as a body here
    // keeps its actions from being met outside a function. Any other token is left for the caller.
    if (e && (e->flags & VHcfe_kfAction)) {
        bool first = !f->defined;
        f->defined = 1;
        VHcgn_CompileFunction(f, first, context);
    }
}

}  // namespace

// On 0 no token is consumed and subtype is not written, so the caller can report the error or try
// something else at the same token. For counter, switch and stream, kind and subtype are the same
// number.
uint32_t VHcgn_ParseValueType(uint32_t* subtype) {
    if (!VHcfe_TokenKindIs(VHcfe_tokName)) return 0;
    uint32_t k = TokenKeyword();
    // The three spellings of an integer all become the counter type, so declarations that differ
    // in this spelling alone compare as equal.
    if (k == VHcfe_kwCOUNTER || k == VHcfe_kwINTEGER || k == VHcfe_kwINT32) {
        VHcfe_AcceptToken();
        *subtype = 2;
        return 2;
    }
    if (k == VHcfe_kwSWITCH || k == VHcfe_kwSTREAM) {
        VHcfe_AcceptToken();
        *subtype = k == VHcfe_kwSWITCH ? 3 : 4;
        return *subtype;
    }
    // Keywords are never looked up as opaque types. The name is folded in a copy, so the token
    // keeps its own text for a message if it is not a type.
    if (k == 0) {
        std::string folded(VHcfe_token.text, VHcfe_token.length);
        VHcfe_FoldInPlace(folded.data(), folded.size());
        int32_t n = VHcfe_FindOpaqueType(folded.data(), folded.size());
        // The index may be 0, so a miss is a negative number and not 0.
        if (n >= 0) {
            VHcfe_AcceptToken();
            *subtype = static_cast<uint32_t>(n);
            return 5;
        }
    }
    return 0;
}

// Fills in the three type fields of a and always gives a usable kind. After an error the argument
// is treated as a counter and the token is not consumed, so the name is looked for at the same
// place.
uint32_t VHcgn_ParseArgumentType(VHcgn_argumentRecord* a) {
    uint32_t subtype = 0;
    uint32_t kind = VHcgn_ParseValueType(&subtype);
    if (kind == 0) {
        char* text = VHcfe_DescriptionBuffer();
        VHcfe_Format(text, VHcfe_detailSize, "'%s', '%s', '%s', or %s",
                     VHcfe_KeywordName(VHcfe_kwCOUNTER), VHcfe_KeywordName(VHcfe_kwSWITCH),
                     VHcfe_KeywordName(VHcfe_kwSTREAM), "an opaque type name");
        VHcfe_ReportExpecting(text);
        kind = subtype = 2;
    }
    a->shelfKind = kind;
    a->subtype = subtype;
    a->typeKeyword = kind == 2   ? VHcfe_kwCOUNTER
                     : kind == 3 ? VHcfe_kwSWITCH
                     : kind == 4 ? VHcfe_kwSTREAM
                                 : VHcfe_kwOPAQUE;
    return kind;
}

// The inverse of the type readers, for messages. The subtype matters for opaque types alone; a
// kind of 0, meaning no return type, gives the text no value.
const char* VHcgn_TypeKeywordName(uint32_t kind, uint32_t subtype) {
    switch (kind) {
    case 2: return VHcfe_KeywordName(VHcfe_kwCOUNTER);
    case 3: return VHcfe_KeywordName(VHcfe_kwSWITCH);
    case 4: return VHcfe_KeywordName(VHcfe_kwSTREAM);
    case 5: return VHcfe_OpaqueTypeName(subtype);
    case 13: return VHcfe_KeywordName(VHcfe_kwOUTPUT);
    case 14: return VHcfe_KeywordName(VHcfe_kwSOURCE);
    default: return "no value";
    }
}

// Reads the prefixes, the return type and the form of the function, then passes control on:
// conversion, infix and prefix functions go to VHcgn_CompileOperatorFunction, external ones to
// their binding, and internal ones to their argument list and body. Syntax errors along the way
// are reported and bridged, so parsing goes on into the rest of the definition.
void VHcgn_CompileFunctionDefinition(VHcgn_codeGenContext* context) {
    // A program that defines a function declares its shelves: from here on a
    // shelf used without a declaration is reported.
    VHcfe_SetDeclarationsRequired();
    // The prefixes are accepted in this order alone: OVERLOADED, then EXTERNAL, then the type.
    bool overloaded = false, external = false;
    if (AtKeyword(VHcfe_kwOVERLOADED)) {
        VHcfe_AcceptToken();
        overloaded = true;
    }
    if (AtKeyword(VHcfe_kwEXTERNAL)) {
        VHcfe_AcceptToken();
        external = true;
    }
    ReturnType type;
    bool hasType = ParseReturnType(overloaded, &type);
    if (hasType) {
        if (AtKeyword(VHcfe_kwCONVERSION_FUNCTION)) {
            VHcfe_AcceptToken();
            if (overloaded) VHcfe_ReportSyntaxError("Conversion functions may not be overloaded.");
            // The operator forms have their own handling of names and arguments, so the rest of
            // the definition is left to that function and nothing below runs.
            VHcgn_CompileOperatorFunction(VHcgn_conversionForm, type.keyword, type.kind,
                                          type.subtype, external, context);
            return;
        }
        if (AtKeyword(VHcfe_kwINFIX_FUNCTION) || AtKeyword(VHcfe_kwPREFIX_FUNCTION)) {
            bool infix = AtKeyword(VHcfe_kwINFIX_FUNCTION);
            VHcfe_AcceptToken();
            // Reported, yet the definition is still compiled as an operator function, so its
            // arguments and body are consumed.
            if (!overloaded)
                VHcfe_ReportSyntaxError(infix ? "Infix-functions must be overloaded."
                                              : "Prefix-functions must be overloaded.");
            VHcgn_CompileOperatorFunction(infix ? VHcgn_infixForm : VHcgn_prefixForm, type.keyword,
                                          type.kind, type.subtype, external, context);
            return;
        }
        if (overloaded) {
            char* text = VHcfe_DescriptionBuffer();
            VHcfe_Format(text, VHcfe_detailSize, "'%s' or '%s'",
                         VHcfe_KeywordName(VHcfe_kwPREFIX_FUNCTION),
                         VHcfe_KeywordName(VHcfe_kwINFIX_FUNCTION));
            // OVERLOADED was given, but the form is neither prefix nor infix. FUNCTION is accepted
            // if it is there, and the definition goes on as an ordinary function.
            VHcfe_ReportExpecting(text);
            if (AtKeyword(VHcfe_kwFUNCTION)) VHcfe_AcceptToken();
        } else {
            VHcfe_ExpectKeyword(VHcfe_kwFUNCTION);
        }
    } else if (AtKeyword(VHcfe_kwFUNCTION)) {
        VHcfe_AcceptToken();
    }
    if (external) {
        bool output = type.kind == VHcgn_returnOutput;
        // External functions go on list 1; those returning OUTPUT also go into table 1, away from
        // the other functions.
        VHcgn_functionRecord* f = DeclareFunctionName(1, output ? 1 : 0, output);
        // The redeclaration is refused, but type, arguments and binding are still read below so
        // that parsing resumes after the definition.
        if (f->declared) {
            char* detail = VHcfe_DetailBuffer();
            VHcfe_Format(detail, VHcfe_detailSize,
                         "External functions may not be redeclared: for function '%s'.", NameOf(f));
            VHcfe_ReportError(VHerr_functionAlreadyDefined, detail, "");
        }
        f->internal = 0;
        VHcgn_SetExternalFunctionsUsed();
        // The external flag matters here for the frame kind of a remainder argument; see
        // FrameKindOf.
        DeclarationProper(f, type, true, context);
        VHcgn_CompileExternalBinding(f, context);
        return;
    }
    VHcgn_functionRecord* f = DeclareFunctionName(0, 0, false);
    if (type.kind == VHcgn_returnSource || type.kind == VHcgn_returnOutput) {
        char* detail = VHcfe_DetailBuffer();
        VHcfe_Format(detail, VHcfe_detailSize,
                     "Internal functions may not have return type '%s' (for function \"%s\").",
                     VHcgn_TypeKeywordName(type.kind, type.subtype), NameOf(f));
        VHcfe_ReportError(VHerr_invalidFunctionDefinition, detail, "");
        // A replacement type is chosen so that the body can still be compiled: SOURCE becomes
        // STREAM, and OUTPUT becomes no return type, which makes it an action function.
        type = type.kind == VHcgn_returnSource ? ReturnType{VHcfe_kwSTREAM, 4, 4} : ReturnType{};
    }
    f->internal = 1;
    // Type and arguments must be in the record before the body is compiled by the next call, which
    // uses them through f.
    DeclarationProper(f, type, false, context);
    CompileDefinitionEnd(f, context);
}
