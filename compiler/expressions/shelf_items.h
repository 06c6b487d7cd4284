// Shelf item references in expressions: the indexers ([n], {key}, ITEM,
// KEY, @, ^, LASTMOST), shelf names as operands (with HAS KEY / HASNT KEY
// after them), and the operands ITEM OF, KEY OF and NUMBER OF.
#pragma once

#include <cstdint>

#include "compiler/expressions/nodes.h"
#include "compiler/frontend/keyword_table.h"

struct VHcgn_codeGenContext;

// Selector nodes: 131 item by number (w1 the number), 133 item by key
// (w1 the key), 135 the last item. Null when no indexer follows and none is
// required; a required one missing is reported and becomes item 1.
VHcptt_expressionNode* VHcex_ParseIndexer(VHcgn_codeGenContext* context, int required);
// The selection of item 1 (node 131 over the literal 1).
VHcptt_expressionNode* VHcex_NewFirstItemSelector();

// A shelf name as an operand: node 96 (counter), 172 (stream) or 179
// (switch) with w1 the symbol entry, w3 the indexer, w4 and w5 the type;
// or a HAS KEY test (215: w1 the reference kind, w2 the symbol, w3 the key).
// Null when the current token is not a shelf name.
VHcptt_expressionNode* VHcex_ParseShelfOperand(VHcgn_codeGenContext* context, uint32_t* type);

// The role handlers of ITEM (OF), KEY (OF) and NUMBER (OF), NUMBER-OF; null
// for other keywords.
VHcfe_roleHandler VHcex_ShelfPrimaryHandlerOf(uint32_t keyword);

struct VHcfe_symbolEntry;
// The next shelf operand was led by COUNTER, SWITCH or STREAM (the type
// given), so it may be followed by the tests of its type.
void VHcex_ExpectKeywordLedShelf(uint32_t type);
// A reference to a shelf (or its selected item) of the type: node 96 for a
// counter, 179 for a switch, 172 for a stream, 149 for an opaque shelf.
VHcptt_expressionNode* VHcex_MakeShelfReference(VHcfe_symbolEntry* entry, uint32_t type,
                                                VHcptt_expressionNode* indexer);
// The target of a shelf action: a shelf name and its optional indexer.
// False after a report (the name was not a shelf).
bool VHcex_ParseShelfTarget(VHcgn_codeGenContext* context, VHcfe_symbolEntry** entry,
                            uint32_t* type, VHcptt_expressionNode** indexer);
