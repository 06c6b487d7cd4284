// The INCLUDE-GUARD declaration.
#include <cstring>

#include "compiler/codegen/constant_pool.h"
#include "compiler/frontend/declarations.h"
#include "compiler/frontend/keywords.h"
#include "compiler/frontend/name_levels.h"
#include "compiler/frontend/parser.h"
#include "compiler/frontend/support.h"
#include "compiler/frontend/source_input.h"
#include "compiler/frontend/token_reader.h"
#include "escapes.h"
#include "system/chartables.h"

namespace {

// Remembers the guard names seen so far in a small chained hash table and ends the current source
// early when a guard comes up again. The declaration upper-cases its name before it touches the
// table, so lookup and insertion compare bytes exactly and expect names already in that form.
constexpr uint32_t bucketCount = 17;
VHcfe_listCell* guards[bucketCount];

uint32_t BucketOf(const char* name) {
    uint32_t sum = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p) sum += *p;
    // Bytes are summed, so "AB" gives 65 + 66 = 131 and bucket 12, and "BA" shares that bucket;
    // the strcmp in the lookup tells them apart.
    return sum % bucketCount;
}

}  // namespace

void VHcfe_InitIncludeGuards() {
    for (auto& b : guards) b = nullptr;
}

// Frees the lists that VHcfe_InitIncludeGuards would merely forget, so this has to run before a
// second initialisation.
void VHcfe_TermIncludeGuards() {
    for (auto& b : guards) {
        VHcfe_FreeList(b);
        b = nullptr;
    }
}

int VHcfe_IsIncludeGuardKnown(const char* name) {
    for (VHcfe_listCell* c = guards[BucketOf(name)]; c; c = c->next)
        if (std::strcmp(reinterpret_cast<const char*>(c->value), name) == 0) return 1;
    return 0;
}

// Keeps the pointer, not a copy, and does not look for duplicates: the name must outlive the
// table.
void VHcfe_AddIncludeGuard(const char* name) {
    uint32_t b = BucketOf(name);
    VHcfe_listCell* c = VHcfe_NewListCell();
    c->value = reinterpret_cast<uintptr_t>(name);
    c->next = guards[b];
    guards[b] = c;
}

void VHcfe_CompileIncludeGuard() {
    bool isName = VHcfe_token.kind == VHcfe_tokName && VHcfe_token.text[0] != '#';
    bool isString = (VHcfe_token.kind & VHcfe_tokString) && VHcfe_token.length > 0;
    if (!isName && !isString) {
        char description[256];
        VHcfe_FormatText(description, sizeof description, VHcfe_Text(VHmsg_expectGuard),
                         VHcfe_KeywordName(VHcfe_kwINCLUDE_GUARD));
        VHcfe_ReportExpecting(description);
        return;
    }
    const char* text = nullptr;
    size_t length = 0;
    VHcfe_NameOrStringText(&text, &length);
    // One byte more than the text, for the terminator written next.
    char* copy = VHcgn_AddPooledName(text, length + 1);
    copy[length] = '\0';
    VHsys_UpperCaseCopy(copy, copy, length);
    if (VHcfe_IsIncludeGuardKnown(copy)) {
        // The rest of this source file is not compiled.
        int atEnd = 0;
        while (!atEnd) VHcfe_ReadSourceChar(&atEnd);
        while (!(VHcfe_token.kind & VHcfe_tokEndOfFile)) VHcfe_NextToken();
        // The end-of-file token is left current for the caller.
        return;
    }
    VHcfe_AddIncludeGuard(copy);
    VHcfe_NextToken();
}
