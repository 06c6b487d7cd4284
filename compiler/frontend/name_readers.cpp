// Name readers of element and attribute names.
#include <cstring>

#include "compiler/codegen/program_tables.h"
#include "compiler/frontend/declarations.h"
#include "compiler/frontend/markup_names.h"
#include "compiler/frontend/parser.h"
#include "compiler/frontend/support.h"

namespace {

// Reads element, attribute and entity names from the current token and, for most kinds, interns
// them. All readers go through ReadName, which leaves the name in one static buffer, so each read
// replaces the one before. After a reported error they carry on with a placeholder name and still
// return an entry where they have one to return.
constexpr size_t foldedLimit = 255;
char nameText[VHcfe_maxTokenLength + 1];
size_t nameLength;

// Reads a name into nameText; 0 after a report (the placeholder is read).
int ReadName(uint32_t descriptionId) {
    bool isName = VHcfe_token.kind == VHcfe_tokName && VHcfe_token.text[0] != '#';
    bool isString = (VHcfe_token.kind & VHcfe_tokString) && VHcfe_token.length > 0;
    if (!isName && !isString) {
        VHcfe_ReportExpected(descriptionId);
        // Ten bytes include the terminator. The offending token is not consumed here.
        std::memcpy(nameText, "Not*Found", 10);
        nameLength = 9;
        return 0;
    }
    const char* text = nullptr;
    VHcfe_NameOrStringText(&text, &nameLength);
    std::memcpy(nameText, text, nameLength);
    nameText[nameLength] = '\0';
    VHcfe_NextToken();
    return 1;
}

}  // namespace

const char* VHcfe_LastNameRead(size_t* length) {
    *length = nameLength;
    // Points into the shared buffer, so the text holds only until the next name is read. After
    // VHcfe_ParseElementName it is the folded spelling.
    return nameText;
}

void VHcfe_ParseRuleName() { ReadName(VHmsg_expectElementName); }
void VHcfe_ParseTextEntityRuleName() { ReadName(VHmsg_expectExternalTextEntity); }

VHcgn_rulesList* VHcfe_ParseElementNameEntry() {
    ReadName(VHmsg_expectElementName);
    VHcgn_rulesList* exact = VHcgn_InternElementName(nameText, static_cast<uint32_t>(nameLength));
    // The folded entry is made from a copy, which keeps nameText as written; a 300-character name
    // is cut to 255 here.
    char folded[foldedLimit + 1];
    size_t n = nameLength < foldedLimit ? nameLength : foldedLimit;
    std::memcpy(folded, nameText, n);
    folded[n] = '\0';
    VHcgn_InternFoldedElementName(folded, static_cast<uint32_t>(n));
    return exact;
}

VHcgn_rulesList* VHcfe_ParseElementName() {
    ReadName(VHmsg_expectElementName);
    VHcfe_FoldInPlace(nameText, nameLength);
    return VHcgn_InternReferencedElementName(nameText, static_cast<uint32_t>(nameLength));
}

VHcfe_markupName* VHcfe_ParseAttributeName(int exactVariant) {
    ReadName(VHmsg_expectAttributeName);
    if (exactVariant) return VHcfe_InternMarkupNameVariant(nameText, nameLength);
    // An alias takes precedence over interning the name itself; the exact variant skips this
    // lookup.
    VHcfe_markupName* alias = VHcfe_FindAttributeAlias(nameText, nameLength);
    return alias ? alias : VHcfe_InternMarkupName(nameText, nameLength);
}
