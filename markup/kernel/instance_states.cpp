// Recognizer states of the document instance: the instance start, content
// and its dispatch, entity and short references in content, markup
// declarations and processing instructions among elements, and the end of
// the document. Tags, data, marked sections and attribute specification
// lists have their own files (see instance_states.h).
#include <new>

#include "markup/kernel/id_table.h"
#include "markup/kernel/instance_states.h"
#include "markup/kernel/maps.h"
#include "markup/kernel/token_buffer.h"

namespace {

void ContentDeclarationState(VHkrn_parserFrame* f);
void EntityReferenceState(VHkrn_parserFrame* f);
void OutsideElementDeclarationState(VHkrn_parserFrame* f);
void OutsideElementRecoveryState(VHkrn_parserFrame* f);

uint32_t ContentMode(VHkrn_parserContext* c) {
    VHkrn_openElement* t = Top(c);
    if (!t) return MODE_PROLOG;
    uint32_t k = t->type->contentKind;
    uint32_t m = (k == 0 || k == 3) ? MODE_ELEMENT_CONTENT : MODE_MIXED_CONTENT;
    if (I(c)->netCount) m |= MODE_NET;
    return m;
}

}  // namespace

void VHkrn_TagBegins(VHkrn_parserContext* c) {
    I(c)->warnedOnly = 0;
    I(c)->documentInferredForTag = 0;
    c->tagStart = c->input->scan;
    c->tagMoved = 0;
    c->flagsB &= ~FB_TAG_ERROR;
    if (Top(c)) Top(c)->status &= ~OE_END_INFERRED;
}

namespace {

// A processing instruction begins (event 55); back reads on after it.
void BeginProcessingInstruction(VHkrn_parserContext* c, VHkrn_stateFunction back) {
    VHkrn_PushReturn(c, back);
    c->state = VHkrn_ProcessingInstructionState;
    c->piLength = 0;
    c->event = VHkrn_evPiStart;
}

}  // namespace

// ---------------------------------------------------------------------------
// Content states

void VHkrn_AfterContentItemStep(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    VHkrn_Accept(c);
    c->state = VHkrn_SelectContentState(c);
    if (c->state == VHkrn_ContentState) VHkrn_GoOn<VHkrn_ContentState>(c);
}

void VHkrn_DocumentEndStep(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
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
    in->resume = VHkrn_DocumentEndStep;
    VHkrn_modelNode *tk, *gp;
    bool ok =
        VHkrn_CanEndElement(t, &tk, &gp) && (t->type->flags & ET_END_OMISSIBLE) && VHkrn_Omittag(c);
    if (!ok && !VHkrn_TagError(c)) {
        VHkrn_SetTagError(c);
        if (!VHkrn_CanEndElement(t, &tk, &gp)) t->status |= OE_UNSATISFIED;
        VHkrn_RaiseWarning(c, VHkrn_msgDocumentEndNotAllowed);
        in->warnedOnly = 1;
        return;  // runs again: the element's end tag is then checked
    }
    if (!(t->status & OE_END_INFERRED)) {
        // An end tag omitted where it may not be: VHkrn_msgInomissibleEndTagOmitted or
        // VHkrn_msgEndTagOmittedWithoutOmittag.
        c->state = VHkrn_OmittedEndTagState;
        return;
    }
    t->status |= OE_END_INFERRED;
    c->state = VHkrn_EndElementState;
}

void VHkrn_HandleData(VHkrn_parserContext* c, VHkrn_stateFunction retry) {
    c->state = VHkrn_AfterContentItemStep;
    // The commonest admissions, where the element has had data or the
    // matcher's table has the model take data at its position, are made
    // here as VHkrn_AdmitData makes them.
    VHkrn_openElement* t = Top(c);
    if (t && t->type != c->dtd->outerElement &&
        !(t->type->contentKind == 0 && c->currentSyntax->xmlMode && c->lastToken == T_DATA)) {
        uint32_t state = t->contentState;
        if (state == 2 || state == 4) {
            t->status |= OE_HAS_CONTENT;
            t->contentState = 2;
            c->event = VHkrn_evData;
            return;
        }
        uint32_t kind = t->type->contentKind;
        if ((state == 0 || state == 1 || state == 5) && (kind < 2 || kind > 5)) {
            VHkrn_instanceData* in = I(c);
            const VHkrn_matchEntry* kept = VHkrn_FindMatch(in, t->type, t->position, nullptr);
            if (kept && kept->outcome == 8) {
                t->status |= OE_HAS_CONTENT;
                VHkrn_AdvanceModelPosition(c, kept->token, kept->group);
                t->contentState = 2;
                c->event = VHkrn_evData;
                return;
            }
        }
    }
    if (VHkrn_AdmitData(c, retry, 2, VHkrn_msgDataIgnored)) c->event = VHkrn_evData;
}

void VHkrn_HandleCharRef(VHkrn_parserContext* c, VHkrn_stateFunction retry) {
    c->state = VHkrn_AfterContentItemStep;
    if (!(c->flagsA & VHkrn_flagA_CharRefToken) && c->lastToken != T_CHARREF) {
        if (c->charRefMessage) VHkrn_RaiseError(c, c->charRefMessage);
        return;
    }
    if (!VHkrn_AdmitData(c, retry, 2, VHkrn_msgCharacterReferenceIgnored)) return;
    if (c->charRefMessage) {
        VHkrn_RaiseError(c, c->charRefMessage);
        return;
    }
    VHkrn_DeliverCharacter(c);
}

namespace {

void StartTagBegins(VHkrn_parserContext* c) {
    VHkrn_TagBegins(c);
    I(c)->emptyTagElement = nullptr;
    c->flagsB &= ~(FB_TAG_ERROR | FB_TAG_BIT7);
    I(c)->attrCount = 0;
    I(c)->markCount = 0;
    I(c)->specLength = 0;
    I(c)->textUsed = 0;
    c->state = VHkrn_StartTagState;
    VHkrn_RaiseOrGoOn<VHkrn_StartTagState>(c, VHkrn_evTagStart);
}

void ReferenceCloseState(VHkrn_parserFrame* f);

}  // namespace

VHkrn_entity* VHkrn_ClosestGeneralEntity(VHkrn_parserContext* c, const unsigned char* name,
                                         size_t n) {
    if (c->dtd == nullptr) return nullptr;
    // A name the DTD or the instance has a record for, though not declared,
    // is not misspelled.
    int fold = (c->currentSyntax->flags & VHkrn_synNamecaseEntity) ? 1 : 0;
    VHkrn_nameRecord* r;
    VHkrn_FindName(c, c->dtd->buckets[TBL_GENERAL], VHkrn_BucketCount(c->dtd, TBL_GENERAL), name, n,
                   fold, &r);
    if (r == nullptr) VHkrn_FindName(c, c->instanceBuckets, VHkrn_bucketCount, name, n, fold, &r);
    if (r != nullptr) return nullptr;
    r = VHkrn_FindClosestName(name, n, VHkrn_NameList(c->dtd, TBL_GENERAL), c->currentSyntax, 3);
    auto* e = reinterpret_cast<VHkrn_entity*>(r);
    return e && (e->flags & VHkrn_entDeclared) ? e : nullptr;
}

VHkrn_entity* VHkrn_EntityOrDefault(VHkrn_parserContext* c, const unsigned char* name, size_t n) {
    VHkrn_entity* e = VHkrn_FindGeneralEntity(c, name, n);
    if (!e && c->dtd->defaultEntity && (c->dtd->defaultEntity->flags & VHkrn_entDeclared))
        e = c->dtd->defaultEntity;
    return e;
}

void VHkrn_ReferenceNameStep(VHkrn_parserContext* c, VHkrn_stateFunction back,
                             VHkrn_stateFunction close) {
    uint32_t t = VHkrn_ReadToken(c, MODE_REFC);
    if (VHkrn_AwaitInput(c, t)) return;
    if (t != T_NAME) {
        VHkrn_UnreadToken(c);
        c->state = back;
        return;
    }
    const unsigned char* name = c->input->tokenStart;
    size_t n = static_cast<size_t>(c->input->scan - name);
    VHkrn_entity* e = VHkrn_EntityOrDefault(c, name, n);
    c->state = close;
    if (e) {
        c->currentEntity = e;
        return;
    }
    e = VHkrn_ClosestGeneralEntity(c, name, n);
    c->currentEntity = e;
    VHkrn_RaiseError(c,
                     e ? VHkrn_msgGeneralEntityNameMisspelled : VHkrn_msgGeneralEntityUndeclared);
}

bool VHkrn_ReferenceClosed(VHkrn_parserContext* c) {
    uint32_t t = VHkrn_ReadToken(c, MODE_REFC);
    if (t == T_MORE) {
        c->event = VHkrn_evNeedInputInConstruct;
        return false;
    }
    if (t != T_RE && t != T_REFC) VHkrn_UnreadToken(c);
    return true;
}

namespace {

void ReferenceInContent(VHkrn_parserContext* c, uint32_t kind, VHkrn_stateFunction retry);

// XML mode, outside an entity's text: a reference whose name and REFC are
// wholly in the buffer (three characters or more left at the REFC) and name
// an entity there is, read in one step, as the name's step and the close
// state would read it; then the entity is taken as the close state takes it.
// False, with nothing done, for any other reference.
bool QuickEntityReference(VHkrn_parserContext* c) {
    const VHkrn_syntax* s = c->currentSyntax;
    VHkrn_inputEntity* in = c->input;
    unsigned char* p = in->scan;
    unsigned char* end = in->dataEnd;
    if (!s->xmlMode || s->nextToken != VHkrn_NextToken ||
        (in->flags & (VHkrn_inCharPieceDone | VHkrn_inFromEntity)) ||
        (c->flagsB & VHkrn_flagB_SkipLongName) || end - p < 3)
        return false;
    const uint32_t* classes = s->classTable;
    if (classes[*p] != 0) return false;
    unsigned char* q = p + 1;
    while (q < end && classes[*q] - 3u > 1u) ++q;
    if (end - q < 3 || *q != ';') return false;
    VHkrn_entity* e = VHkrn_EntityOrDefault(c, p, static_cast<size_t>(q - p));
    if (!e) return false;
    // The name, then the REFC, each read as the tokenizer reads it.
    c->tokenMode = MODE_REFC;
    c->charNumber = 0;
    c->charRefMessage = 0;
    c->flagsA &= ~VHkrn_flagA_CharRefToken;
    c->currentEntity = e;
    VHkrn_FinishInnerToken(c, in, T_REFC, q, q + 1);
    c->running = ReferenceCloseState;
    ReferenceInContent(c, VHkrn_refEntity, nullptr);
    return true;
}

void EntityReferenceState(VHkrn_parserFrame* f) {
    if (QuickEntityReference(K(f))) return;
    VHkrn_ReferenceNameStep(K(f), VHkrn_ContentState, ReferenceCloseState);
}

// The entity of a reference in content (kind 2 by name, 3 by a short
// reference): text entities are opened and read as content; data entities
// are admitted as data (event 41).
void ReferenceInContent(VHkrn_parserContext* c, uint32_t kind, VHkrn_stateFunction retry) {
    VHkrn_entity* e = c->currentEntity;
    c->state = VHkrn_AfterContentItemStep;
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
    if (VHkrn_AdmitData(c, retry, 2, VHkrn_msgDataEntityReferenceNotAllowed))
        c->event = VHkrn_evEntityReferenceAccepted;
}

void ReferenceCloseState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    if (VHkrn_ReferenceClosed(c)) ReferenceInContent(c, VHkrn_refEntity, nullptr);
}

// A short reference in content: the entity the current element's map gives
// for it (the default entity when that one is not declared).
void ShortReference(VHkrn_parserContext* c, VHkrn_stateFunction retry) {
    VHkrn_openElement* top = Top(c);
    VHkrn_entity* e =
        top && top->map && top->map->slots ? top->map->slots[c->shortRefIndex] : nullptr;
    if (e && !(e->flags & VHkrn_entDeclared)) {
        VHkrn_entity* d = c->dtd->defaultEntity;
        e = d && (d->flags & VHkrn_entDeclared) ? d : nullptr;
    }
    c->currentEntity = e;
    c->state = VHkrn_AfterContentItemStep;
    if (!e) {
        VHkrn_RaiseError(c, VHkrn_msgGeneralEntityUndeclared);
        return;
    }
    ReferenceInContent(c, VHkrn_refShortReference, retry);
}

}  // namespace

void VHkrn_NullEndTag(VHkrn_parserContext* c) {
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
        VHkrn_HandleData(c, nullptr);
        return;
    }
    VHkrn_instanceData* in = I(c);
    if (!in->netWarned) c->flagsB &= ~FB_TAG_ERROR;
    in->netWarned = 0;
    top->status &= ~OE_END_INFERRED;
    if (top->contentState == 6 || top->contentState == 7) {
        top->contentState = 2;
        c->event = VHkrn_evRecordEndDropped;
        c->state = c->running;
        VHkrn_UnreadToken(c);  // the NET is read again
        return;
    }
    VHkrn_EndElements(c, target, VHkrn_msgEndTagEndsUnfinished, VHkrn_ContentState);
    if (c->event == VHkrn_evWarning && in->warnedOnly) in->netWarned = 1;
}

namespace {

void ContentCommon(VHkrn_parserContext* c, uint32_t t, bool retry) {
    VHkrn_stateFunction again = retry ? nullptr : VHkrn_ContentRetryState;
    switch (t) {
    case T_MORE: c->event = retry ? VHkrn_evNeedInputInConstruct : VHkrn_evNeedInput; return;
    case T_DATA: VHkrn_HandleData(c, again); return;
    case T_CHARREF:
    case T_FUNCREF: VHkrn_HandleCharRef(c, again); return;
    case T_RE:
        c->state = VHkrn_AfterContentItemStep;
        VHkrn_RecordEnd(c, again);
        return;
    case T_RS:
        c->state = VHkrn_AfterContentItemStep;
        VHkrn_RecordStart(c, again);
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
    if (VHkrn_EndEntityInMarkup(c, t)) return;
    switch (t) {
    case T_SEPCHAR:
    case T_SPACE:
        if (top && top->type->contentKind != 0 && top->type->contentKind != 3)
            VHkrn_HandleData(c, again);
        return;
    case T_NONSGML: VHkrn_RaiseError(c, VHkrn_msgNonSgmlCharacter); return;
    case T_END_DOCUMENT:
        VHkrn_UnreadToken(c);
        c->flagsB &= ~FB_TAG_ERROR;
        c->state = VHkrn_DocumentEndStep;
        return;
    case T_ETAGO:
        VHkrn_TagBegins(c);
        c->state = VHkrn_EndTagState;
        VHkrn_RaiseOrGoOn<VHkrn_EndTagState>(c, VHkrn_evTagStart);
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
        VHkrn_RaiseOrGoOn<EntityReferenceState>(c, VHkrn_evEntityReferenceStart);
        return;
    case T_NET: VHkrn_NullEndTag(c); return;
    case T_MSC:
        c->savedTokenStart = c->input->tokenStart;
        c->state = VHkrn_MarkedSectionCloseState;
        return;
    default: VHkrn_HandleData(c, again); return;
    }
}

}  // namespace

void VHkrn_ContentRetryState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    ContentCommon(c, VHkrn_ReadToken(c, ContentMode(c)), true);
}

namespace {

void ContentDeclarationState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    uint32_t t = VHkrn_ReadToken(c, MODE_COMMENT | MODE_PARAMS);
    if (t == T_DSO) {
        // A marked section: its head is read with a declaration level of its own.
        if (!VHkrn_PushDeclarationLevel(c)) {
            VHkrn_Rewind(c);
            return;
        }
        VHkrn_Accept(c);
        c->sectionStatus = 0;
        c->state = VHkrn_MarkedSectionNestingStep;
        c->event = VHkrn_evMarkedSectionStart;
        return;
    }
    VHkrn_Rewind(c);
    if (t == R_USEMAP) {
        c->state = VHkrn_InstanceUsemapState;
        return;
    }
    VHkrn_StartOtherDeclaration(c, t, VHkrn_ContentState);
}

// Reads a token where text may be ignored: the wait for input and a non-SGML
// character are dealt with (T_NONE then). Data, character references and
// separators are the text; any other token ends it.
uint32_t ReadIgnoredText(VHkrn_parserContext* c, bool* text) {
    uint32_t t = VHkrn_ReadToken(c, ContentMode(c));
    if (VHkrn_AwaitInput(c, t)) return T_NONE;
    if (t == T_NONSGML) {
        VHkrn_RaiseError(c, VHkrn_msgNonSgmlCharacter);
        return T_NONE;
    }
    *text = t == T_DATA || t == T_CHARREF || t == T_FUNCREF || VHkrn_IsSeparator(t);
    return t;
}

void IgnoredTextState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    bool text;
    if (!ReadIgnoredText(c, &text)) return;
    if (text) {
        c->event = VHkrn_evIgnoredText;
        return;
    }
    VHkrn_UnreadToken(c);
    if (Top(c) && Top(c)->contentState == 3) Top(c)->contentState = 2;
    c->state = VHkrn_ContentState;
    c->event = VHkrn_evIgnoredTextEnd;
}

}  // namespace

void VHkrn_IgnoredTextStartState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    bool text;
    if (!ReadIgnoredText(c, &text)) return;
    VHkrn_UnreadToken(c);
    if (text) {
        c->state = IgnoredTextState;
        c->event = VHkrn_evIgnoredTextStart;
        return;
    }
    if (Top(c)) Top(c)->contentState = 2;
    c->state = VHkrn_ContentState;
}

void VHkrn_ContentState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    if (!Top(c)) {
        c->state = VHkrn_OutsideElementState;
        return;
    }
    ContentCommon(c, VHkrn_ReadToken(c, ContentMode(c)), false);
}

void VHkrn_OutsideElementState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    uint32_t t = VHkrn_ReadToken(c, MODE_PROLOG);
    if (VHkrn_SkipSeparatorOrAwait(c, t, VHkrn_evNeedInput)) return;
    if (VHkrn_EndEntityInMarkup(c, t)) return;
    switch (t) {
    case T_NONSGML: VHkrn_RaiseError(c, VHkrn_msgNonSgmlCharacter); return;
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
    VHkrn_parserContext* c = K(f);
    uint32_t t = VHkrn_ReadToken(c, MODE_COMMENT | MODE_PARAMS);
    VHkrn_Rewind(c);
    VHkrn_StartOtherDeclaration(c, t, VHkrn_OutsideElementState);
}

void OutsideElementRecoveryState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    uint32_t t = VHkrn_ReadToken(c, MODE_PROLOG);
    if (VHkrn_EndEntityInMarkup(c, t)) return;
    switch (t) {
    case T_MORE: c->event = VHkrn_evNeedInputInConstruct; return;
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
    VHkrn_parserContext* c = K(f);
    VHkrn_instanceData* in = I(c);
    if (!VHkrn_ReserveOpenElement(c)) {
        VHkrn_NeedMemory(c);
        return;
    }
    VHkrn_Accept(c);
    in->resume = VHkrn_EndTagState;
    VHkrn_InferDocumentElement(c, 0);
}

void LeadingEndTagState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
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
    VHkrn_parserContext* c = K(f);
    VHkrn_Accept(c);
    c->state = VHkrn_EndOfDocumentState;
}

}  // namespace

void VHkrn_InstanceStartState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    if (!c->instance) {
        void* p;
        if (!VHkrn_ContextAllocate(c, sizeof(VHkrn_instanceData), &p)) {
            VHkrn_NeedMemory(c);
            return;
        }
        c->instance = new (p) VHkrn_instanceData{};
    }
    VHkrn_instanceData* in = I(c);
    uint32_t t = VHkrn_ReadToken(c, MODE_ELEMENT_CONTENT);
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
        VHkrn_TagBegins(c);
        c->state = LeadingEndTagState;
        c->event = VHkrn_evTagStart;
        return;
    case T_STAGO:
        VHkrn_UnreadToken(c);
        c->state = VHkrn_ContentState;
        // Nothing is open yet: the content state would leave at once.
        {
            VHkrn_ReadToken(c, MODE_ELEMENT_CONTENT);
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
        if (!VHkrn_InferDocumentElement(c, VHkrn_msgDataAllowedByRecovery)) {
            c->state = VHkrn_InstanceStartState;
            // Warned once: the element starts anyway when the data is read again.
        }
        return;
    case T_MDO:
        // A marked section, USELINK or USEMAP declaration begins the
        // instance: the document element is inferred before it, with a
        // warning when its start tag may not be omitted.
        if (!VHkrn_ReserveOpenElement(c)) {
            VHkrn_NeedMemory(c);
            return;
        }
        VHkrn_UnreadToken(c);
        in->resume = VHkrn_ContentState;
        if (!VHkrn_InferDocumentElement(c, VHkrn_msgDeclarationAllowedByRecovery))
            c->state = VHkrn_InstanceStartState;
        return;
    default:
        if (!VHkrn_ReserveOpenElement(c)) {
            VHkrn_NeedMemory(c);
            return;
        }
        VHkrn_UnreadToken(c);
        in->resume = VHkrn_ContentState;
        VHkrn_InferDocumentElement(c, 0);
        return;
    }
}
