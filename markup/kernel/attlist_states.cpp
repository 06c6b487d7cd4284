// ATTLIST declarations: the element types or notations a list is for, the
// attribute definitions with their declared values, allowed values and
// defaults, and the attachment of the finished list.
#include <cstring>

#include "markup/kernel/kernel.h"
#include "markup/kernel/name_group.h"
#include "markup/kernel/value_literal.h"
#include "markup/kernel/xml_mode.h"

namespace {

// These are compared with the result of VHkrn_ReadToken in the states below, so they must agree
// with the numbers it gives for reserved names.
enum : uint32_t {
    R_CONREF = 71,
    R_CURRENT = 74,
    R_ENTITIES = 93,
    R_FIXED = 102,
    R_ID = 114,
    R_IDREF = 117,
    R_IDREFS = 119,
    R_IMPLIED = 122,
    R_NAME = 146,
    R_NAMES = 150,
    R_NMTOKEN = 156,
    R_NMTOKENS = 157,
    R_NUMBER = 164,
    R_NUMBERS = 165,
    R_NUTOKEN = 166,
    R_NUTOKENS = 167,
    R_REQUIRED = 188,
};

// SGML sets case folding for entity names apart from that for other names, so a default that names
// entities follows its own flag. Only ENTITY and ENTITIES values take that path.
bool Fold(VHkrn_parserContext* c, uint32_t declaredValue) {
    uint32_t flag = (declaredValue == DV_ENTITY || declaredValue == DV_ENTITIES)
                        ? VHkrn_synNamecaseEntity
                        : VHkrn_synNamecaseGeneral;
    return (c->currentSyntax->flags & flag) != 0;
}

// The test is for equality, so the error comes once, at the first name or token over the limit.
// With ATTCNT 40 the 41st raises it and the 42nd passes silently.
void CountNameOrToken(VHkrn_parserContext* c) {
    if (++c->attrNamesAndTokens == c->currentSyntax->quantities[VHkrn_qATTCNT] + 1u)
        VHkrn_RaiseError(c, VHkrn_msgAttributeListOverAttcnt);
}

// ---------------------------------------------------------------------------
// The index of an ATTLIST's names and allowed values

}  // namespace

// One entry of a hash bucket. It does not own its text, which lies in the record of the definition
// or value in the DTD's arena block. Names and values share the buckets and are told apart by
// isName.
struct VHkrn_attlistEntry {
    VHkrn_attlistEntry* next;
    const unsigned char* text;
    size_t length;
    VHkrn_attributeDefinition* owner;  // the definition named, or whose value it is
    bool isName;
};

namespace {

// From this many names and tokens on, a list's repeats are found by hash.
constexpr uint32_t kIndexedAttlist = 32;

// The lowest bit says whether the text is a name. The bucket count is 64 or a doubling of it, so
// the remainder keeps that bit: names fall in odd buckets, values in even ones. An empty text
// counts as hash 0 without calling the hash function.
uint32_t EntryHash(const unsigned char* text, size_t length, bool isName) {
    return (length ? VHkrn_HashName(text, length) : 0) * 2u + (isName ? 1u : 0u);
}

// Links an entry whose memory the caller supplies at the head of its bucket. The buckets must
// exist already, which ReserveAttlistEntry sees to; without them the remainder would divide by
// zero.
void IndexEntry(VHkrn_parserContext* c, VHkrn_attlistEntry* e, const unsigned char* text,
                size_t length, VHkrn_attributeDefinition* owner, bool isName) {
    uint32_t h = EntryHash(text, length, isName) % c->attlistBucketCount;
    *e = VHkrn_attlistEntry{c->attlistBuckets[h], text, length, owner, isName};
    c->attlistBuckets[h] = e;
    ++c->attlistEntries;
}

// Room for one more entry in the index, building it from the list so far
// when the list reaches the threshold; false when memory ran out (nothing
// changed). Without an index (a short list) true as well.
bool ReserveAttlistEntry(VHkrn_parserContext* c) {
    uint32_t wanted = c->attlistEntries + 1;
    if (!c->attlistBuckets) {
        // With 30 names and tokens so far the next makes 31 and the list stays without an index;
        // with 31 the next makes 32 and the index is built now.
        if (c->attrNamesAndTokens + 1 < kIndexedAttlist) return true;
        wanted = c->attrNamesAndTokens + 1;
    }
    // Up to two entries for each bucket are accepted on average: 64 buckets serve 128 entries, and
    // the 129th brings 128 buckets.
    if (c->attlistBuckets && wanted <= 2 * c->attlistBucketCount) return true;
    uint32_t n = c->attlistBucketCount ? c->attlistBucketCount : 64;
    while (wanted > 2 * n) n *= 2;
    void* memory;
    if (!VHkrn_ArenaAllocate(c, n * sizeof(VHkrn_attlistEntry*), &c->dtd->block, &memory))
        return false;
    auto** buckets = static_cast<VHkrn_attlistEntry**>(memory);
    std::memset(buckets, 0, n * sizeof *buckets);
    if (!c->attlistBuckets) {
        // The names and tokens of the list so far.
        size_t entries = c->attrNamesAndTokens;
        void* room = nullptr;
        // Both allocations come before the context is touched, so running out of memory at either
        // leaves the list working without an index, and the next attempt starts again.
        if (entries &&
            !VHkrn_ArenaAllocate(c, entries * sizeof(VHkrn_attlistEntry), &c->dtd->block, &room))
            return false;
        c->attlistBuckets = buckets;
        c->attlistBucketCount = n;
        auto* e = static_cast<VHkrn_attlistEntry*>(room);
        for (VHkrn_attributeDefinition* d = c->attrList; d; d = d->next) {
            // The count can exceed what the list holds, because the values of a repeated
            // definition are counted although that definition joins no list. The checks on entries
            // keep e within the room allocated.
            if (entries-- == 0) break;
            IndexEntry(c, e++, d->name, d->nameLength, d, true);
            for (VHkrn_attributeValueToken* v = d->allowed; v && entries; v = v->next, --entries)
                IndexEntry(c, e++, v->text, v->length, d, false);
        }
        return true;
    }
    for (uint32_t i = 0; i < c->attlistBucketCount; ++i) {
        // The entries themselves move to the new buckets, so attlistEntries stays as it is. The
        // next pointer is read first because relinking overwrites it.
        for (VHkrn_attlistEntry *e = c->attlistBuckets[i], *next; e; e = next) {
            next = e->next;
            uint32_t h = EntryHash(e->text, e->length, e->isName) % n;
            e->next = buckets[h];
            buckets[h] = e;
        }
    }
    c->attlistBuckets = buckets;
    c->attlistBucketCount = n;
    return true;
}

// The entries of the index for a text, one after another (null at the end).
VHkrn_attlistEntry* NextEntry(VHkrn_parserContext* c, VHkrn_attlistEntry* after,
                              const unsigned char* text, size_t length, bool isName) {
    // To go on after a match, pass it as after together with the same text, length and isName: the
    // search continues in that entry's bucket and does not compute the hash again.
    VHkrn_attlistEntry* e =
        after ? after->next
              : c->attlistBuckets[EntryHash(text, length, isName) % c->attlistBucketCount];
    for (; e; e = e->next)
        if (e->isName == isName && VHkrn_TestBytesEqual(e->text, e->length, text, length)) return e;
    return nullptr;
}

// ---------------------------------------------------------------------------
// Actions

void AddAttributeListElement(VHkrn_parserContext* c) {
    VHkrn_elementType* e = c->declaring;
    // A type named twice in one group is reported and not entered again, so the list is attached
    // to it once.
    if (!VHkrn_AddToDeclarationGroup(c)) {
        VHkrn_RaiseError(c, VHkrn_msgAttlistElementNameRepeated);
        return;
    }
    // Bit 9 stays set until EndAttributeList attaches a first list. A type without it already has
    // a list, which is only a warning in XML.
    if (!(e->flags & (1u << 9))) {
        // XML allows further ATTLISTs: their new attributes are merged.
        if (c->currentSyntax->xmlMode)
            VHkrn_RaiseWarning(c, VHkrn_msgSecondAttlist);
        else
            VHkrn_RaiseError(c, VHkrn_msgSecondAttlist);
    }
}

// Keeps the group sorted by name. The search for a repeat can stop at the first greater name,
// because an entry for the same notation would have to stand before it.
void AddAttributeListNotation(VHkrn_parserContext* c) {
    VHkrn_notation* n = c->notation;
    VHkrn_notation** link = &c->notationGroup;
    while (*link) {
        if (*link == n) {
            VHkrn_RaiseError(c, VHkrn_msgAttlistNotationNameRepeated);
            return;
        }
        if (VHkrn_CompareBytes((*link)->name, (*link)->nameLength, n->name, n->nameLength) > 0)
            break;
        link = &(*link)->nextInGroup;
    }
    n->nextInGroup = *link;
    *link = n;
    // The notation joins the group even if it already has attributes; what becomes of the second
    // list is settled in EndAttributeList.
    if (n->attributeCount) {
        if (c->currentSyntax->xmlMode)
            VHkrn_RaiseWarning(c, VHkrn_msgSecondAttlist);
        else
            VHkrn_RaiseError(c, VHkrn_msgSecondAttlist);
    }
}

// A new definition named by the current token, appended to the list.
bool StartAttributeDefinition(VHkrn_parserContext* c) {
    VHkrn_inputEntity* in = c->input;
    const VHkrn_syntax* s = c->currentSyntax;
    VHkrn_ResetText(c);
    int fold = (s->flags & VHkrn_synNamecaseGeneral) ? 1 : 0;
    // An overlong name is only noted here. The message waits until memory has been obtained, since
    // the token is read again after a memory event and would otherwise be reported twice.
    bool ok =
        VHkrn_AppendTokenText(c, in->tokenStart, in->scan, s->quantities[VHkrn_qNAMELEN], fold);
    void* p;
    size_t n = c->text.length;
    // One allocation holds the definition, its name and, rounded up for alignment, an index entry.
    // The entry's space is taken even while there is no index. Nothing has joined the list yet, so
    // a failure leaves it unchanged.
    if (!ReserveAttlistEntry(c) ||
        !VHkrn_ArenaAllocate(c,
                             VHkrn_RoundUp(sizeof(VHkrn_attributeDefinition) + n, VHkrn_alignment) +
                                 sizeof(VHkrn_attlistEntry),
                             &c->dtd->block, &p)) {
        VHkrn_NeedMemory(c);
        return false;
    }
    auto* d = static_cast<VHkrn_attributeDefinition*>(p);
    *d = VHkrn_attributeDefinition{};
    auto* name = static_cast<unsigned char*>(p) + sizeof(VHkrn_attributeDefinition);
    std::memcpy(name, c->text.start, n);
    d->name = name;
    d->nameLength = n;
    // A definition counts as implied until a default is read, so one whose default keyword is not
    // recognized still has a valid kind.
    d->defaultKind = DK_IMPLIED;
    d->flags = 1;
    c->attribute = d;
    if (!ok) VHkrn_RaiseError(c, VHkrn_msgNameOverNamelen);
    bool repeated = false;
    if (c->attlistBuckets) {
        repeated = NextEntry(c, nullptr, name, n, true) != nullptr;
    } else {
        for (VHkrn_attributeDefinition* q = c->attrList; q && !repeated; q = q->next)
            repeated = VHkrn_TestBytesEqual(q->name, q->nameLength, name, n);
    }
    if (repeated) {
        // An event already pending, such as the one for an overlong name, takes precedence, and
        // the repeat then goes unreported.
        if (c->event == 0) VHkrn_RaiseError(c, VHkrn_msgAttributeNameRepeated);
        return true;  // read on into a definition that joins no list
    }
    // Only definitions that join the list take an index, so the numbers run from 0 without gaps
    // even when names are repeated.
    d->index = c->attrCount++;
    if (c->attrTail)
        c->attrTail->next = d;
    else
        c->attrList = d;
    c->attrTail = d;
    // The new tail has no values yet. If the old pointer stayed, AddAllowedValue would append this
    // definition's first value to the previous definition's list.
    c->allowedTail = nullptr;
    if (c->attlistBuckets)
        IndexEntry(c,
                   reinterpret_cast<VHkrn_attlistEntry*>(
                       static_cast<unsigned char*>(p) +
                       VHkrn_RoundUp(sizeof(VHkrn_attributeDefinition) + n, VHkrn_alignment)),
                   name, n, d, true);
    c->dtd->counters[CAP_ATT_NAMES]++;
    // Counted after joining the list, because ReserveAttlistEntry takes this count as the number
    // of entries to provide for when it builds the index.
    CountNameOrToken(c);
    return true;
}

// Adds one token to the allowed values of the current definition. The kind is 5 for a notation
// name and 6 for a name token, and only the latter is compared with other attributes. A rejected
// token still answers true so that the group is read on; false means that memory ran out.
bool AddAllowedValue(VHkrn_parserContext* c, uint32_t kind) {
    VHkrn_attributeDefinition* d = c->attribute;
    VHkrn_inputEntity* in = c->input;
    const VHkrn_syntax* s = c->currentSyntax;
    VHkrn_ResetText(c);
    int fold = (s->flags & VHkrn_synNamecaseGeneral) ? 1 : 0;
    bool ok =
        VHkrn_AppendTokenText(c, in->tokenStart, in->scan, s->quantities[VHkrn_qNAMELEN], fold);
    const unsigned char* t = c->text.start;
    size_t n = c->text.length;
    // A definition that joined the list is its tail while its values are
    // read; only such a definition's values are indexed.
    bool indexed = c->attlistBuckets && c->attrTail == d;
    // SGML lets a tag give such a token without its attribute name, so one token in two groups of
    // the same list could not be assigned to either.
    bool repeated = false, inTwo = false;
    // XML lets the groups of one list share tokens.
    bool checkOthers = kind == 6 && !c->currentSyntax->xmlMode;
    if (indexed) {
        // One walk over the equal entries settles both questions through their owner. If a allows
        // (yes | no) and b allows (no | maybe), the entry found for the second no belongs to a,
        // which makes it a token in two attributes.
        for (VHkrn_attlistEntry* e = NextEntry(c, nullptr, t, n, false); e;
             e = NextEntry(c, e, t, n, false)) {
            if (e->owner == d)
                repeated = true;
            else if (checkOthers && e->owner->declaredValue == DV_GROUP)
                inTwo = true;
        }
    } else {
        // Also the path for a repeated definition when an index exists: its values are not in the
        // index, so its own list has to be walked.
        for (VHkrn_attributeValueToken* v = d->allowed; v && !repeated; v = v->next)
            repeated = v->kind == 6 && VHkrn_TestBytesEqual(v->text, v->length, t, n);
        for (VHkrn_attributeDefinition* q = c->attrList; checkOthers && q && !inTwo; q = q->next) {
            if (q == d || q->declaredValue != DV_GROUP) continue;
            for (VHkrn_attributeValueToken* v = q->allowed; v && !inTwo; v = v->next)
                inTwo = VHkrn_TestBytesEqual(v->text, v->length, t, n);
        }
    }
    if (repeated) {
        VHkrn_RaiseError(c, VHkrn_msgAllowedValueRepeated);
        return true;
    }
    if (inTwo) {
        VHkrn_RaiseError(c, VHkrn_msgAttributeTokenInTwoAttributes);
        return true;
    }
    void* p;
    size_t record = VHkrn_RoundUp(sizeof(VHkrn_attributeValueToken) + n, VHkrn_alignment);
    // Only a definition in the list reserves an index entry. The reservation may build the index
    // at this very point, after the searches above have run without one.
    if ((c->attrTail == d && !ReserveAttlistEntry(c)) ||
        !VHkrn_ArenaAllocate(c, record + sizeof(VHkrn_attlistEntry), &c->dtd->block, &p)) {
        VHkrn_NeedMemory(c);
        return false;
    }
    auto* v = static_cast<VHkrn_attributeValueToken*>(p);
    auto* text = static_cast<unsigned char*>(p) + sizeof(VHkrn_attributeValueToken);
    std::memcpy(text, t, n);
    // Allowed values keep their text; a notation value is resolved later.
    *v = VHkrn_attributeValueToken{nullptr, 6, text, n};
    VHkrn_attributeValueToken** link = &d->allowed;
    // The remembered tail spares a walk through a long group for each value. It is null before the
    // first value, and it is not used for a definition outside the list; both cases look for the
    // end from d->allowed.
    if (c->allowedTail && c->attrTail == d)
        link = &c->allowedTail->next;
    else
        while (*link) link = &(*link)->next;
    *link = v;
    if (c->attrTail == d) c->allowedTail = v;
    // The buckets are tested again instead of using indexed, which was set before the reservation.
    // If this value is the 32nd name or token, the index was built a moment ago from the 31 before
    // it, and the value must still be entered.
    if (c->attlistBuckets && c->attrTail == d)
        IndexEntry(c,
                   reinterpret_cast<VHkrn_attlistEntry*>(static_cast<unsigned char*>(p) + record),
                   text, n, d, false);
    c->dtd->counters[CAP_AVGROUP_TOKENS]++;
    CountNameOrToken(c);
    // The count above may already have raised an event for ATTCNT, in which case the overlong
    // token is not reported.
    if (!ok && c->event == 0) VHkrn_RaiseError(c, VHkrn_msgNameOverNamelen);
    (void)kind;
    return true;
}

// A reference to an internal CDATA or SDATA entity in a CDATA default: the
// text so far and the entity become tokens of the value (kinds 0 and 4), so
// that the value keeps which part is the entity's. false after event 5.
bool AppendDefaultEntity(VHkrn_parserContext* c, VHkrn_entity* e) {
    VHkrn_attributeDefinition* d = c->attribute;
    size_t n = c->text.length;
    void* p;
    // Room for two tokens and the text before the entity. If that text is empty, the first token
    // is left unlinked and the value goes on with the entity token alone.
    size_t size = 2 * sizeof(VHkrn_attributeValueToken) + n;
    if (!VHkrn_ArenaAllocate(c, size, &c->dtd->block, &p)) {
        VHkrn_NeedMemory(c);
        return false;
    }
    auto* v = static_cast<VHkrn_attributeValueToken*>(p);
    auto* text = reinterpret_cast<unsigned char*>(v + 2);
    if (n) std::memcpy(text, c->text.start, n);
    v[0] = VHkrn_attributeValueToken{&v[1], 0, text, n};
    // The text pointer of a kind 4 token holds the entity itself, not characters, and its length
    // is 0. Code that walks a default value has to test the kind before it reads the text.
    v[1] = VHkrn_attributeValueToken{nullptr, 4, reinterpret_cast<const unsigned char*>(e), 0};
    VHkrn_attributeValueToken** link = &d->defaultValue;
    while (*link) link = &(*link)->next;
    *link = n ? &v[0] : &v[1];
    c->dtd->counters[CAP_ATT_CHARS] += static_cast<uint32_t>(n);
    // What follows the entity is gathered from an empty buffer, so StoreDefaultValue later
    // receives only the text after the last entity.
    VHkrn_ResetText(c);
    return true;
}

// Stores the default value held in the text buffer as value tokens.
bool StoreDefaultValue(VHkrn_parserContext* c, bool literal) {
    VHkrn_attributeDefinition* d = c->attribute;
    const VHkrn_syntax* s = c->currentSyntax;
    const unsigned char* t = c->text.start;
    size_t n = c->text.length;
    size_t normsep = s->quantities[VHkrn_qNORMSEP];
    if (d->declaredValue == DV_CDATA) {
        // The text after the last entity token (kept by AppendDefaultEntity), or
        // the whole value.
        void* p;
        if (!VHkrn_ArenaAllocate(c, sizeof(VHkrn_attributeValueToken) + n, &c->dtd->block, &p)) {
            VHkrn_NeedMemory(c);
            return false;
        }
        auto* v = static_cast<VHkrn_attributeValueToken*>(p);
        auto* text = static_cast<unsigned char*>(p) + sizeof(VHkrn_attributeValueToken);
        if (n) std::memcpy(text, t, n);
        *v = VHkrn_attributeValueToken{nullptr, 0, text, n};
        // The length covers the earlier text tokens too, while entity tokens add nothing. For ab,
        // an entity and cd it is 2 + 0 + 2, plus NORMSEP once. The loop also leaves link at the
        // end of the chain for the next step.
        size_t length = n;
        VHkrn_attributeValueToken** link = &d->defaultValue;
        for (; *link; link = &(*link)->next) length += (*link)->kind == 4 ? 0 : (*link)->length;
        // Empty text after an entity adds no token, but a default that is empty as a whole still
        // gets one, so that defaultValue is not null.
        if (n || d->defaultValue == nullptr) *link = v;
        d->normalizedLength = length + normsep;
        d->flags |= 2;
        c->dtd->counters[CAP_ATT_CHARS] += static_cast<uint32_t>(n);
        return true;
    }
    // A tokenized value: split at spaces, check each token.
    size_t need = 0, count = 0;
    // The first pass only measures, so that a single allocation serves all tokens. For a and bcd
    // with two spaces between them it counts two tokens, each needing its record and 8 bytes of
    // text.
    for (size_t i = 0; i < n;) {
        while (i < n && t[i] == ' ') ++i;
        size_t j = i;
        while (j < n && t[j] != ' ') ++j;
        if (j > i) {
            need += sizeof(VHkrn_attributeValueToken) + VHkrn_RoundUp(j - i, 8);
            ++count;
        }
        i = j;
    }
    uint32_t message = 0;
    if (count == 0)
        message = VHkrn_msgAttributeValueEmpty;
    else if (count > 1 && !VHkrn_IsListValue(d->declaredValue))
        message = VHkrn_msgAttributeValueSeveralTokens;
    void* p = nullptr;
    // A value of spaces alone allocates nothing; the second pass then finds no token either and
    // leaves the null cursor unused.
    if (count && !VHkrn_ArenaAllocate(c, need, &c->dtd->block, &p)) {
        VHkrn_NeedMemory(c);
        return false;
    }
    auto* cursor = static_cast<unsigned char*>(p);
    VHkrn_attributeValueToken** link = &d->defaultValue;
    // A list value starts with one NORMSEP and adds another after each token. With NORMSEP 2, the
    // list a bcd gives 2 + 3 + 5 = 10, while a single token abc gives 0 + 3 + 2 = 5.
    size_t length = VHkrn_IsListValue(d->declaredValue) ? normsep : 0;
    int fold = Fold(c, d->declaredValue) ? 1 : 0;
    bool bad = false;
    for (size_t i = 0; i < n;) {
        while (i < n && t[i] == ' ') ++i;
        size_t j = i;
        while (j < n && t[j] != ' ') ++j;
        if (j > i) {
            auto* v = reinterpret_cast<VHkrn_attributeValueToken*>(cursor);
            auto* text = cursor + sizeof(VHkrn_attributeValueToken);
            // Folding happens before the comparison with the allowed values, which were folded
            // when they were stored, so the two can be compared byte for byte.
            s->copyName(s, t + i, j - i, text, fold);
            cursor += sizeof(VHkrn_attributeValueToken) + VHkrn_RoundUp(j - i, 8);
            *v = VHkrn_attributeValueToken{nullptr, 7, text, j - i};
            uint32_t cls = s->classifyNameToken(s, text, j - i);
            bool ok = true;
            switch (d->declaredValue) {
            case DV_NOTATION:
            case DV_GROUP: {
                ok = false;
                for (VHkrn_attributeValueToken* a = d->allowed; a; a = a->next)
                    if (VHkrn_TestBytesEqual(a->text, a->length, text, j - i)) ok = true;
                // Set before the general type message below, which then finds a message already
                // chosen. Only the first problem found in a value is reported.
                if (!ok && !message) message = VHkrn_msgDefaultValueNotAllowed;
                v->kind = 6;
                break;
            }
            default: ok = VHkrn_TokenClassFits(d->declaredValue, cls); break;
            }
            if (!ok) {
                bad = true;
                if (!message) message = VHkrn_msgAttributeValueType;
            }
            *link = v;
            link = &v->next;
            length += (j - i) + normsep;
        }
        i = j;
    }
    (void)literal;
    // A value with several tokens where one is expected is reported but kept, provided that each
    // token fits.
    if (bad || count == 0) {
        // A default that does not fit its declared value is dropped.
        d->defaultKind = DK_IMPLIED;
        d->defaultValue = nullptr;
    } else {
        d->normalizedLength = length;
        d->flags |= 2;
        c->dtd->counters[CAP_ATT_CHARS] += static_cast<uint32_t>(n);
    }
    if (message) VHkrn_RaiseError(c, message);
    return true;
}

// 0 when memory ran out merging the list into a record that already has
// definitions (XML mode); the MDC is read again after more memory.
int EndAttributeList(VHkrn_parserContext* c) {
    VHkrn_dtd* d = c->dtd;
    bool xml = c->currentSyntax->xmlMode != 0;
    // Bits 5, 7 and 8 tell an element type that its list has a required, a notation or a CONREF
    // attribute. They are gathered once here and given to each type the list goes to.
    uint32_t flags = 0;
    for (VHkrn_attributeDefinition* a = c->attrList; a; a = a->next) {
        if (a->defaultKind == DK_REQUIRED) flags |= 1u << 5;
        if (a->declaredValue == DV_NOTATION) flags |= 1u << 7;
        if (a->defaultKind == DK_CONREF) flags |= 1u << 8;
    }
    if (c->attrListFlags & ATTL_NOTATIONS) {
        for (VHkrn_notation* n = c->notationGroup; n; n = n->nextInGroup) {
            // A second list is merged in XML and otherwise leaves the earlier one as it stands.
            // Merging changes a record that other notations may share, so the notation gets a
            // record of its own first.
            if (n->attributeCount) {
                if (xml &&
                    !(VHkrn_UnshareNotationAttributes(c, n) && VHkrn_MergeNotationAttributes(c, n)))
                    return 0;
                continue;
            }
            // All notations in the group point to the same list; nothing is copied.
            n->attributes = c->attrList;
            n->attributeCount = c->attrCount;
        }
        if (c->attrCount > d->largestAttributeList2) d->largestAttributeList2 = c->attrCount;
        return 1;
    }
    for (VHkrn_elementType* e = c->group; e; e = e->groupLink) {
        // Bit 9 is cleared for this type when its first list is attached below, even if that list
        // is empty, so a further declaration always comes through here.
        if (!(e->flags & (1u << 9))) {
            if (xml) {
                if (!VHkrn_UnshareElementAttributes(c, e) || !VHkrn_MergeElementAttributes(c, e))
                    return 0;
                e->flags |= flags;
            }
            continue;
        }
        e->attributes = c->attrList;
        e->attributeCount = c->attrCount;
        e->flags &= ~(1u << 9);
        e->flags |= flags;
    }
    if (c->attrCount > d->largestAttributeList) d->largestAttributeList = c->attrCount;
    // The group is given up only on success. After a return of 0 it is still there when the
    // closing delimiter is read again.
    c->group = nullptr;
    return 1;
}

// ---------------------------------------------------------------------------
// States

void AttlistNotationKeywordState(VHkrn_parserFrame* f);
void AttlistNotationState(VHkrn_parserFrame* f);
void FirstAttributeState(VHkrn_parserFrame* f);
void NextAttributeState(VHkrn_parserFrame* f);
void DeclaredValueState(VHkrn_parserFrame* f);
void NotationGroupStartState(VHkrn_parserFrame* f);
void DefaultValueState(VHkrn_parserFrame* f);
void DefaultKeywordState(VHkrn_parserFrame* f);
void DefaultValueSpecState(VHkrn_parserFrame* f);
void DefaultLiteralState(VHkrn_parserFrame* f);
void DefaultLiteralEntityCloseState(VHkrn_parserFrame* f);
void RequiredWarningState(VHkrn_parserFrame* f);

// The type joins the group only if entering it raised no event. A false answer comes from
// VHkrn_DeclareElementFromToken and is passed on.
bool DeclareNamedElement(VHkrn_parserContext* c) {
    if (!VHkrn_DeclareElementFromToken(c)) return false;
    if (c->event == 0) AddAttributeListElement(c);
    return true;
}

// The element types an ATTLIST declaration is for, in a group.
struct ElementTypeGroup : VHkrn_nameGroupRules<ElementTypeGroup> {
    static bool Add(VHkrn_parserContext* c, uint32_t) { return DeclareNamedElement(c); }
    static VHkrn_stateFunction After() { return FirstAttributeState; }
};

void AttlistNotationKeywordState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    uint32_t t = VHkrn_ReadToken(c, MODE_PARAMS);
    if (VHkrn_AwaitInput(c, t)) return;
    // The state is not changed yet, so the keyword is still awaited after the message.
    if (t == T_NONSGML) {
        VHkrn_RaiseError(c, VHkrn_msgNonSgmlCharacter);
        return;
    }
    // The declaration is taken to be for notations even when the keyword is wrong. The wrong token
    // is put back, and AttlistNotationState reads it again as a possible name or group.
    c->attrListFlags |= ATTL_NOTATIONS;
    c->state = AttlistNotationState;
    if (t == R_NOTATION) return;
    VHkrn_RaiseError(c, VHkrn_msgTokenNotAllowed);
    VHkrn_UnreadToken(c);
}

bool DeclareNamedNotation(VHkrn_parserContext* c);

// The notations an ATTLIST declaration is for, in a group.
struct NotationGroup : VHkrn_nameGroupRules<NotationGroup> {
    static constexpr VHkrn_groupMiss memberMiss = VHkrn_groupMiss::kDeclarationRecovery;
    static constexpr VHkrn_groupMiss nextMiss = VHkrn_groupMiss::kDeclarationRecovery;
    static bool Add(VHkrn_parserContext* c, uint32_t) { return DeclareNamedNotation(c); }
    static VHkrn_stateFunction After() { return FirstAttributeState; }
};

// Clears FA_NOTATION for the duration of the call and then restores all of flagsA, whatever the
// call did to it. c->notation is left as the call set it, because AddAttributeListNotation takes
// the notation from there.
bool DeclareNamedNotation(VHkrn_parserContext* c) {
    uint32_t flags = c->flagsA;
    c->flagsA &= ~FA_NOTATION;
    bool ok = VHkrn_DeclareNotationFromToken(c) != 0;
    c->flagsA = flags;
    if (ok && c->event == 0) AddAttributeListNotation(c);
    return ok;
}

// A group of notations after #NOTATION.
bool NotationGroupOpens(VHkrn_parserContext* c, uint32_t t) {
    if (t != T_GRPO) return false;
    VHkrn_OpenNameGroup<NotationGroup>(c);
    return true;
}

void AttlistNotationState(VHkrn_parserFrame* f) {
    VHkrn_NameParameterState<DeclareNamedNotation, FirstAttributeState, NotationGroupOpens>(f);
}

// XML allows an ATTLIST without definitions.
bool EmptyXmlList(VHkrn_parserContext* c, uint32_t t) {
    if (t != T_MDC || !c->currentSyntax->xmlMode) return false;
    // The closing delimiter is put back so that NextAttributeState reads it again. That way
    // ListEnds is the one place where a list is attached and the declaration closed.
    VHkrn_UnreadToken(c);
    c->state = NextAttributeState;
    return true;
}

void FirstAttributeState(VHkrn_parserFrame* f) {
    VHkrn_NameParameterState<StartAttributeDefinition, DeclaredValueState, EmptyXmlList>(f);
}

// The MDC after the definitions: the list is attached.
bool ListEnds(VHkrn_parserContext* c, uint32_t t) {
    if (t != T_MDC) return false;
    // On lack of memory the state and the declaration level stay as they are, so the same
    // delimiter leads here again. True is still the answer, because the token has been dealt with.
    if (!EndAttributeList(c)) {
        VHkrn_NeedMemory(c);
        return true;
    }
    c->state = VHkrn_DtdSubsetState;
    VHkrn_PopDeclarationLevel(c);
    return true;
}

void NextAttributeState(VHkrn_parserFrame* f) {
    VHkrn_NameParameterState<StartAttributeDefinition, DeclaredValueState, ListEnds>(f);
}

// The allowed values of a definition: a name token group, or the name group
// of a NOTATION attribute.
struct ValueGroup : VHkrn_nameGroupRules<ValueGroup> {
    static bool IsMember(VHkrn_parserContext* c, uint32_t t) {
        // A notation must be a proper name, whereas a name token may also begin with a digit: 1
        // can stand in a token group but not in a notation group.
        return c->attribute->declaredValue == DV_NOTATION ? VHkrn_IsName(t) : VHkrn_IsNameLike(t);
    }
    static bool Add(VHkrn_parserContext* c, uint32_t) {
        bool notation = c->attribute->declaredValue == DV_NOTATION;
        if (notation) {
            // The notations a NOTATION attribute allows are entered in the DTD (not
            // declared) so that the end of the DTD can tell which were never declared.
            uint32_t flags = c->flagsA;
            // The current notation is put back afterwards, because naming an allowed notation must
            // not change the one the context is working on.
            VHkrn_notation* saved = c->notation;
            bool ok = VHkrn_DeclareNotationFromToken(c) != 0;
            c->flagsA = flags;
            c->notation = saved;
            if (!ok || c->event) return false;
        }
        return AddAllowedValue(c, notation ? 5 : 6);
    }
    static VHkrn_stateFunction After() { return DefaultValueState; }
};

void DeclaredValueState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    uint32_t t = VHkrn_ReadToken(c, MODE_PARAMS);
    if (VHkrn_HandleCommonDeclarationToken(c, t)) return;
    VHkrn_attributeDefinition* d = c->attribute;
    bool forNotations = (c->attrListFlags & ATTL_NOTATIONS) != 0;
    // Set before the switch as the usual next state. NOTATION replaces it because its group has to
    // be read first, and a group opened below comes back to it through ValueGroup.
    c->state = DefaultValueState;
    switch (t) {
    case R_CDATA: d->declaredValue = DV_CDATA; return;
    case R_ENTITY:
    case R_ENTITIES:
    case R_IDREF:
    case R_IDREFS:
        d->declaredValue = t == R_ENTITY     ? DV_ENTITY
                           : t == R_ENTITIES ? DV_ENTITIES
                           : t == R_IDREF    ? DV_IDREF
                                             : DV_IDREFS;
        // The declared value is kept after the message, so the rest of the definition is read as
        // usual.
        if (forNotations) VHkrn_RaiseError(c, VHkrn_msgDataAttributeDeclaredValue);
        return;
    case R_ID:
        d->declaredValue = DV_ID;
        if (forNotations)
            VHkrn_RaiseError(c, VHkrn_msgDataAttributeDeclaredValue);
        else if (c->attrListFlags & ATTL_HAS_ID)
            VHkrn_RaiseError(c, VHkrn_msgSecondIdAttribute);
        // Set even after an error, so each further ID attribute in the list is reported as well.
        c->attrListFlags |= ATTL_HAS_ID;
        return;
    case R_NAME: d->declaredValue = DV_NAME; return;
    case R_NAMES: d->declaredValue = DV_NAMES; return;
    case R_NMTOKEN: d->declaredValue = DV_NMTOKEN; return;
    case R_NMTOKENS: d->declaredValue = DV_NMTOKENS; return;
    case R_NUMBER: d->declaredValue = DV_NUMBER; return;
    case R_NUMBERS: d->declaredValue = DV_NUMBERS; return;
    case R_NUTOKEN: d->declaredValue = DV_NUTOKEN; return;
    case R_NUTOKENS: d->declaredValue = DV_NUTOKENS; return;
    case R_NOTATION:
        d->declaredValue = DV_NOTATION;
        c->state = NotationGroupStartState;
        if (forNotations) {
            VHkrn_RaiseError(c, VHkrn_msgDataAttributeDeclaredValue);
        } else if (c->attrListFlags & ATTL_HAS_NOTATION) {
            VHkrn_RaiseError(c, VHkrn_msgSecondNotationAttribute);
        } else {
            // Content kind 3 is EMPTY, and it is looked at only for types already declared. The
            // first such type ends the search, so the attribute gets one message however many
            // types are listed.
            for (VHkrn_elementType* e = c->group; e; e = e->groupLink)
                if (e->contentKind == 3 && (e->flags & ET_DECLARED)) {
                    VHkrn_RaiseError(c, VHkrn_msgEmptyElementWithNotation);
                    break;
                }
        }
        c->attrListFlags |= ATTL_HAS_NOTATION;
        return;
    case T_GRPO:
        if (VHkrn_OpenNameGroup<ValueGroup>(c)) d->declaredValue = DV_GROUP;
        return;
    default: VHkrn_RecoverDeclaration(c); return;
    }
}

void NotationGroupStartState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    uint32_t t = VHkrn_ReadToken(c, MODE_PARAMS);
    if (VHkrn_HandleCommonDeclarationToken(c, t)) return;
    if (t == T_GRPO) {
        // The same rules serve both kinds of group. The declared value is already DV_NOTATION at
        // this point, which makes ValueGroup accept names only and enter each one as a notation.
        VHkrn_OpenNameGroup<ValueGroup>(c);
        return;
    }
    VHkrn_RecoverDeclaration(c);
}

// A notation's ATTLIST that comes after an entity declared with one of its
// notations: the first such notation and its entity are named in the message,
// once for each definition, and the notation forgets the entity.
void CheckEntityBeforeAttlist(VHkrn_parserContext* c, VHkrn_messageNumber message) {
    if (!(c->attrListFlags & ATTL_NOTATIONS)) return;
    for (VHkrn_notation* n = c->notationGroup; n; n = n->nextInGroup) {
        if (!n->pendingEntity) continue;
        // The context is set before the message is raised, so that the message refers to this
        // notation and entity and not to those of an earlier step.
        c->notation = n;
        c->currentEntity = n->pendingEntity;
        n->pendingEntity = nullptr;
        VHkrn_RaiseError(c, message);
        return;
    }
}

// Shared by a plain default and by FIXED. A default on an ID attribute is reported, but its value
// is still read so that the declaration can go on.
void StartDefaultValue(VHkrn_parserContext* c) {
    VHkrn_attributeDefinition* d = c->attribute;
    if (d->declaredValue == DV_ID)
        VHkrn_RaiseError(c, VHkrn_msgIdAttributeDefault);
    else
        CheckEntityBeforeAttlist(c, VHkrn_msgNotationDefaultedAttributeLate);
    c->state = DefaultValueSpecState;
}

void DefaultValueState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    uint32_t t = VHkrn_ReadToken(c, MODE_PARAMS_MINUS);
    if (VHkrn_HandleCommonDeclarationToken(c, t)) return;
    if (t == T_RNI) {
        c->state = DefaultKeywordState;
        return;
    }
    // The token is the start of the value itself. It is put back so that DefaultValueSpecState can
    // read it again in its own mode.
    VHkrn_UnreadToken(c);
    c->attribute->defaultKind = DK_VALUE;
    StartDefaultValue(c);
}

void DefaultKeywordState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    uint32_t t = VHkrn_ReadToken(c, MODE_PARAMS);
    VHkrn_attributeDefinition* d = c->attribute;
    bool forNotations = (c->attrListFlags & ATTL_NOTATIONS) != 0;
    if (VHkrn_AwaitInput(c, t)) return;
    if (t == T_NONSGML) {
        VHkrn_RaiseError(c, VHkrn_msgNonSgmlCharacter);
        return;
    }
    // The usual next state, since most keywords complete the definition. FIXED replaces it through
    // StartDefaultValue, and the first REQUIRED of a list for element types replaces it with the
    // warning state.
    c->state = NextAttributeState;
    switch (t) {
    case R_FIXED:
        d->defaultKind = DK_FIXED;
        StartDefaultValue(c);
        return;
    case R_REQUIRED:
        d->defaultKind = DK_REQUIRED;
        c->attrListFlags |= ATTL_HAS_REQUIRED;
        CheckEntityBeforeAttlist(c, VHkrn_msgNotationRequiredAttributeLate);
        // The warnings concern the element types, not the attribute, so they are given once for a
        // declaration however many attributes are required. From here c->declaring serves as the
        // cursor through the group.
        if (!forNotations && !(c->attrListFlags & ATTL_REQUIRED_DONE)) {
            c->attrListFlags |= ATTL_REQUIRED_DONE;
            c->declaring = c->group;
            c->state = RequiredWarningState;
        }
        return;
    case R_CURRENT:
        d->defaultKind = DK_CURRENT;
        c->attrListFlags |= ATTL_HAS_CURRENT;
        if (forNotations)
            VHkrn_RaiseError(c, VHkrn_msgDataAttributeCurrentOrConref);
        else if (d->declaredValue == DV_ID)
            VHkrn_RaiseError(c, VHkrn_msgIdAttributeDefault);
        return;
    case R_CONREF:
        d->defaultKind = DK_CONREF;
        if (forNotations) {
            VHkrn_RaiseError(c, VHkrn_msgDataAttributeCurrentOrConref);
        } else if (d->declaredValue == DV_ID) {
            VHkrn_RaiseError(c, VHkrn_msgIdAttributeDefault);
        } else {
            for (VHkrn_elementType* e = c->group; e; e = e->groupLink)
                if (e->contentKind == 3 && (e->flags & ET_DECLARED)) {
                    VHkrn_RaiseError(c, VHkrn_msgEmptyElementWithConref);
                    break;
                }
        }
        return;
    case R_IMPLIED: d->defaultKind = DK_IMPLIED; return;
    default:
        VHkrn_RaiseError(c, VHkrn_msgTokenNotAllowed);
        // The unknown word is put back and read as the name of the next attribute, while this
        // definition stays implied.
        VHkrn_UnreadToken(c);
        return;
    }
}

// Warning VHkrn_msgRequiredAttributeOmissibleStart once for each listed element
// type with an omissible start tag.
void RequiredWarningState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    VHkrn_elementType* e = c->declaring;
    while (e && !(e->flags & ET_START_OMISSIBLE)) e = e->groupLink;
    if (e == nullptr) {
        c->declaring = nullptr;
        c->state = NextAttributeState;
        return;
    }
    // Each call gives one warning and stays in this state, so the cursor is moved on first. With
    // three types of which the first and third have omissible start tags, two calls warn and a
    // third leaves the state.
    c->declaring = e->groupLink;
    VHkrn_RaiseWarning(c, VHkrn_msgRequiredAttributeOmissibleStart);
}

void DefaultValueSpecState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    uint32_t t = VHkrn_ReadToken(c, MODE_PARAMS_MINUS | MODE_DECL_ATTRS);
    if (VHkrn_HandleCommonDeclarationToken(c, t)) return;
    if (VHkrn_IsNameLike(t)) {
        VHkrn_inputEntity* in = c->input;
        VHkrn_ResetText(c);
        // No folding here: StoreDefaultValue folds tokens according to the declared value and
        // keeps a CDATA value as written.
        bool ok = VHkrn_AppendTokenText(c, in->tokenStart, in->scan,
                                        c->currentSyntax->quantities[VHkrn_qNAMELEN], 0);
        if (!StoreDefaultValue(c, false)) return;
        c->state = NextAttributeState;
        if (!ok && c->event == 0) VHkrn_RaiseError(c, VHkrn_msgNameOverNamelen);
        return;
    }
    if (t == T_LIT || t == T_LITA) {
        // If the level cannot be pushed, the state stays the same and no literal is begun.
        if (!VHkrn_PushDeclarationLevel(c)) return;
        c->literalMode = VHkrn_LiteralCloseMode(t);
        VHkrn_ResetText(c);
        c->state = DefaultLiteralState;
        return;
    }
    VHkrn_RecoverDeclaration(c);
}

// Both ways out of a literal, its closing delimiter and the end of the entity, pass through here,
// so the level pushed at its opening is popped once.
void DefaultLiteralEndState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    c->state = NextAttributeState;
    VHkrn_PopDeclarationLevel(c);
}

void DefaultLiteralState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    uint32_t t = VHkrn_ReadToken(c, VHkrn_ValueLiteralMode(c));
    // Tokens that the value literal rules handle go no further; what is left is a reference, the
    // end of the entity or the closing delimiter.
    if (VHkrn_ValueLiteralToken(c, t)) return;
    switch (t) {
    case T_ERO:
        // The return is pushed before the name is read, so that control comes back to the close of
        // the reference once the entity is known.
        VHkrn_PushReturn(c, DefaultLiteralEntityCloseState);
        c->state = VHkrn_LiteralEntityNameState;
        return;
    case T_END_DOCUMENT:
        VHkrn_RaiseError(c, VHkrn_msgEntityEndsInLiteral);
        c->state = DefaultLiteralEndState;
        return;
    default:  // the closing LIT or LITA
        // When memory runs out the state is kept, so the closing delimiter can be read again and
        // the value stored then.
        if (!StoreDefaultValue(c, true)) return;
        c->state = DefaultLiteralEndState;
        return;
    }
}

// The reference's close. A CDATA default keeps an internal CDATA or SDATA
// entity as a token of its own; any other entity's text is read into it.
void DefaultLiteralEntityCloseState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    uint32_t t = VHkrn_ReadToken(c, MODE_REFC);
    if (VHkrn_AwaitInput(c, t)) return;
    VHkrn_entity* e = c->currentEntity;
    // Tokenized values do not keep entities apart, since they are split at spaces and checked as
    // plain text.
    bool kept = e && (e->type == VHkrn_entCdata || e->type == VHkrn_entSdata) &&
                c->attribute->declaredValue == DV_CDATA;
    // Before the reference's end is taken, so that event 5 reads it again.
    if (kept && !AppendDefaultEntity(c, e)) return;
    // A reference may end without a delimiter of its own. Any token other than REFC or a record
    // end belongs to the literal and is put back, while those two are used up.
    if (t != T_REFC && t != T_RE)
        VHkrn_UnreadToken(c);
    else
        VHkrn_Accept(c);
    if (kept) {
        c->state = DefaultLiteralState;
        return;
    }
    // Names the state to go on with after the entity is opened, so its text is read by the same
    // literal state as the text around it.
    c->saved = DefaultLiteralState;
    c->state = VHkrn_LiteralEntityOpenStep;
}

// A group of element types, or #NOTATION.
bool OtherTarget(VHkrn_parserContext* c, uint32_t t) {
    if (t == T_GRPO) {
        VHkrn_OpenNameGroup<ElementTypeGroup>(c);
        return true;
    }
    if (t != T_RNI) return false;
    c->state = AttlistNotationKeywordState;
    return true;
}

}  // namespace

// A declaration may be for one element type, a group of them or, after the reserved name
// indicator, notations. Whichever form is used, reading goes on in FirstAttributeState, and the
// flag ATTL_NOTATIONS tells later states which kind of target they serve.
void VHkrn_AttlistTargetState(VHkrn_parserFrame* f) {
    VHkrn_NameParameterState<DeclareNamedElement, FirstAttributeState, OtherTarget>(f);
}
