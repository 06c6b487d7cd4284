// The open-element stack and the content-model matcher. The matcher walks the
// model tree from the last matched token of the current element: no automaton
// is built. Every answer is one of thirteen outcomes (see MatchContentModel).
#include "markup/kernel/element_pop.h"
#include "markup/kernel/element_stack.h"

namespace {

bool Has(const VHkrn_modelNode* n, uint32_t f) { return (n->flags & f) != 0; }
bool Nullable(const VHkrn_modelNode* n) { return Has(n, MN_N); }
bool IsToken(const VHkrn_modelNode* n) { return n->kind == MK_ELEMENT || n->kind == MK_PCDATA; }
// PCDATA gives null, and the candidate e is null for data, so one comparison TypeOf(n) == e serves
// both elements and data. The cast of first is valid for MK_ELEMENT nodes alone.
VHkrn_elementType* TypeOf(const VHkrn_modelNode* n) {
    return n->kind == MK_ELEMENT ? static_cast<VHkrn_elementType*>(n->first) : nullptr;
}
// To be asked of groups only: in an element token the same field first holds the element type, not
// a member list.
VHkrn_modelNode* Members(const VHkrn_modelNode* n) {
    return static_cast<VHkrn_modelNode*>(n->first);
}
VHkrn_modelNode* Root(const VHkrn_elementType* t) {
    return static_cast<VHkrn_modelNode*>(t->model);
}
bool TokenFor(const VHkrn_modelNode* n, const VHkrn_elementType* e) {
    return n && IsToken(n) && TypeOf(n) == e;
}

bool InList(void* list, const VHkrn_elementType* e) {
    if (!e) return false;
    for (auto* n = static_cast<VHkrn_elementTypeNode*>(list); n; n = n->next)
        if (n->type == e) return true;
    return false;
}

bool Omittag(const VHkrn_parserContext* c) {
    return (c->currentSyntax->flags & VHkrn_synOmittag) != 0;
}

// Gives the token of n that takes e at once or, failing that, the first token that n requires;
// null when neither exists. With (a?, b, c), candidate a gives a, while candidate c gives b,
// because b has to come before it.
VHkrn_modelNode* FirstToken(const VHkrn_elementType* e, VHkrn_modelNode* n) {
    // An optional token is reported only when it takes e, so a nullable member of a sequence that
    // returns a token has found a match.
    if (IsToken(n)) return (!Nullable(n) || TypeOf(n) == e) ? n : nullptr;
    if (n->kind == MK_SEQ) {
        VHkrn_modelNode* r = nullptr;
        for (VHkrn_modelNode* m = Members(n); m; m = m->next) {
            r = FirstToken(e, m);
            // The search stops at the first required member, since nothing behind it can come
            // first. Its answer stays in r, which may be null when that member is a choice that
            // does not take e.
            if (!Nullable(m)) break;
            if (r) return r;
        }
        // A nullable sequence can be left out whole, so its first required token counts only when
        // it takes e: (a, b)? gives null for candidate c, where (a, b) gives a.
        if (Nullable(n) && !TokenFor(r, e)) return nullptr;
        return r;
    }
    // No single member of the other groups is required first, so only a member that leads directly
    // to e gives an answer.
    for (VHkrn_modelNode* m = Members(n); m; m = m->next) {
        VHkrn_modelNode* r = FirstToken(e, m);
        if (TokenFor(r, e)) return r;
    }
    return nullptr;
}

// Goes down through sequences by their first member that is not nullable. The result may be a
// token or a group of another kind, so callers check its kind.
VHkrn_modelNode* DescendRequired(VHkrn_modelNode* n) {
    while (n && n->kind == MK_SEQ) {
        VHkrn_modelNode* m = Members(n);
        while (m && Nullable(m)) m = m->next;
        if (!m) return nullptr;
        n = m;
    }
    return n;
}

// Answers only when one definite element is required first. Required PCDATA, or a required group
// that leaves a choice of members, gives null.
VHkrn_modelNode* FirstRequiredToken(VHkrn_modelNode* n) {
    if (!n || Nullable(n)) return nullptr;
    n = DescendRequired(n);
    return n && n->kind == MK_ELEMENT ? n : nullptr;
}

// Climbs from n towards root and takes the first later sequence member that is not nullable. From
// a in ((a, b?), c) it passes over b?, climbs to the outer sequence and gives c. Only sequences
// impose a next member, so other groups are just climbed through.
VHkrn_modelNode* NextRequiredToken(VHkrn_modelNode* n, VHkrn_modelNode* root) {
    for (;;) {
        if (n == root) return nullptr;
        VHkrn_modelNode* p = n->parent;
        if (!p) return nullptr;
        if (p->kind == MK_SEQ) {
            VHkrn_modelNode* s = n->next;
            while (s && Nullable(s)) s = s->next;
            if (s) return DescendRequired(s);
        }
        n = p;
    }
}

// FirstToken depends on the model alone, so its answers for whole models and
// for the subtrees that matching starts from are kept in a small
// direct-mapped table of the instance (cleared when a DTD is attached).
VHkrn_modelNode* CachedFirstToken(const VHkrn_parserContext* c, const VHkrn_elementType* e,
                                  VHkrn_modelNode* n) {
    auto* in = static_cast<VHkrn_instanceData*>(c->instance);
    if (!in) return FirstToken(e, n);
    uintptr_t h =
        (reinterpret_cast<uintptr_t>(n) >> 3) * 0x9E3779B1u ^ (reinterpret_cast<uintptr_t>(e) >> 3);
    // The mask picks a slot only because the number of slots is a power of two. A colliding entry
    // is simply replaced, as it can be worked out again.
    VHkrn_firstTokenEntry& slot = in->firstTokens[(h ^ (h >> 13)) & (VHkrn_firstTokenSlots - 1)];
    // A kept null token is an answer too, so a hit is recognised by node and type and not by the
    // token.
    if (slot.node == n && slot.type == e) return slot.token;
    VHkrn_modelNode* r = FirstToken(e, n);
    slot = {n, e, r};
    return r;
}

// One level of the descent through required elements: the token reached in a model, its element
// type, and the root of that model, where the search for the next required token has to stop.
struct Visited {
    VHkrn_elementType* type;
    VHkrn_modelNode* token;
    VHkrn_modelNode* root;
};
constexpr int kVisitedMax = 256;

// Tries e against subtree n, going into required elements as if their start tags were inferred. It
// gives 8 for a direct match, 4 when n can be skipped, 0 when inferred start tags lead to e, 1
// when one of those tags cannot be inferred or its element excludes e, 2 when required elements
// would be passed over, 5 when e is not found behind a required element, and 12 for no fit. *out
// is the first token throughout, even when e is found deeper.
uint32_t MatchFromNode(const VHkrn_parserContext* c, VHkrn_elementType* e, VHkrn_modelNode* n,
                       VHkrn_modelNode** out) {
    VHkrn_modelNode* l = CachedFirstToken(c, e, n);
    *out = l;
    if (!l) return Nullable(n) ? 4 : 12;
    VHkrn_elementType* x = TypeOf(l);
    if (x == e) return 8;
    // The first token is PCDATA here and e is an element, so there is no element to go into.
    if (!x) return 12;
    uint32_t code = 0;
    Visited visited[kVisitedMax];
    int count = 0;
    VHkrn_modelNode* current = l;
    for (;;) {
        // Only 0 is lowered to 1, so a 2 set by passing over a required element is kept.
        if (code == 0 && (!VHkrn_StartTagInferable(c, x) || InList(x->exclusions, e))) code = 1;
        if (InList(x->inclusions, e)) return code;
        if (x->contentKind == 2) return code;
        // Contents of kinds 4 and 5 take data alone, which is a null e.
        if ((x->contentKind == 4 || x->contentKind == 5) && !e) return code;
        if ((x->contentKind == 0 || x->contentKind == 1) && Root(x)) {
            VHkrn_modelNode* l2 = CachedFirstToken(c, e, Root(x));
            if (l2) {
                if (TypeOf(l2) == e) return code;
                VHkrn_elementType* x2 = TypeOf(l2);
                if (!x2) return 12;
                // A type met again means that required elements nest in a circle. Without this
                // test the descent would only end when the visited table is full.
                for (int i = 0; i < count; ++i)
                    if (visited[i].type == x2) return 12;
                if (count == kVisitedMax) return 12;
                visited[count++] = {x2, l2, Root(x)};
                x = x2;
                continue;
            }
        }
        // Element x does not take e, so reaching e now means leaving required content out. With n
        // = (a, b), candidate b and an a that cannot hold b, the walk goes on from a to b and
        // gives 2.
        code = 2;
        bool found = false;
        // Backs up from the innermost model outwards. A model with another required token is
        // resumed there, and one with none left is dropped.
        while (count > 0) {
            Visited& v = visited[count - 1];
            VHkrn_modelNode* nx = NextRequiredToken(v.token, v.root);
            if (nx) {
                if (nx->kind != MK_ELEMENT) return 12;
                v.token = nx;
                x = TypeOf(nx);
                if (x == e) return 2;
                found = true;
                break;
            }
            --count;
        }
        if (found) continue;
        // All inner models are used up, so the walk goes on in the subtree it began with, and no
        // further than n.
        VHkrn_modelNode* nx = NextRequiredToken(current, n);
        if (!nx) break;
        if (nx->kind != MK_ELEMENT) return 12;
        current = nx;
        x = TypeOf(nx);
        if (x == e) return 2;
    }
    return 5;
}

// Answers from the open element's own model, without regard to inclusions, exclusions or outer
// elements. It climbs from the last matched token to the root and tries what may follow at each
// level.
uint32_t MatchAtPositionInModel(const VHkrn_parserContext* c, VHkrn_elementType* e,
                                VHkrn_openElement* r, VHkrn_modelNode** token,
                                VHkrn_modelNode** group) {
    VHkrn_elementType* t = r->type;
    *token = *group = nullptr;
    switch (t->contentKind) {
    case 2: return 8;
    case 3: return 12;
    case 4:
    case 5: return e ? 12 : 8;
    default: break;
    }
    if (!Root(t)) return 12;
    if (!r->position) {
        uint32_t o = MatchFromNode(c, e, Root(t), token);
        // The group is the root and not the token's parent, so that advancing the position can
        // handle each AND group between the two.
        if (*token) *group = Root(t);
        return o;
    }
    VHkrn_modelNode* n = r->position;
    VHkrn_modelNode* pending = nullptr;
    for (;;) {
        if (Has(n, MN_R) && !pending) {
            // A repeatable token or group is tried again first, but only for a
            // direct match: an element that repeats is contextually optional, so
            // its start tag is not inferred again (the candidate is then looked
            // for further out).
            VHkrn_modelNode* tok;
            uint32_t o = MatchFromNode(c, e, n, &tok);
            if (o == 8) {
                *token = tok;
                *group = n->parent ? n->parent : n;
                return o;
            }
        }
        VHkrn_modelNode* p = n->parent;
        if (!p) {
            // The climb passed the root. With nothing pending the rest of the model is optional,
            // and e may be looked for further out (4); otherwise the required token that was
            // passed over is reported (5).
            if (!pending) return 4;
            *token = pending;
            *group = pending->parent;
            return 5;
        }
        if (p->kind == MK_SEQ) {
            for (VHkrn_modelNode* s = n->next; s; s = s->next) {
                VHkrn_modelNode* tok;
                uint32_t o = MatchFromNode(c, e, s, &tok);
                if (o == 5) {
                    // Only the first required token passed over is remembered, as it is the one
                    // that has to come next.
                    if (!pending) pending = tok;
                    continue;
                }
                if (o == 4) continue;
                // At a in (a, b, c) with candidate c, and a b that cannot hold c, b gives 5 and
                // becomes pending. Then c gives 8, which is turned into 2 with token b, the
                // missing element.
                if (pending && o != 12) {
                    tok = pending;
                    o = 2;
                }
                *token = tok;
                *group = tok ? s->parent : nullptr;
                return o;
            }
        } else if (p->kind == MK_AND) {
            bool unsatisfied = false;
            for (VHkrn_modelNode* m = Members(p); m; m = m->next) {
                // Members already matched are marked in the open element's record and cannot match
                // again. The bound keeps the index inside the flags allocated for the record.
                if (m->andIndex < r->andCount && r->andFlags[m->andIndex]) continue;
                VHkrn_modelNode* tok;
                uint32_t o = MatchFromNode(c, e, m, &tok);
                if (o == 8 && !pending) {
                    *token = tok;
                    *group = p;
                    return 8;
                }
                if (o != 4) unsatisfied = true;
            }
            // An AND group is left only when each unmatched member can be skipped (4).
            if (unsatisfied) return 12;
        }
        n = p;
        if (Nullable(n) && pending) return 12;
    }
}

// Whether a position lies in an AND group, where the members already
// matched (the open element's own record) take part in the answer.
bool InAndGroup(const VHkrn_modelNode* n) {
    for (; n; n = n->parent)
        if (n->kind == MK_AND) return true;
    return false;
}

// MatchAtPositionInModel for a position not in the table below, kept there
// when it is outside AND groups: in the first slot of its pair, the answer
// that was there moving to the second.
[[gnu::noinline]] uint32_t MatchAndKeep(const VHkrn_parserContext* c, VHkrn_elementType* e,
                                        VHkrn_openElement* r, VHkrn_modelNode** token,
                                        VHkrn_modelNode** group, VHkrn_matchEntry* pair) {
    uint32_t o = MatchAtPositionInModel(c, e, r, token, group);
    // The pair is null when there is no instance. A null position, before the first token, counts
    // as outside AND groups and is kept as well.
    if (pair && !InAndGroup(r->position)) {
        if (pair[0].type) pair[1] = pair[0];
        pair[0] = {r->type, r->position, e, *token, *group, o};
    }
    return o;
}

// MatchAtPositionInModel, its answers outside AND groups kept in a small
// two-way table of the instance (cleared with the first-token table).
// The lookup is inline in the callers.
[[gnu::always_inline]] inline uint32_t MatchAtPosition(const VHkrn_parserContext* c,
                                                       VHkrn_elementType* e, VHkrn_openElement* r,
                                                       VHkrn_modelNode** token,
                                                       VHkrn_modelNode** group) {
    auto* in = static_cast<VHkrn_instanceData*>(c->instance);
    if (!in) return MatchAndKeep(c, e, r, token, group, nullptr);
    // Only positions outside AND groups are kept, so a position found in the
    // table is one.
    if (const VHkrn_matchEntry* kept = VHkrn_FindMatch(in, r->type, r->position, e)) {
        *token = kept->token;
        *group = kept->group;
        return kept->outcome;
    }
    return MatchAndKeep(c, e, r, token, group, VHkrn_MatchSlots(in, r->type, r->position, e));
}

// Looks for an outer open element that would take e if the inner ones ended: 4 when the end tags
// on the way may be omitted, 6 when one may not, 5 or 12 when e does not fit properly. Nothing is
// ended here; the caller acts on the answer.
uint32_t SearchOuter(VHkrn_parserContext* c, VHkrn_elementType* e) {
    VHkrn_instanceData* in = VHkrn_Instance(c);
    uint32_t incl = e ? e->instanceCounts[IC_INCLUSION] : 0;
    uint32_t excl = e ? e->instanceCounts[IC_EXCLUSION] : 0;
    uint32_t result = 4, fallback = 12;
    VHkrn_openElement* r = in->top;
    for (;;) {
        if (!(r->type->flags & ET_END_OMISSIBLE) || !Omittag(c)) result = 6;
        // The counters cover all open elements. Taking off those of each element left behind
        // leaves only the inclusions and exclusions that would still hold further out.
        if (excl > 0 && InList(r->type->exclusions, e)) --excl;
        if (incl > 0 && InList(r->type->inclusions, e)) --incl;
        r = r->outer;
        if (!r) return fallback;
        if (r->type == c->dtd->outerElement || (excl == 0 && incl > 0)) return result;
        switch (r->type->contentKind) {
        case 2:
            if (excl == 0) return result;
            // This element would take e but for an exclusion still in force, so a search that
            // finds nothing further out ends with 5 and not 12.
            fallback = 5;
            break;
        case 0:
        case 1: {
            VHkrn_modelNode *tok, *grp;
            uint32_t m = MatchAtPosition(c, e, r, &tok, &grp);
            if (m > 12) return 5;
            if (m == 0 || m == 8) return result;
            // That model can be complete as it stands, so the search goes on outwards with its
            // result unchanged.
            if (m == 4) break;
            if (m == 5 || m == 12) {
                result = 5;
                break;
            }
            return 5;
        }
        case 3: break;
        default:
            if (!e) return result;
            break;
        }
    }
}

bool Included(const VHkrn_elementType* e) { return e && e->instanceCounts[IC_INCLUSION] > 0; }

// Follows the chain of first required elements from the current position until one has a map, and
// gives the first element of the chain as the token to infer. Each element passed on the way must
// have an inferable start tag. The outputs are written only on success, so the caller's earlier
// token survives a failure.
bool MappedRequiredChain(VHkrn_parserContext* c, VHkrn_modelNode** token, VHkrn_modelNode** group) {
    VHkrn_openElement* r = VHkrn_Instance(c)->top;
    if (r->type->contentKind > 1 || !Root(r->type)) return false;
    VHkrn_modelNode* first = r->position ? NextRequiredToken(r->position, Root(r->type))
                                         : FirstRequiredToken(Root(r->type));
    if (!first || first->kind != MK_ELEMENT) return false;
    VHkrn_elementType* x = TypeOf(first);
    // A chain without repetition cannot be longer than the number of element types, so this count
    // ends a circular one.
    uint32_t steps = c->dtd->counts[TBL_ELEMENT];
    while (!x->map) {
        if (!VHkrn_StartTagInferable(c, x) || steps-- == 0) return false;
        x = VHkrn_FirstRequiredElement(x);
        if (!x) return false;
    }
    *token = first;
    *group = first->parent;
    return true;
}

}  // namespace

// The tables find their entries by the addresses of DTD records or keep pointers to such records,
// so entries made for one DTD must not answer for another. For the name tables a null record is
// enough, as the lookup tests it first.
void VHkrn_ClearMatchCache(VHkrn_parserContext* c) {
    auto* in = static_cast<VHkrn_instanceData*>(c->instance);
    if (!in) return;
    for (VHkrn_firstTokenEntry& e : in->firstTokens) e = {nullptr, nullptr, nullptr};
    for (VHkrn_matchEntry& m : in->matches) m = {};
    for (VHkrn_tagNameEntry& t : in->tagNames) t.record = nullptr;
    for (VHkrn_tagNameEntry& t : in->entityNames) t.record = nullptr;
    for (VHkrn_checkedAttributeEntry& a : in->checkedAttributes) a = {};
}

int VHkrn_StartTagInferable(const VHkrn_parserContext* c, const VHkrn_elementType* t) {
    return (t->flags & ET_START_OMISSIBLE) && !(t->flags & ET_DECLARED_CONTENT) &&
           !(t->flags & (1u << 5)) && Omittag(c);
}

// Gives null for contents without a model and for models that begin with a choice or with data,
// where no one element can be inferred.
VHkrn_elementType* VHkrn_FirstRequiredElement(VHkrn_elementType* t) {
    if (t->contentKind > 1 || !Root(t)) return nullptr;
    VHkrn_modelNode* n = FirstRequiredToken(Root(t));
    return n ? TypeOf(n) : nullptr;
}

// The record and its AND flags share one block. With a largest AND group of 3 there are 4 flags,
// 16 bytes behind the rounded record. The flags are not cleared here, since opening an element
// clears them.
int VHkrn_AllocateOpenElement(VHkrn_parserContext* c) {
    VHkrn_instanceData* in = VHkrn_Instance(c);
    if (in->freeRecords) return 1;
    uint32_t ands = c->dtd->largestAndGroup + 1;
    size_t size = VHkrn_RoundUp(sizeof(VHkrn_openElement), 8) + ands * sizeof(uint32_t);
    void* p;
    if (!VHkrn_ContextAllocate(c, size, &p)) return 0;
    auto* r = static_cast<VHkrn_openElement*>(p);
    *r = VHkrn_openElement{};
    r->andCount = ands;
    // Uses the same rounding as the size above; if the two differed, the flags would run past the
    // block.
    r->andFlags = reinterpret_cast<uint32_t*>(static_cast<unsigned char*>(p) +
                                              VHkrn_RoundUp(sizeof(VHkrn_openElement), 8));
    in->freeRecords = r;
    return 1;
}

// Takes the first free record without testing for one, so VHkrn_ReserveOpenElement must have
// succeeded before.
void VHkrn_PushOpenElement(VHkrn_parserContext* c, VHkrn_elementType* t, int included) {
    VHkrn_OpenElementRecord(c, t, included);
}

void VHkrn_PopOpenElement(VHkrn_parserContext* c) { VHkrn_PopOpenElementAtOnce(c); }

// Returns 1 when the rest of the model may be left out. Otherwise it returns 0, with the missing
// element in *token when one definite element is required, or null when a choice, data or an AND
// member is missing. At a in (a, b?, c) it passes over b? and names c.
int VHkrn_CanEndElement(VHkrn_openElement* r, VHkrn_modelNode** token, VHkrn_modelNode** group) {
    *token = *group = nullptr;
    VHkrn_elementType* t = r->type;
    if (t->contentKind > 1 || !Root(t)) return 1;
    if (!r->position) {
        if (Nullable(Root(t))) return 1;
        *token = FirstRequiredToken(Root(t));
        *group = *token ? (*token)->parent : nullptr;
        return 0;
    }
    for (VHkrn_modelNode* n = r->position; n->parent; n = n->parent) {
        VHkrn_modelNode* p = n->parent;
        if (p->kind == MK_SEQ) {
            for (VHkrn_modelNode* s = n->next; s; s = s->next)
                if (!Nullable(s)) {
                    *token = FirstRequiredToken(s);
                    *group = *token ? (*token)->parent : nullptr;
                    return 0;
                }
        } else if (p->kind == MK_AND) {
            for (VHkrn_modelNode* m = Members(p); m; m = m->next)
                if (!Nullable(m) && !(m->andIndex < r->andCount && r->andFlags[m->andIndex]))
                    return 0;
        }
    }
    return 1;
}

// Walks outwards through elements that are inferred and still without content. Finding x among
// them means that inferring it again would repeat the same chain without end. The type is compared
// before the inferred test, so x itself may have had a real start tag.
int VHkrn_IsRequiredInOwnContent(VHkrn_parserContext* c, VHkrn_elementType* x) {
    // The counters show at once that x is not open, which saves the walk.
    if (!x || (x->instanceCounts[IC_PROPER] == 0 && x->instanceCounts[IC_INCLUDED_OPEN] == 0))
        return 0;
    for (VHkrn_openElement* r = VHkrn_Instance(c)->top; r; r = r->outer) {
        if (r->status & OE_HAS_CONTENT) return 0;
        if (r->type == x) return 1;
        if (!(r->status & OE_INFERRED)) return 0;
    }
    return 0;
}

// Joins the model's answer with inclusions, exclusions and outer elements. *token and *group name
// what to match or infer in the current element, and are cleared where e is taken as an inclusion
// or further out.
uint32_t VHkrn_MatchContentModelFully(VHkrn_parserContext* c, VHkrn_elementType* e,
                                      VHkrn_modelNode** token, VHkrn_modelNode** group) {
    VHkrn_instanceData* in = VHkrn_Instance(c);
    VHkrn_openElement* top = in->top;
    VHkrn_elementType* t = top->type;
    *token = *group = nullptr;
    if (t->contentKind == 2) {
        if (!e || !VHkrn_Excluded(e)) return 8;
        // With one element open there is no outer element to search.
        if (in->depth < 2) return 9;
        uint32_t s = SearchOuter(c, e);
        return s == 4 || s == 6 ? s : 9;
    }
    if (t->contentKind == 3) return 12;
    if (t->contentKind == 4 || t->contentKind == 5) {
        if (!e) return 8;
        if (in->depth < 2) return 12;
        uint32_t s = SearchOuter(c, e);
        return s == 12 ? 5 : s;
    }
    uint32_t r = MatchAtPosition(c, e, top, token, group);
    // A required element that leads to a map is inferred even where the model's own answer was
    // weaker. The outcome becomes 0 and still passes the test against endless inference below.
    if ((r == 1 || r == 2 || r == 5) && MappedRequiredChain(c, token, group)) {
        r = 0;
    } else if (r == 12) {
        if (Included(e)) return VHkrn_Excluded(e) ? 11 : 10;
        uint32_t s = in->depth > 1 ? SearchOuter(c, e) : 12;
        // The model refuses e here but an outer element would take it, which 7 tells apart from a
        // regular end (4 or 6).
        if (s == 4 || s == 6) return 7;
        // An element whose start tags were inferred, none with content yet,
        // is not inferred inside itself again: that would never end.
        if (MappedRequiredChain(c, token, group))
            return VHkrn_IsRequiredInOwnContent(c, TypeOf(*token)) ? 3 : 0;
        return 12;
    }
    switch (r) {
    case 0:
    case 1:
    case 2:
        if (*token && VHkrn_IsRequiredInOwnContent(c, TypeOf(*token))) return 3;
        if (Included(e)) {
            if (VHkrn_Excluded(e)) {
                // An inferred element is still opened although e is excluded; e is then matched
                // again inside it.
                if (r == 0) return 0;
                *token = *group = nullptr;
                return 11;
            }
            *token = *group = nullptr;
            return 10;
        }
        return r;
    case 4: {
        // An inclusion takes e inside the current element before ending that element is
        // considered.
        if (Included(e) && !VHkrn_Excluded(e)) return 10;
        uint32_t s = in->depth > 1 ? SearchOuter(c, e) : 12;
        if (s == 4 || s == 6 || !Included(e)) return s;
        return 11;
    }
    case 5: {
        if (Included(e) && !VHkrn_Excluded(e)) return 10;
        uint32_t s = in->depth > 1 ? SearchOuter(c, e) : 12;
        if (s == 4 || s == 6) return 2;
        if (Included(e)) return 11;
        if (s == 12) return 12;
        return 2;
    }
    // The model takes e but an exclusion forbids it. The current element may give way to an outer
    // one only if its own content can end here; otherwise the answer is 9.
    case 8: {
        if (!e || !VHkrn_Excluded(e)) return 8;
        VHkrn_modelNode *tk, *gp;
        if (!VHkrn_CanEndElement(top, &tk, &gp)) return 9;
        uint32_t s = in->depth > 1 ? SearchOuter(c, e) : 12;
        if (s == 4 || s == 6) {
            *token = *group = nullptr;
            return s;
        }
        return 9;
    }
    default: return r;
    }
}

// Records the match of l and marks the AND members that the path from l up to g goes through, so
// that later matching does not offer them again.
void VHkrn_AdvanceModelPositionFully(VHkrn_parserContext* c, VHkrn_modelNode* l,
                                     VHkrn_modelNode* g) {
    VHkrn_openElement* r = VHkrn_Instance(c)->top;
    if (!l || r->type->contentKind > 1) return;
    auto set = [&](VHkrn_modelNode* child) {
        if (child->andIndex < r->andCount) r->andFlags[child->andIndex] = 1;
    };
    if (l != g) {
        // The marking loop below stops only at g, so g is first shown to be an ancestor of l. If
        // it is not, only the position moves.
        bool reaches = false;
        for (VHkrn_modelNode* n = l->parent; n; n = n->parent)
            if (n == g) {
                reaches = true;
                break;
            }
        if (reaches) {
            VHkrn_modelNode* child = l;
            for (VHkrn_modelNode* n = l->parent; n != g; child = n, n = n->parent) {
                if (n->kind == MK_AND) {
                    // An AND group below g is being entered afresh, so marks of an earlier pass
                    // are cleared. This has to come before the child is marked, or its mark would
                    // be lost.
                    for (VHkrn_modelNode* m = Members(n); m; m = m->next)
                        if (m->andIndex < r->andCount) r->andFlags[m->andIndex] = 0;
                    set(child);
                }
            }
            // The group g was already under way, so its earlier marks stay and only the new member
            // is added.
            if (g->kind == MK_AND) set(child);
        }
    } else if (g->kind == MK_AND && r->andCount) {
        r->andFlags[0] = 1;
    }
    r->position = l;
}

// Null stands both for no instance data and for no open element, so callers cannot tell the two
// apart.
VHkrn_elementType* VHkrn_TopElementType(VHkrn_parserFrame* f) {
    VHkrn_instanceData* in = VHkrn_Instance(K(f));
    return in && in->top ? in->top->type : nullptr;
}

VHkrn_elementType* VHkrn_StartedElementType(VHkrn_parserFrame* f) {
    VHkrn_instanceData* in = VHkrn_Instance(K(f));
    return in ? in->started : nullptr;
}

VHkrn_attributeDefinition* VHkrn_EventAttribute(VHkrn_parserFrame* f) {
    VHkrn_instanceData* in = VHkrn_Instance(K(f));
    return in ? in->eventAttribute : nullptr;
}

const VHkrn_entity* VHkrn_AttributePieceEntity(VHkrn_parserFrame* f) {
    VHkrn_instanceData* in = VHkrn_Instance(K(f));
    return in ? in->pieceEntity : nullptr;
}

// Without instance data the answer is 0, the same as for a piece that has no such character.
uint32_t VHkrn_AttributePieceCharacter(VHkrn_parserFrame* f) {
    VHkrn_instanceData* in = VHkrn_Instance(K(f));
    return in ? in->pieceCharacter : 0;
}

VHkrn_notation* VHkrn_AttributeTokenNotation(VHkrn_parserFrame* f) {
    VHkrn_instanceData* in = VHkrn_Instance(K(f));
    return in ? in->tokenNotation : nullptr;
}
