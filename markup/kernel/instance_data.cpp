// Data in the instance: what the content model admits, record ends and
// record starts by the record rules, and the content of CDATA and RCDATA
// elements.
#include "markup/kernel/instance_states.h"
#include "markup/kernel/xml_mode.h"

// ---------------------------------------------------------------------------
// Data, record ends and record starts

int VHkrn_AdmitData(VHkrn_parserContext* c, VHkrn_stateFunction resume, uint32_t newState,
                    uint32_t message) {
    VHkrn_instanceData* in = I(c);
    VHkrn_openElement* t = Top(c);
    if (!t) {
        VHkrn_UnreadToken(c);
        if (!VHkrn_ReserveOpenElement(c)) {
            VHkrn_NeedMemory(c);
            return 0;
        }
        in->resume = c->running;
        VHkrn_InferDocumentElement(c, 0);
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
        // An inferred start tag gives the element no content of its own: a
        // chain of inferred elements that comes back to one of them is seen
        // as an element required in its own content, not inferred for ever.
        t->contentState = 1;
        VHkrn_AdvanceModelPosition(c, tok, grp);
        VHkrn_InferStartTag(c, static_cast<VHkrn_elementType*>(tok->first), must);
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
        c->state = VHkrn_OmittedEndTagState;
        return 0;
    case 5:
    case 6:
    case 7:
        VHkrn_UnreadToken(c);
        if (resume) {
            VHkrn_RaiseWarning(c, VHkrn_msgDataAllowedByRecovery);
            if (r == 7) VHkrn_SetTagError(c);
            c->state = resume;
            return 0;
        }
        if (r == 7) t->status |= OE_UNSATISFIED;
        in->resume = c->running == VHkrn_ContentRetryState ? VHkrn_ContentState : c->running;
        in->ending = nullptr;
        c->state = VHkrn_OmittedEndTagState;
        return 0;
    case 8:
        t->status |= OE_HAS_CONTENT;
        VHkrn_AdvanceModelPosition(c, tok, grp);
        t->contentState = newState;
        return 1;
    default:
        VHkrn_UnreadToken(c);
        VHkrn_RaiseError(c, message);
        t->contentState = 3;
        return 0;
    }
}

namespace {

// The top element, where record ends and starts count (neither element nor
// EMPTY content); null elsewhere.
VHkrn_openElement* RecordElement(VHkrn_parserContext* c) {
    VHkrn_openElement* t = Top(c);
    if (!t) return nullptr;
    uint32_t k = t->type->contentKind;
    return k == 0 || k == 3 ? nullptr : t;
}

}  // namespace

// With UTF-8 output every character beyond ASCII goes out in its UTF-8 form.
void VHkrn_DeliverCharacter(VHkrn_parserContext* c) {
    if (c->charNumber > 127 && (c->currentSyntax->flags & VHkrn_synUtf8Output)) {
        VHkrn_ResetText(c);
        VHkrn_AppendUtf8Char(c, c->charNumber, c->currentSyntax->quantities[VHkrn_qLITLEN]);
        c->event = VHkrn_evCharacterUtf8;
        return;
    }
    c->event = VHkrn_evCharacterNumber;
}

void VHkrn_RecordEnd(VHkrn_parserContext* c, VHkrn_stateFunction resume) {
    VHkrn_openElement* t = RecordElement(c);
    if (!t) return;
    switch (t->contentState) {
    case 0:
    case 5:
        if (VHkrn_AdmitData(c, resume, 4, VHkrn_msgRecordEndIgnored))
            c->event = VHkrn_evFirstRecordEnd;
        return;
    case 1:
        if (VHkrn_AdmitData(c, resume, 6, VHkrn_msgRecordEndIgnored))
            c->event = VHkrn_evRecordEndHeld;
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

void VHkrn_RecordStart(VHkrn_parserContext* c, VHkrn_stateFunction resume) {
    VHkrn_openElement* t = RecordElement(c);
    if (!t) return;
    switch (t->contentState) {
    case 0:
    case 5:
    case 1: VHkrn_AdmitData(c, resume, 4, VHkrn_msgRecordStartIgnored); return;
    case 2:
        t->status |= OE_HAS_CONTENT;
        t->contentState = 4;
        return;
    case 6:
    case 7: t->contentState = 6; return;
    default: return;
    }
}

namespace {

// Entities opened inside the current CDATA or RCDATA element are open.
bool EntityOpenInElement(VHkrn_parserContext* c) {
    return Top(c) && c->entityLevel > Top(c)->entityLevel;
}

// An entity that was open before a CDATA or RCDATA element ends inside it:
// error VHkrn_msgEntityEndsInDataElement, then the entity end as usual.
void DeclaredEntityEndStep(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    c->state = VHkrn_SelectContentState(c);
    VHkrn_HandleEntityEndInMarkup(c);
}

void RcdataReferenceCloseState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    if (VHkrn_ReferenceClosed(c)) VHkrn_ReplaceableDataReference(c, VHkrn_RcdataContentState);
}

// A general entity reference in RCDATA content.
void RcdataReferenceState(VHkrn_parserFrame* f) {
    VHkrn_ReferenceNameStep(K(f), VHkrn_RcdataContentState, RcdataReferenceCloseState);
}

// CDATA and RCDATA content: everything up to an end tag is data; in RCDATA
// character and entity references are recognized, and in the text of an
// entity opened inside the element no end tag is.
void DeclaredContentCommon(VHkrn_parserContext* c, uint32_t mode, VHkrn_stateFunction self) {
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
        VHkrn_NullEndTag(c);
        return;
    case T_ERO:
        if (self != VHkrn_RcdataContentState) break;
        c->state = RcdataReferenceState;
        c->event = VHkrn_evEntityReferenceStart;
        return;
    case T_CHARREF:
    case T_FUNCREF:
        if (self != VHkrn_RcdataContentState) break;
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
        VHkrn_DeliverCharacter(c);
        return;
    default: break;
    }
    switch (t) {
    case T_END_DOCUMENT:
        VHkrn_UnreadToken(c);
        c->state = VHkrn_DocumentEndStep;
        return;
    case T_ETAGO:
        VHkrn_TagBegins(c);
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

}  // namespace

void VHkrn_CdataContentState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    DeclaredContentCommon(c, MODE_CDATA_CONTENT | (I(c)->netCount ? MODE_NET : 0),
                          VHkrn_CdataContentState);
}

void VHkrn_RcdataContentState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    uint32_t mode = EntityOpenInElement(c) ? MODE_ENTITY_RCDATA
                                           : MODE_RCDATA_CONTENT | (I(c)->netCount ? MODE_NET : 0);
    DeclaredContentCommon(c, mode, VHkrn_RcdataContentState);
}
