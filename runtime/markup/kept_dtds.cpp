// Kept DTDs and the DTDS shelf.
#include "runtime/markup/kept_dtds.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "markup_records.h"
#include "runtime/markup/parse_requests.h"
#include "runtime/markup/parser_events.h"
#include "runtime/markup/rule_tables.h"
#include "system/arena.h"
#include "system/error_codes.h"
#include "vm/handlers.h"
#include "vm/machine.h"
#include "vm/run_errors.h"
#include "vm/stacks.h"

// Keeps DTDs in two linked lists, each entry holding an exported image under a byte-string key, so
// that a later parse can start from a complete DTD. A parse does not work on the entry's image:
// attachCopy exports a fresh copy for it, and the entry counts that parse as a user until
// VHmkp_ReleaseKeptDtdUse. While an entry has users, keeping another DTD under its key is refused,
// and clearing only unlinks and marks it. The same attachCopy also serves a parse that takes over
// the current DTD of an enclosing one, without any entry.
struct VHmkp_keptDtd {
    VHmkp_keptDtd* next;
    char* key;
    uint32_t keyLength;
    VHkrn_dtd* dtd;  // the image
    int32_t utf8;
    uint32_t users;  // running parses that attached a copy
    int32_t cleared;  // taken off its list; freed when its last user ends
};

namespace {

VHmkp_keptDtd* lists[2] = {nullptr, nullptr};

[[noreturn]] void internalError(int line) { VHmkp_InternalError(VHmkp_moduleKeptDtds, line); }

// Selector 1 picks the first list; every other value picks the second.
VHmkp_keptDtd*& listOf(int32_t selector) { return lists[selector == 1 ? 0 : 1]; }
VHmkp_keptDtd*& listOfRequest(const VHmkp_parseRequest* r) {
    return listOf(r->description->keptDtdList);
}

// Keys are compared as bytes with a length, so they may contain zero bytes. With length 0 neither
// key pointer is read, so a null key finds an entry kept under the empty key.
VHmkp_keptDtd* find(VHmkp_keptDtd* list, const char* key, size_t length) {
    for (VHmkp_keptDtd* e = list; e != nullptr; e = e->next)
        if (e->keyLength == length && (length == 0 || std::memcmp(e->key, key, length) == 0))
            return e;
    return nullptr;
}

void freeDtd(VHkrn_dtd* dtd) {
    if (dtd == nullptr) return;
    VHkrn_memoryBlock* chain = nullptr;
    VHkrn_ReleaseDtd(dtd, &chain);
    while (chain != nullptr) {
        // The link lies inside the block, so it is read before the block is freed.
        VHkrn_memoryBlock* next = chain->next;
        VHmpa_Free(chain);
        chain = next;
    }
}

void freeEntry(VHmkp_keptDtd* e) {
    freeDtd(e->dtd);
    VHmpa_Free(e->key);
    VHmpa_Free(e);
}

// A copy of a DTD in one block of its own, the size the export asks for
// rounded up to a multiple of 1024 bytes.
VHkrn_dtd* exportImage(VHkrn_dtd* dtd) {
    size_t needed = 0;
    // The call without a buffer only asks for the size; the second call below writes the image.
    VHkrn_ExportDtd(dtd, nullptr, 0, &needed);
    if (needed == 0) internalError(__LINE__);
    // For example, 1024 stays 1024, while 1025 gives 2048 / 1024 * 1024 = 2048.
    size_t size = (needed + 1023) / 1024 * 1024;
    void* block = VHmpa_Allocate(size);
    if (!VHkrn_ExportDtd(dtd, block, size, &needed)) internalError(__LINE__);
    return static_cast<VHkrn_dtd*>(block);
}

// The element type of the DTD that a start element names.
VHkrn_elementType* findElement(VHkrn_dtd* dtd, const char* name, uint32_t length, bool fold) {
    for (VHkrn_elementType* t = VHkrn_ElementTypesInOrder(dtd); t != nullptr; t = t->nextInOrder) {
        if (t->nameLength != length) continue;
        bool same = true;
        for (uint32_t i = 0; i < length && same; ++i) {
            // Both bytes are unsigned because std::toupper is undefined for negative values other
            // than EOF.
            unsigned char a = t->name[i], b = static_cast<unsigned char>(name[i]);
            same = fold ? std::toupper(a) == std::toupper(b) : a == b;
        }
        if (same) return t;
    }
    return nullptr;
}

// Creates the request's parser instance with a copy of the DTD attached,
// and its element context bound to the copy's element types.
void attachCopy(VHmkp_parseRequest* r, VHkrn_dtd* dtd, int32_t utf8) {
    // The instance starts at the document type's element, or the one the
    // parse names, which the DTD must declare.
    const bool fold = dtd->syntax != nullptr && (dtd->syntax->flags & VHkrn_synNamecaseGeneral);
    // Checked on the source DTD first, so that an undeclared element is reported before a parser
    // instance or an image exists.
    if (r->startElement != nullptr &&
        findElement(dtd, r->startElement, r->startElementLength, fold) == nullptr) {
        char detail[4200];
        const uint32_t shown = r->startElementLength < 4096 ? r->startElementLength : 4096;
        std::snprintf(detail, sizeof detail, "For starting element '%.*s'.",
                      static_cast<int>(shown), r->startElement);
        VHvm_RaiseRunError(r->description->undeclaredStartElement, detail, "");
    }
    r->utf8 = utf8;
    VHmkp_CreateParserInstance(r, 0);
    VHkrn_dtd* image = exportImage(dtd);
    // The element must come from the image, not from the source DTD, whose element types are
    // separate objects; hence the second search by name.
    VHkrn_elementType* element = image->documentElement;
    if (r->startElement != nullptr)
        element = findElement(image, r->startElement, r->startElementLength, fold);
    uint32_t status = 0;
    // Status 1 is answered with more parser memory and another try; any other failure is an
    // internal error.
    while (!VHkrn_AttachKeptDtd(r->context, image, element, image->syntax, &status)) {
        if (status != 1) internalError(__LINE__);
        VHmkp_AddParserMemory(r->context);
    }
    r->elements = VHmkp_CreateElementContext(0);
    r->ownsElementContext = 1;
    VHmkp_MakeElementContextCurrent(r->elements);
    VHmkp_SetNameFolding(VHmkp_SyntaxFoldsGeneralNames(r), VHmkp_SyntaxFoldsEntityNames(r));
    VHmkp_BindDtdElementTypes(r->elements, VHmkp_ParserDtd(r));
    r->syntaxSettled = 1;
    // VHmkp_UseCurrentDtd tests this flag, so a parse nested in this one can in turn copy its DTD.
    r->dtdComplete = 1;
}

// The key of a message: at most limit bytes, then "...".
void boundedKey(const char* key, uint32_t length, size_t limit, char* out, size_t capacity) {
    // The caller's buffer needs limit + 4 bytes for the dots and the final zero: with limit 4050,
    // a key of 5000 bytes takes 4054.
    size_t n = length > limit ? limit : length;
    std::snprintf(out, capacity, "%.*s%s", static_cast<int>(n), key, length > limit ? "..." : "");
}

}  // namespace

void VHmkp_UseKeptDtdByKey(VHmkp_parseRequest* r) {
    VHmkp_keptDtd* e = find(listOfRequest(r), r->dtdKey, r->dtdKeyLength);
    if (e == nullptr) {
        char key[4100];
        boundedKey(r->dtdKey != nullptr ? r->dtdKey : "", r->dtdKeyLength, 4050, key, sizeof key);
        char detail[4200];
        std::snprintf(detail, sizeof detail, "For DTDS Shelf, For key '%s'.", key);
        VHvm_RaiseRunError(VHerr_unknownDtdKey, detail, "");
    }
    attachCopy(r, e->dtd, e->utf8);
    // Counted only once the copy is attached; keptEntry is what lets the release find the entry
    // again.
    ++e->users;
    r->keptEntry = e;
}

void VHmkp_UseCurrentDtd(VHmkp_parseRequest* r) {
    VHmkp_parseRequest* found = r->enclosing;
    // Walks outward to the nearest request with the same description. The loop also stops at the
    // outermost request whether it matches or not, so the description is tested again below.
    while (found != nullptr && found->description != r->description && found->enclosing != nullptr)
        found = found->enclosing;
    VHkrn_dtd* dtd = found != nullptr && found->description == r->description &&
                             found->dtdComplete && found->context != nullptr
                         ? VHkrn_CurrentDtd(found->context)
                         : nullptr;
    if (dtd == nullptr) VHvm_RaiseRunError(r->description->noCurrentDtd, "", "");
    attachCopy(r, dtd, r->utf8);
}

// Returns 1 with detail filled in when the entry under the key still has users, and 0 otherwise,
// also when the request has no DTD to keep.
int32_t VHmkp_KeepDtdByKey(VHmkp_parseRequest* r, char* detail, size_t capacity) {
    VHkrn_dtd* dtd = r->context != nullptr ? VHkrn_CurrentDtd(r->context) : nullptr;
    if (dtd == nullptr) return 0;
    VHmkp_keptDtd*& list = listOfRequest(r);
    VHmkp_keptDtd* e = find(list, r->dtdKey, r->dtdKeyLength);
    if (e != nullptr && e->users != 0) {
        char key[4100];
        boundedKey(r->dtdKey, r->dtdKeyLength, 4016, key, sizeof key);
        std::snprintf(detail, capacity, "For DTDS Shelf key '%s'.", key);
        return 1;
    }
    VHkrn_dtd* image = exportImage(dtd);
    if (e == nullptr) {
        e = static_cast<VHmkp_keptDtd*>(VHmpa_Allocate(sizeof(VHmkp_keptDtd)));
        std::memset(e, 0, sizeof *e);
        // The entry takes over the request's copy of the key.
        e->key = r->dtdKey;
        e->keyLength = r->dtdKeyLength;
        // The key now belongs to the entry, and freeEntry will free it; the request must not hold
        // it too.
        r->dtdKey = nullptr;
        r->dtdKeyLength = 0;
        // Walking the links rather than the entries makes appending to an empty list no special
        // case.
        VHmkp_keptDtd** at = &list;
        while (*at != nullptr) at = &(*at)->next;
        *at = e;
    } else {
        // The entry has no users here. It keeps its key and its place in the list; only the image
        // is exchanged.
        freeDtd(e->dtd);
    }
    e->dtd = image;
    e->utf8 = r->utf8;
    return 0;
}

void VHmkp_ReleaseKeptDtdUse(VHmkp_parseRequest* r) {
    VHmkp_keptDtd* e = r->keptEntry;
    if (e == nullptr) return;
    // Cleared first, so a second release of the same request does nothing.
    r->keptEntry = nullptr;
    if (e->users == 0) internalError(__LINE__);
    // A cleared entry is on no list, so its last user must free it. An uncleared one stays for
    // later parses with a count of zero.
    if (--e->users == 0 && e->cleared) freeEntry(e);
}

void VHmkp_ClearKeptDtds(int32_t selector) {
    VHmkp_keptDtd*& list = listOf(selector);
    while (list != nullptr) {
        VHmkp_keptDtd* e = list;
        list = e->next;
        e->next = nullptr;
        // An entry in use is now reached only through its requests' keptEntry, and its key can be
        // kept anew in the list at once.
        if (e->users != 0)
            e->cleared = 1;
        else
            freeEntry(e);
    }
}

int32_t VHmkp_HasKeptDtdKey(int32_t selector, const char* key, size_t length) {
    return find(listOf(selector), key, length) != nullptr ? 1 : 0;
}

void VHmkp_TermKeptDtds() {
    // Entries that still have users outlast this call and are freed by their last release.
    for (int32_t selector : {1, 2}) VHmkp_ClearKeptDtds(selector);
}

namespace {

// ClearKeptDtds: empties a list of kept DTDs (operand: 1 SGML, 2 XML).
void opClearKeptDtds() { VHmkp_ClearKeptDtds(VHvm_ip[1].value); }

// TestKeptDtdKey: pops a key; to the first target when the list has it.
int32_t opTestKeptDtdKey() {
    VHvm_stringEntry& top = VHvm_TopString();
    uint32_t n = VHvm_StringLength(top);
    std::string key(n, '\0');
    // The text is copied out before the pop, since top refers to the entry on the stack.
    if (n != 0) VHvm_CopyStringEntry(top, key.data(), n);
    VHvm_PopStrings(1);
    int32_t has = VHmkp_HasKeptDtdKey(VHvm_ip[1].value, key.data(), key.size());
    VHvm_ip = VHvm_ip[has ? 2 : 3].target;
    return 1;
}

}  // namespace

void VHmkp_RegisterKeptDtdHandlers(VHvm_opcodeHandler* table) {
    VHvm_SetStepping<VHop_ClearKeptDtds, opClearKeptDtds>(table);
    // This handler sets VHvm_ip itself on both paths, so it is entered directly and not through
    // VHvm_SetStepping.
    table[VHop_TestKeptDtdKey] = opTestKeptDtdKey;
}
