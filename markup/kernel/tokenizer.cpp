// The kernel tokenizer of the reference concrete syntax: one call reads one
// token from the current input entity under the recognition mode the state
// stored, and leaves its text as the span from token start to scan position.
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstring>

#include "markup/kernel/element_stack.h"
#include "markup/kernel/kernel.h"
#include "markup/kernel/token_buffer.h"
#include "markup/kernel/xml_mode.h"

namespace {

constexpr uint32_t kDeclBits =
    MODE_SUBSET | MODE_SUBSET_DSC | MODE_GROUP | MODE_PARAMS | MODE_SGMLDECL | MODE_PARAMS_MINUS;
constexpr uint32_t kNameBits = MODE_DECL_ATTRS | MODE_GROUP | MODE_PARAMS | MODE_SGMLDECL |
                               MODE_PARAMS_MINUS | MODE_BASESET_TEXT | MODE_REFC | MODE_TAG;
constexpr uint32_t kNameTokenBits = MODE_DECL_ATTRS | MODE_GROUP | MODE_PARAMS | MODE_SGMLDECL |
                                    MODE_PARAMS_MINUS | MODE_REFC | MODE_TAG;
constexpr uint32_t kSeparatorDataBits =
    MODE_COMMENT | MODE_IGNORED | MODE_PARAM_LITERAL | MODE_PI | MODE_FUNCREF_DATA;
constexpr uint32_t kBlankDataBits = MODE_CDATA_CONTENT | MODE_CDATA_SECTION | MODE_COMMENT |
                                    MODE_IGNORED | MODE_MIXED_CONTENT | MODE_PARAM_LITERAL |
                                    MODE_PI | MODE_RCDATA_CONTENT | MODE_RCDATA_SECTION |
                                    MODE_ENTITY_RCDATA | MODE_FUNCREF_DATA;
// In XML mode, line ends and blanks in content are character data like any
// other (XML has no record rules): content, CDATA and RCDATA.
constexpr uint32_t kXmlWhiteDataBits = MODE_CDATA_SECTION | MODE_ELEMENT_CONTENT |
                                       MODE_MIXED_CONTENT | MODE_RCDATA_CONTENT |
                                       MODE_RCDATA_SECTION | MODE_ENTITY_RCDATA;

struct Scan {
    VHkrn_parserFrame* f;
    const VHkrn_syntax* s;
    VHkrn_inputEntity* in;
    uint32_t mode;
    bool final;  // no more bytes will follow the data end in this buffer
    unsigned char* end;
    unsigned char* furthest;
    const VHkrn_shortRefMap* map;  // the map in force when short references can be recognized
    bool* firstChars;  // characters a mapped short reference can begin with (256)
    bool has(uint32_t bits) const { return (mode & bits) != 0; }
    uint32_t cls(unsigned char c) const { return s->classTable[c]; }
    bool nameStart(const unsigned char* p) const { return p < end && cls(*p) == 0; }
    void look(unsigned char* p) {
        if (p > furthest) furthest = p;
    }
};

// Result of examining the character at p: a code and the position after the
// token. kData means the character joins the data run.
constexpr uint32_t kData = 0xFFFFFFFFu;

bool IsMinimumData(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
    case ' ':
    case 13:
    case 10:
    case '\'':
    case '(':
    case ')':
    case '+':
    case ',':
    case '-':
    case '.':
    case '/':
    case ':':
    case '=':
    case '?':
    case '"': return true;
    default: return false;
    }
}

uint32_t DataOr14(const Scan& sc, unsigned char c) {
    if (sc.has(MODE_MIN_LITERAL) && !IsMinimumData(c)) return T_NONMINIMUM;
    return kData;
}

// Name, name token or number from p; codes 4, 5, 7 (8 at a non-digit).
// Characters of classes 0 to 2 (name start, digit, other name character)
// continue the token; a number's digits come first.
uint32_t ScanName(Scan& sc, unsigned char*& p, uint32_t code) {
    const uint32_t* classes = sc.s->classTable;
    const unsigned char* end = sc.end;
    auto inName = [classes](unsigned char c) { return classes[c] - 3u > 1u; };
    unsigned char* q = p + 1;
    if (code == T_NUMBER) {
        while (q < end && classes[*q] == 1) ++q;
        if (q < end && inName(*q)) code = T_NUMBERTOKEN;
    }
    while (q < end && inName(*q)) ++q;
    p = q;
    sc.look(p);
    if (p == sc.end && !sc.final) return VHkrn_NameAtBufferEnd(sc.f, sc.in, p, code);
    return code;
}

uint32_t ScanNumericCharRef(Scan& sc, unsigned char*& p) {
    // p is at the first digit after "&#".
    unsigned char* q = p;
    uint32_t value = 0;
    bool overflow = false;
    size_t digits = 0;
    while (q < sc.end && sc.cls(*q) == 1) {
        uint32_t d = static_cast<uint32_t>(*q - '0');
        uint64_t nv = static_cast<uint64_t>(value) * 10 + d;
        if (nv > sc.f->maxCharNumber || nv > 0xFFFFFFFFu)
            overflow = true;
        else
            value = static_cast<uint32_t>(nv);
        ++digits;
        ++q;
    }
    if (q == sc.end && !sc.final) {
        sc.look(q);
        return T_MORE;
    }
    if (q < sc.end && (*q == ';' || *q == sc.s->re)) ++q;
    sc.look(q);
    uint32_t message = 0;
    if (digits > sc.s->quantities[VHkrn_qNAMELEN]) message = VHkrn_msgCharacterReferenceOverNamelen;
    if (overflow)
        message =
            message ? VHkrn_msgCharacterReferenceOverNamelen : VHkrn_msgCharacterNumberTooLarge;
    if (!message && sc.s->xmlMode && !VHkrn_IsReferableXmlChar(value)) {
        // NUL, a surrogate or a number above 0x10FFFF is no XML character.
        message = VHkrn_msgCharacterNumberTooLarge;
        value = 0;
    }
    sc.f->charNumber = value;
    sc.f->charRefMessage = message;
    uint32_t length = static_cast<uint32_t>(q - sc.in->tokenStart);
    if (length > sc.f->longestCharRef) sc.f->longestCharRef = length;
    p = q;
    return T_CHARREF;
}

uint32_t ScanFunctionCharRef(Scan& sc, unsigned char*& p, uint32_t* character) {
    unsigned char* q = p;
    while (q < sc.end && sc.cls(*q) != 3 && sc.cls(*q) != 4) ++q;
    if (q == sc.end && !sc.final) {
        sc.look(q);
        return T_MORE;
    }
    const unsigned char* name = p;
    size_t n = static_cast<size_t>(q - p);
    if (q < sc.end && (*q == ';' || *q == sc.s->re)) ++q;
    sc.look(q);
    p = q;
    static const char* const names[4] = {"RE", "RS", "SPACE", "TAB"};
    static const uint32_t values[4] = {13, 10, 32, 9};
    size_t index;
    sc.f->charRefMessage = 0;
    if (n > sc.s->quantities[VHkrn_qNAMELEN]) sc.f->charRefMessage = VHkrn_msgCharacterNameUnknown;
    uint32_t hex;
    if (VHkrn_FindKeyword(sc.s, name, n, names, 4, &index)) {
        *character = values[index];
    } else if (sc.s->xmlMode && VHkrn_ParseHexCharRef(name, name + n, &hex)) {
        // XML's hexadecimal reference &#xHHHH; (a lower-case x only).
        *character = hex;
        if (hex > sc.f->maxCharNumber || !VHkrn_IsReferableXmlChar(hex)) {
            sc.f->charRefMessage = VHkrn_msgCharacterNumberTooLarge;
            *character = 0;
        }
        sc.f->charNumber = *character;
        return T_CHARREF;
    } else {
        *character = 0;
        sc.f->charRefMessage = VHkrn_msgCharacterNameUnknown;
    }
    sc.f->charNumber = *character;
    return T_FUNCREF;
}

uint32_t MatchShortReference(Scan& sc, unsigned char*& p, unsigned char** unmapped,
                             int referenced = -1);

// Examines the character at p (p < end). On a token, p moves past it.
uint32_t ExamineChar(Scan& sc, unsigned char*& p, bool runPending) {
    const VHkrn_syntax* s = sc.s;
    unsigned char c = *p;
    unsigned char* next = p + 1;
    auto need = [&](unsigned char* at) { return at >= sc.end && !sc.final; };
    auto at = [&](unsigned char* q) -> int { return q < sc.end ? *q : -1; };
    sc.look(next);
    // The character alone is the token.
    auto token = [&](uint32_t code) {
        p = next;
        return code;
    };
    // The character alone is the token where one of the modes is recognized.
    auto delimiter = [&](uint32_t modes, uint32_t code) {
        return sc.has(modes) ? token(code) : DataOr14(sc, c);
    };

    if (c == s->re || c == s->rs) {
        if (sc.has(kSeparatorDataBits) || (s->xmlMode && sc.has(kXmlWhiteDataBits))) return kData;
        p = next;
        // An XML line end in an attribute value literal is a space, as RE is.
        // In the input that the caller supplies, a record start right after
        // a record end is the rest of that one line end, and is dropped as
        // RS is; an entity's own text holds referenced characters instead.
        if (s->xmlMode && sc.has(MODE_ATTR_LITERAL))
            return c == s->rs && next - 1 > sc.in->bufferStart && next[-2] == s->re &&
                           !(sc.in->flags & (VHkrn_inFromEntity | VHkrn_inParserText))
                       ? T_RS
                       : T_RE;
        return c == s->re ? T_RE : T_RS;
    }
    if (c == 9 || c == s->space) {
        if (c == 9 && sc.has(MODE_MIN_LITERAL)) return token(T_NONMINIMUM);
        if (!sc.has(kBlankDataBits) && !(s->xmlMode && sc.has(kXmlWhiteDataBits)) &&
            (!sc.has(MODE_ELEMENT_CONTENT) || !runPending))
            return token(c == 9 ? T_SEPCHAR : T_SPACE);
        return kData;
    }
    switch (c) {
    case '"':
        if (sc.has(MODE_DECL_ATTRS | MODE_SUBSET | MODE_SUBSET_DSC | MODE_GROUP | MODE_LIT_CLOSE |
                   MODE_PARAMS | MODE_SGMLDECL | MODE_PARAMS_MINUS | MODE_BASESET_TEXT | MODE_TAG))
            return token(T_LIT);
        return kData;
    case '\'':
        if (sc.has(MODE_DECL_ATTRS | MODE_SUBSET | MODE_SUBSET_DSC | MODE_GROUP | MODE_LITA_CLOSE |
                   MODE_PARAMS | MODE_SGMLDECL | MODE_PARAMS_MINUS | MODE_BASESET_TEXT | MODE_TAG))
            return token(T_LITA);
        return kData;
    case '#': return delimiter(kDeclBits, T_RNI);
    case '%':
        if (sc.has(kDeclBits | MODE_PARAM_LITERAL)) {
            if (need(next)) return T_MORE;
            if (sc.nameStart(next)) return token(T_PERO);
            if (sc.has(kDeclBits)) return token(T_PERO_ALONE);
        }
        return DataOr14(sc, c);
    case '&': {
        if (!sc.has(MODE_ATTR_LITERAL | MODE_PROLOG | MODE_ELEMENT_CONTENT | MODE_MIXED_CONTENT |
                    MODE_PARAM_LITERAL | MODE_RCDATA_CONTENT | MODE_RCDATA_SECTION |
                    MODE_ENTITY_RCDATA))
            return delimiter(kDeclBits, T_AND);
        if (need(next)) return T_MORE;
        if (sc.nameStart(next) && !sc.has(MODE_PARAM_LITERAL)) return token(T_ERO);
        if (at(next) == '#') {
            unsigned char* q = next + 1;
            sc.look(q + 1);
            if (need(q)) return T_MORE;
            if (q < sc.end && sc.cls(*q) == 1) {
                uint32_t r = ScanNumericCharRef(sc, q);
                if (r == T_MORE) return r;
                p = q;
                sc.f->flagsA |= VHkrn_flagA_CharRefToken;
                return r;
            }
            if (sc.nameStart(q)) {
                uint32_t ch;
                uint32_t r = ScanFunctionCharRef(sc, q, &ch);
                if (r == T_MORE) return r;
                p = q;
                sc.f->flagsA |= VHkrn_flagA_CharRefToken;
                if (r == T_CHARREF) return r;
                if (sc.f->charRefMessage == VHkrn_msgCharacterNameUnknown ||
                    sc.has(MODE_PARAM_LITERAL | MODE_FUNCREF_DATA))
                    return T_FUNCREF;
                if (sc.map && !runPending) {
                    // The function character begins a short reference as if it
                    // stood in the text (&#RE; for RE, &#SPACE; and the blanks
                    // after it for a blank sequence, and so on).
                    unsigned char* unmapped = nullptr;
                    uint32_t sr = MatchShortReference(sc, p, &unmapped, static_cast<int>(ch));
                    if (sr) return sr;
                    if (unmapped) {
                        sc.in->lookBehind[0] = p;
                        sc.in->lookBehind[1] = unmapped;
                    }
                }
                if (sc.has(MODE_MIXED_CONTENT | MODE_RCDATA_CONTENT | MODE_RCDATA_SECTION |
                           MODE_ENTITY_RCDATA) &&
                    ch != 10)
                    return T_FUNCREF;
                switch (ch) {
                case 9: return T_SEPCHAR;
                case 10: return T_RS;
                case 32: return T_SPACE;
                default: return T_RE;
                }
            }
        }
        return DataOr14(sc, c);
    }
    case '(': return delimiter(kDeclBits, T_GRPO);
    case ')': return delimiter(kDeclBits, T_GRPC);
    case '*': return delimiter(kDeclBits, T_REP);
    case '+': return delimiter(kDeclBits, T_PLUS);
    case ',': return delimiter(kDeclBits, T_SEQ);
    case '|':
        if (sc.has(kDeclBits)) return token(T_OR);
        return sc.has(MODE_MIN_LITERAL) ? token(T_NONMINIMUM) : kData;
    case '?':
        if (sc.has(kDeclBits)) return token(T_OPT);
        if (s->xmlMode && sc.has(MODE_PI)) {
            if (need(next)) return T_MORE;
            if (at(next) == '>') {
                p = next + 1;
                return T_PIC;
            }
        }
        return DataOr14(sc, c);
    case '=': return delimiter(MODE_DECL_ATTRS | kDeclBits | MODE_TAG, T_VI);
    case '-': {
        if (sc.has(MODE_DECL_ATTRS | MODE_GROUP | MODE_TAG)) {
            // '-' begins a name token here.
            uint32_t r = ScanName(sc, p, T_NAMETOKEN);
            return r;
        }
        if (sc.has(MODE_COMMENT | MODE_PARAMS | MODE_SGMLDECL | MODE_PARAMS_MINUS |
                   MODE_BASESET_TEXT)) {
            if (need(next)) return T_MORE;
            if (at(next) == '-' && s->xmlMode && sc.has(MODE_COMMENT) &&
                !sc.has(MODE_PARAMS | MODE_SGMLDECL | MODE_PARAMS_MINUS | MODE_BASESET_TEXT)) {
                // In XML a comment ends only at "-->"; any other "--" is
                // comment text that XML forbids. Of three hyphens the first
                // is taken alone, so that "--->" still ends the comment.
                if (need(next + 1)) return T_MORE;
                if (at(next + 1) != '>') {
                    p = at(next + 1) == '-' ? next : next + 1;
                    sc.look(p);
                    return T_XML_COMMENT_HYPHENS;
                }
            }
            if (at(next) == '-') {
                p = next + 1;
                sc.look(p);
                return T_COM;
            }
            if (sc.has(MODE_PARAMS | MODE_SGMLDECL)) return token(T_MINUS);
            if (sc.has(MODE_PARAMS_MINUS)) return ScanName(sc, p, T_NAMETOKEN);
            return kData;
        }
        return kData;
    }
    case '/':
        if (s->xmlMode && sc.has(MODE_TAG)) {
            // The XML empty-element tag close "/>".
            if (need(next)) return T_MORE;
            if (at(next) == '>') {
                p = next + 1;
                return T_NET;
            }
            return DataOr14(sc, c);
        }
        if (sc.has(MODE_NET | MODE_TAG) && (s->flags & VHkrn_synShorttag)) return token(T_NET);
        return DataOr14(sc, c);
    case ';': return delimiter(MODE_REFC, T_REFC);
    case '<': {
        // "</" before q: ETAGO when a name, or under SHORTTAG a TAGC, follows.
        auto endTagOpen = [&](unsigned char* q) __attribute__((always_inline))->uint32_t {
            if (need(q)) return T_MORE;
            if (!sc.nameStart(q) && !(at(q) == '>' && (s->flags & VHkrn_synShorttag))) return kData;
            p = q;
            return T_ETAGO;
        };
        if (sc.has(MODE_PROLOG | MODE_SUBSET | MODE_SUBSET_DSC | MODE_ELEMENT_CONTENT |
                   MODE_MIXED_CONTENT)) {
            if (need(next)) return T_MORE;
            int n1 = at(next);
            if (n1 == '?') {
                p = next + 1;
                return T_PIO;
            }
            if (n1 == '!') {
                unsigned char* q = next + 1;
                if (need(q)) return T_MORE;
                int n2 = at(q);
                bool mdo = n2 == '>' || n2 == '[' ||
                           (n2 >= 0 && sc.cls(static_cast<unsigned char>(n2)) == 0);
                if (!mdo && n2 == '-') {
                    if (need(q + 1)) return T_MORE;
                    mdo = at(q + 1) == '-';
                }
                if (mdo) {
                    p = q;
                    return T_MDO;
                }
                return kData;
            }
            if (n1 == '/') return endTagOpen(next + 1);
            if (sc.nameStart(next) || (n1 == '>' && (s->flags & VHkrn_synShorttag)))
                return token(T_STAGO);
            return kData;
        }
        if (sc.has(MODE_IGNORED)) {
            if (need(next) || (at(next) == '!' && need(next + 1))) return T_MORE;
            if (at(next) == '!' && at(next + 1) == '[') {
                p = next + 2;
                return T_MDO;
            }
            return kData;
        }
        if (sc.has(MODE_CDATA_CONTENT | MODE_RCDATA_CONTENT)) {
            if (need(next)) return T_MORE;
            if (at(next) == '/') return endTagOpen(next + 1);
            return kData;
        }
        if (sc.has(MODE_TAG) && (s->flags & VHkrn_synShorttag)) return token(T_STAGO_TAG);
        return DataOr14(sc, c);
    }
    case '>':
        if (sc.has(kDeclBits)) return token(T_MDC);
        if (!s->xmlMode && sc.has(MODE_PI)) return token(T_PIC);
        if (sc.has(MODE_TAG)) return token(T_TAGC);
        return DataOr14(sc, c);
    case '[':
        if (sc.has(MODE_MIN_LITERAL)) return token(T_NONMINIMUM);
        if (sc.has(MODE_SUBSET | MODE_SUBSET_DSC | MODE_PARAMS | MODE_SGMLDECL | MODE_PARAMS_MINUS))
            return token(T_DSO);
        if (sc.has(MODE_GROUP)) return token(T_DTGO);
        return kData;
    case ']': {
        if (sc.has(MODE_CDATA_SECTION | MODE_PROLOG | MODE_SUBSET | MODE_SUBSET_DSC |
                   MODE_ELEMENT_CONTENT | MODE_IGNORED | MODE_MIXED_CONTENT |
                   MODE_RCDATA_SECTION)) {
            if (need(next)) return T_MORE;
            if (at(next) == ']') {
                if (need(next + 1)) return T_MORE;
                if (at(next + 1) == '>') {
                    // The token is "]]"; the MDC follows as its own token.
                    p = next + 1;
                    return T_MSC;
                }
            }
            if (sc.has(MODE_SUBSET | MODE_SUBSET_DSC)) return token(T_DSC);
            return kData;
        }
        if (sc.has(MODE_DECL_ATTRS | MODE_PARAMS | MODE_SGMLDECL | MODE_PARAMS_MINUS))
            return token(T_DSC);
        if (sc.has(MODE_MIN_LITERAL)) return token(T_NONMINIMUM);
        if (sc.has(MODE_GROUP)) return token(T_DTGC);
        return kData;
    }
    case '_':
        if (sc.has(MODE_MIN_LITERAL)) return token(T_NONMINIMUM);
        if (s->xmlMode && sc.has(kNameBits)) return ScanName(sc, p, T_NAME);
        return kData;
    default: break;
    }
    uint32_t k = sc.cls(c);
    if (k == 0 && sc.has(kNameBits)) return ScanName(sc, p, T_NAME);
    if (k == 1 && sc.has(kNameBits)) return ScanName(sc, p, T_NUMBER);
    if (k == 2 && sc.has(kNameTokenBits)) return ScanName(sc, p, T_NAMETOKEN);
    if (k == 4) {
        if (sc.in->flags & VHkrn_inFromEntity) return kData;
        p = next;
        return T_NONSGML;
    }
    return DataOr14(sc, c);
}

// Short references. The syntax's delimiter strings are matched at p, the
// blank character of a string standing for a blank sequence (SPACE and TAB,
// at most BSEQLEN of them; a run of n blank characters needs n blanks). The
// longest match among all the syntax's short references is the one
// recognized; a tie goes to the string with fewer blank sequences. A
// character given by a function character reference just before p
// (referenced, else -1) is the first character of the match. Returns
// T_SHORTREF with the index when that one is mapped, T_MORE when the buffer
// ends before the match is decided, otherwise 0 with *unmapped set to the
// end of an unmapped match (its characters are not tried again).
bool IsBlank(const Scan& sc, int c) { return c == sc.s->space || c == 9; }

uint32_t MatchShortReference(Scan& sc, unsigned char*& p, unsigned char** unmapped,
                             int referenced) {
    const VHkrn_syntax* s = sc.s;
    size_t limit = s->quantities[VHkrn_qBSEQLEN];
    if (limit == 0) limit = 1;
    size_t best = 0;
    unsigned char* bestEnd = p;
    uint32_t bestIndex = 0;
    size_t bestBlanks = 0;
    bool more = false;
    for (uint32_t i = 0; i < s->shortRefCount; ++i) {
        const unsigned char* t = s->shortRefs[i].text;
        size_t tn = s->shortRefs[i].length;
        if (t == nullptr || tn == 0) continue;
        unsigned char* q = p;
        size_t k = 0;
        size_t blanks = 0;
        bool first = referenced >= 0;  // the referenced character is still to match
        bool ok = true;
        while (k < tn) {
            if (t[k] == s->blank) {
                size_t least = 0;
                while (k < tn && t[k] == s->blank) ++least, ++k;
                blanks += least;
                size_t n = 0;
                if (first) {
                    if (!IsBlank(sc, referenced)) {
                        ok = false;
                        break;
                    }
                    first = false;
                    n = 1;
                }
                while (q < sc.end && n < limit && IsBlank(sc, *q)) ++q, ++n;
                if (q == sc.end && n < limit && !sc.final) more = true;
                if (n < least) ok = false;
                if (!ok || more) break;
            } else if (first) {
                if (t[k] != referenced) {
                    ok = false;
                    break;
                }
                first = false;
                ++k;
            } else {
                if (q == sc.end) {
                    if (!sc.final) more = true;
                    ok = false;
                    break;
                }
                if (*q != t[k]) {
                    ok = false;
                    break;
                }
                ++q, ++k;
            }
        }
        if (more) break;
        if (!ok) continue;
        size_t len = static_cast<size_t>(q - p) + (referenced >= 0 ? 1 : 0);
        if (len > best || (len == best && blanks < bestBlanks)) {
            best = len;
            bestEnd = q;
            bestIndex = i;
            bestBlanks = blanks;
        }
    }
    sc.look(bestEnd);
    if (more) {
        sc.look(sc.end);
        return T_MORE;
    }
    if (best == 0) return 0;
    if (sc.map->slots[bestIndex]) {
        p = bestEnd;
        sc.f->shortRefIndex = bestIndex;
        return T_SHORTREF;
    }
    *unmapped = bestEnd;
    return 0;
}

// Builds the set of first characters of the mapped short references; false
// when the map maps none.
bool PrepareShortReferences(Scan& sc) {
    const VHkrn_syntax* s = sc.s;
    bool any = false;
    for (int c = 0; c < 256; ++c) sc.firstChars[c] = false;
    for (uint32_t i = 0; i < s->shortRefCount; ++i) {
        if (!sc.map->slots[i]) continue;
        any = true;
        // Any string may begin a longer unmapped match at its first character:
        // the first characters of every string are looked at.
    }
    if (!any) return false;
    for (uint32_t i = 0; i < s->shortRefCount; ++i) {
        const unsigned char* t = s->shortRefs[i].text;
        if (t == nullptr || s->shortRefs[i].length == 0) continue;
        if (t[0] == s->blank) {
            sc.firstChars[s->space] = sc.firstChars[9] = true;
        } else {
            sc.firstChars[t[0]] = true;
        }
    }
    return true;
}

// In XML mode a '<' or '&' that is no delimiter in content or in an
// attribute value literal (and a '%' in a parameter literal) is not data.
uint32_t Examine(Scan& sc, unsigned char*& p, bool runPending) {
    unsigned char c = *p;
    if (sc.map && sc.firstChars[c] && !(p >= sc.in->lookBehind[0] && p < sc.in->lookBehind[1])) {
        // A marked-section end "]]>" is recognized before the short reference ']'.
        bool msc = c == ']' && sc.end - p >= 3 && p[1] == ']' && p[2] == '>';
        if (!msc) {
            unsigned char* unmapped = nullptr;
            uint32_t r = MatchShortReference(sc, p, &unmapped);
            if (r) return r;
            if (unmapped) {
                sc.in->lookBehind[0] = p;
                sc.in->lookBehind[1] = unmapped;
            }
        }
    }
    uint32_t code = ExamineChar(sc, p, runPending);
    if (code != kData || !sc.s->xmlMode || (sc.in->flags & VHkrn_inFromEntity)) return code;
    if (((c == '<' || c == '&') &&
         sc.has(MODE_ATTR_LITERAL | MODE_ELEMENT_CONTENT | MODE_MIXED_CONTENT)) ||
        (c == '%' && sc.has(MODE_PARAM_LITERAL))) {
        ++p;
        return T_NONSGML;
    }
    return code;
}

uint32_t Finish(Scan& sc, uint32_t code, unsigned char* tokenStart, unsigned char* scan) {
    return VHkrn_FinishToken(sc.f, sc.in, code, tokenStart, scan, sc.furthest);
}

// The reserved names by a hash of their spelling, for the tokenizer's
// lookups of names as a syntax folds them.
class ReservedNameTable {
  public:
    ReservedNameTable() {
        for (int& slot : slots_) slot = -1;
        for (size_t i = 0; i < VHkrn_reservedNameCount; ++i) {
            const auto* name = reinterpret_cast<const unsigned char*>(VHkrn_reservedNames[i]);
            size_t n = std::strlen(VHkrn_reservedNames[i]);
            if (n > longest_) longest_ = n;
            size_t h = Hash(name, n, identity_);
            while (slots_[h] >= 0) h = (h + 1) & (kSlots - 1);
            slots_[h] = static_cast<int>(i);
        }
    }
    // The index in VHkrn_reservedNames of the name that text folded by fold
    // spells, or -1.
    int Find(const unsigned char* text, size_t n, const unsigned char* fold) const {
        if (n == 0 || n > longest_) return -1;
        for (size_t h = Hash(text, n, fold);; h = (h + 1) & (kSlots - 1)) {
            int i = slots_[h];
            if (i < 0) return -1;
            const char* name = VHkrn_reservedNames[i];
            size_t j = 0;
            while (j < n && static_cast<unsigned char>(name[j]) == fold[text[j]]) ++j;
            if (j == n && name[n] == '\0') return i;
        }
    }

  private:
    static constexpr unsigned kSlotBits = 9;
    static constexpr size_t kSlots = size_t{1} << kSlotBits;  // well above the count
    struct Identity {
        unsigned char operator[](unsigned char c) const { return c; }
    };
    template <class Fold>
    static size_t Hash(const unsigned char* text, size_t n, const Fold& fold) {
        return VHkrn_NameHash(n, fold[text[0]], fold[text[n / 2]], fold[text[n - 1]], kSlotBits);
    }
    Identity identity_;
    size_t longest_ = 0;
    int slots_[kSlots];
};

// A name read under mode is a reserved name where the mode recognizes it.
void ReservedLookup(const VHkrn_syntax* s, uint32_t mode, uint32_t& code,
                    const unsigned char* start, size_t n) {
    if (code != T_NAME) return;
    if (mode & (MODE_PARAMS | MODE_SGMLDECL)) {
        static const ReservedNameTable table;
        int found = table.Find(start, n, s->foldTable);
        if (found >= 0) {
            size_t index = static_cast<size_t>(found);
            char k = VHkrn_reservedNameClasses[index];
            if ((mode & MODE_SGMLDECL) || k == 'D')
                code = T_RESERVED + static_cast<uint32_t>(index);
        }
    }
}

bool IsAsciiAlnum(int ch) {
    return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9');
}

// The instance's tables of PlainData for syntax s, and whether they hold the
// ASCII letters and digits (with SPACE and TAB) and nothing else.
[[gnu::noinline]] void MakePlainData(VHkrn_instanceData* id, const VHkrn_syntax* s) {
    id->plainAscii = true;
    for (int ch = 0; ch < 256; ++ch) {
        id->plainData[0][ch] = s->classTable[ch] <= 1;
        id->plainData[1][ch] = id->plainData[0][ch] || ch == s->space || ch == 9;
        if (id->plainData[0][ch] != IsAsciiAlnum(ch) ||
            id->plainData[1][ch] != (IsAsciiAlnum(ch) || ch == ' ' || ch == 9))
            id->plainAscii = false;
    }
    id->plainSyntax = s;
}

// The instance's table of the characters that go on with a run of data
// where letters are data, SPACE and TAB among them when blanks are data
// too; null outside the instance. Inline: every run of data asks for it.
[[gnu::always_inline]] inline const bool* PlainData(VHkrn_parserFrame* f, const VHkrn_syntax* s,
                                                    bool blanks) {
    auto* id = static_cast<VHkrn_instanceData*>(K(f)->instance);
    if (!id) return nullptr;
    if (id->plainSyntax != s) MakePlainData(id, s);
    return id->plainData[blanks ? 1 : 0];
}

// Passes over the characters of table from p. Where the table holds the
// ASCII letters and digits (and SPACE and TAB when blanks is true), sixteen
// characters are looked at a step.
unsigned char* SkipPlain(unsigned char* p, const unsigned char* end, const bool* table, bool ascii,
                         bool blanks) {
#if defined(__SSE2__)
    if (ascii) {
        // A letter with the case bit set lies in 'a'..'z', a digit in '0'..'9':
        // each range shifted to the bottom of the signed byte values.
        const __m128i caseBit = _mm_set1_epi8(0x20);
        const __m128i toLetters = _mm_set1_epi8(static_cast<char>(128 - 'a'));
        const __m128i belowLetters = _mm_set1_epi8(static_cast<char>(-128 + 26));
        const __m128i toDigits = _mm_set1_epi8(static_cast<char>(128 - '0'));
        const __m128i belowDigits = _mm_set1_epi8(static_cast<char>(-128 + 10));
        const __m128i space = _mm_set1_epi8(' ');
        const __m128i tab = _mm_set1_epi8(9);
        while (end - p >= 16) {
            __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            __m128i letter =
                _mm_cmplt_epi8(_mm_add_epi8(_mm_or_si128(x, caseBit), toLetters), belowLetters);
            __m128i digit = _mm_cmplt_epi8(_mm_add_epi8(x, toDigits), belowDigits);
            __m128i plain = _mm_or_si128(letter, digit);
            if (blanks)
                plain = _mm_or_si128(
                    plain, _mm_or_si128(_mm_cmpeq_epi8(x, space), _mm_cmpeq_epi8(x, tab)));
            unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(plain));
            if (bits != 0xFFFFu) return p + __builtin_ctz(~bits);
            p += 16;
        }
    }
#else
    (void)ascii;
    (void)blanks;
#endif
    while (p < end && table[*p]) ++p;
    return p;
}

// The ASCII letters and digits, and SPACE and TAB too in the second table:
// the characters that XML mode passes over as data where names are not
// recognized (and blanks, where they are data).
struct AsciiPlainTables {
    bool t[2][256] = {};
    constexpr AsciiPlainTables() {
        for (int ch = 0; ch < 256; ++ch) {
            t[0][ch] =
                (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9');
            t[1][ch] = t[0][ch] || ch == ' ' || ch == 9;
        }
    }
};
constexpr AsciiPlainTables kAsciiPlain;

const bool* AsciiPlain(bool blanks) { return kAsciiPlain.t[blanks ? 1 : 0]; }

// Whether the open element's map can be one that maps short references: only
// a map of the DTD can (every map record, declared or only named by a USEMAP,
// is counted in the DTD's map table), so a DTD with none rules them out at
// once, as DocBook's does.
[[gnu::always_inline]] inline bool MapMayBeInForce(VHkrn_parserFrame* f, const VHkrn_syntax* s) {
    const VHkrn_dtd* d = K(f)->dtd;
    if (d && d->counts[TBL_MAP] == 0) return false;
    return s->shortRefCount && s->shortRefs && K(f)->instance;
}

// A run of data in mixed content that ends at RE, RS, STAGO, ETAGO or ERO:
// every other character but ']' and the non-SGML ones is data there. 0 when
// one of those, another use of '<' or '&', or the end of the buffer comes
// first; the full examination decides then.
[[gnu::noinline]] uint32_t MixedContentData(VHkrn_parserFrame* f, VHkrn_inputEntity* in,
                                            unsigned char* p, unsigned char* end) {
    const VHkrn_syntax* s = f->currentSyntax;
    const bool* plain = PlainData(f, s, true);
    if (!plain) return 0;
    const bool ascii = VHkrn_Instance(K(f))->plainAscii;
    const uint32_t* classes = s->classTable;
    unsigned char* q = p;
    for (;;) {
        q = SkipPlain(q, end, plain, ascii, true);
        // A run to the end of the last buffer, or of an entity's text, is the
        // data token there.
        if (q == end && q != p && (in->flags & (VHkrn_inLastBuffer | VHkrn_inFromEntity)))
            return VHkrn_FinishToken(f, in, T_DATA, p, q, q);
        if (end - q < 3) return 0;
        unsigned char c = *q;
        if (c == '<') {
            if (classes[q[1]] != 0 && !(q[1] == '/' && classes[q[2]] == 0)) return 0;
        } else if (c == '&') {
            if (classes[q[1]] != 0) return 0;
        } else if (c != s->re && c != s->rs) {
            if (c == ']' || classes[c] == 4) return 0;
            ++q;
            continue;
        }
        if (q == p) return 0;
        // The character that ends the run was looked at.
        return VHkrn_FinishToken(f, in, T_DATA, p, q, q + 1);
    }
}

// The delimiters one character long that DeclarationToken reads, by
// character (0 for any other).
struct DeclarationSingles {
    unsigned char code[256] = {};
    constexpr DeclarationSingles() {
        code['"'] = T_LIT;
        code['\''] = T_LITA;
        code['#'] = T_RNI;
        code['&'] = T_AND;
        code['('] = T_GRPO;
        code[')'] = T_GRPC;
        code['*'] = T_REP;
        code['+'] = T_PLUS;
        code[','] = T_SEQ;
        code['|'] = T_OR;
        code['?'] = T_OPT;
        code['='] = T_VI;
        code['>'] = T_MDC;
    }
};
constexpr DeclarationSingles kDeclarationSingles;

// A name in a markup declaration's parameters or in a group in one, from p (a
// letter); 0 where the buffer could end in it.
[[gnu::noinline]] uint32_t DeclarationName(VHkrn_parserFrame* f, VHkrn_inputEntity* in,
                                           uint32_t mode, unsigned char* p, unsigned char* end) {
    const VHkrn_syntax* s = f->currentSyntax;
    const uint32_t* classes = s->classTable;
    if (classes[*p] != 0) return 0;
    unsigned char* q = p + 1;
    while (q < end && classes[*q] - 3u > 1u) ++q;
    if (q == end) return 0;
    uint32_t code = T_NAME;
    ReservedLookup(s, mode, code, p, static_cast<size_t>(q - p));
    return VHkrn_FinishInnerToken(f, in, code, p, q);
}

// The commonest tokens of a markup declaration's parameters and of a group
// in one: a separator, a name (a reserved name in the parameters) and the
// delimiters that are one character long there. 0 for any other token.
[[gnu::noinline]] uint32_t DeclarationToken(VHkrn_parserFrame* f, VHkrn_inputEntity* in,
                                            uint32_t mode, unsigned char* p, unsigned char* end) {
    const VHkrn_syntax* s = f->currentSyntax;
    unsigned char c = *p;
    uint32_t code = c == s->re      ? uint32_t{T_RE}
                    : c == s->rs    ? uint32_t{T_RS}
                    : c == 9        ? uint32_t{T_SEPCHAR}
                    : c == s->space ? uint32_t{T_SPACE}
                                    : kDeclarationSingles.code[c];
    if (code) return VHkrn_FinishInnerToken(f, in, code, p, p + 1);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
        return DeclarationName(f, in, mode, p, end);
    return 0;
}

// The commonest tokens between the declarations of a DTD: a separator, MDO
// before a name or a comment, and PERO before a name. 0 for any other token.
[[gnu::noinline]] uint32_t SubsetToken(VHkrn_parserFrame* f, VHkrn_inputEntity* in,
                                       unsigned char* p, unsigned char* end) {
    const VHkrn_syntax* s = f->currentSyntax;
    const uint32_t* classes = s->classTable;
    unsigned char c = *p;
    // Letters and digits are data here.
    if (classes[c] <= 1) return 0;
    auto finish = [&](uint32_t code, unsigned char* q) {
        return VHkrn_FinishInnerToken(f, in, code, p, q);
    };
    if (c == s->re) return finish(T_RE, p + 1);
    if (c == s->rs) return finish(T_RS, p + 1);
    if (c == 9) return finish(T_SEPCHAR, p + 1);
    if (c == s->space) return finish(T_SPACE, p + 1);
    if (c == '%' && classes[p[1]] == 0) return finish(T_PERO, p + 1);
    if (c == '<' && p[1] == '!') {
        if (classes[p[2]] == 0) return finish(T_MDO, p + 2);
        if (p[2] == '-' && end - p >= 4 && p[3] == '-') return finish(T_MDO, p + 2);
    }
    return 0;
}

// A name that the buffer does not end in.
uint32_t NameToken(VHkrn_parserFrame* f, VHkrn_inputEntity* in, unsigned char* p,
                   unsigned char* end) {
    const uint32_t* classes = f->currentSyntax->classTable;
    if (classes[*p] != 0) return 0;
    unsigned char* q = p + 1;
    while (q < end && classes[*q] - 3u > 1u) ++q;
    if (q == end) return 0;
    return VHkrn_FinishInnerToken(f, in, T_NAME, p, q);
}

// The name of an entity reference, and the REFC that may close it.
uint32_t ReferenceToken(VHkrn_parserFrame* f, VHkrn_inputEntity* in, unsigned char* p,
                        unsigned char* end) {
    if (*p == ';') return VHkrn_FinishInnerToken(f, in, T_REFC, p, p + 1);
    return NameToken(f, in, p, end);
}

// A tag's one-character tokens, by character (0 for any other): TAGC, VI,
// the literal delimiters and the separators of the reference syntax, which
// a tag reads the same in either syntax.
struct TagSingles {
    unsigned char code[256] = {};
    constexpr TagSingles() {
        code['>'] = T_TAGC;
        code['='] = T_VI;
        code['"'] = T_LIT;
        code['\''] = T_LITA;
    }
};
constexpr TagSingles kTagSingles;

// A name, TAGC, VI, a literal delimiter or a separator in a tag. TAGC and a
// name, the commonest, are told first: no separator is a name character.
uint32_t TagToken(VHkrn_parserFrame* f, VHkrn_inputEntity* in, unsigned char* p,
                  unsigned char* end) {
    const VHkrn_syntax* s = f->currentSyntax;
    unsigned char c = *p;
    if (c == '>') return VHkrn_FinishInnerToken(f, in, T_TAGC, p, p + 1);
    if (s->classTable[c] == 0) return NameToken(f, in, p, end);
    uint32_t code = c == s->re      ? uint32_t{T_RE}
                    : c == s->rs    ? uint32_t{T_RS}
                    : c == 9        ? uint32_t{T_SEPCHAR}
                    : c == s->space ? uint32_t{T_SPACE}
                                    : kTagSingles.code[c];
    return code ? VHkrn_FinishInnerToken(f, in, code, p, p + 1) : 0;
}

// The first character from p on that can end a run of XML content's data:
// '<', '&', ']' and the C0 controls and DEL, among which are the XML-mode
// syntax's non-SGML characters (TAB, LF and CR go on with the run);
// sixteen characters are looked at a step.
[[gnu::always_inline]] inline unsigned char* XmlContentStop(unsigned char* p,
                                                            const unsigned char* end) {
    auto stops = [](unsigned char c) {
        return c == '<' || c == '&' || c == ']' || c < 32 || c == 127;
    };
#if defined(__SSE2__)
    const __m128i lt = _mm_set1_epi8('<');
    const __m128i amp = _mm_set1_epi8('&');
    const __m128i dsc = _mm_set1_epi8(']');
    const __m128i del = _mm_set1_epi8(127);
    const __m128i controls = _mm_set1_epi8(31);
    while (end - p >= 16) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, lt), _mm_cmpeq_epi8(x, amp)),
                                    _mm_or_si128(_mm_cmpeq_epi8(x, dsc), _mm_cmpeq_epi8(x, del)));
        stop = _mm_or_si128(stop, _mm_cmpeq_epi8(_mm_max_epu8(x, controls), controls));
        unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(stop));
        if (bits) return p + __builtin_ctz(bits);
        p += 16;
    }
#endif
    while (p < end && !stops(*p)) ++p;
    return p;
}

// XML mode, outside an entity's text: STAGO, ETAGO and ERO in content, and a
// run of content's data, which every character but '<', '&', the ']' of
// "]]>" and the non-SGML ones goes on (line ends and blanks are data there
// too). 0 for any other token, or where the run could go on past the end of
// the data or of the three characters before it.
[[gnu::always_inline]] inline uint32_t XmlContentTokenBody(VHkrn_parserFrame* f,
                                                           VHkrn_inputEntity* in, unsigned char* p,
                                                           unsigned char* end) {
    const uint32_t* classes = f->currentSyntax->classTable;
    unsigned char c = *p;
    if (c == '<') {
        if (classes[p[1]] == 0) return VHkrn_FinishInnerToken(f, in, T_STAGO, p, p + 1);
        if (p[1] == '/' && classes[p[2]] == 0)
            return VHkrn_FinishInnerToken(f, in, T_ETAGO, p, p + 2);
        return 0;
    }
    if (c == '&') return classes[p[1]] == 0 ? VHkrn_FinishInnerToken(f, in, T_ERO, p, p + 1) : 0;
    unsigned char* q = p;
    for (;;) {
        q = XmlContentStop(q, end);
        if (end - q < 3) return 0;
        c = *q;
        if (c == '<' || c == '&' || (c == ']' && q[1] == ']' && q[2] == '>') || classes[c] == 4) {
            // A character reference's characters after its '&' are looked
            // at too: the full examination decides that one.
            if (q == p || (c == '&' && classes[q[1]] != 0)) return 0;
            // The character that ends the run was looked at.
            return VHkrn_FinishToken(f, in, T_DATA, p, q, q + 1);
        }
        ++q;
    }
}

[[gnu::noinline]] uint32_t XmlContentToken(VHkrn_parserFrame* f, VHkrn_inputEntity* in,
                                           unsigned char* p, unsigned char* end) {
    return XmlContentTokenBody(f, in, p, end);
}

// XML mode, in an attribute value literal outside an entity's text: its
// closing delimiter, SPACE and TAB, and a run of data, which every character
// goes on but those, line ends, '&', '<', the other literal delimiter where
// it closes and the non-SGML ones. 0 for any other token, or where the run
// reaches the last two characters of the data.
[[gnu::noinline]] uint32_t XmlLiteralToken(VHkrn_parserFrame* f, VHkrn_inputEntity* in,
                                           uint32_t mode, unsigned char* p, unsigned char* end) {
    const VHkrn_syntax* s = f->currentSyntax;
    const uint32_t* classes = s->classTable;
    const unsigned char close = mode & MODE_LIT_CLOSE ? '"' : '\'';
    unsigned char c = *p;
    if (c == close) return VHkrn_FinishInnerToken(f, in, close == '"' ? T_LIT : T_LITA, p, p + 1);
    if (c == 9) return VHkrn_FinishInnerToken(f, in, T_SEPCHAR, p, p + 1);
    if (c == s->space) return VHkrn_FinishInnerToken(f, in, T_SPACE, p, p + 1);
    const bool* plain = AsciiPlain(false);
    unsigned char* q = p;
    for (;;) {
        q = SkipPlain(q, end, plain, true, false);
        if (end - q < 3) return 0;
        c = *q;
        if (c == close || c == 9 || c == s->space || c == s->re || c == s->rs || c == '&' ||
            c == '<' || classes[c] == 4) {
            if (q == p) return 0;
            // A reference's characters after its '&' are looked at too.
            if (c == '&' && classes[q[1]] != 0) return 0;
            return VHkrn_FinishToken(f, in, T_DATA, p, q, q + 1);
        }
        ++q;
    }
}

// XML mode's first-character tokens other than a tag's.
uint32_t XmlFirstCharacterToken(VHkrn_parserFrame* f, VHkrn_inputEntity* in, uint32_t mode,
                                unsigned char* p, unsigned char* end) {
    if (in->flags & VHkrn_inFromEntity) return 0;
    switch (mode) {
    case MODE_REFC: return ReferenceToken(f, in, p, end);
    case MODE_ELEMENT_CONTENT:
    case MODE_MIXED_CONTENT: return XmlContentToken(f, in, p, end);
    case MODE_ATTR_LITERAL | MODE_LIT_CLOSE:
    case MODE_ATTR_LITERAL | MODE_LITA_CLOSE: return XmlLiteralToken(f, in, mode, p, end);
    default: return 0;
    }
}

// RE, RS, STAGO, ETAGO and ERO in content where no short reference map is in
// force, and a run of mixed content's data.
uint32_t ContentToken(VHkrn_parserFrame* f, VHkrn_inputEntity* in, uint32_t mode, unsigned char* p,
                      unsigned char* end) {
    const VHkrn_syntax* s = f->currentSyntax;
    const uint32_t* classes = s->classTable;
    unsigned char c = *p;
    if (MapMayBeInForce(f, s)) {
        const VHkrn_openElement* top = VHkrn_Instance(K(f))->top;
        // The empty map, the commonest, is ruled out first.
        if (top && top->map != s->defaultMap && top->map && top->map->slots) return 0;
    }
    if (c == s->re) return VHkrn_FinishInnerToken(f, in, T_RE, p, p + 1);
    if (c == s->rs) return VHkrn_FinishInnerToken(f, in, T_RS, p, p + 1);
    if (c == '<') {
        if (classes[p[1]] == 0) return VHkrn_FinishInnerToken(f, in, T_STAGO, p, p + 1);
        if (p[1] == '/' && classes[p[2]] == 0)
            return VHkrn_FinishInnerToken(f, in, T_ETAGO, p, p + 2);
        return 0;
    }
    if (c == '&' && classes[p[1]] == 0) return VHkrn_FinishInnerToken(f, in, T_ERO, p, p + 1);
    return mode == MODE_MIXED_CONTENT ? MixedContentData(f, in, p, end) : 0;
}

// The commonest tokens of tags, of content and of markup declarations, known
// from their first characters as the full examination below would find
// them (TagToken, ReferenceToken, ContentToken, DeclarationToken,
// SubsetToken). 0 for any
// other token, and where the buffer could end inside the token.
uint32_t FirstCharacterToken(VHkrn_parserFrame* f, VHkrn_inputEntity* in, uint32_t mode) {
    unsigned char* p = in->scan;
    unsigned char* end = in->dataEnd;
    if ((f->flagsB & VHkrn_flagB_SkipLongName) || end - p < 3) return 0;
    // Tags' tokens, the commonest, are told first.
    if (mode == MODE_TAG) return TagToken(f, in, p, end);
    if (f->currentSyntax->xmlMode) return XmlFirstCharacterToken(f, in, mode, p, end);
    switch (mode) {
    case MODE_REFC: return ReferenceToken(f, in, p, end);
    case MODE_ELEMENT_CONTENT:
    case MODE_ELEMENT_CONTENT | MODE_NET:
    case MODE_MIXED_CONTENT:
    case MODE_MIXED_CONTENT | MODE_NET: return ContentToken(f, in, mode, p, end);
    case MODE_GROUP:
    case MODE_PARAMS:
    case MODE_PARAMS_MINUS: return DeclarationToken(f, in, mode, p, end);
    case MODE_SUBSET:
    case MODE_SUBSET_DSC: return SubsetToken(f, in, p, end);
    default: return 0;
    }
}

// Any token, examined character by character (its preamble done).
[[gnu::noinline]] uint32_t ExaminedToken(VHkrn_parserFrame* f, VHkrn_inputEntity* in) {
    bool firstChars[256];  // filled only when a map is in force
    Scan sc{f,           f->currentSyntax, in,      f->tokenMode, false,
            in->dataEnd, in->scan,         nullptr, firstChars};
    if ((sc.mode & (MODE_ELEMENT_CONTENT | MODE_MIXED_CONTENT)) && !sc.s->xmlMode &&
        MapMayBeInForce(f, sc.s)) {
        // The current element's map, when it maps any short reference.
        const VHkrn_openElement* top = VHkrn_Instance(K(f))->top;
        if (top && top->map != sc.s->defaultMap && top->map && top->map->slots) {
            sc.map = top->map;
            if (!PrepareShortReferences(sc)) sc.map = nullptr;
        }
    }
    for (;;) {
        sc.end = in->dataEnd;
        sc.final = (in->flags & (VHkrn_inLastBuffer | VHkrn_inFromEntity)) != 0;
        unsigned char* p = in->scan;
        if (VHkrn_SkipLongName(f, in, p, sc.end, sc.final, [&sc](unsigned char ch) {
                return sc.cls(ch) != 3 && sc.cls(ch) != 4;
            }))
            return T_MORE;
        unsigned char* start = p;
        in->tokenStart = start;
        sc.furthest = p;
        bool run = false;
        // Whether a run of data that the input so far cannot end waits for
        // the rest (see below).
        auto runWaits = [&] {
            return !sc.final && !(start == in->bufferStart && in->dataEnd == in->capacityEnd);
        };
        // Letters and digits are data wherever names are not recognized, unless
        // a mapped short reference can begin with them.
        // So are SPACE and TAB where blanks are data.
        const bool lettersAreData = !sc.has(kNameBits) && !sc.s->xmlMode;
        const bool blanksAreData =
            lettersAreData && sc.has(kBlankDataBits) && !sc.has(MODE_MIN_LITERAL);
        const unsigned char space = sc.s->space;
        auto plain = [&](unsigned char ch) {
            return sc.cls(ch) <= 1 || (blanksAreData && (ch == space || ch == 9));
        };
        const bool* table = lettersAreData ? PlainData(f, sc.s, blanksAreData) : nullptr;
        // In XML mode the ASCII letters and digits are data wherever names
        // are not recognized, as the examination below finds them one by
        // one; so are SPACE and TAB where blanks are data (in content too).
        const bool xmlLetters =
            sc.s->xmlMode && !sc.has(kNameBits | MODE_MIN_LITERAL) && sc.s->space == ' ';
        const bool xmlBlanks = xmlLetters && sc.has(kBlankDataBits | kXmlWhiteDataBits);
        const bool* xmlTable = xmlLetters ? AsciiPlain(xmlBlanks) : nullptr;
        // In a comment every character but '-' and the non-SGML ones is data.
        const bool commentText = sc.mode == MODE_COMMENT && !sc.s->xmlMode;
        auto commentData = [&sc](unsigned char c) { return c != '-' && sc.cls(c) != 4; };
        while (p < sc.end) {
            unsigned char ch = *p;
            if (commentText && commentData(ch)) {
                run = true;
                ++p;
                while (p < sc.end && commentData(*p)) ++p;
                continue;
            }
            if (lettersAreData && plain(ch) && !(sc.map && sc.firstChars[ch])) {
                // With no map in force the whole stretch of such characters
                // is passed over at once.
                run = true;
                ++p;
                if (sc.map) continue;
                if (table)
                    p = SkipPlain(p, sc.end, table,
                                  K(f)->instance && VHkrn_Instance(K(f))->plainAscii,
                                  blanksAreData);
                else
                    while (p < sc.end && plain(*p)) ++p;
                continue;
            }
            if (xmlTable != nullptr && xmlTable[ch]) {
                run = true;
                p = SkipPlain(p + 1, sc.end, xmlTable, true, xmlBlanks);
                sc.look(p);
                continue;
            }
            unsigned char* q = p;
            uint32_t code = Examine(sc, q, run);
            if (code == kData) {
                run = true;
                ++p;
                continue;
            }
            if (run) {
                // A run before a delimiter that needs more input waits with
                // it where a run that reaches the end of the input would.
                if (code == T_MORE && runWaits()) return Finish(sc, T_MORE, start, start);
                return Finish(sc, T_DATA, start, p);
            }
            if (code == T_MORE) return Finish(sc, T_MORE, start, start);
            ReservedLookup(sc.s, sc.mode, code, start, static_cast<size_t>(q - start));
            if (code == T_NONMINIMUM && q == p) q = p + 1;
            return Finish(sc, code, start, q);
        }
        if (run) {
            // A run that reaches the end of the input so far waits for the
            // rest, unless it fills the whole buffer, so that the events and
            // messages do not depend on how the input arrives: in a
            // declaration each run of data is one error, and in element
            // content a run is ignorable white space or data by the whole of
            // it.
            if (runWaits()) return Finish(sc, T_MORE, start, start);
            return Finish(sc, T_DATA, start, p);
        }
        if (uint32_t code = VHkrn_TokenAtBufferEnd(f, in, p, sc.furthest, 0)) return code;
    }
}

// Any token, as the tokenizer reads it where none of the readings at once
// below apply.
[[gnu::noinline]] uint32_t GeneralToken(VHkrn_parserFrame* f, VHkrn_inputEntity* in,
                                        uint32_t mode) {
    VHkrn_BeginToken(f, in);
    if (mode == MODE_TAG && VHkrn_GiveUnreadTagToken(f, in)) return f->lastToken;
    if (uint32_t code = FirstCharacterToken(f, in, mode)) return code;
    return ExaminedToken(f, in);
}

// XML content's token outside an entity's text, with three characters or
// more left and no character piece behind.
[[gnu::noinline]] uint32_t XmlContentTokenAtOnce(VHkrn_parserFrame* f, VHkrn_inputEntity* in) {
    f->charNumber = 0;
    f->charRefMessage = 0;
    f->flagsA &= ~VHkrn_flagA_CharRefToken;
    if (uint32_t code = XmlContentTokenBody(f, in, in->scan, in->dataEnd)) return code;
    return ExaminedToken(f, in);
}

// In an entity's text, with one character or none left, XML content's data
// of one character that stands for itself there though it is a delimiter
// elsewhere (the whole text of a predefined entity), and the end of the
// text: as the full examination finds them, which reads no more of the text
// than that. Any other token as usual.
[[gnu::noinline]] uint32_t XmlEntityTextToken(VHkrn_parserFrame* f, VHkrn_inputEntity* in,
                                              uint32_t mode) {
    unsigned char* p = in->scan;
    const ptrdiff_t left = in->dataEnd - p;
    if (left == 1 && (*p == '&' || *p == '<' || *p == '>' || *p == '"' || *p == '\'')) {
        VHkrn_BeginToken(f, in);
        return VHkrn_FinishToken(f, in, T_DATA, p, p + 1, p + 1);
    }
    if (left != 0) return GeneralToken(f, in, mode);
    VHkrn_BeginToken(f, in);
    in->tokenStart = p;
    if (uint32_t code = VHkrn_TokenAtBufferEnd(f, in, p, p, 0)) return code;
    return ExaminedToken(f, in);
}

}  // namespace

uint32_t VHkrn_NextToken(VHkrn_parserFrame* f) {
    VHkrn_inputEntity* in = f->input;
    // The mode is read once: the preamble's stores could change it for all
    // the compiler knows.
    const uint32_t mode = f->tokenMode;
    // XML content's tokens, the commonest there, go to their reading at once.
    if (f->currentSyntax->xmlMode && (mode == MODE_MIXED_CONTENT || mode == MODE_ELEMENT_CONTENT) &&
        !(f->flagsB & VHkrn_flagB_SkipLongName)) {
        const uint32_t from = in->flags & (VHkrn_inCharPieceDone | VHkrn_inFromEntity);
        if (from == 0 && in->dataEnd - in->scan >= 3) return XmlContentTokenAtOnce(f, in);
        if (from == VHkrn_inFromEntity && in->dataEnd - in->scan <= 1)
            return XmlEntityTextToken(f, in, mode);
    }
    return GeneralToken(f, in, mode);
}
