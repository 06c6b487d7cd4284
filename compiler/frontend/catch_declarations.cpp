// Catch names and catch-block sets (see catch_declarations.h).
#include "compiler/frontend/catch_declarations.h"

#include <cstring>
#include <string>
#include <vector>

#include "compiler/codegen/action_list.h"
#include "compiler/codegen/code_buffers.h"
#include "compiler/codegen/conditions.h"
#include "compiler/codegen/constant_pool.h"
#include "compiler/codegen/context.h"
#include "compiler/codegen/emit.h"
#include "compiler/codegen/function_call_code.h"
#include "compiler/codegen/function_definitions.h"
#include "compiler/codegen/function_table.h"
#include "compiler/codegen/scope_code.h"
#include "compiler/codegen/values.h"
#include "compiler/expressions/expression_parser.h"
#include "compiler/expressions/function_calls.h"
#include "compiler/expressions/nodes.h"
#include "compiler/expressions/shelf_items.h"
#include "compiler/codegen/shelf_values.h"
#include "compiler/expressions/conversions.h"
#include "compiler/expressions/numeric_operands.h"
#include "compiler/expressions/string_operands.h"
#include "compiler/expressions/tests.h"
#include "compiler/frontend/keyword_table.h"
#include "compiler/frontend/keywords.h"
#include "compiler/frontend/name_levels.h"
#include "compiler/frontend/shelf_arguments.h"
#include "compiler/frontend/parser.h"
#include "compiler/frontend/scope_stack.h"
#include "compiler/frontend/support.h"
#include "compiler/frontend/symbol_table.h"
#include "compiler/frontend/tokens.h"

namespace {

// Short forms for the two segments a catch clause is emitted into: its actions go to the main
// code, its exit code to the exit segment.
constexpr int32_t M = VHcgn_mainCode;
constexpr int32_t D = VHcgn_exitSegment;

// One clause of a set: which catch it handles and where its code starts in the main code.
// VHcfe_WriteCatchBlockSets copies both fields unchanged into the image.
struct CatchBlock {
    uint32_t catchNumber;
    uint32_t codeAddress;
};

// What RETHROW needs to know about the clause being compiled. VHcfe_CompileCatchBlock fills it at
// the clause head and puts the former value back at the end, so a clause nested in another does
// not disturb the outer one.
struct CurrentBlock {
    uint32_t catchNumber = 0;
    // Stack totals before the clause's parameters, per kind: counters,
    // strings, opaque values.
    uint32_t base[4] = {};
};

// The module's whole state, made by St() or VHcfe_CreateBuiltinCatchNames and dropped by
// VHcfe_TermCatchNames. Catch numbers and set numbers both count from 1, which leaves 0 free to
// mean none.
struct State {
    std::vector<VHcfe_catchName> names;  // index = number - 1
    std::vector<std::vector<CatchBlock>> sets;
    // Main code positions of the stubs, meaningful once stubsEmitted is true.
    uint32_t stubs[VHimg_catchStubCount] = {};
    bool stubsEmitted = false;
    CurrentBlock current;
    // A nesting depth rather than a flag: it is raised around the action list of a clause and
    // lowered after it, so leaving an inner clause still counts as being inside the outer one.
    int inCatchBlock = 0;
};

State* state = nullptr;

// Creates the state on demand, without the built-in catches. Code that reads the built-in entries
// must therefore check the size of names or rely on VHcfe_CreateBuiltinCatchNames having run
// first.
State& St() {
    if (!state) state = new State;
    return *state;
}

bool AtComma() { return VHcfe_TokenKindIs(VHcfe_tokOperator) && VHcfe_TokenIsCharacter(','); }
bool AtKeyword(uint32_t k) { return VHcfe_TestKeyword(k, VHcfe_lookupQuiet) != 0; }

// A name that can serve as a catch name, herald or parameter name as it stands. Keywords pass this
// test too, so a caller that must tell them apart also asks TokenKeyword.
bool PlainName() {
    return VHcfe_TokenKindIs(VHcfe_tokName) && VHcfe_token.length != 0 &&
           VHcfe_token.text[0] != '#' && VHcfe_token.text[0] != '`';
}

// Gives 0 both for a token that is not a name and for a name that is no keyword, so callers can
// compare the result with a keyword number directly.
uint32_t TokenKeyword() {
    if (!VHcfe_TokenKindIs(VHcfe_tokName)) return 0;
    VHcfe_keywordEntry* e = VHcfe_LookUpTokenKeyword(VHcfe_lookupQuiet, nullptr);
    return e ? e->number : 0;
}

// Looks one token ahead without consuming anything. ParseCatchParameters uses it to decide whether
// a keyword is a herald of the catch or belongs to whatever follows the declaration.
bool NextIsParameterClass() {
    return VHcfe_TestNextTokenKeyword(VHcfe_kwVALUE, VHcfe_lookupQuiet) ||
           VHcfe_TestNextTokenKeyword(VHcfe_kwREAD_ONLY, VHcfe_lookupQuiet);
}

// The catch number named by the current token: the two built-in keywords
// or a declared catch; 0 when none. The token is not consumed.
uint32_t CatchAtToken() {
    if (!VHcfe_TokenKindIs(VHcfe_tokName)) return 0;
    // The token text itself is folded, not a copy, so code that runs later sees the folded
    // spelling.
    VHcfe_FoldInPlace(VHcfe_token.text, VHcfe_token.length);
    uint32_t k = VHcfe_KeywordOfName(VHcfe_token.text, VHcfe_token.length);
    if (k == VHcfe_kwH_PROGRAM_ERROR) return VHcfe_catchProgramError;
    if (k == VHcfe_kwH_EXTERNAL_EXCEPTION) return VHcfe_catchExternalException;
    // The two built-in names start with '#' and are dealt with above; any other name with that
    // start cannot be a declared catch, because PlainName refuses it in a declaration.
    if (VHcfe_token.text[0] == '#') return 0;
    const char* text = VHcfe_token.text;
    size_t length = VHcfe_token.length;
    // The backquote is skipped for the lookup alone; the token keeps it.
    if (text[0] == '`') {
        ++text;
        --length;
    }
    return VHcfe_FindCatchName(text, length);
}

// Builds a herald that points at the given text without copying it. The text must be
// zero-terminated and must outlive the herald, which is why callers pass a literal or a pooled
// name.
VHcgn_herald NamedHerald(const char* text) {
    VHcgn_herald h;
    h.kind = VHcgn_heraldNamed;
    h.text = text;
    h.length = static_cast<uint32_t>(std::strlen(text));
    h.keyword = VHcfe_LookupKeyword(text, h.length, VHcfe_lookupQuiet, nullptr);
    return h;
}

// Appends a VALUE parameter to a built-in catch, with kind 2 for a counter and otherwise a stream.
// It fills the same record fields as ParseCatchParameter, so that catch clauses can treat built-in
// and declared catches alike.
void AddBuiltinParameter(VHcfe_catchName& c, const char* herald, const char* longName,
                         uint32_t kind) {
    VHcgn_argumentRecord* a = VHcgn_AllocArgumentRecord();
    std::string name(longName);
    VHcfe_FoldInPlace(name.data(), name.size());
    a->name = VHcfe_InternSymbol(name.data(), name.size());
    a->classKeyword = VHcfe_kwVALUE;
    a->classBits = VHcgn_classValue;
    a->shelfKind = a->subtype = kind;
    a->typeKeyword = kind == 2 ? VHcfe_kwCOUNTER : VHcfe_kwSTREAM;
    a->frameKind = kind == 2 ? 0 : 1;
    // The index counts within the parameter's own stack kind, not over the whole list. For CODE,
    // MESSAGE, LOCATION the indexes are 0, 0, 1 and perKind ends as 1, 2, 0, 0.
    a->frameIndex = c.perKind[a->frameKind]++;
    a->herald = NamedHerald(herald);
    // Added at the tail, since clauses and throws walk the list in declaration order.
    VHcgn_argumentRecord** tail = &c.parameters;
    while (*tail) tail = &(*tail)->next;
    *tail = a;
    ++c.parameterCount;
}

// The name for messages. The built-in catches are spelled out here because their entries get a
// text only in VHcfe_PrepareSectionTexts; an unknown number gives an empty string, so the result
// can go straight to a %s.
const char* CatchNameText(uint32_t number) {
    const VHcfe_catchName* c = VHcfe_GetCatchName(number);
    if (number == VHcfe_catchProgramError) return "#PROGRAM-ERROR";
    if (number == VHcfe_catchExternalException) return "#EXTERNAL-EXCEPTION";
    return c && c->text ? c->text : "";
}

// The format must hold exactly one %s, which receives the catch name.
void ReportInvalid(const char* format, const char* name) {
    char* detail = VHcfe_DetailBuffer();
    VHcfe_Format(detail, VHcfe_detailSize, format, name);
    VHcfe_ReportError(VHerr_invalidCatchDefinition, detail, "");
}

// One parameter of a declaration; false when it was dropped.
bool ParseCatchParameter(VHcfe_catchName& c, uint32_t index) {
    // The record belongs to this function until it is linked into c.parameters at the end; the one
    // early return frees it.
    VHcgn_argumentRecord* a = VHcgn_AllocArgumentRecord();
    if (index == 0) {
        // A first parameter may have a herald only when the catch has no parentheses. VALUE and
        // READ-ONLY are plain names too and must be ruled out, or the parameter's class would be
        // taken as its herald.
        if (!c.parenthesised && PlainName() && TokenKeyword() != VHcfe_kwVALUE &&
            TokenKeyword() != VHcfe_kwREAD_ONLY) {
            // The text is pooled because the token buffer is reused by the next token. The extra
            // character takes in the terminator that NamedHerald measures by; the length is then
            // set from the token.
            a->herald = NamedHerald(VHcgn_AddPooledName(VHcfe_token.text, VHcfe_token.length + 1));
            a->herald.length = static_cast<uint32_t>(VHcfe_token.length);
            VHcfe_AcceptToken();
        }
    } else if (AtComma()) {
        // The comma is reported but still consumed and recorded as the separator, so that the rest
        // of the parameter is parsed normally.
        if (!c.parenthesised) {
            char* detail = VHcfe_DetailBuffer();
            VHcfe_Format(detail, VHcfe_detailSize,
                         "Unparenthesized catches may not use commas to separate arguments (for "
                         "catch \"%s\").",
                         c.text);
            VHcfe_ReportError(VHerr_invalidCatchArgumentSeparator, detail, "");
        }
        VHcfe_AcceptToken();
        a->herald.kind = VHcgn_heraldComma;
    } else if (PlainName()) {
        VHcfe_FoldInPlace(VHcfe_token.text, VHcfe_token.length);
        a->herald = NamedHerald(VHcgn_AddPooledName(VHcfe_token.text, VHcfe_token.length + 1));
        a->herald.length = static_cast<uint32_t>(VHcfe_token.length);
        VHcfe_AcceptToken();
    } else {
        ReportInvalid(
            c.parenthesised
                ? "A comma or name separator is required before the current argument (for function "
                  "\"%s\")."
                : "A name separator is required before the current argument (for function \"%s\").",
            c.text);
    }
    uint32_t k = TokenKeyword();
    // Without VALUE or READ-ONLY nothing is added to the catch, although a herald or comma may
    // already have been consumed. The false result makes both loops in ParseCatchParameters stop.
    if (k != VHcfe_kwVALUE && k != VHcfe_kwREAD_ONLY) {
        char* text = VHcfe_DescriptionBuffer();
        VHcfe_Format(text, VHcfe_detailSize, "'%s' or '%s'", VHcfe_KeywordName(VHcfe_kwREAD_ONLY),
                     VHcfe_KeywordName(VHcfe_kwVALUE));
        VHcfe_ReportExpecting(text);
        VHcgn_FreeArgumentRecord(a);
        return false;
    }
    VHcfe_AcceptToken();
    a->classKeyword = k;
    a->classBits = k == VHcfe_kwVALUE ? VHcgn_classValue : VHcgn_classReadOnly;
    uint32_t kind = VHcgn_ParseArgumentType(a);
    // Chooses the stack that carries the argument: 3 for a reference, whatever the type, then 1
    // for a stream value, 2 for an opaque value and 0 for the rest. A VALUE switch thus shares the
    // counter stack with VALUE counters.
    a->frameKind = a->classBits == VHcgn_classReadOnly ? 3 : kind == 4 ? 1 : kind == 5 ? 2 : 0;
    if (PlainName()) {
        VHcfe_FoldInPlace(VHcfe_token.text, VHcfe_token.length);
        a->name = VHcfe_InternSymbol(VHcfe_token.text, VHcfe_token.length);
        VHcfe_AcceptToken();
    } else {
        // A missing name is reported but the parameter is kept with a null name, so it still takes
        // its place on the stack and in the counts.
        VHcfe_ReportExpecting(kind == 2   ? "a counter name"
                              : kind == 3 ? "a switch name"
                              : kind == 4 ? "a stream name"
                                          : "an opaque variable name");
    }
    // Names are interned symbols, so comparing pointers is enough. A parameter without a name is
    // not checked. A duplicate is reported once and still added below.
    for (VHcgn_argumentRecord* b = c.parameters; b && a->name; b = b->next) {
        if (b->name != a->name) continue;
        char* detail = VHcfe_DetailBuffer();
        if (b->typeKeyword == a->typeKeyword)
            VHcfe_Format(detail, VHcfe_detailSize, "In catch '%s', for parameter %s '%s'.", c.text,
                         VHcgn_TypeKeywordName(a->shelfKind, a->subtype), a->name->name);
        else
            VHcfe_Format(detail, VHcfe_detailSize,
                         "In catch '%s', parameter '%s' was already declared as type '%s'.", c.text,
                         a->name->name, VHcgn_TypeKeywordName(b->shelfKind, b->subtype));
        VHcfe_ReportError(VHerr_duplicateCatchParameter, detail, "");
        break;
    }
    // Numbered within its stack kind. VALUE COUNTER a, VALUE STREAM b, VALUE SWITCH c get indexes
    // 0, 0 and 1, and leave perKind at 2, 1, 0, 0.
    a->frameIndex = c.perKind[a->frameKind]++;
    VHcgn_argumentRecord** tail = &c.parameters;
    while (*tail) tail = &(*tail)->next;
    *tail = a;
    ++c.parameterCount;
    return true;
}

// Parses the whole parameter list in either form. With parentheses the list runs to the closing
// one; without them each next token has to show whether another parameter starts.
void ParseCatchParameters(VHcfe_catchName& c) {
    if (VHcfe_TokenKindIs(VHcfe_tokOpenParen)) {
        VHcfe_AcceptToken();
        c.parenthesised = 1;
    }
    uint32_t index = 0;
    if (c.parenthesised) {
        // An empty pair of parentheses is accepted and gives a catch without parameters.
        if (!VHcfe_TokenKindIs(VHcfe_tokCloseParen)) {
            while (ParseCatchParameter(c, index++)) {
                // The end of the input is tested as well, so an unclosed list ends here and is
                // reported below.
                if (VHcfe_TokenKindIs(VHcfe_tokCloseParen) || VHcfe_TokenKindIs(VHcfe_tokEndOfFile))
                    break;
            }
        }
        if (VHcfe_TokenKindIs(VHcfe_tokCloseParen))
            VHcfe_AcceptToken();
        else
            ReportInvalid(
                "The argument list of catch '%s' starts with a parenthesis, but it doesn't end "
                "with one.",
                c.text);
    } else {
        // A parameter follows: VALUE or READ-ONLY, a plain name (its herald),
        // or a keyword followed by VALUE or READ-ONLY.
        auto parameterFollows = [&] {
            uint32_t k = TokenKeyword();
            // Only the first parameter can start directly with its class; later ones need a herald
            // in front.
            if (k == VHcfe_kwVALUE || k == VHcfe_kwREAD_ONLY) return index == 0;
            // A comma is let through on purpose: ParseCatchParameter then reports it as not
            // allowed in this form, and parsing goes on behind it.
            if (!PlainName()) return AtComma();
            // A plain name that is no keyword can only be a herald. A keyword may just as well
            // begin the next declaration, so it counts as a herald only with VALUE or READ-ONLY
            // right after it.
            if (k == 0) return true;
            return NextIsParameterClass();
        };
        while (parameterFollows()) {
            if (!ParseCatchParameter(c, index++)) break;
        }
        if (VHcfe_TokenKindIs(VHcfe_tokCloseParen)) {
            ReportInvalid(
                "The argument list of catch '%s' doesn't start with a parenthesis, so it can't end "
                "with one.",
                c.text);
            // The stray parenthesis is consumed so that it is not reported again by whatever
            // parses next.
            VHcfe_AcceptToken();
        }
    }
    // Checked once after the list is complete, so the failure can name the full count.
    if (c.parameterCount > VHcgn_maxFunctionParameters)
        VHcgn_FailTooManyParameters(c.parameterCount);
}

// A VALUE argument of a throw, pushed by its type.
void ThrowValue(VHcptt_expressionNode* value, uint32_t kind, VHcgn_codeGenContext* context) {
    // The cases are shelf kinds: 2 counter, 3 switch, 4 stream, anything else opaque. A switch is
    // generated as a condition, the others as expressions of the matching value type.
    switch (kind) {
    case 2: VHcgn_GenerateExpressionValue(value, VHcgn_asCounter, context); break;
    case 3: {
        VHcgn_jumpChain t = 0, f = 0;
        VHcgn_GenerateCondition(value, 3, context, &t, &f);
        break;
    }
    case 4: VHcgn_GenerateExpressionValue(value, VHcgn_asString, context); break;
    default: VHcgn_GenerateExpressionValue(value, VHcgn_asOpaque, context); break;
    }
}

// Tests whether the current token is this herald, without consuming it. A parameter that has no
// herald matches at once, so callers must check the kind before they accept a token.
bool AtHerald(const VHcgn_herald& h) {
    if (h.kind == VHcgn_heraldComma) return AtComma();
    if (h.kind != VHcgn_heraldNamed) return true;
    if (!VHcfe_TokenKindIs(VHcfe_tokName) || VHcfe_token.text[0] == '#' ||
        VHcfe_token.length != h.length)
        return false;
    // Both sides are folded in copies. ParseCatchParameter does not fold the herald of a first
    // parameter before pooling it, so the stored text cannot be assumed to be folded.
    std::string folded(VHcfe_token.text, VHcfe_token.length);
    VHcfe_FoldInPlace(folded.data(), folded.size());
    std::string herald(h.text, h.length);
    VHcfe_FoldInPlace(herald.data(), herald.size());
    return folded == herald;
}

}  // namespace

// Starts a new compilation: a former state is dropped with its names, sets and stub addresses. It
// must run before the first catch declaration, since it would discard the names declared so far
// and also fixes their numbering.
void VHcfe_CreateBuiltinCatchNames() {
    delete state;
    state = new State;
    State& s = St();
    // Nine numbers are set aside, so the first declared catch becomes number 10. The first two
    // entries get parameters below; the other seven stay without.
    s.names.resize(9);
    AddBuiltinParameter(s.names[0], "CODE", "ERROR-CODE", 2);
    AddBuiltinParameter(s.names[0], "MESSAGE", "ERROR-MESSAGE", 4);
    AddBuiltinParameter(s.names[0], "LOCATION", "LOCATION-TEXT", 4);
    // Three string parameters and no counter, so perKind is 0, 3, 0, 0 here.
    AddBuiltinParameter(s.names[1], "IDENTITY", "IDENTIFYING-CODE", 4);
    AddBuiltinParameter(s.names[1], "MESSAGE", "DESCRIPTIVE-TEXT", 4);
    AddBuiltinParameter(s.names[1], "LOCATION", "LOCATION-TEXT", 4);
}

void VHcfe_TermCatchNames() {
    delete state;
    // Must be nulled: the lookups test it to answer none, and St() tests it to create a new state.
    state = nullptr;
}

// Returns the number of a declared catch, or 0. Built-in catches are not found here; CatchAtToken
// recognises those by keyword.
uint32_t VHcfe_FindCatchName(const char* text, size_t length) {
    if (!state) return 0;
    // The given text may be in any case, while stored names were folded at their declaration, so
    // folding a copy makes the byte comparison sufficient. With a duplicate declaration the
    // earlier one is found.
    std::string folded(text, length);
    VHcfe_FoldInPlace(folded.data(), folded.size());
    const std::vector<VHcfe_catchName>& names = St().names;
    for (size_t i = VHcfe_firstDeclaredCatch - 1; i < names.size(); ++i)
        if (names[i].length == length && std::memcmp(names[i].text, folded.data(), length) == 0)
            return static_cast<uint32_t>(i + 1);
    return 0;
}

// The result points into a vector, so a later declaration can invalidate it. It is null for 0, for
// a number past the end and when there is no state.
const VHcfe_catchName* VHcfe_GetCatchName(uint32_t number) {
    if (!state || number == 0 || number > St().names.size()) return nullptr;
    return &St().names[number - 1];
}

int VHcfe_IsCatchName(const char* text, size_t length) {
    return VHcfe_FindCatchName(text, length) != 0;
}

void VHcfe_CompileCatchDeclaration(VHcgn_codeGenContext* context) {
    (void)context;
    // The backquote must go first, since PlainName refuses a name that starts with one.
    if (VHcfe_TokenKindIs(VHcfe_tokName) && VHcfe_token.text[0] == '`') VHcfe_StripNameBackquote();
    if (!PlainName()) {
        VHcfe_ReportExpecting("the name of a catch");
        return;
    }
    VHcfe_FoldInPlace(VHcfe_token.text, VHcfe_token.length);
    // Copied because the token text is gone after VHcfe_AcceptToken.
    std::string name(VHcfe_token.text, VHcfe_token.length);
    VHcfe_CheckNameClassConflict(name.data(), name.size(), VHcfe_ncCatch);
    // A duplicate is reported, but the declaration is parsed to its end and still takes a number.
    // Later lookups keep finding the first one.
    if (VHcfe_FindCatchName(name.data(), name.size())) {
        char* text = VHcfe_DetailBuffer();
        VHcfe_FormatText(text, VHcfe_detailSize, VHsys_ErrorText(VHerr_duplicateCatchDeclaration),
                         name.c_str());
        VHcfe_ReportComposedError(VHerr_duplicateCatchDeclaration, text, "", "");
    }
    VHcfe_AcceptToken();
    VHcfe_catchName c;
    c.length = static_cast<uint32_t>(name.size());
    // The terminator is stored as well, though c.length leaves it out. The handle is what the
    // catch name section records.
    c.text = VHcgn_AddConstantString(name.c_str(), name.size() + 1, &c.handle);
    ParseCatchParameters(c);
    // Added last, so its number is the new size of names and the catch cannot be found while its
    // own parameters are parsed.
    St().names.push_back(c);
}

// Opens an empty set and returns its number, which is its position counted from 1. The caller
// hands that number to VHcfe_CompileCatchBlock for each clause.
uint32_t VHcfe_NewCatchBlockSet() {
    St().sets.emplace_back();
    return static_cast<uint32_t>(St().sets.size());
}

// Returns 0 when the set already has a clause for this catch; the first clause then stays in place
// and the new address is not recorded. A set number that was never handed out is an internal
// error.
int VHcfe_AddCatchBlock(uint32_t set, uint32_t catchNumber, uint32_t codeAddress) {
    if (set == 0 || set > St().sets.size())
        VHcfe_InternalError(VHcfe_modCatchDeclarations, __LINE__);
    std::vector<CatchBlock>& blocks = St().sets[set - 1];
    for (const CatchBlock& b : blocks)
        if (b.catchNumber == catchNumber) return 0;
    blocks.push_back(CatchBlock{catchNumber, codeAddress});
    return 1;
}

int VHcfe_InCatchBlock() { return state ? St().inCatchBlock : 0; }

void* VHcfe_CompileThrow(VHcgn_codeGenContext* context) {
    uint32_t number = CatchAtToken();
    // One comparison refuses both 0, which is no catch at all, and the built-in catches, which a
    // program cannot throw.
    if (number < VHcfe_firstDeclaredCatch) {
        VHcfe_ReportExpecting("the name of a catch");
        VHcfe_SkipToNextAction();
        return nullptr;
    }
    VHcfe_AcceptToken();
    // Taken as a copy because the pointer leads into a vector that can move. The parameter list is
    // still shared with the original.
    const VHcfe_catchName c = *VHcfe_GetCatchName(number);
    int32_t segment = VHcgn_FrameSegment(context->frame);
    bool parenthesised = c.parenthesised != 0;
    if (parenthesised) {
        if (VHcfe_TokenKindIs(VHcfe_tokOpenParen)) {
            VHcfe_AcceptToken();
            VHcfe_PushScopeBarrier();
        } else {
            VHcfe_ReportExpecting("'('");
            // After the report the throw is parsed as if it had no parentheses. The flag also
            // decides whether the scope barrier is popped later, so barrier and flag have to
            // change together.
            parenthesised = false;
        }
    }
    bool scope = c.parameterCount > 1;
    if (scope) VHcfe_OpenNameScope();
    // given counts the arguments actually written, while perKind counts the stack items pushed.
    // They differ when arguments are missing, because a missing one still pushes a placeholder.
    uint32_t given = 0;
    uint32_t perKind[4] = {};
    uint32_t index = 0;
    uint32_t temporaries = 0, temporaryBase = 0;
    for (VHcgn_argumentRecord* a = c.parameters; a; a = a->next, ++index) {
        // The named heralds of the parameters still to come are made known before the argument is
        // parsed. With one parameter there are none, and no name scope is opened.
        if (scope)
            for (VHcgn_argumentRecord* b = a->next; b; b = b->next)
                if (b->herald.kind == VHcgn_heraldNamed)
                    VHcfe_AddScopeName(b->herald.text, b->herald.length, b->herald.keyword);
        bool present = true;
        // A first parameter without a named herald has nothing to test for and is taken as
        // present, unless a closing parenthesis follows.
        if (index > 0 || a->herald.kind == VHcgn_heraldNamed) {
            if (AtHerald(a->herald)) {
                if (a->herald.kind != VHcgn_heraldNone) VHcfe_AcceptToken();
            } else {
                present = false;
            }
        }
        // A closing parenthesis makes this and the remaining parameters missing. With three
        // parameters and one argument, given ends at 1 while three items are pushed.
        if (parenthesised && VHcfe_TokenKindIs(VHcfe_tokCloseParen)) present = false;
        if (!present) {
            // The missing value still holds its stack item.
            if (a->frameKind == 0)
                VHcgn_EmitPushConstant(0, segment), VHcfe_PushCounterStackItem();
            else if (a->frameKind == 1) {
                VHcgn_literal empty;
                empty.kind = VHcgn_nodeString;
                VHcgn_GenerateLiteralValue(empty, VHcgn_asString, context);
            } else if (a->frameKind == 2) {
                VHcgn_EmitOpcode(VHop_PushUndefinedOpaque, segment);
                VHcfe_PushOpaqueStackItem();
            } else {
                VHcgn_EmitOpcode(VHop_PushNoReference, segment);
                VHcfe_PushNameBoundEntry(nullptr, 0, 0, 0, 3);
            }
            ++perKind[a->frameKind];
            continue;
        }
        ++given;
        if (a->classBits == VHcgn_classReadOnly) {
            // A reference to the shelf item, checked to be initialised when
            // it is pushed.
            uint32_t type = 0;
            VHcptt_expressionNode* reference =
                VHcex_ParseShelfArgument(context, &type, index + 1, c.text);
            // An error node has no shelf entry to ask for, so it is treated like a missing entry
            // and ends in an empty reference below.
            auto* entry =
                reference && !VHcex_IsErrorNode(reference) ? VHcex_ShelfEntry(reference) : nullptr;
            if (!reference) {
                VHcfe_ReportExpecting("a shelf name");
            } else if (!VHcfe_CheckShelfArgumentType(entry, type, a, index + 1, c.text)) {
                // Clearing the entry sends a refused argument down the path that pushes an empty
                // reference, which keeps the number of references right.
                entry = nullptr;
            }
            VHcfe_definition* d =
                entry ? VHcfe_FindVisibleDefinition(entry, a->shelfKind, a->subtype) : nullptr;
            // A temporary takes a variable slot of the frame; the first one
            // opens the scope frame that they all end with.
            auto openTemporary = [&]() {
                if (temporaries++ == 0) {
                    // The total is noted before the first temporary exists, as
                    // VHcgn_EndCallTemporaries needs it to end them all together after the throw.
                    temporaryBase = VHcfe_TotalKindItems(VHcfe_skLocalShelves);
                    VHcfe_EnterScopeFrame();
                }
                context->info->word[VHcgn_infoRunningSize1] += 1;
            };
            if (d && a->shelfKind == VHcfe_shelfSwitch && VHcfe_IsFirstLastSwitch(reference)) {
                // #FIRST and #LAST are thrown as their value in a temporary.
                openTemporary();
                VHcfe_EmitFirstLastSwitch(reference, context);
                // Looked up again, because the definition to bind is now the temporary and not the
                // one found before.
                d = VHcfe_FindVisibleDefinition(entry, a->shelfKind, a->subtype);
            } else if (d && VHcfe_IsStackShelf(entry, a->shelfKind, a->subtype)) {
                // A value on a value stack is thrown from a temporary shelf;
                // the throw itself copies what it refers to out of the
                // scopes it ends.
                openTemporary();
                VHcfe_MaterializeStackShelf(entry, a->shelfKind, a->subtype, segment);
                d = VHcfe_FindVisibleDefinition(entry, a->shelfKind, a->subtype);
            }
            if (entry && d) {
                VHcgn_EmitShelfAliasBinding(entry, a->shelfKind, VHcex_ShelfIndexer(reference), 0,
                                            context);
            } else {
                // Something must be pushed even after an error, since perKind[3] is raised either
                // way.
                VHcgn_EmitOpcode(VHop_PushNoReference, segment);
                VHcfe_PushNameBoundEntry(nullptr, 0, 0, 0, 3);
            }
            ++perKind[3];
            continue;
        }
        VHcptt_expressionNode* value = nullptr;
        switch (a->shelfKind) {
        case 2:
            // Inside parentheses a full expression is allowed, since a separator or the closing
            // parenthesis ends it. Without them just a single operand is read. The other types
            // follow the same pattern.
            value = parenthesised ? VHcex_ParseNumericExpression(context)
                                  : VHcex_ParseNumericOperand(context);
            break;
        case 3:
            value = parenthesised
                        ? static_cast<VHcptt_expressionNode*>(VHcex_ParseGuardCondition(context))
                        : VHcex_ParseSwitchOperand(context);
            break;
        case 4:
            value = parenthesised ? VHcex_ParseStringExpression(context)
                                  : VHcex_ParseStringOperand(context);
            break;
        default:
            value = VHcex_ParseOpaqueValue(parenthesised ? 54 : 95, a->subtype, context);
            break;
        }
        ThrowValue(value, a->shelfKind, context);
        ++perKind[a->frameKind];
    }
    // More arguments than parameters cannot show up here, because the loop follows the
    // declaration; in parentheses an extra one leads to the report of a missing ')' instead.
    if (given < c.parameterCount) {
        char* detail = VHcfe_DetailBuffer();
        VHcfe_Format(detail, VHcfe_detailSize,
                     "For function '%s', defined arg count is '%lu', invocation uses '%lu'.",
                     c.text, static_cast<unsigned long>(c.parameterCount),
                     static_cast<unsigned long>(given));
        VHcfe_ReportError(VHerr_wrongArgumentCount, detail, "");
    }
    if (scope) VHcfe_CloseNameScope();
    if (parenthesised) {
        if (VHcfe_TokenKindIs(VHcfe_tokCloseParen))
            VHcfe_AcceptToken();
        else
            VHcfe_ReportExpecting("')'");
        VHcfe_PopScopeBarrier();
    }
    // The compile-time stack totals are brought back to where they were before the arguments,
    // whether or not a throw is emitted. Each kind is lowered by exactly what was pushed above.
    VHcfe_PopCounterStackItems(perKind[0]);
    VHcfe_PopStringStackItems(perKind[1]);
    VHcfe_PopOpaqueStackItems(perKind[2]);
    VHcfe_PopNameBoundEntries(perKind[3]);
    // The instruction carries the catch number and the item count of each of the four stack kinds.
    // It is left out once the program has errors.
    if (VHcfe_ProgramIsClean())
        VHcgn_EmitOpcode5(VHop_Throw, number, perKind[0], perKind[1], perKind[2], perKind[3],
                          segment);
    if (temporaries) VHcgn_EndCallTemporaries(temporaryBase, temporaries, segment);
    // Control does not come back from a throw, so the enclosing action list is told that this path
    // leaves and that what follows is unreachable.
    context->info->word[VHcgn_infoLeavesAlways] = 1;
    context->info->word[VHcgn_infoUnreachable] = 1;
    return nullptr;
}

void* VHcfe_CompileRethrow(VHcgn_codeGenContext* context) {
    State& s = St();
    // The depth is tested rather than the catch number, because s.current is already filled in
    // while the clause head is still being parsed.
    if (!s.inCatchBlock) {
        VHcfe_ReportError(VHerr_rethrowOutOfPlace,
                          "The current RETHROW action is not inside a CATCH block.", "");
        return nullptr;
    }
    int32_t segment = VHcgn_FrameSegment(context->frame);
    const VHcfe_catchName* c = VHcfe_GetCatchName(s.current.catchNumber);
    if (!c) VHcfe_InternalError(VHcfe_modCatchDeclarations, __LINE__);
    // The parameters lie just above the totals noted at the CATCH, in
    // order; each is copied from its distance below the top.
    uint32_t counts[3] = {c->perKind[0], c->perKind[1], c->perKind[2]};
    for (uint32_t k = 0; k < 2; ++k) {
        uint32_t kind = k == 0 ? VHcfe_skCounterItems : VHcfe_skStringItems;
        VHvm_op opcode = k == 0 ? VHop_PickCounter : VHop_PickString;
        for (uint32_t i = 0; i < counts[k]; ++i) {
            uint32_t slot = s.current.base[k] + i;
            // The total is read anew on each turn because every push raises it. With base 2, two
            // parameters and a total of 5, the first distance is 5-1-2 = 2; then the total is 6
            // and the second is 6-1-3 = 2. The copies thus end up in declaration order.
            uint32_t top = VHcfe_TotalKindItems(kind);
            VHcgn_EmitOpcode1(opcode, top - 1 - slot, segment);
            if (k == 0)
                VHcfe_PushCounterStackItem();
            else
                VHcfe_PushStringStackItem();
        }
    }
    for (uint32_t i = 0; i < c->perKind[3]; ++i) {
        uint32_t slot = s.current.base[3] + i;
        // Same reckoning as for the values, on the stack of references.
        uint32_t top = VHcfe_TotalKindItems(VHcfe_skNameBound);
        VHcgn_EmitOpcode1(VHop_DuplicateReference, top - 1 - slot, segment);
        VHcfe_PushNameBoundEntry(nullptr, 0, 0, 0, 3);
    }
    if (VHcfe_ProgramIsClean())
        VHcgn_EmitOpcode5(VHop_Throw, s.current.catchNumber, counts[0], counts[1], 0, c->perKind[3],
                          segment);
    // The copies are removed from the totals again; the clause's own parameters stay until the
    // clause ends.
    VHcfe_PopCounterStackItems(counts[0]);
    VHcfe_PopStringStackItems(counts[1]);
    VHcfe_PopNameBoundEntries(c->perKind[3]);
    context->info->word[VHcgn_infoLeavesAlways] = 1;
    context->info->word[VHcgn_infoUnreachable] = 1;
    return nullptr;
}

void VHcfe_CompileCatchBlock(uint32_t set, VHcgn_codeGenContext* context) {
    State& s = St();
    VHcfe_ExpectKeyword(VHcfe_kwCATCH);
    // Kept for the end of the function. The early return below needs no restoring, as s.current
    // has not been changed by then.
    CurrentBlock saved = s.current;
    uint32_t number = CatchAtToken();
    if (number == 0) {
        VHcfe_ReportExpecting("the name of a catch");
        VHcfe_SkipToNextAction();
        return;
    }
    VHcfe_AcceptToken();
    const VHcfe_catchName c = *VHcfe_GetCatchName(number);
    // The address is taken before anything is emitted for the clause, so it is the clause's entry
    // point. After a duplicate the clause is still compiled, so that errors in its body are found.
    if (!VHcfe_AddCatchBlock(set, number, VHcgn_GetMainCodePosition())) {
        char* text = VHcfe_DetailBuffer();
        VHcfe_FormatText(text, VHcfe_detailSize, VHsys_ErrorText(VHerr_multipleCatchBlock),
                         CatchNameText(number));
        VHcfe_ReportComposedError(VHerr_multipleCatchBlock, text, "", "");
    }
    VHcgn_blockBase base;
    // Recorded before the parameters are counted in, so that the exit code made from it at the end
    // covers the clause.
    VHcgn_RecordBlockBase(&base);
    VHcfe_OpenNameLevel();
    s.current.catchNumber = number;
    // These totals must be read before the parameters are defined: RETHROW finds parameter i of a
    // kind at base plus i.
    s.current.base[0] = VHcfe_TotalKindItems(VHcfe_skCounterItems);
    s.current.base[1] = VHcfe_TotalKindItems(VHcfe_skStringItems);
    s.current.base[2] = VHcfe_TotalKindItems(VHcfe_skOpaqueItems);
    s.current.base[3] = VHcfe_TotalKindItems(VHcfe_skNameBound);
    // The parameters, bound in the order of the declaration.
    bool open = VHcfe_TokenKindIs(VHcfe_tokOpenParen) != 0;
    // A mismatch of form is reported, but parsing follows the parentheses actually written, not
    // the declaration.
    if (c.parenthesised && !open)
        ReportInvalid(
            "Catch '%s' was previously defined as a parenthesized catch, but this time it has no "
            "parentheses.",
            CatchNameText(number));
    else if (!c.parenthesised && open)
        ReportInvalid(
            "Catch '%s' was previously defined as an unparenthesized catch, but this time it has "
            "an "
            "open-parenthesis.",
            CatchNameText(number));
    if (open) VHcfe_AcceptToken();
    uint32_t index = 0;
    for (VHcgn_argumentRecord* a = c.parameters; a; a = a->next, ++index) {
        VHcfe_symbolEntry* name = nullptr;
        // A clause may leave out parameters. Without a named herald the first one is there if a
        // plain name follows; any other is there if its herald does.
        bool there =
            (index == 0 && a->herald.kind != VHcgn_heraldNamed) ? PlainName() : AtHerald(a->herald);
        // The herald is consumed only if one was matched; for a first parameter without one the
        // current token is already the parameter name.
        if (there && !(index == 0 && a->herald.kind != VHcgn_heraldNamed) &&
            a->herald.kind != VHcgn_heraldNone) {
            VHcfe_AcceptToken();
        }
        if (there) {
            if (PlainName()) {
                VHcfe_FoldInPlace(VHcfe_token.text, VHcfe_token.length);
                name = VHcfe_InternSymbol(VHcfe_token.text, VHcfe_token.length);
                VHcfe_AcceptToken();
            } else {
                VHcfe_ReportExpecting("a parameter name");
            }
        }
        // Each parameter takes its stack item whether the clause names it or not, because the
        // throw pushes them all. Skipping an unnamed one would shift the others and spoil the
        // distances RETHROW works out.
        if (a->classBits == VHcgn_classReadOnly) {
            if (name)
                VHcfe_DefineCatchShelfParameter(name, a->shelfKind, a->subtype);
            else
                VHcfe_PushNameBoundEntry(nullptr, a->shelfKind, 0, 0, 0);
        } else if (a->frameKind == 0) {
            if (name)
                VHcfe_DefineCounterStackName(name, a->shelfKind);
            else
                VHcfe_PushCounterStackItem();
        } else if (a->frameKind == 1) {
            if (name)
                VHcfe_DefineStringStackName(name);
            else
                VHcfe_PushStringStackItem();
        } else {
            if (name)
                VHcfe_DefineOpaqueStackName(name, a->subtype);
            else
                VHcfe_PushOpaqueStackItem();
        }
    }
    if (open) {
        if (VHcfe_TokenKindIs(VHcfe_tokCloseParen))
            VHcfe_AcceptToken();
        else
            ReportInvalid(
                "Catch '%s' was previously defined as an parenthesized catch, but this time it has "
                "no "
                "close-parenthesis.",
                CatchNameText(number));
    } else if (VHcfe_TokenKindIs(VHcfe_tokCloseParen)) {
        ReportInvalid(
            "Catch '%s' was previously defined as an unparenthesized catch, but this time it has a "
            "close-parenthesis.",
            CatchNameText(number));
        VHcfe_AcceptToken();
    }
    // The clause's actions, in a scope mark of their own.
    VHcgn_EmitOpcode(VHop_PushScopeMark, M);
    // Room for the instruction that sets the resume position. Its operand is the exit segment
    // position reached after the actions, which is not known yet.
    uint32_t p = VHcgn_EmitPlaceholder(M);
    VHcgn_compileFrame frame;
    VHcgn_CopyCompileFrame(&frame, context->frame, 0);
    ++s.inCatchBlock;
    VHcgn_CompileActionList(context);
    --s.inCatchBlock;
    // The exit segment may have grown during the actions, so the position is taken only now. The
    // operand follows the opcode, hence the relocation at p + 1.
    VHcgn_PatchPlaceholderInstruction(VHop_SetResumePosition, p, VHcgn_GetCodePosition(D));
    VHcgn_AddRelocation(p + 1);
    uint32_t* w = context->info->word;
    // Jumps left open by the clause's actions are closed here, and the chains are set to 0 so that
    // the enclosing code does not patch them a second time.
    VHcgn_PatchChainToSegmentEnd(w[VHcgn_infoMainChain]);
    w[VHcgn_infoMainChain] = 0;
    VHcgn_PatchJumpChain(w[VHcgn_infoDeferredChain], VHcgn_GetCodePosition(D), D);
    w[VHcgn_infoDeferredChain] = 0;
    if (VHcfe_ProgramIsClean()) {
        // The clause removes its own parameters at run time. The counts come from the declaration,
        // so unnamed parameters are popped too; a kind with none emits nothing.
        if (c.perKind[0]) VHcgn_EmitOpcode1(VHop_PopCounters, c.perKind[0], M);
        if (c.perKind[1]) VHcgn_EmitOpcode1(VHop_PopStrings, c.perKind[1], M);
        if (c.perKind[2]) VHcgn_EmitOpcode1(VHop_DropOpaqueValues, c.perKind[2], M);
        if (c.perKind[3]) VHcgn_EmitOpcode1(VHop_PopReferences, c.perKind[3], M);
    }
    // The compile-time totals follow the pops above, but are lowered even when errors have kept
    // the code from being emitted.
    VHcfe_PopCounterStackItems(c.perKind[0]);
    VHcfe_PopStringStackItems(c.perKind[1]);
    VHcfe_PopOpaqueStackItems(c.perKind[2]);
    VHcfe_PopNameBoundEntries(c.perKind[3]);
    VHcgn_EmitBlockExitCode(base, D);
    // The scope mark was pushed once in the main code and is popped in both segments, one pop for
    // each way out of the clause.
    VHcgn_EmitOpcode(VHop_PopScopeMark, M);
    VHcgn_EmitOpcode(VHop_PopScopeMark, D);
    VHcfe_CloseNameLevel();
    // After a clause the flow goes on after the block.
    w[VHcgn_infoLeavesAlways] = 0;
    w[VHcgn_infoUnreachable] = 0;
    // Gives an enclosing clause its catch number and base totals back, so that a RETHROW after
    // this block refers to the right one.
    s.current = saved;
}

// Decides whether a catch test starts here without consuming or changing the token: the name is
// folded in a copy. The following IS or ISNT is required, so a catch name alone is not taken for a
// test.
int VHcfe_IsCatchTestStart() {
    if (!state || !VHcfe_TokenKindIs(VHcfe_tokName)) return 0;
    std::string folded(VHcfe_token.text, VHcfe_token.length);
    VHcfe_FoldInPlace(folded.data(), folded.size());
    uint32_t k = VHcfe_KeywordOfName(folded.data(), folded.size());
    bool named = k == VHcfe_kwH_PROGRAM_ERROR || k == VHcfe_kwH_EXTERNAL_EXCEPTION ||
                 (folded[0] != '#' && VHcfe_FindCatchName(folded.data(), folded.size()) != 0);
    if (!named) return 0;
    return VHcfe_TestNextTokenKeyword(VHcfe_kwIS, VHcfe_lookupQuiet) ||
           VHcfe_TestNextTokenKeyword(VHcfe_kwISNT, VHcfe_lookupQuiet);
}

VHcptt_expressionNode* VHcfe_ParseCatchTest(VHcgn_codeGenContext* context) {
    (void)context;
    uint32_t number = CatchAtToken();
    if (number == 0) {
        VHcfe_ReportExpecting("the name of a catch");
        return VHcex_ErrorNode();
    }
    VHcfe_AcceptToken();
    // ISNT is not stored in the node; the plain test is built and then wrapped in a negation.
    bool negate = false;
    if (AtKeyword(VHcfe_kwISNT))
        negate = true;
    else if (!AtKeyword(VHcfe_kwIS)) {
        VHcfe_ReportExpecting("'IS' or 'ISNT'");
        return VHcex_ErrorNode();
    }
    VHcfe_AcceptToken();
    uint32_t what = TokenKeyword();
    if (what != VHcfe_kwCATCHABLE && what != VHcfe_kwTHROWN) {
        VHcfe_ReportExpecting("'CATCHABLE' or 'THROWN'");
        return VHcex_ErrorNode();
    }
    VHcfe_AcceptToken();
    VHcptt_expressionNode* test = VHcex_NewNode();
    // Cleared before the fields are set, so that words not used by this kind of node hold no
    // leftovers.
    VHcex_ClearWords(test);
    test->kind = VHcex_nodeCatchTest;
    VHcex_Word(test, VHcex_fCatchNumber) = number;
    VHcex_Word(test, VHcex_fCatchKeyword) = what;
    return negate ? VHcex_NewNegation(test) : test;
}

// Emits the short code sequences that release the items of a body and leave it. They differ in one
// instruction before the last; the first stub has none there. A direct second call would emit them
// again and replace the addresses, so VHcfe_FirstCatchStubOffset checks first.
void VHcfe_EmitCatchStubs() {
    State& s = St();
    static constexpr VHvm_op kExtra[VHimg_catchStubCount] = {
        VHcgn_noOpcode, VHop_EndElementRule, VHop_MarkDataContent, VHop_PopEntityCell,
        VHop_PopCurrentEntity};
    for (uint32_t i = 0; i < VHimg_catchStubCount; ++i) {
        s.stubs[i] = VHcgn_GetMainCodePosition();
        VHcgn_EmitOpcode1(VHop_ReleaseCounters, 0, M);
        VHcgn_EmitOpcode1(VHop_ReleaseStrings, 0, M);
        VHcgn_EmitOpcode1(VHop_ReleaseOpaqueValues, 0, M);
        VHcgn_EmitOpcode1(VHop_ReleaseItemReferences, 0, M);
        if (kExtra[i] != VHcgn_noOpcode) VHcgn_EmitOpcode(kExtra[i], M);
        VHcgn_EmitOpcode(VHop_LeaveBody, M);
    }
    s.stubsEmitted = true;
}

// Emits the stubs on the first request, in a code block of their own, and returns the same address
// from then on.
uint32_t VHcfe_FirstCatchStubOffset() {
    State& s = St();
    if (!s.stubsEmitted) {
        VHcgn_BeginCodeBlock();
        VHcfe_EmitCatchStubs();
        VHcgn_EndCodeBlock();
    }
    return s.stubs[0];
}

// Has to run before VHcfe_WriteCatchNames, which writes the handles and lengths set here. Without
// the built-in entries there is nothing to fill in.
void VHcfe_PrepareSectionTexts() {
    State& s = St();
    if (s.names.size() < 2) return;
    // The lengths 14 and 19 count the characters without a terminator, as the lengths of declared
    // names do.
    s.names[0].text = VHcgn_AddConstantString("#PROGRAM-ERROR", 14, &s.names[0].handle);
    s.names[0].length = 14;
    s.names[1].text = VHcgn_AddConstantString("#EXTERNAL-EXCEPTION", 19, &s.names[1].handle);
    s.names[1].length = 19;
}

// Records are written in order of catch number, including the numbers set aside, so that a
// record's position still gives its number.
void VHcfe_WriteCatchNames(const VHimg_writer& write) {
    State& s = St();
    VHimg_PutSectionHeader(write, VHimg_secCatchNames, static_cast<uint32_t>(s.names.size()));
    for (const VHcfe_catchName& c : s.names)
        VHimg_PutRecord(write, VHimg_catchNameRecord{c.length, c.handle, 0});
}

// Sets go out in order of their numbers, each as a clause count followed by its clauses in source
// order. A set that got no clause is written as a count of 0.
void VHcfe_WriteCatchBlockSets(const VHimg_writer& write) {
    State& s = St();
    VHimg_PutSectionHeader(write, VHimg_secCatchBlockSets, static_cast<uint32_t>(s.sets.size()));
    for (const std::vector<CatchBlock>& set : s.sets) {
        VHimg_PutWord(write, static_cast<uint32_t>(set.size()));
        for (const CatchBlock& b : set)
            VHimg_PutRecord(write, VHimg_catchClause{b.catchNumber, b.codeAddress});
    }
}

void VHcfe_WriteCatchStubAddresses(const VHimg_writer& write) {
    // Called for its effect: it makes sure the stubs exist. This can still add to the main code
    // while the sections are being written.
    VHcfe_FirstCatchStubOffset();
    VHimg_PutSectionHeader(write, VHimg_secCatchStubs, VHimg_catchStubCount);
    VHimg_PutWords(write, St().stubs, VHimg_catchStubCount);
}
