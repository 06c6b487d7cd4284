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

constexpr uint32_t msgActionNotAllowed = VHcex_class2(610);
constexpr uint32_t msgActionAndRule = VHcex_class2(622);
constexpr uint32_t msgFixedSize = VHcex_class2(748);
constexpr uint32_t msgFixedSizeDetail = VHcex_class2(752);
constexpr uint32_t msgOutsideRepeatOver = VHcex_class2(746);
constexpr uint32_t msgShelfUsage = VHcex_class2(736);
constexpr uint32_t msgAssignedNeverUsed = VHcex_class2(737);
constexpr uint32_t msgReferencedNeverInitialized = VHcex_class2(738);
constexpr uint32_t msgNeverInitializedOrUsed = VHcex_class2(739);
constexpr uint32_t msgUndeclaredShelf = VHcex_class2(740);
constexpr uint32_t msgUsedWithoutDeclaration = VHcex_class2(742);
constexpr uint32_t msgIndexingContext = VHcex_class2(606);
constexpr uint32_t msgSelectionWithKeyword = VHcex_class2(679);
constexpr uint32_t msgSelectionWithAction = VHcex_class2(680);

// The second step: the first step's result holds "%.<length>s".
void FillName(char* detail, size_t size, const char* stepOne, const char* name) {
    VHcfe_FormatText(detail, size, stepOne, name);
}

}  // namespace

void VHcex_ReportActionNotAllowedInRule(uint32_t actionKeyword, const char* ruleText) {
    char* detail = VHcfe_DetailBuffer();
    VHcfe_FormatText(detail, VHcfe_detailSize, VHcfe_Text(msgActionAndRule),
                     VHcfe_KeywordName(actionKeyword), ruleText);
    VHcfe_ReportError(2001, VHcfe_Text(msgActionNotAllowed), detail, "");
}

void VHcex_ReportFixedSizeShelfOperation(const char* name, size_t length, uint32_t operationKeyword,
                                         const char* kindText) {
    char step[512];
    VHcfe_FormatText(step, sizeof step, VHcfe_Text(msgFixedSizeDetail), kindText,
                     static_cast<unsigned long>(length), VHcfe_KeywordName(operationKeyword));
    char* detail = VHcfe_DetailBuffer();
    FillName(detail, VHcfe_detailSize, step, name);
    VHcfe_ReportError(2056, VHcfe_Text(msgFixedSize), detail, "");
}

void VHcex_RejectSelectorWithKeyword(const char* selectorText, uint32_t keyword) {
    char* detail = VHcfe_DetailBuffer();
    uint32_t text = keyword == VHcfe_kwNUMBER_OF ? msgSelectionWithKeyword : msgSelectionWithAction;
    VHcfe_FormatText(detail, VHcfe_detailSize, VHcfe_Text(text), selectorText,
                     VHcfe_KeywordName(keyword));
    VHcfe_SetLastErrorLine(0);
    VHcfe_ReportError(2058, VHcfe_Text(msgIndexingContext), detail, "");
    VHcfe_SetLastErrorLine(0);
}

void VHcex_ReportOutsideRepeatOver(uint32_t kindKeyword, uint32_t nameKeyword) {
    char* detail = VHcfe_DetailBuffer();
    VHcfe_FormatText(detail, VHcfe_detailSize, VHcfe_Text(msgOutsideRepeatOver),
                     VHcfe_KeywordName(kindKeyword), VHcfe_KeywordName(nameKeyword));
    VHcfe_ReportSyntaxError(detail);
}

int VHcex_CheckDefaultStreamAllowed(uint32_t keyword) {
    if (!VHcfe_NoDefaultIoDeclared()) return 1;
    bool source = keyword == VHcfe_kwH_MAIN_INPUT || keyword == VHcfe_kwH_PROCESS_INPUT;
    bool stream = keyword == VHcfe_kwH_MAIN_OUTPUT || keyword == VHcfe_kwH_PROCESS_OUTPUT ||
                  keyword == VHcfe_kwH_ERROR;
    if (!source && !stream) return 1;
    char* detail = VHcfe_DetailBuffer();
    VHcfe_Format(detail, VHcfe_detailSize, "%s %s is not available when %s is declared.",
                 source ? "Source" : "Stream", VHcfe_KeywordName(keyword),
                 VHcfe_KeywordName(VHcfe_kwNO_DEFAULT_IO));
    if (source)
        VHcfe_ReportError(2000, "A disallowed operation on a default source was encountered.",
                          detail, "");
    else
        VHcfe_ReportError(2036, "A disallowed operation on a default stream was encountered.",
                          detail, "");
    return 0;
}

void VHcex_WarnShelfUsage(const char* name, size_t length, int assigned, int referenced,
                          const char* kindText, const char* typeText, int positioned) {
    uint32_t text = assigned     ? msgAssignedNeverUsed
                    : referenced ? msgReferencedNeverInitialized
                                 : msgNeverInitializedOrUsed;
    char step[512];
    VHcfe_FormatText(step, sizeof step, VHcfe_Text(text), kindText, typeText,
                     static_cast<unsigned long>(length));
    char* detail = VHcfe_DetailBuffer();
    FillName(detail, VHcfe_detailSize, step, name);
    VHcfe_CallHook(0, 2042, VHcfe_Text(msgShelfUsage), detail, "",
                   positioned ? VHcfe_token.sourceName : nullptr,
                   positioned ? static_cast<int32_t>(VHcfe_token.reportLine) : 0);
}

void VHcex_ReportUndeclaredShelf(const char* name, size_t length, const char* kindText,
                                 uint32_t line) {
    VHcfe_MarkProgramInError();
    char step[512];
    VHcfe_FormatText(step, sizeof step, VHcfe_Text(msgUsedWithoutDeclaration), kindText,
                     static_cast<unsigned long>(length));
    char* detail = VHcfe_DetailBuffer();
    FillName(detail, VHcfe_detailSize, step, name);
    VHcfe_CallHook(1, 2110, VHcfe_Text(msgUndeclaredShelf), detail, "", VHcfe_token.sourceName,
                   static_cast<int32_t>(line));
}

void VHcex_ReportFormatScanError(VHcex_formatScanner* scanner) {
    if (scanner->pendingCode == VHcex_noPendingMessage) return;
    uint32_t code = scanner->pendingCode;
    uint32_t line = scanner->pendingLine;
    scanner->pendingCode = VHcex_noPendingMessage;
    // Errors keep to one report per source line.
    if (scanner->pendingSeverity != 0) {
        if (VHcfe_LastErrorLine() != 0 && VHcfe_LastErrorLine() == line) return;
        VHcfe_SetLastErrorLine(line);
    }
    VHcfe_CallHook(scanner->pendingSeverity, code, scanner->pendingText, scanner->pendingDetail,
                   scanner->pendingDetail2, VHcfe_token.sourceName,
                   static_cast<int32_t>(scanner->pendingLine));
}
