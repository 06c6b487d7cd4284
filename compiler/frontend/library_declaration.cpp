// The LIBRARY declaration (see library_declaration.h).
//
// Each pair becomes, in a code block of its own at the back of the
// SYSTEM-START rules: the public identifier pushed as the key; when #LIBRARY
// has the key already, its item is set to the system identifier, else a new
// keyed item holding it is added.
#include "compiler/frontend/catch_declarations.h"
#include "compiler/frontend/library_declaration.h"

#include "compiler/codegen/code_buffers.h"
#include "compiler/codegen/constant_pool.h"
#include "compiler/codegen/context.h"
#include "compiler/codegen/emit.h"
#include "compiler/codegen/literal_operands.h"
#include "compiler/codegen/program_tables.h"
#include "compiler/codegen/rule_headers.h"
#include "compiler/codegen/values.h"
#include "compiler/expressions/constant_values.h"
#include "compiler/expressions/string_operands.h"
#include "compiler/frontend/parser.h"
#include "compiler/frontend/scope_stack.h"
#include "compiler/frontend/tokens.h"

namespace {

// Compiles pairs of constant strings into start-up code that fills a shelf. All pairs of one
// declaration share a single code block and scope frame, opened once the first token proves to be
// a string and closed after the loop. Each pair is parsed and checked in full before its code is
// emitted, so a rejected pair adds no set or insert code and the loop can go on to the next one.
constexpr int32_t M = VHcgn_mainCode;
// The predefined stream #LIBRARY: global stream shelves are operand kind 3,
// numbered from 0.
constexpr uint32_t kLibraryOperand = VHcgn_OperandWord(3, VHcgn_stLibrary - 1);

bool AtString() { return VHcfe_TokenKindIs(VHcfe_tokString) != 0; }

}  // namespace

void VHcfe_CompileLibraryDeclaration(VHcgn_codeGenContext* context) {
    if (!AtString()) {
        VHcfe_ReportExpecting("a string for the library rule's public name");
        // Nothing has been opened yet, so this exit needs none of the closing calls at the end.
        VHcfe_SkipToNextRule();
        return;
    }
    VHcgn_BeginCodeBlock();
    VHcgn_AttachCodeToRulesList(VHcgn_GetRulesList(VHcgn_rkSystemStart), VHcgn_placeBack);
    VHcfe_EnterScopeFrame();
    VHcgn_EmitOpcode1(VHop_SetResumePosition, VHcfe_FirstCatchStubOffset(), M);
    // The operands are parsed in a frame of their own, directed at the main code segment.
    VHcgn_compileFrame frame{};
    VHcgn_SetFrameSegment(&frame, M);
    frame.word[VHcgn_frameEmissionMode] = VHcgn_emitKeep;
    VHcgn_actionInfo info{};
    VHcgn_codeGenContext pairContext{&frame, &info};
    (void)context;
    while (AtString()) {
        VHcptt_expressionNode* publicId = VHcex_ParseStringOperand(&pairContext);
        const char* key = nullptr;
        size_t keyLength = 0;
        // A key that is not constant does not stop the pair here: its system identifier must still
        // be read, or the next turn would take it for a public one.
        bool constantKey = VHcex_ConstantStringOf(publicId, &key, &keyLength) != 0;
        if (!constantKey)
            VHcfe_ReportSyntaxError(
                "Public identifiers in LIBRARY rules must be constant strings.");
        if (!AtString()) {
            VHcfe_ReportExpecting("a string for the library rule's system name");
            // Leaves the loop rather than the function, so that the rule body, scope frame and
            // code block are still closed.
            break;
        }
        VHcptt_expressionNode* systemId = VHcex_ParseStringOperand(&pairContext);
        const char* value = nullptr;
        size_t valueLength = 0;
        if (!VHcex_ConstantStringOf(systemId, &value, &valueLength)) {
            VHcfe_ReportSyntaxError(
                "System identifiers may not contain dynamic string expressions.");
            continue;
        }
        if (valueLength == 0) {
            VHcfe_ReportSyntaxError("System identifiers must contain at least one character.");
            continue;
        }
        // Once an error has been reported no more pairs are emitted, but parsing goes on so that
        // later mistakes are reported too.
        if (!constantKey || !VHcfe_ProgramIsClean()) continue;
        uint32_t valueOffset = 0;
        // Pooled once; both arms below push the text by this offset and length.
        VHcgn_AddConstantString(value, valueLength, &valueOffset);
        VHcgn_literal literal;
        literal.kind = VHcgn_nodeString;
        literal.text.assign(key, keyLength);
        VHcgn_GenerateLiteralValue(literal, VHcgn_asString, &pairContext);
        // The key is needed twice, by the test and by the store that follows it.
        VHcgn_EmitOpcode(VHop_DupString, M);
        VHcgn_jumpChain has = 0, hasnt = 0;
        VHcgn_EmitBranch2(VHop_BranchIfHasKey, kLibraryOperand, 11, &has, &hasnt, M);
        VHcgn_PatchJumpChain(has, VHcgn_GetMainCodePosition(), M);
        VHcgn_EmitOpcode2(VHop_PushText, static_cast<uint32_t>(valueLength), valueOffset, M);
        VHcgn_EmitOpcode2(VHop_SetStreamFromString, kLibraryOperand, 8, M);
        VHcgn_jumpChain done = 0;
        // Carries the arm for an existing key past the arm that adds a new item.
        VHcgn_EmitOpcodeWithJumpSlot(VHop_Jump, &done, M);
        VHcgn_PatchJumpChain(hasnt, VHcgn_GetMainCodePosition(), M);
        VHcgn_EmitOpcode2(VHop_PushText, static_cast<uint32_t>(valueLength), valueOffset, M);
        VHcgn_EmitOpcode5(VHop_NewBuiltinItem, 1, kLibraryOperand, 1, 2, 1, M);
        VHcgn_PatchJumpChain(done, VHcgn_GetMainCodePosition(), M);
        VHcfe_PopStringStackItems(1);
    }
    // Closing runs in reverse of opening: rule body, then scope frame, then code block.
    VHcgn_EmitOpcode(VHop_EndRuleBody, M);
    VHcfe_LeaveScopeFrame(nullptr);
    VHcgn_EndCodeBlock();
}
