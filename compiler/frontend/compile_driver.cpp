// The compile driver.
#include "compiler/frontend/compile_driver.h"

#include "compiler/frontend/shelf_declarations.h"

#include <cstring>

#include "compiler/codegen/code_buffers.h"
#include "compiler/codegen/constant_pool.h"
#include "compiler/codegen/context.h"
#include "compiler/codegen/emit.h"
#include "compiler/codegen/function_table.h"
#include "compiler/codegen/image_writer.h"
#include "compiler/codegen/internal_functions.h"
#include "compiler/codegen/program_tables.h"
#include "compiler/codegen/rule_groups.h"
#include "compiler/codegen/rule_headers.h"
#include "compiler/codegen/select.h"
#include "compiler/codegen/skeleton.h"
#include "compiler/codegen/source_positions.h"
#include "compiler/expressions/expression_parser.h"
#include "compiler/expressions/nodes.h"
#include "compiler/expressions/operators.h"
#include "compiler/expressions/pattern_compiler.h"
#include "compiler/frontend/break_declarations.h"
#include "compiler/frontend/catch_declarations.h"
#include "compiler/frontend/declarations.h"
#include "compiler/frontend/keyword_table.h"
#include "compiler/frontend/macros.h"
#include "compiler/frontend/markup_names.h"
#include "compiler/frontend/name_levels.h"
#include "compiler/frontend/opaque_types.h"
#include "compiler/frontend/parser.h"
#include "compiler/frontend/scope_stack.h"
#include "compiler/frontend/source_input.h"
#include "compiler/frontend/support.h"
#include "compiler/frontend/token_reader.h"
#include "escapes.h"
#include "system/arena.h"
#include "system/datetime.h"
#include "system/errors.h"
#include "system/support.h"

namespace {

// Runs one compile from program source to image and keeps the state its steps share.
// VHcfe_RunCompile is the entry: it calls VHcfe_InitCompiler, then VHcfe_CompileProgram, writes
// the image if no error was counted, and tears down with VHcfe_TermCompiler and
// VHcfe_FinishCompile. A step that cannot go on throws VHsys_unwindSignal, which is caught here so
// that teardown still follows. Display texts, match-slot maxima and the side segments pass between
// steps through the single static ds, so two compiles must not overlap.
constexpr uint32_t displayTextCount = 12;

// The one instance outlives a compile, so the starting values are assigned again for the next one
// rather than relied on from static initialisation.
struct DriverState {
    uint32_t matchSlotMaxima[2];
    VHcfe_displayText* displayTexts;
    int32_t sideSegments[2];
    bool segmentsMade;
    bool compileFinished;  // the parse ran to the end of the program, not unwound
};

DriverState ds;

enum Phase : int32_t { phaseCompiler = 5, phaseCompile = 6, phaseWrite = 7 };

// The end argument is 0 when a phase opens and 1 when it closes. A missing service, or a result
// other than 1, is a fatal system error. An unwound compile or write phase gets no closing stamp,
// because the throw skips that call.
void TimeStamp(int32_t phase, int32_t end) {
    VHsys_services* services = VHsys_Services();
    if (!services || !services->timeStamp || services->timeStamp(phase, end) != 1)
        VHsys_FatalSystemError("Record Current Time Failed");
}

// Of the four counts fetched, the first alone decides whether an image is written and whether the
// compile counts as failed.
uint32_t ProgramErrors() {
    uint32_t counts[4];
    VHsys_GetErrorCounts(counts);
    return counts[0];
}

// The stored length leaves out the terminator: " ==> " is recorded as 5 plus its pool offset. The
// constant pools and ds.displayTexts must already exist, and index must stay below
// displayTextCount.
void AddDisplayText(uint32_t index, const char* text) {
    size_t n = std::strlen(text);
    uint32_t offset = 0;
    VHcgn_AddConstantString(text, n, &offset);
    ds.displayTexts[index] = VHcfe_displayText{static_cast<uint32_t>(n), offset};
}

// Emits the start-up code blocks into the main code.
void EmitStartUpCode() {
    // Called once the source is open and before VHcfe_ParseTopLevel, so these blocks are emitted
    // ahead of the code the parse generates. Each one is ended before the next is begun.
    VHcgn_BeginCodeBlock();
    VHcgn_EmitOpcode(VHop_StartSentinel, -1);
    VHcgn_EmitOpcode(VHop_PassUnmatchedByte, -1);
    VHcgn_EndCodeBlock();

    VHcgn_BeginCodeBlock();
    // The opcode is followed by a push of 1 and a Halt with operand 1; the BadRange block below
    // has the same tail.
    VHcgn_EmitOpcode(VHop_BadCount, -1);
    VHcgn_EmitPushConstant(1, -1);
    VHcgn_EmitOpcode1(VHop_Halt, 1, -1);
    VHcgn_EndCodeBlock();

    VHcgn_BeginCodeBlock();
    VHcgn_EmitOpcode(VHop_BadRange, -1);
    VHcgn_EmitPushConstant(1, -1);
    VHcgn_EmitOpcode1(VHop_Halt, 1, -1);
    VHcgn_EndCodeBlock();

    // The five built-in catch stubs make a code block of their own.
    VHcgn_BeginCodeBlock();
    VHcfe_EmitCatchStubs();
    VHcgn_EndCodeBlock();
}

}  // namespace

// The array exists from VHcfe_InitCompiler until VHcfe_TermCompiler, which resets the pointer to
// null, so image sections that need it must be written between the two.
const VHcfe_displayText* VHcfe_DisplayTexts() { return ds.displayTexts; }

// The two maxima rise independently and never fall during a compile. From the initial 1 and 1,
// calls with (3, 0) and then (2, 4) leave 3 and 4.
void VHcfe_RaiseMatchSlotMaxima(uint32_t first, uint32_t second) {
    if (first > ds.matchSlotMaxima[0]) ds.matchSlotMaxima[0] = first;
    if (second > ds.matchSlotMaxima[1]) ds.matchSlotMaxima[1] = second;
}

// An unwind partway through leaves the later modules without their Init call, yet VHcfe_RunCompile
// still calls VHcfe_TermCompiler. A module added here therefore needs a Term function that
// tolerates never having been initialised.
void VHcfe_InitCompiler(uint32_t expandMacros, uint32_t poolOption, uint32_t debugInformation) {
    VHmpa_arena* arena = VHmpa_CreateArena();
    VHmpa_SetCompilerArena(arena);
    VHcgn_InitConstantPools(poolOption);
    VHcfe_ResetErrorState();
    VHcgn_InitRuleHeaders();
    VHcfe_InitBreaks();
    VHcfe_ClearSymbols();
    VHcex_InitOperatorTable();
    VHcex_InitNodePool();
    VHcex_InitSavedText();
    VHcfe_InitMarkupNames();
    VHcfe_InitShelfDeclarations();
    VHcfe_InitNameLevels();
    VHcgn_InitProgramTables(debugInformation);
    VHcgn_InitSourceFiles();
    VHcgn_InitSelectBlocks();
    VHcfe_InitKeywordTable();
    VHcfe_InitNameScopes();
    VHcfe_InitIncludeGuards();
    VHcex_InitExpressionParser();
    VHcgn_InitCodeBuffers();
    ds.sideSegments[0] = VHcgn_NewCodeSegment();
    ds.sideSegments[1] = VHcgn_NewCodeSegment();
    // Set once both segments exist, so that VHcfe_TermCompiler knows there is a pair to free.
    ds.segmentsMade = true;
    VHcfe_SetCodeLocationSegment(ds.sideSegments[1]);
    VHcgn_InitRelocationList();
    VHcex_InitPatternCompiler();
    VHcfe_InitSourceInput();
    VHcfe_InitTokenReader(expandMacros);
    VHcfe_InitMacros();
    VHcgn_InitGroups();
    VHcgn_InitFunctionTable();
    VHcgn_InitInternalFunctions();
    VHcfe_InitOpaqueTypes();
    VHsys_InitDateStrings();
    VHcgn_InitBlockActions();
    *VHcfe_YFormatItemCount() = 0;
    *VHcfe_BinaryDeclarations() = VHcfe_binaryDeclarations{};
    *VHcfe_FeatureFlags() = 0;
    // Starting at 1 means the values handed to VHcgn_SetInputRecordMaxima are at least 1 even if
    // nothing raises them.
    ds.matchSlotMaxima[0] = ds.matchSlotMaxima[1] = 1;
    VHcgn_SetEntityNameCaseFolding(0);
    VHcgn_SetGeneralNameCaseFolding(1);
    VHcfe_ClearSourceFileNames();
    VHcfe_InitTopLevel();
    ds.displayTexts = static_cast<VHcfe_displayText*>(
        VHcfe_AllocateCleared(displayTextCount * sizeof(VHcfe_displayText)));
    VHcgn_InitProgramSkeleton();
    VHcfe_MarkNextSourceMain();
}

void VHcfe_CompileProgram(VHcfe_compileRequest* request, VHcfe_programOptions* options) {
    // Cleared first, so an unwind anywhere below leaves it false for VHcfe_TermCompiler to see.
    ds.compileFinished = false;
    VHcfe_SetKeywordContextMask(0x80757B);
    static constexpr const char* plain[5] = {"|", " ==> ", " <== ", " (", ", "};
    // The twelve slots fill in a fixed order: 0 to 4 from plain, 5 to 10 from the keyword names,
    // 11 for the last text. Readers find a text by its index, so reordering these arrays changes
    // what they get.
    for (uint32_t i = 0; i < 5; ++i) AddDisplayText(i, plain[i]);
    static constexpr uint32_t keywords[6] = {VHcfe_kwTRUE,   VHcfe_kwFALSE,  VHcfe_kwCOUNTER,
                                             VHcfe_kwOPAQUE, VHcfe_kwSWITCH, VHcfe_kwSTREAM};
    for (uint32_t i = 0; i < 6; ++i) AddDisplayText(5 + i, VHcfe_KeywordName(keywords[i]));
    AddDisplayText(11, "UNATTACHED");
    VHcfe_InitDelimiter();

    VHcfe_InitScopeStacks(options->scopeOption);
    VHcfe_CreateBuiltinCatchNames();
    VHcgn_compileFrame frame{};
    VHcgn_actionInfo info{};
    VHcgn_codeGenContext context{};
    VHcgn_InitActionListContext(&context, &frame, &info);

    const char* source = request->sourceName ? request->sourceName : "";
    uint32_t offset = 0;
    // The length includes the terminator here, unlike in AddDisplayText, because the pooled copy
    // is used below as a C string.
    const char* pooled = VHcgn_AddConstantString(source, std::strlen(source) + 1, &offset);
    VHcfe_PushSourceFileName(pooled, offset);
    // When the source cannot be opened the whole body is skipped, but the name pushed above is
    // still popped, which keeps the file name stack balanced.
    if (VHcfe_OpenSource(pooled, request->sourceKind)) {
        EmitStartUpCode();
        VHcfe_ParseTopLevel(&context, 1, 1, options);
        VHcfe_MarkImplicitShelvesInitialised();
        VHcfe_WarnUnusedGlobalShelves();
        VHcgn_CheckGroupUsage();
        VHcgn_SetGroupMaskWords(VHcgn_GroupMaskWordCount());
        // The translation type and markup parser selector are read here, after the parse, because
        // declarations anywhere in the program may settle them.
        VHcgn_GenerateProgramSkeleton(VHcfe_TranslationType(), VHcfe_MarkupParserSelector(), 0,
                                      &context);
        VHcgn_GenerateFindEndCode(VHcfe_TranslationType());
        // A newline declaration excludes both mode keywords. Testing at the end of the program
        // catches the clash whichever of them came first in the source.
        if (VHcgn_NewlineDeclared()) {
            VHcfe_keywordEntry* binary = VHcfe_GetKeywordEntry(VHcfe_kwBINARY_MODE);
            VHcfe_keywordEntry* text = VHcfe_GetKeywordEntry(VHcfe_kwTEXT_MODE);
            if (VHcfe_IsUsedAtAnyLevel(&binary->levels) || VHcfe_IsUsedAtAnyLevel(&text->levels)) {
                char* detail = VHcfe_DetailBuffer();
                VHcfe_FormatText(detail, VHcfe_detailSize, VHcfe_Text(VHmsg_newlineAndMode),
                                 VHcfe_KeywordName(VHcfe_kwNEWLINE),
                                 VHcfe_KeywordName(VHcfe_kwBINARY_MODE),
                                 VHcfe_KeywordName(VHcfe_kwTEXT_MODE));
                VHcfe_ReportSyntaxError(detail);
            }
        }
        // Deferred to the end so that SYMBOL may be declared after the first "y" format item. The
        // program is reported once, however many items were counted.
        if (*VHcfe_YFormatItemCount() && !VHcfe_SymbolDeclared()) {
            VHcfe_MarkProgramInError();
            VHcfe_CallHook(1, VHerr_symbolMissing, nullptr, VHcfe_Text(VHmsg_symbolMissingDetail),
                           "", "", 0);
        }
        // Passed on after the parse and skeleton generation, so that increases made during either
        // are included.
        VHcgn_SetInputRecordMaxima(ds.matchSlotMaxima[0], ds.matchSlotMaxima[1]);
        VHcgn_SetBinaryOutputOrdering(VHcfe_BinaryDeclarations()->outputValue);
        VHcfe_SourceClosed("");
        if (!VHcfe_DelimiterDeclared()) VHcfe_InstallDefaultDelimiter();
    }
    VHcfe_PopSourceFileName();
    // Also reached when the source did not open, since that path returns normally; an unwind is
    // what leaves the flag false.
    ds.compileFinished = true;
}

int32_t VHcfe_TermCompiler() {
    VHcfe_TermMarkupNames();
    VHcfe_TermBreaks();
    VHcex_TermOperatorTable();
    VHcfe_TermSymbols();
    VHcfe_TermScopeStacks();
    VHcgn_TermProgramTables();
    VHcgn_TermSourceFiles();
    // A compile that was unwound leaves its name levels open.
    VHcfe_TermNameLevels(ds.compileFinished && !VHsys_ErrorLimitReached());
    VHcfe_TermShelfDeclarations();
    VHcex_TermSavedText();
    VHcex_TermNodePool();
    VHcgn_TermSelectBlocks();
    // The flag is cleared after freeing, so a second call does not free the segments again.
    if (ds.segmentsMade) {
        VHcgn_FreeCodeSegment(ds.sideSegments[1]);
        VHcgn_FreeCodeSegment(ds.sideSegments[0]);
        ds.segmentsMade = false;
    }
    VHcgn_TermRelocationList();
    VHcgn_TermCodeBuffers();
    VHcex_TermPatternCompiler();
    VHcfe_TermSourceInput();
    VHcfe_TermTokenReader();
    VHcfe_TermMacros();
    VHcgn_TermGroups();
    VHcfe_TermOpaqueTypes();
    VHcgn_TermFunctionTable();
    VHsys_TermDateStrings();
    VHcfe_TermCatchNames();
    ds.displayTexts = nullptr;
    VHcgn_TermProgramSkeleton();
    *VHcfe_YFormatItemCount() = 0;
    VHcfe_TermIncludeGuards();
    VHcex_TermExpressionParser();
    VHcfe_TermNameScopes();
    VHcfe_TermKeywordTable();
    VHcfe_TermTopLevel();
    VHcgn_TermConstantPools();
    // The arena goes after the modules' own Term calls, and the global pointer is cleared before
    // the destruction so that it never refers to a destroyed arena.
    VHmpa_arena* arena = VHmpa_CompilerArena();
    VHmpa_SetCompilerArena(nullptr);
    if (arena) VHmpa_DestroyArena(arena);
    VHcfe_ClearSourceFileNames();
    *VHcfe_FeatureFlags() = 0;
    return 1;
}

// Runs under its own guard because VHcfe_RunCompile has left its try blocks and restored the
// handler frame by then. A zero result makes the compile count as failed.
int32_t VHcfe_FinishCompile() {
    return VHsys_RunGuarded([] {
        VHcfe_InitListCells();
        VHcex_ResetPatternVariableScopes();
        VHcgn_TermProgramWriter();
    });
}

int32_t VHcfe_RunCompile(VHcfe_compileRequest* request) {
    TimeStamp(phaseCompiler, 0);
    VHsys_handlerFrame frame;
    VHsys_PushHandlerFrame(&frame);
    // Stays true once the program writer and list cells are set up. If that setup unwinds,
    // initialisation, compile and VHcfe_TermCompiler are all skipped, while VHcfe_FinishCompile
    // still runs.
    bool terminate = true;
    try {
        VHcgn_InitProgramWriter();
        // The run time's execution domain is left alone: nothing of the run
        // time runs during a compile, and every run starts in domain 1.
        VHcfe_InitListCells();
        VHcex_ResetPatternVariableScopes();
    } catch (const VHsys_unwindSignal&) {
        terminate = false;
    }
    if (terminate) {
        try {
            VHcfe_InitCompiler(request->expandMacros, request->poolOption,
                               request->debugInformation);
            VHcfe_programOptions options{request->functionTrace, request->defaultDownTranslation,
                                         request->scopeOption};
            TimeStamp(phaseCompile, 0);
            VHcfe_CompileProgram(request, &options);
            TimeStamp(phaseCompile, 1);
            // Errors that were reported without unwinding also get here, so the count has to be
            // tested before an image is written.
            if (ProgramErrors() == 0) {
                TimeStamp(phaseWrite, 0);
                VHcgn_WriteCompiledProgram(&request->output);
                TimeStamp(phaseWrite, 1);
            }
        } catch (const VHsys_unwindSignal&) {}
        // A separate try block lets termination run whether the compile ended normally or was
        // unwound.
        try {
            VHcfe_TermCompiler();
        } catch (const VHsys_unwindSignal&) {
            VHmpa_SetCompilerArena(nullptr);
        }
    }
    VHsys_RestoreHandlerFrame(&frame);
    int32_t finished = VHcfe_FinishCompile();
    TimeStamp(phaseCompiler, 1);
    if (!finished || ProgramErrors() != 0) return 1;
    VHsys_errorCore& core = VHsys_ErrorCore();
    // A limit of 0 switches this test off. With a limit of 10, a limitCount of 10 already returns
    // 1, even though the program error count is zero at this point.
    if (core.errorLimit && core.limitCount >= core.errorLimit) return 1;
    return 0;
}
