// The default external-text-entity code (see text_entity_defaults.h).
//
// Block A, the only rule of each missing DEFAULT list:
//
//       115 B  370
//
// Block B, with two local streams #EQ and #FILENAME:
//
//       29 2 0 E; the library shelves marked initialised; the current
//       entity; #SGML the current output
//       72 -> A1, A2                  a system identifier?
//   A1: 309 (system identifier)  136 -> C
//   A2: 71 -> A3, Z                   a public identifier?
//   A3: 309 (public identifier)  80  399 #LIBRARY -> A5, A4
//   A4: 80  399 #LIBVALUE -> A6, A7
//   A6: 249 #LIBVALUE^key  93 #SGML  136 -> X      the text itself
//   A7: 276 -> Z
//   A5: 348 #LIBRARY^key                           the library's file name
//    C: 378 #EQ; 90 (#EQ) -> C1, C2                the name as given
//   C1: scan the file #EQ through the repeat-scan function; 136 -> X
//   C2: 344 #LIBPATH  432 0 -> P2, P1              each #LIBPATH directory
//   P1: 298 1  342 #LIBPATH  298 1  146 0
//    P: 90 (#LIBPATH + #EQ) -> P3, P4
//   P3: #FILENAME := #LIBPATH + #EQ; 136 -> Q
//   P4: 196 -> Q, P5
//   P5: 8 1  136 -> P
//    Q: 288  289 1
//   P2: 288; #FILENAME set? (349 25 298 87) -> F1, F2
//   F2: scan the file #FILENAME; 136 -> X
//   F1: 206 #EQ  136 -> X                          the file is not found
//    Z: 126 (a declaration's base set or capacity set) -> X, Z1
//   Z1: 205                                        nothing names the text
//    X: 273  289 1  98 2 2  97  370
//    E: release  97  409
#include "compiler/codegen/text_entity_defaults.h"

#include <cstdint>

#include "compiler/codegen/code_buffers.h"
#include "compiler/codegen/emit.h"
#include "compiler/codegen/internal_functions.h"
#include "compiler/codegen/program_tables.h"
#include "compiler/codegen/rule_headers.h"
#include "compiler/codegen/scope_code.h"
#include "compiler/codegen/shelf_values.h"
#include "compiler/frontend/name_levels.h"
#include "compiler/frontend/scope_stack.h"
#include "compiler/frontend/shelf_declarations.h"
#include "compiler/frontend/symbol_table.h"

namespace {

constexpr int32_t M = VHcgn_mainCode;

// The DEFAULT lists of EXTERNAL-TEXT-ENTITY #IMPLIED, #CAPACITY, #CHARSET,
// #SYNTAX and #DTD.
constexpr uint32_t kDefaultLists[] = {17, 19, 21, 23, 25};

// The entity classes whose text may be read as empty when nothing names it:
// an external text entity that is a declaration's base character set or
// capacity set.
constexpr uint32_t kEmptyWhenUnnamed = 0x20003000u;

uint32_t BuiltinStream(uint32_t number) { return VHcgn_OperandWord(3, number - 1); }

void Op(VHvm_op opcode) { VHcgn_EmitOpcode(opcode, M); }
void Op1(VHvm_op opcode, uint32_t a) { VHcgn_EmitOpcode1(opcode, a, M); }
void Op2(VHvm_op opcode, uint32_t a, uint32_t b) { VHcgn_EmitOpcode2(opcode, a, b, M); }
uint32_t Here() { return VHcgn_GetMainCodePosition(); }
void Land(VHcgn_jumpChain chain) { VHcgn_PatchJumpChain(chain, Here(), M); }
VHcgn_jumpChain Jump() {
    VHcgn_jumpChain chain = 0;
    VHcgn_EmitOpcodeWithJumpSlot(VHop_Jump, &chain, M);
    return chain;
}

// Item S and shelf S of a built-in stream; the first word alone with a
// selector mode.
void BuiltinItem(VHvm_op opcode, uint32_t number) { Op2(opcode, BuiltinStream(number), 1); }
void BuiltinShelf(VHvm_op opcode, uint32_t number) { Op2(opcode, BuiltinStream(number), 11); }
void BuiltinSelected(VHvm_op opcode, uint32_t number, uint32_t mode) {
    Op2(opcode, BuiltinStream(number), mode);
}

// A branch on a whole built-in stream shelf.
void ShelfBranch(VHvm_op opcode, uint32_t number, VHcgn_jumpChain* first, VHcgn_jumpChain* second) {
    BuiltinShelf(opcode, number);
    // BuiltinShelf wrote the opcode and the two shelf words; the jump slots
    // follow.
    VHcgn_EmitJumpSlots(first, second, M);
}

struct LocalStream {
    uint32_t operand;
    uint32_t mode;
};

LocalStream DeclareLocalStream(const char* name, size_t length) {
    VHcfe_symbolEntry* entry = VHcfe_InternSymbol(name, length);
    VHcfe_AllocateLocalShelf(entry, 0, 1, 0, 1, 0, VHcfe_shelfStream, VHcfe_shelfStream, nullptr);
    VHcgn_shelfOperand o = VHcgn_EncodeShelfItemOperand(entry, VHcfe_shelfStream);
    return LocalStream{o.operand, o.mode};
}

void LocalItem(VHvm_op opcode, const LocalStream& s) { Op2(opcode, s.operand, s.mode); }

// A file named by the stream's text, scanned and fed to #SGML by the
// repeat-scan function.
void ScanFile(const LocalStream& name) {
    Op1(VHop_PushIntermediateStream, 2);
    LocalItem(VHop_WriteStreamValue, name);
    Op(VHop_BeginScanningContext);
    VHcfe_PushScopeItem(VHcfe_skPatternDomains);
    VHcfe_PushScopeItem(VHcfe_skPatternControl);
    VHcgn_EmitOpcode3(VHop_ScanNamedFile, 0xffffffffu, 13, 16, M);
    VHcgn_EmitRepeatScanCall(M);
    Op(VHop_EndScanningContext);
    VHcfe_PopScopeItems(VHcfe_skPatternControl, 1);
    VHcfe_PopScopeItems(VHcfe_skPatternDomains, 1);
}

// Block B; returns its start.
uint32_t EmitLookupBlock() {
    VHcgn_BeginCodeBlock();
    VHcfe_EnterScopeFrame();
    VHcfe_OpenNameLevel();
    const uint32_t start = Here();
    VHcgn_EmitOpcode3(VHop_PushFrame, 2, 0, 0, M);
    static constexpr char kEq[] = "#EQ";
    static constexpr char kFileName[] = "#FILENAME";
    const LocalStream eq = DeclareLocalStream(kEq, sizeof kEq - 1);
    const LocalStream fileName = DeclareLocalStream(kFileName, sizeof kFileName - 1);
    BuiltinShelf(VHop_MarkInitialised, VHcgn_stLibpath);
    BuiltinShelf(VHop_MarkInitialised, VHcgn_stLibrary);
    BuiltinShelf(VHop_MarkInitialised, VHcgn_stLibvalue);
    Op(VHop_PushCurrentEntity);
    BuiltinItem(VHop_PushStreamOutputSet, VHcgn_stSgml);
    VHcfe_PushStream();

    VHcgn_jumpChain a1 = 0, a2 = 0;
    VHcgn_EmitBranch1(VHop_TestHasSystemId, 0, &a1, &a2, M);
    Land(a1);
    Op2(VHop_PushEntityText, 0, 3);
    VHcgn_jumpChain toC = Jump();
    Land(a2);
    VHcgn_jumpChain a3 = 0, toZ = 0;
    VHcgn_EmitBranch1(VHop_TestHasPublicId, 0, &a3, &toZ, M);
    Land(a3);
    Op2(VHop_PushEntityText, 0, 2);
    Op(VHop_DupString);
    VHcgn_jumpChain a5 = 0, a4 = 0;
    ShelfBranch(VHop_BranchIfHasKey, VHcgn_stLibrary, &a5, &a4);
    Land(a4);
    Op(VHop_DupString);
    VHcgn_jumpChain a6 = 0, a7 = 0;
    ShelfBranch(VHop_BranchIfHasKey, VHcgn_stLibvalue, &a6, &a7);
    Land(a6);
    BuiltinSelected(VHop_WriteStreamValue, VHcgn_stLibvalue, 8);
    BuiltinItem(VHop_FeedSgmlStream, VHcgn_stSgml);
    VHcgn_jumpChain toX = Jump();
    Land(a7);
    VHcgn_jumpChain popped = 0;
    VHcgn_EmitOpcodeWithJumpSlot(VHop_PopStringAndJump, &popped, M);
    toZ = VHcgn_JoinJumpChains(toZ, popped, M);
    Land(a5);
    BuiltinSelected(VHop_PushStreamValue, VHcgn_stLibrary, 8);

    Land(toC);
    LocalItem(VHop_SetStreamFromString, eq);
    Op1(VHop_PushIntermediateStream, 2);
    LocalItem(VHop_WriteStreamValue, eq);
    VHcgn_jumpChain c1 = 0, c2 = 0;
    VHcgn_EmitBranch1(VHop_FileTest, 1, &c1, &c2, M);
    Land(c1);
    ScanFile(eq);
    toX = VHcgn_JoinJumpChains(toX, Jump(), M);

    Land(c2);
    BuiltinShelf(VHop_PushItemCount, VHcgn_stLibpath);
    VHcgn_jumpChain p2 = 0, p1 = 0;
    VHcgn_EmitBranch1(VHop_BranchIfEqualConstant, 0, &p2, &p1, M);
    Land(p1);
    VHcgn_EmitPushConstant(1, M);
    BuiltinSelected(VHop_PushItemReference, VHcgn_stLibpath, 5);
    VHcgn_EmitPushConstant(1, M);
    Op1(VHop_MarkIterating, 0);
    const uint32_t loop = Here();
    Op1(VHop_PushIntermediateStream, 2);
    BuiltinSelected(VHop_WriteStreamValue, VHcgn_stLibpath, 3);
    LocalItem(VHop_WriteStreamValue, eq);
    VHcgn_jumpChain p3 = 0, p4 = 0;
    VHcgn_EmitBranch1(VHop_FileTest, 1, &p3, &p4, M);
    Land(p3);
    Op1(VHop_PushOpenFrame, 2);
    Op(VHop_OpenFrameStream);
    Op(VHop_PushFrameStream);
    BuiltinSelected(VHop_WriteStreamValue, VHcgn_stLibpath, 3);
    LocalItem(VHop_WriteStreamValue, eq);
    Op(VHop_PopAndCloseOutputSet);
    LocalItem(VHop_SetStream, fileName);
    VHcgn_jumpChain toQ = Jump();
    Land(p4);
    VHcgn_jumpChain q = 0, p5 = 0;
    VHcgn_EmitBranch0(VHop_BranchIfEqualKeep, &q, &p5, M);
    toQ = VHcgn_JoinJumpChains(toQ, q, M);
    Land(p5);
    Op1(VHop_RepeatStep, 1);
    VHcgn_EmitOpcodeWithTarget(VHop_Jump, loop, M);
    Land(toQ);
    Op(VHop_PopCounter);
    Op1(VHop_PopReferences, 1);

    Land(p2);
    Op(VHop_PopCounter);
    LocalItem(VHop_PushStreamStatus, fileName);
    Op1(VHop_BitAndConstant, 4);
    VHcgn_EmitPushConstant(0, M);
    VHcgn_jumpChain f1 = 0, f2 = 0;
    VHcgn_EmitBranch0(VHop_BranchIfEqual, &f1, &f2, M);
    Land(f2);
    ScanFile(fileName);
    toX = VHcgn_JoinJumpChains(toX, Jump(), M);
    Land(f1);
    VHcgn_EmitOpcode3(VHop_ErrorEntityFileMissing, 0, eq.operand, eq.mode, M);
    // The handler goes on only when the run time's resolution found the
    // file.
    toX = VHcgn_JoinJumpChains(toX, Jump(), M);

    Land(toZ);
    VHcgn_jumpChain empty = 0, z1 = 0;
    VHcgn_EmitBranch2(VHop_TestEntityClass, 0, kEmptyWhenUnnamed, &empty, &z1, M);
    toX = VHcgn_JoinJumpChains(toX, empty, M);
    Land(z1);
    Op1(VHop_ErrorEntityUnresolved, 0);

    Land(toX);
    Op(VHop_PopOutputSet);
    VHcfe_PopStreams(1);
    Op1(VHop_PopReferences, 1);
    Op2(VHop_EndLocals, 2, 2);
    Op(VHop_PopFrame);
    Op(VHop_EndRuleBody);
    VHcgn_PatchInstructionOperands(VHop_PushFrame, start, 2, 0, Here());
    // The entity's cell is the dispatcher's, which takes it off when the
    // code ends, however it ends.
    VHcgn_EmitScopeReleaseCode(M);
    Op(VHop_PopFrame);
    Op(VHop_LeaveBody);
    VHcfe_CloseNameLevel();
    VHcfe_ClearScopeFrameMarks();
    VHcfe_LeaveScopeFrame(nullptr);
    VHcgn_EndCodeBlock();
    return start;
}

}  // namespace

void VHcgn_GenerateExternalTextEntityDefaults() {
    bool missing = false;
    for (uint32_t kind : kDefaultLists) missing = missing || VHcgn_FindRulesList(kind) == nullptr;
    if (!missing) return;
    // Block A, then block B right after it.
    VHcgn_BeginCodeBlock();
    const uint32_t a = Here();
    for (uint32_t kind : kDefaultLists) {
        if (VHcgn_FindRulesList(kind) != nullptr) continue;
        VHcgn_rulesList* list = VHcgn_GetRulesList(kind);
        list->rules.clear();
        list->rules.push_back(a);
        list->unconditional = 1;
        list->firstRule = 1;
    }
    const uint32_t operand = VHcgn_EmitOpcode(VHop_StartCodeInput, M) + 1;
    VHcgn_AppendCodeWord(0, M);
    Op(VHop_EndRuleBody);
    VHcgn_EndCodeBlock();
    const uint32_t b = EmitLookupBlock();
    VHcgn_WriteCodeWord(M, b, operand);
}
