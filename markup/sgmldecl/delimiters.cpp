// Delimiters and short references of a declared syntax: the reference
// strings and recognition masks of the delimiter roles, registering strings
// in the per-character lists, derived delimiters, and the checks of the DELIM
// section and of SHORTTAG.
#include <cstring>

#include "markup/sgmldecl/sgmldecl.h"

namespace {

constexpr uint32_t kDecl =
    MODE_SUBSET | MODE_SUBSET_DSC | MODE_GROUP | MODE_PARAMS | MODE_SGMLDECL | MODE_PARAMS_MINUS;
constexpr uint32_t kContent = MODE_ELEMENT_CONTENT | MODE_MIXED_CONTENT;

// A role without a name cannot be declared in the DELIM section, since VHsdc_DelimiterRole skips
// it. The mask holds mode bits together with the context flags and the SDC_CLOSES_TAG marker,
// which MatchDelimiter strips before comparing modes.
struct RoleInfo {
    const char* name;
    const char* reference;  // the string of the reference concrete syntax ("" none)
    uint32_t mask;
};

// Indexed by role 19..54. The masks are the recognition modes in which the
// kernel tokenizer recognizes each delimiter.
const RoleInfo kRoles[SDC_ROLE_COUNT] = {
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    {},
    /*19*/ {"AND", "&", kDecl},
    /*20*/
    {"COM", "--",
     MODE_COMMENT | MODE_PARAMS | MODE_SGMLDECL | MODE_PARAMS_MINUS | MODE_BASESET_TEXT},
    /*21*/
    {"CRO", "&#",
     MODE_ATTR_LITERAL | MODE_PROLOG | MODE_ELEMENT_CONTENT | MODE_MIXED_CONTENT |
         MODE_PARAM_LITERAL | MODE_RCDATA_CONTENT | MODE_RCDATA_SECTION | MODE_ENTITY_RCDATA |
         SDC_BEFORE_NAMESTART | SDC_BEFORE_DIGIT},
    /*22*/
    {"DSC", "]",
     MODE_DECL_ATTRS | MODE_SUBSET | MODE_SUBSET_DSC | MODE_PARAMS | MODE_SGMLDECL |
         MODE_PARAMS_MINUS},
    /*23*/
    {"DSO", "[", MODE_SUBSET | MODE_SUBSET_DSC | MODE_PARAMS | MODE_SGMLDECL | MODE_PARAMS_MINUS},
    /*24*/ {"DTGC", "]", MODE_GROUP},
    /*25*/ {"DTGO", "[", MODE_GROUP},
    /*26*/
    {"ERO", "&",
     MODE_ATTR_LITERAL | MODE_PROLOG | MODE_ELEMENT_CONTENT | MODE_MIXED_CONTENT |
         MODE_RCDATA_CONTENT | MODE_RCDATA_SECTION | MODE_ENTITY_RCDATA | SDC_BEFORE_NAMESTART},
    /*27*/
    {"ETAGO", "</",
     MODE_CDATA_CONTENT | MODE_PROLOG | MODE_SUBSET | MODE_SUBSET_DSC | MODE_ELEMENT_CONTENT |
         MODE_MIXED_CONTENT | MODE_RCDATA_CONTENT | SDC_BEFORE_NAMESTART},
    /*28*/ {nullptr, "", MODE_TAG | SDC_CLOSES_TAG},
    /*29*/ {"GRPC", ")", kDecl},
    /*30*/ {"GRPO", "(", kDecl},
    /*31*/
    {"HCRO", "",
     MODE_ATTR_LITERAL | MODE_PROLOG | MODE_ELEMENT_CONTENT | MODE_MIXED_CONTENT |
         MODE_PARAM_LITERAL | MODE_RCDATA_CONTENT | MODE_RCDATA_SECTION | MODE_ENTITY_RCDATA |
         SDC_BEFORE_NAMESTART | SDC_BEFORE_DIGIT},
    /*32*/ {"LIT", "\"", MODE_DECL_ATTRS | kDecl | MODE_LIT_CLOSE | MODE_BASESET_TEXT | MODE_TAG},
    /*33*/ {"LITA", "'", MODE_DECL_ATTRS | kDecl | MODE_LITA_CLOSE | MODE_BASESET_TEXT | MODE_TAG},
    /*34*/ {"MDC", ">", kDecl},
    /*35*/
    {"MDO", "<!", MODE_PROLOG | MODE_SUBSET | MODE_SUBSET_DSC | kContent | SDC_BEFORE_NAMESTART},
    /*36*/ {"MINUS", "-", MODE_PARAMS | MODE_SGMLDECL},
    /*37*/
    {"MSC", "]]",
     MODE_CDATA_SECTION | MODE_PROLOG | MODE_SUBSET | MODE_SUBSET_DSC | kContent | MODE_IGNORED |
         MODE_RCDATA_SECTION},
    /*38*/ {"NESTC", "", MODE_TAG | SDC_CLOSES_TAG},
    /*39*/ {"NET", "/", MODE_NET | MODE_TAG | SDC_CLOSES_TAG},
    /*40*/ {"OPT", "?", kDecl},
    /*41*/ {"OR", "|", kDecl},
    /*42*/ {"PERO", "%", kDecl | MODE_PARAM_LITERAL | SDC_BEFORE_NAMESTART},
    /*43*/ {nullptr, "", kDecl},
    /*44*/ {"PIC", ">", MODE_PI},
    /*45*/ {"PIO", "<?", MODE_PROLOG | MODE_SUBSET | MODE_SUBSET_DSC | kContent},
    /*46*/ {"PLUS", "+", kDecl},
    /*47*/ {"REFC", ";", MODE_REFC},
    /*48*/ {"REP", "*", kDecl},
    /*49*/ {"RNI", "#", kDecl},
    /*50*/ {"SEQ", ",", kDecl},
    /*51*/
    {"STAGO", "<", MODE_PROLOG | MODE_SUBSET | MODE_SUBSET_DSC | kContent | SDC_BEFORE_NAMESTART},
    /*52*/ {nullptr, "", MODE_TAG | SDC_CLOSES_TAG},
    /*53*/ {"TAGC", ">", MODE_TAG},
    /*54*/ {"VI", "=", MODE_DECL_ATTRS | kDecl | MODE_TAG},
};

// The registered string is the source role's text plus the following role's text, but only the
// source part is consumed. A following of 0 registers the source string again under another role,
// with that role's mask.
struct Derived {
    uint32_t role, following, source;
};
// The position of each entry is also its index in the derived and derivedConflict arrays of the
// work area, and the loop in VHsdc_RegisterDerivedDelimiters counts ten of them.
const Derived kDerived[10] = {
    {T_MDO, T_COM, T_MDO},     {T_MDO, T_DSO, T_MDO},      {T_MDO, T_MDC, T_MDO},
    {T_MSC, T_MDC, T_MSC},     {T_STAGO, T_TAGC, T_STAGO}, {T_ETAGO, T_TAGC, T_ETAGO},
    {T_PLUS, T_GRPO, T_PLUS},  {T_STAGO_TAG, 0, T_STAGO},  {T_ETAGO_TAG, 0, T_ETAGO},
    {T_PERO_ALONE, 0, T_PERO},
};

// The reference short references; 'B' marks a blank sequence.
const char* const kShortRefs[32] = {
    "\t", "\r", "\n", "\nB", "\n\r", "\nB\r", "B\r", " ", "BB", "\"", "#", "%", "'", "(", ")", "*",
    "+",  ",",  "-",  "--",  ":",    ";",     "=",   "@", "[",  "]",  "^", "_", "{", "|", "}", "~"};

VHkrn_syntax* Doc(VHkrn_parserContext* c) { return c->documentSyntax; }
VHsdc_characterRecord& Rec(VHkrn_parserContext* c, unsigned ch) {
    return SDC(Doc(c))->chars[ch & 255];
}

// Retry after the caller adds memory: the same step runs again.
int NoMemory(VHkrn_parserContext* c) {
    VHkrn_NeedMemory(c);
    return 0;
}

// Two delimiters collide if their strings and consumed lengths agree, they share a mode, and their
// contexts can both hold at one place. Two contextual ones need a common context flag.
bool Conflicts(const VHsdc_delimiterNode* a, uint32_t mask, size_t matched, size_t consumed,
               const unsigned char* text) {
    if (a->matched != matched || a->consumed != consumed) return false;
    if (std::memcmp(a->text, text, matched) != 0) return false;
    uint32_t ctx = SDC_BEFORE_NAMESTART | SDC_BEFORE_DIGIT;
    uint32_t plain = ~(ctx | SDC_CLOSES_TAG);
    if (!(a->mask & mask & plain)) return false;
    bool ca = (a->mask & ctx) != 0, cb = (mask & ctx) != 0;
    if (!ca && !cb) return true;
    if (ca && cb) return (a->mask & mask & ctx) != 0;
    // One contextual and one plain delimiter may share a string except in content. A short
    // reference < therefore collides with STAGO < there, although STAGO needs a name start behind
    // it.
    return (a->mask & kContent) && (mask & kContent);
}

}  // namespace

// Returns 0 for an unknown name. The code is the table position added to T_RESERVED, which
// VHsdc_DelimiterRole undoes.
uint32_t VHsdc_ReservedCode(const char* name) {
    // The table is not in strict order (SHORTTAG stands before SHORTREF), so
    // it is searched from end to end.
    for (size_t i = 0; i < VHkrn_reservedNameCount; ++i)
        if (std::strcmp(VHkrn_reservedNames[i], name) == 0)
            return T_RESERVED + static_cast<uint32_t>(i);
    return 0;
}

uint32_t VHsdc_DelimiterRole(uint32_t code) {
    // The range test guards the table access below; a reserved name that is no delimiter role also
    // gives 0.
    if (code < T_RESERVED || code >= T_RESERVED + VHkrn_reservedNameCount) return 0;
    const char* name = VHkrn_reservedNames[code - T_RESERVED];
    for (uint32_t r = 19; r < SDC_ROLE_COUNT; ++r)
        if (kRoles[r].name && std::strcmp(kRoles[r].name, name) == 0) return r;
    return 0;
}

// Registers the text buffer as a delimiter of role R (followed by F when F
// is not 0). Hands out the code and index of a conflicting node.
int VHsdc_RegisterDelimiter(VHkrn_parserContext* c, uint32_t role, uint32_t following,
                            uint32_t* conflictCode, uint32_t* conflictIndex) {
    VHsdc_work* w = W(c);
    VHkrn_syntax* s = Doc(c);
    *conflictCode = 0;
    *conflictIndex = 0;
    if (c->text.length == 0) return 1;
    // MSC alone gets no node. Its string is kept in context memory until the derived entry MSC
    // with MDC registers the pair.
    if (role == T_MSC && following == 0) {
        void* p;
        if (!VHkrn_ContextAllocate(c, c->text.length, &p)) return NoMemory(c);
        std::memcpy(p, c->text.start, c->text.length);
        w->msc = static_cast<unsigned char*>(p);
        w->mscLength = c->text.length;
        w->mscKept = true;
        return 1;
    }
    // T_SHORTREF takes its modes from here, not from the role table. MDO followed by DSO is also
    // recognized in ignored sections, so that <![ is seen there.
    uint32_t mask;
    if (role == T_SHORTREF)
        mask = kContent;
    else if (role == T_PLUS && following == T_GRPO)
        mask = MODE_PARAMS | MODE_SGMLDECL | MODE_PARAMS_MINUS;
    else
        mask = kRoles[role].mask | ((role == T_MDO && following == T_DSO) ? MODE_IGNORED : 0);
    // Once NESTC is declared, NET loses its meaning inside a tag. The lines after linking do the
    // same for the opposite order, where NET was registered first.
    if (role == T_NET && w->nestcDeclared) mask &= ~MODE_TAG;
    size_t consumed = c->text.length;
    if (following) {
        // The follower is itself the context, so the conditions on the next character are dropped.
        // With TAGC behind it the string is a short tag form such as <>, marked so that
        // VHsdc_RemoveShortTagDelimiters finds it.
        mask &= ~(SDC_BEFORE_NAMESTART | SDC_BEFORE_DIGIT);
        if (following == T_TAGC) mask |= SDC_CLOSES_TAG;
        VHsdc_delimiterNode* f = w->roleNode[following];
        if (following == T_MDC && !f) return 1;
        if (f) {
            size_t room = c->text.capacity - c->text.length;
            size_t n = f->consumed < room ? f->consumed : room;
            std::memcpy(c->text.start + c->text.length, f->text, n);
            c->text.length += n;
        }
    }
    // matched counts the follower, consumed does not. For MDO before COM, <!-- is compared over 4
    // characters but the token takes 2, and -- is read as the next token.
    size_t matched = c->text.length;
    void* p;
    if (!VHsdc_SyntaxAllocate(c, s, sizeof(VHsdc_delimiterNode) + matched, &p)) return NoMemory(c);
    auto* node = static_cast<VHsdc_delimiterNode*>(p);
    node->mask = mask;
    node->code = role;
    // Plain and blank short references draw from one counter, so the index is unique among both
    // and serves as position in the default map.
    node->index = role == T_SHORTREF ? w->shortRefCount++ : 0;
    node->matched = matched;
    node->consumed = consumed;
    node->text = reinterpret_cast<unsigned char*>(node + 1);
    std::memcpy(node->text, c->text.start, matched);
    VHsdc_delimiterNode** link = &Rec(c, node->text[0]).delimiters;
    // The list runs from longer to shorter consumed length, then from longer to shorter match. At
    // equal lengths a contextual node goes before plain ones, because a plain one in front would
    // match first and hide it. The order is <!-- (2 consumed, 4 matched), <! (2, 2), <> (1, 2), <
    // (1, 1).
    bool contextual = (mask & (SDC_BEFORE_NAMESTART | SDC_BEFORE_DIGIT)) != 0;
    while (*link) {
        VHsdc_delimiterNode* a = *link;
        // Only the first conflict met is kept, and the search goes on behind the insertion point
        // below.
        if (!*conflictCode && Conflicts(a, mask, matched, consumed, node->text)) {
            *conflictCode = a->code;
            *conflictIndex = a->index;
        }
        bool longer = a->consumed > consumed || (a->consumed == consumed && a->matched > matched);
        bool equal = a->consumed == consumed && a->matched == matched;
        if (longer ||
            (equal && !(contextual && !(a->mask & (SDC_BEFORE_NAMESTART | SDC_BEFORE_DIGIT)))))
            link = &a->next;
        else
            break;
    }
    // The rest of the list may hold conflicting nodes of equal lengths too.
    for (VHsdc_delimiterNode* a = *link; a && !*conflictCode; a = a->next)
        if (Conflicts(a, mask, matched, consumed, node->text)) {
            *conflictCode = a->code;
            *conflictIndex = a->index;
        }
    node->next = *link;
    *link = node;
    // Every matched character is marked, the follower's included. SDC_SIGNIFICANT also keeps a
    // shunned character from being turned into a non-SGML one by VHsdc_FinishShortReferences.
    for (size_t i = 0; i < matched; ++i)
        Rec(c, node->text[i]).flags |= SDC_SIGNIFICANT | SDC_IN_DELIMITER;
    // Only the plain form represents a role, so that derived delimiters take their follower's text
    // from it and not from another pair.
    if (role != T_SHORTREF && !following) w->roleNode[role] = node;
    if (role == T_NET) w->netNode = node;
    if (role == T_NESTC && w->netNode) w->netNode->mask &= ~MODE_TAG;
    if (role == T_NESTC) w->nestcDeclared = true;
    // The slots point at the node's text, which stays valid because it lies in the syntax's own
    // arena. TAGC fills two slots, one after STAGO and one after ETAGO.
    static const struct {
        uint32_t role, following;
        int slot;
    } kOut[] = {{T_STAGO, 0, 0}, {T_TAGC, 0, 1}, {T_ETAGO, 0, 2},   {T_TAGC, 0, 3},
                {T_MDO, 0, 4},   {T_MDC, 0, 5},  {T_MDO, T_DSO, 6}, {T_MSC, T_MDC, 7}};
    for (const auto& o : kOut)
        if (o.role == role && o.following == following)
            s->outputDelimiters[o.slot] = {node->text,
                                           matched};  // the whole pair for MDO DSO and MSC MDC
    return 1;
}

// The text buffer holds the fixed characters with the blank sequence taken out; before tells where
// it stood. For RS, one blank, RE the buffer holds two characters, before is 1 and after is 1.
int VHsdc_RegisterBlankShortReference(VHkrn_parserContext* c, size_t before, uint32_t blanks,
                                      uint32_t* conflictCode, uint32_t* conflictIndex) {
    VHsdc_work* w = W(c);
    VHkrn_syntax* s = Doc(c);
    *conflictCode = 0;
    *conflictIndex = 0;
    size_t n = c->text.length;
    size_t after = n - before;
    // A reference that starts with blanks has no fixed first character to be listed under, so it
    // goes to a separate list that VHsdc_FinishShortReferences attaches to the blank characters.
    VHsdc_blankShortRef** list = before ? &Rec(c, c->text.start[0]).blankRefs : &w->blankFirst;
    // Unlike a repeated plain delimiter, a repeated blank reference is not registered a second
    // time: the index of the first is handed out.
    for (VHsdc_blankShortRef* b = *list; b; b = b->next)
        if (b->before == before && b->after == after && b->leastBlanks == blanks &&
            std::memcmp(b->text, c->text.start, n) == 0) {
            *conflictCode = T_SHORTREF;
            *conflictIndex = b->index;
            return 1;
        }
    void* p;
    if (!VHsdc_SyntaxAllocate(c, s, sizeof(VHsdc_blankShortRef) + n + 1, &p)) return NoMemory(c);
    auto* b = static_cast<VHsdc_blankShortRef*>(p);
    b->next = nullptr;
    // Numbered only after the allocation, so a retry for lack of memory leaves no gap in the
    // indexes.
    b->index = w->shortRefCount++;
    b->before = before;
    b->leastBlanks = blanks;
    b->after = after;
    b->text = reinterpret_cast<unsigned char*>(b + 1);
    std::memcpy(b->text, c->text.start, n);
    while (*list) list = &(*list)->next;
    *list = b;
    for (size_t i = 0; i < n; ++i) Rec(c, b->text[i]).flags |= SDC_SIGNIFICANT | SDC_IN_DELIMITER;
    return 1;
}

// 0 acceptable, 1 holds a name start, digit or function character, 2 empty or
// only function characters.
int VHsdc_CheckDelimiterCharacters(VHkrn_parserContext* c) {
    int sgml = 0, unsuitable = 0;
    for (size_t i = 0; i < c->text.length; ++i) {
        const VHsdc_characterRecord& r = Rec(c, c->text.start[i]);
        if (r.kind == SDC_SGML) {
            ++sgml;
            if (r.flags & (SDC_NAMESTART | SDC_DIGIT)) ++unsuitable;
        } else {
            ++unsuitable;
        }
    }
    // Tested first, so a string made only of function characters gives 2 and not 1, although each
    // of them was also counted as unsuitable.
    if (c->text.length == 0 || sgml == 0) return 2;
    return unsuitable ? 1 : 0;
}

// Leaves the translated string in the text buffer. A character without a mapping keeps its own
// code. The two flags are only ever set here, so the caller must clear them beforehand.
void VHsdc_TranslateReferenceString(VHkrn_parserContext* c, const char* ref, bool* unmapped,
                                    bool* nameStart) {
    VHsdc_work* w = W(c);
    VHkrn_ResetText(c);
    for (const char* p = ref; *p; ++p) {
        unsigned char g = static_cast<unsigned char>(*p);
        unsigned char d = g;
        if (w->mapped[g]) {
            d = w->map[g];
            if (Rec(c, d).flags & (SDC_NAMESTART | SDC_DIGIT)) *nameStart = true;
        } else {
            *unmapped = true;
        }
        if (c->text.length < c->text.capacity) c->text.start[c->text.length++] = d;
    }
}

// Returns 1 only for a string that raised no message; 0 also follows a mere warning, with the
// string still in the text buffer. An empty string is replaced by the role's reference string
// before the warning is raised.
int VHsdc_CheckDeclaredDelimiter(VHkrn_parserContext* c) {
    VHkrn_syntax* s = Doc(c);
    if (c->text.length == 0) {
        bool unmapped = false, ns = false;
        VHsdc_TranslateReferenceString(c, kRoles[W(c)->keyword].reference, &unmapped, &ns);
        VHkrn_RaiseWarning(c, VHkrn_msgGeneralDelimiterEmpty);
        return 0;
    }
    // Folded before the checks, so that the characters tested are the ones later registered and
    // compared for conflicts.
    if (s->flags & VHkrn_synNamecaseGeneral)
        for (size_t i = 0; i < c->text.length; ++i)
            c->text.start[i] = static_cast<unsigned char>(Rec(c, c->text.start[i]).fold);
    int r = VHsdc_CheckDelimiterCharacters(c);
    if (r == 1) {
        VHkrn_RaiseWarning(c, VHkrn_msgGeneralDelimiterNameCharacter);
        return 0;
    }
    if (r == 2) {
        VHkrn_RaiseError(c, VHkrn_msgGeneralDelimiterAllFunctionCharacters);
        return 0;
    }
    return 1;
}

int VHsdc_DeclareGeneralDelimiter(VHkrn_parserContext* c) {
    VHsdc_work* w = W(c);
    uint32_t role = w->keyword;
    uint32_t code, index;
    if (!VHsdc_RegisterDelimiter(c, role, 0, &code, &index)) return 0;
    // Set once the registration has succeeded, so running out of memory leaves the role open for
    // the retry. It also stops the reference string from being filled in for this role.
    w->roleGiven[role] = 1;
    // Allows one such error for each role, so a repeat of the step returns 1.
    if (code && !w->roleConflict[role]) {
        w->roleConflict[role] = 1;
        VHkrn_RaiseError(c, VHkrn_msgGeneralDelimiterRepeated);
        return 0;
    }
    return 1;
}

// Needs the plain delimiters in place, since it builds on their nodes. Entries whose source or
// follower is missing are passed over without being marked, so a later call can still register
// them.
int VHsdc_RegisterDerivedDelimiters(VHkrn_parserContext* c) {
    VHsdc_work* w = W(c);
    for (int i = 0; i < 10; ++i) {
        const Derived& d = kDerived[i];
        if (w->derived[i]) continue;
        const unsigned char* src = nullptr;
        size_t n = 0;
        if (d.source == T_MSC) {
            if (!w->mscKept) continue;
            src = w->msc;
            n = w->mscLength;
        } else if (VHsdc_delimiterNode* node = w->roleNode[d.source]) {
            src = node->text;
            n = node->consumed;
        } else {
            continue;
        }
        if (d.following && !w->roleNode[d.following]) continue;
        VHkrn_ResetText(c);
        // The buffer is refilled for each entry because VHsdc_RegisterDelimiter appends the
        // follower's text to it.
        std::memcpy(c->text.start, src, n);
        c->text.length = n;
        uint32_t code, index;
        if (!VHsdc_RegisterDelimiter(c, d.role, d.following, &code, &index)) return 0;
        // Marked before the error is raised, so the call that follows the message goes on with the
        // next entry.
        w->derived[i] = 1;
        if (d.role == T_PERO_ALONE) Doc(c)->peroLength = static_cast<uint32_t>(n);
        if (code && !w->derivedConflict[i]) {
            w->derivedConflict[i] = 1;
            VHkrn_RaiseError(c, VHkrn_msgDelimiterWithFollowerRepeated);
            return 0;
        }
    }
    return 1;
}

// Fills in the roles the document left out, so it belongs after the declared ones. It returns 0
// after each message and skips finished roles when called again.
int VHsdc_UseReferenceGeneralDelimiters(VHkrn_parserContext* c) {
    VHsdc_work* w = W(c);
    for (uint32_t role = 19; role < SDC_ROLE_COUNT; ++role) {
        if (w->roleGiven[role] || w->roleReference[role]) continue;
        if (role == T_MSC && w->mscKept) continue;
        const char* ref = kRoles[role].reference;
        // HCRO and NESTC have an empty reference string and stay undefined unless the document
        // declares them.
        if (!ref || !*ref) continue;
        bool unmapped = false, ns = false;
        VHsdc_TranslateReferenceString(c, ref, &unmapped, &ns);
        uint32_t code, index;
        if (!VHsdc_RegisterDelimiter(c, role, 0, &code, &index)) return 0;
        // Marked before the checks below, so each role raises at most one message here: a conflict
        // first, then a missing mapping, then unsuitable characters.
        w->roleReference[role] = 1;
        if (code) {
            VHkrn_RaiseError(c, VHkrn_msgGeneralDelimiterSameAsReference);
            return 0;
        }
        if (unmapped) {
            VHkrn_RaiseError(c, VHkrn_msgReferenceDelimiterNotUnique);
            return 0;
        }
        int r = VHsdc_CheckDelimiterCharacters(c);
        if (r == 1) {
            VHkrn_RaiseWarning(c, VHkrn_msgReferenceDelimiterNameCharacter);
            return 0;
        }
        if (r == 2) {
            VHkrn_RaiseError(c, VHkrn_msgReferenceDelimiterAllFunctionCharacters);
            return 0;
        }
    }
    return 1;
}

namespace {

// Registers the text buffer as a short reference, with the blank sequence
// at "at" of "blanks" letters removed (none when blanks is 0).
int RegisterShortReference(VHkrn_parserContext* c, size_t at, uint32_t blanks, uint32_t* code,
                           uint32_t* index) {
    // Without blanks the string is an ordinary delimiter matched character by character; with
    // blanks it needs the split form that records where the sequence stood.
    if (blanks == 0) return VHsdc_RegisterDelimiter(c, T_SHORTREF, 0, code, index);
    return VHsdc_RegisterBlankShortReference(c, at, blanks, code, index);
}

}  // namespace

int VHsdc_UseReferenceShortReferences(VHkrn_parserContext* c) {
    VHsdc_work* w = W(c);
    VHkrn_syntax* s = Doc(c);
    for (int i = 0; i < 32; ++i) {
        if (w->shortRefDone[i]) continue;
        VHkrn_ResetText(c);
        bool unmapped = false, ns = false;
        size_t at = 0;
        uint32_t blanks = 0;
        for (const char* p = kShortRefs[i]; *p; ++p) {
            unsigned char g = static_cast<unsigned char>(*p);
            unsigned char d;
            if (g == 'B') {
                // Only the first B fixes the position; each one raises the least number of blanks.
                // For "\nB\r" this gives at 1, blanks 1 and the text RS RE, for "BB" it gives at
                // 0, blanks 2 and an empty text.
                if (blanks == 0) at = c->text.length;
                ++blanks;
                continue;
            }
            // Record start, record end and space come from the syntax's function characters, not
            // from the character mapping.
            if (g == '\n')
                d = s->rs;
            else if (g == '\r')
                d = s->re;
            else if (g == ' ')
                d = s->space;
            else if (w->mapped[g])
                d = w->map[g];
            else {
                d = g;
                unmapped = true;
            }
            if (Rec(c, d).flags & (SDC_NAMESTART | SDC_DIGIT)) ns = true;
            c->text.start[c->text.length++] = d;
        }
        uint32_t code, index;
        if (!RegisterShortReference(c, at, blanks, &code, &index)) return 0;
        w->shortRefDone[i] = 1;
        // VHsdc_DeclareShortReference compares indexes with this count to tell reference strings
        // from declared ones, which works only if the reference ones are registered first.
        ++w->referenceShortRefs;
        if (code) {
            VHkrn_RaiseError(c, VHkrn_msgReferenceShortRefSameAsDelimiter);
            return 0;
        }
        if (unmapped) {
            VHkrn_RaiseError(c, VHkrn_msgReferenceShortRefNotUnique);
            return 0;
        }
        if (ns) {
            VHkrn_RaiseWarning(c, VHkrn_msgReferenceShortRefNameCharacter);
            return 0;
        }
    }
    return 1;
}

// Reports at most one problem and returns nothing, so the caller cannot tell from here whether the
// string was accepted. Folding changes the text buffer in place.
void VHsdc_CheckDeclaredShortReference(VHkrn_parserContext* c) {
    VHkrn_syntax* s = Doc(c);
    if (c->text.length == 0) {
        VHkrn_RaiseWarning(c, VHkrn_msgShortRefDelimiterEmpty);
        return;
    }
    // The letter that stands for a blank sequence is left alone, since folding it could make it
    // unrecognizable to the tests below.
    if (s->flags & VHkrn_synNamecaseGeneral)
        for (size_t i = 0; i < c->text.length; ++i)
            if (c->text.start[i] != s->blank)
                c->text.start[i] = static_cast<unsigned char>(Rec(c, c->text.start[i]).fold);
    int runs = 0;
    for (size_t i = 0; i < c->text.length; ++i) {
        unsigned char ch = c->text.start[i];
        if (ch == s->blank) {
            // Counts runs, not letters: BB is one sequence, B-B is two.
            if (i == 0 || c->text.start[i - 1] != s->blank) ++runs;
            // A literal space or separator beside a blank sequence could be read as part of it, so
            // the neighbours on both sides are examined.
            auto blankish = [&](size_t k) {
                uint32_t kind = Rec(c, c->text.start[k]).kind;
                return c->text.start[k] != s->blank && (kind == SDC_SPACE || kind == SDC_SEPCHAR);
            };
            if ((i > 0 && blankish(i - 1)) || (i + 1 < c->text.length && blankish(i + 1))) {
                VHkrn_RaiseError(c, VHkrn_msgBlankNextToBSequence);
                return;
            }
        }
    }
    if (runs > 1) {
        VHkrn_RaiseError(c, VHkrn_msgShortRefTwoBSequences);
        return;
    }
    for (size_t i = 0; i < c->text.length; ++i) {
        unsigned char ch = c->text.start[i];
        if (ch != s->blank && (Rec(c, ch).flags & (SDC_NAMESTART | SDC_DIGIT))) {
            VHkrn_RaiseWarning(c, VHkrn_msgShortRefDelimiterNameCharacter);
            return;
        }
    }
}

int VHsdc_DeclareShortReference(VHkrn_parserContext* c) {
    VHkrn_syntax* s = Doc(c);
    size_t at = 0;
    uint32_t blanks = 0;
    for (size_t i = 0; i < c->text.length; ++i)
        if (c->text.start[i] == s->blank) {
            at = i;
            while (i < c->text.length && c->text.start[i] == s->blank) ++i, ++blanks;
            // Closes the gap left by the blanks, so the buffer holds the fixed characters only and
            // at tells how many stand before the sequence. The areas may overlap, hence memmove.
            std::memmove(c->text.start + at, c->text.start + at + blanks,
                         c->text.length - at - blanks);
            c->text.length -= blanks;
            break;
        }
    // A string of blanks alone also leaves the buffer empty but is a valid short reference, so
    // blanks has to be tested too.
    if (c->text.length == 0 && blanks == 0) return 1;
    if (blanks > 2) blanks = 2;
    uint32_t code, index;
    if (!RegisterShortReference(c, at, blanks, &code, &index)) return 0;
    if (code) {
        // Indexes below the count belong to the reference set. Repeating one of those is worth a
        // warning, repeating a declared string is an error.
        if (index < W(c)->referenceShortRefs)
            VHkrn_RaiseWarning(c, VHkrn_msgShortRefSameAsReference);
        else
            VHkrn_RaiseError(c, VHkrn_msgShortRefRepeated);
        return 0;
    }
    return 1;
}

int VHsdc_FinishShortReferences(VHkrn_parserContext* c) {
    VHsdc_work* w = W(c);
    VHkrn_syntax* s = Doc(c);
    auto* d = SDC(s);
    // Guards the first half on later calls: the second half returns after each message, and the
    // map must not be built again then.
    if (!s->defaultMap) {
        // Blank-first short references are tried at every SPACE and SEPCHAR:
        // their one list is linked behind each such character's own list.
        if (w->blankFirst) {
            for (int ch = 0; ch < 256; ++ch) {
                if (d->chars[ch].kind != SDC_SPACE && d->chars[ch].kind != SDC_SEPCHAR) continue;
                // Stops at the shared list if it is already attached. This makes a retry after a
                // failed allocation harmless; attaching the list a second time would link it to
                // itself in a circle.
                VHsdc_blankShortRef** link = &d->chars[ch].blankRefs;
                while (*link && *link != w->blankFirst) link = &(*link)->next;
                *link = w->blankFirst;
            }
        }
        uint32_t n = w->shortRefCount;
        // The blank-sequence short references are written with the blank
        // character repeated their least number of times, as a map declaration
        // names them.
        size_t blankText = 0;
        // An upper bound, not an exact size: the shared list is counted once for each blank
        // character and once more below, while its texts are written a single time.
        for (int ch = 0; ch < 256; ++ch)
            for (VHsdc_blankShortRef* b = d->chars[ch].blankRefs; b; b = b->next)
                blankText += b->before + b->leastBlanks + b->after;
        for (VHsdc_blankShortRef* b = w->blankFirst; b; b = b->next)
            blankText += b->before + b->leastBlanks + b->after;
        // One allocation holds the map, n entity slots, n strings and then the characters of the
        // blank references. Only the first three are cleared, and writeBlank depends on the
        // cleared strings to know what is still to be written.
        size_t size = sizeof(VHkrn_shortRefMap) + n * sizeof(VHkrn_entity*) +
                      n * sizeof(VHkrn_delimiterString);
        void* p;
        if (!VHsdc_SyntaxAllocate(c, s, size + blankText + 8, &p)) return NoMemory(c);
        std::memset(p, 0, size);
        auto* map = static_cast<VHkrn_shortRefMap*>(p);
        map->slots = reinterpret_cast<VHkrn_entity**>(map + 1);
        map->declared = 1;
        auto* table = reinterpret_cast<VHkrn_delimiterString*>(map->slots + n);
        unsigned char* text = reinterpret_cast<unsigned char*>(table + n);
        auto writeBlank = [&](VHsdc_blankShortRef* b) {
            // The same node is reached through several character lists; an entry that already has
            // text is left as it is.
            if (b->index >= n || table[b->index].text) return;
            unsigned char* start = text;
            std::memcpy(text, b->text, b->before);
            text += b->before;
            // With one character before, two blanks at least and one after, the text becomes four
            // characters long, the middle two being the blank letter.
            for (uint32_t k = 0; k < b->leastBlanks; ++k) *text++ = s->blank;
            std::memcpy(text, b->text + b->before, b->after);
            text += b->after;
            table[b->index] = {start, static_cast<size_t>(text - start)};
        };
        for (int ch = 0; ch < 256; ++ch) {
            for (VHsdc_delimiterNode* nd = d->chars[ch].delimiters; nd; nd = nd->next)
                if (nd->code == T_SHORTREF && nd->index < n)
                    table[nd->index] = {nd->text, nd->consumed};
            for (VHsdc_blankShortRef* b = d->chars[ch].blankRefs; b; b = b->next) writeBlank(b);
        }
        for (VHsdc_blankShortRef* b = w->blankFirst; b; b = b->next) writeBlank(b);
        // Published only when the table is complete, because a non-null map marks this half as
        // done.
        s->defaultMap = map;
        s->shortRefs = table;
        s->shortRefCount = n;
    }
    // Shunned characters without a meaning in the syntax become non-SGML.
    for (int ch = 0; ch < 256; ++ch) {
        VHsdc_characterRecord& r = d->chars[ch];
        if (!(r.flags & SDC_SHUNNED) || (r.flags & SDC_SIGNIFICANT) || r.kind == SDC_NONSGML)
            continue;
        // Changed before the error is raised, so the next call skips this character and reports
        // the next one. For a syntax taken from a public text the change is made without a
        // message.
        r.kind = SDC_NONSGML;
        if (!w->fromPublicText) {
            c->charNumber = static_cast<uint32_t>(ch);
            VHkrn_RaiseError(c, VHkrn_msgShunnedCharacterNotNonSgml);
            return 0;
        }
    }
    return 1;
}

// Run separately from the conflict test at registration because here NET is also compared in the
// CDATA and RCDATA content modes. Equal strings share their first character, so one list is
// enough.
void VHsdc_CheckNetDelimiter(VHkrn_parserContext* c) {
    VHsdc_work* w = W(c);
    VHsdc_delimiterNode* net = w->roleNode[T_NET];
    if (!net) return;
    uint32_t modes =
        MODE_CDATA_CONTENT | MODE_RCDATA_CONTENT | kContent | (w->nestcDeclared ? 0 : MODE_TAG);
    for (VHsdc_delimiterNode* n = Rec(c, net->text[0]).delimiters; n; n = n->next) {
        if (n == net || n->code == T_NET || n->code == T_SHORTREF) continue;
        // Contextual and derived delimiters are passed over: they ask for something behind the
        // string that NET does not, so an equal beginning is no clash here.
        if (n->mask & (SDC_BEFORE_NAMESTART | SDC_BEFORE_DIGIT)) continue;
        if (n->matched != n->consumed) continue;
        if (!(n->mask & modes)) continue;
        if (n->consumed == net->consumed && std::memcmp(n->text, net->text, n->consumed) == 0) {
            VHkrn_RaiseError(c, VHkrn_msgNetSameAsOtherDelimiter);
            return;
        }
    }
}

// Unlinks every node marked SDC_CLOSES_TAG. The nodes stay in the arena, so other pointers to them
// remain valid.
void VHsdc_RemoveShortTagDelimiters(VHkrn_parserContext* c) {
    VHkrn_syntax* s = Doc(c);
    s->flags &= ~VHkrn_synShorttag;
    auto* d = SDC(s);
    for (int ch = 0; ch < 256; ++ch) {
        VHsdc_delimiterNode** link = &d->chars[ch].delimiters;
        // Working on the link instead of the node lets the head of a list be removed like any
        // other. All 256 heads are visited, which also covers lists shared between a character and
        // the one it folds to.
        while (*link) {
            if ((*link)->mask & SDC_CLOSES_TAG)
                *link = (*link)->next;
            else
                link = &(*link)->next;
        }
    }
}
