// Markup-name tables.
#include "compiler/frontend/markup_names.h"

#include <cstring>

#include "compiler/codegen/constant_pool.h"
#include "compiler/codegen/program_tables.h"
#include "compiler/frontend/keywords.h"
#include "compiler/frontend/name_levels.h"
#include "compiler/frontend/parser.h"
#include "compiler/frontend/scope_stack.h"
#include "compiler/frontend/support.h"
#include "system/chartables.h"

namespace {

// Interns markup names in two tables, numbers them in order of arrival and writes each table out
// as lengths and constant pool offsets. The exact table keeps each spelling apart but hashes
// without regard to case, so that a new spelling meets its variants in one bucket and causes the
// folded form to be entered in the other table. With general name case folding off, interning a
// variant also pushes the numbers of its two forms on a stack, which the alias lookup reads and
// VHcfe_PopCaseVariantPair unwinds. VHcfe_InitMarkupNames must run first, since it allocates the
// buckets.
constexpr uint32_t buckets = 151;

// Entries hang on two links: hashLink chains a bucket, newest first, and orderLink runs from first
// to last in number order. count doubles as the next number.
struct Table {
    VHcfe_markupName** bucket;
    VHcfe_markupName* first;
    VHcfe_markupName* last;
    uint32_t count;
};

struct MarkupNames {
    Table exact;
    Table folded;
    VHcfe_listCell* pairs;  // written number, then folded number on top
};

MarkupNames mn;

// Adds without looking for a duplicate: the caller has searched already and passes b from the hash
// its own table uses.
VHcfe_markupName* Add(Table& t, uint32_t b, const char* text, size_t length) {
    auto* n = static_cast<VHcfe_markupName*>(VHcfe_AllocateCleared(sizeof(VHcfe_markupName)));
    char copy[VHcfe_maxTokenLength + 1];
    size_t len = length < VHcfe_maxTokenLength ? length : VHcfe_maxTokenLength;
    std::memcpy(copy, text, len);
    copy[len] = '\0';
    uint32_t offset = 0;
    // copy is local, so the entry keeps the pointer the pool returns. The pool length counts the
    // terminator, n->length does not.
    n->text = VHcgn_AddConstantString(copy, len + 1, &offset);
    n->poolOffset = offset;
    n->length = static_cast<uint32_t>(len);
    n->number = t.count++;
    n->hashLink = t.bucket[b];
    t.bucket[b] = n;
    if (t.last)
        t.last->orderLink = n;
    else
        t.first = n;
    t.last = n;
    return n;
}

void PushNumber(uint32_t number) {
    VHcfe_listCell* c = VHcfe_NewListCell();
    c->value = number;
    c->next = mn.pairs;
    mn.pairs = c;
}

// Follows orderLink, so the record at position k describes the name numbered k, and readers can
// index by number.
void Write(const VHimg_writer& write, uint32_t section, const Table& t) {
    VHimg_PutSectionHeader(write, section, t.count);
    for (const VHcfe_markupName* n = t.first; n; n = n->orderLink) {
        VHimg_PutWord(write, n->length);
        VHimg_PutWord(write, n->poolOffset);
    }
}

}  // namespace

void VHcfe_InitMarkupNames() {
    mn = MarkupNames{};
    mn.exact.bucket =
        static_cast<VHcfe_markupName**>(VHcfe_AllocateCleared(buckets * sizeof(void*)));
    mn.folded.bucket =
        static_cast<VHcfe_markupName**>(VHcfe_AllocateCleared(buckets * sizeof(void*)));
}

// Drops the pointers without freeing here; interning again needs a new VHcfe_InitMarkupNames, as
// the bucket arrays are null.
void VHcfe_TermMarkupNames() { mn = MarkupNames{}; }

// Walks the whole chain even after a match, to prove that the spelling occurs once. For example,
// "Para" gets number 0; "PARA" then finds one variant, gets number 1 and has its folded form
// interned.
VHcfe_markupName* VHcfe_InternMarkupName(const char* text, size_t length) {
    uint32_t b = VHsys_HashFolded(text, length, buckets);
    VHcfe_markupName* match = nullptr;
    uint32_t variants = 0;
    for (VHcfe_markupName* n = mn.exact.bucket[b]; n; n = n->hashLink) {
        if (n->length != length) continue;
        if (std::memcmp(n->text, text, length) == 0) {
            if (match) VHcfe_InternalError(VHcfe_modMarkupNames, __LINE__);
            match = n;
        } else if (VHsys_EqualFolded(n->text, text, length)) {
            ++variants;
        }
    }
    if (match) return match;
    VHcfe_markupName* n = Add(mn.exact, b, text, length);
    if (variants) VHcfe_InternFoldedMarkupName(text, length);
    return n;
}

VHcfe_markupName* VHcfe_InternFoldedMarkupName(const char* text, size_t length) {
    char work[VHcfe_maxTokenLength + 1];
    size_t len = length < VHcfe_maxTokenLength ? length : VHcfe_maxTokenLength;
    VHsys_FoldCopy(text, work, len);
    // An exact hash is enough here because work is already folded.
    uint32_t b = VHsys_HashExactMod(work, len, buckets);
    for (VHcfe_markupName* n = mn.folded.bucket[b]; n; n = n->hashLink)
        if (n->length == len && std::memcmp(n->text, work, len) == 0) return n;
    return Add(mn.folded, b, work, len);
}

// Overwrites the caller's text with its folded form. A name that is already folded pushes the same
// number twice, so with folding off one call adds one pair, whatever the spelling.
VHcfe_markupName* VHcfe_InternMarkupNameVariant(char* text, size_t length) {
    if (VHcgn_GeneralNameCaseFolding()) {
        VHcfe_FoldInPlace(text, length);
        return VHcfe_InternMarkupName(text, length);
    }
    // Has to come before the fold, which destroys the written form.
    VHcfe_markupName* written = VHcfe_InternMarkupName(text, length);
    VHcfe_FoldInPlace(text, length);
    VHcfe_markupName* folded = VHcfe_InternMarkupName(text, length);
    PushNumber(written->number);
    PushNumber(folded->number);
    return folded;
}

// Returns null if no candidate is bound as an attribute. An ambiguity is reported, but the alias
// is still returned.
VHcfe_markupName* VHcfe_FindAttributeAlias(const char* text, size_t length) {
    uint32_t b = VHsys_HashFolded(text, length, buckets);
    VHcfe_markupName* alias = nullptr;
    for (VHcfe_markupName* n = mn.exact.bucket[b]; n && !alias; n = n->hashLink) {
        if (n->length != length || !VHsys_EqualToUpper(n->text, text, length)) continue;
        if (VHcfe_FindNameBoundEntry(
                reinterpret_cast<const void*>(static_cast<uintptr_t>(n->number)), VHcfe_kwATTRIBUTE,
                1, 1, nullptr, nullptr, nullptr, nullptr, nullptr))
            alias = n;
    }
    if (!alias || VHcgn_GeneralNameCaseFolding()) return alias;
    // Can add an entry, so even a lookup may raise the count of names written out.
    VHcfe_markupName* own = VHcfe_InternMarkupName(text, length);
    // Steps two cells at a time, folded number on top. With cells 5, 3, an alias numbered 5 and an
    // own number of 4, spelling 3 also folds to the alias, so the reference is ambiguous.
    for (VHcfe_listCell* c = mn.pairs; c; c = c->next ? c->next->next : nullptr) {
        if (!c->next) VHcfe_InternalError(VHcfe_modMarkupNames, __LINE__);
        uint32_t foldedNumber = static_cast<uint32_t>(c->value);
        uint32_t writtenNumber = static_cast<uint32_t>(c->next->value);
        if (foldedNumber == alias->number && writtenNumber != own->number) {
            char* detail = VHcfe_DetailBuffer();
            char name[VHcfe_maxNameForMessage + 1];
            size_t n = length < VHcfe_maxNameForMessage ? length : VHcfe_maxNameForMessage;
            std::memcpy(name, text, n);
            name[n] = '\0';
            VHcfe_FormatText(detail, VHcfe_detailSize, VHcfe_Text(VHmsg_ambiguousAttributeDetail),
                             name);
            VHcfe_ReportError(VHerr_ambiguousAttributeReference, detail, "");
            break;
        }
    }
    return alias;
}

// Undoes one VHcfe_InternMarkupNameVariant. It returns early under folding because no pair was
// pushed then; the setting must be the same at both calls.
void VHcfe_PopCaseVariantPair() {
    if (VHcgn_GeneralNameCaseFolding()) return;
    for (int i = 0; i < 2; ++i) {
        VHcfe_listCell* c = mn.pairs;
        if (!c) VHcfe_InternalError(VHcfe_modMarkupNames, __LINE__);
        mn.pairs = c->next;
        VHcfe_FreeListCell(c);
    }
}

uint32_t VHcfe_MarkupNameCount() { return mn.exact.count; }
uint32_t VHcfe_FoldedMarkupNameCount() { return mn.folded.count; }

void VHcfe_WriteMarkupNames(const VHimg_writer& write) {
    Write(write, VHimg_secMarkupNames, mn.exact);
}
void VHcfe_WriteFoldedMarkupNames(const VHimg_writer& write) {
    Write(write, VHimg_secFoldedMarkupNames, mn.folded);
}

void* VHcfe_NewNameTableEntry(size_t size) { return VHcfe_AllocateCleared(size); }
// Gives a zeroed block of four pointer-sized words, separate from the tables above.
void* VHcfe_NewNameTableCell() { return VHcfe_AllocateCleared(4 * sizeof(uintptr_t)); }
