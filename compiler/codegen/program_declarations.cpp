// Program-level declarations (see program_declarations.h).
#include "compiler/codegen/program_declarations.h"

#include <cstring>
#include <string>

#include "compiler/codegen/program_tables.h"
#include "compiler/expressions/constant_values.h"
#include "compiler/expressions/numeric_operands.h"
#include "compiler/expressions/pattern_classes.h"
#include "compiler/expressions/string_operands.h"
#include "compiler/frontend/declarations.h"
#include "compiler/frontend/keyword_table.h"
#include "compiler/frontend/keywords.h"
#include "compiler/frontend/parser.h"
#include "compiler/frontend/scanner.h"
#include "compiler/frontend/support.h"
#include "compiler/frontend/top_level.h"
#include "escapes.h"
#include "system/chartables.h"

namespace {

// Set by the first NEWLINE declaration whose text is accepted; from then on a further one is
// reported as repeated and replaces the text.
bool newlineSeen = false;

// A constant string operand; false (after a report) when there is none.
bool ReadConstantText(const char* expected, std::string* text) {
    if (!VHcfe_IsStringExpressionStart()) {
        VHcfe_ReportExpecting(expected);
        return false;
    }
    const char* t = nullptr;
    size_t n = 0;
    // An empty constant still counts as success here; callers that need a non-empty text check for
    // it themselves.
    if (!VHcfe_ReadConstantString(&t, &n)) return false;
    text->assign(t, n);
    return true;
}

void ReportExpectingReceived(const char* expected, const std::string& text) {
    char* detail = VHcfe_DetailBuffer();
    VHcfe_Format(detail, VHcfe_detailSize, "Expecting %s, but received \"%.*s\".", expected,
                 static_cast<int>(text.size() > 200 ? 200 : text.size()), text.data());
    VHcfe_ReportSyntaxError(detail);
}

// The newline used when the character classes are rebuilt: the declared
// NEWLINE text, or the two line-end characters.
void RebuildCharacterClasses() {
    static const unsigned char lineEnds[2] = {'\n', '\r'};
    // Reads the stored newline, so a LETTERS declaration that follows NEWLINE keeps the declared
    // text and does not fall back to the two line ends.
    if (VHcgn_NewlineDeclared() && VHcgn_NewlineLength() > 0)
        VHsys_BuildCharClassLists(1, reinterpret_cast<const unsigned char*>(VHcgn_NewlineText()),
                                  VHcgn_NewlineLength());
    else
        VHsys_BuildCharClassLists(1, lineEnds, 2);
    // The reseeding follows the rebuild in both cases, so that the expression side picks up the
    // new class lists.
    VHcex_ReseedCharacterClasses();
}

}  // namespace

void VHcgn_CompileBinaryDeclaration(VHcgn_codeGenContext* context, uint32_t keyword,
                                    uint32_t* tooLate, uint32_t* value, uint32_t* declared) {
    VHcptt_expressionNode* n = VHcex_ParseNumericExpression(context);
    int32_t v = 0;
    // The operand is parsed as a full numeric expression and only then required to be constant. On
    // failure the three outputs are left as they were.
    if (!VHcex_ConstantNumberOf(n, &v)) {
        VHcfe_ReportSyntaxError(
            "Encountered a non-constant expression in a context that requires a constant "
            "expression.");
        return;
    }
    char* detail = VHcfe_DetailBuffer();
    // Tested before the mask below, which would otherwise turn -1 into ordering 3. Zero passes.
    if (v < 0) {
        VHcfe_Format(detail, VHcfe_detailSize,
                     "The byte ordering must be positive, but a value of '%ld' was encountered.",
                     static_cast<long>(v));
        VHcfe_ReportError(VHerr_invalidByteOrdering, detail, "");
        return;
    }
    // Only the low two bits count, so 4 gives ordering 0 and 5 gives ordering 1.
    const uint32_t ordering = static_cast<uint32_t>(v) & 3;
    // A repetition is compared after masking: 5 following 1 passes silently, while 2 following 1
    // is reported. Either way the first value stays.
    if (*declared) {
        if (ordering != *value) {
            VHcfe_Format(detail, VHcfe_detailSize,
                         "The %s declaration was previously given with a byte-ordering of %lu, but "
                         "the current "
                         "declaration has a value of %ld.",
                         VHcfe_KeywordName(keyword), static_cast<unsigned long>(*value),
                         static_cast<long>(v));
            VHcfe_ReportError(VHerr_duplicateBinaryDeclaration, detail, "");
        }
        return;
    }
    if (*tooLate && ordering != *value) {
        VHcfe_Format(detail, VHcfe_detailSize,
                     "The %s declaration was implicitly set to a byte-ordering of %lu when the "
                     "first rule was "
                     "encountered, but the current declaration has a value of %ld.",
                     VHcfe_KeywordName(keyword), static_cast<unsigned long>(*value),
                     static_cast<long>(v));
        VHcfe_ReportError(VHerr_duplicateBinaryDeclaration, detail, "");
    }
    *tooLate = 1;
    *declared = 1;
    *value = ordering;
}

void VHcgn_CompileEscapeDeclaration(VHcgn_codeGenContext*) {
    std::string text;
    if (!ReadConstantText("a non-empty constant string expression", &text)) return;
    // This also catches the empty string, whose size is 0.
    if (text.size() != 1) {
        ReportExpectingReceived("a constant string expression equivalent to a single character",
                                text);
        return;
    }
    // Going through unsigned char keeps codes above 127 positive, both for the test and for the
    // decimal code in the message.
    const unsigned char c = static_cast<unsigned char>(text[0]);
    // Quotes are refused separately, even though they may pass as string characters, because they
    // delimit strings.
    if (!VHcfe_IsStringCharacter(c) || c == '"' || c == '\'') {
        char* detail = VHcfe_DetailBuffer();
        VHcfe_Format(detail, VHcfe_detailSize, "The invalid character's decimal code is '%d'.",
                     static_cast<int>(c));
        VHcfe_ReportError(VHerr_invalidEscapeCharacter, detail, "");
        return;
    }
    // The front end and the expression code are each told the escape character; both calls are
    // needed for them to agree.
    VHcfe_SetEscapeCharacter(c);
    VHcex_SetEscapeCharacter(c);
}

void VHcgn_CompileLettersDeclaration(VHcgn_codeGenContext*) {
    std::string lower, upper;
    if (!ReadConstantText("a constant string expression", &lower)) return;
    // The second string is optional. With it, characters are paired by position as lower and upper
    // case; without it, the first string lists letters that have no case.
    const bool pairs = VHcfe_IsStringExpressionStart() != 0;
    if (pairs && !ReadConstantText("a constant string expression", &upper)) return;
    VHsys_charSetBlock* tables = VHsys_CharSetBlock();
    // Pairing by position needs equal lengths; the loop below indexes both strings by the length
    // of the first.
    if (pairs && lower.size() != upper.size()) {
        char* detail = VHcfe_DetailBuffer();
        VHcfe_Format(detail, VHcfe_detailSize,
                     "The lower-case string '%.*s' has %lu character%s, but the upper-case string "
                     "'%.*s' has %lu "
                     "character%s.",
                     static_cast<int>(lower.size() > 100 ? 100 : lower.size()), lower.data(),
                     static_cast<unsigned long>(lower.size()), lower.size() == 1 ? "" : "s",
                     static_cast<int>(upper.size() > 100 ? 100 : upper.size()), upper.data(),
                     static_cast<unsigned long>(upper.size()), upper.size() == 1 ? "" : "s");
        VHcfe_ReportError(VHerr_invalidLettersString, detail, "");
        return;
    }
    // The shared tables are changed only past this point, so a declaration that was reported above
    // leaves them as they were.
    if (!VHcfe_ProgramIsClean()) return;
    if (pairs) {
        // The first pairing of a character wins.
        bool upMapped[256] = {}, downMapped[256] = {};
        // The two directions are tracked apart. With "aa" and "AB", the first step maps a to A and
        // A to a; in the second, a keeps A, but B is new, so it becomes upper case and maps down
        // to a.
        for (size_t i = 0; i < lower.size(); ++i) {
            const unsigned char l = static_cast<unsigned char>(lower[i]);
            const unsigned char u = static_cast<unsigned char>(upper[i]);
            if (!upMapped[l]) {
                upMapped[l] = true;
                tables->lowerFlags[l] = 1;
                tables->toUpper[l] = u;
            }
            if (!downMapped[u]) {
                downMapped[u] = true;
                tables->upperFlags[u] = 1;
                tables->toLower[u] = l;
            }
        }
    } else {
        // Letters without case.
        for (char ch : lower) {
            const unsigned char c = static_cast<unsigned char>(ch);
            // The character counts as both lower and upper case and maps to itself, so changing
            // case leaves it alone.
            tables->lowerFlags[c] = tables->upperFlags[c] = 1;
            tables->toUpper[c] = tables->toLower[c] = c;
        }
    }
    // Comes last, so that the class lists are built with the new letter tables in place.
    RebuildCharacterClasses();
}

void VHcgn_CompileNewlineDeclaration(VHcgn_codeGenContext*) {
    // The repetition is only reported here; parsing goes on, so the new text is still read and
    // checked.
    if (newlineSeen) VHcfe_ReportRepeatedDeclaration(VHcfe_KeywordName(VHcfe_kwNEWLINE));
    if (!VHcfe_IsStringExpressionStart()) {
        VHcfe_ReportExpecting("a non-empty constant string expression");
        VHcfe_SkipToNextRule();
        return;
    }
    std::string text;
    if (!ReadConstantText("a non-empty constant string expression", &text)) return;
    // Refused before newlineSeen is set, so a valid NEWLINE after an empty one still counts as the
    // first.
    if (text.empty()) {
        ReportExpectingReceived("a non-empty constant string expression", text);
        return;
    }
    // A repeated declaration (already reported) replaces the earlier text.
    if (newlineSeen) {
        VHcgn_ReplaceNewlineSequence(text.data(), static_cast<uint32_t>(text.size()));
    } else {
        newlineSeen = true;
        VHcgn_SetNewlineSequence(text.data(), static_cast<uint32_t>(text.size()));
    }
    // Passes the stored text and not the local string, which is gone when this function returns.
    // It must follow the set or replace above, as must the rebuild below, which reads the same
    // stored text.
    VHcex_SetNewlineSequence(VHcgn_NewlineText(), VHcgn_NewlineLength());
    RebuildCharacterClasses();
}
