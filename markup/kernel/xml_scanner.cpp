// The XML instance parser's syntax object and scanner, its text buffer, and
// the predefined-entity and numeric character references.
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "markup/kernel/xml_context.h"

namespace {

// Byte categories of the scanner: which delimiter a byte can begin.
enum Category : uint8_t {
    cOther,
    cSpace,
    cQuot,
    cApos,
    cAmp,
    cLt,
    cGt,
    cSlash,
    cSemi,
    cEq,
    cQuest,
    cLsqb,
    cRsqb,
    cHyphen,
    cNameStart,
    cDigit,
    cNameChar,
    cForbidden,
};

constexpr uint8_t CategoryOf(int b) {
    switch (b) {
    case 9:
    case 10:
    case 13:
    case 32: return cSpace;
    case '"': return cQuot;
    case '\'': return cApos;
    case '&': return cAmp;
    case '<': return cLt;
    case '>': return cGt;
    case '/': return cSlash;
    case ';': return cSemi;
    case '=': return cEq;
    case '?': return cQuest;
    case '[': return cLsqb;
    case ']': return cRsqb;
    case '-': return cHyphen;
    default: break;
    }
    switch (VHkrn_XmlNameClassOf(b)) {
    case 0: return cNameStart;
    case 1: return cDigit;
    case 2: return cNameChar;
    case 4: return cForbidden;
    default: return cOther;
    }
}

struct Tables {
    uint8_t category[256];
};

constexpr Tables MakeTables() {
    Tables t{};
    for (int b = 0; b < 256; ++b) t.category[b] = CategoryOf(b);
    return t;
}

constexpr Tables kTables = MakeTables();

inline bool IsNameChar(unsigned char b) { return VHkrn_XmlIsNameChar(b); }

// The categories that may begin a token under a recognition mode; a byte of
// any other category is data.
constexpr uint32_t StopMask(uint32_t m) {
    uint32_t s = 1u << cForbidden;
    if (m & 0x8002100) s |= 1u << cSpace;
    if (m & 0x8002800) s |= 1u << cQuot;
    if (m & 0x8003000) s |= 1u << cApos;
    if (m & 0x20001) s |= 1u << cAmp;
    if (!(m & (VHkrn_xmCdata | VHkrn_xmComment | VHkrn_xmPi))) s |= 1u << cLt;
    if (m & (VHkrn_xmDeclaration | VHkrn_xmTag)) s |= 1u << cGt;
    if (m & VHkrn_xmTag) s |= (1u << cSlash) | (1u << cEq);
    if (m & VHkrn_xmReference) s |= 1u << cSemi;
    if (m & VHkrn_xmPi) s |= 1u << cQuest;
    if (m & VHkrn_xmDeclaration) s |= 1u << cLsqb;
    if (m & 0x20504) s |= 1u << cRsqb;
    if (m & (0x8002000 | VHkrn_xmComment)) s |= 1u << cHyphen;
    if (m & 0xa002000) s |= (1u << cNameStart) | (1u << cDigit);
    if (m & 0x8002000) s |= 1u << cNameChar;
    return s;
}

// Byte tables of the stop masks, one per mode the states use, so that the
// data loops test one byte with one load. A mode stopped by at most three
// printable bytes also keeps them: its data runs are searched sixteen bytes
// at a time for those and the control bytes, and the table confirms a find.
struct StopTable {
    uint8_t stops[256];
    uint8_t printable[3];  // repeated to fill
    bool wide;
};

constexpr StopTable MakeStopTable(uint32_t m) {
    StopTable t{};
    uint32_t mask = StopMask(m);
    int n = 0;
    for (int b = 0; b < 256; ++b) {
        t.stops[b] = (mask >> kTables.category[b]) & 1;
        if (t.stops[b] && b >= 0x20 && b != 0x7F) {
            if (n < 3) t.printable[n] = static_cast<uint8_t>(b);
            ++n;
        }
    }
    t.wide = n >= 1 && n <= 3;
    for (int i = n; i < 3 && n > 0; ++i) t.printable[i] = t.printable[0];
    return t;
}

template <uint32_t Mode>
inline constexpr StopTable kStops = MakeStopTable(Mode);

constexpr uint32_t kNeedMore = 0xFFFFFFFFu;  // the delimiter needs bytes not yet there
constexpr uint32_t kIsData = 0;

// Categories whose byte always begins a token (never data) and whose token is
// known from at most four bytes: a data run that meets one with four bytes at
// hand ends there without recognizing the token, which the next scan does.
constexpr uint32_t kDecidedCategories = (1u << cQuot) | (1u << cApos) | (1u << cAmp) | (1u << cLt) |
                                        (1u << cGt) | (1u << cSemi) | (1u << cEq) | (1u << cLsqb) |
                                        (1u << cForbidden);
constexpr size_t kDecidingBytes = 4;

}  // namespace

uint32_t VHkrn_XmlKeyword(const unsigned char* name, size_t length) {
    struct Keyword {
        const char* text;
        uint32_t token;
    };
    static constexpr Keyword kKeywords[] = {
        {"INCLUDE", VHkrn_tkKwInclude}, {"IGNORE", VHkrn_tkKwIgnore}, {"CDATA", VHkrn_tkKwCdata},
        {"RCDATA", VHkrn_tkKwRcdata},   {"TEMP", VHkrn_tkKwTemp},
    };
    for (const Keyword& k : kKeywords)
        if (std::strlen(k.text) == length && std::memcmp(k.text, name, length) == 0) return k.token;
    return VHkrn_tkName;
}

namespace {

// The token that begins at p under mode m, its end in *end; kIsData when the
// byte is data after all. A decision that needs bytes beyond e is kNeedMore,
// unless Last (no more input comes) has it decided by the bytes there are.
// Inlined where m is a constant, so that the tests of the mode fold away.
template <bool Last>
[[gnu::always_inline]] inline uint32_t Delimiter(const unsigned char* p, const unsigned char* e,
                                                 uint32_t m, const unsigned char** end) {
    auto have = [&](size_t n) { return static_cast<size_t>(e - p) >= n; };
    switch (kTables.category[*p]) {
    case cSpace: {
        // A run of white space is one separator however the input arrives.
        const unsigned char* q = p + 1;
        while (q < e && kTables.category[*q] == cSpace) ++q;
        *end = q;
        if (q == e && !Last) return kNeedMore;
        return VHkrn_tkSeparator;
    }
    case cQuot: *end = p + 1; return VHkrn_tkLit;
    case cApos: *end = p + 1; return VHkrn_tkLita;
    case cAmp:
        *end = p + 1;
        if (!have(2)) return Last ? VHkrn_tkInvalid : kNeedMore;
        if (VHkrn_xmlNameClass.of[p[1]] == 0) return VHkrn_tkEro;
        if (p[1] == '#') {
            if (!have(3)) return Last ? VHkrn_tkInvalid : kNeedMore;
            if (VHkrn_xmlNameClass.of[p[2]] <= 1) {
                *end = p + 2;
                return VHkrn_tkCro;
            }
        }
        return VHkrn_tkInvalid;
    case cLt:
        *end = p + 1;
        if (!(m & 0x20100)) return VHkrn_tkInvalid;
        if (!have(2)) return Last ? VHkrn_tkInvalid : kNeedMore;
        switch (p[1]) {
        case '!':
            if (!have(3)) return Last ? VHkrn_tkInvalid : kNeedMore;
            if (p[2] == '[' || VHkrn_xmlNameClass.of[p[2]] == 0) {
                *end = p + 2;
                return VHkrn_tkMdo;
            }
            if (p[2] == '-') {
                if (!have(4)) return Last ? VHkrn_tkInvalid : kNeedMore;
                if (p[3] == '-') {
                    *end = p + 2;
                    return VHkrn_tkMdo;
                }
            }
            return VHkrn_tkInvalid;
        case '/':
            if (!have(3)) return Last ? VHkrn_tkInvalid : kNeedMore;
            if (VHkrn_xmlNameClass.of[p[2]] == 0) {
                *end = p + 2;
                return VHkrn_tkEtago;
            }
            return VHkrn_tkInvalid;
        case '?': *end = p + 2; return VHkrn_tkPio;
        default: return VHkrn_xmlNameClass.of[p[1]] == 0 ? VHkrn_tkStago : VHkrn_tkInvalid;
        }
    case cGt: *end = p + 1; return (m & VHkrn_xmDeclaration) ? VHkrn_tkMdc : VHkrn_tkTagc;
    case cSlash:
        if (!have(2)) return Last ? kIsData : kNeedMore;
        if (p[1] != '>') return kIsData;
        *end = p + 2;
        return VHkrn_tkEmptyTagc;
    case cSemi: *end = p + 1; return VHkrn_tkRefc;
    case cEq: *end = p + 1; return VHkrn_tkVi;
    case cQuest:
        if (!have(2)) return Last ? kIsData : kNeedMore;
        if (p[1] != '>') return kIsData;
        *end = p + 2;
        return VHkrn_tkPic;
    case cLsqb: *end = p + 1; return VHkrn_tkDso;
    case cRsqb:
        if (!have(3)) return Last ? kIsData : kNeedMore;
        if (p[1] != ']' || p[2] != '>') return kIsData;
        *end = p + 2;
        return VHkrn_tkMsc;
    case cHyphen:
        if (m & VHkrn_xmComment) {
            if (!have(2)) return Last ? kIsData : kNeedMore;
            if (p[1] != '-') return kIsData;
            if (!have(3)) return Last ? kIsData : kNeedMore;
            if (p[2] == '>') {
                *end = p + 2;
                return VHkrn_tkCom;
            }
            // Of three hyphens the first is text, so that "--->" still ends
            // the comment.
            *end = p[2] == '-' ? p + 1 : p + 2;
            return VHkrn_tkComInComment;
        }
        if (m & VHkrn_xmDeclaration) {
            if (!have(2)) {
                // A hyphen at the very end is a name token of its own.
                *end = p + 1;
                return Last ? VHkrn_tkNameToken : kNeedMore;
            }
            if (p[1] == '-') {
                *end = p + 2;
                return VHkrn_tkCom;
            }
        }
        [[fallthrough]];
    case cNameChar:
    case cNameStart:
    case cDigit: {
        // A name (class 0 start), a number, a number run on into a name, or a
        // name token; each extends over the name characters that follow.
        const unsigned char* q = p + 1;
        uint32_t token = VHkrn_tkNameToken;
        uint8_t cls = VHkrn_xmlNameClass.of[*p];
        if (cls == 0) {
            token = VHkrn_tkName;
        } else if (cls == 1) {
            token = VHkrn_tkNumber;
            while (q < e && VHkrn_xmlNameClass.of[*q] == 1) ++q;
            if (q < e && IsNameChar(*q)) token = VHkrn_tkNumberName;
        }
        while (q < e && IsNameChar(*q)) ++q;
        *end = q;
        if (q == e && !Last) return kNeedMore;
        return token;
    }
    case cForbidden: *end = p + 1; return VHkrn_tkInvalid;
    default: return kIsData;
    }
}

inline bool IsLastBuffer(const VHkrn_inputEntity* in) {
    return (in->flags & VHkrn_inLastBuffer) != 0;
}

// The token at p under mode m, deciding with the bytes there are when no more
// input comes.
[[gnu::always_inline]] inline uint32_t DelimiterHere(const VHkrn_inputEntity* in,
                                                     const unsigned char* p, const unsigned char* e,
                                                     uint32_t m, const unsigned char** end) {
    uint32_t t = Delimiter<false>(p, e, m, end);
    if (t == kNeedMore && IsLastBuffer(in)) t = Delimiter<true>(p, e, m, end);
    return t;
}

#if defined(__SSE2__)
// The first byte of the sixteen at q that stops the data of the table's
// mode (a wide one), or null.
[[gnu::always_inline]] inline const unsigned char* StopInBlock(const unsigned char* q,
                                                               const StopTable& t) {
    const __m128i a = _mm_set1_epi8(static_cast<char>(t.printable[0]));
    const __m128i b = _mm_set1_epi8(static_cast<char>(t.printable[1]));
    const __m128i c = _mm_set1_epi8(static_cast<char>(t.printable[2]));
    const __m128i controls = _mm_set1_epi8(0x1F);
    const __m128i del = _mm_set1_epi8(0x7F);
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    __m128i hit =
        _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, a), _mm_cmpeq_epi8(v, b)),
                     _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, c), _mm_cmpeq_epi8(v, del)),
                                  _mm_cmpeq_epi8(_mm_min_epu8(v, controls), v)));
    // A control byte may be white space that does not stop the mode.
    for (unsigned bits = static_cast<unsigned>(_mm_movemask_epi8(hit)); bits != 0;
         bits &= bits - 1) {
        const unsigned char* s = q + __builtin_ctz(bits);
        if (t.stops[*s]) return s;
    }
    return nullptr;
}
#endif

// The first byte in [q, limit) that stops the data of the table's mode, or
// limit.
[[gnu::always_inline]] inline const unsigned char* FindStop(const unsigned char* q,
                                                            const unsigned char* limit,
                                                            const StopTable& t) {
#if defined(__SSE2__)
    if (t.wide) {
        while (limit - q >= 16) {
            if (const unsigned char* s = StopInBlock(q, t)) return s;
            q += 16;
        }
    }
#endif
    while (limit - q >= 4 && !(t.stops[q[0]] | t.stops[q[1]] | t.stops[q[2]] | t.stops[q[3]]))
        q += 4;
    while (q < limit && !t.stops[*q]) ++q;
    return q;
}

// A run of data from p, whose first byte is data, up to the next byte that
// begins a token, at most the text buffer's capacity: VHkrn_tkData with its
// end in *end, or kNeedMore when where it ends depends on input not yet there.
[[gnu::always_inline]] inline uint32_t DataRun(const VHkrn_inputEntity* in, const unsigned char* p,
                                               const unsigned char* e, uint32_t m,
                                               const StopTable& t, const unsigned char** end) {
    auto wholeBuffer = [&] { return p == in->bufferStart && e == in->capacityEnd; };
    const unsigned char* limit =
        static_cast<size_t>(e - p) > VHkrn_xmlTextCapacity ? p + VHkrn_xmlTextCapacity : e;
    const unsigned char* q = p + 1;
    for (;;) {
        q = FindStop(q, limit, t);
        *end = q;
        if (q == limit) {
            if (q == e && !IsLastBuffer(in) &&
                q - p < static_cast<ptrdiff_t>(VHkrn_xmlTextCapacity) && !wholeBuffer())
                return kNeedMore;
            // A run cut at the text buffer's capacity does not end between
            // the RE and the RS of a record end: the two stay one line end.
            if (q != e && q[-1] == 13 && q[0] == 10 && q - 1 > p) *end = q - 1;
            return VHkrn_tkData;
        }
        if (static_cast<size_t>(e - q) >= kDecidingBytes &&
            ((kDecidedCategories >> kTables.category[*q]) & 1))
            return VHkrn_tkData;
        const unsigned char* ignored;
        uint32_t d = DelimiterHere(in, q, e, m, &ignored);
        if (d == kIsData) {
            ++q;
            continue;
        }
        // A delimiter that needs more bytes than the buffer holds ends the data.
        return d == kNeedMore && !wholeBuffer() ? kNeedMore : VHkrn_tkData;
    }
}

// The input after a token from p to end.
[[gnu::always_inline]] inline uint32_t TokenFound(VHkrn_parserFrame* ctx, const unsigned char* p,
                                                  const unsigned char* end, uint32_t m,
                                                  uint32_t token) {
    if (token == VHkrn_tkName && (m & VHkrn_xmDeclaration))
        token = VHkrn_XmlKeyword(p, static_cast<size_t>(end - p));
    return VHkrn_XmlTakeToken(ctx, p, end, token);
}

uint32_t WaitForInput(VHkrn_parserFrame* ctx, VHkrn_inputEntity* in, unsigned char* p,
                      unsigned char* e) {
    in->scan = p;
    in->lookAhead = e;
    in->flags |= VHkrn_inAtEnd;
    ctx->lastToken = VHkrn_tkMoreInput;
    return VHkrn_tkMoreInput;
}

// Every case of a token: the rest of a cut name, the end of the data, and a
// delimiter that needs bytes beyond the buffer.
[[gnu::noinline]] uint32_t ScanAnyCase(VHkrn_parserFrame* ctx, uint32_t m, const StopTable& t) {
    VHkrn_inputEntity* in = ctx->input;
    unsigned char* p = in->scan;
    unsigned char* e = in->dataEnd;
    if (ctx->flagsB & VHkrn_flagB_SkipLongName) {
        // The rest of a name that filled the whole buffer is dropped.
        while (p < e && IsNameChar(*p)) ++p;
        in->scan = p;
        if (p == e && !IsLastBuffer(in)) {
            in->tokenStart = p;
            in->lookAhead = e;
            ctx->lastToken = VHkrn_tkMoreInput;
            return VHkrn_tkMoreInput;
        }
        ctx->flagsB &= ~VHkrn_flagB_SkipLongName;
    }
    in->tokenStart = p;
    if (p == e) {
        uint32_t token = IsLastBuffer(in) ? VHkrn_tkEnd : VHkrn_tkMoreInput;
        in->flags |= VHkrn_inAtEnd;
        in->lookAhead = e;
        ctx->lastToken = token;
        return token;
    }
    const bool wholeBuffer = p == in->bufferStart && e == in->capacityEnd;
    const unsigned char* end = p;
    uint32_t token = kIsData;
    if (t.stops[*p]) token = DelimiterHere(in, p, e, m, &end);
    if (token == kIsData) {
        token = DataRun(in, p, e, m, t, &end);
    } else if (token == kNeedMore && wholeBuffer && end == e && kTables.category[*p] == cSpace) {
        token = VHkrn_tkSeparator;  // white space that fills the whole buffer
    }
    // A name that fills the whole buffer waits for more input like any
    // other token: the caller gives a bigger buffer, and the name is read
    // whole.
    if (token == kNeedMore) return WaitForInput(ctx, in, p, e);
    return TokenFound(ctx, p, end, m, token);
}

// The end of a short data run from p, whose first byte is data, under a wide
// mode M: the first stop within kShortRun bytes when a token surely begins
// there (as DataRun would end the run: the bytes are far from the buffer's
// end and the text buffer's capacity), or null for DataRun to decide.
constexpr ptrdiff_t kShortRun = 128;

template <uint32_t M>
[[gnu::always_inline]] inline const unsigned char* ShortDataEnd(const unsigned char* p,
                                                                const unsigned char* e) {
#if defined(__SSE2__)
    if constexpr (kStops<M>.wide) {
        static_assert(kShortRun + 1 < static_cast<ptrdiff_t>(VHkrn_xmlTextCapacity));
        const unsigned char* q = p + 1;
        if (e - q < kShortRun + static_cast<ptrdiff_t>(kDecidingBytes)) return nullptr;
        for (const unsigned char* last = q + kShortRun; q < last; q += 16) {
            if (const unsigned char* s = StopInBlock(q, kStops<M>))
                return ((kDecidedCategories >> kTables.category[*s]) & 1) ? s : nullptr;
        }
    }
#endif
    (void)p;
    (void)e;
    return nullptr;
}

// A data token from p under mode M. Kept apart from the delimiters, so that
// the scanner's usual path saves few registers.
template <uint32_t M>
[[gnu::noinline]] uint32_t ScanData(VHkrn_parserFrame* ctx, VHkrn_inputEntity* in, unsigned char* p,
                                    unsigned char* e) {
    const unsigned char* end;
    uint32_t token = DataRun(in, p, e, M, kStops<M>, &end);
    if (token == kNeedMore) return WaitForInput(ctx, in, p, e);
    return TokenFound(ctx, p, end, M, token);
}

}  // namespace

// The usual token (more bytes at hand, and a delimiter decided by them, or
// data) is found here; every other case goes to ScanAnyCase.
template <uint32_t Mode>
uint32_t VHkrn_XmlScan(VHkrn_parserFrame* ctx) {
    VHkrn_inputEntity* in = ctx->input;
    unsigned char* p = in->scan;
    unsigned char* e = in->dataEnd;
    if (p == e || (ctx->flagsB & VHkrn_flagB_SkipLongName)) [[unlikely]]
        return ScanAnyCase(ctx, Mode, kStops<Mode>);
    return VHkrn_XmlScanWithin<Mode>(ctx);
}

template <uint32_t Mode>
uint32_t VHkrn_XmlScanWithin(VHkrn_parserFrame* ctx) {
    VHkrn_inputEntity* in = ctx->input;
    unsigned char* p = in->scan;
    unsigned char* e = in->dataEnd;
    in->tokenStart = p;
    if (!kStops<Mode>.stops[*p]) {
        if (const unsigned char* end = ShortDataEnd<Mode>(p, e))
            return VHkrn_XmlTakeTokenWithin(ctx, p, end, VHkrn_tkData);
        return ScanData<Mode>(ctx, in, p, e);
    }
    const unsigned char* end;
    uint32_t token = Delimiter<false>(p, e, Mode, &end);
    if (token == kNeedMore) [[unlikely]]
        return ScanAnyCase(ctx, Mode, kStops<Mode>);
    if (token == kIsData) return ScanData<Mode>(ctx, in, p, e);
    return TokenFound(ctx, p, end, Mode, token);
}

template uint32_t VHkrn_XmlScan<VHkrn_xmContent>(VHkrn_parserFrame*);
template uint32_t VHkrn_XmlScanWithin<VHkrn_xmContent>(VHkrn_parserFrame*);
template uint32_t VHkrn_XmlScan<VHkrn_xmTag>(VHkrn_parserFrame*);
template uint32_t VHkrn_XmlScan<VHkrn_xmLit | VHkrn_xmRefs>(VHkrn_parserFrame*);
template uint32_t VHkrn_XmlScan<VHkrn_xmLita | VHkrn_xmRefs>(VHkrn_parserFrame*);
template uint32_t VHkrn_XmlScan<VHkrn_xmReference>(VHkrn_parserFrame*);
template uint32_t VHkrn_XmlScan<VHkrn_xmOutside>(VHkrn_parserFrame*);
template uint32_t VHkrn_XmlScan<VHkrn_xmDeclaration>(VHkrn_parserFrame*);
template uint32_t VHkrn_XmlScan<VHkrn_xmComment>(VHkrn_parserFrame*);
template uint32_t VHkrn_XmlScan<VHkrn_xmPi>(VHkrn_parserFrame*);
template uint32_t VHkrn_XmlScan<VHkrn_xmCdata>(VHkrn_parserFrame*);
template uint32_t VHkrn_XmlScan<VHkrn_xmLit | VHkrn_xmSkipLiteral>(VHkrn_parserFrame*);
template uint32_t VHkrn_XmlScan<VHkrn_xmLita | VHkrn_xmSkipLiteral>(VHkrn_parserFrame*);

uint32_t VHkrn_XmlNextToken(VHkrn_parserFrame* ctx) {
    switch (ctx->tokenMode) {
    case VHkrn_xmContent: return VHkrn_XmlScan<VHkrn_xmContent>(ctx);
    case VHkrn_xmTag: return VHkrn_XmlScan<VHkrn_xmTag>(ctx);
    case VHkrn_xmLit | VHkrn_xmRefs: return VHkrn_XmlScan<VHkrn_xmLit | VHkrn_xmRefs>(ctx);
    case VHkrn_xmLita | VHkrn_xmRefs: return VHkrn_XmlScan<VHkrn_xmLita | VHkrn_xmRefs>(ctx);
    case VHkrn_xmReference: return VHkrn_XmlScan<VHkrn_xmReference>(ctx);
    case VHkrn_xmOutside: return VHkrn_XmlScan<VHkrn_xmOutside>(ctx);
    case VHkrn_xmDeclaration: return VHkrn_XmlScan<VHkrn_xmDeclaration>(ctx);
    case VHkrn_xmComment: return VHkrn_XmlScan<VHkrn_xmComment>(ctx);
    case VHkrn_xmPi: return VHkrn_XmlScan<VHkrn_xmPi>(ctx);
    case VHkrn_xmCdata: return VHkrn_XmlScan<VHkrn_xmCdata>(ctx);
    case VHkrn_xmLit | VHkrn_xmSkipLiteral:
        return VHkrn_XmlScan<VHkrn_xmLit | VHkrn_xmSkipLiteral>(ctx);
    case VHkrn_xmLita | VHkrn_xmSkipLiteral:
        return VHkrn_XmlScan<VHkrn_xmLita | VHkrn_xmSkipLiteral>(ctx);
    default: {
        // A mode no state uses: its table is made for this token.
        const StopTable t = MakeStopTable(ctx->tokenMode);
        return ScanAnyCase(ctx, ctx->tokenMode, t);
    }
    }
}

// ---------------------------------------------------------------------------
// Syntax object

int VHkrn_XmlCreateSyntax(VHkrn_parserFrame* ctx) {
    VHkrn_memoryBlock* block;
    if (!VHkrn_XmlAllocateBlock(ctx, sizeof(VHkrn_syntax) - sizeof(VHkrn_memoryBlock), &block))
        return 0;
    VHkrn_XmlReleaseSyntaxReferences(ctx);
    auto* s = reinterpret_cast<VHkrn_syntax*>(block);
    size_t size = block->size;
    std::memset(reinterpret_cast<unsigned char*>(s) + sizeof(VHkrn_memoryBlock), 0,
                sizeof(VHkrn_syntax) - sizeof(VHkrn_memoryBlock));
    s->block.size = size;
    s->referenceCount = 3;
    s->nextToken = VHkrn_XmlNextToken;
    for (int b = 0; b < 256; ++b) {
        uint8_t v = 0;
        if (b >= '0' && b <= '9')
            v = static_cast<uint8_t>(b - '0');
        else if (b >= 'A' && b <= 'F')
            v = static_cast<uint8_t>(b - 'A' + 10);
        else if (b >= 'a' && b <= 'f')
            v = static_cast<uint8_t>(b - 'a' + 10);
        s->foldStorage[b] = v;
        uint32_t cls = (b < 32 || b == 127) ? 4 : b < 128 ? 3 : 0;
        if (b == '-' || b == '.') cls = 2;
        if (b == '_' || b == ':') cls = 0;
        if (b >= '0' && b <= '9') cls = 1;
        if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z')) cls = 0;
        s->classStorage[b] = cls;
    }
    s->foldTable = s->foldStorage;
    s->classTable = s->classStorage;
    s->re = 13;
    s->rs = 10;
    s->space = 32;
    s->blank = 'B';
    s->longestLookAhead = 962;
    s->peroLength = 1;
    s->xmlMode = 1;
    s->flags = VHkrn_synNamecaseGeneral | VHkrn_synUtf8Output;
    ctx->currentSyntax = ctx->documentSyntax = ctx->dtdSyntax = s;
    return 1;
}

// ---------------------------------------------------------------------------
// Text buffer

int VHkrn_XmlEnsureTextBuffer(VHkrn_parserFrame* ctx) {
    if (ctx->text.start != nullptr) return 1;
    void* first;
    void* second;
    // Both buffers are taken at once, so a retry after event 5 starts afresh.
    if (!VHkrn_XmlArenaAllocate(ctx, 2 * VHkrn_xmlTextCapacity, &ctx->self, &first)) {
        VHkrn_XmlScanBack(ctx);
        ctx->state = ctx->running;
        ctx->event = VHkrn_evNeedMemory;
        return 0;
    }
    second = static_cast<unsigned char*>(first) + VHkrn_xmlTextCapacity;
    ctx->text.start = static_cast<unsigned char*>(first);
    ctx->text.capacity = VHkrn_xmlTextCapacity;
    ctx->text.second = static_cast<unsigned char*>(second);
    ctx->text.length = ctx->text.secondLength = 0;
    return 1;
}

void VHkrn_XmlSetText(VHkrn_parserFrame* ctx, const unsigned char* start, size_t length) {
    const bool cut = length > ctx->text.capacity;
    VHkrn_XmlSetTextThatFits(ctx, start, cut ? ctx->text.capacity : length);
    if (cut) ctx->flagsB |= VHkrn_flagB_TextCut;
}

// The emptied text buffer receives c in UTF-8; c is a valid XML character,
// so it takes at most four bytes.
void VHkrn_XmlSetUtf8Char(VHkrn_parserFrame* ctx, uint32_t c) {
    unsigned char* o = ctx->text.start;
    size_t n;
    if (c < 0x80) {
        o[0] = static_cast<unsigned char>(c);
        n = 1;
    } else if (c < 0x800) {
        o[0] = static_cast<unsigned char>(0xC0 | (c >> 6));
        o[1] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        n = 2;
    } else if (c < 0x10000) {
        o[0] = static_cast<unsigned char>(0xE0 | (c >> 12));
        o[1] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
        o[2] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        n = 3;
    } else {
        o[0] = static_cast<unsigned char>(0xF0 | (c >> 18));
        o[1] = static_cast<unsigned char>(0x80 | ((c >> 12) & 0x3F));
        o[2] = static_cast<unsigned char>(0x80 | ((c >> 6) & 0x3F));
        o[3] = static_cast<unsigned char>(0x80 | (c & 0x3F));
        n = 4;
    }
    ctx->text.length = n;
    ctx->flagsB &= ~(VHkrn_flagB_LimitReported | VHkrn_flagB_TextCut);
}

// ---------------------------------------------------------------------------
// References

int VHkrn_XmlPredefinedEntity(VHkrn_parserFrame* ctx) {
    struct Predefined {
        const char* name;
        size_t length;
        uint32_t c;
    };
    static constexpr Predefined kPredefined[] = {
        {"amp", 3, '&'}, {"lt", 2, '<'}, {"gt", 2, '>'}, {"apos", 4, '\''}, {"quot", 4, '"'},
    };
    const unsigned char* name = ctx->input->tokenStart;
    size_t length = static_cast<size_t>(ctx->input->scan - name);
    for (const Predefined& p : kPredefined) {
        if (p.length == length &&
            VHsys_SameBytes(reinterpret_cast<const unsigned char*>(p.name), name, length)) {
            return VHkrn_XmlReferToCharacter(ctx, p.c);
        }
    }
    ctx->charRefMessage = VHkrn_msgXmlReferenceNameUnknown;
    ctx->flagsA &= ~VHkrn_flagA_CharRefToken;
    return 0;
}

namespace {

// The characters XML allows: TAB, LF, CR, and the ranges without the
// surrogates, U+FFFE and U+FFFF.
bool IsXmlChar(uint32_t c) {
    if (c < 0x20) return c == 9 || c == 10 || c == 13;
    if (c <= 0xD7FF) return true;
    if (c < 0xE000) return false;
    if (c <= 0xFFFD) return true;
    return c >= 0x10000 && c <= 0x10FFFF;
}

}  // namespace

int VHkrn_XmlNumericCharacterReference(VHkrn_parserFrame* ctx) {
    const unsigned char* p = ctx->input->tokenStart;
    const unsigned char* e = ctx->input->scan;
    ctx->flagsA &= ~VHkrn_flagA_CharRefToken;
    bool hex = p < e && *p == 'x';
    if (hex) ++p;
    if (p == e) {
        ctx->charRefMessage = VHkrn_msgXmlReferenceNameUnknown;
        return 0;
    }
    uint64_t value = 0;
    bool overflow = false;
    for (; p < e; ++p) {
        uint32_t digit;
        unsigned char b = *p;
        if (b >= '0' && b <= '9')
            digit = b - '0';
        else if (hex && b >= 'a' && b <= 'f')
            digit = b - 'a' + 10;
        else if (hex && b >= 'A' && b <= 'F')
            digit = b - 'A' + 10;
        else {
            ctx->charRefMessage = VHkrn_msgXmlReferenceNameUnknown;
            return 0;
        }
        if (!overflow) {
            value = value * (hex ? 16 : 10) + digit;
            if (value > 0xFFFFFFFFull) overflow = true;
        }
    }
    if (overflow || value > 0x10FFFF) {
        ctx->charRefMessage = VHkrn_msgCharacterNumberTooLarge;
        return 0;
    }
    if (!IsXmlChar(static_cast<uint32_t>(value))) {
        ctx->charRefMessage = VHkrn_msgXmlReferenceNameUnknown;
        return 0;
    }
    return VHkrn_XmlReferToCharacter(ctx, static_cast<uint32_t>(value));
}
