// Semantic checks (see semantic_checks.h). Texts that print a name of known
// length are formatted in two steps: first the other arguments and the
// length, then the name.
#include "compiler/expressions/semantic_checks.h"

#include "compiler/expressions/expr_messages.h"
#include "compiler/frontend/keyword_table.h"
#include "compiler/frontend/keywords.h"
#include "compiler/frontend/parser.h"
#include "compiler/frontend/tokens.h"
#include "compiler/frontend/top_level.h"
#include "escapes.h"

namespace {

// The second step: the first step's result holds "%.<length>s".
void FillName(char* detail, size_t size, const char* stepOne, const char* name) {
    // The text made by the first step is itself used as a format here, so anything it inserted is
    // read as format text too. The precision in it bounds how much of the name is read, so the
    // name needs no NUL after it.
    VHcfe_FormatText(detail, size, stepOne, name);
}

}  // namespace

void VHcex_ReportActionNotAllowedInRule(uint32_t actionKeyword, const char* ruleText) {
    char* detail = VHcfe_DetailBuffer();
    VHcfe_FormatText(detail, VHcfe_detailSize, VHcfe_Text(VHmsg_actionAndRule),
                     VHcfe_KeywordName(actionKeyword), ruleText);
    VHcfe_ReportError(VHerr_actionNotAllowed, detail, "");
}

void VHcex_ReportFixedSizeShelfOperation(const char* name, size_t length, uint32_t operationKeyword,
                                         const char* kindText) {
    // The half-finished text has a buffer of its own, because the second step reads it while
    // writing the shared detail buffer.
    char step[512];
    // A length of 5 leaves "%.5s" in the step text for FillName to fill. The cast gives the
    // variadic argument one fixed type, whatever size_t is on the platform.
    VHcfe_FormatText(step, sizeof step, VHcfe_Text(VHmsg_fixedSizeDetail), kindText,
                     static_cast<unsigned long>(length), VHcfe_KeywordName(operationKeyword));
    char* detail = VHcfe_DetailBuffer();
    FillName(detail, VHcfe_detailSize, step, name);
    VHcfe_ReportError(VHerr_fixedShelfOperation, detail, "");
}

void VHcex_RejectSelectorWithKeyword(const char* selectorText, uint32_t keyword) {
    char* detail = VHcfe_DetailBuffer();
    uint32_t text =
        keyword == VHcfe_kwNUMBER_OF ? VHmsg_selectionWithKeyword : VHmsg_selectionWithAction;
    VHcfe_FormatText(detail, VHcfe_detailSize, VHcfe_Text(text), selectorText,
                     VHcfe_KeywordName(keyword));
    VHcfe_SetLastErrorLine(0);
    VHcfe_ReportError(VHerr_indexingNotAllowed, detail, "");
    VHcfe_SetLastErrorLine(0);
}

void VHcex_ReportOutsideRepeatOver(uint32_t kindKeyword, uint32_t nameKeyword) {
    char* detail = VHcfe_DetailBuffer();
    VHcfe_FormatText(detail, VHcfe_detailSize, VHcfe_Text(VHmsg_outsideRepeatOver),
                     VHcfe_KeywordName(kindKeyword), VHcfe_KeywordName(nameKeyword));
    VHcfe_ReportSyntaxError(detail);
}

// Returns 1 when the keyword may be used and 0 after a report. The caller can go on parsing either
// way, as ReadShelfName does when it ignores the result.
int VHcex_CheckDefaultStreamAllowed(uint32_t keyword) {
    if (!VHcfe_NoDefaultIoDeclared()) return 1;
    bool source = keyword == VHcfe_kwH_MAIN_INPUT || keyword == VHcfe_kwH_PROCESS_INPUT;
    bool stream = keyword == VHcfe_kwH_MAIN_OUTPUT || keyword == VHcfe_kwH_PROCESS_OUTPUT ||
                  keyword == VHcfe_kwH_ERROR;
    // A keyword that names none of the five defaults passes even while the declaration is in
    // force.
    if (!source && !stream) return 1;
    char* detail = VHcfe_DetailBuffer();
    VHcfe_Format(detail, VHcfe_detailSize, "%s %s is not available when %s is declared.",
                 source ? "Source" : "Stream", VHcfe_KeywordName(keyword),
                 VHcfe_KeywordName(VHcfe_kwNO_DEFAULT_IO));
    if (source)
        VHcfe_ReportError(VHerr_defaultSourceOperation, detail, "");
    else
        VHcfe_ReportError(VHerr_defaultStreamOperation, detail, "");
    return 0;
}

void VHcex_WarnShelfUsage(const char* name, size_t length, int assigned, int referenced,
                          const char* kindText, const char* typeText, int positioned) {
    // Assignment is tested first, so a shelf flagged both assigned and referenced gets the
    // assigned text. With both flags 0 the last text is chosen.
    uint32_t text = assigned     ? VHmsg_assignedNeverUsed
                    : referenced ? VHmsg_referencedNeverInitialized
                                 : VHmsg_neverInitializedOrUsed;
    char step[512];
    VHcfe_FormatText(step, sizeof step, VHcfe_Text(text), kindText, typeText,
                     static_cast<unsigned long>(length));
    char* detail = VHcfe_DetailBuffer();
    FillName(detail, VHcfe_detailSize, step, name);
    // Severity 0 makes this a warning. It goes straight to the hook and leaves the remembered
    // error line alone, so a real error on the same line is not held back by it.
    VHcfe_CallHook(0, VHerr_possibleShelfMisuse, nullptr, detail, "",
                   positioned ? VHcfe_token.sourceName : nullptr,
                   positioned ? static_cast<int32_t>(VHcfe_token.reportLine) : 0);
}

void VHcex_ReportUndeclaredShelf(const char* name, size_t length, const char* kindText,
                                 uint32_t line) {
    // The hook is called directly so that the caller's line is reported in place of the current
    // token's line. The program therefore has to be marked in error here.
    VHcfe_MarkProgramInError();
    char step[512];
    VHcfe_FormatText(step, sizeof step, VHcfe_Text(VHmsg_usedWithoutDeclaration), kindText,
                     static_cast<unsigned long>(length));
    char* detail = VHcfe_DetailBuffer();
    FillName(detail, VHcfe_detailSize, step, name);
    VHcfe_CallHook(1, VHerr_undeclaredShelf, nullptr, detail, "", VHcfe_token.sourceName,
                   static_cast<int32_t>(line));
}

// Delivers the message a format scanner has stored, if there is one. A second call without a new
// message does nothing, because the pending code is cleared before the first report.
void VHcex_ReportFormatScanError(VHcex_formatScanner* scanner) {
    if (scanner->pendingCode == VHcex_noPendingMessage) return;
    VHsys_error error = scanner->pendingError;
    uint32_t line = scanner->pendingLine;
    // Cleared before the early return below, so a message dropped as a duplicate does not come up
    // again later.
    scanner->pendingCode = VHcex_noPendingMessage;
    // Errors keep to one report per source line.
    if (scanner->pendingSeverity != 0) {
        if (VHcfe_LastErrorLine() != 0 && VHcfe_LastErrorLine() == line) return;
        VHcfe_SetLastErrorLine(line);
    }
    VHcfe_CallHook(scanner->pendingSeverity, error, scanner->pendingText, scanner->pendingDetail,
                   scanner->pendingDetail2, VHcfe_token.sourceName,
                   static_cast<int32_t>(scanner->pendingLine));
}
