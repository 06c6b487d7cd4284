// Capacities, scope, quantities, reserved names, public texts and the
// beginning and completion of a declared syntax.
#include <cstring>
#include <initializer_list>
#include <new>

#include "markup/sgmldecl/sgmldecl.h"

namespace {

// Looked up afresh on each call because VHsdc_BeginInstanceScope and VHsdc_ExchangeSyntaxes change
// which object documentSyntax points to; a pointer kept across either call would go on naming the
// earlier one.
VHkrn_syntax* Doc(VHkrn_parserContext* c) { return c->documentSyntax; }

// The 0 lets a caller ask for memory and leave in one statement. Callers here also return 0 after
// some errors, so 0 alone does not mean that memory ran out.
int NoMemory(VHkrn_parserContext* c) {
    VHkrn_NeedMemory(c);
    return 0;
}

// TOTALCAP must stay first: VHsdc_CheckTotalCapacity takes entry 0 as the total and compares the
// entries from 1 on with it.
const char* const kCapacities[VHkrn_capacityCount] = {
    "TOTALCAP", "ENTCAP",   "ENTCHCAP", "ELEMCAP",  "GRPCAP", "EXGRPCAP",
    "EXNMCAP",  "ATTCAP",   "ATTCHCAP", "AVGRPCAP", "NOTCAP", "NOTCHCAP",
    "IDCAP",    "IDREFCAP", "MAPCAP",   "LKSETCAP", "LKNMCAP"};
const char* const kQuantities[VHkrn_quantityCount] = {
    "ATTCNT", "ATTSPLEN", "BSEQLEN", "DTAGLEN", "DTEMPLEN", "ENTLVL", "GRPCNT", "GRPGTCNT",
    "GRPLVL", "LITLEN",   "NAMELEN", "NORMSEP", "PILEN",    "TAGLEN", "TAGLVL"};
// Only membership counts in this table, since VHsdc_IsReplaceableName drops the position; the
// order is free and the length is taken with sizeof.
const char* const kReplaceable[] = {
    "ANY",     "ATTLIST",  "CDATA",    "CONREF",  "CURRENT", "DEFAULT",  "DOCTYPE",  "ELEMENT",
    "EMPTY",   "ENDTAG",   "ENTITIES", "ENTITY",  "FIXED",   "ID",       "IDLINK",   "IDREF",
    "IDREFS",  "IGNORE",   "IMPLIED",  "INCLUDE", "INITIAL", "LINK",     "LINKTYPE", "MD",
    "MS",      "NAME",     "NAMES",    "NDATA",   "NMTOKEN", "NMTOKENS", "NOTATION", "NUMBER",
    "NUMBERS", "NUTOKEN",  "NUTOKENS", "O",       "PCDATA",  "PI",       "POSTLINK", "PUBLIC",
    "RCDATA",  "RE",       "REQUIRED", "RESTORE", "RS",      "SDATA",    "SHORTREF", "SIMPLE",
    "SPACE",   "STARTTAG", "SUBDOC",   "SYSTEM",  "TEMP",    "USELINK",  "USEMAP"};

// Turns a token code into its reference name and searches the table for that name, so the result
// is a position in the table and not in VHkrn_reservedNames. The code for ENTCAP gives 1 in
// kCapacities and -1 in kQuantities.
int IndexOf(uint32_t code, const char* const* table, int count) {
    if (code < T_RESERVED || code >= T_RESERVED + VHkrn_reservedNameCount) return -1;
    const char* name = VHkrn_reservedNames[code - T_RESERVED];
    for (int i = 0; i < count; ++i)
        if (std::strcmp(table[i], name) == 0) return i;
    return -1;
}

// Spells a reference name in the declared character set, leaving the result in c->text and
// overwriting what was there. A character without a mapping is kept as it is and sets *unmapped,
// which is never cleared here, so the caller must start it at false.
void TranslateReference(VHkrn_parserContext* c, const char* ref, bool* unmapped) {
    VHsdc_work* w = W(c);
    VHkrn_ResetText(c);
    for (const char* p = ref; *p; ++p) {
        unsigned char g = static_cast<unsigned char>(*p);
        if (!w->mapped[g]) *unmapped = true;
        c->text.start[c->text.length++] = w->mapped[g] ? w->map[g] : g;
    }
}

}  // namespace

int VHsdc_CapacityIndex(uint32_t code) { return IndexOf(code, kCapacities, VHkrn_capacityCount); }
int VHsdc_QuantityIndex(uint32_t code) { return IndexOf(code, kQuantities, VHkrn_quantityCount); }
bool VHsdc_IsReplaceableName(uint32_t code) {
    return IndexOf(code, kReplaceable, sizeof kReplaceable / sizeof *kReplaceable) >= 0;
}

// ---------------------------------------------------------------------------
// Beginning and end

int VHsdc_BeginSgmlDeclaration(VHkrn_parserContext* c) {
    // Both steps that can run out of memory come before any change to the context's syntaxes, so a
    // return of 0 leaves the old ones in place.
    if (!VHkrn_ResetTextBuffer(c)) return NoMemory(c);
    VHkrn_syntax* s;
    if (!VHsdc_CreateDeclaredSyntax(c, &s)) return NoMemory(c);
    // The document and DTD pointers each hold a reference of their own, so both are released even
    // when they name one object.
    VHkrn_ReleaseSyntax(c, c->documentSyntax);
    VHkrn_ReleaseSyntax(c, c->dtdSyntax);
    // One reference is for documentSyntax and one for dtdSyntax; VHsdc_BeginInstanceScope takes
    // the first back when it separates the two.
    s->referenceCount = 2;
    c->documentSyntax = c->dtdSyntax = s;
    s->blank = 'B';
    c->sgmlDeclaration = nullptr;
    c->event = VHkrn_evSgmlDeclarationStart;
    return 1;
}

int VHsdc_CompleteDeclaredSyntax(VHkrn_parserContext* c) {
    VHkrn_syntax* doc = c->documentSyntax;
    VHkrn_syntax* dtd = c->dtdSyntax;
    // The two differ once the instance has a syntax of its own. The application information then
    // goes to the DTD's syntax as well, by pointer, so both name the same bytes.
    if (dtd != doc) {
        dtd->appinfo = doc->appinfo;
        dtd->appinfoLength = doc->appinfoLength;
        dtd->flags = (dtd->flags & ~VHkrn_synAppinfo) | (doc->flags & VHkrn_synAppinfo);
        // Features are only switched off here: one stays on in the DTD's syntax only if both have
        // it. On in the DTD's and off in the document's ends as off; the reverse also stays off.
        for (uint32_t bit :
             {VHkrn_synOmittag, VHkrn_synShorttag, VHkrn_synRank, VHkrn_synSubdoc, VHkrn_synFormal})
            if (!(doc->flags & bit)) dtd->flags &= ~bit;
        auto* dd = SDC(doc);
        auto* td = SDC(dtd);
        for (int ch = 0; ch < 256; ++ch) {
            VHsdc_characterRecord& t = td->chars[ch];
            // Letters keep the DTD syntax's own name flags and folding; the other characters take
            // them from the document's syntax.
            if (t.flags & SDC_LETTER) continue;
            const VHsdc_characterRecord& d = dd->chars[ch];
            uint32_t nameFlags = SDC_NAME | SDC_NAMESTART | SDC_LOWER;
            t.flags = (t.flags & ~nameFlags) | (d.flags & nameFlags);
            // A character that is no name character in the document's syntax folds to itself, so
            // no earlier folding is left behind.
            t.fold = (d.flags & SDC_NAME) ? d.fold : static_cast<uint32_t>(ch);
        }
        // Must follow the loop above, so that the records are finished with their merged flags and
        // foldings.
        VHsdc_FinishSyntaxRecords(dtd);
    }
    VHsdc_FinishSyntaxRecords(doc);
    // currentSyntax holds a third kind of reference, counted before the old one is let go so that
    // the order is right even if both are the same object.
    dtd->referenceCount++;
    VHkrn_ReleaseSyntax(c, c->currentSyntax);
    c->currentSyntax = dtd;
    // The first reserved name longer than NAMELEN.
    auto* d = SDC(doc);
    size_t namelen = doc->quantities[VHkrn_qNAMELEN];
    // At most one error is raised, and the result is still 1, so an overlong name does not undo
    // the completion. With NAMELEN 8, a name of 8 characters passes and one of 9 is reported.
    for (int ch = 0; ch < 256; ++ch)
        for (VHsdc_nameNode* n = d->chars[ch].reservedNames; n; n = n->next)
            if (n->length > namelen &&
                static_cast<unsigned>(n->text[0]) == static_cast<unsigned>(ch)) {
                VHkrn_RaiseError(c, VHkrn_msgReservedNameOverNamelen);
                return 1;
            }
    return 1;
}

int VHsdc_ActivateDeclaredSyntax(VHkrn_parserContext* c) {
    if (!VHkrn_ResetTextBuffer(c)) return NoMemory(c);
    c->event = VHkrn_evDeclaredSyntax;
    return 1;
}

// ---------------------------------------------------------------------------
// Scope

int VHsdc_BeginInstanceScope(VHkrn_parserContext* c) {
    VHsdc_work* w = W(c);
    w->scopeInstance = 1;
    // A new syntax is made only while the two pointers are shared; if they are already separate,
    // the existing document syntax is kept.
    if (c->documentSyntax == c->dtdSyntax) {
        VHkrn_syntax* s;
        if (!VHsdc_CreateDeclaredSyntax(c, &s)) return NoMemory(c);
        VHkrn_syntax* old = c->dtdSyntax;
        // A plain decrement is enough, because dtdSyntax still holds the old object; only the
        // document's share is given up.
        old->referenceCount--;
        c->documentSyntax = s;
        auto* from = SDC(old);
        auto* to = SDC(s);
        // Fields are copied one by one so that the reservedNames chains stay with the old syntax.
        // Quantities are not copied either and remain as VHsdc_CreateDeclaredSyntax left them.
        for (int ch = 0; ch < 256; ++ch) {
            to->chars[ch].kind = from->chars[ch].kind;
            to->chars[ch].flags = from->chars[ch].flags;
            to->chars[ch].fold = from->chars[ch].fold;
            to->chars[ch].digit = from->chars[ch].digit;
            to->chars[ch].description = from->chars[ch].description;
            to->chars[ch].descriptionLength = from->chars[ch].descriptionLength;
        }
        s->blank = old->blank;
        std::memcpy(s->capacities, old->capacities, sizeof s->capacities);
        std::memcpy(to->keywords, from->keywords, sizeof to->keywords);
    }
    // Leaves the public identifier of the core syntax in c->text; the length excludes the
    // terminating null.
    static const char kCore[] = "ISO 8879-1986//SYNTAX Core//EN";
    VHkrn_ResetText(c);
    std::memcpy(c->text.start, kCore, sizeof kCore - 1);
    c->text.length = sizeof kCore - 1;
    return 1;
}

// Lets the functions that work on documentSyntax act on the other syntax. Reference counts need no
// change, as each object is still held by one of the two pointers, and a second call restores the
// pointers but not the two cleared flags.
void VHsdc_ExchangeSyntaxes(VHkrn_parserContext* c) {
    VHkrn_syntax* t = c->dtdSyntax;
    c->dtdSyntax = c->documentSyntax;
    c->documentSyntax = t;
    W(c)->mscKept = false;
    W(c)->coreSyntax = false;
}

// Clears the state gathered for one concrete syntax. capacityGiven is not touched, so a capacity
// already specified still counts as specified afterwards.
void VHsdc_ResetSyntaxTables(VHkrn_parserContext* c) {
    VHsdc_work* w = W(c);
    for (int i = 0; i < 256; ++i) {
        w->sc[i] = VHsdc_syntaxCharacter{};
        // Each character starts out standing for itself, while mapped stays 0 to tell this default
        // from a real mapping; TranslateReference depends on the difference.
        w->sc[i].switched = static_cast<unsigned char>(i);
        w->map[i] = static_cast<unsigned char>(i);
        w->mapped[i] = 0;
    }
    std::memset(w->roleNode, 0, sizeof w->roleNode);
    std::memset(w->roleGiven, 0, sizeof w->roleGiven);
    std::memset(w->roleConflict, 0, sizeof w->roleConflict);
    std::memset(w->roleReference, 0, sizeof w->roleReference);
    std::memset(w->derived, 0, sizeof w->derived);
    std::memset(w->derivedConflict, 0, sizeof w->derivedConflict);
    std::memset(w->reservedGiven, 0, sizeof w->reservedGiven);
    std::memset(w->quantityGiven, 0, sizeof w->quantityGiven);
    std::memset(w->shortRefDone, 0, sizeof w->shortRefDone);
    w->mscKept = false;
    w->nestcDeclared = false;
    w->netNode = nullptr;
    w->blankFirst = nullptr;
    w->shortRefCount = 0;
    w->referenceShortRefs = 0;
    w->syntaxBaseCount = 0;
    w->syntaxBase = nullptr;
    w->msiDefined = w->msoDefined = false;
}

// ---------------------------------------------------------------------------
// Capacities and quantities

void VHsdc_SetUnlimitedCapacities(VHkrn_parserContext* c) {
    // TOTALCAP gets the same largest value as the rest, so VHsdc_CheckTotalCapacity finds nothing
    // above it.
    for (uint32_t& cap : Doc(c)->capacities) cap = 0xFFFFFFFFu;
}

void VHsdc_SetCapacityValue(VHkrn_parserContext* c) {
    VHsdc_work* w = W(c);
    uint32_t v;
    // A number that cannot be read leaves the capacity as it was and not marked as given, so a
    // later value still counts as the first.
    if (!VHsdc_TokenNumber(c, &v)) {
        VHkrn_RaiseError(c, VHkrn_msgCapacityNumberTooLarge);
        return;
    }
    uint32_t& cap = Doc(c)->capacities[w->keyword];
    // When a capacity is repeated the larger value wins: 50000 followed by 40000 stays 50000, and
    // a following 60000 replaces it. Each repetition is warned of.
    if (w->capacityGiven[w->keyword]) {
        if (v > cap) cap = v;
        VHkrn_RaiseWarning(c, VHkrn_msgCapacityRespecified);
        return;
    }
    cap = v;
    w->capacityGiven[w->keyword] = 1;
    if (v == 0) VHkrn_RaiseWarning(c, VHkrn_msgCapacityZero);
}

// Handles one excess per call by raising the total to it. With a total of 35000 and later entries
// of 40000 and 50000, the first call sets 40000 and the second 50000, both returning 0; a third
// returns 1.
int VHsdc_CheckTotalCapacity(VHkrn_parserContext* c) {
    uint32_t* caps = Doc(c)->capacities;
    for (int i = 1; i < VHkrn_capacityCount; ++i)
        if (caps[i] > caps[0]) {
            caps[0] = caps[i];
            VHkrn_RaiseError(c, VHkrn_msgTotalcapTooSmall);
            return 0;
        }
    return 1;
}

void VHsdc_SetUnlimitedQuantities(VHkrn_parserContext* c) {
    for (VHkrn_syntax* s : {c->documentSyntax, c->dtdSyntax}) {
        for (int q = 0; q < VHkrn_quantityCount; ++q) {
            // These four are raised to 32768 if they are lower but never reduced, unlike the
            // others, which are overwritten.
            if (q == VHkrn_qBSEQLEN || q == VHkrn_qLITLEN || q == VHkrn_qNAMELEN ||
                q == VHkrn_qPILEN) {
                if (s->quantities[q] < 32768) s->quantities[q] = 32768;
            } else if (q == VHkrn_qNORMSEP) {
                s->quantities[q] = 0;
            } else {
                s->quantities[q] = 0xFFFFFFFFu;
            }
        }
    }
}

void VHsdc_SetQuantityValue(VHkrn_parserContext* c) {
    VHsdc_work* w = W(c);
    uint32_t v;
    if (!VHsdc_TokenNumber(c, &v)) {
        VHkrn_RaiseError(c, VHkrn_msgQuantityNumberTooLarge);
        return;
    }
    int q = static_cast<int>(w->keyword);
    // Once the instance has its own syntax, a quantity may not fall below the current syntax's. If
    // that has 8, a value of 6 is refused and nothing is recorded, while 8 is accepted.
    if (c->documentSyntax != c->dtdSyntax && v < c->currentSyntax->quantities[q]) {
        VHkrn_RaiseError(c, VHkrn_msgInstanceScopeQuantityTooSmall);
        return;
    }
    if (w->quantityGiven[q]) {
        // The larger value is chosen for each syntax separately, since the two may hold different
        // values.
        for (VHkrn_syntax* s : {c->documentSyntax, c->dtdSyntax})
            if (v > s->quantities[q]) s->quantities[q] = v;
        VHkrn_RaiseWarning(c, VHkrn_msgQuantityRespecified);
        return;
    }
    c->documentSyntax->quantities[q] = v;
    c->dtdSyntax->quantities[q] = v;
    w->quantityGiven[q] = 1;
    if (v == 0) VHkrn_RaiseWarning(c, VHkrn_msgQuantityZero);
}

// ---------------------------------------------------------------------------
// Reserved names

int VHsdc_CheckReplacementName(VHkrn_parserContext* c) {
    VHsdc_work* w = W(c);
    VHkrn_syntax* s = Doc(c);
    VHkrn_inputEntity* in = c->input;
    // The replacement is folded before it is compared or stored when general names are folded, so
    // spellings that differ only in case count as the same name.
    int fold = (s->flags & VHkrn_synNamecaseGeneral) ? 1 : 0;
    VHkrn_ResetText(c);
    size_t n = static_cast<size_t>(in->scan - in->tokenStart);
    // The copy is limited to the text buffer, so a longer token is compared and stored cut to its
    // capacity.
    if (n > c->text.capacity) n = c->text.capacity;
    for (size_t i = 0; i < n; ++i)
        c->text.start[i] = fold ? static_cast<unsigned char>(SDC(s)->chars[in->tokenStart[i]].fold)
                                : in->tokenStart[i];
    c->text.length = n;
    uint32_t code = w->keyword;
    for (size_t i = 0; i < VHkrn_reservedNameCount; ++i) {
        char k = VHkrn_reservedNameClasses[i];
        // A replacement may not equal any reference name outside class F, not even the one it is
        // to replace.
        if (k != 'F' && VHsdc_TextEquals(c->text.start, n, VHkrn_reservedNames[i])) {
            VHkrn_RaiseError(c, VHkrn_msgReplacementIsReferenceName);
            return 0;
        }
    }
    uint32_t existing;
    // Both cases refuse the name; the code found only decides whether the message speaks of this
    // same reserved name or of another one.
    if (VHsdc_FindReservedName(s, c->text.start, n, &existing)) {
        VHkrn_RaiseError(c, existing == code ? VHkrn_msgReplacementNameRepeated
                                             : VHkrn_msgReservedNameReplacementRepeated);
        if (existing != code) return 0;
        return 0;
    }
    // Measured against the current syntax, not the one being declared. The error waits until the
    // name has been entered, so that VHsdc_EndReservedNames does not supply the reference name as
    // well.
    bool tooLong = n > c->currentSyntax->quantities[VHkrn_qNAMELEN];
    size_t index = code - T_RESERVED;
    // The first accepted replacement stands; a later one passes through the same checks but is not
    // stored.
    if (!w->reservedGiven[index]) {
        char k = VHkrn_reservedNameClasses[index];
        int ok;
        // These classes name the record end, record start and space characters, so they are
        // entered as function names. The characters are read from the syntax now and must have
        // been set before.
        if (k == 'E' || k == 'S' || k == 'B') {
            uint32_t ch = k == 'E' ? s->re : k == 'S' ? s->rs : s->space;
            uint32_t kind = k == 'E' ? SDC_RE : k == 'S' ? SDC_RS : SDC_SPACE;
            ok = VHsdc_AddFunctionName(c, s, ch, kind, SDC_MINDATA, c->text.start, n);
        } else {
            ok = VHsdc_AddReservedName(c, s, code, c->text.start, n);
        }
        if (!ok) return NoMemory(c);
        w->reservedGiven[index] = 1;
    }
    if (tooLong) {
        VHkrn_RaiseError(c, VHkrn_msgNameOverNamelen);
        return 0;
    }
    return 1;
}

// Gives every name that was not replaced its reference spelling. It can be called again after a 0:
// finished names are marked in reservedGiven and skipped, so the work goes on with the next one.
int VHsdc_EndReservedNames(VHkrn_parserContext* c) {
    VHsdc_work* w = W(c);
    VHkrn_syntax* s = Doc(c);
    for (size_t i = 0; i < VHkrn_reservedNameCount; ++i) {
        char k = VHkrn_reservedNameClasses[i];
        if (k == 'F' || w->reservedGiven[i]) continue;
        bool unmapped = false;
        TranslateReference(c, VHkrn_reservedNames[i], &unmapped);
        int ok;
        if (k == 'E' || k == 'S' || k == 'B') {
            uint32_t ch = k == 'E' ? s->re : k == 'S' ? s->rs : s->space;
            uint32_t kind = k == 'E' ? SDC_RE : k == 'S' ? SDC_RS : SDC_SPACE;
            ok = VHsdc_AddFunctionName(c, s, ch, kind, 0, c->text.start, c->text.length);
        } else {
            ok = VHsdc_AddReservedName(c, s, T_RESERVED + static_cast<uint32_t>(i), c->text.start,
                                       c->text.length);
        }
        if (!ok) return NoMemory(c);
        w->reservedGiven[i] = 1;
        // Tested after the name is stored and marked, so the error is raised once for that name
        // and a further call moves past it.
        if (unmapped) {
            VHkrn_RaiseError(c, VHkrn_msgReferenceReservedNameNotUnique);
            return 0;
        }
    }
    return 1;
}

// ---------------------------------------------------------------------------
// FORMAL and APPINFO

int VHsdc_CheckFormalPublicIdentifiers(VHkrn_parserContext* c) {
    VHsdc_work* w = W(c);
    auto check = [&](VHkrn_entity* e, uint32_t expected, uint32_t message) {
        uint32_t cls, unavailable, parseMessage;
        if (!VHkrn_ParsePublicIdentifier(c->currentSyntax, e->publicId, e->publicIdLength, &cls,
                                         &unavailable, &parseMessage)) {
            // The parser's own message is preferred, and the caller's general one is used when it
            // gives none.
            VHkrn_RaiseError(c, parseMessage ? parseMessage : message);
            return false;
        }
        if (cls != expected) {
            VHkrn_RaiseError(c, message);
            return false;
        }
        return true;
    };
    for (VHsdc_baseSet* b = w->baseSets; b; b = b->next) {
        if (b->checked || !b->entity) continue;
        // Marked before the check, so an identifier that fails is reported once and the next call
        // continues with the remaining texts. The capacity set and the syntax below follow the
        // same rule.
        b->checked = 1;
        if (!check(b->entity, 1, VHkrn_msgBaseSetTextClass)) return 0;
    }
    if (w->capacityEntity && !w->capacityChecked) {
        w->capacityChecked = true;
        if (!check(w->capacityEntity, 0, VHkrn_msgCapacitySetTextClass)) return 0;
    }
    if (w->syntaxEntity && !w->syntaxChecked) {
        w->syntaxChecked = true;
        if (!check(w->syntaxEntity, 11, VHkrn_msgSyntaxTextClass)) return 0;
    }
    return 1;
}

int VHsdc_SetApplicationInfo(VHkrn_parserContext* c) {
    VHkrn_syntax* s = Doc(c);
    void* p = nullptr;
    // Empty text allocates nothing and leaves a null pointer with length 0, yet the flag below is
    // still set; the flag, not the pointer, tells that the information was given.
    if (c->text.length && !VHsdc_SyntaxAllocate(c, s, c->text.length, &p)) return NoMemory(c);
    // The bytes are copied because c->text is working space that other steps overwrite.
    if (p) std::memcpy(p, c->text.start, c->text.length);
    s->appinfo = static_cast<unsigned char*>(p);
    s->appinfoLength = c->text.length;
    s->flags |= VHkrn_synAppinfo;
    return 1;
}
