// The top-level parse loop and the Declaration handlers.
#include "compiler/frontend/top_level.h"

#include "compiler/codegen/function_call_code.h"

#include <cstring>

#include "compiler/codegen/code_buffers.h"
#include "compiler/codegen/code_locations.h"
#include "compiler/codegen/emit.h"
#include "compiler/codegen/function_definitions.h"
#include "compiler/codegen/function_table.h"
#include "compiler/codegen/internal_functions.h"
#include "compiler/codegen/program_declarations.h"
#include "compiler/codegen/program_tables.h"
#include "compiler/codegen/rule_groups.h"
#include "compiler/codegen/rule_headers.h"
#include "compiler/codegen/skeleton.h"
#include "compiler/codegen/stream_actions.h"
#include "compiler/expressions/nodes.h"
#include "compiler/expressions/semantic_checks.h"
#include "compiler/frontend/break_declarations.h"
#include "compiler/frontend/catch_declarations.h"
#include "compiler/frontend/declarations.h"
#include "compiler/frontend/keyword_data.h"
#include "compiler/frontend/library_declaration.h"
#include "compiler/frontend/macros.h"
#include "compiler/frontend/opaque_types.h"
#include "compiler/frontend/parser.h"
#include "compiler/frontend/scanner.h"
#include "compiler/frontend/scope_stack.h"
#include "compiler/frontend/shelf_declarations.h"
#include "compiler/frontend/source_input.h"
#include "compiler/frontend/support.h"
#include "compiler/frontend/token_reader.h"
#include "system/chartables.h"

namespace {

// Parses the top level of a program: VHcfe_ParseTopLevel looks up the keyword of each construct
// and calls its handler, which compiles it. A phase number records how far the program has got: 2
// after the translation type, 4 after ESCAPE, 5 once the start-up code is out, 6 for declarations
// and 7 for rules. Handlers compare it to report constructs that come too late, then raise it. The
// translation type, repeat flags and feature bits are shared in one file-level object that
// VHcfe_InitTopLevel must set up first. The last functions write, save and restore the character
// tables.
struct TypeInfo {
    const char* name;
    uint32_t mask;
};

// Indexed by translation type. The mask holds the construct classes that the type allows: PROCESS
// has class 32, which is in 0x6B alone, so it is accepted in a process program and refused
// elsewhere.
constexpr TypeInfo types[6] = {
    {"down-translation", 0x4F},  // before any type is set
    {"context-translation", 0x5F}, {"down-translation", 0x4F}, {"up-translation", 0x5F},
    {"cross-translation", 0x59},   {"process program", 0x6B},
};

struct TopLevel {
    // Set when the declaration is first met, so that a second one can be recognised.
    uint32_t breakWidthDeclared;
    uint32_t namecaseGeneralDeclared;
    uint32_t namecaseEntityDeclared;
    uint32_t nameLettersDeclared;
    uint32_t lettersDeclared;
    uint32_t delimiterDeclared;
    uint32_t symbolDeclared;
    uint32_t type;
    const char* typeName;
    uint32_t typeMask;
    // 0 without a markup parser, 1 for SGML, which is also the default of the markup translations,
    // 2 for XML.
    uint32_t parser;
    int markupTranslation;
    // The construct being compiled. Error reports take its name from here, so it must be set
    // before a handler runs.
    uint32_t constructKeyword;
    const VHcfe_programOptions* options;
    VHcfe_binaryDeclarations binary;
    uint32_t features;
    // Negative while no segment is set; VHcfe_CompileInCodeSection then records 0 as the side
    // position.
    int32_t locationSegment;
    uint32_t initBlockPosition;
    uint32_t initBlockAfterFirst;
    bool noDefaultIo;
};

TopLevel tl;

const char* Name(uint32_t keyword) { return VHcfe_KeywordName(keyword); }

// Moves the phase forward only, so a declaration that comes late cannot reopen an earlier phase.
void RaisePhase(uint32_t* phase, uint32_t to) {
    if (*phase < to) *phase = to;
}

// Runs the work in a frame of the scope stack with its own action-list
// context, and empties the per-construct pools after it.
template <class Work>
void FreshCompile(VHcgn_codeGenContext* context, Work work) {
    // Constructs compiled this way must not nest. The check is repeated after the work, when the
    // frame entered here has been left again.
    VHcfe_CheckNoScopeFrame();
    VHcgn_compileFrame frame{};
    VHcgn_actionInfo info{};
    VHcgn_codeGenContext fresh{};
    // The new context has its own action info but continues in the frame of the outer context, if
    // there is one.
    VHcgn_InitActionListContext(&fresh, context ? context->frame : nullptr, &info);
    (void)frame;
    VHcfe_EnterScopeFrame();
    work(&fresh);
    // Hands what the construct recorded to the outer context, before the local info goes out of
    // scope.
    if (context) VHcgn_MergeActionInfo(context->info, fresh.info);
    VHcfe_LeaveScopeFrame(nullptr);
    VHcfe_CheckNoScopeFrame();
    VHcex_ResetSavedText();
    VHcex_ResetNodePool();
}

// The common head of the handlers.
void BeginConstruct(uint32_t keyword, uint32_t cls, uint32_t* phase, int rule, int marksTooLate) {
    // Class 0 means no check, as for GROUP. The result of the check is ignored: a construct that
    // is not allowed is reported and then still compiled.
    if (cls) {
        if (rule)
            VHcfe_CheckRuleAllowed(keyword, cls);
        else
            VHcfe_CheckDeclarationAllowed(keyword, cls);
    }
    // After a rule or group, BINARY-INPUT and BINARY-OUTPUT come too late; their handler passes
    // these marks on to the declaration compiler.
    if (marksTooLate) {
        tl.binary.inputTooLate = 1;
        tl.binary.outputTooLate = 1;
        RaisePhase(phase, 6);
    }
}

void TranslationType(uint32_t type, uint32_t* phase) {
    VHcfe_SetTranslationType(type, types[type].mask, types[type].name, 1, phase);
    // A cross-translation has no markup parser, so WITH is not looked for.
    if (type == VHcfe_crossTranslation) return;
    tl.parser = 1;
    tl.markupTranslation = 1;
    // Without WITH the choice stays at parser 1 and no further token is accepted.
    if (VHcfe_PeekKeyword() != VHcfe_kwWITH) return;
    VHcfe_AcceptToken();
    uint32_t k = VHcfe_CurrentKeyword();
    if (k == VHcfe_kwXML) {
        tl.parser = 2;
        VHcfe_AcceptToken();
    } else if (k == VHcfe_kwSGML) {
        VHcfe_AcceptToken();
    } else {
        VHcfe_ExpectEitherKeyword(VHcfe_kwSGML, VHcfe_kwXML);
    }
}

// A construct whose compiler is not in this build yet: say so at its line,
// rather than drop it silently, and go on at the next rule.
void SkipUnbuilt() {
    VHcfe_ReportConstructNotImplemented(tl.constructKeyword);
    VHcfe_SkipToNextRule();
}

// The number passed by each of these four is both the translation type and its row in the types
// table.
void OnContextTranslate(VHcgn_codeGenContext*, uint32_t* phase) { TranslationType(1, phase); }
void OnDownTranslate(VHcgn_codeGenContext*, uint32_t* phase) { TranslationType(2, phase); }
void OnUpTranslate(VHcgn_codeGenContext*, uint32_t* phase) { TranslationType(3, phase); }
void OnCrossTranslate(VHcgn_codeGenContext*, uint32_t* phase) { TranslationType(4, phase); }

// ESCAPE must come before phase 4, which it sets itself, so a second one is reported as misplaced.
// It is compiled in either case.
void OnEscape(VHcgn_codeGenContext* context, uint32_t* phase) {
    if (*phase >= 4) VHcfe_ReportInvalidPosition();
    RaisePhase(phase, 4);
    VHcgn_CompileEscapeDeclaration(context);
}

void OnBinary(VHcgn_codeGenContext* context, uint32_t* phase) {
    RaisePhase(phase, 6);
    // Both keywords share this handler. The direction chooses which set of marks and values the
    // compiler reads and fills.
    bool input = tl.constructKeyword == VHcfe_kwBINARY_INPUT;
    VHcgn_CompileBinaryDeclaration(context, tl.constructKeyword,
                                   input ? &tl.binary.inputTooLate : &tl.binary.outputTooLate,
                                   input ? &tl.binary.inputValue : &tl.binary.outputValue,
                                   input ? &tl.binary.inputDeclared : &tl.binary.outputDeclared);
}

void OnBreakWidth(VHcgn_codeGenContext* context, uint32_t* phase) {
    // The repeat is reported, but the declaration is compiled all the same.
    if (tl.breakWidthDeclared) VHcfe_ReportRepeatedDeclaration(Name(VHcfe_kwBREAK_WIDTH));
    tl.breakWidthDeclared = 1;
    RaisePhase(phase, 6);
    VHcfe_CompileBreakWidth(context);
}

void OnDefine(VHcgn_codeGenContext* context, uint32_t* phase) {
    // Class 1 is in the mask of every translation type, so this check passes for all of them.
    BeginConstruct(VHcfe_kwDEFINE, 1, phase, 0, 0);
    RaisePhase(phase, 6);
    VHcgn_CompileFunctionDefinition(context);
}

void OnDelimiter(VHcgn_codeGenContext* context, uint32_t* phase) {
    // Class 2 is missing from the mask of a cross-translation, 0x59, so DELIMITER is reported
    // there.
    BeginConstruct(VHcfe_kwDELIMITER, 2, phase, 0, 0);
    RaisePhase(phase, 6);
    VHcfe_CompileDelimiterDeclaration(context);
    tl.features |= VHcfe_featDelimiter;
}

void OnGlobal(VHcgn_codeGenContext* context, uint32_t* phase) {
    BeginConstruct(VHcfe_kwGLOBAL, 1, phase, 0, 0);
    RaisePhase(phase, 6);
    VHcfe_CompileGlobalDeclaration(context);
}

void OnGroup(VHcgn_codeGenContext* context, uint32_t* phase) {
    BeginConstruct(VHcfe_kwGROUP, 0, phase, 0, 1);
    // Phase 7 closes the part for declarations such as LETTERS and NEWLINE, which report an
    // invalid position from here on.
    RaisePhase(phase, 7);
    VHcgn_BeginRuleGroup(context);
}

void OnInclude(VHcgn_codeGenContext* context, uint32_t* phase) {
    RaisePhase(phase, 6);
    // The phase goes along by pointer, so that constructs in the included source can be checked
    // against it and can raise it.
    VHcfe_IncludeSource(phase, context);
}

void OnIncludeGuard(VHcgn_codeGenContext*, uint32_t* phase) {
    RaisePhase(phase, 6);
    VHcfe_CompileIncludeGuard();
}

// Serves both LETTERS and DECLARE DATA-LETTERS, so one flag catches a repeat across the two
// spellings.
void Letters(VHcgn_codeGenContext* context, uint32_t* phase) {
    if (*phase >= 7) VHcfe_ReportInvalidPosition();
    if (tl.lettersDeclared) VHcfe_ReportRepeatedDeclaration(Name(VHcfe_kwDATA_LETTERS));
    tl.lettersDeclared = 1;
    RaisePhase(phase, 6);
    tl.features |= VHcfe_featLetters;
    VHcgn_CompileLettersDeclaration(context);
}

void OnLetters(VHcgn_codeGenContext* context, uint32_t* phase) { Letters(context, phase); }

void OnLibrary(VHcgn_codeGenContext* context, uint32_t* phase) {
    BeginConstruct(VHcfe_kwLIBRARY, 2, phase, 0, 0);
    RaisePhase(phase, 6);
    VHcfe_CompileLibraryDeclaration(context);
}

void OnMacro(VHcgn_codeGenContext*, uint32_t* phase) {
    RaisePhase(phase, 6);
    // Expansion must be off before the next token is read; otherwise a macro name that is already
    // defined would be expanded instead of being declared again.
    VHcfe_DisableMacroExpansion();
    VHcfe_AcceptToken();
    VHcfe_CompileMacroDeclaration();
}

void OnNamecase(VHcgn_codeGenContext*, uint32_t* phase) {
    VHcfe_ReportWarning(VHerr_namecaseDeprecated, "", "");
    if (*phase < 7)
        *phase = 6;
    else
        VHcfe_ReportInvalidPosition();
    uint32_t kind = VHcfe_CurrentKeyword();
    if (kind != VHcfe_kwGENERAL && kind != VHcfe_kwENTITY) {
        VHcfe_ExpectEitherKeyword(VHcfe_kwENTITY, VHcfe_kwGENERAL);
        return;
    }
    // GENERAL and ENTITY are tracked apart, so one of each is accepted; the reference lets the
    // code below serve both.
    uint32_t& declared =
        kind == VHcfe_kwGENERAL ? tl.namecaseGeneralDeclared : tl.namecaseEntityDeclared;
    if (declared) {
        char name[64];
        // The repeat is reported under both keywords joined, since NAMECASE alone would not tell
        // which of the two was repeated.
        VHcfe_FormatText(name, sizeof name, VHcfe_Text(VHmsg_hyphenPair), Name(kind),
                         Name(VHcfe_kwNAMECASE));
        VHcfe_ReportRepeatedDeclaration(name);
    }
    declared = 1;
    VHcfe_AcceptToken();
    uint32_t answer = VHcfe_CurrentKeyword();
    if (answer != VHcfe_kwYES && answer != VHcfe_kwNO) {
        VHcfe_ExpectEitherKeyword(VHcfe_kwNO, VHcfe_kwYES);
        return;
    }
    int32_t fold = answer == VHcfe_kwYES ? 1 : 0;
    if (kind == VHcfe_kwGENERAL)
        VHcgn_SetGeneralNameCaseFolding(fold);
    else
        VHcgn_SetEntityNameCaseFolding(fold);
    VHcfe_AcceptToken();
}

void OnNewline(VHcgn_codeGenContext* context, uint32_t* phase) {
    if (*phase > 6) VHcfe_ReportInvalidPosition();
    *phase = *phase > 6 ? *phase : 6;
    VHcgn_CompileNewlineDeclaration(context);
}

void OnSymbol(VHcgn_codeGenContext* context, uint32_t* phase) {
    RaisePhase(phase, 6);
    // The compiler is told whether a SYMBOL came before this one, so the flag is set after the
    // call.
    VHcfe_CompileSymbolDeclaration(tl.symbolDeclared, context);
    tl.symbolDeclared = 1;
    tl.features |= VHcfe_featSymbol;
}

void CompileRuleBody(VHcgn_codeGenContext* context) {
    // Uses the keyword as OnRule may have replaced it. A null compiler leads to a report and a
    // skip to the next rule.
    VHcgn_ruleCompiler compiler = VHcgn_RuleCompilerOf(tl.constructKeyword);
    if (compiler)
        compiler(context);
    else
        SkipUnbuilt();
}

// VHcfe_CompileInCodeSection takes a function with the context as its sole argument, so the
// keyword travels through the shared state.
void CompileBreakRule(VHcgn_codeGenContext* context) {
    VHcfe_CompileBreakRule(context, tl.constructKeyword);
}

void OnBreakRule(VHcgn_codeGenContext* context, uint32_t* phase) {
    BeginConstruct(tl.constructKeyword, 1, phase, 0, 1);
    RaisePhase(phase, 7);
    VHcfe_CompileInCodeSection(CompileBreakRule, context);
}

// The construct class of a rule keyword.
uint32_t RuleClass(uint32_t k) {
    // Each class is one bit, tested against the mask of the translation type. FIND-START, class
    // 16, is allowed in context, up and cross-translations, whose masks 0x5F and 0x59 contain it.
    switch (k) {
    case VHcfe_kwDOCUMENT_START:
    case VHcfe_kwDOCUMENT_END: return 4;
    case VHcfe_kwFIND: return 8;
    case VHcfe_kwFIND_START:
    case VHcfe_kwFIND_END: return 16;
    case VHcfe_kwPROCESS: return 32;
    case VHcfe_kwPROCESS_START:
    case VHcfe_kwPROCESS_END: return 64;
    default: return 2;
    }
}

void OnRule(VHcgn_codeGenContext* context, uint32_t* phase) {
    uint32_t k = tl.constructKeyword;
    // The check comes before the keyword is replaced below, so a refusal names the rule as it was
    // written.
    BeginConstruct(k, RuleClass(k), phase, 1, 1);
    RaisePhase(phase, 7);
    if (k == VHcfe_kwELEMENT) tl.features |= VHcfe_featElementRule;
    if (k == VHcfe_kwEXTERNAL_DATA_ENTITY || k == VHcfe_kwEXTERNAL_ENTITY ||
        k == VHcfe_kwEXTERNAL_TEXT_ENTITY)
        tl.features |= VHcfe_featEntityRule;
    // MARKUP-COMMENT and MARKUP-ERROR are compiled as SGML-COMMENT and SGML-ERROR.
    if (k == VHcfe_kwMARKUP_COMMENT) tl.constructKeyword = VHcfe_kwSGML_COMMENT;
    if (k == VHcfe_kwMARKUP_ERROR) tl.constructKeyword = VHcfe_kwSGML_ERROR;
    VHcfe_CompileInCodeSection(CompileRuleBody, context);
}

void EndDeclarationPartAt(VHcgn_codeGenContext* context, uint32_t* phase) {
    // Phase 5 marks that the start-up code has been generated, which keeps a later DECLARE from
    // generating it again.
    if (*phase < 5) {
        VHcfe_EndDeclarationPart(context);
        *phase = 5;
    }
}

void ReportThreeChoicesOf(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
    char description[256];
    VHcfe_FormatText(description, sizeof description, VHcfe_Text(VHmsg_fourChoices), Name(a),
                     Name(b), Name(c), Name(d));
    VHcfe_ReportExpecting(description);
}

void OnDeclare(VHcgn_codeGenContext* context, uint32_t* phase) {
    // DECLARE itself has been accepted by the parse loop; the current keyword says what is
    // declared.
    uint32_t k = VHcfe_CurrentKeyword();
    if (k == VHcfe_kwHERALDED_NAMES) {
        char detail[256];
        VHcfe_Format(detail, sizeof detail, "The %s declaration is now obsolete.", Name(k));
        VHcfe_ReportSyntaxError(detail);
        ReportThreeChoicesOf(VHcfe_kwH_MAIN_OUTPUT, VHcfe_kwDATA_LETTERS, VHcfe_kwNAME_LETTERS,
                             VHcfe_kwOPAQUE);
        VHcfe_SkipToNextRule();
        return;
    }
    // Handled apart from the other forms because it must take effect before the start-up code,
    // which they cause to be generated first.
    if (k == VHcfe_kwNO_DEFAULT_IO) {
        // Errors should name NO-DEFAULT-IO rather than DECLARE, so the keyword is swapped for the
        // time being.
        uint32_t saved = tl.constructKeyword;
        tl.constructKeyword = k;
        VHcfe_AcceptToken();
        // The position is tested first, so a late declaration gets that error even in a program of
        // the wrong type.
        if (*phase >= 5) {
            VHcfe_ReportInvalidPosition();
        } else if (tl.type != VHcfe_processProgram) {
            char* detail = VHcfe_DetailBuffer();
            VHcfe_FormatText(detail, VHcfe_detailSize, VHcfe_Text(VHmsg_declarationNotAllowedIn),
                             Name(k), tl.typeName);
            VHcfe_ReportError(VHerr_declarationNotAllowed, detail, "");
        } else {
            tl.noDefaultIo = true;
            // The program's start-up code is begun by the declaration: no
            // default stream is opened, the current output is unattached.
            VHcgn_SetDeclarationFirst(1);
            // Ends the declaration part here, after the setting above; phase 5 then tells the
            // parse loop not to do it again.
            VHcfe_EndDeclarationPart(context);
            *phase = 5;
        }
        tl.constructKeyword = saved;
        return;
    }
    EndDeclarationPartAt(context, phase);
    // The loop calls OnDeclare with the outer context, so the fresh one that other declarations
    // get is made here.
    FreshCompile(context, [&](VHcgn_codeGenContext* fresh) {
        // Not put back afterwards: the parse loop sets the keyword anew for the next construct.
        tl.constructKeyword = k;
        switch (k) {
        case VHcfe_kwH_ERROR:
        case VHcfe_kwH_MAIN_INPUT:
        case VHcfe_kwH_PROCESS_INPUT:
        case VHcfe_kwH_PROCESS_OUTPUT:
        case VHcfe_kwH_MAIN_OUTPUT:
            VHcex_CheckDefaultStreamAllowed(k);
            VHcfe_AcceptToken();
            RaisePhase(phase, 6);
            if (k == VHcfe_kwH_MAIN_OUTPUT)
                VHcgn_ParseMainOutputProperties(fresh);
            else if (k == VHcfe_kwH_ERROR)
                VHcgn_ParseErrorStreamProperties(fresh);
            else
                VHcgn_ParseBuiltinStreamProperties(fresh, k);
            return;
        case VHcfe_kwFUNCTION_LIBRARY:
            VHcfe_AcceptToken();
            RaisePhase(phase, 6);
            VHcgn_SetDefaultFunctionLibrary(fresh);
            return;
        case VHcfe_kwCATCH:
            VHcfe_AcceptToken();
            RaisePhase(phase, 6);
            VHcfe_CompileCatchDeclaration(fresh);
            return;
        case VHcfe_kwDATA_LETTERS:
            VHcfe_AcceptToken();
            Letters(fresh, phase);
            return;
        case VHcfe_kwNAME_LETTERS:
            VHcfe_AcceptToken();
            // The phase and the repeat flag are handed over, so this case does not raise the phase
            // itself.
            VHcfe_CompileNameLetters(fresh, phase, &tl.nameLettersDeclared);
            return;
        case VHcfe_kwOPAQUE:
            VHcfe_AcceptToken();
            RaisePhase(phase, 6);
            VHcfe_CompileOpaqueDeclaration(fresh);
            return;
        default:
            // The keyword is none that DECLARE knows. The report lists four usual choices and
            // parsing resumes at the next rule.
            ReportThreeChoicesOf(VHcfe_kwH_MAIN_OUTPUT, VHcfe_kwDATA_LETTERS, VHcfe_kwNAME_LETTERS,
                                 VHcfe_kwOPAQUE);
            VHcfe_SkipToNextRule();
            return;
        }
    });
}

}  // namespace

VHcfe_declarationHandler VHcfe_DeclarationHandlerOf(uint32_t keyword) {
    switch (keyword) {
    case VHcfe_kwCONTEXT_TRANSLATE: return OnContextTranslate;
    case VHcfe_kwDOWN_TRANSLATE: return OnDownTranslate;
    case VHcfe_kwUP_TRANSLATE: return OnUpTranslate;
    case VHcfe_kwCROSS_TRANSLATE: return OnCrossTranslate;
    case VHcfe_kwESCAPE: return OnEscape;
    case VHcfe_kwBINARY_INPUT:
    case VHcfe_kwBINARY_OUTPUT: return OnBinary;
    case VHcfe_kwBREAK_WIDTH: return OnBreakWidth;
    case VHcfe_kwDECLARE: return OnDeclare;
    case VHcfe_kwDEFINE: return OnDefine;
    case VHcfe_kwDELIMITER: return OnDelimiter;
    case VHcfe_kwGLOBAL: return OnGlobal;
    case VHcfe_kwGROUP: return OnGroup;
    case VHcfe_kwINCLUDE: return OnInclude;
    case VHcfe_kwINCLUDE_GUARD: return OnIncludeGuard;
    case VHcfe_kwLETTERS: return OnLetters;
    case VHcfe_kwLIBRARY: return OnLibrary;
    case VHcfe_kwMACRO: return OnMacro;
    case VHcfe_kwNAMECASE: return OnNamecase;
    case VHcfe_kwNEWLINE: return OnNewline;
    case VHcfe_kwSYMBOL: return OnSymbol;
    case VHcfe_kwINSERTION_BREAK:
    case VHcfe_kwREPLACEMENT_BREAK: return OnBreakRule;
    default: break;
    }
    // The keyword number is used as an index into the table, so it must be a valid one. The switch
    // comes first, which gives the break rules their own handler; other keywords with the rule
    // flag share OnRule, and the rest get null.
    uint32_t flags = VHcfe_keywordTableData[keyword].flags;
    if (flags & VHcfe_kfRule) return OnRule;
    return nullptr;
}

void VHcfe_InitTopLevel() {
    tl = TopLevel{};
    // Row 0 supplies a name and a mask, so that a class check works before a type is set.
    tl.typeName = types[0].name;
    tl.typeMask = types[0].mask;
    tl.locationSegment = -1;
}

void VHcfe_TermTopLevel() {
    // Only these flags are cleared; the other values can still be asked for after this call.
    tl.breakWidthDeclared = 0;
    tl.namecaseGeneralDeclared = 0;
    tl.namecaseEntityDeclared = 0;
}

// This and the next function give out pointers into the shared state, so callers can change it as
// well as read it.
VHcfe_binaryDeclarations* VHcfe_BinaryDeclarations() { return &tl.binary; }
uint32_t* VHcfe_FeatureFlags() { return &tl.features; }
void VHcfe_SetCodeLocationSegment(int32_t segment) { tl.locationSegment = segment; }
uint32_t VHcfe_ConstructKeyword() { return tl.constructKeyword; }
uint32_t VHcfe_InitBlockPosition() { return tl.initBlockPosition; }
int VHcfe_NoDefaultIoDeclared() { return tl.noDefaultIo ? 1 : 0; }
uint32_t VHcfe_InitBlockAfterFirst() { return tl.initBlockAfterFirst; }
uint32_t VHcfe_TranslationType() { return tl.type; }
const char* VHcfe_TranslationTypeName() { return tl.typeName; }
uint32_t VHcfe_MarkupParserSelector() { return tl.parser; }
int VHcfe_MarkupTranslation() { return tl.markupTranslation; }
// For a program whose translation type did not set the mark, such as a process program.
void VHcfe_MarkProcessesMarkup() { tl.markupTranslation = 1; }

void VHcfe_ReportInvalidPosition() {
    char* detail = VHcfe_DetailBuffer();
    VHcfe_FormatText(detail, VHcfe_detailSize, VHcfe_Text(VHmsg_declarationIs),
                     Name(tl.constructKeyword));
    VHcfe_ReportError(VHerr_invalidPosition, detail, "");
}

int VHcfe_SetTranslationType(uint32_t type, uint32_t mask, const char* name, int accept,
                             uint32_t* phase) {
    int ok = 0;
    // The keyword is consumed first, so that an error names its line.
    if (accept) VHcfe_AcceptToken();
    // The type can be set while the phase is below 2 and setting it raises the phase to 2, so a
    // second translation keyword is reported and the first type stays.
    if (*phase < 2) {
        tl.type = type;
        tl.typeMask = mask;
        tl.typeName = name;
        *phase = 2;
        VHcgn_SetTranslationType(type);
        ok = 1;
    } else {
        VHcfe_ReportInvalidPosition();
    }
    return ok;
}

static int CheckAllowed(uint32_t keyword, uint32_t cls, VHsys_error error, uint32_t detailId) {
    // One shared bit is enough. LIBRARY in a cross-translation gives 0x59 & 2 = 0 and is reported;
    // in a down-translation 0x4F & 2 = 2 and it passes.
    if (tl.typeMask & cls) return 1;
    char* detail = VHcfe_DetailBuffer();
    VHcfe_FormatText(detail, VHcfe_detailSize, VHcfe_Text(detailId), Name(keyword), tl.typeName);
    VHcfe_ReportError(error, detail, "");
    return 0;
}

int VHcfe_CheckDeclarationAllowed(uint32_t keyword, uint32_t cls) {
    return CheckAllowed(keyword, cls, VHerr_declarationNotAllowed, VHmsg_declarationNotAllowedIn);
}

int VHcfe_CheckRuleAllowed(uint32_t keyword, uint32_t cls) {
    return CheckAllowed(keyword, cls, VHerr_ruleNotAllowed, VHmsg_ruleNotAllowedIn);
}

void VHcfe_ReportRepeatedDeclaration(const char* name) {
    char* detail = VHcfe_DetailBuffer();
    VHcfe_FormatText(detail, VHcfe_detailSize, VHcfe_Text(VHmsg_declarationIs), name);
    VHcfe_ReportError(VHerr_repeatedDeclaration, detail, "");
}

// Gives the same text as VHcfe_ReportRepeatedDeclaration, but as a warning.
void VHcfe_WarnRepeatedDeclaration(const char* name) {
    char* detail = VHcfe_DetailBuffer();
    VHcfe_FormatText(detail, VHcfe_detailSize, VHcfe_Text(VHmsg_declarationIs), name);
    VHcfe_ReportWarning(VHerr_repeatedDeclaration, detail, "");
}

void VHcfe_CompileInCodeSection(void (*compiler)(VHcgn_codeGenContext*),
                                VHcgn_codeGenContext* context) {
    // Both positions are taken before the block begins, and the end position after it ends, so
    // that the record spans the whole block.
    uint32_t main = VHcgn_GetMainCodePosition();
    uint32_t side = tl.locationSegment >= 0 ? VHcgn_GetCodePosition(tl.locationSegment) : 0;
    // The report line is that of the token before the current one, which for a rule is its
    // keyword, accepted just before the handler was called.
    VHcgn_BeginRuleCodeRecord(main, side, VHcfe_token.reportLine, VHcfe_CurrentSourceFileName());
    VHcgn_BeginCodeBlock();
    compiler(context);
    VHcgn_EndCodeBlock();
    VHcgn_EndRuleCodeRecord(VHcgn_GetMainCodePosition());
}

// Generates what has to stand ahead of the code of the rules. The translation type must be settled
// by now, because the built-in shelves and the start-up block depend on it. The callers set phase
// 5 so that this is not done twice.
void VHcfe_EndDeclarationPart(VHcgn_codeGenContext* context) {
    (void)context;
    // With default down-translation the backquote becomes a delimiter; otherwise name binding is
    // marked as declared.
    if (tl.options && tl.options->defaultDownTranslation) {
        tl.features |= VHcfe_featDefaultDown;
        VHcfe_MakeBackquoteDelimiter();
    } else {
        VHcfe_SetNameBindingDeclared();
    }
    VHcgn_DeclareBuiltinShelves(tl.type);
    // The compiler's internal functions, ahead of the code of the rules.
    VHcgn_GenerateInternalFunctions();
    VHcgn_BeginCodeBlock();
    // The end-of-input entries of the dispatch lists name this block.
    tl.initBlockPosition = VHcgn_GetMainCodePosition();
    VHcgn_EmitOpcode(VHop_FlushPendingText, -1);
    // Taken after the flush opcode, so code that refers to this position enters the block without
    // that flush.
    tl.initBlockAfterFirst = VHcgn_GetMainCodePosition();
    if (tl.type != VHcfe_crossTranslation) VHcgn_EmitSgmlStreamOp(VHop_LowerActivity, -1);
    VHcgn_EmitOpcode(VHop_EndOfScan, -1);
    VHcgn_EndCodeBlock();
}

void VHcfe_ParseTopLevel(VHcgn_codeGenContext* context, uint32_t startPhase, int mainProgram,
                         const VHcfe_programOptions* options) {
    uint32_t phase = startPhase;
    bool declared = false;
    // The loop works on the current token, so one must be read before the first look-up.
    VHcfe_NextToken();
    if (mainProgram) {
        tl.options = options;
        // -ftrace: the calls write their trace straight to #ERROR.
        VHcgn_SetCallTrace(options && options->functionTrace ? 1 : 0);
        // This look-up is quiet because the token stays current: if it is no keyword, the loop
        // below looks it up again and reports it.
        VHcfe_keywordEntry* e = VHcfe_LookUpTokenKeyword(VHcfe_lookupQuiet, nullptr);
        if (e && (e->flags & VHcfe_kfTranslationType)) {
            declared = true;
            tl.constructKeyword = e->number;
            // The handler raises the phase to 2, provided that the starting phase is lower.
            e->declaration(context, &phase);
        } else if (options && options->defaultDownTranslation) {
            tl.type = VHcfe_downTranslation;
            tl.typeName = types[2].name;
            tl.typeMask = types[2].mask;
            tl.parser = 1;
            tl.markupTranslation = 1;
            VHcgn_SetTranslationType(tl.type);
        } else {
            // Without a translation keyword or the default option, the source is a process program
            // and has no markup parser.
            tl.type = VHcfe_processProgram;
            tl.typeName = types[5].name;
            tl.typeMask = types[5].mask;
            tl.parser = 0;
            VHcgn_SetTranslationType(tl.type);
        }
    }
    while (!(VHcfe_token.kind & VHcfe_tokEndOfFile)) {
        VHcfe_keywordEntry* e = VHcfe_LookUpTokenKeyword(VHcfe_lookupReport, nullptr);
        if (e && (e->flags & VHcfe_kfTranslationType)) {
            tl.constructKeyword = e->number;
            // A translation keyword at this point goes to its handler, which reports an invalid
            // position once the phase is 2 or more.
            e->declaration(context, &phase);
            continue;
        }
        if (e && (e->flags & VHcfe_kfTopLevel)) {
            declared = true;
            tl.constructKeyword = e->number;
            VHcfe_SetKeywordContextMask(0x43B);
            uint32_t k = e->number;
            // Comes before the start-up code below, since NO-DEFAULT-IO has to act ahead of it.
            // OnDeclare generates that code itself for the other forms.
            if (k == VHcfe_kwDECLARE) {
                VHcfe_AcceptToken();
                e->declaration(context, &phase);
                continue;
            }
            // ESCAPE is let through so that it precedes the start-up code. A translation keyword,
            // ESCAPE and DEFINE take the phase from 2 to 4, then to 5 here and to 6 in the
            // handler.
            if (phase <= 4 && k != VHcfe_kwESCAPE) {
                VHcfe_EndDeclarationPart(context);
                phase = 5;
            }
            // No fresh compile for INCLUDE: constructs in the included source may need a scope
            // frame of their own, and FreshCompile requires that none is open.
            if (k == VHcfe_kwINCLUDE) {
                VHcfe_AcceptToken();
                e->declaration(context, &phase);
                continue;
            }
            // The keyword is not accepted here, because OnMacro has to turn expansion off before
            // the next token is read.
            if (k == VHcfe_kwMACRO) {
                e->declaration(context, &phase);
                continue;
            }
            FreshCompile(context, [&](VHcgn_codeGenContext* fresh) {
                VHcfe_AcceptToken();
                e->declaration(fresh, &phase);
            });
            continue;
        }
        // Errors normally go to the line of the token before; here the current token is the wrong
        // one, so its own line is used.
        VHcfe_token.reportLine = VHcfe_token.line;
        VHcfe_ReportExpected(VHmsg_expectRule);
        // Stepping over the unexpected token guarantees progress, whatever the skip below stops
        // at.
        if (!(VHcfe_token.kind & VHcfe_tokEndOfFile)) VHcfe_NextToken();
        VHcfe_SkipToNextRule();
    }
    // A default down-translation that declared nothing is reported, but only if the program is
    // clean so far.
    if (mainProgram && !declared && VHcfe_ProgramIsClean() && options &&
        options->defaultDownTranslation)
        VHcfe_ReportExpected(VHmsg_expectAnyRule);
    // A program with no construct beyond a translation keyword or ESCAPE still needs its start-up
    // code.
    if (phase <= 4) VHcfe_EndDeclarationPart(context);
}

// ---- section 2 -----------------------------------------------------------

void VHcfe_WriteCharacterTables(const VHimg_writer& write) {
    VHsys_charSetBlock* block = VHsys_CharSetBlock();
    VHimg_PutSectionHeader(write, VHimg_secCharacterTables, 4);
    // Each of the four tables is preceded by its number of elements.
    VHimg_PutWord(write, 256);
    VHimg_PutBytes(write, block->toLower, 256);
    VHimg_PutWord(write, 256);
    // The flags are reduced to 0 or 1 and written as words, unlike the case maps, which are
    // written as bytes.
    for (int c = 0; c < 256; ++c) VHimg_PutWord(write, block->lowerFlags[c] ? 1 : 0);
    VHimg_PutWord(write, 256);
    VHimg_PutBytes(write, block->toUpper, 256);
    VHimg_PutWord(write, 256);
    for (int c = 0; c < 256; ++c) VHimg_PutWord(write, block->upperFlags[c] ? 1 : 0);
}

// The buffer must hold 2560 bytes: two maps of 256 bytes at 0 and 256, then two flag tables of
// 1024 bytes at 512 and 1536. The order is not that of the written section.
void VHcfe_SaveCharacterTables(unsigned char* buffer) {
    VHsys_charSetBlock* block = VHsys_CharSetBlock();
    std::memcpy(buffer, block->toLower, 256);
    std::memcpy(buffer + 256, block->toUpper, 256);
    std::memcpy(buffer + 512, block->lowerFlags, 256 * 4);
    std::memcpy(buffer + 512 + 1024, block->upperFlags, 256 * 4);
}

// Expects a buffer filled by VHcfe_SaveCharacterTables, as the offsets must match; it overwrites
// all four tables in place.
void VHcfe_RestoreCharacterTables(const unsigned char* buffer) {
    VHsys_charSetBlock* block = VHsys_CharSetBlock();
    std::memcpy(block->toLower, buffer, 256);
    std::memcpy(block->toUpper, buffer + 256, 256);
    std::memcpy(block->lowerFlags, buffer + 512, 256 * 4);
    std::memcpy(block->upperFlags, buffer + 512 + 1024, 256 * 4);
}
