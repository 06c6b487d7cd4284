// Referent operands of expressions: REFERENT and SILENT-REFERENT names,
// REFERENTS ITEM n (or REFERENTS {name}) and THIS REFERENT; how they are read
// and the code that writes or reads them.
#pragma once

#include <cstdint>

#include "compiler/expressions/nodes.h"
#include "compiler/frontend/keyword_table.h"
#include "opcodes.h"

struct VHcgn_codeGenContext;
struct VHcptt_expressionNode;

// Node kinds of referent operands.
enum : uint32_t {
    VHcgn_nodeReferent = VHcex_nodeReferent,  // w1 the name, w2 1 referent / 2 silent referent
    VHcgn_nodeReferentsItem =
        VHcex_nodeReferentsItem,  // w1 the selector: w2 17 by number (w1 a counter), 18 by name (w1 a string)
    VHcgn_nodeThisReferent = VHcex_nodeThisReferent,  // w1 162, w2 the depth of its item reference
    VHcgn_nodeReferentAttached =
        VHcex_nodeReferentAttached,  // child 1 the referent (node 164 or 181)
    VHcgn_nodeReferentsHasKey = VHcex_nodeReferentsHasKey,  // child 1 the key string
};
// Word 3 of nodes 164 and 181: what is read of the referent: 0 its value,
// 1 its name, 2 the number of referents, 3 its item number.

// Their operand words by field name (VHcex_Word, VHcex_Child, VHcex_SetChild).
enum VHcgn_referentField : int {
    VHcgn_fReferentName = 1,  // Referent: the name string
    VHcgn_fReferentMode = 2,  // Referent: 1 REFERENT, 2 SILENT-REFERENT
    VHcgn_fSelector = 1,  // ReferentsItem: the name or number that selects it
    VHcgn_fSelectorKind = 2,  // ReferentsItem: 17 by number, 18 by name
    VHcgn_fThisKind = 1,  // ThisReferent: the referent node kind (162)
    VHcgn_fThisDepth = 2,  // ThisReferent: the depth of its item reference
    VHcgn_fWhat = 3,  // ReferentsItem, ThisReferent: what is read
    VHcgn_fReferentTested = 1,  // ReferentAttached: the referent
    VHcgn_fHasKeyKey = 1,  // ReferentsHasKey: the key string
};

// The operand handler of a keyword that leads a referent operand, or null.
VHcfe_roleHandler VHcex_ReferentPrimaryHandlerOf(uint32_t keyword);
// After OF (KEY OF 1, NUMBER OF 2, ITEM OF 3): a REFERENTS item or THIS
// REFERENT, or null when the current token leads neither.
VHcptt_expressionNode* VHcex_ParseReferentObject(VHcgn_codeGenContext* context, uint32_t what);
bool VHcgn_IsReferentNode(uint32_t kind);
// REPEAT OVER REFERENTS: the count of the innermost scope's referents, the
// binding of the first referent (THIS REFERENT in the body), and the end of
// the body.
void VHcgn_EmitRepeatedReferentsCount(int32_t segment);
void VHcgn_EmitRepeatedReferentsBinding(int32_t segment);
void VHcgn_EndRepeatedReferents();
void VHcgn_GenerateReferentValue(VHcptt_expressionNode* node, uint32_t request,
                                 VHcgn_codeGenContext* context);
// Emits a referent operand's two words after an opcode (the selector code is
// emitted first): kind 17 with a counter on the stack, 18 with a name string.
void VHcgn_EmitReferentSelector(VHcptt_expressionNode* itemNode, VHvm_op opcode,
                                VHcgn_codeGenContext* context);
// The branch code of REFERENTS HAS KEY and of a referent's IS ATTACHED test;
// false when the node is neither.
bool VHcgn_GenerateReferentTest(VHcptt_expressionNode* test, VHcgn_codeGenContext* context,
                                uint32_t* whenTrue, uint32_t* whenFalse);
