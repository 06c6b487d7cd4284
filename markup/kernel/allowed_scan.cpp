// Allowed-element scan over the open-element stack and the content models.
#include "markup/kernel/allowed_scan.h"

namespace {

using Scan = VHkrn_allowedElementScan;

VHkrn_modelNode* Members(const VHkrn_modelNode* n) {
    return static_cast<VHkrn_modelNode*>(n->first);
}
bool Nullable(const VHkrn_modelNode* n) { return (n->flags & MN_N) != 0; }

template <typename F>
void EachElement(VHkrn_parserContext* c, F fn) {
    for (auto* r = VHkrn_NameList(c->dtd, TBL_ELEMENT); r; r = r->nextInOrder)
        fn(reinterpret_cast<VHkrn_elementType*>(r));
}

// Switches the exceptions of one element type on or off in the counts of the types they name. A
// delta of -1 becomes 4294967295 as unsigned, so the addition wraps and takes one away. Each +1
// needs its -1, or later scans see wrong counts.
void ApplyExceptions(VHkrn_elementType* t, int delta) {
    for (auto* n = static_cast<VHkrn_elementTypeNode*>(t->inclusions); n; n = n->next)
        n->type->instanceCounts[IC_INCLUSION] += static_cast<uint32_t>(delta);
    for (auto* n = static_cast<VHkrn_elementTypeNode*>(t->exclusions); n; n = n->next)
        n->type->instanceCounts[IC_EXCLUSION] += static_cast<uint32_t>(delta);
}

bool Omittag(const VHkrn_parserContext* c) {
    return (c->currentSyntax->flags & VHkrn_synOmittag) != 0;
}

// Marks the types that can come first in a model node. A sequence hands required on only to its
// first member that cannot be skipped: in (a?, b, c) a and b are marked, b alone can become
// s->required, and c is not reached.
void MarkNode(VHkrn_parserContext* c, Scan* s, VHkrn_modelNode* n, bool required) {
    switch (n->kind) {
    case MK_PCDATA: s->flags |= AS_TEXT; return;
    case MK_ELEMENT: {
        auto* x = static_cast<VHkrn_elementType*>(n->first);
        // A type that is undeclared, a rank stem or excluded gets no mark and does not become
        // s->required, even where the model demands it.
        if (!(x->flags & ET_DECLARED) || (x->flags & ET_RANK_STEM) ||
            x->instanceCounts[IC_EXCLUSION])
            return;
        x->flags |= EM_CAN_START;
        if (required && !Nullable(n)) {
            s->required = x;
            s->flags |= AS_REQUIRED;
            // An inferable start tag lets the next step look one level further in, at this
            // element's own content.
            if (VHkrn_StartTagInferable(c, x)) {
                s->flags |= AS_REQUIRED_INFERABLE;
                s->levelsDown++;
            }
        }
        return;
    }
    case MK_SEQ:
        for (VHkrn_modelNode* m = Members(n); m; m = m->next) {
            if (Nullable(m)) {
                MarkNode(c, s, m, false);
                continue;
            }
            MarkNode(c, s, m, required);
            return;
        }
        return;
    default:
        for (VHkrn_modelNode* m = Members(n); m; m = m->next) MarkNode(c, s, m, false);
        return;
    }
}

void MarkAll(VHkrn_parserContext* c) {
    EachElement(c, [](VHkrn_elementType* x) {
        if ((x->flags & ET_DECLARED) && !(x->flags & ET_RANK_STEM) &&
            !x->instanceCounts[IC_EXCLUSION])
            x->flags |= EM_CAN_START;
    });
}

// Runs after the model's own marks, because a type that already has EM_CAN_START does not get the
// included mark too. An exclusion wins over an inclusion of the same type.
void MarkInclusions(VHkrn_parserContext* c) {
    EachElement(c, [](VHkrn_elementType* x) {
        if (x->instanceCounts[IC_INCLUSION] && !x->instanceCounts[IC_EXCLUSION] &&
            !(x->flags & EM_CAN_START))
            x->flags |= EM_CAN_START_INCLUDED;
    });
}

void MarkElementFirstSet(VHkrn_parserContext* c, Scan* s, VHkrn_elementType* x) {
    s->levelType = x;
    switch (x->contentKind) {
    case 0:
    case 1:
        if (x->model) MarkNode(c, s, static_cast<VHkrn_modelNode*>(x->model), true);
        MarkInclusions(c);
        return;
    case 2:
        MarkAll(c);
        s->flags |= AS_TEXT;
        return;
    case 4:
    case 5: s->flags |= AS_TEXT; return;
    default: return;
    }
}

void MarkFromPosition(VHkrn_parserContext* c, Scan* s, VHkrn_openElement* r) {
    VHkrn_elementType* t = r->type;
    s->levelType = t;
    bool canEnd = false;
    switch (t->contentKind) {
    case 0:
    case 1: {
        auto* root = static_cast<VHkrn_modelNode*>(t->model);
        if (!root) {
            canEnd = true;
            break;
        }
        if (!r->position) {
            MarkNode(c, s, root, true);
            canEnd = Nullable(root);
            break;
        }
        canEnd = true;
        // Climbs from the last matched token towards the root while all that follows can be
        // skipped. In (a, b?, c) after a, both b and c are marked, c is required and canEnd turns
        // false, so groups further out are not looked at.
        for (VHkrn_modelNode* n = r->position; n && canEnd; n = n->parent) {
            if (n->flags & MN_R) MarkNode(c, s, n, false);
            VHkrn_modelNode* p = n->parent;
            if (!p) break;
            if (p->kind == MK_SEQ) {
                for (VHkrn_modelNode* m = n->next; m; m = m->next) {
                    MarkNode(c, s, m, true);
                    if (!Nullable(m)) {
                        canEnd = false;
                        break;
                    }
                }
            } else if (p->kind == MK_AND) {
                for (VHkrn_modelNode* m = Members(p); m; m = m->next) {
                    // The bound is tested before andFlags is read. The members left can come in
                    // any order, so none is the required one, yet one that cannot be skipped keeps
                    // the element from ending.
                    if (m->andIndex < r->andCount && r->andFlags[m->andIndex]) continue;
                    MarkNode(c, s, m, false);
                    if (!Nullable(m)) canEnd = false;
                }
            }
        }
        break;
    }
    case 2:
        MarkAll(c);
        s->flags |= AS_TEXT;
        canEnd = true;
        break;
    // An EMPTY element has no end tag in SGML, while XML lets one be written.
    case 3: canEnd = c->currentSyntax->xmlMode != 0; break;
    default:
        s->flags |= AS_TEXT;
        canEnd = true;
        break;
    }
    if (canEnd) {
        s->flags |= AS_CAN_END;
        t->flags |= EM_CAN_END;
        // Both the type and the syntax must permit the omission. The higher levelsUp makes the
        // next step revoke this level and look at the element outside it.
        if ((t->flags & ET_END_OMISSIBLE) && Omittag(c)) {
            s->flags |= AS_END_OMISSIBLE;
            s->levelsUp++;
        }
    }
    MarkInclusions(c);
}

// The levels the scan has ended give up their exceptions: those newly
// ended are revoked; answers the open element below them.
VHkrn_openElement* RevokeEnded(Scan* s, VHkrn_openElement* top) {
    // A null below can also mean that the bottom of the stack was reached, so begun tells a fresh
    // scan from one that has run out of levels.
    if (!s->begun) {
        s->begun = 1;
        s->below = top;
    }
    for (; s->below && s->revoked < s->levelsUp; s->below = s->below->outer, ++s->revoked)
        ApplyExceptions(s->below->type, -1);
    return s->below;
}

void RestoreEnded(Scan* s, VHkrn_openElement* top) {
    // Walks the same levels again from the top, so the stack must not change between the first
    // step and the last.
    VHkrn_openElement* r = top;
    for (uint32_t i = 0; r && i < s->revoked; r = r->outer, ++i) ApplyExceptions(r->type, 1);
    s->revoked = 0;
    s->begun = 0;
    s->below = nullptr;
}

int Step(VHkrn_parserContext* c, Scan* s);

}  // namespace

void VHkrn_StartAllowedElementScan(VHkrn_parserFrame* f, uint32_t base, Scan* s) {
    VHkrn_parserContext* c = K(f);
    *s = Scan{};
    s->baseDepth = base;
    if (c->dtd) EachElement(c, [](VHkrn_elementType* x) { x->flags &= ~EM_ALL; });
}

void VHkrn_ClearAllowedMarks(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    if (c->dtd) EachElement(c, [](VHkrn_elementType* x) { x->flags &= ~EM_ALL; });
}

int VHkrn_StepAllowedElementScan(VHkrn_parserFrame* f, Scan* s) {
    VHkrn_parserContext* c = K(f);
    // Exceptions are put back only when the answer is 0, so a caller has to step until then before
    // the counts are used for anything else.
    int more = Step(c, s);
    if (!more && s->revoked != 0) {
        VHkrn_instanceData* in = VHkrn_Instance(c);
        RestoreEnded(s, in ? in->top : nullptr);
    }
    return more;
}

namespace {

int Step(VHkrn_parserContext* c, Scan* s) {
    if (!c->dtd) return 0;
    VHkrn_elementType* doc = c->documentElement ? c->documentElement : c->dtd->documentElement;
    if (!doc || !(doc->flags & ET_DECLARED)) return 0;
    // AS_TEXT itself is not cleared below and stays set from level to level; the flags that are
    // cleared describe one level only.
    if (s->flags & AS_TEXT) s->flags |= AS_TEXT_EARLIER;
    s->flags &= ~(AS_CAN_END | AS_END_OMISSIBLE | AS_REQUIRED | AS_REQUIRED_INFERABLE);
    EachElement(c, [](VHkrn_elementType* x) {
        if (x->flags & (EM_CAN_START | EM_CAN_START_INCLUDED)) x->flags |= EM_EARLIER;
    });
    s->required = nullptr;
    s->levelType = nullptr;
    VHkrn_instanceData* in = VHkrn_Instance(c);
    uint32_t depth = in ? in->depth : 0;
    bool atBase = depth == s->baseDepth;
    if (atBase) {
        if (s->levelsUp) return 0;
        if (s->levelsDown == 0) {
            if (doc->flags & ET_RANK_STEM) return 0;
            doc->flags |= EM_CAN_START;
            s->required = doc;
            s->flags |= AS_REQUIRED;
            if (!VHkrn_StartTagInferable(c, doc)) return 0;
            s->flags |= AS_REQUIRED_INFERABLE;
            s->levelsDown = 1;
            return 1;
        }
    } else if (depth <= s->baseDepth + s->levelsUp) {
        // With base depth 1, three levels open and two ended, 3 equals 1 + 2: no open element is
        // left above the base.
        if (depth == s->baseDepth + s->levelsUp) s->flags |= AS_DOCUMENT_CAN_END;
        return 0;
    }
    // Levels the scan has ended give up their exceptions.
    VHkrn_openElement* r = RevokeEnded(s, in ? in->top : nullptr);
    if (s->levelsDown == 0) {
        if (r) MarkFromPosition(c, s, r);
    } else {
        VHkrn_elementType* x = nullptr;
        if (atBase || !r) {
            x = doc;
        } else {
            VHkrn_modelNode *tok, *grp;
            if (!VHkrn_CanEndElement(r, &tok, &grp) && tok)
                x = static_cast<VHkrn_elementType*>(tok->first);
        }
        VHkrn_elementType* chain[64];
        uint32_t n = 0;
        // Goes down levelsDown - 1 required elements, switching on the exceptions of each one
        // passed as if it were open. With levelsDown 3 two types enter the chain and the third is
        // marked; the chain then lets the counts be taken back.
        for (uint32_t i = 1; x && i < s->levelsDown && n < 64; ++i) {
            ApplyExceptions(x, 1);
            chain[n++] = x;
            x = VHkrn_FirstRequiredElement(x);
        }
        uint32_t before = s->levelsDown;
        if (x) MarkElementFirstSet(c, s, x);
        (void)before;
        while (n) ApplyExceptions(chain[--n], -1);
    }
    // Going down through inferable start tags stops at an element an
    // earlier step marked: elements that require each other would lead
    // the scan round for ever.
    bool downToNew =
        (s->flags & AS_REQUIRED_INFERABLE) && s->required && !(s->required->flags & EM_EARLIER);
    if (atBase) return downToNew ? 1 : 0;
    // Going up needs no check for earlier marks, since the depth of the stack bounds it.
    if (s->flags & AS_END_OMISSIBLE) return 1;
    return downToNew ? 1 : 0;
}

}  // namespace
