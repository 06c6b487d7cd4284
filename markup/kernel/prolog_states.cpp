// Recognizer states of the document start and the prolog around the document
// type declaration, and the start of the document instance.
#include "markup/kernel/kernel.h"
#include "markup/sgmldecl/sgmldecl.h"

namespace {

void SgmlDeclarationCheckState(VHkrn_parserFrame* f);
void PrologDeclarationState(VHkrn_parserFrame* f);
void PrologRecoveryState(VHkrn_parserFrame* f);
void AfterDtdDeclarationState(VHkrn_parserFrame* f);
void InstanceUnusableState(VHkrn_parserFrame* f);

// Error VHkrn_msgDtdMissing and event 6; the caller may attach a DTD at the event.
void NeedDtd(VHkrn_parserContext* c, uint32_t token, VHkrn_stateFunction resume) {
    VHkrn_RaiseError(c, VHkrn_msgDtdMissing);
    if (token == T_END_DOCUMENT) {
        // Nothing follows the end of the document entity: end there after the
        // event instead of reading the same end again.
        c->saved = VHkrn_EndOfDocumentState;
    } else {
        // The tag is consumed, so the prolog moves on after the event.
        VHkrn_Accept(c);
        c->saved = resume;
    }
    c->state = VHkrn_DtdNeededState;
}

void PiStart(VHkrn_parserContext* c, VHkrn_stateFunction back) {
    VHkrn_PushReturn(c, back);
    c->state = VHkrn_ProcessingInstructionState;
    c->piLength = 0;
    if (c->event == 0) c->event = VHkrn_evPiStart;
}

void SgmlDeclarationCheckState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    uint32_t t = VHkrn_ReadToken(c, MODE_SGMLDECL);
    VHkrn_Rewind(c);
    if (t == T_MORE) {
        c->state = VHkrn_DocumentStartState;
        c->event = VHkrn_evNeedInputInConstruct;
        return;
    }
    if (t == R_SGML) {
        // The SGML declaration processor reads the declaration from its MDO on.
        c->state = VHsdc_SgmlDeclarationState;
        return;
    }
    c->state = VHkrn_PrologState;
    VHkrn_BeginWithoutSgmlDeclaration(c);
}

void PrologDeclarationState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    uint32_t t = VHkrn_ReadToken(c, MODE_COMMENT | MODE_PARAMS);
    VHkrn_Rewind(c);
    if (t == R_DOCTYPE) {
        c->state = VHkrn_DoctypeState;
        return;
    }
    VHkrn_StartOtherDeclaration(c, t, VHkrn_PrologState);
}

void PrologRecoveryState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    uint32_t t = VHkrn_ReadToken(c, MODE_PROLOG);
    switch (t) {
    case T_MORE: c->event = VHkrn_evNeedInputInConstruct; return;
    case T_END_SUBSET:
    case T_END_ENTITY:
    case T_END_DOCUMENT:
    case T_ETAGO:
    case T_STAGO: NeedDtd(c, t, PrologRecoveryState); return;
    case T_MDO:
        c->savedTokenStart = c->input->tokenStart;
        c->state = PrologDeclarationState;
        return;
    case T_PIO: PiStart(c, VHkrn_PrologState); return;
    default: return;  // skipped
    }
}

void StartInstance(VHkrn_parserContext* c) {
    VHkrn_StartInstanceWithDtd(c);
    if (c->event == VHkrn_evNoDtd) {
        if (c->noDtdReported) {
            // The caller attached no DTD at the last event 6: without one the
            // instance cannot be read, so it is passed over instead of asking again.
            c->event = 0;
            c->state = InstanceUnusableState;
            return;
        }
        c->noDtdReported = 1;
    }
}

void AfterDtdDeclarationState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    uint32_t t = VHkrn_ReadToken(c, MODE_COMMENT | MODE_PARAMS);
    VHkrn_Rewind(c);
    if (t == T_DSO || t == R_USELINK || t == R_USEMAP) {
        c->state = VHkrn_AfterDtdState;
        StartInstance(c);
        return;
    }
    // A second document type declaration: error VHkrn_msgSecondDtd; it is skipped.
    if (t == R_DOCTYPE) VHkrn_RaiseError(c, VHkrn_msgSecondDtd);
    VHkrn_StartOtherDeclaration(c, t, VHkrn_AfterDtdState);
}

// An instance that cannot start (no usable DTD, none attached at event 6) is
// passed over up to the end of the document.
void InstanceUnusableState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    uint32_t t = VHkrn_ReadToken(c, MODE_NODELIM);
    if (VHkrn_AwaitInput(c, t, VHkrn_evNeedInput)) return;
    if (t == T_END_DOCUMENT) {
        c->state = VHkrn_EndOfDocumentState;
        return;
    }
    if (t == T_END_SUBSET || t == T_END_ENTITY) VHkrn_HandleEntityEndInMarkup(c);
}

}  // namespace

void VHkrn_BeginWithoutSgmlDeclaration(VHkrn_parserContext* c) {
    if (!VHkrn_ResetTextBuffer(c)) {
        VHkrn_NeedMemory(c);
        return;
    }
    if (!c->currentSyntax->xmlMode) c->event = VHkrn_evNoSgmlDeclaration;
}

void VHkrn_DocumentStartState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    uint32_t t = VHkrn_ReadToken(c, MODE_PROLOG);
    if (VHkrn_SkipSeparatorOrAwait(c, t, VHkrn_evNeedInput)) return;
    switch (t) {
    case T_MDO:
        c->savedTokenStart = c->input->tokenStart;
        c->state = SgmlDeclarationCheckState;
        return;
    default:
        c->state = VHkrn_PrologState;
        VHkrn_UnreadToken(c);
        VHkrn_BeginWithoutSgmlDeclaration(c);
        return;
    }
}

void VHkrn_DtdNeededState(VHkrn_parserFrame* f) {
    f->state = f->saved;
    f->saved = nullptr;
    f->event = VHkrn_evNoDtd;
}

void VHkrn_PrologState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    uint32_t t = VHkrn_ReadToken(c, MODE_PROLOG);
    if (VHkrn_SkipSeparatorOrAwait(c, t, VHkrn_evNeedInput)) return;
    switch (t) {
    case T_NONSGML: VHkrn_RaiseError(c, VHkrn_msgNonSgmlCharacter); return;
    case T_END_SUBSET:
    case T_END_ENTITY:
    case T_END_DOCUMENT:
    case T_ETAGO:
    case T_STAGO: NeedDtd(c, t, VHkrn_PrologState); return;
    case T_MDO:
        c->savedTokenStart = c->input->tokenStart;
        c->state = PrologDeclarationState;
        return;
    case T_PIO: PiStart(c, VHkrn_PrologState); return;
    default:
        c->state = PrologRecoveryState;
        VHkrn_RaiseError(c, VHkrn_msgTokenNotAllowed);
        return;
    }
}

void VHkrn_AfterDtdState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    uint32_t t = VHkrn_ReadToken(c, MODE_PROLOG);
    if (VHkrn_SkipSeparatorOrAwait(c, t, VHkrn_evNeedInput)) return;
    switch (t) {
    case T_MDO:
        c->savedTokenStart = c->input->tokenStart;
        c->state = AfterDtdDeclarationState;
        return;
    case T_PIO: PiStart(c, VHkrn_AfterDtdState); return;
    default:
        VHkrn_UnreadToken(c);
        StartInstance(c);
        return;
    }
}
