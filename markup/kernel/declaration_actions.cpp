// Declaration actions: entity and notation records, entity literals and
// external identifiers, formal public identifiers, parameter-entity
// references, and element types named by ELEMENT declarations.
#include <cstring>

#include "markup/kernel/kernel.h"

namespace {

// Copies the current token into the text buffer, folded when the syntax folds entity names, and
// finds or inserts it in the given table. An existing record comes back untouched, so callers must
// test its flags before overwriting it. Null means no record could be made; both callers turn that
// into a memory request.
VHkrn_entity* DeclareEntityRecord(VHkrn_parserContext* c, int table, size_t limit, int* over) {
    const VHkrn_syntax* s = c->currentSyntax;
    VHkrn_inputEntity* in = c->input;
    VHkrn_ResetText(c);
    int fold = (s->flags & VHkrn_synNamecaseEntity) ? 1 : 0;
    VHkrn_AppendTokenText(c, in->tokenStart, in->scan, limit, fold);
    VHkrn_dtd* d = c->dtd;
    VHkrn_nameRecord* r;
    int existed;
    VHkrn_FindOrInsertName(c, sizeof(VHkrn_entity), d, table, &r, &existed, over);
    *over = (c->flagsB & VHkrn_flagB_LimitReported) ? 1 : 0;
    if (r == nullptr) return nullptr;
    // The cast relies on the name record being the head of the entity; sizeof(VHkrn_entity) was
    // passed above so that an inserted record has room for the rest.
    auto* e = reinterpret_cast<VHkrn_entity*>(r);
    if (!existed) {
        e->type = VHkrn_entInternal;
        e->publicTextClass = 12;
        e->flags = VHkrn_entPublicUnavailable |
                   (table == TBL_PARAMETER ? uint32_t{VHkrn_entParameter} : 0u);
        if (table == TBL_GENERAL && (d->defaultEntity->flags & VHkrn_entDeclared)) {
            // Valued from the default entity until it is declared itself.
        }
    }
    return e;
}

// Gives a repeated declaration a scratch entity to fill. The rest of the declaration writes
// through declEntity as usual while the first definition stays intact.
void UseSpare(VHkrn_parserContext* c, uint32_t flags) {
    VHkrn_entity* spare = &c->spareEntity;
    // Fetched before the spare is cleared, so the name survives even if declEntity already points
    // at the spare. The pointer is borrowed from the record, not copied.
    const unsigned char* name = c->declEntity ? c->declEntity->name : nullptr;
    size_t length = c->declEntity ? c->declEntity->nameLength : 0;
    *spare = VHkrn_entity{};
    spare->name = name;
    spare->nameLength = length;
    spare->publicTextClass = 12;
    spare->flags = flags;
    c->declEntity = spare;
}

// Leaves name and flags alone; callers deal with the flags themselves. The pointers are dropped
// without touching what they point at, which matters because VHkrn_ValueUndeclaredEntities lets
// entities share the default entity's text and data attributes.
void ClearEntityDefinition(VHkrn_entity* e) {
    e->type = VHkrn_entInternal;
    e->text = e->otherText = nullptr;
    e->systemId = e->publicId = nullptr;
    e->systemIdLength = e->publicIdLength = 0;
    e->publicTextClass = 12;
    e->notation = nullptr;
    e->dataAttributeCount = 0;
    e->dataAttributes = nullptr;
}

// Entity characters are charged to the capacity counters only while this holds.
bool InDtd(VHkrn_parserContext* c) { return !(c->flagsA & FA_INSTANCE_MODE); }

}  // namespace

// Returns 0 only when memory is short. A redeclaration returns 1 with a warning and sends the
// remaining declaration to the spare entity, so the first declaration wins and is counted once.
int VHkrn_DeclareGeneralEntityName(VHkrn_parserContext* c) {
    int over;
    VHkrn_entity* e =
        DeclareEntityRecord(c, TBL_GENERAL, c->currentSyntax->quantities[VHkrn_qNAMELEN], &over);
    if (e == nullptr) {
        VHkrn_NeedMemory(c);
        return 0;
    }
    c->declEntity = e;
    if (e->flags & VHkrn_entDeclared) {
        UseSpare(c, VHkrn_entPublicUnavailable);
        VHkrn_RaiseWarning(c, VHkrn_msgGeneralEntityRedeclared);
        return 1;
    }
    // Read before the flags are assigned afresh below. The assignment drops leftover identifier
    // flags, and this bit is the one carried over by hand.
    bool fromDefault = (e->flags & VHkrn_entFromDefault) != 0;
    ClearEntityDefinition(e);
    e->flags = VHkrn_entPublicUnavailable | VHkrn_entDeclared |
               (fromDefault ? uint32_t{VHkrn_entFromDefault} : 0u);
    c->dtd->counters[CAP_GENERAL]++;
    // At most one message is raised here: an overlong name takes precedence over the warning about
    // earlier use through the default entity.
    if (over)
        VHkrn_RaiseError(c, VHkrn_msgNameOverNamelen);
    else if (fromDefault)
        VHkrn_RaiseWarning(c, VHkrn_msgEntityDeclaredAfterDefaultUse);
    return 1;
}

void VHkrn_DeclareDefaultEntityName(VHkrn_parserContext* c) {
    VHkrn_entity* d = c->dtd->defaultEntity;
    if (d->flags & VHkrn_entDeclared) {
        // Cleared first so that UseSpare gives the spare a null name instead of that of whichever
        // entity was declared before.
        c->declEntity = nullptr;
        UseSpare(c, VHkrn_entPublicUnavailable);
        VHkrn_RaiseWarning(c, VHkrn_msgDefaultEntityRedeclared);
        return;
    }
    d->flags |= VHkrn_entDeclared;
    c->dtd->counters[CAP_GENERAL]++;
    c->declEntity = d;
}

int VHkrn_DeclareParameterEntityName(VHkrn_parserContext* c) {
    const VHkrn_syntax* s = c->currentSyntax;
    // The parameter reference delimiter counts towards NAMELEN. With NAMELEN 8 and a one-character
    // delimiter the name may have 7 characters; a delimiter as long as NAMELEN or longer gives 0
    // instead of an unsigned wrap.
    size_t limit = s->quantities[VHkrn_qNAMELEN];
    limit = limit > s->peroLength ? limit - s->peroLength : 0;
    int over;
    VHkrn_entity* e = DeclareEntityRecord(c, TBL_PARAMETER, limit, &over);
    if (e == nullptr) {
        VHkrn_NeedMemory(c);
        return 0;
    }
    c->declEntity = e;
    // A parameter entity counts as declared once its declaration has been
    // read; one already being defined or defined is a duplicate.
    if (e->flags & (VHkrn_entDeclared | VHkrn_entInstanceTable)) {
        // Reached also for an entity whose own declaration is still under way, since that bit is
        // tested together with the declared one. The parameter flag is passed because UseSpare
        // replaces all the flags.
        UseSpare(c, VHkrn_entPublicUnavailable | VHkrn_entParameter);
        VHkrn_RaiseWarning(c, VHkrn_msgParameterEntityRedeclared);
        return 1;
    }
    ClearEntityDefinition(e);
    // Bit 4 marks "declaration under way" for parameter entities (they are
    // never in the instance table).
    e->flags |= VHkrn_entInstanceTable;
    c->dtd->counters[CAP_PARAMETER]++;
    if (over) VHkrn_RaiseError(c, VHkrn_msgParameterEntityNameOverNamelen);
    return 1;
}

// ---------------------------------------------------------------------------
// Entity literals

void VHkrn_StartEntityLiteral(VHkrn_parserContext* c) {
    // Must run before characters are added: it empties the chain, the lengths and the report flags
    // that the later literal functions build on. The entity's type must be set by then, as it
    // decides the bracketing.
    VHkrn_entity* e = c->declEntity;
    e->text = e->otherText = nullptr;
    c->literalLength[0] = c->literalLength[1] = 0;
    c->flagsA &= ~(FA_LITLEN_REPORTED | FA_LITLEN_PENDING | FA_BRACKETED | FA_TWO_FORMS);
    c->bracket[0] = c->bracket[1] = nullptr;
    const VHkrn_syntax* s = c->dtdSyntax;
    // Index of a delimiter pair in outputDelimiters, start at pair * 2 and end right after it:
    // pair 3 uses entries 6 and 7. With -1, or without a DTD syntax, the text is stored
    // unbracketed.
    int pair = -1;
    switch (e->type) {
    case VHkrn_entStartTag: pair = 0; break;
    case VHkrn_entEndTag: pair = 1; break;
    case VHkrn_entMd: pair = 2; break;
    case VHkrn_entMs: pair = 3; break;
    default: break;
    }
    if (pair >= 0 && s) {
        c->flagsA |= FA_BRACKETED;
        c->bracket[0] = &s->outputDelimiters[pair * 2];
        c->bracket[1] = &s->outputDelimiters[pair * 2 + 1];
        // Both syntaxes are the reference syntax here, so one form serves both.
    }
    VHkrn_ResetText(c);
}

namespace {

// Stores the accumulated text as a piece of the entity's text chain.
int AppendLiteralText(VHkrn_parserContext* c, bool last, bool* overLitlen) {
    VHkrn_entity* e = c->declEntity;
    // The start delimiter joins the first piece, recognised by the still empty chain, and the end
    // delimiter the last. A literal stored in one piece gets both: 5 characters between
    // one-character delimiters make n = 7.
    size_t startLen = 0, endLen = 0;
    if (c->flagsA & FA_BRACKETED) {
        if (e->text == nullptr) startLen = c->bracket[0]->length;
        if (last) endLen = c->bracket[1]->length;
    }
    size_t n = c->text.length + startLen + endLen;
    *overLitlen = false;
    // An empty, unbracketed literal stores no piece, so the entity's text stays null.
    if (n == 0) return 1;
    void* p;
    // Nothing has been changed yet when this fails, neither chain nor buffer nor lengths, so the
    // caller can ask for memory and run the same step again.
    if (!VHkrn_ArenaAllocate(c, sizeof(VHkrn_textPiece) + n, &c->dtd->block, &p)) return 0;
    auto* piece = static_cast<VHkrn_textPiece*>(p);
    // Header and bytes share one allocation, the bytes directly behind the header.
    unsigned char* t = static_cast<unsigned char*>(p) + sizeof(VHkrn_textPiece);
    size_t k = 0;
    if (startLen) {
        std::memcpy(t, c->bracket[0]->text, startLen);
        k += startLen;
    }
    if (c->text.length) {
        std::memcpy(t + k, c->text.start, c->text.length);
        k += c->text.length;
    }
    if (endLen) {
        std::memcpy(t + k, c->bracket[1]->text, endLen);
    }
    piece->next = nullptr;
    // Kind 0 is a run of bytes; VHkrn_AddLiteralCharacter stores kind 1 for a single character
    // number.
    piece->kind = 0;
    piece->text = t;
    piece->length = n;
    VHkrn_textPiece** link = &e->text;
    while (*link) link = &(*link)->next;
    *link = piece;
    // Both forms of the text share one chain, so the head is copied again after each append.
    e->otherText = e->text;
    if (InDtd(c)) c->dtd->counters[CAP_ENTITY_CHARS] += static_cast<uint32_t>(n);
    // n includes any delimiters added above, so these count towards the LITLEN test as well.
    c->literalLength[0] += n;
    c->literalLength[1] += n;
    if (!(c->flagsA & FA_LITLEN_REPORTED) &&
        c->literalLength[0] > c->currentSyntax->quantities[VHkrn_qLITLEN]) {
        c->flagsA |= FA_LITLEN_REPORTED;
        *overLitlen = true;
    }
    // The bytes now live in the chain; leaving them in the buffer would store them again with the
    // next piece.
    VHkrn_ResetText(c);
    return 1;
}

}  // namespace

// Takes one of three routes: a character above 255 without UTF-8 output becomes a piece of its
// own, one above 127 with UTF-8 output is encoded into the text buffer, and the rest enter the
// buffer as they are. Returns 0 only when memory is short.
int VHkrn_AddLiteralCharacter(VHkrn_parserContext* c, uint32_t ch) {
    size_t litlen = c->currentSyntax->quantities[VHkrn_qLITLEN];
    if (ch > 255 && !(c->currentSyntax->flags & VHkrn_synUtf8Output)) {
        bool over;
        // Pending bytes go into the chain first, otherwise the character would end up ahead of
        // text that precedes it. If the allocation after this fails, the repeated step finds the
        // buffer empty and stores nothing twice.
        if (!AppendLiteralText(c, false, &over)) {
            VHkrn_NeedMemory(c);
            return 0;
        }
        void* p;
        if (!VHkrn_ArenaAllocate(c, sizeof(VHkrn_textPiece), &c->dtd->block, &p)) {
            VHkrn_NeedMemory(c);
            return 0;
        }
        // The character number sits in the length field and text is null, so the length of a kind
        // 1 piece is not a byte count. The counters below therefore add 1 and not the length.
        auto* piece = static_cast<VHkrn_textPiece*>(p);
        *piece = VHkrn_textPiece{nullptr, 1, nullptr, ch};
        VHkrn_textPiece** link = &c->declEntity->text;
        while (*link) link = &(*link)->next;
        *link = piece;
        c->declEntity->otherText = c->declEntity->text;
        if (InDtd(c)) c->dtd->counters[CAP_ENTITY_CHARS]++;
        c->literalLength[0]++;
        c->literalLength[1]++;
        if (!(c->flagsA & FA_LITLEN_REPORTED) && (over || c->literalLength[0] > litlen)) {
            c->flagsA |= FA_LITLEN_REPORTED;
            VHkrn_RaiseError(c, VHkrn_msgLiteralOverLitlen);
        }
        return 1;
    }
    if (ch > 127 && (c->currentSyntax->flags & VHkrn_synUtf8Output)) {
        // UTF-8 delivery: the character's bytes join the text.
        unsigned char u[4];
        int n;
        // The ranges give two, three or four bytes. For example 0xE9 becomes C3 A9 (0xE9 >> 6 is
        // 3, the low six bits are 0x29), and 0x20AC becomes E2 82 AC.
        if (ch < 0x800) {
            u[0] = 0xC0 | (ch >> 6);
            u[1] = 0x80 | (ch & 63);
            n = 2;
        } else if (ch < 0x10000) {
            u[0] = 0xE0 | (ch >> 12);
            u[1] = 0x80 | ((ch >> 6) & 63);
            u[2] = 0x80 | (ch & 63);
            n = 3;
        } else {
            u[0] = 0xF0 | (ch >> 18);
            u[1] = 0x80 | ((ch >> 12) & 63);
            u[2] = 0x80 | ((ch >> 6) & 63);
            u[3] = 0x80 | (ch & 63);
            n = 4;
        }
        int ok = VHkrn_AppendTokenText(c, u, u + n, litlen - c->literalLength[0], 0);
        if (!ok && !(c->flagsA & FA_LITLEN_REPORTED)) {
            c->flagsA |= FA_LITLEN_REPORTED;
            VHkrn_RaiseError(c, VHkrn_msgLiteralOverLitlen);
        }
        return 1;
    }
    // Pieces already stored use up part of LITLEN and the buffer may fill only what is left. Once
    // they reach or pass it the limit is 0; the unsigned subtraction alone would wrap to a huge
    // number.
    size_t limit = litlen > c->literalLength[0] ? litlen - c->literalLength[0] : 0;
    if (!VHkrn_AppendTextChar(c, ch, limit) && !(c->flagsA & FA_LITLEN_REPORTED)) {
        c->flagsA |= FA_LITLEN_REPORTED;
        VHkrn_RaiseError(c, VHkrn_msgLiteralOverLitlen);
    }
    return 1;
}

// Stores what is left in the buffer as the last piece, which also adds the end delimiter of a
// bracketed literal. Returns 0 only when memory is short.
int VHkrn_EndEntityLiteral(VHkrn_parserContext* c) {
    bool over;
    if (!AppendLiteralText(c, true, &over)) {
        VHkrn_NeedMemory(c);
        return 0;
    }
    // The pending flag is cleared as it is reported, so a postponed length error comes out once.
    if (over || (c->flagsA & FA_LITLEN_PENDING)) {
        c->flagsA &= ~FA_LITLEN_PENDING;
        VHkrn_RaiseError(c, VHkrn_msgLiteralOverLitlen);
    }
    return 1;
}

// ---------------------------------------------------------------------------
// External identifiers

int VHkrn_ParsePublicIdentifier(const VHkrn_syntax* s, const unsigned char* t, size_t n,
                                uint32_t* textClass, uint32_t* unavailable, uint32_t* message) {
    *textClass = 12;
    *unavailable = 0;
    *message = 0;
    // The keyword area holds "-//" at 0, "+//" at 3, the 24-byte registration prefix at 6 and the
    // class keywords from 30. Tracing "-//Owner//DTD Book//EN", with DTD among the classes: owner
    // from 3 to 8, class at 10, description from 14 to 18, language from 20 to the end at 22. A
    // failure returns 0 with a message, though the class and availability may already be set by
    // then.
    const char* kw = s->publicTextKeywords;
    // The length test comes first, so the comparison stays inside the n bytes of the identifier,
    // which needs no terminating null.
    auto matchAt = [&](size_t at, const char* k, size_t len) {
        return at + len <= n && std::memcmp(t + at, k, len) == 0;
    };
    // Returns n when there is no further pair. A pair found starts at n - 2 at the latest, so
    // stepping over it by 2 cannot pass the end.
    auto findSlashes = [&](size_t from) -> size_t {
        for (size_t i = from; i + 1 < n; ++i)
            if (t[i] == '/' && t[i + 1] == '/') return i;
        return n;
    };
    size_t pos;
    bool isoSpecial = false;
    // The order matters for the ISO forms: the long prefix begins with the same three letters, so
    // testing the short one first would hide it and isoSpecial would stay false.
    if (matchAt(0, kw, 3))
        pos = 3;  // "-//"
    else if (matchAt(0, kw + 3, 3))
        pos = 3;  // "+//"
    else if (matchAt(0, kw + 6, 24)) {
        pos = 24;
        isoSpecial = true;
    }  // "ISO Registration Number "
    else if (matchAt(0, kw + 6, 3))
        pos = 3;  // "ISO"
    else {
        *message = VHkrn_msgOwnerIdentifierInvalid;
        return 0;
    }
    size_t ownerEnd = findSlashes(pos);
    if (ownerEnd == n) {
        *message = VHkrn_msgOwnerIdentifierInvalid;
        return 0;
    }
    pos = ownerEnd + 2;
    // The class keywords follow the owner prefixes in the keyword area.
    const char* classes = kw + 30;
    uint32_t cls = 12;
    bool found = false;
    const char* k = classes;
    // Each of the 13 keywords must be followed by a space in the table, since the search result is
    // used without a null test.
    for (uint32_t i = 0; i < 13 && !found; ++i) {
        const char* sp = std::strchr(k, ' ');
        // The space is part of the match, so a keyword cannot match the beginning of a longer
        // word, and pos lands directly on what follows the space.
        size_t len = static_cast<size_t>(sp - k) + 1;
        if (matchAt(pos, k, len)) {
            cls = i;
            pos += len;
            found = true;
        }
        k = sp + 1;
    }
    if (!found) {
        *message = VHkrn_msgPublicTextClassInvalid;
        return 0;
    }
    *textClass = cls;
    // The long registration prefix is accepted only with the class at index 1.
    if (isoSpecial && cls != 1) {
        *message = VHkrn_msgIsoOwnerTextClass;
        return 0;
    }
    // The same "-//" that marks an owner prefix here marks the text as unavailable and is stepped
    // over before the description.
    if (matchAt(pos, kw, 3)) {
        *unavailable = 1;
        pos += 3;
    }
    size_t descEnd = findSlashes(pos);
    if (descEnd == n) {
        *message = VHkrn_msgPublicTextDescriptionUnended;
        return 0;
    }
    pos = descEnd + 2;
    size_t langEnd = findSlashes(pos);
    // Class 1 is exempt from the check; for the others this field must classify as a name. Without
    // further slashes it runs to the end of the identifier.
    if (cls != 1) {
        if (s->classifyNameToken(s, t + pos, langEnd - pos) != T_NAME) {
            *message = VHkrn_msgPublicTextLanguageInvalid;
            return 0;
        }
    }
    // No slashes after the language means there is no display version, and the identifier is
    // complete.
    if (langEnd == n) return 1;
    pos = langEnd + 2;
    // A display version follows, which the classes at these four indexes may not have. For the
    // others it must be the last field.
    if (cls == 0 || cls == 1 || cls == 8 || cls == 11) {
        *message = VHkrn_msgDisplayVersionTextClass;
        return 0;
    }
    if (findSlashes(pos) != n) {
        *message = VHkrn_msgPublicIdentifierExtraSlashes;
        return 0;
    }
    return 1;
}

// The identifier goes to the notation or the entity depending on FA_NOTATION. A null target is
// accepted: after a repeated NOTATION declaration the text is simply not attached to anything.
int VHkrn_SetSystemIdentifier(VHkrn_parserContext* c) {
    unsigned char* text;
    if (!VHkrn_SaveAccumulatedText(c, &c->dtd->block, &text)) {
        VHkrn_NeedMemory(c);
        return 0;
    }
    uint32_t n = static_cast<uint32_t>(c->text.length);
    if (c->flagsA & FA_NOTATION) {
        VHkrn_notation* no = c->notation;
        if (!no) return 1;
        no->systemId = text;
        no->systemIdLength = n;
        no->flags |= 2;
        c->dtd->counters[CAP_NOTATION_CHARS] += n;
    } else if (VHkrn_entity* e = c->declEntity) {
        e->systemId = text;
        e->systemIdLength = n;
        e->flags |= VHkrn_entHasSystemId;
        if (InDtd(c)) c->dtd->counters[CAP_ENTITY_CHARS] += n;
    }
    return 1;
}

int VHkrn_SetPublicIdentifier(VHkrn_parserContext* c) {
    unsigned char* text;
    if (!VHkrn_SaveAccumulatedText(c, &c->dtd->block, &text)) {
        VHkrn_NeedMemory(c);
        return 0;
    }
    uint32_t n = static_cast<uint32_t>(c->text.length);
    uint32_t cls = 12, unavailable = 0, message = 0;
    // An identifier marked as too long is not parsed as a formal one. It is still stored, with
    // class 12 and not marked unavailable.
    bool formal = (c->currentSyntax->flags & VHkrn_synFormal) && !(c->flagsA & FA_PUBLIC_OVER);
    if (formal)
        VHkrn_ParsePublicIdentifier(c->currentSyntax, c->text.start, n, &cls, &unavailable,
                                    &message);
    if (c->flagsA & FA_NOTATION) {
        VHkrn_notation* no = c->notation;
        if (no) {
            no->publicId = text;
            no->publicIdLength = n;
            no->flags |= 4;
            c->dtd->counters[CAP_NOTATION_CHARS] += n;
            if (unavailable)
                no->flags |= 8;
            else
                no->flags &= ~8u;
        }
        if (formal && message == 0 && cls != 8)
            message = VHkrn_msgNotationTextClass;
        else if (formal && cls != 8)
            message = VHkrn_msgNotationTextClass;
    } else if (VHkrn_entity* e = c->declEntity) {
        e->publicId = text;
        e->publicIdLength = n;
        e->flags |= VHkrn_entHasPublicId;
        if (InDtd(c)) c->dtd->counters[CAP_ENTITY_CHARS] += n;
        if (unavailable)
            e->flags |= VHkrn_entPublicUnavailable;
        else
            e->flags &= ~VHkrn_entPublicUnavailable;
        e->publicTextClass = cls;
    }
    // Raised after the identifier has been stored, so a malformed one is reported but kept.
    if (message) VHkrn_RaiseError(c, message);
    return 1;
}

// ---------------------------------------------------------------------------
// References

int VHkrn_ResolveParameterEntityReference(VHkrn_parserContext* c) {
    // The name is looked up straight from the token's bytes in the input, without the text buffer.
    // A result of 1 means currentEntity is set, possibly to a guessed entity; 0 means it is null
    // and the error has been raised.
    VHkrn_inputEntity* in = c->input;
    const unsigned char* name = in->tokenStart;
    size_t n = static_cast<size_t>(in->scan - in->tokenStart);
    VHkrn_entity* e = VHkrn_FindParameterEntity(c, name, n);
    c->currentEntity = e;
    if (e) return 1;
    VHkrn_nameRecord* close =
        c->dtd ? VHkrn_FindClosestName(name, n, VHkrn_NameList(c->dtd, TBL_PARAMETER),
                                       c->currentSyntax, 3)
               : nullptr;
    // A close name is accepted only if its declaration is complete; an entity still being declared
    // does not carry this flag yet. The misspelling is reported, but the reference goes on with
    // the entity found.
    if (close && (reinterpret_cast<VHkrn_entity*>(close)->flags & VHkrn_entDeclared)) {
        c->currentEntity = reinterpret_cast<VHkrn_entity*>(close);
        VHkrn_RaiseError(c, VHkrn_msgParameterEntityNameMisspelled);
        return 1;
    }
    VHkrn_RaiseError(c, VHkrn_msgParameterEntityUndeclared);
    return 0;
}

// Gives every general entity not declared so far the definition of the default entity, or does
// nothing when no default is declared. Text, identifiers and data attributes are shared by
// pointer. The declared flag stays off, so a later declaration is still taken as the first one.
void VHkrn_ValueUndeclaredEntities(VHkrn_parserContext* c) {
    VHkrn_entity* d = c->dtd->defaultEntity;
    if (!(d->flags & VHkrn_entDeclared)) return;
    for (auto* r = VHkrn_NameList(c->dtd, TBL_GENERAL); r; r = r->nextInOrder) {
        auto* e = reinterpret_cast<VHkrn_entity*>(r);
        if (e->flags & VHkrn_entDeclared) continue;
        e->type = d->type;
        // Both bits are cleared before being set again from the default, so values from an earlier
        // run do not linger. The old identifier pointers may remain; the flags tell whether they
        // count.
        e->flags &= ~(VHkrn_entHasSystemId | VHkrn_entHasPublicId);
        e->flags |= VHkrn_entPublicUnavailable;
        if (!VHkrn_IsExternalEntityType(d->type)) {
            e->text = d->text;
            e->otherText = d->otherText;
            e->publicTextClass = 12;
            e->notation = nullptr;
            e->dataAttributeCount = 0;
            e->dataAttributes = nullptr;
        } else {
            if (d->flags & VHkrn_entHasSystemId) {
                e->systemId = d->systemId;
                e->systemIdLength = d->systemIdLength;
                e->flags |= VHkrn_entHasSystemId;
            }
            if (d->flags & VHkrn_entHasPublicId) {
                e->publicId = d->publicId;
                e->publicIdLength = d->publicIdLength;
                e->publicTextClass = d->publicTextClass;
                e->flags |= VHkrn_entHasPublicId;
            }
            // Unavailable was assumed above, so only an available default needs handling.
            if (!(d->flags & VHkrn_entPublicUnavailable)) e->flags &= ~VHkrn_entPublicUnavailable;
            e->notation = d->notation;
            e->dataAttributeCount = d->dataAttributeCount;
            e->dataAttributes = d->dataAttributes;
        }
    }
}

// ---------------------------------------------------------------------------
// Notations

namespace {
// Finds or inserts the notation named by the current token and makes it the context's notation.
// Names fold by the general rule here, not by the entity rule used in DeclareEntityRecord.
VHkrn_notation* DeclareNotation(VHkrn_parserContext* c, int* over) {
    const VHkrn_syntax* s = c->currentSyntax;
    VHkrn_inputEntity* in = c->input;
    VHkrn_ResetText(c);
    int fold = (s->flags & VHkrn_synNamecaseGeneral) ? 1 : 0;
    VHkrn_AppendTokenText(c, in->tokenStart, in->scan, s->quantities[VHkrn_qNAMELEN], fold);
    VHkrn_dtd* d = c->dtd;
    VHkrn_nameRecord* r;
    int existed;
    VHkrn_FindOrInsertName(c, sizeof(VHkrn_notation), d, TBL_NOTATION, &r, &existed, over);
    *over = (c->flagsB & VHkrn_flagB_LimitReported) ? 1 : 0;
    if (r == nullptr) return nullptr;
    auto* n = reinterpret_cast<VHkrn_notation*>(r);
    if (!existed) {
        // Bit 8 is the one VHkrn_SetPublicIdentifier sets for unavailable public text. The ring
        // starts with the notation as its only member, pointing at itself.
        n->flags = 0x08;
        n->attributeRing = n;
    }
    c->notation = n;
    return n;
}
}  // namespace

// For a notation that is merely named: neither the declared bit nor the counter changes, so its
// own declaration may still follow.
int VHkrn_DeclareNotationFromToken(VHkrn_parserContext* c) {
    int over;
    if (!DeclareNotation(c, &over)) {
        VHkrn_NeedMemory(c);
        return 0;
    }
    if (over) VHkrn_RaiseError(c, VHkrn_msgNameOverNamelen);
    return 1;
}

int VHkrn_DeclareNotationName(VHkrn_parserContext* c) {
    int over;
    VHkrn_notation* n = DeclareNotation(c, &over);
    if (!n) {
        VHkrn_NeedMemory(c);
        return 0;
    }
    // Bit 1 means the notation has had its declaration. With a null current notation, the
    // identifier setters leave the first definition as it is.
    if (n->flags & 1) {
        // The declaration is read into nothing.
        c->notation = nullptr;
        VHkrn_RaiseError(c, VHkrn_msgNotationRedeclared);
        return 1;
    }
    // Raising the error does not end the declaration: an overlong name is still marked declared
    // and counted.
    if (over) VHkrn_RaiseError(c, VHkrn_msgNameOverNamelen);
    n->flags |= 1;
    c->dtd->counters[CAP_NOTATIONS]++;
    return 1;
}

// ---------------------------------------------------------------------------
// Element types of an ELEMENT declaration

int VHkrn_DeclareElementFromToken(VHkrn_parserContext* c) {
    int over;
    VHkrn_inputEntity* in = c->input;
    if (!VHkrn_DeclareElementType(c, nullptr, in->tokenStart, in->scan, &over)) {
        VHkrn_NeedMemory(c);
        return 0;
    }
    if (over) VHkrn_RaiseError(c, VHkrn_msgNameOverNamelen);
    return 1;
}

// Inserts the current type into the group in name order: adding B to A, C passes A and stops at C,
// giving A, B, C. Returns 0 if the type is already there. The type must not be on another list
// that uses groupLink, because the link is overwritten.
int VHkrn_AddToDeclarationGroup(VHkrn_parserContext* c) {
    VHkrn_elementType* e = c->declaring;
    VHkrn_elementType** link = &c->group;
    while (*link) {
        if (*link == e) return 0;
        int order = VHkrn_CompareBytes((*link)->name, (*link)->nameLength, e->name, e->nameLength);
        if (order > 0) break;
        link = &(*link)->groupLink;
    }
    e->groupLink = *link;
    *link = e;
    return 1;
}

// Moves the types one by one from the group to rankList as they are declared. On an error it
// returns 0 with the offending type in declaring and on neither list, so another call carries on
// with the next one. The finished list becomes the group again at the end.
int VHkrn_DeclareGroup(VHkrn_parserContext* c) {
    while (VHkrn_elementType* e = c->group) {
        c->group = e->groupLink;
        e->groupLink = nullptr;
        if (e->flags & ET_RANK_STEM) {
            c->declaring = e;
            VHkrn_RaiseError(c, VHkrn_msgRankStemUsedAsElement);
            return 0;
        }
        if (e->flags & ET_DECLARED) {
            c->declaring = e;
            VHkrn_RaiseError(c, VHkrn_msgElementRedeclared);
            return 0;
        }
        e->flags |= ET_DECLARED;
        c->dtd->counters[CAP_ELEMENTS]++;
        // The declared types are kept in their order on the rank list.
        VHkrn_elementType** link = &c->rankList;
        while (*link) link = &(*link)->groupLink;
        *link = e;
    }
    c->group = c->rankList;
    c->rankList = nullptr;
    return 1;
}

int VHkrn_DeclareRankedGroup(VHkrn_parserContext* c) {
    // A name used before as an element type cannot become a rank stem.
    for (VHkrn_elementType** link = &c->group; *link; link = &(*link)->groupLink) {
        VHkrn_elementType* e = *link;
        // A type that is neither new nor already a stem is taken out of the group and reported.
        // Another call scans the group again without it, so each such name gets its own message.
        if (!(e->flags & (ET_NEW | ET_RANK_STEM))) {
            *link = e->groupLink;
            e->groupLink = nullptr;
            c->declaring = e;
            VHkrn_RaiseError(c, VHkrn_msgRankStemUsedAsElement);
            return 0;
        }
    }
    size_t namelen = c->currentSyntax->quantities[VHkrn_qNAMELEN];
    while (VHkrn_elementType* stem = c->group) {
        int over;
        // Creates the type named by stem plus rank suffix. The stem leaves the group only after
        // this has succeeded, so a repeat after a memory failure starts with the same stem.
        if (!VHkrn_DeclareElementType(c, stem, c->rankSuffix, c->rankSuffix + c->rankSuffixLength,
                                      &over)) {
            c->state = c->running;  // nothing was read: the step runs again as it is
            c->event = VHkrn_evNeedMemory;
            return 0;
        }
        VHkrn_elementType* ranked = c->declaring;
        c->group = stem->groupLink;
        stem->groupLink = nullptr;
        // Reported only when the suffix pushes the name over the limit. With NAMELEN 8, a stem of
        // 8 plus a suffix of 1 is reported here; a stem of 9 was too long by itself.
        if (over && stem->nameLength <= namelen) {
            VHkrn_RaiseError(c, VHkrn_msgNameOverNamelen);
            return 0;
        }
        if (ranked->flags & (ET_RANK_STEM | ET_DECLARED)) {
            VHkrn_RaiseError(c, (ranked->flags & ET_RANK_STEM) ? VHkrn_msgRankStemUsedAsElement
                                                               : VHkrn_msgElementRedeclared);
            return 0;
        }
        ranked->flags |= ET_DECLARED;
        c->dtd->counters[CAP_ELEMENTS]++;
        // Marked only once the ranked type has been accepted; from here on the other functions
        // refuse this name as an element type.
        stem->flags |= ET_RANK_STEM;
        ranked->groupLink = nullptr;
        ranked->rankStem = stem;
        ranked->namingStem = stem;
        VHkrn_elementType** link = &c->rankList;
        VHkrn_elementType* last = nullptr;
        while (*link) {
            last = *link;
            link = &(*link)->groupLink;
        }
        *link = ranked;
        // The types of one ranked declaration form one rank group ring.
        if (last) {
            // Inserts behind the last member, whose link leads back to the first. Adding C to the
            // ring A, B makes C point to A and B point to C.
            ranked->rankRing = last->rankRing;
            last->rankRing = ranked;
        } else {
            ranked->rankRing = ranked;
        }
    }
    c->group = c->rankList;
    c->rankList = nullptr;
    return 1;
}

// Closes the group into a ring through modelRing, leaving groupLink as it is. A single type points
// at itself, and an empty group is left alone.
void VHkrn_LinkModelRing(VHkrn_parserContext* c) {
    VHkrn_elementType* first = c->group;
    if (!first) return;
    VHkrn_elementType* e = first;
    while (e->groupLink) {
        e->modelRing = e->groupLink;
        e = e->groupLink;
    }
    e->modelRing = first;
}

void VHkrn_SetGroupFlags(VHkrn_parserContext* c, uint32_t set, uint32_t clear) {
    // Clearing comes before setting, so a bit given in both masks ends up set.
    for (VHkrn_elementType* e = c->group; e; e = e->groupLink) e->flags = (e->flags & ~clear) | set;
}

void VHkrn_SetGroupContent(VHkrn_parserContext* c, uint32_t kind, bool declared) {
    for (VHkrn_elementType* e = c->group; e; e = e->groupLink) {
        e->contentKind = kind;
        if (declared)
            e->flags |= ET_DECLARED_CONTENT;
        else
            e->flags &= ~ET_DECLARED_CONTENT;
    }
}

// Adds the type in declaring to one exception list shared by the whole group, kept in name order.
// An empty group or missing type counts as done. Returns 0 only when memory is short, before
// anything has been linked.
int VHkrn_AddException(VHkrn_parserContext* c, bool inclusion) {
    VHkrn_elementType* first = c->group;
    VHkrn_elementType* named = c->declaring;
    if (!first || !named) return 1;
    if (named->flags & ET_RANK_STEM) {
        VHkrn_RaiseError(c, VHkrn_msgRankStemUsedAsElement);
        return 1;
    }
    // A reference to the first type's own field, so inserting at the front updates that field
    // directly.
    void*& head = inclusion ? first->inclusions : first->exclusions;
    auto** link = reinterpret_cast<VHkrn_elementTypeNode**>(&head);
    while (*link) {
        int order = VHkrn_CompareBytes((*link)->type->name, (*link)->type->nameLength, named->name,
                                       named->nameLength);
        // Since the list is sorted, a repeated name must turn up before the first greater one, and
        // the search can stop there.
        if (order == 0) {
            VHkrn_RaiseError(c, VHkrn_msgExceptionNameRepeated);
            return 1;
        }
        if (order > 0) break;
        link = &(*link)->next;
    }
    void* p;
    if (!VHkrn_ArenaAllocate(c, sizeof(VHkrn_elementTypeNode), &c->dtd->block, &p)) {
        VHkrn_NeedMemory(c);
        return 0;
    }
    auto* node = static_cast<VHkrn_elementTypeNode*>(p);
    node->type = named;
    node->next = *link;
    *link = node;
    // The nodes are shared, but the head changes when the new one goes in front, so it is copied
    // to the other types after each insertion.
    for (VHkrn_elementType* e = first->groupLink; e; e = e->groupLink)
        (inclusion ? e->inclusions : e->exclusions) = head;
    return 1;
}
