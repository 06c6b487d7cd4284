// DECLARE NAME-LETTERS: letters above 127 and their upper-case partners.
#include <cstring>

#include "compiler/codegen/program_tables.h"
#include "compiler/frontend/declarations.h"
#include "compiler/frontend/keywords.h"
#include "compiler/frontend/parser.h"
#include "compiler/frontend/support.h"
#include "compiler/frontend/scanner.h"
#include "compiler/frontend/top_level.h"
#include "system/chartables.h"

namespace {

// Compiles a declaration of two constant strings whose bytes pair up by position, the first letter
// of one with the first of the other. Both strings are read and checked in full before any table
// changes, so a rejected declaration leaves the existing pairs alone. Accepted pairs go to the
// character tables, which the compiler folds with, and then to the program tables. Shown adds a
// readable form of a byte to messages, or nothing if it is unprintable; its buffer needs 8 bytes.
const char* Shown(unsigned char c, char* buffer) {
    if (VHsys_IsPrintable(c))
        VHcfe_Format(buffer, 8, " (%c)", c);
    else
        buffer[0] = '\0';
    return buffer;
}

}  // namespace

// Phases below 6 are raised to 6, and 7 or more is reported as misplaced. *declared is set only on
// success, so a failed declaration does not make the next one a repeat.
void VHcfe_CompileNameLetters(VHcgn_codeGenContext*, uint32_t* phase, uint32_t* declared) {
    if (*phase >= 7) VHcfe_ReportInvalidPosition();
    if (*phase < 6) *phase = 6;
    const char* keyword = VHcfe_KeywordName(VHcfe_kwNAME_LETTERS);
    bool repeated = *declared != 0;
    if (repeated) VHcfe_ReportRepeatedDeclaration(keyword);
    const char* text = nullptr;
    size_t length = 0;
    char first[VHcfe_maxTokenLength + 1], second[VHcfe_maxTokenLength + 1];
    size_t firstLength = 0, secondLength = 0;
    bool ok = VHcfe_ReadConstantString(&text, &length) != 0;
    if (ok) {
        // Copied out at once, because the second read reuses text and length.
        std::memcpy(first, text, length);
        firstLength = length;
        ok = VHcfe_ReadConstantString(&text, &length) != 0;
        if (ok) {
            std::memcpy(second, text, length);
            secondLength = length;
        }
    }
    if (!ok) {
        if (!(VHcfe_token.kind & VHcfe_tokString)) VHcfe_ReportExpected(VHmsg_expectConstantString);
        VHcfe_SkipToNextRule();
        return;
    }
    char* detail = VHcfe_DetailBuffer();
    char shown[8];
    auto fail = [&]() { VHcfe_ReportSyntaxError(detail); };
    if (firstLength != secondLength) {
        VHcfe_FormatText(detail, VHcfe_detailSize, VHcfe_Text(VHmsg_namecaseLengthsDifferDetail),
                         keyword, static_cast<unsigned long>(firstLength),
                         firstLength == 1 ? "" : "s", static_cast<unsigned long>(secondLength));
        return fail();
    }
    for (size_t i = 0; i < firstLength; ++i) {
        // Through unsigned char, since a plain char may be signed and would make bytes above 127
        // negative, failing the range test.
        unsigned char c = static_cast<unsigned char>(first[i]);
        if (c < 128) {
            VHcfe_FormatText(detail, VHcfe_detailSize, VHcfe_Text(VHmsg_namecaseFirstRange),
                             keyword, 128, 255, c, Shown(c, shown));
            return fail();
        }
        // Searches only the i bytes before this one, so a letter never matches itself.
        if (std::memchr(first, c, i)) {
            VHcfe_FormatText(detail, VHcfe_detailSize, VHcfe_Text(VHmsg_namecaseFirstRepeated), c,
                             keyword);
            return fail();
        }
    }
    for (size_t i = 0; i < secondLength; ++i) {
        unsigned char c = static_cast<unsigned char>(second[i]);
        // Unlike the first string, this one may hold bytes below 128 and may repeat a letter, so
        // two letters can share a partner.
        if (!VHcfe_IsLetter(c)) {
            VHcfe_FormatText(detail, VHcfe_detailSize, VHcfe_Text(VHmsg_namecaseSecondNotName),
                             keyword, c, Shown(c, shown));
            return fail();
        }
        if (VHsys_IsLower(c)) {
            VHcfe_FormatText(detail, VHcfe_detailSize, VHcfe_Text(VHmsg_namecaseSecondLowerCase),
                             keyword, c);
            return fail();
        }
        // Keeps the sets apart: no byte can be both a letter to fold and the partner of another.
        if (std::memchr(first, c, firstLength)) {
            VHcfe_FormatText(detail, VHcfe_detailSize, VHcfe_Text(VHmsg_namecaseSecondInFirst),
                             keyword, c, Shown(c, shown));
            return fail();
        }
    }
    // A repeat is still read and checked for errors, but the first declaration's pairs stay in
    // force.
    if (repeated) return;
    // Two empty strings pass every check and get here with a count of 0.
    VHsys_SetFoldPairs(reinterpret_cast<const unsigned char*>(first),
                       reinterpret_cast<const unsigned char*>(second),
                       static_cast<uint32_t>(firstLength));
    VHcfe_ForgetTokenName();
    first[firstLength] = second[secondLength] = '\0';
    VHcgn_SetLettersPairs(first, second, static_cast<uint32_t>(firstLength));
    *declared = 1;
}
