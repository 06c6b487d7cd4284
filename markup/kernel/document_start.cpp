// The start of an XML document (see document_start.h).
#include "markup/kernel/document_start.h"

#include <cstring>

namespace {

// Classifies the first bytes of a document: first the three-byte mark, then an XML declaration
// right after it, then the value of the declaration's encoding. Each stage compares the bytes at
// hand, so a mismatch settles the answer early, while a matching prefix that is too short yields a
// wait unless the input has ended. Nothing is stored between calls, so a caller told to wait calls
// again from the same start with more bytes.
bool IsDeclarationSpace(unsigned char b) { return b == ' ' || b == '\t' || b == '\r' || b == '\n'; }

}  // namespace

VHkrn_markReading VHkrn_ReadDocumentStart(const unsigned char* p, const unsigned char* e,
                                          bool last) {
    static const unsigned char kMark[3] = {0xEF, 0xBB, 0xBF};
    // How far an XML declaration is looked for its encoding.
    constexpr size_t kDeclarationLook = 1024;
    size_t available = static_cast<size_t>(e - p);
    if (std::memcmp(p, kMark, available < 3 ? available : 3) != 0) return VHkrn_noMark;
    if (available < 3) return last ? VHkrn_noMark : VHkrn_waitForMark;
    p += 3;
    available -= 3;
    static const char kOpen[] = "<?xml";
    if (std::memcmp(p, kOpen, available < 5 ? available : 5) != 0) return VHkrn_skipMark;
    if (available < 6) return last ? VHkrn_skipMark : VHkrn_waitForMark;
    if (!IsDeclarationSpace(p[5])) return VHkrn_skipMark;
    const unsigned char* limit = available > kDeclarationLook ? p + kDeclarationLook : e;
    const unsigned char* close = p + 6;
    while (close + 1 < limit && !(close[0] == '?' && close[1] == '>')) ++close;
    // An unclosed declaration is worth waiting for while the 1024-byte look is not exceeded; with
    // 1025 bytes at hand the limit lies before e and the mark is skipped.
    if (close + 1 >= limit) return !last && limit == e ? VHkrn_waitForMark : VHkrn_skipMark;
    static const char kEncoding[] = "encoding";
    for (const unsigned char* q = p + 6; q + 8 <= close; ++q) {
        if (std::memcmp(q, kEncoding, 8) != 0) continue;
        q += 8;
        while (q < close && IsDeclarationSpace(*q)) ++q;
        if (q == close || *q != '=') return VHkrn_skipMark;
        ++q;
        while (q < close && IsDeclarationSpace(*q)) ++q;
        if (q == close || (*q != '"' && *q != '\'')) return VHkrn_skipMark;
        const unsigned char quote = *q++;
        const unsigned char* name = q;
        while (q < close && *q != quote) ++q;
        static const char kUtf8[] = "utf-8";
        bool utf8 = q - name == 5;
        // Only A to Z are folded, so "UTF-8" matches while a control byte cannot pass for the
        // hyphen.
        for (size_t i = 0; utf8 && i < 5; ++i)
            utf8 = (name[i] | (name[i] >= 'A' && name[i] <= 'Z' ? 0x20 : 0)) == kUtf8[i];
        return utf8 ? VHkrn_skipMark : VHkrn_keepMark;
    }
    return VHkrn_skipMark;
}
