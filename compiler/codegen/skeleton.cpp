// The program skeleton and the start-of-processing stream set-up.
#include "compiler/codegen/skeleton.h"

#include <cstring>
#include <tuple>

#include "compiler/codegen/code_buffers.h"
#include "compiler/codegen/codegen_support.h"
#include "compiler/codegen/constant_pool.h"
#include "compiler/codegen/context.h"
#include "compiler/codegen/document_functions.h"
#include "compiler/codegen/emit.h"
#include "compiler/codegen/markup_actions.h"
#include "compiler/codegen/program_tables.h"
#include "compiler/codegen/rule_headers.h"
#include "compiler/codegen/scope_code.h"
#include "compiler/codegen/text_entity_defaults.h"
#include "compiler/frontend/break_declarations.h"
#include "compiler/frontend/catch_declarations.h"
#include "compiler/frontend/declarations.h"
#include "compiler/frontend/keywords.h"
#include "compiler/frontend/parser.h"
#include "compiler/frontend/scope_stack.h"
#include "compiler/frontend/tokens.h"
#include "compiler/frontend/top_level.h"
#include "system/messages.h"
#include "system/support.h"
#include "vhsys.h"

namespace {

// The declared properties of one built-in stream (0 = not declared).
struct StreamProperties {
    // The fields hold front-end keyword numbers, not operand codes, which is why 0 can mean
    // undeclared. The KeywordToCode functions translate them when the stream code is emitted.
    uint32_t mode;
    uint32_t buffering;
    uint32_t referents;
    uint32_t domain;
};

// Indexes into Skeleton::streams; kStreamCount gives that array its size, so it has to stay last.
enum { kMainInput, kMainOutput, kProcessInput, kProcessOutput, kError, kStreamCount };

// One DEFAULTING text: a length and an offset into the constant pool. The separate present flag
// lets a text of length 0 still count as given.
struct TextDefault {
    bool present;
    uint32_t length;
    uint32_t offset;
};

// What the declaration parsers and the flag setters collect while the program is read. The
// generators below only read it, so it must be complete before VHcgn_GenerateProgramSkeleton runs.
struct Skeleton {
    StreamProperties streams[kStreamCount];
    TextDefault defaults[2];
    bool outputTargetFlag;
    bool functionTrace;
    // The program has MARKUP-ERROR rules; one of them reads the message's
    // additional information.
    bool errorRules;
    bool errorDetailRead;
};

Skeleton skeleton{};

// Maps a shelf type to the kind number in operand words, so a stream (type 4) becomes kind 3 and a
// switch (type 3) kind 4. Types 0 and 1 have no entry of their own, and a type above 5 would index
// past the end.
constexpr uint32_t kGlobalKind[6] = {
    0, 0, 1, 4, 3, 2};  // by shelf type: counter 2, switch 3, stream 4, opaque 5

// Built-in shelves are numbered from 1 but encoded from 0: stream number 1 becomes kind 3, index
// 0. A number of 0 would wrap round to the largest uint32_t, so callers must pass a real shelf
// number.
uint32_t Operand(uint32_t type, uint32_t number) {
    return VHcgn_OperandWord(kGlobalKind[type], number - 1);
}

// Item S and shelf S: the two operand words of a built-in shelf's current
// item and of the whole shelf.
void Item(uint32_t type, uint32_t number) {
    // Item and Shelf write operand words alone, so the opcode that owns them must have been
    // emitted immediately before. The second word tells the two forms apart: 1 for the item, 11
    // for the shelf.
    VHcgn_EmitWords2(Operand(type, number), 1, VHcgn_mainCode);
}
void Shelf(uint32_t type, uint32_t number) {
    VHcgn_EmitWords2(Operand(type, number), 11, VHcgn_mainCode);
}
void StreamItem(uint32_t number) { Item(VHcgn_typeStream, number); }
void StreamShelf(uint32_t number) { Shelf(VHcgn_typeStream, number); }

// NEW of an item of a built-in stream shelf with the string on top as its
// value (value kind 1, placement 2), taking its key from the string stack
// when keyed is 1.
void NewStreamItem(uint32_t number, uint32_t keyed) {
    // With keyed 1 the key has to be pushed before the value, since the value is expected on top.
    // SyntaxLibrary, for instance, pushes the public identifier first and the declaration second.
    VHcgn_EmitOpcode5(VHop_NewBuiltinItem, 1, Operand(VHcgn_typeStream, number), 1, 2, keyed,
                      VHcgn_mainCode);
}

void Op(VHvm_op opcode) { VHcgn_EmitOpcode(opcode, VHcgn_mainCode); }
void Op1(VHvm_op opcode, uint32_t a) { VHcgn_EmitOpcode1(opcode, a, VHcgn_mainCode); }
void Op2(VHvm_op opcode, uint32_t a, uint32_t b) {
    VHcgn_EmitOpcode2(opcode, a, b, VHcgn_mainCode);
}

uint32_t Here() { return VHcgn_GetMainCodePosition(); }

// A jump instruction whose target is not yet known: returns the operand offset.
uint32_t ForwardJump(VHvm_op opcode) {
    // The chain starts at 0, so what comes back describes this single jump and nothing earlier.
    // The caller must hand it to Land, or the jump keeps an unfilled target.
    VHcgn_jumpChain chain = 0;
    VHcgn_EmitOpcodeWithJumpSlot(opcode, &chain, VHcgn_mainCode);
    return chain;
}
// The target is the current end of the main code, so call it just before emitting the first
// instruction that the jump should reach.
void Land(uint32_t operand) { VHcgn_PatchJumpOperand(operand, Here(), VHcgn_mainCode); }

// The two-way branch (op, operands..., to first, to second).
void Branch1(VHvm_op opcode, uint32_t a, uint32_t* first, uint32_t* second) {
    // Neither outcome falls through by itself: both slots are operands of the instruction, and
    // both have to be landed, even the one whose code follows directly.
    VHcgn_EmitBranch1(opcode, a, first, second, VHcgn_mainCode);
}

void PushString(const char* text, uint32_t length) {
    uint32_t offset = 0;
    VHcgn_AddConstantString(text, length, &offset);
    Op2(VHop_PushText, length, offset);
}

// A code block attached to a rules list; the block begins here.
void BeginBlock(uint32_t kind, uint32_t placement) {
    // Opens the code block, hooks it into the rules list of the given kind, and starts a fresh
    // scope frame so that scope items recorded in the block stay separate from other blocks. Each
    // call needs a matching EndBlock.
    VHcgn_BeginCodeBlock();
    VHcgn_AttachCodeToRulesList(VHcgn_GetRulesList(kind), placement);
    VHcfe_EnterScopeFrame();
}

void EndBlock() {
    // Undoes BeginBlock in reverse order: the scope frame is left while its code block is still
    // open.
    VHcfe_LeaveScopeFrame(nullptr);
    VHcgn_EndCodeBlock();
}

void FirstCatchStub() { Op1(VHop_SetResumePosition, VHcfe_FirstCatchStubOffset()); }

// The markup translations, and programs of any type that parse markup.
bool MarkupTranslation(uint32_t type) {
    // Types 1 to 3 qualify by themselves. Types 4 and 5 qualify only when the front end reports a
    // markup translation, so this can hold where DocumentTranslation does not.
    return (type >= 1 && type <= 3) || VHcfe_MarkupTranslation() != 0;
}
bool DocumentTranslation(uint32_t type) { return type >= 1 && type <= 3; }

// Makes stream X the current output: OpenTargetList, (AddTarget, item X), (PushConstant, 0),
// (TargetModifier, 3), MakeNewOutputSet.
void MakeCurrentOutput(uint32_t stream) {
    // The skPSOs scope item is recorded only while the target list is being built. The stream item
    // pushed at the end outlives the call, so the caller has to pop it once the output is given up
    // or the block ends.
    Op(VHop_OpenTargetList);
    VHcfe_PushScopeItem(VHcfe_skPSOs);
    VHcgn_EmitOpcode(VHop_AddTarget, VHcgn_mainCode);
    StreamItem(stream);
    VHcgn_EmitPushConstant(0, VHcgn_mainCode);
    Op1(VHop_TargetModifier, 3);
    Op(VHop_MakeNewOutputSet);
    VHcfe_PopScopeItems(VHcfe_skPSOs, 1);
    VHcfe_PushStream();
}

void LanguageBlock() {
    Op(VHop_PushVersionText);
    VHcgn_EmitOpcode(VHop_SetStreamFromString, VHcgn_mainCode);
    StreamItem(VHcgn_stLanguageVersion);
    // The first operand is the kind number from kGlobalKind: 1 for counters, 4 for switches and 3
    // for streams. The second is how many built-in shelves of that kind there are.
    Op2(VHop_InitialiseFromCommandLine, 1, VHcgn_builtinCounterCount);
    Op2(VHop_InitialiseFromCommandLine, 4, VHcgn_builtinSwitchCount);
    Op2(VHop_InitialiseFromCommandLine, 3, VHcgn_builtinStreamCount);
    Op1(VHop_AttachCommandLineFiles, 20);
    VHcgn_EmitShelfFill(VHcgn_stCommandLineNames, 3);
}

void LanguageAndPlatformBlock() {
    BeginBlock(VHcgn_rkSystemStart, VHcgn_placeFront);
    FirstCatchStub();
    LanguageBlock();
    // The key goes on the string stack first and the platform name on top of it, the order that a
    // keyed NewStreamItem expects.
    PushString("os-class", 8);
    Op1(VHop_PushPlatformName, 1);
    NewStreamItem(VHcgn_stPlatformInfo, 1);
    Op(VHop_EndRuleBody);
    Op(VHop_EndRuleBody);
    EndBlock();
}

uint32_t MainModeCodeOf(const StreamProperties& p) { return VHcgn_MainModeKeywordToCode(p.mode); }

// Step 2 of the stream set-up: the input streams' modes and buffering.
void InputReconciliation() {
    // Both sets of properties are copies, so merging them below leaves the declared values in
    // skeleton untouched. Two variants are emitted and the choice is made at run time. With
    // arguments left in source 3 each stream keeps its own properties; with none left the two are
    // merged first.
    StreamProperties main = skeleton.streams[kMainInput];
    StreamProperties proc = skeleton.streams[kProcessInput];
    uint32_t toR = 0, toN = 0;
    Branch1(VHop_BranchIfArgumentsExhausted, 3, &toR, &toN);
    Land(toN);
    Op2(VHop_BindMainInput, VHcgn_ModeKeywordToCode(main.mode),
        VHcgn_BufferingKeywordToCode(main.buffering, 0));
    Op2(VHop_BindProcessInput, VHcgn_ModeKeywordToCode(proc.mode),
        VHcgn_BufferingKeywordToCode(proc.buffering, 0));
    uint32_t toJ = ForwardJump(VHop_Jump);
    Land(toR);
    // Only two declared and different values conflict; then #MAIN-INPUT wins. With main BUFFERED
    // and process UNBUFFERED, the unmerged variant above binds codes 16 and 15, while this one
    // emits a conflict report with 16 and binds 16 for both.
    bool bufferingDiffers =
        main.buffering != 0 && proc.buffering != 0 && main.buffering != proc.buffering;
    if (bufferingDiffers) {
        Op1(VHop_ReportInputModifierConflict, VHcgn_BufferingKeywordToCode(main.buffering, 0));
        proc.buffering = main.buffering;
    } else if (main.buffering == 0) {
        // A single declaration serves both streams. If neither is declared, the copy moves 0 to 0
        // and the buffering code falls back to 16.
        main.buffering = proc.buffering;
    } else if (proc.buffering == 0) {
        proc.buffering = main.buffering;
    }
    bool modeDiffers = main.mode != 0 && proc.mode != 0 && main.mode != proc.mode;
    if (modeDiffers) {
        // main.mode is non-zero here, so the choice of mode function makes no difference to the
        // code. The two differ only for an undeclared mode.
        Op1(VHop_ReportInputModifierConflict, VHcgn_MainModeKeywordToCode(main.mode));
        proc.mode = main.mode;
    } else if (main.mode == 0) {
        main.mode = proc.mode;
    } else if (proc.mode == 0) {
        proc.mode = main.mode;
    }
    Op2(VHop_BindMainInput, VHcgn_ModeKeywordToCode(main.mode),
        VHcgn_BufferingKeywordToCode(main.buffering, 0));
    Op2(VHop_BindProcessInput, VHcgn_ModeKeywordToCode(proc.mode),
        VHcgn_BufferingKeywordToCode(proc.buffering, 0));
    Land(toJ);
}

uint32_t MainOutputReferentsCode() {
    // Without a declaration the answer depends on whether referents are used anywhere, so it must
    // be asked after parsing has finished. Code 7 also decides whether VHcgn_EmitStreamSetup
    // writes the DEFAULTING texts.
    switch (skeleton.streams[kMainOutput].referents) {
    case VHcfe_kwREFERENTS_ALLOWED: return 7;
    case VHcfe_kwREFERENTS_DISPLAYED: return 11;
    case VHcfe_kwREFERENTS_NOT_ALLOWED: return 12;
    default: return VHcgn_ReferentsUsed() ? 7 : 12;
    }
}

// Opens #MAIN-OUTPUT, makes it current and opens #PROCESS-OUTPUT, with the
// given properties.
void OpenMainStreams(uint32_t type, const StreamProperties& main, const StreamProperties& proc) {
    // For types 3 and 4 the main output gets the extra modifier value 1024; for the others 0 makes
    // VHcgn_EmitStreamSetup leave that modifier out.
    uint32_t modifier = (type == 3 || type == 4) ? 1024 : 0;
    VHcgn_EmitStreamSetup(VHcgn_stMainOutput, 7, modifier, MainModeCodeOf(main),
                          VHcgn_BufferingKeywordToCode(main.buffering, 0),
                          MainOutputReferentsCode(), VHcgn_DomainKeywordToCode(main.domain));
    // Of the two streams only #MAIN-OUTPUT becomes current, so one stream item is left recorded
    // after each call.
    MakeCurrentOutput(VHcgn_stMainOutput);
    VHcgn_EmitStreamSetup(VHcgn_stProcessOutput, 5, 1026, MainModeCodeOf(proc),
                          VHcgn_BufferingKeywordToCode(proc.buffering, 0), 11,
                          VHcgn_DomainKeywordToCode(proc.domain));
}

void OutputStreams(uint32_t type) {
    // Prepares the built-in shelves first and then opens the streams, #ERROR last. The current
    // output it sets up stays recorded in the scope frame until StreamSetupBlock drops it.
    if (type != 4) {
        VHcgn_EmitOpcode(VHop_MarkInitialised, VHcgn_mainCode);
        StreamShelf(VHcgn_stLibpath);
        VHcgn_EmitOpcode(VHop_ClearShelf, VHcgn_mainCode);
        StreamShelf(VHcgn_stLibpath);
        VHcgn_EmitOpcode(VHop_MarkInitialised, VHcgn_mainCode);
        StreamShelf(VHcgn_stLibrary);
        VHcgn_EmitOpcode(VHop_ClearShelf, VHcgn_mainCode);
        StreamShelf(VHcgn_stLibrary);
        if (MarkupTranslation(type)) {
            VHcgn_EmitOpcode(VHop_MarkInitialised, VHcgn_mainCode);
            StreamShelf(VHcgn_stSgml);
            VHcgn_EmitOpcode(VHop_SetSpecialStreamShelf, VHcgn_mainCode);
            StreamShelf(VHcgn_stSgml);
            // The word is the last operand of the same instruction, so nothing may be emitted
            // between the shelf operands and it.
            VHcgn_EmitWord(2, VHcgn_mainCode);
        }
    }
    VHcgn_EmitOpcode(VHop_MarkInitialised, VHcgn_mainCode);
    StreamShelf(VHcgn_stAnonymous);
    VHcgn_EmitOpcode(VHop_SetSpecialStreamShelf, VHcgn_mainCode);
    StreamShelf(VHcgn_stAnonymous);
    VHcgn_EmitWord(1, VHcgn_mainCode);

    VHcgn_EmitStreamSetup(VHcgn_stSuppress, 8, 2, VHcgn_MainModeKeywordToCode(0), 0,
                          VHcgn_ReferentsUsed() ? 11 : 12, 0);

    if (VHcgn_DeclarationFirst()) {
        // Mode code 17 and the zeros are values for which VHcgn_EmitStreamSetup emits no modifier,
        // so this stream opens without mode, buffering, referents or domain settings.
        VHcgn_EmitStreamSetup(VHcgn_stUnattachedStream, 11, 0, 17, 0, 0, 0);
        MakeCurrentOutput(VHcgn_stUnattachedStream);
    } else {
        StreamProperties main = skeleton.streams[kMainOutput];
        StreamProperties proc = skeleton.streams[kProcessOutput];
        // Codes are compared rather than keywords, so an explicit default equals an undeclared
        // value. For example, main BUFFERED and process undeclared both give 16, and with equal
        // modes a single set-up is enough, without a run-time branch.
        bool same = VHcgn_BufferingKeywordToCode(main.buffering, 0) ==
                        VHcgn_BufferingKeywordToCode(proc.buffering, 0) &&
                    MainModeCodeOf(main) == MainModeCodeOf(proc);
        if (same) {
            OpenMainStreams(type, main, proc);
        } else {
            uint32_t toS = 0, toD = 0;
            // The properties differ, so both set-ups are emitted and the run-time test picks one.
            // The first target opens each stream with its own properties; the second opens them
            // after merging.
            VHcgn_EmitBranch0(VHop_BranchOnMainDestination, &toS, &toD, VHcgn_mainCode);
            Land(toS);
            OpenMainStreams(type, main, proc);
            VHcfe_PopStreams(1);  // both branches leave one current output open
            uint32_t toJ = ForwardJump(VHop_Jump);
            Land(toD);
            // As with the inputs, a lone declaration serves both streams and #MAIN-OUTPUT wins a
            // conflict. With main undeclared and process UNBUFFERED, the first variant uses 16 and
            // 15, and this one uses 15 for both.
            if (main.buffering == 0)
                main.buffering = proc.buffering;
            else if (proc.buffering == 0)
                proc.buffering = main.buffering;
            else if (main.buffering != proc.buffering) {
                Op1(VHop_BuiltinModifierConflict, VHcgn_BufferingKeywordToCode(main.buffering, 0));
                proc.buffering = main.buffering;
            }
            if (main.mode == 0)
                main.mode = proc.mode;
            else if (proc.mode == 0)
                proc.mode = main.mode;
            else if (main.mode != proc.mode) {
                Op1(VHop_BuiltinModifierConflict, MainModeCodeOf(main));
                proc.mode = main.mode;
            }
            OpenMainStreams(type, main, proc);
            Land(toJ);
        }
    }

    if (type == 3) {
        // Replaces the current output made above by the suppressing stream. The recorded stream
        // item is popped together with the emitted pop, because MakeCurrentOutput records a new
        // one and the count has to stay at one.
        Op(VHop_PopOutputSet);
        VHcfe_PopStreams(1);
        MakeCurrentOutput(VHcgn_stSuppress);
        VHcgn_EmitOpcode(VHop_SetStreamDomain, VHcgn_mainCode);
        StreamItem(VHcgn_stMainOutput);
        VHcgn_EmitWord(4, VHcgn_mainCode);
    }

    // The mode is fixed at 14, the text code, because VHcgn_ParseErrorStreamProperties accepts no
    // mode. Passing 1 for errorStream makes an undeclared buffering come out as 15, unbuffered.
    VHcgn_EmitStreamSetup(VHcgn_stError, 6, 1026, 14,
                          VHcgn_BufferingKeywordToCode(skeleton.streams[kError].buffering, 1), 11,
                          VHcgn_DomainKeywordToCode(skeleton.streams[kError].domain));
    Op(VHop_PushScope);
    VHcgn_EmitFrameDescriptor(VHcgn_mainCode);
}

void SyntaxLibrary() {
    VHcgn_EmitOpcode(VHop_MarkInitialised, VHcgn_mainCode);
    StreamShelf(VHcgn_stLibvalue);
    VHcgn_EmitOpcode(VHop_ClearShelf, VHcgn_mainCode);
    StreamShelf(VHcgn_stLibvalue);
    // Keys are the eight public identifiers of the concrete syntaxes, values
    // their syntax declarations, both in the catalogue's order.
    for (uint32_t i = 0; i < 8; ++i) {
        // The index is added to both base message numbers, so each group of eight must stay
        // consecutive in the catalogue; a message inserted into one group would pair identifiers
        // with the wrong declarations.
        const char* key = VHsys_GetMessageText(VHmsg_publicIdReferenceSyntax + i);
        uint32_t keyLength = static_cast<uint32_t>(std::strlen(key));
        uint32_t keyOffset = 0;
        VHcgn_AddConstantString(key, keyLength, &keyOffset);
        const char* value = VHsys_GetMessageText(VHmsg_concreteReferenceSyntax + i);
        uint32_t valueLength = static_cast<uint32_t>(std::strlen(value));
        uint32_t valueOffset = 0;
        VHcgn_AddConstantString(value, valueLength, &valueOffset);
        Op2(VHop_PushText, keyLength, keyOffset);
        Op2(VHop_PushText, valueLength, valueOffset);
        NewStreamItem(VHcgn_stLibvalue, 1);
    }
}

void StreamSetupBlock(uint32_t type) {
    BeginBlock(VHcgn_rkSystemStart, VHcgn_placeFront);
    FirstCatchStub();
    // The same test in OutputStreams opens just the unattached stream, so in that case neither the
    // main input nor the main output is bound here.
    if (!VHcgn_DeclarationFirst()) InputReconciliation();
    OutputStreams(type);
    // The runner modes depend on the translation type. The output target flag matters only for
    // types 1, 3 and 5; for types 2 and 4 it is not consulted.
    switch (type) {
    case 1:
    case 3:
    case 5:
        Op1(VHop_SetRunnerMode, 2);
        Op1(VHop_SetRunnerMode, 1);
        if (skeleton.outputTargetFlag) Op1(VHop_SetRunnerMode, 3);
        break;
    case 2: Op1(VHop_SetRunnerMode, 1); break;
    case 4: Op1(VHop_SetRunnerMode, 2); break;
    }
    // MARKUP-ERROR rules that never read the additional information get
    // only as much of it as the log keeps.
    if (skeleton.errorRules && !skeleton.errorDetailRead) Op1(VHop_SetRunnerMode, 4);
    if (MarkupTranslation(type)) {
        // An undeclared newline counts as one character here. A declared newline of two characters
        // takes the other path, where SgmlIn gets operand 1 and no string is pushed for it.
        bool oneCharacter = !VHcgn_NewlineDeclared() || VHcgn_NewlineLength() == 1;
        if (oneCharacter) {
            Op(VHop_PushCrLf);
            // Records the pushed string stream for the span of the SgmlIn instruction, so the
            // scope bookkeeping matches the run-time state while it is emitted.
            VHcfe_PushStream();
            Op1(VHop_SgmlIn, 0);
            VHcfe_PopStreams(1);
        } else {
            Op1(VHop_SgmlIn, 1);
        }
        if (VHcgn_NewlineDeclared()) {
            // The newline text for SgmlOut is the declared one if there is one, otherwise the
            // system's own. It is pushed with its length, so it needs no terminator in the
            // constant pool.
            PushString(VHcgn_NewlineText(), VHcgn_NewlineLength());
        } else {
            const char* lineEnd = VHsys_NewlineText();
            PushString(lineEnd, static_cast<uint32_t>(VHsys_NewlineLength()));
        }
        Op1(VHop_SgmlOut, 0);
    }
    if (type != 4) SyntaxLibrary();
    Op(VHop_EndRuleBody);
    // The current output is meant to outlast this block, so its record is dropped before EndBlock
    // leaves the scope frame, and no instruction to pop the output set is written here.
    VHcfe_PopStreams(VHcfe_TotalKindItems(VHcfe_skStreams));
    EndBlock();
}

void LibrarySetupBlock() {
    BeginBlock(VHcgn_rkSystemStart, VHcgn_placeBack);
    FirstCatchStub();
    VHcgn_EmitOpcode(VHop_MarkInitialised, VHcgn_mainCode);
    StreamShelf(VHcgn_stLibrary);
    // The loop takes the arguments of source 1 one at a time until none remain. Its start is noted
    // after the shelf has been marked initialised, so that step runs once.
    uint32_t loop = Here();
    uint32_t toE = 0, toB = 0;
    Branch1(VHop_BranchIfArgumentsExhausted, 1, &toE, &toB);
    Land(toB);
    Op1(VHop_NextArgument, 1);
    Op1(VHop_PickString, 1);
    uint32_t toK = 0, toV = 0;
    VHcgn_EmitOpcode(VHop_BranchIfHasKey, VHcgn_mainCode);
    StreamShelf(VHcgn_stLibrary);
    // Both jump slots are operands of the key test and have to follow its shelf words directly.
    VHcgn_EmitJumpSlots(&toK, &toV, VHcgn_mainCode);
    Land(toK);
    // A key already on the shelf has its item overwritten instead of gaining a second item, so for
    // a repeated key the last value given wins. The other branch creates a new keyed item.
    Op2(VHop_SetStreamFromString, Operand(VHcgn_typeStream, VHcgn_stLibrary), 8);
    VHcgn_EmitOpcodeWithTarget(VHop_Jump, loop, VHcgn_mainCode);
    Land(toV);
    NewStreamItem(VHcgn_stLibrary, 1);
    VHcgn_EmitOpcodeWithTarget(VHop_Jump, loop, VHcgn_mainCode);
    Land(toE);
    VHcgn_EmitShelfFill(VHcgn_stLibpath, 2);
    // Gives the switch its starting value. The prolog-in-error block turns it on, and
    // DocumentProcessorBlock tests it after the prolog has been parsed.
    VHcgn_EmitOpcode(VHop_SetSwitchFalse, VHcgn_mainCode);
    Item(VHcgn_typeSwitch, VHcgn_swPrologInError);
    Op(VHop_EndRuleBody);
    EndBlock();
}

void CountersBlock(uint32_t type) {
    BeginBlock(VHcgn_rkProcessStart, VHcgn_placeFront);
    FirstCatchStub();
    if (skeleton.functionTrace) {
        VHcgn_EmitOpcode(VHop_MarkInitialised, VHcgn_mainCode);
        StreamShelf(VHcgn_stFunctionTraceBuffer);
        VHcgn_EmitOpcode(VHop_ClearShelf, VHcgn_mainCode);
        StreamShelf(VHcgn_stFunctionTraceBuffer);
        VHcgn_EmitOpcode(VHop_PushItemValue, VHcgn_mainCode);
        Item(VHcgn_typeCounter, VHcgn_ctFunctionTraceDepth);
        VHcgn_EmitOpcode(VHop_SetItemConstant, VHcgn_mainCode);
        StreamShelf(VHcgn_stFunctionTraceBuffer);
        VHcgn_EmitWord(1, VHcgn_mainCode);
    }
    if (type != 4) {
        // One instruction takes all four counters as positional operands: error count, warning
        // count, error total, warning total. Changing the order would register them in each
        // other's places.
        VHcgn_EmitOpcode(VHop_RegisterBuiltinShelves, VHcgn_mainCode);
        Item(VHcgn_typeCounter, VHcgn_ctMarkupErrorCount);
        Item(VHcgn_typeCounter, VHcgn_ctMarkupWarningCount);
        Item(VHcgn_typeCounter, VHcgn_ctMarkupErrorTotal);
        Item(VHcgn_typeCounter, VHcgn_ctMarkupWarningTotal);
    }
    Op(VHop_EndRuleBody);
    EndBlock();
}

// The exit-segment convention: (381, t) here, the block, then X and 409 in
// the exit segment, which is then placed after the block.
void BeginExitBlock() { VHcgn_EmitExitSegmentMark(); }
void EndExitBlock() {
    // LeaveBody goes to the exit segment, so whatever clean-up a block needs must be written to
    // that segment before calling this.
    VHcgn_EmitOpcode(VHop_LeaveBody, VHcgn_exitSegment);
    VHcgn_PlaceExitSegment(0);
}

void FindStartBlock(uint32_t type) {
    BeginBlock(VHcgn_rkFindStart, VHcgn_placeFront);
    BeginExitBlock();
    // The scanning context opened here is closed by the code of VHcgn_GenerateFindEndCode or, on
    // the exit path, by the exit segments. The two scope items record it while the rest of the
    // block is generated.
    Op(VHop_BeginScanningContext);
    VHcfe_PushScopeItem(VHcfe_skPatternDomains);
    VHcfe_PushScopeItem(VHcfe_skPatternControl);
    Op(VHop_SelectFindTables);
    Op(VHop_ScanMainInput);
    // Type 1 sends the output of the find rules to the VHcgn_stSgml stream alone. Type 3 builds a
    // set with two targets, that stream and #MAIN-OUTPUT. Type 4 keeps the output that is already
    // current.
    if (type == 1) {
        VHcgn_EmitOpcode(VHop_PushStreamOutputSet, VHcgn_mainCode);
        StreamItem(VHcgn_stSgml);
        VHcfe_PushStream();
    } else if (type == 3) {
        Op(VHop_OpenTargetList);
        VHcfe_PushScopeItem(VHcfe_skPSOs);
        VHcgn_EmitOpcode(VHop_AddTarget, VHcgn_mainCode);
        StreamItem(VHcgn_stSgml);
        VHcgn_EmitOpcode(VHop_AddTarget, VHcgn_mainCode);
        StreamItem(VHcgn_stMainOutput);
        VHcgn_EmitPushConstant(1024, VHcgn_mainCode);
        Op1(VHop_TargetModifier, 3);
        Op(VHop_MakeNewOutputSet);
        VHcfe_PopScopeItems(VHcfe_skPSOs, 1);
        VHcfe_PushStream();
    }
    Op(VHop_PushScope);
    VHcgn_EmitFrameDescriptor(VHcgn_mainCode);
    Op(VHop_EndRuleBody);
    // The release code has to be generated while the stream and pattern items are still recorded;
    // the pops that follow only clear the bookkeeping before the scope frame is left.
    VHcgn_EmitScopeReleaseCode(VHcgn_exitSegment);
    EndExitBlock();
    VHcfe_PopStreams(VHcfe_TotalKindItems(VHcfe_skStreams));
    VHcfe_PopScopeItems(VHcfe_skPatternControl, 1);
    VHcfe_PopScopeItems(VHcfe_skPatternDomains, 1);
    EndBlock();
}

void FindBodyBlock(uint32_t type) {
    BeginBlock(VHcgn_rkFindBody, VHcgn_placeFront);
    BeginExitBlock();
    Op(VHop_Submit);
    VHcgn_EmitFrameDescriptor(VHcgn_mainCode);
    Op(VHop_EndRuleBody);
    // Mirrors FindStartBlock: types 1 and 3 have an output set to pop and types 1, 3 and 4 a
    // scanning context to end. Types 2 and 5 get no find-start block, so their exit segment holds
    // just LeaveBody.
    if (type == 1 || type == 3) VHcgn_EmitOpcode(VHop_PopOutputSet, VHcgn_exitSegment);
    if (type == 1 || type == 3 || type == 4)
        VHcgn_EmitOpcode(VHop_EndScanningContext, VHcgn_exitSegment);
    EndExitBlock();
    EndBlock();
}

void DocumentStartBlock(uint32_t parserKind) {
    BeginBlock(VHcgn_rkDocumentStart, VHcgn_placeFront);
    // Space for one instruction is kept at the top because the resume position, the clean-up code
    // after the rule body, is not known yet. It is patched below, once that code is about to be
    // emitted.
    uint32_t p = VHcgn_EmitPlaceholder(VHcgn_mainCode);
    VHcgn_EmitPushConstant(parserKind == 2 ? 1 : 0, VHcgn_mainCode);
    // Records the constant just pushed as a counter stack item. It stays recorded until the
    // clean-up code that releases the counters has been emitted.
    VHcfe_PushCounterStackItem();
    Op2(VHop_StartParse, parserKind, 1);
    Op(VHop_PushScope);
    VHcgn_EmitFrameDescriptor(VHcgn_mainCode);
    Op(VHop_EndRuleBody);
    VHcgn_PatchPlaceholderInstruction(VHop_SetResumePosition, p, Here());
    Op(VHop_EndParse);
    Op1(VHop_ReleaseCounters, 0);
    Op(VHop_LeaveBody);
    VHcfe_PopCounterStackItems(1);
    EndBlock();
}

void SimpleBlock(uint32_t kind, uint32_t placement, VHvm_op opcode, uint32_t type,
                 uint32_t number) {
    // Covers rules that need a single instruction on one built-in item, such as turning on the
    // prolog-in-error switch.
    BeginBlock(kind, placement);
    VHcgn_EmitOpcode(opcode, VHcgn_mainCode);
    Item(type, number);
    Op(VHop_EndRuleBody);
    EndBlock();
}

// Step 8: the document processor. The parse of the document runs in a frame
// of its own, fed straight from the input (type 2) or by the find rules
// (types 1 and 3); its content goes to the markup rules. A prolog in error
// ends the run with status 1.
void DocumentProcessorBlock(uint32_t type) {
    BeginBlock(VHcgn_rkDocumentProcessor, VHcgn_placeFront);
    // PushFrame is emitted with zero operands and its position kept, because its last operand is
    // the address of the final PopFrame and LeaveBody, which is patched in at the end.
    uint32_t d = Here();
    VHcgn_EmitOpcode3(VHop_PushFrame, 0, 0, 0, VHcgn_mainCode);
    // StartParseAction jumps to the parse code, while the instruction after it jumps over that
    // code. The parse code therefore runs only through the action's own target.
    uint32_t toParse = ForwardJump(VHop_StartParseAction);
    uint32_t over = ForwardJump(VHop_Jump);
    Land(toParse);
    uint32_t p = VHcgn_EmitPlaceholder(VHcgn_mainCode);
    // EXTERNAL-TEXT-ENTITY #DOCUMENT rules give the document through their
    // functions; without them the parse reads the input or the find rules'
    // output.
    if (const VHcgn_functionRecord* f = VHcgn_FindDocumentFunction()) {
        Op1(VHop_Call, f->ordinal);
        VHcgn_EmitFrameDescriptor(VHcgn_mainCode);
    } else {
        // Type 2 reads the input directly; types 1 and 3 take what the find rules produce.
        Op(type == 2 ? VHop_DirectInput : VHop_FindDriverInput);
    }
    Op(VHop_PrepareParse);
    VHcfe_EmitPatternDomainBlock(0, VHcgn_mainCode);
    VHcgn_jumpChain inError = 0, fine = 0;
    // The test comes after the prolog's patterns have been handed to the rules, so a
    // prolog-in-error rule has had its chance to set the switch. When it is on, the code pushes 1
    // and halts; otherwise it goes on to the end of the action.
    VHcgn_EmitOpcode(VHop_TestSwitch, VHcgn_mainCode);
    Item(VHcgn_typeSwitch, VHcgn_swPrologInError);
    VHcgn_EmitJumpSlots(&inError, &fine, VHcgn_mainCode);
    VHcgn_PatchJumpChain(inError, Here(), VHcgn_mainCode);
    VHcgn_EmitPushConstant(1, VHcgn_mainCode);
    Op1(VHop_Halt, 2);
    VHcgn_PatchJumpChain(fine, Here(), VHcgn_mainCode);
    Land(over);
    Op(VHop_EndRuleBody);
    Op(VHop_PopFrame);
    Op(VHop_EndRuleBody);
    // From here on is the clean-up that the placeholder refers to. It drops output sets and
    // counters left over from the parse before leaving the body.
    VHcgn_PatchPlaceholderInstruction(VHop_SetResumePosition, p, Here());
    Op1(VHop_ReleaseOutputSets, 0);
    Op1(VHop_ReleaseCounters, 0);
    Op(VHop_LeaveBody);
    VHcgn_PatchInstructionOperands(VHop_PushFrame, d, 0, 0, Here());
    Op(VHop_PopFrame);
    Op(VHop_LeaveBody);
    EndBlock();
}

// A default rule: the list's only code block, which begins here.
void BeginDefaultRule(uint32_t kind) {
    VHcgn_rulesList* list = VHcgn_GetRulesList(kind);
    // Unlike BeginBlock, this discards whatever rules the list held, so the new block is its only
    // entry, and firstRule is set to match. EndBlock closes it in the same way.
    list->rules.clear();
    VHcgn_BeginCodeBlock();
    VHcgn_AttachCodeToRulesList(list, VHcgn_placeBack);
    list->firstRule = 1;
    VHcfe_EnterScopeFrame();
}

// Makes an existing default rule the only rule of another list.
void ShareDefaultRule(uint32_t kind, uint32_t position) {
    VHcgn_rulesList* list = VHcgn_GetRulesList(kind);
    list->rules.clear();
    // No code is generated: the list points at the position of a block that already exists. It is
    // marked unconditional because the shared block starts with SucceedPattern and so accepts
    // every event.
    list->rules.push_back(position);
    list->unconditional = 1;
    list->firstRule = 1;
}

// A content rule: the content processed as plain text (or, for the marked
// sections whose content is markup, handed to the rules), with the rule's
// exit code.
uint32_t ContentDefaultRule(uint32_t kind, bool markup) {
    BeginDefaultRule(kind);
    // Taken after the block has begun and before its first instruction, so a list that shares the
    // rule enters at the SucceedPattern.
    uint32_t start = Here();
    Op(VHop_SucceedPattern);
    BeginExitBlock();
    if (markup)
        VHcfe_EmitPatternDomainBlock(8192, VHcgn_mainCode);
    else
        VHcex_EmitContentProcessing(1, VHcgn_mainCode);
    Op(VHop_EndRuleBody);
    VHcgn_EmitScopeReleaseCode(VHcgn_exitSegment);
    EndExitBlock();
    EndBlock();
    return start;
}

// Step 12: the default rules of the markup events the program leaves to
// them.
void MarkupDefaultRules(uint32_t type) {
    uint32_t features = *VHcfe_FeatureFlags();
    // Only type 3 gets this rule, and only if the program has no element rule. Its exit segment
    // ends the element rule after the scope release and before the LeaveBody that EndExitBlock
    // adds.
    if (type == 3 && !(features & VHcfe_featElementRule) && VHcfe_ProgramIsClean()) {
        BeginDefaultRule(VHcgn_rkImplied);
        Op(VHop_SucceedPattern);
        BeginExitBlock();
        VHcex_EmitContentProcessing(0, VHcgn_mainCode);
        Op(VHop_EndRuleBody);
        VHcgn_EmitScopeReleaseCode(VHcgn_exitSegment);
        VHcgn_EmitOpcode(VHop_EndElementRule, VHcgn_exitSegment);
        EndExitBlock();
        EndBlock();
    }
    if (type == 3 && !(features & VHcfe_featEntityRule) && VHcfe_ProgramIsClean()) {
        BeginDefaultRule(VHcgn_rkHashImplied);
        Op(VHop_SucceedPattern);
        Op(VHop_EndRuleBody);
        EndBlock();
    }
    VHcgn_GenerateExternalTextEntityDefaults();
    struct Pair {
        uint32_t first, implied;
        bool markup;
    };
    // Each row names the list for the program's own rules, the list that receives the default, and
    // whether the content is handed to the rules as markup. The flag also selects which shared
    // block a row uses.
    static constexpr Pair pairs[] = {
        {VHcgn_rkSgmlComment, VHcgn_rkSgmlCommentImplied, false},
        {VHcgn_rkMarkedIgnore, VHcgn_rkMarkedIgnoreImplied, false},
        {VHcgn_rkMarkedCdata, VHcgn_rkMarkedCdataImplied, true},
        {VHcgn_rkMarkedRcdata, VHcgn_rkMarkedRcdataImplied, true},
        {VHcgn_rkInvalidData, VHcgn_rkInvalidDataImplied, false},
    };
    uint32_t shared[2] = {0, 0};
    bool made[2] = {false, false};
    for (const Pair& pair : pairs) {
        VHcgn_rulesList* list = VHcgn_FindRulesList(pair.first);
        // No default is needed when the program has no rules for the event, or when one of them
        // already applies unconditionally.
        if (list == nullptr || list->unconditional) continue;
        int which = pair.markup ? 1 : 0;
        // At most two blocks are generated, one per flag value. If comment and ignored-section
        // rules both need a default, the first generates it and the second reuses its position.
        // The made flags are kept apart from the positions so that position 0 is not mistaken for
        // "none".
        if (made[which]) {
            ShareDefaultRule(pair.implied, shared[which]);
        } else {
            shared[which] = ContentDefaultRule(pair.implied, pair.markup);
            made[which] = true;
        }
    }
    VHcgn_rulesList* start = VHcgn_FindRulesList(VHcgn_rkIncludeStart);
    VHcgn_rulesList* end = VHcgn_FindRulesList(VHcgn_rkIncludeEnd);
    // A program with neither kind of include rule needs no defaults. As soon as it has one, the
    // other event must also have something to run.
    if (start == nullptr && end == nullptr) return;
    bool trivialMade = false;
    uint32_t trivial = 0;
    auto giveTrivial = [&](uint32_t kind) {
        // The first call generates the block and later calls share it, so include start and
        // include end together need one block at most.
        if (trivialMade) {
            ShareDefaultRule(kind, trivial);
            return;
        }
        BeginDefaultRule(kind);
        trivial = Here();
        Op(VHop_SucceedPattern);
        Op(VHop_EndRuleBody);
        EndBlock();
        trivialMade = true;
    };
    for (auto [list, kind, implied] :
         {std::tuple{start, VHcgn_rkIncludeStart, VHcgn_rkIncludeStartImplied},
          std::tuple{end, VHcgn_rkIncludeEnd, VHcgn_rkIncludeEndImplied}}) {
        // A missing list gets the rule as its main entry, while a list with only conditional rules
        // gets it in the implied list as a fallback. With only conditional include-start rules,
        // the block goes to the implied start list and the include-end list shares it.
        if (list == nullptr)
            giveTrivial(kind);
        else if (!list->unconditional)
            giveTrivial(implied);
    }
}

}  // namespace

// Clears all collected state, so declarations from an earlier compilation cannot leak into the
// next; it must run before any declaration is parsed.
void VHcgn_InitProgramSkeleton() { skeleton = Skeleton{}; }
void VHcgn_TermProgramSkeleton() { skeleton = Skeleton{}; }

// This flag and the two error ones below can only be turned on, and stay on until the skeleton is
// reset. The function trace flag follows its argument and can be turned off again.
void VHcgn_SetOutputTargetFlag() { skeleton.outputTargetFlag = true; }
void VHcgn_SetErrorRuleFlag() { skeleton.errorRules = true; }
void VHcgn_SetErrorDetailReadFlag() { skeleton.errorDetailRead = true; }
void VHcgn_SetFunctionTraceFlag(int32_t flag) { skeleton.functionTrace = flag != 0; }

uint32_t VHcgn_ModeKeywordToCode(uint32_t keyword) {
    // For the input streams an undeclared mode is binary, whatever the newline declaration says.
    if (keyword == 0 || keyword == VHcfe_kwBINARY_MODE) return 13;
    VHCGN_CHECK(VHcgn_modSkeleton, keyword == VHcfe_kwTEXT_MODE);
    return 14;
}

uint32_t VHcgn_MainModeKeywordToCode(uint32_t keyword) {
    if (keyword == VHcfe_kwBINARY_MODE) return 13;
    if (keyword == VHcfe_kwTEXT_MODE) return 14;
    VHCGN_CHECK(VHcgn_modSkeleton, keyword == 0);
    // An undeclared output mode is text, code 14, unless the program declares its own newline,
    // which makes it binary, code 13. The result can therefore change until all declarations have
    // been read.
    return VHcgn_NewlineDeclared() ? 13 : 14;
}

uint32_t VHcgn_BufferingKeywordToCode(uint32_t keyword, int32_t errorStream) {
    if (keyword == VHcfe_kwBUFFERED) return 16;
    if (keyword == VHcfe_kwUNBUFFERED) return 15;
    VHCGN_CHECK(VHcgn_modSkeleton, keyword == 0);
    // Undeclared #ERROR output is unbuffered (15) and other streams are buffered (16). An explicit
    // keyword overrides either default.
    return errorStream ? 15 : 16;
}

uint32_t VHcgn_DomainKeywordToCode(uint32_t keyword) {
    if (keyword == VHcfe_kwDOMAIN_FREE) return 4;
    VHCGN_CHECK(VHcgn_modSkeleton, keyword == 0);
    // 0 makes VHcgn_EmitStreamSetup write no domain modifier, while 4 is itself the modifier
    // number.
    return 0;
}

// Empties the shelf, then adds one unkeyed item for each remaining argument of the source, in the
// order they are taken. NextArgument leaves the string that NewStreamItem uses as the value. With
// no arguments the loop exits at once and the shelf stays empty.
void VHcgn_EmitShelfFill(uint32_t stream, uint32_t source) {
    VHcgn_EmitOpcode(VHop_MarkInitialised, VHcgn_mainCode);
    StreamShelf(stream);
    VHcgn_EmitOpcode(VHop_ClearShelf, VHcgn_mainCode);
    StreamShelf(stream);
    uint32_t loop = Here();
    uint32_t toE = 0, toB = 0;
    Branch1(VHop_BranchIfArgumentsExhausted, source, &toE, &toB);
    Land(toB);
    Op1(VHop_NextArgument, source);
    NewStreamItem(stream, 0);
    VHcgn_EmitOpcodeWithTarget(VHop_Jump, loop, VHcgn_mainCode);
    Land(toE);
}

void VHcgn_EmitStreamSetup(uint32_t stream, uint32_t kind, uint32_t modifier, uint32_t modeCode,
                           uint32_t bufferingCode, uint32_t referentsCode, uint32_t domainCode) {
    // Opens a frame, applies the modifiers one by one, then opens the stream. Values a modifier
    // needs are pushed just before it. A modifier, referents, buffering or domain code of 0, or a
    // mode code of 17, writes nothing for that setting.
    Op1(VHop_PushOpenFrame, kind);
    VHcfe_PushScopeItem(VHcfe_skOSOs);
    if (modifier != 0) {
        VHcgn_EmitPushConstant(modifier, VHcgn_mainCode);
        Op1(VHop_OpenModifier, 3);
    }
    if (referentsCode != 0) Op1(VHop_OpenModifier, referentsCode);
    if (kind == 7) {
        // The DEFAULTING texts matter only where referents are allowed. One text uses modifier 9,
        // two use modifier 10. The second is never present without the first, as
        // ReadReferentDefaults fills them in order.
        if (referentsCode == 7 && skeleton.defaults[0].present) {
            Op2(VHop_PushText, skeleton.defaults[0].length, skeleton.defaults[0].offset);
            if (skeleton.defaults[1].present) {
                Op2(VHop_PushText, skeleton.defaults[1].length, skeleton.defaults[1].offset);
                Op1(VHop_OpenModifier, 10);
            } else {
                Op1(VHop_OpenModifier, 9);
            }
        }
        uint32_t preferred = 0, maximum = 0;
        if (VHcfe_DeclaredBreakWidth(&preferred, &maximum)) {
            VHcgn_EmitPushConstant(preferred, VHcgn_mainCode);
            // A maximum of 0 means that only the preferred width was declared. In that case one
            // number is pushed with modifier 6; otherwise both are pushed, preferred first, with
            // modifier 5.
            if (maximum != 0) {
                VHcgn_EmitPushConstant(maximum, VHcgn_mainCode);
                Op1(VHop_OpenModifier, 5);
            } else {
                Op1(VHop_OpenModifier, 6);
            }
        }
    }
    if (modeCode != 17) Op1(VHop_OpenModifier, modeCode);
    if (bufferingCode != 0) Op1(VHop_OpenModifier, bufferingCode);
    if (domainCode == 4) {
        // For #MAIN-OUTPUT a free domain also needs the 1024 setting, which the caller passes as a
        // modifier only for types 3 and 4.
        if (kind == 7) {
            VHcgn_EmitPushConstant(1024, VHcgn_mainCode);
            Op1(VHop_OpenModifier, 3);
        }
        Op1(VHop_OpenModifier, 4);
    }
    // Kind 8, the suppressing stream, always gets modifier 4 whatever domain code was passed. Kind
    // 11, the unattached stream, gets none of these closing modifiers.
    if (kind == 8) {
        Op1(VHop_OpenModifier, 4);
        Op1(VHop_OpenModifier, 8);
    } else if (kind == 5 || kind == 6 || kind == 7 || kind == 9) {
        Op1(VHop_OpenModifier, 8);
    }
    VHcgn_EmitOpcode(VHop_OpenStream, VHcgn_mainCode);
    StreamItem(stream);
    VHcfe_PopScopeItems(VHcfe_skOSOs, 1);
}

void VHcgn_GenerateProgramSkeleton(uint32_t translationType, uint32_t parserKind, uint32_t,
                                   VHcgn_codeGenContext*) {
    uint32_t type = translationType;
    VHCGN_CHECK(VHcgn_modSkeleton, type >= 1 && type <= 5);
    // Every block enters and leaves a scope frame of its own, so none may be open when generation
    // starts. Several blocks go to the same rules list, so the order of the calls is part of the
    // result.
    VHcfe_CheckNoScopeFrame();
    VHcfe_FirstCatchStubOffset();  // the stubs exist before the blocks name them

    LanguageAndPlatformBlock();  // 1
    StreamSetupBlock(type);  // 2
    if (MarkupTranslation(type)) LibrarySetupBlock();  // 3
    CountersBlock(type);  // 4
    // The same three types are tested in VHcgn_GenerateFindEndCode, which closes what this block
    // opens; the two conditions have to change together.
    if (type == 1 || type == 3 || type == 4) FindStartBlock(type);  // 5
    FindBodyBlock(type);  // 6
    if (DocumentTranslation(type)) {
        DocumentStartBlock(parserKind);  // 7
        DocumentProcessorBlock(type);  // 8
        BeginBlock(VHcgn_rkDocumentEnd, VHcgn_placeBack);  // 9
        // Ends on the normal path the parse and the scope that DocumentStartBlock started.
        Op(VHop_EndParse);
        Op(VHop_PopScope);
        Op(VHop_EndRuleBody);
        Op(VHop_LeaveBody);
        EndBlock();
    }
    if (MarkupTranslation(type)) {
        SimpleBlock(VHcgn_rkSgmlDeclarationEnd, VHcgn_placeFront, VHop_OpenOnAppInfo,
                    VHcgn_typeStream,
                    VHcgn_stAppinfo);  // 10
        SimpleBlock(VHcgn_rkDtdStart, VHcgn_placeFront, VHop_OpenOnDocumentElementName,
                    VHcgn_typeStream,
                    VHcgn_stDoctype);  // 11
        MarkupDefaultRules(type);  // 12
    }
    if (DocumentTranslation(type))
        SimpleBlock(VHcgn_rkPrologInError, VHcgn_placeFront, VHop_SetSwitchTrue, VHcgn_typeSwitch,
                    VHcgn_swPrologInError);  // 13
    // The chain of the document functions ends in the default one.
    if (VHcgn_FindDocumentFunction() != nullptr) VHcgn_GenerateDefaultDocumentFunction();
}

void VHcgn_GenerateFindEndCode(uint32_t translationType) {
    uint32_t type = translationType;
    VHCGN_CHECK(VHcgn_modSkeleton, type >= 1 && type <= 5);
    // Types 2 and 5 have no find-start block, so there is nothing to close.
    if (type != 1 && type != 3 && type != 4) return;
    BeginBlock(VHcgn_rkFindEnd, VHcgn_placeBack);
    BeginExitBlock();
    if (type == 1 || type == 3) {
        Op(VHop_PopOutputSet);
        // The output set was opened by FindStartBlock, in another scope frame, so there is no item
        // here to pop. Its kind is marked as touched instead, as are the two pattern kinds below,
        // before the release code is generated.
        VHcfe_MarkScopeKindTouched(VHcfe_skStreams);
    }
    Op(VHop_EndScanningContext);
    VHcfe_MarkScopeKindTouched(VHcfe_skPatternDomains);
    VHcfe_MarkScopeKindTouched(VHcfe_skPatternControl);
    Op(VHop_PopScope);
    Op(VHop_EndRuleBody);
    VHcgn_EmitScopeReleaseCode(VHcgn_exitSegment);
    EndExitBlock();
    EndBlock();
}

// DECLARE properties of the built-in streams.

namespace {

const char* KeywordText(uint32_t keyword) { return VHcfe_KeywordName(keyword); }

// Records one property in its group; a group already declared is error 2092
// (a second DOMAIN-FREE only a warning). The later value replaces the earlier.
void RecordProperty(uint32_t* slot, uint32_t keyword, const char* streamName, const char* groupText,
                    bool warningOnly) {
    // Only non-zero is tested, so repeating the very same keyword is reported too. BUFFERED
    // followed by UNBUFFERED is reported and leaves UNBUFFERED in force.
    if (*slot != 0) {
        char text[256];
        if (warningOnly)
            VHsys_FormatBounded(text, sizeof text, "%s %s %s ", streamName,
                                KeywordText(VHcfe_kwHAS), KeywordText(keyword));
        else
            VHsys_FormatBounded(text, sizeof text, "%s %s %s", streamName, KeywordText(VHcfe_kwHAS),
                                groupText);
        if (warningOnly)
            VHcfe_WarnRepeatedDeclaration(text);
        else
            VHcfe_ReportRepeatedDeclaration(text);
    }
    *slot = keyword;
}

bool IsMode(uint32_t k) { return k == VHcfe_kwTEXT_MODE || k == VHcfe_kwBINARY_MODE; }
bool IsBuffering(uint32_t k) { return k == VHcfe_kwBUFFERED || k == VHcfe_kwUNBUFFERED; }
bool IsReferents(uint32_t k) {
    return k == VHcfe_kwREFERENTS_ALLOWED || k == VHcfe_kwREFERENTS_DISPLAYED ||
           k == VHcfe_kwREFERENTS_NOT_ALLOWED;
}

void ReportChoices(std::initializer_list<uint32_t> keywords) {
    // Builds the list of expected words piece by piece, with the separator chosen by position and
    // total. Two keywords give 'A' or 'B'; three give 'A', 'B', or 'C'.
    char text[512] = "";
    size_t n = keywords.size();
    size_t i = 0;
    size_t used = 0;
    for (uint32_t k : keywords) {
        const char* sep = i == 0 ? "" : (n == 2 ? " or " : (i + 1 == n ? ", or " : ", "));
        used += VHsys_FormatBounded(text + used, sizeof text - used, "%s'%s'", sep, KeywordText(k));
        ++i;
    }
    VHcfe_ReportExpecting(text);
}

// DEFAULTING {a [, b]}: the texts written for referents of #MAIN-OUTPUT that
// have no value, kept in the constant pool.
void ReadReferentDefaults() {
    // Entered with DEFAULTING as the current token, which is consumed here.
    VHcfe_AcceptToken();
    VHcfe_ExpectToken(VHcfe_tokOpenBrace);
    for (int i = 0; i < 2; ++i) {
        const char* text = nullptr;
        size_t length = 0;
        if (!VHcfe_ReadConstantString(&text, &length)) {
            VHcfe_ReportExpecting("a constant string expression");
            // The loop is left after the report, but a first text already read is kept and the
            // closing brace is still expected, so parsing goes on from there.
            break;
        }
        TextDefault& d = skeleton.defaults[i];
        d.present = true;
        d.length = static_cast<uint32_t>(length);
        VHcgn_AddConstantString(text, d.length, &d.offset);
        // The second text is optional: without a comma after the first, the loop stops and
        // defaults[1] stays absent.
        if (i == 0 && !VHcfe_TokenIsCharacter(',')) break;
        if (i == 0) VHcfe_AcceptToken();
    }
    VHcfe_ExpectToken(VHcfe_tokCloseBrace);
}

}  // namespace

void VHcgn_ParseMainOutputProperties(VHcgn_codeGenContext*) {
    // Handles one property per call. The keyword is consumed only when it is recognised; after a
    // choices error it stays the current token.
    VHcfe_ExpectKeyword(VHcfe_kwHAS);
    StreamProperties& p = skeleton.streams[kMainOutput];
    uint32_t k = VHcfe_CurrentKeyword();
    const char* name = KeywordText(VHcfe_kwH_MAIN_OUTPUT);
    if (IsMode(k)) {
        RecordProperty(&p.mode, k, name, "<text/binary mode>", false);
    } else if (IsBuffering(k)) {
        RecordProperty(&p.buffering, k, name, "<buffered/unbuffered>", false);
    } else if (IsReferents(k)) {
        RecordProperty(&p.referents, k, name, "<referents status>", false);
        // Allowing or displaying referents counts as using them, which also affects the referents
        // code of the suppressing stream.
        if (k != VHcfe_kwREFERENTS_NOT_ALLOWED) VHcgn_SetReferentsUsed();
        if (k == VHcfe_kwREFERENTS_ALLOWED) {
            VHcfe_AcceptToken();
            if (VHcfe_TestKeyword(VHcfe_kwDEFAULTING, VHcfe_lookupQuiet)) ReadReferentDefaults();
            // The keyword was already consumed in order to look for DEFAULTING, so returning here
            // avoids skipping a further token at the end.
            return;
        }
    } else if (k == VHcfe_kwDOMAIN_FREE) {
        RecordProperty(&p.domain, k, name, "", true);
    } else {
        ReportChoices({VHcfe_kwREFERENTS_ALLOWED, VHcfe_kwREFERENTS_DISPLAYED,
                       VHcfe_kwREFERENTS_NOT_ALLOWED, VHcfe_kwBINARY_MODE, VHcfe_kwTEXT_MODE});
        return;
    }
    VHcfe_AcceptToken();
}

void VHcgn_ParseErrorStreamProperties(VHcgn_codeGenContext*) {
    VHcfe_ExpectKeyword(VHcfe_kwHAS);
    uint32_t k = VHcfe_CurrentKeyword();
    // Buffering is the only property #ERROR can be given, so no other group is looked at.
    if (!IsBuffering(k)) {
        ReportChoices({VHcfe_kwBUFFERED, VHcfe_kwUNBUFFERED});
        return;
    }
    RecordProperty(&skeleton.streams[kError].buffering, k, KeywordText(VHcfe_kwH_ERROR),
                   "<buffered/unbuffered>", false);
    VHcfe_AcceptToken();
}

void VHcgn_ParseBuiltinStreamProperties(VHcgn_codeGenContext*, uint32_t keyword) {
    int index = keyword == VHcfe_kwH_MAIN_INPUT       ? kMainInput
                : keyword == VHcfe_kwH_PROCESS_INPUT  ? kProcessInput
                : keyword == VHcfe_kwH_PROCESS_OUTPUT ? kProcessOutput
                                                      : -1;
    // A keyword for any other stream yields -1, which would index before the array, so it is
    // stopped here. #MAIN-OUTPUT and #ERROR have parsers of their own.
    VHCGN_CHECK(VHcgn_modSkeleton, index >= 0);
    VHcfe_ExpectKeyword(VHcfe_kwHAS);
    StreamProperties& p = skeleton.streams[index];
    uint32_t k = VHcfe_CurrentKeyword();
    const char* name = KeywordText(keyword);
    if (IsMode(k)) {
        RecordProperty(&p.mode, k, name, "<text/binary mode>", false);
    } else if (IsBuffering(k)) {
        RecordProperty(&p.buffering, k, name, "<buffered/unbuffered>", false);
    } else if (k == VHcfe_kwDOMAIN_FREE && index == kProcessOutput) {
        // Accepted and ignored for #PROCESS-OUTPUT.
    } else {
        // The messages differ because DOMAIN-FREE is accepted for #PROCESS-OUTPUT but not for the
        // two input streams.
        if (index == kProcessOutput)
            ReportChoices({VHcfe_kwBINARY_MODE, VHcfe_kwTEXT_MODE, VHcfe_kwBUFFERED,
                           VHcfe_kwUNBUFFERED, VHcfe_kwDOMAIN_FREE});
        else
            ReportChoices(
                {VHcfe_kwBINARY_MODE, VHcfe_kwTEXT_MODE, VHcfe_kwBUFFERED, VHcfe_kwUNBUFFERED});
        return;
    }
    VHcfe_AcceptToken();
}
