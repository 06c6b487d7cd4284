// USING prefixes (see using_prefixes.h).
#include "compiler/codegen/using_prefixes.h"

#include <vector>

#include "compiler/codegen/action_list.h"
#include "compiler/codegen/code_buffers.h"
#include "compiler/codegen/code_locations.h"
#include "compiler/codegen/emit.h"
#include "compiler/codegen/function_table.h"
#include "compiler/codegen/shelf_values.h"
#include "compiler/expressions/markup_operands.h"
#include "compiler/expressions/shelf_items.h"
#include "compiler/frontend/keyword_table.h"
#include "compiler/frontend/keywords.h"
#include "compiler/frontend/parser.h"
#include "compiler/frontend/scope_stack.h"
#include "compiler/frontend/shelf_binding.h"
#include "compiler/frontend/support.h"
#include "compiler/frontend/tokens.h"

namespace {

// The shelves bound by each USING list being compiled (innermost last), for
// the duplicate-prefix warning.
std::vector<std::vector<VHcfe_symbolEntry*>> usingLists;
// The keyword prefixes (NESTED-REFERENTS, REFERENTS) given in each list.
std::vector<std::vector<uint32_t>> usingTerms;

// Warns when a keyword prefix is given a second time in the current list.
void NoteTerm(uint32_t keyword) {
    // With no USING list open there is nothing to compare against, so the keyword is neither
    // recorded nor reported.
    if (usingTerms.empty()) return;
    std::vector<uint32_t>& given = usingTerms.back();
    bool repeated = false;
    for (uint32_t k : given) repeated = repeated || k == keyword;
    if (!repeated) {
        given.push_back(keyword);
        return;
    }
    const char* name = VHcfe_KeywordName(keyword);
    char* detail = VHcfe_DetailBuffer();
    if (keyword == VHcfe_kwREFERENTS)
        VHcfe_Format(detail, VHcfe_detailSize,
                     "The %s '%s' already appears in the current list of USING prefixes.", name,
                     name);
    else
        VHcfe_Format(detail, VHcfe_detailSize,
                     "The term '%s' already appears in the current list of USING prefixes.", name);
    VHcfe_ReportWarning(VHerr_duplicateUsingPrefix, detail, "");
}

// Gives the last argument of each VHcgn_FlushCodeSegment call in this file. Any reported compile
// error, or a frame whose emission mode is not VHcgn_emitKeep, turns it to 0.
bool Keep(VHcgn_codeGenContext* context) {
    return VHcfe_ProgramIsClean() &&
           context->frame->word[VHcgn_frameEmissionMode] == VHcgn_emitKeep;
}

// Skips the rest of an unbuilt prefix: up to the next USING or the word
// that starts the action.
void SkipPrefix() {
    // The word that stops the skip is left as the current token, so the dispatcher's loop can
    // start the next prefix or the action from it.
    while (!(VHcfe_token.kind & VHcfe_tokEndOfFile)) {
        if (VHcfe_token.kind & VHcfe_tokName) {
            VHcfe_keywordEntry* e = VHcfe_LookUpTokenKeyword(VHcfe_lookupQuiet, nullptr);
            if (e &&
                (e->number == VHcfe_kwUSING || (e->flags & (VHcfe_kfAction | VHcfe_kfTopLevel))))
                return;
        }
        VHcfe_NextToken();
    }
}

// Undoes one VHcgn_EmitShelfAliasBinding. The run-time pop of one reference and the compile-time
// pop of one name entry must both match the count of 1 passed when the alias was bound, or later
// names would resolve one level off. The word is not needed here.
void CloseShelfAlias(VHcgn_codeGenContext* context, uintptr_t) {
    VHcgn_EmitOpcode1(VHop_PopReferences, 1, VHcgn_FrameSegment(context->frame));
    VHcfe_PopNameBoundEntries(1);
}

// One prefix, its keyword still current.
VHcgn_usingPrefixEnd CompilePrefix(VHcgn_codeGenContext* context) {
    // A name that is no keyword gives 0 and falls to the default case, where nothing has been
    // accepted yet, because VHcgn_CompileUsingShelf reads the shelf's name itself.
    VHcfe_keywordEntry* e = VHcfe_LookUpTokenKeyword(VHcfe_lookupQuiet, nullptr);
    uint32_t keyword = e ? e->number : 0;
    switch (keyword) {
    case VHcfe_kwOUTPUT:
        VHcfe_AcceptToken();
        VHcfe_ExpectKeyword(VHcfe_kwAS);
        return VHcgn_CompileUsingOutput(context);
    case VHcfe_kwINPUT:
        VHcfe_AcceptToken();
        VHcfe_ExpectKeyword(VHcfe_kwAS);
        return VHcgn_CompileUsingInput(context);
    case VHcfe_kwGROUP: VHcfe_AcceptToken(); return VHcgn_CompileUsingGroup(context);
    case VHcfe_kwNESTED_REFERENTS:
        NoteTerm(keyword);
        VHcfe_AcceptToken();
        return VHcgn_CompileUsingNestedReferents(context);
    case VHcfe_kwREFERENTS:
        NoteTerm(keyword);
        VHcfe_AcceptToken();
        return VHcgn_CompileUsingReferents(context);
    case VHcfe_kwATTRIBUTE:
    case VHcfe_kwDATA_ATTRIBUTE:
        VHcfe_AcceptToken();
        VHcgn_EmitUsingAttribute(keyword, context);
        return {CloseShelfAlias, 0};
    case VHcfe_kwATTRIBUTES:
    case VHcfe_kwDATA_ATTRIBUTES:
    case VHcfe_kwNON_IMPLIED:
    case VHcfe_kwSPECIFIED:
        VHcfe_AcceptToken();
        VHcgn_EmitUsingAttributeSet(keyword, context);
        return {CloseShelfAlias, 0};
    default: return VHcgn_CompileUsingShelf(context);
    }
}

}  // namespace

// Parses the shelf and its selector, notes the shelf in the current list for the duplicate check,
// and emits the alias binding. A target that cannot be parsed is reported and skipped, and a null
// close routine is returned because nothing was bound.
VHcgn_usingPrefixEnd VHcgn_CompileUsingShelf(VHcgn_codeGenContext* context) {
    VHcfe_symbolEntry* entry = nullptr;
    uint32_t type = 0;
    VHcptt_expressionNode* selector = nullptr;
    if (!VHcex_ParseShelfTarget(context, &entry, &type, &selector)) {
        VHcfe_ReportExpecting(
            "the name of an appropriate Quintrel object for the current action or declaration");
        SkipPrefix();
        return {nullptr, 0};
    }
    // After the report a selector for the first item is put in, so the binding below still has a
    // selector to work with and compilation can go on.
    if (selector == nullptr) {
        char* detail = VHcfe_DetailBuffer();
        VHcfe_Format(detail, VHcfe_detailSize, "A USING-%s action must have an explicit index.",
                     VHcfe_KeywordName(VHcfe_ShelfTypeKeyword(type)));
        VHcfe_ReportSyntaxError(detail);
        selector = VHcex_NewFirstItemSelector();
    }
    if (!usingLists.empty()) {
        std::vector<VHcfe_symbolEntry*>& bound = usingLists.back();
        bool repeated = false;
        for (VHcfe_symbolEntry* e : bound) repeated = repeated || e == entry;
        // A counter shelf named twice in one list gives no warning; the other shelf types do. The
        // name in the message is cut at 200 characters.
        if (repeated && type != VHcfe_shelfCounter) {
            char* detail = VHcfe_DetailBuffer();
            VHcfe_Format(detail, VHcfe_detailSize,
                         "The %s '%.*s' already appears in the current list of USING prefixes.",
                         VHcfe_KeywordName(VHcfe_ShelfTypeKeyword(type)),
                         static_cast<int>(entry->length > 200 ? 200 : entry->length), entry->name);
            VHcfe_ReportWarning(VHerr_duplicateUsingPrefix, detail, "");
        }
        bound.push_back(entry);
    }
    // The count of 1 is what CloseShelfAlias later pops.
    VHcgn_EmitShelfAliasBinding(entry, type, selector, 1, context);
    return {CloseShelfAlias, 0};
}

namespace {

// An action keyword, or the name of a visible function that returns no value.
bool GovernedActionStart(VHcfe_keywordEntry* e) {
    // A visible user function is looked up before the action keyword, so a function hides an
    // action of the same spelling: if it returns a value the answer is false even when the keyword
    // is an action. Names beginning with a backquote or # skip the function lookup and are judged
    // by the keyword alone.
    if (!(VHcfe_token.kind & VHcfe_tokName)) return false;
    if (VHcfe_token.text[0] != '`' && VHcfe_token.text[0] != '#') {
        int found = 0;
        uint32_t keyword = 0, type = 0;
        VHcfe_FoldInPlace(VHcfe_token.text, VHcfe_token.length);
        VHcgn_FindVisibleFunction(VHcfe_token.text, VHcfe_token.length, &found, &keyword, &type);
        if (found) return keyword == 0;
    }
    return e && (e->flags & VHcfe_kfAction);
}

}  // namespace

// Works in three phases: each prefix is compiled and its opening code flushed, then the one
// governed action is compiled, then the end routines run in reverse. The opening code has to be
// flushed before the action so that it comes first in the main code.
void VHcgn_CompileUsingPrefixedAction(VHcgn_codeGenContext* context, int* guarded) {
    std::vector<VHcgn_usingPrefixEnd> ends;
    usingLists.emplace_back();
    usingTerms.emplace_back();
    while (VHcfe_TestKeyword(VHcfe_kwUSING, VHcfe_lookupQuiet)) {
        // Recorded before the token is accepted, so that the positions are paired with the line of
        // the USING word itself.
        VHcgn_AddCodePositionPair(VHcgn_GetMainCodePosition(),
                                  VHcgn_GetCodePosition(VHcgn_exitSegment), VHcfe_token.line);
        VHcfe_AcceptToken();
        VHcgn_actionInfo prefix{};
        VHcgn_ResetActionInfo(&prefix);
        // Each prefix gets fresh action information but shares the frame. Only the use mask is
        // taken over from the enclosing action, and what the prefix gathered is merged back after
        // its code is flushed.
        prefix.word[VHcgn_infoUseMask] = context->info->word[VHcgn_infoUseMask];
        VHcgn_codeGenContext prefixContext{context->frame, &prefix};
        VHcgn_usingPrefixEnd end = CompilePrefix(&prefixContext);
        VHcgn_FlushCodeSegment(VHcgn_actionSegment, Keep(context) ? 1 : 0);
        VHcgn_MergeActionInfoWithChains(context->info, &prefix);
        ends.push_back(end);
    }
    // Closed before the action is compiled: duplicates are checked within one list only, and a
    // USING inside the action opens a list of its own.
    usingLists.pop_back();
    usingTerms.pop_back();
    // The prefixes govern an action or a call of a function that returns no
    // value; anything else is reported once and passed over.
    VHcfe_keywordEntry* e = nullptr;
    for (bool reported = false;; VHcfe_SkipToNextAction()) {
        e = VHcfe_LookUpTokenKeyword(VHcfe_lookupQuiet, nullptr);
        if (GovernedActionStart(e)) break;
        // Recovery must not run past the end of the file, a top-level keyword or the end of an
        // action list, since those belong to the enclosing constructs.
        if ((VHcfe_token.kind & VHcfe_tokEndOfFile) ||
            (e && ((e->flags & VHcfe_kfTopLevel) || VHcfe_IsActionListEndKeyword(e->number))))
            break;
        if (!reported) VHcfe_ReportExpecting("an action name after a using prefix");
        reported = true;
        // Steps over the offending token before VHcfe_SkipToNextAction runs, so that each round
        // moves forward.
        VHcfe_NextToken();
    }
    // Recovery may stop at another USING: its prefixes are governed too.
    if (e != nullptr && e->number == VHcfe_kwUSING)
        VHcgn_CompileUsingPrefixedAction(context, guarded);
    else
        VHcgn_CompileAction(context, guarded, e);
    // Prefixes A, B, C are closed as C, B, A, which matches the nesting of what they pushed both
    // at run time and on the compile-time stack. Each end is flushed on its own to keep that order
    // in the code.
    for (auto it = ends.rbegin(); it != ends.rend(); ++it) {
        if (it->close == nullptr) continue;
        it->close(context, it->word);
        VHcgn_FlushCodeSegment(VHcgn_actionSegment, Keep(context) ? 1 : 0);
    }
}
