// Recognizer states of the document instance: the instance start, content,
// start and end tags with their attribute specification lists, and the
// handlers that open and close elements, infer omitted tags and admit data.
#include "markup/kernel/element_stack.h"
#include "markup/kernel/id_table.h"
#include "markup/kernel/maps.h"
#include "markup/kernel/xml_mode.h"

#include <cstring>
#include <new>

namespace {

using Ctx = VHkrn_parserContext;

// Flag word B bits of the instance.
constexpr uint32_t FB_START_TAG = 1u << 5;  // a start tag is being processed
constexpr uint32_t FB_TAG_ERROR = 1u << 6;  // a message has been given for this tag
constexpr uint32_t FB_TAG_BIT7 = 1u << 7;

VHkrn_instanceData* I(Ctx* c) { return VHkrn_Instance(c); }
VHkrn_openElement* Top(Ctx* c) { return I(c)->top; }
bool Omittag(const Ctx* c) { return (c->currentSyntax->flags & VHkrn_synOmittag) != 0; }
bool TagError(const Ctx* c) { return (c->flagsB & FB_TAG_ERROR) != 0; }
void SetTagError(Ctx* c) { c->flagsB |= FB_TAG_ERROR; }

void ContentRetryState(VHkrn_parserFrame* f);
void AfterContentItemStep(VHkrn_parserFrame* f);
void StartTagAttributesState(VHkrn_parserFrame* f);
void TagEndStep(VHkrn_parserFrame* f);
void EndTagCloseState(VHkrn_parserFrame* f);
void StartTagEventState(VHkrn_parserFrame* f);
void InferredStartEndState(VHkrn_parserFrame* f);
void OmittedEndTagState(VHkrn_parserFrame* f);
void EndElementState(VHkrn_parserFrame* f);
void PopElementState(VHkrn_parserFrame* f);
void CdataContentState(VHkrn_parserFrame* f);
void RcdataContentState(VHkrn_parserFrame* f);
void IgnoredTextStartState(VHkrn_parserFrame* f);
void AttributeSpecificationState(VHkrn_parserFrame* f);
void DocumentEndStep(VHkrn_parserFrame* f);
void ContentDeclarationState(VHkrn_parserFrame* f);
void EntityReferenceState(VHkrn_parserFrame* f);
void OutsideElementDeclarationState(VHkrn_parserFrame* f);
void OutsideElementRecoveryState(VHkrn_parserFrame* f);
void MarkedSectionNestingStep(VHkrn_parserFrame* f);
void MarkedSectionCloseState(VHkrn_parserFrame* f);

uint32_t ContentMode(Ctx* c) {
    VHkrn_openElement* t = Top(c);
    if (!t) return MODE_PROLOG;
    uint32_t k = t->type->contentKind;
    uint32_t m = (k == 0 || k == 3) ? M(8) : M(17);
    if (I(c)->netCount) m |= M(18);
    return m;
}

// The state that reads what follows in the top element.
VHkrn_stateFunction SelectContentState(Ctx* c) {
    VHkrn_openElement* t = Top(c);
    if (!t) return VHkrn_OutsideElementState;
    if (t->contentState == 3) return IgnoredTextStartState;
    if (t->type->contentKind == 4) return CdataContentState;
    if (t->type->contentKind == 5) return RcdataContentState;
    return VHkrn_ContentState;
}

void TagBegins(Ctx* c) {
    I(c)->warnedOnly = 0;
    c->tagStart = c->input->scan;
    c->tagMoved = 0;
    c->flagsB &= ~FB_TAG_ERROR;
    if (Top(c)) Top(c)->status &= ~OE_END_INFERRED;
}

// A processing instruction begins (event 55); back reads on after it.
void BeginProcessingInstruction(Ctx* c, VHkrn_stateFunction back) {
    VHkrn_PushReturn(c, back);
    c->state = VHkrn_ProcessingInstructionState;
    c->piLength = 0;
    c->event = VHkrn_evPiStart;
}

// ---------------------------------------------------------------------------
// Opening elements

void InferStartTag(Ctx* c, VHkrn_elementType* x, bool mustHaveContent) {
    VHkrn_instanceData* in = I(c);
    uint32_t before = c->flagsB & FB_TAG_ERROR;
    VHkrn_PushOpenElement(c, x, 0);
    Top(c)->status |= OE_INFERRED | OE_NOT_ACCEPTED;
    SetTagError(c);
    uint32_t m = 0;
    if (x->flags & ET_DECLARED_CONTENT)
        m = VHkrn_msgDeclaredContentStartTagOmitted;
    else if (x->flags & (1u << 5))
        m = VHkrn_msgRequiredAttributesStartTagOmitted;
    else if (!(x->flags & ET_START_OMISSIBLE))
        m = VHkrn_msgInomissibleStartTagOmitted;
    else if (!Omittag(c))
        m = VHkrn_msgStartTagOmittedWithoutOmittag;
    else if (mustHaveContent)
        m = VHkrn_msgEmptyContentStartTagOmitted;
    if (m) {
        if (!before || in->warnedOnly) VHkrn_RaiseError(c, m);
        in->warnedOnly = 0;
    } else {
        Top(c)->status &= ~OE_NOT_ACCEPTED;
        c->flagsB = (c->flagsB & ~FB_TAG_ERROR) | before;
    }
    in->attrCount = 0;
    in->markCount = 0;
    in->specLength = 0;
    c->state = StartTagEventState;
}

// The element that the instance starts with when a tag or data comes first.
bool InferDocumentElement(Ctx* c, uint32_t warning) {
    VHkrn_elementType* d = c->documentElement ? c->documentElement : c->dtd->documentElement;
    if (!TagError(c) && warning && !VHkrn_StartTagInferable(c, d)) {
        VHkrn_UnreadToken(c);
        VHkrn_RaiseWarning(c, warning);
        I(c)->lastNamed = d;
        SetTagError(c);
        return false;
    }
    InferStartTag(c, d, false);
    return true;
}

void Advance(Ctx* c, VHkrn_modelNode* tok, VHkrn_modelNode* grp) {
    VHkrn_AdvanceModelPosition(c, tok, grp);
}

void EndUntilNotOpen(Ctx* c, VHkrn_elementType* e) {
    I(c)->ending = e;
    Top(c)->status |= OE_END_INFERRED;
    c->state = EndElementState;
}

bool OpenAtOuterLevel(Ctx* c, VHkrn_elementType* e) {
    // e is open and its record is not the outermost one.
    if (e->instanceCounts[IC_PROPER] == 0 && e->instanceCounts[IC_INCLUDED_OPEN] == 0) return false;
    for (VHkrn_openElement* r = Top(c); r; r = r->outer)
        if (r->type == e) return r->outer != nullptr;
    return false;
}

void AfterPush(Ctx* c, VHkrn_elementType* e, bool recovery) {
    VHkrn_instanceData* in = I(c);
    c->flagsB |= FB_START_TAG;
    in->startPending = 1;
    in->checkResume = nullptr;
    in->attrElement = e;
    in->attrCount = 0;
    in->markCount = 0;
    in->specLength = 0;
    in->textUsed = 0;
    if (in->tagSpelled) Top(c)->status |= OE_SPELLED;
    if (in->tagRankStem && !(c->currentSyntax->flags & VHkrn_synRank)) Top(c)->status |= OE_RANK_NO;
    if (recovery) Top(c)->status |= OE_RECOVERY;
    // Warning VHkrn_msgStartTagAllowedByRecovery said the tag would be allowed
    // through error recovery; the error that it fits nowhere follows.
    if ((e->flags & ET_DECLARED) && recovery && !(Top(c)->status & OE_EXCLUDED) &&
        (!TagError(c) || in->warnedOnly)) {
        VHkrn_RaiseError(c, VHkrn_msgStartTagNotAllowed);
        in->warnedOnly = 0;
        SetTagError(c);
    }
    c->state = StartTagEventState;
}

// A start tag of type e; the state at entry reads the tag's name again when
// the tag must be handled once more.
void StartTag(Ctx* c, VHkrn_elementType* e) {
    VHkrn_instanceData* in = I(c);
    if (!VHkrn_ReserveOpenElement(c)) {
        VHkrn_NeedMemory(c);
        return;
    }
    in->lastNamed = e;
    in->resume = StartTagAttributesState;
    if (!Top(c)) {
        VHkrn_elementType* d = c->documentElement ? c->documentElement : c->dtd->documentElement;
        if (e == d) {
            VHkrn_PushOpenElement(c, e, 0);
            AfterPush(c, e, false);
            return;
        }
        VHkrn_UnreadToken(c);
        in->resume = c->running;
        InferStartTag(c, d, false);
        return;
    }
    VHkrn_openElement* top = Top(c);
    if (top->type == c->dtd->outerElement) {
        top->status |= OE_HAS_CONTENT;
        VHkrn_PushOpenElement(c, e, 0);
        AfterPush(c, e, false);
        return;
    }
    VHkrn_modelNode *tok, *grp;
    uint32_t r = VHkrn_MatchContentModel(c, e, &tok, &grp);
    if (!TagError(c) && r != 0 && r != 3 && r != 4 && r != 8 && r != 10) {
        VHkrn_UnreadToken(c);
        VHkrn_RaiseWarning(c, VHkrn_msgStartTagAllowedByRecovery);
        SetTagError(c);
        in->warnedOnly = 1;
        c->state = c->running;
        return;
    }
    bool held = top->contentState == 6 || top->contentState == 7;
    switch (r) {
    case 0:
    case 1:
    case 2:
        VHkrn_UnreadToken(c);
        in->resume = c->running;
        c->state = c->running;
        if (held) {
            top->contentState = 1;
            c->event = VHkrn_evRecordEndData;
            return;
        }
        top->contentState = 1;
        top->status |= OE_HAS_CONTENT;
        Advance(c, tok, grp);
        InferStartTag(c, static_cast<VHkrn_elementType*>(tok->first), r == 2);
        return;
    case 3:
        if (OpenAtOuterLevel(c, e)) {
            VHkrn_UnreadToken(c);
            in->resume = c->running;
            EndUntilNotOpen(c, e);
            return;
        }
        if (held) {
            VHkrn_UnreadToken(c);
            top->contentState = 1;
            c->state = c->running;
            c->event = VHkrn_evRecordEndData;
            return;
        }
        top->status |= OE_HAS_CONTENT;
        VHkrn_PushOpenElement(c, e, 1);
        AfterPush(c, e, true);
        return;
    case 4:
    case 5:
    case 6:
    case 7:
        VHkrn_UnreadToken(c);
        in->ending = nullptr;
        in->resume = c->running;
        if (r == 7) top->status |= OE_UNSATISFIED;
        c->state = OmittedEndTagState;
        return;
    case 8:
    case 9:
        if (held) {
            VHkrn_UnreadToken(c);
            top->contentState = 1;
            c->state = c->running;
            c->event = VHkrn_evRecordEndData;
            return;
        }
        top->contentState = 1;
        top->status |= OE_HAS_CONTENT;
        Advance(c, tok, grp);
        VHkrn_PushOpenElement(c, e, 0);
        AfterPush(c, e, false);
        return;
    case 10:
        top->status |= OE_HAS_CONTENT;
        if (top->contentState == 4) top->contentState = 5;
        if (top->contentState == 6) top->contentState = 7;
        VHkrn_PushOpenElement(c, e, 1);
        AfterPush(c, e, false);
        return;
    case 11:
        top->status |= OE_HAS_CONTENT;
        VHkrn_PushOpenElement(c, e, 1);
        AfterPush(c, e, false);
        return;
    default:
        if (OpenAtOuterLevel(c, e)) {
            VHkrn_modelNode *t2, *g2;
            if (!VHkrn_CanEndElement(top, &t2, &g2)) top->status |= OE_UNSATISFIED;
            VHkrn_UnreadToken(c);
            in->resume = c->running;
            EndUntilNotOpen(c, e);
            return;
        }
        top->status |= OE_HAS_CONTENT;
        VHkrn_PushOpenElement(c, e, 1);
        AfterPush(c, e, true);
        return;
    }
}

// Element names are folded under NAMECASE GENERAL only (XML mode may
// compare them as they stand).
int FoldNames(Ctx* c) { return (c->currentSyntax->flags & VHkrn_synNamecaseGeneral) ? 1 : 0; }

// Status bit of an open element opened by an XML empty-element tag ("/>").
constexpr uint32_t kXmlEmptyTag = 1u << 20;

void StartTagName(Ctx* c) {
    VHkrn_instanceData* in = I(c);
    in->startPending = 0;
    const unsigned char* name = c->input->tokenStart;
    size_t n = static_cast<size_t>(c->input->scan - name);
    VHkrn_nameRecord* r;
    in->tagSpelled = 0;
    if (!VHkrn_FindName(c, c->dtd->buckets[TBL_ELEMENT], name, n, FoldNames(c), &r)) {
        VHkrn_nameRecord* close =
            VHkrn_FindClosestName(name, n, c->dtd->lists[TBL_ELEMENT], c->currentSyntax, 2);
        auto* ce = reinterpret_cast<VHkrn_elementType*>(close);
        if (!ce || !(ce->flags & ET_DECLARED)) {
            if (!TagError(c)) VHkrn_RaiseError(c, VHkrn_msgStartTagElementUndeclared);
            SetTagError(c);
            in->attrElement = nullptr;
            c->state = StartTagAttributesState;
            return;
        }
        if (!TagError(c)) {
            in->lastNamed = ce;
            SetTagError(c);
            VHkrn_UnreadToken(c);
            c->state = c->running;
            VHkrn_RaiseError(c, VHkrn_msgStartTagNameMisspelled);
            return;
        }
        in->tagSpelled = 1;
        r = close;
    }
    auto* e = reinterpret_cast<VHkrn_elementType*>(r);
    in->tagRankStem = 0;
    if (e->flags & ET_RANK_STEM) {
        // A rank stem names the element of the rank its stem last had.
        VHkrn_elementType* current = e->rankRing;
        if (!current) {
            if (!TagError(c)) VHkrn_RaiseError(c, VHkrn_msgRankStemWithoutCurrentRank);
            SetTagError(c);
            in->attrElement = nullptr;
            c->state = StartTagAttributesState;
            return;
        }
        in->tagRankStem = 1;
        e = current;
    } else if (e->rankStem) {
        // A ranked element sets the current rank of its stem and of the stems
        // of the elements of the same rank.
        e->rankStem->rankRing = e;
        for (auto* n = static_cast<VHkrn_elementTypeNode*>(e->sameRank); n; n = n->next)
            if (n->type->rankStem) n->type->rankStem->rankRing = n->type;
    }
    if (!(e->flags & ET_DECLARED)) {
        if (!TagError(c)) {
            SetTagError(c);
            VHkrn_UnreadToken(c);
            c->state = c->running;
            VHkrn_RaiseError(c, VHkrn_msgStartTagElementUndeclared);
            return;
        }
    }
    StartTag(c, e);
}

void StartTagEventState(VHkrn_parserFrame* f) {
    Ctx* c = K(f);
    VHkrn_openElement* t = Top(c);
    if (t->status & OE_RANK_NO) {
        t->status &= ~OE_RANK_NO;
        VHkrn_RaiseError(c, VHkrn_msgRankStemStartTagWithoutRank);
        return;
    }
    if (t->status & OE_EXCLUDED) {
        t->status &= ~OE_EXCLUDED;
        VHkrn_RaiseError(c, VHkrn_msgExcludedElementStartTag);
        return;
    }
    if (t->status & OE_TAGLVL) {
        t->status &= ~OE_TAGLVL;
        VHkrn_RaiseError(c, VHkrn_msgElementsOverTaglvl);
        return;
    }
    I(c)->started = t->type;
    c->event = VHkrn_evElementStart;
    c->state = (t->status & OE_INFERRED) ? InferredStartEndState : I(c)->resume;
}

void InferredStartEndState(VHkrn_parserFrame* f) {
    Ctx* c = K(f);
    VHkrn_openElement* t = Top(c);
    I(c)->attrCount = 0;
    I(c)->markCount = 0;
    I(c)->specLength = 0;
    I(c)->attrElement = t->type;
    if (t->type->contentKind == 3) {
        c->event = VHkrn_evEmptyElementEnd;
        c->state = PopElementState;
        return;
    }
    c->event = VHkrn_evStartTagComplete;
    c->state = I(c)->resume;
}

void PopElementState(VHkrn_parserFrame* f) {
    Ctx* c = K(f);
    VHkrn_PopOpenElement(c);
    c->state = I(c)->resume;
    if (c->state == StartTagAttributesState || !c->state) c->state = SelectContentState(c);
}

// ---------------------------------------------------------------------------
// Ending elements

void EndElementState(VHkrn_parserFrame* f) {
    Ctx* c = K(f);
    VHkrn_instanceData* in = I(c);
    VHkrn_openElement* t = Top(c);
    if (!t) {
        in->ending = nullptr;
        c->state = in->resume ? in->resume : VHkrn_OutsideElementState;
        return;
    }
    if (t->contentState == 6 || t->contentState == 7) {
        t->contentState = 2;
        c->event = VHkrn_evRecordEndDropped;
        return;
    }
    t->status &= ~OE_SPELLED;
    if (t->status & OE_UNSATISFIED) {
        t->status &= ~OE_UNSATISFIED;
        VHkrn_RaiseError(c, VHkrn_msgElementEndsUnsatisfied);
        return;
    }
    if (!(t->status & OE_END_REPORTED)) {
        t->status |= OE_END_REPORTED;
        c->event = VHkrn_evElementEnd;
        return;
    }
    VHkrn_PopOpenElement(c);
    VHkrn_elementType* e = in->ending;
    if (e && Top(c) && (e->instanceCounts[IC_PROPER] || e->instanceCounts[IC_INCLUDED_OPEN])) {
        Top(c)->status |= OE_END_INFERRED;
        return;  // runs again for the next element
    }
    in->ending = nullptr;
    c->state = in->resume ? in->resume : SelectContentState(c);
}

void OmittedEndTagState(VHkrn_parserFrame* f) {
    Ctx* c = K(f);
    VHkrn_openElement* t = Top(c);
    c->state = EndElementState;
    t->status |= OE_END_INFERRED;
    if ((t->type->flags & ET_END_OMISSIBLE) && Omittag(c)) return;
    // The error is given even after the tag's warning
    // (VHkrn_msgEndTagEndsUnfinished or VHkrn_msgDocumentEndNotAllowed): the
    // warning says the tag ends elements, the error that an end tag was omitted
    // where it may not be.
    if (!TagError(c) || I(c)->warnedOnly)
        VHkrn_RaiseError(c, Omittag(c) ? VHkrn_msgInomissibleEndTagOmitted
                                       : VHkrn_msgEndTagOmittedWithoutOmittag);
    I(c)->warnedOnly = 0;
    SetTagError(c);
}

// Ends the open elements down to target (null: all); the end tag's token was
// just read by the state being run.
void EndElements(Ctx* c, VHkrn_openElement* target, uint32_t warning, VHkrn_stateFunction after) {
    VHkrn_instanceData* in = I(c);
    in->resume = after;
    bool success = false;
    bool topCannotEnd = false;
    if (Top(c)) {
        for (VHkrn_openElement* r = Top(c); r; r = r->outer) {
            VHkrn_modelNode *tk, *gp;
            bool canEnd = VHkrn_CanEndElement(r, &tk, &gp) != 0;
            if (!canEnd) {
                if (r == Top(c)) topCannotEnd = true;
                break;
            }
            if (r == target) {
                success = true;
                break;
            }
            if (!(r->type->flags & ET_END_OMISSIBLE) || !Omittag(c)) break;
            if (!r->outer) {
                success = true;
                break;
            }
        }
    }
    if (!success && !TagError(c)) {
        VHkrn_UnreadToken(c);
        c->state = c->running;
        VHkrn_RaiseWarning(c, warning);
        SetTagError(c);
        in->warnedOnly = 1;
        return;
    }
    if (!Top(c)) {
        InferDocumentElement(c, 0);
        in->resume = c->running;
        return;
    }
    VHkrn_openElement* top = Top(c);
    VHkrn_modelNode *tk, *gp;
    if (topCannotEnd && !VHkrn_CanEndElement(top, &tk, &gp)) {
        if (tk) {
            VHkrn_elementType* x = static_cast<VHkrn_elementType*>(tk->first);
            if (!VHkrn_IsRequiredInOwnContent(c, x)) {
                VHkrn_UnreadToken(c);
                in->resume = c->running;
                c->state = c->running;
                if (top->contentState == 6 || top->contentState == 7) {
                    top->contentState = 1;
                    c->event = VHkrn_evRecordEndData;
                    return;
                }
                top->contentState = 1;
                Advance(c, tk, gp);
                InferStartTag(c, x, true);
                return;
            }
            VHkrn_UnreadToken(c);
            Advance(c, tk, gp);
            in->lastNamed = x;
            c->state = c->running;
            VHkrn_RaiseError(c, VHkrn_msgElementRequiredInOwnContent);
            return;
        }
        top->status |= OE_UNSATISFIED;
    }
    if (top != target) {
        VHkrn_UnreadToken(c);
        in->ending = nullptr;
        in->resume = c->running;
        c->state = OmittedEndTagState;
        return;
    }
    in->ending = nullptr;
    c->state = EndElementState;
}

void EndTagName(Ctx* c) {
    VHkrn_instanceData* in = I(c);
    const unsigned char* name = c->input->tokenStart;
    size_t n = static_cast<size_t>(c->input->scan - name);
    VHkrn_nameRecord* r;
    c->state = EndTagCloseState;
    if (!VHkrn_FindName(c, c->dtd->buckets[TBL_ELEMENT], name, n, FoldNames(c), &r) ||
        !(reinterpret_cast<VHkrn_elementType*>(r)->flags & (ET_DECLARED | ET_RANK_STEM))) {
        VHkrn_nameRecord* close =
            r ? r : VHkrn_FindClosestName(name, n, c->dtd->lists[TBL_ELEMENT], c->currentSyntax, 2);
        auto* ce = reinterpret_cast<VHkrn_elementType*>(close);
        if (!ce || !(ce->flags & ET_DECLARED)) {
            if (!TagError(c)) VHkrn_RaiseError(c, VHkrn_msgEndTagElementUndeclared);
            SetTagError(c);
            return;
        }
        if (Top(c) && ce == Top(c)->type && !TagError(c)) {
            SetTagError(c);
            VHkrn_UnreadToken(c);
            c->state = c->running;
            VHkrn_RaiseError(c, VHkrn_msgEndTagNameMisspelled);
            return;
        }
        r = close;
    }
    auto* e = reinterpret_cast<VHkrn_elementType*>(r);
    in->lastNamed = e;
    VHkrn_openElement* target = nullptr;
    if (e->flags & ET_RANK_STEM) {
        // A rank stem ends the innermost open element of that stem.
        for (VHkrn_openElement* o = Top(c); o; o = o->outer)
            if (o->type->rankStem == e) {
                target = o;
                break;
            }
        if (!target) {
            if (!TagError(c)) VHkrn_RaiseError(c, VHkrn_msgRankStemEndTagNotOpen);
            SetTagError(c);
            return;
        }
        if (!(c->currentSyntax->flags & VHkrn_synRank) && !TagError(c)) {
            SetTagError(c);
            VHkrn_RaiseError(c, VHkrn_msgRankStemEndTagWithoutRank);
        }
        e = target->type;
        in->lastNamed = e;
    }
    for (VHkrn_openElement* o = Top(c); o && !target; o = o->outer)
        if (o->type == e) {
            target = o;
            break;
        }
    if (Top(c) && !target) {
        if (!TagError(c)) VHkrn_RaiseError(c, VHkrn_msgEndTagNotOpen);
        SetTagError(c);
        return;
    }
    if (!VHkrn_ReserveOpenElement(c)) {
        VHkrn_NeedMemory(c);
        return;
    }
    if (target && target != Top(c)) Top(c)->status |= OE_END_INFERRED;
    EndElements(c, target, VHkrn_msgEndTagEndsUnfinished, EndTagCloseState);
}

// ---------------------------------------------------------------------------
// Data, record ends and record starts

// 1 when the data just read is accepted now.
int AdmitData(Ctx* c, VHkrn_stateFunction resume, uint32_t newState, uint32_t message) {
    VHkrn_instanceData* in = I(c);
    VHkrn_openElement* t = Top(c);
    if (!t) {
        VHkrn_UnreadToken(c);
        if (!VHkrn_ReserveOpenElement(c)) {
            VHkrn_NeedMemory(c);
            return 0;
        }
        in->resume = c->running;
        InferDocumentElement(c, 0);
        return 0;
    }
    if (t->type == c->dtd->outerElement) {
        t->contentState = newState;
        return 1;
    }
    if (c->currentSyntax->xmlMode && t->type->contentKind == 0 && c->lastToken == T_DATA) {
        // XML reports white space in element content as character data.
        const unsigned char* p = c->input->tokenStart;
        const unsigned char* e = c->input->scan;
        while (p < e && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) ++p;
        if (p == e) {
            t->status |= OE_HAS_CONTENT;
            return 1;
        }
    }
    switch (t->contentState) {
    case 2:
    case 4:
        t->status |= OE_HAS_CONTENT;
        t->contentState = newState;
        return 1;
    case 3: t->status |= OE_HAS_CONTENT; return 0;
    case 6:
    case 7:
        VHkrn_UnreadToken(c);
        t->status |= OE_HAS_CONTENT;
        c->state = c->running;
        c->event = VHkrn_evRecordEndData;
        t->contentState = newState == 6 ? 2 : newState;
        if (t->contentState == 4) t->contentState = 2;
        return 0;
    default: break;
    }
    VHkrn_modelNode *tok, *grp;
    uint32_t r = VHkrn_MatchContentModel(c, nullptr, &tok, &grp);
    auto infer = [&](bool must) {
        VHkrn_UnreadToken(c);
        if (!VHkrn_ReserveOpenElement(c)) {
            VHkrn_NeedMemory(c);
            return;
        }
        in->resume = c->running;
        t->contentState = 1;
        t->status |= OE_HAS_CONTENT;
        Advance(c, tok, grp);
        InferStartTag(c, static_cast<VHkrn_elementType*>(tok->first), must);
    };
    switch (r) {
    case 0: infer(false); return 0;
    case 1:
        if (resume) {
            VHkrn_UnreadToken(c);
            VHkrn_RaiseWarning(c, VHkrn_msgDataAllowedByRecovery);
            c->state = resume;
            return 0;
        }
        infer(false);
        return 0;
    case 2: infer(true); return 0;
    case 3:
        if (resume) {
            VHkrn_RaiseError(c, message);
            t->contentState = 3;
            return 0;
        }
        in->lastNamed = tok ? static_cast<VHkrn_elementType*>(tok->first) : nullptr;
        VHkrn_RaiseError(c, VHkrn_msgElementRequiredInOwnContent);
        t->contentState = 3;
        return 0;
    case 4:
        VHkrn_UnreadToken(c);
        in->resume = c->running;
        in->ending = nullptr;
        c->state = OmittedEndTagState;
        return 0;
    case 5:
    case 6:
    case 7:
        VHkrn_UnreadToken(c);
        if (resume) {
            VHkrn_RaiseWarning(c, VHkrn_msgDataAllowedByRecovery);
            if (r == 7) SetTagError(c);
            c->state = resume;
            return 0;
        }
        if (r == 7) t->status |= OE_UNSATISFIED;
        in->resume = c->running == ContentRetryState ? VHkrn_ContentState : c->running;
        in->ending = nullptr;
        c->state = OmittedEndTagState;
        return 0;
    case 8:
        t->status |= OE_HAS_CONTENT;
        Advance(c, tok, grp);
        t->contentState = newState;
        return 1;
    default:
        VHkrn_UnreadToken(c);
        VHkrn_RaiseError(c, message);
        t->contentState = 3;
        return 0;
    }
}

void RecordEnd(Ctx* c, VHkrn_stateFunction resume) {
    VHkrn_openElement* t = Top(c);
    if (!t) return;
    uint32_t k = t->type->contentKind;
    if (k == 0 || k == 3) return;
    switch (t->contentState) {
    case 0:
    case 5:
        if (AdmitData(c, resume, 4, VHkrn_msgRecordEndIgnored)) c->event = VHkrn_evFirstRecordEnd;
        return;
    case 1:
        if (AdmitData(c, resume, 6, VHkrn_msgRecordEndIgnored)) c->event = VHkrn_evRecordEndHeld;
        return;
    case 2:
    case 4:
        t->status |= OE_HAS_CONTENT;
        t->contentState = 6;
        c->event = VHkrn_evRecordEndHeld;
        return;
    case 3: c->event = VHkrn_evIgnoredText; return;
    case 6:
    case 7:
        VHkrn_UnreadToken(c);
        c->state = c->running;
        c->event = t->contentState == 6 ? VHkrn_evRecordEndData : VHkrn_evRecordEndDropped;
        t->contentState = 2;
        return;
    default: return;
    }
}

void RecordStart(Ctx* c, VHkrn_stateFunction resume) {
    VHkrn_openElement* t = Top(c);
    if (!t) return;
    uint32_t k = t->type->contentKind;
    if (k == 0 || k == 3) return;
    switch (t->contentState) {
    case 0:
    case 5:
    case 1: AdmitData(c, resume, 4, VHkrn_msgRecordStartIgnored); return;
    case 2:
        t->status |= OE_HAS_CONTENT;
        t->contentState = 4;
        return;
    case 6:
    case 7: t->contentState = 6; return;
    default: return;
    }
}

// ---------------------------------------------------------------------------
// Content states

void AfterContentItemStep(VHkrn_parserFrame* f) {
    Ctx* c = K(f);
    VHkrn_Accept(c);
    c->state = SelectContentState(c);
}

void DocumentEndStep(VHkrn_parserFrame* f) {
    Ctx* c = K(f);
    VHkrn_instanceData* in = I(c);
    VHkrn_Accept(c);
    if (!Top(c) || Top(c)->type == c->dtd->outerElement) {
        c->state = VHkrn_OutsideElementState;
        return;
    }
    if (!VHkrn_ReserveOpenElement(c)) {
        VHkrn_NeedMemory(c);
        return;
    }
    // Ends every open element; the end of the document is read again after.
    VHkrn_openElement* t = Top(c);
    if (t->contentState == 6 || t->contentState == 7) {
        t->contentState = 2;
        c->event = VHkrn_evRecordEndDropped;
        return;
    }
    in->resume = DocumentEndStep;
    VHkrn_modelNode *tk, *gp;
    bool ok = VHkrn_CanEndElement(t, &tk, &gp) && (t->type->flags & ET_END_OMISSIBLE) && Omittag(c);
    if (!ok && !TagError(c)) {
        SetTagError(c);
        if (!VHkrn_CanEndElement(t, &tk, &gp)) t->status |= OE_UNSATISFIED;
        VHkrn_RaiseWarning(c, VHkrn_msgDocumentEndNotAllowed);
        in->warnedOnly = 1;
        return;  // runs again: the element's end tag is then checked
    }
    if (!(t->status & OE_END_INFERRED)) {
        // An end tag omitted where it may not be: VHkrn_msgInomissibleEndTagOmitted or
        // VHkrn_msgEndTagOmittedWithoutOmittag.
        c->state = OmittedEndTagState;
        return;
    }
    t->status |= OE_END_INFERRED;
    c->state = EndElementState;
}

void HandleData(Ctx* c, VHkrn_stateFunction retry) {
    c->state = AfterContentItemStep;
    if (AdmitData(c, retry, 2, VHkrn_msgDataIgnored)) c->event = VHkrn_evData;
}

void HandleCharRef(Ctx* c, VHkrn_stateFunction retry) {
    c->state = AfterContentItemStep;
    if (!(c->flagsA & VHkrn_flagA_CharRefToken) && c->lastToken != T_CHARREF) {
        if (c->charRefMessage) VHkrn_RaiseError(c, c->charRefMessage);
        return;
    }
    if (!AdmitData(c, retry, 2, VHkrn_msgCharacterReferenceIgnored)) return;
    if (c->charRefMessage) {
        VHkrn_RaiseError(c, c->charRefMessage);
        return;
    }
    if (c->charNumber > 255 && (c->currentSyntax->flags & VHkrn_synUtf8Output)) {
        // The character is delivered as its UTF-8 text in the text buffer.
        VHkrn_ResetText(c);
        VHkrn_AppendUtf8Char(c, c->charNumber, c->currentSyntax->quantities[VHkrn_qLITLEN]);
        c->event = VHkrn_evCharacterUtf8;
        return;
    }
    c->event = VHkrn_evCharacterNumber;
}

void StartTagBegins(Ctx* c) {
    TagBegins(c);
    I(c)->emptyTagElement = nullptr;
    c->flagsB &= ~(FB_TAG_ERROR | FB_TAG_BIT7);
    I(c)->attrCount = 0;
    I(c)->markCount = 0;
    I(c)->specLength = 0;
    I(c)->textUsed = 0;
    c->state = VHkrn_StartTagState;
    c->event = VHkrn_evTagStart;
}

void ReferenceCloseState(VHkrn_parserFrame* f);

// The general entity named, or the default entity when the name is not
// declared; null when there is neither.
VHkrn_entity* EntityOrDefault(Ctx* c, const unsigned char* name, size_t n) {
    VHkrn_entity* e = VHkrn_FindGeneralEntity(c, name, n);
    if (!e && c->dtd->defaultEntity && (c->dtd->defaultEntity->flags & VHkrn_entDeclared))
        e = c->dtd->defaultEntity;
    return e;
}

// The name after ERO in a general entity reference: the entity it names,
// or the default entity when the name is not declared (VHkrn_msgGeneralEntityUndeclared
// when there is neither); then the close state. Without a name the token is read again
// in back.
void ReferenceNameStep(Ctx* c, VHkrn_stateFunction back, VHkrn_stateFunction close) {
    uint32_t t = VHkrn_ReadToken(c, MODE_REFC);
    if (VHkrn_AwaitInput(c, t)) return;
    if (t != T_NAME) {
        VHkrn_UnreadToken(c);
        c->state = back;
        return;
    }
    const unsigned char* name = c->input->tokenStart;
    size_t n = static_cast<size_t>(c->input->scan - name);
    VHkrn_entity* e = EntityOrDefault(c, name, n);
    c->currentEntity = e;
    c->state = close;
    if (!e) VHkrn_RaiseError(c, VHkrn_msgGeneralEntityUndeclared);
}

// The REFC or RE that closes a reference is consumed, any other token is
// put back; false when more input is needed first (event 3).
bool ReferenceClosed(Ctx* c) {
    uint32_t t = VHkrn_ReadToken(c, MODE_REFC);
    if (t == T_MORE) {
        c->event = VHkrn_evNeedInputInConstruct;
        return false;
    }
    if (t != T_RE && t != T_REFC) VHkrn_UnreadToken(c);
    return true;
}

void EntityReferenceState(VHkrn_parserFrame* f) {
    ReferenceNameStep(K(f), VHkrn_ContentState, ReferenceCloseState);
}

// The entity of a reference in content (kind 2 by name, 3 by a short
// reference): text entities are opened and read as content; data entities
// are admitted as data (event 41).
void ReferenceInContent(Ctx* c, uint32_t kind, VHkrn_stateFunction retry) {
    VHkrn_entity* e = c->currentEntity;
    c->state = AfterContentItemStep;
    if (!e) return;
    uint32_t type = e->type;
    if (type <= VHkrn_entMs) {
        c->referenceKind = kind;
        c->state = VHkrn_ContentState;
        VHkrn_OpenReferencedEntity(c, VHkrn_ContentState);
        return;
    }
    if (type == VHkrn_entPi) {
        c->event = VHkrn_evEntityReferenceAccepted;
        return;
    }
    if (AdmitData(c, retry, 2, VHkrn_msgDataEntityReferenceNotAllowed))
        c->event = VHkrn_evEntityReferenceAccepted;
}

void ReferenceCloseState(VHkrn_parserFrame* f) {
    Ctx* c = K(f);
    if (ReferenceClosed(c)) ReferenceInContent(c, VHkrn_refEntity, nullptr);
}

// A short reference in content: the entity the current element's map gives
// for it (the default entity when that one is not declared).
void ShortReference(Ctx* c, VHkrn_stateFunction retry) {
    VHkrn_openElement* top = Top(c);
    VHkrn_entity* e =
        top && top->map && top->map->slots ? top->map->slots[c->shortRefIndex] : nullptr;
    if (e && !(e->flags & VHkrn_entDeclared)) {
        VHkrn_entity* d = c->dtd->defaultEntity;
        e = d && (d->flags & VHkrn_entDeclared) ? d : nullptr;
    }
    c->currentEntity = e;
    c->state = AfterContentItemStep;
    if (!e) {
        VHkrn_RaiseError(c, VHkrn_msgGeneralEntityUndeclared);
        return;
    }
    ReferenceInContent(c, VHkrn_refShortReference, retry);
}

void NullEndTag(Ctx* c) {
    if (!VHkrn_ReserveOpenElement(c)) {
        VHkrn_NeedMemory(c);
        return;
    }
    VHkrn_openElement* target = nullptr;
    for (VHkrn_openElement* r = Top(c); r; r = r->outer)
        if (r->status & OE_NET) {
            target = r;
            break;
        }
    VHkrn_openElement* top = Top(c);
    if (!target) {
        HandleData(c, nullptr);
        return;
    }
    c->flagsB &= ~FB_TAG_ERROR;
    top->status &= ~OE_END_INFERRED;
    if (top->contentState == 6 || top->contentState == 7) {
        top->contentState = 2;
        c->event = VHkrn_evRecordEndDropped;
        c->state = c->running;
        VHkrn_UnreadToken(c);  // the NET is read again
        return;
    }
    EndElements(c, target, VHkrn_msgEndTagEndsUnfinished, VHkrn_ContentState);
}

void ContentCommon(Ctx* c, uint32_t t, bool retry) {
    VHkrn_stateFunction again = retry ? nullptr : ContentRetryState;
    switch (t) {
    case T_MORE: c->event = retry ? VHkrn_evNeedInputInConstruct : VHkrn_evNeedInput; return;
    case T_DATA: HandleData(c, again); return;
    case T_CHARREF:
    case T_FUNCREF: HandleCharRef(c, again); return;
    case T_RE:
        c->state = AfterContentItemStep;
        RecordEnd(c, again);
        return;
    case T_RS:
        c->state = AfterContentItemStep;
        RecordStart(c, again);
        return;
    case T_SHORTREF: ShortReference(c, again); return;
    default: break;
    }
    if (retry) {
        VHkrn_UnreadToken(c);
        c->state = VHkrn_ContentState;
        return;
    }
    VHkrn_openElement* top = Top(c);
    switch (t) {
    case T_SEPCHAR:
    case T_SPACE:
        if (top && top->type->contentKind != 0 && top->type->contentKind != 3) HandleData(c, again);
        return;
    case T_NONSGML: VHkrn_RaiseError(c, VHkrn_msgNonSgmlCharacter); return;
    case T_END_SUBSET:
    case T_END_ENTITY: VHkrn_HandleEntityEndInMarkup(c); return;
    case T_END_DOCUMENT:
        VHkrn_UnreadToken(c);
        c->flagsB &= ~FB_TAG_ERROR;
        c->state = DocumentEndStep;
        return;
    case T_ETAGO:
        TagBegins(c);
        c->state = VHkrn_EndTagState;
        c->event = VHkrn_evTagStart;
        return;
    case T_STAGO: StartTagBegins(c); return;
    case T_MDO:
        c->savedTokenStart = c->input->tokenStart;
        if (top && top->contentState == 4) top->contentState = 5;
        if (top && top->contentState == 6) top->contentState = 7;
        c->state = ContentDeclarationState;
        return;
    case T_PIO:
        if (top && top->contentState == 4) top->contentState = 5;
        if (top && top->contentState == 6) top->contentState = 7;
        BeginProcessingInstruction(c, VHkrn_ContentState);
        return;
    case T_ERO:
        c->state = EntityReferenceState;
        c->event = VHkrn_evEntityReferenceStart;
        return;
    case T_NET: NullEndTag(c); return;
    case T_MSC:
        c->savedTokenStart = c->input->tokenStart;
        c->state = MarkedSectionCloseState;
        return;
    default: HandleData(c, again); return;
    }
}

void ContentRetryState(VHkrn_parserFrame* f) {
    Ctx* c = K(f);
    ContentCommon(c, VHkrn_ReadToken(c, ContentMode(c)), true);
}

void ContentDeclarationState(VHkrn_parserFrame* f) {
    Ctx* c = K(f);
    uint32_t t = VHkrn_ReadToken(c, M(3) | M(13));
    if (t == T_DSO) {
        // A marked section: its head is read with a declaration level of its own.
        if (!VHkrn_PushDeclarationLevel(c)) {
            VHkrn_Rewind(c);
            return;
        }
        VHkrn_Accept(c);
        c->sectionStatus = 0;
        c->state = MarkedSectionNestingStep;
        c->event = VHkrn_evMarkedSectionStart;
        return;
    }
    VHkrn_Rewind(c);
    if (t == T_MORE) {
        c->state = VHkrn_ContentState;
        c->event = VHkrn_evNeedInputInConstruct;
        return;
    }
    if (t == R_USEMAP) {
        c->state = VHkrn_InstanceUsemapState;
        return;
    }
    VHkrn_PushReturn(c, VHkrn_ContentState);
    c->state =
        (t == T_COM || t == T_MDC) ? VHkrn_CommentDeclarationState : VHkrn_InstanceDeclarationState;
}

void IgnoredTextState(VHkrn_parserFrame* f) {
    Ctx* c = K(f);
    uint32_t t = VHkrn_ReadToken(c, ContentMode(c));
    switch (t) {
    case T_MORE: c->event = VHkrn_evNeedInputInConstruct; return;
    case T_DATA:
    case T_CHARREF:
    case T_FUNCREF:
    case T_RE:
    case T_RS:
    case T_SPACE:
    case T_SEPCHAR: c->event = VHkrn_evIgnoredText; return;
    case T_NONSGML: VHkrn_RaiseError(c, VHkrn_msgNonSgmlCharacter); return;
    default:
        VHkrn_UnreadToken(c);
        if (Top(c) && Top(c)->contentState == 3) Top(c)->contentState = 2;
        c->state = VHkrn_ContentState;
        c->event = VHkrn_evIgnoredTextEnd;
        return;
    }
}

void IgnoredTextStartState(VHkrn_parserFrame* f) {
    Ctx* c = K(f);
    uint32_t t = VHkrn_ReadToken(c, ContentMode(c));
    switch (t) {
    case T_MORE: c->event = VHkrn_evNeedInputInConstruct; return;
    case T_DATA:
    case T_CHARREF:
    case T_FUNCREF:
    case T_RE:
    case T_RS:
    case T_SPACE:
    case T_SEPCHAR:
        VHkrn_UnreadToken(c);
        c->state = IgnoredTextState;
        c->event = VHkrn_evIgnoredTextStart;
        return;
    case T_NONSGML: VHkrn_RaiseError(c, VHkrn_msgNonSgmlCharacter); return;
    default:
        VHkrn_UnreadToken(c);
        if (Top(c)) Top(c)->contentState = 2;
        c->state = VHkrn_ContentState;
        return;
    }
}

// ---------------------------------------------------------------------------
// Marked sections in the instance

// Strength of the status keywords of a marked-section head: IGNORE over
// CDATA over RCDATA over INCLUDE and TEMP.
enum : uint32_t { MS_INCLUDE = 1, MS_RCDATA = 2, MS_CDATA = 3, MS_IGNORE = 4 };

void InstanceSectionHeadState(VHkrn_parserFrame* f);
void IgnoredSectionState(VHkrn_parserFrame* f);
void CdataSectionState(VHkrn_parserFrame* f);
void RcdataSectionState(VHkrn_parserFrame* f);

void MarkedSectionNestingStep(VHkrn_parserFrame* f) {
    Ctx* c = K(f);
    c->state = InstanceSectionHeadState;
    uint32_t taglvl = c->currentSyntax->quantities[VHkrn_qTAGLVL];
    if (c->includedSections + c->ignoredSections >= taglvl)
        VHkrn_RaiseError(c, VHkrn_msgMarkedSectionsOverTaglvl);
}

// After a marked section in content the element is as after an included
// subelement.
void AfterSectionInContent(Ctx* c) {
    VHkrn_openElement* top = Top(c);
    if (top && top->contentState == 4) top->contentState = 5;
    if (top && top->contentState == 6) top->contentState = 7;
    c->state = SelectContentState(c);
}

// The MSC was read; the MDC that the tokenizer saw behind it ends the section.
void SkipSectionMdc(Ctx* c) {
    VHkrn_inputEntity* in = c->input;
    if (in->scan < in->dataEnd && *in->scan == '>') ++in->scan;
    VHkrn_Accept(c);
}

void InstanceSectionHeadState(VHkrn_parserFrame* f) {
    Ctx* c = K(f);
    uint32_t t = VHkrn_ReadToken(c, MODE_PARAMS);
    if (VHkrn_HandleCommonDeclarationToken(c, t)) return;
    uint32_t strength = 0;
    switch (t) {
    case R_TEMP:
    case R_INCLUDE: strength = MS_INCLUDE; break;
    case R_RCDATA: strength = MS_RCDATA; break;
    case R_CDATA: strength = MS_CDATA; break;
    case R_IGNORE: strength = MS_IGNORE; break;
    case T_DSO: {
        uint32_t status = c->sectionStatus ? c->sectionStatus : MS_INCLUDE;
        c->sectionStatus = 0;
        VHkrn_PopDeclarationLevel(c);
        I(c)->sectionLevel = c->entityLevel;
        switch (status) {
        case MS_IGNORE:
            c->ignoredSections++;
            c->state = IgnoredSectionState;
            c->event = VHkrn_evIgnoredSectionStart;
            return;
        case MS_CDATA:
            c->state = CdataSectionState;
            c->event = VHkrn_evCdataSectionStart;
            return;
        case MS_RCDATA:
            c->state = RcdataSectionState;
            c->event = VHkrn_evRcdataSectionStart;
            return;
        default:
            c->includedSections++;
            c->state = SelectContentState(c);
            c->event = VHkrn_evIncludedSectionStart;
            return;
        }
    }
    default: VHkrn_RaiseError(c, VHkrn_msgMarkedSectionKeywordInvalid); return;
    }
    if (strength > c->sectionStatus) c->sectionStatus = strength;
}

// MSC in content: the end of an included marked section.
void MarkedSectionCloseState(VHkrn_parserFrame* f) {
    Ctx* c = K(f);
    uint32_t t = VHkrn_ReadToken(c, M(15));
    if (VHkrn_AwaitInput(c, t)) return;
    if (t != T_MDC) VHkrn_UnreadToken(c);
    AfterSectionInContent(c);
    if (c->includedSections) {
        c->includedSections--;
        c->event = VHkrn_evIncludedSectionEnd;
        return;
    }
    VHkrn_RaiseError(c, VHkrn_msgMarkedSectionEndNotStarted);
}

// An ignored marked section: everything is ignored text up to the MSC that
// matches its start; inner sections nest.
void IgnoredSectionState(VHkrn_parserFrame* f) {
    Ctx* c = K(f);
    uint32_t t = VHkrn_ReadToken(c, MODE_IGNORED);
    if (VHkrn_IsEntityEnd(t)) {
        VHkrn_RaiseError(c, VHkrn_msgEntityEndsInIgnoredSection);
        if (c->ignoredSections) c->ignoredSections--;
        if (c->ignoredSections == 0) c->state = SelectContentState(c);
        if (t != T_END_DOCUMENT || c->ignoredSections == 0) VHkrn_UnreadToken(c);
        return;
    }
    switch (t) {
    case T_MORE: c->event = VHkrn_evNeedInputInConstruct; return;
    case T_MDO:
        c->ignoredSections++;
        c->event = VHkrn_evIgnoredSectionText;
        return;
    case T_MSC:
        SkipSectionMdc(c);
        if (c->ignoredSections) c->ignoredSections--;
        if (c->ignoredSections == 0) {
            AfterSectionInContent(c);
            c->event = VHkrn_evIgnoredSectionEnd;
            return;
        }
        c->event = VHkrn_evIgnoredSectionText;
        return;
    default: c->event = VHkrn_evIgnoredSectionText; return;
    }
}

// The end of a CDATA or RCDATA marked section (event 16 or 28).
void SectionEndStep(VHkrn_parserFrame* f) {
    Ctx* c = K(f);
    AfterSectionInContent(c);
    c->event = c->saved == RcdataSectionState ? VHkrn_evRcdataSectionEnd : VHkrn_evCdataSectionEnd;
    c->saved = nullptr;
}

// Data, record ends and record starts inside a CDATA or RCDATA marked
// section are admitted as content data; the section's state stays current.
void SectionItem(Ctx* c, uint32_t t, VHkrn_stateFunction self) {
    switch (t) {
    case T_DATA: HandleData(c, nullptr); break;
    case T_CHARREF:
    case T_FUNCREF: HandleCharRef(c, nullptr); break;
    case T_RE: RecordEnd(c, nullptr); break;
    case T_RS: RecordStart(c, nullptr); break;
    default: return;
    }
    if (c->state == AfterContentItemStep || c->state == c->running) c->state = self;
}

// The end of an entity inside a section: one opened in the section ends as
// usual; one opened before it (or the document) ends the section
// (VHkrn_msgEntityEndsInDataSection).
void SectionEntityEnd(Ctx* c, VHkrn_stateFunction self) {
    if (c->entityLevel > I(c)->sectionLevel) {
        VHkrn_HandleEntityEndInMarkup(c);
        return;
    }
    VHkrn_UnreadToken(c);
    VHkrn_RaiseError(c, VHkrn_msgEntityEndsInDataSection);
    c->saved = self;
    c->state = SectionEndStep;
}

void CdataSectionState(VHkrn_parserFrame* f) {
    Ctx* c = K(f);
    uint32_t t = VHkrn_ReadToken(c, M(2));
    if (VHkrn_IsEntityEnd(t)) {
        SectionEntityEnd(c, CdataSectionState);
        return;
    }
    switch (t) {
    case T_MORE: c->event = VHkrn_evNeedInputInConstruct; return;
    case T_NONSGML: VHkrn_RaiseError(c, VHkrn_msgNonSgmlCharacter); return;
    case T_MSC:
        SkipSectionMdc(c);
        c->saved = CdataSectionState;
        SectionEndStep(c);
        return;
    default: SectionItem(c, t, CdataSectionState); return;
    }
}

// The entity of a reference in replaceable data (an RCDATA element or
// marked section), state being the state that reads on: a text entity is
// opened, an internal CDATA or SDATA entity is data (a record end held
// before it is data first), any other is error VHkrn_msgDataEntityInRcdata.
void ReplaceableDataReference(Ctx* c, VHkrn_stateFunction state) {
    VHkrn_entity* e = c->currentEntity;
    c->state = state;
    if (!e) return;
    if (e->type <= VHkrn_entMs) {
        c->referenceKind = VHkrn_refEntity;
        VHkrn_OpenReferencedEntity(c, state);
        return;
    }
    if (e->type == VHkrn_entCdata || e->type == VHkrn_entSdata) {
        if (AdmitData(c, nullptr, 2, VHkrn_msgDataEntityReferenceNotAllowed))
            c->event = VHkrn_evEntityReferenceAccepted;
        return;
    }
    VHkrn_RaiseError(c, VHkrn_msgDataEntityInRcdata);
}

void RcdataSectionReferenceCloseState(VHkrn_parserFrame* f) {
    Ctx* c = K(f);
    if (ReferenceClosed(c)) ReplaceableDataReference(c, RcdataSectionState);
}

void RcdataSectionReferenceState(VHkrn_parserFrame* f) {
    ReferenceNameStep(K(f), RcdataSectionState, RcdataSectionReferenceCloseState);
}

void RcdataSectionState(VHkrn_parserFrame* f) {
    Ctx* c = K(f);
    uint32_t t = VHkrn_ReadToken(c, M(23));
    if (VHkrn_IsEntityEnd(t)) {
        SectionEntityEnd(c, RcdataSectionState);
        return;
    }
    switch (t) {
    case T_MORE: c->event = VHkrn_evNeedInputInConstruct; return;
    case T_NONSGML: VHkrn_RaiseError(c, VHkrn_msgNonSgmlCharacter); return;
    case T_MSC:
        if (c->entityLevel > I(c)->sectionLevel) {
            // Not recognized in the text of an entity opened in the section.
            SectionItem(c, T_DATA, RcdataSectionState);
            return;
        }
        SkipSectionMdc(c);
        c->saved = RcdataSectionState;
        SectionEndStep(c);
        return;
    case T_ERO:
        c->state = RcdataSectionReferenceState;
        c->event = VHkrn_evEntityReferenceStart;
        return;
    default: SectionItem(c, t, RcdataSectionState); return;
    }
}

// Entities opened inside the current CDATA or RCDATA element are open.
bool EntityOpenInElement(Ctx* c) { return Top(c) && c->entityLevel > Top(c)->entityLevel; }

// An entity that was open before a CDATA or RCDATA element ends inside it:
// error VHkrn_msgEntityEndsInDataElement, then the entity end as usual.
void DeclaredEntityEndStep(VHkrn_parserFrame* f) {
    Ctx* c = K(f);
    c->state = SelectContentState(c);
    VHkrn_HandleEntityEndInMarkup(c);
}

void RcdataReferenceCloseState(VHkrn_parserFrame* f) {
    Ctx* c = K(f);
    if (ReferenceClosed(c)) ReplaceableDataReference(c, RcdataContentState);
}

// A general entity reference in RCDATA content.
void RcdataReferenceState(VHkrn_parserFrame* f) {
    ReferenceNameStep(K(f), RcdataContentState, RcdataReferenceCloseState);
}

// CDATA and RCDATA content: everything up to an end tag is data; in RCDATA
// character and entity references are recognized, and in the text of an
// entity opened inside the element no end tag is.
void DeclaredContentCommon(Ctx* c, uint32_t mode, VHkrn_stateFunction self) {
    uint32_t t = VHkrn_ReadToken(c, mode);
    VHkrn_openElement* top = Top(c);
    switch (t) {
    case T_MORE: c->event = VHkrn_evNeedInput; return;
    case T_RS: return;
    case T_NONSGML: VHkrn_RaiseError(c, VHkrn_msgNonSgmlCharacter); return;
    case T_END_SUBSET:
    case T_END_ENTITY:
        if (!EntityOpenInElement(c)) {
            VHkrn_RaiseError(c, VHkrn_msgEntityEndsInDataElement);
            c->state = DeclaredEntityEndStep;
            return;
        }
        VHkrn_HandleEntityEndInMarkup(c);
        return;
    case T_NET:
        // A null end tag ends the element whose start tag enabled it.
        if (top->contentState == 6) {
            VHkrn_UnreadToken(c);
            top->contentState = 2;
            c->event = VHkrn_evRecordEndDropped;
            return;
        }
        NullEndTag(c);
        return;
    case T_ERO:
        if (self != RcdataContentState) break;
        c->state = RcdataReferenceState;
        c->event = VHkrn_evEntityReferenceStart;
        return;
    case T_CHARREF:
    case T_FUNCREF:
        if (self != RcdataContentState) break;
        if (top->contentState == 6) {
            VHkrn_UnreadToken(c);
            top->contentState = 2;
            c->event = VHkrn_evRecordEndData;
            return;
        }
        if (c->charRefMessage) {
            VHkrn_RaiseError(c, c->charRefMessage);
            return;
        }
        if (!(c->flagsA & VHkrn_flagA_CharRefToken) && t != T_CHARREF) return;
        top->status |= OE_HAS_CONTENT;
        top->contentState = 2;
        if (c->charNumber > 255 && (c->currentSyntax->flags & VHkrn_synUtf8Output)) {
            VHkrn_ResetText(c);
            VHkrn_AppendUtf8Char(c, c->charNumber, c->currentSyntax->quantities[VHkrn_qLITLEN]);
            c->event = VHkrn_evCharacterUtf8;
            return;
        }
        c->event = VHkrn_evCharacterNumber;
        return;
    default: break;
    }
    switch (t) {
    case T_END_DOCUMENT:
        VHkrn_UnreadToken(c);
        c->state = DocumentEndStep;
        return;
    case T_ETAGO:
        TagBegins(c);
        c->state = VHkrn_EndTagState;
        c->event = VHkrn_evTagStart;
        return;
    case T_RE:
        top->status |= OE_HAS_CONTENT;
        if (top->contentState == 6) {
            VHkrn_UnreadToken(c);
            top->contentState = 2;
            c->event = VHkrn_evRecordEndData;
            return;
        }
        if (top->contentState == 0) {
            top->contentState = 4;
            c->event = VHkrn_evFirstRecordEnd;
        } else {
            top->contentState = 6;
            c->event = VHkrn_evRecordEndHeld;
        }
        return;
    default:
        top->status |= OE_HAS_CONTENT;
        if (top->contentState == 6) {
            VHkrn_UnreadToken(c);
            top->contentState = 2;
            c->event = VHkrn_evRecordEndData;
            return;
        }
        top->contentState = 2;
        c->event = VHkrn_evData;
        (void)self;
        return;
    }
}

void CdataContentState(VHkrn_parserFrame* f) {
    Ctx* c = K(f);
    DeclaredContentCommon(c, M(1) | (I(c)->netCount ? M(18) : 0), CdataContentState);
}

void RcdataContentState(VHkrn_parserFrame* f) {
    Ctx* c = K(f);
    uint32_t mode = EntityOpenInElement(c) ? M(24) : M(22) | (I(c)->netCount ? M(18) : 0);
    DeclaredContentCommon(c, mode, RcdataContentState);
}

// ---------------------------------------------------------------------------
// Attribute specifications

VHkrn_attributeDefinition* FindAttribute(Ctx* c, VHkrn_elementType* e, const unsigned char* name,
                                         size_t n) {
    if (!e) return nullptr;
    const VHkrn_syntax* s = c->currentSyntax;
    for (VHkrn_attributeDefinition* a = e->attributes; a; a = a->next)
        if (s->namesEqual(s, a->name, a->nameLength, name, n, 1)) return a;
    return nullptr;
}

// The attribute whose group of allowed tokens holds the token.
VHkrn_attributeDefinition* FindByToken(Ctx* c, VHkrn_elementType* e, const unsigned char* tok,
                                       size_t n) {
    if (!e) return nullptr;
    const VHkrn_syntax* s = c->currentSyntax;
    for (VHkrn_attributeDefinition* a = e->attributes; a; a = a->next) {
        if (a->declaredValue != DV_GROUP && a->declaredValue != DV_NOTATION) continue;
        for (VHkrn_attributeValueToken* v = a->allowed; v; v = v->next)
            if (s->namesEqual(s, v->text, v->length, tok, n, 1)) return a;
    }
    return nullptr;
}

// Makes room for `more` further bytes of attribute text; false when memory
// ran out (the state puts its token back and runs again after event 5).
bool ReserveText(Ctx* c, size_t more) {
    VHkrn_instanceData* in = I(c);
    if (more <= in->textCapacity - in->textUsed) return true;
    size_t size = in->textCapacity ? in->textCapacity : VHkrn_attributeTextFirstSize;
    while (size - in->textUsed < more) size *= 2;
    void* p;
    if (!VHkrn_ContextAllocate(c, size, &p)) return false;
    if (in->textUsed) std::memcpy(p, in->attrText, in->textUsed);
    in->attrText = static_cast<unsigned char*>(p);
    in->textCapacity = size;
    return true;
}

// Room for what one token can add to the attribute text: its own bytes,
// a space, or the UTF-8 form of a character reference.
bool ReserveForToken(Ctx* c) {
    if (ReserveText(c, static_cast<size_t>(c->input->scan - c->input->tokenStart) + 8)) return true;
    VHkrn_NeedMemory(c);
    return false;
}

// Room for one more specified attribute of the start tag.
bool ReserveSpecification(Ctx* c) {
    VHkrn_instanceData* in = I(c);
    if (in->attrCount < in->attrCapacity) return true;
    uint32_t n = c->dtd ? c->dtd->largestAttributeList : 0;
    if (n <= in->attrCapacity) n = in->attrCapacity ? in->attrCapacity * 2 : 8;
    void* p;
    if (!VHkrn_ContextAllocate(c, n * sizeof(VHkrn_specifiedAttribute), &p)) return false;
    auto* a = static_cast<VHkrn_specifiedAttribute*>(p);
    for (uint32_t i = 0; i < in->attrCount; ++i) a[i] = in->attrs[i];
    in->attrs = a;
    in->attrCapacity = n;
    return true;
}

void AppendValue(Ctx* c, const unsigned char* p, size_t n, bool fold) {
    VHkrn_instanceData* in = I(c);
    // The states reserve room before they append; nothing is written past it.
    for (size_t i = 0; i < n && in->textUsed < in->textCapacity; ++i)
        in->attrText[in->textUsed++] =
            fold ? static_cast<unsigned char>(c->currentSyntax->foldChar(c->currentSyntax, p[i]))
                 : p[i];
}

bool Tokenized(const VHkrn_attributeDefinition* a) { return a && a->declaredValue != DV_CDATA; }

// Tokens of an ENTITY or ENTITIES value are entity names, folded under
// NAMECASE ENTITY; the other tokenized values fold under NAMECASE GENERAL.
bool FoldsValue(const Ctx* c, const VHkrn_attributeDefinition* a) {
    if (!a || a->declaredValue == DV_CDATA) return false;
    uint32_t flag = a->declaredValue == DV_ENTITY || a->declaredValue == DV_ENTITIES
                        ? VHkrn_synNamecaseEntity
                        : VHkrn_synNamecaseGeneral;
    return (c->currentSyntax->flags & flag) != 0;
}

void BeginValue(Ctx* c, VHkrn_attributeDefinition* a) {
    VHkrn_instanceData* in = I(c);
    in->attribute = a;
    in->attrStart = in->textUsed;
    in->spacePending = 0;
}

// The normalised length of a specified value, summed for ATTSPLEN: a CDATA
// value is its length plus NORMSEP; each token of a tokenized value adds
// NORMSEP and its length, and a list type adds NORMSEP once more.
size_t NormalisedLength(Ctx* c, const VHkrn_attributeDefinition* a, const unsigned char* v,
                        size_t n) {
    size_t normsep = c->currentSyntax->quantities[VHkrn_qNORMSEP];
    if (a->declaredValue == DV_CDATA) return n + normsep;
    uint32_t dv = a->declaredValue;
    bool list = dv == DV_ENTITIES || dv == DV_IDREFS || dv == DV_NAMES || dv == DV_NMTOKENS ||
                dv == DV_NUMBERS || dv == DV_NUTOKENS;
    size_t total = list ? normsep : 0;
    size_t i = 0;
    while (i < n) {
        while (i < n && v[i] == ' ') ++i;
        size_t from = i;
        while (i < n && v[i] != ' ') ++i;
        if (i > from) total += normsep + (i - from);
    }
    return total;
}

// The declared-value check of a specified value (tokens separated by single
// spaces): the message of the first fault, 0 when the value fits. An undeclared
// entity name with a declared DEFAULT entity is warning
// VHkrn_msgUndefinedEntityGetsDefault (*warning), not a fault.
uint32_t CheckValue(Ctx* c, const VHkrn_attributeDefinition* a, const unsigned char* v, size_t n,
                    uint32_t* warning) {
    uint32_t dv = a->declaredValue;
    *warning = 0;
    if (dv == DV_CDATA) return 0;
    const VHkrn_syntax* s = c->currentSyntax;
    uint32_t count = 0;
    for (size_t i = 0; i < n;) {
        while (i < n && v[i] == ' ') ++i;
        size_t j = i;
        while (j < n && v[j] != ' ') ++j;
        if (j == i) break;
        ++count;
        uint32_t cls = s->classifyNameToken(s, v + i, j - i);
        bool ok = true;
        switch (dv) {
        case DV_NOTATION:
        case DV_GROUP: {
            ok = false;
            for (const VHkrn_attributeValueToken* t = a->allowed; t; t = t->next)
                if (s->namesEqual(s, t->text, t->length, v + i, j - i, 1)) ok = true;
            if (!ok) return VHkrn_msgAttributeValueNotAllowed;
            if (dv == DV_NOTATION) {
                // In a start tag the notation named must be declared.
                VHkrn_notation* o = VHkrn_FindNotation(c, v + i, j - i);
                if (!o || !(o->flags & 1)) return VHkrn_msgAttributeNotationUndeclared;
            }
            break;
        }
        default: ok = VHkrn_TokenClassFits(dv, cls); break;
        }
        if (!ok) return VHkrn_msgAttributeValueType;
        if ((dv == DV_ENTITY || dv == DV_ENTITIES) && c->dtd) {
            VHkrn_entity* e = VHkrn_FindGeneralEntity(c, v + i, j - i);
            if (!e) {
                VHkrn_entity* d = c->dtd->defaultEntity;
                if (!d || !(d->flags & VHkrn_entDeclared))
                    return VHkrn_msgEntityAttributeUndeclared;
                *warning = VHkrn_msgUndefinedEntityGetsDefault;
                e = d;
            }
            uint32_t t = e->type;
            if (t != 8 && t != 10 && t != VHkrn_entNdata && t != VHkrn_entSubdoc)
                return VHkrn_msgEntityValueNotData;
        }
        i = j;
    }
    if (count == 0) return VHkrn_msgAttributeValueEmpty;
    if (count > 1 && !VHkrn_IsListValue(dv)) return VHkrn_msgAttributeValueSeveralTokens;
    return 0;
}

// A FIXED attribute's value must be its default: CDATA byte for byte (a
// character token stands for its own byte), ENTITY and NOTATION values by
// the record's name, other tokenized values name by name; ID, IDREF and
// IDREFS values are not compared. Returns true when they differ.
bool DiffersFromFixed(Ctx* c, const VHkrn_attributeDefinition* a, const unsigned char* v,
                      size_t n) {
    uint32_t dv = a->declaredValue;
    if (dv == DV_ID || dv == DV_IDREF || dv == DV_IDREFS) return false;
    const VHkrn_attributeValueToken* t = a->defaultValue;
    if (dv == DV_CDATA) {
        size_t at = 0;
        for (; t; t = t->next) {
            if (t->kind == 1) {
                if (at >= n || t->length != v[at]) return true;
                ++at;
                continue;
            }
            if (t->kind != 0) continue;
            if (n - at < t->length || std::memcmp(v + at, t->text, t->length) != 0) return true;
            at += t->length;
        }
        return at != n;
    }
    const VHkrn_syntax* s = c->currentSyntax;
    size_t i = 0;
    for (;;) {
        while (i < n && v[i] == ' ') ++i;
        if (i == n) break;
        size_t j = i;
        while (j < n && v[j] != ' ') ++j;
        if (!t) return true;
        const unsigned char* name = t->text;
        size_t length = t->length;
        if (t->kind == 4) {
            auto* e = reinterpret_cast<const VHkrn_entity*>(t->text);
            name = e->name;
            length = e->nameLength;
        } else if (t->kind == 5) {
            auto* o = reinterpret_cast<const VHkrn_notation*>(t->text);
            name = o->name;
            length = o->nameLength;
        }
        bool same = t->kind == 4 ? length == j - i && std::memcmp(name, v + i, length) == 0
                                 : s->namesEqual(s, name, length, v + i, j - i, 1) != 0;
        if (!same) return true;
        t = t->next;
        i = j;
    }
    return t != nullptr;
}

// The marks of the value being read, when the value is not kept.
void DropMarks(Ctx* c) {
    VHkrn_instanceData* in = I(c);
    while (in->markCount && in->marks[in->markCount - 1].attribute == in->attrCount)
        --in->markCount;
}

// A message about the value just specified, given before its events.
void QueueMessage(Ctx* c, uint32_t number, bool warning = false) {
    VHkrn_instanceData* in = I(c);
    if (in->pendingCount < sizeof in->pendingMessages / sizeof in->pendingMessages[0])
        in->pendingMessages[in->pendingCount++] = number | (warning ? 0x80000000u : 0);
}

// The current value of a CURRENT attribute lives in the DTD's memory with
// its definition: one text token whose storage is reused while a new value
// fits and replaced by one twice as large when it does not.
struct CurrentValue {
    VHkrn_attributeValueToken token;
    size_t capacity;
};

bool KeepCurrentValue(Ctx* c, VHkrn_attributeDefinition* a, const unsigned char* v, size_t n) {
    auto* cv = reinterpret_cast<CurrentValue*>(a->defaultValue);
    if (!cv || cv->capacity < n) {
        size_t capacity = cv && cv->capacity * 2 > n ? cv->capacity * 2 : (n < 32 ? 32 : n);
        void* p;
        if (!VHkrn_ArenaAllocate(c, sizeof(CurrentValue) + capacity, &c->dtd->block, &p))
            return false;
        cv = static_cast<CurrentValue*>(p);
        cv->token = {nullptr, a->declaredValue == DV_CDATA ? 0u : 7u, nullptr, 0};
        cv->capacity = capacity;
        a->defaultValue = &cv->token;
    }
    auto* text = reinterpret_cast<unsigned char*>(cv + 1);
    if (n) std::memcpy(text, v, n);
    cv->token.text = text;
    cv->token.length = n;
    size_t normal = NormalisedLength(c, a, v, n);
    if (normal > a->normalizedLength) a->normalizedLength = normal;
    a->flags |= 2;
    return true;
}

void ReportValueState(VHkrn_parserFrame* f);

// The value of the attribute being specified is complete: it is checked,
// kept for the tag and reported (ReportValueState). A bare allowed value
// for an attribute already given (replace) takes the place of the earlier
// value. false when memory ran out: the caller runs again after event 5,
// nothing having changed.
bool FinishValue(Ctx* c, VHkrn_stateFunction next, bool replace = false) {
    VHkrn_instanceData* in = I(c);
    VHkrn_attributeDefinition* a = in->attribute;
    c->state = next;
    if (!a) {
        DropMarks(c);
        in->textUsed = in->attrStart;
        return true;
    }
    size_t start = in->attrStart;
    size_t end = in->textUsed;
    if (Tokenized(a)) {
        while (end > start && in->attrText[end - 1] == ' ') --end;
    }
    uint32_t index = in->attrCount;
    for (uint32_t i = 0; i < in->attrCount; ++i)
        if (in->attrs[i].definition == a) index = i;
    if (index < in->attrCount && !replace) {
        QueueMessage(c, VHkrn_msgAttributeSpecifiedTwice);
        DropMarks(c);
        in->textUsed = start;
        in->attribute = nullptr;
        c->state = ReportValueState;
        in->reportPhase = 3;  // the message only
        in->reportNext = next;
        return true;
    }
    // Everything that takes memory comes first.
    if (index == in->attrCount && !ReserveSpecification(c)) return false;
    const unsigned char* value = in->attrText + start;
    size_t length = end - start;
    uint32_t dv = a->declaredValue;
    if (a->defaultKind == DK_CURRENT && !KeepCurrentValue(c, a, value, length)) return false;
    int duplicate = 0;
    if ((c->flagsB & VHkrn_flagB_CheckIds) && (dv == DV_ID || dv == DV_IDREF || dv == DV_IDREFS) &&
        !VHkrn_RecordIdValues(c, value, length, dv == DV_ID, &duplicate))
        return false;
    // The value still stands after a message (the caller gets it as given).
    uint32_t warning;
    uint32_t fault = CheckValue(c, a, value, length, &warning);
    if (fault && !TagError(c)) {
        QueueMessage(c, fault);
        SetTagError(c);
    } else if (warning && !fault) {
        QueueMessage(c, warning, true);
    }
    if (a->defaultKind == DK_FIXED && a->defaultValue && DiffersFromFixed(c, a, value, length))
        QueueMessage(c, VHkrn_msgFixedValueDiffers);
    if (duplicate) QueueMessage(c, VHkrn_msgIdValueRepeated);
    // A content reference and a notation may not both be given.
    if (a->defaultKind == DK_CONREF || dv == DV_NOTATION) {
        for (uint32_t i = 0; i < in->attrCount; ++i) {
            const VHkrn_attributeDefinition* o = in->attrs[i].definition;
            if (i != index && (a->defaultKind == DK_CONREF ? o->declaredValue == DV_NOTATION
                                                           : o->defaultKind == DK_CONREF)) {
                QueueMessage(c, VHkrn_msgNotationAndConrefSpecified);
                break;
            }
        }
    }
    if (index < in->attrCount) {
        const VHkrn_specifiedAttribute& old = in->attrs[index];
        size_t was = NormalisedLength(c, a, in->attrText + old.offset, old.length);
        in->specLength -= was < in->specLength ? was : in->specLength;
    } else {
        in->attrCount++;
    }
    in->attrs[index] = {a, start, length};
    in->specLength += NormalisedLength(c, a, value, length);
    in->textUsed = end;
    in->attribute = nullptr;
    in->reportIndex = index;
    in->reportPhase = 0;
    in->reportAt = start;
    in->reportMark = 0;
    in->reportNext = next;
    c->state = ReportValueState;
    return true;
}

// Copies up to the text buffer's capacity of the bytes into it; the number
// of bytes copied.
size_t SetEventText(Ctx* c, const unsigned char* p, size_t n) {
    if (n > c->text.capacity) n = c->text.capacity;
    if (n) std::memcpy(c->text.start, p, n);
    c->text.length = n;
    return n;
}

// The messages and events of the value just specified, one per step: the
// queued messages, then 45, one event 8 per piece of a CDATA value (the
// text of an internal SDATA entity being a piece of its own) or one event
// 7 per token, then 15; then the state the value's reader chose.
void ReportValueState(VHkrn_parserFrame* f) {
    Ctx* c = K(f);
    VHkrn_instanceData* in = I(c);
    if (in->pendingCount) {
        uint32_t m = in->pendingMessages[0];
        for (uint32_t i = 1; i < in->pendingCount; ++i)
            in->pendingMessages[i - 1] = in->pendingMessages[i];
        in->pendingCount--;
        if (m & 0x80000000u)
            VHkrn_RaiseWarning(c, m & 0x7FFFFFFFu);
        else
            VHkrn_RaiseError(c, m);
        return;
    }
    if (in->reportPhase == 3) {
        c->state = in->reportNext;
        return;
    }
    const VHkrn_specifiedAttribute& sa = in->attrs[in->reportIndex];
    VHkrn_attributeDefinition* a = sa.definition;
    in->eventAttribute = a;
    in->pieceEntity = nullptr;
    in->pieceCharacter = 0;
    in->tokenNotation = nullptr;
    if (in->reportPhase == 0) {
        in->reportPhase = 1;
        c->event = VHkrn_evAttributeListStart;
        return;
    }
    size_t end = sa.offset + sa.length;
    if (in->reportPhase == 1 && Tokenized(a)) {
        size_t at = in->reportAt;
        while (at < end && in->attrText[at] == ' ') ++at;
        if (at < end) {
            size_t to = at;
            while (to < end && in->attrText[to] != ' ') ++to;
            const unsigned char* t = in->attrText + at;
            SetEventText(c, t, to - at);
            in->reportAt = to;
            if (a->declaredValue == DV_ENTITY || a->declaredValue == DV_ENTITIES) {
                c->currentEntity = EntityOrDefault(c, t, to - at);
            } else if (a->declaredValue == DV_NOTATION) {
                in->tokenNotation = VHkrn_FindNotation(c, t, to - at);
            }
            c->event = VHkrn_evAttributeValueTyped;
            return;
        }
    } else if (in->reportPhase == 1) {
        // A piece runs to the next mark (the text of an SDATA entity, or a
        // character above 255) or to the end of the value.
        size_t at = in->reportAt;
        size_t to = end;
        while (in->reportMark < in->markCount) {
            const VHkrn_valueEntityMark& mk = in->marks[in->reportMark];
            // An entity's text already reported is passed over; one with no
            // text is still to report.
            if (mk.attribute != in->reportIndex ||
                (mk.entity && mk.end <= at && mk.start < mk.end)) {
                ++in->reportMark;
                continue;
            }
            if (mk.start > at) {
                if (mk.start < to) to = mk.start;
                break;
            }
            if (!mk.entity || mk.start == mk.end) {
                // A character above 255, or an SDATA entity whose text is empty:
                // a piece without text.
                ++in->reportMark;
                in->pieceEntity = mk.entity;
                in->pieceCharacter = mk.character;
                if (!mk.entity) c->charNumber = mk.character;
                c->text.length = 0;
                c->event = VHkrn_evAttributeValueCdata;
                return;
            }
            to = mk.end < end ? mk.end : end;
            in->pieceEntity = mk.entity;
            break;
        }
        if (at < to) {
            in->reportAt = at + SetEventText(c, in->attrText + at, to - at);
            c->event = VHkrn_evAttributeValueCdata;
            return;
        }
    }
    in->reportPhase = 3;
    c->event = VHkrn_evAttributeComplete;
}

void ValueLiteralState(VHkrn_parserFrame* f);

// The text of an internal CDATA or SDATA entity referenced in a value
// literal joins the value as it stands, separators as spaces (an RS is
// dropped); an SDATA entity's text is marked so the caller can tell it.
void AppendDataEntityText(Ctx* c, VHkrn_entity* e) {
    VHkrn_instanceData* in = I(c);
    size_t from = in->textUsed;
    const VHkrn_syntax* s = c->currentSyntax;
    for (const VHkrn_textPiece* t = e->text; t; t = t->next) {
        if (t->kind == 1) {
            if (t->length < 256) {
                unsigned char ch = static_cast<unsigned char>(t->length);
                AppendValue(c, &ch, 1, false);
            }
            continue;
        }
        if (t->kind != 0 && t->kind < 6) continue;
        for (size_t i = 0; i < t->length; ++i) {
            unsigned char ch = t->text[i];
            if (ch == s->rs) continue;
            if (ch == s->re || ch == 9) ch = s->space;
            AppendValue(c, &ch, 1, false);
        }
    }
    if (e->type == VHkrn_entSdata && in->markCount < VHkrn_maxValueEntityMarks)
        in->marks[in->markCount++] = {in->attrCount, from, in->textUsed, e, 0};
}

// The entity named by a reference in a value literal: text entities are
// opened and read as part of the literal; data entities other than internal
// CDATA and SDATA ones, and PI entities, may not be referenced there
// (VHkrn_msgDataEntityInAttributeValue).
void ValueReferenceCloseState(VHkrn_parserFrame* f) {
    Ctx* c = K(f);
    if (!ReferenceClosed(c)) return;
    c->state = ValueLiteralState;
    VHkrn_entity* e = c->currentEntity;
    if (!e || !I(c)->attribute) return;
    switch (e->type) {
    case VHkrn_entCdata:
    case VHkrn_entSdata: {
        size_t need = 0;
        for (const VHkrn_textPiece* p = e->text; p; p = p->next)
            need += p->kind == 1 ? 1 : p->length;
        if (!ReserveText(c, need)) {
            VHkrn_NeedMemory(c);
            return;
        }
        AppendDataEntityText(c, e);
        return;
    }
    case VHkrn_entPi:
    case 8:
    case 10:
    case VHkrn_entNdata:
    case VHkrn_entSubdoc: VHkrn_RaiseError(c, VHkrn_msgDataEntityInAttributeValue); return;
    default:
        c->referenceKind = VHkrn_refEntity;
        VHkrn_OpenReferencedEntity(c, ValueLiteralState);
        return;
    }
}

void ValueReferenceState(VHkrn_parserFrame* f) {
    ReferenceNameStep(K(f), ValueLiteralState, ValueReferenceCloseState);
}

void ValueLiteralState(VHkrn_parserFrame* f) {
    Ctx* c = K(f);
    VHkrn_instanceData* in = I(c);
    // In the text of an entity opened inside the literal its closing
    // delimiter is not recognized.
    bool inEntity = c->entityLevel > in->literalLevel;
    uint32_t mode = inEntity ? M(0) : (in->literalKind == T_LIT ? M(11) : M(12)) | M(0);
    uint32_t t = VHkrn_ReadToken(c, mode);
    if (t != T_MORE && !ReserveForToken(c)) return;
    bool tok = Tokenized(in->attribute);
    const unsigned char* p = c->input->tokenStart;
    size_t n = static_cast<size_t>(c->input->scan - p);
    switch (t) {
    case T_MORE: c->event = VHkrn_evNeedInputInConstruct; return;
    case T_LIT:
    case T_LITA:
        if (t != in->literalKind) {
            AppendValue(c, p, n, false);
            return;
        }
        if (!FinishValue(c, AttributeSpecificationState)) VHkrn_NeedMemory(c);
        return;
    case T_RS: return;
    case T_RE:
    case T_SEPCHAR:
    case T_SPACE:
        if (tok) {
            if (in->textUsed > in->attrStart && in->attrText[in->textUsed - 1] != ' ')
                AppendValue(c, reinterpret_cast<const unsigned char*>(" "), 1, false);
        } else {
            AppendValue(c, reinterpret_cast<const unsigned char*>(" "), 1, false);
        }
        return;
    case T_CHARREF: {
        if (c->charRefMessage) {
            // A reference to no allowed character adds nothing to the value.
            VHkrn_RaiseError(c, c->charRefMessage);
            return;
        }
        unsigned char ch = static_cast<unsigned char>(c->charNumber);
        if (c->charNumber < 256) {
            AppendValue(c, &ch, 1, false);
        } else if (c->currentSyntax->flags & VHkrn_synUtf8Output) {
            unsigned char bytes[4];
            size_t n = VHkrn_EncodeUtf8(c->charNumber, bytes);
            if (n) AppendValue(c, bytes, n, false);
        } else if (tok) {
            // A token has no room for a character it cannot hold as a byte.
            VHkrn_RaiseError(c, VHkrn_msgCharacterNumberTooLarge);
        } else if (in->markCount < VHkrn_maxValueEntityMarks) {
            // The character is a piece of the value of its own.
            in->marks[in->markCount++] = {in->attrCount, in->textUsed, in->textUsed, nullptr,
                                          c->charNumber};
        }
        return;
    }
    case T_END_DOCUMENT:
        VHkrn_RaiseError(c, VHkrn_msgEntityEndsInLiteral);
        if (!FinishValue(c, AttributeSpecificationState)) VHkrn_NeedMemory(c);
        return;
    case T_END_SUBSET:
    case T_END_ENTITY:
        if (!inEntity) {
            // An entity referenced before the literal ends inside it.
            VHkrn_RaiseError(c, VHkrn_msgEntityEndsInLiteral);
            if (!FinishValue(c, AttributeSpecificationState)) VHkrn_NeedMemory(c);
            return;
        }
        VHkrn_HandleEntityEndInMarkup(c);
        return;
    case T_ERO: c->state = ValueReferenceState; return;
    default: AppendValue(c, p, n, tok && FoldsValue(c, in->attribute)); return;
    }
}

void AttributeValueState(VHkrn_parserFrame* f) {
    Ctx* c = K(f);
    VHkrn_instanceData* in = I(c);
    uint32_t t = VHkrn_ReadToken(c, MODE_TAG);
    if (t != T_MORE && !ReserveForToken(c)) return;
    if (VHkrn_SkipSeparatorOrAwait(c, t)) return;
    switch (t) {
    case T_NONSGML: VHkrn_RaiseError(c, VHkrn_msgNonSgmlCharacter); return;
    case T_NAME:
    case T_NAMETOKEN:
    case T_NUMBER:
    case T_NUMBERTOKEN: {
        const unsigned char* p = c->input->tokenStart;
        size_t n = static_cast<size_t>(c->input->scan - p);
        size_t before = in->textUsed;
        AppendValue(c, p, n, Tokenized(in->attribute) && FoldsValue(c, in->attribute));
        if (!FinishValue(c, AttributeSpecificationState)) {
            in->textUsed = before;
            VHkrn_NeedMemory(c);
        }
        return;
    }
    case T_LIT:
    case T_LITA:
        in->literalKind = t;
        in->literalLevel = c->entityLevel;
        c->state = ValueLiteralState;
        return;
    default:
        VHkrn_UnreadToken(c);
        in->textUsed = in->attrStart;
        in->attribute = nullptr;
        VHkrn_RaiseError(c, VHkrn_msgAttributeNameWithoutValue);
        c->state = AttributeSpecificationState;
        return;
    }
}

bool IsGiven(const VHkrn_instanceData* in, const VHkrn_attributeDefinition* a) {
    for (uint32_t i = 0; i < in->attrCount; ++i)
        if (in->attrs[i].definition == a) return true;
    return false;
}

void AfterAttributeNameState(VHkrn_parserFrame* f) {
    Ctx* c = K(f);
    VHkrn_instanceData* in = I(c);
    uint32_t t = VHkrn_ReadToken(c, MODE_TAG);
    if (VHkrn_SkipSeparatorOrAwait(c, t)) return;
    switch (t) {
    case T_NONSGML: VHkrn_RaiseError(c, VHkrn_msgNonSgmlCharacter); return;
    case T_VI: {
        const unsigned char* name = in->attrText + in->attrStart;
        size_t n = in->textUsed - in->attrStart;
        VHkrn_attributeDefinition* a = FindAttribute(c, in->attrElement, name, n);
        in->textUsed = in->attrStart;
        if (!a && in->attrElement && !TagError(c))
            VHkrn_RaiseError(c, VHkrn_msgAttributeUndeclared);
        BeginValue(c, a);
        c->state = AttributeValueState;
        return;
    }
    default: {
        // A value given without its name: the attribute whose group holds it.
        // Under SHORTTAG NO that is error
        // VHkrn_msgValueWithoutNameWithoutShorttag; a second such value for one
        // attribute is error VHkrn_msgUnnamedValueAttributeGiven and takes the
        // place of the first. A name that is no allowed value is error
        // VHkrn_msgAttributeNameWithoutValue when it names an attribute (the VI
        // and value are missing), else VHkrn_msgAttributeUndeclared.
        VHkrn_UnreadToken(c);
        const unsigned char* tok = in->attrText + in->attrStart;
        size_t n = in->textUsed - in->attrStart;
        VHkrn_attributeDefinition* a = FindByToken(c, in->attrElement, tok, n);
        c->state = AttributeSpecificationState;
        if (!a) {
            bool named = FindAttribute(c, in->attrElement, tok, n) != nullptr;
            in->textUsed = in->attrStart;
            if (in->attrElement && !TagError(c))
                VHkrn_RaiseError(
                    c, named ? VHkrn_msgAttributeNameWithoutValue : VHkrn_msgAttributeUndeclared);
            return;
        }
        uint32_t queued = in->pendingCount;
        if (!(c->currentSyntax->flags & VHkrn_synShorttag))
            QueueMessage(c, VHkrn_msgValueWithoutNameWithoutShorttag);
        bool again = IsGiven(in, a);
        if (again) QueueMessage(c, VHkrn_msgUnnamedValueAttributeGiven);
        in->attribute = a;
        // The token is the value: fold it in place.
        if (c->currentSyntax->flags & VHkrn_synNamecaseGeneral)
            for (size_t i = in->attrStart; i < in->textUsed; ++i)
                in->attrText[i] = static_cast<unsigned char>(
                    c->currentSyntax->foldChar(c->currentSyntax, in->attrText[i]));
        if (!FinishValue(c, AttributeSpecificationState, again)) {
            in->pendingCount = queued;
            in->attribute = nullptr;
            VHkrn_NeedMemory(c);
        }
        return;
    }
    }
}

void AttributeSpecificationState(VHkrn_parserFrame* f) {
    Ctx* c = K(f);
    VHkrn_instanceData* in = I(c);
    uint32_t t = VHkrn_ReadToken(c, MODE_TAG);
    if (t != T_MORE && !ReserveForToken(c)) return;
    if (VHkrn_SkipSeparatorOrAwait(c, t)) return;
    switch (t) {
    case T_NONSGML: VHkrn_RaiseError(c, VHkrn_msgNonSgmlCharacter); return;
    case T_NAME:
    case T_NAMETOKEN:
    case T_NUMBER:
    case T_NUMBERTOKEN: {
        in->attrStart = in->textUsed;
        AppendValue(c, c->input->tokenStart,
                    static_cast<size_t>(c->input->scan - c->input->tokenStart), false);
        c->state = AfterAttributeNameState;
        return;
    }
    default:
        VHkrn_UnreadToken(c);
        c->state = StartTagAttributesState;
        return;
    }
}

// ---------------------------------------------------------------------------
// Tag ends

void StartTagCloseState(VHkrn_parserFrame* f) {
    Ctx* c = K(f);
    uint32_t t = VHkrn_ReadToken(c, MODE_TAG);
    if (VHkrn_AwaitInput(c, t)) return;
    if (t != T_TAGC && t != T_NET && t != T_NESTC) VHkrn_UnreadToken(c);
    c->flagsB &= ~FB_START_TAG;
    c->event = VHkrn_evTagComplete;
    c->state = AfterContentItemStep;
}

void StartTagCompleteStep(VHkrn_parserFrame* f) {
    Ctx* c = K(f);
    VHkrn_instanceData* in = I(c);
    VHkrn_openElement* t = Top(c);
    c->state = StartTagCloseState;
    if (!t || !in->startPending) return;
    in->startPending = 0;
    // The definitions the tag leaves out, one message per step, resuming
    // after the one last reported; a CONREF attribute given is noted.
    const VHkrn_syntax* s = c->currentSyntax;
    bool unminimized = !Omittag(c) && !(s->flags & VHkrn_synShorttag) && !s->xmlMode;
    VHkrn_attributeDefinition* a = !in->attrElement  ? nullptr
                                   : in->checkResume ? in->checkResume->next
                                                     : in->attrElement->attributes;
    for (; a; a = a->next) {
        if (a->defaultKind == DK_IMPLIED) continue;  // nothing to check, given or not
        if (IsGiven(in, a)) {
            if (a->defaultKind == DK_CONREF) t->status |= OE_CONREF;
            continue;
        }
        uint32_t message = 0;
        switch (a->defaultKind) {
        case DK_REQUIRED:
            if (!TagError(c)) message = VHkrn_msgRequiredAttributeMissing;
            break;
        case DK_FIXED:
        case DK_VALUE:
            if (unminimized) message = VHkrn_msgDefaultedAttributeUnminimized;
            break;
        case DK_CURRENT:
            if (!(a->flags & 2))
                message = VHkrn_msgCurrentAttributeMissing;
            else if (unminimized)
                message = VHkrn_msgDefaultedAttributeUnminimized;
            break;
        default: break;
        }
        if (message) {
            in->startPending = 1;  // the complete event follows the message
            in->checkResume = a;
            VHkrn_RaiseError(c, message);
            if (message == VHkrn_msgRequiredAttributeMissing) SetTagError(c);
            c->state = StartTagCompleteStep;
            return;
        }
    }
    bool endsAtOnce = c->currentSyntax->xmlMode
                          ? (t->status & kXmlEmptyTag) != 0
                          : t->type->contentKind == 3 || (t->status & OE_CONREF);
    if (endsAtOnce) {
        c->event = VHkrn_evEmptyElementEnd;
        in->resume = StartTagCloseState;
        c->state = PopElementState;
        return;
    }
    c->event = VHkrn_evStartTagComplete;
}

// The names a start tag's IDREF, IDREFS, ENTITY and ENTITIES values refer
// to, the defaults of ENTITY and ENTITIES attributes it leaves out counted
// in, must not exceed GRPCNT (error VHkrn_msgReferenceNamesOverGrpcnt).
bool TooManyReferenceNames(Ctx* c) {
    VHkrn_instanceData* in = I(c);
    // No count reaches an unlimited GRPCNT.
    if (!in->attrElement || VHkrn_Quantity(c->currentSyntax, VHkrn_qGRPCNT) == 0xFFFFFFFFu)
        return false;
    auto refers = [](uint32_t dv) {
        return dv == DV_IDREF || dv == DV_IDREFS || dv == DV_ENTITY || dv == DV_ENTITIES;
    };
    size_t names = 0;
    for (uint32_t i = 0; i < in->attrCount; ++i) {
        if (!refers(in->attrs[i].definition->declaredValue)) continue;
        const unsigned char* v = in->attrText + in->attrs[i].offset;
        for (size_t k = 0, n = in->attrs[i].length; k < n; ++k)
            if (v[k] != ' ' && (k == 0 || v[k - 1] == ' ')) ++names;
    }
    for (const VHkrn_attributeDefinition* a = in->attrElement->attributes; a; a = a->next) {
        if (a->declaredValue != DV_ENTITY && a->declaredValue != DV_ENTITIES) continue;
        if (a->defaultKind != DK_FIXED && a->defaultKind != DK_VALUE) continue;
        if (IsGiven(in, a)) continue;
        for (const VHkrn_attributeValueToken* t = a->defaultValue; t; t = t->next) ++names;
    }
    return names > VHkrn_Quantity(c->currentSyntax, VHkrn_qGRPCNT);
}

void StartTagCompleteStep(VHkrn_parserFrame* f);

// After VHkrn_msgAttributeSpecificationsOverAttsplen, the count of reference
// names (VHkrn_msgReferenceNamesOverGrpcnt) in a step of its own.
void ReferenceNameCountStep(VHkrn_parserFrame* f) {
    Ctx* c = K(f);
    c->state = Top(c) ? StartTagCompleteStep : StartTagCloseState;
    if (TooManyReferenceNames(c)) VHkrn_RaiseError(c, VHkrn_msgReferenceNamesOverGrpcnt);
}

// The attribute specifications of a start tag must not be longer, once
// normalised, than ATTSPLEN (error VHkrn_msgAttributeSpecificationsOverAttsplen).
void AttributeLengthStep(VHkrn_parserFrame* f) {
    Ctx* c = K(f);
    VHkrn_instanceData* in = I(c);
    c->state = Top(c) ? StartTagCompleteStep : StartTagCloseState;
    if (!(c->flagsB & FB_START_TAG)) return;
    size_t length = in->specLength;
    if (length > c->usageMaxima[USAGE_ATTSPLEN])
        c->usageMaxima[USAGE_ATTSPLEN] = static_cast<uint32_t>(length);
    if (length > VHkrn_Quantity(c->currentSyntax, VHkrn_qATTSPLEN)) {
        VHkrn_RaiseError(c, VHkrn_msgAttributeSpecificationsOverAttsplen);
        c->state = ReferenceNameCountStep;
        return;
    }
    if (TooManyReferenceNames(c)) VHkrn_RaiseError(c, VHkrn_msgReferenceNamesOverGrpcnt);
}

// The tag ends: its length before references are resolved, from behind its
// opening delimiter to the closing token (bytes that compaction moved away
// included), must not exceed TAGLEN (error VHkrn_msgStartTagOverTaglen).
void TagEndStep(VHkrn_parserFrame* f) {
    Ctx* c = K(f);
    c->state = AttributeLengthStep;
    VHkrn_inputEntity* in = c->input;
    if (!c->tagStart || c->tagStart < in->bufferStart || c->tagStart > in->tokenStart) return;
    size_t length = static_cast<size_t>(in->tokenStart - c->tagStart) + c->tagMoved;
    if (length > c->usageMaxima[USAGE_TAGLEN])
        c->usageMaxima[USAGE_TAGLEN] = static_cast<uint32_t>(length);
    if (length > VHkrn_Quantity(c->currentSyntax, VHkrn_qTAGLEN))
        VHkrn_RaiseError(c, VHkrn_msgStartTagOverTaglen);
}

}  // namespace

// ---------------------------------------------------------------------------
// States named by other files

void VHkrn_StartTagState(VHkrn_parserFrame* f) {
    Ctx* c = K(f);
    uint32_t t = VHkrn_ReadToken(c, MODE_TAG);
    switch (t) {
    case T_MORE: c->event = VHkrn_evNeedInputInConstruct; return;
    case T_NAME:
        c->state = StartTagAttributesState;
        StartTagName(c);
        return;
    case T_TAGC: {
        // An empty start tag: the element that ended last, else the document element.
        VHkrn_UnreadToken(c);
        VHkrn_instanceData* in = I(c);
        if (!in->emptyTagElement) {
            VHkrn_elementType* d =
                c->documentElement ? c->documentElement : c->dtd->documentElement;
            if (!Top(c))
                in->emptyTagElement = d;
            else if (Omittag(c))
                in->emptyTagElement = Top(c)->type;
            else
                in->emptyTagElement = in->lastEnded ? in->lastEnded : d;
        }
        c->state = StartTagAttributesState;
        StartTag(c, in->emptyTagElement);
        return;
    }
    default:
        VHkrn_UnreadToken(c);
        VHkrn_RaiseError(c, VHkrn_msgTokenNotAllowed);
        c->state = VHkrn_ContentState;
        return;
    }
}

namespace {
void StartTagAttributesState(VHkrn_parserFrame* f) {
    Ctx* c = K(f);
    uint32_t t = VHkrn_ReadToken(c, MODE_TAG);
    if (VHkrn_SkipSeparatorOrAwait(c, t)) return;
    switch (t) {
    case T_NAME:
    case T_NAMETOKEN:
    case T_NUMBER:
    case T_NUMBERTOKEN:
        VHkrn_UnreadToken(c);
        c->state = AttributeSpecificationState;
        return;
    case T_NONSGML: VHkrn_RaiseError(c, VHkrn_msgNonSgmlCharacter); return;
    case T_ETAGO_TAG:
    case T_STAGO_TAG:
        VHkrn_UnreadToken(c);
        c->state = TagEndStep;
        VHkrn_RaiseWarning(c, VHkrn_msgTagWithoutTagc);
        return;
    case T_NESTC:
    case T_NET:
        VHkrn_UnreadToken(c);
        c->state = TagEndStep;
        if ((c->flagsB & FB_START_TAG) && Top(c) && c->currentSyntax->xmlMode) {
            Top(c)->status |= kXmlEmptyTag;
        } else if ((c->flagsB & FB_START_TAG) && Top(c) && !(Top(c)->status & OE_NET)) {
            Top(c)->status |= OE_NET;
            I(c)->netCount++;
        }
        return;
    case T_TAGC:
        VHkrn_UnreadToken(c);
        c->state = TagEndStep;
        return;
    default:
        VHkrn_ResumeReread(c, TagEndStep);
        VHkrn_RaiseError(c, VHkrn_msgTokenNotAllowed);
        return;
    }
}
}  // namespace

void VHkrn_EndTagState(VHkrn_parserFrame* f) {
    Ctx* c = K(f);
    uint32_t t = VHkrn_ReadToken(c, MODE_TAG);
    switch (t) {
    case T_MORE: c->event = VHkrn_evNeedInputInConstruct; return;
    case T_NAME: EndTagName(c); return;
    case T_TAGC: {
        // An empty end tag ends the current element.
        if (!Top(c)) {
            VHkrn_RaiseError(c, VHkrn_msgEmptyEndTagNothingOpen);
            c->state = EndTagCloseState;
            VHkrn_UnreadToken(c);
            return;
        }
        VHkrn_UnreadToken(c);
        I(c)->lastNamed = Top(c)->type;
        EndElements(c, Top(c), VHkrn_msgEndTagEndsUnfinished, EndTagCloseState);
        return;
    }
    default:
        VHkrn_UnreadToken(c);
        VHkrn_RaiseError(c, VHkrn_msgTokenNotAllowed);
        c->state = SelectContentState(c);
        return;
    }
}

namespace {

void EndTagCloseState(VHkrn_parserFrame* f) {
    Ctx* c = K(f);
    uint32_t t = VHkrn_ReadToken(c, MODE_TAG);
    if (VHkrn_SkipSeparatorOrAwait(c, t)) return;
    switch (t) {
    case T_NONSGML: VHkrn_RaiseError(c, VHkrn_msgNonSgmlCharacter); return;
    case T_ETAGO_TAG:
    case T_STAGO_TAG:
        VHkrn_UnreadToken(c);
        VHkrn_RaiseWarning(c, VHkrn_msgTagWithoutTagc);
        c->saved = SelectContentState(c);
        c->state = [](VHkrn_parserFrame* g) {
            g->state = g->saved;
            g->saved = nullptr;
            g->event = VHkrn_evTagComplete;
        };
        return;
    case T_TAGC:
        c->state = SelectContentState(c);
        c->event = VHkrn_evTagComplete;
        return;
    default:
        VHkrn_UnreadToken(c);
        VHkrn_RaiseError(c, VHkrn_msgTokenNotAllowed);
        c->saved = SelectContentState(c);
        c->state = [](VHkrn_parserFrame* g) {
            g->state = g->saved;
            g->saved = nullptr;
            g->event = VHkrn_evTagComplete;
        };
        return;
    }
}

}  // namespace

void VHkrn_ContentState(VHkrn_parserFrame* f) {
    Ctx* c = K(f);
    if (!Top(c)) {
        c->state = VHkrn_OutsideElementState;
        return;
    }
    ContentCommon(c, VHkrn_ReadToken(c, ContentMode(c)), false);
}

void VHkrn_OutsideElementState(VHkrn_parserFrame* f) {
    Ctx* c = K(f);
    uint32_t t = VHkrn_ReadToken(c, MODE_PROLOG);
    if (VHkrn_SkipSeparatorOrAwait(c, t, VHkrn_evNeedInput)) return;
    switch (t) {
    case T_NONSGML: VHkrn_RaiseError(c, VHkrn_msgNonSgmlCharacter); return;
    case T_END_SUBSET:
    case T_END_ENTITY: VHkrn_HandleEntityEndInMarkup(c); return;
    case T_END_DOCUMENT:
        if ((c->flagsB & VHkrn_flagB_CheckIds) && VHkrn_ReportIdProblems(c)) {
            VHkrn_UnreadToken(c);
            return;
        }
        if (c->includedSections || c->ignoredSections)
            VHkrn_RaiseError(c, VHkrn_msgDocumentEndsInMarkedSection);
        c->state = VHkrn_EndOfDocumentState;
        return;
    case T_MDO:
        c->savedTokenStart = c->input->tokenStart;
        c->state = OutsideElementDeclarationState;
        return;
    case T_PIO: BeginProcessingInstruction(c, VHkrn_OutsideElementState); return;
    default:
        c->state = OutsideElementRecoveryState;
        VHkrn_RaiseError(c, VHkrn_msgTokenNotAllowed);
        return;
    }
}

namespace {

void OutsideElementDeclarationState(VHkrn_parserFrame* f) {
    Ctx* c = K(f);
    uint32_t t = VHkrn_ReadToken(c, M(3) | M(13));
    VHkrn_Rewind(c);
    if (t == T_MORE) {
        c->state = VHkrn_OutsideElementState;
        c->event = VHkrn_evNeedInputInConstruct;
        return;
    }
    VHkrn_PushReturn(c, VHkrn_OutsideElementState);
    c->state =
        (t == T_COM || t == T_MDC) ? VHkrn_CommentDeclarationState : VHkrn_InstanceDeclarationState;
}

void OutsideElementRecoveryState(VHkrn_parserFrame* f) {
    Ctx* c = K(f);
    uint32_t t = VHkrn_ReadToken(c, MODE_PROLOG);
    switch (t) {
    case T_MORE: c->event = VHkrn_evNeedInputInConstruct; return;
    case T_END_SUBSET:
    case T_END_ENTITY: VHkrn_HandleEntityEndInMarkup(c); return;
    case T_END_DOCUMENT:
        c->state = VHkrn_OutsideElementState;
        VHkrn_UnreadToken(c);
        return;
    case T_MDO:
        c->savedTokenStart = c->input->tokenStart;
        c->state = OutsideElementDeclarationState;
        return;
    case T_PIO: BeginProcessingInstruction(c, VHkrn_OutsideElementState); return;
    default: return;
    }
}

// An end tag at the very start of the instance (VHkrn_msgEndTagAtInstanceStart,
// or VHkrn_msgEmptyEndTagNothingOpen when it is empty):
// the document element is inferred and the end tag is then read as usual.
void LeadingEndTagStep(VHkrn_parserFrame* f) {
    Ctx* c = K(f);
    VHkrn_instanceData* in = I(c);
    if (!VHkrn_ReserveOpenElement(c)) {
        VHkrn_NeedMemory(c);
        return;
    }
    VHkrn_Accept(c);
    in->resume = VHkrn_EndTagState;
    InferDocumentElement(c, 0);
}

void LeadingEndTagState(VHkrn_parserFrame* f) {
    Ctx* c = K(f);
    uint32_t t = VHkrn_ReadToken(c, MODE_TAG);
    switch (t) {
    case T_MORE: c->event = VHkrn_evNeedInputInConstruct; return;
    case T_NAME:
        VHkrn_UnreadToken(c);
        c->state = LeadingEndTagStep;
        VHkrn_RaiseError(c, VHkrn_msgEndTagAtInstanceStart);
        return;
    case T_TAGC:
        VHkrn_UnreadToken(c);
        c->state = LeadingEndTagStep;
        VHkrn_RaiseError(c, VHkrn_msgEmptyEndTagNothingOpen);
        return;
    default:
        VHkrn_UnreadToken(c);
        c->state = VHkrn_EndTagState;
        return;
    }
}

// The end of the document while the document element is still to start.
void InstanceEndStep(VHkrn_parserFrame* f) {
    Ctx* c = K(f);
    VHkrn_Accept(c);
    c->state = VHkrn_EndOfDocumentState;
}

}  // namespace

void VHkrn_InstanceStartState(VHkrn_parserFrame* f) {
    Ctx* c = K(f);
    if (!c->instance) {
        void* p;
        if (!VHkrn_ContextAllocate(c, sizeof(VHkrn_instanceData), &p)) {
            VHkrn_NeedMemory(c);
            return;
        }
        c->instance = new (p) VHkrn_instanceData{};
    }
    VHkrn_instanceData* in = I(c);
    if (in->depth == 0 && in->top == nullptr && c->running != f->state) {}
    uint32_t t = VHkrn_ReadToken(c, M(8));
    if (VHkrn_SkipSeparatorOrAwait(c, t)) return;
    if (VHkrn_IsEntityEnd(t)) {
        c->flagsB |= FB_TAG_ERROR;
        VHkrn_RaiseError(c, VHkrn_msgEmptyInstance);
        c->state = InstanceEndStep;
        return;
    }
    switch (t) {
    case T_NONSGML: VHkrn_RaiseError(c, VHkrn_msgNonSgmlCharacter); return;
    case T_ETAGO:
        TagBegins(c);
        c->state = LeadingEndTagState;
        c->event = VHkrn_evTagStart;
        return;
    case T_STAGO:
        VHkrn_UnreadToken(c);
        c->state = VHkrn_ContentState;
        // Nothing is open yet: the content state would leave at once.
        {
            VHkrn_ReadToken(c, M(8));
            StartTagBegins(c);
        }
        return;
    case T_DATA:
    case T_CHARREF:
        if (!VHkrn_ReserveOpenElement(c)) {
            VHkrn_NeedMemory(c);
            return;
        }
        VHkrn_UnreadToken(c);
        in->resume = VHkrn_ContentState;
        if (!InferDocumentElement(c, VHkrn_msgDataAllowedByRecovery)) {
            c->state = VHkrn_InstanceStartState;
            // Warned once: the element starts anyway when the data is read again.
        }
        return;
    default:
        if (!VHkrn_ReserveOpenElement(c)) {
            VHkrn_NeedMemory(c);
            return;
        }
        VHkrn_UnreadToken(c);
        in->resume = VHkrn_ContentState;
        InferDocumentElement(c, 0);
        return;
    }
}
