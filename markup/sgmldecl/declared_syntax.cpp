// The declared concrete-syntax object: its creation, the name and character
// operations that read its character records, its reserved-name and
// function-name lists, and the table-driven tokenizer that returns the same
// token codes under the same recognition modes as the kernel tokenizer.
#include <cstring>

#include "markup/kernel/token_buffer.h"
#include "markup/sgmldecl/sgmldecl.h"

namespace {

// In these modes RecognizeAt gathers a run of name characters into one name, number or name token.
// In a mode outside the set the same letters come out as data.
constexpr uint32_t kNameModes = MODE_DECL_ATTRS | MODE_GROUP | MODE_PARAMS | MODE_SGMLDECL |
                                MODE_PARAMS_MINUS | MODE_REFC | MODE_TAG;
constexpr uint32_t kSeparatorDataBits =
    MODE_COMMENT | MODE_IGNORED | MODE_PARAM_LITERAL | MODE_PI | MODE_FUNCREF_DATA;
// Wider than the set for RE and RS above: in MODE_MIXED_CONTENT, for example, a space belongs to
// the surrounding data, while a record end is still returned as T_RE.
constexpr uint32_t kSpaceDataBits = MODE_CDATA_CONTENT | MODE_CDATA_SECTION | MODE_COMMENT |
                                    MODE_IGNORED | MODE_MIXED_CONTENT | MODE_PARAM_LITERAL |
                                    MODE_PI | MODE_RCDATA_CONTENT | MODE_RCDATA_SECTION |
                                    MODE_ENTITY_RCDATA | MODE_FUNCREF_DATA;

// The cast relies on the base syntax being the first member of the declared one. Masking the index
// keeps the access inside the 256 records, so a caller with a wider character number must test it
// first, as FoldChar and IsSeparator do.
const VHsdc_characterRecord& Rec(const VHkrn_syntax* s, unsigned c) {
    return reinterpret_cast<const VHsdc_declaredSyntax*>(s)->chars[c & 255];
}

// With fold set both sides go through the fold column, so neither needs to be folded beforehand.
// Two empty names are equal.
int NamesEqual(const VHkrn_syntax* s, const unsigned char* a, size_t na, const unsigned char* b,
               size_t nb, int fold) {
    if (na != nb) return 0;
    for (size_t i = 0; i < na; ++i) {
        uint32_t x = fold ? Rec(s, a[i]).fold : a[i];
        uint32_t y = fold ? Rec(s, b[i]).fold : b[i];
        if (x != y) return 0;
    }
    return 1;
}

// Orders by character value, folded if asked, and puts a name before any longer name that it
// begins: AB against ABC agrees for two characters and then gives -1 by length.
int CompareNames(const VHkrn_syntax* s, const unsigned char* a, size_t na, const unsigned char* b,
                 size_t nb, int fold) {
    size_t n = na < nb ? na : nb;
    for (size_t i = 0; i < n; ++i) {
        uint32_t x = fold ? Rec(s, a[i]).fold : a[i];
        uint32_t y = fold ? Rec(s, b[i]).fold : b[i];
        if (x != y) return x < y ? -1 : 1;
    }
    return na == nb ? 0 : (na < nb ? -1 : 1);
}

// Writes exactly n bytes and no terminator. The unfolded copy tolerates any overlap; the folding
// copy runs forward, so it may work in place but must not have dst start inside src.
void CopyName(const VHkrn_syntax* s, const unsigned char* src, size_t n, unsigned char* dst,
              int fold) {
    if (!fold) {
        std::memmove(dst, src, n);
        return;
    }
    for (size_t i = 0; i < n; ++i) dst[i] = static_cast<unsigned char>(Rec(s, src[i]).fold);
}

// Numbers above 255 have no record and are returned unchanged; without the test Rec would mask
// 0x141 to 0x41 and fold the wrong character.
uint32_t FoldChar(const VHkrn_syntax* s, uint32_t c) { return c > 255 ? c : Rec(s, c).fold; }

// Any character without SDC_NAME makes the whole result 0, as does an empty token. Otherwise the
// first character picks the class: 12 is T_NUMBER, 12A is T_NUMBERTOKEN, A12 is T_NAME, and a
// token led by a name character that is neither name start nor digit is T_NAMETOKEN.
uint32_t ClassifyNameToken(const VHkrn_syntax* s, const unsigned char* t, size_t n) {
    if (n == 0) return 0;
    bool digitsOnly = true;
    for (size_t i = 0; i < n; ++i) {
        uint32_t fl = Rec(s, t[i]).flags;
        if (!(fl & SDC_NAME)) return 0;
        if (!(fl & SDC_DIGIT)) digitsOnly = false;
    }
    uint32_t first = Rec(s, t[0]).flags;
    if (first & SDC_NAMESTART) return T_NAME;
    if (first & SDC_DIGIT) return digitsOnly ? T_NUMBER : T_NUMBERTOKEN;
    return T_NAMETOKEN;
}

// Depends on the numeric order of the kind constants: every kind up to SDC_SEPCHAR counts as a
// separator, so a new kind must be placed with this comparison in mind.
int IsSeparator(const VHkrn_syntax* s, uint32_t c) {
    return c <= 255 && Rec(s, c).kind <= SDC_SEPCHAR ? 1 : 0;
}

}  // namespace

// Nodes come from the arena headed by the syntax's own block, so they belong to the syntax and are
// not released one by one here. That is why lists may share nodes and unlinked nodes may simply be
// left behind.
int VHsdc_SyntaxAllocate(VHkrn_parserFrame* f, VHkrn_syntax* s, size_t size, void** out) {
    return VHkrn_ArenaAllocate(f, size, &s->block, out);
}

int VHsdc_CreateDeclaredSyntax(VHkrn_parserFrame* f, VHkrn_syntax** out) {
    VHkrn_memoryBlock* block;
    // The object begins with its own block header, so only the part behind the header is
    // requested.
    if (!VHkrn_AllocateBlock(f, sizeof(VHsdc_declaredSyntax) - sizeof(VHkrn_memoryBlock), &block))
        return 0;
    auto* d = reinterpret_cast<VHsdc_declaredSyntax*>(block);
    // The header lies in the first bytes of the object that the memset clears. It is saved here
    // and put back below, or the arena would lose its record of this block.
    VHkrn_memoryBlock header = *block;
    std::memset(static_cast<void*>(d), 0, sizeof *d);
    VHkrn_syntax* s = &d->base;
    s->block = header;
    s->block.used = s->block.size;  // nodes come from further blocks of the arena
    s->referenceCount = 1;
    // From here on the kernel reaches this syntax through function pointers. All of them cast back
    // to the declared type, so they must not be installed on any other kind of syntax.
    s->nextToken = VHsdc_NextTokenDeclaredSyntax;
    s->namesEqual = NamesEqual;
    s->compareNames = CompareNames;
    s->copyName = CopyName;
    s->foldChar = FoldChar;
    s->classifyNameToken = ClassifyNameToken;
    s->isSeparator = IsSeparator;
    s->characterRecords = d->chars;
    // Static storage gives each output delimiter a valid pointer with length 0 until
    // VHsdc_RegisterDelimiter fills its slot.
    static const unsigned char kEmpty[1] = {0};
    for (VHkrn_delimiterString& o : s->outputDelimiters) o = {kEmpty, 0};
    s->re = 13;
    s->rs = 10;
    s->space = 32;
    s->blank = 'B';
    // The positions must agree with the VHkrn_q constants, by which VHsdc_FinishSyntaxRecords and
    // ReadCharacterReference pick BSEQLEN and NAMELEN.
    static constexpr uint32_t kQuantities[VHkrn_quantityCount] = {
        40, 960, 960, 16, 16, 16, 32, 96, 16, 240, 8, 2, 240, 960, 24};
    std::memcpy(s->quantities, kQuantities, sizeof s->quantities);
    for (uint32_t& cap : s->capacities) cap = 35000;
    s->flags = VHkrn_synNamecaseGeneral | VHkrn_synOmittag | VHkrn_synShorttag | VHkrn_synRank |
               VHkrn_synSubdoc | VHkrn_synFormal;
    s->subdocLimit = 0xFFFFFFFFu;
    s->publicTextKeywords = d->keywords;
    // Each character starts undescribed and folds to itself. One that stays undescribed is
    // reported as T_NONSGML by the tokenizer when it stands directly in a document, and receives
    // class 4 when the records are finished.
    for (int c = 0; c < 256; ++c) {
        d->chars[c].kind = SDC_UNDESCRIBED;
        d->chars[c].fold = static_cast<uint32_t>(c);
        s->foldStorage[c] = static_cast<unsigned char>(c);
        s->classStorage[c] = 3;
    }
    // The kernel's hashing and keyword search read the fold and class tables;
    // they are kept in step with the records when the syntax is finished.
    s->foldTable = s->foldStorage;
    s->classTable = s->classStorage;
    *out = s;
    return 1;
}

namespace {

// Node and text share one allocation, with the text directly behind the node. The node is linked
// at the tail and only after the allocation succeeded, so a failed call leaves the list as it was,
// and of two equal names the one added first is found.
int AddNameNode(VHkrn_parserFrame* f, VHkrn_syntax* s, VHsdc_nameNode** list, uint32_t code,
                const unsigned char* text, size_t length, int fold, VHsdc_nameNode** made) {
    void* p;
    if (!VHsdc_SyntaxAllocate(f, s, sizeof(VHsdc_nameNode) + length + 1, &p)) return 0;
    auto* n = static_cast<VHsdc_nameNode*>(p);
    n->next = nullptr;
    n->code = code;
    n->length = length;
    n->text = reinterpret_cast<unsigned char*>(n + 1);
    for (size_t i = 0; i < length; ++i)
        n->text[i] = fold ? static_cast<unsigned char>(Rec(s, text[i]).fold) : text[i];
    while (*list) list = &(*list)->next;
    *list = n;
    if (made) *made = n;
    return 1;
}

}  // namespace

// The name is stored folded, under its folded first character, when general names are
// case-insensitive. VHsdc_FindReservedName picks the list by the same rule, so the fold column and
// the flag must be settled before the first name is added. An empty name adds nothing and still
// succeeds.
int VHsdc_AddReservedName(VHkrn_parserFrame* f, VHkrn_syntax* s, uint32_t code,
                          const unsigned char* text, size_t length) {
    if (length == 0) return 1;
    int fold = (s->flags & VHkrn_synNamecaseGeneral) ? 1 : 0;
    unsigned first = fold ? Rec(s, text[0]).fold : text[0];
    auto* d = SDC(s);
    return AddNameNode(f, s, &d->chars[first & 255].reservedNames, code, text, length, fold,
                       nullptr);
}

// Two records are involved: the node goes into the list of the name's first letter, while kind and
// flags go to the character that has the function. Naming character 9 TAB puts a node with code 9
// under T and marks record 9.
int VHsdc_AddFunctionName(VHkrn_parserFrame* f, VHkrn_syntax* s, uint32_t character, uint32_t kind,
                          uint32_t extraFlags, const unsigned char* text, size_t length) {
    auto* d = SDC(s);
    VHsdc_characterRecord& r = d->chars[character & 255];
    if (length == 0) return 1;
    VHsdc_nameNode* made;
    if (!AddNameNode(f, s, &d->chars[text[0]].functionNames, character, text, length, 0, &made))
        return 0;
    // The record changes only once the node exists, so a call that ran out of memory can be
    // repeated.
    r.kind = kind;
    r.flags |= SDC_SIGNIFICANT | SDC_NAMED_FUNCTION | extraFlags;
    r.ownFunctionName = made;
    return 1;
}

// Looks only through the list of the first character. When nothing matches, *code is left
// untouched, so the caller must test the result before reading it.
int VHsdc_FindReservedName(const VHkrn_syntax* s, const unsigned char* text, size_t length,
                           uint32_t* code) {
    if (length == 0) return 0;
    int fold = (s->flags & VHkrn_synNamecaseGeneral) ? 1 : 0;
    unsigned first = fold ? Rec(s, text[0]).fold : text[0];
    for (VHsdc_nameNode* n = Rec(s, first).reservedNames; n; n = n->next)
        if (NamesEqual(s, n->text, n->length, text, length, fold)) {
            *code = n->code;
            return 1;
        }
    return 0;
}

int VHsdc_FindFunctionName(const VHkrn_syntax* s, const unsigned char* text, size_t length,
                           int fold, uint32_t* character) {
    if (length == 0) return 0;
    unsigned first = fold ? Rec(s, text[0]).fold : text[0];
    for (VHsdc_nameNode* n = Rec(s, first).functionNames; n; n = n->next)
        if (NamesEqual(s, n->text, n->length, text, length, fold)) {
            *character = n->code;
            return 1;
        }
    return 0;
}

// Must run after the delimiters and names are registered, because it copies list heads and derives
// the look-ahead and the kernel's tables from the finished lists.
void VHsdc_FinishSyntaxRecords(VHkrn_syntax* s) {
    auto* d = SDC(s);
    if (s->flags & VHkrn_synNamecaseGeneral) {
        for (int c = 0; c < 256; ++c) {
            VHsdc_characterRecord& r = d->chars[c];
            // A character that folds to another takes over that character's lists, so input
            // starting with a finds a delimiter registered under A. The nodes are shared, not
            // copied. Of the flags just two are merged, since name and digit flags describe the
            // character itself.
            if (r.fold == static_cast<uint32_t>(c) || r.fold > 255) continue;
            const VHsdc_characterRecord& u = d->chars[r.fold];
            r.delimiters = u.delimiters;
            r.blankRefs = u.blankRefs;
            r.reservedNames = u.reservedNames;
            r.functionNames = u.functionNames;
            r.flags |= u.flags & (SDC_IN_DELIMITER | SDC_NAMED_FUNCTION);
        }
    }
    uint32_t longest = 0;
    uint32_t bseqlen = s->quantities[VHkrn_qBSEQLEN];
    for (int c = 0; c < 256; ++c) {
        for (VHsdc_blankShortRef* b = d->chars[c].blankRefs; b; b = b->next) {
            // The distance the tokenizer may need to see: for one fixed character on each side of
            // the blanks and a BSEQLEN of 960 it is 962. Values beyond 32 bits are capped rather
            // than wrapped.
            uint64_t n = b->before + b->after + bseqlen;
            if (n > longest) longest = n > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(n);
        }
        for (VHsdc_delimiterNode* n = d->chars[c].delimiters; n; n = n->next)
            if (n->code == T_MDO) {
                // Room for the delimiter, a name of full length and one character more: with a
                // two-character MDO and NAMELEN 8 that is 11.
                uint64_t m = n->consumed + s->quantities[VHkrn_qNAMELEN] + 1;
                if (m > longest) longest = m > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(m);
            }
    }
    s->longestLookAhead = longest;
    for (int c = 0; c < 256; ++c) {
        const VHsdc_characterRecord& r = d->chars[c];
        s->foldStorage[c] = static_cast<unsigned char>(r.fold);
        uint32_t k = 3;
        // The order of the tests matters. A non-SGML or undescribed character gets 4 even if it
        // carries name flags, and name starts and digits are sorted out before the general
        // SDC_NAME test, which they would also pass.
        if (r.kind == SDC_NONSGML || r.kind == SDC_UNDESCRIBED)
            k = 4;
        else if (r.flags & SDC_NAMESTART)
            k = 0;
        else if (r.flags & SDC_DIGIT)
            k = 1;
        else if (r.flags & SDC_NAME)
            k = 2;
        s->classStorage[c] = k;
    }
}

// ---------------------------------------------------------------------------
// Tokenizer

namespace {

// State of one tokenizer call. final says that no input follows the buffer, so an undecided match
// may be settled at its end. furthest is the highest address that influenced a decision and is
// handed to the kernel with the token; each look past the token must be recorded through look.
struct Scan {
    VHkrn_parserFrame* f;
    VHkrn_syntax* s;
    VHsdc_declaredSyntax* d;
    VHkrn_inputEntity* in;
    uint32_t mode;
    bool final;
    unsigned char* end;
    unsigned char* furthest;
    bool has(uint32_t bits) const { return (mode & bits) != 0; }
    const VHsdc_characterRecord& rec(unsigned char c) const { return d->chars[c]; }
    void look(unsigned char* p) {
        if (p > furthest) furthest = p;
    }
};

constexpr uint32_t kData = 0xFFFFFFFFu;

bool CharEqual(const Scan& sc, unsigned char a, unsigned char b) {
    if (a == b) return true;
    return (sc.s->flags & VHkrn_synNamecaseGeneral) && sc.rec(a).fold == sc.rec(b).fold;
}

// Shares one return value with 0 and T_MORE in MatchDelimiter, so it must differ from both.
constexpr uint32_t kMatched = 2;

// Matches the general delimiters that start with the character at p.
// kMatched and the node on a match, 0 when none matches, T_MORE when the buffer cannot decide.
uint32_t MatchDelimiter(Scan& sc, unsigned char* p, VHsdc_delimiterNode** out) {
    // The first node that fits wins, which gives the longest match because VHsdc_RegisterDelimiter
    // keeps the list sorted: in a mode that has both, <! is tried before <.
    for (VHsdc_delimiterNode* n = sc.rec(*p).delimiters; n; n = n->next) {
        // The context flags share the mask word with the mode bits and are removed, so that a node
        // qualifies only through a real mode.
        if (!(n->mask & sc.mode & ~(SDC_BEFORE_NAMESTART | SDC_BEFORE_DIGIT | SDC_CLOSES_TAG)))
            continue;
        if (n->code == T_SHORTREF) continue;  // no short-reference map maps it here
        size_t i = 1;
        for (; i < n->matched; ++i) {
            unsigned char* q = p + i;
            if (q >= sc.end) break;
            if (!CharEqual(sc, *q, n->text[i])) break;
        }
        if (i < n->matched) {
            // The text agreed up to the end of the buffer, so this longer delimiter may still
            // arrive. Falling back to a shorter one now would split it. In a final buffer the
            // shorter ones are tried.
            if (p + i >= sc.end && !sc.final) {
                sc.look(sc.end);
                return T_MORE;
            }
            continue;
        }
        sc.look(p + n->matched);
        // A contextual delimiter also needs a suitable next character: & before a space is no ERO
        // and ends up as data. The character tested counts as looked at although it is not part of
        // the token.
        if (n->mask & (SDC_BEFORE_NAMESTART | SDC_BEFORE_DIGIT)) {
            unsigned char* q = p + n->matched;
            if (q >= sc.end) {
                if (!sc.final) return T_MORE;
                continue;
            }
            sc.look(q + 1);
            uint32_t fl = sc.rec(*q).flags;
            bool ok = ((n->mask & SDC_BEFORE_NAMESTART) && (fl & SDC_NAMESTART)) ||
                      ((n->mask & SDC_BEFORE_DIGIT) && (fl & SDC_DIGIT));
            if (!ok) continue;
        }
        *out = n;
        return kMatched;
    }
    return 0;
}

// The first character is accepted unseen, so the caller must have checked it. A number that meets
// a letter turns into a number token, unless digitsOnly is set: 12AB is then read as 12 and p
// stays on A.
uint32_t ScanName(Scan& sc, unsigned char*& p, uint32_t code, bool digitsOnly, bool hex) {
    ++p;
    while (p < sc.end) {
        uint32_t fl = sc.rec(*p).flags;
        if (hex) {
            if (!(fl & SDC_NAME)) break;
        } else if (!(fl & SDC_NAME)) {
            break;
        }
        if (code == T_NUMBER && !(fl & SDC_DIGIT)) {
            if (digitsOnly) break;
            code = T_NUMBERTOKEN;
        }
        ++p;
    }
    sc.look(p);
    // A name that touches the end of a buffer which is not the last may go on in the next one, so
    // the kernel decides what to return.
    if (p == sc.end && !sc.final) return VHkrn_NameAtBufferEnd(sc.f, sc.in, p, code);
    return code;
}

// Recognizes what begins with character c at p; on a token p moves past it.
uint32_t RecognizeAt(Scan& sc, unsigned char*& p, unsigned char c, bool fromReference) {
    // Delimiters come before names, and both are skipped for a character produced by a reference:
    // such a character can act through its function but cannot open markup or start a name.
    if (!fromReference) {
        VHsdc_delimiterNode* node = nullptr;
        uint32_t r = MatchDelimiter(sc, p, &node);
        if (r == T_MORE) return T_MORE;
        if (r == kMatched) {
            p += node->consumed;
            return node->code;
        }
        const VHsdc_characterRecord& rc = sc.rec(c);
        if ((sc.has(kNameModes) && (rc.flags & SDC_NAME)) ||
            (sc.has(MODE_REFC) && (rc.flags & (SDC_NAMESTART | SDC_DIGIT)))) {
            uint32_t code = (rc.flags & SDC_NAMESTART) ? T_NAME
                            : (rc.flags & SDC_DIGIT)   ? T_NUMBER
                                                       : T_NAMETOKEN;
            unsigned char* start = p;
            code = ScanName(sc, p, code, false, false);
            if (code == T_NAME && sc.has(MODE_PARAMS | MODE_SGMLDECL)) {
                uint32_t reserved;
                if (VHsdc_FindReservedName(sc.s, start, static_cast<size_t>(p - start), &reserved))
                    code = reserved;
            }
            return code;
        }
    }
    const VHsdc_characterRecord& rc = sc.rec(c);
    unsigned char* next = p + 1;
    uint32_t result = kData;
    switch (rc.kind) {
    case SDC_RE:
        if (!sc.has(kSeparatorDataBits)) result = T_RE;
        break;
    case SDC_RS:
        if (!sc.has(kSeparatorDataBits)) result = T_RS;
        break;
    case SDC_SPACE:
        if (!sc.has(kSpaceDataBits)) result = T_SPACE;
        break;
    case SDC_SEPCHAR:
        if (!sc.has(kSpaceDataBits | MODE_MIN_LITERAL))
            result = T_SEPCHAR;
        else if (sc.has(MODE_MIN_LITERAL))
            result = T_NONMINIMUM;
        break;
    // Suppressed text is taken as data in one step if its MSICHAR is in the buffer. Otherwise the
    // input flag carries the suppression over to the main loop and to later buffers.
    case SDC_MSOCHAR:
        if (fromReference || next >= sc.end) {
            sc.in->flags |= VHkrn_inTokState;  // suppression until MSICHAR
        } else {
            // Everything up to and including the next MSICHAR is data.
            unsigned char* q = next;
            while (q < sc.end && sc.rec(*q).kind != SDC_MSICHAR) ++q;
            if (q < sc.end)
                ++q;
            else
                sc.in->flags |= VHkrn_inTokState;
            next = q;
        }
        break;
    // The following character becomes data. If it is not in the buffer yet the scan waits for more
    // input; if MSSCHAR came from a reference, a flag makes the main loop take the next input
    // character as data.
    case SDC_MSSCHAR:
        if (fromReference) {
            sc.in->flags |= VHkrn_inTokState2;
        } else if (next >= sc.end) {
            if (!sc.final) return T_MORE;
        } else {
            ++next;
        }
        break;
    case SDC_NONSGML:
    case SDC_UNDESCRIBED:
        // Reported only for characters standing directly in the input; from an entity or a
        // reference they pass as data.
        if (!fromReference && !(sc.in->flags & VHkrn_inFromEntity)) result = T_NONSGML;
        break;
    default: break;
    }
    if (result == kData && sc.has(MODE_MIN_LITERAL) && !(rc.flags & SDC_MINDATA) &&
        rc.kind != SDC_RE && rc.kind != SDC_RS && rc.kind != SDC_SPACE)
        result = T_NONMINIMUM;
    if (fromReference && (result == kData || result == T_NONMINIMUM)) result = T_FUNCREF;
    if (result == kData) {
        // A data character: the caller takes it (and what MSOCHAR or MSSCHAR swallowed).
        p = next - 1;
        return kData;
    }
    p = next;
    return result;
}

uint32_t Finish(Scan& sc, uint32_t code, unsigned char* tokenStart, unsigned char* scan) {
    return VHkrn_FinishToken(sc.f, sc.in, code, tokenStart, scan, sc.furthest);
}

// Reads the name or number after CRO or HCRO. Returns T_MORE, or the result
// with the character in the context: 9 for a number, 6 for a function name.
uint32_t ReadCharacterReference(Scan& sc, unsigned char*& p, bool hex, uint32_t* character) {
    VHkrn_parserFrame* f = sc.f;
    unsigned char* start = p;
    if (p >= sc.end) return sc.final ? kData : T_MORE;
    const VHsdc_characterRecord& first = sc.rec(*p);
    bool number = (first.flags & SDC_DIGIT) != 0;
    if (!(first.flags & (SDC_NAMESTART | SDC_DIGIT))) return kData;
    unsigned char* q = p;
    // Decimal references stop at the first non-digit, so 65A is read as 65. Hexadecimal ones must
    // run on through letters.
    uint32_t code = ScanName(sc, q, number ? T_NUMBER : T_NAME, number && !hex, hex);
    if (code == T_MORE) return T_MORE;
    size_t n = static_cast<size_t>(q - start);
    unsigned char* after = q;
    if (after < sc.end) {
        uint32_t kind = sc.rec(*after).kind;
        VHsdc_delimiterNode* node = nullptr;
        // The closing delimiter is recognized only in MODE_REFC, so the mode is switched for this
        // one match and restored before any return. If there is no REFC, a record end closes the
        // reference instead and is consumed with it.
        uint32_t saved = sc.mode;
        sc.mode = MODE_REFC;
        uint32_t r = MatchDelimiter(sc, after, &node);
        sc.mode = saved;
        if (r == T_MORE) return T_MORE;
        if (r == kMatched && node->code == T_REFC)
            after += node->consumed;
        else if (kind == SDC_RE)
            ++after;
    } else if (!sc.final) {
        return T_MORE;
    }
    sc.look(after);
    uint32_t message = 0;
    if (n > sc.s->quantities[VHkrn_qNAMELEN]) message = VHkrn_msgCharacterReferenceOverNamelen;
    uint32_t result = T_CHARREF;
    uint32_t value = 0;
    if (hex || number) {
        bool overflow = false;
        for (size_t i = 0; i < n; ++i) {
            // The product is formed in 64 bits so that the range test sees the true value. For 65
            // the steps are 6 and 6 * 10 + 5 = 65. A digit that would exceed the limit leaves
            // value unchanged and only sets overflow.
            uint64_t v = static_cast<uint64_t>(value) * (hex ? 16 : 10) + sc.rec(start[i]).digit;
            if (v > f->maxCharNumber || v > 0xFFFFFFFFu)
                overflow = true;
            else
                value = static_cast<uint32_t>(v);
        }
        if (overflow)
            message =
                message ? VHkrn_msgCharacterReferenceOverNamelen : VHkrn_msgCharacterNumberTooLarge;
    } else {
        result = T_FUNCREF;
        int fold = (sc.s->flags & VHkrn_synNamecaseGeneral) ? 1 : 0;
        if (!VHsdc_FindFunctionName(sc.s, start, n, fold, &value))
            message = VHkrn_msgCharacterNameUnknown;
    }
    // Measured from the start of the token, so the delimiter and the closing character are
    // included.
    uint32_t length = static_cast<uint32_t>(after - sc.in->tokenStart);
    if (length > f->longestCharRef) f->longestCharRef = length;
    f->charNumber = value;
    f->charRefMessage = message;
    f->flagsA |= VHkrn_flagA_CharRefToken;
    *character = value;
    p = after;
    return result;
}

}  // namespace

uint32_t VHsdc_NextTokenDeclaredSyntax(VHkrn_parserFrame* f) {
    VHkrn_inputEntity* in = f->input;
    VHkrn_BeginToken(f, in);
    VHkrn_syntax* s = f->currentSyntax;
    Scan sc{f, s, SDC(s), in, f->tokenMode, false, in->dataEnd, in->scan};
    // Another round starts when VHkrn_TokenAtBufferEnd returns 0; buffer end, finality and scan
    // position are then read again from the input.
    for (;;) {
        sc.end = in->dataEnd;
        sc.final = (in->flags & (VHkrn_inLastBuffer | VHkrn_inFromEntity)) != 0;
        unsigned char* p = in->scan;
        if (VHkrn_SkipLongName(f, in, p, sc.end, sc.final, [&sc](unsigned char ch) {
                return (sc.rec(ch).flags & SDC_NAME) != 0;
            }))
            return T_MORE;
        unsigned char* start = p;
        in->tokenStart = start;
        sc.furthest = p;
        // Set once data has been passed. The next markup then ends the data token in front of
        // itself and is recognized again by the following call: AB< gives T_DATA for AB first.
        bool run = false;
        while (p < sc.end) {
            // Markup suppressed by MSOCHAR, or a character made data by MSSCHAR.
            if (in->flags & VHkrn_inTokState) {
                if (sc.rec(*p).kind == SDC_MSICHAR) in->flags &= ~VHkrn_inTokState;
                run = true;
                ++p;
                continue;
            }
            if (in->flags & VHkrn_inTokState2) {
                in->flags &= ~VHkrn_inTokState2;
                run = true;
                ++p;
                continue;
            }
            unsigned char* q = p;
            uint32_t code = RecognizeAt(sc, q, *p, false);
            if (code == kData) {
                run = true;
                p = q + 1;
                continue;
            }
            // In element content, spaces and separators inside a started run stay with the data;
            // without a run they are returned as separators.
            if ((code == T_SEPCHAR || code == T_SPACE) && run && sc.has(MODE_ELEMENT_CONTENT)) {
                p = q;
                continue;
            }
            if (run) return Finish(sc, T_DATA, start, p);
            if (code == T_MORE) return Finish(sc, T_MORE, start, start);
            while (code == T_CRO || code == T_HCRO) {
                uint32_t character = 0;
                unsigned char* r = q;
                uint32_t got = ReadCharacterReference(sc, r, code == T_HCRO, &character);
                if (got == T_MORE) return Finish(sc, T_MORE, start, start);
                if (got == kData) {
                    // CRO not followed by a reference: the delimiter's characters are data.
                    q = p + 1;
                    code = T_DATA;
                    break;
                }
                q = r;
                if (got == T_CHARREF || f->charRefMessage) {
                    code = got;
                    break;
                }
                // The referenced character is not in the buffer, so the pointer movement is thrown
                // away and the token ends behind the reference at q. A reference to the RE
                // character thus yields T_RE where a typed record end would.
                unsigned char* dummy = q;
                code = RecognizeAt(sc, dummy, static_cast<unsigned char>(character), true);
                if (code == kData) code = T_FUNCREF;
            }
            return Finish(sc, code, start, q);
        }
        if (run) return Finish(sc, T_DATA, start, p);
        if (uint32_t code =
                VHkrn_TokenAtBufferEnd(f, in, p, sc.furthest, VHkrn_inTokState | VHkrn_inTokState2))
            return code;
    }
}
