// Literals in markup declarations: the token handling the ATTLIST default
// values and the ENTITY data attributes share, and that of the parameter
// literals.
#include "markup/kernel/value_literal.h"

#include "markup/kernel/instance_states.h"
#include "markup/kernel/xml_mode.h"

uint32_t VHkrn_ValueLiteralMode(const VHkrn_parserContext* c) {
    return MODE_ATTR_LITERAL | (c->level->openCount ? 0 : c->literalMode);
}

// Appends one character under the LITLEN limit. The UTF-8 branch returns first, so the 255 limit
// applies only to byte output. Character 233 is stored as two bytes with VHkrn_synUtf8Output and
// as one without it; character 8364 without the flag raises the error and adds nothing.
void VHkrn_AppendValueCharacter(VHkrn_parserContext* c, uint32_t ch) {
    size_t litlen = c->currentSyntax->quantities[VHkrn_qLITLEN];
    if (ch > 127 && (c->currentSyntax->flags & VHkrn_synUtf8Output)) {
        if (!VHkrn_AppendUtf8Char(c, ch, litlen)) VHkrn_RaiseError(c, VHkrn_msgLiteralOverLitlen);
        return;
    }
    if (ch > 255) {
        VHkrn_RaiseError(c, VHkrn_msgCharacterNumberTooLarge);
        return;
    }
    if (!VHkrn_AppendTextChar(c, ch, litlen)) VHkrn_RaiseError(c, VHkrn_msgLiteralOverLitlen);
}

int VHkrn_ValueLiteralToken(VHkrn_parserContext* c, uint32_t t) {
    VHkrn_inputEntity* in = c->input;
    // A token taken here must not reach the switch, whose default case would append it as data.
    if (VHkrn_EndEntityInDeclaration(c, t)) return 1;
    switch (t) {
    case T_MORE: c->event = VHkrn_evNeedInputInConstruct; return 1;
    case T_RS: return 1;  // record starts vanish
    // Each separator token adds its own space; runs are not collapsed here. A line break read as
    // T_RE then T_RS gives one space, since the T_RS adds nothing.
    case T_RE:
    case T_SEPCHAR:
    case T_SPACE: VHkrn_AppendValueCharacter(c, ' '); return 1;
    case T_CHARREF:
    case T_FUNCREF:
        // A nonzero message means the reference gave no usable number, so charNumber is not read.
        if (c->charRefMessage)
            VHkrn_RaiseError(c, c->charRefMessage);
        else
            VHkrn_AppendValueCharacter(c, c->charNumber);
        return 1;
    case T_NONSGML: VHkrn_RaiseError(c, VHkrn_msgNonSgmlCharacter); return 1;
    case T_ERO:
    case T_END_DOCUMENT:
    case T_LIT:
    case T_LITA: return 0;
    default:
        if (!VHkrn_AppendTokenText(c, in->tokenStart, in->scan,
                                   c->currentSyntax->quantities[VHkrn_qLITLEN], 0))
            VHkrn_RaiseError(c, VHkrn_msgLiteralOverLitlen);
        return 1;
    }
}

void VHkrn_LiteralEntityNameState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    uint32_t t = VHkrn_ReadToken(c, MODE_REFC);
    if (VHkrn_AwaitInput(c, t)) return;
    if (t != T_NAME) {
        VHkrn_RaiseInternalError(c);
        return;
    }
    VHkrn_inputEntity* in = c->input;
    c->currentEntity =
        VHkrn_FindGeneralEntity(c, in->tokenStart, static_cast<size_t>(in->scan - in->tokenStart));
    // Popped before the lookup result is tested, so an error below still leaves the closing state
    // as the next one.
    VHkrn_PopReturn(c);
    if (!c->currentEntity) {
        if (c->dtd->defaultEntity->flags & VHkrn_entDeclared) {
            c->currentEntity = c->dtd->defaultEntity;
        } else {
            // A near match stays the current entity even though the error is raised, so
            // VHkrn_LiteralEntityOpenStep goes on with it. With no near match it is null, and that
            // step adds nothing.
            c->currentEntity = VHkrn_ClosestGeneralEntity(
                c, in->tokenStart, static_cast<size_t>(in->scan - in->tokenStart));
            VHkrn_RaiseError(c, c->currentEntity ? VHkrn_msgGeneralEntityNameMisspelled
                                                 : VHkrn_msgGeneralEntityUndeclared);
        }
    }
}

void VHkrn_LiteralEntityOpenStep(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    VHkrn_stateFunction literal = c->saved;
    VHkrn_entity* e = c->currentEntity;
    // Set before the exits below, so a null entity or a refused type resumes the literal directly.
    // Only a postponed opening puts the saved state back.
    c->state = literal;
    c->saved = nullptr;
    if (!e) return;
    uint32_t type = e->type;
    if (type == VHkrn_entInternal || type == VHkrn_entCdata || type == VHkrn_entSdata ||
        (type >= VHkrn_entStartTag && type <= VHkrn_entMs)) {
        c->referenceKind = VHkrn_refEntity;
        VHkrn_OpenReferencedEntity(c, literal);
        // Refused for now (ENTLVL reported, or event 5): this step runs again.
        if (c->state == c->running) c->saved = literal;
        return;
    }
    VHkrn_RaiseError(c, VHkrn_msgDataEntityInAttributeValue);
}

int VHkrn_TakeReferenceClose(VHkrn_parserContext* c) {
    uint32_t t = VHkrn_ReadToken(c, MODE_REFC);
    if (t == T_MORE) {
        c->event = VHkrn_evNeedInputInConstruct;
        return 0;
    }
    // In "&a;b" the ";" is consumed; in "&a b" the space is put back, and the literal reads it
    // again as a separator.
    if (t != T_REFC && t != T_RE)
        VHkrn_UnreadToken(c);
    else
        VHkrn_Accept(c);
    return 1;
}

void VHkrn_LiteralEntityCloseState(VHkrn_parserFrame* f) {
    VHkrn_parserContext* c = K(f);
    // Returns before the pop, so the return stack is intact when this state runs again with more
    // input.
    if (!VHkrn_TakeReferenceClose(c)) return;
    VHkrn_PopReturn(c);
    // The pop leaves the literal's state in c->state; it has to be moved to saved before the next
    // line overwrites it.
    c->saved = c->state;
    c->state = VHkrn_LiteralEntityOpenStep;
}

uint32_t VHkrn_ParameterLiteralMode(const VHkrn_parserContext* c) {
    return MODE_PARAM_LITERAL | (c->level->openCount ? 0 : c->literalMode);
}

int VHkrn_ParameterLiteralToken(VHkrn_parserContext* c, uint32_t t) {
    if (VHkrn_EndEntityInDeclaration(c, t)) return 1;
    switch (t) {
    case T_MORE: c->event = VHkrn_evNeedInputInConstruct; return 1;
    case T_PERO: VHkrn_StartParameterEntityReference(c, PE_LITERAL); return 1;
    case T_NONSGML: VHkrn_RaiseError(c, VHkrn_msgNonSgmlCharacter); return 1;
    // Unlike VHkrn_ValueLiteralToken, data, separators and character references also return 0
    // here, so the calling state must handle them.
    default: return 0;
    }
}
