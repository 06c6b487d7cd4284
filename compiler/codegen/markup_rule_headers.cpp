// The headers of the markup rules that name elements, entities or marked
// sections: ELEMENT, EXTERNAL-DATA-ENTITY, EXTERNAL-ENTITY,
// EXTERNAL-TEXT-ENTITY, MARKED-SECTION and SGML-COMMENT.
#include "compiler/codegen/markup_rule_headers.h"

#include <cstring>

#include "compiler/codegen/document_functions.h"
#include "compiler/codegen/program_tables.h"
#include "compiler/codegen/rule_headers.h"
#include "compiler/frontend/keyword_table.h"
#include "compiler/frontend/keywords.h"
#include "compiler/frontend/parser.h"
#include "compiler/frontend/tokens.h"
#include "compiler/frontend/top_level.h"
#include "compiler/frontend/support.h"
#include "system/messages.h"

namespace {

// Values for the context argument of the rule compilers. The content context serves ELEMENT rules
// and the CDATA, IGNORE and RCDATA marked sections, the include context serves INCLUDE-START and
// INCLUDE-END, and the entity context serves the entity rules, a #DOCUMENT rule among them.
constexpr uint32_t kContentRuleContext = 8418687;
constexpr uint32_t kIncludeRuleContext = 8418683;
constexpr uint32_t kEntityRuleContext = 8418747;

// The quiet test leaves the keyword as the current token, so a caller that gets true must accept
// it itself.
bool AtKeyword(uint32_t keyword) { return VHcfe_TestKeyword(keyword, VHcfe_lookupQuiet) != 0; }

using Interner = VHcgn_rulesList* (*)(char* text, uint32_t length);
using ExactInterner = VHcgn_rulesList* (*)(const char* text, uint32_t length);

// One name of a rule header: its exact and its folded list join the rule.
void AddName(ExactInterner exact, Interner folded, VHcgn_targetList* targets) {
    size_t length = 0;
    const char* text = VHcfe_LastNameRead(&length);
    // The folded interner takes a writable buffer, so it gets a local copy and not the parser's
    // own text. The extra byte holds the terminator, so a name may be at most VHcfe_maxTokenLength
    // bytes long.
    char copy[VHcfe_maxTokenLength + 1];
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    // The exact list has to come first: the folded interner may rewrite the buffer, and the exact
    // spelling would then be lost.
    VHcgn_AddTargetList(targets, exact(copy, static_cast<uint32_t>(length)));
    VHcgn_AddTargetList(targets, folded(copy, static_cast<uint32_t>(length)));
}

void ReadOneName(ExactInterner exact, Interner folded, VHcgn_targetList* targets) {
    // The parsed name is picked up again through VHcfe_LastNameRead in AddName, so no other name
    // may be read between these two calls.
    VHcfe_ParseRuleName();
    AddName(exact, folded, targets);
}

// A parenthesised list of names separated by '|' or OR, the current token
// its "(": each name is read by one().
template <class ReadName>
void ParseNameList(ReadName one) {
    VHcfe_AcceptToken();
    while (true) {
        // The reader must consume its name and leave the token after it current, because the
        // separator tests below look at that token. It runs before the first test for ")", so an
        // empty list is handed to the reader as if a name stood there.
        one();
        if (VHcfe_token.kind & VHcfe_tokCloseParen) break;
        // For "(a | b)" the first pass reads a, accepts the bar and loops; the second reads b,
        // sees ")" and leaves the loop.
        if (VHcfe_TokenIsCharacter('|') || AtKeyword(VHcfe_kwOR)) {
            VHcfe_AcceptToken();
            continue;
        }
        char text[64];
        VHsys_FormatBounded(text, sizeof text, "'|' or '%s'", VHcfe_KeywordName(VHcfe_kwOR));
        VHcfe_ReportExpecting(text);
        // The unexpected token is not consumed. It cannot be ")", which was tested above, so the
        // accept after the loop is skipped too and parsing goes on from this token.
        break;
    }
    if (VHcfe_token.kind & VHcfe_tokCloseParen) VHcfe_AcceptToken();
}

}  // namespace

int VHcgn_ParseRuleNames(VHcgn_rulesList* (*exact)(const char*, uint32_t),
                         VHcgn_rulesList* (*folded)(char*, uint32_t), uint32_t impliedKind,
                         VHcgn_targetList* targets) {
    if (VHcfe_token.kind & VHcfe_tokOpenParen) {
        // Inside parentheses each entry goes straight to ReadOneName. The test for #IMPLIED below
        // is reached only by a header without a list.
        ParseNameList([&] { ReadOneName(exact, folded, targets); });
        return 0;
    }
    // A keyword test folds the token; a name never begins with '#'.
    if (VHcfe_token.kind == VHcfe_tokName && VHcfe_token.text[0] == '#' &&
        AtKeyword(VHcfe_kwH_IMPLIED)) {
        VHcfe_AcceptToken();
        VHcgn_AddTargetList(targets, VHcgn_GetRulesList(impliedKind));
        return 1;
    }
    ReadOneName(exact, folded, targets);
    return 0;
}

void VHcgn_CompileElementRule(VHcgn_codeGenContext*) {
    VHcgn_targetList targets;
    // The result is not needed: the implied list is already among the targets, and the rule is
    // compiled the same way with or without it.
    VHcgn_ParseRuleNames(VHcgn_InternElementName, VHcgn_InternFoldedElementName, VHcgn_rkImplied,
                         &targets);
    VHcgn_CompileRuleWithHeader(VHcfe_kwELEMENT, kContentRuleContext, 5, 0, 0, 1, targets);
}

void VHcgn_CompileEntityRule(VHcgn_codeGenContext*) {
    // Taken before the names are parsed and passed on below, so that one function can serve both
    // entity rules under their own keywords.
    uint32_t keyword = VHcfe_ConstructKeyword();
    VHcgn_targetList targets;
    VHcgn_ParseRuleNames(VHcgn_InternEntityName, VHcgn_InternFoldedEntityName, VHcgn_rkHashImplied,
                         &targets);
    VHcgn_CompileRuleWithHeader(keyword, kEntityRuleContext, 5, 0, 0, 1, targets);
}

namespace {

// The predefined external text entities a rule header may name, and their
// rules lists.
struct PredefinedTextEntity {
    uint32_t keyword;
    uint32_t kind;
};
constexpr PredefinedTextEntity kPredefinedTextEntities[] = {
    {VHcfe_kwH_CAPACITY, VHcgn_rkTextCapacity},     {VHcfe_kwH_CHARSET, VHcgn_rkTextCharset},
    {VHcfe_kwH_DOCUMENT, VHcgn_rkTextDocument},     {VHcfe_kwH_DTD, VHcgn_rkTextDtd},
    {VHcfe_kwH_IMPLIED, VHcgn_rkTextEntityImplied}, {VHcfe_kwH_SYNTAX, VHcgn_rkTextSyntax},
};
constexpr size_t kPredefinedTextEntityCount =
    sizeof kPredefinedTextEntities / sizeof kPredefinedTextEntities[0];

void ReportHeaderError(const char* detail) { VHcfe_ReportError(VHerr_syntaxError, detail, ""); }

// The names of an EXTERNAL-TEXT-ENTITY rule header, read into the targets.
// Returns 1 when the header names #DOCUMENT.
int ParseTextEntityNames(VHcgn_targetList* targets) {
    // Parallel to kPredefinedTextEntities: seen[i] is set once entry i has been named in this
    // header.
    bool seen[kPredefinedTextEntityCount] = {};
    bool user = false, implied = false, document = false;
    size_t names = 0;
    auto one = [&]() {
        // Counts every entry, even a repeated or unknown one. With "(#DOCUMENT | #DOCUMENT)" the
        // second entry is reported as repeated and still brings the count to 2, so the check after
        // the list reports as well.
        ++names;
        if (VHcfe_token.kind == VHcfe_tokName && VHcfe_token.text[0] == '#') {
            for (size_t i = 0; i < kPredefinedTextEntityCount; ++i) {
                const PredefinedTextEntity& p = kPredefinedTextEntities[i];
                if (!AtKeyword(p.keyword)) continue;
                // Accepted before any error is reported, so that a list can carry on with its next
                // separator.
                VHcfe_AcceptToken();
                char detail[512];
                if (seen[i]) {
                    VHsys_FormatBounded(detail, sizeof detail,
                                        VHcfe_Text(VHmsg_builtinEntityRepeated),
                                        VHcfe_KeywordName(p.keyword));
                    ReportHeaderError(detail);
                    return;
                }
                seen[i] = true;
                implied = implied || p.keyword == VHcfe_kwH_IMPLIED;
                document = document || p.keyword == VHcfe_kwH_DOCUMENT;
                // Catches #IMPLIED after a user entity; the opposite order is caught where user
                // names are read. The targets are still added after the report.
                if (p.keyword == VHcfe_kwH_IMPLIED && user) {
                    VHsys_FormatBounded(detail, sizeof detail,
                                        VHcfe_Text(VHmsg_builtinWithUserEntities),
                                        VHcfe_KeywordName(p.keyword));
                    ReportHeaderError(detail);
                }
                VHcgn_AddTargetList(targets, VHcgn_GetRulesList(p.kind));
                return;
            }
            VHcfe_ReportExpected(VHmsg_expectExternalTextEntityName);
            // Steps over the unknown name, so that the list loop finds a separator or ")" next.
            VHcfe_AcceptToken();
            return;
        }
        VHcfe_ParseTextEntityRuleName();
        size_t length = 0;
        const char* text = VHcfe_LastNameRead(&length);
        // Testing user as well limits this to one report: in "(#IMPLIED | a | b)" it is made at a,
        // which sets user, and b passes silently.
        if (implied && !user) {
            char detail[512];
            VHsys_FormatBounded(detail, sizeof detail,
                                VHcfe_Text(VHmsg_builtinWithUserEntityInHeader),
                                VHcfe_KeywordName(VHcfe_kwH_IMPLIED), text);
            ReportHeaderError(detail);
        }
        user = true;
        AddName(VHcgn_InternTextEntityName, VHcgn_InternFoldedTextEntityName, targets);
    };
    if (VHcfe_token.kind & VHcfe_tokOpenParen)
        ParseNameList(one);
    else
        one();
    // Checked only after the whole list, since #DOCUMENT may stand before or after the other
    // names.
    if (document && names > 1) {
        char detail[512];
        VHsys_FormatBounded(
            detail, sizeof detail, "In an %s rule, '%s' may not appear with anything else.",
            VHcfe_KeywordName(VHcfe_kwEXTERNAL_TEXT_ENTITY), VHcfe_KeywordName(VHcfe_kwH_DOCUMENT));
        ReportHeaderError(detail);
    }
    return document ? 1 : 0;
}

}  // namespace

void VHcgn_CompileTextEntityRule(VHcgn_codeGenContext*) {
    VHcgn_targetList targets;
    if (ParseTextEntityNames(&targets)) {
        VHcgn_NoteDocumentEntityRule();
        // The document entity rule does not go through VHcgn_CompileRuleWithHeader, so the rule
        // keyword is set around its compilation here and cleared afterwards.
        VHcgn_SetCurrentRuleKeyword(VHcfe_kwEXTERNAL_TEXT_ENTITY);
        VHcgn_CompileDocumentEntityRule(targets, kEntityRuleContext);
        VHcgn_SetCurrentRuleKeyword(0);
        return;
    }
    VHcgn_CompileRuleWithHeader(VHcfe_kwEXTERNAL_TEXT_ENTITY, kEntityRuleContext, 5, 0, 0, 1,
                                targets);
}

void VHcgn_CompileMarkedSectionRule(VHcgn_codeGenContext*) {
    struct Row {
        uint32_t keyword;
        uint32_t kind;
        uint32_t context;
    };
    static constexpr Row rows[] = {
        {VHcfe_kwCDATA, VHcgn_rkMarkedCdata, kContentRuleContext},
        {VHcfe_kwIGNORE, VHcgn_rkMarkedIgnore, kContentRuleContext},
        {VHcfe_kwRCDATA, VHcgn_rkMarkedRcdata, kContentRuleContext},
        {VHcfe_kwINCLUDE_START, VHcgn_rkIncludeStart, kIncludeRuleContext},
        {VHcfe_kwINCLUDE_END, VHcgn_rkIncludeEnd, kIncludeRuleContext},
    };
    // A marked section header names exactly one keyword, with no list; the first matching row
    // supplies both the rules list and the context.
    for (const Row& row : rows) {
        if (!AtKeyword(row.keyword)) continue;
        VHcfe_AcceptToken();
        VHcgn_targetList targets;
        VHcgn_AddTargetList(&targets, VHcgn_GetRulesList(row.kind));
        VHcgn_CompileRuleWithHeader(VHcfe_kwMARKED_SECTION, row.context, 5, row.keyword, 1, 1,
                                    targets);
        return;
    }
    char text[256];
    VHsys_FormatBounded(text, sizeof text, "'%s', '%s', '%s', '%s', or '%s'",
                        VHcfe_KeywordName(VHcfe_kwINCLUDE_START),
                        VHcfe_KeywordName(VHcfe_kwINCLUDE_END), VHcfe_KeywordName(VHcfe_kwIGNORE),
                        VHcfe_KeywordName(VHcfe_kwCDATA), VHcfe_KeywordName(VHcfe_kwRCDATA));
    VHcfe_ReportExpecting(text);
    // No row matched, so there is no rules list to attach a body to; the rest of the rule is
    // skipped uncompiled.
    VHcfe_SkipToNextRule();
}
