// What the parsers of markup operands (compiler/expressions/markup_operands.cpp)
// and their code (markup_code.cpp) share: the node kinds of qualifiers and
// counts, the parsers the code of USING and %v reads with, and the name of
// an attribute reference.
#pragma once

#include <cstdint>

#include "compiler/expressions/nodes.h"

struct VHcgn_codeGenContext;
struct VHcfe_markupName;

namespace VHcex_markup {

using Node = VHcptt_expressionNode;

// Qualifier kinds.
enum : uint32_t {
    qAncestor = 76,
    qCurrentElement = 98,
    qDoctype = 105,
    qElement = 110,
    qOpenElement = 151,
    qParent = 154,
    qPreparent = 157,
};

// NUMBER OF CURRENT ELEMENTS and NUMBER OF CURRENT SUBDOCUMENTS: the node
// of the levels counted, and what its word 2 names.
constexpr uint32_t kCurrentLevels = 98;
constexpr uintptr_t kElementLevels = 111;
constexpr uintptr_t kSubdocumentLevels = 175;

// ITEM OF an attributes set: the position of the attribute its key selects.
constexpr uint32_t kItemOfSet = 132 + 1000;

// The node of a stream shelf reference.
constexpr uint32_t kStreamReference = 172;

// Parsers (markup_operands.cpp).
Node* NewNode(uint32_t kind);
bool Keyword(uint32_t keyword);
bool Accept(uint32_t keyword);
const char* ConstructName();
Node* AttributeReference(VHcgn_codeGenContext* context);
Node* DataAttributeReference(VHcgn_codeGenContext* context);
Node* AttributeSet(uint32_t selector);
Node* FilteredSet(uint32_t keyword);
bool IsSet(const Node* node);

// The name of an attribute reference (markup_code.cpp).
VHcfe_markupName* NameOf(const Node* reference);

}  // namespace VHcex_markup
