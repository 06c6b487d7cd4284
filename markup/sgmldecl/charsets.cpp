// Character sets and function characters of an SGML declaration: base
// character sets and their descriptions, the document character set, the
// syntax-reference character set with its translation to document
// characters, shunned and switched characters, function characters and the
// naming rules.
#include <cstring>
#include <new>

#include "markup/sgmldecl/sgmldecl.h"

namespace {

// Everything this code builds goes into c->documentSyntax, while limits such as LITLEN are taken
// from c->currentSyntax. Don't swap the two.
VHkrn_syntax* Doc(VHkrn_parserContext* c) { return c->documentSyntax; }
// The mask wraps a number above 255 instead of failing, so callers check or cut their numbers to 0
// to 255 first. Otherwise 256 would silently address the record of character 0.
VHsdc_characterRecord& Rec(VHkrn_parserContext* c, unsigned ch) {
    return SDC(Doc(c))->chars[ch & 255];
}

// Returns 0 so that a caller can report the shortage and fail in one statement, as in return
// NoMemory(c).
int NoMemory(VHkrn_parserContext* c) {
    VHkrn_NeedMemory(c);
    return 0;
}

// Class flags of base characters.
constexpr uint32_t kControl = 64, kSpecial = 288, kUpper = 299, kDigit = 301, kLower = 315;

// The kernel's own description of the 7-bit reference character set, used
// for a base set whose text the caller does not supply.
const char* BuiltinDescription() {
    // The text is composed once, on the first call. A first byte other than zero shows that it is
    // ready, and later calls return the same buffer.
    static char text[512];
    if (text[0]) return text;
    char* p = text;
    auto put = [&](const char* s) {
        while (*s) *p++ = *s++;
    };
    auto literal = [&](int from, int to, char quote) {
        *p++ = quote;
        for (int ch = from; ch <= to; ++ch) *p++ = static_cast<char>(ch);
        *p++ = quote;
    };
    // Each number before a literal is the position of the literal's first character. The following
    // characters take the positions after it, so the literal begun at 64 puts 'B' at 66.
    put("9 tab 32");
    // The literals break at 39 because neither quote can stand inside a literal it delimits. The
    // double quote (34) falls in the part written between apostrophes, and the apostrophe (39) in
    // the part written between double quotes.
    literal(32, 38, '\'');
    put(" 39");
    literal(39, 63, '"');
    put(" 64");
    literal(64, 95, '"');
    put(" 96");
    literal(96, 126, '"');
    // The class rows give a first character, an optional count, a class and, for digits and small
    // letters, a value. "48 10 digit 0" makes 48 to 57 the digits 0 to 9, and "97 26 lcletter 65"
    // pairs 97 to 122 with 65 to 90.
    put(" 0 32 control 39 3 special 43 5 special 48 10 digit 0 58 special 61 special 63 special "
        "65 26 ucletter 66 b 97 26 lcletter 65 127 control");
    *p = '\0';
    return text;
}

}  // namespace

// The lengths are compared before the bytes, so memcmp runs only when both sides hold n bytes. The
// text needs no terminator.
int VHsdc_TextEquals(const unsigned char* text, size_t length, const char* string) {
    size_t n = std::strlen(string);
    return n == length && std::memcmp(text, string, n) == 0 ? 1 : 0;
}

// The number is the whole current token, from tokenStart up to scan. A zero result means that it
// could not be converted, which callers report as a number too large.
int VHsdc_TokenNumber(VHkrn_parserContext* c, uint32_t* value) {
    VHkrn_inputEntity* in = c->input;
    return VHkrn_ParseDecimalNumber(in->tokenStart, static_cast<size_t>(in->scan - in->tokenStart),
                                    value);
}

// ---------------------------------------------------------------------------
// Base sets

int VHsdc_BeginDocumentCharset(VHkrn_parserContext* c) {
    // Each allocation is kept as soon as it is made, so a retry after event 5
    // goes on with the one that failed.
    if (!c->sgmlDeclaration) {
        void* p;
        if (!VHkrn_ContextAllocate(c, sizeof(VHsdc_work), &p)) return NoMemory(c);
        auto* w = new (p) VHsdc_work{};
        // The translation starts as identity and each syntax character starts as switched to
        // itself, so code that follows these tables needs no special case for characters left
        // alone.
        for (int i = 0; i < 256; ++i) {
            w->map[i] = static_cast<unsigned char>(i);
            w->sc[i].switched = static_cast<unsigned char>(i);
        }
        // The pointer is stored only after the tables are filled, so a work area found here on a
        // later call is complete.
        c->sgmlDeclaration = w;
    }
    VHsdc_work* w = W(c);
    if (!w->copy) {
        void* copy;
        // The copy is as large as the text buffer. The later copies of c->text into it rely on
        // this and make no length check of their own.
        if (!VHkrn_ContextAllocate(c, c->text.capacity, &copy)) return NoMemory(c);
        w->copy = static_cast<unsigned char*>(copy);
    }
    return 1;
}

// Looks for the base set whose public identifier equals the text just read. Sets without an entity
// are passed over, and the earliest declared match wins.
VHsdc_baseSet* VHsdc_FindBaseSet(VHkrn_parserContext* c) {
    for (VHsdc_baseSet* b = W(c)->baseSets; b; b = b->next)
        if (b->entity && VHkrn_TestBytesEqual(b->entity->publicId, b->entity->publicIdLength,
                                              c->text.start, c->text.length))
            return b;
    return nullptr;
}

// The entity and a copy of its public identifier share one block, with the identifier right behind
// the structure. The copy is needed because c->text is reused for the next literal.
int VHsdc_MakeTextEntity(VHkrn_parserContext* c, uint32_t textClass, VHkrn_entity** out) {
    void* p;
    if (!VHkrn_ContextAllocate(c, sizeof(VHkrn_entity) + c->text.length + 1, &p))
        return NoMemory(c);
    auto* e = new (p) VHkrn_entity{};
    auto* text = reinterpret_cast<unsigned char*>(e + 1);
    std::memcpy(text, c->text.start, c->text.length);
    e->type = VHkrn_entExternal;
    e->publicId = text;
    e->publicIdLength = c->text.length;
    e->publicTextClass = textClass;
    e->flags = VHkrn_entDeclared | VHkrn_entParameter | VHkrn_entHasPublicId;
    // The new entity becomes current because opening it and VHsdc_NewBaseSet both take it from
    // there.
    c->currentEntity = e;
    *out = e;
    return 1;
}

// Opens c->currentEntity, so the caller must have put the right entity there. A shortage of memory
// is reported as such, while any other failure, an entity already open included, is an internal
// error. Both return 0 and leave the event alone.
int VHsdc_OpenDeclarationEntity(VHkrn_parserContext* c, uint32_t kind) {
    int noMemory, alreadyOpen;
    if (!VHkrn_OpenEntity(c, kind, c->currentEntity, &noMemory, &alreadyOpen)) {
        if (noMemory) return NoMemory(c);
        VHkrn_RaiseInternalError(c);
        return 0;
    }
    c->event = VHkrn_evExternalTextEntityOpened;
    return 1;
}

// The public texts read in place of a part of the declaration: the entity
// of the public identifier just read is made, then opened as the input of
// the part's rows (kind 4 a base set's description, 5 a capacity set, 6 a
// syntax, 7 the core syntax of SCOPE INSTANCE).
int VHsdc_OpenBaseSetText(VHkrn_parserContext* c) {
    // The kind is recorded before the attempt to open, so it stands even if opening fails.
    W(c)->askedKind = 4;
    return VHsdc_OpenDeclarationEntity(c, 4);
}

namespace {

// The entity of such a text, of public text class textClass, for the part of
// kind `asked`; kept in *keep where given.
int MakePartText(VHkrn_parserContext* c, uint32_t textClass, uint32_t asked, VHkrn_entity** keep) {
    VHkrn_entity* e;
    if (!VHsdc_MakeTextEntity(c, textClass, &e)) return 0;
    if (keep) *keep = e;
    W(c)->askedKind = asked;
    return 1;
}

}  // namespace

// The entity is kept in the work area because making and opening are separate steps and the
// current entity may change between them.
int VHsdc_MakeCapacityText(VHkrn_parserContext* c) {
    return MakePartText(c, 0, 5, &W(c)->capacityEntity);
}

int VHsdc_OpenCapacityText(VHkrn_parserContext* c) {
    c->currentEntity = W(c)->capacityEntity;
    return VHsdc_OpenDeclarationEntity(c, 5);
}

int VHsdc_MakeSyntaxText(VHkrn_parserContext* c) {
    if (!MakePartText(c, 11, 6, &W(c)->syntaxEntity)) return 0;
    // The tables are reset only once the entity exists, so a failed allocation leaves them as they
    // were.
    VHsdc_ResetSyntaxTables(c);
    return 1;
}

int VHsdc_OpenSyntaxText(VHkrn_parserContext* c) {
    c->currentEntity = W(c)->syntaxEntity;
    return VHsdc_OpenDeclarationEntity(c, 6);
}

int VHsdc_MakeCoreSyntaxText(VHkrn_parserContext* c) {
    if (!MakePartText(c, 11, 7, nullptr)) return 0;
    // This flag lifts the demand in VHsdc_ApplySyntaxRangeFromBaseSet that characters stand for
    // themselves while SCOPE INSTANCE is in force.
    W(c)->coreSyntax = true;
    return 1;
}

// The core syntax entity is not kept in the work area, so it must still be the current one when
// this is called.
int VHsdc_OpenCoreSyntaxText(VHkrn_parserContext* c) { return VHsdc_OpenDeclarationEntity(c, 7); }

int VHsdc_NewBaseSet(VHkrn_parserContext* c) {
    VHsdc_work* w = W(c);
    void* p;
    if (!VHkrn_ContextAllocate(c, sizeof(VHsdc_baseSet), &p)) return NoMemory(c);
    auto* b = new (p) VHsdc_baseSet{};
    // A character that is its own partner has no case pair. VHsdc_EndBaseSetDescription skips such
    // characters when it sets folds.
    for (int i = 0; i < 256; ++i) b->partner[i] = static_cast<unsigned char>(i);
    // Character 0 is a possible position for the letter, so -1 stands for not yet known.
    b->letterB = -1;
    b->entity = c->currentEntity;
    // Sets are appended, not put in front, because VHsdc_SelectSyntaxBaseSet falls back on the
    // head of the list as the first declared set.
    VHsdc_baseSet** link = &w->baseSets;
    while (*link) link = &(*link)->next;
    *link = b;
    w->current = b;
    w->letterBGiven = false;
    return 1;
}

// Opens the built-in text under kind 4, the same kind as a base set's own description, so it is
// read in the same way. Its piece and entity live in the work area because the open input still
// refers to them after this function returns.
void VHsdc_OpenBuiltinDescription(VHkrn_parserContext* c) {
    VHsdc_work* w = W(c);
    const char* text = BuiltinDescription();
    w->builtinPiece = VHkrn_textPiece{nullptr, 0, reinterpret_cast<const unsigned char*>(text),
                                      std::strlen(text)};
    w->builtinEntity = VHkrn_entity{};
    w->builtinEntity.type = VHkrn_entInternal;
    w->builtinEntity.text = &w->builtinPiece;
    int noMemory, alreadyOpen;
    if (!VHkrn_OpenEntity(c, 4, &w->builtinEntity, &noMemory, &alreadyOpen)) {
        if (noMemory) NoMemory(c);
        return;
    }
    c->input->flags |= VHkrn_inParserText;
}

namespace {

// Describes base characters descStart.. (descCount of them); message
// VHkrn_msgCharacterSetFormat for one described before.
bool Describe(VHkrn_parserContext* c, uint32_t cls) {
    // A class other than zero marks a character as described. On a repeat the loop stops there:
    // characters before it keep the new class, and the repeated one keeps its old class.
    VHsdc_work* w = W(c);
    VHsdc_baseSet* b = w->current;
    for (uint32_t i = 0; i < w->descCount; ++i) {
        uint32_t ch = w->descStart + i;
        if (b->cls[ch] != 0) {
            VHkrn_RaiseError(c, VHkrn_msgCharacterSetFormat);
            return false;
        }
        b->cls[ch] = cls;
        ++b->described;
    }
    return true;
}

}  // namespace

// Classes 0 and 1 are control and special, and any other number gives capital letters. Digits and
// small letters have their own functions because they carry a value as well.
void VHsdc_DescribeBaseCharacters(VHkrn_parserContext* c, uint32_t cls) {
    uint32_t v = cls == 0 ? kControl : cls == 1 ? kSpecial : kUpper;
    Describe(c, v);
}

void VHsdc_DescribeTab(VHkrn_parserContext* c) {
    VHsdc_work* w = W(c);
    // Only the graphic is set and the class stays zero, so a later row such as "0 32 control" can
    // cover position 9 without counting as a repeat.
    w->current->graphic[w->descStart] = 9;
    ++w->current->described;
}

// Leaves the class alone, since the same position is also described by the row for capital
// letters. A position already found through a literal 'B' is kept. A second such row in the same
// base set is an error.
void VHsdc_DescribeLetterB(VHkrn_parserContext* c) {
    VHsdc_work* w = W(c);
    if (w->letterBGiven) {
        VHkrn_RaiseError(c, VHkrn_msgCharacterSetFormat);
        return;
    }
    w->letterBGiven = true;
    if (w->current->letterB < 0) w->current->letterB = static_cast<int>(w->descStart);
    ++w->current->described;
}

void VHsdc_DescribeDigits(VHkrn_parserContext* c, uint32_t value) {
    VHsdc_work* w = W(c);
    // The first two tests keep the sum small enough not to wrap. Ten digits from value 0 give 10
    // and pass, while ten digits from value 1 give 11 and are refused.
    if (value > 9 || w->descCount > 10 || value + w->descCount > 10) {
        VHkrn_RaiseError(c, VHkrn_msgCharacterSetFormat);
        return;
    }
    if (!Describe(c, kDigit)) return;
    for (uint32_t i = 0; i < w->descCount; ++i)
        w->current->digit[w->descStart + i] = static_cast<unsigned char>(value + i);
}

// Gives each small letter its capital partner, counted up from the given number. The pairs become
// folds only in VHsdc_EndBaseSetDescription, when the document characters are known.
void VHsdc_DescribeLowerCaseLetters(VHkrn_parserContext* c, uint32_t partner) {
    VHsdc_work* w = W(c);
    if (partner > 255 || partner + w->descCount > 256) {
        VHkrn_RaiseError(c, VHkrn_msgCharacterSetFormat);
        return;
    }
    if (!Describe(c, kLower)) return;
    VHsdc_baseSet* b = w->current;
    for (uint32_t i = 0; i < w->descCount; ++i) {
        uint32_t ch = w->descStart + i;
        b->partner[ch] = static_cast<unsigned char>(partner + i);
        // The first six small letters and their partners also get the digit values 10 to 15. With
        // "97 26 lcletter 65", 97 and 65 get 10, 102 and 70 get 15, and 103 gets none.
        if (w->lowerCaseLetters < 6) {
            b->digit[ch] = static_cast<unsigned char>(10 + w->lowerCaseLetters);
            b->digit[partner + i] = static_cast<unsigned char>(10 + w->lowerCaseLetters);
            ++w->lowerCaseLetters;
        }
    }
}

// Takes one character of a literal per call, with literalCount giving its distance from descStart.
// A zero is dropped and does not move the position.
void VHsdc_DescribeGraphic(VHkrn_parserContext* c, uint32_t character) {
    VHsdc_work* w = W(c);
    if (character == 0) return;
    // Characters that would fall beyond 255 are still counted but not stored.
    if (w->descStart + w->literalCount > 255) {
        ++w->literalCount;
        return;
    }
    uint32_t ch = w->descStart + w->literalCount++;
    w->current->graphic[ch] = static_cast<unsigned char>(character);
    ++w->current->described;
    // With a literal starting at 64, its third character 'B' lands on 64 + 2 = 66, which becomes
    // the position of the letter. An explicit row seen earlier takes precedence.
    if (character == 'B' && w->current->letterB < 0 && !w->letterBGiven)
        w->current->letterB = static_cast<int>(ch);
}

// ---------------------------------------------------------------------------
// Document character set

void VHsdc_RangeFirst(VHkrn_parserContext* c) {
    // Reads the first number of a range and sets a length of one. The count or the end that may
    // follow only adjusts it. A length of zero tells the later steps to do nothing.
    VHsdc_work* w = W(c);
    uint32_t v;
    if (!VHsdc_TokenNumber(c, &v)) {
        w->rangeCount = 0;
        VHkrn_RaiseError(c, VHkrn_msgCharacterNumberTooLarge);
        return;
    }
    if (v <= 255) {
        w->rangeStart = v;
        w->rangeCount = 1;
    } else {
        // A start above 255 raises no error here. The range is merely emptied, and the steps that
        // follow pass over it.
        w->rangeCount = 0;
    }
}

void VHsdc_RangeCount(VHkrn_parserContext* c) {
    VHsdc_work* w = W(c);
    uint32_t v;
    if (!VHsdc_TokenNumber(c, &v)) {
        w->rangeCount = 0;
        VHkrn_RaiseError(c, VHkrn_msgCharacterNumberTooLarge);
        return;
    }
    // A range already emptied stays empty, since rangeStart was not set for it.
    if (w->rangeCount == 0) return;
    // The sum is taken in 64 bits so that a huge count cannot wrap. Start 250 with count 10 gives
    // 260, above 256, so the length is cut to 6 and the range ends at 255.
    w->rangeCount = static_cast<uint64_t>(w->rangeStart) + v <= 256 ? v : 256 - w->rangeStart;
}

void VHsdc_RangeEnd(VHkrn_parserContext* c) {
    VHsdc_work* w = W(c);
    uint32_t e;
    if (!VHsdc_TokenNumber(c, &e)) {
        w->rangeCount = 0;
        VHkrn_RaiseError(c, VHkrn_msgCharacterNumberTooLarge);
        return;
    }
    // The end is inclusive: 48 to 57 gives 10 characters. An end before the start gives an empty
    // range, and an end above 255 is cut to 255.
    if (w->rangeCount == 0) return;
    if (e < 256)
        w->rangeCount = w->rangeStart > e ? 0 : e - w->rangeStart + 1;
    else
        w->rangeCount = 256 - w->rangeStart;
}

// Reads a token such as "48-57" as a range. It returns 0 with nothing changed when the token
// doesn't have digits on both sides of one dash, so the caller can treat it as something else.
int VHsdc_NumberTokenRange(VHkrn_parserContext* c) {
    unsigned char* start = c->input->tokenStart;
    unsigned char* end = c->input->scan;
    unsigned char* dash = start;
    while (dash < end && *dash >= '0' && *dash <= '9') ++dash;
    // The middle test refuses "48-", which has no second number.
    if (dash == start || dash + 1 >= end || *dash != '-') return 0;
    for (unsigned char* p = dash + 1; p < end; ++p)
        if (*p < '0' || *p > '9') return 0;
    unsigned char* scan = c->input->scan;
    // The token bounds are narrowed to one number at a time, because VHsdc_RangeFirst and
    // VHsdc_RangeEnd read whatever lies between them.
    c->input->scan = dash;
    VHsdc_RangeFirst(c);
    c->input->tokenStart = dash + 1;
    c->input->scan = scan;
    // The second number is read only while no event is pending, so an error raised for the first
    // is not followed by another.
    if (c->event == 0) VHsdc_RangeEnd(c);
    // The whole token is put back for the caller. The end of the scan was already restored above.
    c->input->tokenStart = start;
    return 1;
}

// Reports only the first character described before and does not shorten the range. The describing
// functions skip such characters themselves, so the earlier description stands.
void VHsdc_CheckRangeUndescribed(VHkrn_parserContext* c) {
    VHsdc_work* w = W(c);
    for (uint32_t i = 0; i < w->rangeCount; ++i)
        if (Rec(c, w->rangeStart + i).kind != SDC_UNDESCRIBED) {
            c->charNumber = w->rangeStart + i;
            VHkrn_RaiseError(c, VHkrn_msgCharacterDescribedTwice);
            return;
        }
}

void VHsdc_DescribeRangeFromBaseSet(VHkrn_parserContext* c) {
    VHsdc_work* w = W(c);
    if (w->rangeCount == 0) return;  // a range out of bounds is passed over
    uint32_t base;
    if (!VHsdc_TokenNumber(c, &base) || base > 255) {
        VHkrn_RaiseError(c, VHkrn_msgCharacterNumberTooLarge);
        return;
    }
    uint32_t count = w->rangeCount;
    if (base + count > 256) {
        // When the document may have character numbers above 255, the part that runs out of the
        // base set is dropped: base 200 with count 100 keeps 56. Otherwise it is an error and
        // nothing is described.
        if (c->maxCharNumber > 255) {
            count = 256 - base;
        } else {
            VHkrn_RaiseError(c, VHkrn_msgCharacterNumberTooLarge);
            return;
        }
    }
    VHsdc_baseSet* b = w->current;
    if (!b) return;
    VHkrn_syntax* s = Doc(c);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t d = w->rangeStart + i, bc = base + i;
        VHsdc_characterRecord& r = Rec(c, d);
        if (r.kind != SDC_UNDESCRIBED) continue;
        r.kind = SDC_SGML;
        // The class bits are copied straight into the record's flags, so the class constants above
        // must keep agreeing with the flag bits of the syntax.
        r.flags = b->cls[bc];
        // Each character folds to itself until the base set is complete, since its partner may be
        // described by a later range.
        r.fold = d;
        r.digit = b->digit[bc];
        // Counts how many document characters share this base character and remembers the first.
        // Later steps trust firstDocument only where the count is exactly 1.
        if (++b->count[bc] == 1) b->firstDocument[bc] = static_cast<unsigned char>(d);
        // The blank character of the syntax is the document character that stands for the letter
        // B. If several do, the last one described stays.
        if (b->letterB == static_cast<int>(bc)) s->blank = static_cast<unsigned char>(d);
    }
}

void VHsdc_DescribeRangeUnused(VHkrn_parserContext* c) {
    VHsdc_work* w = W(c);
    for (uint32_t i = 0; i < w->rangeCount; ++i) {
        VHsdc_characterRecord& r = Rec(c, w->rangeStart + i);
        if (r.kind == SDC_UNDESCRIBED) r.kind = SDC_NONSGML;
    }
}

int VHsdc_DescribeRangeByLiteral(VHkrn_parserContext* c) {
    VHsdc_work* w = W(c);
    void* p = nullptr;
    // One copy of the literal serves the whole range. It is allocated with the syntax because the
    // records pointing to it belong there, and before any record changes. An empty literal leaves
    // a null description, which later matches nothing.
    if (c->text.length && !VHsdc_SyntaxAllocate(c, Doc(c), c->text.length, &p)) return NoMemory(c);
    if (p) std::memcpy(p, c->text.start, c->text.length);
    for (uint32_t i = 0; i < w->rangeCount; ++i) {
        VHsdc_characterRecord& r = Rec(c, w->rangeStart + i);
        if (r.kind != SDC_UNDESCRIBED) continue;
        r.kind = SDC_SGML;
        r.description = static_cast<unsigned char*>(p);
        r.descriptionLength = c->text.length;
    }
    return 1;
}

int VHsdc_EndBaseSetDescription(VHkrn_parserContext* c) {
    VHsdc_work* w = W(c);
    VHsdc_baseSet* b = w->current;
    if (!b) return 1;
    // A fold is set only when the letter and its partner each stand for exactly one document
    // character. If 97 and 65 are both described as themselves, document character 97 folds to 65.
    for (int bc = 0; bc < 256; ++bc) {
        unsigned char pc = b->partner[bc];
        if (pc != bc && b->count[bc] == 1 && b->count[pc] == 1)
            Rec(c, b->firstDocument[bc]).fold = b->firstDocument[pc];
    }
    // Bit 32 is in the class of special characters, digits and letters but not of controls. Each
    // character bearing it must have exactly one document character, and the error names the base
    // number, not a document number.
    for (int bc = 0; bc < 256; ++bc)
        if ((b->cls[bc] & 32) && b->count[bc] != 1) {
            c->charNumber = static_cast<uint32_t>(bc);
            VHkrn_RaiseError(c, VHkrn_msgBaseCharacterDocumentMeaning);
            return 0;
        }
    return 1;
}

int VHsdc_EndDocumentCharset(VHkrn_parserContext* c) {
    VHsdc_work* w = W(c);
    // Characters left without a description count as not used in the document, just like those
    // declared unused.
    for (int d = 0; d < 256; ++d)
        if (Rec(c, d).kind == SDC_UNDESCRIBED) Rec(c, d).kind = SDC_NONSGML;
    static const char kMinimum[] =
        "'()+,-./0123456789:=?ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    // Each of these characters must appear as a graphic in some base set and stand there for
    // exactly one document character. The first one that doesn't is reported, and the search ends.
    for (const char* m = kMinimum; *m; ++m) {
        bool found = false;
        for (VHsdc_baseSet* b = w->baseSets; b && !found; b = b->next)
            for (int bc = 0; bc < 256 && !found; ++bc)
                if (b->graphic[bc] == static_cast<unsigned char>(*m) && b->count[bc] == 1)
                    found = true;
        if (!found) {
            c->charNumber = static_cast<unsigned char>(*m);
            VHkrn_RaiseError(c, VHkrn_msgSignificantCharacterNotInBaseSet);
            return 0;
        }
    }
    return 1;
}

// ---------------------------------------------------------------------------
// Syntax-reference character set

void VHsdc_SelectSyntaxBaseSet(VHkrn_parserContext* c) {
    VHsdc_work* w = W(c);
    w->irvBaseSet = false;
    VHsdc_baseSet* found = VHsdc_FindBaseSet(c);
    w->syntaxBase = found;
    bool raised = false;
    // When the instance has a syntax of its own, only this one public identifier is accepted. Any
    // other raises an error, and the warning below is then withheld so that one fault gives one
    // message.
    if (c->documentSyntax != c->dtdSyntax) {
        if (!VHsdc_TextEquals(
                c->text.start, c->text.length,
                "ISO 646-1983//CHARSET International Reference Version (IRV)//ESC 2/5 4/0")) {
            VHkrn_RaiseError(c, VHkrn_msgInstanceScopeSyntaxCharset);
            raised = true;
        } else if (found) {
            w->irvBaseSet = true;
        }
    }
    ++w->syntaxBaseCount;
    if (!found && !raised) {
        // An unknown first base set is replaced by the first one of the document character set. An
        // unknown later one leaves no base set, so its ranges are marked as described but get no
        // graphic or document character.
        if (w->syntaxBaseCount == 1) w->syntaxBase = w->baseSets;
        VHkrn_RaiseWarning(c, VHkrn_msgSyntaxBaseSetUnused);
    }
}

// Bit 16 of a syntax character's flags means described. Only the first repeat is reported, and the
// describing functions leave that character as it was.
void VHsdc_CheckSyntaxRangeUndescribed(VHkrn_parserContext* c) {
    VHsdc_work* w = W(c);
    for (uint32_t i = 0; i < w->rangeCount; ++i)
        if (w->sc[w->rangeStart + i].flags & 16) {
            c->charNumber = w->rangeStart + i;
            VHkrn_RaiseError(c, VHkrn_msgSyntaxCharacterDescribedTwice);
            return;
        }
}

void VHsdc_ApplySyntaxRangeFromBaseSet(VHkrn_parserContext* c) {
    VHsdc_work* w = W(c);
    if (w->rangeCount == 0) return;
    uint32_t base;
    if (!VHsdc_TokenNumber(c, &base) || base > 255) {
        VHkrn_RaiseError(c, VHkrn_msgCharacterNumberTooLarge);
        return;
    }
    uint32_t count = w->rangeCount;
    // Here the excess is simply cut off, without the error that the document character set can
    // give.
    if (base + count > 256) count = 256 - base;
    // A separate instance syntax, outside its core syntax, must describe characters as themselves,
    // starting at 9 or below and ending at 126 or 127. Start 0, base 0 and count 128 pass, and
    // start 9 with count 119 also ends at 127.
    if (w->scopeInstance && w->coreSyntax == false && c->documentSyntax != c->dtdSyntax &&
        !(base == w->rangeStart && base <= 9 &&
          (w->rangeStart + w->rangeCount == 127 || w->rangeStart + w->rangeCount == 128))) {
        VHkrn_RaiseError(c, VHkrn_msgInstanceScopeSyntaxCharset);
        return;
    }
    VHsdc_baseSet* b = w->syntaxBase;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t sch = w->rangeStart + i, bc = base + i;
        VHsdc_syntaxCharacter& r = w->sc[sch];
        if (r.flags & 16) continue;
        r.flags |= 16;
        if (!b) continue;
        // Letters and digits, the classes with bit 8, may not be switched. The flags read here
        // come from SWITCHES, so the switches must be recorded before the ranges are applied.
        if ((r.flags & 3) && (b->cls[bc] & 8)) {
            VHkrn_RaiseError(c, (r.flags & 1) ? VHkrn_msgSwitchFromCharacterClass
                                              : VHkrn_msgSwitchToCharacterClass);
            continue;
        }
        // A character only switched from gives up its own meaning, and its partner supplies one
        // instead. If 47 is switched to 124, the meaning of 124 is added to entry 47 and that of
        // 47 is dropped, so 47 ends up as the document character of 124.
        if ((r.flags & 3) != 1) {
            VHsdc_syntaxCharacter& t = w->sc[r.switched];
            t.count += b->count[bc];
            // The document character is kept only when it is unique. With a total of none or
            // several, the count bars the entry from use as a function character or in the
            // translation.
            if (t.count == 1) t.document = b->firstDocument[bc];
            b->used[bc] = 1;
        }
        // The graphic stays with the character's own number, even when its meaning has moved
        // through a switch.
        r.graphic = b->graphic[bc];
    }
}

int VHsdc_DescribeSyntaxRangeByLiteral(VHkrn_parserContext* c) {
    VHsdc_work* w = W(c);
    for (uint32_t i = 0; i < w->rangeCount; ++i) {
        VHsdc_syntaxCharacter& r = w->sc[w->rangeStart + i];
        if (r.flags & 16) continue;
        r.flags |= 16;
        // Compares the literal with the description of each document character, since two
        // characters are the same here only if their descriptions match byte for byte. The first
        // match is kept, and the count shows whether it was the only one.
        for (int d = 0; d < 256; ++d) {
            const VHsdc_characterRecord& rec = Rec(c, d);
            if (rec.description && VHkrn_TestBytesEqual(rec.description, rec.descriptionLength,
                                                        c->text.start, c->text.length)) {
                if (++r.count == 1) r.document = static_cast<unsigned char>(d);
            }
        }
    }
    return 1;
}

void VHsdc_DescribeSyntaxRangeUnused(VHkrn_parserContext* c) {
    VHsdc_work* w = W(c);
    // Marking them as described is enough: their count is not raised, so nothing can treat them as
    // standing for a document character on that account.
    for (uint32_t i = 0; i < w->rangeCount; ++i) w->sc[w->rangeStart + i].flags |= 16;
}

int VHsdc_CheckSyntaxCharset(VHkrn_parserContext* c) {
    VHsdc_work* w = W(c);
    // Each base letter or digit that the document uses must also have been given to the syntax
    // through this base set. The first one missing is reported by its base number.
    for (VHsdc_baseSet* b = w->baseSets; b; b = b->next)
        for (int bc = 0; bc < 256; ++bc)
            if ((b->cls[bc] & 8) && b->count[bc] && !b->used[bc]) {
                c->charNumber = static_cast<uint32_t>(bc);
                VHkrn_RaiseError(c, VHkrn_msgBaseCharacterSyntaxMeaning);
                return 0;
            }
    return 1;
}

int VHsdc_BuildSyntaxTranslation(VHkrn_parserContext* c) {
    VHsdc_work* w = W(c);
    // The table is indexed by the character as written in the declaration, not by its syntax
    // number. Entries without a unique document character keep the identity, and mapped[] tells
    // the two cases apart.
    for (int s = 0; s < 256; ++s) {
        const VHsdc_syntaxCharacter& r = w->sc[s];
        if (r.graphic && r.count == 1) {
            w->map[r.graphic] = r.document;
            w->mapped[r.graphic] = 1;
        }
    }
    static const char kKeywords[] =
        "-//+//ISO Registration Number CAPACITY CHARSET DOCUMENT DTD ELEMENTS ENTITIES LPD NONSGML "
        "NOTATION SHORTREF SUBDOC SYNTAX TEXT ";
    auto* d = SDC(Doc(c));
    // The reserved words are stored in document characters so that they can be compared directly
    // with document text. The spaces are translated as well, and the last byte of the array is
    // left unwritten.
    for (size_t i = 0; i < sizeof kKeywords - 1 && i < sizeof d->keywords - 1; ++i)
        d->keywords[i] = static_cast<char>(w->map[static_cast<unsigned char>(kKeywords[i])]);
    return 1;
}

namespace {

// The character number just read: false, error VHkrn_msgCharacterNumberTooLarge,
// when it is not one of the 256 characters of the syntax.
bool CharacterNumber(VHkrn_parserContext* c, uint32_t* v) {
    if (VHsdc_TokenNumber(c, v) && *v <= 255) return true;
    VHkrn_RaiseError(c, VHkrn_msgCharacterNumberTooLarge);
    return false;
}

// A character of SWITCHES, named once as a character switched from (flag 1)
// and once as one switched to (flag 2): warning `twice` when it was named so
// before.
bool MarkSwitchedCharacter(VHkrn_parserContext* c, uint32_t flag, VHkrn_messageNumber twice,
                           uint32_t* v) {
    if (!CharacterNumber(c, v)) return false;
    VHsdc_syntaxCharacter& r = W(c)->sc[*v];
    if (r.flags & flag) {
        VHkrn_RaiseWarning(c, twice);
        // The false result keeps the caller from overwriting what the first mention recorded.
        return false;
    }
    r.flags |= flag;
    return true;
}

}  // namespace

void VHsdc_ClearShunnedCharacters(VHkrn_parserContext* c) {
    for (int d = 0; d < 256; ++d) Rec(c, d).flags &= ~(SDC_SHUNNED | SDC_SHUNNED_EXPLICIT);
}

void VHsdc_ShunCharacter(VHkrn_parserContext* c) {
    uint32_t v;
    if (!CharacterNumber(c, &v)) return;
    VHsdc_characterRecord& r = Rec(c, v);
    // Only the explicit flag marks a repeat. A character that has SDC_SHUNNED alone can still be
    // named here without a warning.
    if (r.flags & SDC_SHUNNED_EXPLICIT) {
        c->charNumber = v;
        VHkrn_RaiseWarning(c, VHkrn_msgCharacterShunnedTwice);
        return;
    }
    r.flags |= SDC_SHUNNED | SDC_SHUNNED_EXPLICIT;
}

void VHsdc_SwitchFromCharacter(VHkrn_parserContext* c) {
    uint32_t v;
    // The number is held until VHsdc_SwitchToCharacter reads the second of the pair.
    if (MarkSwitchedCharacter(c, 1, VHkrn_msgSwitchFromCharacterRepeated, &v)) W(c)->switchFrom = v;
}

int VHsdc_CheckSwitchedCharacters(VHkrn_parserContext* c) {
    VHsdc_work* w = W(c);
    for (int ch = 0; ch < 256; ++ch) {
        VHsdc_syntaxCharacter& r = w->sc[ch];
        if (!(r.flags & 1) || (r.flags & 4)) continue;
        r.flags |= 4;  // looked at: reported at most once
        // The first of a pair must be a markup character of the syntax: a name
        // character, a character of a delimiter or a named function. Its
        // meaning now stands on the character of the pair's second number,
        // looked at under that number (the syntax-reference and document
        // numbers agree in the declarations this is used with).
        int second = -1;
        // Searches for the partner backwards, through the link stored on the switched-to
        // character. For the pair 47 and 124, ch is 47 and second becomes 124. A character with no
        // partner is reported like one of the wrong class.
        for (int m = 0; m < 256 && second < 0; ++m)
            if ((w->sc[m].flags & 2) && w->sc[m].switched == ch) second = m;
        if (second >= 0 && (Rec(c, static_cast<unsigned>(second)).flags &
                            (SDC_NAME | SDC_IN_DELIMITER | SDC_NAMED_FUNCTION)))
            continue;
        c->charNumber = static_cast<uint32_t>(ch);
        VHkrn_RaiseError(c, VHkrn_msgSwitchFromCharacterClass);
        return 0;
    }
    return 1;
}

void VHsdc_SwitchToCharacter(VHkrn_parserContext* c) {
    VHsdc_work* w = W(c);
    uint32_t v;
    // The link goes on the second character and points back to the first. Applying a range and
    // checking the switches both rely on this direction.
    if (MarkSwitchedCharacter(c, 2, VHkrn_msgSwitchToCharacterUsed, &v))
        w->sc[v].switched = static_cast<unsigned char>(w->switchFrom);
}

// ---------------------------------------------------------------------------
// Function characters

namespace {

// The character number just read names a function character: it must stand
// once in the syntax-reference character set (error
// VHkrn_msgFunctionCharacterNotUnique, for an added function only when its
// name was taken) and be an SGML character no function has yet (error
// VHkrn_msgFunctionCharacterAssigned).
void CheckFunctionCharacter(VHkrn_parserContext* c, bool added) {
    VHsdc_work* w = W(c);
    // Cleared first, so that after a refusal neither VHsdc_AcceptFunctionCharacter nor
    // VHsdc_AddFunction acts on a character left from an earlier call.
    w->accepted = false;
    uint32_t v;
    if (!CharacterNumber(c, &v)) return;
    const VHsdc_syntaxCharacter& r = w->sc[v];
    if (r.count != 1) {
        if (!added || w->copyLength) {
            c->charNumber = v;
            VHkrn_RaiseError(c, VHkrn_msgFunctionCharacterNotUnique);
        }
        return;
    }
    // Giving a character a function changes its kind from SDC_SGML, which is how a second function
    // for it is noticed here.
    if (Rec(c, r.document).kind != SDC_SGML) {
        c->charNumber = r.document;
        VHkrn_RaiseError(c, VHkrn_msgFunctionCharacterAssigned);
        return;
    }
    w->accepted = true;
    // From here on the number is a document character, already translated from the syntax number
    // that was read.
    w->acceptedChar = r.document;
}

}  // namespace

void VHsdc_SetFunctionCharacter(VHkrn_parserContext* c) { CheckFunctionCharacter(c, false); }

void VHsdc_AcceptFunctionCharacter(VHkrn_parserContext* c, uint32_t kind) {
    VHsdc_work* w = W(c);
    if (!w->accepted) return;
    VHkrn_syntax* s = Doc(c);
    VHsdc_characterRecord& r = Rec(c, w->acceptedChar);
    r.kind = kind;
    // These are the same two bits as kSpecial, so the character counts as special even if its base
    // set gave it no such class.
    r.flags |= 0x120;
    unsigned char ch = static_cast<unsigned char>(w->acceptedChar);
    if (kind == SDC_RE)
        s->re = ch;
    else if (kind == SDC_RS)
        s->rs = ch;
    else
        s->space = ch;
    // The acceptance is used up, so a second call without a new check does nothing.
    w->accepted = false;
}

// Returns 1 for a name that can be added, 0 after an error, and 2 when the name is already known
// but the token is the keyword NAMING. The name is copied before the checks because
// VHsdc_AddFunction takes it from w->copy.
int VHsdc_CheckAddedFunctionName(VHkrn_parserContext* c) {
    VHsdc_work* w = W(c);
    VHkrn_inputEntity* in = c->input;
    size_t n = static_cast<size_t>(in->scan - in->tokenStart);
    if (n > c->text.capacity) n = c->text.capacity;
    std::memcpy(w->copy, in->tokenStart, n);
    w->copyLength = n;
    uint32_t ch;
    if (VHsdc_FindFunctionName(Doc(c), w->copy, n, 0, &ch)) {
        if (c->lastToken == VHsdc_ReservedCode("NAMING")) return 2;
        VHkrn_RaiseError(c, VHkrn_msgAddedFunctionNameAssigned);
        return 0;
    }
    static const char* const kFixed[] = {"RE", "RS", "SPACE"};
    for (const char* f : kFixed) {
        size_t k = std::strlen(f);
        bool equal = k == n;
        // Clearing bit 0x20 ignores the case of letters, so "re" and "Re" are both refused: 'r' is
        // 114, and 114 - 32 is 82, 'R'.
        for (size_t i = 0; equal && i < n; ++i)
            if ((w->copy[i] & ~0x20u) != static_cast<unsigned char>(f[i])) equal = false;
        if (equal) {
            VHkrn_RaiseError(c, VHkrn_msgAddedFunctionNameReserved);
            return 0;
        }
    }
    return 1;
}

void VHsdc_SetAddedFunctionCharacter(VHkrn_parserContext* c) { CheckFunctionCharacter(c, true); }

int VHsdc_AddFunction(VHkrn_parserContext* c) {
    VHsdc_work* w = W(c);
    // A refused character or an empty name is passed over as success, since the refusal has been
    // dealt with already and reading can go on.
    if (!w->accepted || w->copyLength == 0) return 1;
    uint32_t kind = w->keyword;
    if (!VHsdc_AddFunctionName(c, Doc(c), w->acceptedChar, kind, 0, w->copy, w->copyLength))
        return NoMemory(c);
    if (kind == SDC_MSICHAR) w->msiDefined = true;
    if (kind == SDC_MSOCHAR) w->msoDefined = true;
    w->accepted = false;
    return 1;
}

void VHsdc_SetNamecaseGeneral(VHkrn_parserContext* c) {
    VHkrn_syntax* s = Doc(c);
    s->flags |= VHkrn_synNamecaseGeneral;
    auto* d = SDC(s);
    // Function names move to the list of their folded first character, folded.
    VHsdc_nameNode* all = nullptr;
    // All the names are unlinked before any is put back. Folding them in place could move a name
    // into a list still to be visited, where it would be handled twice.
    for (int ch = 0; ch < 256; ++ch) {
        VHsdc_nameNode* n = d->chars[ch].functionNames;
        d->chars[ch].functionNames = nullptr;
        while (n) {
            VHsdc_nameNode* next = n->next;
            n->next = all;
            all = n;
            n = next;
        }
    }
    bool reported = false;
    while (all) {
        VHsdc_nameNode* n = all;
        all = all->next;
        // Uses the folds as they stand at this moment, so the document character set must be
        // complete before this runs.
        for (size_t i = 0; i < n->length; ++i)
            n->text[i] = static_cast<unsigned char>(d->chars[n->text[i]].fold);
        VHsdc_nameNode** link = &d->chars[n->text[0]].functionNames;
        // The walk to the end of the list serves both to find an equal name and to find where to
        // append. A name that clashes is linked all the same, and only the first clash is
        // reported.
        for (; *link; link = &(*link)->next)
            if (!reported && (*link)->length == n->length &&
                std::memcmp((*link)->text, n->text, n->length) == 0) {
                VHkrn_RaiseError(c, VHkrn_msgAddedFunctionNamesFoldAlike);
                reported = true;
            }
        n->next = nullptr;
        *link = n;
    }
}

// ---------------------------------------------------------------------------
// Naming rules

namespace {

// Relies on the numbering of the kinds: those of function characters must stay at or below
// SDC_SEPCHAR, and the others above it.
bool FunctionKind(uint32_t kind) { return kind <= SDC_SEPCHAR; }

}  // namespace

// Checks the lower-case list and saves it for VHsdc_PairNamingLiterals, because the upper-case
// list read next replaces c->text. Characters that are functions or already name characters are
// refused, and only the first is reported.
void VHsdc_CheckNamingLiteral(VHkrn_parserContext* c, int nameStart) {
    VHsdc_work* w = W(c);
    for (size_t i = 0; i < c->text.length; ++i) {
        unsigned char ch = c->text.start[i];
        const VHsdc_characterRecord& r = Rec(c, ch);
        if (FunctionKind(r.kind) || (r.flags & SDC_NAME)) {
            c->charNumber = ch;
            VHkrn_RaiseError(c, nameStart ? VHkrn_msgLcnmstrtClass : VHkrn_msgLcnmcharClass);
            break;
        }
    }
    // The list is saved even after an error, so the comparison of lengths still sees what was
    // written.
    std::memcpy(w->copy, c->text.start, c->text.length);
    w->copyLength = c->text.length;
}

void VHsdc_PairNamingLiterals(VHkrn_parserContext* c, int nameStart) {
    VHsdc_work* w = W(c);
    // The lists pair up by position, so unequal lengths leave no sound pairing and nothing is
    // changed.
    if (w->copyLength != c->text.length) {
        VHkrn_RaiseError(
            c, nameStart ? VHkrn_msgNameStartListsDiffer : VHkrn_msgNameCharacterListsDiffer);
        return;
    }
    uint32_t add = SDC_NAME | (nameStart ? uint32_t{SDC_NAMESTART} : 0u);
    // Functions and letters cannot be given a naming class again. A name start character is
    // refused in the list of name characters but may recur as the upper-case form in the name
    // start list.
    auto acceptable = [&](const VHsdc_characterRecord& r) {
        return !FunctionKind(r.kind) && !(r.flags & SDC_LETTER) &&
               (nameStart || !(r.flags & SDC_NAMESTART));
    };
    bool error = false;
    uint32_t warning = 0;
    for (size_t i = 0; i < c->text.length; ++i) {
        unsigned char lc = w->copy[i], uc = c->text.start[i];
        VHsdc_characterRecord& ur = Rec(c, uc);
        bool ucOk = acceptable(ur);
        if (!ucOk && !error) {
            c->charNumber = uc;
            VHkrn_RaiseError(c, nameStart ? VHkrn_msgUcnmstrtClass : VHkrn_msgUcnmcharClass);
            error = true;
        }
        // Read before the flags change: the upper-case character may itself be the lower-case half
        // of an earlier pair, which draws a warning.
        bool ucWasLower = (ur.flags & SDC_LOWER) != 0;
        if (ucOk) ur.flags |= add;
        VHsdc_characterRecord& lr = Rec(c, lc);
        // A character paired with itself, such as '-' with '-', is done once its own flags are
        // set. It gets no lower-case flag and no new fold.
        if (lc == uc || !acceptable(lr)) continue;
        if (lr.flags & SDC_NAME) {
            if (!warning)
                warning = nameStart ? VHkrn_msgUcnmstrtPartnerTaken : VHkrn_msgUcnmcharPartnerTaken;
        } else if (ucOk) {
            lr.flags |= add | SDC_LOWER;
            // Takes the partner's fold rather than the partner itself, so a partner that already
            // folds elsewhere leads straight to the final character.
            lr.fold = ur.fold;
            if (ucWasLower && !warning)
                warning = nameStart ? VHkrn_msgUcnmstrtAlreadyNameStart
                                    : VHkrn_msgUcnmcharAlreadyNameCharacter;
        } else {
            // With the upper-case character refused, the lower-case one still becomes a name
            // character but keeps the fold it had.
            lr.flags |= add;
        }
    }
    // One message at most comes out of a list pair, and an error takes the place of a warning.
    if (!error && warning) VHkrn_RaiseWarning(c, warning);
}

void VHsdc_AppendCharacterRange(VHkrn_parserContext* c) {
    VHsdc_work* w = W(c);
    for (uint32_t i = 0; i < w->rangeCount; ++i) {
        // What no longer fits is dropped, and the flag records that the text was cut. The numbers
        // are appended as they are, without translation.
        if (c->text.length >= c->text.capacity) {
            c->flagsB |= VHkrn_flagB_TextCut;
            return;
        }
        c->text.start[c->text.length++] = static_cast<unsigned char>(w->rangeStart + i);
    }
}

// ---------------------------------------------------------------------------
// Literals written in the syntax-reference character set

void VHsdc_CheckLiteralCharacters(VHkrn_parserContext* c) {
    // Each character that has a translation is marked as significant on its document character,
    // not on the character as written. The first one without a translation raises the error and
    // ends the check.
    VHsdc_work* w = W(c);
    for (unsigned char* p = c->input->tokenStart; p < c->input->scan; ++p) {
        if (w->mapped[*p]) {
            Rec(c, w->map[*p]).flags |= SDC_SIGNIFICANT;
        } else {
            c->charNumber = *p;
            VHkrn_RaiseError(c, VHkrn_msgLiteralCharacterNotUnique);
            return;
        }
    }
}

void VHsdc_AppendLiteralText(VHkrn_parserContext* c) {
    VHsdc_work* w = W(c);
    size_t limit = c->currentSyntax->quantities[VHkrn_qLITLEN];
    bool over = false;
    for (unsigned char* p = c->input->tokenStart; p < c->input->scan; ++p) {
        // A character without a translation is appended as it stands. Reporting it is the task of
        // VHsdc_CheckLiteralCharacters.
        unsigned char d = w->mapped[*p] ? w->map[*p] : *p;
        if (!VHkrn_AppendTextChar(c, d, limit)) over = true;
    }
    // Reported once after the loop, however many characters exceeded the limit.
    if (over) VHkrn_RaiseError(c, VHkrn_msgLiteralOverLitlen);
}

void VHsdc_AppendReferencedCharacter(VHkrn_parserContext* c) {
    VHsdc_work* w = W(c);
    // The number is one of the syntax-reference set, so it goes through sc[] and not through
    // map[], which is indexed by graphic. Without exactly one document character behind it,
    // nothing is marked or appended.
    uint32_t n = c->charNumber;
    if (n >= 256) {
        VHkrn_RaiseError(c, VHkrn_msgCharacterNumberTooLarge);
        return;
    }
    const VHsdc_syntaxCharacter& r = w->sc[n];
    if (r.count != 1) {
        VHkrn_RaiseError(c, VHkrn_msgLiteralCharacterNotUnique);
        return;
    }
    Rec(c, r.document).flags |= SDC_SIGNIFICANT;
    if (!VHkrn_AppendTextChar(c, r.document, c->currentSyntax->quantities[VHkrn_qLITLEN]))
        VHkrn_RaiseError(c, VHkrn_msgLiteralOverLitlen);
}
