// References to pattern variables (see pattern_variable_refs.h).
#include "compiler/expressions/pattern_variable_refs.h"

#include <vector>

#include "compiler/expressions/expression_parser.h"
#include "compiler/expressions/pattern_variables.h"
#include "compiler/frontend/declarations.h"
#include "compiler/frontend/parser.h"
#include "compiler/frontend/support.h"
#include "compiler/frontend/tokens.h"
#include "system/messages.h"

namespace {

// The keyword-context bit set while a pattern is compiled.
constexpr uint32_t kInsidePattern = 0x80000;

}  // namespace

// Turns a pattern-variable name into its capture slot and reference, reports a name that cannot be
// read, and builds the expression node for a reference. The parser folds a copy of the current
// token's text, and the resolver looks that up in the scopes of the current kind and decides
// whether the variable's state allows reading it. The visibility test shares the lookup but
// accepts either state and reports nothing.
bool VHcex_ResolvePatternVariable(const char* name, size_t length, uint32_t* slot,
                                  uint32_t* reference) {
    int found =
        VHcex_LookupPatternVariable(name, length, VHcex_CurrentPatternScopeKind(), slot, reference);
    // Outside a pattern, a variable that is declared but not yet marked available is an error.
    bool insidePattern = (VHcfe_KeywordContextMask() & kInsidePattern) != 0;
    if (found == VHcex_pvAvailable || (found == VHcex_pvNotYetAvailable && insidePattern))
        return true;
    char detail[2200];
    // The name is cut to 2048 bytes, so the message with its fixed text fits the 2200-byte buffer.
    VHsys_FormatBounded(detail, sizeof detail, "The pattern variable is '%.*s'.",
                        static_cast<int>(length > 2048 ? 2048 : length), name);
    if (found == VHcex_pvNotYetAvailable)
        VHcfe_ReportError(VHerr_patternVariableUnavailable, detail, "");
    else
        VHcfe_ReportError(VHerr_undefinedPatternVariable, detail, "");
    return false;
}

bool VHcex_IsVisiblePatternVariable(const char* name, size_t length) {
    uint32_t slot = 0, reference = 0;
    int found = VHcex_LookupPatternVariable(name, length, VHcex_CurrentPatternScopeKind(), &slot,
                                            &reference);
    return found == VHcex_pvAvailable || found == VHcex_pvNotYetAvailable;
}

VHcptt_expressionNode* VHcex_ParsePatternVariableReference(VHcgn_codeGenContext* context) {
    // A name starting with '#' and an empty string are both refused, and the token is then left
    // unconsumed.
    bool isName = VHcfe_TokenKindIs(VHcfe_tokName) && VHcfe_token.text[0] != '#';
    bool isString = (VHcfe_token.kind & VHcfe_tokString) && VHcfe_token.length > 0;
    if (!isName && !isString) {
        VHcfe_ReportExpecting("a pattern-save variable name");
        return VHcex_ErrorNode();
    }
    const char* text = nullptr;
    size_t length = 0;
    if (!VHcfe_NameOrStringText(&text, &length)) {
        // The expansion was reported; the name is passed over.
        VHcfe_MarkProgramInError();
        VHcfe_AcceptToken();
        return VHcex_ErrorNode();
    }
    // Folding writes in place, so it works on a copy.
    std::vector<char> name(text, text + length);
    VHcfe_FoldInPlace(name.data(), name.size());
    uint32_t slot = 0, reference = 0;
    bool ok = VHcex_ResolvePatternVariable(name.data(), name.size(), &slot, &reference);
    // Consumed whether or not the name resolved, so parsing goes on after it either way.
    VHcfe_AcceptToken();
    if (!ok) return VHcex_ErrorNode();
    VHcptt_expressionNode* n = VHcex_NewNode();
    n->kind = VHcex_kindPatternVariableRef;
    n->line = VHcfe_token.line;
    VHcex_Word(n, VHcex_fVariableSlot) = slot;
    VHcex_Word(n, VHcex_fVariableReference) = reference;
    if (context && context->info) context->info->word[VHcgn_infoResultClass] = VHcex_resultString;
    return n;
}
