// Start and end tags in the instance: opening and ending elements, the start
// and end tags the content models let be omitted and the messages for those
// that may not be, the close of a tag and its length.
#include <cstring>

#include "markup/kernel/element_pop.h"
#include "markup/kernel/instance_states.h"
#include "markup/kernel/token_buffer.h"

// ---------------------------------------------------------------------------
// Opening elements

void VHkrn_InferStartTag(VHkrn_parserContext* c, VHkrn_elementType* x, bool mustHaveContent) {
    VHkrn_instanceData* in = I(c);
    uint32_t before = c->flagsB & FB_TAG_ERROR;
    VHkrn_PushOpenElement(c, x, 0);
    Top(c)->status |= OE_INFERRED | OE_NOT_ACCEPTED;
    VHkrn_SetTagError(c);
    uint32_t m = 0;
    if (x->flags & ET_DECLARED_CONTENT)
        m = VHkrn_msgDeclaredContentStartTagOmitted;
    else if (x->flags & (1u << 5))
        m = VHkrn_msgRequiredAttributesStartTagOmitted;
    else if (!(x->flags & ET_START_OMISSIBLE))
        m = VHkrn_msgInomissibleStartTagOmitted;
    else if (!VHkrn_Omittag(c))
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
    c->state = VHkrn_StartTagEventState;
}

bool VHkrn_InferDocumentElement(VHkrn_parserContext* c, uint32_t warning) {
    VHkrn_elementType* d = c->documentElement ? c->documentElement : c->dtd->documentElement;
    if (!VHkrn_TagError(c) && warning && !VHkrn_StartTagInferable(c, d)) {
        VHkrn_UnreadToken(c);
        VHkrn_RaiseWarning(c, warning);
        I(c)->lastNamed = d;
        VHkrn_SetTagError(c);
        return false;
    }
    VHkrn_InferStartTag(c, d, false);
    return true;
}

namespace {

// A tag name close in its spelling to a declared one: the message names the
// name as found, then the name is read again.
template <VHkrn_stateFunction Again>
void ReadNameAgainState(VHkrn_parserFrame* f) {
    VHkrn_UnreadToken(f);
    K(f)->state = Again;
}

void EndUntilNotOpen(VHkrn_parserContext* c, VHkrn_elementType* e) {
    I(c)->ending = e;
    Top(c)->status |= OE_END_INFERRED;
    c->state = VHkrn_EndElementState;
}

bool OpenAtOuterLevel(VHkrn_parserContext* c, VHkrn_elementType* e) {
    // e is open and its record is not the outermost one.
    if (e->instanceCounts[IC_PROPER] == 0 && e->instanceCounts[IC_INCLUDED_OPEN] == 0) return false;
    for (VHkrn_openElement* r = Top(c); r; r = r->outer)
        if (r->type == e) return r->outer != nullptr;
    return false;
}

// The event of the element's start, after the messages its record holds.
[[gnu::always_inline]] inline void StartTagEvent(VHkrn_parserContext* c) {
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
    c->state = (t->status & OE_INFERRED) ? VHkrn_InferredStartEndState : I(c)->resume;
}

[[gnu::always_inline]] inline void AfterPush(VHkrn_parserContext* c, VHkrn_elementType* e,
                                             bool recovery) {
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
        (!VHkrn_TagError(c) || in->warnedOnly)) {
        VHkrn_RaiseError(c, VHkrn_msgStartTagNotAllowed);
        in->warnedOnly = 0;
        VHkrn_SetTagError(c);
    }
    c->state = VHkrn_StartTagEventState;
    // VHkrn_GoOn<VHkrn_StartTagEventState>, the state's step inline.
    if (c->event != 0) return;
    c->running = VHkrn_StartTagEventState;
    StartTagEvent(c);
}

// A start tag of type e; the state at entry reads the tag's name again when
// the tag must be handled once more.
[[gnu::always_inline]] inline void StartTag(VHkrn_parserContext* c, VHkrn_elementType* e) {
    VHkrn_instanceData* in = I(c);
    if (!VHkrn_ReserveOpenElement(c)) {
        VHkrn_NeedMemory(c);
        return;
    }
    in->lastNamed = e;
    in->resume = VHkrn_StartTagAttributesState;
    if (!Top(c)) {
        VHkrn_elementType* d = c->documentElement ? c->documentElement : c->dtd->documentElement;
        if (e == d || in->documentInferredForTag) {
            VHkrn_PushOpenElement(c, e, 0);
            AfterPush(c, e, false);
            return;
        }
        VHkrn_UnreadToken(c);
        in->resume = c->running;
        in->documentInferredForTag = 1;
        VHkrn_InferStartTag(c, d, false);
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
    if (!VHkrn_TagError(c) && r != 0 && r != 3 && r != 4 && r != 8 && r != 10) {
        VHkrn_UnreadToken(c);
        VHkrn_RaiseWarning(c, VHkrn_msgStartTagAllowedByRecovery);
        VHkrn_SetTagError(c);
        in->warnedOnly = 1;
        c->state = c->running;
        return;
    }
    bool held = top->contentState == 6 || top->contentState == 7;
    // XML omits no tags: an element that needs another before it opens where
    // it stands, through error recovery, as one that fits nowhere.
    if (r <= 2 && c->currentSyntax->xmlMode) {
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
    }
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
        // The inferred element is no content of the top yet (see the data
        // that infers an element).
        top->contentState = 1;
        VHkrn_AdvanceModelPosition(c, tok, grp);
        VHkrn_InferStartTag(c, static_cast<VHkrn_elementType*>(tok->first), r == 2);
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
        VHkrn_UnreadTagToken(c);
        in->ending = nullptr;
        in->resume = c->running;
        if (r == 7) top->status |= OE_UNSATISFIED;
        c->state = VHkrn_OmittedEndTagState;
        return;
    case 8:
    case 9:
        if (held) {
            VHkrn_UnreadTagToken(c);
            top->contentState = 1;
            c->state = c->running;
            c->event = VHkrn_evRecordEndData;
            return;
        }
        top->contentState = 1;
        top->status |= OE_HAS_CONTENT;
        VHkrn_AdvanceModelPosition(c, tok, grp);
        VHkrn_OpenElementRecord(c, e, 0);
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
int FoldNames(VHkrn_parserContext* c) {
    return (c->currentSyntax->flags & VHkrn_synNamecaseGeneral) ? 1 : 0;
}

// Status bit of an open element opened by an XML empty-element tag ("/>").
constexpr uint32_t kXmlEmptyTag = 1u << 20;

// The element type a tag names (found, else false): the type found before
// for the same spelling, else the one the DTD's element table gives.
// The element type of a tag name not in the table below, kept in the slot.
[[gnu::noinline]] bool FindAndKeepTagElement(VHkrn_parserContext* c, const unsigned char* name,
                                             size_t n, VHkrn_nameRecord** r,
                                             VHkrn_tagNameEntry* slot) {
    if (!VHkrn_FindName(c, c->dtd->buckets[TBL_ELEMENT], VHkrn_BucketCount(c->dtd, TBL_ELEMENT),
                        name, n, FoldNames(c), r))
        return false;
    VHkrn_KeepInSlot(slot, *r, name, n);
    return true;
}

// The element type of a tag name, by a small table of the names seen last;
// the lookup is inline in the callers.
[[gnu::always_inline]] inline bool FindTagElement(VHkrn_parserContext* c, const unsigned char* name,
                                                  size_t n, VHkrn_nameRecord** r) {
    VHkrn_tagNameEntry* slot = VHkrn_NameSlot(I(c)->tagNames, name, n);
    if (slot && VHkrn_SlotHolds(slot, name, n)) {
        *r = slot->record;
        return true;
    }
    return FindAndKeepTagElement(c, name, n, r, slot);
}

void StartTagName(VHkrn_parserContext* c) {
    VHkrn_instanceData* in = I(c);
    in->startPending = 0;
    const unsigned char* name = c->input->tokenStart;
    size_t n = static_cast<size_t>(c->input->scan - name);
    VHkrn_nameRecord* r;
    in->tagSpelled = 0;
    if (!FindTagElement(c, name, n, &r)) {
        VHkrn_nameRecord* close = VHkrn_FindClosestName(
            name, n, VHkrn_NameList(c->dtd, TBL_ELEMENT), c->currentSyntax, 2);
        auto* ce = reinterpret_cast<VHkrn_elementType*>(close);
        if (!ce || !(ce->flags & ET_DECLARED)) {
            if (!VHkrn_TagError(c)) VHkrn_RaiseError(c, VHkrn_msgStartTagElementUndeclared);
            VHkrn_SetTagError(c);
            in->attrElement = nullptr;
            c->state = VHkrn_StartTagAttributesState;
            return;
        }
        if (!VHkrn_TagError(c)) {
            in->lastNamed = ce;
            VHkrn_SetTagError(c);
            c->state = ReadNameAgainState<VHkrn_StartTagState>;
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
            if (!VHkrn_TagError(c)) VHkrn_RaiseError(c, VHkrn_msgRankStemWithoutCurrentRank);
            VHkrn_SetTagError(c);
            in->attrElement = nullptr;
            c->state = VHkrn_StartTagAttributesState;
            return;
        }
        in->tagRankStem = 1;
        e = current;
    } else if (e->rankStem) {
        // A ranked element sets the current rank of its stem and of the stems
        // of the elements of the same rank.
        e->rankStem->rankRing = e;
        for (auto* same = static_cast<VHkrn_elementTypeNode*>(e->sameRank); same; same = same->next)
            if (same->type->rankStem) same->type->rankStem->rankRing = same->type;
    }
    if (!(e->flags & ET_DECLARED)) {
        if (!VHkrn_TagError(c)) {
            VHkrn_SetTagError(c);
            c->state = ReadNameAgainState<VHkrn_StartTagState>;
            VHkrn_RaiseError(c, VHkrn_msgStartTagElementUndeclared);
            return;
        }
    }
    StartTag(c, e);
}

}  // namespace

void VHkrn_StartTagEventState(VHkrn_parserFrame* f) { StartTagEvent(K(f)); }

void VHkrn_InferredStartEndState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    VHkrn_openElement* t = Top(c);
    I(c)->attrCount = 0;
    I(c)->markCount = 0;
    I(c)->specLength = 0;
    I(c)->attrElement = t->type;
    if (t->type->contentKind == 3) {
        c->event = VHkrn_evEmptyElementEnd;
        c->state = VHkrn_PopElementState;
        return;
    }
    c->event = VHkrn_evStartTagComplete;
    c->state = I(c)->resume;
}

void VHkrn_PopElementState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    VHkrn_PopOpenElement(c);
    c->state = I(c)->resume;
    if (c->state == VHkrn_StartTagAttributesState || !c->state)
        c->state = VHkrn_SelectContentState(c);
}

// ---------------------------------------------------------------------------
// Ending elements

namespace {

// The end tag's close goes on after its element ended: a TAGC that the tag
// mode's reading takes at once (no token put back at it, three characters
// or more left, no character piece behind) is read and taken, as the close
// state would read and take it. False, with nothing done, for anything else.
[[gnu::always_inline]] inline bool QuickEndTagClose(VHkrn_parserContext* c) {
    VHkrn_inputEntity* in = c->input;
    const VHkrn_unreadTagToken& u = I(c)->unreadTag;
    unsigned char* p = in->scan;
    if (c->event != 0 || c->currentSyntax->nextToken != VHkrn_NextToken ||
        (in->flags & VHkrn_inCharPieceDone) || (u.input == in && u.start == p) ||
        (c->flagsB & VHkrn_flagB_SkipLongName) || in->dataEnd - p < 3 || *p != '>')
        return false;
    c->running = VHkrn_EndTagCloseState;
    c->tokenMode = MODE_TAG;
    c->charNumber = 0;
    c->charRefMessage = 0;
    c->flagsA &= ~VHkrn_flagA_CharRefToken;
    VHkrn_FinishInnerToken(c, in, T_TAGC, p, p + 1);
    c->state = VHkrn_SelectContentState(c);
    if (c->state == VHkrn_ContentState)
        VHkrn_RaiseOrGoOn<VHkrn_ContentState>(c, VHkrn_evTagComplete);
    else
        c->event = VHkrn_evTagComplete;
    return true;
}

}  // namespace

void VHkrn_EndElementState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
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
    VHkrn_PopOpenElementAtOnce(c);
    VHkrn_elementType* e = in->ending;
    if (e && Top(c) && (e->instanceCounts[IC_PROPER] || e->instanceCounts[IC_INCLUDED_OPEN])) {
        Top(c)->status |= OE_END_INFERRED;
        return;  // runs again for the next element
    }
    in->ending = nullptr;
    c->state = in->resume ? in->resume : VHkrn_SelectContentState(c);
    if (c->state == VHkrn_EndTagCloseState && !QuickEndTagClose(c))
        VHkrn_GoOn<VHkrn_EndTagCloseState>(c);
}

void VHkrn_OmittedEndTagState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    VHkrn_openElement* t = Top(c);
    c->state = VHkrn_EndElementState;
    t->status |= OE_END_INFERRED;
    if ((t->type->flags & ET_END_OMISSIBLE) && VHkrn_Omittag(c)) {
        VHkrn_GoOn<VHkrn_EndElementState>(c);
        return;
    }
    // The error is given even after the tag's warning
    // (VHkrn_msgEndTagEndsUnfinished or VHkrn_msgDocumentEndNotAllowed): the
    // warning says the tag ends elements, the error that an end tag was omitted
    // where it may not be.
    if (!VHkrn_TagError(c) || I(c)->warnedOnly)
        VHkrn_RaiseError(c, VHkrn_Omittag(c) ? VHkrn_msgInomissibleEndTagOmitted
                                             : VHkrn_msgEndTagOmittedWithoutOmittag);
    I(c)->warnedOnly = 0;
    VHkrn_SetTagError(c);
}

void VHkrn_EndElements(VHkrn_parserContext* c, VHkrn_openElement* target, uint32_t warning,
                       VHkrn_stateFunction after) {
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
            if (!(r->type->flags & ET_END_OMISSIBLE) || !VHkrn_Omittag(c)) break;
            if (!r->outer) {
                success = true;
                break;
            }
        }
    }
    if (!success && !VHkrn_TagError(c)) {
        VHkrn_UnreadToken(c);
        c->state = c->running;
        VHkrn_RaiseWarning(c, warning);
        VHkrn_SetTagError(c);
        in->warnedOnly = 1;
        return;
    }
    if (!Top(c)) {
        if (!VHkrn_ReserveOpenElement(c)) {
            VHkrn_NeedMemory(c);
            return;
        }
        VHkrn_InferDocumentElement(c, 0);
        in->resume = c->running;
        return;
    }
    VHkrn_openElement* top = Top(c);
    VHkrn_modelNode *tk, *gp;
    if (topCannotEnd && !VHkrn_CanEndElement(top, &tk, &gp)) {
        // XML omits no start tag: the content is only reported unfinished.
        if (tk && !c->currentSyntax->xmlMode) {
            VHkrn_elementType* x = static_cast<VHkrn_elementType*>(tk->first);
            if (!VHkrn_IsRequiredInOwnContent(c, x)) {
                // The inferred element needs an open-element record.
                if (!VHkrn_ReserveOpenElement(c)) {
                    VHkrn_NeedMemory(c);
                    return;
                }
                VHkrn_UnreadToken(c);
                in->resume = c->running;
                c->state = c->running;
                if (top->contentState == 6 || top->contentState == 7) {
                    top->contentState = 1;
                    c->event = VHkrn_evRecordEndData;
                    return;
                }
                top->contentState = 1;
                VHkrn_AdvanceModelPosition(c, tk, gp);
                VHkrn_InferStartTag(c, x, true);
                return;
            }
            VHkrn_UnreadToken(c);
            VHkrn_AdvanceModelPosition(c, tk, gp);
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
        c->state = VHkrn_OmittedEndTagState;
        return;
    }
    in->ending = nullptr;
    c->state = VHkrn_EndElementState;
}

namespace {

void EndTagName(VHkrn_parserContext* c) {
    VHkrn_instanceData* in = I(c);
    const unsigned char* name = c->input->tokenStart;
    size_t n = static_cast<size_t>(c->input->scan - name);
    VHkrn_nameRecord* r;
    c->state = VHkrn_EndTagCloseState;
    if (!FindTagElement(c, name, n, &r) ||
        !(reinterpret_cast<VHkrn_elementType*>(r)->flags & (ET_DECLARED | ET_RANK_STEM))) {
        VHkrn_nameRecord* close =
            r ? r
              : VHkrn_FindClosestName(name, n, VHkrn_NameList(c->dtd, TBL_ELEMENT),
                                      c->currentSyntax, 2);
        auto* ce = reinterpret_cast<VHkrn_elementType*>(close);
        if (!ce || !(ce->flags & ET_DECLARED)) {
            if (!VHkrn_TagError(c)) VHkrn_RaiseError(c, VHkrn_msgEndTagElementUndeclared);
            VHkrn_SetTagError(c);
            return;
        }
        if (Top(c) && ce == Top(c)->type && !VHkrn_TagError(c)) {
            VHkrn_SetTagError(c);
            c->state = ReadNameAgainState<VHkrn_EndTagState>;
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
            if (!VHkrn_TagError(c)) VHkrn_RaiseError(c, VHkrn_msgRankStemEndTagNotOpen);
            VHkrn_SetTagError(c);
            return;
        }
        if (!(c->currentSyntax->flags & VHkrn_synRank) && !VHkrn_TagError(c)) {
            VHkrn_SetTagError(c);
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
        if (!VHkrn_TagError(c)) VHkrn_RaiseError(c, VHkrn_msgEndTagNotOpen);
        VHkrn_SetTagError(c);
        return;
    }
    if (!VHkrn_ReserveOpenElement(c)) {
        VHkrn_NeedMemory(c);
        return;
    }
    if (target && target != Top(c)) Top(c)->status |= OE_END_INFERRED;
    VHkrn_EndElements(c, target, VHkrn_msgEndTagEndsUnfinished, VHkrn_EndTagCloseState);
    if (c->state == VHkrn_EndElementState) VHkrn_GoOn<VHkrn_EndElementState>(c);
}

// ---------------------------------------------------------------------------
// Tag ends

void StartTagCloseState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    uint32_t t = VHkrn_ReadTagTokenAgain(c);
    if (VHkrn_AwaitInput(c, t)) return;
    if (t != T_TAGC && t != T_NET && t != T_NESTC) VHkrn_UnreadToken(c);
    c->flagsB &= ~FB_START_TAG;
    c->state = VHkrn_AfterContentItemStep;
    VHkrn_RaiseOrGoOn<VHkrn_AfterContentItemStep>(c, VHkrn_evTagComplete);
}

// The default value of an ENTITY, ENTITIES or NOTATION attribute that a
// start tag lets apply must name what the attribute needs: a declared
// external data or SUBDOC entity (46 for another entity, 242 when neither
// the entity nor a default entity is declared, warning 26 when only the
// default entity is), a declared notation (249). The message, 0 for none.
uint32_t DefaultNameFault(VHkrn_parserContext* c, const VHkrn_attributeDefinition* a,
                          bool* warning) {
    *warning = false;
    if ((a->defaultKind != DK_VALUE && a->defaultKind != DK_FIXED) || !c->dtd) return 0;
    uint32_t dv = a->declaredValue;
    for (const VHkrn_attributeValueToken* v = a->defaultValue; v; v = v->next) {
        const unsigned char* name = v->text;
        size_t length = v->length;
        if (v->kind == 4) {
            auto* e = reinterpret_cast<const VHkrn_entity*>(v->text);
            name = e->name;
            length = e->nameLength;
        }
        if (dv == DV_ENTITY || dv == DV_ENTITIES) {
            VHkrn_entity* e = VHkrn_FindGeneralEntity(c, name, length);
            if (!e || !(e->flags & VHkrn_entDeclared)) {
                VHkrn_entity* d = c->dtd->defaultEntity;
                if (!d || !(d->flags & VHkrn_entDeclared))
                    return VHkrn_msgUsedEntityDefaultUndeclared;
                c->currentEntity = e;
                *warning = true;
                return VHkrn_msgUndefinedEntityDefaultUsed;
            }
            uint32_t type = e->type;
            if (type != 8 && type != 10 && type != VHkrn_entNdata && type != VHkrn_entSubdoc) {
                c->currentEntity = e;
                return VHkrn_msgDefaultEntityValueNotData;
            }
        } else if (dv == DV_NOTATION) {
            VHkrn_notation* n = VHkrn_FindNotation(c, name, length);
            if (!n || !(n->flags & 1)) {
                c->checkNotation = n;
                return VHkrn_msgUsedNotationDefaultUndeclared;
            }
        }
    }
    return 0;
}

// The first of e's attribute definitions that is not #IMPLIED. The lists
// are complete before the instance begins (outside XML mode, where use
// declares attributes), so the answer is kept per element type.
VHkrn_attributeDefinition* FirstCheckedAttribute(VHkrn_parserContext* c,
                                                 const VHkrn_elementType* e) {
    auto first = [e] {
        VHkrn_attributeDefinition* a = e->attributes;
        while (a && a->defaultKind == DK_IMPLIED) a = a->next;
        return a;
    };
    if (c->currentSyntax->xmlMode) return first();
    uintptr_t h = (reinterpret_cast<uintptr_t>(e) >> 3) * 0x9E3779B1u;
    VHkrn_checkedAttributeEntry& slot =
        I(c)->checkedAttributes[(h ^ (h >> 16)) & (VHkrn_checkedAttributeSlots - 1)];
    if (slot.type != e) slot = {e, first()};
    return slot.first;
}

void StartTagCompleteStep(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    VHkrn_instanceData* in = I(c);
    VHkrn_openElement* t = Top(c);
    // The attribute a message named stood for that message only.
    in->attribute = nullptr;
    c->state = StartTagCloseState;
    if (!t || !in->startPending) {
        VHkrn_GoOn<StartTagCloseState>(c);
        return;
    }
    in->startPending = 0;
    // The definitions the tag leaves out, one message per step, resuming
    // after the one last reported; a CONREF attribute given is noted.
    const VHkrn_syntax* s = c->currentSyntax;
    bool unminimized = !VHkrn_Omittag(c) && !(s->flags & VHkrn_synShorttag) && !s->xmlMode;
    VHkrn_attributeDefinition* a = !in->attrElement  ? nullptr
                                   : in->checkResume ? in->checkResume->next
                                                     : FirstCheckedAttribute(c, in->attrElement);
    for (; a; a = a->next) {
        if (a->defaultKind == DK_IMPLIED) continue;  // nothing to check, given or not
        if (VHkrn_IsAttributeGiven(in, a)) {
            if (a->defaultKind == DK_CONREF) t->status |= OE_CONREF;
            continue;
        }
        uint32_t message = 0;
        switch (a->defaultKind) {
        case DK_REQUIRED:
            if (!VHkrn_TagError(c)) message = VHkrn_msgRequiredAttributeMissing;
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
        bool warning = false;
        if (!message) message = DefaultNameFault(c, a, &warning);
        if (message) {
            in->startPending = 1;  // the complete event follows the message
            in->checkResume = a;
            in->attribute = a;
            if (warning)
                VHkrn_RaiseWarning(c, message);
            else
                VHkrn_RaiseError(c, message);
            if (message == VHkrn_msgRequiredAttributeMissing) VHkrn_SetTagError(c);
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
        c->state = VHkrn_PopElementState;
        return;
    }
    c->event = VHkrn_evStartTagComplete;
}

// The names a start tag's IDREF, IDREFS, ENTITY and ENTITIES values refer
// to, the defaults of ENTITY and ENTITIES attributes it leaves out counted
// in, must not exceed GRPCNT (error VHkrn_msgReferenceNamesOverGrpcnt).
[[gnu::always_inline]] inline bool TooManyReferenceNames(VHkrn_parserContext* c) {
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
        if (VHkrn_IsAttributeGiven(in, a)) continue;
        for (const VHkrn_attributeValueToken* t = a->defaultValue; t; t = t->next) ++names;
    }
    return names > VHkrn_Quantity(c->currentSyntax, VHkrn_qGRPCNT);
}

// A usage whose largest figure the parse keeps, at n now.
[[gnu::always_inline]] inline void NoteUsage(VHkrn_parserContext* c, uint32_t usage, size_t n) {
    if (n > c->usageMaxima[usage]) c->usageMaxima[usage] = static_cast<uint32_t>(n);
}

// The length of the tag from its opening delimiter to the token being read
// (bytes that compaction moved away included); false when its opening is no
// longer in the buffer, which leaves the tag unmeasured.
[[gnu::always_inline]] inline bool MeasuredTagLength(const VHkrn_parserContext* c, size_t* length) {
    const VHkrn_inputEntity* in = c->input;
    if (!c->tagStart || c->tagStart < in->bufferStart || c->tagStart > in->tokenStart) return false;
    *length = static_cast<size_t>(in->tokenStart - c->tagStart) + c->tagMoved;
    return true;
}

void StartTagCompleteStep(VHkrn_parserFrame* f);

// After VHkrn_msgAttributeSpecificationsOverAttsplen, the count of reference
// names (VHkrn_msgReferenceNamesOverGrpcnt) in a step of its own.
void ReferenceNameCountStep(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    c->state = Top(c) ? StartTagCompleteStep : StartTagCloseState;
    if (TooManyReferenceNames(c)) VHkrn_RaiseError(c, VHkrn_msgReferenceNamesOverGrpcnt);
}

// The attribute specifications of a start tag must not be longer, once
// normalised, than ATTSPLEN (error VHkrn_msgAttributeSpecificationsOverAttsplen).
void AttributeLengthStep(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    VHkrn_instanceData* in = I(c);
    bool open = Top(c) != nullptr;
    c->state = open ? StartTagCompleteStep : StartTagCloseState;
    if (c->flagsB & FB_START_TAG) {
        size_t length = in->specLength;
        NoteUsage(c, USAGE_ATTSPLEN, length);
        if (length > VHkrn_Quantity(c->currentSyntax, VHkrn_qATTSPLEN)) {
            VHkrn_RaiseError(c, VHkrn_msgAttributeSpecificationsOverAttsplen);
            c->state = ReferenceNameCountStep;
            return;
        }
        if (TooManyReferenceNames(c)) VHkrn_RaiseError(c, VHkrn_msgReferenceNamesOverGrpcnt);
    }
    if (open)
        VHkrn_GoOn<StartTagCompleteStep>(c);
    else
        VHkrn_GoOn<StartTagCloseState>(c);
}

}  // namespace

void VHkrn_TagEndStep(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    c->state = AttributeLengthStep;
    size_t length;
    if (MeasuredTagLength(c, &length)) {
        NoteUsage(c, USAGE_TAGLEN, length);
        if (length > VHkrn_Quantity(c->currentSyntax, VHkrn_qTAGLEN))
            VHkrn_RaiseError(c, VHkrn_msgStartTagOverTaglen);
    }
    VHkrn_GoOn<AttributeLengthStep>(c);
}

void VHkrn_QuickStartTagEnd(VHkrn_parserContext* c) {
    VHkrn_instanceData* in = I(c);
    VHkrn_openElement* t = in->top;
    const VHkrn_syntax* s = c->currentSyntax;
    size_t tagLength = 0;
    const bool measured = MeasuredTagLength(c, &tagLength);
    bool quick = s->xmlMode && t != nullptr && (c->flagsB & FB_START_TAG) && in->startPending &&
                 in->checkResume == nullptr && in->attrElement != nullptr &&
                 !(t->status & kXmlEmptyTag) &&
                 (!measured || tagLength <= VHkrn_Quantity(s, VHkrn_qTAGLEN)) &&
                 in->specLength <= VHkrn_Quantity(s, VHkrn_qATTSPLEN) && !TooManyReferenceNames(c);
    // The definitions the tag leaves out take their defaults without a
    // message: in XML mode those of a value or #FIXED default that names no
    // entity or notation.
    for (const VHkrn_attributeDefinition* a = quick ? FirstCheckedAttribute(c, in->attrElement)
                                                    : nullptr;
         a; a = a->next) {
        if (a->defaultKind == DK_IMPLIED) continue;
        const bool given = VHkrn_IsAttributeGiven(in, a);
        const uint32_t dv = a->declaredValue;
        if (given ? a->defaultKind == DK_CONREF
                  : (a->defaultKind != DK_VALUE && a->defaultKind != DK_FIXED) || dv == DV_ENTITY ||
                        dv == DV_ENTITIES || dv == DV_NOTATION) {
            quick = false;
            break;
        }
    }
    if (!quick) {
        c->state = VHkrn_TagEndStep;
        VHkrn_GoOn<VHkrn_TagEndStep>(c);
        return;
    }
    if (measured) NoteUsage(c, USAGE_TAGLEN, tagLength);
    NoteUsage(c, USAGE_ATTSPLEN, in->specLength);
    in->attribute = nullptr;
    in->startPending = 0;
    c->running = StartTagCompleteStep;
    c->state = StartTagCloseState;
    c->event = VHkrn_evStartTagComplete;
}

// ---------------------------------------------------------------------------
// States named by other files

void VHkrn_StartTagState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    uint32_t t = VHkrn_ReadTagModeToken(c);
    switch (t) {
    case T_MORE: c->event = VHkrn_evNeedInputInConstruct; return;
    case T_NAME:
        c->state = VHkrn_StartTagAttributesState;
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
            else if (VHkrn_Omittag(c))
                in->emptyTagElement = Top(c)->type;
            else
                in->emptyTagElement = in->lastEnded ? in->lastEnded : d;
        }
        c->state = VHkrn_StartTagAttributesState;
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

void VHkrn_StartTagAttributesState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    // The quick readings are those of XML mode.
    if (c->currentSyntax->xmlMode) {
        if (VHkrn_QuickAttributeList(c)) return;
        const VHkrn_inputEntity* input = c->input;
        if (input->dataEnd - input->scan >= 3 && *input->scan == c->currentSyntax->space &&
            VHkrn_QuickAttributeBegins(c))
            return;
    }
    uint32_t t = VHkrn_ReadTagModeToken(c);
    // A separator raises no event: the state would run again at once.
    while (VHkrn_IsSeparator(t)) t = VHkrn_ReadTagModeToken(c);
    if (VHkrn_AwaitInput(c, t)) return;
    switch (t) {
    case T_NAME:
    case T_NAMETOKEN:
    case T_NUMBER:
    case T_NUMBERTOKEN: VHkrn_AttributeSpecificationBegins(c, t); return;
    case T_NONSGML: VHkrn_RaiseError(c, VHkrn_msgNonSgmlCharacter); return;
    case T_ETAGO_TAG:
    case T_STAGO_TAG:
        VHkrn_UnreadToken(c);
        c->state = VHkrn_TagEndStep;
        VHkrn_RaiseWarning(c, VHkrn_msgTagWithoutTagc);
        return;
    case T_NESTC:
    case T_NET:
        VHkrn_UnreadToken(c);
        c->state = VHkrn_TagEndStep;
        if ((c->flagsB & FB_START_TAG) && Top(c) && c->currentSyntax->xmlMode) {
            Top(c)->status |= kXmlEmptyTag;
        } else if ((c->flagsB & FB_START_TAG) && Top(c) && !(Top(c)->status & OE_NET)) {
            Top(c)->status |= OE_NET;
            I(c)->netCount++;
        }
        return;
    case T_TAGC:
        VHkrn_UnreadTagToken(c);
        c->state = VHkrn_TagEndStep;
        VHkrn_GoOn<VHkrn_TagEndStep>(c);
        return;
    default:
        VHkrn_ResumeReread(c, VHkrn_TagEndStep);
        VHkrn_RaiseError(c, VHkrn_msgTokenNotAllowed);
        return;
    }
}

namespace {

// XML mode: an end tag that names the current element, read from its name in
// one step where the name is wholly in the buffer (with three characters or
// more left at its start), outside an entity's text, and the element can end
// there: what the reading of the name, the ending of the elements up to the
// one it names and the element's end state would do then, up to the
// element's end (event 31); the input is left behind the name as that
// reading leaves it.
// False, with nothing done, for any other end tag.
[[gnu::always_inline]] inline bool QuickEndTag(VHkrn_parserContext* c) {
    const VHkrn_syntax* s = c->currentSyntax;
    VHkrn_inputEntity* in = c->input;
    VHkrn_instanceData* id = I(c);
    VHkrn_openElement* top = id->top;
    unsigned char* p = in->scan;
    unsigned char* end = in->dataEnd;
    if (!top || top->contentState == 6 || top->contentState == 7 ||
        (top->status & (OE_UNSATISFIED | OE_END_REPORTED)) || s->nextToken != VHkrn_NextToken ||
        (in->flags & (VHkrn_inCharPieceDone | VHkrn_inFromEntity)) ||
        (c->flagsB & VHkrn_flagB_SkipLongName) || end - p < 3 ||
        (id->unreadTag.input == in && id->unreadTag.start == p))
        return false;
    // The name is the current element's when the element's name is spelled
    // there, up to a character that no name goes on with: the tag's name
    // names that element, the one the DTD declares by that name.
    VHkrn_elementType* e = top->type;
    const size_t n = e->nameLength;
    const uint32_t* classes = s->classTable;
    if ((e->flags & (ET_DECLARED | ET_RANK_STEM)) != ET_DECLARED || n == 0 ||
        static_cast<size_t>(end - p) <= n || classes[*p] != 0 || classes[p[n]] - 3u > 1u ||
        !VHsys_SameBytes(p, e->name, n) || !id->freeRecords)
        return false;
    unsigned char* q = p + n;
    VHkrn_modelNode *tk, *gp;
    if (!VHkrn_CanEndElement(top, &tk, &gp)) return false;
    // The tag mode's reading of the name.
    c->tokenMode = MODE_TAG;
    c->charNumber = 0;
    c->charRefMessage = 0;
    c->flagsA &= ~VHkrn_flagA_CharRefToken;
    VHkrn_FinishInnerToken(c, in, T_NAME, p, q);
    // The element named is the current one, which ends.
    id->lastNamed = e;
    id->resume = VHkrn_EndTagCloseState;
    id->ending = nullptr;
    top->status = (top->status & ~OE_SPELLED) | OE_END_REPORTED;
    c->running = VHkrn_EndElementState;
    c->state = VHkrn_EndElementState;
    c->event = VHkrn_evElementEnd;
    return true;
}

// An end tag from its name on, token by token.
[[gnu::noinline]] void EndTagTokens(VHkrn_parserContext* c) {
    uint32_t t = VHkrn_ReadTagModeToken(c);
    switch (t) {
    case T_MORE: c->event = VHkrn_evNeedInputInConstruct; return;
    case T_NAME: EndTagName(c); return;
    case T_TAGC: {
        // An empty end tag ends the current element.
        if (!Top(c)) {
            VHkrn_RaiseError(c, VHkrn_msgEmptyEndTagNothingOpen);
            c->state = VHkrn_EndTagCloseState;
            VHkrn_UnreadToken(c);
            return;
        }
        VHkrn_UnreadToken(c);
        I(c)->lastNamed = Top(c)->type;
        VHkrn_EndElements(c, Top(c), VHkrn_msgEndTagEndsUnfinished, VHkrn_EndTagCloseState);
        return;
    }
    default:
        VHkrn_UnreadToken(c);
        VHkrn_RaiseError(c, VHkrn_msgTokenNotAllowed);
        c->state = VHkrn_SelectContentState(c);
        return;
    }
}

}  // namespace

void VHkrn_EndTagState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    if (c->currentSyntax->xmlMode && QuickEndTag(c)) return;
    EndTagTokens(c);
}

void VHkrn_EndTagCloseState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    uint32_t t = VHkrn_ReadTagModeToken(c);
    if (VHkrn_SkipSeparatorOrAwait(c, t)) return;
    switch (t) {
    case T_NONSGML: VHkrn_RaiseError(c, VHkrn_msgNonSgmlCharacter); return;
    case T_ETAGO_TAG:
    case T_STAGO_TAG:
        VHkrn_UnreadToken(c);
        VHkrn_RaiseWarning(c, VHkrn_msgTagWithoutTagc);
        c->saved = VHkrn_SelectContentState(c);
        c->state = [](VHkrn_parserFrame* g) {
            g->state = g->saved;
            g->saved = nullptr;
            g->event = VHkrn_evTagComplete;
        };
        return;
    case T_TAGC:
        c->state = VHkrn_SelectContentState(c);
        if (c->state == VHkrn_ContentState)
            VHkrn_RaiseOrGoOn<VHkrn_ContentState>(c, VHkrn_evTagComplete);
        else
            c->event = VHkrn_evTagComplete;
        return;
    default:
        VHkrn_UnreadToken(c);
        VHkrn_RaiseError(c, VHkrn_msgTokenNotAllowed);
        c->saved = VHkrn_SelectContentState(c);
        c->state = [](VHkrn_parserFrame* g) {
            g->state = g->saved;
            g->saved = nullptr;
            g->event = VHkrn_evTagComplete;
        };
        return;
    }
}
