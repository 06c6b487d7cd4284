// The concrete-syntax object of the reference concrete syntax: creation,
// parameters, and the name and character operations every syntax carries.
#include <cstring>

#include "markup/kernel/kernel.h"

namespace {

// CreateSyntax copies these into each new record. A caller's capacities then replace the array as
// a whole, with no comparison, while the quantities below act as minimums.
constexpr uint32_t kReferenceCapacities[VHkrn_capacityCount] = {
    35000, 35000, 35000, 35000, 35000, 35000, 35000, 35000, 35000,
    35000, 35000, 35000, 35000, 35000, 35000, 35000, 35000};
constexpr uint32_t kReferenceQuantities[VHkrn_quantityCount] = {40, 960, 960, 16, 16,  16,  32, 96,
                                                                16, 240, 8,   2,  240, 960, 24};

constexpr const char kPublicTextKeywords[] =
    "-//+//ISO Registration Number CAPACITY CHARSET DOCUMENT DTD ELEMENTS ENTITIES LPD NONSGML "
    "NOTATION SHORTREF SUBDOC SYNTAX TEXT ";

// The reference short-reference delimiters; 'B' stands for a blank sequence.
const VHkrn_delimiterString kShortRefs[32] = {
    {(const unsigned char*)"\t", 1},   {(const unsigned char*)"\r", 1},
    {(const unsigned char*)"\n", 1},   {(const unsigned char*)"\nB", 2},
    {(const unsigned char*)"\n\r", 2}, {(const unsigned char*)"\nB\r", 3},
    {(const unsigned char*)"B\r", 2},  {(const unsigned char*)" ", 1},
    {(const unsigned char*)"BB", 2},   {(const unsigned char*)"\"", 1},
    {(const unsigned char*)"#", 1},    {(const unsigned char*)"%", 1},
    {(const unsigned char*)"'", 1},    {(const unsigned char*)"(", 1},
    {(const unsigned char*)")", 1},    {(const unsigned char*)"*", 1},
    {(const unsigned char*)"+", 1},    {(const unsigned char*)",", 1},
    {(const unsigned char*)"-", 1},    {(const unsigned char*)"--", 2},
    {(const unsigned char*)":", 1},    {(const unsigned char*)";", 1},
    {(const unsigned char*)"=", 1},    {(const unsigned char*)"@", 1},
    {(const unsigned char*)"[", 1},    {(const unsigned char*)"]", 1},
    {(const unsigned char*)"^", 1},    {(const unsigned char*)"_", 1},
    {(const unsigned char*)"{", 1},    {(const unsigned char*)"|", 1},
    {(const unsigned char*)"}", 1},    {(const unsigned char*)"~", 1},
};

// Open and close delimiters alternate, so an even index opens and the next odd one closes what it
// opened, as "<![" at 6 and "]]>" at 7. Users find them by index, so the order matters.
const VHkrn_delimiterString kOutputDelimiters[8] = {
    {(const unsigned char*)"<", 1},   {(const unsigned char*)">", 1},
    {(const unsigned char*)"</", 2},  {(const unsigned char*)">", 1},
    {(const unsigned char*)"<!", 2},  {(const unsigned char*)">", 1},
    {(const unsigned char*)"<![", 3}, {(const unsigned char*)"]]>", 3},
};

// With fold set, both names go through the fold table, so "ab" equals "AB". Two empty names are
// equal.
int NamesEqual(const VHkrn_syntax* s, const unsigned char* a, size_t na, const unsigned char* b,
               size_t nb, int fold) {
    if (na != nb) return 0;
    for (size_t i = 0; i < na; ++i) {
        unsigned char x = fold ? s->foldTable[a[i]] : a[i];
        unsigned char y = fold ? s->foldTable[b[i]] : b[i];
        if (x != y) return 0;
    }
    return 1;
}

// Orders names by unsigned byte value, after folding if asked. When one name is a prefix of the
// other the shorter comes first: "AB" against "ABC" gives -1.
int CompareNames(const VHkrn_syntax* s, const unsigned char* a, size_t na, const unsigned char* b,
                 size_t nb, int fold) {
    size_t n = na < nb ? na : nb;
    for (size_t i = 0; i < n; ++i) {
        unsigned char x = fold ? s->foldTable[a[i]] : a[i];
        unsigned char y = fold ? s->foldTable[b[i]] : b[i];
        if (x != y) return x < y ? -1 : 1;
    }
    return na == nb ? 0 : (na < nb ? -1 : 1);
}

void CopyName(const VHkrn_syntax* s, const unsigned char* src, size_t n, unsigned char* dst,
              int fold) {
    if (!fold) {
        // Source and destination may overlap here. The folding loop below goes forward, so it also
        // works in place when dst equals src. Neither path writes a terminator.
        std::memmove(dst, src, n);
        return;
    }
    for (size_t i = 0; i < n; ++i) dst[i] = s->foldTable[src[i]];
}

// The fold table has 256 entries, so a larger character number must bypass it and comes back
// unchanged.
uint32_t FoldChar(const VHkrn_syntax* s, uint32_t c) { return c > 255 ? c : s->foldTable[c]; }

// The first character's class decides among valid tokens: "A1" is T_NAME, "12" T_NUMBER, "1A"
// T_NUMBERTOKEN and "-A" T_NAMETOKEN. An empty string, or one holding a character of class 3 or 4,
// gives 0.
uint32_t ClassifyNameToken(const VHkrn_syntax* s, const unsigned char* t, size_t n) {
    if (n == 0) return 0;
    bool digitsOnly = true;
    for (size_t i = 0; i < n; ++i) {
        uint32_t k = s->classTable[t[i]];
        if (k == 3 || k == 4) return 0;
        if (k != 1) digitsOnly = false;
    }
    uint32_t first = s->classTable[t[0]];
    if (first == 0) return T_NAME;
    if (first == 1) return digitsOnly ? T_NUMBER : T_NUMBERTOKEN;
    return T_NAMETOKEN;
}

int IsSeparator(const VHkrn_syntax*, uint32_t c) {
    return c == 9 || c == 10 || c == 13 || c == 32 ? 1 : 0;
}

}  // namespace

// Capacities, quantities and the flags the parameters carry; the caller's
// values replace the reference ones only where they are larger.
void VHkrn_SetSyntaxParameters(VHkrn_syntax* s, const VHkrn_syntaxParameters* p) {
    if (p->capacities) std::memcpy(s->capacities, p->capacities, sizeof s->capacities);
    // A quantity can only grow: where the record holds 40, a caller's 32 leaves 40 and 64 raises
    // it. A null array changes nothing.
    if (p->quantities)
        for (int i = 0; i < VHkrn_quantityCount; ++i)
            if (p->quantities[i] > s->quantities[i]) s->quantities[i] = p->quantities[i];
    // A limit of zero turns the feature off, so the flag and the limit change together.
    if (p->subdocLimit) {
        s->flags |= VHkrn_synSubdoc;
        s->subdocLimit = p->subdocLimit;
    } else {
        s->flags &= ~VHkrn_synSubdoc;
        s->subdocLimit = 0;
    }
    // Each of these options clears its flag as well as setting it, so applying parameters again
    // can turn a feature off. Bits 1 and 32 are read only in VHkrn_CreateSyntax; a later
    // application leaves short references and application information as they were.
    if (p->options & 2)
        s->flags |= VHkrn_synOmittag;
    else
        s->flags &= ~VHkrn_synOmittag;
    if (p->options & 4)
        s->flags |= VHkrn_synShorttag;
    else
        s->flags &= ~VHkrn_synShorttag;
    if (p->options & 8)
        s->flags |= VHkrn_synRank;
    else
        s->flags &= ~VHkrn_synRank;
    if (p->options & 16)
        s->flags |= VHkrn_synFormal;
    else
        s->flags &= ~VHkrn_synFormal;
}

// One block holds the record, the default short reference map with its 32 slots, and a copy of the
// application information, in that order. Null params turn on every optional feature set below.
// Returns 0 when the block cannot be allocated, and by then the release call has already run.
int VHkrn_CreateSyntax(VHkrn_parserFrame* f, const VHkrn_syntaxParameters* params) {
    VHkrn_ReleaseSyntaxReferences(f);
    size_t extra = 0;
    if (params && (params->options & 32)) extra = params->appinfoLength;
    size_t mapSize = sizeof(VHkrn_shortRefMap) + 32 * sizeof(VHkrn_entity*);
    VHkrn_memoryBlock* block;
    if (!VHkrn_AllocateBlock(f, sizeof(VHkrn_syntax) - sizeof(VHkrn_memoryBlock) + mapSize + extra,
                             &block))
        return 0;
    auto* s = reinterpret_cast<VHkrn_syntax*>(block);
    // The block header lies at the start of the record, so it is saved before the clearing and put
    // back after it.
    VHkrn_memoryBlock header = *block;
    std::memset(static_cast<void*>(s), 0, sizeof(VHkrn_syntax));
    s->block = header;
    s->block.used = VHkrn_RoundUp(sizeof(VHkrn_syntax), VHkrn_alignment);
    s->nextToken = VHkrn_NextToken;
    s->namesEqual = NamesEqual;
    s->compareNames = CompareNames;
    s->copyName = CopyName;
    s->foldChar = FoldChar;
    s->classifyNameToken = ClassifyNameToken;
    s->isSeparator = IsSeparator;
    s->re = 13;
    s->rs = 10;
    s->space = 32;
    // Must be the letter that kShortRefs uses for a blank sequence: MatchShortReference compares
    // each delimiter character with it.
    s->blank = 'B';
    // The reference values go in before the parameters are applied, because the quantities are
    // compared with what the record already holds.
    std::memcpy(s->capacities, kReferenceCapacities, sizeof s->capacities);
    std::memcpy(s->quantities, kReferenceQuantities, sizeof s->quantities);
    s->flags = VHkrn_synNamecaseGeneral;
    s->publicTextKeywords = kPublicTextKeywords;
    s->peroLength = 1;
    if (params) {
        VHkrn_SetSyntaxParameters(s, params);
        bool shortRefs = params->options & 1;
        s->shortRefCount = shortRefs ? 32 : 0;
        s->longestLookAhead = shortRefs ? 962 : 11;
        if (params->options & 32) {
            s->flags |= VHkrn_synAppinfo;
            s->appinfoLength = params->appinfoLength;
        }
    } else {
        s->shortRefCount = 32;
        s->subdocLimit = 0xFFFFFFFFu;
        s->flags |= VHkrn_synOmittag | VHkrn_synShorttag | VHkrn_synRank | VHkrn_synSubdoc |
                    VHkrn_synFormal;
        s->longestLookAhead = 962;
    }
    // Later tests override earlier ones, so their order counts: '-' starts as 3 and ends as 2, and
    // 127 ends as 4. Class 0 is a letter, 1 a digit, 2 another name character, 3 a separator or
    // other character, 4 non-SGML. 'a' (97) folds to 65.
    for (int c = 0; c < 256; ++c) {
        s->foldStorage[c] = static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - 32 : c);
        uint32_t k = 3;
        if (c < 32) k = (c == 9 || c == 10 || c == 13) ? 3 : 4;
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) k = 0;
        if (c >= '0' && c <= '9') k = 1;
        if (c == '-' || c == '.') k = 2;
        if (c == 127 || c == 255) k = 4;
        s->classStorage[c] = k;
    }
    // Both tables point into this same record, so a bytewise copy of it would still refer to the
    // original's storage.
    s->foldTable = s->foldStorage;
    s->classTable = s->classStorage;
    for (int i = 0; i < 8; ++i) s->outputDelimiters[i] = kOutputDelimiters[i];
    // The default map and the application information follow the record.
    unsigned char* tail = reinterpret_cast<unsigned char*>(s) + s->block.used;
    auto* map = reinterpret_cast<VHkrn_shortRefMap*>(tail);
    std::memset(static_cast<void*>(map), 0, mapSize);
    // The slots stay zeroed, so this map maps nothing. The tokenizer compares an element's map
    // with it to skip short reference matching.
    map->slots = reinterpret_cast<VHkrn_entity**>(tail + sizeof(VHkrn_shortRefMap));
    map->declared = 1;
    s->defaultMap = map;
    // With a length of zero the appinfo pointer stays null, even if the flag was set.
    if (extra) {
        unsigned char* info = tail + mapSize;
        std::memcpy(info, params->appinfo, extra);
        s->appinfo = info;
    }
    // The tail was located from the earlier value of used, so this must come after it.
    s->block.used = s->block.size;
    if (s->shortRefCount) s->shortRefs = kShortRefs;
    // One reference for each of the three frame pointers set next.
    s->referenceCount = 3;
    f->currentSyntax = f->documentSyntax = f->dtdSyntax = s;
    return 1;
}

void VHkrn_ApplySyntaxParameters(VHkrn_parserFrame* f, const VHkrn_syntaxParameters* p) {
    if (f->documentSyntax) VHkrn_SetSyntaxParameters(f->documentSyntax, p);
    // Both pointers can name one record, as after VHkrn_CreateSyntax; it is then updated once.
    if (f->dtdSyntax && f->dtdSyntax != f->documentSyntax)
        VHkrn_SetSyntaxParameters(f->dtdSyntax, p);
}

// The table must be sorted by first character and spelled as the fold table folds, since only the
// text is folded. A binary search finds the first entry with the right initial, then those sharing
// it are tried in turn. For "rs" in {"RE", "RS", "SPACE", "TAB"} the search stops at 0, "RE" fails
// and "RS" gives index 1. On failure *index is left untouched.
int VHkrn_FindKeyword(const VHkrn_syntax* s, const unsigned char* text, size_t length,
                      const char* const* table, size_t count, size_t* index) {
    if (length == 0) return 0;
    unsigned char first = s->foldTable[text[0]];
    size_t lo = 0, hi = count;
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (static_cast<unsigned char>(table[mid][0]) < first)
            lo = mid + 1;
        else
            hi = mid;
    }
    for (size_t i = lo; i < count && static_cast<unsigned char>(table[i][0]) == first; ++i) {
        const char* k = table[i];
        size_t j = 0;
        while (j < length && k[j] && static_cast<unsigned char>(k[j]) == s->foldTable[text[j]]) ++j;
        // Both strings must end together, so "SPA" does not match "SPACE".
        if (j == length && k[j] == '\0') {
            *index = i;
            return 1;
        }
    }
    return 0;
}
