// Input sources as operands (see input_sources.h).
#include "compiler/expressions/input_sources.h"

#include "compiler/expressions/expression_parser.h"
#include "compiler/frontend/keywords.h"
#include "compiler/frontend/parser.h"
#include "compiler/frontend/tokens.h"

namespace {

// The keyword-context bit set while a pattern is compiled, and the one that
// lets actions read the current input (clear in a rule's pattern and guard).
constexpr uint32_t kInsidePattern = 0x80000;
constexpr uint32_t kCurrentInputAllowed = 0x800000;

}  // namespace

VHcptt_expressionNode* VHcex_NewInputSourceNode(uint32_t keyword, VHcgn_codeGenContext* context) {
    // A pattern and its guards read the input being matched; the source
    // cannot be read again from inside them.
    uint32_t mask = VHcfe_KeywordContextMask();
    if (keyword == VHcfe_kwH_CURRENT_INPUT && ((mask & kInsidePattern) || !(mask & kCurrentInputAllowed)))
        VHcfe_ReportError(2000, "A disallowed operation on #CURRENT-INPUT was encountered.",
                          "Source '#CURRENT-INPUT' can not be directly referenced in a pattern or pattern condition.",
                          "");
    VHcptt_expressionNode* n = VHcex_NewNode();
    n->kind = VHcex_kindInputSource;
    n->line = VHcfe_token.line;
    VHcex_Word(n, 2) = keyword;
    if (context && context->info) context->info->word[VHcgn_infoResultClass] = VHcex_resultString;
    return n;
}
