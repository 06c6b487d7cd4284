// String escapes and format items.
#include "escapes.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "system/errors.h"
#include "system/messages.h"
#include "vhsys.h"

namespace {

// Internal errors raised here carry this number together with the source line.
constexpr int32_t moduleNumber = 1010;
// The work buffer holds one pending message at a time: its text, its detail and an empty second
// detail. A message that does not fit is an internal error, not a cut text.
constexpr size_t workSize = 8192;
// Limit for one expanded text when the newline sequence is longer than two characters. Shorter
// sequences are expanded in place and need no limit.
constexpr size_t longSize = 2048;

// The values are separate bits so that one test can ask for several classes, but the tables give
// each character exactly one class. That is why the code may compare Cls(c) with == as well as
// mask it. The letters f and r stay ordinary, since they count as modifiers only after a number,
// and ParseModifierList handles them by name.
enum : uint8_t {
    clsOrdinary = 1,
    clsModifier = 2,
    clsItem = 4,
    clsDigit = 8,
    clsLetterEscape = 16,
    clsSelf = 32
};

// Process-wide state shared by every scanner. The tables are indexed by character code, and a 0 in
// escapeValue or modifierBit means the character has no such role. The two buffers are reused, so
// a pending message or an expanded text held in them lasts only until the next one is written
// there.
struct FormatModule {
    int escape;
    uint8_t cls[256];
    uint32_t escapeValue[256];
    uint32_t modifierBit[256];
    char* work;
    char* longText;
    const char* newline;  // null: the line-end character
    size_t newlineLength;
};

FormatModule fm;

const char* T(VHsys_messageId id) { return VHsys_GetMessageText(id); }

// The cast keeps codes above 127 from becoming negative indexes where char is signed.
uint8_t Cls(char c) { return fm.cls[static_cast<unsigned char>(c)]; }

// Fills a catalogue format into a fresh buffer of the caller.
void Fill(char* out, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    VHsys_FormatBoundedV(out, size, format, args);
    va_end(args);
}

void Pending(VHcex_formatScanner* s, VHsys_error error, uint32_t severity, const char* detail) {
    VHcex_SetPendingMessage(s, error, severity, detail);
}

// The expecting detail: "Expecting %s, but received %s.".
void PendingExpecting(VHcex_formatScanner* s, const char* expected, const char* received) {
    // VHcex_SetPendingMessage would refuse a second message of severity 1 anyway, so the detail is
    // not even formatted. A pending warning (severity 0) does not stop it and gets replaced.
    if (s->pendingCode != VHcex_noPendingMessage && s->pendingSeverity >= 1) return;
    char detail[1024];
    Fill(detail, sizeof detail, T(VHmsg_expectingReceived), expected, received);
    Pending(s, VHerr_syntaxError, 1, detail);
}

// Reports only; the caller decides whether the value is dropped, replaced or kept. The name is the
// catalogue word for what was out of range.
void PendingRange(VHcex_formatScanner* s, VHsys_messageId name, unsigned long low,
                  unsigned long high, unsigned long value) {
    char detail[512];
    Fill(detail, sizeof detail, T(VHmsg_valueRangeDetail), T(name), low, high, value);
    Pending(s, VHerr_invalidModifierValue, 1, detail);
}

// What a scan writes into.
struct Output {
    // Writing in place works because the output cursor cannot overtake the input: each escape is
    // at least as long as what it produces, as long as %n stands for at most two characters.
    // MakeOutput keeps that condition.
    char* start;
    char* out;
    size_t capacity;  // 0: in place (no limit beyond the input)
    bool overflow;
};

void Put(Output& o, char c) {
    // Past the limit characters are dropped and only the flag is raised, so the scan still walks
    // the rest of the input. The caller must test overflow before it uses the text.
    if (o.capacity && static_cast<size_t>(o.out - o.start) >= o.capacity) {
        o.overflow = true;
        return;
    }
    *o.out++ = c;
}

// Reads a decimal number; leading zeros skipped. Returns false on overflow
// (the value then saturates).
bool ReadDecimal(VHcex_formatScanner* s, unsigned long* value) {
    unsigned long v = 0;
    bool ok = true;
    while (s->remaining && Cls(*s->text) == clsDigit) {
        unsigned d = static_cast<unsigned>(*s->text - '0');
        // Tests before multiplying, so v cannot wrap. With v = 429496729 the digit 5 still fits
        // and gives 4294967295, while the digit 6 lowers the bound to 429496728 and is refused.
        // Later digits are still consumed, so the scanner ends behind the whole number either way.
        if (v > (0xFFFFFFFFul - d) / 10)
            ok = false;
        else
            v = v * 10 + d;
        ++s->text;
        --s->remaining;
    }
    *value = ok ? v : 0xFFFFFFFFul;
    return ok;
}

// The result 99 lies above the highest radix, 36, so a caller's single test against the radix
// rejects foreign characters and too large digits alike. In radix 16, 'f' gives 15 and passes, 'g'
// gives 16 and fails.
int DigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return 99;
}

void WriteNewline(Output& o) {
    // Without a configured sequence one line-end character is written; otherwise the sequence goes
    // out byte by byte through Put, which watches the limit.
    if (!fm.newline) {
        const unsigned char* le = nullptr;
        (void)le;
        Put(o, '\n');
        return;
    }
    for (size_t i = 0; i < fm.newlineLength; ++i) Put(o, fm.newline[i]);
}

// A described sequence after the escape character and its radix digits
// (the scanner stands on "r" or "R").
void ParseDescribed(VHcex_formatScanner* s, unsigned long radix, Output& o) {
    // Both steps rely on the caller having seen "r{" with at least two characters left.
    ++s->text;
    --s->remaining;  // r
    ++s->text;
    --s->remaining;  // {
    // A bad radix is reported and then replaced, so that the elements are still read and the
    // scanner gets past the closing brace. A number that overflowed arrives as 0xFFFFFFFF and
    // takes this branch; 0, 1 and 37 to 255 take the next one.
    if (radix > 255) {
        char d[256];
        Fill(d, sizeof d, T(VHmsg_percentNumberOutOfRange), static_cast<long>(radix));
        Pending(s, VHerr_invalidCharacterRepresentation, 1, d);
        radix = 16;
    } else if (radix < 2 || radix > 36) {
        PendingRange(s, VHmsg_wordRadix, 2, 36, radix);
        radix = 36;
    }
    // Each element up to a comma or brace gives one character. For "%16r{41,42}" the first is 4 *
    // 16 + 1 = 65, the second 66, so "AB" is written. A faulty element gives a zero character and
    // the loop goes on with the next.
    for (;;) {
        char* element = s->text;
        size_t n = 0;
        while (n < s->remaining && element[n] != ',' && element[n] != '}') ++n;
        // An empty element, as after the comma in "{41,}". The scanner stands on the delimiter or
        // at the end of the text, and nothing is consumed here because the code after this branch
        // reads the delimiter.
        if (n == 0) {
            char expected[64];
            Fill(expected, sizeof expected, T(VHmsg_expectBaseDigits), static_cast<int>(radix));
            char received[8] = {'"', s->remaining ? *s->text : '\0', '"', '\0'};
            PendingExpecting(s, expected, s->remaining ? received : T(VHmsg_expectStringEnd));
            Put(o, '\0');
        } else {
            unsigned long v = 0;
            bool bad = false, big = false;
            for (size_t i = 0; i < n; ++i) {
                int d = DigitValue(element[i]);
                if (d >= static_cast<int>(radix)) {
                    bad = true;
                    break;
                }
                // The same test before multiplying as in ReadDecimal, for a variable radix. Once
                // it fails v is meaningless, but the loop goes on so that an invalid digit further
                // on is still found and reported in preference to the overflow.
                if (v > (0xFFFFFFFFul - d) / radix)
                    big = true;
                else
                    v = v * radix + d;
            }
            // The element is a slice of the input without its own terminator, so the message gets
            // a copy of at most 40 characters.
            char text[64];
            Fill(text, sizeof text, "%.*s", static_cast<int>(n < 40 ? n : 40), element);
            if (bad) {
                char d[256];
                Fill(d, sizeof d, T(VHmsg_basedCharacterDetail), text, static_cast<long>(radix));
                Pending(s, VHerr_invalidBasedCharacter, 1, d);
                Put(o, '\0');
            } else if (big) {
                char two[256], d[256];
                Fill(two, sizeof two, T(VHmsg_describedValueOutOfRange),
                     static_cast<unsigned long>(n));
                Fill(d, sizeof d, two, element);
                Pending(s, VHerr_invalidNumericConversion, 1, d);
                Put(o, '\0');
            } else if (v > 255) {
                char d[256];
                Fill(d, sizeof d, T(VHmsg_percentNumberOutOfRange), static_cast<long>(v));
                Pending(s, VHerr_invalidCharacterRepresentation, 1, d);
                Put(o, '\0');
            } else {
                Put(o, static_cast<char>(v));
            }
            // The whole element is skipped, even when the digit loop stopped early at an invalid
            // digit.
            s->text += n;
            s->remaining -= n;
        }
        // The text ended before the closing brace. The characters written so far stay in the
        // output.
        if (!s->remaining) {
            PendingExpecting(s, "\"}\"", T(VHmsg_expectStringEnd));
            return;
        }
        char c = *s->text++;
        --s->remaining;
        if (c == '}') return;
        if (c != ',') {
            char received[8] = {'"', c, '"', '\0'};
            PendingExpecting(s, "\"}\"", received);
            return;
        }
    }
}

// Adds a modifier bit; a bit already present is warning 3012.
void AddBit(VHcex_formatScanner* s, VHcex_formatItem* item, uint32_t bit, char written) {
    // A repeat is only a warning, and the callers store their number after this call, so the last
    // one counts: "4F5F" warns and leaves the width at 5.
    if (item->modifiers & bit) {
        char d[128];
        if (bit == VHcex_modDigits)
            Fill(d, sizeof d, "%s", T(VHmsg_modifierIsDigits));
        else
            Fill(d, sizeof d, T(VHmsg_modifierIsDetail), written);
        Pending(s, VHerr_modifierRepeated, 0, d);
        return;
    }
    item->modifiers |= bit;
}

// Reads modifiers until the first character that is none and leaves the scanner there, so the
// caller can take it as the item letter or reject it. Errors go into the pending message and do
// not stop the loop. A number belongs to the r or f right behind it; otherwise it is a digit
// count. "16R3d" gives radix 16, then digits 3, and stops on the d.
void ParseModifierList(VHcex_formatScanner* s, VHcex_formatItem* item) {
    while (s->remaining) {
        char c = *s->text;
        if (Cls(c) == clsDigit) {
            unsigned long v;
            ReadDecimal(s, &v);
            // A number at the very end of the text can only be a digit count.
            if (!s->remaining) {
                AddBit(s, item, VHcex_modDigits, 0);
                item->digits = static_cast<uint32_t>(v);
                return;
            }
            char n = *s->text;
            if (n == 'r' || n == 'R') {
                // An out-of-range radix is reported but still recorded, whereas a field width
                // above 3996 leaves both the modifier bit and the width unset. In both cases the
                // letter is stepped over.
                if (v < 2 || v > 36) PendingRange(s, VHmsg_wordRadix, 2, 36, v);
                AddBit(s, item, VHcex_modRadix, n);
                item->radix = static_cast<uint32_t>(v);
                ++s->text;
                --s->remaining;
            } else if (n == 'f' || n == 'F') {
                if (v <= 3996) {
                    AddBit(s, item, VHcex_modWidth, n);
                    item->width = static_cast<int32_t>(v);
                } else {
                    PendingRange(s, VHmsg_wordFieldWidth, 0, 3996, v);
                }
                ++s->text;
                --s->remaining;
            } else {
                // The character behind the number is not consumed; the next round of the loop
                // decides what it is.
                AddBit(s, item, VHcex_modDigits, 0);
                item->digits = static_cast<uint32_t>(v);
            }
            continue;
        }
        if (Cls(c) == clsModifier) {
            AddBit(s, item, fm.modifierBit[static_cast<unsigned char>(c)], c);
            ++s->text;
            --s->remaining;
            continue;
        }
        // These letters need a number in front. The bit is set even so and the letter skipped, so
        // that the rest of the list is read after the error.
        if (c == 'f' || c == 'F' || c == 'r' || c == 'R') {
            char received[8] = {'"', c, '"', '\0'};
            PendingExpecting(s, T(VHmsg_expectDigits), received);
            AddBit(s, item, (c == 'f' || c == 'F') ? VHcex_modWidth : VHcex_modRadix, c);
            ++s->text;
            --s->remaining;
            continue;
        }
        return;
    }
}

// The modifiers of `bits` as a message shows them: the letters, then a width,
// radix or digit count with its number as written ("4F", "16R", "3"), since
// those have no letter of their own.
void DescribeModifiers(char* out, size_t size, const VHcex_formatItem* item, uint32_t bits) {
    char letters[64];
    VHcex_ModifierLetters(letters, bits);
    char width[16] = "", radix[16] = "", digits[16] = "";
    // A number is shown only if the caller asked for its bit, which lets CheckCombination name
    // just the modifiers that clash.
    if (bits & VHcex_modWidth) Fill(width, sizeof width, "%dF", item->width);
    if (bits & VHcex_modRadix) Fill(radix, sizeof radix, "%uR", item->radix);
    if (bits & VHcex_modDigits) Fill(digits, sizeof digits, "%u", item->digits);
    Fill(out, size, "%s%s%s%s", letters, width, radix, digits);
}

// The general combination rules; 1 when they hold.
int CheckCombination(VHcex_formatScanner* s, const VHcex_formatItem* item, const char* phrase) {
    // The rules are tested in turn and the first broken one ends the check, so a call reports at
    // most one problem.
    uint32_t m = item->modifiers;
    char a[64], b[64], d[512];
    if ((m & VHcex_modU) && (m & VHcex_modL)) {
        Fill(d, sizeof d, T(VHmsg_modifiersNotTogether), "u", "l", phrase);
        Pending(s, VHerr_invalidModifierSet, 1, d);
        return 0;
    }
    if ((m & VHcex_modK) && !(m & VHcex_modWidth)) {
        Fill(d, sizeof d, T(VHmsg_modifierNeedsModifier), "k", 'f');
        Pending(s, VHerr_invalidModifierSet, 1, d);
        return 0;
    }
    // None of e, o, p goes with any of h, s, z; the presence of o does not lift this rule.
    uint32_t eop = m & (VHcex_modE | VHcex_modO | VHcex_modP);
    uint32_t hsz = m & (VHcex_modH | VHcex_modS | VHcex_modZ);
    if (eop && hsz) {
        DescribeModifiers(a, sizeof a, item, eop);
        DescribeModifiers(b, sizeof b, item, hsz);
        Fill(d, sizeof d, T(VHmsg_modifiersNotTogether), a, b, phrase);
        Pending(s, VHerr_invalidModifierSet, 1, d);
        return 0;
    }
    // Without o, an e or p tolerates no modifier outside e, o and p, a width or digit count
    // included. "EU" is refused here, while "EOU" passes because o is present.
    uint32_t ep = m & (VHcex_modE | VHcex_modP);
    uint32_t others = m & ~static_cast<uint32_t>(VHcex_modE | VHcex_modO | VHcex_modP);
    if (ep && !(m & VHcex_modO) && others) {
        DescribeModifiers(a, sizeof a, item, ep);
        DescribeModifiers(b, sizeof b, item, others);
        Fill(d, sizeof d, T(VHmsg_modifiersNotTogether), a, b, phrase);
        Pending(s, VHerr_invalidModifierSet, 1, d);
        return 0;
    }
    return 1;
}

// Parses a format item at the escape character. Returns 2 with the letter,
// or 5 after an error.
int32_t ParseFormatItem(VHcex_formatScanner* s, bool nameMode, char* letter,
                        VHcex_formatItem* item) {
    // The caller must leave the scanner on the escape character. ScanString rewinds to it after a
    // failed try at a character code.
    if (!s->remaining || *s->text != fm.escape) VHsys_InternalError(moduleNumber, __LINE__);
    // Kept for the error message, which shows the text from the escape character on, up to 1000
    // characters.
    char* itemStart = s->text;
    size_t itemLeft = s->remaining;
    ++s->text;
    --s->remaining;
    *item = VHcex_formatItem{0, -1, 0, 0};
    ParseModifierList(s, item);
    if (!s->remaining) {
        PendingExpecting(s, T(VHmsg_expectRestOfFormatItem), T(VHmsg_expectStringEnd));
        return VHcex_pieceError;
    }
    char c = *s->text;
    // Letter escapes are accepted too, because n, t or _ gets here only behind a modifier: "%3n"
    // is taken as an item with digits 3 and letter n, while a plain %n has already been expanded
    // by ScanString.
    if (!(Cls(c) & (clsItem | clsLetterEscape))) {
        char received[1100];
        Fill(received, sizeof received, "'%.*s'",
             static_cast<int>(itemLeft < 1000 ? itemLeft : 1000), itemStart);
        PendingExpecting(s, T(VHmsg_expectFormatItem), received);
        return VHcex_pieceError;
    }
    if (!CheckCombination(s, item, T(VHmsg_wordAnywhere))) return VHcex_pieceError;
    // The item is well formed but not permitted in a name. It is reported and still consumed as an
    // item, so the scan goes on behind it.
    if (nameMode) {
        char two[64], d[64];
        Fill(two, sizeof two, T(VHmsg_formatItemIsDetail), c);
        Fill(d, sizeof d, "%s", two);
        Pending(s, VHerr_formatItemInName, 1, d);
    }
    ++s->text;
    --s->remaining;
    *letter = c;
    return VHcex_pieceItem;
}

// Scans escapes into o. In piece mode stops before a format item when text
// was gathered; returns 1 (text complete), 2 (an item), 5 (error).
int32_t ScanString(VHcex_formatScanner* s, bool nameMode, Output& o, char* letter,
                   VHcex_formatItem* item, bool charSet) {
    while (s->remaining) {
        char c = *s->text;
        // The order of the tests below matters: the doubled escape character first, then the
        // newline, which may be a sequence, then characters standing for themselves, fixed values
        // and numbers. Whatever is left must be a format item.
        if (c != fm.escape) {
            Put(o, c);
            ++s->text;
            --s->remaining;
            continue;
        }
        // A lone escape character at the end. In piece mode the text gathered before it is
        // returned first with the escape left unread; the next call gets here with empty output
        // and reports the error. It is then consumed, so the call after that finds the text at its
        // end.
        if (s->remaining == 1) {
            if (!nameMode && o.out != o.start) return VHcex_piecePlain;
            PendingExpecting(s, T(VHmsg_expectRestOfFormatItem), T(VHmsg_expectStringEnd));
            ++s->text;
            --s->remaining;
            return nameMode ? 1 : VHcex_pieceError;
        }
        char n = s->text[1];
        unsigned char un = static_cast<unsigned char>(n);
        if (n == fm.escape) {
            Put(o, n);
            s->text += 2;
            s->remaining -= 2;
            continue;
        }
        // The value 10 marks the newline escape. It has to be caught before the general escape
        // values, which would write a single character whatever sequence is configured.
        if (fm.escapeValue[un] == 10) {
            // A member of a character set is one character, so a newline sequence of another
            // length cannot stand in it. The result 0 makes the expansion fail.
            if (charSet && fm.newline && fm.newlineLength != 1) {
                char d[256];
                Fill(d, sizeof d, T(VHmsg_newlineItemInCharacterSet),
                     static_cast<unsigned long>(fm.newlineLength));
                Pending(s, VHerr_invalidCharacterSet, 1, d);
                return 0;
            }
            WriteNewline(o);
            s->text += 2;
            s->remaining -= 2;
            continue;
        }
        if (Cls(n) == clsSelf) {
            Put(o, n);
            s->text += 2;
            s->remaining -= 2;
            continue;
        }
        if (fm.escapeValue[un]) {
            Put(o, static_cast<char>(fm.escapeValue[un]));
            s->text += 2;
            s->remaining -= 2;
            continue;
        }
        // A number may start a character code, a described sequence or the modifiers of an item,
        // and only what follows it tells. "%65#" writes 'A', "%16r{41}" goes to ParseDescribed,
        // and "%3d" is read again as an item.
        if (Cls(n) == clsDigit) {
            // %N# a character code, or %Nr{...} a described sequence.
            char* save = s->text;
            size_t saveLeft = s->remaining;
            ++s->text;
            --s->remaining;
            unsigned long v;
            bool ok = ReadDecimal(s, &v);
            if (s->remaining && *s->text == '#') {
                ++s->text;
                --s->remaining;
                // A code above 255 writes a zero character in its place, so the scan can go on.
                if (!ok || v > 255) {
                    char d[256];
                    Fill(d, sizeof d, T(VHmsg_percentNumberOutOfRange),
                         static_cast<long>(ok ? v : 0x7FFFFFFFul));
                    Pending(s, VHerr_invalidCharacterRepresentation, 1, d);
                    Put(o, '\0');
                } else {
                    Put(o, static_cast<char>(v));
                }
                continue;
            }
            // The brace is what separates a described sequence from a radix modifier, as in
            // "%16rd".
            if (s->remaining >= 2 && (*s->text == 'r' || *s->text == 'R') && s->text[1] == '{') {
                ParseDescribed(s, ok ? v : 0xFFFFFFFFul, o);
                continue;
            }
            // Neither form matched. ParseFormatItem insists on starting at the escape character,
            // so the digits must be given back.
            s->text = save;
            s->remaining = saveLeft;
        }
        // A format item.
        if (!nameMode) {
            // Gathered text goes out before the item, with the scanner still on the escape
            // character. The next call starts with empty output and parses the item.
            if (o.out != o.start) return VHcex_piecePlain;
            return ParseFormatItem(s, false, letter, item);
        }
        // In name mode the item is parsed only to report it and to get past it, so its letter and
        // modifiers are thrown away. In a character set it ends the scan with 0.
        char l;
        VHcex_formatItem scratch;
        if (charSet) {
            ParseFormatItem(s, true, &l, &scratch);
            return 0;
        }
        if (ParseFormatItem(s, true, &l, &scratch) == VHcex_pieceError) {
            // Skip the escape character and go on with the rest.
            if (s->remaining) {
                ++s->text;
                --s->remaining;
            }
        }
    }
    return VHcex_piecePlain;
}

}  // namespace

// Starts the module state from nothing, which also resets the escape character to '%' and drops a
// newline sequence. VHcex_SetEscapeCharacter and VHcex_SetNewlineSequence must therefore come
// after it, and also after the first scanner if that one does the starting.
void VHcex_InitFormatItems() {
    fm = FormatModule{};
    fm.escape = '%';
    for (auto& c : fm.cls) c = clsOrdinary;
    for (const char* p = "ehjklopsuwzEHJKLOPSUWZ"; *p; ++p)
        fm.cls[static_cast<unsigned char>(*p)] = clsModifier;
    for (const char* p = "/[]abcdgiqvxyABCDGIQVXY"; *p; ++p)
        fm.cls[static_cast<unsigned char>(*p)] = clsItem;
    for (const char* p = "0123456789"; *p; ++p) fm.cls[static_cast<unsigned char>(*p)] = clsDigit;
    for (const char* p = "ntNT_"; *p; ++p) fm.cls[static_cast<unsigned char>(*p)] = clsLetterEscape;
    for (const char* p = "\"')#%"; *p; ++p) fm.cls[static_cast<unsigned char>(*p)] = clsSelf;
    fm.escapeValue['n'] = fm.escapeValue['N'] = 10;
    fm.escapeValue['t'] = fm.escapeValue['T'] = 9;
    fm.escapeValue['_'] = 32;
    const struct {
        char c;
        uint32_t bit;
    } bits[] = {{'e', VHcex_modE}, {'h', VHcex_modH}, {'j', VHcex_modJ}, {'k', VHcex_modK},
                {'l', VHcex_modL}, {'o', VHcex_modO}, {'p', VHcex_modP}, {'s', VHcex_modS},
                {'u', VHcex_modU}, {'w', VHcex_modW}, {'z', VHcex_modZ}};
    // Both cases of a letter share one bit, so "u" followed by "U" counts as a repeat.
    for (const auto& b : bits) {
        fm.modifierBit[static_cast<unsigned char>(b.c)] = b.bit;
        fm.modifierBit[static_cast<unsigned char>(b.c - 'a' + 'A')] = b.bit;
    }
    // A work buffer that is not null also serves as the mark that the module has been started.
    fm.work = static_cast<char*>(std::malloc(workSize));
    if (!fm.work) VHmpa_InsufficientMemory();
}

// Pending messages of scanners point into the work buffer and must not be read after this. The
// reset to null makes the next VHcex_InitFormatScanner start the module again.
void VHcex_TermFormatItems() {
    std::free(fm.work);
    std::free(fm.longText);
    fm = FormatModule{};
}

void VHcex_SetEscapeCharacter(int c) {
    // The old character is demoted first, so that setting the same character again still ends with
    // it in the right class.
    fm.cls[static_cast<unsigned char>(fm.escape)] = clsOrdinary;
    fm.cls[static_cast<unsigned char>(c)] = clsSelf;
    fm.escape = static_cast<unsigned char>(c);
}

int VHcex_EscapeCharacter() { return fm.escape; }

// Only the pointer is kept, so the text must stay alive and unchanged while it is in use. Null
// brings back the single line-end character, and a length above 2 moves expansion from in place to
// the long-text buffer.
void VHcex_SetNewlineSequence(const char* text, size_t length) {
    fm.newline = text;
    fm.newlineLength = length;
}

void VHcex_InitFormatScanner(VHcex_formatScanner* s) {
    // Normally started by the support layer; started here when it was not.
    if (!fm.work) VHcex_InitFormatItems();
    *s = VHcex_formatScanner{};
    // The three text pointers refer to the one work buffer shared by all scanners. A pending
    // message must be read before another scanner records its own.
    s->pendingCode = VHcex_noPendingMessage;
    s->work = fm.work;
    s->pendingText = s->pendingDetail = s->pendingDetail2 = fm.work;
}

// The text must be writable, since expansion usually happens in place.
void VHcex_SetScannerText(char* text, size_t length, VHcex_formatScanner* s) {
    s->text = text;
    s->remaining = length;
}

void VHcex_SetPendingMessage(VHcex_formatScanner* s, VHsys_error error, uint32_t severity,
                             const char* detail) {
    // The first message of a given severity stays and only a more severe one replaces it. An error
    // displaces a warning, but a second error does not hide the first.
    if (s->pendingCode != VHcex_noPendingMessage && severity <= s->pendingSeverity) return;
    const char* text = VHsys_ErrorText(error);
    size_t a = std::strlen(text), b = std::strlen(detail);
    // Three extra bytes, one per terminator. A text of 10 and a detail of 20 characters take 33:
    // the detail starts at offset 11 and the empty second detail lies at offset 32.
    if (!fm.work || a + b + 3 > workSize) VHsys_InternalError(moduleNumber, __LINE__);
    char* w = fm.work;
    std::memcpy(w, text, a + 1);
    std::memcpy(w + a + 1, detail, b + 1);
    w[a + b + 2] = '\0';
    s->pendingText = w;
    s->pendingDetail = w + a + 1;
    s->pendingDetail2 = w + a + b + 2;
    s->pendingCode = static_cast<uint32_t>(VHsys_ErrorCode(error));
    s->pendingError = error;
    s->pendingSeverity = severity;
    // The line is the one the public entry point put into currentLine, so each of them sets it
    // before scanning.
    s->pendingLine = s->currentLine;
}

// Expansion needs the long-text buffer only when %n stands for more than two
// characters.
static Output MakeOutput(char* text) {
    Output o{text, text, 0, false};
    // The two characters of %n leave room for a sequence of two, so up to that length the input
    // can be overwritten. A longer one could overrun input not yet read and needs a separate
    // buffer.
    if (fm.newline && fm.newlineLength > 2) {
        // Allocated once and kept. Each expansion starts at its beginning again, so an earlier
        // result held there is lost and must be used or copied first.
        if (!fm.longText) {
            fm.longText = static_cast<char*>(std::malloc(longSize));
            if (!fm.longText) VHmpa_InsufficientMemory();
        }
        o = Output{fm.longText, fm.longText, longSize, false};
    }
    return o;
}

// Called repeatedly until it returns VHcex_pieceNone. "ab%3d" gives the text "ab", then the item d
// with digits 3, then none. Letter and item are filled for an item, start and length for a text.
int32_t VHcex_ScanNextPiece(char* letter, uint32_t line, VHcex_formatItem* item, char** start,
                            size_t* length, VHcex_formatScanner* s) {
    s->currentLine = line;
    if (!s->remaining) return VHcex_pieceNone;
    // In-place output starts at the current position, so pieces returned earlier from the same
    // text stay intact.
    Output o = MakeOutput(s->text);
    int32_t r = ScanString(s, false, o, letter, item, false);
    if (r == VHcex_piecePlain || r == 1) {
        *start = o.start;
        *length = static_cast<size_t>(o.out - o.start);
        if (o.overflow) {
            char d[256];
            Fill(d, sizeof d, T(VHmsg_stringStartingDetail), "", static_cast<unsigned>(longSize));
            Pending(s, VHerr_stringTooLarge, 1, d);
            return VHcex_pieceError;
        }
        return VHcex_piecePlain;
    }
    return r;
}

int32_t VHcex_ExpandStringEscapes(char** start, size_t* length, char* text, size_t textLength,
                                  VHcex_formatScanner* s) {
    // The scanner is borrowed: its position is saved and put back, so a scan under way can
    // continue, while messages found in this text stay pending in it. The result is 0 only on
    // overflow, so callers must look at the pending message for other errors.
    char* saveText = s->text;
    size_t saveLeft = s->remaining;
    s->currentLine = s->firstLine;
    s->text = text;
    s->remaining = textLength;
    Output o = MakeOutput(text);
    char letter;
    VHcex_formatItem item;
    ScanString(s, true, o, &letter, &item, false);
    *start = o.start;
    *length = static_cast<size_t>(o.out - o.start);
    s->text = saveText;
    s->remaining = saveLeft;
    if (o.overflow) {
        char head[32];
        Fill(head, sizeof head, "%.*s", 25, o.start);
        char d[256];
        Fill(d, sizeof d, T(VHmsg_stringStartingDetail), head, static_cast<unsigned>(longSize));
        Pending(s, VHerr_stringTooLarge, 1, d);
        return 0;
    }
    // In place, the terminator may land just behind the original text when nothing was shortened,
    // so the buffer needs one writable byte beyond textLength. A long text of exactly 2048
    // characters gets no terminator and is bounded by length alone.
    if (o.capacity == 0)
        *o.out = '\0';
    else if (*length < longSize)
        o.start[*length] = '\0';
    return 1;
}

int32_t VHcex_ExpandCharacterSetString(char** start, size_t* length, char* text, size_t textLength,
                                       VHcex_formatScanner* s) {
    char* saveText = s->text;
    size_t saveLeft = s->remaining;
    s->currentLine = s->firstLine;
    s->text = text;
    s->remaining = textLength;
    Output o = MakeOutput(text);
    char letter;
    VHcex_formatItem item;
    // The last argument makes a format item or an unsuitable newline end the scan at once.
    int32_t r = ScanString(s, true, o, &letter, &item, true);
    *start = o.start;
    *length = static_cast<size_t>(o.out - o.start);
    s->text = saveText;
    s->remaining = saveLeft;
    // Stricter than VHcex_ExpandStringEscapes: any pending error fails the call, even one recorded
    // before it, while a warning does not. No terminator is written, so the length must be used.
    if (r == 0 || o.overflow || (s->pendingCode != VHcex_noPendingMessage && s->pendingSeverity))
        return 0;
    return 1;
}

// Returns the name as written, escapes unexpanded, and moves the scanner behind the closing
// parenthesis. On failure the scanner does not move.
int32_t VHcex_ParseParenthesisedName(char** start, size_t* length, VHcex_formatScanner* s) {
    s->currentLine = s->secondLine;
    if (!s->remaining || *s->text != '(') {
        char received[1100];
        if (s->remaining) Fill(received, sizeof received, T(VHmsg_quoted), s->text);
        PendingExpecting(s, T(VHmsg_expectParenthesizedName),
                         s->remaining ? received : T(VHmsg_expectStringEnd));
        return 0;
    }
    char* p = s->text + 1;
    size_t left = s->remaining - 1;
    char* nameStart = p;
    while (left && *p != ')') {
        // An escape pair is skipped as a unit, so an escaped parenthesis does not close the name:
        // "(a%)b)x" gives "a%)b" and leaves the scanner on x.
        if (*p == fm.escape && left >= 2) {
            p += 2;
            left -= 2;
            continue;
        }
        ++p;
        --left;
    }
    if (!left) {
        PendingExpecting(
            s, p == nameStart ? T(VHmsg_expectParenthesizedName) : T(VHmsg_expectCloseAfterName),
            p == nameStart ? T(VHmsg_emptyParentheses) : T(VHmsg_expectStringEnd));
        return 0;
    }
    if (p == nameStart) {
        PendingExpecting(s, T(VHmsg_expectParenthesizedName), T(VHmsg_emptyParentheses));
        return 0;
    }
    *start = nameStart;
    *length = static_cast<size_t>(p - nameStart);
    // The count must be adjusted before the text pointer moves, because it is computed from the
    // old position.
    s->remaining -= static_cast<size_t>(p + 1 - s->text);
    s->text = p + 1;
    return 1;
}

int32_t VHcex_IsPlainText(const char* text, size_t length) {
    VHcex_formatScanner s;
    // The scanner is not used further; initialising it makes sure the class tables exist.
    VHcex_InitFormatScanner(&s);
    // Tells whether the text would expand without any format item. Only the shape of an escape is
    // looked at: "%999#" passes although its code is out of range, which shows up when the text is
    // expanded.
    for (size_t i = 0; i < length; ++i) {
        if (text[i] != fm.escape) continue;
        if (i + 1 >= length) return 0;
        char n = text[i + 1];
        if (n == fm.escape || Cls(n) == clsSelf || fm.escapeValue[static_cast<unsigned char>(n)]) {
            ++i;
            continue;
        }
        if (Cls(n) == clsDigit) {
            size_t j = i + 1;
            while (j < length && Cls(text[j]) == clsDigit) ++j;
            if (j < length && text[j] == '#') {
                // Leaves i on the '#', and the loop's own step moves past it.
                i = j;
                continue;
            }
            if (j + 1 < length && (text[j] == 'r' || text[j] == 'R') && text[j + 1] == '{') {
                while (j < length && text[j] != '}') ++j;
                i = j;
                continue;
            }
        }
        return 0;
    }
    return 1;
}

int32_t VHcex_IsSingleParenFormatItem(const char* text, size_t length, char letter1, char letter2) {
    // Five is the shortest form: escape character, letter, opening parenthesis, one character,
    // closing parenthesis. The letter must follow the escape character directly, so an item with
    // modifiers does not match.
    if (length < 5 || text[0] != fm.escape || (text[1] != letter1 && text[1] != letter2) ||
        text[2] != '(' || text[length - 1] != ')')
        return 0;
    for (size_t i = 3; i + 1 < length; ++i) {
        if (text[i] == fm.escape) {
            ++i;
            continue;
        }
        // An unescaped closing parenthesis before the last character ends the item early, so
        // "%a(b)c(d)" is not a single item.
        if (text[i] == ')') return 0;
    }
    return 1;
}

void VHcex_ModifierLetters(char* buffer, uint32_t bits) {
    uint32_t written = 0;
    size_t n = 0;
    for (int c = 0; c < 256; ++c) {
        uint32_t b = fm.modifierBit[c];
        // Codes are visited in ascending order, so the capital comes first and the written mask
        // drops its small twin: the bits of u and e give "EU". With eleven modifier letters the
        // buffer needs at most 12 bytes. Width, radix and digits have no entry in the table and
        // write nothing.
        if (b && (bits & b) && !(written & b)) {
            buffer[n++] = static_cast<char>(c);
            written |= b;
        }
    }
    buffer[n] = '\0';
}

int32_t VHcex_CheckAllowedModifiers(uint32_t allowed, VHcex_formatItem* item, const char* phrase,
                                    VHcex_formatScanner* s) {
    s->currentLine = s->secondLine;
    // The mask covers width, radix and digits too. Only when every modifier is allowed are the
    // combination rules applied; otherwise the message lists all modifiers of the item, not just
    // the refused ones.
    if ((item->modifiers & ~allowed) == 0) return CheckCombination(s, item, phrase);
    char letters[64], d[512];
    DescribeModifiers(letters, sizeof letters, item, item->modifiers);
    Fill(d, sizeof d, T(VHmsg_modifierNotAllowedWhere), letters, phrase);
    Pending(s, VHerr_invalidModifierCombination, 1, d);
    return 0;
}

void VHcex_ParseFormatModifiers(char* text, size_t length, uint32_t allowed, const char* phrase,
                                VHcex_formatItem* item, VHcex_formatScanner* s) {
    // The scanner's text is replaced and not restored, unlike in the expansion functions.
    VHcex_SetScannerText(text, length, s);
    s->currentLine = s->secondLine;
    *item = VHcex_formatItem{0, -1, 0, 0};
    ParseModifierList(s, item);
    // The text must consist of modifiers only, so anything left over is an error: "3x" stops at
    // the x.
    if (s->remaining) {
        char two[256], d[4200];
        Fill(two, sizeof two, T(VHmsg_modifierNotAllowedWhereTwoStep),
             static_cast<unsigned long>(length));
        Fill(d, sizeof d, two, text, phrase);
        Pending(s, VHerr_invalidModifierCombination, 1, d);
        return;
    }
    VHcex_CheckAllowedModifiers(allowed, item, phrase, s);
}

uint32_t VHcex_ParseTokenFormatModifiers(char* text, size_t length, uint32_t allowed,
                                         const char* phrase, VHcex_formatScanner* s) {
    VHcex_formatItem item;
    // Remembered to tell a message raised by this parse from one that was already pending.
    uint32_t before = s->pendingCode;
    VHcex_ParseFormatModifiers(text, length, allowed, phrase, &item, s);
    // A warning leaves the result valid. Since 0 is also the result for a text without modifiers,
    // the caller has to look at the pending message to tell the two apart.
    if (s->pendingCode != before && s->pendingSeverity) return 0;
    return item.modifiers;
}

// Rules specific to the letters b and d; any other letter is an internal error, so callers must
// filter first. The general rules are not repeated here but belong to CheckCombination.
int32_t VHcex_CheckFormatModifiers(VHcex_formatItem* item, char letter, const char* phrase,
                                   VHcex_formatScanner* s) {
    (void)phrase;
    uint32_t m = item->modifiers;
    char d[512];
    switch (letter) {
    case 'b':
    case 'B':
        // Only the width matters for this letter: "4F" passes, "5F" is refused.
        if ((m & (VHcex_modWidth | VHcex_modDigits)) && (m & VHcex_modWidth) && item->width > 4) {
            PendingRange(s, VHmsg_wordFieldWidth, 0, 4, static_cast<unsigned long>(item->width));
            return 0;
        }
        return 1;
    case 'd':
    case 'D': {
        if (m == 0) return 1;
        if ((m & VHcex_modDigits) && item->digits > 3996) {
            PendingRange(s, VHmsg_wordScaleFactor, 0, 3996, item->digits);
            return 0;
        }
        const char* dPhrase = VHsys_GetMessageText(VHmsg_withDigitsFormatItem);
        // One chain, so only the first broken rule is reported: s needs a digit count, k excludes
        // z, z needs a width, and l or u needs a radix.
        if ((m & VHcex_modS) && !(m & VHcex_modDigits)) {
            Fill(d, sizeof d, T(VHmsg_modifierNeedsModifier), "s", 'N');
        } else if ((m & VHcex_modK) && (m & VHcex_modZ)) {
            Fill(d, sizeof d, T(VHmsg_modifiersNotTogether), "k", "z", dPhrase);
        } else if ((m & VHcex_modZ) && !(m & VHcex_modWidth)) {
            Fill(d, sizeof d, T(VHmsg_modifierNeedsModifier), "z", 'f');
        } else if ((m & (VHcex_modL | VHcex_modU)) && !(m & VHcex_modRadix)) {
            Fill(d, sizeof d, T(VHmsg_modifierNeedsModifier), VHsys_GetMessageText(VHmsg_lOrU),
                 'r');
        } else if ((m & (VHcex_modL | VHcex_modU)) && item->radix <= 10) {
            Fill(d, sizeof d, "%s", "Modifier 'l or u' requires a radix value greater than 10.");
        } else {
            return 1;
        }
        // Reached only from the branches that filled the detail, since the last branch has already
        // returned 1.
        Pending(s, VHerr_invalidModifierSet, 1, d);
        return 0;
    }
    default: VHsys_InternalError(moduleNumber, __LINE__);
    }
}
