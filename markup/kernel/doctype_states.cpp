// Recognizer states of the document type declaration, ENTITY declarations,
// external identifiers and NOTATION declarations.
#include <cstring>

#include "markup/kernel/data_attributes.h"
#include "markup/kernel/value_literal.h"
#include "markup/kernel/kernel.h"
#include "markup/kernel/xml_mode.h"

namespace {

// ---------------------------------------------------------------------------
// External identifiers

void PublicIdentifierState(VHkrn_parserFrame* f);
void SystemIdentifierState(VHkrn_parserFrame* f);
void PublicLiteralState(VHkrn_parserFrame* f);
void SystemLiteralState(VHkrn_parserFrame* f);

// Shared exit from a literal. The level dropped here is the one OpenLiteral or StartLiteral
// pushed, so each successful opening needs exactly one pass through a close state or an explicit
// pop on the error path.
void LeaveLiteral(VHkrn_parserContext* c, VHkrn_stateFunction next) {
    c->state = next;
    VHkrn_PopDeclarationLevel(c);
}

// After a public literal the parser goes on to SystemIdentifierState instead of returning, because
// a system literal may follow. The return entry pushed by the declaration stays on the stack until
// then.
void PublicLiteralCloseState(VHkrn_parserFrame* f) { LeaveLiteral(K(f), SystemIdentifierState); }

// Popping the return entry puts the declaration's continuation into c->state. It is picked up from
// there and handed to LeaveLiteral, which stores it again and drops the literal's level.
void SystemLiteralCloseState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    VHkrn_PopReturn(c);
    VHkrn_stateFunction next = c->state;
    LeaveLiteral(c, next);
}

// Prepares the text buffer and flags for a public or system literal. On false nothing but the
// failed push has happened and the caller keeps its state. The closing mode is derived from the
// opening delimiter, t, and kept in c->literalMode for the reads that follow.
bool OpenLiteral(VHkrn_parserContext* c, uint32_t t, bool minimum) {
    if (!VHkrn_PushDeclarationLevel(c)) return false;
    c->literalMode = VHkrn_LiteralCloseMode(t);
    VHkrn_ResetText(c);
    c->flagsA &= ~FA_LITLEN_PENDING;
    // These flags belong to one public literal. A space left pending by an earlier one would
    // otherwise be put in front of this text, and an earlier report would silence the first bad
    // character here.
    if (minimum) c->flagsA &= ~(FA_SPACE_PENDING | FA_NONMIN_REPORTED | FA_PUBLIC_OVER);
    return true;
}

// A literal is required after PUBLIC. Without one the error is raised, the token is put back and
// control returns to the declaration, whose next state reads that same token.
void PublicIdentifierState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    uint32_t t = VHkrn_ReadToken(c, MODE_PARAMS);
    if (VHkrn_HandleCommonDeclarationToken(c, t)) return;
    if (t == T_LIT || t == T_LITA) {
        if (OpenLiteral(c, t, true)) c->state = PublicLiteralState;
        return;
    }
    VHkrn_RaiseError(c, VHkrn_msgTokenNotAllowed);
    VHkrn_UnreadToken(c);
    VHkrn_PopReturn(c);
}

// Reached after SYSTEM and also after a public literal. The system literal is optional here: with
// SYSTEM NDATA, the NDATA token is put back and the state on the return stack, such as
// EntityDataTypeState, reads it.
void SystemIdentifierState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    uint32_t t = VHkrn_ReadToken(c, MODE_PARAMS);
    if (t == T_LIT || t == T_LITA) {
        if (OpenLiteral(c, t, false)) c->state = SystemLiteralState;
        return;
    }
    // Only these tokens go to the common handler. Anything else ends the external identifier and
    // has to remain unread for the declaration that asked for it.
    if (t == T_COM || t == T_MORE || t == T_PERO || (t >= T_RE && t <= T_SPACE) ||
        t == T_END_SUBSET || t == T_END_ENTITY) {
        VHkrn_HandleCommonDeclarationToken(c, t);
        return;
    }
    VHkrn_UnreadToken(c);
    VHkrn_PopReturn(c);
}

// Appends the token to the public identifier, after a pending space.
void AppendPublicText(VHkrn_parserContext* c) {
    // The public identifier is limited by the reference LITLEN.
    constexpr size_t limit = 240;
    VHkrn_inputEntity* in = c->input;
    bool ok = true;
    // A run of spaces is held as one flag and written just before the next text. "A", two spaces
    // and "B" therefore give "A B", three characters, and spaces before the closing delimiter are
    // not written.
    if (c->flagsA & FA_SPACE_PENDING) {
        c->flagsA &= ~FA_SPACE_PENDING;
        ok = VHkrn_AppendTextChar(c, ' ', limit) && ok;
    }
    // The append comes first in the condition so that it runs even if the space did not fit; ok
    // still remembers that earlier failure.
    ok = VHkrn_AppendTokenText(c, in->tokenStart, in->scan, limit, 0) && ok;
    if (!ok) {
        c->flagsA |= FA_PUBLIC_OVER;
        VHkrn_RaiseError(c, VHkrn_msgPublicIdentifierOverLitlen);
    }
}

// Collects a minimum literal token by token and stays in this state until the delimiter or an
// entity end. Separators are normalized here, while AppendPublicText does the writing and the
// length check.
void PublicLiteralState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    uint32_t t = VHkrn_ReadToken(c, MODE_MIN_LITERAL | c->literalMode);
    VHkrn_inputEntity* in = c->input;
    // An entity end cuts the literal short: no identifier is set, the declaration's continuation
    // is restored and the literal's level is dropped, which is what the close states would have
    // done.
    if (VHkrn_IsEntityEnd(t)) {
        VHkrn_RaiseError(c, VHkrn_msgEntityEndsInLiteral);
        VHkrn_PopReturn(c);
        VHkrn_PopDeclarationLevel(c);
        return;
    }
    switch (t) {
    case T_MORE: c->event = VHkrn_evNeedInputInConstruct; return;
    case T_RE:
    case T_SPACE:
        // With no text yet the space is a leading one and is dropped; later ones are left to
        // AppendPublicText.
        if (c->text.length) c->flagsA |= FA_SPACE_PENDING;
        return;
    case T_RS: return;
    case T_NONMINIMUM:
    case T_SEPCHAR:
        // XML's public identifiers also allow the characters ;!*#@$_%.
        if (t == T_NONMINIMUM && c->currentSyntax->xmlMode && in->scan - in->tokenStart == 1 &&
            std::strchr(";!*#@$_%", *in->tokenStart) && *in->tokenStart) {
            // strchr also matches the terminating zero of its set, so the condition tests the
            // character itself too. A zero character goes on to the error below instead of being
            // added.
            AppendPublicText(c);
            return;
        }
        // One error per literal is enough: further characters of this kind are skipped silently
        // until OpenLiteral clears the flag.
        if (!(c->flagsA & FA_NONMIN_REPORTED)) {
            c->flagsA |= FA_NONMIN_REPORTED;
            VHkrn_RaiseError(c, VHkrn_msgNonMinimumCharacter);
        }
        return;
    case T_LIT:
    case T_LITA:
        // When this fails the state is left unchanged, so the parser does not move on to closing a
        // literal whose identifier was not set.
        if (!VHkrn_SetPublicIdentifier(c)) return;
        c->state = PublicLiteralCloseState;
        return;
    default: AppendPublicText(c); return;
    }
}

void SystemLiteralState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    // While the level's openCount is not zero the closing mode is left out of the read, so that a
    // delimiter met then does not end the literal.
    uint32_t mode = MODE_FUNCREF_DATA | (c->level->openCount ? 0 : c->literalMode);
    uint32_t t = VHkrn_ReadToken(c, mode);
    VHkrn_inputEntity* in = c->input;
    size_t litlen = c->currentSyntax->quantities[VHkrn_qLITLEN];
    if (VHkrn_EndEntityInDeclaration(c, t)) return;
    switch (t) {
    case T_MORE: c->event = VHkrn_evNeedInputInConstruct; return;
    case T_END_DOCUMENT:
        VHkrn_RaiseError(c, VHkrn_msgEntityEndsInLiteral);
        VHkrn_PopReturn(c);
        VHkrn_PopDeclarationLevel(c);
        return;
    case T_LIT:
    case T_LITA:
        if (!VHkrn_SetSystemIdentifier(c)) return;
        c->state = SystemLiteralCloseState;
        // However many tokens failed to fit, the flag yields a single error. It is raised after
        // the identifier is set and before SystemLiteralCloseState drops the literal's level.
        if (c->flagsA & FA_LITLEN_PENDING) {
            c->flagsA &= ~FA_LITLEN_PENDING;
            VHkrn_RaiseError(c, VHkrn_msgLiteralOverLitlen);
        }
        return;
    // The character is reported but still becomes part of the system identifier, and it counts
    // towards LITLEN like other text.
    case T_NONSGML:
        VHkrn_RaiseError(c, VHkrn_msgNonSgmlCharacter);
        if (!VHkrn_AppendTokenText(c, in->tokenStart, in->scan, litlen, 0))
            c->flagsA |= FA_LITLEN_PENDING;
        return;
    default:
        // A data token ends where the input does: the error waits for the
        // literal's end so that its place does not depend on that.
        if (!VHkrn_AppendTokenText(c, in->tokenStart, in->scan, litlen, 0))
            c->flagsA |= FA_LITLEN_PENDING;
        return;
    }
}

// ---------------------------------------------------------------------------
// ENTITY declarations

void EntityTextState(VHkrn_parserFrame* f);
void EntityLiteralState(VHkrn_parserFrame* f);
void LiteralExpectedState(VHkrn_parserFrame* f);
void EntityDataTypeState(VHkrn_parserFrame* f);
void EntityNotationState(VHkrn_parserFrame* f);
void DataAttributesState(VHkrn_parserFrame* f);
void DeclarationEndState(VHkrn_parserFrame* f);
void ParameterEntityNameState(VHkrn_parserFrame* f);
void DefaultEntityNameState(VHkrn_parserFrame* f);

// Also false when there is no current entity, so callers need no null test of their own.
bool IsParameter(VHkrn_parserContext* c) {
    return c->declEntity && (c->declEntity->flags & VHkrn_entParameter);
}

void ParameterEntityNameState(VHkrn_parserFrame* f) {
    VHkrn_NameParameterState<VHkrn_DeclareParameterEntityName, EntityTextState>(f);
}

// Handles the name after RNI. The next state is stored before the entity is declared, so a state
// chosen by that call is not overwritten here.
void DefaultEntityNameState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    uint32_t t = VHkrn_ReadToken(c, MODE_PARAMS);
    if (VHkrn_AwaitInput(c, t)) return;
    if (t == R_DEFAULT) {
        c->state = EntityTextState;
        VHkrn_DeclareDefaultEntityName(c);
        return;
    }
    // Any other reserved name after RNI declares no entity: the rest of the
    // declaration has nothing to attach to, so it is reported and passed over.
    VHkrn_RecoverDeclaration(c);
}

// The entity counterpart of OpenLiteral: it also selects EntityLiteralState itself. If the level
// cannot be pushed, the state stays as it was and no literal is started.
bool StartLiteral(VHkrn_parserContext* c, uint32_t t) {
    if (!VHkrn_PushDeclarationLevel(c)) return false;
    c->literalMode = VHkrn_LiteralCloseMode(t);
    VHkrn_StartEntityLiteral(c);
    c->state = EntityLiteralState;
    return true;
}

// The keywords that give an internal entity's type before its literal.
struct TextType {
    uint32_t keyword, type;
};
// EntityTextState searches this table before its own switch. A match stores the type and then
// requires a literal, so SDATA gives VHkrn_entSdata and leads to LiteralExpectedState.
constexpr TextType kTextTypes[] = {
    {R_CDATA, VHkrn_entCdata},   {R_SDATA, VHkrn_entSdata},
    {R_PI, VHkrn_entPi},         {R_STARTTAG, VHkrn_entStartTag},
    {R_ENDTAG, VHkrn_entEndTag}, {R_MD, VHkrn_entMd},
    {R_MS, VHkrn_entMs},
};

// Chooses how the declaration continues after the entity name: a type keyword and then a literal,
// a literal directly, or an external identifier. Other tokens send the declaration to recovery.
void EntityTextState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    uint32_t t = VHkrn_ReadToken(c, MODE_PARAMS);
    if (VHkrn_HandleCommonDeclarationToken(c, t)) return;
    VHkrn_entity* e = c->declEntity;
    for (const TextType& k : kTextTypes) {
        if (k.keyword != t) continue;
        e->type = k.type;
        c->state = LiteralExpectedState;
        // The type is not valid for a parameter entity, but the error does not stop the
        // declaration: the next state is already set and the literal is read as usual.
        if ((t == R_CDATA || t == R_SDATA) && IsParameter(c))
            VHkrn_RaiseError(c, VHkrn_msgInternalParameterEntityType);
        return;
    }
    switch (t) {
    case T_LIT:
    case T_LITA: StartLiteral(c, t); return;
    case R_PUBLIC:
    case R_SYSTEM:
        // VHkrn_ExternalIdentifierState reads the keyword itself, hence the token is put back. The
        // return entry brings control to EntityDataTypeState once the identifiers have been read.
        VHkrn_UnreadToken(c);
        e->type = VHkrn_entExternal;
        VHkrn_PushReturn(c, EntityDataTypeState);
        c->state = VHkrn_ExternalIdentifierState;
        return;
    default: VHkrn_RecoverDeclaration(c); return;
    }
}

void LiteralExpectedState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    uint32_t t = VHkrn_ReadToken(c, MODE_PARAMS);
    if (VHkrn_HandleCommonDeclarationToken(c, t)) return;
    if (t == T_LIT || t == T_LITA) {
        StartLiteral(c, t);
        return;
    }
    VHkrn_RecoverDeclaration(c);
}

void EntityLiteralCloseState(VHkrn_parserFrame* f) { LeaveLiteral(K(f), DeclarationEndState); }

// Builds the replacement text. Tokens that VHkrn_ParameterLiteralToken accepts are finished there;
// the switch sees character references, the literal's end and plain data.
void EntityLiteralState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    uint32_t t = VHkrn_ReadToken(c, VHkrn_ParameterLiteralMode(c));
    if (VHkrn_ParameterLiteralToken(c, t)) return;
    VHkrn_inputEntity* in = c->input;
    switch (t) {
    case T_FUNCREF:
    case T_CHARREF:
        // A reference with a message attached is reported and adds no character to the text.
        if (c->charRefMessage) {
            VHkrn_RaiseError(c, c->charRefMessage);
            return;
        }
        VHkrn_AddLiteralCharacter(c, c->charNumber);
        return;
    // The text collected so far still becomes the entity's text. The missing delimiter is reported
    // only if ending the literal left no event, since raising an error now would replace that
    // event.
    case T_END_DOCUMENT:
        if (!VHkrn_EndEntityLiteral(c)) return;
        if (c->event == 0) VHkrn_RaiseError(c, VHkrn_msgEntityEndsInLiteral);
        c->state = EntityLiteralCloseState;
        return;
    case T_LIT:
    case T_LITA:
        if (!VHkrn_EndEntityLiteral(c)) return;
        c->state = EntityLiteralCloseState;
        return;
    default: {
        // A data token ends where the input does: the error waits for the
        // literal's end so that its place does not depend on that.
        size_t litlen = c->currentSyntax->quantities[VHkrn_qLITLEN];
        // FA_LITLEN_REPORTED remains set after the first overflow, so later tokens of the same
        // overlong literal do not make the error pending again.
        if (!VHkrn_AppendTokenText(c, in->tokenStart, in->scan, litlen, 0) &&
            !(c->flagsA & FA_LITLEN_REPORTED))
            c->flagsA |= FA_LITLEN_REPORTED | FA_LITLEN_PENDING;
        return;
    }
    }
}

// Redirects the rest of a declaration to the spare entity, so that it can still be parsed without
// touching the real one. It reads no token and then continues at the state kept in c->saved. An
// example is a parameter entity declared with NDATA: the notation name that follows is stored in
// the spare.
void AbandonEntityState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    c->state = c->saved;
    c->saved = nullptr;
    // The spare is cleared first because an earlier abandoned declaration may have left a notation
    // or type in it.
    VHkrn_entity* spare = &c->spareEntity;
    *spare = VHkrn_entity{};
    spare->flags = VHkrn_entPublicUnavailable | VHkrn_entParameter;
    VHkrn_entity* e = c->declEntity;
    if (e && e != spare) e->flags &= ~VHkrn_entInstanceTable;
    c->declEntity = spare;
}

// Reads what follows an external identifier. CDATA, SDATA and NDATA need a notation name next,
// SUBDOC needs nothing more, and a bare MDC keeps the VHkrn_entExternal type set by
// EntityTextState.
void EntityDataTypeState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    uint32_t t = VHkrn_ReadToken(c, MODE_PARAMS);
    if (VHkrn_HandleCommonDeclarationToken(c, t)) return;
    VHkrn_entity* e = c->declEntity;
    switch (t) {
    case R_CDATA:
    case R_SDATA:
    case R_NDATA:
        e->type = t == R_CDATA   ? VHkrn_entExternalCdata
                  : t == R_SDATA ? VHkrn_entExternalSdata
                                 : VHkrn_entNdata;
        c->state = EntityNotationState;
        // The swap to the spare entity is left to a state of its own, so the error is raised while
        // the declared entity is still current. c->saved holds the state to resume at.
        if (IsParameter(c)) {
            VHkrn_RaiseError(c, VHkrn_msgExternalParameterEntityType);
            c->saved = EntityNotationState;
            c->state = AbandonEntityState;
        }
        return;
    case R_SUBDOC:
        e->type = VHkrn_entSubdoc;
        c->state = DeclarationEndState;
        // At most one error is raised: the missing SUBDOC feature is checked only for entities
        // that are not parameter entities.
        if (IsParameter(c))
            VHkrn_RaiseError(c, VHkrn_msgExternalParameterEntityType);
        else if (!(c->currentSyntax->flags & VHkrn_synSubdoc))
            VHkrn_RaiseError(c, VHkrn_msgSubdocEntityWithoutSubdoc);
        return;
    case T_MDC:
        // The MDC is put back because DeclarationEndState has to read it to finish the
        // declaration.
        VHkrn_UnreadToken(c);
        c->state = DeclarationEndState;
        return;
    default: VHkrn_RecoverDeclaration(c); return;
    }
}

void EntityNotationState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    uint32_t t = VHkrn_ReadToken(c, MODE_PARAMS_MINUS);
    if (VHkrn_HandleCommonDeclarationToken(c, t)) return;
    if (!VHkrn_IsName(t)) {
        VHkrn_RecoverDeclaration(c);
        return;
    }
    // FA_NOTATION is off while the name is looked up or declared, as this is an ENTITY
    // declaration. Restoring the whole word also undoes other changes the call made to flagsA, and
    // it is done on failure as well.
    uint32_t savedFlags = c->flagsA;
    c->flagsA &= ~FA_NOTATION;
    if (!VHkrn_DeclareNotationFromToken(c)) {
        c->flagsA = savedFlags;
        return;
    }
    c->flagsA = savedFlags;
    VHkrn_notation* n = c->notation;
    c->declEntity->notation = n;
    n->flags |= 16;
    // Keeps the first entity that names a notation with no attributes yet. If entities a and b
    // both name such a notation in that order, pendingEntity stays a.
    if (n->attributeCount == 0 && !n->pendingEntity) n->pendingEntity = c->declEntity;
    c->state = DataAttributesState;
}

void DataAttributesState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    uint32_t t = VHkrn_ReadToken(c, MODE_PARAMS);
    if (VHkrn_HandleCommonDeclarationToken(c, t)) return;
    // Pushed before the branch because both continuations, reading an attribute list and checking
    // without one, come back through the return stack to the end of the declaration.
    VHkrn_PushReturn(c, DeclarationEndState);
    if (t == T_DSO) {
        c->state = VHkrn_EntityAttributesState;
        return;
    }
    // No list: the notation's required attributes are still checked.
    VHkrn_UnreadToken(c);
    c->state = VHkrn_CheckEntityAttributesState;
}

// The ENTITY declaration ends: a parameter entity is declared now.
void EndEntityDeclaration(VHkrn_parserContext* c) {
    c->flagsA &= ~FA_DATA_ATTRIBUTES;
    VHkrn_entity* e = c->declEntity;
    // The spare entity carries the parameter flag too, so it is excluded by address; otherwise an
    // abandoned declaration would be marked as declared.
    if (e && (e->flags & VHkrn_entParameter) && e != &c->spareEntity) {
        e->flags &= ~VHkrn_entInstanceTable;
        e->flags |= VHkrn_entDeclared;
    }
    c->state = VHkrn_DtdSubsetState;
    VHkrn_PopDeclarationLevel(c);
}

void DeclarationEndState(VHkrn_parserFrame* f) {
    VHkrn_DeclarationEndState<EndEntityDeclaration, MODE_PARAMS>(f);
}

// ---------------------------------------------------------------------------
// Document type declaration

void DoctypeKeywordState(VHkrn_parserFrame* f);
void DoctypeNameState(VHkrn_parserFrame* f);
void DoctypeBodyState(VHkrn_parserFrame* f);
void AfterExternalIdState(VHkrn_parserFrame* f);
void DscExpectedState(VHkrn_parserFrame* f);
void ExternalSubsetState(VHkrn_parserFrame* f);
void ExternalSubsetEndState(VHkrn_parserFrame* f);
void MdcExpectedState(VHkrn_parserFrame* f);
void EndDtdState(VHkrn_parserFrame* f);

void DocumentEndInDoctype(VHkrn_parserContext* c, VHkrn_messageNumber message) {
    // The document ended inside the declaration: the end-of-declaration steps
    // run once, and event 6 follows them.
    VHkrn_RaiseError(c, message);
    // This flag lets EndDtdState go on without an MDC and makes AfterDtdCompleteState send its
    // final event. The loop after it drops the open levels down to the outermost; entries on the
    // return stack are left for AfterDtdCompleteState.
    c->doctypeCutShort = 1;
    while (c->level->previous) c->level = c->level->previous;
    c->state = EndDtdState;
}

// Reads a parameter of the document type declaration: the end of the
// document (which ends the declaration) and the tokens every declaration
// handles alike are dealt with, T_NONE returned then.
uint32_t DoctypeToken(VHkrn_parserContext* c, uint32_t mode) {
    uint32_t t = VHkrn_ReadToken(c, mode);
    // Without a previous input this is the end of the document itself. Inside a nested entity the
    // same token goes to the common handler instead.
    if (t == T_END_DOCUMENT && c->input->previous == nullptr) {
        DocumentEndInDoctype(c, VHkrn_msgDocumentEndsInMarkup);
        return T_NONE;
    }
    // Callers test the result with !t, so T_NONE has to remain zero.
    return VHkrn_HandleCommonDeclarationToken(c, t) ? T_NONE : t;
}

void DoctypeKeywordState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    uint32_t t = VHkrn_ReadToken(c, MODE_COMMENT | MODE_PARAMS);
    if (VHkrn_AwaitInput(c, t)) return;
    if (t == R_DOCTYPE) {
        c->state = DoctypeNameState;
        return;
    }
    VHkrn_RaiseInternalError(c);
}

// A missing name does not end the declaration: the token is put back and the body is still read,
// so a subset that follows is not lost.
void DoctypeNameState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    uint32_t t = DoctypeToken(c, MODE_PARAMS_MINUS);
    if (!t) return;
    if (VHkrn_IsName(t)) {
        VHkrn_DeclareDocumentTypeName(c);
        // On lack of memory the state is not advanced, so this step can be repeated.
        if (c->event == VHkrn_evNeedMemory) return;
        c->state = DoctypeBodyState;
        // The name event gives way to an event already set, and it is not sent for a second
        // document type declaration, which is dropped later.
        if (c->event == 0 && !c->priorDtd) c->event = VHkrn_evDoctypeName;
        return;
    }
    VHkrn_RaiseError(c, VHkrn_msgTokenNotAllowed);
    VHkrn_UnreadToken(c);
    c->state = DoctypeBodyState;
}

// The level pushed here is dropped by DscExpectedState when it finds the DSC, which is why after
// has to lead there.
void StartInternalSubset(VHkrn_parserContext* c, VHkrn_stateFunction after) {
    if (!VHkrn_PushDeclarationLevel(c)) return;
    VHkrn_PushReturn(c, after);
    c->state = VHkrn_DtdSubsetState;
}

void DoctypeBodyState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    uint32_t t = DoctypeToken(c, MODE_PARAMS);
    if (!t) return;
    switch (t) {
    case R_PUBLIC:
    case R_SYSTEM: {
        // The external subset is treated as an entity named after the document element. If the
        // name was missing, it gets a null name of length 0.
        VHkrn_entity* e = c->dtd->externalSubset;
        e->flags |= VHkrn_entDeclared;
        e->name = c->dtd->documentElement ? c->dtd->documentElement->name : nullptr;
        e->nameLength = c->dtd->documentElement ? c->dtd->documentElement->nameLength : 0;
        c->declEntity = e;
        // Remembers across the internal subset that an external one is still to be read.
        // DscExpectedState tests the flag after the DSC.
        c->flagsA |= FA_EXTERNAL_ID_GIVEN;
        VHkrn_UnreadToken(c);
        VHkrn_PushReturn(c, AfterExternalIdState);
        c->state = VHkrn_ExternalIdentifierState;
        return;
    }
    case T_DSO:
        c->flagsA &= ~FA_EXTERNAL_ID_GIVEN;
        StartInternalSubset(c, DscExpectedState);
        return;
    case T_MDC:
        VHkrn_UnreadToken(c);
        c->state = EndDtdState;
        return;
    default:
        VHkrn_RaiseError(c, VHkrn_msgTokenNotAllowed);
        // Recovery runs as if an internal subset had been opened. The level is needed because
        // DscExpectedState will pop one at the DSC.
        if (!VHkrn_PushDeclarationLevel(c)) return;
        VHkrn_PushReturn(c, DscExpectedState);
        c->state = VHkrn_SubsetRecoveryState;
        return;
    }
}

// With a DSO the internal subset is read first and the flag stays set. Otherwise, as in a
// declaration with SYSTEM, a literal and then the MDC, that token is put back and the external
// subset comes next.
void AfterExternalIdState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    uint32_t t = DoctypeToken(c, MODE_PARAMS);
    if (!t) return;
    if (t == T_DSO) {
        StartInternalSubset(c, DscExpectedState);
        return;
    }
    VHkrn_UnreadToken(c);
    c->flagsA &= ~FA_EXTERNAL_ID_GIVEN;
    c->state = ExternalSubsetState;
}

void DscExpectedState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    uint32_t t = VHkrn_ReadToken(c, MODE_PARAMS);
    if (VHkrn_AwaitInput(c, t)) return;
    if (t == T_DSC) {
        // The flag has to be tested before it is cleared on the next line. With it set, the
        // external subset follows the internal one; without it, just the MDC is expected.
        c->state = (c->flagsA & FA_EXTERNAL_ID_GIVEN) ? ExternalSubsetState : MdcExpectedState;
        c->flagsA &= ~FA_EXTERNAL_ID_GIVEN;
        VHkrn_PopDeclarationLevel(c);
        return;
    }
    if (t == T_END_SUBSET || t == T_END_ENTITY || t == T_END_DOCUMENT) {
        if (c->input->previous == nullptr) {
            DocumentEndInDoctype(c, VHkrn_msgDocumentEndsInDtd);
            return;
        }
        VHkrn_HandleEntityEndInDeclaration(c);
        return;
    }
    // Something the subset could not take: read on in the subset.
    VHkrn_RaiseError(c, VHkrn_msgTokenNotAllowed);
    // No level is pushed here, unlike in DoctypeBodyState: the subset's level is still open and a
    // later DSC will drop it.
    VHkrn_PushReturn(c, DscExpectedState);
    c->state = VHkrn_SubsetRecoveryState;
}

// The one-shot states below read no token: the token before them is
// accepted so that a retry after event 5 does not put it back.
void ExternalSubsetReadState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    VHkrn_Accept(c);
    if (!VHkrn_PushDeclarationLevel(c)) return;
    VHkrn_PushReturn(c, ExternalSubsetEndState);
    c->state = VHkrn_DtdSubsetState;
}

void ExternalSubsetState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    VHkrn_Accept(c);
    // Success is recognized by the state: an error that leaves it different from
    // ExternalSubsetReadState means there is nothing to read, and the declaration goes on to its
    // MDC.
    VHkrn_OpenExternalSubset(c, ExternalSubsetReadState);
    if (c->event == VHkrn_evError && c->state != ExternalSubsetReadState)
        c->state = MdcExpectedState;
}

void ExternalSubsetEndState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    uint32_t t = VHkrn_ReadToken(c, MODE_SUBSET);
    // A DSC here closes nothing, as the external subset was not opened by a DSO. It is reported
    // and reading of the subset resumes at the same level.
    if (t == T_DSC) {
        VHkrn_RaiseError(c, VHkrn_msgTokenNotAllowed);
        VHkrn_PushReturn(c, ExternalSubsetEndState);
        c->state = VHkrn_DtdSubsetState;
        return;
    }
    if (VHkrn_AwaitInput(c, t)) return;
    c->state = MdcExpectedState;
    VHkrn_PopDeclarationLevel(c);
}

// Whatever the token is, it is put back for EndDtdState to read. A token other than MDC is
// reported but does not prevent the DTD from being completed.
void MdcExpectedState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    uint32_t t = DoctypeToken(c, MODE_PARAMS);
    if (!t) return;
    VHkrn_UnreadToken(c);
    c->state = EndDtdState;
    if (t != T_MDC) VHkrn_RaiseError(c, VHkrn_msgTokenNotAllowed);
}

void AfterDtdCompleteState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    if (c->priorDtd) {
        // A second document type declaration was read in full; it is dropped
        // and the first DTD is current again.
        VHkrn_DiscardCurrentDtd(c);
        c->dtd = c->priorDtd;
        c->priorDtd = nullptr;
    }
    // Empties the return stack. This matters when the document ended early, since the return
    // entries of the interrupted states are still there.
    c->returnTop = c->returnBase;
    c->state = VHkrn_AfterDtdState;
    if (c->doctypeCutShort) {
        c->doctypeCutShort = 0;
        c->noDtdReported = 1;
        c->event = VHkrn_evNoDtd;
    }
}

// Completes the DTD in several steps that can fail. A failing step returns with the state
// unchanged, so the next run starts here again.
void EndDtdState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    uint32_t t = VHkrn_ReadToken(c, MODE_PARAMS);
    if (VHkrn_AwaitInput(c, t)) return;
    if (t != T_MDC && !c->doctypeCutShort) {
        // Entity ends between the subset and the MDC close their entities.
        if (t == T_END_SUBSET || t == T_END_ENTITY) {
            VHkrn_HandleEntityEndInDeclaration(c);
            return;
        }
    }
    // Guards against repetition: if a later step fails and this state runs again, the element work
    // is not done twice.
    if (!c->elementsFinished) {
        if (!VHkrn_FinishDtdElements(c)) {
            VHkrn_NeedMemory(c);
            return;
        }
        c->elementsFinished = 1;
    }
    // XML mode: lt, gt, amp, apos and quot, unless the DTD declared them.
    if (!VHkrn_DeclarePredefinedEntities(c)) return;
    if (!VHkrn_EndDtd(c)) return;
    // A token other than MDC belongs to what follows the declaration and must not be lost.
    if (t != T_MDC) VHkrn_UnreadToken(c);
    c->state = AfterDtdCompleteState;
}

}  // namespace

// Entry for the document type declaration. The caller must have seen its MDO, as another token is
// an internal error. The flags are reset so that an earlier declaration cannot affect this one.
void VHkrn_DoctypeState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    uint32_t t = VHkrn_ReadToken(c, MODE_PROLOG);
    if (VHkrn_AwaitInput(c, t)) return;
    if (t != T_MDO) {
        VHkrn_RaiseInternalError(c);
        return;
    }
    if (!VHkrn_StartDocumentType(c)) return;
    c->flagsA &= ~FA_EXTERNAL_ID_GIVEN;
    c->doctypeCutShort = 0;
    c->state = DoctypeKeywordState;
}

void VHkrn_EntityDeclarationState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    uint32_t t = VHkrn_ReadToken(c, MODE_PARAMS_MINUS);
    // Tested before the common handler so that this token selects a parameter entity declaration
    // here.
    if (t == T_PERO_ALONE) {
        c->state = ParameterEntityNameState;
        return;
    }
    if (VHkrn_HandleCommonDeclarationToken(c, t)) return;
    if (VHkrn_IsName(t)) {
        // The state advances only when the name was accepted; otherwise this state, or one chosen
        // by the call, remains.
        if (VHkrn_DeclareGeneralEntityName(c)) c->state = EntityTextState;
        return;
    }
    if (t == T_RNI) {
        c->state = DefaultEntityNameState;
        return;
    }
    VHkrn_RecoverDeclaration(c);
}

// Shared by ENTITY, NOTATION and document type declarations. The caller must put the PUBLIC or
// SYSTEM keyword back and push its return state first, which is why another token is an internal
// error.
void VHkrn_ExternalIdentifierState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    uint32_t t = VHkrn_ReadToken(c, MODE_PARAMS);
    if (VHkrn_HandleCommonDeclarationToken(c, t)) return;
    if (t == R_PUBLIC) {
        c->state = PublicIdentifierState;
        return;
    }
    if (t == R_SYSTEM) {
        c->state = SystemIdentifierState;
        return;
    }
    VHkrn_RaiseInternalError(c);
}

// ---------------------------------------------------------------------------
// NOTATION declarations

namespace {

void NotationIdentifierState(VHkrn_parserFrame* f);
void NotationEndState(VHkrn_parserFrame* f);

// A notation needs an external identifier. The keyword is put back for
// VHkrn_ExternalIdentifierState, which returns to NotationEndState.
void NotationIdentifierState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    uint32_t t = VHkrn_ReadToken(c, MODE_PARAMS);
    if (VHkrn_HandleCommonDeclarationToken(c, t)) return;
    if (t == R_PUBLIC || t == R_SYSTEM) {
        VHkrn_UnreadToken(c);
        VHkrn_PushReturn(c, NotationEndState);
        c->state = VHkrn_ExternalIdentifierState;
        return;
    }
    VHkrn_RecoverDeclaration(c);
}

// Clears the notation flag before the subset goes on, so that later declarations are not treated
// as part of this one.
void EndNotationDeclaration(VHkrn_parserContext* c) {
    c->flagsA &= ~FA_NOTATION;
    c->state = VHkrn_DtdSubsetState;
    VHkrn_PopDeclarationLevel(c);
}

void NotationEndState(VHkrn_parserFrame* f) {
    VHkrn_DeclarationEndState<EndNotationDeclaration>(f);
}

}  // namespace

void VHkrn_NotationNameState(VHkrn_parserFrame* f) {
    VHkrn_NameParameterState<VHkrn_DeclareNotationName, NotationIdentifierState>(f);
}
