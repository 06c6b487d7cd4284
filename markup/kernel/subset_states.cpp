// Recognizer states of processing instructions, comment declarations and
// comments, marked sections of the DTD, the declaration subset, declarations
// that are skipped, and parameter-entity references.
#include "markup/kernel/kernel.h"
#include "markup/kernel/maps.h"
#include "markup/kernel/value_literal.h"

namespace {

bool IsSeparator(uint32_t t) { return t >= T_RE && t <= T_SPACE; }
// Relies on the end tokens being numbered in one run, from T_END_SUBSET to T_END_DOCUMENT.
bool IsEnd(uint32_t t) { return t >= T_END_SUBSET && t <= T_END_DOCUMENT; }

// Shared by normal reading and recovery of the subset, so both read the same text with the same
// mode.
uint32_t SubsetMode(VHkrn_parserContext* c) {
    return c->includedSections ? MODE_SUBSET_DSC : MODE_SUBSET;
}

// ---------------------------------------------------------------------------
// Processing instructions

void PiEndState(VHkrn_parserFrame* f) {
    VHkrn_PopReturn(f);
    // The end event is given only if going back to the caller's state has not already produced
    // one.
    if (f->event == 0) f->event = VHkrn_evPiEnd;
}

// Runs in the step after the non-SGML error: the character is counted and reported as text after
// all, and the instruction goes on.
void PiNonSgmlTextState(VHkrn_parserFrame* f) {
    K(f)->piLength += 1;
    f->state = VHkrn_ProcessingInstructionState;
    f->event = VHkrn_evPiText;
}

// The length is checked once, at the end. With a PILEN of 240, a length of 240 passes and 241
// raises the error. That error takes the event of this step, so PiEndState then waits for the next
// one; without an error it runs at once.
void PiCheckLengthThenEnd(VHkrn_parserContext* c) {
    if (c->piLength > c->currentSyntax->quantities[VHkrn_qPILEN]) {
        VHkrn_RaiseError(c, VHkrn_msgProcessingInstructionOverPilen);
        c->state = PiEndState;
        return;
    }
    PiEndState(c);
}

// Keeps the messages apart: the entity end is reported in one step, a length over PILEN in the
// next, and the end of the instruction in the one after that.
void PiEntityEndState(VHkrn_parserFrame* f) { PiCheckLengthThenEnd(K(f)); }

// ---------------------------------------------------------------------------
// Comments

void CommentDeclarationBodyState(VHkrn_parserFrame* f);

// Resumes the state that CommentEndsEarly left in saved, and clears saved so that it isn't
// mistaken for a pending one.
void CommentEndAfterErrorState(VHkrn_parserFrame* f) {
    f->state = f->saved;
    f->saved = nullptr;
    f->event = VHkrn_evCommentEnd;
}

// An entity or the document ends inside a comment: error VHkrn_msgEntityEndsInComment, and the
// comment ends there (its end event follows).
void CommentEndsEarly(VHkrn_parserContext* c) {
    // The return is popped first, because the state it restores is the one to be saved. In a
    // comment declaration that is the state behind the whole declaration, as CommentTextState
    // pushes no return of its own.
    VHkrn_PopReturn(c);
    VHkrn_RaiseError(c, VHkrn_msgEntityEndsInComment);
    c->saved = c->state;
    c->state = CommentEndAfterErrorState;
}

// Follows the error for a token that can't stand between comments. The token is put back here, so
// the resumed state reads it after the declaration's end event.
void CommentDeclarationEndRereadState(VHkrn_parserFrame* f) {
    f->state = f->saved;
    f->saved = nullptr;
    VHkrn_UnreadToken(f);
    f->event = VHkrn_evCommentDeclEnd;
}

// After the message for "--" in an XML comment: the hyphens are comment text.
void CommentHyphensTextState(VHkrn_parserFrame* f) {
    f->state = f->saved;
    f->saved = nullptr;
    f->event = VHkrn_evCommentText;
}

// Reads a token of a comment's text: text (an event of its own), the wait for
// input and an entity end (the comment ends early) are dealt with. True when
// the token is the COM that ends the comment, which the caller handles.
bool CommentEnds(VHkrn_parserContext* c) {
    uint32_t t = VHkrn_ReadToken(c, MODE_COMMENT);
    // Tested before anything else, so that the end of an entity is never given out as comment
    // text.
    if (VHkrn_IsEntityEnd(t)) {
        CommentEndsEarly(c);
        return false;
    }
    if (VHkrn_AwaitInput(c, t)) return false;
    if (t == T_COM) return true;
    if (t == T_XML_COMMENT_HYPHENS) {
        VHkrn_RaiseError(c, VHkrn_msgDeclarationEndedEarly);
        // Two states use this function, so the running state is saved and resumed instead of a
        // fixed one.
        c->saved = c->state;
        c->state = CommentHyphensTextState;
        return false;
    }
    // The state doesn't change, so a long comment arrives as several text events.
    c->event = VHkrn_evCommentText;
    return false;
}

void CommentTextState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    if (!CommentEnds(c)) return;
    // Back to the body and not out of the declaration, because more comments may follow before the
    // MDC. Two comments in one declaration give start, text, end twice, and then one declaration
    // end.
    c->state = CommentDeclarationBodyState;
    c->event = VHkrn_evCommentEnd;
}

void CommentDeclarationBodyState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    uint32_t t = VHkrn_ReadToken(c, MODE_PARAMS);
    // Separators between comments are dropped without an event, and the state stays as it is.
    if (VHkrn_IsSeparator(t)) return;
    switch (t) {
    case T_COM:
        c->state = CommentTextState;
        c->event = VHkrn_evCommentStart;
        return;
    case T_MDC:
        VHkrn_PopReturn(c);
        if (c->event == 0) c->event = VHkrn_evCommentDeclEnd;
        return;
    case T_MORE: c->event = VHkrn_evNeedInput; return;
    default:
        VHkrn_RaiseError(c, VHkrn_msgTokenNotAllowed);
        // As in CommentEndsEarly, the pop comes before the save, so that saved holds the state
        // behind the declaration.
        VHkrn_PopReturn(c);
        c->saved = c->state;
        c->state = CommentDeclarationEndRereadState;
        return;
    }
}

// ---------------------------------------------------------------------------
// Subset pieces

void SubsetDeclarationState(VHkrn_parserFrame* f);
void ExpectMdcState(VHkrn_parserFrame* f);
void DtdIgnoredState(VHkrn_parserFrame* f);
void SkipDeclarationState(VHkrn_parserFrame* f);
void SkipLiteralState(VHkrn_parserFrame* f);
void SkipBracketState(VHkrn_parserFrame* f);

// Reads the MDC that must follow the MSC of an included section.
void ExpectMdcState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    uint32_t t = VHkrn_ReadToken(c, MODE_PARAMS);
    if (VHkrn_AwaitInput(c, t)) return;
    // Set before the token is looked at, since the subset goes on either way. A wrong token is put
    // back and gets its meaning there.
    c->state = VHkrn_DtdSubsetState;
    if (t == T_MDC) return;
    VHkrn_UnreadToken(c);
    VHkrn_RaiseError(c, VHkrn_msgTokenNotAllowed);
}

void MarkedSectionStatusState(VHkrn_parserFrame* f);

// Collects the keywords before the DSO in sectionStatus: 0 for none yet, 1 for included, 3 for
// ignored. Keywords may come from parameter entities, which the common handler opens.
void MarkedSectionStatusState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    uint32_t t = VHkrn_ReadToken(c, MODE_PARAMS);
    if (VHkrn_HandleCommonDeclarationToken(c, t)) return;
    switch (t) {
    case R_TEMP:
    case R_INCLUDE:
        // IGNORE wins in either order: INCLUDE IGNORE goes from 0 to 1 to 3, and IGNORE INCLUDE
        // stays at 3 because only 0 is replaced.
        if (c->sectionStatus == 0) c->sectionStatus = 1;
        return;
    case R_RCDATA:
    // The keyword is reported but leaves the status alone, so a section with CDATA as its only
    // keyword is read as an included one.
    case R_CDATA: VHkrn_RaiseError(c, VHkrn_msgDtdMarkedSectionKeyword); return;
    case R_IGNORE: c->sectionStatus = 3; return;
    case T_DSO:
        // Ignored and included sections are counted apart, because DtdIgnoredState matches the
        // closes of the former itself while the subset state matches those of the latter.
        if (c->sectionStatus == 3) {
            c->ignoredSections++;
            c->state = DtdIgnoredState;
        } else {
            c->includedSections++;
            c->state = VHkrn_DtdSubsetState;
        }
        c->sectionStatus = 0;
        // Leaves the level pushed for the section's opening; the contents of the section are not
        // part of that level.
        VHkrn_PopDeclarationLevel(c);
        return;
    default: VHkrn_RaiseError(c, VHkrn_msgMarkedSectionKeywordInvalid); return;
    }
}

void DtdIgnoredEntityEndState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    // The state is set before the entity end is handled, so that the section is still being
    // ignored in the text behind the entity.
    c->state = DtdIgnoredState;
    VHkrn_HandleEntityEndInDeclaration(c);
}

void DtdIgnoredState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    uint32_t t = VHkrn_ReadToken(c, MODE_IGNORED);
    switch (t) {
    case T_MORE: c->event = VHkrn_evNeedInputInConstruct; return;
    // An opening inside ignored text only raises the depth. With one section nested in another the
    // count goes 1, 2, 1, 0, and the subset resumes at 0.
    case T_MDO: c->ignoredSections++; return;
    case T_MSC:
        // Step over the MDC that the tokenizer saw behind "]]".
        c->input->scan++;
        VHkrn_Accept(c);
        if (--c->ignoredSections == 0) c->state = VHkrn_DtdSubsetState;
        return;
    case T_END_SUBSET:
    case T_END_ENTITY:
        VHkrn_RaiseError(c, VHkrn_msgEntityEndsInIgnoredSection);
        // The depth is kept: the section may still be closed after the entity, unlike at the end
        // of the document.
        c->state = DtdIgnoredEntityEndState;
        return;
    case T_END_DOCUMENT:
        // Nothing more can close the section: report it once and let the
        // subset end.
        VHkrn_RaiseError(c, VHkrn_msgEntityEndsInIgnoredSection);
        c->ignoredSections = 0;
        c->state = VHkrn_DtdSubsetState;
        return;
    default: return;
    }
}

void SubsetDeclarationState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    // Reads what follows the MDO and picks the state for it. Declarations get a level of their own
    // before their fields are reset; if the push fails, nothing has been reset yet.
    uint32_t t = VHkrn_ReadToken(c, MODE_COMMENT | MODE_PARAMS);
    switch (t) {
    case T_MORE: c->event = VHkrn_evNeedInputInConstruct; return;
    case R_ELEMENT:
        if (!VHkrn_PushDeclarationLevel(c)) return;
        c->group = nullptr;
        c->state = VHkrn_ElementDeclarationState;
        return;
    case R_ATTLIST:
        if (!VHkrn_PushDeclarationLevel(c)) return;
        // Every working field of the attribute list starts empty, so that nothing of an earlier
        // ATTLIST is carried into this one.
        c->attrList = c->attrTail = c->attribute = nullptr;
        c->attrCount = c->attrListFlags = c->attrNamesAndTokens = 0;
        c->attlistBuckets = nullptr;
        c->attlistBucketCount = c->attlistEntries = 0;
        c->allowedTail = nullptr;
        c->group = nullptr;
        c->notationGroup = nullptr;
        c->state = VHkrn_AttlistTargetState;
        return;
    case R_SHORTREF:
    case R_USEMAP:
        if (!VHkrn_PushDeclarationLevel(c)) return;
        // EndDeclaration clears these too, but a declaration dropped through the skipping states
        // doesn't pass through it, so they are cleared again at the start.
        c->declMap = nullptr;
        c->declaring = nullptr;
        c->group = nullptr;
        c->shortRefRecognised = 0;
        c->state = t == R_SHORTREF ? VHkrn_ShortrefMapNameState : VHkrn_UsemapMapState;
        return;
    case R_ENTITY:
        if (!VHkrn_PushDeclarationLevel(c)) return;
        c->flagsA |= FA_DATA_ATTRIBUTES;
        c->declEntity = nullptr;
        c->state = VHkrn_EntityDeclarationState;
        return;
    case R_NOTATION:
        if (!VHkrn_PushDeclarationLevel(c)) return;
        c->flagsA |= FA_NOTATION;
        c->notation = nullptr;
        c->state = VHkrn_NotationNameState;
        return;
    case T_COM:
        // A comment needs a return and not a level: its text is read outside any declaration's
        // parameters, and the pop at its end leads back to the subset.
        VHkrn_PushReturn(c, VHkrn_DtdSubsetState);
        c->state = CommentTextState;
        c->event = VHkrn_evCommentStart;
        return;
    case T_DSO: {
        if (!VHkrn_PushDeclarationLevel(c)) return;
        c->sectionStatus = 0;
        c->state = MarkedSectionStatusState;
        uint32_t taglvl = c->currentSyntax->quantities[VHkrn_qTAGLVL];
        // The new section isn't counted yet, so with a TAGLVL of 24 the message comes at the 25th
        // open section. The section is read all the same, as the state is already set.
        if (c->includedSections + c->ignoredSections >= taglvl)
            VHkrn_RaiseError(c, VHkrn_msgMarkedSectionsOverTaglvl);
        return;
    }
    // An MDC straight after the MDO is an empty declaration, which passes without an event.
    case T_MDC: c->state = VHkrn_DtdSubsetState; return;
    default:
        // Put back because VHkrn_NotAllowedDeclarationState reads the token again to choose its
        // message.
        VHkrn_UnreadToken(c);
        if (!VHkrn_PushDeclarationLevel(c)) return;
        c->skipOpensEntities = 0;
        c->state = VHkrn_NotAllowedDeclarationState;
        return;
    }
}

// ---------------------------------------------------------------------------
// Skipping the rest of a declaration

void FinishSkip(VHkrn_parserContext* c, uint32_t t) {
    // skipOpensEntities tells which kind of skip is ending: 1 for a declaration read but not
    // built, 2 for one met outside the DTD, otherwise one given up after an error in the subset.
    if (c->skipOpensEntities == 1) {
        // A declaration read but not built ends at its MDC.
        if (t == T_MDC) {
            c->state = VHkrn_DtdSubsetState;
        } else {
            VHkrn_UnreadToken(c);
            VHkrn_RaiseError(c, VHkrn_msgDeclarationEndedEarly);
            c->state = VHkrn_DtdSubsetState;
        }
        VHkrn_PopDeclarationLevel(c);
        return;
    }
    if (c->skipOpensEntities == 2) {
        // A declaration not allowed in the prolog or instance: event 32.
        if (t != T_DSC && t != T_DSO && t != T_MDC) VHkrn_UnreadToken(c);
        // The state to go back to was pushed by VHkrn_StartOtherDeclaration. It is moved to saved
        // because VHkrn_ResumeAndLeaveLevelState has to run before it.
        VHkrn_PopReturn(c);
        if (c->event == 0) c->event = VHkrn_evDtdCompleteKept;
        c->saved = c->state;
        c->state = VHkrn_ResumeAndLeaveLevelState;
        return;
    }
    // Even an MDC is put back here. VHkrn_SubsetRecoveryState reads past whatever can't begin a
    // piece of the subset.
    VHkrn_UnreadToken(c);
    c->state = VHkrn_SubsetRecoveryState;
    VHkrn_PopDeclarationLevel(c);
}

void SkipLiteralState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    // While openCount is not zero, the closing delimiter is left out of the mode, so a quote met
    // there doesn't end the literal.
    uint32_t mode = c->level->openCount ? MODE_NODELIM : (MODE_NODELIM | c->literalMode);
    uint32_t t = VHkrn_ReadToken(c, mode);
    if (VHkrn_EndEntityInDeclaration(c, t)) return;
    switch (t) {
    case T_MORE: c->event = VHkrn_evNeedInputInConstruct; return;
    case T_LIT:
    case T_LITA:
        // No return is pushed for a skipped literal; skipDepth alone tells whether it stood inside
        // brackets.
        c->state = c->skipDepth ? SkipBracketState : SkipDeclarationState;
        VHkrn_PopDeclarationLevel(c);
        return;
    case T_END_DOCUMENT:
        VHkrn_RaiseError(c, VHkrn_msgEntityEndsInLiteral);
        c->state = c->skipDepth ? SkipBracketState : SkipDeclarationState;
        VHkrn_PopDeclarationLevel(c);
        return;
    default: return;
    }
}

// Only a DSC that matches the first DSO leads out of the brackets. For a bracket pair inside
// another, skipDepth goes 1, 2, 1, 0.
void SkipBracketState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    uint32_t t = VHkrn_ReadToken(c, MODE_PARAMS);
    if (t == T_DSC) {
        if (--c->skipDepth == 0) c->state = SkipDeclarationState;
        return;
    }
    if (t == T_DSO) {
        c->skipDepth++;
        return;
    }
    if (t == T_LIT || t == T_LITA) {
        if (!VHkrn_PushDeclarationLevel(c)) return;
        c->literalMode = VHkrn_LiteralCloseMode(t);
        c->state = SkipLiteralState;
        return;
    }
    // At the end of the outermost input no DSC can follow. The depth is dropped and the token put
    // back, so that SkipDeclarationState passes it to FinishSkip.
    if (t == T_END_DOCUMENT && c->input->previous == nullptr) {
        c->skipDepth = 0;
        c->state = SkipDeclarationState;
        VHkrn_UnreadToken(c);
        return;
    }
    if (c->skipOpensEntities != 1 && t == T_PERO) return;
    // The result is ignored on purpose: a token the handler doesn't take is simply skipped, so an
    // MDC inside brackets doesn't end the declaration.
    VHkrn_HandleCommonDeclarationToken(c, t);
}

// Reads past parameters without checking their order. Literals and brackets get states of their
// own, because an MDC inside them must not count as the end.
void SkipDeclarationState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    uint32_t t = VHkrn_ReadToken(c, MODE_PARAMS);
    switch (t) {
    case T_NAME:
    case T_NAMETOKEN:
    case T_NUMBER:
    case T_NUMBERTOKEN:
    case T_GRPO:
    case T_GRPC:
    case T_RNI:
    case T_VI:
    case T_MINUS:
    case T_AND:
    case T_OR:
    case T_SEQ:
    case T_OPT:
    case T_PLUS:
    case T_REP:
    case T_RE:
    case T_RS:
    case T_SEPCHAR:
    case T_SPACE: return;
    case T_PERO:
    case T_PERO_ALONE:
        // References are opened only for a declaration that is read but not built; in the other
        // skips the token is passed over like a name.
        if (c->skipOpensEntities != 1 || t == T_PERO_ALONE) return;
        VHkrn_HandleCommonDeclarationToken(c, t);
        return;
    case T_LIT:
    case T_LITA:
        if (!VHkrn_PushDeclarationLevel(c)) return;
        c->literalMode = VHkrn_LiteralCloseMode(t);
        c->state = SkipLiteralState;
        return;
    case T_DSO:
        // The DSO just read is the first open bracket.
        c->skipDepth = 1;
        c->state = SkipBracketState;
        return;
    case T_MORE:
    case T_NONSGML:
    case T_COM:
    case T_END_SUBSET:
    case T_END_ENTITY: VHkrn_HandleCommonDeclarationToken(c, t); return;
    default:
        // Reserved words are skipped like names. What remains, such as an MDC, a DSC or the end of
        // the document, ends the skip.
        if (t >= T_RESERVED) return;
        FinishSkip(c, t);
        return;
    }
}

// ---------------------------------------------------------------------------
// Parameter-entity references

void PeOpenState(VHkrn_parserFrame* f);

// The reference's close is taken once: when opening the entity must wait for
// memory, the open is tried again without reading past the close.
void PeCloseState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    if (!VHkrn_TakeReferenceClose(c)) return;
    c->state = PeOpenState;
}

void PeOpenState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    // The return is looked at but not popped, since it is needed again if the open has to be
    // repeated.
    VHkrn_stateFunction after = c->returnTop[-1];
    switch (c->peForm) {
    case PE_LITERAL: VHkrn_ReferenceParameterEntityInLiteral(c, after); break;
    case PE_DECLARATION: VHkrn_ReferenceParameterEntityInDeclaration(c, after); break;
    default: VHkrn_ReferenceParameterEntityInSubset(c, after); break;
    }
    // A changed state means the open is done with, and only then is the return dropped. If the
    // state is still the running one, this function runs again and finds the same entry.
    if (c->state != c->running) --c->returnTop;
}

}  // namespace

// ---------------------------------------------------------------------------
// Exported states

void VHkrn_ParameterEntityReferenceState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    uint32_t t = VHkrn_ReadToken(c, MODE_REFC);
    if (VHkrn_AwaitInput(c, t)) return;
    if (t != T_NAME) {
        VHkrn_RaiseInternalError(c);
        return;
    }
    // Set before the name is resolved, so that the reference's close is still read after a message
    // about the name.
    c->state = PeCloseState;
    VHkrn_ResolveParameterEntityReference(c);
}

// The state pushed here is the one PeOpenState later hands on as the place to continue. The form
// selects the literal, declaration or subset way of opening the entity.
void VHkrn_StartParameterEntityReference(VHkrn_parserContext* c, uint32_t form) {
    VHkrn_PushReturn(c, c->state);
    c->peForm = form;
    c->state = VHkrn_ParameterEntityReferenceState;
}

// Returns 1 when the token has been dealt with and the caller must return at once, 0 when the
// caller has to interpret it. MDC, names and literal delimiters are among those left to the
// caller.
int VHkrn_HandleCommonDeclarationToken(VHkrn_parserContext* c, uint32_t t) {
    if (VHkrn_EndEntityInDeclaration(c, t)) return 1;
    switch (t) {
    case T_MORE: c->event = VHkrn_evNeedInputInConstruct; return 1;
    case T_NONSGML: VHkrn_RaiseError(c, VHkrn_msgNonSgmlCharacter); return 1;
    case T_END_DOCUMENT:
        // With no input below this one the document itself has ended, which is handled directly.
        if (c->input->previous == nullptr) {
            VHkrn_HandleEntityEndInDeclaration(c);
            return 1;
        }
        // An entity opened outside this declaration ends inside it: report it
        // and close the entity, keeping the declaration levels balanced.
        VHkrn_RaiseError(c, VHkrn_msgEntityEndsInDeclaration);
        c->saved = c->state;
        c->state = VHkrn_ResumeAfterEntityEnd;
        return 1;
    case T_COM:
        // The comment interrupts the declaration: VHkrn_DeclarationCommentState pops this return,
        // and the state that met the comment reads on.
        VHkrn_PushReturn(c, c->state);
        c->state = VHkrn_DeclarationCommentState;
        c->event = VHkrn_evCommentStart;
        return 1;
    case T_PERO: VHkrn_StartParameterEntityReference(c, PE_DECLARATION); return 1;
    // Separators are used up here without a change of state, so callers simply read the next
    // token.
    case T_RE:
    case T_RS:
    case T_SEPCHAR:
    case T_SPACE: return 1;
    default: return 0;
    }
}

void VHkrn_ProcessingInstructionState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    uint32_t t = VHkrn_ReadToken(c, MODE_PI);
    // The entity end is reported first. PiEntityEndState then closes the instruction, so it
    // doesn't run on into the text behind the entity.
    if (VHkrn_IsEntityEnd(t)) {
        VHkrn_RaiseError(c, VHkrn_msgEntityEndsInProcessingInstruction);
        c->state = PiEntityEndState;
        return;
    }
    switch (t) {
    case T_MORE: c->event = VHkrn_evNeedInputInConstruct; return;
    case T_PIC: PiCheckLengthThenEnd(c); return;
    case T_NONSGML:
        VHkrn_RaiseError(c, VHkrn_msgNonSgmlCharacter);
        c->state = PiNonSgmlTextState;
        return;
    default:
        // Each piece adds its own size: pieces of 100 and 60 characters make 160, which is
        // compared with PILEN when the instruction ends.
        c->piLength += static_cast<uint32_t>(c->input->scan - c->input->tokenStart);
        c->event = VHkrn_evPiText;
        return;
    }
}

void VHkrn_CommentDeclarationState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    uint32_t t = VHkrn_ReadToken(c, MODE_PROLOG | MODE_SUBSET);
    if (VHkrn_AwaitInput(c, t)) return;
    // The caller has already seen the MDO and this state reads it again, so any other token counts
    // as an internal error.
    if (t != T_MDO) {
        VHkrn_RaiseInternalError(c);
        return;
    }
    c->state = CommentDeclarationBodyState;
    c->event = VHkrn_evCommentDeclStart;
}

void VHkrn_DeclarationCommentState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    if (!CommentEnds(c)) return;
    // Unlike CommentTextState, this leaves through the pushed return, because the comment stands
    // inside another declaration.
    VHkrn_PopReturn(c);
    if (c->event == 0) c->event = VHkrn_evCommentEnd;
}

void VHkrn_DtdSubsetState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    uint32_t t = VHkrn_ReadToken(c, SubsetMode(c));
    if (VHkrn_SkipSeparatorOrAwait(c, t, VHkrn_evNeedInput)) return;
    if (VHkrn_EndEntityInDeclaration(c, t)) return;
    switch (t) {
    case T_MDO:
        // Keeps the place where the declaration starts, as reading further tokens moves
        // tokenStart.
        c->savedTokenStart = c->input->tokenStart;
        c->state = SubsetDeclarationState;
        return;
    case T_MSC:
        // The MDC is expected even when no section is open, so a stray section end is read as a
        // whole after its message. The count is lowered only when it isn't zero.
        c->state = ExpectMdcState;
        if (c->includedSections)
            c->includedSections--;
        else
            VHkrn_RaiseError(c, VHkrn_msgMarkedSectionEndNotStarted);
        return;
    case T_PERO: VHkrn_StartParameterEntityReference(c, PE_SUBSET); return;
    case T_PIO:
        VHkrn_PushReturn(c, VHkrn_DtdSubsetState);
        c->piLength = 0;
        c->state = VHkrn_ProcessingInstructionState;
        c->event = VHkrn_evPiStart;
        return;
    case T_DSC:
    case T_END_DOCUMENT:
        // A DSC or the end of the document is not the subset's own: it is put back for the state
        // that started the subset.
        VHkrn_UnreadToken(c);
        VHkrn_PopReturn(c);
        return;
    case T_NONSGML: VHkrn_RaiseError(c, VHkrn_msgNonSgmlCharacter); return;
    default:
        // One message covers the whole bad stretch, since the recovery state reads on silently.
        c->state = VHkrn_SubsetRecoveryState;
        VHkrn_RaiseError(c, VHkrn_msgTokenNotAllowed);
        return;
    }
}

void VHkrn_SubsetRecoveryState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    uint32_t t = VHkrn_ReadToken(c, SubsetMode(c));
    if (VHkrn_EndEntityInDeclaration(c, t)) return;
    switch (t) {
    case T_MORE: c->event = VHkrn_evNeedInputInConstruct; return;
    case T_DSC:
    case T_MDO:
    case T_MSC:
    case T_PERO:
    case T_PIO:
    case T_END_DOCUMENT:
        // These tokens can begin or end a piece of the subset, so they are put back and
        // DtdSubsetState gives them their usual meaning.
        VHkrn_UnreadToken(c);
        c->state = VHkrn_DtdSubsetState;
        return;
    default: return;
    }
}

void VHkrn_NotAllowedDeclarationState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    uint32_t t = VHkrn_ReadToken(c, MODE_COMMENT | MODE_PARAMS);
    if (VHkrn_AwaitInput(c, t)) return;
    if (t == T_DSO)
        VHkrn_RaiseError(c, VHkrn_msgMarkedSectionNotAllowed);
    else if (t == R_LINK)
        VHkrn_RaiseError(c, VHkrn_msgLinkUnsupported);
    else
        VHkrn_RaiseError(c, VHkrn_msgDeclarationNotAllowed);
    // The DSO of a marked section has already been read, so the skip starts inside one bracket.
    // Otherwise the token was a keyword, and its parameters are skipped.
    if (t == T_DSO) {
        c->skipDepth = 1;
        c->state = SkipBracketState;
    } else {
        c->state = SkipDeclarationState;
    }
}

// The way the skip ends depends on skipOpensEntities, so that must be set before this state is
// entered.
void VHkrn_SkippedDeclarationState(VHkrn_parserFrame* f) { SkipDeclarationState(f); }

// A markup declaration met where none is allowed (the prolog, after the DTD,
// the instance): event 59, then it is read past; event 32 at its end.
void VHkrn_InstanceDeclarationState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    uint32_t t = VHkrn_ReadToken(c, MODE_PROLOG);
    if (VHkrn_AwaitInput(c, t)) return;
    if (!VHkrn_PushDeclarationLevel(c)) return;
    // Makes FinishSkip go back through the pushed return with the closing event instead of into
    // the DTD subset.
    c->skipOpensEntities = 2;
    c->state = VHkrn_NotAllowedDeclarationState;
    c->event = VHkrn_evDoctypeStartKept;
}

// t is the token that decides the kind of declaration. While it is T_MORE nothing is pushed, so
// back can run again when there is more input. COM and MDC lead to a comment declaration,
// everything else to one that is skipped.
void VHkrn_StartOtherDeclaration(VHkrn_parserContext* c, uint32_t t, VHkrn_stateFunction back) {
    if (t == T_MORE) {
        c->state = back;
        c->event = VHkrn_evNeedInputInConstruct;
        return;
    }
    VHkrn_PushReturn(c, back);
    c->state =
        (t == T_COM || t == T_MDC) ? VHkrn_CommentDeclarationState : VHkrn_InstanceDeclarationState;
}

void VHkrn_DeclarationRecoveryState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    uint32_t t = VHkrn_ReadToken(c, MODE_PARAMS);
    if (VHkrn_AwaitInput(c, t)) return;
    // SubsetDeclarationState sets these flags for ENTITY and NOTATION; a declaration that is given
    // up must not leave them on.
    c->flagsA &= ~(FA_DATA_ATTRIBUTES | FA_NOTATION);
    VHkrn_entity* e = c->declEntity;
    if (e && (e->flags & VHkrn_entParameter) && (e->flags & VHkrn_entInstanceTable)) {
        e->flags &= ~VHkrn_entInstanceTable;
        e->flags |= VHkrn_entDeclared;
    }
    // The declaration is over although its MDC is missing. The token is put back for the subset,
    // and the message is raised only if leaving the level has set no event.
    if (IsEnd(t) || t == T_DSC) {
        VHkrn_UnreadToken(c);
        VHkrn_PopDeclarationLevel(c);
        if (c->event == 0) VHkrn_RaiseError(c, VHkrn_msgDeclarationEndedEarly);
        c->state = VHkrn_DtdSubsetState;
        return;
    }
    VHkrn_RaiseError(c, VHkrn_msgTokenNotAllowed);
    c->skipOpensEntities = 0;
    // Put back so that the skip sees it: if the offending token is the MDC, the skip ends there
    // and doesn't run into the next declaration. The level stays open until FinishSkip pops it.
    VHkrn_UnreadToken(c);
    c->state = SkipDeclarationState;
    (void)IsSeparator;
}
