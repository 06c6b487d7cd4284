// The scanner.
#include "compiler/frontend/scanner.h"

#include <cstring>

#include "compiler/frontend/parser.h"
#include "compiler/frontend/source_input.h"
#include "compiler/frontend/support.h"

namespace {

// Turns source characters into tokens, one per call of VHcfe_ScanToken, with all state in the
// single object sc. VHcfe_InitScanner must run first, since it fills the class tables and
// allocates the token buffer. The class of a token's first character picks the helper that reads
// the rest; a helper that reads one character too many gives it back to the source for the next
// token. Helpers gather text through Append and close it with Terminate, and errors go through
// Report, which normally lets one through per line.
struct Scanner {
    uint8_t scannerClass[256];
    uint8_t stringClass[256];
    // 1 for ordinary characters, 2 for brackets, 3 for operator and punctuation characters;
    // VHcfe_ScanToken only asks whether it is 2 or more.
    uint8_t delimiterClass[256];
    // Names the character whose stringClass is strEscape; VHcfe_SetEscapeCharacter needs it to
    // clear the old one.
    int escape;
    char* text;  // the token buffer, VHcfe_maxTokenLength + 1 bytes
    // Counts every appended character, so it can exceed what text holds; see Append.
    size_t length;
    uint32_t lastReportedLine;
};

Scanner sc;

constexpr uint8_t strOrdinary = 2, strLineEnd = 1, strEscape = 3;

int Read(int* atEnd) { return VHcfe_ReadSourceChar(atEnd); }
void GiveBack(int c) { VHcfe_GiveBackSourceChar(c); }
uint32_t CurrentLine() { return VHcfe_SourceLine(0); }

// Reports a scanner error; unless always, only the first of a line.
void Report(bool always, VHsys_error error, const char* detail) {
    uint32_t line = CurrentLine();
    // Comes before the early return, so a suppressed error still marks the program as being in
    // error.
    VHcfe_MarkProgramInError();
    if (!always) {
        if (sc.lastReportedLine == line) return;
        // Only the ordinary reports are remembered here: one made with always set does not silence
        // a later ordinary one on the same line.
        sc.lastReportedLine = line;
    }
    // The parser's one-error-per-line rule counts scanner errors too.
    VHcfe_NoteErrorLine(line);
    VHcfe_CallHook(1, error, nullptr, detail, "", VHcfe_SourceName(0), static_cast<int32_t>(line));
}

// The first 25 characters of the text, and "..." when it is longer.
void Head25(char* out, const char* text, size_t length, bool* longer) {
    // At most 25 characters plus the terminator are written, so out needs 26 bytes; the callers
    // pass 32.
    size_t n = length < 25 ? length : 25;
    std::memcpy(out, text, n);
    out[n] = '\0';
    *longer = length > 25;
}

// Drops characters past the limit but still counts them. A token three characters over the limit
// keeps its first VHcfe_maxTokenLength characters while length shows the excess, which is how
// Overflowed notices and how messages can state the real size.
void Append(int c) {
    if (sc.length < VHcfe_maxTokenLength) sc.text[sc.length] = static_cast<char>(c);
    ++sc.length;
}

bool Overflowed() { return sc.length > VHcfe_maxTokenLength; }

void Terminate() {
    // Clamped because length may have run past the buffer; the extra byte of the allocation holds
    // the terminator at the limit.
    size_t n = sc.length > VHcfe_maxTokenLength ? VHcfe_maxTokenLength : sc.length;
    sc.text[n] = '\0';
}

// The cast keeps the index within 0 to 255 even when a character arrives as a negative value.
uint8_t ClassOf(int c) { return sc.scannerClass[static_cast<unsigned char>(c)]; }

void ReportInvalidCharacter(int first) {
    char* detail = VHcfe_DetailBuffer();
    VHcfe_FormatText(detail, VHcfe_detailSize, VHcfe_Text(VHmsg_invalidCharCode), first);
    Report(false, VHerr_invalidCharacter, detail);
}

// Skips a run of invalid characters and reports the first.
void SkipInvalid(int first) {
    int atEnd = 0;
    for (;;) {
        int c = Read(&atEnd);
        if (atEnd) break;
        if (ClassOf(c) != VHcfe_scInvalid) {
            // The first valid character belongs to the next token, so it goes back.
            GiveBack(c);
            break;
        }
    }
    ReportInvalidCharacter(first);
}

// Skips to the line end (a comment); 1 when the end of the file came first.
int SkipComment() {
    int atEnd = 0;
    int lineEnd = VHcfe_LineEndCharacter();
    for (;;) {
        int c = Read(&atEnd);
        if (atEnd) return 1;
        if (c == lineEnd) return 0;
    }
}

// Minus, period, digits and underscore count as well as letters, so a-b.c_1 is one name. A '#' or
// backquote is not included; ScanName treats those separately.
bool ContinuesName(uint8_t cls) {
    return cls == VHcfe_scMinus || cls == VHcfe_scLetter || cls == VHcfe_scDigit ||
           cls == VHcfe_scPeriod || cls == VHcfe_scContinuation;
}

// The characters from the source position on that the buffer holds before
// its next line end and whose scanner class the test takes: their count,
// the first at *run.
template <typename Takes>
[[gnu::always_inline]] inline size_t SourceRunOf(const char** run, Takes takes) {
    size_t count = 0;
    int lineEnd = 0;
    *run = VHcfe_SourceRun(&count, &lineEnd);
    const uint8_t* classes = sc.scannerClass;
    size_t k = 0;
    while (k < count) {
        const unsigned char c = static_cast<unsigned char>((*run)[k]);
        // A line end stops the run even when the test would accept its class, as the white-space
        // test does, so that it is read through Read instead.
        if (c == lineEnd || !takes(classes[c])) break;
        ++k;
    }
    return k;
}

// Appends the characters that continue a name and that the buffer holds,
// as reading them one at a time would.
void TakeNameRun() {
    const char* run;
    const size_t k = SourceRunOf(&run, [](uint8_t cls) { return ContinuesName(cls); });
    if (k == 0) return;
    // As Append does: the text keeps what fits, the length counts them all.
    const size_t at = sc.length;
    // The test also protects the subtraction below, which would wrap around once length has passed
    // the limit. With two bytes left and a run of five, two are copied and length still grows by
    // five.
    if (at < VHcfe_maxTokenLength)
        std::memcpy(sc.text + at, run,
                    k < VHcfe_maxTokenLength - at ? k : VHcfe_maxTokenLength - at);
    sc.length = at + k;
    // Without this the next Read would deliver the same characters again.
    VHcfe_TakeSourceRun(k);
}

// Passes over the white space that the buffer holds before its next line
// end: what follows a white-space character sets the token's line.
void SkipWhiteRun() {
    const char* run;
    const size_t k = SourceRunOf(&run, [](uint8_t cls) { return cls == VHcfe_scWhiteSpace; });
    if (k != 0) VHcfe_TakeSourceRun(k);
}

uint32_t ScanName(int first) {
    bool bad = false;
    Append(first);
    int atEnd = 0;
    for (;;) {
        // Takes the buffered part of the name in one step; the Read after it handles whatever
        // stopped the run, including the end of the buffered characters, and the loop then tries
        // another run.
        TakeNameRun();
        int c = Read(&atEnd);
        if (atEnd) break;
        uint8_t cls = ClassOf(c);
        if (ContinuesName(cls)) {
            Append(c);
            continue;
        }
        if (cls == VHcfe_scNameStart) {
            // '#' or a backquote right after a name: reported, and the next
            // name is scanned on into the same text.
            ReportInvalidCharacter(c);
            // For ab#cd the '#' is reported, the text becomes ab#cd as a whole, and the token
            // comes back as VHcfe_tokBad.
            bad = true;
            Append(c);
            continue;
        }
        GiveBack(c);
        break;
    }
    // Only a backquote is refused when it stands alone; a single '#' goes on to be returned as a
    // name.
    if (sc.length == 1 && first == '`') {
        Terminate();
        Report(true, VHerr_invalidCharacter, VHcfe_Text(VHmsg_backquoteAlone));
        return VHcfe_tokBad;
    }
    if (Overflowed()) {
        char head[32];
        bool longer;
        Head25(head, sc.text, VHcfe_maxTokenLength, &longer);
        char* detail = VHcfe_DetailBuffer();
        // Formatted before length is cut back below, because the message gives the full count.
        VHcfe_FormatText(detail, VHcfe_detailSize, VHcfe_Text(VHmsg_nameTooLargeDetail), head,
                         static_cast<unsigned long>(sc.length));
        sc.length = VHcfe_maxTokenLength;
        Terminate();
        Report(false, VHerr_nameTooLarge, detail);
        return VHcfe_tokBad;
    }
    Terminate();
    return bad ? VHcfe_tokBad : VHcfe_tokName;
}

// Accepts digits with at most one period. 1.2.3 yields the number 1.2, and the second period is
// given back to become a token of its own; 1. keeps its trailing period.
uint32_t ScanNumber(int first) {
    Append(first);
    int atEnd = 0;
    int c = 0;
    bool period = false;
    for (;;) {
        c = Read(&atEnd);
        if (atEnd) break;
        uint8_t cls = ClassOf(c);
        if (cls == VHcfe_scDigit) {
            Append(c);
            continue;
        }
        if (c == '.' && !period) {
            period = true;
            Append(c);
            continue;
        }
        // c now holds the character that ended the number, still to be given back unless atEnd is
        // set.
        break;
    }
    if (Overflowed()) {
        // Skip the rest of the name-class characters.
        while (!atEnd && (ContinuesName(ClassOf(c)) || ClassOf(c) == VHcfe_scNameStart))
            c = Read(&atEnd);
        // The characters skipped above are not appended, so the length in the message covers only
        // digits and the period.
        if (!atEnd) GiveBack(c);
        char head[32];
        bool longer;
        Head25(head, sc.text, VHcfe_maxTokenLength, &longer);
        char* detail = VHcfe_DetailBuffer();
        VHcfe_FormatText(detail, VHcfe_detailSize, VHcfe_Text(VHmsg_numberTooLargeDetail), head,
                         static_cast<unsigned long>(sc.length));
        sc.length = VHcfe_maxTokenLength;
        Terminate();
        Report(false, VHerr_numberTooLarge, detail);
        return VHcfe_tokBad;
    }
    Terminate();
    // At the end of the file c is not a source character and must not be given back or classified.
    if (atEnd) return VHcfe_tokNumber;
    GiveBack(c);
    uint8_t cls = ClassOf(c);
    // A letter directly after the digits is reported, but the number stands: 12ab gives an error,
    // then the number 12, and ab is scanned next as a name.
    if (cls == VHcfe_scLetter || cls == VHcfe_scNameStart) {
        char* detail = VHcfe_DetailBuffer();
        VHcfe_FormatText(detail, VHcfe_detailSize, VHcfe_Text(VHmsg_invalidNumberDetail), sc.text,
                         c);
        Report(false, VHerr_invalidNumber, detail);
    }
    return VHcfe_tokNumber;
}

// Only the characters of class VHcfe_scOperatorPart extend an operator, so -> is one token, while
// -- and <- are two each, because a minus can start an operator but not continue one. The caller
// chooses kind from the first character.
uint32_t ScanOperator(int first, uint32_t kind) {
    Append(first);
    int atEnd = 0;
    for (;;) {
        int c = Read(&atEnd);
        if (atEnd) break;
        if (ClassOf(c) != VHcfe_scOperatorPart) {
            GiveBack(c);
            break;
        }
        Append(c);
    }
    if (Overflowed()) {
        char head[32];
        bool longer;
        Head25(head, sc.text, VHcfe_maxTokenLength, &longer);
        char* detail = VHcfe_DetailBuffer();
        VHcfe_FormatText(detail, VHcfe_detailSize, VHcfe_Text(VHmsg_operatorTooLargeDetail), head,
                         static_cast<unsigned long>(sc.length));
        sc.length = VHcfe_maxTokenLength;
        Terminate();
        Report(false, VHerr_operatorTooLarge, detail);
        return VHcfe_tokBad;
    }
    Terminate();
    return kind;
}

// The detail `The string is "%s%s".` of the string so far.
const char* StringDetail(uint32_t formatId) {
    // The text may still be growing, so it is terminated here; length stays as it was and
    // appending can go on.
    Terminate();
    char head[32];
    bool longer;
    Head25(head, sc.text, sc.length > VHcfe_maxTokenLength ? VHcfe_maxTokenLength : sc.length,
           &longer);
    char* detail = VHcfe_DetailBuffer();
    VHcfe_FormatText(detail, VHcfe_detailSize, VHcfe_Text(formatId), head, longer ? "..." : "");
    return detail;
}

// Reads the characters of one quoted string (after its opening quote) into
// the text. Returns the kind so far (string or bad); *ended is set when the
// string was closed by its quote.
uint32_t ScanQuoted(int quote, bool* ended, bool* tooLarge) {
    int atEnd = 0;
    *ended = false;
    uint32_t kind = VHcfe_tokString;
    for (;;) {
        int c = Read(&atEnd);
        if (atEnd) {
            Report(false, VHerr_eofInString, StringDetail(VHmsg_stringIsDetail));
            return kind;
        }
        // Compared with the opening quote only, so the other quote character is ordinary text
        // inside the string.
        if (c == quote) {
            *ended = true;
            return kind;
        }
        uint8_t cls = sc.stringClass[static_cast<unsigned char>(c)];
        if (cls == strLineEnd) {
            // Left in the source, where the next token scan passes over it as white space.
            GiveBack(c);
            Report(false, VHerr_stringNotEnded, StringDetail(VHmsg_stringIsDetail));
            return kind;
        }
        if (cls == strEscape) {
            // The escape and the character after it are taken as a pair and both kept undecoded.
            // This is why an escaped quote does not close the string: with the default escape,
            // "a%"b" has the text a%"b.
            int next = Read(&atEnd);
            if (atEnd) {
                Append(c);
                Report(false, VHerr_eofInString, StringDetail(VHmsg_stringIsDetail));
                return kind;
            }
            // An escape cannot carry a string over a line end; the escape stays in the text and
            // the token is bad.
            if (sc.stringClass[static_cast<unsigned char>(next)] == strLineEnd) {
                Append(c);
                GiveBack(next);
                Report(false, VHerr_stringNotEnded, StringDetail(VHmsg_stringIsDetail));
                return VHcfe_tokBad;
            }
            Append(c);
            Append(next);
        } else {
            Append(c);
        }
        // Reading continues to the closing quote, so the rest of a long string is not scanned as
        // tokens. The flag belongs to ScanString and lasts across continued pieces, which limits
        // this error to one per string.
        if (Overflowed() && !*tooLarge) {
            *tooLarge = true;
            char head[32];
            bool longer;
            Head25(head, sc.text, VHcfe_maxTokenLength, &longer);
            char* detail = VHcfe_DetailBuffer();
            VHcfe_FormatText(detail, VHcfe_detailSize, VHcfe_Text(VHmsg_stringStartingDetail), head,
                             static_cast<unsigned>(VHcfe_maxTokenLength));
            Report(false, VHerr_stringTooLarge, detail);
        }
    }
}

// Skips white space and comments; returns the next other character, or sets
// *atEnd (and *sawComment when a comment ran into the end of the file).
int SkipSpace(int* atEnd, bool* sawComment) {
    for (;;) {
        int c = Read(atEnd);
        if (*atEnd) return 0;
        uint8_t cls = ClassOf(c);
        if (cls == VHcfe_scWhiteSpace) continue;
        if (cls == VHcfe_scComment) {
            if (SkipComment()) {
                *sawComment = true;
                *atEnd = 1;
                return 0;
            }
            continue;
        }
        return c;
    }
}

// Joins pieces linked by an underscore into one token: "abc" _ "def" gives abcdef, since length is
// not reset between pieces. White space, line ends and comments may stand around the underscore.
uint32_t ScanString(int quote) {
    bool tooLarge = false;
    for (;;) {
        bool ended = false;
        uint32_t kind = ScanQuoted(quote, &ended, &tooLarge);
        // A piece without its closing quote has already been reported, and no continuation is
        // looked for.
        if (!ended) {
            Terminate();
            return tooLarge ? VHcfe_tokBad : kind;
        }
        int atEnd = 0;
        bool sawComment = false;
        int c = SkipSpace(&atEnd, &sawComment);
        // The end of the file after a closed string is no error; only after an underscore is it
        // one.
        if (atEnd) break;
        if (c != '_') {
            GiveBack(c);
            break;
        }
        sawComment = false;
        c = SkipSpace(&atEnd, &sawComment);
        // The messages below print the text directly, so it has to be terminated first.
        Terminate();
        if (atEnd) {
            char* detail = VHcfe_DetailBuffer();
            if (sawComment) {
                bool longer = sc.length > 25;
                VHcfe_FormatText(detail, VHcfe_detailSize,
                                 VHcfe_Text(longer ? VHmsg_reachedEndLong : VHmsg_reachedEnd),
                                 sc.text);
                Report(false, VHerr_continuationNotFollowed, detail);
            } else {
                Report(false, VHerr_eofInString, StringDetail(VHmsg_stringIsShort));
            }
            return VHcfe_tokBad;
        }
        if (ClassOf(c) != VHcfe_scQuote) {
            char* detail = VHcfe_DetailBuffer();
            VHcfe_FormatText(detail, VHcfe_detailSize, VHcfe_Text(VHmsg_foundWhileContinuing), c,
                             sc.text, sc.length > 25 ? "..." : "");
            GiveBack(c);
            Report(false, VHerr_continuationNotFollowed, detail);
            return VHcfe_tokBad;
        }
        // Each piece ends with the quote that opened it, so "ab" _ 'cd' is accepted and gives
        // abcd.
        quote = c;
    }
    Terminate();
    return tooLarge ? VHcfe_tokBad : VHcfe_tokString;
}

}  // namespace

void VHcfe_InitScanner() {
    // Sets the defaults that the lines below override, so it has to come first. A character not
    // named below stays invalid outside strings but ordinary within them.
    for (int c = 0; c < 256; ++c) {
        sc.scannerClass[c] = VHcfe_scInvalid;
        sc.stringClass[c] = strOrdinary;
        sc.delimiterClass[c] = 1;
    }
    auto set = [](const char* chars, uint8_t cls) {
        for (const char* p = chars; *p; ++p) sc.scannerClass[static_cast<unsigned char>(*p)] = cls;
    };
    set(";", VHcfe_scComment);
    set("{", VHcfe_scOpenBrace);
    set("}", VHcfe_scCloseBrace);
    set(":", VHcfe_scDelimiter);
    set(")", VHcfe_scCloseParen);
    set("(", VHcfe_scOpenParen);
    set("-", VHcfe_scMinus);
    set("#`", VHcfe_scNameStart);
    for (int c = 'A'; c <= 'Z'; ++c) sc.scannerClass[c] = VHcfe_scLetter;
    for (int c = 'a'; c <= 'z'; ++c) sc.scannerClass[c] = VHcfe_scLetter;
    // All bytes from 128 up count as letters, so the bytes of UTF-8 characters can be part of
    // names.
    for (int c = 128; c < 256; ++c) sc.scannerClass[c] = VHcfe_scLetter;
    for (int c = '0'; c <= '9'; ++c) sc.scannerClass[c] = VHcfe_scDigit;
    set("&*=><|", VHcfe_scOperatorPart);
    set(",+/?%@^!~\\$", VHcfe_scOperatorStart);
    set(".", VHcfe_scPeriod);
    set("]", VHcfe_scCloseSquare);
    set("[", VHcfe_scOpenSquare);
    set("_", VHcfe_scContinuation);
    set("\"'", VHcfe_scQuote);
    set(" \n\r\t\f", VHcfe_scWhiteSpace);

    // Line feed and carriage return each end an unfinished string.
    sc.stringClass[10] = strLineEnd;
    sc.stringClass[13] = strLineEnd;
    sc.escape = '%';
    sc.stringClass['%'] = strEscape;

    for (const char* p = "(){}[]"; *p; ++p) sc.delimiterClass[static_cast<unsigned char>(*p)] = 2;
    // These characters and the brackets above get the VHcfe_tokDelimiter flag when they form a
    // one-character token.
    for (const char* p = "!@$%^&*-+=|\\~`:<>,.?/"; *p; ++p)
        sc.delimiterClass[static_cast<unsigned char>(*p)] = 3;

    sc.text = static_cast<char*>(VHcfe_Allocate(VHcfe_maxTokenLength + 1));
    sc.text[0] = '\0';
    sc.length = 0;
    sc.lastReportedLine = 0;
}

void VHcfe_TermScanner() {
    // The token buffer goes with the compiler arena.
    sc.text = nullptr;
    sc.lastReportedLine = 0;
}

// Lets the next ordinary error through even if it falls on the line reported last.
void VHcfe_ResetScannerErrorLine() { sc.lastReportedLine = 0; }

void VHcfe_SetEscapeCharacter(int c) {
    unsigned char u = static_cast<unsigned char>(c);
    sc.stringClass[static_cast<unsigned char>(sc.escape)] = strOrdinary;
    // The line-end characters keep their class: a line end always ends a string.
    if (sc.stringClass[u] != strLineEnd) sc.stringClass[u] = strEscape;
    // A quote chosen as the escape can no longer open a string, so outside strings it becomes an
    // invalid character.
    if (sc.scannerClass[u] == VHcfe_scQuote) sc.scannerClass[u] = VHcfe_scInvalid;
    sc.escape = u;
}

int VHcfe_EscapeCharacter() { return sc.escape; }

// True for every character except those that end a line, the escape included.
int VHcfe_IsStringCharacter(int c) {
    uint8_t cls = sc.stringClass[static_cast<unsigned char>(c)];
    return cls == strOrdinary || cls == strEscape;
}

// Bytes from 128 up also answer yes, because the table classes them as letters.
int VHcfe_IsLetter(int c) {
    return sc.scannerClass[static_cast<unsigned char>(c)] == VHcfe_scLetter;
}

uint8_t VHcfe_ScannerClass(int c) { return sc.scannerClass[static_cast<unsigned char>(c)]; }

// From then on a backquote is a one-character token and ends a name instead of being reported
// inside it. It must follow VHcfe_InitScanner, which sets the class back.
void VHcfe_MakeBackquoteDelimiter() { sc.scannerClass['`'] = VHcfe_scDelimiter; }

// Skips the first line only when it begins with #!, so it has to run before any token is scanned.
// Otherwise all characters read are returned to the source.
void VHcfe_SkipInterpreterLine() {
    int atEnd = 0;
    int first = Read(&atEnd);
    if (atEnd) return;
    if (first != '#') {
        GiveBack(first);
        return;
    }
    int second = Read(&atEnd);
    if (atEnd) {
        GiveBack(first);
        return;
    }
    if (second != '!') {
        // Given back in reverse, so that the following reads deliver first and then second.
        GiveBack(second);
        GiveBack(first);
        return;
    }
    SkipComment();
}

void VHcfe_ScanToken(VHcfe_scannedToken* token) {
    sc.length = 0;
    sc.text[0] = '\0';
    // The token points into the shared buffer, so its text lasts only until the next call; a
    // caller that needs it longer must copy it.
    token->text = sc.text;
    uint32_t kind = 0;
    for (;;) {
        bool single = false;
        int atEnd = 0;
        int c = Read(&atEnd);
        if (atEnd) {
            kind = VHcfe_tokEndOfFile;
            token->line = CurrentLine();
            break;
        }
        // Taken before the rest of the token is read, so a string continued over several lines
        // carries the line it starts on.
        token->line = CurrentLine();
        uint8_t cls = ClassOf(c);
        // Inside the switch, continue drops what was skipped and looks for the next token, while
        // break leads to the end of the loop body, where the loop is left.
        switch (cls) {
        case VHcfe_scInvalid: SkipInvalid(c); continue;
        case VHcfe_scComment:
            if (SkipComment()) {
                kind = VHcfe_tokEndOfFile;
                token->line = CurrentLine();
                break;
            }
            continue;
        case VHcfe_scWhiteSpace: SkipWhiteRun(); continue;
        case VHcfe_scOpenBrace:
            kind = VHcfe_tokOpenBrace;
            single = true;
            break;
        case VHcfe_scCloseBrace:
            kind = VHcfe_tokCloseBrace;
            single = true;
            break;
        case VHcfe_scCloseParen:
            kind = VHcfe_tokCloseParen;
            single = true;
            break;
        case VHcfe_scOpenParen:
            kind = VHcfe_tokOpenParen;
            single = true;
            break;
        case VHcfe_scPeriod:
            kind = VHcfe_tokPeriod;
            single = true;
            break;
        case VHcfe_scCloseSquare:
            kind = VHcfe_tokCloseSquare;
            single = true;
            break;
        case VHcfe_scOpenSquare:
            kind = VHcfe_tokOpenSquare;
            single = true;
            break;
        case VHcfe_scDelimiter:
            kind = VHcfe_tokDelimiter;
            single = true;
            break;
        case VHcfe_scNameStart:
        case VHcfe_scLetter: kind = ScanName(c); break;
        case VHcfe_scDigit: kind = ScanNumber(c); break;
        case VHcfe_scMinus:
        case VHcfe_scOperatorStart:
            // VHcfe_tokOperatorLed separates these from operators that begin with one of the
            // continuing characters such as = or <, which get the other two flags only.
            kind = ScanOperator(c, VHcfe_tokOperator | VHcfe_tokOperatorLed | VHcfe_tokDelimiter);
            break;
        case VHcfe_scOperatorPart:
            kind = ScanOperator(c, VHcfe_tokOperator | VHcfe_tokDelimiter);
            break;
        case VHcfe_scContinuation:
            // ScanString consumes a valid underscore itself, so one arriving here does not follow
            // a string. Nothing is appended, and the bad token has empty text.
            Report(true, VHerr_continuationMisused, VHcfe_Text(VHmsg_continuationOnlyAfterString));
            kind = VHcfe_tokBad;
            break;
        case VHcfe_scQuote: kind = ScanString(c); break;
        default: VHcfe_InternalError(VHcfe_modScanner, __LINE__);
        }
        if (single) {
            // A one-character token of its own class: its character is its text.
            Append(c);
            Terminate();
            if (sc.delimiterClass[static_cast<unsigned char>(c)] >= 2) kind |= VHcfe_tokDelimiter;
        }
        break;
    }
    token->kind = kind;
    // ScanString leaves the full count in length when a string is too long, so the limit is
    // applied here again.
    token->length = sc.length > VHcfe_maxTokenLength ? VHcfe_maxTokenLength : sc.length;
    sc.text[token->length] = '\0';
}
