// The keyword table.
#include "compiler/frontend/keyword_table.h"

#include <cstring>

#include "compiler/codegen/action_list.h"
#include "compiler/expressions/tests.h"
#include "compiler/frontend/keyword_data.h"
#include "compiler/frontend/parser.h"
#include "compiler/frontend/support.h"
#include "compiler/frontend/top_level.h"

namespace {

// Builds a hash table of keyword names and answers whether a text is a keyword and whether a user
// definition or a visibility mark hides it. Initialisation fills the entries by number first,
// because hashing reads the names copied into them, and then places each entry in an
// open-addressed slot array. A lookup probes forward from the hash of the text, and a separate
// visibility step decides what the caller gets. Everything shares one static table, so
// initialisation must precede any lookup.
constexpr size_t nameAreaSize = 3806;
constexpr uint32_t slotCount = 1032;
constexpr uint32_t noHash = 1030;
// Shared by insertion and lookup: a name is stored fewer than ten slots past its hash, so a search
// may give up after ten.
constexpr uint32_t maxProbes = 10;

struct Slot {
    const char* name;
    VHcfe_keywordEntry* entry;
    size_t length;  // of the name
};

struct KeywordTable {
    char* names;
    size_t namesUsed;
    VHcfe_keywordEntry* entries;  // 399
    Slot* slots;  // 1032
    // Indexed by character code 0 to 89, that is up to 'Y'; VHcfe_KeywordHash rejects anything
    // above before it indexes.
    uint16_t value[90];
};

KeywordTable table;

// Values of the characters that can begin or end a keyword.
constexpr struct {
    char c;
    uint16_t v;
} hashValues[] = {
    {'#', 477}, {'2', 164}, {'8', 455}, {'A', 452}, {'B', 66},  {'C', 157}, {'D', 395},
    {'E', 510}, {'F', 109}, {'G', 42},  {'H', 330}, {'I', 384}, {'J', 156}, {'K', 203},
    {'L', 5},   {'M', 367}, {'N', 77},  {'O', 243}, {'P', 497}, {'R', 206}, {'S', 31},
    {'T', 376}, {'U', 110}, {'V', 243}, {'W', 444}, {'X', 440}, {'Y', 143},
};

// The number added to 1000 is the role's value in VHcfe_keywordRole, so the internal error tells
// which role was called without a handler.
[[noreturn]] void Stub(int role) { VHcfe_InternalError(VHcfe_modKeywords, 1000 + role); }
void DeclarationStub(VHcgn_codeGenContext*, uint32_t*) { Stub(0); }
void* ActionStub(VHcgn_codeGenContext*) { Stub(1); }
void* StringPrimaryStub(VHcgn_codeGenContext*) { Stub(2); }
void* NumericPrimaryStub(VHcgn_codeGenContext*) { Stub(3); }
void* ExpressionStub(VHcgn_codeGenContext*) { Stub(4); }

}  // namespace

// Covers the four roles that share the VHcfe_roleHandler type; the declaration stub has another
// signature and is not tested here.
bool VHcfe_IsRoleStub(VHcfe_roleHandler handler) {
    return handler == ActionStub || handler == StringPrimaryStub || handler == NumericPrimaryStub ||
           handler == ExpressionStub;
}

namespace {

// The handler that the owner of a role gives a keyword, or the stub when it
// gives none.
VHcfe_roleHandler HandlerOr(VHcfe_roleHandler handler, VHcfe_roleHandler stub) {
    return handler ? handler : stub;
}

void SetKeywordName(uint32_t number) {
    const char* text = VHcfe_Text(VHsys_KeywordNameId(number));
    size_t n = std::strlen(text);
    // The area does not grow, since the entries and slots point into it; the extra byte is the
    // terminator.
    VHCFE_CHECK(VHcfe_modKeywords, table.namesUsed + n + 1 <= nameAreaSize);
    char* copy = table.names + table.namesUsed;
    std::memcpy(copy, text, n + 1);
    table.namesUsed += n + 1;
    table.entries[number].name = copy;
}

}  // namespace

// Adds the length and the values of the first and last characters: "IS" gives 2 + 384 + 31 = 417.
// The characters between do not count, so different names may collide and are told apart by
// comparison.
uint32_t VHcfe_KeywordHash(const char* text, size_t length) {
    if (length < 2 || length > 24) return noHash;
    unsigned char f = static_cast<unsigned char>(text[0]);
    unsigned char l = static_cast<unsigned char>(text[length - 1]);
    if (f > 89 || l > 89) return noHash;
    return static_cast<uint32_t>(length) + table.value[f] + table.value[l];
}

void VHcfe_InitKeywordTable() {
    VHcfe_ForgetTokenName();
    table = KeywordTable{};
    table.names = static_cast<char*>(VHcfe_AllocateCleared(nameAreaSize));
    table.entries =
        static_cast<VHcfe_keywordEntry*>(VHcfe_AllocateCleared(399 * sizeof(VHcfe_keywordEntry)));
    table.slots = static_cast<Slot*>(VHcfe_AllocateCleared(slotCount * sizeof(Slot)));
    // A character that begins or ends no keyword gets 1029, which with the minimum length of 2
    // makes at least 1031, so the lookup rejects the text without probing.
    for (auto& v : table.value) v = 1029;
    for (const auto& hv : hashValues) table.value[static_cast<unsigned char>(hv.c)] = hv.v;

    for (uint32_t k = 1; k <= VHcfe_keywordCount; ++k) {
        VHcfe_keywordEntry& e = table.entries[k];
        const VHcfe_keywordData& d = VHcfe_keywordTableData[k];
        e.number = k;
        e.flags = d.flags;
        e.declaration = DeclarationStub;
        // Bit n of roles stands for role n, so 16 is the expression role. The owner of a role is
        // asked for a handler when the bit is set, and a null answer leaves the stub in place.
        if (d.roles & 1) {
            VHcfe_declarationHandler h = VHcfe_DeclarationHandlerOf(k);
            if (h) e.declaration = h;
        }
        e.action = (d.roles & 2) ? HandlerOr(VHcgn_ActionHandlerOf(k), ActionStub) : ActionStub;
        e.stringPrimary = (d.roles & 4)
                              ? HandlerOr(VHcex_StringPrimaryHandlerOf(k), StringPrimaryStub)
                              : StringPrimaryStub;
        e.numericPrimary = (d.roles & 8)
                               ? HandlerOr(VHcex_NumericPrimaryHandlerOf(k), NumericPrimaryStub)
                               : NumericPrimaryStub;
        e.expression = (d.roles & 16) ? HandlerOr(VHcex_ExpressionHandlerOf(k), ExpressionStub)
                                      : ExpressionStub;
        SetKeywordName(k);
    }

    // Enter the names in ascending order of their hash, each at the first
    // free slot at or after it.
    uint32_t order[399];
    uint32_t count = 0;
    for (uint32_t k = 1; k <= VHcfe_keywordCount; ++k) order[count++] = k;
    auto hashOf = [](uint32_t k) {
        const char* n = table.entries[k].name;
        return VHcfe_KeywordHash(n, std::strlen(n));
    };
    // Insertion sort; the strict comparison leaves names of equal hash in order of their keyword
    // number.
    for (uint32_t i = 1; i < count; ++i) {
        uint32_t k = order[i], h = hashOf(k), j = i;
        while (j > 0 && hashOf(order[j - 1]) > h) {
            order[j] = order[j - 1];
            --j;
        }
        order[j] = k;
    }
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t k = order[i];
        uint32_t h = hashOf(k);
        // A name outside this range could not be found again, because VHcfe_FindKeywordName
        // refuses the same hashes.
        VHCFE_CHECK(VHcfe_modKeywords, h >= 15 && h < noHash);
        // Names hashing to 417, 417 and 418 land in slots 417, 418 and 419; the search for the
        // third starts at 418 and finds it on its second probe.
        uint32_t s = h;
        while (table.slots[s].name) ++s;
        // Keeping s below noHash leaves the last two slots empty, so a run of filled slots ends
        // inside the array.
        VHCFE_CHECK(VHcfe_modKeywords, s < noHash && s - h < maxProbes);
        table.slots[s].name = table.entries[k].name;
        table.slots[s].entry = &table.entries[k];
        table.slots[s].length = std::strlen(table.entries[k].name);
    }
}

// Afterwards VHcfe_KeywordName answers "" and VHcfe_GetKeywordEntry fails its check, since both
// test table.entries.
void VHcfe_TermKeywordTable() {
    VHcfe_ForgetTokenName();
    table = KeywordTable{};
}

VHcfe_keywordEntry* VHcfe_GetKeywordEntry(uint32_t number) {
    VHCFE_CHECK(VHcfe_modKeywords, number >= 1 && number <= VHcfe_keywordCount && table.entries);
    return &table.entries[number];
}

const char* VHcfe_KeywordName(uint32_t number) {
    if (number == 0 || number > VHcfe_keywordCount || !table.entries) return "";
    return table.entries[number].name;
}

namespace {

// Reports a keyword that a definition of the program hides.
[[gnu::noinline]] void ReportOverridden(const char* text, size_t length) {
    uint32_t cls = VHcfe_NameClassOfUser(text, length);
    uint32_t detailId = (cls & 6)    ? VHmsg_overriddenByFunction
                        : (cls & 32) ? VHmsg_overriddenByOpaque
                                     : VHmsg_overriddenByVariable;
    char* detail = VHcfe_DetailBuffer();
    char name[VHcfe_maxNameForMessage + 1];
    // Longer names are cut so that the terminator still fits in the buffer.
    size_t n = length < VHcfe_maxNameForMessage ? length : VHcfe_maxNameForMessage;
    std::memcpy(name, text, n);
    name[n] = '\0';
    VHcfe_FormatText(detail, VHcfe_detailSize, VHcfe_Text(detailId), name);
    VHcfe_ReportError(VHerr_keywordUnavailable, detail, "");
}

}  // namespace

// The text must already be in upper case: lower-case letters lie above 89, so "is" is turned away
// by the hash.
VHcfe_keywordEntry* VHcfe_FindKeywordName(const char* text, size_t length) {
    uint32_t h = VHcfe_KeywordHash(text, length);
    if (h < 15 || h >= noHash) return nullptr;
    for (uint32_t s = h; s < h + maxProbes && s < slotCount; ++s) {
        const Slot& slot = table.slots[s];
        // An empty slot proves the name absent, because insertion took the first free slot at or
        // after the hash and entries are not removed singly.
        if (!slot.name) return nullptr;
        if (slot.length != length) continue;
        // Names are short: compared in place rather than through a call.
        size_t i = 0;
        while (i < length && slot.name[i] == text[i]) ++i;
        if (i == length) return slot.entry;
    }
    return nullptr;
}

VHcfe_keywordEntry* VHcfe_VisibleKeyword(VHcfe_keywordEntry* entry, const char* text, size_t length,
                                         uint32_t mode, int* hidden) {
    // Cleared before the null test, so a caller can tell a text that is no keyword (0) from a
    // keyword that is hidden (1).
    if (hidden) *hidden = 0;
    if (!entry) return nullptr;
    if (mode & VHcfe_lookupUnhidden) return entry;
    // A user definition hides the keyword and is reported in report mode; with no definition, a
    // top visibility mark of 1 hides it without a report.
    if (!entry->levels.definitionLevels) {
        if (VHcfe_TopVisibilityMark(entry) != 1) return entry;
    } else if (mode & VHcfe_lookupReport) {
        ReportOverridden(text, length);
    }
    if (hidden) *hidden = 1;
    return nullptr;
}

VHcfe_keywordEntry* VHcfe_LookupKeyword(const char* text, size_t length, uint32_t mode,
                                        int* hidden) {
    return VHcfe_VisibleKeyword(VHcfe_FindKeywordName(text, length), text, length, mode, hidden);
}

uint32_t VHcfe_KeywordNumberOfName(const char* text, size_t length, uint32_t mode, int* hidden) {
    // May change the text, the length and the mode, so it has to come before the lookup.
    VHcfe_SplitBackquote(&text, &length, &mode);
    VHcfe_keywordEntry* e = VHcfe_LookupKeyword(text, length, mode, hidden);
    // Keyword numbers start at 1, so 0 is free to mean both unknown and hidden; the hidden flag
    // separates the two.
    return e ? e->number : 0;
}
