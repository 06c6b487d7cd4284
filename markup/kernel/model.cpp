// Content models: the tree of model nodes built while an ELEMENT declaration is
// read, the data-everywhere note (warning
// VHkrn_msgMixedContentDataNotEverywhere), the ambiguity check (error
// VHkrn_msgAmbiguousContentModel), and the finalisation that tells which
// element types can occur in a document of the DTD.
#include <cstring>

#include "markup/kernel/model.h"

namespace {

constexpr uint32_t ET_SET_MARK = 1u << 10;
constexpr uint32_t ET_TWICE_MARK = 1u << 11;
// Models nested deeper than this are built but not checked for ambiguity, so
// that no check recurses without bound.
constexpr int kMaxCheckDepth = 256;
// Bits of the context's model note: data is not allowed everywhere (warning
// VHkrn_msgMixedContentDataNotEverywhere given or due), and error
// VHkrn_msgModelOverGrplvl was given for this declaration.
constexpr uint32_t kDataNotEverywhere = 1;
constexpr uint32_t kNestingReported = 2;

bool Has(const VHkrn_modelNode* n, uint32_t f) { return (n->flags & f) != 0; }
void Set(VHkrn_modelNode* n, uint32_t f, bool on) {
    if (on)
        n->flags |= f;
    else
        n->flags &= ~f;
}
bool IsGroup(const VHkrn_modelNode* n) { return n->kind >= MK_SEQ; }
VHkrn_modelNode* First(const VHkrn_modelNode* n) { return static_cast<VHkrn_modelNode*>(n->first); }
VHkrn_elementType* TypeOf(const VHkrn_modelNode* n) {
    return static_cast<VHkrn_elementType*>(n->first);
}

// Depth-first successor of n within the tree under root.
VHkrn_modelNode* NextInTree(VHkrn_modelNode* n, VHkrn_modelNode* root) {
    if (IsGroup(n) && n->first) return First(n);
    while (n != root && n->next == nullptr) n = n->parent;
    return n == root ? nullptr : n->next;
}

bool NewNode(VHkrn_parserContext* c, VHkrn_modelNode** out) {
    void* p;
    if (!VHkrn_ArenaAllocate(c, sizeof(VHkrn_modelNode), &c->dtd->block, &p)) return false;
    auto* n = static_cast<VHkrn_modelNode*>(p);
    *n = VHkrn_modelNode{};
    n->kind = MK_PCDATA;
    n->flags = MN_D;
    *out = n;
    return true;
}

void NoteDataNotEverywhere(VHkrn_parserContext* c) {
    if (c->modelNote & kDataNotEverywhere) return;
    c->modelNote |= kDataNotEverywhere;
    if (c->modelHasPcdata && c->event == 0)
        VHkrn_RaiseWarning(c, VHkrn_msgMixedContentDataNotEverywhere);
}

// ---------------------------------------------------------------------------
// Ambiguity

struct Check {
    VHkrn_parserContext* c;
    bool pcdataInSet = false;
    bool pcdataTwice = false;
    bool found = false;
    bool tooDeep = false;
    VHkrn_elementType* subject = nullptr;
    // The nodes marked since the marks were last cleared, so that clearing
    // and flagging cost what was marked rather than the whole model.
    VHkrn_modelNode* marked = nullptr;
};

void MarkFirst(Check& k, VHkrn_modelNode* n, bool adding, int depth) {
    if (Has(n, MN_S)) return;
    if (depth > kMaxCheckDepth) {
        k.tooDeep = true;
        return;
    }
    n->flags |= MN_S;
    n->marked = k.marked;
    k.marked = n;
    switch (n->kind) {
    case MK_ELEMENT: {
        VHkrn_elementType* t = TypeOf(n);
        if (t->flags & ET_SET_MARK) {
            t->flags |= ET_TWICE_MARK;
            if (!k.found) {
                k.found = true;
                k.subject = t;
            }
        } else if (adding) {
            t->flags |= ET_SET_MARK;
        }
        return;
    }
    case MK_PCDATA:
        if (k.pcdataInSet) {
            k.pcdataTwice = true;
            if (!k.found) {
                k.found = true;
                k.subject = nullptr;
            }
        } else if (adding) {
            k.pcdataInSet = true;
        }
        return;
    case MK_SEQ:
        for (VHkrn_modelNode* m = First(n); m; m = m->next) {
            MarkFirst(k, m, adding, depth + 1);
            if (!Has(m, MN_N)) break;
        }
        return;
    default:
        for (VHkrn_modelNode* m = First(n); m; m = m->next) MarkFirst(k, m, adding, depth + 1);
        return;
    }
}

// Clears the marks of the whole model (before the first pass), or of the
// nodes the last pass marked.
void ClearAllMarks(Check& k, VHkrn_modelNode* root) {
    for (VHkrn_modelNode* n = root; n; n = NextInTree(n, root)) {
        n->flags &= ~MN_S;
        if (n->kind == MK_ELEMENT) TypeOf(n)->flags &= ~(ET_SET_MARK | ET_TWICE_MARK);
    }
    k.marked = nullptr;
    k.pcdataInSet = false;
}

void ClearMarks(Check& k) {
    for (VHkrn_modelNode* n = k.marked; n; n = n->marked) {
        n->flags &= ~MN_S;
        if (n->kind == MK_ELEMENT) TypeOf(n)->flags &= ~(ET_SET_MARK | ET_TWICE_MARK);
    }
    k.marked = nullptr;
    k.pcdataInSet = false;
}

void MarkFollow(Check& k, VHkrn_modelNode* t, VHkrn_modelNode* root) {
    for (VHkrn_modelNode* n = t; n; n = n->parent) {
        if (Has(n, MN_R)) MarkFirst(k, n, true, 0);
        if (n == root) break;
        VHkrn_modelNode* g = n->parent;
        if (g->kind == MK_SEQ) {
            bool stop = false;
            for (VHkrn_modelNode* m = n->next; m; m = m->next) {
                MarkFirst(k, m, true, 0);
                if (!Has(m, MN_N)) {
                    stop = true;
                    break;
                }
            }
            if (stop) return;
        } else if (g->kind == MK_AND) {
            for (VHkrn_modelNode* m = First(g); m; m = m->next)
                if (m != n) MarkFirst(k, m, Has(m, MN_N), 0);
        }
    }
}

void FlagAmbiguous(Check& k) {
    if (!k.found) return;
    for (VHkrn_modelNode* n = k.marked; n; n = n->marked) {
        if (n->kind == MK_ELEMENT && (TypeOf(n)->flags & ET_TWICE_MARK)) n->flags |= MN_X;
        if (n->kind == MK_PCDATA && k.pcdataTwice) n->flags |= MN_X;
    }
}

// 1 when the model is not ambiguous.
int CheckModelAmbiguity(VHkrn_parserContext* c, VHkrn_modelNode* root,
                        VHkrn_elementType** subject) {
    Check k{c};
    ClearAllMarks(k, root);
    // Only a model in which a token occurs twice can be ambiguous.
    uint32_t pcdata = 0;
    bool twice = false;
    for (VHkrn_modelNode* n = root; n; n = NextInTree(n, root))
        if (n->kind == MK_ELEMENT) TypeOf(n)->work = 0;
    for (VHkrn_modelNode* n = root; n; n = NextInTree(n, root)) {
        if (n->kind == MK_ELEMENT && ++TypeOf(n)->work > 1) twice = true;
        if (n->kind == MK_PCDATA && ++pcdata > 1) twice = true;
    }
    if (!twice) return 1;
    MarkFirst(k, root, true, 0);
    FlagAmbiguous(k);
    bool found = k.found;
    if (found) *subject = k.subject;
    for (VHkrn_modelNode* t = root; t; t = NextInTree(t, root)) {
        if (IsGroup(t)) continue;
        k.found = false;
        ClearMarks(k);
        k.pcdataTwice = false;
        MarkFollow(k, t, root);
        FlagAmbiguous(k);
        if (k.found && !found) *subject = k.subject;
        found = found || k.found;
    }
    ClearMarks(k);
    if (k.tooDeep) return 1;
    return found ? 0 : 1;
}

void ModelAmbiguityState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    c->state = c->saved;
    c->saved = nullptr;
    VHkrn_elementType* subject = nullptr;
    if (c->modelRoot && !CheckModelAmbiguity(c, c->modelRoot, &subject)) {
        c->declaring = subject;
        VHkrn_RaiseError(c, VHkrn_msgAmbiguousContentModel);
    }
}

}  // namespace

int VHkrn_CheckModelAmbiguity(VHkrn_parserContext* c, VHkrn_modelNode* root,
                              VHkrn_elementType** subject) {
    return CheckModelAmbiguity(c, root, subject);
}

// ---------------------------------------------------------------------------
// Building

int VHkrn_StartContentModel(VHkrn_parserContext* c) {
    VHkrn_modelNode* root;
    if (!NewNode(c, &root)) {
        VHkrn_NeedMemory(c);
        return 0;
    }
    c->modelRoot = c->modelCurrent = root;
    c->modelAndIndex = 0;
    c->modelTokens = 0;
    c->modelNote = 0;
    c->modelHasPcdata = 0;
    c->modelDepth = 0;
    return 1;
}

// Every element token, #PCDATA token and group opening counts; the outermost
// group is the first count, so the GRPGTCNT + 1st token within it is the one
// reported.
void VHkrn_CountModelToken(VHkrn_parserContext* c) {
    uint64_t limit = c->currentSyntax->quantities[VHkrn_qGRPGTCNT];  // may be 2^32 - 1
    if (c->modelTokens == limit + 1 && c->event == 0)
        VHkrn_RaiseError(c, VHkrn_msgModelOverGrpgtcnt);
    c->modelTokens++;
}

void VHkrn_OpenModelGroup(VHkrn_parserContext* c) {
    c->modelCurrent->andIndex++;  // a pending group opening on the current node
    if (++c->modelDepth > c->currentSyntax->quantities[VHkrn_qGRPLVL] &&
        !(c->modelNote & kNestingReported) && c->event == 0) {
        c->modelNote |= kNestingReported;
        VHkrn_RaiseError(c, VHkrn_msgModelOverGrplvl);
    }
    VHkrn_CountModelToken(c);
}

void VHkrn_FinishModelMember(VHkrn_parserContext* c, VHkrn_modelNode* m) {
    VHkrn_modelNode* g = m->parent;
    if (!g) return;
    const bool mA = Has(m, MN_A), mC = Has(m, MN_C), mN = Has(m, MN_N), mB = Has(m, MN_B),
               mE = Has(m, MN_E), mD = Has(m, MN_D);
    const bool gA = Has(g, MN_A), gC = Has(g, MN_C), gN = Has(g, MN_N), gB = Has(g, MN_B),
               gE = Has(g, MN_E), gD = Has(g, MN_D);
    const bool mNullNoData = mN && !mD;
    bool ok = true;
    if (g->kind == MK_OR) {
        Set(g, MN_C, (mA && gD) || (gA && mD) || mC || gC);
        if (mA && !gD) {
            g->flags |= MN_A;
            if (mD) g->flags |= MN_D;
        } else if (mA && gD && mD) {
            g->flags &= ~MN_A;
        } else if (!mA && mD) {
            g->flags &= ~MN_A;
            g->flags |= MN_D;
        }
        Set(g, MN_B, gB || mB);
        Set(g, MN_E, gE || mE);
        if (mN) g->flags |= MN_N;
    } else {
        const bool seq = g->kind == MK_SEQ;
        if (((mA || mC) && !gN) || ((gA || gC) && !mN) || (gE && mB && !(gN && mN))) ok = false;
        if (!seq && mE && gB && !(gN && mN)) ok = false;
        if ((mA && gD) || (gA && mD) || (mC && gN))
            g->flags |= MN_C;
        else if (!mN)
            g->flags &= ~MN_C;
        if (seq) {
            if (mA && gN && !gD)
                g->flags |= MN_A;
            else if (mN && gN && gE)
                Set(g, MN_A, mB && !mD && !gD ? true : (mNullNoData && gA));
            else if (!mNullNoData)
                g->flags &= ~MN_A;
            if (mB && gN && !gD) g->flags |= MN_B;
            if (mE)
                g->flags |= MN_E;
            else if (!mNullNoData)
                g->flags &= ~MN_E;
        } else {
            if (mA && gN && !gD) {
                g->flags |= MN_A;
            } else if (gN && mN) {
                if (!(gE && mB) && !(mE && gB)) {
                    if (!mNullNoData) g->flags &= ~MN_A;
                } else if (!gD && !mD) {
                    g->flags |= MN_A;
                } else if (!mNullNoData) {
                    g->flags &= ~MN_A;
                }
            } else if (!mNullNoData) {
                g->flags &= ~MN_A;
            }
            Set(g, MN_B, gB || mB);
            Set(g, MN_E, gE || mE);
        }
        if (mN) {
            if (gN && mD) g->flags |= MN_D;
        } else {
            g->flags &= ~(MN_D | MN_N);
        }
    }
    if (!ok) NoteDataNotEverywhere(c);
}

int VHkrn_AddModelConnector(VHkrn_parserContext* c, int32_t kind) {
    VHkrn_modelNode* cur = c->modelCurrent;
    // Both nodes a push-down needs come from one allocation, so that a retry
    // after event 5 finds room for all it needs.
    void* p;
    size_t count = cur->andIndex ? 2 : 1;
    if (!VHkrn_ArenaAllocate(c, count * sizeof(VHkrn_modelNode), &c->dtd->block, &p)) {
        VHkrn_NeedMemory(c);
        return 0;
    }
    auto* m = static_cast<VHkrn_modelNode*>(p);
    for (size_t i = 0; i < count; ++i) {
        m[i] = VHkrn_modelNode{};
        m[i].kind = MK_PCDATA;
        m[i].flags = MN_D;
    }
    VHkrn_modelNode* finished;
    VHkrn_modelNode* next;
    if (cur->andIndex) {
        // The group whose first member was just read: push that member down.
        VHkrn_modelNode* fresh = m + 1;
        m->kind = cur->kind;
        m->memberCount = cur->memberCount;
        m->first = cur->first;
        m->flags = cur->flags & (MN_R | MN_O | MN_N | MN_B | MN_E | MN_A | MN_C | MN_D);
        m->parent = cur;
        if (IsGroup(m))
            for (VHkrn_modelNode* x = First(m); x; x = x->next) x->parent = m;
        cur->kind = kind;
        cur->first = m;
        cur->memberCount = 1;
        cur->flags &= ~(MN_R | MN_O);
        cur->andIndex--;
        finished = m;
        next = fresh;
    } else {
        VHkrn_FinishModelMember(c, cur);
        finished = cur;
        next = m;
    }
    VHkrn_modelNode* g = finished->parent;
    finished->andIndex = g && g->kind == MK_AND ? c->modelAndIndex++ : 0;
    finished->next = next;
    next->parent = g;
    if (g) g->memberCount++;
    c->modelCurrent = next;
    if (g && g->kind != kind) VHkrn_RaiseError(c, VHkrn_msgModelConnectorsMixed);
    uint64_t limit = c->currentSyntax->quantities[VHkrn_qGRPCNT];
    if (g && g->memberCount == limit + 1 && c->event == 0)
        VHkrn_RaiseError(c, VHkrn_msgGroupOverGrpcnt);
    return 1;
}

void VHkrn_CloseModelGroup(VHkrn_parserContext* c) {
    VHkrn_modelNode* cur = c->modelCurrent;
    if (cur->andIndex) {
        cur->andIndex--;
        return;
    }
    VHkrn_modelNode* g = cur->parent;
    if (!g) return;
    VHkrn_FinishModelMember(c, cur);
    cur->andIndex = g->kind == MK_AND ? c->modelAndIndex++ : 0;
    c->modelCurrent = g;
}

void VHkrn_SetModelElement(VHkrn_parserContext* c, VHkrn_elementType* type) {
    VHkrn_modelNode* n = c->modelCurrent;
    n->kind = MK_ELEMENT;
    n->first = type;
    n->flags = (n->flags | MN_B | MN_E) & ~MN_D;
    VHkrn_CountModelToken(c);
}

void VHkrn_SetModelPcdata(VHkrn_parserContext* c) {
    VHkrn_modelNode* n = c->modelCurrent;
    n->kind = MK_PCDATA;
    n->first = nullptr;
    n->flags |= MN_R | MN_O | MN_N;
    if (!c->modelHasPcdata && (c->modelNote & kDataNotEverywhere))
        VHkrn_RaiseWarning(c, VHkrn_msgMixedContentDataNotEverywhere);
    c->modelHasPcdata = 1;
    VHkrn_CountModelToken(c);
}

void VHkrn_ApplyOccurrence(VHkrn_parserContext* c, uint32_t token) {
    VHkrn_modelNode* n = c->modelCurrent;
    if (token == T_OPT) {
        n->flags |= MN_O | MN_N;
        return;
    }
    if (token == T_REP) n->flags |= MN_O | MN_N;
    n->flags |= MN_R;
    n->flags &= ~MN_C;
    if (Has(n, MN_D))
        n->flags &= ~(MN_B | MN_E | MN_A);
    else if (Has(n, MN_B) && Has(n, MN_E))
        n->flags |= MN_A;
}

int VHkrn_EndContentModel(VHkrn_parserContext* c, VHkrn_stateFunction after) {
    VHkrn_modelNode* root = c->modelRoot;
    if (c->modelCurrent != root || root->andIndex) return 0;
    VHkrn_dtd* d = c->dtd;
    if (c->modelTokens) d->counters[CAP_CONTENT_TOKENS] += c->modelTokens - 1;
    if (c->modelHasPcdata && Has(root, MN_B | MN_E | MN_A | MN_C) &&
        !(c->modelNote & kDataNotEverywhere)) {
        c->modelNote |= kDataNotEverywhere;
        if (c->event == 0) VHkrn_RaiseWarning(c, VHkrn_msgMixedContentDataNotEverywhere);
    }
    for (VHkrn_elementType* e = c->group; e; e = e->groupLink) {
        e->model = root;
        e->contentKind = c->modelHasPcdata ? 1 : 0;
    }
    if (c->modelAndIndex > d->largestAndGroup) d->largestAndGroup = c->modelAndIndex;
    for (VHkrn_modelNode* n = root; n; n = NextInTree(n, root))
        if (n->kind == MK_PCDATA) n->flags |= MN_R | MN_O | MN_N;
    c->saved = after;
    c->state = ModelAmbiguityState;
    return 1;
}

// ---------------------------------------------------------------------------
// DTD finalisation

namespace {

// Adds x to a's same-rank list, in name order, once.
bool AddSameRank(VHkrn_parserContext* c, VHkrn_elementType* a, VHkrn_elementType* x) {
    auto** link = reinterpret_cast<VHkrn_elementTypeNode**>(&a->sameRank);
    while (*link) {
        int order = VHkrn_CompareBytes((*link)->type->name, (*link)->type->nameLength, x->name,
                                       x->nameLength);
        if (order == 0) return true;
        if (order > 0) break;
        link = &(*link)->next;
    }
    void* p;
    if (!VHkrn_ArenaAllocate(c, sizeof(VHkrn_elementTypeNode), &c->dtd->block, &p)) return false;
    auto* node = static_cast<VHkrn_elementTypeNode*>(p);
    *node = VHkrn_elementTypeNode{*link, x};
    *link = node;
    return true;
}

bool IsRanked(const VHkrn_elementType* e) {
    return (e->flags & ET_DECLARED) && !(e->flags & ET_RANK_STEM) && e->rankStem;
}

// Rank completion: the members of one ranked declaration share their ranks,
// so declaring (p|q) with rank 1 and p with rank 2 implies q2. Each ranked
// type lists the types of its own rank. Found or created again on a rerun,
// so a retry after memory was added repeats nothing.
bool CompleteRankGroups(VHkrn_parserContext* c) {
    VHkrn_dtd* d = c->dtd;
    VHkrn_elementType* declaring = c->declaring;  // others read it on
    for (auto* ra = VHkrn_NameList(d, TBL_ELEMENT); ra; ra = ra->nextInOrder) {
        auto* a = reinterpret_cast<VHkrn_elementType*>(ra);
        if (!IsRanked(a)) continue;
        a->namingStem = a->rankStem;
        const unsigned char* suffix = a->name + a->rankStem->nameLength;
        const unsigned char* end = a->name + a->nameLength;
        for (auto* rb = VHkrn_NameList(d, TBL_ELEMENT); rb; rb = rb->nextInOrder) {
            auto* b = reinterpret_cast<VHkrn_elementType*>(rb);
            if (!IsRanked(b) || b->rankStem != a->rankStem || !b->rankRing || b->rankRing == b)
                continue;
            for (VHkrn_elementType* m = b->rankRing; m && m != b; m = m->rankRing) {
                int over;
                bool made = VHkrn_DeclareElementType(c, m->rankStem, suffix, end, &over) != 0;
                VHkrn_elementType* x = c->declaring;
                c->declaring = declaring;
                if (!made) return false;
                if (x->flags & ET_RANK_STEM) continue;
                // Marked as soon as it is made: a rerun finds it again as an
                // old type, when the list below ran out of memory.
                if (x->flags & ET_NEW) {
                    x->flags |= ET_RANK_MEMBER;
                    x->flags &= ~(ET_START_OMISSIBLE | ET_END_OMISSIBLE);
                }
                if (!AddSameRank(c, a, x)) return false;
                x->namingStem = x->rankStem ? x->rankStem : m->rankStem;
            }
        }
    }
    return true;
}

}  // namespace

int VHkrn_FinishDtdElements(VHkrn_parserContext* c) {
    VHkrn_dtd* d = c->dtd;
    if (!CompleteRankGroups(c)) return 0;
    VHkrn_elementType* doc = d->documentElement;
    auto elements = [&](auto fn) {
        for (auto* r = VHkrn_NameList(d, TBL_ELEMENT); r; r = r->nextInOrder)
            fn(reinterpret_cast<VHkrn_elementType*>(r));
    };
    if (!doc || !(doc->flags & ET_DECLARED)) {
        elements([](VHkrn_elementType* e) { e->flags &= ~ET_ACCESSIBLE; });
        return 1;
    }
    // The marks are those of growing one row of reachable types per element
    // type until nothing changes, where a type's row takes the rows of the
    // types its model and inclusions name, less the types it excludes. Type
    // x can occur when a path of such steps leads from the document type to
    // x and no type on it before x excludes x. Searched that way: one search
    // over the whole graph answers every type no declaration excludes; the
    // excluded types are searched for 64 at a time, each bit of a type's
    // word saying that the search for one of them has reached it by a path
    // that avoids the types that exclude that one. An ANY type reaches every
    // type it does not exclude.
    uint32_t count = 0;
    size_t excludedPairs = 0;
    elements([&](VHkrn_elementType* e) { e->work = (e->flags & ET_DECLARED) ? ++count : 0; });
    elements([&](VHkrn_elementType* e) {
        if (!e->work) return;
        for (auto* n = static_cast<VHkrn_elementTypeNode*>(e->exclusions); n; n = n->next)
            if (n->type->work) ++excludedPairs;
    });
    // By element number: the type; the searches that have reached it and
    // those it may not lead on (one bit per searched type); whether a search
    // reached it (then: its bit in the searches, plus one); the type whose
    // exclusions it is last marked as one of; where its excluders start in
    // the list (one more entry ends the last); whether it waits in the
    // queue. Then the queue and the excluders.
    const size_t slots = static_cast<size_t>(count) + 2;
    size_t bytes = slots * (sizeof(VHkrn_elementType*) + 2 * sizeof(uint64_t)) +
                   4 * slots * sizeof(uint32_t) + (slots + excludedPairs) * sizeof(uint32_t);
    void* p;
    if (!VHkrn_ArenaAllocate(c, bytes, &d->block, &p)) return 0;
    std::memset(p, 0, bytes);
    auto* types = static_cast<VHkrn_elementType**>(p);
    auto* reach = reinterpret_cast<uint64_t*>(types + slots);
    uint64_t* stopped = reach + slots;
    auto* reachedBy = reinterpret_cast<uint32_t*>(stopped + slots);
    uint32_t* excludedBy = reachedBy + slots;
    uint32_t* excludersAt = excludedBy + slots;
    uint32_t* queued = excludersAt + slots;
    uint32_t* queue = queued + slots;
    uint32_t* excluders = queue + slots;
    auto excluded = [&](VHkrn_elementType* e, auto fn) {
        for (auto* n = static_cast<VHkrn_elementTypeNode*>(e->exclusions); n; n = n->next)
            if (n->type->work) fn(n->type->work);
    };
    elements([&](VHkrn_elementType* e) {
        if (!e->work) return;
        types[e->work] = e;
        excluded(e, [&](uint32_t x) { ++excludersAt[x + 1]; });
    });
    for (uint32_t i = 1; i < slots; ++i) excludersAt[i] += excludersAt[i - 1];
    // The excluders of x fill excludersAt[x] .. excludersAt[x + 1].
    elements([&](VHkrn_elementType* e) {
        if (!e->work) return;
        excluded(e, [&](uint32_t x) { excluders[excludersAt[x] + excludedBy[x]++] = e->work; });
    });
    std::memset(excludedBy, 0, slots * sizeof(uint32_t));
    auto isExcluded = [&](uint32_t k) { return excludersAt[k] != excludersAt[k + 1]; };
    // The types t's model and inclusions lead to, less those t excludes.
    auto forEachStep = [&](VHkrn_elementType* t, auto fn) {
        excluded(t, [&](uint32_t x) { excludedBy[x] = t->work; });
        auto step = [&](VHkrn_elementType* u) {
            if (u->work && excludedBy[u->work] != t->work) fn(u->work);
        };
        auto* root = static_cast<VHkrn_modelNode*>(t->model);
        for (VHkrn_modelNode* n = root; n; n = NextInTree(n, root))
            if (n->kind == MK_ELEMENT) step(TypeOf(n));
        for (auto* n = static_cast<VHkrn_elementTypeNode*>(t->inclusions); n; n = n->next)
            step(n->type);
    };

    // The types no declaration excludes: one search, where reaching an ANY
    // type reaches them all.
    bool anyReached = false;
    {
        uint32_t head = 0, tail = 0;
        reachedBy[doc->work] = 1;
        queue[tail++] = doc->work;
        while (head < tail) {
            VHkrn_elementType* t = types[queue[head++]];
            if (t->contentKind == 2) anyReached = true;
            if (t->contentKind == 2 || !t->model) continue;
            forEachStep(t, [&](uint32_t k) {
                if (reachedBy[k]) return;
                reachedBy[k] = 1;
                queue[tail++] = k;
            });
        }
    }
    for (uint32_t k = 1; k <= count; ++k) {
        bool can = k == doc->work || (!isExcluded(k) && (anyReached || reachedBy[k]));
        if (can)
            types[k]->flags |= ET_ACCESSIBLE;
        else
            types[k]->flags &= ~ET_ACCESSIBLE;
    }

    // The excluded types, a batch of up to 64 at a time.
    std::memset(reachedBy, 0, slots * sizeof(uint32_t));
    for (uint32_t next = 1; next <= count;) {
        uint32_t batch[64];
        uint32_t size = 0;
        for (; next <= count && size < 64; ++next)
            if (isExcluded(next)) batch[size++] = next;
        if (size == 0) break;
        std::memset(reach, 0, 2 * slots * sizeof(uint64_t));
        const uint64_t all = size == 64 ? ~uint64_t{0} : (uint64_t{1} << size) - 1;
        uint64_t found = 0;
        for (uint32_t j = 0; j < size; ++j) {
            const uint32_t x = batch[j];
            reachedBy[x] = j + 1;
            if (x == doc->work) found |= uint64_t{1} << j;
            for (uint32_t i = excludersAt[x]; i < excludersAt[x + 1]; ++i)
                if (excluders[i] != x) stopped[excluders[i]] |= uint64_t{1} << j;
        }
        // A circular queue: a type waits in it at most once at a time.
        uint32_t head = 0, waiting = 0;
        auto push = [&](uint32_t k) {
            if (queued[k]) return;
            queued[k] = 1;
            queue[(head + waiting++) % slots] = k;
        };
        reach[doc->work] = all;
        push(doc->work);
        while (waiting != 0 && found != all) {
            const uint32_t k = queue[head];
            head = (head + 1) % slots;
            --waiting;
            queued[k] = 0;
            VHkrn_elementType* t = types[k];
            const uint64_t out = reach[k] & ~stopped[k] & ~found;
            if (out == 0) continue;
            if (t->contentKind == 2) found |= out;
            if (t->contentKind == 2 || !t->model) continue;
            forEachStep(t, [&](uint32_t u) {
                const uint64_t add = out & ~reach[u];
                if (add == 0) return;
                reach[u] |= add;
                if (reachedBy[u]) found |= add & (uint64_t{1} << (reachedBy[u] - 1));
                push(u);
            });
        }
        for (uint32_t j = 0; j < size; ++j) {
            if (found & (uint64_t{1} << j)) types[batch[j]]->flags |= ET_ACCESSIBLE;
            reachedBy[batch[j]] = 0;
        }
        while (waiting != 0) {
            queued[queue[head]] = 0;
            head = (head + 1) % slots;
            --waiting;
        }
    }
    elements([&](VHkrn_elementType* e) {
        if (!e->work) e->flags &= ~ET_ACCESSIBLE;
    });
    return 1;
}
