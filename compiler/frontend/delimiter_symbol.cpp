// The DELIMITER and SYMBOL declarations, and sections 16 and 17.
#include <cstring>

#include "compiler/codegen/constant_pool.h"
#include "compiler/frontend/declarations.h"
#include "compiler/frontend/keywords.h"
#include "compiler/frontend/name_levels.h"
#include "compiler/frontend/parser.h"
#include "compiler/frontend/support.h"
#include "compiler/frontend/token_reader.h"
#include "compiler/frontend/top_level.h"
#include "escapes.h"

namespace {

// Compiles the DELIMITER and SYMBOL declarations, keeps their results for the compile, and writes
// them as two image sections. The texts go into the constant pool, and the sections hold just
// lengths and pool offsets. VHcfe_ClearSymbols must come before VHcfe_InitDelimiter, which needs
// the pool and stores the default. The string helpers here expand the current token for both
// declarations and for other callers.
struct DelimiterState {
    const char* delimiter;
    uint32_t delimiterLength;
    uint32_t delimiterOffset;
    bool delimiterDeclared;
    bool symbolDeclared;
    uint32_t symbolCount;
    // Runs parallel to lengths: the nth cell of both lists describes the nth string, so the two
    // must be appended to together.
    VHcfe_listCell* offsets;  // declaration order
    VHcfe_listCell* lengths;
    VHcfe_listCell* lastOffset;
    VHcfe_listCell* lastLength;
    uint32_t yCount;
    bool nameBinding;
};

DelimiterState ds;

// An empty list is recognised by a null last pointer. The new cell's next is not set here, so
// VHcfe_NewListCell has to deliver it as null for VHcfe_WriteSymbols to stop at the end.
void Append(VHcfe_listCell** first, VHcfe_listCell** last, uintptr_t value) {
    VHcfe_listCell* c = VHcfe_NewListCell();
    c->value = value;
    if (*last)
        (*last)->next = c;
    else
        *first = c;
    *last = c;
}

}  // namespace

// The default is a single space. The declared flag stays false, so a DELIMITER declaration can
// still replace it without being reported as repeated.
void VHcfe_InitDelimiter() {
    uint32_t offset = 0;
    ds.delimiter = VHcgn_AddConstantString(" ", 1, &offset);
    ds.delimiterLength = 1;
    ds.delimiterOffset = offset;
    ds.delimiterDeclared = false;
}

// Wipes the "y" item count and the name-binding flag as well as the delimiter and symbols.
void VHcfe_ClearSymbols() { ds = DelimiterState{}; }

void VHcfe_TermSymbols() { ds = DelimiterState{}; }

int VHcfe_DelimiterDeclared() { return ds.delimiterDeclared; }
int VHcfe_SymbolDeclared() { return ds.symbolDeclared; }
uint32_t* VHcfe_YFormatItemCount() { return &ds.yCount; }
void VHcfe_SetNameBindingDeclared() { ds.nameBinding = true; }
int VHcfe_NameBindingDeclared() { return ds.nameBinding; }

void VHcfe_InstallDefaultDelimiter() {
    // A delimiter text that is already stored, default or declared, is kept.
    if (!ds.delimiter) VHcfe_InitDelimiter();
}

int VHcfe_IsStringExpressionStart() {
    return (VHcfe_token.kind & (VHcfe_tokString | VHcfe_tokOpenParen)) != 0;
}

int VHcfe_ExpandStringToken(const char** text, size_t* length) {
    if (!(VHcfe_token.kind & VHcfe_tokString)) return 0;
    VHcex_formatScanner scanner;
    VHcex_InitFormatScanner(&scanner);
    scanner.firstLine = VHcfe_token.line;
    scanner.secondLine = VHcfe_token.reportLine;
    char* start = nullptr;
    int ok =
        VHcex_ExpandStringEscapes(&start, length, VHcfe_token.text, VHcfe_token.length, &scanner);
    // Worked out before the scanner is handed to VHcfe_FinishQuotedName, so the result does not
    // depend on what that call leaves in it. A pending message of severity 0 does not count as a
    // failure.
    bool error = scanner.pendingCode != VHcex_noPendingMessage && scanner.pendingSeverity != 0;
    VHcfe_FinishQuotedName(&scanner);
    // The expansion is copied out: the token buffer is reused by the next token.
    static char saved[VHcfe_maxTokenLength + 1];
    // Longer expansions are cut to VHcfe_maxTokenLength, which leaves room for the terminator. The
    // buffer is static, so the next expansion overwrites this text.
    size_t n = *length < VHcfe_maxTokenLength ? *length : VHcfe_maxTokenLength;
    std::memcpy(saved, start, n);
    saved[n] = '\0';
    *text = saved;
    *length = n;
    return ok && !error;
}

int VHcfe_NameOrStringText(const char** text, size_t* length) {
    if (VHcfe_token.kind & VHcfe_tokString) return VHcfe_ExpandStringToken(text, length);
    // A name is returned in place, not copied, so the result lasts only as long as the current
    // token does.
    VHcfe_StripNameBackquote();
    *text = VHcfe_token.text;
    *length = VHcfe_token.length;
    return 1;
}

int VHcfe_ReadConstantString(const char** text, size_t* length) {
    if (!(VHcfe_token.kind & VHcfe_tokString)) return 0;
    // Expansion comes before the advance because it reads the current token; the returned text is
    // the saved copy.
    int ok = VHcfe_ExpandStringToken(text, length);
    VHcfe_NextToken();
    return ok;
}

void VHcfe_CompileDelimiterDeclaration(VHcgn_codeGenContext*) {
    if (ds.delimiterDeclared) {
        VHcfe_ReportRepeatedDeclaration(VHcfe_KeywordName(VHcfe_kwDELIMITER));
        VHcfe_NextToken();
        return;
    }
    if (!VHcfe_IsStringExpressionStart()) {
        VHcfe_ReportExpected(VHmsg_expectDelimiterString);
        VHcfe_SkipToNextRule();
        return;
    }
    const char* text = nullptr;
    size_t length = 0;
    if (!VHcfe_ReadConstantString(&text, &length)) {
        VHcfe_SkipToNextRule();
        return;
    }
    // If this test fails, the default delimiter stays and the declaration is not recorded.
    if (!VHcfe_ProgramIsClean()) return;
    uint32_t offset = 0;
    ds.delimiter = VHcgn_AddConstantString(text, length, &offset);
    ds.delimiterLength = static_cast<uint32_t>(length);
    ds.delimiterOffset = offset;
    ds.delimiterDeclared = true;
}

void VHcfe_CompileSymbolDeclaration(uint32_t alreadyDeclared, VHcgn_codeGenContext*) {
    if (alreadyDeclared) {
        // A repeated declaration falls through to the loop, which reads its strings and moves the
        // parse past them.
        VHcfe_ReportRepeatedDeclaration(VHcfe_KeywordName(VHcfe_kwSYMBOL));
    } else if (!VHcfe_IsStringExpressionStart()) {
        VHcfe_ReportExpected(VHmsg_expectSymbolStrings);
        VHcfe_SkipToNextRule();
        return;
    }
    while (VHcfe_IsStringExpressionStart()) {
        const char* text = nullptr;
        size_t length = 0;
        if (!VHcfe_ReadConstantString(&text, &length)) {
            // A failed read has either consumed a bad string or left an opening parenthesis in
            // place. Continuing only on a string token skips the bad one, and the break keeps the
            // parenthesis from looping forever. With three strings whose second fails, two are
            // stored.
            if (!(VHcfe_token.kind & VHcfe_tokString)) break;
            continue;
        }
        uint32_t offset = 0;
        VHcgn_AddConstantString(text, length, &offset);
        Append(&ds.offsets, &ds.lastOffset, offset);
        Append(&ds.lengths, &ds.lastLength, length);
        ++ds.symbolCount;
    }
    ds.symbolDeclared = true;
}

void VHcfe_WriteSymbols(const VHimg_writer& write) {
    VHimg_PutSectionHeader(write, VHimg_secSymbols, 1);
    // The count precedes the pairs: two symbols give the word 2, then length, offset, length,
    // offset. Lists of unequal length are an internal error.
    VHimg_PutWord(write, ds.symbolCount);
    VHcfe_listCell* o = ds.offsets;
    VHcfe_listCell* l = ds.lengths;
    while (o || l) {
        if (!o || !l) VHcfe_InternalError(VHcfe_modDelimiter, __LINE__);
        VHimg_PutWord(write, static_cast<uint32_t>(l->value));
        VHimg_PutWord(write, static_cast<uint32_t>(o->value));
        o = o->next;
        l = l->next;
    }
}

void VHcfe_WriteDelimiter(const VHimg_writer& write) {
    VHimg_PutSectionHeader(write, VHimg_secDelimiter, 1);
    VHimg_PutWord(write, ds.delimiterLength);
    VHimg_PutWord(write, ds.delimiterOffset);
}
