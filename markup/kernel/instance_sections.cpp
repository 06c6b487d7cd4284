// Marked sections in content: the status keywords of a section's head,
// included, ignored, CDATA and RCDATA sections, and their ends.
#include "markup/kernel/instance_states.h"

namespace {

// ---------------------------------------------------------------------------
// Marked sections in the instance

// Strength of the status keywords of a marked-section head: IGNORE over
// CDATA over RCDATA over INCLUDE and TEMP.
enum : uint32_t { MS_INCLUDE = 1, MS_RCDATA = 2, MS_CDATA = 3, MS_IGNORE = 4 };

void InstanceSectionHeadState(VHkrn_parserFrame* f);
void IgnoredSectionState(VHkrn_parserFrame* f);
void CdataSectionState(VHkrn_parserFrame* f);
void RcdataSectionState(VHkrn_parserFrame* f);

}  // namespace

void VHkrn_MarkedSectionNestingStep(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    c->state = InstanceSectionHeadState;
    uint32_t taglvl = c->currentSyntax->quantities[VHkrn_qTAGLVL];
    if (c->includedSections + c->ignoredSections >= taglvl)
        VHkrn_RaiseError(c, VHkrn_msgMarkedSectionsOverTaglvl);
}

namespace {

// After a marked section in content the element is as after an included
// subelement.
void AfterSectionInContent(VHkrn_parserContext* c) {
    VHkrn_openElement* top = Top(c);
    if (top && top->contentState == 4) top->contentState = 5;
    if (top && top->contentState == 6) top->contentState = 7;
    c->state = VHkrn_SelectContentState(c);
}

// The MSC was read; the MDC that the tokenizer saw behind it ends the section.
void SkipSectionMdc(VHkrn_parserContext* c) {
    VHkrn_inputEntity* in = c->input;
    if (in->scan < in->dataEnd && *in->scan == '>') ++in->scan;
    VHkrn_Accept(c);
}

void InstanceSectionHeadState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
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
            c->state = VHkrn_SelectContentState(c);
            c->event = VHkrn_evIncludedSectionStart;
            return;
        }
    }
    default: VHkrn_RaiseError(c, VHkrn_msgMarkedSectionKeywordInvalid); return;
    }
    if (strength > c->sectionStatus) c->sectionStatus = strength;
}

}  // namespace

void VHkrn_MarkedSectionCloseState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    uint32_t t = VHkrn_ReadToken(c, MODE_PARAMS_MINUS);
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

namespace {

// An ignored marked section: everything is ignored text up to the MSC that
// matches its start; inner sections nest.
void IgnoredSectionState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    uint32_t t = VHkrn_ReadToken(c, MODE_IGNORED);
    if (VHkrn_IsEntityEnd(t)) {
        VHkrn_RaiseError(c, VHkrn_msgEntityEndsInIgnoredSection);
        if (c->ignoredSections) c->ignoredSections--;
        if (c->ignoredSections == 0) c->state = VHkrn_SelectContentState(c);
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
        if (c->ignoredSections) c->ignoredSections--;
        if (c->ignoredSections == 0) {
            SkipSectionMdc(c);
            AfterSectionInContent(c);
            c->event = VHkrn_evIgnoredSectionEnd;
            return;
        }
        // The end of an inner section is ignored text like its start: the
        // token span takes the MDC that follows the MSC too.
        if (c->input->scan < c->input->dataEnd && *c->input->scan == '>') ++c->input->scan;
        c->event = VHkrn_evIgnoredSectionText;
        return;
    default: c->event = VHkrn_evIgnoredSectionText; return;
    }
}

// The end of a CDATA or RCDATA marked section (event 16 or 28).
void SectionEndStep(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    AfterSectionInContent(c);
    c->event = c->saved == RcdataSectionState ? VHkrn_evRcdataSectionEnd : VHkrn_evCdataSectionEnd;
    c->saved = nullptr;
}

// Data, record ends and record starts inside a CDATA or RCDATA marked
// section are admitted as content data; the section's state stays current.
void SectionItem(VHkrn_parserContext* c, uint32_t t, VHkrn_stateFunction self) {
    switch (t) {
    case T_DATA: VHkrn_HandleData(c, nullptr); break;
    case T_CHARREF:
    case T_FUNCREF: VHkrn_HandleCharRef(c, nullptr); break;
    case T_RE: VHkrn_RecordEnd(c, nullptr); break;
    case T_RS: VHkrn_RecordStart(c, nullptr); break;
    default: return;
    }
    if (c->state == VHkrn_AfterContentItemStep || c->state == c->running) c->state = self;
}

// The end of an entity inside a section: one opened in the section ends as
// usual; one opened before it (or the document) ends the section
// (VHkrn_msgEntityEndsInDataSection).
void SectionEntityEnd(VHkrn_parserContext* c, VHkrn_stateFunction self) {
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
    VHkrn_parserContext* c = K(f);
    uint32_t t = VHkrn_ReadToken(c, MODE_CDATA_SECTION);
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

}  // namespace

void VHkrn_ReplaceableDataReference(VHkrn_parserContext* c, VHkrn_stateFunction state) {
    VHkrn_entity* e = c->currentEntity;
    c->state = state;
    if (!e) return;
    if (e->type <= VHkrn_entMs) {
        c->referenceKind = VHkrn_refEntity;
        VHkrn_OpenReferencedEntity(c, state);
        return;
    }
    if (e->type == VHkrn_entCdata || e->type == VHkrn_entSdata) {
        if (VHkrn_AdmitData(c, nullptr, 2, VHkrn_msgDataEntityReferenceNotAllowed))
            c->event = VHkrn_evEntityReferenceAccepted;
        return;
    }
    VHkrn_RaiseError(c, VHkrn_msgDataEntityInRcdata);
}

namespace {

void RcdataSectionReferenceCloseState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    if (VHkrn_ReferenceClosed(c)) VHkrn_ReplaceableDataReference(c, RcdataSectionState);
}

void RcdataSectionReferenceState(VHkrn_parserFrame* f) {
    VHkrn_ReferenceNameStep(K(f), RcdataSectionState, RcdataSectionReferenceCloseState);
}

void RcdataSectionState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    uint32_t t = VHkrn_ReadToken(c, MODE_RCDATA_SECTION);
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

}  // namespace
