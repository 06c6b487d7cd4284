// The %x(name) format item (see pattern_format_items.h).
#include "compiler/codegen/pattern_format_items.h"

#include <cstring>
#include <vector>

#include "compiler/codegen/emit.h"
#include "compiler/expressions/pattern_variable_refs.h"
#include "compiler/frontend/parser.h"
#include "compiler/expressions/semantic_checks.h"
#include "compiler/frontend/support.h"
#include "system/messages.h"

namespace {

// Modifiers a %x item accepts: the same as %g (width, case, justification).
constexpr uint32_t kAllowedX = 16664;

// Reports the message waiting in the scanner, if there is one, and clears it so that it is not
// reported a second time.
void ReportPending(VHcex_formatScanner* scanner) {
    if (scanner->pendingCode == VHcex_noPendingMessage) return;
    VHcex_ReportFormatScanError(scanner);
    scanner->pendingCode = VHcex_noPendingMessage;
}

// The "(name)" after the item, escapes expanded and case-folded.
bool ReadName(std::vector<char>* name, VHcex_formatScanner* scanner) {
    char* start = nullptr;
    size_t length = 0;
    if (!VHcex_ParseParenthesisedName(&start, &length, scanner)) return false;
    // Counts what precedes the name, the name and the closing parenthesis: for "(ab)" the name
    // starts at offset 1 with length 2, which gives 1 + 2 + 1 = 4.
    size_t used = static_cast<size_t>(start - scanner->text) + length + 1;
    std::vector<char> copy(start, start + length);
    copy.push_back('\0');
    // The scanner moves on before the escapes are expanded, so the item is consumed even when the
    // expansion fails.
    scanner->text += used;
    scanner->remaining -= used;
    char* expanded = nullptr;
    size_t n = 0;
    VHcex_ExpandStringEscapes(&expanded, &n, copy.data(), length, scanner);
    if (expanded == nullptr || n == 0 || n > 2048) return false;
    name->assign(expanded, expanded + n);
    // The terminator is there only while folding and is removed again, so the size of the name
    // stays n.
    name->push_back('\0');
    VHcfe_FoldInPlace(name->data(), n);
    name->pop_back();
    return true;
}

}  // namespace

void VHcgn_CompilePatternVariableItem(char letter, VHcex_formatItem* item,
                                      VHcex_formatScanner* scanner, VHcgn_codeGenContext* context) {
    char phrase[64];
    VHsys_FormatBounded(phrase, sizeof phrase, "with the format item '%%%c'", letter);
    if (item->modifiers && !VHcex_CheckAllowedModifiers(kAllowedX, item, phrase, scanner)) {
        ReportPending(scanner);
        std::vector<char> ignored;
        // The name is still read and thrown away, so that scanning resumes after the item. A
        // message from this read is dropped below, as the item has already been reported.
        if (scanner->remaining && *scanner->text == '(') ReadName(&ignored, scanner);
        scanner->pendingCode = VHcex_noPendingMessage;
        return;
    }
    std::vector<char> name;
    if (!ReadName(&name, scanner)) {
        ReportPending(scanner);
        return;
    }
    uint32_t slot = 0, reference = 0;
    if (!VHcex_ResolvePatternVariable(name.data(), name.size(), &slot, &reference)) return;
    uint32_t flags = item->modifiers;
    // All bits set stands for no width. A width that is not positive also loses its flag, so the
    // flags and the width operand agree.
    uint32_t width = 0xffffffffu;
    if ((flags & VHcex_modWidth) && item->width > 0)
        width = static_cast<uint32_t>(item->width);
    else
        flags &= ~VHcex_modWidth;
    VHcgn_EmitOpcode4(VHop_OutputCapture, slot, reference, flags, width,
                      VHcgn_FrameSegment(context->frame));
}
