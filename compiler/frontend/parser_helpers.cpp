// Parser support: name classes, condition connectors, names for messages,
// fixed reporters, recovery points and shared code-emission helpers.
#include <cstring>

#include "compiler/codegen/emit.h"
#include "compiler/codegen/function_table.h"
#include "compiler/codegen/scope_code.h"
#include "compiler/expressions/nodes.h"
#include "compiler/expressions/operators.h"
#include "compiler/frontend/catch_declarations.h"
#include "compiler/frontend/opaque_types.h"
#include "compiler/frontend/parser.h"
#include "compiler/frontend/scope_stack.h"
#include "compiler/frontend/support.h"
#include "compiler/frontend/symbol_table.h"
#include "compiler/frontend/top_level.h"

namespace {

const char* Name(uint32_t keyword) { return VHcfe_KeywordName(keyword); }

// Unlike IsOneCharOperator in the parser, this lets the caller say which operator kinds count.
bool IsChar(char c, uint32_t bits) {
    return (VHcfe_token.kind & bits) && VHcfe_token.length == 1 && VHcfe_token.text[0] == c;
}

// Decides the order in which name classes are tried. When set, functions and opaque types win over
// variables, and a variable is expected to have its type keyword in front.
bool Heralded() { return (*VHcfe_FeatureFlags() & VHcfe_featDefaultDown) != 0; }

// One predefined name and the three values that ClassifyAsShelf gives out for it: the class, the
// type keyword and the type.
struct HashName {
    uint32_t keyword;
    uint32_t cls;
    uint32_t typeKeyword;
    uint32_t type;
};

// Searched from the top by keyword number. Class 16 is VHcfe_ncPredefined. The last two rows have
// class 1024, VHcfe_ncCurrentStream, and serve as their own type keyword, so code that tests for
// predefined names or for STREAM doesn't take them by accident.
constexpr HashName hashNames[] = {
    {VHcfe_kwH_ADDITIONAL_INFO, 16, VHcfe_kwSTREAM, 4},
    {VHcfe_kwH_APPINFO, 16, VHcfe_kwSTREAM, 4},
    {VHcfe_kwH_ARGS, 16, VHcfe_kwSTREAM, 4},
    {VHcfe_kwH_COMMAND_LINE_NAMES, 16, VHcfe_kwSTREAM, 4},
    {VHcfe_kwH_CONSOLE, 16, VHcfe_kwSTREAM, 4},
    {VHcfe_kwH_DOCTYPE, 16, VHcfe_kwSTREAM, 4},
    {VHcfe_kwH_ERROR, 16, VHcfe_kwSTREAM, 4},
    {VHcfe_kwH_FILE_NAME, 16, VHcfe_kwSTREAM, 4},
    {VHcfe_kwH_LANGUAGE_VERSION, 16, VHcfe_kwSTREAM, 4},
    {VHcfe_kwH_LIBPATH, 16, VHcfe_kwSTREAM, 4},
    {VHcfe_kwH_LIBRARY, 16, VHcfe_kwSTREAM, 4},
    {VHcfe_kwH_LIBVALUE, 16, VHcfe_kwSTREAM, 4},
    {VHcfe_kwH_MAIN_OUTPUT, 16, VHcfe_kwSTREAM, 4},
    {VHcfe_kwH_MARKUP_PARSER, 16, VHcfe_kwSTREAM, 4},
    {VHcfe_kwH_MESSAGE, 16, VHcfe_kwSTREAM, 4},
    {VHcfe_kwH_PLATFORM_INFO, 16, VHcfe_kwSTREAM, 4},
    {VHcfe_kwH_PROCESS_OUTPUT, 16, VHcfe_kwSTREAM, 4},
    {VHcfe_kwH_RECOVERY_INFO, 16, VHcfe_kwSTREAM, 4},
    {VHcfe_kwH_SGML, 16, VHcfe_kwSTREAM, 4},
    {VHcfe_kwH_SUPPRESS, 16, VHcfe_kwSTREAM, 4},
    {VHcfe_kwH_CLASS, 16, VHcfe_kwCOUNTER, 2},
    {VHcfe_kwH_ERROR_CODE, 16, VHcfe_kwCOUNTER, 2},
    {VHcfe_kwH_ITEM, 16, VHcfe_kwCOUNTER, 2},
    {VHcfe_kwH_LINE_NUMBER, 16, VHcfe_kwCOUNTER, 2},
    {VHcfe_kwH_MARKUP_ERROR_COUNT, 16, VHcfe_kwCOUNTER, 2},
    {VHcfe_kwH_MARKUP_ERROR_TOTAL, 16, VHcfe_kwCOUNTER, 2},
    {VHcfe_kwH_MARKUP_WARNING_COUNT, 16, VHcfe_kwCOUNTER, 2},
    {VHcfe_kwH_MARKUP_WARNING_TOTAL, 16, VHcfe_kwCOUNTER, 2},
    {VHcfe_kwH_SGML_ERROR_COUNT, 16, VHcfe_kwCOUNTER, 2},
    {VHcfe_kwH_SGML_ERROR_TOTAL, 16, VHcfe_kwCOUNTER, 2},
    {VHcfe_kwH_SGML_WARNING_COUNT, 16, VHcfe_kwCOUNTER, 2},
    {VHcfe_kwH_SGML_WARNING_TOTAL, 16, VHcfe_kwCOUNTER, 2},
    {VHcfe_kwH_FIRST, 16, VHcfe_kwSWITCH, 3},
    {VHcfe_kwH_LAST, 16, VHcfe_kwSWITCH, 3},
    {VHcfe_kwH_MAIN_INPUT, 16, VHcfe_kwSOURCE, 14},
    {VHcfe_kwH_PROCESS_INPUT, 16, VHcfe_kwSOURCE, 14},
    {VHcfe_kwH_CURRENT_INPUT, 1024, VHcfe_kwH_CURRENT_INPUT, 4},
    {VHcfe_kwH_CURRENT_OUTPUT, 1024, VHcfe_kwH_CURRENT_OUTPUT, 16},
};

// The variable or predefined-name step; 1 when the name is one.
int ClassifyAsShelf(const char* text, size_t length, uint32_t* cls, uint32_t* keyword,
                    uint32_t* type, VHcfe_symbolEntry** extra) {
    // Names without "#" are user variables, apart from OUTPUT and SGML. The outputs are written
    // only when 1 is returned, so a failed try leaves the caller's values alone for the next
    // class.
    if (text[0] != '#') {
        uint32_t k =
            VHcfe_LookupKeyword(text, length, VHcfe_lookupQuiet | VHcfe_lookupUnhidden, nullptr)
                ? VHcfe_KeywordOfName(text, length)
                : 0;
        // These two keywords also name streams, so they count as predefined although they have no
        // "#" and aren't in the table.
        if (k == VHcfe_kwOUTPUT || k == VHcfe_kwSGML) {
            *cls = VHcfe_ncPredefined;
            *keyword = VHcfe_kwSTREAM;
            *type = VHcex_typeString;
            return 1;
        }
        VHcfe_symbolEntry* e = VHcfe_FindSymbol(text, length);
        // A scope name is turned away here even when it has a symbol entry.
        if (!e || VHcfe_IsScopeName(text, length)) return 0;
        uint32_t kind = 0, sub = 0;
        // A symbol entry alone isn't enough: with no definition and no kind the name isn't a
        // variable yet, and other classes may still claim it.
        if (!VHcfe_FirstDefinitionKind(e, &kind, &sub) && kind == 0) return 0;
        *cls = 8;
        *keyword = VHcex_TypeToKeyword(kind);
        *type = sub;
        *extra = e;
        return 1;
    }
    // An ordinary name never gets here. A "#" name missing from the table gives 0.
    uint32_t k = VHcfe_KeywordOfName(text, length);
    for (const HashName& h : hashNames) {
        if (h.keyword != k) continue;
        *cls = h.cls;
        *keyword = h.typeKeyword;
        *type = h.type;
        return 1;
    }
    return 0;
}

int TryFunction(const char* text, size_t length, uint32_t* cls, uint32_t* keyword, uint32_t* type) {
    int found = 0;
    uint32_t typeKeyword = 0, t = 0;
    VHcgn_FindVisibleFunction(text, length, &found, &typeKeyword, &t);
    if (!found) return 0;
    *cls = VHcfe_ncFunction;
    *keyword = typeKeyword;
    *type = t;
    return 1;
}

// The type's number goes out through type. Numbers start at 0, so only a negative result means
// that there is none. VHcfe_GetTypeKeywordName takes the same keyword and number to find the name.
int TryOpaque(const char* text, size_t length, uint32_t* cls, uint32_t* keyword, uint32_t* type) {
    int32_t n = VHcfe_FindOpaqueType(text, length);
    if (n < 0) return 0;
    *cls = VHcfe_ncOpaqueType;
    *keyword = VHcfe_kwOPAQUE;
    *type = static_cast<uint32_t>(n);
    return 1;
}

// Skips to a name the test accepts, a non-name stop, or the end of the file.
template <class Test>
int SkipTo(uint32_t mask, const char* characters, Test accept) {
    // Works on the current token first, so a token that already fits is kept. The callers' masks
    // include VHcfe_tokName, so each name on the way is offered to the test.
    for (;;) {
        int r = VHcfe_SkipTokensUntil(mask, characters);
        // A parenthesis, a listed character or the end of the file stops the search without asking
        // the test.
        if (!(VHcfe_token.kind & VHcfe_tokName)) return r;
        const char* text = VHcfe_token.text;
        size_t length = VHcfe_token.length;
        VHcfe_FoldInPlace(VHcfe_token.text, VHcfe_token.length);
        uint32_t mode = VHcfe_lookupQuiet;
        // Noted before the split removes the backquote. Only a plain name can be a call of a
        // user's function.
        bool plain = text[0] != '`' && text[0] != '#';
        // Only the local text and length move past the backquote; the token keeps it for whoever
        // parses on from here.
        VHcfe_SplitBackquote(&text, &length, &mode);
        VHcfe_keywordEntry* e = VHcfe_LookupKeyword(text, length, mode, nullptr);
        if (accept(e, plain, text, length)) return 1;
        // Without this step the next search would stop at the same name again and the loop would
        // never end.
        VHcfe_NextToken();
    }
}

// A call of a user's function can begin an action without any keyword, so the recovery points stop
// at one just as they do at an action keyword.
bool VisibleFunction(bool plain, const char* text, size_t length) {
    if (!plain) return false;
    int found = 0;
    uint32_t k = 0, t = 0;
    VHcgn_FindVisibleFunction(text, length, &found, &k, &t);
    return found != 0;
}

// The format must hold exactly one %s, which takes the keyword's name.
void NotImplemented(const char* format, uint32_t keyword) {
    char* detail = VHcfe_DetailBuffer();
    VHcfe_Format(detail, VHcfe_detailSize, format, Name(keyword));
    VHcfe_ReportSyntaxError(detail);
}

}  // namespace

// Finds what the current name token is, trying only the classes in mask, and leaves the token
// unconsumed. Keywords come first, then variables, operators, functions and opaque types in an
// order set by Heralded, and catches last. All outputs are cleared at the start, so a class of 0
// means that nothing matched.
void VHcfe_ClassifyNameToken(uint32_t mask, uint32_t* cls, VHcfe_keywordEntry** entry,
                             uint32_t* keyword, uint32_t* type, VHcfe_symbolEntry** extra) {
    *cls = 0;
    *entry = nullptr;
    *keyword = 0;
    *type = 0;
    *extra = nullptr;
    // These symbols are the ITEM and KEY keywords, given out whatever the mask holds.
    if ((VHcfe_token.kind & VHcfe_tokOperatorLed) && VHcfe_token.length == 1 &&
        (VHcfe_token.text[0] == '@' || VHcfe_token.text[0] == '^')) {
        uint32_t k = VHcfe_token.text[0] == '@' ? VHcfe_kwITEM : VHcfe_kwKEY;
        *cls = VHcfe_ncKeyword;
        *entry = VHcfe_GetKeywordEntry(k);
        *keyword = k;
        return;
    }
    if (VHcfe_token.kind != VHcfe_tokName) return;
    VHcfe_FoldInPlace(VHcfe_token.text, VHcfe_token.length);
    const char* text = VHcfe_token.text;
    size_t length = VHcfe_token.length;
    uint32_t mode = VHcfe_lookupQuiet;
    bool backquoted = text[0] == '`';
    VHcfe_SplitBackquote(&text, &length, &mode);
    // A "#" name skips this step even if keywords are accepted, so that hashNames can classify it.
    if ((mask & VHcfe_ncKeyword) && text[0] != '#') {
        VHcfe_keywordEntry* e = VHcfe_LookupKeyword(text, length, mode, nullptr);
        if (e) {
            *cls = VHcfe_ncKeyword;
            *entry = e;
            *keyword = e->number;
            // INTEGER and INT32 are other words for COUNTER: the keyword given out becomes
            // COUNTER, while entry still points to the word as written.
            if (e->number == VHcfe_kwCOUNTER || e->number == VHcfe_kwINTEGER ||
                e->number == VHcfe_kwINT32) {
                *type = VHcex_typeCounter;
                *keyword = VHcfe_kwCOUNTER;
            } else if (e->number == VHcfe_kwSTREAM) {
                *type = VHcex_typeString;
            } else if (e->number == VHcfe_kwSWITCH) {
                *type = VHcex_typeSwitch;
            }
            return;
        }
    }
    // A backquote asks for the keyword, so such a name is never tried as a user definition.
    if (backquoted) return;
    // Predefined names are the reason to go on with a "#", so without either of these bits there
    // is nothing to find.
    if (text[0] == '#' && !(mask & (VHcfe_ncVariable | VHcfe_ncPredefined))) return;
    // Either bit tries variables and predefined names alike, and the class found isn't checked
    // against the mask. Asking for variables alone can return a predefined name, so callers should
    // test cls.
    auto shelf = [&] {
        return (mask & (VHcfe_ncVariable | VHcfe_ncPredefined)) &&
               ClassifyAsShelf(text, length, cls, keyword, type, extra);
    };
    auto others = [&] {
        // The infix bit has an effect only together with one of these two.
        if (mask & (VHcfe_ncPrefixOperator | VHcfe_ncPatternOperator)) {
            uint32_t c = VHcex_OperatorNameClass(
                text, length,
                mask & (VHcfe_ncPrefixOperator | VHcfe_ncInfixOperator | VHcfe_ncPatternOperator));
            if (c) {
                *cls = c;
                return true;
            }
        }
        // Asked before plain functions, so with both bits set a visible output function gets the
        // narrower class.
        if ((mask & VHcfe_ncOutputFunction) && VHcgn_IsVisibleOutputFunction(text, length)) {
            *cls = VHcfe_ncOutputFunction;
            *keyword = VHcfe_kwOUTPUT;
            return true;
        }
        if ((mask & VHcfe_ncFunction) && TryFunction(text, length, cls, keyword, type)) return true;
        if ((mask & VHcfe_ncOpaqueType) && TryOpaque(text, length, cls, keyword, type)) return true;
        return false;
    };
    if (!Heralded()) {
        if (shelf() || others()) return;
    } else {
        if (others()) return;
        if (shelf()) {
            // The class stays set after the error, so the caller can carry on as if the type
            // keyword had been there.
            if (*cls == VHcfe_ncVariable) {
                char* detail = VHcfe_DetailBuffer();
                VHcfe_Format(detail, VHcfe_detailSize,
                             "The keyword '%s' is needed before \"%s\" in the current context.",
                             VHcfe_GetTypeKeywordName(*keyword, *type), text);
                VHcfe_ReportError(VHerr_untypedHeraldedVariable, detail, "");
            }
            return;
        }
    }
    // Reached only when the classes tried above found nothing. VHcfe_NameClassOf also puts catches
    // last, so a name that is a function or variable elsewhere doesn't pass as a catch.
    if ((mask & VHcfe_ncCatch) && VHcfe_NameClassOf(text, length) & VHcfe_ncCatch)
        *cls = VHcfe_ncCatch;
}

// Gives the first class that fits, in the same order by Heralded as VHcfe_ClassifyNameToken. A
// function comes back as 6, the function and output-function bits together, so callers must test
// with & instead of comparing.
uint32_t VHcfe_NameClassOf(const char* text, size_t length) {
    if (VHcfe_LookupKeyword(text, length, VHcfe_lookupQuiet, nullptr)) return VHcfe_ncKeyword;
    uint32_t cls = 0, k = 0, t = 0;
    VHcfe_symbolEntry* extra = nullptr;
    bool function = VHcgn_IsFunctionName(text, length);
    bool opaque = VHcfe_FindOpaqueType(text, length) >= 0;
    if (Heralded()) {
        if (function) return 6;
        if (opaque) return VHcfe_ncOpaqueType;
        if (ClassifyAsShelf(text, length, &cls, &k, &t, &extra)) return cls;
    } else {
        if (ClassifyAsShelf(text, length, &cls, &k, &t, &extra)) return cls;
        if (function) return 6;
        if (opaque) return VHcfe_ncOpaqueType;
    }
    // These two catch names are built in, so they count without a declaration.
    uint32_t kw = VHcfe_KeywordOfName(text, length);
    if (kw == VHcfe_kwH_PROGRAM_ERROR || kw == VHcfe_kwH_EXTERNAL_EXCEPTION) return VHcfe_ncCatch;
    if (VHcfe_IsCatchName(text, length)) return VHcfe_ncCatch;
    return 0;
}

namespace {
// Set while a function's argument is checked: it hides its keyword through
// the argument scope, not as a definition of the block level.
VHcfe_keywordEntry** argumentKeyword = nullptr;
}  // namespace

// Checks the name as a new variable. A keyword that it would hide is returned for the caller to
// deal with instead of being marked as defined at this level.
VHcfe_keywordEntry* VHcfe_CheckArgumentNameConflict(const char* text, size_t length) {
    VHcfe_keywordEntry* keyword = nullptr;
    // Cleared however the check ends (a report may unwind the compile).
    struct Scope {
        explicit Scope(VHcfe_keywordEntry** target) { argumentKeyword = target; }
        // Resets to null, not to an earlier target, so one such check must not run inside another.
        ~Scope() { argumentKeyword = nullptr; }
    } scope(&keyword);
    VHcfe_CheckNameClassConflict(text, length, VHcfe_ncVariable);
    return keyword;
}

// Called before a name is defined. It returns quietly if the name is free, reports if it is taken
// by a class that can't share it, and marks a keyword as hidden if the definition may cover it.
// Reports don't stop the caller.
void VHcfe_CheckNameClassConflict(const char* text, size_t length, uint32_t newClass) {
    uint32_t c = VHcfe_NameClassOf(text, length);
    // A second definition in the same class is no conflict here. For a function this is 6 & 2,
    // which is why the function branch below has no case for a new function.
    if (c & newClass) return;
    if (c == 0) return;
    // Variables are treated leniently. When Heralded is set they may share a name with anything.
    // Otherwise a clash counts only for a GLOBAL or against a keyword: a local variable named like
    // a function returns here, while one named like a keyword goes on.
    if (c == VHcfe_ncVariable || newClass == VHcfe_ncVariable) {
        if (Heralded()) return;
        if (VHcfe_ConstructKeyword() != VHcfe_kwGLOBAL && c != VHcfe_ncKeyword) return;
    }
    char name[VHcfe_maxNameForMessage + 1];
    // The name comes with a length, so it is copied and terminated for the %s in the messages, cut
    // at 1000 bytes.
    size_t n = length < VHcfe_maxNameForMessage ? length : VHcfe_maxNameForMessage;
    std::memcpy(name, text, n);
    name[n] = '\0';
    char* detail = VHcfe_DetailBuffer();
    const char* format = nullptr;
    if (c & VHcfe_ncKeyword) {
        VHcfe_keywordEntry* e = VHcfe_LookupKeyword(text, length, VHcfe_lookupQuiet, nullptr);
        // A keyword that is already defined over needs no second mark.
        if (!e || e->levels.definitionLevels) return;
        // The marks come from VHcfe_AcceptToken. A word already read as a keyword at this level
        // can't change its meaning halfway through it.
        if (VHcfe_IsUsedAtCurrentLevel(&e->levels)) {
            switch (newClass) {
            case VHcfe_ncFunction:
                format =
                    "Trying to define a function name that has already been used as a keyword (for "
                    "keyword \"%s\").";
                break;
            case VHcfe_ncVariable:
                format =
                    "Trying to define a variable name that has already been used as a keyword (for "
                    "keyword \"%s\").";
                break;
            case VHcfe_ncOpaqueType:
                format =
                    "Trying to define an opaque type that has already been used as a keyword (for "
                    "keyword \"%s\").";
                break;
            case VHcfe_ncCatch:
                format =
                    "Trying to define a catch name that has already been used as a keyword (for "
                    "keyword \"%s\").";
                break;
            // The format is still null here, so this call must not return.
            default: VHcfe_InternalError(VHcfe_modParser, __LINE__);
            }
            VHcfe_Format(detail, VHcfe_detailSize, format, name);
            VHcfe_ReportError(VHerr_keywordInUse, detail, "");
        }
        // Done even after the error above, so the rest of the level treats the name as the user's
        // and doesn't repeat the complaint.
        if (argumentKeyword)
            *argumentKeyword = e;
        else
            VHcfe_MarkNameDefinedAtLevel(&e->levels);
        return;
    }
    if (c & (VHcfe_ncFunction | VHcfe_ncOutputFunction)) {
        switch (newClass) {
        case VHcfe_ncVariable:
            format =
                "Trying to define a variable name that has already been declared as a function "
                "(for function \"%s\").";
            break;
        case VHcfe_ncCatch:
            format =
                "Trying to define a catch name that has already been declared as a function (for "
                "function \"%s\").";
            break;
        case VHcfe_ncOpaqueType:
            format =
                "Trying to define an opaque type that has already been declared as a function (for "
                "function \"%s\").";
            break;
        default: VHcfe_InternalError(VHcfe_modParser, __LINE__);
        }
    } else if (c & VHcfe_ncOpaqueType) {
        // A new opaque type has no case here because the class test at the top has already let it
        // go.
        switch (newClass) {
        case VHcfe_ncFunction:
            format =
                "Trying to define a function name that has already been declared as an opaque type "
                "(for type \"%s\").";
            break;
        case VHcfe_ncVariable:
            format =
                "Trying to define a variable name that has already been declared as an opaque type "
                "(for type \"%s\").";
            break;
        case VHcfe_ncCatch:
            format =
                "Trying to define a catch name that has already been declared as an opaque type "
                "(for type \"%s\").";
            break;
        default: VHcfe_InternalError(VHcfe_modParser, __LINE__);
        }
    } else if (c & VHcfe_ncCatch) {
        switch (newClass) {
        case VHcfe_ncFunction:
            format =
                "Trying to define a function name that has already been declared as a catch (for "
                "catch \"%s\").";
            break;
        case VHcfe_ncVariable:
            format =
                "Trying to define a variable name that has already been declared as a catch (for "
                "catch \"%s\").";
            break;
        case VHcfe_ncOpaqueType:
            format =
                "Trying to define an opaque type that has already been declared as a catch (for "
                "catch \"%s\").";
            break;
        default: VHcfe_InternalError(VHcfe_modParser, __LINE__);
        }
    } else {
        // An existing variable or predefined name ends here without a message.
        return;
    }
    VHcfe_Format(detail, VHcfe_detailSize, format, name);
    VHcfe_ReportError(VHerr_nameInUse, detail, "");
}

// Tells whether the current token can begin a pattern item, without consuming it. On a 0 the entry
// may still be set, if the name is a keyword of another sort; VHcfe_SkipToPatternEnd reads it
// then.
int VHcfe_IsPatternItemStart(VHcfe_keywordEntry** entry, int report) {
    for (;;) {
        *entry = nullptr;
        uint32_t kind = VHcfe_token.kind;
        if (kind & (VHcfe_tokOpenParen | VHcfe_tokOpenSquare | VHcfe_tokString)) return 1;
        if (kind & VHcfe_tokCloseParen) return 0;
        if (IsChar('~', VHcfe_tokOperator)) return 1;
        bool misplaced = (kind & VHcfe_tokCloseSquare) || IsChar('+', VHcfe_tokOperatorLed) ||
                         IsChar('-', VHcfe_tokOperatorLed) || IsChar('/', VHcfe_tokOperatorLed) ||
                         IsChar('?', VHcfe_tokOperatorLed) || IsChar('*', VHcfe_tokOperator) ||
                         IsChar('=', VHcfe_tokOperator);
        // These tokens can't start an item or end a pattern. With report set they are complained
        // about and skipped one by one, and since errors on one line are merged, a run of them
        // gives a single message. Without report nothing is consumed.
        if (misplaced) {
            if (!report) return 0;
            VHcfe_ReportExpecting(
                "start of a pattern-sequence, 'AND', 'OR', an action, or a new rule");
            VHcfe_NextToken();
            continue;
        }
        uint32_t cls, keyword, type;
        VHcfe_symbolEntry* extra;
        // 27 is 1 + 2 + 8 + 16: keywords, functions, variables and predefined names.
        VHcfe_ClassifyNameToken(27, &cls, entry, &keyword, &type, &extra);
        if ((cls & (VHcfe_ncVariable | VHcfe_ncPredefined)) &&
            (keyword == VHcfe_kwSTREAM || keyword == VHcfe_kwPATTERN || keyword == VHcfe_kwSOURCE))
            return 1;
        // SWITCH is accepted for functions but not for variables, so the name of a switch variable
        // doesn't start an item while a switch function does.
        if ((cls & VHcfe_ncFunction) && (keyword == VHcfe_kwSTREAM || keyword == VHcfe_kwPATTERN ||
                                         keyword == VHcfe_kwSOURCE || keyword == VHcfe_kwSWITCH))
            return 1;
        if ((cls & VHcfe_ncKeyword) && *entry &&
            ((*entry)->flags & (VHcfe_kfPatternKeyword | VHcfe_kfPatternItem)))
            return 1;
        return 0;
    }
}

// For EXTERNAL-TEXT-ENTITY the construct's keyword isn't enough: bit 0x80 of the current context
// mask must be set as well.
int VHcfe_IsExternalEntityRuleKind() {
    uint32_t k = VHcfe_ConstructKeyword();
    return k == VHcfe_kwEXTERNAL_DATA_ENTITY || k == VHcfe_kwEXTERNAL_ENTITY ||
           k == VHcfe_kwFUNCTION || k == VHcfe_kwDEFINE ||
           (k == VHcfe_kwEXTERNAL_TEXT_ENTITY && (VHcfe_KeywordContextMask() & 0x80));
}

// Keywords go through VHcfe_AcceptToken so that their use is recorded. An opaque type is simply
// stepped over. For any other class, such as variable 8 or function 2, the token stays for the
// caller to read.
void VHcfe_SkipClassifiedToken(uint32_t cls) {
    if (cls == VHcfe_ncKeyword)
        VHcfe_AcceptToken();
    else if ((cls & (8 | 16 | 32)) == 32)
        VHcfe_NextToken();
}

// Lets the parser handle one keyword as another by rewriting the token; any other token is left
// alone.
void VHcfe_RenameKeywordToken(uint32_t keyword, uint32_t newKeyword) {
    if (VHcfe_TestKeyword(keyword, VHcfe_lookupQuiet)) VHcfe_ReplaceTokenWithKeyword(newKeyword);
}

// Reads what follows one condition. The connector is 0 at first, takes the first AND or OR found,
// and must then stay the same through the list, so the caller has to keep it between calls. For a
// & b | c the first call stores AND; the second finds OR, reports that ")" or AND was expected,
// and ends the list.
int VHcfe_ParseConditionConnector(int more, uint32_t* connector) {
    // With more at 0 no further condition can follow, so the token isn't even looked at.
    if (!more) return 1;
    if (VHcfe_token.kind & VHcfe_tokCloseParen) {
        VHcfe_NextToken();
        // A well-formed step puts the parser back in order, so the next error is reported even if
        // it is on the line of the last one.
        VHcfe_SetLastErrorLine(0);
        return 1;
    }
    uint32_t found = 0;
    if (IsChar('&', VHcfe_tokOperator))
        found = VHcfe_kwAND;
    else if (IsChar('|', VHcfe_tokOperator))
        found = VHcfe_kwOR;
    else
        found = VHcfe_CurrentKeyword();
    char description[256];
    if (*connector) {
        if (found == *connector) {
            VHcfe_AcceptToken();
            VHcfe_SetLastErrorLine(0);
            return 0;
        }
        VHcfe_FormatText(description, sizeof description, VHcfe_Text(VHmsg_twoChoices), ")",
                         Name(*connector));
        VHcfe_ReportExpecting(description);
        // The wrong token is stepped over here. When no connector was found at all, further down,
        // it is left in place.
        VHcfe_AcceptToken();
        return 1;
    }
    if (found == VHcfe_kwAND || found == VHcfe_kwOR) {
        *connector = found;
        VHcfe_AcceptToken();
        return 0;
    }
    VHcfe_FormatText(description, sizeof description, VHcfe_Text(VHmsg_threeChoices), ")",
                     Name(VHcfe_kwAND), Name(VHcfe_kwOR));
    VHcfe_ReportExpecting(description);
    return 1;
}

// The buffer must hold at least 256 bytes.
void VHcfe_FormatExpectedOr(char* buffer) {
    VHcfe_FormatText(buffer, 256, VHcfe_Text(VHmsg_twoChoices), ")", Name(VHcfe_kwOR));
}

void VHcfe_FormatExpectedAnd(char* buffer) {
    VHcfe_FormatText(buffer, 256, VHcfe_Text(VHmsg_twoChoices), ")", Name(VHcfe_kwAND));
}

// Meant for the token after a "|" that was read as OR. A second "|" is reported and passed over,
// so the condition goes on with OR. With "||+" the plus is passed over too, and the message speaks
// of REPEATED instead of JOIN.
void VHcfe_RejectOrSynonym() {
    if (!IsChar('|', VHcfe_tokOperator)) return;
    VHcfe_NextToken();
    const char* suffix = "";
    uint32_t keyword = VHcfe_kwJOIN;
    if (IsChar('+', VHcfe_tokOperatorLed)) {
        VHcfe_NextToken();
        suffix = "+";
        keyword = VHcfe_kwREPEATED;
    }
    char* detail = VHcfe_DetailBuffer();
    VHcfe_Format(
        detail, VHcfe_detailSize,
        "The '||%s' synonym for %s is not allowed in this context, but the '|' synonym for "
        "OR is, and will be assumed.",
        suffix, Name(keyword));
    VHcfe_ReportSyntaxError(detail);
}

// Does nothing unless the current token is "=", so it can be called after each "!" read as NOT.
void VHcfe_RejectNotEqualSynonym() {
    if (!IsChar('=', VHcfe_tokOperator)) return;
    char* detail = VHcfe_DetailBuffer();
    VHcfe_Format(detail, VHcfe_detailSize,
                 "The '!=' synonym for '%s %s' is not allowed in this context, but the '!' synonym "
                 "for %s is, and will be assumed.",
                 Name(VHcfe_kwISNT), Name(VHcfe_kwEQUAL), Name(VHcfe_kwNOT));
    VHcfe_ReportSyntaxError(detail);
}

// Takes the keyword and type pair given out by VHcfe_ClassifyNameToken. The number matters only
// for opaque types, which are shown under their declared names.
const char* VHcfe_GetTypeKeywordName(uint32_t typeKeyword, uint32_t opaqueNumber) {
    if (typeKeyword == VHcfe_kwOPAQUE) return VHcfe_OpaqueTypeName(opaqueNumber);
    return Name(typeKeyword);
}

const char* VHcfe_GetTypeName(uint32_t type, uint32_t opaqueNumber) {
    if (type == VHcex_typeOpaque) return VHcfe_OpaqueTypeName(opaqueNumber);
    return Name(VHcex_TypeToKeyword(type));
}

// Used for messages, so an input source is shown as a STREAM, and the two kinds after it have
// fixed texts. A kind that isn't listed is an internal error.
const char* VHcfe_GetValueKindName(uint32_t kind, uint32_t opaqueNumber) {
    switch (kind) {
    case VHcex_typeCounter:
    case VHcex_typeSwitch:
    case VHcex_typeString:
    case VHcex_typeOpaque:
    case VHcex_typePattern: return VHcfe_GetTypeName(kind, opaqueNumber);
    case VHcex_typeInputSource: return "STREAM";
    case VHcex_typeStringSet: return "STRING-SET";
    case VHcex_typeNumericLiteral: return "NUMERIC-LITERAL";
    default: VHcfe_InternalError(VHcfe_modParser, __LINE__);
    }
}

// Puts a type and its opaque number into one value: opaque type 3 becomes 23, and other types stay
// as they are. Codes remain distinct only while the ordinary types are below 20.
uint32_t VHcfe_PackTypeCode(uint32_t type, uint32_t opaqueNumber) {
    return type == VHcex_typeOpaque ? 20 + opaqueNumber : type;
}

// Reads the token as a type name without consuming it. Opaque types are tried first, so a declared
// type wins over a keyword of the same name. On 0 neither output is written.
int VHcfe_GetTokenType(uint32_t* type, uint32_t* sub, int allowNumericLiteral) {
    if (VHcfe_token.kind == VHcfe_tokName) {
        char folded[VHcfe_maxTokenLength + 1];
        // The search needs a folded name; working on a copy leaves the token as written when it is
        // an opaque type. The extra byte is the terminator.
        std::memcpy(folded, VHcfe_token.text, VHcfe_token.length + 1);
        VHcfe_FoldInPlace(folded, VHcfe_token.length);
        int32_t n = VHcfe_FindOpaqueType(folded, VHcfe_token.length);
        if (n >= 0) {
            *type = VHcex_typeOpaque;
            *sub = static_cast<uint32_t>(n);
            return 1;
        }
    }
    // For types other than opaque there is no number, so sub repeats the type.
    switch (VHcfe_PeekKeyword()) {
    case VHcfe_kwSTREAM: *type = *sub = VHcex_typeString; return 1;
    case VHcfe_kwSWITCH: *type = *sub = VHcex_typeSwitch; return 1;
    case VHcfe_kwCOUNTER:
    case VHcfe_kwINTEGER:
    case VHcfe_kwINT32: *type = *sub = VHcex_typeCounter; return 1;
    case VHcfe_kwNUMERIC_LITERAL:
        if (!allowNumericLiteral) return 0;
        *type = *sub = VHcex_typeNumericLiteral;
        return 1;
    default: return 0;
    }
}

uint32_t VHcfe_GetIndexerKeyword(uint32_t indexerKind) {
    switch (indexerKind) {
    case VHcex_nodeItemIndexer: return VHcfe_kwITEM;
    case VHcex_nodeKeyIndexer: return VHcfe_kwKEY;
    case VHcex_nodeLastmostIndexer: return VHcfe_kwLASTMOST;
    default: VHcfe_InternalError(VHcfe_modParser, __LINE__);
    }
}

// Only these four types have a node for a shelf reference. SOURCE and PATTERN, which
// classification can also give, must be handled before this is called.
uint32_t VHcfe_GetShelfNodeKind(uint32_t typeKeyword) {
    switch (typeKeyword) {
    case VHcfe_kwOPAQUE: return VHcex_nodeOpaqueReference;
    case VHcfe_kwCOUNTER: return VHcex_nodeCounterReference;
    case VHcfe_kwSTREAM: return VHcex_nodeStreamReference;
    case VHcfe_kwSWITCH: return VHcex_nodeSwitchReference;
    default: VHcfe_InternalError(VHcfe_modParser, __LINE__);
    }
}

// Only MARKED-SECTION takes a qualifier into its name, giving two words; for other keywords the
// qualifier is ignored.
void VHcfe_CopyKeywordName(char* buffer, size_t size, uint32_t keyword, uint32_t qualifier) {
    if (keyword == VHcfe_kwMARKED_SECTION)
        VHcfe_Format(buffer, size, "%s %s", Name(keyword), Name(qualifier));
    else
        VHcfe_Format(buffer, size, "%s", Name(keyword));
}

VHcptt_expressionNode* VHcfe_MakeNumericLiteralNode(int32_t value) {
    VHcptt_expressionNode* n = VHcex_NewNode();
    VHcex_InitNumericLiteralNode(n, value);
    return n;
}

void VHcfe_ReportAttributeTestNotImplemented(uint32_t k) {
    NotImplemented("The %s attribute test hasn't been implemented yet.", k);
}
void VHcfe_ReportNumericValueNotImplemented(uint32_t k) {
    NotImplemented("The %s numeric value hasn't been implemented yet.", k);
}
void VHcfe_ReportStringValueNotImplemented(uint32_t k) {
    NotImplemented("The %s string value hasn't been implemented yet.", k);
}
void VHcfe_ReportTestNotImplemented(uint32_t k) {
    NotImplemented("The %s test hasn't been implemented yet.", k);
}

void VHcfe_ReportConstructNotImplemented(uint32_t k) {
    NotImplemented("The %s construct hasn't been implemented yet.", k);
}

void VHcfe_ReportHeraldNotSupported(const char* typeName) {
    char* detail = VHcfe_DetailBuffer();
    VHcfe_Format(detail, VHcfe_detailSize,
                 "Heralds are no longer supported (for type name \"%s\").", typeName);
    VHcfe_ReportSyntaxError(detail);
}

void VHcfe_ReportFurtherQualifier(const char* text) {
    char* detail = VHcfe_DetailBuffer();
    VHcfe_Format(detail, VHcfe_detailSize, "Can't have a further qualifier after '%s'", text);
    VHcfe_ReportSyntaxError(detail);
}

// A type keyword of 0 stands for an action function and is shown as ACTION. The article follows
// from that: "An" before ACTION and OUTPUT, "A" before the rest.
void VHcfe_ReportFunctionTypeMismatch(uint32_t allowed, const char* function, uint32_t actual) {
    char* detail = VHcfe_DetailBuffer();
    VHcfe_Format(detail, VHcfe_detailSize,
                 "A%s %s function is allowed in the current context, but the current encountered "
                 "function, '%s' is of type %s.",
                 (allowed == 0 || allowed == VHcfe_kwOUTPUT) ? "n" : "",
                 allowed ? Name(allowed) : "ACTION", function, actual ? Name(actual) : "ACTION");
    VHcfe_ReportSyntaxError(detail);
}

// The text a is put in quotes and b follows it plain, so b should be the word for what a names.
void VHcfe_ReportSubPatternNotAllowed(uint32_t keyword, const char* a, const char* b) {
    char* detail = VHcfe_DetailBuffer();
    VHcfe_Format(detail, VHcfe_detailSize, "The '%s' sub-pattern is not allowed in '%s' %s.",
                 Name(keyword), a, b);
    VHcfe_ReportError(VHerr_invalidPatternComponent, detail, "");
}

void VHcfe_ReportKeywordNotAllowedInTranslation(uint32_t keyword, const char* a, const char* b) {
    char* detail = VHcfe_DetailBuffer();
    VHcfe_Format(detail, VHcfe_detailSize, "The '%s' keyword is not allowed in '%s' %s.",
                 Name(keyword), a, b);
    VHcfe_ReportError(VHerr_keywordNotAllowed, detail, "");
}

void VHcfe_ReportExpectedObjectName() {
    VHcfe_ReportExpecting(
        "the name of an appropriate Quintrel object for the current action or declaration");
}

// Stops where a condition can end or the next one begin, with the token found left unconsumed.
// That covers "&", "|", parentheses, keywords that start a switch value, and anything that starts
// an action or rule.
int VHcfe_SkipToConditionEnd() {
    return SkipTo(VHcfe_tokName | VHcfe_tokOpenParen | VHcfe_tokCloseParen, "&|",
                  [](VHcfe_keywordEntry* e, bool plain, const char* text, size_t length) {
                      if (VisibleFunction(plain, text, length)) return true;
                      if (!e) return false;
                      if (e->flags & (VHcfe_kfTopLevel | VHcfe_kfLocalDeclaration | VHcfe_kfAction |
                                      VHcfe_kfSwitchValue))
                          return true;
                      return e->number == VHcfe_kwAND || e->number == VHcfe_kwOR ||
                             e->number == VHcfe_kwLOG || VHcfe_IsActionListEndKeyword(e->number);
                  });
}

// Has no "&" or "|", since connectors belong to conditions, but stops at WHEN and UNLESS, because
// a condition can follow an action.
int VHcfe_SkipToActionEnd() {
    return SkipTo(VHcfe_tokName | VHcfe_tokOpenParen | VHcfe_tokCloseParen, nullptr,
                  [](VHcfe_keywordEntry* e, bool plain, const char* text, size_t length) {
                      if (VisibleFunction(plain, text, length)) return true;
                      if (!e) return false;
                      if (e->flags & (VHcfe_kfTopLevel | VHcfe_kfLocalDeclaration | VHcfe_kfAction))
                          return true;
                      return e->number == VHcfe_kwWHEN || e->number == VHcfe_kwUNLESS ||
                             e->number == VHcfe_kwLOG || VHcfe_IsActionListEndKeyword(e->number);
                  });
}

// The widest skip of the group: parentheses, operators, WHEN and UNLESS are all passed over, so it
// stops only at something that starts or ends an action, or at the end of the file.
int VHcfe_SkipToNextAction() {
    return SkipTo(VHcfe_tokName, nullptr,
                  [](VHcfe_keywordEntry* e, bool plain, const char* text, size_t length) {
                      if (VisibleFunction(plain, text, length)) return true;
                      if (!e) return false;
                      if (e->flags & (VHcfe_kfTopLevel | VHcfe_kfLocalDeclaration | VHcfe_kfAction))
                          return true;
                      return e->number == VHcfe_kwLOG || VHcfe_IsActionListEndKeyword(e->number);
                  });
}

// As VHcfe_SkipToConditionEnd, but parentheses are passed over, so a connector inside a nested
// group also stops it.
int VHcfe_SkipToConnector() {
    return SkipTo(VHcfe_tokName, "&|",
                  [](VHcfe_keywordEntry* e, bool plain, const char* text, size_t length) {
                      if (VisibleFunction(plain, text, length)) return true;
                      if (!e) return false;
                      if (e->flags & (VHcfe_kfTopLevel | VHcfe_kfLocalDeclaration | VHcfe_kfAction |
                                      VHcfe_kfSwitchValue))
                          return true;
                      return e->number == VHcfe_kwAND || e->number == VHcfe_kwOR ||
                             e->number == VHcfe_kwLOG || VHcfe_IsActionListEndKeyword(e->number);
                  });
}

// Has its own loop instead of SkipTo because the test is VHcfe_IsPatternItemStart, which looks at
// the token itself and must also see strings and brackets.
int VHcfe_SkipToPatternEnd() {
    for (;;) {
        int r = VHcfe_SkipTokensUntil(VHcfe_tokString | VHcfe_tokOpenSquare | VHcfe_tokName |
                                          VHcfe_tokOpenParen | VHcfe_tokCloseParen,
                                      nullptr);
        if (VHcfe_token.kind & VHcfe_tokEndOfFile) return r;
        VHcfe_keywordEntry* e = nullptr;
        // Asked without reporting, so the skip adds no messages and this call consumes nothing. It
        // also fills in the entry for the tests below.
        if (VHcfe_IsPatternItemStart(&e, 0)) return 1;
        // What is left here is a closing parenthesis, as the other stops that aren't names begin
        // an item.
        if (!(VHcfe_token.kind & VHcfe_tokName)) return r;
        // No entry means a name that is neither an item nor a keyword, such as a counter variable,
        // which is skipped.
        if (e) {
            if (e->flags & (VHcfe_kfTopLevel | VHcfe_kfLocalDeclaration | VHcfe_kfAction)) return 1;
            // Keywords that come after a pattern or join it to the next one. They carry none of
            // the flags tested above for certain, so they are listed by number.
            switch (e->number) {
            case VHcfe_kwAGAIN:
            case VHcfe_kwDONE:
            case VHcfe_kwELSE:
            case VHcfe_kwLOG:
            case VHcfe_kwLOOKAHEAD:
            case VHcfe_kwMATCH:
            case VHcfe_kwNOT:
            case VHcfe_kwOR:
            case VHcfe_kwUNLESS:
            case VHcfe_kwWHEN: return 1;
            default: break;
            }
        }
        VHcfe_NextToken();
    }
}

void VHcfe_EmitStreamInstruction(uint32_t operand1, uint32_t operand2, int32_t segment) {
    VHcgn_EmitOpcode2(VHop_WriteStreamValue, operand1, operand2, segment);
}

// The two item-operand words of a predefined (global) stream: the operand
// holds the stream's index (its number less one), as the code generator's
// stream operands do.
static void PredefinedStreamOperand(uint32_t number, uint32_t* operand, uint32_t* mode) {
    *operand = VHcgn_OperandWord(3, number - 1);
    *mode = VHcgn_ModeWord(0, 1);
}

void VHcfe_EmitSgmlStreamInstruction(int32_t segment) {
    uint32_t operand, mode;
    // Stream number 18 is encoded as index 17.
    PredefinedStreamOperand(18, &operand, &mode);
    VHcgn_EmitOpcode2(VHop_FeedSgmlStream, operand, mode, segment);
}

// The emitted push is matched by one on the compiler's own stream stack. Nothing is popped here:
// the caller must emit the end of the block and call VHcfe_PopStreams, as
// VHcfe_EmitPatternDomainBlock does for its own.
void VHcfe_EmitBuiltinStreamInstruction(uint32_t stream, int32_t segment) {
    uint32_t operand, mode;
    PredefinedStreamOperand(stream, &operand, &mode);
    VHcgn_EmitOpcode2(VHop_PushStreamOutputSet, operand, mode, segment);
    VHcfe_PushStream();
}

// Emits into the output set already in force. The instructions nest: scan input is opened first
// and closed last, with the content processing inside it.
void VHcfe_EmitContentScan(int32_t segment) {
    VHcgn_EmitOpcode1(VHop_BeginScanInput, 0, segment);
    // The scope item must be on the stack before the frame descriptor is emitted and is taken off
    // only after the scan input is closed, so the compiler's scopes match the code at each point.
    VHcfe_PushScopeItem(VHcfe_skPatternDomains);
    VHcgn_EmitOpcode(VHop_ProcessContent, segment);
    // Must directly follow the content instruction that it belongs to.
    VHcgn_EmitFrameDescriptor(segment);
    VHcgn_EmitOpcode(VHop_EndContentProcessing, segment);
    VHcgn_EmitOpcode1(VHop_EndScanInput, 2, segment);
    VHcfe_PopScopeItems(VHcfe_skPatternDomains, 1);
}

// Wraps the content scan in an output set of its own. The pushed set and the compiler's stream
// entry are each undone once at the end, so the caller finds both stacks as they were.
void VHcfe_EmitPatternDomainBlock(uint32_t operand, int32_t segment) {
    VHcgn_EmitOpcode1(VHop_PushDerivedOutputSet, operand, segment);
    VHcfe_PushStream();
    VHcfe_EmitContentScan(segment);
    VHcgn_EmitOpcode(VHop_PopOutputSet, segment);
    VHcfe_PopStreams(1);
}
